// Declaring the attributes of the patcher layer's classes from tables: one
// row per attribute with its storage, accessors and the attributes of the
// attribute that the inspector and saving read.
#ifndef KIV_PATCHER_ATTRDECL_H
#define KIV_PATCHER_ATTRDECL_H

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/rect.h"
#include "kiv/types.h"

// Access flags of the attribute tables: read-write; read-only (neither code
// nor user may set); hidden from the user; read-only and hidden.
enum : long {
    ATTRDECL_RW = 0,
    ATTRDECL_RO = 0x202,
    ATTRDECL_HIDDEN = 0x300,
    ATTRDECL_RO_HIDDEN = 0x302
};

// No storage in the instance: the accessors compute the value.
constexpr long ATTRDECL_COMPUTED = -1;

struct attrdecl {
    const char *name;
    const char *type;    // "char", "long", "int32", "float64", "symbol", "object", "atom"
    long flags;          // ATTRDECL_* and attribute flag bits
    long offset;         // byte offset of the storage, or ATTRDECL_COMPUTED
    long count;          // 0: one value; n: a fixed array of n values
    method get;          // null: the storage's own accessor
    method set;
    // The attributes of the attribute, "|"-separated, each a name and its
    // value text: "label", "category" and "style" take the whole text (label
    // and category translated); "default" is read in the attribute's type,
    // "enumvals" as atoms (symbols translated), anything else as atoms; a
    // name alone stands for the value 1 ("save", "selfsave", "basic",
    // "paint", "invisible", "jboxattr").
    const char *extras;
};

// Declares the attribute of the row in the class; false when it cannot be
// made.
bool attrdecl_add(t_kivclass *c, const attrdecl &row);
// Adds the attribute attributes of an extras text to the class attribute.
void attrdecl_addextras(t_kivclass *c, const char *attrname, const char *type, const char *extras);

// While on, every message added to the class carries the attribute
// "undocumented" 1.
void attrdecl_sticky_undocumented(t_kivclass *c, bool on);
// Room for a getter's answer of n atoms (the caller's storage or a new
// block): 0, or the allocation's error.
t_kiv_err attrdecl_answer(long *ac, t_atom **av, long n);
// The first four numbers as a colour, alpha 1 when there are three; false
// for fewer, the colour untouched.
bool attrdecl_atoms_to_jrgba(long ac, const t_atom *av, t_jrgba *c);
// The colour as four float atoms.
void attrdecl_jrgba_to_atoms(const t_jrgba *c, t_atom *av);

#endif
