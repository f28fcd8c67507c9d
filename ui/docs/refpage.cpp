// Reference-page names, the documentation flags of methods and attributes,
// and the class-information service (whose lookups give none: the
// documentation dictionaries live outside the program).
#include <cstring>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classcomplete.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/nametab.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/refpage.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "ui/docs/refpage_internal.h"

// Works out which reference page a class name leads to, decides whether a method counts as
// documented, and keeps one provider object whose table can be emptied on request. The naming
// rules sit in page_name, which the exported name calls reach with or without an object to ask.
// The provider lives in s_g: object_refpage_init registers its class before making it, and
// object_refpage_free clears the pointer, after which classinfo_provider gives null and an
// invalidation does nothing. Update notices reach the table through a deferred call.
struct t_classinfo_provider {
    t_object ob;
    t_hashtab *table;  // class name to class information; nothing fills it
    t_object *watched;
};

namespace {

// Main thread only: the one provider, made at start-up.
struct RefpageModule {
    t_kivclass *klass = nullptr;
    t_classinfo_provider *provider = nullptr;
};
RefpageModule s_g;

constexpr size_t kHelpNameChars = 256;
constexpr size_t kPageNameChars = 512;

bool starts_with(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// What the object's "refpagename" method writes, or null when its class
// has none.
bool written_refpagename(t_object *x, char *buffer)
{
    if (!x || !zgetfn(x, KIV_SYM("refpagename")))
        return false;
    // Emptied first, so a method that writes nothing gives an empty name, though the result is
    // still true.
    buffer[0] = 0;
    object_method(x, KIV_SYM("refpagename"), buffer);
    // The buffer must hold kPageNameChars characters, since the last of them is overwritten here
    // to end the string.
    buffer[kPageNameChars - 1] = 0;
    return true;
}

// Chooses by the name's prefix between the name itself, its registered help name and the object's
// own answer. With a null x the object's answer is skipped, and a null name gives the empty
// symbol.
t_symbol *page_name(t_symbol *name, t_object *x)
{
    if (!name)
        return KIV_SYM("");
    const char *n = name->s_name;
    for (const char *own : {"zin.qt.movie", "zin.qt.grab", "zin.qt.record"})
        if (std::strcmp(n, own) == 0)
            return name;
    char help[kHelpNameChars] = "";
    // A name with no help name is its own page, except that "jpatcher" becomes "patcher".
    if (!nametab_helpname(help, name))
        return std::strcmp(n, "jpatcher") == 0 ? KIV_SYM("patcher") : name;
    char written[kPageNameChars] = "";
    if (starts_with(n, "mcs.")) {
        return written_refpagename(x, written) ? gensym(written) : gensym(help);
    }
    if (starts_with(n, "mc.")) {
        // The wrapped classes share their help name with the wrapper.
        char file[512] = "";
        // For example, "mc.foo~" with the file "mc.wrapper~" and the help name "foo~" gives
        // "mc.foo~". The object is not asked in this case.
        if (nametab_filename(file, name) && std::strcmp(file, "mc.wrapper~") == 0)
            return gensym((std::string("mc.") + help).c_str());
        return written_refpagename(x, written) ? gensym(written) : name;
    }
    // An empty answer counts as none here, so the help name takes its place.
    if (written_refpagename(x, written) && written[0])
        return gensym(written);
    return gensym(help);
}

// A null method reads as having the flag off.
long attr_on(t_object *method, const char *name)
{
    return method && object_attr_getlong(method, gensym(name)) != 0;
}

// The help name the object's class gives, empty when it has no method.
std::string help_of(t_object *x)
{
    char help[kHelpNameChars] = "";
    if (x && zgetfn(x, KIV_SYM("helpname")))
        object_method(x, KIV_SYM("helpname"), help);
    help[kHelpNameChars - 1] = 0;
    return help;
}

// Looks for the help name of the object's class in the method's "undocumentedfor" list. Without a
// help name there is nothing to match, so the method is not ruled out.
bool undocumented_for(t_object *x, t_object *method)
{
    const std::string help = help_of(x);
    if (help.empty())
        return false;
    long ac = 0;
    // Starting from null leaves the allocation to the getter, which is why the array is freed
    // below.
    t_atom *av = nullptr;
    if (object_attr_getvalueof(method, KIV_SYM("undocumentedfor"), &ac, &av) != KIV_ERR_NONE || !av)
        return false;
    bool found = false;
    // Reads at most 32 entries. The type is tested before the symbol is fetched, so other kinds of
    // atom are passed over.
    for (long i = 0; i < ac && i < 32 && !found; ++i)
        found = atom_gettype(av + i) == A_SYM && help == atom_getsym(av + i)->s_name;
    sysmem_freeptr(av);
    return found;
}

// ---- The class-information provider --------------------------------------------------------

void invalidate_deferred(t_classinfo_provider *, t_symbol *, long, t_atom *) { classinfo_provider_invalidate(); }

t_kiv_err provider_notify(t_classinfo_provider *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    // Clearing watched along with the detachment keeps provider_free from detaching from an object
    // that has already gone.
    if (msg == KIV_SYM("free") && sender) {
        object_detach_byptr(x, sender);
        if (sender == x->watched)
            x->watched = nullptr;
    } else if (msg == KIV_SYM("update") && !data) {
        // An update that carries data leaves the table alone. For the rest, the clearing waits
        // until this notification has returned.
        defer_typed<invalidate_deferred>(x, nullptr, 0, nullptr);
    }
    return KIV_ERR_NONE;
}

void *provider_new()
{
    auto *x = s_g.klass ? static_cast<t_classinfo_provider *>(object_alloc(s_g.klass)) : nullptr;
    if (x)
        x->table = hashtab_new(0);
    return x;
}

void provider_free(t_classinfo_provider *x)
{
    if (x->watched)
        object_detach_byptr(x, x->watched);
    if (x->table)
        object_free(x->table);
}

const char *const kDocumentationSymbols[] = {
    "zin.movie", "zin.grab", "zin.record", "zin.qt.movie", "zin.qt.grab", "zin.qt.record", "input1", "input",
    "documentable", "getattributes", "getstate", "summary", "exportsummary", "importattrs", "exportattrs", "draw",
    "drawraw", "drawimmediate", "rebuild_geometry", "export_material", "import_material", "anim_move", "anim_reset",
    "anim_turn", "anim_grow", "refpage", "topic", "seealsos", "mcwrapper", "mcwrappermethod", "mcwrapperattr",
    "snapshot", "helptabname"};

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI_REFPAGE, object_refpage_init);
KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_UI_REFPAGE, object_refpage_free);

void object_refpage_init()
{
    KIV_ASSERT_MAIN_THREAD();
    // The class is kept only once it is registered. If that fails, the function leaves before
    // making a provider or interning the symbols, and a later call would try again.
    if (!s_g.klass) {
        auto b = classbuild<t_classinfo_provider>::make<provider_new, provider_free>("classinfo_provider");
        b.addmethod<provider_notify, A_CANT>("notify");
        if (b.registerclass("nobox") != KIV_ERR_NONE)
            return;
        s_g.klass = b.klass();
    }
    if (!s_g.provider)
        s_g.provider = static_cast<t_classinfo_provider *>(provider_new());
    for (const char *s : kDocumentationSymbols)
        gensym(s);
}

void object_refpage_free()
{
    if (s_g.provider) {
        object_free(s_g.provider);
        s_g.provider = nullptr;
    }
    // Jargon is defined by a message of the application's own, which
    // completes its class: an incomplete class has none to kill.
    if (t_object *app = KIV_SYM("kiv")->s_thing)
        if (!class_completion_pending(object_class(app)) && zgetfn(app, KIV_SYM("killjargon")))
            object_method_typed(app, KIV_SYM("killjargon"), 0, nullptr, nullptr);
}

void classinfo_provider_invalidate()
{
    if (s_g.provider && s_g.provider->table)
        hashtab_clear(s_g.provider->table);
}

t_object *classinfo_provider() { return s_g.provider ? &s_g.provider->ob : nullptr; }

extern "C" {

// Has no object to ask, so the result rests on the name and its registered help name alone.
t_symbol *object_refpage_objname2objname(t_symbol *name) noexcept { return page_name(name, nullptr); }

// Leaves the caller's buffer untouched when the object has no "refpagename" method. Otherwise the
// buffer is emptied before the method writes to it.
void object_getrefpagefilename(t_object *x, char *name) noexcept
{
    if (x && name && zgetfn(x, KIV_SYM("refpagename"))) {
        name[0] = 0;
        object_method(x, KIV_SYM("refpagename"), name);
    }
}

void object_getrefpagefilename_ext(t_object *x, t_symbol *, char *name) noexcept { object_getrefpagefilename(x, name); }

void object_gethelpfilename(t_object *) noexcept {}

t_symbol *object_gethelpfiletab(t_object *) noexcept { return KIV_SYM(""); }

long object_refpage_method_is_groupreference(t_kivclass *, t_object *method) noexcept
{
    return attr_on(method, "groupreference") ? 1 : 0;
}

// The "undocumented" and "obsolete" flags hide a method whatever the flags argument says. Bit
// 0x200 lifts the "mcwrappermethod" test and bit 0x400 the "snapshot" test, so 0x600 lifts both.
// The object's class is compared last.
long object_refpage_method_is_undocumented(t_object *x, t_object *method, long flags) noexcept
{
    if (!method)
        return 0;
    if (attr_on(method, "undocumented") || attr_on(method, "obsolete"))
        return 1;
    if (!(flags & 0x200) && attr_on(method, "mcwrappermethod"))
        return 1;
    if (!(flags & 0x400) && attr_on(method, "snapshot"))
        return 1;
    return undocumented_for(x, method) ? 1 : 0;
}

t_dictionary *object_refpage_get_class_info_fromclassname_ex(t_symbol *, t_symbol *) noexcept { return nullptr; }
t_dictionary *object_refpage_get_class_info_fromclassname(t_symbol *) noexcept { return nullptr; }
t_dictionary *object_refpage_get_class_info(t_object *) noexcept { return nullptr; }
t_dictionary *object_refpage_get_fallback_dictionary_item(t_object *, t_symbol *) noexcept { return nullptr; }

}  // extern "C"

t_symbol *object_refpage_pagename(t_object *x, t_symbol *name) { return page_name(name, x); }
