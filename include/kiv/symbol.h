/*
 * symbol.h: interned names.
 *
 * Every name of the system is a t_symbol made by gensym() and by nothing
 * else. A text has exactly one record for the whole run and records are
 * never freed or moved, so names are compared and hashed by address.
 */
#ifndef KIV_SYMBOL_H
#define KIV_SYMBOL_H

#include "kiv/types.h"

KIV_BEGIN_C

struct object;

/* The record: its text, then the object published under the name. Records
 * made at run time carry a third, private chain word after these two. */
typedef struct symbol {
    char *s_name;
    struct object *s_thing;
} t_symbol;

KIV_STATIC_ASSERT(sizeof(t_symbol) == 16, "symbol record is two words");
KIV_STATIC_ASSERT(offsetof(t_symbol, s_name) == 0, "name first");
KIV_STATIC_ASSERT(offsetof(t_symbol, s_thing) == 8, "thing second");

/* The unique record for the text, made if needed; null only when memory for
 * a new record could not be had. Any thread; finding an existing name takes
 * no lock. */
KIV_EXPORT t_symbol *gensym(const char *text);
/* The pre-made empty symbol, the last pre-declared record. */
KIV_EXPORT extern t_symbol *ps_;

KIV_END_C

#endif
