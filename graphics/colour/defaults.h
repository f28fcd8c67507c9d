// The Object Defaults: per class, the user's default of attributes whose
// class names their default ("defaultname"). A store is a "defaults"
// object whose attributes are the defaults ("<class>_<attribute>"); the
// global store serves the program, a patcher may keep one of its own in
// its obex under "defaults". Main thread.
#ifndef KIV_GRAPHICS_COLOUR_DEFAULTS_H
#define KIV_GRAPHICS_COLOUR_DEFAULTS_H

#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcherservices.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

extern "C" {
// The global store, made (with its class) on first use.
t_object *defaults_getinstance(void);
// Start-up and shut-down steps: the store's attribute table becomes
// read-only; nothing is written at the end.
void defaults_startup(void);
void defaults_shutdown(void);
}

// A further store: empty, no transaction.
t_object *defaults_new();
// Registers the class attribute with the global store (refreshing a
// default it already has).
void defaults_register(t_kivclass *c, t_object *attr);
t_object *defaults_class_attr_get(t_object *store, t_symbol *classname, t_symbol *attrname);
// 0 and the user default of the attribute for the object's class (*owned
// 1: the caller frees the atoms); -1 when there is none.
t_kiv_err defaults_attr_getvalueof(t_object *x, t_symbol *attrname, long *ac, t_atom **av, char *owned);
// 1 when the object's present value equals its user default.
long defaults_comparevalue(t_object *x, t_symbol *attrname);
t_kiv_err defaults_setdefaultvalue(t_object *x, t_defaults_change *change);
void defaults_update_transaction_begin(t_object *store);
void defaults_update_transaction_end(t_object *store);
t_kiv_err defaults_update_transaction_object_apply(t_object *store, t_object *x);
t_dictionary *defaults_createoverriddenprototype(t_object *store, t_kivclass *c);

#endif
