// The keyboard of a box component: keys to its object, focus changes, the
// object's key filter for the in-box editor.
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/TextfieldComponent.h"
#include "ui/view/boxkeys.h"

int BoxComponent::getNumKeysDown() { return 0; }
bool BoxComponent::keyPressedFilter(juce::KeyPress &) { return true; }
void BoxComponent::editorKeyPressed(const juce::KeyPress &) {}
bool BoxComponent::keyPressed(const juce::KeyPress &) { return false; }
bool BoxComponent::keyStateChanged(bool) { return false; }
void BoxComponent::focusLost(FocusChangeType) {}
void BoxComponent::focusOfChildComponentChanged(FocusChangeType) {}
void BoxComponent::handleFocusGained(FocusChangeType) {}
void BoxComponent::handleFocusLost() {}
long BoxComponent::sendKeyPressMessage(const juce::KeyPress &) { return 0; }
