// The application object bound to "kiv", as far as the class-name table,
// the help categories, the class finder, the class properties and the MIDI
// layer need it:
// start-up files and message boxes fill the tables with "kiv objectfile foo
// bar;" and the like. The full application object takes over this class
// and adds the rest of its messages; other parts add theirs through the
// class-registration hooks of "kiv".
#include "app/app.h"

#include <initializer_list>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/obsolete.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "objects/midi/sysmidi.h"
#include "plugins/classfinder.h"
#include "plugins/classhooks.h"
#include "plugins/classlookup.h"
#include "plugins/helpcategory.h"
#include "plugins/nametab.h"

namespace {

struct t_kivapp {
    t_object ob;
};

struct KivObjectState {
    // Made once by kiv_app_object_init on the main thread.
    t_object *app = nullptr;
};

KivObjectState s_kivobject;

bool args_ok(t_kivapp *x, t_symbol *s, long ac, t_atom *av, long needed)
{
    if (ac >= needed && av && atom_gettype(av) == A_SYM)
        return true;
    object_error(&x->ob, "bad arguments for message \"%s\"", s->s_name);
    return false;
}

void kivapp_objectfile(t_kivapp *, t_symbol *objname, t_symbol *filename, t_symbol *helpname, t_symbol *helptab)
{
    nametab_add(objname, filename, helpname, helptab);
}

// The four "...helpcategory" messages: key, category.
void kivapp_helpcategory(t_kivapp *x, t_symbol *s, long ac, t_atom *av)
{
    static const struct {
        const char *message;
        helpcategory_table table;
    } tables[] = {{"classnamehelpcategory", HELPCATEGORY_CLASSNAME},
                  {"texthelpcategory", HELPCATEGORY_TEXT},
                  {"taghelpcategory", HELPCATEGORY_TAG},
                  {"generalhelpcategory", HELPCATEGORY_GENERAL}};
    if (!args_ok(x, s, ac, av, 2))
        return;
    for (const auto &t : tables)
        if (s == gensym(t.message))
            helpcategory_add(t.table, atom_getsym(av), av + 1);
}

// Category, help file name, help item name.
void kivapp_categoryhelp(t_kivapp *x, t_symbol *s, long ac, t_atom *av)
{
    if (args_ok(x, s, ac, av, 3))
        helpcategory_addhelp(atom_getsym(av), av + 1, av + 2);
}

// Category, class name; a third symbol is not used.
void kivapp_oblist(t_kivapp *x, t_symbol *category, t_symbol *classname, t_symbol *)
{
    finder_symaddclass(&x->ob, category, classname);
}

void kivapp_findertest(t_kivapp *) { finder_test(); }

void kivapp_printproperty(t_kivapp *, t_symbol *classname, t_symbol *key)
{
    classname_printproperty(classname, key);
}

long kivapp_within_freeobject(t_kivapp *) { return within_freeobject(); }

// "midi": the rest goes to the MIDI layer ("#SM") as a message of its own.
void kivapp_midi(t_kivapp *, t_symbol *, long ac, t_atom *av)
{
    t_object *sm = gensym("#SM")->s_thing;
    if (ac < 1 || !av || atom_gettype(av) != A_SYM || !sm || object_isnogood(sm))
        return;
    object_method_typed(sm, atom_getsym(av), ac - 1, av + 1, nullptr);
}

void kivapp_midilist(t_kivapp *) { sysmidi_listinfo(); }

void kivapp_purgemididevices(t_kivapp *) { sysmidi_purge_missing(); }

t_kivclass *kivapp_class()
{
    auto b = classbuild<t_kivapp>::make<nullptr, nullptr>("kiv");
    t_kivclass *c = b.klass();
    if (!c)
        return nullptr;
    b.addmethod<kivapp_objectfile, A_SYM, A_SYM, A_DEFSYM, A_DEFSYM>("objectfile");
    for (const char *m : {"classnamehelpcategory", "texthelpcategory", "taghelpcategory", "generalhelpcategory"})
        b.addmethod<kivapp_helpcategory>(m);
    b.addmethod<kivapp_categoryhelp>("categoryhelp");
    b.addmethod<kivapp_oblist, A_SYM, A_SYM, A_DEFSYM>("oblist");
    b.addmethod<kivapp_findertest>("findertest");
    b.addmethod<kivapp_printproperty>("printproperty");
    b.addmethod<kivapp_within_freeobject, A_CANT>("within_freeobject");
    b.addmethod<kivapp_midi>("midi");
    b.addmethod<kivapp_midilist>("midilist");
    b.addmethod<kivapp_purgemididevices>("purgemididevices");
    run_class_registration(c);
    class_register(gensym("nobox"), c);
    return c;
}

}  // namespace

extern "C" void kiv_app_object_init(void)
{
    if (s_kivobject.app)
        return;
    t_kivclass *c = kivapp_class();
    s_kivobject.app = c ? static_cast<t_object *>(object_alloc(c)) : nullptr;
    if (s_kivobject.app)
        gensym("kiv")->s_thing = s_kivobject.app;
}
