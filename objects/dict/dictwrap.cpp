// dictwrap: the dict operations for scripting clients, which call methods
// by name and take one result atom back instead of listening to outlets.
// Every method answers 0 for success and -1 for failure.
#include <new>
#include <vector>

#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/dictutil.h"
#include "kiv/sysmem.h"
#include "objects/dict/dictobj_internal.h"

namespace {

t_kiv_err ok_or_fail(bool ok) { return ok ? KIV_ERR_NONE : KIV_ERR_GENERIC; }

// A new dictwrap (made as one without arguments is, so with a unique
// name) holding a deep copy of the dictionary.
t_object *wrap_copy(t_dictionary *d)
{
    auto *w = static_cast<t_dictobj *>(object_new_typed(dictsyms().nobox, dictsyms().dictwrap, 0, nullptr));
    // The copy is filled into the dictionary the new object already has. If that fails, the whole
    // object is freed, so a caller gets either a complete copy or null, never a partly filled
    // dictwrap.
    if (w && dictionary_clone_to_existing(d, w->dictionary) != 0) {
        object_free(w);
        return nullptr;
    }
    return w ? &w->ob : nullptr;
}

// One value as a result: a dictionary as a new dictwrap of a copy, any
// other atom as it is.
bool value_result(const t_atom &v, t_atom *rv)
{
    // A client that changes the dictwrap it gets here doesn't change the dictionary the value came
    // from. On failure rv is left as it was.
    if (!atomisdictionary(&v)) {
        *rv = v;
        return true;
    }
    t_object *w = wrap_copy(reinterpret_cast<t_dictionary *>(v.a_w.w_obj));
    if (w)
        atom_setobj(rv, w);
    return w != nullptr;
}

// Resolves the key through dictobj_parsekey, then answers with one bare atom or an atom array,
// depending on how many values are stored and whether the key carried an index.
t_kiv_err wrap_get(t_dictobj *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (ac < 1 || !av || !x->dictionary || !rv)
        return KIV_ERR_GENERIC;
    t_dictkey ref;
    if (!dictobj_parsekey(x, &av[0], x->quiet, false, true, &ref))
        return KIV_ERR_GENERIC;
    t_dictionary *sub = ref.dict;
    // values is read in place and not freed here, so the lock has to span the lookup and the
    // copying. Past this point failures are carried in ok instead of returning early, so that
    // every path reaches the unlock.
    dictionary_transaction_lock(sub);
    long n = 0;
    t_atom *values = nullptr;
    bool ok = dictionary_getatoms_ext(sub, ref.key, 0, &n, &values) == 0 && n > 0 && values;
    // A negative index means the key named none. With 10 20 30 stored, index 1 gives 20, index 3
    // fails because 3 < 3 is false, and no index gives an array of all three. A single stored
    // value comes back bare, not as an array of one.
    if (ok && ref.index >= 0)
        ok = ref.index < n && value_result(values[ref.index], rv);
    else if (ok && n == 1)
        ok = value_result(values[0], rv);
    else if (ok) {
        t_object *array = dict_atomarray_copy(n, values);
        // The assignment inside the condition is intended: a failed array copy turns ok false, and
        // so becomes the method's failure.
        if ((ok = array != nullptr))
            atom_setobj(rv, array);
    }
    dictionary_transaction_unlock(sub);
    return ok_or_fail(ok);
}

t_kiv_err wrap_clear(t_dictobj *x, t_symbol *, long, t_atom *, t_atom *)
{
    dictobj_clear(x);
    return KIV_ERR_NONE;
}

t_kiv_err wrap_remove(t_dictobj *x, t_symbol *, long ac, t_atom *av, t_atom *)
{
    return ac > 0 && av ? dictobj_doremove(x, &av[0]) : static_cast<t_kiv_err>(KIV_ERR_GENERIC);
}

t_kiv_err wrap_clone(t_dictobj *x, t_symbol *, long ac, t_atom *av, t_atom *)
{
    // The type test must come first, since w_sym is only meaningful in an atom that holds a
    // symbol.
    return ac > 0 && av && av[0].a_type == A_SYM ? dictobj_doclone(x, av[0].a_w.w_sym) : static_cast<t_kiv_err>(KIV_ERR_GENERIC);
}

// Serves both "set" and "replace"; s is handed on with the arguments.
t_kiv_err wrap_set(t_dictobj *x, t_symbol *s, long ac, t_atom *av, t_atom *) { return dictobj_doset(x, s, ac, av); }
t_kiv_err wrap_append(t_dictobj *x, t_symbol *s, long ac, t_atom *av, t_atom *)
{
    return dictobj_doappend(x, s, ac, av);
}
t_kiv_err wrap_parse(t_dictobj *x, t_symbol *, long ac, t_atom *av, t_atom *) { return dictobj_doparse(x, ac, av); }
t_kiv_err wrap_setparse(t_dictobj *x, t_symbol *, long ac, t_atom *av, t_atom *)
{
    return dictobj_dosetparse(x, ac, av);
}

// Symbols as a new atom array.
t_object *symbols_array(long n, t_symbol **syms)
{
    // An allocation failure becomes null here, which both callers turn into an error result, so
    // the exception doesn't leave the method.
    try {
        std::vector<t_atom> atoms(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i)
            atom_setsym(&atoms[static_cast<size_t>(i)], syms[i]);
        t_atomarray *array = atomarray_new(n, atoms.data());
        return array ? &array->ob : nullptr;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// The flag is optional: with no argument it is false, and any nonzero integer, such as 1 or -1,
// makes it true.
bool flag_argument(long ac, const t_atom *av) { return ac > 0 && av && atom_getlong(&av[0]) != 0; }

t_kiv_err wrap_getkeys(t_dictobj *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    long n = 0;
    t_symbol **keys = dictobj_keys(x, flag_argument(ac, av), &n);
    if (!keys)
        return KIV_ERR_GENERIC;
    t_object *array = symbols_array(n, keys);
    // Released before the result is checked, so the key list is given back on the failure path
    // too. It goes back through the dictionary, unlike the names list in wrap_getnames, which is
    // plain sysmem memory.
    dictionary_freekeys(x->dictionary, n, keys);
    if (!array || !rv)
        return KIV_ERR_GENERIC;
    atom_setobj(rv, array);
    return KIV_ERR_NONE;
}

t_kiv_err wrap_getnames(t_dictobj *, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    long n = 0;
    t_symbol **names = dictobj_names(flag_argument(ac, av), &n);
    // No list of names counts as success here and leaves rv untouched, whereas wrap_getkeys
    // answers a null list with an error.
    if (!names)
        return KIV_ERR_NONE;
    t_object *array = symbols_array(n, names);
    sysmem_freeptr(names);
    if (!array || !rv)
        return KIV_ERR_GENERIC;
    atom_setobj(rv, array);
    return KIV_ERR_NONE;
}

t_kiv_err wrap_contains(t_dictobj *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (ac < 1 || !av || !rv)
        return KIV_ERR_GENERIC;
    // A key that isn't there is an answer of 0, not a failure; the error return is kept for a
    // missing argument or result atom.
    atom_setlong(rv, dictobj_docontains(x, &av[0]) ? 1 : 0);
    return KIV_ERR_NONE;
}

t_kiv_err wrap_getsize(t_dictobj *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (ac < 1 || !av || !rv)
        return KIV_ERR_GENERIC;
    t_atom_long size = 0;
    // A failed lookup is reported as size 0 with a success code, and whatever the call may have
    // left in size is dropped.
    if (!dictobj_dosize(x, &av[0], &size))
        size = 0;
    atom_setlong(rv, size);
    return KIV_ERR_NONE;
}

t_kiv_err wrap_gettype(t_dictobj *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (ac < 1 || !av || !rv)
        return KIV_ERR_GENERIC;
    t_symbol *type = nullptr;
    // The result is a symbol when the type is found and the integer 0 when it isn't, so a caller
    // has to look at the atom's type before reading it.
    if (dictobj_dotype(x, &av[0], &type))
        atom_setsym(rv, type);
    else
        atom_setlong(rv, 0);
    return KIV_ERR_NONE;
}

// The JSON text of the dictionary in the instance's own string object.
t_kiv_err wrap_stringify(t_dictobj *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (!x->dictionary || !rv)
        return KIV_ERR_GENERIC;
    try {
        std::string text = dict_jsontext(x->dictionary);
        // The string object is made on the first call and refilled on later ones. A result kept
        // from an earlier call therefore refers to the same object and shows the newest text.
        if (x->stringify)
            string_replace(x->stringify, text.c_str());
        else
            x->stringify = string_new(text.c_str());
    } catch (const std::bad_alloc &) {
        return KIV_ERR_OUT_OF_MEM;
    }
    // Catches a string_new that gave nothing, which throws no exception.
    if (!x->stringify)
        return KIV_ERR_GENERIC;
    atom_setobj(rv, x->stringify);
    return KIV_ERR_NONE;
}

t_kiv_err wrap_read(t_dictobj *x, t_symbol *s, long ac, t_atom *av, t_atom *)
{
    // Success here means only that the request was passed on; the outcome of the read isn't
    // reported to the client. The same holds for the write and coll methods below.
    dictobj_file_read(x, s, ac, av);
    return KIV_ERR_NONE;
}

t_kiv_err wrap_write(t_dictobj *x, t_symbol *s, long ac, t_atom *av, t_atom *)
{
    // Without a leading symbol argument the file name is passed as null.
    dictobj_file_write(x, s, ac > 0 && av && av[0].a_type == A_SYM ? av[0].a_w.w_sym : nullptr);
    return KIV_ERR_NONE;
}

t_kiv_err wrap_writeagain(t_dictobj *x, t_symbol *, long, t_atom *, t_atom *)
{
    dictobj_file_writeagain(x);
    return KIV_ERR_NONE;
}

t_kiv_err wrap_pull_from_coll(t_dictobj *x, t_symbol *, long ac, t_atom *av, t_atom *)
{
    if (ac < 1 || !av || av[0].a_type != A_SYM)
        return KIV_ERR_GENERIC;
    dictobj_pull_from_coll(x, av[0].a_w.w_sym);
    return KIV_ERR_NONE;
}

t_kiv_err wrap_push_to_coll(t_dictobj *x, t_symbol *, long ac, t_atom *av, t_atom *)
{
    if (ac < 1 || !av || av[0].a_type != A_SYM)
        return KIV_ERR_GENERIC;
    dictobj_push_to_coll(x, av[0].a_w.w_sym);
    return KIV_ERR_NONE;
}

// The setting and the clearing of the sticky attribute must use this same name, or the clearing
// would miss it.
t_symbol *sticky_methods() { return gensym("sticky_method"); }

}  // namespace

void dictwrap_addmessages(const classbuild<t_dictobj> &b)
{
    t_kivclass *c = b.klass();
    b.addmethod<wrap_clear>("clear");
    b.addmethod<wrap_remove>("remove");
    b.addmethod<wrap_clone>("clone");
    b.addmethod<wrap_get>("get");
    b.addmethod<wrap_getkeys>("getkeys");
    b.addmethod<wrap_contains>("contains");
    b.addmethod<wrap_getnames>("getnames");
    b.addmethod<wrap_getsize>("getsize");
    b.addmethod<wrap_gettype>("gettype");
    b.addmethod<wrap_stringify>("stringify");
    // The three import names share one handler, which passes the called name on as s; the two
    // export names do the same with wrap_write.
    b.addmethod<wrap_read>("import_json");
    b.addmethod<wrap_read>("import_yaml");
    b.addmethod<wrap_read>("readany");
    b.addmethod<wrap_write>("export_json");
    b.addmethod<wrap_write>("export_yaml");
    b.addmethod<wrap_writeagain>("writeagain");
    b.addmethod<wrap_pull_from_coll>("pull_from_coll");
    b.addmethod<wrap_push_to_coll>("push_to_coll");
    // The watcher of a file read or written tells its owner.
    b.addmethod<dictobj_filechanged, A_CANT>("filechanged");
    // These accept object atoms (dictionaries) among their arguments.
    if (t_object *attr = attribute_new_parse("atomex", gensym("long"), 0, "1"))
        class_sticky(c, sticky_methods(), gensym("atomex"), attr);
    // The sticky attribute applies to methods added from here until it is cleared, so the order of
    // these lines matters: a method moved out of this stretch would lose "atomex", and one moved
    // in would gain it.
    b.addmethod<wrap_set>("set");
    b.addmethod<wrap_set>("replace");
    b.addmethod<wrap_append>("append");
    b.addmethod<wrap_parse>("parse");
    b.addmethod<wrap_setparse>("setparse");
    // Ends the stretch, so that methods added to the class afterwards don't pick up the attribute.
    class_sticky_clear(c, sticky_methods(), nullptr);
}
