/*
 * preset.h: how an object hands its state to a preset box. While a preset
 * box stores a slot it sends "preset" to the objects it captures; each
 * appends the messages that restore it, one message a call, and the box
 * sends them back when the slot is recalled. The box binds the message
 * buffer to the symbol "_preset" and the slot record to "_presetobj" for
 * the length of each capture; outside a capture both are unbound and these
 * calls do nothing.
 *
 * An object may also call the record directly:
 *     object_method(gensym("_presetobj")->s_thing, gensym("append"),
 *                   object, selector, (void *)count, atoms);
 * which appends one message of at most 508 arguments (the rest are left
 * out).
 *
 * Threads: the thread the preset box stores on (it calls "preset").
 */
#ifndef KIV_PRESET_H
#define KIV_PRESET_H

#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* Appends one message built from the format, one letter a value: "o" an
 * object, "s" a symbol, "l" a 32-bit int, "f" a double (kept at single
 * precision); other letters take nothing; at most 32 values. */
KIV_EXPORT void preset_store(const char *fmt, ...) KIV_NOEXCEPT;
/* Appends: the object, its class name, "set", the value. */
KIV_EXPORT void preset_set(t_object *obj, t_atom_long value) KIV_NOEXCEPT;
/* Appends: the object, its class name, "int", the value. */
KIV_EXPORT void preset_int(t_object *obj, t_atom_long value) KIV_NOEXCEPT;

KIV_END_C

#endif
