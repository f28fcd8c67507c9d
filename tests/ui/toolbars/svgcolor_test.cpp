// The SVG button box without a display: its colour tables (replacing,
// dropping, the colour attributes, numbers out of range), which table
// colours the button in which state, clearing, its components in the views
// of its patcher (value, toggling, notifications, reloading, pulsation), the
// pixels a component paints and its drag image, and the errors it posts.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graphics/text/jsvg_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/registry.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"
#include "tests/support/temp_tree.h"
#include "tests/ui/toolbars/iconfolder.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/toolbars/SvgButtonComponent.h"
#include "ui/toolbars/svgcolor.h"
#include "ui/view/BoxComponent.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

// A black 40 x 40 square on a white one twice its size: the picture's two
// colours are exactly opaque black and opaque white.
const char *const kSquares = "<svg xmlns='http://www.w3.org/2000/svg' width='80' height='80'>"
                             "<rect width='80' height='80' fill='#ffffff'/>"
                             "<rect x='20' y='20' width='40' height='40' fill='#000000'/></svg>";
// Half as wide as it is high, so with its proportions kept it cannot fill a square; the reload
// test tells it from kSquares by the empty corner.
const char *const kSmall = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='20'>"
                           "<rect width='10' height='20' fill='#000000'/></svg>";

// Builds the JSON of one button. The extra text is spliced in directly after the rectangle's
// closing bracket, so it must be empty or begin with a comma.
std::string svg_box(const std::string &id, const std::string &extra, double w = 200, double h = 100)
{
    return "{\"box\": {\"kivclass\": \"svgcolor\", \"id\": \"" + id + "\", \"patching_rect\": [10.0, 10.0, " +
           std::to_string(w) + ", " + std::to_string(h) + "]" + extra + "}}";
}

// What a client attached to a box hears.
struct Listener {
    // The object header has to stay the first member, because the same memory is used both as a
    // t_object and as a Listener. The vector belongs to the fixture and is only pointed at.
    t_object ob;
    std::vector<std::string> *heard;
};
t_kiv_err listener_notify(Listener *x, t_symbol *, t_symbol *msg, void *, void *)
{
    // Attribute changes are left out, so that a test can compare the whole list with the mouse
    // notifications it expects.
    if (msg != sym("attr_modified"))
        x->heard->push_back(msg->s_name);
    return KIV_ERR_NONE;
}

// Makes a single click without modifiers at (5, 5), pressed and released at the same point and
// time. Since nothing really moves, the last argument alone tells the component whether the mouse
// was dragged in between.
juce::MouseEvent event_on(juce::Component &c, bool dragged)
{
    const juce::Point<float> p(5, 5);
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys(),
                            juce::MouseInputSource::defaultPressure, 0, 0, 0, 0, &c, &c, now, p, now, 1, dragged);
}

// Each test builds its boxes with show(), which makes a patcher and one view and records both for
// release. button() and object() look an id up in the patcher shown last, so after a second show()
// they no longer reach the first one's boxes.
class SvgColor : public testing::Test {
protected:
    // Both classes must be registered before show() builds a document that uses them, and the icon
    // folder must exist before a button looks for its file.
    void SetUp() override
    {
        patcherview_initclass();
        svgcolor_initclass();
        kivtest::use_icon_folder(tree, "squares.svg", kSquares);
    }
    void TearDown() override
    {
        // The boxes go first, while the listener attached to one of them is still alive to receive
        // what it is sent; only then is the listener freed.
        made.free();
        if (listener)
            object_free(listener);
        // Drawings are cached by name beyond the life of a box. Without this, a later test that
        // writes other contents under the same name could be given the old picture.
        jsvg_uncache_drawable(sym("squares.svg"));
        jsvg_uncache_drawable(sym("swapped.svg"));
        path_setdefault(0, 0);
    }

    // A patcher of the boxes, shown in one view without a window.
    t_object *show(const std::vector<std::string> &boxes)
    {
        patcher = kivtest::ui_patcher(kivtest::ui_document(boxes));
        EXPECT_NE(patcher, nullptr);
        made.patchers.push_back(patcher);
        return addview();
    }
    // Adds one more view of the current patcher. It is put at the end of the list of views, which
    // a test that frees the newest view itself relies on.
    t_object *addview()
    {
        t_object *v = kivtest::ui_bareview(patcher);
        EXPECT_NE(v, nullptr);
        made.views.push_back(v);
        object_attr_setlong(v, sym("locked"), 1);
        return v;
    }
    t_svgcolor *button(const char *id) const { return svgcolor_of(jpatcher_getboxfromid(patcher, sym(id))); }
    t_object *object(const char *id) const { return reinterpret_cast<t_object *>(button(id)); }

    // Sends the numbers as float atoms. An empty vector sends the message with no arguments.
    void send(t_object *o, const char *message, const std::vector<double> &numbers)
    {
        std::vector<t_atom> av(numbers.size());
        for (size_t i = 0; i < numbers.size(); ++i)
            atom_setfloat(&av[i], numbers[i]);
        object_method_typed(o, sym(message), static_cast<long>(av.size()), av.data(), nullptr);
    }
    // With a null name the message goes out with no arguments, as the count is then 0; the atom is
    // still set so that it never holds garbage. With a name it carries one symbol.
    void send(t_object *o, const char *message, const char *name = nullptr)
    {
        t_atom a;
        atom_setsym(&a, name ? sym(name) : sym(""));
        object_method_typed(o, sym(message), name ? 1 : 0, &a, nullptr);
    }
    // Attaches a listener to the object and returns the list it fills. What happened before the
    // call is not in the list, so call it after show(). The fixture holds one listener, which
    // TearDown frees.
    std::vector<std::string> &listen(t_object *o)
    {
        t_kivclass *c = kivtest::nobox_class("svgcolor_test_listener", sizeof(Listener), [](t_kivclass *k) {
            classbuild<Listener>(k).addmethod<listener_notify, A_CANT>("notify");
        });
        listener = static_cast<t_object *>(object_alloc(c));
        // Set before attaching, because a notification may come as soon as the listener is
        // registered and writes through this pointer.
        reinterpret_cast<Listener *>(listener)->heard = &heard;
        object_attach_byptr_register(listener, o, sym("box"));
        return heard;
    }
    // Paints the component at scale 1, so that a pixel of the image has the same coordinates as in
    // the component. ARGB keeps the alpha, by which the tests tell unpainted places.
    static juce::Image drawn(juce::Component &c)
    {
        return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
    }

    // Declared first so that it is built before the other members and destroyed after them: JUCE
    // has to be running as long as components may exist.
    juce::ScopedJuceInitialiser_GUI toolkit;
    kivtest::TempTree tree{"kivsvgcolor"};
    kivtest::UiObjects made;
    t_object *patcher = nullptr;
    t_object *listener = nullptr;
    std::vector<std::string> heard;
};

// Compares exactly, without a tolerance, so colours must come through the tables unrounded. A NaN
// equals nothing, itself included, so one left in a table fails the test.
bool same(const t_jrgba &a, const t_jrgba &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST_F(SvgColor, RemapTablesReplaceBySourceDropTheNinthAndTakeSaneColours)
{
    struct Step {
        const char *message;
        std::vector<double> numbers;
    };
    // The steps are sent to a fresh button, then the table of the given state must hold just the
    // expected pairs in this order and the other tables must be empty.
    struct Case {
        const char *name;
        std::vector<Step> steps;
        int state;
        std::vector<std::pair<t_jrgba, t_jrgba>> expected;
    };
    const t_jrgba black{0, 0, 0, 1}, red{1, 0, 0, 1}, green{0, 1, 0, 1}, clear{0, 0, 0, 0};
    std::vector<Step> nine;
    std::vector<std::pair<t_jrgba, t_jrgba>> eight;
    // Nine sources with red 0.0, 0.1 and so on to 0.8, all going to white. The table holds eight
    // pairs, so the one with red 0.8 must be missing.
    for (int i = 0; i < 9; ++i) {
        nine.push_back({"remap_off", {i / 10.0, 0, 0, 1, 1, 1, 1, 1}});
        if (i < 8)
            eight.push_back({{i / 10.0, 0, 0, 1}, {1, 1, 1, 1}});
    }
    // Numbers are cleaned before they are stored or compared. NaN becomes 0 and the rest is
    // clipped: NaN, 2, -1, 0.5 is stored as 0, 1, 0, 0.5, and 1e9, NaN, -NaN, 1 as 1, 0, 0, 1.
    // Because of that two NaN sources meet as the same black, and the second replaces the first.
    const Case cases[] = {
        {"a same source replaces its pair",
         {{"remap_on", {0, 0, 0, 1, 1, 0, 0, 1}}, {"remap_on", {0, 0, 0, 1, 0, 1, 0, 1}}},
         SVGREMAP_ON,
         {{black, green}}},
        {"a source differing in alpha only is another pair",
         {{"remap_mouseover", {0, 0, 0, 1, 1, 0, 0, 1}}, {"remap_mouseover", {0, 0, 0, 0.5, 0, 1, 0, 1}}},
         SVGREMAP_MOUSEOVER,
         {{black, red}, {{0, 0, 0, 0.5}, green}}},
        {"a ninth source is dropped", nine, SVGREMAP_OFF, eight},
        {"a ninth that replaces is kept",
         [&] {
             // Eight pairs fill the table. The further message has the source of the fourth, as 3
             // / 10.0 and 0.3 are the same double, so it changes that pair's target in place
             // instead of being dropped.
             auto steps = std::vector<Step>(nine.begin(), nine.begin() + 8);
             steps.push_back({"remap_off", {0.3, 0, 0, 1, 0, 1, 0, 1}});
             return steps;
         }(),
         SVGREMAP_OFF,
         [&] {
             auto e = eight;
             e[3].second = green;
             return e;
         }()},
        {"the colour attribute of an empty table maps transparent black",
         {{"on_remap", {1, 0, 0, 1}}},
         SVGREMAP_ON,
         {{clear, red}}},
        {"the colour attribute retargets the first pair",
         {{"remap_mousedown", {0, 0, 0, 1, 1, 0, 0, 1}},
          {"remap_mousedown", {1, 1, 1, 1, 1, 0, 0, 1}},
          {"mousedown_remap", {0, 1, 0, 1}}},
         SVGREMAP_MOUSEDOWN,
         {{black, green}, {{1, 1, 1, 1}, red}}},
        {"a colour attribute of three values is ignored", {{"off_remap", {1, 0, 0}}}, SVGREMAP_OFF, {}},
        {"numbers that are not colours count as 0 or are kept in 0..1",
         {{"remap_global", {kNaN, 2, -1, 0.5, 1e9, kNaN, -kNaN, 1}}},
         SVGREMAP_GLOBAL,
         {{{0, 1, 0, 0.5}, {1, 0, 0, 1}}}},
        {"NaN sources are one source, not a new pair each time",
         {{"remap_global", {kNaN, 0, 0, 1, 1, 0, 0, 1}}, {"remap_global", {kNaN, 0, 0, 1, 0, 1, 0, 1}}},
         SVGREMAP_GLOBAL,
         {{black, green}}},
        {"fewer than eight numbers change nothing", {{"remap_off", {0, 0, 0, 1, 1, 0, 0}}}, SVGREMAP_OFF, {}},
    };
    for (const Case &c : cases) {
        show({svg_box("obj-1", "")});
        t_object *o = object("obj-1");
        ASSERT_NE(o, nullptr) << c.name;
        for (const Step &s : c.steps)
            send(o, s.message, s.numbers);
        // Starts at -1 so that a message nobody answered is not taken for an empty table.
        long count = -1;
        // Room for eight pairs, the most a table holds. Only the first count entries are written,
        // which is why the count is asserted before any is read.
        t_jrgba sources[8], targets[8];
        object_method(o, sym("getremap"), reinterpret_cast<void *>(static_cast<long>(c.state)), &count, sources,
                      targets);
        ASSERT_EQ(count, static_cast<long>(c.expected.size())) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_TRUE(same(sources[i], c.expected[i].first)) << c.name << " source " << i;
            EXPECT_TRUE(same(targets[i], c.expected[i].second)) << c.name << " target " << i;
        }
        // A message for one state must not leak into another state's table.
        for (int other = 0; other < SVGREMAP_NUMSTATES; ++other) {
            if (other != c.state) {
                EXPECT_EQ(svgcolor_table(button("obj-1"), other)->count, 0) << c.name << " state " << other;
            }
        }
        // The next case uses the same id and must start with empty tables.
        made.free();
    }
}

TEST_F(SvgColor, ShortRemapsAndUnknownDictionariesPostTheirErrors)
{
    show({svg_box("obj-1", "")});
    t_object *o = object("obj-1");
    kivtest::ConsoleSink sink;
    send(o, "remap_off", {1, 2, 3});
    // The vector is spelled out because a bare pair of braces would choose the overload that takes
    // a name.
    send(o, "remap_global", std::vector<double>{});
    send(o, "dictionary", "no_such_dictionary_here");
    send(o, "dictionary", "");
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"remap_off requires 8 arguments",
                                                      "remap_global requires 8 arguments",
                                                      "no dictionary named no_such_dictionary_here"}));
    // Each error names the button as its source, so that the console can lead back to it.
    for (const auto &row : sink.rows())
        EXPECT_EQ(row.object, o);
}

TEST_F(SvgColor, ClearEmptiesAllOneOrNoTable)
{
    struct Case {
        const char *argument;
        // Indexed by state, like the tables: clearing remap_mouseover zeroes entry 1 and remap_off
        // entry 4.
        std::vector<long> left;  // the counts of the five tables after
    };
    // The argument is the name of the message that fills the table. The colour attribute's name,
    // off_remap, is not accepted in its place and clears nothing, just like an unknown word.
    const Case cases[] = {
        {nullptr, {0, 0, 0, 0, 0}},
        {"remap_off", {1, 1, 1, 1, 0}},
        {"remap_mouseover", {1, 0, 1, 1, 1}},
        {"off_remap", {1, 1, 1, 1, 1}},
        {"bogus", {1, 1, 1, 1, 1}},
    };
    const char *const messages[] = {"remap_global", "remap_mouseover", "remap_mousedown", "remap_on", "remap_off"};
    for (const Case &c : cases) {
        show({svg_box("obj-1", ", \"filename\": \"squares.svg\"")});
        t_object *o = object("obj-1");
        // Gives each of the five tables one pair, so a count of 0 afterwards can only come from
        // clear.
        for (const char *m : messages)
            send(o, m, {0, 0, 0, 1, 1, 1, 1, 1});
        auto components = svgcolor_components(button("obj-1"));
        ASSERT_EQ(components.size(), 1u);
        // Every case repaints, the unknown name too.
        components[0]->setBounds(0, 0, 200, 100);
        send(o, "clear", c.argument);
        for (int s = 0; s < SVGREMAP_NUMSTATES; ++s)
            EXPECT_EQ(svgcolor_table(button("obj-1"), s)->count, c.left[s]) << (c.argument ? c.argument : "-") << s;
        made.free();
    }
}

TEST_F(SvgColor, TheStateTableIsChosenPressFirstThenOverOnAndOff)
{
    // Which tables hold pairs, by letter: d(own), o(ver), n (on), f (off).
    struct Case {
        // The order of the letters does not matter. A letter that is missing leaves that state's
        // table empty, which makes the choice fall through to another state.
        const char *filled;
        bool down, over, on;
        int state;
    };
    // The last three cases differ from a plain press: with the pointer outside, the value on takes
    // the choice away from the press table. If the on table is empty it falls to the off table,
    // not back to the press. With the value off, the press table stays chosen.
    const Case cases[] = {
        {"dofn", true, true, true, SVGREMAP_MOUSEDOWN},
        {"ofn", true, true, true, SVGREMAP_MOUSEOVER},    // no press pairs: the pointer's
        {"dofn", false, true, true, SVGREMAP_MOUSEOVER},
        {"dfn", false, true, true, SVGREMAP_ON},          // no over pairs: the value's
        {"dofn", false, false, true, SVGREMAP_ON},
        {"dofn", false, false, false, SVGREMAP_OFF},
        {"dof", false, false, true, SVGREMAP_OFF},        // on without on pairs
        {"", true, true, true, SVGREMAP_OFF},             // only the global pairs then
        // Pressed and dragged outside, on: the on table replaces the press's.
        {"dofn", true, false, true, SVGREMAP_ON},
        {"dof", true, false, true, SVGREMAP_OFF},
        {"dof", true, false, false, SVGREMAP_MOUSEDOWN},
    };
    for (const Case &c : cases) {
        // The choice looks at the counts alone, so the pairs themselves can stay zero.
        t_svgremaptable tables[SVGREMAP_NUMSTATES] = {};
        for (const char *p = c.filled; *p; ++p)
            tables[*p == 'd' ? SVGREMAP_MOUSEDOWN : *p == 'o' ? SVGREMAP_MOUSEOVER : *p == 'n' ? SVGREMAP_ON
                                                                                                 : SVGREMAP_OFF]
                .count = 1;
        EXPECT_EQ(svgcolor_choosestate(tables, c.down, c.over, c.on), c.state)
            << c.filled << " down " << c.down << " over " << c.over << " on " << c.on;
    }
}

TEST_F(SvgColor, EachViewGetsItsOwnComponentWhichTheViewOwns)
{
    t_object *first = show({svg_box("obj-1", ", \"filename\": \"squares.svg\", \"togglemode\": 1")});
    t_svgcolor *x = button("obj-1");
    ASSERT_NE(x, nullptr);
    // A copy of the list as it is now; it stays at one entry when the second view adds its own
    // component, so the list has to be fetched again.
    auto one = svgcolor_components(x);
    ASSERT_EQ(one.size(), 1u);
    PatcherComponent *canvas = static_cast<PatcherComponent *>(object_method(first, sym("patchercomponent")));
    BoxComponent *holder = canvas->boxComponentFromBox(jpatcher_getboxfromid(patcher, sym("obj-1")));
    ASSERT_NE(holder, nullptr);
    // The component the button lists is the very one the view's box holder contains, not a second
    // one beside it.
    EXPECT_EQ(holder->getContainedComponent(), one[0]);
    EXPECT_TRUE(one[0]->hasPicture());
    EXPECT_TRUE(one[0]->getToggleMode());

    t_object *second = addview();
    auto two = svgcolor_components(x);
    ASSERT_EQ(two.size(), 2u);
    // "int" sets every component; a toggle click flips only its own.
    object_method(object("obj-1"), sym("int"), reinterpret_cast<void *>(1));
    for (SvgButtonComponent *c : two)
        EXPECT_EQ(c->getValue(), 1);
    // In toggle mode the release does the flipping, so no press is needed first. The click is not
    // a drag.
    one[0]->mouseUp(event_on(*one[0], false));
    int flipped = 0;
    for (SvgButtonComponent *c : svgcolor_components(x))
        flipped += c->getValue() == 0;
    EXPECT_EQ(flipped, 1);
    // The box keeps the value last set by the int message. The click changed one component from 1
    // to 0 and left the box at 1, so the two may differ.
    EXPECT_EQ(svgcolor_value(x), 1);

    // A view that goes takes its component with it; the box forgets it.
    object_free(second);
    // The view is already freed, so it must leave the list or TearDown would free it again. It was
    // added last and is therefore at the back.
    made.views.pop_back();
    ASSERT_EQ(svgcolor_components(x).size(), 1u);
    EXPECT_EQ(svgcolor_components(x)[0], one[0]);
}

TEST_F(SvgColor, PressesAndReleasesAreToldButNotTheReleaseOfADrag)
{
    show({svg_box("obj-1", ", \"filename\": \"squares.svg\"")});
    // Attached only now, so nothing sent while the box was being built gets into the list.
    auto &told = listen(object("obj-1"));
    SvgButtonComponent *c = svgcolor_components(button("obj-1")).at(0);
    c->mouseEnter(event_on(*c, false));
    c->mouseDown(event_on(*c, false));
    c->mouseUp(event_on(*c, false));
    c->mouseDown(event_on(*c, false));
    // The same release as before but marked as dragged: it adds no second mouseup, while leaving
    // the component is still told.
    c->mouseUp(event_on(*c, true));
    c->mouseExit(event_on(*c, true));
    EXPECT_EQ(told, (std::vector<std::string>{"mouseenter", "mousedown", "mouseup", "mousedown", "mouseleave"}));
    EXPECT_EQ(c->getValue(), 0) << "no toggling without toggle mode";
}

TEST_F(SvgColor, PaintsThePictureRemappedForItsStateInsideItsBorder)
{
    show({svg_box("obj-1", ", \"filename\": \"squares.svg\"")});
    t_object *o = object("obj-1");
    // Leaves 180 x 80 of the 200 x 100 component. The square takes the shorter side, 80, and
    // stands at the left end of that area.
    object_attr_setlong(o, sym("bordersize"), 10);
    SvgButtonComponent *c = svgcolor_components(button("obj-1")).at(0);
    c->setBounds(0, 0, 200, 100);
    // Kept square: 80 x 80 at (10, 10), the picture centred in it.
    EXPECT_EQ(c->targetArea(), juce::Rectangle<float>(10, 10, 80, 80));
    // The global pairs work together with those of the chosen state: blue has to show at both
    // values while the centre changes with the value.
    send(o, "remap_global", {1, 1, 1, 1, 0, 0, 1, 1});  // white to blue, always
    send(o, "remap_off", {0, 0, 0, 1, 1, 0, 0, 1});     // black to red when off
    send(o, "remap_on", {0, 0, 0, 1, 0, 1, 0, 1});      // black to green when on
    struct Case {
        int value;
        juce::Colour centre;
    };
    // The picture is 80 wide and so drawn at its own size, with the black square from 30 to 70.
    // Pixel (50, 50) is thus in the black, while (15, 15) and (85, 85) are in the white that
    // turned blue.
    for (const Case &k : {Case{0, juce::Colour(255, 0, 0)}, Case{1, juce::Colour(0, 255, 0)}}) {
        object_method(o, sym("int"), reinterpret_cast<void *>(static_cast<long>(k.value)));
        const juce::Image image = drawn(*c);
        EXPECT_EQ(image.getPixelAt(50, 50), k.centre) << k.value;
        EXPECT_EQ(image.getPixelAt(15, 15), juce::Colour(0, 0, 255)) << k.value;
        EXPECT_EQ(image.getPixelAt(85, 85), juce::Colour(0, 0, 255)) << k.value;
        // Outside the square nothing is drawn.
        EXPECT_EQ(image.getPixelAt(5, 50).getAlpha(), 0) << k.value;
        EXPECT_EQ(image.getPixelAt(95, 50).getAlpha(), 0) << k.value;
        EXPECT_EQ(image.getPixelAt(50, 95).getAlpha(), 0) << k.value;
    }
    // Stretched out of square: the whole inner area, proportions kept.
    object_attr_setlong(o, sym("bordersize"), 0);
    // Without the square the picture grows to the height of 100 and is centred, from x = 50 to
    // 150. Its black part then covers 75 to 125 across, so the centre to look at moves to (100,
    // 50).
    c->setKeepSquare(false);
    EXPECT_EQ(c->targetArea(), juce::Rectangle<float>(0, 0, 200, 100));
    // Only the global pairs without state pairs.
    send(o, "clear", "remap_off");
    // With the value 0 and the off table empty only white to blue is left, so black must stay
    // black.
    object_method(o, sym("int"), reinterpret_cast<void *>(0));
    EXPECT_EQ(drawn(*c).getPixelAt(100, 50), juce::Colour(0, 0, 0));
}

TEST_F(SvgColor, AMissingFileLeavesItBlankAndTheDragImageIsTheBacking)
{
    show({svg_box("obj-1", ", \"filename\": \"nowhere_to_be_found.svg\"")});
    SvgButtonComponent *c = svgcolor_components(button("obj-1")).at(0);
    c->setBounds(0, 0, 30, 20);
    EXPECT_FALSE(c->hasPicture());
    EXPECT_EQ(drawn(*c).getPixelAt(15, 10).getAlpha(), 0);
    // The drag image has the component's size and its backing even when there is no picture to put
    // on it.
    const juce::Image image = c->dragImage();
    EXPECT_EQ(image.getWidth(), 30);
    const juce::Colour backing = image.getPixelAt(15, 10);
    EXPECT_EQ(backing.getAlpha(), 229);
    // The image stores colours multiplied by their alpha, and reading them back rounds, hence the
    // tolerance of 1.
    EXPECT_NEAR(backing.getRed(), 83, 1);
    EXPECT_NEAR(backing.getGreen(), 88, 1);
    EXPECT_NEAR(backing.getBlue(), 95, 1);
    // Not draggable: no drag text.
    EXPECT_TRUE(c->dragDescription().isNotEmpty());
    object_attr_setlong(object("obj-1"), sym("draggable"), 0);
    EXPECT_TRUE(c->dragDescription().isEmpty());
}

TEST_F(SvgColor, ReloadReadsTheNewFileInEveryViewOfEveryButton)
{
    show({svg_box("obj-1", ", \"filename\": \"squares.svg\""), svg_box("obj-2", ", \"filename\": \"squares.svg\"")});
    addview();
    // The file has to exist before the name is set, because setting the name loads it.
    tree.write("icons/swapped.svg", kSquares);
    object_attr_setsym(object("obj-1"), sym("filename"), sym("swapped.svg"));
    // A name that loads nothing keeps the picture.
    object_attr_setsym(object("obj-2"), sym("filename"), sym("not_there.svg"));
    // The name follows the attribute even when nothing could be loaded, so name and picture may
    // disagree.
    for (SvgButtonComponent *c : svgcolor_components(button("obj-2"))) {
        EXPECT_TRUE(c->hasPicture());
        EXPECT_EQ(c->getFileName(), sym("not_there.svg"));
    }
    object_attr_setsym(object("obj-2"), sym("filename"), sym("swapped.svg"));
    // Both buttons have loaded the large picture by now. Overwriting the file changes nothing on
    // screen until reload is sent.
    tree.write("icons/swapped.svg", kSmall);
    // Both views of the first button reload; the second button's pictures
    // came from the same cached drawing and stay whole.
    object_method(object("obj-1"), sym("reload"));
    for (const char *id : {"obj-1", "obj-2"})
        for (SvgButtonComponent *c : svgcolor_components(button(id))) {
            // In 40 x 40 the new 10 x 20 picture is at most 20 wide and stands in the middle, so
            // (2, 2) is empty. The old 80 x 80 one shrinks to half and has its white corner there.
            c->setBounds(0, 0, 40, 40);
            ASSERT_TRUE(c->hasPicture()) << id;
            const juce::Image image = drawn(*c);
            // The new file is a thin black bar: the corner stays empty.
            if (id == std::string("obj-1"))
                EXPECT_EQ(image.getPixelAt(2, 2).getAlpha(), 0) << id;
            else
                EXPECT_EQ(image.getPixelAt(2, 2), juce::Colour(255, 255, 255)) << id;
        }
}

TEST_F(SvgColor, PulsationSwingsTheOpacityBetweenHalfAndWhole)
{
    show({svg_box("obj-1", ", \"filename\": \"squares.svg\"")});
    t_object *o = object("obj-1");
    SvgButtonComponent *c = svgcolor_components(button("obj-1")).at(0);
    object_method(o, sym("pulsate"), reinterpret_cast<void *>(1));
    EXPECT_TRUE(c->isPulsating());
    std::vector<float> seen;
    // The callback is called by hand, so the test does not wait for a timer. Each call moves the
    // opacity by 0.05: ten down to 0.5, ten up to 1, then down again, which leaves it at 0.75
    // after 25.
    for (int i = 0; i < 25; ++i) {
        c->timerCallback();
        seen.push_back(c->getOpacity());
    }
    EXPECT_FLOAT_EQ(seen[0], 0.95f);
    EXPECT_FLOAT_EQ(seen[9], 0.5f);
    EXPECT_FLOAT_EQ(seen[10], 0.55f);
    EXPECT_FLOAT_EQ(seen[19], 1.0f);
    EXPECT_FLOAT_EQ(seen[20], 0.95f);
    // These limits are exact, so rounding errors from adding 0.05 many times must not carry the
    // opacity past either end.
    for (float f : seen) {
        EXPECT_GE(f, 0.5f);
        EXPECT_LE(f, 1.0f);
    }
    // The same setting again changes nothing; 0 stops and restores.
    object_method(o, sym("pulsate"), reinterpret_cast<void *>(1));
    // The opacity is 0.75 here, so a pulsation that started over from 1 would be noticed.
    EXPECT_FLOAT_EQ(c->getOpacity(), seen.back());
    object_method(o, sym("pulsate"), reinterpret_cast<void *>(0));
    EXPECT_FALSE(c->isPulsating());
    EXPECT_FLOAT_EQ(c->getOpacity(), 1.0f);
}

TEST_F(SvgColor, ABoxNeedsItsDictionaryAndAnswersItsDataName)
{
    // With no arguments there is no dictionary to build the box from, and creation gives null
    // instead of a half-made box.
    EXPECT_EQ(object_new_typed(sym("box"), sym("svgcolor"), 0, nullptr), nullptr);
    show({svg_box("obj-1", ", \"dataname\": \"icon\", \"dataindex\": 3")});
    t_symbol *name = nullptr;
    // The answer is written through the pointer, not returned.
    object_method(object("obj-1"), sym("getname"), &name);
    EXPECT_EQ(name, sym("icon"));
    EXPECT_EQ(object_attr_getlong(object("obj-1"), sym("dataindex")), 3);
    // Neither this attribute nor dragrole is in the document, so these are the defaults of a new
    // button.
    EXPECT_EQ(object_attr_getlong(object("obj-1"), sym("draggable")), 1);
    EXPECT_EQ(object_attr_getsym(object("obj-1"), sym("dragrole")), sym("object"));
}

}  // namespace
