// "mgraphics_svg": an SVG drawing handed to a script as an object, with an
// optional colour mapping, and the mgraphics message that draws one.
#include <cstring>

#include "graphics/script/mgraphics_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/kivstring.h"
#include "kiv/path.h"
#include "kiv/post.h"

struct t_mgraphics_svg {
    t_object ob;
    t_jsvg *svg;             // owned; null while nothing is loaded
    t_atom_long loaded;      // 1 while an SVG is held
    t_jsvg_remap *remapper;  // owned; made for the held SVG, null without mappings
};

namespace {

constexpr const char *kNoXml = "could not create svg object from XML string";
constexpr const char *kNotFound = "could not locate svg file: %s";
constexpr const char *kNoFile = "could not create svg object for file: %s";

constexpr size_t kMaxFileName = 2047;

t_kivclass *s_svgclass = nullptr;

void svg_drop(t_mgraphics_svg *x)
{
    if (x->remapper)
        jsvg_remap_destroy(x->remapper);
    x->remapper = nullptr;
    if (x->svg)
        jsvg_destroy(x->svg);
    x->svg = nullptr;
    x->loaded = 0;
}

// The text of a string object or a symbol; null for anything else.
const char *text_of(const t_atom *a)
{
    if (atom_gettype(a) == A_SYM)
        return atom_getsym(a)->s_name;
    auto *o = static_cast<t_object *>(atom_getobj(a));
    if (o && object_classname_compare(o, gensym("string")))
        return string_getptr(reinterpret_cast<t_string *>(o));
    return nullptr;
}

t_jsvg *svg_from_file(const char *text)
{
    if (std::strlen(text) > kMaxFileName) {
        error(kNotFound, text);
        return nullptr;
    }
    char name[kMaxFileName + 1];
    std::strcpy(name, text);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) {
        error(kNotFound, text);
        return nullptr;
    }
    t_jsvg *svg = jsvg_create_from_file(name, path);
    if (!svg)
        error(kNoFile, text);
    return svg;
}

// Loads from the first atom: text holding markup is the document itself,
// anything else names a file along the search path. The old drawing goes
// first, and with it its colour mappings, which were made for it.
bool mgraphics_svg_setsvg(t_mgraphics_svg *x, const t_atom *a)
{
    svg_drop(x);
    const char *text = text_of(a);
    if (!text)
        return false;
    if (std::strstr(text, "<svg") || std::strstr(text, "<SVG") || std::strstr(text, "</")) {
        x->svg = jsvg_create_from_xmlstring(text);
        if (!x->svg)
            error("%s", kNoXml);
    } else {
        x->svg = svg_from_file(text);
    }
    x->loaded = x->svg ? 1 : 0;
    return x->svg != nullptr;
}

void *mgraphics_svg_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_mgraphics_svg *>(object_alloc(s_svgclass));
    if (!x)
        return nullptr;
    x->svg = nullptr;
    x->loaded = 0;
    x->remapper = nullptr;
    if (ac >= 1)
        mgraphics_svg_setsvg(x, av);
    return x;
}

void mgraphics_svg_free(t_mgraphics_svg *x) { svg_drop(x); }

t_kiv_err svg_setsvg(t_mgraphics_svg *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    const bool ok = ac >= 1 && mgraphics_svg_setsvg(x, av);
    if (ac < 1)
        svg_drop(x);
    if (rv)
        atom_setlong(rv, ok ? 1 : 0);
    return ok ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

void svg_mapcolor(t_mgraphics_svg *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 8 || !x->svg)
        return;
    if (!x->remapper && !(x->remapper = jsvg_remap_create(x->svg)))
        return;
    const t_jrgba from = {atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    const t_jrgba to = {atom_getfloat(av + 4), atom_getfloat(av + 5), atom_getfloat(av + 6), atom_getfloat(av + 7)};
    jsvg_remap_addcolor(x->remapper, &from, &to);
}

void svg_mapreset(t_mgraphics_svg *x)
{
    if (x->remapper)
        jsvg_remap_destroy(x->remapper);
    x->remapper = nullptr;
}

t_kiv_err svg_size_get(t_mgraphics_svg *x, void *, long *ac, t_atom **av)
{
    double w = 0, h = 0;
    jsvg_get_size(x->svg, &w, &h);
    char allocated = 0;
    if (t_kiv_err err = atom_alloc_array(2, ac, av, &allocated); err != KIV_ERR_NONE)
        return err;
    atom_setfloat(*av, w);
    atom_setfloat(*av + 1, h);
    return KIV_ERR_NONE;
}

// The mgraphics side: draws an mgraphics_svg (remapped when it has
// mappings) or a drawing loaded for the moment from any other first atom.
void mgraphics_svg_render(t_mgraphics *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->context || ac < 1)
        return;
    auto *o = atom_gettype(av) == A_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    t_mgraphics_svg *held = nullptr;
    if (o && object_classname_compare(o, gensym("mgraphics_svg")))
        held = reinterpret_cast<t_mgraphics_svg *>(o);
    else if (!(held = static_cast<t_mgraphics_svg *>(object_new_typed(gensym("nobox"), gensym("mgraphics_svg"), 1, av))))
        return;
    t_jsvg *svg = held->svg, *copy = nullptr;
    if (svg && held->remapper) {
        jsvg_remap_perform(held->remapper, &copy);
        svg = copy;
    }
    if (svg && ac >= 5) {
        t_rect r = {atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3), atom_getfloat(av + 4)};
        jgraphics_draw_jsvg(x->context, svg, &r, 0, ac >= 6 ? atom_getfloat(av + 5) : 1.0);
    } else if (svg) {
        jsvg_render(svg, x->context);
    }
    if (copy)
        jsvg_destroy(copy);
    if (held != reinterpret_cast<t_mgraphics_svg *>(o))
        object_free(held);
}

}  // namespace

void mgraphics_svg_initclass(t_kivclass *c)
{
    using S = classbuild<t_mgraphics_svg>;
    auto s = S::make<mgraphics_svg_new, mgraphics_svg_free, A_GIMME>("mgraphics_svg");
    s.addmethod<svg_setsvg>("setsvg");
    s.addmethod<svg_mapcolor>("mapcolor");
    s.addmethod<svg_mapreset>("mapreset");
    class_addattr(s.klass(), attr_offset_new("loaded", gensym("long"), 0, nullptr, nullptr,
                                             static_cast<long>(offsetof(t_mgraphics_svg, loaded))));
    // Read only: users cannot set it.
    class_addattr(s.klass(), attr_offset_array_new("size", gensym("float64"), 2, 0x202, S::getter<svg_size_get>(),
                                                   nullptr, 0, 0));
    s.registerclass("nobox");
    s_svgclass = s.klass();

    classbuild<t_mgraphics> b(c);
    b.addmethod<mgraphics_svg_render>("svg_render");
}
