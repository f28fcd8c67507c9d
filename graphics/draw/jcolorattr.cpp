// Colour attributes: the accessors of attributes whose value is a t_jrgba
// stored inside the object, and the drawing context of a view's paint.
#include "graphics/draw/jcolorattr.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "graphics/style/styleattr.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/sysmem.h"

namespace {

// The theme colours' seam and the views' contexts (main thread).
struct ColourAttrState {
    // While this is null the setter goes straight on to the alias and then to the stored value.
    t_jgraphics_dynamiccolor_fn dynamiccolor = nullptr;
    // Both pointers are borrowed: no reference is taken here, so an entry must be cleared, by
    // setting a null context, before its view or context goes away.
    std::unordered_map<t_object *, t_jgraphics *> viewgraphics;
};

ColourAttrState s_colourattr;

// The byte offset of the attribute's value in the object; 0 when it has
// none (not an offset attribute, or a null attribute).
long offset_of(t_object *attr)
{
    // The attribute is asked whether it knows the method before the method is sent, so an
    // attribute of another kind gives 0 and its callers leave the object's memory alone.
    if (!attr || object_isnogood(attr) || !zgetfn(attr, KIV_SYM("getoffset")))
        return 0;
    return static_cast<long>(reinterpret_cast<t_ptr_int>(object_method(attr, KIV_SYM("getoffset"))));
}

t_symbol *name_of(t_object *attr)
{
    if (!attr || object_isnogood(attr) || !zgetfn(attr, KIV_SYM("getname")))
        return nullptr;
    return static_cast<t_symbol *>(object_method(attr, KIV_SYM("getname")));
}

double *colour_at(t_object *x, long offset) { return reinterpret_cast<double *>(reinterpret_cast<char *>(x) + offset); }

// The styled attribute an "alias" names, or null.
t_symbol *styled_alias(t_object *x, t_symbol *name)
{
    // An alias equal to the name is refused because the setter forwards to the alias, and
    // forwarding to itself could call the setter again without end. A name the object has no
    // attribute for is refused too.
    t_symbol *alias = name ? object_attr_attr_getsym(x, name, KIV_SYM("alias")) : nullptr;
    if (!alias || alias == KIV_SYM("") || alias == name || !object_attr_get(x, alias))
        return nullptr;
    return object_attr_isstyleattr(x, alias) ? alias : nullptr;
}

}  // namespace

t_jgraphics_dynamiccolor_fn jgraphics_attr_set_dynamiccolor_hook(t_jgraphics_dynamiccolor_fn fn)
{
    KIV_ASSERT_MAIN_THREAD();
    // The old hook is handed back so that a caller can put it back later.
    return std::exchange(s_colourattr.dynamiccolor, fn);
}

extern "C" t_kiv_err object_attr_getjrgba(t_object *x, t_symbol *name, t_jrgba *color) noexcept
{
    // The four atoms on the stack are offered as the buffer. The getter may leave av pointing
    // elsewhere, which is why the pointer is compared with storage at the end.
    t_atom storage[4];
    long ac = 4;
    t_atom *av = storage;
    t_kiv_err err = object_attr_getvalueof(x, name, &ac, &av);
    if (err != 0)
        return err;
    if (color && av) {
        double *out[4] = {&color->red, &color->green, &color->blue, &color->alpha};
        // A value of fewer than four atoms leaves the remaining components of color as the caller
        // had them; atoms past the fourth are ignored.
        for (long i = 0; i < std::min(ac, 4L); ++i)
            *out[i] = atom_getfloat(av + i);
    }
    // Freed here only when it is not the stack buffer, which sysmem_freeptr must not be given.
    if (av && av != storage)
        sysmem_freeptr(av);
    return 0;
}

extern "C" t_kiv_err jgraphics_attr_setrgba(t_object *x, t_object *attr, long ac, t_atom *av) noexcept
{
    if (!x)
        return 0;
    // A count that cannot be used becomes an empty value, which ends as opaque black if neither
    // the hook nor an alias takes it.
    if (ac < 0 || (ac > 0 && !av))
        ac = 0;
    t_symbol *name = name_of(attr);
    if (s_colourattr.dynamiccolor && name && s_colourattr.dynamiccolor(x, name, ac, av))
        return 0;
    // The value goes to the alias's attribute instead, and this attribute's own bytes stay
    // unchanged.
    if (t_symbol *alias = styled_alias(x, name))
        return object_attr_setvalueof(x, alias, ac, av);
    long offset = offset_of(attr);
    if (offset == 0)
        return 0;
    // Missing components are black's, with full alpha.
    double c[4] = {0, 0, 0, 1};
    // With the two atoms 0.2 and 0.4 the colour becomes 0.2, 0.4, 0, 1.
    for (long i = 0; i < std::min(ac, 4L); ++i)
        c[i] = atom_getfloat(av + i);
    std::copy(c, c + 4, colour_at(x, offset));
    return 0;
}

extern "C" t_kiv_err jgraphics_attr_getrgba(t_object *x, t_object *attr, long *ac, t_atom **av) noexcept
{
    // A null object is turned into offset 0, so one test covers it and an attribute without an
    // offset.
    long offset = x ? offset_of(attr) : 0;
    if (offset == 0 || !ac || !av)
        return -1;
    char alloc = 0;
    if (atom_alloc_array(4, ac, av, &alloc) != 0)
        return -1;
    const double *c = colour_at(x, offset);
    for (int i = 0; i < 4; ++i)
        atom_setfloat(*av + i, c[i]);
    *ac = 4;
    return 0;
}

extern "C" t_kiv_err jgraphics_attr_setrgb_alias(t_object *x, t_object *attr, long ac, t_atom *av) noexcept
{
    if (!x)
        return 0;
    t_atom rgba[4];
    // Components come in as 0 to 255: 51 gives 0.2, 300 is held to 1.0, and a missing one counts
    // as 0.
    for (long i = 0; i < 3; ++i) {
        double v = i < ac && av ? static_cast<double>(atom_getlong(av + i)) / 255.0 : 0.0;
        atom_setfloat(rgba + i, std::clamp(v, 0.0, 1.0));
    }
    atom_setfloat(rgba + 3, 1.0);
    t_symbol *name = name_of(attr);
    t_symbol *target = name ? object_attr_attr_getsym(x, name, KIV_SYM("stylealias")) : nullptr;
    // The style alias, when it names a real target, takes the colour in place of this attribute;
    // an empty symbol or "attrname" counts as no alias.
    if (target && target != KIV_SYM("attrname") && target != KIV_SYM(""))
        return object_attr_setvalueof(x, target, 4, rgba);
    // Going through the general setter lets the theme hook and the "alias" attribute have their
    // say here as well.
    return jgraphics_attr_setrgba(x, attr, 4, rgba);
}

// ---- The drawing context of a view's paint ----------------------------------------------

extern "C" void patcherview_set_jgraphics(t_object *view, t_jgraphics *g) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!view)
        return;
    if (g)
        s_colourattr.viewgraphics[view] = g;
    else
        s_colourattr.viewgraphics.erase(view);
}

extern "C" t_jgraphics *patcherview_get_jgraphics(t_object *view) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Looked up with find, since operator[] would add an entry for a view that is not being
    // painted.
    auto it = s_colourattr.viewgraphics.find(view);
    return it == s_colourattr.viewgraphics.end() ? nullptr : it->second;
}
