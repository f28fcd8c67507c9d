// Cross-file internals of atom buffers: the conversions the box layer and
// the binary file loaders use beside the exported calls.
#ifndef KIV_KERNEL_DATA_ATOMBUF_INTERNAL_H
#define KIV_KERNEL_DATA_ATOMBUF_INTERNAL_H

#include "kiv/atombuf.h"
#include "kiv/binbuf.h"
#include "kiv/symbol.h"

// Flags of atombuf_replaceargs: a missing argument becomes "#n" (else 0),
// and a replaced string object is kept (else freed).
enum : long {
    ATOMBUF_REPLACE_MARKMISSING = 1,
    ATOMBUF_REPLACE_KEEPSTRING = 2
};

// A new atom buffer of the binbuf's atoms from the cursor (p1, p2) to the
// end; first is the atom index of the cursor (the count is b_natoms less
// first). Null when memory ran out.
t_atombuf *atombuf_frombinbuf(void *b, t_atom_long p1, t_atom_long p2, t_atom_long first);
// atom_replacearg on every atom with the marker and the flags above: 1 when
// any atom was replaced.
short atombuf_replaceargs(t_atombuf *x, long ac, const t_atom *av, char marker, long flags);
// The atom-array counterpart of binbuf_gethandle: 0 with a new handle of the
// integers after the symbol s; 1 when the first atom is not s (or there are
// none); -1 when no handle could be had. Other atoms after the integers post
// the warning "extra baggage after %s".
long atombuf_gethandle(long ac, const t_atom *av, t_handle *h, t_atom_long *count, t_symbol *s);

#endif
