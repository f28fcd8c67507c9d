// The lesson window's scrub bar ("scrubber"): a value of 0 to 1 set by a
// press or drag along it, shown as a small white circle, and told to the
// clients attached to it (the lesson window) with the mouse message's
// name. A bar too narrow to scrub reads 0. Main thread only.
#include <algorithm>
#include <cmath>

#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jcolorattr.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherapi.h"
#include "kiv/newargs.h"
#include "kiv/registry.h"
#include "ui/docs/lessonplayback.h"
#include "ui/docs/scrubber.h"

// Holds one number and keeps three things in step with it: the mouse, the drawn circle and the
// attached clients. The mouse handlers all go through track, which works out the value, notifies
// and asks for a redraw, while scrubber_set changes the value without notifying, so a client that
// moves the bar does not hear its own change. scrubber_initclass must have succeeded before a bar
// can be made.
struct t_scrubber {
    t_jbox box;
    double value;
};

namespace {

constexpr long kFlags = JBOX_FLAG_NOBORDER | JBOX_FLAG_GROWBOTH;
t_kivclass *s_class = nullptr;

// Prefers the box's width in the view that got the mouse, and falls back to the patching rectangle
// when there is no view or it gives no rectangle.
double width_of(t_scrubber *x, t_object *view)
{
    t_rect r{};
    if (view && jbox_get_rect_for_view(&x->box.ob, view, &r) == 0)
        return r.width;
    jbox_get_patching_rect(&x->box.ob, &r);
    return r.width;
}

void track(t_scrubber *x, t_object *view, t_pt pt, const char *message)
{
    // Stored before the notice goes out, so a client that reads the bar while handling it gets the
    // new value.
    x->value = scrubber_value(pt.x, width_of(x, view));
    object_notify(x, gensym(message), nullptr);
    jbox_redraw(&x->box);
}

void scrubber_mousedown(t_scrubber *x, t_object *view, t_pt pt, long) { track(x, view, pt, "mousedown"); }
void scrubber_mousedrag(t_scrubber *x, t_object *view, t_pt pt, long) { track(x, view, pt, "mousedrag"); }
void scrubber_mouseup(t_scrubber *x, t_object *view, t_pt pt, long) { track(x, view, pt, "mouseup"); }

void scrubber_paint(t_scrubber *x, t_object *view)
{
    t_jgraphics *g = static_cast<t_jgraphics *>(patcherview_get_jgraphics(view));
    t_rect r{};
    if (!g || jbox_get_rect_for_view(&x->box.ob, view, &r) != 0)
        return;
    jgraphics_set_source_rgba(g, 1, 1, 1, 1);
    // The circle is 7 across, so its left edge travels over the width less 7. At 200 by 10 with a
    // value of 0.5 it is drawn at x 96.5, y 1.5. The max keeps it at 0 in a bar narrower than the
    // circle.
    jgraphics_ellipse(g, std::max(0.0, r.width - 7) * x->value, r.height * 0.5 - 3.5, 7, 7);
    jgraphics_fill(g);
}

double scrubber_getvalue(t_scrubber *x) { return x->value; }

void scrubber_set(t_scrubber *x, double v)
{
    // The finite test comes first because clamp would let a NaN through. Infinities also become 0,
    // not the nearer end.
    x->value = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0;
    jbox_redraw(&x->box);
}

void *scrubber_new(t_symbol *, long ac, t_atom *av)
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d || !s_class)
        return nullptr;
    auto *x = static_cast<t_scrubber *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, kFlags, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    x->box.object = &x->box.ob;
    x->value = 0;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void scrubber_free(t_scrubber *x) { jbox_free(&x->box); }

}  // namespace

void scrubber_initclass()
{
    if (s_class)
        return;
    auto b = classbuild<t_scrubber>::make<scrubber_new, scrubber_free>("scrubber");
    if (!b.klass())
        return;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(b.klass(), kFlags);
    class_attr_addattr_parse(b.klass(), "patching_rect", "default", gensym("float64"), 0, "0 0 200 10");
    b.addmethod<scrubber_mousedown, A_CANT>("mousedown");
    b.addmethod<scrubber_mousedrag, A_CANT>("mousedrag");
    b.addmethod<scrubber_mouseup, A_CANT>("mouseup");
    b.addmethod<scrubber_paint, A_CANT>("paint");
    b.addmethod<scrubber_getvalue, A_CANT>("getvalue");
    b.addmethod<scrubber_set, A_FLOAT>("set");
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_class = b.klass();
}

double scrubber_valueof(t_object *o)
{
    // The class is compared before the cast, since another object's memory is not laid out as a
    // t_scrubber.
    return o && s_class && object_class(o) == s_class ? reinterpret_cast<t_scrubber *>(o)->value : 0;
}
