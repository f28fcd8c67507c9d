/*
 * Exercises the per-thread stack of event contexts and the code that opens and reads them. The
 * first tests drive begin, end, get and set directly, covering nesting, ids, the record pool, the
 * heap fallback and failed allocation. The next runs queued callbacks that copy the current
 * context into a global for checking. The reporter tests wire an event reporter to a receiver that
 * turns each message into a line of text, then compare that line with the open context. Each begin
 * needs its own end, and the fixture closes contexts still open on the test's thread.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/eventcontext_internal.h"
#include "kernel/services/interfaces.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/eventcontext.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"
#include "tests/support/console_sink.h"
#include "tests/support/fake_patcher.h"
#include "tests/support/objects.h"
#include "tests/support/syslog_capture.h"

namespace {

// Closes whatever a failed test left open, so later checks start clean.
class EventContextTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Each end makes the previous context current, so the loop stops at the outermost one. The
        // out-of-memory test relies on this: it leaves its pool records open and they are closed
        // here.
        while (eventcontext_get())
            eventcontext_end();
    }
};

// A bare object to name in contexts. Its class name, ect_thing, is the word the reporter tests
// expect for it.
struct Thing {
    t_object ob;
};

t_kivclass *thing_class() { return kivtest::nobox_class("ect_thing", sizeof(Thing)); }

t_object *new_thing() { return static_cast<t_object *>(object_alloc(thing_class())); }

TEST_F(EventContextTest, ContextsNestPerThread)
{
    t_object *x = new_thing();
    ASSERT_EQ(eventcontext_get(), nullptr);  // start-up closed its own context
    t_eventcontext *outer = eventcontext_begin(EVENTCONTEXT_KIND_UI, EVENTCONTEXT_VARIANT_MOUSE, 7, x);
    ASSERT_NE(outer, nullptr);
    // Comparing with plain numbers pins the values of the constants passed above, so renumbering
    // them fails here.
    EXPECT_EQ(outer->kind, 2);
    EXPECT_EQ(outer->variant, 512);
    EXPECT_EQ(outer->value, 7);
    EXPECT_EQ(outer->object, x);
    EXPECT_EQ(outer->previous, nullptr);

    t_eventcontext *inner = eventcontext_begin(EVENTCONTEXT_KIND_QUEUE, 0, 0, nullptr);
    EXPECT_EQ(inner->previous, outer);
    EXPECT_EQ(eventcontext_get(), inner);

    // Another thread has a stack of its own.
    t_eventcontext *seen_there = outer;
    // seen_there starts as outer, so a null afterwards can only have been written by the thread.
    // The join comes before the check, so the read does not race with the write.
    std::thread([&] { seen_there = eventcontext_get(); }).join();
    EXPECT_EQ(seen_there, nullptr);

    eventcontext_end();
    EXPECT_EQ(eventcontext_get(), outer);
    eventcontext_end();
    EXPECT_EQ(eventcontext_get(), nullptr);
    eventcontext_end();  // nothing open: harmless
    EXPECT_EQ(eventcontext_get(), nullptr);
    // Two begins and three ends must still leave zero in use; the surplus end must not lower the
    // count.
    EXPECT_EQ(eventcontext_test_poolinuse(), 0);
    freeobject(x);
}

TEST_F(EventContextTest, IdsRiseByOneAcrossThreads)
{
    // The id is read before the context is closed, because the record may be reused once it has
    // ended.
    t_atom_long first = eventcontext_begin(1, 0, 0, nullptr)->id;
    eventcontext_end();
    t_atom_long there = 0;
    std::thread([&] {
        there = eventcontext_begin(1, 0, 0, nullptr)->id;
        eventcontext_end();
    }).join();
    t_atom_long last = eventcontext_begin(1, 0, 0, nullptr)->id;
    eventcontext_end();
    // One counter serves all threads: if first is 5, the other thread gets 6 and the last begin
    // gets 7. A context opened elsewhere in between would break these equalities.
    EXPECT_GT(first, 0);
    EXPECT_EQ(there, first + 1);
    EXPECT_EQ(last, first + 2);
}

TEST_F(EventContextTest, SetSwapsTheCurrentContextWithoutTouchingLinks)
{
    t_eventcontext *a = eventcontext_begin(2, 0, 0, nullptr);
    // Set returns the context it replaces, and the caller must keep that pointer: a is now off the
    // stack, and no end reaches it until it is put back.
    EXPECT_EQ(eventcontext_set(nullptr), a);
    EXPECT_EQ(eventcontext_get(), nullptr);
    t_eventcontext *b = eventcontext_begin(8, 0, 0, nullptr);
    // b links to whatever is current when it opens, which is nothing while a is detached.
    EXPECT_EQ(b->previous, nullptr);
    eventcontext_end();
    EXPECT_EQ(eventcontext_set(a), nullptr);
    EXPECT_EQ(eventcontext_get(), a);
    EXPECT_EQ(a->previous, nullptr);
    // With a current again, this end closes it. Without the restore above, a would stay open and
    // out of the fixture's reach.
    eventcontext_end();
}

TEST_F(EventContextTest, PastThePoolRecordsComeFromTheHeapAndThePoolIsReused)
{
    kivtest::SyslogCapture log;
    // The second round shows that records given back in the first can be handed out again; a pool
    // that only counted upwards would fail there.
    for (int round = 0; round < 2; ++round) {
        std::vector<t_eventcontext *> open;
        for (long i = 0; i < kEventContextPoolSize; ++i)
            open.push_back(eventcontext_begin(4, 0, i, nullptr));
        EXPECT_EQ(eventcontext_test_poolinuse(), kEventContextPoolSize);
        // All pool records are taken, so this begin has to allocate. It still links to the last
        // pool record like any nested context.
        t_eventcontext *heap = eventcontext_begin(4, 0, 256, nullptr);
        ASSERT_NE(heap, nullptr);
        EXPECT_EQ(sysmem_ptrsize(heap), sizeof(t_eventcontext));  // a memory block
        EXPECT_EQ(heap->previous, open.back());
        // The heap record is innermost, so it is closed first, before the pool records are
        // unwound.
        eventcontext_end();
        EXPECT_EQ(eventcontext_get(), open.back());
        for (size_t i = 0; i < open.size(); ++i)
            eventcontext_end();
        EXPECT_EQ(eventcontext_test_poolinuse(), 0);
        EXPECT_EQ(eventcontext_get(), nullptr);
    }
    EXPECT_TRUE(log.lines().empty());  // the heap record was a good block
}

// With the pool full and no memory left, begins still pair with their ends:
// the failed begins share a record kept for the thread, and a context opened
// inside them closes back to it.
TEST_F(EventContextTest, WithoutMemoryBeginsAndEndsStillPair)
{
    kivtest::SyslogCapture log;
    for (long i = 0; i < kEventContextPoolSize; ++i)
        eventcontext_begin(4, 0, i, nullptr);
    // The innermost pool record, which must be current again once the three begins below have been
    // ended.
    t_eventcontext *top = eventcontext_get();

    // Makes the next allocation fail, once: it is armed again for the nested begin, and the begin
    // after that succeeds.
    sysmem_test_failnth(1);
    t_eventcontext *spare = eventcontext_begin(9, 0, 1, nullptr);
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(spare->kind, 9);
    EXPECT_EQ(spare->previous, top);
    sysmem_test_failnth(1);
    EXPECT_EQ(eventcontext_begin(10, 0, 2, nullptr), spare);  // nested failure
    t_eventcontext *fine = eventcontext_begin(11, 0, 3, nullptr);  // memory back
    EXPECT_EQ(fine->previous, spare);
    // The ends undo three begins: the first closes fine and returns to spare, the second undoes
    // the nested failure and stays on spare, and the third returns to top. Dropping spare at the
    // second end would leave the third closing top instead.
    eventcontext_end();
    EXPECT_EQ(eventcontext_get(), spare);
    eventcontext_end();
    EXPECT_EQ(eventcontext_get(), spare);
    eventcontext_end();
    EXPECT_EQ(eventcontext_get(), top);
    // The 56 is the size of the failed request written out as text, so changing the size of the
    // record changes this message.
    EXPECT_TRUE(log.contains("sysmem_newptr: unable to allocate block of size 56!\n"));
    // The shared record is not a heap block, so a complaint from sysmem_freeptr would mean an end
    // had tried to free it.
    for (const std::string &line : log.lines())
        EXPECT_EQ(line.find("sysmem_freeptr"), std::string::npos) << line;
}

TEST_F(EventContextTest, FreeingAnObjectClearsItFromThisThreadsContexts)
{
    t_object *gone = new_thing();
    t_object *kept = new_thing();
    t_eventcontext *a = eventcontext_begin(3, 0, 0, gone);
    t_eventcontext *b = eventcontext_begin(4, 0, 0, kept);
    t_eventcontext *c = eventcontext_begin(5, 0, 0, gone);
    // The object is named by the innermost and outermost contexts but not the middle one, so
    // clearing must go through the whole chain and compare objects, not stop at the current
    // context or the first mismatch.
    freeobject(gone);
    EXPECT_EQ(a->object, nullptr);
    EXPECT_EQ(b->object, kept);
    EXPECT_EQ(c->object, nullptr);
    eventcontext_end();
    eventcontext_end();
    eventcontext_end();
    freeobject(kept);
}

// ---- Producers: the queue services ------------------------------------------------------

struct Seen {
    t_atom_long kind = -1;
    t_object *object = nullptr;
};
Seen g_seen;

// Copies the fields instead of keeping the pointer, since the context is closed by the time the
// test looks at the result.
void note_context(void *)
{
    const t_eventcontext *c = eventcontext_get();
    g_seen = c ? Seen{c->kind, c->object} : Seen{};
}

void note_deferred(t_object *, t_symbol *, short, t_atom *) { note_context(nullptr); }

TEST_F(EventContextTest, QueueElementsAndDeferredCallsRunInsideAContext)
{
    t_object *owner = new_thing();
    t_qelem *q = qelem_new(owner, dispatch_as_method(note_context));
    qelem_set(q);
    // Runs the queued callback on this thread, so g_seen is filled in when the call returns.
    sched_dequeue();
    EXPECT_EQ(g_seen.kind, 3);
    EXPECT_EQ(g_seen.object, owner);
    qelem_free(q);

    // A deferred call's context names its target, not the queued record.
    g_seen = Seen{};
    defer_low(owner, dispatch_as_method(note_deferred), nullptr, 0, nullptr);
    sched_dequeue();
    EXPECT_EQ(g_seen.kind, 3);
    EXPECT_EQ(g_seen.object, owner);
    EXPECT_EQ(eventcontext_get(), nullptr);
    freeobject(owner);
}

// ---- The event reporter ---------------------------------------------------------------

struct Receiver {
    t_object ob;
};
std::vector<std::string> g_heard;

// Joins the selector and arguments with spaces. Arguments that are not A_LONG are read as symbols,
// so a float would need a branch of its own.
void receiver_anything(Receiver *, t_symbol *s, long ac, t_atom *av)
{
    std::string line = s->s_name;
    for (long i = 0; i < ac; ++i)
        line += " " + (av[i].a_type == A_LONG ? std::to_string(atom_getlong(av + i)) : atom_getsym(av + i)->s_name);
    g_heard.push_back(line);
}

t_kivclass *receiver_class()
{
    return kivtest::nobox_class("ect_receiver", sizeof(Receiver), [](t_kivclass *k) {
        class_addmethod(k, dispatch_as_method(receiver_anything), "anything", A_GIMME, 0);
    });
}

// A patcher as the reporter sees one: a "jpatcher" with a file name and a
// project, and a project with a name.
struct FakePatcher {
    t_object ob;
    t_symbol *filename;
    t_object *project;
};
struct FakeProject {
    t_object ob;
    t_symbol *name;
};

// Builds a class whose attributes read straight from struct fields, so a test sets an attribute by
// assigning the field. Each pair in attrs is a name and a type, and offsets runs parallel to it: a
// missing offset would be read past the end of the vector.
t_kivclass *fake_class(const char *name, size_t size, std::vector<std::pair<const char *, const char *>> attrs,
                       std::vector<long> offsets)
{
    t_kivclass *k = class_new(name, nullptr, nullptr, static_cast<long>(size), nullptr, 0);
    for (size_t i = 0; i < attrs.size(); ++i)
        class_addattr(k, attr_offset_new(attrs[i].first, gensym(attrs[i].second), 0, nullptr, nullptr, offsets[i]));
    class_register(gensym("nobox"), k);
    return k;
}

t_kivclass *patcher_class()
{
    // The static local builds and registers the class on the first call, and later calls share it.
    static t_kivclass *c = fake_class("jpatcher", sizeof(FakePatcher), {{"filename", "symbol"}, {"project", "object"}},
                                      {offsetof(FakePatcher, filename), offsetof(FakePatcher, project)});
    return c;
}

t_kivclass *project_class()
{
    static t_kivclass *c =
        fake_class("project", sizeof(FakeProject), {{"name", "symbol"}}, {offsetof(FakeProject, name)});
    return c;
}

// The application's patcher service: every patcher here is outermost.
using TopIsSelf = kivtest::TopIsSelfPatcher;

class ReporterTest : public EventContextTest {
protected:
    void SetUp() override
    {
        set_jpatcher_interface(&top_);
        reporter_ = static_cast<t_object *>(object_new(gensym("box"), gensym("eventreporter")));
        receiver_ = static_cast<t_object *>(object_alloc(receiver_class()));
        ASSERT_NE(reporter_, nullptr);
        ASSERT_EQ(outlet_add(outlet_nth(reporter_, 0), receiver_), 0);
        g_heard.clear();
    }
    void TearDown() override
    {
        // Contexts are closed before the objects they may name are freed. The interface is
        // withdrawn last but still within TearDown, because it points at top_, which is destroyed
        // with the fixture.
        EventContextTest::TearDown();
        freeobject(reporter_);
        freeobject(receiver_);
        set_jpatcher_interface(nullptr);
    }
    // Sends an arbitrary selector, which the reporter takes through its "anything" method, and
    // returns the one line heard. Any other count comes back as text such as "(2 messages)", so
    // the comparison fails readably.
    std::string report()
    {
        g_heard.clear();
        object_method_typed(reporter_, gensym("whatever"), 0, nullptr, nullptr);
        return g_heard.size() == 1 ? g_heard[0] : "(" + std::to_string(g_heard.size()) + " messages)";
    }

    TopIsSelf top_;
    t_object *reporter_ = nullptr;
    t_object *receiver_ = nullptr;
};

TEST_F(ReporterTest, WithoutAContextReportsNone)
{
    kivtest::ConsoleSink console;
    EXPECT_EQ(report(), "event <none> <none> 0 <none> <none> <none>");
    ASSERT_EQ(console.rows().size(), 1u);
    EXPECT_EQ(console.rows()[0].text, "no event context");
    EXPECT_EQ(console.rows()[0].object, reporter_);
    EXPECT_EQ(console.rows()[0].kind, 0);
}

TEST_F(ReporterTest, ReportsKindVariantObjectPatcherAndProject)
{
    auto *project = static_cast<FakeProject *>(object_alloc(project_class()));
    auto *saved = static_cast<FakePatcher *>(object_alloc(patcher_class()));
    auto *unsaved = static_cast<FakePatcher *>(object_alloc(patcher_class()));
    project->name = gensym("");
    saved->filename = gensym("song.kvpat");
    saved->project = &project->ob;
    unsaved->filename = gensym("");
    t_object *box = new_thing();
    // Ties the box to its patcher under "#P"; this link is how the first case below gets a patcher
    // for an object that is not one itself.
    ASSERT_EQ(object_obex_store(box, gensym("#P"), &unsaved->ob), 0);
    auto *named = static_cast<FakeProject *>(object_alloc(project_class()));
    named->name = gensym("live");

    // The rows vary where the names come from: a box inside a patcher, a patcher itself, no
    // object, a project itself, and an object with neither. Kinds 9 and 16 and variants 3 and 4096
    // cover the fall-back to class_other and variant_other.
    struct Case {
        t_atom_long kind, variant, value;
        t_object *object;
        const char *expected;
    } cases[] = {
        {3, 0, 0, box, "event class_queue variant_none 0 ect_thing patcher_untitled <none>"},
        {8, 1025, 7, &saved->ob, "event class_loading variant_loadbang 7 jpatcher song.kvpat project_untitled"},
        {2, 771, 0, nullptr, "event class_ui variant_window 0 <none> <none> <none>"},
        {9, 3, -1, &named->ob, "event class_other variant_other -1 project <none> live"},
        {16, 4096, 0, new_thing(), "event class_other variant_other 0 ect_thing <none> <none>"},
    };
    for (const Case &c : cases) {
        eventcontext_begin(c.kind, c.variant, c.value, c.object);
        EXPECT_EQ(report(), c.expected) << "kind " << c.kind;
        eventcontext_end();
    }
    // This object was created inside the table, so it is reachable only by its row index; moving
    // or inserting rows means changing the 4.
    freeobject(cases[4].object);
    freeobject(box);
    freeobject(&named->ob);
    freeobject(&unsaved->ob);
    freeobject(&saved->ob);
    freeobject(&project->ob);
}

TEST(EventNotifier, InitTwiceMakesOneBoundInstance)
{
    EXPECT_EQ(global_eventnotifier_init(), 1);
    t_object *first = gensym("##eventnotifier##")->s_thing;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(object_classname(first), gensym("##global_eventnotifier##"));
    EXPECT_EQ(global_eventnotifier_init(), 1);
    // The same pointer shows that the second call kept the bound instance instead of replacing it.
    EXPECT_EQ(gensym("##eventnotifier##")->s_thing, first);
    // An instance that lost its binding is reported.
    gensym("##eventnotifier##")->s_thing = nullptr;
    EXPECT_EQ(global_eventnotifier_init(), 0);
    // The symbol is shared by the whole process, so the binding is put back for whatever runs
    // later.
    gensym("##eventnotifier##")->s_thing = first;
}

TEST(EventReporterClass, IsAnAnythingBoxClassMadeAtStartUp)
{
    // The lookup creates nothing itself, so finding the class shows that start-up registered it
    // under "box".
    t_kivclass *c = class_findbyname(gensym("box"), gensym("eventreporter"));
    ASSERT_NE(c, nullptr);
    EXPECT_NE(class_method(c, gensym("anything")), nullptr);
}

}  // namespace
