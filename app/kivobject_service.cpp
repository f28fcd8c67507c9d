// The application object's file and service messages it carries so far:
// start-up files and message boxes fill the class-name table, the help
// categories and the class finder with "kiv objectfile foo bar;" and the
// like; the class properties and the count of frees in progress.
#include <initializer_list>

#include "app/kivobject.h"
#include "kiv/obsolete.h"
#include "kiv/post.h"
#include "plugins/classfinder.h"
#include "plugins/classlookup.h"
#include "plugins/helpcategory.h"
#include "plugins/nametab.h"

namespace {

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

long kivapp_within_freeobject(t_kivapp *) { return within_freeobject(); }

}  // namespace

void kivobj_service_messages(const kivbuild &b)
{
    b.addmethod<kivapp_objectfile, A_SYM, A_SYM, A_DEFSYM, A_DEFSYM>("objectfile");
    for (const char *m : {"classnamehelpcategory", "texthelpcategory", "taghelpcategory", "generalhelpcategory"})
        b.addmethod<kivapp_helpcategory>(m);
    b.addmethod<kivapp_categoryhelp>("categoryhelp");
    b.addmethod<kivapp_oblist, A_SYM, A_SYM, A_DEFSYM>("oblist");
    b.addmethod<kivapp_findertest>("findertest");
    b.addmethod<kivapp_within_freeobject, A_CANT>("within_freeobject");
}
