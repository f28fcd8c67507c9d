// Parameter objects: parameter mode on a box's object, the companion's
// attributes and the shaping of values, change contexts, placeholders,
// the inspector's path, value setting without a hub, and the class set-up
// calls (initial information, saved attributes, wrapped messages).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/services/kivcore.h"
#include "kiv/eventcontext.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/localize.h"
#include "kiv/paralleltask.h"
#include "kiv/parameter.h"
#include "patcher/attrdecl.h"
#include "patcher/parameters/paramhub_internal.h"
#include "patcher/parameters/paramobject_internal.h"
#include "tests/support/console_sink.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// A box class with a value: getvalueof and setvalueof make it a parameter
// class; "##parameter_hasminmax##" says whether it has a range of its own.
struct PValue {
    // Must stay the first member: the tests and the class machinery pass the same pointer around
    // as a t_object and as a PValue.
    t_object ob;
    double value;
    // Counts the sets that carried an atom, which lets a test tell "set again to the same value"
    // from "not set at all".
    t_atom_long sets;
    // Read by the parameter code through an attribute at this offset, so the answer belongs to the
    // object and not to the class.
    t_atom_long hasminmax;
    // Held by pointer because object_alloc hands back raw object memory in which no C++
    // constructor has run; the vector is made in pvalue_new and deleted in pvalue_free.
    std::vector<std::string> *log;
};

// The atom may only be written once attrdecl_answer has succeeded in providing room for one;
// otherwise the call fails with -1 and writes nothing.
t_kiv_err pvalue_getvalueof(PValue *x, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    atom_setfloat(*av, x->value);
    return 0;
}

// An empty list or a null pointer is accepted and answers 0, but leaves both the value and the
// count of sets as they were.
t_kiv_err pvalue_setvalueof(PValue *x, long ac, t_atom *av)
{
    if (ac > 0 && av) {
        x->value = atom_getfloat(av);
        ++x->sets;
    }
    return 0;
}

// Each handler leaves one line of text that the tests compare exactly: "int 5", "float 0.500000"
// with the six decimals of std::to_string, or "set 2" for a message name and its number of atoms.
void pvalue_log(PValue *x, const std::string &what) { x->log->push_back(what); }
void pvalue_int(PValue *x, t_atom_long v) { pvalue_log(x, "int " + std::to_string(v)); }
void pvalue_float(PValue *x, double v) { pvalue_log(x, "float " + std::to_string(v)); }
void pvalue_anything(PValue *x, t_symbol *s, long ac, t_atom *) { pvalue_log(x, std::string(s->s_name) + " " + std::to_string(ac)); }

void *pvalue_new(t_symbol *s, long ac, t_atom *av)
{
    // The class is looked up by the name the box was typed with, so one constructor serves both
    // "pnumber" and "pblob".
    auto *x = static_cast<PValue *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (!x)
        return nullptr;
    // Decides how parameter mode will type the object: with 1 it becomes a Float, with 0 a Blob.
    x->hasminmax = std::string(s->s_name) == "pnumber" ? 1 : 0;
    // A typed argument is the starting value, so "pnumber 42" begins at 42 and a bare "pnumber" at
    // 0.
    x->value = ac > 0 ? atom_getfloat(av) : 0;
    x->log = new std::vector<std::string>;
    return x;
}

void pvalue_free(PValue *x) { delete x->log; }

// "pnumber" (a range of its own) and "pblob" (none), each registered once
// with the wrapped messages int, float and anything.
t_kivclass *pvalue_class(const char *name)
{
    // Classes outlive a test while the fixture asks for them before each one, so a second request
    // has to return the class already registered.
    if (t_kivclass *c = class_getifloaded(sym("box"), sym(name)))
        return c;
    using B = classbuild<PValue>;
    auto b = B::make<pvalue_new, pvalue_free>(name);
    b.addmethod<pvalue_getvalueof, A_CANT>("getvalueof");
    b.addmethod<pvalue_setvalueof, A_CANT>("setvalueof");
    // Declared as an offset attribute so that the parameter code can read hasminmax by name
    // without knowing PValue.
    class_addattr(b.klass(), attr_offset_new("##parameter_hasminmax##", gensym("long"), 0x300, nullptr, nullptr,
                                             offsetof(PValue, hasminmax)));
    // These three go in through class_parameter_addmethod and not addmethod: the wrapper is what
    // lets the same messages act as parameter values once parameter mode is on, while the handlers
    // above still run.
    class_parameter_addmethod(b.klass(), B::entry<pvalue_int>().fn, "int", 0, A_LONG, 0);
    class_parameter_addmethod(b.klass(), B::entry<pvalue_float>().fn, "float", 0, A_FLOAT, 0);
    class_parameter_addmethod(b.klass(), B::entry<pvalue_anything>().fn, "anything", 0, A_GIMME, 0);
    b.registerclass("box");
    return b.klass();
}

class Parameters : public testing::Test {
protected:
    void SetUp() override
    {
        pvalue_class("pnumber");
        pvalue_class("pblob");
    }
    // A new object box of the class in the patcher: its object.
    t_object *make(const char *text, t_object *in = nullptr)
    {
        // Without a patcher given, the box goes into the fixture's own. A box that could not be
        // made gives null, which the caller has to check.
        t_object *box = objectbox(in ? in : patcher_.get(), text);
        return box ? jbox_get_object(box) : nullptr;
    }
    // Null when the object has no companion, as it is before parameter mode is first switched on.
    static t_param_object *companion(t_object *o) { return param_object_cast(object_parameter_getparameter(o)); }
    static void enable(t_object *o, long on) { object_attr_setlong(o, sym("parameter_enable"), on); }
    static std::string text(void *x, const char *name) { return attr_text(static_cast<t_object *>(x), name); }
    static void set(void *x, const char *name, const char *value) { set_text(static_cast<t_object *>(x), name, value); }

    // Declared before the patcher so that it is destroyed after it, and is still there while the
    // patcher and its boxes are torn down.
    ConsoleSink sink_;
    Patcher patcher_;
};

TEST_F(Parameters, ParameterModeMakesReleasesAndReusesTheCompanion)
{
    t_object *number = make("pnumber");
    t_object *blob = make("pblob");
    ASSERT_TRUE(number && blob);
    EXPECT_EQ(text(number, "parameter_mappable"), "1");
    // Switching off comes first on purpose: it must not make a companion merely to turn it into a
    // placeholder.
    enable(number, 0);
    EXPECT_EQ(companion(number), nullptr) << "switching off what was never on does nothing";
    EXPECT_EQ(object_parameter_is_parameter(number), 0);

    enable(number, 1);
    enable(blob, 1);
    t_param_object *p = companion(number);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_parameter_is_parameter(number), 1);
    EXPECT_EQ(p->type, PARAM_TYPE_FLOAT) << "a parameter class with a range of its own is a number";
    // The two objects differ only in hasminmax, so this pair shows that the flag alone picks the
    // starting type.
    EXPECT_EQ(companion(blob)->type, PARAM_TYPE_BLOB);
    EXPECT_EQ(text(number, "parameter_enable"), "1");
    // The value attribute lives on the object only while parameter mode is on; it is checked again
    // after each switch below.
    EXPECT_NE(object_attr_get(number, sym("valueof")), nullptr);
    EXPECT_EQ(p->type_enable, 2) << "the class's objects may choose Blob too";

    enable(number, 0);
    // Switching off keeps the companion alive and marks it with 1, which is why p may still be
    // read here. Losing the owner marks it with 2 or 3 instead.
    EXPECT_EQ(p->bogus, 1);
    EXPECT_EQ(object_parameter_is_parameter(number), 0) << "the placeholder kept is no parameter";
    EXPECT_EQ(object_attr_get(number, sym("valueof")), nullptr);
    EXPECT_EQ(text(number, "parameter_enable"), "0");
    enable(number, 1);
    // The pointer is the same as before, so a holder of the companion is not left behind when the
    // mode is switched off and on.
    EXPECT_EQ(companion(number), p) << "the placeholder is the companion again";
    EXPECT_EQ(p->bogus, 0);
    EXPECT_EQ(object_parameter_is_parameter(number), 1);
    EXPECT_EQ(object_parameter_is_parameter(nullptr), 0);
    EXPECT_NE(object_attr_get(number, sym("valueof")), nullptr);
    EXPECT_EQ(sink_.texts(1), std::vector<std::string>{}) << "no errors on the way";
}

// The inspector's category: switching on shows the object's underscore
// twins and gives the value attribute its own attribute attributes;
// switching off hides the twins again.
TEST_F(Parameters, ParameterModeShowsTheCategoryAndOffHidesIt)
{
    t_object *number = make("pnumber");
    ASSERT_NE(number, nullptr);
    // Asks for the "invisible" attribute of the named attribute itself, not for a value of the
    // object.
    auto hidden = [&](const char *name) { return object_attr_attr_getlong(number, sym(name), sym("invisible")); };
    // The first round makes the companion and the second takes up the placeholder again; showing
    // and hiding must work the same on both paths.
    for (int round = 0; round < 2; ++round) {
        enable(number, 1);
        for (const char *name : {"_parameter_range", "_parameter_longname", "_parameter_unitstyle"})
            EXPECT_EQ(hidden(name), 0) << name << ", round " << round;
        // Fetched anew in each round, because switching off takes the attribute away and a pointer
        // kept from the round before would be stale.
        t_object *valueof = object_attr_get(number, sym("valueof"));
        ASSERT_NE(valueof, nullptr);
        EXPECT_EQ(object_attr_getlong(valueof, sym("invisible")), 1);
        EXPECT_EQ(object_attr_getsym(valueof, sym("label")), sym("Parameter Value"));
        EXPECT_EQ(object_attr_getlong(valueof, sym("save")), 0);
        EXPECT_EQ(object_attr_getsym(valueof, sym("category")), sym("Parameter"));
        EXPECT_EQ(object_attr_getlong(valueof, sym("default")), 0);
        EXPECT_EQ(object_attr_getlong(valueof, sym("attr_attr_save")), 1);
        enable(number, 0);
        for (const char *name : {"_parameter_range", "_parameter_longname", "_parameter_unitstyle"})
            EXPECT_EQ(hidden(name), 1) << name << ", round " << round;
    }
    EXPECT_EQ(sink_.texts(1), std::vector<std::string>{}) << "no errors on the way";
}

TEST_F(Parameters, ChangeContextsCarryTheModeAndTheNotifyBit)
{
    t_object *o = make("pnumber");
    enable(o, 1);
    auto *p = reinterpret_cast<t_object *>(companion(o));
    struct Row {
        long index, notify;
        t_atom_long code;
    };
    // The code is 0x900 plus the mode, plus 0x10000000 when listeners are to be told: mode 4 with
    // notify gives 0x10000904. Index -1 counts as mode 0, and the out-of-range indices 7 and -5
    // both become mode 2.
    const Row rows[] = {{-1, 1, 0x10000900}, {0, 0, 0x900}, {1, 0, 0x901}, {4, 1, 0x10000904}, {7, 0, 0x902},
                        {-5, 0, 0x902}};
    for (const Row &r : rows) {
        // Each begin needs its end before the next row, since eventcontext_get answers whichever
        // context is current.
        param_begin_setting_state(p, r.index, r.notify);
        t_eventcontext *c = eventcontext_get();
        EXPECT_EQ(c->kind, EVENTCONTEXT_KIND_PARAMETER);
        EXPECT_EQ(c->variant, r.code) << r.index;
        EXPECT_EQ(param_get_notify_state(p), r.notify);
        param_end_setting_state();
    }
    EXPECT_EQ(param_get_notify_state(p), 1) << "outside any context listeners are told";
    t_object *other = make("pnumber");
    enable(other, 1);
    // This context says not to notify, yet p still answers 1: the bit is honoured only for the
    // companion the context was opened for.
    param_begin_setting_state(reinterpret_cast<t_object *>(companion(other)), 1, 0);
    EXPECT_EQ(param_get_notify_state(p), 1) << "another companion's context does not count";
    param_end_setting_state();
}

// Settings applied in order to the companion ("p:") or to the object's
// hidden attributes ("o:"), then one attribute read back.
struct ShapeRow {
    // The name carries a two-character prefix that picks the target and is cut off before use.
    // Order counts, since a setting can change what an earlier one derived.
    std::vector<std::pair<std::string, std::string>> settings;
    std::string read;
    // Compared as text, so numbers held as floats keep their point, as in "255.", and a symbol
    // with a space is quoted.
    std::string expected;
};

TEST_F(Parameters, SettingsReDeriveWhatFollowsFromThem)
{
    // Type 7 is clipped to 4 and -1 to 0. An Int spans at most 255, so "0 1000" becomes "0 255",
    // and a minimum of -300 under a maximum of 0 becomes -255. An Enum without items gets "0 1",
    // so its last index is 1, while "a b c" makes it 2. Reversed ranges are put in order, and
    // setting a range on type 4 leaves it unreadable.
    const ShapeRow rows[] = {
        {{{"o:_parameter_type", "7"}}, "o:_parameter_type", "4"},
        {{{"o:_parameter_type", "-1"}}, "o:_parameter_type", "0"},
        {{{"o:_parameter_type", "1"}, {"o:_parameter_range", "0 1000"}}, "o:_parameter_range", "0 255"},
        {{{"o:_parameter_type", "1"}, {"o:_parameter_range", "1000 0"}}, "p:parameter_mmax", "255."},
        {{{"p:parameter_type", "1"}, {"p:parameter_mmax", "0"}, {"p:parameter_mmin", "-300"}}, "p:parameter_mmin",
         "-255."},
        {{{"p:parameter_unitstyle", "5"}, {"p:parameter_type", "2"}}, "p:parameter_enum", "0 1"},
        {{{"p:parameter_unitstyle", "5"}, {"p:parameter_type", "2"}}, "p:parameter_unitstyle", "10"},
        {{{"p:parameter_type", "2"}}, "p:parameter_lmax", "1."},
        {{{"p:parameter_type", "2"}, {"p:parameter_unitstyle", "3"}}, "p:parameter_unitstyle", "9"},
        {{{"p:parameter_type", "2"}, {"p:parameter_range", "a b c"}}, "p:parameter_lmax", "2."},
        // A maximum past the last item leaves an Enum's current range on its items.
        {{{"p:parameter_type", "2"}, {"p:parameter_mmax", "4"}}, "p:parameter_lmax", "1."},
        {{{"p:parameter_type", "1"}, {"p:parameter_modmode", "2"}}, "p:parameter_modmode", "0"},
        {{{"p:parameter_type", "1"}, {"p:parameter_modmode", "9"}}, "p:parameter_modmode", "4"},
        {{{"p:parameter_type", "3"}, {"p:parameter_invisible", "0"}}, "p:parameter_invisible", "1"},
        {{{"p:parameter_type", "4"}, {"p:parameter_range", "0 5"}}, "p:parameter_range", "<error>"},
        {{{"p:parameter_modrange", "9 2"}}, "p:parameter_modrange", "2. 9."},
        {{{"p:parameter_mapping_index", "x"}}, "p:parameter_mapping_index", "0"},
        {{{"o:_parameter_longname", "gain level"}}, "p:parameter_longname", "\"gain level\""},
    };
    for (const ShapeRow &r : rows) {
        // A fresh object for each row keeps the settings of one row from shaping the result of
        // another.
        t_object *o = make("pnumber");
        enable(o, 1);
        t_param_object *p = companion(o);
        // Finding "o:" at position 0 means the name starts with it; other names go to the
        // companion.
        auto target = [&](const std::string &name) -> void * {
            return name.rfind("o:", 0) == 0 ? static_cast<void *>(o) : static_cast<void *>(p);
        };
        // Applied strictly in the order listed: unit style 5 followed by type 2 ends as 10, while
        // type 2 followed by unit style 3 ends as 9.
        for (const auto &s : r.settings)
            set(target(s.first), s.first.c_str() + 2, s.second.c_str());
        EXPECT_EQ(text(target(r.read), r.read.c_str() + 2), r.expected) << r.read << " after " << r.settings[0].first;
    }
}

TEST_F(Parameters, ValuesAreClippedSteppedAndCurved)
{
    t_object *o = make("pnumber");
    enable(o, 1);
    t_param_object *p = companion(o);
    set(p, "parameter_range", "0 1");
    set(p, "parameter_steps", "5");
    // Five steps over 0 to 1 put the grid at 0, 0.25, 0.5, 0.75 and 1. The value 0.375 lies midway
    // at 1.5 steps and goes up to 0.5, values outside are clipped to the ends, and NaN falls to
    // the bottom.
    const double cases[][2] = {{0.3, 0.25}, {0.375, 0.5}, {-4, 0}, {7, 1}, {NAN, 0}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(param_object_clip_and_step(p, c[0]), c[1]) << c[0];
    // Halves go away from zero on both sides, so -0.5 gives -1; rounding by floor(x + 0.5) would
    // give 0.
    const double rounding[][2] = {{2.5, 3}, {-2.5, -3}, {2.4999, 2}, {-0.5, -1}};
    for (const auto &c : rounding)
        EXPECT_EQ(param_round(c[0]), c[1]) << c[0];

    // An Enum without items whose maximum is set makes its items.
    p->type = PARAM_TYPE_ENUM;
    // Written straight to the fields, because setting the type through its attribute would already
    // have made the default items "0 1".
    p->enum_count = 0;
    set(p, "parameter_mmax", "3");
    EXPECT_EQ(text(p, "parameter_enum"), "0 1 2 3");

    t_object *curved = make("pnumber");
    enable(curved, 1);
    t_param_object *c = companion(curved);
    set(c, "parameter_range", "0 127");
    set(c, "parameter_exponent", "2");
    // Exponent 2 means a square root on the way to linear: 64/127 is about 0.504, its root about
    // 0.710, and times 127 that gives about 90.16. The next check squares it back to 64.
    EXPECT_NEAR(param_object_real2linear(c, 64), 127 * std::sqrt(64.0 / 127), 1e-9);
    EXPECT_NEAR(param_object_linear2real(c, param_object_real2linear(c, 64)), 64, 1e-9);
}

TEST_F(Parameters, TheCurrentValueReachesTheOwnerOnceAndIntsMoveOnlyWhenRounded)
{
    t_object *o = make("pnumber");
    enable(o, 1);
    t_param_object *p = companion(o);
    // The owner's fields are read directly, so the checks see what setvalueof delivered and not
    // what the companion believes.
    auto *x = reinterpret_cast<PValue *>(o);
    p->loaded = 1;
    set(p, "parameter_type", "1");
    set(p, "parameter_range", "0 10");
    param_object_parameter_vellval_setter(p, 3);
    EXPECT_EQ(x->value, 3);
    // Taken after the first set, so that the checks below count only what happens from here on,
    // whatever the set-up itself caused.
    t_atom_long sets = x->sets;

    // In mode 1, 3.2 rounds to 3, which the owner already has, so no set is made. Then 3.6 rounds
    // to 4 and makes exactly one.
    param_begin_setting_state(reinterpret_cast<t_object *>(p), 1, 1);
    param_object_parameter_vellval_setter(p, 3.2);
    EXPECT_EQ(x->sets, sets) << "host automation that rounds to the same value changes nothing";
    param_object_parameter_vellval_setter(p, 3.6);
    EXPECT_EQ(x->value, 4);
    EXPECT_EQ(x->sets, sets + 1);
    param_end_setting_state();

    // Mode 3 stands for the owner's own update. The value 9 lies inside the range 0 to 10, so the
    // refusal cannot be mistaken for clipping.
    param_begin_setting_state(reinterpret_cast<t_object *>(p), 3, 1);
    param_object_parameter_vellval_setter(p, 9);
    EXPECT_EQ(x->value, 4) << "a set inside the owner's own update is refused";
    param_end_setting_state();

    // The "valueof" getter floors Int values.
    x->value = 3.7;
    // Reading floors where automation rounds: 3.7 reads as 3, though 3.6 was set as 4 above.
    EXPECT_EQ(text(o, "valueof"), "3.");
}

// Switched on while its patcher loads, a parameter joins no hub before the
// load bangs.
TEST_F(Parameters, WithoutAHubAValueSetChangesNothingAndAnswersTheValue)
{
    t_object *o = make("pnumber");
    // The context needs to surround only the switching on, since that is when the companion
    // decides whether to join a hub. It is ended at once so that the later calls run as in a
    // loaded patcher.
    eventcontext_begin(EVENTCONTEXT_KIND_LOADING, 0, 0, patcher_.get());
    enable(o, 1);
    eventcontext_end();
    // With 0 the call only looks for a hub; with 1 it would make one and spoil the condition this
    // test needs.
    ASSERT_EQ(jpatcher_gethub(patcher_.get(), 0), nullptr);
    auto *x = reinterpret_cast<PValue *>(o);
    x->value = 32;
    t_param_object *p = companion(o);
    set(p, "parameter_range", "0 128");
    double n = 0.5, v = 0;
    // On a range of 0 to 128, 0.5 would mean 64. The answer is 0, yet v comes back as the
    // unchanged 32, so the caller learns the value really in force.
    EXPECT_EQ(object_parameter_value_set(o, PARAM_VALUESET_NORMALIZED, &n, &v, 1), 0);
    EXPECT_EQ(x->value, 32) << "nothing reaches the owner without a hub";
    EXPECT_EQ(v, 32);
    // Follows the last argument of the set: 1 here, and back to 0 after the next call, which
    // passes 0.
    EXPECT_EQ(p->user_change.load(), 1);
    v = 0;
    EXPECT_EQ(object_parameter_value_set(o, PARAM_VALUESET_GET, &n, &v, 0), 0);
    EXPECT_EQ(v, 32);
    // A get fills in both forms, and 32/128 is exactly 0.25.
    EXPECT_DOUBLE_EQ(n, 0.25);
    EXPECT_EQ(p->user_change.load(), 0);

    // Inside the owner's own update a set is refused; a compute-only
    // context computes without changing anything.
    param_begin_setting_state(reinterpret_cast<t_object *>(p), 3, 1);
    EXPECT_EQ(object_parameter_value_set(o, PARAM_VALUESET_VALUE, &n, &v, 0), -1);
    param_end_setting_state();
    param_begin_setting_state(reinterpret_cast<t_object *>(p), 4, 1);
    n = 1.5;
    // The answer is still -1, but v has been computed: 1.5 is limited to 1, which is 128 on this
    // range. A caller in this mode reads v despite the return code.
    EXPECT_EQ(object_parameter_value_set(o, PARAM_VALUESET_NORMALIZED, &n, &v, 0), -1);
    EXPECT_EQ(v, 128) << "a normalised value above 1 gives the top of the range";
    param_end_setting_state();
    EXPECT_EQ(x->value, 32);

    t_atom none;
    atom_setlong(&none, 0);
    // The same atom is used twice, so the count alone makes the first call fail; the second has an
    // atom and fails for want of a hub.
    EXPECT_EQ(parameter_api_setvalue(patcher_.get(), sym("anything"), 0, &none), -1) << "no atom to read";
    EXPECT_EQ(parameter_api_setvalue(patcher_.get(), sym("anything"), 1, &none), -1) << "no hub";
}

// Parameters that looked for a hub and found none (switched on while their
// patcher loads) find the one their patcher gains later.
TEST_F(Parameters, AHubMadeAfterALookUpIsFound)
{
    t_object *a = make("pnumber");
    t_object *b = make("pnumber");
    // Both companions are switched on while loading, so that neither makes or joins a hub by
    // itself.
    eventcontext_begin(EVENTCONTEXT_KIND_LOADING, 0, 0, patcher_.get());
    enable(a, 1);
    enable(b, 1);
    eventcontext_end();
    t_param_object *p = companion(a);
    t_param_object *q = companion(b);
    ASSERT_TRUE(p && q);
    EXPECT_EQ(param_object_get_hub(p), nullptr);
    EXPECT_EQ(param_object_get_hub(q), nullptr);
    // The repeated question guards against a remembered miss: a null answer must not be kept as
    // final, or the hub made below would stay unseen.
    EXPECT_EQ(param_object_get_hub(p), nullptr) << "asked again before any hub exists";
    // The second argument 1 makes the hub when there is none.
    t_object *hub = jpatcher_gethub(patcher_.get(), 1);
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(param_object_get_hub(p), hub);
    EXPECT_EQ(param_object_get_hub(q), hub);
}

TEST_F(Parameters, ADeletedOwnerLeavesAPlaceholderWithItsValue)
{
    t_object *o = make("pnumber 42");
    enable(o, 1);
    t_param_object *p = companion(o);
    t_object *box = nullptr;
    // The object's box is kept under "#B". Freeing that box takes the object with it, which is how
    // these cases delete an owner.
    object_obex_lookup(o, sym("#B"), &box);
    ASSERT_NE(box, nullptr);
    object_free(box);
    // The companion outlives its owner, so p is still valid here. It has dropped its owner
    // pointer, and the test has to free it itself.
    EXPECT_EQ(p->bogus, 2);
    EXPECT_EQ(p->owner, nullptr);
    ASSERT_EQ(p->saved_count, 1);
    // The 42 must have been read from the owner before it went, since no object is left to ask.
    EXPECT_EQ(atom_getfloat(p->saved_atoms), 42);
    EXPECT_EQ(p->boxpath, sym("obj-1"));
    object_free(p);

    const char *label = nullptr;
    // The transaction is recognised by its localised name, so the label comes from the same table;
    // an English word written here could fail under another language.
    ASSERT_EQ(localize_lookupstring(sym("transactions"), sym("replace"), &label), 0);
    t_object *replaced = make("pnumber 7");
    enable(replaced, 1);
    p = companion(replaced);
    object_obex_lookup(replaced, sym("#B"), &box);
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher_.get()));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(jpatchercontroller_begintransaction(c, (std::string(label) + " Box").c_str()), 0);
    // Must lie between begin and end: the open transaction is what makes the mark 3, for a
    // replacement, where a plain deletion gives 2.
    object_free(box);
    jpatchercontroller_endtransaction(c);
    EXPECT_EQ(p->bogus, 3);
    EXPECT_EQ(atom_getfloat(p->saved_atoms), 7);
    object_free(p);

    // A companion already detached from its patcher only forgets the owner.
    t_object *loose = make("pnumber 5");
    enable(loose, 1);
    p = companion(loose);
    // Leaving the relay needs the patcher, so it comes before the pointer is cleared. With no
    // patcher the companion is not turned into a placeholder and its mark stays 0.
    param_relay_leave(p, p->patcher);
    p->patcher = nullptr;
    object_obex_lookup(loose, sym("#B"), &box);
    object_free(box);
    EXPECT_EQ(p->bogus, 0);
    EXPECT_EQ(p->owner, nullptr);
    object_free(p);
}

// A parameter that never joined a hub (its patcher was still loading) can
// hand its state to no replacement: it goes with its object instead of
// staying a placeholder to the end of the run. One that joined stays.
TEST_F(Parameters, AParameterThatNeverJoinedAHubGoesWithItsObject)
{
    eventcontext_begin(EVENTCONTEXT_KIND_LOADING, 0, 0, patcher_.get());
    t_object *unjoined = make("pnumber");
    enable(unjoined, 1);
    eventcontext_end();
    t_object *joined = make("pnumber");
    enable(joined, 1);
    t_param_object *p = companion(unjoined);
    t_param_object *q = companion(joined);
    ASSERT_TRUE(p && q);
    // These two checks secure the premise: the objects differ in whether they were switched on
    // during loading, and so in whether they have joined.
    ASSERT_FALSE(p->loaded);
    ASSERT_TRUE(q->loaded);
    // After its box is freed p may point at freed memory, so its fate is asked of a watcher set up
    // beforehand. Only q, shown to be alive, is read afterwards.
    t_objectdeletionwatcher *p_gone = objectdeletionwatcher_new(&p->ob);
    t_objectdeletionwatcher *q_gone = objectdeletionwatcher_new(&q->ob);
    object_free(param_owner_box(unjoined));
    object_free(param_owner_box(joined));
    EXPECT_EQ(objectdeletionwatcher_wasobjectdeleted(p_gone), 1);
    EXPECT_EQ(objectdeletionwatcher_wasobjectdeleted(q_gone), 0);
    EXPECT_EQ(q->bogus, 2) << "a hub may hand it to a replacement";
    object_free(p_gone);
    object_free(q_gone);
}

TEST_F(Parameters, ThePathNamesTheBoxesFromTheTop)
{
    t_object *o = make("pnumber");
    enable(o, 1);
    t_object *valueof = object_attr_get(o, sym("valueof"));
    // The path is answered by the value attribute, not by the object. For a box at the top it is
    // the box's id alone.
    EXPECT_EQ(text(valueof, "parameter_path"), "obj-1");

    t_object *subbox = objectbox(patcher_.get(), "p inner");
    ASSERT_NE(subbox, nullptr);
    t_object *inner = nullptr;
    object_method(jbox_get_object(subbox), sym("subpatcher"), 0, nullptr);
    inner = static_cast<t_object *>(object_method(jbox_get_object(subbox), sym("subpatcher"), 0, nullptr));
    ASSERT_NE(inner, nullptr);
    // These fillers take obj-1 to obj-11 inside the subpatcher, so the next box is obj-12. Ids
    // start again in each patcher, and the subpatcher's own box is obj-2 at the top, which gives
    // "obj-2::obj-12".
    for (int i = 0; i < 11; ++i)
        objectbox(inner, "pblob");
    t_object *deep = make("pnumber", inner);
    enable(deep, 1);
    EXPECT_EQ(text(object_attr_get(deep, sym("valueof")), "parameter_path"), "obj-2::obj-12");
}

TEST_F(Parameters, ClassSetUpRecordsInitialInformationOnce)
{
    t_object *o = make("pnumber");
    // Reads the record kept with the object under its own name, and gives "none" when there is
    // none, so that a missing record fails the comparison instead of crashing.
    auto initinfo = [&] {
        t_object *info = nullptr;
        object_obex_lookup(o, sym("_parameter_initinfo"), &info);
        return info ? json_of(reinterpret_cast<t_dictionary *>(info)) : std::string("none");
    };
    const std::string first = "{\n\t\"parameter_type_enable\" : 2\n}\n";
    EXPECT_EQ(initinfo(), first);
    // A second call succeeds without replacing anything, so its 0 does not mean that its type was
    // recorded.
    EXPECT_EQ(object_parameter_init(o, PARAM_TYPE_BLOB), 0);
    EXPECT_EQ(initinfo(), first) << "the first information stays";

    t_dictionary *d = dict_from_json(R"({"_parameter_longname": "x", "parameter_mappable": 0})");
    // The parameter's entry is taken out of the dictionary once it is used, but the dictionary
    // itself stays with the caller, who frees it below.
    object_parameter_dictionary_process(o, d);
    EXPECT_EQ(text(o, "parameter_mappable"), "0");
    EXPECT_FALSE(dictionary_hasentry(d, sym("_parameter_longname")));
    object_free(d);
    EXPECT_EQ(class_parameter_addmethod(nullptr, nullptr, "int", 0, 0), -2);
}

TEST_F(Parameters, WrappedMessagesBecomeValuesOnlyInParameterMode)
{
    t_object *o = make("pnumber");
    auto *x = reinterpret_cast<PValue *>(o);
    // A count of one with no atoms behind it must be survived. Its log line is not checked, as the
    // next message supplies the last line compared.
    object_method_typed(o, sym("int"), 1, nullptr, nullptr);
    t_atom a[2];
    atom_setlong(a, 5);
    object_method_typed(o, sym("int"), 1, a, nullptr);
    EXPECT_EQ(x->sets, 0) << "without parameter mode only the class's own method runs";
    ASSERT_FALSE(x->log->empty());
    EXPECT_EQ(x->log->back(), "int 5");

    enable(o, 1);
    t_object *valueof = object_attr_get(o, sym("valueof"));
    ASSERT_NE(valueof, nullptr);
    atom_setfloat(a, 0.5);
    object_method_typed(o, sym("float"), 1, a, nullptr);
    // In parameter mode the class's own handler must still be reached; the wrapper adds to it and
    // does not stand in for it.
    EXPECT_EQ(x->log->back(), "float 0.500000");
    atom_setlong(a, 1);
    atom_setlong(a + 1, 2);
    // The class declares no "set", so the message arrives at the anything handler under its own
    // name with both atoms.
    object_method_typed(o, sym("set"), 2, a, nullptr);
    EXPECT_EQ(x->log->back(), "set 2");
}

TEST_F(Parameters, SavedParameterAttributesComeBackAndSaveTheSame)
{
    // A box as a saved patcher holds it: the switch sits among the object's attributes, while the
    // settings sit under "valueof" as attributes of that attribute.
    const std::string record = R"({"box": {"kivclass": "newobj", "text": "pnumber", "id": "obj-1",)"
                               R"( "patching_rect": [10.0, 10.0, 50.0, 22.0], "saved_object_attributes": {"parameter_enable": 1},)"
                               R"( "saved_attribute_attributes": {"valueof": {"parameter_initial": [3],)"
                               R"( "parameter_initial_enable": 1, "parameter_longname": "level",)"
                               R"( "parameter_mmax": 10.0, "parameter_shortname": "lvl", "parameter_type": 1,)"
                               R"( "parameter_unitstyle": 0}}}})";
    t_dictionary *d = dict_from_json(record);
    t_atom a, rv;
    atom_setobj(&a, d);
    // Starts as a null object, so the check below catches a call that never fills in its answer.
    atom_setobj(&rv, nullptr);
    object_method_typed(patcher_.get(), sym("newobject"), 1, &a, &rv);
    // Freed before the box is examined, so what is checked below cannot depend on the dictionary.
    object_free(d);
    auto *box = static_cast<t_object *>(atom_getobj(&rv));
    ASSERT_NE(box, nullptr);
    t_object *o = jbox_get_object(box);
    t_param_object *p = companion(o);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->type, PARAM_TYPE_INT);
    EXPECT_EQ(p->mmax, 10);
    EXPECT_EQ(p->unitstyle, 0);
    EXPECT_EQ(p->longname, sym("level"));
    EXPECT_EQ(p->shortname, sym("lvl"));
    EXPECT_EQ(text(p, "parameter_initial"), "3");
    EXPECT_EQ(p->initial_enable, 1);
    // The second half of the round trip: the settings must be written out again, in the writer's
    // own spacing with a blank before each colon.
    std::string saved = saved_text(patcher_.get());
    EXPECT_NE(saved.find(R"("parameter_longname" : "level")"), std::string::npos) << saved;
    EXPECT_NE(saved.find(R"("parameter_type" : 1)"), std::string::npos) << saved;
    EXPECT_NE(saved.find(R"("parameter_enable" : 1)"), std::string::npos) << saved;
}

}  // namespace

namespace {

// An automation step of a loaded Float companion of the range, with the
// modulation mode, automation value and modulation value given; the value
// the owner receives.
struct StepRow {
    // The mode decides how the two values combine; expected is what reaches the owner after
    // clipping to the range.
    long modmode;
    double automation, modulation, expected;
};

TEST_F(Parameters, StepsCombineAutomationAndModulation)
{
    // The range is the default 0 to 127. Absolute adds, so 120 + 20 is clipped to 127. Unipolar 50
    // falls to 0 at -1 and stays 50 at 1. Bipolar doubles 20 to 40 at 1 and clips 100 at 127.
    // Additive scales by half the range: 10 + 0.5 * 63.5 = 41.75.
    const StepRow rows[] = {
        {PARAM_MOD_NONE, 10, 0, 10},
        {PARAM_MOD_ABSOLUTE, 10, 0.5, 10.5},
        {PARAM_MOD_ABSOLUTE, 120, 20, 127},
        {PARAM_MOD_UNIPOLAR, 50, -1, 0},
        {PARAM_MOD_UNIPOLAR, 50, 1, 50},
        {PARAM_MOD_BIPOLAR, 20, 1, 40},
        {PARAM_MOD_BIPOLAR, 100, 1, 127},
        {PARAM_MOD_ADDITIVE, 10, 0.5, 41.75},
    };
    for (const StepRow &r : rows) {
        t_object *o = make("pnumber");
        enable(o, 1);
        t_param_object *p = companion(o);
        p->loaded = 1;
        set(p, "parameter_modmode", std::to_string(r.modmode).c_str());
        // Written straight to the field, so that the owner hears of it only through the step
        // below.
        p->automation_value = r.automation;
        // A change of duration 0 carries the whole change as its increment.
        p->modulation_ramp = {r.modulation, 0, 0};
        // From 0, the ramp's whole increment brings the modulation exactly to the row's value in
        // one step.
        p->modulation_value = 0;
        // The 1 forces the step and 100 is its time, which last_finish must show once the step has
        // completed.
        param_object_tick(p, 1, 100);
        EXPECT_DOUBLE_EQ(reinterpret_cast<PValue *>(o)->value, r.expected) << r.modmode << " " << r.automation;
        EXPECT_EQ(p->pending_finish, 0);
        EXPECT_EQ(p->last_finish, 100);
    }
}

TEST_F(Parameters, AStepFinishesOnlyWhenSomethingMovedOrItIsForced)
{
    t_object *o = make("pnumber");
    // Switched on while its patcher loads: not loaded yet.
    eventcontext_begin(EVENTCONTEXT_KIND_LOADING, 0, 0, patcher_.get());
    enable(o, 1);
    eventcontext_end();
    t_param_object *p = companion(o);
    auto *x = reinterpret_cast<PValue *>(o);
    // The value 5 stays waiting while the conditions are lifted one at a time, so each check shows
    // a single one holding the step back.
    p->automation_value = 5;
    param_object_tick(p, 1, 10);
    EXPECT_EQ(x->sets, 0) << "nothing steps before the parameter is loaded";
    p->loaded = 1;
    param_object_tick(p, 0, 10);
    EXPECT_EQ(x->sets, 0) << "no ramp moved and nothing forced";
    // Equal to the time of the next tick, so no time has passed; a forced step must then finish
    // without waiting for another tick.
    p->last_finish = 10;
    param_object_tick(p, 1, 10);
    EXPECT_EQ(x->value, 5) << "a step with nothing elapsed finishes at once";
    // Stands for a set in progress. The new value 6 must not get through, even though the step is
    // forced and time has moved on.
    p->busy = 1;
    p->automation_value = 6;
    param_object_tick(p, 1, 20);
    EXPECT_EQ(x->value, 5) << "nothing steps while the owner is being set";
    // Cleared again so that the object is not torn down looking as if a set were still running.
    p->busy = 0;
}

TEST_F(Parameters, ThePatcherWindowEditsOnlyCellsThatApply)
{
    t_object *o = make("pnumber");
    enable(o, 1);
    t_param_object *p = companion(o);
    struct Row {
        const char *type, *unitstyle, *cell;
        long expected;
    };
    // Whether a cell applies can depend on more than the type: units is closed for type 2 with
    // unit style 10, open with 9, and open for type 0 even with 10.
    const Row rows[] = {
        {"2", "10", "parameter_units", 0},   {"2", "9", "parameter_units", 1},
        {"0", "10", "parameter_units", 1},   {"0", "10", "parameter_mapping_index", 0},
        {"0", "10", "parameter_modmode", 1}, {"2", "10", "parameter_modmode", 0},
        {"3", "10", "parameter_longname", 1}, {"3", "10", "parameter_exponent", 0},
        {"4", "10", "parameter_invisible", 0}, {"4", "10", "parameter_initial_enable", 1},
    };
    // One companion serves all the rows. The type is set before the unit style because changing
    // the type can re-derive the style and overwrite it.
    for (const Row &r : rows) {
        set(p, "parameter_type", r.type);
        set(p, "parameter_unitstyle", r.unitstyle);
        EXPECT_EQ(param_object_display_enabled(p, sym(r.cell)), r.expected) << r.type << " " << r.cell;
    }
    // Governs the type cell by itself: 0 locks the type, and 2 lets it be edited.
    p->type_enable = 0;
    EXPECT_EQ(param_object_display_enabled(p, sym("parameter_type")), 0);
    p->type_enable = 2;
    EXPECT_EQ(param_object_display_enabled(p, sym("parameter_type")), 1);
    // A non-zero mark closes even the long name, which was open for a type as limited as 3.
    p->bogus = 2;
    EXPECT_EQ(param_object_display_enabled(p, sym("parameter_longname")), 0) << "placeholders edit nothing";
    p->bogus = 0;
}

TEST_F(Parameters, LinkedNamesFollowTheBoxAndANoticeDescribesAChange)
{
    t_object *o = make("pnumber");
    enable(o, 1);
    t_param_object *p = companion(o);
    t_object *box = nullptr;
    object_obex_lookup(o, sym("#B"), &box);
    t_object *valueof = object_attr_get(o, sym("valueof"));
    EXPECT_EQ(jbox_get_varname(box), sym("pnumber")) << "parameter mode names an unnamed box";
    set(valueof, "parameter_longname", "volume");
    set(valueof, "parameter_linknames", "1");
    // The long name was "volume" a moment ago. When linking starts, the box's name wins, so a name
    // typed earlier is lost.
    EXPECT_EQ(p->longname, sym("pnumber")) << "linking takes the box's name";
    jbox_set_varname(box, sym("master"));
    EXPECT_EQ(p->longname, sym("master")) << "renaming the box renames the parameter";
    set(p, "parameter_longname", "trim");
    // The link works in both directions: a rename on the companion travels back to the box.
    EXPECT_EQ(jbox_get_varname(box), sym("trim"));

    t_param_notifyinfo info{};
    t_object *attr = object_attr_get(p, sym("parameter_steps"));
    // On success the notice is filled with a kind and freshly given atoms, which the caller has to
    // free.
    EXPECT_EQ(object_parameter_notify(o, nullptr, sym("attr_modified"), p, attr, &info), 1);
    EXPECT_EQ(info.kind, 17);
    EXPECT_EQ(info.count, 1);
    sysmem_freeptr(info.atoms);
    EXPECT_EQ(object_parameter_notify(o, nullptr, sym("attr_modified"), o, attr, &info), 0) << "not a companion";
    // A sender that is no companion resets the kind to -1, so the 17 of the call before cannot be
    // taken for this one's.
    EXPECT_EQ(info.kind, -1);
    EXPECT_EQ(parameter_info_key(sym("parameter_range")), 39);
    // Not every number has a name, so a caller going through them has to expect null.
    EXPECT_EQ(parameter_info_name(19), nullptr);
}

// A parameter switched on in a running patcher without a name joins its
// hub at once under the scripting name switching on gave its box, and a
// value set through it by any road reaches its object.
TEST_F(Parameters, AnUnnamedParameterJoinsItsHubUnderTheBoxsScriptingName)
{
    t_object *o = make("pnumber");
    enable(o, 1);
    t_param_object *p = companion(o);
    ASSERT_NE(p, nullptr);
    t_symbol *varname = jbox_get_varname(param_owner_box(o));
    ASSERT_EQ(varname, sym("pnumber"));
    EXPECT_EQ(p->longname, varname);
    EXPECT_TRUE(p->loaded);
    // Asked with 0, which makes nothing, so a hub found here was made by switching the parameter
    // on.
    t_param_hub *hub = param_hub_cast(jpatcher_gethub(patcher_.get(), 0));
    ASSERT_NE(hub, nullptr);
    void *held = nullptr;
    ASSERT_EQ(hashtab_lookup(param_hub_registry(hub), varname, &held), 0);
    // The registry holds the companion itself under its long name, not the object or its box.
    EXPECT_EQ(held, p);
    EXPECT_NE(parameter_api_verify_paramname(patcher_.get(), varname), nullptr);

    auto *x = reinterpret_cast<PValue *>(o);
    t_atom three;
    atom_setfloat(&three, 3);
    struct Road {
        const char *name;
        // The lambdas below capture nothing, so they convert to plain function pointers and must
        // get the object and the atom as arguments.
        void (*set)(t_object *o, t_atom *v);
    };
    // The direct call, two messages and the value attribute all have to end in the owner's
    // setvalueof.
    const Road roads[] = {
        {"object_parameter_value_set",
         [](t_object *o, t_atom *v) {
             double normalized = 0, value = atom_getfloat(v);
             object_parameter_value_set(o, PARAM_VALUESET_VALUE, &normalized, &value, 0);
         }},
        {"float", [](t_object *o, t_atom *v) { object_method_typed(o, sym("float"), 1, v, nullptr); }},
        {"list", [](t_object *o, t_atom *v) { object_method_typed(o, sym("list"), 1, v, nullptr); }},
        {"valueof", [](t_object *o, t_atom *v) { object_attr_setvalueof(o, sym("valueof"), 1, v); }},
    };
    for (const Road &road : roads) {
        // Cleared behind the parameter's back so that each road has to deliver the 3 itself, even
        // when the road before it sent the same value.
        x->value = 0;
        road.set(o, &three);
        EXPECT_EQ(x->value, 3) << road.name;
    }
}

TEST_F(Parameters, APathThatGrowsTooLongIsReported)
{
    // Nested subpatchers whose boxes have long ids.
    t_object *p = patcher_.get();
    // Each id is 301 characters with its depth digit, so eight levels come to 2408 before the
    // separators, well past the 2047 that a path may have.
    std::string id(300, 'x');
    for (int depth = 0; depth < 8; ++depth) {
        t_object *box = objectbox(p, "p nest");
        ASSERT_NE(box, nullptr);
        object_attr_setsym(box, sym("id"), sym((id + std::to_string(depth)).c_str()));
        p = static_cast<t_object *>(object_method(jbox_get_object(box), sym("subpatcher"), 0, nullptr));
        ASSERT_NE(p, nullptr);
    }
    t_object *o = make("pnumber", p);
    enable(o, 1);
    // Drops what making the boxes printed, so the message looked for below comes from reading the
    // path.
    sink_.clear();
    std::string path = text(object_attr_get(o, sym("valueof")), "parameter_path");
    // The path must stay within its limit as well as being reported; the size is shown if the
    // report is missing.
    EXPECT_LE(path.size(), 2047u);
    EXPECT_TRUE(sink_.contains("error constructing path for parameter object")) << path.size();
}

}  // namespace
