// The hub's saving and restoring: the "parameters" entry of the patcher
// dictionary and the names cached from it box by box, the values as a
// dictionary, JSON text or blob, and the restore bracket that captures the
// values that must survive and applies them all at once in list order.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/dictutil.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/translate.h"
#include "kiv/jpatcherscript.h"
#include "kiv/jpatcherservices.h"
#include "kiv/json.h"
#include "kiv/localize.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/syslog.h"
#include "kiv/atomtext.h"
#include "kiv/sysmem.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/parameters/parambanks.h"
#include "patcher/parameters/paramhub_internal.h"

namespace {

using Build = classbuild<t_param_hub>;

// The pointer to the list is atomic and can be swapped, so callers load it once into a local and
// load again after a gather. It may be null, which every user of it has to test.
t_param_hub_data *current_list(t_param_hub *x) { return x->current.load(); }

// The test made before an owner is messaged: a parameter without an owner, or whose atomic state
// is not PARAM_VALID, is passed over.
bool valid_owner(t_param_object *p) { return p && p->owner && p->valid.load() == PARAM_VALID; }

// Returns null when the array cannot be made; otherwise the caller, or the container it is handed
// to, has to free it.
t_atomarray *flagged(long ac, t_atom *av)
{
    t_atomarray *a = atomarray_new(ac, av);
    if (a)
        atomarray_flags(a, 1);
    return a;
}

// The keys of the dictionary in byte order, a prefix before the longer text.
std::vector<t_symbol *> sorted_keys(t_dictionary *d)
{
    long n = 0;
    t_symbol **keys = nullptr;
    std::vector<t_symbol *> out;
    // The keys are copied out before their block is freed, so a caller may rename or remove
    // entries of the dictionary while it walks the result. A failed call gives an empty vector.
    if (dictionary_getkeys_ordered(d, &n, &keys) == 0) {
        out.assign(keys, keys + n);
        dictionary_freekeys(d, n, keys);
    }
    std::sort(out.begin(), out.end(),
              [](t_symbol *a, t_symbol *b) { return jpatcher_string_cmpfn(a->s_name, b->s_name) < 0; });
    return out;
}

// A copy of the dictionary with its keys sorted.
t_dictionary *sorted_clone(t_dictionary *d)
{
    t_dictionary *out = dictionary_new();
    if (!out)
        return nullptr;
    // A dictionary keeps its entries in the order they were added, so copying them one key at a
    // time in sorted order sorts the copy. The key list passed to the copy ends with a null.
    for (t_symbol *key : sorted_keys(d)) {
        t_symbol *one[] = {key, nullptr};
        dictionary_copyentries(d, out, one);
    }
    return out;
}

// ---- The "parameters" entry ------------------------------------------------------------------

t_symbol *parameter_path(t_param_object *p)
{
    t_object *valueof = param_object_get_valueof(p);
    return valueof ? object_attr_getsym(valueof, param_syms().parameter_path) : nullptr;
}

// Every registered parameter with an owner and a path gives one entry, path to long name, short
// name and order, and its overrides go to a second dictionary. Both are built in registry order
// and only then cloned sorted, so the saved text does not depend on how the registry lists its
// keys.
long msg_appendtodictionary(t_param_hub *x, t_dictionary *d)
{
    t_hashtab *reg = param_hub_registry(x);
    if (!reg || !d)
        return 0;
    t_dictionary *entries = dictionary_new();
    t_dictionary *overrides = dictionary_new();
    long kc = 0;
    t_symbol **kv = nullptr;
    hashtab_getkeys(reg, &kc, &kv);
    for (long i = 0; i < kc && entries && overrides; ++i) {
        void *v = nullptr;
        auto *p = hashtab_lookup(reg, kv[i], &v) == 0 ? param_object_cast(v) : nullptr;
        // A parameter without an owner or a path has no key to be found by at load, so it is left
        // out.
        t_symbol *path = p && p->owner ? parameter_path(p) : nullptr;
        if (!path)
            continue;
        t_atom names[3];
        atom_setsym(names, p->longname);
        atom_setsym(names + 1, p->shortname);
        atom_setlong(names + 2, p->order);
        // The dictionary takes over the array, so it is not freed here.
        if (t_atomarray *a = flagged(3, names))
            dictionary_appendatomarray(entries, path, reinterpret_cast<t_object *>(a));
        if (p->overrides)
            if (t_dictionary *copy = sorted_clone(p->overrides))
                dictionary_appenddictionary(overrides, path, reinterpret_cast<t_object *>(copy));
        // Writing the entry counts as saving the parameter, but only one that holds an index has
        // its mark cleared.
        if (p->index >= 0)
            p->dirty = 0;
    }
    sysmem_freeptr(kv);
    // The list is brought up to date before the banks are asked for; a hub with a plug device
    // skips this.
    if (!x->plugdevice)
        param_hub_gather_and_swap(x);
    // An empty registry leaves the given dictionary untouched. One with keys but no usable path
    // still writes an entry, holding at least the inherited_shortname mark.
    if (kc > 0 && entries && overrides) {
        t_dictionary *out = sorted_clone(entries);
        t_dictionary *banks = param_banks_forsaving(x);
        // Ownership of the banks passes on only by appending them, so an empty or unused banks
        // dictionary must be freed in the other branch.
        if (out && banks && dictionary_getentrycount(banks) > 0)
            dictionary_appenddictionary(out, param_syms().parameterbanks, reinterpret_cast<t_object *>(banks));
        else if (banks)
            object_free(banks);
        if (out && dictionary_getentrycount(overrides) > 0)
            if (t_dictionary *o = sorted_clone(overrides))
                dictionary_appenddictionary(out, param_syms().parameter_overrides, reinterpret_cast<t_object *>(o));
        if (out) {
            // Read back by cached_from_saved, which tests only that the key is present, not its
            // value. With it there, a record saved as "Cutoff", "Cut", 3 returns the long name and
            // the order but not "Cut".
            dictionary_appendlong(out, param_syms().inherited_shortname, 1);
            dictionary_appenddictionary(d, param_syms().parameters, reinterpret_cast<t_object *>(out));
        }
    }
    if (entries)
        object_free(entries);
    if (overrides)
        object_free(overrides);
    return 0;
}

// Keeps its own clone, so the caller still owns what it passed. Any records not yet claimed are
// dropped first, and a null dictionary just clears them.
long msg_restorefromdictionary(t_param_hub *x, t_dictionary *d)
{
    if (x->saved_params)
        object_free(x->saved_params);
    x->saved_params = d ? dictionary_clone(d) : nullptr;
    return 0;
}

// Takes the record of one box out of the saved dictionary. A record can be claimed once: it is
// cloned for the caller and then deleted, so asking again for the same path finds nothing here.
t_atomarray *cached_from_saved(t_param_hub *x, t_symbol *path, t_dictionary **overrides)
{
    t_dictionary *saved = x->saved_params;
    t_symbol *key_overrides = param_syms().parameter_overrides;
    if (overrides) {
        t_dictionary *all = nullptr;
        t_dictionary *mine = nullptr;
        // Both pointers lead into the saved dictionary itself, so the overrides are cloned before
        // their entry is deleted. The overrides dictionary goes too once its last path has been
        // claimed.
        if (dictionary_getdictionary(saved, key_overrides, reinterpret_cast<t_object **>(&all)) == 0 && all &&
            dictionary_getdictionary(all, path, reinterpret_cast<t_object **>(&mine)) == 0 && mine) {
            *overrides = dictionary_clone(mine);
            dictionary_deleteentry(all, path);
            if (dictionary_getentrycount(all) == 0)
                dictionary_deleteentry(saved, key_overrides);
        }
    }
    bool inherited = dictionary_hasentry(saved, param_syms().inherited_shortname) != 0;
    t_atomarray *found = nullptr;
    if (dictionary_entryisatomarray(saved, path)) {
        t_object *a = nullptr;
        dictionary_getatomarray(saved, path, &a);
        // Cloned because deleting the entry below would take the original array with it.
        found = a ? atomarray_clone(reinterpret_cast<t_atomarray *>(a)) : nullptr;
        // The clone's objects (a saved value's strings and dictionaries) are
        // its own copies: whoever frees the array frees them with it.
        if (found)
            atomarray_flags(found, atomarray_getflags(found) | ATOMARRAY_FLAG_FREECHILDREN);
        long ac = 0;
        t_atom *av = nullptr;
        // The short name is the second atom, so a shorter array is left alone.
        if (found && inherited && atomarray_getatoms(found, &ac, &av) == 0 && ac >= 2) {
            // The short name is cleared in place: the copy of it goes first.
            if (atom_gettype(av + 1) == A_OBJ && atom_getobj(av + 1))
                object_free(atom_getobj(av + 1));
            atom_setsym(av + 1, gensym(""));
        }
    } else if (dictionary_hasentry(saved, path)) {
        t_atom a;
        // An entry holding a single atom is wrapped, so the caller gets an array in either case.
        if (dictionary_getatom(saved, path, &a) == 0)
            found = flagged(1, &a);
    } else {
        return nullptr;
    }
    dictionary_deleteentry(saved, path);
    return found;
}

// A paste that replaces boxes hands each new box the record its old one left.
bool in_paste_replace(t_param_hub *x)
{
    // The controller read from the patcher's record, as its read-only
    // "controller" attribute reads it: every parameter that loads asks, and
    // the attribute is looked up by name.
    auto *c = jpatcher_is(x->owner) ? jpatcher_controller(jpatcher_of(x->owner)) : nullptr;
    // The command is recognised by its translated name, so this text has to stay the same as the
    // one the command is named with. A missing controller, command or name counts as no such
    // paste.
    return c && jpatchercontroller_insidetransaction(c) && c->command && c->command->name &&
           std::strcmp(c->command->name, str_tr("Paste Replace")) == 0;
}

}  // namespace

// A cheap test for callers that want to skip the lookup. It repeats the conditions of
// msg_getcachedvalsforboxpath and has to change together with them; true means only that a record
// is possible.
bool param_hub_may_have_cached(t_param_hub *x)
{
    return x && (x->saved_params || jpatcher_loading_eventcontext() || in_paste_replace(x));
}

namespace {

// The first placeholder of the current list left by a box of the path, or
// null. Every box a load makes asks: the answers come from an index of the
// list's placeholders, made again only after a placeholder came, went or
// moved (a load's own parameters join the list as no placeholders).
t_param_object *placeholder_at(t_param_hub *x, t_symbol *path)
{
    t_param_hub_data *cur = current_list(x);
    if (!cur)
        return nullptr;
    auto scan = [&]() -> t_param_object * {
        // The fallback when the index cannot be allocated. It returns the first match in list
        // order, the same answer the index gives.
        for (t_param_object *p : cur->list)
            if (p->boxpath == path && p->bogus >= 2)
                return p;
        return nullptr;
    };
    try {
        if (!x->bypath)
            x->bypath = new std::unordered_map<t_symbol *, t_param_object *>();
        // The index holds for one list and one count of placeholder changes; if either differs it
        // is rebuilt. Code that adds, removes or reorders placeholders must therefore report it,
        // or stale pointers would be returned.
        if (x->bypath_set != cur || x->bypath_made != x->placeholder_changes) {
            x->bypath->clear();
            // Unset while the index is being filled: if an allocation fails half way, the next
            // call sees it as not made and starts over.
            x->bypath_set = nullptr;
            for (t_param_object *p : cur->list)
                if (p->bogus >= 2 && p->boxpath)
                    x->bypath->emplace(p->boxpath, p);
            x->bypath_set = cur;
            x->bypath_made = x->placeholder_changes;
        }
    } catch (const std::bad_alloc &) {
        return scan();
    }
    auto found = x->bypath->find(path);
    return found != x->bypath->end() ? found->second : nullptr;
}

// Looks first in the saved dictionary, then, only during a load or a replacing paste, among the
// placeholders. The result belongs to the caller and holds long name, short name, order and, if
// the placeholder kept values, an array of them as a fourth atom.
t_atomarray *msg_getcachedvalsforboxpath(t_param_hub *x, t_symbol *path, t_dictionary **overrides)
{
    if (!path)
        return nullptr;
    if (x->saved_params)
        if (t_atomarray *a = cached_from_saved(x, path, overrides))
            return a;
    if (!jpatcher_loading_eventcontext() && !in_paste_replace(x))
        return nullptr;
    if (t_param_object *p = placeholder_at(x, path)) {
        // The same rule as for a saved record: the mark in the saved dictionary, if one is still
        // held, withholds the short name.
        bool inherited = x->saved_params && dictionary_hasentry(x->saved_params, param_syms().inherited_shortname);
        t_atom atoms[4];
        atom_setsym(atoms, p->longname);
        atom_setsym(atoms + 1, inherited ? gensym("") : p->shortname);
        atom_setlong(atoms + 2, p->order);
        long n = 3;
        if (p->saved_count > 0 && p->saved_atoms) {
            // The values travel as one nested array, so the record stays at four atoms however
            // many there are.
            atom_setobj(atoms + 3, atomarray_new(static_cast<long>(p->saved_count), p->saved_atoms));
            n = 4;
        }
        if (overrides && p->overrides)
            *overrides = dictionary_clone(p->overrides);
        return flagged(n, atoms);
    }
    return nullptr;
}

// ---- The values dictionary and the blob ----------------------------------------------------

// The stored parameters' values, or null when none has one.
t_dictionary *blob_dictionary(t_param_hub *x)
{
    t_param_hub_data *cur = current_list(x);
    t_dictionary *d = nullptr;
    // The conditional expression yields a copy of the list, so the loop is not upset if the list
    // changes while owners are asked for their values.
    for (t_param_object *p : cur ? cur->list : std::vector<t_param_object *>()) {
        if (!valid_owner(p) || !param_hub_is_stored_param(p) || p->bogus != 0)
            continue;
        systhread_mutex_lock(p->stored_mutex);
        // Without a stored value, or with noblobcache set, the owner is asked anew. The lock is
        // let go first, so the owner's code does not run under it, and is taken again before the
        // stored array is read.
        if (!p->stored || p->noblobcache) {
            systhread_mutex_unlock(p->stored_mutex);
            long ac = 0;
            t_atom *av = nullptr;
            object_getvalueof_ext(p->owner, &ac, &av, p);
            param_object_parameter_setblobval(p, ac, av);
            sysmem_freeptr(av);
            systhread_mutex_lock(p->stored_mutex);
        }
        long ac = 0;
        t_atom *av = nullptr;
        // These atoms lie inside the stored array, so they are converted into a separate vector
        // before the lock is released.
        if (p->stored)
            atomarray_getatoms(p->stored, &ac, &av);
        std::vector<t_atom> fixed(static_cast<size_t>(ac));
        for (long i = 0; i < ac; ++i)
            parameter_atom_fix_objects(av + i, &fixed[static_cast<size_t>(i)], 0);
        systhread_mutex_unlock(p->stored_mutex);
        if (ac < 1)
            continue;
        // Made only when the first value turns up, which is why a null result means that there was
        // nothing to save.
        if (!d && !(d = dictionary_new()))
            return nullptr;
        dictionary_appendatoms(d, p->longname, ac, fixed.data());
    }
    return d;
}

// Turns the stored form back into values: 32-bit floats rounded half away
// from zero for Int and Enum, strings and dictionaries back to objects.
t_atomarray *blob_values(t_param_object *p, t_atomarray *given)
{
    // Returns a new array for the caller and leaves the given one as it was; an empty array gives
    // null.
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(given, &ac, &av);
    if (ac < 1)
        return nullptr;
    std::vector<t_atom> out(static_cast<size_t>(ac));
    for (long i = 0; i < ac; ++i) {
        t_atom a = av[i];
        if ((p->type == PARAM_TYPE_INT || p->type == PARAM_TYPE_ENUM) && atom_gettype(&a) == A_FLOAT) {
            // Narrowed before rounding, so a value that lost or gained a little as a double is
            // judged as the 32-bit float: 2.4999999999 becomes 2.5 and rounds to 3.
            float f = static_cast<float>(atom_getfloat(&a));
            // Half is added away from zero and the fraction cut off: 2.4 becomes 2.9 and gives 2,
            // 2.5 gives 3, -2.5 gives -3.
            atom_setlong(&a, static_cast<t_atom_long>(std::trunc(f + (f < 0 ? -0.5f : 0.5f))));
        }
        parameter_atom_fix_objects(&a, &out[static_cast<size_t>(i)], 1);
    }
    return flagged(ac, out.data());
}

// Inside a restore bracket the values only go into the bracket's table and wait for
// param_hub_endrestore. Outside one, a table of its own is filled first and then applied at once,
// so no owner is set until every value has been decoded.
void apply_blob_dictionary(t_param_hub *x, t_dictionary *blob)
{
    t_hashtab *table = x->restore ? x->restore : hashtab_new(0);
    if (!table)
        return;
    t_param_hub_data *cur = current_list(x);
    // A copy, since setting the owners in the second loop may lead to changes in the list.
    std::vector<t_param_object *> order = cur ? cur->list : std::vector<t_param_object *>();
    for (t_param_object *p : order) {
        if (!param_hub_is_stored_param(p) || !dictionary_hasentry(blob, p->longname))
            continue;
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(blob, p->longname, &ac, &av) != 0 || ac < 1)
            continue;
        t_atomarray *given = atomarray_new(ac, av);
        t_atomarray *value = given ? blob_values(p, given) : nullptr;
        if (given)
            object_free(given);
        // Keyed by long name like the values captured when the bracket opened, so a value from the
        // blob takes the place of the captured one.
        if (value)
            hashtab_store(table, p->longname, value);
    }
    // The bracket's table is applied and freed by param_hub_endrestore, not here.
    if (table == x->restore)
        return;
    for (t_param_object *p : order) {
        void *v = nullptr;
        // The owner is tested here, at the moment of use, because setting an earlier parameter may
        // have affected a later one.
        if (!valid_owner(p) || hashtab_lookup(table, p->longname, &v) != 0 || !v)
            continue;
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(static_cast<t_atomarray *>(v), &ac, &av);
        object_attr_setvalueof(p->owner, param_syms().valueof, ac, av);
    }
    object_free(table);
}

// Null or empty data is ignored. The block stays the caller's; what is needed of it is copied.
void set_blob(t_param_hub *x, const char *data, long size)
{
    if (!data || size <= 0)
        return;
    // Inside the bracket the owners still hold their old values, so the raw block is kept for
    // msg_getblob to answer with until the bracket closes. The former copy is freed only once the
    // new one is filled, so a failed allocation leaves it in place.
    if (x->restore) {
        char *copy = reinterpret_cast<char *>(sysmem_newptr(size));
        if (copy) {
            std::memcpy(copy, data, static_cast<size_t>(size));
            sysmem_freeptr(x->savedblob);
            x->savedblob = copy;
            x->savedblob_size = size;
        }
    }
    // Up only for the length of this call. Inside a bracket the owners are set later, by
    // param_hub_endrestore, when it is down again.
    x->settingblob = 1;
    // The reader wants its text ended: a block from outside need not be.
    std::string text(data, static_cast<size_t>(size));
    t_dictionary *d = dictionary_new();
    if (d && dictionary_deserializeblob(d, size, text.c_str()) == 0)
        apply_blob_dictionary(x, d);
    if (d)
        object_free(d);
    x->settingblob = 0;
}

// The block handed out belongs to the hub: the next call frees it, as does freeing the hub, so the
// caller copies what it wants to keep. Returns -1 with a null block when there is nothing to give.
long msg_getblob(t_param_hub *x, char **block, t_atom_long *size)
{
    sysmem_freeptr(x->lastblob);
    x->lastblob = nullptr;
    if (!block || !size)
        return -1;
    *block = nullptr;
    *size = 0;
    // A blob set within the open bracket has not reached the owners, so it is returned as it came
    // instead of being built from their values.
    if (x->restore && x->savedblob) {
        x->lastblob = reinterpret_cast<char *>(sysmem_newptr(x->savedblob_size));
        if (x->lastblob) {
            std::memcpy(x->lastblob, x->savedblob, static_cast<size_t>(x->savedblob_size));
            *size = x->savedblob_size;
        }
    } else if (t_dictionary *d = blob_dictionary(x)) {
        t_handle h = nullptr;
        if (dictionary_serializeblob(d, &h) == 0 && h) {
            long n = sysmem_handlesize(h);
            x->lastblob = reinterpret_cast<char *>(sysmem_newptr(n));
            if (x->lastblob) {
                std::memcpy(x->lastblob, *h, static_cast<size_t>(n));
                *size = n;
            }
            sysmem_freehandle(h);
        }
        object_free(d);
    }
    *block = x->lastblob;
    return x->lastblob ? 0 : -1;
}

// Returns 0 whatever becomes of the data, even when it is empty or cannot be read.
long msg_setblob(t_param_hub *x, const char *data, t_atom_long size)
{
    set_blob(x, data, static_cast<long>(size));
    return 0;
}

// Three layers share the dictionary: one float per host slot under its long name, then the stored
// values in a sub-dictionary, then the file paths in another. The two sub-dictionaries are left
// out when empty, and restore_values reads the same layout.
long save_values(t_param_hub *x, t_dictionary *d)
{
    if (!d)
        return -1;
    // Gathered first so that the host slots and the list read below are current; the list is
    // loaded only after the swap.
    param_hub_gather_and_swap(x);
    t_param_hub_data *cur = current_list(x);
    // An empty slot is skipped, and a parameter without an owner is written as 0.0. A hostcount of
    // -1 makes the loop do nothing.
    for (t_atom_long i = 0; cur && cur->host && i < cur->hostcount; ++i)
        if (t_param_object *p = cur->host[i])
            dictionary_appendfloat(d, p->longname, p->owner ? p->automation_value : 0.0);
    if (t_dictionary *blob = blob_dictionary(x))
        dictionary_appenddictionary(d, param_syms().blob, reinterpret_cast<t_object *>(blob));
    t_dictionary *files = nullptr;
    // Only file parameters that are invisible 2 or whose owner is in Vell are written. The
    // dictionary is made by the last part of the condition, so it comes into being with the first
    // such file.
    for (t_param_object *p : cur ? cur->list : std::vector<t_param_object *>())
        if (p->type == PARAM_TYPE_FILE && (p->invisible == 2 || (p->owner && param_in_vell(p->owner))) &&
            (files || (files = dictionary_new())))
            dictionary_appendsym(files, p->longname, p->fileref_path);
    if (files)
        dictionary_appenddictionary(d, param_syms().fileref, reinterpret_cast<t_object *>(files));
    return 0;
}

long msg_saveparamstodictionary(t_param_hub *x, t_dictionary *d) { return save_values(x, d); }

// The text pointer must be null on entry, so that a buffer the caller still holds is not
// overwritten. On success the caller owns the new buffer and frees it with sysmem_freeptr.
long msg_saveparamstojson(t_param_hub *x, char **text)
{
    if (!text || *text)
        return -1;
    t_dictionary *d = dictionary_new();
    if (!d || save_values(x, d) != 0) {
        if (d)
            object_free(d);
        return -1;
    }
    t_handle h = nullptr;
    long result = -1;
    if (dictionary_serializeblob(d, &h) == 0 && h) {
        // The handle's size does not include an ending zero of ours, so one byte more is
        // allocated: 120 bytes of text take 121, with the zero at index 120.
        long n = sysmem_handlesize(h);
        *text = reinterpret_cast<char *>(sysmem_newptr(n + 1));
        if (*text) {
            std::memcpy(*text, *h, static_cast<size_t>(n));
            (*text)[n] = 0;
            result = 0;
        }
        sysmem_freehandle(h);
    }
    object_free(d);
    return result;
}

// Needs an open bracket: the table is used without a test.
void store_one(t_param_hub *x, t_param_object *p, const t_atom *a)
{
    if (t_atomarray *value = flagged(1, const_cast<t_atom *>(a)))
        hashtab_store(x->restore, p->longname, value);
}

// Everything runs inside one restore bracket: opening it captures the values that must survive,
// the dictionary's entries then go over them, and closing it applies the table in list order. A
// null dictionary returns before the bracket is opened.
long restore_values(t_param_hub *x, t_dictionary *d)
{
    if (!d)
        return -1;
    param_hub_beginrestore(x);
    t_param_hub_data *cur = current_list(x);
    for (t_atom_long i = 0; cur && x->restore && cur->host && i < cur->hostcount; ++i) {
        t_param_object *p = cur->host[i];
        t_atom a;
        // Values are found by long name but set by slot. A missing entry, or one that is not a
        // number, leaves its slot alone.
        if (p && dictionary_getatom(d, p->longname, &a) == 0 &&
            (atom_gettype(&a) == A_FLOAT || atom_gettype(&a) == A_LONG))
            param_hub_set_automation_value_imp(x, i, 1, atom_getfloat(&a), 0, 0, 0);
    }
    t_dictionary *blob = nullptr;
    // The sub-dictionary still belongs to the given one and is not freed here.
    if (dictionary_getdictionary(d, param_syms().blob, reinterpret_cast<t_object **>(&blob)) == 0 && blob)
        apply_blob_dictionary(x, blob);
    t_dictionary *files = nullptr;
    // Tested again because store_one needs the table, which is missing if the bracket could not be
    // opened.
    if (cur && x->restore &&
        dictionary_getdictionary(d, param_syms().fileref, reinterpret_cast<t_object **>(&files)) == 0 && files)
        for (t_param_object *p : cur->list) {
            t_atom a;
            if (p->type == PARAM_TYPE_FILE && dictionary_getatom(files, p->longname, &a) == 0)
                store_one(x, p, &a);
        }
    param_hub_endrestore(x);
    return 0;
}

long msg_restoreparamsfromdictionary(t_param_hub *x, t_dictionary *d) { return restore_values(x, d); }

// Returns -1 for null text and for text that gives no dictionary; no bracket is opened then.
long msg_restoreparamsfromjson(t_param_hub *x, const char *text)
{
    t_dictionary *d = text ? dictionary_fromjson(text) : nullptr;
    if (!d)
        return -1;
    long result = restore_values(x, d);
    object_free(d);
    return result;
}

// The values reach the given dictionary only if saving worked, and belong to it from then on; in
// the other cases they are freed here.
long msg_getvaluedictionary(t_param_hub *x, t_dictionary *d)
{
    t_dictionary *values = dictionary_new();
    long result = d ? save_values(x, values) : -1;
    if (result == 0 && values)
        dictionary_appenddictionary(d, gensym("parameter_values"), reinterpret_cast<t_object *>(values));
    else if (values)
        object_free(values);
    return result;
}

long msg_setvaluedictionary(t_param_hub *x, t_dictionary *d)
{
    t_param_hub_data *cur = current_list(x);
    // The host slots must match the real parameters before values are set by slot. The list is
    // gathered again if there is none, if its slots have not been counted, or if a slot holds a
    // placeholder.
    bool stale = !cur || cur->hostcount == -1;
    for (t_atom_long i = 0; !stale && cur->host && i < cur->hostcount; ++i)
        stale = cur->host[i] && cur->host[i]->bogus >= 2;
    if (stale)
        param_hub_gather_and_swap(x);
    t_dictionary *values = nullptr;
    if (!d || dictionary_getdictionary(d, gensym("parameter_values"), reinterpret_cast<t_object **>(&values)) != 0 ||
        !values)
        return -1;
    return restore_values(x, values);
}

// ---- The restore bracket ---------------------------------------------------------------------

enum class Situation { Kiv, Vell, KivTilde };

// The answer decides what captured() keeps and how apply_entry treats a parameter. The patcher's
// own device is tested for Vell first, then the hub's device by class name, and Kiv is what
// remains. Symbols are unique per text, so comparing pointers is enough.
Situation situation_of(t_param_hub *x)
{
    t_object *device = nullptr;
    if (x->owner)
        object_method(x->owner, gensym("getplugdevice"), &device);
    if (param_plugdevice_is_Vell(device))
        return Situation::Vell;
    t_object *any = nullptr;
    object_parameter_getplugdevice(&x->ob, &any);
    if (any && object_classname(any) == gensym("kivtilde_plugdevice"))
        return Situation::KivTilde;
    return Situation::Kiv;
}

// An enabled initial value without atoms counts as none.
bool has_initial(t_param_object *p)
{
    long ac = 0;
    t_atom *av = nullptr;
    return p->initial_enable && p->initial && atomarray_getatoms(p->initial, &ac, &av) == 0 && ac > 0;
}

// Kiv keeps the parameters with an initial value. Vell keeps the stored ones only until the first
// bracket has closed, and after that just those that are invisible 2 with an initial value.
// KivTilde keeps all but those that are invisible 2 without one.
bool captured(t_param_hub *x, t_param_object *p, Situation where)
{
    switch (where) {
    case Situation::Kiv:
        return has_initial(p);
    case Situation::Vell:
        return (!x->restored_once && param_hub_is_stored_param(p)) || (p->invisible == 2 && has_initial(p));
    case Situation::KivTilde:
        return !(p->invisible == 2 && !has_initial(p));
    }
    return false;
}

// Puts into the bracket's table the initial value if it is enabled, else the owner's present
// value. It needs an open bracket and a valid owner.
void capture(t_param_hub *x, t_param_object *p)
{
    long ac = 0;
    t_atom *av = nullptr;
    bool owned = false;
    if (p->initial_enable && p->initial) {
        atomarray_getatoms(p->initial, &ac, &av);
    } else {
        object_attr_getvalueof(p->owner, param_syms().valueof, &ac, &av);
        // Atoms fetched from the owner are ours to free at the end; those of the initial value
        // stay with its array.
        owned = true;
        if (ac > 0 && param_object_is_automated(p))
            atom_setfloat(av, param_object_real2linear(p, atom_getfloat(av)));
    }
    if (ac > 0 && av) {
        std::vector<t_atom> fixed(static_cast<size_t>(ac));
        // Objects are turned into their stored form, because the atoms fetched from the owner are
        // freed below.
        for (long i = 0; i < ac; ++i)
            parameter_atom_fix_objects(av + i, &fixed[static_cast<size_t>(i)], 0);
        if (t_atomarray *a = flagged(ac, fixed.data()))
            hashtab_store(x->restore, p->longname, a);
    }
    if (owned)
        sysmem_freeptr(av);
}

// Takes a value that is already linear and makes no conversion itself.
void apply_float(t_param_object *p, double value)
{
    p->automation_value = value;
    // Stops a ramp that is under way, which would otherwise go on moving away from the new value.
    p->automation_ramp.increment = 0;
    // The count stays up while the value is set. It and the setting state come in pairs, so no
    // return may be added between them.
    p->busy.fetch_add(1);
    param_begin_setting_state(&p->ob, 0, 1);
    param_object_parameter_setvellval(&p->ob, value);
    param_end_setting_state();
    p->busy.fetch_sub(1);
}

// A missing entry reads as not decoding.
bool decoding(t_param_object *p)
{
    t_atom_long on = 0;
    return object_obex_lookuplong(p, gensym("fileref_indecode"), &on) == 0 && on;
}

// The parameter's path and display fields are written before the owner is set, so they are already
// new when the owner reacts. An atom that is not a symbol changes nothing, but the event context
// is still ended.
void apply_fileref(t_param_object *p, const t_atom *a)
{
    eventcontext_begin(EVENTCONTEXT_KIND_PARAMETER, PARAM_CONTEXT_FILEREF, 0, reinterpret_cast<t_object *>(p));
    if (atom_gettype(a) == A_SYM) {
        char folder[4096] = "", name[4096] = "";
        path_splitnames(atom_getsym(a)->s_name, folder, name);
        p->fileref_path = p->fileref_displaypath = atom_getsym(a);
        // If the path has no name part, the folder is shown instead.
        p->fileref_displayname = gensym(name[0] ? name : folder);
        t_atom v;
        atom_setsym(&v, atom_getsym(a));
        object_attr_setvalueof(p->owner, param_syms().valueof, 1, &v);
    }
    eventcontext_end();
}

// Applies one table entry, or decides what happens to a parameter that has none. The order of the
// tests matters, since a parameter can meet several of them and the first match sets the route.
void apply_entry(t_param_hub *x, t_param_object *p, t_atomarray *entry, Situation where)
{
    const param_symbols &s = param_syms();
    bool vell = where == Situation::Vell;
    if (!entry) {
        // In Kiv a parameter that nobody gave a value stays as it is.
        if (where == Situation::Kiv)
            return;
        // Without an entry, Vell and the types from blob upwards only have their file path sent to
        // the owner again, and not while that file is being decoded.
        if (vell || p->type >= PARAM_TYPE_BLOB) {
            if (p->type == PARAM_TYPE_FILE && !decoding(p)) {
                t_atom a;
                atom_setsym(&a, p->fileref_path);
                object_attr_setvalueof(p->owner, s.valueof, 1, &a);
            }
        } else if (p->invisible != 2) {
            // The parameter's present value is sent through the float route again, converted to
            // linear first.
            apply_float(p, param_object_real2linear(p, p->vellval));
        }
        return;
    }
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(entry, &ac, &av);
    if (ac < 1)
        return;
    // The route of numeric parameters with an index that are fully visible; just the first atom is
    // used.
    if (p->type <= PARAM_TYPE_ENUM && p->index >= 0 && p->invisible == 0) {
        apply_float(p, atom_getfloat(av));
    } else if (p->type == PARAM_TYPE_FILE && (p->invisible == 2 || vell) && !decoding(p)) {
        apply_fileref(p, av);
    } else if (p->invisible == 2) {
        // Set through the parameter itself, not its owner, with the setting state held around it.
        param_begin_setting_state(&p->ob, 0, 1);
        object_attr_setvalueof(p, s.parameter_kivval, ac, av);
        param_end_setting_state();
    } else {
        object_attr_setvalueof(p->owner, s.valueof, ac, av);
    }
    (void)x;
}

// The same as an ordinary end of the bracket, except that it runs in an event context carrying the
// plug device, which code reached from the owners can look at.
long msg_endrestorepreset(t_param_hub *x)
{
    eventcontext_begin(EVENTCONTEXT_KIND_PARAMETER, PARAM_CONTEXT_ENDRESTOREPRESET, 0, x->plugdevice);
    param_hub_endrestore(x);
    eventcontext_end();
    return 0;
}

// Closes the bracket without applying anything: the captured values and the kept blob are dropped,
// and restored_once stays as it was.
long msg_endrestorepreset_invalid(t_param_hub *x)
{
    if (x->restore)
        object_free(x->restore);
    x->restore = nullptr;
    sysmem_freeptr(x->savedblob);
    x->savedblob = nullptr;
    x->savedblob_size = 0;
    return 0;
}

void msg_beginrestore(t_param_hub *x) { param_hub_beginrestore(x); }
void msg_endrestore(t_param_hub *x) { param_hub_endrestore(x); }

void msg_blobtest(t_param_hub *x)
{
    // A round trip through the blob. In a newly opened bracket no blob is kept yet, so msg_getblob
    // builds one from the owners' values; set_blob then puts them into the table, and closing the
    // bracket applies them.
    param_hub_beginrestore(x);
    char *block = nullptr;
    t_atom_long size = 0;
    if (msg_getblob(x, &block, &size) == 0 && block) {
        std::string copy(block, static_cast<size_t>(size));
        set_blob(x, copy.data(), static_cast<long>(size));
    }
    sysmem_freeptr(x->lastblob);
    x->lastblob = nullptr;
    param_hub_endrestore(x);
}

// Sets initial values again, in order, for the parameters whose owner or owner's box is among the
// given objects. If the arguments hold no object, every parameter with an initial value is taken,
// which is how msg_backtodefault uses it.
long msg_backtodefault_selected(t_param_hub *x, long ac, t_atom *av)
{
    t_param_hub_data *cur = current_list(x);
    if (!cur)
        return 0;
    // Sorted in place, with parameters of equal order keeping their places. Sorting can change
    // which placeholder of a path comes first, so the index of placeholder_at has to be told.
    std::stable_sort(cur->list.begin(), cur->list.end(), param_hub_param_sort_byorder);
    param_hub_placeholders_changed(x);
    std::vector<t_object *> chosen;
    for (long i = 0; av && i < ac; ++i)
        if (atom_gettype(av + i) == A_OBJ && atom_getobj(av + i))
            chosen.push_back(static_cast<t_object *>(atom_getobj(av + i)));
    // Walks a copy, as setting a value runs code that may change the list.
    for (t_param_object *p : std::vector<t_param_object *>(cur->list)) {
        if (!valid_owner(p) || !p->initial_enable || !p->initial)
            continue;
        bool selected = chosen.empty() || std::find(chosen.begin(), chosen.end(), p->owner) != chosen.end() ||
                        std::find(chosen.begin(), chosen.end(), param_owner_box(p->owner)) != chosen.end();
        if (!selected)
            continue;
        long n = 0;
        t_atom *atoms = nullptr;
        if (atomarray_getatoms(p->initial, &n, &atoms) == 0 && n > 0)
            object_attr_setvalueof(p, param_syms().parameter_kivval, n, atoms);
    }
    return 0;
}

long msg_backtodefault(t_param_hub *x) { return msg_backtodefault_selected(x, 0, nullptr); }

}  // namespace

// A null pointer compares as a text without characters, and the result is always -1, 0 or 1.
long jpatcher_string_cmpfn(const char *a, const char *b)
{
    // Byte by byte as unsigned characters: a prefix comes before the longer text.
    int c = std::strcmp(a ? a : "", b ? b : "");
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Opens the bracket and captures what must survive. A call from another thread is reported but
// still carried out.
void param_hub_beginrestore(t_param_hub *x)
{
    if (!systhread_ismainthread())
        cpost("param_hub_beginrestore should only be called from the main thread\n");
    // A bracket is open or being applied. The first such call only asks for another pass, which
    // param_hub_endrestore makes when it has finished; one that comes during that extra pass is
    // just posted, so the repetition cannot go on forever.
    if (x->restore || x->inrestore) {
        if (x->recursion == 2)
            cpost(x->restore ? "param hub restore -- recursive restore: THIS IS BAD\n"
                             : "param hub restore -- recursive restore (inrestore): THIS IS BAD\n");
        else
            x->recursion = 1;
        return;
    }
    // If the table cannot be made there is no bracket, and the matching end finds nothing to
    // apply.
    if (!(x->restore = hashtab_new(0)))
        return;
    Situation where = situation_of(x);
    t_param_hub_data *cur = current_list(x);
    for (t_param_object *p : cur ? cur->list : std::vector<t_param_object *>()) {
        if (!valid_owner(p))
            continue;
        // Cleared for each valid parameter here and set again when the bracket applies its
        // entries.
        p->restored = 0;
        if (captured(x, p, where))
            capture(x, p);
    }
}

void param_hub_endrestore(t_param_hub *x)
{
    if (!systhread_ismainthread())
        cpost("param_hub_endrestore should only be called from the main thread\n");
    // No open table. This is quiet when a nested begin has been noted, because the end that
    // belongs to it arrives while the outer one is still applying.
    if (!x->restore) {
        if (x->recursion == 0)
            cpost("param_hub_endrestore called without begin: THIS IS BAD\n");
        return;
    }
    // Moved aside before anything is applied: a blob set by an owner's code now takes effect at
    // once instead of changing the table being read, while a nested begin still sees that a
    // restore is running.
    x->inrestore = x->restore;
    x->restore = nullptr;
    x->restored_once = 1;
    Situation where = situation_of(x);
    t_param_hub_data *cur = current_list(x);
    // With an empty table nobody is touched, not even the parameters that apply_entry would treat
    // without an entry.
    if (cur && hashtab_getsize(x->inrestore) > 0)
        for (t_param_object *p : std::vector<t_param_object *>(cur->list)) {
            if (!valid_owner(p))
                continue;
            p->restored = 1;
            void *v = nullptr;
            // No entry is passed on as null, which apply_entry handles by situation.
            if (hashtab_lookup(x->inrestore, p->longname, &v) != 0)
                v = nullptr;
            apply_entry(x, p, static_cast<t_atomarray *>(v), where);
        }
    object_free(x->inrestore);
    x->inrestore = nullptr;
    sysmem_freeptr(x->savedblob);
    x->savedblob = nullptr;
    x->savedblob_size = 0;
    // A begin came in while this bracket was open. Setting 2 makes the extra pass run once: its
    // own end does not find 1 here, so it does not repeat, and 0 then restores the normal state.
    if (x->recursion == 1) {
        x->recursion = 2;
        if ((cur = current_list(x))) {
            std::stable_sort(cur->list.begin(), cur->list.end(), param_hub_param_sort_byorder);
            param_hub_placeholders_changed(x);
        }
        param_hub_beginrestore(x);
        param_hub_endrestore(x);
        x->recursion = 0;
    }
}

// Drops whatever is pending without applying it. The pointers are cleared so that nothing is freed
// twice if this runs again.
void param_hub_save_free(t_param_hub *x)
{
    if (x->restore)
        object_free(x->restore);
    if (x->inrestore)
        object_free(x->inrestore);
    x->restore = x->inrestore = nullptr;
    sysmem_freeptr(x->lastblob);
    sysmem_freeptr(x->savedblob);
    x->lastblob = x->savedblob = nullptr;
    if (x->saved_params)
        object_free(x->saved_params);
    x->saved_params = nullptr;
    delete x->bypath;
    x->bypath = nullptr;
}

// Callers reach these by name, so the names are part of the interface. A_CANT marks methods that
// take C arguments and cannot be sent as typed messages.
void param_hub_save_register(t_kivclass *c)
{
    Build b(c);
    b.addmethod<msg_saveparamstodictionary, A_CANT>("saveparamstodictionary");
    b.addmethod<msg_saveparamstojson, A_CANT>("saveparamstojson");
    b.addmethod<msg_restoreparamsfromdictionary, A_CANT>("restoreparamsfromdictionary");
    b.addmethod<msg_restoreparamsfromjson, A_CANT>("restoreparamsfromjson");
    b.addmethod<msg_beginrestore, A_CANT>("beginrestore");
    b.addmethod<msg_endrestore, A_CANT>("endrestore");
    b.addmethod<msg_endrestorepreset, A_CANT>("endrestorepreset");
    b.addmethod<msg_endrestorepreset_invalid, A_CANT>("endrestorepreset_invalid");
    b.addmethod<msg_getblob, A_CANT>("getblob");
    b.addmethod<msg_setblob, A_CANT>("setblob");
    b.addmethod<msg_blobtest, A_CANT>("blobtest");
    b.addmethod<msg_appendtodictionary, A_CANT>("appendtodictionary");
    b.addmethod<msg_restorefromdictionary, A_CANT>("restorefromdictionary");
    b.addmethod<msg_getcachedvalsforboxpath, A_CANT>("getcachedvalsforboxpath");
    b.addmethod<msg_getvaluedictionary, A_CANT>("getvaluedictionary");
    b.addmethod<msg_setvaluedictionary, A_CANT>("setvaluedictionary");
    b.addmethod<msg_backtodefault, A_CANT>("backtodefault");
    b.addmethod<msg_backtodefault_selected, A_CANT>("backtodefault_selected");
}

// ---- The document's side ---------------------------------------------------------------------

namespace {

// The text with "#1" to "#9" replaced by the patcher's arguments.
std::string with_arguments(const char *text, long ac, t_atom *av)
{
    std::string out;
    for (const char *c = text; *c; ++c) {
        if (c[0] == '#' && c[1] >= '1' && c[1] <= '9' && c[1] - '1' < ac) {
            long len = 0;
            char *s = nullptr;
            atom_gettext(1, av + (c[1] - '1'), &len, &s, 0);
            out += s ? s : "";
            sysmem_freeptr(s);
            ++c;
        } else {
            out += *c;
        }
    }
    return out;
}

// Works in place on keys, nested dictionaries and the symbols inside atom arrays; a symbol that is
// an entry's only atom is left alone. The contents are done before the key, while the entry can
// still be found under its old name.
void replace_arguments(t_dictionary *d, long ac, t_atom *av)
{
    for (t_symbol *key : sorted_keys(d)) {
        t_symbol *to = gensym(with_arguments(key->s_name, ac, av).c_str());
        t_object *sub = nullptr;
        if (dictionary_entryisdictionary(d, key) && dictionary_getdictionary(d, key, &sub) == 0 && sub) {
            replace_arguments(reinterpret_cast<t_dictionary *>(sub), ac, av);
        } else if (dictionary_entryisatomarray(d, key)) {
            t_object *a = nullptr;
            long n = 0;
            t_atom *atoms = nullptr;
            if (dictionary_getatomarray(d, key, &a) == 0 && a &&
                atomarray_getatoms(reinterpret_cast<t_atomarray *>(a), &n, &atoms) == 0)
                for (long i = 0; i < n; ++i)
                    if (atom_gettype(atoms + i) == A_SYM)
                        atom_setsym(atoms + i, gensym(with_arguments(atom_getsym(atoms + i)->s_name, ac, av).c_str()));
        }
        // Symbols are unique per text, so the same pointer means that the key held nothing to
        // replace.
        if (to != key) {
            t_symbol *one[] = {key, nullptr};
            // Without this helper the entry keeps its old key, though its contents have already
            // been replaced.
            t_dictionary *moved = dictionary_new();
            if (!moved)
                continue;
            dictionary_copyentries(d, moved, one);
            t_atom value;
            if (dictionary_getatom(moved, key, &value) == 0) {
                // The value is taken out of both dictionaries without being freed and then added
                // under the new key, so it has one owner again and freeing the helper does not
                // touch it. A renamed entry moves to the end.
                dictionary_chuckentry(moved, key);
                dictionary_chuckentry(d, key);
                dictionary_appendatom(d, to, &value);
            }
            object_free(moved);
        }
    }
}

}  // namespace

// Only the patcher that holds the hub writes the entry; for one whose hub lives in another patcher
// nothing is added.
void param_hub_append_parameters(t_object *patcher, t_dictionary *d)
{
    t_object *holder = jpatcher_get_hubholder(patcher);
    t_param_hub *x = holder == patcher ? parameter_get_hub_for_patcher(patcher, 0) : nullptr;
    if (x && d)
        msg_appendtodictionary(x, d);
}

// Hands the pasted "parameters" entry to the hub, where new boxes claim their records by path.
// Records left from an earlier call are replaced.
void param_hub_paste_parameters(t_object *patcher, t_dictionary *d)
{
    t_dictionary *saved = nullptr;
    if (!d || dictionary_getdictionary(d, param_syms().parameters, reinterpret_cast<t_object **>(&saved)) != 0 ||
        !saved)
        return;
    t_param_hub *x = parameter_get_hub_for_patcher(jpatcher_get_hubholder(patcher), 1);
    if (!x)
        return;
    // A clone, so the arguments are filled in without changing the dictionary that was passed.
    t_dictionary *copy = dictionary_clone(saved);
    if (!copy)
        return;
    long ac = 0;
    t_atom *av = nullptr;
    // The arguments are those of the patcher pasted into, even when another patcher holds the hub.
    if (object_attr_getvalueof(patcher, gensym("arguments"), &ac, &av) == 0 && ac > 0)
        replace_arguments(copy, ac, av);
    sysmem_freeptr(av);
    // The hub makes its own clone, so this copy is freed right after.
    msg_restorefromdictionary(x, copy);
    object_free(copy);
}
