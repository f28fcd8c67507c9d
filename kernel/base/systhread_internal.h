// Cross-file internals of threads, locks and thread roles.
#ifndef KIV_KERNEL_BASE_SYSTHREAD_INTERNAL_H
#define KIV_KERNEL_BASE_SYSTHREAD_INTERNAL_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <atomic>

#include "kiv/systhread.h"

enum lockrank : unsigned char;  // kernel/base/lockrank.h

// The calling thread's role marks, which every clock set and time reading
// asks about: thread-locals addressed directly in the static thread block
// (the library is loaded with the program), never through the loader's
// look-up or the system's keys. Marks are given only after systhread_init.
// Non-zero on a scheduler thread: where its stack ends, less a margin.
[[gnu::tls_model("initial-exec")]] extern constinit thread_local uintptr_t t_systhread_timerstackend;
// The nesting count of the thread's audio marks.
[[gnu::tls_model("initial-exec")]] extern constinit thread_local uintptr_t t_systhread_audiomarks;

// What systhread_istimerthread and systhread_isaudiothread answer, inline.
inline bool systhread_role_timer(void) { return t_systhread_timerstackend != 0; }
inline bool systhread_role_audio(void) { return t_systhread_audiomarks != 0; }

// A thread's own mark, whose address tells the threads apart, and the main
// thread's mark's address once the main thread is recorded (null before):
// what systhread_ismainthread answers, as one comparison.
[[gnu::tls_model("initial-exec")]] extern constinit thread_local char t_systhread_self;
extern std::atomic<const char *> g_systhread_mainmark;
inline bool systhread_role_main(void)
{
    return g_systhread_mainmark.load(std::memory_order_relaxed) == &t_systhread_self;
}

// The main thread's stack size in bytes: the stack resource limit, or 8 MB
// when the limit cannot be read, is 0 or is unlimited. Cached once and shared
// with the send layer's stack-depth guard; computed here when still unset.
// Any thread.
size_t systhread_mainstacksize(void);

// The stack size that a resource limit stands for (the rule above), so the
// rule can be checked without changing the process's limit.
size_t systhread_stacksize_fromlimit(unsigned long long limit, bool readable);

// Records the calling thread as the main thread and fills the cached main
// stack size when unset, as systhread_init does. The scheduler calls it when
// another thread serves the main-thread queue.
void systhread_recordmainthread(void);

// True on the main thread, and also while no main thread is recorded yet
// (before systhread_init nothing can say which thread is the main one).
// Backs KIV_ASSERT_MAIN_THREAD.
bool systhread_mainthread_ok(void);

// The global critical region: g_timer_critical when set; otherwise a
// recursive region made once under the lazy-creation lock (the newlock mutex
// after systhread_init, a statically initialised one before it), stored in
// g_timer_critical and given. Null only when the region could not be
// allocated. The global scheduler replaces this by setting g_timer_critical
// to its poll lock, which it should do before any other thread runs (or
// adopt the region found there), so enter and exit never meet two regions.
t_critical systhread_globalcritical(void);

// Called by the thread procedure when a scheduler thread's entry function
// has returned, before the thread ends: the send layer installs a function
// that frees this thread's send record and forgets its key. Null (the
// default) does nothing. Any thread; the hook itself runs on the ending
// thread.
typedef void (*systhread_threadendhook)(void);
void systhread_set_schedulerthreadendhook(systhread_threadendhook hook);

// The priority scale: a priority p on -30..30 as a system priority of a
// policy whose range is lo..hi, and back. An empty range (lo == hi, as under
// SCHED_OTHER) maps everything to lo and back to 0.
int systhread_priority_tosystem(long priority, int lo, int hi);
long systhread_priority_fromsystem(int syspriority, int lo, int hi);

// The kernel's own locks in the lock order (kernel/base/lockrank.h): as
// systhread_mutex_newlock, the mutex made (if it is) with the rank.
long systhread_mutex_newlock_ranked(t_systhread_mutex *pmutex, long flags, lockrank rank);
// Gives a mutex or critical region its rank; before any thread but the
// maker can reach it. Unchecked builds ignore ranks.
void systhread_mutex_setrank(t_systhread_mutex mutex, lockrank rank);
// Checked builds: whether the calling thread holds the mutex or critical
// region (null or -1: the global region). Backs KIV_ASSERT_HELD.
bool systhread_lock_heldbyself(void *lock);
// Waits on a system condition with a systhread mutex held (until the
// absolute deadline of the condition's clock, or for ever when null),
// keeping the mutex's holder right; the system's result.
int systhread_cond_waitsystem(pthread_cond_t *cond, t_systhread_mutex mutex, const struct timespec *deadline);

// How long systhread_sleep sleeps for a count, in nanoseconds.
long long systhread_sleep_nanoseconds(long count);

// The absolute deadline of systhread_cond_timedwait for a time-out in
// seconds measured from now.
struct timespec systhread_cond_deadline(double seconds, struct timespec now);

#endif
