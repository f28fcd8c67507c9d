// Attach, notify and subscribe: clients attached to registered objects
// hear, through their "notify" method, every message the object sends
// with object_notify; a subscription waits for a name to be registered and
// attaches then.
//
// A server's clients are the keys of its registration record's clients
// table (by address, never freed by the table); a client keeps its servers
// in its obex: one in the attached-object word, more in a list. Both sides
// change only under the registry mutex, and what a notice reads of them
// under the clients lock as well. Notification takes no lock beyond a
// moment of the clients lock to hold the clients it is about to tell, so a
// client may detach, or be let go by its owner, on any thread while it is
// being told.
#include <atomic>
#include <thread>
#include <cstddef>
#include <cstdlib>

#include "kernel/base/hashtab_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/object/registry_internal.h"
#include "kernel/object/spinlock_internal.h"
#include "kernel/services/appflags.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

constexpr long kClientsSlots = 13;
constexpr long kSubscriptionSlots = 59;
constexpr long kSubscribersSlots = 13;

// A name someone waits for, and who waits.
struct subscription_entry {
    t_object ob;
    t_symbol *name_space;
    t_symbol *name;
    t_hashtab *subscribers;  // client address to subscriber (owned)
};

struct subscriber {
    t_object ob;
    t_symbol *name_space;
    t_symbol *name;
    t_symbol *classname;  // null or empty: any class
    t_object *client;
};

struct NotifyState {
    // Set once by reg_object_init on the main thread.
    t_kivclass *entryclass = nullptr;
    t_kivclass *subscriberclass = nullptr;
    // Name space to (name to subscription entry); made on the first
    // subscription. Under the registry mutex.
    t_hashtab *subscriptions = nullptr;
};

NotifyState s_notify;

// The clients lock (see registry_internal.h).
struct ClientsTag;
SpinLock<ClientsTag> s_clients_lock;

struct NotifySyms {
    t_symbol *notify = gensym("notify");
    t_symbol *subscribe_attach = gensym("subscribe_attach");
};

const NotifySyms &syms()
{
    static const NotifySyms made;
    return made;
}

t_symbol *address_key(const void *x) { return static_cast<t_symbol *>(const_cast<void *>(x)); }

// The record of a registered object (null when it is not registered) and
// of a name. Under the registry mutex.
t_reg_object *record_of(t_symbol *name_space, t_symbol *name)
{
    return registry_find_locked(name_space, name);
}

// ---- The client's side -------------------------------------------------------

// Sets how many servers the client has. Under the registry mutex; a client
// being freed reads it without the mutex (acquiring), and a count gone to
// zero then tells it that no server's table can still list it, so no
// notice can still be reading its obex.
void set_attachcount(obex_regfields *r, t_atom_long n)
{
    std::atomic_ref<t_atom_long>(r->attachcount).store(n, std::memory_order_release);
}

// Adds the server to the client's servers (f: the client's obex fields).
// Under the registry mutex.
t_kiv_err add_server(obex_fields *f, t_object *s)
{
    obex_regfields *r = obex_reg_make(f);
    if (!r)
        return KIV_ERR_GENERIC;
    if (r->attachcount <= 0) {
        r->attached = s;
        set_attachcount(r, 1);
        return KIV_ERR_NONE;
    }
    if (r->attachcount == 1) {
        // Read and changed under the registry mutex alone: the list needs
        // no lock of its own.
        t_linklist *list = linklist_new_readonly(1);
        if (!list)
            return KIV_ERR_GENERIC;
        // The list only points at the servers.
        linklist_flags(list, LINKLIST_FLAG_KEEP);
        if (linklist_append(list, r->attached) < 0 || linklist_append(list, s) < 0) {
            freeobject(&list->l_ob);
            return KIV_ERR_GENERIC;
        }
        r->attached = &list->l_ob;
        set_attachcount(r, 2);
        return KIV_ERR_NONE;
    }
    if (linklist_append(reinterpret_cast<t_linklist *>(r->attached), s) < 0)
        return KIV_ERR_GENERIC;
    set_attachcount(r, r->attachcount + 1);
    return KIV_ERR_NONE;
}

// The client's first server (in attach order), or null. Under the
// registry mutex.
t_object *first_server(obex_fields *f)
{
    obex_regfields *r = obex_reg(f);
    if (r->attachcount == 1)
        return r->attached;
    if (r->attachcount > 1)
        return static_cast<t_object *>(linklist_getindex(reinterpret_cast<t_linklist *>(r->attached), 0));
    return nullptr;
}

// ---- The clients in order ---------------------------------------------------------
//
// A notification tells the clients in the clients table's own order. Walking
// a table costs the same however few clients it holds, and a server that
// moves (a parameter stepped by its ramp) notifies thousands of times for
// each change of its clients: so the clients are listed once, in table
// order, in a block kept in the table's owner word, and the list is
// forgotten whenever the table changes (attach, detach) or goes.

// Each client with its obex fields, read once when it is listed: a client
// keeps its obex from its attaching to its freeing, and its freeing detaches
// it, which forgets the list.
struct listed_client {
    t_object *client;
    obex_fields *fields;
};

struct client_list {
    size_t count;
    listed_client clients[1];
};

// Most servers have a client or two: their list lies in room kept for it in
// the clients table's own block, so that listing them takes no block and
// forgetting them frees none. A longer list has a block of its own.
constexpr size_t kRoomClients = 3;
constexpr size_t kListRoom = offsetof(client_list, clients) + kRoomClients * sizeof(listed_client);
static_assert(kListRoom % 8 == 0, "the table's extra room is whole words");

// A listing walk: the clients fill the list up to its room, and all are
// counted.
struct list_fill {
    client_list *list;
    size_t room;
    size_t seen;
};

void list_client_cb(t_hashtab_entry *e, void *arg)
{
    auto *fill = static_cast<list_fill *>(arg);
    if (fill->seen++ >= fill->room)
        return;
    auto *client = static_cast<t_object *>(e->value);
    client_list *list = fill->list;
    list->clients[list->count++] = {client, object_isvalid(client) ? object_obex_fields(client) : nullptr};
}

// A new clients table, read-only (see notify_clients), with room for a short
// list of its clients.
t_hashtab *clients_table_new()
{
    void *room = nullptr;
    return hashtab_new_readonly_extra(kClientsSlots, kListRoom, &room);
}

// The list of a table that holds the one client (f: its obex fields).
client_list *list_only(t_hashtab *clients, t_object *client, obex_fields *f)
{
    auto *list = static_cast<client_list *>(hashtab_extra_room(clients, kListRoom));
    list->count = 1;
    list->clients[0] = {client, f};
    return list;
}

// The table's clients in table order, listed now if they are not yet; null
// without memory. Under the registry mutex.
client_list *clients_listed(t_hashtab *clients)
{
    if (auto *list = static_cast<client_list *>(clients->extension))
        return list;
    auto *list = static_cast<client_list *>(hashtab_extra_room(clients, kListRoom));
    list->count = 0;
    list_fill fill = {list, kRoomClients, 0};
    hashtab_readonly_each(clients, list_client_cb, &fill);
    if (fill.seen > kRoomClients) {
        // A plain block: the list is invisible to the table's users, and
        // must not move the allocation counts of the memory layer's hooks.
        size_t bytes = offsetof(client_list, clients) + fill.seen * sizeof(listed_client);
        list = static_cast<client_list *>(std::malloc(bytes));
        if (!list)
            return nullptr;
        list->count = 0;
        fill = {list, fill.seen, 0};
        hashtab_readonly_each(clients, list_client_cb, &fill);
    }
    clients->extension = list;
    return list;
}

// ---- Notification --------------------------------------------------------------

// The clients of one notification, each held (its retain count raised)
// until it has been told, so that another thread can neither free a
// client nor the table's entries while it is being called. Most objects
// have a client or two: those are held in place, and only a table of more
// than kInline takes a block (sized before the walk that fills it). The
// block is a plain one: every notice passes here, and neither the memory
// layer's hooks nor the allocation counts are to see it.
class HeldClients {
public:
    HeldClients() = default;
    HeldClients(const HeldClients &) = delete;
    HeldClients &operator=(const HeldClients &) = delete;
    ~HeldClients()
    {
        release();
        // Most notices have their clients held in place: no call to free.
        if (more_)
            std::free(more_);
    }
    // Makes room for n clients before a walk that holds them; false
    // without memory. Nothing is held yet.
    bool reserve(size_t n)
    {
        if (n <= capacity_)
            return true;
        auto *more = static_cast<Held *>(std::malloc(n * sizeof(Held)));
        if (!more)
            return false;
        std::free(more_);
        more_ = more;
        held_ = more;
        capacity_ = n;
        return true;
    }
    // Under the clients lock, with room reserved. A client whose last
    // reference is gone is being freed and hears nothing more: its count is
    // raised only while it is above zero, so that a release on another
    // thread either leaves the client to this holder or is seen here.
    void add(t_object *client) { add(client, object_obex_fields(client)); }
    // The same for a client whose obex fields (f, null when it has none)
    // are at hand.
    void add(t_object *client, obex_fields *f)
    {
        if (count_ >= capacity_)
            return;  // the room was reserved for every client: cannot happen
        if (f && !retain_if_alive(f))
            return;
        held_[count_++] = {client, f};
    }
    size_t size() const { return count_; }
    // The client and its obex fields (null when it has none), which stay
    // while it is held.
    t_object *client(size_t i) const { return held_[i].client; }
    obex_fields *fields(size_t i) const { return held_[i].fields; }
    // Whether every held client is held by someone besides this holder:
    // when one is not, its owner has let it go and releasing it frees it.
    bool held_elsewhere() const
    {
        for (size_t i = 0; i < count_; ++i) {
            obex_fields *f = held_[i].fields;
            if (f && std::atomic_ref<int32_t>(f->retain).load(std::memory_order_acquire) <= 1)
                return false;
        }
        return true;
    }
    // Lets the clients go, freeing those whose owners let go meanwhile.
    void release()
    {
        for (size_t i = 0; i < count_; ++i)
            unhold(held_[i]);
        count_ = 0;
    }

private:
    struct Held {
        t_object *client;
        obex_fields *fields;
    };
    static constexpr size_t kInline = 8;
    // obex_retain_add, in place: a hold and its release are paid for each
    // client of each notice.
    static int32_t retain_add(obex_fields *f, int32_t delta)
    {
        return std::atomic_ref<int32_t>(f->retain).fetch_add(delta, std::memory_order_acq_rel) + delta;
    }
    static bool retain_if_alive(obex_fields *f)
    {
        std::atomic_ref<int32_t> retain(f->retain);
        int32_t now = retain.load(std::memory_order_acquire);
        do {
            if (now <= 0)
                return false;
        } while (!retain.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel, std::memory_order_acquire));
        return true;
    }
    // A client whose owner let go meanwhile is freed here, by the last
    // holder, as its owner's release would have done.
    static void unhold(const Held &h)
    {
        if (!h.fields || retain_add(h.fields, -1) > 0)
            return;
        retain_add(h.fields, 1);
        freeobject(h.client);
    }
    Held inline_[kInline];
    Held *held_ = inline_;
    Held *more_ = nullptr;
    size_t capacity_ = kInline;
    size_t count_ = 0;
};

void count_client_cb(t_hashtab_entry *, void *n) { ++*static_cast<size_t *>(n); }

void hold_client_cb(t_hashtab_entry *e, void *held)
{
    if (object_isvalid(e->value))
        static_cast<HeldClients *>(held)->add(static_cast<t_object *>(e->value));
}

// Holds the clients of the table, in table order: from its list, or by a
// walk of the table when there is no memory for one. False, nothing held,
// when there is no room to hold them all. Under the clients lock.
bool hold_clients(t_hashtab *clients, HeldClients *held)
{
    if (client_list *list = clients_listed(clients)) {
        if (!held->reserve(list->count))
            return false;
        for (size_t i = 0; i < list->count; ++i)
            if (t_object *c = list->clients[i].client; object_isvalid(c)) {
                obex_fields *f = list->clients[i].fields;
                held->add(c, f ? f : object_obex_fields(c));
            }
        return true;
    }
    size_t n = 0;
    hashtab_readonly_each(clients, count_client_cb, &n);
    if (!held->reserve(n))
        return false;
    hashtab_readonly_each(clients, hold_client_cb, held);
    return true;
}

// The client's "notify" method, looked up once and kept in its obex (f, null
// when it has none).
method notify_method(t_object *client, obex_fields *f)
{
    if (!f)
        return zgetfn(client, syms().notify);
    method m = regfields_load(f->notify);
    if (m == obex_notify_unknown()) {
        m = zgetfn(client, syms().notify);
        regfields_store(f->notify, m);
    }
    return m;
}

// object_obex_notify_fn for a valid client whose obex fields are at hand.
void *notify_client(t_object *client, obex_fields *f, t_obex_notification *n)
{
    method m = notify_method(client, f);
    if (!m)
        return nullptr;
    return dispatch_call(m, static_cast<void *>(client), n->name, n->msg, n->sender, n->data);
}

// ---- The box's notice, listed ahead ------------------------------------------------
//
// An object in a box speaks through its box right after its own clients
// are told, and the box's clients are mostly the very clients the object
// has (a parameter listens to both). Its notice then takes no lock nor
// holds of its own: the object's notice lists the box's clients in the same
// pass of the clients lock and, when they are the clients it holds, keeps
// holding them for the box's notice. That notice tells them only if what it
// would read stands: no change under the clients lock came in between, and
// every held client is still held by someone else (one let go by everybody
// would have been freed when the object's notice let go of it). Otherwise
// the holds go, and the box's notice reads its clients afresh.

// What the object's notice listed for the box's: the box's obex fields
// (null: nothing listed), its registered name, and the count of changes
// then.
struct BoxAhead {
    obex_fields *box = nullptr;
    t_symbol *name = nullptr;
    uint64_t changes = 0;
};

// Changes under the clients lock to what a notice reads. Raised by the
// lock's holder alone, so without a locked operation; read without the
// lock by a notice that listed ahead of time.
std::atomic<uint64_t> s_clients_changes{0};

// The box an object in a box also speaks through, or null.
t_object *speaking_box(t_object *x, obex_fields *f)
{
    t_kivclass *c = object_class_unchecked(x);
    if (!c || !(c->c_flags & KIV_CLASS_FLAG_BOX) || (c->c_flags & KIV_CLASS_FLAG_UI))
        return nullptr;
    t_object *box = f->box;
    return box && box != x ? box : nullptr;
}

// Lists the box's clients for its notice when they are, in order, the
// clients held. Under the clients lock.
void list_ahead(obex_fields *bf, const HeldClients &held, BoxAhead *ahead)
{
    if (!(regfields_flags(bf) & OBEX_FLAG_CLIENTS))
        return;
    t_reg_object *rec = regfields_record(bf);
    t_hashtab *clients = rec ? regfields_load(rec->clients) : nullptr;
    client_list *list = clients ? clients_listed(clients) : nullptr;
    if (!list || list->count != held.size() || list->count == 0)
        return;
    for (size_t i = 0; i < list->count; ++i)
        if (list->clients[i].client != held.client(i))
            return;
    *ahead = {bf, rec->name, s_clients_changes.load(std::memory_order_relaxed)};
}

// Whether the box's clients listed ahead (and held) can be told as they
// are. Any thread, without the lock: a change counted after the listing
// is seen here once anything this thread did comes after it.
bool ahead_stands(const BoxAhead &ahead, const HeldClients &held)
{
    return s_clients_changes.load(std::memory_order_acquire) == ahead.changes && held.held_elsewhere();
}

// ---- Notification, on ---------------------------------------------------------------

// Tells every client of the record, in table order, and lets them go
// unless they are kept for the box's notice (box: the box's obex fields, or
// null). The clients table is only ever changed under the clients lock, so
// it takes no lock of its own (it is made read-only) and is read in place.
// A record is let go only after its object's record word was cleared under
// the same lock.
void notify_clients(obex_fields *f, t_obex_notification *n, HeldClients *held, obex_fields *box, BoxAhead *ahead)
{
    {
        ClientsLock hold;
        t_reg_object *rec = regfields_record(f);
        t_hashtab *clients = rec ? regfields_load(rec->clients) : nullptr;
        if (!clients)
            return;
        n->name = rec->name;
        if (!hold_clients(clients, held))
            return;  // no memory to hold the clients: nobody is told
        if (box)
            list_ahead(box, *held, ahead);
    }
    for (size_t i = 0; i < held->size(); ++i)
        notify_client(held->client(i), held->fields(i), n);
    // A client let go meanwhile is freed now, as without the box.
    if (ahead->box && !held->held_elsewhere())
        ahead->box = nullptr;
    if (!ahead->box)
        held->release();
}

// An object in a box of a box class also speaks through its box.
void notify_box(t_object *x, obex_fields *f, t_symbol *msg, void *data)
{
    if (t_object *box = speaking_box(x, f))
        object_notify(box, msg, data);
}

void notify_clients_and_box(t_object *x, obex_fields *f, t_obex_notification *n);

// The notice of a box (bf: its obex fields) whose clients were listed ahead
// and are held: object_notify, telling them from the holds while what was
// listed stands.
void notify_box_ahead(t_object *box, obex_fields *bf, t_symbol *msg, void *data, HeldClients *held,
                      const BoxAhead &ahead)
{
    t_ptr_int flags = regfields_flags(bf);
    t_obex_notification n = {msg, regfields_load(obex_reg(bf)->name), box, data};
    if (flags & OBEX_FLAG_HEARSELF)
        notify_client(box, bf, &n);
    if ((flags & OBEX_FLAG_CLIENTS) && ahead_stands(ahead, *held)) {
        n.name = ahead.name;
        for (size_t i = 0; i < held->size(); ++i)
            notify_client(held->client(i), held->fields(i), &n);
        flags &= ~OBEX_FLAG_CLIENTS;
    }
    held->release();
    if (flags & OBEX_FLAG_CLIENTS)
        notify_clients_and_box(box, bf, &n);
    else
        notify_box(box, bf, msg, data);
}

// The rest of object_notify for an object that has clients: they are told,
// then its box.
void notify_clients_and_box(t_object *x, obex_fields *f, t_obex_notification *n)
{
    HeldClients held;
    BoxAhead ahead;
    t_object *box = speaking_box(x, f);
    obex_fields *bf = box && object_isvalid(box) ? object_obex_fields(box) : nullptr;
    notify_clients(f, n, &held, bf, &ahead);
    // The clients told may have changed the box. The box listed ahead is
    // the same and still registered (so not freed) while no change was
    // counted since.
    if (ahead.box && speaking_box(x, f) == box &&
        s_clients_changes.load(std::memory_order_acquire) == ahead.changes) {
        notify_box_ahead(box, bf, n->msg, n->data, &held, ahead);
        return;
    }
    held.release();
    notify_box(x, f, n->msg, n->data);
}

// ---- Subscriptions ------------------------------------------------------------------

// The entry of the name, or null; made (with its tables) when make is set.
// Under the registry mutex.
subscription_entry *entry_find(t_symbol *name_space, t_symbol *name, bool make)
{
    if (!s_notify.subscriptions && make)
        s_notify.subscriptions = hashtab_new(kSubscriptionSlots);
    if (!s_notify.subscriptions)
        return nullptr;
    void *found = nullptr;
    hashtab_lookup(s_notify.subscriptions, name_space, &found);
    auto *names = static_cast<t_hashtab *>(found);
    if (!names && make) {
        names = hashtab_new(kSubscriptionSlots);
        if (names && hashtab_store(s_notify.subscriptions, name_space, names) != 0) {
            freeobject(&names->ob);
            names = nullptr;
        }
    }
    found = nullptr;
    if (!names || (hashtab_lookup(names, name, &found) == 0 && found) || !make)
        return static_cast<subscription_entry *>(found);
    t_object *entry = reg_object_subscription_entry_new(name_space, name);
    if (entry && hashtab_store(names, name, entry) != 0) {
        freeobject(entry);
        entry = nullptr;
    }
    return reinterpret_cast<subscription_entry *>(entry);
}

void subscriber_attach_cb(t_hashtab_entry *e, t_reg_object *rec)
{
    if (object_isvalid(e->value))
        reg_object_subscriber_attach(static_cast<t_object *>(e->value), rec);
}

}  // namespace

// ---- Attaching --------------------------------------------------------------------------

namespace {

// Whether objects of the object's class can have an obex at all.
bool class_keeps_obex(t_object *x)
{
    t_kivclass *c = object_class_unchecked(x);
    return c && c->c_obexoffset >= 0 && !(c->c_tiny && c->c_obexoffset == 0);
}

// Attaches the client to the registered object of the record. Under the
// registry mutex.
void *attach_to_record(t_reg_object *rec, void *client)
{
    t_object *server = rec->object;
    obex_fields *sf = object_obex_fields(server);
    if (client == server) {
        if (sf)
            regfields_setflags(sf, OBEX_FLAG_HEARSELF, true);
        return server;
    }
    t_hashtab *clients = regfields_load(rec->clients);
    const bool made = !clients;
    if (made) {
        // Guarded by the registry mutex alone (see notify_clients).
        clients = clients_table_new();
        if (!clients)
            return nullptr;
        regfields_store(rec->clients, clients);
    }
    if (sf)
        regfields_setflags(sf, OBEX_FLAG_CLIENTS, true);
    void *present = nullptr;
    // A table made just now holds nobody yet.
    if (!made && hashtab_lookup(clients, address_key(client), &present) == 0) {
        if (g_kiv_debug)
            post("object_attach: object %p is already attached to object %p", client, static_cast<void *>(server));
        return server;
    }
    // A notice reads a client's obex word under the clients lock alone: the
    // client gets its obex (it keeps its servers there) before it can be
    // listed, not while a notice may be reading it.
    obex_fields *cf = object_isvalid(client) ? obex_fields_of(object_obex_enforce(client)) : nullptr;
    // Nor may a client be listed that cannot keep the server among its
    // own (no memory for its obex or for its servers): freed, it would not
    // be taken off the table, and the server's next notice would read it.
    // (A client whose class keeps no obex is listed as it always was.)
    if (object_isvalid(client) && (cf ? !obex_reg_make(cf) : class_keeps_obex(static_cast<t_object *>(client))))
        return nullptr;
    bool stored = false;
    {
        // The table only points at its clients: they are never released by it.
        ClientsChange change;
        stored = hashtab_storeflags(clients, address_key(client), client, HASHTAB_FLAG_KEEP) == 0;
        registry_clients_forget(clients);
        // A table made now lists its one client without a walk.
        if (made && stored)
            clients->extension = list_only(clients, static_cast<t_object *>(client), cf);
    }
    // Attached whole or not at all: listed by the server exactly when the
    // client counts the server among its own.
    if (!stored)
        return nullptr;
    if (cf && add_server(cf, server) != KIV_ERR_NONE) {
        ClientsChange change;
        if (hashtab_chuckkey(clients, address_key(client)) == 0)
            registry_clients_forget(clients);
        return nullptr;
    }
    return server;
}

// Attaches the client to the server through the server's own record rather
// than by looking its name up again: parameters and hubs attach to each
// other by pointer at every load. False when the server is not registered.
bool attach_registered(void *client, void *server)
{
    if (!object_isvalid(server))
        return false;
    obex_fields *f = object_obex_fields(server);
    RegistryLock hold;
    t_reg_object *rec = registry_record_locked(f);
    if (!rec)
        return false;
    if (client)
        attach_to_record(rec, client);
    return true;
}

}  // namespace

extern "C" void *object_attach(t_symbol *name_space, t_symbol *name, void *client) noexcept
{
    if (!client)
        return nullptr;
    RegistryLock hold;
    t_reg_object *rec = record_of(name_space, name);
    if (!rec)
        return nullptr;
    return attach_to_record(rec, client);
}

extern "C" t_kiv_err object_attach_byptr(void *client, void *server) noexcept
{
    if (!attach_registered(client, server)) {
        error("object_attach_byptr: %s is not registered. trying to attach %s", object_classname(server)->s_name,
              object_classname(client)->s_name);
        return KIV_ERR_GENERIC;
    }
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err object_attach_byptr_register(void *client, void *server, t_symbol *name_space) noexcept
{
    if (attach_registered(client, server))
        return KIV_ERR_NONE;
    if (!object_register(name_space, nullptr, server))
        return KIV_ERR_GENERIC;
    return object_attach_byptr(client, server);
}

extern "C" t_kiv_err object_detach(t_symbol *name_space, t_symbol *name, void *client) noexcept
{
    if (!client)
        return KIV_ERR_GENERIC;
    RegistryLock hold;
    t_reg_object *rec = record_of(name_space, name);
    if (!rec)
        return KIV_ERR_GENERIC;
    t_object *server = rec->object;
    obex_fields *sf = object_obex_fields(server);
    if (client == server) {
        if (sf)
            regfields_setflags(sf, OBEX_FLAG_HEARSELF, false);
        return KIV_ERR_NONE;
    }
    t_hashtab *clients = regfields_load(rec->clients);
    if (!clients) {
        if (sf)
            regfields_setflags(sf, OBEX_FLAG_CLIENTS, false);
        return KIV_ERR_GENERIC;
    }
    bool was = false;
    {
        ClientsChange change;
        was = hashtab_chuckkey(clients, address_key(client)) == 0;
        if (was)
            registry_clients_forget(clients);
    }
    if (sf && hashtab_getsize(clients) == 0)
        regfields_setflags(sf, OBEX_FLAG_CLIENTS, false);
    if (was)
        object_detach_removeserver(client, server);
    else if (g_kiv_debug)
        post("object_detach: object %p wasn't attached to object %p", client, static_cast<void *>(server));
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err object_detach_byptr(void *client, void *server) noexcept
{
    t_symbol *name_space = nullptr;
    t_symbol *name = nullptr;
    if (object_findregisteredbyptr(&name_space, &name, server) != 0)
        return KIV_ERR_GENERIC;
    object_detach(name_space, name, client);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err object_attach_addserver(void *client, void *server) noexcept
{
    obex_fields *f = object_isvalid(client) ? obex_fields_of(object_obex_enforce(client)) : nullptr;
    if (!f)
        return KIV_ERR_GENERIC;
    RegistryLock hold;
    return add_server(f, static_cast<t_object *>(server));
}

extern "C" t_kiv_err object_detach_removeserver(void *client, void *server) noexcept
{
    obex_fields *f = object_isvalid(client) ? object_obex_fields(client) : nullptr;
    if (!f)
        return KIV_ERR_GENERIC;
    RegistryLock hold;
    obex_regfields *r = obex_reg(f);
    if (r->attachcount == 1) {
        if (r->attached == server) {
            r->attached = nullptr;
            set_attachcount(r, 0);
        }
        return KIV_ERR_NONE;
    }
    if (r->attachcount < 2)
        return KIV_ERR_NONE;
    auto *list = reinterpret_cast<t_linklist *>(r->attached);
    if (linklist_chuckobject(list, server) != 0)
        return KIV_ERR_NONE;
    set_attachcount(r, r->attachcount - 1);
    if (r->attachcount == 1) {
        r->attached = static_cast<t_object *>(linklist_getindex(list, 0));
        freeobject(&list->l_ob);
    }
    return KIV_ERR_NONE;
}

namespace {

// Takes the client out of the server's clients table, found through the
// server's own record word rather than its name.
void forget_client_of(t_object *server, t_object *client)
{
    RegistryLock hold;
    t_reg_object *rec = object_isvalid(server) ? regfields_record(object_obex_fields(server)) : nullptr;
    t_hashtab *clients = rec ? regfields_load(rec->clients) : nullptr;
    if (!clients)
        return;
    ClientsChange change;
    if (hashtab_chuckkey(clients, address_key(client)) == 0)
        registry_clients_forget(clients);
}

}  // namespace

void registry_detach_all(t_object *client, obex_fields *f)
{
    // One server at a time, the first each time, so that detaching needs no
    // memory of its own: a detach takes the server off the client's list;
    // one that cannot be reached any more is taken off by hand.
    for (;;) {
        t_object *server = nullptr;
        long before = 0;
        {
            RegistryLock hold;
            server = first_server(f);
            before = obex_reg(f)->attachcount;
        }
        if (!server)
            break;
        object_detach_byptr(client, server);
        auto progressed = [&] {
            RegistryLock hold;
            return obex_reg(f)->attachcount < before;
        };
        if (progressed())
            continue;
        // The server's name is gone but not yet its record (it is between
        // unlisting and teardown): its table must not keep listing a client
        // whose obex is about to go, or the server's last notices would
        // read it.
        forget_client_of(server, client);
        object_detach_removeserver(client, server);
        if (!progressed())
            break;  // cannot be taken off: forgotten with the rest below
    }
    // Whatever is left (a list emptied to one entry keeps none) goes.
    RegistryLock hold;
    obex_regfields *r = obex_reg(f);
    if (r->attachcount > 1)
        freeobject(r->attached);
    if (r->attachcount > 0 || r->attached) {
        r->attached = nullptr;
        set_attachcount(r, 0);
    }
}

extern "C" t_kiv_err object_obex_autostimulate_set(void *x, long flag) noexcept
{
    obex_fields *f = object_isvalid(x) ? obex_fields_of(object_obex_enforce(x)) : nullptr;
    if (!f)
        return KIV_ERR_GENERIC;
    regfields_setflags(f, OBEX_FLAG_HEARSELF, flag != 0);
    return KIV_ERR_NONE;
}

// ---- Notifying ------------------------------------------------------------------------------

extern "C" t_kiv_err object_notify(void *xv, t_symbol *msg, void *data) noexcept
{
    auto *x = static_cast<t_object *>(xv);
    if (!object_isvalid(x))
        return KIV_ERR_GENERIC;
    obex_fields *f = object_obex_fields(x);
    if (!f) {
        // Nobody can have subscribed to an object without an obex, and it
        // is in no box (that would have stored "#B" in one); only itself
        // may be listening.
        if (obex_hears_self_lazily(object_class_unchecked(x))) {
            t_obex_notification n = {msg, nullptr, x, data};
            notify_client(x, nullptr, &n);
        }
        return KIV_ERR_NONE;
    }
    t_ptr_int flags = regfields_flags(f);
    t_obex_notification n = {msg, regfields_load(obex_reg(f)->name), x, data};
    if (flags & OBEX_FLAG_HEARSELF)
        notify_client(x, f, &n);
    if (flags & OBEX_FLAG_CLIENTS)
        notify_clients_and_box(x, f, &n);
    else
        notify_box(x, f, msg, data);
    return KIV_ERR_NONE;
}

extern "C" long object_hasclients(void *xv) noexcept
{
    auto *x = static_cast<t_object *>(xv);
    obex_fields *f = object_isvalid(x) ? object_obex_fields(x) : nullptr;
    return f && (regfields_flags(f) & OBEX_FLAG_CLIENTS) ? 1 : 0;
}

extern "C" void *object_obex_notify_fn(void *client, t_obex_notification *n) noexcept
{
    auto *c = static_cast<t_object *>(client);
    if (!object_isvalid(c) || !n)
        return nullptr;
    return notify_client(c, object_obex_fields(c), n);
}

// ---- Subscribing ------------------------------------------------------------------------------

void registry_clients_lock() { s_clients_lock.lock(); }

void registry_clients_unlock() { s_clients_lock.unlock(); }

void registry_clients_changed()
{
#if KIV_CHECKS
    KIV_ASSERT(s_clients_lock.held_here());
#endif
    s_clients_changes.store(s_clients_changes.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void registry_clients_forget(t_hashtab *clients)
{
    if (!clients || !clients->extension)
        return;
    if (!hashtab_in_block(clients, clients->extension))
        std::free(clients->extension);
    clients->extension = nullptr;
}

void registry_subscription_initclasses()
{
    if (s_notify.entryclass)
        return;
    t_symbol *nobox = gensym("nobox");
    t_kivclass *c = classbuild<subscription_entry>::make<reg_object_subscription_entry_new,
                                                         reg_object_subscription_entry_free, A_CANT>(
                        "reg_object_subscription_entry")
                        .klass();
    if (c) {
        class_register(nobox, c);
        s_notify.entryclass = c;
    }
    c = classbuild<subscriber>::make<reg_object_subscriber_new, reg_object_subscriber_free, A_CANT>(
            "reg_object_subscriber")
            .klass();
    if (c) {
        class_register(nobox, c);
        s_notify.subscriberclass = c;
    }
}

extern "C" t_object *reg_object_subscription_entry_new(t_symbol *name_space, t_symbol *name) noexcept
{
    auto *entry = static_cast<subscription_entry *>(object_alloc(s_notify.entryclass));
    if (!entry)
        return nullptr;
    entry->name_space = name_space;
    entry->name = name;
    entry->subscribers = hashtab_new(kSubscribersSlots);
    if (!entry->subscribers) {
        freeobject(&entry->ob);
        return nullptr;
    }
    return &entry->ob;
}

extern "C" void reg_object_subscription_entry_free(t_object *x) noexcept
{
    auto *entry = reinterpret_cast<subscription_entry *>(x);
    if (entry->subscribers)
        freeobject(&entry->subscribers->ob);
    entry->subscribers = nullptr;
}

extern "C" t_object *reg_object_subscriber_new(t_symbol *name_space, t_symbol *name, t_symbol *classname,
                                                void *client) noexcept
{
    auto *sub = static_cast<subscriber *>(object_alloc(s_notify.subscriberclass));
    if (!sub)
        return nullptr;
    sub->name_space = name_space;
    sub->name = name;
    sub->classname = classname;
    sub->client = static_cast<t_object *>(client);
    return &sub->ob;
}

extern "C" void reg_object_subscriber_free(t_object *) noexcept {}

extern "C" t_kiv_err reg_object_subscriber_attach(t_object *x, t_reg_object *rec) noexcept
{
    auto *sub = reinterpret_cast<subscriber *>(x);
    if (!sub || !rec)
        return KIV_ERR_GENERIC;
    t_symbol *wanted = sub->classname;
    if (wanted && wanted->s_name[0] && wanted != object_classname(rec->object))
        return KIV_ERR_NONE;
    object_attach(sub->name_space, rec->name, sub->client);
    return KIV_ERR_NONE;
}

void registry_subscribers_attach(t_symbol *name_space, t_symbol *name, t_reg_object *rec)
{
    t_object *x = nullptr;
    {
        RegistryLock hold;
        subscription_entry *entry = entry_find(name_space, name, false);
        if (!entry || hashtab_getsize(entry->subscribers) == 0)
            return;
        x = rec->object;
        hashtab_funall_typed<subscriber_attach_cb>(entry->subscribers, rec);
    }
    object_notify(x, syms().subscribe_attach, x);
}

extern "C" t_object *object_regob_subscription_entry_get(t_symbol *name_space, t_symbol *name) noexcept
{
    if (!name_space || !name)
        return nullptr;
    RegistryLock hold;
    return reinterpret_cast<t_object *>(entry_find(name_space, name, true));
}

extern "C" t_kiv_err object_regob_subscription_entry_delete(t_symbol *name_space, t_symbol *name) noexcept
{
    RegistryLock hold;
    if (!entry_find(name_space, name, false))
        return KIV_ERR_GENERIC;
    void *names = nullptr;
    hashtab_lookup(s_notify.subscriptions, name_space, &names);
    return hashtab_delete(static_cast<t_hashtab *>(names), name);
}

extern "C" void *object_subscribe(t_symbol *name_space, t_symbol *name, t_symbol *classname, void *client) noexcept
{
    if (!client || !name_space || !name)
        return nullptr;
    {
        RegistryLock hold;
        subscription_entry *entry = entry_find(name_space, name, true);
        void *present = nullptr;
        if (!entry || hashtab_lookup(entry->subscribers, address_key(client), &present) == 0)
            return nullptr;
        t_object *sub = reg_object_subscriber_new(name_space, name, classname, client);
        if (!sub || hashtab_store(entry->subscribers, address_key(client), sub) != 0) {
            if (sub)
                freeobject(sub);
            return nullptr;
        }
    }
    auto *server = static_cast<t_object *>(object_attach(name_space, name, client));
    if (!server)
        return nullptr;
    t_symbol *ns = nullptr;
    t_symbol *registered = nullptr;
    object_findregisteredbyptr(&ns, &registered, server);
    t_obex_notification n = {syms().subscribe_attach, registered, server, server};
    object_obex_notify_fn(client, &n);
    return server;
}

extern "C" t_kiv_err object_unsubscribe(t_symbol *name_space, t_symbol *name, t_symbol *, void *client) noexcept
{
    if (!client)
        return KIV_ERR_GENERIC;
    {
        RegistryLock hold;
        subscription_entry *entry = entry_find(name_space, name, false);
        if (!entry || hashtab_delete(entry->subscribers, address_key(client)) != 0)
            return KIV_ERR_GENERIC;
        if (hashtab_getsize(entry->subscribers) == 0)
            object_regob_subscription_entry_delete(name_space, name);
    }
    object_detach(name_space, name, client);
    return KIV_ERR_NONE;
}
