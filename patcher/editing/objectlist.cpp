// Object lists: the sets of boxes, cords and patchers the attribute
// inspector edits at once. The class is made on first use and never
// registered: nothing makes a list by name.
#include <cstring>
#include <vector>

#include "kernel/host.h"
#include "kernel/object/class_seams.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/eventcontext.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatchline.h"
#include "kiv/objectlist.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/jpatcher_internal.h"
#include "kiv/attrdict.h"
#include "patcher/cords/jpatchline_internal.h"
#include "patcher/psyms.h"

namespace {

// Holds an array of object pointers and applies one operation to the whole set: comparing, finding
// shared attributes, setting values, attaching clients, notifying and redrawing. The members are
// borrowed, so freeing a list releases its array and leaves the objects alone. Constructors go
// through one helper that allocates zeroed slots, and a slot may stay null, which the editing
// loops skip. A null list counts as empty in most queries. A start-up step also gives the
// attribute code a way to reach a list's first member.
void objectlist_freemethod(t_objectlist *x) { objectlist_free(x); }

// The static makes the class once; if that fails, the null is kept for the run and make returns
// null each time.
t_kivclass *objectlist_class()
{
    static t_kivclass *c = class_new("objectlist", nullptr, patcher_fn(objectlist_freemethod),
                                     static_cast<long>(sizeof(t_objectlist)), nullptr, 0);
    return c;
}

// The fields are cleared before the allocation, so a failure leaves an empty list that make can
// free. A count of zero or less is a valid empty list without an array.
bool set_members(t_objectlist *x, long count)
{
    x->count = 0;
    x->members = nullptr;
    if (count <= 0)
        return true;
    // Zeroed, so slots that the caller doesn't fill read as null and are skipped.
    x->members = reinterpret_cast<t_object **>(
        sysmem_newptrclear(static_cast<t_ptr_size>(count) * sizeof(t_object *)));
    if (!x->members)
        return false;
    x->count = count;
    return true;
}

t_objectlist *make(long count)
{
    t_kivclass *c = objectlist_class();
    auto *x = c ? static_cast<t_objectlist *>(object_alloc(c)) : nullptr;
    if (x && !set_members(x, count)) {
        object_free(x);
        return nullptr;
    }
    return x;
}

// Lets loops over a null list run zero times, without a test of their own.
long size_of(t_objectlist *x) { return x ? x->count : 0; }

// Copies the names into a vector and frees the block they came in, so callers have nothing to
// release. A failed query gives an empty vector.
std::vector<t_symbol *> names_of(t_object *o)
{
    long n = 0;
    t_symbol **names = nullptr;
    std::vector<t_symbol *> out;
    if (object_attr_getnames(o, &n, &names) == KIV_ERR_NONE && names)
        out.assign(names, names + n);
    sysmem_freeptr(names);
    return out;
}

// Copies the names into a sysmem block that the caller must free. No names is a success with a
// null block, and running out of memory leaves the count at 0.
t_kiv_err give_names(const std::vector<t_symbol *> &names, long *count, t_symbol ***out)
{
    *count = 0;
    *out = nullptr;
    if (names.empty())
        return KIV_ERR_NONE;
    auto *block = reinterpret_cast<t_symbol **>(sysmem_newptr(names.size() * sizeof(t_symbol *)));
    if (!block)
        return KIV_ERR_OUT_OF_MEM;
    std::memcpy(block, names.data(), names.size() * sizeof(t_symbol *));
    *count = static_cast<long>(names.size());
    *out = block;
    return KIV_ERR_NONE;
}

// The top patcher a member belongs to: a patcher's own, a box's patcher's.
t_object *top_of(t_object *o)
{
    if (jpatcher_is(o))
        return jpatcher_get_toppatcher(o);
    if (t_jbox *b = jbox_of_object(o))
        return b->patcher ? jpatcher_get_toppatcher(b->patcher) : nullptr;
    // Neither a patcher nor a box: the event context is then opened with a zero patcher.
    return nullptr;
}

// Until the controller keeps undo steps and inheritance, its attribute
// change sets each member's value directly.
void controller_setattr(t_objectlist *x, t_symbol *name, long ac, t_atom *av)
{
    for (long i = 0; i < size_of(x); ++i)
        if (t_object *o = x->members[i])
            object_attr_setvalueof(o, name, ac, av);
}

// Adapts the typed call to the plain object signature that the attribute code's hook takes.
t_object *seam_first(t_object *list)
{
    return objectlist_getfirst(reinterpret_cast<t_objectlist *>(list));
}

void objectlist_seams_init() { attr_set_objectlist_first(seam_first); }

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_PATCHER + 50, objectlist_seams_init);

extern "C" t_objectlist *objectlist_new(long count, t_object **members) noexcept
{
    // The pointers are copied, so the caller keeps its array. Without an array the list still has
    // count slots, all null.
    t_objectlist *x = make(count);
    if (x && members && x->members)
        std::memcpy(x->members, members, static_cast<size_t>(count) * sizeof(t_object *));
    return x;
}

// Frees the array but neither the members nor the list object itself. Clearing the fields makes a
// second call harmless, as when the class's free method runs after a direct call.
extern "C" void objectlist_free(t_objectlist *x) noexcept
{
    if (!x)
        return;
    sysmem_freeptr(x->members);
    x->members = nullptr;
    x->count = 0;
}

extern "C" t_objectlist *objectlist_new_fromatoms(long ac, t_atom *av, long byvalue) noexcept
{
    t_objectlist *x = make(av ? ac : 0);
    // With byvalue the atoms carry the pointers as integers; otherwise they are object atoms. A
    // null atom array gives an empty list.
    for (long i = 0; x && i < x->count; ++i)
        x->members[i] = byvalue ? reinterpret_cast<t_object *>(static_cast<t_ptr_int>(atom_getlong(av + i)))
                                : static_cast<t_object *>(atom_getobj(av + i));
    return x;
}

// Both outputs are read first, so the caller must initialise them. A positive count with a buffer
// means "fill this": 5 members into room for 3 writes 3 and sets the count to 3. Otherwise a block
// for all members is allocated, which the caller frees.
extern "C" t_kiv_err objectlist_toatoms(t_objectlist *x, long *ac, t_atom **av) noexcept
{
    if (!x || !ac || !av)
        return KIV_ERR_GENERIC;
    long room = x->count;
    if (*ac > 0 && *av) {
        room = *ac < x->count ? *ac : x->count;
    } else {
        *av = x->count ? reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(x->count) * sizeof(t_atom)))
                       : nullptr;
        if (x->count && !*av) {
            *ac = 0;
            return KIV_ERR_OUT_OF_MEM;
        }
    }
    for (long i = 0; i < room; ++i)
        atom_setobj(*av + i, x->members[i]);
    *ac = room;
    return KIV_ERR_NONE;
}

// Swaps each box for the object it holds, keeping positions: a null slot stays null at the same
// index.
extern "C" t_objectlist *objectlist_fromboxobjectlist(t_objectlist *boxes) noexcept
{
    t_objectlist *x = make(size_of(boxes));
    for (long i = 0; x && i < x->count; ++i)
        x->members[i] = boxes->members[i] ? jbox_get_object(boxes->members[i]) : nullptr;
    return x;
}

// Order counts here: a, b is not the same as b, a. Two empty or null lists are the same.
extern "C" long objectlist_same(t_objectlist *a, t_objectlist *b) noexcept
{
    if (size_of(a) != size_of(b))
        return 0;
    for (long i = 0; i < size_of(a); ++i)
        if (a->members[i] != b->members[i])
            return 0;
    return 1;
}

extern "C" long objectlist_contains(t_objectlist *x, t_object *o) noexcept
{
    for (long i = 0; i < size_of(x); ++i)
        if (x->members[i] == o)
            return 1;
    return 0;
}

// Unlike objectlist_same, order doesn't matter: the sizes must agree and each object of the array
// must be somewhere in the list. A null array matches only an empty list.
extern "C" long objectlist_matchlist(t_objectlist *x, long count, t_object **array) noexcept
{
    if (size_of(x) != count)
        return 0;
    for (long i = 0; i < count; ++i)
        if (!array || !objectlist_contains(x, array[i]))
            return 0;
    return 1;
}

// Compares position by position, so the atoms must be in the list's own order.
extern "C" long objectlist_atom_sameobjects(t_objectlist *x, long ac, t_atom *av) noexcept
{
    if (size_of(x) != ac)
        return 0;
    for (long i = 0; i < ac; ++i)
        if (!av || x->members[i] != atom_getobj(av + i))
            return 0;
    return 1;
}

extern "C" long objectlist_count(t_objectlist *x) noexcept { return size_of(x); }

extern "C" t_object *objectlist_getfirst(t_objectlist *x) noexcept { return size_of(x) ? x->members[0] : nullptr; }

extern "C" long objectlist_sameclass(t_objectlist *x) noexcept { return objectlist_classname(x) ? 1 : 0; }

// Null unless the members share one class. An empty list or a null slot also gives null, so
// objectlist_sameclass answers 0 for both.
extern "C" t_symbol *objectlist_classname(t_objectlist *x) noexcept
{
    t_object *first = objectlist_getfirst(x);
    if (!first)
        return nullptr;
    t_symbol *cls = object_classname(first);
    for (long i = 1; i < x->count; ++i)
        if (!x->members[i] || object_classname(x->members[i]) != cls)
            return nullptr;
    return cls;
}

// The first member's names are the candidates, and one is kept if the checked members have it and
// show it in an inspector. With names a, b on the first member and only b on the second, b
// remains.
extern "C" t_kiv_err objectlist_getcommonboxattributes(t_objectlist *x, long *count, t_symbol ***names) noexcept
{
    if (!count || !names)
        return KIV_ERR_GENERIC;
    t_object *first = objectlist_getfirst(x);
    std::vector<t_symbol *> kept;
    if (first) {
        for (t_symbol *name : names_of(first)) {
            bool keep = true;
            // A lone member is checked against itself; with several, the check starts at the
            // second. Attributes marked unique are dropped only for several members, where one
            // value would be given to all.
            for (long i = x->count > 1 ? 1 : 0; keep && i < x->count; ++i) {
                t_object *m = x->members[i];
                keep = m && object_attr_get(m, name) && object_attr_inspectable(m, name) &&
                       !(x->count > 1 && object_attr_unique(m, name));
            }
            if (keep)
                kept.push_back(name);
        }
    }
    return give_names(kept, count, names);
}

extern "C" t_kiv_err objectlist_getcommonobjattributes(t_objectlist *x, long *count, t_symbol ***names) noexcept
{
    if (!count || !names)
        return KIV_ERR_GENERIC;
    t_object *first = objectlist_getfirst(x);
    std::vector<t_symbol *> kept;
    // Within one class the first member's names stand for the others, so no comparison is needed.
    // Mixed classes and patchers give an empty result, not an error.
    if (first && objectlist_sameclass(x) && object_classname(first) != psyms().jpatcher)
        for (t_symbol *name : names_of(first))
            if (object_attr_inspectable(first, name))
                kept.push_back(name);
    return give_names(kept, count, names);
}

extern "C" void objectlist_attach(t_objectlist *x, t_object *client) noexcept
{
    for (long i = 0; i < size_of(x); ++i)
        if (x->members[i])
            object_attach_byptr_register(client, x->members[i], psyms().box);
}

// Walks the members of the moment, so a client must detach before the list loses members or is
// freed; an object taken out earlier would stay attached.
extern "C" void objectlist_detach(t_objectlist *x, t_object *client) noexcept
{
    for (long i = 0; i < size_of(x); ++i)
        if (x->members[i])
            object_detach_byptr(client, x->members[i]);
}

extern "C" void objectlist_attr_setvalueof(t_objectlist *x, t_symbol *name, long ac, t_atom *av) noexcept
{
    for (long i = 0; i < size_of(x); ++i) {
        t_object *o = x->members[i];
        if (!o)
            continue;
        // Each member gets its own context with its own top patcher, since members may belong to
        // different ones. The null test comes before this line so that each begin meets its end.
        eventcontext_begin(0, 0, reinterpret_cast<t_atom_long>(top_of(o)), nullptr);
        object_attr_setvalueof(o, name, ac, av);
        eventcontext_end();
    }
}

extern "C" void objectlist_setattr(t_objectlist *x, t_symbol *name, t_object *, long ac, t_atom *av) noexcept
{
    if (!x || !name)
        return;
    // A single dictionary atom is applied as a set of attributes to each member, and the given
    // name is then not used. Other values go to the one named attribute.
    if (ac == 1 && av && atomisdictionary(av)) {
        auto *d = static_cast<t_dictionary *>(atom_getobj(av));
        for (long i = 0; i < x->count; ++i)
            if (x->members[i])
                attr_dictionary_process(x->members[i], d);
        return;
    }
    controller_setattr(x, name, ac, av);
}

extern "C" void objectlist_setinherited(t_objectlist *x, t_symbol *name, t_object *, long) noexcept
{
    // Without a styles layer every value is the member's own: reading and
    // setting it back keeps it as it is.
    for (long i = 0; i < size_of(x); ++i) {
        t_object *o = x->members[i];
        long ac = 0;
        t_atom *av = nullptr;
        // A value that can't be read is not written back, so the member stays untouched.
        if (o && object_attr_getvalueof(o, name, &ac, &av) == KIV_ERR_NONE)
            object_attr_setvalueof(o, name, ac, av);
        sysmem_freeptr(av);
    }
}

extern "C" t_object *objectlist_addattr(t_objectlist *x, t_symbol *name, t_symbol *type, long flags, long ac,
                                        t_atom *av) noexcept
{
    t_object *first = nullptr;
    for (long i = 0; name && i < size_of(x); ++i) {
        t_object *o = x->members[i];
        // Made anew for each member, because an object takes over the attribute added to it. A
        // null name ends the loop before it starts.
        t_object *attr = o ? attribute_new(name->s_name, type, flags, nullptr, nullptr) : nullptr;
        if (!attr)
            continue;
        // A refused attribute still belongs to this code and must be freed; the other members are
        // tried all the same.
        if (object_addattr(o, attr) != KIV_ERR_NONE) {
            object_free(attr);
            continue;
        }
        // Only possible after the attribute was added, since the value is set by name on the
        // object.
        object_attr_setvalueof(o, name, ac, av);
        t_atom one;
        atom_setlong(&one, 1);
        // Marks the new attribute itself with an "instanceattr" attribute of value 1.
        object_attr_addattr_atoms(o, name->s_name, "instanceattr", psyms().type_long, 0, 1, &one);
        if (!first)
            first = attr;
    }
    // The attribute of the first member that accepted one, owned by that member; null if none did.
    return first;
}

extern "C" void objectlist_deleteattr(t_objectlist *x, t_symbol *name) noexcept
{
    for (long i = 0; i < size_of(x); ++i)
        if (x->members[i])
            object_deleteattr(x->members[i], name);
}

extern "C" void objectlist_remove(t_objectlist *x, t_object *o) noexcept
{
    long at = -1;
    // Runs on after a match, so with duplicates the last one goes: removing a from a, b, a leaves
    // a, b.
    for (long i = 0; i < size_of(x); ++i)
        if (x->members[i] == o)
            at = i;
    if (at < 0)
        return;
    long n = x->count - 1;
    // Removing the only member needs no allocation: the array becomes null and the count 0.
    t_object **smaller = n ? reinterpret_cast<t_object **>(sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_object *)))
                           : nullptr;
    // The removal still succeeds without memory. With 5 members and index 1, n is 4 and the 3
    // pointers after the gap move down; the block just keeps a spare slot.
    if (n && !smaller) {
        // Out of memory: close the gap in place.
        std::memmove(x->members + at, x->members + at + 1, static_cast<size_t>(n - at) * sizeof(t_object *));
        x->count = n;
        return;
    }
    for (long i = 0, j = 0; i < x->count; ++i)
        if (i != at)
            smaller[j++] = x->members[i];
    sysmem_freeptr(x->members);
    x->members = smaller;
    x->count = n;
}

extern "C" void objectlist_notify(t_objectlist *x, t_symbol *msg, void *data) noexcept
{
    for (long i = 0; i < size_of(x); ++i)
        if (x->members[i])
            object_notify(x->members[i], msg, data);
}

extern "C" void objectlist_redraw(t_objectlist *x) noexcept
{
    for (long i = 0; i < size_of(x); ++i) {
        t_object *o = x->members[i];
        if (!o)
            continue;
        // Each kind of member has its own redraw call; an object that is none of the three is
        // passed over.
        if (jpatcher_is(o))
            jpatcher_redraw(o);
        else if (jpatchline_is(o))
            jpatchline_notifychanged(reinterpret_cast<t_jpatchline *>(o));
        else if (t_jbox *b = jbox_of_object(o))
            jbox_redraw(b);
    }
}

// No member has a style inheritance table until the styles layer gives
// objects one.
extern "C" long objectlist_allhavestyle(t_objectlist *x) noexcept { return size_of(x) == 0 ? 1 : 0; }
// So an empty list answers yes to "all" and no to "any", as is usual for questions about an empty
// set.
extern "C" long objectlist_anyhasstyle(t_objectlist *) noexcept { return 0; }
