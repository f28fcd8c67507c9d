// Finding boxes from a view's find bar, without a display: the counts on
// the bar's labels, the stepping through the matches, the subpatchers'
// menu, the locked view, the bar's own messages and text it is handed
// that is too long or not UTF-8. The window's frame is stood in for by a
// slot holding one bar per root view.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcheredit.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "tests/support/objects.h"
#include "tests/support/patcher_testutil.h"
#include "tests/toolkit/messageloop.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/FindComponent.h"
#include "ui/view/patcherview_internal.h"
#include "ui/view/viewservices.h"

namespace {

using kivtest::objectbox;
using kivtest::ui_box;
using kivtest::ui_document;

t_symbol *sym(const char *s) { return gensym(s); }

// The stand-in frame: a bar per root view that has one, shown or not.
std::map<t_object *, std::unique_ptr<FindComponent>> g_bars;
std::map<t_object *, bool> g_shown;

FindComponent *slot_bar(t_object *root)
{
    auto it = g_bars.find(root);
    return it == g_bars.end() ? nullptr : it->second.get();
}

void slot_show(t_object *root, bool visible, bool) { g_shown[root] = visible; }

long g_searches = 0;
void counting_search(t_object *view)
{
    ++g_searches;
    patcherview_dofindsearch(view);
}

// An object that takes the bar over in a locked view when it answers
// "showfind" with a component, and writes down what the bar tells it.
struct Master {
    t_object ob;
};
bool g_mastershows = true;
juce::Component g_mastercomponent;
std::vector<std::string> g_told;

void master_showfind(Master *, void **out)
{
    if (out)
        *out = g_mastershows ? &g_mastercomponent : nullptr;
}
template <const char *Name>
void master_heard(Master *)
{
    g_told.push_back(Name);
}
void master_results2(Master *, long x, long y)
{
    g_told.push_back("findresults2clicked " + std::to_string(x) + " " + std::to_string(y));
}
constexpr char kNext[] = "findnextclicked";
constexpr char kChanged[] = "findtextchanged";
constexpr char kReturn[] = "findreturnkeypressed";

t_object *new_master()
{
    t_kivclass *c = kivtest::nobox_class("viewfind_master", sizeof(Master), [](t_kivclass *k) {
        classbuild<Master> b(k);
        b.addmethod<master_showfind, A_CANT>("showfind");
        b.addmethod<master_heard<kNext>, A_CANT>(kNext);
        b.addmethod<master_heard<kChanged>, A_CANT>(kChanged);
        b.addmethod<master_heard<kReturn>, A_CANT>(kReturn);
        b.addmethod<master_results2, A_CANT>("findresults2clicked");
    });
    return static_cast<t_object *>(object_alloc(c));
}

class ViewFind : public testing::Test {
protected:
    void SetUp() override
    {
        patcherview_initclass();
        patcherview_set_finder(counting_search);
        patcherview_setfindbarslot(FindBarSlot{slot_bar, slot_show});
        g_searches = 0;
        g_told.clear();
        g_mastershows = true;
    }
    void TearDown() override
    {
        for (t_object *v : views)
            object_free(v);
        for (t_object *p : patchers)
            object_free(p);
        for (t_object *o : others)
            object_free(o);
        g_bars.clear();
        g_shown.clear();
        patcherview_setfindbarslot(FindBarSlot{});
        patcherview_set_finder(nullptr);
    }
    // A view with a frame (a bar) of the patcher's boxes.
    void open(const std::vector<std::string> &boxes, bool withbar = true)
    {
        patcher = kivtest::ui_patcher(ui_document(boxes));
        ASSERT_NE(patcher, nullptr);
        patchers.push_back(patcher);
        view = kivtest::ui_bareview(patcher);
        views.push_back(view);
        object_attr_setlong(view, sym("locked"), 0);
        if (withbar)
            g_bars[view] = std::make_unique<FindComponent>();
    }
    FindComponent *bar() const { return slot_bar(view); }
    t_patcherview *record() const { return reinterpret_cast<t_patcherview *>(view); }
    PatcherComponent *canvas() const { return record()->patchercomponent; }
    t_object *box(const char *id) const { return jpatcher_getboxfromid(patcher, sym(id)); }
    // Types the text and flags into the bar and runs the search the bar's
    // change schedules.
    void search(const std::string &text, long flags = FindComponent::kInitialFlags)
    {
        bar()->setFindText(juce::String::fromUTF8(text.c_str()));
        bar()->setFindFlags(flags);
        object_method(view, sym("findtextchanged"));
        serve();
    }
    void serve() { kiv_host_serve(-1); }
    std::vector<t_object *> selected() const
    {
        std::vector<t_object *> out;
        long n = 0;
        t_atom *atoms = nullptr;
        canvas()->getSelectedBoxes(&n, &atoms);
        for (long i = 0; i < n; ++i)
            out.push_back(static_cast<t_object *>(atom_getobj(atoms + i)));
        sysmem_freeptr(atoms);
        return out;
    }
    std::string label1() const { return bar()->getResult1().getText().toStdString(); }
    std::string label2() const { return bar()->getResult2().getText().toStdString(); }

    juce::ScopedJuceInitialiser_GUI toolkit;
    std::vector<t_object *> patchers, views, others;
    t_object *patcher = nullptr;
    t_object *view = nullptr;
};

TEST_F(ViewFind, TheLabelsCountTheMatchesAndTheStepButtonsFollow)
{
    open({ui_box("obj-1", "print one", 10, 10), ui_box("obj-2", "print two", 10, 50),
          ui_box("obj-3", "t b", 10, 90)});
    struct Case {
        const char *text;
        long flags;
        const char *label1;
        bool enabled;
    } cases[] = {
        {"", 0xffff, "0 matches", false},
        // Case ignored, anywhere in the candidate.
        {"RIN", 0xffff, "2 matches", true},
        {"ONE", 0xffff, "1 match", true},
        // The whole candidate: the beginning of a class name finds nothing.
        {"prin", 0xffff | 0x20000, "0 matches", false},
        {"print one", 0xffff | 0x20000, "1 match", true},
        // Case kept.
        {"PRINT", 0xffff | 0x10000, "0 matches", false},
        // Class names alone, then texts alone.
        {"one", 0x1, "0 matches", false},
        {"one", 0x2, "1 match", true},
        {"zzz", 0xffff, "0 matches", false},
    };
    for (const Case &k : cases) {
        search(k.text, k.flags);
        EXPECT_EQ(label1(), k.label1) << k.text << " " << k.flags;
        EXPECT_EQ(label2(), "") << k.text;
        EXPECT_EQ(bar()->getNextButton().isEnabled(), k.enabled) << k.text;
        EXPECT_EQ(bar()->getPreviousButton().isEnabled(), k.enabled) << k.text;
        EXPECT_EQ(record()->findboxcount, std::string(k.label1) == "0 matches" ? 0 : k.label1[0] - '0') << k.text;
    }
}

TEST_F(ViewFind, MatchesInSubpatchersAreCountedOnTheSecondLabelAndOfferedInItsMenu)
{
    open({ui_box("obj-1", "t b", 10, 10)});
    t_object *one = jbox_get_object(objectbox(patcher, "p one", 100, 10));
    t_object *two = jbox_get_object(objectbox(patcher, "p two", 200, 10));
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    for (const char *text : {"print a", "print b", "print c"})
        objectbox(one, text);
    search("print");
    EXPECT_EQ(label1(), "0 matches");
    EXPECT_EQ(label2(), "(3 in a subpatcher)");
    EXPECT_FALSE(bar()->getNextButton().isEnabled());

    objectbox(two, "print d");
    search("print");
    EXPECT_EQ(label1(), "0 matches");
    EXPECT_EQ(label2(), "(2 subpatchers have matches)");
    using Items = std::vector<std::pair<int, std::string>>;
    // One item per subpatcher, its number its place in the results.
    Items items = patcherview_findsubpatcheritems(record());
    ASSERT_EQ(items.size(), 2u);
    const bool onefirst = items[0].second == "subpatcher one (3 matches)";
    EXPECT_EQ(items, onefirst ? (Items{{1, "subpatcher one (3 matches)"}, {2, "subpatcher two (1 match)"}})
                              : (Items{{1, "subpatcher two (1 match)"}, {2, "subpatcher one (3 matches)"}}));

    // A subpatcher gone since the search is left out of the menu; the
    // others keep their numbers.
    jpatcher_deleteobj(patcher, jpatcher_get_box(two));
    EXPECT_EQ(patcherview_findsubpatcheritems(record()), (Items{{onefirst ? 1 : 2, "subpatcher one (3 matches)"}}));
    // No subpatcher with matches: the label's click opens nothing.
    search("zzz");
    object_method(view, sym("findresults2clicked"), reinterpret_cast<void *>(10), reinterpret_cast<void *>(10));
    EXPECT_TRUE(patcherview_findsubpatcheritems(record()).empty());
}

TEST_F(ViewFind, NextAndPreviousSelectOneMatchAndWrapRound)
{
    open({ui_box("obj-1", "print a", 10, 10), ui_box("obj-2", "t b", 10, 50), ui_box("obj-3", "print b", 10, 90),
          ui_box("obj-4", "print c", 10, 130)});
    search("print");
    ASSERT_EQ(record()->findboxcount, 3);
    // The matches in the order the patcher lists its boxes.
    std::vector<t_object *> matches;
    for (long i = 0; i < 3; ++i)
        matches.push_back(jpatcher_boxfromatom(patcher, record()->findboxes + i));
    std::vector<t_object *> byid{box("obj-1"), box("obj-3"), box("obj-4")};
    EXPECT_TRUE(std::is_permutation(matches.begin(), matches.end(), byid.begin()));
    struct Step {
        const char *message;
        long index;
    } steps[] = {
        // From no current match Previous goes to the last.
        {"findprevclicked", 2}, {"findnextclicked", 0}, {"findnextclicked", 1}, {"findnextclicked", 2},
        {"findnextclicked", 0}, {"findprevclicked", 2}, {"findprevclicked", 1},
    };
    for (const Step &s : steps) {
        object_method(view, sym(s.message));
        EXPECT_EQ(record()->findresult, s.index) << s.message;
        EXPECT_EQ(selected(), std::vector<t_object *>{matches[s.index]}) << s.message << " " << s.index;
    }
    object_method(view, sym("findselectallclicked"));
    std::vector<t_object *> all = selected();
    std::sort(all.begin(), all.end());
    std::vector<t_object *> expected = matches;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);

    // A new search keeps the index; stepping wraps it into the new range.
    search("print c");
    object_method(view, sym("findnextclicked"));
    EXPECT_EQ(record()->findresult, 0);
    EXPECT_EQ(selected(), std::vector<t_object *>{box("obj-4")});
    // Without matches nothing is selected and Select All does nothing.
    search("zzz");
    canvas()->deselectAll();
    for (const char *message : {"findnextclicked", "findprevclicked", "findselectallclicked"})
        object_method(view, sym(message));
    EXPECT_TRUE(selected().empty());
}

TEST_F(ViewFind, ABurstOfChangesRunsOneSearch)
{
    open({ui_box("obj-1", "print a", 10, 10)});
    for (const char *text : {"p", "pr", "pri", "prin", "print"}) {
        bar()->setFindText(text);
        object_method(view, sym("findtextchanged"));
    }
    serve();
    EXPECT_EQ(g_searches, 1);
    EXPECT_EQ(label1(), "1 match");
}

TEST_F(ViewFind, ExecuteFindShowsTheBarWithTheTextAndSearchesOnlyUnlocked)
{
    open({ui_box("obj-1", "print a", 10, 10)});
    object_method(view, sym("executefind"), "PRINT");
    serve();
    EXPECT_TRUE(g_shown[view]);
    EXPECT_EQ(bar()->getFindText(), "PRINT");
    EXPECT_EQ(bar()->getFindMaster(), view);
    EXPECT_EQ(label1(), "1 match");
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(view, sym("find_active"))), 1);

    object_method(view, sym("finddoneclicked"));
    EXPECT_FALSE(g_shown[view]);
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(view, sym("find_active"))), 0);

    // Locked: no search runs and the results stay; "executefind" is
    // ignored.
    object_attr_setlong(view, sym("locked"), 1);
    g_searches = 0;
    object_method(view, sym("executefind"), "zzz");
    object_method(view, sym("updatefind"));
    serve();
    EXPECT_EQ(bar()->getFindText(), "PRINT");
    EXPECT_EQ(record()->findboxcount, 1);
    EXPECT_FALSE(g_shown[view]);
}

TEST_F(ViewFind, ALockedViewHandsTheBarToItsFindMasterWhenItShowsOne)
{
    open({ui_box("obj-1", "print a", 10, 10)});
    t_object *master = new_master();
    others.push_back(master);
    object_attr_setlong(view, sym("locked"), 1);
    // No master: nothing shows.
    patcherview_find(record());
    EXPECT_FALSE(g_shown[view]);
    object_attr_setobj(view, sym("findmaster"), master);
    g_mastershows = false;
    patcherview_find(record());
    EXPECT_FALSE(g_shown[view]);
    g_mastershows = true;
    patcherview_find(record());
    EXPECT_TRUE(g_shown[view]);
    EXPECT_EQ(bar()->getFindMaster(), master);
    EXPECT_EQ(record()->findactivelocked, 1);
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(view, sym("find_active"))), 1);
    object_method(view, sym("finddoneclicked"));
    EXPECT_EQ(record()->findactivelocked, 0);
}

TEST_F(ViewFind, WithoutAFrameNothingIsShownAndTheTextIsEmpty)
{
    open({ui_box("obj-1", "print a", 10, 10)}, false);
    object_method(view, sym("executefind"), "print");
    serve();
    EXPECT_TRUE(g_shown.empty());
    EXPECT_EQ(record()->findboxcount, 0);
    char *text = nullptr;
    object_method(view, sym("getfindtext"), &text);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(view, sym("getfindflags"))), 0);
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(view, sym("find_enableselectall"))), 1);
}

TEST_F(ViewFind, TheBarsTextFlagsAndLabelsAreReachedByMessage)
{
    open({});
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(view, sym("getfindflags"))), 0xffff);
    object_method(view, sym("setfindflags"), reinterpret_cast<void *>(0x10001));
    EXPECT_EQ(bar()->getFindFlags(), 0x10001);
    object_method(view, sym("setfindtext"), "gr\xc3\xbc\xc3\x9f");
    char *text = nullptr;
    object_method(view, sym("getfindtext"), &text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "gr\xc3\xbc\xc3\x9f");
    sysmem_freeptr(text);
    object_method(view, sym("setfindresult1text"), "one");
    object_method(view, sym("setfindresult2text"), "two");
    EXPECT_EQ(label1(), "one");
    EXPECT_EQ(label2(), "two");
    object_method(view, sym("setfindenablement"), reinterpret_cast<void *>(1));
    EXPECT_TRUE(bar()->getSelectAllButton().isEnabled());
    object_method(view, sym("setfindenablement"), reinterpret_cast<void *>(0));
    EXPECT_FALSE(bar()->getNextButton().isEnabled());
}

// Text from outside: far too long, or bytes that are no UTF-8.
TEST_F(ViewFind, LongAndMalformedTextIsCutOrMendedAndChangesNothingElse)
{
    const std::string a2047(2047, 'a');
    open({ui_box("obj-1", "print a", 10, 10)});
    // A box whose text is 2,047 characters: found by a longer text only
    // when that is cut at 2,047.
    t_object *longbox = objectbox(patcher, a2047.c_str(), 10, 60);
    ASSERT_NE(longbox, nullptr);
    search(a2047 + std::string(2953, 'b'));
    EXPECT_EQ(bar()->getFindText().length(), 2047);
    EXPECT_EQ(label1(), "1 match");
    // Two-byte characters past the limit are not split.
    const std::string umlauts = [] {
        std::string s;
        for (int i = 0; i < 2500; ++i)
            s += "\xc3\xbc";
        return s;
    }();
    search(umlauts);
    EXPECT_EQ(label1(), "0 matches");
    for (const char *bad : {"\xff\xfe print", "pr\xc3", "\xe2\x82", "\xc0\xaf", "print\xed\xa0\x80"}) {
        object_method(view, sym("setfindtext"), bad);
        object_method(view, sym("findtextchanged"));
        serve();
        char *text = nullptr;
        object_method(view, sym("getfindtext"), &text);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(text, 1 << 20)) << bad;
        sysmem_freeptr(text);
    }
    EXPECT_EQ(jpatcher_get_count(patcher), 2);
    EXPECT_TRUE(selected().empty());
}

TEST_F(ViewFind, TheBarTellsItsMasterOfTypingReturnAndItsButtons)
{
    t_object *master = new_master();
    others.push_back(master);
    FindComponent bar;
    bar.setFindMaster(master);
    bar.setFindEnablement(true);
    // Text the master writes itself is no change to tell of.
    bar.setFindText("quiet");
    bar.getEditor().setText("loud", true);
    bar.getEditor().keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    bar.getNextButton().triggerClick();
    ASSERT_TRUE(kivtest::serve_until([] { return g_told.size() >= 3; }));
    EXPECT_EQ(g_told, (std::vector<std::string>{kChanged, kReturn, kNext}));
    // Disabled step buttons and a bar without master tell nothing.
    g_told.clear();
    bar.setFindEnablement(false);
    bar.getNextButton().triggerClick();
    EXPECT_TRUE(bar.getDoneButton().isEnabled());
    bar.setFindMaster(nullptr);
    bar.getEditor().setText("nobody hears", true);
    bar.getDoneButton().triggerClick();
    // The toolkit delivers in order: once a later message arrived, the
    // bar's have been handled.
    bool served = false;
    juce::MessageManager::callAsync([&served] { served = true; });
    ASSERT_TRUE(kivtest::serve_until([&served] { return served; }));
    EXPECT_TRUE(g_told.empty());
}

}  // namespace
