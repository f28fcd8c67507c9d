/* Theme colours: the named colours of the user interface, each a record
 * found by its id symbol ("toolbar_background_active", ...), holding an on
 * colour and, unless it is single, an off colour. Every change is
 * announced by the id table (the thing of "jcolor_id2color") with
 * "color_modified" and the id as data.
 *
 * Main thread: notifications and the attribute changes they cause run on
 * the thread that made the change. */
#ifndef KIV_JCOLOR_H
#define KIV_JCOLOR_H

#include "kiv/rect.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct object;
struct symbol;

/* Copies the record's on colour and, unless the record is single, its off
 * colour (each out may be null; a single record leaves off untouched).
 * 0, or -1 when the id is unknown. */
KIV_EXPORT t_kiv_err jcolor_getcolor(struct symbol *id, t_jrgba *on, t_jrgba *off) KIV_NOEXCEPT;
/* Keeps the object's attribute equal to the record's on colour: sets it
 * now (when the id has a record) and again on every change of the record.
 * Linking the same attribute twice keeps one link. The link lasts as long
 * as the object. */
KIV_EXPORT void jcolor_linkcolor(struct object *x, struct symbol *id, struct symbol *attrname) KIV_NOEXCEPT;

KIV_END_C

#endif
