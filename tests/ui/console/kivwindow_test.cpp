// The console model: rows made from posts, merged by their flags, listed,
// counted, deleted and cleared on the main thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/services/appflags.h"
#include "kiv/classfactory.h"
#include "kiv/message.h"
#include "kiv/sysmem.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/syslog_capture.h"
#include "tests/ui/console/console_fixture.h"
#include "ui/console/postrow.h"

namespace kivtest {
namespace {

// Has to match the model's report letter for letter, as the flood tests compare whole texts. The
// long argument is the queue size in force.
const char *const kFlood = "Too many lines (more than %ld) were posted to the Kiv Console at once; output truncated.";

// Builds the expected report for one queue size: 10000 gives "(more than 10000)". The buffer is
// well above the length of the message, so nothing is cut.
std::string flood_text(long size)
{
    char text[256];
    std::snprintf(text, sizeof text, kFlood, size);
    return text;
}

// ---- Making rows -----------------------------------------------------------------------------

TEST_F(Console, RowsKeepTheirTextWithoutTrailingLineEndsAndTheCallersTextStaysAsItWas)
{
    struct Case {
        const char *posted;
        const char *stored;
    };
    // Only the run of line ends at the very end is removed: "inner\nline\n" keeps its first
    // newline. A text made of nothing but line ends still gives a row, with empty text.
    const Case cases[] = {
        {"plain", "plain"},         {"ends\r\n\n", "ends"}, {"\n\n\n", ""},
        {"inner\nline\n", "inner\nline"}, {"", ""},        {"\r", ""},
    };
    for (const Case &c : cases)
        object_poststring(nullptr, 0, 7, c.posted);  // literals: never written to
    // A null text is accepted as an empty one and makes its own row, hence the extra empty string
    // at the end of the expected list.
    object_poststring(nullptr, 0, 7, nullptr);
    console_drain(model);
    std::vector<std::string> expected;
    for (const Case &c : cases)
        expected.emplace_back(c.stored);
    expected.emplace_back("");
    EXPECT_EQ(console_texts(model), expected);
}

TEST_F(Console, ARowIsNamedAfterItsObjectAndTakesItsKind)
{
    t_poster *named = poster_new("custom");
    t_poster *plain = poster_new();
    // The class table outlasts clearing: counted from here.
    const long before = kivwindow_classcount(model, gensym("consoleposter"));
    object_post(&named->ob, "one");
    object_error(&plain->ob, "two");
    object_warn(&plain->ob, "three");
    object_bug(&plain->ob, "four");
    post("five");
    // Kinds outside the known range are stored as they came, neither refused nor clamped.
    object_poststring(&plain->ob, -1, 7, "odd kind");
    object_poststring(&plain->ob, 99, 7, "odd kind");
    console_drain(model);
    ASSERT_EQ(kivwindow_getsize(model), 7);
    struct Row {
        std::string name;
        long kind;
    };
    const Row expected[] = {{"custom", 0},        {"consoleposter", 1}, {"consoleposter", 2}, {"consoleposter", 3},
                            {"", 0},              {"consoleposter", -1}, {"consoleposter", 99}};
    for (long i = 0; i < 7; ++i) {
        const char *name = nullptr;
        // The start value is one that no row here carries, so a kind that getdata failed to write
        // would show. Null is passed for the fields that are not wanted.
        long kind = -7;
        object_method(model, gensym("getdata"), i, nullptr, nullptr, nullptr, &name, nullptr, &kind);
        EXPECT_EQ(name, expected[i].name) << i;
        EXPECT_EQ(kind, expected[i].kind) << i;
    }
    EXPECT_EQ(kivwindow_errorcount(model), 3) << "kinds 1 to 3 count, -1 and 99 do not";
    // Six of the seven rows count: the poster with a name of its own is still counted under its
    // class, and "five" has no object.
    EXPECT_EQ(kivwindow_classcount(model, gensym("consoleposter")) - before, 6);
    object_free(named);
    object_free(plain);
}

// A [print]'s rows come from its companion, which gives the print through
// its "postreference" out argument: the row's class is the print's, and
// asking leaves the message's own name as it was.
TEST_F(Console, APrintsRowsTakeThePrintsClassAndAskingLeavesTheMessageNameWhole)
{
    auto *print = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("print"), 0, nullptr));
    ASSERT_NE(print, nullptr);
    object_method(print, gensym("bang"));
    console_drain(model);
    ASSERT_EQ(kivwindow_getsize(model), 1);
    const Postrow *row = kivwindow_getrow(model, 0);
    EXPECT_STREQ(row->text, "bang");
    ASSERT_NE(row->classname, nullptr);
    EXPECT_STREQ(row->classname->s_name, "print");
    // The row holds the companion, not the print itself; postrow_referent follows it to the print.
    EXPECT_EQ(postrow_referent(row->object), print);
    // Symbols are shared by everyone who asks for the same name, so a write through the out
    // argument into the symbol would still be visible here.
    EXPECT_STREQ(gensym("postreference")->s_name, "postreference");
    object_free(print);
}

TEST_F(Console, AWatchpointPrintIsAttributedToItsTargetAndStoredAsAPost)
{
    t_poster *target = poster_new("watched");
    t_poster *tap = poster_new();
    // The tap names another object as its target and carries an id. The row takes its object and
    // name from the target and its number from the id.
    tap->target = &target->ob;
    tap->id = 42;
    // Kind 4 goes in but the row stores kind 0, so a watchpoint's output is not counted among the
    // errors.
    kivcore_object_poststring(&tap->ob, 4, 7, "(to print) bang");
    console_drain(model);
    ASSERT_EQ(kivwindow_getsize(model), 1);
    Postrow *row = kivwindow_getrow(model, 0);
    EXPECT_EQ(row->kind, 0);
    EXPECT_EQ(row->number, 42);
    EXPECT_EQ(row->object, &target->ob);
    EXPECT_STREQ(row->name->s_name, "watched");
    EXPECT_EQ(kivwindow_errorcount(model), 0);
    object_free(tap);
    object_free(target);
}

// Texts of any size and bytes are kept as they came.
TEST_F(Console, LargeAndInvalidTextsAreKeptWhole)
{
    // A megabyte of text in one post, so that a fixed buffer on the way would cut it short.
    const std::string large(1 << 20, 'x');
    // Bytes that cannot occur in UTF-8, a lead byte without its second byte and a stray
    // continuation byte: the console stores them without checking or repairing.
    const std::string invalid = "\xff\xfe bad \xc3 utf-8 \x80";
    object_poststring(nullptr, 0, 7, large.c_str());
    object_poststring(nullptr, 0, 7, invalid.c_str());
    console_drain(model);
    EXPECT_EQ(console_texts(model), (std::vector<std::string>{large, invalid}));
    // The handle starts at one byte and getalltext grows it to fit, so it has to be dereferenced
    // anew after the call. The caller still owns and frees it.
    t_handle all = sysmem_newhandle(1);
    ASSERT_EQ(reinterpret_cast<intptr_t>(object_method(model, gensym("getalltext"), all)), 0);
    EXPECT_EQ(std::string(*all), large + "\n" + invalid + "\n");
    sysmem_freehandle(all);
}

// ---- Merging -----------------------------------------------------------------------------------

struct Posted {
    // Bits that add up: 7 is 1, 2 and 4, a row complete in itself; 6 is 2 and 4, text that joins
    // the pending row and lists it; 14 is 2, 4 and 8.
    long flags;
    int object;  // 0 or 1: which of two objects posts
    const char *text;
};

// The rows are the texts expected after one drain, in order; an empty list means that the posts
// leave nothing.
struct MergeCase {
    const char *name;
    std::vector<Posted> posts;
    std::vector<std::string> rows;
};

TEST_F(Console, RowsMergeByTheirFlags)
{
    // In the second case 2 starts a pending row "a", the next 2 makes it "a b", and 6 adds "c" and
    // lists "a b c". In the blank case "" and "x" join without a blank, since the first is empty;
    // the last "" still brings one, giving "x ".
    const MergeCase cases[] = {
        {"ordinary posts are rows of their own", {{7, 0, "a"}, {7, 0, "b"}}, {"a", "b"}},
        {"2, 2 and 6 make one row", {{2, 0, "a"}, {2, 0, "b"}, {6, 0, "c"}}, {"a b c"}},
        {"4 alone lists the pending row, its own text dropped", {{2, 0, "a"}, {4, 0, "gone"}}, {"a"}},
        {"then 1 from another object stands alone", {{2, 0, "a"}, {2, 0, "b"}, {6, 0, "c"}, {1, 1, "d"}},
         {"a b c", "d"}},
        {"1 from the same object ends the pending row", {{2, 0, "a"}, {1, 0, "b"}}, {"a b"}},
        {"1 ends a listed pending row too", {{6, 0, "a"}, {1, 0, "b"}}, {"a b"}},
        {"1 from another object drops an unlisted pending row", {{2, 0, "a"}, {1, 1, "b"}}, {"b"}},
        {"8 from another object stands alone", {{6, 0, "a"}, {10, 1, "b"}, {1, 1, "c"}}, {"a", "b", "c"}},
        {"8 from the same object joins", {{2, 0, "a"}, {14, 0, "b"}}, {"a b"}},
        {"no flags: dropped", {{0, 0, "a"}, {16, 0, "b"}}, {}},
        {"a blank joins only a non-empty text", {{2, 0, ""}, {2, 0, "x"}, {6, 0, ""}}, {"x "}},
        {"a pending row that is never listed is not shown", {{2, 0, "a"}}, {}},
    };
    t_poster *objects[2] = {poster_new(), poster_new()};
    for (const MergeCase &c : cases) {
        // A console of its own for each case, so a pending row left by one case cannot join the
        // posts of the next.
        t_object *own = kivwindow_new();
        ASSERT_NE(own, nullptr);
        for (const Posted &p : c.posts)
            kivwindow_poststring(own, &objects[p.object]->ob, 0, p.flags, p.text);
        console_drain(own);
        EXPECT_EQ(console_texts(own), c.rows) << c.name;
        object_free(own);
    }
    for (t_poster *x : objects)
        object_free(x);
}

// ---- Objects and counts --------------------------------------------------------------------------

TEST_F(Console, AFreedObjectsRowsKeepNameAndTextButNoObject)
{
    t_poster *x = poster_new("gone");
    // The counts are kept by address, and an earlier object may have had the same one, so the test
    // compares against the count at the start.
    const long counted = kivwindow_objectcount(model, &x->ob);
    object_post(&x->ob, "before");
    console_drain(model);
    // Still waiting in the queue when the object is freed, unlike "before", which is already a
    // listed row. Both have to let go of the object.
    object_post(&x->ob, "queued");
    ASSERT_TRUE(kivwindow_known(&x->ob));
    object_free(x);
    EXPECT_FALSE(kivwindow_known(&x->ob));
    console_drain(model);
    ASSERT_EQ(kivwindow_getsize(model), 2);
    for (long i = 0; i < 2; ++i) {
        // Starts as a non-null dummy, so the null seen below must have been written by getdata. It
        // is not dereferenced.
        t_object *o = reinterpret_cast<t_object *>(1);
        const char *name = nullptr;
        const char *text = nullptr;
        object_method(model, gensym("getdata"), i, nullptr, &o, nullptr, &name, &text, nullptr);
        EXPECT_EQ(o, nullptr) << i;
        EXPECT_STREQ(name, "gone");
        EXPECT_STREQ(text, i ? "queued" : "before");
    }
    // The pointer is stale by now and serves only as the address to look up.
    EXPECT_EQ(kivwindow_objectcount(model, reinterpret_cast<t_object *>(x)) - counted, 1)
        << "only the row listed while its object was there is counted";
}

TEST_F(Console, DeletingAnObjectsRowsTakesItOutOfTheTablesAndClearingDoesNot)
{
    t_poster *a = poster_new();
    t_poster *b = poster_new();
    // The tables outlast clearing, and a freed object's address may come
    // back for a new one: counted from here.
    const long classes = kivwindow_classcount(model, gensym("consoleposter"));
    const long of_a = kivwindow_objectcount(model, &a->ob);
    const long of_b = kivwindow_objectcount(model, &b->ob);
    object_post(&a->ob, "a1");
    object_post(&b->ob, "b1");
    object_post(&a->ob, "a2");
    console_drain(model);
    EXPECT_EQ(kivwindow_objectcount(model, &a->ob) - of_a, 2);
    EXPECT_EQ(kivwindow_classcount(model, gensym("consoleposter")) - classes, 3);
    // Stands in for a viewer and records what the model tells it, in order.
    Listener listener(model);
    Postrow *rows[] = {kivwindow_getrow(model, 0), kivwindow_getrow(model, 2)};
    // The listener names the held rows' texts when it hears of a clear. Hearing "clear a1 a2"
    // therefore means that both rows were still readable during the notification.
    listener.held.assign(rows, rows + 2);
    kivwindow_delete(model, rows, 2);
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"clear a1 a2"})) << "rows live until viewers heard";
    EXPECT_EQ(console_texts(model), (std::vector<std::string>{"b1"}));
    // Deleting undoes the counting: a's count is back where it began, and the class count falls
    // from 3 to 1, the remaining row being b's.
    EXPECT_EQ(kivwindow_objectcount(model, &a->ob), of_a);
    EXPECT_EQ(kivwindow_classcount(model, gensym("consoleposter")) - classes, 1);
    // The two rows held before are gone after the delete, so the listener must be pointed at a
    // live row before the next clear, or it would read freed rows.
    listener.held = {kivwindow_getrow(model, 0)};
    listener.heard.clear();
    kivwindow_clear(model);
    // Clearing first resets the update state with 0 and then announces the clear, with b1 still
    // readable at that moment.
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"kivwindow_updated 0", "clear b1"}));
    EXPECT_EQ(kivwindow_getsize(model), 0);
    EXPECT_EQ(kivwindow_objectcount(model, &b->ob) - of_b, 1) << "clearing keeps the tables";
    object_free(a);
    object_free(b);
}

TEST_F(Console, TheUpdateCheckTellsOfNewRowsAndNewErrors)
{
    Listener listener(model);
    post("one");
    console_drain(model);
    error("two");
    console_drain(model);
    sched_dequeue();  // nothing new: no notification
    post("three");
    console_drain(model);
    kivwindow_clear(model);
    // Each drained post gives "add" and then an update: 1 for new rows, -1 when an error is among
    // them. After the error, "three" gives 1 again, so the sign tells only of what is new since
    // the last check. The idle pass adds nothing.
    const std::vector<std::string> expected = {"add", "kivwindow_updated 1", "add", "kivwindow_updated -1",
                                               "add", "kivwindow_updated 1", "kivwindow_updated 0", "clear"};
    std::vector<std::string> heard = listener.heard;
    EXPECT_EQ(heard, expected);
}

TEST_F(Console, TheWholeConsoleAsText)
{
    t_handle all = sysmem_newhandle(1);
    ASSERT_EQ(reinterpret_cast<intptr_t>(object_method(model, gensym("getalltext"), all)), 0);
    EXPECT_EQ(std::string(*all), "") << "an empty console";
    t_poster *x = poster_new("box");
    object_post(&x->ob, "hello");
    post("plain");
    console_drain(model);
    ASSERT_EQ(reinterpret_cast<intptr_t>(object_method(model, gensym("getalltext"), all)), 0);
    // A row with a name reads "name: text" and one without only its text; each ends in a newline.
    EXPECT_EQ(std::string(*all), "box: hello\nplain\n");
    long count = -1;
    object_method(model, gensym("getsize"), &count);
    EXPECT_EQ(count, 2);
    sysmem_freehandle(all);
    object_free(x);
}

// ---- Flooding ------------------------------------------------------------------------------------

TEST_F(Console, AFloodWhileTheDrainIsHeldKeepsTheRingAndReportsOnce)
{
    t_poster *x = poster_new("flooder");
    // The second round shows that the report is made once for each flood, not once in the
    // console's life.
    for (int flood = 0; flood < 2; ++flood) {
        for (int i = 0; i < 20000; ++i)
            object_post(&x->ob, "row %d", i);
        // A queue of 10000 holds 9999 waiting rows. The oldest are kept, "row 0" to "row 9998",
        // and the later posts are lost. Draining then adds the report at index 9999, which makes
        // 10000 rows in all.
        EXPECT_EQ(kivwindow_queued(model), 9999);
        console_drain(model);
        ASSERT_EQ(kivwindow_getsize(model), 10000) << "flood " << flood;
        EXPECT_STREQ(kivwindow_getrow(model, 9998)->text, "row 9998");
        Postrow *report = kivwindow_getrow(model, 9999);
        EXPECT_EQ(report->text, flood_text(10000));
        EXPECT_EQ(report->kind, 1);
        // The report is an error attributed to the object that flooded, so it can be filtered and
        // traced like that object's other rows.
        EXPECT_EQ(report->object, &x->ob);
        kivwindow_clear(model);
    }
    // The same sum with the larger queue: 19999 rows kept from 25000 posts, and the report at
    // index 19999 naming the new size.
    ASSERT_EQ(kivwindow_setqueuesize(20000), 0);
    for (int i = 0; i < 25000; ++i)
        object_post(&x->ob, "row %d", i);
    console_drain(model);
    ASSERT_EQ(kivwindow_getsize(model), 20000);
    EXPECT_EQ(kivwindow_getrow(model, 19999)->text, flood_text(20000));
    object_free(x);
}

// Lost output is never silent: a flood of posts of no object is reported
// as an error of no object.
TEST_F(Console, AFloodWithoutAnObjectIsReportedToo)
{
    // 500 posts above the queue size are enough to lose some, with no object to attribute the
    // report to.
    for (int i = 0; i < 10500; ++i)
        post("row %d", i);
    console_drain(model);
    ASSERT_EQ(kivwindow_getsize(model), 10000);
    Postrow *report = kivwindow_getrow(model, 9999);
    EXPECT_EQ(report->text, flood_text(10000));
    EXPECT_EQ(report->object, nullptr);
    EXPECT_EQ(report->kind, 1);
}

TEST_F(Console, SettingsBelowTheirLeastAreRefusedAndANewQueueSizeDropsWhatWaits)
{
    // A refused size returns -1 and leaves the setting in force untouched, as the reads after each
    // call show.
    EXPECT_EQ(kivwindow_setqueuesize(5000), -1);
    EXPECT_EQ(kivwindow_queuesize(), 10000);
    EXPECT_EQ(kivwindow_setdequeuesize(100), -1);
    EXPECT_EQ(kivwindow_dequeuesize(), 128);
    EXPECT_EQ(kivwindow_setdequeuesize(500), 0);
    for (int i = 0; i < 50; ++i)
        post("waiting %d", i);
    // Changing the size does not carry waiting rows over. Whoever needs them has to drain before
    // calling this.
    ASSERT_EQ(kivwindow_setqueuesize(20000), 0);
    EXPECT_EQ(kivwindow_queued(model), 0) << "the rows waiting are dropped";
    post("after");
    console_drain(model);
    EXPECT_EQ(console_texts(model), (std::vector<std::string>{"after"}));
}

// ---- Mirroring -----------------------------------------------------------------------------------

TEST_F(Console, MirroringWritesEveryPostToTheSystemLogOnce)
{
    SyslogCapture log;
    // Nothing is drained in this test: the log lines appear as the posts are made, without waiting
    // for the main thread to list the rows.
    kiv_setmirrortoconsole(1);
    post("shown");
    error("failed");
    warn("warned");
    object_poststring(nullptr, 0, 7, "line\n");
    kiv_setmirrortoconsole(0);
    // Posted after the switch is off, so it must be missing from the captured lines.
    post("quiet");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"shown", "failed", "warned", "line"}));
}

// Memory refused anywhere while rows are made, merged, listed, deleted and
// cleared: nothing crashes, and the address checker's tree finds nothing
// leaked.
TEST_F(Console, EachAllocationFailingInTurnBreaksNothing)
{
    t_poster *x = poster_new("failing");
    // Made outside the failing part, so each run works on a console that was itself built whole.
    t_object *own = kivwindow_new();
    ASSERT_NE(own, nullptr);
    int runs = each_allocation_failing(
        [&] {
            // Together these posts cover a merge of two texts into one row, a row without an
            // object, and a pending row that is not listed before the clear.
            kivwindow_poststring(own, &x->ob, 1, 2, "start");
            kivwindow_poststring(own, &x->ob, 0, 6, "joined\n");
            kivwindow_poststring(own, nullptr, 0, 7, "alone");
            kivwindow_poststring(own, &x->ob, 0, 2, "pending");
            console_drain(own);
            // When memory was refused there may be no first row at all, so the row is checked
            // before it is deleted.
            if (Postrow *first = kivwindow_getrow(own, 0))
                kivwindow_delete(own, &first, 1);
            kivwindow_clear(own);
        },
        [&] { EXPECT_EQ(kivwindow_getsize(own), 0); });
    // Guards against a body that was not run even once, which would pass without testing anything.
    EXPECT_GT(runs, 0);
    object_free(own);
    object_free(x);
}

// ---- Life --------------------------------------------------------------------------------------

// Posts before the kernel stands are held and become the first rows of the
// model; after shut-down posts are not kept.
TEST_F(Console, EarlyPostsBecomeTheFirstRowsAndLatePostsAreNotKept)
{
    // Takes the global model away, so this test stands in the state after shut-down; the next post
    // has nowhere to go and is lost.
    kivwindow_shutdown();
    EXPECT_EQ(kivwindow_global(), nullptr);
    post("after the end");
    // Returns to the state before the start, where posts are held although there is still no
    // global model.
    kivwindow_test_reset();
    post("early one");
    kivcore_object_poststring(nullptr, 4, 7, "early watch");
    EXPECT_EQ(kivwindow_global(), nullptr);
    kivwindow_initclass();
    // The fixture's pointer still refers to the model from before the shut-down, so it is replaced
    // before anything drains or lists through it.
    model = kivwindow_global();
    ASSERT_NE(model, nullptr);
    post("made");
    console_drain(model);
    // Held posts keep their order and come before "made". The watch text of kind 4 is held like
    // the others, and "after the end" does not reappear.
    EXPECT_EQ(console_texts(model), (std::vector<std::string>{"early one", "early watch", "made"}));
}

}  // namespace
}  // namespace kivtest
