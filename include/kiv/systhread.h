/*
 * systhread.h: threads, thread-local keys, mutexes, critical regions,
 * condition variables, reader-writer locks and thread roles.
 *
 * Every routine may be called from any thread. Results are 0 on success and
 * the system's error number (or -1) on failure unless said otherwise.
 * Nothing but systhread_create, systhread_self and the mutex, condition and
 * critical-region calls may be used before systhread_init.
 */
#ifndef KIV_SYSTHREAD_H
#define KIV_SYSTHREAD_H

#include "kiv/types.h"

KIV_BEGIN_C

struct object;

typedef void *t_systhread;               /* a system thread */
typedef void *t_systhread_mutex;         /* a heap block holding a system mutex */
typedef void *t_systhread_cond;          /* a heap block holding a condition */
typedef void *t_critical;                /* a recursive mutex; null or -1: the global region */
typedef void *t_systhread_rwlock;        /* a reader-writer lock of one of two kinds */
typedef unsigned int t_systhread_key;    /* a thread-local key */

/* Kinds of mutex by creation flags: 0x2 recursive, else 0x1 error-checking,
 * else plain. */
enum {
    SYSTHREAD_MUTEX_NORMAL = 0x0,
    SYSTHREAD_MUTEX_ERRORCHECK = 0x1,
    SYSTHREAD_MUTEX_RECURSIVE = 0x2
};

/* Kinds of reader-writer lock. */
enum {
    SYSTHREAD_RWLOCK_NORMAL = 0, /* the system's reader-writer lock */
    SYSTHREAD_RWLOCK_LITE = 1    /* two atomic counters and a writers' mutex; spins */
};

/* Priorities run from -30 (the policy's lowest) through 0 to 30 (highest). */
#define SYSTHREAD_PRIORITY_MIN (-30)
#define SYSTHREAD_PRIORITY_DEFAULT 0
#define SYSTHREAD_PRIORITY_MAX 30

/* The global critical region: the global scheduler's recursive poll lock.
 * Null until the scheduler sets it; critical_enter and friends with a null or
 * -1 region make one on first use when it is still null. */
KIV_EXPORT extern t_critical g_timer_critical;

/* ---- Threads ---------------------------------------------------------- */

/* Starts a thread running entryproc(arg) with the system's default stack;
 * stacksize and flags are accepted and ignored. A priority other than 0 is
 * set on the -30..30 scale before the entry runs (0 keeps the creator's).
 * The new thread flushes denormals to zero before its entry runs. Stores the
 * thread in *thread (when thread is null the new thread is detached, since
 * nobody could join it). Gives the system's result of starting the thread,
 * or -1 when the start record cannot be allocated ("sysmem_newptr: unable to
 * allocate block of size %d!" in the system log). */
KIV_EXPORT long systhread_create(void *(*entryproc)(void *), void *arg, size_t stacksize,
                                 long priority, long flags, t_systhread *thread) KIV_NOEXCEPT;
/* Ends the calling thread with the status. The one exported function that
 * is not noexcept: the system ends the thread by unwinding its stack, which
 * must pass through this call. */
KIV_EXPORT void systhread_exit(long status);
/* Waits for the thread; stores the low 32 bits of its status when retval is
 * not null. -1 for a null thread, else the system's result. */
KIV_EXPORT long systhread_join(t_systhread thread, unsigned int *retval) KIV_NOEXCEPT;
/* -1 for a null thread, else the system's result. */
KIV_EXPORT long systhread_detach(t_systhread thread) KIV_NOEXCEPT;
KIV_EXPORT t_systhread systhread_self(void) KIV_NOEXCEPT;
/* Non-zero when the two are the same thread. */
KIV_EXPORT long systhread_equal(t_systhread t1, t_systhread t2) KIV_NOEXCEPT;
/* A positive count sleeps milliseconds; zero or negative, its absolute
 * value in microseconds (0 does not sleep). */
KIV_EXPORT void systhread_sleep(long milliseconds) KIV_NOEXCEPT;
/* Names the calling thread. Linux keeps at most 15 bytes: longer names are
 * cut there (never inside a UTF-8 sequence). Null does nothing. */
KIV_EXPORT void systhread_set_name(const char *name) KIV_NOEXCEPT;
/* Sets the thread's priority on the -30..30 scale within its current
 * scheduling policy (0: the middle of the policy's range). -1 for a null
 * thread, else the system's result. */
KIV_EXPORT long systhread_setpriority(t_systhread thread, long priority) KIV_NOEXCEPT;
/* The thread's priority on the -30..30 scale; 0 when its policy has a
 * single priority, when the thread is null or when it cannot be read. */
KIV_EXPORT long systhread_getpriority(t_systhread thread) KIV_NOEXCEPT;
/* Makes the calling thread flush denormal results to zero and read denormal
 * inputs as zero (x86; nothing on other processors). */
KIV_EXPORT void systhread_eliminatedenormals(void) KIV_NOEXCEPT;
/* Does nothing; 0. */
KIV_EXPORT long systhread_terminate(t_systhread thread) KIV_NOEXCEPT;
/* Called once at shut-down; does nothing. */
KIV_EXPORT void systhread_shutdown(void) KIV_NOEXCEPT;
/* Sets up the process-wide thread state: the two role keys, the cached main
 * stack size, the main thread (the caller) and the lock of
 * systhread_mutex_newlock. Once, on the main thread, early in start-up;
 * later calls do nothing. */
KIV_EXPORT void systhread_init(void) KIV_NOEXCEPT;

/* ---- Thread-local keys ------------------------------------------------ */

/* A destructor that is not null is refused: error
 * "systhread_key_create: destructor must be NULL!" and -1. A null place
 * gives -1. Otherwise the system's key creation. */
KIV_EXPORT long systhread_key_create(t_systhread_key *key, void (*destructor)(void *)) KIV_NOEXCEPT;
KIV_EXPORT long systhread_key_delete(t_systhread_key key) KIV_NOEXCEPT;
/* The calling thread's value of the key. */
KIV_EXPORT void *systhread_getspecific(t_systhread_key key) KIV_NOEXCEPT;
KIV_EXPORT long systhread_setspecific(t_systhread_key key, const void *value) KIV_NOEXCEPT;

/* ---- Thread roles ----------------------------------------------------- */

/* 1 on the thread that ran systhread_init, else 0. */
KIV_EXPORT long systhread_ismainthread(void) KIV_NOEXCEPT;
/* 1 on a scheduler (timer) thread, one that ran systhread_timerstacksetup,
 * else 0; isr is the same test. */
KIV_EXPORT long systhread_istimerthread(void) KIV_NOEXCEPT;
KIV_EXPORT long isr(void) KIV_NOEXCEPT;
/* 1 while the calling thread carries at least one audio mark, else 0. */
KIV_EXPORT long systhread_isaudiothread(void) KIV_NOEXCEPT;
/* Add or take one audio mark on the calling thread; calls must be balanced.
 * The system's result of storing the count (-1 before systhread_init). */
KIV_EXPORT long systhread_markasaudiothread_begin(void) KIV_NOEXCEPT;
KIV_EXPORT long systhread_markasaudiothread_end(void) KIV_NOEXCEPT;
/* Marks the calling thread as a scheduler thread; nothing on the main
 * thread. The scheduler calls it on the thread that runs its poll. */
KIV_EXPORT void systhread_timerstacksetup(void) KIV_NOEXCEPT;

/* ---- Mutexes ---------------------------------------------------------- */

/* Allocates and initialises a mutex of the kind the flags give and stores
 * it (null on failure); the result of initialisation, ENOMEM when the block
 * cannot be allocated, -1 for a null place. The caller frees it with
 * systhread_mutex_free. */
KIV_EXPORT long systhread_mutex_new(t_systhread_mutex *pmutex, long flags) KIV_NOEXCEPT;
/* Destroys and releases the mutex; -1 for null. */
KIV_EXPORT long systhread_mutex_free(t_systhread_mutex mutex) KIV_NOEXCEPT;
/* The system's lock, unlock and try-lock (non-zero when busy); -1 for null. */
KIV_EXPORT long systhread_mutex_lock(t_systhread_mutex mutex) KIV_NOEXCEPT;
KIV_EXPORT long systhread_mutex_unlock(t_systhread_mutex mutex) KIV_NOEXCEPT;
KIV_EXPORT long systhread_mutex_trylock(t_systhread_mutex mutex) KIV_NOEXCEPT;
/* Locks the mutex in the place, creating it with the flags first when the
 * place still holds null (the check is repeated under a process-wide lock,
 * so racing callers make one mutex). When creation fails its result is
 * given and nothing is locked; -1 for a null place. */
KIV_EXPORT long systhread_mutex_newlock(t_systhread_mutex *pmutex, long flags) KIV_NOEXCEPT;

/* ---- Critical regions (recursive) ------------------------------------- */

/* Stores a new region in the place (null when it cannot be allocated, which
 * then stands for the global region); nothing for a null place. */
KIV_EXPORT void critical_new(t_critical *pcritical) KIV_NOEXCEPT;
/* Lock, unlock and try-lock of the region; null or (t_critical)-1 is the
 * global region. Regions nest on one thread: enter and exit in pairs.
 * critical_tryenter gives 0 when entered and non-zero when busy. */
KIV_EXPORT void critical_enter(t_critical critical) KIV_NOEXCEPT;
KIV_EXPORT void critical_exit(t_critical critical) KIV_NOEXCEPT;
KIV_EXPORT long critical_tryenter(t_critical critical) KIV_NOEXCEPT;
/* Destroys and releases the region; nothing for null or -1 (the global
 * region is never freed). */
KIV_EXPORT void critical_free(t_critical critical) KIV_NOEXCEPT;

/* ---- Condition variables ---------------------------------------------- */

/* Allocates a condition with default attributes (flags ignored) and stores
 * it; the result of initialisation, ENOMEM when the block cannot be
 * allocated, -1 for a null place. */
KIV_EXPORT long systhread_cond_new(t_systhread_cond *pcond, long flags) KIV_NOEXCEPT;
/* Destroys and releases it; 0 (-1 for null). */
KIV_EXPORT long systhread_cond_free(t_systhread_cond cond) KIV_NOEXCEPT;
/* The system's wait; the mutex must be held. */
KIV_EXPORT long systhread_cond_wait(t_systhread_cond cond, t_systhread_mutex mutex) KIV_NOEXCEPT;
/* Waits at most the time-out in seconds from now (a time-out too large for
 * 32 bits waits one year). The system's result: ETIMEDOUT on a time-out,
 * 0 when woken. */
KIV_EXPORT long systhread_cond_timedwait(t_systhread_cond cond, t_systhread_mutex mutex,
                                         double seconds) KIV_NOEXCEPT;
/* Wake one waiter, wake all. */
KIV_EXPORT long systhread_cond_signal(t_systhread_cond cond) KIV_NOEXCEPT;
KIV_EXPORT long systhread_cond_broadcast(t_systhread_cond cond) KIV_NOEXCEPT;

/* ---- Reader-writer locks ---------------------------------------------- */

/* Makes a lock of the kind (SYSTHREAD_RWLOCK_NORMAL or SYSTHREAD_RWLOCK_LITE)
 * and stores it; the caller frees it with systhread_rwlock_free. Another
 * kind or a null place gives -1 and stores nothing; an allocation failure
 * writes the sysmem_newptr message, stores null and gives -1; a failed
 * system initialisation stores null and gives its error. */
KIV_EXPORT long systhread_rwlock_new(t_systhread_rwlock *rwlock, long kind) KIV_NOEXCEPT;
/* Frees the lock's parts, then the lock block; the free step's result. */
KIV_EXPORT long systhread_rwlock_free(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
/* Lock and unlock through the lock's kind. 0 on success; -1 or the system's
 * error on failure (busy, or a light lock's spin time ran out); -1 for
 * null. A light lock that gives up leaves the lock as it was. */
KIV_EXPORT long systhread_rwlock_rdlock(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
KIV_EXPORT long systhread_rwlock_tryrdlock(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
KIV_EXPORT long systhread_rwlock_rdunlock(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
KIV_EXPORT long systhread_rwlock_wrlock(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
KIV_EXPORT long systhread_rwlock_trywrlock(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
KIV_EXPORT long systhread_rwlock_wrunlock(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
/* The light kind's spin time in milliseconds (0 or less: wait without
 * limit). -1 for the system kind, a null lock or a null place. */
KIV_EXPORT long systhread_rwlock_setspintime(t_systhread_rwlock rwlock, double spintime_ms) KIV_NOEXCEPT;
KIV_EXPORT long systhread_rwlock_getspintime(t_systhread_rwlock rwlock, double *spintime_ms) KIV_NOEXCEPT;

/* The slots of the two kinds, exported under their own names; each takes a
 * lock of its own kind and gives -1 for null. */
KIV_EXPORT long systhread_pthread_rwlock_rdlock(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
KIV_EXPORT long systhread_pthread_rwlock_tryrdlock(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
KIV_EXPORT long systhread_pthread_rwlock_rdunlock(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
KIV_EXPORT long systhread_pthread_rwlock_wrlock(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
KIV_EXPORT long systhread_pthread_rwlock_trywrlock(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
KIV_EXPORT long systhread_pthread_rwlock_wrunlock(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
KIV_EXPORT long systhread_pthread_rwlock_free(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
KIV_EXPORT long systhread_lite_rwlock_rdlock(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
KIV_EXPORT long systhread_lite_rwlock_tryrdlock(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
KIV_EXPORT long systhread_lite_rwlock_rdunlock(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
KIV_EXPORT long systhread_lite_rwlock_wrlock(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
KIV_EXPORT long systhread_lite_rwlock_trywrlock(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
KIV_EXPORT long systhread_lite_rwlock_wrunlock(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
KIV_EXPORT long systhread_lite_rwlock_free(t_systhread_rwlock rwlock) KIV_NOEXCEPT;
KIV_EXPORT long systhread_lite_rwlock_setspintime(t_systhread_rwlock rwlock, double spintime_ms) KIV_NOEXCEPT;
KIV_EXPORT long systhread_lite_rwlock_getspintime(t_systhread_rwlock rwlock, double *spintime_ms) KIV_NOEXCEPT;

KIV_END_C

#endif
