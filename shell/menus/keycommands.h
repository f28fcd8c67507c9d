// Key commands of the application object ("definecommand", "lookupcommand",
// "definecommandinstructions", "lookupcommandinstructions") and the queries
// the patcher canvas and the toolbars make of them. A binding record is a
// block of atoms: the argument count, 0, the message, the arguments; it
// stays valid for the run. Main thread only; the tables take no locks.
#ifndef KIV_APP_KEYCOMMANDS_H
#define KIV_APP_KEYCOMMANDS_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

// key, context, message, arguments...
void kivobj_definecommand(t_object *x, t_symbol *s, long ac, t_atom *av);
// context, key: the record as an object atom, or the empty symbol.
t_kiv_err kivobj_lookupcommand(t_object *x, t_symbol *s, long ac, t_atom *av, t_atom *rv);
// context, key, instructions.
void kivobj_definecommandinstructions(t_object *x, t_symbol *s, long ac, t_atom *av);
t_kiv_err kivobj_lookupcommandinstructions(t_object *x, t_symbol *s, long ac, t_atom *av, t_atom *rv);
// The key bound to insert the class, or null.
t_symbol *interface_lookupinsertobj(t_symbol *classname);
// Non-zero when the binding may run in a patcher of the class namespace.
long interface_keycommand_enabled(const t_atom *record, t_symbol *classnamespace);
void keycommands_reset_for_tests(void);

#endif
