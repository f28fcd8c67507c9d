// Helpers of the canvas and view geometry tests: a fixture with the views'
// classes registered on the test display, patchers made from document
// text and freed with the test, a view's canvas and its viewport, and the
// canvas's images as pixels to look at.
#ifndef KIV_TESTS_UI_CANVASTEST_H
#define KIV_TESTS_UI_CANVASTEST_H

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "tests/support/ondisplay.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/PatcherViewport.h"
#include "ui/view/BoxComponent.h"

namespace kivtest {

class CanvasTest : public OnDisplayTest {
protected:
    void SetUp() override
    {
        OnDisplayTest::SetUp();
        if (!session)
            return;
        patcherview_initclass();
        jwind_initclass();
    }
    void TearDown() override
    {
        for (t_object *p : patchers)
            object_free(p);
        patchers.clear();
        OnDisplayTest::TearDown();
    }

    // A patcher of the boxes (ui_box records) with the settings given,
    // freed with the test.
    t_object *patcher(const std::vector<std::string> &boxes, const std::string &settings = "\"rect\": [100, 100, 400, 300]",
                      const std::vector<std::string> &lines = {})
    {
        t_object *p = ui_patcher(ui_document(boxes, lines, settings));
        if (p)
            patchers.push_back(p);
        return p;
    }
    // A view of it without a window: its canvas has the patcher's size.
    static t_object *bareview(t_object *p) { return p ? ui_bareview(p) : nullptr; }
    // The patcher's view in a window of its own, once the window manager
    // has mapped the window; null when it never is.
    t_object *in_window(t_object *p)
    {
        if (!p)
            return nullptr;
        object_method(p, gensym("vis"));
        t_object *v = jpatcher_get_firstview(p);
        PatcherComponent *c = canvas(v);
        if (!c || !serve_until([&] {
                const unsigned long window = window_of(*c->getTopLevelComponent());
                return c->isShowing() && window && input().managed(window) && input().viewable(window);
            }))
            return nullptr;
        return v;
    }

    // Whether the screen over the component shows what it draws now,
    // within the tolerance; the screen's pixels go to *shown.
    bool screen_shows(juce::Component &c, Pixels *shown, const ImageTolerance &tolerance)
    {
        const juce::Rectangle<int> area = c.getScreenBounds();
        const juce::Image drawn =
            c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
        const juce::Image::BitmapData pixels(drawn, juce::Image::BitmapData::readOnly);
        *shown = screenshot(input(), {area.getX(), area.getY(), area.getWidth(), area.getHeight()});
        return images_match(shown->view(), {pixels.data, drawn.getWidth(), drawn.getHeight(), pixels.lineStride},
                            tolerance);
    }

    static PatcherComponent *canvas(t_object *view)
    {
        return view ? static_cast<PatcherComponent *>(object_method(view, gensym("patchercomponent"))) : nullptr;
    }
    static t_object *box(t_object *p, const char *id) { return jpatcher_getboxfromid(p, gensym(id)); }
    static double zoom(t_object *view) { return patcherview_get_zoomfactor(view); }
    static t_rect rect_attr(t_object *view, const char *name)
    {
        double v[4] = {0, 0, 0, 0};
        object_attr_getdouble_array(view, gensym(name), 4, v);
        return {v[0], v[1], v[2], v[3]};
    }
    static t_kiv_err set_rect_attr(t_object *view, const char *name, const t_rect &r)
    {
        t_atom av[4];
        atom_setfloat(av, r.x);
        atom_setfloat(av + 1, r.y);
        atom_setfloat(av + 2, r.width);
        atom_setfloat(av + 3, r.height);
        return object_attr_setvalueof(view, gensym(name), 4, av);
    }
    static void select(t_object *view, const std::vector<t_object *> &boxes)
    {
        std::vector<t_atom> av(boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i)
            atom_setobj(&av[i], boxes[i]);
        object_attr_setvalueof(view, gensym("selectedboxes"), static_cast<long>(av.size()), av.data());
    }
    // What the content component draws over the area (content pixels).
    static juce::Image drawn(PatcherComponent *c, juce::Rectangle<int> area)
    {
        return c->getContentComponent()->createComponentSnapshot(area, true, 1.0f).convertedToFormat(juce::Image::ARGB);
    }
    // Writes the image where the test's screenshots go; the path.
    static std::string keep(const juce::Image &image, const std::string &name)
    {
        const std::string path = screenshot_path(name);
        juce::File file(path);
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
        return path;
    }

    std::vector<t_object *> patchers;
};

}  // namespace kivtest

#endif
