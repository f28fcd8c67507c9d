/*
 * A host that loads libkiv.so late: after shared libraries of its own have
 * taken all but 1 KB of the room the C library keeps in every thread's
 * static thread-local block for libraries loaded later. A library whose
 * thread-locals are addressed there (the fast way, chosen for a few small
 * ones) must fit that room, or dlopen fails with "cannot allocate memory in
 * static TLS block". The host then starts the library as the program does
 * and runs a document.
 *
 * The fillers are libraries each holding a known number of bytes of such
 * thread-local storage. How much room is left is found in a child process,
 * which loads fillers until none fits; the host then loads fillers that
 * leave 1 KB of it.
 */
#define HOST_NAME "dlopen_late_host_test"
#include "tests/exports/dlopen_host.h"

#include <sys/wait.h>

#include "kiv/loader.h"
#include "kiv/path.h"

/* The program's run mode without the timer thread. */
#define PROGRAM_MODE (0x2 | 0x4 | 0x10)
#define LEFT_FREE 1024

typedef long (*host_start_fn)(long flags);
typedef void (*host_stop_fn)(void);
#define KIV(name) ((__typeof__(name) *)need(#name))

/* The fillers' sizes, largest first; filler i is KIV_TLS_FILLER_DIR
 * "/libkiv_tlsfill_<i>.so". */
static const long kFillers[] = {KIV_TLS_FILLER_SIZES};
#define FILLER_COUNT ((int)(sizeof kFillers / sizeof kFillers[0]))

static int load_filler(int i)
{
    char name[4096];
    snprintf(name, sizeof name, "%s/libkiv_tlsfill_%d.so", KIV_TLS_FILLER_DIR, i);
    return dlopen(name, RTLD_NOW | RTLD_LOCAL) != NULL;
}

/* Loads fillers, largest first, while they fit and together stay within
 * limit bytes; the bytes loaded. */
static long fill(long limit)
{
    long used = 0;
    for (int i = 0; i < FILLER_COUNT; ++i)
        if (used + kFillers[i] <= limit && load_filler(i))
            used += kFillers[i];
    return used;
}

/* The room left in the static block, to 16 bytes, measured in a child. */
static long room_left(void)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        long room = fill(1L << 30);
        ssize_t n = write(fds[1], &room, sizeof room);
        _exit(n == (ssize_t)sizeof room ? 0 : 1);
    }
    close(fds[1]);
    long room = -1;
    if (child < 0 || read(fds[0], &room, sizeof room) != (ssize_t)sizeof room)
        room = -1;
    close(fds[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return room;
}

static void run_document(void *loaded)
{
    short path = 0;
    char name[KIV_PATH_CHARS];
    *(int *)loaded = 0;
    if (KIV(path_frompathname)(KIV_EXAMPLES_DIR "/hello.kivpat", &path, name) == 0)
        *(int *)loaded = KIV(fileload)(name, path) != NULL;
}

int main(void)
{
    long room = room_left();
    if (room < 0)
        return fail("the room left could not be measured");
    if (room < LEFT_FREE)
        return fail("the C library leaves only %ld bytes for libraries loaded later", room);
    long used = fill(room - LEFT_FREE);
    if (used != room - LEFT_FREE)
        return fail("the fillers took %ld of the %ld bytes asked for", used, room - LEFT_FREE);
    if (open_library() != 0)
        return 1;
    if (((host_start_fn)need("kiv_host_start"))(PROGRAM_MODE) != 0)
        return fail("the start failed");
    int loaded = 0;
    char *console = console_of(run_document, &loaded);
    int failed = 0;
    if (!console)
        failed |= fail("standard output could not be caught");
    else if (!loaded || !has_line(console, "answer: 42"))
        failed |= fail("the document did not run (loaded: %d); console:\n%s", loaded, console);
    free(console);
    ((host_stop_fn)need("kiv_host_stop"))();
    if (!failed)
        printf(HOST_NAME ": loaded with %d bytes of the static thread block left, the document ran\n", LEFT_FREE);
    return failed;
}
