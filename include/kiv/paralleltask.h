/*
 * paralleltask.h: parallel tasks, one procedure run on several workers at
 * once.
 *
 * A task owns up to 64 worker objects. A run hands every worker but the
 * last to a thread of a pool, runs the last one on the calling thread and
 * returns when all have returned. Pool threads are made on first use and
 * reused by later runs. Low-priority tasks share one pool that lasts for
 * the whole run of the program; high, medium and own-pool tasks make a pool
 * of their own on their first run, which goes with the task.
 *
 * High-priority runs share their thread budget with the audio engine (the
 * object bound to the symbol "dsp"): the outermost run takes as many
 * threads as the engine allows ("audiothreadcount"; the physical core count
 * when there is no engine or it answers 0), and runs nested inside it share
 * what is left over.
 *
 * Tasks and workers are kernel objects ("nobox" classes "sysparallel_task"
 * and "sysparallel_worker"); free a task with object_free, which frees its
 * workers and its own pool.
 */
#ifndef KIV_PARALLELTASK_H
#define KIV_PARALLELTASK_H

#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct _hashtab;
struct _sysparallel_worker;
struct symbol;

/* The most workers a task can have, and the thread slots of a pool. */
#define SYSPARALLEL_MAX_WORKERS 64

/* Task priorities (the priority byte). Any value with 0x20 or 0x80 set
 * gives the task a pool of its own at default priority; values other than
 * these use the shared low pool. */
enum {
    SYSPARALLEL_PRIORITY_LOW = 0,
    SYSPARALLEL_PRIORITY_MEDIUM = 4,   /* own pool, threads raised to priority 15 */
    SYSPARALLEL_PRIORITY_HIGH = 8,     /* own pool, threads join the audio thread group */
    SYSPARALLEL_PRIORITY_OWNPOOL = 0x20
};

/* Bit 0 of the run flags: a run wakes no pool thread; only the calling
 * thread's worker (the last one) runs. */
#define SYSPARALLEL_RUNFLAG_NOTHREADS 0x1

/* The procedure every worker of a task runs, with the worker object. */
typedef void (*t_sysparallel_proc)(struct _sysparallel_worker *worker);

/* A task. Procedures may read any field; the run flags, iteration and
 * cancel words are the user's to set between runs. */
typedef struct _sysparallel_task {
    t_object t_ob;
    struct _hashtab *t_obex;
    void *t_data;                      /* handed to every worker */
    t_sysparallel_proc t_procedure;
    t_atom_long t_workercount;         /* workers of the next run, 1 to 64 */
    struct _sysparallel_worker **t_workers;  /* 64 entries, the first t_workersmade set */
    char t_priority;                   /* SYSPARALLEL_PRIORITY_* */
    char t_benchmark;                  /* non-zero: runs are timed */
    t_atom_long t_iteration;           /* the procedures' progress word */
    double t_begintime;                /* ms of the timer clock; 0 when not timed */
    double t_endtime;
    t_atom_long t_cancel;              /* 1 once cancelled; read by procedures only */
    void *t_pool;                      /* the task's own pool, made on first use */
    t_atom_long t_workersmade;
    t_atom_long t_runflags;            /* SYSPARALLEL_RUNFLAG_* */
} t_sysparallel_task;

KIV_STATIC_ASSERT(offsetof(t_sysparallel_task, t_obex) == 32, "obex right after the header");
KIV_STATIC_ASSERT(offsetof(t_sysparallel_task, t_data) == 40, "data second");
KIV_STATIC_ASSERT(offsetof(t_sysparallel_task, t_workercount) == 56, "worker count");
KIV_STATIC_ASSERT(offsetof(t_sysparallel_task, t_priority) == 72, "priority byte");
KIV_STATIC_ASSERT(offsetof(t_sysparallel_task, t_iteration) == 80, "iteration word");
KIV_STATIC_ASSERT(offsetof(t_sysparallel_task, t_runflags) == 128, "run flags last");
KIV_STATIC_ASSERT(sizeof(t_sysparallel_task) == 136, "task record");

/* A worker: one share of a run. */
typedef struct _sysparallel_worker {
    t_object w_ob;
    struct _hashtab *w_obex;
    void *w_data;                      /* the task's data */
    t_sysparallel_proc w_procedure;
    t_sysparallel_task *w_task;        /* the owning task */
    t_atom_long w_id;                  /* index from 0 */
    double w_begintime;                /* ms of the timer clock; 0 when not timed */
    double w_endtime;
} t_sysparallel_worker;

KIV_STATIC_ASSERT(offsetof(t_sysparallel_worker, w_obex) == 32, "obex right after the header");
KIV_STATIC_ASSERT(offsetof(t_sysparallel_worker, w_data) == 40, "data second");
KIV_STATIC_ASSERT(offsetof(t_sysparallel_worker, w_id) == 64, "id");
KIV_STATIC_ASSERT(sizeof(t_sysparallel_worker) == 88, "worker record");

/* Registers the two classes and prepares the shared low pool on the first
 * call; later calls do nothing. sysparallel_task_new calls it. Any thread. */
KIV_EXPORT void sysparallel_init(void) KIV_NOEXCEPT;

/* A new task of count workers running proc with data: count 0 means the
 * number of logical processors, a negative count its magnitude, and no task
 * has more than 64. Null when proc is null or anything cannot be allocated
 * (nothing is left behind). The caller owns it (object_free). Any thread. */
KIV_EXPORT t_sysparallel_task *sysparallel_task_new(void *data, t_sysparallel_proc proc,
                                                    long count) KIV_NOEXCEPT;
/* The class's free method (reached through object_free): stops and joins
 * the threads of the task's own pool and frees the pool and the workers.
 * Never while the task runs. */
KIV_EXPORT void sysparallel_task_free(t_sysparallel_task *task) KIV_NOEXCEPT;
/* Runs the procedure on the task's workers and returns when all of them
 * have returned: 0; -1 when the task's pool is still busy with another run
 * (nothing runs; try again later) or the task is null. The calling thread
 * runs the last worker. Any thread, also from inside another task's
 * procedure (a nested run on the same pool gets -1). */
KIV_EXPORT t_kiv_err sysparallel_task_execute(t_sysparallel_task *task) KIV_NOEXCEPT;

/* The "cancel" message: sets the cancel flag, which only the procedures
 * read (a run in progress is not stopped). 0; -2 for a null task. */
KIV_EXPORT t_kiv_err sysparallel_task_cancel(t_sysparallel_task *task) KIV_NOEXCEPT;
/* Sets the procedure / the data of the task and of every worker it made
 * (direct-call messages "workerproc" and "data"). 0; -2 for a null task.
 * Never while the task runs. */
KIV_EXPORT t_kiv_err sysparallel_task_workerproc(t_sysparallel_task *task, t_sysparallel_proc proc) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err sysparallel_task_data(t_sysparallel_task *task, void *data) KIV_NOEXCEPT;
/* Sets how many workers the next runs use: the magnitude of count, or for 0
 * the number of logical processors, never more than the workers made. 0;
 * -2 for a null task. */
KIV_EXPORT t_kiv_err sysparallel_task_workercount(t_sysparallel_task *task, long count) KIV_NOEXCEPT;
/* Posts the times of the last measured run (t_benchmark set): the lines
 * "SYSPARALLEL BENCH", "PROCESSOR COUNT: %d", "WORKER COUNT: %d",
 * "TOTAL TASK TIME:  %f", one "WORKER[%d] TIME:  %f" per worker ("error
 * trying to print worker[%d]" for a missing one) and "AVERAGE WORKER TIME:
 * %f". Nothing for a null task. */
KIV_EXPORT void sysparallel_task_benchprint(t_sysparallel_task *task) KIV_NOEXCEPT;

/* A worker of the task (the "sysparallel_worker" new method); null unless
 * proc and task are given, or when allocation fails. */
KIV_EXPORT t_sysparallel_worker *sysparallel_worker_new(void *data, t_sysparallel_proc proc,
                                                        t_sysparallel_task *task) KIV_NOEXCEPT;
/* The worker class's free method: nothing to release. */
KIV_EXPORT void sysparallel_worker_free(t_sysparallel_worker *worker) KIV_NOEXCEPT;
/* Runs the procedure once on the calling thread (timed when the task is):
 * 0; -2 for a null worker. */
KIV_EXPORT t_kiv_err sysparallel_worker_execute(t_sysparallel_worker *worker) KIV_NOEXCEPT;

/* The number of logical processors (at least 1). */
KIV_EXPORT long sysparallel_processorcount(void) KIV_NOEXCEPT;
/* The number of physical processor cores (at least 1). */
KIV_EXPORT long sysparallel_physical_processorcount(void) KIV_NOEXCEPT;

/* ---- Object deletion watcher ----------------------------------------------
 *
 * Tells its holder whether an object was freed while the holder was not
 * looking, e.g. around a call that may free it:
 *     t_objectdeletionwatcher *w = objectdeletionwatcher_new(x);
 *     object_method(x, gensym("close"));
 *     if (!objectdeletionwatcher_wasobjectdeleted(w)) ... x is still there
 *     object_free(w);
 * The watcher attaches to the object (registering it under a generated name
 * when it is not registered) and hears its "free" notification, on whichever
 * thread frees it; read the answer after that thread is done. */

struct _objectdeletionwatcher;
typedef struct _objectdeletionwatcher t_objectdeletionwatcher;

/* A watcher of x (registers the "nobox" class "objectdeletionwatcher" on
 * first use). For a null or invalid x it reports deleted at once. Null when
 * the watcher cannot be made or cannot attach to x. The caller owns it and
 * frees it with object_free. */
KIV_EXPORT t_objectdeletionwatcher *objectdeletionwatcher_new(t_object *x) KIV_NOEXCEPT;
/* The free method: detaches from the watched object unless it was freed. */
KIV_EXPORT void objectdeletionwatcher_free(t_objectdeletionwatcher *w) KIV_NOEXCEPT;
/* The "notify" method (direct call): the message "free" marks the watched
 * object deleted. 0. */
KIV_EXPORT t_kiv_err objectdeletionwatcher_notify(t_objectdeletionwatcher *w, struct symbol *s,
                                                  struct symbol *msg, void *sender, void *data) KIV_NOEXCEPT;
/* 1 once the watched object was freed (or none was given), else 0; 1 for a
 * null watcher. */
KIV_EXPORT long objectdeletionwatcher_wasobjectdeleted(t_objectdeletionwatcher *w) KIV_NOEXCEPT;

KIV_END_C

#endif
