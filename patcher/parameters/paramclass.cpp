// Parameter set-up for object classes: what an object calls in its
// constructor, destructor and notify method to be a parameter, the
// filtering of saved attributes while its box is made, and the wrapped
// messages that turn incoming numbers and lists into parameter values.
#include <cstdarg>
#include <cstring>
#include <string>

#include "kernel/object/classbuild.h"
#include "kiv/attrdict.h"
#include "kiv/dictutil.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "kiv/syslog.h"
#include "patcher/attrdecl.h"
#include "patcher/parameters/paramobject_internal.h"

namespace {

// The functions of one wrapped message, kept per class by message name.
struct wrapped_methods {
    // This entry is filled for plain methods too, so parameter_get_methods finds a class's own
    // function whichever way it was installed.
    method real;
    // Used only while the parameter is enabled. For int and float its return value replaces the
    // incoming number; parameter_default_anything ignores any result.
    method pre;
    // When given, it takes the place of the wrapper's own setting of valueof, so it has to pass
    // the value on itself if the parameter is to follow.
    method post;
};

t_symbol *wrapped_table_key() { return gensym("##parameter_methods##"); }

// A plug-in's function at the type its wrapper calls it with: the one
// place where a stored method is turned back into a typed function.
template <typename F>
F typed(method m)
{
    // Nothing checks F against the stored function. A pre, real or post function with another
    // signature than the one its wrapper names here is called with the wrong arguments.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m));
}

// The symbol "#D" may be bound to an object of another class, or to nothing, so the class name is
// checked before the cast. Outside the making of an object from a dictionary the callers get null
// and skip their work.
t_dictionary *dictionary_being_made()
{
    t_object *d = gensym("#D")->s_thing;
    return d && object_classname(d) == gensym("dictionary") ? reinterpret_cast<t_dictionary *>(d) : nullptr;
}

// An object without the attribute reads 0.
bool enabled(t_object *x) { return object_attr_getlong(x, param_syms().parameter_enable) != 0; }

void set_valueof(t_object *x, long ac, t_atom *av) { object_attr_setvalueof(x, param_syms().valueof, ac, av); }

}  // namespace

// Leaves a dictionary of set-up facts in the object's obex under _parameter_initinfo and makes no
// parameter itself. A second call, or a call once the parameter exists, returns 0 and changes
// nothing, so the first type and flags win. The result is -1 only for a null object or one that
// can get no obex; later failures still return 0.
extern "C" t_kiv_err object_parameter_init_flags(t_object *x, long type, long flags) noexcept
{
    const param_symbols &s = param_syms();
    if (!x || !object_obex_enforce(x))
        return -1;
    if (object_parameter_getparameter(x))
        return 0;
    t_object *kept = nullptr;
    if (object_obex_lookup(x, s._parameter_initinfo, &kept) == 0 && kept)
        return 0;
    // While the object is made from a dictionary, the saved valueof is removed from the saved
    // attributes, or from the top level when there is no such sub-dictionary. Whoever reads that
    // dictionary afterwards no longer finds it.
    if (t_dictionary *d = dictionary_being_made()) {
        t_dictionary *saved = nullptr;
        if (dictionary_getdictionary(d, s.saved_object_attributes, reinterpret_cast<t_object **>(&saved)) == 0 &&
            saved)
            dictionary_deleteentry(saved, s.valueof);
        else
            dictionary_deleteentry(d, s.valueof);
    }
    t_dictionary *info = dictionary_new();
    if (!info)
        return 0;
    // A type of -1 means the object states none, as object_parameter_alloc does; the entry is then
    // missing rather than holding -1.
    if (type != -1)
        dictionary_appendlong(info, s.parameter_type, type);
    bool parameter_class = (object_class(x)->c_flags & KIV_CLASS_FLAG_PARAMETER) != 0;
    bool blob_only = false;
    // The order of these tests decides. A fixed type gives 0 even for a parameter class, a
    // parameter class gives 2 even for a blob, and a blob in another class gives 3. In the
    // remaining case nothing is written. Blob_only stays false for a blob of a parameter class
    // without the fixed-type flag.
    if (flags & PARAM_INIT_FIXEDTYPE) {
        dictionary_appendlong(info, s.parameter_type_enable, 0);
        blob_only = type == PARAM_TYPE_BLOB;
    } else if (parameter_class) {
        dictionary_appendlong(info, s.parameter_type_enable, 2);
    } else if (type == PARAM_TYPE_BLOB) {
        dictionary_appendlong(info, s.parameter_type_enable, 3);
        blob_only = true;
    }
    // A blob-only parameter cannot be mapped, so the attribute is set to 0 and hidden on this one
    // object; the class and its other objects keep theirs.
    if (blob_only && object_attr_get(x, s.parameter_mappable)) {
        object_attr_setlong(x, s.parameter_mappable, 0);
        t_atom one;
        atom_setlong(&one, 1);
        object_attr_attr_setvalueof(x, s.parameter_mappable, s.invisible, 1, &one);
    }
    // Once stored, the dictionary belongs to the obex. It is freed here only when storing failed,
    // as nothing else would hold it then.
    if (object_obex_store(x, s._parameter_initinfo, reinterpret_cast<t_object *>(info)) != 0)
        object_free(info);
    return 0;
}

extern "C" t_kiv_err object_parameter_init(t_object *x, long type) noexcept
{
    return object_parameter_init_flags(x, type, 0);
}

extern "C" t_kiv_err object_parameter_alloc(t_object *x) noexcept
{
    object_parameter_init_flags(x, -1, 0);
    return 0;
}

// Called while the owner goes away. The parameter object itself is not freed: it loses its links
// to the owner and to the owner's valueof attribute, so that it cannot reach memory that is about
// to vanish.
extern "C" t_kiv_err object_parameter_free(t_object *x) noexcept
{
    if (!x)
        return 0;
    const param_symbols &s = param_syms();
    object_parameter_disable_dummy_attrs(x);
    t_param_object *p = param_object_cast(object_parameter_getparameter(x));
    if (p) {
        // The companion keeps listening to its owner: as a placeholder it
        // must still hear the owner go away.
        object_detach_byptr(x, p);
        // The pointers and their cached marks are cleared together; a mark left set would claim
        // that a null pointer is a current lookup.
        p->device = nullptr;
        p->device_cached = 0;
        p->valueof = nullptr;
        p->valueof_cached = 0;
    }
    // The object stops listening to the attribute before the attribute is deleted, while the
    // pointer is still valid.
    if (t_object *valueof = object_attr_get(x, s.valueof)) {
        object_detach_byptr(x, valueof);
        object_deleteattr(x, s.valueof);
    }
    return 0;
}

// Takes the saved valueof dictionary out of the saved attributes and hands it to the caller. The
// object's own obex is searched first, then that of its box, which it finds under the key B. Null
// means that nothing was saved.
extern "C" t_dictionary *object_parameter_process_obex(t_object *x) noexcept
{
    const param_symbols &s = param_syms();
    if (!x)
        return nullptr;
    t_object *saved = nullptr;
    if (object_obex_lookup(x, s.saved_attribute_attributes, &saved) != 0 || !saved) {
        t_object *box = nullptr;
        saved = nullptr;
        if (object_obex_lookup(x, s.B, &box) == 0 && box)
            object_obex_lookup(box, s.saved_attribute_attributes, &saved);
    }
    if (!saved)
        return nullptr;
    auto *d = reinterpret_cast<t_dictionary *>(saved);
    t_dictionary *valueof = nullptr;
    if (dictionary_getdictionary(d, s.valueof, reinterpret_cast<t_object **>(&valueof)) != 0 || !valueof)
        return nullptr;
    // A saved speed limit of integer 0 is replaced by 1.0. The type is tested as well, so a saved
    // float 0. is kept as it is. The old entry is deleted first because the new one has another
    // type.
    t_atom a;
    if (dictionary_hasentry(valueof, s.parameter_speedlim) && dictionary_getatom(valueof, s.parameter_speedlim, &a) == 0 &&
        atom_gettype(&a) == A_LONG && atom_getlong(&a) == 0) {
        dictionary_deleteentry(valueof, s.parameter_speedlim);
        dictionary_appendfloat(valueof, s.parameter_speedlim, 1.0);
    }
    // Chucking removes the entry but leaves its value alive, so the returned dictionary is now the
    // caller's to free. Deleting the entry would free the very thing being returned.
    dictionary_chuckentry(d, s.valueof);
    return valueof;
}

// Handles one entry of a dictionary: keys that begin with the eleven characters "_parameter_" are
// dropped. The value is not freed with the entry, unlike in object_parameter_dictionary_process.
extern "C" void object_parameter_dictionary_preprocess(t_dictionary_entry *entry, t_dictionary *d) noexcept
{
    t_symbol *key = entry ? dictionary_entry_getkey(entry) : nullptr;
    if (key && d && std::strncmp(key->s_name, "_parameter_", 11) == 0)
        dictionary_chuckentry(d, key);
}

extern "C" t_kiv_err object_parameter_dictionary_process(t_object *x, t_dictionary *d) noexcept
{
    if (!x || !d)
        return 0;
    long n = 0;
    t_symbol **keys = nullptr;
    // The keys are gathered into an array first, so deleting entries does not disturb a walk
    // through the dictionary. What is left is then applied to the object as attributes.
    if (dictionary_getkeys_ordered(d, &n, &keys) == 0) {
        for (long i = 0; i < n; ++i)
            if (std::strncmp(keys[i]->s_name, "_parameter_", 11) == 0)
                dictionary_deleteentry(d, keys[i]);  // the value goes too: nobody else holds it
        dictionary_freekeys(d, n, keys);
    }
    attr_dictionary_process(x, d);
    return 0;
}

// Reads the enable state before the object has its attributes, from the dictionary it is being
// made from. Three answers are possible: -1 when nothing was saved, otherwise 0 or 1, so a caller
// must not treat the result as a plain truth value.
extern "C" long object_parameter_getenable_savestate(void) noexcept
{
    const param_symbols &s = param_syms();
    t_dictionary *d = dictionary_being_made();
    t_dictionary *saved = nullptr;
    if (!d || dictionary_getdictionary(d, s.saved_object_attributes, reinterpret_cast<t_object **>(&saved)) != 0 ||
        !saved || !dictionary_hasentry(saved, s.parameter_enable))
        return -1;
    t_atom_long v = 0;
    dictionary_getlong(saved, s.parameter_enable, &v);
    return v != 0 ? 1 : 0;
}

// Turns a notification from the object's parameter into a key and its atoms. Info is cleared
// before the sender is checked, so after a 0 its kind is -1 and its atoms are null. After a 1 the
// atoms, if any, are a block this function does not free; that falls to the caller.
extern "C" long object_parameter_notify(t_object *x, t_symbol *, t_symbol *msg, void *sender, void *data,
                                        t_param_notifyinfo *info) noexcept
{
    if (!info)
        return 0;
    info->kind = -1;
    info->count = 0;
    info->atoms = nullptr;
    t_param_object *p = param_object_cast(sender);
    if (!p)
        return 0;
    const param_symbols &s = param_syms();
    if (msg == s.attr_modified && data) {
        auto *name = static_cast<t_symbol *>(object_method(data, s.getname));
        // Attributes without an information key are passed over silently; -1 is the table's answer
        // for an unknown name.
        t_atom_long key = parameter_info_key(name);
        if (key == -1)
            return 0;
        info->kind = key;
        object_attr_getvalueof(p, name, &info->count, &info->atoms);
        std::string dummy = std::string("_") + name->s_name;
        if (x)
            object_attr_touch(x, gensym(dummy.c_str()));
        return 1;
    }
    // Here data is not a pointer but the new state itself, carried in the pointer's bits. Without
    // memory the answer is still 1 with kind 35, but count stays 0 and atoms null.
    if (msg == s.devicestatechanged) {
        info->kind = 35;
        info->atoms = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (info->atoms) {
            atom_setlong(info->atoms, static_cast<t_atom_long>(reinterpret_cast<t_ptr_int>(data)));
            info->count = 1;
        }
        return 1;
    }
    return 0;
}

// ---- Wrapped messages ---------------------------------------------------------------------

extern "C" void parameter_get_methods(t_kivclass *c, t_symbol *name, long on, method *real, method *pre,
                                      method *post) noexcept
{
    if (real)
        *real = nullptr;
    if (pre)
        *pre = nullptr;
    if (post)
        *post = nullptr;
    auto *table = c ? static_cast<t_hashtab *>(class_extra_lookup(c, wrapped_table_key())) : nullptr;
    void *found = nullptr;
    // A name without an entry of its own falls back to the class's "anything" entry. For an
    // unlisted message "foo" the caller thus gets the functions kept for "anything".
    if (!table || (hashtab_lookup(table, name, &found) != 0 &&
                   hashtab_lookup(table, param_syms().anything, &found) != 0) || !found)
        return;
    auto *w = static_cast<wrapped_methods *>(found);
    if (real)
        *real = w->real;
    // With on at 0 the caller gets just the real function, so a disabled parameter leaves the
    // object behaving as a plain one.
    if (on && pre)
        *pre = w->pre;
    if (on && post)
        *post = w->post;
}

namespace {

struct wrapper_call {
    method real, pre, post;
    bool on;
};

wrapper_call wrapped(t_object *x, t_symbol *name)
{
    // The enable state is read once, before any of the three functions runs. If the object's own
    // method switches parameter_enable, the message under way still ends as it began.
    wrapper_call w{nullptr, nullptr, nullptr, enabled(x)};
    parameter_get_methods(object_class(x), name, w.on, &w.real, &w.pre, &w.post);
    return w;
}

// The installed function of a message name when nothing else is given.
method default_wrapper(t_symbol *name)
{
    // Any name other than these three, "list" included, gets the general wrapper, which tells
    // lists apart by their selector.
    const param_symbols &s = param_syms();
    if (name == s.bang)
        return classbuild<t_object>::entry<parameter_default_bang>().fn;
    if (name == s.int_)
        return classbuild<t_object>::entry<parameter_default_int>().fn;
    if (name == s.float_)
        return classbuild<t_object>::entry<parameter_default_float>().fn;
    return classbuild<t_object>::entry<parameter_default_anything>().fn;
}

// The table is made with the class's first wrapped message and hangs on the class; each entry is
// its own copy of the three functions. On failure whatever was made in this call but not stored is
// freed.
bool keep_wrapped(t_kivclass *c, t_symbol *name, const wrapped_methods &w)
{
    auto *table = static_cast<t_hashtab *>(class_extra_lookup(c, wrapped_table_key()));
    if (!table) {
        if (!(table = hashtab_new(0)))
            return false;
        if (class_extra_store(c, wrapped_table_key(), reinterpret_cast<t_object *>(table)) != 0) {
            object_free(table);
            return false;
        }
    }
    auto *kept = reinterpret_cast<wrapped_methods *>(sysmem_newptr(sizeof(wrapped_methods)));
    if (!kept)
        return false;
    *kept = w;
    // The flag marks the entry as a bare memory block, since it has no object header for the table
    // to free it by.
    if (hashtab_storeflags(table, name, reinterpret_cast<t_object *>(kept), HASHTAB_FLAG_MEMORY) != 0) {
        sysmem_freeptr(kept);
        return false;
    }
    return true;
}

}  // namespace

// The variable arguments must come in a fixed order: the installed function, pre, post, each
// present only if its flag is set, then the type codes as ints ending with 0. With pre and post
// flagged and nothing else, that is pre, post, codes, 0. A plain method takes the codes alone,
// whatever other flags are set; a missing or extra function would shift everything after it.
extern "C" t_kiv_err class_parameter_addmethod(t_kivclass *c, method m, const char *name, long flags, ...) noexcept
{
    if (!c)
        return -2;
    if (!name)
        return 0;
    t_symbol *sname = gensym(name);
    va_list args;
    va_start(args, flags);
    wrapped_methods w{m, nullptr, nullptr};
    method installed = nullptr;
    if (flags & PARAM_ADDMETHOD_PLAIN) {
        installed = m;
        w = {m, nullptr, nullptr};
    } else if (flags & PARAM_ADDMETHOD_INSTALL) {
        installed = va_arg(args, method);
    }
    if (!(flags & PARAM_ADDMETHOD_PLAIN)) {
        if (flags & PARAM_ADDMETHOD_PRE)
            w.pre = va_arg(args, method);
        if (flags & PARAM_ADDMETHOD_POST)
            w.post = va_arg(args, method);
        if (!installed)
            installed = default_wrapper(sname);
    }
    // At most seven codes are read, so the eighth byte stays 0 and ends the string. They are
    // fetched as int because small types are widened when passed as variable arguments.
    char codes[8] = {0};
    for (int i = 0; i < 7; ++i) {
        int code = va_arg(args, int);
        if (code == 0)
            break;
        codes[i] = static_cast<char>(code);
    }
    va_end(args);
    // With this class flag set no message is added, yet the functions are still kept in the table
    // below.
    if (!(c->c_flags & 0x8))
        class_addmethod_internal(c, installed, sname, codes);
    keep_wrapped(c, sname, w);
    return 0;
}

// Pre may change the number, the object's method gets the changed one, and then post or the plain
// setting of valueof follows. If pre turns 200 into 127, both the object and the parameter see
// 127.
extern "C" t_kiv_err parameter_default_int(t_object *x, t_atom_long v) noexcept
{
    wrapper_call w = wrapped(x, param_syms().int_);
    if (w.on && w.pre)
        v = typed<t_atom_long (*)(t_object *, t_atom_long)>(w.pre)(x, v);
    if (w.real)
        typed<void (*)(t_object *, t_atom_long)>(w.real)(x, v);
    if (w.on && w.post) {
        typed<void (*)(t_object *, t_atom_long)>(w.post)(x, v);
    } else if (w.on) {
        t_atom a;
        atom_setlong(&a, v);
        set_valueof(x, 1, &a);
    }
    return 0;
}

// The same sequence as for int: pre's result is what the method, post and the parameter receive.
extern "C" t_kiv_err parameter_default_float(t_object *x, double v) noexcept
{
    wrapper_call w = wrapped(x, param_syms().float_);
    if (w.on && w.pre)
        v = typed<double (*)(t_object *, double)>(w.pre)(x, v);
    if (w.real)
        typed<void (*)(t_object *, double)>(w.real)(x, v);
    if (w.on && w.post) {
        typed<void (*)(t_object *, double)>(w.post)(x, v);
    } else if (w.on) {
        t_atom a;
        atom_setfloat(&a, v);
        set_valueof(x, 1, &a);
    }
    return 0;
}

// Pre gets the same atoms as the object's method, so it can alter a message only by writing into
// them. The number of atoms and the selector stay as they came.
extern "C" t_kiv_err parameter_default_anything(t_object *x, t_symbol *s, long ac, t_atom *av) noexcept
{
    using Gimme = void (*)(t_object *, t_symbol *, long, t_atom *);
    wrapper_call w = wrapped(x, s);
    if (w.on && w.pre)
        typed<Gimme>(w.pre)(x, s, ac, av);
    if (w.real)
        typed<Gimme>(w.real)(x, s, ac, av);
    if (!w.on)
        return 0;
    if (w.post) {
        typed<Gimme>(w.post)(x, s, ac, av);
    } else if (s == param_syms().list) {
        set_valueof(x, ac, av);
    } else {
        // Other messages become a value with the selector in front: "foo 1 2" sets the three atoms
        // foo, 1 and 2. A list is set without its selector. Missing or null arguments leave the
        // selector alone as the value.
        long n = ac > 0 && av ? ac : 0;
        auto *all = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom)) * (n + 1)));
        if (!all)
            return 0;
        atom_setsym(all, s);
        if (n)
            std::memcpy(all + 1, av, sizeof(t_atom) * static_cast<size_t>(n));
        set_valueof(x, n + 1, all);
        sysmem_freeptr(all);
    }
    return 0;
}

// A bang carries no value, so valueof is left untouched and a pre or post function kept for it
// does not run here.
extern "C" t_kiv_err parameter_default_bang(t_object *x) noexcept
{
    wrapper_call w = wrapped(x, param_syms().bang);
    if (w.real)
        typed<void (*)(t_object *)>(w.real)(x);
    return 0;
}

// The partner colour set and the theme's colour call come later; the
// deprecation notice is posted now so that developers hear of it.
extern "C" t_kiv_err class_parameter_register_default_color(t_kivclass *c, t_symbol *attrname,
                                                            t_symbol *colorname) noexcept
{
    if (!c || !attrname)
        return 0;
    cpost("%s (attr %s) is using a deprecated color API and should be updated by the developer.\n",
                c->c_sym ? c->c_sym->s_name : "", attrname->s_name);
    // Without a colour name, or when the class lacks the attribute, the notice above is the sole
    // effect.
    if (class_attr_get(c, attrname) && colorname) {
        t_atom a;
        atom_setsym(&a, colorname);
        class_attr_attr_setvalueof(c, attrname, gensym("dynamiccolor_default"), 1, &a);
    }
    return 0;
}
