// Popup menus made from menus of the menu system: the converting of one
// item. Main thread only.
#ifndef KIV_APP_JPOPUPMENU_JMENU_H
#define KIV_APP_JPOPUPMENU_JMENU_H

#include "kiv/jpopupmenu.h"
#include "shell/menus/jmenu.h"

struct t_jmenu;
struct t_jmenuitem;

// The text colour each converted item gets; alpha 0 for none (the menu's).
extern t_jrgba s_jpopupmenu_ctextcolor;

// jpopupmenu_makefromjmenu, which the parts above call: shell/menus/jmenu.h.

// Adds one converted item to the popup menu.
void jpopupmenu_addjmenuitem(t_jmenuitem *item, t_jpopupmenu *menu);

#endif
