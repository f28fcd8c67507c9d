// Parameter listeners ("paramlistener": one parameter's value by long
// name) and info providers ("paraminfoprovider": the set of parameters of
// a top-level patcher), made by class name in "nobox":
//   object_new(nobox, "paramlistener", patcher, longname)
//   object_new(nobox, "paraminfoprovider", patcher)
// and attached to by their clients, who hear "modified" on the main thread.
#ifndef KIV_PATCHER_PARAMETERS_PARAMLISTEN_H
#define KIV_PATCHER_PARAMETERS_PARAMLISTEN_H

struct t_param_listener;
struct t_param_infoprovider;

// Registers both classes (parameter start-up, main thread); once.
void param_listen_initclasses();
// Makes sure the provider knows its hub and name table.
void param_infoprovider_verifyhub(t_param_infoprovider *x);

#endif
