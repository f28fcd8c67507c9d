/*
 * jboxview.h: boxes that show a patcher view inside them (an embedded
 * patcher, a hosted device). Such a box keeps one box-view object under
 * "jboxview" in its obex, made the first time its object says it can
 * display a view ("candisplayview"); it adds nine contained-view attributes
 * to the box ("viewvisibility", "offset", "lockeddragscroll",
 * "clickthrough", "enablehscroll", "enablevscroll", "lockedsize",
 * "bgmode", "border"; the four of dragging, scroll bars and size are left
 * out for a "vst~" box), keeps one contained view per outer view showing
 * the box, and sizes the box when its view is shown or hidden.
 *
 * Threads: main thread.
 */
#ifndef KIV_JBOXVIEW_H
#define KIV_JBOXVIEW_H

#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* 1 when the box's object answers "candisplayview" with non-null (the
 * box-view object is then made when missing), else 0. */
KIV_EXPORT char jboxview_can_display_containingview(t_jbox *box) KIV_NOEXCEPT;
/* The saved contained-view entries of a box dictionary, kept under
 * "cached_jboxview_attributes" in the box's obex until the box is ready
 * (nothing kept when there are none). */
KIV_EXPORT void jboxview_cachejboxviewattributes(t_jbox *box, t_dictionary *d) KIV_NOEXCEPT;
/* Applies and drops the kept entries, then enables the attributes as
 * "viewvisibility" says. */
KIV_EXPORT void jboxview_restorejboxviewattributes(t_jbox *box) KIV_NOEXCEPT;
/* Writes the box's contained-view attributes into the dictionary; a box
 * that cannot show a view writes back the entries it was made with, so a
 * save loses none / sets them from the entries it holds. */
KIV_EXPORT void jboxview_dictionary_appendattributes(t_jbox *box, t_dictionary *d) KIV_NOEXCEPT;
KIV_EXPORT void jboxview_dictionary_getattributes(t_jbox *box, t_dictionary *d) KIV_NOEXCEPT;
/* Greys the nine attributes when not enabled; "viewvisibility" stays
 * enabled. */
KIV_EXPORT void jboxview_enable_containedviewattrs(t_jbox *box, long enabled) KIV_NOEXCEPT;
/* The box showed or hid its view: sizes it from the size cache (the
 * object's "boxview_getdefaultsize" the first time). */
KIV_EXPORT void jboxview_viewvisibilitychanged(t_jbox *box) KIV_NOEXCEPT;
/* The patcher shown redraws; "bgcolor" is enabled only with "bgmode" 2. */
KIV_EXPORT void jboxview_notifybgcolor(t_jbox *box) KIV_NOEXCEPT;
/* Every contained view takes the box's scroll-bar settings. */
KIV_EXPORT void jboxview_updatescrollbars(t_jbox *box) KIV_NOEXCEPT;
/* The contained view shown for the outer view, or null. */
KIV_EXPORT t_object *jboxview_find_containedview(t_object *box, t_object *view) KIV_NOEXCEPT;
/* The box's scroll offset (0, 0 without a box-view object). */
KIV_EXPORT void jboxview_getoffset(t_object *box, double *offset) KIV_NOEXCEPT;

/* The box classes' handlers (installed for a class registered with the
 * contained-view flag). */
KIV_EXPORT void jboxview_internal_newpatcherview(t_object *box, t_object *view) KIV_NOEXCEPT;
KIV_EXPORT void jboxview_freepatcherview(t_object *box, t_object *view) KIV_NOEXCEPT;
KIV_EXPORT long jboxview_display_containingview(t_object *box) KIV_NOEXCEPT;
/* Dragging the contents: only with Command and Shift (0x1 | 0x2) held,
 * and in a locked view only with "lockeddragscroll". */
KIV_EXPORT void jboxview_mousedown(t_object *box, t_object *view, long modifiers, double x, double y) KIV_NOEXCEPT;
KIV_EXPORT void jboxview_mousedrag(t_object *box, t_object *view, double x, double y) KIV_NOEXCEPT;
KIV_EXPORT void jboxview_mouseup(t_object *box, t_object *view) KIV_NOEXCEPT;
KIV_EXPORT void jboxview_clearsizecache(t_object *box) KIV_NOEXCEPT;

/* The background of a patcher shown inside a box that shows its view:
 * "bgmode" 0 transparent (alpha 0), 1 as given, 2 the box's "bgcolor". */
KIV_EXPORT void jpatcher_bgcolor_override(t_object *p, t_jrgba *color) KIV_NOEXCEPT;

KIV_END_C

#endif
