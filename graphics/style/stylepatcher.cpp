// The style layer's part of reading patchers: the "styles" of a patcher
// dictionary defined in the patcher, and a box attribute its user set
// marked as the box's own.
#include "graphics/style/style.h"
#include "graphics/style/styleattr.h"
#include "kernel/object/classbuild.h"
#include "kernel/host.h"
#include "kiv/atomarray.h"
#include "kiv/jpatcherapi.h"

namespace {

void stylepatcher_markset(t_object *box, t_symbol *attrname)
{
    if (object_hasstyle(box))
        inheritab_setflag(box, attrname, 1, 1, 0);
}

// Each dictionary of "styles" is merged; an element that is not one is
// passed over, so one damaged entry costs only itself.
void stylepatcher_definestyles(t_object *patcher, t_dictionary *d)
{
    t_object *array = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (!patcher || !d || dictionary_getatomarray(d, gensym("styles"), &array) != 0 || !array ||
        atomarray_getatoms(reinterpret_cast<t_atomarray *>(array), &ac, &av) != 0)
        return;
    for (long i = 0; i < ac; ++i) {
        if (atom_gettype(av + i) != A_OBJ || object_classname(atom_getobj(av + i)) != gensym("dictionary"))
            continue;
        char conflict = 0;
        style_mergetopatcher(patcher, static_cast<t_dictionary *>(atom_getobj(av + i)), &conflict);
    }
}

// A patcher ends a box's chain of styles with its style override, or the
// global style.
void stylepatcher_install()
{
    jpatcher_set_style_hooks(stylepatcher_markset, stylepatcher_definestyles);
    if (t_kivclass *c = class_findbyname(gensym("nobox"), gensym("jpatcher")))
        class_addmethod(c, classbuild_detail::to_method(jpatcher_style_getparent), "style_getparent", A_CANT, 0);
}

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_PATCHER + 176, stylepatcher_install);
