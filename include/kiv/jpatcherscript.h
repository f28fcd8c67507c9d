/*
 * jpatcherscript.h: editing a patcher by messages ("script"), making boxes
 * from box text or attribute text, sending atoms as a message, and
 * resolving name paths and box-id paths to boxes in nested patchers.
 *
 * Name paths: parts joined by runs of ':' ("sub::x", "a:b"); a leading
 * separator means "global" (a patcher's global name, then a box in it);
 * "parent" climbs one patcher up; a part may carry an instance suffix
 * ".N" (a numbered instance of a "poly~" box). A path of more than 255
 * parts, or with a part of more than 511 characters, resolves to nothing.
 *
 * Threads: main thread (or the scheduler serving the patcher); "script
 * delete" sent on another thread removes the box later on the main thread.
 */
#ifndef KIV_JPATCHERSCRIPT_H
#define KIV_JPATCHERSCRIPT_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* The "script" message: the first atom is the sub-command (see the
 * patcher's documentation); anything else does nothing. 0. */
KIV_EXPORT t_kiv_err jpatcher_script(t_object *p, struct symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;

/* A box made from box text ("metro 100", or "newobj @..." attribute text);
 * null when nothing could be made. */
KIV_EXPORT t_object *newobject_fromboxtext(t_object *p, const char *text) KIV_NOEXCEPT;
/* newobject_sprintf (box from formatted attribute text) is in kiv/classfactory.h. */

/* Sends the atoms as a message: a first symbol is the selector for the
 * rest; one long is "int", one float "float", several atoms beginning with
 * a number "list"; nothing otherwise. The send's result, or -1. */
KIV_EXPORT t_kiv_err jpatcher_sendmessage(t_object *target, long ac, t_atom *av) KIV_NOEXCEPT;

/* ---- Name paths ----------------------------------------------------------- */

/* Splits the name into a new null-terminated array of parts (the caller
 * frees it with sysmem_freeptr); gives the number of parts. 0 with *parts
 * null for an empty name or one past the limits. */
KIV_EXPORT long jpatcher_namepath_symarray_new(struct symbol *name, struct symbol ***parts) KIV_NOEXCEPT;
/* The box the parts reach from the patcher, or null. *attr (may be null)
 * gets an attribute name when the last part names an attribute of the box
 * before it; *patcher (may be null) the patcher where the walk ended. */
KIV_EXPORT t_object *jpatcher_resolvebox_symarray_ex(t_object *p, struct symbol **parts, struct symbol **attr,
                                                     t_object **patcher) KIV_NOEXCEPT;
/* The box of the name (first as a scripting name of the patcher, then as a
 * path); the box's object; the same with the patcher reached. Null when
 * nothing is found. */
KIV_EXPORT t_object *jpatcher_resolvebox(t_object *p, struct symbol *name, struct symbol **attr) KIV_NOEXCEPT;
KIV_EXPORT t_object *jpatcher_resolveobj(t_object *p, struct symbol *name, struct symbol **attr) KIV_NOEXCEPT;
KIV_EXPORT t_object *jpatcher_resolvebox_ex(t_object *p, struct symbol *name, struct symbol **attr,
                                            t_object **patcher) KIV_NOEXCEPT;
/* The patcher the name leads to: the instance chosen by a suffix, the
 * box's patcher object or its first subpatcher; without a box, the patcher
 * where the walk ended. Null when there is none. */
KIV_EXPORT t_object *jpatcher_resolvepatcher(t_object *p, struct symbol *name) KIV_NOEXCEPT;
/* Box-id paths ("obj-3::obj-1"): the box, or its object; null when a step
 * is missing. */
KIV_EXPORT t_object *jpatcher_resolvebox_boxpath(t_object *p, struct symbol *idpath) KIV_NOEXCEPT;
KIV_EXPORT t_object *jpatcher_resolveobj_boxpath(t_object *p, struct symbol *idpath) KIV_NOEXCEPT;
KIV_EXPORT t_object *jpatcher_resolvebox_boxpath_symarray(t_object *p, struct symbol **parts) KIV_NOEXCEPT;

KIV_END_C

#endif
