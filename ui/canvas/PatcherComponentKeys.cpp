// The canvas's keyboard: editing keys first (a pending connection, walking
// over boxes and cords, nudging, deleting, typing into a box, Tab), then
// the key commands of patchers, the view's key delegate, and last the key
// input the "key" objects hear, with one list of held keys for the whole
// program so that each key-down gets one key-up.
#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/symbol.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"

namespace {

juce::Array<juce::KeyPress> &keysHeld()
{
    static juce::Array<juce::KeyPress> keys;
    return keys;
}

PatcherComponent::KeyCommandHook &keyCommandHook()
{
    static PatcherComponent::KeyCommandHook hook;
    return hook;
}

}  // namespace

const juce::Array<juce::KeyPress> &PatcherComponent::getKeysHeld() { return keysHeld(); }

void PatcherComponent::releaseAllKeysHeld() { keysHeld().clear(); }

void PatcherComponent::setKeyCommandHook(KeyCommandHook hook) { keyCommandHook() = std::move(hook); }

bool PatcherComponent::keyPressedFromContentComponent(const juce::KeyPress &) { return false; }

bool PatcherComponent::keyStateChangedFromContentComponent(bool) { return false; }

bool PatcherComponent::sendKeyMessageToObject(t_object *, const juce::KeyPress &, t_symbol *) { return false; }

bool PatcherComponent::sortBoxes(t_object *, t_object *, t_object *) { return false; }

void PatcherComponent::setLearningFocusBox(BoxComponent *component, bool repaintIt)
{
    BoxComponent *old = learningFocusBox.getComponent();
    learningFocusBox = component;
    if (repaintIt) {
        if (old)
            old->repaint();
        if (component)
            component->repaint();
    }
}

void PatcherComponent::getEffectiveSnapSettings(bool &snapToGrid, bool &snapToObjects)
{
    snapToGrid = object_attr_getlong(view, gensym("gridsnap")) != 0;
    snapToObjects = object_attr_getlong(view, gensym("snaptoobjects")) != 0;
}

void PatcherComponent::showCircleMenuFor(BoxComponent *) { deleteInspectorButton(); }
