// Subclassing (what a subclass takes over, construction through the
// superclass, superclass and this-class calls, on several threads at once),
// methods of one object and sticky tables, transforms and commands.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/object/registry_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/subclass.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"
#include "tests/support/console_sink.h"

namespace {

using kivtest::ConsoleSink;

// Checks how classes inherit from each other and how single objects and commands extend them. Most
// of the subclass tests use a chain of three classes, st_base, st_mid and st_top, which chain()
// builds once. Their "int" methods pass the call up to the superclass and ask "who" on the way to
// see which class is current, counting mismatches in g_wrong, while the free methods write their
// order into g_log. The later tests use st_own and st_commands, each made on first use. The
// fixture builds the chain and clears the records before each test.
t_symbol *sym(const char *text) { return gensym(text); }

struct Base {
    t_object ob;
    t_atom_long value;
};

// Base has to be the first member, so that one pointer serves as a Derived, a Base and a t_object.
// The superclass methods rely on that when they are handed an st_top instance.
struct Derived {
    Base base;
    t_atom_long extra;
};

// Has no lock, so objects whose free methods write here are to be freed on the main thread, as
// these tests do.
std::vector<std::string> g_log;

// ---- A chain of three classes ------------------------------------------------------

struct Chain {
    t_kivclass *base;
    t_kivclass *mid;
    t_kivclass *top;
};

// Declared early because the constructors need the finished chain, while building the chain needs
// the constructors' addresses.
Chain &chain();

std::atomic<long> g_wrong{0};

// Asks the class that is current for the calling thread, which is not always the object's own
// class. The "who" methods answer 1, 2 or 3, carried as a pointer, for base, mid and top.
long who_of(Base *x) { return reinterpret_cast<t_atom_long>(object_this_method(&x->ob, sym("who"))); }

void *base_who(Base *) { return reinterpret_cast<void *>(1); }
void *mid_who(Base *) { return reinterpret_cast<void *>(2); }
void *top_who(Base *) { return reinterpret_cast<void *>(3); }

void *base_int(Base *x, t_atom_long n)
{
    // Even on an st_top instance the answer must be 1 here, because the call arrived through two
    // superclass calls.
    if (who_of(x) != 1)
        g_wrong.fetch_add(1);
    // The field is a plain integer and several threads add to the same object, so the addition
    // goes through an atomic reference or some of it would be lost.
    std::atomic_ref<t_atom_long>(x->value).fetch_add(n);
    return nullptr;
}

void *mid_int(Base *x, t_atom_long n)
{
    if (who_of(x) != 2)
        g_wrong.fetch_add(1);
    object_super_method(&x->ob, sym("int"), reinterpret_cast<void *>(n));
    // Asked again after the superclass call, since that call makes st_base current and has to put
    // st_mid back when it returns.
    if (who_of(x) != 2)
        g_wrong.fetch_add(1);
    return nullptr;
}

void *top_int(Base *x, t_atom_long n)
{
    object_super_method(&x->ob, sym("int"), reinterpret_cast<void *>(n));
    if (who_of(x) != 3)
        g_wrong.fetch_add(1);
    return nullptr;
}

// No other class in the chain has this message, so it shows whether a lookup started at st_top or
// above it.
void *top_fakebang(Base *) { return reinterpret_cast<void *>(33); }

void *base_new()
{
    // Asks for an st_base instance and knows nothing of subclasses. When it runs as part of a
    // longer construction, object_alloc still yields an object of the most derived class and size.
    auto *x = static_cast<Base *>(object_alloc(chain().base));
    if (x)
        x->value = 100;
    return x;
}

// A constructor passes its own class, not its superclass; the call finds the superclass from it
// and runs that one's constructor, here base_new.
void *mid_new() { return class_super_construct(chain().mid); }

void *top_new()
{
    auto *x = static_cast<Derived *>(class_super_construct(chain().top));
    // The superclass constructor may fail, so the object is checked before the subclass fills in
    // its own field.
    if (x)
        x->extra = 5;
    return x;
}

void base_free(Base *) { g_log.push_back("base free"); }
void top_free(Base *) { g_log.push_back("top free"); }

// Never expected to run: its address is the value by which the inheritance of the extra entry is
// recognised.
void base_original_free() {}

Chain &chain()
{
    // The constructors call chain() themselves, so no instance may be made inside this
    // initializer; entering a static's initializer again from within itself is undefined
    // behaviour.
    static Chain made = [] {
        Chain c{};
        t_symbol *nobox = gensym("nobox");
        c.base = class_new("st_base", dispatch_as_method(base_new), dispatch_as_method(base_free), sizeof(Base),
                           nullptr, 0);
        class_addmethod(c.base, dispatch_as_method(base_int), "int", A_LONG, 0);
        class_addmethod(c.base, dispatch_as_method(base_who), "who", A_CANT, 0);
        class_addattr(c.base, attr_offset_new("value", gensym("long"), 0, nullptr, nullptr, offsetof(Base, value)));
        // The entry is a function address cast to an object pointer, and the flag has the table
        // treat it as plain data and not as an object.
        class_extra_storeflags(c.base, gensym("originalfreefun"),
                               reinterpret_cast<t_object *>(dispatch_as_method(base_original_free)),
                               HASHTAB_FLAG_DATA);
        class_register(nobox, c.base);

        c.mid = class_new("st_mid", dispatch_as_method(mid_new), nullptr, sizeof(Base), nullptr, 0);
        // The superclass's messages and attributes come in first; the class's own "int" and "who"
        // added below then take the place of the inherited ones.
        class_subclass(c.base, c.mid);
        class_addmethod(c.mid, dispatch_as_method(mid_int), "int", A_LONG, 0);
        class_addmethod(c.mid, dispatch_as_method(mid_who), "who", A_CANT, 0);
        class_register(nobox, c.mid);

        // The size has to cover Derived, because top_new writes extra into memory that was
        // allocated further up the chain.
        c.top = class_new("st_top", dispatch_as_method(top_new), dispatch_as_method(top_free), sizeof(Derived),
                          nullptr, 0);
        class_subclass(c.mid, c.top);
        class_addmethod(c.top, dispatch_as_method(top_int), "int", A_LONG, 0);
        class_addmethod(c.top, dispatch_as_method(top_who), "who", A_CANT, 0);
        class_addmethod(c.top, dispatch_as_method(top_fakebang), "fakebang", A_CANT, 0);
        class_register(nobox, c.top);
        return c;
    }();
    return made;
}

class Subclass : public testing::Test {
protected:
    // The chain must exist before the test body, since object_new finds "st_top" by name and the
    // threads expect finished classes.
    void SetUp() override
    {
        chain();
        g_log.clear();
        g_wrong = 0;
    }
    // Null puts the default dictionary maker back, even if a test left early with the fake one in
    // place.
    void TearDown() override { subclass_set_dictionary_sprintf(nullptr); }
};

// ---- Subclassing ---------------------------------------------------------------------

TEST_F(Subclass, ASubclassTakesOverItsSuperclass)
{
    const Chain &c = chain();
    EXPECT_EQ(c.mid->c_superclass, c.base);
    EXPECT_EQ(c.top->c_superclass, c.mid);
    EXPECT_EQ(c.mid->c_freefun, c.base->c_freefun) << "no free method of its own";
    EXPECT_EQ(c.top->c_freefun, dispatch_as_method(top_free));
    // The entry was stored on st_base alone, so finding it on st_top shows that it was passed on
    // through both steps of subclassing.
    EXPECT_EQ(class_extra_lookup(c.top, sym("originalfreefun")),
              reinterpret_cast<void *>(dispatch_as_method(base_original_free)));
    t_object *inherited = class_getmethod_object(c.mid, sym("int"));
    ASSERT_NE(inherited, nullptr);
    t_object *who = class_getmethod_object(c.top, sym("fakebang"));
    EXPECT_EQ(object_attr_getsym(who, sym("derived")), nullptr) << "its own message";
    // "value" came from the superclass as a clone of its attribute.
    t_object *value = class_attr_get(c.top, sym("value"));
    ASSERT_NE(value, nullptr);
    // Each class holds its own attribute object, so a change to the subclass's attribute does not
    // reach the superclass.
    EXPECT_NE(value, class_attr_get(c.base, sym("value")));
}

TEST_F(Subclass, InheritedMessagesAreMarkedWithTheirClass)
{
    t_kivclass *sub = class_new("st_marked", nullptr, nullptr, sizeof(Base), nullptr, 0);
    class_subclass(chain().base, sub);
    class_register(sym("nobox"), sub);
    t_object *mo = class_getmethod_object(sub, sym("who"));
    ASSERT_NE(mo, nullptr);
    // The mark names the class the message came from. A message the class adds itself has no such
    // mark, as "fakebang" shows in the test above.
    EXPECT_EQ(object_attr_getsym(mo, sym("derived")), sym("st_base"));
    EXPECT_EQ(sub->c_newmess->m_fun, dispatch_as_method(base_new)) << "no new method of its own";
    EXPECT_EQ(class_subclass(nullptr, sub), KIV_ERR_INVALID_PTR);
}

TEST_F(Subclass, ConstructionThroughTheChainMakesAnInstanceOfTheMostDerivedClass)
{
    // The constructors run from the top down to the base: top_new calls mid_new, which calls
    // base_new. The fields are then filled in on the way back, value first and extra last.
    auto *x = static_cast<Derived *>(object_new(sym("nobox"), sym("st_top")));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_class(x), chain().top);
    // base_new asked for an st_base, so the size shows that the allocation was made for the most
    // derived class.
    EXPECT_GE(sysmem_ptrsize(x), sizeof(Derived));
    EXPECT_EQ(x->base.value, 100) << "the base constructor ran";
    EXPECT_EQ(x->extra, 5);
    // The class waiting to be constructed is kept outside the object while the chain runs, and
    // nothing of it may remain once the object is finished.
    EXPECT_EQ(object_inheritance_get(), nullptr);
    EXPECT_EQ(object_method(x, sym("fakebang")), reinterpret_cast<void *>(33));
    freeobject(&x->base.ob);
    // Free methods run from the most derived class to the base. st_mid took over the base's
    // method, yet "base free" must appear just once.
    EXPECT_EQ(g_log, (std::vector<std::string>{"top free", "base free"}));
    EXPECT_EQ(class_super_construct(chain().base), nullptr) << "no superclass";
}

TEST_F(Subclass, SuperclassCallsRunWithTheSuperclassAsThisClass)
{
    ConsoleSink console;
    auto *x = static_cast<Base *>(object_new(sym("nobox"), sym("st_top")));
    ASSERT_NE(x, nullptr);
    // The 7 passes through top_int and mid_int to base_int, which adds it to the 100 set by the
    // constructor, giving 107.
    object_method(x, sym("int"), reinterpret_cast<void *>(7));
    EXPECT_EQ(x->value, 107);
    EXPECT_EQ(g_wrong, 0);
    // Outside any superclass call the current class is the object's own, so the message that
    // st_top alone has is found.
    EXPECT_EQ(object_this_method(&x->ob, sym("fakebang")), reinterpret_cast<void *>(33));
    EXPECT_EQ(object_this_method(&x->ob, sym("nothing")), nullptr);
    EXPECT_TRUE(console.contains("object_this_method: no method for nothing"));
    // The search starts at st_mid and finds nothing there or above. The next object, an st_base,
    // has no superclass at all and gets the same null and the same message.
    EXPECT_EQ(object_super_method(&x->ob, sym("fakebang")), nullptr);
    EXPECT_TRUE(console.contains("object_super_method: no super class or method for fakebang"));
    freeobject(&x->ob);

    auto *b = static_cast<Base *>(object_new(sym("nobox"), sym("st_base")));
    EXPECT_EQ(object_super_method(&b->ob, sym("int"), reinterpret_cast<void *>(1)), nullptr);
    EXPECT_TRUE(console.contains("object_super_method: no super class or method for int"));
    freeobject(&b->ob);
    EXPECT_EQ(object_class_stack_set(nullptr, nullptr), -1);
}

TEST_F(Subclass, SuperclassCallsOnSeveralThreadsKeepTheirOwnClassStack)
{
    auto *x = static_cast<Base *>(object_new(sym("nobox"), sym("st_top")));
    ASSERT_NE(x, nullptr);
    constexpr int kThreads = 6;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // All threads share one object, so the current class has to be kept per thread. If it were
        // kept in the object, one thread's superclass call would change the answer another thread
        // gets from "who".
        threads.emplace_back([x] {
            for (int i = 0; i < kRounds; ++i)
                object_method(x, sym("int"), reinterpret_cast<void *>(1));
        });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(g_wrong, 0);
    // Six threads with 2000 calls each add 1 per call, so 100 becomes 12100. A call that stopped
    // at a subclass would leave the sum short.
    EXPECT_EQ(x->value, 100 + kThreads * kRounds) << "every call reached the base class";
    EXPECT_EQ(who_of(x), 3) << "the stack is back at the object's own class";
    freeobject(&x->ob);
}

// ---- Methods of one object -------------------------------------------------------------

struct Own {
    t_object ob;
    t_atom_long value;
};

void *own_set(Own *x, t_atom_long n)
{
    x->value = n;
    return nullptr;
}

void *own_bang(Own *x)
{
    // The value -1 cannot be confused with the 9 that the test sends through own_set.
    x->value = -1;
    return nullptr;
}

t_kivclass *own_class()
{
    static t_kivclass *c = [] {
        t_kivclass *k = class_new("st_own", nullptr, nullptr, sizeof(Own), nullptr, 0);
        class_addmethod(k, dispatch_as_method(own_bang), "bang", 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(Subclass, AMethodOfOneObjectIsNotAnotherInstancesMethod)
{
    ConsoleSink console;
    auto *a = static_cast<Own *>(object_alloc(own_class()));
    auto *b = static_cast<Own *>(object_alloc(own_class()));
    t_object *category = attribute_new("category", sym("symbol"), 0, nullptr, nullptr);
    // Has to come before the method is added: the sticky table hands its items to methods added
    // while it is in force, and the method checked below carries a clone of this attribute.
    ASSERT_EQ(object_sticky(&a->ob, sym("sticky_method"), sym("category"), category), 0);
    ASSERT_EQ(object_addmethod(&a->ob, dispatch_as_method(own_set), "shout", A_LONG, 0), 0);
    // The flag sits on the class although one instance alone has the method, so that sending to
    // any instance knows to look for methods of its own. Object b must still refuse "shout".
    EXPECT_NE(own_class()->c_flags & KIV_CLASS_FLAG_OBJECTMETHODS, 0);

    t_atom n;
    atom_setlong(&n, 9);
    EXPECT_EQ(object_method_typed(a, sym("shout"), 1, &n, nullptr), 0);
    EXPECT_EQ(a->value, 9);
    EXPECT_NE(object_method_typed(b, sym("shout"), 1, &n, nullptr), 0);
    EXPECT_TRUE(console.contains("doesn't understand \"shout\""));
    object_method_typed(b, sym("bang"), 0, nullptr, nullptr);
    EXPECT_EQ(b->value, -1) << "the class's own messages still reach every instance";

    t_object *mo = object_getmethod_object(&a->ob, sym("shout"));
    ASSERT_NE(mo, nullptr);
    EXPECT_NE(object_attr_get(mo, sym("category")), nullptr) << "a clone of the sticky item";

    // The rows run in order and depend on it: "shout" is deleted with 0 and is then missing, so
    // the same call answers -1. A null object or name gives -2.
    const struct {
        t_kiv_err (*remove)(t_object *, t_symbol *);
        t_object *x;
        t_symbol *name;
        t_kiv_err result;
    } cases[] = {
        {object_chuckmethod, &b->ob, sym("shout"), -1},   // no methods of its own
        {object_chuckmethod, nullptr, sym("shout"), -2},
        {object_deletemethod, &a->ob, nullptr, -2},
        {object_deletemethod, &a->ob, sym("absent"), -1},
        {object_deletemethod, &a->ob, sym("shout"), 0},
        {object_deletemethod, &a->ob, sym("shout"), -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.remove(c.x, c.name), c.result);
    EXPECT_EQ(object_addmethod(nullptr, dispatch_as_method(own_set), "shout", A_LONG, 0), KIV_ERR_INVALID_PTR);

    EXPECT_EQ(object_sticky_clear(&a->ob, sym("sticky_method"), sym("category")), 0);
    EXPECT_EQ(object_sticky_clear(&a->ob, sym("sticky_method"), sym("category")), -1);
    // Clearing "all" succeeds even though the last item has already gone, whereas clearing one
    // missing item, or a table that was never made, answers -1.
    EXPECT_EQ(object_sticky_clear(&a->ob, sym("sticky_method"), sym("all")), 0);
    EXPECT_EQ(object_sticky_clear(&a->ob, sym("nothing_here"), sym("x")), -1);
    EXPECT_EQ(object_sticky(&a->ob, nullptr, sym("x"), category), KIV_ERR_INVALID_PTR);
    freeobject(&a->ob);
    freeobject(&b->ob);
}

// ---- Commands and transforms -------------------------------------------------------------

t_kiv_err cmd_doit(t_object *, t_symbol *s, long ac, t_atom *, t_atom *rv)
{
    atom_setsym(rv, s);
    // Two arguments give 42, which shows that the argument count arrived and that the command's
    // result is passed back unchanged.
    return static_cast<t_kiv_err>(ac + 40);
}

long enable_doit(t_object *, t_symbol *) { return 1; }

// Returns 7 and writes nothing, while its handler returns 0 and writes 99, so a test can tell
// which of the two ran.
t_kiv_err cmd_other(t_object *, t_symbol *, long, t_atom *, t_atom *) { return 7; }

t_kiv_err handle_other(t_object *, t_symbol *, long, t_atom *, t_atom *rv)
{
    atom_setlong(rv, 99);
    return 0;
}

// A marker address that the tests just compare; it is no real dictionary and must not be read or
// freed.
struct _dictionary *g_dictionary = reinterpret_cast<struct _dictionary *>(&g_log);
std::string g_transform_text;

struct _dictionary *fake_sprintf(const char *text)
{
    g_transform_text = text;
    return g_dictionary;
}

t_kivclass *command_class()
{
    static t_kivclass *c = [] {
        t_kivclass *k = class_new("st_commands", nullptr, nullptr, sizeof(Own), nullptr, 0);
        class_addcommand(k, dispatch_as_method(cmd_doit), dispatch_as_method(enable_doit), nullptr, "doit");
        class_addcommand(k, dispatch_as_method(cmd_other), nullptr, dispatch_as_method(handle_other), "other");
        // No method is given for the transforms, so the class supplies its own parser for them.
        // The three differ in what they leave out: "plain" has no label or enabler, and "bare" has
        // no text either.
        class_addtransform(k, nullptr, "describe", "candescribe", "Describe it", "\"key\" : 1");
        class_addtransform(k, nullptr, "plain", nullptr, nullptr, "\"key\" : 2");
        class_addtransform(k, nullptr, "bare", nullptr, nullptr, nullptr);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(Subclass, CommandsAndTheirEnablers)
{
    auto *x = static_cast<Own *>(object_alloc(command_class()));
    method fn = nullptr;
    EXPECT_EQ(object_getcommand(&x->ob, sym("doit"), &fn), 0);
    EXPECT_EQ(fn, dispatch_as_method(cmd_doit));
    EXPECT_EQ(object_getenabler(&x->ob, sym("doit"), &fn), 0);
    EXPECT_EQ(fn, dispatch_as_method(enable_doit));
    EXPECT_EQ(object_getenabler(&x->ob, sym("other"), &fn), -1);
    EXPECT_EQ(object_getcommand(&x->ob, sym("absent"), &fn), -1);
    EXPECT_EQ(object_getcommand(&x->ob, sym("doit"), nullptr), -1);
    EXPECT_EQ(object_commandenabled(&x->ob, sym("doit")), 1);
    // A command without an enabler counts as not enabled, although object_handlecommand below
    // still runs it.
    EXPECT_EQ(object_commandenabled(&x->ob, sym("other")), 0) << "no enabler";

    t_atom args[2];
    atom_setlong(&args[0], 1);
    atom_setlong(&args[1], 2);
    t_atom rv;
    EXPECT_EQ(object_handlecommand(&x->ob, sym("doit"), 2, args, &rv), 42);
    EXPECT_EQ(atom_getsym(&rv), sym("doit"));
    // The command function itself runs here, even though this command has a handler; sending the
    // message "other" is what reaches the handler.
    EXPECT_EQ(object_handlecommand(&x->ob, sym("other"), 0, nullptr, &rv), 7);
    // An unknown command also gives 0, so this result cannot be told from that of a command that
    // returned 0.
    EXPECT_EQ(object_handlecommand(&x->ob, sym("absent"), 0, nullptr, &rv), 0);
    // The message of a command with a handler runs the handler.
    EXPECT_EQ(object_method_typed(x, sym("other"), 0, nullptr, &rv), 0);
    EXPECT_EQ(atom_getlong(&rv), 99);
    EXPECT_EQ(class_addcommand(nullptr, dispatch_as_method(cmd_doit), nullptr, nullptr, "x"), KIV_ERR_INVALID_PTR);
    freeobject(&x->ob);
}

TEST_F(Subclass, TransformsMarkTheirMessageAndMakeADictionary)
{
    t_object *mo = class_getmethod_object(command_class(), sym("describe"));
    ASSERT_NE(mo, nullptr);
    EXPECT_EQ(method_object_getmethod(mo), dispatch_as_method(object_transform_parse));
    EXPECT_EQ(object_attr_getsym(mo, sym("transform")), sym("\"key\" : 1"));
    EXPECT_EQ(object_attr_getsym(mo, sym("transformlabel")), sym("Describe it"));
    EXPECT_EQ(object_attr_getsym(mo, sym("transformenabler")), sym("candescribe"));
    // A label that was not given leaves the attribute out altogether, so readers have to expect
    // null here.
    EXPECT_EQ(object_attr_get(class_getmethod_object(command_class(), sym("plain")), sym("transformlabel")),
              nullptr);

    auto *x = static_cast<Own *>(object_alloc(command_class()));
    // Starts out as the marker, so that finding it equal to made shows that the call wrote to it.
    struct _dictionary *out = g_dictionary;
    // By default the dictionary family makes it (no "@" names: empty).
    struct _dictionary *made = object_transform_parse(&x->ob, sym("describe"), &out);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(out, made);
    EXPECT_EQ(dictionary_getentrycount(made), 0);
    // The dictionary belongs to the caller, who frees it. The marker returned by the fake maker
    // below must not be treated this way.
    object_free(made);
    subclass_set_dictionary_sprintf(fake_sprintf);
    EXPECT_EQ(object_transform_parse(&x->ob, sym("plain"), &out), g_dictionary);
    EXPECT_EQ(out, g_dictionary);
    EXPECT_EQ(g_transform_text, "\"key\" : 2");
    // Without a text there is nothing to make a dictionary from, so the result is null even with
    // the fake maker in place, and an unknown message gives the same answer.
    EXPECT_EQ(object_transform_parse(&x->ob, sym("bare"), &out), nullptr);
    EXPECT_EQ(object_transform_parse(&x->ob, sym("absent"), &out), nullptr);
    freeobject(&x->ob);
    EXPECT_EQ(class_addtransform(nullptr, nullptr, "x", nullptr, nullptr, nullptr), KIV_ERR_INVALID_PTR);
}

}  // namespace
