// Attribute filters: clip and scale filters on set and get, the 256-atom
// limit of the set path, refusing objects that cannot filter, replacing a
// set filter, callback filters, and the typed setter that forwards a value
// to a method object.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "kernel/object/dispatch_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"

namespace
{

using kivtest::afloat;
using kivtest::along;
using kivtest::asym;
using kivtest::ConsoleSink;

// The header must stay first for the casts from object_alloc. The fields are targets for
// attributes of three types and are reached by offset.
struct Owner {
    t_object ob;
    double f;
    t_atom_long l;
    t_symbol *s;
};

// The class declares no attributes itself. The tests create free-standing ones and pass the owner
// to their accessors, so each test can install filters without affecting the others.
t_kivclass *owner_class() { return kivtest::nobox_class("af_owner", sizeof(Owner)); }

// Holds the object whose fields are set, together with everything passed to keep, which is freed
// in the order it was added and before the owner. A filter installed on an attribute must not be
// kept as well, because the attribute frees it.
class AttrFilterTest : public testing::Test
{
protected:
    void SetUp() override { owner_ = static_cast<Owner *>(object_alloc(owner_class())); }
    void TearDown() override
    {
        for (t_object *x : made_)
            object_free(x);
        object_free(owner_);
    }
    t_object *keep(t_object *x)
    {
        made_.push_back(x);
        return x;
    }
    // With null accessors the attribute gets the default offset ones, so a test sees the plain
    // load and store until it adds a filter.
    t_object *offset_attr(const char *type, size_t offset)
    {
        return keep(attr_offset_new("v", gensym(type), 0, nullptr, nullptr, static_cast<long>(offset)));
    }
    // Sets one atom through the attribute's "set" accessor (filters applied).
    void set(t_object *attr, t_atom a)
    {
        // The accessor is looked up on every call because installing a filter replaces it. The
        // atom is a by-value copy, so a filter that rewrites it in place does not change the
        // caller's atom.
        dispatch_call<t_kiv_err>(attr_getmethod(attr, gensym("set")), owner_, attr, 1L, &a);
    }
    t_atom get(t_object *attr)
    {
        t_atom out;
        // The count and pointer offer the accessor room for one atom. Only that local atom is
        // returned, so the value has to be written into it.
        long ac = 1;
        t_atom *av = &out;
        dispatch_call<t_kiv_err>(attr_getmethod(attr, gensym("get")), owner_, attr, &ac, &av);
        return out;
    }
    Owner *owner_ = nullptr;

private:
    std::vector<t_object *> made_;
};

TEST_F(AttrFilterTest, ClipSetFilterClipsThenTruncatesForIntegers)
{
    t_object *f = offset_attr("float64", offsetof(Owner, f));
    // The bounds are 0 and 1 with both switched on, so 2.5 is stored as 1 and -3 as 0.
    ASSERT_EQ(attr_addfilterset_clip(f, 0, 1, 1, 1), 0);
    EXPECT_EQ(attr_getmethod(f, gensym("set")), dispatch_as_method(attr_filterset_wrap));
    set(f, afloat(2.5));
    EXPECT_EQ(owner_->f, 1.0);
    set(f, along(-3));
    EXPECT_EQ(owner_->f, 0.0);
    set(f, afloat(NAN));
    EXPECT_TRUE(std::isnan(owner_->f));  // NaN passes both bounds

    t_object *l = offset_attr("long", offsetof(Owner, l));
    attr_addfilterset_clip(l, 0, 1, 1, 1);
    // Starting from 5 makes the next result meaningful: 0.7 lies within the bounds and is then cut
    // to 0 by the integer field, which differs from a field that was never written.
    owner_->l = 5;
    set(l, afloat(0.7));
    EXPECT_EQ(owner_->l, 0);
    set(l, afloat(1.9));
    EXPECT_EQ(owner_->l, 1);
}

TEST_F(AttrFilterTest, ClipScaleStoresScaledAndReadsBackUnscaled)
{
    t_object *f = offset_attr("float64", offsetof(Owner, f));
    // Setting multiplies first and clips afterwards: 0.5 becomes 50, while 3 becomes 300 and is
    // held to 100. Getting divides by the same factor, so 50 reads back as 0.5.
    ASSERT_EQ(attr_addfilter_clip_scale(f, 100, 0, 100, 1, 1), 0);
    set(f, afloat(0.5));
    EXPECT_DOUBLE_EQ(owner_->f, 50.0);
    t_atom out = get(f);
    EXPECT_EQ(out.a_type, A_FLOAT);
    EXPECT_DOUBLE_EQ(out.a_w.w_float, 0.5);
    set(f, afloat(3));
    EXPECT_DOUBLE_EQ(owner_->f, 100.0);
}

TEST_F(AttrFilterTest, ClipFilterReadsSymbolsAndLeavesOtherTypesAlone)
{
    ConsoleSink sink;
    t_object *clip = keep(attr_filter_clip_new());
    // Symbols are parsed as numbers and replaced in place by floats. "abc" does not parse, so it
    // becomes 0 with a warning, and "0.25" becomes 0.25 silently.
    t_atom v[2] = {asym("abc"), asym("0.25")};
    attr_filter_clip_filter(clip, nullptr, 2, v);
    EXPECT_EQ(v[0].a_type, A_FLOAT);
    EXPECT_EQ(v[0].a_w.w_float, 0.0);
    EXPECT_EQ(v[1].a_w.w_float, 0.25);
    EXPECT_EQ(sink.texts(KIV_POST_WARNING), std::vector<std::string>{"abc: bad number"});

    object_attr_setsym(clip, gensym("type"), gensym("symbol"));
    t_atom big = afloat(7);
    attr_filter_clip_filter(clip, nullptr, 1, &big);
    EXPECT_EQ(big.a_w.w_float, 7.0);
    EXPECT_EQ(attr_filter_clip_filter(nullptr, nullptr, 1, &big), -2);
}

TEST_F(AttrFilterTest, ClipFilterIsConfiguredThroughItsAttributes)
{
    t_object *clip = keep(attr_filter_clip_new());
    EXPECT_EQ(object_attr_getsym(clip, gensym("type")), gensym("float64"));
    EXPECT_EQ(object_attr_getfloat(clip, gensym("scale")), 1.0);
    EXPECT_EQ(object_attr_getlong(clip, gensym("usemin")), 1);
    EXPECT_EQ(object_attr_getlong(clip, gensym("usescale")), 0);
    // Only the bound is changed here, and the filter uses it on the next call, so 12 comes out as
    // 10.
    object_attr_setfloat(clip, gensym("max"), 10);
    t_atom v = afloat(12);
    attr_filter_clip_filter(clip, nullptr, 1, &v);
    EXPECT_EQ(v.a_w.w_float, 10.0);
}

TEST_F(AttrFilterTest, SetFiltersSeeAtMost256Atoms)
{
    t_object *attr = keep(attribute_new("many", gensym("long"), 0, nullptr, nullptr));
    attr_addfilterset_clip(attr, 0, 1000, 1, 1);
    std::vector<t_atom> atoms(300, along(5));
    // The count travels as a pointer-sized argument because the message call is untyped. All
    // values lie within the bounds, so the size of 256 comes from the limit and not from clipping.
    object_method(attr, gensym("set"), nullptr, reinterpret_cast<void *>(300), atoms.data());
    EXPECT_EQ(attribute_getsize(attr), 256);
}

TEST_F(AttrFilterTest, ObjectsThatCannotFilterAreRefused)
{
    t_object *attr = offset_attr("long", offsetof(Owner, l));
    // A refused object stays with the caller, which is why this one is kept. The attribute is left
    // with no filter and its original setter.
    t_object *notfilter = keep(static_cast<t_object *>(object_alloc(owner_class())));
    EXPECT_EQ(attr_filterset(attr, notfilter), -1);
    EXPECT_EQ(attr_filterget(attr, notfilter), -1);
    EXPECT_EQ(attr_get_filterset(attr), nullptr);
    EXPECT_EQ(attr_getmethod(attr, gensym("set")), dispatch_as_method(attr_offset_set));
    EXPECT_EQ(attr_filterset(nullptr, nullptr), -2);
    EXPECT_EQ(attr_filterset_wrap(owner_, attr, 0, nullptr), -2);
}

TEST_F(AttrFilterTest, ReplacingASetFilterFreesTheOldOneButNotItself)
{
    t_object *attr = offset_attr("long", offsetof(Owner, l));
    // Not passed to keep, since the attribute owns the filter once it is installed. Replacing it
    // frees it, so the pointer must not be used after the second filter goes in.
    t_object *first = attr_filter_clip_new();
    ASSERT_EQ(attr_filterset(attr, first), 0);
    // The same filter again: it stays and stays valid.
    ASSERT_EQ(attr_filterset(attr, first), 0);
    EXPECT_EQ(object_isnogood(first), 0);
    t_object *second = attr_filter_clip_new();
    ASSERT_EQ(attr_filterset(attr, second), 0);
    EXPECT_EQ(attr_get_filterset(attr), second);
}

// Works in place on the atoms, as a callback filter must for its result to be used, and does
// nothing for a count of zero.
t_kiv_err double_it(void *, t_object *, long ac, t_atom *av)
{
    for (long i = 0; i < ac; ++i)
        atom_setlong(av + i, atom_getlong(av + i) * 2);
    return 0;
}

TEST_F(AttrFilterTest, ProcFiltersCallTheirFunction)
{
    t_object *attr = offset_attr("long", offsetof(Owner, l));
    ASSERT_EQ(attr_addfilterset_proc(attr, dispatch_as_method(double_it)), 0);
    set(attr, along(21));
    EXPECT_EQ(owner_->l, 42);
    // The two filters act independently: 21 is stored as 42, and reading doubles that to 84
    // without changing the field.
    ASSERT_EQ(attr_addfilterget_proc(attr, dispatch_as_method(double_it)), 0);
    t_atom got = get(attr);
    EXPECT_EQ(atom_getlong(&got), 84);

    t_object *empty = keep(attr_filter_proc_new(nullptr));
    t_atom a = along(3);
    // Without a function the filter reports an error and leaves the atom as it was.
    EXPECT_EQ(attr_filter_proc_filter(empty, nullptr, 1, &a, owner_, attr), -2);
    EXPECT_EQ(atom_getlong(&a), 3);
    attr_filter_proc_setproc(empty, dispatch_as_method(double_it));
    EXPECT_EQ(attr_filter_proc_getproc(empty), dispatch_as_method(double_it));
    EXPECT_EQ(attr_addfilterset_proc(nullptr, nullptr), -1);
}

// ---- The typed setter ------------------------------------------------------------------------

std::vector<std::string> g_calls;

// Receives the raw atom list and logs the name it was called by, the count and the first value.
// The first atom is read only when there is one.
void *take_any(Owner *x, t_symbol *s, long ac, t_atom *av)
{
    g_calls.push_back(std::string(s->s_name) + " " + std::to_string(ac) + " " +
                      std::to_string(ac ? atom_getlong(av) : 0));
    x->l = ac;
    return nullptr;
}

void *take_float(Owner *x, double f)
{
    x->f = f;
    g_calls.push_back("float");
    return nullptr;
}

TEST_F(AttrFilterTest, TypedSetterForwardsToTheMethodObject)
{
    ConsoleSink sink;
    g_calls.clear();
    t_object *attr =
        keep(attribute_new("v", gensym("long"), 0, nullptr, dispatch_as_method(attr_typedfun_set)));
    t_atom two[2] = {along(5), along(6)};
    // The target method object is looked up in the attribute's own "typedfun" attribute. Until
    // that exists the call posts an error, yet still returns 0.
    EXPECT_EQ(attr_typedfun_set(owner_, attr, 2, two), 0);
    EXPECT_EQ(sink.texts(KIV_POST_ERROR), std::vector<std::string>{"attr_typedfun_set: no method object"});

    t_object *anything = keep(method_object_new(dispatch_as_method(take_any), "seeit", A_GIMME, 0));
    t_atom mo = kivtest::aobj(anything);
    object_addattr_atoms(attr, "typedfun", gensym("object"), 0, 1, &mo);
    attr_typedfun_set(owner_, attr, 2, two);
    EXPECT_EQ(g_calls, std::vector<std::string>{"seeit 2 5"});

    t_object *typed = keep(method_object_new(dispatch_as_method(take_float), "f", A_FLOAT, 0));
    mo = kivtest::aobj(typed);
    // Swapping the method object changes how the next value is passed: this one declares a float
    // argument, so the long 4 arrives as the double 4.0.
    object_attr_setvalueof(attr, gensym("typedfun"), 1, &mo);
    t_atom one = along(4);
    attr_typedfun_set(owner_, attr, 1, &one);
    EXPECT_EQ(owner_->f, 4.0);
    EXPECT_EQ(attr_typedfun_set(owner_, nullptr, 1, &one), -2);
}

}  // namespace
