/*
 * object.h: the header that begins every instance of a kernel class.
 *
 * Only the record is here yet; the calls that create, free and query
 * objects join it with the object model.
 */
#ifndef KIV_OBJECT_H
#define KIV_OBJECT_H

#include "kiv/types.h"

KIV_BEGIN_C

struct messlist;
struct inlet;
struct outlet;

/* The magic word of a valid object; freeing an object clears it. */
#define KIV_OBJECT_MAGIC 0x68cebd9bL

/*
 * The object header. o_messlist points at entry 1 of the class's message
 * list, so entry 0, just before it, holds the class. A class with the small
 * header gives its instances only the first two words.
 */
typedef struct object {
    struct messlist *o_messlist;
    t_ptr_int o_magic;
    struct inlet *o_inlet;
    struct outlet *o_outlet;
} t_object;

KIV_STATIC_ASSERT(sizeof(t_object) == 32, "object header is four words");
KIV_STATIC_ASSERT(offsetof(t_object, o_messlist) == 0, "message list first");
KIV_STATIC_ASSERT(offsetof(t_object, o_magic) == 8, "magic word second");
KIV_STATIC_ASSERT(offsetof(t_object, o_inlet) == 16, "first inlet third");
KIV_STATIC_ASSERT(offsetof(t_object, o_outlet) == 24, "first outlet fourth");

KIV_END_C

#endif
