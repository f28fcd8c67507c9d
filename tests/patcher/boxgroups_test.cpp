// Box groups of a patcher without views: "boxgroups" read in its forms
// (and bad ones) and written back; the controller's four group steps with
// undo and redo; removal, copy, paste, retyping and replacing keeping or
// dissolving groups as one undo step each.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kiv/dictionary.h"
#include "kiv/jboxgroup.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/json.h"
#include "kiv/sysmem.h"
#include "tests/patcher/undo_testutil.h"

using namespace kivtest;

namespace {

using Groups = std::vector<std::vector<std::string>>;

// Object boxes obj-1 .. obj-n ("groupadd" adders, so that retyping makes a
// new box), in a row.
std::string document(int n, const std::string &groups)
{
    std::string boxes;
    for (int i = 1; i <= n; ++i)
        boxes += std::string(i > 1 ? ", " : "") + "{ \"box\" : { \"id\" : \"obj-" + std::to_string(i) +
                 "\", \"kivclass\" : \"newobj\", \"text\" : \"groupadd " + std::to_string(i) +
                 "\", \"numinlets\" : 2, \"numoutlets\" : 1, \"patching_rect\" : [ " + std::to_string(40 * i) +
                 ".0, 30.0, 30.0, 22.0 ] } }";
    return "{ \"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ " + boxes + " ], \"lines\" : [ ]" +
           (groups.empty() ? "" : ", \"boxgroups\" : " + groups) + " } }";
}

class BoxGroups : public UndoDocuments {
protected:
    void SetUp() override
    {
        UndoDocuments::SetUp();
        adder_class("groupadd");
    }
    t_object *load(int n, const std::string &groups)
    {
        p_ = open("groups.kivpat", document(n, groups));
        c_ = p_ ? controller_of(p_) : nullptr;
        return p_;
    }
    // Each group's box ids (sorted), the groups in creation order.
    Groups groups() const
    {
        Groups out;
        for (long g = 0; g < jboxgroup_count(p_); ++g) {
            long n = 0;
            t_atom *av = nullptr;
            std::vector<std::string> ids;
            if (jboxgroup_boxes_forindex(p_, g, &n, &av) == 0)
                for (long i = 0; i < n; ++i)
                    ids.push_back(jbox_get_id(static_cast<t_object *>(atom_getobj(av + i)))->s_name);
            // A group's boxes compare as a set: undo appends a box back last.
            std::sort(ids.begin(), ids.end());
            if (av)
                sysmem_freeptr(av);
            out.push_back(ids);
        }
        return out;
    }
    std::vector<t_atom> atoms(const std::vector<const char *> &ids)
    {
        std::vector<t_atom> av(ids.size());
        for (size_t i = 0; i < ids.size(); ++i)
            atom_setobj(&av[i], box(p_, ids[i]));
        return av;
    }
    t_kiv_err step(t_kiv_err (*call)(t_jpatchercontroller *, long, t_atom *), const std::vector<const char *> &ids)
    {
        std::vector<t_atom> av = atoms(ids);
        t_kiv_err err = call(c_, static_cast<long>(av.size()), av.data());
        HandClock::later();
        return err;
    }
    long steps() const { return static_cast<long>(linklist_getsize(c_->undomanager->undostack)); }
    std::string saved_groups()
    {
        std::string text = save_text(p_);
        size_t at = text.find("\"boxgroups\"");
        if (at == std::string::npos)
            return "";
        std::string tail = text.substr(at);
        tail.erase(std::remove_if(tail.begin(), tail.end(), [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n'; }),
                   tail.end());
        return tail.substr(0, tail.find("]}]") + 3);
    }

    HandClock clock_;
    t_object *p_ = nullptr;
    t_jpatchercontroller *c_ = nullptr;
};

// Both forms are read; what names no box is left out; what is no id list
// is skipped; a save writes the dictionary form of the groups with boxes.
TEST_F(BoxGroups, ReadsBothFormsAndSkipsWhatNamesNothing)
{
    struct Case {
        const char *groups;
        Groups read;
        const char *saved;
    };
    const Case cases[] = {
        {R"([ { "boxes" : [ "obj-1", "obj-2" ] } ])", {{"obj-1", "obj-2"}}, R"("boxgroups":[{"boxes":["obj-1","obj-2"]}])"},
        {R"([ [ "obj-1", "obj-3" ], { "boxes" : [ "obj-2", "obj-4" ] } ])", {{"obj-1", "obj-3"}, {"obj-2", "obj-4"}},
         R"("boxgroups":[{"boxes":["obj-1","obj-3"]},{"boxes":["obj-2","obj-4"]}])"},
        {R"([ { "boxes" : [ "obj-1", "nothere", "obj-2" ] } ])", {{"obj-1", "obj-2"}},
         R"("boxgroups":[{"boxes":["obj-1","obj-2"]}])"},
        {R"([ 5, "obj-1", { "other" : 1 } ])", {}, ""},
        {R"([ [ "nothere", "norhere" ] ])", {{}}, ""},
        {R"(7)", {}, ""},
        {R"([ ])", {}, ""},
    };
    for (const Case &k : cases) {
        ASSERT_NE(load(4, k.groups), nullptr) << k.groups;
        EXPECT_EQ(groups(), k.read) << k.groups;
        EXPECT_EQ(saved_groups(), k.saved) << k.groups;
        close(p_);
    }
}

// A one-id list makes a group of that box alone: nothing breaks, the box
// reads as grouped and the group is saved as it came.
TEST_F(BoxGroups, AOneBoxListStaysAsItCame)
{
    ASSERT_NE(load(2, R"([ [ "obj-1" ] ])"), nullptr);
    EXPECT_EQ(groups(), (Groups{{"obj-1"}}));
    EXPECT_EQ(jboxgroup_boxisgrouped(box(p_, "obj-1")), 1);
    EXPECT_EQ(jboxgroup_boxisgrouped(box(p_, "obj-2")), 0);
    long n = 7;
    t_atom *av = reinterpret_cast<t_atom *>(1);
    EXPECT_EQ(jboxgroup_boxes_forbox(box(p_, "obj-2"), &n, &av), -1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(av, nullptr);
    EXPECT_EQ(saved_groups(), R"("boxgroups":[{"boxes":["obj-1"]}])");
}

// Each step is one undo step that undo and redo replay; a step that would
// change nothing answers -1 and leaves no step.
TEST_F(BoxGroups, TheFourStepsUndoAndRedo)
{
    ASSERT_NE(load(5, ""), nullptr);
    EXPECT_EQ(step(jpatchercontroller_jboxgroup_create, {"obj-1"}), -1) << "one box makes no group";
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 0);

    struct Step {
        t_kiv_err (*call)(t_jpatchercontroller *, long, t_atom *);
        std::vector<const char *> ids;
        Groups after;
    };
    const Step run[] = {
        {jpatchercontroller_jboxgroup_create, {"obj-1", "obj-2"}, {{"obj-1", "obj-2"}}},
        {jpatchercontroller_jboxgroup_create, {"obj-4", "obj-5"}, {{"obj-1", "obj-2"}, {"obj-4", "obj-5"}}},
        {jpatchercontroller_jboxgroup_append, {"obj-1", "obj-3"}, {{"obj-1", "obj-2", "obj-3"}, {"obj-4", "obj-5"}}},
        {jpatchercontroller_jboxgroup_remove, {"obj-2"}, {{"obj-1", "obj-3"}, {"obj-4", "obj-5"}}},
        {jpatchercontroller_jboxgroup_delete, {"obj-4", "obj-5"}, {{"obj-1", "obj-3"}}},
    };
    std::vector<Groups> history{groups()};
    for (const Step &s : run) {
        const long before = steps();
        EXPECT_EQ(step(s.call, s.ids), 0);
        EXPECT_EQ(groups(), s.after);
        EXPECT_EQ(steps(), before + 1);
        history.push_back(groups());
    }
    for (size_t i = history.size() - 1; i > 0; --i) {
        jpatchercontroller_undo(c_);
        EXPECT_EQ(groups(), history[i - 1]) << "undo to " << i - 1;
    }
    for (size_t i = 1; i < history.size(); ++i) {
        jpatchercontroller_redo(c_);
        EXPECT_EQ(groups(), history[i]) << "redo to " << i;
    }
    // Appending boxes that touch two groups, or only boxes already in, does nothing.
    ASSERT_EQ(step(jpatchercontroller_jboxgroup_create, {"obj-4", "obj-5"}), 0);
    const long before = steps();
    EXPECT_EQ(step(jpatchercontroller_jboxgroup_append, {"obj-1", "obj-4"}), -1);
    EXPECT_EQ(step(jpatchercontroller_jboxgroup_append, {"obj-1", "obj-3"}), -1);
    EXPECT_EQ(steps(), before);
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 0);
}

// Removing boxes dissolves the groups left with fewer than two boxes in
// the removal's own undo step; undo brings boxes and groups back.
TEST_F(BoxGroups, RemovalDissolvesGroupsInItsOwnStep)
{
    ASSERT_NE(load(6, R"([ ["obj-1", "obj-2", "obj-3"], ["obj-4", "obj-5"], ["obj-3", "obj-6"] ])"), nullptr);
    const Groups before = groups();
    std::vector<t_atom> av = atoms({"obj-1", "obj-4"});
    jpatchercontroller_removeobjects(c_, 2, av.data());
    HandClock::later();
    EXPECT_EQ(groups(), (Groups{{"obj-2", "obj-3"}, {"obj-3", "obj-6"}}));
    av = atoms({"obj-3", "obj-5"});
    jpatchercontroller_removeobjects(c_, 2, av.data());
    HandClock::later();
    EXPECT_EQ(groups(), Groups{}) << "both groups of obj-3 go";
    EXPECT_EQ(steps(), 2);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(groups(), (Groups{{"obj-2", "obj-3"}, {"obj-3", "obj-6"}}));
    jpatchercontroller_undo(c_);
    EXPECT_EQ(groups().size(), before.size());
    for (const auto &g : before) {
        bool found = false;
        for (const auto &h : groups())
            found = found || h == g;
        EXPECT_TRUE(found) << g.front();
    }
    jpatchercontroller_redo(c_);
    EXPECT_EQ(groups(), (Groups{{"obj-2", "obj-3"}, {"obj-3", "obj-6"}}));
}

// A copy holds only the groups all of whose boxes it copies; pasting it
// makes the copy a new group, undone with the paste.
TEST_F(BoxGroups, CopyKeepsWholeGroupsAndPasteMakesThemAnew)
{
    ASSERT_NE(load(5, R"([ ["obj-1", "obj-2"], ["obj-3", "obj-4", "obj-5"] ])"), nullptr);
    std::vector<t_atom> av = atoms({"obj-1", "obj-2", "obj-3"});
    t_dictionary *d = nullptr;
    ASSERT_EQ(jpatchercontroller_copytodictionary(c_, 3, av.data(), &d), 0);
    long n = 0;
    t_atom *entries = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, gensym("boxgroups"), &n, &entries), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(json_of(static_cast<t_dictionary *>(atom_getobj(entries))).find("obj-3"), std::string::npos);
    jpatchercontroller_pastefromdictionary(c_, d, 0);
    HandClock::later();
    object_free(d);
    Groups now = groups();
    ASSERT_EQ(now.size(), 3u);
    ASSERT_EQ(now.back().size(), 2u);
    for (const std::string &id : now.back())
        EXPECT_TRUE(id != "obj-1" && id != "obj-2") << id << " is a pasted box";
    EXPECT_EQ(steps(), 1) << "the paste and its group are one step";
    jpatchercontroller_undo(c_);
    EXPECT_EQ(groups().size(), 2u);
    jpatchercontroller_redo(c_);
    EXPECT_EQ(groups().size(), 3u);
}

// A retyped box (made anew under its id) and a replaced one are back in
// their group, after undo and after redo too.
TEST_F(BoxGroups, RetypedAndReplacedBoxesKeepTheirGroup)
{
    ASSERT_NE(load(3, R"([ ["obj-1", "obj-2", "obj-3"] ])"), nullptr);
    const Groups whole{{"obj-1", "obj-2", "obj-3"}};
    t_object *old = box(p_, "obj-2");
    t_atom named;
    atom_setobj(&named, old);
    jpatchercontroller_entertext(c_, &named, 0, "groupadd 9");
    HandClock::later();
    EXPECT_NE(box(p_, "obj-2"), nullptr);
    EXPECT_EQ(jboxgroup_boxisgrouped(box(p_, "obj-2")), 1);
    EXPECT_EQ(groups().size(), 1u);
    EXPECT_EQ(groups().front().size(), 3u);
    EXPECT_EQ(steps(), 1);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(groups().size(), 1u);
    EXPECT_EQ(jboxgroup_boxisgrouped(box(p_, "obj-2")), 1);
    jpatchercontroller_redo(c_);
    EXPECT_EQ(jboxgroup_boxisgrouped(box(p_, "obj-2")), 1);

    t_dictionary *d = dictionary_fromjson(
        "{ \"boxes\" : [ { \"box\" : { \"id\" : \"obj-77\", \"kivclass\" : \"newobj\", \"text\" : \"groupadd 4\", "
        "\"numinlets\" : 2, \"numoutlets\" : 1, \"patching_rect\" : [ 0.0, 0.0, 50.0, 22.0 ] } } ] }");
    t_atom one;
    atom_setobj(&one, box(p_, "obj-3"));
    jpatchercontroller_replaceboxes(c_, d, 1, &one, 0);
    HandClock::later();
    object_free(d);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(groups().size(), 1u) << round;
        EXPECT_EQ(jboxgroup_boxisgrouped(box(p_, "obj-3")), 1) << round;
        EXPECT_EQ(groups().front().size(), 3u) << round;
        jpatchercontroller_undo(c_);
        EXPECT_EQ(jboxgroup_boxisgrouped(box(p_, "obj-3")), 1) << "undone " << round;
        jpatchercontroller_redo(c_);
    }
}

}  // namespace
