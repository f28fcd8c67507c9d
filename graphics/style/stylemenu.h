// The style menu: no style, the patcher's local styles, the library styles
// and the factory styles, as rows a popup menu is made from, and what a
// chosen row means. The rows are built here and shown by the popup-menu
// layer through one hook. Main thread only.
#ifndef KIV_GRAPHICS_STYLE_STYLEMENU_H
#define KIV_GRAPHICS_STYLE_STYLEMENU_H

#include <string>
#include <vector>

#include "kiv/jstyle.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

struct style_menurow {
    enum Kind { Item, Separator, Header };
    Kind kind;
    long id;           // items only: base OR 1, 2000 + i, 4000 + i, 6000 + i
    std::string text;  // translated
    bool checked;
};

struct style_menu {
    std::vector<style_menurow> rows;
    long position = -1;  // the row of the current style, -1 when none is listed
    long section = 0;    // the number of sections up to the current style's
};

// Builds the rows for the context (a box or patcher) and its current style;
// false and no rows without a context.
bool style_menu_build(t_object *context, t_symbol *current, long base, style_menu *out);

// style_getmenu (exported) makes a popup menu of these rows.
// The popup-menu layer makes its menu from the rows; null uninstalls.
void style_set_menumaker(struct _jpopupmenu *(*make)(const style_menu *menu));

// style_handlemenu (exported): the lists of names may have changed since
// the menu was made, so an id past them gives null.

// Copies the library style name into the context's patcher unless the
// patcher's own style of that name is equal to it; *name becomes the name
// it is kept under there ("%s-%ld" when the patcher's differs).
void style_merge(t_object *context, t_symbol **name);

// style_menutitle (exported) keeps its title in one 256-byte buffer.

#endif
