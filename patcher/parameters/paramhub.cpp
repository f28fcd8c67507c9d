// The parameter hub: its record and lifetime, the per-patcher registry of
// parameters, gathering into the set that is not current and swapping it
// in, the notifications it follows, one hub per tree, and pruning.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "kernel/object/classbuild.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherservices.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/scheduler.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/mapping_internal.h"
#include "patcher/parameters/parambanks.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/parameters/paramhub_internal.h"

namespace {

using Build = classbuild<t_param_hub>;

// Set once at start-up on the main thread, but the count of renames.
struct HubState {
    // Stays null until param_hub_initclass has finished. Until then param_hub_cast answers null
    // for whatever it is given and parameter_get_hub_for_patcher makes no hub.
    t_kivclass *hub_class = nullptr;
    t_symbol *name_space = nullptr;  // "\"parameter\""
    // Renames of parameters that a hub's list has held: a filter of a
    // list's names made before the last of them may lack a member's name.
    // Any thread, atomically; only ever grows.
    std::atomic<uint64_t> listed_renames{1};
};
HubState s_hub;

// Used for the registry and for its reverse table alike. With 5000 parameters it leaves about five
// entries in a slot.
constexpr long kRegistrySlots = 1021;

t_symbol *sym_remote() { return gensym("vell.remote~"); }
t_symbol *sym_lastindex() { return gensym("lastindex"); }

// The hub's memory comes from object_alloc, which runs no C++ constructors, so the vectors and the
// atomic are built in place here. data_destroy ends the vectors' lives again.
void data_init(t_param_hub_data *d)
{
    new (&d->list) std::vector<t_param_object *>();
    new (&d->counted) std::vector<t_param_object *>();
    new (&d->filereflist) std::vector<t_param_object *>();
    new (&d->namebits) std::vector<uint64_t>();
    // listed_renames starts at 1, so an epoch of 0 never passes for a filter that has already been
    // made.
    d->names_epoch = 0;
    new (&d->readers) std::atomic<int32_t>(0);
    d->host = nullptr;
    d->remotes = nullptr;
    d->filerefs = nullptr;
    // -1 means never gathered, while 0 means gathered and found empty. msg_has_gathered relies on
    // the difference.
    d->hostcount = d->remotecount = d->filerefcount = -1;
    d->attached = 0;
}

// Empties a set so that it can be gathered into again; the reader count is left alone. The host
// array is freed here, so a set that has been current must go through param_hub_quiesce first.
void data_clear(t_param_hub_data *d, bool free_objects)
{
    if (free_objects)
        for (t_param_object *p : d->list)
            object_free(p);
    d->list.clear();
    d->counted.clear();
    d->filereflist.clear();
    d->namebits.clear();
    sysmem_freeptr(d->host);
    sysmem_freeptr(d->remotes);
    if (d->filerefs)
        hashtab_chuck(d->filerefs);
    d->host = nullptr;
    d->remotes = nullptr;
    d->filerefs = nullptr;
    d->hostcount = d->remotecount = d->filerefcount = -1;
    d->attached = 0;
}

// Never frees the parameters: a caller that wants them gone calls data_clear with true beforehand.
void data_destroy(t_param_hub_data *d)
{
    data_clear(d, false);
    d->list.~vector();
    d->counted.~vector();
    d->filereflist.~vector();
    d->namebits.~vector();
}

// While no set is current this answers a, so the first gather fills a, and once a is current the
// next one fills b.
t_param_hub_data *other_set(t_param_hub *x)
{
    t_param_hub_data *cur = x->current.load();
    return cur == &x->a ? &x->b : &x->a;
}

// The attached flag covers the whole set, so a second call, or a call for a set that attach_set
// never took, does nothing.
void detach_set(t_param_hub *x, t_param_hub_data *d)
{
    if (!d->attached)
        return;
    for (t_param_object *p : d->list)
        object_detach_byptr(x, p);
    for (t_atom_long i = 0; d->remotes && i < d->remotecount; ++i)
        if (d->remotes[i])
            object_detach_byptr(x, d->remotes[i]);
    d->attached = 0;
}

// Attaches to the set's remote controls and tells each its position.
void attach_remotes(t_param_hub *x, t_param_hub_data *d)
{
    // A remote's position is its place in the array, and holes still count: for {r0, null, r2}, r2
    // is told 2.
    for (t_atom_long i = 0; d->remotes && i < d->remotecount; ++i) {
        if (!d->remotes[i])
            continue;
        object_attach_byptr_register(x, d->remotes[i], param_syms().nobox);
        object_method(d->remotes[i], gensym("index"), reinterpret_cast<void *>(static_cast<t_ptr_int>(i)));
    }
}

void attach_set(t_param_hub *x, t_param_hub_data *d)
{
    for (t_param_object *p : d->list)
        object_attach_byptr_register(x, p, param_syms().nobox);
    attach_remotes(x, d);
    d->attached = 1;
}

// Looks the registry up by name on each call. param_hub_registry keeps the answer in the hub and
// is the cheaper way when a hub is at hand.
t_hashtab *registry_of(t_object *patcher)
{
    if (!patcher)
        return nullptr;
    return static_cast<t_hashtab *>(object_findregistered(s_hub.name_space, param_object_patcher_to_hashtab_name(patcher)));
}

bool is_placeholder_state(const t_param_object *p) { return p->bogus == 2 || p->bogus == 3; }

// Every parameter the registry holds with its key, in one walk of its
// slots: a lookup per key would walk a slot's chain again for each key in
// it, and a large tree puts hundreds of keys in each slot.
struct RegistryEntry {
    t_symbol *key;
    t_param_object *param;
};

void registry_entries(t_hashtab *reg, std::vector<RegistryEntry> &out)
{
    out.clear();
    if (!reg)
        return;
    out.reserve(static_cast<size_t>(hashtab_getsize(reg)));
    constexpr auto take = [](t_hashtab_entry *e, std::vector<RegistryEntry> *to) {
        // Values that are not parameter objects are left out here, so users of the entries need no
        // cast of their own.
        if (t_param_object *p = param_object_cast(e->value))
            to->push_back(RegistryEntry{e->key, p});
    };
    hashtab_funall(reg, classbuild_exact(+take), &out);
}

// ---- Gathering -------------------------------------------------------------------------------

t_object *owner_patcher_of(const t_param_object *p) { return p->owner ? param_owner_patcher(p->owner) : nullptr; }

// What the gather sorts by, copied out of each parameter once: sorting the
// parameters themselves would reach into two objects (and a symbol) per
// comparison, and a large tree's parameters are far apart in memory.
struct SortKey {
    t_atom_long order;
    // Points into the parameter's symbol and is not a copy, which is enough for keys that live
    // only as long as the sort.
    const char *name;
    t_param_object *param;
};

// The order of param_hub_param_sort_byorder, on the copied keys.
void sort_by_order(std::vector<t_param_object *> &list)
{
    std::vector<SortKey> keys;
    keys.reserve(list.size());
    for (t_param_object *p : list)
        keys.push_back(SortKey{p->order, p->longname->s_name, p});
    std::sort(keys.begin(), keys.end(), [](const SortKey &a, const SortKey &b) {
        if (a.order != b.order)
            return a.order < b.order;
        // std::sort is not stable, so the name settles equal orders: with order 0 for both,
        // "attack" comes before "decay" at each gather, whatever order the registry walk gave them
        // in.
        return std::strcmp(a.name, b.name) < 0;
    });
    for (size_t i = 0; i < keys.size(); ++i)
        list[i] = keys[i].param;
}

void prune_keys(t_param_hub *x, t_hashtab *reg, const std::vector<t_symbol *> &keys);

// The registry's entries after pruning its placeholders (states 2 and 3):
// one walk serves both unless a placeholder went, when the rest is walked
// again, since pruning one may let others go.
void prune_and_list(t_param_hub *x, t_hashtab *reg, std::vector<RegistryEntry> &entries)
{
    registry_entries(reg, entries);
    // The keys are collected before anything is pruned, because pruning deletes from the registry
    // and must not happen during a walk of it.
    std::vector<t_symbol *> keys;
    for (const RegistryEntry &e : entries)
        if (is_placeholder_state(e.param))
            keys.push_back(e.key);
    if (keys.empty())
        return;
    prune_keys(x, reg, keys);
    // The first walk's entries may point at parameters that the pruning has just deleted, so they
    // are thrown away and read afresh.
    registry_entries(reg, entries);
}

// Fills the set's list from the registry, in order, and picks out the parameters the host will
// see. It is not limited to the set being gathered: pruning takes placeholders out of the current
// set too, and msg_substitute_curdata calls it on the current set itself.
void gather_list(t_param_hub *x, t_param_hub_data *d, long full)
{
    d->list.clear();
    // An empty filter makes list_may_hold build a new one from the new list when it is next asked.
    d->namebits.clear();
    if (t_hashtab *reg = param_hub_registry(x)) {
        std::vector<RegistryEntry> entries;
        prune_and_list(x, reg, entries);
        d->list.reserve(entries.size());
        for (const RegistryEntry &e : entries)
            d->list.push_back(e.param);
    }
    sort_by_order(d->list);
    d->counted.clear();
    t_atom_long position = 0;
    // Positions number the whole list, host indexes only the counted part. With A and C for the
    // host and B hidden between them, the positions are 0, 1 and 2, counted is {A, C}, and the
    // swap later gives A index 0 and C index 1.
    for (t_param_object *p : d->list) {
        p->position.store(position++, std::memory_order_relaxed);
        // From now on param_object_set_longname counts a rename of this parameter, so that name
        // filters holding its old name are made again.
        p->listed.store(1, std::memory_order_relaxed);
        if (!param_hub_is_host_param(p))
            continue;
        // A full gather leaves out parameters the owner level added since the
        // host last counted: the host learns of them at its own swap.
        if (full == 1 && p->index == -1 && owner_patcher_of(p) == x->owner)
            continue;
        d->counted.push_back(p);
    }
    // The count is known from here on, but the host array is made only by the swap. Loops up to
    // hostcount therefore test the array pointer as well.
    d->hostcount = static_cast<t_atom_long>(d->counted.size());
}

// Collects the remote controls the set will follow. With full at 1, those of the owner level come
// from the current set, so ones added there since are left out, while those of subpatchers come
// fresh from the table. Otherwise the table gives them all.
void gather_remotes(t_param_hub *x, t_param_hub_data *d, long full)
{
    // Set first, so that each early return below leaves a count of 0, and an array from an earlier
    // gather is then not walked.
    d->remotecount = 0;
    t_object *table = nullptr;
    if (x->owner)
        object_obex_lookup(x->owner, param_syms()._remote_hash, &table);
    std::vector<t_object *> remotes;
    t_param_hub_data *cur = x->current.load();
    auto *hash = reinterpret_cast<t_hashtab *>(table);
    long kc = 0;
    t_symbol **kv = nullptr;
    // Without a table kc stays 0, and each_hashed then has nothing to visit.
    if (hash)
        hashtab_getkeys(hash, &kc, &kv);
    auto each_hashed = [&](auto keep) {
        for (long i = 0; i < kc; ++i) {
            void *v = nullptr;
            if (hashtab_lookup(hash, kv[i], &v) == 0 && v && keep(static_cast<t_object *>(v)))
                remotes.push_back(static_cast<t_object *>(v));
        }
    };
    if (full == 1 && cur && cur->remotes) {
        // Entries may be null here, since a remote that was freed leaves a hole in the current
        // array.
        for (t_atom_long i = 0; i < cur->remotecount; ++i)
            if (cur->remotes[i] && param_owner_patcher(cur->remotes[i]) == x->owner)
                remotes.push_back(cur->remotes[i]);
        each_hashed([&](t_object *r) { return param_owner_patcher(r) != x->owner; });
    } else {
        each_hashed([](t_object *) { return true; });
    }
    sysmem_freeptr(kv);
    if (remotes.empty())
        return;
    // The stable sort keeps remotes with the same last index in the order they were collected.
    std::stable_sort(remotes.begin(), remotes.end(), [](t_object *l, t_object *r) {
        return object_attr_getlong(l, sym_lastindex()) < object_attr_getlong(r, sym_lastindex());
    });
    auto *array = reinterpret_cast<t_object **>(sysmem_newptr(static_cast<long>(remotes.size() * sizeof(t_object *))));
    if (!array)
        return;
    std::copy(remotes.begin(), remotes.end(), array);
    // The old array goes only once the new one is filled, so a failed allocation above loses
    // nothing but the count.
    sysmem_freeptr(d->remotes);
    d->remotes = array;
    d->remotecount = static_cast<t_atom_long>(remotes.size());
}

// Reads the set's list, so gather_list has to have run first. Should the table fail to be made,
// the list of file parameters still stands.
void gather_filerefs(t_param_hub_data *d)
{
    d->filereflist.clear();
    for (t_param_object *p : d->list)
        if (p->type == PARAM_TYPE_FILE && p->bogus == 0)
            d->filereflist.push_back(p);
    d->filerefcount = static_cast<t_atom_long>(d->filereflist.size());
    if (d->filereflist.empty())
        return;
    if (!d->filerefs)
        d->filerefs = hashtab_new(0);
    if (d->filerefs)
        for (t_param_object *p : d->filereflist)
            hashtab_storeflags(d->filerefs, p->longname, p, HASHTAB_FLAG_DATA);
}

// ---- Adding and removing ---------------------------------------------------------------------

// Takes the parameter out of the current set: list, host slot and marks.
// A host call that read the slot before it was cleared finishes first.
void remove_from_current(t_param_hub *x, t_param_object *p)
{
    if (p->bogus >= 2)
        param_hub_placeholders_changed(x);
    // Done before the test for a current set, so pending work for the parameter is dropped even
    // when no set is current.
    param_hub_pending_forget(x, p);
    t_param_hub_data *cur = x->current.load();
    if (!cur)
        return;
    cur->list.erase(std::remove(cur->list.begin(), cur->list.end(), p), cur->list.end());
    cur->counted.erase(std::remove(cur->counted.begin(), cur->counted.end(), p), cur->counted.end());
    cur->filereflist.erase(std::remove(cur->filereflist.begin(), cur->filereflist.end(), p), cur->filereflist.end());
    // The entry is dropped only if it still holds this very parameter; another one may have been
    // stored under the same name.
    if (cur->filerefs && p->longname) {
        void *v = nullptr;
        if (hashtab_lookup(cur->filerefs, p->longname, &v) == 0 && v == p)
            hashtab_chuckkey(cur->filerefs, p->longname);
    }
    bool was_hosted = false;
    // Slots are emptied, not closed up, so the other parameters keep the index the host knows them
    // by. Taking B out of {A, B, C} leaves {A, null, C}: C is still 2, and param_hub_host_param
    // answers null for 1.
    for (t_atom_long i = 0; cur->host && i < cur->hostcount; ++i)
        if (cur->host[i] == p) {
            reinterpret_cast<std::atomic<t_param_object *> *>(cur->host + i)->store(nullptr);
            was_hosted = true;
        }
    // The wait must follow the store: a host call that enters later reads the empty slot, and one
    // that read the parameter earlier has left once this returns. Only then may a caller let the
    // parameter be freed.
    if (was_hosted)
        param_hub_quiesce(cur);
    if (x->focus == p)
        x->focus = nullptr;
}

// Needs a filter that is not empty and whose size in words is a power of two, since the last step
// masks instead of dividing: 16 words are 1024 bits, so the mask is 1023. Names are symbols, so
// the address alone is hashed.
size_t name_bit(const t_param_hub_data *d, t_symbol *name)
{
    const auto h = (reinterpret_cast<uintptr_t>(name) >> 4) * 0x9e3779b97f4a7c15ull;
    return static_cast<size_t>(h >> 20) & (d->namebits.size() * 64 - 1);
}

// Bits are only ever set. The bit of a parameter that has left the list stays until the filter is
// made again, which costs a needless search but never gives a wrong answer.
void mark_name(t_param_hub_data *d, t_symbol *name)
{
    const size_t bit = name_bit(d, name);
    d->namebits[bit / 64] |= uint64_t{1} << (bit % 64);
}

// False only when no member of the list has the name. The filter is made
// again from the list (one pass, as a search by name was) when a listed
// parameter was renamed since, or when it holds under 16 bits a member
// (then about one name in 16 that no member has is searched all the same).
bool list_may_hold(t_param_hub_data *d, t_symbol *name)
{
    const uint64_t renames = s_hub.listed_renames.load(std::memory_order_relaxed);
    // With 16 words the filter is made again when the list reaches 64 members, as 16 * 4 <= 64.
    // The loop below then doubles 16 to 32 and to 64 words, which lasts until the list has 256
    // members.
    if (d->namebits.empty() || d->names_epoch != renames || d->namebits.size() * 4 <= d->list.size()) {
        size_t words = 16;
        while (words * 2 <= d->list.size())
            words *= 2;
        d->namebits.assign(words, 0);
        // Records the count read before the pass over the list, so a rename that happens during
        // the pass makes the next call build the filter again.
        d->names_epoch = renames;
        for (t_param_object *o : d->list)
            mark_name(d, o->longname);
    }
    const size_t bit = name_bit(d, name);
    return (d->namebits[bit / 64] >> (bit % 64)) & 1;
}

// Brings one new registry entry into the current set without a full gather. If the list has
// another parameter of that name, the new one takes over its place and host slot; otherwise it is
// inserted by order and gets no host slot until a gather and swap.
void add_parameter(t_param_hub *x, t_hashtab *reg, t_symbol *key)
{
    void *v = nullptr;
    if (!reg || hashtab_lookup(reg, key, &v) != 0 || !param_object_cast(v))
        return;
    auto *p = static_cast<t_param_object *>(v);
    // The first parameter makes set a current although nothing was gathered. Its hostcount is
    // still -1, so msg_has_gathered goes on answering 0.
    if (!x->current.load())
        x->current.store(&x->a);
    t_param_hub_data *cur = x->current.load();
    // The search by name read every member: the filter spares it for a name
    // no member has, the usual case.
    auto same = !list_may_hold(cur, p->longname)
                    ? cur->list.end()
                    : std::find_if(cur->list.begin(), cur->list.end(),
                                   [&](t_param_object *o) { return o->longname == p->longname; });
    if (same != cur->list.end() && *same != p) {
        t_param_object *old = *same;
        param_hub_placeholders_changed(x);
        // A real parameter in the way is reported, but the replacement goes ahead all the same.
        if (old->bogus == 0 || old->bogus == 1)
            object_error(&x->ob, "attempting to replace a non-bogus object in param_hub_add_parameter!");
        *same = p;
        p->position.store(old->position.load());
        param_hub_pending_forget(x, old);
        for (t_atom_long i = 0; cur->host && i < cur->hostcount; ++i)
            if (cur->host[i] == old) {
                // The new parameter takes over the old one's index, so the host finds it where the
                // old one was. The index is written before the slot, so a host call that finds the
                // parameter in the slot finds the index set.
                p->index = i;
                reinterpret_cast<std::atomic<t_param_object *> *>(cur->host + i)->store(p);
            }
        std::replace(cur->counted.begin(), cur->counted.end(), old, p);
        if (cur->attached)
            object_detach_byptr(x, old);
        // After this no host call still holds the old parameter from a read of the slot before the
        // exchange.
        param_hub_quiesce(cur);
    } else if (same == cur->list.end()) {
        // Relies on the list being sorted. The newcomer goes ahead of those with the same order:
        // into orders {0, 1, 1, 3}, a parameter of order 1 is inserted at place 1. Names are
        // compared again only when the list is next sorted.
        auto at = std::find_if(cur->list.begin(), cur->list.end(),
                               [&](t_param_object *o) { return o->order >= p->order; });
        cur->list.insert(at, p);
        // Keeps the filter true without making it again. list_may_hold ran above, so the filter
        // cannot be empty here.
        mark_name(cur, p->longname);
        if (p->bogus >= 2)
            param_hub_placeholders_changed(x);
    }
    p->listed.store(1, std::memory_order_relaxed);
    object_attach_byptr_register(x, p, param_syms().nobox);
    object_notify(x, param_syms().param_add, p);
}

// Answers the registry's notice that an entry is leaving: the parameter goes out of the current
// set, the hub lets go of it, and only then are the hub's followers told, so they see a set
// without it.
void entry_freed(t_param_hub *x, t_hashtab *reg, t_symbol *key)
{
    t_param_hub_data *cur = x->current.load();
    if (!cur)
        return;
    // The registry tells before it lets go: the value still under the key
    // is the parameter leaving (none when a table that keeps its values
    // cleared it first; then the name tells).
    void *leaving = nullptr;
    if (!reg || hashtab_lookup(reg, key, &leaving) != 0)
        leaving = nullptr;
    // Walks a copy, because remove_from_current erases from the list itself.
    for (t_param_object *p : std::vector<t_param_object *>(cur->list)) {
        if (leaving ? p != leaving : p->longname != key)
            continue;
        remove_from_current(x, p);
        object_detach_byptr(x, p);
        object_notify(x, param_syms().param_remove, p);
    }
}

// ---- Notifications ---------------------------------------------------------------------------

void param_modified(t_param_hub *x, t_param_object *p, t_object *attr)
{
    const param_symbols &s = param_syms();
    t_symbol *name = attr ? attr_getname(attr) : nullptr;
    t_param_hub_data *cur = x->current.load();
    if (name == s.parameter_order && cur) {
        // Only the list is put in order again. Host slots and indexes keep their old order until
        // the next gather and swap, so the host's numbering does not move under it.
        std::stable_sort(cur->list.begin(), cur->list.end(), param_hub_param_sort_byorder);
        param_hub_placeholders_changed(x);
    } else if (name == s.parameter_vellval) {
        param_hub_update_values_for_param(&x->ob, p);
    } else if (name == s.parameter_bogus) {
        param_hub_placeholders_changed(x);
        if (x->focus == p)
            x->focus = nullptr;
        // Logged at each change of this attribute, whatever the new value. prune_keys checks the
        // state again, so a parameter that is real by then is kept.
        if (x->deletions && p->longname)
            hashtab_storeflags(x->deletions, p->longname, nullptr, HASHTAB_FLAG_DATA);
    }
    // A stored value changed, so the blob is to be written again. This is held back during a
    // restore and while the blob itself is being set, when the changes come from stored data and
    // not from the user.
    if ((name == s.valueof || name == s.parameter_vellval) && param_hub_is_stored_param(p) &&
        !param_hub_restoring(x) && p->last_notifies && x->plugdevice && !x->settingblob)
        qelem_set(x->blobq);
    // Value changes are not passed on to the hub's followers as modifications; other attributes
    // are.
    if (name != s.parameter_vellval && name != s.parameter_kivval) {
        // The record is on this function's stack, so a receiver must read it during the
        // notification and not keep its address.
        void *record[3] = {p, name, attr};
        object_notify(x, s.param_modify, record);
    }
}

long delete_sub_hubs(t_object *patcher, void *)
{
    // The top patcher holds the tree's one hub, so it is passed over and only hubs below it go.
    if (jpatcher_get_hubholder(patcher) == patcher)
        return 0;
    t_object *hub = nullptr;
    if (object_obex_lookup(patcher, param_syms()._parameter_hub, &hub) != 0 || !param_hub_cast(hub))
        return 0;
    auto *x = reinterpret_cast<t_param_hub *>(hub);
    // The patcher gives up its entry and the epoch moves on before the hub is freed, so a look-up
    // made while it is being freed does not find it.
    object_obex_chuck(patcher, param_syms()._parameter_hub);
    param_hub_epoch_bump();
    object_free(x);
    return 0;
}

void remove_sub_hubs(t_param_hub *x)
{
    // Does nothing for a hub whose owner is not the holder of its tree, so a hub in a subpatcher
    // cannot clear away others.
    if (x->owner && jpatcher_get_hubholder(x->owner) == x->owner) {
        long result = 0;
        jpatcher_traverse(x->owner, delete_sub_hubs, nullptr, &result);
    }
}

void param_hub_highlander(t_param_hub *x) { remove_sub_hubs(x); }

void forget_registry_count(t_param_hub *x)
{
    // With watched at 0, param_hub_registry_size asks the table itself, since no notices would
    // keep a count right.
    x->watched = 0;
    x->regcount = -1;
    x->regcounted = nullptr;
    x->adding = nullptr;
}

// Needs the owner, since the registry's name is made from the owner's address. The ways to the
// table (the patcher's entry, the hub's pointer, the registered name) are closed before the table
// itself goes.
void delete_registry(t_param_hub *x)
{
    if (!x->owner)
        return;
    t_symbol *name = param_object_patcher_to_hashtab_name(x->owner);
    auto *reg = static_cast<t_hashtab *>(object_findregistered(s_hub.name_space, name));
    if (!reg)
        return;
    object_obex_chuck(x->owner, param_syms()._parameter_hash);
    x->registry.store(nullptr, std::memory_order_release);
    forget_registry_count(x);
    object_detach_byptr(x, reg);
    object_unregister(reg);
    // The reverse table has no registration of its own; it hangs on the name's symbol, which
    // outlives it, so the pointer is cleared before the table is freed.
    if (t_object *reverse = name->s_thing) {
        name->s_thing = nullptr;
        hashtab_chuck(reinterpret_cast<t_hashtab *>(reverse));
    }
    hashtab_chuck(reg);
}

// Follows the registry's size through its notices: a removal tells before
// it removes one entry; a store adds one only when announced as adding.
void count_registry_notice(t_param_hub *x, t_symbol *msg, t_symbol *key)
{
    static t_symbol *const entry_new = gensym("hashtab_entry_new");
    static t_symbol *const entry_free = gensym("hashtab_entry_free");
    // A store under an existing key sends the same notice as a new one, so the notice alone cannot
    // tell whether the table grew. From 12, an announced store gives 13 and a removal 12 again,
    // while a store nobody announced gives -1 and a fresh count at the next question.
    const bool announced = msg == entry_new && x->adding && key == x->adding;
    if (announced)
        x->adding = nullptr;
    // The announcement above is used up even when the count is unknown, so it cannot be taken for
    // a later store.
    if (x->regcount < 0)
        return;
    if (announced)
        ++x->regcount;
    else if (msg == entry_free && x->regcount > 0)
        --x->regcount;
    else
        x->regcount = -1;
}

// Receives the notices of what the hub is attached to: its owner, its registry, the parameters,
// the remotes and the windows. At most one branch of the chain runs, and the order matters: the
// owner and the registry are recognised before a freed parameter or remote is.
t_kiv_err param_hub_notify(t_param_hub *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    const param_symbols &s = param_syms();
    static t_symbol *const entry_new = gensym("hashtab_entry_new");
    static t_symbol *const entry_free = gensym("hashtab_entry_free");
    t_param_object *p = param_object_cast(sender);
    // Done before the branches, so code that add_parameter notifies already gets the new size.
    if (x->regcounted && sender == x->regcounted)
        count_registry_notice(x, msg, static_cast<t_symbol *>(data));
    // The registry is looked up only for its own notices: every attribute
    // notice of every parameter comes here too.
    if (p && msg == s.attr_modified) {
        param_modified(x, p, static_cast<t_object *>(data));
    } else if ((msg == entry_new || msg == entry_free) && sender && sender == param_hub_registry(x)) {
        auto *reg = static_cast<t_hashtab *>(sender);
        if (msg == entry_new)
            add_parameter(x, reg, static_cast<t_symbol *>(data));
        else
            entry_freed(x, reg, static_cast<t_symbol *>(data));
    } else if (sender && sender == x->owner && msg == gensym("pupdate")) {
        param_hub_gather(x, 1);
        // With a plugdevice the gathered set is left waiting, and the host's numbering stays as it
        // is until the swap is asked for.
        if (!x->plugdevice)
            param_hub_swap(x);
    } else if (sender && sender == x->owner && msg == gensym("loadbang_start")) {
        // A hub created outside a load has already queued the same clearing in param_hub_new.
        if (!x->created_outside_load)
            remove_sub_hubs(x);
    } else if (msg == s.bankschanged) {
        param_banks_editbank_direct(x, static_cast<t_object *>(sender), static_cast<t_param_bank *>(data));
    } else if (msg == s.free && sender && sender == x->owner) {
        // Recorded while the owner is still known. param_hub_free and the swap read it later to
        // decide whether the parameters are to be freed with the set.
        if (jpatcher_get_hubholder(x->owner) == x->owner)
            x->ownerfreeing = 1;
        object_detach_byptr(x, x->owner);
        // Must come before the owner is cleared, because it finds the registry through it. With
        // the owner null, param_hub_free does not repeat these steps.
        delete_registry(x);
        x->owner = nullptr;
    } else if (msg == s.free && sender && sender == x->registry.load(std::memory_order_acquire)) {
        // The registry is going by itself, so only the hub's pointer and count are dropped and the
        // table is not touched.
        x->registry.store(nullptr, std::memory_order_release);
        forget_registry_count(x);
    } else if (msg == s.free && sender && (sender == x->window || sender == x->bankswindow)) {
        (sender == x->window ? x->window : x->bankswindow) = nullptr;
    } else if (msg == s.free && p) {
        remove_from_current(x, p);
        object_detach_byptr(x, p);
        object_notify(x, s.param_remove, p);
    } else if (msg == s.free && sender && object_classname(sender) == sym_remote()) {
        object_detach_byptr(x, sender);
        t_param_hub_data *cur = x->current.load();
        // A hole is left where the remote was, so the positions told to the others stay right.
        for (t_atom_long i = 0; cur && cur->remotes && i < cur->remotecount; ++i)
            if (cur->remotes[i] == sender)
                cur->remotes[i] = nullptr;
    }
    return KIV_ERR_NONE;
}

// ---- Creation and release --------------------------------------------------------------------

void *param_hub_new(t_object *owner)
{
    // Builds the hub for an owner patcher. parameter_get_hub_for_patcher has registered the
    // registry before it calls this through object_new, which is why the hub can attach to it
    // here.
    auto *x = static_cast<t_param_hub *>(object_alloc(s_hub.hub_class));
    if (!x)
        return nullptr;
    const param_symbols &s = param_syms();
    data_init(&x->a);
    data_init(&x->b);
    // These atomics are built in place for the same reason as the sets. No set is current until
    // the first parameter is added or the first swap is made.
    new (&x->current) std::atomic<t_param_hub_data *>(nullptr);
    new (&x->visible_changed) std::atomic<char>(0);
    new (&x->registry) std::atomic<t_hashtab *>(nullptr);
    x->owner = owner;
    if (owner)
        object_attach_byptr_register(x, owner, s.nobox);
    x->blobq = qelem_new_typed<param_hub_blobchanged_qfn>(x);
    x->valueq = qelem_new_typed<param_hub_valuechanged_qfn>(x);
    x->stateq = qelem_new_typed<param_hub_gather_automation_state>(x);
    systhread_mutex_new(&x->pmutex, SYSTHREAD_MUTEX_RECURSIVE);
    t_object *plug = nullptr;
    // The plug-in interface is kept only when its plugcontext is 1; otherwise neither it nor the
    // plugdevice is taken from the owner.
    if (owner && object_obex_lookup(owner, gensym("##pluginterface##"), &plug) == 0 && plug &&
        object_attr_getlong(plug, gensym("plugcontext")) == 1) {
        x->pluginterface = plug;
        object_obex_lookup(owner, gensym("##plugdevice##"), &x->plugdevice);
    }
    // The registry is registered under its own name: attached by that name.
    x->regcount = -1;
    // The size is followed by notices only if attaching worked; otherwise each question goes to
    // the table.
    if (registry_of(owner) && object_attach(s_hub.name_space, param_object_patcher_to_hashtab_name(owner), x))
        x->watched = 1;
    if (!jpatcher_loading_eventcontext()) {
        x->created_outside_load = 1;
        // One hub per tree: hubs that subpatchers made go once the running
        // code that made this one has returned.
        t_qelem *q = qelem_new_typed<param_hub_highlander>(x);
        object_obex_storeflags(x, gensym("_highlander"), reinterpret_cast<t_object *>(q), HASHTAB_FLAG_DATA);
        qelem_set(q);
    }
    // Every tree with parameters keeps a mapping set from the start.
    if (owner)
        parameter_map_initpatcher(owner);
    return x;
}

// Takes the hub down from the outside in: the queued clearing, the window and the owner, then the
// sets once host calls have left them, then the queues, banks, pending work and mutex.
void param_hub_free(t_param_hub *x)
{
    const param_symbols &s = param_syms();
    t_object *q = nullptr;
    // The clearing may still be queued from param_hub_new. Its queue element is freed first, so it
    // cannot run on a hub that is half gone.
    if (object_obex_lookup(x, gensym("_highlander"), &q) == 0 && q) {
        object_obex_chuck(x, gensym("_highlander"));
        qelem_free(reinterpret_cast<t_qelem *>(q));
    }
    if (x->window)
        object_free(x->window);
    if (x->owner) {
        object_detach_byptr(x, x->owner);
        delete_registry(x);
    }
    t_param_hub_data *cur = x->current.load();
    // With no current set, param_hub_host_enter answers null and no new host call gets in, so the
    // waits below come to an end.
    x->current.store(nullptr);
    for (t_param_hub_data *d : {&x->a, &x->b}) {
        param_hub_quiesce(d);
        detach_set(x, d);
        // Parameters are freed from the current set alone, and only when the owner goes too. The
        // other set may list the same objects, and freeing both would free them twice.
        data_clear(d, d == cur && x->ownerfreeing);
        data_destroy(d);
    }
    param_hub_save_free(x);
    qelem_free(x->blobq);
    qelem_free(x->valueq);
    qelem_free(x->stateq);
    param_banks_free(x);
    // Another thread that holds the mutex for its pending work finishes before that work is freed.
    systhread_mutex_lock(x->pmutex);
    param_hub_pending_free(x);
    systhread_mutex_unlock(x->pmutex);
    systhread_mutex_free(x->pmutex);
    if (x->deletions)
        hashtab_chuck(x->deletions);
    (void)s;
}

// ---- Messages of this file -------------------------------------------------------------------

void msg_gather(t_param_hub *x, t_atom_long full) { param_hub_gather(x, full); }
void msg_swap(t_param_hub *x) { param_hub_swap(x); }

// Builds the current set's list again in place and puts the new parameter into the host slot of
// the old one, so its index does not change. The wait at the end lets host calls that read the old
// one finish before the caller goes on.
void msg_substitute_curdata(t_param_hub *x, t_param_object *old, t_param_object *p)
{
    t_param_hub_data *cur = x->current.load();
    if (!cur)
        return;
    gather_list(x, cur, 0);
    param_hub_placeholders_changed(x);
    for (t_atom_long i = 0; cur->host && i < cur->hostcount; ++i)
        if (cur->host[i] == old) {
            reinterpret_cast<std::atomic<t_param_object *> *>(cur->host + i)->store(p);
            p->index = i;
            break;
        }
    std::replace(cur->counted.begin(), cur->counted.end(), old, p);
    param_hub_quiesce(cur);
}

void msg_setsr(t_param_hub *x, double sr)
{
    x->sr = static_cast<float>(sr);
    // Milliseconds per sample: a rate of 48000 is 48 samples a millisecond, which gives about
    // 0.0208.
    x->msr = 1.0 / (sr / 1000.0);
}

t_object *msg_getowner(t_param_hub *x) { return x->owner; }
void *msg_getscheduler(t_param_hub *x) { return x->owner ? scheduler_fromobject(x->owner) : nullptr; }

t_atom_long msg_has_gathered(t_param_hub *x)
{
    t_param_hub_data *cur = x->current.load();
    return cur && cur->hostcount >= 0 ? 1 : 0;
}

t_atom_long msg_hasparameters(t_param_hub *x)
{
    t_param_hub_data *cur = x->current.load();
    if (!cur)
        return 0;
    // Invisible parameters count too; only those whose state is not 0 are passed over.
    return std::any_of(cur->list.begin(), cur->list.end(), [](t_param_object *p) { return p->bogus == 0; }) ? 1 : 0;
}

long bogusify_one(void *, t_object *o)
{
    t_param_object *p = param_object_cast(object_parameter_getparameter(o));
    if (p) {
        param_object_bogusify(p, o);
        // The object gives up its parameter entry once the parameter has been turned into a
        // placeholder.
        object_obex_chuck(o, param_syms()._parameter);
    }
    return 0;
}

void msg_bogusify(t_param_hub *, t_object *patcher)
{
    if (patcher)
        jpatcher_iterate(patcher, bogusify_one, nullptr, 11, nullptr);
}

void msg_logdeletions(t_param_hub *x)
{
    // A second call keeps the log already running, with the names it has.
    if (!x->deletions)
        x->deletions = hashtab_new(0);
}

void msg_prunedeletions(t_param_hub *x)
{
    if (!x->deletions)
        return;
    long kc = 0;
    t_symbol **kv = nullptr;
    hashtab_getkeys(x->deletions, &kc, &kv);
    t_hashtab *log = x->deletions;
    // The log is taken off the hub first, so state changes made by the pruning do not write into
    // the table whose keys are being worked through.
    x->deletions = nullptr;
    for (long i = 0; i < kc; ++i)
        param_hub_prunename(x, kv[i]);
    sysmem_freeptr(kv);
    hashtab_chuck(log);
}

// Puts the current list in order, runs one restore over it, and then gathers everything afresh so
// that the host array matches.
void msg_quicksetup(t_param_hub *x)
{
    if (t_param_hub_data *cur = x->current.load()) {
        std::stable_sort(cur->list.begin(), cur->list.end(), param_hub_param_sort_byorder);
        param_hub_placeholders_changed(x);
    }
    param_hub_beginrestore(x);
    param_hub_endrestore(x);
    param_hub_gather_and_swap(x);
}

void param_hub_initclass()
{
    s_hub.name_space = gensym("\"parameter\"");
    auto b = Build::make<param_hub_new, param_hub_free, A_CANT>("param_hub");
    b.addmethod<param_hub_notify, A_CANT>("notify");
    b.addmethod<msg_gather, A_CANT>("gather");
    b.addmethod<msg_swap, A_CANT>("swap");
    b.addmethod<msg_substitute_curdata, A_CANT>("substitute_curdata");
    b.addmethod<msg_setsr, A_CANT>("setsr");
    b.addmethod<msg_getowner, A_CANT>("getowner");
    b.addmethod<msg_getscheduler, A_CANT>("getscheduler");
    b.addmethod<msg_has_gathered, A_CANT>("has_gathered");
    b.addmethod<msg_hasparameters, A_CANT>("hasparameters");
    b.addmethod<msg_bogusify, A_CANT>("bogusify");
    b.addmethod<msg_logdeletions, A_CANT>("logdeletions");
    b.addmethod<msg_prunedeletions, A_CANT>("prunedeletions");
    b.addmethod<msg_quicksetup, A_CANT>("quicksetup");
    // The hub's other parts add their methods here, before the class is registered.
    param_hub_auto_register(b.klass());
    param_hub_query_register(b.klass());
    param_hub_save_register(b.klass());
    param_banks_register(b.klass());
    // The windows of the hub ("show_window") come from the application.
    patcher_run_class_registration(b.klass(), "param_hub");
    b.registerclass("nobox");
    // Set last: this is what lets parameter_get_hub_for_patcher start making hubs.
    s_hub.hub_class = b.klass();
}

}  // namespace

// ---- Shared functions ------------------------------------------------------------------------

void param_object_set_longname(t_param_object *x, t_symbol *name)
{
    // Names are symbols, so comparing pointers is enough, and setting the same name again costs no
    // filter. A parameter no list has held is in no filter, so its renames are not counted.
    if (x->longname != name && x->listed.load(std::memory_order_relaxed))
        s_hub.listed_renames.fetch_add(1, std::memory_order_relaxed);
    x->longname = name;
}

t_param_hub *param_hub_cast(void *x)
{
    if (!x || !s_hub.hub_class || object_class(x) != s_hub.hub_class)
        return nullptr;
    return static_cast<t_param_hub *>(x);
}

t_symbol *param_object_patcher_to_hashtab_name(t_object *patcher)
{
    if (!patcher)
        return gensym("");
    // The name is the patcher's address as text, and a symbol lives as long
    // as the program: the thread keeps the last one made, since a load asks
    // for its holder's name once per parameter.
    thread_local t_object *last_patcher = nullptr;
    thread_local t_symbol *last_name = nullptr;
    // The name depends on the address alone, so the kept one is still right if another patcher
    // later lies at the same address.
    if (patcher == last_patcher && last_name)
        return last_name;
    // "__parameter_%p", formatted by hand: the hub's notifications look the
    // registry up under this name for every parameter they see.
    char name[48] = "__parameter_0x";
    char *at = name + std::strlen(name);
    // The prefix has 14 characters and a 64-bit address at most 16 hex digits, so 30 of the 48
    // bytes are used at most; the end given leaves room for the closing zero. Address 0x1a40 gives
    // "__parameter_0x1a40".
    auto made = std::to_chars(at, name + sizeof name - 1, reinterpret_cast<uintptr_t>(patcher), 16);
    *made.ptr = 0;
    t_symbol *s = gensym(name);
    if (s) {
        last_patcher = patcher;
        last_name = s;
    }
    return s;
}

t_object *jpatcher_gethub(t_object *patcher, long create)
{
    t_param_hub *x = parameter_get_hub_for_patcher(patcher ? jpatcher_get_hubholder(patcher) : nullptr, create);
    return x ? &x->ob : nullptr;
}

// A registry once found is kept in the hub until delete_registry or its free notice clears it. A
// failed search is not kept, so a registry made later is still found.
t_hashtab *param_hub_registry(t_param_hub *x)
{
    if (!x)
        return nullptr;
    if (t_hashtab *known = x->registry.load(std::memory_order_acquire))
        return known;
    t_hashtab *reg = registry_of(x->owner);
    if (reg)
        x->registry.store(reg, std::memory_order_release);
    return reg;
}

// Counting a large table on each question would be slow, so the hub counts once and then follows
// the notices. A table that is not the hub's own registry, or one that is not watched, is asked
// directly.
t_atom_long param_hub_registry_size(t_param_hub *x, t_hashtab *names)
{
    if (!x || !x->watched || !names || names != param_hub_registry(x))
        return hashtab_getsize(names);
    if (x->regcounted != names || x->regcount < 0) {
        x->regcounted = names;
        x->regcount = hashtab_getsize(names);
    }
    return x->regcount;
}

// To be called just before a store that adds a new key, with that same key; the notice of the
// store then raises the count by one. Without it the count is dropped and taken again.
void param_hub_registry_adding(t_param_hub *x, t_symbol *key)
{
    if (x && x->watched)
        x->adding = key;
}

t_param_hub *parameter_get_hub_for_patcher(t_object *patcher, long create)
{
    if (!patcher)
        return nullptr;
    const param_symbols &s = param_syms();
    t_object *hub = nullptr;
    if (object_obex_lookup(patcher, s._parameter_hub, &hub) == 0 && param_hub_cast(hub))
        return param_hub_cast(hub);
    if (!create || !s_hub.hub_class)
        return nullptr;
    t_symbol *name = param_object_patcher_to_hashtab_name(patcher);
    // A registry may already stand here from an attempt in which the hub itself could not be made;
    // it is then used again.
    if (!object_findregistered(s_hub.name_space, name)) {
        // Mappings and the value calls look parameters up here by name, one
        // look-up per mapping of a file: the default slots would give a tree
        // of thousands of parameters chains of hundreds.
        t_hashtab *reg = hashtab_new(kRegistrySlots);
        // The reverse table is asked at every load as often as the names.
        t_hashtab *reverse = hashtab_new(kRegistrySlots);
        // Both tables or neither: nothing has been registered yet, so whichever was made can
        // simply be freed.
        if (!reg || !reverse) {
            if (reg)
                object_free(reg);
            if (reverse)
                object_free(reverse);
            return nullptr;
        }
        object_register(s_hub.name_space, name, reg);
        object_obex_storeflags(patcher, s._parameter_hash, reinterpret_cast<t_object *>(reg), HASHTAB_FLAG_DATA);
        name->s_thing = reinterpret_cast<t_object *>(reverse);
    }
    // This runs param_hub_new with the patcher as owner, so the registry has to be registered by
    // now.
    auto *x = static_cast<t_param_hub *>(object_new(s.nobox, s.param_hub, patcher));
    if (!x)
        return nullptr;
    // The patcher's extra data owns the hub: it goes when the patcher goes.
    object_obex_store(patcher, s._parameter_hub, &x->ob);
    param_hub_epoch_bump();
    object_attach_byptr_register(patcher, x, s.nobox);
    return x;
}

// The host gets value types only, with an owner, in state 0 and visible. The blob and file types
// fall outside the range tested here.
bool param_hub_is_host_param(const t_param_object *p)
{
    return p && p->owner && p->type <= PARAM_TYPE_ENUM && p->type >= 0 && p->bogus == 0 && p->invisible == 0;
}

bool param_hub_is_stored_param(t_param_object *p)
{
    if (!p)
        return false;
    // For value types this complements param_hub_is_host_param: invisible 0 goes to the host, 1 is
    // stored in the blob, and 2 is neither.
    if (p->type <= PARAM_TYPE_ENUM)
        return p->invisible == 1;
    if (p->type == PARAM_TYPE_BLOB)
        return p->invisible != 2;
    return p->type == PARAM_TYPE_FILE && p->invisible != 2 && !(p->owner && param_in_vell(p->owner));
}

// For equal orders the names decide, as in sort_by_order; the two must agree, or a list would
// change its order between a gather and a later sort.
bool param_hub_param_sort_byorder(const t_param_object *a, const t_param_object *b)
{
    if (a->order != b->order)
        return a->order < b->order;
    return std::strcmp(a->longname->s_name, b->longname->s_name) < 0;
}

// Prepares the set that is not current, so the host goes on reading the current one and sees the
// new order only after param_hub_swap.
void param_hub_gather(t_param_hub *x, long full)
{
    if (!x)
        return;
    KIV_ASSERT_MAIN_THREAD();
    t_param_hub_data *d = other_set(x);
    // A host call that read this set before the last swap finishes first.
    param_hub_quiesce(d);
    gather_list(x, d, full);
    // The pending record is sized by the new list, so the list has to be gathered first.
    param_hub_pending_replace(x, static_cast<t_atom_long>(d->list.size()));
    gather_remotes(x, d, full);
    gather_filerefs(d);
}

// Makes the gathered set current. The host array and indexes are finished before the set is
// published, and the old set is emptied only after the last host call has left it.
void param_hub_swap(t_param_hub *x)
{
    if (!x)
        return;
    KIV_ASSERT_MAIN_THREAD();
    t_param_hub_data *old = x->current.load();
    t_param_hub_data *d = other_set(x);
    if (d->hostcount > 0) {
        auto *host = reinterpret_cast<t_param_object **>(sysmem_newptrclear(static_cast<long>(d->hostcount * sizeof(void *))));
        if (host) {
            // Exactly the objects gather counted get an index, so no two
            // can claim one slot.
            t_atom_long slot = 0;
            // Parameters that are no longer counted end with -1 and not with an index from an
            // earlier swap, which would now belong to another parameter.
            for (t_param_object *p : d->list)
                p->index = -1;
            for (t_param_object *p : d->counted) {
                if (slot >= d->hostcount)
                    break;
                p->index = slot;
                host[slot++] = p;
            }
            sysmem_freeptr(d->host);
            d->host = host;
        }
    }
    // The hub ends attached to exactly the new set's parameters; those the
    // old set shares with it stay attached rather than being let go and
    // taken again (a gather mostly finds the same parameters).
    if (old && old->attached && !d->attached) {
        // Sorted copies, not hash sets: no allocation per parameter.
        auto sorted = [](const std::vector<t_param_object *> &v) {
            std::vector<t_param_object *> c(v);
            std::sort(c.begin(), c.end());
            return c;
        };
        auto holds = [](const std::vector<t_param_object *> &c, t_param_object *p) {
            return std::binary_search(c.begin(), c.end(), p);
        };
        // From an old list {A, B, C} to a new one {B, C, D}, only A is detached and only D
        // attached.
        std::vector<t_param_object *> kept = sorted(d->list);
        for (t_param_object *p : old->list)
            if (!holds(kept, p))
                object_detach_byptr(x, p);
        // Copied before the old list is emptied in the next step, since the attaching below still
        // needs to know who was in it.
        std::vector<t_param_object *> had = sorted(old->list);
        old->list.clear();
        for (t_param_object *p : d->list)
            if (!holds(had, p))
                object_attach_byptr_register(x, p, param_syms().nobox);
        // Remotes are all let go and taken again, because attach_remotes has to tell each its new
        // position anyway.
        for (t_atom_long i = 0; old->remotes && i < old->remotecount; ++i)
            if (old->remotes[i])
                object_detach_byptr(x, old->remotes[i]);
        old->attached = 0;
        attach_remotes(x, d);
        d->attached = 1;
    } else if (old) {
        detach_set(x, old);
    }
    // From here a host call enters the new set. Publishing comes before the wait on the old set,
    // since calls could otherwise keep entering it.
    x->current.store(d);
    param_hub_placeholders_changed(x);
    if (!d->attached)
        attach_set(x, d);
    if (old && old != d) {
        // The host array of the old set is freed next, so calls still reading it must leave first.
        param_hub_quiesce(old);
        data_clear(old, x->ownerfreeing != 0);
    }
    if (x->plugdevice)
        qelem_set(x->stateq);
}

void param_hub_gather_and_swap(t_param_hub *x)
{
    param_hub_gather(x, 0);
    param_hub_swap(x);
}

namespace {

// Each key is looked up again, since pruning one placeholder may let others
// go; only placeholders are pruned.
void prune_keys(t_param_hub *x, t_hashtab *reg, const std::vector<t_symbol *> &keys)
{
    for (t_symbol *key : keys) {
        void *v = nullptr;
        if (hashtab_lookup(reg, key, &v) != 0 || !param_object_cast(v))
            continue;
        auto *p = static_cast<t_param_object *>(v);
        // The state is read again, because the parameter under the key may have become a real one
        // since the keys were collected.
        if (!is_placeholder_state(p))
            continue;
        // The parameter leaves the set and its host slot, and host calls that read it finish,
        // before the registry deletes it.
        remove_from_current(x, p);
        hashtab_delete(reg, key);
    }
}

}  // namespace

void param_hub_prunename(t_param_hub *x, t_symbol *name)
{
    t_hashtab *reg = param_hub_registry(x);
    if (!reg)
        return;
    if (name && name != gensym("")) {
        prune_keys(x, reg, {name});
        return;
    }
    // Without a name, every placeholder is pruned; the entries that come back are not needed.
    std::vector<RegistryEntry> entries;
    prune_and_list(x, reg, entries);
}

// Answers the host slot, not the place in the list, and -1 for a name that is unknown, a type the
// host does not get, or a parameter without a slot.
t_atom_long param_hub_get_param_index(t_param_hub *x, t_symbol *longname)
{
    t_param_hub_data *cur = x ? x->current.load() : nullptr;
    if (!cur)
        return -1;
    for (t_param_object *p : cur->list)
        if (p->longname == longname)
            return p->type <= PARAM_TYPE_ENUM && p->index >= 0 ? p->index : -1;
    return -1;
}

// Gives the host the current set and holds it. Each set returned must be handed to
// param_hub_host_leave exactly once, or param_hub_quiesce will wait on it forever.
t_param_hub_data *param_hub_host_enter(t_param_hub *x)
{
    for (;;) {
        t_param_hub_data *set = x->current.load();
        if (!set)
            return nullptr;
        set->readers.fetch_add(1);
        // A swap may come between reading the pointer and counting in, and may then have found no
        // readers and emptied the set. If the set is no longer current, the count is taken back
        // and the new one is tried.
        if (x->current.load() == set)
            return set;
        set->readers.fetch_sub(1);
    }
}

void param_hub_host_leave(t_param_hub_data *set)
{
    if (set)
        set->readers.fetch_sub(1);
}

// Call it between param_hub_host_enter and param_hub_host_leave, which keep the array alive. Null
// is an ordinary answer: the index may be out of range, the slot empty, or the parameter not valid
// at the moment.
t_param_object *param_hub_host_param(t_param_hub_data *set, t_atom_long index)
{
    if (!set || index < 0 || index >= set->hostcount || !set->host)
        return nullptr;
    t_param_object *p = reinterpret_cast<std::atomic<t_param_object *> *>(set->host + index)->load();
    return p && p->valid.load() == PARAM_VALID ? p : nullptr;
}

bool param_hub_restoring(const t_param_hub *x) { return x && (x->restore || x->inrestore); }

// Waits for the readers now inside and does not shut out new ones. The caller must first have
// unpublished the set or changed the slot, and must not itself be between enter and leave on this
// set, or it would wait for itself.
void param_hub_quiesce(t_param_hub_data *set)
{
    while (set->readers.load() != 0)
        std::this_thread::yield();
}

// Takes any object; one that is not a hub counts as not restoring.
bool param_hub_is_restoring(t_object *hub) { return param_hub_restoring(param_hub_cast(hub)); }

void param_hub_init() { param_hub_initclass(); }
