// The controller's snapshot commands as undo steps of category
// "snapshotlist" on an object in a box, and the group commands given too
// little, which fail without leaving a step.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kiv/dictutil.h"
#include "kiv/jbox.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "patcher/parameters/snapshot_internal.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/support/console_sink.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// A box object that keeps a snapshot list.
struct SnapBox {
    // Has to stay the first member: the same memory is handled both as a SnapBox and as a
    // t_object, and client_ is the t_object view of it.
    t_object ob;
    // Storage behind the "autosavesnapshot" attribute, reached by offset, so its type has to match
    // the "long" declared in snapbox_class.
    t_atom_long autosave;
};

void *snapbox_new(t_symbol *s, long, t_atom *)
{
    // The class is looked up by the name the object is being made under, in the "box" namespace
    // where snapbox_class registers it.
    auto *x = static_cast<SnapBox *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (!x)
        return nullptr;
    t_symbol *types[] = {gensym("thing")};
    // The list hangs on the object under the symbol "snapshotlist", and snapbox_free takes it off
    // by that same symbol. The 1 is the length of types and has to change with it.
    snapshotlist_setup(&x->ob, gensym("snapshotlist"), gensym("snapbox"), 1, types, nullptr, 0);
    return x;
}

void snapbox_free(SnapBox *x)
{
    if (t_snapshotlist *list = snapshotlist_of(&x->ob)) {
        // The entry is taken out before the list is freed, so the object never holds a pointer to
        // a freed list.
        object_obex_chuck(x, gensym("snapshotlist"));
        object_free(list);
    }
}

void snapbox_class()
{
    // SetUp runs before each test while the class stays registered for the whole process, so every
    // call after the first returns here.
    if (class_getifloaded(gensym("box"), gensym("snapbox")))
        return;
    auto b = classbuild<SnapBox>::make<snapbox_new, snapbox_free>("snapbox");
    class_addattr(b.klass(), attr_offset_new("autosavesnapshot", gensym("long"), 0, nullptr, nullptr,
                                             offsetof(SnapBox, autosave)));
    b.registerclass("box");
}

class SnapshotCommands : public testing::Test {
protected:
    void SetUp() override
    {
        snapbox_class();
        box_ = objectbox(patcher_.get(), "snapbox");
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // null box.
        ASSERT_NE(box_, nullptr);
        // The snapshot commands take the object inside the box, while the group commands at the
        // end take the box itself.
        client_ = jbox_get_object(box_);
        c_ = controller_of(patcher_.get());
    }
    t_snapshotlist *list() { return snapshotlist_of(client_); }
    // Each snapshot as "id name", in list order.
    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        for (t_dictionary *c : *list()->containers) {
            t_symbol *id = nullptr;
            dictionary_getsym(c, gensym("ID"), &id);
            out.push_back(std::string(id ? id->s_name : "?") + " " +
                          snapshot_getname(snapshotlist_container_snapshot(c))->s_name);
        }
        return out;
    }
    void add(const char *id, const char *name, long index)
    {
        // The id and name are pasted into the JSON unescaped, so they must not hold quotes or
        // backslashes. add("s1", "A", 0) builds {"ID":"s1","snapshot":{"name":"A"}}.
        t_dictionary *d = dict_from_json(std::string(R"({"ID":")") + id + R"(","snapshot":{"name":")" + name +
                                         R"("}})");
        jpatchercontroller_addsnapshot(c_, client_, d, index);
        // The dictionary still belongs to the caller after the command, and it is gone by the time
        // a test undoes or redoes the step.
        object_free(d);
        // Time moves on after each add, and the tests count on adds being separate steps: after s1
        // and s2, one undo takes away only s2.
        clock_.later();
    }

    // Members are built in this order and destroyed in reverse, so the clock and the console sink
    // exist before the patcher and outlast it.
    HandClock clock_;
    ConsoleSink sink_;
    Patcher patcher_;
    t_object *box_ = nullptr;
    t_object *client_ = nullptr;
    t_jpatchercontroller *c_ = nullptr;
};

TEST_F(SnapshotCommands, AddingUndoesByTheNewIdAndRedoPutsItBackInItsPlace)
{
    add("s1", "A", 0);
    // Index 0 again puts s2 in front and pushes s1 to second place. With s2 at the front, the redo
    // below shows that the place is restored, since appending would give s1, s2.
    add("s2", "B", 0);
    EXPECT_EQ(rows(), (std::vector<std::string>{"s2 B", "s1 A"}));
    EXPECT_STREQ(jpatchercontroller_topundoname(c_), "Snapshot");
    EXPECT_EQ(jpatchercontroller_topundocategory(c_), gensym("snapshotlist"));
    jpatchercontroller_undo(c_);
    EXPECT_EQ(rows(), (std::vector<std::string>{"s1 A"}));
    EXPECT_EQ(jpatchercontroller_topredocategory(c_), gensym("snapshotlist"));
    jpatchercontroller_redo(c_);
    EXPECT_EQ(rows(), (std::vector<std::string>{"s2 B", "s1 A"}));
}

TEST_F(SnapshotCommands, ReplacingDeletingMovingAndRenamingUndo)
{
    add("s1", "A", 0);
    add("s2", "B", 1);

    t_dictionary *fresh = dict_from_json(R"({"ID":"s3","snapshot":{"name":"C"}})");
    // No snapshot has this ID, so the replacement is added as a third row instead.
    jpatchercontroller_replacesnapshot(c_, client_, gensym("nothere"), fresh);
    EXPECT_EQ(rows().size(), 3u);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(rows(), (std::vector<std::string>{"s1 A", "s2 B"})) << "a new one is undone by deleting it";
    clock_.later();
    // The undo has removed s3, so the same dictionary can serve again. This time it takes over the
    // first place from s1, bringing its own ID and name.
    jpatchercontroller_replacesnapshot(c_, client_, gensym("s1"), fresh);
    EXPECT_EQ(rows(), (std::vector<std::string>{"s3 C", "s2 B"}));
    jpatchercontroller_undo(c_);
    EXPECT_EQ(rows(), (std::vector<std::string>{"s1 A", "s2 B"}));
    object_free(fresh);
    clock_.later();

    jpatchercontroller_deletesnapshot(c_, client_, gensym("s1"), 0);
    EXPECT_STREQ(jpatchercontroller_topundoname(c_), "Delete Snapshot");
    EXPECT_EQ(rows(), (std::vector<std::string>{"s2 B"}));
    jpatchercontroller_undo(c_);
    EXPECT_EQ(rows(), (std::vector<std::string>{"s1 A", "s2 B"}));
    clock_.later();

    jpatchercontroller_movesnapshot(c_, client_, gensym("s1"), 1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"s2 B", "s1 A"}));
    // The deletion was undone above, which took its step off the top of the undo stack, so this
    // name can only come from the move.
    EXPECT_STREQ(jpatchercontroller_topundoname(c_), "Delete Snapshot") << "moving takes the deletion's name";
    jpatchercontroller_undo(c_);
    EXPECT_EQ(rows(), (std::vector<std::string>{"s1 A", "s2 B"}));
    clock_.later();

    // The command is given the current name, "B", as well as the new one. Only the name changes:
    // the ID s2 and its place stay.
    jpatchercontroller_namesnapshot(c_, client_, gensym("s2"), gensym("B"), gensym("Bee"));
    EXPECT_EQ(rows(), (std::vector<std::string>{"s1 A", "s2 Bee"}));
    EXPECT_STREQ(jpatchercontroller_topundoname(c_), "Delete Snapshot") << "so does renaming";
    EXPECT_EQ(jpatchercontroller_topundocategory(c_), gensym("snapshotlist"));
    jpatchercontroller_undo(c_);
    EXPECT_EQ(rows(), (std::vector<std::string>{"s1 A", "s2 B"}));
    jpatchercontroller_redo(c_);
    EXPECT_EQ(rows(), (std::vector<std::string>{"s1 A", "s2 Bee"}));
}

TEST_F(SnapshotCommands, AutosaveIsAnAttributeStep)
{
    jpatchercontroller_autosavesnapshot(c_, client_, 1);
    EXPECT_EQ(object_attr_getlong(client_, gensym("autosavesnapshot")), 1);
    EXPECT_STREQ(jpatchercontroller_topundoname(c_), "Autosave Snapshot");
    EXPECT_EQ(jpatchercontroller_topundocategory(c_), gensym("snapshotlist"));
    jpatchercontroller_undo(c_);
    EXPECT_EQ(object_attr_getlong(client_, gensym("autosavesnapshot")), 0);
    jpatchercontroller_redo(c_);
    EXPECT_EQ(object_attr_getlong(client_, gensym("autosavesnapshot")), 1);
}

TEST_F(SnapshotCommands, ObjectsWithoutAListOrAMonikerRecordNothing)
{
    undobox_class();
    t_object *plain = objectbox(patcher_.get(), "undobox");
    ASSERT_NE(plain, nullptr);
    t_dictionary *d = dict_from_json(R"({"ID":"s1","snapshot":{"name":"A"}})");
    jpatchercontroller_addsnapshot(c_, plain, d, 0);
    jpatchercontroller_addsnapshot(c_, nullptr, d, 0);
    // Each test gets a new patcher and controller, so a 0 here means neither call above left a
    // step.
    EXPECT_EQ(jpatchercontroller_canundo(c_), 0);

    // An object outside any box has no moniker a step could keep: the
    // change is made, and nothing is recorded.
    auto *loose = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("snapbox"), 0, nullptr));
    ASSERT_NE(loose, nullptr);
    jpatchercontroller_addsnapshot(c_, loose, d, 0);
    EXPECT_EQ(snapshotlist_count(snapshotlist_of(loose)), 1);
    EXPECT_EQ(jpatchercontroller_canundo(c_), 0);
    // No patcher owns this object, so the test frees it, and snapbox_free releases its list.
    object_free(loose);
    object_free(d);
}

// A group step given less than it needs (no boxes, one box to group)
// fails and leaves neither a step nor an open transaction.
TEST_F(SnapshotCommands, GroupCommandsGivenTooLittleLeaveNothingBehind)
{
    t_atom boxes[1];
    atom_setobj(boxes, box_);
    using Group = t_kiv_err (*)(t_jpatchercontroller *, long, t_atom *);
    const std::pair<const char *, Group> calls[] = {{"create", jpatchercontroller_jboxgroup_create},
                                                    {"delete", jpatchercontroller_jboxgroup_delete},
                                                    {"append", jpatchercontroller_jboxgroup_append},
                                                    {"remove", jpatchercontroller_jboxgroup_remove}};
    for (const auto &[name, call] : calls) {
        // One box is too few only for creating and appending. Deleting and removing are tried with
        // no boxes alone.
        if (std::string(name) == "create" || std::string(name) == "append") {
            EXPECT_EQ(call(c_, 1, boxes), -1) << name;
        }
        EXPECT_EQ(call(c_, 0, nullptr), -1) << name;
        // Checked after every command, so a transaction left open is reported under the name of
        // the command that opened it.
        EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 0) << name;
        EXPECT_EQ(jpatchercontroller_canundo(c_), 0) << name;
    }
    // The same command sent as a message by name, with one box. Its result is not collected, so
    // only the undo state is checked.
    object_method_typed(c_, gensym("boxgroup_create"), 1, boxes, nullptr);
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 0) << "the list message alike";
    EXPECT_EQ(jpatchercontroller_canundo(c_), 0);
}

}  // namespace
