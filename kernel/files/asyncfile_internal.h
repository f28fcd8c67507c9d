// Test-only internals of asynchronous files.
#ifndef KIV_KERNEL_FILES_ASYNCFILE_INTERNAL_H
#define KIV_KERNEL_FILES_ASYNCFILE_INTERNAL_H

// Ends the worker (serving what is queued) and forgets it, so that the next
// asyncfile_create starts a new one.
void asyncfile_test_reset(void);
// Requests waiting in the ring (not counting the one running).
long asyncfile_test_queued(void);

#endif
