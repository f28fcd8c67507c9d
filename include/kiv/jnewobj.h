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

/* Defines the substitution for the word: the atoms as one text, replacing
 * an earlier one; nothing is stored for an empty text. Kept for the run. */
KIV_EXPORT void substitute_set(struct symbol *name, long ac, t_atom *av) KIV_NOEXCEPT;

KIV_END_C

#endif
