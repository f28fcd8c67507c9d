// The exchange with a coll: "pull_from_coll" copies the elements of the
// coll bound to a name into the dictionary, "push_to_coll" stores every
// entry into it. Both run on the main thread, at once when they are asked
// there, else queued. The coll class is not part of the program: what is
// read of it is the record of kiv/dictobj.h, so the object bound to the
// name must be of the class "coll" before a field of it is touched (a
// relay or any other object may be bound to the same name).
#include <cstdio>
#include <new>
#include <vector>

#include "kiv/dictutil.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbolobject.h"
#include "objects/dict/dictobj_internal.h"

namespace {

// The coll bound to the name, or null after saying why.
t_dictobj_coll *bound_coll(t_dictobj *x, t_symbol *name)
{
    t_object *bound = symbol_object(name);
    if (!bound || object_isnogood(bound)) {
        object_error(&x->ob, "%s is not an object reference", name ? name->s_name : "");
        return nullptr;
    }
    auto *coll = reinterpret_cast<t_dictobj_coll *>(bound);
    if (object_classname(bound) != dictsyms().coll || coll->c_name != name) {
        object_error(&x->ob, "%s is not a valid coll reference", name->s_name);
        return nullptr;
    }
    return coll;
}

t_symbol *element_key(const t_dictobj_collelem *e)
{
    if ((e->e_flags & 2) && e->e_sym)
        return e->e_sym;
    if (e->e_flags & 1) {
        char text[32];
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(e->e_index));
        return gensym(text);
    }
    return nullptr;
}

void pull(t_dictobj *x, t_symbol *, long ac, t_atom *av)
{
    t_dictobj_coll *coll = ac > 0 && av[0].a_type == A_SYM ? bound_coll(x, av[0].a_w.w_sym) : nullptr;
    if (!coll || !coll->c_list || !x->dictionary)
        return;
    for (const t_dictobj_collelem *e = coll->c_list->l_head; e; e = e->e_next) {
        t_symbol *key = element_key(e);
        if (!key || e->e_size < 0 || (e->e_size > 0 && !e->e_data))
            continue;
        dictionary_deleteentry(x->dictionary, key);
        dictionary_appendatoms(x->dictionary, key, e->e_size, e->e_data);
    }
    dictobj_modify(&x->ob, nullptr);
}

// "store" with the key and its values; a dictionary travels as
// "dictionary" and its name (the symbol alone when it has none).
void store_entry(t_object *coll, t_dictionary *d, t_symbol *key, std::vector<t_atom> &message)
{
    const DictSyms &y = dictsyms();
    long n = 0;
    t_atom *values = nullptr;
    if (dictionary_getatoms(d, key, &n, &values) != 0 || n <= 0 || !values)
        return;
    message.clear();
    message.emplace_back();
    atom_setsym(&message.back(), key);
    for (long i = 0; i < n; ++i) {
        if (!atomisdictionary(&values[i])) {
            message.push_back(values[i]);
            continue;
        }
        message.emplace_back();
        atom_setsym(&message.back(), y.dictionary);
        t_symbol *name = dictobj_namefromptr(reinterpret_cast<t_dictionary *>(values[i].a_w.w_obj));
        if (name && name->s_name[0]) {
            message.emplace_back();
            atom_setsym(&message.back(), name);
        }
    }
    object_method_typed(coll, y.store, static_cast<long>(message.size()), message.data(), nullptr);
}

void push(t_dictobj *x, t_symbol *, long ac, t_atom *av)
{
    const DictSyms &y = dictsyms();
    t_symbol *name = ac > 0 && av[0].a_type == A_SYM ? av[0].a_w.w_sym : nullptr;
    t_dictobj_coll *bound = name ? bound_coll(x, name) : nullptr;
    if (!bound || !bound->c_list || !x->dictionary)
        return;
    t_atom args[2];
    atom_setsym(&args[0], name);
    atom_setlong(&args[1], 1);
    auto *coll = static_cast<t_object *>(object_new_typed(y.box, y.coll, 2, args));
    if (!coll)
        return;
    dictionary_transaction_lock(x->dictionary);
    std::vector<t_atom> message;
    dict_eachkey(x->dictionary, [&](t_symbol *key) {
        try {
            store_entry(coll, x->dictionary, key, message);
            return true;
        } catch (const std::bad_alloc &) {
            return false;  // the entries stored so far stay stored
        }
    });
    dictionary_transaction_unlock(x->dictionary);
    object_free(coll);
}

void on_main_thread(t_dictobj *x, method fn, t_symbol *name)
{
    t_atom a;
    atom_setsym(&a, name);
    defer_medium(x, fn, nullptr, 1, &a);
}

}  // namespace

void dictobj_pull_from_coll(t_dictobj *x, t_symbol *name)
{
    on_main_thread(x, classbuild<t_dictobj>::entry<pull>().fn, name);
}

void dictobj_push_to_coll(t_dictobj *x, t_symbol *name)
{
    on_main_thread(x, classbuild<t_dictobj>::entry<push>().fn, name);
}
