// The creators the patcher part gives the object maker "#N": newload for
// any name the maker has no word of its own for, and "vpatcher" for the
// patchers of old-format text.
#include "kernel/base/kiv_assert.h"
#include "kernel/object/class_seams.h"
#include "kiv/atom.h"
#include "kiv/classlookup.h"
#include "kiv/message.h"
#include "kiv/newload.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/translate.h"
#include "kiv/binbuf.h"
#include "kiv/fileformat.h"
#include "kiv/path.h"
#include "kiv/strutil.h"
#include "kiv/nametab.h"
#include "kernel/services/kivcore.h"
#include "patcher/documents/jpatcherdoc_internal.h"
#include <cstring>
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

extern "C" {
long g_jpatcher_loaddepth = 0;
}

namespace {

constexpr t_fourcc kPlugin = fileformat_fourcc("iLaX");
constexpr t_fourcc kText = fileformat_fourcc("TEXT");

// An object of a box class already loaded, in any letter case; *found
// tells whether the class exists (its creation may still fail).
t_object *loaded_object(t_symbol *name, long ac, t_atom *av, bool *found)
{
    t_kivclass *c = class_getifloaded_casefree(psyms().box, name);
    *found = c != nullptr;
    return c ? static_cast<t_object *>(object_new_typed_flags(psyms().box, c->c_sym, ac, av, 0)) : nullptr;
}

// The plug-in bundle's class: loaded, then made by the class name, else by
// the file name less its suffix.
t_object *extload(const char *filename, short path, t_symbol *classname, long ac, t_atom *av)
{
    char name[512];
    strncpy_zero(name, filename, sizeof name);
    if (kivcore_external_load(name, path, classname) != 0)
        return nullptr;
    bool found = false;
    if (t_object *x = loaded_object(classname, ac, av, &found))
        return x;
    if (strcmp(filename, classname->s_name) == 0)
        return nullptr;
    char stripped[512];
    strncpy_zero(stripped, filename, sizeof stripped);
    if (char *dot = strrchr(stripped, '.'))
        *dot = 0;
    return loaded_object(gensym(stripped), ac, av, &found);
}

// A patcher file of the name (an abstraction): its arguments padded, made
// through the loader, told its class.
t_object *load_abstraction(const char *filename, short path, t_fourcc type, long ac, t_atom *av)
{
    if (type == kText) {
        t_symbol *kind = nullptr;
        if (filekind_getname(filename, path, &kind) == 0 && kind == gensym("reffile"))
            return nullptr;
    }
    t_atom padded[10];
    short n = 0;
    argpad(ac, av, &n, padded);
    auto *x = static_cast<t_object *>(lowload_type(filename, path, type, n, padded, 0));
    if (x && jpatcher_is(x))
        object_method(x, gensym("setclass"));
    return x;
}

// null with *nosuch set when nothing of the name exists; null alone when it
// exists and could not make its object.
void *newload_internal(t_symbol *name, long ac, t_atom *av, bool *nosuch)
{
    t_symbol *P = psyms().P;
    t_object *patcher = P->s_thing;
    // A class loaded already, else one a plug-in bundle defines (looked for
    // once: the look-up answers for both).
    if (t_kivclass *c = class_findbyname_casefree(psyms().box, name)) {
        auto *x = static_cast<t_object *>(object_new_typed_flags(psyms().box, c->c_sym, ac, av, 0));
        if (x)
            P->s_thing = patcher;
        return x;
    }
    char filename[KIV_PATH_CHARS];
    nametab_filename(filename, name);
    short path = 0;
    t_fourcc type = 0;
    if (loader_takepath(&type, &path)) {
        // The preset folder holds the file under its type's suffix.
        t_symbol *suffix = nullptr;
        if (!strchr(filename, '.') && fileformat_typetofirstsuffix(type, &suffix) && suffix)
            strncat(filename, suffix->s_name, sizeof filename - strlen(filename) - 1);
    } else {
        t_fourcc types[TYPELIST_MAXTYPES];
        short ntypes = 0;
        typelist_make(types, TYPELIST_DOCUMENTS | TYPELIST_EXTERNS, &ntypes);
        if (locatefile_extended(filename, &path, &type, types, ntypes) != 0) {
            *nosuch = true;
            return nullptr;
        }
    }
    if (type == kPlugin)
        return extload(filename, path, name, ac, av);
    t_object *x = load_abstraction(filename, path, type, ac, av);
    if (x)
        P->s_thing = patcher;
    *nosuch = !x;
    return x;
}

}  // namespace

extern "C" void *newload(t_symbol *name, long ac, t_atom *av) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!name)
        return nullptr;
    t_object *patcher = psyms().P->s_thing;
    bool nosuch = false;
    void *x = newload_internal(name, ac, av, &nosuch);
    loader_setpath(0, 0);
    if (nosuch) {
        t_object *box = psyms().B->s_thing;
        object_error(box && !object_isnogood(box) ? box : nullptr, "%s: %s", name->s_name, str_tr("No such object"));
        psyms().P->s_thing = patcher;
    }
    return x;
}

extern "C" void *vpatcher_new(t_atom_long left, t_atom_long top, t_atom_long right, t_atom_long bottom) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_symbol *PO = gensym("#PO");
    if (t_object *into = PO->s_thing) {
        PO->s_thing = nullptr;
        return into;
    }
    t_atom av[6];
    atom_setfloat(av, static_cast<float>(left));
    atom_setfloat(av + 1, static_cast<float>(top));
    // Differences of any two numbers: no integer can hold them all.
    atom_setfloat(av + 2, static_cast<float>(static_cast<double>(right) - static_cast<double>(left)));
    atom_setfloat(av + 3, static_cast<float>(static_cast<double>(bottom) - static_cast<double>(top)));
    atom_setlong(av + 4, 1);
    atom_setlong(av + 5, 0);
    return object_new_typed(psyms().nobox, psyms().jpatcher, 6, av);
}

namespace {

// What creation by the names "picture" and "table" gives: these classes are
// not part of the program, so nothing unless a plug-in supplies them.
void *qpicture_new(t_symbol *, long, t_atom *) { return object_new_typed(psyms().nobox, gensym("picture"), 0, nullptr); }

void *vtable_new(t_symbol *, long ac, t_atom *av) { return newload(gensym("table"), ac, av); }

}  // namespace

void patcher_objectmaker_init()
{
    static const objectmaker_seams seams = {newload, vpatcher_new};
    objectmaker_set_seams(&seams);
    objectmaker_words words{};
    words.picture = qpicture_new;
    words.comlet = comlet_new;
    words.vtable = vtable_new;
    objectmaker_set_words(&words);
}
