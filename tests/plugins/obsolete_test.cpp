// The calls kept for old plug-ins: each reported one posts its exact text
// with its kind and answers its fixed value; the silent ones answer theirs;
// the handle calls forward to the memory family; the queue-service counter
// and the count of frees in progress.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kiv/class.h"
#include "kiv/obsolete.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "plugins/obsolete.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/console_sink.h"
#include "tests/support/sched_run.h"
#include "tests/support/syslog_capture.h"

namespace {

// Makes the retired calls as an old plug-in would and checks what it gets back. A ConsoleSink
// opened before the calls collects whatever they post, so the same means prove both an exact
// message and silence. The handle test makes an allocation fail through a hook and has to turn the
// hook off again. In the last two tests the kernel calls back into functions of this file, which
// read a counter while a queue service or a free is under way, and the test judges the values
// afterwards.
TEST(Obsolete, ReportedCallsPostTheirTextAndAnswerTheirValue)
{
    const long kBug = KIV_POST_BUG, kError = KIV_POST_ERROR, kPost = KIV_POST_INFO;
    const struct {
        // Compared in full, spelling and punctuation included, so a changed message needs the same
        // change here.
        const char *text;
        long kind;
        long result;
        // One signature covers every call. Calls that return a pointer are turned into 1 or 0, so
        // a result of 0 there means null. Calls that return nothing are followed by a plain 0,
        // which then says nothing about the call itself.
        std::function<long()> call;
    } cases[] = {
        {"qtimage_open: unsupported in this version", kBug, -1, [] { return qtimage_open("x", 0, nullptr, nullptr); }},
        {"qtimage_getrect: unsupported in this version", kBug, -1,
         [] { return qtimage_getrect("x", 0, nullptr, nullptr); }},
        {"qti_extra_new: unsupported in this version", kBug, 0, [] { return qti_extra_new() ? 1L : 0L; }},
        {"qti_extra_free: unsupported in this version", kBug, 0, [] { qti_extra_free(nullptr); return 0L; }},
        {"qti_extra_matrix_get: unsupported in this version", kBug, -1,
         [] { return qti_extra_matrix_get(nullptr, nullptr); }},
        {"qti_extra_matrix_set: unsupported in this version", kBug, -1,
         [] { return qti_extra_matrix_set(nullptr, nullptr); }},
        {"qti_extra_pixelformat_get: unsupported in this version", kBug, -1,
         [] { return qti_extra_pixelformat_get(nullptr, nullptr); }},
        {"qti_extra_pixelformat_set: unsupported in this version", kBug, -1,
         [] { return qti_extra_pixelformat_set(nullptr, 0); }},
        {"qti_extra_rect_get: unsupported in this version", kBug, -1,
         [] { return qti_extra_rect_get(nullptr, nullptr); }},
        {"qti_extra_rect_set: unsupported in this version", kBug, -1,
         [] { return qti_extra_rect_set(nullptr, nullptr); }},
        {"qti_extra_scalemode_get: unsupported in this version", kBug, -1,
         [] { return qti_extra_scalemode_get(nullptr, nullptr); }},
        {"qti_extra_scalemode_set: unsupported in this version", kBug, -1,
         [] { return qti_extra_scalemode_set(nullptr, 0); }},
        {"qti_extra_time_get: unsupported in this version", kBug, -1,
         [] { return qti_extra_time_get(nullptr, nullptr); }},
        {"qti_extra_time_set: unsupported in this version", kBug, -1, [] { return qti_extra_time_set(nullptr, 0.0); }},
        {"qti_extra_flags_get: unsupported in this version", kBug, 0,
         [] { return qti_extra_flags_get(nullptr, nullptr); }},
        {"qti_extra_flags_set: unsupported in this version", kBug, 0, [] { return qti_extra_flags_set(nullptr, 0); }},
        {"handle2tempfile: unsupported in this version", kBug, -1,
         [] { return handle2tempfile(nullptr, nullptr, nullptr); }},
        {"plug_setloopfun: no longer supported in kiv 5.", kBug, 0,
         [] { plug_setloopfun(nullptr, nullptr); return 0L; }},
        {"CopyFromGWorld: no longer supported", kBug, 0, [] { CopyFromGWorld(nullptr, nullptr); return 0L; }},
        {"GWorldFromPict: no longer supported", kBug, 0, [] { GWorldFromPict(nullptr, nullptr); return 0L; }},
        {"drawstr: no longer supported", kBug, 0, [] { drawstr("x"); return 0L; }},
        {"textprefernces_default: not longer supported", kBug, -1, [] { return textpreferences_default(3); }},
        {"post_displayrecent: deprecated and no longer supported", kBug, 0, [] { post_displayrecent(); return 0L; }},
        {"assist_string: function no longer supported", kError, 0,
         [] { assist_string(0, 1, 0, 1, 1, nullptr); return 0L; }},
        {"ed_new: no longer supported", kError, 0, [] { return ed_new(nullptr) ? 1L : 0L; }},
        {"ed_settext: no longer supported", kError, 0, [] { ed_settext(nullptr, nullptr, 0); return 0L; }},
        {"ed_vis: no longer supported", kError, 0, [] { ed_vis(nullptr); return 0L; }},
        {"inisr_set: not supported!", kPost, 0, [] { return inisr_set(1); }},
        {"isr_set: not supported!", kPost, 0, [] { return isr_set(1); }},
    };
    for (const auto &c : cases) {
        // A new sink for each case, so the single row expected below can only come from this call.
        kivtest::ConsoleSink sink;
        EXPECT_EQ(c.call(), c.result) << c.text;
        std::vector<kivtest::PostRow> rows = sink.rows();
        // Stops the test here when the count is wrong, because rows[0] is read next.
        ASSERT_EQ(rows.size(), 1u) << c.text;
        EXPECT_EQ(rows[0].text, c.text);
        EXPECT_EQ(rows[0].kind, c.kind) << c.text;
        EXPECT_EQ(rows[0].object, nullptr) << c.text;
    }
}

TEST(Obsolete, SilentCallsAnswerTheirValues)
{
    // One sink spans all the calls, so the check at the end covers every one of them, those with a
    // return value included.
    kivtest::ConsoleSink sink;
    notify_free(nullptr);
    inspector_open(nullptr, nullptr, 0);
    wind_noworrymove(nullptr);
    sched_suspend();
    sched_resume();
    plug_init(nullptr);
    plug_free(nullptr);
    errorcount_set(5);
    collective_load("x", 0, 0);
    finder_addclass("Math", "foo");
    EXPECT_EQ(clock_getextfmt(), 0);
    EXPECT_EQ(lockout_set(1), 0);
    // Still 0 after errorcount_set(5): the value set is not reported back.
    EXPECT_EQ(errorcount_get(), 0);
    EXPECT_EQ(rescopy(0, 1), -1);
    // Nonzero starting values show that post_getpos() really writes the zeros. Null pointers are
    // accepted as well.
    short x = 3, y = 4;
    post_getpos(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    post_getpos(nullptr, nullptr);
    EXPECT_TRUE(sink.texts().empty());
}

TEST(Obsolete, HandlesGoThroughTheMemoryFamily)
{
    t_handle h = newhandle(8);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sysmem_handlesize(h), 8);
    EXPECT_EQ(growhandle(h, 64), 0);
    EXPECT_EQ(sysmem_handlesize(h), 64);
    kivtest::SyslogCapture log;
    // Makes the next allocation fail, so growing from 64 to 4096 answers -1. The setting is put
    // back to 0 right after, so that it cannot reach later allocations.
    kivtest::fail_nth_allocation(1);
    EXPECT_EQ(growhandle(h, 4096), -1);
    kivtest::fail_nth_allocation(0);
    // A negative size is refused even with allocations working again. After both failures the
    // handle is still valid and keeps its 64 bytes.
    EXPECT_EQ(growhandle(h, -1), -1);
    EXPECT_EQ(sysmem_handlesize(h), 64);
    disposhandle(h);
}

struct SerialReads {
    // Collects across services: two runs of read_serial_twice() leave four values, two from each.
    std::vector<long> values;
};

// Two reads within one service show whether the counter stands still while the queue element's
// function runs.
void read_serial_twice(SerialReads *r)
{
    r->values.push_back(serialno());
    r->values.push_back(serialno());
}

TEST(Obsolete, TheQueueServiceCounterMovesOncePerService)
{
    // The queues have to be started before an element is set and serviced; sched_reset() at the
    // end undoes this for the tests that follow.
    kivtest::queues_start();
    SerialReads reads;
    t_qelem *q = qelem_new(&reads, kivtest::as_method(read_serial_twice));
    // Each set followed by a dequeue gives one service. Setting the element twice before a single
    // dequeue would not give the two separate runs the test needs.
    qelem_set(q);
    sched_dequeue();
    qelem_set(q);
    sched_dequeue();
    qelem_free(q);
    // Guards the indexing below. The values must have the form a, a, b, b with a different from b;
    // the size of the step is not checked.
    ASSERT_EQ(reads.values.size(), 4u);
    EXPECT_EQ(reads.values[0], reads.values[1]);
    EXPECT_EQ(reads.values[2], reads.values[3]);
    EXPECT_NE(reads.values[0], reads.values[2]);
    kivtest::sched_reset();
}

// Starts at -1, which no count of frees can be, so a free function that never ran would not pass
// for a count of 0.
long g_during_free = -1;

// Runs as the class's free function, in the middle of freeobject(), the only time the count can be
// seen above 0 here.
void counting_free(t_object *) { g_during_free = within_freeobject(); }

TEST(Obsolete, FreesInProgressAreCounted)
{
    t_kivclass *c = class_new("obsolete_counted", nullptr, kivtest::as_method(counting_free), sizeof(t_object),
                              nullptr, 0);
    class_register(gensym("nobox"), c);
    // The count is read before, during and after one free and must go 0, 1, 0, which shows that it
    // is raised before the free function runs and lowered again once the free is done.
    EXPECT_EQ(within_freeobject(), 0);
    freeobject(static_cast<t_object *>(object_alloc(c)));
    EXPECT_EQ(g_during_free, 1);
    EXPECT_EQ(within_freeobject(), 0);
}

}  // namespace
