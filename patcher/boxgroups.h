// Box groups inside the patcher: the group record's operations that the
// controller's steps, removal, text entry, replacement and paste call.
// Every operation takes the view that acts (may be null) and the patcher
// (null: the view's). Main thread only.
#ifndef KIV_PATCHER_BOXGROUPS_H
#define KIV_PATCHER_BOXGROUPS_H

#include <vector>

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jboxgroup.h"
#include "kiv/object.h"
#include "patcher/boxgroupframes.h"

struct t_jboxgroup;

void jboxgroup_initclass();
t_jboxgroup *jboxgroup_new(long count, t_atom *atoms);
// Takes the box out of the group; 1 when that deleted the group.
long jboxgroup_removebox(t_jboxgroup *g, t_object *box, t_object *view);
void jboxgroup_show(t_jboxgroup *g, t_object *view);
void jboxgroup_updaterect(t_jboxgroup *g, t_object *view);

t_kiv_err patcherview_appendtogroup_withboxes(t_object *view, t_object *patcher, long count, t_atom *atoms,
                                              long *outcount, t_atom **outatoms);
t_kiv_err patcherview_removefromgroup_withboxes(t_object *view, t_object *patcher, long count, t_atom *atoms,
                                                long *outcount, t_atom **outatoms);
long patcherview_removalwoulddeletegroup(t_object *view, t_object *patcher, long count, t_atom *atoms,
                                         std::vector<t_jboxgroup *> *out);
t_kiv_err patcherview_freegroup_withboxes(t_object *view, t_object *patcher, long count, t_atom *atoms);
t_kiv_err patcherview_appendgroupstodictionary(t_object *patcher, t_dictionary *d, long count, t_atom *atoms);

// The log of the groups made meanwhile (a paste's).
void jboxgroup_beginlognewgroups();
long jboxgroup_loggedgroupscount();
t_kiv_err jboxgroup_boxes_forloggedgroup(long index, long *count, t_atom **atoms);
void jboxgroup_endlognewgroups();

#endif
