/* Style attributes and fill attributes, for classes of the program and of
 * plug-ins.
 *
 * A style attribute holds no fixed value: a read walks from the object
 * through its named style ("style") and that style's parents, then its
 * patcher and the patcher's styles, and ends at the global style; the
 * first place that defines the attribute gives the value. Setting it keeps
 * a value of the object's own only when the new value differs from what
 * the object already inherits. Every styled class gets the attributes
 * "style" and "parentstyle" and the messages "dumpstyle" and "dumpcolors".
 *
 * A fill attribute holds a solid colour or a two-colour linear gradient
 * as a fill dictionary; it comes with the attribute "N_dictionary" and one
 * attribute per dictionary entry ("N_type", "N_color", "N_color1",
 * "N_color2", "N_angle", "N_proportion", "N_autogradient", "N_pt1",
 * "N_pt2"), and boxes save it as those flattened keys.
 *
 * The class calls are made while a class is built, before it is
 * registered; the others on the main thread. */
#ifndef KIV_JSTYLE_H
#define KIV_JSTYLE_H

#include "kiv/rect.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct _jpopupmenu;
struct atom;
struct kivclass;
struct object;
struct symbol;

/* Makes the existing class attribute a style attribute; a custom getter or
 * setter it had is kept and still reached. Adds "style" and "parentstyle"
 * the first time. */
KIV_EXPORT void class_attr_setstyle(struct kivclass *c, const char *name) KIV_NOEXCEPT;
/* Adds "style", "parentstyle", "dumpstyle" and "dumpcolors". */
KIV_EXPORT void class_addstyleattr(struct kivclass *c) KIV_NOEXCEPT;
/* While an object holds no value of its own for name, reads take the
 * style key instead (a "knobcolor" that shows the styles' "elementcolor"). */
KIV_EXPORT void class_attr_stylemap(struct kivclass *c, const char *name, const char *key) KIV_NOEXCEPT;
/* An attribute alias that reads and sets target; with legacy non-zero the
 * alias may be marked "setlegacyonly" (values then reach target only while
 * a patcher saved with the older interface is read). */
KIV_EXPORT void class_attr_style_alias(struct kivclass *c, const char *target, const char *alias,
                                       long legacy) KIV_NOEXCEPT;
/* 1 when the object's attribute name is a style or fill attribute (never
 * "style" or "parentstyle"), else 0. */
KIV_EXPORT long object_attr_isstyleattr(struct object *x, struct symbol *name) KIV_NOEXCEPT;

/* Makes the existing class attribute name a fill attribute with its
 * dictionary and entry attributes; flags bit 0: the class's "jsave" saves
 * its fills too. 0. */
KIV_EXPORT t_kiv_err class_attr_setfill(struct kivclass *c, const char *name, long flags) KIV_NOEXCEPT;
/* Non-zero for a fill attribute. */
KIV_EXPORT long object_attr_getfill(struct object *x, struct symbol *name) KIV_NOEXCEPT;
/* Sets one entry (key: "type", "color", "angle", ...) of the object's fill,
 * making the fill the object's own. */
KIV_EXPORT void object_style_setfillattribute(struct object *x, struct symbol *name, struct symbol *key, long ac,
                                              struct atom *av) KIV_NOEXCEPT;
/* The fill's colour at position (0 at the gradient's start, 1 at its
 * end; a solid fill everywhere its colour). */
KIV_EXPORT void object_attr_getfillcolor_atposition(struct object *x, const char *name, t_jrgba *out,
                                                    double position) KIV_NOEXCEPT;

/* The style menu of a box or patcher (context): "No Style", the patcher's
 * own styles, the library styles and the factory styles, the current one
 * checked; item ids are base OR 1, then 2000 + i, 4000 + i and 6000 + i by
 * section. A new popup menu the caller frees with the popup-menu calls, or
 * null without a context or while no popup-menu layer is running.
 * position (the row of current, -1 when unlisted) and section (the
 * sections up to it) may be null. Main thread only. */
KIV_EXPORT struct _jpopupmenu *style_getmenu(struct object *context, struct symbol *current, long base,
                                             long *position, long *section) KIV_NOEXCEPT;
/* The style a chosen id (of a menu made with base 0) stands for, in *name:
 * the empty symbol for "No Style", a style name, or null for a negative id
 * or one past the present lists. A library style is first copied into the
 * context's patcher, and *name is the name it is kept under there. Main
 * thread only. */
KIV_EXPORT void style_handlemenu(struct object *context, long id, struct symbol **name) KIV_NOEXCEPT;
/* The menu text of a style: its name, or "name (based on parent)", in one
 * buffer every call shares (valid until the next call). Main thread only. */
KIV_EXPORT void style_menutitle(struct object *context, struct symbol *name, const char **title) KIV_NOEXCEPT;

KIV_END_C

#endif
