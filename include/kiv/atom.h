/*
 * atom.h: the one value type of the message system.
 */
#ifndef KIV_ATOM_H
#define KIV_ATOM_H

#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct object;

/* Type codes held by atoms, and (5 to 9, 14) argument codes of message
 * lists that share the numbering. */
enum {
    A_NOTHING = 0,
    A_LONG = 1,
    A_FLOAT = 2,
    A_SYM = 3,
    A_OBJ = 4,
    A_DEFLONG = 5,
    A_DEFFLOAT = 6,
    A_DEFSYM = 7,
    A_GIMME = 8,
    A_CANT = 9,
    A_SEMI = 10,
    A_COMMA = 11,
    A_DOLLAR = 12,
    A_DOLLSYM = 13,
    A_GIMMEBACK = 14
};

union word {
    t_atom_long w_long;
    t_atom_float w_float;
    struct symbol *w_sym;
    struct object *w_obj;
};

/* A 16-byte tagged value: a signed 16-bit type code, then one 8-byte word. */
typedef struct atom {
    short a_type;
    union word a_w;
} t_atom;

KIV_STATIC_ASSERT(sizeof(t_atom) == 16, "atom is 16 bytes");
KIV_STATIC_ASSERT(offsetof(t_atom, a_type) == 0, "type code at offset 0");
KIV_STATIC_ASSERT(sizeof(((t_atom *)0)->a_type) == 2, "type code is 16-bit");
KIV_STATIC_ASSERT(offsetof(t_atom, a_w) == 8, "value word at offset 8");

KIV_END_C

#endif
