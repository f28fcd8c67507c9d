// The row index map (see indexmap.h).
#include "patcher/editing/indexmap.h"

#include "kernel/object/classbuild.h"
#include "kiv/hashtab.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace {

// Keeps the rows in an ordered array of entry pointers and the same entries in a hash table by id,
// so a position is read from the array and an id's position from the entry's index field. Each
// change edits both containers, then rewrites index for the rows that moved, so that
// entries[i]->index is i for each i below count. The exported functions that change rows take the
// mutex through Held and pass the work to helpers, which take no lock of their own.
constexpr long kSlots = 1021;
// First size of the array and the step of each growth: 100, 200, 300.
constexpr t_atom_long kGrowth = 100;
// Entries are plain blocks the map frees itself: the table never
// releases them.
constexpr long kKeepValue = 2;

struct t_indexentry {
    t_atom_long index;
    void *id;
    // Set by the first pass of indexmap_delete_multi and read by its second; 0 outside that call.
    t_atom_long deleted;
};

t_kivclass *s_indexmap = nullptr;

t_symbol *key_of(void *id) { return static_cast<t_symbol *>(id); }

}  // namespace

struct _indexmap {
    t_object ob;
    t_hashtab *table;
    t_indexentry **entries;
    t_atom_long capacity;
    t_atom_long count;
    t_systhread_mutex mutex;
};

namespace {

// Unlocks on each early return. Copying is deleted because a copy would unlock the same mutex a
// second time.
class Held {
public:
    explicit Held(t_indexmap *x) : m(x->mutex) { systhread_mutex_lock(m); }
    ~Held() { systhread_mutex_unlock(m); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

private:
    t_systhread_mutex m;
};

// On failure the part that was made stays in x, for release() to free. The mutex is not touched,
// so indexmap_clear can call this while holding it.
bool start(t_indexmap *x)
{
    x->capacity = kGrowth;
    x->count = 0;
    x->entries = reinterpret_cast<t_indexentry **>(sysmem_newptrclear(kGrowth * sizeof(t_indexentry *)));
    x->table = hashtab_new(kSlots);
    if (x->table)
        hashtab_flags(x->table, kKeepValue);
    return x->entries && x->table;
}

// Every entry is reached through the array: an id is stored once, so the
// array and the table hold the same entries.
void release(t_indexmap *x)
{
    for (t_atom_long i = 0; i < x->count; ++i)
        sysmem_freeptr(x->entries[i]);
    if (x->table)
        hashtab_chuck(x->table);
    sysmem_freeptr(x->entries);
    x->table = nullptr;
    x->entries = nullptr;
    x->count = 0;
    x->capacity = 0;
}

t_indexentry *lookup(t_indexmap *x, void *id)
{
    void *value = nullptr;
    if (!x->table || hashtab_lookup(x->table, key_of(id), &value) != 0)
        return nullptr;
    return static_cast<t_indexentry *>(value);
}

// One step is enough because rows come one at a time. With capacity 100, needed 99 returns at once
// and needed 100 resizes to 200.
bool grow_for(t_indexmap *x, t_atom_long needed)
{
    if (needed < x->capacity)
        return x->entries != nullptr;
    const t_atom_long capacity = x->capacity + kGrowth;
    auto *grown = reinterpret_cast<t_indexentry **>(
        sysmem_resizeptrclear(x->entries, static_cast<t_ptr_size>(capacity) * sizeof(t_indexentry *)));
    x->entries = grown;
    if (!grown) {
        // The old block is gone with the failed resize: the rows are lost
        // to the map, their entries still reachable through the table.
        x->count = 0;
        x->capacity = 0;
        return false;
    }
    x->capacity = capacity;
    return true;
}

void renumber(t_indexmap *x, t_atom_long from)
{
    for (t_atom_long i = from; i < x->count; ++i)
        x->entries[i]->index = i;
}

// Appending grows when the old count has reached the capacity, inserting
// one step earlier, when the count plus one has.
void add(t_indexmap *x, t_atom_long index, void *id, bool appending)
{
    if (!id || !x->entries || lookup(x, id))
        return;
    if (index < 0)
        index = 0;
    // A position past the end becomes an append: with 3 rows, index 9 turns into 3 and no row is
    // shifted.
    if (index > x->count)
        index = x->count;
    auto *e = reinterpret_cast<t_indexentry *>(sysmem_newptr(sizeof(t_indexentry)));
    if (!e)
        return;
    *e = {index, id, 0};
    // Growing before the table store means a failure has no key to take back.
    if (!grow_for(x, appending ? x->count : x->count + 1)) {
        sysmem_freeptr(e);
        return;
    }
    hashtab_storeflags(x->table, key_of(id), e, kKeepValue);
    // With 5 rows and index 2, the pointers in slots 2 to 4 move to 3 to 5.
    if (index < x->count)
        sysmem_copyptr(x->entries + index, x->entries + index + 1,
                       static_cast<t_ptr_size>(x->count - index) * sizeof(t_indexentry *));
    x->entries[index] = e;
    ++x->count;
    renumber(x, index + 1);
}

void *indexmap_classnew(t_symbol *, long, t_atom *)
{
    auto *x = s_indexmap ? static_cast<t_indexmap *>(object_alloc(s_indexmap)) : nullptr;
    if (!x)
        return nullptr;
    // start() runs only once the mutex exists; on failure object_free lets the class's free
    // function release whatever was made.
    if (systhread_mutex_new(&x->mutex, 0) != 0 || !start(x)) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void indexmap_classfree(t_indexmap *x)
{
    release(x);
    if (x->mutex)
        systhread_mutex_free(x->mutex);
    x->mutex = nullptr;
}

}  // namespace

void indexmap_initclass()
{
    if (s_indexmap)
        return;
    s_indexmap = classbuild<t_indexmap>::make<indexmap_classnew, indexmap_classfree>("indexmap").klass();
}

extern "C" t_indexmap *indexmap_new(void) noexcept
{
    return static_cast<t_indexmap *>(indexmap_classnew(nullptr, 0, nullptr));
}

extern "C" void indexmap_append(t_indexmap *x, void *id) noexcept
{
    if (!x)
        return;
    Held held(x);
    add(x, x->count, id, true);
}

extern "C" void indexmap_insert(t_indexmap *x, t_atom_long index, void *id) noexcept
{
    if (!x)
        return;
    Held held(x);
    add(x, index, id, false);
}

extern "C" t_kiv_err indexmap_delete(t_indexmap *x, void *id) noexcept
{
    if (!x)
        return -1;
    Held held(x);
    t_indexentry *e = lookup(x, id);
    if (!e)
        return -1;
    // The entry itself is freed last, because its index is still needed to close the gap.
    hashtab_chuckkey(x->table, key_of(id));
    const t_atom_long at = e->index;
    // Deleting row 1 of 4 moves 2 pointers, from slots 2 and 3 to slots 1 and 2.
    if (at + 1 < x->count)
        sysmem_copyptr(x->entries + at + 1, x->entries + at,
                       static_cast<t_ptr_size>(x->count - at - 1) * sizeof(t_indexentry *));
    --x->count;
    x->entries[x->count] = nullptr;
    renumber(x, at);
    sysmem_freeptr(e);
    return 0;
}

extern "C" t_kiv_err indexmap_delete_multi(t_indexmap *x, t_atom_long count, void **ids) noexcept
{
    if (!x || !ids || count <= 0)
        return 0;
    Held held(x);
    // Marking before freeing lets a repeated id set the same mark again, so no entry is freed
    // twice.
    for (t_atom_long i = 0; i < count; ++i)
        if (t_indexentry *e = lookup(x, ids[i]); e && e->index < x->count)
            e->deleted = 1;
    // write never passes read, so kept rows slide into slots already examined. Rows A B C D with B
    // and C marked leave D at slot 1 and count at 2.
    t_atom_long write = 0;
    for (t_atom_long read = 0; read < x->count; ++read) {
        t_indexentry *e = x->entries[read];
        if (e->deleted) {
            hashtab_chuckkey(x->table, key_of(e->id));
            sysmem_freeptr(e);
            continue;
        }
        e->index = write;
        x->entries[write++] = e;
    }
    for (t_atom_long i = write; i < x->count; ++i)
        x->entries[i] = nullptr;
    x->count = write;
    return 0;
}

extern "C" void indexmap_clear(t_indexmap *x) noexcept
{
    if (!x)
        return;
    Held held(x);
    release(x);
    start(x);
}

extern "C" void *indexmap_datafromindex(t_indexmap *x, t_atom_long index) noexcept
{
    if (!x || index < 0 || index >= x->count || !x->entries)
        return nullptr;
    return x->entries[index]->id;
}

extern "C" t_kiv_err indexmap_indexfromdata(t_indexmap *x, void *id, t_atom_long *index) noexcept
{
    t_indexentry *e = x ? lookup(x, id) : nullptr;
    if (!e)
        return -1;
    if (index)
        *index = e->index;
    return 0;
}

extern "C" t_atom_long indexmap_getsize(t_indexmap *x) noexcept { return x ? x->count : 0; }

extern "C" t_atom_long indexmap_getcapacity(t_indexmap *x) noexcept { return x ? x->capacity : 0; }

extern "C" void indexmap_sort(t_indexmap *x, t_cmpfn cmp) noexcept
{
    if (!x || !cmp)
        return;
    Held held(x);
    t_linklist *list = linklist_new();
    if (!list)
        return;
    linklist_flags(list, LINKLIST_FLAG_KEEP);
    for (t_atom_long i = 0; i < x->count; ++i)
        linklist_append(list, x->entries[i]->id);
    linklist_sort(list, cmp);
    // Walked element by element: reaching each by its index would make the
    // renumbering quadratic in the rows.
    t_atom_long i = 0;
    for (t_llelem *el = list->l_head; el && i < x->count; el = el->next) {
        t_indexentry *e = lookup(x, el->thing);
        if (!e)
            continue;
        // Slots can be overwritten here because the ids are already in the list and the table
        // still reaches each entry.
        e->index = i;
        x->entries[i++] = e;
    }
    linklist_chuck(list);
}
