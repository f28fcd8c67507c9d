// What the views ask of a patcher's parameter mappings: whether its mapping
// mode is on and for which source type, whether a parameter is mapped for
// a type, deleting that mapping (one undoable step) and naming the
// parameter that learns the next control. Not exported: plug-ins use the
// mapping layer's messages. Main thread.
#ifndef KIV_PATCHER_MAPPINGQUERIES_H
#define KIV_PATCHER_MAPPINGQUERIES_H

#include "kiv/types.h"

struct object;
struct symbol;

// Whether mapping (learn) mode is on for the top patcher; *srctype (when
// given) receives the source type being mapped, the empty symbol when off.
long parameter_map_ismapping(struct object *x, struct symbol **srctype);
long parameter_map_ismapped(struct object *x, struct symbol *srctype, struct symbol *dstname);
t_kiv_err parameter_map_deletemap_forsource(struct object *x, struct symbol *srctype, struct symbol *dstname);
// In mapping mode, the named parameter's box learns (null: none does).
void parameter_map_setlearning_forparameter(struct object *o, struct symbol *dstname);

#endif
