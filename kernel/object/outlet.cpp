// Outlets and connections: the outlet class, making, ordering and freeing
// outlets, checking, making and removing connections under the scheduler's
// poll lock, monitors, the connection-change notification and the record
// of the last message sent.
//
// Connections are "dll" nodes linked newest first; a send walks them
// without a lock (outletsend.cpp), which is safe because every change here
// happens under the poll lock that the scheduler holds while its clocks
// send, and changes on the main thread never overlap sends on the main
// thread.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "kernel/base/dll_internal.h"
#include "kernel/base/kernel_symbols.h"
#include "kernel/base/symcache.h"
#include "kernel/base/systhread_internal.h"
#include "kernel/data/binbuf_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/inlet_internal.h"
#include "kernel/object/msgstack_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/object/outlet_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kernel/services/appflags.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/oldclass.h"
#include "kiv/post.h"
#include "kiv/scheduler.h"
#include "kiv/sysmem.h"

namespace {

struct OutletState {
    // The class "outlet": made once (made_once) on the first outlet
    // creation, read afterwards from any thread.
    std::once_flag made_once;
    // c_install fills this in. Its first entry carries the class pointer that outlet_makeclass
    // copies to klass.
    t_messlist *messlist = nullptr;
    // Null until the class has been made, so outlet_isoutlet answers false for every object before
    // then.
    t_kivclass *klass = nullptr;
    // Every outlet's recording fields; made by outlet_init, never freed.
    t_systhread_mutex cachelock = nullptr;
    // The "eventprobing" preference; written by the application, read by
    // the senders of every thread.
    std::atomic<bool> eventprobing{false};
};

OutletState s_outlet;

t_outlet *as_outlet(void *x) { return static_cast<t_outlet *>(x); }

void outlet_makeclass()
{
    t_symbol *name = gensym("outlet");
    c_setup(nullptr, name, 0, nullptr);
    // Instances carry the kernel's words after the public record.
    using build = classbuild<outlet_record>;
    build::c_new<outlet_free>(name, 1, 0);
    build::c_addmess<outlet_bang>(ps_bang);
    build::c_addmess<outlet_int, A_LONG>(ps_int);
    build::c_addmess<outlet_float, A_FLOAT>(ps_float);
    build::c_addmess<outlet_list, A_GIMME>(ps_list);
    build::c_addmess<outlet_anything, A_GIMME>(ps_anything);
    c_install(&s_outlet.messlist);
    // The first entry's m_sym holds the class pointer rather than a symbol, hence the cast.
    // Without a message list klass stays null, and outlet_alloc then returns null.
    if (s_outlet.messlist)
        s_outlet.klass = reinterpret_cast<t_kivclass *>(s_outlet.messlist[0].m_sym);
}

// True when the owner can hold an outlet list (full header).
bool owner_hasoutlets(t_object *owner)
{
    // Validity comes first because the class is read unchecked on the next line.
    if (!object_isvalid(owner))
        return false;
    t_kivclass *c = object_class_unchecked(owner);
    return c && !c->c_tiny;
}

// A new outlet linked nowhere yet.
t_outlet *outlet_alloc(t_object *owner, t_symbol *type)
{
    // A null owner is allowed and gives an outlet that belongs to no list. An owner that is given
    // but cannot hold a list is refused before anything is allocated.
    if (owner && !owner_hasoutlets(owner))
        return nullptr;
    t_kivclass *c = outlet_class();
    auto *x = c ? static_cast<t_outlet *>(object_alloc(c)) : nullptr;
    if (!x)
        return nullptr;
    x->o_owner = owner;
    x->o_type = type;
    // Must follow the owner and the type, since both decide the flags.
    outlet_sendflags(x) = outlet_sendflags_now(x);
    return x;
}

// Handing out the address of the head lets callers insert and unlink through one pointer, with no
// special case for the first outlet.
t_outlet **outlet_listhead(t_object *owner) { return reinterpret_cast<t_outlet **>(&owner->o_outlet); }

// ---- Connections ------------------------------------------------------------------

// The lock of connection changes: the poll lock of the scheduler serving
// the owner (the global one's when chained), g_timer_critical when that
// scheduler has none.
t_critical connection_lock(t_outlet *x)
{
    t_critical lock = scheduler_get_timer_critical(scheduler_fromobject(x->o_owner));
    // Null and the all-ones pointer both count as having no lock.
    if (!lock || lock == reinterpret_cast<t_critical>(-1))
        lock = systhread_globalcritical();
    return lock;
}

// Holds the connection lock for the enclosing scope, so every early return releases it. The lock
// is looked up once and kept, so the one left is the one entered. Copying is deleted because a
// copy would leave the lock a second time.
struct ConnectionLock {
    explicit ConnectionLock(t_outlet *x) : lock(connection_lock(x)) { critical_enter(lock); }
    ~ConnectionLock() { critical_exit(lock); }
    ConnectionLock(const ConnectionLock &) = delete;
    ConnectionLock &operator=(const ConnectionLock &) = delete;
    t_critical lock;
};

t_object *conn_receiver(const t_dll *c) { return static_cast<t_object *>(c->data1); }

// Compares the receiver pointer itself, so an inlet's owner does not match here as it does in
// outlet_connected. outlet_docheck refuses a receiver already listed, so the first match is
// enough.
t_dll *connection_find(t_outlet *x, void *receiver)
{
    for (t_dll *c = x->o_connections; c; c = c->next) {
        if (c->data1 == receiver)
            return c;
    }
    return nullptr;
}

// The class name shown for a receiver: an inlet object's owner's.
t_symbol *receiver_classname(t_object *receiver)
{
    return object_classname(inlet_isinlet(receiver) ? inlet_resolve_owner(receiver) : receiver);
}

void report_checkin_refusal(t_outlet *x, t_object *receiver)
{
    object_error(x->o_owner, "can't connect (%s) to (%s)", object_classname(x->o_owner)->s_name,
                 receiver_classname(receiver)->s_name);
    post("(doesn't match \"%s\")", x->o_type->s_name);
}

// Step 5 of the check: the receiver has a method that can take the type.
bool receiver_takes(t_object *receiver, t_symbol *type)
{
    // The two lookups report a missing method differently: egetfn is compared with nullfn, zgetfn
    // with null.
    method none = nullfn;
    if (egetfn(receiver, type) != none || egetfn(receiver, ps_anything) != none)
        return true;
    // The number types and list stand in for each other. A float outlet may connect to a receiver
    // that has only an int method, while a bang outlet needs a bang or an anything method.
    if (type == ps_list || type == ps_float || type == ps_int)
        return zgetfn(receiver, ps_int) || zgetfn(receiver, ps_float);
    return false;
}

// A new connection at the head of the outlet's list; null without memory.
t_dll *connection_new(t_outlet *x, t_object *receiver)
{
    t_dll *c = dll_new(nullptr);
    if (!c)
        return nullptr;
    c->data1 = receiver;
    // The method for the outlet's type is looked up once, when the connection is made. An untyped
    // outlet has nothing to look up and stores null.
    c->data2 = x->o_type ? reinterpret_cast<void *>(egetfn(receiver, x->o_type)) : nullptr;
    c->extra = 0;
    c->next = x->o_connections;
    if (c->next)
        c->next->prev = c;
    x->o_connections = c;
    return c;
}

void connection_free(t_outlet *x, t_dll *c)
{
    // The head has to move on while the node can still be read, before it is released.
    if (x->o_connections == c)
        x->o_connections = c->next;
    dll_release(c);
}

// Tells the owners of the outlets a chained outlet's inlet leads to, through
// chained outlets in turn. Each chained outlet is walked once: a subpatcher
// whose box is corded to its own inlet makes the chain a loop. Out of memory
// for the list of those walked, the walk stops there.
bool checkchain(t_outlet *x, std::vector<t_outlet *> &walked)
{
    // True means the walk may go on, so an outlet already seen ends only this branch. False means
    // memory ran out, and it passes up through every level to stop the whole walk.
    if (std::find(walked.begin(), walked.end(), x) != walked.end())
        return true;
    try {
        // Caught here because outlet_notify is noexcept, and an exception leaving it would end the
        // program.
        walked.push_back(x);
    } catch (const std::bad_alloc &) {
        return false;
    }
    auto *in = reinterpret_cast<t_inlet *>(x->o_chainedinlet);
    if (!inlet_isinlet(in))
        return true;
    for (t_dll *n = in->i_connections; n; n = n->next) {
        // In an inlet's list data2 holds the outlet on the sending side, unlike an outlet's own
        // list, where it holds the receiver's method.
        t_outlet *o = as_outlet(n->data2);
        if (!outlet_isoutlet(o))
            continue;
        // An outlet that is itself chained is only passed through. The owners called are those of
        // the unchained outlets at the far ends.
        if (o->o_chainedinlet) {
            if (!checkchain(o, walked))
                return false;
        } else if (object_isvalid(o->o_owner)) {
            if (method fn = zgetfn(o->o_owner, KIV_SYM("userconnect")))
                dispatch_call<void>(fn, o->o_owner, o);
        }
    }
    return true;
}

// ---- Recording --------------------------------------------------------------------

// Records 2 to 10 atoms, reusing the block when the count is unchanged. On
// a failed allocation the atoms are not recorded (count 0).
void cache_setatoms(t_outlet *x, long n, const t_atom *av)
{
    // Three atoms after three overwrite the block in place; five after three get a new block and
    // the old one is freed. The pointer is tested too, because cache_dropblock clears it without
    // touching the count.
    if (n != x->o_cachedcount || !x->o_cachedatoms) {
        auto *block = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_atom)));
        if (x->o_cachedatoms)
            sysmem_freeptr(x->o_cachedatoms);
        x->o_cachedatoms = block;
        // Count and block change together, so a count above 1 always comes with a block to copy
        // from.
        x->o_cachedcount = block ? n : 0;
        if (!block)
            return;
    }
    std::memcpy(x->o_cachedatoms, av, static_cast<size_t>(n) * sizeof(t_atom));
}

// Leaves o_cachedcount alone; each caller sets the count itself.
void cache_dropblock(t_outlet *x)
{
    if (x->o_cachedatoms)
        sysmem_freeptr(x->o_cachedatoms);
    x->o_cachedatoms = nullptr;
}

// Under the cache lock: the recorded atoms copied into out (at most 10).
long cache_copyout(const t_outlet *x, t_atom *out)
{
    // A single atom lives in the outlet's own o_cachedatom and two or more in the separate block,
    // so the count decides where to read.
    long n = static_cast<long>(x->o_cachedcount);
    if (n == 1)
        out[0] = x->o_cachedatom;
    else if (n > 1 && x->o_cachedatoms)
        std::memcpy(out, x->o_cachedatoms, static_cast<size_t>(n) * sizeof(t_atom));
    else
        n = 0;
    return n;
}

}  // namespace

// ---- Internals --------------------------------------------------------------------

void outlet_init()
{
    // The lock doubles as the mark that this has run. A second call would otherwise replace a
    // mutex that may be in use.
    if (s_outlet.cachelock)
        return;
    systhread_mutex_new(&s_outlet.cachelock, 0);
    binbuf_set_sendguard(outlet_sendguard);
    systhread_set_schedulerthreadendhook(outlet_sendrecord_release);
    msg_debug_set_tracetest(outlet_traceapplies);
}

t_kivclass *outlet_class()
{
    // Threads that arrive together wait here until one of them has made the class. If that attempt
    // returns without a class it is not tried again, and null is returned from then on.
    std::call_once(s_outlet.made_once, outlet_makeclass);
    return s_outlet.klass;
}

bool outlet_isoutlet(const void *x)
{
    // The validity test guards the unchecked class read that follows it.
    return object_isvalid(x) && s_outlet.klass &&
           object_class_unchecked(static_cast<const t_object *>(x)) == s_outlet.klass;
}

t_systhread_mutex outlet_cachelock() { return s_outlet.cachelock; }

// Finds out about monitors by walking the connections. Callers that have just rebuilt the send
// table know the answer already and use outlet_sendflags_with instead.
unsigned char outlet_sendflags_now(t_outlet *x)
{
    bool monitors = false;
    for (t_dll *conn = x->o_connections; conn; conn = conn->next) {
        if (conn->extra & OUTLET_CONNECTION_MONITOR)
            monitors = true;
    }
    return outlet_sendflags_with(x, monitors);
}

unsigned char outlet_sendflags_with(t_outlet *x, bool monitors)
{
    unsigned char flags = monitors ? OUTLET_SEND_MONITORS : 0;
    t_kivclass *c = object_isvalid(x->o_owner) ? object_class_unchecked(x->o_owner) : nullptr;
    if (c && (c->c_flags & KIV_CLASS_FLAG_OUTLETS_PROXY))
        flags |= OUTLET_SEND_PROXY;
    outlet_record *rec = outlet_rec(x);
    // A lent outlet is not marked empty even when its own list is, so the two flags never appear
    // together.
    if (rec->lender)
        flags |= OUTLET_SEND_LENT;
    else if (!x->o_connections)
        flags |= OUTLET_SEND_EMPTY;
    // Only these three types have a single flag. An int outlet with single set, no lender and no
    // connections gets OUTLET_SEND_EMPTY and OUTLET_SEND_SINGLE_INT; a list outlet with single set
    // gets no single flag.
    if (rec->single) {
        if (x->o_type == ps_bang)
            flags |= OUTLET_SEND_SINGLE_BANG;
        else if (x->o_type == ps_int)
            flags |= OUTLET_SEND_SINGLE_INT;
        else if (x->o_type == ps_float)
            flags |= OUTLET_SEND_SINGLE_FLOAT;
    }
    return flags;
}

// The cached flags depend partly on the owner's class, so they go stale when its class flags
// change. This takes no connection lock itself.
void outlet_refresh_sendflags(t_object *owner)
{
    if (!owner_hasoutlets(owner))
        return;
    for (t_outlet *o = *outlet_listhead(owner); o; o = o->o_next) {
        if (outlet_isoutlet(o))
            outlet_sendflags(o) = outlet_sendflags_now(o);
    }
}

bool outlet_recording()
{
    return (g_kiv_target_flags & KIV_TARGET_RECORD_OUTLETS) &&
           s_outlet.eventprobing.load(std::memory_order_relaxed);
}

void outlet_set_eventprobing(bool on) { s_outlet.eventprobing.store(on); }

// Puts the new outlet at the front, so outlets made in the order A, B are listed B, A and
// outlet_nth(owner, 0) returns B. Without an owner the outlet is returned unlinked.
void *c_outlet_new(t_object *owner, t_symbol *type)
{
    t_outlet *x = outlet_alloc(owner, type);
    if (x && owner) {
        t_outlet **head = outlet_listhead(owner);
        x->o_next = *head;
        *head = x;
    }
    return x;
}

void outlet_freeall(t_object *x)
{
    if (!owner_hasoutlets(x))
        return;
    t_outlet **head = outlet_listhead(x);
    // The head is read afresh on each turn because freeing an outlet runs outlet_free, which takes
    // it out of this list.
    while (t_outlet *o = *head) {
        freeobject(reinterpret_cast<t_object *>(o));
        // An outlet that did not unlink itself (not a valid outlet, or owned
        // by another object) must not stop the walk.
        if (*head == o)
            *head = o->o_next;
    }
}

// Looks only at the first outlet and its first connection. A receiver that is an inlet or an
// outlet is replaced by the object that owns it.
t_object *outlet_firstconnected(t_object *x)
{
    if (!owner_hasoutlets(x))
        return nullptr;
    t_outlet *o = *outlet_listhead(x);
    if (!outlet_isoutlet(o) || !o->o_connections)
        return nullptr;
    t_object *r = conn_receiver(o->o_connections);
    if (inlet_isinlet(r))
        return inlet_resolve_owner(r);
    if (outlet_isoutlet(r))
        return as_outlet(r)->o_owner;
    return r;
}

// ---- Making outlets ---------------------------------------------------------------

extern "C" void *outlet_new(void *owner, const char *type) noexcept
{
    // A null type makes an untyped outlet, which outlet_docheck lets connect to any receiver not
    // already in its list.
    return c_outlet_new(static_cast<t_object *>(owner), type ? gensym(type) : nullptr);
}

extern "C" void *bangout(void *owner) noexcept { return c_outlet_new(static_cast<t_object *>(owner), ps_bang); }
extern "C" void *intout(void *owner) noexcept { return c_outlet_new(static_cast<t_object *>(owner), ps_int); }
extern "C" void *floatout(void *owner) noexcept { return c_outlet_new(static_cast<t_object *>(owner), ps_float); }
extern "C" void *listout(void *owner) noexcept { return c_outlet_new(static_cast<t_object *>(owner), ps_list); }

// Links the new outlet last, the opposite of outlet_new: appending B to a list holding A gives A,
// B. The walk follows the address of each link, so an empty list needs no separate case.
extern "C" void *outlet_append(t_object *owner, t_symbol *, t_symbol *type) noexcept
{
    t_outlet *x = outlet_alloc(owner, type);
    if (x && owner) {
        t_outlet **at = outlet_listhead(owner);
        while (*at)
            at = &(*at)->o_next;
        *at = x;
    }
    return x;
}

// The previous outlet must belong to this owner's list, since the new one is linked straight after
// it. With null for previous the new outlet goes to the front.
extern "C" void *outlet_insert_after(t_object *owner, t_symbol *, t_symbol *type, void *previous) noexcept
{
    if (!previous)
        return c_outlet_new(owner, type);
    t_outlet *x = outlet_alloc(owner, type);
    if (x) {
        t_outlet *prev = as_outlet(previous);
        x->o_next = prev->o_next;
        prev->o_next = x;
    }
    return x;
}

// ---- The outlet list --------------------------------------------------------------

extern "C" long outlet_count(t_object *owner) noexcept
{
    if (!owner_hasoutlets(owner))
        return 0;
    long n = 0;
    for (t_outlet *o = *outlet_listhead(owner); o; o = o->o_next)
        n++;
    return n;
}

// Counts from 0 at the head; a negative index or one past the end gives null.
extern "C" void *outlet_nth(t_object *owner, long index) noexcept
{
    if (!owner_hasoutlets(owner) || index < 0)
        return nullptr;
    t_outlet *o = *outlet_listhead(owner);
    while (o && index-- > 0)
        o = o->o_next;
    return o;
}

// Zero stands for the first outlet, but also for a null outlet or an owner without a list. An
// outlet missing from its owner's list of three gets 3.
extern "C" long outlet_ordinal(void *x) noexcept
{
    t_outlet *o = as_outlet(x);
    if (!o || !owner_hasoutlets(o->o_owner))
        return 0;
    short n = 0;
    for (t_outlet *p = *outlet_listhead(o->o_owner); p && p != o; p = p->o_next)
        n++;
    return n;
}

extern "C" void outlet_enable(void *x, short enable) noexcept
{
    t_outlet *o = as_outlet(x);
    if (!o)
        return;
    // The flag byte is shared with OUTLET_FLAG_CACHECUT, so only the one bit is changed.
    if (enable)
        o->o_flags = static_cast<char>(o->o_flags & ~OUTLET_FLAG_DISABLED);
    else
        o->o_flags = static_cast<char>(o->o_flags | OUTLET_FLAG_DISABLED);
}

// The class's free method, reached through freeobject. It undoes the outlet's ties to others first
// and then drops its own storage.
extern "C" void outlet_free(void *x) noexcept
{
    t_outlet *o = as_outlet(x);
    if (!o)
        return;
    // Going through outlet_rm makes sure inlets are told and the send table follows. Passing the
    // first connection's own receiver means the lookup succeeds, so the list shrinks on every
    // turn.
    while (o->o_connections)
        outlet_rm(o, o->o_connections->data1);
    if (t_object *owner = o->o_owner; owner_hasoutlets(owner)) {
        t_outlet **at = outlet_listhead(owner);
        while (*at && *at != o)
            at = &(*at)->o_next;
        if (*at)
            *at = o->o_next;
        else
            bug("outlet: %s: didn't find it", object_classname(owner)->s_name);
    }
    // Each outlet_rm above rebuilds the table, so it can be dropped only after the connections are
    // gone.
    outlet_sendtab_drop(o);
    cache_dropblock(o);
    o->o_cachedcount = 0;
}

extern "C" void outlet_delete(void *x) noexcept
{
    t_outlet *o = as_outlet(x);
    if (!o)
        return;
    t_object *patcher = nullptr;
    t_object *box = nullptr;
    if (object_isvalid(o->o_owner)) {
        object_obex_lookup(o->o_owner, KIV_SYM("#P"), &patcher);
        object_obex_lookup(o->o_owner, KIV_SYM("#B"), &box);
    }
    // The patcher is asked to free the lines while the outlet still exists, as the call passes the
    // outlet along. An outlet whose owner has no patcher or no box is simply freed.
    if (patcher && box)
        object_method(patcher, KIV_SYM("freelinesconnectedto"), box, nullptr, o);
    freeobject(reinterpret_cast<t_object *>(o));
}

// ---- Connections ------------------------------------------------------------------

extern "C" long outlet_docheck(void *x, void *receiver, char verbose) noexcept
{
    t_outlet *o = as_outlet(x);
    auto *r = static_cast<t_object *>(receiver);
    if (!o || !r)
        return 1;
    if (connection_find(o, r)) {
        if (verbose)
            object_warn(r, "outlet_add: already in table");
        return 1;
    }
    if (!o->o_type)
        return 0;
    // A receiver with a checkin method decides alone: 0 accepts the type, and receiver_takes is
    // not consulted.
    method checkin = egetfn(r, KIV_SYM("checkin"));
    if (checkin != nullfn) {
        if (dispatch_call<long>(checkin, r, o->o_type) == 0)
            return 0;
        if (verbose)
            report_checkin_refusal(o, r);
        return 1;
    }
    return receiver_takes(r, o->o_type) ? 0 : 1;
}

extern "C" long outlet_canadd(void *x, void *receiver) noexcept { return outlet_docheck(x, receiver, 0) == 0 ? 1 : 0; }

extern "C" long outlet_add(void *x, void *receiver) noexcept
{
    t_outlet *o = as_outlet(x);
    if (!o)
        return 1;
    auto *r = static_cast<t_object *>(receiver);
    // Taken before the check, so two threads adding the same receiver cannot both find it absent.
    ConnectionLock lock(o);
    if (outlet_docheck(o, r, 1) != 0)
        return 1;
    t_dll *c = connection_new(o, r);
    bool monitors = false;
    bool built = c && outlet_sendtab_rebuild(o, &monitors);
    // Without a table that serves it, the connection is not made.
    if (c && !built) {
        // The table must let go of the connection before its node is freed. The second rebuild
        // then matches the table to the list as it was before the attempt.
        outlet_sendtab_forget(o, c);
        connection_free(o, c);
        c = nullptr;
        built = outlet_sendtab_rebuild(o, &monitors);
    }
    // The owner's class may have changed since the outlet was made.
    outlet_sendflags(o) = built ? outlet_sendflags_with(o, monitors) : outlet_sendflags_now(o);
    if (!c)
        return 1;
    // The inlet is told last, when the connection can no longer be undone. It receives the node
    // here and null in outlet_rm.
    if (inlet_isinlet(r))
        inlet_notify(reinterpret_cast<t_inlet *>(r), o, c);
    return 0;
}

extern "C" void outlet_rm(void *x, void *receiver) noexcept
{
    t_outlet *o = as_outlet(x);
    if (!o)
        return;
    ConnectionLock lock(o);
    t_dll *c = connection_find(o, receiver);
    if (!c) {
        bug("outlet_rm: wasn't in table");
        return;
    }
    // Told while the node still exists, so the inlet can let go of it before it is freed.
    if (inlet_isinlet(receiver))
        inlet_notify(static_cast<t_inlet *>(receiver), o, nullptr);
    // A send under way skips it from now on, whether or not a smaller
    // table can be had.
    outlet_sendtab_forget(o, c);
    connection_free(o, c);
    bool monitors = false;
    bool built = outlet_sendtab_rebuild(o, &monitors);
    outlet_sendflags(o) = built ? outlet_sendflags_with(o, monitors) : outlet_sendflags_now(o);
}

// To be called after the connection list has been changed directly, for instance reordered. It
// rebuilds the send table from the list and then the flags.
extern "C" void outlet_connections_changed(void *x)
{
    t_outlet *o = as_outlet(x);
    if (!outlet_isoutlet(o))
        return;
    ConnectionLock lock(o);
    // Without memory the order stays the one the table had.
    bool monitors = false;
    bool built = outlet_sendtab_rebuild(o, &monitors);
    outlet_sendflags(o) = built ? outlet_sendflags_with(o, monitors) : outlet_sendflags_now(o);
}

extern "C" short outlet_connected(void *x, void *object) noexcept
{
    t_outlet *o = as_outlet(x);
    if (!o || !object)
        return 0;
    for (t_dll *c = o->o_connections; c; c = c->next) {
        t_object *r = conn_receiver(c);
        // An inlet also matches by its direct owner, so callers can ask about the receiving object
        // without knowing which inlet is used.
        if (r == object || (inlet_isinlet(r) && reinterpret_cast<t_inlet *>(r)->i_owner == object))
            return 1;
    }
    return 0;
}

extern "C" void *outlet_get(void *x) noexcept
{
    t_outlet *o = as_outlet(x);
    return o && o->o_connections ? o->o_connections->data1 : nullptr;
}

// Positions count from the newest connection. After connecting A, B and C in turn, A is at 2 and C
// at 0; a receiver not connected gives -1.
extern "C" long outlet_getorder(void *x, void *receiver) noexcept
{
    t_outlet *o = as_outlet(x);
    long n = 0;
    for (t_dll *c = o ? o->o_connections : nullptr; c; c = c->next, n++) {
        if (c->data1 == receiver)
            return n;
    }
    return -1;
}

extern "C" long outlet_hasmultipleconnections(void *x) noexcept
{
    t_outlet *o = as_outlet(x);
    return o && o->o_connections && o->o_connections->next ? 1 : 0;
}

extern "C" t_critical scheduler_get_timer_critical(t_object *scheduler) noexcept
{
    return scheduler_polllock(scheduler_record_of(scheduler));
}

// ---- Monitors and notification ------------------------------------------------------

extern "C" void outlet_addmonitor(void *x, t_object *monitor, void *receiver, t_symbol *key, long flags) noexcept
{
    t_outlet *o = as_outlet(x);
    if (!o)
        return;
    // Under the lock of connection changes, as the send tables change: a
    // scheduler sending through the outlet holds it, so it never calls a
    // monitor already removed.
    ConnectionLock lock(o);
    t_dll *c = connection_find(o, receiver);
    if (!c)
        return;
    // Replaces all the bits, whereas outlet_removemonitor clears only those it is given.
    c->extra = flags;
    // The monitor is stored on the connection node, not on the outlet, so the same key can serve
    // on several connections. An entry already under the key is chucked before the new one is
    // stored.
    object_obex_chuck(c, key);
    object_obex_storeflags(c, key, monitor, 0x1);
    outlet_sendtab_setmonitor(o, c);
    outlet_sendflags(o) = outlet_sendflags_now(o);
}

extern "C" void outlet_removemonitor(void *x, void *receiver, t_symbol *key, long flags) noexcept
{
    t_outlet *o = as_outlet(x);
    if (!o)
        return;
    ConnectionLock lock(o);
    t_dll *c = connection_find(o, receiver);
    if (!c)
        return;
    // Removing flags 1 from 3 leaves 2. The outlet keeps OUTLET_SEND_MONITORS as long as one of
    // its connections still has the monitor bit.
    c->extra &= ~static_cast<t_ptr_int>(flags);
    object_obex_chuck(c, key);
    outlet_sendtab_setmonitor(o, c);
    outlet_sendflags(o) = outlet_sendflags_now(o);
}

extern "C" void outlet_notify(void *x) noexcept
{
    t_outlet *o = as_outlet(x);
    if (!o)
        return;
    // A chained outlet does not tell its own owner; the news goes to the owners at the ends of the
    // chain.
    if (o->o_chainedinlet) {
        std::vector<t_outlet *> walked;
        checkchain(o, walked);
        return;
    }
    if (object_isvalid(o->o_owner)) {
        if (method fn = zgetfn(o->o_owner, KIV_SYM("userconnect")))
            dispatch_call<void>(fn, o->o_owner, o);
    }
}

// ---- Recorded messages --------------------------------------------------------------

extern "C" void outlet_cache(void *x, t_symbol *msg, long ac, t_atom *av) noexcept
{
    t_outlet *o = as_outlet(x);
    // Nothing is recorded for an outlet without connections.
    if (!o || !o->o_connections || !s_outlet.cachelock)
        return;
    // A negative count, or a count without atoms, is recorded as a message with no arguments.
    if (ac < 0 || (ac > 0 && !av))
        ac = 0;
    // A copy for the listener, so it can be called after the lock is released. By then another
    // thread may have replaced or freed the recorded block.
    t_atom aside[OUTLET_CACHE_MAX];
    long asidecount = 0;
    systhread_mutex_lock(s_outlet.cachelock);
    // Goes up for every recorded message, even one equal to the last, so a reader can tell that
    // something new was sent.
    o->o_cacheserial++;
    o->o_cachedmsg = msg;
    long n = ac;
    // Twelve atoms are recorded as the first ten, with the flag set; the next message that fits
    // clears it.
    if (n > OUTLET_CACHE_MAX) {
        o->o_flags = static_cast<char>(o->o_flags | OUTLET_FLAG_CACHECUT);
        n = OUTLET_CACHE_MAX;
    } else {
        o->o_flags = static_cast<char>(o->o_flags & ~OUTLET_FLAG_CACHECUT);
    }
    if (n == 1) {
        o->o_cachedatom = av[0];
        cache_dropblock(o);
        o->o_cachedcount = 1;
    } else if (n == 0) {
        o->o_cachedatom.a_type = A_NOTHING;
        cache_dropblock(o);
        o->o_cachedcount = 0;
    } else {
        cache_setatoms(o, n, av);
    }
    t_object *listener = o->o_probelistener;
    if (listener)
        asidecount = cache_copyout(o, aside);
    systhread_mutex_unlock(s_outlet.cachelock);
    // The count travels as a pointer-sized argument. A null message is recorded but not passed to
    // the listener.
    if (listener && msg)
        object_method(listener, gensym("setdata"), msg, reinterpret_cast<void *>(asidecount), aside);
}

// With a positive *ac and a non-null *av, the atoms go into the caller's buffer, at most *ac of
// them: five recorded atoms and room for three give three. Otherwise a block is allocated with
// sysmem_newptr and belongs to the caller. The result is nonzero when the recorded message itself
// was cut, not when the caller's buffer was too small.
extern "C" long outlet_cache_getdata(void *x, t_symbol **msg, long *ac, t_atom **av, t_atom_long *serial) noexcept
{
    t_outlet *o = as_outlet(x);
    if (!o)
        return 0;
    long cut = o->o_flags & OUTLET_FLAG_CACHECUT;
    if (!msg || !ac || !av || !s_outlet.cachelock)
        return cut;
    systhread_mutex_lock(s_outlet.cachelock);
    *msg = o->o_cachedmsg;
    long n = static_cast<long>(o->o_cachedcount);
    if (*ac > 0 && *av) {
        n = std::min(n, *ac);
    } else {
        *av = n > 0 ? reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_atom)))
                    : nullptr;
        if (!*av)
            n = 0;
    }
    // Both counts matter. With five atoms recorded and room for one, n is 1 but the atom is in the
    // block, so the copy below has to serve it.
    if (n == 1 && o->o_cachedcount == 1)
        (*av)[0] = o->o_cachedatom;
    else if (n > 0 && o->o_cachedatoms)
        std::memcpy(*av, o->o_cachedatoms, static_cast<size_t>(n) * sizeof(t_atom));
    *ac = n;
    if (serial)
        *serial = o->o_cacheserial;
    // Read again under the lock so that it belongs to the same message as the atoms just copied.
    cut = o->o_flags & OUTLET_FLAG_CACHECUT;
    systhread_mutex_unlock(s_outlet.cachelock);
    return cut;
}

extern "C" void outlet_cache_clear(void *x) noexcept
{
    t_outlet *o = as_outlet(x);
    if (!o || !s_outlet.cachelock)
        return;
    // The serial is left as it is, so the numbers keep rising across a clear.
    systhread_mutex_lock(s_outlet.cachelock);
    cache_dropblock(o);
    o->o_cachedcount = 0;
    o->o_cachedatom.a_type = A_NOTHING;
    o->o_cachedmsg = nullptr;
    systhread_mutex_unlock(s_outlet.cachelock);
}
