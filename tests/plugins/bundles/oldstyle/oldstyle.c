/* A plug-in written with the older class-building calls: "setup" with its
 * creation arguments, messages added one by one, and "class_setname" giving
 * the class a name of its own ("oldie"); the file's name stays an alias. */
#include "../common/testbundle.h"

static t_messlist *oldstyle_class;

static void *oldstyle_new(long value)
{
    t_testbundle *x = (t_testbundle *)newobject(oldstyle_class);
    if (x)
        x->value = value;
    return x;
}

static void oldstyle_int(t_testbundle *x, long n) { x->value = n; }

static t_atom_long oldstyle_getvalue(t_testbundle *x) { return x->value; }

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    testbundle_note("ext_main #I=%s", testbundle_asked());
    setup(&oldstyle_class, TESTBUNDLE_METHOD(oldstyle_new), NULL, (short)sizeof(t_testbundle), NULL, A_DEFLONG, 0);
    addint(TESTBUNDLE_METHOD(oldstyle_int));
    addmess(TESTBUNDLE_METHOD(oldstyle_getvalue), "getvalue", A_CANT, 0);
    class_setname("oldie", "oldstyle.kvo");
}
