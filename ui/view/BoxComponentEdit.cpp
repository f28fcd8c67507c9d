// The editing hooks of a box component: the view and the canvas start,
// steer and end the editing of the box's text through them.
#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/symbol.h"
#include "kiv/textfield.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/TextfieldComponent.h"
#include "ui/widgets/MouseHider.h"

// Gates and forwards text editing for a box: nearly all the work is done by the textfield
// component or its editor, and these methods decide whether a call may reach them. The start,
// selection, caret and insertion calls give up when there is no textfield or when the box displays
// a patcher view; the menu commands need only a live editor. Calls that may run foreign code hold
// a safe pointer to the box or editor and test it before touching members again.
bool BoxComponent::isEditing() const { return textfieldComponent && textfieldComponent->isEditing(); }

// The tests run from strongest to weakest: a textfield with "editwhenunlocked" set may be edited
// in either lock state, and a box without a patcher or in a locked one may be edited too.
bool BoxComponent::canEdit()
{
    if (!textfieldComponent || doesDisplayPatcherView())
        return false;
    t_object *tf = textfieldComponent->getTextfield();
    if (tf && object_attr_getlong(tf, gensym("editwhenunlocked")))
        return true;
    if (!patcherComponent || patcherComponent->getLocked())
        return true;
    // In an unlocked patcher, only an unselected box that the patcher treats as auto-locked is
    // left editable.
    return !isSelected() && patcherComponent->getAutoLockUnselected(this);
}

bool BoxComponent::beginEdit(const juce::KeyPress *key)
{
    if (!canEdit())
        return false;
    // Starting the edit can end with this box deleted, so the pointer is taken before the call and
    // tested after it.
    juce::Component::SafePointer<BoxComponent> self(this);
    // The box gives up keyboard focus before the editor opens, so that keys and clicks do not pull
    // the focus back from the text.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    toFront(false);
    textfieldComponent->beginEdit(key);
    // The edit did begin, so the answer is still true, but no member may be used from here on.
    if (!self)
        return true;
    repaint();
    MouseHider::hideUntilMouseMoves();
    return true;
}

bool BoxComponent::canCutOrCopyTextEditing()
{
    if (!textfieldComponent || doesDisplayPatcherView())
        return false;
    return textfieldComponent->canCutOrCopy();
}

void BoxComponent::setTextHighlightedRegion(int start, int length)
{
    if (!textfieldComponent || doesDisplayPatcherView())
        return;
    if (TextfieldTextEditor *ed = textfieldComponent->getEditor()) {
        // A negative length stands for the editor's total character count: with start 0 and 12
        // characters the region is 0 to 12.
        if (length < 0)
            length = ed->getTotalNumChars();
        ed->setHighlightedRegion({start, start + length});
    }
}

void BoxComponent::setTextCaretPosition(int position)
{
    if (!textfieldComponent || doesDisplayPatcherView())
        return;
    if (TextfieldTextEditor *ed = textfieldComponent->getEditor())
        ed->setCaretPosition(position);
}

void BoxComponent::insertText(const char *text)
{
    if (!textfieldComponent || doesDisplayPatcherView())
        return;
    TextfieldTextEditor *ed = textfieldComponent->getEditor();
    if (!ed)
        return;
    // Inserting text may close the editor, so the caret is moved afterwards only if the editor
    // still exists.
    juce::WeakReference<TextfieldTextEditor> alive(ed);
    ed->clear();
    ed->setCaretPosition(0);
    // A null text becomes an empty string, which leaves the editor cleared.
    const juce::String s = juce::String::fromUTF8(text ? text : "");
    ed->insertTextAtCaret(s);
    if (alive)
        ed->setCaretPosition(static_cast<int>(s.getNumBytesAsUTF8()));
}

void BoxComponent::showAutocompletion()
{
    if (textfieldComponent && !doesDisplayPatcherView() && patcherComponent && !patcherComponent->getLocked())
        textfieldComponent->showAutocompletion();
}

void BoxComponent::menu_cut()
{
    if (TextfieldTextEditor *ed = textfieldComponent ? textfieldComponent->getEditor() : nullptr) {
        ed->copyToClipboard();
        ed->cutToClipboard();
    }
}

void BoxComponent::menu_copy()
{
    if (TextfieldTextEditor *ed = textfieldComponent ? textfieldComponent->getEditor() : nullptr)
        ed->copyToClipboard();
}

void BoxComponent::menu_paste()
{
    if (TextfieldTextEditor *ed = textfieldComponent ? textfieldComponent->getEditor() : nullptr)
        ed->pasteFromClipboard();
}

void BoxComponent::menu_clear()
{
    // Clearing goes through a delete key press, so the editor handles it as it would the key
    // itself.
    if (TextfieldTextEditor *ed = textfieldComponent ? textfieldComponent->getEditor() : nullptr)
        ed->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey));
}

void BoxComponent::textfieldComponentNotifyTextChanged(const char *text)
{
    // The object's "settext" method may remove the box, hence the test before the bounds and the
    // annotation are updated.
    juce::Component::SafePointer<BoxComponent> self(this);
    t_symbol *settext = gensym("settext");
    if (objectHasMethod(box, settext))
        object_method(box, settext, text);
    if (!self)
        return;
    updateComponentBounds();
    // Box hints: the clue window follows the new text (an object box is
    // described under the class its text now names).
    showAnnotation();
}

void BoxComponent::textfieldComponentMouseDownOnCharacter(int index, int character, const juce::String &word)
{
    // The object hears of the click first; the textfield's own mouse-down follows only if the box,
    // its textfield and its text display outlast that message.
    juce::Component::SafePointer<BoxComponent> self(this);
    if (objectHasMethod(box, gensym("mousedownonchar")))
        object_method(box, gensym("mousedownonchar"), reinterpret_cast<void *>(static_cast<t_atom_long>(index)),
                  reinterpret_cast<void *>(static_cast<t_atom_long>(character)),
                  const_cast<char *>(word.toRawUTF8()));
    if (self && textfieldComponent && !doesDisplayPatcherView())
        textfieldComponent->editorMouseDown();
}
