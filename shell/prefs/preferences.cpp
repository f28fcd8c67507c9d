// Preferences: how any part of the program (or a plug-in) defines one on the
// class of the application object, the on/off kind whose value lives in a
// byte of its owner, the values read and written by name, and the default
// font names served to the kernel.
#include "shell/appstate.h"
#include "shell/prefs/preferences_internal.h"
#include "kernel/object/attr_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/attr.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"

namespace {

// The attribute and type names used below, each looked up once and then kept as symbols.
struct PrefSyms {
    t_symbol *category = gensym("category");
    t_symbol *label = gensym("label");
    t_symbol *style = gensym("style");
    t_symbol *optionpointer = gensym("optionpointer");
    t_symbol *notifier = gensym("notifier");
    t_symbol *invisible = gensym("invisible");
    t_symbol *save = gensym("save");
    t_symbol *type_symbol = gensym("symbol");
    t_symbol *type_long = gensym("long");
    t_symbol *type_pointer = gensym("pointer");
    t_symbol *type_char = gensym("char");
    t_symbol *set = gensym("set");
    t_symbol *get = gensym("get");
    t_symbol *useronly = gensym("useronly");
};

// Nested edits of the user's being applied. Main thread.
long s_useredits = 0;

const PrefSyms &syms()
{
    // Made on the first call instead of at program load, so gensym is not called during static
    // initialization.
    static const PrefSyms made;
    return made;
}

// A preference's own attributes go straight onto the class attribute,
// found once for all of them.
void attrattr_atom(t_kivclass *c, t_object *attr, t_symbol *which, t_symbol *type, const t_atom &value)
{
    // The call takes a pointer to a modifiable atom, so the constant argument is copied first.
    t_atom a = value;
    class_attr_addattr_named(c, attr, which, type, 1, &a);
}

void attrattr_sym(t_kivclass *c, t_object *attr, t_symbol *which, const char *text)
{
    t_atom a;
    atom_setsym(&a, gensym(text));
    attrattr_atom(c, attr, which, syms().type_symbol, a);
}

void attrattr_long(t_kivclass *c, t_object *attr, t_symbol *which, t_atom_long value)
{
    t_atom a;
    atom_setlong(&a, value);
    attrattr_atom(c, attr, which, syms().type_long, a);
}

void attrattr_pointer(t_kivclass *c, t_object *attr, t_symbol *which, void *p)
{
    t_atom a;
    atom_setobj(&a, p);
    attrattr_atom(c, attr, which, syms().type_pointer, a);
}

// An attribute handed to the class, or freed when the class refuses it.
t_object *class_adopt(t_kivclass *c, t_object *attr)
{
    // After a refusal the attribute is gone, so callers must carry on with the returned pointer
    // and not the one they passed in.
    if (attr && class_addattr(c, attr) != 0) {
        object_free(attr);
        return nullptr;
    }
    return attr;
}

// Null while there is no application object; the public functions below test for that before using
// it.
t_object *app() { return reinterpret_cast<t_object *>(kiv_appobject()); }

// The byte an option preference holds its value in; null without one.
char *option_byte(t_object *attr)
{
    // The address was stored in an object atom by attrattr_pointer but points to a plain char. It
    // must only be cast back, never used as an object.
    return static_cast<char *>(static_cast<void *>(object_attr_getobj(attr, syms().optionpointer)));
}

// A preference restored from the file before anyone defined it gets its
// definer's setter: the stored value passes through it once, then it
// stays.
void adopt_accessors(t_object *attr, method getter, method setter)
{
    if (setter) {
        long ac = 0;
        t_atom *av = nullptr;
        t_symbol *name = attr_getname(attr);
        // The stored value came from the user's own file.
        PreferencesUserEdit user;
        // The stored value goes through the setter before the setter is installed, so the
        // definer's own checks and side effects see it. The user-edit scope around it keeps a
        // user-only preference from refusing its own restored value.
        if (object_attr_getvalueof(app(), name, &ac, &av) == 0 && ac > 0)
            dispatch_call<t_kiv_err>(setter, app(), attr, ac, av);
        sysmem_freeptr(av);
        attr_setmethod(attr, syms().set, setter);
    }
    // The getter is replaced last, because the read above must return the restored value and not
    // what the definer's getter would report.
    if (getter)
        attr_setmethod(attr, syms().get, getter);
}

t_object *define_option(t_kivclass *c, const char *name, char *flag, bool always_new)
{
    // With always_new unset, an attribute already on the class is returned as it stands and no
    // second one is made under the same name.
    t_object *attr = always_new ? nullptr : class_attr_get(c, gensym(name));
    if (attr)
        return attr;
    // With a flag byte the attribute gets the accessors that read and write that byte; without one
    // both are null.
    method get = flag ? classbuild<t_object>::getter<preferences_attr_getoption>() : nullptr;
    method set = flag ? classbuild<t_object>::setter<preferences_attr_setoption>() : nullptr;
    return class_adopt(c, attribute_new(name, syms().type_char, 0, get, set));
}

}  // namespace

// ---- Definition -----------------------------------------------------------------------

t_kivclass *preferences_class()
{
    t_object *x = app();
    return x ? object_class(x) : nullptr;
}

void preferences_addattrattrs(t_kivclass *c, const char *name, const char *label, const char *category,
                              const char *style, char *optionpointer, method notifier, long flags)
{
    // The attribute is looked up by name on the class, so it must have been added before this is
    // called. An unknown name is ignored.
    t_object *attr = c && name ? class_attr_get(c, gensym(name)) : nullptr;
    if (!attr)
        return;
    const PrefSyms &s = syms();
    // Labels and categories are shown translated, each as one symbol
    // however many words it has.
    if (category)
        attrattr_sym(c, attr, s.category, str_tr(category));
    if (label)
        attrattr_sym(c, attr, s.label, str_tr(label));
    if (style)
        attrattr_sym(c, attr, s.style, style);
    if (optionpointer)
        attrattr_pointer(c, attr, s.optionpointer, optionpointer);
    if (notifier)
        attrattr_pointer(c, attr, s.notifier, reinterpret_cast<void *>(notifier));
    // Bit 1 hides the preference. Without it, invisible is written as 0 only if the attribute
    // already has it, so a preference first made hidden is shown again when redefined with flags
    // 0, and others gain no needless entry.
    if (flags & 1)
        attrattr_long(c, attr, s.invisible, 1);
    else if (object_attr_get(attr, s.invisible))
        attrattr_long(c, attr, s.invisible, 0);
    // A preference the file kept stays saved whatever its definer says.
    if (!(flags & 2))
        attrattr_long(c, attr, s.save, 1);
}

void preferences_setuseronly(t_kivclass *c, const char *name)
{
    // This only sets a mark. It takes effect in setters that ask preferences_refuses, as
    // preferences_attr_setoption does.
    if (t_object *attr = c && name ? class_attr_get(c, gensym(name)) : nullptr)
        attrattr_long(c, attr, syms().useronly, 1);
}

// A count and not a flag, so that scopes can nest: when an inner one ends the count drops from 2
// to 1 and the outer edit is still in force.
PreferencesUserEdit::PreferencesUserEdit() { ++s_useredits; }
PreferencesUserEdit::~PreferencesUserEdit() { --s_useredits; }

bool preferences_refuses(t_object *attr)
{
    // An edit in progress by the user passes before the mark is read. When the answer is true the
    // error has already been posted, so the caller only has to return without changing anything.
    if (s_useredits > 0 || !attr || !object_attr_getlong(attr, syms().useronly))
        return false;
    object_error(nullptr, "%s: only the user may change this preference, in the Preferences window",
                 attr_getname(attr)->s_name);
    return true;
}

t_kiv_err preferences_attr_getoption(t_object *owner, t_object *attr, long *ac, t_atom **av)
{
    char *byte = option_byte(attr);
    // An option defined without a flag byte keeps its value in the attribute's standard storage.
    if (!byte)
        return attribute_method_get(owner, attr, ac, av);
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return KIV_ERR_OUT_OF_MEM;
    atom_setlong(*av, *byte);
    return KIV_ERR_NONE;
}

t_kiv_err preferences_attr_setoption(t_object *owner, t_object *attr, long ac, t_atom *av)
{
    // The refusal comes first so that it covers both the byte and the standard storage.
    if (preferences_refuses(attr))
        return KIV_ERR_GENERIC;
    char *byte = option_byte(attr);
    if (!byte)
        return attribute_method_set(owner, attr, ac, av);
    // An empty value is accepted without an error and changes nothing; the notifier is not called
    // either.
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    *byte = static_cast<char>(atom_getlong(av));
    // The notifier runs after the byte is written, so code it calls already reads the new value.
    // It receives the byte as stored: 1 arrives as 1, but 256 is narrowed to 0 and arrives as 0.
    // It is called even when the value is the same as before.
    if (t_object *notifier = object_attr_getobj(attr, syms().notifier))
        dispatch_call<void>(reinterpret_cast<method>(static_cast<void *>(notifier)), attr,
                            static_cast<long>(*byte));
    return KIV_ERR_NONE;
}

extern "C" t_object *preferences_class_define(t_kivclass *c, const char *name, const char *type,
                                              const char *label, const char *style, const char *category,
                                              long attrflags, method getter, method setter, long flags) noexcept
{
    if (!c || !name || !name[0])
        return nullptr;
    // No existing attribute is looked for here; a duplicate name is left to class_addattr to
    // accept or refuse. A null or empty type becomes "atom".
    t_object *attr = class_adopt(c, attribute_new(name, gensym(type && type[0] ? type : "atom"), attrflags,
                                                  getter, setter));
    // The descriptive attributes can only follow once the class has taken the attribute, because
    // they find it by name.
    if (attr)
        preferences_addattrattrs(c, name, label, category, style, nullptr, nullptr, flags);
    return attr;
}

extern "C" t_object *preferences_define(const char *name, const char *type, const char *label, const char *style,
                                        const char *category, long attrflags, method getter, method setter,
                                        long flags) noexcept
{
    t_kivclass *c = preferences_class();
    if (!c || !name || !name[0])
        return nullptr;
    t_object *attr = class_attr_get(c, gensym(name));
    // A name not yet on the class takes the plain definition path. An existing one, such as a
    // preference restored from the file, keeps its type and attribute flags and only gets the new
    // description and accessors.
    if (!attr)
        return preferences_class_define(c, name, type, label, style, category, attrflags, getter, setter, flags);
    preferences_addattrattrs(c, name, label, category, style, nullptr, nullptr, flags);
    adopt_accessors(attr, getter, setter);
    return attr;
}

extern "C" t_object *preferences_class_defineoption(t_kivclass *c, const char *name, const char *label,
                                                    const char *category, char *flag, method notify, long flags) noexcept
{
    if (!c || !name || !name[0])
        return nullptr;
    // The address of the flag byte is stored, not its value, so the byte must live as long as the
    // attribute can be read or set.
    t_object *attr = define_option(c, name, flag, true);
    if (attr)
        preferences_addattrattrs(c, name, label, category, "onoff", flag, notify, flags);
    return attr;
}

extern "C" t_object *preferences_defineoption(const char *name, const char *label, const char *category,
                                              char *flag, method notify, long flags) noexcept
{
    t_kivclass *c = preferences_class();
    if (!c || !name || !name[0])
        return nullptr;
    // Unlike the class variant, this reuses an attribute of that name if the application class
    // already has one, and then refreshes its description, flag address and notifier.
    t_object *attr = define_option(c, name, flag, false);
    if (attr)
        preferences_addattrattrs(c, name, label, category, "onoff", flag, notify, flags);
    return attr;
}

// ---- Values -------------------------------------------------------------------------

extern "C" t_atom_long preferences_getlong(const char *name) noexcept
{
    // The result 0 can mean a stored zero, a null name or no application object; callers that must
    // tell them apart can use preferences_getatoms, which returns an error code.
    return app() && name ? object_attr_getlong(app(), gensym(name)) : 0;
}

extern "C" t_kiv_err preferences_setlong(const char *name, t_atom_long value) noexcept
{
    return app() && name ? object_attr_setlong(app(), gensym(name), value) : t_kiv_err{KIV_ERR_GENERIC};
}

extern "C" char preferences_getchar(const char *name) noexcept
{
    return app() && name ? object_attr_getchar(app(), gensym(name)) : 0;
}

extern "C" t_kiv_err preferences_setchar(const char *name, t_atom_long value) noexcept
{
    if (!app() || !name)
        return KIV_ERR_GENERIC;
    // The value is narrowed to a char before it is set, so only its low 8 bits arrive: 257 is set
    // as 1.
    return object_attr_setchar(app(), gensym(name), static_cast<char>(value));
}

extern "C" t_kiv_err preferences_getatoms(const char *name, long *ac, t_atom **av) noexcept
{
    // When the array is allocated by the call, the caller frees it with sysmem_freeptr, as
    // adopt_accessors does.
    return app() && name ? object_attr_getvalueof(app(), gensym(name), ac, av) : t_kiv_err{KIV_ERR_GENERIC};
}

extern "C" t_kiv_err preferences_setatoms(const char *name, long ac, t_atom *av) noexcept
{
    return app() && name ? object_attr_setvalueof(app(), gensym(name), ac, av) : t_kiv_err{KIV_ERR_GENERIC};
}

// ---- Font names ------------------------------------------------------------------------

extern "C" t_symbol *preferences_getdefaultfontname(void) { return gensym("Arial"); }

extern "C" double preferences_getdefaultfontsize(void) { return 12.0; }

extern "C" t_symbol *preferences_getsystemfontname(void) { return gensym("Lato Regular"); }

extern "C" t_symbol *preferences_getsystemfontname_style(long weight, long slant)
{
    // The combined case must be tested first, or weight 1 with slant 1 would match the weight test
    // alone and lose its italic. Values other than 1 count as normal: weight 2 with slant 1 gives
    // "Lato Italic".
    if (weight == 1 && slant == 1)
        return gensym("Lato Heavy Italic");
    if (weight == 1)
        return gensym("Lato Heavy");
    if (slant == 1)
        return gensym("Lato Italic");
    return gensym("Lato Regular");
}
