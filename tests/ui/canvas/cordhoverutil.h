// Helpers of the cord components' and the hover search's tests: boxes of
// chosen inlets and outlets that paint themselves as a solid block (so a
// picture shows where boxes are), cords between them, pending cords with
// an open end, and a canvas of a view without a window.
#ifndef KIV_TESTS_UI_CANVAS_CORDHOVERUTIL_H
#define KIV_TESTS_UI_CANVAS_CORDHOVERUTIL_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "graphics/draw/jgraphics_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jcolorattr.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "tests/support/patcher_testutil.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/canvas/patchlinepaint.h"
#include "ui/view/BoxComponent.h"

namespace hovertest {

using kivtest::sym;

// A box with the record's "numinlets" and "numoutlets" (1 and 1 by
// default), made as the test boxes of inlets and outlets are, that paints
// its rectangle dark grey.
inline void blockbox_paint(kivtest::IoBox *x, t_object *view)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    t_rect r{};
    if (!g || jbox_get_rect_for_view(reinterpret_cast<t_object *>(x), view, &r) != 0)
        return;
    jgraphics_set_source_rgba(g, 0.25, 0.25, 0.25, 1);
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_fill(g);
}

inline void blockbox_anything(kivtest::IoBox *, t_symbol *, long, t_atom *) {}

inline void blockbox_class()
{
    static bool made = [] {
        auto b = classbuild<kivtest::IoBox>::make<kivtest::iobox_new, kivtest::iobox_free>("hoverblockbox");
        jbox_initclass(b.klass(), JBOX_FLAG_DRAWFIRSTIN);
        b.addmethod<blockbox_paint, A_CANT>("paint");
        b.addmethod<blockbox_anything>("anything");
        b.registerclass("box");
        return true;
    }();
    (void)made;
}

// A block box at the rectangle with the inlets and outlets; more record
// entries (JSON, after a comma) when given.
inline t_object *block(t_object *p, const char *id, double x, double y, double w, double h, int ins = 1,
                       int outs = 1, const std::string &more = "")
{
    blockbox_class();
    const std::string json = std::string(R"({"id":")") + id + R"(","numinlets":)" + std::to_string(ins) +
                             R"(,"numoutlets":)" + std::to_string(outs) + R"(,"patching_rect":[)" +
                             std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
                             std::to_string(h) + "]" + (more.empty() ? "" : "," + more) + "}";
    return static_cast<t_object *>(kivtest::new_from_json("box", "hoverblockbox", p, json));
}

inline t_object *cord(t_object *p, t_object *from, long outlet, t_object *to, long inlet)
{
    return jpatcher_doconnectobj(p, from, outlet, to, inlet);
}

// A cord with one end open at (x, y), made as the connecting gesture makes
// one: from the outlet (open destination) or from the inlet (open source).
inline t_object *pending(t_object *p, t_object *box, long n, bool fromOutlet, double x, double y)
{
    t_atom av[5];
    atom_setobj(av, p);
    atom_setobj(av + 1, fromOutlet ? box : nullptr);
    atom_setlong(av + 2, fromOutlet ? n : -1);
    atom_setobj(av + 3, fromOutlet ? nullptr : box);
    atom_setlong(av + 4, fromOutlet ? -1 : n);
    auto *line = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("jpatchline"), 5, av));
    if (line)
        jpatchline_insertsegment(reinterpret_cast<t_jpatchline *>(line), fromOutlet ? -1 : 0, x, y);
    return line;
}

// The open end of a pending cord.
inline t_pt open_end(t_object *line, bool fromOutlet)
{
    t_pt e{};
    if (fromOutlet)
        jpatchline_getendpoint(reinterpret_cast<t_jpatchline *>(line), &e.x, &e.y);
    else
        jpatchline_getstartpoint(reinterpret_cast<t_jpatchline *>(line), &e.x, &e.y);
    return e;
}

// A canvas of an empty patcher's unlocked view without a window; the
// boxes and cords a test adds get their components as the model tells.
class CanvasTest : public testing::Test {
protected:
    void SetUp() override { patcherview_initclass(); }
    void TearDown() override
    {
        for (t_object *l : pendings)
            object_free(l);
        if (view)
            object_free(view);
        if (patcher)
            object_free(patcher);
    }
    PatcherComponent *open(const std::string &settings = "\"rect\": [100, 100, 400, 300]")
    {
        patcher = kivtest::ui_patcher(kivtest::ui_document({}, {}, settings));
        EXPECT_NE(patcher, nullptr);
        view = kivtest::ui_bareview(patcher);
        object_attr_setlong(view, sym("locked"), 0);
        canvas = static_cast<PatcherComponent *>(object_method(view, sym("patchercomponent")));
        return canvas;
    }
    PatchlineComponent *component(t_object *line) { return canvas->patchlineComponentFromLine(line); }
    BoxComponent *component_of_box(t_object *box) { return canvas->boxComponentFromBox(box); }
    // Every cord component takes its bounds now (the canvas's bounds
    // element would place them at the next redraw).
    void place()
    {
        for (PatchlineComponent *l : canvas->getPatchlineComponents())
            l->updateComponentBounds();
    }
    t_object *add_pending(t_object *box, long n, bool fromOutlet, double x, double y)
    {
        t_object *line = pending(patcher, box, n, fromOutlet, x, y);
        if (line) {
            pendings.push_back(line);
            canvas->appendPendingLine(line);
        }
        return line;
    }

    juce::ScopedJuceInitialiser_GUI toolkit;
    t_object *patcher = nullptr;
    t_object *view = nullptr;
    PatcherComponent *canvas = nullptr;
    std::vector<t_object *> pendings;
};

}  // namespace hovertest

#endif
