// The mgraphics messages that take an image: the first atom names a matrix
// registered by the video extension, a file, or an object that answers
// "get_image_surface". Who owns the surface depends on where it came from,
// so each use takes it through one Image and lets it go at the end.
#include "graphics/script/mgraphics_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/registry.h"

namespace {

// One image argument, and what must be freed after its use.
class Image {
public:
    // Reads the image at the front of the atoms and moves past it.
    Image(long &ac, t_atom *&av)
    {
        if (ac >= 1 && atom_gettype(av) == A_SYM && atom_getsym(av) == gensym("zin_matrix")) {
            ac--;
            av++;
        }
        if (ac < 1)
            return;
        if (atom_gettype(av) == A_SYM)
            from_name(atom_getsym(av));
        else if (auto *o = static_cast<t_object *>(atom_getobj(av)))
            surface_ = static_cast<t_jsurface *>(object_method(o, gensym("get_image_surface")));
        ac--;
        av++;
    }
    ~Image()
    {
        if (owned_ && surface_)
            jgraphics_surface_destroy(surface_);
        if (temporary_)
            object_free(temporary_);
    }
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;

    t_jsurface *surface() const { return surface_; }

private:
    void from_name(t_symbol *name)
    {
        if (auto *matrix = static_cast<t_object *>(object_findregistered(gensym("zindle"), name))) {
            surface_ = static_cast<t_jsurface *>(object_method(matrix, gensym("get_image_surface")));
            owned_ = true;
            return;
        }
        t_atom file;
        atom_setsym(&file, name);
        temporary_ = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("sketch_image"), 1, &file));
        if (temporary_)
            surface_ = static_cast<t_jsurface *>(object_method(temporary_, gensym("get_image_surface")));
    }

    t_jsurface *surface_ = nullptr;
    bool owned_ = false;
    t_object *temporary_ = nullptr;
};

void mgraphics_set_source_surface(t_mgraphics *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->context)
        return;
    Image image(ac, av);
    if (!image.surface())
        return;
    const double px = ac >= 1 ? atom_getfloat(av) : 0, py = ac >= 2 ? atom_getfloat(av + 1) : 0;
    jgraphics_set_source_surface(x->context, image.surface(), px, py);
}

void mgraphics_image_surface_draw(t_mgraphics *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->context)
        return;
    Image image(ac, av);
    if (!image.surface())
        return;
    const double w = static_cast<double>(jgraphics_image_surface_get_width(image.surface()));
    const double h = static_cast<double>(jgraphics_image_surface_get_height(image.surface()));
    double src[4] = {0, 0, w, h}, dst[4];
    if (ac >= 4)
        for (int i = 0; i < 4; i++)
            src[i] = mgraphics_number(av + i);
    for (int i = 0; i < 4; i++)
        dst[i] = ac >= 8 ? mgraphics_number(av + 4 + i) : src[i];
    if (x->relative_coords)
        mgraphics_relative_map(x, "pll", dst);
    jgraphics_image_surface_draw(x->context, image.surface(), t_rect{src[0], src[1], src[2], src[3]},
                                 t_rect{dst[0], dst[1], dst[2], dst[3]});
}

void mgraphics_image_surface_draw_fast(t_mgraphics *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->context)
        return;
    Image image(ac, av);
    if (image.surface())
        jgraphics_image_surface_draw_fast(x->context, image.surface());
}

t_kiv_err mgraphics_pattern_create_for_surface(t_mgraphics *, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    Image image(ac, av);
    if (!image.surface())
        return KIV_ERR_GENERIC;
    // The pattern keeps its own reference to a surface the image owned.
    return mgraphics_reply_pattern(jgraphics_pattern_create_for_surface(image.surface()), rv);
}

}  // namespace

void mgraphics_image_initclass(t_kivclass *c)
{
    classbuild<t_mgraphics> b(c);
    b.addmethod<mgraphics_set_source_surface>("set_source_surface");
    b.addmethod<mgraphics_image_surface_draw>("image_surface_draw");
    b.addmethod<mgraphics_image_surface_draw_fast>("image_surface_draw_fast");
    b.addmethod<mgraphics_pattern_create_for_surface>("pattern_create_for_surface");
}
