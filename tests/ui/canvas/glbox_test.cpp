// The native view holder ("jglbox") in a patcher window on the test
// display: a box that owns one hands it the views that show the box; the
// holder's component sits in the box's component, hidden until shown, at
// the rectangles it is given; its X window takes no pointer buttons, so
// real presses over it reach the toolkit and, through the holder, the box;
// the owner hears the view move and show or hide.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "shell/desktop/x11state.h"
#include "tests/support/console_sink.h"
#include "tests/support/screenshot.h"
#include "tests/ui/canvastest.h"
#include "ui/glbox/jglbox.h"
#include "ui/view/BoxComponent.h"

namespace {

using kivtest::CanvasTest;

// ---- A box that draws into a native view of its own ------------------------------------

struct GLOwner {
    t_jbox box;
    t_object *holder;
    long moves;     // "boxscreenrectchanged" heard
    long shown;     // "patcherview_vis"
    long hidden;    // "patcherview_invis"
    long presses;   // "mousedown"
    long contexts;  // "boxcontextmenu"
};

void *glowner_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<GLOwner *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_GROWBOTH, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    x->box.object = reinterpret_cast<t_object *>(x);
    x->holder = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jglbox"), x));
    x->moves = x->shown = x->hidden = x->presses = x->contexts = 0;
    jbox_ready(&x->box);
    return x;
}

void glowner_free(GLOwner *x)
{
    if (x->holder)
        object_free(x->holder);
    jbox_free(&x->box);
}

void glowner_newpatcherview(GLOwner *x, t_object *view) { object_method(x->holder, gensym("newpatcherview"), view); }
void glowner_freepatcherview(GLOwner *x, t_object *view) { object_method(x->holder, gensym("freepatcherview"), view); }
void glowner_moved(GLOwner *x, t_object *) { ++x->moves; }
void glowner_vis(GLOwner *x, t_object *) { ++x->shown; }
void glowner_invis(GLOwner *x, t_object *) { ++x->hidden; }
long glowner_mousedown(GLOwner *x, t_object *, t_pt, long)
{
    ++x->presses;
    return 0;
}
long glowner_contextmenu(GLOwner *x, t_object *, t_pt, long)
{
    ++x->contexts;
    return 1;
}

void glowner_class()
{
    static bool made = [] {
        jglbox_initclass();
        auto b = classbuild<GLOwner>::make<glowner_new, glowner_free>("uitest_glowner");
        jbox_initclass(b.klass(), JBOX_FLAG_DRAWFIRSTIN);
        b.addmethod<glowner_newpatcherview, A_CANT>("newpatcherview");
        b.addmethod<glowner_freepatcherview, A_CANT>("freepatcherview");
        b.addmethod<glowner_moved, A_CANT>("boxscreenrectchanged");
        b.addmethod<glowner_vis, A_CANT>("patcherview_vis");
        b.addmethod<glowner_invis, A_CANT>("patcherview_invis");
        b.addmethod<glowner_mousedown, A_CANT>("mousedown");
        b.addmethod<glowner_contextmenu, A_CANT>("boxcontextmenu");
        b.registerclass("box");
        return true;
    }();
    (void)made;
}

const char kOwnerBox[] =
    R"({"box": {"kivclass": "uitest_glowner", "id": "gl", "patching_rect": [40, 40, 160, 120], "numinlets": 0, "numoutlets": 0}})";

unsigned long native_window(t_object *holder)
{
    unsigned long id = 0;
    object_method(holder, gensym("nativewindow"), &id);
    return id;
}

void set_rect(t_object *holder, t_rect r) { object_method(holder, gensym("setrect"), &r); }

class GLBox : public CanvasTest {
protected:
    void SetUp() override
    {
        CanvasTest::SetUp();
        if (session)
            glowner_class();
    }
    // The owner in a patcher shown in a window (locked when asked), and
    // the box's component there.
    GLOwner *show(bool locked)
    {
        p = patcher({kOwnerBox}, "\"rect\": [100, 100, 400, 300]");
        if (!p)
            return nullptr;
        object_attr_setlong(p, gensym("locked"), locked ? 1 : 0);
        v = in_window(p);
        owner = reinterpret_cast<GLOwner *>(jbox_get_object(box(p, "gl")));
        if (v && owner)
            object_method(v, gensym("boxcomponent"), owner, &boxcomponent);
        return v && boxcomponent ? owner : nullptr;
    }
    juce::Component *held() const { return boxcomponent ? boxcomponent->getContainedComponent() : nullptr; }

    t_object *p = nullptr;
    t_object *v = nullptr;
    GLOwner *owner = nullptr;
    BoxComponent *boxcomponent = nullptr;
};

// ---- Without a view ----------------------------------------------------------------------

TEST_F(GLBox, WithoutAViewItsCallsDoNothingAndANullOwnerMakesNone)
{
    if (!session)
        GTEST_SKIP() << "no test display";
    EXPECT_EQ(object_new(gensym("nobox"), gensym("jglbox"), nullptr), nullptr);
    t_object *owner = patcher({});
    ASSERT_NE(owner, nullptr);
    auto *holder = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jglbox"), owner));
    ASSERT_NE(holder, nullptr);
    // Before any view, and after the view is let go (a view it was never
    // given), every call leaves things as they were.
    for (const char *stage : {"before any view", "after freepatcherview"}) {
        SCOPED_TRACE(stage);
        unsigned long id = 77;
        object_method(holder, gensym("nativewindow"), &id);
        EXPECT_EQ(id, 77u);
        object_method(holder, gensym("setvisible"), reinterpret_cast<void *>(1));
        set_rect(holder, {1, 2, 3, 4});
        object_method(holder, gensym("patcherview_notify_locked"), nullptr);
        object_method(holder, gensym("freepatcherview"), nullptr);
    }
    object_free(holder);
}

// ---- In a window -------------------------------------------------------------------------

TEST_F(GLBox, AViewGetsAHiddenNativeViewInTheBoxThatTheOwnerShowsAndSizes)
{
    if (!session)
        GTEST_SKIP() << "no test display";
    ASSERT_NE(show(false), nullptr);
    juce::Component *c = held();
    ASSERT_NE(c, nullptr) << "the box's component holds the holder's component";
    EXPECT_EQ(c->getParentComponent(), boxcomponent);
    EXPECT_FALSE(c->isVisible()) << "hidden until the owner shows it";
    const unsigned long id = native_window(owner->holder);
    ASSERT_NE(id, 0u);
    EXPECT_FALSE(x11state_windowhearsbuttons(id)) << "no client selects pointer buttons on the native view";

    object_method(owner->holder, gensym("setvisible"), reinterpret_cast<void *>(1));
    EXPECT_TRUE(c->isVisible());
    const struct {
        t_rect given;
        juce::Rectangle<int> bounds;
    } rects[] = {{{10.9, 20.2, 100.7, 50.5}, {10, 20, 100, 50}}, {{0, 0, 160, 120}, {0, 0, 160, 120}}};
    for (const auto &r : rects) {
        set_rect(owner->holder, r.given);
        EXPECT_EQ(c->getBounds(), r.bounds);
    }
    // The native window is taken in and shown with the component.
    EXPECT_TRUE(kivtest::serve_until([&] { return x11state_windowviewable(id); }));
    object_method(owner->holder, gensym("setvisible"), reinterpret_cast<void *>(0));
    EXPECT_FALSE(c->isVisible());
}

TEST_F(GLBox, ASecondViewWithoutLettingGoOfTheFirstIsReportedAndTakesOver)
{
    if (!session)
        GTEST_SKIP() << "no test display";
    ASSERT_NE(show(false), nullptr);
    const unsigned long first = native_window(owner->holder);
    ASSERT_NE(first, 0u);
    kivtest::ConsoleSink console;
    object_method(owner->holder, gensym("newpatcherview"), v);
    EXPECT_TRUE(console.contains("ERROR GLBoxComponent should be NULL"));
    const unsigned long second = native_window(owner->holder);
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first) << "the second view's component is used from then on";
    // Letting go of the view leaves the box's component holding the new
    // one; the holder answers nothing more.
    object_method(owner->holder, gensym("freepatcherview"), v);
    unsigned long id = 5;
    object_method(owner->holder, gensym("nativewindow"), &id);
    EXPECT_EQ(id, 5u);
    EXPECT_NE(held(), nullptr);
}

TEST_F(GLBox, AViewFreedTakesItsComponentAndTheHolderAnswersNothingAfter)
{
    if (!session)
        GTEST_SKIP() << "no test display";
    t_object *pp = patcher({kOwnerBox});
    ASSERT_NE(pp, nullptr);
    auto *o = reinterpret_cast<GLOwner *>(jbox_get_object(box(pp, "gl")));
    ASSERT_NE(o, nullptr);
    t_object *view = bareview(pp);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(native_window(o->holder), 0u) << "the view's box component holds a native view";
    // The box's component deletes the holder's component with itself.
    object_free(view);
    unsigned long id = 9;
    object_method(o->holder, gensym("nativewindow"), &id);
    EXPECT_EQ(id, 9u);
    object_method(o->holder, gensym("setvisible"), reinterpret_cast<void *>(1));
    set_rect(o->holder, {1, 2, 3, 4});
}

TEST_F(GLBox, TheOwnerHearsTheViewMoveAndShowAndHide)
{
    if (!session)
        GTEST_SKIP() << "no test display";
    ASSERT_NE(show(false), nullptr);
    juce::Component *watched = nullptr;
    object_method(v, gensym("getcomponent"), &watched);
    ASSERT_NE(watched, nullptr);
    // The window's size is the view's: a resize of the window resizes
    // the watched component.
    juce::Component *top = watched->getTopLevelComponent();
    ASSERT_NE(top, nullptr);
    const long moves = owner->moves;
    top->setSize(top->getWidth() + 40, top->getHeight() + 30);
    EXPECT_TRUE(kivtest::serve_until([&] { return owner->moves > moves; })) << "a resize of the window is heard";
    const long shown = owner->shown, hidden = owner->hidden;
    watched->setVisible(false);
    EXPECT_GT(owner->hidden, hidden);
    EXPECT_EQ(owner->shown, shown);
    watched->setVisible(true);
    EXPECT_GT(owner->shown, shown);
}

TEST_F(GLBox, PressesOverTheNativeViewReachTheBoxInALockedView)
{
    if (!session)
        GTEST_SKIP() << "no test display";
    ASSERT_NE(show(true), nullptr);
    object_method(owner->holder, gensym("setvisible"), reinterpret_cast<void *>(1));
    set_rect(owner->holder, {0, 0, 160, 120});
    juce::Component *c = held();
    ASSERT_NE(c, nullptr);
    const unsigned long id = native_window(owner->holder);
    ASSERT_TRUE(kivtest::serve_until([&] { return c->isShowing() && x11state_windowviewable(id); }));
    // The native window (black: it draws nothing) covers the component,
    // which the toolkit would fill light grey, once the canvas beside it
    // has been painted.
    const juce::Rectangle<int> area = c->getScreenBounds();
    const juce::Rectangle<int> shown = area.expanded(20);
    kivtest::Pixels shot;
    const auto covered = [&] {
        shot = kivtest::screenshot(input(), {shown.getX(), shown.getY(), shown.getWidth(), shown.getHeight()});
        if (shot.width != shown.getWidth() || shot.height != shown.getHeight())
            return false;
        const auto at = [&](int x, int y) { return shot.argb[size_t(y) * size_t(shot.width) + size_t(x)] & 0xFFFFFFu; };
        return at(5, shot.height / 2) != 0 && at(shot.width / 2, shot.height / 2) == 0;
    };
    EXPECT_TRUE(kivtest::serve_until(covered));
    kivtest::write_png(shot, kivtest::screenshot_path("glbox_native_view"));
    kivtest::point_at(input(), *c);
    ASSERT_TRUE(kivtest::click_seen(input()));
    EXPECT_TRUE(kivtest::serve_until([&] { return owner->presses == 1; })) << "a left press reaches the box";
    // A right press is the toolkit's too: the box is asked for its menu.
    input().click(3);
    EXPECT_TRUE(kivtest::serve_until([&] { return owner->contexts == 1; })) << "a right press reaches the box";
}

}  // namespace
