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
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

extern "C" {
long g_jpatcher_loaddepth = 0;
}

extern "C" void *newload(t_symbol *name, long ac, t_atom *av) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!name)
        return nullptr;
    t_symbol *P = psyms().P;
    t_object *patcher = P->s_thing;
    // A box class already loaded, in any letter case: the search ends here
    // even when the class could not make its object.
    if (t_kivclass *c = class_getifloaded_casefree(psyms().box, name)) {
        auto *x = static_cast<t_object *>(object_new_typed_flags(psyms().box, c->c_sym, ac, av, 0));
        if (x)
            P->s_thing = patcher;
        return x;
    }
    t_object *box = psyms().B->s_thing;
    object_error(box && !object_isnogood(box) ? box : nullptr, "%s: %s", name->s_name, str_tr("No such object"));
    P->s_thing = patcher;
    return nullptr;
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

void patcher_objectmaker_init()
{
    static const objectmaker_seams seams = {newload, vpatcher_new};
    objectmaker_set_seams(&seams);
}
