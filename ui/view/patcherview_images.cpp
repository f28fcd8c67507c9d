// A view's images: regions of its canvas and single boxes drawn into image
// surfaces of the drawing layer, and the PNG export of the application's
// "exportimage". Each changes the canvas's zoom and scroll position for
// the while and puts both back. Main thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "graphics/draw/jgraphics_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/boxspan.h"
#include "kiv/fileformat.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "ui/canvas/CanvasRounding.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherViewport.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/patcherview_internal.h"

namespace {

// The resolution images are drawn for at zoom 1.
constexpr long kScreenDpi = 72;
// The longest file name an export takes.
constexpr size_t kLongestExportName = 511;

t_symbol *sym(const char *name) { return gensym(name); }

// Null for a null object or one that is not a view, so exported calls need a single test.
t_patcherview *view_of(t_object *pv) { return pv && patcherview_is(pv) ? reinterpret_cast<t_patcherview *>(pv) : nullptr; }

// The zoom and scroll position of a canvas, put back when it goes.
class KeptView {
public:
    // Reads zoom and position at once, so it has to be constructed before the first ZoomTo. The
    // canvas must not be null and must outlive this object.
    explicit KeptView(PatcherComponent *c)
        : canvas(c), zoom(c->getZoomFactor()), position(c->getViewport()->getEffectiveViewPosition())
    {
    }
    // The zoom goes back first because the saved position is in pixels at that zoom; set the other
    // way round, the later zoom could move it. The visible area is constrained last, when both are
    // in place. Being a destructor, it also runs on early returns.
    ~KeptView()
    {
        canvas->ZoomTo(zoom);
        canvas->getViewport()->setEffectiveViewPosition(position);
        canvas->getViewport()->constrainVisibleArea();
    }

private:
    PatcherComponent *canvas;
    double zoom;
    juce::Point<int> position;
};

// A failed or refused drawing arrives as an invalid image and leaves as null, so callers need to
// test only the surface.
t_jsurface *surface_of(const juce::Image &image)
{
    return image.isValid() ? jgraphics_image_surface_create_from_juce_image(image) : nullptr;
}

// A resolution below 1 means the preference (72 when it has none).
long export_dpi(long dpi)
{
    // A dpi of 0 with a preference of 144 gives 144; with a preference of 0 it gives 72. A value
    // of 1 or more passes through unchanged, so applying this twice does no harm.
    if (dpi < 1)
        dpi = static_cast<long>(preferences_getlong("export_dpi"));
    return dpi < 1 ? kScreenDpi : dpi;
}

// Shared by the plain, zoomed and export images. The zoom is checked before the canvas is touched,
// so an invalid one returns null with nothing to put back.
t_jsurface *dogetimage(t_patcherview *x, const t_rect *rect, double zoom, bool selectedonly, bool nofade)
{
    PatcherComponent *canvas = x ? x->patchercomponent : nullptr;
    if (!canvas || !ZoomController::isValidZoomFactor(zoom))
        return nullptr;
    juce::Image image;
    {
        // The inner scope ends the temporary zoom as soon as the snapshot exists, before the
        // surface is made from it.
        KeptView kept(canvas);
        canvas->ZoomTo(zoom);
        image = canvas->createPatcherSnapshot(rect, selectedonly, nofade);
    }
    return surface_of(image);
}

// The box drawn at four times its size, without selection marks, its
// margin left out.
t_jsurface *boximage(t_patcherview *x, t_object *box, const t_rect *rect)
{
    PatcherComponent *canvas = x->patchercomponent;
    if (!canvas || !box || !rect)
        return nullptr;
    juce::Image image;
    {
        KeptView kept(canvas);
        canvas->ZoomTo(4.0);
        // Returning null from here still restores the view, through the destructor of kept.
        BoxComponent *component = canvas->boxComponentFromBox(box);
        if (!component)
            return nullptr;
        const bool mapping = x->ismappingenabled != 0;
        long count = 0;
        t_atom *selected = nullptr;
        if (!mapping)
            canvas->getSelectedBoxes(&count, &selected);
        // Clearing the selection keeps its marks out of the picture, so it must come before the
        // snapshot.
        canvas->getBoxSelection().deselectAll();
        // The margin is scaled like the box, to skip it at the drawn size. With a margin of 3 and
        // a 50 by 20 rectangle, the area starts at (12, 12) and measures 200 by 80.
        const double m = 4 * component->getMargin();
        const juce::Rectangle<int> area(canvasToPixel(m), canvasToPixel(m), canvasToPixel(4 * rect->width),
                                        canvasToPixel(4 * rect->height));
        // Too large an area leaves the image invalid and the result null, while the selection and
        // the view are still put back below.
        if (PatcherComponent::imageSizeAllowed(area.getWidth(), area.getHeight()))
            image = component->createComponentSnapshot(area, false, 1.0f);
        if (!mapping)
            canvas->setSelectedBoxes(count, selected);
        // The array came from getSelectedBoxes and is needed until setSelectedBoxes has run, so it
        // is freed only now.
        sysmem_freeptr(selected);
    }
    return surface_of(image);
}

// ---- Messages -------------------------------------------------------------------------------------

t_jsurface *getimage_method(t_patcherview *x, t_rect *rect) { return dogetimage(x, rect, 1.0, false, false); }

// A zoom the controller does not accept gives null, not an image at the nearest valid zoom.
t_jsurface *getzoomedimage_method(t_patcherview *x, t_rect *rect, double zoom)
{
    return dogetimage(x, rect, zoom, false, false);
}

t_jsurface *getboximage_method(t_patcherview *x, t_object *box, t_rect *rect) { return boximage(x, box, rect); }

// Where an export goes: the name given, else the save dialog's answer.
bool export_file(t_patcherview *x, t_symbol *file, char *name, short *path)
{
    // An empty name counts as no name and leads to the dialog.
    if (file && file->s_name[0]) {
        // Checked before path_frompotentialpathname writes into the caller's buffer.
        if (std::strlen(file->s_name) > kLongestExportName) {
            error("export image: file name longer than %d characters", static_cast<int>(kLongestExportName));
            return false;
        }
        if (path_frompotentialpathname(file->s_name, path, name) != 0) {
            error("export image: no folder for %s", file->s_name);
            return false;
        }
        return true;
    }
    // A patcher named "synth" proposes "synth.png"; one without a name proposes ".png".
    t_symbol *patchername = jpatcher_get_name(x->patcher);
    std::snprintf(name, KIV_PATH_CHARS, "%s.png", patchername ? patchername->s_name : "");
    t_fourcc type = fileformat_fourcc("PNG ");
    t_fourcc types[1] = {type};
    dialog_setkey(fileformat_fourcc("expi"));
    saveasdialog_pathset(static_cast<short>(object_attr_getlong(x->patcher, sym("path"))), 1);
    // Any non-zero answer from the dialog means no export, and no message is posted for it.
    return saveasdialog_extended(name, path, &type, types, 1) == 0;
}

}  // namespace

// ---- The exported calls ------------------------------------------------------------------------------

extern "C" t_jsurface *patcherview_getexportimagesurface_ex(t_object *pv, long dpi, long count, t_atom *boxes,
                                                            char selectedonly, char nofade,
                                                            const t_rect *rect) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_patcherview *x = view_of(pv);
    if (!x || !x->patchercomponent)
        return nullptr;
    // The zoom is the whole number of screen resolutions, not the ratio:
    // 96 dpi draws as 72 does, 150 as 144.
    const double zoom = juce::jmax<long>(1, export_dpi(dpi) / kScreenDpi);
    // Copied because it may be replaced. A usable rectangle from the caller wins, then the listed
    // boxes, then the selected ones; with none of these the area stays all zeros.
    t_rect area = rect ? *rect : t_rect{};
    if (!(area.width > 0) || !(area.height > 0)) {
        area = t_rect{};
        if (count > 0 && boxes) {
            // Listed boxes are drawn whether or not they are selected, so the restriction to the
            // selection is dropped.
            selectedonly = 0;
            jpatcher_boxspan(x->patcher, pv, count, boxes, &area);
        } else {
            long n = 0;
            t_atom *selected = nullptr;
            if (x->patchercomponent->getSelectedBoxes(&n, &selected) == 0 && n > 0)
                jpatcher_boxspan(x->patcher, pv, n, selected, &area);
            // Freed whether or not the selection held any boxes; jpatcher_boxspan has used the
            // array by now.
            sysmem_freeptr(selected);
        }
    }
    return dogetimage(x, &area, zoom, selectedonly != 0, nofade != 0);
}

extern "C" void patcherview_doexportimage(t_object *pv, t_symbol *file, long dpi, const t_rect *rect) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_patcherview *x = view_of(pv);
    if (!x)
        return;
    // Settled once here so that the drawing and the PNG writer get the same number.
    dpi = export_dpi(dpi);
    if (jpatcher_get_count(x->patcher) < 1) {
        post("export image: nothing to do since patcher is empty");
        return;
    }
    // No boxes are listed, so without a usable rectangle the area comes from the current
    // selection.
    t_jsurface *surface = patcherview_getexportimagesurface_ex(pv, dpi, 0, nullptr, 0, 0, rect);
    if (!surface)
        return;
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    // The file name is asked for after the drawing is done. If export_file fails, the write is
    // skipped and no write error is posted, but the surface is still destroyed.
    if (export_file(x, file, name, &path) && jgraphics_image_surface_writepng(surface, name, path, dpi) != 0)
        error("export image: cannot write %s", name);
    jgraphics_surface_destroy(surface);
}

void patcherview_addimages(t_kivclass *c)
{
    classbuild<t_patcherview> b(c);
    b.addmethod<getimage_method, A_CANT>("getimage");
    b.addmethod<getzoomedimage_method, A_CANT>("getzoomedimage");
    b.addmethod<getboximage_method, A_CANT>("getboximage");
}
