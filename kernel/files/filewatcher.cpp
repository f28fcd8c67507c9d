// File watchers: an owner is told "filechanged" a second after the last
// change the system reports for a watched file or folder; and managers and
// clients through which objects interested in one file share its watcher.
//
// Change reports arrive on the system's reader thread (or the watcher
// plug-in's) and only move the watcher's clock, whose call runs on the main
// thread; everything else here runs on the main thread. The check compares
// the file's modification date, read at the file system's full resolution
// so that two saves within one second are not taken for none.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/files/bundle.h"
#include "kernel/files/filewatcher_internal.h"
#include "kernel/files/path_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/filewatcher.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "platform/inotify.h"

namespace {

struct t_filewatcher {
    t_object ob;
    t_object *owner;                      // told "filechanged"
    short path;                           // the folder watched
    char name[KIV_PATH_CHARS];            // the file in it; empty: the whole folder
    t_atom_long moddate;                  // last modification date seen (seconds since 1904)
    t_clock *clock;                       // main-thread clock running filewatcher_update
    folderwatch_subscription *subscription;
    t_object *watcherobject;              // the "pollwren" plug-in's watcher, or null
    char started;
    bool hasstamp;                        // the file's stamp when moddate was read
    folderwatch_stamp stamp;
};

struct t_filewatcherclient;

struct t_filewatchermanager {
    t_object ob;
    t_filewatcher *watcher;  // owned; its owner is the manager
    long started;
    std::vector<t_filewatcherclient *> *clients;
    std::vector<t_filewatcherclient *> *added;  // clients made during a notification; null outside one
    t_symbol *key;
    t_filewatcherclient *announcer;  // the client announcing now, while it exists
};

struct t_filewatcherclient {
    t_object ob;
    t_filewatchermanager *manager;
    t_object *owner;  // told "filechanged" without arguments
    long announcing;  // set while this client tells the others of its own change
};

enum class Pollwren { undecided, unavailable, available };

struct FilewatcherState {
    // Main thread, all of it.
    t_kivclass *watcherclass = nullptr;
    t_kivclass *managerclass = nullptr;
    t_kivclass *clientclass = nullptr;
    Pollwren pollwren = Pollwren::undecided;
    std::unordered_map<t_symbol *, t_filewatchermanager *> managers;  // by key
    bool limitreported = false;
};

// Never destroyed: managers are kernel objects that outlive the program's
// static objects.
FilewatcherState &s_watch = *new FilewatcherState();

t_symbol *sym(const char *text) { return gensym(text); }

t_filewatcher *as_watcher(t_object *x) { return reinterpret_cast<t_filewatcher *>(x); }
t_filewatcherclient *as_client(t_object *x) { return reinterpret_cast<t_filewatcherclient *>(x); }

// The file's stamp, false when it cannot be read.
bool watcher_stamp(const t_filewatcher *x, folderwatch_stamp *stamp)
{
    char native[KIV_PATH_CHARS];
    if (path_toabsolutesystempath(x->path, x->name, native) != 0)
        return false;
    return folderwatch_filestamp(native, stamp);
}

// ---- The watcher plug-in

// The plug-in is used when its bundle is there and its set-up does not
// refuse; decided once, at the first watcher.
void pollwren_decide()
{
    if (s_watch.pollwren != Pollwren::undecided)
        return;
    s_watch.pollwren = Pollwren::unavailable;
    short support = path_getsupportpath();
    char folder[KIV_PATH_CHARS];
    if (!support || path_topotentialname(support, nullptr, folder, 0) != 0)
        return;
    char bundle[KIV_PATH_CHARS];
    char native[KIV_PATH_CHARS];
    int length = std::snprintf(bundle, sizeof bundle, "%s/extensions/kiv/pollwren.kvo", folder);
    if (length < 0 || length >= static_cast<int>(sizeof bundle) ||
        path_nameconform(bundle, native, PATH_STYLE_NATIVE, PATH_TYPE_NATIVE) != 0)
        return;
    t_fileref ref;
    if (fileref_fromstring_impl(&ref, native, 1) != 0)
        return;
    // A bundle like every plug-in: its code is the executable it names.
    bundle_info info;
    if (!bundle_open(native, info))
        return;
    void *init = nullptr;
    if (folderwatch_loadplugin(info.executable.c_str(), "pollwren_initclass", &init) == 1 &&
        dispatch_call<long>(reinterpret_cast<method>(init)) != 0)
        return;
    s_watch.pollwren = Pollwren::available;
}

bool pollwren_start(t_filewatcher *x)
{
    if (s_watch.pollwren == Pollwren::unavailable)
        return false;
    auto *w = static_cast<t_object *>(object_new(sym("nobox"), sym("pollwren")));
    if (!w)
        return false;
    x->watcherobject = w;
    object_method(w, sym("setcallback"), reinterpret_cast<void *>(filewatcher_callback_fsevents), x);
    object_method(w, sym("setpath"), static_cast<t_ptr_int>(x->path), static_cast<t_ptr_int>(x->name[0]));
    return true;
}

// ---- The system's subscription

void subscription_report(void *arg, folderwatch_subscription *subscription)
{
    filewatcher_callback(1, 0, static_cast<t_object *>(arg), subscription);
}

// Subscribes to the folder (the system's watch placed after `laterms`
// when that is not negative); failures are posted and leave the watcher
// without a subscription. -1 only when the folder cannot be referenced.
long subscription_start(t_filewatcher *x, double laterms, const uint64_t *digest)
{
    const char *label = x->name;
    t_fsref fsref;
    short err = path_tofsref(x->path, nullptr, &fsref);
    folders_ref folder = fsref_get(&fsref);
    if (err || !folder.path) {
        error("filewatcher: %s: can't reference file, error %d", label, err ? err : -1);
        return -1;
    }
    if (!label[0])
        label = folder.path;
    int failed = 0;
    if (laterms < 0)
        failed = folderwatch_subscribe(folder.path, subscription_report, x, &x->subscription);
    else if (digest)
        failed = folderwatch_subscribe_later_digested(folder.path, laterms, *digest, subscription_report, x,
                                                      &x->subscription);
    else
        failed = folderwatch_subscribe_later(folder.path, laterms, subscription_report, x, &x->subscription);
    if (failed == ENOSPC) {
        if (!s_watch.limitreported)
            error("filewatcher: the system's limit of watched folders is reached "
                  "(fs.inotify.max_user_watches): changes in some folders will go unnoticed");
        s_watch.limitreported = true;
    } else if (failed) {
        error("filewatcher: %s: can't subscribe to file, error %d", label, failed);
    }
    return 0;
}

// ---- Classes

void filewatcher_addattributes(t_kivclass *c)
{
    t_object *attrs[] = {
        attr_offset_new("path", sym("filepath"), 0x202, nullptr, nullptr, offsetof(t_filewatcher, path)),
        attr_offset_new("moddate", sym("atom_long"), 0, nullptr, nullptr, offsetof(t_filewatcher, moddate)),
        attr_offset_new("started", sym("char"), 0x202, nullptr, nullptr, offsetof(t_filewatcher, started)),
    };
    for (t_object *attr : attrs)
        if (attr)
            class_addattr(c, attr);
}

void manager_filechanged(t_filewatchermanager *x, char *name, short path);
void manager_free(t_filewatchermanager *x);

// Made whole or not at all; tried again at the next watcher after a failure.
void filewatcher_initclasses()
{
    if (s_watch.watcherclass)
        return;
    t_symbol *nobox = sym("nobox");
    auto wb = classbuild<t_filewatcher>::make<filewatcher_new, filewatcher_free, A_CANT>("filewatcher");
    auto mb = classbuild<t_filewatchermanager>::make<nullptr, manager_free>("filewatchermanager");
    auto cb = classbuild<t_filewatcherclient>::make<filewatcherclient_new, filewatcherclient_free, A_CANT>(
        "filewatcherclient");
    t_kivclass *w = wb.klass();
    t_kivclass *m = mb.klass();
    t_kivclass *c = cb.klass();
    bool whole = w && m && c;
    const auto added = [&whole](t_kiv_err err) { whole = whole && err == KIV_ERR_NONE; };
    added(wb.addmethod<filewatcher_start, A_CANT>("start"));
    added(wb.addmethod<filewatcher_stop, A_CANT>("stop"));
    added(mb.addmethod<manager_filechanged, A_CANT>("filechanged"));
    added(cb.addmethod<filewatcherclient_filechanged, A_CANT>("filechanged"));
    added(cb.addmethod<filewatcherclient_start, A_CANT>("start"));
    added(cb.addmethod<filewatcherclient_stop, A_CANT>("stop"));
    added(cb.addmethod<filewatcherclient_notifyotherclients, A_CANT>("notifyotherclients"));
    added(cb.addmethod<filewatcherclient_matchkeyforpath, A_CANT>("matchkeyforpath"));
    if (!whole) {
        class_free(w);
        class_free(m);
        class_free(c);
        return;
    }
    filewatcher_addattributes(w);
    class_register(nobox, w);
    class_register(nobox, m);
    class_register(nobox, c);
    s_watch.watcherclass = w;
    s_watch.managerclass = m;
    s_watch.clientclass = c;
}

// ---- Managers

t_symbol *manager_key(short path, const char *name)
{
    char key[768];
    snprintf_zero(key, sizeof key, "%ld-%s", static_cast<long>(path), name ? name : "");
    return gensym(key);
}

t_filewatchermanager *manager_new(short path, const char *name)
{
    t_symbol *key = manager_key(path, name);
    auto found = s_watch.managers.find(key);
    if (found != s_watch.managers.end())
        return found->second;
    auto *x = static_cast<t_filewatchermanager *>(object_alloc(s_watch.managerclass));
    if (!x)
        return nullptr;
    x->key = key;
    x->clients = new (std::nothrow) std::vector<t_filewatcherclient *>();
    x->watcher = x->clients ? as_watcher(filewatcher_new(&x->ob, path, name)) : nullptr;
    if (!x->watcher) {
        object_free(x);
        return nullptr;
    }
    try {
        s_watch.managers[key] = x;
    } catch (const std::bad_alloc &) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void manager_free(t_filewatchermanager *x)
{
    delete x->clients;
    x->clients = nullptr;
    if (x->watcher)
        object_free(x->watcher);
    x->watcher = nullptr;
    auto it = s_watch.managers.find(x->key);
    if (it != s_watch.managers.end() && it->second == x)
        s_watch.managers.erase(it);
}

bool manager_has(t_filewatchermanager *x, t_filewatcherclient *client)
{
    for (t_filewatcherclient *c : *x->clients)
        if (c == client)
            return true;
    return false;
}

// Tells every client; clients made meanwhile join afterwards, and a manager
// left without clients goes. True when the manager was freed.
bool manager_notify(t_filewatchermanager *x)
{
    std::vector<t_filewatcherclient *> added;
    std::vector<t_filewatcherclient *> told;
    try {
        told = *x->clients;
    } catch (const std::bad_alloc &) {
        return false;
    }
    x->added = &added;
    for (t_filewatcherclient *client : told)
        if (manager_has(x, client))  // a client freed by an earlier owner is gone
            filewatcherclient_filechanged(&client->ob);
    x->added = nullptr;
    try {
        x->clients->insert(x->clients->end(), added.begin(), added.end());
    } catch (const std::bad_alloc &) {
    }
    if (!x->clients->empty())
        return false;
    object_free(x);
    return true;
}

void manager_filechanged(t_filewatchermanager *x, char *, short) { manager_notify(x); }

}  // namespace

// ---- Watchers

t_object *filewatcher_new(t_object *owner, short path, const char *name) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    filewatcher_initclasses();
    if (!s_watch.watcherclass)
        return nullptr;
    auto *x = static_cast<t_filewatcher *>(object_alloc(s_watch.watcherclass));
    if (!x)
        return nullptr;
    x->path = path;
    x->name[0] = 0;
    if (name && name[0]) {
        if (path_namesfolder(path, name, 0)) {
            short folder = 0;
            if (path_getpath(path, name, &folder) != 0) {
                post("filewatcher_new: error in path_getpath(), fatal.\n");
                object_free(x);
                return nullptr;
            }
            x->path = folder;
        } else {
            strncpy_zero(x->name, name, KIV_PATH_CHARS);
        }
    }
    x->clock = clock_new_typed<filewatcher_update>(x);
    // A folder that keeps changing keeps this clock set: that is no work a
    // run that ends when idle should wait for.
    clock_setbackground(x->clock);
    if (!x->clock) {
        object_free(x);
        return nullptr;
    }
    clock_set_mainthread(x->clock, 1);
    x->owner = owner;
    pollwren_decide();
    return &x->ob;
}

void filewatcher_free(t_object *watcher) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_filewatcher *x = as_watcher(watcher);
    if (x->started)
        filewatcher_stop(watcher);
    if (x->watcherobject)
        object_free(x->watcherobject);
    x->watcherobject = nullptr;
    if (x->clock)
        object_free(x->clock);
    x->clock = nullptr;
}

namespace {

long watcher_start(t_object *watcher, double laterms, const uint64_t *digest = nullptr)
{
    if (!watcher)
        return -1;
    t_filewatcher *x = as_watcher(watcher);
    if (x->path > 0)
        return -1;  // a collective volume has nothing on disk to watch
    if (x->name[0]) {
        uint64_t date = 0;
        if (path_getfilemoddate(x->name, x->path, &date) != 0)
            return -1;
        x->moddate = static_cast<t_atom_long>(date);
        x->hasstamp = watcher_stamp(x, &x->stamp);
    }
    if (x->started)
        filewatcher_stop(watcher);
    if (pollwren_start(x)) {
        x->started = 1;
        return 0;
    }
    if (subscription_start(x, laterms, digest) != 0)
        return -1;
    x->started = 1;
    return 0;
}

}  // namespace

long filewatcher_start_result(t_object *watcher) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return watcher_start(watcher, -1);
}

long filewatcher_start_later(t_object *watcher, double laterms) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return watcher_start(watcher, laterms < 0 ? 0 : laterms);
}

long filewatcher_start_later_digested(t_object *watcher, double laterms, uint64_t digest) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return watcher_start(watcher, laterms < 0 ? 0 : laterms, &digest);
}

long filewatcher_start(t_object *watcher) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return filewatcher_start_result(watcher);
}

void filewatcher_stop(t_object *watcher) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!watcher)
        return;
    t_filewatcher *x = as_watcher(watcher);
    if (x->watcherobject) {
        object_free(x->watcherobject);
        x->watcherobject = nullptr;
    } else if (x->subscription) {
        folderwatch_unsubscribe(x->subscription);
        x->subscription = nullptr;
    }
    x->started = 0;
    clock_unset(x->clock);
}

void filewatcher_callback(long message, long, t_object *watcher, void *) noexcept
{
    if (message == 1 && watcher)
        clock_fdelay(as_watcher(watcher)->clock, 1000);
}

void filewatcher_callback_fsevents(t_object *watcher) noexcept
{
    if (watcher)
        clock_fdelay(as_watcher(watcher)->clock, 1000);
}

void filewatcher_update(t_object *watcher) noexcept
{
    t_filewatcher *x = as_watcher(watcher);
    if (x->path > 0)
        return;
    uint64_t date = 0;
    if (x->name[0]) {
        if (path_getfilemoddate(x->name, x->path, &date) != 0)
            date = 0;  // gone: a change too
        folderwatch_stamp stamp{};
        bool hasstamp = watcher_stamp(x, &stamp);
        if (static_cast<t_atom_long>(date) == x->moddate && hasstamp == x->hasstamp &&
            (!hasstamp || stamp == x->stamp))
            return;
        x->hasstamp = hasstamp;
        x->stamp = stamp;
    }
    x->moddate = static_cast<t_atom_long>(date);
    // Last: the owner may free the watcher.
    method fn = getfn(x->owner, sym("filechanged"));
    dispatch_call<void>(fn, x->owner, static_cast<char *>(x->name), x->path);
}

// ---- Clients

t_object *filewatcherclient_new(t_object *owner, short path, const char *name) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    filewatcher_initclasses();
    if (!s_watch.clientclass)
        return nullptr;
    t_filewatchermanager *manager = manager_new(path, name);
    if (!manager)
        return nullptr;
    auto *x = static_cast<t_filewatcherclient *>(object_alloc(s_watch.clientclass));
    if (!x) {
        if (manager->clients->empty() && !manager->added)
            object_free(manager);
        return nullptr;
    }
    x->manager = manager;
    x->owner = owner;
    try {
        (manager->added ? manager->added : manager->clients)->push_back(x);
    } catch (const std::bad_alloc &) {
        x->manager = nullptr;
        object_free(x);
        return nullptr;
    }
    return &x->ob;
}

void filewatcherclient_free(t_object *client) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_filewatcherclient *x = as_client(client);
    t_filewatchermanager *manager = x->manager;
    if (!manager)
        return;
    x->manager = nullptr;
    if (manager->announcer == x)
        manager->announcer = nullptr;
    for (std::vector<t_filewatcherclient *> *list : {manager->clients, manager->added}) {
        if (!list)
            continue;
        for (auto it = list->begin(); it != list->end(); ++it)
            if (*it == x) {
                list->erase(it);
                break;
            }
    }
    // During a notification the manager goes at its end, if still unused.
    if (!manager->added && manager->clients->empty())
        object_free(manager);
}

long filewatcherclient_start(t_object *client) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_filewatcherclient *x = as_client(client);
    if (x && x->manager && !x->manager->started)
        x->manager->started = filewatcher_start(&x->manager->watcher->ob) == 0 ? 1 : 0;
    return 0;
}

void filewatcherclient_stop(t_object *client) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_filewatcherclient *x = as_client(client);
    if (x && x->manager && x->manager->started) {
        filewatcher_stop(&x->manager->watcher->ob);
        x->manager->started = 0;
    }
}

void filewatcherclient_notifyotherclients(t_object *client) noexcept
{
    t_filewatcherclient *x = as_client(client);
    if (!x || !x->manager)
        return;
    t_filewatchermanager *manager = x->manager;
    x->announcing = 1;
    manager->announcer = x;
    // Another owner may free the announcer meanwhile; a freed manager means
    // every client, the announcer too, is gone.
    if (manager_notify(manager))
        return;
    if (manager->announcer == x)
        x->announcing = 0;
    manager->announcer = nullptr;
}

long filewatcherclient_matchkeyforpath(t_object *client, short path, const char *name) noexcept
{
    t_filewatcherclient *x = as_client(client);
    return x && x->manager && x->manager->key == manager_key(path, name) ? 1 : 0;
}

void filewatcherclient_filechanged(t_object *client) noexcept
{
    t_filewatcherclient *x = as_client(client);
    if (!x || x->announcing)
        return;
    method fn = getfn(x->owner, sym("filechanged"));
    dispatch_call<void>(fn, x->owner);
}
