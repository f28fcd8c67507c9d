// Colour attributes that follow theme colours, on a box class of the test
// whose "bgcolor" follows a theme colour by default and whose "bordercolor"
// has no default: binding by message, saving the binding, reading boxes
// back against the current theme, and bad saved bindings.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "graphics/colour/defaults.h"
#include "graphics/colour/dynamiccolor.h"
#include "graphics/colour/jcolor.h"
#include "kernel/services/kivcore.h"
#include "kiv/classfactory.h"
#include "kiv/dynamiccolor.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/jpatcherservices.h"
#include "kiv/savedattr.h"
#include "tests/support/patcher_testutil.h"

namespace {

using kivtest::sym;

// Keeps the posts; what class registration and reading boxes ask of the
// parts (prototypes, theme colours) the parts' own pieces answer.
class ColourCore final : public kivcore_interface {
public:
    // Takes the place of the current interface and puts it back when destroyed, so instances must
    // end in the reverse order of their making. The class builders below rely on this: each makes
    // a short-lived one inside the fixture's own.
    ColourCore() : before_(kivcore_get_interface()) { kivcore_set_interface(this); }
    ~ColourCore() { kivcore_set_interface(before_); }
    // A null text is kept as an empty string, so that it still counts as a post.
    void object_poststring(t_object *, long, long, const char *text) override { posts.push_back(text ? text : ""); }
    std::vector<std::string> posts;

private:
    kivcore_interface *before_;
};

// As in any box here, the t_jbox comes first so that the struct, the box and the object share one
// address. Each colour is four doubles with a count beside it, which the attribute uses as its
// length.
struct DynBox {
    t_jbox box;
    double bg[4];
    long bgcount;
    double border[4];
    long bordercount;
};

// Every name but "bgcolor" lands in the border colour. The "fillcolor" attribute of the last test
// depends on that, since its offsets are those of border and bordercount.
double *storage(DynBox *x, t_symbol *name) { return name == sym("bgcolor") ? x->bg : x->border; }

// A colour setter as colour attributes have them: a theme colour name
// first, else three or four numbers.
t_kiv_err dynbox_setcolor(DynBox *x, t_object *attr, long ac, t_atom *av)
{
    t_symbol *name = attr_getname(attr);
    // A nonzero result means the atoms were taken as a theme colour name and the binding is done;
    // they must not be read as numbers afterwards.
    if (object_attr_dynamiccolor_setsym_setup(reinterpret_cast<t_object *>(x), name, ac, av))
        return 0;
    // Fewer than three numbers are refused before anything is written, so the old colour stays
    // whole.
    if (ac < 3 || !av)
        return -1;
    double *c = storage(x, name);
    // A missing alpha becomes opaque: 1 0 0 is stored as 1 0 0 1. Atoms after the fourth are
    // ignored.
    for (long i = 0; i < 4; ++i)
        c[i] = i < ac ? atom_getfloat(av + i) : 1.0;
    return 0;
}

void *dynbox_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<DynBox *>(object_alloc(class_getifloaded(sym("box"), s)));
    if (!x || jbox_new(&x->box, 0, ac, av) != 0) {
        if (x)
            object_free(x);
        return nullptr;
    }
    x->box.object = reinterpret_cast<t_object *>(x);
    // The counts are set before the record is read, so both colours already have their full length
    // when their attributes are used.
    x->bgcount = x->bordercount = 4;
    // The second argument, when there is one, is the box's record. Its attributes go in before
    // jbox_ready, so the box is readied with its saved colours in place.
    if (ac > 1 && atomisdictionary(av + 1))
        attr_dictionary_process(x, static_cast<t_dictionary *>(atom_getobj(av + 1)));
    jbox_ready(&x->box);
    return x;
}

void dynbox_free(DynBox *x) { jbox_free(&x->box); }

// Adds one four-number colour whose setter is dynbox_setcolor. The offsets point at the count and
// at the doubles of the same colour; a mismatched pair would give one colour the length of the
// other.
void colour_attribute(t_kivclass *c, const char *name, size_t count, size_t offset)
{
    using B = classbuild<DynBox>;
    class_addattr(c, attr_offset_array_new(name, sym("float64"), 4, 0, nullptr, B::setter<dynbox_setcolor>(),
                                           static_cast<long>(count), static_cast<long>(offset)));
    class_attr_addattr_parse(c, name, "style", sym("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, name, "save", sym("long"), 0, "1");
}

// The two colours differ in red, green and blue, so a box that shows the wrong one cannot pass the
// comparison.
const t_jrgba kBackground = {0.2, 0.3, 0.4, 1.0};
const t_jrgba kOther = {0.7, 0.6, 0.5, 1.0};

// The box class, with `extra` more attributes of no colour (a box's
// class attributes are gathered on the stack while they fit).
t_kivclass *make_dynbox_class(const char *name, int extra)
{
    auto b = classbuild<DynBox>::make<dynbox_new, dynbox_free>(name);
    jbox_initclass(b.klass(), 0);
    colour_attribute(b.klass(), "bgcolor", offsetof(DynBox, bgcount), offsetof(DynBox, bg));
    colour_attribute(b.klass(), "bordercolor", offsetof(DynBox, bordercount), offsetof(DynBox, border));
    // The default has to be named before class_attr_dynamiccolor_init is called for the attribute,
    // and both come before the class is registered. Only "bgcolor" goes through this;
    // "bordercolor" is left without a default.
    class_attr_addattr_parse(b.klass(), "bgcolor", "dynamiccolor_default", sym("symbol"), 0, "dyntest_bg");
    class_attr_dynamiccolor_init(b.klass(), sym("bgcolor"), 0);
    // The names run from extra0 upwards, so that none of them collides with another.
    for (int i = 0; i < extra; ++i)
        class_addattr(b.klass(), attribute_new_parse(("extra" + std::to_string(i)).c_str(), sym("long"), 0, "0"));
    b.registerclass("box");
    return b.klass();
}

// The same class with 150 attributes more, for the case of a long attribute list. It makes no
// theme colours itself: the fixture has called dynbox_class by then, and that made them.
t_kivclass *dynbox_wide_class()
{
    static t_kivclass *c = [] {
        ColourCore core;
        return make_dynbox_class("dyntestwide", 150);
    }();
    return c;
}

t_kivclass *dynbox_class()
{
    // The class names "dyntest_bg" as its default before that colour exists; the theme colours are
    // made after it. This is done once for the whole run, and the fixture afterwards only sets the
    // colours' values.
    static t_kivclass *c = [] {
        ColourCore core;
        make_dynbox_class("dyntestbox", 0);
        jcolor_new(sym("dyntest_bg"), &kBackground, nullptr, JCOLOR_FLAG_SINGLE, "Test Background", "Patching",
                   nullptr);
        jcolor_new(sym("dyntest_other"), &kOther, nullptr, JCOLOR_FLAG_SINGLE, "Test Other", "Patching", nullptr);
        return class_findbyname(sym("box"), sym("dyntestbox"));
    }();
    return c;
}

// Starts from -1 in each channel, so if the read leaves the colour untouched, the result matches
// no colour that a test expects.
t_jrgba colour(t_object *x, const char *name)
{
    t_jrgba c{-1, -1, -1, -1};
    object_attr_getcolor(x, sym(name), &c);
    return c;
}

// Compares channel by channel. The default tolerance suits values that stay doubles throughout;
// colours that were read from JSON text are compared with 1e-6 instead.
bool same(const t_jrgba &a, const t_jrgba &b, double tolerance = 1e-9)
{
    return std::fabs(a.red - b.red) <= tolerance && std::fabs(a.green - b.green) <= tolerance &&
           std::fabs(a.blue - b.blue) <= tolerance && std::fabs(a.alpha - b.alpha) <= tolerance;
}

std::string text(const t_jrgba &c)
{
    return std::to_string(c.red) + " " + std::to_string(c.green) + " " + std::to_string(c.blue) + " " +
           std::to_string(c.alpha);
}

// The saved "expression" of bgcolor: "-" when none is saved.
std::string saved_expression(t_object *x, const char *attr = "bgcolor")
{
    // The object writes its bindings into an empty dictionary, and the answer is looked up there
    // as saved_attribute_attributes, then the attribute's name, then "expression". An empty string
    // is a different answer from "-": it is saved for a fixed colour that overrides a default.
    t_dictionary *d = dictionary_new();
    object_append_saved_attr_attributes(x, d);
    std::string out = "-";
    t_object *saved = nullptr, *sub = nullptr;
    if (dictionary_getdictionary(d, sym("saved_attribute_attributes"), &saved) == 0 &&
        dictionary_getdictionary(reinterpret_cast<t_dictionary *>(saved), sym(attr), &sub) == 0) {
        t_symbol *s = nullptr;
        if (dictionary_getsym(reinterpret_cast<t_dictionary *>(sub), sym("expression"), &s) == 0 && s)
            out = s->s_name;
    }
    // Freeing the outer dictionary ends the inner ones too, which were only borrowed from it. The
    // text has been copied into a std::string by then.
    object_free(d);
    return out;
}

class DynamicColour : public testing::Test {
protected:
    // Theme colours belong to the whole program and several tests change them, so each test starts
    // by putting both back.
    void SetUp() override
    {
        dynbox_class();
        jcolor_setcolor(sym("dyntest_bg"), &kBackground, nullptr);
        jcolor_setcolor(sym("dyntest_other"), &kOther, nullptr);
    }

    // A box read from a record: the JSON text of its extra entries.
    t_object *box(const std::string &entries = "", const char *classname = "dyntestbox")
    {
        // Each box has a patching_rect, and the extra entries are joined on with a comma only when
        // there are some, so the text stays valid JSON in both cases.
        const std::string json = "{\"patching_rect\": [10, 10, 40, 20]" + (entries.empty() ? "" : ", " + entries) + "}";
        t_dictionary *d = dictionary_fromjson(json.c_str());
        EXPECT_NE(d, nullptr) << json;
        t_atom av[2];
        // The constructor expects the patcher first and the record second.
        atom_setobj(av, patcher.get());
        atom_setobj(av + 1, d);
        auto *x = static_cast<t_object *>(object_new_typed(sym("box"), sym(classname), 2, av));
        // The record is freed as soon as the box is made, so nothing in a test may count on it
        // later.
        object_free(d);
        return x;
    }

    // The atoms are taken by value because the call wants a pointer to atoms it may write to.
    void message(t_object *x, const char *name, std::vector<t_atom> atoms)
    {
        object_method_typed(x, sym(name), static_cast<long>(atoms.size()), atoms.data(), nullptr);
    }

    // Declared before the patcher, so it is made first and destroyed last: what is posted while
    // the patcher is built or torn down still arrives here.
    ColourCore core;
    kivtest::Patcher patcher;
};

t_atom a_sym(const char *s)
{
    t_atom a;
    atom_setsym(&a, sym(s));
    return a;
}

t_atom a_float(double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    return a;
}

TEST_F(DynamicColour, ANewBoxFollowsItsDefaultAndEveryChangeOfIt)
{
    // Registers the class, since box() finds it only by its name.
    dynbox_wide_class();
    for (const char *classname : {"dyntestbox", "dyntestwide"}) {
        SCOPED_TRACE(classname);
        // The pass before left this colour red, so it is set back for the next class.
        jcolor_setcolor(sym("dyntest_bg"), &kBackground, nullptr);
        t_object *x = box("", classname);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(object_attr_dynamiccolor_supported(x, sym("bgcolor")), 1);
        // Four numbers alone do not make a colour: patching_rect has four as well and is not
        // supported.
        EXPECT_EQ(object_attr_dynamiccolor_supported(x, sym("patching_rect")), 0);
        EXPECT_EQ(object_attr_dynamiccolor_geton(x, sym("bgcolor")), 1);
        EXPECT_EQ(object_attr_dynamiccolor_getname(x, sym("bgcolor")), sym("dyntest_bg"));
        EXPECT_EQ(object_attr_dynamiccolor_gethumanname(x, sym("bgcolor")), sym("Test Background"));
        EXPECT_TRUE(same(colour(x, "bgcolor"), kBackground)) << text(colour(x, "bgcolor"));
        // The attribute without a default has a null entry until a setter makes one.
        EXPECT_EQ(object_attr_dynamiccolor_getname(x, sym("bordercolor")), nullptr);
        // Without an entry the answer is opaque black, not an error.
        EXPECT_TRUE(same(object_attr_dynamiccolor_getregularrgba(x, sym("bordercolor")), {0, 0, 0, 1}));

        const t_jrgba red = {1, 0, 0, 1};
        // The change comes after the box was made, and nothing is sent to the box itself; reading
        // its colour must still give the new value.
        jcolor_setcolor(sym("dyntest_bg"), &red, nullptr);
        EXPECT_TRUE(same(colour(x, "bgcolor"), red)) << text(colour(x, "bgcolor"));
        object_free(x);
    }
}

// The message named after the attribute: a name (id or label) binds, three
// or four numbers fix the colour and end the binding.
TEST_F(DynamicColour, MessagesBindByIdOrLabelAndNumbersFixTheColour)
{
    t_object *x = box();
    ASSERT_NE(x, nullptr);
    // The label is accepted in place of the id, but what the box keeps is the id.
    message(x, "bgcolor", {a_sym("Test Other")});
    EXPECT_EQ(object_attr_dynamiccolor_getname(x, sym("bgcolor")), sym("dyntest_other")) << "the label's id";
    EXPECT_TRUE(same(colour(x, "bgcolor"), kOther));

    message(x, "bgcolor", {a_float(1), a_float(0), a_float(0)});
    EXPECT_EQ(object_attr_dynamiccolor_geton(x, sym("bgcolor")), 0);
    EXPECT_TRUE(same(colour(x, "bgcolor"), {1, 0, 0, 1})) << text(colour(x, "bgcolor"));
    const t_jrgba changed = {0, 1, 0, 1};
    // Both theme colours are changed, the one the box followed last and its default, so neither
    // can show through the fixed red without being noticed.
    jcolor_setcolor(sym("dyntest_other"), &changed, nullptr);
    jcolor_setcolor(sym("dyntest_bg"), &changed, nullptr);
    EXPECT_TRUE(same(colour(x, "bgcolor"), {1, 0, 0, 1})) << "a fixed colour follows nothing";

    // A colour without a default takes a theme colour by its first symbol.
    message(x, "bordercolor", {a_sym("dyntest_other")});
    EXPECT_EQ(object_attr_dynamiccolor_geton(x, sym("bordercolor")), 1);
    EXPECT_TRUE(same(colour(x, "bordercolor"), changed));
    object_free(x);
}

TEST_F(DynamicColour, TheSavedExpressionSaysOnlyWhatDiffersFromTheDefault)
{
    struct Case {
        const char *what;
        std::vector<t_atom> value;  // sent as "bgcolor"; none: left following
        std::string expression;
    };
    // A followed colour is written as "themecolor." and its id. Going back to the default by an
    // explicit message is saved like never having left it: what counts is the name followed, not
    // how it came about.
    const Case cases[] = {
        {"following its default", {}, "-"},
        {"following another colour", {a_sym("dyntest_other")}, "themecolor.dyntest_other"},
        {"following its default again", {a_sym("dyntest_bg")}, "-"},
        {"a fixed colour over a default", {a_float(0.1), a_float(0.1), a_float(0.1), a_float(1)}, ""},
    };
    for (const Case &c : cases) {
        t_object *x = box();
        ASSERT_NE(x, nullptr);
        if (!c.value.empty())
            message(x, "bgcolor", c.value);
        EXPECT_EQ(saved_expression(x), c.expression) << c.what;
        // "bordercolor" has no default and was given nothing, so it has nothing to save in any of
        // the cases.
        EXPECT_EQ(saved_expression(x, "bordercolor"), "-") << c.what;
        object_free(x);
    }
}

// Boxes read back: the saved colour against the theme's, within one step
// of a single-precision mantissa, and a saved binding applied afterwards.
TEST_F(DynamicColour, ReadingBackKeepsFollowingOnlyWhereTheColourStillMatches)
{
    const double step = std::ldexp(1.0, -24);
    struct Case {
        const char *what;
        std::string entries;
        long on;
        const char *name;
        t_jrgba shown;
    };
    // Following is settled by comparison when no binding is saved. Blue at 0.401 against the
    // theme's 0.4 is too far off, so the box stops following and shows its own colour. The name
    // stays "dyntest_bg" even then: switching off does not forget which colour was followed. A
    // saved expression is stronger than the comparison, and an empty one keeps the colour fixed.
    const Case cases[] = {
        {"the theme colour", "\"bgcolor\": [0.2, 0.3, 0.4, 1.0]", 1, "dyntest_bg", kBackground},
        {"within the tolerance",
         "\"bgcolor\": [" + std::to_string(0.2 + step) + ", 0.3, 0.4, 1.0]", 1, "dyntest_bg", kBackground},
        {"a different colour", "\"bgcolor\": [0.2, 0.3, 0.401, 1.0]", 0, "dyntest_bg", {0.2, 0.3, 0.401, 1.0}},
        {"no colour saved", "", 1, "dyntest_bg", kBackground},
        {"another theme colour",
         "\"bgcolor\": [0.7, 0.6, 0.5, 1.0], \"saved_attribute_attributes\": {\"bgcolor\": {\"expression\": "
         "\"themecolor.dyntest_other\"}}",
         1, "dyntest_other", kOther},
        {"a fixed colour saved as such",
         "\"bgcolor\": [0.9, 0.1, 0.1, 1.0], \"saved_attribute_attributes\": {\"bgcolor\": {\"expression\": \"\"}}", 0,
         "dyntest_bg", {0.9, 0.1, 0.1, 1.0}},
    };
    for (const Case &c : cases) {
        t_object *x = box(c.entries);
        ASSERT_NE(x, nullptr) << c.what;
        EXPECT_EQ(object_attr_dynamiccolor_geton(x, sym("bgcolor")), c.on) << c.what;
        EXPECT_EQ(object_attr_dynamiccolor_getname(x, sym("bgcolor")), sym(c.name)) << c.what;
        EXPECT_TRUE(same(colour(x, "bgcolor"), c.shown, 1e-6)) << c.what << ": " << text(colour(x, "bgcolor"));
        // What is read is written again.
        const std::string again = c.on ? (std::string(c.name) == "dyntest_bg" ? "-" : "themecolor.dyntest_other") : "";
        EXPECT_EQ(saved_expression(x), again) << c.what;
        object_free(x);
    }
}

// A saved binding that names nothing leaves the colour as it was read and
// says nothing on the console.
TEST_F(DynamicColour, ABadSavedBindingLeavesTheSavedColour)
{
    // The prefix with no id, the prefix with an id that no theme colour has, and two texts without
    // the prefix. The saved colour matches neither theme colour, so it can only have come from the
    // record.
    const char *bindings[] = {"themecolor.", "themecolor.nosuchcolour", "7", "nothemecolor"};
    for (const char *binding : bindings) {
        // Cleared for each binding, so that a post is blamed on the one that caused it.
        core.posts.clear();
        t_object *x = box("\"bgcolor\": [0.9, 0.1, 0.1, 1.0], \"saved_attribute_attributes\": {\"bgcolor\": "
                          "{\"expression\": \"" + std::string(binding) + "\"}}");
        ASSERT_NE(x, nullptr) << binding;
        EXPECT_TRUE(same(colour(x, "bgcolor"), {0.9, 0.1, 0.1, 1.0}, 1e-6))
            << binding << ": " << text(colour(x, "bgcolor"));
        // The message after << is evaluated only when the check fails, so front() is never called
        // on an empty list.
        EXPECT_TRUE(core.posts.empty()) << binding << ": " << core.posts.front();
        object_free(x);
    }
}

// The extended value (undo, copy and paste) carries the binding in six
// atoms; the inspector sees eleven.
TEST_F(DynamicColour, ExtendedValuesCarryTheBinding)
{
    t_object *x = box();
    ASSERT_NE(x, nullptr);
    // A zero count and a null pointer ask the call to allocate the atoms, which the caller then
    // frees. The same is done before each of the reads below.
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof_ext(x, sym("bgcolor"), &ac, &av), 0);
    ASSERT_EQ(ac, 6);
    // The four channels come first, then the name of the theme colour, then 1 or 0 for whether it
    // is followed.
    EXPECT_EQ(atom_getsym(av + 4), sym("dyntest_bg"));
    EXPECT_EQ(atom_getlong(av + 5), 1);
    sysmem_freeptr(av);

    // A name together with a 0 flag: the colour is fixed at grey, and the name is still
    // remembered.
    t_atom fixed[6] = {a_float(0.5), a_float(0.5), a_float(0.5), a_float(1), a_sym("dyntest_other"), {}};
    atom_setlong(fixed + 5, 0);
    EXPECT_EQ(object_attr_setvalueof_ext(x, sym("bgcolor"), 6, fixed), 0);
    EXPECT_EQ(object_attr_dynamiccolor_geton(x, sym("bgcolor")), 0);
    EXPECT_EQ(object_attr_dynamiccolor_getname(x, sym("bgcolor")), sym("dyntest_other"));
    EXPECT_TRUE(same(colour(x, "bgcolor"), {0.5, 0.5, 0.5, 1}));
    // The same grey with the flag at 1. The theme colour wins over the numbers, so the box shows
    // kOther.
    atom_setlong(fixed + 5, 1);
    EXPECT_EQ(object_attr_setvalueof_ext(x, sym("bgcolor"), 6, fixed), 0);
    EXPECT_TRUE(same(colour(x, "bgcolor"), kOther));

    ac = 0;
    av = nullptr;
    ASSERT_EQ(object_attr_dynamiccolor_getatomsforinspector(x, sym("bgcolor"), &ac, &av), 0);
    ASSERT_EQ(ac, 11);
    // The last atom is the label for people, not the id, and the theme colour's own channels start
    // at index 6.
    EXPECT_EQ(atom_getsym(av + 10), sym("Test Other"));
    EXPECT_NEAR(atom_getfloat(av + 6), kOther.red, 1e-9);
    sysmem_freeptr(av);
    // A marked colour not yet readied in this object: its value and the
    // word "dynamiccolor"; an unmarked attribute: its value alone.
    ac = 0;
    av = nullptr;
    ASSERT_EQ(object_attr_dynamiccolor_getatomsforinspector(x, sym("bordercolor"), &ac, &av), 0);
    ASSERT_EQ(ac, 5);
    EXPECT_EQ(atom_getsym(av + 4), sym("dynamiccolor"));
    sysmem_freeptr(av);
    ac = 0;
    av = nullptr;
    ASSERT_EQ(object_attr_dynamiccolor_getatomsforinspector(x, sym("patching_rect"), &ac, &av), 0);
    // The rectangle is 10 10 40 20, so the atom at index 2 is its width.
    EXPECT_EQ(ac, 4);
    EXPECT_EQ(atom_getfloat(av + 2), 40);
    sysmem_freeptr(av);
    object_free(x);
}

TEST_F(DynamicColour, ClassSetUpRefusesMissingAndAliasAttributes)
{
    t_kivclass *c = dynbox_class();
    EXPECT_EQ(class_attr_dynamiccolor_init(c, sym("nosuch"), 0), -1);
    // Setting up "bgcolor" with flags of 0 marked the class as capable, and it did not set the
    // "always" flag.
    EXPECT_NE(c->c_flags & DYNAMICCOLOR_CLASS_CAPABLE, 0);
    EXPECT_EQ(c->c_flags & DYNAMICCOLOR_CLASS_ALWAYS, 0);
    // A null object is answered with 0 or null by these calls.
    EXPECT_EQ(object_attr_dynamiccolor_setsym_setup(nullptr, sym("bgcolor"), 0, nullptr), 0);
    EXPECT_EQ(object_attr_dynamiccolor_getname(nullptr, sym("bgcolor")), nullptr);
}

}  // namespace

namespace {

// The boxes of a patcher dictionary, each box record by its id.
std::vector<std::pair<std::string, t_dictionary *>> records_of(t_dictionary *doc)
{
    // The document holds a "patcher" with an array "boxes", whose items each wrap the real record
    // under "box". The returned pointers are borrowed from the document and end with it. A
    // document without these parts gives an empty list, and a record without an id is left out.
    std::vector<std::pair<std::string, t_dictionary *>> out;
    t_object *patcher = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getdictionary(doc, sym("patcher"), &patcher) != 0 ||
        dictionary_getatoms(reinterpret_cast<t_dictionary *>(patcher), sym("boxes"), &ac, &av) != 0)
        return out;
    for (long i = 0; i < ac; ++i) {
        t_object *record = nullptr;
        t_symbol *id = nullptr;
        auto *wrapper = static_cast<t_dictionary *>(atom_getobj(av + i));
        if (dictionary_getdictionary(wrapper, sym("box"), &record) == 0 &&
            dictionary_getsym(reinterpret_cast<t_dictionary *>(record), sym("id"), &id) == 0)
            out.emplace_back(id->s_name, reinterpret_cast<t_dictionary *>(record));
    }
    return out;
}

// Gives the same answers as saved_expression, but for "bgcolor" only and from a record that has
// already been written.
std::string expression_in(t_dictionary *record)
{
    t_object *saved = nullptr, *sub = nullptr;
    t_symbol *s = nullptr;
    if (dictionary_getdictionary(record, sym("saved_attribute_attributes"), &saved) == 0 &&
        dictionary_getdictionary(reinterpret_cast<t_dictionary *>(saved), sym("bgcolor"), &sub) == 0 &&
        dictionary_getsym(reinterpret_cast<t_dictionary *>(sub), sym("expression"), &s) == 0 && s)
        return s->s_name;
    return "-";
}

// Walks the patcher's boxes and compares ids as symbols, by pointer. The walk goes over boxes, so
// the match is turned into its object before it is returned; null if no box has the id.
t_object *box_with_id(t_object *patcher, const char *id)
{
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) {
        t_symbol *s = object_attr_getsym(b, sym("id"));
        if (s == sym(id))
            return jbox_get_object(b);
    }
    return nullptr;
}

}  // namespace

// A document read, saved and read again: each box keeps its binding, and
// a change of the theme colour reaches the boxes that follow it.
TEST_F(DynamicColour, DocumentsSaveAndReadBackTheirBindings)
{
    const std::string step = std::to_string(0.3 + std::ldexp(1.0, -24));
    const std::string json =
        "{\"patcher\": {\"boxes\": ["
        "{\"box\": {\"id\": \"obj-1\", \"kivclass\": \"dyntestbox\", \"patching_rect\": [10, 10, 40, 20], "
        "\"bgcolor\": [0.2, " + step + ", 0.4, 1.0]}},"
        "{\"box\": {\"id\": \"obj-2\", \"kivclass\": \"dyntestbox\", \"patching_rect\": [10, 40, 40, 20], "
        "\"bgcolor\": [0.7, 0.6, 0.5, 1.0], \"saved_attribute_attributes\": {\"bgcolor\": {\"expression\": "
        "\"themecolor.dyntest_other\"}}}},"
        "{\"box\": {\"id\": \"obj-3\", \"kivclass\": \"dyntestbox\", \"patching_rect\": [10, 70, 40, 20], "
        "\"bgcolor\": [0.25, 0.3, 0.4, 1.0]}}], \"lines\": []}}";
    t_dictionary *doc = dictionary_fromjson(json.c_str());
    ASSERT_NE(doc, nullptr);
    // The first pass reads the text above, the second reads what the first one saved. The
    // expectations are the same for both, so anything lost or added in saving shows up in the
    // second.
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        kivtest::Patcher p;
        ASSERT_EQ(jpatcher_pastefromdictionary(p, doc), 0);
        // The boxes have been made, so the document can go; a fresh dictionary takes what the
        // patcher saves.
        object_free(doc);
        doc = dictionary_new();
        ASSERT_EQ(jpatcher_appendtodictionary(p, doc), 0);
        std::map<std::string, std::string> saved;
        for (const auto &[id, record] : records_of(doc))
            saved[id] = expression_in(record);
        // obj-3 came without any binding. Its red of 0.25 is not the theme's 0.2, so it was fixed
        // on reading and is now saved with the empty expression.
        EXPECT_EQ(saved, (std::map<std::string, std::string>{
                             {"obj-1", "-"}, {"obj-2", "themecolor.dyntest_other"}, {"obj-3", ""}}));

        const t_jrgba red = {1, 0, 0, 1};
        // Of the three, only obj-1 follows this colour. obj-2 follows the other one and obj-3 is
        // fixed, so both must be unmoved.
        jcolor_setcolor(sym("dyntest_bg"), &red, nullptr);
        t_object *a = box_with_id(p, "obj-1");
        t_object *b = box_with_id(p, "obj-2");
        t_object *c = box_with_id(p, "obj-3");
        ASSERT_TRUE(a && b && c);
        EXPECT_TRUE(same(colour(a, "bgcolor"), red)) << text(colour(a, "bgcolor"));
        EXPECT_TRUE(same(colour(b, "bgcolor"), kOther)) << text(colour(b, "bgcolor"));
        EXPECT_TRUE(same(colour(c, "bgcolor"), {0.25, 0.3, 0.4, 1.0}, 1e-6)) << text(colour(c, "bgcolor"));
        jcolor_setcolor(sym("dyntest_bg"), &kBackground, nullptr);
        // The saved colours of the second pass are the theme's own again.
        object_free(doc);
        doc = dictionary_new();
        ASSERT_EQ(jpatcher_appendtodictionary(p, doc), 0);
    }
    object_free(doc);
}

// A change of the Object Defaults does not compare a theme-capable colour
// with the old default: the colour is brought back in line with its entry.
TEST_F(DynamicColour, ADefaultsChangeReappliesAThemeCapableColour)
{
    t_object *x = box();
    ASSERT_NE(x, nullptr);
    // The old default is exactly what the box shows and the new one is blue. A plain comparison of
    // values would find a match and turn the box blue.
    t_atom was[4] = {a_float(0.2), a_float(0.3), a_float(0.4), a_float(1)};
    t_atom now[4] = {a_float(0), a_float(0), a_float(1), a_float(1)};
    t_defaults_change change{};
    change.attrname = sym("bgcolor");
    change.classname = sym("dyntestbox");
    change.oldcount = 4;
    change.oldatoms = was;
    change.newcount = 4;
    change.newatoms = now;
    EXPECT_EQ(defaults_setdefaultvalue(x, &change), 0);
    EXPECT_TRUE(same(colour(x, "bgcolor"), kBackground)) << "still the theme's: " << text(colour(x, "bgcolor"));
    // Now the box has a colour of its own, and applying the same change again must leave that
    // alone too.
    message(x, "bgcolor", {a_float(0.5), a_float(0.5), a_float(0.5)});
    EXPECT_EQ(defaults_setdefaultvalue(x, &change), 0);
    EXPECT_TRUE(same(colour(x, "bgcolor"), {0.5, 0.5, 0.5, 1})) << "its fixed colour: " << text(colour(x, "bgcolor"));
    object_free(x);
}

// A box made after a colour attribute of its class gained, changed or lost
// its theme default follows the class as it is then, however many boxes of
// the class were made before. "fillcolor" is a colour without the "rgba"
// style, which class registration would give a default of its own.
TEST_F(DynamicColour, ANewBoxFollowsTheDefaultsItsClassHasWhenItIsMade)
{
    // A class of its own, because the steps below alter its attributes and would upset the other
    // tests. The last step leaves "fillcolor" without a default, which is the state the test
    // starts from.
    static t_kivclass *c = [] {
        ColourCore core;
        using B = classbuild<DynBox>;
        auto b = B::make<dynbox_new, dynbox_free>("dyntestlater");
        jbox_initclass(b.klass(), 0);
        colour_attribute(b.klass(), "bgcolor", offsetof(DynBox, bgcount), offsetof(DynBox, bg));
        // Shares the storage of the border colour. The style is left out on purpose, so that the
        // attribute has no default until a step adds one.
        class_addattr(b.klass(), attr_offset_array_new("fillcolor", sym("float64"), 4, 0, nullptr,
                                                       B::setter<dynbox_setcolor>(),
                                                       static_cast<long>(offsetof(DynBox, bordercount)),
                                                       static_cast<long>(offsetof(DynBox, border))));
        class_attr_addattr_parse(b.klass(), "bgcolor", "dynamiccolor_default", sym("symbol"), 0, "dyntest_bg");
        class_attr_dynamiccolor_init(b.klass(), sym("bgcolor"), 0);
        b.registerclass("box");
        return b.klass();
    }();
    t_symbol *def = sym("dynamiccolor_default");
    // The class's attribute object, kept to change it directly and to compare it with the
    // attribute that each new box answers with.
    t_object *fill = class_attr_get(c, sym("fillcolor"));
    ASSERT_NE(fill, nullptr);
    ASSERT_EQ(object_attr_get(fill, def), nullptr);
    // The name and the colour that a new box must have after the change. Both are null where it
    // should follow nothing, and then its colour is not checked.
    struct Step {
        const char *what;
        std::function<void()> change;
        t_symbol *name;
        const t_jrgba *rgba;
    };
    const Step steps[] = {
        {"as made", [] {}, nullptr, nullptr},
        {"a default is added",
         [&] { class_attr_addattr_parse(c, "fillcolor", "dynamiccolor_default", sym("symbol"), 0, "dyntest_other"); },
         sym("dyntest_other"), &kOther},
        {"its value changes",
         [&] {
             t_atom a = a_sym("dyntest_bg");
             class_attr_attr_setvalueof(c, sym("fillcolor"), def, 1, &a);
         },
         sym("dyntest_bg"), &kBackground},
        {"it is deleted", [&] { object_deleteattr(fill, def); }, nullptr, nullptr},
        {"it is added again",
         [&] { class_attr_addattr_parse(c, "fillcolor", "dynamiccolor_default", sym("symbol"), 0, "dyntest_other"); },
         sym("dyntest_other"), &kOther},
        {"it is chucked",
         [&] {
             // object_chuckattr takes the attribute off without freeing it, so it is fetched
             // beforehand and freed by hand afterwards.
             t_object *held = object_attr_get(fill, def);
             object_chuckattr(fill, def);
             object_free(held);
         },
         nullptr, nullptr},
    };
    // The steps build on each other and must run in this order: a value can be changed, deleted or
    // chucked only where an earlier step has added it.
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // The first box after the change and one more.
        for (int i = 0; i < 2; ++i) {
            t_object *x = box("", "dyntestlater");
            ASSERT_NE(x, nullptr);
            EXPECT_EQ(object_attr_dynamiccolor_getname(x, sym("fillcolor")), step.name);
            // A colour that follows a theme colour from the start is the
            // box's own attribute; one that cannot is the class's.
            EXPECT_EQ(object_attr_get(x, sym("fillcolor")) != fill, step.name != nullptr);
            if (step.rgba) {
                EXPECT_TRUE(same(colour(x, "fillcolor"), *step.rgba)) << text(colour(x, "fillcolor"));
            }
            // The changes to "fillcolor" must not disturb the other colour, which follows its
            // default throughout.
            EXPECT_EQ(object_attr_dynamiccolor_getname(x, sym("bgcolor")), sym("dyntest_bg"));
            object_free(x);
        }
    }
}
