// Editing a box's text in place, without a display: an object box placed
// by the view and typed into is made from its text as one undoable step;
// the editor's commit keys, font, colours and word rule; keys typed by an
// input method go through the key rules; the object's key filter.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jcolor.h"
#include "kiv/jgraphics.h"
#include "kiv/sysmem.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/preferences.h"
#include "kiv/textfield.h"
#include "tests/support/patcher_testutil.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/TextfieldComponent.h"
#include "ui/view/patcherview.h"

namespace {

using kivtest::sym;
using K = juce::KeyPress;
using M = juce::ModifierKeys;

// What the text box heard.
struct TextBoxLog {
    std::vector<std::string> calls;
    // The key filter's rewrite: code, modifiers and character, and its
    // answer (-100: leave the key alone).
    long code = -100, mods = 0, character = 0, answer = 1;
};
TextBoxLog g_log;

void textbox_entertext(kivtest::TestBox *) { g_log.calls.push_back("entertext"); }
void textbox_enter(kivtest::TestBox *) { g_log.calls.push_back("enter"); }
void textbox_settext(kivtest::TestBox *, const char *text) { g_log.calls.push_back(std::string("settext ") + text); }
t_atom_long textbox_keyfilter(kivtest::TestBox *, t_object *, t_atom_long *code, t_atom_long *mods,
                              t_atom_long *character)
{
    g_log.calls.push_back("keyfilter " + std::to_string(*code) + " " + std::to_string(*mods) + " " +
                          std::to_string(*character));
    if (g_log.code != -100) {
        *code = g_log.code;
        *mods = g_log.mods;
        *character = g_log.character;
    }
    return g_log.answer;
}

// A box with a text field of its own that hears its edits.
t_kivclass *textbox_class()
{
    static t_kivclass *c = nullptr;
    if (c)
        return c;
    c = kivtest::testbox_class("uitest_textbox", JBOX_FLAG_TEXTFIELD);
    classbuild<kivtest::TestBox> b(c);
    b.addmethod<textbox_entertext, A_CANT>("entertext");
    b.addmethod<textbox_enter, A_CANT>("enter");
    b.addmethod<textbox_settext, A_CANT>("settext");
    b.addmethod<textbox_keyfilter, A_CANT>("keyfilter");
    return c;
}

std::string text_of(t_object *box)
{
    t_object *tf = jbox_get_textfield(box);
    const char *s = tf ? textfield_getptr(reinterpret_cast<t_textfield *>(tf)) : nullptr;
    return s ? s : "";
}

class BoxEdit : public testing::Test {
protected:
    void SetUp() override
    {
        patcherview_initclass();
        g_log = {};
        patcher = kivtest::ui_patcher(kivtest::ui_document({kivtest::ui_box("obj-1", "t b", 20, 20)}));
        view = kivtest::ui_bareview(patcher);
        object_attr_setlong(view, sym("locked"), 0);
        canvas = static_cast<PatcherComponent *>(object_method(view, sym("patchercomponent")));
        controller = canvas->getController();
    }
    void TearDown() override
    {
        object_free(view);
        object_free(patcher);
    }
    BoxComponent *component(t_object *box) { return box ? canvas->boxComponentFromBox(box) : nullptr; }
    static TextfieldTextEditor *editor(BoxComponent *c)
    {
        return c && c->getTextfieldComponent() ? c->getTextfieldComponent()->getEditor() : nullptr;
    }
    // Types the text key by key into the box's editor.
    static void type(BoxComponent *c, const std::string &text)
    {
        for (char ch : text) {
            TextfieldTextEditor *ed = editor(c);
            ASSERT_NE(ed, nullptr) << "typing " << text;
            const int code = ch == ' ' ? K::spaceKey : juce::CharacterFunctions::toUpperCase(juce::juce_wchar(ch));
            ed->keyPressed(K(code, M(), juce::juce_wchar(ch)));
        }
    }
    t_object *newbox(double x, double y)
    {
        return patcherview_inserttextobj_autocomplete(view, 0, nullptr, 0, x, y);
    }
    kivtest::TestBox *textbox()
    {
        textbox_class();
        kivtest::TestBox *b = kivtest::testbox_new("uitest_textbox", patcher);
        t_rect r{100, 100, 80, 22};
        jbox_set_patching_rect(kivtest::ob(b), &r);
        textfield_set_wantsreturn(jbox_get_textfield(kivtest::ob(b)), 0);
        return b;
    }

    juce::ScopedJuceInitialiser_GUI toolkit;
    t_object *patcher = nullptr;
    t_object *view = nullptr;
    PatcherComponent *canvas = nullptr;
    t_jpatchercontroller *controller = nullptr;
};

TEST_F(BoxEdit, ANewObjectBoxTypedAndCommittedIsOneUndoableStep)
{
    const long before = jpatcher_get_count(patcher);
    t_object *box = newbox(50, 60);
    ASSERT_NE(box, nullptr);
    BoxComponent *c = component(box);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isEditing());
    EXPECT_EQ(canvas->getCurrentEditBox(), c);
    t_rect r{};
    jbox_get_patching_rect(box, &r);
    EXPECT_DOUBLE_EQ(r.x, 50);
    EXPECT_DOUBLE_EQ(r.y, 60);

    type(c, "pack 1 2");
    EXPECT_EQ(editor(c)->getText(), "pack 1 2");
    editor(c)->keyPressed(K(K::returnKey, M(), '\r'));

    EXPECT_EQ(canvas->getCurrentEditBox(), nullptr);
    ASSERT_EQ(jpatcher_get_count(patcher), before + 1);
    t_object *made = jpatcher_get_lastobject(patcher);
    EXPECT_EQ(text_of(made), "pack 1 2");
    ASSERT_NE(jbox_get_object(made), nullptr);
    EXPECT_EQ(object_classname(jbox_get_object(made)), sym("pack"));
    // The (possibly new) box is selected alone.
    long n = 0;
    t_atom *sel = nullptr;
    canvas->getSelectedBoxes(&n, &sel);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(atom_getobj(sel), made);
    sysmem_freeptr(sel);

    // Placing the box and typing its text are one step, named by the
    // placing: one undo takes the box away, one redo brings it back made,
    // and again (the records stay right through a second round).
    EXPECT_STREQ(jpatchercontroller_topundoname(controller), "New Object");
    for (int round = 0; round < 2; ++round) {
        jpatchercontroller_undo(controller);
        EXPECT_EQ(jpatcher_get_count(patcher), before);
        EXPECT_EQ(jpatchercontroller_canundo(controller), 0);
        jpatchercontroller_redo(controller);
        ASSERT_EQ(jpatcher_get_count(patcher), before + 1);
        made = jpatcher_get_lastobject(patcher);
        EXPECT_EQ(text_of(made), "pack 1 2");
        ASSERT_NE(jbox_get_object(made), nullptr);
        EXPECT_EQ(object_classname(jbox_get_object(made)), sym("pack"));
        EXPECT_EQ(jpatchercontroller_canredo(controller), 0);
    }

    // Typing into the same box again is a step of its own.
    BoxComponent *again = component(made);
    ASSERT_NE(again, nullptr);
    canvas->deselectAll();
    ASSERT_TRUE(again->beginEdit(nullptr));
    editor(again)->selectAll();
    type(again, "pack 3");
    editor(again)->keyPressed(K(K::returnKey, M(), '\r'));
    EXPECT_STREQ(jpatchercontroller_topundoname(controller), "Typing");
    jpatchercontroller_undo(controller);
    ASSERT_EQ(jpatcher_get_count(patcher), before + 1);
    EXPECT_EQ(text_of(jpatcher_get_lastobject(patcher)), "pack 1 2");
}

TEST_F(BoxEdit, TypingJoinsThePlacingOnlyWhileItIsTheLastStep)
{
    // Placed, left empty, then another edit: typing the placed box later
    // is its own step and undo gives the empty box back.
    const long before = jpatcher_get_count(patcher);
    t_object *box = newbox(50, 60);
    ASSERT_NE(box, nullptr);
    canvas->endEditBox();
    t_object *other = jpatcher_get_firstobject(patcher);
    ASSERT_NE(other, box);
    t_atom a;
    atom_setobj(&a, other);
    t_rect moved{25, 20, 40, 22};
    jpatchercontroller_setboxrect(controller, 1, &a, sym("patching_rect"), &moved);
    ASSERT_STRNE(jpatchercontroller_topundoname(controller), "New Object");

    BoxComponent *c = component(box);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->beginEdit(nullptr));
    type(c, "t b b");
    editor(c)->keyPressed(K(K::returnKey, M(), '\r'));
    EXPECT_STREQ(jpatchercontroller_topundoname(controller), "Typing");
    jpatchercontroller_undo(controller);
    ASSERT_EQ(jpatcher_get_count(patcher), before + 1);
    EXPECT_EQ(text_of(jpatcher_get_lastobject(patcher)), "");
}

TEST_F(BoxEdit, CommitKeysOfAnObjectBox)
{
    // Tab ends the edit and leaves the selection as it was; Shift+Return
    // ends it like Return in an object box.
    struct Case {
        K key;
        bool selectsNewBox;
    } cases[] = {
        {K(K::returnKey, M(), '\r'), true},
        {K(K::returnKey, M(M::shiftModifier), '\r'), true},
        {K(K::tabKey, M(), '\t'), false},
    };
    for (const Case &k : cases) {
        t_object *box = newbox(50, 60);
        ASSERT_NE(box, nullptr);
        BoxComponent *c = component(box);
        type(c, "t b");
        editor(c)->keyPressed(k.key);
        EXPECT_EQ(canvas->getCurrentEditBox(), nullptr) << k.key.getTextDescription();
        t_object *made = jpatcher_get_lastobject(patcher);
        EXPECT_EQ(text_of(made), "t b");
        long n = 0;
        t_atom *sel = nullptr;
        canvas->getSelectedBoxes(&n, &sel);
        EXPECT_EQ(n, k.selectsNewBox ? 1 : 0) << k.key.getTextDescription();
        sysmem_freeptr(sel);
        canvas->deselectAll();
    }
}

TEST_F(BoxEdit, AnEditWithNothingTypedCommitsNothing)
{
    kivtest::TestBox *b = textbox();
    object_attr_setlong(view, sym("locked"), 1);
    BoxComponent *c = component(kivtest::ob(b));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->beginEdit(nullptr));
    c->endEdit();
    EXPECT_EQ(g_log.calls, std::vector<std::string>({"entertext"}));

    // Typed: the box hears every change, then "enter" (no controller
    // commit for a box that is not edited when unlocked).
    g_log = {};
    ASSERT_TRUE(c->beginEdit(nullptr));
    type(c, "hi");
    editor(c)->keyPressed(K(K::returnKey, M(), '\r'));
    EXPECT_EQ(g_log.calls, std::vector<std::string>({"keyfilter 104 0 104", "settext h", "keyfilter 105 0 105",
                                                     "settext hi", "keyfilter -4 0 13", "enter"}));
}

TEST_F(BoxEdit, TheKeyFilterRewritesOrSwallowsKeys)
{
    kivtest::TestBox *b = textbox();
    object_attr_setlong(view, sym("locked"), 1);
    BoxComponent *c = component(kivtest::ob(b));
    ASSERT_TRUE(c->beginEdit(nullptr));
    // A filter answering 0 swallows the key.
    g_log.answer = 0;
    type(c, "x");
    EXPECT_EQ(editor(c)->getText(), "");
    // One turning the key into Return ends the edit.
    g_log.answer = 1;
    g_log.code = -4;
    g_log.mods = 0;
    g_log.character = 13;
    type(c, "y");
    EXPECT_FALSE(c->isEditing());
    // Codes and characters out of every range type nothing and break
    // nothing.
    const struct {
        long code, mods, character;
    } bad[] = {{0x7fffffff, 0, 0x7fffffff}, {-1, -1, -1}, {'a', 0x7fffffff, 0x110000}, {0, 0, 0xD800}};
    for (const auto &k : bad) {
        ASSERT_TRUE(c->beginEdit(nullptr));
        g_log.code = k.code;
        g_log.mods = k.mods;
        g_log.character = k.character;
        type(c, "z");
        if (TextfieldTextEditor *ed = editor(c)) {
            EXPECT_TRUE(ed->getText().isEmpty()) << k.code;
        }
        c->endEdit();
    }
}

TEST_F(BoxEdit, TextInsertedDuringAKeyEventIsTypedKeyByKey)
{
    t_object *box = newbox(50, 60);
    BoxComponent *c = component(box);
    ASSERT_NE(editor(c), nullptr);
    // Outside a key event the text goes in at once, new line and all.
    editor(c)->insertTextAtCaret("t\nb");
    EXPECT_EQ(editor(c)->getText(), "t\nb");
    editor(c)->clear();
    // During one its new line is a Return: the edit ends with "t".
    eventcontext_begin(EVENTCONTEXT_KIND_UI, EVENTCONTEXT_VARIANT_KEYBOARD, 0, nullptr);
    editor(c)->insertTextAtCaret("t\nb");
    eventcontext_end();
    // (The commit makes the box anew: its old component is gone.)
    EXPECT_EQ(canvas->getCurrentEditBox(), nullptr);
    EXPECT_EQ(text_of(jpatcher_get_lastobject(patcher)), "t");
}

TEST_F(BoxEdit, AHugePasteIsKeptWhole)
{
    t_object *box = newbox(50, 60);
    BoxComponent *c = component(box);
    ASSERT_NE(editor(c), nullptr);
    // A comment-like text ("t" with one outlet per word would be slow to
    // make): one long word after the class name.
    std::string big = "t " + std::string(100000, 'b');
    // With bytes that are no UTF-8 in the middle: they never reach the
    // box as anything but text.
    const std::string invalid = "\xff\xfe\xc3";
    juce::String text = juce::String::fromUTF8((big + invalid).c_str());
    editor(c)->insertTextAtCaret(text);
    EXPECT_EQ(editor(c)->getTotalNumChars(), text.length());
    EXPECT_EQ(text_of(box).size(), text.toStdString().size());
    editor(c)->keyPressed(K(K::returnKey, M(), '\r'));
    EXPECT_EQ(canvas->getCurrentEditBox(), nullptr);
}

TEST_F(BoxEdit, FontColoursAndWords)
{
    t_object *box = newbox(50, 60);
    BoxComponent *c = component(box);
    TextfieldTextEditor *ed = editor(c);
    ASSERT_NE(ed, nullptr);
    // Faces: 1 bold, 2 italic, 3 both; the box's font name or Courier.
    const struct {
        long face;
        bool bold, italic;
    } faces[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
    for (const auto &f : faces) {
        object_attr_setlong(box, sym("fontface"), f.face);
        c->getTextfieldComponent()->somethingChanged();
        const juce::Font font = editor(c)->getFont();
        EXPECT_EQ(font.isBold(), f.bold) << f.face;
        EXPECT_EQ(font.isItalic(), f.italic) << f.face;
    }
    t_symbol *name = jbox_get_fontname(box);
    EXPECT_EQ(editor(c)->getFont().getTypefaceName(),
              (name && name->s_name[0]) ? juce::String(name->s_name) : juce::String("Courier"));
    EXPECT_FLOAT_EQ(editor(c)->getFont().getHeight(),
                    static_cast<float>(jbox_get_fontsize(box) * jgraphics_getfontscale()));

    // A dark text selects with "text_editingcolor", a light one with
    // "patcher_box_selection".
    for (double grey : {0.1, 0.9}) {
        t_jrgba text{grey, grey, grey, 1};
        object_attr_setjrgba(box, sym("textcolor"), &text);
        c->getTextfieldComponent()->somethingChanged();
        t_jrgba want{}, off{};
        jcolor_getcolor(sym(grey > 0.6 ? "patcher_box_selection" : "text_editingcolor"), &want, &off);
        const juce::Colour got = editor(c)->findColour(juce::TextEditor::highlightColourId);
        EXPECT_EQ(got.getRed(), static_cast<juce::uint8>(want.red * 255.0)) << grey;
        EXPECT_EQ(got.getBlue(), static_cast<juce::uint8>(want.blue * 255.0)) << grey;
    }

    ed->setText("foo bar", false);
    const struct {
        int index;
        const char *word;
    } words[] = {{0, "foo"}, {2, "foo"}, {3, "foo"}, {4, "bar"}, {5, "bar"}, {7, "bar"}, {-3, "foo"}, {99, "bar"}};
    for (const auto &w : words)
        EXPECT_EQ(ed->getWordAtIndex(w.index), w.word) << w.index;
}

TEST_F(BoxEdit, RightMarginsAndJustification)
{
    t_object *box = newbox(50, 60);
    BoxComponent *c = component(box);
    t_object *tf = jbox_get_textfield(box);
    // A right margin of 3 or more counts 3 less.
    for (const auto &m : std::vector<std::pair<double, double>>{{2, 2}, {5, 2}, {3, 0}, {0, 0}}) {
        textfield_set_textmargins(tf, 0, 0, m.first, 0);
        double x, y, w, h, bx, by, bw, bh;
        c->getTextfieldComponent()->getBoundsCanvasRelative(x, y, w, h);
        c->getBoundsCanvasRelative(bx, by, bw, bh);
        EXPECT_DOUBLE_EQ(w, bw - (m.second + 2 * c->getMargin())) << m.first;
    }
    using J = juce::Justification;
    const struct {
        long bits;
        int flags;
    } just[] = {{0, J::left | J::top},           {2, J::right | J::top},
                {4, J::horizontallyCentred | J::top}, {6, J::right | J::top},
                {16, J::left | J::bottom},       {32, J::left | J::verticallyCentred},
                {48, J::left | J::bottom},       {4 | 32, J::horizontallyCentred | J::verticallyCentred}};
    for (const auto &j : just)
        EXPECT_EQ(TextfieldComponent::justificationFlags(j.bits), j.flags) << j.bits;
}

}  // namespace
