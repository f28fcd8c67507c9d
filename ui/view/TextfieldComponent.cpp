/*
 * Draws a box's text when idle and lays a JUCE editor over the same area while the text is edited.
 * A key runs through the completion popup, the box's filter and the commit rule before JUCE's
 * editor gets it; after that, the text is compared with the last seen copy, and a difference is
 * passed to the box. Ending an edit removes the editor first and only then commits, since a commit
 * may replace the box and delete the component. For the same reason, calls that can run box code
 * are followed by a test of a weak reference before members are used again.
 */
#include "ui/view/TextfieldComponent.h"

#include "graphics/draw/jgraphics_internal.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/jcolor.h"
#include "kiv/jcolorattr.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/preferences.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/textfield.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/completion.h"
#include "ui/widgets/MouseHider.h"

namespace {

// Box classes are compared with these symbols by pointer, which works because gensym gives the
// same symbol for the same name.
struct TextSyms {
    t_symbol *seteditview = gensym("seteditview");
    t_symbol *getptr_forview = gensym("getptr_forview");
    t_symbol *paint = gensym("paint");
    t_symbol *visible = gensym("visible");
    t_symbol *gettextdisplaycolor = gensym("gettextdisplaycolor");
    t_symbol *getcaretcolor = gensym("getcaretcolor");
    t_symbol *textcolor = gensym("textcolor");
    t_symbol *entertext = gensym("entertext");
    t_symbol *enter = gensym("enter");
    t_symbol *keymessage_begin = gensym("keymessage_begin");
    t_symbol *keymessage_end = gensym("keymessage_end");
    t_symbol *commandupdate = gensym("commandupdate");
    t_symbol *updatefind = gensym("updatefind");
    t_symbol *fontface = gensym("fontface");
    t_symbol *newobj = gensym("newobj");
    t_symbol *message = gensym("message");
    t_symbol *comment = gensym("comment");
};

const TextSyms &tsyms()
{
    // Built at the first call and not at program load, so gensym runs only once something needs a
    // symbol.
    static const TextSyms made;
    return made;
}

// A colour of the program as a toolkit colour: each component times 255,
// truncated to a byte.
juce::Colour toColour(const t_jrgba &c)
{
    // Out-of-range components are clamped before the cast: 0.5 gives 127.5 and so 127, 1.2 gives
    // 255, -0.1 gives 0.
    auto byte = [](double v) {
        const double s = v * 255.0;
        return static_cast<juce::uint8>(s <= 0 ? 0 : s >= 255 ? 255 : static_cast<int>(s));
    };
    return juce::Colour(byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha));
}

// Only the first of the two colours returned is used. A name the lookup rejects gives transparent
// black, so nothing is painted for it.
juce::Colour themeColour(const char *name)
{
    t_jrgba on{0, 0, 0, 0}, off{0, 0, 0, 0};
    if (jcolor_getcolor(gensym(name), &on, &off) != 0)
        return juce::Colours::transparentBlack;
    return toColour(on);
}


// The raw flags of a key press can also carry mouse button bits. Masking with this value keeps a
// held button from making a key count as modified.
constexpr int kPlainKeyFlags = juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier |
                               juce::ModifierKeys::altModifier | 8 /* Super */;

}  // namespace

// ---- The editor ---------------------------------------------------------------------------------

TextfieldTextEditor::TextfieldTextEditor(BoxComponent *box, TextfieldComponent *owner)
    : juce::TextEditor({}, 0), ownerBox(box), ownerText(owner)
{
}

// From here on each weak reference to the editor reads null, also while the base class is still
// being torn down.
TextfieldTextEditor::~TextfieldTextEditor() { masterReference.clear(); }

// Returns true when the key is used up. The steps run in a fixed order: popup, box filter, commit
// rule, JUCE's own handling. Box and text area are copied to locals first, because several steps
// can delete this editor and its members with it.
bool TextfieldTextEditor::keyPressed(const juce::KeyPress &key)
{
    juce::WeakReference<TextfieldTextEditor> self(this);
    TextfieldComponent *text = ownerText;
    BoxComponent *box = ownerBox;
    AutoCompletionComponent *popup = text->completion.get();
    const int code = key.getKeyCode();
    const int mods = key.getModifiers().getRawFlags();

    // The popup is told about the space but does not swallow it: there is no return here, so the
    // space goes on and is typed as well.
    if (code == juce::KeyPress::spaceKey && (mods & kPlainKeyFlags) == 0 && key.getTextCharacter() == ' ' && popup &&
        popup->isOnDesktop())
        popup->handleSpaceBar();
    // While the list is open these keys belong to it. Letting them through would move the caret or
    // type a tab in the text.
    if ((code == juce::KeyPress::upKey || code == juce::KeyPress::downKey || code == juce::KeyPress::tabKey) &&
        popup && popup->listBoxVisible()) {
        popup->notifyKeyPressed(key);
        return true;
    }

    // The filter works on a copy. The original key is still needed further down, where Shift is
    // tested and where the popup is told what was pressed.
    juce::KeyPress filtered = key;
    if (!box->keyPressedFilter(filtered))
        return true;
    // The filter runs box code that can end the edit. Without an editor the key counts as used.
    if (!self)
        return true;

    t_object *tf = text->textfield;
    bool wantsreturn = tf && textfield_get_wantsreturn(tf);
    const bool wantstab = tf && textfield_get_wantstab(tf);
    t_symbol *cls = object_classname(box->getBox());
    // Shift is taken off so that Shift+Return passes the plain-key test below, and outside newobj
    // boxes it turns the meaning of Return round. A field that wants Return as a line break is
    // committed by Shift+Return; a field that does not gets a line break from it.
    if (filtered.getKeyCode() == juce::KeyPress::returnKey && filtered.getModifiers().isShiftDown()) {
        filtered = juce::KeyPress(juce::KeyPress::returnKey,
                                  juce::ModifierKeys(filtered.getModifiers().getRawFlags() &
                                                     ~juce::ModifierKeys::shiftModifier),
                                  filtered.getTextCharacter());
        if (cls != tsyms().newobj)
            wantsreturn = !wantsreturn;
    }
    const bool plain = (filtered.getModifiers().getRawFlags() & kPlainKeyFlags) == 0;
    const bool isReturn = filtered.getKeyCode() == juce::KeyPress::returnKey;
    const bool isTab = filtered.getKeyCode() == juce::KeyPress::tabKey;
    // Return or Tab commits only when the field does not want that character itself. With Ctrl,
    // Alt or Super held the key is not plain and goes on to JUCE's editor, as does Shift+Tab,
    // because Shift is taken off Return alone.
    if (plain && ((isReturn && !wantsreturn) || (isTab && !wantstab))) {
        PatcherComponent *canvas = box->getPatcherComponent();
        t_object *view = box->getView();
        // A missing view counts as locked, so the code after the early return can use the view
        // without testing it.
        const bool locked = !view || patcherview_get_locked(view);
        if (locked || (cls != tsyms().newobj && cls != tsyms().message && cls != tsyms().comment)) {
            box->endEdit();
            return true;
        }
        t_object *patcher = jbox_get_patcher(box->getBox());
        // Taken before the commit, while the box still exists. The moniker can name the box that
        // stands in its place afterwards; it is owned here and freed below.
        t_dictionary *moniker = patcher ? jpatcher_monikerforobject(patcher, box->getBox()) : nullptr;
        // The commit may make the box anew: only the canvas and the view
        // are used after it.
        box->endEdit();
        // After Return the box is looked up anew and selected, whether it was kept or remade. Tab
        // commits without selecting.
        if (isReturn && moniker && canvas) {
            if (t_object *again = jpatcher_objectformoniker(patcher, reinterpret_cast<t_object *>(moniker))) {
                t_atom a;
                atom_setobj(&a, again);
                canvas->setSelectedBoxes(1, &a);
            }
        }
        if (moniker)
            object_free(moniker);
        // Shift is read from the original key, because it was already taken off the filtered one.
        // The class symbol was fetched before the commit, so the old box is not touched here.
        if (isReturn && preferences_getlong("patchingmechanics") && !patcherview_get_presentation(view) &&
            cls == tsyms().newobj && key.getModifiers().isShiftDown() && canvas) {
            // The patcher's key command for N places the next box: the
            // canvas's own key handling runs it.
            canvas->keyPressedFromContentComponent(
                juce::KeyPress('N', juce::ModifierKeys(juce::ModifierKeys::shiftModifier), 'N'));
            return true;
        }
        // Applies only when the keyboard is on some child of the canvas. The canvas content then
        // takes it, so that the next key reaches the canvas; a focus that has gone elsewhere is
        // left alone.
        if (canvas && !canvas->hasKeyboardFocus(false) && canvas->hasKeyboardFocus(true)) {
            if (juce::Component *content = canvas->getContentComponent()) {
                if (content->isShowing())
                    content->grabKeyboardFocus();
            } else {
                canvas->grabKeyboardFocus();
            }
        }
        return true;
    }

    // Tells insertTextAtCaret that the insertion comes from a key already being handled. At zero
    // it would turn the text into key presses again and never insert it. If the editor is deleted
    // meanwhile, the counter goes with it and needs no lowering.
    ++reentry;
    const bool answer = juce::TextEditor::keyPressed(filtered);
    if (!self)
        return true;
    --reentry;
    // Run at once, so the box has heard of the change before the popup is told of the key below.
    // It can also delete the editor, hence another test.
    text->checkTextChanged();
    if (!self)
        return true;
    // The box is not told of a plain Tab. The test uses the original key and not what the filter
    // made of it.
    const bool plainTab = key.getKeyCode() == juce::KeyPress::tabKey && (mods & kPlainKeyFlags) == 0;
    if (ownerBox && !plainTab)
        ownerBox->editorKeyPressed(key);
    return answer;
}

// Outside a key rule (reentry at 0) and during a keyboard event, each character is replayed
// through keyPressed. That call raises reentry, so the insertion JUCE makes in turn takes the
// direct branch below.
void TextfieldTextEditor::insertTextAtCaret(const juce::String &text)
{
    t_eventcontext *context = eventcontext_get();
    if (context && context->variant == EVENTCONTEXT_VARIANT_KEYBOARD && reentry == 0) {
        juce::WeakReference<TextfieldTextEditor> self(this);
        // A replayed character can commit and delete the editor, for example a line break in a
        // field that does not want Return. The loop then stops and the remaining characters are
        // dropped.
        for (auto p = text.getCharPointer(); !p.isEmpty() && self;) {
            const juce::juce_wchar c = p.getAndAdvance();
            int code;
            if (c == '\t')
                code = juce::KeyPress::tabKey;
            else if (c == '\n' || c == '\r')
                code = juce::KeyPress::returnKey;
            else if (c == ' ')
                code = juce::KeyPress::spaceKey;
            else
                code = static_cast<int>(juce::CharacterFunctions::toUpperCase(c));
            // JUCE key codes for letters are upper case while the text character keeps its case:
            // "a" becomes key code 'A' with character 'a'.
            keyPressed(juce::KeyPress(code, juce::ModifierKeys(), c));
        }
        return;
    }
    juce::WeakReference<TextfieldTextEditor> self(this);
    // Wrapping is settled before the text goes in, so a long paste is never laid out wrapped. The
    // sum ignores a selection about to be replaced and is therefore an upper limit: 4000
    // characters plus 97 make 4097, and wrapping goes off.
    applyWordWrap(getTotalNumChars() + text.length());
    ++reentry;
    juce::TextEditor::insertTextAtCaret(text);
    if (!self)
        return;
    --reentry;
    ownerText->checkTextChanged();
}

// The new length alone decides the wrapping, since nothing of the old text stays. The raised
// reentry keeps an insertion made on the way from being replayed as keys. The change is then
// reported as typing is, unless the text area is still being set up.
void TextfieldTextEditor::setTextAtOnce(const juce::String &text)
{
    juce::WeakReference<TextfieldTextEditor> self(this);
    applyWordWrap(text.length());
    ++reentry;
    setTextSynchronous(text);
    if (!self)
        return;
    --reentry;
    ownerText->checkTextChanged();
}

// The editor is multi-line in either case; only the wrapping varies. A text of exactly 4096
// characters still wraps, one of 4097 does not.
void TextfieldTextEditor::applyWordWrap(int length)
{
    setMultiLine(true, wantsWordWrap && length <= kLongestWrappedText);
}

void TextfieldTextEditor::mouseDown(const juce::MouseEvent &event)
{
    juce::WeakReference<TextfieldTextEditor> self(this);
    // JUCE's handling comes first because it puts the caret under the pointer, and the caret
    // position is what is reported below.
    juce::TextEditor::mouseDown(event);
    if (!self)
        return;
    const juce::String text = getText();
    if (text.isEmpty())
        return;
    const int index = getCaretPosition();
    const int length = text.length();
    // A caret behind the text reports the last character: with "abc" and caret 3, the index sent
    // is 3 and the character is 'c'. An empty text has returned already, as it has no last
    // character.
    const juce::juce_wchar c = text[index >= length ? length - 1 : index];
    ownerBox->textfieldComponentMouseDownOnCharacter(index, static_cast<int>(c), getWordAtIndex(index));
}

// Runs forward to the end of the word and then back to its start. In "foo bar" index 5 gives
// "bar"; index 3, the blank, stops at once and gives "foo" by going back. With no letter or digit
// on either side the result is empty, and an index out of range is clamped.
juce::String TextfieldTextEditor::getWordAtIndex(int index) const
{
    const juce::String text = getText();
    const int total = text.length();
    int end = juce::jlimit(0, total, index);
    while (end < total && juce::CharacterFunctions::isLetterOrDigit(text[end]))
        ++end;
    int start = end;
    while (start > 0 && juce::CharacterFunctions::isLetterOrDigit(text[start - 1]))
        --start;
    return text.substring(start, end);
}

// ---- The text area ------------------------------------------------------------------------------

TextfieldComponent::TextfieldComponent(BoxComponent *o)
    : ZoomableComponent(o->getZoomController()), owner(o), textfield(jbox_get_textfield(o->getBox()))
{
    updateMouseInterception();
    setMouseCursor(juce::MouseCursor::IBeamCursor);
}

TextfieldComponent::~TextfieldComponent()
{
    // Focus callbacks are stopped before anything is taken down, since they use the editor. The
    // popup goes before the editor because it was created with a pointer to it.
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    completion.reset();
    if (editor)
        editor->removeListener(this);
    editor.reset();
}

// The box less its margin and the text field's margins (a right margin
// of 3 or more counts 3 less), in canvas units.
void TextfieldComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    x = y = width = height = 0;
    // A box that is not placed in a parent has no usable geometry, so all four results stay 0.
    if (!owner->getParentComponent())
        return;
    double left = 0, top = 0, right = 0, bottom = 0;
    if (textfield)
        textfield_get_textmargins(textfield, &left, &top, &right, &bottom);
    if (right >= 3)
        right -= 3;
    double bx = 0, by = 0, bw = 0, bh = 0;
    owner->getBoundsCanvasRelative(bx, by, bw, bh);
    const double m = owner->getMargin();
    x = bx + m + left;
    y = by + m + top;
    // With a box 100 wide, box margin 2, left margin 4 and right margin 5 (counted as 2), the
    // width is 100 - (4 + 2 + 4) = 90 and x lies 6 right of the box.
    width = bw - (left + right + 2 * m);
    height = bh - (top + bottom + 2 * m);
}

void TextfieldComponent::paint(juce::Graphics &g, const juce::AffineTransform &transform)
{
    // While editing, the editor shows the text in the same place; drawing here too would show it
    // twice.
    if (editor || !textfield)
        return;
    // A text field without a "visible" attribute counts as visible.
    if (object_attr_get(textfield, tsyms().visible) && !object_attr_getlong(textfield, tsyms().visible))
        return;
    // The component's size is in screen pixels, the text field draws in canvas units. Under a
    // plain scale of 2, a size of 200 by 100 becomes 100 by 50.
    const juce::AffineTransform inverse = transform.inverted();
    float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    inverse.transformPoint(w, h);
    t_jgraphics *ctx = jgraphics_create_internal(g, transform, w, h);
    if (!ctx)
        return;
    t_object *view = owner->getView();
    // The view holds the context only for the length of the paint call. It is cleared before the
    // context is destroyed, so the view is not left pointing at a dead one.
    if (view)
        patcherview_set_jgraphics(view, ctx);
    object_method(textfield, tsyms().paint, view);
    if (view)
        patcherview_set_jgraphics(view, nullptr);
    jgraphics_destroy(ctx);
}

void TextfieldComponent::resized()
{
    if (!editor)
        return;
    editor->setBounds(getLocalBounds());
    // The font height depends on the canvas zoom, which can change together with the size.
    initTextEditorFont();
}

void TextfieldComponent::somethingChanged()
{
    // Comes first, because the editor takes its bounds from this component's new size.
    updateComponentBounds();
    if (editor) {
        initTextEditorParams();
        editor->setBounds(getLocalBounds());
        initTextEditorFont();
        // Setup mode is off here, so a text that differs from the editor's runs the normal change
        // path and counts as an edit to be committed.
        updateTextEditorText(nullptr);
    }
    repaint();
}

// Clicks reach the text while it is edited, or in a locked view when the
// text field edits on a click; otherwise they go to the box.
void TextfieldComponent::updateMouseInterception()
{
    PatcherComponent *canvas = owner->getPatcherComponent();
    const bool on = editor || (canvas && canvas->getLocked() && textfield && textfield_get_editonclick(textfield));
    setInterceptsMouseClicks(on, on);
}

// Bit 2 means right and bit 4 centred, else left; bit 16 means bottom and bit 32 centred, else
// top. So 36 (4 + 32) is centred both ways. When both bits of a pair are set, right and bottom
// win.
int TextfieldComponent::justificationFlags(long j)
{
    int h = juce::Justification::left;
    if (j & 2)
        h = juce::Justification::right;
    else if (j & 4)
        h = juce::Justification::horizontallyCentred;
    int v = juce::Justification::top;
    if (j & 16)
        v = juce::Justification::bottom;
    else if (j & 32)
        v = juce::Justification::verticallyCentred;
    return h | v;
}

void TextfieldComponent::beginEdit(const juce::KeyPress *key)
{
    // An edit already running only gets the keyboard back; a key passed in is not typed.
    if (editor) {
        editor->grabKeyboardFocus();
        return;
    }
    const bool selectAll = textfield && textfield_get_selectallonedit(textfield);
    createTextEditor();
    if (selectAll)
        editor->setHighlightedRegion({0, editor->getTotalNumChars()});
    updateMouseInterception();
    if (editor->isShowing())
        editor->grabKeyboardFocus();
    textChanged = false;
    // The first key goes through all the key rules and can therefore end the edit it has just
    // begun. The weak reference tells whether the rest still applies.
    juce::WeakReference<TextfieldTextEditor> ed(editor.get());
    if (key && key->getKeyCode() != juce::KeyPress::returnKey)
        editor->keyPressed(*key);
    if (!ed)
        return;
    t_object *view = owner->getView();
    if (textfield)
        object_method(textfield, tsyms().seteditview, view);
    // One edit at a time in a whole nest of canvases.
    PatcherComponent *canvas = owner->getPatcherComponent();
    if (!canvas)
        return;
    PatcherComponent *outermost = canvas->getOutermostPatcherComponent();
    if (BoxComponent *current = outermost ? outermost->getCurrentEditBox() : nullptr)
        if (current != owner)
            current->endEdit();
    canvas->setCurrentEditBox(owner);
}

void TextfieldComponent::createTextEditor()
{
    textChanged = false;
    if (editor)
        editor->removeListener(this);
    // A fresh editor is made for each edit. Everything up to the end of setup happens before the
    // first key, so no key meets a half-configured editor.
    editor = std::make_unique<TextfieldTextEditor>(owner, this);
    juce::Desktop::getInstance().addFocusChangeListener(this);
    // With no indents or border the editor's text starts at the component's edge, as the area is
    // already reduced by the text field's margins.
    editor->setIndents(0, 0);
    editor->setBorder(juce::BorderSize<int>(0));
    addAndMakeVisible(editor.get());
    editor->addListener(this);
    const bool was = settingUp;
    // Loading the text reaches textEditorTextChangedSync through setTextAtOnce. This flag stops it
    // there; otherwise opening a box would already count as a change and be committed.
    settingUp = true;
    initTextEditorParams();
    editor->setBounds(getLocalBounds());
    initTextEditorFont();
    updateTextEditorText(owner->getView());
    // Needed even after setTextAtOnce, which is skipped when the field is empty like the new
    // editor. The text of the previous edit would then still be the reference, and typing that
    // same text again would pass as no change.
    lastText = editor->getText();
    settingUp = was;
}

void TextfieldComponent::initTextEditorParams()
{
    if (!editor || !textfield)
        return;
    editor->setPopupMenuEnabled(false);
    editor->setReadOnly(textfield_get_readonly(textfield) != 0);
    // The wish must be stored before applyWordWrap, which combines it with the text length.
    editor->wantsWordWrap = textfield_get_wordwrap(textfield) != 0;
    editor->applyWordWrap(editor->getTotalNumChars());
    // A Tab that gets as far as JUCE's editor is typed as a character and does not move the focus.
    // Fields that do not want tabs have committed on it earlier.
    editor->setTabKeyUsedAsCharacter(true);
    editor->setScrollbarsShown(false);
    editor->setScrollToShowCursor(textfield_get_autoscroll(textfield) != 0);
    editor->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentWhite);
    // While the completion list is open, Return must not break the line. JUCE then calls
    // textEditorReturnKeyPressed instead.
    editor->setReturnKeyStartsNewLine(!(completion && completion->listBoxVisible()));
    editor->setJustification(juce::Justification(justificationFlags(textfield_get_justification(textfield))));
}

void TextfieldComponent::initTextEditorFont()
{
    if (!editor)
        return;
    // Caret and selection are saved here and put back at the end, so that a zoom or font change
    // does not disturb someone typing.
    const int caret = editor->getCaretPosition();
    const juce::Range<int> selection = editor->getHighlightedRegion();
    t_object *box = owner->getBox();
    t_symbol *fontname = jbox_get_fontname(box);
    const char *face = (fontname && fontname->s_name[0]) ? fontname->s_name : "Courier";
    const long fontface = object_attr_getlong(box, tsyms().fontface);
    int style = juce::Font::plain;
    // The attribute counts 1 for bold, 2 for italic and 3 for both; other values leave the font
    // plain.
    if (fontface == 1 || fontface == 3)
        style |= juce::Font::bold;
    if (fontface == 2 || fontface == 3)
        style |= juce::Font::italic;
    PatcherComponent *canvas = owner->getPatcherComponent();
    const double zoom = canvas ? canvas->getZoomFactor() : 1.0;
    // Font size 12 at zoom 1.5 gives 18 when the font scale is 1. A result of zero or less is
    // replaced by 1, so the font always has a height.
    const double height = zoom * jbox_get_fontsize(box) * jgraphics_getfontscale();
    juce::Font font(juce::String::fromUTF8(face), static_cast<float>(height > 0 ? height : 1.0), style);
    editor->setFont(font);
    // Must come before applyFontToAllText, which also gives existing text the editor's current
    // text colour.
    initTextEditorColors();
    editor->applyFontToAllText(font);
    editor->setCaretPosition(caret);
    editor->setCaretPosition(caret);
    // Restored after the caret, because moving the caret drops the selection.
    if (!selection.isEmpty())
        editor->setHighlightedRegion(selection);
    if (t_object *view = owner->getView())
        object_method(view, tsyms().commandupdate);
}

void TextfieldComponent::initTextEditorColors()
{
    if (!editor)
        return;
    t_object *box = owner->getBox();
    t_jrgba text{0, 0, 0, 1};
    // A box that works out its own display colour takes precedence over the plain attribute. The
    // caret follows the text colour unless the box names another.
    if (BoxComponent::objectHasMethod(box, tsyms().gettextdisplaycolor))
        object_method(box, tsyms().gettextdisplaycolor, &text);
    else
        object_attr_getjrgba(box, tsyms().textcolor, &text);
    t_jrgba caret = text;
    if (BoxComponent::objectHasMethod(box, tsyms().getcaretcolor))
        object_method(box, tsyms().getcaretcolor, &caret);
    const juce::Colour textColour = toColour(text), caretColour = toColour(caret);
    // The highlight depends on the text's brightness, so that the selected text stands out: white
    // text (1.0) takes the first colour, black text (0) the second.
    const juce::Colour highlight =
        themeColour(textColour.getBrightness() > 0.6f ? "patcher_box_selection" : "text_editingcolor");
    editor->setColour(juce::TextEditor::textColourId, textColour);
    editor->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentWhite);
    editor->setColour(juce::TextEditor::highlightColourId, highlight);
    editor->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor->setColour(juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    editor->setColour(juce::TextEditor::highlightedTextColourId, textColour);
    editor->setColour(juce::CaretComponent::caretColourId, caretColour);
}

// Loads the text field's text into the editor. An equal text is not set again, which leaves caret
// and selection alone and triggers no change; a null pointer leaves the editor as it is.
void TextfieldComponent::updateTextEditorText(t_object *view)
{
    if (!editor || !textfield)
        return;
    const char *text = reinterpret_cast<const char *>(object_method(textfield, tsyms().getptr_forview, view));
    if (!text)
        return;
    const juce::String s = juce::String::fromUTF8(text);
    if (s != editor->getText())
        editor->setTextAtOnce(s);
}

void TextfieldComponent::checkTextChanged()
{
    if (!editor)
        return;
    const juce::String now = editor->getText();
    if (now == lastText)
        return;
    // Stored before the change is passed on, so a nested check during the handling finds no
    // difference and does not report it twice.
    lastText = now;
    textEditorTextChangedSync(*editor);
}

void TextfieldComponent::textEditorTextChangedSync(TextfieldTextEditor &ed)
{
    if (settingUp)
        return;
    MouseHider::hideUntilMouseMoves();
    // The box's handling of the change can delete this component, so the popup is reached only if
    // the component still exists.
    juce::Component::SafePointer<TextfieldComponent> self(this);
    // Only the first change of an edit announces itself to the controller. The flag then stays set
    // until the edit ends, where it decides whether there is anything to commit.
    if (!textChanged) {
        PatcherComponent *canvas = owner->getPatcherComponent();
        if (commitThroughController && canvas && canvas->getController()) {
            t_atom a;
            atom_setobj(&a, owner->getBox());
            jpatchercontroller_beginentertext(canvas->getController(), &a);
        }
        textChanged = true;
    }
    owner->textfieldComponentNotifyTextChanged(ed.getText().toRawUTF8());
    if (self && completion)
        completion->notifyTextChanged();
}

// JUCE calls this only when Return does not start a new line. The usual commit on Return is made
// earlier, in the editor's keyPressed.
void TextfieldComponent::textEditorReturnKeyPressed(juce::TextEditor &) { owner->endEdit(); }

void TextfieldTextEditor::focusLost(FocusChangeType cause)
{
    juce::TextEditor::focusLost(cause);
    // The comparison limits this to the editor in use; one that has been replaced must not pull
    // the keyboard back.
    if (ownerText && ownerText->editor.get() == this && ownerText->keyboardTakenByOwnWindow())
        grabKeyboardFocus();
}

// The toolkit tells a loss of the keyboard late: the editor may hold it
// again by then.
void TextfieldComponent::textEditorFocusLost(juce::TextEditor &)
{
    if (editor && editor->hasKeyboardFocus(true))
        return;
    if (keyboardTakenByOwnWindow()) {
        editor->grabKeyboardFocus();
        return;
    }
    // Any other loss of the keyboard ends the edit, and what was typed is committed.
    owner->endEdit();
}

// True only when the focus sits on the top-level component itself. A click on another control
// gives the focus to that control, so the edit ends as usual.
bool TextfieldComponent::keyboardTakenByOwnWindow() const
{
    juce::Component *focused = juce::Component::getCurrentlyFocusedComponent();
    return editor && editor->isShowing() && focused && focused == editor->getTopLevelComponent();
}

void TextfieldComponent::globalFocusChanged(juce::Component *)
{
    if (keyboardTakenByOwnWindow())
        editor->grabKeyboardFocus();
}

// Takes the editor down, tells the text field and commits last. The result tells whether the box
// is still the same object: true when nothing had changed, false after a commit if the box was
// remade or no moniker could be had for it.
bool TextfieldComponent::endEdit()
{
    completion.reset();
    if (editor) {
        // Both listeners are detached before the editor is deleted, so the focus change this
        // causes cannot start a second endEdit.
        juce::Desktop::getInstance().removeFocusChangeListener(this);
        editor->removeListener(this);
        editor.reset();
    }
    PatcherComponent *canvas = owner->getPatcherComponent();
    // Cleared only if this box is still the registered one; another box may have taken its place.
    if (canvas && canvas->getCurrentEditBox() == owner)
        canvas->setCurrentEditBox(nullptr);
    t_object *view = owner->getView();
    if (textfield)
        object_method(textfield, tsyms().seteditview, nullptr);
    updateMouseInterception();
    repaint();
    t_object *box = owner->getBox();
    // On a closing canvas the typed text is dropped: the path for an unchanged text is taken and
    // no commit runs.
    if (canvas && canvas->isClosing())
        textChanged = false;
    if (!textChanged) {
        if (BoxComponent::objectHasMethod(box, tsyms().entertext))
            object_method(box, tsyms().entertext);
        return true;
    }
    // Cleared before the commit, so an endEdit reached from within it finds nothing left to
    // commit.
    textChanged = false;
    long fixwidth = 0;
    // In a locked view this stays 0. Otherwise the preference and the text field must both ask for
    // it, and holding Alt reverses the result: 0 becomes 1 and 1 becomes 0.
    if (view && !patcherview_get_locked(view)) {
        fixwidth = (preferences_getlong("autofixwidth") && textfield) ? textfield_get_autofixwidth(textfield) : 0;
        if (juce::ModifierKeys::getCurrentModifiers().isAltDown())
            fixwidth = !fixwidth;
    }
    // The commit can make the box anew, which deletes this component:
    // nothing of it is used afterwards. Whether the box stayed is told by
    // what its moniker names after the commit.
    t_object *patcher = jbox_get_patcher(box);
    t_dictionary *moniker = patcher ? jpatcher_monikerforobject(patcher, box) : nullptr;
    if (commitThroughController) {
        if (t_jpatchercontroller *c = canvas ? canvas->getController() : nullptr) {
            t_atom a;
            atom_setobj(&a, box);
            // The controller knows the view only for the length of the commit and is set back to
            // none right after.
            jpatchercontroller_setpatcherview(c, view);
            jpatchercontroller_entertext(c, &a, fixwidth, nullptr);
            jpatchercontroller_setpatcherview(c, nullptr);
        }
    } else if (BoxComponent::objectHasMethod(box, tsyms().enter)) {
        if (view)
            object_notify(view, tsyms().keymessage_begin, box);
        object_method(box, tsyms().enter);
        if (view)
            object_notify(view, tsyms().keymessage_end, box);
    }
    // The old box pointer is only compared, never followed, because the object may be gone.
    const bool kept = moniker && jpatcher_objectformoniker(patcher, reinterpret_cast<t_object *>(moniker)) == box;
    if (moniker)
        object_free(moniker);
    if (view)
        object_method(view, tsyms().updatefind);
    return kept;
}

// The popup is created by the first key that reaches editorKeyPressed; until then this does
// nothing.
void TextfieldComponent::showAutocompletion()
{
    if (completion)
        completion->tryToComplete(false);
}

// Makes the popup at most once per edit, and only for a box that supplies a completion object. Of
// the margins only the bottom one is handed on, cut to a whole number.
void TextfieldComponent::createAutoCompletion()
{
    if (completion || !editor)
        return;
    t_object *object = jbox_get_autocompletion(owner->getBox());
    if (!object)
        return;
    double left = 0, top = 0, right = 0, bottom = 0;
    if (textfield)
        textfield_get_textmargins(textfield, &left, &top, &right, &bottom);
    completion = AutoCompletionComponent::create(owner, editor.get(), object, static_cast<int>(bottom));
}

void TextfieldComponent::editorKeyPressed(const juce::KeyPress &key)
{
    if (!editor)
        return;
    // Created before it is notified, so the very key that brings up the popup is also the first it
    // hears of.
    createAutoCompletion();
    if (completion)
        completion->notifyKeyPressed(key);
}

void TextfieldComponent::editorMouseDown()
{
    if (completion)
        completion->notifyMouseDown();
}

bool TextfieldComponent::canCutOrCopy() const { return editor && !editor->getHighlightedRegion().isEmpty(); }

void TextfieldComponent::mouseDown(const juce::MouseEvent &event)
{
    clickDragged = false;
    if (!editor && textfield && textfield_get_editonclick(textfield)) {
        // The edit starts first and the same click is then forwarded below, so the caret lands
        // where the user clicked. No key is passed, as none was typed.
        beginEdit(nullptr);
        beganByClick = true;
    }
    if (editor) {
        // The editor reports the click to the box, which can end the edit; the popup is told only
        // if the editor survived.
        juce::WeakReference<TextfieldTextEditor> ed(editor.get());
        editor->mouseDown(event.getEventRelativeTo(editor.get()));
        if (ed && completion)
            completion->notifyMouseDown();
    }
}

void TextfieldComponent::mouseDrag(const juce::MouseEvent &event)
{
    if (event.mouseWasDraggedSinceMouseDown())
        clickDragged = true;
    if (editor)
        editor->mouseDrag(event.getEventRelativeTo(editor.get()));
}

void TextfieldComponent::mouseUp(const juce::MouseEvent &event)
{
    if (editor) {
        editor->mouseUp(event.getEventRelativeTo(editor.get()));
        // beginEdit selected the whole text, but the forwarded click then set the caret and lost
        // the selection. It is made again on release, unless the mouse was dragged, as a drag
        // makes a selection of its own.
        if (editor && textfield && textfield_get_selectallonedit(textfield) && beganByClick &&
            !event.mouseWasDraggedSinceMouseDown()) {
            editor->moveCaretToEnd();
            editor->setHighlightedRegion({0, editor->getTotalNumChars()});
        }
    }
    // Only the click that opened the editor selects everything; later clicks just place the caret.
    beganByClick = false;
}
