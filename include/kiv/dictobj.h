/*
 * dictobj.h: named dictionaries, and conversions between dictionaries,
 * atoms and text.
 *
 * A dictionary is reachable by name once it is registered in the registry
 * name group "dictionary" (kiv/registry.h). Objects and plug-ins pass
 * dictionaries in messages as the two atoms "dictionary" and a registered
 * name; a name may also travel as the single symbol "obj:dictionary:" +
 * name, which is understood only while the name is registered. Unnamed
 * dictionaries get unique names of the form "u" and nine digits
 * (symbol_unique).
 *
 * Key paths: "a::b::c" names the key c of the dictionary held under b of
 * the dictionary held under a; a segment "list[2]" reaches the dictionary
 * that is value 2 (from 0) of list, unless a dictionary is held under the
 * literal key "list[2]", which is taken first.
 *
 * Dictionary syntax is a compact text form: key : value ... key2 : { k : v }.
 * Blanks separate tokens; ":" joins a key to its values (all tokens up to
 * the next key at the same level); braces hold a nested dictionary; double
 * quotes make one token of text holding blanks, colons or braces, and a
 * quoted "{", "}" or ":" is a value, never structure. A key without values
 * gets the string "*". A value token is a number only when it reads as a
 * plain decimal number ("1e5" stays the string "1e5"); one value is stored
 * as it is, several as an array.
 *
 * Results are 0 for success, -1 for failure, -2 for a null out pointer
 * and -4 when memory ran out, unless said otherwise.
 *
 * Threads: any thread. Each dictionary call takes the dictionary's own
 * lock; the registry serialises registration.
 */
#ifndef KIV_DICTOBJ_H
#define KIV_DICTOBJ_H

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* The bytes an error text of dictobj_dictionaryfromstring needs,
 * terminator included: longer parser texts are cut to fit. */
#define DICTOBJ_ERRORSTRING_SIZE 256

/* ---- Registry ------------------------------------------------------------ */

/* Registers the dictionary under *name in the "dictionary" name group. A
 * null *name or the empty symbol: a unique name is made and written back.
 * The object now registered: normally d; when another dictionary holds the
 * name already, that one (with one more reference) and d is freed. Null
 * for a null d or name pointer, or when the name is held by an object of
 * another class (d is then freed). */
KIV_EXPORT t_dictionary *dictobj_register(t_dictionary *d, struct symbol **name) KIV_NOEXCEPT;
/* Gives up one registration of d (object_unregister's result). */
KIV_EXPORT t_kiv_err dictobj_unregister(t_dictionary *d) KIV_NOEXCEPT;
/* A new deep copy of the dictionary registered under the name (the
 * caller's), or null. The registered one is held while it is copied. */
KIV_EXPORT t_dictionary *dictobj_findregistered_clone(struct symbol *name) KIV_NOEXCEPT;
/* The dictionary registered under the name with one more reference, or
 * null. Give the reference back with dictobj_release. */
KIV_EXPORT t_dictionary *dictobj_findregistered_retain(struct symbol *name) KIV_NOEXCEPT;
/* Gives back one reference (object_release): the dictionary is freed with
 * its last one. */
KIV_EXPORT t_kiv_err dictobj_release(t_dictionary *d) KIV_NOEXCEPT;
/* The name d is registered under in the "dictionary" group, or null. */
KIV_EXPORT struct symbol *dictobj_namefromptr(t_dictionary *d) KIV_NOEXCEPT;

/* ---- Keys -------------------------------------------------------------------- */

/* Resolves a key path in d. The key atom is a symbol, a long (its decimal
 * text) or a string object; any other atom gives -1. Without "::" the key
 * is the whole text in d. With "::", every segment but the last must name
 * a dictionary (see the top of this file); with create non-zero a missing
 * one is made empty and stored under the segment's text, otherwise
 * "no dictionary named %s, cannot access values" is posted (object error
 * of x) with the segment and -1 given. With index not null, a last key
 * "name[n]" gives the key name and writes n (decimal) to *index; *index is
 * left as it was otherwise. 0 with *subdict and *subkey set. */
KIV_EXPORT t_kiv_err dictobj_key_parse(t_object *x, t_dictionary *d, t_atom *akey, long create,
                                       t_dictionary **subdict, struct symbol **subkey, long *index) KIV_NOEXCEPT;

/* ---- Atoms ------------------------------------------------------------------ */

/* Copies ac atoms from src to dst (room for ac atoms; flags: pass 0).
 * Atoms naming or holding dictionaries become atoms holding new deep
 * copies, owned by whoever keeps dst: a "dictwrap", "dictionary" or
 * "string" object is cloned (a dictwrap: its dictionary), and a single
 * symbol "obj:dictionary:" + a registered name gives a copy of that
 * dictionary. Any other object is copied as the same pointer; every other
 * atom unchanged. */
KIV_EXPORT void dictobj_convertatoms(long ac, const t_atom *src, long flags, t_atom *dst) KIV_NOEXCEPT;
/* dictobj_atom_safety_flags(a, 0). */
KIV_EXPORT long dictobj_atom_safety(t_atom *a) KIV_NOEXCEPT;
/* Makes an object atom safe to send: a dictionary becomes the single
 * symbol of its registered name (flags 1: an unnamed one is registered
 * under a unique name, a named one gets one more reference that the caller
 * gives back with dictobj_release); an unnamed one without
 * flag 1 becomes "<dictionary-object>"; an atom array "<atomarray-object>",
 * a string object "<string-object>", any other object "<other-object>".
 * 1 when the atom was replaced, 0 when it held no object. */
KIV_EXPORT long dictobj_atom_safety_flags(t_atom *a, long flags) KIV_NOEXCEPT;
/* Gives back one reference of the dictionary the atom holds; other atoms
 * are ignored. */
KIV_EXPORT void dictobj_atom_release(t_atom *a) KIV_NOEXCEPT;
/* The type name of a value: "null" (nothing), "int", "float", "symbol", an
 * object's class name ("array" for an atom array); the empty symbol for a
 * null atom or object and any other type. */
KIV_EXPORT struct symbol *dictobj_atomtotype(const t_atom *a) KIV_NOEXCEPT;
/* dictobj_outlet_atoms_prefix(outlet, null, ac, av). */
KIV_EXPORT void dictobj_outlet_atoms(void *outlet, long ac, t_atom *av) KIV_NOEXCEPT;
/* Sends atoms that may hold dictionaries, after the prefix as selector when
 * it is neither null nor empty. One dictionary is sent as "dictionary" and
 * its registered name (registered under a unique name when it has none; it
 * stays so); one other object as its placeholder symbol; several atoms
 * with the objects made safe (flags 1), the references taken for that
 * being given back when the send returns. */
KIV_EXPORT void dictobj_outlet_atoms_prefix(void *outlet, struct symbol *prefix, long ac, t_atom *av) KIV_NOEXCEPT;

/* ---- Text ---------------------------------------------------------------------- */

/* Translates dictionary syntax into JSON text in a new memory block that
 * the caller frees with sysmem_freeptr; *jsonsize excludes the terminating
 * zero. Keys and strings are escaped as JSON wants them. 0; -2 for a null
 * argument; -1 (nothing made) when braces nest deeper than the JSON reader
 * accepts (JSONREADER_MAXDEPTH); -4 without memory. */
KIV_EXPORT t_kiv_err dictobj_jsonfromstring(long *jsonsize, char **json, const char *str) KIV_NOEXCEPT;
/* Parses dictionary syntax (or JSON text with str_is_json non-zero) into a
 * new dictionary in *d (the caller's; a dictionary *d held before is freed
 * first). 0; -2 for a null d; -1 when no parser can be made, the
 * translation fails or the text gives no dictionary; the parser's code on
 * a parse error, with its error text (cut to DICTOBJ_ERRORSTRING_SIZE - 1
 * bytes) in errorstring when given, else the console line
 * "dict_dictionaryfromstring(): json parsing failed to produce dictionary \n". */
KIV_EXPORT t_kiv_err dictobj_dictionaryfromstring(t_dictionary **d, const char *str, long str_is_json,
                                                  char *errorstring) KIV_NOEXCEPT;
/* The atoms' text (atom_gettext without backslash escapes) parsed as
 * dictionary syntax; dictobj_dictionaryfromstring's result. */
KIV_EXPORT t_kiv_err dictobj_dictionaryfromatoms(t_dictionary **d, long ac, t_atom *av) KIV_NOEXCEPT;
/* The first atom's text (a symbol or string object) as compressed JSON
 * when it begins with a digit and decompresses, as JSON when it (or the
 * decompressed text) begins with "{", else the atoms as dictionary syntax.
 * -1 for no atoms, a first atom of another kind or a decompression giving
 * no text; else 0, also when no dictionary resulted (*d stays null: pass a
 * null *d and test it). msg is not used. */
KIV_EXPORT t_kiv_err dictobj_dictionaryfromatoms_extended(t_dictionary **d, struct symbol *msg, long ac,
                                                          t_atom *av) KIV_NOEXCEPT;
/* The dictionary as atoms: every key with values, in insertion order, as
 * key ":" values, a nested dictionary as "{" its atoms "}", the value
 * symbols "{", "}", ":" quoted ("\"{\""). With *ac and *av set on entry
 * the caller's block (from sysmem_newptr, *ac atoms) is used and may be
 * resized, else a new block is made; either way the caller frees the block
 * in *av and *ac is the number of atoms. 0; -1 for an empty result or no
 * memory (*av then holds what the caller must still free, or null). */
KIV_EXPORT t_kiv_err dictobj_dictionarytoatoms(t_dictionary *d, long *ac, t_atom **av) KIV_NOEXCEPT;
/* 1 when the candidate matches the template, else 0 (also for null): every
 * key of the template must be in the candidate with at least one value; a
 * template value "*" matches anything; one template dictionary matches a
 * candidate dictionary that matches it; otherwise the candidate holds at
 * least the template's values, place by place of the same type and value
 * (a symbol and a string object, or two string objects, of the same text
 * match). */
KIV_EXPORT long dictobj_validate(t_object *templatedict, t_object *candidate) KIV_NOEXCEPT;

/* ---- The dict object ------------------------------------------------------------ */

/* The change notification of a dict or dictwrap object x after d changed
 * (null: its own dictionary): d and, when d is a sub-dictionary, x's own
 * dictionary hear "modified"; so does every dict and dictwrap of x's name,
 * and a patcher holding one whose embed is on is marked dirty. Do not hold
 * a dictionary's lock when calling it. */
KIV_EXPORT void dictobj_modify(t_object *x, t_dictionary *d) KIV_NOEXCEPT;

/* What the coll exchange ("pull_from_coll", "push_to_coll") reads of an
 * object of the box class "coll", which is not part of the program: the
 * coll bound to a name holds that name and a list of elements. An element
 * is keyed by a symbol (flag 2) or an integer (flag 1); its values are
 * size atoms. */
typedef struct _dictobj_collelem {
    struct _dictobj_collelem *e_next; /* null after the last */
    t_atom_long e_flags;              /* 1: e_index is the key; 2: e_sym is the key (wins) */
    t_atom_long e_index;
    struct symbol *e_sym;
    long e_size;
    t_atom *e_data;
} t_dictobj_collelem;

typedef struct _dictobj_colllist {
    t_dictobj_collelem *l_head;       /* null when the coll is empty */
} t_dictobj_colllist;

typedef struct _dictobj_coll {
    t_object c_ob;
    struct symbol *c_name;            /* the name the coll is bound to */
    t_dictobj_colllist *c_list;       /* null: no element list */
} t_dictobj_coll;

KIV_STATIC_ASSERT(offsetof(t_dictobj_collelem, e_flags) == 8, "flags after the link");
KIV_STATIC_ASSERT(offsetof(t_dictobj_collelem, e_data) == 40, "values last");
KIV_STATIC_ASSERT(offsetof(t_dictobj_coll, c_name) == 32, "fields follow the object header");
KIV_STATIC_ASSERT(offsetof(t_dictobj_coll, c_list) == 40, "element list second");

KIV_END_C

#endif
