// Following parameters by name from outside a patcher: a "paramlistener"
// follows one parameter's value, a "paraminfoprovider" the set of
// parameters of a top-level patcher. Both find the top patcher's hub (made
// on demand) and its name table, hear their notices, and tell their own
// clients "modified" on the main thread through a queue element, so that
// several changes before it runs give one notice.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/paramhub_internal.h"
#include "patcher/parameters/paramlisten.h"

// One listener holds the top patcher, one long name and, once found, the hub and its name table.
// It attaches only to the hub, not to the table, so value notices and the hub's end both reach
// listener_notify through that one link.
struct t_param_listener {
    t_object ob;
    t_object *patcher;  // the top-level patcher
    t_qelem *qelem;
    t_symbol *longname;
    t_hashtab *table;  // the hub's name table, null until found
    t_object *hub;     // null until found
};

// Unlike the listener, this attaches to the table as well as the hub, because names coming and
// going are announced by the table itself.
struct t_param_infoprovider {
    t_object ob;
    t_object *patcher;
    t_qelem *qelem;
    t_hashtab *table;
    t_object *hub;
    // Only the provider writes this snapshot. It starts empty, so the first "getchanges" finds
    // every current name to be added.
    t_hashtab *known;  // names as of the last "getchanges" (symbol keys, no values)
};

namespace {

// Both class pointers stay null until param_listen_initclasses has run and the class has
// registered; the constructors test them and return null otherwise.
struct ListenState {
    std::once_flag once;
    t_kivclass *listener = nullptr;
    t_kivclass *provider = nullptr;
};
ListenState s_listen;

t_symbol *sym_modified() { return gensym("modified"); }

// The top patcher's hub and its name table; false without a hub.
bool find_hub(t_object *patcher, t_object **hub, t_hashtab **table)
{
    // A null patcher gives a null hub here, and on failure the two outputs are left untouched, so
    // callers start them at null.
    t_param_hub *h = patcher ? parameter_get_hub_for_patcher(jpatcher_get_hubholder(patcher), 1) : nullptr;
    if (!h)
        return false;
    *hub = &h->ob;
    *table = param_hub_registry(h);
    return true;
}

// The record of the long name, when it has an owner.
t_param_object *owned(t_hashtab *table, t_symbol *name)
{
    // Null table, null name, missing entry, foreign object and ownerless record all end as null,
    // so callers can pass their table straight in without testing it first.
    void *found = nullptr;
    if (!table || !name || hashtab_lookup(table, name, &found) != 0)
        return nullptr;
    t_param_object *p = param_object_cast(found);
    return p && p->owner ? p : nullptr;
}

// Drops the link to a server that announced its end and clears whichever pointer matches it. The
// cleared pointer is what makes the next verifyhub call search again; a stale one would be taken
// as still valid.
void forget_server(t_object *self, t_object **hub, t_hashtab **table, void *sender)
{
    object_detach_byptr(self, sender);
    if (sender == *hub)
        *hub = nullptr;
    if (sender == *table)
        *table = nullptr;
}

// ---- paramlistener ---------------------------------------------------------------------------

void listener_verifyhub(t_param_listener *x)
{
    // A hub already held ends the call, which keeps the listener from attaching twice. Without a
    // hub the fields stay null and the next get or set tries again.
    if (x->hub)
        return;
    t_object *hub = nullptr;
    t_hashtab *table = nullptr;
    if (!find_hub(x->patcher, &hub, &table))
        return;
    object_attach_byptr_register(x, hub, gensym("nobox"));
    x->hub = hub;
    x->table = table;
}

void listener_qfn(t_param_listener *x) { object_notify(x, sym_modified(), nullptr); }

// A missing hub is not a failure: the listener is still returned and looks again on its first get
// or set. Null is returned only for null arguments, an unregistered class or a failed allocation.
void *listener_new(t_object *patcher, t_symbol *longname)
{
    if (!patcher || !longname || !s_listen.listener)
        return nullptr;
    auto *x = static_cast<t_param_listener *>(object_alloc(s_listen.listener));
    if (!x)
        return nullptr;
    x->patcher = jpatcher_get_toppatcher(patcher);
    x->longname = longname;
    // The queue element is made before the hub is attached, since a notice arriving after that
    // uses it at once.
    x->qelem = qelem_new_typed<listener_qfn>(x);
    object_register(gensym("nobox"), symbol_unique(), x);
    listener_verifyhub(x);
    return x;
}

// Detaching comes first so that no further hub notice can set the queue element once it is freed.
void listener_free(t_param_listener *x)
{
    if (x->hub)
        object_detach_byptr(x, x->hub);
    if (x->qelem)
        qelem_free(x->qelem);
    object_unregister(x);
}

t_kiv_err listener_notify(t_param_listener *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    // The value test compares symbol pointers, which is enough because gensym gives one pointer
    // per name. Notices for other parameters of the same hub fall through and do nothing.
    if (msg == param_syms().free && sender)
        forget_server(&x->ob, &x->hub, &x->table, sender);
    else if (msg == param_syms().parameter_valuemodified && data == x->longname)
        qelem_set(x->qelem);
    return 0;
}

// Asks the owner's "valueof" attribute first, and only if that fails uses the extended call, which
// is also handed the parameter record. The result is -1 when no owned record has this name.
t_kiv_err listener_getvalue(t_param_listener *x, long *ac, t_atom **av)
{
    listener_verifyhub(x);
    t_param_object *p = owned(x->table, x->longname);
    if (!p)
        return -1;
    if (object_attr_getvalueof(p->owner, param_syms().valueof, ac, av) == 0)
        return 0;
    return object_getvalueof_ext(p->owner, ac, av, p);
}

// Shared by both setters, with the same two attempts as the getter. The flag governs only the
// queue element set here: a value notice that comes through listener_notify still sets it, even
// after a silent set.
t_kiv_err listener_set(t_param_listener *x, long ac, t_atom *av, bool notify)
{
    listener_verifyhub(x);
    t_param_object *p = owned(x->table, x->longname);
    if (!p)
        return -1;
    t_kiv_err err = object_attr_setvalueof(p->owner, param_syms().valueof, ac, av);
    if (err != 0)
        err = object_setvalueof_ext(p->owner, ac, av, p);
    if (err == 0 && notify)
        qelem_set(x->qelem);
    return err;
}

t_kiv_err listener_setvalue(t_param_listener *x, long ac, t_atom *av) { return listener_set(x, ac, av, true); }
t_kiv_err listener_setvalue_silent(t_param_listener *x, long ac, t_atom *av) { return listener_set(x, ac, av, false); }

// ---- paraminfoprovider -----------------------------------------------------------------------

void provider_qfn(t_param_infoprovider *x) { object_notify(x, sym_modified(), nullptr); }

void *provider_new(t_object *patcher)
{
    if (!patcher || !s_listen.provider)
        return nullptr;
    auto *x = static_cast<t_param_infoprovider *>(object_alloc(s_listen.provider));
    if (!x)
        return nullptr;
    x->patcher = jpatcher_get_toppatcher(patcher);
    x->qelem = qelem_new_typed<provider_qfn>(x);
    // Used as a set: the values are null and only the presence of a key counts.
    x->known = hashtab_new(0);
    if (x->known)
        hashtab_flags(x->known, HASHTAB_FLAG_DATA);
    object_register(gensym("nobox"), symbol_unique(), x);
    param_infoprovider_verifyhub(x);
    return x;
}

void provider_free(t_param_infoprovider *x)
{
    if (x->table)
        object_detach_byptr(x, x->table);
    if (x->hub)
        object_detach_byptr(x, x->hub);
    if (x->qelem)
        qelem_free(x->qelem);
    if (x->known)
        object_free(x->known);
    object_unregister(x);
}

// Three kinds of notice count as a change: a server going away, an entry added to or removed from
// the table, and one particular attribute change on a record. All merge into the one queue
// element.
t_kiv_err provider_notify(t_param_infoprovider *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    const param_symbols &s = param_syms();
    if (msg == s.free && sender) {
        forget_server(&x->ob, &x->hub, &x->table, sender);
        qelem_set(x->qelem);
    } else if (sender && sender == x->table &&
               (msg == gensym("hashtab_entry_new") || msg == gensym("hashtab_entry_free"))) {
        qelem_set(x->qelem);
    } else if (msg == s.param_modify && data) {
        // The data is read as an array of two pointers, first the record and then the symbol of
        // the changed attribute. Changes to other attributes, or to other values of this one, are
        // ignored.
        auto **record = static_cast<void **>(data);
        t_param_object *p = param_object_cast(record[0]);
        if (p && record[1] == s.parameter_bogus && p->bogus == 2)
            qelem_set(x->qelem);
    }
    return 0;
}

// The long names of records with an owner, sorted.
bool current_names(t_param_infoprovider *x, std::vector<t_symbol *> *names)
{
    param_infoprovider_verifyhub(x);
    if (!x->table)
        return false;
    long count = 0;
    t_symbol **keys = nullptr;
    if (hashtab_getkeys(x->table, &count, &keys) != 0)
        return false;
    for (long i = 0; i < count; ++i)
        if (owned(x->table, keys[i]))
            names->push_back(keys[i]);
    // The key array is ours to free; the symbols in it are not, so the copied pointers stay
    // usable.
    sysmem_freeptr(keys);
    // Sorting by text, not by pointer, gives a stable order, and the binary search in
    // provider_getchanges depends on exactly this comparison.
    std::sort(names->begin(), names->end(),
              [](t_symbol *a, t_symbol *b) { return std::strcmp(a->s_name, b->s_name) < 0; });
    return true;
}

// The names as new symbol atoms; -4 when they cannot be had.
t_kiv_err names_out(const std::vector<t_symbol *> &names, long *ac, t_atom **av)
{
    *ac = 0;
    *av = nullptr;
    // No names is a success with a zero count and a null array, so callers must go by the count.
    if (names.empty())
        return 0;
    *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(names.size()) * sizeof(t_atom)));
    if (!*av)
        return -4;
    for (size_t i = 0; i < names.size(); ++i)
        atom_setsym(*av + i, names[i]);
    *ac = static_cast<long>(names.size());
    return 0;
}

// On success the array belongs to the caller. The error is -1 for null arguments or no table, and
// -4 when the array cannot be allocated.
t_kiv_err provider_getnames(t_param_infoprovider *x, long *ac, t_atom **av)
{
    if (!ac || !av)
        return -1;
    std::vector<t_symbol *> names;
    if (!current_names(x, &names))
        return -1;
    return names_out(names, ac, av);
}

// The type is the index into the table, so the order of the strings must follow the type
// constants. Negative or larger values give the fallback text.
const char *type_name(int32_t type)
{
    static const char *const names[] = {"float", "int", "enum", "blob", "file"};
    return type >= 0 && type <= PARAM_TYPE_FILE ? names[type] : "<unknown>";
}

const char *visibility_name(char invisible)
{
    static const char *const names[] = {"automated", "storedonly", "hidden"};
    return invisible >= 0 && invisible <= 2 ? names[static_cast<int>(invisible)] : "<unknown>";
}

// Builds a new dictionary that passes to the caller. The outputs are written only at the end, so a
// failed call leaves them as they were; box may be null when the caller does not need it.
t_kiv_err provider_getinfo(t_param_infoprovider *x, t_symbol *longname, t_dictionary **info, t_object **box)
{
    param_infoprovider_verifyhub(x);
    t_param_object *p = owned(x->table, longname);
    if (!p || !info)
        return -1;
    t_dictionary *d = dictionary_new();
    if (!d)
        return -1;
    t_object *owner_box = param_owner_box(p->owner);
    dictionary_appendsym(d, gensym("longname"), p->longname);
    dictionary_appendsym(d, gensym("shortname"), p->shortname ? p->shortname : gensym(""));
    dictionary_appendsym(d, gensym("scriptname"), owner_box ? jbox_get_varname(owner_box) : gensym(""));
    dictionary_appendsym(d, gensym("type"), gensym(type_name(p->type)));
    dictionary_appendsym(d, gensym("visibility"), gensym(visibility_name(p->invisible)));
    // The keys "enumvals" and "initial" appear only when there is something to put in them, so
    // readers must allow for their absence.
    if (p->type == PARAM_TYPE_ENUM && p->enum_count > 0 && p->enum_items)
        dictionary_appendatoms(d, gensym("enumvals"), static_cast<long>(p->enum_count), p->enum_items);
    if (p->initial_enable && p->initial) {
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(p->initial, &ac, &av);
        if (ac > 0 && av)
            dictionary_appendatoms(d, gensym("initial"), ac, av);
    }
    // Types past enum, such as blob and file, get no range keys.
    if (p->type <= PARAM_TYPE_ENUM) {
        dictionary_appendfloat(d, gensym("min"), param_object_parameter_do_mmin_get(p));
        dictionary_appendfloat(d, gensym("max"), param_object_parameter_do_mmax_get(p));
        dictionary_appendfloat(d, gensym("exponent"), p->exponent);
    }
    *info = d;
    if (box)
        *box = owner_box;
    return 0;
}

// Compares the current names with the snapshot, then makes the current ones the new snapshot. With
// a and b known and b and c present, c is added and a removed; an unchanged second call then gives
// two empty lists.
t_kiv_err provider_getchanges(t_param_infoprovider *x, long *added_count, t_atom **added, long *removed_count,
                              t_atom **removed)
{
    if (!added_count || !added || !removed_count || !removed)
        return -1;
    *added_count = *removed_count = 0;
    *added = *removed = nullptr;
    std::vector<t_symbol *> names;
    if (!current_names(x, &names) || !x->known)
        return -1;
    std::vector<t_symbol *> in, out;
    void *unused = nullptr;
    for (t_symbol *name : names)
        if (hashtab_lookup(x->known, name, &unused) != 0)
            in.push_back(name);
    long count = 0;
    t_symbol **keys = nullptr;
    if (hashtab_getkeys(x->known, &count, &keys) == 0) {
        // The search must use the same order as the sort in current_names, or names still present
        // could be reported as removed.
        for (long i = 0; i < count; ++i)
            if (!std::binary_search(names.begin(), names.end(), keys[i], [](t_symbol *a, t_symbol *b) {
                    return std::strcmp(a->s_name, b->s_name) < 0;
                }))
                out.push_back(keys[i]);
        sysmem_freeptr(keys);
    }
    names_out(in, added_count, added);
    names_out(out, removed_count, removed);
    // The snapshot is replaced only after both lists are built, as they are worked out from the
    // old one.
    hashtab_clear(x->known);
    for (t_symbol *name : names)
        hashtab_storeflags(x->known, name, nullptr, HASHTAB_FLAG_DATA);
    // What the answer means to callers was never settled: it is -1 even
    // with both lists filled.
    return -1;
}

void initclasses()
{
    auto l = classbuild<t_param_listener>::make<listener_new, listener_free, A_CANT>("paramlistener");
    l.addmethod<listener_notify, A_CANT>("notify");
    l.addmethod<listener_getvalue, A_CANT>("getvalue");
    l.addmethod<listener_setvalue, A_CANT>("setvalue");
    l.addmethod<listener_setvalue_silent, A_CANT>("setvalue_silent");
    // The class pointer is stored only if registration succeeds, so after a failure the
    // constructor keeps returning null.
    if (l.registerclass("nobox") == 0)
        s_listen.listener = l.klass();
    auto p = classbuild<t_param_infoprovider>::make<provider_new, provider_free, A_CANT>("paraminfoprovider");
    p.addmethod<provider_notify, A_CANT>("notify");
    p.addmethod<provider_getnames, A_CANT>("getnames");
    p.addmethod<provider_getinfo, A_CANT>("getinfo");
    p.addmethod<provider_getchanges, A_CANT>("getchanges");
    if (p.registerclass("nobox") == 0)
        s_listen.provider = p.klass();
}

}  // namespace

void param_infoprovider_verifyhub(t_param_infoprovider *x)
{
    // Goes on if either pointer is missing, so a lost table is found again even while the hub is
    // still held.
    if (!x || (x->hub && x->table))
        return;
    t_object *hub = nullptr;
    t_hashtab *table = nullptr;
    if (!find_hub(x->patcher, &hub, &table))
        return;
    // Attaches only to what is new. If the hub is kept and just the table was lost, the table
    // alone is attached and the hub is not attached a second time.
    if (table && table != x->table)
        object_attach_byptr(x, table);
    if (hub != x->hub)
        object_attach_byptr_register(x, hub, gensym("nobox"));
    x->hub = hub;
    x->table = table;
}

// May be called repeatedly and from several threads: the classes are built once, and callers
// arriving meanwhile wait until that is done.
void param_listen_initclasses() { std::call_once(s_listen.once, initclasses); }
