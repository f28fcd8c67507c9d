// Stand-ins for what later parts of the program build: each does what a
// patcher needs while that part is missing, and names its owner. A later
// part replaces the body (or installs its function through the setter
// below) when it lands.
#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatchline.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/drawinghooks.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"
#include "plugins/classhooks.h"

namespace {

// The objects layer's pvar functions, installed at its start-up (main
// thread); none until then.
struct PvarHooks {
    // each_pvar calls this once for each pvar object of the patcher, with the name, and ignores
    // the result.
    long (*connect)(t_object *, t_symbol *) = nullptr;
    long (*disconnect)(t_object *, t_symbol *) = nullptr;
};

// The pointers start null and are tested before use, so a patcher can already work before the
// objects layer has installed them.
PvarHooks s_pvarhooks;

// The object defaults' update of one object after a change, installed at
// their start-up (main thread); none until then.
t_kiv_err (*s_setdefaultvalue)(t_object *, t_defaults_change *) = nullptr;
// The old font table's answers, installed at its start-up (main thread).
t_symbol *(*s_oldfontname)(int) = nullptr;
// The function reports through its second argument whether it mapped the name. patcher_fontmap
// passes a char already set to 0, so leaving it alone means "not mapped".
t_symbol *(*s_fontmap)(t_symbol *, char *) = nullptr;
double (*s_oldfontsize)(int) = nullptr;

// The application's answers (main thread); none until it installs them.
patcher_app_hooks s_apphooks{};

// The style layer's, installed at its start-up (main thread); none until then.
struct StyleHooks {
    void (*markset)(t_object *, t_symbol *) = nullptr;
    void (*definestyles)(t_object *, t_dictionary *) = nullptr;
    void (*initstyle)(t_object *) = nullptr;
    void (*appendcolors)(t_object *, t_dictionary *) = nullptr;
    void (*readcolors)(t_object *, t_dictionary *) = nullptr;
    void (*attrchanged)(t_object *, t_symbol *) = nullptr;
    void (*appendstyles)(t_object *, t_dictionary *) = nullptr;
    long (*inherited)(t_object *, t_object *, t_symbol *) = nullptr;
    void (*initbox)(t_object *, t_dictionary *) = nullptr;
};

// Three setters fill this record, each writing only its own members, so they may run in any order:
// jpatcher_set_style_hooks, jpatcher_set_stylebox_hooks and jpatcher_set_stylecolor_hooks.
StyleHooks s_stylehooks;

// The object defaults' and theme colours', installed at their start-up
// (main thread); none until then.
struct DefaultsHooks {
    void (*registerdefault)(t_kivclass *, t_symbol *) = nullptr;
    long (*comparevalue)(t_object *, t_symbol *) = nullptr;
    t_kiv_err (*transactionapply)(t_object *, t_object *) = nullptr;
    void (*processsaved)(t_object *, t_dictionary *) = nullptr;
    // A nonzero last argument hands the atom block to the caller, which must then free it with
    // sysmem_freeptr, as jpatcher_getdefaultcolor does.
    t_kiv_err (*getvalueof)(t_object *, t_symbol *, long *, t_atom **, char *) = nullptr;
};

// jpatcher_set_defaults_hooks writes the first four members and jpatcher_set_defaultvalue_hook the
// last; neither disturbs the other's.
DefaultsHooks s_defaultshooks;

// Runs one hook over the patcher's pvars. The patcher is used unchecked, so callers test
// jpatcher_is first; a null hook makes this do nothing.
void each_pvar(t_jpatcher *p, long (*fn)(t_object *, t_symbol *), t_symbol *name)
{
    if (fn)
        patcher_each<t_object>(p->pvars, [fn, name](t_object *pvar) { fn(pvar, name); });
}

}  // namespace

// Both pointers are replaced together, and null uninstalls one. They have the same type, so the
// compiler will not notice if a caller swaps them.
extern "C" void jpatcher_set_pvar_hooks(long (*connect)(t_object *, t_symbol *),
                                        long (*disconnect)(t_object *, t_symbol *)) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    s_pvarhooks.connect = connect;
    s_pvarhooks.disconnect = disconnect;
}

// Sets the single update function only. The similarly named jpatcher_set_defaults_hooks fills a
// different record.
extern "C" void jpatcher_set_defaults_hook(t_kiv_err (*setdefaultvalue)(t_object *, t_defaults_change *)) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    s_setdefaultvalue = setdefaultvalue;
}

// The hook's error code is dropped, so a caller cannot tell a failed update from a hook that is
// not installed.
void patcher_defaults_setdefaultvalue(t_object *x, t_defaults_change *change)
{
    if (s_setdefaultvalue)
        s_setdefaultvalue(x, change);
}

extern "C" void jpatcher_set_oldfont_hooks(t_symbol *(*fontname)(int), double (*fontsize)(int)) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    s_oldfontname = fontname;
    s_oldfontsize = fontsize;
}

extern "C" void jpatcher_set_fontmap_hook(t_symbol *(*getmapping)(t_symbol *, char *)) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    s_fontmap = getmapping;
}

// mapped must not be null, since it is written on every path. With no hook or a null name, the
// name comes back as given and mapped is false.
t_symbol *patcher_fontmap(t_symbol *name, bool *mapped)
{
    char m = 0;
    t_symbol *out = s_fontmap && name ? s_fontmap(name, &m) : name;
    *mapped = m != 0;
    // A null answer from the hook falls back to the name that was asked for.
    return out ? out : name;
}

t_symbol *patcher_oldfontname(long n)
{
    return s_oldfontname ? s_oldfontname(static_cast<int>(n)) : nullptr;
}

// Until a table is installed the code itself serves as the size: 12 gives 12.0.
double patcher_oldfontsize(long code)
{
    return s_oldfontsize ? s_oldfontsize(static_cast<int>(code)) : static_cast<double>(code);
}

extern "C" void jpatcher_varname_set(t_object *x, t_symbol *name) noexcept
{
    if (!jpatcher_is(x))
        return;
    // The pvars get the name before the notification goes out, so whoever receives varname_set
    // runs after every connect call has been made.
    each_pvar(jpatcher_of(x), s_pvarhooks.connect, name);
    object_notify(x, psyms().varname_set, name);
}

// Mirrors jpatcher_varname_set for the pvars, but sends no notification.
extern "C" void jpatcher_varname_unset(t_object *x, t_symbol *name) noexcept
{
    if (jpatcher_is(x))
        each_pvar(jpatcher_of(x), s_pvarhooks.disconnect, name);
}

// Plug-in layer: the hooks other parts register by class name.
void patcher_run_class_registration(t_kivclass *c, const char *name) { run_class_registration_with_name(c, name); }


// Application shell: its preferences and the labels of its commands and
// menus, once it installs its answers.
t_atom_long patcher_preference_long(const char *name)
{
    // 0 also stands for "no hook installed", so callers cannot tell that from a preference whose
    // value is 0.
    return s_apphooks.preference_long ? s_apphooks.preference_long(name) : 0;
}

t_symbol *patcher_preference_sym(const char *name)
{
    return s_apphooks.preference_sym ? s_apphooks.preference_sym(name) : nullptr;
}

const char *patcher_command_label(t_symbol *command)
{
    return s_apphooks.command_label && command ? s_apphooks.command_label(command) : nullptr;
}

const char *patcher_menu_label(t_symbol *menu)
{
    return s_apphooks.menu_label && menu ? s_apphooks.menu_label(menu) : nullptr;
}

bool patcher_inside_restore()
{
    char flag = 0;
    // True needs three things: an installed hook, a successful answer and a nonzero flag. The flag
    // starts at 0, so a hook that succeeds without writing it counts as "no".
    return s_apphooks.inside_restore && s_apphooks.inside_restore(&flag) && flag;
}

void patcher_set_app_hooks(const patcher_app_hooks *hooks)
{
    KIV_ASSERT_MAIN_THREAD();
    // The record is copied, so the caller's may go away afterwards. The whole set is replaced: a
    // member left null is uninstalled, and a null record clears them all.
    s_apphooks = hooks ? *hooks : patcher_app_hooks{};
}

// Styles layer: the old font table and style inheritance of box fonts, the
// import font scale, the object defaults.
void jbox_style_markset(t_jbox *b, t_symbol *attrname)
{
    if (s_stylehooks.markset)
        s_stylehooks.markset(reinterpret_cast<t_object *>(b), attrname);
}
void patcher_register_defaultname(t_kivclass *c, t_symbol *attrname)
{
    if (s_defaultshooks.registerdefault && c && attrname)
        s_defaultshooks.registerdefault(c, attrname);
}

long patcher_defaults_comparevalue(void *x, t_symbol *attrname)
{
    // Without a hook, or for a null object, the answer is 0.
    return s_defaultshooks.comparevalue && x ? s_defaultshooks.comparevalue(static_cast<t_object *>(x), attrname) : 0;
}

void patcher_defaults_transaction_apply(t_object *store, t_object *x)
{
    if (s_defaultshooks.transactionapply && store && x)
        s_defaultshooks.transactionapply(store, x);
}

void patcher_dynamiccolor_process_saved(void *x, t_dictionary *saved)
{
    if (s_defaultshooks.processsaved && x && saved)
        s_defaultshooks.processsaved(static_cast<t_object *>(x), saved);
}

// Leaves getvalueof as it was; that one has its own setter.
void jpatcher_set_defaults_hooks(void (*registerdefault)(t_kivclass *, t_symbol *),
                                 long (*comparevalue)(t_object *, t_symbol *),
                                 t_kiv_err (*transactionapply)(t_object *, t_object *),
                                 void (*processsaved)(t_object *, t_dictionary *))
{
    KIV_ASSERT_MAIN_THREAD();
    s_defaultshooks.registerdefault = registerdefault;
    s_defaultshooks.comparevalue = comparevalue;
    s_defaultshooks.transactionapply = transactionapply;
    s_defaultshooks.processsaved = processsaved;
}

void jpatcher_set_defaultvalue_hook(t_kiv_err (*getvalueof)(t_object *x, t_symbol *attrname, long *ac, t_atom **av,
                                                            char *owned))
{
    KIV_ASSERT_MAIN_THREAD();
    s_defaultshooks.getvalueof = getvalueof;
}

// Gives KIV_ERR_NONE only when color has been written; on every other path color keeps its old
// value.
t_kiv_err jpatcher_getdefaultcolor(t_object *patcher, t_symbol *name, t_jrgba *color)
{
    long ac = 0;
    t_atom *av = nullptr;
    char owned = 0;
    // An error from the hook returns here, ahead of the release below, so a failing hook must not
    // leave a block for the caller to free.
    if (!s_defaultshooks.getvalueof || !patcher || !name || !color ||
        s_defaultshooks.getvalueof(patcher, name, &ac, &av, &owned) != 0)
        return KIV_ERR_GENERIC;
    // Three atoms are red, green and blue with alpha 1, so 0.2 0.4 0.6 becomes (0.2, 0.4, 0.6, 1).
    // A fourth atom supplies the alpha; two atoms are an error.
    const bool read = ac >= 3 && av;
    if (read)
        *color = t_jrgba{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), ac >= 4 ? atom_getfloat(av + 3) : 1};
    // The release comes after the colour has been copied out of the atoms, and also happens when
    // there were too few of them.
    if (owned)
        sysmem_freeptr(av);
    return read ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}
void jpatcher_definestylesfromdictionary(t_object *patcher, t_dictionary *d)
{
    if (s_stylehooks.definestyles)
        s_stylehooks.definestyles(patcher, d);
}

void jpatcher_set_style_hooks(void (*markset)(t_object *, t_symbol *), void (*definestyles)(t_object *, t_dictionary *))
{
    KIV_ASSERT_MAIN_THREAD();
    s_stylehooks.markset = markset;
    s_stylehooks.definestyles = definestyles;
}

void jpatcher_initstyle(t_object *patcher)
{
    if (s_stylehooks.initstyle)
        s_stylehooks.initstyle(patcher);
}

void jpatcher_stylecolors_appendtodictionary(t_object *patcher, t_dictionary *d)
{
    if (s_stylehooks.appendcolors)
        s_stylehooks.appendcolors(patcher, d);
}

void jpatcher_boxstyles_appendtodictionary(t_object *patcher, t_dictionary *d)
{
    if (s_stylehooks.appendstyles)
        s_stylehooks.appendstyles(patcher, d);
}

// Answers 0, not inherited, until the style layer is installed.
long jbox_style_inherited(t_object *x, t_object *attr, t_symbol *name)
{
    return s_stylehooks.inherited ? s_stylehooks.inherited(x, attr, name) : 0;
}

void jbox_style_init(t_object *x, t_dictionary *d)
{
    if (s_stylehooks.initbox)
        s_stylehooks.initbox(x, d);
}

void jpatcher_set_stylebox_hooks(void (*appendstyles)(t_object *, t_dictionary *),
                                 long (*inherited)(t_object *, t_object *, t_symbol *),
                                 void (*initbox)(t_object *, t_dictionary *))
{
    KIV_ASSERT_MAIN_THREAD();
    s_stylehooks.appendstyles = appendstyles;
    s_stylehooks.inherited = inherited;
    s_stylehooks.initbox = initbox;
}

// The reading counterpart of jpatcher_stylecolors_appendtodictionary; without a hook the
// dictionary is left unread.
void jpatcher_stylecolors_fromdictionary(t_object *patcher, t_dictionary *d)
{
    if (s_stylehooks.readcolors)
        s_stylehooks.readcolors(patcher, d);
}

void jpatcher_style_attrchanged(t_object *patcher, t_symbol *attrname)
{
    if (s_stylehooks.attrchanged)
        s_stylehooks.attrchanged(patcher, attrname);
}

// append and read have the same type, so keep their order: a swap would compile, yet run the
// reading hook where colours are to be written.
void jpatcher_set_stylecolor_hooks(void (*initstyle)(t_object *), void (*append)(t_object *, t_dictionary *),
                                   void (*read)(t_object *, t_dictionary *),
                                   void (*attrchanged)(t_object *, t_symbol *))
{
    KIV_ASSERT_MAIN_THREAD();
    s_stylehooks.initstyle = initstyle;
    s_stylehooks.appendcolors = append;
    s_stylehooks.readcolors = read;
    s_stylehooks.attrchanged = attrchanged;
}

// Localisation: no clue file is read.
const char *patcher_clue(const char *, const char *) { return nullptr; }

