// Boxes: the record a new box starts with, ids and scripting names,
// attribute setter rules, "boxdump", registration, the newest-object slots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/binbuf.h"
#include "kiv/registry.h"
#include "tests/patcher/noprototypes.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/console_sink.h"

using namespace kivtest;

namespace {

// Makes boxes of small test classes in a patcher and checks them from two sides: attributes as
// text, and the fields of the t_jbox directly. A class has to be set up with testbox_class before
// a box of it can be made, and patcher settings count for the boxes made after them. Many tests
// work step by step on one box or patcher, so their cases depend on the order in which they stand.
// Some also set process-wide state, such as the binding of "#P". The flags here serve the tests
// that use "colorbox", so each of them asks for the same class.
constexpr long kColorBox = JBOX_FLAG_COLOR | JBOX_FLAG_FONTATTR | JBOX_FLAG_LEGACYCOLOR;

}  // namespace

TEST(BoxNew, ABoxWithoutRecordStartsFromThePatcher)
{
    testbox_class("colorbox", kColorBox);
    Patcher p;
    // Font name and size have to be set before the box is made, because the box takes them over at
    // creation.
    object_attr_setsym(p, sym("fontname"), sym("Lato"));
    object_attr_setfloat(p, sym("fontsize"), 14);
    TestBox *x = testbox_new("colorbox", p);
    ASSERT_NE(x, nullptr);
    t_jbox *b = jb(x);
    EXPECT_EQ(attr_text(ob(x), "patching_rect"), "0. 0. 0. 0.");
    EXPECT_EQ(attr_text(ob(x), "presentation_rect"), "0. 0. 0. 0.");
    EXPECT_EQ(b->fontname, sym("Lato"));
    EXPECT_EQ(b->fontsize, 14.0);
    EXPECT_EQ(attr_text(ob(x), "color"), "1. 1. 1. 1.");
    EXPECT_EQ(b->useimagebuffer, 1);
    // Ids are numbered per patcher, so the first box of a fresh one gets 1.
    EXPECT_EQ(b->id, sym("obj-1"));
    EXPECT_EQ(b->patcher, p.get());
    // The mask leaves the two bits of interest, and both must be set; other state bits do not
    // matter.
    EXPECT_EQ(b->boxstate & (JBOX_STATE_READY | JBOX_STATE_DEFERLAYOUT), JBOX_STATE_READY | JBOX_STATE_DEFERLAYOUT)
        << "no visible view: the layout waits";
    t_object *self = nullptr;
    // Under "#B" a box finds itself.
    object_obex_lookup(x, sym("#B"), &self);
    EXPECT_EQ(self, ob(x));
}

TEST(BoxNew, CreationFlagsSetTheFlagBytes)
{
    struct Case {
        const char *cls;
        long flags;
        // drawborder runs against its flag: it is 1 unless the class asks for no border. The other
        // five are 1 when their flag is given.
        char drawborder, drawfirstin, nogrow, background, canhilite, ignoreclick;
    };
    // The first class shows the defaults, the second the border and drawing order, the third the
    // remaining four flags together, so a flag that sets the wrong byte shows up.
    const Case cases[] = {
        {"flags0", 0, 1, 0, 0, 0, 0, 0},
        {"flagsnoborder", JBOX_FLAG_NOBORDER | JBOX_FLAG_DRAWFIRSTIN, 0, 1, 0, 0, 0, 0},
        {"flagsmisc", JBOX_FLAG_NOGROW | JBOX_FLAG_BACKGROUND | JBOX_FLAG_HILITE | JBOX_FLAG_IGNORECLICK, 1, 0, 1, 1, 1,
         1},
    };
    Patcher p;
    for (const Case &c : cases) {
        {
            // The guard lives just for this inner scope, while the class is made; the box itself
            // is made after it is gone.
            kivtest::NoPrototypes flags_alone;
            testbox_class(c.cls, c.flags);
        }
        t_jbox *b = jb(testbox_new(c.cls, p));
        EXPECT_EQ(b->drawborder, c.drawborder) << c.cls;
        EXPECT_EQ(b->drawfirstin, c.drawfirstin) << c.cls;
        EXPECT_EQ(b->nogrow, c.nogrow) << c.cls;
        EXPECT_EQ(b->background, c.background) << c.cls;
        EXPECT_EQ(b->canhilite, c.canhilite) << c.cls;
        EXPECT_EQ(b->ignoreclick, c.ignoreclick) << c.cls;
    }
    // Clicks ignored by class: read-only, with the annotation disabled.
    EXPECT_EQ(attr_getflags(class_attr_get(class_getifloaded(sym("box"), sym("flagsmisc")), sym("ignoreclick"))) &
                  KIV_ATTR_FLAG_NOSET,
              KIV_ATTR_FLAG_NOSET);
}

TEST(BoxIds, FreshIdsPrefixesAndTakenIds)
{
    testbox_class("idbox", 0);
    Patcher p;
    EXPECT_EQ(jb(testbox_new("idbox", p))->id, sym("obj-1"));
    EXPECT_EQ(jb(testbox_new("idbox", p))->id, sym("obj-2"));
    // A pasted box took obj-3: the next new id skips it.
    t_dictionary *rec = dictionary_new();
    // The counter stands at 2, so this id is the very one it would give out next.
    dictionary_appendsym(rec, sym("id"), sym("obj-3"));
    EXPECT_EQ(jb(testbox_new("idbox", p, rec))->id, sym("obj-3"));
    TestBox *x4 = testbox_new("idbox", p);
    EXPECT_EQ(jb(x4)->id, sym("obj-4"));
    // The id table must know a fresh id as well as one taken from a record.
    EXPECT_EQ(jpatcher_getboxfromid(p, sym("obj-4")), ob(x4));
    // The same record again: its id is taken, so a fresh one.
    EXPECT_EQ(jb(testbox_new("idbox", p, rec))->id, sym("obj-5"));
    // The record was used for two boxes and is still freed here, so making a box does not take it
    // over.
    object_free(rec);
    object_free(x4);
    EXPECT_EQ(jpatcher_getboxfromid(p, sym("obj-4")), nullptr) << "an unlinked box leaves the id table";

    Patcher q;
    // Set before the first box. The second patcher counts from 1 again, with the prefix between
    // "obj-" and the number.
    object_attr_setsym(q, sym("boxidprefix"), sym("a"));
    EXPECT_EQ(jb(testbox_new("idbox", q))->id, sym("obj-a-1"));
    EXPECT_EQ(jb(testbox_new("idbox", q))->id, sym("obj-a-2"));
}

// A wanted name that is free is kept as it is, number included, as with "lfo[7]". A taken one
// loses its number and gets the lowest free one: the fourth box asks for "osc[1]", finds 1 and 2
// in use, and becomes "osc[3]".
TEST(BoxNames, TakenNamesGetTheNextFreeNumber)
{
    testbox_class("namebox", 0);
    Patcher p;
    struct Case {
        const char *wanted;
        const char *given;
    };
    const Case cases[] = {
        {"osc", "osc"}, {"osc", "osc[1]"}, {"osc", "osc[2]"}, {"osc[1]", "osc[3]"}, {"lfo[7]", "lfo[7]"},
    };
    for (const Case &c : cases) {
        TestBox *x = testbox_new("namebox", p);
        set_text(ob(x), "varname", c.wanted);
        EXPECT_EQ(attr_text(ob(x), "varname"), c.given) << c.wanted;
        // The box must be found under the name it was given, not the one it asked for.
        EXPECT_EQ(jpatcher_getnamedbox(p, sym(c.given)), ob(x));
    }
    // Asking a box for a name it already holds through a variant changes
    // nothing.
    TestBox *osc1 = static_cast<TestBox *>(static_cast<void *>(jpatcher_getnamedbox(p, sym("osc[1]"))));
    set_text(ob(osc1), "varname", "osc");
    // The plain "osc" belongs to another box. Without the rule for variants this request would
    // give the box a new number each time it is repeated.
    EXPECT_EQ(attr_text(ob(osc1), "varname"), "osc[1]");
    // Renaming frees the old name.
    set_text(ob(osc1), "varname", "other");
    EXPECT_EQ(jpatcher_getnamedbox(p, sym("osc[1]")), nullptr);
    EXPECT_EQ(jpatcher_getnamedbox(p, sym("other")), ob(osc1));
}

TEST(BoxAttributes, PaletteAndColours)
{
    testbox_class("colorbox", kColorBox);
    Patcher p;
    TestBox *x = testbox_new("colorbox", p);
    // color is what the box shows afterwards, also when the value is refused: two numbers give -1
    // and leave the colour of the case before.
    struct Case {
        const char *set;
        t_kiv_err result;
        const char *color;
    };
    // One number picks an entry of the box colour table (entry 0 for any
    // other number).
    const Case cases[] = {
        {"20", 0, "0.666667 0.666667 0.666667 1."},
        {"5", 0, "1. 0.889998 0.089998 1."},
        {"0.1 0.2 0.3", 0, "0.1 0.2 0.3 1."},
        {"0.1 0.2 0.3 0.4", 0, "0.1 0.2 0.3 0.4"},
        {"0.5 0.5", -1, "0.1 0.2 0.3 0.4"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(set_text(ob(x), "color", c.set), c.result) << c.set;
        EXPECT_EQ(attr_text(ob(x), "color"), c.color) << c.set;
    }
    // The old message: one number clamps to the palette, 0..255 values.
    t_atom av[3];
    // The same 20 gave entry 0 through the attribute. The message clamps it to the end of its
    // palette, so the colour differs.
    atom_setlong(av, 20);
    typedmess(ob(x), sym("color"), 1, av);
    EXPECT_EQ(attr_text(ob(x), "color"), "1. 0.539986 0.839994 1.");
    atom_setlong(av, 255);
    atom_setlong(av + 1, 0);
    atom_setlong(av + 2, 0);
    // Three numbers are divided by 255 here, while the attribute takes them as 0 to 1; the alpha
    // is filled in as 1.
    typedmess(ob(x), sym("color"), 3, av);
    EXPECT_EQ(attr_text(ob(x), "color"), "1. 0. 0. 1.");
}

TEST(BoxAttributes, FontFaceTakesNumbersAndFourWords)
{
    testbox_class("colorbox", kColorBox);
    Patcher p;
    TestBox *x = testbox_new("colorbox", p);
    struct Case {
        t_atom atom;
        long face;
    };
    // All cases run on one box in this order. "bold_italic" is 3, the sum of bold 1 and italic 2,
    // while "bold italic" with a space is no known word and gives 0.
    std::vector<Case> cases(6);
    atom_setsym(&cases[0].atom, sym("bold"));
    cases[0].face = 1;
    atom_setsym(&cases[1].atom, sym("italic"));
    cases[1].face = 2;
    atom_setsym(&cases[2].atom, sym("bold_italic"));
    cases[2].face = 3;
    atom_setsym(&cases[3].atom, sym("bold italic"));
    cases[3].face = 0;
    // Leaves the face at 2, so that the float 3.0 after it would be noticed if it had any effect.
    atom_setlong(&cases[4].atom, 2);
    cases[4].face = 2;
    atom_setfloat(&cases[5].atom, 3.0);
    cases[5].face = 2;  // a float changes nothing
    for (Case &c : cases) {
        object_attr_setvalueof(ob(x), sym("fontface"), 1, &c.atom);
        EXPECT_EQ(jb(x)->fontface, c.face);
    }
}

TEST(BoxAttributes, PresentationRectangleAndLayers)
{
    testbox_class("colorbox", kColorBox);
    Patcher p;
    TestBox *a = testbox_new("colorbox", p);
    TestBox *x = testbox_new("colorbox", p);
    set_text(ob(x), "patching_rect", "10 20 30 40");
    EXPECT_EQ(attr_text(ob(x), "presentation_rect"), "10. 20. 30. 40.") << "outside the presentation";
    set_text(ob(x), "patching_rect", "15");
    EXPECT_EQ(attr_text(ob(x), "patching_rect"), "15. 20. 30. 40.") << "missing numbers keep their values";
    // Unlike the rectangle, the size does not accept a partial value: one number is an error, and
    // the 30 by 40 stays.
    EXPECT_NE(set_text(ob(x), "patching_size", "50"), 0);
    // On entering the presentation the box starts from its patching rectangle; from then on the
    // two change separately.
    set_text(ob(x), "presentation", "1");
    EXPECT_EQ(attr_text(ob(x), "presentation_rect"), "15. 20. 30. 40.");
    set_text(ob(x), "presentation_rect", "1 2 3 4");
    EXPECT_EQ(attr_text(ob(x), "patching_rect"), "15. 20. 30. 40.");
    set_text(ob(x), "presentation", "0");
    // Reads the field itself, because outside the presentation the attribute reports the patching
    // rectangle and would hide that the stored one was cleared.
    EXPECT_EQ(jb(x)->presentation_rect.width, 0.0);
    // With the presentation off, "size" goes to the patching rectangle and leaves its position
    // alone.
    set_text(ob(x), "size", "70 80");
    EXPECT_EQ(attr_text(ob(x), "patching_rect"), "15. 20. 70. 80.");
    // The background layer holds the first places of the list.
    EXPECT_EQ(object_attr_getobj(p, sym("firstobject")), ob(x));
    // x was made last and stands first in the list. Moving a to the background puts it ahead of x,
    // even though a is older.
    set_text(ob(a), "background", "1");
    EXPECT_EQ(object_attr_getobj(p, sym("firstobject")), ob(a));
    EXPECT_EQ(object_attr_getlong(p, sym("bgcount")), 1);
    EXPECT_EQ(object_attr_getobj(ob(a), sym("nextobject")), ob(x));
}

TEST(BoxAttributes, HintAnnotationAndIgnoreClick)
{
    testbox_class("colorbox", kColorBox);
    Patcher p;
    TestBox *x = testbox_new("colorbox", p);
    EXPECT_EQ(attr_text(ob(x), "hint"), "");
    // The inner quotes make the two words a single atom, and reading the attribute as text brings
    // them back.
    set_text(ob(x), "hint", "\"turn me\"");
    EXPECT_EQ(attr_text(ob(x), "hint"), "\"turn me\"");
    t_atom n;
    atom_setlong(&n, 3);
    // A number is refused as a hint, and the old text must survive the attempt.
    EXPECT_NE(object_attr_setvalueof(ob(x), sym("hint"), 1, &n), 0);
    EXPECT_EQ(attr_text(ob(x), "hint"), "\"turn me\"");
    // Ignoring clicks disables the annotation, and the second half checks that turning it off
    // enables the annotation again.
    set_text(ob(x), "ignoreclick", "1");
    EXPECT_EQ(object_attr_getdisabled(ob(x), sym("annotation")), 1);
    set_text(ob(x), "ignoreclick", "0");
    EXPECT_EQ(object_attr_getdisabled(ob(x), sym("annotation")), 0);
}

TEST(BoxMessages, BoxdumpPostsTheExactLine)
{
    testbox_class("dumpbox", 0);
    Patcher p;
    TestBox *x = testbox_new("dumpbox", p);
    // Has to exist before the first dump, since it collects what is posted from here on.
    ConsoleSink sink;
    typedmess(ob(x), sym("boxdump"), 0, nullptr);
    set_text(ob(x), "varname", "knob");
    set_text(ob(x), "background", "1");
    typedmess(ob(x), sym("boxdump"), 0, nullptr);
    // The whole list is compared, so a line posted by setting the attributes would fail the test
    // too. An unset name shows as empty brackets.
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"jbox: varname=[] kivclass=[dumpbox] background=[0]",
                                                      "jbox: varname=[knob] kivclass=[dumpbox] background=[1]"}));
}

TEST(BoxRegistry, BoxesAreRegisteredUnlessTextBoxes)
{
    testbox_class("regbox", 0);
    // Made with the same flags as the other class, so the name "comment" alone makes the
    // difference.
    testbox_class("comment", 0);
    Patcher p;
    TestBox *x = testbox_new("regbox", p);
    t_symbol *ns = nullptr, *name = nullptr;
    // The lookup goes from the pointer to the namespace and name; the name was generated, which
    // the uniqueness check confirms.
    ASSERT_EQ(object_findregisteredbyptr(&ns, &name, ob(x)), 0);
    EXPECT_EQ(ns, sym("box"));
    EXPECT_EQ(symbol_is_unique(name), 1);
    TestBox *c = testbox_new("comment", p);
    EXPECT_NE(object_findregisteredbyptr(&ns, &name, ob(c)), 0);
}

TEST(BoxNew, DictionaryBoxWithoutPatcherIsRefused)
{
    testbox_class("dictbox", 0, true);
    ConsoleSink sink;
    // "#P" is process-wide, so it is emptied here in case something bound it earlier.
    sym("#P")->s_thing = nullptr;
    void *x = object_new_typed(sym("box"), sym("dictbox"), 0, nullptr);
    EXPECT_EQ(x, nullptr);
    EXPECT_TRUE(sink.contains("no patcher in box dictionary constructor"));
    // With "#P" bound the creation dictionary carries the patcher.
    Patcher p;
    sym("#P")->s_thing = p;
    auto *y = static_cast<TestBox *>(object_new_typed(sym("box"), sym("dictbox"), 0, nullptr));
    // Unbound before the assertion, which may leave the test early; otherwise "#P" would keep
    // pointing at a patcher that ends with this scope.
    sym("#P")->s_thing = nullptr;
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(jb(y)->patcher, p.get());
}

TEST(BoxNew, NewestSlotsAndFocus)
{
    testbox_class("newestbox", 0);
    Patcher p;
    // Made inside another object's creation (the constructor called
    // directly), a box leaves the slot as that creation set it.
    t_object *marker = p;
    // The patcher serves merely as a recognisable value that the new box must not overwrite.
    g_kiv_newest = marker;
    t_atom a;
    atom_setobj(&a, p);
    // Calling the constructor directly passes by object_new_typed; the patcher travels as the
    // single argument.
    auto *x = static_cast<TestBox *>(testbox_new_method(sym("newestbox"), 1, &a));
    EXPECT_EQ(g_kiv_newest, marker) << "a box does not change what its maker reports";
    EXPECT_EQ(g_kiv_newest_box, ob(x));
    object_free(x);
    // Freeing the newest box must empty its slot, or the slot would point at freed memory.
    EXPECT_EQ(g_kiv_newest_box, nullptr);
}

TEST(BoxMessages, MessageSubpatcherAndUnderstands)
{
    testbox_class("msgbox", 0);
    Patcher p;
    TestBox *x = testbox_new("msgbox", p);
    t_atom av[2];
    atom_setsym(av, sym("value"));
    atom_setlong(av + 1, 42);
    // The first atom names the message and the rest are its arguments, so this sends "value" with
    // 42.
    typedmess(ob(x), sym("message"), 2, av);
    EXPECT_EQ(x->value, 42);
    t_atom rv;
    atom_setsym(av, sym("boxdump"));
    // The answer comes back through rv, 1 for a message the class has and 0 for an unknown one.
    object_method_typed(ob(x), sym("understands"), 1, av, &rv);
    EXPECT_EQ(atom_getlong(&rv), 1);
    atom_setsym(av, sym("nonsense"));
    object_method_typed(ob(x), sym("understands"), 1, av, &rv);
    EXPECT_EQ(atom_getlong(&rv), 0);
    // For this class the box and its object are the same thing.
    EXPECT_EQ(jbox_getobject(jb(x)), ob(x));
    EXPECT_EQ(jbox_getclassname(jb(x)), sym("msgbox"));
}
