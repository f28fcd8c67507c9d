/*
 * symbolobject.h: names whose thing is not an object.
 *
 * A few names publish something other than an object under s_thing: a flag
 * word, a function or a record that code elsewhere reads by name. Their
 * holders mark them here. The holder goes on reading and writing s_thing
 * as before; a message sent to the name, and any look-up of an object by
 * the name (symbol_object), finds nothing, as for an unbound name, so no
 * sender ever reads such a thing as an object header.
 */
#ifndef KIV_SYMBOLOBJECT_H
#define KIV_SYMBOLOBJECT_H

#include "kiv/symbol.h"

KIV_BEGIN_C

/* Marks the name for the whole run: 0; -1 for null or when the table of
 * marked names (64 names) is full. Any thread. */
KIV_EXPORT long symbol_setnotobject(t_symbol *s) KIV_NOEXCEPT;
/* 1 when the name is marked, else 0 (also for null). Any thread; no lock. */
KIV_EXPORT long symbol_isnotobject(t_symbol *s) KIV_NOEXCEPT;
/* The object published under the name: s_thing, or null for null and for a
 * marked name. Whether that object is still valid is the caller's to check,
 * as with s_thing. Any thread; no lock. */
KIV_EXPORT struct object *symbol_object(t_symbol *s) KIV_NOEXCEPT;

KIV_END_C

#endif
