// The subpatcher outlet box: its number at the holding box, by place, and
// what it saves.
#include <gtest/gtest.h>

#include <string>

#include "kiv/jboxgeom.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// Boxes differ in their left edge alone, so any difference in numbering comes from the horizontal
// place.
t_object *outletbox(t_object *patcher, double left)
{
    return box_from_json(patcher, R"({"kivclass":"outlet","comment":"out","patching_rect":[)" + std::to_string(left) +
                                      R"(,200,30,30]})");
}

// Asks the box to save itself into a fresh dictionary. The -1 stays when no "index" was written,
// which keeps that case apart from the 0 of a top-level outlet.
long saved_index(t_object *box)
{
    t_dictionary *d = dictionary_new();
    object_method(box, gensym("jsave"), d);
    t_atom_long index = -1;
    dictionary_getlong(d, gensym("index"), &index);
    object_free(d);
    return static_cast<long>(index);
}

}  // namespace

TEST(OutletBox, ItsNumberIsItsPlaceAtTheHoldingBoxOrNoneAtTopLevel)
{
    Patcher p;
    t_object *top = outletbox(p, 10);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(saved_index(top), 0);

    t_object *sub = objectbox(p, "p three");
    ASSERT_NE(sub, nullptr);
    t_object *inner = jbox_get_object(sub);
    // Made in the order right, left, middle, so numbering by creation would give left 2, middle 3
    // and right 1 instead of 1, 2 and 3.
    t_object *right = outletbox(inner, 200);
    t_object *left = outletbox(inner, 10);
    t_object *middle = outletbox(inner, 100);
    ASSERT_TRUE(right && left && middle);
    EXPECT_EQ(jbox_numoutlets(reinterpret_cast<t_jbox *>(sub)), 3);
    EXPECT_EQ(saved_index(left), 1);
    EXPECT_EQ(saved_index(middle), 2);
    EXPECT_EQ(saved_index(right), 3);
    EXPECT_EQ(attr_text(middle, "patching_rect"), "100. 200. 30. 30.");
}
