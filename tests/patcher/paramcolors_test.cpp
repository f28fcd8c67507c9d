// The partner host's colours: the default table by index and name, the
// colour set's messages, and the host's colours replacing the defaults
// until the defaults are put back.
#include <gtest/gtest.h>

#include <string>

#include "kiv/dictionary.h"
#include "kiv/message.h"
#include "kiv/parameter.h"
#include "patcher/parameters/paramcolors.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// The colour set hangs on symbols and outlives each test, so a host colour left behind by one test
// would show up in the next one's reads.
class ParamColors : public testing::Test {
protected:
    void SetUp() override { parameter_init(); }
    // The host's colours always go back to the defaults.
    void TearDown() override { param_global_initializecolors(); }
    // The set is found through what the symbol has bound to it. Null means nothing is bound, so a
    // test that wants a clear failure asserts on the answer before sending messages.
    static t_object *colorset() { return gensym("param_global_instance")->s_thing; }
};

// The four checks are non-fatal, so a wrong colour reports all its bad channels at once. The
// comparison allows the few last-place units that a division by 255 can cost.
void expect_rgba(const t_jrgba &c, double r, double g, double b, double a, const char *what)
{
    EXPECT_DOUBLE_EQ(c.red, r) << what;
    EXPECT_DOUBLE_EQ(c.green, g) << what;
    EXPECT_DOUBLE_EQ(c.blue, b) << what;
    EXPECT_DOUBLE_EQ(c.alpha, a) << what;
}

TEST_F(ParamColors, TheDefaultTableAnswersByIndexAndName)
{
    // Valid indices therefore run from 0 to 56, and 57 is the first one past the end in the checks
    // below.
    EXPECT_EQ(vell_default_color_count(), 57);
    // Channels are written here as bytes and divided by 255.0 when compared, so 135 stands for
    // about 0.529. The rows take in both ends of the table and two entries that are not opaque,
    // with alpha 38 and 0.
    const struct {
        t_atom_long index;
        const char *name;
        int n[4];
    } rows[] = {{0, "surface_bg", {135, 135, 135, 255}},         {15, "midi_assignment", {64, 52, 239, 255}},
                {23, "led_bg", {90, 90, 90, 255}},               {45, "input_curve_color", {255, 255, 255, 38}},
                {46, "input_curve_outline_color", {0, 0, 0, 0}}, {56, "display_handle_two", {247, 110, 110, 255}}};
    for (const auto &row : rows) {
        EXPECT_STREQ(vell_default_color_string(row.index), row.name);
        EXPECT_EQ(vell_default_color_symbol(row.index), gensym(row.name));
        // The dynamic name is the plain name behind a "vell_" prefix, so index 23 answers
        // "vell_led_bg" as a symbol.
        EXPECT_EQ(vell_default_dynamic_color_string(row.index), gensym((std::string("vell_") + row.name).c_str()));
        t_jrgba c{};
        vell_default_color_rgba(&c, row.index);
        expect_rgba(c, row.n[0] / 255.0, row.n[1] / 255.0, row.n[2] / 255.0, row.n[3] / 255.0, row.name);
        vell_default_color_rgba_from_symbol(&c, gensym(row.name));
        EXPECT_DOUBLE_EQ(c.red, row.n[0] / 255.0) << row.name;
    }
    // The text form has fifteen decimals and single spaces: 64/255 is 0.250980392156863, and an
    // alpha of 255 is still written out in full as 1.000000000000000.
    EXPECT_STREQ(vell_default_color_rgbastring(15), "0.250980392156863 0.203921568627451 0.937254901960784 1.000000000000000");
    // One step off either end of the table. The text answers are empty strings rather than null,
    // and the symbol answer is the empty symbol.
    for (t_atom_long outside : {-1, 57}) {
        EXPECT_STREQ(vell_default_color_string(outside), "");
        EXPECT_STREQ(vell_default_color_rgbastring(outside), "");
        EXPECT_EQ(vell_default_dynamic_color_string(outside), gensym(""));
        // Starting from all ones shows that the call writes zeros into the colour, instead of
        // leaving it untouched when the index is outside.
        t_jrgba c{1, 1, 1, 1};
        vell_default_color_rgba(&c, outside);
        expect_rgba(c, 0, 0, 0, 0, "cleared outside the table");
    }
    t_jrgba c{};
    // A failed lookup still writes the colour: the alpha goes from 0 to 1 although the answer is
    // -1.
    EXPECT_EQ(object_parameter_color_get(nullptr, gensym("no_such_colour"), &c), -1);
    EXPECT_EQ(c.alpha, 1);
}

TEST_F(ParamColors, TheColourSetAnswersItsMessages)
{
    t_object *set = colorset();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(object_classname(set), gensym("param_global"));
    // The index travels back in the method's pointer-sized answer and has to be cast to an
    // integer. An unknown name gives -1, because 0 is a valid index.
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(set, gensym("colorname_to_index"), gensym("led_bg"))), 23);
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(set, gensym("colorname_to_index"), gensym("nothing"))), -1);
    // The index goes in as a pointer-sized argument. Past the end this message answers null,
    // unlike the direct table call, which answers the empty symbol.
    EXPECT_EQ(object_method(set, gensym("index_to_colorname"), reinterpret_cast<void *>(56)), gensym("display_handle_two"));
    EXPECT_EQ(object_method(set, gensym("index_to_colorname"), reinterpret_cast<void *>(57)), nullptr);
    EXPECT_EQ(object_method(set, gensym("getstyleoverride")), nullptr);
    EXPECT_NE(gensym("vell_current_colors")->s_thing, nullptr);
    EXPECT_EQ(param_global_getinstance(), param_global_new()) << "one set for the run";
    // The answer can be indexed channel by channel, and it is null for an unknown name, so a
    // caller has to test it before indexing.
    EXPECT_EQ(param_global_get_legacy_rgba(nullptr, gensym("led_bg"))[0], 90 / 255.0);
    EXPECT_EQ(param_global_get_legacy_rgba(nullptr, gensym("nothing")), nullptr);
}

TEST_F(ParamColors, TheHostsColoursReplaceTheDefaultsUntilTheyArePutBack)
{
    t_dictionary *d = dictionary_new();
    // Both entries below share these atoms: midi_assignment takes all four, while host_only takes
    // the first three, so the 0.4 must not turn up as its alpha.
    t_atom a[4];
    atom_setfloat(a, 0.1);
    atom_setfloat(a + 1, 0.2);
    atom_setfloat(a + 2, 0.3);
    atom_setfloat(a + 3, 0.4);
    dictionary_appendatoms(d, gensym("midi_assignment"), 4, a);
    dictionary_appendatoms(d, gensym("host_only"), 3, a);
    dictionary_appendsym(d, gensym("not_a_colour"), gensym("red"));
    object_method(colorset(), gensym("colors_changed"), d);
    // The dictionary goes away before anything is read back, so the colours checked below must
    // already have been taken over by the set.
    object_free(d);

    t_jrgba c{};
    vell_default_color_rgba(&c, 15);
    expect_rgba(c, 0.1, 0.2, 0.3, 0.4, "the host's midi_assignment");
    EXPECT_EQ(object_parameter_color_get(nullptr, gensym("host_only"), &c), 0);
    expect_rgba(c, 0.1, 0.2, 0.3, 1, "three numbers are opaque");
    // The name is found, so the answer is 0 even though its value is a symbol and not numbers.
    // Success alone does not tell a caller that the colour was readable.
    EXPECT_EQ(object_parameter_color_get(nullptr, gensym("not_a_colour"), &c), 0);
    expect_rgba(c, 0, 0, 0, 1, "what reads as no colour is opaque black");
    vell_default_color_rgba(&c, 14);
    expect_rgba(c, 1, 100 / 255.0, 0, 1, "colours the host did not send keep their defaults");

    // A remote request's content: the dictionary as JSON text.
    const char json[] = "{ \"led_bg\" : [ 0.5, 0.25, 0.125, 1.0 ] }";
    // The size passed counts the terminating null, since sizeof an array initialised from a
    // literal includes it.
    param_global_colors_changed_remote(param_global_getinstance(), static_cast<long>(sizeof json), json);
    vell_default_color_rgba(&c, 23);
    expect_rgba(c, 0.5, 0.25, 0.125, 1, "the host's colour from a remote request");

    param_global_initializecolors();
    // Indices 15 and 23 were replaced by two different roads, the message and the remote request,
    // and one call has to undo both.
    vell_default_color_rgba(&c, 15);
    expect_rgba(c, 64 / 255.0, 52 / 255.0, 239 / 255.0, 1, "the defaults are back");
    vell_default_color_rgba(&c, 23);
    EXPECT_DOUBLE_EQ(c.red, 90 / 255.0);

    // Resetting only takes the binding off the symbol here; reads by index must go on working
    // without it.
    param_global_reset_current_colors();
    EXPECT_EQ(gensym("vell_current_colors")->s_thing, nullptr);
    vell_default_color_rgba(&c, 15);
    EXPECT_DOUBLE_EQ(c.red, 64 / 255.0) << "unbound, the table answers";
    // The binding outlives this test, and the message test expects it to be there, so it is put
    // back by hand from the instance's own pointer.
    gensym("vell_current_colors")->s_thing = reinterpret_cast<t_object *>(param_global_getinstance()->current);
}

TEST_F(ParamColors, AnObjectOutsideAnyDeviceIsNotInThePartnerHost)
{
    Patcher patcher;
    testbox_class("pcolorbox", 0);
    t_object *box = objectbox(patcher.get(), "pcolorbox");
    EXPECT_EQ(object_is_in_Vell(patcher.get()), 0);
    EXPECT_EQ(object_is_in_device(patcher.get()), 0);
    // The box checks are skipped if the box could not be made; the patcher and the null object are
    // still checked.
    if (box) {
        EXPECT_EQ(object_is_in_Vell(box), 0);
        EXPECT_EQ(object_is_in_device(box), 0);
    }
    EXPECT_EQ(object_is_in_Vell(nullptr), 0);
}

}  // namespace
