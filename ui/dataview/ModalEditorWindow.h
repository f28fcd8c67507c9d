// A larger editor for a cell's text, run modally over the data view: the
// text with Return starting a new line, the cell's description above it,
// OK and Cancel. Stands in for the program's own modal editor window until
// that is built.
#ifndef KIV_UI_DATAVIEW_MODALEDITORWINDOW_H
#define KIV_UI_DATAVIEW_MODALEDITORWINDOW_H

#include <juce_gui_basics/juce_gui_basics.h>

class ModalEditorWindow {
public:
    // True and the edited text on OK; false on Cancel or without a display.
    static bool run(juce::Component *over, const juce::String &text, const juce::String &description,
                    juce::String &result);
};

#endif
