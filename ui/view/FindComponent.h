// The find bar of a patcher window: a text field, two result labels and
// the Next, Previous, Select All and Done buttons in one row. It keeps the
// text and the search flags; everything it is asked to do it passes to its
// master object by message ("findtextchanged", "findreturnkeypressed",
// "findnextclicked", "findprevclicked", "findselectallclicked",
// "finddoneclicked"; a click on a label "findresults1clicked" or
// "findresults2clicked" with the label's left screen edge and bottom).
// The window's frame holds it; the view that is its master fills the
// labels. Main thread only.
#ifndef KIV_UI_VIEW_FINDCOMPONENT_H
#define KIV_UI_VIEW_FINDCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/object.h"
#include "ui/windows/patcherframe.h"

class FindComponent : public juce::Component,
                      public PatcherFindBarControl,
                      private juce::TextEditor::Listener,
                      private juce::Button::Listener {
public:
    // The flags a new bar searches with: class names, texts and scripting
    // names, case ignored, anywhere in the candidate.
    static constexpr long kInitialFlags = 0xffff;
    // The height the bar wants in its row.
    static constexpr int kHeight = 28;

    FindComponent();
    ~FindComponent() override;

    juce::String getFindText() const;
    // Sets the text without telling the master (the master set it).
    void setFindText(const juce::String &text);
    long getFindFlags() const { return flags; }
    void setFindFlags(long f) { flags = f; }
    void setFindResult1Text(const juce::String &text);
    void setFindResult2Text(const juce::String &text);
    // Enables or disables the stepping buttons.
    void setFindEnablement(bool enabled);
    // The receiver of the bar's messages; null: the bar tells nobody.
    void setFindMaster(t_object *master);
    t_object *getFindMaster() const { return master; }
    void setSelectAllVisible(bool visible) override;
    // Puts the keyboard focus into the text field, all of its text selected.
    void focusText();
    // The frame shows the bar: its text takes the focus.
    void activateFind(bool active) override;

    // The parts, for tests and the window's layout.
    juce::TextEditor &getEditor() { return editor; }
    juce::Label &getResult1() { return result1; }
    juce::Label &getResult2() { return result2; }
    juce::TextButton &getNextButton() { return next; }
    juce::TextButton &getPreviousButton() { return previous; }
    juce::TextButton &getSelectAllButton() { return selectAll; }
    juce::TextButton &getDoneButton() { return done; }

    void resized() override;
    void paint(juce::Graphics &g) override;
    void mouseUp(const juce::MouseEvent &e) override;

private:
    void textEditorTextChanged(juce::TextEditor &) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override;
    void buttonClicked(juce::Button *button) override;
    void tell(const char *message);
    void tellLabelClicked(const char *message, juce::Label &label);

    juce::TextEditor editor;
    juce::Label result1, result2;
    juce::TextButton next, previous, selectAll, done;
    long flags = kInitialFlags;
    t_object *master = nullptr;
    // Set while the master writes the text: no "findtextchanged" then.
    bool settingText = false;
};

#endif
