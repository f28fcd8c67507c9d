// The colour cell in a patcher window on the test display: the value
// forms it reads, its swatch, what it sends for a colour, a theme colour
// and a fill chosen in the popup, the popup's opening and closing through
// the click screen, colours dragged onto it, and drags it refuses. The
// colour well and the colour popup are doubles that log what they are told
// and notify as the real ones do.
#include "graphics/style/fill.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/boxcolor.h"
#include "kiv/newargs.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "tests/support/imagecompare.h"
#include "tests/ui/dataview/cellfixture.h"
#include "tests/ui/dataview/colourdoubles.h"
#include "ui/dataview/ColorCustomComponent.h"
#include "ui/dataview/DataViewCompanions.h"
#include "ui/drag/jdrag_internal.h"

namespace {

using kivtest::afloat;
using kivtest::along;
using kivtest::asym;
using kivtest::Lines;
using kivtest::g_told;
using kivtest::g_popup;

// Four float atoms in red, green, blue, alpha order. Nothing is clamped here, so a test can pass
// values out of range or NaN and see what the cell makes of them.
std::vector<t_atom> rgba(double r, double g, double b, double a)
{
    return {afloat(r), afloat(g), afloat(b), afloat(a)};
}

class ColorCellTest : public kivtest::CellViewTest {
protected:
    // Without a session this returns early, but gtest still runs the test body after a plain
    // return from SetUp. That is why the tests check session again and skip themselves.
    void SetUp() override
    {
        CellViewTest::SetUp();
        if (!session)
            return;
        // The doubles go in before a test can open a popup. The log is emptied last, because tests
        // compare g_told as a whole and leftovers from setting up would break them.
        kivtest::colour_doubles();
        g_told.clear();
    }
    void TearDown() override
    {
        // The dictionaries are freed while the base fixture is still up. With no session the tests
        // skip before adding to the list, so the loop does nothing.
        for (t_object *o : dicts)
            object_free(o);
        dicts.clear();
        CellViewTest::TearDown();
    }
    ColorCustomComponent *colourcell(uintptr_t r = 1) { return cell<ColorCustomComponent>(r); }
    // The cell's popup opened by a click on its swatch.
    void clickSwatch(ColorCustomComponent *c)
    {
        // The swatch starts at x 4 and, in a cell 18 high, spans y 3 to 15, so (10, 9) lies inside
        // it. Down and up share one point, which makes this a click and not a drag.
        const juce::Point<int> at(10, c->getHeight() / 2);
        c->mouseDown(event(c, at, at));
        c->mouseUp(event(c, at, at));
    }
    void notifyFromWell(ColorCustomComponent *c, const char *msg, void *data = nullptr)
    {
        // The well is the sender, so the popup must have been opened first. What data points to
        // depends on the message: a t_fillspec for colorchange, a symbol for colorchange_dynamic,
        // nothing for the two transaction messages.
        object_notify(c->getColourWell(), gensym(msg), data);
    }
    // Dictionaries that TearDown frees, both those a test makes and the one the client is left
    // holding. An object must be listed once, or it would be freed twice.
    std::vector<t_object *> dicts;
};

TEST_F(ColorCellTest, TheValueFormsGiveThePlainColourTheThemeColourOrTheFill)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(4, 0), nullptr);
    const double nan = std::nan("");
    t_dictionary *filldict = dictionary_sprintf("@type solid @color 0 0 1 1");
    // Listed straight away, so that a failed ASSERT further down, which leaves the test body,
    // still gets the dictionary freed.
    dicts.push_back(reinterpret_cast<t_object *>(filldict));
    t_atom dictatom;
    atom_setobj(&dictatom, filldict);
    // The rows run in order on one cell and the order matters: the last two expect the red fill
    // set by the row before them. In the eleven-atom rows the sixth atom picks the colour: 1 shows
    // the second set of numbers, green, and 0 the first, red.
    struct Case {
        const char *name;
        std::vector<t_atom> value;
        // Channels are rounded to bytes: 0.5 gives 127.5, so 128. In the clamped row red 2 becomes
        // 255, green -1 becomes 0, and NaN becomes 0 for both blue and alpha.
        juce::Colour shown;
        // 0 for three or four atoms and for a fill, 1 for five atoms, 2 for eleven, whether the
        // theme colour is bound or not.
        long mode;
        bool on, fill;
    } cases[] = {
        {"three atoms", {afloat(1), afloat(0), afloat(0)}, juce::Colour(255, 0, 0), 0, false, false},
        {"four atoms", rgba(0, 1, 0, 0.5), juce::Colour(juce::uint8(0), juce::uint8(255), juce::uint8(0), juce::uint8(128)), 0, false, false},
        {"clamped and NaN as 0", rgba(2, -1, nan, nan), juce::Colour(juce::uint8(255), juce::uint8(0), juce::uint8(0), juce::uint8(0)), 0, false, false},
        {"five atoms", {afloat(0), afloat(0), afloat(1), afloat(1), asym("x")}, juce::Colour(0, 0, 255), 1, false,
         false},
        {"eleven atoms, bound",
         {afloat(1), afloat(0), afloat(0), afloat(1), asym("kivwindow_posttext"), along(1), afloat(0), afloat(1),
          afloat(0), afloat(1), asym("Post Text")},
         juce::Colour(0, 255, 0), 2, true, false},
        {"eleven atoms, unbound",
         {afloat(1), afloat(0), afloat(0), afloat(1), asym("kivwindow_posttext"), along(0), afloat(0), afloat(1),
          afloat(0), afloat(1), asym("Post Text")},
         juce::Colour(255, 0, 0), 2, false, false},
        {"a fill", {dictatom}, juce::Colour(255, 0, 0), 0, false, true},
        {"six atoms: unchanged", {afloat(0), afloat(0), afloat(0), afloat(1), asym("x"), along(1)},
         juce::Colour(255, 0, 0), 0, false, true},
        {"a symbol: unchanged", {asym("red")}, juce::Colour(255, 0, 0), 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set(1, c.value);
        ColorCustomComponent *cc = colourcell();
        ASSERT_NE(cc, nullptr);
        cc->setState();
        EXPECT_EQ(cc->displayedColour(), c.shown);
        EXPECT_EQ(cc->getDynamicMode(), c.mode);
        EXPECT_EQ(cc->isDynamicOn(), c.on);
        EXPECT_EQ(cc->isFillMode(), c.fill);
    }
}

TEST_F(ColorCellTest, TheSwatchIsARoundedOpaqueOrSplitRectangleOfTheCellsWidthUpTo180)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(4, 0), nullptr);
    ColorCustomComponent *c = colourcell();
    ASSERT_NE(c, nullptr);
    for (auto [width, swatch] : {std::pair{210, 180.0f}, std::pair{100, 92.0f}, std::pair{188, 180.0f},
                                 std::pair{187, 179.0f}}) {
        c->setSize(width, 18);
        // The swatch is the cell's width less 8, capped at 180: 210 would give 202 and is cut to
        // 180, 188 gives exactly 180, 187 gives 179 and 100 gives 92. The height is 18 less 3
        // above and below.
        EXPECT_EQ(c->swatchBounds(), juce::Rectangle<float>(4, 3, swatch, 12)) << width;
    }
    // The loop leaves the cell 187 wide, so it is set back to the width of the image painted
    // below.
    c->setSize(100, 18);
    auto picture = [&](std::vector<t_atom> v) {
        set(1, std::move(v));
        // The image starts out cleared to transparent. The check at (1, 1) depends on this, as
        // alpha 0 there means the cell painted nothing outside its swatch.
        juce::Image image(juce::Image::ARGB, 100, 18, true);
        juce::Graphics g(image);
        c->paint(g);
        return image;
    };
    juce::Image red = picture({afloat(1), afloat(0), afloat(0)});
    EXPECT_EQ(red.getPixelAt(50, 9), juce::Colour(255, 0, 0));
    EXPECT_EQ(red.getPixelAt(1, 1).getAlpha(), 0) << "outside the swatch";
    // Red at half opacity is about (128, 0, 0) over black and (255, 128, 128) over white. Their
    // perceived brightness is near 0.25 and 0.66, so the limits 0.4 and 0.6 tell the two halves
    // apart.
    juce::Image half = picture(rgba(1, 0, 0, 0.5));
    // Dark over black to the upper left of the diagonal, light over white below.
    EXPECT_LT(half.getPixelAt(20, 5).getPerceivedBrightness(), 0.4f);
    EXPECT_GT(half.getPixelAt(80, 13).getPerceivedBrightness(), 0.6f);
}

TEST_F(ColorCellTest, AClickSelectsOpensThePopupAndAClickElsewhereClosesItWithoutReopening)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(4, 0), nullptr);
    set(1, rgba(1, 0, 0, 1));
    refresh();
    ColorCustomComponent *c = colourcell();
    ASSERT_NE(c, nullptr);
    clearlog();
    clickSwatch(c);
    EXPECT_EQ(sent(), Lines{"selected c 1"});
    EXPECT_TRUE(c->isPopupShowing());
    ASSERT_NE(c->getColourWell(), nullptr);
    ASSERT_NE(c->getColourPopup(), nullptr);
    // The whole log is compared, so the order counts: the well is set up before the popup is made,
    // and the popup is made before it is shown. The number after "popup new" follows the value
    // form: 0 for four atoms here, 16 for five atoms and 8 for a fill in the tests below.
    EXPECT_EQ(g_told, (Lines{"well isfillattr 0", "popup new 0", "popup show view rect"}));
    // Starts at zero, so the 1.0 checked below must have been read from the well, which got the
    // cell's red on opening.
    double wellcolour[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(c->getColourWell(), gensym("color"), 4, wellcolour);
    EXPECT_EQ(wellcolour[0], 1.0);
    DataViewClickScreenComponent *screen = view->getClickScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->getTarget(), &c->getProxy()->ob);
    // A click on the screen closes the popup; the well goes after it.
    g_told.clear();
    screen->mouseDown(event(screen, {20, 20}, {20, 20}));
    EXPECT_EQ(c->getColourPopup(), nullptr);
    EXPECT_FALSE(c->isPopupShowing());
    EXPECT_EQ(view->getClickScreen(), nullptr);
    // The popup is gone as soon as mouseDown returns, but the well may go later, while events are
    // served. Hence the wait here, where the popup was checked at once.
    EXPECT_TRUE(kivtest::serve_until([&] { return c->getColourWell() == nullptr; }));
    EXPECT_EQ(g_told, (Lines{"popup freed", "well freed"}));
    // The same click reaching the swatch opens nothing within 500 ms.
    g_told.clear();
    clickSwatch(c);
    EXPECT_EQ(c->getColourPopup(), nullptr);
    EXPECT_EQ(g_told, Lines{});
    // Moves the recorded closing time back by the whole delay instead of sleeping, so the pause
    // counts as over at once.
    c->getProxy()->lasthidetime -= ColorCustomComponent::kReopenDelay;
    EXPECT_TRUE(c->returnKeyPressed());
    EXPECT_NE(c->getColourPopup(), nullptr) << "Return opens it once the pause is over";
}

TEST_F(ColorCellTest, ColoursFromThePopupReachTheClientBetweenOneBeginAndOneEnd)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(4, 0), nullptr);
    set(1, {afloat(1), afloat(0), afloat(0), afloat(1), asym("x")});
    refresh();
    ColorCustomComponent *c = colourcell();
    ASSERT_NE(c, nullptr);
    clickSwatch(c);
    ASSERT_NE(c->getColourWell(), nullptr);
    // Five atoms make the cell turn on theme colours in the well. The four-atom cell in the test
    // above logs no such line.
    EXPECT_EQ(g_told[1], "well enabledynamiccolor  0");
    EXPECT_EQ(g_told[2], "popup new 16");
    // One struct is passed by address and changed between notifications. The value lines differ
    // because the cell reads the colour during the call.
    t_fillspec fill{};
    fill.color = {0, 0, 1, 1};
    clearlog();
    // A press, drags and a release in the popup: one change.
    notifyFromWell(c, "colorwell_begintransaction");
    notifyFromWell(c, "colorchange", &fill);
    fill.color = {0, 0.5, 1, 1};
    notifyFromWell(c, "colorchange", &fill);
    notifyFromWell(c, "colorwell_endtransaction");
    // Within a transaction a colour change sends its value alone; the begin and end come from the
    // two transaction messages.
    EXPECT_EQ(sent(), (Lines{"begin c 1", "value c 1 F0 F0 F1 F1", "value c 1 F0 F0.5 F1 F1", "end c 1"}));
    // A colour chosen by a single click: its own change.
    clearlog();
    notifyFromWell(c, "colorchange", &fill);
    EXPECT_EQ(sent(), (Lines{"begin c 1", "value c 1 F0 F0.5 F1 F1", "end c 1"}));
    // A theme colour binds the cell: the old colour, the name and 1.
    set(1, {afloat(1), afloat(0), afloat(0), afloat(1), asym("x")});
    c->setState();
    clearlog();
    notifyFromWell(c, "colorchange_dynamic", gensym("kivwindow_posttext"));
    EXPECT_EQ(sent(), (Lines{"begin c 1", "value c 1 F1 F0 F0 F1 Skivwindow_posttext L1", "end c 1"}));
    // The message sent has six atoms, a form the cell ignores when it reads a value, as the first
    // test shows. So the mode, the bound state and the name checked here can't come from reading
    // those atoms back.
    EXPECT_EQ(c->getDynamicMode(), 2);
    EXPECT_TRUE(c->isDynamicOn());
    EXPECT_EQ(c->getDynamicName(), gensym("kivwindow_posttext"));
    clearlog();
    notifyFromWell(c, "colorchange_dynamic", gensym(""));
    notifyFromWell(c, "colorchange_dynamic", nullptr);
    // Not even a begin and an end are sent, so the name has to be checked before a change is
    // opened.
    EXPECT_EQ(sent(), Lines{}) << "an empty or missing name changes nothing";
    // The popup going ends an open change.
    notifyFromWell(c, "colorwell_begintransaction");
    clearlog();
    // The transaction begun above is still open, its begin dropped from the log by clearlog.
    // Freeing the popup must send the missing end, once and with no value.
    object_free(c->getColourPopup());
    EXPECT_EQ(sent(), Lines{"end c 1"});
    EXPECT_FALSE(c->isPopupShowing());
}

TEST_F(ColorCellTest, AFillCellSendsTheSolidColourAndANewFillDictionary)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(4, 0), nullptr);
    t_dictionary *d = dictionary_sprintf("@type solid @color 1 0 0 1");
    dicts.push_back(reinterpret_cast<t_object *>(d));
    t_atom a;
    atom_setobj(&a, d);
    set(1, {a});
    refresh();
    ColorCustomComponent *c = colourcell();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->isFillMode());
    clickSwatch(c);
    EXPECT_EQ(g_told, (Lines{"well isfillattr 1", "well set 1", "popup new 8", "popup show view rect"}));
    t_fillspec fill{};
    fill.color = {0, 1, 0, 1};
    clearlog();
    st().onvalue = nullptr;
    // A fill cell answers one colour change with two values inside a single begin and end: first
    // the colour as four floats, then a dictionary.
    notifyFromWell(c, "colorchange", &fill);
    const Lines got = sent();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], "begin c 1");
    EXPECT_EQ(got[1], "value c 1 F0 F1 F0 F1");
    EXPECT_EQ(got[2], "value c 1 Odictionary");
    EXPECT_EQ(got[3], "end c 1");
    // The client keeps the dictionary it was given.
    const std::vector<t_atom> &kept = kivtest::cell_value(client, gensym("c"), kivtest::rowid(1));
    ASSERT_EQ(kept.size(), 1u);
    // The dictionary left with the client is now freed by TearDown, as is d. They must therefore
    // be two objects: had the cell changed d and sent it back, it would be freed twice.
    dicts.push_back(static_cast<t_object *>(atom_getobj(&kept[0])));
    t_fillspec back{};
    fillspec_fromdictionary(reinterpret_cast<t_dictionary *>(atom_getobj(&kept[0])), &back);
    // The cell started out red with green 0, so 1.0 shows that the dictionary holds the new
    // colour.
    EXPECT_EQ(back.color.green, 1.0);
    // A fill cannot be dragged out.
    const juce::Point<int> at(10, 9);
    c->mouseDown(event(c, at, at));
    c->mouseDrag(event(c, at.translated(30, 0), at));
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(c);
    // With no drag container above the cell no drag can start, so a null container passes too.
    EXPECT_TRUE(container == nullptr || !container->isDragAndDropActive());
}

TEST_F(ColorCellTest, OnlyTheDragLayersOwnColourDragsAreTakenAndTheirColourIsSentOnce)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(4, 0), nullptr);
    set(1, rgba(1, 0, 0, 1));
    refresh();
    ColorCustomComponent *c = colourcell();
    ASSERT_NE(c, nullptr);
    auto details = [&](const juce::String &text) {
        return juce::DragAndDropTarget::SourceDetails(text, nullptr, {5, 5});
    };
    // Texts from other applications never name a drag, whatever they hold.
    for (const char *text : {"0x10", "0xdeadbeef", "", "garbage \xff\xfe", "(nil)", "0x0"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(c->isInterestedInDragSource(details(text)));
        clearlog();
        // The drop is made although the cell has just refused the drag, because itemDropped must
        // check the text for itself and not rely on having been asked first.
        c->itemDropped(details(text));
        EXPECT_EQ(sent(), Lines{});
        EXPECT_FALSE(c->isDragHover());
    }
    // A drag of rows (no colour role) is refused too.
    jdrag_new();
    EXPECT_FALSE(c->isInterestedInDragSource(details(jdrag_tostring(jdrag_shared()))));
    // The last four arguments are red, green, blue and alpha, here 0, 0.5, 1, 1, which come back
    // as the four floats expected after the drop below.
    const juce::String colour = jdrag_color_tostring(gensym(""), 0, gensym(""), 0, 0, 0.5, 1, 1);
    EXPECT_TRUE(c->isInterestedInDragSource(details(colour)));
    // Its text with more around it names no drag.
    for (const juce::String &text : {colour + "n?V", " " + colour, colour + " "}) {
        SCOPED_TRACE(text);
        // The drag's text must match as a whole: a valid text at the start or the end of a longer
        // one isn't enough.
        EXPECT_FALSE(c->isInterestedInDragSource(details(text)));
        clearlog();
        c->itemDropped(details(text));
        EXPECT_EQ(sent(), Lines{});
    }
    c->itemDragEnter(details(colour));
    EXPECT_TRUE(c->isDragHover());
    clearlog();
    c->itemDropped(details(colour));
    EXPECT_EQ(sent(), (Lines{"begin c 1", "value c 1 F0 F0.5 F1 F1", "end c 1"}));
    EXPECT_FALSE(c->isDragHover());
    // A NaN in a dragged colour reaches the client as 0.
    const juce::String odd = jdrag_color_tostring(gensym(""), 0, gensym(""), 0, std::nan(""), 0, 0, 1);
    clearlog();
    c->itemDropped(details(odd));
    EXPECT_EQ(sent(), (Lines{"begin c 1", "value c 1 F0 F0 F0 F1", "end c 1"}));
}

// A drag that only collects the roles its targets accept hears the
// cell's "attribute" role, on hovering and on a drop, whatever it carries,
// and its drop sends no colour; a new drag collects nothing.
TEST_F(ColorCellTest, ADragCollectingRolesHearsTheCellsRoleAndSendsNothing)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(4, 0), nullptr);
    set(1, rgba(1, 0, 0, 1));
    refresh();
    ColorCustomComponent *c = colourcell();
    ASSERT_NE(c, nullptr);
    auto details = [&](const juce::String &text) {
        return juce::DragAndDropTarget::SourceDetails(text, nullptr, {5, 5});
    };
    // Writes a collected role as "role|data", so empty data leaves a bare bar at the end. A null
    // drag or one without a role list gives no lines, which is what a drag that collected nothing
    // is compared with.
    auto roles = [](const t_jdrag *d) {
        Lines out;
        if (d && d->roles)
            for (const t_droprole &r : *d->roles)
                out.push_back(std::string(r.role->s_name) + "|" + r.data->s_name);
        return out;
    };
    // A drag of rows (which the cell refuses outside this mode) and a
    // colour drag alike.
    struct Case {
        const char *what;
        bool colour;
    } cases[] = {{"rows", false}, {"colour", true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        t_jdrag *drag = jdrag_new();
        juce::String text = jdrag_tostring(drag);
        if (k.colour) {
            text = jdrag_color_tostring(gensym(""), 0, gensym(""), 0, 0, 0.5, 1, 1);
            // Making the colour text starts a new drag, so the pointer from jdrag_new no longer
            // stands for the current one and is fetched again. Collecting must be switched on
            // after this, as a new drag begins with it off.
            drag = jdrag_shared();
        }
        jdrag_collectroles(drag);
        EXPECT_TRUE(c->isInterestedInDragSource(details(text)));
        EXPECT_EQ(roles(drag), Lines{"attribute|"});
        clearlog();
        c->itemDragEnter(details(text));
        c->itemDropped(details(text));
        EXPECT_EQ(sent(), Lines{}) << "a drop collecting roles takes no colour";
        // Asking for interest added the first entry, and entering and dropping together add one
        // more. Repeats are kept, not merged.
        EXPECT_EQ(roles(drag), (Lines{"attribute|", "attribute|"}));
        EXPECT_FALSE(c->isDragHover());
    }
    // A new drag does not collect: the colour is taken again.
    const juce::String colour = jdrag_color_tostring(gensym(""), 0, gensym(""), 0, 0, 0, 1, 1);
    EXPECT_FALSE(jdrag_iscollectingroles(jdrag_shared()));
    clearlog();
    c->itemDropped(details(colour));
    EXPECT_EQ(sent(), (Lines{"begin c 1", "value c 1 F0 F0 F1 F1", "end c 1"}));
    EXPECT_EQ(roles(jdrag_shared()), Lines{});
}

TEST_F(ColorCellTest, TheViewGoingWhileThePopupIsOpenFreesItAndSendsNothing)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(4, 0), nullptr);
    set(1, rgba(1, 0, 0, 1));
    refresh();
    ColorCustomComponent *c = colourcell();
    ASSERT_NE(c, nullptr);
    clickSwatch(c);
    // The double's own pointer to the open popup is used because c goes with the box below and
    // can't be asked afterwards.
    ASSERT_NE(g_popup, nullptr);
    notifyFromWell(c, "colorwell_begintransaction");
    clearlog();
    g_told.clear();
    // The box is deleted with a transaction still open, the case in which a late colour could slip
    // out.
    jpatcher_deleteobj(jbox_get_patcher(box), box);
    // Cleared so that later code using the fixture's box doesn't reach the deleted object.
    box = nullptr;
    EXPECT_EQ(g_popup, nullptr);
    // Both are gone before events are served, unlike after a click on the screen, where the well
    // is waited for.
    EXPECT_EQ(g_told, (Lines{"popup freed", "well freed"}));
    // Runs what is still pending, so that a value sent late would be in the log before it is
    // checked.
    serve();
    for (const std::string &line : sent())
        EXPECT_EQ(line.rfind("value", 0), std::string::npos) << line;
}

}  // namespace
