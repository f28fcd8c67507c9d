// Running out of memory at any allocation while a patcher is made, a box is
// made from its record, the record is written and everything is freed: no
// crash, and (in the sanitizer build) no leak.
#include <gtest/gtest.h>

#include "tests/support/console_sink.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

void one_round(t_dictionary *record)
{
    Patcher p;
    if (!p.get())
        return;
    TestBox *x = testbox_new("failbox", p, record);
    if (x) {
        object_attr_setsym(ob(x), sym("varname"), sym("named"));
        t_dictionary *d = dictionary_new();
        if (d) {
            jbox_appendtodictionary(jb(x), d);
            object_free(d);
        }
    }
}

}  // namespace

TEST(AllocationFailure, EveryAllocationOfABoxsLifeMayFail)
{
    testbox_class("failbox", JBOX_FLAG_COLOR | JBOX_FLAG_BOXATOMS | JBOX_FLAG_FONTATTR);
    const char *json = R"({ "kivclass" : "failbox", "text" : "cycle~ #1", "varname" : "osc", "value" : 3,
        "instance_attributes" : { "a" : [ 1, 2 ], "n" : { "q" : 1 } }, "frozen_box_attributes" : [ "value" ],
        "saved_attribute_attributes" : { "value" : { "units" : "hz" } } })";
    ConsoleSink quiet;
    one_round(nullptr);  // symbols and class tables made once, outside the loop
    for (int64_t n = 1; n < 3000; ++n) {
        t_dictionary *record = dict_from_json(json);
        ASSERT_NE(record, nullptr);
        kivtest::fail_nth_allocation(n);
        one_round(record);
        kivtest::fail_nth_allocation(0);
        object_free(record);
    }
}
