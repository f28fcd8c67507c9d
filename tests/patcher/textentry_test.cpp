// Text entry in boxes through the controller: one "typing" step that
// either changes the text of a box whose object took it, or removes the box
// and makes it again under the same id with its cords; undo and redo give
// back the document byte for byte. "settext" records only inside a step of
// its caller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/jboxtext.h"
#include "kiv/jnewobj.h"
#include "kiv/jpatcherquery.h"
#include "kiv/textfield.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/support/atoms.h"

using namespace kivtest;

namespace {

constexpr long kRetypeInPlace = 0x80000;

// Two object boxes joined by a cord, read from disk.
std::string adder_document()
{
    return R"({ "patcher" : { "fileversion" : 1, "boxes" : [
        { "box" : { "id" : "obj-1", "kivclass" : "newobj", "text" : "testadd 1", "numinlets" : 2, "numoutlets" : 1,
                    "patching_rect" : [ 30.0, 40.0, 60.0, 22.0 ] } },
        { "box" : { "id" : "obj-2", "kivclass" : "newobj", "text" : "testadd 5", "numinlets" : 2, "numoutlets" : 1,
                    "patching_rect" : [ 30.0, 120.0, 60.0, 22.0 ] } } ],
      "lines" : [ { "patchline" : { "source" : [ "obj-1", 0 ], "destination" : [ "obj-2", 0 ] } } ] } })";
}

std::string text_of(t_object *box)
{
    const char *t = textfield_getptr(reinterpret_cast<t_textfield *>(jbox_get_textfield(box)));
    return t ? t : "<none>";
}

// Sends the controller a list message; its result.
long send(t_jpatchercontroller *c, const char *msg, std::vector<t_atom> av)
{
    return static_cast<long>(
        reinterpret_cast<t_atom_long>(typedmess(&c->ob, gensym(msg), static_cast<long>(av.size()), av.data())));
}

// The class's own name, sent with the new arguments, retypes its object.
void adder_retyped(Adder *x, t_symbol *, long ac, t_atom *av) { x->addend = ac > 0 ? atom_getlong(av) : 0; }

t_atom_long addend(t_object *box)
{
    t_object *o = jbox_get_object(box);
    return o && object_classname(o) == gensym("testadd") ? reinterpret_cast<Adder *>(o)->addend : -1;
}

class TextEntry : public UndoDocuments {
protected:
    void SetUp() override
    {
        UndoDocuments::SetUp();
        adder = adder_class("testadd");
        adder_class("textentry_other");
        undobox_class();
        if (!class_mess(adder, gensym("testadd")))
            classbuild<Adder>(adder).addmethod<adder_retyped>("testadd");
        flags_ = adder->c_flags;
    }
    void TearDown() override
    {
        adder->c_flags = flags_;
        UndoDocuments::TearDown();
    }

    // Editing the box's text as the text field does: prepared at the
    // first change, entered at the end.
    t_kiv_err type(t_object *p, t_object *box, const char *text)
    {
        t_jpatchercontroller *c = controller_of(p);
        t_atom a = aobj(box);
        EXPECT_EQ(jpatchercontroller_beginentertext(c, &a), -1);
        return jpatchercontroller_entertext(c, &a, 0, text);
    }

    t_kivclass *adder = nullptr;
    long flags_ = 0;
};

struct RetypeCase {
    const char *label;
    bool inplace;        // the class takes new text into its object
    const char *text;    // typed into obj-1
    bool sameobject;     // the box keeps its object
    const char *result;  // the box's text after (null: the typed text)
    bool cordstays;
};

TEST_F(TextEntry, RetypingIsOneStepThatUndoesAndRedoesToTheSavedBytes)
{
    const RetypeCase cases[] = {
        {"kept object", true, "testadd 2", true, nullptr, true},
        {"remade box", false, "testadd 2", false, nullptr, true},
        {"other class", true, "textentry_other 3", false, nullptr, true},
        {"substitution", true, "textentry_sub 1 2", false, "textentry_other 42", true},
        {"interface class", true, "UNDOBOX", false, "<none>", false},
    };
    t_atom sub[2] = {asym("textentry_other"), along(42)};
    substitute_set(gensym("textentry_sub"), 2, sub);
    for (const RetypeCase &k : cases) {
        SCOPED_TRACE(k.label);
        adder->c_flags = k.inplace ? (flags_ | kRetypeInPlace) : (flags_ & ~kRetypeInPlace);
        t_object *p = open("retype.kivpat", adder_document());
        ASSERT_NE(p, nullptr);
        t_jpatchercontroller *c = controller_of(p);
        std::string before = save_text(p);
        t_object *old = box(p, "obj-1");
        t_object *oldobject = jbox_get_object(old);
        ASSERT_EQ(type(p, old, k.text), 0);
        t_object *now = box(p, "obj-1");
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(jbox_get_object(now) == oldobject, k.sameobject);
        EXPECT_EQ(text_of(now), k.result ? k.result : k.text);
        EXPECT_EQ(attr_text(now, "patching_rect").substr(0, 8), "30. 40. ");
        EXPECT_EQ(jpatcher_get_count(p), 2);
        EXPECT_EQ(linklist_getsize(controller_patcher(c)->linelist), k.cordstays ? 1 : 0);
        EXPECT_STREQ(jpatchercontroller_topundoname(c), "Typing");
        std::string after = save_text(p);
        EXPECT_NE(after, before);
        jpatchercontroller_undo(c);
        EXPECT_EQ(save_text(p), before);
        EXPECT_EQ(addend(box(p, "obj-1")), 1);
        EXPECT_EQ(linklist_getsize(controller_patcher(c)->linelist), 1);
        jpatchercontroller_redo(c);
        EXPECT_EQ(save_text(p), after);
        EXPECT_EQ(text_of(box(p, "obj-1")), k.result ? k.result : k.text);
        jpatchercontroller_undo(c);
        EXPECT_EQ(save_text(p), before);
        close(p);
    }
}

// Entering text that the field never prepared, or prepared for another
// box or for an earlier entry, prepares itself: undo gives the document
// back byte for byte instead of deleting the box.
TEST_F(TextEntry, AnEntryNotPreparedForItsBoxPreparesItself)
{
    struct Case {
        const char *label;
        bool inplace;
        const char *prepared;  // the box beginentertext was given (null: none)
        int entries;           // entries into obj-1 after it, each one step
    };
    const Case cases[] = {
        {"never prepared, kept object", true, nullptr, 1},
        {"never prepared, remade box", false, nullptr, 1},
        {"prepared for the other box", true, "obj-2", 1},
        {"prepared for the other box, remade", false, "obj-2", 1},
        {"prepared once, entered twice", true, "obj-1", 2},
        {"prepared once, entered twice, remade", false, "obj-1", 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.label);
        adder->c_flags = k.inplace ? (flags_ | kRetypeInPlace) : (flags_ & ~kRetypeInPlace);
        t_object *p = open("unprepared.kivpat", adder_document());
        ASSERT_NE(p, nullptr);
        t_jpatchercontroller *c = controller_of(p);
        std::vector<std::string> texts{save_text(p)};
        if (k.prepared) {
            t_atom other = aobj(box(p, k.prepared));
            jpatchercontroller_beginentertext(c, &other);
        }
        for (int i = 0; i < k.entries; ++i) {
            clock_.later();
            t_atom one = aobj(box(p, "obj-1"));
            const std::string text = "testadd " + std::to_string(20 + i);
            ASSERT_EQ(jpatchercontroller_entertext(c, &one, 0, text.c_str()), 0);
            EXPECT_EQ(addend(box(p, "obj-1")), 20 + i);
            texts.push_back(save_text(p));
        }
        for (int i = k.entries; i > 0; --i) {
            jpatchercontroller_undo(c);
            EXPECT_EQ(save_text(p), texts[static_cast<size_t>(i - 1)]) << "undo " << i;
            ASSERT_NE(box(p, "obj-1"), nullptr);
        }
        EXPECT_EQ(addend(box(p, "obj-1")), 1);
        for (int i = 1; i <= k.entries; ++i) {
            jpatchercontroller_redo(c);
            EXPECT_EQ(save_text(p), texts[static_cast<size_t>(i)]) << "redo " << i;
        }
        close(p);
    }
}

TEST_F(TextEntry, EnteringInsideAnOpenStepJoinsIt)
{
    t_object *p = open("join.kivpat", adder_document());
    ASSERT_NE(p, nullptr);
    t_jpatchercontroller *c = controller_of(p);
    std::string before = save_text(p);
    jpatchercontroller_begintransaction(c, "outer");
    ASSERT_EQ(type(p, box(p, "obj-1"), "testadd 7"), 0);
    ASSERT_EQ(type(p, box(p, "obj-2"), "textentry_other 3"), 0);
    jpatchercontroller_endtransaction(c);
    EXPECT_STREQ(jpatchercontroller_topundoname(c), "outer");
    EXPECT_EQ(addend(box(p, "obj-1")), 7);
    jpatchercontroller_undo(c);
    EXPECT_EQ(save_text(p), before);
    EXPECT_EQ(jpatchercontroller_canundo(c), 0);
}

// A box placed to be typed into (the double-click's empty object box) and
// then typed is one step with its placing while that step is the last one;
// a box placed otherwise, or typed after another step, is typed in a step
// of its own. Undo and redo walk the saved bytes step by step.
TEST_F(TextEntry, TypingABoxJustPlacedForItJoinsThePlacing)
{
    struct Case {
        const char *label;
        bool foredit;      // the box is placed to be typed into
        bool stepbetween;  // another step comes between placing and typing
        const char *top;   // the last step's name after the typing
    };
    const Case cases[] = {
        {"placed for typing", true, false, "New Object"},
        {"placed plainly", false, false, "Typing"},
        {"another step between", true, true, "Typing"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.label);
        t_object *p = open("placed.kivpat", adder_document());
        ASSERT_NE(p, nullptr);
        t_jpatchercontroller *c = controller_of(p);
        std::vector<std::string> states{save_text(p)};

        t_dictionary *d = dictionary_new();
        t_atom at[2] = {afloat(200), afloat(60)};
        dictionary_appendsym(d, gensym("kivclass"), gensym("newobj"));
        dictionary_appendatoms(d, gensym("patching_position"), 2, at);
        t_dictionary *wrapper = dictionary_new();
        dictionary_appenddictionary(wrapper, gensym("box"), reinterpret_cast<t_object *>(d));
        t_atom a = aobj(wrapper);
        if (k.foredit)
            jpatchercontroller_setautoeditnextbox(c);
        jpatchercontroller_newobjects(c, 0x10, 1, &a);
        object_free(wrapper);
        t_object *placed = box(p, "obj-3");
        ASSERT_NE(placed, nullptr);
        ASSERT_EQ(jpatcher_get_count(p), 3);
        const std::string placedstate = save_text(p);
        if (!k.foredit || k.stepbetween)
            states.push_back(placedstate);
        clock_.later();
        if (k.stepbetween) {
            t_atom other = aobj(box(p, "obj-2"));
            t_rect moved{40, 120, 60, 22};
            jpatchercontroller_setboxrect(c, 1, &other, gensym("patching_rect"), &moved);
            states.push_back(save_text(p));
            clock_.later();
        }
        ASSERT_EQ(type(p, placed, "testadd 9"), 0);
        EXPECT_EQ(addend(box(p, "obj-3")), 9);
        states.push_back(save_text(p));
        EXPECT_STREQ(jpatchercontroller_topundoname(c), k.top);

        for (size_t i = states.size() - 1; i > 0; --i) {
            jpatchercontroller_undo(c);
            EXPECT_EQ(save_text(p), states[i - 1]) << "undo to state " << i - 1;
        }
        EXPECT_EQ(jpatchercontroller_canundo(c), 0);
        for (size_t i = 1; i < states.size(); ++i) {
            jpatchercontroller_redo(c);
            EXPECT_EQ(save_text(p), states[i]) << "redo to state " << i;
        }
        EXPECT_EQ(addend(box(p, "obj-3")), 9);
        close(p);
    }
}

TEST_F(TextEntry, SettextRecordsOnlyInsideACallersStep)
{
    t_object *p = open("settext.kivpat", adder_document());
    ASSERT_NE(p, nullptr);
    t_jpatchercontroller *c = controller_of(p);
    t_object *b = box(p, "obj-1");
    std::vector<t_atom> alone = {aobj(b), along(1), asym("testadd 9")};
    EXPECT_EQ(send(c, "settext", alone), 0);
    EXPECT_EQ(text_of(b), "testadd 9");
    EXPECT_EQ(jpatchercontroller_canundo(c), 0) << "no step of its own";
    EXPECT_EQ(addend(b), 1) << "the object is not retyped";

    jpatchercontroller_begintransaction(c, "rename");
    std::vector<t_atom> reparsed = {aobj(b), along(1), asym("testadd 4 5"), along(1)};
    EXPECT_EQ(send(c, "settext", reparsed), 0);
    jpatchercontroller_endtransaction(c);
    t_atombuf *atoms = reinterpret_cast<t_jbox *>(b)->boxatoms;
    ASSERT_NE(atoms, nullptr);
    EXPECT_EQ(atoms->a_argc, 3) << "the text was parsed into the box's atoms";
    jpatchercontroller_undo(c);
    EXPECT_EQ(text_of(b), "testadd 9");
    jpatchercontroller_redo(c);
    EXPECT_EQ(text_of(b), "testadd 4 5");
}

TEST_F(TextEntry, MissingBoxesAndArgumentsAreRefused)
{
    t_object *p = open("missing.kivpat", adder_document());
    ASSERT_NE(p, nullptr);
    t_jpatchercontroller *c = controller_of(p);
    t_atom nobox = asym("obj-99");
    EXPECT_EQ(jpatchercontroller_entertext(c, &nobox, 0, "testadd 2"), -1);
    EXPECT_EQ(jpatchercontroller_beginentertext(c, nullptr), -1);
    t_atom one = aobj(box(p, "obj-1"));
    EXPECT_EQ(send(c, "entertext", {one}), -1);
    std::vector<t_atom> notext = {one, along(0)};
    EXPECT_EQ(send(c, "settext", notext), 0);
    EXPECT_EQ(jpatchercontroller_canundo(c), 0);
    // Entering with no text enters the field's own text.
    EXPECT_EQ(jpatchercontroller_entertext(c, &one, 0, nullptr), 0);
    EXPECT_EQ(addend(box(p, "obj-1")), 1);
}

}  // namespace
