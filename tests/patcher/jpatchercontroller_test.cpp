// The patcher's controller: nested transactions and the notices they
// send, steps that merge within 200 ms, cancelling with and without
// reverting, how steps are named, undo and redo with the view's selection,
// and the dirty state that follows the history.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kernel/host.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatchline.h"
#include "kiv/qelem.h"
#include "tests/patcher/undo_testutil.h"

using namespace kivtest;

namespace {

TestView *new_view()
{
    auto *v = static_cast<TestView *>(object_alloc(view_class()));
    v->calls = new std::vector<ViewCall>;
    return v;
}

// The transaction notices the view heard, in order.
std::vector<std::string> notices(TestView *view)
{
    std::vector<std::string> out;
    for (const ViewCall &c : *view->calls)
        if (c.msg == "notify")
            out.push_back(c.what);
    return out;
}

long &bangs()
{
    static long n = 0;
    return n;
}

void bangbox_loadbang(TestBox *) { ++bangs(); }

// A box whose object answers "loadbang".
t_kivclass *bangbox_class()
{
    if (t_kivclass *c = class_getifloaded(gensym("box"), gensym("bangbox")))
        return c;
    auto b = classbuild<TestBox>::make<testbox_new_method, testbox_free>("bangbox");
    jbox_initclass(b.klass(), 0);
    b.addmethod<bangbox_loadbang, A_CANT>("loadbang");
    b.registerclass("box");
    return b.klass();
}

class Controller : public UndoDocuments {
protected:
    void SetUp() override
    {
        UndoDocuments::SetUp();
        p_ = open("c.kivpat", undodocument({undobox("obj-1", 10, 10, 40, 20, 1), undobox("obj-2", 100, 40, 40, 20, 2)}));
        ASSERT_NE(p_, nullptr);
        c_ = controller_of(p_);
        ASSERT_NE(c_, nullptr);
        for (TestView *&v : views_) {
            v = new_view();
            jpatcher_linkview(p_, &v->ob);
        }
    }
    void TearDown() override
    {
        for (TestView *v : views_) {
            jpatcher_unlinkview(p_, &v->ob);
            object_free(v);
        }
        UndoDocuments::TearDown();
    }

    // Sets "value" of the box through the controller, as a step of its own
    // unless a transaction is open.
    void set_value(const char *id, long value)
    {
        t_atom target, v;
        atom_setobj(&target, box(p_, id));
        atom_setlong(&v, value);
        EXPECT_EQ(jpatchercontroller_setattr(c_, 1, &target, gensym("value"), -1, 1, &v), 0);
    }
    long value(const char *id) { return static_cast<long>(object_attr_getlong(box(p_, id), gensym("value"))); }
    long undo_steps() { return static_cast<long>(linklist_getsize(c_->undomanager->undostack)); }
    long redo_steps() { return static_cast<long>(linklist_getsize(c_->undomanager->redostack)); }

    t_object *p_ = nullptr;
    t_jpatchercontroller *c_ = nullptr;
    TestView *views_[2] = {};
};

}  // namespace

TEST_F(Controller, IsMadeWithItsPatcher)
{
    EXPECT_EQ(object_classname(reinterpret_cast<t_object *>(c_)), gensym("jpatchercontroller"));
    Patcher other;
    EXPECT_NE(jpatcher_get_controller(other), reinterpret_cast<t_object *>(c_));
    // A null or foreign controller is refused.
    EXPECT_EQ(jpatchercontroller_begintransaction(nullptr, "x"), -1);
    EXPECT_EQ(jpatchercontroller_begintransaction(reinterpret_cast<t_jpatchercontroller *>(p_), "x"), -1);
    EXPECT_EQ(jpatchercontroller_insidetransaction(nullptr), 0);
}

TEST_F(Controller, NestedBeginsNeedAsManyEnds)
{
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 0);
    EXPECT_EQ(jpatchercontroller_endtransaction(c_), -1);
    EXPECT_EQ(jpatchercontroller_canceltransaction(c_, 0), -1);
    EXPECT_EQ(jpatchercontroller_renametransaction_localized(c_, gensym("x")), -1);
    EXPECT_EQ(jpatchercontroller_begintransaction(c_, "outer"), 0);
    EXPECT_EQ(jpatchercontroller_begintransaction(c_, "inner"), 0);
    set_value("obj-1", 5);
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 1);
    EXPECT_EQ(jpatchercontroller_endtransaction(c_), 0);
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 1) << "one end closes only the inner level";
    EXPECT_EQ(jpatchercontroller_canundo(c_), 0);
    EXPECT_EQ(jpatchercontroller_endtransaction(c_), 0);
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 0);
    EXPECT_EQ(jpatchercontroller_endtransaction(c_), -1);
    EXPECT_STREQ(jpatchercontroller_topundoname(c_), "outer") << "the outer name stands";
    // Every view hears the outermost begin and end only.
    for (TestView *v : views_)
        EXPECT_EQ(notices(v), (std::vector<std::string>{"begintransaction", "endtransaction"}));
    // Cancelling nests the same way.
    EXPECT_EQ(jpatchercontroller_begintransaction(c_, "a"), 0);
    EXPECT_EQ(jpatchercontroller_begintransaction(c_, "b"), 0);
    EXPECT_EQ(jpatchercontroller_canceltransaction(c_, 1), 0);
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 1);
    EXPECT_EQ(jpatchercontroller_canceltransaction(c_, 1), 0);
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 0);
    EXPECT_EQ(jpatchercontroller_canceltransaction(c_, 1), -1);
}

// With a view set, those attached to the view hear the notices, and the
// views of the patcher do not.
TEST_F(Controller, TheSetViewsDependantsHearTheNotices)
{
    SelectView *view = selectview_new();
    TestView *client = new_view();
    ASSERT_EQ(object_attach_byptr_register(&client->ob, &view->ob, gensym("nobox")), 0);
    jpatchercontroller_setpatcherview(c_, &view->ob);
    jpatchercontroller_wrapper_begin(c_, gensym("move"));
    jpatchercontroller_wrapper_begin(c_, gensym("move"));
    jpatchercontroller_wrapper_end(c_, 1);
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 1);
    jpatchercontroller_wrapper_end(c_, 1);
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 0);
    jpatchercontroller_wrapper_end(c_, 1);  // none open: nothing happens
    jpatchercontroller_wrapper_end(c_, 0);
    jpatchercontroller_setpatcherview(c_, nullptr);
    EXPECT_EQ(notices(client), (std::vector<std::string>{"begintransaction", "endtransaction"}));
    EXPECT_TRUE(view->heard->empty());
    for (TestView *v : views_)
        EXPECT_TRUE(notices(v).empty());
    object_detach_byptr(&client->ob, &view->ob);
    object_free(view);
    object_free(client);
}

// Two transactions of one name merge when the second begins less than 200
// ms after the first ended; the merged step is numbered anew when pushed.
TEST_F(Controller, StepsOfOneNameMergeWithin200Milliseconds)
{
    const struct {
        const char *second;
        double gap;
        long steps;
    } cases[] = {
        {"edit", 199.9, 1},
        {"edit", 200, 2},
        {"edit", 1000, 2},
        {"other", 50, 2},
        {"", 50, 2},  // an empty name says nothing of the edit: it never merges
    };
    for (const auto &t : cases) {
        for (const char *name : {t.second[0] ? "edit" : "", t.second}) {
            jpatchercontroller_begintransaction(c_, name);
            set_value("obj-1", value("obj-1") + 1);
            jpatchercontroller_endtransaction(c_);
            clock_.advance(t.gap);
        }
        EXPECT_EQ(undo_steps(), t.steps) << t.second << " after " << t.gap;
        EXPECT_EQ(jpatchercontroller_topserialnumber(c_), c_->undomanager->serialcounter) << t.second;
        // Undo takes everything back at once when the steps merged.
        long before = value("obj-1") - 2;
        for (long i = 0; i < t.steps; ++i)
            jpatchercontroller_undo(c_);
        EXPECT_EQ(value("obj-1"), before) << t.second;
        linklist_clear(c_->undomanager->redostack);
        clock_.later();
    }
}

// A transaction whose do list stays empty leaves no step, does not mark
// the patcher dirty and opens no merge window.
TEST_F(Controller, ATransactionThatChangedNothingLeavesNoTrace)
{
    jpatchercontroller_begintransaction(c_, "edit");
    set_value("obj-1", 7);
    jpatchercontroller_endtransaction(c_);
    double ended = c_->lastendtime;
    clock_.advance(10);
    jpatchercontroller_begintransaction(c_, "nothing");
    t_atom nobody;
    atom_setsym(&nobody, gensym("obj-99"));
    t_atom v;
    atom_setlong(&v, 1);
    EXPECT_EQ(jpatchercontroller_setattr(c_, 1, &nobody, gensym("value"), -1, 1, &v), 0);
    EXPECT_EQ(jpatchercontroller_endtransaction(c_), 0);
    EXPECT_EQ(undo_steps(), 1);
    EXPECT_EQ(c_->lastendtime, ended);
    EXPECT_STREQ(jpatchercontroller_topundoname(c_), "edit");
    jpatchercontroller_undo(c_);
    EXPECT_EQ(object_attr_getlong(c_, gensym("dirty")), 0);
    jpatchercontroller_begintransaction(c_, "nothing");
    jpatchercontroller_endtransaction(c_);
    EXPECT_EQ(object_attr_getlong(c_, gensym("dirty")), 0);
    EXPECT_EQ(redo_steps(), 1) << "an empty step clears nothing";
}

// Cancelling with revert takes the transaction's changes back and leaves
// both stacks as they were; without revert the changes stay unrecorded.
TEST_F(Controller, CancellingRevertsOnlyWhenAsked)
{
    set_value("obj-2", 9);
    jpatchercontroller_undo(c_);
    ASSERT_EQ(redo_steps(), 1);
    clock_.later();
    for (long revert : {1L, 0L}) {
        jpatchercontroller_begintransaction(c_, "drag");
        jpatchercontroller_begintransaction(c_, "inner");
        set_value("obj-1", 40);
        set_value("obj-1", 41);
        jpatchercontroller_endtransaction(c_);
        EXPECT_EQ(jpatchercontroller_canceltransaction(c_, revert), 0);
        EXPECT_EQ(value("obj-1"), revert ? 1 : 41) << revert;
        EXPECT_EQ(undo_steps(), 0) << revert;
        EXPECT_EQ(redo_steps(), 1) << revert;
        EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 0);
    }
}

// Names: a key's label among the "transactions" labels (its own name
// without one), a menu command's label, and a submenu's label with its
// item's, at most 2,047 bytes.
TEST_F(Controller, StepsAreNamedByLabels)
{
    static std::string longlabel(3000, 'x');
    static const patcher_app_hooks hooks = {
        nullptr, nullptr,
        [](t_symbol *command) -> const char * {
            std::string n = command->s_name;
            return n == "lineup" ? "Align" : n == "align_left" ? "Left" : n == "huge" ? longlabel.c_str() : nullptr;
        },
        [](t_symbol *menu) -> const char * { return std::string(menu->s_name) == "alignmenu" ? "Align" : nullptr; },
        nullptr};
    patcher_set_app_hooks(&hooks);
    auto name_of = [&](auto begin) {
        begin();
        set_value("obj-1", value("obj-1") + 1);
        jpatchercontroller_endtransaction(c_);
        clock_.later();
        return std::string(jpatchercontroller_topundoname(c_));
    };
    EXPECT_EQ(name_of([&] { jpatchercontroller_begintransaction_command(c_, gensym("lineup")); }), "Align");
    EXPECT_EQ(name_of([&] { jpatchercontroller_begintransaction_command(c_, gensym("nosuch")); }), "");
    EXPECT_EQ(name_of([&] {
                  jpatchercontroller_begintransaction_submenu_command(c_, gensym("alignmenu"), gensym("align_left"));
              }),
              "Align Left");
    EXPECT_EQ(name_of([&] {
                  jpatchercontroller_begintransaction_submenu_command(c_, gensym("nomenu"), gensym("align_left"));
              }),
              " Left");
    EXPECT_EQ(name_of([&] {
                  jpatchercontroller_begintransaction_submenu_command(c_, gensym("alignmenu"), gensym("nosuch"));
              }),
              "Align");
    EXPECT_EQ(name_of([&] {
                  jpatchercontroller_begintransaction_submenu_command(c_, gensym("alignmenu"), gensym("huge"));
              }),
              "Align " + std::string(2047 - 6, 'x'));
    // A key without a label is its own name; renaming uses the same lookup.
    EXPECT_EQ(name_of([&] {
                  jpatchercontroller_begintransaction(c_, "first");
                  jpatchercontroller_renametransaction_localized(c_, gensym("no-such-key"));
              }),
              "no-such-key");
    patcher_set_app_hooks(nullptr);
}

// Undo and redo with empty stacks still send the notices; the top names
// are empty and the categories the empty symbol.
TEST_F(Controller, AnEmptyHistoryAnswersEmpty)
{
    EXPECT_EQ(jpatchercontroller_canundo(c_), 0);
    EXPECT_EQ(jpatchercontroller_canredo(c_), 0);
    EXPECT_STREQ(jpatchercontroller_topundoname(c_), "");
    EXPECT_STREQ(jpatchercontroller_topredoname(c_), "");
    EXPECT_EQ(jpatchercontroller_topundocategory(c_), gensym(""));
    EXPECT_EQ(jpatchercontroller_topredocategory(c_), gensym(""));
    jpatchercontroller_undo(c_);
    jpatchercontroller_redo(c_);
    EXPECT_EQ(notices(views_[0]),
              (std::vector<std::string>{"begintransaction", "endtransaction", "begintransaction", "endtransaction"}));
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 0);
}

// Undo and redo empty the view's selection first; the replayed changes
// select what they change.
TEST_F(Controller, UndoSelectsWhatItChangesInTheView)
{
    SelectView *view = selectview_new();
    set_value("obj-2", 12);
    jpatchercontroller_setpatcherview(c_, &view->ob);
    atom_setobj(view->boxes, box(p_, "obj-1"));
    view->nboxes = 1;
    atom_setobj(view->lines, box(p_, "obj-1"));
    view->nlines = 1;
    jpatchercontroller_undo(c_);
    EXPECT_EQ(selected(view), std::vector<t_object *>{box(p_, "obj-2")});
    EXPECT_TRUE(selected(view, true).empty());
    EXPECT_STREQ(jpatchercontroller_topredoname(c_), "setattr");
    jpatchercontroller_redo(c_);
    EXPECT_EQ(selected(view), std::vector<t_object *>{box(p_, "obj-2")});
    EXPECT_EQ(value("obj-2"), 12);
    jpatchercontroller_setpatcherview(c_, nullptr);
    object_free(view);
}

// The top serial number and the dirty state: clean as loaded, dirty after
// an edit, clean again after undo, and after a save at the new state.
TEST_F(Controller, TheDirtyStateFollowsTheHistory)
{
    t_symbol *dirty = gensym("dirty");
    EXPECT_EQ(object_attr_getlong(c_, dirty), 0);
    EXPECT_EQ(jpatcher_get_dirty(p_), 0);
    set_value("obj-1", 3);
    EXPECT_EQ(object_attr_getlong(c_, dirty), 1);
    object_attr_setlong(c_, dirty, 0);
    EXPECT_EQ(object_attr_getlong(c_, dirty), 1) << "setting the value changes nothing";
    jpatchercontroller_undo(c_);
    EXPECT_EQ(object_attr_getlong(c_, dirty), 0);
    jpatchercontroller_redo(c_);
    EXPECT_EQ(object_attr_getlong(c_, dirty), 1);
    ASSERT_EQ(save(p_, "c.kivpat"), 0);
    EXPECT_EQ(jpatchercontroller_topserialnumber(c_), jpatcher_of(p_)->savedserialnumber);
    EXPECT_EQ(object_attr_getlong(c_, dirty), 0);
    clock_.later();
    set_value("obj-1", 4);
    EXPECT_NE(jpatchercontroller_topserialnumber(c_), jpatcher_of(p_)->savedserialnumber);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(jpatchercontroller_topserialnumber(c_), jpatcher_of(p_)->savedserialnumber);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(object_attr_getlong(c_, dirty), 1) << "undone past the save";
}

// A box in the pending list gets its load bang when the outermost
// transaction ends; one freed before gets none.
TEST_F(Controller, PendingBoxesGetTheirLoadBangAtTheEnd)
{
    bangs() = 0;
    bangbox_class();
    jpatchercontroller_begintransaction(c_, "make");
    TestBox *kept = testbox_new("bangbox", p_);
    TestBox *freed = testbox_new("bangbox", p_);
    ASSERT_TRUE(kept && freed);
    c_->pendingloadbangs = atomarray_new(0, nullptr);
    for (TestBox *b : {kept, freed}) {
        // As the creation of boxes inside a transaction does.
        t_atom a;
        atom_setobj(&a, ob(b));
        atomarray_appendatom(c_->pendingloadbangs, &a);
        ASSERT_EQ(object_attach_byptr_register(c_, ob(b), gensym("nobox")), 0);
    }
    object_free(ob(freed));
    jpatchercontroller_endtransaction(c_);
    EXPECT_EQ(bangs(), 1);
    EXPECT_EQ(c_->pendingloadbangs, nullptr);
    object_free(ob(kept));
}

// A file pasted into a document brings its cords only between its own
// boxes: a cord naming an id the file has no box of (the document's own
// boxes have such ids) is left out, so the paste's undo leaves the
// document as it was.
TEST_F(Controller, APastedFileConnectsOnlyItsOwnBoxes)
{
    iobox_class();
    auto io = [](const std::string &id, double y) {
        return "{ \"box\" : { \"id\" : \"" + id + "\", \"kivclass\" : \"iobox\", \"numinlets\" : 1, \"numoutlets\" : 1, "
               "\"patching_rect\" : [ 10.0, " + std::to_string(y) + ", 40.0, 20.0 ] } }";
    };
    auto cord = [](const std::string &from, const std::string &to) {
        return "{ \"patchline\" : { \"source\" : [ " + from + ", 0 ], \"destination\" : [ " + to + ", 0 ] } }";
    };
    t_object *doc = open("cords.kivpat", undodocument({io("obj-1", 10), io("obj-2", 60)}));
    ASSERT_NE(doc, nullptr);
    t_jpatchercontroller *c = controller_of(doc);
    const std::string before = save_text(doc);
    tree_.write("piece.kivpat",
                undodocument({io("obj-1", 200), io("obj-5", 260), "{ \"box\" : { \"kivclass\" : \"iobox\" } }"},
                             cord("\"obj-1\"", "\"obj-5\"") + ", " + cord("\"obj-1\"", "\"obj-2\"") + ", " +
                                 cord("\"obj-9\"", "\"obj-5\"") + ", " + cord("2", "\"obj-5\"") + ", 7"));
    jpatchercontroller_pastefileat(c, tree_.path("piece.kivpat").c_str(), 300, 300);
    ASSERT_EQ(jpatcher_get_count(doc), 5);
    std::vector<std::pair<t_object *, t_object *>> cords;
    for (t_object *l = jpatcher_get_firstline(doc); l; l = jpatchline_get_nextline(l))
        cords.emplace_back(jpatchline_get_box1(l), jpatchline_get_box2(l));
    ASSERT_EQ(cords.size(), 1u) << "only the cord between the file's own boxes";
    for (t_object *own : {box(doc, "obj-1"), box(doc, "obj-2")}) {
        EXPECT_NE(cords[0].first, own);
        EXPECT_NE(cords[0].second, own);
    }
    jpatchercontroller_undo(c);
    EXPECT_EQ(save_text(doc), before);
    EXPECT_EQ(jpatcher_get_firstline(doc), nullptr);
}
