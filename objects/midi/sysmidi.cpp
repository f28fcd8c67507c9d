// The sysmidi object: its class, its one instance for the run, and its
// drivers: loaded from the "mididrivers" folder at start-up, each kept only
// when it says it is available, set up and given its preferences, and
// stopped at quit after every preferences file is written.
#include <cstring>
#include <strings.h>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/kivcore.h"
#include "kiv/classlookup.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/syslog.h"
#include "kiv/systimer.h"
#include "objects/midi/sysmidi.h"
#include "objects/midi/sysmidi_internal.h"
#include "plugins/classhooks.h"

namespace {

constexpr const char *kDriverFolder = "mididrivers";
// Used twice: as the name searched for when the driver folder yields nothing, and as the one
// driver that may fall back on the old preferences file.
constexpr const char *kDefaultDriver = "coremidi";
constexpr const char *kOldPrefsFile = "kivmidiprefs.txt";

// Main thread: made by the class set-up and the start-up steps.
struct SysmidiState {
    // Null until the class is registered. This keeps a second set-up from running and an instance
    // from being made too early.
    t_kivclass *klass = nullptr;
    // The folder the drivers came from (0: none).
    short driverpath = 0;
    // Drivers whose code loaded and made an object, available or not: a
    // driver that finds no device says so itself, and the layer's own
    // error is kept for a run in which no driver could be loaded at all.
    long loaded = 0;
};

SysmidiState s_sysmidi;

// These symbols pass objects around through s_thing: #SM holds the instance, #SM_DI holds it just
// while a driver is being made, and #MD holds the driver whose preferences are being read.
t_symbol *sym_sm() { return gensym("#SM"); }
t_symbol *sym_sm_di() { return gensym("#SM_DI"); }
t_symbol *sym_md() { return gensym("#MD"); }

void sysmidi_free(t_sysmidi *x)
{
    // Checked because sysmidi_make also frees a half-made object that was not yet published; that
    // must not withdraw another instance.
    if (sysmidi_object() == x)
        midiring_publish(nullptr);
    if (sym_sm()->s_thing == &x->ob)
        sym_sm()->s_thing = nullptr;
    midiring_free(x);
    // The drivers go first: their threads may still queue packets for
    // their ports until they are freed.
    if (x->drivers)
        object_free(x->drivers);
    sysmidi_clearports(x);
    // Some lists may be null when sysmidi_make ran out of memory.
    for (t_linklist *list : {x->inports, x->outports, x->missinginports, x->missingoutports})
        if (list)
            object_free(list);
    object_method(&x->ob, gensym("uninit"));
}

// Looks up the current instance instead of using its argument, so nothing happens when the
// instance was already freed and withdrawn.
void sysmidi_quitfree(void *)
{
    if (t_sysmidi *x = sysmidi_object())
        object_free(&x->ob);
}

// Makes the four port lists alike, with the same lock type and memory flag. Null when the list
// cannot be made.
t_linklist *sysmidi_newportlist()
{
    t_linklist *list = linklist_new_locktype(1);
    if (list)
        linklist_flags(list, LINKLIST_FLAG_MEMORY);
    return list;
}

t_sysmidi *sysmidi_make()
{
    auto *x = static_cast<t_sysmidi *>(object_alloc(s_sysmidi.klass));
    if (!x)
        return nullptr;
    bool made = midiring_init(x);
    x->drivers = linklist_new();
    x->inports = sysmidi_newportlist();
    x->outports = sysmidi_newportlist();
    x->missinginports = sysmidi_newportlist();
    x->missingoutports = sysmidi_newportlist();
    // Every part is tried before this single test, since sysmidi_free skips the lists that are
    // null. The object is not yet published here, so freeing it leaves no trace in the symbols.
    if (!made || !x->drivers || !x->inports || !x->outports || !x->missinginports || !x->missingoutports) {
        object_free(&x->ob);
        return nullptr;
    }
    return x;
}

// The class name of a driver file: its name less the plug-in suffix.
void sysmidi_classname(const char *filename, char *name)
{
    // The buffer must hold KIV_PATH_CHARS. strncpy writes no final null when the name fills the
    // space, hence the next line.
    std::strncpy(name, filename, KIV_PATH_CHARS - 1);
    name[KIV_PATH_CHARS - 1] = 0;
    char *dot = std::strrchr(name, '.');
    // Just this suffix is cut: "coremidi.kvo" becomes "coremidi", while "my.driver" stays whole.
    if (dot && std::strcmp(dot, ".kvo") == 0)
        *dot = 0;
}

bool sysmidi_isplugin(t_fourcc type)
{
    t_fourcc types[TYPELIST_MAXTYPES];
    short count = 0;
    typelist_make(types, TYPELIST_EXTERNS, &count);
    for (short i = 0; i < count; ++i)
        if (types[i] == type)
            return true;
    return false;
}

long sysmidi_drivercount()
{
    t_sysmidi *x = sysmidi_object();
    return x && x->drivers ? static_cast<long>(linklist_getsize(x->drivers)) : 0;
}

// Reads the driver's preferences with "#MD" naming it.
void sysmidi_readprefs(t_object *driver)
{
    t_symbol *name = sysmidi_drivername(driver);
    if (!name)
        return;
    char file[KIV_PATH_CHARS];
    std::snprintf(file, sizeof file, "midi@%s.txt", name->s_name);
    // Kept and put back afterwards, so that a binding made by an outer caller survives the read.
    t_object *before = sym_md()->s_thing;
    sym_md()->s_thing = driver;
    // A result other than 0 means the driver's own file was not read. The default driver alone
    // then tries the older shared file, still with #MD bound to it.
    if (textpreferences_read(file, 0, 0) != 0 && std::strcmp(name->s_name, kDefaultDriver) == 0)
        textpreferences_read(kOldPrefsFile, 0, 0);
    sym_md()->s_thing = before;
}

}  // namespace

// Null when no preferences are being read, or when the object bound to #MD is no longer valid.
t_object *sysmidi_prefsdriver()
{
    t_object *driver = sym_md()->s_thing;
    return driver && !object_isnogood(driver) ? driver : nullptr;
}

// The cast relies on a driver's record beginning with the t_sysmididriver fields, which drivers
// must keep to.
t_symbol *sysmidi_drivername(t_object *driver)
{
    return driver ? reinterpret_cast<t_sysmididriver *>(driver)->name : nullptr;
}

// Null until the instance exists, so callers have to check; any value but 0 selects the inputs.
t_linklist *sysmidi_portlist(long isinput)
{
    t_sysmidi *x = sysmidi_object();
    return x ? (isinput ? x->inports : x->outports) : nullptr;
}

t_linklist *sysmidi_missinglist(long isinput)
{
    t_sysmidi *x = sysmidi_object();
    return x ? (isinput ? x->missinginports : x->missingoutports) : nullptr;
}

extern "C" t_object *sysmidi_getinstance(void) noexcept
{
    t_sysmidi *x = sysmidi_object();
    return x ? &x->ob : nullptr;
}

void sysmidi_initclass()
{
    if (s_sysmidi.klass)
        return;
    // The class has no new method: its instance comes from sysmidi_make, which allocates it
    // directly.
    auto b = classbuild<t_sysmidi>::make<nullptr, sysmidi_free>("sysmidi");
    if (!b.klass())
        return;
    sysmidi_addmessages(b);
    run_class_registration(b.klass());
    b.registerclass("nobox");
    // Set after registration, so a class that could not be built leaves this null and
    // sysmidi_createinstance does nothing.
    s_sysmidi.klass = b.klass();
    mididispatch_init();
}

void sysmidi_createinstance()
{
    if (sysmidi_object() || !s_sysmidi.klass)
        return;
    t_sysmidi *x = sysmidi_make();
    if (!x)
        return;
    // Published before "init" is sent, so that code run by that message can already find the
    // instance.
    midiring_publish(x);
    object_register(gensym("nobox"), symbol_unique(), x);
    object_method(&x->ob, gensym("init"));
    quittask_install_typed<sysmidi_quitfree>(x);
    sym_sm()->s_thing = &x->ob;
}

void sysmidi_initdrivers()
{
    // Drivers are added to the instance, so sysmidi_createinstance must have run before.
    if (!sysmidi_object())
        return;
    short path = 0;
    // An opened folder counts as success even when it held no usable driver, so the drivers are
    // counted as well before the folder is noted.
    if (path_sysnameinpath(kDriverFolder, &path) == 0 && sysmidi_tryfolder(path) == 0 && sysmidi_drivercount())
        s_sysmidi.driverpath = path;
    if (!sysmidi_drivercount()) {
        char name[KIV_PATH_CHARS] = {};
        std::strncpy(name, kDefaultDriver, sizeof name - 1);
        t_fourcc types[TYPELIST_MAXTYPES];
        short count = 0;
        t_fourcc type = 0;
        typelist_make(types, TYPELIST_EXTERNS, &count);
        // The search is for the default driver's name, but the whole folder it is found in is then
        // tried, so other drivers beside it are loaded too.
        if (locatefile_extended(name, &path, &type, types, count) == 0 && sysmidi_tryfolder(path) == 0 &&
            sysmidi_drivercount())
            s_sysmidi.driverpath = path;
    }
    // Stays quiet when a driver loaded but was not available.
    if (!sysmidi_drivercount() && !s_sysmidi.loaded)
        error("No midi driver folder or default driver");
}

bool sysmidi_driverfolder(char *native)
{
    short path = 0;
    // A path of 0 counts as no folder.
    return path_sysnameinpath(kDriverFolder, &path) == 0 && path && path_toabsolutesystempath(path, "", native) == 0;
}

// Returns -1 when the folder cannot be opened, otherwise 0, whatever became of the files in it.
long sysmidi_tryfolder(short path)
{
    t_folderstate *folder = path_openfolder(path);
    if (!folder)
        return -1;
    char filename[KIV_PATH_CHARS];
    t_fourcc type = 0;
    while (path_foldernextfile(folder, &type, filename, 0)) {
        if (!sysmidi_isplugin(type))
            continue;
        // With the start-up log on, the same call is wrapped in two lines that name the file and
        // give the time it took, which shows a driver that is slow or does not return.
        if (!g_kiv_startuplog) {
            sysmidi_trydriver(filename, type, path);
            continue;
        }
        cpost("-> %s(%s)\n", "sysmidi_trydriver", filename);
        double start = systimer_gettime();
        sysmidi_trydriver(filename, type, path);
        cpost("<- %s(%s): %0.3f\n", "sysmidi_trydriver", filename, systimer_gettime() - start);
    }
    path_closefolder(folder);
    return 0;
}

// Returns 1 when the file held a driver, even one that was not available and was freed again, and
// 0 otherwise.
long sysmidi_trydriver(const char *filename, t_fourcc type, short path)
{
    t_sysmidi *x = sysmidi_object();
    if (!x || !filename)
        return 0;
    char name[KIV_PATH_CHARS];
    sysmidi_classname(filename, name);
    // Tells the loader where the plug-in lies before newinstance asks for the class by name.
    kivcore_loader_setpath(type, path);
    // Lets the driver's constructor reach the instance; unbound again right after, whether or not
    // a driver was made.
    sym_sm_di()->s_thing = &x->ob;
    auto *driver = static_cast<t_object *>(newinstance(gensym(name), 0, nullptr));
    sym_sm_di()->s_thing = nullptr;
    if (!driver)
        return 0;
    // A plug-in without this method is not a MIDI driver, so it is freed and not counted as
    // loaded.
    if (!zgetfn(driver, gensym("mididriverinfo"))) {
        object_free(driver);
        return 0;
    }
    ++s_sysmidi.loaded;
    // Must be sent before available is read, since the driver reports its state in answer to it.
    object_method(driver, gensym("mididriverinfo"));
    if (reinterpret_cast<t_sysmididriver *>(driver)->available)
        sysmidi_adddriver(driver);
    else
        object_free(driver);
    return 1;
}

// From here on the driver belongs to the list, which is freed with the instance. Setup is optional
// and comes first; the preferences are read last, when the driver is set up and already in the
// list.
void sysmidi_adddriver(t_object *driver)
{
    t_sysmidi *x = sysmidi_object();
    if (!x || !driver)
        return;
    if (zgetfn(driver, gensym("setup")))
        object_method(driver, gensym("setup"), x);
    linklist_append(x->drivers, driver);
    sysmidi_readprefs(driver);
}

void sysmidi_stop()
{
    t_sysmidi *x = sysmidi_object();
    if (!x)
        return;
    // A separate pass, so that no driver is stopped while another's preferences are still to be
    // written.
    sysmidi_eachdriver([&](t_object *driver) { sysmidi_savedriverprefs(driver, &x->ob); });
    sysmidi_senddrivers(gensym("stop"));
}

long sysmidi_hasdriver() { return sysmidi_drivercount() ? 1 : 0; }
long sysmidi_usingdriver() { return sysmidi_hasdriver(); }

long sysmidi_driverspending()
{
    KIV_ASSERT_MAIN_THREAD();
    long any = 0;
    sysmidi_eachdriver([&](t_object *driver) {
        // Starts at 0 for each driver, so one that leaves it alone counts as having nothing
        // pending. Once a driver reports something, the rest are not asked.
        long pending = 0;
        if (!any && zgetfn(driver, gensym("pendingmidi"))) {
            object_method(driver, gensym("pendingmidi"), &pending);
            any = pending ? 1 : 0;
        }
    });
    return any;
}

t_object *sysmidi_finddriver(t_symbol *name)
{
    t_object *found = nullptr;
    sysmidi_eachdriver([&](t_object *driver) {
        t_symbol *n = sysmidi_drivername(driver);
        // The case of letters is ignored and the first match wins, so "CoreMIDI" finds "coremidi".
        // A null name finds nothing.
        if (!found && n && name && strcasecmp(n->s_name, name->s_name) == 0)
            found = driver;
    });
    return found;
}

void sysmidi_sendbytes(t_midiportinfo *port, long count, long byte1, long byte2, long byte3)
{
    // Bytes for a port without a driver are dropped silently, as are those for a driver without a
    // send procedure.
    if (!sysmidi_object() || !port || !port->driver)
        return;
    auto *driver = reinterpret_cast<t_sysmididriver *>(port->driver);
    // The port is handed back to the driver, so one procedure can serve several ports.
    if (driver->sendproc)
        driver->sendproc(port->driver, port, count, byte1, byte2, byte3);
}

void sysmidi_test_reset()
{
    // Freeing the instance also withdraws it, so sysmidi_createinstance can make a new one. The
    // class stays registered, which is why klass is not reset.
    if (t_sysmidi *x = sysmidi_object())
        object_free(&x->ob);
    s_sysmidi.driverpath = 0;
    s_sysmidi.loaded = 0;
    sysmidi_ports_test_reset();
}

// The built-in objects' class of the kernel's start: registered in the
// place the kernel keeps for it, between the transports and the MIDI files.
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_SYSMIDI, sysmidi_initclass);
