/*
 * systhread.h: threads, thread-local keys, mutexes, critical regions,
 * condition variables, reader-writer locks and thread roles.
 *
 * Every routine may be called from any thread. Results are 0 on success and
 * the system's error number (or -1) on failure unless said otherwise.
 * Nothing but systhread_create, systhread_self and the mutex and condition
 * calls may be used before systhread_init.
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

/* Kinds of mutex by creation flags. */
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

/* The global critical region: the global scheduler's recursive poll lock. */
KIV_EXPORT extern t_critical g_timer_critical;

/* Threads. The stack size and flags of systhread_create are accepted and
 * ignored. A started thread flushes denormals to zero before its entry runs. */
KIV_EXPORT long systhread_create(void *(*entryproc)(void *), void *arg, size_t stacksize,
                                 long priority, long flags, t_systhread *thread);
KIV_EXPORT void systhread_exit(long status);
KIV_EXPORT long systhread_join(t_systhread thread, unsigned int *retval);
KIV_EXPORT long systhread_detach(t_systhread thread);
KIV_EXPORT t_systhread systhread_self(void);
KIV_EXPORT long systhread_equal(t_systhread t1, t_systhread t2);
/* A positive count sleeps milliseconds; zero or negative, its absolute
 * value in microseconds. */
KIV_EXPORT void systhread_sleep(long milliseconds);
KIV_EXPORT void systhread_set_name(const char *name);
KIV_EXPORT long systhread_setpriority(t_systhread thread, long priority);
KIV_EXPORT long systhread_getpriority(t_systhread thread);
KIV_EXPORT void systhread_eliminatedenormals(void);
KIV_EXPORT long systhread_terminate(t_systhread thread);
KIV_EXPORT void systhread_shutdown(void);
/* Sets up the process-wide thread state; once, on the main thread. */
KIV_EXPORT void systhread_init(void);

/* Thread-local keys; a destructor is refused with an error post and -1. */
KIV_EXPORT long systhread_key_create(t_systhread_key *key, void (*destructor)(void *));
KIV_EXPORT long systhread_key_delete(t_systhread_key key);
KIV_EXPORT void *systhread_getspecific(t_systhread_key key);
KIV_EXPORT long systhread_setspecific(t_systhread_key key, const void *value);

/* Thread roles. */
KIV_EXPORT long systhread_ismainthread(void);
KIV_EXPORT long systhread_istimerthread(void);
KIV_EXPORT long isr(void);
KIV_EXPORT long systhread_isaudiothread(void);
KIV_EXPORT long systhread_markasaudiothread_begin(void);
KIV_EXPORT long systhread_markasaudiothread_end(void);
KIV_EXPORT void systhread_timerstacksetup(void);

/* Mutexes. */
KIV_EXPORT long systhread_mutex_new(t_systhread_mutex *pmutex, long flags);
KIV_EXPORT long systhread_mutex_free(t_systhread_mutex mutex);
KIV_EXPORT long systhread_mutex_lock(t_systhread_mutex mutex);
KIV_EXPORT long systhread_mutex_unlock(t_systhread_mutex mutex);
KIV_EXPORT long systhread_mutex_trylock(t_systhread_mutex mutex);
/* Creates the mutex in the place if it still holds null (race-free), then
 * locks it. */
KIV_EXPORT long systhread_mutex_newlock(t_systhread_mutex *pmutex, long flags);

/* Critical regions (recursive); null or (t_critical)-1 is the global one. */
KIV_EXPORT void critical_new(t_critical *pcritical);
KIV_EXPORT void critical_enter(t_critical critical);
KIV_EXPORT void critical_exit(t_critical critical);
KIV_EXPORT long critical_tryenter(t_critical critical);
KIV_EXPORT void critical_free(t_critical critical);

/* Condition variables. */
KIV_EXPORT long systhread_cond_new(t_systhread_cond *pcond, long flags);
KIV_EXPORT long systhread_cond_free(t_systhread_cond cond);
KIV_EXPORT long systhread_cond_wait(t_systhread_cond cond, t_systhread_mutex mutex);
KIV_EXPORT long systhread_cond_timedwait(t_systhread_cond cond, t_systhread_mutex mutex,
                                         double seconds);
KIV_EXPORT long systhread_cond_signal(t_systhread_cond cond);
KIV_EXPORT long systhread_cond_broadcast(t_systhread_cond cond);

/* Reader-writer locks. */
KIV_EXPORT long systhread_rwlock_new(t_systhread_rwlock *rwlock, long kind);
KIV_EXPORT long systhread_rwlock_free(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_rwlock_rdlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_rwlock_tryrdlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_rwlock_rdunlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_rwlock_wrlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_rwlock_trywrlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_rwlock_wrunlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_rwlock_setspintime(t_systhread_rwlock rwlock, double spintime_ms);
KIV_EXPORT long systhread_rwlock_getspintime(t_systhread_rwlock rwlock, double *spintime_ms);

/* The slots of the two kinds, exported under their own names. */
KIV_EXPORT long systhread_pthread_rwlock_rdlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_pthread_rwlock_tryrdlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_pthread_rwlock_rdunlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_pthread_rwlock_wrlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_pthread_rwlock_trywrlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_pthread_rwlock_wrunlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_pthread_rwlock_free(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_lite_rwlock_rdlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_lite_rwlock_tryrdlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_lite_rwlock_rdunlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_lite_rwlock_wrlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_lite_rwlock_trywrlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_lite_rwlock_wrunlock(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_lite_rwlock_free(t_systhread_rwlock rwlock);
KIV_EXPORT long systhread_lite_rwlock_setspintime(t_systhread_rwlock rwlock, double spintime_ms);
KIV_EXPORT long systhread_lite_rwlock_getspintime(t_systhread_rwlock rwlock, double *spintime_ms);

KIV_END_C

#endif
