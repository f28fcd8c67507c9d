// Box layers: the "boxlayer" object a view keeps per box and name, and the
// calls that start, end, paint, invalidate and remove them. The image is
// made in device pixels with the zoom limited to 4, so up to that zoom the
// cached image is copied without resampling.
#include "graphics/style/boxlayer.h"

#include <cmath>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/symbol.h"

namespace {

// Caches a box's drawing as an image, so that a view can repaint it without running the drawing
// code again. jbox_start_layer finds the view's boxlayer and returns a context only when the image
// has to be drawn; the caller draws, calls jbox_end_layer, and then jbox_paint_layer copies the
// image into the view. The invalid flag and the pixel size decide whether the cached image still
// serves.
constexpr double kMaxLayerZoom = 4.0;

struct t_boxlayer {
    t_object ob;
    t_symbol *name;
    double width;   // view units, at the last successful start
    double height;
    double zoom;    // the view's zoom at the last start
    double scale;   // the zoom, at most 4
    t_jsurface *surface;
    t_jgraphics *graphics;  // while the layer is being drawn
    // Set from creation, so the first start has something to draw.
    t_atom_long invalid;
};

// Main thread.
struct BoxLayerModule {
    t_kivclass *klass = nullptr;
};

BoxLayerModule s_boxlayer;

// The context draws on the surface, so it goes first; it is still there if a layer was started and
// not ended.
void boxlayer_free(t_boxlayer *x)
{
    jgraphics_destroy(x->graphics);
    if (x->surface)
        jgraphics_surface_destroy(x->surface);
}

void *boxlayer_new(t_symbol *name)
{
    auto *x = static_cast<t_boxlayer *>(object_alloc(s_boxlayer.klass));
    if (x) {
        x->name = name;
        x->invalid = 1;
    }
    return x;
}

void boxlayer_invalidate(t_boxlayer *x) { x->invalid = 1; }

t_jsurface *boxlayer_getsurface(t_boxlayer *x) { return x->surface; }

t_boxlayer *layer_of(t_object *box, t_object *view, t_symbol *name)
{
    return static_cast<t_boxlayer *>(object_method(view, gensym("getboxlayer"), box, name));
}

// d keeps 1 if the view doesn't fill it in, and a result of zero or less also counts as 1.
double device_scale(t_object *view)
{
    double d = 1.0;
    object_method(view, gensym("getdevicescalefactor"), &d);
    return d > 0 ? d : 1.0;
}

long pixels(double units, double scale, double d) { return static_cast<long>(units * scale * d); }

// Asks the view, or every view of the box's patcher: the last answer.
template <typename Ask>
t_kiv_err ask_views(t_object *box, t_object *view, Ask ask)
{
    // With no view given, a later view's answer replaces an earlier one, errors included. No
    // patcher or no views gives 0.
    if (view)
        return ask(view);
    t_kiv_err answer = 0;
    t_object *patcher = box ? jbox_get_patcher(box) : nullptr;
    for (t_object *v = patcher ? jpatcher_get_firstview(patcher) : nullptr; v; v = patcherview_get_nextview(v))
        answer = ask(v);
    return answer;
}

t_kiv_err answer_of(void *r) { return static_cast<t_kiv_err>(reinterpret_cast<t_ptr_int>(r)); }

}  // namespace

void boxlayer_initclass()
{
    // A repeated call keeps the class already registered.
    if (s_boxlayer.klass)
        return;
    auto b = classbuild<t_boxlayer>::make<boxlayer_new, boxlayer_free, A_CANT>("boxlayer");
    b.addmethod<boxlayer_invalidate, A_CANT>("invalidate");
    b.addmethod<boxlayer_getsurface, A_CANT>("getsurface");
    b.registerclass("nobox");
    s_boxlayer.klass = b.klass();
}

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_GRAPHICS + 75, boxlayer_initclass);

extern "C" {

// Null means there is nothing to draw, either because the cached image still serves or because no
// layer could be made. A width or height of 0 takes the box's own in that view.
t_jgraphics *jbox_start_layer(t_object *box, t_object *view, t_symbol *name, double width, double height) noexcept
{
    if (!box || !view || !name)
        return nullptr;
    t_boxlayer *x = layer_of(box, view, name);
    if (!x)
        return nullptr;
    const double d = device_scale(view);
    if (width == 0 || height == 0) {
        t_rect r{};
        jbox_get_rect_for_view(box, view, &r);
        width = width == 0 ? r.width : width;
        height = height == 0 ? r.height : height;
    }
    x->zoom = patcherview_get_zoomfactor(view);
    x->scale = std::min(x->zoom, kMaxLayerZoom);
    const long pw = pixels(width, x->scale, d);
    const long ph = pixels(height, x->scale, d);
    // Width 100 at zoom 6 and device scale 2 needs 100 * 4 * 2 = 800 pixels. Zoom 8 needs the same
    // 800, so going from one to the other keeps the image.
    if (!x->invalid && x->surface && jgraphics_image_surface_get_width(x->surface) == pw &&
        jgraphics_image_surface_get_height(x->surface) == ph)
        return nullptr;
    // Stays set if creation fails, so the next start tries again. It is cleared at the start of
    // drawing and not in jbox_end_layer, so an invalidation that arrives in between isn't lost.
    x->invalid = 1;
    jgraphics_destroy(x->graphics);
    x->graphics = nullptr;
    if (x->surface)
        jgraphics_surface_destroy(x->surface);
    x->surface = pw > 0 && ph > 0 ? jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, pw, ph) : nullptr;
    if (x->surface) {
        x->width = width;
        x->height = height;
        x->invalid = 0;
        // Scaled so that the caller draws in view units, whatever the zoom.
        x->graphics = jgraphics_create_zoomed(x->surface, x->scale * d);
    }
    return x->graphics;
}

t_kiv_err jbox_end_layer(t_object *box, t_object *view, t_symbol *name) noexcept
{
    t_boxlayer *x = box && view && name ? layer_of(box, view, name) : nullptr;
    if (!x || !x->graphics)
        return -1;
    jgraphics_destroy(x->graphics);
    x->graphics = nullptr;
    return 0;
}

// Does not look at invalid: an outdated image is still painted until a new start replaces it.
t_kiv_err jbox_paint_layer(t_object *box, t_object *view, t_symbol *name, double x, double y) noexcept
{
    t_boxlayer *layer = box && view && name ? layer_of(box, view, name) : nullptr;
    if (!layer || !layer->surface)
        return -1;
    auto *g = static_cast<t_jgraphics *>(object_method(view, gensym("getjgraphics")));
    if (!g)
        return -1;
    const double d = device_scale(view);
    // The source is in image pixels and the target in view units, so beyond the zoom limit the
    // image is stretched.
    const t_rect src{0, 0, layer->width * d * layer->scale, layer->height * d * layer->scale};
    jgraphics_image_surface_draw(g, layer->surface, src, t_rect{x, y, layer->width, layer->height});
    return 0;
}

// A null name invalidates all of the box's layers, whereas jbox_remove_layer does nothing without
// a name.
t_kiv_err jbox_invalidate_layer(t_object *box, t_object *view, t_symbol *name) noexcept
{
    return ask_views(box, view, [&](t_object *v) {
        return name ? answer_of(object_method(v, gensym("invalidateboxlayer"), box, name))
                    : answer_of(object_method(v, gensym("invalidateallboxlayers"), box));
    });
}

t_kiv_err jbox_remove_layer(t_object *box, t_object *view, t_symbol *name) noexcept
{
    if (!name)
        return 0;
    return ask_views(box, view,
                     [&](t_object *v) { return answer_of(object_method(v, gensym("removeboxlayer"), box, name)); });
}

}  // extern "C"
