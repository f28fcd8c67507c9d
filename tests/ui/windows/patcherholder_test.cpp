// Patcher views shown in a patcher holder: what it takes to make one, its
// content rectangle, and the click screen's prototype button (its number,
// its place on the box's top edge, a click that reaches the client and a
// drag that does not) on the test display; the controller's options: a
// corner resizer, a kept aspect ratio, the size limits.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <limits>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "tests/support/ondisplay.h"
#include "tests/support/screenshot.h"
#include "tests/ui/uitest.h"
#include "tests/ui/windows/onscreenpicture.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/windows/JPatcherHolderComponent.h"
#include "ui/windows/PrototypeButtonComponent.h"
#include "ui/windows/jpatcherholder.h"
#include "ui/windows/jwind.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

// The client: answers "specialcount" with g_count for every box and logs
// what it hears.
struct Client {
    t_object ob;
};
t_atom_long g_count = 0;
std::vector<std::string> g_heard;
t_kiv_err client_specialcount(Client *, t_symbol *, long, t_atom *, t_atom *rv)
{
    atom_setlong(rv, g_count);
    return KIV_ERR_NONE;
}
t_kiv_err client_specialclick(Client *, t_symbol *s, long ac, t_atom *av, t_atom *rv)
{
    g_heard.push_back(std::string(s->s_name) + (ac == 3 && atom_getobj(av + 2) ? " with box" : ""));
    atom_setlong(rv, 1);
    return KIV_ERR_NONE;
}
// "trackaction" answers a caption, "clickaction" g_click.
t_atom_long g_click = 0;
t_kiv_err client_trackaction(Client *, t_symbol *, long, t_atom *, t_atom *rv)
{
    atom_setsym(rv, gensym("Drag me in"));
    return KIV_ERR_NONE;
}
t_kiv_err client_clickaction(Client *, t_symbol *s, long, t_atom *, t_atom *rv)
{
    g_heard.push_back(s->s_name);
    atom_setlong(rv, g_click);
    return KIV_ERR_NONE;
}
// "holderoptions" answers g_options, "resizelimits" g_limits (left alone
// while g_haslimits is off).
t_atom_long g_options = 0;
bool g_haslimits = false;
t_rect g_limits{-1, 0, 0, 0};
void client_holderoptions(Client *, t_atom_long *out) { *out = g_options; }
void client_resizelimits(Client *, t_rect *out)
{
    if (g_haslimits)
        *out = g_limits;
}
t_object *client_new()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Client>::make<nullptr, nullptr>("uitest_holderclient");
        b.addmethod<client_specialcount>("specialcount");
        b.addmethod<client_specialclick>("specialclick");
        b.addmethod<client_specialclick>("invisaction");
        b.addmethod<client_specialclick>("showtarget");
        b.addmethod<client_trackaction>("trackaction");
        b.addmethod<client_clickaction>("clickaction");
        b.addmethod<client_holderoptions, A_CANT>("holderoptions");
        b.addmethod<client_resizelimits, A_CANT>("resizelimits");
        b.registerclass("nobox");
        return b.klass();
    }();
    return static_cast<t_object *>(object_alloc(c));
}

class PatcherHolder : public kivtest::OnDisplayTest {
protected:
    void SetUp() override
    {
        OnDisplayTest::SetUp();
        if (!session)
            return;
        patcherview_initclass();
        jwind_initclass();
        jpatcherholder_initclass();
        g_count = 0;
        g_click = 0;
        g_options = 0;
        g_haslimits = false;
        g_heard.clear();
        patcher = kivtest::ui_patcher(kivtest::ui_document({kivtest::ui_box("a", "t b", 60, 60, 60, 22)}, {},
                                                           "\"rect\": [200, 150, 240, 160]"));
        client = client_new();
        owner = client_new();
    }
    void TearDown() override
    {
        if (view)
            object_free(view);
        if (patcher)
            object_free(patcher);
        if (client)
            object_free(client);
        if (owner)
            object_free(owner);
        OnDisplayTest::TearDown();
    }
    t_object *holder()
    {
        t_atom more[3];
        atom_setsym(more, sym("jpatcherholder"));
        atom_setobj(more + 1, owner);
        atom_setobj(more + 2, client);
        view = kivtest::ui_view(patcher, {more[0], more[1], more[2]});
        t_object *w = nullptr;
        if (view)
            object_method(view, sym("getholder"), &w);
        return w;
    }
    BoxComponent *box_a() const
    {
        auto *c = static_cast<PatcherComponent *>(object_method(view, sym("patchercomponent")));
        return c ? c->boxComponentFromBox(jpatcher_getboxfromid(patcher, sym("a"))) : nullptr;
    }

    t_object *patcher = nullptr;
    t_object *view = nullptr;
    t_object *client = nullptr;
    t_object *owner = nullptr;
};

TEST_F(PatcherHolder, ItTakesAViewAnOwnerAndAClient)
{
    t_object *bare = kivtest::ui_bareview(patcher);
    ASSERT_NE(bare, nullptr);
    struct Case {
        const char *what;
        std::vector<t_object *> objects;
        bool symbolFirst;
        bool made;
    } cases[] = {
        {"all three", {bare, owner, client}, false, true},
        {"two", {bare, owner}, false, false},
        {"a null client", {bare, owner, nullptr}, false, false},
        {"a null view", {nullptr, owner, client}, false, false},
        {"a symbol first", {bare, owner, client}, true, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<t_atom> av(k.objects.size());
        for (size_t i = 0; i < av.size(); ++i)
            atom_setobj(&av[i], k.objects[i]);
        if (k.symbolFirst)
            atom_setsym(&av[0], sym("view"));
        auto *made = static_cast<t_object *>(
            object_new_typed(sym("nobox"), sym("jpatcherholder"), static_cast<long>(av.size()), av.data()));
        EXPECT_EQ(made != nullptr, k.made);
        if (made)
            object_free(made);
    }
    object_free(bare);
}

TEST_F(PatcherHolder, TheRectangleMessagesSpeakOfTheContent)
{
    t_object *w = holder();
    JPatcherHolderComponent *c = jpatcherholder_getcomponent(w);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getName(), "PatcherHolder");
    EXPECT_TRUE(c->isAlwaysOnTop());
    const int b = c->getWindowBorder().getLeft();
    // Made from the patcher's rectangle, grown by the border.
    EXPECT_EQ(c->getBounds(), juce::Rectangle<int>(200 - b, 150 - b, 240 + 2 * b, 160 + 2 * b));
    struct Case {
        double x, y, width, height;
        juce::Rectangle<int> content;
    } cases[] = {{300, 200, 120, 80, {300, 200, 120, 80}}, {10.4, 20.6, 99.5, 50.4, {10, 21, 100, 50}}};
    for (const Case &k : cases) {
        t_atom av[4];
        atom_setfloat(av, k.x);
        atom_setfloat(av + 1, k.y);
        atom_setfloat(av + 2, k.width);
        atom_setfloat(av + 3, k.height);
        object_method_typed(w, sym("setrect"), 4, av, nullptr);
        object_method(w, sym("settitle"), sym("ignored"));
        t_rect r{};
        object_method(w, sym("getrect"), &r);
        EXPECT_EQ(juce::Rectangle<int>(int(r.x), int(r.y), int(r.width), int(r.height)), k.content);
    }
    EXPECT_EQ(object_method(w, sym("getdefaultfocuscomponent")), static_cast<void *>(c));
}

// The controller's options and limits: bit 1 a corner resizer set in from
// the corner, bit 4 a constrainer keeping the window's aspect ratio that
// takes the limits; limits that are no numbers are no limits.
TEST_F(PatcherHolder, TheOptionsGiveACornerResizerAndAnAspectRatioWithTheirLimits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    constexpr int kLargest = 1 << 30;
    const struct {
        const char *what;
        t_atom_long options;
        bool limited;
        t_rect limits;
        bool resizable, aspect;
        juce::Rectangle<int> held;  // min width, min height, max width, max height; empty: as made
    } cases[] = {
        {"none", 0, false, {}, false, false, {}},
        {"resizable, limits to the window", 1, true, {100, 80, 600, 400}, true, false, {100, 80, 600, 400}},
        {"limits left at -1", 1, true, {-1, 80, 600, 400}, true, false, {}},
        {"the aspect ratio alone", 4, false, {}, false, true, {}},
        {"both, odd limits to the constrainer", 5, true, {nan, 50.4, inf, nan}, true, true, {0, 50, kLargest, kLargest}},
        {"a maximum below its minimum", 1, true, {300, 200, 100, -inf}, true, false, {300, 200, 300, 200}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        g_options = c.options;
        g_haslimits = c.limited;
        g_limits = c.limits;
        if (view)
            object_free(view);
        t_object *w = holder();
        JPatcherHolderComponent *h = jpatcherholder_getcomponent(w);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->isResizable(), c.resizable);
        juce::ResizableCornerComponent *corner = h->getCornerResizer();
        ASSERT_EQ(corner != nullptr, c.resizable);
        if (corner) {
            EXPECT_EQ(corner->getBounds(), juce::Rectangle<int>(h->getWidth() - 24, h->getHeight() - 24, 18, 18));
        }
        juce::ComponentBoundsConstrainer *k = h->getSizeConstrainer();
        ASSERT_EQ(k != nullptr, c.aspect);
        if (k) {
            EXPECT_EQ(h->getConstrainer(), k) << "the window's own constrainer";
            EXPECT_DOUBLE_EQ(k->getFixedAspectRatio(), double(h->getWidth()) / h->getHeight());
        }
        juce::ComponentBoundsConstrainer *limits = h->getConstrainer();
        if (!c.held.isEmpty() || c.held.getWidth() > 0) {
            ASSERT_NE(limits, nullptr);
            EXPECT_EQ(juce::Rectangle<int>(limits->getMinimumWidth(), limits->getMinimumHeight(),
                                           limits->getMaximumWidth(), limits->getMaximumHeight()),
                      c.held);
        }
        // No task-bar entry, no shadow; the patcher's colour on the plate.
        ASSERT_NE(h->getPeer(), nullptr);
        EXPECT_EQ(h->getPeer()->getStyleFlags() & (juce::ComponentPeer::windowAppearsOnTaskbar |
                                                    juce::ComponentPeer::windowHasDropShadow),
                  0);
        t_jrgba bg{};
        jpatcher_get_bgcolor(patcher, &bg);
        EXPECT_EQ(h->getBackgroundColor(), juce::Colour::fromFloatRGBA(float(bg.red), float(bg.green), float(bg.blue),
                                                                        float(bg.alpha)));
    }
}

// Dragging the corner resizer with the pointer grows the shown holder and,
// with bit 4, keeps its shape; the plate is rounded at its corners.
TEST_F(PatcherHolder, TheCornerResizerGrowsTheHolderKeepingItsShape)
{
    g_options = 5;
    t_object *w = holder();
    JPatcherHolderComponent *h = jpatcherholder_getcomponent(w);
    ASSERT_NE(h, nullptr);
    object_method(w, sym("vis"));
    // The grip is read once the server has the window where the toolkit
    // has it, and each step of the drag goes once the toolkit has taken the
    // one before: on a loaded machine a press that came before the pointer
    // was seen over the grip, or a release before the last move, grew
    // nothing.
    ASSERT_TRUE(kivtest::serve_until(
        [&] { return h->isShowing() && h->getPeer() && kivtest::stands_where_shown(input(), *h); }));
    const juce::Rectangle<int> before = h->getScreenBounds();
    const double ratio = double(before.getWidth()) / before.getHeight();
    juce::Component *resizer = h->getCornerResizer();
    const juce::Point<int> grip = resizer->getScreenBounds().getCentre();
    const juce::MouseInputSource mouse = juce::Desktop::getInstance().getMainMouseSource();
    input().move(grip.x, grip.y);
    ASSERT_TRUE(kivtest::serve_until([&] { return resizer->isMouseOver(); })) << "the pointer over the grip";
    ASSERT_TRUE(kivtest::press_seen(input())) << "the press is taken";
    for (int step = 1; step <= 6; ++step) {
        const juce::Point<int> to(grip.x + 12 * step, grip.y + 6 * step);
        input().move(to.x, to.y);
        ASSERT_TRUE(kivtest::serve_until([&] { return mouse.getScreenPosition().roundToInt() == to; }))
            << "step " << step;
    }
    input().release();
    ASSERT_TRUE(kivtest::serve_until([&] { return h->getWidth() >= before.getWidth() + 60; }))
        << h->getWidth() << " wide";
    EXPECT_EQ(h->getScreenPosition(), before.getPosition()) << "the top-left corner stays";
    EXPECT_NEAR(double(h->getWidth()) / h->getHeight(), ratio, 0.02);
    EXPECT_EQ(h->getCornerResizer()->getBounds(),
              juce::Rectangle<int>(h->getWidth() - 24, h->getHeight() - 24, 18, 18));
    // The plate's corner is cut round: the window's very corner shows what
    // lies behind, the border beside the canvas the plate.
    kivtest::Pixels shot;
    const juce::Rectangle<int> b = h->getScreenBounds();
    ASSERT_TRUE(kivtest::serve_until([&] {
        shot = kivtest::screenshot(input(), {b.getX(), b.getY(), b.getWidth(), b.getHeight()});
        return !shot.argb.empty() && juce::Colour(shot.argb[size_t(b.getWidth()) * 3 + size_t(b.getWidth() / 2)]).withAlpha(1.0f) ==
                                         h->getBackgroundColor().withAlpha(1.0f) &&
               juce::Colour(shot.argb[0]) != h->getBackgroundColor();
    }));
    kivtest::write_png(shot, kivtest::screenshot_path("kiv_patcherholder_resized"));
    object_method(w, sym("invis"));
}

TEST_F(PatcherHolder, APrototypeButtonSitsOnTheBoxsTopEdgeAndAClickNotADragReachesTheClient)
{
    t_object *w = holder();
    JPatcherHolderComponent *c = jpatcherholder_getcomponent(w);
    ASSERT_NE(c, nullptr);
    object_method(w, sym("vis"));
    ASSERT_TRUE(kivtest::serve_until([&] { return c->isShowing() && c->getPeer() && kivtest::stands_where_shown(input(), *c); }));
    EXPECT_TRUE(c->isCurrentlyModal());
    PatcherClickScreen &screen = c->getClickScreen();
    BoxComponent *a = box_a();
    ASSERT_NE(a, nullptr);
    const juce::Point<int> onBox = a->getScreenBounds().getCentre();
    // Empty canvas inside the holder.
    const juce::Point<int> empty = c->getScreenBounds().getTopLeft() + juce::Point<int>(16, 16);
    // A client answering 0 gets no button.
    input().move(onBox.x, onBox.y);
    ASSERT_TRUE(kivtest::serve_until([&] { return juce::Desktop::getMousePosition() == onBox; }));
    kivtest::serve_until([] { return false; }, 200);
    EXPECT_EQ(screen.getPrototypeButton(), nullptr);
    // 12: a button reading 12, 14 pixels wider than the text, centred on the
    // box's top edge.
    g_count = 12;
    input().move(empty.x, empty.y);
    input().move(onBox.x, onBox.y);
    ASSERT_TRUE(kivtest::serve_until([&] { return screen.getPrototypeButton() != nullptr; }));
    PrototypeButtonComponent *button = screen.getPrototypeButton();
    EXPECT_EQ(button->getNumber(), 12);
    // What the holder shows, to look at.
    kivtest::serve_until([&] { return button->hasBeenPainted(); }, 5000);
    kivtest::serve_until([] { return false; }, 300);
    const juce::Rectangle<int> shown = c->getScreenBounds();
    kivtest::write_png(kivtest::screenshot(input(), {shown.getX(), shown.getY(), shown.getWidth(), shown.getHeight()}),
                       kivtest::screenshot_path("patcherholder_button"));
    EXPECT_EQ(button->getTextWidth(), PrototypeButtonComponent::buttonFont().getStringWidth("12"));
    double x = 0, y = 0, bw = 0, bh = 0;
    button->getBoundsCanvasRelative(x, y, bw, bh);
    EXPECT_DOUBLE_EQ(bw, button->getTextWidth() + 14);
    EXPECT_DOUBLE_EQ(bh, button->getTextHeight() + 6);
    EXPECT_DOUBLE_EQ(x + bw / 2, 60 + 30);
    EXPECT_DOUBLE_EQ(y + bh / 2, 60);
    // Moving and resizing the box under the resting pointer keeps the same
    // button on its top edge (a box moved out from under the pointer is
    // left like any other, and takes its button with it).
    t_rect moved{40, 50, 100, 30};
    jbox_set_patching_rect(a->getBox(), &moved);
    button->getBoundsCanvasRelative(x, y, bw, bh);
    EXPECT_DOUBLE_EQ(x + bw / 2, 40 + 50);
    EXPECT_DOUBLE_EQ(y + bh / 2, 50);
    ASSERT_TRUE(kivtest::serve_until([&] {
        return screen.getPrototypeButton() == button &&
               button->getScreenBounds().getCentreY() == a->getScreenBounds().getY() + a->getMarginForScreen();
    }));
    // A drag from the button sends nothing.
    const juce::Point<int> centre = button->getScreenBounds().getCentre();
    input().move(centre.x, centre.y);
    ASSERT_TRUE(kivtest::serve_until([&] { return screen.getPrototypeButton() == button && button->isHovered(); }));
    input().press();
    ASSERT_TRUE(kivtest::serve_until([&] { return button->isPressed(); }));
    input().move(centre.x + 40, centre.y + 40);
    input().move(centre.x + 80, centre.y + 60);
    input().release();
    // The release ends off the box: the screen may delete the button as
    // soon as it hears the pointer there, so it is only read through it.
    ASSERT_TRUE(kivtest::serve_until([&] {
        PrototypeButtonComponent *now = screen.getPrototypeButton();
        return now != button || !now->isPressed();
    }));
    EXPECT_TRUE(g_heard.empty());
    // A click sends "specialclick" and the button goes.
    input().move(centre.x, centre.y);
    ASSERT_TRUE(kivtest::serve_until([&] {
        PrototypeButtonComponent *now = screen.getPrototypeButton();
        return now && now->isHovered();
    }));
    // The clicked button is deleted; the pointer still on the box may show
    // a new one at once (the server's crossing event when the click's grab
    // ends is a hover), so the one clicked is followed, not the screen's.
    juce::Component::SafePointer<PrototypeButtonComponent> clicked(screen.getPrototypeButton());
    input().click();
    ASSERT_TRUE(kivtest::serve_until([&] { return !g_heard.empty(); }));
    EXPECT_EQ(g_heard, std::vector<std::string>{"specialclick with box"});
    EXPECT_EQ(clicked.getComponent(), nullptr);
    // Showing the holder again leaves no button from before.
    input().move(empty.x, empty.y);
    input().move(a->getScreenBounds().getCentreX(), a->getScreenBounds().getCentreY());
    ASSERT_TRUE(kivtest::serve_until([&] { return screen.getPrototypeButton() != nullptr; }));
    object_method(w, sym("invis"));
    object_method(w, sym("vis"));
    EXPECT_EQ(screen.getPrototypeButton(), nullptr);
    object_method(w, sym("invis"));
    EXPECT_FALSE(c->isCurrentlyModal());
}

// A patcher of fifty boxes in a holder, the pointer resting on one whose
// client answers 7: the holder with the box's outline and its numbered
// button are the reference picture's.
TEST_F(PatcherHolder, AFiftyBoxPatcherWithAPrototypeButtonShowsAsTheReferencePicture)
{
    object_free(patcher);
    patcher = kivtest::ui_patcher(kivtest::fifty_box_document("[200, 150, 420, 320]"));
    ASSERT_NE(patcher, nullptr);
    g_count = 7;
    t_object *w = holder();
    JPatcherHolderComponent *c = jpatcherholder_getcomponent(w);
    ASSERT_NE(c, nullptr);
    object_method(w, sym("vis"));
    ASSERT_TRUE(kivtest::serve_until([&] { return c->isShowing() && c->getPeer() && kivtest::stands_where_shown(input(), *c); }));
    auto *canvas = static_cast<PatcherComponent *>(object_method(view, sym("patchercomponent")));
    ASSERT_NE(canvas, nullptr);
    BoxComponent *b = canvas->boxComponentFromBox(jpatcher_getboxfromid(patcher, sym("obj-13")));
    ASSERT_NE(b, nullptr);
    PatcherClickScreen &screen = c->getClickScreen();
    // The pointer comes to the box from outside it.
    const juce::Point<int> empty = c->getScreenBounds().getBottomRight() - juce::Point<int>(12, 12);
    input().move(empty.x, empty.y);
    const juce::Point<int> onBox = b->getScreenBounds().getCentre() + juce::Point<int>(0, 4);
    input().move(onBox.x, onBox.y);
    ASSERT_TRUE(kivtest::serve_until([&] {
        PrototypeButtonComponent *button = screen.getPrototypeButton();
        return button && button->getNumber() == 7 && button->hasBeenPainted();
    }));
    const juce::Rectangle<int> shown = c->getScreenBounds();
    EXPECT_TRUE(kivtest::area_shows(input(), "holder_fifty_button",
                                    {shown.getX(), shown.getY(), shown.getWidth(), shown.getHeight()}));
    object_method(w, sym("invis"));
}

TEST_F(PatcherHolder, TheClickScreenCaptionsTheTrackedBoxAndAClickAnswered1HidesTheView)
{
    t_object *w = holder();
    JPatcherHolderComponent *c = jpatcherholder_getcomponent(w);
    ASSERT_NE(c, nullptr);
    object_method(view, sym("vis"));
    ASSERT_TRUE(kivtest::serve_until([&] { return c->isShowing() && c->getPeer() && kivtest::stands_where_shown(input(), *c); }));
    BoxComponent *a = box_a();
    ASSERT_NE(a, nullptr);
    juce::ComponentPeer *peer = c->getPeer();
    const juce::Point<float> at = c->getLocalPoint(a, a->getLocalBounds().getCentre().toFloat());
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    juce::int64 time = juce::Time::currentTimeMillis();
    peer->handleMouseEvent(mouse, at, {}, 0.0f, 0.0f, time, {}, 0);
    ASSERT_TRUE(kivtest::serve_until([&] { return c->getClickScreen().getCaption().isNotEmpty(); }));
    EXPECT_EQ(c->getClickScreen().getCaption(), "Drag me in");
    // A click answered 1: the client hears it, then "invisaction" (no
    // atoms: "showtarget" goes to the view), and the view is hidden.
    g_click = 1;
    peer->handleMouseEvent(mouse, at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f,
                           time + 10, {}, 0);
    // The hidden view took the holder off the screen, and its peer with it.
    EXPECT_EQ(c->getPeer(), nullptr);
    ASSERT_TRUE(kivtest::serve_until([&] { return g_heard.size() >= 2; }));
    EXPECT_EQ(g_heard, (std::vector<std::string>{"clickaction", "invisaction"}));
    EXPECT_EQ(patcherview_get_visible(view), 0);
    EXPECT_EQ(c->getClickScreen().getCurrentBox(), a->getBox());
}


// ---- The click screen's steps -------------------------------------------------------------------------

// A controller whose answers the test sets: "trackaction" (a symbol, or a
// number when null), "doubleclickaction", "keyaction" (an object when set,
// else the number), "caption"; it logs "invisaction" with its atom count.
t_symbol *g_track = nullptr;
t_atom_long g_dclick = 0, g_keynumber = 0;
t_object *g_keyobject = nullptr;
t_kiv_err controller_track(Client *, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (g_track)
        atom_setsym(rv, g_track);
    else
        atom_setlong(rv, 5);
    return KIV_ERR_NONE;
}
t_kiv_err controller_dclick(Client *, t_symbol *s, long, t_atom *, t_atom *rv)
{
    g_heard.push_back(s->s_name);
    atom_setlong(rv, g_dclick);
    return KIV_ERR_NONE;
}
t_kiv_err controller_key(Client *, t_symbol *, long ac, t_atom *, t_atom *rv)
{
    g_heard.push_back("keyaction " + std::to_string(ac));
    if (g_keyobject)
        atom_setobj(rv, g_keyobject);
    else
        atom_setlong(rv, g_keynumber);
    return KIV_ERR_NONE;
}
t_kiv_err controller_caption(Client *, t_symbol *, long, t_atom *, t_atom *rv)
{
    atom_setsym(rv, gensym("By key"));
    return KIV_ERR_NONE;
}
t_kiv_err controller_invis(Client *, t_symbol *s, long ac, t_atom *, t_atom *)
{
    g_heard.push_back(std::string(s->s_name) + " " + std::to_string(ac));
    return KIV_ERR_NONE;
}
t_object *controller_new()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Client>::make<nullptr, nullptr>("uitest_holdercontroller");
        b.addmethod<controller_track>("trackaction");
        b.addmethod<client_clickaction>("clickaction");
        b.addmethod<controller_dclick>("doubleclickaction");
        b.addmethod<controller_key>("keyaction");
        b.addmethod<controller_caption>("caption");
        b.addmethod<controller_invis>("invisaction");
        b.addmethod<client_specialcount>("specialcount");
        b.registerclass("nobox");
        return b.klass();
    }();
    return static_cast<t_object *>(object_alloc(c));
}

class ClickScreenSteps : public PatcherHolder {
protected:
    void SetUp() override
    {
        PatcherHolder::SetUp();
        if (!session)
            return;
        g_track = gensym("Pick");
        g_dclick = 0;
        g_keynumber = 0;
        g_keyobject = nullptr;
        object_free(patcher);
        patcher = kivtest::ui_patcher(kivtest::ui_document(
            {kivtest::ui_box("a", "t b", 60, 60, 60, 22), kivtest::ui_box("b", "t b", 60, 110, 60, 22)}, {},
            "\"rect\": [200, 150, 240, 160]"));
        object_free(client);
        client = controller_new();
    }
    BoxComponent *box_b() const
    {
        auto *c = static_cast<PatcherComponent *>(object_method(view, sym("patchercomponent")));
        return c ? c->boxComponentFromBox(jpatcher_getboxfromid(patcher, sym("b"))) : nullptr;
    }
    JPatcherHolderComponent *shown()
    {
        JPatcherHolderComponent *c = jpatcherholder_getcomponent(holder());
        if (!c)
            return nullptr;
        object_method(view, sym("vis"));
        kivtest::serve_until([&] { return c->isShowing() && c->getPeer(); });
        return c;
    }
    void move_over(JPatcherHolderComponent *c, juce::Component *over, juce::Point<int> offset = {})
    {
        const juce::Point<float> at =
            c->getLocalPoint(over, over->getLocalBounds().getCentre().toFloat() + offset.toFloat());
        c->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, {}, 0.0f, 0.0f,
                                       juce::Time::currentTimeMillis(), {}, 0);
    }
};

TEST_F(ClickScreenSteps, HoveringOutlinesTheBoxWithItsCaptionAndTrackingPassesMovesOn)
{
    JPatcherHolderComponent *c = shown();
    ASSERT_NE(c, nullptr);
    PatcherClickScreen &screen = c->getClickScreen();
    BoxComponent *a = box_a();
    ASSERT_NE(a, nullptr);
    move_over(c, a);
    ASSERT_TRUE(kivtest::serve_until([&] { return screen.getHovered() == a->getBox(); }));
    EXPECT_EQ(screen.getCaption(), "Pick");
    // The outline, grown by 4, in white; the caption's plate under it.
    const juce::Rectangle<int> grown = screen.getLocalArea(a, a->getLocalBounds()).expanded(4);
    const juce::Image image = screen.createComponentSnapshot(screen.getLocalBounds(), true);
    EXPECT_EQ(image.getPixelAt(grown.getCentreX(), grown.getY()), juce::Colours::white);
    const juce::Colour plate = image.getPixelAt(grown.getCentreX() - 8, grown.getBottom() + 4);
    EXPECT_LT(plate.getBrightness(), 0.5f) << "the black plate";
    {
        juce::File shot(kivtest::screenshot_path("kiv_holder_hover"));
        shot.deleteFile();
        juce::FileOutputStream out(shot);
        juce::PNGImageFormat().writeImageToStream(c->createComponentSnapshot(c->getLocalBounds(), true), out);
    }
    // A number answers as the empty caption: the plate is still drawn, 10 wide.
    g_track = nullptr;
    move_over(c, a, {2, 0});
    ASSERT_TRUE(kivtest::serve_until([&] { return screen.getCaptionSymbol() == gensym(""); }));
    EXPECT_EQ(PatcherClickScreen::captionPlate({0, 0, 60, 30}, 0.0f, 16.0f), juce::Rectangle<float>(27, 32, 10, 19));
    // "__track__": the moves go to the box, no caption and no highlight.
    g_track = gensym("__track__");
    move_over(c, a, {4, 0});
    ASSERT_TRUE(kivtest::serve_until([&] { return screen.getTrackedBox() == a; }));
    EXPECT_EQ(screen.getCaptionSymbol(), nullptr);
    EXPECT_EQ(screen.getHovered(), nullptr);
    // Off to the other box: the tracked one is let go.
    g_track = gensym("Pick");
    move_over(c, box_b());
    ASSERT_TRUE(kivtest::serve_until([&] { return screen.getHovered() == box_b()->getBox(); }));
    EXPECT_EQ(screen.getTrackedBox(), nullptr);
    EXPECT_EQ(screen.getPrototypeButton(), nullptr) << "a specialcount of 0 makes no button";
    object_method(view, sym("invis"));
}

TEST_F(ClickScreenSteps, KeysMoveTheHighlightHeldAgainstMovesAndTabWithZeroClearsIt)
{
    JPatcherHolderComponent *c = shown();
    ASSERT_NE(c, nullptr);
    PatcherClickScreen &screen = c->getClickScreen();
    BoxComponent *a = box_a(), *b = box_b();
    move_over(c, a);
    ASSERT_TRUE(kivtest::serve_until([&] { return screen.getHovered() == a->getBox(); }));
    // The key answers box b: highlighted with the controller's caption, and
    // a move over a right after the key keeps it.
    g_keyobject = b->getBox();
    EXPECT_TRUE(screen.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(g_heard.back(), "keyaction 4");
    EXPECT_EQ(screen.getHovered(), b->getBox());
    EXPECT_EQ(screen.getCaption(), "By key");
    move_over(c, a, {3, 0});
    EXPECT_EQ(screen.getHovered(), b->getBox()) << "within 100 ms of the key";
    // Tab answered 0: everything cleared and the key goes on.
    g_keyobject = nullptr;
    g_keynumber = 0;
    EXPECT_FALSE(screen.keyPressed(juce::KeyPress(juce::KeyPress::tabKey)));
    EXPECT_EQ(screen.getHovered(), nullptr);
    EXPECT_EQ(screen.getCaptionSymbol(), nullptr);
    EXPECT_FALSE(screen.keyPressed(juce::KeyPress('x'))) << "another key answered 0 is not handled";
    // A key answered 1 closes: "invisaction" without atoms, the view
    // hidden, the target told "showtarget".
    g_heard.clear();
    g_keynumber = 1;
    EXPECT_TRUE(screen.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(g_heard, (std::vector<std::string>{"keyaction 4", "invisaction 0", "showtarget"}));
    EXPECT_EQ(patcherview_get_visible(view), 0);
}

TEST_F(ClickScreenSteps, ADoubleClickAnswered1TellsTheTargetAndAClickOutsideCloses)
{
    JPatcherHolderComponent *c = shown();
    ASSERT_NE(c, nullptr);
    BoxComponent *a = box_a();
    const juce::Point<float> at = c->getLocalPoint(a, a->getLocalBounds().getCentre().toFloat());
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    juce::int64 time = juce::Time::currentTimeMillis();
    g_dclick = 1;
    juce::ComponentPeer *peer = c->getPeer();
    for (int i = 0; i < 2; ++i) {
        peer->handleMouseEvent(mouse, at, left, 1.0f, 0.0f, time + 20 * i, {}, 0);
        peer->handleMouseEvent(mouse, at, {}, 0.0f, 0.0f, time + 20 * i + 5, {}, 0);
    }
    ASSERT_TRUE(kivtest::serve_until([&] { return g_heard.size() >= 5; }));
    // Each press is a click (answered 0) before the double click.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"clickaction", "clickaction", "doubleclickaction", "invisaction 0",
                                                 "showtarget"}))
        << "the target (the holder's owner) hears it";
    // Shown again and clicked outside: closed, the target told.
    g_heard.clear();
    object_method(view, sym("vis"));
    ASSERT_TRUE(kivtest::serve_until([&] { return c->isShowing() && c->isCurrentlyModal(); }));
    c->inputAttemptWhenModal();
    EXPECT_FALSE(c->isVisible());
    EXPECT_FALSE(c->isCurrentlyModal());
    EXPECT_EQ(patcherview_get_visible(view), 0);
    EXPECT_EQ(g_heard, std::vector<std::string>{"showtarget"});
}
}  // namespace
