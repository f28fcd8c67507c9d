// The mapping set of a top patcher: every MIDI and key mapping of the
// parameters of the patcher and its subpatchers, keyed by source type and
// parameter name, with an index by source name so that one event finds all
// the parameters it drives at once. The set follows the parameter objects
// it maps: a renamed parameter keeps its mappings, a narrowed one has them
// clamped into its range, a deleted one loses them.
//
// The table and its records are guarded by the set's reader-writer lock:
// events and saving read from any thread, edits write.
#include <algorithm>
#include <cmath>
#include <list>
#include <unordered_map>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/unexported.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherquery.h"
#include "kiv/hashtab.h"
#include "kiv/kivstring.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/parameter.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "patcher/parameters/mapping_internal.h"
#include "patcher/parameters/mapping_set.h"
#include "patcher/parameters/paramhub_internal.h"

namespace {

t_symbol *S(const char *text) { return gensym(text); }

constexpr double kEpsilon = 2.220446049250313e-16;

struct MapState {
    t_kivclass *map_class = nullptr;
    t_kivclass *held_class = nullptr;
    std::vector<t_parameter_map *> all;  // every set, under the lock below
    t_systhread_mutex lock = nullptr;
};
MapState s_map;

// ---- Records -------------------------------------------------------------------------------

void record_defaults(parameter_mapinfo *r)
{
    r->max = 1;
    r->scale = 1.0;
    r->active = 1;
}

bool differs(double a, double b) { return std::fabs(a - b) > kEpsilon; }

// A record's keys, looked up once: a file of 10,000 mappings reads and
// writes each of them per mapping.
struct RecordKeys {
    t_symbol *srctype = S("srctype");
    t_symbol *srcname = S("srcname");
    t_symbol *dstname = S("dstname");
    t_symbol *min = S("min");
    t_symbol *max = S("max");
    t_symbol *scale = S("scale");
    t_symbol *steps = S("steps");
    t_symbol *flags = S("flags");
    t_symbol *active = S("active");
    t_symbol *relative = S("relative");
    t_symbol *trigger = S("trigger");
    t_symbol *toggle = S("toggle");
    t_symbol *pickup = S("pickup");
    t_symbol *string = S("string");
    t_symbol *dictionary = S("dictionary");
};

const RecordKeys &record_keys()
{
    static const RecordKeys k;
    return k;
}

bool read_sym(t_dictionary *d, t_symbol *key, t_symbol **out)
{
    return dictionary_getsym(d, key, out) == 0 && *out;
}

// A missing key leaves the value as it is.
void read_long(t_dictionary *d, t_symbol *key, int32_t *out)
{
    t_atom_long v = 0;
    if (dictionary_getlong(d, key, &v) == 0)
        *out = static_cast<int32_t>(v);
}

void read_float(t_dictionary *d, t_symbol *key, double *out)
{
    double v = 0;
    if (dictionary_getfloat(d, key, &v) == 0)
        *out = v;
}

// ---- Parameter objects ---------------------------------------------------------------------

// While a set is read back whole, every mapping looks its parameter up a
// few times in the same patcher's table: the table is found once for the
// pass (finding it costs more than the look-up itself). A pass of many
// mappings over a large table also indexes the table once: the table's
// slots are fixed, and ten thousand names give each slot a chain of about
// ten entries to walk per look-up, while the pass reads the table only.
class NameIndex {
public:
    // Every entry of the table, in one walk of its slots.
    void build(t_hashtab *reg)
    {
        std::vector<std::pair<t_symbol *, void *>> entries;
        constexpr auto take = [](t_hashtab_entry *e, std::vector<std::pair<t_symbol *, void *>> *to) {
                if (e->key)
                    to->emplace_back(e->key, e->value);
            };
        hashtab_funall(reg, classbuild_exact(+take), &entries);
        size_t size = 16;
        while (size < entries.size() * 2)
            size *= 2;
        slots_.assign(size, Slot{});
        mask_ = size - 1;
        for (const auto &[key, value] : entries) {
            size_t i = at(key);
            while (slots_[i].key && slots_[i].key != key)
                i = (i + 1) & mask_;
            slots_[i] = Slot{key, value};
        }
        built_ = true;
    }
    bool built() const { return built_; }
    // The table's value under the key, as hashtab_lookup answers it.
    bool find(t_symbol *key, void **value) const
    {
        for (size_t i = at(key); slots_[i].key; i = (i + 1) & mask_) {
            if (slots_[i].key == key) {
                *value = slots_[i].value;
                return true;
            }
        }
        return false;
    }

private:
    struct Slot {
        t_symbol *key = nullptr;
        void *value = nullptr;
    };
    size_t at(t_symbol *key) const
    {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(key) >> 4) * 0x9E3779B97F4A7C15ull >> 20) & mask_;
    }
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    bool built_ = false;
};

struct RegistryPass {
    t_object *patcher = nullptr;
    t_hashtab *registry = nullptr;
    const RegistryPass *outer = nullptr;
    NameIndex index;
};
thread_local const RegistryPass *s_pass = nullptr;

t_hashtab *registry_of(t_object *patcher)
{
    if (s_pass && s_pass->patcher == patcher)
        return s_pass->registry;
    return param_hub_registry(param_hub_cast(jpatcher_gethub(patcher, 0)));
}

class ScopedRegistryPass {
public:
    // Indexes the table when the pass will look up at least lookups names
    // and the table is large enough for its chains to cost more than the
    // one walk.
    explicit ScopedRegistryPass(t_object *patcher, long lookups = 0) : pass_{patcher, registry_of(patcher), s_pass, {}}
    {
        if (!pass_.registry)
            return;
        const long slots = static_cast<long>(pass_.registry->slotcount);
        if (lookups >= slots && hashtab_getsize(pass_.registry) >= 2 * slots)
            pass_.index.build(pass_.registry);
        s_pass = &pass_;
    }
    ~ScopedRegistryPass()
    {
        if (s_pass == &pass_)
            s_pass = pass_.outer;
    }
    ScopedRegistryPass(const ScopedRegistryPass &) = delete;
    ScopedRegistryPass &operator=(const ScopedRegistryPass &) = delete;

private:
    RegistryPass pass_;
};

t_param_object *param_named(t_object *patcher, t_symbol *name)
{
    void *v = nullptr;
    if (s_pass && s_pass->patcher == patcher && s_pass->index.built())
        return name && s_pass->index.find(name, &v) ? param_object_cast(v) : nullptr;
    t_hashtab *reg = registry_of(patcher);
    if (!reg || !name || hashtab_lookup(reg, name, &v) != 0)
        return nullptr;
    return param_object_cast(v);
}

// Whether the name is a parameter a mapping can drive: a number or an Enum
// with an owner, as the hub's value calls take it. Found through the
// registry's table: asking the hub walks its whole list, once per mapping
// of a file.
bool drivable(const t_param_object *p, t_symbol *name)
{
    return p && p->owner && p->longname == name && p->type <= PARAM_TYPE_ENUM && p->bogus == 0;
}

}  // namespace

// ---- The set -------------------------------------------------------------------------------

TypeEntry *parameter_map_typeentry(t_parameter_map *x, t_symbol *srctype, bool create)
{
    for (TypeEntry &t : x->types)
        if (t.srctype == srctype)
            return &t;
    if (!create)
        return nullptr;
    x->types.push_back(TypeEntry{srctype, {}, {}, {}});
    return &x->types.back();
}

parameter_mapinfo *parameter_map_find(t_parameter_map *x, t_symbol *srctype, t_symbol *dstname)
{
    TypeEntry *t = parameter_map_typeentry(x, srctype, false);
    if (!t)
        return nullptr;
    auto it = t->byname.find(dstname);
    return it == t->byname.end() ? nullptr : *it->second;
}

namespace {

// Attaching and detaching keep the set's list of parameters in step; under
// the write lock.
void attach_param(t_parameter_map *x, t_param_object *p)
{
    auto *o = reinterpret_cast<t_object *>(p);
    if (!x->attached->contains(o) && object_attach_byptr_register(x, p, S("nobox")) == KIV_ERR_NONE)
        x->attached->insert(o);
}

void detach_param(t_parameter_map *x, t_param_object *p)
{
    x->attached->erase(reinterpret_cast<t_object *>(p));
    object_detach_byptr(x, p);
}

void map_detach(t_parameter_map *x, t_symbol *dstname)
{
    if (t_param_object *p = param_named(x->patcher, dstname))
        detach_param(x, p);
}

void map_qfn(t_parameter_map *x);
void map_free(t_parameter_map *x);
t_kiv_err map_notify(t_parameter_map *x, t_symbol *s, t_symbol *msg, void *sender, void *data);
void map_updatewindow(t_parameter_map *x, t_object *window);

void *map_new_method() { return nullptr; }

// A set's records taken out whole, as an undo step keeps the set a read
// replaced: owned here (with their type entries) until the step goes.
struct t_parameter_map_held {
    t_object ob;
    std::list<TypeEntry> *types;
};

void *held_new_method() { return nullptr; }

void held_free(t_parameter_map_held *h)
{
    if (!h->types)
        return;
    for (TypeEntry &t : *h->types)
        for (parameter_mapinfo *r : t.order)
            sysmem_freeptr(r);
    delete h->types;
}

void initclass()
{
    if (s_map.map_class)
        return;
    auto b = classbuild<t_parameter_map>::make<map_new_method, map_free>("_parameter_map");
    b.addmethod<map_notify, A_CANT>("notify");
    b.addmethod<map_updatewindow, A_CANT>("updatewindow");
    b.registerclass("nobox");
    s_map.map_class = b.klass();
    auto held = classbuild<t_parameter_map_held>::make<held_new_method, held_free>("_parameter_map_held");
    held.registerclass("nobox");
    s_map.held_class = held.klass();
    // Recursive: an event offered to every set may learn, and learning may
    // reach code that looks the sets up again.
    systhread_mutex_new(&s_map.lock, SYSTHREAD_MUTEX_RECURSIVE);
}

t_parameter_map *map_new(t_object *patcher)
{
    initclass();
    auto *x = static_cast<t_parameter_map *>(object_alloc(s_map.map_class));
    if (!x)
        return nullptr;
    new (&x->types) std::list<TypeEntry>();
    new (&x->cached) std::atomic<const SourceRefs *>(nullptr);
    new (&x->focusname) std::atomic<t_symbol *>(nullptr);
    x->focusclock = clock_new_typed<parameter_map_focus_tick>(x);
    if (x->focusclock)
        clock_set_mainthread(x->focusclock, 1);
    x->outgoing = new std::unordered_map<t_symbol *, t_parameter_map_outgoing *>();
    x->outgoing_lock = new std::mutex();
    x->retrynames = new std::vector<t_symbol *>();
    x->feedbackretry = clock_new_typed<parameter_map_feedback_retry>(x);
    x->attached = new std::unordered_set<t_object *>();
    x->patcher = patcher;
    systhread_rwlock_new(&x->lock, 0);
    x->update = qelem_new_typed<map_qfn>(x);
    systhread_mutex_lock(s_map.lock);
    s_map.all.push_back(x);
    systhread_mutex_unlock(s_map.lock);
    if (t_object *global = parameter_map_global_object())
        object_attach_byptr_register(x, global, S("nobox"));
    return x;
}

void map_free(t_parameter_map *x)
{
    systhread_mutex_lock(s_map.lock);
    std::erase(s_map.all, x);
    systhread_mutex_unlock(s_map.lock);
    if (t_object *global = parameter_map_global_object())
        object_detach_byptr(x, global);
    if (x->focusclock)
        object_free(x->focusclock);
    if (x->feedbackretry)
        object_free(x->feedbackretry);
    parameter_map_outgoing_freeall(x);
    delete x->outgoing;
    delete x->outgoing_lock;
    delete x->retrynames;
    for (TypeEntry &t : x->types)
        for (parameter_mapinfo *r : t.order) {
            map_detach(x, r->dstname);
            sysmem_freeptr(r);
        }
    x->types.~list();
    delete x->attached;
    if (x->update)
        qelem_free(x->update);
    systhread_rwlock_free(x->lock);
}

}  // namespace

t_parameter_map *parameter_map_get(t_object *x, bool create)
{
    t_object *top = x ? jpatcher_get_toppatcher(x) : nullptr;
    if (!top)
        return nullptr;
    t_object *found = nullptr;
    if (object_obex_lookup(top, S("##parameter_maps##"), &found) == 0 && found)
        return reinterpret_cast<t_parameter_map *>(found);
    if (!create)
        return nullptr;
    t_parameter_map *map = map_new(top);
    if (map && object_obex_store(top, S("##parameter_maps##"), reinterpret_cast<t_object *>(map)) != 0) {
        object_free(map);
        return nullptr;
    }
    return map;
}

void parameter_map_initpatcher(t_object *x) { parameter_map_get(x, true); }

void parameter_map_forall(void (*fn)(t_parameter_map *, void *), void *arg)
{
    if (!s_map.lock)
        return;
    systhread_mutex_lock(s_map.lock);
    // By index: a set made while an event is offered joins the end.
    for (size_t i = 0; i < s_map.all.size(); ++i)
        fn(s_map.all[i], arg);
    systhread_mutex_unlock(s_map.lock);
}

// ---- Storing and deleting ------------------------------------------------------------------

t_kiv_err parameter_map_dodelete_direct_imp(t_parameter_map *x, t_symbol *srctype, t_symbol *dstname, bool takelock)
{
    MapWriteLock guard(x, takelock);
    TypeEntry *t = parameter_map_typeentry(x, srctype, false);
    auto it = t ? t->byname.find(dstname) : decltype(t->byname)::iterator{};
    if (!t || it == t->byname.end())
        return -1;
    parameter_mapinfo *r = *it->second;
    t_symbol *srcname = r->srcname;
    auto refs = t->sources.find(srcname);
    bool referenced = refs != t->sources.end() && std::erase(refs->second.records, r) > 0;
    t->order.erase(it->second);
    t->byname.erase(it);
    if (!referenced) {
        debug_printf("parameter_map: error deleting REF %s -> %s (%s)\n", srcname->s_name, dstname->s_name,
                 srctype->s_name);
        sysmem_freeptr(r);
        return -1;
    }
    sysmem_freeptr(r);
    map_detach(x, dstname);
    if (x->cached.load(std::memory_order_relaxed) == &refs->second)
        x->cached.store(nullptr, std::memory_order_release);
    if (refs->second.records.empty())
        t->sources.erase(refs);
    if (t->order.empty()) {
        // The entry's index goes with it.
        x->cached.store(nullptr, std::memory_order_release);
        x->types.remove_if([srctype](const TypeEntry &e) { return e.srctype == srctype; });
    }
    return 0;
}

namespace {

// Adds the record to its type's entry, which holds no mapping of its
// parameter; under the write lock.
void insert_record(t_parameter_map *x, TypeEntry *t, parameter_mapinfo *r)
{
    r->patcher = x->patcher;
    t->order.push_back(r);
    t->byname.emplace(r->dstname, std::prev(t->order.end()));
    SourceRefs &refs = t->sources[r->srcname];
    refs.srctype = r->srctype;
    refs.srcname = r->srcname;
    refs.records.push_back(r);
    x->cached.store(&refs, std::memory_order_release);
}

// Stores the record in place of the parameter's mapping of the same type.
// A record stored alone is shown and its parameter attached at once; a set
// read back whole (alone false) does both once, at the end. The set takes
// the record over when this answers 0; any other answer leaves it the
// caller's.
t_kiv_err store_owned(t_parameter_map *x, parameter_mapinfo *r, bool takelock, bool alone)
{
    MapWriteLock guard(x, takelock);
    if (!r || !parameter_map_global_verify_srctype(r->srctype) || !r->srcname || !r->dstname)
        return -1;
    if (parameter_map_find(x, r->srctype, r->dstname))
        parameter_map_dodelete_direct_imp(x, r->srctype, r->dstname, false);
    insert_record(x, parameter_map_typeentry(x, r->srctype, true), r);
    if (alone)
        qelem_set(x->update);
    // Heard of its changes from now on.
    if (alone)
        if (t_param_object *p = param_named(x->patcher, r->dstname))
            attach_param(x, p);
    return 0;
}

// Stores a copy of the record, as store_owned.
t_kiv_err store_record(t_parameter_map *x, const parameter_mapinfo *record, bool takelock, bool alone)
{
    if (!record)
        return -1;
    auto *r = reinterpret_cast<parameter_mapinfo *>(sysmem_newptrclear(sizeof(parameter_mapinfo)));
    if (!r)
        return -1;
    *r = *record;
    t_kiv_err err = store_owned(x, r, takelock, alone);
    if (err != 0)
        sysmem_freeptr(r);
    return err;
}

}  // namespace

t_kiv_err parameter_map_docreate_direct_imp(t_parameter_map *x, const parameter_mapinfo *record, bool takelock)
{
    return store_record(x, record, takelock, true);
}

// ---- Dictionary forms ----------------------------------------------------------------------

namespace {

// The most entries a record's dictionary holds (its full form).
constexpr int kRecordEntries = 12;

// The entries of a record's dictionary form, as key and value atoms in
// their order; gives their count.
int record_entries(const parameter_mapinfo *r, bool full, t_atom (&out)[2 * kRecordEntries])
{
    const RecordKeys &k = record_keys();
    int n = 0;
    auto key = [&](t_symbol *name) { atom_setsym(&out[2 * n], name); };
    auto sym = [&](t_symbol *name, t_symbol *v) { key(name); atom_setsym(&out[2 * n++ + 1], v); };
    auto flt = [&](t_symbol *name, double v) { key(name); atom_setfloat(&out[2 * n++ + 1], v); };
    auto lng = [&](t_symbol *name, t_atom_long v) { key(name); atom_setlong(&out[2 * n++ + 1], v); };
    if (full)
        sym(k.srctype, r->srctype);
    sym(k.srcname, r->srcname);
    if (full)
        sym(k.dstname, r->dstname);
    flt(k.min, r->min);
    flt(k.max, r->max);
    if (differs(r->scale, 1.0))
        flt(k.scale, r->scale);
    if (r->steps)
        flt(k.steps, static_cast<double>(r->steps));
    if (r->flags)
        lng(k.flags, r->flags);
    if (!r->active)
        lng(k.active, 0);
    if (r->relative)
        lng(k.relative, r->relative);
    if (r->trigger)
        lng(k.trigger, r->trigger);
    if (r->pickup)
        lng(k.pickup, r->pickup);
    return n;
}

}  // namespace

void parameter_mapinfo_todictionary(const parameter_mapinfo *r, t_dictionary *d, bool full)
{
    if (!r || !d)
        return;
    t_atom entries[2 * kRecordEntries];
    int n = record_entries(r, full, entries);
    for (int i = 0; i < n; ++i)
        dictionary_appendatom(d, atom_getsym(&entries[2 * i]), &entries[2 * i + 1]);
}

namespace {

// A record's number entries, gathered in one walk over its dictionary: a
// file of 10,000 mappings would otherwise look up nine keys per mapping,
// most of them missing. Only plain numbers are taken from the walk; any
// other value is read through its key as before, which converts it.
struct RecordNumbers {
    enum : int { kMin, kMax, kScale, kSteps, kFlags, kActive, kRelative, kTrigger, kToggle, kPickup, kCount };
    t_atom value[kCount];
    bool has[kCount] = {};
    // The source name: missing, taken from the walk, or left to a keyed
    // read (a value that is neither a symbol nor a text).
    enum : int { kMissing, kTaken, kKeyed } srcname_kind = kMissing;
    t_symbol *srcname_sym = nullptr;

    void take_srcname(t_dictionary_entry *e)
    {
        t_atom v;
        dictionary_entry_getvalue(e, &v);
        srcname_kind = kKeyed;
        if (v.a_type == A_SYM) {
            srcname_sym = atom_getsym(&v);
            srcname_kind = kTaken;
            return;
        }
        // A memory block is no object; an atom array is no name (the keyed
        // read leaves its texts as they are).
        if (v.a_type != A_OBJ || (e->e_flags & DICTIONARY_FLAG_MEMORY) || !atom_getobj(&v) ||
            object_classname(atom_getobj(&v)) != record_keys().string)
            return;
        // The symbol of the text, as a keyed read would make it. The value
        // stays a text: turning it into its symbol in place (under the
        // dictionaries' conversion lock, freeing the text) cost a file of
        // 10,000 mappings more than the rest of reading each record.
        const char *text = string_getptr(reinterpret_cast<t_string *>(atom_getobj(&v)));
        srcname_sym = gensym(text ? text : "");
        srcname_kind = kTaken;
    }

    void gather(t_dictionary_entry *e)
    {
        const RecordKeys &k = record_keys();
        t_symbol *const keys[kCount] = {k.min,    k.max,      k.scale,   k.steps,  k.flags,
                                        k.active, k.relative, k.trigger, k.toggle, k.pickup};
        t_symbol *key = dictionary_entry_getkey(e);
        if (key == k.srcname) {
            take_srcname(e);
            return;
        }
        for (int i = 0; i < kCount; ++i) {
            if (keys[i] == key) {
                dictionary_entry_getvalue(e, &value[i]);
                has[i] = true;
                return;
            }
        }
    }

    bool plain(int i) const { return value[i].a_type == A_LONG || value[i].a_type == A_FLOAT; }

    // As read_sym: the source name as a symbol, a text's symbol as a keyed
    // read gives it. Taken during the walk (which holds a shared record's
    // lock): a keyed read of a text value would first give a record read
    // from a file a mutex of its own, one per mapping.
    bool read_srcname(t_dictionary *d, t_symbol **out) const
    {
        if (srcname_kind == kKeyed)
            return read_sym(d, record_keys().srcname, out);
        *out = srcname_sym;
        return srcname_kind == kTaken && *out;
    }

    // As read_long and read_float: a missing key leaves the value as it is.
    void read(t_dictionary *d, t_symbol *key, int i, int32_t *out) const
    {
        if (has[i] && plain(i))
            *out = static_cast<int32_t>(atom_getlong(&value[i]));
        else if (has[i])
            read_long(d, key, out);
    }
    void read(t_dictionary *d, t_symbol *key, int i, double *out) const
    {
        if (has[i] && plain(i))
            *out = atom_getfloat(&value[i]);
        else if (has[i])
            read_float(d, key, out);
    }
};

}  // namespace

parameter_mapinfo *parameter_mapinfo_fromdictionary(t_object *patcher, t_symbol *srctype, t_symbol *dstname,
                                                    t_dictionary *d)
{
    const RecordKeys &k = record_keys();
    if (!d)
        return nullptr;
    RecordNumbers n;
    constexpr auto gather = [](t_dictionary_entry *e, void *arg) {
        static_cast<RecordNumbers *>(arg)->gather(e);
    };
    dictionary_funall(d, classbuild_exact(+gather), &n);
    t_symbol *srcname = nullptr;
    if (!n.read_srcname(d, &srcname))
        return nullptr;
    if (!srctype && !read_sym(d, k.srctype, &srctype))
        return nullptr;
    if (!dstname && !read_sym(d, k.dstname, &dstname))
        return nullptr;
    auto *r = reinterpret_cast<parameter_mapinfo *>(sysmem_newptrclear(sizeof(parameter_mapinfo)));
    if (!r)
        return nullptr;
    record_defaults(r);
    r->patcher = patcher;
    r->srctype = srctype;
    r->srcname = srcname;
    r->dstname = dstname;
    using N = RecordNumbers;
    n.read(d, k.min, N::kMin, &r->min);
    n.read(d, k.max, N::kMax, &r->max);
    n.read(d, k.scale, N::kScale, &r->scale);
    double steps = 0;
    n.read(d, k.steps, N::kSteps, &steps);
    // Bounded before the conversion: a file's huge count must not overflow.
    r->steps = std::isfinite(steps) ? static_cast<int64_t>(std::clamp(steps, -1e15, 1e15)) : 0;
    n.read(d, k.flags, N::kFlags, &r->flags);
    int32_t active = 1;
    n.read(d, k.active, N::kActive, &active);
    r->active = active ? 1 : 0;
    n.read(d, k.relative, N::kRelative, &r->relative);
    if (n.has[N::kTrigger])
        n.read(d, k.trigger, N::kTrigger, &r->trigger);
    else
        n.read(d, k.toggle, N::kToggle, &r->trigger);
    n.read(d, k.pickup, N::kPickup, &r->pickup);
    return r;
}

namespace {

bool is_toppatcher(t_object *patcher) { return patcher && jpatcher_get_toppatcher(patcher) == patcher; }

}  // namespace

namespace {

// A type's mappings as one dictionary made without a mutex, each record's
// dictionary made whole at once: an undo step's state holds a file's
// 10,000 mappings, and appending their entries one by one cost more than
// reading them. Null when memory runs out.
t_dictionary *unlocked_type_dictionary(const TypeEntry &t)
{
    std::vector<t_atom> mappings;
    mappings.reserve(2 * t.order.size());
    for (const parameter_mapinfo *r : t.order) {
        t_atom entries[2 * kRecordEntries];
        t_dictionary *one = dictionary_new_unlocked_filled(entries, record_entries(r, false, entries));
        if (!one)
            continue;
        mappings.resize(mappings.size() + 2);
        atom_setsym(&mappings[mappings.size() - 2], r->dstname);
        atom_setobj(&mappings.back(), one);
    }
    const long n = static_cast<long>(mappings.size() / 2);
    if (t_dictionary *type = dictionary_new_unlocked_filled(mappings.data(), n))
        return type;
    // Past what one block holds (or out of memory): appended one by one.
    t_dictionary *type = dictionary_new_unlocked();
    for (long i = 0; i < n; ++i) {
        auto *one = static_cast<t_object *>(atom_getobj(&mappings[static_cast<size_t>(2 * i + 1)]));
        if (!type || dictionary_appenddictionary(type, atom_getsym(&mappings[static_cast<size_t>(2 * i)]), one) != 0)
            object_free(one);
    }
    return type;
}

}  // namespace

void parameter_map_appendtodictionary(t_object *patcher, t_dictionary *d, bool unlocked)
{
    if (!is_toppatcher(patcher) || !d)
        return;
    t_parameter_map *x = parameter_map_get(patcher, false);
    if (!x)
        return;
    MapReadLock guard(x);
    if (x->types.empty())
        return;
    auto make = [unlocked] { return unlocked ? dictionary_new_unlocked() : dictionary_new(); };
    t_dictionary *section = make();
    for (const TypeEntry &t : x->types) {
        t_dictionary *type = nullptr;
        if (unlocked) {
            type = unlocked_type_dictionary(t);
        } else {
            type = make();
            for (const parameter_mapinfo *r : t.order) {
                t_dictionary *one = make();
                parameter_mapinfo_todictionary(r, one, false);
                dictionary_appenddictionary(type, r->dstname, reinterpret_cast<t_object *>(one));
            }
        }
        dictionary_appenddictionary(section, t.srctype, reinterpret_cast<t_object *>(type));
    }
    dictionary_appenddictionary(d, S("parameter_map"), reinterpret_cast<t_object *>(section));
}

namespace {

// The entries of d that hold dictionaries, with their keys, in order:
// gathered in one walk, where a keyed fetch per key would find each entry
// again. Any other value is left out, as the keyed fetch refuses it.
using DictionaryEntries = std::vector<std::pair<t_symbol *, t_dictionary *>>;

DictionaryEntries dictionaries_of(t_dictionary *d)
{
    DictionaryEntries out;
    out.reserve(static_cast<size_t>(dictionary_getentrycount(d)));
    constexpr auto take = [](t_dictionary_entry *e, void *arg) {
        t_atom v;
        dictionary_entry_getvalue(e, &v);
        // A memory block is no object: its bytes are not read as one.
        if (v.a_type != A_OBJ || (e->e_flags & DICTIONARY_FLAG_MEMORY) || object_isnogood(atom_getobj(&v)) ||
            object_classname(atom_getobj(&v)) != record_keys().dictionary)
            return;
        static_cast<DictionaryEntries *>(arg)->emplace_back(dictionary_entry_getkey(e),
                                                             reinterpret_cast<t_dictionary *>(atom_getobj(&v)));
    };
    dictionary_funall(d, classbuild_exact(+take), &out);
    return out;
}

// Stores the type's mappings; the parameters they map join params (each
// looked up once, for the check and the attaching). The set holds none of
// the type's mappings when this starts (it was just emptied), so a record
// goes straight in unless the type names its parameter twice, where the
// later one replaces the earlier as a store would. make(i) gives the i-th
// mapping's new record (null when it has none).
template <typename Make>
void restore_type(t_parameter_map *x, t_symbol *srctype, const std::vector<t_symbol *> &dstnames, long verify,
                  std::vector<t_object *> &params, Make make)
{
    const bool known = parameter_map_global_verify_srctype(srctype);
    TypeEntry *t = nullptr;
    for (size_t i = 0; i < dstnames.size(); ++i) {
        t_symbol *dstname = dstnames[i];
        t_param_object *p = param_named(x->patcher, dstname);
        if (verify && !drivable(p, dstname))
            continue;
        // The record made is the one kept: no copy of it.
        parameter_mapinfo *r = make(i);
        if (!r)
            continue;
        if (!known || !r->srcname || !r->dstname) {
            sysmem_freeptr(r);
            continue;
        }
        if (!t) {
            // The indexes are sized once for the whole type rather than
            // grown step by step.
            t = parameter_map_typeentry(x, srctype, true);
            t->byname.reserve(dstnames.size());
            t->sources.reserve(dstnames.size());
        }
        if (!t->byname.contains(r->dstname)) {
            insert_record(x, t, r);
        } else {
            if (store_owned(x, r, false, false) != 0) {
                sysmem_freeptr(r);
                continue;
            }
            // The replaced record may have taken the type's entry with it.
            t = parameter_map_typeentry(x, srctype, false);
        }
        if (p)
            params.push_back(reinterpret_cast<t_object *>(p));
    }
}

// The record of a held one as writing it into a state dictionary and
// reading that back would make it: the fields the dictionary form leaves
// out or rounds come back as reading gives them.
parameter_mapinfo *copy_as_restored(t_object *patcher, const parameter_mapinfo *held)
{
    auto *r = reinterpret_cast<parameter_mapinfo *>(sysmem_newptrclear(sizeof(parameter_mapinfo)));
    if (!r)
        return nullptr;
    *r = *held;
    r->patcher = patcher;
    if (!differs(r->scale, 1.0))
        r->scale = 1.0;
    // Written as a number and read back within the reader's bounds.
    const auto steps = static_cast<double>(r->steps);
    r->steps = std::isfinite(steps) ? static_cast<int64_t>(std::clamp(steps, -1e15, 1e15)) : 0;
    r->active = r->active ? 1 : 0;
    r->lastinput = 0;
    return r;
}

// The records go; the parameters stay attached (the caller settles them).
void drop_records(t_parameter_map *x)
{
    for (TypeEntry &t : x->types)
        for (parameter_mapinfo *r : t.order)
            sysmem_freeptr(r);
    x->cached.store(nullptr, std::memory_order_release);
    x->types.clear();
}

// Attached to the parameters of the records now held (now, sorted without
// repeats) and to no other: a set read back over itself keeps most of its
// parameters, and attaching or detaching one costs more than reading its
// mapping.
void settle_attachments(t_parameter_map *x, const std::vector<t_object *> &now)
{
    std::vector<t_object *> gone;
    for (t_object *o : *x->attached)
        if (!std::binary_search(now.begin(), now.end(), o))
            gone.push_back(o);
    for (t_object *o : gone)
        detach_param(x, reinterpret_cast<t_param_object *>(o));
    for (t_object *o : now)
        attach_param(x, reinterpret_cast<t_param_object *>(o));
}

}  // namespace

void parameter_map_clear_imp(t_parameter_map *x)
{
    for (TypeEntry &t : x->types)
        for (parameter_mapinfo *r : t.order) {
            map_detach(x, r->dstname);
            sysmem_freeptr(r);
        }
    x->cached.store(nullptr, std::memory_order_release);
    x->types.clear();
}

namespace {

t_symbol *held_key() { return S("parameter_map_held"); }

// The held records a state dictionary of the held form carries, or null.
t_parameter_map_held *held_of(t_dictionary *d)
{
    t_object *o = nullptr;
    if (!s_map.held_class || !dictionary_hasentry(d, held_key()) || dictionary_getobject(d, held_key(), &o) != 0 ||
        !o || object_isnogood(o) || object_class(o) != s_map.held_class)
        return nullptr;
    return reinterpret_cast<t_parameter_map_held *>(o);
}

// The records of the state's types (read from its dictionaries, or copied
// from held ones), in place of the set's: the set's own go, or into keep
// when it is given (which then holds them whole). Under the write lock.
void replace_records(t_parameter_map *x, t_dictionary *types, const t_parameter_map_held *held, long verify,
                     std::list<TypeEntry> *keep)
{
    if (keep) {
        keep->splice(keep->end(), x->types);
        x->cached.store(nullptr, std::memory_order_release);
    } else {
        drop_records(x);
    }
    struct Found {
        t_symbol *srctype;
        std::vector<t_symbol *> dstnames;
        std::vector<t_dictionary *> dictionaries;  // read from a dictionary
        const TypeEntry *entry = nullptr;          // or copied from a held type
    };
    std::vector<Found> found;
    long lookups = 0;
    if (held) {
        for (const TypeEntry &t : *held->types) {
            Found f{t.srctype, {}, {}, &t};
            f.dstnames.reserve(t.order.size());
            for (const parameter_mapinfo *r : t.order)
                f.dstnames.push_back(r->dstname);
            lookups += static_cast<long>(f.dstnames.size());
            found.push_back(std::move(f));
        }
    } else {
        for (const auto &[srctype, type] : dictionaries_of(types)) {
            Found f{srctype, {}, {}, nullptr};
            DictionaryEntries mappings = dictionaries_of(type);
            f.dstnames.reserve(mappings.size());
            f.dictionaries.reserve(mappings.size());
            for (const auto &[dstname, one] : mappings) {
                f.dstnames.push_back(dstname);
                f.dictionaries.push_back(one);
            }
            lookups += static_cast<long>(f.dstnames.size());
            found.push_back(std::move(f));
        }
    }
    std::vector<t_object *> params;
    params.reserve(static_cast<size_t>(lookups));
    {
        ScopedRegistryPass pass(x->patcher, lookups);
        // The records live and go together, until the set is read back or
        // cleared: they are made in bulk from the thread's arena, where the
        // heap's search for each cost more than reading the record.
        sysmem_arena_begin();
        for (const Found &f : found) {
            if (f.entry) {
                std::vector<const parameter_mapinfo *> records(f.entry->order.begin(), f.entry->order.end());
                restore_type(x, f.srctype, f.dstnames, verify, params,
                             [&](size_t i) { return copy_as_restored(x->patcher, records[i]); });
            } else {
                restore_type(x, f.srctype, f.dstnames, verify, params, [&](size_t i) {
                    return parameter_mapinfo_fromdictionary(x->patcher, f.srctype, f.dstnames[i], f.dictionaries[i]);
                });
            }
        }
        sysmem_arena_end();
    }
    std::sort(params.begin(), params.end());
    params.erase(std::unique(params.begin(), params.end()), params.end());
    settle_attachments(x, params);
    qelem_set(x->update);
}

// The set of a state the patcher takes (a top patcher, and a state of
// either form), with the state's types dictionary or held records; null
// when the state is not one.
t_parameter_map *state_target(t_object *patcher, t_dictionary *d, t_dictionary **types, t_parameter_map_held **held)
{
    t_object *section = nullptr;
    *types = nullptr;
    *held = nullptr;
    if (!is_toppatcher(patcher) || !d)
        return nullptr;
    if (dictionary_entryisdictionary(d, S("parameter_map")) &&
        dictionary_getdictionary(d, S("parameter_map"), &section) == 0 && section)
        *types = reinterpret_cast<t_dictionary *>(section);
    else if (!(*held = held_of(d)) || !(*held)->types)
        return nullptr;
    return parameter_map_get(patcher, true);
}

}  // namespace

void parameter_map_fromdictionary_direct(t_object *patcher, t_dictionary *d, long verify)
{
    t_dictionary *types = nullptr;
    t_parameter_map_held *held = nullptr;
    t_parameter_map *x = state_target(patcher, d, &types, &held);
    if (!x)
        return;
    MapWriteLock guard(x, true);
    replace_records(x, types, held, verify, nullptr);
}

t_dictionary *parameter_map_fromdictionary_keeping(t_object *patcher, t_dictionary *d, long verify)
{
    t_dictionary *types = nullptr;
    t_parameter_map_held *held = nullptr;
    t_parameter_map *x = state_target(patcher, d, &types, &held);
    if (!x || !s_map.held_class)
        return nullptr;
    t_dictionary *before = dictionary_new_unlocked();
    auto *keep = static_cast<t_parameter_map_held *>(object_alloc(s_map.held_class));
    if (keep)
        keep->types = new std::list<TypeEntry>();
    if (!before || !keep || dictionary_appendobject(before, held_key(), &keep->ob) != 0) {
        if (keep)
            object_free(keep);
        if (before)
            object_free(before);
        return nullptr;
    }
    MapWriteLock guard(x, true);
    replace_records(x, types, held, verify, keep->types);
    return before;
}

// ---- Direct operations ---------------------------------------------------------------------

t_kiv_err parameter_map_docreate_direct(t_object *o, t_dictionary *d)
{
    t_parameter_map *x = parameter_map_get(o, true);
    parameter_mapinfo *r = x ? parameter_mapinfo_fromdictionary(x->patcher, nullptr, nullptr, d) : nullptr;
    if (!r)
        return -1;
    t_kiv_err err = parameter_map_docreate_direct_imp(x, r, true);
    sysmem_freeptr(r);
    qelem_set(x->update);
    return err;
}

t_kiv_err parameter_map_dodelete_direct(t_object *o, t_dictionary *d)
{
    t_parameter_map *x = parameter_map_get(o, false);
    parameter_mapinfo *r = x ? parameter_mapinfo_fromdictionary(x->patcher, nullptr, nullptr, d) : nullptr;
    if (!r)
        return -1;
    t_kiv_err err = parameter_map_dodelete_direct_imp(x, r->srctype, r->dstname, true);
    sysmem_freeptr(r);
    qelem_set(x->update);
    return err;
}

t_kiv_err parameter_map_doupdate_direct(t_object *o, t_dictionary *identity, t_dictionary *values)
{
    t_parameter_map *x = parameter_map_get(o, false);
    t_symbol *srctype = nullptr, *dstname = nullptr;
    if (!x || !identity || !read_sym(identity, record_keys().srctype, &srctype) ||
        !read_sym(identity, record_keys().dstname, &dstname))
        return -1;
    parameter_mapinfo *now = parameter_mapinfo_fromdictionary(x->patcher, srctype, dstname, values);
    if (!now)
        return -1;
    t_kiv_err err = -1;
    {
        MapWriteLock guard(x, true);
        if (parameter_mapinfo *stored = parameter_map_find(x, srctype, dstname)) {
            t_param_hub_apiinfo info{};
            bool moved = differs(now->min, stored->min) || differs(now->max, stored->max);
            if (moved && parameter_api_getinfo(x->patcher, dstname, &info) == 0) {
                now->min = std::clamp(now->min, info.mmin, std::max(info.mmin, info.mmax));
                now->max = std::clamp(now->max, info.mmin, std::max(info.mmin, info.mmax));
            }
            // The identity stays: the record's place in both indexes is
            // by its source type, source name and parameter name.
            now->srctype = stored->srctype;
            now->srcname = stored->srcname;
            now->dstname = stored->dstname;
            *stored = *now;
            err = 0;
        }
    }
    sysmem_freeptr(now);
    qelem_set(x->update);
    return err;
}

t_kiv_err parameter_map_active(t_object *o, t_symbol *srctype, t_symbol *dstname, long on)
{
    t_parameter_map *x = parameter_map_get(o, false);
    if (!x || !parameter_api_verify_paramname(x->patcher, dstname))
        return -1;
    {
        MapWriteLock guard(x, true);
        parameter_mapinfo *r = parameter_map_find(x, srctype, dstname);
        if (!r)
            return -1;
        r->active = on ? 1 : 0;
    }
    qelem_set(x->update);
    return 0;
}

// ---- Queries -------------------------------------------------------------------------------

long parameter_map_ismapped(t_object *o, t_symbol *srctype, t_symbol *dstname)
{
    t_parameter_map *x = parameter_map_get(o, false);
    if (!x)
        return 0;
    MapReadLock guard(x);
    return parameter_map_find(x, srctype, dstname) ? 1 : 0;
}

long parameter_map_mapcount_forsource(t_object *o, t_symbol *srctype)
{
    t_parameter_map *x = parameter_map_get(o, false);
    if (!x)
        return 0;
    MapReadLock guard(x);
    TypeEntry *t = parameter_map_typeentry(x, srctype, false);
    return t ? static_cast<long>(t->order.size()) : 0;
}

bool parameter_map_lookup(t_object *o, t_symbol *srctype, t_symbol *dstname, parameter_mapinfo *out)
{
    t_parameter_map *x = parameter_map_get(o, false);
    if (!x)
        return false;
    MapReadLock guard(x);
    parameter_mapinfo *r = parameter_map_find(x, srctype, dstname);
    if (r && out)
        *out = *r;
    return r != nullptr;
}

int parameter_map_trylookup(t_parameter_map *x, t_symbol *srctype, t_symbol *dstname, parameter_mapinfo *out)
{
    if (systhread_rwlock_tryrdlock(x->lock) != 0)
        return -1;
    parameter_mapinfo *r = parameter_map_find(x, srctype, dstname);
    if (r && out)
        *out = *r;
    systhread_rwlock_rdunlock(x->lock);
    return r ? 1 : 0;
}

long parameter_map_dstnames_forsource(t_object *o, t_symbol *srctype, t_symbol *srcname, t_symbol **out, long max)
{
    t_parameter_map *x = parameter_map_get(o, false);
    if (!x)
        return 0;
    MapReadLock guard(x);
    TypeEntry *t = parameter_map_typeentry(x, srctype, false);
    auto refs = t ? t->sources.find(srcname) : decltype(t->sources)::iterator{};
    if (!t || refs == t->sources.end())
        return 0;
    long n = 0;
    for (parameter_mapinfo *r : refs->second.records)
        if (n < max)
            out[n++] = r->dstname;
    return n;
}

// ---- Updates and window rows ---------------------------------------------------------------

namespace {

long repaint_learning(t_object *patcher, void *)
{
    for (t_object *view = jpatcher_get_firstview(patcher); view; view = patcherview_get_nextview(view))
        object_method(view, S("repaintlearningfocusbox"));
    return 0;
}

void map_qfn(t_parameter_map *x)
{
    if (!x->patcher)
        return;
    object_notify(x, S("updatewindow"), nullptr);
    jpatcher_traverse(x->patcher, repaint_learning, nullptr, nullptr);
}

void map_updatewindow(t_parameter_map *x, t_object *window)
{
    if (!window)
        return;
    object_method(window, S("clear"));
    t_linklist *rows = linklist_new();
    {
        MapReadLock guard(x);
        for (const TypeEntry &t : x->types)
            for (parameter_mapinfo *r : t.order)
                linklist_append(rows, r);
    }
    if (linklist_getsize(rows) > 0)
        object_method(window, S("addsomerows"), rows);
    linklist_chuck(rows);
}

}  // namespace

// ---- Following the parameters --------------------------------------------------------------

namespace {

template <typename Fn>
bool for_each_srctype(Fn fn)
{
    t_symbol *types[16];
    long n = parameter_map_global_srctypes(types, 16);
    bool any = false;
    for (long i = 0; i < n; ++i)
        any = fn(types[i]) || any;
    return any;
}

void release_param(t_parameter_map *x, t_param_object *p)
{
    MapWriteLock guard(x, true);
    detach_param(x, p);
}

void forget_parameter(t_parameter_map *x, t_param_object *p)
{
    release_param(x, p);
    t_symbol *name = p->longname;
    if (for_each_srctype([x, name](t_symbol *type) { return parameter_map_dodelete_direct_imp(x, type, name, true) == 0; }))
        qelem_set(x->update);
}

void parameter_freed(t_parameter_map *x, t_param_object *p)
{
    if (object_method(x->patcher, S("getfreed"))) {
        release_param(x, p);
        return;
    }
    // Replaced during an edit: a new object of the same name takes over.
    if (p->bogus == 3) {
        MapWriteLock guard(x, true);
        detach_param(x, p);
        if (t_param_object *now = param_named(x->patcher, p->longname); now && now != p)
            attach_param(x, now);
        return;
    }
    forget_parameter(x, p);
}

// An inverted mapping (min above max) stays inverted: each bound keeps its
// field.
bool clamp_record(parameter_mapinfo *r, double lo, double hi)
{
    double *low = r->min <= r->max ? &r->min : &r->max;
    double *high = r->min <= r->max ? &r->max : &r->min;
    if (*low >= lo && *high <= hi)
        return false;
    *low = lo;
    *high = hi;
    return true;
}

void parameter_range_changed(t_parameter_map *x, t_param_object *p)
{
    t_symbol *name = object_attr_getsym(p, S("parameter_longname"));
    double lo = object_attr_getfloat(p, S("parameter_mmin"));
    double hi = object_attr_getfloat(p, S("parameter_mmax"));
    bool changed = for_each_srctype([&](t_symbol *type) {
        MapWriteLock guard(x, true);
        parameter_mapinfo *r = parameter_map_find(x, type, name);
        return r && clamp_record(r, lo, hi);
    });
    if (changed)
        qelem_set(x->update);
}

void parameter_renamed(t_parameter_map *x, t_param_object *p, t_symbol *old)
{
    t_symbol *now = object_attr_getsym(p, S("parameter_longname"));
    bool moved = for_each_srctype([&](t_symbol *type) {
        parameter_mapinfo copy{};
        if (!parameter_map_lookup(x->patcher, type, old, &copy))
            return false;
        parameter_map_dodelete_direct_imp(x, type, old, true);
        copy.dstname = now;
        return parameter_map_docreate_direct_imp(x, &copy, true) == 0;
    });
    if (moved)
        qelem_set(x->update);
}

t_kiv_err map_notify(t_parameter_map *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    if (msg == S("event") && sender && sender == parameter_map_global_object()) {
        parameter_map_event(x, static_cast<parameter_map_sourceevent *>(data));
        return KIV_ERR_NONE;
    }
    t_param_object *p = param_object_cast(sender);
    if (!p)
        return KIV_ERR_NONE;
    if (msg == S("free")) {
        parameter_freed(x, p);
    } else if (msg == S("attr_modified") && data) {
        t_symbol *name = attr_getname(static_cast<t_object *>(data));
        if (name == S("parameter_bogus") && p->bogus != 0 && p->bogus != 3)
            forget_parameter(x, p);
        else if (name == S("parameter_range"))
            parameter_range_changed(x, p);
    } else if (msg == S("rename") && data && *static_cast<t_symbol *>(data)->s_name) {
        parameter_renamed(x, p, static_cast<t_symbol *>(data));
    }
    return KIV_ERR_NONE;
}

}  // namespace
