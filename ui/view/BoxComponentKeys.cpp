// The keyboard of a box component: keys go to its object ("key", and one
// "keyup" for every key that went down), focus changes are told to it,
// and the object may filter the keys typed into the box's text editor.
#include <vector>

#include "kiv/attr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/textfield.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/TextfieldComponent.h"
#include "ui/view/boxkeys.h"

namespace {

// Every key press that went down while a box had the focus and whose
// release has not been reported yet, oldest first. Main thread only.
std::vector<juce::KeyPress> &keysDown()
{
    static std::vector<juce::KeyPress> keys;
    return keys;
}

// "key" and "keyup" reach only an object that has the method; the view's
// dependants hear the call's begin and end.
long sendKeyMessage(t_object *box, t_object *view, const juce::KeyPress &key, t_symbol *message)
{
    if (!BoxComponent::objectHasMethod(box, message))
        return 0;
    const long code = kiv_keycode_from_juce_keycode(key.getKeyCode());
    const long mods = kiv_modifiers_from_juce_modifier_keys(key.getModifiers(), key.isRepeat() ? 1 : 0);
    const long character = kiv_character_from_juce_keypress(key);
    if (view)
        object_notify(view, gensym("keymessage_begin"), box);
    const long answer = reinterpret_cast<t_atom_long>(object_method(box, message, view, reinterpret_cast<void *>(code),
                                                                   reinterpret_cast<void *>(mods),
                                                                   reinterpret_cast<void *>(character)));
    if (view)
        object_notify(view, gensym("keymessage_end"), box);
    return answer;
}

}  // namespace

int BoxComponent::getNumKeysDown() { return static_cast<int>(keysDown().size()); }

long BoxComponent::sendKeyPressMessage(const juce::KeyPress &key)
{
    auto &keys = keysDown();
    bool repeat = false;
    for (const juce::KeyPress &k : keys)
        if (k == key && k.getKeyCode() == key.getKeyCode()) {
            repeat = true;
            break;
        }
    if (!repeat)
        keys.push_back(key);
    return sendKeyMessage(box, getView(), key, gensym("key"));
}

bool BoxComponent::keyPressed(const juce::KeyPress &key)
{
    if (!patcherComponent || !patcherComponent->keyPressed(key, this))
        return false;
    juce::Component::SafePointer<BoxComponent> self(this);
    PatcherComponent *canvas = patcherComponent;
    if (sendKeyPressMessage(key))
        return true;
    // An Escape the object leaves alone gives the keyboard back to the
    // canvas.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && canvas)
        canvas->grabKeyboardFocus();
    (void)self;
    return false;
}

bool BoxComponent::keyStateChanged(bool)
{
    auto &keys = keysDown();
    t_symbol *keyup = gensym("keyup");
    juce::Component::SafePointer<BoxComponent> self(this);
    for (size_t i = keys.size(); i-- > 0;) {
        if (i >= keys.size() || juce::KeyPress::isKeyCurrentlyDown(keys[i].getKeyCode()))
            continue;
        const juce::KeyPress released = keys[i];
        keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
        sendKeyMessage(box, getView(), released, keyup);
        if (!self)
            break;
    }
    return false;
}

void BoxComponent::focusLost(FocusChangeType)
{
    auto &keys = keysDown();
    t_symbol *keyup = gensym("keyup");
    juce::Component::SafePointer<BoxComponent> self(this);
    // The list is emptied first: an object's "keyup" may move the focus
    // again.
    std::vector<juce::KeyPress> released;
    released.swap(keys);
    for (size_t i = released.size(); i-- > 0 && self;)
        sendKeyMessage(box, getView(), released[i], keyup);
}

void BoxComponent::focusOfChildComponentChanged(FocusChangeType cause)
{
    if (hasKeyboardFocus(true))
        handleFocusGained(cause);
    else
        handleFocusLost();
}

void BoxComponent::handleFocusGained(FocusChangeType cause)
{
    if (!patcherComponent || !patcherComponent->focusGained(cause, this)) {
        repaint();
        return;
    }
    juce::Component::SafePointer<BoxComponent> self(this);
    object_method(box, gensym("focusgained"), getView());
    if (!self)
        return;
    objectHasFocus = true;
    if (textfieldComponent && !doesDisplayPatcherView()) {
        t_object *tf = textfieldComponent->getTextfield();
        if (!(tf && (textfield_get_noactivate(tf) || object_attr_getlong(tf, gensym("editwhenunlocked")))))
            textfieldComponent->beginEdit(nullptr);
    }
}

void BoxComponent::handleFocusLost()
{
    juce::Component::SafePointer<BoxComponent> self(this);
    if (interactionComponent) {
        if (juce::Component *contained = containedComponent.getComponent())
            if (patcherComponent && !patcherComponent->getLocked())
                contained->setInterceptsMouseClicks(false, false);
        interactionComponent = nullptr;
        if (t_object *view = getView())
            object_attr_setlong(view, gensym("unlockedinteraction"), 0);
        if (patcherComponent)
            patcherComponent->setCurrentUseBox(nullptr);
    }
    repaint();
    if (objectHasFocus) {
        objectHasFocus = false;
        object_method(box, gensym("focuslost"), getView());
    }
}

bool BoxComponent::keyPressedFilter(juce::KeyPress &key)
{
    t_symbol *keyfilter = gensym("keyfilter");
    method m = my_object_getmethod(box, keyfilter);
    if (!m)
        return true;
    t_atom_long code = kiv_keycode_from_juce_keycode(key.getKeyCode());
    t_atom_long mods = kiv_modifiers_from_juce_modifier_keys(key.getModifiers(), key.isRepeat() ? 1 : 0);
    t_atom_long character = kiv_character_from_juce_keypress(key);
    const long answer =
        reinterpret_cast<t_atom_long>(object_method(box, keyfilter, getView(), &code, &mods, &character));
    // What comes back is outside input: codes and characters out of every
    // range must not reach the editor as anything but nothing.
    long juceCode = juce_keycode_from_kiv_keycode(static_cast<long>(code));
    if (juceCode < 0 || juceCode > 0x7fffffffL)
        juceCode = 0;
    key = juce::KeyPress(static_cast<int>(juceCode), juce_modifier_keys_from_kiv_modifiers(static_cast<long>(mods)),
                         juce_character_from_kiv_character(static_cast<long>(character)));
    return answer != 0;
}

void BoxComponent::editorKeyPressed(const juce::KeyPress &key)
{
    if (textfieldComponent && !doesDisplayPatcherView())
        textfieldComponent->editorKeyPressed(key);
}
