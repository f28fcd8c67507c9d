// Placing a new object box to type into: the double-click on the empty
// canvas and the typing of a key over it land here.
#include "kiv/dictionary.h"
#include "ui/view/patcherview.h"

t_object *patcherview_inserttextobj_autocomplete(t_object *, long, t_atom *, long, double, double) { return nullptr; }

t_kiv_err patcherview_doinsert(t_object *, struct _dictionary *) { return -1; }
