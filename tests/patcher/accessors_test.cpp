// The accessor interface: composite values and their result rules, colour
// helpers and tables, version queries, and the box accessors that do more
// than forward.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kiv/jpatcherapi.h"
#include "kiv/jpatchline.h"
#include "kiv/sysmem.h"
#include "patcher/drawinghooks.h"
#include "patcher/jpatcher_internal.h"
#include "tests/support/console_sink.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// Turns a colour into one string so that a single EXPECT_EQ compares all four components and
// prints them on failure. std::to_string writes six decimals, so 0.25 becomes "0.250000" and a
// difference below that precision goes unnoticed.
std::string rgba(const t_jrgba &c)
{
    return std::to_string(c.red) + " " + std::to_string(c.green) + " " + std::to_string(c.blue) + " " +
           std::to_string(c.alpha);
}

// Filled by rgb2index and read back by the colour test. The hook's signature has no room for a
// context pointer, so what it receives has to be kept in a global.
unsigned short g_looked_up[3];

// Stands in for the drawing layer's colour lookup. The fixed 7 differs from the -1 given while no
// hook is installed, so seeing 7 shows that the hook was called and its answer passed on.
long rgb2index(const unsigned short *rgb)
{
    for (int i = 0; i < 3; ++i)
        g_looked_up[i] = rgb[i];
    return 7;
}

}  // namespace

TEST(Accessors, CompositeValuesGiveMinusOneForTheWrongShape)
{
    testbox_class("shapebox", 0);
    Patcher p;
    TestBox *x = testbox_new("shapebox", p);
    // The four numbers are x, y, width and height, so the width is the third number, 3. Read as
    // left, top, right and bottom, the same text would give a width of 2.
    set_text(p, "rect", "1 2 3 4");
    t_rect r{};
    ASSERT_EQ(jpatcher_get_rect(p, &r), 0);
    EXPECT_EQ(r.width, 3);
    t_atom three[3];
    atom_setfloat(three, 1);
    atom_setfloat(three + 1, 2);
    atom_setfloat(three + 2, 3);
    // Three numbers are one too few for a rectangle and one too many for a point, so this one
    // attribute serves as the wrong shape for both getters below.
    object_addattr_atoms(ob(x), "threes", gensym("atom"), 0, 3, three);
    // The nines are a marker: a getter that fails must leave the caller's rectangle as it was, so
    // x still has to be 9 after the -1.
    t_rect untouched{9, 9, 9, 9};
    EXPECT_EQ(object_attr_get_rect(ob(x), gensym("threes"), &untouched), -1);
    EXPECT_EQ(untouched.x, 9);
    EXPECT_EQ(jpatcher_get_rect(p, nullptr), -1);
    EXPECT_EQ(jpatcher_set_rect(nullptr, &r), -1);
    t_pt pt{};
    EXPECT_EQ(object_attr_getpt(ob(x), gensym("threes"), &pt), -1);
    t_size size{30, 40};
    EXPECT_EQ(jbox_set_patching_size(ob(x), &size), 0);
    EXPECT_EQ(jbox_get_patching_size(ob(x), &size), 0);
    EXPECT_EQ(size.height, 40);
}

// The tests from here on share process-wide state, such as the colour hooks and what the symbol
// "#PD" is bound to. Whoever sets such state must reset it before the end of the test, or later
// tests start from a different state.
TEST(Accessors, ColoursFromAtomsDictionariesAndTables)
{
    t_atom two[2];
    atom_setfloat(two, 0.25);
    atom_setfloat(two + 1, 0.5);
    t_dictionary *d = dictionary_new();
    dictionary_appendatoms(d, gensym("c"), 2, two);
    t_jrgba c{}, def{0.1, 0.2, 0.3, 0.4};
    EXPECT_EQ(dictionary_getdefjrgba(d, gensym("c"), &c, &def), 0);
    // Two atoms fill red and green only. The components left out come out as blue 0 and alpha 1,
    // so {0.25, 0.5} reads as {0.25, 0.5, 0, 1}.
    EXPECT_EQ(rgba(c), rgba(t_jrgba{0.25, 0.5, 0, 1}));
    // A missing key is reported with a nonzero result, yet the output is still written: it
    // receives the default colour. A caller may use the colour without looking at the result.
    EXPECT_NE(dictionary_getdefjrgba(d, gensym("missing"), &c, &def), 0);
    EXPECT_EQ(rgba(c), rgba(def));
    t_rect r{};
    // The same two atoms are too few for a rectangle, which is refused with -1, but exactly enough
    // for a point.
    dictionary_appendatoms(d, gensym("short"), 2, two);
    EXPECT_EQ(dictionary_gettrect(d, gensym("short"), &r), -1);
    t_pt pt{};
    EXPECT_EQ(dictionary_gettpt(d, gensym("short"), &pt), 0);
    EXPECT_EQ(pt.y, 0.5);
    object_free(d);
    atomstojrgba(0, nullptr, &c);
    EXPECT_EQ(rgba(c), rgba(t_jrgba{0, 0, 0, 1}));
    // The legacy tables: black and -1 until the drawing layer installs them.
    set_jrgba_from_palette_index(3, &c);
    EXPECT_EQ(rgba(c), rgba(t_jrgba{0, 0, 0, 1}));
    // Components between 0 and 1 reach the hook as 16-bit values. 1 becomes 65535, and 0.5, which
    // is 32767.5 on that scale, must arrive as 32768 rather than be cut to 32767.
    t_jrgba half{0.5, 0, 1, 1};
    EXPECT_EQ(get_boxcolor_index_from_jrgba(&half), -1);
    jpatcher_set_colortable_hooks(nullptr, rgb2index);
    EXPECT_EQ(get_boxcolor_index_from_jrgba(&half), 7);
    EXPECT_EQ(g_looked_up[0], 32768);
    EXPECT_EQ(g_looked_up[2], 65535);
    // The hooks belong to no object and would outlast this test, so both are taken out again.
    jpatcher_set_colortable_hooks(nullptr, nullptr);
}

TEST(Accessors, VersionsAndTheModernLook)
{
    EXPECT_EQ(jpatcher_dictionary_modernui(nullptr), 1) << "no document being read";
    t_dictionary *doc = dict_from_json(R"({"appversion":{"major":8,"modernui":1}})");
    EXPECT_EQ(jpatcher_dictionary_modernui(doc), 1);
    // jpatcher_dictionary_version takes no argument and finds the document through the symbol
    // "#PD". The binding must be cleared before the dictionary is freed, or the symbol would keep
    // pointing to freed memory.
    gensym("#PD")->s_thing = reinterpret_cast<t_object *>(doc);
    EXPECT_EQ(jpatcher_dictionary_version(), 8);
    gensym("#PD")->s_thing = nullptr;
    object_free(doc);
    // A document without an "appversion" entry counts as one with the old look, whereas having no
    // document at all gives 1, as checked above.
    t_dictionary *old = dict_from_json(R"({"boxes":[]})");
    EXPECT_EQ(jpatcher_dictionary_modernui(old), 0);
    object_free(old);
    t_dictionary *v = jpatcher_fallback_version();
    t_dictionary *expected = dict_from_json(R"({"major":5,"minor":0,"revision":0,"architecture":"x86"})");
    // Compared as JSON text because the two dictionaries are separate objects. Both belong to the
    // test, which frees them.
    EXPECT_EQ(json_of(v), json_of(expected));
    object_free(expected);
    object_free(v);
    EXPECT_EQ(jpatcher_get_currentfileversion(), 1);
    // Only the step between two calls is checked, since the starting value depends on how often
    // the counter was advanced before.
    t_atom_long first = jpatcher_inc_kivsendcontext();
    EXPECT_EQ(jpatcher_inc_kivsendcontext(), first + 1);
    EXPECT_EQ(jclipboard_datatypes(), 0) << "no clipboard class";
}

// The look read once for a box being made is the look of the document the
// box began in: another bound meanwhile is read, and after the box a
// changed document is read again.
TEST(Accessors, TheModernLookIsKeptForABoxOfItsOwnDocumentOnly)
{
    t_dictionary *modern = dict_from_json(R"({"appversion":{"major":8,"modernui":1}})");
    t_dictionary *old = dict_from_json(R"({"boxes":[]})");
    // With a null argument, jpatcher_dictionary_modernui asks about the document bound to "#PD",
    // so rebinding that symbol is how these tests switch documents.
    auto bind = [](t_dictionary *d) { gensym("#PD")->s_thing = reinterpret_cast<t_object *>(d); };
    bind(modern);
    {
        ModernUiScope box;
        EXPECT_EQ(jpatcher_dictionary_modernui(nullptr), 1);
        bind(old);
        EXPECT_EQ(jpatcher_dictionary_modernui(nullptr), 0) << "a document the box reads of its own";
        {
            // The inner scope begins with the old document bound, so its own document is the old
            // one and the modern one is the stranger: the same check as outside with the roles
            // swapped.
            ModernUiScope inner;
            EXPECT_EQ(jpatcher_dictionary_modernui(nullptr), 0);
            bind(modern);
            EXPECT_EQ(jpatcher_dictionary_modernui(nullptr), 1);
            bind(old);
        }
        // Back to the document the outer scope began with. The inner scope's end must not have
        // left its own answer, 0, behind for the outer one.
        bind(modern);
        EXPECT_EQ(jpatcher_dictionary_modernui(nullptr), 1);
    }
    // The dictionary is changed in place and stays bound at the same address. An answer remembered
    // by address beyond the scope would still be 1, so only a fresh reading gives 0.
    t_object *version = nullptr;
    ASSERT_EQ(dictionary_getdictionary(modern, gensym("appversion"), &version), 0);
    dictionary_appendlong(reinterpret_cast<t_dictionary *>(version), gensym("modernui"), 0);
    EXPECT_EQ(jpatcher_dictionary_modernui(nullptr), 0) << "nothing is kept past the box";
    bind(nullptr);
    object_free(old);
    object_free(modern);
}

// A paste keeps the look of its document for all its boxes: the first box
// reads it, the later ones (each in a scope of its own) take that answer,
// a box reading another document of its own (a bpatcher's file) gets that
// one's, and the paste's answer is back after it.
TEST(Accessors, ThePasteKeepsItsDocumentsLookForAllItsBoxes)
{
    t_dictionary *modern = dict_from_json(R"({"appversion":{"major":8,"modernui":1}})");
    t_dictionary *old = dict_from_json(R"({"boxes":[]})");
    auto bind = [](t_dictionary *d) { gensym("#PD")->s_thing = reinterpret_cast<t_object *>(d); };
    t_object *version = nullptr;
    ASSERT_EQ(dictionary_getdictionary(modern, gensym("appversion"), &version), 0);
    // The version dictionary sits inside the modern document and goes with it, so this may be
    // called only until that document is freed. The old entry is deleted first so that one
    // "modernui" entry remains.
    auto set_modern = [version](long on) {
        dictionary_deleteentry(reinterpret_cast<t_dictionary *>(version), gensym("modernui"));
        dictionary_appendlong(reinterpret_cast<t_dictionary *>(version), gensym("modernui"), on);
    };
    bind(modern);
    {
        // The outer scope plays the paste and each nested one a box. The answer found inside the
        // first box's scope has to survive that scope's end and be held by the outer one.
        ModernUiScope paste;
        {
            ModernUiScope box;
            EXPECT_EQ(jpatcher_dictionary_modernui(nullptr), 1);
        }
        // From here the document itself says 0. Any 1 answered by the later boxes can therefore
        // come only from the answer kept since the first box.
        set_modern(0);
        {
            ModernUiScope box;
            EXPECT_EQ(jpatcher_dictionary_modernui(nullptr), 1) << "the answer the first box found";
            bind(old);
            {
                ModernUiScope inner;
                EXPECT_EQ(jpatcher_dictionary_modernui(nullptr), 0);
            }
            bind(modern);
        }
        {
            ModernUiScope box;
            EXPECT_EQ(jpatcher_dictionary_modernui(nullptr), 1);
        }
    }
    EXPECT_EQ(jpatcher_dictionary_modernui(nullptr), 0) << "read again after the paste";
    {
        ModernUiScope paste;
        // The document still says 0 when this scope opens and is changed before the first
        // question. An answer of 1 means that the look is read when first asked for, not when the
        // scope is made.
        set_modern(1);
        EXPECT_EQ(jpatcher_dictionary_modernui(nullptr), 1) << "a new paste reads its document";
    }
    bind(nullptr);
    object_free(old);
    object_free(modern);
}

TEST(Accessors, BoxTextsHintsAndFonts)
{
    testbox_class("fontbox", JBOX_FLAG_FONTATTR);
    Patcher p;
    TestBox *x = testbox_new("fontbox", p);
    EXPECT_STREQ(jbox_get_hintstring(ob(x)), "");
    EXPECT_EQ(jbox_get_hint(ob(x)), gensym(""));
    jbox_set_hintstring(ob(x), "a hint");
    EXPECT_EQ(jbox_get_hint(ob(x)), gensym("a hint"));
    jbox_set_annotation(ob(x), "");
    EXPECT_STREQ(jbox_get_annotation(ob(x)), "");
    struct Case {
        long face, slant, weight;
    };
    // The face works as two bits: 1 sets the weight and 2 sets the slant. Face 3 therefore gives
    // weight 1 and slant 1, while face 2 gives slant 1 alone.
    for (const Case &c : {Case{0, 0, 0}, Case{1, 0, 1}, Case{2, 1, 0}, Case{3, 1, 1}}) {
        object_attr_setlong(ob(x), gensym("fontface"), c.face);
        EXPECT_EQ(jbox_get_font_slant(ob(x)), c.slant) << c.face;
        EXPECT_EQ(jbox_get_font_weight(ob(x)), c.weight) << c.face;
    }
    ConsoleSink sink;
    EXPECT_EQ(jbox_get_hinttrack(), 0);
    EXPECT_EQ(jbox_set_hinttrack(ob(x), 0), 0);
    EXPECT_EQ(jbox_set_hinttrack(ob(x), 1), -1);
    // Three calls were made but just two messages are expected: reading always complains here,
    // while one of the two set calls stays silent.
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"jbox_get_hintrack: no longer supported",
                                                      "jbox_set_hintrack: no longer supported"}));
    EXPECT_EQ(jbox_get_outline(ob(x)), 0) << "boxes declare no outline";
    EXPECT_EQ(jbox_get_understanding(ob(x), gensym("subpatcher")), 1);
    EXPECT_EQ(jbox_get_understanding(ob(x), gensym("nothing")), 0);
}

TEST(Accessors, RectanglesForViewsAndPresentation)
{
    testbox_class("viewrectbox", 0);
    Patcher p;
    TestBox *x = testbox_new("viewrectbox", p);
    TestBox *view = testbox_new("viewrectbox", p);  // anything with "presentation"
    object_attr_setlong(ob(view), gensym("presentation"), 1);
    t_rect r{5, 6, 70, 80};
    EXPECT_EQ(jbox_set_patching_rect(ob(x), &r), 0);
    t_rect got{};
    EXPECT_EQ(jbox_get_rect_for_view(ob(x), ob(view), &got), 0);
    EXPECT_EQ(got.width, 70) << "not in the presentation: the patching rectangle";
    // No presentation rectangle has been set yet, so the box answers with its patching rectangle,
    // whose x is 5.
    EXPECT_EQ(jbox_get_presentation_rect(ob(x), &got), 0);
    EXPECT_EQ(got.x, 5);
    // The presentation rectangle is used only when both sides agree: the view shows the
    // presentation and the box is part of it. The view's flag was set above; this sets the box's.
    object_attr_setlong(ob(x), gensym("presentation"), 1);
    t_rect pres{50, 60, 30, 40};
    EXPECT_EQ(jbox_set_presentation_rect(ob(x), &pres), 0);
    for (t_symbol *which : {gensym("patching_rect"), gensym("presentation_rect")}) {
        double attr[4] = {};
        long ac = 4;
        // The getter is offered room for four atoms on the stack. It may point out elsewhere, so
        // the values are read through out and not through av.
        t_atom av[4], *out = av;
        ASSERT_EQ(object_attr_getvalueof(ob(x), which, &ac, &out), 0);
        for (int i = 0; i < 4; ++i)
            attr[i] = atom_getfloat(out + i);
        EXPECT_EQ(jbox_get_rect_for_sym(ob(x), which, &got), 0);
        EXPECT_EQ((std::vector<double>{got.x, got.y, got.width, got.height}),
                  std::vector<double>(attr, attr + 4))
            << which->s_name << ": read as its attribute answers";
    }
    EXPECT_EQ(jbox_get_rect_for_view(ob(x), ob(view), &got), 0);
    EXPECT_EQ(got.width, 30) << "in the presentation: its own rectangle";
    EXPECT_EQ(jbox_get_rect_for_sym(ob(x), gensym("patching_size"), &got), -1) << "two numbers, not four";
    EXPECT_EQ(jbox_get_rect_for_sym(p, gensym("patching_rect"), &got), -1) << "a patcher has no rectangle";
    EXPECT_EQ(jbox_set_rect_for_view(nullptr, ob(view), &r), -1);
    t_pt pos{1, 2};
    EXPECT_EQ(jbox_set_position(ob(x), &pos), 0);
    EXPECT_EQ(jbox_get_patching_position(ob(x), &pos), 0);
    EXPECT_EQ(pos.x, 1);
}

// The accessors a view asks as it opens read the box's or the cord's
// record: each answers what its attribute says by name, the walk over the
// boxes goes in the patcher's order and ends with null, and an object that
// is neither answers by name too (nothing).
TEST(Accessors, BoxFlagsFieldAndNextBoxAnswerAsTheirAttributes)
{
    testbox_class("flagbox", JBOX_FLAG_TEXTFIELD);
    Patcher p;
    TestBox *a = testbox_new("flagbox", p);
    TestBox *b = testbox_new("flagbox", p);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (TestBox *x : {a, b}) {
        EXPECT_EQ(jbox_get_textfield(ob(x)), object_attr_getobj(ob(x), gensym("textfield")));
        EXPECT_NE(jbox_get_textfield(ob(x)), nullptr);
        EXPECT_EQ(jbox_get_canhilite(ob(x)), object_attr_getlong(ob(x), gensym("canhilite")));
        // Sets the flag and then clears it, so an accessor that gives a constant answer fails in
        // one of the two passes.
        for (long v : {1L, 0L}) {
            jbox_set_ignoreclick(ob(x), static_cast<char>(v));
            EXPECT_EQ(jbox_get_ignoreclick(ob(x)), v);
            EXPECT_EQ(jbox_get_ignoreclick(ob(x)), object_attr_getlong(ob(x), gensym("ignoreclick")));
        }
    }
    std::vector<t_object *> walked;
    for (t_object *box = jpatcher_get_firstobject(p); box; box = jbox_get_nextobject(box)) {
        // On the last box both sides must be null, which is also what ends the loop.
        EXPECT_EQ(jbox_get_nextobject(box), object_attr_getobj(box, gensym("nextobject")));
        walked.push_back(box);
    }
    EXPECT_EQ(walked.size(), 2u);
    EXPECT_NE(std::find(walked.begin(), walked.end(), ob(a)), walked.end());
    EXPECT_NE(std::find(walked.begin(), walked.end(), ob(b)), walked.end());
    IoBox *from = iobox_make(p, R"({"id":"io-1","numinlets":1,"numoutlets":1,"patching_rect":[10,10,60,22]})");
    IoBox *to = iobox_make(p, R"({"id":"io-2","numinlets":1,"numoutlets":1,"patching_rect":[10,80,60,22]})");
    ASSERT_TRUE(from && to);
    t_object *cord = connect(p, ob(from), 0, ob(to), 0);
    ASSERT_NE(cord, nullptr);
    for (long v : {1L, 0L}) {
        object_attr_setlong(cord, gensym("hidden"), v);
        EXPECT_EQ(jpatchline_get_hidden(cord), v);
    }
    EXPECT_EQ(jpatchline_get_box1(cord), ob(from));
    EXPECT_EQ(jpatchline_get_box2(cord), ob(to));
    EXPECT_EQ(jpatchline_get_box1(cord), object_attr_getobj(cord, gensym("box1")));
    EXPECT_EQ(jpatchline_get_box2(cord), object_attr_getobj(cord, gensym("box2")));
    EXPECT_EQ(jpatchline_get_outletnum(cord), object_attr_getlong(cord, gensym("outletnum")));
    EXPECT_EQ(jpatchline_get_inletnum(cord), object_attr_getlong(cord, gensym("inletnum")));
    // Runs the other way between the same two boxes, so the ends are told apart by direction and
    // the walk over the cords has more to visit.
    t_object *back = connect(p, ob(to), 0, ob(from), 0);
    ASSERT_NE(back, nullptr);
    // The cords so far use inlet 0 and outlet 0, which an accessor that always gives 0 would pass.
    // A box with two of each allows number 1 on either side.
    IoBox *two = iobox_make(p, R"({"id":"io-3","numinlets":2,"numoutlets":2,"patching_rect":[90,80,60,22]})");
    ASSERT_NE(two, nullptr);
    t_object *right = connect(p, ob(two), 1, ob(from), 0);
    t_object *second = connect(p, ob(from), 0, ob(two), 1);
    ASSERT_TRUE(right && second);
    EXPECT_EQ(jpatchline_get_outletnum(right), 1);
    EXPECT_EQ(jpatchline_get_inletnum(second), 1);
    std::vector<t_object *> cords;
    for (t_object *line = jpatcher_get_firstline(p); line; line = jpatchline_get_nextline(line)) {
        EXPECT_EQ(jpatchline_get_nextline(line), object_attr_getobj(line, gensym("nextline")));
        cords.push_back(line);
    }
    // The four are cord, back, right and second; every connect call above must appear in the walk.
    EXPECT_EQ(cords.size(), 4u);
    // A linklist is neither a box nor a cord, so the accessors cannot read a record from it and
    // must fall back to null or 0.
    t_object *plain = static_cast<t_object *>(object_new(gensym("nobox"), gensym("linklist")));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(jbox_get_nextobject(plain), nullptr);
    EXPECT_EQ(jbox_get_textfield(plain), nullptr);
    EXPECT_EQ(jbox_get_canhilite(plain), 0);
    EXPECT_EQ(jpatchline_get_hidden(plain), 0);
    EXPECT_EQ(jpatchline_get_nextline(plain), nullptr);
    EXPECT_EQ(jpatchline_get_box1(plain), nullptr);
    EXPECT_EQ(jpatchline_get_inletnum(plain), 0);
    object_free(plain);
}

namespace {

// A getter that answers another font name than the box's record holds.
t_kiv_err other_fontname(TestBox *, t_object *, long *ac, t_atom **av)
{
    // Follows the usual contract for attribute getters: use the caller's array if it has room for
    // one atom, otherwise allocate one, which the caller then frees.
    if (!*av || *ac < 1)
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
    *ac = 1;
    atom_setsym(*av, gensym("Other Font"));
    return KIV_ERR_NONE;
}

// The box's font as its attributes answer by name.
struct FontByName {
    t_symbol *name;
    double size;
    long weight, slant;
};

FontByName by_name(t_object *x)
{
    // Works out weight and slant from the face number here, apart from jbox_get_font_weight and
    // jbox_get_font_slant, so that the comparison does not rest on the functions under test.
    const long face = object_attr_getlong(x, gensym("fontface"));
    return {object_attr_getsym(x, gensym("fontname")), object_attr_getfloat(x, gensym("fontsize")),
            face == 1 || face == 3, face == 2 || face == 3};
}

}  // namespace

// A box's font accessors read its record in place while its attributes
// would read it there: they answer as the attributes by name do, also
// after the box gets an attribute of its own, after the class's getter is
// replaced, and after the class's attribute is, each following the first
// reads.
TEST(Accessors, FontsAnswerAsTheirAttributesAfterEachChangeOfHowTheyRead)
{
    // Each row changes the way a font value is found, through either the class or the box, and
    // ignores the argument it does not need. The text in what names the row when a check fails.
    const struct {
        const char *what;
        std::function<void(t_kivclass *, t_object *)> change;
    } cases[] = {
        {"values", [](t_kivclass *, t_object *x) {
             object_attr_setsym(x, gensym("fontname"), gensym("DejaVu Sans Mono"));
             object_attr_setfloat(x, gensym("fontsize"), 17);
             object_attr_setlong(x, gensym("fontface"), 3);
         }},
        {"an attribute of its own", [](t_kivclass *, t_object *x) {
             // Puts an attribute on this one box under a name its class already declares, so the
             // box's own value, 31, has to win over the size in the record.
             object_addattr_parse(x, "fontsize", gensym("float64"), 0, "31.");
         }},
        {"a getter replaced", [](t_kivclass *c, t_object *) {
             // The record keeps its font name, but the class's getter now answers "Other Font". An
             // accessor that still read the record directly would give the stale name.
             attr_setmethod(class_attr_get(c, gensym("fontname")), gensym("get"),
                            classbuild<TestBox>::getter<other_fontname>());
         }},
        {"an attribute replaced", [](t_kivclass *c, t_object *) {
             // Declares "fontface" again on the class, with no tie to the box's record. If it
             // answers 2, the box must read as weight 0 and slant 1.
             class_addattr(c, attribute_new_parse("fontface", gensym("long"), 0, "2"));
         }},
    };
    Patcher p;
    int n = 0;
    for (const auto &c : cases) {
        // Each row gets a class of its own, fontreadbox0 to fontreadbox3, because two of the
        // changes alter the class itself and would carry over into the next row.
        const std::string cls = "fontreadbox" + std::to_string(n++);
        t_kivclass *k = testbox_class(cls.c_str(), JBOX_FLAG_FONTATTR);
        TestBox *x = testbox_new(cls.c_str(), p);
        ASSERT_NE(x, nullptr) << c.what;
        object_attr_setsym(ob(x), gensym("fontname"), gensym("DejaVu Sans"));
        object_attr_setfloat(ob(x), gensym("fontsize"), 12);
        // Round 0 reads everything before the change, so whatever the accessors settle on at a
        // first read is already in place. Round 1 then makes the change and checks that they
        // notice it.
        for (int round = 0; round < 2; ++round) {
            if (round == 1)
                c.change(k, ob(x));
            // Taken anew in each round, after the change, so the wanted values follow the
            // attributes and need no table of expected results.
            const FontByName want = by_name(ob(x));
            EXPECT_EQ(jbox_get_fontname(ob(x)), want.name) << c.what << " " << round;
            EXPECT_EQ(jbox_get_fontsize(ob(x)), want.size) << c.what << " " << round;
            EXPECT_EQ(jbox_get_font_weight(ob(x)), want.weight) << c.what << " " << round;
            EXPECT_EQ(jbox_get_font_slant(ob(x)), want.slant) << c.what << " " << round;
        }
        object_free(x);
    }
}
