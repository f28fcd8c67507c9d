// The application's own preferences, added to the class "kiv" by its
// class-registration hook: the on/off options whose bytes the subsystems
// read directly, the valued preferences with the accessors that tie each
// to its owner (the scheduler, the application object's attributes, the
// browser, the projects layer), their start values, and the methods the
// preferences window asks the application object for.
#include <cstring>
#include <string>

#include "shell/shell.h"
#include "kiv/jmenu.h"
#include "shell/appstate.h"
#include "shell/prefs/preferences_internal.h"
#include "kernel/object/attr_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/outlet_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/attr.h"
#include "kiv/fileformat.h"
#include "kiv/hashtab.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/rect.h"
#include "kiv/registry.h"
#include "kiv/scheduler.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"
#include "kiv/systimer.h"
#include "kiv/translate.h"
#include "patcher/documents/templates.h"

// ---- The option bytes, read directly by the subsystems they steer ---------------------------

extern "C" {
char g_kiv_autowidth = 1;
char g_kiv_straight = 0;
char g_kiv_assist = 1;
char g_kiv_layoutbubbles = 0;
char g_kiv_autoconnect_position_by_mouse = 0;
char g_kiv_patching_mechanics_enabled = 1;
char g_kiv_startupwind = 1;
char g_filebrowser_startupwind = 0;
char g_kiv_helpinlocked = 0;
char g_kiv_loadbangonpaste = 0;
char g_kiv_autoboxedit_patching = 0;
char g_kiv_selecttextonclick_patching = 0;
char g_kiv_probe_enable = 0;
char g_outlet_cache = 0;
char g_kiv_disable_schedstop = 0;
char g_kiv_startuptour = 1;
char g_kiv_spacebarautocomplete = 1;
char g_kiv_imprint_setdefaults = 0;
char g_kivapp_checkforupdates = 1;
char g_kivapp_restorewindows = 1;
char g_kivapp_useexternaleditor = 0;
char g_formatpalette_showpatcherstyle = 0;
char g_kiv_patchlinepriority = 0;
char g_kiv_savesingletons = 1;
char g_kiv_constrainduplicates = 0;
char g_n4k_debug_log_enabled = 0;
char g_kivapp_disablecrashrecovery = 0;
}

namespace {

constexpr long kTextChars = 2048;

struct PrefTableState {
    // Values the accessors keep; main thread.
    t_symbol *crashrecovery = nullptr;       // start "Ask"
    t_symbol *externaleditor = nullptr;      // g_kivapp_externaleditor
    t_symbol *glengine = nullptr;            // g_kiv_glengine, start "gl2"
    t_symbol *vstscan = nullptr;             // the scan state
    t_symbol *n4k_log_name = nullptr;
    t_symbol *n4k_log_folder = nullptr;
};

PrefTableState s_table;

t_symbol *empty() { return gensym(""); }
t_symbol *or_empty(t_symbol *s) { return s ? s : empty(); }

// ---- Answering a getter ---------------------------------------------------------------------

t_kiv_err answer_atom(long *ac, t_atom **av, const t_atom &value)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return KIV_ERR_OUT_OF_MEM;
    **av = value;
    return KIV_ERR_NONE;
}

t_kiv_err answer_long(long *ac, t_atom **av, t_atom_long value)
{
    t_atom a;
    atom_setlong(&a, value);
    return answer_atom(ac, av, a);
}

t_kiv_err answer_float(long *ac, t_atom **av, double value)
{
    t_atom a;
    atom_setfloat(&a, value);
    return answer_atom(ac, av, a);
}

t_kiv_err answer_sym(long *ac, t_atom **av, t_symbol *value)
{
    t_atom a;
    atom_setsym(&a, or_empty(value));
    return answer_atom(ac, av, a);
}

// The text of a symbol argument, at most kTextChars - 1 characters.
std::string text_of(long ac, t_atom *av)
{
    t_symbol *s = ac > 0 && av ? atom_getsym(av) : empty();
    std::string text = s && s->s_name ? s->s_name : "";
    if (text.size() >= static_cast<size_t>(kTextChars))
        text.resize(kTextChars - 1);
    return text;
}

// ---- Accessors ----------------------------------------------------------------------------------

using pref_getter = t_kiv_err (*)(t_object *, t_object *, long *, t_atom **);
using pref_setter = t_kiv_err (*)(t_object *, t_object *, long, t_atom *);

t_kiv_err refreshrate_get(t_object *, t_object *, long *ac, t_atom **av)
{
    return answer_float(ac, av, g_kiv_flushrate);
}

// The rate in frames per second; the redraw handler follows at once.
t_kiv_err refreshrate_set(t_object *, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    g_kiv_flushrate = atom_getfloat(av);
    kivapp_handlers_setrefreshrate(g_kiv_flushrate);
    return KIV_ERR_NONE;
}

t_kiv_err interval_get(t_object *, t_object *, long *ac, t_atom **av)
{
    return answer_float(ac, av, systimer_getinterval());
}

t_kiv_err interval_set(t_object *, t_object *, long ac, t_atom *av)
{
    if (ac > 0 && av)
        systimer_setinterval(atom_getfloat(av));
    return KIV_ERR_NONE;
}

t_kiv_err eventinterval_get(t_object *owner, t_object *, long *ac, t_atom **av)
{
    return answer_long(ac, av, object_attr_getlong(owner, gensym("eventinterval")));
}

t_kiv_err eventinterval_set(t_object *owner, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    t_atom_long ms = atom_getlong(av);
    object_attr_setlong(owner, gensym("eventinterval"), ms > 0 ? ms : 1);
    return KIV_ERR_NONE;
}

t_kiv_err slop_get(t_object *, t_object *, long *ac, t_atom **av)
{
    double slop = 0;
    sched_setslop(&slop, -1.0);
    return answer_float(ac, av, slop);
}

// Throttles and the slop take a value of at least 1: -1 asks for the
// current one, and a throttle below 1 would stop its queue for good.
t_kiv_err slop_set(t_object *, t_object *, long ac, t_atom *av)
{
    double old = 0;
    if (ac > 0 && av && atom_getfloat(av) >= 1.0)
        sched_setslop(&old, atom_getfloat(av));
    return KIV_ERR_NONE;
}

template <long (*Throttle)(long, long *)>
t_kiv_err throttle_get(t_object *, t_object *, long *ac, t_atom **av)
{
    return answer_long(ac, av, Throttle(-1, nullptr));
}

template <long (*Throttle)(long, long *)>
t_kiv_err throttle_set(t_object *, t_object *, long ac, t_atom *av)
{
    if (ac > 0 && av && atom_getlong(av) >= 1)
        Throttle(static_cast<long>(atom_getlong(av)), nullptr);
    return KIV_ERR_NONE;
}

// The preferences that move their value into an attribute of the
// application object of the name without "set".
t_symbol *attribute_behind(t_object *attr) { return gensym(attr_getname(attr)->s_name + 3); }

t_kiv_err behind_getlong(t_object *owner, t_object *attr, long *ac, t_atom **av)
{
    return answer_long(ac, av, object_attr_getlong(owner, attribute_behind(attr)));
}

t_kiv_err behind_setlong(t_object *owner, t_object *attr, long ac, t_atom *av)
{
    if (ac > 0 && av)
        object_attr_setlong(owner, attribute_behind(attr), atom_getlong(av));
    return KIV_ERR_NONE;
}

t_kiv_err behind_getfloat(t_object *owner, t_object *attr, long *ac, t_atom **av)
{
    return answer_float(ac, av, object_attr_getfloat(owner, attribute_behind(attr)));
}

t_kiv_err behind_setfloat(t_object *owner, t_object *attr, long ac, t_atom *av)
{
    if (ac > 0 && av)
        object_attr_setfloat(owner, attribute_behind(attr), atom_getfloat(av));
    return KIV_ERR_NONE;
}

t_kiv_err scrollbarmode_set(t_object *owner, t_object *attr, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    behind_setlong(owner, attr, ac, av);
    jwind_refreshscrollbarmode();
    return KIV_ERR_NONE;
}

bool for_devices(t_object *attr) { return attr_getname(attr) == gensym("defaultk4vdevicesfolder"); }

t_kiv_err projectsfolder_get(t_object *, t_object *attr, long *ac, t_atom **av)
{
    char path[KIV_PATH_CHARS] = "";
    project_getdefaultpotentialpath(path, for_devices(attr));
    return answer_sym(ac, av, gensym(path));
}

t_kiv_err projectsfolder_set(t_object *, t_object *attr, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    char path[KIV_PATH_CHARS];
    strncpy_zero(path, text_of(ac, av).c_str(), sizeof path);
    project_setdefaultpotentialpath(path, for_devices(attr));
    return KIV_ERR_NONE;
}

t_kiv_err urlproxy_get(t_object *, t_object *, long *ac, t_atom **av)
{
    char proxy[kTextChars] = "";
    cweb_getproxyurlfromfile(proxy, sizeof proxy);
    proxy[sizeof proxy - 1] = 0;
    return answer_sym(ac, av, gensym(proxy));
}

t_kiv_err urlproxy_set(t_object *owner, t_object *, long ac, t_atom *av)
{
    t_symbol *proxy = ac > 0 && av ? atom_getsym(av) : empty();
    object_attr_setsym(owner, gensym("kivurlproxy"), or_empty(proxy));
    return KIV_ERR_NONE;
}

t_kiv_err crashrecovery_get(t_object *, t_object *, long *ac, t_atom **av)
{
    return answer_sym(ac, av, s_table.crashrecovery ? s_table.crashrecovery : gensym("Ask"));
}

t_kiv_err crashrecovery_set(t_object *, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    s_table.crashrecovery = or_empty(atom_getsym(av));
    g_kivapp_disablecrashrecovery = s_table.crashrecovery == gensym("Never") ? 1 : 0;
    return KIV_ERR_NONE;
}

t_kiv_err externaleditor_get(t_object *, t_object *, long *ac, t_atom **av)
{
    return answer_sym(ac, av, s_table.externaleditor);
}

// A path to an application becomes the application's name: the text after
// the last "/", less an extension. An extension is only cut from that last
// component, so a dot in a folder name never cuts the path short.
t_kiv_err externaleditor_set(t_object *, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    std::string text = text_of(ac, av);
    size_t slash = text.rfind('/');
    if (slash != std::string::npos) {
        text = text.substr(slash + 1);
        size_t dot = text.rfind('.');
        if (dot != std::string::npos)
            text.resize(dot);
    }
    s_table.externaleditor = gensym(text.c_str());
    return KIV_ERR_NONE;
}

t_symbol *cachesize_key() { return gensym("defaultcachesize"); }

t_kiv_err cachesize_get(t_object *, t_object *, long *ac, t_atom **av)
{
    double size = 1.0;
    if (t_dictionary *d = simpleprefs_dictionary())
        dictionary_getdeffloat(d, cachesize_key(), &size, 1.0);
    return answer_float(ac, av, size);
}

t_kiv_err cachesize_set(t_object *, t_object *, long ac, t_atom *av)
{
    t_dictionary *d = simpleprefs_dictionary();
    if (ac > 0 && av && d)
        dictionary_appendatom(d, cachesize_key(), av);
    return KIV_ERR_NONE;
}

t_kiv_err glengine_get(t_object *, t_object *, long *ac, t_atom **av)
{
    return answer_sym(ac, av, s_table.glengine ? s_table.glengine : gensym("gl2"));
}

// The video extension reads the engine once, when its windows start: a
// change while they run needs a restart.
t_kiv_err glengine_set(t_object *, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    s_table.glengine = or_empty(atom_getsym(av));
    if (!class_getifloaded(gensym("zindle"), gensym("zin_window")))
        return KIV_ERR_NONE;
    long chosen = cocoa_utils_advise(nullptr, "Restart Kiv?", "Restart Kiv to change Open GL engine", "OK",
                                     "Cancel", nullptr, 1, 1, 0);
    warn("Restart Kiv to change Open GL engine.");
    if (chosen == 1)
        kivapp_relaunch();
    return KIV_ERR_NONE;
}

t_symbol *template_key() { return gensym("box"); }

t_kiv_err template_get(t_object *, t_object *, long *ac, t_atom **av)
{
    return answer_sym(ac, av, templates_getdefaultname(template_key()));
}

t_kiv_err template_set(t_object *, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    t_symbol *name = or_empty(atom_getsym(av));
    if (name == gensym_tr("<none>"))
        name = empty();
    templates_setdefaultname(template_key(), name);
    return KIV_ERR_NONE;
}

t_kiv_err vstscan_get(t_object *, t_object *, long *ac, t_atom **av) { return answer_sym(ac, av, s_table.vstscan); }

t_kiv_err vstscan_set(t_object *, t_object *, long ac, t_atom *av)
{
    t_symbol *state = ac > 0 && av ? or_empty(atom_getsym(av)) : empty();
    bool idle = or_empty(s_table.vstscan) == empty();
    if (state == gensym("inscan")) {
        if (idle)
            s_table.vstscan = gensym_tr("scanning...");
        return KIV_ERR_NONE;
    }
    if (state != empty() && idle) {
        t_object *fullscan = gensym("##setplugpath_fullscan##")->s_thing;
        if (fullscan)
            dispatch_call<void>(reinterpret_cast<method>(static_cast<void *>(fullscan)), gensym("full"));
    }
    s_table.vstscan = state;
    return KIV_ERR_NONE;
}

t_kiv_err logname_get(t_object *, t_object *, long *ac, t_atom **av)
{
    return answer_sym(ac, av, s_table.n4k_log_name);
}

t_kiv_err logname_set(t_object *, t_object *, long ac, t_atom *av)
{
    s_table.n4k_log_name = ac > 0 && av ? or_empty(atom_getsym(av)) : empty();
    return KIV_ERR_NONE;
}

t_kiv_err logfolder_get(t_object *, t_object *, long *ac, t_atom **av)
{
    return answer_sym(ac, av, s_table.n4k_log_folder);
}

// Only an existing folder is kept.
t_kiv_err logfolder_set(t_object *, t_object *, long ac, t_atom *av)
{
    std::string text = text_of(ac, av);
    char name[KIV_PATH_CHARS];
    strncpy_zero(name, text.c_str(), sizeof name);
    short path = 0;
    t_fourcc type = 0;
    bool folder = !text.empty() && locatefile_extended(name, &path, &type, nullptr, 0) == 0 &&
                  type == fileformat_fourcc("fold");
    s_table.n4k_log_folder = folder ? gensym(text.c_str()) : empty();
    return KIV_ERR_NONE;
}

t_kiv_err debuggingport_get(t_object *, t_object *, long *ac, t_atom **av)
{
    return answer_long(ac, av, cweb_getremotedebuggingport());
}

t_kiv_err debuggingport_set(t_object *, t_object *attr, long ac, t_atom *av)
{
    // The port lets any local process drive the embedded browser.
    if (preferences_refuses(attr))
        return KIV_ERR_GENERIC;
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    long port = static_cast<long>(atom_getlong(av));
    if (port != cweb_getremotedebuggingport()) {
        post("jweb: Remote Debugging Port will update on Kiv restart");
        cweb_setremotedebuggingport(port);
    }
    return KIV_ERR_NONE;
}

// ---- Notifiers --------------------------------------------------------------------------------

void preferences_preempt(t_object *, long value)
{
    bool on = value != 0;
    kivapp_handlers_setoverdrive(on);
    g_kiv_wantpreempt = on ? 1 : 0;
    jmenu_command_setstate(gensym("overdrive"), on ? 1 : 0);
    jmenu_command_enable(gensym("overdrive"), g_kiv_lockpreempt ? 0 : 1);
}

void eventprobing_notify(t_object *, long value) { outlet_set_eventprobing(value != 0); }

void checkforupdates_notify(t_object *, long) {}

// ---- The tables ---------------------------------------------------------------------------------

// A number-valued attribute of a preference, as attrattr_parse with the
// number's text would make it.
void attrattr_long(t_kivclass *c, const char *name, const char *which, t_atom_long value)
{
    t_atom a;
    atom_setlong(&a, value);
    class_attr_addattr_named(c, class_attr_get(c, gensym(name)), gensym(which), gensym("long"), 1, &a);
}

struct OptionPref {
    const char *name;
    const char *label;
    const char *category;
    long flags;
    char *variable;
    void (*notify)(t_object *, long);
};

void define_options(t_kivclass *c)
{
    const OptionPref options[] = {
        {"overdrive", "Overdrive", "Scheduler", 0, &g_kiv_wantpreempt, preferences_preempt},
        {"autofixwidth", "Auto Fix Width", "Patching", 1, &g_kiv_autowidth, nullptr},
        {"segpatchcords", "Segmented Patch Cords", "Patching", 0, &g_kiv_straight, nullptr},
        {"assistance", "Assistance Bubbles", "Patching", 0, &g_kiv_assist, nullptr},
        {"layoutbubbles", "Layout Bubbles", "Patching", 0, &g_kiv_layoutbubbles, nullptr},
        {"autoconnectusesmouseposition", "Mouse position determines inlet/outlet autoconnection", "Patching", 0,
         &g_kiv_autoconnect_position_by_mouse, nullptr},
        {"patchingmechanics", "Enable Patching Mechanics", "Patching", 0, &g_kiv_patching_mechanics_enabled,
         nullptr},
        {"kivatstartup", "Kiv Console at Startup", "Windows", 1, &g_kiv_startupwind, nullptr},
        {"filebrowseratstartup", "File Browser at Startup", "Browser", 1, &g_filebrowser_startupwind, nullptr},
        {"helpinlockedpatchers", "Help In Locked Patchers", "Assistance", 1, &g_kiv_helpinlocked, nullptr},
        {"loadbangonpaste", "Edit Operations Trigger Loadbang", "Patching", 0, &g_kiv_loadbangonpaste, nullptr},
        {"autoboxedit_patching", "Typing Edits Selected Box", "Patching", 0, &g_kiv_autoboxedit_patching, nullptr},
        {"selecttextonclick_patching", "Edit Box Text on Click", "Patching", 0, &g_kiv_selecttextonclick_patching,
         nullptr},
        {"probeenable", "Probing", "Debugging", 1, &g_kiv_probe_enable, nullptr},
        {"eventprobing", "Event Probing", "Debugging", 1, &g_outlet_cache, eventprobing_notify},
        {"disableschedstop", "Disable Scheduler Stopping", "Debugging", 1, &g_kiv_disable_schedstop, nullptr},
        {"startuptour", "Show Tour on Startup", "Interface", 1, &g_kiv_startuptour, nullptr},
        {"autocompletionspace", "Space Bar Accepts Autocompletion", "Interface", 0, &g_kiv_spacebarautocomplete,
         nullptr},
        {"imprint_setdefaults", "Import Patches Using Default Values", "Files and Folders", 1,
         &g_kiv_imprint_setdefaults, nullptr},
        {"checkforupdates", "Check for updates automatically", "Interface", 0, &g_kivapp_checkforupdates,
         checkforupdates_notify},
        {"restorewindows", "Restore Windows on Launch", "Interface", 0, &g_kivapp_restorewindows, nullptr},
        {"useexternaleditor", "Always use External Text Editor", "Interface", 0, &g_kivapp_useexternaleditor,
         nullptr},
        {"showpatcherstyle", "Show Patcher Style", "Patching", 1, &g_formatpalette_showpatcherstyle, nullptr},
        {"prioritizepatchlines", "Prioritize Patch Cords", "Patching", 0, &g_kiv_patchlinepriority, nullptr},
        {"savesingletons", "Add Patchers to Search Path on Save", "Files and Folders", 0, &g_kiv_savesingletons,
         nullptr},
        {"constrainduplicates", "Keep Duplicated Objects in View", "Patching", 0, &g_kiv_constrainduplicates,
         nullptr},
        {"n4k_debug_log_enabled", "Enable Node for Kiv Logging", "Node for Kiv", 0, &g_n4k_debug_log_enabled,
         nullptr},
    };
    for (const OptionPref &o : options)
        preferences_class_defineoption(c, o.name, o.label, o.category, o.variable,
                                       classbuild_exact(o.notify), o.flags);
    attrattr_long(c, "n4k_debug_log_enabled", "order", 1);
}

struct ValuedPref {
    const char *name;
    const char *type;
    const char *label;
    const char *category;
    const char *style;
    pref_getter get;
    pref_setter set;
    long attrflags = 0;
    long flags = 0;
};

void define_valued(t_kivclass *c, const ValuedPref &p)
{
    preferences_class_define(c, p.name, p.type, p.label, p.style, p.category, p.attrflags,
                             classbuild_exact(p.get), classbuild_exact(p.set),
                             p.flags);
}

void attrattr_parse(t_kivclass *c, const char *name, const char *which, const char *type, const char *text)
{
    class_attr_addattr_parse(c, name, which, gensym(type), 0, text);
}


// Index-valued choices are shown translated; enum words are not.
void enumindex(t_kivclass *c, const char *name, std::initializer_list<const char *> words)
{
    t_atom atoms[8];
    long n = 0;
    for (const char *w : words)
        atom_setsym(atoms + n++, gensym_tr(w));
    class_attr_addattr_atoms(c, name, "enumvals", gensym("atom"), 0, n, atoms);
}

void define_values(t_kivclass *c)
{
    const ValuedPref values[] = {
        {"export_dpi", "long", "Export Image Resolution (DPI)", "Interface", "enum", nullptr, nullptr},
        {"refreshrate", "float64", "Refresh Rate (ms)", "Scheduler", nullptr, refreshrate_get, refreshrate_set},
        {"setinterval", "float64", "Scheduler Interval (ms)", "Scheduler", nullptr, interval_get, interval_set},
        {"seteventinterval", "long", "Event Interval (ms)", "Scheduler", nullptr, eventinterval_get,
         eventinterval_set},
        {"setslop", "float64", "Scheduler Slop (ms)", "Scheduler", nullptr, slop_get, slop_set},
        {"setpollthrottle", "long", "Poll Throttle", "Scheduler", nullptr, throttle_get<sched_setpollthrottle>,
         throttle_set<sched_setpollthrottle>},
        {"setqueuethrottle", "long", "Queue Throttle", "Scheduler", nullptr, throttle_get<sched_setqueuethrottle>,
         throttle_set<sched_setqueuethrottle>},
        {"setsysqelemthrottle", "long", "Redraw Queue Throttle", "Scheduler", nullptr,
         throttle_get<sysqelem_setthrottle>, throttle_set<sysqelem_setthrottle>},
        {"setmixergbitmode", "long", "Enable Mixer Crossfade (Adds Latency)", "Mixer", "enumindex", behind_getlong,
         behind_setlong},
        {"setmixerlatency", "float64", "Mixer Crossfade Latency", "Mixer", nullptr, behind_getfloat,
         behind_setfloat},
        {"setmixerramptime", "float64", "Mixer Crossfade Ramp Time", "Mixer", nullptr, behind_getfloat,
         behind_setfloat},
        {"setmixerparallel", "long", "Enable Mixer Parallel Processing", "Mixer", "onoff", behind_getlong,
         behind_setlong},
        {"defaultprojectsfolder", "symbol", "Default Folder for Projects", "Files and Folders", "filefolder",
         projectsfolder_get, projectsfolder_set},
        {"defaultk4vdevicesfolder", "symbol", "Default Folder for Kiv for Vell Device Projects",
         "Files and Folders", "filefolder", projectsfolder_get, projectsfolder_set},
        {"setscrollbarmode", "long", "Show Scroll Bars", "Interface", "enumindex", behind_getlong,
         scrollbarmode_set},
        {"setarrowkeysscrollpatcher", "long", "Arrow Keys Scroll Patcher", "Interface", "onoff", behind_getlong,
         behind_setlong},
        {"setnativefontpanel", "long", "Native Font Panel", "Interface", "onoff", behind_getlong, behind_setlong},
        {"kivurlproxyname", "symbol", "URL Proxy", "Files and Folders", nullptr, urlproxy_get, urlproxy_set},
        {"crashrecovery", "symbol", "Recover Edits After Crash", "Interface", "enum", crashrecovery_get,
         crashrecovery_set},
        {"externaleditor", "symbol", "External Text Editor", "Interface", "application", externaleditor_get,
         externaleditor_set},
        {"videoengine", "symbol", "Video Engine", "Zindle", "enum", nullptr, nullptr},
        {"defaultcachesize", "float64", "Default Cache Size", "Zindle", nullptr, cachesize_get, cachesize_set},
        {"glengine", "symbol", "OpenGL Engine", "Zindle", "enum", glengine_get, glengine_set},
        {"defaultglcontext", "symbol", "Default GL Context", "Zindle", nullptr, nullptr, nullptr},
        {"wiggletime", "long", "Patch Cord Wiggle Time (ms)", "Patching", nullptr, nullptr, nullptr},
        {"default_template", "symbol", "Default Patcher Template", "Files and Folders", "enum", template_get,
         template_set},
        {"wheelzoomfactor", "float32", "Mouse Wheel Zoom Sensitivity", "Patching", nullptr, nullptr, nullptr},
        {"vstscanmode", "long", "Audio Plug-In Scanning", "Audio", "enumindex", nullptr, nullptr},
        {"vstscan", "symbol", "Full Scan", "Audio", "scanbutton", vstscan_get, vstscan_set, KIV_ATTR_FLAG_NOSET, 2},
        {"n4k_debug_log_name", "symbol", "Debug Log Filename", "Node for Kiv", "text", logname_get, logname_set},
        {"n4k_debug_log_folder", "symbol", "Debug Log Folder", "Node for Kiv", "filefolder", logfolder_get,
         logfolder_set},
        {"jwebremotedebuggingport", "long", "Remote Debugging Port", "jweb", nullptr, debuggingport_get,
         debuggingport_set},
    };
    for (const ValuedPref &p : values)
        define_valued(c, p);
    preferences_setuseronly(c, "jwebremotedebuggingport");
    attrattr_parse(c, "export_dpi", "enumvals", "atom", "72 96 150 300");
    enumindex(c, "setmixergbitmode", {"Off", "On", "Auto"});
    enumindex(c, "setscrollbarmode", {"Dynamically", "Always", "System Default"});
    enumindex(c, "vstscanmode", {"Minimal/Fast", "Complete/Slow"});
    for (const char *basic : {"setmixergbitmode", "setmixerparallel", "setscrollbarmode", "default_template"})
        attrattr_long(c, basic, "basic", 1);
    attrattr_parse(c, "crashrecovery", "enumvals", "atom", "Ask Always Never");
    // Every system here is one other than macOS 10.7, which alone lacks
    // the "avf" engine.
    attrattr_parse(c, "videoengine", "enumvals", "atom", "qt fennex avf");
    attrattr_parse(c, "glengine", "enumvals", "atom", "gl2");
    class_attr_addattr(c, gensym("default_template"),
                       attribute_new("enumvals", gensym("atom"), 0,
                                     classbuild<t_object>::getter<preferences_attr_gettemplate_enum>(), nullptr));
    attrattr_long(c, "n4k_debug_log_name", "order", 2);
    attrattr_long(c, "n4k_debug_log_folder", "order", 3);
}

// ---- The preferences window's methods ------------------------------------------------------------

void inspector_rect(t_kivapp *, t_rect *r)
{
    if (!r)
        return;
    r->width = 640.0;
    r->height = 360.0;
}

void inspector_customize(t_kivapp *, t_object *inspector)
{
    if (!inspector)
        return;
    object_attr_setlong(inspector, gensym("name_width"), 336);
    object_attr_setlong(inspector, gensym("cluelookupattr"), 1);
}

t_symbol *inspector_title(t_kivapp *) { return gensym_tr("Preferences"); }
t_symbol *inspector_clueclass(t_kivapp *) { return gensym("kiv"); }

void inspector_fontattr(t_kivapp *, t_symbol **name, t_symbol **size, t_symbol **face)
{
    if (name)
        *name = gensym("default_fontname");
    if (size)
        *size = gensym("default_fontsize");
    if (face)
        *face = gensym("default_fontface");
}

t_symbol *inspector_toolbarid(t_kivapp *) { return gensym("preferenceswindow_group"); }
t_symbol *inspector_getcommontabname(t_kivapp *) { return gensym_tr("Patching"); }
long command_enable(t_kivapp *, t_symbol *command) { return command == gensym("showprefsfolder") ? 1 : 0; }

t_kiv_err showprefsfolder(t_kivapp *, t_symbol *, long, t_atom *, t_atom *)
{
    short path = 0;
    if (preferences_path("", 1, &path) != 0)
        return KIV_ERR_NONE;
    auto *workspace = static_cast<t_object *>(object_new(gensym("nobox"), gensym("workspace")));
    if (!workspace)
        return KIV_ERR_NONE;
    object_method(workspace, gensym("revealinfinder"), reinterpret_cast<void *>(static_cast<t_ptr_int>(path)), "");
    object_free(workspace);
    return KIV_ERR_NONE;
}

void window_methods(t_kivclass *c)
{
    kivbuild b(c);
    b.addmethod<inspector_rect, A_CANT>("inspector_rect");
    b.addmethod<inspector_customize, A_CANT>("inspector_customize");
    b.addmethod<inspector_title, A_CANT>("inspector_title");
    b.addmethod<inspector_clueclass, A_CANT>("inspector_clueclass");
    b.addmethod<inspector_fontattr, A_CANT>("inspector_fontattr");
    b.addmethod<inspector_toolbarid, A_CANT>("inspector_toolbarid");
    b.addmethod<inspector_getcommontabname, A_CANT>("inspector_getcommontabname");
    b.addmethod<command_enable, A_CANT>("command_enable");
    b.addmethod<showprefsfolder>("showprefsfolder");
}

}  // namespace

void preferences_kivclass(t_kivclass *c)
{
    define_options(c);
    define_values(c);
    window_methods(c);
}

void preferences_defaults()
{
    t_object *x = reinterpret_cast<t_object *>(kiv_appobject());
    if (!x)
        return;
    const struct {
        const char *name;
        const char *value;
    } values[] = {{"default_fontname", "Arial"},
                  {"default_fontsize", "12"},
                  {"system_fontname", "\"Lato Regular\""},
                  {"fallback_fontname", "\"\""},
                  {"export_dpi", "72"},
                  {"twobytesourcemode", "Autodetect"},
                  {"wiggletime", "350"},
                  {"wheelzoomfactor", "75"},
                  {"autocompletionspace", "1"},
                  {"vstscanmode", "0"},
                  {"videoengine", "avf"},
                  {"glengine", "gl2"},
                  {"defaultglcontext", "\"\""}};
    for (const auto &v : values)
        object_attr_setparse(x, gensym(v.name), v.value);
}

// ---- The template names behind "default_template" ----------------------------------------------

extern "C" t_kiv_err preferences_attr_gettemplate_enum(t_object *, void *, long *ac, t_atom **av)
{
    long count = 0;
    t_symbol **names = nullptr;
    templates_getfilenames(&count, &names);
    if (count == 0) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    if (!*ac || !*av) {
        *av = static_cast<t_atom *>(static_cast<void *>(sysmem_newptr(count * sizeof(t_atom))));
        if (!*av) {
            *ac = 0;
            sysmem_freeptr(names);
            return KIV_ERR_OUT_OF_MEM;
        }
        *ac = count;
    }
    for (long i = 0; i < count && i < *ac; ++i)
        atom_setsym(*av + i, names[i]);
    if (*ac > count)
        *ac = count;
    sysmem_freeptr(names);
    return KIV_ERR_NONE;
}
