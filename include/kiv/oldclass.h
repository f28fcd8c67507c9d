/*
 * oldclass.h: the older way of building a class, piece by piece into an
 * install record that becomes a class when the definition is complete.
 *
 * The plug-in loader opens a record around every plug-in's entry point, so
 * a plug-in written either way ends up with registered classes; a few of the
 * kernel's own classes are built this way too (obj_new, box_obj_new).
 *
 * The record stack is process-wide and unlocked: definitions run on the
 * thread that loads (the main thread for plug-ins) or on the thread that
 * first creates an object of an old-style class. Memory failures are
 * reported on the system log, not the console.
 */
#ifndef KIV_OLDCLASS_H
#define KIV_OLDCLASS_H

#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* ---- Exported for plug-ins: all act on the current record --------------- */

/* Starts an old-style class: stores the creation method and up to 6 codes
 * (ints ending in 0) in the loader's holder, fills the class image (a box
 * class without attribute fallback) and remembers the class variable. A
 * menu method refuses the definition ("%s: old user interface objects not
 * supported", error); without a holder: "extern class install: no newmess
 * defined" (bug). */
KIV_EXPORT void setup(t_messlist **ident, method makefun, method freefun, short size,
                      method menufun, long type, ...) KIV_NOEXCEPT;
/* Appends a message with its codes (ints ending in 0; at most 7 and the 0
 * fit an entry). */
KIV_EXPORT void addmess(method f, const char *s, long type, ...) KIV_NOEXCEPT;
/* Appends "bang" (no codes), "int" (long), "float" (float). */
KIV_EXPORT void addbang(method f) KIV_NOEXCEPT;
KIV_EXPORT void addint(method f) KIV_NOEXCEPT;
KIV_EXPORT void addfloat(method f) KIV_NOEXCEPT;
/* Appends "in1".."in9" (long) / "ft1".."ft9" (float); another number posts
 * "inlet method out of range" and uses 1. */
KIV_EXPORT void addinx(method f, short n) KIV_NOEXCEPT;
KIV_EXPORT void addftx(method f, short n) KIV_NOEXCEPT;
/* Sets the record's class name and file name. */
KIV_EXPORT void class_setname(const char *obname, const char *filename) KIV_NOEXCEPT;
/* Adds a name under which the class is also registered. */
KIV_EXPORT void alias(const char *s) KIV_NOEXCEPT;
/* Sets the no-inlet byte of the class in entry 0 of the message list. */
KIV_EXPORT void class_noinlet(t_messlist *m) KIV_NOEXCEPT;
/* Posts "force_install: no longer supported" (bug); 0. */
KIV_EXPORT short force_install(void) KIV_NOEXCEPT;

/* ---- For the program's own old-style classes ---------------------------- */

/* Opens a record and makes it current: the new-method holder (or null),
 * class name, path id of the definition's folder (0: the program's own),
 * file name. */
KIV_EXPORT void c_setup(t_messlist *holder, struct symbol *classname, short pathid,
                        struct symbol *filename) KIV_NOEXCEPT;
/* Fills the current record's class image. */
KIV_EXPORT void c_new(struct symbol *name, method freefun, long size, long tiny, long noinlet) KIV_NOEXCEPT;
/* Appends a message (an interned name; codes ints ending in 0). */
KIV_EXPORT void c_addmess(method f, struct symbol *s, long type, ...) KIV_NOEXCEPT;
/* Completes the current record (builds and registers the class, registers
 * its aliases) and makes the previous record current. With a class
 * variable (or the one setup stored), the variable receives the message
 * list whose entry 0 holds the class. */
KIV_EXPORT void c_install(t_messlist **ident) KIV_NOEXCEPT;
/* On the first call builds the class through the definer (which calls c_new
 * and c_addmess) into *ident; then, every time, gives a new instance. */
KIV_EXPORT void *obj_new(t_messlist **ident, method definer) KIV_NOEXCEPT;
/* The same for a box class. */
KIV_EXPORT void *box_obj_new(t_messlist **ident, method definer) KIV_NOEXCEPT;
/* A new instance of the class in entry 0 of the list. */
KIV_EXPORT void *c_newobject(t_messlist *m) KIV_NOEXCEPT;
/* Sets the no-inlet byte of a class record. */
KIV_EXPORT void class_setnoinlet(t_kivclass *c) KIV_NOEXCEPT;
/* Adds the file name (less its plug-in suffix) to the current record's
 * aliases when it differs from the class name. */
KIV_EXPORT void check_alias(const char *filename, const char *classname) KIV_NOEXCEPT;

/* ---- The object maker --------------------------------------------------- */

/* The static object whose message list holds one creator per object name
 * that the legacy creation path makes, and "anything" for names to be
 * loaded. Typed sends to it create objects. Its message list is null until
 * the object maker is built at early start-up. */
KIV_EXPORT extern t_object g_kiv_qnewobj;

/* Kept for old plug-ins that still call it: does nothing. */
KIV_EXPORT void helpstring(void) KIV_NOEXCEPT;

KIV_END_C

#endif
