// The preferences file "kivpreferences.kivpref": writing an object's
// attributes as JSON under one top-level key, reading such a file back into
// an object, the watcher that rewrites the file once per burst of changes
// of saved preferences, the clients told about loads and saves, and the
// start-up and shut-down steps.
//
// The file is always replaced whole: the new text goes into a temporary
// file beside it that is renamed over it, so a write that fails midway
// leaves the previous file as it was.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "shell/shell.h"
#include "shell/files/fileprefetch.h"
#include "shell/appstate.h"
#include "shell/prefs/preferences_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/files/fileerror.h"
#include "kernel/files/sysfilewrite_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/attr.h"
#include "kiv/dictutil.h"
#include "kiv/hashtab.h"
#include "kiv/json.h"
#include "kiv/newargs.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "platform/inotify.h"

namespace {

constexpr const char *kPrefsFile = "kivpreferences.kivpref";

struct PrefStoreState {
    // All fields: main thread only.
    t_kivclass *watcherclass = nullptr;
    t_prefs_watcher *watcher = nullptr;
    // The file as read at start-up and its "preferences" dictionary, kept
    // unchanged until shut-down.
    t_dictionary *file = nullptr;
    t_dictionary *sub = nullptr;
    std::vector<t_preferences_client> clients;
    // A start-up found the preferences folder: shut-down saves.
    bool started = false;
    // The file as the early start-up read it, from the folder `preloadpath`,
    // in the state `preloadmark`: the main start-up takes it instead of
    // reading the file again when the file is still in that state.
    t_dictionary *preloaded = nullptr;
    short preloadpath = 0;
    folderwatch_stamp preloadmark{};
    // What the shut-down needs to know to leave a file alone that already
    // holds the preferences: the read's file in the state `readmark`, the
    // number of attributes then (a preference defined later is saved), and
    // whether a saved preference changed since. The watcher queues a write
    // only once the clients have been told of the read. The two flags are
    // also read and cleared by the watcher on whatever thread a preference
    // is set from.
    std::atomic<bool> readclean{false};
    folderwatch_stamp readmark{};
    t_atom_long readattrs = 0;
    std::atomic<bool> queueing{false};
};

PrefStoreState s_store;

struct StoreSyms {
    t_symbol *preferences = gensym("preferences");
    t_symbol *attributes = gensym("attributes");
    t_symbol *attr_modified = gensym("attr_modified");
    t_symbol *save = gensym("save");
    t_symbol *invisible = gensym("invisible");
    t_symbol *type_atom = gensym("atom");
    t_symbol *type_long = gensym("long");
};

const StoreSyms &syms()
{
    static const StoreSyms made;
    return made;
}

t_object *app() { return reinterpret_cast<t_object *>(kiv_appobject()); }

// Keys of older versions, dropped on reading.
bool obsolete_key(t_symbol *key)
{
    static const char *const names[] = {"politeautocompletion", "setmixerasyncmode", "fallback_fontname",
                                        "objectpalette_bgcolor"};
    for (const char *name : names)
        if (std::strcmp(key->s_name, name) == 0)
            return true;
    return false;
}

// ---- Writing ------------------------------------------------------------------------------

struct SaveContext {
    t_object *x;
    t_dictionary *sub;
    long writeflags;
    t_dictionary *prototype;
};

bool atoms_equal(long ac, const t_atom *av, long bc, const t_atom *bv)
{
    if (ac != bc)
        return false;
    for (long i = 0; i < ac; ++i) {
        if (av[i].a_type != bv[i].a_type)
            return false;
        bool same = av[i].a_type == A_FLOAT ? av[i].a_w.w_float == bv[i].a_w.w_float
                                            : av[i].a_w.w_obj == bv[i].a_w.w_obj;
        if (!same)
            return false;
    }
    return true;
}

bool equals_prototype(const SaveContext &ctx, t_symbol *name)
{
    long pc = 0;
    t_atom *pv = nullptr;
    if (!ctx.prototype || dictionary_getatoms(ctx.prototype, name, &pc, &pv) != 0)
        return false;
    long ac = 0;
    t_atom *av = nullptr;
    bool same = object_attr_getvalueof(ctx.x, name, &ac, &av) == 0 && atoms_equal(ac, av, pc, pv);
    sysmem_freeptr(av);
    return same;
}

void preferences_appendattribute_cb(t_hashtab_entry *e, SaveContext *ctx)
{
    auto *attr = static_cast<t_object *>(e->value);
    if (!e->key || !attr)
        return;
    if (ctx->writeflags != PREFERENCES_WRITE_ALL && !object_attr_getlong(attr, syms().save))
        return;
    if ((ctx->writeflags & PREFERENCES_WRITE_NONDEFAULT) && equals_prototype(*ctx, e->key))
        return;
    dictionary_appendattribute(ctx->sub, e->key, e->key, ctx->x);
}

void collect_entry(t_hashtab_entry *e, std::vector<t_hashtab_entry *> *entries) { entries->push_back(e); }

// The attributes are saved in the order of their names, the same at every
// save: a file that already holds the preferences is then kept as it is
// (nothing written, no wait for the disk), where the table's own order
// would differ from one run to the next. The entries are gathered into a
// plain array and sorted there: the save runs at every quit, and a list of
// entries made, sorted and thrown away cost it a third of its time.
void append_sorted(t_hashtab *table, SaveContext *ctx, std::vector<t_hashtab_entry *> &entries)
{
    entries.clear();
    hashtab_funall_typed<collect_entry>(table, &entries);
    auto name = [](const t_hashtab_entry *e) { return e->key ? e->key->s_name : ""; };
    std::stable_sort(entries.begin(), entries.end(), [&](const t_hashtab_entry *a, const t_hashtab_entry *b) {
        return std::strcmp(name(a), name(b)) < 0;
    });
    for (t_hashtab_entry *e : entries)
        preferences_appendattribute_cb(e, ctx);
}

t_hashtab *instance_attributes(t_object *x)
{
    t_object *table = nullptr;
    if (object_obex_lookup(x, syms().attributes, &table) != 0)
        return nullptr;
    return reinterpret_cast<t_hashtab *>(table);
}

bool write_text(short path, t_handle text)
{
    if (sysfile_replace_holdstext(kPrefsFile, path, text, TEXT_LB_NATIVE))
        return true;
    t_replacefile file;
    t_kiv_err err = sysfile_replace_begin(kPrefsFile, path, &file, SYSFILE_REPLACE_FOLLOWLINKS);
    if (err == 0) {
        file.keepsame = true;
        // Saved on the main thread after each change: the wait for the
        // disk happens behind it.
        file.flushlater = true;
        err = sysfile_writetextfile(file.fh, text, TEXT_LB_NATIVE);
        t_kiv_err ended = sysfile_replace_end(&file, err == 0);
        if (err == 0)
            err = ended;
    }
    if (err != 0)
        object_error(nullptr, "error %d writing %s%s", static_cast<int>(err), kPrefsFile, fileerror_suffix(err));
    return err == 0;
}

// ---- Reading ------------------------------------------------------------------------------

// A key nobody defines keeps the value the file gave it, objects included:
// the attribute owns copies of them, since the file's dictionaries go at
// shut-down while the attribute lives on.
t_kiv_err kept_set(t_object *owner, t_object *attr, long ac, t_atom *av)
{
    long oldc = 0;
    t_atom *oldv = nullptr;
    if (attribute_method_get(owner, attr, &oldc, &oldv) == 0) {
        for (long i = 0; i < oldc; ++i)
            if (atom_gettype(oldv + i) == A_OBJ && atom_getobj(oldv + i))
                object_free(atom_getobj(oldv + i));
    }
    sysmem_freeptr(oldv);
    std::vector<t_atom> owned(av, av + (av && ac > 0 ? ac : 0));
    for (t_atom &a : owned)
        if (atom_gettype(&a) == A_OBJ && atom_getobj(&a)) {
            t_object *copy = object_clone(static_cast<t_object *>(atom_getobj(&a)));
            if (copy)
                atom_setobj(&a, copy);
            else
                atom_setsym(&a, gensym(""));
        }
    return attribute_method_set(owner, attr, static_cast<long>(owned.size()), owned.data());
}

void keep_attrattrs(t_object *attr)
{
    t_atom one;
    atom_setlong(&one, 1);
    object_addattr_atoms(attr, "save", syms().type_long, 0, 1, &one);
    object_addattr_atoms(attr, "invisible", syms().type_long, 0, 1, &one);
}

t_object *kept_attribute(t_symbol *key)
{
    t_object *attr = attribute_new(key->s_name, syms().type_atom, 0, nullptr, classbuild<t_object>::setter<kept_set>());
    if (attr)
        keep_attrattrs(attr);
    return attr;
}

// Whether the file's value may be applied to the key. Keys nobody defines
// become kept attributes. On the application object only saved preferences
// are set: a damaged or edited file must not reach the object's internal
// attributes (its windows, its quitting flag).
bool prepare_key(t_object *x, t_symbol *key)
{
    if (x == app()) {
        t_kivclass *c = object_class(x);
        t_object *attr = class_attr_get(c, key);
        if (!attr) {
            attr = kept_attribute(key);
            if (attr && class_addattr(c, attr) != 0) {
                object_free(attr);
                attr = nullptr;
            }
        }
        return attr && object_attr_getlong(attr, syms().save);
    }
    if (object_attr_get(x, key))
        return true;
    t_object *attr = kept_attribute(key);
    return attr && object_addattr(x, attr) == 0;
}

// ---- The watcher ----------------------------------------------------------------------------

// The nobox class "preferences_watcher": attached to the application
// object, it queues one write whenever a saved preference changes.
void *prefs_notify(t_prefs_watcher *x, t_symbol *, t_symbol *msg, void *, void *data)
{
    auto *attr = static_cast<t_object *>(data);
    if (msg == syms().attr_modified && attr && !object_isnogood(attr) && object_attr_getlong(attr, syms().save)) {
        s_store.readclean = false;
        if (s_store.queueing)
            prefs_watcher_queue(x);
    }
    return nullptr;
}

void watcher_release()
{
    prefs_watcher_release(s_store.watcher);
    s_store.watcher = nullptr;
}

void kept_release()
{
    if (s_store.file)
        object_free(s_store.file);
    s_store.file = nullptr;
    s_store.sub = nullptr;
}

void tell_clients(long event, short path)
{
    // A client may add another while it is told: walk a copy.
    std::vector<t_preferences_client> clients = s_store.clients;
    for (t_preferences_client fn : clients)
        preferences_invokeclient(fn, event, path);
}

}  // namespace

// ---- Storage ---------------------------------------------------------------------------------

t_kiv_err preferences_savetohandle(t_object *x, t_symbol *key, t_handle *text, long writeflags)
{
    *text = nullptr;
    if (!x || !key)
        return KIV_ERR_GENERIC;
    t_dictionary *d = dictionary_new();
    t_dictionary *sub = dictionary_new();
    if (!d || !sub || dictionary_appenddictionary(d, key, &sub->d_ob) != 0) {
        if (d)
            object_free(d);
        if (sub)
            object_free(sub);
        return KIV_ERR_GENERIC;
    }
    SaveContext ctx{x, sub, writeflags, nullptr};
    if (writeflags & PREFERENCES_WRITE_NONDEFAULT)
        ctx.prototype = dictionary_prototypefromclass(object_class(x));
    try {
        std::vector<t_hashtab_entry *> entries;
        entries.reserve(128);
        append_sorted(object_class(x)->c_attributes, &ctx, entries);
        if (t_hashtab *own = instance_attributes(x))
            append_sorted(own, &ctx, entries);
    } catch (const std::bad_alloc &) {
        object_free(d);
        return KIV_ERR_GENERIC;
    }
    t_jsonwriter *w = jsonwriter_new();
    t_kiv_err err = w ? jsonwriter_writedictionary(w, d) : t_kiv_err{KIV_ERR_GENERIC};
    if (err == 0 && jsonwriter_getoutput(w, text) == 0)
        jsonwriter_detachoutput(w, 1);
    else
        *text = nullptr;
    if (w)
        object_free(w);
    object_free(d);
    return *text ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

namespace {

// The file's state on the disk: a rewrite changes its time or size, a
// replacement its node.
bool file_mark(const char *name, short path, folderwatch_stamp &mark)
{
    char native[KIV_PATH_CHARS] = {};
    return path_toabsolutesystempath(path, name, native) == 0 && folderwatch_filestamp(native, &mark);
}

void preload_release()
{
    if (s_store.preloaded)
        object_free(s_store.preloaded);
    s_store.preloaded = nullptr;
}

// The file's dictionary that the early start-up read, when it was read
// from the same folder and the file has not changed since; null
// otherwise. The caller owns it.
t_dictionary *preload_take(short path)
{
    t_dictionary *d = s_store.preloaded;
    s_store.preloaded = nullptr;
    folderwatch_stamp now{};
    bool same = path == s_store.preloadpath && file_mark(kPrefsFile, path, now) && now == s_store.preloadmark;
    if (d && !same) {
        object_free(d);
        d = nullptr;
    }
    return d;
}

// A preferences file that is there but cannot be read would be replaced
// by the defaults at the next save: it is moved aside first, under its name
// followed by ".damaged" (and a number when that is taken), and the start
// says so. Only the file that was read is kept, the one in the state
// `read`: another program started on the same folder may save its own
// preferences over it at any moment (whole, by a rename), and that file is
// put back and read. What there is to do next.
enum class Kept { kept, gone, changed };

Kept keep_damaged(short path, const folderwatch_stamp &read)
{
    char native[KIV_PATH_CHARS] = {};
    if (path_toabsolutesystempath(path, kPrefsFile, native) != 0)
        return Kept::gone;
    for (int n = 1; n < 100; ++n) {
        std::string kept = std::string(native) + ".damaged" + (n > 1 ? std::to_string(n) : "");
        // Never over another file: a name in use is passed by.
        if (::renameat2(AT_FDCWD, native, AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST)
                continue;
            return Kept::gone;
        }
        folderwatch_stamp moved{};
        if (!folderwatch_filestamp(kept.c_str(), &moved) || !(moved == read)) {
            // A save took the name after the read: its file goes back,
            // unless a later save is there already.
            if (::renameat2(AT_FDCWD, kept.c_str(), AT_FDCWD, native, RENAME_NOREPLACE) != 0)
                ::unlink(kept.c_str());
            return Kept::changed;
        }
        const char *leaf = std::strrchr(kept.c_str(), '/');
        object_error(nullptr, "%s could not be read: kept as %s; the preferences start from their defaults",
                     kPrefsFile, leaf ? leaf + 1 : kept.c_str());
        return Kept::kept;
    }
    return Kept::gone;
}

// Reads the object's values from the dictionary read from a file, which it
// takes (the caller owns it afterwards through *file on success).
t_kiv_err preferences_restore_from(t_object *x, t_dictionary *d, t_symbol *key, t_dictionary **file,
                                   t_dictionary **sub)
{
    t_object *inner = nullptr;
    if (dictionary_getdictionary(d, key, &inner) != 0 || !inner) {
        object_free(d);
        return KIV_ERR_GENERIC;
    }
    auto *values = reinterpret_cast<t_dictionary *>(inner);
    // The file is the user's own: what it holds is the user's edit.
    PreferencesUserEdit user;
    long kc = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys(values, &kc, &keys);
    for (long i = 0; i < kc; ++i) {
        if (!keys[i] || obsolete_key(keys[i]) || !prepare_key(x, keys[i]))
            continue;
        dictionary_getattribute(values, keys[i], keys[i], x);
    }
    dictionary_freekeys(values, kc, keys);
    *file = d;
    *sub = values;
    return KIV_ERR_NONE;
}

}  // namespace

namespace {

// Reads the file into the application object: false when the preferences
// start from their defaults. A file that is not there is no damage, and a
// file that changed while it was read (another program saved its own) is
// read again.
bool read_file(short path, t_dictionary **file, t_dictionary **sub, folderwatch_stamp &mark)
{
    // A file the early start-up could not read, or that holds no
    // preferences, is read again here: it may have been replaced since.
    folderwatch_stamp preloadmark = s_store.preloadmark;
    if (t_dictionary *preloaded = preload_take(path))
        if (preferences_restore_from(app(), preloaded, syms().preferences, file, sub) == 0) {
            mark = preloadmark;
            return true;
        }
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Marked before the read, as the early start-up does.
        folderwatch_stamp before{};
        if (!file_mark(kPrefsFile, path, before))
            return false;
        if (preferences_restore(app(), kPrefsFile, syms().preferences, path, file, sub) == 0) {
            mark = before;
            return true;
        }
        folderwatch_stamp after{};
        if (!file_mark(kPrefsFile, path, after))
            return false;
        if (!(after == before))
            continue;
        if (keep_damaged(path, before) != Kept::changed)
            return false;
    }
    return false;
}

}  // namespace

t_kiv_err preferences_restore(t_object *x, const char *name, t_symbol *key, short path, t_dictionary **file,
                              t_dictionary **sub)
{
    *file = nullptr;
    *sub = nullptr;
    t_dictionary *d = nullptr;
    if (!x || dictionary_read(name, path, &d) != 0 || !d)
        return KIV_ERR_GENERIC;
    return preferences_restore_from(x, d, key, file, sub);
}

void preferences_savenow()
{
    KIV_ASSERT_MAIN_THREAD();
    short path = 0;
    if (!app() || preferences_path("", 1, &path) != 0)
        return;
    t_handle text = nullptr;
    if (preferences_savetohandle(app(), syms().preferences, &text, 0) == 0) {
        write_text(path, text);
        sysmem_freehandle(text);
    }
    tell_clients(2, path);
}

namespace {

t_atom_long attribute_count()
{
    t_atom_long n = hashtab_getsize(object_class(app())->c_attributes);
    if (t_hashtab *own = instance_attributes(app()))
        n += hashtab_getsize(own);
    return n;
}

// Whether the file still holds what the start-up read and nothing the
// save would write differs from it: no saved preference changed, none was
// defined since, and the file is in the state it was read in (neither
// deleted, replaced nor edited meanwhile). The save would then build the
// whole text only to find the file holding it already. The clients hear
// of the save all the same.
bool unchanged_since_read()
{
    short path = 0;
    folderwatch_stamp now{};
    if (!s_store.readclean || !app() || attribute_count() != s_store.readattrs ||
        preferences_path("", 1, &path) != 0 || !file_mark(kPrefsFile, path, now) || !(now == s_store.readmark))
        return false;
    tell_clients(2, path);
    return true;
}

}  // namespace

void preferences_preload()
{
    translation_initpreferences();
    preload_release();
    short path = 0;
    folderwatch_stamp mark{};
    // Marked before the read: a change during the read then shows as one.
    // The file read beside the start-up stands for the read only when it
    // has not changed since, so after the mark.
    bool found = preferences_path("", 0, &path) == 0;
    bool marked = found && file_mark(kPrefsFile, path, mark);
    t_dictionary *d = found ? file_prefetch_take(PREFETCH_PREFERENCES, kPrefsFile, path) : nullptr;
    if (!marked && d) {
        object_free(d);
        return;
    }
    if (!marked)
        return;
    // A file that cannot be read is left to the main start-up.
    if (!d && (dictionary_read(kPrefsFile, path, &d) != 0 || !d))
        return;
    t_object *values = nullptr;
    t_atom port;
    // Only a long is a port: the browser takes it before it starts.
    if (dictionary_getdictionary(d, syms().preferences, &values) == 0 && values &&
        dictionary_getatom(reinterpret_cast<t_dictionary *>(values), gensym("jwebremotedebuggingport"), &port) == 0 &&
        atom_gettype(&port) == A_LONG)
        cweb_setremotedebuggingport(atom_getlong(&port));
    s_store.preloaded = d;
    s_store.preloadpath = path;
    s_store.preloadmark = mark;
}

void preferences_prefetch_prepare()
{
    short path = 0;
    if (preferences_path("", 0, &path) != 0)
        return;
    file_prefetch_prepare(PREFETCH_PREFERENCES, kPrefsFile, path);
    simpleprefs_prefetch_prepare(path);
}

void preferences_startup()
{
    KIV_ASSERT_MAIN_THREAD();
    short path = 0;
    if (!app() || preferences_path("", 1, &path) != 0) {
        preload_release();
        return;
    }
    kept_release();
    // A watcher left by an earlier start-up queues writes throughout; a new
    // one only once the clients have been told.
    s_store.queueing = s_store.watcher != nullptr;
    t_dictionary *file = nullptr;
    t_dictionary *sub = nullptr;
    folderwatch_stamp mark{};
    bool read = read_file(path, &file, &sub, mark);
    if (read) {
        s_store.file = file;
        s_store.sub = sub;
    } else {
        preferences_defaults();
    }
    s_store.started = true;
    if (!s_store.watcher)
        s_store.watcher = prefs_watcher_new(
            prefs_watcher_class<prefs_notify>("preferences_watcher", &s_store.watcherclass), app(), preferences_savenow);
    s_store.readclean = read && s_store.watcher != nullptr;
    s_store.readmark = mark;
    s_store.readattrs = attribute_count();
    tell_clients(1, path);
    s_store.queueing = true;
}

void preferences_shutdown()
{
    // The watcher goes first, so that nothing is queued behind the last
    // write.
    watcher_release();
    if (s_store.started && !unchanged_since_read())
        preferences_savenow();
    s_store.started = false;
    s_store.readclean = false;
    s_store.queueing = false;
    kept_release();
    preload_release();
}

namespace {

// Only the program reads and writes the user's preferences: other hosts
// (tests, fuzz targets, benchmarks) keep out of the application's folders
// and start the preferences themselves where they want them.
void preferences_preload_step()
{
    if (kivapp_userfolders())
        preferences_preload();
}

void preferences_startup_step()
{
    if (kivapp_userfolders())
        preferences_startup();
}

[[maybe_unused]] const long s_preload_step = kiv_host_addstep_named(
    KIV_HOST_STARTUP, KIV_HOST_RANK_SHELL_PREFERENCES_PRELOAD, "preferences_preload", nullptr, 0, preferences_preload_step);
[[maybe_unused]] const long s_startup_step = kiv_host_addstep_named(
    KIV_HOST_STARTUP, KIV_HOST_RANK_SHELL_PREFERENCES, "preferences_startup", nullptr, 0, preferences_startup_step);

}  // namespace

KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_SHELL_PREFERENCES, preferences_shutdown);

void preferences_addclient(t_preferences_client fn)
{
    if (fn)
        s_store.clients.push_back(fn);
}

void preferences_invokeclient(t_preferences_client fn, long event, short path)
{
    if (fn)
        fn(event, path);
}

void preferences_test_reset()
{
    watcher_release();
    kept_release();
    preload_release();
    s_store.clients.clear();
    s_store.started = false;
    s_store.readclean = false;
    s_store.queueing = false;
}

// ---- Exported -----------------------------------------------------------------------------------

extern "C" t_kiv_err preferences_getatomforkey(const char *key, t_atom *value) noexcept
{
    if (!s_store.sub || !key || !value)
        return KIV_ERR_GENERIC;
    return dictionary_getatom(s_store.sub, gensym(key), value);
}

extern "C" t_kiv_err preferences_readdictionary(const char *name, t_dictionary **d) noexcept
{
    if (!d)
        return KIV_ERR_GENERIC;
    *d = nullptr;
    short path = 0;
    short err = preferences_path("", 0, &path);
    if (err != 0)
        return err;
    return dictionary_read(name, path, d);
}

extern "C" t_kiv_err preferences_writedictionary(t_dictionary *d, const char *name) noexcept
{
    short path = 0;
    short err = preferences_path("", 1, &path);
    if (err != 0)
        return err;
    return dictionary_write(d, name, path);
}
