// The message stack and the debugger: nodes of nested traced sends, what a
// node keeps and shows (destination through inlets, 256 atoms at most, its
// attributes), the stack queries, and the stop loop driven headlessly:
// break flags, stepping, pausing, continuing, automatic continue, abort and
// auto-step, with the loop run by the kernel's headless main loop and the
// commands given from a second thread or by the loop's own redraw service.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/msgstack_internal.h"
#include "kernel/object/outlet_internal.h"
#include "kernel/sched/mainloop.h"
#include "kernel/services/appflags.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/msgstack.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/objects.h"

namespace {

using kivtest::along;

constexpr double kHang = 20000;  // ms: a stop loop that lasts this long has hung

t_symbol *sym(const char *text) { return gensym(text); }

// ---- Objects that pass a number on ----------------------------------------------------

struct Relay {
    t_object ob;
    void *out;  // sent through when the relay receives (may be another's outlet)
};

struct Inside {
    long count = -1;
    std::vector<long> contains;
    std::vector<std::string> attrs;
};

std::vector<t_object *> g_watch;  // asked with msg_stack_contains_object
Inside g_inside;
std::vector<std::string> g_received;

void relay_int(Relay *x, t_atom_long v)
{
    g_received.push_back(std::string(object_classname(x)->s_name) + " " + std::to_string(v));
    if (x->out)
        outlet_int(x->out, v + 1);
}

// The innermost receiver, through an inlet: looks at the stack from inside.
void relay_in1(Relay *x, t_atom_long v)
{
    g_received.push_back("in1 " + std::to_string(v));
    g_inside.count = msg_stack_objectcount();
    g_inside.contains.clear();
    for (t_object *o : g_watch)
        g_inside.contains.push_back(msg_stack_contains_object(o));
    t_msg_stack_node *top = msg_stack_current()->top;
    g_inside.attrs.clear();
    if (!top)
        return;
    EXPECT_EQ(top->destination, &x->ob);
    for (const char *name : {"classsym", "messagesym", "senderclasssym", "patchersym"})
        g_inside.attrs.push_back(object_attr_getsym(top, sym(name))->s_name);
}

t_kivclass *relay_class(const char *name)
{
    if (t_kivclass *c = class_getifloaded(sym("nobox"), sym(name)))
        return c;
    t_kivclass *c = class_new(name, nullptr, nullptr, sizeof(Relay), nullptr, 0);
    class_addmethod(c, dispatch_as_method(relay_int), "int", A_LONG, 0);
    class_addmethod(c, dispatch_as_method(relay_in1), "in1", A_LONG, 0);
    class_register(sym("nobox"), c);
    return c;
}

// ---- The application's side of the stop loop ------------------------------------------

struct App {
    t_object ob;
};

std::atomic<int> g_stops{0};
std::vector<long> g_shown;

// "run": the nested event loop, here the headless main loop; "quit" ends it.
void app_run(App *)
{
    g_stops++;
    EXPECT_EQ(mainloop_run(kHang), 0) << "the stop loop hung";
}
void app_quit(App *) { mainloop_stop(); }
void app_showdebugger(App *, long a, long b)
{
    g_shown.push_back(a);
    g_shown.push_back(b);
}

t_object *bind_app(const char *classname, const char *binding)
{
    t_kivclass *c = class_getifloaded(sym("nobox"), sym(classname));
    if (!c) {
        c = class_new(classname, nullptr, nullptr, sizeof(App), nullptr, 0);
        class_addmethod(c, dispatch_as_method(app_run), "run", A_CANT, 0);
        class_addmethod(c, dispatch_as_method(app_quit), "quit", A_CANT, 0);
        class_addmethod(c, dispatch_as_method(app_showdebugger), "showdebugger", A_LONG, A_LONG, 0);
        class_register(sym("nobox"), c);
    }
    auto *app = static_cast<t_object *>(object_alloc(c));
    sym(binding)->s_thing = app;
    return app;
}

// A debugger command handed to the main thread, as the interface's buttons
// would run it: the stop loop serves the redraw queue.
void run_command(void *command, void *) { reinterpret_cast<void (*)()>(command)(); }

// A second thread playing the user: waits for each stop (the k-th run of
// the stop loop) and answers it with the k-th command. A command that comes
// before the loop runs still ends it: the headless loop keeps the stop.
class User {
public:
    explicit User(std::vector<void (*)()> commands)
        : thread_([this, commands, start = g_stops.load()] {
              int k = start;
              for (auto command : commands) {
                  k++;
                  while ((g_stops < k || !msg_debug_canstep()) && !done_)
                      std::this_thread::yield();
                  if (done_)
                      return;
                  t_object *e = sysqelem_new(reinterpret_cast<void *>(command), dispatch_as_method(run_command),
                                             nullptr, nullptr);
                  sent_.push_back(e);
                  sysqelem_set(e);
              }
          })
    {
    }
    ~User()
    {
        done_ = true;
        thread_.join();
        for (t_object *e : sent_)
            object_free(e);
    }

private:
    std::atomic<bool> done_{false};
    std::vector<t_object *> sent_;
    std::thread thread_;
};

class MsgStack : public testing::Test {
protected:
    void SetUp() override
    {
        mainloop_init();
        msg_debug_test_reset();
        g_kiv_trace = 1;
        g_received.clear();
        g_watch.clear();
        g_inside = Inside{};
        g_stops = 0;
        g_shown.clear();
    }
    void TearDown() override
    {
        g_kiv_trace = 0;
        g_kiv_target_flags &= ~KIV_TARGET_RECORD_OUTLETS;
        msg_debug_test_reset();
        sym("kivapplication")->s_thing = nullptr;
        sym("kiv")->s_thing = nullptr;
        // Senders before receivers, so no connection outlives its receiver.
        for (t_object *x : made_)
            object_free(x);
    }
    Relay *relay(const char *classname)
    {
        made_.push_back(static_cast<t_object *>(object_alloc(relay_class(classname))));
        return reinterpret_cast<Relay *>(made_.back());
    }
    t_object *own(t_object *x)
    {
        made_.push_back(x);
        return x;
    }
    // source -> a -> b: a sends through an outlet of d; b takes it in its
    // inlet 1. Gives the source's outlet.
    void *chain(Relay **a, Relay **b, Relay **d)
    {
        Relay *src = relay("ms_source");
        *a = relay("ms_first");
        *d = relay("ms_other");
        *b = relay("ms_last");
        void *in = intin(*b, 1);
        src->out = outlet_new(src, nullptr);
        (*d)->out = nullptr;
        (*a)->out = outlet_new(*d, nullptr);
        EXPECT_EQ(outlet_add(src->out, *a), 0);
        EXPECT_EQ(outlet_add((*a)->out, in), 0);
        g_watch = {&src->ob, &(*a)->ob, &(*d)->ob, &(*b)->ob};
        return src->out;
    }
    std::vector<t_object *> made_;
};

void set_break(void *outlet)
{
    static_cast<t_outlet *>(outlet)->o_connections->extra |= OUTLET_CONNECTION_BREAK;
}

// ---- Nodes of nested sends --------------------------------------------------------------

TEST_F(MsgStack, NestedSendsLeaveOneNodeEach)
{
    Relay *a, *b, *d;
    void *out = chain(&a, &b, &d);
    outlet_int(out, 1);
    EXPECT_EQ(g_received, (std::vector<std::string>{"ms_first 1", "in1 2"}));
    // Two sends are running inside the last receiver.
    EXPECT_EQ(g_inside.count, 2);
    // The base's source and destination, the later node's destination (an
    // inlet's owner) are in progress; the later node's source is not.
    EXPECT_EQ(g_inside.contains, (std::vector<long>{1, 1, 0, 1}));
    EXPECT_EQ(g_inside.attrs, (std::vector<std::string>{"ms_last", "int", "ms_other", "<none>"}));
    EXPECT_EQ(msg_stack_objectcount(), 0);
    EXPECT_EQ(msg_stack_contains_object(&a->ob), 0);

    // Without the trace switch nothing is recorded.
    g_kiv_trace = 0;
    outlet_int(out, 1);
    EXPECT_EQ(g_inside.count, 0);
}

TEST_F(MsgStack, ThreeNestedSendsAreThreeNodesThenNone)
{
    Relay *src = relay("ms_src");
    Relay *r1 = relay("ms_one");
    Relay *r2 = relay("ms_two");
    Relay *r3 = relay("ms_three");
    src->out = outlet_new(src, nullptr);
    r1->out = outlet_new(r1, nullptr);
    r2->out = outlet_new(r2, nullptr);
    void *in = intin(r3, 1);
    outlet_add(src->out, r1);
    outlet_add(r1->out, r2);
    outlet_add(r2->out, in);
    outlet_int(src->out, 0);
    EXPECT_EQ(g_inside.count, 3);
    EXPECT_EQ(msg_stack_objectcount(), 0);
    EXPECT_EQ(msg_stack_current()->base, nullptr);
}

TEST_F(MsgStack, ANodeKeepsAtMost256AtomsAndShowsThem)
{
    std::vector<t_atom> many(300);
    for (size_t i = 0; i < many.size(); i++)
        atom_setlong(&many[i], static_cast<t_atom_long>(i));
    t_msg_stack *st = msg_stack_current();
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(msg_stack_current(), st);
    Relay *dst = relay("ms_dst");
    void *in = inlet_new(dst, nullptr);
    t_msg_stack_node *node = msg_stack_push(st, static_cast<t_object *>(in), sym("list"), 300, many.data());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->count, 256);
    EXPECT_EQ(node->destination, &dst->ob);
    EXPECT_EQ(atom_getlong(&node->atoms[255]), 255);

    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(node, sym("arguments"), &ac, &av), 0);
    EXPECT_EQ(ac, 256);
    EXPECT_EQ(atom_getlong(&av[100]), 100);
    sysmem_freeptr(av);
    // Into the caller's two atoms.
    t_atom two[2];
    ac = 2;
    av = two;
    ASSERT_EQ(object_attr_getvalueof(node, sym("arguments"), &ac, &av), 0);
    EXPECT_EQ(ac, 2);
    EXPECT_EQ(atom_getlong(&two[1]), 1);
    // No watchpoint: the empty symbol; no sender: the empty symbol.
    EXPECT_EQ(object_attr_getsym(node, sym("breakpoint")), sym(""));
    EXPECT_EQ(object_attr_getsym(node, sym("senderclasssym")), sym(""));
    node->watchpoint = 7;
    EXPECT_EQ(object_attr_getlong(node, sym("breakpoint")), 7);
    // Read-only.
    EXPECT_NE(object_attr_setsym(node, sym("classsym"), sym("x")), 0);

    // Node and stack methods, as a viewer reads them.
    t_msg_stack_node *second = msg_stack_push(st, nullptr, sym("bang"), 0, nullptr);
    EXPECT_EQ(object_method(st, sym("getstackbase")), node);
    EXPECT_EQ(object_method(st, sym("getstacktop")), second);
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(node, sym("getsize"))), 2);
    EXPECT_EQ(object_method(node, sym("getindex"), reinterpret_cast<void *>(1)), second);
    EXPECT_EQ(object_method(node, sym("getindex"), reinterpret_cast<void *>(2)), nullptr);
    EXPECT_EQ(object_method(node, sym("getdst")), &dst->ob);
    EXPECT_EQ(object_attr_getsym(second, sym("classsym")), sym("<none>"));
    EXPECT_EQ(msg_stack_objectcount(), 2);
    message_debug_pop_outlet(st, nullptr);
    message_debug_pop_outlet(st, nullptr);
    EXPECT_EQ(msg_stack_objectcount(), 0);
    message_debug_pop_outlet(st, nullptr);  // an empty stack stays empty
    EXPECT_EQ(st->top, nullptr);
}

TEST_F(MsgStack, ANodeThatCannotBeMadeLeavesTheStackAsItWas)
{
    t_msg_stack *st = msg_stack_current();
    t_atom av[] = {along(1), along(2)};
    for (int n : {1, 2}) {  // the node, then its atoms
        sysmem_test_failnth(n);
        EXPECT_EQ(msg_stack_push(st, nullptr, sym("list"), 2, av), nullptr) << n;
        sysmem_test_failnth(0);
        EXPECT_EQ(st->top, nullptr);
    }
}

TEST_F(MsgStack, ViewersMakeNodesNamedAndHearChanges)
{
    t_msg_stack *st = msg_stack_current();
    EXPECT_EQ(gensym("__MSG_STACK_CURRENT__")->s_thing,
              reinterpret_cast<t_object *>(dispatch_as_method(msg_stack_current)));
    t_symbol *ns = nullptr, *name = nullptr;
    EXPECT_EQ(object_findregisteredbyptr(&ns, &name, st), 0);
    EXPECT_EQ(ns, sym("stack"));
    object_method(st, sym("addclient"));
    t_msg_stack_node *node = msg_stack_push(st, nullptr, sym("bang"), 0, nullptr);
    EXPECT_EQ(object_findregisteredbyptr(&ns, &name, node), 0);
    message_debug_pop_outlet(st, nullptr);
    object_method(st, sym("removeclient"));
    EXPECT_EQ(st->clients, 0);
}

// ---- The stop loop -----------------------------------------------------------------------

TEST_F(MsgStack, WithoutTargetFlagOneABreakDoesNotStop)
{
    own(bind_app("ms_app", "kivapplication"));
    Relay *a, *b, *d;
    void *out = chain(&a, &b, &d);
    set_break(out);
    outlet_int(out, 1);
    EXPECT_EQ(g_stops, 0);
    EXPECT_EQ(g_received.size(), 2u);
}

TEST_F(MsgStack, ABreakStopsBeforeTheReceiverUntilContinued)
{
    g_kiv_target_flags |= KIV_TARGET_RECORD_OUTLETS;
    own(bind_app("ms_app", "kivapplication"));
    own(bind_app("ms_app", "kiv"));
    Relay *a, *b, *d;
    void *out = chain(&a, &b, &d);
    set_break(out);
    {
        User user({[] {
            // Stopped before the first receiver: it has not run yet.
            EXPECT_TRUE(g_received.empty());
            msg_debug_continue();
        }});
        EXPECT_EQ(outlet_int(out, 1), reinterpret_cast<void *>(1));
    }
    EXPECT_EQ(g_stops, 1);
    EXPECT_EQ(g_shown, (std::vector<long>{0, 1}));
    EXPECT_EQ(g_received, (std::vector<std::string>{"ms_first 1", "in1 2"}));
    EXPECT_EQ(msg_debug_canstep(), 0);
}

TEST_F(MsgStack, SteppingStopsAtEveryReceiver)
{
    g_kiv_target_flags |= KIV_TARGET_RECORD_OUTLETS;
    own(bind_app("ms_app", "kivapplication"));
    Relay *a, *b, *d;
    void *out = chain(&a, &b, &d);
    set_break(out);
    {
        User user({msg_debug_step, msg_debug_continue});
        outlet_int(out, 1);
    }
    EXPECT_EQ(g_stops, 2);
    EXPECT_EQ(g_received.size(), 2u);

    // Pausing on the main thread makes the next send stop too.
    g_stops = 0;
    msg_debug_pause();
    {
        User user({msg_debug_continue});
        outlet_int(static_cast<t_outlet *>(a->out), 5);
    }
    EXPECT_EQ(g_stops, 1);
}

TEST_F(MsgStack, AutocontinueIgnoresBreaksUntilTheStackEmptiesThenTracingEnds)
{
    g_kiv_target_flags |= KIV_TARGET_RECORD_OUTLETS;
    own(bind_app("ms_app", "kivapplication"));
    Relay *a, *b, *d;
    void *out = chain(&a, &b, &d);
    set_break(out);
    set_break(a->out);
    {
        User user({msg_debug_autocontinue});
        outlet_int(out, 1);
    }
    EXPECT_EQ(g_stops, 1);
    EXPECT_EQ(g_received.size(), 2u);
    EXPECT_EQ(g_kiv_trace, 0);
    // Tracing back on: breaks stop again.
    g_kiv_trace = 1;
    {
        User user({msg_debug_continue, msg_debug_continue});
        outlet_int(out, 1);
    }
    EXPECT_EQ(g_stops, 3);
}

TEST_F(MsgStack, AbortUnwindsTheSendWithoutCallingTheReceiver)
{
    g_kiv_target_flags |= KIV_TARGET_RECORD_OUTLETS;
    own(bind_app("ms_app", "kivapplication"));
    Relay *a, *b, *d;
    void *out = chain(&a, &b, &d);
    set_break(a->out);
    {
        User user({msg_debug_abort});
        outlet_int(out, 1);
    }
    EXPECT_EQ(g_stops, 1);
    EXPECT_EQ(g_received, std::vector<std::string>{"ms_first 1"});
    EXPECT_FALSE(msg_debug_abortrequested());
    EXPECT_EQ(msg_stack_objectcount(), 0);
    // Sending works again.
    static_cast<t_outlet *>(a->out)->o_connections->extra = 0;
    outlet_int(out, 1);
    EXPECT_EQ(g_received.size(), 3u);
}

// ---- Showing the cord and auto-stepping --------------------------------------------------

struct Cord {
    t_object ob;
    t_object *wiretap;
};
struct Watch {
    t_object ob;
    t_atom_long id;
};
std::vector<long> g_pulsed;
std::vector<long> g_asked;  // outlet and inlet numbers asked for
Cord *g_cord = nullptr;

void cord_pulsate(Cord *, long on) { g_pulsed.push_back(on); }
void *patcher_linefromobjects(t_object *, t_object *, t_object *, long outletnum, long inletnum)
{
    g_asked = {outletnum, inletnum};
    return g_cord;
}

// The cord a patcher shows for a connection (g_cord, not yet tapped) and a
// watchpoint object with number 12 that can tap it.
struct CordScene {
    Watch *watch;
    t_object *patcher;
};

CordScene cord_scene()
{
    t_kivclass *watchclass = kivtest::nobox_class("ms_watch", sizeof(Watch), [](t_kivclass *c) {
        class_addattr(c, attr_offset_new("id", sym("long"), 0, nullptr, nullptr, offsetof(Watch, id)));
    });
    t_kivclass *cordclass = kivtest::nobox_class("ms_cord", sizeof(Cord), [](t_kivclass *c) {
        class_addmethod(c, dispatch_as_method(cord_pulsate), "pulsate", A_CANT, 0);
        class_addattr(c, attr_offset_new("wiretap", sym("object"), 0, nullptr, nullptr, offsetof(Cord, wiretap)));
    });
    t_kivclass *patcherclass = kivtest::nobox_class("ms_patcher", sizeof(t_object), [](t_kivclass *c) {
        class_addmethod(c, dispatch_as_method(patcher_linefromobjects), "linefromobjects", A_CANT, 0);
    });
    auto *watch = static_cast<Watch *>(object_alloc(watchclass));
    watch->id = 12;
    g_cord = static_cast<Cord *>(object_alloc(cordclass));
    auto *patcher = static_cast<t_object *>(object_alloc(patcherclass));
    return {watch, patcher};
}

TEST_F(MsgStack, AutoStepShowsTheCordAndStepsByItself)
{
    g_kiv_target_flags |= KIV_TARGET_RECORD_OUTLETS;
    own(bind_app("ms_app", "kivapplication"));
    CordScene scene = cord_scene();
    own(&scene.watch->ob);
    own(&g_cord->ob);
    t_object *patcher = own(scene.patcher);
    g_cord->wiretap = &scene.watch->ob;

    Relay *a, *b, *d;
    void *out = chain(&a, &b, &d);
    object_obex_store(a, sym("#P"), patcher);
    set_break(out);
    msg_debug_setautostep(1);
    msg_debug_test_setautostepinterval(50);
    g_pulsed.clear();
    outlet_int(out, 1);
    // Auto-stepping steps: it stops again at the nested send's receiver.
    EXPECT_EQ(g_stops, 2);
    EXPECT_EQ(g_received.size(), 2u);
    EXPECT_EQ(g_asked, (std::vector<long>{0, 0}));
    // Shown with 1, then pulsed again after the stop.
    EXPECT_EQ(g_pulsed, (std::vector<long>{1, 0}));
    object_obex_store(a, sym("#P"), nullptr);
}

TEST_F(MsgStack, TheWatchpointNumberIsFoundWhenANodeIsShown)
{
    CordScene scene = cord_scene();
    own(&scene.watch->ob);
    own(&g_cord->ob);
    t_object *patcher = own(scene.patcher);
    Relay *dst = relay("ms_dst");
    t_msg_stack_node *node = msg_stack_node_new(&dst->ob, sym("bang"), 0, nullptr);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(msg_stack_node_hilite(node), nullptr);  // no patcher
    object_obex_store(dst, sym("#P"), patcher);
    EXPECT_EQ(msg_stack_node_hilite(node), &g_cord->ob);
    EXPECT_EQ(object_attr_getsym(node, sym("breakpoint")), sym(""));  // no watchpoint on the cord
    g_cord->wiretap = &scene.watch->ob;
    msg_stack_node_hilite(node);
    EXPECT_EQ(object_attr_getlong(node, sym("breakpoint")), 12);
    object_obex_store(dst, sym("#P"), nullptr);
    object_free(node);
}

TEST_F(MsgStack, CommandsOutsideAStopLoopChangeOnlyWhatTheySay)
{
    msg_debug_step();
    msg_debug_continue();
    msg_debug_autocontinue();
    EXPECT_EQ(msg_debug_canstep(), 0);
    EXPECT_EQ(msg_debug_canpause(), 0);
    msg_debug_abort();
    EXPECT_TRUE(msg_debug_abortrequested());
    msg_debug_clearabort();
    // canpause: tracing on and a node on this thread's stack.
    t_msg_stack *st = msg_stack_current();
    msg_stack_push(st, nullptr, sym("bang"), 0, nullptr);
    EXPECT_EQ(msg_debug_canpause(), 1);
    g_kiv_trace = 0;
    EXPECT_EQ(msg_debug_canpause(), 0);
    msg_stack_clear(st);
    EXPECT_EQ(msg_stack_objectcount(), 0);
}

}  // namespace
