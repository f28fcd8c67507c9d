// What a box's object hears of the mouse and the keys, on the display:
// events given to the window's peer reach the object in box coordinates
// with the program's modifier bits, the user gesture spans the press;
// a second source; drag deltas; held keys; an edit keeps the keyboard when
// its window takes it late; the patcher's box listeners hear the mouse over
// its boxes.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/class.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "kiv/parameter.h"
#include "tests/support/objects.h"
#include "tests/support/patcher_testutil.h"
#include "tests/ui/canvastest.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/TextfieldComponent.h"
#include "ui/view/patcherview.h"

namespace {

std::vector<std::string> g_heard;

std::string pt_text(const char *what, t_pt pt, t_atom_long mods)
{
    return std::string(what) + " " + std::to_string(static_cast<int>(pt.x)) + " " +
           std::to_string(static_cast<int>(pt.y)) + " " + std::to_string(mods);
}

void heard_down(kivtest::TestBox *, t_object *, t_pt pt, t_atom_long mods)
{
    g_heard.push_back(pt_text("down", pt, mods));
}
void heard_up(kivtest::TestBox *, t_object *, t_pt pt, t_atom_long mods) { g_heard.push_back(pt_text("up", pt, mods)); }
void heard_drag(kivtest::TestBox *, t_object *, t_pt pt, t_atom_long mods)
{
    g_heard.push_back(pt_text("drag", pt, mods));
}
void heard_delta(kivtest::TestBox *, t_object *, t_pt pt, t_atom_long mods)
{
    g_heard.push_back(pt_text("delta", pt, mods));
}
struct Record {
    int32_t kind;
    int64_t index;
    double x, y;
    int32_t modifiers;
    double pressure, orientation, rotation, tiltx, tilty;
};
void heard_mt(kivtest::TestBox *, t_object *, Record *r, const char *what)
{
    g_heard.push_back(std::string(what) + " " + std::to_string(r->kind) + " " + std::to_string(r->index));
}
void heard_mtdown(kivtest::TestBox *x, t_object *v, Record *r) { heard_mt(x, v, r, "mt_down"); }
void heard_mtup(kivtest::TestBox *x, t_object *v, Record *r) { heard_mt(x, v, r, "mt_up"); }
t_atom_long heard_key(kivtest::TestBox *, t_object *, t_atom_long code, t_atom_long mods, t_atom_long c)
{
    g_heard.push_back("key " + std::to_string(code) + " " + std::to_string(mods) + " " + std::to_string(c));
    return 1;
}
t_atom_long heard_keyup(kivtest::TestBox *, t_object *, t_atom_long code, t_atom_long, t_atom_long)
{
    g_heard.push_back("keyup " + std::to_string(code));
    return 0;
}

// A box listener: what it hears, with the box point and modifiers.
struct BoxListener {
    t_object ob;
};
template <const char *What>
void heard_box(BoxListener *, t_object *box, t_object *view, t_pt *pt, long mods)
{
    g_heard.push_back(pt_text(What, *pt, mods) + (box && view ? "" : " (no box or view)"));
}
constexpr char kEnter[] = "boxmouseenter", kMove[] = "boxmousemove", kLeave[] = "boxmouseleave",
               kDown[] = "boxmousedown", kDrag[] = "boxmousedrag", kUp[] = "boxmouseup";

t_object *new_box_listener()
{
    t_kivclass *c = kivtest::nobox_class("boxinput_listener", sizeof(BoxListener), [](t_kivclass *k) {
        classbuild<BoxListener> b(k);
        b.addmethod<heard_box<kEnter>, A_CANT>(kEnter);
        b.addmethod<heard_box<kMove>, A_CANT>(kMove);
        b.addmethod<heard_box<kLeave>, A_CANT>(kLeave);
        b.addmethod<heard_box<kDown>, A_CANT>(kDown);
        b.addmethod<heard_box<kDrag>, A_CANT>(kDrag);
        b.addmethod<heard_box<kUp>, A_CANT>(kUp);
    });
    return static_cast<t_object *>(object_alloc(c));
}

t_kivclass *listening_class(const char *name, long flags, bool multitouch)
{
    t_kivclass *existing = class_getifloaded(gensym("box"), gensym(name));
    t_kivclass *c = kivtest::testbox_class(name, flags);
    if (existing)
        return c;
    classbuild<kivtest::TestBox> b(c);
    if (multitouch) {
        class_set_multitouch(c);
        b.addmethod<heard_mtdown, A_CANT>("mt_mousedown");
        b.addmethod<heard_mtup, A_CANT>("mt_mouseup");
    } else {
        b.addmethod<heard_down, A_CANT>("mousedown");
        b.addmethod<heard_up, A_CANT>("mouseup");
        b.addmethod<heard_drag, A_CANT>("mousedrag");
        b.addmethod<heard_delta, A_CANT>("mousedragdelta");
        b.addmethod<heard_key, A_CANT>("key");
        b.addmethod<heard_keyup, A_CANT>("keyup");
    }
    return c;
}

class BoxInput : public kivtest::CanvasTest {
protected:
    void SetUp() override
    {
        kivtest::CanvasTest::SetUp();
        if (!session)
            return;
        g_heard.clear();
        p = patcher({});
        view = in_window(p);
        ASSERT_NE(view, nullptr);
        object_attr_setlong(view, gensym("locked"), 1);
        c = canvas(view);
    }
    BoxComponent *make(const char *cls, long flags, bool multitouch, double x, double y)
    {
        listening_class(cls, flags, multitouch);
        kivtest::TestBox *b = kivtest::testbox_new(cls, p);
        t_rect r{x, y, 60, 40};
        jbox_set_patching_rect(kivtest::ob(b), &r);
        return c->boxComponentFromBox(kivtest::ob(b));
    }
    // An event of the source at the box point, given to the window's peer.
    void send(BoxComponent *box, juce::MouseInputSource::InputSourceType type, int index, double bx, double by,
              int buttons)
    {
        juce::Component *top = box->getTopLevelComponent();
        const juce::Point<float> at = top->getLocalPoint(
            box, juce::Point<float>(static_cast<float>(bx + box->getMargin()), static_cast<float>(by + box->getMargin())));
        juce::ComponentPeer *peer = top->getPeer();
        ASSERT_NE(peer, nullptr);
        time += 10;
        peer->handleMouseEvent(type, at, juce::ModifierKeys(buttons), buttons ? 1.0f : 0.0f, 0.0f, time, {}, index);
    }
    t_object *p = nullptr;
    t_object *view = nullptr;
    PatcherComponent *c = nullptr;
    juce::int64 time = juce::Time::currentTimeMillis();
};

constexpr auto kMouse = juce::MouseInputSource::InputSourceType::mouse;
constexpr int kLeft = juce::ModifierKeys::leftButtonModifier;

TEST_F(BoxInput, PressesReachTheObjectInBoxCoordinates)
{
    BoxComponent *b = make("uitest_hearbox", 0, false, 40, 50);
    ASSERT_NE(b, nullptr);
    send(b, kMouse, 0, 10, 5, kLeft);
    send(b, kMouse, 0, 14, 9, kLeft);
    send(b, kMouse, 0, 14, 9, 0);
    EXPECT_EQ(g_heard, std::vector<std::string>({"down 10 5 16", "drag 14 9 16", "up 14 9 16"}));
    EXPECT_EQ(usergesture_isopen(1), 0) << "the gesture ends with the last release";
}

TEST_F(BoxInput, MultitouchClassesGetRecordsInsteadOfPoints)
{
    BoxComponent *t = make("uitest_touchbox", 0, true, 40, 50);
    ASSERT_NE(t, nullptr);
    send(t, kMouse, 0, 10, 10, kLeft);
    EXPECT_EQ(t->getNumMouseDownSources(), 1);
    send(t, kMouse, 0, 10, 10, 0);
    EXPECT_EQ(g_heard, std::vector<std::string>({"mt_down 1 0", "mt_up 1 0"}));
    EXPECT_EQ(t->getNumMouseDownSources(), 0);
    EXPECT_EQ(usergesture_isopen(1), 0);
}

// A second source on the box while the first is down is not the object's
// when its class is not multitouch; a multitouch object hears each source
// with its kind and index. (The toolkit makes no touch sources on Linux:
// a pen is the second source here.)
TEST_F(BoxInput, ASecondSourceReachesOnlyMultitouchObjects)
{
    constexpr auto kPen = juce::MouseInputSource::InputSourceType::pen;
    BoxComponent *b = make("uitest_hearbox", 0, false, 40, 50);
    BoxComponent *t = make("uitest_touchbox", 0, true, 140, 50);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(t, nullptr);
    send(b, kMouse, 0, 10, 5, kLeft);
    send(b, kPen, 0, 20, 8, kLeft);
    send(b, kPen, 0, 20, 8, 0);
    send(b, kMouse, 0, 10, 5, 0);
    EXPECT_EQ(g_heard, std::vector<std::string>({"down 10 5 16", "up 10 5 16"}));

    g_heard.clear();
    send(t, kMouse, 0, 10, 10, kLeft);
    send(t, kPen, 0, 30, 12, kLeft);
    EXPECT_EQ(t->getNumMouseDownSources(), 2);
    send(t, kPen, 0, 30, 12, 0);
    send(t, kMouse, 0, 10, 10, 0);
    EXPECT_EQ(g_heard, std::vector<std::string>({"mt_down 1 0", "mt_down 3 0", "mt_up 3 0", "mt_up 1 0"}));
    EXPECT_EQ(t->getNumMouseDownSources(), 0);
    EXPECT_EQ(usergesture_isopen(1), 0) << "the gesture ends with the last source";
}

// The patcher's box listeners hear entering, moving, pressing, dragging,
// releasing and leaving in box coordinates, as the object itself does; a
// double click and the wheel are not told, and a listener that left
// hears nothing.
TEST_F(BoxInput, BoxListenersHearTheMouseOverBoxes)
{
    BoxComponent *b = make("uitest_deltabox_plain", 0, false, 40, 50);
    ASSERT_NE(b, nullptr);
    t_object *listener = new_box_listener();
    jpatcher_addboxlistener(p, listener);
    send(b, kMouse, 0, 10, 5, 0);
    send(b, kMouse, 0, 12, 6, 0);
    send(b, kMouse, 0, 12, 6, kLeft);
    send(b, kMouse, 0, 15, 9, kLeft);
    send(b, kMouse, 0, 15, 9, 0);
    // (The toolkit moves the pointer before each press and release and
    // after the release: those are moves at the same point.)
    std::vector<std::string> told;
    for (const std::string &line : g_heard)
        if (line.rfind("box", 0) == 0 && (told.empty() || told.back() != line))
            told.push_back(line);
    EXPECT_EQ(told, std::vector<std::string>({"boxmouseenter 10 5 0", "boxmousemove 10 5 0", "boxmousemove 12 6 0",
                                              "boxmousedown 12 6 16", "boxmousedrag 15 9 16", "boxmouseup 15 9 16",
                                              "boxmousemove 15 9 0"}));
    // Away from the box: it is left.
    g_heard.clear();
    send(b, kMouse, 0, 200, 200, 0);
    EXPECT_EQ(g_heard, std::vector<std::string>({"boxmouseleave 200 200 0"}));

    g_heard.clear();
    jpatcher_removeboxlistener(p, listener);
    send(b, kMouse, 0, 10, 5, 0);
    send(b, kMouse, 0, 10, 5, kLeft);
    send(b, kMouse, 0, 10, 5, 0);
    for (const std::string &line : g_heard)
        EXPECT_NE(line.rfind("box", 0), 0u) << line;
    object_free(listener);
}

TEST_F(BoxInput, DragDeltasAreNeverZero)
{
    BoxComponent *b = make("uitest_deltabox", JBOX_FLAG_MOUSEDRAGDELTA, false, 40, 50);
    ASSERT_TRUE(jbox_get_mousedragdelta(b->getBox()));
    send(b, kMouse, 0, 10, 10, kLeft);
    send(b, kMouse, 0, 15, 10, kLeft);
    send(b, kMouse, 0, 15, 13, kLeft);
    send(b, kMouse, 0, 15, 13, 0);
    ASSERT_GE(g_heard.size(), 3u);
    EXPECT_EQ(g_heard.front(), "down 10 10 16");
    for (size_t i = 1; i + 1 < g_heard.size(); ++i) {
        EXPECT_EQ(g_heard[i].rfind("delta ", 0), 0u) << g_heard[i];
        EXPECT_NE(g_heard[i].substr(0, 10), "delta 0 0 ") << g_heard[i];
    }
    // The release is told at the press's point.
    EXPECT_EQ(g_heard.back(), "up 10 10 16");
}

TEST_F(BoxInput, HeldKeysRepeatAndEndWithOneKeyupEach)
{
    BoxComponent *b = make("uitest_hearbox", 0, false, 40, 50);
    const juce::KeyPress a('a', {}, 'a'), z('z', {}, 'z');
    ASSERT_TRUE(b->keyPressed(a));
    EXPECT_TRUE(b->keyPressed(a)) << "a repeat";
    EXPECT_EQ(BoxComponent::getNumKeysDown(), 1);
    b->keyStateChanged(false);
    EXPECT_EQ(g_heard, std::vector<std::string>({"key 97 0 97", "key 97 0 97", "keyup 97"}));
    EXPECT_EQ(BoxComponent::getNumKeysDown(), 0);
    b->keyStateChanged(false);
    EXPECT_EQ(g_heard.size(), 3u) << "exactly one keyup";

    // Two keys held when the focus goes: the later key is released first.
    g_heard.clear();
    b->keyPressed(a);
    b->keyPressed(z);
    b->focusLost(juce::Component::focusChangedDirectly);
    EXPECT_EQ(g_heard, std::vector<std::string>({"key 97 0 97", "key 122 0 122", "keyup 122", "keyup 97"}));
    EXPECT_EQ(BoxComponent::getNumKeysDown(), 0);
}

// The window manager's notice that the window is active can be read
// after a new box's editor took the keyboard: the toolkit then gives the
// keyboard to the window itself. The edit must go on, and typed keys reach
// the editor.
TEST_F(BoxInput, AnEditKeepsTheKeyboardWhenItsWindowTakesItLate)
{
    object_attr_setlong(view, gensym("locked"), 0);
    juce::Component *top = c->getTopLevelComponent();
    input().activate(kivtest::window_of(*top));
    ASSERT_TRUE(kivtest::serve_until([&] { return kivtest::has_display_focus(input(), *top); }));
    t_object *box = patcherview_inserttextobj_autocomplete(view, 0, nullptr, 0, 60, 60);
    ASSERT_NE(box, nullptr);
    auto editor = [&]() -> TextfieldTextEditor * {
        BoxComponent *b = c->boxComponentFromBox(box);
        return b && b->getTextfieldComponent() ? b->getTextfieldComponent()->getEditor() : nullptr;
    };
    ASSERT_TRUE(kivtest::serve_until([&] { return editor() && editor()->hasKeyboardFocus(true); }));

    // The keyboard is back in the editor before any key can come.
    top->getPeer()->handleFocusGain();
    EXPECT_TRUE(editor() && editor()->hasKeyboardFocus(true));
    input().type("ab");
    EXPECT_TRUE(kivtest::serve_until([&] { return editor() && editor()->getText() == "ab"; }))
        << (editor() ? "the editor holds \"" + editor()->getText().toStdString() + "\"" : "the edit ended");
    EXPECT_EQ(c->getCurrentEditBox(), c->boxComponentFromBox(box));
}

}  // namespace
