// Cross-file internals of parallel tasks: test hooks for the processor
// count that the high-priority budget starts from.
#ifndef KIV_KERNEL_DATA_PARALLELTASK_INTERNAL_H
#define KIV_KERNEL_DATA_PARALLELTASK_INTERNAL_H

// Test-only: makes sysparallel_physical_processorcount answer count (0 puts
// the real count back).
void sysparallel_test_setphysicalcount(long count);
// Test-only: the threads high-priority runs nested in the current outermost
// one may still take.
long sysparallel_test_highavailable();

#endif
