/*
 * jnewobj.h: the object box ("newobj", also "newex").
 *
 * An object box holds the object its text names: the first word is a
 * class (found in any letter case), the other words are its arguments. A
 * user-interface class named in any letter case makes a box of that class
 * instead, at the same place, the other words as its attribute arguments;
 * "p" and "patcher" make a subpatcher, saved under "patcher" in the box's
 * record; a name that finds nothing posts "<name>: No such object" for the
 * box, which then holds a placeholder and keeps its text (written back as
 * "text"). Text holding a semicolon, or a comma or semicolon as a
 * separator, is refused with "object box has comma or semicolon". A record
 * with "noeval" (or no text) gives a placeholder with one inlet and one
 * outlet.
 *
 * When the user ends editing the box's text ("enter"), a box whose object
 * can take the text again (a subpatcher retyped as a subpatcher, or a
 * class that asks for it) keeps its object and cords and hands it the new
 * words; any other text makes a new box in its place, with its id, place
 * and cords. A substitution defined for a first word replaces the whole
 * typed text by its own.
 *
 * Threads: main thread.
 */
#ifndef KIV_JNEWOBJ_H
#define KIV_JNEWOBJ_H

#include "kiv/atom.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct _dictionary;

/* ---- Completion and class information -----------------------------------------
 * While the user types, the completion asks the box (its "autocompletion"
 * message answers the box itself) for class names: "autocompletion_query"
 * (text, type 0 names beginning with the text, 1 and 2 further matches, 3
 * a combined search; out count, out names and out kinds (new arrays of
 * symbols the caller frees with sysmem_freeptr), out history table (text ->
 * recency number, a new hash table the caller frees, or null), out sort
 * flag, always 1). "tokenmode" (text, cursor offset, out start): 0 in the
 * class name, 1 in the arguments, 2 in the attributes. "replacenametext"
 * (name, text, unused, out new text the caller frees, out selection start
 * and end). "getdescription", "getnametextandicon", "getargumentinfo" and
 * "getattributeinfo" answer from the class information, whose texts the
 * records point into (they are not copies). */

/* One documented argument of a class. */
typedef struct _jnewobj_argumentinfo {
    struct symbol *name;
    const char *fullname;
    const char *type;
    const char *digest;
    const char *description;
    long optional;
} t_jnewobj_argumentinfo;

/* One settable documented attribute of a class. */
typedef struct _jnewobj_attributeinfo {
    struct symbol *name;
    const char *type;
    const char *description;
    const char *digest;
    char flag;
    long size;
    const char *defaultvalue;
} t_jnewobj_attributeinfo;

/* The class information of a class in a name space as a dictionary the
 * caller does not own, or null. */
typedef struct _dictionary *(*t_jnewobj_classinfo_fn)(struct symbol *name_space, struct symbol *classname);
/* Installs the class information the boxes answer from (null: none, the
 * default). */
KIV_EXPORT void jnewobj_set_classinfo(t_jnewobj_classinfo_fn fn) KIV_NOEXCEPT;

/* Defines the substitution for the word: the atoms as one text, replacing
 * an earlier one; nothing is stored for an empty text. Kept for the run. */
KIV_EXPORT void substitute_set(struct symbol *name, long ac, t_atom *av) KIV_NOEXCEPT;

KIV_END_C

#endif
