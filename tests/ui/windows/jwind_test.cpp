// The least patcher window on the test display: a patcher's "vis" opens
// one window at the patcher's rectangle showing its boxes.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <utility>

#include "kiv/desktop.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/loader.h"
#include "kiv/path.h"
#include "kiv/jpatcherscript.h"
#include "kiv/paralleltask.h"
#include "kernel/services/interfaces.h"
#include "tests/support/ondisplay.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_tree.h"
#include "tests/ui/uitest.h"
#include "tests/ui/windows/framefixture.h"
#include "ui/canvas/PatcherComponent.h"

namespace {

class LeastWindow : public kivtest::CanvasTest {};

using kivtest::native_window_of_view;

// Opens the document file and shows it: the patcher and its window, once
// the manager shows it (null and 0 when it did not open).
std::pair<t_object *, unsigned long> open_shown(kivtest::InputDriver &input, const std::string &file)
{
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    if (path_frompathname(file.c_str(), &path, name) != 0)
        return {nullptr, 0};
    t_object *p = fileload(name, path);
    if (!p)
        return {nullptr, 0};
    object_method(p, gensym("vis"));
    unsigned long window = 0;
    kivtest::serve_until([&] {
        t_object *view = jpatcher_get_firstview(p);
        window = view ? native_window_of_view(view) : 0;
        return window && input.managed(window) && input.viewable(window);
    });
    return {p, window};
}

TEST_F(LeastWindow, ADocumentOpensInAWindowAtItsRectangle)
{
    const auto [p, window] = open_shown(input(), std::string(KIV_EXAMPLES_DIR) + "/hello.kivpat");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(window, 0u);
    t_object *view = jpatcher_get_firstview(p);
    t_rect r{};
    ASSERT_EQ(patcherview_get_rect(view, &r), 0);
    EXPECT_TRUE(kivtest::serve_until([&] {
        patcherview_get_rect(view, &r);
        return r.x == 100 && r.y == 100;
    })) << r.x << " " << r.y;
    EXPECT_EQ(r.width, 400);
    EXPECT_EQ(r.height, 300);
    // The screen shows what the canvas draws once its paint has reached it.
    auto *canvas = static_cast<juce::Component *>(object_method(view, gensym("patchercomponent")));
    ASSERT_NE(canvas, nullptr);
    kivtest::Pixels shown;
    const bool same = kivtest::serve_until([&] {
        const juce::Image drawn = canvas->createComponentSnapshot(canvas->getLocalBounds(), true, 1.0f)
                                      .convertedToFormat(juce::Image::ARGB);
        const juce::Image::BitmapData pixels(drawn, juce::Image::BitmapData::readOnly);
        shown = kivtest::screenshot(input(), {100, 100, 400, 300});
        return kivtest::images_match(shown.view(), {pixels.data, drawn.getWidth(), drawn.getHeight(), pixels.lineStride});
    });
    kivtest::write_png(shown, kivtest::screenshot_path("kiv_hello_window"));
    EXPECT_TRUE(same) << "see " << kivtest::screenshot_path("kiv_hello_window");
    // The window is titled as its view, and follows the patcher's title.
    auto titled = [&](const char *title) {
        const std::vector<unsigned long> named = input().windows_named(title);
        return std::find(named.begin(), named.end(), window) != named.end();
    };
    EXPECT_TRUE(titled("hello"));
    jpatcher_set_title(p, gensym("renamed"));
    EXPECT_TRUE(kivtest::serve_until([&] { return titled("renamed"); }));
    object_free(p);
}

// A shown patcher's window and its canvas.
struct Shown {
    t_object *patcher = nullptr;
    t_object *view = nullptr;
    unsigned long window = 0;
    PatcherComponent *canvas = nullptr;
};

Shown show(kivtest::InputDriver &input, const std::string &text)
{
    Shown s;
    s.patcher = kivtest::ui_patcher(text);
    if (!s.patcher)
        return s;
    object_method(s.patcher, gensym("vis"));
    kivtest::serve_until([&] {
        s.view = jpatcher_get_firstview(s.patcher);
        s.window = s.view ? native_window_of_view(s.view) : 0;
        return s.window && input.managed(s.window) && input.viewable(s.window);
    });
    if (s.view)
        s.canvas = static_cast<PatcherComponent *>(object_method(s.view, gensym("patchercomponent")));
    return s;
}

// The screen over the canvas shows what the canvas draws.
bool screen_shows_canvas(kivtest::InputDriver &input, juce::Component *canvas, kivtest::Pixels *shown)
{
    const juce::Rectangle<int> area = canvas->getScreenBounds();
    const juce::Image drawn =
        canvas->createComponentSnapshot(canvas->getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
    const juce::Image::BitmapData pixels(drawn, juce::Image::BitmapData::readOnly);
    *shown = kivtest::screenshot(input, {area.getX(), area.getY(), area.getWidth(), area.getHeight()});
    return kivtest::images_match(shown->view(), {pixels.data, drawn.getWidth(), drawn.getHeight(), pixels.lineStride});
}

TEST_F(LeastWindow, ABoxTheModelAddsShowsAndTheCloseButtonClosesThePatcher)
{
    Shown s = show(input(), kivtest::ui_document({kivtest::ui_box("obj-1", "t b", 20, 20)}, {},
                                                 "\"rect\": [200, 150, 300, 200]"));
    ASSERT_NE(s.canvas, nullptr);
    kivtest::Pixels shown;
    ASSERT_TRUE(kivtest::serve_until([&] { return screen_shows_canvas(input(), s.canvas, &shown); }));
    const kivtest::Pixels before = shown;
    t_object *made = newobject_fromboxtext(s.patcher, "print added");
    ASSERT_NE(made, nullptr);
    t_rect r{20, 100, 90, 22};
    jbox_set_patching_rect(made, &r);
    ASSERT_NE(s.canvas->boxComponentFromBox(made), nullptr);
    ASSERT_TRUE(kivtest::serve_until([&] {
        return screen_shows_canvas(input(), s.canvas, &shown) && !kivtest::images_match(shown.view(), before.view());
    })) << "the new box never reached the screen";
    kivtest::write_png(shown, kivtest::screenshot_path("kiv_box_added"));
    // The close button: the window asks its view and closes it, and the
    // patcher goes with its only view.
    t_objectdeletionwatcher *watcher = objectdeletionwatcher_new(s.patcher);
    input().close_window(s.window);
    EXPECT_TRUE(kivtest::serve_until([&] { return objectdeletionwatcher_wasobjectdeleted(watcher) != 0; }));
    object_free(watcher);
    EXPECT_EQ(jwind_windowcount(), 0);
}

// Objects move the pointer to a point of a view or a box, and give a box
// a cursor of their own drawing.
TEST_F(LeastWindow, ThePointerGoesToAPointOfAViewOrABoxAndABoxTakesADrawnCursor)
{
    Shown s = show(input(), kivtest::ui_document({kivtest::ui_box("obj-1", "t b", 40, 30)}, {},
                                                 "\"rect\": [150, 120, 300, 200]"));
    ASSERT_NE(s.canvas, nullptr);
    ASSERT_TRUE(kivtest::serve_until([&] { return !s.canvas->getBoxComponents().isEmpty(); }));
    t_object *box = jpatcher_get_firstobject(s.patcher);
    ASSERT_NE(box, nullptr);
    // The pointer stands where the canvas point is on the screen. The move
    // is made again while waiting: the manager may still be moving the new
    // window, and with it the point.
    auto lands = [&](const std::function<void()> &move, double cx, double cy) {
        return kivtest::serve_until([&] {
            move();
            long sx = 0, sy = 0;
            patcherview_canvas_to_screen(s.view, cx, cy, &sx, &sy);
            const kivtest::ScreenPoint at = input().pointer();
            return at.x == sx && at.y == sy;
        });
    };
    EXPECT_TRUE(lands([&] { jmouse_setposition_view(s.view, 12, 9); }, 12, 9));
    EXPECT_TRUE(lands([&] { jmouse_setposition_box(s.view, box, 5, 4); }, 45, 34));
    // (The pointer is compared with itself: the manager may still move the
    // new window, and with it the canvas's points on the screen.)
    const kivtest::ScreenPoint before = input().pointer();
    jmouse_setposition_view(nullptr, 0, 0);
    jmouse_setposition_box(s.view, nullptr, 0, 0);
    EXPECT_EQ(input().pointer(), before) << "no view or no box moves nothing";

    auto *component = static_cast<juce::Component *>(object_method(s.view, gensym("boxcomponent"), box));
    ASSERT_NE(component, nullptr);
    t_jsurface *surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 16, 16);
    ASSERT_NE(surface, nullptr);
    // A hot spot outside the image is held inside it rather than refused
    // by the server.
    jmouse_setcursor_surface(s.view, box, surface, 40, -3);
    EXPECT_NE(component->getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
    jmouse_setcursor_surface(s.view, box, nullptr, 0, 0);
    EXPECT_EQ(component->getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
    jgraphics_surface_destroy(surface);
    object_free(s.patcher);
}

// The application's windows as the test sets them: the save question
// answers with the button the case names.
class AnsweringWindows final : public interface_wind {
public:
    short wind_advise_explain(t_object *, const char *title, const char *, const char *, const char *,
                              const char *) override
    {
        ++asked;
        question = title ? title : "";
        return answer;
    }
    void wind_clean(t_object *) override {}
    void wind_allclean() override {}
    void wind_quit() override {}

    short answer = 0;
    int asked = 0;
    std::string question;
};

// Closing a changed document by its window asks whether to save it:
// Save writes the file and closes, Cancel keeps the window, Don't Save
// closes and leaves the file as it was.
TEST_F(LeastWindow, ClosingAChangedDocumentAsksWhetherToSaveIt)
{
    const struct {
        const char *button;
        short answer;
        bool closes, saved;
    } cases[] = {{"Save", 1, true, true}, {"Cancel", 3, false, false}, {"Don't Save", 2, true, false}};
    kivtest::TempTree tree("kivwindclose");
    for (const auto &k : cases) {
        SCOPED_TRACE(k.button);
        const std::string file = tree.write(
            "changed.kivpat",
            kivtest::ui_document({kivtest::ui_box("obj-1", "t b", 20, 20)}, {}, "\"rect\": [200, 150, 300, 200]"));
        const auto [p, window] = open_shown(input(), file);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(window, 0u);
        // An edit through the controller is what leaves a document changed.
        t_atom target, place[4];
        atom_setobj(&target, jpatcher_getboxfromid(p, gensym("obj-1")));
        atom_setfloat(place, 60);
        atom_setfloat(place + 1, 70);
        atom_setfloat(place + 2, 50);
        atom_setfloat(place + 3, 22);
        ASSERT_EQ(jpatchercontroller_setattr(reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p)), 1,
                                             &target, gensym("patching_rect"), -1, 4, place),
                  0);
        ASSERT_EQ(object_attr_getlong(jpatcher_get_firstview(p), gensym("dirty")), 1);
        AnsweringWindows windows;
        windows.answer = k.answer;
        set_wind_interface(&windows);
        t_objectdeletionwatcher *watcher = objectdeletionwatcher_new(p);
        input().close_window(window);
        EXPECT_TRUE(kivtest::serve_until([&] { return windows.asked > 0; }));
        set_wind_interface(nullptr);
        EXPECT_EQ(windows.asked, 1);
        EXPECT_EQ(windows.question, "Save changes to changed.kivpat before closing?");
        if (k.closes) {
            EXPECT_TRUE(kivtest::serve_until([&] { return objectdeletionwatcher_wasobjectdeleted(watcher) != 0; }));
        } else {
            EXPECT_EQ(objectdeletionwatcher_wasobjectdeleted(watcher), 0);
            EXPECT_TRUE(input().viewable(window));
            object_free(p);
        }
        object_free(watcher);
        EXPECT_EQ(kivtest::read_file(file).find("60.0, 70.0") != std::string::npos, k.saved);
    }
}

TEST_F(LeastWindow, TheWindowClassWalksFrontsAndClosesItsWindows)
{
    Shown a = show(input(), kivtest::ui_document({}, {}, "\"rect\": [100, 100, 200, 150]"));
    Shown b = show(input(), kivtest::ui_document({}, {}, "\"rect\": [400, 100, 200, 150]"));
    ASSERT_NE(a.canvas, nullptr);
    ASSERT_NE(b.canvas, nullptr);
    t_kivclass *c = class_findbyname(gensym("nobox"), gensym("jwind"));
    ASSERT_NE(c, nullptr);
    static std::vector<t_object *> walked;
    walked.clear();
    using Iterate = void (*)(long (*)(t_object *));
    reinterpret_cast<Iterate>(reinterpret_cast<void (*)()>(class_method(c, gensym("iterate"))))([](t_object *w) {
        walked.push_back(w);
        return 0L;
    });
    t_object *wa = nullptr, *wb = nullptr;
    object_method(a.view, gensym("getholder"), &wa);
    object_method(b.view, gensym("getholder"), &wb);
    EXPECT_EQ(walked, (std::vector<t_object *>{wa, wb}));
    EXPECT_EQ(object_method(wa, gensym("getassoc")), a.view);
    using Front = t_object *(*)();
    auto front = reinterpret_cast<Front>(reinterpret_cast<void (*)()>(class_method(c, gensym("frontview"))));
    // The window manager may pass over a request that meets another
    // window's activation still on its way, and the toolkit, which asks
    // the server where the focus is as it reads each focus event, may read
    // one while the focus is between windows and miss the change: from the
    // second try on the window is clicked, as a user would.
    auto activate = [&](const Shown &s) {
        double asked = 0;
        int times = 0;
        return kivtest::serve_until([&] {
            if (systimer_gettime() - asked > 2000) {
                if (times++ == 0)
                    input().activate(s.window);
                else
                    kivtest::click_on(input(), *s.canvas);
                asked = systimer_gettime();
            }
            return front() == s.view;
        });
    };
    EXPECT_TRUE(activate(b));
    EXPECT_EQ(object_attr_getlong(b.view, gensym("active")), 1);
    EXPECT_TRUE(activate(a));
    EXPECT_TRUE(kivtest::serve_until([&] { return object_attr_getlong(b.view, gensym("active")) == 0; }));
    // Closing all, as the quit does, asks what the close steps ask, takes
    // the windows off the screen and leaves the patchers to the end of the
    // run (the quit may come from inside a patch's own message).
    using CloseAll = t_atom_long (*)();
    EXPECT_EQ(reinterpret_cast<CloseAll>(reinterpret_cast<void (*)()>(class_method(c, gensym("closeall"))))(), 0);
    EXPECT_TRUE(kivtest::serve_until([&] { return !input().viewable(a.window) && !input().viewable(b.window); }));
    EXPECT_NE(jpatcher_get_firstview(a.patcher), nullptr);
    object_free(a.patcher);
    object_free(b.patcher);
    EXPECT_EQ(jwind_windowcount(), 0);
}

TEST_F(LeastWindow, SettingTheViewsRectangleMovesTheWindowAroundTheCanvas)
{
    Shown s = show(input(), kivtest::ui_document({}, {}, "\"rect\": [100, 100, 200, 150]"));
    ASSERT_NE(s.canvas, nullptr);
    // The window's peer names the window object to the event contexts,
    // and a point of the canvas on the screen finds its view.
    t_object *wind = nullptr;
    object_method(s.view, gensym("getholder"), &wind);
    auto *peer = static_cast<juce::ComponentPeer *>(object_method(wind, gensym("getcomponentpeer")));
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->eventContextParam, wind);
    const juce::Point<int> middle = s.canvas->getScreenBounds().getCentre();
    EXPECT_EQ(patcherview_findpatcherview(middle.x, middle.y), s.view);
    EXPECT_EQ(patcherview_findpatcherview(1900, 1000), nullptr);
    t_rect r{300.4, 220.6, 250, 180};
    patcherview_set_rect(s.view, &r);
    t_rect now{};
    EXPECT_TRUE(kivtest::serve_until([&] {
        patcherview_get_rect(s.view, &now);
        return now.x == 300 && now.y == 221 && now.width == 250 && now.height == 180;
    })) << now.x << " " << now.y << " " << now.width << " " << now.height;
    object_free(s.patcher);
}

}  // namespace
