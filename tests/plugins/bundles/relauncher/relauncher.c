/* A plug-in that makes the program's restart observable: "relauncher
 * <file>" appends a line to the file on each bang, the process id and
 * then the program's arguments, and bangs its outlet (on the main queue)
 * only when the line is the file's first, so a patch asks for the restart
 * once. Loading it also registers the video extension's window class, whose
 * presence makes the engine preference ask for a restart. */
#include <stdlib.h>
#include <unistd.h>

#include "../common/testbundle.h"

typedef struct {
    t_object ob;
    t_symbol *file;
    void *out;
} t_relauncher;

static t_kivclass *relauncher_class;

static void *relauncher_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_relauncher *x = (t_relauncher *)object_alloc(relauncher_class);
    if (!x)
        return NULL;
    x->file = ac > 0 ? atom_getsym(av) : gensym("");
    x->out = outlet_new(x, NULL);
    return x;
}

static void relauncher_fire(t_relauncher *x, t_symbol *s, short ac, t_atom *av)
{
    (void)s, (void)ac, (void)av;
    outlet_bang(x->out);
}

/* The arguments as /proc has them, separated by spaces. */
static void append_arguments(FILE *f)
{
    FILE *cmdline = fopen("/proc/self/cmdline", "rb");
    if (!cmdline)
        return;
    int c;
    while ((c = fgetc(cmdline)) != EOF)
        fputc(c ? c : ' ', f);
    fclose(cmdline);
}

static void relauncher_bang(t_relauncher *x)
{
    FILE *before = fopen(x->file->s_name, "r");
    int first = before == NULL;
    if (before)
        fclose(before);
    FILE *f = fopen(x->file->s_name, "a");
    if (!f)
        return;
    fprintf(f, "%ld ", (long)getpid());
    append_arguments(f);
    fputc('\n', f);
    fclose(f);
    if (first)
        defer_low(x, TESTBUNDLE_METHOD(relauncher_fire), NULL, 0, NULL);
}

static void *zinwindow_new(void) { return NULL; }

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("relauncher", TESTBUNDLE_METHOD(relauncher_new), NULL, sizeof(t_relauncher), NULL,
                              A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(relauncher_bang), "bang", 0);
    class_register(gensym("box"), c);
    relauncher_class = c;
    t_kivclass *window = class_new("zin_window", TESTBUNDLE_METHOD(zinwindow_new), NULL, sizeof(t_object), NULL, 0);
    class_register(gensym("zindle"), window);
}
