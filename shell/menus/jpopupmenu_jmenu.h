// Popup menus made from menus of the menu system. Main thread only.
#ifndef KIV_APP_JPOPUPMENU_JMENU_H
#define KIV_APP_JPOPUPMENU_JMENU_H

#include "kiv/jpopupmenu.h"

struct t_jmenu;
struct t_jmenuitem;

// The text colour each converted item gets; alpha 0 for none (the menu's).
extern t_jrgba s_jpopupmenu_ctextcolor;

// A new popup menu (the caller frees it with jpopupmenu_destroy) holding
// the menu's items in order: separators, headers, and items numbered by
// their place in the menu's native menu, with its texts and check marks.
// textcolor (or null) colours every item, headercolor (or null) the headers.
t_jpopupmenu *jpopupmenu_makefromjmenu(t_jmenu *jmenu, t_jrgba *textcolor, t_jrgba *headercolor);
// Adds one converted item to the popup menu.
void jpopupmenu_addjmenuitem(t_jmenuitem *item, t_jpopupmenu *menu);

#endif
