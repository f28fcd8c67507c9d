// The console list over the console model: which rows pass the filters
// (texts, "/…/" expressions, kinds, class and object lists, freed objects),
// incremental and full updates, the measure cache across freed rows, line
// counts at a width, the fixed-width measures, the relative time texts,
// and a row and the stripes below the rows painted into an image.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

#include "kiv/post.h"
#include "tests/ui/console/console_fixture.h"
#include "ui/console/eventviewer.h"

namespace kivtest {
namespace {

class ConsoleList : public Console {
protected:
    void SetUp() override
    {
        Console::SetUp();
        list = std::make_unique<KivWindowEventViewerModel>(model, nullptr, juce::Font("DejaVu Sans", 12, 0));
    }
    void TearDown() override
    {
        list.reset();
        Console::TearDown();
    }
    // The texts of the shown rows, "name: text" when named.
    std::vector<std::string> shown() const
    {
        std::vector<std::string> out;
        for (const Postrow *r : list->shownRows())
            out.push_back(r->name && r->name->s_name[0] ? std::string(r->name->s_name) + ": " + r->text : r->text);
        return out;
    }
    std::vector<std::string> rebuilt()
    {
        list->updateData();
        return shown();
    }

    juce::ScopedJuceInitialiser_GUI toolkit;
    std::unique_ptr<KivWindowEventViewerModel> list;
};

using Texts = std::vector<std::string>;

TEST_F(ConsoleList, FilterTextsMatchNameOrTextAndOnlySlashedTextsLongerThanTwoAreExpressions)
{
    t_poster *oops = poster_new("oops");
    t_poster *hello = poster_new("hello");
    object_post(&hello->ob, "bang");
    object_post(&oops->ob, "bang");
    post("a/b path");
    post("//");
    post("ab/");
    console_drain(model);
    struct Case {
        const char *filter;
        bool expression;
        Texts rows;
    };
    const Case cases[] = {
        {"", false, {"hello: bang", "oops: bang", "a/b path", "//", "ab/"}},
        {"/^oo/", true, {"oops: bang"}},
        {"/^b/", true, {"hello: bang", "oops: bang"}},
        {"HELLO", false, {"hello: bang"}},
        {"BaNg", false, {"hello: bang", "oops: bang"}},
        {"/", false, {"a/b path", "//", "ab/"}},
        {"//", false, {"//"}},
        {"/b/", true, {"hello: bang", "oops: bang", "a/b path", "ab/"}},
        {"/(/", true, {}},  // a broken expression matches nothing
        {"nothing", false, {}},
    };
    for (const Case &c : cases) {
        list->setFilterText(c.filter);
        EXPECT_EQ(list->hasRegularExpression(), c.expression) << c.filter;
        EXPECT_EQ(rebuilt(), c.rows) << c.filter;
    }
    list.reset();
    object_free(oops);
    object_free(hello);
}

TEST_F(ConsoleList, ListsJoinWithAndEntriesWithOrAndAFreedObjectPassesOnlyTextAndKind)
{
    t_poster *a = poster_new("a");
    t_poster *b = poster_new("b");
    t_poster *gone = poster_new("gone");
    object_post(&a->ob, "a post");
    object_error(&a->ob, "a error");
    object_warn(&b->ob, "b warning");
    object_bug(&b->ob, "b fault");
    object_error(&gone->ob, "gone error");
    post("plain");
    console_drain(model);
    object_free(gone);

    list->setKindFilter(1);
    EXPECT_EQ(rebuilt(), (Texts{"a: a error", "gone: gone error"})) << "only errors: warnings and faults hidden";
    list->setKindFilter(-1);
    list->setFilterText("error");
    EXPECT_EQ(rebuilt(), (Texts{"a: a error", "gone: gone error"})) << "a freed object's row passes a text filter";
    list->setFilterText("");

    list->objects = {&a->ob, &b->ob};
    EXPECT_EQ(rebuilt(), (Texts{"a: a post", "a: a error", "b: b warning", "b: b fault"}));
    list->classes = {gensym("consoleposter")};
    list->objects = {&b->ob};
    EXPECT_EQ(rebuilt(), (Texts{"b: b warning", "b: b fault"})) << "class and object: both";
    list->classes = {gensym("otherclass")};
    EXPECT_EQ(rebuilt(), Texts{});
    list->clearFilterLists();
    list->classes = {gensym("consoleposter")};
    list->setKindFilter(1);
    EXPECT_EQ(rebuilt(), (Texts{"a: a error"})) << "the freed object passes no class filter";
    list->clearFilterLists();
    list->setKindFilter(-1);
    list->tabpatcher = &a->ob;  // no row's object lies in it
    EXPECT_EQ(rebuilt(), Texts{});
    list->tabpatcher = nullptr;
    list.reset();
    object_free(a);
    object_free(b);
}

// Each filter alone over the rows of a present object, of a freed one
// (both in one patcher, both errors) and of no object: a freed object's
// row passes text, expression and kind filters and no object, class,
// patcher or device filter; a device filter passes no row without a
// device.
TEST_F(ConsoleList, AFreedObjectsRowPassesTextAndKindFiltersButNoListFilter)
{
    t_object *patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    ASSERT_NE(patcher, nullptr);
    t_poster *live = poster_new("live");
    t_poster *gone = poster_new("gone");
    object_obex_store(live, gensym("#P"), patcher);
    object_obex_store(gone, gensym("#P"), patcher);
    object_error(&live->ob, "live row");
    object_error(&gone->ob, "gone row");
    post("plain row");
    console_drain(model);
    object_free(gone);
    struct Case {
        const char *what;
        std::function<void()> set;
        Texts rows;
    } cases[] = {
        {"none", [] {}, {"live: live row", "gone: gone row", "plain row"}},
        {"a text", [&] { list->setFilterText("gone"); }, {"gone: gone row"}},
        {"an expression", [&] { list->setFilterText("/o.e row$/"); }, {"gone: gone row"}},
        {"only errors", [&] { list->setKindFilter(1); }, {"live: live row", "gone: gone row"}},
        {"a class", [&] { list->classes = {gensym("consoleposter")}; }, {"live: live row"}},
        {"an object", [&] { list->objects = {&live->ob}; }, {"live: live row"}},
        {"a patcher", [&] { list->patchers = {patcher}; }, {"live: live row"}},
        {"the tab's patcher", [&] { list->tabpatcher = patcher; }, {"live: live row"}},
        {"a device", [&] { list->devices = {patcher}; }, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        list->setFilterText("");
        list->setKindFilter(-1);
        list->clearFilterLists();
        list->tabpatcher = nullptr;
        k.set();
        EXPECT_EQ(rebuilt(), k.rows);
    }
    list.reset();
    object_free(live);
    object_free(patcher);
}

TEST_F(ConsoleList, IncrementalUpdatesFilterOnlyNewRowsAndRemeasureTheGrownLastRow)
{
    post("one");
    console_drain(model);
    list->setFilterText("o");
    list->updateData();
    post("two");
    post("three");  // no "o": filtered out
    post("four");
    console_drain(model);
    list->incrementalUpdate();
    EXPECT_EQ(shown(), (Texts{"one", "two", "four"}));

    // A row that stays pending grows after it was listed.
    object_poststring(nullptr, 0, 6, "go");
    console_drain(model);
    list->incrementalUpdate();
    const Postrow *last = list->shownRows().back();
    const int before = list->measuresOf(last)->textwidth;
    object_poststring(nullptr, 0, 2, "on and on and on");
    console_drain(model);
    list->incrementalUpdate();
    list->recalculateLastRow();
    EXPECT_STREQ(last->text, "go on and on and on");
    EXPECT_GT(list->measuresOf(last)->textwidth, before);
    int n = 0;
    EXPECT_EQ(list->getNumRows(n), 4);
    EXPECT_EQ(list->getCachedNumRows(), 4);
}

TEST_F(ConsoleList, DeletedRowsLeaveTheMeasureCacheSoANewRowAtTheirAddressIsMeasuredAfresh)
{
    for (int i = 0; i < 8; ++i)
        post("%s", std::string(200, 'w').c_str());
    console_drain(model);
    list->updateData();
    std::vector<Postrow *> old = list->shownRows();
    const int wide = list->measuresOf(old[0])->textwidth;
    ASSERT_EQ(list->cachedMeasures(), 8u);
    // The console tells its viewers "clear" before it frees the rows.
    Listener heard(model);
    kivwindow_delete(model, old.data(), static_cast<long>(old.size()));
    list->updateData();
    EXPECT_EQ(list->cachedMeasures(), 0u);
    for (Postrow *r : old)
        EXPECT_EQ(list->measuresOf(r), nullptr);
    for (int i = 0; i < 8; ++i)
        post("i");  // rows of the same size: the freed blocks come back
    console_drain(model);
    list->incrementalUpdate();
    ASSERT_EQ(list->shownRows().size(), 8u);
    for (Postrow *r : list->shownRows()) {
        EXPECT_LT(list->measuresOf(r)->textwidth, wide / 10) << (std::find(old.begin(), old.end(), r) != old.end()
                                                                      ? "at a freed row's address"
                                                                      : "new address");
        EXPECT_EQ(list->getLinesForRow(0), 1);
    }
    // A rebuild with a filter keeps the measures of rows still listed.
    list->setFilterText("nothing");
    list->updateData();
    EXPECT_EQ(list->cachedMeasures(), 8u);
}

TEST_F(ConsoleList, LineCountsFollowLineFeedsAndWrapToTheWidth)
{
    post("first\nsecond\nthird");
    post("%s", std::string(400, 'x').append(" end").c_str());
    std::string words;
    for (int i = 0; i < 40; ++i)
        words += "word ";
    post("%s", words.c_str());
    console_drain(model);
    list->setDestinationWidth(4000);
    list->updateData();
    EXPECT_EQ(list->getLinesForRow(0), 3) << "two line feeds that fit";
    EXPECT_EQ(list->getLinesForRow(1), 1);
    EXPECT_EQ(list->getLinesForRow(2), 1);
    EXPECT_EQ(list->getLinesForRow(3), 0) << "outside the rows";
    EXPECT_EQ(list->getLinesForRow(-1), 0);
    list->setDestinationWidth(300);
    const int narrow = list->getLinesForRow(2);
    EXPECT_GE(narrow, 2) << "words wrap";
    EXPECT_GE(list->getLinesForRow(1), 2) << "a word longer than the line breaks";
    list->setDestinationWidth(150);
    EXPECT_GT(list->getLinesForRow(2), narrow);
    list->setShowTimes(true);  // the time column takes width: never fewer lines
    EXPECT_GE(list->getLinesForRow(2), narrow);
    list->setDestinationWidth(4000);
    EXPECT_EQ(list->getLinesForRow(0), 3);
    EXPECT_EQ(list->getLinesForRow(2), 1);
    list->setDestinationWidth(0);  // a list not yet sized: no division by nothing
    EXPECT_GE(list->getLinesForRow(2), 1);
}

// A row's lines at a width: one per line feed while the text fits beside
// its name, else as many as the text's layout in the room left takes; ten
// thousand line feeds are ten thousand and one lines.
TEST_F(ConsoleList, ARowTakesALineALineFeedWhileItFitsElseWhatItsLayoutTakes)
{
    std::string words;
    for (int i = 0; i < 40; ++i)
        words += "word ";
    const std::string feeds = "a" + std::string(10000, '\n') + "b";
    constexpr int kLaidOut = -1;
    struct Case {
        std::string text;
        int width;
        int lines;  // kLaidOut: as many as its layout takes
    } cases[] = {
        {"one", 4000, 1},
        {"first\nsecond\nthird", 4000, 3},
        {"a\n\nb", 4000, 3},
        {feeds, 4000, 10001},
        {words, 4000, 1},
        {words, 300, kLaidOut},
        {words, 150, kLaidOut},
        {std::string(400, 'x') + " end", 300, kLaidOut},
        {"first\nsecond\nthird", 40, kLaidOut},
    };
    for (const Case &k : cases)
        kivwindow_poststring(model, nullptr, 0, 1, k.text.c_str());
    console_drain(model);
    list->updateData();
    ASSERT_EQ(list->shownRows().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &k = cases[i];
        SCOPED_TRACE(k.text.substr(0, 24) + " at " + std::to_string(k.width));
        list->setDestinationWidth(k.width);
        int expected = k.lines;
        if (expected == kLaidOut) {
            // The text column: the width less the name column and the
            // margins the row keeps.
            const float room = static_cast<float>(k.width) - 15 - list->measuresOf(list->shownRows()[i])->titlewidth;
            juce::AttributedString text;
            text.append(juce::String::fromUTF8(k.text.c_str()), list->getFont());
            juce::TextLayout layout;
            layout.createLayout(text, std::max(1.0f, room));
            expected = layout.getNumLines();
            EXPECT_GE(expected, 2) << "the case wraps";
        }
        EXPECT_EQ(list->getLinesForRow(static_cast<int>(i)), expected);
    }
}

// The kind filter shows only rows of its kind: with only errors shown,
// warnings and internal faults are hidden with the plain rows.
TEST_F(ConsoleList, TheKindFilterShowsOnlyTheRowsOfItsKind)
{
    object_post(nullptr, "said");
    object_error(nullptr, "broke");
    object_warn(nullptr, "warned");
    object_bug(nullptr, "faulted");
    console_drain(model);
    const struct {
        int kind;
        Texts rows;
    } cases[] = {
        {-1, {"said", "broke", "warned", "faulted"}}, {0, {"said"}}, {1, {"broke"}}, {2, {"warned"}},
        {3, {"faulted"}},
    };
    for (const auto &k : cases) {
        list->setKindFilter(k.kind);
        EXPECT_EQ(rebuilt(), k.rows) << k.kind;
    }
}

// A megabyte posted as one word is listed, measured, wrapped and painted
// at once, shown cut with an ellipsis; the row keeps its whole text.
TEST_F(ConsoleList, AMegabyteWordShowsItsStartAndTheRowKeepsItWhole)
{
    const std::string huge(1 << 20, 'w');
    kivwindow_poststring(model, nullptr, 0, 1, huge.c_str());
    console_drain(model);
    list->setDestinationWidth(300);
    list->updateData();
    ASSERT_EQ(list->shownRows().size(), 1u);
    EXPECT_EQ(std::string(list->shownRows()[0]->text), huge);
    juce::String device, name, text;
    list->getDataForRow(0, device, name, text);
    EXPECT_EQ(text.length(), kEventViewerShownCharacters + 1);
    EXPECT_TRUE(text.endsWithChar(0x2026));
    EXPECT_EQ(list->getLinesForRow(0), 1) << "one word: the layout does not break it";
    EventViewerComponent component(list.get());
    component.setBounds(0, 0, 300, 200);
    component.refresh();
    const juce::Image image = component.createComponentSnapshot(component.getLocalBounds());
    EXPECT_EQ(image.getWidth(), 300);
}

TEST_F(ConsoleList, FixedWidthFontsMeasureByCharacters)
{
    list->setFont(juce::Font("DejaVu Sans Mono", 12, 0));
    const float c = list->getFont().getStringWidthFloat("m");
    ASSERT_TRUE(list->getFont().getTypefacePtr()->isFixedWidth());
    t_poster *named = poster_new("n\xC3\xA4me");  // four characters, five bytes
    object_post(&named->ob, "ab\nlonger\xE2\x80\xA2");
    console_drain(model);
    list->updateData();
    const PRCache *m = list->measuresOf(list->shownRows()[0]);
    ASSERT_NE(m, nullptr);
    EXPECT_FLOAT_EQ(m->titlewidth, 7 * c);
    EXPECT_EQ(m->textwidth, static_cast<int>(std::ceil(8 * c))) << "the second line with its line feed";
    list.reset();
    object_free(named);
}

TEST_F(ConsoleList, TheTitleIsTheBoldNameAndBulletAndTheBadge)
{
    t_poster *named = poster_new("hello");
    object_post(&named->ob, "bang");
    named->target = &named->ob;
    named->id = 12;
    object_poststring(&named->ob, 4, 7, "watched");
    console_drain(model);
    list->updateData();
    const juce::Font bold = list->getFont().boldened();
    juce::AttributedString laid;
    laid.append(juce::String::fromUTF8("hello \xE2\x80\xA2"), bold);
    juce::TextLayout layout;
    layout.createLayout(laid, 1.0e6f);
    // The bullet's trailing blank counts: the text starts clear of it.
    const float title = layout.getWidth() + bold.getStringWidthFloat(" ");
    EXPECT_FLOAT_EQ(list->measuresOf(list->shownRows()[0])->titlewidth, title);
    const float badge = std::max(bold.getStringWidthFloat("12") + 4, bold.getHeight() * 1.5f * 0.7f) + 5;
    EXPECT_FLOAT_EQ(list->measuresOf(list->shownRows()[1])->titlewidth, title + badge);
    list.reset();
    object_free(named);
}

TEST(ConsoleTimes, TimeTextsByAge)
{
    struct Case {
        double seconds;
        const char *text;
    };
    const Case cases[] = {{0, "< 30 s"},    {29.9, "< 30 s"},  {30, "< 1 min"}, {59, "< 1 min"},
                          {60, "1 min"},    {90, "1 min"},     {120, "2 mins"}, {299, "4 mins"},
                          {300, "5 mins"},  {301, ">5 mins"},  {-5, "< 30 s"}};
    for (const Case &c : cases)
        EXPECT_EQ(eventviewer_timetext(c.seconds * 1000).toStdString(), c.text) << c.seconds;
}

TEST(ConsoleText, InvalidUtf8BecomesReplacementCharacters)
{
    struct Case {
        const char *bytes;
        const char *utf8;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC3", "\xEF\xBF\xBD"},                      // cut short
        {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
    };
    for (const Case &c : cases)
        EXPECT_EQ(eventviewer_string(c.bytes).toStdString(), c.utf8) << c.bytes;
    EXPECT_TRUE(eventviewer_string(nullptr).isEmpty());
}

// Rows striped red and green by number, selected rows blue.
class Striped : public KivWindowEventViewerModel {
public:
    using KivWindowEventViewerModel::KivWindowEventViewerModel;
    void getBackgroundRowColor(int row, juce::Colour &c) override
    {
        c = row % 2 ? juce::Colour(0, 200, 0) : juce::Colour(200, 0, 0);
    }
};

TEST_F(ConsoleList, PaintingDrawsTheBadgeAndContinuesTheStripesBelowTheRows)
{
    Striped striped(model, nullptr, juce::Font("DejaVu Sans", 12, 0));
    t_poster *watch = poster_new("watch");
    watch->target = &watch->ob;
    watch->id = 7;
    object_poststring(&watch->ob, 4, 7, "watched");
    post("second");
    console_drain(model);
    EventViewerComponent component(&striped);
    component.setBounds(0, 0, 300, 200);
    ASSERT_EQ(component.list().getNumRows(), 2);
    const int u = component.list().getLineHeight();
    EXPECT_EQ(u, static_cast<int>(striped.getFont().getHeight() * 1.5f));
    long badge = 0;
    striped.getBadgeForRow(0, badge);
    ASSERT_EQ(badge, 7);
    juce::Image image = component.createComponentSnapshot(component.getLocalBounds());
    // The badge's ellipse, left of everything else in the first row.
    EXPECT_EQ(image.getPixelAt(9, u / 2).withAlpha(1.0f), juce::Colour(95, 173, 210));
    EXPECT_EQ(image.getPixelAt(295, u / 2), juce::Colour(200, 0, 0));
    EXPECT_EQ(image.getPixelAt(295, u + u / 2), juce::Colour(0, 200, 0));
    // Below the two rows the pattern goes on, row 2, 3, 4 ...
    for (int r = 2; r < 200 / u; ++r)
        EXPECT_EQ(image.getPixelAt(150, r * u + u / 2), r % 2 ? juce::Colour(0, 200, 0) : juce::Colour(200, 0, 0))
            << r;
    list.reset();
    object_free(watch);
}

}  // namespace
}  // namespace kivtest
