// Named dictionaries: the "dictionary" name group of the registry, key
// paths into nested dictionaries, and atoms that name or hold dictionaries
// on their way into dictionaries and out through outlets.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kiv/atomarray.h"
#include "kiv/dictutil.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "objects/dict/dictobj_internal.h"

// Keeps dictionaries under names in the registry, follows key paths such as a::b into nested
// dictionaries, and converts atoms that hold dictionaries. On the way out a dictionary is sent by
// name, as the pair "dictionary" and name or as one single symbol, and is registered first if the
// send needs a name it lacks. On the way in, such a single symbol is looked up again and the
// dictionary found is cloned. Lookups return a reference the caller must give back. Key parsing
// also reads this per-thread flag, which DictSilence sets and restores around a parse so that a
// failed path posts nothing.
thread_local char s_dictobj_silent = 0;

const DictSyms &dictsyms()
{
    // The function-local static is filled once, even when several threads arrive together; later
    // calls only hand out the finished table. Classes and name groups are compared by symbol
    // pointer, so these entries must come from gensym.
    static const DictSyms s = [] {
        DictSyms y{};
        y.dictionary = gensym("dictionary");
        y.dictwrap = gensym("dictwrap");
        y.atomarray = gensym("atomarray");
        y.string = gensym("string");
        y.array = gensym("array");
        y.modified = gensym("modified");
        y.empty = gensym("");
        y.ph_dictionary = gensym("<dictionary-object>");
        y.ph_atomarray = gensym("<atomarray-object>");
        y.ph_string = gensym("<string-object>");
        y.ph_other = gensym("<other-object>");
        y.null_ = gensym("null");
        y.int_ = gensym("int");
        y.float_ = gensym("float");
        y.symbol_ = gensym("symbol");
        y.list = gensym("list");
        y.box = gensym("box");
        y.nobox = gensym("nobox");
        y.coll = gensym("coll");
        y.store = gensym("store");
        y.hash_d = gensym("#D");
        y.hash_p = gensym("#P");
        y.dirty = gensym("dirty");
        y.data = gensym("data");
        y.name = gensym("name");
        y.editor_closed = gensym("editor_closed");
        y.read = gensym("read");
        y.readany = gensym("readany");
        y.readagain = gensym("readagain");
        y.import_json = gensym("import_json");
        y.import_yaml = gensym("import_yaml");
        y.export_json = gensym("export_json");
        y.export_yaml = gensym("export_yaml");
        y.set = gensym("set");
        y.replace = gensym("replace");
        y.quoted_open = gensym("\"{\"");
        y.quoted_close = gensym("\"}\"");
        y.quoted_colon = gensym("\":\"");
        y.open = gensym("{");
        y.close = gensym("}");
        y.colon = gensym(":");
        return y;
    }();
    return s;
}

bool dict_isa(const void *x, t_symbol *classname)
{
    // The order matters: the class name is read only after the pointer has passed the null and
    // validity checks.
    return x && !object_isnogood(const_cast<void *>(x)) && object_classname(const_cast<void *>(x)) == classname;
}

bool dict_keytext(const t_atom *a, std::string &out)
{
    // On every false return out keeps its old contents, so a caller must test the result before
    // using the text. A float atom is refused, while the long 42 gives "42".
    if (!a)
        return false;
    if (a->a_type == A_SYM && a->a_w.w_sym) {
        out = a->a_w.w_sym->s_name;
        return true;
    }
    if (a->a_type == A_LONG) {
        // The longest value, -9223372036854775808, takes 20 characters and a terminator, so 32
        // bytes cannot cut a number short.
        char text[32];
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(a->a_w.w_long));
        out = text;
        return true;
    }
    if (atomisstring(a)) {
        const char *text = string_getptr(reinterpret_cast<t_string *>(a->a_w.w_obj));
        out = text ? text : "";
        return true;
    }
    return false;
}

t_object *dict_atomarray_adopt(long ac, t_atom *av)
{
    t_atomarray *array = atomarray_new(ac, av);
    // An array that came out shorter than asked counts as a failure. It is freed before the flag
    // below is set, so freeing it leaves the objects in the atoms to the caller.
    if (!array || (ac > 0 && atomarray_getsize(array) != ac)) {
        if (array)
            object_free(array);
        return nullptr;
    }
    // From here on the array owns the objects, and the caller must no longer free them.
    atomarray_flags(array, ATOMARRAY_FLAG_FREECHILDREN);
    return &array->ob;
}

t_object *dict_atomarray_copy(long ac, const t_atom *av)
{
    long n = 0;
    t_atom *copy = nullptr;
    if (ac > 0 && av)
        cloneatoms(ac, av, &n, &copy);
    // With no atoms to copy, n is still 0 and an empty array is asked for. If adoption fails, the
    // cloned objects still belong to this function, so the loop below frees them one by one.
    t_object *array = dict_atomarray_adopt(n, copy);
    if (!array)
        for (long i = 0; i < n; ++i)
            if (copy[i].a_type == A_OBJ && copy[i].a_w.w_obj)
                object_free(copy[i].a_w.w_obj);
    // Only the block of atoms goes here; after a successful adoption the objects in it live on in
    // the array.
    sysmem_freeptr(copy);
    return array;
}

// ---- Registry -------------------------------------------------------------------------

t_dictionary *dictobj_register(t_dictionary *d, t_symbol **name) noexcept
{
    if (!d || !name)
        return nullptr;
    // A null or empty name is replaced by a unique one and written back, which is how callers that
    // pass a null name learn what the dictionary was registered as.
    if (!*name || !(*name)->s_name[0])
        *name = symbol_unique();
    // Callers must go on with the returned pointer: when the name was already taken it is the
    // earlier holder's dictionary, not d, as dictobj_name_set expects.
    return static_cast<t_dictionary *>(object_register(dictsyms().dictionary, *name, d));
}

t_kiv_err dictobj_unregister(t_dictionary *d) noexcept
{
    return d ? object_unregister(d) : static_cast<t_kiv_err>(KIV_ERR_INVALID_PTR);
}

t_dictionary *dictobj_findregistered_retain(t_symbol *name) noexcept
{
    if (!name || !name->s_name[0])
        return nullptr;
    void *found = object_findregistered(dictsyms().dictionary, name);
    // A name counts as found only if its object is still a valid dictionary and the reference
    // could be taken. The caller owns that reference and gives it back with dictobj_release.
    if (!dict_isa(found, dictsyms().dictionary) || object_retain(found) != 0)
        return nullptr;
    return static_cast<t_dictionary *>(found);
}

t_dictionary *dictobj_findregistered_clone(t_symbol *name) noexcept
{
    t_dictionary *d = dictobj_findregistered_retain(name);
    if (!d)
        return nullptr;
    // The reference from the lookup keeps the original alive while it is copied, even if its other
    // holders let go meanwhile. The copy belongs to the caller.
    t_dictionary *copy = dictionary_clone(d);
    object_release(d);
    return copy;
}

t_kiv_err dictobj_release(t_dictionary *d) noexcept
{
    return d ? object_release(d) : static_cast<t_kiv_err>(KIV_ERR_INVALID_PTR);
}

t_symbol *dictobj_namefromptr(t_dictionary *d) noexcept
{
    t_symbol *name_space = nullptr;
    t_symbol *name = nullptr;
    // An object registered in another name group counts as unnamed here, since its name could not
    // be found again among the dictionaries.
    if (!d || object_findregisteredbyptr(&name_space, &name, d) != 0 || name_space != dictsyms().dictionary)
        return nullptr;
    return name;
}

// ---- Keys ---------------------------------------------------------------------------------

namespace {

// The number after the last "[" of the text, or -1 when there is none.
long bracket_number(const std::string &text)
{
    size_t open = text.rfind('[');
    if (open == std::string::npos)
        return -1;
    const char *start = text.c_str() + open + 1;
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(start, &end, 10);
    // "a[2][5]" gives 5, because the search runs from the end; "a[]" and a number too large for a
    // long give -1.
    return end == start || errno == ERANGE ? -1 : n;
}

// The dictionary one segment of a path names in *cur: held under the
// segment's whole text, else (for "name[n]") the dictionary the kernel's
// path lookup finds as value n of name. A segment that names no dictionary
// fails, or with create becomes a new empty dictionary under its text.
bool key_descend(t_object *x, t_dictionary **cur, const std::string &segment, bool create)
{
    t_symbol *s = gensym(segment.c_str());
    t_object *sub = nullptr;
    // The whole text is tried first, so a dictionary stored under the literal key "a[0]" wins over
    // value 0 of "a".
    if (dictionary_getdictionary(*cur, s, &sub) == 0 && sub) {
        *cur = reinterpret_cast<t_dictionary *>(sub);
        return true;
    }
    if (!segment.empty() && segment.back() == ']' && bracket_number(segment) >= 0) {
        long ac = 0;
        t_atom *av = nullptr;
        char errtext[DICTIONARY_ERRORTEXT_SIZE];
        // Anything but one dictionary is no place to go: a number or a
        // missing value must not send the rest of the path to this level.
        if (dictionary_get_ex(*cur, s, &ac, &av, errtext) == 0 && ac == 1 && av && atomisdictionary(av)) {
            *cur = reinterpret_cast<t_dictionary *>(av->a_w.w_obj);
            return true;
        }
    }
    if (!create) {
        if (!s_dictobj_silent)
            object_error(x, "no dictionary named %s, cannot access values", segment.c_str());
        return false;
    }
    t_dictionary *made = dictionary_new();
    if (!made)
        return false;
    // Once appended, the new dictionary belongs to its parent; until then it must be freed here.
    // The full segment text is the key, so creating "a[2]" makes a key spelled exactly that way.
    if (dictionary_appenddictionary(*cur, s, &made->d_ob) != 0) {
        object_free(made);
        return false;
    }
    *cur = made;
    return true;
}

// The last key: "name[n]" gives name and, when asked for, n.
t_symbol *key_last(const std::string &key, long *index)
{
    // Without an index to fill, the brackets are part of the key: "tempo[3]" stays "tempo[3]".
    // With one, the result is "tempo" and 3.
    if (!index || key.empty() || key.back() != ']')
        return gensym(key.c_str());
    size_t open = key.find('[');
    if (open == std::string::npos)
        return gensym(key.c_str());
    const char *start = key.c_str() + open + 1;
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(start, &end, 10);
    // An unreadable or out-of-range number leaves *index as the caller set it, though the brackets
    // are still cut off: "a[x]" gives "a", and the -1 preset in t_dictkey remains.
    if (end != start && errno != ERANGE && n >= INT_MIN && n <= INT_MAX)
        *index = n;
    return gensym(key.substr(0, open).c_str());
}

t_kiv_err key_parse(t_object *x, t_dictionary *d, const t_atom *akey, bool create, t_dictionary **subdict,
                    t_symbol **subkey, long *index)
{
    std::string text;
    if (!dict_keytext(akey, text))
        return KIV_ERR_GENERIC;
    t_dictionary *cur = d;
    size_t start = 0;
    // For "a::b::c[2]" the loop descends into "a" (start becomes 3), then "b" (start becomes 6),
    // and leaves "c[2]" for key_last. A text without "::" skips the loop and is looked up in d
    // itself. The outputs are written only after every segment has resolved.
    for (size_t at = text.find("::"); at != std::string::npos; at = text.find("::", start)) {
        if (!key_descend(x, &cur, text.substr(start, at - start), create))
            return KIV_ERR_GENERIC;
        start = at + 2;
    }
    *subdict = cur;
    *subkey = key_last(start ? text.substr(start) : text, index);
    return KIV_ERR_NONE;
}

}  // namespace

t_kiv_err dictobj_key_parse(t_object *x, t_dictionary *d, t_atom *akey, long create, t_dictionary **subdict,
                            t_symbol **subkey, long *index) noexcept
{
    if (!d || !akey || !subdict || !subkey)
        return KIV_ERR_GENERIC;
    // Building the segment strings can run out of memory, and an exception leaving a noexcept
    // function would end the program, so it becomes an error code.
    try {
        return key_parse(x, d, akey, create != 0, subdict, subkey, index);
    } catch (const std::bad_alloc &) {
        return KIV_ERR_GENERIC;
    }
}

// ---- Atoms --------------------------------------------------------------------------------

namespace {

bool is_singlesym_text(const t_symbol *s)
{
    // A cheap prefix test that spares ordinary symbols the registry's split.
    return s && std::strncmp(s->s_name, "obj:", 4) == 0;
}

t_atom convert_one(const t_atom &a)
{
    const DictSyms &y = dictsyms();
    t_atom out = a;
    if (a.a_type == A_OBJ && a.a_w.w_obj) {
        t_object *o = a.a_w.w_obj;
        bool wrap = dict_isa(o, y.dictwrap);
        // A dictwrap stands for the dictionary it holds, so that dictionary is cloned and not the
        // wrapper; it may be null, hence the test of o below.
        if (wrap)
            o = reinterpret_cast<t_object *>(reinterpret_cast<t_dictobj *>(o)->dictionary);
        // Dictionaries and strings become clones that the receiver of the atom owns. Other
        // objects, such as atom arrays, pass through with the same pointer.
        if (o && (wrap || dict_isa(o, y.dictionary) || dict_isa(o, y.string)))
            atom_setobj(&out, object_clone(o));
    } else if (a.a_type == A_SYM && is_singlesym_text(a.a_w.w_sym)) {
        t_symbol *name_space = nullptr;
        t_symbol *name = nullptr;
        // "obj:dictionary:foo" becomes a clone of the dictionary registered as foo; if none is
        // registered, the symbol is passed on unchanged.
        if (reg_object_singlesym_split(a.a_w.w_sym, &name_space, &name) == 0 && name_space == y.dictionary) {
            if (t_dictionary *copy = dictobj_findregistered_clone(name))
                atom_setobj(&out, copy);
        }
    }
    return out;
}

}  // namespace

void dictobj_convertatoms(long ac, const t_atom *src, long, t_atom *dst) noexcept
{
    // The unnamed length argument is not consulted, so dst must have room for ac atoms.
    if (ac <= 0 || !src || !dst)
        return;
    for (long i = 0; i < ac; ++i)
        dst[i] = convert_one(src[i]);
}

long dictobj_atom_safety(t_atom *a) noexcept
{
    return dictobj_atom_safety_flags(a, 0);
}

long dictobj_atom_safety_flags(t_atom *a, long flags) noexcept
{
    if (!a || a->a_type != A_OBJ)
        return 0;
    const DictSyms &y = dictsyms();
    t_object *o = a->a_w.w_obj;
    // Objects that are not dictionaries cannot be reached by name, so receivers get a placeholder
    // symbol telling only the kind; a null object becomes "<other-object>".
    if (!dict_isa(o, y.dictionary)) {
        atom_setsym(a, dict_isa(o, y.atomarray) ? y.ph_atomarray
                       : dict_isa(o, y.string) ? y.ph_string
                                               : y.ph_other);
        return 1;
    }
    auto *d = reinterpret_cast<t_dictionary *>(o);
    t_symbol *name = dictobj_namefromptr(d);
    // Without flag 1 an unnamed dictionary is not registered, and its atom becomes a plain
    // placeholder.
    if (!name && !(flags & 1)) {
        atom_setsym(a, y.ph_dictionary);
        return 1;
    }
    // With flag 1 an unnamed dictionary gets a unique name and no extra reference, while a named
    // one is retained. The atom's pointer is overwritten below, so a caller that must release that
    // reference has to save the pointer first, as send_safe_copies does.
    if (!name)
        dictobj_register(d, &name);
    else if (flags & 1)
        object_retain(d);
    t_symbol *single = reg_object_singlesym(y.dictionary, name);
    if (!single) {
        error("could not create registered object single symbol for %s", name->s_name);
        // The fallback spells the symbol by hand, giving "obj:dictionary:foo" for foo, and settles
        // for the placeholder if even that runs out of memory.
        try {
            single = gensym((std::string("obj:dictionary:") + name->s_name).c_str());
        } catch (const std::bad_alloc &) {
            single = y.ph_dictionary;
        }
    }
    atom_setsym(a, single);
    return 1;
}

void dictobj_atom_release(t_atom *a) noexcept
{
    // Objects of other classes are left alone. The atom keeps its pointer, so it must not be used
    // as a reference afterwards.
    if (a && a->a_type == A_OBJ && dict_isa(a->a_w.w_obj, dictsyms().dictionary))
        object_release(a->a_w.w_obj);
}

t_symbol *dictobj_atomtotype(const t_atom *a) noexcept
{
    const DictSyms &y = dictsyms();
    if (!a)
        return y.empty;
    switch (a->a_type) {
    case A_NOTHING:
        return y.null_;
    case A_LONG:
        return y.int_;
    case A_FLOAT:
        return y.float_;
    case A_SYM:
        return y.symbol_;
    case A_OBJ: {
        t_object *o = a->a_w.w_obj;
        if (!o || object_isnogood(o))
            return y.empty;
        t_symbol *name = object_classname(o);
        // Objects report their class name, except that an atom array is called "array".
        return name == y.atomarray ? y.array : name;
    }
    default:
        return y.empty;
    }
}

// ---- Sending ---------------------------------------------------------------------------------

namespace {

void send_atoms(void *outlet, t_symbol *prefix, long ac, t_atom *av)
{
    // Outlets take a short count, so a longer list is cut to its first 32767 atoms. A bare cast
    // would turn 40000 into -25536.
    auto n = static_cast<short>(ac > SHRT_MAX ? SHRT_MAX : ac);
    if (prefix)
        outlet_anything(outlet, prefix, n, av);
    else
        outlet_atoms(outlet, n, av);
}

// One dictionary goes as "dictionary" and its name, registered under a
// unique name when it has none; the reference keeps it alive while the
// receivers run.
void send_dictionary(void *outlet, t_symbol *prefix, t_dictionary *d)
{
    const DictSyms &y = dictsyms();
    object_retain(d);
    t_symbol *name = dictobj_namefromptr(d);
    if (!name)
        dictobj_register(d, &name);
    t_atom two[2];
    atom_setsym(&two[0], y.dictionary);
    atom_setsym(&two[1], name);
    send_atoms(outlet, prefix, 2, two);
    object_release(d);
}

// Several atoms headed by an object: the copies carry single symbols. The
// references taken on named dictionaries for the send are given back when
// it returns.
void send_safe_copies(void *outlet, t_symbol *prefix, long ac, const t_atom *av)
{
    std::vector<t_atom> copy(av, av + ac);
    std::vector<t_dictionary *> held;
    // Reserving now means push_back cannot throw once references have been taken, so running out
    // of memory never leaves one behind.
    held.reserve(copy.size());
    for (t_atom &a : copy) {
        // The name must be checked before the conversion, which overwrites the atom and names
        // unnamed dictionaries. Only those already named are retained there, so only they are
        // noted. If one unnamed dictionary appears twice, its first atom registers it and its
        // second is retained and noted.
        if (a.a_type == A_OBJ && dict_isa(a.a_w.w_obj, dictsyms().dictionary) &&
            dictobj_namefromptr(reinterpret_cast<t_dictionary *>(a.a_w.w_obj)))
            held.push_back(reinterpret_cast<t_dictionary *>(a.a_w.w_obj));
        dictobj_atom_safety_flags(&a, 1);
    }
    send_atoms(outlet, prefix, ac, copy.data());
    for (t_dictionary *d : held)
        object_release(d);
}

}  // namespace

void dictobj_outlet_atoms(void *outlet, long ac, t_atom *av) noexcept
{
    dictobj_outlet_atoms_prefix(outlet, nullptr, ac, av);
}

void dictobj_outlet_atoms_prefix(void *outlet, t_symbol *prefix, long ac, t_atom *av) noexcept
{
    if (!outlet || ac < 0 || (ac > 0 && !av))
        return;
    if (prefix && !prefix->s_name[0])
        prefix = nullptr;
    if (ac == 1 && av[0].a_type == A_OBJ) {
        t_object *o = av[0].a_w.w_obj;
        if (!o)
            return;
        if (dict_isa(o, dictsyms().dictionary)) {
            send_dictionary(outlet, prefix, reinterpret_cast<t_dictionary *>(o));
            return;
        }
        // The conversion works on a copy, so the caller's atom still holds its object.
        t_atom safe = av[0];
        dictobj_atom_safety_flags(&safe, 0);
        send_atoms(outlet, prefix, 1, &safe);
        return;
    }
    // The first atom alone decides: a list headed by a number or symbol is sent as it stands,
    // whatever follows.
    if (ac > 1 && av[0].a_type == A_OBJ) {
        try {
            send_safe_copies(outlet, prefix, ac, av);
        } catch (const std::bad_alloc &) {
            // Nothing was sent and no reference is left taken.
        }
        return;
    }
    send_atoms(outlet, prefix, ac, av);
}
