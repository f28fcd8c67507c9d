/*
 * asyncfile.h: asynchronous file input and output.
 *
 * Objects that stream to or from disk must not block their realtime thread
 * on file calls. An asynchronous file wraps an ordinary file handle; every
 * read, write, close and size request goes into one fixed ring of 4096
 * request slots that a single worker thread, "asyncfile", serves strictly
 * in the order the requests were queued. A request is synchronous (the call
 * returns once it is done) or asynchronous (the call returns at once; the
 * request's callback, when set, runs on the worker thread when it is done).
 *
 * Any thread may queue requests, realtime threads included: queuing
 * allocates nothing and holds the ring's lock only for the slot
 * bookkeeping. The worker is the only thread that touches the files behind
 * asynchronous handles. A synchronous caller looks for its request's end
 * every 5 ms.
 *
 * The worker starts with the first asyncfile_create and serves everything
 * queued before quit (asyncfile_terminate, a quit task) before it ends.
 */
#ifndef KIV_ASYNCFILE_H
#define KIV_ASYNCFILE_H

#include "kiv/path.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct _filestruct;

/* Slots of the request ring. */
#define ASYNCFILE_RING_SLOTS 4096

/* An asynchronous file handle: a memory block the caller holds from
 * asyncfile_create to asyncfile_close. */
typedef struct _asyncfile {
    struct _filestruct *af_file;  /* the open file; null once a close succeeded */
    int32_t af_flags;             /* as given to asyncfile_create; no request reads them */
    int32_t af_permission;        /* 1 read, 2 write, 3 read and write */
    int64_t af_pending;           /* requests queued or running (the kernel's; 0 when made) */
} t_asyncfile;

KIV_STATIC_ASSERT(offsetof(t_asyncfile, af_file) == 0, "file handle first");
KIV_STATIC_ASSERT(offsetof(t_asyncfile, af_flags) == 8, "flags second");
KIV_STATIC_ASSERT(offsetof(t_asyncfile, af_permission) == 12, "permission third");

/* Request kinds. */
enum {
    ASYNCFILE_READ = 1,
    ASYNCFILE_WRITE = 2,
    ASYNCFILE_CLOSE = 3,
    ASYNCFILE_GETEOF = 4,
    ASYNCFILE_SETEOF = 5,
    ASYNCFILE_TERMINATE = 116
};

/* Request flags. */
enum {
    ASYNCFILE_FLAG_SYNC = 0x1  /* the call returns after the request is done */
};

struct _asyncfile_params;
/* Called on the worker thread with the request once it is done. */
typedef void (*t_asyncfile_callback)(struct _asyncfile_params *params);

/* One request. The caller owns it and must leave it alone (and alive) from
 * queuing until it is done; its callback may free it (or queue it again):
 * the worker does not read it after the callback. */
typedef struct _asyncfile_params {
    t_asyncfile *handle;
    int32_t kind;                  /* ASYNCFILE_*; set by the queuing call */
    int32_t flags;                 /* ASYNCFILE_FLAG_SYNC */
    int64_t count;                 /* bytes asked for; after a read or write, bytes done */
    int64_t done;                  /* a copy of count after a read or write */
    void *buffer;
    int64_t position;              /* from the start of the file; the size for kinds 4 and 5 */
    t_asyncfile_callback callback; /* may be null */
    void *userdata;                /* for the callback */
    int64_t result;                /* 0 or an error code; -1 for no open file or an unknown kind */
} t_asyncfile_params;

KIV_STATIC_ASSERT(offsetof(t_asyncfile_params, kind) == 8, "kind second");
KIV_STATIC_ASSERT(offsetof(t_asyncfile_params, count) == 16, "count");
KIV_STATIC_ASSERT(offsetof(t_asyncfile_params, buffer) == 32, "buffer");
KIV_STATIC_ASSERT(offsetof(t_asyncfile_params, callback) == 48, "callback");
KIV_STATIC_ASSERT(offsetof(t_asyncfile_params, result) == 64, "result last");

/* Opens the named file in the folder for asynchronous requests: permission
 * 2 or 3 creates (or truncates) it with the type, anything else opens it
 * with that permission. Starts the worker with the first file. 0 and the
 * new handle in *out; the open error (*out null) when the file cannot be
 * opened, -1 when the handle block cannot be had or the worker cannot run
 * (it could not start, or quit has ended it). Main thread. */
KIV_EXPORT short asyncfile_create(const char *name, short path, long permission, t_fourcc type,
                                  t_asyncfile **out, long flags) KIV_NOEXCEPT;
/* Queue a read or write of params->count bytes at params->position (they
 * set params->kind). 0 when queued (and, when synchronous, done); -1 when
 * the ring is full, the worker is shutting down or was never started.
 * Reading and writing bypass the file cache where the system allows; a
 * write to a memory-backed file gives result -1. */
KIV_EXPORT long asyncfile_read(t_asyncfile_params *params) KIV_NOEXCEPT;
KIV_EXPORT long asyncfile_write(t_asyncfile_params *params) KIV_NOEXCEPT;
/* Always synchronous. The size in *size and the request's result; *size
 * -1 and -1 when it could not be queued. */
KIV_EXPORT long asyncfile_geteof(t_asyncfile *handle, long *size) KIV_NOEXCEPT;
/* Always synchronous: sets the size (not beyond a memory-backed file's
 * block: -1). The request's result, -1 when it could not be queued. */
KIV_EXPORT long asyncfile_seteof(t_asyncfile *handle, long size) KIV_NOEXCEPT;
/* Closes the file after every request queued before the close has been
 * served, and frees the handle block. When the close cannot be queued (the
 * ring is full or the worker is ending), it waits until the handle has no
 * request left and closes the file itself. 0. Not from a callback. */
KIV_EXPORT long asyncfile_close(t_asyncfile *handle) KIV_NOEXCEPT;

/* A zero-filled request in a new memory block, or null; zeroes every field
 * of a request; frees one. */
KIV_EXPORT t_asyncfile_params *asyncfile_params_new(void) KIV_NOEXCEPT;
KIV_EXPORT void asyncfile_params_default(t_asyncfile_params *params) KIV_NOEXCEPT;
KIV_EXPORT void asyncfile_params_free(t_asyncfile_params *params) KIV_NOEXCEPT;
/* The callback as stored in a request (fn unchanged); freeing does
 * nothing. */
KIV_EXPORT t_asyncfile_callback asyncfile_callback_new(t_asyncfile_callback fn) KIV_NOEXCEPT;
KIV_EXPORT void asyncfile_callback_free(t_asyncfile_callback fn) KIV_NOEXCEPT;

/* The worker thread's procedure. */
KIV_EXPORT void *asyncfile_threadproc(void *arg) KIV_NOEXCEPT;
/* Runs the request's callback, when set: the worker's step between serving
 * a request and marking it done. */
KIV_EXPORT void asyncfile_completerequest(t_asyncfile_params *params) KIV_NOEXCEPT;
/* The quit task: refuses new requests, serves every queued one, then ends
 * the worker. Main thread. */
KIV_EXPORT void asyncfile_terminate(void) KIV_NOEXCEPT;

KIV_END_C

#endif
