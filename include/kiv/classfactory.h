/*
 * classfactory.h: what turns box text and creation messages into objects,
 * and the default attribute values of classes.
 *
 * Box text is sent as one message to the class factory of its patcher's
 * class name space: the first word is the message, the other words its
 * atoms. In the name space "box" the factory is the object maker bound to
 * "#N"; every other name space has one factory, a "nobox" object of the
 * class "jpatcher_classfactory" made on first request, registered under
 * the name space's name in the registry "jpatcher_classfactory" and kept
 * for the whole run. Whatever a factory makes becomes the newest object
 * (g_kiv_newest).
 *
 * A patcher also answers the fifteen creation messages of old-format text
 * ("button", "toggle", "slider", "message", "newobj", "newex", "comment",
 * "number", "flonum", "inlet", "outlet", "user", "bpatcher", "vpicture",
 * "preset"): the box is made from the position and the arguments, or, when
 * its class cannot be made, a placeholder 100 by 20 at that position. And
 * "setclassnamespace" (symbol), "setclass" / "clearclass" (direct: mark the
 * patcher and its subpatchers as an abstraction, or not).
 *
 * Prototypes: a class's prototype is the dictionary of the default values
 * of its attributes (their attribute attribute "default", else
 * "defaultname"), built when the class is registered. A box record takes
 * every prototype entry it lacks; a patcher with its own defaults object
 * overrides the prototype per class.
 *
 * Threads: main thread (creation binds "#P" and reads process-wide slots).
 */
#ifndef KIV_CLASSFACTORY_H
#define KIV_CLASSFACTORY_H

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct _dictionary;

/* A factory's own way of making objects: (name space, class name, count,
 * atoms) -> the object, or null. */
typedef t_object *(*t_classfactory_fn)(struct symbol *name_space, struct symbol *classname, long ac, t_atom *av);

/* The factory of the patcher's class name space: "#N"'s object for a null
 * patcher and for "box"; else the registered factory (made when missing).
 * Null only when none can be made. */
KIV_EXPORT t_object *jpatcher_getclassfactory(t_object *p) KIV_NOEXCEPT;
/* A new, unregistered factory of the name space with an optional function
 * (null: typed creation of the named class in the name space). */
KIV_EXPORT t_object *jpatcher_classfactory_new(struct symbol *name_space, t_classfactory_fn fn) KIV_NOEXCEPT;
/* The factory's "anything": makes the object of the message and makes it
 * the newest object; the object or null. */
KIV_EXPORT t_object *jpatcher_classfactory_anything(t_object *factory, struct symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;
/* Sets the patcher's class name space. */
KIV_EXPORT void jpatcher_setclassnamespace(t_object *p, struct symbol *name_space) KIV_NOEXCEPT;
/* Marks the patcher and every subpatcher as an abstraction / clears it. */
KIV_EXPORT void jpatcher_setclass(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT void jpatcher_clearclass(t_object *p) KIV_NOEXCEPT;

/* The old-format creation messages: the box made (its class's object for a
 * class found, else a placeholder), or null when refused ("user" without a
 * class name; "preset" while "_preset" is bound). */
KIV_EXPORT t_object *jpatcher_newinstance(t_object *p, struct symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;
/* The class and arguments an old-format creation message makes its box
 * from: the patcher, then the atoms ("user com" gives "comment" with
 * "twobytecomment" first; "vpicture" gives "fpic"); for a box class found
 * in the patcher's name space (any letter case) the class's own name and a
 * new dictionary holding "#P" first, and for "newex" and "newobj" that
 * dictionary alone, holding the box record. *outav is a new block that the
 * caller frees with sysmem_freeptr, and a dictionary as its first atom the
 * caller's too. Binds "#P" to the patcher (the caller gives the binding
 * back). 0, or -1 when refused (outputs 0 and null). */
KIV_EXPORT t_kiv_err jpatcher_newinstance_prepareargs(t_object *p, struct symbol **s, long ac, t_atom *av,
                                                      long *outac, t_atom **outav) KIV_NOEXCEPT;
/* The old-format box record of "newex" and "newobj" arguments (x, y, width,
 * font word, then the text) into the dictionary, whose "#P" names the
 * patcher: "donewobj" 1 for "newobj", "patching_rect" x y width 0,
 * "fontname" and "fontsize" from the font word, "linecount", and "text"
 * when there are more than four arguments and their text is not empty. */
KIV_EXPORT void jnewobj_stdargs(struct _dictionary *d, struct symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;
/* Makes a box: "newobject" with the dictionary ({"box": record} or a
 * record); the box, or null. */
KIV_EXPORT t_object *newobject_fromdictionary(t_object *p, struct _dictionary *d) KIV_NOEXCEPT;
/* Makes a box from formatted attribute text ("@kivclass comment @text
 * \"%s\" ..."): the text becomes the record (dictionary_sprintf) and the
 * patcher is sent "newobject" with {"box": record}; the box, or null. */
KIV_EXPORT t_object *newobject_sprintf(t_object *p, const char *fmt, ...) KIV_NOEXCEPT KIV_PRINTF(2, 3);

/* The next patcher's obex prototype table (the binding of
 * "##nextobexprototype##") / sets it and gives the previous one. */
KIV_EXPORT t_object *jpatcher_getnextobexprototype(void) KIV_NOEXCEPT;
KIV_EXPORT t_object *jpatcher_setnextobexprototype(t_object *prototype) KIV_NOEXCEPT;
/* The patcher's own prototype of the class (made through its defaults
 * object, with "#P" the patcher), or null when it has no defaults object. */
KIV_EXPORT struct _dictionary *jpatcher_getoverriddenprototype(t_object *p, t_kivclass *c) KIV_NOEXCEPT;

/* Builds the class's prototype from its attributes. 0. */
KIV_EXPORT t_kiv_err class_buildprototype(t_kivclass *c) KIV_NOEXCEPT;
/* One attribute's entry of the class's prototype. */
KIV_EXPORT void class_attr_prototype_cb(t_object *attr, t_kivclass *c) KIV_NOEXCEPT;
/* A new unlocked copy of the class's prototype (an empty dictionary when it
 * has none) that the caller frees; null for a null class. */
KIV_EXPORT struct _dictionary *class_cloneprototype(t_kivclass *c) KIV_NOEXCEPT;
/* Adds to the dictionary every prototype entry it lacks: the prototype of
 * the patcher bound to "#P" when it overrides the class's, else the
 * class's; in documents from before the modern look the attribute's
 * "legacydefault" instead. Objects are copied; one that cannot be posts
 * "dictionary_copyunique_defaults_cb: non-clonable entity for key %s; class
 * is %s" and leaves a null object. 0. */
KIV_EXPORT t_kiv_err dictionary_copyunique_defaults(struct _dictionary *d, t_kivclass *c) KIV_NOEXCEPT;

KIV_END_C

#endif
