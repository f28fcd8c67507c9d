// Styles: values by class key, the saved form both ways, the lookup order
// of the tables, equality in 255ths, merging a patcher's styles, the
// global style's defaults and theme dictionaries, and inheritance flags.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>

#include "graphics/colour/jcolor.h"
#include "graphics/style/style.h"
#include "kiv/atomarray.h"
#include "kiv/json.h"
#include "kiv/sysmem.h"

namespace {

// A parse failure is recorded together with the text, but the test goes on and null is returned.
// The caller owns the dictionary.
t_dictionary *json(const std::string &text)
{
    t_dictionary *d = dictionary_fromjson(text.c_str());
    EXPECT_NE(d, nullptr) << text;
    return d;
}

// One buffer serves every call of colour(), so a returned pointer holds its values just until the
// next call. Use it at once as an argument, and don't pass two colours to the same call.
t_atom colour_atoms[4];
t_atom *colour(double r, double g, double b, double a)
{
    atom_setfloat(colour_atoms, r);
    atom_setfloat(colour_atoms + 1, g);
    atom_setfloat(colour_atoms + 2, b);
    atom_setfloat(colour_atoms + 3, a);
    return colour_atoms;
}

// The first component of the value the style gives for a class key.
double red_of(t_style *s, const char *attr, const char *classkey)
{
    // Zero and null ask the style to allocate the atoms, which are freed here. A failed lookup
    // gives -1, a value no colour component has, so tests can tell undefined from black.
    long ac = 0;
    t_atom *av = nullptr;
    if (style_getvalueof(s, gensym(attr), gensym(attr), gensym(classkey), &ac, &av, nullptr) != 0)
        return -1;
    const double red = atom_getfloat(av);
    sysmem_freeptr(av);
    return red;
}

// The caller owns the patcher and frees it.
t_object *new_patcher() { return static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr)); }

TEST(Styles, SingleAndPerClassValues)
{
    t_style *single = style_new(gensym("single"));
    ASSERT_NE(single, nullptr);
    style_setvalueof(single, gensym("bgcolor"), gensym("comment"), 4, colour(0.25, 0, 0, 1));
    // Storing a value isn't enough: until the attribute's flag is set, the style answers as if it
    // had no such value. A style built by hand therefore needs both style_setvalueof and
    // inheritab_setflag; one read from a dictionary gets its flags on the way.
    EXPECT_EQ(red_of(single, "bgcolor", "slider"), -1) << "no flag: not defined";
    inheritab_setflag(&single->ob, gensym("bgcolor"), 1, 1, 0);
    // The class key given with the value became the style's classname, yet a slider reads the same
    // 0.25.
    EXPECT_EQ(single->classname, gensym("comment"));
    EXPECT_EQ(red_of(single, "bgcolor", "slider"), 0.25) << "a single-class style serves every class";

    t_style *multi = style_new(gensym("multi"));
    // This is set before the value is stored, so that the value is kept under its class key. The
    // flag belongs to the attribute and not to a class, which is why comment still finds nothing
    // although bgcolor is flagged.
    multi->multi = 1;
    style_setvalueof(multi, gensym("bgcolor"), gensym("slider"), 4, colour(0.5, 0, 0, 1));
    inheritab_setflag(&multi->ob, gensym("bgcolor"), 1, 1, 0);
    EXPECT_EQ(red_of(multi, "bgcolor", "slider"), 0.5);
    EXPECT_EQ(red_of(multi, "bgcolor", "comment"), -1);
    object_free(single);
    object_free(multi);
}

TEST(Styles, TheSavedFormComesBackAndInvertsTheNesting)
{
    // In the saved form the outer keys are classes and the inner ones attributes. A value is
    // either a plain list or, for a fill, a dictionary with a type.
    t_dictionary *d = json(R"({"name": "Warm", "parentstyle": "global", "multi": 1,
        "slider": {"knobcolor": [0.9, 0.5, 0.1, 1.0], "bgfillcolor": {"type": "color", "color": [0.1, 0.2, 0.3, 1.0]}},
        "comment": {"textcolor": [1.0, 1.0, 1.0, 1.0], "empty": []}})");
    t_style *s = style_fromdictionary(d);
    // The dictionary goes before the style is read, so the style must not depend on it for its
    // values.
    object_free(d);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name, gensym("Warm"));
    EXPECT_EQ(s->parentstyle, gensym("global"));
    EXPECT_EQ(s->multi, 1);
    EXPECT_EQ(red_of(s, "knobcolor", "slider"), 0.9);
    EXPECT_EQ(object_attr_getinherited(&s->ob, gensym("empty")), 1) << "an empty value defines nothing";
    // Four atoms offered: a fill answers with its colour.
    t_atom four[4];
    // Here the caller offers its own array of four atoms in place of null. The fill is then
    // reduced to its colour, (0.1, 0.2, 0.3, 1), and blue is at index 2. Nothing is allocated, so
    // nothing is freed.
    long ac = 4;
    t_atom *av = four;
    ASSERT_EQ(style_getvalueof(s, gensym("bgfillcolor"), gensym("bgfillcolor"), gensym("slider"), &ac, &av, nullptr), 0);
    EXPECT_EQ(atom_getfloat(four + 2), 0.3);

    t_dictionary *out = dictionary_new();
    // Writing out restores the class, then attribute nesting, so knobcolor is looked for inside
    // slider and not at the top. The inner dictionary belongs to out and goes with it.
    style_appendtodictionary(s, out);
    t_object *slider = nullptr;
    ASSERT_EQ(dictionary_getdictionary(out, gensym("slider"), &slider), 0);
    EXPECT_TRUE(dictionary_hasentry(reinterpret_cast<t_dictionary *>(slider), gensym("knobcolor")));
    // Reading the written form back must give an equal style, which covers the fill and the parent
    // as well as the plain colours.
    t_style *again = style_fromdictionary(out);
    EXPECT_TRUE(style_equal(s, again));
    object_free(out);
    object_free(again);
    object_free(s);

    // There is no name key here. The style is still made, and it gets a name that isn't empty, so
    // that it can be stored in a table.
    t_dictionary *nameless = json(R"({"default": {"color": [0, 0, 0, 1]}})");
    t_style *unnamed = style_fromdictionary(nameless);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_NE(unnamed->name->s_name[0], '\0') << "a generated name";
    object_free(unnamed);
    object_free(nameless);
}

TEST(Styles, EqualityRoundsColoursTo255ths)
{
    struct Case {
        double a, b;
        bool equal;
    };
    // In 255ths, 0.5 is 127.5 and 0.501 is 127.755, which both round to 128; 0.51 is 130.05 and
    // rounds to 130, so it differs. 0.001 is 0.255 and rounds to 0, the same as black.
    for (const Case &c : {Case{0.5, 0.501, true}, Case{0.5, 0.51, false}, Case{0.0, 0.001, true}}) {
        // Both styles have the same name, so the colour is the one thing that can make them
        // unequal.
        t_style *x = style_new(gensym("x")), *y = style_new(gensym("x"));
        style_setvalueof(x, gensym("color"), gensym("default"), 4, colour(c.a, 0, 0, 1));
        style_setvalueof(y, gensym("color"), gensym("default"), 4, colour(c.b, 0, 0, 1));
        inheritab_setflag(&x->ob, gensym("color"), 1, 1, 0);
        inheritab_setflag(&y->ob, gensym("color"), 1, 1, 0);
        EXPECT_EQ(style_equal(x, y) != 0, c.equal) << c.a << " " << c.b;
        object_free(x);
        object_free(y);
    }
}

TEST(Styles, LibraryStylesAreFoundOnlyWithoutAPatcher)
{
    t_object *patcher = new_patcher();
    ASSERT_NE(patcher, nullptr);
    t_style *library = style_new(gensym("LibWarm"));
    // A null patcher means the library's table. A lookup that names a patcher passes that table
    // by, while the factory table below is searched for it too.
    style_store(nullptr, gensym("LibWarm"), library);
    EXPECT_EQ(style_lookup(nullptr, gensym("LibWarm")), library);
    EXPECT_EQ(style_lookup(patcher, gensym("LibWarm")), nullptr);
    t_style *factory = style_new(gensym("FactoryWarm"));
    hashtab_store(style_factorytab(), gensym("FactoryWarm"), factory);
    EXPECT_EQ(style_lookup(patcher, gensym("FactoryWarm")), factory);

    // A patcher's styles under "%p|||name", listed for that patcher only;
    // a long name makes a long key, not a cut one.
    const std::string longname(400, 'w');
    t_style *mine = style_new(gensym(longname.c_str()));
    style_store(patcher, gensym(longname.c_str()), mine);
    EXPECT_EQ(style_lookup(patcher, gensym(longname.c_str())), mine);
    // The longest text here is a printed pointer, three bars and four letters, which fits easily
    // in 64 characters. The 400 letter name is not formatted into this buffer.
    char expected[64];
    std::snprintf(expected, sizeof(expected), "%p|||Warm", static_cast<void *>(patcher));
    EXPECT_STREQ(style_hash(patcher, gensym("Warm"))->s_name, expected);
    long n = 0;
    t_symbol **names = nullptr;
    style_getnames(patcher, &n, &names);
    // Exactly one name: the library and factory styles stored above are still in their tables, but
    // they don't belong in this patcher's list.
    ASSERT_EQ(n, 1);
    EXPECT_EQ(names[0], gensym(longname.c_str()));
    sysmem_freeptr(names);
    style_getnames(nullptr, &n, &names);
    // Other library styles may be present, so the test looks for the name and doesn't count.
    bool listed = false;
    for (long i = 0; i < n; ++i)
        listed = listed || names[i] == gensym("LibWarm");
    EXPECT_TRUE(listed);
    sysmem_freeptr(names);

    style_remove(nullptr, gensym("LibWarm"), 0);
    EXPECT_EQ(style_lookup(nullptr, gensym("LibWarm")), nullptr);
    // The factory table outlives this test. The entry has to leave it before the style is freed,
    // or the table would hold a dangling pointer.
    hashtab_chuckkey(style_factorytab(), gensym("FactoryWarm"));
    object_free(factory);
    object_free(patcher);
}

TEST(Styles, MergingIntoAPatcherKeepsOneDefinitionAndReportsConflicts)
{
    t_object *patcher = new_patcher();
    // The factory style has red 0.5, which the first dictionary repeats and the second contradicts
    // with 0.9.
    t_style *factory = style_new(gensym("MergeFactory"));
    style_setvalueof(factory, gensym("color"), gensym("default"), 4, colour(0.5, 0, 0, 1));
    inheritab_setflag(&factory->ob, gensym("color"), 1, 1, 0);
    hashtab_store(style_factorytab(), gensym("MergeFactory"), factory);

    t_dictionary *same = json(R"({"name": "MergeFactory", "default": {"color": [0.5, 0, 0, 1]}})");
    t_dictionary *other = json(R"({"name": "MergeFactory", "default": {"color": [0.9, 0, 0, 1]}})");
    t_dictionary *fresh = json(R"({"name": "MergeOwn", "parentstyle": "global", "default": {"color": [0.1, 0, 0, 1]}})");
    // The flag is not cleared between the merges, so the equal definition has to be merged first;
    // after a conflict its 0 would prove nothing.
    char conflict = 0;
    style_mergetopatcher(patcher, same, &conflict);
    EXPECT_EQ(conflict, 0);
    style_mergetopatcher(patcher, other, &conflict);
    EXPECT_EQ(conflict, 1);
    long n = 0;
    t_symbol **names = nullptr;
    style_getnames(patcher, &n, &names);
    EXPECT_EQ(n, 0) << "no patcher copy of a factory style";
    sysmem_freeptr(names);
    // This name is in neither shared table, so the patcher gets its own style, which a lookup with
    // the patcher then finds.
    style_mergetopatcher(patcher, fresh, &conflict);
    t_style *own = style_lookup(patcher, gensym("MergeOwn"));
    ASSERT_NE(own, nullptr);
    t_style *parent = nullptr;
    // The parent name "global" leads to the one global style itself, so comparing pointers is
    // enough.
    EXPECT_EQ(style_getparent(own, patcher, &parent), 0);
    EXPECT_EQ(parent, style_getglobal());

    hashtab_chuckkey(style_factorytab(), gensym("MergeFactory"));
    object_free(factory);
    for (t_dictionary *d : {same, other, fresh})
        object_free(d);
    object_free(patcher);
}

TEST(Styles, TheGlobalStyleHoldsTheDefaultsAndTakesThemes)
{
    // The global style is shared and not owned here, so it isn't freed. What the test changes in
    // it is put back by style_resetdefault at the end.
    t_style *global = style_getglobal();
    ASSERT_NE(global, nullptr);
    EXPECT_NEAR(red_of(global, "bgcolor", "default"), 74 / 255.0, 1e-12);
    EXPECT_EQ(red_of(global, "patchlinecolor", "default"), 0.65);

    // A fill as a flat list: the type, eight numbers for two colours (0.1 to 0.8), then the angle
    // at index 9. Ten atoms are passed, so no proportion is given and it comes out as the default
    // 0.39.
    t_atom av[11];
    atom_setsym(av, gensym("gradient"));
    for (int i = 1; i < 9; ++i)
        atom_setfloat(av + i, i / 10.0);
    atom_setfloat(av + 9, 90);
    style_setdefaultvalue(gensym("bgfillcolor"), 10, av);
    long ac = 0;
    t_atom *got = nullptr;
    // Null for the object and for the array gives one atom that holds the fill dictionary, unlike
    // the four atom request, which was answered with a colour.
    ASSERT_EQ(style_getvalueof(global, gensym("bgfillcolor"), gensym("bgfillcolor"), gensym("default"), &ac, &got, nullptr),
              0);
    ASSERT_EQ(ac, 1) << "without an object the fill itself";
    auto *fill = static_cast<t_dictionary *>(atom_getobj(got));
    double angle = 0, proportion = 0;
    dictionary_getfloat(fill, gensym("angle"), &angle);
    dictionary_getfloat(fill, gensym("proportion"), &proportion);
    EXPECT_EQ(angle, 90);
    EXPECT_EQ(proportion, 0.39);
    sysmem_freeptr(got);

    // A theme is flat: a fill is spread over keys made of its name and a suffix, such as
    // bgfillcolor_type. darkcolor is there to show that a key outside the theme's set is passed
    // over, so 0.3 must not appear.
    t_dictionary *theme = json(R"({"bgcolor": [0.2, 0.2, 0.2, 1.0], "darkcolor": [0.3, 0.3, 0.3, 1.0],
                                   "bgfillcolor_type": "color", "bgfillcolor_color2": [0.4, 0.4, 0.4, 1.0]})");
    style_defaultcolors_fromdictionary(theme);
    object_free(theme);
    EXPECT_EQ(red_of(global, "bgcolor", "default"), 0.2);
    EXPECT_EQ(red_of(global, "darkcolor", "default"), 0.0) << "not a theme colour";
    t_jrgba on{};
    // Setting a theme colour on the global style also updates the named colour theme_bgcolor, so
    // both must give 0.2.
    ASSERT_EQ(jcolor_getcolor(gensym("theme_bgcolor"), &on, nullptr), 0);
    EXPECT_EQ(on.red, 0.2);
    EXPECT_STREQ(jcolor_lookup(gensym("theme_bgcolor"))->category, "Kiv Theme Colors");

    t_dictionary *out = dictionary_new();
    style_defaultcolors_appendtodictionary(out);
    // The theme above didn't mention editing_bgcolor, yet it is written: the output covers the
    // theme's colours whether or not they were changed.
    EXPECT_TRUE(dictionary_hasentry(out, gensym("editing_bgcolor")));
    EXPECT_TRUE(dictionary_hasentry(out, gensym("bgfillcolor_color")));
    EXPECT_FALSE(dictionary_hasentry(out, gensym("bgfillcolor_dynamiccolor")));
    // The type was gradient after the list above; reading color here shows that the theme's type
    // replaced it.
    t_symbol *type = nullptr;
    dictionary_getsym(out, gensym("bgfillcolor_type"), &type);
    EXPECT_EQ(type, gensym("color"));
    object_free(out);
    // Without this, later tests that expect bgcolor 74/255 would read the theme's 0.2.
    style_resetdefault();
}

TEST(Styles, AFlagWordOfZeroRemovesItsEntry)
{
    t_style *s = style_new(gensym("flags"));
    // The second argument is a mask: 3 sets the bits 1 and 2 together. Clearing the same mask
    // leaves a word of 0, and the attribute counts as inherited again.
    inheritab_setflag(&s->ob, gensym("color"), 3, 1, 0);
    EXPECT_EQ(inheritab_getflags(&s->ob, gensym("color")), 3);
    EXPECT_EQ(object_attr_getinherited(&s->ob, gensym("color")), 0);
    inheritab_setflag(&s->ob, gensym("color"), 3, 0, 0);
    EXPECT_EQ(inheritab_getflags(&s->ob, gensym("color")), 0);
    EXPECT_EQ(object_attr_getinherited(&s->ob, gensym("color")), 1);
    // Having no flagged attribute left doesn't make the object one without a style.
    EXPECT_TRUE(object_hasstyle(&s->ob));
    object_free(s);
}

// Many attributes' words at once: each keeps its own through growth and
// through another's removal, and bits set and cleared leave the rest.
TEST(Styles, EachAttributesFlagWordStandsApartFromTheOthers)
{
    t_style *s = style_new(gensym("manyflags"));
    // The words run from 1 for color to 11 for bgfillcolor. As no two are alike, a word read from
    // the wrong entry shows up.
    const char *names[] = {"color", "bgcolor", "textcolor", "fontname", "fontsize", "fontface", "accentcolor",
                           "elementcolor", "selectioncolor", "stripecolor", "bgfillcolor"};
    const long count = static_cast<long>(std::size(names));
    for (long i = 0; i < count; ++i)
        inheritab_setflag(&s->ob, gensym(names[i]), i + 1, 1, 0);
    for (long i = 0; i < count; ++i)
        EXPECT_EQ(inheritab_getflags(&s->ob, gensym(names[i])), i + 1) << names[i];
    // Every other word taken out (the first, a middle one, the last among
    // them), and one bit of another cleared.
    for (long i = 0; i < count; i += 2)
        inheritab_setflag(&s->ob, gensym(names[i]), i + 1, 0, 0);
    inheritab_setflag(&s->ob, gensym("fontname"), 1, 0, 0);
    for (long i = 0; i < count; ++i) {
        // Odd positions keep their word, such as 2 for bgcolor and 6 for fontface. The std::string
        // makes the comparison one of text; two plain pointers would compare addresses.
        const long want = i % 2 == 0 ? 0 : (names[i] == std::string("fontname") ? (i + 1) & ~1L : i + 1);
        EXPECT_EQ(inheritab_getflags(&s->ob, gensym(names[i])), want) << names[i];
    }
    // Set again after their removal, and one never set.
    inheritab_setflag(&s->ob, gensym("color"), 4, 1, 0);
    // The result is 4 and not 5: the 1 that color held before its removal must not come back.
    EXPECT_EQ(inheritab_getflags(&s->ob, gensym("color")), 4);
    EXPECT_EQ(inheritab_getflags(&s->ob, gensym("nosuchattribute")), 0);
    object_free(s);
}

}  // namespace
