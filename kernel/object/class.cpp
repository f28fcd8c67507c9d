// Classes: the class record and its message list, method objects, the two
// name spaces classes are registered in, lookup by name, and the per-class
// tables of extra data.
//
// A class is built on the main thread (class_new, class_addmethod), then
// registered once; registration makes its attribute and extra tables
// read-only so that every thread reads them without locks afterwards.
// Classes are never removed from their name space.
#include "kiv/class.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <new>
#include <vector>

#include "kernel/base/hashtab_internal.h"
#include "kernel/base/kernel_symbols.h"
#include "kernel/base/symbol_internal.h"
#include "kernel/object/attr_internal.h"
#include "kernel/object/class_seams.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classcomplete_internal.h"
#include "kernel/object/classdefer_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/methodcache_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/object/threadplaces_internal.h"
#include "kernel/services/appflags.h"
#include "kernel/services/kivcore.h"
#include "kiv/atom.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

t_kivclass *g_method_object_class = nullptr;

namespace {

constexpr long kMethodsSlots = 101;
constexpr long kAdornmentSlots = 59;
constexpr size_t kMaxNewCodes = 6;       // codes class_new reads
constexpr size_t kMaxMessageCodes = 7;   // codes an entry holds before its 0
constexpr size_t kDumpoutNameSize = 256;
// Sticky attributes a method takes without a heap copy of the table; a
// class seldom has more than one or two.
constexpr long kStickyInline = 8;

struct ClassState {
    // The table of name spaces (name-space symbol to a table of class name
    // to class). Made once by obex_init on the main thread; its tables are
    // found without a lock and made under makelock.
    t_hashtab *namespaces = nullptr;
    std::mutex makelock;
    // Message lists replaced after their class was registered. Instances
    // and aliases may still point into them, so they are kept for the run
    // (here, so that they stay reachable; never destroyed, as classes are
    // not). Guarded by makelock.
    std::vector<t_messlist *> *retired = new std::vector<t_messlist *>;
};

ClassState s_class;

t_symbol *sym_nobox() { return KIV_SYM("nobox"); }
t_symbol *sym_box() { return KIV_SYM("box"); }

bool is_box_space(t_symbol *name_space) { return name_space == sym_box(); }

// ---- Message lists ---------------------------------------------------------

void messlist_set_obexmark(t_messlist *entry)
{
    long long mark = KIV_MESSLIST_OBEX_MARK;
    static_assert(sizeof mark == sizeof entry->m_type, "the mark fills the type bytes");
    std::memcpy(entry->m_type, &mark, sizeof mark);
}

// The new-method codes of class_new: the first code, then the variadic
// ones, read as 16-bit values. 8, 9 and 14 end the list after themselves.
void newmess_codes(char *types, long first, va_list args)
{
    std::memset(types, 0, 8);
    short code = static_cast<short>(first);
    for (size_t i = 0; i < kMaxNewCodes && code != 0; ++i) {
        types[i] = static_cast<char>(code);
        if (code == A_GIMME || code == A_CANT || code == A_GIMMEBACK)
            break;
        if (i + 1 < kMaxNewCodes)
            code = static_cast<short>(va_arg(args, int));
    }
}

t_messlist *messlist_make_initial(t_kivclass *c)
{
    auto *list = reinterpret_cast<t_messlist *>(sysmem_newptrclear(3 * sizeof(t_messlist)));
    if (!list)
        return nullptr;
    list[0].m_sym = reinterpret_cast<t_symbol *>(c);
    messlist_set_obexmark(&list[0]);
    const classbuild_method classname = classbuild<t_object>::entry<object_classname, A_CANT>();
    list[1].m_sym = KIV_SYM("classname");
    list[1].m_fun = classname.fn;
    std::memcpy(list[1].m_type, classname.codes, sizeof list[1].m_type);
    return list;
}

// Whether instances and aliases may point into the class's message list:
// once the class is registered.
bool messlist_published(t_kivclass *c)
{
    // A class being completed takes its messages as while it was built:
    // its list was given a block of its own first (class_completion_begin).
    if (class_completion_any() && class_completing(c))
        return false;
    return c->c_methods || (c->c_flags & KIV_CLASS_FLAG_ALIAS) || class_extra_lookup(c, KIV_SYM("namespace"));
}

// A replaced list is freed while nobody can point into it yet; once the
// class is registered, instances and aliases may, so it is retired instead.
void messlist_retire(t_messlist *old, bool published)
{
    if (!old)
        return;
    if (!published) {
        sysmem_freeptr(old);
        return;
    }
    std::lock_guard<std::mutex> hold(s_class.makelock);
    try {
        s_class.retired->push_back(old);
    } catch (const std::bad_alloc &) {
        // Kept alive all the same, only no longer listed: it must outlive
        // whoever points into it.
    }
}

// Grows the list by one entry (in place of the terminator); false when the
// larger block cannot be had, which leaves the class without a list.
// While nobody can point into the list it grows by half at a time, the
// room after the terminator kept cleared, so that building a class with
// many messages does not copy its list once per message. class_published
// is messlist_published(c), which the caller has asked already.
bool messlist_append(t_kivclass *c, t_symbol *s, method m, const char *types, bool class_published)
{
    long count = c->c_messcount + 1;
    const t_ptr_size needed = static_cast<t_ptr_size>(count) * sizeof(t_messlist);
    t_messlist *old = c->c_messlist;
    bool published = old && class_published;
    t_messlist *list = old;
    if (!old || published || sysmem_ptrsize(old) < needed) {
        t_ptr_size room = published ? needed : needed + needed / 2;
        list = reinterpret_cast<t_messlist *>(sysmem_newptrclear(room));
        // A failed growth keeps the old list: dropping it would lose entry
        // 0, the class itself, and objects would then be freed without
        // their free method.
        if (!list)
            return false;
        if (old)
            std::memcpy(list, old, static_cast<size_t>(c->c_messcount) * sizeof(t_messlist));
        messlist_retire(old, published);
    }
    class_messlist_set(c, list);
    c->c_messcount = count;
    t_messlist *entry = &list[count - 2];
    entry->m_sym = s;
    entry->m_fun = m;
    std::memcpy(entry->m_type, types, sizeof entry->m_type);
    return true;
}

// The entry of the message list with that name (all entries searched).
t_messlist *messlist_find(t_kivclass *c, t_symbol *s)
{
    if (!c->c_messlist)
        return nullptr;
    for (long i = 1; i < c->c_messcount; ++i) {
        if (c->c_messlist[i].m_sym == s)
            return &c->c_messlist[i];
    }
    return nullptr;
}

// ---- Extra table -------------------------------------------------------------

// The extra table is read-only from the start, as registration leaves it:
// until then only the thread building the class can reach it, and after,
// it is read without locks. So its slot lists never take a lock.
t_hashtab *class_extra_table(t_kivclass *c, bool make)
{
    if (!c->c_extra && make)
        c->c_extra = hashtab_new_readonly(0);
    return c->c_extra;
}

// The sub-table of the extra table under the key, made with the slot count
// when absent and make is set.
t_hashtab *class_subtable(t_kivclass *c, t_symbol *key, long slots, bool readonly, bool make)
{
    auto *sub = static_cast<t_hashtab *>(class_extra_lookup(c, key));
    if (sub || !make)
        return sub;
    t_hashtab *extra = class_extra_table(c, true);
    if (!extra || !(sub = readonly ? hashtab_new_readonly(slots) : hashtab_new(slots)))
        return nullptr;
    if (hashtab_store(extra, key, sub) != 0) {
        freeobject(&sub->ob);
        return nullptr;
    }
    return sub;
}

// ---- Adding methods ------------------------------------------------------

// Walks an attribute table handing each attribute to fn.
void attributes_each(t_object *x, void (*fn)(t_object *target, t_object *attr), t_object *target)
{
    t_object *table = nullptr;
    if (!x || object_obex_lookup(x, KIV_SYM("attributes"), &table) != 0 || !table)
        return;
    std::vector<hashtab_pair> attrs;
    hashtab_pairs(reinterpret_cast<t_hashtab *>(table), attrs);
    for (const hashtab_pair &p : attrs)
        if (p.value)
            fn(target, static_cast<t_object *>(p.value));
}

void attr_clone_onto(t_object *target, t_object *attr) { object_seams_get().attr_addclone(target, attr); }

// A copy of a sticky table's pairs, on the stack when it is small, as it
// nearly always is: what is done with them (clone methods, records) may
// change the table meanwhile.
struct StickyPairs {
    hashtab_pair few[kStickyInline];
    std::vector<hashtab_pair> many;
    const hashtab_pair *pairs = few;
    long count = 0;

    explicit StickyPairs(t_hashtab *sticky)
    {
        count = hashtab_pairs_into(sticky, few, kStickyInline);
        if (count < 0) {
            hashtab_pairs(sticky, many);
            pairs = many.data();
            count = static_cast<long>(many.size());
        }
    }
    StickyPairs(const StickyPairs &) = delete;
    StickyPairs &operator=(const StickyPairs &) = delete;
};

// A clone of each sticky attribute onto a new method object.
void method_object_stick(t_object *mo, t_hashtab *sticky, bool building)
{
    StickyPairs attrs(sticky);
    if (building && attrs.count > 0)
        attr_tables_readonly_early(mo);
    for (long i = 0; i < attrs.count; ++i)
        if (attrs.pairs[i].value)
            object_seams_get().attr_addclone(mo, static_cast<t_object *>(attrs.pairs[i].value));
}

// ---- Decoration put off -------------------------------------------------------
//
// Nearly every method object that gets sticky attributes gets them at
// start-up (each message of the application class is marked undocumented)
// and is never asked about them; made at once, each one's obex, read-only
// attribute table and clones cost over a kilobyte of fresh pages. So a
// method object added while its class is being built records only what it
// is owed, a record of the sticky table as it stood, shared by every
// method added under the same state, and is decorated the first time its
// obex is read or changed (object_obex_get settles it).

// One state of a class's sticky method table. It holds clones of the
// sticky attributes, made when the state was first met, so that clearing
// or replacing them in the table afterwards does not reach the methods
// that owe them. Nothing in it changes once made but refs.
struct sticky_item {
    t_symbol *key;
    void *value;      // the table's value: compared, never read through
    t_object *clone;  // null for a value that is no object or a failed clone
};

struct sticky_record {
    long refs;        // guarded by s_owed.recordlock
    long count;       // the table's pairs, null values included
    t_kivclass *klass;
    t_hashtab *table;
    sticky_item *items;  // count of them, in the same block
};

struct OwedState {
    // Held while a method object is decorated, so that it is decorated
    // once and no thread reads it half made. Recursive: decorating one
    // reads it, and the clones it makes, through the obex calls that come
    // here.
    std::recursive_mutex settling;
    // Guards the records' counts and the last record made, which the next
    // method added under the same sticky state shares. Nothing is called
    // while it is held.
    std::mutex recordlock;
    sticky_record *last = nullptr;
};

OwedState s_owed;

// The low bits of a method object's owed word beside its record's address
// (a memory block's, so aligned to 16).
constexpr t_ptr_uint kOwedFrozen = 1;  // registration froze it meanwhile
constexpr t_ptr_uint kOwedBusy = 2;    // being decorated (by the thread in settling)
constexpr t_ptr_uint kOwedBits = 3;

std::atomic_ref<struct outlet *> owed_word(t_object *mo) { return std::atomic_ref<struct outlet *>(mo->o_outlet); }

t_ptr_uint owed_load(t_object *mo)
{
    return reinterpret_cast<t_ptr_uint>(owed_word(mo).load(std::memory_order_acquire));
}

void owed_store(t_object *mo, t_ptr_uint word)
{
    owed_word(mo).store(reinterpret_cast<struct outlet *>(word), std::memory_order_release);
}

sticky_record *owed_record(t_ptr_uint word) { return reinterpret_cast<sticky_record *>(word & ~kOwedBits); }

bool sticky_record_matches(const sticky_record *r, t_kivclass *c, t_hashtab *table, const hashtab_pair *pairs,
                           long count)
{
    if (r->klass != c || r->table != table || r->count != count)
        return false;
    for (long i = 0; i < count; ++i)
        if (r->items[i].key != pairs[i].key || r->items[i].value != pairs[i].value)
            return false;
    return true;
}

// The record of the sticky table's present state, counted once more: the
// last one made when it matches, else a new one; null when none can be
// made.
sticky_record *sticky_record_for(t_kivclass *c, t_hashtab *table, const hashtab_pair *pairs, long count)
{
    {
        std::lock_guard<std::mutex> hold(s_owed.recordlock);
        sticky_record *r = s_owed.last;
        if (r && sticky_record_matches(r, c, table, pairs, count)) {
            ++r->refs;
            return r;
        }
    }
    auto bytes = static_cast<t_ptr_size>(sizeof(sticky_record) + static_cast<size_t>(count) * sizeof(sticky_item));
    auto *r = static_cast<sticky_record *>(static_cast<void *>(sysmem_newptrclear(bytes)));
    if (!r)
        return nullptr;
    r->refs = 1;
    r->count = count;
    r->klass = c;
    r->table = table;
    r->items = reinterpret_cast<sticky_item *>(r + 1);
    for (long i = 0; i < count; ++i) {
        auto *value = static_cast<t_object *>(pairs[i].value);
        r->items[i] = {pairs[i].key, pairs[i].value, object_isvalid(value) ? object_clone(value) : nullptr};
    }
    std::lock_guard<std::mutex> hold(s_owed.recordlock);
    s_owed.last = r;
    return r;
}

void sticky_record_release(sticky_record *r)
{
    if (!r)
        return;
    {
        std::lock_guard<std::mutex> hold(s_owed.recordlock);
        if (--r->refs > 0)
            return;
        if (s_owed.last == r)
            s_owed.last = nullptr;
    }
    for (long i = 0; i < r->count; ++i)
        if (r->items[i].clone)
            freeobject(r->items[i].clone);
    sysmem_freeptr(r);
}

// A sticky table about to change: the next method added makes a record of
// its own rather than share one that may no longer match the values.
void sticky_records_forget()
{
    std::lock_guard<std::mutex> hold(s_owed.recordlock);
    s_owed.last = nullptr;
}

// Records the sticky attributes a method object of a class being built is
// owed; false when it is to be decorated now instead.
bool method_object_owe(t_kivclass *c, t_object *mo, t_hashtab *sticky)
{
    StickyPairs state(sticky);
    // An empty table gives nothing, now or later.
    if (state.count == 0)
        return true;
    sticky_record *r = sticky_record_for(c, sticky, state.pairs, state.count);
    if (!r)
        return false;
    owed_store(mo, reinterpret_cast<t_ptr_uint>(r));
    return true;
}

// Steps 3 and 4 of adding a method: the sticky attributes, and what a
// method overriding a superclass's inherits from the one it replaces.
// building: the class is not yet published (messlist_published).
void method_object_decorate(t_kivclass *c, t_object *mo, t_object *replaced, bool building)
{
    auto *sticky = static_cast<t_hashtab *>(class_extra_lookup(c, KIV_SYM("sticky_method")));
    // A method overriding a superclass's is rare enough to be decorated at
    // once, its inheritance and sticky attributes together.
    bool inherits = replaced && c->c_superclass;
    if (building && sticky && !inherits && method_object_owe(c, mo, sticky))
        return;
    // The method object of a class being built gets its tables read-only
    // at once, as registration would make them.
    if (building && inherits)
        attr_tables_readonly_early(mo);
    if (sticky)
        method_object_stick(mo, sticky, building);
    if (inherits) {
        attributes_each(replaced, attr_clone_onto, mo);
        object_seams_get().attr_overridden(mo);
    }
}

}  // namespace

// ---- Construction ------------------------------------------------------------

extern "C" t_kivclass *class_new(const char *name, method mnew, method mfree, long size, method mmenu,
                                 long first_code, ...) noexcept
{
    t_symbol *s = gensym(name);
    if (!s)
        return nullptr;
    auto *c = reinterpret_cast<t_kivclass *>(sysmem_newptrclear(sizeof(t_kivclass)));
    auto *newmess = reinterpret_cast<t_messlist *>(sysmem_newptrclear(sizeof(t_messlist)));
    if (!c || !newmess) {
        sysmem_freeptr(c);
        sysmem_freeptr(newmess);
        return nullptr;
    }
    c->c_sym = s;
    c->c_freefun = mfree;
    c->c_size = size;
    c->c_filename = s;
    newmess->m_sym = s;
    newmess->m_fun = mnew;
    va_list args;
    va_start(args, first_code);
    newmess_codes(newmess->m_type, first_code, args);
    va_end(args);
    c->c_newmess = newmess;
    c->c_menufun = mmenu;
    c->c_messlist = messlist_make_initial(c);
    if (!c->c_messlist) {
        post("class_new: could not allocate messlist handle");
        sysmem_freeptr(newmess);
        sysmem_freeptr(c);
        return nullptr;
    }
    c->c_messcount = 3;
    return c;
}

extern "C" void messlist_init(t_messlist *entry, method m, const char *name, va_list args) noexcept
{
    if (!entry)
        return;
    entry->m_sym = gensym(name);
    entry->m_fun = m;
    std::memset(entry->m_type, 0, sizeof entry->m_type);
    for (size_t i = 0; i < kMaxMessageCodes; ++i) {
        int code = va_arg(args, int);
        if (code == 0)
            return;
        entry->m_type[i] = static_cast<char>(code);
    }
    bug("class_addmethod: too many args!");
}

extern "C" t_kiv_err class_addmethod(t_kivclass *c, method m, const char *name, ...) noexcept
{
    if (!c)
        return KIV_ERR_INVALID_PTR;
    t_messlist entry;
    va_list args;
    va_start(args, name);
    messlist_init(&entry, m, name, args);
    va_end(args);
    return class_addmethod_internal(c, entry.m_fun, entry.m_sym, entry.m_type);
}

namespace {

// class_addmethod_internal's steps 2 to 6; published is messlist_published(c).
t_kiv_err class_addmethod_uncached(t_kivclass *c, method m, t_symbol *name, const char *types, bool published)
{
    char codes[8] = {0};
    if (types)
        std::memcpy(codes, types, sizeof codes);
    t_symbol *methods_key = KIV_SYM("methods");
    auto *methods = static_cast<t_hashtab *>(class_extra_lookup(c, methods_key));
    void *existing = nullptr;
    bool replaced = methods && hashtab_lookup(methods, name, &existing) == 0 && existing;
    if (!(c->c_flags & KIV_CLASS_FLAG_METHODOBJECTS)) {
        t_messlist *entry = replaced ? messlist_find(c, name) : nullptr;
        if (entry) {
            entry->m_sym = name;
            entry->m_fun = m;
            std::memcpy(entry->m_type, codes, sizeof codes);
        } else if (!messlist_append(c, name, m, codes, published)) {
            return KIV_ERR_OUT_OF_MEM;
        }
    } else {
        replaced = false;
    }
    t_messlist made = {name, m, {0}};
    std::memcpy(made.m_type, codes, sizeof codes);
    t_object *mo = method_object_new_messlist(&made);
    if (!mo)
        return KIV_ERR_NONE;
    method_object_decorate(c, mo, replaced ? static_cast<t_object *>(existing) : nullptr, !published);
    // Read-only from the start, like the extra table that holds it. The
    // table found above is the one to store in (decorating a method object
    // leaves the extra table alone); storing there is class_sticky's store,
    // and the caller clears the method cache afterwards.
    if (!methods)
        methods = class_subtable(c, methods_key, kMethodsSlots, true, true);
    if (!methods) {
        freeobject(mo);
        return KIV_ERR_NONE;
    }
    hashtab_store(methods, name, mo);
    return KIV_ERR_NONE;
}

}  // namespace

extern "C" t_kiv_err class_addmethod_internal(t_kivclass *c, method m, t_symbol *name, const char *types) noexcept
{
    if (!c)
        return KIV_ERR_INVALID_PTR;
    // Cleared before, so that no look-up meanwhile answers from a list about
    // to be replaced, and after, for look-ups made meanwhile. A class that
    // has never had a cache (every class being built) has nothing to answer
    // from before: the clear after covers what a look-up meanwhile offers.
    //
    // The clear after also counts a change, which makes a search begun
    // before it drop its answer. A class not yet published is searched
    // only by the thread building it, between its additions: without a
    // cache (asked after the addition, since the addition calls out) there
    // is then nothing a clear could reach, and nothing an outlet keeps.
    if (methodcache_word(c))
        methodcache_clear(c);
    const bool published = messlist_published(c);
    t_kiv_err err = class_addmethod_uncached(c, m, name, types, published);
    if (published || methodcache_word(c))
        methodcache_clear(c);
    return err;
}

extern "C" t_kiv_err class_replacemethod(t_kivclass *c, method m, const char *name, ...) noexcept
{
    if (!c)
        return KIV_ERR_INVALID_PTR;
    long had = c->c_flags & KIV_CLASS_FLAG_METHODOBJECTS;
    c->c_flags &= ~KIV_CLASS_FLAG_METHODOBJECTS;
    t_messlist entry;
    va_list args;
    va_start(args, name);
    messlist_init(&entry, m, name, args);
    va_end(args);
    t_kiv_err err = class_addmethod_internal(c, entry.m_fun, entry.m_sym, entry.m_type);
    c->c_flags |= had;
    return err;
}

extern "C" t_kiv_err class_free(t_kivclass *c) noexcept
{
    if (!c)
        return KIV_ERR_INVALID_PTR;
    sysmem_freeptr(c->c_messlist);
    if (c->c_attributes)
        freeobject(&c->c_attributes->ob);
    classattr_release(c);
    if (c->c_extra)
        freeobject(&c->c_extra->ob);
    // The new-method entry belongs to the record alone.
    sysmem_freeptr(c->c_newmess);
    methodcache_release(c);
    sysmem_freeptr(c);
    return KIV_ERR_NONE;
}

// ---- Completion --------------------------------------------------------------

void class_completion_begin(t_kivclass *c)
{
    // The instances point into the list (entry 0 is the class): it is
    // retired, and the completion's messages grow a copy, with room, that
    // only the class points into.
    t_messlist *old = c->c_messlist;
    if (!old)
        return;
    const auto count = static_cast<t_ptr_size>(c->c_messcount);
    auto *list = reinterpret_cast<t_messlist *>(sysmem_newptrclear((count + count / 2) * sizeof(t_messlist)));
    if (!list)
        return;  // each message then copies the list, as for a published class
    std::memcpy(list, old, static_cast<size_t>(count) * sizeof(t_messlist));
    methodcache_clear(c);
    class_messlist_set(c, list);
    messlist_retire(old, true);
}

void class_completion_end(t_kivclass *c)
{
    // The attribute accessors were probed without completing the class.
    std::atomic_ref<method>(c->c_attr_get).store(nullptr, std::memory_order_relaxed);
    std::atomic_ref<method>(c->c_attr_gettarget).store(nullptr, std::memory_order_relaxed);
    std::atomic_ref<method>(c->c_attr_getnames).store(nullptr, std::memory_order_relaxed);
    obex_freeze_table(c->c_methods);
    methodcache_clear(c);
}

// ---- Method objects ----------------------------------------------------------

namespace {

method_object *as_method_object(t_object *mo) { return reinterpret_cast<method_object *>(mo); }

t_object *method_object_alloc()
{
    return static_cast<t_object *>(object_alloc(g_method_object_class));
}

}  // namespace

extern "C" t_object *method_object_new(method m, const char *name, ...) noexcept
{
    t_object *mo = method_object_alloc();
    if (!mo || !m || !name)
        return mo;
    method_object *x = as_method_object(mo);
    x->messlist.m_sym = gensym(name);
    x->messlist.m_fun = m;
    va_list args;
    va_start(args, name);
    for (size_t i = 0; i < kMaxMessageCodes; ++i) {
        int code = va_arg(args, int);
        if (code == 0)
            break;
        x->messlist.m_type[i] = static_cast<char>(code);
    }
    va_end(args);
    return mo;
}

extern "C" t_object *method_object_new_messlist(const t_messlist *entry) noexcept
{
    t_object *mo = method_object_alloc();
    if (mo && entry)
        as_method_object(mo)->messlist = *entry;
    return mo;
}

extern "C" t_symbol *method_object_getname(t_object *mo) noexcept
{
    return mo ? as_method_object(mo)->messlist.m_sym : nullptr;
}

extern "C" void method_object_setname(t_object *mo, t_symbol *name) noexcept
{
    if (mo)
        as_method_object(mo)->messlist.m_sym = name;
}

extern "C" t_messlist *method_object_getmesslist(t_object *mo) noexcept
{
    return mo ? &as_method_object(mo)->messlist : nullptr;
}

extern "C" void method_object_setmesslist(t_object *mo, const t_messlist *entry) noexcept
{
    if (mo && entry)
        as_method_object(mo)->messlist = *entry;
}

extern "C" method method_object_getmethod(t_object *mo) noexcept
{
    return mo ? as_method_object(mo)->messlist.m_fun : nullptr;
}

extern "C" void method_object_setmethod(t_object *mo, method m) noexcept
{
    if (mo)
        as_method_object(mo)->messlist.m_fun = m;
}

extern "C" void method_object_free(t_object *) noexcept {}

void method_object_settle(t_object *mo)
{
    sticky_record *paid = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(s_owed.settling);
        t_ptr_uint word = owed_load(mo);
        // Settled meanwhile, or being settled by this thread (the only one
        // that can hold the lock), whose reads see it as it stands.
        if (!word || (word & kOwedBusy))
            return;
        owed_store(mo, word | kOwedBusy);
        paid = owed_record(word);
        // As the eager decoration of a method added while its class is
        // being built: tables read-only from the start, then the clones.
        attr_tables_readonly_early(mo);
        for (long i = 0; i < paid->count; ++i)
            if (paid->items[i].clone)
                object_seams_get().attr_addclone(mo, paid->items[i].clone);
        if (owed_load(mo) & kOwedFrozen)
            obex_freeze_table(object_obex_get(mo));
        owed_store(mo, 0);
    }
    // Outside the lock: freeing the record's clones takes the scheduler's.
    sticky_record_release(paid);
}

bool method_object_owed_freeze(t_object *mo)
{
    if (!method_object_owes(mo))
        return false;
    std::lock_guard<std::recursive_mutex> hold(s_owed.settling);
    t_ptr_uint word = owed_load(mo);
    if (!word)
        return false;
    owed_store(mo, word | kOwedFrozen);
    return true;
}

void method_object_forgo(t_object *mo)
{
    t_ptr_uint word = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(s_owed.settling);
        word = owed_load(mo);
        // Freed while being decorated: the decoration still needs its record.
        if (!word || (word & kOwedBusy))
            return;
        owed_store(mo, 0);
    }
    sticky_record_release(owed_record(word));
}

extern "C" void method_object_initclass(void) noexcept
{
    if (g_method_object_class)
        return;
    auto b = classbuild<method_object>::make<method_object_new, method_object_free, A_CANT>("method_object");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    g_method_object_class = c;
    b.addmethod<object_clone_generic, A_CANT>("object_clone");
    b.addmethod<method_object_getname, A_CANT>("getname");
    b.addmethod<method_object_setname, A_CANT>("setname");
    b.addmethod<method_object_getmesslist, A_CANT>("getmesslist");
    b.addmethod<method_object_setmesslist, A_CANT>("setmesslist");
    class_register(sym_nobox(), c);
}

// ---- Registration --------------------------------------------------------------

namespace {

// A box class with "getvalueof" and "setvalueof" (neither method_false)
// and no "parameter_enable" attribute of its own is a parameter class.
void register_parameter(t_kivclass *c)
{
    method get = class_method(c, KIV_SYM("getvalueof"));
    method set = class_method(c, KIV_SYM("setvalueof"));
    if (get == method_false || set == method_false)
        return;
    void *enable = nullptr;
    if (c->c_attributes && hashtab_lookup(c->c_attributes, KIV_SYM("parameter_enable"), &enable) == 0)
        return;
    c->c_flags |= KIV_CLASS_FLAG_PARAMETER;
    kivcore_class_parameter_init(c);
}

// Older classes installed names on the object maker with their creation
// codes; a box class of such a name takes those codes (up to the first 0,
// at most 6 bytes).
void register_objectmaker_codes(t_kivclass *c)
{
    t_messlist *maker = objectmaker_find(c->c_sym);
    if (!maker || !c->c_newmess)
        return;
    for (size_t i = 0; i < kMaxNewCodes; ++i) {
        c->c_newmess->m_type[i] = maker->m_type[i];
        if (maker->m_type[i] == 0)
            break;
    }
}

bool ends_with(const char *text, const char *tail)
{
    size_t n = std::strlen(text);
    size_t k = std::strlen(tail);
    return n >= k && std::strcmp(text + n - k, tail) == 0;
}

// An "rgba" colour follows the theme unless it names its default colour
// itself or is an alias; one that has both loses its theme default.
void register_dynamiccolor(t_kivclass *c, t_symbol *name, t_object *attr)
{
    const object_seams &seams = object_seams_get();
    t_symbol *dyn = KIV_SYM("dynamiccolor_default");
    bool alias = seams.attrattr_getsym(attr, KIV_SYM("alias")) != nullptr;
    bool dynamic = seams.attrattr_getsym(attr, dyn) != nullptr;
    if (!alias && !dynamic) {
        seams.attrattr_addsym(attr, dyn, ps_);
        kivcore_class_attr_dynamiccolor_init(c, name, 0);
    } else if (alias && dynamic) {
        seams.attrattr_delete(attr, dyn);
    }
}

// One attribute of a box class with a "style": false ends the pass (at the
// first attribute whose style names a file).
bool register_style(t_kivclass *c, t_symbol *name, t_object *attr)
{
    t_symbol *style = object_seams_get().attrattr_getsym(attr, KIV_SYM("style"));
    if (!style)
        return true;
    if (kivcore_attribute_isstyleattr(attr) && name != KIV_SYM("style") && name != KIV_SYM("parentstyle")) {
        t_hashtab *names = class_subtable(c, KIV_SYM("stylenames"), HASHTAB_DEFAULT_SLOTS, false, true);
        if (names)
            hashtab_storeflags(names, name, reinterpret_cast<void *>(1), HASHTAB_FLAG_DATA);
    }
    if (ends_with(style->s_name, "file")) {
        class_extra_storeflags(c, KIV_SYM("file"), reinterpret_cast<t_object *>(name), HASHTAB_FLAG_DATA);
        return false;
    }
    if (style == KIV_SYM("rgba"))
        register_dynamiccolor(c, name, attr);
    return true;
}

// The style names of a box class's attributes, its file-style attribute and
// its theme-following colours, read from the attributes' own attributes.
void register_styles(t_kivclass *c)
{
    if (!c->c_attributes)
        return;
    std::vector<hashtab_pair> attrs;
    hashtab_pairs(c->c_attributes, attrs);
    for (const hashtab_pair &p : attrs)
        if (p.value && !register_style(c, p.key, static_cast<t_object *>(p.value)))
            break;
}

// Freezes the extra table and publishes its "methods" table as the method
// table.
void register_publish_methods(t_kivclass *c)
{
    t_hashtab *extra = class_extra_table(c, true);
    if (!extra)
        return;
    hashtab_readonly(extra, 1);
    auto *methods = static_cast<t_hashtab *>(class_extra_lookup(c, KIV_SYM("methods")));
    if (!methods)
        return;
    c->c_methods = methods;
    // Searches now go through the method table.
    methodcache_clear(c);
    obex_freeze_table(methods);
}

// The application's reference-page information is asked for on the main
// thread's queue once the class is in place. The queue (defer_low) belongs
// to the scheduler, which does not exist yet: until then nothing is asked.
void register_queue_classinfo(t_kivclass *) {}

void register_filevolume(t_kivclass *c)
{
    t_symbol *file = nullptr;
    short path = 0;
    if (oldclass_current_install(&file, &path) && path)
        class_extra_storeflags(c, KIV_SYM("filevolume"),
                               reinterpret_cast<t_object *>(static_cast<t_ptr_int>(path)),
                               HASHTAB_FLAG_DATA);
}

}  // namespace

extern "C" t_kiv_err class_register(t_symbol *name_space, t_kivclass *c) noexcept
{
    if (!c)
        return KIV_ERR_INVALID_PTR;
    if (!s_class.namespaces)
        return KIV_ERR_GENERIC;
    if (!name_space)
        name_space = sym_nobox();
    bool box = is_box_space(name_space);
    if (box && c->c_messlist)
        register_parameter(c);
    if (box)
        register_objectmaker_codes(c);
    obex_freeze_table(c->c_attributes);
    kivcore_class_buildprototype(c);
    if (box)
        register_styles(c);
    register_publish_methods(c);
    if (!box)
        return class_doregister(name_space, c);
    c->c_flags |= KIV_CLASS_FLAG_BOX;
    classbuild<t_object>(c).addmethod<object_sendbox, A_GIMME>("sendbox");
    return box_class_register(c);
}

extern "C" t_kiv_err box_class_register(t_kivclass *c) noexcept
{
    if (!c)
        return KIV_ERR_INVALID_PTR;
    t_symbol *file = nullptr;
    short path = 0;
    if (oldclass_current_install(&file, &path)) {
        char name[512];
        std::strncpy(name, file->s_name, sizeof name - 1);
        name[sizeof name - 1] = 0;
        oldclass_strip_plugin_suffix(name, sizeof name);
        c->c_filename = gensym(name);
        if (path)
            class_extra_storeflags(c, KIV_SYM("filevolume"),
                                   reinterpret_cast<t_object *>(static_cast<t_ptr_int>(path)),
                                   HASHTAB_FLAG_DATA);
    }
    return class_doregister(sym_box(), c);
}

extern "C" t_kiv_err class_doregister(t_symbol *name_space, t_kivclass *c) noexcept
{
    if (!c)
        return KIV_ERR_INVALID_PTR;
    if (!name_space)
        name_space = sym_nobox();
    if (g_kiv_debug) {
        post("registering class %s in %s", c->c_sym ? c->c_sym->s_name : "", name_space->s_name);
        if (c->c_attributes)
            hashtab_print(c->c_attributes);
    }
    // A set-up not yet run that registers this name would have registered
    // it first at start-up: it does so now, and this registration finds the
    // name taken as it would have.
    class_deferred_run_name(name_space, c->c_sym, false);
    t_hashtab *table = class_namespace_table(name_space);
    if (!table)
        return KIV_ERR_GENERIC;
    void *present = nullptr;
    if (hashtab_lookup(table, c->c_sym, &present) == 0)
        return -3;
    // Class records are not objects: the table keeps them for the run.
    hashtab_storeflags(table, c->c_sym, c, HASHTAB_FLAG_KEEP);
    if (!(c->c_flags & KIV_CLASS_FLAG_ALIAS)) {
        auto *was = static_cast<t_symbol *>(class_extra_lookup(c, KIV_SYM("namespace")));
        if (was) {
            post("warning duplicate class registration for %s (was %s, registering %s)",
                 c->c_sym->s_name, was->s_name, name_space->s_name);
            hashtab_delete(c->c_extra, KIV_SYM("namespace"));
        }
        class_extra_storeflags(c, KIV_SYM("namespace"), reinterpret_cast<t_object *>(name_space),
                               HASHTAB_FLAG_DATA);
        register_filevolume(c);
    }
    if (is_box_space(name_space))
        register_queue_classinfo(c);
    return KIV_ERR_NONE;
}

namespace {

// A copy of the record sharing the class's tables; null without memory.
t_kivclass *class_record_copy(t_kivclass *c, t_symbol *name)
{
    auto *copy = reinterpret_cast<t_kivclass *>(sysmem_newptr(sizeof(t_kivclass)));
    if (!copy)
        return nullptr;
    *copy = *c;
    copy->c_sym = name;
    // The reserved word holds the method cache of the record it was copied
    // from; the copy makes its own.
    copy->c_reserved = 0;
    return copy;
}

}  // namespace

extern "C" t_kiv_err class_alias(t_kivclass *c, t_symbol *aliasname) noexcept
{
    if (!c || !aliasname)
        return KIV_ERR_INVALID_PTR;
    t_kivclass *copy = class_record_copy(c, aliasname);
    if (!copy)
        return KIV_ERR_GENERIC;
    copy->c_flags |= KIV_CLASS_FLAG_ALIAS;
    t_kiv_err err = class_doregister((c->c_flags & KIV_CLASS_FLAG_BOX) ? sym_box() : sym_nobox(), copy);
    // A copy that found its name taken was never published.
    if (err == -3)
        sysmem_freeptr(copy);
    return err;
}

extern "C" t_kiv_err class_copy(t_symbol *src_name_space, t_symbol *src_classname,
                                t_symbol *dst_name_space, t_symbol *dst_classname) noexcept
{
    t_kivclass *c = class_findbyname(src_name_space, src_classname);
    if (!c)
        return KIV_ERR_GENERIC;
    t_kivclass *copy = class_record_copy(c, dst_classname ? dst_classname : src_classname);
    if (!copy)
        return KIV_ERR_GENERIC;
    copy->c_flags &= ~KIV_CLASS_FLAG_BOX;
    copy->c_flags |= KIV_CLASS_FLAG_ALIAS;
    t_kiv_err err = class_register(dst_name_space ? dst_name_space : src_name_space, copy);
    if (err == -3) {
        sysmem_freeptr(copy);
        return err;
    }
    if (c->c_flags & KIV_CLASS_FLAG_BOX)
        copy->c_flags |= KIV_CLASS_FLAG_BOX;
    return err;
}

// ---- Lookup --------------------------------------------------------------------

namespace {

// Until the plug-in part registers its own, nothing can be loaded and a
// name with a plug-in suffix names nothing.
long lookup_noload(t_symbol *) { return -1; }
t_kivclass *lookup_nostripped(t_symbol *, t_symbol *) { return nullptr; }

// Written at start-up (and by tests), read by lookups on any thread.
struct LookupSeams {
    std::atomic<long (*)(t_symbol *)> load{lookup_noload};
    std::atomic<t_kivclass *(*)(t_symbol *, t_symbol *)> stripped{lookup_nostripped};
};

LookupSeams s_lookup;

}  // namespace

void class_set_lookup_seams(const class_lookup_seams *seams)
{
    s_lookup.load.store(seams && seams->load ? seams->load : lookup_noload, std::memory_order_release);
    s_lookup.stripped.store(seams && seams->getifloaded_stripped ? seams->getifloaded_stripped : lookup_nostripped,
                            std::memory_order_release);
}

long class_namespaces_init()
{
    if (s_class.namespaces)
        return 0;
    s_class.namespaces = hashtab_new(59);
    return s_class.namespaces ? 0 : -1;
}

extern "C" t_hashtab *class_namespace_fromsym(t_symbol *name_space) noexcept
{
    // Whoever holds the table may walk it: every name it will ever hold
    // from the set-ups not yet run is registered first.
    class_deferred_run_space(name_space);
    return class_namespace_table(name_space);
}

namespace {

// The two registries every box and object made looks in, kept once found:
// a name space's table, once made, is never replaced or freed, so the
// pointer stays right for the run.
std::atomic<t_hashtab *> *known_table(t_symbol *name_space)
{
    static std::atomic<t_hashtab *> box{nullptr}, nobox{nullptr};
    if (name_space == sym_box())
        return &box;
    return name_space == sym_nobox() ? &nobox : nullptr;
}

t_hashtab *namespace_table_found(t_symbol *name_space)
{
    void *table = nullptr;
    if (hashtab_lookup(s_class.namespaces, name_space, &table) == 0 && table)
        return static_cast<t_hashtab *>(table);
    std::lock_guard<std::mutex> hold(s_class.makelock);
    if (hashtab_lookup(s_class.namespaces, name_space, &table) == 0 && table)
        return static_cast<t_hashtab *>(table);
    t_hashtab *made = hashtab_new(0);
    if (made && hashtab_store(s_class.namespaces, name_space, made) != 0) {
        freeobject(&made->ob);
        made = nullptr;
    }
    return made;
}

}  // namespace

t_hashtab *class_namespace_table(t_symbol *name_space)
{
    if (!s_class.namespaces)
        return nullptr;
    if (!name_space)
        name_space = sym_nobox();
    std::atomic<t_hashtab *> *known = known_table(name_space);
    if (t_hashtab *kept = known ? known->load(std::memory_order_acquire) : nullptr)
        return kept;
    t_hashtab *table = namespace_table_found(name_space);
    if (known && table)
        known->store(table, std::memory_order_release);
    return table;
}

namespace {

// The classes this thread found by name, most recent per place. A name
// space's table only grows: class_doregister refuses a name it holds,
// nothing takes a class out, and neither the tables nor the class records
// in them are freed while the program runs. A name once found therefore
// stands for the same class for good, and a box being made asks for its
// class several times (the record's class, its object's, the maker's
// steps), each look-up holding the table's slot lock. Misses are not
// kept: a class registered later must be found.
struct FoundClass {
    t_symbol *name_space;
    t_symbol *name;
    t_kivclass *c;
};
constexpr size_t kFoundPlaces = 64;
thread_local ThreadPlaces<FoundClass, kFoundPlaces> t_found;

FoundClass *found_place(t_symbol *name_space, t_symbol *classname)
{
    FoundClass *places = t_found.get();
    if (!places)
        return nullptr;
    auto h = (reinterpret_cast<uintptr_t>(classname) ^ (reinterpret_cast<uintptr_t>(name_space) >> 3)) >> 4;
    return &places[h % kFoundPlaces];
}

}  // namespace

extern "C" t_kivclass *class_getifloaded(t_symbol *name_space, t_symbol *classname) noexcept
{
    if (!classname)
        return nullptr;
    FoundClass *kept = found_place(name_space, classname);
    if (kept && kept->name == classname && kept->name_space == name_space && kept->c)
        return kept->c;
    // Read before the look-up: a set-up that finishes on another thread
    // after this miss and before the pending ones are asked for still gets
    // its class looked for again.
    const bool pending = class_deferred_pending() > 0;
    t_hashtab *table = class_namespace_table(name_space);
    void *c = nullptr;
    if (table && hashtab_lookup(table, classname, &c) == 0) {
        if (kept)
            *kept = FoundClass{name_space, classname, static_cast<t_kivclass *>(c)};
        return static_cast<t_kivclass *>(c);
    }
    if (pending && table) {
        class_deferred_run_name(name_space, classname, false);
        if (hashtab_lookup(table, classname, &c) == 0)
            return static_cast<t_kivclass *>(c);
    }
    return s_lookup.stripped.load(std::memory_order_acquire)(name_space, classname);
}

extern "C" t_kivclass *class_findbyname(t_symbol *name_space, t_symbol *classname) noexcept
{
    if (!classname)
        return nullptr;
    t_kivclass *c = class_getifloaded(name_space, classname);
    if (c)
        return c;
    if ((!name_space || is_box_space(name_space)) &&
        (classname == KIV_SYM("patcher") || classname == KIV_SYM("p") || objectmaker_find(classname)))
        return nullptr;
    if (s_lookup.load.load(std::memory_order_acquire)(classname) != 0)
        return nullptr;
    return class_getifloaded(name_space, classname);
}

extern "C" t_kiv_err class_namespace_getclassnames(t_symbol *name_space, long *kc, t_symbol ***kv) noexcept
{
    t_hashtab *table = class_namespace_fromsym(name_space);
    if (table)
        hashtab_getkeys(table, kc, kv);
    else if (kc && kv)
        *kc = 0, *kv = nullptr;
    return KIV_ERR_NONE;
}

extern "C" long class_symcompare_casefree(void *entry, void *sym) noexcept
{
    auto *e = static_cast<t_hashtab_entry *>(entry);
    auto *s = static_cast<t_symbol *>(sym);
    if (!e || !e->key || !e->key->s_name || !s || !s->s_name)
        return 0;
    return strcasecmp(e->key->s_name, s->s_name) == 0 ? 1 : 0;
}

extern "C" t_symbol *class_nameget(t_kivclass *c) noexcept { return c ? c->c_sym : nullptr; }

extern "C" t_symbol *class_namespace(t_kivclass *c) noexcept
{
    auto *s = static_cast<t_symbol *>(class_extra_lookup(c, KIV_SYM("namespace")));
    return s ? s : ps_;
}

extern "C" method class_method(t_kivclass *c, t_symbol *name) noexcept
{
    if (!c || !class_messlist_now(c))
        return method_false;
    if (name == KIV_SYM("free"))
        return dispatch_free_entry()->m_fun;
    t_messlist *entry = dispatch_class_search(c, name);
    return entry ? entry->m_fun : method_false;
}

extern "C" t_messlist *class_mess(t_kivclass *c, t_symbol *name) noexcept
{
    if (!c || !class_messlist_now(c))
        return dispatch_nonmethod_entry();
    if (name == KIV_SYM("free"))
        return dispatch_free_entry();
    return dispatch_class_search(c, name);
}

extern "C" t_object *class_getmethod_object(t_kivclass *c, t_symbol *name) noexcept
{
    void *mo = nullptr;
    if (!c)
        return nullptr;
    if (class_completion_any())
        class_complete_for_read(c, false);
    bool found = c->c_methods && hashtab_lookup(c->c_methods, name, &mo) == 0;
    if (!found && class_completion_any() && class_complete_for_search(c, name, false))
        found = c->c_methods && hashtab_lookup(c->c_methods, name, &mo) == 0;
    return found ? static_cast<t_object *>(mo) : nullptr;
}

// ---- Per-class data --------------------------------------------------------------

extern "C" void *class_extra_lookup(t_kivclass *c, t_symbol *key) noexcept
{
    void *value = nullptr;
    // The method table is a listing of the class's messages.
    if (c && class_completion_any())
        class_complete_for_read(c, key == KIV_SYM("methods"));
    if (!c || !c->c_extra || !key || hashtab_lookup(c->c_extra, key, &value) != 0)
        return nullptr;
    return value;
}

extern "C" t_kiv_err class_extra_store(t_kivclass *c, t_symbol *key, t_object *value) noexcept
{
    return class_extra_storeflags(c, key, value, 0);
}

extern "C" t_kiv_err class_extra_storeflags(t_kivclass *c, t_symbol *key, t_object *value, long flags) noexcept
{
    if (!c || !key || !value)
        return KIV_ERR_INVALID_PTR;
    t_hashtab *extra = class_extra_table(c, true);
    if (!extra)
        return KIV_ERR_GENERIC;
    hashtab_storeflags(extra, key, value, flags);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err class_sticky(t_kivclass *c, t_symbol *table_key, t_symbol *item_key, t_object *item) noexcept
{
    if (!c || !table_key || !item_key || !item)
        return KIV_ERR_INVALID_PTR;
    t_hashtab *sub = class_subtable(c, table_key, HASHTAB_DEFAULT_SLOTS, true, true);
    if (!sub)
        return KIV_ERR_GENERIC;
    sticky_records_forget();
    hashtab_store(sub, item_key, item);
    // The "methods" table is the method table once the class is registered.
    methodcache_clear(c);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err class_sticky_clear(t_kivclass *c, t_symbol *table_key, t_symbol *item_key) noexcept
{
    t_hashtab *sub = c ? class_subtable(c, table_key, 0, false, false) : nullptr;
    if (!sub)
        return KIV_ERR_GENERIC;
    sticky_records_forget();
    methodcache_clear(c);
    if (item_key && item_key != KIV_SYM("all")) {
        t_kiv_err err = hashtab_delete(sub, item_key);
        methodcache_clear(c);
        return err;
    }
    // The method table is the "methods" sub-table; lookups must not reach
    // it once it is gone.
    if (c->c_methods == sub)
        c->c_methods = nullptr;
    t_kiv_err err = hashtab_delete(c->c_extra, table_key);
    methodcache_clear(c);
    return err;
}

extern "C" t_kiv_err class_addadornment(t_kivclass *c, t_object *adornment) noexcept
{
    if (!c || !adornment)
        return KIV_ERR_INVALID_PTR;
    t_hashtab *sub = class_subtable(c, KIV_SYM("adornments"), kAdornmentSlots, false, true);
    if (!sub)
        return KIV_ERR_GENERIC;
    hashtab_store(sub, object_classname(adornment), adornment);
    return KIV_ERR_NONE;
}

extern "C" void *class_adornment_get(t_kivclass *c, t_symbol *classname) noexcept
{
    t_hashtab *sub = c ? class_subtable(c, KIV_SYM("adornments"), 0, false, false) : nullptr;
    void *value = nullptr;
    if (!sub || hashtab_lookup(sub, classname, &value) != 0)
        return nullptr;
    return value;
}

extern "C" t_kiv_err class_setpath(t_kivclass *c, short path) noexcept
{
    if (!c)
        return KIV_ERR_GENERIC;
    if (path == 0)
        return KIV_ERR_INVALID_PTR;
    return class_extra_storeflags(c, KIV_SYM("filevolume"),
                                  reinterpret_cast<t_object *>(static_cast<t_ptr_int>(path)),
                                  HASHTAB_FLAG_DATA);
}

extern "C" short class_getpath(t_kivclass *c) noexcept
{
    return static_cast<short>(reinterpret_cast<t_ptr_int>(class_extra_lookup(c, KIV_SYM("filevolume"))));
}

extern "C" long class_is_box(t_kivclass *c) noexcept { return c && (c->c_flags & KIV_CLASS_FLAG_BOX) ? 1 : 0; }
extern "C" long class_is_ui(t_kivclass *c) noexcept { return c && (c->c_flags & KIV_CLASS_FLAG_UI) ? 1 : 0; }

extern "C" long class_is_multitouch(t_kivclass *c) noexcept
{
    return c && (c->c_flags & KIV_CLASS_FLAG_MULTITOUCH) ? 1 : 0;
}

extern "C" void class_set_ui(t_kivclass *c) noexcept
{
    if (c)
        c->c_flags |= KIV_CLASS_FLAG_UI;
}

extern "C" void class_set_multitouch(t_kivclass *c) noexcept
{
    if (c)
        c->c_flags |= KIV_CLASS_FLAG_MULTITOUCH;
}

extern "C" long class_obexoffset_get(t_kivclass *c) noexcept { return c ? c->c_obexoffset : 0; }

extern "C" void class_obexoffset_set(t_kivclass *c, long offset) noexcept
{
    if (c)
        c->c_obexoffset = offset;
}

namespace {

// One attribute of class_dumpout_wrap: "get" + its name, answered by the
// attribute family's dump-out method, when the user may get it.
void class_dumpout_wrap_fn(t_hashtab_entry *e, t_kivclass *c)
{
    method dumpout = object_seams_get().attr_dumpout;
    auto *attr = static_cast<t_object *>(e->value);
    if (!dumpout || !e->key || !object_isvalid(attr) || !object_method(attr, KIV_SYM("usercanget")))
        return;
    char name[kDumpoutNameSize];
    std::snprintf(name, sizeof name, "get%s", e->key->s_name);
    class_addmethod(c, dumpout, name, A_GIMME, 0);
}

}  // namespace

extern "C" t_kiv_err class_dumpout_wrap(t_kivclass *c) noexcept
{
    if (!c || !c->c_attributes)
        return KIV_ERR_GENERIC;
    hashtab_funall_typed<class_dumpout_wrap_fn>(c->c_attributes, c);
    return KIV_ERR_NONE;
}

extern "C" void class_getclassinfo_private(void *, t_symbol *name, long flags) noexcept
{
    kivcore_object_refpage_get_class_info_fromclassname(name, 0, flags);
}

extern "C" void *method_true(void *, ...) noexcept { return reinterpret_cast<void *>(1); }
extern "C" void *method_false(void *, ...) noexcept { return nullptr; }
extern "C" void *nullfn(void *, ...) noexcept { return nullptr; }
