// The style menu: no style, the patcher's local styles, the library styles
// and the factory styles, as rows a popup menu is made from, and what a
// chosen row means. The rows are built here and shown by the popup-menu
// layer through one hook. Main thread only.
#ifndef KIV_GRAPHICS_STYLE_STYLEMENU_H
#define KIV_GRAPHICS_STYLE_STYLEMENU_H

#include <string>
#include <vector>

#include "kiv/object.h"
#include "kiv/symbol.h"

struct _jpopupmenu;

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

// A new popup menu of the rows (the caller's, freed with the popup-menu
// calls), or null: without a context, or while no popup-menu layer is
// installed. position and section as in style_menu.
struct _jpopupmenu *style_getmenu(t_object *context, t_symbol *current, long base, long *position, long *section);
// The popup-menu layer makes its menu from the rows; null uninstalls.
void style_set_menumaker(struct _jpopupmenu *(*make)(const style_menu *menu));

// The style a chosen id (made with base 0) stands for: the empty symbol for
// "No Style", a style name, or null for a negative id or an id past the
// present lists of names (they may have changed since the menu was made).
// A library style is first copied into the context's patcher.
void style_handlemenu(t_object *context, long id, t_symbol **name);

// Copies the library style name into the context's patcher unless the
// patcher's own style of that name is equal to it; *name becomes the name
// it is kept under there ("%s-%ld" when the patcher's differs).
void style_merge(t_object *context, t_symbol **name);

// The name, or "name (based on parent)" for a style with a parent, in one
// 256-byte buffer shared by every call (valid until the next title).
void style_menutitle(t_object *context, t_symbol *name, const char **title);

#endif
