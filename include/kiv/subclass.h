/*
 * subclass.h: subclassing, methods of one object, transforms and commands.
 *
 * A subclass takes over its superclass's messages, attributes and
 * constructor (class_subclass) and calls up the chain with
 * class_super_construct and object_super_method. Which class's methods run
 * for an object while superclass methods run is kept per thread, so
 * superclass calls on different threads do not disturb one another.
 *
 * Methods of one object live in its obex and are consulted by every lookup
 * once the class carries flag 0x100000. Transforms mark messages that
 * describe an object's state as a dictionary; commands are named
 * operations of a class with an optional enabler that says whether the
 * command is available.
 *
 * Threads: classes are built on the main thread before they are
 * registered (class_subclass, class_addtransform, class_addcommand); the
 * other calls may run on any thread that may send to the object.
 */
#ifndef KIV_SUBCLASS_H
#define KIV_SUBCLASS_H

#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct kivclass;
struct symbol;
struct atom;
struct _dictionary;

/* ---- Subclassing ---------------------------------------------------------- */

/* Makes subclass a subclass of superclass: the superclass link, the header
 * bytes, flags and obex offset, the new and free methods where the
 * subclass has none, "originalfreefun", every message (its method object
 * marked "derived" with the superclass's name) and a clone of every
 * attribute. Both classes built, the subclass not yet registered, the
 * superclass registered. 0; -2 for a null class. */
KIV_EXPORT t_kiv_err class_subclass(struct kivclass *superclass, struct kivclass *subclass) KIV_NOEXCEPT;

/* For a subclass's new method: runs the superclass's new method with up to
 * 8 words so that it makes an instance of the subclass. The new object, or
 * null when the class has no superclass or the superclass cannot be
 * found. */
KIV_EXPORT void *class_super_construct(struct kivclass *c, ...) KIV_NOEXCEPT;
#define class_super_construct(...) class_super_construct(__VA_ARGS__, KIV_EIGHT_NULL_WORDS)
KIV_EXPORT void *class_super_construct_imp(struct kivclass *c, void *p1, void *p2, void *p3, void *p4,
                                           void *p5, void *p6, void *p7, void *p8) KIV_NOEXCEPT;

/* Calls the superclass's method for the message with up to 8 words, with
 * the object's class stack naming the superclass for the call. The
 * method's result; 0 after "object_super_method: no super class or method
 * for %s" (error) when there is no superclass or no such method. */
KIV_EXPORT void *object_super_method(t_object *x, struct symbol *s, ...) KIV_NOEXCEPT;
#define object_super_method(...) object_super_method(__VA_ARGS__, KIV_EIGHT_NULL_WORDS)
KIV_EXPORT void *object_super_method_imp(t_object *x, struct symbol *s, void *p1, void *p2, void *p3,
                                         void *p4, void *p5, void *p6, void *p7, void *p8) KIV_NOEXCEPT;

/* Calls the method of the class whose methods are running for the object
 * (its class stack, else its class) with up to 8 words, without looking at
 * methods of the object. The method's result; null after
 * "object_this_method: no method for %s" (error) when there is none. */
KIV_EXPORT void *object_this_method(t_object *x, struct symbol *s, ...) KIV_NOEXCEPT;
#define object_this_method(...) object_this_method(__VA_ARGS__, KIV_EIGHT_NULL_WORDS)
KIV_EXPORT void *object_this_method_imp(t_object *x, struct symbol *s, void *p1, void *p2, void *p3,
                                        void *p4, void *p5, void *p6, void *p7, void *p8) KIV_NOEXCEPT;

/* Sets the object's class stack for the calling thread (null: its own
 * class), giving the object its "class_stack" attribute first when it
 * lacks one. 0; -1 for a null object or when the attribute cannot be
 * made. */
KIV_EXPORT t_kiv_err object_class_stack_set(t_object *x, struct kivclass *c) KIV_NOEXCEPT;

/* ---- Methods of one object ------------------------------------------------ */

/* Gives the object a method of its own (name and type codes as for
 * class_addmethod, ending in 0, at most 7), replacing an earlier one of the
 * name; it receives a clone of each item of the object's "sticky_method"
 * table. Marks the class with flag 0x100000. 0; -2 for a null object; -1
 * when it cannot be stored. */
KIV_EXPORT t_kiv_err object_addmethod(t_object *x, method m, const char *name, ...) KIV_NOEXCEPT;
/* Removes the object's method of the name, freeing it (delete) or not
 * (chuck). 0; -2 for a null argument; -1 for an invalid object, one without
 * an obex or without methods of its own, or an absent name. */
KIV_EXPORT t_kiv_err object_deletemethod(t_object *x, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_chuckmethod(t_object *x, struct symbol *name) KIV_NOEXCEPT;
/* Stores the item in the object's obex table table_key (made with 7 slots
 * when absent; the table owns the item). 0; -2 for a null argument; -1
 * when the table cannot be made. */
KIV_EXPORT t_kiv_err object_sticky(t_object *x, struct symbol *table_key, struct symbol *item_key,
                                   t_object *item) KIV_NOEXCEPT;
/* Deletes one item (item_key not null and not "all"; -1 when there is no
 * table) or the whole table (-1 for an invalid object or one without an
 * obex): the deletion's result. */
KIV_EXPORT t_kiv_err object_sticky_clear(t_object *x, struct symbol *table_key,
                                         struct symbol *item_key) KIV_NOEXCEPT;

/* ---- Transforms -------------------------------------------------------------- */

/* Adds the message (code 9; m, or object_transform_parse when m is null)
 * and marks its method object with "transform" (the text), "transformlabel"
 * and "transformenabler" where given. 0; -2 for a null class or name. */
KIV_EXPORT t_kiv_err class_addtransform(struct kivclass *c, method m, const char *name,
                                        const char *enabler, const char *label,
                                        const char *transform) KIV_NOEXCEPT;
/* The dictionary the transform text of the class's message makes; stored
 * in *out too (the caller owns it). Null when the message has no transform
 * text or the text makes no dictionary. */
KIV_EXPORT struct _dictionary *object_transform_parse(t_object *x, struct symbol *name,
                                                      struct _dictionary **out) KIV_NOEXCEPT;

/* ---- Commands ----------------------------------------------------------------- */

/* The function types of commands: a command is called like a method of
 * code 14, an enabler answers non-zero when the command is available. */
typedef t_kiv_err (*t_command_fn)(t_object *x, struct symbol *s, long ac, struct atom *av,
                                  struct atom *rv);
typedef long (*t_enabler_fn)(t_object *x, struct symbol *s);

/* Adds the command: the message of the name (code 14; handler, or else the
 * command itself) and the command and enabler in the class's "commandtab"
 * and "enablertab". 0; -2 for a null class or name, or with neither a
 * command nor a handler. */
KIV_EXPORT t_kiv_err class_addcommand(struct kivclass *c, method cmd, method enabler,
                                      method handler, const char *name) KIV_NOEXCEPT;
/* 0 and the command (enabler) of the object's class for the name; -1 when
 * there is none or out is null. */
KIV_EXPORT t_kiv_err object_getcommand(t_object *x, struct symbol *name, method *out) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_getenabler(t_object *x, struct symbol *name, method *out) KIV_NOEXCEPT;
/* The enabler's answer for the command; 0 when it has no enabler. */
KIV_EXPORT long object_commandenabled(t_object *x, struct symbol *name) KIV_NOEXCEPT;
/* Runs the command with the atoms: its result; 0 when there is none. */
KIV_EXPORT t_kiv_err object_handlecommand(t_object *x, struct symbol *name, long ac,
                                          struct atom *av, struct atom *rv) KIV_NOEXCEPT;

KIV_END_C

#endif
