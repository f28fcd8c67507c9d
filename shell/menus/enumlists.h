// The application object's enumerated menu lists ("listtemplates",
// "listexamples", "listclippings_box"...): direct calls with the menu and
// the command that fill the menu and, for file lists, a table from item id
// to file. Main thread only.
#ifndef KIV_APP_ENUMLISTS_H
#define KIV_APP_ENUMLISTS_H

#include "shell/menus/jmenu_internal.h"

void kivobj_listtemplates(t_object *x, t_jmenu *menu, t_jcommand *cmd);
void kivobj_listcolors(t_object *x, t_jmenu *menu, t_jcommand *cmd);
void kivobj_listfonts(t_object *x, t_jmenu *menu, t_jcommand *cmd);
void kivobj_listeditors(t_object *x, t_jmenu *menu, t_jcommand *cmd);
void kivobj_listwindows(t_object *x, t_jmenu *menu, t_jcommand *cmd);
void kivobj_listexamples(t_object *x, t_jmenu *menu, t_jcommand *cmd);
void kivobj_listextras(t_object *x, t_jmenu *menu, t_jcommand *cmd);
void kivobj_listrecent(t_object *x, t_jmenu *menu, t_jcommand *cmd);
void kivobj_listrecentprojects(t_object *x, t_jmenu *menu, t_jcommand *cmd);
void kivobj_listclippings_box(t_object *x, t_jmenu *menu, t_jcommand *cmd);
void kivobj_listclippings_dsp(t_object *x, t_jmenu *menu, t_jcommand *cmd);
void kivobj_listclippings_zin(t_object *x, t_jmenu *menu, t_jcommand *cmd);

// Lists the template folders into the menu (watching each), keeping the
// previous items when there is no template folder.
void templates_enumerate(t_jmenu *menu, t_jcommand *cmd);
// The templates command last listed, or null.
t_jcommand *templates_getcommand(void);
// The item table of "templates", "examples" or "editors" (null before the
// first listing).
t_jmenu_filetable *enumlists_table(const char *list);
// The "type" of "snippetinfo" in "patcher" of a snippet file, or the empty
// symbol.
t_symbol *snippet_type(const char *name, short path);
void enumlists_reset_for_tests(void);

#endif
