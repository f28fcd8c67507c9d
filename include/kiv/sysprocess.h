/*
 * sysprocess.h: processes, named semaphores and named shared memory.
 *
 * Thin services for plug-ins and for the program's companion processes:
 * start a program with arguments split from one text, find a running
 * program by its executable, ask whether a process still runs (reaping it
 * when it was our child and has ended), watch a process from a thread, and
 * share named semaphores and named shared memory between processes.
 *
 * A process id is the system's 32-bit process id; 0 means none. Ids of 0 or
 * less are refused everywhere: the system would read them as "this process
 * group" or "every process".
 *
 * On Linux the process services read /proc: a process's executable is
 * /proc/<pid>/exe, its architecture the class of that file's ELF header.
 * There are no application bundles, and bringing another application to
 * the front has no general equivalent: sysprocess_activate answers "not
 * found".
 *
 * Every function may be called from any thread unless said otherwise.
 * Semaphores and shared memory are made with permissions 0600: only the
 * user who made them may open them.
 */
#ifndef KIV_SYSPROCESS_H
#define KIV_SYSPROCESS_H

#include "kiv/types.h"

KIV_BEGIN_C

struct object;

/* The size of the buffer sysprocess_execpath fills. */
#define SYSPROCESS_PATH_CHARS 2048

/* ---- Processes ---------------------------------------------------------- */

/* Clears the buffer (SYSPROCESS_PATH_CHARS bytes), then writes the
 * executable the path names: the canonical path of an existing file
 * (links resolved). 1 when the path named an application bundle and the
 * bundle's executable was written (never on Linux), else 0; the buffer
 * stays empty when the path does not exist or its canonical form does not
 * fit. */
KIV_EXPORT long sysprocess_execpath(const char *path, char *execpath) KIV_NOEXCEPT;

/* sysprocess_launch_withflags with flags 0. */
KIV_EXPORT long sysprocess_launch(const char *path, const char *args) KIV_NOEXCEPT;

/* Starts the executable the path names (sysprocess_execpath; none: 0 and
 * nothing starts) with the arguments split from the text:
 * - a blank outside double quotes and not preceded by a backslash ends a
 *   word; in a word each backslash-blank becomes a blank; empty words are
 *   skipped;
 * - a double quote not preceded by a backslash opens a quoted argument that
 *   the next such quote closes (or the end of the text); what lies between
 *   is one argument exactly as written; characters of a word begun just
 *   before the opening quote are dropped;
 * - at most 14 arguments: with more, "sysprocess_launch: too many
 *   arguments, skipping %s\n" is posted as an error with the whole text and
 *   the rest is ignored.
 * The program is started directly (it receives the executable's path as
 * its first vector entry); the flags are ignored. Gives the new process's
 * id (also when the program then fails to run: the child ends at once with
 * status 127), -1 when no process could be made. The child is ours: reap
 * it with sysprocess_isrunning, sysprocess_kill or a watcher. */
KIV_EXPORT long sysprocess_launch_withflags(const char *path, const char *args, long flags) KIV_NOEXCEPT;

/* The id of a running process whose executable is exactly the one the path
 * names (the lowest such id); 0 when there is none, the path names nothing
 * or the process list cannot be read. */
KIV_EXPORT long sysprocess_getid(const char *path) KIV_NOEXCEPT;

/* The calling process's id. */
KIV_EXPORT long sysprocess_getcurrentid(void) KIV_NOEXCEPT;

/* Clears *path, then stores the process's executable path in a new memory
 * block that the caller frees with sysmem_freeptr. 0 when a path was
 * stored; -1 (and *path null) when the process does not exist, its
 * executable cannot be read or path is null. */
KIV_EXPORT long sysprocess_getpath(long pid, char **path) KIV_NOEXCEPT;

/* 0 when the process does not exist; otherwise a non-blocking wait for it:
 * 1 when it still runs, or when it is not a child of this process; 0 when
 * the wait collects its end (the child is then reaped, and later calls also
 * give 0). 0 for ids of 0 or less. */
KIV_EXPORT long sysprocess_isrunning(long pid) KIV_NOEXCEPT;

/* As sysprocess_isrunning; when the wait collects the child's end, its raw
 * wait status is stored in *status (when status is not null). */
KIV_EXPORT long sysprocess_isrunning_with_returnvalue(long pid, int *status) KIV_NOEXCEPT;

/* Sends the kill signal (9) and reaps the process: 0 when it was a child of
 * this process and has been collected, else -1 (not a child, no such
 * process, an id of 0 or less, or a child that had not ended after one
 * second; it is then reaped by the next sysprocess_isrunning). */
KIV_EXPORT long sysprocess_kill(long pid) KIV_NOEXCEPT;

/* Brings the process's application to the front: 0, or -1 when the process
 * cannot be found. On Linux no process can be brought to the front by
 * another: always -1. */
KIV_EXPORT long sysprocess_activate(long pid) KIV_NOEXCEPT;

/* 1 when this process is the front application, else 0. The kernel alone
 * cannot tell: 0 until the application shell answers for it. */
KIV_EXPORT long sysprocess_isfront(void) KIV_NOEXCEPT;

/* 0x1000000 (the 64-bit flag of the process's CPU type) when the process
 * runs a 64-bit executable, else 0 (also when it cannot be read). */
KIV_EXPORT long sysprocess_fitsarch(long pid) KIV_NOEXCEPT;

/* ---- Process watchers ---------------------------------------------------
 *
 * A watcher (an object of the "nobox" class "sysprocesswatcher", with the
 * attribute "pid") tests its process every 100 ms from a thread of its own
 * and, when the process has ended (or never existed), calls the callback
 * once with its argument, on the watcher's thread, not on the main thread:
 * a callback that touches the user interface hands its work over with
 * defer. A child of this process is reaped by its watcher.
 */

/* A watcher of the process with its thread started; null when the object
 * cannot be made. When the thread cannot be started the watcher exists but
 * never calls. Freed with object_free. */
KIV_EXPORT struct object *sysprocesswatcher_new(long pid, void (*callback)(void *), void *arg) KIV_NOEXCEPT;

/* The free method: stops the thread and waits for it (at most about one
 * polling interval), so the callback is never called once this returns.
 * Called from the callback itself, it stops the watcher without waiting. */
KIV_EXPORT void sysprocesswatcher_free(struct object *watcher) KIV_NOEXCEPT;

/* The watcher thread's entry (the argument is the watcher). Not called
 * directly. */
KIV_EXPORT void *sysprocesswatcher_threadproc(void *watcher) KIV_NOEXCEPT;

/* ---- Named semaphores ---------------------------------------------------
 *
 * Results 0 for success, -1 for failure. Names follow the system's rules
 * for named semaphores: at most 251 characters, no "/" after a leading one.
 */

typedef struct _syssem *t_syssem;

/* Clears *sem, removes any semaphore of that name, makes a new one with the
 * initial value and stores it. -1 for a null place or name or when the
 * system refuses. The flags are ignored. */
KIV_EXPORT long syssem_create(t_syssem *sem, const char *name, long flags, long value) KIV_NOEXCEPT;
/* Opens an existing semaphore: 0, or -1 (and *sem null). */
KIV_EXPORT long syssem_open(t_syssem *sem, const char *name) KIV_NOEXCEPT;
/* Closes the handle (the semaphore itself lives on); 0 for null. */
KIV_EXPORT long syssem_close(t_syssem sem) KIV_NOEXCEPT;
/* Waits until the value is above 0 and lowers it; the non-blocking form
 * gives -1 when it would have to wait; post raises it. -1 for null. */
KIV_EXPORT long syssem_wait(t_syssem sem) KIV_NOEXCEPT;
KIV_EXPORT long syssem_trywait(t_syssem sem) KIV_NOEXCEPT;
KIV_EXPORT long syssem_post(t_syssem sem) KIV_NOEXCEPT;

/* ---- Named shared memory ------------------------------------------------ */

typedef struct _sysshmem *t_sysshmem;

/* Open read-only. */
#define SYSSHMEM_READONLY 0x1

/* Clears *shm. With a size, removes any object of that name and makes a
 * new one of that size; with size 0, opens an existing one. Maps the whole
 * object shared, readable, and writable unless the flags hold
 * SYSSHMEM_READONLY, and stores a new handle. 0; -1 for a null place or
 * name, or when opening, sizing, reading the size of or mapping the object
 * fails, or when the handle cannot be allocated (nothing stays open). */
KIV_EXPORT long sysshmem_alloc(t_sysshmem *shm, const char *name, t_ptr_size size, long flags) KIV_NOEXCEPT;
/* sysshmem_alloc with size 0. */
KIV_EXPORT long sysshmem_open(t_sysshmem *shm, const char *name, long flags) KIV_NOEXCEPT;
/* The mapped size and address; 0 and null for a null handle. */
KIV_EXPORT t_ptr_size sysshmem_getsize(t_sysshmem shm) KIV_NOEXCEPT;
KIV_EXPORT void *sysshmem_getptr(t_sysshmem shm) KIV_NOEXCEPT;
/* Unmaps, closes and releases the handle (the object itself lives on until
 * a sysshmem_alloc of its name with a size replaces it). 0; -1 for a null
 * handle or when unmapping or closing failed (the handle is released
 * anyway). */
KIV_EXPORT long sysshmem_close(t_sysshmem shm) KIV_NOEXCEPT;

KIV_END_C

#endif
