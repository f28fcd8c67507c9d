// Compiled by the classbuild_compile tests, never linked. With no CASE it
// must compile: every kind of method the builder accepts. Each CASE breaks
// one rule and must fail to compile with that rule's message (the test
// matches the message, so a fixture that fails for another reason fails
// the test).
#include "kernel/object/classbuild.h"

namespace {

struct t_foo {
    t_object ob;
    t_atom_long n;
};
struct t_other {
    t_object ob;
};

void *foo_new(t_symbol *, long, t_atom *) { return nullptr; }
t_foo *foo_new_typed(t_atom_long, double) { return nullptr; }
void *foo_new_direct(long, t_atom *) { return nullptr; }
void foo_free(t_foo *) {}
void foo_int(t_foo *, t_atom_long) {}
void foo_set(t_foo *, t_symbol *, double, t_object *) {}
void foo_reset(t_foo *, double) {}
void foo_list(t_foo *, t_symbol *, long, t_atom *) {}
void *foo_shortlist(void *, t_symbol *, short, t_atom *) { return nullptr; }
t_kiv_err foo_ask(t_foo *, t_symbol *, long, t_atom *, t_atom *) { return 0; }
t_atom_long foo_getsize(t_foo *, long *) { return 0; }
int foo_narrow(t_object *) { return 0; }
void foo_five(t_foo *, t_atom_long, t_atom_long, t_symbol *, t_atom_long, t_atom_long) {}
t_kiv_err foo_n_get(t_foo *, t_object *, long *, t_atom **) { return 0; }
// The exported C calls are noexcept under C++.
void foo_nothrow(t_foo *, t_atom_long) noexcept {}
void *foo_nothrow_any(void *, ...) noexcept { return nullptr; }
t_kiv_err foo_n_set(t_foo *, void *, long, t_atom *) { return 0; }

// Each breaks one rule.
void other_int(t_other *, t_atom_long) {}
void foo_intarg(t_foo *, int) {}
void foo_floatarg(t_foo *, float) {}
void foo_mix(t_foo *, t_atom_long, t_atom_long, t_atom_long, t_atom_long, double) {}
double foo_double(t_foo *) { return 0; }
void foo_halfgimme(t_foo *, t_symbol *, long) {}
void foo_back(t_foo *, t_symbol *, long, t_atom *, t_atom *) {}
long foo_new_long(long) { return 0; }
void foo_free2(t_foo *, long) {}
t_kiv_err foo_badget(t_foo *, t_object *, long, t_atom *) { return 0; }
t_kiv_err foo_badset(long, t_object *, long, t_atom *) { return 0; }
void foo_seven(t_foo *, t_atom_long, t_atom_long, t_atom_long, t_atom_long, t_atom_long, t_atom_long,
               t_atom_long, t_atom_long) {}

// Callbacks: a queue task, a deferred call taking a short count and
// leaving out the atoms, a walk's step, a definer; and the ones refused.
void foo_tick(t_foo *) {}
void foo_deferred(t_foo *, t_symbol *, short) {}
void *foo_step(t_hashtab_entry *, void *) { return nullptr; }
void foo_define() {}
void foo_tick_double(double) {}
void foo_deferred_float(t_foo *, t_symbol *, double) {}
void foo_tick_many(t_foo *, t_symbol *, long, t_atom *, t_atom *) {}

}  // namespace

void classbuild_fixture()
{
    auto b = classbuild<t_foo>::make<foo_new, foo_free>("foo");
    (void)classbuild<t_foo>::make<foo_new_typed, nullptr>("foo_typed");
    (void)classbuild<t_foo>::make<foo_new_direct, foo_free, A_CANT>("foo_direct");
    (void)classbuild<t_foo>::make<nullptr, nullptr>("foo_none");
    b.addmethod<foo_int>("int");
    b.addmethod<foo_int, A_DEFLONG>("deflong");
    b.addmethod<foo_set>("set");
    b.addmethod<foo_set, A_DEFSYM, A_DEFFLOAT, A_OBJ>("defset");
    b.addmethod<foo_reset, A_DEFFLOAT>("reset");
    b.addmethod<foo_list>("list");
    b.addmethod<foo_list, 65>("list65");
    b.addmethod<foo_shortlist>("anything");
    b.addmethod<foo_ask>("ask");
    b.addmethod<foo_getsize, A_CANT>("getsize");
    b.addmethod<method_true, A_CANT>("class_foo");
    b.addmethod<foo_narrow>("narrow");
    b.addmethod<foo_five>("five");
    b.addmethod<foo_nothrow>("nothrow");
    b.addmethod<foo_nothrow_any, A_CANT>("nothrow_any");
    b.addtypedwrapper<foo_int>("getsize");
    (void)classbuild<t_foo>::getter<foo_n_get>();
    (void)classbuild<t_foo>::setter<foo_n_set>();
    (void)attr_getter_typed<foo_n_get>();
    (void)attr_setter_typed<foo_n_set>();
    classbuild<t_foo>::c_new<foo_free>(gensym("foo"), 0, 0);
    classbuild<t_foo>::c_addmess<foo_int>(gensym("int"));
    (void)b.registerclass("nobox");

    t_foo *foo = nullptr;
    (void)qelem_new_typed<foo_tick>(foo);
    (void)clock_new_typed<foo_tick>(static_cast<t_object *>(nullptr));
    (void)defer_low_typed<foo_deferred>(foo, nullptr, 0, nullptr);
    quittask_install_typed<foo_tick>(foo);
    quittask_remove_typed<foo_tick>();
    (void)hashtab_funall_typed<foo_step>(nullptr, foo);
    (void)classbuild_callback<foo_define, void>();

#if CASE == 1  // the object parameter is another class's
    b.addmethod<other_int>("int");
#elif CASE == 2  // an argument type with no code
    b.addmethod<foo_intarg>("int");
#elif CASE == 3
    b.addmethod<foo_floatarg>("float");
#elif CASE == 4  // declared codes disagree with the signature
    b.addmethod<foo_int, A_FLOAT>("int");
#elif CASE == 5
    b.addmethod<foo_reset, A_DEFLONG>("reset");
#elif CASE == 6  // wrong number of codes
    b.addmethod<foo_set, A_SYM>("set");
#elif CASE == 7  // A_GIMME on a function that is not one
    b.addmethod<foo_halfgimme, A_GIMME>("list");
#elif CASE == 8  // A_GIMMEBACK must answer t_kiv_err
    b.addmethod<foo_back>("back");
#elif CASE == 9  // dispatch cannot call a float among five arguments
    b.addmethod<foo_mix>("mix");
#elif CASE == 10  // a floating result cannot be handed back
    b.addmethod<foo_double>("double");
#elif CASE == 11  // a variadic function is for direct calls only
    b.addmethod<method_true>("true");
#elif CASE == 12  // A_CANT stands alone
    b.addmethod<foo_int, A_LONG, A_CANT>("int");
#elif CASE == 13  // the new method returns the object
    (void)classbuild<t_foo>::make<foo_new_long, nullptr>("bad");
#elif CASE == 14  // the free method takes the object alone
    (void)classbuild<t_foo>::make<nullptr, foo_free2>("bad");
#elif CASE == 15  // a getter with a setter's shape
    (void)classbuild<t_foo>::getter<foo_badget>();
#elif CASE == 16  // more codes than a message-list entry holds
    b.addmethod<foo_seven>("seven");
#elif CASE == 17  // the old-style calls check too
    classbuild<t_foo>::c_addmess<foo_int, A_SYM>(gensym("int"));
#elif CASE == 18  // a typed wrapper is typed
    b.addtypedwrapper<foo_getsize, A_CANT>("getsize");
#elif CASE == 19  // a callback's parameter that the call cannot pass
    (void)qelem_new_typed<foo_tick_double>(foo);
#elif CASE == 20
    (void)defer_typed<foo_deferred_float>(foo, nullptr, 0, nullptr);
#elif CASE == 21  // more parameters than the call passes
    (void)qelem_new_typed<foo_tick_many>(foo);
#elif CASE == 22  // the owner is another class's object
    t_other *other = nullptr;
    (void)clock_new_typed<foo_tick>(other);
#elif CASE == 23  // a result the call cannot take
    (void)classbuild_callback<foo_tick, t_atom_long, void *>();
#elif CASE == 24  // a typed getter of a setter's shape
    (void)attr_getter_typed<foo_badget>();
#elif CASE == 25  // a typed setter whose object is not an object pointer
    (void)attr_setter_typed<foo_badset>();
#endif
}
