// The kernel's doubly linked list. The list is a kernel object; its
// elements are memory blocks. Walks release the lock around each callback
// and count themselves, so that a callback may change the list it walks:
// while any walk is under way no element record is freed. An element
// removed then either stays linked with a null thing (marked deferred, when
// a walk may still reach it) or, when it had to leave the chain at once (the
// element being visited, or everything on a clear), waits in the limbo chain.
// The last walk to end frees both kinds.
#include "kernel/base/linklist_internal.h"
#include "kernel/base/linklist_owned_internal.h"

#include <atomic>
#include <cstdarg>
#include <iterator>
#include <utility>

#include "kernel/base/sysmem_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/object/varargs_internal.h"

#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/random.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace {

struct linklist_state {
    // Set once by linklist_initclass on the main thread during start-up,
    // read afterwards from any thread.
    t_kivclass *s_class = nullptr;
};

linklist_state s_linklist;

// Element states in the deferred word.
enum : t_ptr_uint { kLive = 0, kDeferred = 1, kLimbo = 2 };

bool ll_keeps(t_ptr_uint flags) { return (flags & (LINKLIST_FLAG_KEEP | LINKLIST_FLAG_DATA)) != 0; }

std::atomic_ref<int32_t> ll_walkcount(t_linklist *x) { return std::atomic_ref<int32_t>(x->l_walkcount); }

bool ll_walking(t_linklist *x) { return ll_walkcount(x).load() != 0; }

// The walk's current element and the cursor are written under the read side
// of a reader-writer lock too, where readers may race on them: both are
// hints compared by address, so they are read and written atomically.
t_llelem *ll_getcurrent(t_linklist *x)
{
    return std::atomic_ref<t_llelem *>(x->l_current).load(std::memory_order_relaxed);
}

void ll_setcurrent(t_linklist *x, t_llelem *e)
{
    std::atomic_ref<t_llelem *>(x->l_current).store(e, std::memory_order_relaxed);
}

t_llelem *ll_getcursor(t_linklist *x)
{
    return std::atomic_ref<t_llelem *>(x->l_cursor).load(std::memory_order_relaxed);
}

void ll_setcursor(t_linklist *x, t_llelem *e)
{
    std::atomic_ref<t_llelem *>(x->l_cursor).store(e, std::memory_order_relaxed);
}

// ---- Locks -------------------------------------------------------------

using ll_hold = linklist_hold;

// Makes the lock of the list's kind into l_lock; false when it cannot be
// made. Other kinds have no lock.
bool ll_makelock(t_linklist *x)
{
    void *lock = nullptr;
    if (x->l_lockkind == LINKLIST_LOCK_MUTEX) {
        if (systhread_mutex_new(&lock, SYSTHREAD_MUTEX_NORMAL) != 0 || !lock)
            return false;
    } else if (x->l_lockkind == LINKLIST_LOCK_RWLOCK) {
        if (systhread_rwlock_new(&lock, SYSTHREAD_RWLOCK_NORMAL) != 0 || !lock)
            return false;
    }
    x->l_lock = lock;
    return true;
}

void ll_freelock(t_linklist *x)
{
    if (!x->l_lock)
        return;
    if (x->l_lockkind == LINKLIST_LOCK_RWLOCK)
        systhread_rwlock_free(x->l_lock);
    else
        systhread_mutex_free(x->l_lock);
    x->l_lock = nullptr;
}

// ---- Elements -------------------------------------------------------------

t_llelem *ll_elem_new(void *thing)
{
    auto *e = static_cast<t_llelem *>(sysmem_record_new(sizeof(t_llelem)));
    if (!e)
        return nullptr;
    *e = t_llelem{thing, nullptr, nullptr, 0, kLive};
    return e;
}

// A thing on its way out of the list, released once the lock allows.
struct ll_leaving {
    void *thing = nullptr;
    bool block = false;

    void release() const
    {
        if (!thing)
            return;
        if (block)
            sysmem_freeptr(thing);
        else
            freeobject(static_cast<t_object *>(thing));
    }
};

// Takes the thing out of the element: the element's thing becomes null, the
// cursor leaves it, and the result says how the thing goes (nothing when
// the list or the element keeps it). Under the write lock.
ll_leaving ll_elem_takething(t_linklist *x, t_llelem *e)
{
    ll_leaving out;
    if (x->l_cursor == e)
        x->l_cursor = nullptr;
    if (e->thing && !ll_keeps(static_cast<t_ptr_uint>(x->l_flags)) && !ll_keeps(e->flags)) {
        out.thing = e->thing;
        out.block = (x->l_flags & LINKLIST_FLAG_MEMORY) != 0;
    }
    e->thing = nullptr;
    return out;
}

bool ll_islinked(t_linklist *x, t_llelem *e)
{
    return e->prev ? e->prev->next == e : x->l_head == e;
}

// Unlinks a linked element. Its next pointer is kept for walks that
// already hold the element; its prev pointer is cleared, which marks it as
// out of the chain. Under the write lock.
void ll_unlink(t_linklist *x, t_llelem *e)
{
    if (e->prev)
        e->prev->next = e->next;
    else
        x->l_head = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        x->l_tail = e->prev;
    if (x->l_cursor == e)
        x->l_cursor = nullptr;
    e->prev = nullptr;
    if (x->l_count > 0)
        x->l_count--;
}

// Disposes of an element record whose thing has been taken. Without a walk
// under way it is unlinked when still linked and freed now. Otherwise a
// linked element stays in the chain, marked deferred, and an unlinked one
// joins the limbo chain (linked through its flags word, since a walk may
// still follow its next pointer). Under the write lock.
void ll_elem_retire(t_linklist *x, t_llelem *e, bool linked)
{
    if (!ll_walking(x)) {
        if (linked)
            ll_unlink(x, e);
        if (x->l_current == e)
            x->l_current = nullptr;
        sysmem_record_free(e);
        return;
    }
    x->l_pending = 1;
    if (linked) {
        e->deferred = kDeferred;
        return;
    }
    e->deferred = kLimbo;
    e->flags = reinterpret_cast<t_ptr_uint>(x->l_limbo);
    x->l_limbo = e;
}

void ll_link_before(t_linklist *x, t_llelem *e, t_llelem *before)
{
    e->next = before;
    e->prev = before ? before->prev : x->l_tail;
    if (e->prev)
        e->prev->next = e;
    else
        x->l_head = e;
    if (before)
        before->prev = e;
    else
        x->l_tail = e;
    x->l_count++;
}

void ll_link_after(t_linklist *x, t_llelem *e, t_llelem *after)
{
    ll_link_before(x, e, after ? after->next : x->l_head);
}

t_llelem *ll_at(t_linklist *x, long index)
{
    if (index < 0)
        return nullptr;
    t_llelem *e = x->l_head;
    for (long i = 0; e && i < index; ++i)
        e = e->next;
    return e;
}

// The element holding the thing, trying the cursor first; null for a null
// thing.
t_llelem *ll_find(t_linklist *x, void *thing)
{
    if (!thing)
        return nullptr;
    t_llelem *cursor = ll_getcursor(x);
    if (cursor && cursor->thing == thing)
        return cursor;
    for (t_llelem *e = x->l_head; e; e = e->next)
        if (e->thing == thing)
            return e;
    return nullptr;
}

t_atom_long ll_indexof(t_linklist *x, void *thing, t_llelem **found)
{
    t_atom_long i = 0;
    for (t_llelem *e = x->l_head; e; e = e->next, ++i) {
        if (thing && e->thing == thing) {
            if (found)
                *found = e;
            return i;
        }
    }
    return -1;
}

// Frees what the walks left behind once none is under way: deferred
// elements still in the chain, then the limbo chain.
void ll_sweep(t_linklist *x)
{
    ll_hold hold(x, true);
    if (!x->l_pending || ll_walking(x))
        return;
    x->l_pending = 0;
    for (t_llelem *e = x->l_head; e;) {
        t_llelem *next = e->next;
        if (e->deferred == kDeferred) {
            ll_unlink(x, e);
            ll_elem_takething(x, e).release();
            sysmem_record_free(e);
        }
        e = next;
    }
    for (t_llelem *e = x->l_limbo; e;) {
        auto *next = reinterpret_cast<t_llelem *>(e->flags);
        sysmem_record_free(e);
        e = next;
    }
    x->l_limbo = nullptr;
}

// The removal shared by chuckindex and deleteindex, under the write lock.
// A walk's non-current element loses its thing and stays linked (-1);
// otherwise the element is unlinked and retired (its index).
t_atom_long ll_remove(t_linklist *x, t_llelem *e, t_atom_long index, ll_leaving &out)
{
    out = ll_elem_takething(x, e);
    if (ll_walking(x) && e != ll_getcurrent(x)) {
        ll_elem_retire(x, e, true);
        return -1;
    }
    ll_unlink(x, e);
    ll_elem_retire(x, e, false);
    return index;
}

// Finds the element (find(index) gives it and sets its index, or null) and
// removes it under one hold of the write lock; the thing is released after
// the lock is given back.
template <typename Find>
t_atom_long ll_removewith(t_linklist *x, bool keep, Find find)
{
    if (!x)
        return -1;
    ll_leaving out;
    t_atom_long result = -1;
    {
        ll_hold hold(x, true);
        t_atom_long index = -1;
        t_llelem *e = find(index);
        if (!e)
            return -1;
        if (keep)
            e->flags |= LINKLIST_FLAG_KEEP;
        result = ll_remove(x, e, index, out);
    }
    out.release();
    return result;
}

t_atom_long ll_removeindex(t_linklist *x, long index, bool keep)
{
    return ll_removewith(x, keep, [&](t_atom_long &at) {
        at = index;
        return ll_at(x, index);
    });
}

long ll_removeobject(t_linklist *x, void *o, bool keep)
{
    bool found = false;
    ll_removewith(x, keep, [&](t_atom_long &at) {
        t_llelem *e = nullptr;
        at = ll_indexof(x, o, &e);
        found = e != nullptr;
        return e;
    });
    return found ? 0 : -1;
}

// ---- Walks ---------------------------------------------------------------

void *ll_call(method fun, void *a, void *b)
{
    return linklist_callfun(fun, a, b);
}

// Calls visit(element, thing) for every element with a thing, head to
// tail, with the lock released around each call; stops when visit answers
// true. The next element is fetched before calling out: it cannot be freed
// while this walk is counted.
template <typename Visit>
bool ll_walk(t_linklist *x, bool write, Visit visit)
{
    bool stopped = false;
    {
        ll_hold hold(x, write);
        t_llelem *saved = ll_getcurrent(x);
        ll_walkcount(x).fetch_add(1);
        for (t_llelem *e = x->l_head; e;) {
            ll_setcurrent(x, e);
            t_llelem *next = e->next;
            void *thing = e->thing;
            if (thing) {
                hold.give();
                stopped = visit(e, thing);
                hold.take();
                if (stopped)
                    break;
            }
            e = next;
        }
        ll_setcurrent(x, saved);
    }
    ll_walkcount(x).fetch_sub(1);
    ll_sweep(x);
    return stopped;
}

// ---- Sort -----------------------------------------------------------------

// Merges the runs starting at left and right (lengths in ln and rn) onto
// the tail of the chain being built; gives the element after the right run.
t_llelem *ll_merge(t_llelem *left, long ln, t_llelem *right, long rn, t_cmpfn cmp, t_llelem **head,
                   t_llelem **tail)
{
    while (ln > 0 || (rn > 0 && right)) {
        t_llelem *take;
        if (ln == 0) {
            take = right;
            right = right->next;
            --rn;
        } else if (rn == 0 || !right || cmp(left->thing, right->thing)) {
            take = left;
            left = left->next;
            --ln;
        } else {
            take = right;
            right = right->next;
            --rn;
        }
        take->prev = *tail;
        if (*tail)
            (*tail)->next = take;
        else
            *head = take;
        *tail = take;
    }
    return right;
}

// Bottom-up merge sort of the chain: runs of width 1, 2, 4, ... merged
// pairwise, left to right, until a pass performs at most one merge.
void ll_mergesort(t_linklist *x, t_cmpfn cmp)
{
    t_llelem *list = x->l_head;
    for (long width = 1;; width *= 2) {
        t_llelem *head = nullptr, *tail = nullptr;
        long merges = 0;
        for (t_llelem *p = list; p;) {
            ++merges;
            t_llelem *q = p;
            long ln = 0;
            while (q && ln < width) {
                q = q->next;
                ++ln;
            }
            p = ll_merge(p, ln, q, width, cmp, &head, &tail);
        }
        if (tail)
            tail->next = nullptr;
        x->l_head = list = head;
        x->l_tail = tail;
        if (merges <= 1)
            return;
    }
}

}  // namespace

// ---- Internals shared with the hash table -------------------------------

t_kivclass *linklist_class(void) { return s_linklist.s_class; }

void *linklist_callfun(method fun, void *a, void *b) { return dispatch_call<void *>(fun, a, b); }

void linklist_each_locked(t_linklist *x, linklist_visit_fn fn, void *context)
{
    if (!x)
        return;
    ll_hold hold(x, false);
    t_atom_long index = 0;
    for (t_llelem *e = x->l_head; e; e = e->next, ++index) {
        // Whole-list readers (the JSON writer) spend most of their time
        // waiting for memory: ask for the next thing and the element after
        // it while this one is handled. The element ahead was asked for one
        // step earlier, so reading it here rarely waits.
        if (t_llelem *n = e->next) {
            __builtin_prefetch(n->thing);
            __builtin_prefetch(n->next);
        }
        if (e->thing && fn(e->thing, index, context))
            return;
    }
}

// ---- Creation and release ---------------------------------------------------

extern "C" t_linklist *linklist_new(void) noexcept { return linklist_new_locktype(LINKLIST_LOCK_MUTEX); }

namespace {

t_linklist *ll_make(long kind, long readonly)
{
    auto *x = static_cast<t_linklist *>(object_alloc(s_linklist.s_class));
    if (!x)
        return nullptr;
    x->l_count = 0;
    x->l_head = x->l_tail = x->l_cursor = x->l_current = x->l_limbo = nullptr;
    x->l_readonly = readonly;
    x->l_lock = nullptr;
    x->l_flags = 0;
    x->l_walkcount = 0;
    x->l_pending = 0;
    x->l_lockkind = kind;
    if (!(kind == LINKLIST_LOCK_MUTEX && readonly) && !ll_makelock(x)) {
        freeobject(&x->l_ob);
        return nullptr;
    }
    return x;
}

}  // namespace

extern "C" t_linklist *linklist_new_locktype(long kind) noexcept { return ll_make(kind, 0); }

extern "C" t_linklist *linklist_new_readonly(long readonly) noexcept
{
    return ll_make(LINKLIST_LOCK_MUTEX, readonly);
}

extern "C" void linklist_free(t_linklist *x) noexcept
{
    if (!x)
        return;
    linklist_clear(x);
    ll_freelock(x);
}

extern "C" void linklist_chuck(t_linklist *x) noexcept
{
    if (!x)
        return;
    {
        ll_hold hold(x, true);
        for (t_llelem *e = x->l_head; e;) {
            t_llelem *next = e->next;
            e->thing = nullptr;
            e->prev = nullptr;
            ll_elem_retire(x, e, false);
            e = next;
        }
        x->l_cursor = x->l_current = x->l_head = x->l_tail = nullptr;
        x->l_count = 0;
    }
    freeobject(&x->l_ob);
}

extern "C" void linklist_readonly(t_linklist *x, long readonly) noexcept
{
    if (!x)
        return;
    {
        ll_hold hold(x, true);
        x->l_readonly = readonly;
    }
    if (!readonly && !x->l_lock)
        ll_makelock(x);
}

extern "C" void linklist_flags(t_linklist *x, long flags) noexcept
{
    if (!x)
        return;
    ll_hold hold(x, true);
    x->l_flags = flags;
}

extern "C" t_atom_long linklist_getflags(t_linklist *x) noexcept
{
    if (!x)
        return 0;
    ll_hold hold(x, false);
    return x->l_flags;
}

extern "C" t_atom_long linklist_getsize(t_linklist *x) noexcept { return x ? x->l_count : 0; }

extern "C" long linklist_isiterating(t_linklist *x) noexcept { return ll_walkcount(x).load(); }

// ---- Adding ------------------------------------------------------------------

extern "C" t_atom_long linklist_append(t_linklist *x, void *o) noexcept
{
    if (!x)
        return -1;
    t_llelem *e = ll_elem_new(o);
    if (!e)
        return -1;
    ll_hold hold(x, true);
    ll_link_before(x, e, nullptr);
    return x->l_count;
}

t_atom_long linklist_append_held(t_linklist *x, void *o)
{
    t_llelem *e = ll_elem_new(o);
    if (!e)
        return -1;
    ll_link_before(x, e, nullptr);
    return x->l_count;
}

extern "C" t_atom_long linklist_insertindex(t_linklist *x, void *o, long index) noexcept
{
    if (!x)
        return -1;
    t_llelem *e = ll_elem_new(o);
    if (!e)
        return -1;
    ll_hold hold(x, true);
    if (!x->l_head) {
        ll_link_before(x, e, nullptr);
        return 0;
    }
    long i = 0;
    t_llelem *at = x->l_head;
    while (i < index && at->next) {
        at = at->next;
        ++i;
    }
    if (i >= index) {
        ll_link_before(x, e, at);
        return index < 0 ? 0 : index;
    }
    ll_link_before(x, e, nullptr);
    return i;
}

extern "C" t_atom_long linklist_insert_sorted(t_linklist *x, void *o, t_cmpfn cmp) noexcept
{
    if (!x || !cmp)
        return -1;
    t_llelem *e = ll_elem_new(o);
    if (!e)
        return -1;
    ll_hold hold(x, true);
    t_atom_long index = 0;
    t_llelem *at = x->l_head;
    while (at && !cmp(o, at->thing)) {
        at = at->next;
        ++index;
    }
    ll_link_before(x, e, at);
    return index;
}

extern "C" void linklist_append_unique(t_linklist *x, void *o) noexcept
{
    if (!x)
        return;
    ll_hold hold(x, true);
    if (o && ll_find(x, o))
        return;
    if (t_llelem *e = ll_elem_new(o))
        ll_link_before(x, e, nullptr);
}

namespace {

t_llelem *ll_insert_near(t_linklist *x, void *o, void *objptr, bool after)
{
    if (!x || !objptr)
        return nullptr;
    t_llelem *e = ll_elem_new(o);
    if (!e)
        return nullptr;
    ll_hold hold(x, true);
    t_llelem *at = ll_find(x, objptr);
    if (!at) {
        sysmem_record_free(e);
        return nullptr;
    }
    after ? ll_link_after(x, e, at) : ll_link_before(x, e, at);
    return e;
}

}  // namespace

extern "C" t_llelem *linklist_insertafterobjptr(t_linklist *x, void *o, void *objptr) noexcept
{
    return ll_insert_near(x, o, objptr, true);
}

extern "C" t_llelem *linklist_insertbeforeobjptr(t_linklist *x, void *o, void *objptr) noexcept
{
    return ll_insert_near(x, o, objptr, false);
}

// ---- Finding and reading ------------------------------------------------------

extern "C" void *linklist_getindex(t_linklist *x, long index) noexcept
{
    if (!x)
        return nullptr;
    ll_hold hold(x, false);
    t_llelem *e = ll_at(x, index);
    return e ? e->thing : nullptr;
}

extern "C" t_atom_long linklist_objptr2index(t_linklist *x, void *p) noexcept
{
    if (!x)
        return -1;
    ll_hold hold(x, false);
    return ll_indexof(x, p, nullptr);
}

extern "C" t_llelem *linklist_objptr2nodeptr(t_linklist *x, void *p) noexcept
{
    if (!x)
        return nullptr;
    ll_hold hold(x, false);
    return ll_find(x, p);
}

extern "C" t_atom_long linklist_findfirst(t_linklist *x, void **o, t_cmpfn match, void *arg) noexcept
{
    if (o)
        *o = nullptr;
    if (!x || !o || !match)
        return -1;
    ll_hold hold(x, false);
    t_atom_long i = 0;
    for (t_llelem *e = x->l_head; e; e = e->next, ++i) {
        if (e->thing && match(e->thing, arg)) {
            *o = e->thing;
            return i;
        }
    }
    return -1;
}

extern "C" void linklist_findall(t_linklist *x, t_linklist **out, t_cmpfn match, void *arg) noexcept
{
    if (out)
        *out = nullptr;
    if (!x || !out || !match)
        return;
    ll_hold hold(x, false);
    for (t_llelem *e = x->l_head; e; e = e->next) {
        if (!e->thing || !match(e->thing, arg))
            continue;
        if (!*out && !(*out = linklist_new()))
            return;
        linklist_append(*out, e->thing);
    }
}

extern "C" t_atom_long linklist_makearray(t_linklist *x, void **a, long max) noexcept
{
    if (!x || !a)
        return -1;
    ll_hold hold(x, false);
    if (!x->l_head)
        return -1;
    t_atom_long n = 0;
    for (t_llelem *e = x->l_head; e && n < max; e = e->next)
        a[n++] = e->thing;
    return n;
}

extern "C" t_atom_long linklist_makeatomarray(t_linklist *x, long max, t_atom *a) noexcept
{
    if (!x || !a)
        return -1;
    ll_hold hold(x, false);
    if (!x->l_head)
        return -1;
    t_atom_long n = 0;
    for (t_llelem *e = x->l_head; e && n < max; e = e->next)
        atom_setobj(a + n++, e->thing);
    return n;
}

namespace {

// The neighbour of the element holding p; the cursor follows it. The
// cursor is only a hint, so it is written atomically: readers may race on
// it under a reader-writer lock.
t_kiv_err ll_step(t_linklist *x, void *p, void **place, bool forward)
{
    if (!place)
        return -1;
    *place = nullptr;
    if (!x)
        return -1;
    ll_hold hold(x, false);
    t_llelem *e = ll_find(x, p);
    t_llelem *to = e ? (forward ? e->next : e->prev) : nullptr;
    ll_setcursor(x, to);
    *place = to ? to->thing : nullptr;
    return 0;
}

}  // namespace

extern "C" t_kiv_err linklist_next(t_linklist *x, void *p, void **next) noexcept { return ll_step(x, p, next, true); }

extern "C" t_kiv_err linklist_prev(t_linklist *x, void *p, void **prev) noexcept { return ll_step(x, p, prev, false); }

extern "C" t_kiv_err linklist_last(t_linklist *x, void **item) noexcept
{
    if (!item)
        return -1;
    *item = nullptr;
    if (!x)
        return -1;
    ll_hold hold(x, false);
    ll_setcursor(x, x->l_tail);
    *item = x->l_tail ? x->l_tail->thing : nullptr;
    return 0;
}

extern "C" t_atom_long linklist_getobjptrflags(t_linklist *x, void *o) noexcept
{
    if (!x)
        return 0;
    ll_hold hold(x, false);
    t_llelem *e = ll_find(x, o);
    return e ? static_cast<t_atom_long>(e->flags) : 0;
}

extern "C" long linklist_issorted(t_linklist *x, t_cmpfn cmp) noexcept
{
    if (!x || !cmp)
        return 1;
    ll_hold hold(x, false);
    for (t_llelem *e = x->l_head; e && e->next; e = e->next)
        if (!cmp(e->thing, e->next->thing))
            return 0;
    return 1;
}

extern "C" long linklist_match(void *a, void *b) noexcept { return a == b ? 1 : 0; }

// ---- Removing -------------------------------------------------------------------

extern "C" t_atom_long linklist_chuckindex(t_linklist *x, long index) noexcept { return ll_removeindex(x, index, true); }

extern "C" t_atom_long linklist_deleteindex(t_linklist *x, long index) noexcept { return ll_removeindex(x, index, false); }

extern "C" long linklist_chuckobject(t_linklist *x, void *o) noexcept { return ll_removeobject(x, o, true); }

extern "C" long linklist_deleteobject(t_linklist *x, void *o) noexcept { return ll_removeobject(x, o, false); }

extern "C" t_atom_long linklist_removenode(t_linklist *x, t_llelem *e) noexcept
{
    if (!x || !e)
        return -1;
    ll_hold hold(x, true);
    if (!x->l_head || !ll_islinked(x, e))
        return -1;
    ll_unlink(x, e);
    return x->l_count;
}

extern "C" long linklist_chuckptr(t_linklist *x, t_llelem *e) noexcept
{
    if (!e)
        return -1;
    long result = -1;
    if (!ll_walking(x) || e == ll_getcurrent(x))
        result = static_cast<long>(linklist_removenode(x, e));
    ll_hold hold(x, true);
    e->thing = nullptr;
    if (x->l_cursor == e)
        x->l_cursor = nullptr;
    ll_elem_retire(x, e, ll_islinked(x, e));
    return result;
}

namespace {

// Empties the list, handing each thing it does not keep to release.
// The things are released after the lock is given back, as a removal
// releases its own: freeing an object takes other locks (a box's
// scheduler region), which other threads hold while they use the list.
// Without memory for the record they go under the lock, as before.
// The short lists most objects keep (a table's slot, an inlet's cords)
// record their things on the stack: a free of one of them takes no block
// of its own.
template <typename Release, typename Kept>
void ll_clear_releasing(t_linklist *x, Release release, Kept kept)
{
    ll_hold hold(x, true);
    auto count = static_cast<size_t>(x->l_count);
    ll_leaving nearby[8];
    auto *leaving = count <= std::size(nearby) ? nearby
                                               : reinterpret_cast<ll_leaving *>(sysmem_newptr(count * sizeof(ll_leaving)));
    size_t taken = 0;
    for (t_llelem *e = x->l_head; e;) {
        t_llelem *next = e->next;
        void *thing = e->thing;
        ll_leaving out = ll_elem_takething(x, e);
        if (thing && !out.thing)
            kept(thing);
        if (leaving && taken < count)
            leaving[taken++] = out;
        else
            release(out);
        e->prev = nullptr;  // out of the chain, as ll_unlink leaves it
        ll_elem_retire(x, e, false);
        e = next;
    }
    x->l_cursor = x->l_current = x->l_head = x->l_tail = nullptr;
    x->l_count = 0;
    hold.give();
    for (size_t i = 0; i < taken; i++)
        release(leaving[i]);
    if (leaving && leaving != nearby)
        sysmem_freeptr(leaving);
}

}  // namespace

extern "C" void linklist_clear(t_linklist *x) noexcept
{
    if (!x)
        return;
    ll_clear_releasing(x, [](const ll_leaving &out) { out.release(); }, [](void *) {});
}

bool linklist_free_owned(t_linklist *x, void (*release)(void *thing), void (*kept)(void *thing))
{
    if (!x || object_class_unchecked(&x->l_ob) != s_linklist.s_class || !object_isplain(&x->l_ob) || ll_walking(x))
        return false;
    ll_clear_releasing(
        x,
        [release](const ll_leaving &out) {
            if (!out.thing)
                return;
            if (out.block)
                sysmem_freeptr(out.thing);
            else
                release(out.thing);
        },
        [kept](void *thing) {
            if (kept)
                kept(thing);
        });
    ll_freelock(x);
    x->l_ob.o_magic = 0;
    sysmem_freeptr(x);
    return true;
}

extern "C" t_kiv_err linklist_prune(t_linklist *x, method fun, void *arg, long mode) noexcept
{
    if (!x || !fun)
        return -1;
    ll_walk(x, true, [&](t_llelem *e, void *thing) {
        if (!ll_call(fun, thing, arg))
            return false;
        if (linklist_removenode(x, e) < 0)
            return false;  // the callback took it out already
        ll_leaving out;
        {
            ll_hold hold(x, true);
            if (mode & 0x1)
                e->thing = nullptr;
            out = ll_elem_takething(x, e);
            ll_elem_retire(x, e, false);
        }
        out.release();
        return false;
    });
    return 0;
}

// ---- Reordering -----------------------------------------------------------------

extern "C" void linklist_reverse(t_linklist *x) noexcept
{
    if (!x)
        return;
    ll_hold hold(x, true);
    for (t_llelem *e = x->l_head; e; e = e->prev) {
        t_llelem *next = e->next;
        e->next = e->prev;
        e->prev = next;
    }
    t_llelem *head = x->l_head;
    x->l_head = x->l_tail;
    x->l_tail = head;
}

extern "C" void linklist_rotate(t_linklist *x, long n) noexcept
{
    if (!x)
        return;
    ll_hold hold(x, true);
    if (x->l_count < 2)
        return;
    // Rotating by the count changes nothing, so only the remainder is done.
    long steps = n % static_cast<long>(x->l_count);
    for (; steps > 0; --steps) {
        t_llelem *e = x->l_tail;
        ll_unlink(x, e);
        ll_link_before(x, e, x->l_head);
    }
    for (; steps < 0; ++steps) {
        t_llelem *e = x->l_head;
        ll_unlink(x, e);
        ll_link_before(x, e, nullptr);
    }
}

extern "C" void linklist_swap(t_linklist *x, long a, long b) noexcept
{
    if (!x)
        return;
    ll_hold hold(x, true);
    t_llelem *ea = ll_at(x, a);
    t_llelem *eb = ll_at(x, b);
    if (!ea || !eb || ea == eb)
        return;
    std::swap(ea->thing, eb->thing);
    // A deferred element is a dead place waiting for the walks to end: the
    // mark travels with the (null) thing so the sweep never takes a live one.
    std::swap(ea->deferred, eb->deferred);
}

extern "C" void linklist_shuffle(t_linklist *x) noexcept
{
    if (!x)
        return;
    long count = static_cast<long>(x->l_count);
    for (long i = 0; i < count; ++i)
        linklist_swap(x, i, rerand() % count);
}

extern "C" void linklist_sort(t_linklist *x, t_cmpfn cmp) noexcept
{
    if (!x || !cmp)
        return;
    ll_hold hold(x, true);
    if (x->l_head)
        ll_mergesort(x, cmp);
}

namespace {

t_llelem *ll_move_near(t_linklist *x, void *o, void *objptr, bool after)
{
    if (!x)
        return nullptr;
    ll_hold hold(x, true);
    t_llelem *e = ll_find(x, o);
    if (!e || o == objptr)
        return nullptr;
    t_llelem *at = ll_find(x, objptr);
    if (!at)
        return nullptr;
    ll_unlink(x, e);
    after ? ll_link_after(x, e, at) : ll_link_before(x, e, at);
    return e;
}

}  // namespace

extern "C" t_llelem *linklist_moveafterobjptr(t_linklist *x, void *o, void *objptr) noexcept
{
    return ll_move_near(x, o, objptr, true);
}

extern "C" t_llelem *linklist_movebeforeobjptr(t_linklist *x, void *o, void *objptr) noexcept
{
    return ll_move_near(x, o, objptr, false);
}

extern "C" t_kiv_err linklist_substitute(t_linklist *x, void *p, void *newp) noexcept
{
    if (!x)
        return -1;
    ll_hold hold(x, true);
    t_llelem *e = nullptr;
    if (ll_indexof(x, p, &e) >= 0)
        e->thing = newp;
    return 0;
}

extern "C" t_kiv_err linklist_objptrflags(t_linklist *x, void *o, t_ptr_uint flags) noexcept
{
    if (!x)
        return -1;
    ll_hold hold(x, true);
    if (t_llelem *e = ll_find(x, o))
        e->flags = flags;
    return 0;
}

// ---- Walks --------------------------------------------------------------------------

extern "C" t_kiv_err linklist_funall(t_linklist *x, method fun, void *arg) noexcept
{
    if (!x || !fun)
        return -1;
    ll_walk(x, false, [&](t_llelem *, void *thing) {
        ll_call(fun, thing, arg);
        return false;
    });
    return 0;
}

extern "C" t_atom_long linklist_funall_break(t_linklist *x, method fun, void *arg) noexcept
{
    if (!x || !fun)
        return 0;
    return ll_walk(x, false, [&](t_llelem *, void *thing) { return ll_call(fun, thing, arg) != nullptr; })
               ? 1
               : 0;
}

extern "C" t_kiv_err linklist_methodall_imp(t_linklist *x, void *s, void *p1, void *p2, void *p3, void *p4,
                                            void *p5, void *p6, void *p7, void *p8) noexcept
{
    if (!x)
        return -1;
    if (x->l_flags & (LINKLIST_FLAG_DATA | LINKLIST_FLAG_MEMORY))
        return 0;
    ll_walk(x, false, [&](t_llelem *, void *thing) {
        object_method_imp(thing, s, p1, p2, p3, p4, p5, p6, p7, p8);
        return false;
    });
    return 0;
}

extern "C" t_kiv_err linklist_methodall(t_linklist *x, t_symbol *s, ...) noexcept
{
    va_list args;
    va_start(args, s);
    auto result = varargs_forward(linklist_methodall_imp, args, x, s);
    va_end(args);
    return result;
}

extern "C" void *linklist_methodindex_imp(t_linklist *x, t_atom_long i, void *s, void *p1, void *p2, void *p3,
                                          void *p4, void *p5, void *p6, void *p7, void *p8) noexcept
{
    if (!x || (x->l_flags & (LINKLIST_FLAG_DATA | LINKLIST_FLAG_MEMORY)))
        return nullptr;
    void *thing = linklist_getindex(x, static_cast<long>(i));
    if (!thing)
        return nullptr;
    return object_method_imp(thing, s, p1, p2, p3, p4, p5, p6, p7, p8);
}

extern "C" void *linklist_methodindex(t_linklist *x, t_atom_long i, t_symbol *s, ...) noexcept
{
    va_list args;
    va_start(args, s);
    auto result = varargs_forward(linklist_methodindex_imp, args, x, i, s);
    va_end(args);
    return result;
}

extern "C" void *linklist_funindex(t_linklist *x, long i, method fun, void *arg) noexcept
{
    if (!x || !fun)
        return nullptr;
    void *thing = linklist_getindex(x, i);
    return thing ? ll_call(fun, thing, arg) : nullptr;
}

// ---- Class ------------------------------------------------------------------------------

extern "C" void linklist_initclass(void) noexcept
{
    if (s_linklist.s_class)
        return;
    auto b = classbuild<t_linklist>::make<linklist_new, linklist_free>("linklist");
    if (!b.klass())
        return;
    b.setflags(KIV_CLASS_FLAG_DONTZERO);
    // Published before the methods are added: adding them may already make
    // tables, whose slots are lists.
    s_linklist.s_class = b.klass();
    b.addmethod<linklist_chuck, A_CANT>("chuck");
    b.addmethod<linklist_chuckindex, A_CANT>("chuckindex");
    b.addmethod<linklist_getsize, A_CANT>("getsize");
    b.addmethod<linklist_getindex, A_CANT>("getindex");
    b.addmethod<linklist_objptr2index, A_CANT>("objptr2index");
    b.addmethod<linklist_append, A_CANT>("append");
    b.addmethod<linklist_insertindex, A_CANT>("insert");
    b.addmethod<linklist_deleteindex, A_CANT>("delete");
    b.addmethod<linklist_clear, A_CANT>("clear");
    b.addmethod<linklist_makearray, A_CANT>("makearray");
    b.addmethod<linklist_reverse, A_CANT>("reverse");
    b.addmethod<linklist_rotate, A_CANT>("rotate");
    b.addmethod<linklist_shuffle, A_CANT>("shuffle");
    b.addmethod<linklist_swap, A_CANT>("swap");
    b.addmethod<linklist_findfirst, A_CANT>("findfirst");
    b.addmethod<linklist_findall, A_CANT>("findall");
    b.addmethod<linklist_methodall, A_CANT>("methodall");
    b.addmethod<linklist_methodindex, A_CANT>("methodindex");
    b.addmethod<linklist_sort, A_CANT>("sort");
    b.addmethod<linklist_funall, A_CANT>("funall");
    b.addmethod<linklist_funall, A_CANT>("funallsafe");
    b.addmethod<linklist_funall_break, A_CANT>("funall_break");
    b.addmethod<linklist_funindex, A_CANT>("funindex");
    b.addmethod<linklist_substitute, A_CANT>("substitute");
    b.addmethod<linklist_prev, A_CANT>("prev");
    b.addmethod<linklist_next, A_CANT>("next");
    b.addmethod<linklist_last, A_CANT>("last");
    b.addmethod<linklist_readonly, A_CANT>("readonly");
    b.addmethod<linklist_flags, A_CANT>("flags");
    b.addmethod<linklist_getflags, A_CANT>("getflags");
    b.addmethod<linklist_objptrflags, A_CANT>("objptrflags");
    b.addmethod<linklist_getobjptrflags, A_CANT>("getobjptrflags");
    b.addmethod<linklist_isiterating, A_CANT>("isiterating");
}
