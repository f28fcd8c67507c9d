/*
 * message.h: sending messages to objects by name.
 *
 * Two kinds of sending meet here. Typed sending (typedmess and its
 * relatives) carries a symbol and a list of atoms; the receiver's
 * message-list entry says what argument types its method wants, and the
 * atoms are checked and converted before the method is called with plain
 * values. Direct sending (object_method and its relatives) carries up to
 * eight machine words and calls the method with them unchanged. Both find
 * the method the same way: the object's own methods, its class's message
 * list (a scan by symbol address for up to 20 entries) or method table, its
 * attributes, a decorator object, a registered object named in the message,
 * and the class's "anything" method.
 *
 * Dispatch takes no lock: it reads class tables that registration made
 * read-only, and runs the method on the calling thread. Every function here
 * may be called from any thread that is allowed to run the receiver's
 * methods (the main thread or a scheduler thread). Argument conversion uses
 * a fixed buffer on the stack and never allocates.
 *
 * Methods are called with the native calling convention: at most eight
 * machine words; with converted atoms, no atoms, one to four atoms in any
 * mix of words and floats, or five to eight atoms that are all words.
 */
#ifndef KIV_MESSAGE_H
#define KIV_MESSAGE_H

#include <stdarg.h>

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* The newest object made through the object maker (the legacy creation
 * object): every creator called through it stores its result here, and the
 * patcher layer reads it after making a box. Written by the thread that
 * creates; read on the same thread right after. */
KIV_EXPORT extern t_object *g_kiv_newest;

/* ---- Typed sending --------------------------------------------------- */

/* Looks the message up (typedmess_lookup with strict 0) and calls the entry
 * (typedmess_fun). The method's result; null when nothing was called. The
 * count is a 16-bit value. */
KIV_EXPORT void *typedmess(t_object *x, t_symbol *s, short ac, t_atom *av) KIV_NOEXCEPT;

/* The entry that typed sending would call, or null. In order: the object's
 * own methods (classes with per-object methods), the class's message list or
 * method table (a direct-call-only entry, code 9, is replaced by the typed
 * wrapper for the message, if any), an attribute of that name (a message
 * "get" + name asks for the value), an "obj:namespace:name" message naming a
 * registered object, and the class's "anything" entry. A nonzero strict
 * turns off the last two. Failures post:
 *   a null object or bad magic: bug "typedmess: %s: corrupt object";
 *   nothing found: error "doesn't understand \"%s\"" on the object. */
KIV_EXPORT t_messlist *typedmess_lookup(t_object *x, t_symbol *s, long strict) KIV_NOEXCEPT;

/* Calls an entry with the atoms. Code 8: the method gets (object, message,
 * count, atoms). Other codes: the atoms are converted to the entry's codes
 * and the method gets the values. The object maker's methods get no object
 * argument and their result becomes g_kiv_newest. The method's result, or
 * null after an argument error, which posts:
 *   missing atoms: error "missing arguments for message \"%s\"";
 *   an atom of the wrong type: error "bad arguments for message \"%s\"";
 *   more atoms than codes: warning "%s: extra arguments for message \"%s\""
 *   (class name, message), after which the method is called with the atoms
 *   that fitted. */
KIV_EXPORT void *typedmess_fun(t_object *x, t_messlist *mess, t_symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;

/* Checks the atoms against the entry's codes and converts them into convav
 * (room for 8 atoms). 0 success; -1 a bad atom (and, for a code that is not
 * an argument type, the bug "unknown message argument type"); -2 more atoms
 * than codes (*convac is how many fitted); -3 missing arguments. Codes 5, 6
 * and 7 fill missing atoms with 0, 0.0 and the empty symbol. A null convav
 * only checks. */
KIV_EXPORT long typedmess_checkandconverttypes(t_messlist *mess, long ac, t_atom *av, long *convac,
                                               t_atom *convav) KIV_NOEXCEPT;

/* Call a method with converted atoms as native arguments (floats as
 * doubles, everything else as one word); ob_funcall puts the object first.
 * The message is used only in the error text. An unsupported mix (a float
 * among five or more atoms) posts the error "%s: %d: unknown argument
 * combination" with the message and the signature number (one hexadecimal
 * digit per atom, atom 0 lowest: 2 for a float, 1 for a word) and calls
 * nothing (null). */
KIV_EXPORT void *funcall(method fun, t_symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;
KIV_EXPORT void *ob_funcall(method fun, void *x, t_symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;

/* ---- Direct sending -------------------------------------------------- */

/* Calls the method that the message names with the object and up to eight
 * words, unchanged (no float arguments: they cannot be passed this way).
 * The method's result (the first word of a two-word result); 0 when nothing
 * was called. A null message posts the warning "trying to call NULL
 * method"; a null object or one without a message list posts the warning
 * "method %s called on invalid object". Where no method exists, an
 * attribute of that name is set or got, then a decorator object is asked,
 * and "getvalueof" answers one symbol atom "object (classname)" in a block
 * the caller frees (when the caller's count is 0 or its array null). */
KIV_EXPORT void *object_method(void *x, t_symbol *s, ...) KIV_NOEXCEPT;
#define object_method(...) object_method(__VA_ARGS__, KIV_EIGHT_NULL_WORDS)
KIV_EXPORT void *object_method_imp(void *x, void *s, void *p1, void *p2, void *p3, void *p4, void *p5,
                                   void *p6, void *p7, void *p8) KIV_NOEXCEPT;

/* Typed sending that also calls methods of codes 8 and 65 to 68 with
 * (object, message, count, atoms), and code 14 with the returned atom too;
 * code 9 is refused. A null message takes the first atom when it is a
 * symbol, else is "list". The returned atom (may be null) is cleared first.
 * 0 success; -1 when the object is invalid, nothing is found, the call is
 * refused or the arguments do not convert; a code-14 method's own result. */
KIV_EXPORT t_kiv_err object_method_typed(void *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) KIV_NOEXCEPT;
/* The call part of object_method_typed for an entry already found (null
 * entry: -1). */
KIV_EXPORT t_kiv_err object_method_typedfun(void *x, t_messlist *mp, t_symbol *s, long ac, t_atom *av,
                                            t_atom *rv) KIV_NOEXCEPT;

/* ---- Method queries -------------------------------------------------- */

/* The method function for the message. getfn posts the error "doesn't
 * understand \"%s\"" and gives nullfn when there is none; zgetfn gives 0
 * silently; egetfn gives nullfn silently. A null object or bad magic posts
 * the bug "getfn (%s): corrupt object" (or "zgetfn", "egetfn") and gives
 * nullfn. */
KIV_EXPORT method getfn(t_object *x, t_symbol *s) KIV_NOEXCEPT;
KIV_EXPORT method zgetfn(t_object *x, t_symbol *s) KIV_NOEXCEPT;
KIV_EXPORT method egetfn(t_object *x, t_symbol *s) KIV_NOEXCEPT;

/* The entry for the message: the "nonmethod" entry (method_false) for a
 * null object or a class without a message list, the "free" entry
 * (object_free) for "free", null when absent. */
KIV_EXPORT t_messlist *object_mess(t_object *x, t_symbol *s) KIV_NOEXCEPT;

/* The method object for the message: the object's own (its "methods" obex
 * table), else the class's method table; null when neither has one. */
KIV_EXPORT t_object *object_getmethod_object(t_object *x, t_symbol *s) KIV_NOEXCEPT;

/* The function a direct call of the message would run: object_free for
 * "free", the class's method (skipping method_false), an attribute
 * accessor, a decorated object's method; method_false when there is none.
 * Per-object methods are not consulted. my_object_getmethod gives 0 instead
 * of method_false. */
KIV_EXPORT method object_getmethod(void *x, t_symbol *s) KIV_NOEXCEPT;
KIV_EXPORT method my_object_getmethod(void *x, t_symbol *s) KIV_NOEXCEPT;

/* The function and the object that a direct call of the message would
 * reach, for callers that call repeatedly without the lookup. The function
 * is nullfn on every failure (attribute accessors and the default
 * "getvalueof" cannot be had this way: warnings "not allowed to get attr
 * method %s with object_method_get" and "not allowed to get getvalueof
 * method %s with object_method_get"). */
KIV_EXPORT method object_method_direct_getmethod(t_object *x, t_symbol *s) KIV_NOEXCEPT;
KIV_EXPORT void *object_method_direct_getobject(t_object *x, t_symbol *s) KIV_NOEXCEPT;

/* ---- Typed sending from other sources --------------------------------
 * Each builds the atoms, calls object_method_typed and gives its result
 * (0 success, -1 failure), then frees atoms it allocated. The array forms
 * build up to 2048 atoms on the stack and take a memory block above that;
 * a negative count, a nonzero count with a null array, or a block that
 * cannot be had (the memory layer reports it) gives -1 and sends nothing. */
KIV_EXPORT t_kiv_err object_method_parse(void *x, t_symbol *s, const char *text, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_method_binbuf(void *x, t_symbol *s, void *binbuf, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_method_attrval(void *x, t_symbol *s, t_symbol *attrname, void *obj, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_method_objval(void *x, t_symbol *s, void *obj, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_method_format(void *x, t_symbol *s, t_atom *rv, const char *fmt, ...) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_method_char(void *x, t_symbol *s, unsigned char v, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_method_long(void *x, t_symbol *s, t_atom_long v, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_method_float(void *x, t_symbol *s, float v, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_method_double(void *x, t_symbol *s, double v, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_method_sym(void *x, t_symbol *s, t_symbol *v, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_method_obj(void *x, t_symbol *s, void *v, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_method_char_array(void *x, t_symbol *s, long ac, const unsigned char *av,
                                              t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_method_long_array(void *x, t_symbol *s, long ac, const t_atom_long *av,
                                              t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_method_float_array(void *x, t_symbol *s, long ac, const float *av, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_method_double_array(void *x, t_symbol *s, long ac, const double *av, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_method_sym_array(void *x, t_symbol *s, long ac, t_symbol *const *av, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_method_obj_array(void *x, t_symbol *s, long ac, void *const *av, t_atom *rv) KIV_NOEXCEPT;

/* ---- Direct calls of a known method in the code-14 form --------------
 * Each calls fn (object, message, count, atoms, returned atom) and gives
 * its result; -2 when fn is null; -1, nothing called, when an array's
 * atoms cannot be built. Sources as above. */
typedef t_kiv_err (*method_typed)(void *x, t_symbol *s, long ac, t_atom *av, t_atom *rv);

KIV_EXPORT t_kiv_err call_method_typed(method_typed fn, void *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err call_method_parse(method_typed fn, void *x, t_symbol *s, const char *text, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err call_method_binbuf(method_typed fn, void *x, t_symbol *s, void *binbuf, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err call_method_attrval(method_typed fn, void *x, t_symbol *s, t_symbol *attrname, void *obj,
                                         t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err call_method_objval(method_typed fn, void *x, t_symbol *s, void *obj, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err call_method_format(method_typed fn, void *x, t_symbol *s, t_atom *rv, const char *fmt,
                                        ...) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err call_method_char(method_typed fn, void *x, t_symbol *s, unsigned char v, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err call_method_long(method_typed fn, void *x, t_symbol *s, t_atom_long v, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err call_method_float(method_typed fn, void *x, t_symbol *s, float v, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err call_method_double(method_typed fn, void *x, t_symbol *s, double v, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err call_method_sym(method_typed fn, void *x, t_symbol *s, t_symbol *v, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err call_method_obj(method_typed fn, void *x, t_symbol *s, void *v, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err call_method_char_array(method_typed fn, void *x, t_symbol *s, long ac,
                                            const unsigned char *av, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err call_method_long_array(method_typed fn, void *x, t_symbol *s, long ac,
                                            const t_atom_long *av, t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err call_method_float_array(method_typed fn, void *x, t_symbol *s, long ac, const float *av,
                                             t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err call_method_double_array(method_typed fn, void *x, t_symbol *s, long ac, const double *av,
                                              t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err call_method_sym_array(method_typed fn, void *x, t_symbol *s, long ac, t_symbol *const *av,
                                           t_atom *rv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err call_method_obj_array(method_typed fn, void *x, t_symbol *s, long ac, void *const *av,
                                           t_atom *rv) KIV_NOEXCEPT;

/* ---- Creation from other sources -------------------------------------
 * Each builds the atoms and calls object_new_typed_flags (namespace,
 * classname, count, atoms, 0); the new object or null. */
KIV_EXPORT void *object_new_parse(t_symbol *name_space, t_symbol *classname, const char *text) KIV_NOEXCEPT;
KIV_EXPORT void *object_new_binbuf(t_symbol *name_space, t_symbol *classname, void *binbuf) KIV_NOEXCEPT;
KIV_EXPORT void *object_new_attrval(t_symbol *name_space, t_symbol *classname, t_symbol *attrname, void *obj) KIV_NOEXCEPT;
KIV_EXPORT void *object_new_objval(t_symbol *name_space, t_symbol *classname, void *obj) KIV_NOEXCEPT;
KIV_EXPORT void *object_new_format(t_symbol *name_space, t_symbol *classname, const char *fmt, ...) KIV_NOEXCEPT;

/* ---- Typed wrappers ---------------------------------------------------
 * A typed wrapper lets typed sending reach a method declared for direct
 * calls only (code 9): when the entry found has first code 9, the wrapper
 * stored for the message is called instead, with the atoms converted to
 * the wrapper's codes. Main thread, while the class is built. */

/* Stores {gensym(name), fn, codes up to a 0, at most 7} under the name in
 * the class's "typedwrapper" table (made with 59 slots), replacing an
 * earlier one. 0; -2 for a null class or when the table cannot be made. */
KIV_EXPORT t_kiv_err class_addtypedwrapper(t_kivclass *c, method fn, const char *name, ...) KIV_NOEXCEPT;
/* The class's wrapper entry, or null. Any thread. */
KIV_EXPORT t_messlist *class_typedwrapper_get(t_kivclass *c, t_symbol *s) KIV_NOEXCEPT;
/* For a class with per-object methods, the object's own "typedwrapper"
 * obex table first; then the class's; null when neither has one. */
KIV_EXPORT t_messlist *object_typedwrapper_get(t_object *x, t_symbol *s) KIV_NOEXCEPT;

/* ---- Other ------------------------------------------------------------ */

/* Replaces the argument references in the atoms, in place, by the
 * "arguments" of the patcher the object was made in. -1 when the object
 * has no patcher; else 0. */
KIV_EXPORT t_kiv_err object_replaceargs(void *x, long ac, t_atom *av, char flag1, char flag2) KIV_NOEXCEPT;

/* A method that does nothing (0); classes register it under message names
 * that are no longer served. */
KIV_EXPORT void *object_method_obsolete(void *x, t_symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;

KIV_END_C

#endif
