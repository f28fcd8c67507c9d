// Cross-file internals of saved attributes: the name order every record of
// the patcher layer is written in, and applying a saved record.
#ifndef KIV_PATCHER_SAVEDATTR_INTERNAL_H
#define KIV_PATCHER_SAVEDATTR_INTERNAL_H

#include "kiv/dictionary.h"
#include "kiv/symbol.h"

// Sorts the names by the byte order of their texts; gives the count.
long savedattr_sortednames(long count, t_symbol **names);
// Sets, for each attribute named in the saved record, the attributes of that
// attribute the record holds (the attribute made the object's own first).
// Names the object has no attribute for are skipped.
void savedattr_apply(void *x, t_dictionary *saved);

#endif
