// The messages of the dict box: the operations it shares with dictwrap
// (setting, appending, parsing, removing and inspecting keys along key
// paths) and the dict-only replies through its outlets.
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/dictutil.h"
#include "kiv/hashtab.h"
#include "kiv/inlet.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"
#include "objects/dict/dictobj_internal.h"

namespace {

// Runs an operation that allocates, turning an exhausted heap into -4:
// no exception leaves a method.
template <typename F>
t_kiv_err guarded(F &&f)
{
    try {
        // The result of f passes through unchanged, so a lambda that wraps a plain send ends with
        // KIV_ERR_NONE just to fit the return type.
        return f();
    } catch (const std::bad_alloc &) {
        return KIV_ERR_OUT_OF_MEM;
    }
}

}  // namespace

// Resolves a key atom to the dictionary that holds the entry, the key inside it and, if asked for,
// an index. A box without a dictionary gives false before anything is parsed, so callers that
// check nothing else rely on this test.
bool dictobj_parsekey(t_dictobj *x, const t_atom *akey, char silent, bool create, bool indexed, t_dictkey *ref)
{
    // A named local, so it lives until the return expression below, and with it the parse, has
    // been evaluated.
    DictSilence silence(silent);
    // The parser takes a pointer to a non-const atom; working on a copy keeps the caller's const
    // atom as it was.
    t_atom a = *akey;
    // Callers read "index >= 0" as "an index was given". With indexed false the parser receives a
    // null pointer, so this -1 is what they see.
    ref->index = -1;
    return x->dictionary && dictobj_key_parse(&x->ob, x->dictionary, &a, create ? 1 : 0, &ref->dict, &ref->key,
                                              indexed ? &ref->index : nullptr) == 0;
}

namespace {

// Key text for error messages. Building the string can throw bad_alloc, so calls to this belong
// inside guarded().
std::string key_text(const t_atom *a)
{
    std::string text;
    dict_keytext(a, text);
    return text;
}

// Frees the objects that converted atoms hold when they were not stored.
void free_converted(long ac, const t_atom *av, const t_atom *src)
{
    // An atom that still holds the same object as its source was passed through by the conversion
    // and belongs to whoever sent it. A different object was made for us, and nobody else will
    // free it.
    for (long i = 0; i < ac; ++i)
        if (av[i].a_type == A_OBJ && av[i].a_w.w_obj && av[i].a_w.w_obj != src[i].a_w.w_obj)
            object_free(av[i].a_w.w_obj);
}

// One converted value stored by its type; false for another type.
bool store_value(t_dictionary *d, t_symbol *key, const t_atom &v)
{
    switch (v.a_type) {
    case A_LONG:
        return dictionary_appendlong(d, key, v.a_w.w_long) == 0;
    case A_FLOAT:
        return dictionary_appendfloat(d, key, v.a_w.w_float) == 0;
    case A_SYM:
        return dictionary_appendsym(d, key, v.a_w.w_sym) == 0;
    case A_OBJ:
        return v.a_w.w_obj && dictionary_appendobject(d, key, v.a_w.w_obj) == 0;
    default:
        return false;
    }
}

// "set key dictionary name" with a registered name: a deep copy of that
// dictionary (held while it is copied); else null.
t_dictionary *named_copy(long ac, const t_atom *av)
{
    // The atoms count from the key: "set a dictionary foo" has ac 3, with the key in av[0], the
    // word in av[1] and the name in av[2]. On null the caller stores the atoms after the key as an
    // ordinary list.
    if (ac < 3 || av[1].a_type != A_SYM || av[1].a_w.w_sym != dictsyms().dictionary || av[2].a_type != A_SYM)
        return nullptr;
    // The clone belongs to the caller, which must hand it to a dictionary or free it.
    return dictobj_findregistered_clone(av[2].a_w.w_sym);
}

enum class Indexed { changed, unchanged, outofrange };

// "set key[i] value": the value converted into place i of the stored
// values. An atom array that owns its objects frees the one replaced; one
// stored value is replaced as a whole (the dictionary frees it).
Indexed set_at_index(t_dictionary *d, t_symbol *key, long index, const t_atom &value)
{
    // The lock covers everything from fetching the values pointer to writing through it, since
    // that pointer leads into the dictionary's own storage.
    dictionary_transaction_lock(d);
    long n = 0;
    t_atom *values = nullptr;
    // Stays the result when the key has no values; doset then returns without an error and without
    // calling dictobj_modify.
    Indexed result = Indexed::unchanged;
    if (dictionary_getatoms_ext(d, key, 0, &n, &values) == 0 && n > 0 && values) {
        // The index is not negative here, because doset takes this route just for an index of 0 or
        // more. With three values, 2 is the last valid place and 3 is out of range.
        if (index >= n) {
            result = Indexed::outofrange;
        } else {
            t_atom v;
            dictobj_convertatoms(1, &value, 0, &v);
            t_object *array = nullptr;
            // Tells a stored atom array, which can be changed in place, from a single value, for
            // which the entry itself must be written anew.
            if (dictionary_getatomarray(d, key, &array) == 0 && array) {
                t_atom old = values[index];
                values[index] = v;
                bool owns = reinterpret_cast<t_atomarray *>(array)->flags & ATOMARRAY_FLAG_FREECHILDREN;
                // The old object is freed after its place has been overwritten, and just when the
                // array owns its children. The last comparison covers setting the very object that
                // is already there, which would otherwise be freed while still stored.
                if (owns && old.a_type == A_OBJ && old.a_w.w_obj && old.a_w.w_obj != v.a_w.w_obj)
                    object_free(old.a_w.w_obj);
            } else {
                dictionary_appendatom(d, key, &v);
            }
            result = Indexed::changed;
        }
    }
    dictionary_transaction_unlock(d);
    return result;
}

// Serves both "set" and "replace"; ac counts the key. One atom stores the empty symbol, two store
// a single value or fill an indexed place, and three or more are either a named dictionary to copy
// or a list. The branches are tested in that order, so the list branch can rely on at least two
// values and no index.
t_kiv_err doset(t_dictobj *x, t_symbol *s, long ac, t_atom *av)
{
    const DictSyms &y = dictsyms();
    t_dictkey ref;
    // The selector matters here alone: "replace" turns on the create flag for the key path, "set"
    // leaves it off.
    if (!dictobj_parsekey(x, &av[0], x->quiet, s == y.replace, true, &ref))
        return KIV_ERR_GENERIC;
    t_dictionary *sub = ref.dict;
    t_symbol *key = ref.key;
    long index = ref.index;
    // An indexed place takes exactly one value, which with the key makes two atoms. "set a[1] 5 6"
    // arrives with ac 3 and is refused before anything is stored.
    if (index >= 0 && ac != 2) {
        object_error(&x->ob, "wrong number of values for setting array member %s", key_text(&av[0]).c_str());
        return KIV_ERR_GENERIC;
    }
    if (ac == 1) {
        dictionary_appendsym(sub, key, y.empty);
    } else if (ac == 2 && index < 0) {
        t_atom v;
        dictobj_convertatoms(1, &av[1], 0, &v);
        // On success the dictionary has taken over a converted object; on failure it is still ours
        // and must be freed before leaving.
        if (!store_value(sub, key, v)) {
            free_converted(1, &v, &av[1]);
            object_error(&x->ob, "can't set key with this data type");
            return KIV_ERR_GENERIC;
        }
    } else if (ac == 2) {
        Indexed r = set_at_index(sub, key, index, av[1]);
        if (r == Indexed::unchanged)
            return KIV_ERR_NONE;
        if (r == Indexed::outofrange) {
            if (!x->quiet)
                object_error(&x->ob, "index out of range for key %s", key_text(&av[0]).c_str());
            return KIV_ERR_GENERIC;
        }
    } else if (t_dictionary *copy = named_copy(ac, av)) {
        // The copy passes to the dictionary when the append succeeds; otherwise it has no other
        // owner and is freed here.
        if (dictionary_appenddictionary(sub, key, &copy->d_ob) != 0)
            object_free(copy);
    } else {
        std::vector<t_atom> values(static_cast<size_t>(ac - 1));
        dictobj_convertatoms(ac - 1, av + 1, 0, values.data());
        if (dictionary_appendatoms(sub, key, ac - 1, values.data()) != 0)
            free_converted(ac - 1, values.data(), av + 1);
    }
    // Passes the dictionary that was changed, which can lie below the top one. Operations on the
    // whole contents pass null instead.
    dictobj_modify(&x->ob, sub);
    return KIV_ERR_NONE;
}

// The values of a key that holds one non-array value, converted as new
// values are; false when an object among them can be neither converted
// nor copied (then nothing may change: the old value dies with the entry).
bool old_values(long n, const t_atom *values, t_atom *out)
{
    // The converted atoms go into a new array that will replace the entry. Any object that the
    // conversion merely passed through still belongs to that entry, so it needs a clone before the
    // entry goes.
    dictobj_convertatoms(n, values, 0, out);
    for (long i = 0; i < n; ++i) {
        // Skips plain values and objects the conversion has already made anew; neither is shared
        // with the old entry.
        if (out[i].a_type != A_OBJ || !out[i].a_w.w_obj || out[i].a_w.w_obj != values[i].a_w.w_obj)
            continue;
        t_object *copy = object_clonable(out[i].a_w.w_obj) ? object_clone(out[i].a_w.w_obj) : nullptr;
        if (!copy) {
            free_converted(i, out, values);
            return false;
        }
        out[i].a_w.w_obj = copy;
    }
    return true;
}

// Appends in one of three ways: onto an existing atom array in place, by building a new array from
// the single old value plus the new ones, or, for a key without values, by handing over to
// dictobj_doset.
t_kiv_err doappend(t_dictobj *x, long ac, t_atom *av)
{
    t_dictkey ref;
    if (!dictobj_parsekey(x, &av[0], x->quiet, true, true, &ref))
        return KIV_ERR_GENERIC;
    t_dictionary *sub = ref.dict;
    t_symbol *key = ref.key;
    long n = 0;
    t_atom *values = nullptr;
    // Allocated before the lock is taken below, so an exhausted heap cannot throw while the
    // dictionary is locked.
    std::vector<t_atom> added(static_cast<size_t>(ac - 1));
    if (dictionary_entryisatomarray(sub, key)) {
        dictobj_convertatoms(ac - 1, av + 1, 0, added.data());
        dictionary_transaction_lock(sub);
        t_object *array = nullptr;
        // "append key" without values leaves the array alone. The order of the tests matters:
        // array is used just after dictionary_getatomarray has succeeded.
        bool appended = ac > 1 && dictionary_getatomarray(sub, key, &array) == 0 &&
                        atomarray_appendatoms(reinterpret_cast<t_atomarray *>(array), ac - 1, added.data()) == 0;
        dictionary_transaction_unlock(sub);
        if (!appended)
            free_converted(ac - 1, added.data(), av + 1);
    } else if (dictionary_getatoms_ext(sub, key, 0, &n, &values) == 0 && n > 0 && values) {
        // Room for the old values followed by the new. If a holds 1 and the message is "append a 2
        // 3", n is 1 and ac is 3, which gives three atoms.
        std::vector<t_atom> all(static_cast<size_t>(n + ac - 1));
        // Must come before dictionary_appendatomarray, which replaces the entry that values points
        // into.
        if (!old_values(n, values, all.data()))
            return KIV_ERR_GENERIC;
        dictobj_convertatoms(ac - 1, av + 1, 0, all.data() + n);
        t_object *array = dict_atomarray_adopt(n + ac - 1, all.data());
        if (!array) {
            // Two calls, because free_converted compares atoms place by place with their source,
            // and the two parts come from different sources.
            free_converted(n, all.data(), values);
            free_converted(ac - 1, all.data() + n, av + 1);
            return KIV_ERR_GENERIC;
        }
        // A successful append hands the array to the dictionary; after a failure it is still ours.
        if (dictionary_appendatomarray(sub, key, array) != 0) {
            object_free(array);
            return KIV_ERR_GENERIC;
        }
    } else {
        // The key path has already been parsed here with the create flag on; dictobj_doset parses
        // it again under "set" and stores the values. "append a" for a key without values
        // therefore stores the empty symbol.
        return dictobj_doset(x, dictsyms().set, ac, av);
    }
    dictobj_modify(&x->ob, sub);
    return KIV_ERR_NONE;
}

}  // namespace

// ---- Operations dict and dictwrap share --------------------------------------------------------

t_kiv_err dictobj_doset(t_dictobj *x, t_symbol *s, long ac, t_atom *av)
{
    // The code behind this reads av[0] and sizes vectors by ac - 1, so at least one atom is a
    // precondition.
    if (!x->dictionary || ac < 1 || !av)
        return KIV_ERR_GENERIC;
    return guarded([&] { return doset(x, s, ac, av); });
}

t_kiv_err dictobj_doappend(t_dictobj *x, t_symbol *, long ac, t_atom *av)
{
    // Stricter than dictobj_doset: the key must be a symbol or a string object, so "append 5 1" is
    // refused before any parsing.
    if (!x->dictionary || ac < 1 || !av || !(av[0].a_type == A_SYM || atomisstring(&av[0])))
        return KIV_ERR_GENERIC;
    return guarded([&] { return doappend(x, ac, av); });
}

bool dictobj_replacecontents(t_dictobj *x, t_dictionary *src)
{
    // Copies the contents into the box's existing dictionary object, so pointers to that object
    // stay good. A null source or the box's own dictionary gives false and changes nothing.
    return src && src != x->dictionary && dictionary_clone_to_existing(src, x->dictionary) == 0;
}

t_kiv_err dictobj_doparse(t_dictobj *x, long ac, t_atom *av)
{
    // Has to start as null: the conversion frees whatever dictionary it finds in this variable
    // before storing a new one.
    t_dictionary *parsed = nullptr;
    dictobj_dictionaryfromatoms_extended(&parsed, nullptr, ac, av);
    // The pointer is tested instead of the return value, since the conversion can return
    // KIV_ERR_NONE for text that gave no dictionary. The box keeps its contents in that case.
    if (!parsed)
        return KIV_ERR_GENERIC;
    dictobj_replacecontents(x, parsed);
    dictobj_modify(&x->ob, nullptr);
    // The contents were cloned into the box's dictionary, so the parsed one is still ours to free.
    object_free(parsed);
    return KIV_ERR_NONE;
}

t_kiv_err dictobj_dosetparse(t_dictobj *x, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    t_dictionary *parsed = nullptr;
    // Skips the key. With nothing after it the count is 0, the conversion refuses, and parsed
    // stays null.
    dictobj_dictionaryfromatoms_extended(&parsed, nullptr, ac - 1, av + 1);
    if (!parsed)
        return KIV_ERR_GENERIC;
    t_atom pair[2] = {av[0], {}};
    atom_setobj(&pair[1], parsed);
    dictobj_doset(x, dictsyms().set, 2, pair);
    dictobj_modify(&x->ob, nullptr);
    // Valid just as long as dictobj_convertatoms gives the entry an object of its own; were parsed
    // itself stored, the entry would point to freed memory after this.
    object_free(parsed);
    return KIV_ERR_NONE;
}

t_kiv_err dictobj_doremove(t_dictobj *x, const t_atom *akey)
{
    t_dictkey ref;
    if (!dictobj_parsekey(x, akey, x->quiet, false, false, &ref))
        return KIV_ERR_GENERIC;
    // With quiet on, a delete that fails is not reported: control goes on to dictobj_modify and
    // returns KIV_ERR_NONE.
    if (dictionary_deleteentry(ref.dict, ref.key) != 0 && !x->quiet) {
        // The wrapper is for key_text, which allocates. Its result is dropped because the method
        // fails in any case.
        guarded([&] {
            object_error(&x->ob, "failed to remove key named '%s'", key_text(akey).c_str());
            return KIV_ERR_NONE;
        });
        return KIV_ERR_GENERIC;
    }
    dictobj_modify(&x->ob, ref.dict);
    return KIV_ERR_NONE;
}

t_kiv_err dictobj_doclone(t_dictobj *x, t_symbol *name)
{
    if (!name)
        return KIV_ERR_GENERIC;
    // Symbols are unique per text, so comparing pointers compares the names.
    if (name == x->name) {
        object_warn(&x->ob, "cannot clone dictionary '%s' to itself.", name->s_name);
        return KIV_ERR_GENERIC;
    }
    t_dictionary *src = dictobj_findregistered_retain(name);
    if (!src)
        return KIV_ERR_GENERIC;
    bool copied = dictobj_replacecontents(x, src);
    // Pairs with the retain above and comes before the result is tested, so both outcomes give the
    // reference back.
    dictobj_release(src);
    if (!copied)
        return KIV_ERR_GENERIC;
    dictobj_modify(&x->ob, nullptr);
    return KIV_ERR_NONE;
}

bool dictobj_docontains(t_dictobj *x, const t_atom *akey)
{
    t_dictkey ref;
    // Silent whatever the box's quiet setting is: a key that is not there is an answer here, not
    // an error.
    return dictobj_parsekey(x, akey, 1, false, false, &ref) && dictionary_hasentry(ref.dict, ref.key);
}

// False means that the key could not be resolved. A resolved key without values still gives true,
// with size 0.
bool dictobj_dosize(t_dictobj *x, const t_atom *akey, t_atom_long *size)
{
    t_dictkey ref;
    if (!dictobj_parsekey(x, akey, x->quiet, false, true, &ref))
        return false;
    *size = 0;
    dictionary_transaction_lock(ref.dict);
    long n = 0;
    t_atom *values = nullptr;
    if (dictionary_getatoms_ext(ref.dict, ref.key, 0, &n, &values) == 0 && values) {
        // Without an index the size is the number of values; with one it is the entry count of the
        // dictionary at that place. If a holds 1 2 3, "a" gives 3 and "a[1]" gives 0, because 2 is
        // no dictionary.
        if (ref.index < 0)
            *size = n;
        else if (ref.index < n && atomisdictionary(&values[ref.index]))
            *size = dictionary_getentrycount(reinterpret_cast<t_dictionary *>(values[ref.index].a_w.w_obj));
    }
    dictionary_transaction_unlock(ref.dict);
    return true;
}

bool dictobj_dotype(t_dictobj *x, const t_atom *akey, t_symbol **type)
{
    t_dictkey ref;
    if (!dictobj_parsekey(x, akey, x->quiet, false, true, &ref))
        return false;
    dictionary_transaction_lock(ref.dict);
    long n = 0;
    t_atom *values = nullptr;
    // The last test also passes for an index of -1, meaning none was given. When nothing is found,
    // *type is left untouched.
    bool found = dictionary_getatoms(ref.dict, ref.key, &n, &values) == 0 && n > 0 && values && ref.index < n;
    // An index selects the type of that one value. Without it a lone value reports its own type,
    // and two or more report "array".
    if (found)
        *type = ref.index >= 0 ? dictobj_atomtotype(&values[ref.index])
                : n == 1       ? dictobj_atomtotype(&values[0])
                               : dictsyms().array;
    dictionary_transaction_unlock(ref.dict);
    return found;
}

// The caller frees the result with dictionary_freekeys and the returned count. Null always comes
// with a count of 0.
t_symbol **dictobj_keys(t_dictobj *x, bool sorted, long *count)
{
    *count = 0;
    t_symbol **keys = nullptr;
    if (!x->dictionary || dictionary_getkeys_ordered(x->dictionary, count, &keys) != 0 || *count <= 0) {
        *count = 0;
        return nullptr;
    }
    if (sorted)
        symbolarray_sort(*count, keys);
    return keys;
}

// The caller frees the result with sysmem_freeptr. Unless all is set, names that symbol_is_unique
// recognises are left out.
t_symbol **dictobj_names(bool all, long *count)
{
    *count = 0;
    long n = 0;
    t_symbol **names = nullptr;
    if (object_register_getnames(dictsyms().dictionary, &n, &names) != 0 || !names)
        return nullptr;
    long kept = 0;
    // Compacts in place: kept never runs ahead of i, so no name is overwritten before it has been
    // read. If the first and third of four names are dropped, the second and fourth move to places
    // 0 and 1.
    for (long i = 0; i < n; ++i)
        if (all || !symbol_is_unique(names[i]))
            names[kept++] = names[i];
    if (kept == 0) {
        sysmem_freeptr(names);
        return nullptr;
    }
    // Just the first kept places are sorted and counted; those behind them hold leftovers.
    symbolarray_sort(kept, names);
    *count = kept;
    return names;
}

void dictobj_clear(t_dictobj *x)
{
    if (!x->dictionary)
        return;
    dictionary_clear(x->dictionary);
    dictobj_modify(&x->ob, nullptr);
}

// ---- The dict box's messages --------------------------------------------------------------------

namespace {

// The outlet call takes a short, so 40000 atoms are sent as the first 32767 instead of wrapping to
// a negative count.
short clamp_count(long n) { return static_cast<short>(n > SHRT_MAX ? SHRT_MAX : n); }

// Sends the name of the dictionary, not its contents; receivers look it up by that name.
void send_name(t_dictobj *x)
{
    t_atom a;
    atom_setsym(&a, x->name);
    outlet_anything(x->outlet_dictionary, dictsyms().dictionary, 1, &a);
}

// The sender of "getkeys" and "getnames": the first symbol as selector and
// the others after it; none: an empty "list".
void send_symbols(void *outlet, long n, t_symbol **syms)
{
    // Must come before syms is touched: dict_getnames passes a null array when there are no names.
    if (n <= 0) {
        outlet_anything(outlet, dictsyms().list, 0, nullptr);
        return;
    }
    // For a, b and c the selector is a and this holds b and c; a single symbol leaves it empty.
    std::vector<t_atom> rest(static_cast<size_t>(n - 1));
    for (long i = 1; i < n; ++i)
        atom_setsym(&rest[static_cast<size_t>(i - 1)], syms[i]);
    outlet_anything(outlet, syms[0], clamp_count(n - 1), rest.data());
}

void dict_bang(t_dictobj *x) { send_name(x); }

void dict_clear(t_dictobj *x) { dictobj_clear(x); }

void dict_clone(t_dictobj *x, t_symbol *name) { dictobj_doclone(x, name); }

void dict_dictionary(t_dictobj *x, t_symbol *name)
{
    // Asked first, while the incoming message is still the current one; dictobj_doclone can set
    // off notifications of its own.
    long inlet = proxy_getinlet(&x->ob);
    dictobj_doclone(x, name);
    // The result of the clone is not consulted. A box sent its own name gets the warning from
    // dictobj_doclone and still passes the name on.
    if (inlet == 0)
        send_name(x);
    dictobj_modify(&x->ob, nullptr);
}

// A key's values from outlet 1 after the key, "nothing" values as 0. The
// values are copied under the dictionary's lock: receivers may change it.
t_kiv_err get_values(t_dictobj *x, t_symbol *key)
{
    // Starts as an empty string, so the error message below can print it even if the call leaves
    // it alone.
    char errtext[DICTIONARY_ERRORTEXT_SIZE] = "";
    long n = 0;
    t_atom *values = nullptr;
    std::vector<t_atom> copy;
    dictionary_transaction_lock(x->dictionary);
    t_kiv_err err = dictionary_get_ex(x->dictionary, key, &n, &values, errtext);
    if (err == 0 && n > 0 && values)
        copy.assign(values, values + n);
    dictionary_transaction_unlock(x->dictionary);
    if (err != 0) {
        if (!x->quiet)
            object_error(&x->ob, "%s", errtext);
        return err;
    }
    if (copy.empty()) {
        if (!x->quiet)
            object_error(&x->ob, "index out of range for key %s", key->s_name);
        return KIV_ERR_GENERIC;
    }
    // Changes the copy; the stored values keep their type.
    for (t_atom &a : copy)
        if (a.a_type == A_NOTHING)
            atom_setlong(&a, 0);
    dictobj_outlet_atoms_prefix(x->outlet_value, key, static_cast<long>(copy.size()), copy.data());
    return KIV_ERR_NONE;
}

void dict_get(t_dictobj *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av || !x->dictionary)
        return;
    t_symbol *key = nullptr;
    // Integer keys are looked up as their decimal text, so "get 5" finds the key "5". An atom of
    // another type leaves key null, and nothing is sent.
    if (av[0].a_type == A_SYM) {
        key = av[0].a_w.w_sym;
    } else if (av[0].a_type == A_LONG) {
        char text[32];
        // The longest 64-bit value takes 20 characters with its sign, so 32 bytes leave room to
        // spare.
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(av[0].a_w.w_long));
        key = gensym(text);
    }
    if (key)
        guarded([&] { return get_values(x, key); });
}

// Also bound to "replace"; the selector s must be passed on, since doset tells the two apart by
// it.
void dict_set(t_dictobj *x, t_symbol *s, long ac, t_atom *av) { dictobj_doset(x, s, ac, av); }
void dict_append(t_dictobj *x, t_symbol *s, long ac, t_atom *av) { dictobj_doappend(x, s, ac, av); }
void dict_parse(t_dictobj *x, t_symbol *, long ac, t_atom *av) { dictobj_doparse(x, ac, av); }
void dict_setparse(t_dictobj *x, t_symbol *, long ac, t_atom *av) { dictobj_dosetparse(x, ac, av); }

void dict_remove(t_dictobj *x, t_symbol *key)
{
    t_atom a;
    atom_setsym(&a, key);
    dictobj_doremove(x, &a);
}

void dict_contains(t_dictobj *x, t_symbol *key)
{
    t_atom a;
    atom_setsym(&a, key);
    outlet_int(x->outlet_keys, dictobj_docontains(x, &a) ? 1 : 0);
}

void dict_getsize(t_dictobj *x, t_symbol *key)
{
    t_atom a;
    atom_setsym(&a, key);
    t_atom_long size = 0;
    // An unresolved key sends nothing, while a key without values sends 0.
    if (!dictobj_dosize(x, &a, &size))
        return;
    atom_setlong(&a, size);
    outlet_anything(x->outlet_value, key, 1, &a);
}

void dict_gettype(t_dictobj *x, t_symbol *key)
{
    t_atom a;
    atom_setsym(&a, key);
    t_symbol *type = nullptr;
    if (!dictobj_dotype(x, &a, &type))
        return;
    atom_setsym(&a, type);
    outlet_anything(x->outlet_value, key, 1, &a);
}

void dict_getkeys(t_dictobj *x, t_atom_long sorted)
{
    long n = 0;
    t_symbol **keys = dictobj_keys(x, sorted != 0, &n);
    // An empty dictionary sends nothing at all, unlike "getnames", which answers with an empty
    // list.
    if (!keys)
        return;
    // Keeps an exhausted heap in send_symbols from skipping the release of the keys below.
    guarded([&] {
        send_symbols(x->outlet_keys, n, keys);
        return KIV_ERR_NONE;
    });
    dictionary_freekeys(x->dictionary, n, keys);
}

void dict_getnames(t_dictobj *x, t_atom_long all)
{
    long n = 0;
    t_symbol **names = dictobj_names(all != 0, &n);
    guarded([&] {
        send_symbols(x->outlet_names, n, names);
        return KIV_ERR_NONE;
    });
    sysmem_freeptr(names);
}

void dict_read(t_dictobj *x, t_symbol *s, long ac, t_atom *av) { dictobj_file_read(x, s, ac, av); }
void dict_write(t_dictobj *x, t_symbol *name) { dictobj_file_write(x, dictsyms().empty, name); }
void dict_writeagain(t_dictobj *x) { dictobj_file_writeagain(x); }
void dict_readagain(t_dictobj *x) { dictobj_file_readagain(x); }
void dict_pull_from_coll(t_dictobj *x, t_symbol *name) { dictobj_pull_from_coll(x, name); }
void dict_push_to_coll(t_dictobj *x, t_symbol *name) { dictobj_push_to_coll(x, name); }

// Saving the box: an embedded dictionary goes with it under "data".
void dict_appendtodictionary(t_dictobj *x, t_dictionary *box)
{
    if (!x->embed || !box || !x->dictionary)
        return;
    // The saved box takes ownership of what it is given, so it gets a clone and this box keeps its
    // live dictionary.
    t_dictionary *copy = dictionary_clone(x->dictionary);
    if (copy && dictionary_appenddictionary(box, dictsyms().data, &copy->d_ob) != 0)
        object_free(copy);
}

void dict_assist(t_dictobj *, void *, long io, long index, char *text)
{
    static const char *const inlets[] = {"dictionary input clones and sends, bang sends",
                                         "dictionary input clones but does not send"};
    static const char *const outlets[] = {"dictionary",
                                          "value for an invidual key in response to the 'get' message",
                                          "list of keys in response to 'getkeys' message",
                                          "list of dictionaries in response to 'getnames' message"};
    const char *help = nullptr;
    // An io of 1 asks about an inlet and 2 about an outlet. The bounds 2 and 4 must match the
    // sizes of the tables above.
    if (io == 1 && index >= 0 && index < 2)
        help = inlets[index];
    else if (io == 2 && index >= 0 && index < 4)
        help = outlets[index];
    if (help && text)
        strncpy_zero(text, help, 512);
}

// The value interface: the dictionary as one object atom.
t_kiv_err dict_getvalueof(t_dictobj *x, long *ac, t_atom **av)
{
    char alloc = 0;
    if (!ac || !av || atom_alloc(ac, av, &alloc) != 0)
        return KIV_ERR_GENERIC;
    // Hands out the live dictionary, not a copy, so whoever receives the atom must not free it.
    atom_setobj(*av, x->dictionary);
    return KIV_ERR_NONE;
}

t_kiv_err dict_setvalueof(t_dictobj *x, long ac, t_atom *av)
{
    if (ac > 0 && av && atomisdictionary(&av[0])) {
        // Copies the contents, so the caller keeps its dictionary. If it is the box's own, as
        // handed out by dict_getvalueof, nothing is copied, but the name is still sent.
        dictobj_replacecontents(x, reinterpret_cast<t_dictionary *>(av[0].a_w.w_obj));
        send_name(x);
    }
    return KIV_ERR_NONE;
}

// Setting and clearing the sticky attribute must use the same symbol, so both get it from here.
t_symbol *sticky_methods() { return gensym("sticky_method"); }

// The method added next carries the attribute "introduced" "7.0.0".
void introduced_next(t_kivclass *c)
{
    t_atom a;
    atom_setsym(&a, gensym("7.0.0"));
    // If the attribute cannot be made, the methods are still added, just without it.
    if (t_object *attr = attribute_new_atoms("introduced", gensym("symbol"), 0, 1, &a))
        class_sticky(c, sticky_methods(), gensym("introduced"), attr);
}

}  // namespace

void dictobj_addmessages(const classbuild<t_dictobj> &b)
{
    t_kivclass *c = b.klass();
    b.addmethod<dict_bang>("bang");
    b.addmethod<dict_clear>("clear");
    b.addmethod<dict_clone>("clone");
    b.addmethod<dict_dictionary>("dictionary");
    b.addmethod<dict_getsize>("getsize");
    b.addmethod<dict_get>("get");
    b.addmethod<dict_set>("set");
    b.addmethod<dict_set>("replace");
    b.addmethod<dict_append>("append");
    b.addmethod<dict_remove>("remove");
    b.addmethod<dict_contains>("contains");
    b.addmethod<dict_getkeys, A_DEFLONG>("getkeys");
    b.addmethod<dict_getnames, A_DEFLONG>("getnames");
    b.addmethod<dict_read>("read");
    b.addmethod<dict_read>("import");
    b.addmethod<dict_write, A_DEFSYM>("write");
    b.addmethod<dict_write, A_DEFSYM>("export");
    b.addmethod<dict_writeagain>("writeagain");
    b.addmethod<dict_readagain>("readagain");
    b.addmethod<dictobj_filechanged, A_CANT>("filechanged");
    b.addmethod<dict_pull_from_coll>("pull_from_coll");
    b.addmethod<dict_push_to_coll>("push_to_coll");
    b.addmethod<dict_appendtodictionary, A_CANT>("appendtodictionary");
    b.addmethod<dict_assist, A_CANT>("assist");
    b.addmethod<stdinletinfo, A_CANT>("inletinfo");
    b.addmethod<dict_getvalueof, A_CANT>("getvalueof");
    b.addmethod<dict_setvalueof, A_CANT>("setvalueof");
    // Order matters from here on: a method that must not carry the attribute belongs above this
    // line, and the clear at the end has to stay last.
    introduced_next(c);
    b.addmethod<dict_gettype>("gettype");
    b.addmethod<dict_parse>("parse");
    b.addmethod<dict_read>("readany");
    b.addmethod<dict_setparse>("setparse");
    class_sticky_clear(c, sticky_methods(), nullptr);
}
