/*
 * Shows a JUCE alert window with a multi-line text field and blocks in its modal loop until a
 * button or Escape closes it. The caller's result string is written only after OK, so a cancelled
 * edit leaves it as it was.
 */
#include "ui/dataview/ModalEditorWindow.h"

#include "graphics/menu/jpopupmenu_internal.h"
#include "kiv/translate.h"

bool ModalEditorWindow::run(juce::Component *over, const juce::String &text, const juce::String &description,
                            juce::String &result)
{
    if (!jpopupmenu_hasdisplay())
        return false;
    juce::AlertWindow window({}, description, juce::MessageBoxIconType::NoIcon, over);
    window.addTextEditor("text", text);
    if (juce::TextEditor *ed = window.getTextEditor("text")) {
        ed->setMultiLine(true, true);
        ed->setReturnKeyStartsNewLine(true);
        ed->setSize(360, 160);
    }
    window.addButton(juce::String::fromUTF8(str_tr("OK")), 1);
    window.addButton(juce::String::fromUTF8(str_tr("Cancel")), 0, juce::KeyPress(juce::KeyPress::escapeKey));
    // 1 is the value given to the OK button; Cancel and Escape give 0.
    if (window.runModalLoop() != 1)
        return false;
    result = window.getTextEditorContents("text");
    return true;
}
