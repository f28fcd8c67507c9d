// The patcher's editing side: documents that keep their toolbar changes,
// tabs and dependencies and gain one dependency summary; "dirty" from the
// undo history; toolbar changes; explicit dependencies and the
// "dependency" message; the legacy "window" message and "selectbox"; tabs
// in the order of their boxes; the animator; the debug values; and the
// start-up of the interface library.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kiv/class.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatchereditor.h"
#include "kiv/systimer.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/jpatcher_internal.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

t_symbol *S(const char *text) { return gensym(text); }

// The search resumes one character after the start of each match, so overlapping matches are
// counted too.
size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A null list gives an empty vector, so a list that was never made compares equal to one without
// entries.
std::vector<std::string> symbols_of(t_linklist *list)
{
    std::vector<std::string> out;
    for (long i = 0; list && i < linklist_getsize(list); ++i)
        out.push_back(static_cast<t_symbol *>(linklist_getindex(list, i))->s_name);
    return out;
}

// A view that records the "window", "begineditbox" and "patchernotify"
// messages it gets.
struct WinView {
    t_object ob;
    // Made in winview_new and deleted by the class's free function, so freeing the view also frees
    // what it heard.
    std::vector<std::string> *heard;
};
// The message is written as one line with its atoms after it, so "flags" and "nogrow" become
// "window flags nogrow". An atom that is not a symbol is written as a whole number.
void winview_window(WinView *v, t_symbol *, long ac, t_atom *av)
{
    std::string text = "window";
    for (long i = 0; i < ac; ++i)
        text += " " + std::string(atom_gettype(av + i) == A_SYM ? atom_getsym(av + i)->s_name
                                                               : std::to_string(atom_getlong(av + i)));
    v->heard->push_back(text);
}
void winview_begineditbox(WinView *v, t_object *) { v->heard->push_back("begineditbox"); }
void winview_region(WinView *v, void *, void *) { v->heard->push_back("seteditboxhighlightedregion"); }
// Just the name of the notice is kept, which lets the tests count entries such as "tabschanged".
void winview_patchernotify(WinView *v, t_symbol *s, t_object *) { v->heard->push_back(s->s_name); }
// Box notices are accepted but not recorded, so they do not disturb tests that compare the whole
// list.
void winview_boxnotify(WinView *, t_symbol *, t_object *) {}
void winview_free(WinView *v) { delete v->heard; }
t_kivclass *winview_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<WinView>::make<nullptr, winview_free>("editorwinview");
        b.addmethod<winview_window>("window");
        b.addmethod<winview_begineditbox, A_CANT>("begineditbox");
        b.addmethod<winview_region, A_CANT>("seteditboxhighlightedregion");
        b.addmethod<winview_patchernotify>("patchernotify");
        b.addmethod<winview_boxnotify>("boxnotify");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}
WinView *winview_new(t_object *patcher)
{
    auto *v = static_cast<WinView *>(object_alloc(winview_class()));
    // The list must exist before the view is linked, because from then on the patcher can send
    // messages that append to it. The caller has to unlink the view before freeing it.
    v->heard = new std::vector<std::string>;
    jpatcher_linkview(patcher, &v->ob);
    return v;
}

// Adds a message helper to the undo fixture. It drops the result code, so tests that use it check
// the state of the patcher or what a view heard.
class Editor : public UndoDocuments {
protected:
    void send(t_object *p, const char *msg, std::vector<t_atom> atoms)
    {
        object_method_typed(p, S(msg), static_cast<long>(atoms.size()), atoms.data(), nullptr);
    }
};

}  // namespace

// ---- Documents ---------------------------------------------------------------------------------

TEST_F(Editor, ADocumentKeepsItsEditorKeysAndGainsOneDependencySummary)
{
    // The box holds a subpatcher with its own "showontab" key, which gives the test a second
    // level: some keys must survive there, while the dependency summary must not appear there.
    std::string sub = "{ \"box\" : { \"id\" : \"obj-9\", \"kivclass\" : \"newobj\", \"text\" : \"p inner\", "
                      "\"patching_rect\" : [ 50.0, 50.0, 60.0, 22.0 ], "
                      "\"patcher\" : { \"fileversion\" : 1, \"showontab\" : 1, \"boxes\" : [ ], \"lines\" : [ ] } } }";
    std::string text = "{ \"patcher\" : { \"fileversion\" : 1, \"toolbarid\" : \"mybar\", "
                       "\"dependencies\" : [ { \"name\" : \"notes.txt\", \"type\" : \"TEXT\" }, "
                       "{ \"name\" : \"media\", \"type\" : \"fold\" } ], \"boxes\" : [ " + sub + " ], "
                       "\"lines\" : [ ], \"toolbaradditions\" : [ \"a\", \"b\" ], "
                       "\"toolbarexclusions\" : [ \"c\" ] } }";
    t_object *p = open("keys.kivpat", text);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_attr_getsym(p, S("toolbarid")), S("mybar"));
    // The entries under "dependencies" in the document become explicit dependencies of the
    // patcher.
    EXPECT_EQ(jpatcher_getnumdependencies(p), 2);
    std::string saved = saved_text(p);
    EXPECT_NE(saved.find("\"toolbaradditions\" : [ \"a\", \"b\" ]"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"toolbarexclusions\" : [ \"c\" ]"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"showontab\" : 1"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"name\" : \"notes.txt\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"type\" : \"fold\""), std::string::npos) << saved;
    // With a subpatcher in the text, a summary written at each level would give a count of 2.
    EXPECT_EQ(count_of(saved, "\"dependency_cache\""), 1u) << "the top patcher only: " << saved;
    EXPECT_EQ(count_of(saved, "\"toolbaradditions\""), 1u) << saved;
    // The summary read back is not kept: the next save writes it afresh,
    // so the bytes stay as they are.
    t_object *again = open("again.kivpat", saved);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(saved_text(again), saved);
}

// "dirty" reads the undo history of the whole tree, for a patcher that
// can be saved; setting it changes nothing.
TEST_F(Editor, DirtyFollowsTheHistoryOfAPatcherThatCanBeSaved)
{
    t_object *p = open("d.kivpat", undodocument({undobox("obj-1", 10, 10)}));
    ASSERT_NE(p, nullptr);
    auto *c = controller_of(p);
    // The change goes through the controller instead of straight to the box, so it enters the undo
    // history that "dirty" is read from.
    auto set_value = [&](long v) {
        t_atom target, value;
        atom_setobj(&target, box(p, "obj-1"));
        atom_setlong(&value, v);
        EXPECT_EQ(jpatchercontroller_setattr(c, 1, &target, S("value"), -1, 1, &value), 0);
    };
    EXPECT_EQ(jpatcher_get_dirty(p), 0);
    set_value(5);
    EXPECT_EQ(jpatcher_get_dirty(p), 1);
    object_attr_setlong(p, S("dirty"), 0);
    EXPECT_EQ(jpatcher_get_dirty(p), 1) << "setting it changes nothing";
    // Undoing the only change brings the history back to the point of the last save, so the
    // patcher is clean without having been saved.
    jpatchercontroller_undo(c);
    EXPECT_EQ(jpatcher_get_dirty(p), 0) << "the top serial equals the saved one again";
    // The patcher is made dirty again first; otherwise the 0 below could come from the undo and
    // not from the ban on saving.
    set_value(6);
    jpatcher_setcansave(p, 0);
    EXPECT_EQ(jpatcher_get_dirty(p), 0) << "a patcher that cannot be saved is never dirty";
}

// ---- Toolbar changes ----------------------------------------------------------------------------

TEST_F(Editor, ToolbarChangesUndoEachOtherBeforeTheyAreRecorded)
{
    struct Case {
        std::vector<std::pair<const char *, const char *>> steps;
        std::vector<std::string> additions, exclusions;
    };
    // A message first takes one matching entry off the opposite list and is recorded only if there
    // was none. In the second case the first exclude cancels the include and the second is
    // recorded, leaving "x" excluded. Repeats are not merged, so including "x" twice gives two
    // entries. In the last case including "b" removes just "b" from the exclusions and "a" stays.
    const Case cases[] = {
        {{{"includetoolbaritem", "x"}, {"excludetoolbaritem", "x"}}, {}, {}},
        {{{"includetoolbaritem", "x"}, {"excludetoolbaritem", "x"}, {"excludetoolbaritem", "x"}}, {}, {"x"}},
        {{{"excludetoolbaritem", "y"}, {"includetoolbaritem", "y"}}, {}, {}},
        {{{"includetoolbaritem", "x"}, {"includetoolbaritem", "x"}}, {"x", "x"}, {}},
        {{{"excludetoolbaritem", "a"}, {"excludetoolbaritem", "b"}, {"includetoolbaritem", "b"}}, {}, {"a"}},
    };
    for (const Case &k : cases) {
        // Each case gets a fresh patcher, so no entries carry over from the one before.
        Patcher p;
        for (auto &[msg, item] : k.steps)
            object_method(p, S(msg), S(item));
        // Slot 0 holds the additions and slot 1 the exclusions.
        t_jpatcher *jp = jpatcher_of(p);
        EXPECT_EQ(symbols_of(jp->toolbarmods[0]), k.additions);
        EXPECT_EQ(symbols_of(jp->toolbarmods[1]), k.exclusions);
        std::string saved = saved_text(p);
        // A key is written only when its list has entries, so changes that cancel out leave no
        // trace in the saved text.
        EXPECT_EQ(saved.find("toolbaradditions") != std::string::npos, !k.additions.empty()) << saved;
        EXPECT_EQ(saved.find("toolbarexclusions") != std::string::npos, !k.exclusions.empty()) << saved;
    }
}

// ---- Dependencies ---------------------------------------------------------------------------------

TEST_F(Editor, ExplicitDependenciesMatchByNameAndType)
{
    Patcher p;
    t_fourcc text = fileformat_cstrtofiletype("TEXT", nullptr), json = fileformat_cstrtofiletype("JSON", nullptr);
    // The same name is accepted with two types. Type 0 acts as a wildcard and is refused, because
    // an entry with that name already exists.
    EXPECT_EQ(jpatcher_adddependency(p, S("a.txt"), text), 0);
    EXPECT_EQ(jpatcher_adddependency(p, S("a.txt"), json), 0) << "another type is another entry";
    EXPECT_EQ(jpatcher_adddependency(p, S("a.txt"), 0), -1) << "type 0 matches either";
    EXPECT_EQ(jpatcher_adddependency(p, S("a.txt"), text), -1);
    EXPECT_EQ(jpatcher_adddependency(nullptr, S("a.txt"), text), -1);
    EXPECT_EQ(jpatcher_getnumdependencies(p), 2);
    // The outputs start with junk values to show that a failed lookup clears them. Index 2 is just
    // past the end, since the two entries are at 0 and 1.
    t_symbol *name = S("junk");
    t_fourcc type = 7;
    EXPECT_EQ(jpatcher_getdependencyat(p, 2, &name, &type), -1);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(type, 0u);
    // Entries keep the order in which they were added, so index 1 is the JSON one.
    EXPECT_EQ(jpatcher_getdependencyat(p, 1, &name, &type), 0);
    EXPECT_EQ(name, S("a.txt"));
    EXPECT_EQ(type, json);

    // One sink hears all the dump messages, so the expected rows must follow the order in which
    // they are sent.
    ConsoleSink sink;
    t_atom what;
    atom_setsym(&what, S("dump"));
    object_method_typed(p, S("dependency"), 1, &what, nullptr);
    Patcher empty;
    object_method_typed(empty, S("dependency"), 1, &what, nullptr);
    atom_setsym(&what, S("dumpall"));
    object_method_typed(p, S("dependency"), 1, &what, nullptr);
    std::vector<std::string> expected = {"patcher dependencies:", "  a.txt (TEXT)", "  a.txt (JSON)",
                                         "patcher dependencies:", "dependencies: 0 total\n"};
    EXPECT_EQ(sink.texts(), expected);
}

TEST_F(Editor, OutsidePluginClassesAreSummarisedOncePerClass)
{
    t_kivclass *plug = testbox_class("extplugbox", 0);
    ASSERT_NE(plug, nullptr);
    // The path marks the class as coming from outside the program, and this is what gets it into
    // the summary. The class outlives the test, so the path is set back to 0 at the end.
    class_setpath(plug, -5);
    Patcher p;
    // Three boxes of the same class must still give one entry, named after the class with ".kvo"
    // added.
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(testbox_new("extplugbox", p), nullptr);
    ASSERT_NE(testbox_new("undobox", p), nullptr) << "a class of the program's own is not listed";
    std::string saved = saved_text(p);
    EXPECT_EQ(count_of(saved, "\"name\" : \"extplugbox.kvo\""), 1u) << saved;
    EXPECT_EQ(count_of(saved, "\"type\" : \"iLaX\""), 1u) << saved;
    EXPECT_EQ(count_of(saved, "undobox.kvo"), 0u) << saved;
    class_setpath(plug, 0);
}

// ---- The window message and box selection -----------------------------------------------------

TEST_F(Editor, WindowMessagesWaitForTheFirstViewOrGoToIt)
{
    Patcher p;
    t_jpatcher *jp = jpatcher_of(p);
    // The font name is set before "setfont" arrives, because "Sans Serif" is replaced by the
    // patcher's own font at that moment.
    jp->fontname = S("Lato");
    // "linecount" and "setfont" take effect on the patcher at once, without a view, and are not
    // put on the waiting list.
    send(p, "window", {asym("linecount"), along(12)});
    EXPECT_EQ(jp->linecount, 12);
    send(p, "window", {asym("setfont"), asym("Sans Serif"), along(14)});
    EXPECT_EQ(jp->legacyfont->name, S("Lato")) << "Sans Serif stands for the patcher's font";
    EXPECT_EQ(jp->legacyfont->size, 14);
    send(p, "window", {along(3), asym("flags")});
    send(p, "window", {});
    EXPECT_EQ(jp->pendingwindow, nullptr) << "nothing for a non-symbol first atom or no atoms";
    send(p, "window", {asym("flags"), asym("nogrow")});
    send(p, "window", {asym("getsize")});
    // The list is made when the first message has to wait. It was still null above, after the
    // handled messages and the two ignored ones.
    ASSERT_NE(jp->pendingwindow, nullptr);
    EXPECT_EQ(linklist_getsize(jp->pendingwindow), 2) << "getsize from no thispatcher waits too";

    // Once a view is linked, "exec" goes straight to it.
    WinView *v = winview_new(p);
    send(p, "window", {asym("exec")});
    t_object *b = objectbox(p, "undobox");
    ASSERT_NE(b, nullptr);
    // Selecting a box first opens it for editing and then sets the highlighted region, so the view
    // hears these two messages in that order.
    send(p, "selectbox", {aobj(b)});
    std::vector<std::string> heard = {"window exec", "begineditbox", "seteditboxhighlightedregion"};
    EXPECT_EQ(*v->heard, heard);
    jpatcher_unlinkview(p, &v->ob);
    object_free(v);
}

// ---- Tabs ------------------------------------------------------------------------------------------

TEST_F(Editor, TabsFollowTheirBoxesLeftToRightThenTopToBottom)
{
    // The positions are chosen so that x decides before y: "upper" at 50, 20 comes before "left"
    // at 50, 80, and "right" at 200, 10 is last although it is the highest.
    Patcher host;
    t_object *right = objectbox(host, "p right", 200, 10);
    t_object *left = objectbox(host, "p left", 50, 80);
    t_object *upper = objectbox(host, "p upper", 50, 20);
    ASSERT_TRUE(right && left && upper);
    WinView *v = winview_new(host);
    // Without the root tab, index 0 is a subpatcher and the list holds just the three of them.
    object_attr_setlong(host, S("showrootpatcherontab"), 0);
    // The tabs are switched on in an order that differs from the expected one, so the result must
    // come from the box positions.
    for (t_object *b : {right, left, upper})
        object_attr_setlong(jbox_get_object(b), S("showontab"), 1);
    // The index is passed as a pointer-sized argument and counted up until the patcher returns
    // null, which marks the end of the tabs.
    auto order = [&] {
        std::vector<t_object *> out;
        for (long i = 0;; ++i) {
            auto *tp = static_cast<t_object *>(object_method(host, S("gettabpatcherbyindex"), reinterpret_cast<void *>(i)));
            if (!tp)
                return out;
            out.push_back(tp);
        }
    };
    std::vector<t_object *> expected = {jbox_get_object(upper), jbox_get_object(left), jbox_get_object(right)};
    EXPECT_EQ(order(), expected);
    // Notices caused by the setup are delivered and cleared first, so that the count below covers
    // the move alone.
    kiv_host_serve(-1);
    v->heard->clear();
    // Moving "right" to x 10 puts it ahead of the two boxes at x 50.
    t_rect moved{10, 10, 60, 22};
    jbox_set_patching_rect(right, &moved);
    expected = {jbox_get_object(right), jbox_get_object(upper), jbox_get_object(left)};
    EXPECT_EQ(order(), expected);
    // The new order can be read at once, but the view's notice is checked after the queued work
    // has been served. One move gives one "tabschanged".
    kiv_host_serve(-1);
    EXPECT_EQ(std::count(v->heard->begin(), v->heard->end(), "tabschanged"), 1);
    EXPECT_EQ(object_method(host, S("gettabpatcherbyname"), S("left")), jbox_get_object(left));
    // Before it has a title the subpatcher is found by the name in its box text, "left". With a
    // title, the title is the only one of the two that finds it.
    object_attr_setsym(jbox_get_object(left), S("title"), S("Shown"));
    EXPECT_EQ(object_method(host, S("gettabpatcherbyname"), S("left")), nullptr) << "a titled one by its title";
    EXPECT_EQ(object_method(host, S("gettabpatcherbyname"), S("Shown")), jbox_get_object(left));
    jpatcher_unlinkview(host, &v->ob);
    object_free(v);
}

TEST_F(Editor, TheRootTabComesFirstAndTheListGoesWithItsLastSubpatcher)
{
    Patcher host;
    object_attr_setsym(host, S("title"), S("Main"));
    t_object *b = objectbox(host, "p only", 100, 100);
    ASSERT_NE(b, nullptr);
    t_object *sub = jbox_get_object(b);
    // Putting a subpatcher on a tab gives its host a tab list. The root tab is left on here, so
    // the host itself takes index 0 and the subpatcher index 1.
    object_attr_setlong(sub, S("showontab"), 1);
    EXPECT_EQ(object_method(host, S("gettabpatcherbyindex"), reinterpret_cast<void *>(0)), host.get());
    EXPECT_EQ(object_method(host, S("gettabpatcherbyindex"), reinterpret_cast<void *>(1)), sub);
    t_jpatcher *jh = jpatcher_of(host);
    ASSERT_NE(jh->tabholder, nullptr);
    // The root's tab name is the host's title with " (root)" added.
    EXPECT_EQ(object_attr_getsym(jh->tabholder, S("tabname")), S("Main (root)"));
    EXPECT_EQ(object_attr_getlong(sub, S("showontab")), 1);
    EXPECT_EQ(object_attr_getlong(host, S("showontab")), 0);
    EXPECT_EQ(object_attr_getdisabled(host, S("showontab")), 1) << "a host is on no other tabs";
    // When the last subpatcher leaves, the root entry does not keep the list alive: the list and
    // the tab holder both go, and index 0 finds nothing.
    object_attr_setlong(sub, S("showontab"), 0);
    EXPECT_EQ(jh->tabs, nullptr) << "only the host's own entry was left";
    EXPECT_EQ(jh->tabholder, nullptr);
    EXPECT_EQ(object_method(host, S("gettabpatcherbyindex"), reinterpret_cast<void *>(0)), nullptr);
    // A top patcher only records its mode.
    object_attr_setlong(host, S("showontab"), 2);
    EXPECT_EQ(jh->tabs, nullptr);
}

// ---- The animator ---------------------------------------------------------------------------------

namespace {

struct Animated {
    t_object ob;
    // Points to a vector owned by the test. The class has no free function, so freeing the object
    // leaves the vector alone.
    std::vector<std::string> *calls;
};
// The task's data is a C string used as a label. Progress is reduced to 1 or 0, so a finished call
// for "first" is recorded as "first done 1" and the exact fraction never enters the comparison.
void animated_animate(Animated *x, void *data, long finished, double progress)
{
    x->calls->push_back(std::string(static_cast<const char *>(data)) + (finished ? " done " : " step ") +
                        std::to_string(progress >= 1 ? 1 : 0));
}
t_kivclass *animated_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Animated>::make<nullptr, nullptr>("editoranimated");
        b.addmethod<animated_animate, A_CANT>("animate");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

}  // namespace

TEST_F(Editor, TheAnimatorRunsTasksInOrderBetweenOneBeginAndOneEnd)
{
    Patcher p;
    WinView *v = winview_new(p);
    t_object *a = jpatcheranimator_get(p);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(jpatcheranimator_get(p), a) << "one per patcher";
    auto *x = static_cast<Animated *>(object_alloc(animated_class()));
    std::vector<std::string> calls;
    x->calls = &calls;
    // The timer has to run for the tasks to be called; serving the host then lets its ticks
    // through.
    systimer_start(0);
    EXPECT_EQ(jpatcheranimator_addtask(a, &x->ob, const_cast<char *>("first"), 0), 0);
    EXPECT_EQ(jpatcheranimator_addtask(a, &x->ob, const_cast<char *>("second"), 0), 0);
    // The wait ends as soon as both calls have arrived and is limited to 500 rounds, so a missing
    // call fails the test instead of hanging it.
    for (int i = 0; i < 500 && calls.size() < 2; ++i)
        kiv_host_serve(10);
    // The end notice is waited for separately, because it may come after the last task call.
    for (int i = 0; i < 500 && std::count(v->heard->begin(), v->heard->end(), "jpatcheranimator_end") == 0; ++i)
        kiv_host_serve(10);
    std::vector<std::string> expected = {"first done 1", "second done 1"};
    EXPECT_EQ(calls, expected) << "duration 0: called once, finished, at the first tick";
    // Both tasks share one run, so the view hears one begin and one end and not a pair for each
    // task.
    EXPECT_EQ(std::count(v->heard->begin(), v->heard->end(), "jpatcheranimator_begin"), 1);
    EXPECT_EQ(std::count(v->heard->begin(), v->heard->end(), "jpatcheranimator_end"), 1);

    // A cancelled task is not called again; the tick that finds the list
    // empty still ends.
    calls.clear();
    v->heard->clear();
    // The duration is so long that the task cannot finish by itself during the test, so an end
    // notice must come from the cancelling. No host turn is served between adding and cancelling,
    // and the list of calls has to stay empty.
    jpatcheranimator_addtask(a, &x->ob, const_cast<char *>("long"), 1e9);
    jpatcheranimator_canceltasks(a, &x->ob);
    for (int i = 0; i < 500 && std::count(v->heard->begin(), v->heard->end(), "jpatcheranimator_end") == 0; ++i)
        kiv_host_serve(10);
    // The timer is stopped before the objects it could still reach are freed.
    systimer_stop();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(std::count(v->heard->begin(), v->heard->end(), "jpatcheranimator_end"), 1);
    object_free(x);
    jpatcher_unlinkview(p, &v->ob);
    object_free(v);
}

// ---- Debug values -------------------------------------------------------------------------------

TEST_F(Editor, DebugValuesAreRecordedOnlyWhileDebuggingIsOn)
{
    t_atom one;
    atom_setlong(&one, 1);
    t_object *debug = S("kivdebug")->s_thing;
    // The debug object is shared by the whole process, so an earlier test may have made it
    // already. The checks for its absence run only when it has not been made yet.
    if (!debug) {
        // Before the debug object was ever made nothing is recorded.
        EXPECT_EQ(kivdebug_setformat(S("jpatcher_instances"), "l", 3L), 0);
        EXPECT_EQ(kivdebug_setatoms(S("jpatcher_instances"), 1, &one), -1);
        debug = kivdebug_new();
    }
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(S("kivdebug")->s_thing, debug);
    // Debugging is switched off explicitly, so the check does not depend on the state an earlier
    // test left. The return code is 0 either way, so the missing attribute is the real evidence.
    object_attr_setlong(debug, S("enabledebug"), 0);
    EXPECT_EQ(kivdebug_setformat(S("editortest_count"), "l", 3L), 0);
    EXPECT_EQ(object_attr_get(debug, S("editortest_count")), nullptr) << "debugging off: nothing recorded";
    object_attr_setlong(debug, S("enabledebug"), 1);
    EXPECT_EQ(kivdebug_isenabled(), 1);
    // The format "l" reads a long from the variable arguments, so the number needs its L suffix.
    EXPECT_EQ(kivdebug_setformat(S("editortest_count"), "l", 3L), 0);
    EXPECT_EQ(object_attr_getlong(debug, S("editortest_count")), 3);
    EXPECT_EQ(kivdebug_setformat(S("editortest_count"), "l", 4L), 0);
    EXPECT_EQ(object_attr_getlong(debug, S("editortest_count")), 4) << "the same name is replaced";
    // The object outlives this test, so debugging is switched off again for the tests that follow.
    object_attr_setlong(debug, S("enabledebug"), 0);
}

// ---- The start-up of the interface library ---------------------------------------------------------

TEST_F(Editor, TheLibraryStartsOnceWithItsOwnSmallClasses)
{
    for (const char *name : {"qd", "browsermodel", "patchertabimpl", "clipboard", "objectcollection"})
        EXPECT_NE(class_findbyname(S("nobox"), S(name)), nullptr) << name;
    // The class pointer is kept from before the second start-up call. Finding the same pointer
    // afterwards shows that the class was not registered anew.
    t_kivclass *qd = class_findbyname(S("nobox"), S("qd"));
    jpatcher_api_init();
    EXPECT_EQ(class_findbyname(S("nobox"), S("qd")), qd) << "a second call registers nothing";
}
