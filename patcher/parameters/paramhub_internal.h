// Cross-file internals of the parameter hub: the hub record, its two
// parameter sets and pending buffers, and the functions the hub's files
// share. The hub gathers the parameters of a patcher tree for a host.
//
// Threads: everything runs on the main thread except the host calls
// (automation, modulation, the tick and the index queries), which may come
// from any thread. Host calls read the current set only between
// param_hub_host_enter and param_hub_host_leave; the main thread retires a
// set (frees its arrays, lets its objects go) only once no host call holds
// it, so a host never reads a freed array. Host calls take no other lock
// than the pending mutex and allocate nothing.
#ifndef KIV_PATCHER_PARAMETERS_PARAMHUB_INTERNAL_H
#define KIV_PATCHER_PARAMETERS_PARAMHUB_INTERNAL_H

#include <atomic>
#include <unordered_map>
#include <vector>

#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/systhread.h"
#include "patcher/parameters/paramobject_internal.h"

// The validity word a parameter carries while it exists.
constexpr uint32_t PARAM_VALID = 0x68cebd9b;

// Change-context codes the hub opens around what it changes.
enum : t_atom_long { PARAM_CONTEXT_ENDRESTOREPRESET = 0x10000905, PARAM_CONTEXT_FILEREF = 0x10000906 };

// One parameter set: the tree's parameters in order, the host parameters
// by host index, the remote controls and the file references.
struct t_param_hub_data {
    std::vector<t_param_object *> list;   // by order, then long name
    std::vector<t_param_object *> counted;  // the host parameters gather counted, in list order
    t_param_object **host;                // host-count slots, or null
    t_atom_long hostcount;                // -1 while empty
    t_object **remotes;
    t_atom_long remotecount;
    t_hashtab *filerefs;  // long name to File parameter (not owned)
    std::vector<t_param_object *> filereflist;
    t_atom_long filerefcount;
    // The long names of the list's members, one bit each by hash: every
    // member's name has its bit (a name that left may keep one). Empty
    // while unknown; built again when a listed parameter was renamed since
    // (names_epoch).
    std::vector<uint64_t> namebits;
    uint64_t names_epoch;
    char attached;
    std::atomic<int32_t> readers;  // host calls reading the set now
};

// A marked parameter waiting for the tick.
struct param_hub_pending_entry {
    t_param_object *param;
    t_atom_long notify;
};

struct param_hub_pending {
    t_atom_long count;
    t_atom_long capacity;
    param_hub_pending_entry *entries;  // capacity entries, zeroed when empty
};

// The hub. Main-thread fields unless said.
struct t_param_hub {
    t_object ob;
    t_object *owner;  // the hub-holding patcher, not owned
    t_object *window;
    t_param_hub_data a, b;
    std::atomic<t_param_hub_data *> current;  // read by host calls through enter/leave
    t_object *pluginterface;                  // not owned
    t_object *plugdevice;                     // not owned
    t_hashtab *restore;                       // long name to atom array while collecting
    t_hashtab *inrestore;                     // the same while applying
    char *lastblob;
    char *savedblob;
    long savedblob_size;
    float sr;
    double msr;
    t_dictionary *saved_params;  // the "parameters" entry of the patcher loading
    t_param_object *focus;
    char settingblob;
    int32_t devicestate;
    char ownerfreeing;
    param_hub_pending pa, pb;
    param_hub_pending *curpending;  // under pmutex
    t_systhread_mutex pmutex;       // recursive
    char created_outside_load;
    t_qelem *blobq;
    t_qelem *valueq;
    std::atomic<char> visible_changed;
    t_object *bankswindow;
    char restored_once;
    int32_t recursion;  // 0 none, 1 a nested restore asked for, 2 it runs
    t_hashtab *deletions;
    t_qelem *stateq;  // asks the device for the host parameters' automation states
    t_linklist *banks;  // the parameter banks (parambanks.cpp), null until first used
    // The owner's registry once found (not owned): every store in it tells
    // the hub, and finding it by name costs a formatted name and a look-up.
    // Cleared when the registry goes.
    std::atomic<t_hashtab *> registry;
    // The registry's entries as its notices count them, -1 when unknown:
    // a load asks for it, and counting the table walks all its slots. Kept
    // only while the hub watches the registry (watched); a store's notice
    // counts one more only when the store was announced as adding its key
    // (adding), any other change the count cannot follow forgets it.
    t_atom_long regcount;
    t_hashtab *regcounted;  // the table counted
    t_symbol *adding;
    char watched;
    // The placeholders of the current list by box path, the first in list
    // order for each (paramhubsave.cpp), as a load asks for them box by box;
    // made again when a placeholder came, went, or moved in the list since
    // (placeholder_changes counts those changes). Null until first asked.
    std::unordered_map<t_symbol *, t_param_object *> *bypath;
    uint64_t bypath_made;           // placeholder_changes when it was made
    t_param_hub_data *bypath_set;   // the set it was made from
    uint64_t placeholder_changes;
};

// A placeholder came into the current list, left it, or the list's order
// changed: the index of placeholders by path is made again when next asked.
inline void param_hub_placeholders_changed(t_param_hub *x) { ++x->placeholder_changes; }

// ---- paramhub.cpp ----------------------------------------------------------------------------

t_param_hub *param_hub_cast(void *x);
// The hub of the patcher ("_parameter_hub"), made with its registry when
// create is set; null when none.
t_param_hub *parameter_get_hub_for_patcher(t_object *patcher, long create);
t_symbol *param_object_patcher_to_hashtab_name(t_object *patcher);
// The hub of the patcher's hub holder, made when create is set.
t_object *jpatcher_gethub(t_object *patcher, long create);
t_hashtab *param_hub_registry(t_param_hub *x);
// The number of entries of the table names, the registry of the hub or
// another: the hub's count when it keeps one, else the table's.
t_atom_long param_hub_registry_size(t_param_hub *x, t_hashtab *names);
// Announces that the next store of key in the registry adds a new entry
// (the caller found the key absent); null once stored.
void param_hub_registry_adding(t_param_hub *x, t_symbol *key);
void param_hub_gather(t_param_hub *x, long full);
void param_hub_swap(t_param_hub *x);
void param_hub_gather_and_swap(t_param_hub *x);
// A host parameter: owner, Float, Int or Enum, in use, "Automated and Stored".
bool param_hub_is_host_param(const t_param_object *p);
// A parameter whose state the hub keeps as a blob.
bool param_hub_is_stored_param(t_param_object *p);
bool param_hub_param_sort_byorder(const t_param_object *a, const t_param_object *b);
void param_hub_prunename(t_param_hub *x, t_symbol *name);
t_atom_long param_hub_get_param_index(t_param_hub *x, t_symbol *longname);
t_param_hub_data *param_hub_host_enter(t_param_hub *x);
void param_hub_host_leave(t_param_hub_data *set);
// The host parameter at the index of the set, or null.
t_param_object *param_hub_host_param(t_param_hub_data *set, t_atom_long index);
bool param_hub_restoring(const t_param_hub *x);
// Waits until no host call reads the set.
void param_hub_quiesce(t_param_hub_data *set);

// ---- paramload.cpp -------------------------------------------------------------------------

// True while the patcher, a top patcher, loads on this thread.
long jpatcher_in_toplevel_load(t_object *patcher);

// ---- paramhubauto.cpp ------------------------------------------------------------------------

void param_hub_pending_replace(t_param_hub *x, t_atom_long capacity);
void param_hub_pending_free(t_param_hub *x);
// Forgets the parameter's marks (it is leaving the hub).
void param_hub_pending_forget(t_param_hub *x, t_param_object *p);
long param_hub_set_automation_value_imp(t_param_hub *x, t_atom_long index, long notify, double value, double time,
                                        double ramp, double fifth);
long param_hub_setmodulationvalue(t_param_hub *x, t_atom_long index, double value, double time, double ramp,
                                  double fifth);
long param_hub_tick(t_param_hub *x);
long param_hub_write_param_automation(t_param_hub *x, t_atom_long index, float value);
void param_hub_auto_register(t_kivclass *c);
void param_hub_blobchanged_qfn(t_param_hub *x);
void param_hub_valuechanged_qfn(t_param_hub *x);

// ---- paramhubquery.cpp -----------------------------------------------------------------------

void param_hub_query_register(t_kivclass *c);
// The hub's "api_getinfo" answer, for callers that hold the hub itself.
long param_hub_api_getinfo(t_param_hub *x, t_symbol *name, t_param_hub_apiinfo *info);
// The parameter in use (a number or an Enum, not bogus) of the long name
// that the hub's interface calls answer for, or null. hint (may be null):
// the position to look at first, kept up to date.
t_param_object *param_hub_api_find(t_param_hub *x, t_symbol *name, int64_t *hint);
// After a swap with a plug device: each host parameter's automation state
// as the device answers it, in index order.
void param_hub_gather_automation_state(t_param_hub *x);

// ---- paramhubsave.cpp ------------------------------------------------------------------------

void param_hub_save_register(t_kivclass *c);
void param_hub_beginrestore(t_param_hub *x);
void param_hub_endrestore(t_param_hub *x);
void param_hub_save_free(t_param_hub *x);
// Whether "getcachedvalsforboxpath" can answer anything now: the hub keeps
// a loading file's entry, a patcher loads, or a paste replaces boxes. A
// parameter that loads asks first, sparing the box path it would make.
bool param_hub_may_have_cached(t_param_hub *x);
// The document's hooks: the holder's "parameters" entry written into the
// patcher dictionary (only when a hub exists), and the entry of a dictionary
// being pasted kept by the hub for the boxes it makes.
void param_hub_append_parameters(t_object *patcher, t_dictionary *d);
void param_hub_paste_parameters(t_object *patcher, t_dictionary *d);
// Byte order of two texts, a prefix before the longer text: -1, 0 or 1.
long jpatcher_string_cmpfn(const char *a, const char *b);

#endif
