/*
 * attrdict.h: attribute arguments and dictionaries of attribute values.
 *
 * Creation arguments may end with groups that begin with an attribute name
 * argument, a symbol "@name" (an at sign and at least one more character;
 * a lone "@" is an ordinary value), and carry that attribute's values up to
 * the next such symbol. A saved object keeps its attribute values in a
 * dictionary under the attributes' names, one atom each (a number, a
 * symbol, a string object, an atom array for several values, or another
 * object). Classes call these from their new methods after giving their
 * attributes default values, so that the arguments override the defaults.
 *
 * Threads: the thread that makes the object. attr_dictionary_process and
 * attr_dictionary_check hold the dictionary's mutex (whatever its mode)
 * while they walk it, so the set methods they call run under that lock and
 * must not wait for a thread that needs this dictionary.
 */
#ifndef KIV_ATTRDICT_H
#define KIV_ATTRDICT_H

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* The index of the first attribute name argument; ac itself when there is
 * none, when ac is 0 or less or av is null. */
KIV_EXPORT long attr_args_offset(short ac, t_atom *av) KIV_NOEXCEPT;
/* Applies every argument group in order (leading atoms are the class's and
 * skipped): the object is sent the message named after the attribute with
 * the group's count and atoms (object_method), which reaches the
 * attribute's set accessor and notifies "attr_modified". A name the object
 * has no attribute for, or one the user may not set, posts the error
 * "%s: \"%s\" is not a valid attribute argument" (class name, attribute
 * name) and its group is skipped. A null av does nothing. */
KIV_EXPORT void attr_args_process(void *x, short ac, t_atom *av) KIV_NOEXCEPT;
/* Stores every argument group in the dictionary under the attribute name:
 * one value as that atom, two or more as an atom array, none not at all; a
 * later group replaces an earlier one of the same name in its place. A
 * null av does nothing. */
KIV_EXPORT void attr_args_dictionary(t_dictionary *d, short ac, t_atom *av) KIV_NOEXCEPT;

/* Applies a dictionary of attribute values in insertion order, passing
 * over "style", "parameter_enable", names without an attribute and
 * attributes marked not settable from dictionaries (0x10000000). An atom
 * array gives its atoms (its string objects become symbols in place),
 * unless the attribute's attribute "atomarray" is set, when the attribute
 * gets the array object itself; a string object gives the symbol of its
 * text; a null symbol the empty symbol. Then the theme colours are
 * post-processed, "parameter_enable" is applied, and every attribute's
 * modified flag is cleared, so restored values do not count as changes.
 * 0; -1 for a null object or dictionary. */
KIV_EXPORT t_kiv_err attr_dictionary_process(void *x, t_dictionary *d) KIV_NOEXCEPT;
/* Posts "invalid attribute %s" as an error of the object for every key
 * (except "#P" and "##parameter_prototype##") that names no attribute of
 * the object or one marked not settable from dictionaries. Changes
 * nothing. 0; -1 for a null object or dictionary. */
KIV_EXPORT t_kiv_err attr_dictionary_check(void *x, t_dictionary *d) KIV_NOEXCEPT;
/* The per-entry steps of the two walks above (the object as argument). */
KIV_EXPORT void attr_dictionary_process_cb(t_dictionary_entry *e, void *x) KIV_NOEXCEPT;
KIV_EXPORT void attr_dictionary_check_cb(t_dictionary_entry *e, void *x) KIV_NOEXCEPT;

/* When the object has an attribute "parameter_enable" and the dictionary a
 * non-null entry of that name, applies it (dictionary_getattribute). */
KIV_EXPORT void object_attr_parameter_process(t_object *x, t_dictionary *d) KIV_NOEXCEPT;

/* Sets one attribute of the object from a dictionary whose keys need not
 * match its name (pasting an attribute copied from another object): the
 * entry under the attribute's name; for a fill attribute also every key
 * beginning with the name, each set as an attribute of its own name; else
 * the first entry (insertion order) whose atoms fit the attribute's style
 * and current value ("rgba": a colour of the same count, or any count when
 * the attribute can follow a theme colour; "onoff": one long of at most 1;
 * otherwise the same count and types, floats and longs alike). The set's
 * result (object_attr_setvalueof_ext), or -1 when nothing fits. */
KIV_EXPORT t_kiv_err dictionary_applyattributes(t_dictionary *d, t_object *x, struct symbol *attrname) KIV_NOEXCEPT;

KIV_END_C

#endif
