// The outlets' send tables (see outlet_internal.h): building one from an
// outlet's connection records, marking a removed connection in every table
// a running send may walk, and keeping replaced tables until the thread
// that replaced them runs no send.
//
// Tables change under the lock of connection changes, on the thread that
// changes the connections; the tables a thread keeps are its own (in its
// send record), so no table list is shared between threads.
#include <cstdlib>
#include <new>

#include "kernel/base/kernel_symbols.h"
#include "kernel/object/outlet_internal.h"
#include "kiv/object.h"

namespace {

constexpr size_t kTableAlign = 64;  // a small table's header and first entries share one line

// A table of one is a plain block of its exact size; a larger one is
// aligned, and its size a whole number of lines, as aligned_alloc asks.
size_t table_bytes(uint32_t capacity)
{
    size_t bytes = sizeof(outlet_sendtab) + capacity * (sizeof(outlet_sendentry) + sizeof(outlet_sendlink));
    return capacity <= 1 ? bytes : (bytes + kTableAlign - 1) & ~(kTableAlign - 1);
}

// A table with room for count entries and, past two, half as many again,
// so that an outlet gaining connections one by one is rebuilt in place
// most of the time.
outlet_sendtab *table_new(uint32_t count)
{
    uint32_t capacity = count <= 2 ? count : count + count / 2;
    // An outlet with one connection sends through its own record, not its
    // table: that table needs no line of its own, and most cords of a
    // document are such outlets' (an aligned block costs several times a
    // plain one).
    size_t bytes = table_bytes(capacity);
    void *block = capacity <= 1 ? std::malloc(bytes) : std::aligned_alloc(kTableAlign, bytes);
    if (!block)
        return nullptr;
    auto *t = new (block) outlet_sendtab{};
    t->count = count;
    t->capacity = capacity;
    return t;
}

// True while a send or a table walk runs on this thread: it may be reading
// any table, which must then stay as it is.
bool tables_in_use()
{
    outlet_sendrecord *r = outlet_sendrecord_peek();
    return r && (r->running || r->walks);
}

void table_free(outlet_sendtab *t) { std::free(t); }

// The monitor a send calls before serving the connection c: the object
// kept under "monitor" while c's flags ask for it, else null.
t_object *connection_monitor(t_dll *c)
{
    t_object *monitor = nullptr;
    if ((c->extra & OUTLET_CONNECTION_MONITOR) && object_obex_lookup(c, ps_monitor, &monitor) != 0)
        monitor = nullptr;
    return monitor;
}

// Marks the entries of the connection record c removed.
void table_forget(outlet_sendtab *t, const t_dll *c)
{
    for (uint32_t i = 0; i < t->count; i++) {
        if (t->links()[i].connection == c) {
            t->entries()[i].receiver = nullptr;
            t->links()[i] = outlet_sendlink{};
        }
    }
}

// Gives c's entries in t the monitor.
void table_setmonitor(outlet_sendtab *t, const t_dll *c, t_object *monitor)
{
    for (uint32_t i = 0; i < t->count; i++) {
        if (t->links()[i].connection == c)
            t->links()[i].monitor = monitor;
    }
}

// A table no send will take from now on: freed, or kept while this thread
// runs a send or walks a table (which may be walking it).
void table_retire(outlet_sendtab *t)
{
    if (!t)
        return;
    if (tables_in_use()) {
        outlet_sendrecord *r = outlet_sendrecord_peek();
        t->kept = r->kept;
        r->kept = t;
        return;
    }
    table_free(t);
}

// The outlet's single receiver and method as its table has them: the one
// live entry of a table of one, or none.
void table_keepsingle(outlet_record *rec)
{
    outlet_sendtab *t = rec->tab;
    bool one = t && t->count == 1 && t->entries()[0].receiver;
    t_object *single = one ? t->entries()[0].receiver : nullptr;
    if (single != rec->single)
        outlet_forget_hop(rec);
    rec->single = single;
    rec->singlefn = one ? t->entries()[0].fn : nullptr;
}

// Fills t from x's connection records as they stand, noting whether one
// has a monitor; false when they are more than t has room for (its count
// is then unchanged).
bool table_fill(outlet_sendtab *t, t_outlet *x, bool *monitors)
{
    uint32_t i = 0;
    for (t_dll *c = x->o_connections; c; c = c->next, i++) {
        if (i == t->capacity)
            return false;
        // A typed outlet's receiver is called through the method the
        // connection cached; an untyped outlet's is looked up by name.
        t->entries()[i] = outlet_sendentry{static_cast<t_object *>(c->data1),
                                           x->o_type ? reinterpret_cast<method>(c->data2) : nullptr};
        t->links()[i] = outlet_sendlink{c, connection_monitor(c)};
        if (c->extra & OUTLET_CONNECTION_MONITOR)
            *monitors = true;
    }
    t->count = i;
    t->type = x->o_type;
    return true;
}

uint32_t connection_count(const t_outlet *x)
{
    uint32_t n = 0;
    for (const t_dll *c = x->o_connections; c; c = c->next)
        n++;
    return n;
}

}  // namespace

bool outlet_sendtab_rebuild(t_outlet *x, bool *monitors)
{
    outlet_record *rec = outlet_rec(x);
    outlet_sendtab *old = rec->tab;
    outlet_sendtab *t = nullptr;
    *monitors = false;
    if (x->o_connections) {
        // In place when the old table has room (the count is seldom known
        // before the walk); else a new one of the right size.
        if (old && !tables_in_use() && table_fill(old, x, monitors)) {
            t = old;
        } else {
            t = table_new(connection_count(x));
            if (!t)
                return false;
            table_fill(t, x, monitors);
        }
    }
    rec->tab = t;
    table_keepsingle(rec);
    if (old != t)
        table_retire(old);
    return true;
}

void outlet_sendtab_forget(t_outlet *x, t_dll *c)
{
    outlet_record *rec = outlet_rec(x);
    if (outlet_sendtab *t = rec->tab) {
        table_forget(t, c);
        table_keepsingle(rec);
    }
    if (outlet_sendrecord *r = outlet_sendrecord_peek()) {
        for (outlet_sendtab *t = r->kept; t; t = t->kept)
            table_forget(t, c);
    }
}

void outlet_sendtab_setmonitor(t_outlet *x, t_dll *c)
{
    t_object *monitor = connection_monitor(c);
    if (outlet_sendtab *t = outlet_rec(x)->tab)
        table_setmonitor(t, c, monitor);
    // While x is lent another outlet's connections, c is one of those.
    if (outlet_sendtab *t = outlet_sendtab_of(x); t && t != outlet_rec(x)->tab)
        table_setmonitor(t, c, monitor);
    if (outlet_sendrecord *r = outlet_sendrecord_peek()) {
        for (outlet_sendtab *t = r->kept; t; t = t->kept)
            table_setmonitor(t, c, monitor);
    }
}

void outlet_sendtab_drop(t_outlet *x)
{
    outlet_record *rec = outlet_rec(x);
    outlet_sendtab *t = rec->tab;
    rec->tab = nullptr;
    table_keepsingle(rec);
    table_retire(t);
}

void outlet_sendrecord_atrest(outlet_sendrecord *r)
{
    if (r->running || r->walks)
        return;
    while (outlet_sendtab *t = r->kept) {
        r->kept = t->kept;
        table_free(t);
    }
}
