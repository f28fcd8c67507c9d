// Mappable classes: the declaration's prototypes and hidden attributes,
// the object's range and its parameter's range kept in step both ways
// (attribute pairs, a size attribute, a pair of functions, read-only
// ranges the parameter follows), information by key and class defaults.
#include <gtest/gtest.h>

#include <string>

#include "kiv/eventcontext.h"
#include "kiv/parameter.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/paramobject_internal.h"
#include "tests/support/console_sink.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// A box with a value and a range of its own: lo and hi, a size, a mode
// whose change changes the range, and whether it has a range at all.
struct PMap {
    // The object header has to stay the first member, since the code below casts between PMap and
    // t_object pointers.
    t_object ob;
    double value;
    double lo, hi;
    t_atom_long size;
    t_atom_long mode;
    t_atom_long has;
    // Counts calls of pmap_range_set. Writes that arrive through the lo and hi attributes do not
    // change it.
    t_atom_long minmax_sets;
};

// s is the name of the class being created, which lets this one constructor serve the classes that
// pmap_class registers under different names.
void *pmap_new(t_symbol *s, long, t_atom *)
{
    auto *x = static_cast<PMap *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (!x)
        return nullptr;
    x->lo = 0;
    x->hi = 10;
    x->size = 4;
    x->has = 1;
    return x;
}

// atom_alloc uses the caller's atoms when there are some and allocates otherwise, in which case
// the caller frees them.
t_kiv_err pmap_getvalueof(PMap *x, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -4;
    atom_setfloat(*av, x->value);
    return 0;
}

// An empty message leaves the value alone and still counts as success.
t_kiv_err pmap_setvalueof(PMap *x, long ac, t_atom *av)
{
    if (ac > 0 && av)
        x->value = atom_getfloat(av);
    return 0;
}

long pmap_has(t_object *x) { return reinterpret_cast<PMap *>(x)->has; }
void pmap_set_has(t_object *x, long flag) { reinterpret_cast<PMap *>(x)->has = flag; }

// The functions of override kind 3: the range is lo .. hi scaled by the
// mode (the watched attribute).
long pmap_range_get(t_object *o, double *lo, double *hi)
{
    // With hi at 10 and mode at 2 the maximum is 10 * (2 + 1) = 30, so a change of mode alone
    // changes the range.
    auto *x = reinterpret_cast<PMap *>(o);
    *lo = x->lo;
    *hi = x->hi * (x->mode + 1);
    return 0;
}

// Stores hi unscaled, so pmap_range_get gives the same pair back while mode is 0.
long pmap_range_set(t_object *o, double lo, double hi)
{
    auto *x = reinterpret_cast<PMap *>(o);
    x->lo = lo;
    x->hi = hi;
    ++x->minmax_sets;
    return 0;
}

// A class of the name declared with the record (flags, override kind,
// fields), registered once.
t_kivclass *pmap_class(const char *name, t_parameter_mappable_info info, t_parameter_mappable_info *filled = nullptr,
                       bool clipped = false)
{
    // For a name already registered, info, filled and clipped are ignored. Tests that share a name
    // therefore have to pass the same record, and filled is written on the first call alone.
    if (t_kivclass *c = class_getifloaded(gensym("box"), gensym(name)))
        return c;
    auto b = classbuild<PMap>::make<pmap_new, nullptr>(name);
    b.addmethod<pmap_getvalueof, A_CANT>("getvalueof");
    b.addmethod<pmap_setvalueof, A_CANT>("setvalueof");
    // The attributes are added before the class is declared mappable, because the record refers to
    // them by name.
    class_addattr(b.klass(), attr_offset_new("lo", gensym("float64"), 0, nullptr, nullptr, offsetof(PMap, lo)));
    class_addattr(b.klass(), attr_offset_new("hi", gensym("float64"), 0, nullptr, nullptr, offsetof(PMap, hi)));
    class_addattr(b.klass(), attr_offset_new("size", gensym("long"), 0, nullptr, nullptr, offsetof(PMap, size)));
    class_addattr(b.klass(), attr_offset_new("mode", gensym("long"), 0, nullptr, nullptr, offsetof(PMap, mode)));
    // Limits lo and hi each to 0 to 100 on every set, at both ends.
    if (clipped)
        for (const char *end : {"lo", "hi"})
            attr_addfilterset_clip(class_attr_get(b.klass(), gensym(end)), 0, 100, 1, 1);
    b.registerclass("box");
    // The declaration fills in getters that the record leaves empty. It works on the local copy,
    // so a caller sees them through filled alone.
    class_parameter_mappable(b.klass(), &info);
    if (filled)
        *filled = info;
    return b.klass();
}

// The fields not named here start as null, which leaves them for the declaration to fill in.
t_parameter_mappable_info record(long flags, long kind = 0, void *f1 = nullptr, void *f2 = nullptr, void *f3 = nullptr)
{
    t_parameter_mappable_info info{};
    info.flags = flags;
    info.override_kind = kind;
    info.override1 = f1;
    info.override2 = f2;
    info.override3 = f3;
    return info;
}

class ParamClassMap : public testing::Test {
protected:
    // A new box of the class with parameter mode on: its object.
    PMap *make(const char *name)
    {
        // Switching parameter_enable on creates the parameter object that companion() returns. A
        // test that must change the object before that has to build the box itself.
        t_object *box = objectbox(patcher_.get(), name);
        auto *x = box ? reinterpret_cast<PMap *>(jbox_get_object(box)) : nullptr;
        if (x)
            object_attr_setlong(x, sym("parameter_enable"), 1);
        return x;
    }
    static t_param_object *companion(PMap *x) { return param_object_cast(object_parameter_getparameter(&x->ob)); }
    static std::string text(void *x, const char *name) { return attr_text(static_cast<t_object *>(x), name); }
    static void set(void *x, const char *name, const char *value) { set_text(static_cast<t_object *>(x), name, value); }

    ConsoleSink sink_;
    Patcher patcher_;
};

TEST_F(ParamClassMap, ToggleKindsGiveEnumParametersOfTheirItems)
{
    t_parameter_mappable_info filled{};
    t_kivclass *c = pmap_class("pmapoffon", record(2), &filled);
    // The record left both getters null, so these two were chosen by the declaration from the
    // flags.
    EXPECT_EQ(reinterpret_cast<void *>(filled.enum_getter), reinterpret_cast<void *>(object_parameter_enum_toggle_offon));
    EXPECT_EQ(reinterpret_cast<void *>(filled.hasminmax_getter), reinterpret_cast<void *>(object_parameter_hasminmax_true));
    // The record names no override, so there is nothing to write a range to and the range
    // attribute is marked read-only.
    EXPECT_EQ(class_attr_attr_get(c, sym("##parameter_minmax##"), sym("readonly")) != nullptr, true);
    PMap *x = make("pmapoffon");
    ASSERT_NE(x, nullptr);
    t_param_object *p = companion(x);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->type, PARAM_TYPE_ENUM);
    EXPECT_EQ(text(p, "parameter_enum"), "off on");

    pmap_class("pmapzeroone", record(1));
    PMap *z = make("pmapzeroone");
    EXPECT_EQ(text(companion(z), "parameter_enum"), "0 1");

    pmap_class("pmapbyte", record(5));
    PMap *b = make("pmapbyte");
    EXPECT_EQ(companion(b)->type, PARAM_TYPE_INT);
    EXPECT_EQ(text(companion(b), "parameter_range"), "0 255");

    // A second declaration changes nothing.
    t_parameter_mappable_info again = record(4);
    // The getter stays null in the check below because a class that is already declared does not
    // get its record filled in again.
    class_parameter_mappable(c, &again);
    EXPECT_EQ(again.hasminmax_getter, nullptr);
    PMap *x2 = make("pmapoffon");
    EXPECT_EQ(companion(x2)->type, PARAM_TYPE_ENUM);
}

TEST_F(ParamClassMap, AnAttributePairAndItsParameterFollowEachOther)
{
    pmap_class("pmapattrs", record(6, PARAM_MAPPABLE_ATTRIBUTES, gensym("lo"), gensym("hi")));
    PMap *x = make("pmapattrs");
    t_param_object *p = companion(x);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->type, PARAM_TYPE_INT);
    // 0 and 10 are the values set in pmap_new, so the range was read from the object when the
    // parameter was made.
    EXPECT_EQ(text(p, "parameter_range"), "0 10") << "the parameter starts from the object's range";

    set(p, "parameter_range", "2 50");
    EXPECT_EQ(x->lo, 2);
    EXPECT_EQ(x->hi, 50);
    EXPECT_EQ(text(p, "parameter_range"), "2 50");

    set(x, "hi", "80");
    // Changing hi alone must keep the 2 that the parameter wrote to lo before.
    EXPECT_EQ(text(p, "parameter_range"), "2 80") << "the object's own maximum reaches the parameter";
    set(x, "lo", "-5");
    EXPECT_EQ(text(p, "parameter_range"), "-5 80");
    EXPECT_EQ(x->lo, -5);

    long ac = 0;
    t_atom *av = nullptr;
    // The pair attribute reports the object's own lo and hi. The atoms are allocated for the
    // caller, who frees them.
    ASSERT_EQ(object_attr_getvalueof(x, sym("##parameter_minmax##"), &ac, &av), 0);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(atom_getfloat(av + 1), 80);
    sysmem_freeptr(av);
    t_atom pair[2];
    atom_setfloat(pair, 1);
    atom_setfloat(pair + 1, 9);
    // The -1 does not mean that the pair was refused: hi is 9 afterwards.
    EXPECT_EQ(object_parameter_minmax_set(&x->ob, nullptr, 2, pair), -1) << "callers read the pair back";
    EXPECT_EQ(x->hi, 9);
}

TEST_F(ParamClassMap, ASizeAttributeSetsTheRangeFromItsItemCount)
{
    pmap_class("pmapsize", record(4 | PARAM_MAPPABLE_OVERRIDE, PARAM_MAPPABLE_SIZE, gensym("size")));
    PMap *x = make("pmapsize");
    t_param_object *p = companion(x);
    ASSERT_NE(p, nullptr);
    set(x, "size", "8");
    // Eight items are numbered from 0, so the range ends at 7. The other way round, the range 0 to
    // 2 below covers 2 + 1 = 3 items.
    EXPECT_EQ(x->size, 8);
    EXPECT_EQ(text(p, "parameter_range"), "0 7");
    set(p, "parameter_range", "0 2");
    EXPECT_EQ(x->size, 3) << "the parameter's range writes the item count";
}

TEST_F(ParamClassMap, FunctionsWithoutASetterGiveARangeTheParameterFollows)
{
    t_parameter_mappable_info filled{};
    t_kivclass *c = pmap_class("pmapfollow",
                               record(PARAM_MAPPABLE_OVERRIDE, PARAM_MAPPABLE_FUNCTIONS,
                                      reinterpret_cast<void *>(pmap_range_get), nullptr, gensym("mode")),
                               &filled);
    // The record has a getter but no setter, and that makes the range read-only.
    EXPECT_NE(class_attr_attr_get(c, sym("##parameter_minmax##"), sym("readonly")), nullptr);
    PMap *x = make("pmapfollow");
    t_param_object *p = companion(x);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->type, PARAM_TYPE_FLOAT) << "no prototype type: a Float, the object having a range";
    EXPECT_EQ(text(p, "parameter_range"), "0. 10.");
    set(p, "parameter_range", "3 4");
    // The parameter's 3 to 4 cannot be stored in the object, so the parameter goes back to what
    // pmap_range_get reports.
    EXPECT_EQ(text(p, "parameter_range"), "0. 10.") << "the object keeps its range and the parameter follows";
    EXPECT_EQ(x->minmax_sets, 0);
    EXPECT_EQ(p->mmax, 10);

    set(x, "mode", "2");
    // mode is the watched attribute named in the record. Setting it to 2 makes the maximum 10 * 3
    // = 30.
    EXPECT_EQ(text(p, "parameter_range"), "0. 30.") << "a change of the watched attribute is read again";
    EXPECT_EQ(p->mmax, 30);

    // With a setter the object takes the range.
    pmap_class("pmapwrite", record(6, PARAM_MAPPABLE_FUNCTIONS, reinterpret_cast<void *>(pmap_range_get),
                                   reinterpret_cast<void *>(pmap_range_set)));
    PMap *w = make("pmapwrite");
    EXPECT_EQ(w->hi, 10) << "a new parameter takes the object's range";
    set(companion(w), "parameter_range", "3 40");
    // At least one call is asked for and not exactly one, so the test does not depend on how often
    // the range is written.
    EXPECT_GE(w->minmax_sets, 1);
    EXPECT_EQ(w->lo, 3);
    EXPECT_EQ(text(companion(w), "parameter_range"), "3 40");
}

TEST_F(ParamClassMap, AnObjectWithoutARangeBecomesABlob)
{
    t_parameter_mappable_info info = record(0);
    // Given in the record, so the getter that always answers true is not filled in and the object
    // itself says whether it has a range.
    info.hasminmax_getter = classbuild_exact(pmap_has);
    pmap_class("pmaphas", info);
    // Built by hand instead of with make(), because has must be 0 before parameter mode is
    // switched on. The type is chosen at that moment.
    t_object *box = objectbox(patcher_.get(), "pmaphas");
    auto *none = reinterpret_cast<PMap *>(jbox_get_object(box));
    none->has = 0;
    object_attr_setlong(none, sym("parameter_enable"), 1);
    EXPECT_EQ(companion(none)->type, PARAM_TYPE_BLOB);
    PMap *with = make("pmaphas");
    EXPECT_EQ(companion(with)->type, PARAM_TYPE_FLOAT);
    EXPECT_EQ(text(with, "##parameter_hasminmax##"), "1");
}

// An untyped object of a parameter class takes its own range when it says
// it has one; switched on by mapping it is first asked to have one.
TEST_F(ParamClassMap, AMappableObjectTakesItsOwnRangeWhenItHasOne)
{
    t_parameter_mappable_info info = record(PARAM_MAPPABLE_OVERRIDE, PARAM_MAPPABLE_FUNCTIONS,
                                            reinterpret_cast<void *>(pmap_range_get),
                                            reinterpret_cast<void *>(pmap_range_set));
    info.hasminmax_getter = classbuild_exact(pmap_has);
    info.hasminmax_setter = classbuild_exact(pmap_set_has);
    pmap_class("pmaphasrange", info);
    // has is what the object says before parameter mode goes on, mapping whether a mapping context
    // is active then. The last two rows both start from 0, and mapping alone turns the Blob into a
    // Float.
    const struct {
        t_atom_long has;
        bool mapping;
        long type;
    } cases[] = {{1, false, PARAM_TYPE_FLOAT}, {0, false, PARAM_TYPE_BLOB}, {0, true, PARAM_TYPE_FLOAT}};
    for (const auto &c : cases) {
        t_object *box = objectbox(patcher_.get(), "pmaphasrange");
        auto *x = reinterpret_cast<PMap *>(jbox_get_object(box));
        ASSERT_NE(x, nullptr);
        // Differs from the 0 to 10 of the constructor, so the parameter's limits show that the
        // object's current range was read.
        x->lo = 2;
        x->hi = 30;
        x->has = c.has;
        // The context surrounds nothing but the switch to parameter mode and is closed again, so
        // it cannot affect the next row.
        if (c.mapping)
            eventcontext_begin(EVENTCONTEXT_KIND_MAPPING, 0x1000, 0, nullptr);
        object_attr_setlong(x, sym("parameter_enable"), 1);
        if (c.mapping)
            eventcontext_end();
        t_param_object *p = companion(x);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->type, c.type) << c.has << c.mapping;
        if (c.type == PARAM_TYPE_FLOAT) {
            // In the mapping row has started at 0, so a 1 here means that pmap_set_has was called
            // before the range was taken.
            EXPECT_EQ(x->has, 1);
            EXPECT_EQ(p->mmin, 2) << c.mapping;
            EXPECT_EQ(p->mmax, 30) << c.mapping;
        }
    }
}

// The object's own limits on its range hold whoever sets it.
TEST_F(ParamClassMap, AnAttributePairKeepsItsSetFilters)
{
    pmap_class("pmapclipped", record(6, PARAM_MAPPABLE_ATTRIBUTES, gensym("lo"), gensym("hi")), nullptr, true);
    PMap *x = make("pmapclipped");
    ASSERT_NE(x, nullptr);
    // The clip filter turns -5 into 0 before it is stored, and the parameter has to read the
    // stored value, not the one that was sent.
    object_attr_setfloat(x, sym("lo"), -5);
    EXPECT_EQ(x->lo, 0);
    EXPECT_EQ(companion(x)->mmin, 0) << "the parameter follows what the object took";
    object_attr_setfloat(x, sym("hi"), 500);
    EXPECT_EQ(x->hi, 100);
    EXPECT_EQ(companion(x)->mmax, 100);
    set(companion(x), "parameter_range", "-20 300");
    // -20 and 300 are clipped to 0 and 100 by the object, and the parameter then takes these back
    // as its own range.
    EXPECT_EQ(x->lo, 0);
    EXPECT_EQ(x->hi, 100);
    EXPECT_EQ(text(companion(x), "parameter_range"), "0 100");
}

TEST_F(ParamClassMap, InformationByKeyRefusesWhatItCannotSet)
{
    // The class may already be registered by another test, so the record has to be the same as
    // there.
    pmap_class("pmapattrs", record(6, PARAM_MAPPABLE_ATTRIBUTES, gensym("lo"), gensym("hi")));
    PMap *x = make("pmapattrs");
    t_param_object *p = companion(x);
    t_atom a;
    atom_setlong(&a, 1);
    // Kept to show that a refused key changes nothing, beyond returning an error.
    const std::string before = text(p, "parameter_range");
    const struct {
        t_atom_long key;
        t_kiv_err result;
    } refused[] = {{35, -1}, {19, -1}, {-3, -1}, {400, -1}};
    for (const auto &r : refused)
        EXPECT_EQ(object_parameter_setinfo(&x->ob, r.key, 1, &a), r.result) << r.key;
    EXPECT_EQ(text(p, "parameter_range"), before);
    EXPECT_EQ(object_parameter_setinfo(&x->ob, 7, 1, &a), 0);
    // This key reached the maximum directly, with a single value, while the range key below takes
    // two.
    EXPECT_EQ(p->mmax, 1);
    t_atom range[2];
    atom_setlong(range, 0);
    atom_setlong(range + 1, 3);
    EXPECT_EQ(object_parameter_setinfo(&x->ob, 39, 2, range), 0);
    EXPECT_EQ(x->hi, 3) << "the range key reaches the object";
    // An atom pointer with a count of 0 is refused as no value.
    EXPECT_EQ(object_parameter_setinfo(&x->ob, 7, 0, &a), -1);
    EXPECT_EQ(object_parameter_setinfo(nullptr, 7, 1, &a), -1);
    object_attr_setlong(x, sym("parameter_enable"), 0);
    EXPECT_EQ(object_parameter_setinfo(&x->ob, 7, 1, &a), -1) << "parameter mode off";
}

TEST_F(ParamClassMap, ClassDefaultsReachNewParameters)
{
    t_kivclass *c = pmap_class("pmapdefaults", record(4));
    t_atom a;
    atom_setlong(&a, 5);
    // Set on the class before a box exists, because the defaults are read when a new parameter is
    // made.
    EXPECT_EQ(class_parameter_setinfo(c, 17, 1, &a), 0);  // steps
    EXPECT_EQ(class_parameter_setinfo(c, 19, 1, &a), -1) << "an unassigned key";
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(class_parameter_getinfo(c, 17, &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(av), 5);
    sysmem_freeptr(av);
    // Reset after the free, so the next call does not receive a pointer to freed atoms.
    av = nullptr;
    EXPECT_EQ(class_parameter_getinfo(c, 16, &ac, &av), -1) << "no default for the exponent";
    PMap *x = make("pmapdefaults");
    EXPECT_EQ(text(companion(x), "parameter_steps"), "5");
    EXPECT_EQ(text(companion(x), "parameter_range"), "0 127");
}

TEST_F(ParamClassMap, ARangeComingBackWhileTheParameterWritesIsNotWrittenAgain)
{
    pmap_class("pmapattrs", record(6, PARAM_MAPPABLE_ATTRIBUTES, gensym("lo"), gensym("hi")));
    PMap *x = make("pmapattrs");
    // Sets by hand the mark that says the parameter is writing its range. While it is set, a range
    // on its way to the object is dropped, which stops the two sides from calling each other
    // without end.
    object_obex_storelong(x, sym("##parameter_minmax_setting##"), 1);
    double lo = 3, hi = 4;
    t_atom items[2];
    atom_setlong(items, 0);
    atom_setlong(items + 1, 1);
    long oc = -1;
    t_atom *ov = nullptr;
    // A skipped write still returns 0. oc goes from -1 to 0, so the call does report that it hands
    // back no atoms.
    EXPECT_EQ(object_parameter_minmax_set_fromrange(&x->ob, PARAM_TYPE_ENUM, &lo, &hi, 2, items, &oc, &ov), 0);
    EXPECT_EQ(oc, 0);
    set(companion(x), "parameter_range", "3 4");
    // The parameter itself takes 3 to 4 as usual. The mark holds back just the write to the
    // object, whose lo stays at the 0 of pmap_new.
    EXPECT_EQ(companion(x)->mmin, 3);
    EXPECT_EQ(companion(x)->mmax, 4);
    EXPECT_EQ(x->lo, 0) << "the object was not written";
    // Cleared again so that the mark does not outlast the check.
    object_obex_storelong(x, sym("##parameter_minmax_setting##"), 0);
}

}  // namespace
