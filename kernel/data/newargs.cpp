// Creation dictionaries: the class prototypes kept in the classes' extra
// tables, the dictionary a class made from dictionaries receives from its
// creation arguments, and the substitution of "#1"-style placeholders in
// dictionary values by an abstraction's arguments.
//
// The one piece of shared state is the lock that serialises making
// prototypes: a registered class's extra table takes no lock of its own.
#include "kiv/newargs.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "kernel/base/atom_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/data/dictionary_internal.h"
#include "kernel/object/attrargs_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/services/kivcore.h"
#include "kiv/atomarray.h"
#include "kiv/atomtext.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/dictutil.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

struct NewargsState {
    // Held while a class's prototype is looked up and, when missing, made
    // and stored, so that two threads never both make one.
    std::mutex prototypelock;
};

NewargsState s_newargs;

struct NewargsSyms {
    t_symbol *prototype = gensym("prototype");
    t_symbol *patcher = gensym("#P");
    t_symbol *stdargs = gensym("stdargs");
    t_symbol *getoverriddenprototype = gensym("getoverriddenprototype");
};

const NewargsSyms &syms()
{
    static const NewargsSyms made;
    return made;
}

// ---- Creation dictionaries --------------------------------------------------------------

// A copy of the patcher's overridden prototype when it has one (null when
// that cannot be copied), else of the class prototype with "#P" referring
// to the patcher; without a patcher, a copy of the class prototype.
t_dictionary *creation_copy(t_object *patcher, t_kivclass *c)
{
    if (!object_isvalid(patcher))
        return kivcore_class_cloneprototype(c);
    void *reply = object_method(patcher, syms().getoverriddenprototype, c);
    if (reply && dictionary_isdictionary(reply)) {
        t_object *copy = object_clone(static_cast<t_object *>(reply));
        if (copy && !dictionary_isdictionary(copy)) {
            object_free(copy);
            copy = nullptr;
        }
        return reinterpret_cast<t_dictionary *>(copy);
    }
    t_dictionary *d = kivcore_class_cloneprototype(c);
    if (d) {
        t_atom a;
        atom_setobj(&a, patcher);
        dictionary_appendatom_flags(d, syms().patcher, &a, DICTIONARY_FLAG_REFERENCE);
    }
    return d;
}

// The class's own "stdargs" method (the stock do-nothing methods do not
// count), or null.
method class_stdargs(t_kivclass *c)
{
    method fn = class_method(c, syms().stdargs);
    if (!fn || fn == method_false || fn == nullfn)
        return nullptr;
    return fn;
}

// Hands the remaining arguments to "stdargs", then stores their attribute
// argument groups.
void creation_arguments(t_dictionary *d, t_kivclass *c, long ac, t_atom *av, long flags)
{
    if (method fn = class_stdargs(c)) {
        bool all = (flags & 0x1) || (c->c_flags & KIV_CLASS_FLAG_STDARGS_ALL);
        long count = all ? ac : attr_args_offset_long(ac, av);
        dispatch_call<t_kiv_err>(fn, d, class_nameget(c), count, av);
    }
    attr_args_dictionary_long(d, ac, av);
}

// ---- Placeholders ---------------------------------------------------------------------------

// The atoms of an entry (an atom array's own, or the entry's one atom) and
// whether the dictionary owns the objects among them.
void entry_slots(t_dictionary_entry *e, t_atom **atoms, long *count, bool *owned)
{
    if (atomisatomarray(&e->e_value)) {
        auto *array = reinterpret_cast<t_atomarray *>(e->e_value.a_w.w_obj);
        *atoms = array->av;
        *count = static_cast<long>(array->ac);
        *owned = (array->flags & ATOMARRAY_FLAG_FREECHILDREN) != 0;
        return;
    }
    *atoms = &e->e_value;
    *count = 1;
    *owned = !(e->e_flags & (DICTIONARY_FLAG_REFERENCE | DICTIONARY_FLAG_DATA | DICTIONARY_FLAG_MEMORY));
}

// A replacement that copied an argument object into a slot that owns its
// objects would have the dictionary free the caller's object: such a slot
// gets a clone. An object the replacement made itself (the text of an
// argument followed by more text) is the dictionary's as it is. False when
// no clone is to be had.
bool settle_object(t_atom *slot, const t_atom &before, bool owned, long ac, const t_atom *av)
{
    if (!owned || slot->a_type != A_OBJ || (before.a_type == A_OBJ && before.a_w.w_obj == slot->a_w.w_obj))
        return true;
    t_object *x = slot->a_w.w_obj;
    bool argument = false;
    for (long k = 0; k < ac && av && !argument; ++k)
        argument = av[k].a_type == A_OBJ && av[k].a_w.w_obj == x;
    if (!argument)
        return true;
    t_object *clone = object_isvalid(x) ? object_clone(x) : nullptr;
    if (!clone)
        return false;
    slot->a_w.w_obj = clone;
    return true;
}

// The copy made before the substitution loses its string object: the
// symbol of its text, the object freed when the dictionary owned it.
void copy_tosymbol(t_atom *copy, bool freestring)
{
    if (!atomisstring(copy))
        return;
    t_object *string = copy->a_w.w_obj;
    const char *text = string_getptr(reinterpret_cast<t_string *>(string));
    atom_setsym(copy, gensym(text ? text : ""));
    if (freestring)
        object_free(string);
}

// Whether the stored atom reads as the same text as the earlier value.
bool same_text(const t_atom &stored, const t_atom &copy)
{
    const char *text = nullptr;
    if (atomisstring(&stored))
        text = string_getptr(reinterpret_cast<t_string *>(stored.a_w.w_obj));
    else
        text = atom_string(&stored);
    return text && copy.a_type == A_SYM && copy.a_w.w_sym && std::strcmp(text, copy.a_w.w_sym->s_name) == 0;
}

// The substitution with the dictionary's mutex held.
long replace_locked(t_dictionary *d, t_symbol *key, long ac, t_atom *av, char marker, long fill, long *outac,
                    t_atom **outav)
{
    t_dictionary_entry *found = dictionary_findentry(d, key);
    if (!found)
        return 0;
    t_atom *atoms = nullptr;
    long n = 0;
    bool owned = false;
    entry_slots(found, &atoms, &n, &owned);
    *outac = 0;
    *outav = nullptr;
    // Most entries hold no argument to replace: nothing to copy for them.
    if (std::none_of(atoms, atoms + n, [marker](const t_atom &a) { return atom_replaceable(&a, marker); }))
        return 0;
    auto *copies =
        n > 0 ? reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_atom))) : nullptr;
    if (!copies)
        return 0;
    std::memcpy(copies, atoms, static_cast<size_t>(n) * sizeof(t_atom));
    bool changed = false;
    for (long i = 0; i < n; ++i) {
        if (!atom_replacearg(atoms + i, ac, av, marker, fill, 1))
            continue;
        if (!settle_object(atoms + i, copies[i], owned, ac, av)) {
            atoms[i] = copies[i];
            continue;
        }
        copy_tosymbol(copies + i, owned);
        if (!same_text(atoms[i], copies[i]))
            changed = true;
    }
    if (!changed) {
        sysmem_freeptr(copies);
        return 0;
    }
    // The string objects left among the copies still belong to the
    // dictionary: the caller gets their texts.
    for (long i = 0; i < n; ++i)
        copy_tosymbol(copies + i, false);
    *outac = n;
    *outav = copies;
    return 1;
}

}  // namespace

// Without the patcher's piece, a class's prototype copy is the one the
// kernel keeps for it: read-only, the caller's.
_dictionary *kivcore_interface::class_cloneprototype(t_kivclass *c)
{
    if (kivcore_patcher_piece *patcher = kivcore_patcher())
        return patcher->class_cloneprototype(c);
    t_dictionary *prototype = dictionary_prototypefromclass(c);
    t_dictionary *copy = prototype ? dictionary_clone(prototype) : nullptr;
    if (copy)
        dictionary_readonly(copy, 1);
    return copy;
}

// ---- Prototypes ---------------------------------------------------------------------------

extern "C" t_dictionary *dictionary_prototypefromclass(t_kivclass *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!c)
        return nullptr;
    std::lock_guard<std::mutex> hold(s_newargs.prototypelock);
    void *kept = class_extra_lookup(c, syms().prototype);
    if (kept && dictionary_isdictionary(kept))
        return static_cast<t_dictionary *>(kept);
    t_dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    dictionary_readonly(d, 1);
    // Without an extra table the prototype is handed out unkept; the next
    // request makes another.
    class_extra_store(c, syms().prototype, &d->d_ob);
    return d;
}

// ---- Creation dictionaries ------------------------------------------------------------------

extern "C" t_dictionary *object_dictionaryarg(long ac, t_atom *av) noexcept
{
    if (ac <= 0 || !av || av[0].a_type != A_OBJ || !dictionary_isdictionary(av[0].a_w.w_obj))
        return nullptr;
    return reinterpret_cast<t_dictionary *>(av[0].a_w.w_obj);
}

extern "C" t_dictionary *object_dictionary_fromnewargs(t_object *patcher, t_kivclass *c, long ac, t_atom *av,
                                                       long flags, long *created) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!c)
        return nullptr;
    if (!av)
        ac = 0;
    t_dictionary *d = object_dictionaryarg(ac, av);
    bool made = d == nullptr;
    if (d) {
        kivcore_dictionary_copyunique_defaults(d, c);
        --ac;
        ++av;
    } else {
        d = creation_copy(patcher, c);
    }
    if (!d)
        return nullptr;
    if (ac > 0)
        creation_arguments(d, c, ac, av, flags);
    if (made && created)
        *created = 1;
    return d;
}

// ---- Placeholders ---------------------------------------------------------------------------

extern "C" long dictionary_replaceargs(t_dictionary *d, t_symbol *key, long ac, t_atom *av, char marker, long fill,
                                       long *outac, t_atom **outav) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!dictionary_isdictionary(d) || !key || !outac || !outav)
        return 0;
    // The stored atoms change in place: the mutex, whatever the mode.
    dictionary_transaction_lock(d);
    long result = replace_locked(d, key, ac, av, marker, fill, outac, outav);
    dictionary_transaction_unlock(d);
    return result;
}
