// The name-completion popup that follows the text of an object box while
// it is edited: the in-box editor creates it on the first key, passes it
// keys, presses and text changes, and deletes it when the edit ends.
// Main thread only.
#ifndef KIV_UI_VIEW_COMPLETION_H
#define KIV_UI_VIEW_COMPLETION_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kiv/object.h"

class BoxComponent;

class AutoCompletionComponent {
public:
    virtual ~AutoCompletionComponent() = default;
    // Recomputes the mode and the candidates from the editor's text; with
    // autofill the best name is written in, the untyped part selected.
    virtual void tryToComplete(bool autofill) = 0;
    virtual void notifyKeyPressed(const juce::KeyPress &key) = 0;
    // Accepts an inline completion with the space bar when the preference
    // asks for it; always false (the space is typed after it).
    virtual bool handleSpaceBar() = 0;
    virtual void notifyMouseDown() = 0;
    virtual void notifyTextChanged() = 0;
    // Whether the list of candidates is showing.
    virtual bool listBoxVisible() const = 0;
    virtual bool isOnDesktop() const = 0;
    virtual juce::String getActualText() const = 0;

    // The popup for the box's editor and completion object.
    static std::unique_ptr<AutoCompletionComponent> create(BoxComponent *box, juce::TextEditor *editor,
                                                           t_object *completion, int bottomMargin);
};

#endif
