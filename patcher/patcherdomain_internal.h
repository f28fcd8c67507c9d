// The two domain operations that plug-ins may not bind by name: the program
// keeps them under their names, unexported. Main thread.
#ifndef KIV_PATCHER_PATCHERDOMAIN_INTERNAL_H
#define KIV_PATCHER_PATCHERDOMAIN_INTERNAL_H

#include "kiv/patcherdomain.h"
#include "kiv/symbol.h"

// The graph registered for the object's patcher and the domain, or null.
extern "C" t_multigraph *patcherdomain_graph(t_object *x, t_symbol *domain);
// 1 when edge a fires before edge b: its cord ends further right, or as far
// right and lower.
extern "C" long patcherdomain_patchline_cmpfn(t_multiedge *a, t_multiedge *b);

#endif
