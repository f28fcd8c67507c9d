// What the box components' hints and clue texts use besides the component:
// where the class descriptions come from, and where a box's hint tip goes.
// Main thread only.
#ifndef KIV_UI_VIEW_BOXHINTS_H
#define KIV_UI_VIEW_BOXHINTS_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/dictionary.h"
#include "kiv/symbol.h"

// The reference information of a class in a class group (entries "digest"
// and, for the group "box", "vtlobject"), or null; the box describes its
// class in the clue window only through it. Null takes it away (the
// default: no class is described).
using BoxClassInfoLookup = t_dictionary *(*)(t_symbol *group, t_symbol *classname);
void boxhints_setclassinfolookup(BoxClassInfoLookup lookup);

// A box's tip: no larger than the area, centred under the component's
// screen rectangle, its top half its height below the component's bottom,
// then moved inside the area.
void boxhints_placetip(juce::Rectangle<int> component, juce::Rectangle<int> area, juce::Rectangle<int> &tip);

#endif
