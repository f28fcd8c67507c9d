// The single-line search field: a rounded field round a text editor, with
// an optional magnifying glass at its left and an optional round clear
// button at its right that empties the text. Its users colour it through
// the setters and listen to its inner editor themselves. Main thread.
#ifndef KIV_UI_TOOLBARS_CLEARABLETEXTEDITOR_H
#define KIV_UI_TOOLBARS_CLEARABLETEXTEDITOR_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "ui/dataview/CalendarItems.h"

class ClearableTextEditor : public juce::Component, public juce::TextEditor::Listener {
public:
    // focusOnClick: an inner editor that takes the keyboard focus only when
    // pressed; otherwise a plain one.
    explicit ClearableTextEditor(bool focusOnClick);
    ~ClearableTextEditor() override;

    juce::TextEditor &getEditor() { return *editor; }
    void setTextColour(juce::Colour c);
    void setEmptyTextColour(juce::Colour c);
    void setEmptyText(const juce::String &text);
    void setHighlightBackgroundColour(juce::Colour c);
    void setBackgroundColour(juce::Colour c) { background = c; }
    void setMagnifyingGlassColour(juce::Colour c) { glass = c; }
    void addClearableTextEditorListener(ClearableTextEditorListener *l) { listener = l; }
    void setHasClearButton(bool on);
    void setHasMagnifyingGlass(bool on) { magnifyingGlass = on; }

    bool hasClearButton() const { return clearButton; }
    bool hasMagnifyingGlass() const { return magnifyingGlass; }
    // Whether the field holds text now, however it was set: the clear
    // button shows then.
    bool hasText() const { return editor->getTotalNumChars() > 0; }
    juce::Colour getBackgroundColour() const { return background; }
    juce::Colour getMagnifyingGlassColour() const { return glass; }
    juce::Colour getEmptyTextColour() const { return emptyColour; }
    juce::Colour getHighlightBackgroundColour() const { return highlight; }
    ClearableTextEditorListener *getClearableTextEditorListener() const { return listener; }
    // The clear button's square, in the field's coordinates.
    juce::Rectangle<int> clearButtonArea() const;

    void paint(juce::Graphics &g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void focusOfChildComponentChanged(FocusChangeType) override { repaint(); }
    void textEditorTextChanged(juce::TextEditor &) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override {}
    void textEditorEscapeKeyPressed(juce::TextEditor &) override {}
    void textEditorFocusLost(juce::TextEditor &) override {}

private:
    std::unique_ptr<juce::TextEditor> editor;
    ClearableTextEditorListener *listener = nullptr;
    bool clearButton = false, text = false, magnifyingGlass = false, pressed = false;
    juce::Colour background = juce::Colours::white;
    juce::Colour glass = juce::Colours::transparentBlack;
    juce::Colour emptyColour = juce::Colours::black.brighter(0.75f);
    juce::Colour highlight;
    juce::String emptyText;
};

#endif
