/* The crash-recovery start-up's stand-in.
 * [winprobe record FILE]: whenever its top patcher's record names an undo
 * log it has not written yet, writes the record as the dictionary file
 * FILE beside the document and posts "winprobe: recorded".
 * [winprobe restore FILE]: once, reads FILE and has the patcher rebuild
 * what it records, then posts "winprobe: restored" (or "winprobe: no
 * record" when the file does not read). */
#include "winprobe.h"

static const char *winprobe_file(t_winprobe *x)
{
    return x->argc > 0 && atom_gettype(x->argv) == A_SYM ? atom_getsym(x->argv)->s_name : "record.json";
}

void winprobe_record_tick(t_winprobe *x)
{
    t_object *patcher = winprobe_patcher(x);
    short folder = winprobe_folder(x);
    if (!patcher || !folder)
        return;
    t_object *top = jpatcher_gettoppatcher(patcher);
    t_dictionary *d = dictionary_new();
    if (!d)
        return;
    object_method(top ? top : patcher, gensym("getkivworkspacedata"), d);
    t_symbol *log = NULL;
    if (dictionary_getsym(d, gensym("logfilename"), &log) != 0 || !log || !log->s_name[0]) {
        /* Back at its saved state: the next log is recorded again. */
        x->last[0] = 0;
    } else if (strcmp(log->s_name, x->last) != 0 && dictionary_write(d, winprobe_file(x), folder) == 0) {
        snprintf(x->last, sizeof x->last, "%s", log->s_name);
        post("winprobe: recorded");
    }
    object_free(d);
}

/* Opening documents is main-thread work, never a clock's. */
static void winprobe_dorestore(t_winprobe *x, t_symbol *s, short ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    t_object *patcher = winprobe_patcher(x);
    short folder = winprobe_folder(x);
    t_dictionary *d = NULL;
    if (!patcher || !folder || dictionary_read(winprobe_file(x), folder, &d) != 0 || !d) {
        post("winprobe: no record");
        return;
    }
    object_method(patcher, gensym("restorefromkivworkspace"), d, (void *)1);
    object_free(d);
    post("winprobe: restored");
}

void winprobe_restore_tick(t_winprobe *x)
{
    if (x->done)
        return;
    x->done = 1;
    defer_low(x, (method)(void (*)(void))winprobe_dorestore, NULL, 0, NULL);
}
