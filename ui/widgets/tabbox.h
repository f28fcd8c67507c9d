// "tab": a row of segmented tabs, one chosen at a time, as a box. It
// takes its names in "tabs", shows the chosen one ("activetab", from 0;
// "activetabname" its name) in "htabcolor" and the others in "tabcolor",
// and a click on a tab, an "int" or a "symbol" naming a tab chooses it;
// the clients hear the change as the attribute's "attr_modified". Only
// what the program's own windows use of such a box is here. Main thread
// only.
#ifndef KIV_UI_WIDGETS_TABBOX_H
#define KIV_UI_WIDGETS_TABBOX_H

#include "kiv/object.h"

// Registers the box class, once.
void tabbox_initclass();
// The tab under x in a box of that width (-1: none, or no tabs).
long tabbox_tabat(t_object *tab, double x, double width);

#endif
