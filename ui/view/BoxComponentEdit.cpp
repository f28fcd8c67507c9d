// The editing hooks of a box component: the view and the canvas start,
// steer and end the editing of the box's text through them.
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/TextfieldComponent.h"

bool BoxComponent::isEditing() const { return textfieldComponent && textfieldComponent->isEditing(); }
bool BoxComponent::canEdit() { return false; }
bool BoxComponent::beginEdit(const juce::KeyPress *) { return false; }
bool BoxComponent::canCutOrCopyTextEditing() { return false; }
void BoxComponent::setTextHighlightedRegion(int, int) {}
void BoxComponent::setTextCaretPosition(int) {}
void BoxComponent::insertText(const char *) {}
void BoxComponent::showAutocompletion() {}
void BoxComponent::menu_cut() {}
void BoxComponent::menu_copy() {}
void BoxComponent::menu_paste() {}
void BoxComponent::menu_clear() {}
void BoxComponent::textfieldComponentNotifyTextChanged(const char *) {}
void BoxComponent::textfieldComponentMouseDownOnCharacter(int, int, const juce::String &) {}
