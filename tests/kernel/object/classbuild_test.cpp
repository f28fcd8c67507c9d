// The typed class builder: the codes it derives or checks land in the
// message list, functions that need no adapting are stored themselves, and
// the adapters it makes (void and narrow results, narrow counts) are called
// correctly by typed and direct sending. The refusals are compile errors,
// tested by the classbuild_compile tests over a fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"

namespace {

using kivtest::afloat;
using kivtest::along;
using kivtest::asym;

// The t_object is the first member, so a t_probe pointer and its object pointer hold the same
// address. The casts below and the comparisons of a returned pointer with ob() or x rely on that.
struct t_probe {
    t_object ob;
    t_atom_long n;
};

// The record of the latest call. A method fills only the fields it deals with, so the others keep
// what an earlier call left there.
struct Seen {
    std::string method;
    t_atom_long n = 0;
    double f = 0;
    t_symbol *s = nullptr;
    long ac = 0;
    std::vector<t_atom> atoms;
    void *object = nullptr;
};

Seen g_seen;

// Keeps the atom count in n, so a test can read from the new object how many creation arguments
// arrived: three atoms give n == 3.
void *probe_new(t_symbol *, long ac, t_atom *)
{
    auto *x = static_cast<t_probe *>(object_alloc(class_findbyname(gensym("nobox"), gensym("cb_probe"))));
    if (x)
        x->n = ac;
    return x;
}

void probe_int(t_probe *x, t_atom_long n)
{
    g_seen.method = "int";
    g_seen.n = n;
    x->n = n;
}

void probe_reset(t_probe *, double f, t_symbol *s)
{
    g_seen.method = "reset";
    g_seen.f = f;
    g_seen.s = s;
}

// The short count is what calls for an adapter here. Returning x gives the sender a pointer it can
// compare with the receiver.
void *probe_anything(void *x, t_symbol *s, short ac, t_atom *av)
{
    g_seen.method = "anything";
    g_seen.s = s;
    g_seen.ac = ac;
    // The atoms are copied, so they can still be checked once the sender's array is gone.
    g_seen.atoms.assign(av, av + ac);
    return x;
}

// Answers on two channels that a test can tell apart: the fixed code 7 as the result, and n plus
// the atom count through rv.
t_kiv_err probe_ask(t_probe *x, t_symbol *, long ac, t_atom *, t_atom *rv)
{
    atom_setlong(rv, x->n + ac);
    return 7;
}

// The int result is the narrow case, and -1 is the value that would show a lost sign when it is
// widened to a word.
int probe_sign(t_probe *x) { return x->n < 0 ? -1 : 1; }

t_atom_long probe_getn(t_probe *x, t_atom_long add) { return x->n + add; }

// Gives n times ten, so a value read through the attribute differs from the field itself and shows
// that the getter ran.
t_kiv_err probe_n_get(t_probe *x, t_object *, long *ac, t_atom **av)
{
    // A block is made only when the caller brought none; otherwise the value goes into the first
    // atom of the caller's own.
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        *ac = 1;
    }
    atom_setlong(*av, x->n * 10);
    return KIV_ERR_NONE;
}

// Undoes the getter's scaling by integer division, so 70 is stored as 7 and 75 would be too. With
// no atoms n becomes 0 and av is not read.
t_kiv_err probe_n_set(t_probe *x, void *, long ac, t_atom *av)
{
    x->n = ac ? atom_getlong(av) / 10 : 0;
    return KIV_ERR_NONE;
}

// The typed accessors of "m" keep its atoms in g_seen and note who asked.
t_kiv_err probe_m_get(t_probe *x, t_object *, long *ac, t_atom **av)
{
    g_seen.method = "m get";
    g_seen.object = x;
    *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom) * (g_seen.atoms.size() + 1))));
    *ac = static_cast<long>(g_seen.atoms.size());
    // The block made above has room for one atom more than is copied, so its size is not zero even
    // when nothing was set. It is new on each call, whatever the caller passed in, and the caller
    // must free it.
    std::copy(g_seen.atoms.begin(), g_seen.atoms.end(), *av);
    return KIV_ERR_NONE;
}

t_kiv_err probe_m_set(t_probe *x, t_object *, long ac, t_atom *av)
{
    g_seen.method = "m set";
    g_seen.object = x;
    g_seen.atoms.assign(av, av + ac);
    return KIV_ERR_NONE;
}

t_kivclass *probe_class()
{
    // The static's initializer runs on the first call only, so the name is registered once and
    // every test shares the same class.
    static t_kivclass *made = [] {
        auto b = classbuild<t_probe>::make<probe_new, nullptr>("cb_probe");
        b.addmethod<probe_int>("int");
        b.addmethod<probe_reset, A_DEFFLOAT, A_DEFSYM>("reset");
        b.addmethod<probe_anything>("anything");
        b.addmethod<probe_ask>("ask");
        b.addmethod<probe_sign>("sign");
        b.addmethod<probe_getn, A_CANT>("getn");
        b.addmethod<method_true, A_CANT>("class_probe");
        // Offset 0 is where the object header lies, not n, so the value has to travel through the
        // two accessors.
        class_addattr(b.klass(), attr_offset_new("n", gensym("long"), 0, classbuild<t_probe>::getter<probe_n_get>(),
                                                 classbuild<t_probe>::setter<probe_n_set>(), 0));
        class_addattr(b.klass(), attribute_new("m", gensym("atom"), 0, attr_getter_typed<probe_m_get>(),
                                               attr_setter_typed<probe_m_set>()));
        // An EXPECT, because an ASSERT returns without a value and cannot be used in a function
        // that returns the class.
        EXPECT_EQ(b.registerclass("nobox"), 0);
        return b.klass();
    }();
    return made;
}

// A message that is absent gives "(none)", which keeps it apart from one whose code list is empty,
// such as "sign".
std::string codes_of(t_messlist *m) { return m ? std::string(m->m_type) : "(none)"; }

class ClassbuildTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_seen = Seen{};
        ASSERT_NE(probe_class(), nullptr);
        x = static_cast<t_probe *>(object_new_typed(gensym("nobox"), gensym("cb_probe"), 0, nullptr));
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override { object_free(x); }
    t_object *ob() { return &x->ob; }
    t_probe *x = nullptr;
};

TEST_F(ClassbuildTest, CodesAreDerivedOrCheckedAsDeclared)
{
    // The braces build each string from the code characters in order, so "reset" expects exactly
    // two characters.
    const struct {
        const char *message;
        std::string codes;
    } cases[] = {
        {"int", {A_LONG}},
        {"reset", {A_DEFFLOAT, A_DEFSYM}},
        {"anything", {A_GIMME}},
        {"ask", {A_GIMMEBACK}},
        {"sign", ""},
        {"getn", {A_CANT}},
        {"class_probe", {A_CANT}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(codes_of(class_mess(probe_class(), gensym(c.message))), c.codes) << c.message;
    EXPECT_EQ(codes_of(probe_class()->c_newmess), std::string{A_GIMME});
}

TEST_F(ClassbuildTest, FunctionsThatNeedNoAdapterAreStoredThemselves)
{
    // So method queries and method objects give back the function registered.
    EXPECT_EQ(class_method(probe_class(), gensym("ask")), dispatch_as_method(probe_ask));
    EXPECT_EQ(class_method(probe_class(), gensym("getn")), dispatch_as_method(probe_getn));
    EXPECT_EQ(class_method(probe_class(), gensym("class_probe")), method_true);
    // A void result is answered through an adapter.
    EXPECT_NE(class_method(probe_class(), gensym("int")), dispatch_as_method(probe_int));
}

TEST_F(ClassbuildTest, TypedSendingReachesTheMethodsWithTheirArguments)
{
    t_atom five = along(5);
    // A void method answers null, never a stray register.
    EXPECT_EQ(typedmess(ob(), gensym("int"), 1, &five), nullptr);
    EXPECT_EQ(g_seen.method, "int");
    EXPECT_EQ(x->n, 5);

    // With no atoms sent, the default codes supply both arguments. SetUp left s null, so the check
    // on s shows that the method was handed a symbol.
    EXPECT_EQ(typedmess(ob(), gensym("reset"), 0, nullptr), nullptr);
    EXPECT_EQ(g_seen.method, "reset");
    EXPECT_EQ(g_seen.f, 0.0);
    EXPECT_EQ(g_seen.s, gensym(""));

    t_atom args[] = {afloat(2.5), asym(gensym("go"))};
    typedmess(ob(), gensym("reset"), 2, args);
    EXPECT_EQ(g_seen.f, 2.5);
    EXPECT_EQ(g_seen.s, gensym("go"));
}

// No message "whatever" was added to the class, so the send falls to "anything", which receives
// the name that was sent as its symbol.
TEST_F(ClassbuildTest, ANarrowCountIsPassedThroughItsAdapter)
{
    t_atom args[] = {along(1), along(2), along(3)};
    EXPECT_EQ(typedmess(ob(), gensym("whatever"), 3, args), ob());
    EXPECT_EQ(g_seen.method, "anything");
    EXPECT_EQ(g_seen.s, gensym("whatever"));
    // Stops the test before atoms[2] is read, since that element exists only if three atoms were
    // recorded.
    ASSERT_EQ(g_seen.ac, 3);
    EXPECT_EQ(g_seen.atoms[2].a_w.w_long, 3);
}

TEST_F(ClassbuildTest, ResultsComeBackWhole)
{
    x->n = -4;
    // A narrow result is widened: -1 stays -1 as a word.
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(ob(), gensym("sign"))), -1);
    // The argument travels as a raw word rather than an atom: -4 + 10 is 6.
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(ob(), gensym("getn"), reinterpret_cast<void *>(10))), 6);
    t_atom rv;
    t_atom two[] = {along(0), along(0)};
    // The method's own code comes back as the result while the value lands in rv: -4 plus two
    // atoms is -2.
    EXPECT_EQ(object_method_typed(ob(), gensym("ask"), 2, two, &rv), 7);
    EXPECT_EQ(rv.a_w.w_long, -2);
}

TEST_F(ClassbuildTest, TheCreationCodesAndAccessorsWork)
{
    t_atom three[] = {along(1), along(2), along(3)};
    auto *y = static_cast<t_probe *>(object_new_typed(gensym("nobox"), gensym("cb_probe"), 3, three));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->n, 3);
    // The setter stores 70 / 10 = 7 in the field, and the getter turns it back into 70.
    EXPECT_EQ(object_attr_setlong(y, gensym("n"), 70), 0);
    EXPECT_EQ(y->n, 7);
    EXPECT_EQ(object_attr_getlong(y, gensym("n")), 70);
    // TearDown frees only the fixture's x, so this second object is freed here.
    object_free(y);
}

// The typed accessor forms take the object's own type: the attribute calls
// them with that object and the values as given, unconverted.
TEST_F(ClassbuildTest, TypedAccessorsAreCalledWithTheirObjectAndValues)
{
    // Three different atom types, so a conversion to any single type on the way would show in the
    // values read back.
    t_atom set[] = {along(4), afloat(2.5), asym("x")};
    ASSERT_EQ(object_attr_setvalueof(ob(), gensym("m"), 3, set), 0);
    EXPECT_EQ(g_seen.method, "m set");
    EXPECT_EQ(g_seen.object, x);
    ASSERT_EQ(g_seen.atoms.size(), 3u);
    // Cleared so that the check after the read cannot pass on the pointer the setter left.
    g_seen.object = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(ob(), gensym("m"), &ac, &av), 0);
    EXPECT_EQ(g_seen.method, "m get");
    EXPECT_EQ(g_seen.object, x);
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(atom_getlong(&av[0]), 4);
    EXPECT_EQ(atom_getfloat(&av[1]), 2.5);
    EXPECT_EQ(atom_getsym(&av[2]), gensym("x"));
    sysmem_freeptr(av);
}

// ---- Kernel classes whose methods take what dispatch never passes ------------------------

// These new methods and the inlet's "checkin" take words only a direct call
// passes; declared direct-only, a typed send is refused with the missing
// arguments error instead of running them on arguments never given.
TEST(ClassbuildKernel, DirectOnlyMethodsRefuseTypedSends)
{
    kivtest::ConsoleSink sink;
    EXPECT_EQ(object_new_typed(gensym("nobox"), gensym("proxy"), 0, nullptr), nullptr);
    EXPECT_TRUE(sink.contains("missing arguments for message \"proxy\""));
    EXPECT_EQ(object_new_typed(gensym("nobox"), gensym("hashtab_entry"), 0, nullptr), nullptr);
    EXPECT_TRUE(sink.contains("missing arguments for message \"hashtab_entry\""));

    // This test does not use the fixture, so it makes sure itself that the probe class is
    // registered before creating an owner by name.
    ASSERT_NE(probe_class(), nullptr);
    auto *owner = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("cb_probe"), 0, nullptr));
    ASSERT_NE(owner, nullptr);
    auto *in = static_cast<t_object *>(inlet_new(owner, nullptr));
    ASSERT_NE(in, nullptr);
    t_atom type = asym(gensym("int"));
    // Drops the messages of the two refused creations, so the next check sees only what the send
    // to the inlet reports.
    sink.clear();
    EXPECT_EQ(typedmess(in, gensym("checkin"), 1, &type), nullptr);
    EXPECT_TRUE(sink.contains("bad arguments for message \"checkin\""));
    // The direct call outlets make still answers.
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(in, gensym("checkin"), gensym("int"))), 0);
    object_free(owner);
}

// The slot count is the hash table's one creation argument.
TEST(ClassbuildKernel, AHashTableIsMadeByNameWithItsSlotCount)
{
    t_atom slots = along(60);
    auto *table = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("hashtab"), 1, &slots));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(object_classname(table), gensym("hashtab"));
    object_free(table);
}

// ---- Seams ----------------------------------------------------------------------------

struct probe_seams {
    // A null member stands for "not given", so a caller can replace one function and leave the
    // other alone.
    int (*one)();
    int (*two)();
};

int one_default() { return 1; }
int two_default() { return 2; }
int two_given() { return 22; }

TEST(ClassbuildSeams, EachMemberGivenReplacesItsDefault)
{
    const probe_seams defaults{one_default, two_default};
    const auto merge = [&](const probe_seams *given) {
        return seams_merge<&probe_seams::one, &probe_seams::two>(defaults, given);
    };
    // With no table given at all, both members come from the defaults.
    const probe_seams none = merge(nullptr);
    EXPECT_EQ(none.one, one_default);
    EXPECT_EQ(none.two, two_default);
    // Only the second member is given: one stays one_default, while two becomes two_given, whose
    // 22 differs from the default's 2.
    const probe_seams half{nullptr, two_given};
    const probe_seams merged = merge(&half);
    EXPECT_EQ(merged.one, one_default);
    EXPECT_EQ(merged.two, two_given);
}

}  // namespace
