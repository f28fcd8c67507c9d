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

#include "kernel/object/outlet_internal.h"

namespace {

constexpr size_t kTableAlign = 64;  // a small table's header and first entries share one line

size_t table_bytes(uint32_t count)
{
    size_t bytes = sizeof(outlet_sendtab) + count * (sizeof(outlet_sendentry) + sizeof(t_dll *));
    return (bytes + kTableAlign - 1) & ~(kTableAlign - 1);
}

outlet_sendtab *table_new(uint32_t count)
{
    void *block = std::aligned_alloc(kTableAlign, table_bytes(count));
    if (!block)
        return nullptr;
    auto *t = new (block) outlet_sendtab{};
    t->count = count;
    return t;
}

void table_free(outlet_sendtab *t) { std::free(t); }

// Marks the entries of the connection record c removed.
void table_forget(outlet_sendtab *t, const t_dll *c)
{
    for (uint32_t i = 0; i < t->count; i++) {
        if (t->connections()[i] == c) {
            t->entries()[i].receiver = nullptr;
            t->connections()[i] = nullptr;
        }
    }
}

// A table no send will take from now on: freed, or kept while this thread
// runs a send or walks a table (which may be walking it).
void table_retire(outlet_sendtab *t)
{
    if (!t)
        return;
    outlet_sendrecord *r = outlet_sendrecord_peek();
    if (r && (r->running || r->walks)) {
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
    rec->single = one ? t->entries()[0].receiver : nullptr;
    rec->singlefn = one ? t->entries()[0].fn : nullptr;
}

uint32_t connection_count(const t_outlet *x)
{
    uint32_t n = 0;
    for (const t_dll *c = x->o_connections; c; c = c->next)
        n++;
    return n;
}

}  // namespace

bool outlet_sendtab_rebuild(t_outlet *x)
{
    uint32_t count = connection_count(x);
    outlet_sendtab *t = nullptr;
    if (count) {
        t = table_new(count);
        if (!t)
            return false;
        t->type = x->o_type;
        t->owner = x->o_owner;
        uint32_t i = 0;
        for (t_dll *c = x->o_connections; c; c = c->next, i++) {
            // A typed outlet's receiver is called through the method the
            // connection cached; an untyped outlet's is looked up by name.
            t->entries()[i] = outlet_sendentry{static_cast<t_object *>(c->data1),
                                               x->o_type ? reinterpret_cast<method>(c->data2) : nullptr};
            t->connections()[i] = c;
        }
    }
    outlet_record *rec = outlet_rec(x);
    outlet_sendtab *old = rec->tab;
    rec->tab = t;
    table_keepsingle(rec);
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
