// Interface labels: the labels of a group's elements, read from
// "kivelements.json", translated, and the element's own name (and -1)
// whenever a group, an element or a label is missing.
#include <gtest/gtest.h>

#include <string>

#include "kernel/host.h"
#include "kiv/hashtab.h"
#include "kiv/localize.h"
#include "kiv/translate.h"
#include "tests/patcher/undo_testutil.h"

using namespace kivtest;

namespace {

struct Lookup {
    long result;
    std::string text;
};

Lookup lookup(const char *group, const char *element)
{
    const char *text = nullptr;
    long result = localize_lookupstring(gensym(group), element ? gensym(element) : nullptr, &text);
    return {result, text ? text : "(null)"};
}

// Puts the shipped labels back for the other tests of the program.
class Labels : public ::testing::Test {
protected:
    void TearDown() override
    {
        translation_core_map(nullptr);
        localize_reset();
        localize_init();
    }
    TempTree tree_{"kivlabels"};
};

}  // namespace

// The shipped file names every edit the controller names by key; the
// names of edits that replace boxes contain the labels the parameter layer
// looks for.
TEST_F(Labels, TheShippedLabelsNameTheEdits)
{
    for (const char *key : {"setboxrect", "movelines", "removesegment", "patcherattrchange", "parameterattrchange",
                            "insertobject", "removeobjects", "typing", "boxgroup_create_wrapper", "mapping_create"})
        EXPECT_EQ(lookup("transactions", key).result, 0) << key;
    EXPECT_EQ(lookup("transactions", "setboxrect").text, "Change Box Rectangle");
    EXPECT_NE(std::string("Paste Replace").find(lookup("transactions", "replace").text), std::string::npos);
    EXPECT_NE(lookup("transactions", "applyprototype").text.find(lookup("transactions", "Prototype").text),
              std::string::npos);
    EXPECT_EQ(lookup("transactions", "De-encapsulate").text, "De-encapsulate");
}

TEST_F(Labels, MissingGroupsElementsAndLabelsGiveTheName)
{
    tree_.write("labels.json", R"({"kivelements": [
        3, {"class": "transactions", "elements": [{"id": "old", "label": "Old"}]},
        {"class": "transactions", "elements": [{"id": "bare"}, {"label": "No Id"}, {"id": "undo", "label": "Undo Me"}, 7]},
        {"elements": [{"id": "orphan", "label": "Orphan"}]},
        {"class": "datenames", "elements": [{"id": "mon", "label": "Monday"}]}]})");
    short folder = 0;
    ASSERT_EQ(path_frompathname(tree_.root().c_str(), &folder, nullptr), 0);
    localize_reset();
    EXPECT_EQ(lookup("transactions", "undo").result, -1) << "nothing read: names only";
    EXPECT_EQ(lookup("transactions", "undo").text, "undo");
    // Translated as they are read.
    t_hashtab *table = hashtab_new(0);
    hashtab_storesym(table, gensym("Undo Me"), gensym("Défaire"));
    translation_core_map(table);
    ASSERT_EQ(localize_interface_fromjsonfile("labels.json", folder), 0);
    translation_core_map(nullptr);
    hashtab_chuck(table);
    const struct {
        const char *group, *element;
        long result;
        const char *text;
    } cases[] = {
        {"transactions", "undo", 0, "Défaire"},
        {"transactions", "bare", -1, "bare"},
        {"transactions", "old", -1, "old"},  // the later group replaced it
        {"transactions", "nosuch", -1, "nosuch"},
        {"datenames", "mon", 0, "Monday"},
        {"nogroup", "mon", -1, "mon"},
        {"transactions", nullptr, -1, ""},
    };
    for (const auto &t : cases) {
        Lookup l = lookup(t.group, t.element);
        EXPECT_EQ(l.result, t.result) << t.group << " " << (t.element ? t.element : "null");
        EXPECT_EQ(l.text, t.text) << t.group << " " << (t.element ? t.element : "null");
    }
    EXPECT_EQ(localize_lookupstring(gensym("transactions"), gensym("undo"), nullptr), -1);
    EXPECT_NE(localize_interface_fromjsonfile("missing.json", folder), 0);
}
