/*
 * Fills the whole of its box with one colour, as a plain or round-cornered rectangle. At startup
 * the class is only announced by name; the first request for that name, or panel_initclass, runs
 * panel_build, which registers the class and keeps it in s_class. Until then panel_new makes
 * nothing. After that each paint reads the colour and rounding straight from the struct, where the
 * attributes store them.
 */
#include "ui/widgets/panel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/attrdict.h"
#include "kiv/jbox.h"
#include "kiv/jcolorattr.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherapi.h"
#include "kiv/newargs.h"
#include "kiv/registry.h"
#include "patcher/attrdecl.h"

struct t_panel {
    t_jbox box;
    t_jrgba bgcolor;
    double rounded;
};

namespace {

constexpr long kPanelFlags = JBOX_FLAG_NOBORDER | JBOX_FLAG_GROWBOTH;

t_kivclass *s_class = nullptr;

void panel_paint(t_panel *x, t_object *view)
{
    t_rect r = {};
    jbox_get_rect_for_view(&x->box.ob, view, &r);
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g || r.width <= 0 || r.height <= 0 || x->bgcolor.alpha <= 0)
        return;
    // A rounding past half the shorter side would bend the sides: it
    // stops at a round end.
    const double limit = std::min(r.width, r.height);
    // A NaN or infinite rounding counts as 0, since clamp cannot order a NaN. In a box of 100 by
    // 40 a rounding of 60 becomes 40, while 8 stays 8.
    const double corner = std::isfinite(x->rounded) ? std::clamp(x->rounded, 0.0, limit) : 0.0;
    if (corner > 0)
        jgraphics_rectangle_rounded(g, 0, 0, r.width, r.height, corner, corner);
    else
        jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_set_source_jrgba(g, &x->bgcolor);
    jgraphics_fill(g);
}

void *panel_new(t_symbol *, long ac, t_atom *av)
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d || !s_class)
        return nullptr;
    auto *x = static_cast<t_panel *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, kPanelFlags, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    x->box.object = &x->box.ob;
    x->bgcolor = {0.85, 0.85, 0.85, 1};
    x->rounded = 8;
    // The defaults stand before this call, so that a value in the dictionary replaces them and an
    // attribute it lacks keeps its default.
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void panel_free(t_panel *x) { jbox_free(&x->box); }

void panel_build();
// Built when a document or a box first asks for the name.
constexpr class_deferred_name kClassNames[] = {{"box", "panel"}};
void panel_step() { class_defer_build_once("panel", kClassNames, 1, panel_build); }

[[maybe_unused]] const long s_step =
    kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 83, "panel_initclass", nullptr, 0, panel_step);

void panel_build()
{
    if (s_class)
        return;
    auto b = classbuild<t_panel>::make<panel_new, panel_free>("panel");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, kPanelFlags);
    b.addmethod<panel_paint, A_CANT>("paint");
#define OFF(m) static_cast<long>(offsetof(t_panel, m))
    // A colour is declared as four float64 values, which lie over the four doubles of the t_jrgba
    // at that offset.
    const attrdecl rows[] = {
        {"bgcolor", "float64", ATTRDECL_RW, OFF(bgcolor), 4, nullptr, nullptr, "save|paint|style rgba"},
        {"rounded", "float64", ATTRDECL_RW, OFF(rounded), 0, nullptr, nullptr, "save|paint"},
    };
#undef OFF
    for (const attrdecl &row : rows)
        attrdecl_add(c, row);
    // Set only after registration succeeds, as panel_new takes a non-null s_class to mean that the
    // class can be used.
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_class = c;
}

}  // namespace

void panel_initclass() { class_deferred_ensure(kClassNames, 1, panel_build); }
