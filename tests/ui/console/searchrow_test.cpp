// The console's filter rows as boxes in the console patcher, without a
// view: each row's eleven boxes made and freed with it, laid out as row i
// of a width, its labels showing the criterion and value cut to fit; the
// clicks on its areas opening the criterion and value menus (one at a
// time), adding a row after it and deleting it once the click is over;
// the value menus listing what has rows in the console.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kiv/attr.h"
#include "kiv/classfactory.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "tests/ui/console/console_fixture.h"
#include "ui/console/eventviewer.h"
#include "ui/console/kivviewerbox.h"
#include "ui/console/kivwindowcontroller.h"
#include "ui/console/searchrow.h"
#include "ui/widgets/comment.h"

namespace kivtest {
namespace {

const std::string kArrow = "  \xE2\x96\xBE";

// The classes of the patcher's boxes, counted.
std::map<std::string, int> box_classes(t_object *patcher)
{
    std::map<std::string, int> out;
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        ++out[object_classname(jbox_get_object(b))->s_name];
    return out;
}

// What the menus were asked to show, and what the test answers.
struct MenuScript {
    std::vector<std::vector<std::string>> shown;
    std::vector<long> answers;
    std::function<void()> during;
};
MenuScript *s_script = nullptr;

long scripted(t_object *, t_object *, long, const std::vector<std::string> &items)
{
    s_script->shown.push_back(items);
    if (s_script->during)
        s_script->during();
    if (s_script->answers.empty())
        return 0;
    const long answer = s_script->answers.front();
    s_script->answers.erase(s_script->answers.begin());
    return answer;
}

using MouseFn = t_atom_long (*)(t_object *, t_object *, t_pt, t_atom_long);

// A press and a release on a row's area, as its box component sends them.
void click(t_object *row, long area)
{
    t_object *box = searchrow_box(row, area);
    ASSERT_NE(box, nullptr);
    for (const char *message : {"mousedown", "mouseup"}) {
        method m = zgetfn(box, gensym(message));
        ASSERT_NE(m, nullptr);
        // The box's mouse methods are direct calls of this form.
        reinterpret_cast<MouseFn>(reinterpret_cast<void (*)()>(m))(box, nullptr, t_pt{3, 3}, 0);
    }
}

class FilterRows : public Console {
protected:
    void SetUp() override
    {
        Console::SetUp();
        controller = kivwindowcontroller_make(false);
        ASSERT_NE(controller, nullptr);
        patcher = kivwindowcontroller_patcher(controller);
        ASSERT_NE(patcher, nullptr);
        viewer = kivviewerbox_of(jpatcher_getnamedbox(patcher, gensym("thekivviewer")));
        ASSERT_NE(viewer, nullptr);
        s_script = &script;
        kivwindowcontroller_setmenuchooser(scripted);
    }
    void TearDown() override
    {
        kivwindowcontroller_setmenuchooser(nullptr);
        s_script = nullptr;
        if (patcher)
            object_free(patcher);  // the controller goes with it
        for (int i = 0; i < 4; ++i)
            sched_dequeue();
        Console::TearDown();
    }
    t_kivwindowcontroller *ctl() const { return kivwindowcontroller_of(controller); }
    long rows() const { return kivwindowcontroller_filterrows(ctl()); }
    t_object *row(long i) const { return kivwindowcontroller_searchrow(controller, i); }
    // The row laid out at the width, and shown again.
    void lay_out(long i, double width)
    {
        searchrow_resized(row(i), i, width);
        object_method(controller, gensym("searchchanged"));
    }
    std::vector<std::string> shown_texts()
    {
        KivWindowEventViewerModel *list = kivviewerbox_model(viewer);
        list->updateData();
        std::vector<std::string> out;
        for (Postrow *r : list->shownRows())
            out.emplace_back(r->text);
        return out;
    }

    juce::ScopedJuceInitialiser_GUI toolkit;
    t_object *controller = nullptr;
    t_object *patcher = nullptr;
    t_kivviewerbox *viewer = nullptr;
    MenuScript script;
};

TEST_F(FilterRows, ARowIsElevenBoxesLaidOutInItsPlaceAndFreedWithIt)
{
    const std::map<std::string, int> before = box_classes(patcher);
    object_method(controller, gensym("insertsearchrow"), reinterpret_cast<void *>(-1));
    ASSERT_EQ(rows(), 1);
    std::map<std::string, int> made = box_classes(patcher);
    for (const auto &[cls, n] : before)
        made[cls] -= n;
    const std::map<std::string, int> eleven = {{"clickscreen", 4}, {"comment", 3}, {"kivviewer", 0},
                                               {"panel", 1},       {"svgcolor", 2}, {"vell.line", 1}};
    EXPECT_EQ(made, eleven);
    EXPECT_EQ(comment_text(jbox_get_object(searchrow_box(row(0), 5))), "is");

    // Row 1 of a 400-wide view: the panel and line across, labels from 5
    // on with their gaps, the icons against the right edge; every piece
    // within its least and most.
    object_method(controller, gensym("insertsearchrow"), reinterpret_cast<void *>(0));
    ASSERT_EQ(rows(), 2);
    for (double width : {400.0, 1000.0, 150.0}) {
        searchrow_resized(row(1), 1, width);
        const t_rect panel = searchrow_rect(row(1), 6), line = searchrow_rect(row(1), 7);
        const t_rect crit = searchrow_rect(row(1), SEARCHROW_CRITERION), is = searchrow_rect(row(1), 5);
        const t_rect value = searchrow_rect(row(1), SEARCHROW_VALUE);
        const t_rect minus = searchrow_rect(row(1), SEARCHROW_MINUS), plus = searchrow_rect(row(1), SEARCHROW_PLUS);
        EXPECT_EQ((std::vector<double>{panel.x, panel.y, panel.width, panel.height}),
                  (std::vector<double>{0, 30, width, 30})) << width;
        EXPECT_EQ((std::vector<double>{line.x, line.y, line.width, line.height}),
                  (std::vector<double>{0, 59, width, 1})) << width;
        EXPECT_EQ(crit.x, 5) << width;
        EXPECT_EQ(crit.y, 34);
        EXPECT_EQ(crit.height, 20);
        EXPECT_GE(crit.width, 100);
        EXPECT_LE(crit.width, 150);
        EXPECT_EQ(is.x, crit.x + crit.width + 5);
        EXPECT_EQ(is.width, 12);
        EXPECT_EQ(value.x, is.x + 12 + 5);
        EXPECT_GE(value.width, 50);
        EXPECT_LE(value.width, 150);
        EXPECT_EQ((std::vector<double>{minus.y, minus.width, minus.height, plus.y}),
                  (std::vector<double>{38, 14, 14, 38}));
        EXPECT_EQ(plus.x, minus.x + 14 + 8);
        EXPECT_GE(minus.x, value.x + value.width + 4) << "the filler keeps at least 4";
        if (width >= 400) {
            EXPECT_EQ(plus.x + 14, width - 5) << "room enough: the icons end 5 from the edge";
        }
        // The labels lie under their click areas, the icons under theirs.
        const t_rect critlabel = [&] {
            t_rect r{};
            jbox_get_patching_rect(searchrow_label(row(1), SEARCHROW_CRITERION), &r);
            return r;
        }();
        EXPECT_EQ(critlabel.x, crit.x);
        EXPECT_EQ(critlabel.width, crit.width);
        EXPECT_EQ(searchrow_rect(row(1), 8).x, minus.x);
        EXPECT_EQ(searchrow_rect(row(1), 9).x, plus.x);
    }

    // Replaced by one row: the old rows' boxes go.
    t_poster *p = poster_new("p");
    kivwindowcontroller_filter_helper(controller, 3, &p->ob);
    ASSERT_EQ(rows(), 1);
    made = box_classes(patcher);
    for (const auto &[cls, n] : before)
        made[cls] -= n;
    EXPECT_EQ(made, eleven);
    object_free(p);
}

TEST_F(FilterRows, TheLabelsShowCriterionAndValueCutToTheirWidthWithADownArrow)
{
    t_poster *p = poster_new("p");
    object_post(&p->ob, "by p");
    post("plain");
    console_drain(model);
    object_method(controller, gensym("insertsearchrow"), reinterpret_cast<void *>(-1));
    lay_out(0, 400);
    EXPECT_EQ(searchrow_shown(row(0), SEARCHROW_CRITERION), "Class" + kArrow);
    EXPECT_EQ(searchrow_shown(row(0), SEARCHROW_VALUE), "Any" + kArrow);

    kivwindowcontroller_filter_helper(controller, 3, &p->ob);
    lay_out(0, 400);
    EXPECT_EQ(kivwindowcontroller_rowlabel(controller, 0), "Object is consoleposter");
    EXPECT_EQ(searchrow_shown(row(0), SEARCHROW_CRITERION), "Object" + kArrow);
    t_object *value = searchrow_label(row(0), SEARCHROW_VALUE);
    t_rect r{};
    jbox_get_patching_rect(value, &r);
    EXPECT_EQ(searchrow_shown(row(0), SEARCHROW_VALUE),
              comment_truncated(jbox_get_object(value), "consoleposter", r.width - 4, kArrow.c_str()));
    EXPECT_EQ(shown_texts(), std::vector<std::string>{"by p"});

    // In a narrow view the value is cut to what its label holds.
    lay_out(0, 150);
    jbox_get_patching_rect(value, &r);
    const std::string cut = searchrow_shown(row(0), SEARCHROW_VALUE);
    EXPECT_EQ(cut, comment_truncated(jbox_get_object(value), "consoleposter", r.width - 4, kArrow.c_str()));
    EXPECT_NE(cut, "consoleposter" + kArrow) << "cut";

    // The object goes: the row reads Any again, on screen too.
    object_free(p);
    EXPECT_EQ(searchrow_shown(row(0), SEARCHROW_VALUE), "Any" + kArrow);
    EXPECT_EQ(shown_texts(), (std::vector<std::string>{"by p", "plain"}));
}

TEST_F(FilterRows, ClicksOpenTheMenusOneAtATimeAddARowAfterAndDeleteOnceTheClickIsOver)
{
    t_poster *a = poster_new("a");
    t_poster *b = poster_new("b");
    object_post(&a->ob, "from a");
    object_post(&b->ob, "from b");
    object_post(&a->ob, "a again");
    post("plain");
    console_drain(model);
    object_method(controller, gensym("insertsearchrow"), reinterpret_cast<void *>(-1));
    lay_out(0, 400);

    // The class menu: Any and the one class that posted.
    script.answers = {2};
    click(row(0), SEARCHROW_VALUE);
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0], (std::vector<std::string>{"Any", "consoleposter"}));
    EXPECT_EQ(kivwindowcontroller_rowlabel(controller, 0), "Class is consoleposter");
    EXPECT_EQ(shown_texts(), (std::vector<std::string>{"from a", "from b", "a again"}));

    // The criterion menu; a new criterion starts at Any. Choosing the same
    // one again keeps the value.
    script.answers = {1};
    click(row(0), SEARCHROW_CRITERION);
    EXPECT_EQ(script.shown.back(), (std::vector<std::string>{"Class", "Patcher", "Object"}));
    EXPECT_EQ(kivwindowcontroller_rowlabel(controller, 0), "Class is consoleposter");
    script.answers = {3};
    click(row(0), SEARCHROW_CRITERION);
    EXPECT_EQ(kivwindowcontroller_rowlabel(controller, 0), "Object is Any");
    EXPECT_EQ(searchrow_shown(row(0), SEARCHROW_CRITERION), "Object" + kArrow);
    EXPECT_EQ(shown_texts().size(), 4u);

    // The object menu: each object once, in the order they first posted;
    // a click on a menu's area while a menu is open does nothing.
    script.answers = {3};
    script.during = [&] { click(row(0), SEARCHROW_VALUE); };
    const size_t menus = script.shown.size();
    click(row(0), SEARCHROW_VALUE);
    script.during = nullptr;
    ASSERT_EQ(script.shown.size(), menus + 1) << "no second menu while one is open";
    EXPECT_EQ(script.shown.back(), (std::vector<std::string>{"Any", "consoleposter (in )", "consoleposter (in )"}));
    EXPECT_EQ(shown_texts(), std::vector<std::string>{"from b"});
    // Nothing chosen: the row stays.
    script.answers = {};
    click(row(0), SEARCHROW_VALUE);
    EXPECT_EQ(shown_texts(), std::vector<std::string>{"from b"});

    // Plus: a new Class row after this one, filtering nothing.
    click(row(0), SEARCHROW_PLUS);
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(kivwindowcontroller_rowlabel(controller, 1), "Class is Any");
    EXPECT_EQ(kivwindowcontroller_rowlabel(controller, 0), "Object is consoleposter");
    // Minus: the row goes once the click is over, with its boxes.
    const size_t boxes = box_classes(patcher)["clickscreen"];
    click(row(0), SEARCHROW_MINUS);
    EXPECT_EQ(rows(), 2) << "not during its own click";
    ASSERT_TRUE(console_serve_until([&] { return rows() == 1; }));
    EXPECT_EQ(kivwindowcontroller_rowlabel(controller, 0), "Class is Any");
    EXPECT_EQ(box_classes(patcher)["clickscreen"], static_cast<int>(boxes) - 4);
    EXPECT_EQ(shown_texts().size(), 4u);
    object_free(a);
    object_free(b);
}

// A poster of a second class.
t_poster *other_poster_new(const char *postname)
{
    t_kivclass *c = nobox_class("consoleotherposter", sizeof(t_poster), [](t_kivclass *k) {
        classbuild<t_poster> b(k);
        b.addmethod<poster_postname, A_CANT>("postname");
    });
    auto *x = static_cast<t_poster *>(object_alloc(c));
    x->postname = gensym(postname);
    return x;
}

// Filter rows set through their menus, each a criterion (1 Class, 2
// Patcher, 3 Object) and a value (1 Any, then the menu's entries): a row
// at Any filters nothing; entries of one criterion join with "or",
// criteria with "and".
TEST_F(FilterRows, RowsAtAnyFilterNothingEntriesOfOneCriterionJoinWithOrAndCriteriaWithAnd)
{
    t_poster *a = poster_new("a");
    t_poster *b = poster_new("b");
    t_poster *c = other_poster_new("c");
    object_post(&a->ob, "a1");
    object_post(&b->ob, "b1");
    object_post(&c->ob, "c1");
    post("plain");
    console_drain(model);
    // The menus' entries: classes Any, consoleposter, consoleotherposter;
    // objects Any, a, b, c; patchers Any (no poster lies in a patcher).
    enum { Class = 1, Patcher = 2, Object = 3 };
    enum { Any = 1 };
    struct Setting {
        long criterion, value;
    };
    struct Case {
        const char *what;
        std::vector<Setting> rows;
        std::vector<std::string> shown;
    } cases[] = {
        {"no row", {}, {"a1", "b1", "c1", "plain"}},
        {"a class row at Any", {{Class, Any}}, {"a1", "b1", "c1", "plain"}},
        {"a patcher row at Any", {{Patcher, Any}}, {"a1", "b1", "c1", "plain"}},
        {"Any and a class", {{Class, Any}, {Class, 2}}, {"a1", "b1"}},
        {"two classes: either", {{Class, 2}, {Class, 3}}, {"a1", "b1", "c1"}},
        {"two objects: either", {{Object, 2}, {Object, 4}}, {"a1", "c1"}},
        {"an object and its class: both", {{Object, 2}, {Class, 2}}, {"a1"}},
        {"an object and another class: both, so none", {{Object, 2}, {Class, 3}}, {}},
        {"an object and Any", {{Object, 3}, {Class, Any}}, {"b1"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        t_object *ctl = kivwindowcontroller_make(false);
        ASSERT_NE(ctl, nullptr);
        t_object *console = kivwindowcontroller_patcher(ctl);
        for (size_t i = 0; i < k.rows.size(); ++i)
            object_method(ctl, gensym("insertsearchrow"), reinterpret_cast<void *>(-1));
        ASSERT_EQ(kivwindowcontroller_filterrows(kivwindowcontroller_of(ctl)), static_cast<long>(k.rows.size()));
        for (size_t i = 0; i < k.rows.size(); ++i)
            searchrow_resized(kivwindowcontroller_searchrow(ctl, static_cast<long>(i)), static_cast<long>(i), 400);
        for (size_t i = 0; i < k.rows.size(); ++i) {
            t_object *r = kivwindowcontroller_searchrow(ctl, static_cast<long>(i));
            script.answers = {k.rows[i].criterion};
            click(r, SEARCHROW_CRITERION);
            script.answers = {k.rows[i].value};
            click(r, SEARCHROW_VALUE);
        }
        t_object *viewerbox = jpatcher_getnamedbox(console, gensym("thekivviewer"));
        KivWindowEventViewerModel *list = kivviewerbox_model(kivviewerbox_of(viewerbox));
        list->updateData();
        std::vector<std::string> shown;
        for (Postrow *r : list->shownRows())
            shown.emplace_back(r->text);
        EXPECT_EQ(shown, k.shown);
        object_free(console);
    }
    EXPECT_EQ(script.shown[script.shown.size() - 1],
              (std::vector<std::string>{"Any", "consoleposter", "consoleotherposter"}))
        << "the class menu the last row chose from";

    // While one row's menu is open a click on another row's labels opens
    // nothing.
    object_method(controller, gensym("insertsearchrow"), reinterpret_cast<void *>(-1));
    object_method(controller, gensym("insertsearchrow"), reinterpret_cast<void *>(-1));
    lay_out(0, 400);
    lay_out(1, 400);
    script.shown.clear();
    script.answers = {2};
    script.during = [&] {
        click(row(1), SEARCHROW_VALUE);
        click(row(1), SEARCHROW_CRITERION);
    };
    click(row(0), SEARCHROW_VALUE);
    script.during = nullptr;
    EXPECT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(kivwindowcontroller_rowlabel(controller, 0), "Class is consoleposter");
    EXPECT_EQ(kivwindowcontroller_rowlabel(controller, 1), "Class is Any");
    object_free(a);
    object_free(b);
    object_free(c);
}

// A print object's row and menu entry read "print", its entry with the
// name it prints under and its patcher's name.
TEST_F(FilterRows, APrintObjectReadsPrintWithItsNameAndPatcher)
{
    t_object *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    ASSERT_NE(p, nullptr);
    object_attr_setsym(p, gensym("name"), gensym("home.kivpat"));
    t_object *box = newobject_sprintf(p, "@kivclass newobj @patching_rect 0 0 80 20 @text \"print hello\"");
    ASSERT_NE(box, nullptr);
    object_method(jbox_get_object(box), gensym("bang"));
    console_drain(model);
    // The row's object, as "Filter By This Object" takes it: the print's
    // companion that posts for it.
    ASSERT_GE(kivwindow_getsize(model), 1);
    t_object *print = kivwindow_getrow(model, kivwindow_getsize(model) - 1)->object;
    ASSERT_NE(print, nullptr);

    kivwindowcontroller_filter_helper(controller, 3, print);
    EXPECT_EQ(kivwindowcontroller_rowlabel(controller, 0), "Object is print");
    EXPECT_EQ(shown_texts(), std::vector<std::string>{"bang"});
    script.answers = {0};
    click(row(0), SEARCHROW_VALUE);
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0], (std::vector<std::string>{"Any", "print hello (in home.kivpat)"}));
    object_free(p);
    EXPECT_EQ(kivwindowcontroller_rowlabel(controller, 0), "Object is Any") << "its object gone";
}

}  // namespace
}  // namespace kivtest
