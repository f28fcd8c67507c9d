// Helpers of the cord drawing's tests: boxes whose outlet sends a type of
// connection, drawings on a white surface at a zoom, colours as numbers.
#ifndef KIV_TESTS_UI_CANVAS_CORDTESTUTIL_H
#define KIV_TESTS_UI_CANVAS_CORDTESTUTIL_H

#include <functional>
#include <string>
#include <vector>

#include "graphics/draw/jgraphics_internal.h"
#include "tests/support/patcher_testutil.h"

namespace cordtest {

using kivtest::sym;

// A box whose one outlet sends the type its record names ("outlettype"),
// and that takes anything at its inlet.
struct TypedBox {
    t_jbox box;
};

inline void typedbox_anything(TypedBox *, t_symbol *, long, t_atom *) {}

inline void *typedbox_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<TypedBox *>(object_alloc(class_getifloaded(sym("box"), s)));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, JBOX_FLAG_DRAWFIRSTIN, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    x->box.object = reinterpret_cast<t_object *>(x);
    t_dictionary *d = ac > 1 && atomisdictionary(av + 1) ? static_cast<t_dictionary *>(atom_getobj(av + 1)) : nullptr;
    t_symbol *type = nullptr;
    if (d)
        dictionary_getsym(d, sym("outlettype"), &type);
    outlet_append(reinterpret_cast<t_object *>(x), nullptr, type && *type->s_name ? type : nullptr);
    jbox_ready(&x->box);
    return x;
}

inline void typedbox_free(TypedBox *x) { jbox_free(&x->box); }

inline void typedbox_class()
{
    static bool made = [] {
        auto b = classbuild<TypedBox>::make<typedbox_new, typedbox_free>("cordtypebox");
        jbox_initclass(b.klass(), JBOX_FLAG_DRAWFIRSTIN);
        b.addmethod<typedbox_anything>("anything");
        b.registerclass("box");
        return true;
    }();
    (void)made;
}

inline t_object *typedbox(t_object *p, const char *id, double x, double y, const char *type = "")
{
    typedbox_class();
    const std::string json = std::string(R"({"id":")") + id + R"(","outlettype":")" + type +
                             R"(","patching_rect":[)" + std::to_string(x) + "," + std::to_string(y) + ",40,20]}";
    return static_cast<t_object *>(kivtest::new_from_json("box", "cordtypebox", p, json));
}

inline t_jpatchline *cord_of(t_object *x) { return reinterpret_cast<t_jpatchline *>(x); }

inline std::vector<double> rgba(const t_jrgba &c) { return {c.red, c.green, c.blue, c.alpha}; }

inline std::vector<double> attr_colour(t_object *x, const char *name)
{
    double v[4] = {};
    const long n = object_attr_getdouble_array(x, sym(name), 4, v);
    return std::vector<double>(v, v + (n > 0 ? n : 0));
}

// A drawing of the size in pixels: white, then what the function draws
// with a context at the zoom.
struct Drawing {
    t_jsurface *surface = nullptr;
    Drawing(int width, int height, double zoom, const std::function<void(t_jgraphics *)> &draw)
    {
        surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, width, height);
        t_jgraphics *g = jgraphics_create_zoomed(surface, zoom);
        jgraphics_set_source_rgba(g, 1, 1, 1, 1);
        jgraphics_paint(g);
        draw(g);
        jgraphics_destroy(g);
    }
    ~Drawing() { jgraphics_surface_destroy(surface); }
    Drawing(const Drawing &) = delete;
    Drawing &operator=(const Drawing &) = delete;
    juce::Colour at(int x, int y) const { return surface->image.getPixelAt(x, y); }
    bool same(const Drawing &other) const
    {
        for (int y = 0; y < surface->image.getHeight(); ++y)
            for (int x = 0; x < surface->image.getWidth(); ++x)
                if (at(x, y) != other.at(x, y))
                    return false;
        return true;
    }
};

}  // namespace cordtest

#endif
