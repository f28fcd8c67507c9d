// Search-path preferences: the table of entries the File Preferences
// window shows, the four built-in entries made at start-up, the messages
// that set entries, and "kivsearchpaths.txt", which keeps the user's
// entries as message text evaluated at the next start. Beside them the
// text-preferences writer that other preference files use too.
//
// Main thread; the table and the help path name take no lock.
#include "kiv/path.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "kernel/data/binbuf_internal.h"
#include "kernel/files/path_internal.h"
#include "kernel/files/sysfilewrite_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/services/appflags.h"
#include "kernel/services/kivcore.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

constexpr char kSearchPathsFile[] = "kivsearchpaths.txt";
constexpr long kModeFull = 0x1;     // the full environment: the file is read and written
constexpr long kModePartner = 0x8;  // the partner edition: the file is read
constexpr long kFlagRecursive = 0x1;
constexpr long kFlagBuiltin = 0x10;
constexpr long kFirstUserEntry = 5;
constexpr long kInitialEntries = 16;
constexpr long kGrowEntries = 10;
constexpr int kLineAtoms = 32;

struct PrefEntry {
    t_symbol *pathname;
    t_symbol *label;
    long flags;
    // Set by a message while the program runs (a document's "; kiv
    // setsearchpath", a project's folders): the entry serves this run and
    // is never written to the file, so no document can plant a folder that
    // later runs search.
    bool runonly;
};

struct PrefsState {
    // The entries, numbered from 1 (entry n at table[n - 1]); a
    // sysmem_newptr block made on first use.
    PrefEntry *table = nullptr;
    long count = 0;
    // The help folder's conformed pathname; null until set.
    t_symbol *helppath = nullptr;
    // Set while start-up reads the file: entries then go to 5 and later,
    // and the file is not written back unless an entry number moved.
    bool reading = false;
    // Whether the quit task that writes the file is installed.
    bool quittask = false;
    // Nested edits of the user's being applied (SearchPathUserEdit).
    long useredits = 0;
};

PrefsState s_prefs;

t_symbol *prefs_none()
{
    return gensym("<none>");
}

bool prefs_isset(t_symbol *s)
{
    return s && s != prefs_none();
}

bool prefs_full()
{
    return (g_kiv_target_flags & kModeFull) != 0;
}

// Grows the table to count entries; the new ones are free. False when
// memory runs out (the table is unchanged).
bool prefs_grow(long count)
{
    if (count <= s_prefs.count)
        return true;
    auto *table = reinterpret_cast<PrefEntry *>(
        sysmem_newptr(static_cast<t_ptr_size>(count) * sizeof(PrefEntry)));
    if (!table)
        return false;
    if (s_prefs.table)
        std::memcpy(table, s_prefs.table, static_cast<size_t>(s_prefs.count) * sizeof(PrefEntry));
    for (long i = s_prefs.count; i < count; ++i)
        table[i] = PrefEntry{prefs_none(), prefs_none(), 0, false};
    sysmem_freeptr(s_prefs.table);
    s_prefs.table = table;
    s_prefs.count = count;
    return true;
}

bool prefs_ensuretable()
{
    return s_prefs.table || prefs_grow(kInitialEntries);
}

PrefEntry *prefs_entry(long entry)
{
    if (!s_prefs.table || entry < 1 || entry > s_prefs.count)
        return nullptr;
    return &s_prefs.table[entry - 1];
}

// The entry for a reading function: the number clamped to the table.
PrefEntry *prefs_clamped(long entry)
{
    if (!prefs_ensuretable())
        return nullptr;
    return prefs_entry(entry < 1 ? 1 : (entry > s_prefs.count ? s_prefs.count : entry));
}

void prefs_store(long entry, t_symbol *pathname, t_symbol *label, long flags, bool runonly = false)
{
    if (PrefEntry *e = prefs_entry(entry))
        *e = PrefEntry{pathname ? pathname : prefs_none(), label ? label : prefs_none(), flags, runonly};
}

// The pathname in the system's own style (slashes kept as they are
// written); unchanged when it cannot be converted.
t_symbol *prefs_conform(t_symbol *pathname)
{
    if (!prefs_isset(pathname))
        return prefs_none();
    char text[KIV_PATH_CHARS];
    if (path_nameconform(pathname->s_name, text, PATH_STYLE_KIV, PATH_TYPE_IGNORE) != 0)
        return pathname;
    return gensym(text);
}

// The id of the folder a pathname names, 0 when it names none.
short prefs_folderid(t_symbol *pathname)
{
    t_pathobject po;
    if (!prefs_isset(pathname) || pathobject_fromstring(&po, pathname->s_name) != 0)
        return 0;
    return pathobject_genpath(&po);
}

// One line of a text-preferences buffer: the prefix atoms, then the values
// of the format.
void prefs_line(void *buf, long prefix, const t_atom *head, const char *fmt, va_list args)
{
    if (!buf)
        return;
    t_atom atoms[kLineAtoms];
    long n = 0;
    for (; n < prefix; ++n)
        atoms[n] = head[n];
    n = binbuf_formatatoms(atoms, n, kLineAtoms, fmt, args, false);
    binbuf_insert(buf, nullptr, n, atoms);
}

// Writes the bytes as the file through the shared replacement (a new file
// beside it, renamed over it), so a failure midway never leaves a cut
// preferences file.
short prefs_writefile(short path, const char *name, const char *bytes, size_t length)
{
    if (sysfile_replace_holds(name, path, bytes, length))
        return 0;
    t_replacefile file;
    if (!name || sysfile_replace_begin(name, path, &file, SYSFILE_REPLACE_FOLLOWLINKS) != 0)
        return -1;
    file.keepsame = true;
    t_ptr_size count = static_cast<t_ptr_size>(length);
    bool ok = length == 0 || (sysfile_write(file.fh, &count, bytes) == 0 && count == length);
    return sysfile_replace_end(&file, ok) == 0 && ok ? 0 : -1;
}

// A built-in entry: the folder built into the search list with its
// subfolders and stored in the next entry. The number of the entry after
// it; the number asked for again when there is no folder.
long prefs_builtin(short folder, const char *label, long next, bool &moved)
{
    char text[KIV_PATH_CHARS];
    if (!folder || path_topotentialname(folder, nullptr, text, 0) != 0)
        return next;
    t_symbol *pathname = gensym(text);
    // The text is the folder's own resolved name: the folder is the one it
    // names, with no second walk of every folder above it.
    path_build(pathlist_get(PathList::search), folder, 1);
    long entry = path_expandsearchnames(next, 1, kFlagBuiltin | kFlagRecursive);
    prefs_store(entry, prefs_conform(pathname), gensym(label), kFlagBuiltin | kFlagRecursive);
    if (entry != next)
        moved = true;
    return entry + 1;
}

// A library: the "Library" folder of a product folder, made when missing.
short prefs_library(short product)
{
    short library = 0;
    if (!product)
        return 0;
    if (path_getpath_pack(product, "Library", &library) == 0)
        return library;
    return path_docreatefolder(product, "Library", &library, 0) == 0 ? library : 0;
}

// The built-in entries: the two libraries (their walks passing over the
// start-up skip list), then the Examples and Snapshots folders, in the
// next entries from 1. True when an entry got another number than asked.
bool prefs_makebuiltins(bool partner)
{
    if (partner)
        pathlist_skip_add("docs");
    pathlist_skip_enable(true);
    bool moved = false;
    short user = path_userkivfolder();
    long next = prefs_builtin(prefs_library(user), "User Library", 1, moved);
    next = prefs_builtin(prefs_library(path_systemkivfolder()), "Global Library", next, moved);
    pathlist_skip_free();
    next = prefs_builtin(path_examplesfolder(), "Examples", next, moved);
    short snapshots = 0;
    // Found a moment ago; asked again only when it could not be had, so a
    // failure is reported as before.
    if (!user)
        user = path_userkivfolder();
    if (!user || path_getpath_pack(user, "Snapshots", &snapshots) != 0)
        snapshots = 0;
    prefs_builtin(snapshots, "Snapshots", next, moved);
    return moved;
}

// Folders that hold every program of the system, as the Applications
// folder does elsewhere: the application folder is not searched there.
bool prefs_systemprograms(short path)
{
    char text[KIV_PATH_CHARS];
    if (path_toabsolutesystempath(path, nullptr, text) != 0)
        return false;
    for (const char *folder : {"/bin", "/usr/bin", "/usr/local/bin"})
        if (std::strcmp(text, folder) == 0)
            return true;
    return false;
}

// The application folder joins the search list alone (not its subfolders),
// except where every program of the system lives.
void prefs_addappfolder()
{
    short app = path_appfolder();
    if (!app || prefs_systemprograms(app))
        return;
    auto *node = reinterpret_cast<t_pathlink *>(sysmem_newptrclear(sizeof(t_pathlink)));
    if (!node)
        return;
    node->l_path = node->l_root = app;
    if (!pathlink_append(pathlist_get(PathList::search), node, nullptr))
        sysmem_freeptr(node);
}

void *prefs_quit_save(void *)
{
    path_saveprefpaths();
    return nullptr;
}

}  // namespace

// ---- Internals

void searchpathprefs_addpath(short path, short recursive, long entry)
{
    char text[KIV_PATH_CHARS];
    if (path_topotentialname(path, nullptr, text, 0) != 0)
        return;
    long flags = recursive ? kFlagRecursive : 0;
    long chosen = path_expandsearchnames(entry, s_prefs.reading, flags);
    prefs_store(chosen, prefs_conform(gensym(text)), prefs_none(), flags);
    if (chosen > 1)
        kivcore_filepreferences_update();
    if (prefs_full())
        path_saveprefpaths();
}

SearchPathUserEdit::SearchPathUserEdit() { ++s_prefs.useredits; }
SearchPathUserEdit::~SearchPathUserEdit() { --s_prefs.useredits; }

void searchpathprefs_test_reset(void)
{
    sysmem_freeptr(s_prefs.table);
    s_prefs.table = nullptr;
    s_prefs.count = 0;
    s_prefs.helppath = nullptr;
    s_prefs.reading = false;
    if (s_prefs.quittask)
        quittask_remove_typed<prefs_quit_save>();
    s_prefs.quittask = false;
}

// ---- The table

long path_expandsearchnames(long entry, long reading, long flags) noexcept
{
    // 0 (no entry) when the table cannot be made or grown.
    if (!s_prefs.table && !prefs_grow(entry > kInitialEntries ? entry : kInitialEntries))
        return 0;
    if (reading && !(flags & kFlagBuiltin)) {
        if (entry < kFirstUserEntry)
            entry = kFirstUserEntry;
        while (entry <= s_prefs.count && prefs_isset(s_prefs.table[entry - 1].pathname))
            ++entry;
    }
    if (entry >= 1 && entry <= s_prefs.count)
        return entry;
    if (entry < 1) {
        // Entries below 5 are never written to the file: only built-in
        // entries, which name their numbers, go there.
        for (long i = (flags & kFlagBuiltin) ? 1 : kFirstUserEntry; i <= s_prefs.count; ++i)
            if (!prefs_isset(s_prefs.table[i - 1].pathname))
                return i;
        long last = s_prefs.count + kGrowEntries;
        return prefs_grow(last) ? last : 0;
    }
    return prefs_grow(entry) ? entry : 0;
}

void path_setprefstring(long kind, long entry, t_symbol *pathname, long flags, t_symbol *label,
                        long save) noexcept
{
    pathname = prefs_conform(pathname);
    if (kind == PATHLIST_KIND_HELP) {
        s_prefs.helppath = pathname;
    } else if (kind == PATHLIST_KIND_SEARCH) {
        long chosen = path_expandsearchnames(entry, s_prefs.reading, flags);
        prefs_store(chosen, pathname, label, flags);
        if (chosen != entry)
            save = 1;
        if (chosen > 1)
            kivcore_filepreferences_update();
    }
    if (save && prefs_full())
        path_saveprefpaths();
}

short path_getprefstring(long kind, long entry, t_symbol **pathname) noexcept
{
    t_symbol *s = prefs_none();
    if (kind == PATHLIST_KIND_SEARCH) {
        if (PrefEntry *e = prefs_clamped(entry))
            s = e->pathname;
    } else if (kind == PATHLIST_KIND_HELP) {
        s = s_prefs.helppath ? s_prefs.helppath : prefs_none();
    } else if (kind == PATHLIST_KIND_STARTUP) {
        s = gensym("kiv-startup");
    }
    if (prefs_isset(s)) {
        char text[KIV_PATH_CHARS];
        if (path_nameconform(s->s_name, text, PATH_STYLE_KIV, PATH_TYPE_IGNORE) != 0) {
            error("path_getprefstring: path_nameconform");
            s = gensym("");
        } else {
            s = gensym(text);
        }
    }
    if (pathname)
        *pathname = s;
    return s == prefs_none() ? 1 : 0;
}

short path_getpreflabel(long, long entry, t_symbol **label) noexcept
{
    PrefEntry *e = prefs_clamped(entry);
    if (label)
        *label = e ? e->label : prefs_none();
    return 0;
}

short path_getprefflags(long, long entry, long *flags) noexcept
{
    PrefEntry *e = prefs_clamped(entry);
    if (flags)
        *flags = e ? e->flags : 0;
    return 0;
}

long path_getprefsize(long kind) noexcept
{
    if (kind != PATHLIST_KIND_SEARCH)
        return 1;
    long last = 1;
    for (long i = 1; i <= s_prefs.count; ++i)
        if (prefs_isset(s_prefs.table[i - 1].pathname) || prefs_isset(s_prefs.table[i - 1].label))
            last = i;
    return last;
}

// ---- Messages of the application object

long path_setsearchpath(t_object *, t_symbol *s, long ac, t_atom *av) noexcept
{
    long requested = 0;
    long at = 0;
    if (ac > at && av && (atom_gettype(&av[at]) == A_LONG || atom_gettype(&av[at]) == A_FLOAT))
        requested = static_cast<long>(atom_getlong(&av[at++]));
    t_symbol *pathname = prefs_none();
    t_symbol *label = prefs_none();
    if (ac > at && av && atom_gettype(&av[at]) == A_SYM)
        pathname = atom_getsym(&av[at++]);
    if (ac > at && av && atom_gettype(&av[at]) == A_SYM)
        label = atom_getsym(&av[at++]);
    bool recursive = s != gensym("setsearchpath_nonrecursive");
    if (short id = prefs_folderid(pathname))
        path_build(pathlist_get(PathList::search), id, recursive ? 1 : 0);
    long flags = recursive ? kFlagRecursive : 0;
    long entry = path_expandsearchnames(requested, s_prefs.reading, flags);
    // Only the file's own lines and the user's edits are kept: any other
    // sender's entry lasts for this run.
    const bool runonly = !s_prefs.reading && s_prefs.useredits == 0;
    prefs_store(entry, prefs_conform(pathname), label, flags, runonly);
    if (entry > 1)
        kivcore_filepreferences_update();
    if (prefs_full() && !runonly && (entry != requested || !s_prefs.reading))
        path_saveprefpaths();
    return 0;
}

long path_sethelppath(t_object *, t_symbol *pathname) noexcept
{
    if (short id = prefs_folderid(pathname))
        path_build(pathlist_get(PathList::help), id, 1);
    s_prefs.helppath = prefs_conform(pathname);
    if (prefs_full() && !s_prefs.reading)
        path_saveprefpaths();
    return 0;
}

long path_setactionpath(t_object *, t_symbol *) noexcept
{
    return 0;
}

// ---- Start-up and shut-down

void path_initprefs(void) noexcept
{
    path_getprefpaths();
}

void path_getprefpaths(void) noexcept
{
    long mode = g_kiv_target_flags;
    if (mode & (kModeFull | kModePartner)) {
        prefs_addappfolder();
        s_prefs.reading = true;
        textpreferences_read(kSearchPathsFile, 0, 0);
        bool moved = prefs_makebuiltins(mode & kModePartner);
        t_symbol *help = gensym("VTL:/help");
        if (short id = prefs_folderid(help))
            path_build(pathlist_get(PathList::help), id, 1);
        s_prefs.helppath = prefs_conform(help);
        s_prefs.reading = false;
        if (moved && prefs_full())
            path_saveprefpaths();
        // The user's entries are written once more when the program quits.
        if (prefs_full() && !s_prefs.quittask) {
            quittask_install_typed<prefs_quit_save>(nullptr);
            s_prefs.quittask = true;
        }
    }
    kivcore_packages_path_build();
}

void path_saveprefpaths(void) noexcept
{
    if (!prefs_full())
        return;
    short prefs = 0;
    if (preferences_path("", 1, &prefs) != 0)
        return;
    void *buf = textpreferences_open();
    if (!buf)
        return;
    t_symbol *recursive = gensym("setsearchpath");
    t_symbol *flat = gensym("setsearchpath_nonrecursive");
    for (long i = kFirstUserEntry; i <= s_prefs.count; ++i) {
        const PrefEntry &e = s_prefs.table[i - 1];
        if (e.runonly || (!prefs_isset(e.pathname) && !prefs_isset(e.label)))
            continue;
        textpreferences_add(buf, "slss", (e.flags & kFlagRecursive) ? recursive : flat,
                            static_cast<int>(i), e.pathname, e.label);
    }
    textpreferences_close(buf, kSearchPathsFile, prefs);
}

// ---- Text preferences

void *textpreferences_open(void) noexcept
{
    return binbuf_new();
}

void textpreferences_add(void *buf, const char *fmt, ...) noexcept
{
    t_atom head[1];
    atom_setsym(&head[0], gensym("kiv"));
    va_list args;
    va_start(args, fmt);
    prefs_line(buf, 1, head, fmt, args);
    va_end(args);
}

void textpreferences_addraw(void *buf, const char *fmt, ...) noexcept
{
    va_list args;
    va_start(args, fmt);
    prefs_line(buf, 0, nullptr, fmt, args);
    va_end(args);
}

void textpreferences_addoption(void *buf, const char *fmt, ...) noexcept
{
    t_atom head[2];
    atom_setsym(&head[0], gensym("kiv"));
    atom_setsym(&head[1], gensym("setoption"));
    va_list args;
    va_start(args, fmt);
    prefs_line(buf, 2, head, fmt, args);
    va_end(args);
}

void textpreferences_addrect(void *buf, const char *name, long x, long y, long width, long height) noexcept
{
    if (!buf || !name)
        return;
    t_atom atoms[6];
    atom_setsym(&atoms[0], gensym("kiv"));
    atom_setsym(&atoms[1], gensym(name));
    atom_setlong(&atoms[2], x);
    atom_setlong(&atoms[3], y);
    atom_setlong(&atoms[4], width);
    atom_setlong(&atoms[5], height);
    binbuf_insert(buf, nullptr, 6, atoms);
}

short textpreferences_close(void *buf, const char *name, short path) noexcept
{
    if (!buf)
        return -1;
    short result = -1;
    t_handle text = sysmem_newhandle(0);
    t_atom_long length = 0;
    if (text && binbuf_totext(buf, text, &length) == 0)
        result = prefs_writefile(path, name, length > 0 ? *text : "", static_cast<size_t>(length));
    if (text)
        sysmem_freehandle(text);
    object_free(buf);
    return result;
}

short textpreferences_read(const char *name, long skip, long fallback) noexcept
{
    if (skip)
        return 0;
    short prefs = 0;
    short err = preferences_path("", 1, &prefs);
    if (err == 0 && (!name || !path_exists(prefs, name)))
        err = -1;
    if (err != 0)
        return fallback ? kivcore_textpreferences_default(static_cast<short>(fallback)) : err;
    long previous = kivcore_loader_setdisablesetoldreadatom(1);
    short before = path_getdefault();
    kivcore_primload(name, prefs);
    kivcore_loader_setdisablesetoldreadatom(previous);
    // Loading makes the file's folder the default path for its duration;
    // the default that was there before comes back.
    if (before < 0)
        path_seams().set_default_path(before, 0);
    return 0;
}

short preferences_subpath(const char *name, short folder, short create, short *path) noexcept
{
    short id = 0;
    if (!name || !name[0])
        return -1;
    if (path_getpath_pack(folder, name, &id) != 0) {
        if (!create || path_docreatefolder(folder, name, &id, 0) != 0)
            return -1;
    }
    if (path)
        *path = id;
    return 0;
}
