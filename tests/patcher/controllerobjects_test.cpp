// Boxes and patch cords made and removed through the controller, on
// documents read from disk: each step undone and redone saves the bytes as
// they were before and after it; box ids, z-order and cords to boxes that
// stay come back; replayed removals refresh the step's box record; the
// creation flags select, place and scroll as a view asks; load bangs
// follow the preference; a box a message passes through is not removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kiv/jpatcherservices.h"
#include "kiv/jpatchline.h"
#include "kiv/msgstack.h"
#include "kiv/objectcollection.h"
#include "patcher/boxes/objectprototype.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/support/console_sink.h"

using namespace kivtest;

namespace {

t_atom obj_atom(t_object *o)
{
    t_atom a;
    atom_setobj(&a, o);
    return a;
}

// A box with two inlets and two outlets at the rectangle.
std::string iorecord(const std::string &id, double x, double y)
{
    return "{ \"box\" : { \"id\" : \"" + id + "\", \"kivclass\" : \"iobox\", \"numinlets\" : 2, \"numoutlets\" : 2, " +
           "\"patching_rect\" : [ " + std::to_string(x) + ", " + std::to_string(y) + ", 40.0, 20.0 ] } }";
}

// A box at the back that is hidden, in the background, ignores clicks and
// stands in the presentation.
std::string shown_record()
{
    return "{ \"box\" : { \"id\" : \"obj-5\", \"kivclass\" : \"iobox\", \"numinlets\" : 2, \"numoutlets\" : 2, "
           "\"background\" : 1, \"hidden\" : 1, \"ignoreclick\" : 1, \"presentation\" : 1, "
           "\"presentation_rect\" : [ 7.0, 8.0, 50.0, 30.0 ], \"patching_rect\" : [ 200.0, 200.0, 40.0, 20.0 ] } }";
}

std::string cord(const std::string &from, int outlet, const std::string &to, int inlet)
{
    return "{ \"patchline\" : { \"destination\" : [ \"" + to + "\", " + std::to_string(inlet) +
           " ], \"source\" : [ \"" + from + "\", " + std::to_string(outlet) + " ] } }";
}

// The application's preferences as the patcher layer asks for them, while
// the override lives.
class PreferenceOverride {
public:
    PreferenceOverride(const char *name, t_atom_long value)
    {
        name_() = name;
        value_() = value;
        static const patcher_app_hooks hooks = {answer, nullptr, nullptr, nullptr, nullptr};
        patcher_set_app_hooks(&hooks);
    }
    ~PreferenceOverride() { patcher_set_app_hooks(nullptr); }
    PreferenceOverride(const PreferenceOverride &) = delete;
    PreferenceOverride &operator=(const PreferenceOverride &) = delete;

private:
    static std::string &name_()
    {
        static std::string n;
        return n;
    }
    static t_atom_long &value_()
    {
        static t_atom_long v = 0;
        return v;
    }
    static t_atom_long answer(const char *name) { return name && name_() == name ? value_() : 0; }
};

// "pastebangbox": a box that counts the load bangs it hears.
long &pastebangbox_count()
{
    static long n = 0;
    return n;
}
void pastebangbox_loadbang(TestBox *) { ++pastebangbox_count(); }
t_kivclass *pastebangbox_class()
{
    if (t_kivclass *c = class_getifloaded(gensym("box"), gensym("pastebangbox")))
        return c;
    auto b = classbuild<TestBox>::make<testbox_new_method, testbox_free>("pastebangbox");
    jbox_initclass(b.klass(), 0);
    b.addmethod<pastebangbox_loadbang>("loadbang");
    b.registerclass("box");
    return b.klass();
}

class ControllerObjects : public UndoDocuments {
protected:
    void SetUp() override
    {
        UndoDocuments::SetUp();
        iobox_class();
        pastebangbox_class();
    }
    void TearDown() override
    {
        if (view_) {
            if (c_)
                jpatchercontroller_setpatcherview(c_, nullptr);
            object_free(view_);
        }
        UndoDocuments::TearDown();
    }

    // Four boxes from front (obj-1) to back (obj-4), obj-1 -> obj-2 ->
    // obj-3 and obj-1 -> obj-4, and obj-5 behind them (shown_record).
    t_object *load()
    {
        p_ = open("o" + std::to_string(++files_) + ".kivpat",
                  undodocument({iorecord("obj-1", 10, 10), iorecord("obj-2", 10, 60), iorecord("obj-3", 10, 110),
                                iorecord("obj-4", 100, 60), shown_record()},
                               cord("obj-1", 0, "obj-2", 0) + ", " + cord("obj-2", 0, "obj-3", 1) + ", " +
                                   cord("obj-1", 1, "obj-4", 0)));
        c_ = p_ ? controller_of(p_) : nullptr;
        return p_;
    }

    SelectView *attach_view()
    {
        view_ = selectview_new();
        jpatchercontroller_setpatcherview(c_, &view_->ob);
        return view_;
    }

    // {"box": record} as a dictionary atom (the caller frees it).
    static t_atom record_atom(const std::string &json)
    {
        return obj_atom(reinterpret_cast<t_object *>(dictionary_fromjson(json.c_str())));
    }
    t_kiv_err newobjects(t_atom_long flags, const std::vector<std::string> &records)
    {
        std::vector<t_atom> av;
        for (const auto &r : records)
            av.push_back(record_atom(r));
        t_kiv_err err = jpatchercontroller_newobjects(c_, flags, static_cast<long>(av.size()), av.data());
        for (t_atom &a : av)
            object_free(atom_getobj(&a));
        return err;
    }
    t_kiv_err newlines(const std::vector<std::string> &records)
    {
        std::vector<t_atom> av;
        for (const auto &r : records)
            av.push_back(record_atom(r));
        auto err = static_cast<t_kiv_err>(
            object_method_typed(&c_->ob, gensym("newlines"), static_cast<long>(av.size()), av.data(), nullptr));
        for (t_atom &a : av)
            object_free(atom_getobj(&a));
        return err;
    }
    t_kiv_err remove(const std::vector<const char *> &ids)
    {
        std::vector<t_atom> av;
        for (const char *id : ids)
            av.push_back(obj_atom(box(p_, id)));
        return jpatchercontroller_removeobjects(c_, static_cast<long>(av.size()), av.data());
    }
    t_object *line(const char *from, long outlet, const char *to, long inlet)
    {
        return jpatcher_getpatchline(p_, box(p_, from), outlet, box(p_, to), inlet);
    }

    // The box ids from back to front.
    std::vector<std::string> order()
    {
        std::vector<std::string> ids;
        for (t_object *b = jpatcher_get_firstobject(p_); b; b = jbox_get_nextobject(b))
            ids.push_back(jbox_get_id(b)->s_name);
        return ids;
    }
    t_rect rect(const char *id)
    {
        t_rect r{};
        jbox_get_rect_for_sym(box(p_, id), gensym("patching_rect"), &r);
        return r;
    }
    long steps() { return static_cast<long>(linklist_getsize(c_->undomanager->undostack)); }

    // Sends the controller the list message with the boxes.
    t_kiv_err send(const char *msg, const std::vector<const char *> &ids)
    {
        std::vector<t_atom> av;
        for (const char *id : ids)
            av.push_back(obj_atom(box(p_, id)));
        return static_cast<t_kiv_err>(reinterpret_cast<t_atom_long>(
            typedmess(&c_->ob, gensym(msg), static_cast<long>(av.size()), av.data())));
    }

    struct Step {
        const char *name;
        const char *label;  // the step's name
        std::function<void()> edit;
    };
    // Each step on a fresh document, undone and redone twice.
    void check_steps(const std::vector<Step> &steps_)
    {
        for (const auto &s : steps_) {
            SCOPED_TRACE(s.name);
            ASSERT_NE(load(), nullptr);
            const std::string before = save_text(p_);
            const std::vector<std::string> zbefore = order();
            s.edit();
            ASSERT_EQ(steps(), 1);
            EXPECT_STREQ(jpatchercontroller_topundoname(c_), s.label);
            const std::string after = save_text(p_);
            const std::vector<std::string> zafter = order();
            ASSERT_NE(before, after);
            for (int round = 0; round < 2; ++round) {
                jpatchercontroller_undo(c_);
                EXPECT_EQ(save_text(p_), before);
                EXPECT_EQ(order(), zbefore);
                jpatchercontroller_redo(c_);
                EXPECT_EQ(save_text(p_), after);
                EXPECT_EQ(order(), zafter);
            }
            close(p_);
        }
    }

    t_object *p_ = nullptr;
    t_jpatchercontroller *c_ = nullptr;
    SelectView *view_ = nullptr;
    int files_ = 0;
};

}  // namespace

// Each step on a document read from disk, undone and redone (twice): the
// saved bytes and the stacking order are those before it, then those
// after it.
TEST_F(ControllerObjects, EachStepUndoneAndRedoneSavesTheBytesBeforeAndAfterIt)
{
    check_steps({
        {"one new box", "New Object", [this] { newobjects(0, {iorecord("obj-9", 300, 300)}); }},
        {"two new boxes", "New Objects",
         [this] { newobjects(0x10, {iorecord("obj-9", 300, 300), iorecord("obj-10", 300, 350)}); }},
        {"a new cord", "New Patch Cord", [this] { newlines({cord("obj-3", 0, "obj-4", 1)}); }},
        {"two new cords", "New Patch Cords",
         [this] { newlines({cord("obj-3", 0, "obj-4", 1), cord("obj-4", 1, "obj-2", 1)}); }},
        {"a box in the middle", "Delete Object", [this] { remove({"obj-2"}); }},
        {"the back and the front box", "Delete Objects", [this] { remove({"obj-4", "obj-1"}); }},
        {"a cord", "Delete Patch Cord",
         [this] {
             t_atom a = obj_atom(line("obj-2", 0, "obj-3", 1));
             jpatchercontroller_removelines(c_, 1, &a);
         }},
        {"connect", "New Object",
         [this] { jpatchercontroller_connectobjects(c_, box(p_, "obj-4"), 1, box(p_, "obj-3"), 0, nullptr); }},
    });
}

TEST_F(ControllerObjects, OrderAndVisibilityStepsUndoneAndRedoneSaveTheBytesBeforeAndAfterThem)
{
    auto message = [this](const char *msg, std::vector<const char *> ids) {
        return [this, msg, ids] { send(msg, ids); };
    };
    check_steps({
        {"bring to front", "", message("bringtofront", {"obj-3", "obj-4"})},
        {"send to back", "", message("sendtoback", {"obj-1"})},
        {"bring forward", "", message("bringforward", {"obj-4"})},
        {"send backward", "", message("sendbackward", {"obj-2"})},
        {"include in the background", "", message("includebg", {"obj-2", "obj-3"})},
        {"hide", "", message("hide", {"obj-2"})},
        {"ignore clicks", "", message("ignoreclick", {"obj-1", "obj-3"})},
        {"add to the presentation", "", message("addtopresentation", {"obj-4"})},
        {"remove from the presentation", "", message("removefrompresentation", {"obj-5"})},
        {"show", "", message("show", {"obj-5"})},
        {"exclude from the background", "", message("excludebg", {"obj-5"})},
        {"respond to clicks", "", message("respondtoclick", {"obj-5"})},
    });
}

// Deleting boxes brings back, on undo, the cords between them and those to
// boxes that stay, with the boxes' ids and places in the z-order.
TEST_F(ControllerObjects, UndoOfADeletionRestoresIdsOrderAndEveryCord)
{
    ASSERT_NE(load(), nullptr);
    EXPECT_EQ(remove({"obj-2", "obj-1"}), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"obj-5", "obj-4", "obj-3"}));
    EXPECT_EQ(line("obj-2", 0, "obj-3", 1), nullptr);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(order(), (std::vector<std::string>{"obj-5", "obj-4", "obj-3", "obj-2", "obj-1"}));
    EXPECT_NE(line("obj-1", 0, "obj-2", 0), nullptr) << "between the deleted boxes";
    EXPECT_NE(line("obj-2", 0, "obj-3", 1), nullptr) << "to a box that stayed";
    EXPECT_NE(line("obj-1", 1, "obj-4", 0), nullptr) << "to a box that stayed";
    jpatchercontroller_redo(c_);
    EXPECT_EQ(order(), (std::vector<std::string>{"obj-5", "obj-4", "obj-3"}));
}

// Undoing a creation records the boxes as they are just before they go, so
// a redo makes them in that state; redoing a deletion keeps the record the
// deletion made.
TEST_F(ControllerObjects, ReplayedRemovalsRefreshTheRecordOfTheStepReplayed)
{
    ASSERT_NE(load(), nullptr);
    newobjects(0, {iorecord("obj-9", 300, 300)});
    t_rect moved{400, 420, 40, 20};
    jbox_set_rect_for_sym(box(p_, "obj-9"), gensym("patching_rect"), &moved);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(box(p_, "obj-9"), nullptr);
    jpatchercontroller_redo(c_);
    ASSERT_NE(box(p_, "obj-9"), nullptr);
    EXPECT_EQ(rect("obj-9").x, 400);
    EXPECT_EQ(rect("obj-9").y, 420);

    clock_.later();
    remove({"obj-4"});
    jpatchercontroller_undo(c_);
    t_rect elsewhere{500, 500, 40, 20};
    jbox_set_rect_for_sym(box(p_, "obj-4"), gensym("patching_rect"), &elsewhere);
    jpatchercontroller_redo(c_);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(rect("obj-4").x, 100) << "the deletion's own record stands";
}

// The selection flag selects exactly the new boxes in an unlocked view and
// leaves a locked view's selection alone; cords made by "newlines" join it.
TEST_F(ControllerObjects, NewBoxesAreSelectedOnlyInAnUnlockedView)
{
    ASSERT_NE(load(), nullptr);
    SelectView *v = attach_view();
    v->nboxes = 1;
    atom_setobj(v->boxes, box(p_, "obj-1"));
    newobjects(0x10, {iorecord("obj-9", 300, 300)});
    EXPECT_EQ(selected(v), std::vector<t_object *>{box(p_, "obj-9")});

    v->locked = 1;
    clock_.later();
    newobjects(0x10, {iorecord("obj-10", 300, 400)});
    EXPECT_EQ(selected(v), std::vector<t_object *>{box(p_, "obj-9")});

    v->locked = 0;
    v->nlines = 0;
    newlines({cord("obj-9", 0, "obj-10", 0)});
    EXPECT_EQ(selected(v, true), std::vector<t_object *>{line("obj-9", 0, "obj-10", 0)});
}

// Flag 0x40: boxes made outside the visible part land at its origin plus
// the paste offset, which is reset to (15, 15) when it lies within 50 of
// the visible right or bottom edge; boxes inside stay. Undo and redo
// scroll to the boxes.
TEST_F(ControllerObjects, BoxesOutsideTheViewAreBroughtIntoIt)
{
    const struct {
        t_pt offset;
        double x, y;        // where the box is made
        double wantx, wanty;
    } cases[] = {
        {{30, 40}, 5000, 5000, 130, 240},
        {{1060, 40}, 5000, 5000, 115, 215},
        {{30, 960}, -900, 5000, 115, 215},
        {{30, 40}, 500, 500, 500, 500},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.offset.x);
        ASSERT_NE(load(), nullptr);
        SelectView *v = attach_view();
        v->visible = t_rect{100, 200, 1000, 800};
        c_->pasteoffset = k.offset;
        newobjects(0x40, {iorecord("obj-9", k.x, k.y)});
        EXPECT_EQ(rect("obj-9").x, k.wantx);
        EXPECT_EQ(rect("obj-9").y, k.wanty);
        EXPECT_EQ(v->scrolls, 0) << "no scrolling without 0x2";
        jpatchercontroller_undo(c_);
        jpatchercontroller_redo(c_);
        EXPECT_EQ(v->scrolls, 1);
        EXPECT_EQ(v->scrolledto.x, k.wantx);
        jpatchercontroller_setpatcherview(c_, nullptr);
        object_free(view_);
        view_ = nullptr;
        close(p_);
    }
}

// "newobjects" without atoms fails and opens nothing; records that make no
// box leave no step; "connectobjects" for an existing cord records
// nothing; "createobject" gives the new box and keeps the caller's record.
TEST_F(ControllerObjects, FailuresLeaveNoStep)
{
    ASSERT_NE(load(), nullptr);
    EXPECT_EQ(reinterpret_cast<t_atom_long>(typedmess(&c_->ob, gensym("newobjects"), 0, nullptr)), KIV_ERR_GENERIC);
    newobjects(0, {"{ \"box\" : { \"id\" : \"obj-9\" } }"});
    EXPECT_EQ(steps(), 0) << "a record without a class makes no box";
    EXPECT_EQ(jpatchercontroller_connectobjects(c_, box(p_, "obj-1"), 0, box(p_, "obj-2"), 0, nullptr), 0);
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(jpatchercontroller_removeobjects(c_, 0, nullptr), KIV_ERR_GENERIC);
    EXPECT_EQ(jpatchercontroller_applyboxprototype(c_, box(p_, "obj-1"), gensym("x"), 0), KIV_ERR_GENERIC);

    t_dictionary *d = dictionary_fromjson(
        "{ \"id\" : \"obj-20\", \"kivclass\" : \"iobox\", \"patching_rect\" : [ 1.0, 2.0, 40.0, 20.0 ] }");
    t_object *made = jpatchercontroller_createobject(c_, d, 0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made, box(p_, "obj-20"));
    EXPECT_EQ(jpatcher_getnewobjectssize(p_), 0) << "the log is closed";
    EXPECT_TRUE(dictionary_hasentry(d, gensym("kivclass"))) << "the caller's record is its own";
    object_free(d);
    EXPECT_EQ(steps(), 1);
}

// A box whose object a message is passing through stays, with the error
// posted once, and no step is left.
TEST_F(ControllerObjects, ABoxInUseIsNotRemoved)
{
    ASSERT_NE(load(), nullptr);
    ConsoleSink console;
    t_object *busy = jbox_get_object(box(p_, "obj-2"));
    t_msg_stack *stack = msg_stack_current();
    ASSERT_NE(msg_stack_push(stack, busy, gensym("bang"), 0, nullptr), nullptr);
    EXPECT_EQ(remove({"obj-1", "obj-2"}), 0);
    message_debug_pop_outlet(stack, nullptr);
    EXPECT_NE(box(p_, "obj-1"), nullptr);
    EXPECT_NE(box(p_, "obj-2"), nullptr);
    EXPECT_EQ(steps(), 0);
    std::vector<std::string> texts = console.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "iobox: object in use by debugger"), 1);
}

// Load bangs reach new boxes at the end of the step only with
// "loadbangonpaste" on.
TEST_F(ControllerObjects, LoadBangsFollowThePreference)
{
    ASSERT_NE(load(), nullptr);
    for (long on : {0L, 1L}) {
        SCOPED_TRACE(on);
        PreferenceOverride pref("loadbangonpaste", on);
        pastebangbox_count() = 0;
        clock_.later();
        newobjects(0, {"{ \"box\" : { \"id\" : \"obj-" + std::to_string(30 + on) +
                       "\", \"kivclass\" : \"pastebangbox\", \"patching_rect\" : [ 1.0, 2.0, 40.0, 20.0 ] } }"});
        EXPECT_EQ(pastebangbox_count(), on);
    }
}

// Flag 0x800 puts the class of each new box first in "recent" of the
// patcher's name space.
TEST_F(ControllerObjects, NewBoxesJoinTheRecentObjects)
{
    ASSERT_NE(load(), nullptr);
    newobjects(0x800, {iorecord("obj-9", 300, 300)});
    long n = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(objectcollection_getlist(objectcollection_lookup(gensym("box"), gensym("newobj")), gensym("recent"), &n,
                                       &av),
              0);
    ASSERT_GE(n, 1);
    EXPECT_EQ(atom_getsym(av), gensym("iobox"));
    sysmem_freeptr(av);
    objectcollection_test_reset();
}

// Bringing two boxes of X, A, B, Y (back to front) to the front gives X, Y,
// A, B; undo restores the exact order, and the frontmost box sent to the
// back comes back in front.
TEST_F(ControllerObjects, UndoRestoresTheExactStackingOrder)
{
    ASSERT_NE(load(), nullptr);
    // Back to front: obj-5 (background), obj-4 (X), obj-3 (A), obj-2 (B), obj-1 (Y).
    send("bringtofront", {"obj-3", "obj-2"});
    EXPECT_EQ(order(), (std::vector<std::string>{"obj-5", "obj-4", "obj-1", "obj-3", "obj-2"}));
    jpatchercontroller_undo(c_);
    EXPECT_EQ(order(), (std::vector<std::string>{"obj-5", "obj-4", "obj-3", "obj-2", "obj-1"}));
    jpatchercontroller_redo(c_);
    EXPECT_EQ(order(), (std::vector<std::string>{"obj-5", "obj-4", "obj-1", "obj-3", "obj-2"}));
    jpatchercontroller_undo(c_);

    clock_.later();
    send("sendtoback", {"obj-1"});
    EXPECT_EQ(order().at(1), "obj-1") << "behind every box but the background one";
    jpatchercontroller_undo(c_);
    EXPECT_EQ(order().back(), "obj-1");
}

// "setzorder" takes pairs: an odd count fails, contradicting pairs (a
// damaged history) end after a bounded number of passes.
TEST_F(ControllerObjects, SetzorderRefusesOddCountsAndEndsOnContradictions)
{
    ASSERT_NE(load(), nullptr);
    auto atoms = [](std::vector<const char *> ids) {
        std::vector<t_atom> av(ids.size());
        for (size_t i = 0; i < ids.size(); ++i)
            atom_setsym(&av[i], gensym(ids[i]));
        return av;
    };
    auto run = [this](std::vector<t_atom> av) {
        return reinterpret_cast<t_atom_long>(
            typedmess(&c_->ob, gensym("setzorder"), static_cast<long>(av.size()), av.data()));
    };
    EXPECT_EQ(run(atoms({"obj-1", "obj-2", "obj-3"})), KIV_ERR_GENERIC);
    EXPECT_EQ(order(), (std::vector<std::string>{"obj-5", "obj-4", "obj-3", "obj-2", "obj-1"}));
    EXPECT_EQ(run(atoms({"obj-3", "obj-4", "obj-4", "obj-3"})), KIV_ERR_NONE);
    EXPECT_EQ(run(atoms({"obj-1", "", "obj-4", "obj-1"})), KIV_ERR_NONE);
    EXPECT_EQ(order().back(), "obj-1");
    EXPECT_EQ(order().at(order().size() - 2), "obj-4");
    EXPECT_EQ(steps(), 0) << "restoring records nothing";
}

// Undo gives each box its own earlier value: of two boxes put into the
// background, the one already there stays there; hiding twice within one
// step keeps the value from before the first change.
TEST_F(ControllerObjects, UndoRestoresEachBoxsOwnEarlierValue)
{
    ASSERT_NE(load(), nullptr);
    send("includebg", {"obj-5", "obj-1"});
    EXPECT_EQ(object_attr_getlong(box(p_, "obj-1"), gensym("background")), 1);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(object_attr_getlong(box(p_, "obj-1"), gensym("background")), 0);
    EXPECT_EQ(object_attr_getlong(box(p_, "obj-5"), gensym("background")), 1);

    clock_.later();
    jpatchercontroller_begintransaction(c_, "twice");
    send("hide", {"obj-2"});
    send("show", {"obj-2"});
    send("hide", {"obj-2"});
    jpatchercontroller_endtransaction(c_);
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(linklist_getsize(undomanager_topundo(c_->undomanager)->undolist), 1);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(object_attr_getlong(box(p_, "obj-2"), gensym("hidden")), 0);
}

// A box taken out of the presentation comes back at its rectangle there.
TEST_F(ControllerObjects, RemovalFromThePresentationComesBackAtItsRectangle)
{
    ASSERT_NE(load(), nullptr);
    send("removefrompresentation", {"obj-5"});
    EXPECT_EQ(object_attr_getlong(box(p_, "obj-5"), gensym("presentation")), 0);
    t_rect r{1, 1, 1, 1};
    jbox_set_rect_for_sym(box(p_, "obj-5"), gensym("presentation_rect"), &r);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(object_attr_getlong(box(p_, "obj-5"), gensym("presentation")), 1);
    t_rect back{};
    jbox_get_rect_for_sym(box(p_, "obj-5"), gensym("presentation_rect"), &back);
    EXPECT_EQ(back.x, 7);
    EXPECT_EQ(back.y, 8);
    EXPECT_EQ(back.width, 50);
}

// ---- Copy, cut, paste, duplicate, replace ---------------------------------------------------

// Each clipboard step undone and redone saves the bytes before and after.
TEST_F(ControllerObjects, ClipboardStepsUndoneAndRedoneSaveTheBytesBeforeAndAfterThem)
{
    MemoryClipboard clipboard;
    auto boxes = [this](std::vector<const char *> ids) {
        std::vector<t_atom> av;
        for (const char *id : ids)
            av.push_back(obj_atom(box(p_, id)));
        return av;
    };
    check_steps({
        {"cut", "", [&] {
             auto av = boxes({"obj-2", "obj-3"});
             jpatchercontroller_cutboxes(c_, 2, av.data());
         }},
        {"paste", "", [&] {
             auto av = boxes({"obj-2", "obj-3"});
             jpatchercontroller_copyboxes(c_, 2, av.data(), 0);
             jpatchercontroller_paste(c_);
         }},
        {"duplicate", "", [&] {
             auto av = boxes({"obj-1", "obj-2"});
             jpatchercontroller_duplicateboxes(c_, 2, av.data());
         }},
        {"replace", "", [&] {
             t_dictionary *d = dictionary_fromjson(
                 "{ \"boxes\" : [ { \"box\" : { \"kivclass\" : \"iobox\", \"numoutlets\" : 1, "
                 "\"patching_rect\" : [ 0.0, 0.0, 70.0, 20.0 ] } } ] }");
             auto av = boxes({"obj-2"});
             jpatchercontroller_replaceboxes(c_, d, 1, av.data(), 0);
             object_free(d);
         }},
    });
}

// Copy then three pastes land at +15, +30 and +45; cut then two pastes at
// the cut place and at +15; the copied cords come along, cords to boxes
// outside the copy do not.
TEST_F(ControllerObjects, PastesCascadeFromTheCopyOrTheCut)
{
    MemoryClipboard clipboard;
    ASSERT_NE(load(), nullptr);
    t_atom two[2] = {obj_atom(box(p_, "obj-2")), obj_atom(box(p_, "obj-3"))};
    jpatchercontroller_copyboxes(c_, 2, two, 0);
    long before = jpatcher_get_count(p_);
    for (int i = 1; i <= 3; ++i) {
        clock_.later();
        jpatchercontroller_paste(c_);
        ASSERT_EQ(jpatcher_get_count(p_), before + 2 * i);
        t_object *front = jpatcher_get_lastobject(p_);
        t_rect r{};
        jbox_get_rect_for_sym(front, gensym("patching_rect"), &r);
        EXPECT_EQ(r.x, 10 + 15 * i);
        EXPECT_EQ(r.y, 60 + 15 * i) << "the front box is the pasted obj-2";
    }
    EXPECT_EQ(steps(), 3);
    EXPECT_EQ(linklist_getsize(controller_patcher(c_)->linelist), 3 + 3) << "one copied cord per paste";

    clock_.later();
    t_atom one = obj_atom(box(p_, "obj-4"));
    jpatchercontroller_cutboxes(c_, 1, &one);
    EXPECT_EQ(box(p_, "obj-4"), nullptr);
    for (int i = 0; i < 2; ++i) {
        clock_.later();
        jpatchercontroller_paste(c_);
        t_rect r{};
        jbox_get_rect_for_sym(jpatcher_get_lastobject(p_), gensym("patching_rect"), &r);
        EXPECT_EQ(r.x, 100 + 15 * i);
        EXPECT_EQ(r.y, 60 + 15 * i);
    }
}

// Clipboard JSON that does not parse pastes nothing, says why, and leaves
// no step; the paste offset still moves on.
TEST_F(ControllerObjects, BrokenClipboardJsonPastesNothing)
{
    MemoryClipboard clipboard;
    ASSERT_NE(load(), nullptr);
    ConsoleSink console;
    MemoryClipboard::set("{ \"boxes\" : [ { \"box\" : ");
    long before = jpatcher_get_count(p_);
    t_atom flags;
    atom_setlong(&flags, 0x53);
    EXPECT_NE(reinterpret_cast<t_atom_long>(typedmess(&c_->ob, gensym("paste"), 1, &flags)), 0);
    EXPECT_EQ(jpatcher_get_count(p_), before);
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(c_->pasteoffset.x, 15);
    std::vector<std::string> texts = console.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "clipboard JSON conversion"), texts.end());
}

// Duplicating one box with Shift held and patching mechanics on asks for
// automatic connection; the duplicate lands 15 points off and the
// controller's paste offset stays.
TEST_F(ControllerObjects, DuplicateLandsFifteenPointsOff)
{
    MemoryClipboard clipboard;
    ASSERT_NE(load(), nullptr);
    c_->pasteoffset = t_pt{40, 40};
    t_atom one = obj_atom(box(p_, "obj-3"));
    EXPECT_EQ(jpatchercontroller_duplicateboxes(c_, 1, &one), 0);
    t_rect r{};
    jbox_get_rect_for_sym(jpatcher_get_lastobject(p_), gensym("patching_rect"), &r);
    EXPECT_EQ(r.x, 25);
    EXPECT_EQ(r.y, 125);
    EXPECT_EQ(c_->pasteoffset.x, 40);
    EXPECT_EQ(MemoryClipboard::text(), "") << "duplicate leaves the clipboard alone";
}

// A replaced box keeps its id, place and cords; undo brings the old box
// back with its cords.
TEST_F(ControllerObjects, ReplaceKeepsIdPlaceAndCords)
{
    ASSERT_NE(load(), nullptr);
    t_object *old = box(p_, "obj-2");
    t_dictionary *d = dictionary_fromjson(
        "{ \"boxes\" : [ { \"box\" : { \"id\" : \"obj-77\", \"kivclass\" : \"iobox\", \"numinlets\" : 2, "
        "\"numoutlets\" : 2, \"patching_rect\" : [ 0.0, 0.0, 90.0, 20.0 ] } } ] }");
    t_atom one = obj_atom(old);
    jpatchercontroller_replaceboxes(c_, d, 1, &one, 0);
    object_free(d);
    const t_object *now = box(p_, "obj-2");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(rect("obj-2").x, 10);
    EXPECT_EQ(rect("obj-2").width, 90);
    EXPECT_NE(line("obj-1", 0, "obj-2", 0), nullptr);
    EXPECT_NE(line("obj-2", 0, "obj-3", 1), nullptr);
    EXPECT_EQ(steps(), 1);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(rect("obj-2").width, 40);
    EXPECT_NE(line("obj-1", 0, "obj-2", 0), nullptr);
    EXPECT_NE(line("obj-2", 0, "obj-3", 1), nullptr);
    EXPECT_EQ(order(), (std::vector<std::string>{"obj-5", "obj-4", "obj-3", "obj-2", "obj-1"}));
}

// A prototype of the box's class replaces the box in one step named after
// it, keeping the box's id, place and cords; undo brings the old box back.
// The class looks in its own folder only; a name it lacks does nothing.
TEST_F(ControllerObjects, APrototypeReplacesTheBoxAsOneStep)
{
    ASSERT_NE(load(), nullptr);
    prototype_test_reset();
    tree_.make("protos/iobox");
    tree_.make("protos/other");
    tree_.write("protos/iobox/wide.kivproto",
                "{ \"box\" : { \"id\" : \"obj-90\", \"kivclass\" : \"iobox\", \"numinlets\" : 2, "
                "\"numoutlets\" : 2, \"patching_rect\" : [ 0.0, 0.0, 120.0, 20.0 ] } }");
    tree_.write("protos/other/tall.kivproto", "{ \"box\" : { \"kivclass\" : \"iobox\" } }");
    short folder = 0;
    ASSERT_EQ(path_frompathname(tree_.path("protos").c_str(), &folder, nullptr), 0);
    prototype_gather(folder);
    const std::string before = save_text(p_);

    EXPECT_EQ(jpatchercontroller_applyboxprototype(c_, box(p_, "obj-2"), gensym("tall"), 0), KIV_ERR_GENERIC);
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(jpatchercontroller_applyboxprototype(c_, box(p_, "obj-2"), gensym("wide"), 0), KIV_ERR_NONE);
    EXPECT_EQ(steps(), 1);
    EXPECT_STREQ(jpatchercontroller_topundoname(c_), "Apply Prototype (wide)");
    EXPECT_EQ(rect("obj-2").x, 10);
    EXPECT_EQ(rect("obj-2").width, 120);
    EXPECT_NE(line("obj-1", 0, "obj-2", 0), nullptr);
    EXPECT_NE(line("obj-2", 0, "obj-3", 1), nullptr);
    EXPECT_EQ(box(p_, "obj-90"), nullptr);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(save_text(p_), before);
    prototype_test_reset();
}

// ---- Recent objects ------------------------------------------------------------------------------

namespace {

std::vector<std::string> list_of(t_object *collection, const char *name)
{
    long n = 0;
    t_atom *av = nullptr;
    std::vector<std::string> out;
    if (objectcollection_getlist(collection, gensym(name), &n, &av) == 0)
        for (long i = 0; i < n; ++i)
            out.push_back(atom_getsym(av + i)->s_name);
    sysmem_freeptr(av);
    return out;
}

}  // namespace

// Only "recent" is held at 20; a symbol already first changes nothing; a
// symbol further back moves to the front without dropping anything; the
// empty symbol is never added.
TEST(ObjectCollection, InsertionKeepsRecentShortAndOtherListsWhole)
{
    objectcollection_test_reset();
    t_object *c = objectcollection_lookup(gensym("box"), gensym("newobj"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(objectcollection_lookup(gensym("box"), gensym("newobj")), c);
    EXPECT_EQ(objectcollection_insert_limited(c, gensym("recent"), gensym("")), 0);
    for (int i = 0; i < 25; ++i) {
        std::string name = "o" + std::to_string(i);
        EXPECT_EQ(objectcollection_insert_limited(c, gensym("recent"), gensym(name.c_str())), 1);
        EXPECT_EQ(objectcollection_insert_limited(c, gensym("favorite"), gensym(name.c_str())), 1);
    }
    std::vector<std::string> recent = list_of(c, "recent");
    ASSERT_EQ(recent.size(), 20U);
    EXPECT_EQ(recent.front(), "o24");
    EXPECT_EQ(recent.back(), "o5");
    EXPECT_EQ(list_of(c, "favorite").size(), 25U);
    EXPECT_EQ(objectcollection_insert_limited(c, gensym("recent"), gensym("o24")), 0);
    EXPECT_EQ(objectcollection_insert_limited(c, gensym("recent"), gensym("o10")), 1);
    recent = list_of(c, "recent");
    EXPECT_EQ(recent.size(), 20U);
    EXPECT_EQ(recent.front(), "o10");
    EXPECT_EQ(recent.back(), "o5") << "nothing dropped";
    objectcollection_test_reset();
}

// What the simple preferences hold comes back: a key without "|" names no
// collection and a "recent" longer than 20 keeps its first 20.
TEST(ObjectCollection, RestoreSkipsDamagedKeysAndTrimsRecent)
{
    std::string recent;
    for (int i = 0; i < 30; ++i)
        recent += (i ? ", " : "") + std::string("\"r") + std::to_string(i) + "\"";
    t_dictionary *prefs = dictionary_fromjson(("{ \"objectcollection\" : { \"box|newobj\" : { \"recent\" : [ " + recent +
                                               " ], \"favorite\" : [ \"a\", \"b\" ] }, \"nobar\" : { \"recent\" : [ \"x\" ] } } }")
                                                  .c_str());
    static t_dictionary *held = nullptr;
    held = prefs;
    static const patcher_editing_hooks hooks = {[] { return held; }, nullptr, nullptr, nullptr, nullptr, nullptr};
    patcher_set_editing_hooks(&hooks);
    objectcollection_test_reset();
    t_object *c = objectcollection_lookup(gensym("box"), gensym("newobj"));
    std::vector<std::string> r = list_of(c, "recent");
    ASSERT_EQ(r.size(), 20U);
    EXPECT_EQ(r.front(), "r0");
    EXPECT_EQ(r.back(), "r19");
    EXPECT_EQ(list_of(c, "favorite"), (std::vector<std::string>{"a", "b"}));
    objectcollection_addtext(gensym("box"), gensym("newobj"), gensym("recent"), gensym("new"));
    objectcollection_save();
    t_dictionary *saved = nullptr;
    ASSERT_EQ(dictionary_getdictionary(prefs, gensym("objectcollection"), reinterpret_cast<t_object **>(&saved)), 0);
    EXPECT_FALSE(dictionary_hasentry(saved, gensym("nobar")));
    EXPECT_TRUE(dictionary_hasentry(saved, gensym("box|newobj")));
    objectcollection_test_reset();
    patcher_set_editing_hooks(nullptr);
    object_free(prefs);
}

// ---- Automatic connection and collision avoidance ----------------------------------------------

// With one box selected the new box is joined to it (the upper one the
// source); with two boxes nothing is joined; with one cord selected the
// new box is put into it when both ends can connect.
TEST_F(ControllerObjects, NewBoxesConnectToTheSelection)
{
    ASSERT_NE(load(), nullptr);
    SelectView *v = attach_view();
    auto select = [v](std::vector<t_object *> boxes, std::vector<t_object *> lines) {
        v->nboxes = static_cast<long>(boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i)
            atom_setobj(v->boxes + i, boxes[i]);
        v->nlines = static_cast<long>(lines.size());
        for (size_t i = 0; i < lines.size(); ++i)
            atom_setobj(v->lines + i, lines[i]);
    };
    select({box(p_, "obj-4")}, {});
    newobjects(0x400, {iorecord("obj-9", 100, 200)});
    EXPECT_NE(line("obj-4", 0, "obj-9", 0), nullptr) << "the new box is below: the selected one is the source";

    clock_.later();
    select({box(p_, "obj-4"), box(p_, "obj-3")}, {});
    newobjects(0x400, {iorecord("obj-10", 300, 300)});
    EXPECT_EQ(line("obj-4", 0, "obj-10", 0), nullptr);
    EXPECT_EQ(line("obj-3", 0, "obj-10", 0), nullptr);

    clock_.later();
    t_object *cord = line("obj-1", 1, "obj-4", 0);
    ASSERT_NE(cord, nullptr);
    select({}, {cord});
    newobjects(0x400, {iorecord("obj-11", 100, 400)});
    EXPECT_EQ(line("obj-1", 1, "obj-4", 0), nullptr) << "the cord is split";
    EXPECT_NE(line("obj-1", 1, "obj-11", 0), nullptr);
    EXPECT_NE(line("obj-11", 0, "obj-4", 0), nullptr);
    EXPECT_EQ(steps(), 3);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(box(p_, "obj-11"), nullptr);
    EXPECT_NE(line("obj-1", 1, "obj-4", 0), nullptr) << "undo brings the cord back";
}

// With "autoconnectusesmouseposition" on, the mouse chooses how one
// selected box is joined: above its middle the new box goes above it into
// the inlet nearest the mouse, below it the new box goes below it from the
// nearest outlet; either way the two connectors stand one above the other,
// the grid's height (at most 10) apart.
TEST_F(ControllerObjects, TheMousePositionChoosesTheConnectorsOfOneSelectedBox)
{
    PreferenceOverride bymouse("autoconnectusesmouseposition", 1);
    ASSERT_NE(load(), nullptr);
    SelectView *v = attach_view();
    t_object *selected = box(p_, "obj-4");  // 100, 60, 40 x 20
    auto io_x = [](t_object *b, long n, long outlet) {
        t_rect r{}, io{};
        jbox_get_rect_for_sym(b, gensym("patching_rect"), &r);
        jbox_ioplacement(reinterpret_cast<t_jbox *>(b), nullptr, n, &io, nullptr, outlet);
        return r.x + io.x;
    };
    double gx = 0, gy = 0;
    jpatcher_get_gridsize(p_, &gx, &gy);
    const double gap = std::min(gy, 10.0);
    struct Case {
        const char *id;
        t_pt mouse;
        bool above;
        long connector;  // of the selected box
    };
    const Case cases[] = {{"obj-9", {138, 62}, true, 1}, {"obj-10", {102, 78}, false, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.id);
        clock_.later();
        v->nboxes = 1;
        atom_setobj(v->boxes, selected);
        v->mouse = k.mouse;
        newobjects(0x400, {iorecord(k.id, 300, 300)});
        t_object *made = box(p_, k.id);
        ASSERT_NE(made, nullptr);
        if (k.above) {
            EXPECT_NE(line(k.id, 0, "obj-4", k.connector), nullptr);
            EXPECT_DOUBLE_EQ(rect(k.id).y, 60 - 20 - gap);
            EXPECT_DOUBLE_EQ(io_x(made, 0, 1), io_x(selected, k.connector, 0));
        } else {
            EXPECT_NE(line("obj-4", k.connector, k.id, 0), nullptr);
            EXPECT_DOUBLE_EQ(rect(k.id).y, 60 + 20 + gap);
            EXPECT_DOUBLE_EQ(io_x(made, 0, 0), io_x(selected, k.connector, 1));
        }
    }
}

// Flag 0x20 shifts a new box right past every box it overlaps, within 500
// points; farther, it stays.
TEST_F(ControllerObjects, NewBoxesMoveRightOffOtherBoxes)
{
    ASSERT_NE(load(), nullptr);
    newobjects(0x20, {iorecord("obj-9", 5, 62)});
    EXPECT_EQ(rect("obj-9").x, 53) << "past obj-2 (10 to 50) and the margin";
    clock_.later();
    newobjects(0x20, {iorecord("obj-10", 400, 400)});
    EXPECT_EQ(rect("obj-10").x, 400) << "nothing in the way";
    std::vector<std::string> row;
    for (int i = 0; i < 14; ++i)
        row.push_back(iorecord("obj-" + std::to_string(20 + i), 600 + 40 * i, 600));
    clock_.later();
    newobjects(0, row);
    clock_.later();
    newobjects(0x20, {iorecord("obj-40", 605, 600)});
    EXPECT_EQ(rect("obj-40").x, 605) << "the row is wider than 500 points";
}

namespace {

// A copy holds the boxes asked for, even after an exclusion marked others
// at the same temporary-mark depth.
TEST_F(ControllerObjects, CopyHoldsOnlyTheBoxesAskedFor)
{
    ASSERT_NE(load(), nullptr);
    long count = 2;
    t_atom pair[2] = {obj_atom(box(p_, "obj-1")), obj_atom(box(p_, "obj-2"))};
    t_atom list[2] = {pair[0], pair[1]};
    ASSERT_EQ(jpatcher_excludeboxes(p_, 2, pair, &count, list), 0);
    ASSERT_EQ(count, 0);
    t_atom asked = obj_atom(box(p_, "obj-3"));
    t_dictionary *d = nullptr;
    ASSERT_EQ(jpatchercontroller_copytodictionary(c_, 1, &asked, &d), 0);
    ASSERT_NE(d, nullptr);
    t_atomarray *boxes = nullptr;
    ASSERT_EQ(dictionary_getatomarray(d, gensym("boxes"), reinterpret_cast<t_object **>(&boxes)), 0);
    EXPECT_EQ(atomarray_getsize(boxes), 1);
    object_free(d);
}

}  // namespace
