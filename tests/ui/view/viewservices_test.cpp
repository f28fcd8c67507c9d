// The services a view offers other parts by message, without a display:
// the components it hands out, the components and layers of single boxes.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "tests/support/objects.h"
#include "tests/ui/uitest.h"
#include "graphics/menu/lookandfeel.h"
#include "kiv/linklist.h"
#include "kiv/parameter.h"
#include "ui/canvas/CanvasOverlays.h"
#include "ui/canvas/ParameterMappingOverlay.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherViewport.h"
#include "ui/canvas/PatcherComponentDisableScreen.h"
#include "ui/view/viewservices.h"
#include "ui/windows/PatcherFrameComponent.h"
#include "ui/windows/PatcherTabbedComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/patcherview_internal.h"

namespace {

using kivtest::ui_box;
using kivtest::ui_document;

// Each test opens a patcher from a small document, sends its view a message by name and checks the
// answer against the component tree or the view's fields. The fixture loads the patcher first,
// then builds the view, unlocks it and fetches the canvas, and later lookups go through the
// patcher and view stored last. A box from a second patcher serves as the foreign one that the
// view has no component for. Objects made on the way go into lists that TearDown frees while the
// toolkit is still up. Small classes registered by the tests play the owner, the sidebar item and
// the program object, and two globals carry what they hand out or hear.
t_symbol *sym(const char *s) { return gensym(s); }

// An owner that shows a component of its own in the view's place.
struct Owner {
    t_object ob;
};
// One component for the whole run, outside the fixture, so its address can be compared after the
// owner's method has returned. The tests only look at the address.
juce::Component g_ownercomponent;

void owner_getcomponent(Owner *, juce::Component **out)
{
    if (out)
        *out = &g_ownercomponent;
}

// The two kinds of owner need classes of their own, because the difference lies in whether the
// class has the getcomponent method at all. The mute kind also serves as a plain object elsewhere,
// as a temporary window and as the target of a click screen.
t_object *new_owner(bool answers)
{
    t_kivclass *c = answers ? kivtest::nobox_class("viewservices_owner", sizeof(Owner),
                                                   [](t_kivclass *k) {
                                                       classbuild<Owner>(k).addmethod<owner_getcomponent, A_CANT>(
                                                           "getcomponent");
                                                   })
                            : kivtest::nobox_class("viewservices_mute_owner", sizeof(Owner));
    return static_cast<t_object *>(object_alloc(c));
}

// What a message of the component table puts into its out argument.
void *out_of(t_object *view, const char *message, t_object *box = nullptr)
{
    // Starts at 1 instead of null, so a handler that never writes its out argument fails a test
    // that expects null.
    void *out = reinterpret_cast<void *>(1);
    // The box goes ahead of the out argument only when there is one. A null box therefore selects
    // the short form of the message, and this helper cannot be used to send a null box.
    if (box)
        object_method(view, sym(message), box, &out);
    else
        object_method(view, sym(message), &out);
    return out;
}

// Members are built in the order they are declared and destroyed in reverse, so the toolkit exists
// before the first component and outlasts the list of made objects. Keep it first.
class ViewServices : public testing::Test {
protected:
    void SetUp() override { patcherview_initclass(); }
    // Runs before the members are destroyed, so views and patchers go while the toolkit can still
    // take their components down.
    void TearDown() override { made.free(); }
    t_object *load(const std::string &text)
    {
        // Checked with EXPECT because ASSERT can only be used in a function that returns void. The
        // caller has to stop by itself on a null patcher.
        t_object *p = kivtest::ui_patcher(text);
        EXPECT_NE(p, nullptr);
        patchers.push_back(p);
        return p;
    }
    // Stores the patcher and view that box(), canvas() and call() work on, so it has to come
    // before them. A second call would redirect all three, while the earlier objects stay in the
    // lists and are still freed.
    PatcherComponent *open(const std::string &text)
    {
        patcher = load(text);
        view = kivtest::ui_bareview(patcher);
        views.push_back(view);
        object_attr_setlong(view, sym("locked"), 0);
        return canvas();
    }
    PatcherComponent *canvas() const
    {
        // The cast from void pointer is right only because the message answers a PatcherComponent
        // pointer, not one to a base class.
        return static_cast<PatcherComponent *>(object_method(view, sym("patchercomponent")));
    }
    t_object *box(const char *id) const { return jpatcher_getboxfromid(patcher, sym(id)); }
    // The argument types are spelled out so that plain literals such as 40 reach the method as
    // doubles. Deduced types would give an int and a wrong call signature.
    void showtarget(long show, double x, double y) { call<long, double, double>("showtarget", show, x, y); }
    // A direct call of a method that takes floating arguments, at its type.
    template <typename... A>
    void call(const char *message, A... args)
    {
        // The generic object_method passes its arguments as pointer-sized values, which does not
        // suit doubles, so the function is looked up and called at its exact type. The types given
        // must match the method's own, as the compiler cannot check them. A missing method ends
        // only this helper, and the test goes on after it.
        auto fn = reinterpret_cast<void (*)(t_object *, A...)>(reinterpret_cast<void (*)()>(zgetfn(view, sym(message))));
        ASSERT_NE(fn, nullptr) << message;
        fn(view, args...);
    }
    // A box of another patcher: it has no component in this view.
    t_object *stranger()
    {
        // Loads without touching the stored patcher, so box() still looks in the first one. The id
        // is obj-1 in both documents, which means a view that matched boxes by id instead of by
        // object would be caught.
        t_object *p = load(ui_document({ui_box("obj-1", "t", 10, 10)}));
        return jpatcher_getboxfromid(p, sym("obj-1"));
    }

    juce::ScopedJuceInitialiser_GUI toolkit;
    kivtest::UiObjects made;
    // Short names for the lists inside made. They must be declared after it, since they bind to
    // its members.
    std::vector<t_object *> &patchers = made.patchers, &views = made.views, &others = made.others;
    t_object *patcher = nullptr;
    t_object *view = nullptr;
};

// Where a message answers a base class pointer, the expected value is cast to juce::Component
// before it becomes a void pointer, because a base part can lie at another address than the whole
// object.
TEST_F(ViewServices, TheComponentTableAnswersTheCanvasAndItsPartsOrNull)
{
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 10, 10)}));
    ASSERT_NE(c, nullptr);
    t_object *other = stranger();
    struct Case {
        const char *message;
        t_object *box;
        void *expected;
    } cases[] = {
        {"patchercomponent", nullptr, c},
        {"patchercontentcomponent", nullptr, c->getContentComponent()},
        // No owner and no frame: the canvas is what the window shows.
        {"getcomponent", nullptr, static_cast<juce::Component *>(c)},
        {"getframecomponent", nullptr, nullptr},
        {"getframecomponent_nosearch", nullptr, nullptr},
        {"mappingoverlaycomponent", nullptr, static_cast<juce::Component *>(c->getViewport()->getMappingOverlay())},
        {"boxcomponent", box("obj-1"), c->boxComponentFromBox(box("obj-1"))},
        {"boxcomponent", other, nullptr},
        {"getcontainedcomponent", box("obj-1"), nullptr},
        {"getcontainedcomponent", other, nullptr},
    };
    // Compares raw addresses, so one loop serves answers of different types. The check after it
    // makes sure the boxcomponent row did not pass by comparing null with null.
    for (const Case &k : cases)
        EXPECT_EQ(out_of(view, k.message, k.box), k.expected) << k.message;
    EXPECT_NE(c->boxComponentFromBox(box("obj-1")), nullptr);
    // Without a frame or tabs, the view itself is its window's root and
    // current tab.
    EXPECT_EQ(object_method(view, sym("rootpatcherview")), view);
    EXPECT_EQ(object_method(view, sym("currenttabpatcherview")), view);
}

TEST_F(ViewServices, AnOwnerWithItsOwnComponentIsAskedForIt)
{
    t_object *p = load(ui_document({}));
    // Both rounds put a view on the same patcher, so the owner is what differs: the first has
    // getcomponent, the second does not.
    for (bool answers : {true, false}) {
        t_object *owner = new_owner(answers);
        others.push_back(owner);
        t_atom a[2];
        atom_setobj(a, owner);
        atom_setsym(a + 1, sym(""));
        t_object *v = kivtest::ui_view(p, {a[0], a[1]});
        ASSERT_NE(v, nullptr);
        views.push_back(v);
        // Asked before the frame is looked up, since this call may create the frame that the
        // expected value below depends on.
        void *got = out_of(v, "getcomponent");
        // Else the frame of the view's window (made on that first call),
        // else the canvas.
        void *frame = out_of(v, "getframecomponent_nosearch");
        // Goes through both types on purpose: first the type the message answers, then the base
        // class that getcomponent answers, so that the addresses can be compared.
        void *canvas = static_cast<juce::Component *>(
            static_cast<PatcherComponent *>(object_method(v, sym("patchercomponent"))));
        EXPECT_EQ(got, answers ? static_cast<void *>(&g_ownercomponent) : frame ? frame : canvas) << answers;
    }
}

// The test keeps both components in its own unique pointers, so the boxes only borrow them and
// must not delete them.
TEST_F(ViewServices, ABoxEmbedsLetsGoOfAndLosesItsContainedComponent)
{
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 10, 10), ui_box("obj-2", "t", 100, 10)}));
    BoxComponent *b = c->boxComponentFromBox(box("obj-1"));
    ASSERT_NE(b, nullptr);
    t_object *other = stranger();
    auto held = std::make_unique<juce::Component>();
    auto plain = std::make_unique<juce::Component>();

    object_method(view, sym("setcontainedcomponent"), box("obj-1"), held.get());
    EXPECT_EQ(out_of(view, "getcontainedcomponent", box("obj-1")), held.get());
    EXPECT_EQ(held->getParentComponent(), b);
    EXPECT_TRUE(held->isVisible());
    // Another box of the canvas holds its own; a box without a component
    // in this canvas takes nothing.
    object_method(view, sym("setcontainedcomponentnotransform"), box("obj-2"), plain.get());
    EXPECT_EQ(out_of(view, "getcontainedcomponent", box("obj-2")), plain.get());
    // The component offered here already sits in obj-2. The refused call must leave it there,
    // which the parent check below shows.
    object_method(view, sym("setcontainedcomponent"), other, plain.get());
    EXPECT_EQ(out_of(view, "getcontainedcomponent", other), nullptr);
    EXPECT_EQ(plain->getParentComponent(), c->boxComponentFromBox(box("obj-2")));
    // Forgetting on a box without a component is harmless.
    object_method(view, sym("forgetcontainedcomponent"), other);
    // The component goes first: the box holds it by a safe pointer.
    held.reset();
    // The component was deleted while embedded, with no message sent to the box, and the answer
    // must turn to null instead of a stale address.
    EXPECT_EQ(out_of(view, "getcontainedcomponent", box("obj-1")), nullptr);
    b->removeChildComponent(plain.get());
}

// The first request for a layer name gives a layer for a box of this canvas. The other layer
// messages answer -1 when the box has no component here.
TEST_F(ViewServices, BoxLayersNeedAComponentInThisCanvas)
{
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 10, 10)}));
    ASSERT_NE(c, nullptr);
    t_object *other = stranger();
    t_symbol *layer = sym("marks");
    EXPECT_NE(object_method(view, sym("getboxlayer"), box("obj-1"), layer), nullptr);
    EXPECT_EQ(object_method(view, sym("getboxlayer"), other, layer), nullptr);
    struct Case {
        const char *message;
        bool withname;
    } cases[] = {{"invalidateboxlayer", true}, {"removeboxlayer", true}, {"invalidateallboxlayers", false}};
    // The order matters a little: the layer is removed in the second round, and the third must
    // still answer something other than -1 for a box that has lost it.
    for (const Case &k : cases) {
        auto answer = [&](t_object *b) {
            // object_method returns a pointer, so the result is turned into a signed integer
            // before it is compared with -1.
            return reinterpret_cast<t_atom_long>(k.withname ? object_method(view, sym(k.message), b, layer)
                                                            : object_method(view, sym(k.message), b));
        };
        EXPECT_EQ(answer(other), -1) << k.message;
        EXPECT_NE(answer(box("obj-1")), -1) << k.message;
    }
}

TEST_F(ViewServices, AChildComponentStandsInFrontOnTheCanvas)
{
    PatcherComponent *c = open(ui_document({}));
    auto child = std::make_unique<juce::Component>();
    object_method(view, sym("setchildcomponent"), child.get());
    EXPECT_EQ(child->getParentComponent(), c);
    EXPECT_TRUE(child->isVisible());
    // In front of every other child but the screens that cover the canvas.
    const int at = c->getIndexOfChildComponent(child.get());
    // Children with a higher index are drawn in front, so whatever follows the new child has to be
    // one of those kept on top.
    for (int i = at + 1; i < c->getNumChildComponents(); ++i)
        EXPECT_TRUE(c->getChildComponent(i)->isAlwaysOnTop()) << i;
    // The child belongs to the test, so it is taken off the canvas before its unique pointer
    // deletes it.
    c->removeChildComponent(child.get());
}

}  // namespace

namespace {

// An owner whose status progress a toolbar icon shows.
struct ProgressOwner {
    t_object ob;
};
// Answers through the return atom, with 0 as the error code. The fixed 50 is what makes the
// toolbar's progress bar half full.
t_kiv_err progressowner_percent(ProgressOwner *, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (rv)
        atom_setfloat(rv, 50);
    return 0;
}

// The rows build on each other: the first disableui stays in force until the last row lifts it. In
// between, devicestate shows its own screen for 2 with 1, but not for 1 with 1 or 2 with 0.
TEST_F(ViewServices, ScreensCoverTheCanvasOnRequestAndTakeThePartnersFreezeColour)
{
    PatcherComponent *c = open(ui_document({}));
    PatcherComponentDisableScreen *ui = c->getDisableUIScreen();
    PatcherComponentDisableScreen *device = c->getDeviceStateScreen();
    ASSERT_NE(ui, nullptr);
    ASSERT_NE(device, nullptr);
    struct Step {
        const char *message;
        long a, b;
        bool ui, device;
    } steps[] = {
        {"disableui", 1, 0, true, false},   {"devicestate", 1, 1, true, false}, {"devicestate", 2, 1, true, true},
        {"devicestate", 2, 0, true, false}, {"disableui", 0, 0, false, false},
    };
    for (const Step &s : steps) {
        // The longs are passed as pointers so that each fills a whole argument slot of the untyped
        // call.
        object_method(view, sym(s.message), reinterpret_cast<void *>(s.a), reinterpret_cast<void *>(s.b));
        EXPECT_EQ(ui->isVisible(), s.ui) << s.message << " " << s.a << " " << s.b;
        EXPECT_EQ(device->isVisible(), s.device) << s.message << " " << s.a << " " << s.b;
    }
    object_method(view, sym("colors_changed"), nullptr);
    t_jrgba freeze{0, 0, 0, 0};
    vell_default_color_rgba(&freeze, 42);
    // Only red, green and blue come from the default colour. The alpha is fixed at 100 of 255,
    // whatever the colour itself carries.
    const juce::Colour expected =
        juce::Colour::fromFloatRGBA(float(freeze.red), float(freeze.green), float(freeze.blue), 100.0f / 255.0f);
    EXPECT_EQ(device->getColour().getARGB(), expected.getARGB());
}

TEST_F(ViewServices, BoxesFlashAndAKeptFlashFadesOnRequest)
{
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 10, 10), ui_box("obj-2", "t", 200, 100)}));
    // One box is named by its object and the other by its id, as the message accepts both in the
    // same list.
    t_atom boxes[2];
    atom_setobj(boxes, box("obj-1"));
    atom_setsym(boxes + 1, sym("obj-2"));
    // Not kept: the flash goes by itself and nothing is answered.
    auto *t = static_cast<TingeComponent *>(object_method(view, sym("tinge"), reinterpret_cast<void *>(2), boxes,
                                                          nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(c->getNumKeptTinges(), 0);
    t = static_cast<TingeComponent *>(object_method(view, sym("tinge"), reinterpret_cast<void *>(2), boxes, nullptr,
                                                    nullptr, nullptr, reinterpret_cast<void *>(1)));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(c->getNumKeptTinges(), 1);
    // The flash spans both boxes (grown a little around them).
    const juce::Rectangle<int> shown = t->getBounds();
    // The boxes' span, from (10, 10) to (260, 122), at zoom 1.
    EXPECT_TRUE(shown.contains(juce::Rectangle<int>(10, 10, 250, 112))) << shown.toString();
    // The boxes span 250 pixels across, so the margins of both sides together must stay under 20.
    EXPECT_LT(shown.getWidth(), 250 + 20) << shown.toString();
    object_method(view, sym("fadetinge"), t, reinterpret_cast<void *>(-1));
    EXPECT_EQ(c->getNumKeptTinges(), 0);
    // Boxes that name nothing flash nothing.
    t_atom nobody;
    atom_setsym(&nobody, sym("obj-99"));
    // Called directly, since the answer for an id that no box has is what counts: null, although
    // the flash is asked for as a kept one.
    EXPECT_EQ(patcherview_showboxes(reinterpret_cast<t_patcherview *>(view), 1, &nobody, nullptr, true, false, true,
                                    true),
              nullptr);
    EXPECT_EQ(c->getNumKeptTinges(), 0);
}

TEST_F(ViewServices, ThePalettesTargetShowsAndGoesAndGoingTwiceIsHarmless)
{
    PatcherComponent *c = open(ui_document({}));
    // Hiding before anything was shown must work too, so the first call comes ahead of the first
    // show.
    showtarget(0, 0, 0);
    EXPECT_EQ(c->getPaletteTarget(), nullptr);
    showtarget(1, 40, 50);
    EXPECT_NE(c->getPaletteTarget(), nullptr);
    showtarget(0, 0, 0);
    EXPECT_EQ(c->getPaletteTarget(), nullptr);
    showtarget(0, 0, 0);
    EXPECT_EQ(c->getPaletteTarget(), nullptr);
}

// The list holds plain object pointers, so two mute owners can stand for windows.
TEST_F(ViewServices, TemporaryWindowsAreListedAndTakenOutOneByOne)
{
    open(ui_document({}));
    t_object *a = new_owner(false), *b = new_owner(false);
    others.push_back(a);
    others.push_back(b);
    auto *x = reinterpret_cast<t_patcherview *>(view);
    object_method(view, sym("removetempwindow"), a);
    // Removing from a view that has no list yet must not create one.
    EXPECT_EQ(x->tempwindows, nullptr);
    for (t_object *w : {a, b, a})
        object_method(view, sym("addtempwindow"), w);
    object_method(view, sym("removetempwindow"), a);
    ASSERT_NE(x->tempwindows, nullptr);
    std::vector<void *> left;
    for (long i = 0; i < linklist_getsize(x->tempwindows); ++i)
        left.push_back(linklist_getindex(x->tempwindows, i));
    // Adding a, b, a keeps the duplicate. One removal takes out only the first a, which leaves b,
    // a.
    EXPECT_EQ(left, (std::vector<void *>{b, a}));
}

TEST_F(ViewServices, ToolbarIconsGetABadgeOrAProgressBarOnlyWhenEnabled)
{
    t_kivclass *pc = kivtest::nobox_class("viewservices_progress", sizeof(ProgressOwner), [](t_kivclass *k) {
        classbuild<ProgressOwner>(k).addmethod<progressowner_percent, A_GIMMEBACK>("getstatuspercent");
    });
    t_object *owner = static_cast<t_object *>(object_alloc(pc));
    others.push_back(owner);
    t_object *p = load(ui_document({}));
    t_atom a[2];
    atom_setobj(a, owner);
    atom_setsym(a + 1, sym(""));
    // Stored in the fixture's view because call() sends to it. It is made here instead of through
    // open(), which gives no way to pass an owner.
    view = kivtest::ui_view(p, {a[0], a[1]});
    ASSERT_NE(view, nullptr);
    views.push_back(view);
    // The console flags are set straight in the view's struct, so no console window is needed.
    auto *x = reinterpret_cast<t_patcherview *>(view);
    const juce::Colour badge = KivLookAndFeel::themeColour("toolbar_badge");
    const juce::Colour off = KivLookAndFeel::themeColour("toolbar_enabled_off");
    struct Case {
        const char *command;
        long enabled;
        char showing, error;
        // The pixel looked at and the colour it takes (transparent: none).
        int px, py;
        juce::Colour colour;
    } cases[] = {
        {"openkivwindowsidebar", 1, 1, 1, 26, 10, badge},
        {"openkivwindowsidebar", 1, 1, 0, 26, 10, off},
        {"openkivwindowsidebar", 1, 0, 1, 26, 10, juce::Colours::transparentBlack},
        {"openkivwindowsidebar", 0, 1, 1, 26, 10, juce::Colours::transparentBlack},
        // Half of the bar's 0.8 width from 0.1 w: the left half is cyan.
        {"quopstatus", 1, 0, 0, 8, 24, juce::Colours::cyan},
        {"quopremotebuild", 1, 0, 0, 8, 24, juce::Colours::transparentBlack},
        {"packagemanager", 1, 0, 0, 26, 10, juce::Colours::transparentBlack},
    };
    for (const Case &k : cases) {
        x->consoleshowing = k.showing;
        x->consoleerror = k.error;
        // Cleared to transparent at the start, so an alpha of 0 at the pixel means nothing was
        // painted there.
        juce::Image image(juce::Image::ARGB, 32, 32, true);
        {
            // The inner block ends the Graphics before the pixel is read, so drawing it may still
            // hold back has reached the image.
            juce::Graphics g(image);
            call<t_symbol *, long, long, juce::Graphics *, double, double>("paintovericon", sym(k.command),
                                                                            k.enabled, 0L, &g, 32.0, 32.0);
        }
        // At 32 pixels the progress bar starts at 3.2 and is 25.6 wide. Half of that ends at 16,
        // so the pixel at x 8 lies in the filled part.
        const juce::Colour got = image.getPixelAt(k.px, k.py);
        if (k.colour.isTransparent()) {
            EXPECT_EQ(got.getAlpha(), 0) << k.command << " " << k.enabled;
        } else {
            // A tolerance of 40 on each channel, with alpha above 150, lets a smoothed or slightly
            // translucent pixel pass.
            EXPECT_NEAR(got.getRed(), k.colour.getRed(), 40) << k.command;
            EXPECT_NEAR(got.getGreen(), k.colour.getGreen(), 40) << k.command;
            EXPECT_NEAR(got.getBlue(), k.colour.getBlue(), 40) << k.command;
            EXPECT_GT(got.getAlpha(), 150) << k.command;
        }
    }
}

// Goes through the click screen messages twice, before and after the window has a frame. The first
// pass must simply do nothing.
TEST_F(ViewServices, AWindowsFrameTakesAClickScreenAndAnswersTheCurrentTabsView)
{
    jwind_initclass();
    t_object *p = load(ui_document({}));
    t_object *v = kivtest::ui_view(p);
    ASSERT_NE(v, nullptr);
    views.push_back(v);
    // Without its frame yet the view is its own current tab; the click
    // screen has nowhere to go.
    EXPECT_EQ(object_method(v, sym("currenttabpatcherview")), v);
    t_object *target = new_owner(false);
    others.push_back(target);
    auto add = [&](t_object *o) {
        using fn = void (*)(t_object *, t_object *, long, long, long, long);
        reinterpret_cast<fn>(reinterpret_cast<void (*)()>(zgetfn(v, sym("addclickscreen"))))(v, o, 1, 0, 1, 0);
    };
    add(target);
    object_method(v, sym("removeclickscreen"));
    // Asking for the component is what brings the frame into being, so the checks on
    // framecomponent have to follow it.
    void *frame = out_of(v, "getcomponent");
    auto *x = reinterpret_cast<t_patcherview *>(v);
    ASSERT_NE(x->framecomponent, nullptr);
    ASSERT_EQ(frame, static_cast<juce::Component *>(x->framecomponent));
    // The frame may have no tabs, in which case the view still counts as its own current tab.
    EXPECT_EQ(object_method(v, sym("currenttabpatcherview")),
              x->framecomponent->tabs ? x->framecomponent->tabs->getCurrentTabView() : v);
    // A null target must not leave a screen that covers the window and leads nowhere.
    add(nullptr);
    EXPECT_EQ(x->framecomponent->clickScreen, nullptr);
    add(target);
    EXPECT_NE(x->framecomponent->clickScreen, nullptr);
    EXPECT_TRUE(x->framecomponent->clickScreen->isAlwaysOnTop());
    object_method(v, sym("removeclickscreen"));
    EXPECT_EQ(x->framecomponent->clickScreen, nullptr);
    // A second removal, with no screen left, must be harmless.
    object_method(v, sym("removeclickscreen"));
}

// A sidebar item, and the program object that hears "showdoc".
struct Item {
    t_object ob;
    t_symbol *kind;
    t_symbol *name;
};
struct App {
    t_object ob;
};
// Global because the method that fills it is called by the message system and gets no pointer to
// the test.
std::vector<std::string> g_docs;
void app_showdoc(App *, t_symbol *, long ac, t_atom *av)
{
    // The count is tested before the atom is read. A message without a symbol is recorded as a
    // question mark, so it fails the comparison instead of going unnoticed.
    g_docs.push_back(ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av)->s_name : "?");
}

TEST_F(ViewServices, SidebarDocumentsGoToTheProgramByTheirKind)
{
    t_kivclass *ic = kivtest::nobox_class("viewservices_item", sizeof(Item), [](t_kivclass *k) {
        // Both attributes are stored directly in the struct's fields by offset, so the fields must
        // stay symbol pointers.
        class_addattr(k, attr_offset_new("kind", gensym("symbol"), 0, nullptr, nullptr, offsetof(Item, kind)));
        class_addattr(k, attr_offset_new("name", gensym("symbol"), 0, nullptr, nullptr, offsetof(Item, name)));
    });
    t_kivclass *ac = kivtest::nobox_class("viewservices_app", sizeof(App), [](t_kivclass *k) {
        classbuild<App>(k).addmethod<app_showdoc>("showdoc");
    });
    t_object *app = static_cast<t_object *>(object_alloc(ac));
    t_object *item = static_cast<t_object *>(object_alloc(ic));
    others.push_back(item);
    t_object *before = gensym("kiv")->s_thing;
    // The program object is found through this symbol, so the test's own takes its place for a
    // while. The old one is put back at the end, before the new one is freed, or the symbol would
    // point at a dead object.
    gensym("kiv")->s_thing = app;
    // Longer than the name that gets through: of the 600 letters 511 are kept, and the ending
    // still follows in full.
    const std::string longname(600, 'x');
    struct Case {
        const char *kind;
        std::string name;
        std::vector<std::string> docs;
    } cases[] = {
        {"tutorial", "basics", {"basics.kivtut.xml"}},
        {"vignette", "timing", {"timing.kivvig.xml"}},
        {"topic", "midi", {"midi.kivvig.xml"}},
        {"tutorial", longname, {std::string(511, 'x') + ".kivtut.xml"}},
        {"recipe", "soup", {}},
    };
    for (const Case &k : cases) {
        // Emptied for each row, so the recipe row, a kind that sends nothing, is compared with an
        // empty list and not with the row before.
        g_docs.clear();
        object_attr_setsym(item, sym("kind"), sym(k.kind));
        object_attr_setsym(item, sym("name"), gensym(k.name.c_str()));
        objectinfo_open(item);
        EXPECT_EQ(g_docs, k.docs) << k.kind << " " << k.name.size();
    }
    // Opening no item at all must return quietly.
    objectinfo_open(nullptr);
    gensym("kiv")->s_thing = before;
    // Freed here and not through the fixture's list, so it must not be added to that list as well.
    object_free(app);
}

}  // namespace
