// The canvas without a display: its rounding of canvas units, the zoom
// mapping, the selections and what they announce, the grow handles the
// selection asks for, the listeners' hover notifications, and how box and
// cord components follow the model.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/classfactory.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatchline.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatcherscript.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "tests/support/objects.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/BoxSizingComponent.h"
#include "ui/canvas/CanvasRounding.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/view/BoxComponent.h"

namespace {

using kivtest::ui_box;
using kivtest::ui_document;
using kivtest::ui_line;

t_symbol *sym(const char *s) { return gensym(s); }

TEST(CanvasRounding, CanvasUnitsBecomePixelsByOneRule)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Halves go up, not away from zero: 2.5 gives 3, but -0.5 gives 0 and -1.5 gives -1.
    // Not-a-number becomes 0, and whatever lies beyond 2 to the 30th on either side is held at
    // that bound, since converting such a double to int would be undefined.
    struct Case {
        double value;
        int pixel;
    } cases[] = {
        {0.5, 1},     {1.5, 2},      {2.5, 3},   {-0.5, 0},    {-1.5, -1},          {0.49, 0},
        {10.5, 11},   {3.5, 4},      {nan, 0},   {inf, 1 << 30}, {-inf, -(1 << 30)}, {1e300, 1 << 30},
        {-1e300, -(1 << 30)}, {1073741824.7, 1 << 30}, {-2.6, -3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(canvasToPixel(c.value), c.pixel) << c.value;
    // Ties left after the small addition round to even.
    EXPECT_EQ(canvasToPixel(std::nextafter(2.5 - 1.5e-8, 0.0) + 0.0), 2);
}

class Canvas : public testing::Test {
protected:
    void SetUp() override
    {
        patcherview_initclass();
        // The list is static and shared by the tests, so what an earlier one heard is dropped
        // here.
        heard.clear();
    }
    void TearDown() override
    {
        // The hook is static too and may hold references to a finished test's local variables, so
        // it has to go before anything is freed.
        PatcherComponent::setSizingHandleHook(nullptr);
        // Views first, as each of them looks onto a patcher that must still be there while the
        // view is taken down.
        for (t_object *v : views)
            object_free(v);
        for (t_object *p : patchers)
            object_free(p);
    }
    // Opens a document and makes it the current one: box() and component() look in the patcher
    // opened last. A test may open several; all are kept and freed at the end.
    PatcherComponent *open(const std::string &text, bool unlocked = true)
    {
        t_object *p = kivtest::ui_patcher(text);
        // A function that returns a value cannot use ASSERT, which returns without one, so a
        // failure is only recorded here.
        EXPECT_NE(p, nullptr);
        patchers.push_back(p);
        view = kivtest::ui_bareview(p);
        views.push_back(view);
        // Documents open locked; the canvas is tested unlocked but where
        // a test locks it.
        if (unlocked)
            object_attr_setlong(view, sym("locked"), 0);
        patcher = p;
        return static_cast<PatcherComponent *>(object_method(view, sym("patchercomponent")));
    }
    // Null once the box is deleted, which several tests use as their check. After an undo it finds
    // the restored box by the same id.
    t_object *box(const char *id) { return jpatcher_getboxfromid(patcher, sym(id)); }
    BoxComponent *component(PatcherComponent *c, const char *id) { return c->boxComponentFromBox(box(id)); }

    // Declared first, so the toolkit is up before the other members are made and goes down after
    // them. TearDown, which frees views with their components, runs while it still exists.
    juce::ScopedJuceInitialiser_GUI toolkit;
    std::vector<t_object *> patchers, views;
    t_object *patcher = nullptr;
    t_object *view = nullptr;

public:
    // Static and public because the client's notify method is a free function and has no fixture
    // at hand.
    static std::vector<std::string> heard;
};

std::vector<std::string> Canvas::heard;

// ---- The view's clients hear the selection -----------------------------------------------------

struct Client {
    // The object header has to be the first member, since the kernel handles a pointer to the
    // struct as a pointer to a t_object.
    t_object ob;
};

void client_notify(Client *, t_symbol *, t_symbol *msg, void *, void *data)
{
    // Only changes of attributes are recorded, and those without data are skipped because the name
    // is asked of the data. Each notice leaves one entry, so the length of the list is the number
    // of notices.
    if (msg != sym("attr_modified") || !data)
        return;
    if (auto *name = static_cast<t_symbol *>(object_method(data, sym("getname"))))
        Canvas::heard.push_back(name->s_name);
}

t_object *attach_client(t_object *view)
{
    // The lambda sets up the class with the one method a client needs to hear the view, notify.
    t_kivclass *c = kivtest::nobox_class("canvastest_client", sizeof(Client), [](t_kivclass *k) {
        classbuild<Client>(k).addmethod<client_notify, A_CANT>("notify");
    });
    auto *client = static_cast<t_object *>(object_alloc(c));
    // From here on the view's notices reach the client. The caller detaches and frees it before
    // the test ends, while the view is still alive.
    object_attach_byptr(client, view);
    return client;
}

std::vector<t_object *> selected_boxes(PatcherComponent *c)
{
    std::vector<t_object *> out;
    // The order is that of the selection itself, which the tests compare, not the order of the
    // boxes in the patcher.
    for (SelectableComponent *s : c->getBoxSelection())
        out.push_back(s->getObject());
    return out;
}

std::vector<t_atom> atoms_of(const std::vector<t_object *> &objects)
{
    std::vector<t_atom> av(objects.size());
    // The atoms hold bare pointers and are good only as long as the objects are.
    for (size_t i = 0; i < objects.size(); ++i)
        atom_setobj(&av[i], objects[i]);
    return av;
}

TEST_F(Canvas, TheZoomRefusesFactorsThatWouldMakeItSingular)
{
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 10, 10)}));
    // Sets a factor different from 1, so that a refused call that fell back to a default would be
    // noticed.
    ASSERT_TRUE(c->ZoomTo(2.0));
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_FALSE(c->ZoomTo(bad)) << bad;
        EXPECT_EQ(c->getZoomController()->getZoomFactor(), 2.0) << bad;
        // The two ways in report in opposite senses: ZoomTo gives false for a refusal, the view's
        // function a non-zero error.
        EXPECT_NE(patcherview_set_zoomfactor(view, bad), 0) << bad;
    }
    EXPECT_DOUBLE_EQ(patcherview_get_zoomfactor(view), 2.0);
}

TEST_F(Canvas, NeighbouringBoxesShareTheirEdgeAtAnyZoom)
{
    // The first box ends at 10.3 + 20.35 = 30.65, exactly where the second begins.
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 10.3, 10, 20.35), ui_box("obj-2", "t", 30.65, 10, 20)}));
    for (double zoom : {0.5, 1.0, 1.5, 2.0, 3.3}) {
        ASSERT_TRUE(c->ZoomTo(zoom));
        // The two components overlap by their margins; their boxes meet at
        // 30.65: the left one's right edge less its margin is the right
        // one's left edge plus its margin, in pixels as well.
        const juce::Rectangle<int> a = component(c, "obj-1")->getBounds();
        const juce::Rectangle<int> b = component(c, "obj-2")->getBounds();
        // The component's right edge has to come from rounding the canvas position, not from
        // adding a rounded width to a rounded left side. At zoom 1 the latter gives 3.3 to 3 plus
        // 34.35 to 34, so 37, while 37.65 rounds to 38 and the neighbours would drift a pixel.
        const juce::Point<int> edge = c->getZoomController()->canvasToContent(30.65 + 7, 0);
        EXPECT_EQ(a.getRight(), edge.x) << zoom;
        EXPECT_EQ(b.getX(), c->getZoomController()->canvasToContent(30.65 - 7, 0).x) << zoom;
    }
}

TEST_F(Canvas, BoxComponentsAreLargerThanTheirBoxesByTheMargin)
{
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 20, 30, 40, 22)}));
    BoxComponent *b = component(c, "obj-1");
    ASSERT_NE(b, nullptr);
    struct Case {
        double zoom;
        int margin;
    } cases[] = {{1.0, 7}, {1.5, 11}, {0.5, 4}, {2.0, 14}};
    // The margin is 7 canvas units, scaled and then rounded with halves up: 10.5 becomes 11 at
    // zoom 1.5, and 3.5 becomes 4 at zoom 0.5.
    for (const Case &k : cases) {
        ASSERT_TRUE(c->ZoomTo(k.zoom));
        EXPECT_EQ(b->getMarginForScreen(), k.margin) << k.zoom;
    }
    ASSERT_TRUE(c->ZoomTo(1.0));
    // The box at (20, 30) of 40 by 22 grows by 7 on every side: it starts at (13, 23) and measures
    // 54 by 36.
    EXPECT_EQ(b->getBounds(), juce::Rectangle<int>(13, 23, 54, 36));
}

TEST_F(Canvas, SettingTheSameBoxesInAnotherOrderKeepsTheOrderAndSaysNothing)
{
    PatcherComponent *c = open(ui_document(
        {ui_box("obj-1", "t", 10, 10), ui_box("obj-2", "t", 10, 50), ui_box("obj-3", "t", 10, 90)}));
    t_object *client = attach_client(view);
    std::vector<t_atom> forward = atoms_of({box("obj-1"), box("obj-2"), box("obj-3")});
    c->setSelectedBoxes(3, forward.data());
    // One notice for each box that joins, not one for the whole call.
    EXPECT_EQ(heard, std::vector<std::string>(3, "selectedboxes"));
    heard.clear();
    std::vector<t_atom> backward = atoms_of({box("obj-3"), box("obj-2"), box("obj-1")});
    // The same three boxes form the same set, so nothing leaves or joins and there is nothing to
    // announce.
    c->setSelectedBoxes(3, backward.data());
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(selected_boxes(c), (std::vector<t_object *>{box("obj-1"), box("obj-2"), box("obj-3")}));
    // A new set: the ones that stay keep their place, the one that goes
    // leaves first, the new one comes last.
    std::vector<t_atom> other = atoms_of({box("obj-3"), box("obj-1")});
    c->setSelectedBoxes(2, other.data());
    // The call named the third box before the first, yet the earlier order stands. The single
    // notice is for the second box leaving.
    EXPECT_EQ(selected_boxes(c), (std::vector<t_object *>{box("obj-1"), box("obj-3")}));
    EXPECT_EQ(heard, std::vector<std::string>(1, "selectedboxes"));
    heard.clear();
    // A count of 0 needs no atoms and empties the selection.
    c->setSelectedBoxes(0, nullptr);
    EXPECT_TRUE(selected_boxes(c).empty());
    EXPECT_EQ(heard, std::vector<std::string>(2, "selectedboxes")) << "one notice per box that leaves";
    EXPECT_FALSE(component(c, "obj-1")->isSelected());
    // Detached before it is freed, so the view keeps no pointer to a dead client when it is freed
    // in TearDown.
    object_detach_byptr(client, view);
    object_free(client);
}

TEST_F(Canvas, TheSelectedObjectsComeBetweenClearedAtomsAndNeverPastTheCallersCount)
{
    PatcherComponent *c = open(ui_document(
        {ui_box("obj-1", "t", 10, 10), ui_box("obj-2", "t", 10, 50), ui_box("obj-3", "t", 10, 90)}));
    // Selected out of the document's order, so that the order checked below can only come from the
    // selection.
    std::vector<t_atom> all = atoms_of({box("obj-2"), box("obj-1"), box("obj-3")});
    c->setSelectedBoxes(3, all.data());
    long count = 0;
    t_atom *atoms = nullptr;
    // One cleared atom is asked for in front and two behind, so three boxes make 1 + 3 + 2 = 6.
    // With a null pointer passed in the method allocates the atoms, and the caller frees them.
    ASSERT_EQ(c->getSelectedBoxes(&count, &atoms, 1, 2), 0);
    ASSERT_EQ(count, 6);
    EXPECT_EQ(atom_gettype(atoms), A_NOTHING);
    // The objects start after the one leading atom, in selection order.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(atom_getobj(atoms + 1 + i), atom_getobj(all.data() + i));
    EXPECT_EQ(atom_gettype(atoms + 4), A_NOTHING);
    EXPECT_EQ(atom_gettype(atoms + 5), A_NOTHING);
    sysmem_freeptr(atoms);
    // Room for five where six are needed. The call must fail without writing past the end, and
    // leaves the count as the caller set it.
    t_atom small[5];
    count = 5;
    atoms = small;
    EXPECT_EQ(c->getSelectedBoxes(&count, &atoms, 1, 2), -1);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(c->getSelectedBoxes(nullptr, &atoms), -1);
    // In mapping mode nothing is selected to the outside.
    object_attr_setlong(view, sym("ismappingenabled"), 1);
    count = 0;
    atoms = nullptr;
    EXPECT_EQ(c->getSelectedBoxes(&count, &atoms), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(atoms, nullptr);
    object_attr_setlong(view, sym("ismappingenabled"), 0);
}

TEST_F(Canvas, SelectedBoxesAskForTheGrowHandlesTheirFlagsAllow)
{
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 10, 10)}));
    std::vector<std::pair<int, int>> made;
    // Collects the pair of numbers each new handle is made with, in the order of making. The
    // lambda refers to a local variable, which is why TearDown takes the hook away again.
    PatcherComponent::setSizingHandleHook([&](BoxComponent *, int h, int v) { made.emplace_back(h, v); });
    t_jbox *b = reinterpret_cast<t_jbox *>(box("obj-1"));
    // Without this the box would not be shown in the presentation, and the last three cases could
    // not select it.
    object_attr_setlong(box("obj-1"), sym("presentation"), 1);
    using Handles = std::vector<std::pair<int, int>>;
    // Presentation makes no difference to a box with growy. With neither flag it changes which
    // handles there are, and with growboth it doubles them from four to eight: the two of a plain
    // box, two more, then the usual four. The order counts, as whole lists are compared.
    struct Case {
        bool presentation, growy, growboth;
        Handles handles;
    } cases[] = {
        {false, false, false, {{7, 0}, {3, 2}, {3, 4}, {7, 6}}},
        {false, true, false, {{0, 0}, {2, 2}, {4, 4}, {6, 6}}},
        {false, false, true, {{0, 0}, {2, 2}, {4, 4}, {6, 6}}},
        {true, false, false, {{3, 3}, {7, 7}}},
        {true, true, false, {{0, 0}, {2, 2}, {4, 4}, {6, 6}}},
        {true, false, true, {{3, 3}, {7, 7}, {1, 1}, {5, 5}, {0, 0}, {2, 2}, {4, 4}, {6, 6}}},
    };
    for (const Case &k : cases) {
        // The flags are written directly into the box, so nothing is told of the change.
        // Deselecting and selecting again below is what has the handles made from the new flags.
        b->growy = k.growy;
        b->growboth = k.growboth;
        object_attr_setlong(view, sym("presentation"), k.presentation);
        c->deselectAll();
        // Cleared after the mode change and the deselection, so only handles made by the selection
        // that follows are compared.
        made.clear();
        t_atom a;
        atom_setobj(&a, box("obj-1"));
        c->setSelectedBoxes(1, &a);
        EXPECT_EQ(made, k.handles) << k.presentation << k.growy << k.growboth;
        // The hook only listens in: the handles are really made and counted by the canvas as well.
        EXPECT_EQ(c->getNumSizingHandles(), static_cast<int>(k.handles.size()));
    }
    c->deselectAll();
    EXPECT_EQ(c->getNumSizingHandles(), 0) << "a deselected box has no handles";
}

// A grow handle's square, filled and edged under the zoom, at one zoom
// after another (the edge, and the tables of both fills, are kept from one
// handle's paint to the next and moved to the next handle), in and out of
// presentation, painted where the last one was and elsewhere, clipped to
// itself as a handle's component is: as the square stroked afresh.
TEST_F(Canvas, AGrowHandlePaintsAsItsSquareStrokedAfreshAtEveryZoom)
{
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 10, 10)}));
    object_attr_setlong(box("obj-1"), sym("presentation"), 1);
    t_atom a;
    atom_setobj(&a, box("obj-1"));
    // Zoom 1.0 comes both first and last, so a return to an earlier zoom is tried too. Anything
    // kept from 0.2 and wrongly reused would show there.
    for (bool presentation : {false, true})
        for (double zoom : {1.0, 2.0, 0.5, 1.5, 0.2, 1.0}) {
            object_attr_setlong(view, sym("presentation"), presentation);
            // Handles are made afresh for each round, while what the paint code keeps passes from
            // the old handle to the new.
            c->deselectAll();
            c->setSelectedBoxes(1, &a);
            ASSERT_TRUE(c->ZoomTo(zoom));
            ASSERT_GT(c->getNumSizingHandles(), 0);
            BoxSizingComponent *handle = c->getSizingHandle(0);
            const juce::AffineTransform t = c->getZoomController()->getTransform();
            // The handle's size in canvas units times the zoom, rounded up, gives its whole
            // pixels. One more leaves room at the edge.
            const int side = static_cast<int>(std::ceil(BoxSizingComponent::handleSize(zoom) * zoom)) + 1;
            // Painting at (0, 0) twice covers a handle painted where the last one was; the other
            // points make the kept shapes move.
            for (const juce::Point<int> at : {juce::Point<int>(0, 0), juce::Point<int>(0, 0), juce::Point<int>(9, 5),
                                              juce::Point<int>(3, 14)}) {
                juce::Image painted(juce::Image::ARGB, 32, 32, true), fresh(juce::Image::ARGB, 32, 32, true);
                {
                    juce::Graphics g(painted);
                    g.setOrigin(at);
                    // Given after the origin is moved, so the clip lies at the handle's own place
                    // and not at the image's corner. Both images get the same clip, or their edges
                    // would differ for that reason alone.
                    g.reduceClipRegion(0, 0, side, side);
                    handle->paint(g, t);
                }
                {
                    juce::Graphics g(fresh);
                    g.setOrigin(at);
                    g.reduceClipRegion(0, 0, side, side);
                    juce::Path square;
                    // Inset by half a unit and one unit shorter than the handle: a stroke one unit
                    // wide, centred on this outline, then reaches exactly from 0 to the full size
                    // and no further.
                    const float length = BoxSizingComponent::handleSize(zoom) - 1.0f;
                    square.addRectangle(0.5f, 0.5f, length, length);
                    g.setColour(juce::Colours::white.withAlpha(0.7f));
                    g.fillPath(square, t);
                    // The edge is full black in a presentation and half transparent otherwise. It
                    // goes over the fill, so the order of the two matters where they overlap.
                    g.setColour(presentation ? juce::Colours::black : juce::Colours::black.withAlpha(0.5f));
                    g.strokePath(square, juce::PathStrokeType(1.0f), t);
                }
                // The loops stop at the first pixel that differs, which gives one message for each
                // image rather than one for each pixel.
                bool same = true;
                for (int y = 0; y < 32 && same; ++y)
                    for (int x = 0; x < 32 && same; ++x)
                        same = painted.getPixelAt(x, y) == fresh.getPixelAt(x, y);
                EXPECT_TRUE(same) << "zoom " << zoom << (presentation ? ", presentation" : "") << " at "
                                  << at.toString();
            }
        }
}

// A box whose text is being edited cannot be selected: the set stays as
// it was, but the refusal is still announced once.
struct Unselectable final : BoxComponent {
    using BoxComponent::BoxComponent;
    bool canSelect() override { return false; }
};

TEST_F(Canvas, AComponentThatCannotBeSelectedLeavesTheSetAsItWas)
{
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 10, 10)}));
    // A second component for the same box, living on the test's stack. The canvas keeps its own
    // component for it.
    Unselectable refusing(c, box("obj-1"));
    t_object *client = attach_client(view);
    // Added to the selection directly, because setSelectedBoxes takes objects and so has no way to
    // name this particular component.
    c->getBoxSelection().addToSelection(&refusing);
    EXPECT_EQ(c->getBoxSelection().getNumSelected(), 0);
    EXPECT_EQ(heard, std::vector<std::string>(1, "selectedboxes"));
    object_detach_byptr(client, view);
    object_free(client);
}

// ---- Listeners ---------------------------------------------------------------------------------

struct Recorder final : PatcherComponentListener {
    // In the initialisers the outer name is the member and the one in brackets the parameter. The
    // log belongs to the test and is shared by its recorders, so entries from several listeners
    // stand in the order they were called.
    Recorder(std::vector<std::string> *log, const char *name) : log(log), name(name) {}
    void note(const char *what) { log->push_back(name + std::string(":") + what); }
    void mouseEnterOutletArea(PatcherComponent *) override { note("enter outlet"); }
    void mouseExitOutletArea(PatcherComponent *) override { note("exit outlet"); }
    void mouseEnterInletArea(PatcherComponent *) override { note("enter inlet"); }
    void mouseExitInletArea(PatcherComponent *) override { note("exit inlet"); }
    void mouseEnterLine(PatcherComponent *) override { note("enter line"); }
    void mouseExitLine(PatcherComponent *) override { note("exit line"); }
    void mouseEnterLineLocked(PatcherComponent *) override { note("enter locked line"); }
    void mouseExitLineLocked(PatcherComponent *) override { note("exit locked line"); }
    void freeingLine(PatcherComponent *, PatchlineComponent *) override { note("freeing line"); }
    std::vector<std::string> *log;
    std::string name;
};

TEST_F(Canvas, TheHoverTargetTellsExitsThenEntriesToTheLastListenerFirst)
{
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 10, 10), ui_box("obj-2", "t", 10, 60)},
                                           {ui_line("obj-1", 0, "obj-2", 0)}));
    std::vector<std::string> log;
    c->addPatcherComponentListener(new Recorder(&log, "first"));
    c->addPatcherComponentListener(new Recorder(&log, "second"));
    BoxComponent *b = component(c, "obj-1");
    c->updateMouseNearParameters(HitOutlet, b, 0);
    // The same target again is no change, so the log below holds a single round of entries.
    c->updateMouseNearParameters(HitOutlet, b, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"second:enter outlet", "first:enter outlet"}));
    log.clear();
    // Another area of the same box. Every listener hears the exit before any of them hears the
    // entry, with the listener added last going first in both rounds.
    c->updateMouseNearParameters(HitInlet, b, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"second:exit outlet", "first:exit outlet", "second:enter inlet",
                                             "first:enter inlet"}));
    log.clear();
    // A freed box that is the hover target clears it first.
    jpatcher_deleteobj(patcher, box("obj-1"));
    EXPECT_EQ(log, (std::vector<std::string>{"second:exit inlet", "first:exit inlet", "second:freeing line",
                                             "first:freeing line"}))
        << "the hover target goes first, then the box's cord";
    // The canvas must not go on pointing at the component of a box that no longer exists.
    EXPECT_EQ(c->getHoverComponent(), nullptr);
}

TEST_F(Canvas, AFreedCordLeavesTheHoverTargetAndTellsTheListeners)
{
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 10, 10), ui_box("obj-2", "t", 10, 60)},
                                           {ui_line("obj-1", 0, "obj-2", 0)}));
    std::vector<std::string> log;
    c->addPatcherComponentListener(new Recorder(&log, "l"));
    t_object *line = jpatcher_get_firstline(patcher);
    PatchlineComponent *cord = c->patchlineComponentFromLine(line);
    ASSERT_NE(cord, nullptr);
    c->updateMouseNearParameters(HitPatchline, cord, 0);
    // The entry onto the cord is not what is tested here; only what its freeing tells is kept.
    log.clear();
    // The line is freed as an object, without going through the patcher, and the canvas still has
    // to let go of its component.
    object_free(line);
    EXPECT_EQ(log, (std::vector<std::string>{"l:exit line", "l:freeing line"}));
    EXPECT_EQ(c->patchlineComponentFromLine(line), nullptr);
    EXPECT_TRUE(c->getPatchlineComponents().isEmpty());
}

TEST_F(Canvas, TheSnapMarginPreferenceKeepsNoNegative)
{
    open(ui_document({}));
    t_atom a;
    atom_setlong(&a, -5);
    // The preference belongs to the class and not to one canvas, so the object and the attribute
    // may be null. The value -5 is taken without an error and stored as 0.
    EXPECT_EQ(patchercomponent_setboxsnapmargin(nullptr, nullptr, 1, &a), 0);
    EXPECT_EQ(PatcherComponent::s_boxsnapmargin, 0);
    atom_setlong(&a, 6);
    patchercomponent_setboxsnapmargin(nullptr, nullptr, 1, &a);
    long ac = 0;
    t_atom *av = nullptr;
    // With a null pointer passed in the getter allocates the atom, which the test frees.
    ASSERT_EQ(patchercomponent_getboxsnapmargin(nullptr, nullptr, &ac, &av), 0);
    EXPECT_EQ(atom_getlong(av), 6);
    sysmem_freeptr(av);
    // The margin is static and would carry over into later tests, so it is left at 2 and not at 6.
    atom_setlong(&a, 2);
    patchercomponent_setboxsnapmargin(nullptr, nullptr, 1, &a);
}

// ---- Following the model ------------------------------------------------------------------------

// The box components of a layer, back to front, by box id.
std::vector<std::string> layer_ids(juce::Component *layer)
{
    std::vector<std::string> ids;
    // A component's children are listed back to front, so the last id is the box in front.
    // Children of other kinds are passed over.
    for (juce::Component *child : layer->getChildren())
        if (auto *b = dynamic_cast<BoxComponent *>(child))
            ids.push_back(jbox_get_id(b->getBox())->s_name);
    return ids;
}

TEST_F(Canvas, BoxComponentsStackInThePatchersOrderInTheirLayer)
{
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 10, 10), ui_box("obj-2", "t", 10, 50),
                                            ui_box("obj-3", "t", 10, 90, 60, 22, ", \"background\": 1")}));
    // A document lists its boxes front to back.
    EXPECT_EQ(layer_ids(c->getBoxLayer()), (std::vector<std::string>{"obj-2", "obj-1"}));
    EXPECT_EQ(layer_ids(c->getBackgroundBoxLayer()), std::vector<std::string>{"obj-3"});
    // Brought to the front and sent to the back of its layer.
    jbox_bringtofront(reinterpret_cast<t_jbox *>(box("obj-2")));
    EXPECT_EQ(layer_ids(c->getBoxLayer()), (std::vector<std::string>{"obj-1", "obj-2"}));
    jbox_sendtoback(reinterpret_cast<t_jbox *>(box("obj-2")));
    EXPECT_EQ(layer_ids(c->getBoxLayer()), (std::vector<std::string>{"obj-2", "obj-1"}));
    // A foreground box made a background box moves to that layer.
    jbox_set_background(box("obj-2"), 1);
    EXPECT_EQ(layer_ids(c->getBoxLayer()), std::vector<std::string>{"obj-1"});
    // Only the number is checked here; where the newcomer stands beside the third box is left
    // open.
    EXPECT_EQ(layer_ids(c->getBackgroundBoxLayer()).size(), 2u);
}

TEST_F(Canvas, BoxesAndCordsComeAndGoWithTheirComponents)
{
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 10, 10)}));
    t_object *client = attach_client(view);
    t_object *controller = jpatcher_get_controller(patcher);
    ASSERT_NE(controller, nullptr);
    t_object *made = newobject_fromboxtext(patcher, "t b");
    ASSERT_NE(made, nullptr);
    // The component is there as soon as the box is, with no message loop run in between.
    ASSERT_NE(c->boxComponentFromBox(made), nullptr);
    EXPECT_EQ(c->getBoxComponents().size(), 2);
    t_object *line = jpatcher_doconnectobj(patcher, box("obj-1"), 0, made, 0);
    ASSERT_NE(line, nullptr);
    EXPECT_NE(c->patchlineComponentFromLine(line), nullptr);
    std::vector<t_atom> both = atoms_of({made});
    // Selected so that freeing the box also has to take it out of the selection.
    c->setSelectedBoxes(1, both.data());
    heard.clear();
    // Freed directly and not deleted through the patcher. Its component, the cord tied to it and
    // its place in the selection all have to go at once, with one notice for the box that leaves.
    object_free(made);
    EXPECT_EQ(c->boxComponentFromBox(made), nullptr);
    EXPECT_EQ(c->patchlineComponentFromLine(line), nullptr) << "the box's cord went with it";
    EXPECT_EQ(c->getBoxComponents().size(), 1);
    EXPECT_EQ(c->getBoxSelection().getNumSelected(), 0);
    EXPECT_EQ(heard, std::vector<std::string>(1, "selectedboxes"));
    object_detach_byptr(client, view);
    object_free(client);
}

TEST_F(Canvas, HiddenBoxesShowOnlyWhileUnlockedAndCordsHideInPresentation)
{
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 10, 10, 60, 22, ", \"hidden\": 1"),
                                            ui_box("obj-2", "t", 10, 60, 60, 22, ", \"presentation\": 1")},
                                           {ui_line("obj-1", 0, "obj-2", 0)}));
    // The same component pointers are asked throughout: a change of mode shows and hides
    // components and does not make new ones.
    BoxComponent *hidden = component(c, "obj-1");
    PatchlineComponent *cord = c->patchlineComponentFromLine(jpatcher_get_firstline(patcher));
    ASSERT_NE(cord, nullptr);
    EXPECT_TRUE(hidden->isVisible()) << "unlocked";
    object_attr_setlong(view, sym("locked"), 1);
    EXPECT_FALSE(hidden->isVisible());
    object_attr_setlong(view, sym("locked"), 0);
    EXPECT_TRUE(hidden->isVisible());
    std::vector<t_atom> all = atoms_of({box("obj-1"), box("obj-2")});
    c->setSelectedBoxes(2, all.data());
    t_atom line;
    atom_setobj(&line, jpatcher_get_firstline(patcher));
    c->setSelectedLines(1, &line);
    ASSERT_EQ(c->getLineSelection().getNumSelected(), 1);
    // Entering the presentation prunes both selections: the box that is not part of it and the
    // cord drop out, and the box that is part of it stays selected.
    object_attr_setlong(view, sym("presentation"), 1);
    EXPECT_FALSE(cord->isVisible());
    EXPECT_FALSE(hidden->isVisible()) << "not in the presentation";
    EXPECT_EQ(selected_boxes(c), std::vector<t_object *>{box("obj-2")});
    EXPECT_EQ(c->getLineSelection().getNumSelected(), 0);
    // The layer is hidden as a whole, whatever the state of the components in it.
    EXPECT_FALSE(c->getPatchingToolsLayer()->isVisible());
    c->setSelectedLines(1, &line);
    EXPECT_EQ(c->getLineSelection().getNumSelected(), 0) << "no cords are selected in presentation";
    object_attr_setlong(view, sym("presentation"), 0);
}

// A view made locked shows its cords as they are placed and hidden at its
// making, before any change of mode passes over its content again: each
// shown cord where its route lies, a hidden one not at all, and the hidden
// one shown in place once the view is unlocked.
TEST_F(Canvas, CordsOfAViewJustMadeLockedArePlacedAndHiddenAsTheyAre)
{
    // Written out by hand because the cord needs a hidden key, which ui_line is not given.
    const std::string hidden =
        "{\"patchline\": {\"source\": [\"obj-1\", 0], \"destination\": [\"obj-3\", 0], \"hidden\": 1}}";
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 10, 10, 60, 22), ui_box("obj-2", "t", 10, 80, 60, 22),
                                            ui_box("obj-3", "t", 120, 140, 60, 22)},
                                           {ui_line("obj-1", 0, "obj-2", 0), hidden}),
                               false);
    // Asserted because the test rests on it: open was told not to unlock, and unlocking would be
    // the very change of mode that is to be avoided here.
    ASSERT_TRUE(c->getLocked());
    struct Case {
        const char *to;
        bool shows;
    };
    for (const Case k : {Case{"obj-2", true}, Case{"obj-3", false}}) {
        SCOPED_TRACE(k.to);
        PatchlineComponent *cord = nullptr;
        // The cords are told apart by the box they lead to, so the walk does not depend on the
        // order in which the patcher lists them.
        for (t_object *l = jpatcher_get_firstline(patcher); l; l = jpatchline_get_nextline(l))
            if (jpatchline_get_box2(l) == box(k.to))
                cord = c->patchlineComponentFromLine(l);
        ASSERT_NE(cord, nullptr);
        EXPECT_EQ(cord->isVisible(), k.shows);
        if (k.shows) {
            EXPECT_FALSE(cord->getBounds().isEmpty());
            // Compares where the component is with where its route says it should be. A component
            // never placed would still have empty bounds, which the line before rules out.
            EXPECT_EQ(cord->getBounds(), cord->getComponentBounds()) << "placed where its route lies";
        }
    }
    object_attr_setlong(view, sym("locked"), 0);
    // Covers both cords: the hidden one was not shown until now and must have its place as soon as
    // it appears.
    for (PatchlineComponent *cord : c->getPatchlineComponents()) {
        EXPECT_TRUE(cord->isVisible());
        EXPECT_FALSE(cord->getBounds().isEmpty());
        EXPECT_EQ(cord->getBounds(), cord->getComponentBounds());
    }
}

// A box made in a view already locked or presenting shows as the view's
// mode has it (its component made alone, without the pass over all the
// content a mode change makes): hidden boxes only while unlocked, in a
// presentation only the boxes it holds; and it follows the next change.
TEST_F(Canvas, ABoxMadeInALockedOrPresentingViewShowsAsTheModeHasIt)
{
    struct Case {
        bool locked, presenting, hidden, inpresentation, shows;
    };
    // Both rules have to allow a box. Hidden and locked fails even for a box in the presentation,
    // as in the sixth case, while an ordinary box missing from the presentation fails even
    // unlocked, as in the fifth.
    const Case cases[] = {
        {false, false, true, false, true},   {true, false, true, false, false}, {true, false, false, false, true},
        {false, true, false, true, true},    {false, true, false, false, false}, {true, true, true, true, false},
        {true, true, false, true, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "locked " << k.locked << ", presenting " << k.presenting << ", hidden "
                                        << k.hidden << ", in the presentation " << k.inpresentation);
        PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 10, 10)}));
        // The modes are set before the box is made, so its component gets its visibility at its
        // making and not from a later change.
        object_attr_setlong(view, sym("locked"), k.locked);
        object_attr_setlong(view, sym("presentation"), k.presenting);
        t_object *made = newobject_sprintf(patcher, "@kivclass newobj @text \"t b\" @patching_rect 40 40 60 22 "
                                                    "@hidden %d @presentation %d",
                                           int(k.hidden), int(k.inpresentation));
        ASSERT_NE(made, nullptr);
        BoxComponent *b = c->boxComponentFromBox(made);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->isVisible(), k.shows);
        // With both modes off every box shows, whatever its flags, so all cases end alike. A
        // component that missed the change would stay hidden.
        object_attr_setlong(view, sym("presentation"), 0);
        object_attr_setlong(view, sym("locked"), 0);
        EXPECT_TRUE(b->isVisible()) << "unlocked, out of the presentation";
    }
}

TEST_F(Canvas, ALockedViewLetsABoxIgnoringClicksTakeNone)
{
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 10, 10, 60, 22, ", \"ignoreclick\": 1")}));
    BoxComponent *b = component(c, "obj-1");
    bool self = false, children = false;
    // The two answers come back through the references: whether the component itself takes clicks,
    // and whether its children do.
    b->getInterceptsMouseClicks(self, children);
    EXPECT_TRUE(self) << "unlocked: every box takes clicks";
    object_attr_setlong(view, sym("locked"), 1);
    b->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    // Were the children still to take clicks, one of them would catch the click and the box would
    // not be ignored after all.
    EXPECT_FALSE(children);
}

TEST_F(Canvas, ABoxOfAChainCanBeExtractedOnlyThroughInletAndOutletZero)
{
    struct Case {
        int inlet;
        bool extractable;
    } cases[] = {{0, true}, {1, false}};
    // The middle box has two inlets. In the second case the cord enters by inlet 1, and the box no
    // longer counts as a plain link in the chain.
    for (const Case &k : cases) {
        PatcherComponent *c = open(ui_document(
            {ui_box("obj-1", "t i", 10, 10), ui_box("obj-2", "+ 1", 10, 60), ui_box("obj-3", "print x", 10, 110)},
            {ui_line("obj-1", 0, "obj-2", k.inlet), ui_line("obj-2", 0, "obj-3", 0)}));
        EXPECT_EQ(PatcherComponent::canBoxBeExtracted(patcher, box("obj-2")), k.extractable) << k.inlet;
        if (!k.extractable)
            continue;
        c->extractBox(box("obj-2"));
        // Extracting joins the neighbours directly, outlet 0 of the first to inlet 0 of the last,
        // and removes both cords of the middle box.
        EXPECT_NE(jpatcher_getpatchline(patcher, box("obj-1"), 0, box("obj-3"), 0), nullptr);
        EXPECT_EQ(jpatcher_getpatchline(patcher, box("obj-1"), 0, box("obj-2"), 0), nullptr);
        EXPECT_EQ(jpatcher_getpatchline(patcher, box("obj-2"), 0, box("obj-3"), 0), nullptr);
    }
}

TEST_F(Canvas, DeletingTheSelectionRemovesBoxesAndCordsThroughTheController)
{
    // The cord joins the first and third boxes and does not touch the second. It can therefore go
    // only because it is selected itself, not along with the deleted box.
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t b", 10, 10), ui_box("obj-2", "t b", 10, 60),
                                            ui_box("obj-3", "t b", 10, 110)},
                                           {ui_line("obj-1", 0, "obj-3", 0)}));
    std::vector<t_atom> one = atoms_of({box("obj-2")});
    c->setSelectedBoxes(1, one.data());
    t_atom line;
    atom_setobj(&line, jpatcher_get_firstline(patcher));
    c->setSelectedLines(1, &line);
    // Boxes and cords are two separate selections, deleted here in one call that makes a single
    // undo step.
    c->deleteSelection();
    EXPECT_EQ(box("obj-2"), nullptr);
    EXPECT_EQ(jpatcher_get_firstline(patcher), nullptr);
    EXPECT_EQ(c->getBoxComponents().size(), 2);
    auto *controller = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher));
    // A single undo is called, so two steps would leave either the box or the cord missing below.
    jpatchercontroller_undo(controller);
    EXPECT_NE(box("obj-2"), nullptr) << "one undo step brings both back";
    EXPECT_NE(jpatcher_get_firstline(patcher), nullptr);
    EXPECT_EQ(c->getBoxComponents().size(), 3);
    // In mapping mode nothing is deleted.
    object_attr_setlong(view, sym("ismappingenabled"), 1);
    // The atoms are made again because undo brought the box back, and the pointer held from before
    // the deletion may be stale.
    std::vector<t_atom> again = atoms_of({box("obj-2")});
    c->setSelectedBoxes(1, again.data());
    c->deleteSelection();
    // The box is still found by its id, so the call did nothing although a box had been passed to
    // the selection.
    EXPECT_NE(box("obj-2"), nullptr);
    object_attr_setlong(view, sym("ismappingenabled"), 0);
}

}  // namespace
