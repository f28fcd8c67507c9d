/* Popup menus: a plug-in or the program builds a menu of items, headers,
 * separators and submenus, styles it, shows it at a screen point, beside a
 * rectangle or beside a box of a patcher view, and gets back the number of
 * the chosen item: 0 when nothing was chosen (the user dismissed the menu,
 * or there is no display to show it on), so items use numbers other than 0.
 * Showing is modal: the call returns when the menu has closed.
 *
 * The creator owns a menu and frees it with jpopupmenu_destroy, also after
 * showing it any number of times. Every call here runs on the main thread
 * only. Coordinates are screen pixels given as doubles: NaN counts as 0,
 * and values beyond the integer range are clamped into it. */
#ifndef KIV_JPOPUPMENU_H
#define KIV_JPOPUPMENU_H

#include "kiv/rect.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct object;
struct _jsurface;
struct _jsvg;
struct _jfont;

typedef struct _jpopupmenu t_jpopupmenu;

/* ---- Building ---------------------------------------------------------- */

/* A new empty menu with its own look and feel (never null unless out of
 * memory). */
KIV_EXPORT t_jpopupmenu *jpopupmenu_create(void) KIV_NOEXCEPT;
/* Frees the menu; null is ignored. */
KIV_EXPORT void jpopupmenu_destroy(t_jpopupmenu *menu) KIV_NOEXCEPT;
/* Removes every item. */
KIV_EXPORT void jpopupmenu_clear(t_jpopupmenu *menu) KIV_NOEXCEPT;
/* An item: text in UTF-8, the text's colour (null: the menu's), checked
 * and disabled flags, an icon surface (null or one holding no image: no
 * icon). */
KIV_EXPORT void jpopupmenu_additem(t_jpopupmenu *menu, int itemid, const char *utf8text, t_jrgba *textcolor,
                                   long checked, long disabled, struct _jsurface *icon) KIV_NOEXCEPT;
/* As jpopupmenu_additem, with an SVG icon used only without an icon
 * surface, and a shortcut shown beside the text: the shortcut text's last
 * character with the command key ("shortcut: ctrl + K" for a text ending
 * in "k"). Null or empty shortcut text: none. The shortcut is only shown. */
KIV_EXPORT void jpopupmenu_additemwithshortcut(t_jpopupmenu *menu, int itemid, const char *utf8text,
                                               t_jrgba *textcolor, long checked, long disabled,
                                               struct _jsurface *icon, struct _jsvg *svgicon,
                                               const char *shortcut) KIV_NOEXCEPT;
/* A separator line (spelt so for plug-ins that know it that way). */
KIV_EXPORT void jpopupmenu_addseperator(t_jpopupmenu *menu) KIV_NOEXCEPT;
/* The submenu's items, copied, under the label; the caller still owns and
 * frees the submenu. */
KIV_EXPORT void jpopupmenu_addsubmenu(t_jpopupmenu *menu, const char *utf8label, t_jpopupmenu *submenu,
                                      long disabled) KIV_NOEXCEPT;
/* Asks the owner for a component of its own ("createitemcomponent" with
 * the menu, a component out-pointer and a one-byte out-flag that says
 * whether clicking the component chooses the item) and adds it at its
 * ideal size. Nothing when the owner gives no component. */
KIV_EXPORT void jpopupmenu_addownerdrawitem(t_jpopupmenu *menu, int itemid, struct object *owner) KIV_NOEXCEPT;

/* ---- Styling ------------------------------------------------------------- */

/* Text, background, highlighted text and highlighted background, in that
 * order; a colour whose alpha is exactly 0 is skipped and leaves that
 * colour as it was. Components are clamped into 0..1 (NaN as 0). */
KIV_EXPORT void jpopupmenu_setcolors(t_jpopupmenu *menu, t_jrgba text, t_jrgba bg, t_jrgba highlightedtext,
                                     t_jrgba highlightedbg) KIV_NOEXCEPT;
/* The items' font becomes a copy of the font's; the font is not kept. */
KIV_EXPORT void jpopupmenu_setfont(t_jpopupmenu *menu, struct _jfont *font) KIV_NOEXCEPT;
/* Every item at least this wide in pixels; 0 for no minimum. */
KIV_EXPORT void jpopupmenu_setfixedwidth(t_jpopupmenu *menu, int width) KIV_NOEXCEPT;

/* ---- Showing ------------------------------------------------------------- *
 * Each returns the chosen item's number, or 0. defitemid: the item to keep
 * in view, used only when above 0. */

/* The options word of jpopupmenu_popup_nearbox_with_options: bit 0 scales
 * the menu with the view's zoom; the upper 32 bits (signed) are the item to
 * keep in view. */
#define JPOPUPMENU_OPTION_ZOOM 1
/* No zoom, item -1: 0xFFFFFFFF00000000. */
KIV_EXPORT t_atom_long jpopupmenu_default_options(void) KIV_NOEXCEPT;

/* Below the screen point. */
KIV_EXPORT int jpopupmenu_popup(t_jpopupmenu *menu, t_pt screen, int defitemid) KIV_NOEXCEPT;
/* Below the screen rectangle, or above it where there is more room. */
KIV_EXPORT int jpopupmenu_popup_belowrect(t_jpopupmenu *menu, t_rect screen, int defitemid) KIV_NOEXCEPT;
/* Beside the box as the view shows it; a menu styled 2 shows the item
 * highlighted from the start. */
KIV_EXPORT int jpopupmenu_popup_nearbox(t_jpopupmenu *menu, struct object *box, struct object *view,
                                        int defitemid) KIV_NOEXCEPT;
KIV_EXPORT int jpopupmenu_popup_nearbox_with_options(t_jpopupmenu *menu, struct object *box, struct object *view,
                                                     t_atom_long options) KIV_NOEXCEPT;
/* Above the box, offset pixels right of its left edge (the offset counts
 * twice: once on the canvas, once on the screen). */
KIV_EXPORT int jpopupmenu_popup_abovebox(t_jpopupmenu *menu, struct object *box, struct object *view, int offset,
                                         int defitemid) KIV_NOEXCEPT;
/* Left of the screen point, its middle at the point's height; compact
 * makes the items lower and their margins narrower first. */
KIV_EXPORT int jpopupmenu_popup_leftofpt(t_jpopupmenu *menu, int defitemid, long compact,
                                         t_pt screen) KIV_NOEXCEPT;
/* Dismisses every open popup menu. */
KIV_EXPORT void jpopupmenu_closeall(void) KIV_NOEXCEPT;

KIV_END_C

#endif
