// Parameter values as text: the display and edit texts of every unit
// style, the note and unit parsers, Enum items, Custom units without a
// "sprintf" box, owner overrides, and the exported calls (which must not
// touch the caller's text).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "kiv/parameter.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/paramobject_internal.h"
#include "tests/support/console_sink.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

class ParamText : public testing::Test {
protected:
    void SetUp() override { paramdial_class("ptextdial"); }
    // A Float parameter of a wide range in the unit style.
    t_param_object *parameter(long unitstyle, const char *type = "0", const char *range = "-100000 100000")
    {
        // Each call makes a new box, so settings from an earlier case cannot leak into the next
        // one.
        t_object *box = objectbox(patcher_.get(), "ptextdial");
        // Remembers the latest owner only. The exported calls take the owner and not the
        // companion, so a test that uses owner_ must do so before it asks for another parameter.
        owner_ = box ? jbox_get_object(box) : nullptr;
        if (!owner_)
            return nullptr;
        object_attr_setlong(owner_, sym("parameter_enable"), 1);
        auto *p = param_object_cast(object_parameter_getparameter(owner_));
        if (!p)
            return nullptr;
        set_text(&p->ob, "parameter_type", type);
        set_text(&p->ob, "parameter_range", range);
        object_attr_setlong(p, sym("parameter_unitstyle"), unitstyle);
        return p;
    }
    // With no block asked for, the text lands in the companion's shared buffer, which the next
    // call overwrites. Returning a std::string copies it out in time.
    static std::string shown(t_param_object *p, double v) { return param_object_parameter_string_get(p, nullptr, v); }
    // Same copying as shown(), for the text offered for editing, which leaves the unit off: 55.55
    // in style 2 shows as "55.5 ms" and edits as "55.5".
    static std::string edited(t_param_object *p, double v)
    {
        return param_object_parameter_editstring_get(p, nullptr, v);
    }

    ConsoleSink sink_;
    Patcher patcher_;
    t_object *owner_ = nullptr;
};

TEST_F(ParamText, EveryUnitStyleShowsItsValue)
{
    // One row gives a style, a value and both texts. The two can differ in more than the unit:
    // 1500 in style 2 shows as "1.50 s" but edits as "1500", so the edit text stays in the base
    // unit.
    struct Case {
        long style;
        double value;
        const char *display, *edit;
    };
    // Rows sit at the edges of each style. Halves round away from zero in style 0. The number of
    // decimals and the sign follow the value before rounding: 9.999 gives "10.00 ms" and not "10.0
    // ms", 0.2 gives "+0 st" but -0.2 gives "0 st". In style 4 the value -69.9 is still a number,
    // while -70 and below show as "-inf dB" and edit as "-140". In style 8, 60 is 5 octaves of 12
    // with the lowest numbered -2, hence "C3"; -1 and 128 lie outside the notes.
    const Case cases[] = {
        {0, 2.5, "3", "3"},           {0, -2.5, "-3", "-3"},
        {1, 1.005, "1.00", "1.00"},   {1, -3, "-3.00", "-3.00"},
        {2, 9.999, "10.00 ms", "10.00"}, {2, 55.55, "55.5 ms", "55.5"},
        {2, 500, "500 ms", "500"},    {2, 1500, "1.50 s", "1500"},
        {2, 12000, "12.0 s", "12000"}, {3, 440, "440 Hz", "440"},
        {3, 2500, "2.50 kHz", "2500"}, {4, -69.9, "-70 dB", "-70"},
        {4, -70, "-inf dB", "-140"},  {4, -80, "-inf dB", "-140"},
        {4, 5, "5.0 dB", "5.0"},      {5, 5, "5.00 %", "5.00"},
        {5, 50, "50.0 %", "50.0"},    {5, 250, "250 %", "250"},
        {6, -0.4, "C", "0"},         {6, -12.6, "13L", "-13"},
        {6, 12.6, "13R", "13"},       {7, -0.2, "0 st", "0"},
        {7, 0.2, "+0 st", "0"},       {7, 0, "0 st", "0"},
        {7, -3.2, "-3 st", "-3"},     {8, -1, "-", "-1"},
        {8, 128, "+", "128"},         {8, 23, "B-1", "23"},
        {8, 24, "C0", "24"},          {8, 60, "C3", "60"},
        {8, 0, "C-2", "0"},           {8, 127, "G8", "127"},
        {10, 2, "2.00", "2.00"},
    };
    for (const Case &c : cases) {
        // The default range of -100000 to 100000 holds every value of the table, so no row is
        // changed by clamping.
        t_param_object *p = parameter(c.style);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(shown(p, c.value), c.display) << "style " << c.style << " value " << c.value;
        EXPECT_EQ(edited(p, c.value), c.edit) << "style " << c.style << " value " << c.value;
    }
    // Int parameters: Native is Int; Percent cuts toward zero.
    t_param_object *i = parameter(10, "1", "-100 100");
    // The same style prints two decimals for a Float, as the last row of the table shows.
    EXPECT_EQ(shown(i, 7), "7");
    i = parameter(5, "1", "-100 100");
    // Rounding would give -8 here, so the value tells cutting from rounding.
    EXPECT_EQ(shown(i, -7.9), "-7 %");
    EXPECT_EQ(edited(i, -7.9), "-7");
}

TEST_F(ParamText, DisplayClampsCurvesAndFillsTheAskedBlock)
{
    t_param_object *p = parameter(1, "0", "0 10");
    EXPECT_EQ(shown(p, 40), "10.00") << "clamped to the range";
    // The curve squares the position in the range: 5 of 10 is 0.5, squared 0.25, times 10 gives
    // "2.50".
    set_text(&p->ob, "parameter_exponent", "2");
    EXPECT_EQ(shown(p, 5), "2.50") << "through the exponent curve";
    // Passing the address of a null pointer asks for a block of its own. The call allocates it,
    // returns the same address and leaves it to the caller to free.
    char *block = nullptr;
    const char *text = param_object_parameter_string_get(p, &block, 10);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(text, block);
    EXPECT_STREQ(block, "10.00");
    // Still the text of value 5 from the shared call above, although 10 was formatted since.
    EXPECT_STREQ(p->display, "2.50") << "the companion's buffer keeps the last shared text";
    sysmem_freeptr(block);
}

TEST_F(ParamText, EnumItemsShowAndParseAsTyped)
{
    t_param_object *p = parameter(10, "2");
    // The item "4" sits at index 3 on purpose: the text "4" must match the item by name and give
    // 3, not be read as the number 4.
    set_text(&p->ob, "parameter_enum", "Off Slow Fast 4");
    EXPECT_EQ(shown(p, 1), "Slow");
    EXPECT_EQ(shown(p, 3), "4");
    EXPECT_EQ(edited(p, 2), "2");
    // Matching is exact and minds the case, so "fast" is not "Fast". A text that names no item,
    // the empty one included, gives -1 instead of leaving the value.
    const struct {
        const char *text;
        double value;
    } cases[] = {{"Fast", 2}, {"Off", 0}, {"4", 3}, {"fast", -1}, {"Medium", -1}, {"", -1}};
    for (const auto &c : cases) {
        // No row expects 99, so a call that failed to write the value would show.
        double v = 99;
        param_object_parameter_stringtovalue(p, &v, c.text);
        EXPECT_EQ(v, c.value) << c.text;
    }
    // Edit texts of an Enum hold the index, as edited() shows above, so "7" is read as a number
    // and limited to 3, the index of the last of four items.
    EXPECT_EQ(param_object_parameter_value_get_editstring(p, "7"), 3) << "clamped to the last item";
}

TEST_F(ParamText, TextsParseInEveryStyle)
{
    struct Case {
        long style;
        const char *type, *text;
        double value;
    };
    // Suffixes scale or turn the number: "2.5 s" becomes 2500, "1.2 khz" becomes 1200 whatever the
    // case of its letters, "10 L" becomes -10. Note names count from C-2 as 0, so "c#3" is (3 + 2)
    // * 12 + 1 = 61 and "B-1" is (-1 + 2) * 12 + 11 = 23. A text that is neither a note nor a
    // number gives -1 in style 8.
    const Case cases[] = {
        {2, "0", "2.5 s", 2500},     {2, "0", "250 ms", 250},    {2, "0", "40", 40},
        {3, "0", "1.2 khz", 1200},   {3, "0", "440 Hz", 440},    {6, "0", "10 L", -10},
        {6, "0", "10.4L", -10},      {6, "0", "7 R", 7},         {6, "0", "-5", -5},
        {6, "0", "C", 0},            {0, "1", "12.9", 12},       {0, "1", "-12.9", -12},
        {1, "0", "0.25", 0.25},      {4, "0", "-6 dB", -6},      {5, "0", "50 %", 50},
        {7, "0", "+3 st", 3},        {8, "0", "C3", 60},         {8, "0", "c#3", 61},
        {8, "0", "C-2", 0},          {8, "0", "60", 60},         {8, "0", "B-1", 23},
        {8, "0", "xyz", -1},         {8, "0", "", -1},
    };
    for (const Case &c : cases) {
        // The first character of the type is enough to tell the Int rows, which get a smaller
        // range that still holds their values.
        t_param_object *p = parameter(c.style, c.type, *c.type == '1' ? "-100 100" : "-100000 100000");
        double v = 99;
        param_object_parameter_stringtovalue(p, &v, c.text);
        EXPECT_EQ(v, c.value) << "style " << c.style << " text '" << c.text << "'";
    }
    t_param_object *loud = parameter(4);
    double v = 0;
    param_object_parameter_stringtovalue(loud, &v, "-inf");
    EXPECT_TRUE(std::isinf(v) && v < 0);
    // Any value the text could not produce would do; it must survive the next call unchanged.
    v = 42;
    param_object_parameter_stringtovalue(loud, &v, "loud");
    EXPECT_EQ(v, 42) << "a text without a number leaves the value";
    // This form returns its result and has no earlier value to keep, so the same text gives 0.
    EXPECT_EQ(param_object_parameter_value_get(loud, "loud"), 0);
}

TEST_F(ParamText, EditTextsParseBackThroughTheCurve)
{
    t_param_object *p = parameter(1, "0", "0 10");
    set_text(&p->ob, "parameter_exponent", "2");
    // The way back through the curve is a root: 2.5 / 10 is 0.25, its square root 0.5, times 10
    // gives 5. The comparison allows a small error because the root need not be exact.
    EXPECT_NEAR(param_object_parameter_value_get_editstring(p, "2.5"), 5, 1e-9);
    // Beyond the top of the range the result is limited to 10, and a text without a number gives
    // 0.
    EXPECT_EQ(param_object_parameter_value_get_editstring(p, "99"), 10);
    EXPECT_EQ(param_object_parameter_value_get_editstring(p, "none"), 0);
    t_param_object *i = parameter(0, "1", "0 100");
    // Edit texts round to the nearest Int, unlike param_object_parameter_stringtovalue, which cuts
    // "12.9" to 12 in the table above.
    EXPECT_EQ(param_object_parameter_value_get_editstring(i, "41.6"), 42) << "rounded for an Int";
}

TEST_F(ParamText, NativeOnABlobIsAnErrorAndWritesNothing)
{
    t_param_object *p = parameter(10, "3");
    // Makes sure that type "3" took effect, as the error below is expected only for a blob.
    ASSERT_EQ(p->type, PARAM_TYPE_BLOB);
    std::strcpy(p->display, "kept");
    param_object_parameter_string_get(p, nullptr, 1);
    EXPECT_TRUE(sink_.contains("error in native unit style resolution"));
    double v = 5;
    param_object_parameter_stringtovalue(p, &v, "12");
    // The text does hold a number, yet it is not taken for a blob: v keeps its 5.
    EXPECT_EQ(v, 5);
}

TEST_F(ParamText, CustomUnitsWithoutAFormatterAreAppended)
{
    t_param_object *p = parameter(9);
    set_text(&p->ob, "parameter_units", "Hz");
    EXPECT_EQ(shown(p, 2), "2.00 Hz");
    set_text(&p->ob, "parameter_units", "");
    // Empty units add nothing, not even the space that separates them from the number.
    EXPECT_EQ(shown(p, 2), "2.00");
    t_param_object *e = parameter(9, "2");
    set_text(&e->ob, "parameter_enum", "slow fast");
    set_text(&e->ob, "parameter_units", "mode");
    EXPECT_EQ(shown(e, 1), "fast mode") << "an Enum's item takes the units too";
}

// An owner that shows its values its own way.
t_kiv_err own_totext(t_object *, char *buffer, long size, double value)
{
    // The angle brackets occur in no unit style, so a result such as "<3>" can only have come from
    // the owner. The write is bounded by the size of the buffer passed in.
    std::snprintf(buffer, static_cast<size_t>(size), "<%g>", value);
    return 0;
}

// Answers with the length of the text. "abc" holds no number, so a result of 3 proves that the
// owner's method was used.
t_kiv_err own_fromtext(t_object *, double *value, const char *text)
{
    *value = static_cast<double>(std::strlen(text));
    return 0;
}

TEST_F(ParamText, AnOwnerMayReplaceEachConversion)
{
    t_kivclass *c = class_getifloaded(sym("box"), sym("ptextown"));
    // Built once for the process, as a registered class outlives the test.
    if (!c) {
        auto b = classbuild<ParamDial>::make<paramdial_new, nullptr>("ptextown");
        b.addmethod<paramdial_getvalueof, A_CANT>("getvalueof");
        b.addmethod<paramdial_setvalueof, A_CANT>("setvalueof");
        // A second builder on the same class, typed for t_object, because the conversion methods
        // take a t_object and not a ParamDial. Registration comes last, when both builders have
        // added their methods.
        const classbuild<t_object> own(b.klass());
        own.addmethod<own_totext, A_CANT>("valuetostring");
        own.addmethod<own_totext, A_CANT>("valuetoeditstring");
        own.addmethod<own_fromtext, A_CANT>("stringtovalue");
        own.addmethod<own_fromtext, A_CANT>("editstringtovalue");
        b.registerclass("box");
    }
    t_object *box = objectbox(patcher_.get(), "ptextown");
    t_object *o = jbox_get_object(box);
    object_attr_setlong(o, sym("parameter_enable"), 1);
    auto *p = param_object_cast(object_parameter_getparameter(o));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(shown(p, 3), "<3>");
    EXPECT_EQ(edited(p, 4), "<4>");
    EXPECT_EQ(param_object_parameter_value_get(p, "abc"), 3);
    EXPECT_EQ(param_object_parameter_value_get_editstring(p, "abcd"), 4);
}

TEST_F(ParamText, TheExportedCallsLeaveTheCallersTextAlone)
{
    t_param_object *p = parameter(3);
    // A symbol's name is shared by everyone who uses the symbol. Parsing that cut off or changed
    // the suffix in place would alter it for all of them, which the two checks after the call
    // would reveal.
    t_symbol *s = gensym("1.2 khz");
    double v = 0;
    EXPECT_EQ(object_parameter_stringtovalue(owner_, &v, s->s_name), 0);
    EXPECT_EQ(v, 1200);
    EXPECT_STREQ(s->s_name, "1.2 khz");
    EXPECT_EQ(gensym("1.2 khz"), s);
    static const char constant[] = "2 khz";  // read-only memory
    EXPECT_EQ(object_parameter_stringtovalue(owner_, &v, constant), 0);
    EXPECT_EQ(v, 2000);

    char *text = nullptr;
    EXPECT_EQ(object_parameter_string_get(owner_, &text, 440), 0);
    // The exported call allocates the text, and the caller frees it with sysmem_freeptr.
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "440 Hz");
    sysmem_freeptr(text);
    EXPECT_EQ(object_parameter_string_get(nullptr, &text, 1), 0);

    // An owner without parameter mode answers -1 from both calls, whereas the null owner above
    // answers 0.
    object_attr_setlong(owner_, sym("parameter_enable"), 0);
    EXPECT_EQ(object_parameter_stringtovalue(owner_, &v, "1"), -1);
    EXPECT_EQ(object_parameter_string_get(owner_, &text, 1), -1);
    (void)p;
}

}  // namespace
