// The code editor of the toolkit's extra-widgets module, built on its own
// into the toolkit's library: the rest of that module (web views, tray
// icons, embedding) is not used, and adding the whole module would change
// how every other toolkit file is compiled.
#include <juce_gui_basics/juce_gui_basics.h>

#include "codeeditor.h"

#include <juce_gui_extra/code_editor/juce_CodeDocument.cpp>
#include <juce_gui_extra/code_editor/juce_CodeEditorComponent.cpp>
