// Objects: allocation, creation by class name, freeing, identity, cloning,
// values and references.
//
// Objects are made and freed on the main thread or a scheduler thread.
// Freeing consults the registry, the scheduler, outlets, inlets and event
// contexts through the seams of object_internal.h, whose defaults stand in
// until those families exist.
#include "kiv/object.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "kernel/base/hashtab_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/base/symbol_internal.h"
#include "kernel/object/attr_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/eventcontext_internal.h"
#include "kernel/object/inlet_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/object/outlet_internal.h"
#include "kernel/object/registry_internal.h"
#include "kernel/object/spinlock_internal.h"
#include "kernel/sched/queue_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kernel/services/appflags.h"
#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/obsolete.h"
#include "kiv/oldclass.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"

namespace {

constexpr size_t kFullHeader = sizeof(t_object);
constexpr size_t kSmallHeader = 2 * sizeof(void *);

// ---- Seam defaults ----------------------------------------------------------

// The registry and notification are the real thing; tests may still put
// their own in place.
long default_release_canfree(t_object *x) { return object_release_canfree(x); }
long default_unregister(t_object *x) { return object_unregister(x); }
void default_notify(t_object *x, t_symbol *msg, void *data) { object_notify(x, msg, data); }
void default_detach_all(t_object *x, obex_fields *f) { registry_detach_all(x, f); }
// The scheduler is the real thing too.
void *default_sched_lock(t_object *x) { return scheduler_freeing_lock(x); }
void default_sched_unlock(void *token) { scheduler_freeing_unlock(token); }
t_object *default_sched_owned(t_object *x) { return scheduler_owned(x); }
void default_sched_purge(t_object *x, t_ptr_int) { scheduler_purgeobject(x); }
// The outlet family is the real thing.
void default_free_outlets(t_object *x) { outlet_freeall(x); }

// Every inlet record, obex container included.
void default_free_inlets(t_object *x) { inlet_freeall(x); }

void default_outlet_anything(t_object *outlet, t_symbol *s, long ac, t_atom *av)
{
    outlet_anything(outlet, s, static_cast<short>(ac), av);
}
t_object *default_first_connected(t_object *x) { return outlet_firstconnected(x); }
// Event contexts and the patcher interface are the real thing.
void default_eventcontext_clear(t_object *x) { eventcontext_clearobject(x); }
t_object *default_patcher_toppatcher(t_object *p) { return interface_jpatcher_get_toppatcher(p); }

// Creation dictionaries are the real thing.
t_object *default_dictionary_fromnewargs(t_object *patcher, t_kivclass *c, long ac, t_atom *av, long flags,
                                         bool *made)
{
    long created = 0;
    t_dictionary *d = object_dictionary_fromnewargs(patcher, c, ac, av, flags, &created);
    *made = created != 0;
    return d ? &d->d_ob : nullptr;
}

const object_seams kDefaultSeams = {
    default_release_canfree, default_unregister,     default_notify,
    default_detach_all,      default_sched_lock,     default_sched_unlock,
    default_sched_owned,     default_sched_purge,    default_free_outlets,
    default_free_inlets,     default_outlet_anything, default_first_connected,
    // The attribute family itself; tests may still put their own in place.
    default_eventcontext_clear, attr_addclone,       attr_mark_overridden,
    attr_getobj_of,          classbuild<t_object>::entry<object_attr_dumpout>().fn, attr_attrattr_getsym,
    attr_attrattr_addsym,    attr_attrattr_delete,   default_patcher_toppatcher,
    default_dictionary_fromnewargs};

// The free map's lock: its critical sections are a few probes of the set,
// taken twice by nearly every free, and nothing called under it frees an
// object.
struct FreeMapTag;
using FreeMapLock = SpinLock<FreeMapTag>;

// The addresses of the objects being freed: an open-addressing set of
// pointers (linear probing, removal by shifting the run back, so no
// tombstones) under one lock. It doubles when half full and never
// allocates per object, so a free costs two short critical sections.
// Freeing a document frees many objects, nested: a store that allocated an
// entry and a list element per free (and freed them again) cost more than
// the rest of the free.
class FreeMap {
public:
    // Makes the first table; false when there is no memory for it.
    bool init()
    {
        std::lock_guard<FreeMapLock> hold(m_lock);
        if (!m_slots)
            m_slots = alloc_slots(kInitial);
        if (m_slots)
            m_mask = kInitial - 1;
        return m_slots != nullptr;
    }

    bool ready() const { return m_ready.load(std::memory_order_acquire); }
    void set_ready() { m_ready.store(true, std::memory_order_release); }

    // Records x; recording it twice keeps one record.
    void insert(const void *x)
    {
        auto key = reinterpret_cast<uintptr_t>(x);
        std::lock_guard<FreeMapLock> hold(m_lock);
        if (!m_slots)
            return;
        // Grown first, so that one walk of the run finds the record or the
        // hole it goes in.
        if ((m_count + 1) * 2 > m_mask + 1)
            grow();
        size_t i = home(key);
        for (; m_slots[i]; i = (i + 1) & m_mask) {
            if (m_slots[i] == key)
                return;
        }
        if (m_count + 1 > m_mask)
            return;  // full and unable to grow: the free goes unrecorded
        m_slots[i] = key;
        ++m_count;
    }

    void remove(const void *x)
    {
        auto key = reinterpret_cast<uintptr_t>(x);
        std::lock_guard<FreeMapLock> hold(m_lock);
        size_t i = m_slots ? find(key) : kNone;
        if (i == kNone)
            return;
        // Every later member of the run that may sit in the hole moves
        // into it, so that look-ups never stop early.
        for (size_t j = (i + 1) & m_mask; m_slots[j]; j = (j + 1) & m_mask) {
            size_t k = home(m_slots[j]);
            bool between = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (!between) {
                m_slots[i] = m_slots[j];
                i = j;
            }
        }
        m_slots[i] = 0;
        --m_count;
    }

    bool contains(const void *x)
    {
        std::lock_guard<FreeMapLock> hold(m_lock);
        return m_slots && find(reinterpret_cast<uintptr_t>(x)) != kNone;
    }

private:
    static constexpr size_t kInitial = 64;
    static constexpr size_t kNone = SIZE_MAX;

    static uintptr_t *alloc_slots(size_t n) { return static_cast<uintptr_t *>(std::calloc(n, sizeof(uintptr_t))); }

    size_t home(uintptr_t key) const { return static_cast<size_t>((key >> 4) * 0x9E3779B97F4A7C15ULL >> 20) & m_mask; }

    size_t find(uintptr_t key) const
    {
        for (size_t i = home(key); m_slots[i]; i = (i + 1) & m_mask) {
            if (m_slots[i] == key)
                return i;
        }
        return kNone;
    }

    void grow()
    {
        size_t size = (m_mask + 1) * 2;
        uintptr_t *fresh = alloc_slots(size);
        if (!fresh)
            return;
        uintptr_t *old = m_slots;
        size_t oldsize = m_mask + 1;
        m_slots = fresh;
        m_mask = size - 1;
        for (size_t i = 0; i < oldsize; ++i) {
            if (!old[i])
                continue;
            size_t j = home(old[i]);
            while (m_slots[j])
                j = (j + 1) & m_mask;
            m_slots[j] = old[i];
        }
        std::free(old);
    }

    FreeMapLock m_lock;
    uintptr_t *m_slots = nullptr;   // 0: empty; size m_mask + 1, a power of two
    size_t m_mask = 0;
    size_t m_count = 0;
    std::atomic<bool> m_ready{false};
};

struct ObjectState {
    // Installed on the main thread at start-up, before other threads run.
    object_seams seams = kDefaultSeams;
    // Whether seams are the defaults (tests put others in place).
    std::atomic<bool> default_seams{true};
    // Objects being freed. Made by obex_init; locks itself.
    FreeMap freemap;
    // Frees under way on all threads.
    std::atomic<long> freeing{0};
    // The program version number; main thread.
    short version = 0x822;
};

ObjectState s_object;

// The inheritance slot of superclass construction, one per thread; read by
// every object_alloc, so addressed directly in the static thread block.
[[gnu::tls_model("initial-exec")]] thread_local t_kivclass *t_inheritance = nullptr;

t_symbol *sym(const char *text) { return gensym(text); }

}  // namespace

// ---- Helpers shared by the object layer ---------------------------------------

bool object_has_obex_list(const t_object *x)
{
    if (!x || !x->o_messlist)
        return false;
    long long mark = 0;
    std::memcpy(&mark, x->o_messlist[-1].m_type, sizeof mark);
    return mark == KIV_MESSLIST_OBEX_MARK;
}

const object_seams &object_seams_get() { return s_object.seams; }

void object_set_seams(const object_seams *seams)
{
    s_object.seams = seams_merge<&object_seams::release_canfree, &object_seams::unregister, &object_seams::notify,
                                 &object_seams::detach_all, &object_seams::sched_lock, &object_seams::sched_unlock,
                                 &object_seams::sched_owned, &object_seams::sched_purge, &object_seams::free_outlets,
                                 &object_seams::free_inlets, &object_seams::outlet_anything,
                                 &object_seams::first_connected, &object_seams::eventcontext_clear,
                                 &object_seams::attr_addclone, &object_seams::attr_overridden,
                                 &object_seams::attr_getobj, &object_seams::attr_dumpout,
                                 &object_seams::attrattr_getsym, &object_seams::attrattr_addsym,
                                 &object_seams::attrattr_delete, &object_seams::patcher_toppatcher,
                                 &object_seams::dictionary_fromnewargs>(kDefaultSeams, seams);
    s_object.default_seams.store(seams == nullptr, std::memory_order_relaxed);
}

long object_freemap_init()
{
    if (!s_object.freemap.ready() && s_object.freemap.init())
        s_object.freemap.set_ready();
    return s_object.freemap.ready() ? 0 : -1;
}

long object_isbeingfreed(t_object *x) { return s_object.freemap.ready() && s_object.freemap.contains(x) ? 1 : 0; }

t_kivclass *object_inheritance_get() { return t_inheritance; }
void object_inheritance_set(t_kivclass *c) { t_inheritance = c; }

// ---- Allocation --------------------------------------------------------------------

namespace {

bool class_derives_from(t_kivclass *sub, t_kivclass *c)
{
    for (t_kivclass *s = sub->c_superclass; s; s = s->c_superclass) {
        if (s == c)
            return true;
    }
    return false;
}

// What a box object learns of the patcher and box being made around it.
void alloc_box_bindings(t_object *x, t_kivclass *c)
{
    t_symbol *patcher = KIV_SYM("#P");
    t_symbol *fresh = KIV_SYM("##fresh_#B##");
    t_symbol *box = KIV_SYM("#B");
    if (object_isvalid(patcher->s_thing))
        object_obex_store(x, patcher, patcher->s_thing);
    if (fresh->s_thing && !(c->c_flags & KIV_CLASS_FLAG_UI) && object_isvalid(box->s_thing))
        object_obex_store(x, box, box->s_thing);
    fresh->s_thing = nullptr;
}

}  // namespace

extern "C" void *object_alloc(t_kivclass *c) noexcept { return object_alloc_extra(c, 0); }

void *object_alloc_extra(t_kivclass *c, size_t extra)
{
    if (!c)
        return nullptr;
    bool derived = false;
    t_kivclass *sub = t_inheritance;
    if (sub && class_derives_from(sub, c)) {
        t_inheritance = nullptr;
        c = sub;
        derived = true;
    }
    if (c->c_size <= 0)
        return nullptr;
    // A class that declares less than its header still gets a whole header.
    size_t header = c->c_tiny ? kSmallHeader : kFullHeader;
    size_t size = std::max(static_cast<size_t>(c->c_size), header);
    if (extra > SIZE_MAX - size)
        return nullptr;
    size += extra;
    auto *x = reinterpret_cast<t_object *>(sysmem_newptr(size));
    if (!x) {
        // The class's constructor gives up quietly: say why here.
        error("%s: out of memory, the object is not made", c->c_sym ? c->c_sym->s_name : "object");
        return nullptr;
    }
    x->o_messlist = c->c_messlist ? c->c_messlist + 1 : nullptr;
    x->o_magic = KIV_OBJECT_MAGIC;
    if (!c->c_tiny)
        x->o_inlet = nullptr, x->o_outlet = nullptr;
    if (!(c->c_flags & KIV_CLASS_FLAG_DONTZERO) || derived)
        std::memset(reinterpret_cast<char *>(x) + header, 0, size - header);
    if (!obex_isstarted()) {
        cpost("trying to do this too early");
        return x;
    }
    if (c->c_obexoffset > 0) {
        t_hashtab **slot = obex_hears_self_lazily(c) ? nullptr : object_obex_slot(x);
        if (slot)
            *slot = obex_new();
    } else if (c->c_tiny) {
        return x;
    }
    if (c->c_flags & KIV_CLASS_FLAG_BOX)
        alloc_box_bindings(x, c);
    if (c->c_flags & KIV_CLASS_FLAG_PARAMETER)
        kivcore_object_parameter_alloc(x);
    return x;
}

// ---- Creation by name ---------------------------------------------------------------

namespace {

// The entry creation calls: the new-method entry, or for a direct-call-only
// new method the typed wrapper stored under "new".
t_messlist *creation_entry(t_kivclass *c)
{
    t_messlist *entry = c->c_newmess;
    if (entry->m_type[0] == A_CANT) {
        t_messlist *wrapper = class_typedwrapper_get(c, sym("new"));
        if (wrapper)
            entry = wrapper;
    }
    return entry;
}

// Creation of a class whose new method takes a creation dictionary.
void *create_with_dictionary(t_kivclass *c, t_messlist *entry, t_symbol *classname, long ac, t_atom *av,
                             long flags)
{
    bool made = false;
    t_object *patcher = KIV_SYM("#P")->s_thing;
    t_object *dict = s_object.seams.dictionary_fromnewargs(patcher, c, ac, av, flags, &made);
    if (!dict)
        return nullptr;
    t_atom one;
    atom_setobj(&one, dict);
    t_symbol *bind = KIV_SYM("#D");
    bool ui = (c->c_flags & KIV_CLASS_FLAG_UI) != 0;
    t_object *saved = bind->s_thing;
    if (ui)
        bind->s_thing = dict;
    void *x = typedmess_fun(&g_kiv_qnewobj, entry, classname, 1, &one);
    if (ui)
        bind->s_thing = saved;
    if (made)
        freeobject(dict);
    return x;
}

}  // namespace

extern "C" void *object_new_typed_flags(t_symbol *name_space, t_symbol *classname, long ac, t_atom *av,
                                        long flags) noexcept
{
    t_kivclass *c = class_findbyname(name_space, classname);
    if (!c || !c->c_newmess || !c->c_newmess->m_fun)
        return nullptr;
    t_messlist *entry = creation_entry(c);
    if (c->c_flags & KIV_CLASS_FLAG_NEWDICTIONARY)
        return create_with_dictionary(c, entry, classname, ac, av, flags);
    return typedmess_fun(&g_kiv_qnewobj, entry, classname, ac, av);
}

extern "C" void *object_new_typed(t_symbol *name_space, t_symbol *classname, long ac, t_atom *av) noexcept
{
    return object_new_typed_flags(name_space, classname, ac, av, 0);
}

extern "C" void *object_new_imp(t_symbol *name_space, t_symbol *classname, void *p1, void *p2, void *p3,
                                void *p4, void *p5, void *p6, void *p7, void *p8) noexcept
{
    t_kivclass *c = class_findbyname(name_space, classname);
    if (!c || !c->c_newmess || !c->c_newmess->m_fun)
        return nullptr;
    return dispatch_call(c->c_newmess->m_fun, p1, p2, p3, p4, p5, p6, p7, p8);
}

extern "C" void *(object_new)(t_symbol *name_space, t_symbol *classname, ...) noexcept
{
    void *p[8];
    va_list args;
    va_start(args, classname);
    for (void *&word : p)
        word = va_arg(args, void *);
    va_end(args);
    return object_new_imp(name_space, classname, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
}

extern "C" void *newinstance(t_symbol *classname, short ac, t_atom *av) noexcept
{
    if (!g_kiv_qnewobj.o_messlist)
        return nullptr;
    t_messlist *entry = typedmess_lookup(&g_kiv_qnewobj, classname, 0);
    return entry ? typedmess_fun(&g_kiv_qnewobj, entry, classname, ac, av) : nullptr;
}

// ---- Freeing -------------------------------------------------------------------------

namespace {

bool is_hashtab_entry(t_object *x)
{
    return hashtab_entry_class() && object_class_unchecked(x) == hashtab_entry_class();
}

// The class's free method, then each superclass's, nearest first. A free
// method a subclass took over from its superclass runs once.
void run_free_methods(t_object *x, t_kivclass *c)
{
    method last = nullptr;
    for (; c; c = c->c_superclass) {
        if (c->c_freefun && c->c_freefun != last)
            dispatch_call<void>(c->c_freefun, x);
        if (c->c_freefun)
            last = c->c_freefun;
    }
}

struct FreeingState {
    void *lock = nullptr;
    t_object *owned = nullptr;
};

// Whether the object surely owns no scheduler: one it owns lies only in
// its obex's fast slot and names it as owner. Every box freed holds its
// patcher's scheduler there, owned by another, and the look-up of the key
// through the scheduler seam cost more than the rest of the answer. False
// for an obex without fields, which only the seam can answer.
bool owns_no_scheduler(t_object *x)
{
    t_hashtab *obex = object_obex_get(x);
    if (!obex)
        return true;
    obex_fields *f = obex_fields_of(obex);
    if (!f)
        return false;
    scheduler_record *rec = f->scheduler ? scheduler_record_of(f->scheduler) : nullptr;
    return !rec || rec->owner != x;
}

// Steps before the class's free method for a full-header object; false when
// the object stays (still referenced or still registered).
bool free_begin(t_object *x, FreeingState *st)
{
    const object_seams &seams = s_object.seams;
    if (!seams.release_canfree(x))
        return false;
    obex_fields *f = object_obex_fields(x);
    if (f && (f->flags & OBEX_FLAG_CONSOLEPURGE))
        kivcore_object_consolepurge(x);
    // Symbols never go away: looked up once, not on every free (again
    // while the symbol table cannot give it yet).
    static std::atomic<t_symbol *> s_willfree{nullptr};
    t_symbol *willfree = s_willfree.load(std::memory_order_acquire);
    if (!willfree)
        s_willfree.store(willfree = sym("willfree"), std::memory_order_release);
    seams.notify(x, willfree, nullptr);
    st->lock = seams.sched_lock(x);
    // The notice above may have changed the obex: it is read now.
    bool none = s_object.default_seams.load(std::memory_order_relaxed) && owns_no_scheduler(x);
    st->owned = none ? nullptr : seams.sched_owned(x);
    s_object.freeing.fetch_add(1);
    if (seams.unregister(x) == -1) {
        s_object.freeing.fetch_sub(1);
        seams.sched_unlock(st->lock);
        return false;
    }
    return true;
}

// Whether the steps before the free methods have nothing to do for a
// full-header object: with the default seams, an object with no obex, no
// inlet or outlet record, of a class that is no box and does not hear
// itself, holds no reference count, registration, listener or scheduler.
// Most objects freed are of this kind: a table's entries and slot lists, a
// connection's node, an attribute of no attributes of its own.
bool free_needs_nothing_first(t_object *x, t_kivclass *c)
{
    if (!s_object.default_seams.load(std::memory_order_relaxed) || (c->c_flags & KIV_CLASS_FLAG_BOX) || x->o_inlet || x->o_outlet)
        return false;
    t_hashtab **slot = object_obex_slot(x);
    return !(slot && *slot) && !obex_hears_self_lazily(c);
}

// The last words that may still name an object about to go.
void forget_freed(t_object *x)
{
    static std::atomic<t_symbol *> s_hashx{nullptr};
    t_symbol *hashx = s_hashx.load(std::memory_order_acquire);
    if (!hashx)
        s_hashx.store(hashx = sym("#X"), std::memory_order_release);
    if (hashx->s_thing == x)
        hashx->s_thing = nullptr;
    // Creation is the main thread's, and a box made from an old-format
    // record adopts the newest object: it must never be one already gone.
    if (systhread_ismainthread() && g_kiv_newest == x)
        g_kiv_newest = nullptr;
}

// Steps after the free methods for a full-header object.
void free_end(t_object *x, FreeingState *st)
{
    const object_seams &seams = s_object.seams;
    t_hashtab *obex = object_obex_get(x);
    obex_fields *f = obex_fields_of(obex);
    t_ptr_int flags = f ? f->flags : 0;
    if (flags & OBEX_FLAG_SCHEDPURGE)
        seams.sched_purge(x, flags);
    if (flags & OBEX_FLAG_QELEMPURGE)
        qelem_purgeowner(x);
    // Without an obex nothing above ran, and there is none to free.
    if (obex)
        object_obex_free_internal(x);
    s_object.freeing.fetch_sub(1);
    // With the default seams there is nothing to give back or free for a
    // lock not taken or an empty list: most objects freed have neither.
    bool defaults = s_object.default_seams.load(std::memory_order_relaxed);
    if (st->lock || !defaults)
        seams.sched_unlock(st->lock);
    if (st->owned)
        freeobject(st->owned);
    if (x->o_outlet || !defaults)
        seams.free_outlets(x);
    if (x->o_inlet || !defaults)
        seams.free_inlets(x);
    seams.eventcontext_clear(x);
}

}  // namespace

extern "C" void freeobject(t_object *x) noexcept
{
    if (!object_isvalid(x)) {
        error("freeobject: %lx: bad object", reinterpret_cast<unsigned long>(x));
        return;
    }
    t_kivclass *c = object_class_unchecked(x);
    bool full = c && !c->c_tiny;
    // A method object still owing its decoration has no obex, so nothing
    // below can keep it: what it owes is given up rather than made now
    // only to be freed.
    if (method_object_owes(x))
        method_object_forgo(x);
    FreeingState st;
    if (full && free_needs_nothing_first(x, c))
        s_object.freeing.fetch_add(1);
    else if (full && !free_begin(x, &st))
        return;
    bool mapped = s_object.freemap.ready() && !is_hashtab_entry(x);
    if (mapped)
        s_object.freemap.insert(x);
    run_free_methods(x, c);
    if (full)
        free_end(x, &st);
    else if (c && c->c_obexoffset > 0)
        object_obex_free_internal(x);  // a small header keeps one only at an offset of its class
    forget_freed(x);
    if (mapped)
        s_object.freemap.remove(x);
    x->o_magic = 0;
    sysmem_freeptr(x);
}

extern "C" t_kiv_err object_free(void *x) noexcept
{
    auto *o = static_cast<t_object *>(x);
    if (!o || !o->o_messlist)
        return KIV_ERR_INVALID_PTR;
    freeobject(o);
    return KIV_ERR_NONE;
}

extern "C" long within_freeobject(void) noexcept { return s_object.freeing.load(); }

// ---- Identity and names ------------------------------------------------------------

extern "C" long object_isnogood(void *x) noexcept { return object_isvalid(x) ? 0 : 1; }

extern "C" void object_zero(void *) noexcept {}

extern "C" t_kivclass *object_class(void *x) noexcept { return object_class_unchecked(static_cast<t_object *>(x)); }

extern "C" t_symbol *object_classname(void *x) noexcept
{
    t_kivclass *c = object_class(x);
    return c && c->c_sym ? c->c_sym : ps_;
}

extern "C" long object_classname_compare(void *x, t_symbol *name) noexcept
{
    if (!name)
        return 0;
    return object_classname(x) == name ? 1 : 0;
}

extern "C" long ispatcher(t_object *x) noexcept { return x && object_classname(x) == sym("jpatcher") ? 1 : 0; }
extern "C" long isbpatcher(t_object *x) noexcept { return x && object_classname(x) == sym("bpatcher") ? 1 : 0; }

extern "C" t_symbol *object_namespace(t_object *x) noexcept
{
    t_kivclass *c = x ? object_class(x) : nullptr;
    return c ? class_namespace(c) : ps_;
}

// ---- Cloning --------------------------------------------------------------------------

extern "C" t_object *object_clone(t_object *x) noexcept
{
    return static_cast<t_object *>(object_method(x, KIV_SYM("object_clone")));
}

extern "C" t_object *object_clone_generic(t_object *x) noexcept
{
    t_kivclass *c = object_isvalid(x) ? object_class(x) : nullptr;
    auto *clone = c ? static_cast<t_object *>(object_alloc(c)) : nullptr;
    if (!clone)
        return nullptr;
    // The clone keeps the obex it was given; the source's stays the source's.
    t_hashtab **slot = c->c_obexoffset > 0 ? object_obex_slot(clone) : nullptr;
    t_hashtab *own = slot ? *slot : nullptr;
    std::memcpy(clone, x, sysmem_ptrsize(clone));
    if (!c->c_tiny)
        clone->o_inlet = nullptr, clone->o_outlet = nullptr;
    if (slot)
        *slot = own;
    t_object *attrs = nullptr;
    if (object_obex_lookup(x, KIV_SYM("attributes"), &attrs) == 0 && attrs) {
        auto *table = reinterpret_cast<t_hashtab *>(attrs);
        long kc = 0;
        t_symbol **kv = nullptr;
        hashtab_getkeys(table, &kc, &kv);
        for (long i = 0; i < kc; ++i) {
            void *attr = nullptr;
            if (hashtab_lookup(table, kv[i], &attr) == 0 && attr)
                s_object.seams.attr_addclone(clone, static_cast<t_object *>(attr));
        }
        sysmem_freeptr(kv);
    }
    return clone;
}

extern "C" long class_clonable(t_kivclass *c) noexcept
{
    return c && class_method(c, sym("object_clone")) != method_false ? 1 : 0;
}

extern "C" long object_clonable(t_object *x) noexcept { return class_clonable(object_class(x)); }

// ---- Values -----------------------------------------------------------------------------

namespace {

// The value messages, interned once: a parameter's every move passes
// through the setters below, and interning costs more than the rest.
struct ValueSyms {
    t_symbol *getvalueof = gensym("getvalueof");
    t_symbol *setvalueof = gensym("setvalueof");
    t_symbol *getvalueof_ext = gensym("getvalueof_ext");
    t_symbol *setvalueof_ext = gensym("setvalueof_ext");
};

const ValueSyms &value_syms()
{
    static const ValueSyms made;
    return made;
}

bool object_answers(void *x, t_symbol *s)
{
    return !dispatch_surely_lacks(static_cast<t_object *>(x), s) && object_getmethod(x, s) != method_false;
}

}  // namespace

extern "C" t_kiv_err object_getvalueof(void *x, long *ac, t_atom **av) noexcept
{
    if (!ac || !av)
        return KIV_ERR_INVALID_PTR;
    return static_cast<t_kiv_err>(reinterpret_cast<t_ptr_int>(object_method(x, value_syms().getvalueof, ac, av)));
}

extern "C" t_kiv_err object_setvalueof(void *x, long ac, t_atom *av) noexcept
{
    if (!x || !av)
        return KIV_ERR_INVALID_PTR;
    t_symbol *s = value_syms().setvalueof;
    auto err = static_cast<t_kiv_err>(reinterpret_cast<t_ptr_int>(object_method(x, s, ac, av)));
    s_object.seams.notify(static_cast<t_object *>(x), s, nullptr);
    return err;
}

extern "C" t_kiv_err object_getvalueof_ext(void *x, long *ac, t_atom **av, void *extra) noexcept
{
    if (!ac || !av)
        return KIV_ERR_INVALID_PTR;
    const ValueSyms &vs = value_syms();
    void *r = object_answers(x, vs.getvalueof_ext) ? object_method(x, vs.getvalueof_ext, ac, av, extra)
                                                   : object_method(x, vs.getvalueof, ac, av);
    return static_cast<t_kiv_err>(reinterpret_cast<t_ptr_int>(r));
}

extern "C" t_kiv_err object_setvalueof_ext(void *x, long ac, t_atom *av, void *extra) noexcept
{
    if (!x || !av)
        return KIV_ERR_INVALID_PTR;
    const ValueSyms &vs = value_syms();
    t_symbol *s = vs.setvalueof;
    void *r = object_answers(x, vs.setvalueof_ext) ? object_method(x, vs.setvalueof_ext, ac, av, extra)
                                                   : object_method(x, s, ac, av);
    s_object.seams.notify(static_cast<t_object *>(x), s, nullptr);
    return static_cast<t_kiv_err>(reinterpret_cast<t_ptr_int>(r));
}

// ---- References ----------------------------------------------------------------------------

namespace {

t_kivclass *s_reference_class = nullptr;  // set once by obex_init, read after

}  // namespace

extern "C" t_object *object_reference_new(t_object *x) noexcept
{
    auto *ref = static_cast<object_reference *>(object_alloc(s_reference_class));
    if (ref)
        ref->referenced = x;
    return reinterpret_cast<t_object *>(ref);
}

extern "C" void *object_reference_decorator(t_object *ref, t_symbol *) noexcept
{
    return ref ? reinterpret_cast<object_reference *>(ref)->referenced : nullptr;
}

extern "C" void object_reference_free(t_object *) noexcept {}

void object_reference_initclass()
{
    if (s_reference_class)
        return;
    auto b = classbuild<object_reference>::make<object_reference_new, object_reference_free, A_CANT>(
        "object_reference");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<object_reference_decorator, A_CANT>("decorator");
    b.addmethod<object_clone_generic, A_CANT>("object_clone");
    class_register(sym("nobox"), c);
    s_reference_class = c;
}

// ---- Other -----------------------------------------------------------------------------------

namespace {

// The default path id belongs to the file layer (path_getdefault); until
// it exists there is no default folder.
short path_default() { return 0; }

}  // namespace

extern "C" short defvolume(void) noexcept { return path_default(); }

extern "C" long kivversion(void) noexcept { return s_object.version; }

extern "C" void kivversion_set(short version) noexcept { s_object.version = version; }

// ---- Patchers and boxes ------------------------------------------------------------------

namespace {

// The patcher an object was made in, or the object itself when it is one.
t_object *object_patcher_of(t_object *x)
{
    t_object *p = nullptr;
    object_obex_lookup(x, sym("#P"), &p);
    if (!p && ispatcher(x))
        p = x;
    return p;
}

// The walk record of patcher_eachdo.
struct patcher_walk {
    method fn;
    void *arg;
    t_hashtab *visited;
};

}  // namespace

extern "C" t_object *object_top_patcher(t_object *x) noexcept
{
    t_object *p = object_isvalid(x) ? object_patcher_of(x) : nullptr;
    return p ? s_object.seams.patcher_toppatcher(p) : nullptr;
}

extern "C" t_object *object_top_patcher_with_fallback(t_object *x) noexcept
{
    t_object *top = object_top_patcher(x);
    if (top || !object_isvalid(x))
        return top;
    t_object *next = s_object.seams.first_connected(x);
    return next ? object_top_patcher(next) : nullptr;
}

extern "C" void *object_subpatcher(t_object *x, long *index, void *arg) noexcept
{
    if (!object_isvalid(x) || !x->o_messlist || !index)
        return nullptr;
    t_symbol *s = KIV_SYM("subpatcher");
    t_messlist *m = x->o_messlist;
    while (m->m_sym && m->m_sym != s)
        ++m;
    if (!m->m_sym)
        return nullptr;
    void *result = nullptr;
    if (m->m_type[0] == A_GIMMEBACK) {
        t_atom a, rv;
        atom_setlong(&a, *index);
        atom_setlong(&rv, 0);
        dispatch_call<t_kiv_err>(m->m_fun, x, s, 1L, &a, &rv);
        result = atom_getobj(&rv);
    } else {
        result = dispatch_call(m->m_fun, x, *index, arg);
    }
    ++*index;
    return result;
}

extern "C" long patcher_doeachdo(t_object *x, void *w) noexcept
{
    auto *walk = static_cast<patcher_walk *>(w);
    for (long index = 0;;) {
        auto *sub = static_cast<t_object *>(object_subpatcher(x, &index, nullptr));
        if (!sub)
            return 0;
        if (sub != x)
            x = s_object.seams.attr_getobj(x, sym("patcher"));
        if (sub == x) {
            t_object *box = nullptr;
            t_object *parent = nullptr;
            object_method(sub, sym("getvnewobj"), &box);
            object_method(sub, sym("getparent"), &parent);
            if (box || parent)
                continue;
        }
        long stop = 0;
        object_method(sub, sym("traverseunique"), walk->fn, walk->arg, walk->visited, &stop);
        if (stop)
            return 0;
    }
}

extern "C" long patcher_eachdo(method fn, void *arg) noexcept
{
    const char *wind = (g_kiv_target_flags & KIV_TARGET_VELLWIND) ? "vellwind" : "jwind";
    t_kivclass *c = class_getifloaded(sym("nobox"), sym(wind));
    if (!c)
        return 0;
    method iterate = class_method(c, sym("iterate"));
    patcher_walk walk = {fn, arg, hashtab_new(59)};
    const method each = classbuild_callback<patcher_doeachdo, long, t_object *, void *>();
    auto r = reinterpret_cast<t_ptr_int>(dispatch_call(iterate, static_cast<void *>(nullptr), each, &walk));
    if (walk.visited) {
        hashtab_funall_typed<hashtab_entry_null>(walk.visited, nullptr);
        freeobject(&walk.visited->ob);
    }
    return static_cast<long>(r);
}

extern "C" long newex_knows(t_object *box, t_symbol *mess) noexcept
{
    if (!object_isvalid(box) || object_classname(box) != sym("newobj"))
        return 0;
    t_atom a, rv;
    atom_setsym(&a, mess);
    object_method_typed(box, sym("understands"), 1, &a, &rv);
    switch (rv.a_type) {
    case A_LONG:
        return rv.a_w.w_long ? -1 : 0;
    case A_FLOAT:
        return rv.a_w.w_float != 0 ? -1 : 0;
    case A_SYM:
        return atom_getlong(&rv) ? -1 : 0;
    default:
        return 0;
    }
}

extern "C" t_kiv_err object_sendbox(t_object *x, t_symbol *, long ac, t_atom *av) noexcept
{
    t_object *box = nullptr;
    if (ac <= 0 || !av || object_obex_lookup(x, sym("#B"), &box) != 0 || !box)
        return KIV_ERR_GENERIC;
    t_symbol *mess = (av[0].a_type == A_SYM || atomisstring(av)) ? atom_getsym(av) : nullptr;
    if (!mess || mess == ps_)
        return KIV_ERR_GENERIC;
    if (!box->o_messlist) {
        warn("method %s called on invalid object", mess->s_name);
        return KIV_ERR_GENERIC;
    }
    t_messlist *m = typedmess_lookup(box, mess, 0);
    if (!m)
        return KIV_ERR_GENERIC;
    char code = m->m_type[0];
    if (code == A_CANT || code == A_GIMMEBACK)
        return KIV_ERR_GENERIC;
    if (code == A_GIMME || (code >= 65 && code <= 68))
        dispatch_call(m->m_fun, box, mess, ac - 1, av + 1);
    else
        typedmess_fun(box, m, mess, ac - 1, av + 1);
    return KIV_ERR_NONE;
}
