// Fifos: a bounded list of the most recent items, newest first, kept in a
// linked list. The class is made and registered on the first fifo_new.
#include "kiv/fifo.h"

#include <mutex>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/kivstring.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

struct FifoState {
    // Made once under class_once by the first fifo_new; read afterwards
    // from any thread.
    std::once_flag class_once;
    t_kivclass *klass = nullptr;
};

FifoState s_fifo;

void fifo_initclass()
{
    auto b = classbuild<t_fifo>::make<fifo_new, fifo_free, A_CANT>("fifo");
    if (b.klass() && b.registerclass("nobox") == 0)
        s_fifo.klass = b.klass();
}

// Takes the item at the index out: released in delete mode, kept in chuck
// mode.
void fifo_takeout(t_fifo *x, long index)
{
    if (x->chuck)
        linklist_chuckindex(x->items, index);
    else
        linklist_deleteindex(x->items, index);
}

// Inserts at the front; when the count then exceeds the bound, the item at
// index bound - 1 leaves and is the result.
void *fifo_push_front(t_fifo *x, void *item)
{
    linklist_insertindex(x->items, item, 0);
    if (linklist_getsize(x->items) <= x->bound)
        return nullptr;
    long index = static_cast<long>(x->bound - 1);
    void *gone = linklist_getindex(x->items, index);
    fifo_takeout(x, index);
    return gone;
}

// The symbol an atom adds: its symbol, a string object's text, else "kiv".
t_symbol *fifo_atomsymbol(const t_atom *a)
{
    if (!a)
        return gensym("kiv");
    if (a->a_type == A_SYM && a->a_w.w_sym)
        return a->a_w.w_sym;
    if (atomisstring(a)) {
        const char *text = string_getptr(reinterpret_cast<t_string *>(a->a_w.w_obj));
        return gensym(text ? text : "");
    }
    return gensym("kiv");
}

}  // namespace

extern "C" t_fifo *fifo_new(long bound) noexcept
{
    std::call_once(s_fifo.class_once, fifo_initclass);
    auto *x = static_cast<t_fifo *>(object_alloc(s_fifo.klass));
    if (!x)
        return nullptr;
    x->items = linklist_new_locktype(LINKLIST_LOCK_MUTEX);
    x->bound = bound;
    x->chuck = 1;
    if (!x->items) {
        object_free(x);
        return nullptr;
    }
    return x;
}

extern "C" void fifo_free(t_fifo *x) noexcept
{
    if (!x)
        return;
    // Every item is out by now: the list itself goes without releasing
    // anything (in chuck mode fifo_clear has just made a fresh list).
    fifo_clear(x);
    if (x->items)
        linklist_chuck(x->items);
    x->items = nullptr;
}

extern "C" void *fifo_add_unique(t_fifo *x, void *item) noexcept
{
    if (!x || !x->items)
        return nullptr;
    if (linklist_getsize(x->items) > 0 && linklist_getindex(x->items, 0) == item)
        return nullptr;
    // An item already held moves to the front: never released on the way.
    t_atom_long at = linklist_objptr2index(x->items, item);
    if (at > 0)
        linklist_chuckindex(x->items, static_cast<long>(at));
    return fifo_push_front(x, item);
}

extern "C" long fifo_contains(t_fifo *x, void *item) noexcept
{
    return x && x->items && linklist_objptr2index(x->items, item) >= 0 ? 1 : 0;
}

extern "C" t_atom_long fifo_getitemcount(t_fifo *x) noexcept
{
    return x && x->items ? linklist_getsize(x->items) : 0;
}

extern "C" void fifo_clear(t_fifo *x) noexcept
{
    if (!x || !x->items)
        return;
    if (!x->chuck) {
        linklist_clear(x->items);
        return;
    }
    linklist_chuck(x->items);
    x->items = linklist_new_locktype(LINKLIST_LOCK_MUTEX);
}

extern "C" t_kiv_err fifo_symbols_toatoms_newestfirst(t_fifo *x, long *ac, t_atom **av) noexcept
{
    if (!x || !x->items || !ac || !av)
        return -1;
    t_atom_long count = linklist_getsize(x->items);
    if (count <= 0)
        return -1;
    auto *atoms = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(count) * sizeof(t_atom)));
    if (!atoms)
        return -1;
    for (t_atom_long i = 0; i < count; ++i)
        atom_setsym(&atoms[i], static_cast<t_symbol *>(linklist_getindex(x->items, static_cast<long>(i))));
    *ac = static_cast<long>(count);
    *av = atoms;
    return 0;
}

extern "C" void fifo_symbols_fromatoms(t_fifo *x, long ac, t_atom *av, long flags) noexcept
{
    if (!x || !x->items || ac <= 0)
        return;
    bool forward = (flags & FIFO_FLAG_OLDESTFIRST) != 0;
    for (long k = 0; k < ac; ++k) {
        long i = forward ? k : ac - 1 - k;
        t_symbol *s = fifo_atomsymbol(av ? &av[i] : nullptr);
        if (flags & FIFO_FLAG_UNIQUE)
            fifo_add_unique(x, s);
        else
            fifo_push_front(x, s);
    }
}
