// Collectives as volumes: the "xpcoll" and "xpcentry" classes, the list of
// open collectives with their volume ids, the temporary folders they unpack
// into, opening, loading, and the references that keep a collective open.
#include <cstring>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/files/doctype.h"
#include "kernel/files/fileerror.h"
#include "kernel/files/tempfolder.h"
#include "kernel/host.h"
#include "kernel/services/interfaces.h"
#include "kiv/classlookup.h"
#include "kiv/fileformat.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/strutil.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"
#include "patcher/documents/jpatcherdoc_internal.h"
#include "patcher/collectives/xpcoll_internal.h"

namespace {

constexpr short kFirstVolume = 10;
// Volume ids stop below the folder marker of collectives without a folder.
constexpr short kLastVolume = kXpcollNoFolder - 1;
constexpr long kListLockNone = 2;
constexpr int kUniqueTries = 100;

struct XpcollState {
    // Every field: main thread.
    t_linklist *list = nullptr;   // open collectives, opening order; not owned
    short volcount = kFirstVolume;
    short temppathid = 0;         // "kvt"
    bool tempasked = false;       // "kvt" made (or tried) this run
    long debug = 0;
    long pluginsallowed = 0;
    t_kivclass *collclass = nullptr;
    t_kivclass *entryclass = nullptr;
};

XpcollState s_xpcoll;

// ---- The classes

// A block whose first four bytes are the header tag.
long sniff_collective(t_filestruct *, const unsigned char *bytes, long, long available, t_ptr_size,
                      const uint16_t *)
{
    return available >= 4 && std::memcmp(bytes, "kv@c", 4) == 0 ? 1 : 0;
}

// A collective the user opens makes its folder the default and opens with
// its main patcher loaded, each of its ten arguments its own placeholder
// ("#0" to "#9").
long open_collective(const char *name, short path, t_fourcc type, t_object **)
{
    path_setdefault(path, 0);
    t_atom args[10];
    for (int i = 0; i < 10; ++i) {
        const char placeholder[3] = {'#', static_cast<char>('0' + i), 0};
        atom_setsym(&args[i], gensym(placeholder));
    }
    xpcoll_open(name, path, type, 1, 10, args);
    return DOCTYPE_OPENED;
}

const doctype kCollectiveDocument[] = {
    {kTypeCollective, 100, ".kvf", TYPELIST_COLLECTIVES, sniff_collective, 4, open_collective, nullptr}};

[[maybe_unused]] const bool s_documents = doctype_register(kCollectiveDocument);

void xpcentry_free(t_xpcentry *) {}

long xpcoll_fopen(t_xpcoll *x)
{
    xpcoll_reference(x);
    return 0;
}

long xpcoll_fclose(t_xpcoll *x)
{
    xpcoll_dereference(x);
    return 0;
}

long xpcoll_msg_initmerge(t_xpcoll *x, long flags) { return xpcoll_initmerge(x, flags); }
long xpcoll_msg_merge(t_xpcoll *x, t_object *owner, long dest, t_symbol *folder, long flags)
{
    return xpcoll_merge(x, owner, static_cast<short>(dest), folder, flags);
}

void c_xpcoll()
{
    if (s_xpcoll.collclass)
        return;
    auto b = classbuild<t_xpcoll>::make<nullptr, xpcoll_free>("xpcoll");
    if (!b.klass())
        return;
    b.addmethod<xpcoll_fopen, A_CANT>("fopen");
    b.addmethod<xpcoll_fclose, A_CANT>("fclose");
    b.addmethod<xpcoll_msg_initmerge, A_CANT>("initmerge");
    b.addmethod<xpcoll_numunresolvedconflicts, A_CANT>("numunresolvedconflicts");
    b.addmethod<xpcoll_numconflicts, A_CANT>("numconflicts");
    b.addmethod<xpcoll_nummergeaction, A_CANT>("nummergeaction");
    b.addmethod<xpcoll_nummergeactionusedisk, A_CANT>("nummergeactionusedisk");
    b.addmethod<xpcoll_nummergeactionusecollective, A_CANT>("nummergeactionusecollective");
    b.addmethod<xpcoll_msg_merge, A_CANT>("merge");
    b.addmethod<xpcoll_haslowpriority, A_CANT>("haslowpriority");
    b.addmethod<xpcoll_renameentry, A_CANT>("renameentry");
    b.addmethod<xpcoll_getentryflags, A_CANT>("getentryflags");
    b.addmethod<xpcoll_setentryflags, A_CANT>("setentryflags");
    if (b.registerclass("nobox") == 0)
        s_xpcoll.collclass = b.klass();
}

void c_xpcentry()
{
    if (s_xpcoll.entryclass)
        return;
    auto b = classbuild<t_xpcentry>::make<nullptr, xpcentry_free>("xpcentry");
    if (b.klass() && b.registerclass("nobox") == 0)
        s_xpcoll.entryclass = b.klass();
}

t_linklist *collectives()
{
    if (!s_xpcoll.list)
        s_xpcoll.list = linklist_new_locktype(kListLockNone);
    return s_xpcoll.list;
}

// The collective's name up to its last "." (a leading dot stays), made
// safe as one file name.
void temp_basename(t_xpcoll *x, char *out, size_t size)
{
    strncpy_zero(out, x->name ? x->name->s_name : "", static_cast<long>(size));
    char *dot = std::strrchr(out, '.');
    if (dot && dot != out)
        *dot = 0;
    for (char *c = out; *c; ++c)
        if (*c == '/' || *c == '\\' || *c == ':')
            *c = '_';
}

void free_tempfolder(t_xpcoll *x)
{
    if (x->cache) {
        object_free(x->cache);
        x->cache = nullptr;
    }
    if (!x->temppath)
        return;
    char name[KIV_PATH_CHARS];
    short parent = 0;
    if (path_getname(x->temppath, name, &parent) == 0 && parent)
        path_deletefolder(parent, name);
    x->temppath = 0;
}

void free_args(t_xpcoll *x)
{
    sysmem_freeptr(x->argv);
    x->argv = nullptr;
    x->argc = 0;
}

void latefree_fire(t_xpcoll *x)
{
    if (x->refcount <= 0)
        object_free(x);
}

// What the collective's loading does with each object it loaded.
void deliver(t_xpcoll *x, t_object *loaded)
{
    if (x->clientfn) {
        x->clientfn(x->clientdata, x, loaded);
        return;
    }
    // Closing is forbidden only in a stand-alone application with the
    // option set; until the application has options, it never is.
    constexpr t_atom_long noclose = 0;
    t_symbol *frontcoll = gensym("frontcoll");
    if (x->loading && loaded && zgetfn(loaded, frontcoll))
        object_method(loaded, frontcoll, x, noclose);
}

void load_entry(t_xpcoll *x, t_xpcentry *e, t_fourcc type)
{
    const char *name = e->name ? e->name->s_name : "";
    deliver(x, xpcoll_document().fileload_type(name, x->vol, type));
}

bool is_init_text(t_xpcentry *e)
{
    return e->type == kTypeText && e->lowername && std::strncmp(e->lowername->s_name, "init*", 5) == 0;
}

bool is_loadable(t_xpcentry *e)
{
    return (e->flags & XPCENTRY_FLAG_LOAD) && (e->type == kTypeJSON || e->type == kTypeText || e->type == kTypeBinary);
}

// The entries to load, taken before loading: a load may add to the list.
template <typename Pred>
std::vector<t_xpcentry *> entries_where(t_xpcoll *x, Pred pred)
{
    std::vector<t_xpcentry *> out;
    patcher_each<t_xpcentry>(x->entries, [&](t_xpcentry *e) {
        if (pred(e))
            out.push_back(e);
    });
    return out;
}

bool store_args(t_xpcoll *x, short argc, t_atom *argv)
{
    free_args(x);
    if (argc <= 0 || !argv)
        return true;
    x->argv = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(argc) * sizeof(t_atom)));
    if (!x->argv)
        return false;
    std::memcpy(x->argv, argv, static_cast<size_t>(argc) * sizeof(t_atom));
    x->argc = argc;
    return true;
}

t_xpcoll *finish_open(t_xpcoll *x, long load, short argc, t_atom *argv)
{
    xpcoll_copyassets(x);
    if (load)
        xpcoll_load(x, argc, argv);
    return x;
}

}  // namespace

// ---- Shared with the other files

t_linklist *xpcoll_list(void) { return collectives(); }

// Instances share the program's temporary folder, and one starting may
// empty it: "kvt" is made again when it has gone.
short xpcoll_temp_pathid(void)
{
    // Made when first needed: a run that extracts nothing from a collective
    // leaves the file system alone at start.
    if (!s_xpcoll.tempasked) {
        s_xpcoll.tempasked = true;
        s_xpcoll.temppathid = xpcoll_createtempfolder();
        return s_xpcoll.temppathid;
    }
    uint64_t date = 0;
    if (s_xpcoll.temppathid && path_getmoddate(s_xpcoll.temppathid, &date) != 0)
        s_xpcoll.temppathid = xpcoll_createtempfolder();
    return s_xpcoll.temppathid;
}
void xpcoll_setdebug(long on) { s_xpcoll.debug = on; }
long xpcoll_getdebug(void) { return s_xpcoll.debug; }
void xpcoll_setpluginsallowed(long allowed) { s_xpcoll.pluginsallowed = allowed ? 1 : 0; }
long xpcoll_getpluginsallowed(void) { return s_xpcoll.pluginsallowed; }

bool xpcoll_is(t_object *x)
{
    return x && s_xpcoll.collclass && !object_isnogood(x) && object_class(x) == s_xpcoll.collclass;
}

t_symbol *xpcoll_lowersym(const char *text)
{
    char lower[KIV_PATH_CHARS];
    size_t n = 0;
    for (; text[n] && n < sizeof lower - 1; ++n) {
        char c = text[n];
        lower[n] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    lower[n] = 0;
    return gensym(lower);
}

void xpcentry_setname(t_xpcentry *e, const char *name)
{
    e->name = gensym(name);
    e->lowername = xpcoll_lowersym(name);
}

t_xpcoll *xpcoll_new(t_symbol *name, short path, t_filehandle fh, bool mount)
{
    KIV_ASSERT_MAIN_THREAD();
    c_xpcoll();
    c_xpcentry();
    t_linklist *list = collectives();
    if (!s_xpcoll.collclass || !s_xpcoll.entryclass || !list)
        return nullptr;
    if (mount && s_xpcoll.volcount > kLastVolume)
        return nullptr;
    auto *x = static_cast<t_xpcoll *>(object_alloc(s_xpcoll.collclass));
    if (!x)
        return nullptr;
    x->entries = linklist_new_locktype(kListLockNone);
    if (!x->entries || linklist_append(list, x) < 0) {
        object_free(x);
        return nullptr;
    }
    x->name = name ? name : gensym("");
    x->path = path;
    x->countsstale = 1;
    x->fh = fh;
    if (fh)
        sysfile_setobject(fh, &x->ob);
    if (mount)
        x->vol = s_xpcoll.volcount++;
    return x;
}

t_xpcentry *xpcentry_new(t_xpcoll *x)
{
    c_xpcentry();
    if (!s_xpcoll.entryclass)
        return nullptr;
    auto *e = static_cast<t_xpcentry *>(object_alloc(s_xpcoll.entryclass));
    if (!e)
        return nullptr;
    e->coll = x;
    e->mergeaction = XPCENTRY_MERGE_USECOLLECTIVE;
    if (linklist_append(x->entries, e) < 0) {
        object_free(e);
        return nullptr;
    }
    return e;
}

void xpcoll_free(t_xpcoll *x)
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_xpcoll.list)
        linklist_chuckobject(s_xpcoll.list, x);
    if (x->entries)
        object_free(x->entries);
    x->entries = nullptr;
    if (x->latefree)
        object_free(x->latefree);
    x->latefree = nullptr;
    if (t_filehandle fh = x->fh) {
        x->fh = nullptr;
        sysfile_setobject(fh, nullptr);
        sysfile_close(fh);
    }
    if (x->writetemp)
        path_deletefile(x->writetemp->s_name, x->path);
    x->writetemp = nullptr;
    free_tempfolder(x);
    free_args(x);
}

// ---- The temporary folders

short xpcoll_createtempfolder(void)
{
    short parent = path_tempfolder();
    char where[KIV_PATH_CHARS];
    where[0] = 0;
    short kvt = 0;
    short err = parent ? path_createfolder(parent, "kvt", &kvt) : -1;
    if (err || !kvt) {
        if (parent)
            path_topathname(parent, "", where);
        cpost("error %d creating folder '%s' in '%s'\n", err ? err : -1, "kvt", where);
        return 0;
    }
    // A marker left by another running instance sharing the folder.
    if (path_exists(kvt, "oobo")) {
        cpost("error locating temporary folder\n");
        return kvt;
    }
    t_filehandle fh = nullptr;
    const char zero = 0;
    t_ptr_size count = 1;
    bool written = path_createsysfile("oobo", kvt, fileformat_fourcc("TEXT"), &fh) == 0 &&
                   sysfile_write(fh, &count, &zero) == 0 && count == 1;
    if (fh)
        sysfile_close(fh);
    if (!written) {
        path_topathname(kvt, "", where);
        cpost("could not write file in temporary folder '%s'\n", where);
    }
    return kvt;
}

short xpcoll_temppath_forinstance(t_xpcoll *x)
{
    short kvt = x->temppath ? 0 : xpcoll_temp_pathid();
    if (x->temppath || !kvt)
        return x->temppath;
    char base[200];
    temp_basename(x, base, sizeof base);
    // Instances share the temporary folder: a name in use is never taken
    // over (and later deleted) but passed by for another.
    for (int i = 0; i < kUniqueTries; ++i) {
        char name[KIV_PATH_CHARS];
        snprintf_zero(name, sizeof name, "%s_coll_%s", base, symbol_unique()->s_name);
        short folder = 0;
        if (path_exists(kvt, name))
            continue;
        if (path_createfolder(kvt, name, &folder) != 0)
            return 0;
        x->temppath = folder;
        return folder;
    }
    return 0;
}

short xpcoll_gettemppath(t_xpcoll *x) { return x ? x->temppath : 0; }

void xpcoll_init(void)
{
    KIV_ASSERT_MAIN_THREAD();
    s_xpcoll.volcount = kFirstVolume;
    collectives();
    c_xpcoll();
    c_xpcentry();
    // What killed runs left in the product's temporary folder is cleared at
    // start; this run's own folder, and "kvt" inside it, wait for first use.
    path_tempfolder_sweep();
    s_xpcoll.temppathid = 0;
    s_xpcoll.tempasked = false;
}

void xpcoll_test_reset(void)
{
    while (linklist_getsize(s_xpcoll.list) > 0)
        object_free(linklist_getindex(s_xpcoll.list, 0));
    s_xpcoll.volcount = kFirstVolume;
    s_xpcoll.debug = 0;
    s_xpcoll.pluginsallowed = 0;
    xpcoll_set_document_hooks(nullptr);
    xpcoll_set_bundle_hooks(nullptr);
    xpcoll_lookup_test_reset();
}

// ---- Opening

extern "C" t_xpcoll *xpcoll_open(const char *name, short path, t_fourcc type, long load, short argc, t_atom *argv) noexcept
{
    if (!name)
        return nullptr;
    // Other types name platform resource files, which Linux does not keep.
    t_filehandle fh = nullptr;
    t_xpcoll *x = nullptr;
    if (type == kTypeCollective && path_opensysfile(name, path, &fh, READ_PERM) == 0) {
        x = xpcoll_new(gensym(name), path, fh, true);
        if (!x)
            sysfile_close(fh);
    }
    if (!x) {
        error("%s: error opening file", name);
        return nullptr;
    }
    if (t_kiv_err err = xpcoll_loaddirectory(x)) {
        error("%s: error %d making directory%s", name, static_cast<int>(err), fileerror_suffix(err));
        object_free(x);
        return nullptr;
    }
    return finish_open(x, load, argc, argv);
}

extern "C" t_xpcoll *xpcoll_opensysfile(const char *name, t_fourcc type, t_filehandle fh, long load, short argc,
                                        t_atom *argv) noexcept
{
    const char *text = name ? name : "";
    t_xpcoll *x = fh ? xpcoll_new(gensym(text), kXpcollNoFolder, fh, true) : nullptr;
    if (!x) {
        error("%s: error opening file", text);
        return nullptr;
    }
    if (type == kTypeCollective || type == fileformat_fourcc("kivc") || type == fileformat_fourcc("kvfr")) {
        if (t_kiv_err err = xpcoll_loaddirectory(x)) {
            error("%s: error %d making directory%s", text, static_cast<int>(err), fileerror_suffix(err));
            x->fh = nullptr;  // the caller still has the handle
            sysfile_setobject(fh, nullptr);
            object_free(x);
            return nullptr;
        }
        return finish_open(x, load, argc, argv);
    }
    // Any other file is a collective of one entry: itself.
    t_ptr_size size = 0;
    t_xpcentry *e = nullptr;
    if (sysfile_geteof(fh, &size) == 0 && size <= UINT32_MAX && (e = xpcentry_new(x)) != nullptr) {
        xpcentry_setname(e, text);
        e->size = static_cast<uint32_t>(size);
        e->type = type;
        e->flags = XPCENTRY_FLAG_LOAD;
    }
    if (!e) {
        error("%s: error opening file", text);
        x->fh = nullptr;
        sysfile_setobject(fh, nullptr);
        object_free(x);
        return nullptr;
    }
    return finish_open(x, load, argc, argv);
}

extern "C" t_xpcoll *xpcoll_fromnameddata(t_handle data, long create, const char *name) noexcept
{
    if (!name)
        return nullptr;
    if (t_xpcoll *x = xpcoll_findname(name))
        return x;
    if (!data || !create)
        return nullptr;
    t_handle h = sysmem_newhandle(0);
    t_filehandle fh = nullptr;
    if (!h || sysfile_openhandle(h, SYSFILE_WRITABLE | SYSFILE_GROW | SYSFILE_OWNHANDLE, &fh) != 0) {
        sysmem_freehandle(h);
        return nullptr;
    }
    t_xpcoll *x = xpcoll_new(symbol_unique(), kXpcollNoFolder, fh, true);
    if (!x) {
        sysfile_close(fh);
        return nullptr;
    }
    x->latefree = clock_new(x, patcher_fn(latefree_fire));
    if (x->latefree)
        clock_set_mainthread(x->latefree, 1);
    char suffix[KIV_SUFFIX_CHARS];
    fileformat_suffix(name, suffix);
    t_fourcc type = suffix[0] ? fileformat_suffixtotype(gensym(suffix)) : 0;
    if (!x->latefree || xpcoll_addhandle(x, data, name, type, 0, 0, 0, 0) != 0) {
        object_free(x);
        return nullptr;
    }
    return x;
}

extern "C" void xpcoll_load(t_xpcoll *x, short argc, t_atom *argv) noexcept
{
    if (!x)
        return;
    xpcoll_copyassets(x);
    xpcoll_reference(x);
    store_args(x, argc, argv);
    x->loading = 1;
    for (t_xpcentry *e : entries_where(x, is_init_text))
        load_entry(x, e, kTypeText);
    for (t_xpcentry *e : entries_where(x, is_loadable))
        load_entry(x, e, e->type);
    x->loading = 0;
    // The count only: a collective that nothing holds stays open.
    --x->refcount;
}

void xpcoll_close(t_xpcoll *) {}

extern "C" void xpcoll_setclientcallback(t_xpcoll *x, void *data, t_xpcoll_clientfn fn) noexcept
{
    if (!x)
        return;
    x->clientdata = data;
    x->clientfn = fn;
}

extern "C" short xpcoll_getvol(t_xpcoll *x) noexcept { return x ? x->vol : 0; }

// ---- References

extern "C" void xpcoll_reference(t_xpcoll *x) noexcept
{
    if (!x)
        return;
    ++x->refcount;
    if (x->latefree)
        clock_unset(x->latefree);
}

extern "C" void xpcoll_dereference(t_xpcoll *x) noexcept
{
    if (!x)
        return;
    long before = x->refcount--;
    if (x->latefree) {
        clock_fdelay(x->latefree, kXpcollLateFreeMs);
        return;
    }
    if (before <= 1)
        object_free(x);
}

// ---- The document loader and the plug-in loader

namespace {

// Until patchers can be told to update their classes, a merged patcher
// file changes nothing open.
void no_update(const char *) {}

// The document loader of this part; tests put their own in its place.
xpcoll_document_hooks document_defaults()
{
    return {fileload_type, lowload_jpatcher_frombuffer, jpatcher_bulk_load_begin, jpatcher_bulk_load_end, no_update};
}

short no_bundleload(const char *, const char *, short) { return -1; }
short any_version(const char *, short, const char *) { return 0; }

xpcoll_bundle_hooks bundle_defaults()
{
    return {no_bundleload, any_version};
}

// Main thread: installed at start-up or in tests.
xpcoll_document_hooks s_document = document_defaults();
xpcoll_bundle_hooks s_bundle = bundle_defaults();

template <typename T>
void take(T &field, T given)
{
    if (given)
        field = given;
}

}  // namespace

void xpcoll_set_document_hooks(const xpcoll_document_hooks *hooks)
{
    s_document = document_defaults();
    if (!hooks)
        return;
    take(s_document.fileload_type, hooks->fileload_type);
    take(s_document.lowload_jpatcher_frombuffer, hooks->lowload_jpatcher_frombuffer);
    take(s_document.bulk_load_begin, hooks->bulk_load_begin);
    take(s_document.bulk_load_end, hooks->bulk_load_end);
    take(s_document.dopupdate, hooks->dopupdate);
}

const xpcoll_document_hooks &xpcoll_document(void) { return s_document; }

void xpcoll_set_bundle_hooks(const xpcoll_bundle_hooks *hooks)
{
    s_bundle = bundle_defaults();
    if (!hooks)
        return;
    take(s_bundle.bundleload, hooks->bundleload);
    take(s_bundle.verify_version, hooks->verify_version);
}

const xpcoll_bundle_hooks &xpcoll_bundle(void) { return s_bundle; }

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_COLLECTIVES, xpcoll_init);
