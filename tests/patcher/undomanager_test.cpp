// The undo manager: numbering, the two stacks, coalescing repeated changes
// of one target within a step, and the dictionary form (which commands
// it writes, what it reads back and what it leaves out).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kiv/json.h"
#include "tests/patcher/undo_testutil.h"

using namespace kivtest;

namespace {

class UndoManager : public UndoDocuments {
protected:
    void SetUp() override
    {
        UndoDocuments::SetUp();
        p_ = open("m.kivpat", undodocument({undobox("obj-1", 10, 10, 40, 20, 1), undobox("obj-2", 60, 10, 40, 20, 2)}));
        ASSERT_NE(p_, nullptr);
        c_ = controller_of(p_);
        m_ = c_->undomanager;
    }

    // A pushed step that sets the box's value from one number to another.
    void step(const char *name, const char *id, long from, long to)
    {
        t_undoable_command *cmd = undoable_command_new(name);
        linklist_append(cmd->dolist, value_invocation(id, to));
        linklist_append(cmd->undolist, value_invocation(id, from));
        undomanager_pushundoablecommand(m_, cmd);
    }
    t_invocation *value_invocation(const char *id, long v)
    {
        t_atom av[5];
        atom_setsym(av, gensym("value"));
        atom_setlong(av + 1, -1);
        atom_setlong(av + 2, 1);
        atom_setlong(av + 3, v);
        atom_setobj(av + 4, jpatcher_monikerforobject(p_, box(p_, id)));
        auto *copy = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof av));
        std::memcpy(copy, av, sizeof av);
        return invocation_new(&c_->ob, gensym("setattr"), 5, copy);
    }
    long value(const char *id) { return static_cast<long>(object_attr_getlong(box(p_, id), gensym("value"))); }
    std::vector<t_atom_long> serials(t_linklist *stack)
    {
        std::vector<t_atom_long> out;
        patcher_each<t_undoable_command>(stack, [&](t_undoable_command *cmd) { out.push_back(cmd->serialnumber); });
        return out;
    }
    std::string dictionary_text(long all)
    {
        t_dictionary *d = dictionary_new();
        std::string text = undomanager_appendtodictionary(m_, d, all) == 0 ? json_of(d) : "-1";
        object_free(d);
        return text;
    }

    t_object *p_ = nullptr;
    t_jpatchercontroller *c_ = nullptr;
    t_undomanager *m_ = nullptr;
};

}  // namespace

// Push numbers the step and puts it on top, clearing what could be
// redone; undo and redo move steps between the stacks keeping their
// numbers, and the top serial number follows.
TEST_F(UndoManager, StepsAreNumberedAndMoveBetweenTheStacks)
{
    step("one", "obj-1", 1, 10);
    step("two", "obj-1", 10, 20);
    step("three", "obj-2", 2, 30);
    EXPECT_EQ(serials(m_->undostack), (std::vector<t_atom_long>{3, 2, 1}));
    EXPECT_EQ(undomanager_topserialnumber(m_), 3);
    EXPECT_EQ(undomanager_undo(m_), 0);
    EXPECT_EQ(undomanager_undo(m_), 0);
    EXPECT_EQ(value("obj-1"), 10);
    EXPECT_EQ(value("obj-2"), 2);
    EXPECT_EQ(serials(m_->redostack), (std::vector<t_atom_long>{2, 3}));
    EXPECT_EQ(undomanager_topserialnumber(m_), 1);
    EXPECT_EQ(undomanager_redo(m_), 0);
    EXPECT_EQ(undomanager_topserialnumber(m_), 2);
    EXPECT_EQ(value("obj-1"), 20);
    step("four", "obj-2", 2, 40);
    EXPECT_TRUE(serials(m_->redostack).empty()) << "a push clears what could be redone";
    EXPECT_EQ(serials(m_->undostack), (std::vector<t_atom_long>{4, 2, 1}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(undomanager_undo(m_), 0);
    EXPECT_EQ(undomanager_undo(m_), -1);
    EXPECT_EQ(undomanager_topserialnumber(m_), m_->savedserialnumber) << "an empty stack gives the saved number";
    EXPECT_EQ(value("obj-1"), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(undomanager_redo(m_), 0);
    EXPECT_EQ(undomanager_redo(m_), -1);
    EXPECT_EQ(value("obj-2"), 40);
}

// The undo list keeps the first invocation of a target, the do list the
// last when replacing: always (flag 2), on the do list (flag 1), never (0).
// The key table only finds candidates; the match function decides.
TEST_F(UndoManager, RepeatedChangesOfOneTargetCoalesce)
{
    const struct {
        long flags;
        bool dolist;
        bool keyed;
        long kept;  // the value the list keeps for obj-1
    } cases[] = {
        {0, true, true, 1},  {0, false, true, 1},  {1, true, true, 3},  {1, false, true, 1},
        {2, true, true, 3},  {2, false, true, 3},  {1, true, false, 3}, {1, false, false, 1},
    };
    for (const auto &t : cases) {
        t_undoable_command *cmd = undoable_command_new("c");
        t_linklist *list = t.dolist ? cmd->dolist : cmd->undolist;
        t_invocation_keyfn key = t.keyed ? jpatchercontroller_hash_setattr_invocation : nullptr;
        for (long v : {1, 2, 3})
            undoable_command_add_invocation(cmd, list, t.flags, value_invocation("obj-1", v),
                                            jpatchercontroller_match_setattr_invocation, key);
        undoable_command_add_invocation(cmd, list, t.flags, value_invocation("obj-2", 9),
                                        jpatchercontroller_match_setattr_invocation, key);
        ASSERT_EQ(linklist_getsize(list), 2) << t.flags << t.dolist << t.keyed;
        auto *first = static_cast<t_invocation *>(linklist_getindex(list, t.dolist ? 0 : 1));
        EXPECT_EQ(atom_getlong(first->atoms + 3), t.kept) << t.flags << t.dolist << t.keyed;
        undoable_command_free(cmd);
    }
    // Without a match function nothing merges.
    t_undoable_command *cmd = undoable_command_new("c");
    for (long v : {1, 2})
        undoable_command_add_invocation(cmd, cmd->dolist, 2, value_invocation("obj-1", v), nullptr, nullptr);
    EXPECT_EQ(linklist_getsize(cmd->dolist), 2);
    undoable_command_free(cmd);
}

// The dictionary form, and the selection of unsaved commands: those whose
// numbers lie above the lower and at most the higher of the top and the
// saved state's numbers.
TEST_F(UndoManager, WritesTheCommandsBetweenTheSavedAndTheCurrentState)
{
    EXPECT_EQ(dictionary_text(1), "-1") << "nothing to write";
    step("one", "obj-1", 1, 10);
    t_undoable_command *empty = undoable_command_new("undo only");
    linklist_append(empty->undolist, value_invocation("obj-2", 2));
    undomanager_pushundoablecommand(m_, empty);
    step("three", "obj-2", 2, 30);
    undomanager_undo(m_);
    EXPECT_EQ(dictionary_text(1),
              "{\n\t\"undo\" : \t{\n\t\t\"savedserialnumber\" : 0,\n\t\t\"undostack\" : [ \t\t\t{\n\t\t\t\t\"name\" : "
              "\"undo only\",\n\t\t\t\t\"serialnumber\" : 2,\n\t\t\t\t\"undo_invocations\" : [ \t\t\t\t\t{\n\t\t\t\t\t\t"
              "\"message\" : \"setattr\",\n\t\t\t\t\t\t\"arguments\" : [ \"value\", -1, 1, 2, \t\t\t\t\t\t\t{\n\t\t\t\t"
              "\t\t\t\t\"type\" : \"jbox\",\n\t\t\t\t\t\t\t\t\"id\" : \"obj-2\"\n\t\t\t\t\t\t\t}\n ]\n\t\t\t\t\t}\n ]\n"
              "\t\t\t}\n, \t\t\t{\n\t\t\t\t\"name\" : \"one\",\n\t\t\t\t\"serialnumber\" : 1,\n\t\t\t\t\"do_invocations\" : "
              "[ \t\t\t\t\t{\n\t\t\t\t\t\t\"message\" : \"setattr\",\n\t\t\t\t\t\t\"arguments\" : [ \"value\", -1, 1, 10, "
              "\t\t\t\t\t\t\t{\n\t\t\t\t\t\t\t\t\"type\" : \"jbox\",\n\t\t\t\t\t\t\t\t\"id\" : \"obj-1\"\n\t\t\t\t\t\t\t}\n ]"
              "\n\t\t\t\t\t}\n ],\n\t\t\t\t\"undo_invocations\" : [ \t\t\t\t\t{\n\t\t\t\t\t\t\"message\" : \"setattr\",\n\t"
              "\t\t\t\t\t\"arguments\" : [ \"value\", -1, 1, 1, \t\t\t\t\t\t\t{\n\t\t\t\t\t\t\t\t\"type\" : \"jbox\",\n\t\t"
              "\t\t\t\t\t\t\"id\" : \"obj-1\"\n\t\t\t\t\t\t\t}\n ]\n\t\t\t\t\t}\n ]\n\t\t\t}\n ],\n\t\t\"redostack\" : [ "
              "\t\t\t{\n\t\t\t\t\"name\" : \"three\",\n\t\t\t\t\"serialnumber\" : 3,\n\t\t\t\t\"do_invocations\" : [ \t\t"
              "\t\t\t{\n\t\t\t\t\t\t\"message\" : \"setattr\",\n\t\t\t\t\t\t\"arguments\" : [ \"value\", -1, 1, 30, \t\t\t"
              "\t\t\t\t{\n\t\t\t\t\t\t\t\t\"type\" : \"jbox\",\n\t\t\t\t\t\t\t\t\"id\" : \"obj-2\"\n\t\t\t\t\t\t\t}\n ]\n"
              "\t\t\t\t\t}\n ],\n\t\t\t\t\"undo_invocations\" : [ \t\t\t\t\t{\n\t\t\t\t\t\t\"message\" : \"setattr\",\n\t"
              "\t\t\t\t\t\"arguments\" : [ \"value\", -1, 1, 2, \t\t\t\t\t\t\t{\n\t\t\t\t\t\t\t\t\"type\" : \"jbox\",\n\t"
              "\t\t\t\t\t\t\t\"id\" : \"obj-2\"\n\t\t\t\t\t\t\t}\n ]\n\t\t\t\t\t}\n ]\n\t\t\t}\n ]\n\t}\n\n}\n");
    // Saved at 1: the unsaved commands are 2 (done since) and nothing
    // undone past the save; saved at 3: 3 was undone past it.
    const struct {
        t_atom_long saved;
        std::vector<std::string> names;
    } cases[] = {{0, {"undo only", "one"}}, {1, {"undo only"}}, {2, {}}, {3, {"three"}}, {9, {"three"}}};
    for (const auto &t : cases) {
        jpatcher_of(p_)->savedserialnumber = t.saved;
        std::string text = dictionary_text(0);
        std::vector<std::string> names;
        for (const char *name : {"undo only", "one", "three"})
            if (text.find(std::string("\"name\" : \"") + name + "\"") != std::string::npos)
                names.push_back(name);
        EXPECT_EQ(names, t.names) << "saved at " << t.saved << "\n" << text;
        EXPECT_EQ(text == "-1", t.names.empty()) << t.saved;
    }
    jpatcher_of(p_)->savedserialnumber = 0;
}

// What a dictionary holds replaces both stacks; the counter restarts at
// the saved number. Elements that are not dictionaries, invocations
// without a message, and messages that are not the controller's list
// messages are left out.
TEST_F(UndoManager, ReadsBackWhatItWroteAndLeavesOutWhatCannotReplay)
{
    step("one", "obj-1", 1, 10);
    step("two", "obj-2", 2, 20);
    undomanager_undo(m_);
    std::string written = dictionary_text(1);
    t_dictionary *d = dict_from_json(written);
    step("three", "obj-1", 10, 30);
    ASSERT_EQ(undomanager_fromdictionary(m_, d), 0);
    object_free(d);
    EXPECT_EQ(dictionary_text(1), written);
    EXPECT_EQ(m_->serialcounter, 0);
    undomanager_redo(m_);
    EXPECT_EQ(value("obj-2"), 20);

    t_dictionary *odd = dict_from_json(R"({"undo": {"savedserialnumber": 7, "undostack": [
        3, "text", {"serialnumber": 9, "do_invocations": [
            {"message": "notify", "arguments": [1, 2]},
            {"arguments": ["value", -1, 1, 5, {"type": "jbox", "id": "obj-1"}]},
            {"message": "setattr", "arguments": ["value", -1, 1, 5, {"type": "jbox", "id": "obj-1"}]},
            {"message": "canundo"}, 4]}],
        "redostack": {"name": "single", "serialnumber": 8}}})");
    ASSERT_EQ(undomanager_fromdictionary(m_, odd), 0);
    object_free(odd);
    EXPECT_EQ(m_->serialcounter, 7);
    EXPECT_EQ(m_->savedserialnumber, 7);
    ASSERT_EQ(linklist_getsize(m_->undostack), 1);
    t_undoable_command *top = undomanager_topundo(m_);
    EXPECT_STREQ(top->name, "");
    EXPECT_EQ(top->serialnumber, 9);
    ASSERT_EQ(linklist_getsize(top->dolist), 1) << "only the list message stays";
    EXPECT_EQ(static_cast<t_invocation *>(linklist_getindex(top->dolist, 0))->message, gensym("setattr"));
    EXPECT_EQ(linklist_getsize(top->undolist), 0);
    EXPECT_STREQ(undomanager_topredo(m_)->name, "single");
    // A dictionary without "undo" changes nothing.
    t_dictionary *none = dict_from_json(R"({"undostack": []})");
    EXPECT_EQ(undomanager_fromdictionary(m_, none), -1);
    object_free(none);
    EXPECT_EQ(linklist_getsize(m_->undostack), 1);
    // The controller's form is the record's own value: it is read as if
    // under "undo".
    t_dictionary *value = dict_from_json(R"({"savedserialnumber": 2, "undostack": [{"name": "r"}]})");
    jpatchercontroller_restoreundofromdictionary(c_, value);
    EXPECT_STREQ(jpatchercontroller_topundoname(c_), "r");
    EXPECT_EQ(m_->serialcounter, 2);
    object_free(value);
    // The next step is numbered above the saved number.
    step("next", "obj-1", 1, 2);
    EXPECT_EQ(undomanager_topserialnumber(m_), 3);
}
