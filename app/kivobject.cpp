// The application object: the one instance of the nobox class "kiv", bound
// to the symbol "kiv" so that any patch reaches it with "; kiv ..." and any
// code through that symbol. This file makes the class (its messages come
// from the message families and from the class-registration hooks of
// "kiv"), its attributes and its instance, which joins the object maker at
// early start-up, and the stand-in "zindledummy" for the video extension.
#include "app/kivobject.h"

#include "app/app.h"
#include "app/appfunctions.h"
#include "shell/prefs/preferences_internal.h"
#include "kernel/object/attr_internal.h"
#include "kernel/object/class_seams.h"
#include "kernel/object/classcomplete.h"
#include "kiv/symbolobject.h"
#include "kiv/attr.h"
#include "kiv/classlookup.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "plugins/classhooks.h"

extern "C" {
short g_kiv_notypeinfo = 0;
char g_kiv_optionsdirty = 0;
char g_kiv_flush = 1;
char g_kiv_nostatusitem = 0;
char g_kivremote_cpost_enable = 0;
}

namespace {

struct t_zindledummy {
    t_object ob;
    char forwarding;  // has handed messages on to the extension
};

struct KivObjectState {
    // Made once by kiv_app_object_init on the main thread (the object
    // itself is handed to the shell: kiv_appobject), never freed.
    t_kivclass *klass = nullptr;
    t_kivclass *zindleclass = nullptr;
};

KivObjectState s_kivobject;

// ---- Creation ------------------------------------------------------------------------------------

void *kiv_new()
{
    auto *x = static_cast<t_kivapp *>(object_alloc(s_kivobject.klass));
    if (!x)
        return nullptr;
    x->eventinterval = 2;
    x->mixerlatency = 30.0;
    x->mixerramptime = 10.0;
    x->locked = 1;
    x->scrollbarmode = 2;
    x->openkivzip = 1;
    x->isruntime = 1;
    x->kivurlproxy = gensym("");
    x->pbs = gensym("production");
    return x;
}

// "eventinterval": the queue and poll handlers follow every change.
t_kiv_err kiv_eventinterval_set(t_kivapp *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    x->eventinterval = atom_getlong(av);
    kivapp_handlers_seteventinterval(x->eventinterval);
    return KIV_ERR_NONE;
}

// ---- Attributes -------------------------------------------------------------------------------

struct OffsetAttr {
    const char *name;
    const char *type;
    long offset;
    long flags;
    const char *declared;  // the "default" attribute, or null
};

void kiv_attr(t_kivclass *c, t_object *attr, const char *name, const char *declared)
{
    if (!attr || class_addattr(c, attr) != 0) {
        if (attr)
            object_free(attr);
        return;
    }
    t_atom on;
    atom_setlong(&on, 1);
    class_attr_addattr_named(c, attr, gensym("invisible"), gensym("long"), 1, &on);
    if (declared)
        class_attr_addattr_parse(c, name, "default", gensym("atom"), 0, declared);
}

void kiv_attributes(t_kivclass *c)
{
    constexpr long kOpaque = KIV_ATTR_FLAG_USER_NOSET;
    const OffsetAttr attrs[] = {
        {"activewindow", "object", offsetof(t_kivapp, activewindow), kOpaque, nullptr},
        {"activenonfloatingwindow", "object", offsetof(t_kivapp, activenonfloatingwindow), kOpaque, nullptr},
        {"fontpanelfontname", "symbol", offsetof(t_kivapp, fontpanelfontname), kOpaque, "Arial"},
        {"fontpanelfontsize", "float64", offsetof(t_kivapp, fontpanelfontsize), kOpaque, "12"},
        {"mixerlatency", "float64", offsetof(t_kivapp, mixerlatency), 0, nullptr},
        {"mixerramptime", "float64", offsetof(t_kivapp, mixerramptime), 0, nullptr},
        {"locked", "long", offsetof(t_kivapp, locked), 0, nullptr},
        {"fontpanelfontface", "char", offsetof(t_kivapp, fontpanelfontface), kOpaque, "0"},
        {"mixerparallel", "char", offsetof(t_kivapp, mixerparallel), 0, nullptr},
        {"mixerasyncmode", "char", offsetof(t_kivapp, mixerasyncmode), 0, nullptr},
        {"mixergbitmode", "char", offsetof(t_kivapp, mixergbitmode), 0, nullptr},
        {"openkivzip", "char", offsetof(t_kivapp, openkivzip), 0, nullptr},
        {"scrollbarmode", "char", offsetof(t_kivapp, scrollbarmode), 0, nullptr},
        {"arrowkeysscrollpatcher", "char", offsetof(t_kivapp, arrowkeysscrollpatcher), 0, nullptr},
        {"nativefontpanel", "char", offsetof(t_kivapp, nativefontpanel), 0, nullptr},
        {"quitting", "char", offsetof(t_kivapp, quitting), kOpaque, "0"},
        {"isruntime", "char", offsetof(t_kivapp, isruntime), 0, nullptr},
        {"islib", "char", offsetof(t_kivapp, islib), 0, nullptr},
        {"kivurlproxy", "symbol", offsetof(t_kivapp, kivurlproxy), 0, nullptr},
        {"disablevirtualmidisources", "char", offsetof(t_kivapp, disablevirtualmidisources), 0, nullptr},
        {"disablevirtualmididestinations", "char", offsetof(t_kivapp, disablevirtualmididestinations), 0,
         nullptr},
    };
    kiv_attr(c,
             attr_offset_new("eventinterval", gensym("long"), 0, nullptr,
                             kivbuild::setter<kiv_eventinterval_set>(), offsetof(t_kivapp, eventinterval)),
             "eventinterval", nullptr);
    for (const OffsetAttr &a : attrs)
        kiv_attr(c, attr_offset_new(a.name, gensym(a.type), a.flags, nullptr, nullptr, a.offset), a.name, a.declared);
    kiv_attr(c,
             attr_offset_array_new("fontpanelfontcolor", gensym("float64"), 4, kOpaque, nullptr, nullptr, 0,
                                   offsetof(t_kivapp, fontpanelfontcolor)),
             "fontpanelfontcolor", "0. 0. 0. 1.");
    class_attr_addattr_parse(c, "fontpanelfontcolor", "style", gensym("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, "fontpanelfontcolor", "paint", gensym("long"), 0, "1");
}

// ---- The class ---------------------------------------------------------------------------------

t_symbol *sticky_methods() { return gensym("sticky_method"); }

// The class's own message families, then the messages of the hooks
// registered under "kiv messages" (the parts' hooks under "kiv" add what
// the start uses: attributes, preferences, bound objects). A run may send
// the application few of its several hundred messages, or none: they are
// added when the class is first asked for a message it lacks (see
// classcomplete.h), in the order the class was once built in.
void kiv_messages()
{
    t_kivclass *c = s_kivobject.klass;
    kivbuild b(c);
    // Every message added until the mark is cleared counts as
    // undocumented, except those the families mark documented.
    if (t_object *mark = attribute_new_parse("undocumented", gensym("long"), 0, "1"))
        class_sticky(c, sticky_methods(), gensym("undocumented"), mark);
    kivobj_sched_messages(b);
    kivobj_system_messages(b);
    kivobj_diag_messages(b);
    kivobj_devicefile_messages(b);
    kivobj_service_messages(b);
    kivobj_files_messages(b);
    kivobj_look_messages(b);
    class_sticky_clear(c, sticky_methods(), nullptr);
    kivobj_late_messages(b);
    run_class_registration_with_name(c, "kiv messages");
}

// A patch may send the application a message from any thread (a clock in
// the scheduler's thread, which holds the scheduler's lock while it runs,
// could not wait there for the main thread to complete the class): the
// class is completed on the main thread when patchers come to be, before
// the first patch can run (its place among the patcher's hooks does not
// matter: it adds nothing to the patcher class).
void kiv_complete_before_patches(t_kivclass *)
{
    if (s_kivobject.klass)
        class_complete(s_kivobject.klass);
}

[[maybe_unused]] const bool s_patcherhook =
    (register_class_registration_hook("jpatcher", KIV_CLASSHOOK_JPATCHER_WORKSPACE, kiv_complete_before_patches),
     true);

t_kivclass *kiv_initclass()
{
    auto b = kivbuild::make<kiv_new, nullptr>("kiv");
    t_kivclass *c = b.klass();
    if (!c)
        return nullptr;
    s_kivobject.klass = c;
    // Other code calls the name-and-password dialogs through these names.
    symbol_setnotobject(gensym("name+password"));
    gensym("name+password")->s_thing =
        reinterpret_cast<t_object *>(reinterpret_cast<void *>(jdialog_getnameandpassword));
    symbol_setnotobject(gensym("name+password+remember"));
    gensym("name+password+remember")->s_thing =
        reinterpret_cast<t_object *>(reinterpret_cast<void *>(jdialog_getnameandpasswordandremember));
    kiv_attributes(c);
    run_class_registration(c);
    if (b.registerclass("nobox") != 0)
        return nullptr;
    class_complete_later(c, "kiv messages", kiv_messages);
    // Patchers made already: complete at once (the look-up of the
    // patcher class here builds nothing).
    void *patcher = nullptr;
    t_hashtab *nobox = class_namespace_table(gensym("nobox"));
    if (nobox && hashtab_lookup(nobox, gensym("jpatcher"), &patcher) == 0 && patcher)
        class_complete(c);
    return c;
}

// ---- zindledummy -------------------------------------------------------------------------------------

t_symbol *zindle() { return gensym("zindle"); }

void *zindledummy_new()
{
    if (t_object *z = zindle()->s_thing)
        return z;
    auto *x = static_cast<t_zindledummy *>(object_alloc(s_kivobject.zindleclass));
    if (x)
        x->forwarding = 0;
    return x;
}

// The video extension is loaded by making one of its objects, which binds
// "zindle" to the extension's own receiver.
void zindledummy_anything(t_zindledummy *x, t_symbol *s, long ac, t_atom *av)
{
    t_object *target = kivobj_thing(zindle());
    if (x->forwarding && target != &x->ob) {
        if (target)
            typedmess(target, s, static_cast<short>(ac), av);
        return;
    }
    char name[KIV_PATH_CHARS] = "zin.matrix";
    t_fourcc types[TYPELIST_MAXTYPES];
    short ntypes = 0;
    typelist_make(types, TYPELIST_EXTERNS, &ntypes);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &path, &type, types, ntypes) != 0)
        return;
    auto *probe = static_cast<t_object *>(object_new(gensym("box"), gensym("zin.matrix")));
    if (probe)
        object_free(probe);
    target = kivobj_thing(zindle());
    if (!probe || !target || target == &x->ob) {
        object_error(&x->ob, "zindledummy: could not initialize Zindle");
        return;
    }
    typedmess(target, s, static_cast<short>(ac), av);
    x->forwarding = 1;
}

void zindledummy_initclass()
{
    auto b = classbuild<t_zindledummy>::make<zindledummy_new, nullptr>("zindledummy");
    b.addmethod<zindledummy_anything>("anything");
    if (b.klass() && b.registerclass("nobox") == 0)
        s_kivobject.zindleclass = b.klass();
}

void zindle_bind()
{
    if (!zindle()->s_thing && s_kivobject.zindleclass)
        zindle()->s_thing = static_cast<t_object *>(zindledummy_new());
    gensym("zin")->s_thing = zindle()->s_thing;
}

}  // namespace

// ---- Shared by the message families -------------------------------------------------------------

// A symbol's thing may be any word (some names are bound to numbers or to
// functions): only an aligned address past the first pages is looked at.
t_object *kivobj_thing(t_symbol *s)
{
    t_object *thing = symbol_object(s);
    auto bits = reinterpret_cast<t_ptr_uint>(thing);
    if (bits < 65536 || (bits & 7) != 0 || object_isnogood(thing))
        return nullptr;
    return thing;
}

void kivobj_answer(t_symbol *receiver, t_symbol *msg, long ac, t_atom *av)
{
    if (t_object *thing = kivobj_thing(receiver))
        typedmess(thing, msg, static_cast<short>(ac), av);
}

void kivobj_answer_long(t_symbol *receiver, t_atom_long value)
{
    t_atom a;
    atom_setlong(&a, value);
    kivobj_answer(receiver, gensym("int"), 1, &a);
}

void kivobj_answer_float(t_symbol *receiver, double value)
{
    t_atom a;
    atom_setfloat(&a, value);
    kivobj_answer(receiver, gensym("float"), 1, &a);
}

void kivobj_mark_documented(t_kivclass *c, const char *name)
{
    // Asked once per documented message while the class is made.
    static t_symbol *const methods_key = gensym("methods");
    static t_symbol *const undocumented = gensym("undocumented");
    auto *methods = static_cast<t_hashtab *>(class_extra_lookup(c, methods_key));
    void *mo = nullptr;
    if (methods && hashtab_lookup(methods, gensym(name), &mo) == 0 && mo)
        object_attr_setlong(mo, undocumented, 0);
}

// ---- Start-up ------------------------------------------------------------------------------------------

extern "C" void kiv_app_object_init(void)
{
    if (kiv_appobject())
        return;
    if (!s_kivobject.klass && !kiv_initclass())
        return;
    auto *x = static_cast<t_kivapp *>(kiv_new());
    if (!x)
        return;
    kiv_setappobject(x);
    gensym("kiv")->s_thing = &x->ob;
    object_register(gensym("nobox"), symbol_unique(), x);
    symbol_setnotobject(gensym("g_kiv_newest"));
    gensym("g_kiv_newest")->s_thing = reinterpret_cast<t_object *>(&g_kiv_newest);
    zindledummy_initclass();
    zindle_bind();
    preferences_defaults();
}
