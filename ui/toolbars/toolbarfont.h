// The fonts the toolbars draw their texts in. Main thread.
#ifndef KIV_UI_TOOLBARS_TOOLBARFONT_H
#define KIV_UI_TOOLBARS_TOOLBARFONT_H

#include <juce_gui_basics/juce_gui_basics.h>

// A font of the face a name such as the system font preference gives
// ("Lato Regular", quoted when it holds a blank: a family and a style), at
// the height. Bold or italic in the flags choose the family's style;
// without them the name's own style stands. Such a name is no family the
// toolkit knows: taken as it is, texts were measured in an empty face and
// drawn in a fallback one, wider than measured. Here the installed family
// it stands for is used, or the default sans serif when there is none, so
// that what is measured is what is drawn.
juce::Font toolbar_font(const juce::String &name, float height, int styleFlags);

// The system font at the height, with the style flags.
juce::Font toolbar_systemfont(float height, int styleFlags);

#endif
