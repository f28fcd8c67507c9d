// Everything that names a box or patch cord inside a patcher: box ids,
// scripting names, the id and name remapping of a paste, monikers, the log
// of boxes made during an operation, and the temporary marks with which
// operations tag sets of boxes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

// Names are made in buffers of this size (511 characters at most).
constexpr size_t kNameSize = 512;

// The id before the last "." followed by a positive number, and the
// number; false when the name has no such ending.
bool split_instance(t_symbol *name, t_symbol **base, long *n)
{
    // "obj-5.3" gives the base "obj-5" and the number 3. The outputs are written only on success,
    // so a caller must not read them after false.
    if (!name || !name->s_name)
        return false;
    const char *text = name->s_name;
    const char *dot = std::strrchr(text, '.');
    // Stepping back looks only at the characters before the current dot. A dot at the very start
    // ends the search, as nothing is left before it.
    for (; dot; dot = dot == text ? nullptr : static_cast<const char *>(memrchr(text, '.', dot - text))) {
        const char *digits = dot + 1;
        // Nine digits at most keep the value at 999999999 or less, which fits a 32-bit long, so
        // strtol cannot overflow.
        if (!*digits || std::strspn(digits, "0123456789") != std::strlen(digits) || std::strlen(digits) > 9)
            continue;
        long value = std::strtol(digits, nullptr, 10);
        // Instances are counted from 1, so "voice.0" is not split.
        if (value <= 0)
            continue;
        size_t len = static_cast<size_t>(dot - text);
        // The prefix and its terminator must fit the buffer. A longer base is refused rather than
        // cut, since a cut one could name another box.
        if (len >= kNameSize)
            return false;
        char prefix[kNameSize];
        std::memcpy(prefix, text, len);
        prefix[len] = 0;
        *base = gensym(prefix);
        *n = value;
        return true;
    }
    return false;
}

// For a "poly~" box: its instance n - 1, or null.
t_object *poly_instance(t_object *box, long n, bool *ispoly)
{
    // The flag is set apart from the result, so callers can tell a box of another class from a
    // "poly~" that has no such instance; both give null.
    t_object *o = jbox_get_object(box);
    *ispoly = object_classname(o) == psyms().poly;
    if (!*ispoly)
        return nullptr;
    // Names count instances from 1 and the subpatcher query from 0: "voices.1" asks for index 0.
    long index = n - 1;
    return static_cast<t_object *>(object_subpatcher(o, &index, nullptr));
}

// A failed lookup becomes null, which the id lookups below accept and answer with null, so callers
// can pass the result on unchecked.
t_symbol *moniker_sym(t_dictionary *d, const char *key)
{
    t_symbol *s = nullptr;
    return dictionary_getsym(d, gensym(key), &s) == 0 ? s : nullptr;
}

// False for an absent key as well as for a failed read. Callers must test it, since the value
// alone cannot tell a missing number from 0.
bool moniker_long(t_dictionary *d, const char *key, t_atom_long *v)
{
    return dictionary_hasentry(d, gensym(key)) && dictionary_getlong(d, gensym(key), v) == 0;
}

// Null for whatever is not a live dictionary. Callers use this to tell a moniker from a plain
// object, and the validity test has to precede the class name query.
t_dictionary *as_dictionary(t_object *x)
{
    return x && !object_isnogood(x) && object_classname(x) == psyms().dictionary ? reinterpret_cast<t_dictionary *>(x)
                                                                                    : nullptr;
}

t_symbol *box_id_of(t_object *box) { return box && !object_isnogood(box) ? jbox_of(box)->id : nullptr; }

// A moniker: a read-only dictionary of its type and then the given pairs
// (key and value atoms), made whole in one block, as the appends in a row
// to a new read-only dictionary would make it. Every undoable change of a
// box records two, so they are made without the steps of the general
// path.
t_dictionary *new_moniker(t_symbol *type, std::initializer_list<t_atom> rest)
{
    // Room for the type pair and four more pairs, which is exactly what a cord moniker fills. A
    // longer list is refused below, as the copy would run past the end.
    t_atom pairs[2 + 8];
    if (rest.size() > 8)
        return nullptr;
    atom_setsym(pairs, psyms().type);
    atom_setsym(pairs + 1, type);
    std::copy(rest.begin(), rest.end(), pairs + 2);
    // The count is in pairs, not atoms: a cord moniker's eight extra atoms give 1 + 8 / 2 = 5.
    return dictionary_new_unlocked_filled(pairs, static_cast<long>(1 + rest.size() / 2));
}

// Returns the atom by value, so that the pairs of a moniker can be written directly in the braces
// of a new_moniker call.
t_atom sym_atom(t_symbol *s)
{
    t_atom a;
    atom_setsym(&a, s);
    return a;
}

t_atom long_atom(t_atom_long v)
{
    t_atom a;
    atom_setlong(&a, v);
    return a;
}

// A cord has no id of its own here; it is named by the ids of its two boxes with the outlet and
// inlet numbers. The keys must match those that moniker_ends and jpatcher_objectformoniker read
// back.
t_dictionary *line_moniker(t_object *line)
{
    t_object *b1 = nullptr, *b2 = nullptr;
    long outlet = 0, inlet = 0;
    // Without an id at both ends the moniker could not be resolved again, so none is made.
    if (!jpatchline_ends(line, &b1, &outlet, &b2, &inlet) || !box_id_of(b1) || !box_id_of(b2))
        return nullptr;
    return new_moniker(psyms().jpatchline,
                       {sym_atom(psyms().box1), sym_atom(box_id_of(b1)), sym_atom(psyms().outletnum), long_atom(outlet),
                        sym_atom(psyms().box2), sym_atom(box_id_of(b2)), sym_atom(psyms().inletnum), long_atom(inlet)});
}

// The id of a box, or of the box an object sits in (then the moniker names
// the object inside the box).
t_dictionary *box_moniker(t_object *x)
{
    t_symbol *id = nullptr;
    bool firstin = false;
    // A box's "id" attribute reads its record; an undoable move names
    // every moved box twice.
    if (class_is_ui(object_class(x)))
        id = jbox_of(x)->id;
    else if (object_attr_get(x, psyms().id))
        id = object_attr_getsym(x, psyms().id);
    // An object without an id of its own is reached through the box kept in its obex. If that
    // yields no id either, the object cannot be named and the result is null.
    if (!id || id == psyms().empty) {
        t_object *box = nullptr;
        object_obex_lookup(x, psyms().B, &box);
        id = box_id_of(box);
        firstin = true;
    }
    if (!id || id == psyms().empty)
        return nullptr;
    // The extra "isfirstin" entry is what makes jpatcher_objectformoniker return the object inside
    // the box instead of the box with this id.
    if (firstin)
        return new_moniker(psyms().jbox,
                           {sym_atom(psyms().id), sym_atom(id), sym_atom(psyms().isfirstin), long_atom(1)});
    return jpatcher_boxmoniker(id);
}

// Returns the name itself when free, else the first free one of "name[1]", "name[2]" and so on. It
// only finds the name and reserves nothing, so the caller must claim it before asking again.
t_symbol *unique_among(t_symbol *name, bool (*taken)(t_object *, t_symbol *), t_object *p)
{
    if (!taken(p, name))
        return name;
    for (long n = 1;; ++n) {
        t_symbol *candidate = patcher_numbered_name(name, n);
        if (!taken(p, candidate))
            return candidate;
    }
}

bool boxname_taken(t_object *p, t_symbol *name) { return jpatcher_getnamedbox(p, name) != nullptr; }

bool globalname_taken(t_object *p, t_symbol *name)
{
    t_hashtab *names = jpatcher_globalnames();
    void *holder = nullptr;
    // A name held by the asking patcher itself does not count as taken, so a patcher can keep its
    // present name without gaining a number.
    return names && hashtab_lookup(names, name, &holder) == 0 && holder && holder != p;
}

// The box of this patcher that a moniker or a box names, or null.
t_object *box_of_atom(t_object *p, t_object *x)
{
    // A moniker is resolved by its "id" alone; its type is not looked at. A moniker without that
    // entry, such as one of a cord, gives null.
    if (t_dictionary *d = as_dictionary(x))
        return jpatcher_getboxfromid(p, moniker_sym(d, "id"));
    if (!x || object_isnogood(x) || !class_is_ui(object_class(x)))
        return nullptr;
    // Ids are unique only within one patcher. Comparing the box found with the one given rejects a
    // box of another patcher that happens to carry the same id.
    t_object *box = jpatcher_getboxfromid(p, jbox_of(x)->id);
    return box == x ? box : nullptr;
}

// The current level as an unsigned mask, so that the shifts and the complement in the mark
// functions work on plain bits without a sign.
unsigned long long level_bit(t_jpatcher *p) { return static_cast<unsigned long long>(p->tempmark); }

}  // namespace

// ---- Box ids ------------------------------------------------------------------------------

void jpatcher_setboxid(t_jpatcher *p, t_jbox *b, t_symbol *id)
{
    // The old entry has to go before the record's id changes, because that id is the key to it.
    // Otherwise jpatcher_getboxfromid would go on finding the box under its former id.
    if (b->id && b->id != psyms().empty)
        symmap_remove(&p->boxids, b->id, b);
    b->id = id;
    // Nothing here checks that the id is free in this patcher; the caller picks it, for example
    // with jpatcher_newobjid.
    symmap_put(&p->boxids, id, b);
}

// Makes ids from a counter in the patcher and tries them against the id table until one is free.
// The id is not entered in the table; jpatcher_setboxid does that.
extern "C" t_symbol *jpatcher_newobjid(t_object *x) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p)
        return nullptr;
    char text[kNameSize];
    bool prefixed = p->boxidprefix && p->boxidprefix != psyms().empty;
    for (;;) {
        // The counter moves on with every try. With it at 4 and "obj-4" taken, the result is
        // "obj-5" and the counter stands at 6, so a second call before the first id is registered
        // still gets a different one. A prefix "a" would give "obj-a-5".
        t_atom_long n = p->nextboxid++;
        if (prefixed)
            std::snprintf(text, sizeof text, "obj-%s-%lld", p->boxidprefix->s_name, static_cast<long long>(n));
        else
            std::snprintf(text, sizeof text, "obj-%lld", static_cast<long long>(n));
        t_symbol *id = gensym(text);
        if (!symmap_get(&p->boxids, id))
            return id;
    }
}

extern "C" t_object *jpatcher_getboxfromid(t_object *x, t_symbol *id) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    return p && id ? static_cast<t_object *>(symmap_get(&p->boxids, id)) : nullptr;
}

extern "C" t_object *jpatcher_getboxfromid_ex(t_object *x, t_symbol *id, t_object **subpatcher) noexcept
{
    // Cleared before anything else, so the caller finds null there on each path that names no
    // instance.
    if (subpatcher)
        *subpatcher = nullptr;
    // The whole id is tried first: a box whose id really ends in ".2" wins over instance 2 of a
    // box with the shorter id.
    if (t_object *box = jpatcher_getboxfromid(x, id))
        return box;
    t_symbol *base = nullptr;
    long n = 0;
    if (!split_instance(id, &base, &n))
        return nullptr;
    t_object *box = jpatcher_getboxfromid(x, base);
    if (!box)
        return nullptr;
    bool poly = false;
    t_object *sub = poly_instance(box, n, &poly);
    // For a box that is not a "poly~" the number is ignored and the box itself is the answer.
    if (!poly)
        return box;
    // A "poly~" without that instance counts as not found. jpatcher_getnamedbox_ex differs here:
    // it still returns the box.
    if (!sub)
        return nullptr;
    if (subpatcher)
        *subpatcher = sub;
    return box;
}

extern "C" t_object *jpatcher_getpatchline(t_object *x, t_object *box1, long outlet, t_object *box2, long inlet) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p)
        return nullptr;
    t_object *found = nullptr;
    // Compares all four values of each cord and stops at the first match, so with two cords
    // between the same ends the earlier one in the list is returned. Each call walks the list;
    // jpatcher_objectsformonikers avoids that for many cords.
    patcher_find<t_object>(p->linelist, [&](t_object *line) {
        t_object *b1 = nullptr, *b2 = nullptr;
        long o = 0, n = 0;
        if (jpatchline_ends(line, &b1, &o, &b2, &n) && b1 == box1 && o == outlet && b2 == box2 && n == inlet)
            found = line;
        return found != nullptr;
    });
    return found;
}

extern "C" void jpatcher_appendnamechange(t_object *x, t_symbol *oldname, t_symbol *newname) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    // Changes are recorded only while the patcher has a remap dictionary; without one the call
    // does nothing.
    if (p && p->namechanges && oldname && newname)
        dictionary_appendsym(p->namechanges, oldname, newname);
}

extern "C" t_symbol *jpatcher_getnamechange(t_object *x, t_symbol *name) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    t_symbol *changed = nullptr;
    // Both ends of every cord of a document read are looked up here, and
    // a load renames nothing: an empty remap is not searched.
    if (p && p->namechanges && name && dictionary_getentrycount(p->namechanges) > 0 &&
        dictionary_getsym(p->namechanges, name, &changed) == 0)
        return changed;
    // A name without a recorded change comes back as it is, null included, so callers can use the
    // result without asking whether a remap is active.
    return name;
}

// ---- Scripting names -------------------------------------------------------------------------

t_symbol *patcher_numbered_name(t_symbol *base, long n)
{
    char text[kNameSize];
    // The base "osc" with 2 gives "osc[2]". The jpatcher_uniqueboxname and unique_among searches
    // both build their candidates here, so the form stays the same for boxes and patchers.
    std::snprintf(text, sizeof text, "%s[%ld]", base->s_name, n);
    return gensym(text);
}

extern "C" t_object *jpatcher_getnamedbox(t_object *x, t_symbol *name) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    // The empty name means that a box has no scripting name, so it finds nothing.
    if (!p || !name || name == psyms().empty)
        return nullptr;
    return static_cast<t_object *>(symmap_get(&p->scriptingnames, name));
}

// Works as jpatcher_getboxfromid_ex does, on scripting names instead of ids: the whole name first,
// then the name without its ".n" ending.
extern "C" t_object *jpatcher_getnamedbox_ex(t_object *x, t_symbol *name, t_object **subpatcher) noexcept
{
    if (subpatcher)
        *subpatcher = nullptr;
    if (t_object *box = jpatcher_getnamedbox(x, name))
        return box;
    t_symbol *base = nullptr;
    long n = 0;
    if (!split_instance(name, &base, &n))
        return nullptr;
    t_object *box = jpatcher_getnamedbox(x, base);
    if (!box)
        return nullptr;
    bool poly = false;
    t_object *sub = poly_instance(box, n, &poly);
    // The box is returned even when the "poly~" has no such instance; the subpatcher is then null.
    // A caller that needs the instance must test that value, not just the result.
    if (poly && subpatcher)
        *subpatcher = sub;
    return box;
}

extern "C" t_kiv_err jpatcher_getboxnames(t_object *x, long *count, t_symbol ***names) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !count || !names)
        return KIV_ERR_GENERIC;
    *count = 0;
    *names = nullptr;
    // The count and the list were cleared above, so a caller that goes on after a failure sees an
    // empty list unless the key call itself wrote something.
    return symmap_keys(&p->scriptingnames, count, names) ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

// Finds a free scripting name without giving it to a box; the caller must set it. Null, a free
// name, or a first argument that is not a patcher returns the name unchanged.
extern "C" t_symbol *jpatcher_uniqueboxname(t_object *x, t_symbol *name) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !name || !boxname_taken(x, name))
        return name;
    // Naming many boxes of one class would otherwise try every number taken
    // so far for each new box. The numbers below the hint were all taken
    // when it was kept, and no name has been given up since (that clears
    // the hints), so the first free number is never below it.
    auto first = reinterpret_cast<t_ptr_int>(symmap_get(&p->numberedhints, name));
    // A name without a hint reads as 0 and starts at 1. With "osc", "osc[1]" and "osc[2]" taken
    // and the hint at 2, the loop tries 2, then returns "osc[3]" and keeps 3.
    for (long n = first > 0 ? static_cast<long>(first) : 1;; ++n) {
        t_symbol *candidate = patcher_numbered_name(name, n);
        if (!boxname_taken(x, candidate)) {
            // The hint keeps the number just returned, not the next one, because the caller has
            // not claimed the name yet. If it never does, the next call offers the same number
            // again. The number is stored in the pointer itself, so nothing is allocated.
            symmap_put(&p->numberedhints, name, reinterpret_cast<void *>(static_cast<t_ptr_int>(n)));
            return candidate;
        }
    }
}

// The table searched is shared by all patchers, unlike the scripting names of
// jpatcher_uniqueboxname. A name that x already holds is returned as it stands.
extern "C" t_symbol *jpatcher_uniqueglobalpatchername(t_object *x, t_symbol *name) noexcept
{
    if (!name)
        return name;
    return unique_among(name, globalname_taken, x);
}

// The file name comes before the title, and "patcher" serves when neither is set. The buffer must
// hold kNameSize (512) bytes, as that is the limit given to each snprintf; longer names are cut.
extern "C" void jpatcher_namestring(t_object *x, char *text) noexcept
{
    if (!text)
        return;
    t_jpatcher *p = jpatcher_if(x);
    t_symbol *empty = psyms().empty;
    if (p && p->filename && p->filename != empty) {
        std::snprintf(text, kNameSize, "%s", p->filename->s_name);
        for (const char *suffix : {".kivpat", ".kivhelp"}) {
            size_t len = std::strlen(text), slen = std::strlen(suffix);
            // The strict comparison keeps a file named just ".kivpat" from turning into an empty
            // name.
            if (len > slen && std::strcmp(text + len - slen, suffix) == 0) {
                text[len - slen] = 0;
                // One suffix at most is removed: "a.kivhelp.kivpat" becomes "a.kivhelp".
                break;
            }
        }
    } else if (p && p->title && p->title != empty) {
        std::snprintf(text, kNameSize, "%s", p->title->s_name);
    } else {
        std::snprintf(text, kNameSize, "patcher");
    }
}

// ---- Monikers ---------------------------------------------------------------------------------

extern "C" t_dictionary *jpatcher_monikerforobject(t_object *p, t_object *x) noexcept
{
    if (!p || !x || object_isnogood(x))
        return nullptr;
    t_symbol *cls = object_classname(x);
    // Cords and patchers are sorted out before box_moniker, which reads an object of a UI class
    // through a box record.
    if (cls == psyms().jpatchline)
        return line_moniker(x);
    if (jpatcher_is(x)) {
        return new_moniker(psyms().jpatcher, {sym_atom(psyms().id), sym_atom(jpatcher_of(x)->patcherid)});
    }
    return box_moniker(x);
}

// Names the box itself, not the object inside, as there is no "isfirstin" entry. The id is taken
// as given; box_moniker tests for null and empty before calling.
t_dictionary *jpatcher_boxmoniker(t_symbol *id)
{
    return new_moniker(psyms().jbox, {sym_atom(psyms().id), sym_atom(id)});
}

// The id from which jpatcher_boxmoniker makes the same moniker that jpatcher_monikerforobject
// gives for this box. Null for cords, patchers, objects that are not boxes, and boxes without an
// id.
t_symbol *jpatcher_boxmonikerid(t_object *x)
{
    if (!x || object_isnogood(x) || !class_is_ui(object_class(x)) || object_classname(x) == psyms().jpatchline ||
        jpatcher_is(x))
        return nullptr;
    t_symbol *id = jbox_of(x)->id;
    return id && id != psyms().empty ? id : nullptr;
}

extern "C" t_object *jpatcher_objectformoniker(t_object *p, t_object *moniker) noexcept
{
    t_dictionary *d = as_dictionary(moniker);
    // What is not a moniker passes through unchanged, so callers may hand in either an object or
    // its moniker. A null argument therefore gives null.
    if (!d)
        return moniker;
    t_symbol *type = moniker_sym(d, "type");
    if (type == psyms().jbox) {
        t_object *box = jpatcher_getboxfromid(p, moniker_sym(d, "id"));
        t_atom_long firstin = 0;
        // A missing "isfirstin" leaves the box itself as the answer.
        if (box && moniker_long(d, "isfirstin", &firstin) && firstin)
            return jbox_get_object(box);
        return box;
    }
    if (type == psyms().jpatchline) {
        t_atom_long outlet = 0, inlet = 0;
        t_object *b1 = jpatcher_getboxfromid(p, moniker_sym(d, "box1"));
        t_object *b2 = jpatcher_getboxfromid(p, moniker_sym(d, "box2"));
        // All four entries are needed: a cord whose box is gone or whose numbers are missing
        // resolves to null instead of to some other cord.
        if (!b1 || !b2 || !moniker_long(d, "outletnum", &outlet) || !moniker_long(d, "inletnum", &inlet))
            return nullptr;
        return jpatcher_getpatchline(p, b1, static_cast<long>(outlet), b2, static_cast<long>(inlet));
    }
    // Patchers are looked up in the table of all patcher ids, not inside p, so the moniker may
    // name a patcher other than the one given.
    if (type == psyms().jpatcher)
        return jpatcher_frompatcherid(moniker_sym(d, "id"));
    return nullptr;
}

extern "C" long jpatcher_comparemonikers(t_object *, t_object *a, t_object *b) noexcept
{
    if (!a || !b)
        return 0;
    // The same pointer is equal to itself without being read, whether or not it is a dictionary.
    if (a == b)
        return 1;
    t_dictionary *da = as_dictionary(a), *db = as_dictionary(b);
    if (!da || !db)
        return 0;
    t_symbol *type = moniker_sym(da, "type");
    if (!type || type != moniker_sym(db, "type"))
        return 0;
    // Only the ids count. A moniker of a box and one of the object inside it ("isfirstin")
    // therefore compare as equal.
    if (type == psyms().jbox) {
        t_symbol *ia = moniker_sym(da, "id");
        return ia && ia == moniker_sym(db, "id") ? 1 : 0;
    }
    if (type == psyms().jpatchline) {
        // The missing-entry test comes first, so that two monikers that both lack a box do not
        // match as null against null.
        for (const char *key : {"box1", "box2"}) {
            t_symbol *sa = moniker_sym(da, key);
            if (!sa || sa != moniker_sym(db, key))
                return 0;
        }
        for (const char *key : {"outletnum", "inletnum"}) {
            t_atom_long va = 0, vb = 0;
            if (!moniker_long(da, key, &va) || !moniker_long(db, key, &vb) || va != vb)
                return 0;
        }
        return 1;
    }
    return 0;
}

extern "C" long jpatcher_compareboxatoms(t_object *, const t_atom *a, const t_atom *b) noexcept
{
    if (!a || !b)
        return 0;
    if (atom_gettype(a) == A_OBJ && atom_gettype(b) == A_OBJ) {
        auto *oa = static_cast<t_object *>(atom_getobj(a));
        auto *ob = static_cast<t_object *>(atom_getobj(b));
        t_dictionary *da = as_dictionary(oa), *db = as_dictionary(ob);
        // Two monikers are compared by "id", whatever their types. A moniker against a plain
        // object falls to the pointer comparison below and is not resolved to its box.
        if (da && db) {
            t_symbol *ida = moniker_sym(da, "id");
            return ida && ida == moniker_sym(db, "id") ? 1 : 0;
        }
        return oa == ob ? 1 : 0;
    }
    // Symbols are unique per text, so comparing the pointers compares the names. Atoms of
    // different types are never equal.
    if (atom_gettype(a) == A_SYM && atom_gettype(b) == A_SYM)
        return atom_getsym(a) == atom_getsym(b) ? 1 : 0;
    return 0;
}

extern "C" t_object *jpatcher_frompatcherid(t_symbol *id) noexcept
{
    void *p = nullptr;
    t_hashtab *ids = jpatcher_idtable();
    if (!ids || !id || hashtab_lookup(ids, id, &p) != 0)
        return nullptr;
    return static_cast<t_object *>(p);
}

// ---- The new-object log -------------------------------------------------------------------------

void jpatcher_lognewobject(t_jpatcher *p, t_object *box)
{
    if (!p || !p->newobjectslog || !box)
        return;
    void *last = nullptr;
    linklist_last(p->newobjectslog, &last);
    // Only the last entry is compared, so logging one box twice in a row adds it once. Logged
    // again after another box, it gets a second entry.
    if (last != box)
        linklist_append(p->newobjectslog, box);
}

void jpatcher_unlognewobject(t_jpatcher *p, t_object *box)
{
    // The log may hold a box more than once, so removal repeats until the call no longer succeeds.
    // A box that is going away must leave no entry for jpatcher_getnewobjects to hand out.
    if (p && p->newobjectslog)
        while (linklist_chuckobject(p->newobjectslog, box) == 0) {
        }
}

extern "C" t_kiv_err jpatcher_beginlognewobjects(t_object *x) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    // Starting again while a log is open keeps that log and its entries. The calls do not nest:
    // the first jpatcher_endlognewobjects closes it for everyone.
    if (p && !p->newobjectslog) {
        p->newobjectslog = linklist_new_readonly(1);
        if (p->newobjectslog)
            linklist_flags(p->newobjectslog, LINKLIST_FLAG_KEEP);
    }
    return KIV_ERR_NONE;
}

extern "C" long jpatcher_getnewobjectssize(t_object *x) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    return p && p->newobjectslog ? static_cast<long>(linklist_getsize(p->newobjectslog)) : 0;
}

extern "C" t_kiv_err jpatcher_getnewobjects(t_object *x, long *count, t_atom **boxes) noexcept
{
    if (count)
        *count = 0;
    if (boxes)
        *boxes = nullptr;
    long n = jpatcher_getnewobjectssize(x);
    // An empty log is reported as an error, just like a missing one, with the count at 0 and the
    // array null.
    if (!count || !boxes || n <= 0)
        return KIV_ERR_GENERIC;
    // The array is handed over to the caller, who must free it with sysmem; nothing here keeps a
    // pointer to it. The log itself stays open and unchanged.
    auto *atoms = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_atom)));
    if (!atoms)
        return KIV_ERR_GENERIC;
    *count = static_cast<long>(linklist_makeatomarray(jpatcher_of(x)->newobjectslog, n, atoms));
    *boxes = atoms;
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatcher_endlognewobjects(t_object *x) noexcept
{
    if (t_jpatcher *p = jpatcher_if(x)) {
        linklist_chuck(p->newobjectslog);
        // Null means that no log is open. jpatcher_lognewobject tests it, so boxes made from now
        // on are not recorded.
        p->newobjectslog = nullptr;
    }
    return KIV_ERR_NONE;
}

// ---- Temporary marks ----------------------------------------------------------------------------

extern "C" void jpatcher_box_pushtemp(t_object *x) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p)
        return;
    // The patcher holds one set bit, the current level, and each box holds a word with one bit per
    // level. Pushes give 1, 2, 4 and so on, so a nested operation can tag boxes without touching
    // the outer one's marks. A push does not clear marks left on its bit by an earlier operation.
    unsigned long long bit = level_bit(p);
    // Sixty-three levels at most: a deeper push stays on the last bit.
    if (!bit)
        bit = 1;
    else if (!(bit & (1ULL << 62)))
        bit <<= 1;
    p->tempmark = static_cast<t_atom_long>(bit);
}

extern "C" void jpatcher_box_poptemp(t_object *x) noexcept
{
    // Goes back one level: 4, 2, 1, then 0, which means outside any push; a further pop stays at
    // 0. The marks on the boxes are left as they are, so an operation should clear its own before
    // it pops.
    if (t_jpatcher *p = jpatcher_if(x))
        p->tempmark = static_cast<t_atom_long>(level_bit(p) >> 1);
}

extern "C" void jpatcher_box_settemp(t_object *x, t_object *box, long on) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !box)
        return;
    t_jbox *b = jbox_of(box);
    auto marks = static_cast<unsigned long long>(b->tempmarks);
    // Only the current level's bit changes. At level bit 2, a box with marks 5 goes to 7 when set
    // and back to 5 when cleared. Outside any push the bit is 0 and neither case changes anything.
    marks = on ? (marks | level_bit(p)) : (marks & ~level_bit(p));
    b->tempmarks = static_cast<t_atom_long>(marks);
}

extern "C" long jpatcher_box_checktemp(t_object *x, t_object *box) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !box)
        return 0;
    // Sees the current level only: a box tagged by an outer operation reads as 0 here until that
    // level is current again.
    return (static_cast<unsigned long long>(jbox_of(box)->tempmarks) & level_bit(p)) ? 1 : 0;
}

extern "C" void jbox_cleartemp(t_jbox *b) noexcept
{
    // Clears the mark of the patcher's current level; marks of outer levels stay.
    if (b)
        jpatcher_box_settemp(b->patcher, jbox_obj(b), 0);
}

extern "C" void jpatcher_box_cleartemp(t_object *x) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p)
        return;
    // Must run while the level is still pushed. After the pop it would clear the marks of the
    // outer operation instead.
    for (t_jbox *b : patcher_things<t_jbox>(p->boxlist))
        jbox_cleartemp(b);
}

extern "C" long jbox_counttemp(t_object *x) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    long n = 0;
    // Each check gives 0 or 1, so the sum is the number of boxes tagged at the current level, and
    // 0 outside a push.
    if (p)
        patcher_each<t_object>(p->boxlist, [&](t_object *b) { n += jpatcher_box_checktemp(x, b); });
    return n;
}

extern "C" void jpatcher_box_marktemp(t_object *x, long count, t_atom *atoms) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p)
        return;
    // Outside a push the level bit is 0 and marking would silently do nothing, so the mistake is
    // reported instead.
    if (!p->tempmark) {
        bug("jpatcher_box_marktemp: not inside jpatcher_box_pushtemp!");
        return;
    }
    // Adds to the marks already set at this level and clears none. Atoms that name no box of this
    // patcher are skipped.
    for (long i = 0; i < count && atoms; ++i)
        if (t_object *box = jpatcher_box_named(x, atoms + i))
            jpatcher_box_settemp(x, box, 1);
}

// Accepts a box, a moniker of a box, or a symbol. The symbol is read as a box id, not as a
// scripting name.
t_object *jpatcher_box_named(t_object *x, const t_atom *a)
{
    if (atom_gettype(a) == A_OBJ)
        return box_of_atom(x, static_cast<t_object *>(atom_getobj(a)));
    if (atom_gettype(a) == A_SYM)
        return jpatcher_getboxfromid(x, atom_getsym(a));
    return nullptr;
}

namespace {

// A cord by its two ends.
struct CordEnds {
    // Serves as the key of the cord table in jpatcher_objectsformonikers. Two cords with the same
    // four values count as one key.
    t_object *box1;
    long outlet;
    t_object *box2;
    long inlet;
    bool operator==(const CordEnds &o) const
    {
        return box1 == o.box1 && outlet == o.outlet && box2 == o.box2 && inlet == o.inlet;
    }
};

struct CordEndsHash {
    size_t operator()(const CordEnds &e) const
    {
        // The boxes are weighted differently, so a cord and its reverse usually hash apart. Outlet
        // 1 with inlet 0 adds 257, outlet 0 with inlet 1 adds 1. Collisions remain possible and
        // are settled by the comparison above, so each field used here must also be compared
        // there.
        size_t h = std::hash<t_object *>()(e.box1);
        h = h * 31 + std::hash<t_object *>()(e.box2);
        return h * 31 + static_cast<size_t>(e.outlet) * 257 + static_cast<size_t>(e.inlet);
    }
};

// The ends a cord moniker names; false when it names no boxes of the
// patcher or lacks a number.
bool moniker_ends(t_object *p, t_dictionary *d, CordEnds *ends)
{
    // On false the ends may be partly filled, so the caller must not use them.
    t_atom_long outlet = 0, inlet = 0;
    ends->box1 = jpatcher_getboxfromid(p, moniker_sym(d, "box1"));
    ends->box2 = jpatcher_getboxfromid(p, moniker_sym(d, "box2"));
    if (!ends->box1 || !ends->box2 || !moniker_long(d, "outletnum", &outlet) || !moniker_long(d, "inletnum", &inlet))
        return false;
    ends->outlet = static_cast<long>(outlet);
    ends->inlet = static_cast<long>(inlet);
    return true;
}

}  // namespace

std::vector<t_object *> jpatcher_objectsformonikers(t_object *p, long ac, const t_atom *av)
{
    // Entry i of the result always belongs to atom i, with null for what cannot be resolved, so a
    // caller can walk both lists side by side. A negative count gives an empty result.
    std::vector<t_object *> out(static_cast<size_t>(ac > 0 ? ac : 0), nullptr);
    t_jpatcher *jp = jpatcher_if(p);
    // The first cord of the list with those ends, as jpatcher_getpatchline
    // finds it; filled at the first cord moniker.
    std::unordered_map<CordEnds, t_object *, CordEndsHash> cords;
    // A separate flag, because an empty table does not show whether the cords were read: a patcher
    // without cords would be walked again for each moniker.
    bool walked = false;
    for (long i = 0; i < ac; ++i) {
        t_object *m = atom_gettype(av + i) == A_OBJ ? static_cast<t_object *>(atom_getobj(av + i)) : nullptr;
        if (!m || object_isnogood(m))
            continue;
        t_dictionary *d = as_dictionary(m);
        // Only cord monikers use the table. Boxes, patchers and plain objects take the same path
        // as a single lookup, so both functions give the same answer.
        if (!jp || !d || moniker_sym(d, "type") != psyms().jpatchline) {
            out[static_cast<size_t>(i)] = jpatcher_objectformoniker(p, m);
            continue;
        }
        CordEnds ends{};
        if (!moniker_ends(p, d, &ends))
            continue;
        if (!walked) {
            walked = true;
            patcher_each<t_object>(jp->linelist, [&cords](t_object *line) {
                CordEnds e{};
                // emplace leaves an existing key alone, which is what keeps the first of several
                // cords with equal ends.
                if (jpatchline_ends(line, &e.box1, &e.outlet, &e.box2, &e.inlet))
                    cords.emplace(e, line);
            });
        }
        auto found = cords.find(ends);
        out[static_cast<size_t>(i)] = found == cords.end() ? nullptr : found->second;
    }
    return out;
}
