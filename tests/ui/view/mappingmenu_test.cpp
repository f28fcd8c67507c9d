// The mapping veil's context menu on the display, defined as the shipped
// interface definitions define it: a right click on a parameter's box in
// a window mapping MIDI pops up the menu for that box; a chosen item acts
// on that box alone, as one undo step, and the box is forgotten once the
// menu goes. (The items' texts and states are the program's to set as the menu
// opens: its own test reads them.)
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jmenu.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/path.h"
#include "kiv/registry.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_tree.h"
#include "tests/ui/canvastest.h"
#include "ui/canvas/ParameterMappingOverlay.h"
#include "ui/view/patcherview_internal.h"

namespace {

using kivtest::ui_box;
using kivtest::ui_document;

t_symbol *sym(const char *s) { return gensym(s); }

std::string dial(const std::string &id, double x, double y, const char *name)
{
    std::string extra = ", \"saved_object_attributes\": {\"parameter_enable\": " + std::string(name ? "1" : "0") + "}";
    if (name)
        extra += std::string(", \"saved_attribute_attributes\": {\"valueof\": {\"parameter_longname\": \"") + name +
                 "\", \"parameter_shortname\": \"" + name + "\", \"parameter_type\": 0}}";
    return ui_box(id, "menudial", x, y, 60, 30, extra);
}

class MappingMenu : public kivtest::CanvasTest {
protected:
    void SetUp() override
    {
        CanvasTest::SetUp();
        if (!session)
            return;
        kivtest::paramdial_class("menudial");
        // The menu as the shipped definitions give it (the program's test
        // reads those), without the toolbars they would give later tests'
        // windows.
        const std::string file = tree.write("mapping.json", R"({"interface": {"commands": [
            {"message": "enableformapping", "label": "Enable for Mapping", "target": "owner"},
            {"message": "deletemapping", "label": "Delete Mapping", "target": "owner"}],
            "menus": [{"id": "boxmappingcontextmenu", "label": "Mapping",
                       "commands": ["enableformapping", "deletemapping"]}]}})");
        char name[KIV_PATH_CHARS] = "";
        short path = 0;
        ASSERT_EQ(path_frompathname(file.c_str(), &path, name), 0);
        ASSERT_EQ(jmenu_interface_fromfile(name, path), 0);
        // cutoff is mapped for MIDI; depth is a parameter, not mapped;
        // "free" could become one.
        const std::string map = "\"rect\": [100, 100, 400, 200], \"parameter_map\": {\"midi\": {\"cutoff\": "
                                "{\"srcname\": \"7.ctrl.0.chan.midi\", \"min\": 0.0, \"max\": 1.0, \"flags\": 2}}}";
        p = patcher({dial("cut", 20, 20, "cutoff"), dial("dep", 120, 20, "depth"), dial("free", 220, 20, nullptr)},
                    map);
        ASSERT_NE(p, nullptr);
        object_notify(p, sym("loadbang_parameter"), nullptr);
        t_object *hub = static_cast<t_object *>(object_method(p, sym("gethub"), reinterpret_cast<void *>(1)));
        ASSERT_NE(hub, nullptr);
        object_method(hub, sym("gather"), reinterpret_cast<void *>(1));
        view = in_window(p);
        ASSERT_NE(view, nullptr);
        const unsigned long window = kivtest::window_of(*canvas(view)->getTopLevelComponent());
        input().activate(window);
        ASSERT_TRUE(kivtest::serve_until([&] { return input().active_window() == window; }));
        ASSERT_EQ(parameter_map_mappingenabled(p, sym("midi"), 1), 0);
        ParameterMappingOverlay *overlay = canvas(view)->getViewport()->getMappingOverlay();
        ASSERT_TRUE(kivtest::serve_until([&] { return overlay->isShowing(); }));
    }
    void TearDown() override
    {
        if (p && record() && record()->ismappingenabled)
            parameter_map_mappingenabled(p, sym("midi"), 0);
        CanvasTest::TearDown();
    }
    t_patcherview *record() const { return reinterpret_cast<t_patcherview *>(view); }
    BoxComponent *component(const char *id) { return canvas(view)->boxComponentFromBox(box(p, id)); }
    bool mapped(const char *id) { return canvas(view)->isBoxMapped(component(id), sym("midi")); }
    long enabled(const char *id) { return object_attr_getlong(jbox_get_object(box(p, id)), sym("parameter_enable")); }

    // Right-clicks the box and, once the menu shows, clicks its row
    // (1-based; Escape when 0). The menu's rows as it showed, none when it
    // never did.
    int rightclick(const char *id, int row)
    {
        // Points are given within their windows, where the server has
        // them: the toolkit's idea of a window's place may lag behind.
        BoxComponent *c = component(id);
        const juce::Component *top = c->getTopLevelComponent();
        const unsigned long window = kivtest::window_of(*top);
        const juce::Point<int> at = top->getLocalPoint(c, c->getLocalBounds().getCentre());
        int rows = 0;
        std::atomic<bool> finished{false};
        juce::Point<int> item;
        unsigned long menuwindow = 0;
        kivtest::ModalDriver driver(session->display());
        driver.run(
            [&] {
                kivtest::serve_until([&] { return finished.load(); }, 60000);
                return 0;
            },
            [&](kivtest::InputDriver &in) {
                // A click the window did not take yet (a window of an
                // earlier test going, the manager passing the focus) is
                // given again; none is while the menu shows.
                bool opened = false;
                for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
                    in.move_in(window, at.x, at.y);
                    in.click(3);
                    opened = driver.wait([&] {
                        juce::Component *m = kivtest::open_menu();
                        if (!m || !m->isShowing())
                            return false;
                        int r = 0;
                        for (int i = 0; i < m->getNumChildComponents(); ++i) {
                            juce::Component *c = m->getChildComponent(i);
                            if (c->getHeight() >= 10 && ++r == row)
                                item = c->getBoundsInParent().getCentre();
                        }
                        rows = r;
                        menuwindow = kivtest::window_of(*m);
                        ctxbox = record()->mapping_ctx_box;
                        return true;
                    }, 10000);
                }
                if (opened) {
                    // The menu's window maps before it is drawn.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    do {
                        picture = kivtest::screenshot(in, in.geometry(menuwindow));
                    } while (std::chrono::steady_clock::now() < until &&
                             std::none_of(picture.argb.begin(), picture.argb.end(),
                                          [](uint32_t v) { return (v & 0xff) > 0x80; }));
                    if (row > 0) {
                        in.move_in(menuwindow, item.x, item.y);
                        in.click(1);
                    } else {
                        in.key("Escape");
                    }
                    driver.wait([] { return kivtest::open_menu() == nullptr; });
                }
                finished = true;
            },
            false);
        return rows;
    }

    t_object *p = nullptr;
    t_object *view = nullptr;
    t_object *ctxbox = nullptr;
    kivtest::TempTree tree{"kivmappingmenu"};
    kivtest::Pixels picture;
};

TEST_F(MappingMenu, ARightClickOnAParameterOffersItsItemsAndTheChosenOneActsOnThatBoxAlone)
{
    if (!session)
        GTEST_SKIP();
    t_jpatchercontroller *controller = canvas(view)->getController();

    // Escape chooses nothing; the box is the menu's only while it shows.
    EXPECT_EQ(rightclick("cut", 0), 2);
    EXPECT_EQ(ctxbox, box(p, "cut"));
    EXPECT_TRUE(std::any_of(picture.argb.begin(), picture.argb.end(), [](uint32_t v) { return (v & 0xff) > 0x80; }))
        << "the menu was never drawn";
    kivtest::write_png(picture, kivtest::screenshot_path("mappingmenu_cut"));
    EXPECT_EQ(record()->mapping_ctx_box, nullptr);
    EXPECT_TRUE(mapped("cut"));
    EXPECT_EQ(enabled("cut"), 1);

    // Delete Mapping takes the cutoff's mapping, and nothing else.
    EXPECT_EQ(rightclick("cut", 2), 2);
    EXPECT_FALSE(mapped("cut"));
    EXPECT_EQ(enabled("cut"), 1);
    EXPECT_EQ(record()->mapping_ctx_box, nullptr);
    jpatchercontroller_undo(controller);
    EXPECT_TRUE(mapped("cut")) << "one undo brings the mapping back";

    // The unmapped parameter has nothing to delete; its switch takes it
    // out of parameter mode in one undo step.
    EXPECT_EQ(rightclick("dep", 1), 2);
    EXPECT_EQ(enabled("dep"), 0);
    EXPECT_EQ(enabled("cut"), 1);
    EXPECT_TRUE(mapped("cut"));
    jpatchercontroller_undo(controller);
    EXPECT_EQ(enabled("dep"), 1) << "one undo makes it a parameter again";

    // A box that could be a parameter is made one.
    EXPECT_EQ(rightclick("free", 1), 2);
    EXPECT_EQ(enabled("free"), 1);
    jpatchercontroller_undo(controller);
    EXPECT_EQ(enabled("free"), 0);
}

}  // namespace
