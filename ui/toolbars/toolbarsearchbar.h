// The toolbar's search field, its calendar icon and its autosave check
// box: control items of a patcher window's toolbar. The search field hands
// its text to the owner of the window's view, or else opens the
// documentation browser on a search; the calendar draws the current month
// in dots and opens the activity calendar on a click; the check box shows
// and sets the owner's autosave of snapshots. Main thread.
#ifndef KIV_UI_TOOLBARS_TOOLBARSEARCHBAR_H
#define KIV_UI_TOOLBARS_TOOLBARSEARCHBAR_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "kiv/object.h"
#include "ui/toolbars/ClearableTextEditor.h"
#include "ui/toolbars/toolbarcontrols.h"
#include "ui/windows/MessageBarComponent.h"

class ToolbarSearchBarComponent final : public ToolbarControlComponent,
                                        public juce::TextEditor::Listener,
                                        public ClearableTextEditorListener {
public:
    ToolbarSearchBarComponent(PatcherToolbarItemComponent *item, t_object *control, t_jcontrol *definition);
    ~ToolbarSearchBarComponent() override;
    void updateColours();
    ClearableTextEditor &getField() { return field; }
    void resized() override;
    void enablementChanged() override;
    void mouseDown(const juce::MouseEvent &) override {}
    void textEditorTextChanged(juce::TextEditor &) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &) override {}
    void textEditorFocusLost(juce::TextEditor &) override {}

private:
    void search();
    ClearableTextEditor field;
};

class ToolbarCalendarComponent final : public ToolbarControlComponent {
public:
    using ToolbarControlComponent::ToolbarControlComponent;
    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;
    // Where the month's days lie: the column (0 to 6) of its first day,
    // Sunday first, moved one left when the week starts on Monday.
    static int firstColumn(long firstday, bool mondayFirst);
    // The top left corner of a day's 2 x 3 dot (day from 1) in a component
    // of that size.
    static juce::Point<int> dotOf(int day, int firstColumn, int width, int height);
};

class ToolbarAutosavesnapshotComponent final : public ToolbarControlComponent, public juce::Button::Listener {
public:
    ToolbarAutosavesnapshotComponent(PatcherToolbarItemComponent *item, t_object *control, t_jcontrol *definition);
    ~ToolbarAutosavesnapshotComponent() override;
    CheckBoxToggleButton &getButton() { return button; }
    void resized() override;
    void buttonClicked(juce::Button *) override;

private:
    CheckBoxToggleButton button;
};

// Encodes the search text for the documentation browser's address
// "#search/%s" (the whole address).
std::string toolbarsearchbar_address(const char *text);

void toolbarsearchbar_initclass();
void toolbarcalendar_initclass();
void toolbarautosavesnapshot_initclass();

#endif
