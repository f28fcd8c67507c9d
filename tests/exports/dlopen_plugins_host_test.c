/*
 * A host that loads libkiv.so with dlopen after the C library and starts it
 * as the program starts: the signal framework loads from the "Frameworks"
 * folder beside this program, the two signal plug-ins from its "externals"
 * folder through the plug-in loader. Each plug-in is made to post an error.
 * Plug-ins are linked without the C library's names in mind, so a bundle
 * that bound the exported error to the C library's (which comes first
 * here) would run error(3), which ends the process; each must bind every
 * name of the exported headers to libkiv.so's definition.
 */
#define HOST_NAME "dlopen_plugins_host_test"
#include "tests/exports/dlopen_host.h"

#include "kiv/atom.h"
#include "kiv/nametab.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"

/* The program's run mode (its application folders, no capture of plug-in
 * output) without the timer thread: nothing runs behind the calls below. */
#define PROGRAM_MODE (0x2 | 0x4 | 0x10)

/* The host start-up (kernel/host.h, which is C++). */
typedef long (*host_start_fn)(long flags);
typedef void (*host_stop_fn)(void);

/* The library's function of that name, at its declared type. */
#define KIV(name) ((__typeof__(name) *)need(#name))

/* The streaming reader's open and its record, which the recorder's bundle
 * exports (externals/tapeloom/sfile.h). */
typedef void *(*sfile_new_fn)(void);
typedef void (*sfile_free_fn)(void *);
typedef long (*sfile_aiffopen_fn)(t_object *, void *, t_symbol *, short, long);

struct Made {
    int hzkey;    /* hzkey~ was made */
    int opened;   /* the recorder's bundle was loaded and asked to open */
};

/* hzkey~ made with an attribute it does not have, and the recorder's
 * reader asked to open a file that is not there: both post an error. */
static void make_them_post(void *arg)
{
    struct Made *made = arg;
    short path = 0;
    char name[KIV_PATH_CHARS];
    if (KIV(path_frompathname)(KIV_PLUGINS_DIR, &path, name) == 0)
        KIV(path_setdefault)(path, 1);
    KIV(nametab_add)(KIV(gensym)("hzkey~"), KIV(gensym)("hzkey"), NULL, NULL);
    t_atom args[2];
    KIV(atom_setsym)(args, KIV(gensym)("@nosuchattribute"));
    KIV(atom_setlong)(args + 1, 1);
    t_object *hz = KIV(object_new_typed)(KIV(gensym)("box"), KIV(gensym)("hzkey~"), 2, args);
    made->hzkey = hz != NULL;
    if (hz)
        KIV(object_free)(hz);

    t_object *recorder = KIV(object_new_typed)(KIV(gensym)("box"), KIV(gensym)("tapeloom~"), 0, NULL);
    void *code = dlopen(KIV_PLUGINS_DIR "/tapeloom.kvo/Contents/Linux/tapeloom", RTLD_NOW | RTLD_NOLOAD);
    if (recorder && code) {
        sfile_new_fn sfile_new = (sfile_new_fn)dlsym(code, "sfile_new");
        sfile_free_fn sfile_free = (sfile_free_fn)dlsym(code, "sfile_free");
        sfile_aiffopen_fn aiffopen = (sfile_aiffopen_fn)dlsym(code, "sfile_aiffopen");
        void *reader = sfile_new && sfile_free && aiffopen ? sfile_new() : NULL;
        if (reader) {
            made->opened = aiffopen(NULL, reader, KIV(gensym)("kiv_no_such_sound.aif"), path, 0) != 0;
            sfile_free(reader);
        }
    }
    if (code)
        dlclose(code);
    if (recorder)
        KIV(object_free)(recorder);
}

int main(void)
{
    if (open_library() != 0)
        return 1;
    if (((host_start_fn)need("kiv_host_start"))(PROGRAM_MODE) != 0)
        return fail("the start failed");
    struct Made made = {0, 0};
    char *console = console_of(make_them_post, &made);
    if (!console)
        return fail("standard output could not be caught");
    int failed = 0;
    if (!made.hzkey)
        failed |= fail("hzkey~ was not made from its bundle");
    if (!made.opened)
        failed |= fail("the recorder's bundle was not loaded, or its open did not fail");
    if (!has_line_of(console, "error: hzkey~: ", 0) || !strstr(console, "nosuchattribute"))
        failed |= fail("hzkey~'s error did not reach the console");
    if (!has_line_of(console, "error: error opening kiv_no_such_sound.aif, err ", 0))
        failed |= fail("the recorder's error did not reach the console");
    if (failed)
        fprintf(stderr, "console:\n%s", console);
    free(console);
    ((host_stop_fn)need("kiv_host_stop"))();
    if (!failed)
        puts(HOST_NAME ": both plug-ins' errors reached the library's console");
    return failed;
}
