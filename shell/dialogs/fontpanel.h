// The object behind the font panel window ("jucefontpanel", nobox): it owns
// the panel's component and the window that shows it. The component and
// its colours belong to the font panel itself, which comes later; until it
// does, a panel has no component unless one is given.
#ifndef KIV_APP_FONTPANEL_H
#define KIV_APP_FONTPANEL_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/object.h"

typedef struct _jucefontpanel t_jucefontpanel;

// What the font panel provides: its background colour, the new theme
// colours of its component, and showing the current selection again in
// its component (null: nothing to show).
struct fontpanel_provider {
    juce::Colour (*background)();
    void (*initcolors)(juce::Component *component);
    void (*refresh)(juce::Component *component);
};
// Installs the provider (null: the toolkit's window background and no
// theme colours). Main thread.
void fontpanel_setprovider(const fontpanel_provider *provider);

// jucefontpanel_initclass, which the parts above call: shell/shell.h.
KIV_BEGIN_C
// A new panel without component or window; null when it cannot be made.
t_jucefontpanel *jucefontpanel_new(void);
KIV_END_C

// Gives the panel its component (it owns and deletes it) and its window
// object (freed with the panel; may be null). Main thread.
void jucefontpanel_setcomponent(t_jucefontpanel *panel, juce::Component *component, t_object *window);
// The registered font panel (one at a time), or null; registering replaces
// the former one without freeing it.
void jucefontpanel_register(t_jucefontpanel *panel);
t_jucefontpanel *jucefontpanel_registered();
// jucefontpanel_refreshcomponent and jucefontpanel_componentshowing
// (shell/shell.h).

#endif
