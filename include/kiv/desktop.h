/*
 * desktop.h: desktop windows that an object draws itself, the mouse
 * pointer, the displays and the keyboard's modifier state.
 *
 * Rectangles are screen coordinates in points. Main thread only; without a
 * display there are no displays (the queries answer zeros) and no windows
 * are shown.
 */
#ifndef KIV_DESKTOP_H
#define KIV_DESKTOP_H

#include "kiv/rect.h"

KIV_BEGIN_C

struct object;
struct _jsurface;
struct _jgraphics;

/* The modifier word: 0x1 Command, 0x2 Shift, 0x4 Control, 0x8 Option, 0x10
 * left button, 0x20 right button, 0x40 middle button, 0x80 pop-up request
 * (Control held or the right button down), 0x100 Caps Lock. */
enum {
    KIV_MODIFIER_COMMAND = 0x1,
    KIV_MODIFIER_SHIFT = 0x2,
    KIV_MODIFIER_CONTROL = 0x4,
    KIV_MODIFIER_OPTION = 0x8,
    KIV_MODIFIER_LEFTBUTTON = 0x10,
    KIV_MODIFIER_RIGHTBUTTON = 0x20,
    KIV_MODIFIER_MIDDLEBUTTON = 0x40,
    KIV_MODIFIER_POPUP = 0x80,
    KIV_MODIFIER_CAPSLOCK = 0x100
};

/* ---- Desktop windows -----------------------------------------------------
 *
 * A window on the desktop that the owner draws: it ignores key presses and
 * is not opaque. The owner receives, by direct call: "paint" (owner,
 * window) while the window paints; "mousemove", "mouseenter",
 * "mouseleave", "mousedown", "mousedrag", "mouseup", "mousedoubleclick"
 * (owner, window, modifiers, x, y) with the window-local position as
 * doubles; "mousewheel" (owner, window, modifiers, x, y, delta x, delta y);
 * "hittest" (owner, window, x, y), non-zero when the point belongs to the
 * window. Every call does nothing when given no window. */
typedef struct _jdesktopui t_jdesktopui;

/* A new, hidden window with those bounds; flags are kept. Null without a
 * display. */
KIV_EXPORT t_jdesktopui *jdesktopui_new(struct object *owner, long flags, t_rect *rect) KIV_NOEXCEPT;
KIV_EXPORT void jdesktopui_destroy(t_jdesktopui *w) KIV_NOEXCEPT;
/* Shows (fading in over the fade-in time) or hides (fading out). */
KIV_EXPORT void jdesktopui_setvisible(t_jdesktopui *w, long show) KIV_NOEXCEPT;
KIV_EXPORT void jdesktopui_setalwaysontop(t_jdesktopui *w, long ontop) KIV_NOEXCEPT;
KIV_EXPORT void jdesktopui_setrect(t_jdesktopui *w, t_rect *rect) KIV_NOEXCEPT;
/* Zeroes the rectangle, then (with a window) fills it. */
KIV_EXPORT void jdesktopui_getrect(t_jdesktopui *w, t_rect *rect) KIV_NOEXCEPT;
KIV_EXPORT void jdesktopui_setposition(t_jdesktopui *w, double x, double y) KIV_NOEXCEPT;
/* Milliseconds; 0 switches fading off for that direction. */
KIV_EXPORT void jdesktopui_setfadetimes(t_jdesktopui *w, long fadein, long fadeout) KIV_NOEXCEPT;
/* The drawing context while the window paints, else null. */
KIV_EXPORT struct _jgraphics *jdesktopui_get_jgraphics(t_jdesktopui *w) KIV_NOEXCEPT;
KIV_EXPORT void jdesktopui_redraw(t_jdesktopui *w) KIV_NOEXCEPT;
KIV_EXPORT void jdesktopui_redrawrect(t_jdesktopui *w, t_rect *rect) KIV_NOEXCEPT;

/* ---- The mouse ------------------------------------------------------------ */

/* The pointer's screen position in integer points; either pointer may be
 * null. */
KIV_EXPORT void jmouse_getposition_global(int *x, int *y) KIV_NOEXCEPT;
KIV_EXPORT void jmouse_setposition_global(int x, int y) KIV_NOEXCEPT;
/* Moves the pointer to a point of the view's canvas (through
 * patcherview_canvas_to_screen); nothing without a view. */
KIV_EXPORT void jmouse_setposition_view(struct object *patcherview, double cx, double cy) KIV_NOEXCEPT;
/* The same for a point relative to the box's top-left corner in that view;
 * nothing without a view or a box. */
KIV_EXPORT void jmouse_setposition_box(struct object *patcherview, struct object *box, double bx,
                                       double by) KIV_NOEXCEPT;
/* A standard cursor, types 0 to 18 (none, arrow, wait, I-beam, crosshair,
 * copying, pointing hand, dragging hand, left-right, up-down and four-way
 * resize, the four edges, the four corners); any other type is the arrow.
 * With a box: on the box's component in the view (the view's answer to
 * "boxcomponent"), or in every view of the box's patcher without a view;
 * with only a view: on its content component ("patchercontentcomponent").
 * Nothing with neither. */
KIV_EXPORT void jmouse_setcursor(struct object *patcherview, struct object *box, long type) KIV_NOEXCEPT;
/* A cursor made from the surface's image with that hot spot (held inside
 * the image), placed as jmouse_setcursor places one; the arrow for a
 * surface without an image. */
KIV_EXPORT void jmouse_setcursor_surface(struct object *patcherview, struct object *box, struct _jsurface *surface,
                                         int hotx, int hoty) KIV_NOEXCEPT;

/* ---- Displays ------------------------------------------------------------- */

KIV_EXPORT long jmonitor_getnumdisplays(void) KIV_NOEXCEPT;
/* Display index's rectangle in the toolkit's order: with workarea non-zero
 * the part not covered by panels, else the whole display. A negative index
 * or one out of range gives all zeros. */
KIV_EXPORT void jmonitor_getdisplayrect(long workarea, long index, t_rect *rect) KIV_NOEXCEPT;
/* The bounding rectangle of all displays. */
KIV_EXPORT void jmonitor_getdisplayrect_foralldisplays(long workarea, t_rect *rect) KIV_NOEXCEPT;
/* The rectangle of the display holding the screen point, or else of the
 * main display (workarea as above); all zeros without a display. */
KIV_EXPORT void jmonitor_getdisplayrect_forpoint(long workarea, t_pt pt, t_rect *rect) KIV_NOEXCEPT;
/* 1.0 for a negative index or one out of range. */
KIV_EXPORT double jmonitor_getdisplayscalefactor(long index) KIV_NOEXCEPT;
/* The scale factor of the display holding the point. */
KIV_EXPORT double jmonitor_getdisplayscalefactor_forpoint(double x, double y) KIV_NOEXCEPT;
/* Physical screen points to logical ones and back; inputs rounded, whole
 * results. */
KIV_EXPORT t_pt jmonitor_scale_pt(double x, double y) KIV_NOEXCEPT;
KIV_EXPORT t_pt jmonitor_unscale_pt(double x, double y) KIV_NOEXCEPT;

/* ---- The keyboard --------------------------------------------------------- */

/* The modifier word as of the last event the toolkit handled. */
KIV_EXPORT long jkeyboard_getcurrentmodifiers(void) KIV_NOEXCEPT;

KIV_END_C

#endif
