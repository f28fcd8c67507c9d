/*
 * Makes a patcher with one box of a test class, checks that the box's id is obj-1 and prints its
 * record.
 */
#include <gtest/gtest.h>

#include "tests/patcher/patcher_testutil.h"

using namespace kivtest;

TEST(Smoke, MakeAndFree)
{
    Patcher p;
    ASSERT_NE(p.get(), nullptr);
    testbox_class("smokebox", JBOX_FLAG_COLOR | JBOX_FLAG_BOXATOMS);
    TestBox *b = testbox_new("smokebox", p);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(jb(b)->id->s_name, "obj-1");
    std::string text = record_json(jb(b));
    printf("%s\n", text.c_str());
}
