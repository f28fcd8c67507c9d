// Object collections: per class name space and purpose, lists of symbols
// most recent first. The table of collections lives for the whole run;
// every change schedules one save of all of them into the simple
// preferences, so a burst of insertions writes the file once.
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kernel/object/classbuild.h"
#include "kiv/hashtab.h"
#include "kiv/objectcollection.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/editing/editinghooks.h"
#include "patcher/psyms.h"

// Keeps named lists of symbols in memory, grouped into collections that a hash table finds by a
// joined key of name space and purpose, and mirrors them in the simple preferences. A lookup sets
// up the class, table and deferred save when they are missing, brings the saved lists back once
// the preferences can be reached, and makes the collection if there is none. Adding text inserts
// at the front of a list and schedules the save, which later rebuilds the whole saved dictionary
// from the table. The shared state sits in one static struct, and the public calls that change it
// must come from the main thread.
struct t_objectcollection {
    t_object ob;
    t_dictionary *lists;  // list name -> atomarray of symbols, most recent first
};

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

// Only "recent" is held short; other lists keep whatever is added.
constexpr long kRecentLimit = 20;
// Includes the terminating zero, so a joined key holds at most 255 characters; snprintf cuts the
// rest rather than overrun the buffer.
constexpr size_t kKeyChars = 256;

// The class, table and save element are set together by objectcollection_initclass; a null table
// means there is nothing to look up, save or restore into.
struct CollectionState {
    t_kivclass *klass = nullptr;
    t_hashtab *table = nullptr;  // key -> collection; owns them
    t_qelem *save = nullptr;     // the coalesced save
    bool restored = false;
};

CollectionState s_collections;

// Joins the two names with "|", a null one counting as empty text: "audio" and "newobj" give
// "audio|newobj", a null name space gives "|newobj". restore_one depends on this form.
t_symbol *key_of(t_symbol *name_space, t_symbol *purpose)
{
    char key[kKeyChars];
    std::snprintf(key, sizeof key, "%s|%s", name_space ? name_space->s_name : "", purpose ? purpose->s_name : "");
    return gensym(key);
}

// Called directly, since the class is built without a constructor. The lists stay null if the
// dictionary can't be made, which list_of and the insertion check for.
void *collection_new()
{
    auto *x = static_cast<t_objectcollection *>(object_alloc(s_collections.klass));
    if (!x)
        return nullptr;
    x->lists = dictionary_new();
    return x;
}

void collection_free(t_objectcollection *x)
{
    if (x->lists)
        object_free(x->lists);
    x->lists = nullptr;
}

// Hands the new collection to the table, so the returned pointer is borrowed and callers must not
// free it.
t_objectcollection *collection_store(t_symbol *key)
{
    auto *x = static_cast<t_objectcollection *>(collection_new());
    if (!x)
        return nullptr;
    hashtab_store(s_collections.table, key, &x->ob);
    return x;
}

// Gives the stored array itself, not a copy: the insertion edits it in place. Null stands for a
// missing collection or list.
t_atomarray *list_of(t_objectcollection *x, t_symbol *name)
{
    t_object *o = nullptr;
    if (!x || !x->lists || dictionary_getatomarray(x->lists, name, &o) != 0)
        return nullptr;
    return reinterpret_cast<t_atomarray *>(o);
}

void schedule_save()
{
    if (s_collections.save)
        qelem_set(s_collections.save);
}

// Every collection as {list name: [symbols]}, under its key.
void add_saved(t_hashtab_entry *e, t_dictionary *all)
{
    auto *x = reinterpret_cast<t_objectcollection *>(e->value);
    t_symbol *key = e->key;
    t_dictionary *lists = dictionary_new();
    if (!lists)
        return;
    long n = 0;
    t_symbol **names = nullptr;
    dictionary_getkeys_ordered(x->lists, &n, &names);
    for (long i = 0; i < n; ++i)
        if (t_atomarray *l = list_of(x, names[i])) {
            long ac = 0;
            t_atom *av = nullptr;
            atomarray_getatoms(l, &ac, &av);
            dictionary_appendatoms(lists, names[i], ac, av);
        }
    if (names)
        dictionary_freekeys(x->lists, n, names);
    dictionary_appenddictionary(all, key, reinterpret_cast<t_object *>(lists));
}

// The key is split at its first "|". A name that holds a bar itself still comes back under the
// same key: "a|b|c" splits into "a" and "b|c", and key_of joins them to "a|b|c" again.
void restore_one(t_symbol *key, t_dictionary *saved)
{
    const char *bar = std::strchr(key->s_name, '|');
    // A key the save never writes (no "|") names no collection.
    if (!bar)
        return;
    std::string ns(key->s_name, static_cast<size_t>(bar - key->s_name));
    t_objectcollection *x = collection_store(key_of(gensym(ns.c_str()), gensym(bar + 1)));
    if (!x)
        return;
    long n = 0;
    t_symbol **names = nullptr;
    dictionary_getkeys_ordered(saved, &n, &names);
    for (long i = 0; i < n; ++i) {
        long ac = 0;
        t_atom *av = nullptr;
        // An entry that can't be read as atoms is passed over, and the lists after it are still
        // restored.
        if (dictionary_getatoms(saved, names[i], &ac, &av) != 0)
            continue;
        // A hand-edited file may hold more than the insertion rule keeps.
        if (names[i] == sym("recent") && ac > kRecentLimit)
            ac = kRecentLimit;
        dictionary_appendatomarray(x->lists, names[i], reinterpret_cast<t_object *>(atomarray_new(ac, av)));
    }
    if (names)
        dictionary_freekeys(saved, n, names);
}

void run_save(CollectionState *) { objectcollection_save(); }

// Null while no hook is installed or the hook has nothing to give; callers take this as "not yet"
// and leave the preferences alone.
t_dictionary *simpleprefs()
{
    return patcher_editing().simpleprefs ? patcher_editing().simpleprefs() : nullptr;
}

// The saved lists come back once, when the simple preferences are there.
void ensure_restored()
{
    if (s_collections.restored || !simpleprefs())
        return;
    // Set only after the preferences were found, so an earlier call leaves it false and a later
    // lookup tries again. It stays set even when nothing was saved.
    s_collections.restored = true;
    objectcollection_restore();
}

}  // namespace

void objectcollection_save()
{
    KIV_ASSERT_MAIN_THREAD();
    t_dictionary *prefs = simpleprefs();
    t_dictionary *all = prefs && s_collections.table ? dictionary_new() : nullptr;
    if (!all)
        return;
    // The new dictionary is filled before the old entry is deleted, so failing to allocate it
    // leaves the earlier save in place.
    hashtab_funall_typed<add_saved>(s_collections.table, all);
    dictionary_deleteentry(prefs, sym("objectcollection"));
    // The preferences take the dictionary over on success; on failure it is still ours to free.
    if (dictionary_appenddictionary(prefs, sym("objectcollection"), reinterpret_cast<t_object *>(all)) != 0)
        object_free(all);
}

void objectcollection_restore()
{
    KIV_ASSERT_MAIN_THREAD();
    t_dictionary *prefs = simpleprefs();
    t_dictionary *saved = nullptr;
    if (!prefs || !s_collections.table ||
        dictionary_getdictionary(prefs, sym("objectcollection"), reinterpret_cast<t_object **>(&saved)) != 0 || !saved)
        return;
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(saved, &n, &keys);
    for (long i = 0; i < n; ++i) {
        t_dictionary *lists = nullptr;
        if (dictionary_getdictionary(saved, keys[i], reinterpret_cast<t_object **>(&lists)) == 0 && lists)
            restore_one(keys[i], lists);
    }
    if (keys)
        dictionary_freekeys(saved, n, keys);
}

void objectcollection_initclass()
{
    KIV_ASSERT_MAIN_THREAD();
    // The class pointer is stored only after registration succeeds, so a failed attempt is
    // repeated at the next call.
    if (!s_collections.klass) {
        auto b = classbuild<t_objectcollection>::make<nullptr, collection_free>("objectcollection");
        if (b.registerclass("nobox") != 0)
            return;
        s_collections.klass = b.klass();
        s_collections.table = hashtab_new(0);
        s_collections.save = qelem_new_typed<run_save>(&s_collections);
    }
    // Outside the block above on purpose: the preferences may turn up long after the class was
    // made.
    ensure_restored();
}


void objectcollection_test_reset()
{
    // The pending save goes first; run after the clearing, it would write an empty table over the
    // saved lists.
    if (s_collections.save)
        qelem_unset(s_collections.save);
    if (s_collections.table)
        hashtab_clear(s_collections.table);
    s_collections.restored = false;
}


// Both outputs are zeroed before the search, so a missing list leaves a count of 0 and a null
// pointer beside the error. On success the caller gets a copy of the atoms.
t_kiv_err objectcollection_getlist(t_object *collection, t_symbol *list, long *count, t_atom **symbols)
{
    *count = 0;
    *symbols = nullptr;
    t_atomarray *l = list_of(reinterpret_cast<t_objectcollection *>(collection), list);
    if (!l)
        return KIV_ERR_GENERIC;
    atomarray_copyatoms(l, count, symbols);
    return KIV_ERR_NONE;
}

extern "C" t_object *objectcollection_lookup(t_symbol *name_space, t_symbol *purpose) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    objectcollection_initclass();
    if (!s_collections.table)
        return nullptr;
    t_symbol *key = key_of(name_space, purpose);
    void *found = nullptr;
    if (hashtab_lookup(s_collections.table, key, &found) == 0 && found)
        return static_cast<t_object *>(found);
    // A collection made here is not saved by itself; a save is scheduled only once addtext changes
    // a list.
    t_objectcollection *x = collection_store(key);
    return x ? &x->ob : nullptr;
}

// Returns 1 only if the list changed, which addtext uses to decide about saving; it schedules no
// save itself. Null arguments and the empty symbol are refused with 0.
extern "C" long objectcollection_insert_limited(t_object *collection, t_symbol *list, t_symbol *s) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    auto *x = reinterpret_cast<t_objectcollection *>(collection);
    if (!x || !x->lists || !list || !s || s == psyms().empty)
        return 0;
    t_atom a;
    atom_setsym(&a, s);
    t_atomarray *l = list_of(x, list);
    if (!l) {
        t_atomarray *fresh = atomarray_new(1, &a);
        if (!fresh)
            return 0;
        dictionary_appendatomarray(x->lists, list, reinterpret_cast<t_object *>(fresh));
        return 1;
    }
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(l, &ac, &av);
    long found = -1;
    for (long i = 0; i < ac && found < 0; ++i)
        if (atom_gettype(av + i) == A_SYM && atom_getsym(av + i) == s)
            found = i;
    // Already the most recent: nothing moves.
    if (found == 0)
        return 0;
    // A known symbol moves to the front: inserting c into a, b, c, d removes index 2 and gives c,
    // a, b, d. The length stays the same, so only a new symbol needs the limit: a "recent" list of
    // 20 drops index 19 before the insertion and ends at 20 again.
    if (found > 0)
        atomarray_chuckindex(l, found);
    else if (list == sym("recent") && ac >= kRecentLimit)
        atomarray_chuckindex(l, ac - 1);
    atomarray_insertatom(l, &a);
    return 1;
}

extern "C" void objectcollection_addtext(t_symbol *name_space, t_symbol *purpose, t_symbol *list,
                                         t_symbol *text) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // A failed lookup gives null, which the insertion answers with 0, so no save is scheduled.
    if (objectcollection_insert_limited(objectcollection_lookup(name_space, purpose), list, text))
        schedule_save();
}

extern "C" void objectcollection_addobject(t_symbol *name_space, t_symbol *list, t_object *o) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (o)
        objectcollection_addtext(name_space, sym("newobj"), list, object_classname(o));
}
