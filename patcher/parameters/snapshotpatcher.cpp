// A patcher as a snapshot client: its payload is its parameter hub's values
// (and, when a payload has them, the snapshots of its children by box
// path); applying one tells the patcher's boxes that a restore ended. The
// hub is looked up, never made, for any of this.
#include <cstring>

#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherscript.h"
#include "kiv/message.h"
#include "kiv/qelem.h"
#include "kiv/subclass.h"
#include "kiv/symbol.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/parameters/paramhub_internal.h"
#include "patcher/parameters/snapshot_internal.h"
#include "plugins/classhooks.h"

namespace {

using ClientBuild = classbuild<t_object>;

// Makes a patcher act as the client of a snapshot list. Setting up a patcher adds the client
// methods to that one object and attaches the list, which calls them back to build a payload,
// apply one or ask which files belong to it. Parameter values travel through the hub in both
// directions under the same dictionary key. The list is stored on the patcher, where the save,
// restore, rename, value change and freeing calls look it up, and they do nothing if there is
// none.
t_symbol *S(const char *text) { return gensym(text); }

t_object *hub_of(t_object *p) { return jpatcher_gethub(p, 0); }

t_atom_long jpatcher_cansnapshot(t_object *p)
{
    t_object *hub = hub_of(p);
    // With no hub the answer is 0, which makes the list give up before it asks for a payload.
    return hub ? reinterpret_cast<t_atom_long>(object_method(hub, S("hasparameters"))) : 0;
}

t_symbol *jpatcher_snapshotname(t_object *p) { return jpatcher_get_name(p); }

long jpatcher_createsnapshotpayload(t_object *p, t_symbol **type, t_symbol **subtype, t_symbol **name,
                                    t_dictionary **payload)
{
    t_object *hub = hub_of(p);
    // Type, subtype and name are left untouched here, so the caller has to start them as null, as
    // momentary_snapshot does.
    if (!hub) {
        *payload = nullptr;
        return 0;
    }
    *type = S("patcher");
    *subtype = S("Undefined");
    *name = jpatcher_get_name(p);
    *payload = dictionary_new();
    t_dictionary *values = dictionary_new();
    // A payload that was made stays with the caller, which hands it on or frees it; the values
    // dictionary is known only here.
    if (!*payload || !values) {
        if (values)
            object_free(values);
        return -1;
    }
    object_method(hub, S("getvaluedictionary"), values);
    // On success the payload owns the values. The key is the one that
    // jpatcher_applysnapshotpayload reads back.
    return dictionary_appenddictionary(*payload, S("valuedictionary"), reinterpret_cast<t_object *>(values));
}

void jpatcher_aftersnapshotrestorefun(t_object *box) { jpatcher_sendtobox(box, S("aftersnapshotrestore")); }

void apply_children(t_object *p, t_dictionary *children)
{
    long n = 0;
    t_symbol **keys = nullptr;
    // The ordered form keeps the children in a fixed sequence, so they are restored in the same
    // order each time.
    if (dictionary_getkeys_ordered(children, &n, &keys) != 0)
        return;
    for (long i = 0; i < n; ++i) {
        t_object *entry = nullptr;
        t_symbol *boxpath = nullptr;
        // An entry that is no dictionary or has no box path is passed over, and the remaining
        // children are still applied.
        if (!dictionary_entryisdictionary(children, keys[i]) ||
            dictionary_getdictionary(children, keys[i], &entry) != 0 || !entry)
            continue;
        auto *d = reinterpret_cast<t_dictionary *>(entry);
        if (dictionary_getsym(d, S("boxpath"), &boxpath) != 0 || !boxpath)
            continue;
        // The box may have been removed since the snapshot was taken; its path then resolves to
        // nothing and the entry is skipped.
        if (t_object *target = jpatcher_resolveobj_boxpath(p, boxpath))
            object_method(target, S("applysnapshot"), d);
    }
    // The key array was allocated by the lookup above and is freed here; the symbols in it are
    // not.
    dictionary_freekeys(children, n, keys);
}

void set_valid_later(t_object *p)
{
    // Queued instead of set at once, so the list becomes valid after this restore has returned,
    // not in the middle of its value changes.
    if (t_snapshotlist *x = snapshotlist_of(p))
        qelem_set(x->validq);
}

void jpatcher_applysnapshotpayload(t_object *p, t_dictionary *payload)
{
    if (payload) {
        t_object *hub = hub_of(p);
        t_object *values = nullptr;
        // The patcher's own values go in before its children's snapshots, so where both touch the
        // same state the child's snapshot has the last word. The children do not need the hub.
        if (hub && dictionary_getdictionary(payload, S("valuedictionary"), &values) == 0 && values)
            object_method(hub, S("setvaluedictionary"), values);
        t_object *children = nullptr;
        if (dictionary_getdictionary(payload, S("childsnapshots"), &children) == 0 && children)
            apply_children(p, reinterpret_cast<t_dictionary *>(children));
    }
    // Sent even for a null payload, and after all values are in place, so listeners and boxes see
    // the finished state.
    object_notify(p, S("aftersnapshotrestore"), nullptr);
    for (t_object *box = jpatcher_get_firstobject(p); box; box = jbox_get_nextobject(box))
        jpatcher_aftersnapshotrestorefun(box);
    set_valid_later(p);
}

// The name is not asked for: any name of this patcher's snapshots will do.
void jpatcher_getsearchdata(t_object *p, t_symbol **, t_symbol **origin, t_symbol **type, t_symbol **)
{
    // Name and subtype are not written, and the null they keep accepts any value.
    if (origin)
        *origin = jpatcher_get_name(p);
    if (type)
        *type = S("patcher");
}

t_snapshotlist *jpatcher_get_snapshotlist(t_object *p)
{
    t_object *o = nullptr;
    // Null is a normal result, for example when the list could not be stored; callers test for it.
    if (object_obex_lookup(p, S("jpatcher_snapshotlist"), &o) != 0)
        return nullptr;
    return reinterpret_cast<t_snapshotlist *>(o);
}

t_atom_long jpatcher_backtodefault(t_object *p, t_symbol *, long, t_atom *)
{
    t_object *hub = hub_of(p);
    return hub ? reinterpret_cast<t_atom_long>(object_method(hub, S("backtodefault"))) : 0;
}

template <auto F, int... Codes>
void add_method(t_object *client, const char *name)
{
    // The entry pairs the function with its argument type codes. The final 0 ends the list even if
    // all seven codes are in use.
    const classbuild_method m = ClientBuild::entry<F, Codes...>();
    object_addmethod(client, m.fn, name, m.codes[0], m.codes[1], m.codes[2], m.codes[3], m.codes[4], m.codes[5],
                     m.codes[6], 0);
}

void jpatcher_register_snapshotlist(t_kivclass *c)
{
    classbuild<t_object>(c).addmethod<jpatcher_backtodefault>("backtodefault");
}

// The comma expression turns the call into a value for the constant, so the hook is registered
// during static initialisation. Nothing reads the constant itself.
[[maybe_unused]] const bool s_snapshot_hook =
    (register_class_registration_hook("jpatcher", KIV_CLASSHOOK_JPATCHER_SNAPSHOTS, jpatcher_register_snapshotlist), true);

}  // namespace

void jpatcher_init_snapshotlist(t_jpatcher *jp, t_dictionary *d)
{
    if (g_snapshot_target_flags & 0x8)
        return;
    t_object *p = jpatcher_obj(jp);
    // A_CANT keeps these methods from being sent as ordinary messages; their arguments are passed
    // as raw pointers, without type checks.
    add_method<jpatcher_cansnapshot, A_CANT>(p, "cansnapshot");
    add_method<jpatcher_snapshotname, A_CANT>(p, "snapshotname");
    add_method<jpatcher_createsnapshotpayload, A_CANT>(p, "createsnapshotpayload");
    add_method<jpatcher_applysnapshotpayload, A_CANT>(p, "applysnapshotpayload");
    add_method<jpatcher_getsearchdata, A_CANT>(p, "getsearchdata");
    add_method<jpatcher_get_snapshotlist, A_CANT>(p, "getsnapshotlist");
    // "patcher" fits a single snapshot of this client, "list" the form that
    // snapshotlist_appendtodictionary writes into documents.
    t_symbol *types[2] = {S("patcher"), S("list")};
    t_snapshotlist *x = snapshotlist_setup(p, S("snapshotlist"), object_classname(p), 2, types, d, 0);
    // Kept only where the patcher's freeing finds it: a list that could not
    // be stored there (no memory) goes at once.
    if (x && object_obex_storeflags(p, S("jpatcher_snapshotlist"), reinterpret_cast<t_object *>(x), 1) != KIV_ERR_NONE) {
        // The entry under this name is taken out before the list is freed, or the patcher would
        // keep a pointer to freed memory.
        object_obex_chuck(p, S("snapshotlist"));
        object_free(x);
    }
}

void jpatcher_free_snapshotlist(t_jpatcher *jp)
{
    t_object *p = jpatcher_obj(jp);
    t_snapshotlist *x = jpatcher_get_snapshotlist(p);
    if (!x)
        return;
    // An untitled patcher that was never saved takes the files it wrote
    // with it; nobody could find them again.
    t_symbol *name = jpatcher_get_name(p);
    t_symbol *file = jpatcher_get_filename(p);
    // Both must hold: no file name, and a name that starts with "Untitled". A saved patcher called
    // "Untitled 2" has a file name and keeps its snapshots.
    if ((!file || !*file->s_name) && name && std::strncmp(name->s_name, "Untitled", 8) == 0)
        snapshotlist_deleteallsnapshots(x);
    // The list is known to the patcher under two names; both are removed first so that no lookup
    // can reach it while it is being freed.
    object_obex_chuck(p, S("jpatcher_snapshotlist"));
    object_obex_chuck(p, S("snapshotlist"));
    object_free(x);
}

void jpatcher_snapshot_appendtodictionary(t_object *p, t_dictionary *d)
{
    if (t_snapshotlist *x = jpatcher_get_snapshotlist(p))
        snapshot_guard([x, d] { snapshotlist_appendtodictionary(x, d); });
}

bool jpatcher_has_snapshotlist(t_object *p) { return jpatcher_get_snapshotlist(p) != nullptr; }

bool jpatcher_snapshot_initial_restore(t_object *p)
{
    // A missing list is passed on as null, which the restore answers with 0.
    return snapshot_guard([p] { return snapshotlist_initial_restore(jpatcher_get_snapshotlist(p)); }, false);
}

void jpatcher_snapshot_rewriteorigin(t_object *p)
{
    t_snapshotlist *x = jpatcher_get_snapshotlist(p);
    if (!x)
        return;
    t_symbol *name = jpatcher_get_name(p);
    // The title stands in for a missing or empty name. If that is empty too, the origins stay as
    // they are.
    if (!name || !*name->s_name)
        name = jpatcher_get_title(p);
    if (name && *name->s_name)
        snapshot_guard([x, name] { snapshotlist_rewriteorigin(x, name); });
}

void jpatcher_snapshot_valueschanged(t_object *p, bool visible)
{
    // A change that is not visible is treated like a missing list, so the current snapshot stays
    // valid.
    t_snapshotlist *x = visible ? jpatcher_get_snapshotlist(p) : nullptr;
    if (x)
        snapshot_guard([x] { snapshotlist_devalidate_snapshot(x); });
}
