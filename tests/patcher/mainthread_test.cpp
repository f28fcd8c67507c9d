// The main-thread-only calls of the patcher and the class-name table stop a program that makes them from
// another thread, naming the function, while on the main thread they run; those allowed on any thread
// run on a worker.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "kiv/jbogus.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchline.h"
#include "kiv/nametab.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/table.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/tabledata.h"

namespace {

void on_other_thread(const std::function<void()> &fn)
{
    std::thread other(fn);
    other.join();
}

}  // namespace

TEST(PatcherMainThreadDeathTest, AMainThreadCallFromAnotherThreadStopsNamingIt)
{
    struct Case {
        std::function<void()> call;
        const char *function;
    };
    const Case cases[] = {
        {[] { jpatcher_is_patcher(nullptr); }, "jpatcher_is_patcher"},
        {[] { jpatchline_get_box1(nullptr); }, "jpatchline_get_box1"},
        {[] { jbogus_donothing(nullptr); }, "jbogus_donothing"},
        {[] {
             char name[512];
             nametab_filename(name, gensym("x"));
         },
         "nametab_filename"},
    };
    for (const Case &c : cases) {
        std::string message = std::string("assertion failed: on the main thread \\(") + c.function + "\\)";
        EXPECT_DEATH(on_other_thread(c.call), message);
    }
    // On the main thread they run.
    EXPECT_EQ(jpatcher_is_patcher(nullptr), 0);
    EXPECT_EQ(jpatchline_get_box1(nullptr), nullptr);
}

namespace {

// Runs the main thread's queue until the condition holds or a generous
// deadline passes; whether it held.
bool serve_until(const std::function<bool()> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        sched_dequeue();
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

// What may run on any thread runs on a worker: the object-box test (the
// kernel asks it for a message or attribute an object lacks), the named
// tables (expressions read and write them on the thread that evaluates
// them), and renaming a box, whose notifications and name table follow on
// the main thread.
TEST(PatcherAnyThread, CallsAllowedOnAnyThreadRunOnAWorker)
{
    kivtest::Patcher p;
    kivtest::adder_class("anythreadadd");
    t_object *box = kivtest::objectbox(p, "anythreadadd 1");
    ASSERT_NE(box, nullptr);
    kivtest::TableData *table = kivtest::tabledata_new("anythread_table", {4, 5, 6});
    struct Case {
        const char *call;
        std::function<long()> run;
        long expect;
    };
    const Case cases[] = {
        {"isnewex", [&] { return static_cast<long>(isnewex(box)); }, 1},
        {"isnewex on what the box holds", [&] { return static_cast<long>(isnewex(jbox_get_object(box))); }, 0},
        {"a message the held object lacks", [&] { return object_method(box, gensym("anythread_nothing")) ? 1L : 0L; }, 0},
        {"table_get",
         [] {
             t_atom_long **h = nullptr;
             long size = 0;
             return table_get(gensym("anythread_table"), &h, &size) == 0 && h ? size : -1L;
         },
         3},
        {"table_dirty", [] { return static_cast<long>(table_dirty(gensym("anythread_table"))); }, 0},
        {"varname", [&] { return static_cast<long>(object_attr_setsym(box, gensym("varname"), gensym("renamed"))); }, 0},
    };
    for (const Case &c : cases) {
        long got = -99;
        on_other_thread([&] { got = c.run(); });
        EXPECT_EQ(got, c.expect) << c.call;
    }
    EXPECT_EQ(table->modified, 1);
    EXPECT_TRUE(serve_until([&] { return jpatcher_getnamedbox(p, gensym("renamed")) == box; }));
    EXPECT_EQ(jbox_get_varname(box), gensym("renamed"));
    kivtest::tabledata_free("anythread_table", table);
}
