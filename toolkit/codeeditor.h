// The toolkit's code document and code editor component (with the
// program's additions: each-line prefixes, bracket matching and its
// highlight, the new-line and token hooks).
#ifndef KIV_TOOLKIT_CODEEDITOR_H
#define KIV_TOOLKIT_CODEEDITOR_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_gui_extra/code_editor/juce_CodeDocument.h>
#include <juce_gui_extra/code_editor/juce_CodeEditorComponent.h>
#include <juce_gui_extra/code_editor/juce_CodeTokeniser.h>

#endif
