// Classes registered with part of their messages and completed when first
// needed: each way of reaching a message completes the class first and
// finds it, on the main thread and from another thread; what the class
// has already, its attributes and the kernel's accessor probes complete
// nothing; a completion runs once, on the main thread, and its messages
// are added as while the class was built.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "kernel/object/classbuild.h"
#include "kernel/object/classcomplete.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/subclass.h"
#include "kiv/symbol.h"

namespace {

struct t_done {
    t_object ob;
    t_atom_long n;
    t_atom_long size;
};

void *done_new() { return nullptr; }
void done_eager(t_done *x, t_atom_long v) { x->n = v; }
void done_late(t_done *x, t_atom_long v) { x->n = v * 10; }
t_atom_long done_lateback(t_done *x) { return x->n + 1; }

// One class of the tests: its record, an instance made before it is
// complete, and what its completion saw.
struct Case {
    t_kivclass *klass = nullptr;
    t_done *x = nullptr;
    std::atomic<int> runs{0};
    std::thread::id thread;
};

constexpr int kCases = 16;
Case s_cases[kCases];

template <int N>
void complete()
{
    Case &k = s_cases[N];
    k.runs++;
    k.thread = std::this_thread::get_id();
    classbuild<t_done> b(k.klass);
    if (t_object *mark = attribute_new_parse("undocumented", gensym("long"), 0, "1"))
        class_sticky(k.klass, gensym("sticky_method"), gensym("undocumented"), mark);
    b.addmethod<done_late>("late");
    b.addmethod<done_lateback, A_CANT>("lateback");
    // Enough messages that the list must grow more than once.
    for (int i = 0; i < 40; ++i)
        b.addmethod<done_eager>(("filler" + std::to_string(i)).c_str());
    class_sticky_clear(k.klass, gensym("sticky_method"), nullptr);
}

// A class "cc_<N>" with one message and one attribute of its own,
// registered, with an instance, and its other messages put off.
template <int N>
Case &make()
{
    Case &k = s_cases[N];
    auto b = classbuild<t_done>::make<done_new, nullptr>(("cc_" + std::to_string(N)).c_str());
    b.addmethod<done_eager>("eager");
    class_addattr(b.klass(), attr_offset_new("size", gensym("long"), 0, nullptr, nullptr, offsetof(t_done, size)));
    EXPECT_EQ(b.registerclass("nobox"), 0);
    k.klass = b.klass();
    k.x = static_cast<t_done *>(object_alloc(k.klass));
    class_complete_later(k.klass, "classcomplete_test", complete<N>);
    EXPECT_TRUE(class_completion_pending(k.klass));
    return k;
}

t_object *ob(const Case &k) { return &k.x->ob; }

void send_long(const Case &k, const char *msg, t_atom_long v)
{
    t_atom a;
    atom_setlong(&a, v);
    typedmess(ob(k), gensym(msg), 1, &a);
}

bool has_method(t_hashtab *methods, const char *name)
{
    void *mo = nullptr;
    return methods && hashtab_lookup(methods, gensym(name), &mo) == 0 && mo;
}

// ---- On the main thread ----------------------------------------------------------------------

// Every way of reaching a message the class lacks completes it and finds
// the message; a message or attribute it has, and the accessor probes,
// complete nothing. The instance made before still answers.
TEST(ClassComplete, EachWayInFindsTheMessagesOfAClassNotYetComplete)
{
    struct Way {
        const char *name;
        Case &(*make)();
        std::function<bool(Case &)> ask;  // true when the answer is right
        bool completes;
    };
    const Way ways[] = {
        {"typedmess by name", make<0>, [](Case &k) { send_long(k, "late", 4); return k.x->n == 40; }, true},
        {"object_method", make<1>,
         [](Case &k) { k.x->n = 6; return object_method(ob(k), gensym("lateback")) == reinterpret_cast<void *>(7); },
         true},
        {"zgetfn", make<2>, [](Case &k) { return zgetfn(ob(k), gensym("late")) != nullptr; }, true},
        {"class_method", make<3>, [](Case &k) { return class_method(k.klass, gensym("late")) != method_false; },
         true},
        {"object_getmethod_object", make<4>,
         [](Case &k) { return object_getmethod_object(ob(k), gensym("lateback")) != nullptr; }, true},
        {"the method table", make<5>,
         [](Case &k) {
             auto *methods = static_cast<t_hashtab *>(class_extra_lookup(k.klass, gensym("methods")));
             return has_method(methods, "late") && has_method(methods, "eager") && has_method(methods, "filler39");
         },
         true},
        {"an attribute's message", make<6>,
         [](Case &k) { send_long(k, "size", 9); return object_attr_getlong(ob(k), gensym("size")) == 9; }, true},
        {"a subclass", make<7>,
         [](Case &k) {
             auto sub = classbuild<t_done>::make<done_new, nullptr>("cc_7_sub");
             return class_subclass(k.klass, sub.klass()) == 0 && class_method(sub.klass(), gensym("late")) != method_false;
         },
         true},
        {"a message it has", make<8>, [](Case &k) { send_long(k, "eager", 3); return k.x->n == 3; }, false},
        {"an attribute directly", make<9>,
         [](Case &k) {
             object_attr_setlong(ob(k), gensym("size"), 5);
             return object_attr_getlong(ob(k), gensym("size")) == 5;
         },
         false},
        {"the accessor probes", make<10>,
         [](Case &k) {
             return class_method(k.klass, gensym("attr_get")) == method_false &&
                    class_method(k.klass, gensym("attr_getnames")) == method_false;
         },
         false},
    };
    for (const Way &w : ways) {
        Case &k = w.make();
        EXPECT_TRUE(w.ask(k)) << w.name;
        EXPECT_EQ(class_completion_pending(k.klass), !w.completes) << w.name;
        EXPECT_EQ(k.runs, w.completes ? 1 : 0) << w.name;
        if (!w.completes)
            continue;
        EXPECT_EQ(k.thread, std::this_thread::get_id()) << w.name;
        // Once complete, every message answers through the instance made
        // before, and asking again runs nothing.
        send_long(k, "late", 2);
        EXPECT_EQ(k.x->n, 20) << w.name;
        send_long(k, "eager", 5);
        EXPECT_EQ(k.x->n, 5) << w.name;
        send_long(k, "filler17", 8);
        EXPECT_EQ(k.x->n, 8) << w.name;
        class_complete(k.klass);
        EXPECT_EQ(k.runs, 1) << w.name;
    }
}

// The completion's messages are added as while the class was built: each
// owes its sticky attributes and gets them when first looked at, and the
// messages after the mark is cleared carry none.
TEST(ClassComplete, TheMessagesAddedLateCarryTheirStickyAttributes)
{
    Case &k = make<11>();
    class_complete(k.klass);
    ASSERT_FALSE(class_completion_pending(k.klass));
    t_object *late = class_getmethod_object(k.klass, gensym("late"));
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(object_attr_getlong(late, gensym("undocumented")), 1);
    t_object *eager = class_getmethod_object(k.klass, gensym("eager"));
    ASSERT_NE(eager, nullptr);
    EXPECT_EQ(object_attr_get(eager, gensym("undocumented")), nullptr);
}

// ---- Other threads -----------------------------------------------------------------------------

// Another thread's look-up, even of a message the class has, waits for the
// main thread, which completes the class once from its queue.
TEST(ClassComplete, LookupsFromOtherThreadsWaitForTheMainThread)
{
    Case &k = make<12>();
    k.x->n = 1;
    std::atomic<int> answered{0};
    std::atomic<int> right{0};
    std::thread late([&] {
        if (object_method(ob(k), gensym("lateback")) == reinterpret_cast<void *>(2))
            right++;
        answered++;
    });
    std::thread eager([&] {
        if (class_getmethod_object(k.klass, gensym("eager")) && zgetfn(ob(k), gensym("filler3")))
            right++;
        answered++;
    });
    while (answered < 2)
        sched_dequeue();
    late.join();
    eager.join();
    EXPECT_EQ(right, 2);
    EXPECT_EQ(k.runs, 1);
    EXPECT_EQ(k.thread, std::this_thread::get_id());
    EXPECT_FALSE(class_completion_pending(k.klass));
}

}  // namespace
