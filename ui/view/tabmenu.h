// The action menu of a patcher window's tab: built from the interface
// definitions' menu "tab_actionmenu", its static commands one item each and
// its dynamic ones as the view lists them (a header and one item per
// element), the choice sent to the view as the entry's command message.
// Main thread; menus are modal, so one table serves every tab.
#ifndef KIV_UI_VIEW_TABMENU_H
#define KIV_UI_VIEW_TABMENU_H

#include "kiv/class.h"
#include "kiv/jpopupmenu.h"
#include "kiv/object.h"

// The number of entries a menu holds: the ones past it are left out.
constexpr long kTabMenuEntries = 200;

// Fills the menu and the entry table; *list receives the elements of the
// dynamic commands (an object the caller frees once the menu has closed),
// null when there were none. 0.
long tabmenu_popup(t_object *view, const char *tabname, t_jpopupmenu *menu, t_object **list);
// Sends the view the command message of the entry chosen (ids from 1):
// with the entry's element as one object atom when it has one, else with
// no atoms. Separators, headers and ids outside the table send nothing. 0.
long tabmenu_result(t_object *view, const char *tabname, t_jpopupmenu *menu, long id);

// An element of a dynamic list: a dictionary of the symbols "name",
// "kind", "detail" and "displayname", each possibly missing.
// The text an element's menu item shows.
const char *tabmenu_elementtext(t_object *element, char *buffer, long size);

// The view's "tabmenu", "tabmenu_result", and the open top patchers'
// list ("tabmenu_patchers") with the command that fronts one
// ("tabmenu_frontpatcher").
void patcherview_addtabmenu(t_kivclass *c);

#endif
