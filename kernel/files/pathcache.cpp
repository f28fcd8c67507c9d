// Fast path caches: every entry name of a set of folders in tables, so that
// a lookup by name, or by a name without suffix and a type list, touches
// the disk only to confirm the one file it chooses. One global cache covers
// the search list; collectives keep their own.
//
// A cache's tables map path ids to folder entries (which own their file
// entries), base names to the file entries that share them, and full names
// to the entry that answers for the name: the one added first. Names are
// compared with ASCII letters folded.
//
// Threads: a cache's tables and entries are guarded by the cache's
// reader-writer lock. Lookups take it shared only to copy out the entries
// they will test, ask the disk with no lock held (a reader holding the
// lock across file-system calls would keep folder changes waiting), and
// note what they found stale; the notes are applied afterwards under the
// exclusive lock, and only when no entry was freed in between (the
// tables' generation count has not moved), so a pointer noted under the
// shared lock is still good.
// Posting and the folder-changed callback run with no lock held. The
// global cache's pointer and life are guarded by a second reader-writer
// lock, always taken before a cache's own. Folders are added and removed
// (with their watchers) on the main thread.
#include "kiv/path.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <juce_cryptography/juce_cryptography.h>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/lockrank.h"
#include "kernel/files/fileformat_internal.h"
#include "kernel/files/filewatcher_internal.h"
#include "kernel/files/path_internal.h"
#include "kernel/files/pathcache_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/interfaces.h"
#include "platform/inotify.h"
#include "kiv/class.h"
#include "kiv/filewatcher.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/symbolobject.h"
#include "kiv/sysfile.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"

namespace {

// A table from a name's text to an entry: open addressing with linear
// probing, a removal shifting the rest of its run back (no tombstones),
// grown to stay at most half full. Its keys are the texts of interned
// symbols, which last for the run, so a slot keeps only the text's address
// and length beside the hash: filing a name allocates nothing unless the
// table grows, and a probe compares hashes before it reads any text.
// Pointers to slots last until the next insertion or removal.
template <typename T>
class NameTable {
public:
    struct Slot {
        std::string_view first;  // data() null: empty
        T *second;
        size_t hash;
    };

    // Made small and grown as names come: sized up front to the cache's
    // hint (997 for the global cache), each table cleared 64 KB at every
    // start, for search folders that often hold a few dozen names.
    NameTable() { slots_.resize(capacity_for(0)); }

    static constexpr Slot *end() { return nullptr; }
    size_t size() const { return count_; }

    Slot *find(std::string_view name)
    {
        size_t hash = hash_of(name);
        for (size_t i = hash & mask(); slots_[i].first.data(); i = (i + 1) & mask())
            if (slots_[i].hash == hash && slots_[i].first == name)
                return &slots_[i];
        return nullptr;
    }

    // The slot of the name and whether it was made now (holding value);
    // throws std::bad_alloc, leaving the table as it was.
    std::pair<Slot *, bool> try_emplace(std::string_view name, T *value)
    {
        reserve(count_ + 1);  // first, so that one probe finds the name or its place
        size_t hash = hash_of(name);
        size_t i = hash & mask();
        for (; slots_[i].first.data(); i = (i + 1) & mask())
            if (slots_[i].hash == hash && slots_[i].first == name)
                return {&slots_[i], false};
        slots_[i] = Slot{name, value, hash};
        ++count_;
        return {&slots_[i], true};
    }

    void erase(Slot *slot)
    {
        if (!slot)
            return;
        size_t i = static_cast<size_t>(slot - slots_.data());
        for (size_t j = (i + 1) & mask(); slots_[j].first.data(); j = (j + 1) & mask()) {
            size_t home = slots_[j].hash & mask();
            bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!stays) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = Slot{};
        --count_;
    }

    // Room for that many names without growing; throws std::bad_alloc.
    void reserve(size_t names)
    {
        size_t want = capacity_for(names);
        if (want <= slots_.size())
            return;
        std::vector<Slot> fresh(want);
        for (const Slot &slot : slots_) {
            if (!slot.first.data())
                continue;
            size_t i = slot.hash & (want - 1);
            while (fresh[i].first.data())
                i = (i + 1) & (want - 1);
            fresh[i] = slot;
        }
        slots_.swap(fresh);
    }

    template <typename F>
    void each(F fn)
    {
        for (Slot &slot : slots_)
            if (slot.first.data())
                fn(slot.second);
    }

private:
    static size_t capacity_for(size_t names)
    {
        size_t n = 16;
        while (n < names * 2)
            n *= 2;
        return n;
    }

    static size_t hash_of(std::string_view name) { return std::hash<std::string_view>{}(name); }

    size_t mask() const { return slots_.size() - 1; }

    std::vector<Slot> slots_;
    size_t count_ = 0;
};

}  // namespace

struct PathcacheTables {
    explicit PathcacheTables(size_t buckets) : folders(buckets) {}

    // Guards everything below and the fields of every entry.
    CheckedSharedMutex lock{LOCKRANK_PATHCACHE_TABLES};
    std::unordered_map<short, t_folder_entry *> folders;
    // Keyed by the text of the full-name symbols (which lives for the run)
    // and, for base names, its first characters, so that a lookup finds a
    // name without interning it first, and filing one interns no base name.
    NameTable<t_basename_entry> basenames;
    NameTable<t_file_entry> names;
    // The global cache's other folders holding a file of a full name (each
    // once), in the order they were found.
    bool global = false;
    std::unordered_map<t_symbol *, std::vector<short>> duplicates;
    // Moves with every entry freed.
    uint64_t generation = 0;
    // Main thread: while the global cache is first built, its folders'
    // system watches wait (see kLaterWatchMs).
    bool building = false;
};

namespace {

constexpr long kDefaultBuckets = 101;
// The folders of the search list, cached at start-up, are watched from the
// start, but the system's watches are placed this much later: a run that
// ends sooner neither places them nor waits at its exit for the system to
// take them down (tens of ms). Changes meanwhile are reported when they
// are placed.
constexpr double kLaterWatchMs = 500;
constexpr long kGlobalBuckets = 997;
constexpr size_t kDuplicateSlots = 59;
constexpr size_t kNameChars = 512;  // a cached name: at most 511 characters
constexpr uint64_t kSeconds1904To1970 = 2082844800ULL;

struct PathcacheState {
    // The four classes, made once (whole) under classeslock; read by all
    // once classesready is set.
    CheckedMutex classeslock{LOCKRANK_PATHCACHE_CLASSES};
    std::atomic<bool> classesready{false};
    t_kivclass *cacheclass = nullptr;
    t_kivclass *folderclass = nullptr;
    t_kivclass *fileclass = nullptr;
    t_kivclass *basenameclass = nullptr;
    // Guards `global` and the global cache's life: users hold it shared
    // while they use the cache, a build holds it exclusive to replace it.
    CheckedSharedMutex globallock{LOCKRANK_PATHCACHE_GLOBAL};
    t_pathcache_fast *global = nullptr;
    // Bound to "__pref_resfile__"; main thread.
    PathcachePrefRecord pref{0, 1};
};

PathcacheState s_cache;

bool typed(const t_fourcc *types, short count)
{
    return types && count > 0;
}

long type_rank(t_fourcc type, const t_fourcc *types, short count)
{
    for (short i = 0; i < count; ++i)
        if (types[i] == type)
            return i;
    return -1;
}

PathcacheTables *tables_of(t_pathcache_fast *cache)
{
    return cache ? cache->tables : nullptr;
}

// The base name an entry is filed under.
std::string_view base_of(const t_file_entry *x)
{
    return std::string_view(x->fullname->s_name, x->baselength);
}

// A symbol interned from a text on first need: racing callers intern the
// same symbol, so whichever store lands last is as good.
t_symbol *lazy_symbol(t_symbol *&slot, std::string_view text)
{
    std::atomic_ref<t_symbol *> ref(slot);
    if (t_symbol *s = ref.load(std::memory_order_acquire))
        return s;
    char buffer[kNameChars];
    size_t n = std::min(text.size(), sizeof buffer - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    t_symbol *s = gensym(buffer);
    if (s)
        ref.store(s, std::memory_order_release);
    return s;
}

template <typename T, auto Free>
classbuild<T> pathcache_makeclass(const char *name)
{
    return classbuild<T>::template make<nullptr, Free>(name);
}

// ---- Duplicates (exclusive lock held)

void duplicates_add(PathcacheTables *t, t_symbol *name, short path)
{
    KIV_ASSERT_HELD(t->lock);
    if (!t->global)
        return;
    if (t->duplicates.empty())
        t->duplicates.reserve(kDuplicateSlots);
    std::vector<short> &ids = t->duplicates[name];
    auto same = [path](short id) {
        return pathcache_fast_find_duplicatepath(reinterpret_cast<void *>(static_cast<t_ptr_int>(id)),
                                                 reinterpret_cast<void *>(static_cast<t_ptr_int>(path))) != 0;
    };
    if (std::none_of(ids.begin(), ids.end(), same))
        ids.push_back(path);
}

void duplicates_forget(PathcacheTables *t, t_symbol *name, short path)
{
    KIV_ASSERT_HELD(t->lock);
    auto it = t->duplicates.find(name);
    if (it == t->duplicates.end())
        return;
    std::vector<short> &ids = it->second;
    ids.erase(std::remove(ids.begin(), ids.end(), path), ids.end());
    if (ids.empty())
        t->duplicates.erase(it);
}

// ---- The tables (exclusive lock held)

// The names table stops answering with the entry. The entry of that name
// added next (in its base name's order) answers from now on, so removing
// a folder or finding a file gone uncovers the same file in a later
// folder instead of hiding it.
void names_remove(PathcacheTables *t, t_file_entry *x)
{
    auto it = t->names.find(x->fullname->s_name);
    if (it == t->names.end() || it->second != x)
        return;
    auto be = t->basenames.find(base_of(x));
    t_file_entry *next = nullptr;
    bool others = false;
    if (be != t->basenames.end()) {
        for (t_file_entry *f : *be->second->files) {
            if (f == x || f->fullname != x->fullname || f->vanished)
                continue;
            if (next) {
                others = true;
                break;
            }
            next = f;
        }
    }
    if (!next) {
        t->names.erase(it);
        t->duplicates.erase(x->fullname);
        return;
    }
    it->second = next;  // in place: a free allocates nothing
    next->flags &= ~(FILE_ENTRY_DUPLICATE | FILE_ENTRY_WARNED);
    if (others)
        next->flags |= FILE_ENTRY_DUPLICATE;
    duplicates_forget(t, x->fullname, next->path);
}

// Files the entry under its base name and, unless an entry answers for its
// full name already (which is then marked a duplicate), under that.
void tables_insert(PathcacheTables *t, t_file_entry *x)
{
    auto [be, made] = t->basenames.try_emplace(base_of(x), nullptr);
    if (made) {
        be->second = basename_entry_new(nullptr);
        if (!be->second) {
            t->basenames.erase(be);
            throw std::bad_alloc();
        }
        be->second->text = base_of(x);
    }
    be->second->files->push_back(x);
    auto [named, fresh] = t->names.try_emplace(x->fullname->s_name, x);
    if (!fresh) {
        named->second->flags |= FILE_ENTRY_DUPLICATE;
        duplicates_add(t, x->fullname, x->path);
    }
}

void folder_detach(t_file_entry *x)
{
    if (!x->folder || !x->folder->files)
        return;
    std::vector<t_file_entry *> &files = *x->folder->files;
    files.erase(std::remove(files.begin(), files.end(), x), files.end());
}

// Frees a file entry the tables may hold: out of its folder's files, then
// out of the tables.
void entry_drop(t_file_entry *x)
{
    folder_detach(x);
    object_free(x);
}

void folder_drop(PathcacheTables *t, short path)
{
    auto it = t->folders.find(path);
    if (it == t->folders.end())
        return;
    t_folder_entry *folder = it->second;
    t->folders.erase(it);
    object_free(folder);
}

// Dates and size of an entry as listed; without them the entry's are
// read from disk.
struct EntryDates {
    uint64_t moddate;
    uint64_t size;
};

t_file_entry *entry_make(t_pathcache_fast *cache, t_folder_entry *folder, const char *name, short path,
                         t_fourcc type, const EntryDates *dates, const PathcacheListed *listed);

// ---- Listing a folder (no lock held)

void made_add(t_folder_entry *folder, std::vector<t_file_entry *> &made, t_file_entry *x)
{
    if (!x)
        return;
    try {
        made.push_back(x);
    } catch (const std::bad_alloc &) {
        std::unique_lock hold(folder->cache->tables->lock);
        object_free(x);
    }
}

// A folder without a pathname of its own on disk (a collective's) is
// listed by the path layer.
bool folder_list_pathlayer(t_folder_entry *folder, std::vector<t_file_entry *> &made)
{
    t_folderstate *state = path_openfolder(folder->path);
    if (!state)
        return false;
    t_fileref ref;
    char name[KIV_PATH_CHARS];
    while (path_foldernextfileref(state, &ref)) {
        name[0] = 0;
        fileref_getname(&ref, name);
        made_add(folder, made, file_entry_new(folder->cache, folder, name, folder->path, 0, &ref));
    }
    path_closefolder(state);
    return true;
}

bool folder_list(t_folder_entry *folder, std::vector<t_file_entry *> &made, uint64_t *digest = nullptr)
{
    if (!folder->native)
        return folder_list_pathlayer(folder, made);
    std::vector<PathcacheListed> listed;
    try {
        bool read = digest && pathcache_readahead_take(folder->native, listed, digest);
        if (!read)
            read = pathcache_folder_read(folder->native, listed, digest);
        if (!read)
            return false;
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (const PathcacheListed &l : listed) {
        EntryDates dates{l.moddate, l.size};
        made_add(folder, made, entry_make(folder->cache, folder, l.name.c_str(), folder->path, 0, &dates, &l));
    }
    return true;
}

// Files the listed entries under the folder, each one that cannot be
// filed left out. Exclusive lock held.
void folder_fill(PathcacheTables *t, t_folder_entry *folder, std::vector<t_file_entry *> &made)
{
    KIV_ASSERT_HELD(t->lock);
    try {
        folder->files->reserve(made.size());
        t->names.reserve(t->names.size() + made.size());
        t->basenames.reserve(t->basenames.size() + made.size());
    } catch (const std::bad_alloc &) {
    }
    for (t_file_entry *x : made) {
        try {
            folder->files->push_back(x);
        } catch (const std::bad_alloc &) {
            object_free(x);
            continue;
        }
        try {
            tables_insert(t, x);
        } catch (const std::bad_alloc &) {
            entry_drop(x);
            continue;
        }
        folder->date = std::max(folder->date, x->moddate);
    }
}

// ---- Lookup

// What a lookup found, copied out under the shared lock.
struct Answer {
    t_file_entry *entry = nullptr;
    t_symbol *name = nullptr;
    short path = 0;
    long flags = 0;
    t_fileinfo info{};
};

// What a lookup found stale, applied under the exclusive lock.
struct Stale {
    uint64_t generation = 0;
    std::vector<t_file_entry *> vanished;                     // base-name mode
    std::vector<std::pair<t_file_entry *, t_fourcc>> retyped;  // new types read from disk
    t_file_entry *unreadable = nullptr;                       // exact mode: leaves the names table
    std::vector<std::pair<t_file_entry *, FileProbe>> probed;  // types read for plain files
    bool any() const { return !vanished.empty() || !retyped.empty() || unreadable || !probed.empty(); }
};

// A cached entry as a lookup tests it: its fields copied under the shared
// lock, so the disk is asked with no lock held. The entry itself is
// touched again only under the exclusive lock, and only while no entry
// has been freed since the copy (the generation has not moved).
struct Candidate {
    t_file_entry *entry;
    t_file_entry copy;
    const char *native;  // its folder's pathname on disk, or null
};

Candidate candidate_of(t_file_entry *x)
{
    return Candidate{x, *x, x->folder ? x->folder->native : nullptr};
}

uint64_t types_digest(const t_fourcc *types, short count)
{
    uint64_t h = 1469598103934665603ULL;
    for (short i = 0; typed(types, count) && i < count; ++i)
        h = (h ^ types[i]) * 1099511628211ULL;
    return h ^ static_cast<uint64_t>(typed(types, count) ? count : 0);
}

FileProbe probe_of(const struct stat &st, const t_fourcc *types, short count)
{
    FileProbe p{};
    p.valid = true;
    p.device = static_cast<uint64_t>(st.st_dev);
    p.inode = static_cast<uint64_t>(st.st_ino);
    p.size = static_cast<uint64_t>(st.st_size);
    p.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    p.changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    p.types = types_digest(types, count);
    p.registry = fileformat_generation();
    return p;
}

bool probe_holds(const FileProbe &was, const FileProbe &now)
{
    return was.valid && was.device == now.device && was.inode == now.inode && was.size == now.size &&
           was.modified_ns == now.modified_ns && was.changed_ns == now.changed_ns && was.types == now.types &&
           was.registry == now.registry;
}

// The type path_extendedfileinfo gives a plain file.
t_fourcc plainfile_type(const t_file_entry &x, const t_fourcc *types, short count)
{
    t_fourcc type = 0;
    if (!typed(types, count))
        return path_seams().fileformat_filetype(x.name->s_name, x.path, 1);
    return fileformat_filetype_foldertest(x.name->s_name, x.path, &type, types, count, 1, 0) ? type : 0;
}

// The entry's file information. A plain file of a folder on disk takes
// one status query of its pathname and the type path_extendedfileinfo
// would give it, which that works out after finding the folder,
// registering the file's pathname and interning its name; the type is
// read again only when the file, the type list or the registry changed
// since the entry's last reading (noted in *probe, for the caller to keep
// under the exclusive lock). Anything else, or a query that fails for
// another reason than the file being gone, goes through
// path_extendedfileinfo. 0, or -1 when the file cannot be read.
short candidate_info(const Candidate &c, const t_fourcc *types, short count, t_fileinfo *info,
                     FileProbe *probe)
{
    probe->valid = false;
    const t_file_entry &x = c.copy;
    char pathname[PATH_MAX];
    bool made = false;
    if (c.native) {
        size_t length = std::strlen(c.native);
        size_t slash = length && c.native[length - 1] == '/' ? 0 : 1;
        size_t namelength = std::strlen(x.name->s_name);
        if (length + slash + namelength < sizeof pathname) {
            std::memcpy(pathname, c.native, length);
            pathname[length] = '/';
            std::memcpy(pathname + length + slash, x.name->s_name, namelength + 1);
            made = length + slash + namelength > 0;
        }
    }
    if (made) {
        struct stat st;
        if (lstat(pathname, &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                return -1;
        } else if (S_ISREG(st.st_mode)) {
            std::memset(info, 0, sizeof *info);
            FileProbe now = probe_of(st, types, count);
            if (probe_holds(x.probe, now)) {
                info->fi_type = x.probe.type;
                return 0;
            }
            info->fi_type = plainfile_type(x, types, count);
            now.type = info->fi_type;
            *probe = now;
            return 0;
        }
    }
    return path_extendedfileinfo(x.name->s_name, x.path, info, types, count, 1);
}

// The state of a base-name lookup (pathcache_fast_findfile's argument).
struct FindState {
    const t_fourcc *types;
    short count;
    std::string_view asked;  // the name as asked, lower-case, without suffix
    Answer best;
    long bestrank = 0;
    Stale *stale;
    const Candidate *current = nullptr;  // the entry whose copy is under test
};

// The entries of the base name, or of the full name in exact mode, in
// the order a lookup tests them. Shared lock held.
void candidates_of(PathcacheTables *t, std::string_view name, bool basemode, std::vector<Candidate> &out)
{
    KIV_ASSERT_HELD(t->lock);
    if (!basemode) {
        auto it = t->names.find(name);
        if (it != t->names.end())
            out.push_back(candidate_of(it->second));
        return;
    }
    auto be = t->basenames.find(name);
    if (be == t->basenames.end())
        return;
    out.reserve(be->second->files->size());
    for (t_file_entry *x : *be->second->files)
        if (!x->vanished)
            out.push_back(candidate_of(x));
}

// One candidate of a base-name lookup: 1 when it ends the lookup. The
// notes may run out of memory (std::bad_alloc), which ends the lookup.
long find_file(t_file_entry *x, FindState *state)
{
    t_file_entry *cached = state->current ? state->current->entry : x;
    t_fileinfo info;
    FileProbe probe{};
    short err = state->current
                    ? candidate_info(*state->current, state->types, state->count, &info, &probe)
                    : path_extendedfileinfo(x->name->s_name, x->path, &info, state->types, state->count, 1);
    if (err != 0) {
        state->stale->vanished.push_back(cached);
        return 0;
    }
    if (info.fi_type != x->type)
        state->stale->retyped.emplace_back(cached, info.fi_type);
    if (probe.valid)
        state->stale->probed.emplace_back(cached, probe);
    long rank = type_rank(info.fi_type, state->types, state->count);
    if (rank < 0)
        return 0;
    bool exact = state->asked == x->fullname->s_name;
    if (exact || !state->best.entry || rank < state->bestrank) {
        state->best = Answer{cached, x->name, x->path, x->flags, info};
        state->bestrank = rank;
    }
    return exact ? 1 : 0;
}

bool base_lookup(std::vector<Candidate> &candidates, FindState &state)
{
    for (Candidate &c : candidates) {
        state.current = &c;
        if (find_file(&c.copy, &state))
            break;
    }
    return state.best.entry != nullptr;
}

bool exact_lookup(const Candidate &c, const t_fourcc *types, short count, Answer &answer, Stale &stale)
{
    const t_file_entry &x = c.copy;
    t_fileinfo info;
    FileProbe probe;
    if (candidate_info(c, types, count, &info, &probe) != 0) {
        stale.unreadable = c.entry;
        return false;
    }
    if (info.fi_type != x.type)
        stale.retyped.emplace_back(c.entry, info.fi_type);
    if (probe.valid)
        stale.probed.emplace_back(c.entry, probe);
    answer = Answer{c.entry, x.name, x.path, x.flags, info};
    return true;
}

// Applies the notes while no entry has been freed since they were taken.
// Vanished entries go from the end of their base name's list backwards.
void stale_apply(PathcacheTables *t, const Stale &stale)
{
    if (t->generation != stale.generation)
        return;
    for (const auto &[x, type] : stale.retyped)
        x->type = type;
    for (const auto &[x, probe] : stale.probed)
        x->probe = probe;
    if (stale.unreadable) {
        stale.unreadable->vanished = 1;  // never answers for its name again
        names_remove(t, stale.unreadable);
    }
    for (t_file_entry *x : stale.vanished)
        x->vanished = 1;
    for (auto it = stale.vanished.rbegin(); it != stale.vanished.rend(); ++it)
        entry_drop(*it);
}

// Claims the entry's one duplicate warning: the folders to list, or false
// when the warning is not (or no longer) due.
bool warning_claim(PathcacheTables *t, const Answer &answer, uint64_t generation, std::vector<short> &others)
{
    t_file_entry *x = answer.entry;
    if (t->generation != generation) {
        // Entries were freed since: x may be one of them, so it is found by
        // its name (the answer's, lowered as the table's keys are) and
        // compared, never read, until it is known to be listed.
        char full[kNameChars];
        strncpy_zero(full, answer.name ? answer.name->s_name : "", sizeof full);
        lower_string(full);
        auto it = t->names.find(full);
        if (it == t->names.end() || it->second != x)
            return false;
    }
    if (!(x->flags & FILE_ENTRY_DUPLICATE) || (x->flags & FILE_ENTRY_WARNED))
        return false;
    x->flags |= FILE_ENTRY_WARNED;
    auto dup = t->duplicates.find(x->fullname);
    if (dup != t->duplicates.end())
        others = dup->second;
    return true;
}

void post_duplicate_lines(const std::vector<short> &others, const char *name)
{
    warn("here are the other files with this name:");
    char text[KIV_PATH_CHARS];
    for (short path : others)
        if (path_topotentialname(path, name, text, 0) == 0)
            warn("  %s", text);
}

void post_warning(const Answer &answer, const std::vector<short> &others)
{
    const char *name = answer.name->s_name;
    warn("you have multiple files in your search path with the name %s", name);
    char text[KIV_PATH_CHARS];
    if (path_topathname(answer.path, name, text) != 0 && path_topotentialname(answer.path, name, text, 0) != 0)
        text[0] = 0;
    warn("  using this file: %s", text);
    post_duplicate_lines(others, name);
}

// The answer's name (as found on disk) into the buffer and its folder: a
// link's target is resolved in the entry's folder.
short answer_give(const Answer &answer, char *name, short *outvol, t_fourcc *outtype)
{
    char found[KIV_PATH_CHARS];
    strncpy_zero(found, answer.name->s_name, sizeof found);
    short vol = answer.path;
    if ((answer.info.fi_flags & FILEINFO_ALIAS) && path_resolvefile(found, answer.path, &vol) != 0)
        return -1;
    strncpy_zero(name, found, KIV_PATH_CHARS);
    *outvol = vol;
    *outtype = answer.info.fi_type;
    return 0;
}

enum class Round { found, missing, again };

// One round of a lookup: the candidates copied under the shared lock and
// tested on disk with no lock held; the notes are then applied and the
// warning claimed under the exclusive lock when needed. An exact
// answer found gone leaves the names table, and the next round may find
// the entry that answers for the name now.
Round locate_round(PathcacheTables *t, std::string_view full, bool basemode, const t_fourcc *types, short count,
                   Answer &answer, bool &warning, std::vector<short> &others)
{
    Stale stale;
    std::vector<Candidate> candidates;
    {
        std::shared_lock hold(t->lock);
        stale.generation = t->generation;
        candidates_of(t, full, basemode, candidates);
    }
    bool found = false;
    if (basemode) {
        FindState state{types, count, full, Answer{}, 0, &stale};
        found = base_lookup(candidates, state);
        answer = state.best;
    } else if (!candidates.empty()) {
        found = exact_lookup(candidates.front(), types, count, answer, stale);
    }
    bool due = found && (answer.flags & FILE_ENTRY_DUPLICATE) && !(answer.flags & FILE_ENTRY_WARNED);
    if (stale.any() || due) {
        std::unique_lock hold(t->lock);
        if (due)
            warning = warning_claim(t, answer, stale.generation, others);
        stale_apply(t, stale);
    }
    if (found)
        return Round::found;
    return !basemode && stale.unreadable ? Round::again : Round::missing;
}

}  // namespace

// ---- Classes and records

void pathcache_fast_init(void) noexcept
{
    if (s_cache.classesready.load(std::memory_order_acquire))
        return;
    std::lock_guard hold(s_cache.classeslock);
    if (s_cache.classesready.load(std::memory_order_relaxed))
        return;
    // All four whole or none: tried again at the next call after a failure.
    auto cacheb = pathcache_makeclass<t_pathcache_fast, pathcache_fast_free>("pathcache_fast");
    auto folderb = pathcache_makeclass<t_folder_entry, folder_entry_free>("folder_entry");
    t_kivclass *cache = cacheb.klass();
    t_kivclass *folder = folderb.klass();
    t_kivclass *file = pathcache_makeclass<t_file_entry, file_entry_free>("file_entry").klass();
    t_kivclass *basename = pathcache_makeclass<t_basename_entry, basename_entry_free>("basename_entry").klass();
    bool whole = cache && folder && file && basename &&
                 cacheb.addmethod<pathcache_fast_getpaths, A_CANT>("getpaths") == KIV_ERR_NONE &&
                 folderb.addmethod<folder_entry_filechanged, A_CANT>("filechanged") == KIV_ERR_NONE;
    if (!whole) {
        for (t_kivclass *c : {cache, folder, file, basename})
            class_free(c);
        return;
    }
    t_symbol *nobox = gensym("nobox");
    for (t_kivclass *c : {cache, folder, file, basename})
        class_register(nobox, c);
    s_cache.cacheclass = cache;
    s_cache.folderclass = folder;
    s_cache.fileclass = file;
    s_cache.basenameclass = basename;
    s_cache.classesready.store(true, std::memory_order_release);
}

t_pathcache_fast *pathcache_fast_new(long buckets) noexcept
{
    pathcache_fast_init();
    auto *x = static_cast<t_pathcache_fast *>(object_alloc(s_cache.cacheclass));
    if (!x)
        return nullptr;
    try {
        x->tables = new PathcacheTables(static_cast<size_t>(buckets > 0 ? buckets : kDefaultBuckets));
    } catch (const std::bad_alloc &) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void pathcache_fast_free(t_pathcache_fast *cache) noexcept
{
    PathcacheTables *t = tables_of(cache);
    if (!t)
        return;
    {
        std::unique_lock hold(t->lock);
        for (auto &[path, folder] : t->folders)
            object_free(folder);
        t->folders.clear();
        // What is left was added on its own.
        std::vector<t_file_entry *> alone;
        t->basenames.each([&alone](t_basename_entry *be) {
            alone.insert(alone.end(), be->files->begin(), be->files->end());
        });
        for (t_file_entry *x : alone)
            object_free(x);
    }
    delete t;
    cache->tables = nullptr;
}

void pathcache_fast_setfolderchangedcallback(t_pathcache_fast *cache, t_pathcache_folderchanged fn, void *userdata) noexcept
{
    if (!cache)
        return;
    cache->callback = fn;
    cache->userdata = userdata;
}

t_folder_entry *folder_entry_new(t_pathcache_fast *cache, short path) noexcept
{
    pathcache_fast_init();
    auto *x = static_cast<t_folder_entry *>(object_alloc(s_cache.folderclass));
    if (!x)
        return nullptr;
    x->files = new (std::nothrow) std::vector<t_file_entry *>;
    if (!x->files) {
        object_free(x);
        return nullptr;
    }
    x->path = path;
    x->cache = cache;
    return x;
}

void folder_entry_free(t_folder_entry *x) noexcept
{
    if (x->files) {
        for (t_file_entry *f : *x->files) {
            f->folder = nullptr;
            object_free(f);
        }
        delete x->files;
        x->files = nullptr;
    }
    if (x->watcher) {
        t_object *watcher = x->watcher;
        x->watcher = nullptr;
        object_free(watcher);
    }
}

namespace {

// A lower-case text interned, or the symbol at hand when it reads the
// same (most names are lower-case already, and interning costs).
t_symbol *intern_same(const char *text, t_symbol *same)
{
    return same && std::strcmp(text, same->s_name) == 0 ? same : gensym(text);
}

// The name as filed and its lower-case form; `text` holds the name as
// filed.
void names_intern(const char *name, char (&text)[kNameChars], t_symbol **filed, t_symbol **lowered)
{
    strncpy_zero(text, name, sizeof text);
    *filed = gensym(text);
    char lower[kNameChars];
    std::memcpy(lower, text, std::strlen(text) + 1);
    lower_string(lower);
    *lowered = intern_same(lower, *filed);
}

t_file_entry *entry_make(t_pathcache_fast *cache, t_folder_entry *folder, const char *name, short path,
                         t_fourcc type, const EntryDates *dates, const PathcacheListed *listed)
{
    if (!cache || !name || !name[0] || path_folder_filtered_by_name(name))
        return nullptr;
    pathcache_fast_init();
    auto *x = static_cast<t_file_entry *>(object_alloc(s_cache.fileclass));
    if (!x)
        return nullptr;
    char text[kNameChars];
    if (listed && listed->filed && listed->lowered) {
        strncpy_zero(text, name, sizeof text);
        x->name = listed->filed;
        x->fullname = listed->lowered;
    } else {
        names_intern(name, text, &x->name, &x->fullname);
    }
    if (!type)
        if (t_fileformat *row = fileformat_typelist_findtype(text, nullptr))
            type = row->ff_type;
    x->type = type;
    char base[KIV_PATH_CHARS];
    strncpy_zero(base, text, kNameChars);
    if (type)
        fileformat_stripsuffixnosub(base, &type, 1, 1);
    // Only the base's length counts: it is a prefix of the name, and the
    // lower-case form has the same length.
    x->baselength = static_cast<unsigned short>(std::strlen(base));
    x->basename = x->baselength == std::strlen(text) ? x->fullname : nullptr;
    x->path = path;
    x->folder = folder;
    x->cache = cache;
    x->flags = folder ? 0L : static_cast<long>(FILE_ENTRY_ALONE);
    if (dates) {
        x->moddate = dates->moddate;
        x->size = dates->size;
    } else {
        path_getfiledatesandsize(x->name ? x->name->s_name : "", path, nullptr, &x->moddate, nullptr, &x->size);
    }
    if (!x->name || !x->fullname) {
        x->cache = nullptr;  // never filed: nothing to leave
        object_free(x);
        return nullptr;
    }
    return x;
}

}  // namespace

void pathcache_listed_intern(PathcacheListed &l)
{
    char text[kNameChars];
    names_intern(l.name.c_str(), text, &l.filed, &l.lowered);
}

t_file_entry *file_entry_new(t_pathcache_fast *cache, t_folder_entry *folder, const char *name, short path,
                             t_fourcc type, t_fileref *ref) noexcept
{
    if (!ref)
        return entry_make(cache, folder, name, path, type, nullptr, nullptr);
    EntryDates dates{ref->f_modified, ref->f_size};
    return entry_make(cache, folder, name, path, type, &dates, nullptr);
}

void file_entry_free(t_file_entry *x) noexcept
{
    PathcacheTables *t = tables_of(x->cache);
    if (!t)
        return;
    ++t->generation;
    names_remove(t, x);
    auto be = t->basenames.find(base_of(x));
    if (be == t->basenames.end())
        return;
    std::vector<t_file_entry *> &files = *be->second->files;
    files.erase(std::remove(files.begin(), files.end(), x), files.end());
    if (files.empty()) {
        t_basename_entry *entry = be->second;
        t->basenames.erase(be);
        object_free(entry);
    }
}

t_basename_entry *basename_entry_new(t_symbol *name) noexcept
{
    pathcache_fast_init();
    auto *x = static_cast<t_basename_entry *>(object_alloc(s_cache.basenameclass));
    if (!x)
        return nullptr;
    x->files = new (std::nothrow) std::vector<t_file_entry *>;
    if (!x->files) {
        object_free(x);
        return nullptr;
    }
    x->name = name;
    if (name)
        x->text = name->s_name;
    return x;
}

t_symbol *pathcache_entry_basename(t_file_entry *x)
{
    return x && x->fullname ? lazy_symbol(x->basename, base_of(x)) : nullptr;
}

t_symbol *pathcache_basename_name(t_basename_entry *x)
{
    return x ? lazy_symbol(x->name, x->text) : nullptr;
}

void basename_entry_free(t_basename_entry *x) noexcept
{
    delete x->files;
    x->files = nullptr;
}

void folder_entry_filechanged(t_folder_entry *x, char *, short path) noexcept
{
    // The callback may free this entry (and the watcher calling): nothing
    // of it is touched afterwards.
    t_pathcache_fast *cache = x ? x->cache : nullptr;
    if (cache && cache->callback)
        cache->callback(cache->userdata, path);
}

// ---- Adding and removing

short pathcache_fast_addfolder(t_pathcache_fast *cache, short path) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    PathcacheTables *t = tables_of(cache);
    if (!t || path_folder_filtered(path))
        return -1;
    t_folder_entry *folder = folder_entry_new(cache, path);
    if (!folder)
        return -1;
    t_pathobject po;
    if (path <= 0 && path_resolve(path, &po) == 0)
        folder->native = fsref_get(&po.p_fsref).path;
    // Watched before it is listed, so a change made meanwhile is reported.
    // While the global cache is first built, the system's watch is placed
    // later, from the digest the listing takes: a change after the listing
    // is reported then, and the folder is read once.
    folder->watcher = filewatcher_new(&folder->ob, path, "");
    bool later = folder->watcher && t->building;
    if (later && !folder->native)
        filewatcher_start_later(folder->watcher, kLaterWatchMs);
    else if (folder->watcher && !later)
        filewatcher_start(folder->watcher);
    std::vector<t_file_entry *> made;
    uint64_t digest = 0;
    bool listed = folder_list(folder, made, later && folder->native ? &digest : nullptr);
    if (listed && later && folder->native)
        filewatcher_start_later_digested(folder->watcher, kLaterWatchMs, digest);
    std::unique_lock hold(t->lock);
    if (!listed) {
        object_free(folder);
        return -1;
    }
    folder_drop(t, path);
    folder_fill(t, folder, made);
    try {
        t->folders[path] = folder;
    } catch (const std::bad_alloc &) {
        object_free(folder);
        return -1;
    }
    return 0;
}

t_file_entry *pathcache_fast_addfileinfolder(t_pathcache_fast *cache, t_folder_entry *folder, const char *name,
                                             short path, t_fourcc type, t_fileref *ref) noexcept
{
    PathcacheTables *t = tables_of(cache);
    if (!t)
        return nullptr;
    t_file_entry *x = file_entry_new(cache, folder, name, path, type, ref);
    if (!x)
        return nullptr;
    std::unique_lock hold(t->lock);
    try {
        if (folder)
            folder->files->push_back(x);
        tables_insert(t, x);
    } catch (const std::bad_alloc &) {
        entry_drop(x);
        return nullptr;
    }
    if (folder)
        folder->date = std::max(folder->date, x->moddate);
    return x;
}

short pathcache_fast_addfile(t_pathcache_fast *cache, const char *name, short path, t_fourcc type) noexcept
{
    return pathcache_fast_addfileinfolder(cache, nullptr, name, path, type, nullptr) ? 0 : -1;
}

void pathcache_fast_removefolder(t_pathcache_fast *cache, short path) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    PathcacheTables *t = tables_of(cache);
    if (!t)
        return;
    std::unique_lock hold(t->lock);
    folder_drop(t, path);
}

short pathcache_fast_removefileinfolder(t_pathcache_fast *cache, const char *lowername, short path) noexcept
{
    PathcacheTables *t = tables_of(cache);
    if (!t || !lowername || !lowername[0])
        return -1;
    char lower[kNameChars];
    strncpy_zero(lower, lowername, sizeof lower);
    lower_string(lower);
    if (path == 0) {
        char found[KIV_PATH_CHARS];
        strncpy_zero(found, lower, sizeof found);
        short vol = 0;
        t_fourcc type = 0;
        t_file_entry *x = nullptr;
        short result = pathcache_fast_locate_entry(cache, found, &vol, &type, nullptr, 0, &x);
        if (result != 0)
            return result;
        std::unique_lock hold(t->lock);
        auto it = t->names.find(std::string_view(lower));
        if (it == t->names.end() || it->second != x)
            return -1;
        entry_drop(x);
        return 0;
    }
    std::string_view full = lower;
    std::unique_lock hold(t->lock);
    auto it = t->names.find(full);
    if (it == t->names.end())
        return -1;
    t_file_entry *x = it->second;
    if (x->path != path) {
        x->flags &= ~FILE_ENTRY_DUPLICATE;
        return 0;
    }
    entry_drop(x);
    return 0;
}

// ---- Lookup

long pathcache_fast_findfile(t_file_entry *x, void *arg) noexcept
{
    try {
        return find_file(x, static_cast<FindState *>(arg));
    } catch (const std::bad_alloc &) {
        return 0;  // not noted, and not chosen
    }
}

short pathcache_fast_locatefile(t_pathcache_fast *cache, char *name, short *outvol, t_fourcc *outtype,
                                const t_fourcc *filetypelist, short numtypes) noexcept
{
    return pathcache_fast_locate_entry(cache, name, outvol, outtype, filetypelist, numtypes, nullptr);
}

short pathcache_fast_locate_entry(t_pathcache_fast *cache, char *name, short *outvol, t_fourcc *outtype,
                                  const t_fourcc *filetypelist, short numtypes, t_file_entry **entry) noexcept
{
    PathcacheTables *t = tables_of(cache);
    if (!t || !name || !name[0] || !outvol || !outtype)
        return -1;
    char full[kNameChars];
    strncpy_zero(full, name, sizeof full);
    lower_string(full);
    char base[KIV_PATH_CHARS];
    strncpy_zero(base, full, kNameChars);
    bool basemode = typed(filetypelist, numtypes) && !fileformat_stripsuffixnosub(base, filetypelist, numtypes, 1);
    std::string_view fullname = full;
    Answer answer;
    bool warning = false;
    std::vector<short> others;
    try {
        // A few rounds cover a run of entries of the name found gone.
        Round round = Round::again;
        for (int n = 0; n < 4 && round == Round::again; ++n) {
            answer = Answer{};
            round = locate_round(t, fullname, basemode, filetypelist, numtypes, answer, warning, others);
        }
        if (round != Round::found)
            return -1;
    } catch (const std::bad_alloc &) {
        return -1;
    }
    if (warning)
        post_warning(answer, others);
    if (answer_give(answer, name, outvol, outtype) != 0)
        return -1;
    if (entry)
        *entry = answer.entry;
    return 0;
}

short pathcache_fast_containsfolder(t_pathcache_fast *cache, short path) noexcept
{
    PathcacheTables *t = tables_of(cache);
    if (!t)
        return 0;
    std::shared_lock hold(t->lock);
    return t->folders.count(path) ? 1 : 0;
}

t_linklist *pathcache_fast_getpaths(t_pathcache_fast *cache) noexcept
{
    PathcacheTables *t = tables_of(cache);
    if (!t)
        return nullptr;
    std::vector<short> ids;
    try {
        std::shared_lock hold(t->lock);
        ids.reserve(t->folders.size());
        for (const auto &[path, folder] : t->folders)
            ids.push_back(path);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    t_linklist *list = linklist_new();
    if (!list)
        return nullptr;
    linklist_flags(list, 2);
    for (short id : ids)
        linklist_append(list, reinterpret_cast<void *>(static_cast<t_ptr_int>(id)));
    return list;
}

// ---- Duplicates

void pathcache_fast_add_duplicate(t_pathcache_fast *cache, t_symbol *name, short path) noexcept
{
    PathcacheTables *t = tables_of(cache);
    if (!t || !name)
        return;
    std::unique_lock hold(t->lock);
    try {
        duplicates_add(t, name, path);
    } catch (const std::bad_alloc &) {
    }
}

void pathcache_fast_post_duplicates(t_pathcache_fast *cache, t_symbol *name) noexcept
{
    PathcacheTables *t = tables_of(cache);
    if (!t || !name)
        return;
    std::vector<short> others;
    try {
        char lower[kNameChars];
        strncpy_zero(lower, name->s_name, sizeof lower);
        lower_string(lower);
        t_symbol *fullname = gensym(lower);  // interned before the lock: gensym takes the symbol table's
        std::shared_lock hold(t->lock);
        auto it = t->duplicates.find(fullname);
        if (it != t->duplicates.end())
            others = it->second;
    } catch (const std::bad_alloc &) {
        return;
    }
    post_duplicate_lines(others, name->s_name);
}

long pathcache_fast_find_duplicatepath(void *item, void *path) noexcept
{
    return static_cast<short>(reinterpret_cast<t_ptr_int>(item)) ==
                   static_cast<short>(reinterpret_cast<t_ptr_int>(path))
               ? 1
               : 0;
}

// ---- Signatures and the dump

namespace {

struct DumpLines {
    std::vector<std::string> lines;
    std::string signature;  // bytes of the signature in progress
};

void dump_add(DumpLines &out, const char *fmt, ...) KIV_PRINTF(2, 3);
void dump_add(DumpLines &out, const char *fmt, ...)
{
    char line[KIV_PATH_CHARS + 128];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    out.lines.emplace_back(line);
}

struct tm dump_date(uint64_t seconds1904)
{
    time_t seconds = seconds1904 > kSeconds1904To1970 ? static_cast<time_t>(seconds1904 - kSeconds1904To1970) : 0;
    struct tm date;
    if (!localtime_r(&seconds, &date))
        std::memset(&date, 0, sizeof date);
    return date;
}

// A four-character type as printed: a zero byte shows as a blank, so an
// unknown type does not cut the line short.
char type_char(t_fourcc type, int shift)
{
    char c = static_cast<char>((type >> shift) & 0xff);
    return c ? c : ' ';
}

// The entry's part of its folder's signature; throws std::bad_alloc.
void append_fileinfo(t_file_entry *entry, DumpLines *out)
{
    char text[kNameChars + 64];
    int length = std::snprintf(text, sizeof text, "%s%lu%lu", entry->name->s_name,
                               static_cast<unsigned long>(entry->moddate), static_cast<unsigned long>(entry->size));
    if (length < 0)
        return;
    size_t used = std::min(static_cast<size_t>(length), sizeof text - 1);
    out->signature.append(text, used);
    out->signature.push_back('\0');
}

bool signature_of(t_folder_entry *x, std::string &text)
{
    DumpLines parts;
    for (t_file_entry *f : *x->files)
        append_fileinfo(f, &parts);
    if (parts.signature.empty())
        return false;
    juce::MD5 digest(parts.signature.data(), parts.signature.size());
    text = digest.toHexString().toStdString();
    return text.size() == 32;
}

// One file's line (shared lock held).
void file_line(const t_file_entry *f, DumpLines &out)
{
    struct tm date = dump_date(f->moddate);
    dump_add(out, "%10lu    '%c%c%c%c'    %4u-%02u-%02u %02u:%02u:%02u    %s\n",
             static_cast<unsigned long>(f->size), type_char(f->type, 24), type_char(f->type, 16),
             type_char(f->type, 8), type_char(f->type, 0), static_cast<unsigned>(date.tm_year + 1900),
             static_cast<unsigned>(date.tm_mon + 1), static_cast<unsigned>(date.tm_mday),
             static_cast<unsigned>(date.tm_hour), static_cast<unsigned>(date.tm_min),
             static_cast<unsigned>(date.tm_sec), f->name->s_name);
}

// One folder's lines (shared lock held).
void folder_lines(t_folder_entry *x, DumpLines &out)
{
    std::string signature;
    if (!signature_of(x, signature))
        signature.clear();
    struct tm date = dump_date(x->date);
    char pathname[KIV_PATH_CHARS];
    if (path_topotentialname(x->path, nullptr, pathname, 0) != 0)
        pathname[0] = 0;
    dump_add(out, "folder: %s    %4lu-%02lu-%02lu %02lu:%02lu:%02lu    %s\n", signature.c_str(),
             static_cast<unsigned long>(date.tm_year + 1900), static_cast<unsigned long>(date.tm_mon + 1),
             static_cast<unsigned long>(date.tm_mday), static_cast<unsigned long>(date.tm_hour),
             static_cast<unsigned long>(date.tm_min), static_cast<unsigned long>(date.tm_sec), pathname);
    for (t_file_entry *f : *x->files)
        file_line(f, out);
    out.lines.emplace_back(std::string(76, '-') + "\n");
}

void lines_post(const DumpLines &out)
{
    for (const std::string &line : out.lines)
        cpost("%s", line.c_str());
}

}  // namespace

long folder_entry_appendfileinfo_fun(t_file_entry *entry, void *arg) noexcept
{
    try {
        append_fileinfo(entry, static_cast<DumpLines *>(arg));
    } catch (const std::bad_alloc &) {
    }
    return 0;
}

long pathcache_fast_dumpfolder_fun(t_folder_entry *entry, void *arg) noexcept
{
    try {
        folder_lines(entry, *static_cast<DumpLines *>(arg));
    } catch (const std::bad_alloc &) {
    }
    return 0;
}

short folder_entry_getsignature(t_folder_entry *entry, char **text) noexcept
{
    if (!entry || !text || !tables_of(entry->cache))
        return -1;
    *text = nullptr;
    std::string signature;
    try {
        std::shared_lock hold(entry->cache->tables->lock);
        if (!signature_of(entry, signature))
            return -1;
    } catch (const std::bad_alloc &) {
        return -1;
    }
    char *block = sysmem_newptr(static_cast<t_ptr_size>(signature.size() + 1));
    if (!block)
        return -1;
    std::memcpy(block, signature.c_str(), signature.size() + 1);
    *text = block;
    return 0;
}

void folder_entry_dump(t_folder_entry *entry) noexcept
{
    if (!entry || !tables_of(entry->cache))
        return;
    DumpLines out;
    try {
        std::shared_lock hold(entry->cache->tables->lock);
        folder_lines(entry, out);
    } catch (const std::bad_alloc &) {
    }
    lines_post(out);
}

void file_entry_dump(t_file_entry *entry) noexcept
{
    if (!entry || !tables_of(entry->cache))
        return;
    DumpLines out;
    try {
        std::shared_lock hold(entry->cache->tables->lock);
        file_line(entry, out);
    } catch (const std::bad_alloc &) {
    }
    lines_post(out);
}

void pathcache_fast_dump(t_pathcache_fast *cache) noexcept
{
    PathcacheTables *t = tables_of(cache);
    if (!t)
        return;
    DumpLines out;
    try {
        std::shared_lock hold(t->lock);
        dump_add(out, "pathcache_fast_dump: %d folders, %d files, and %d basenames\n",
                 static_cast<int>(t->folders.size()), static_cast<int>(t->names.size()),
                 static_cast<int>(t->basenames.size()));
        for (const auto &[path, folder] : t->folders)
            folder_lines(folder, out);
    } catch (const std::bad_alloc &) {
    }
    lines_post(out);
}

// ---- The global cache

t_pathcache_fast *path_getcache(void) noexcept
{
    std::shared_lock hold(s_cache.globallock);
    return s_cache.global;
}

void path_buildcache(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_cache.pref.enablepathcache) {
        pathcache_readahead_close();
        return;
    }
    t_pathcache_fast *old = nullptr;
    {
        std::unique_lock hold(s_cache.globallock);
        old = s_cache.global;
        s_cache.global = nullptr;
    }
    if (old) {
        cpost("error: s_pathcache_fast is already allocated!\n");
        object_free(old);
    }
    t_pathcache_fast *cache = pathcache_fast_new(kGlobalBuckets);
    if (!cache)
        return;
    cache->tables->global = true;
    pathcache_fast_setfolderchangedcallback(cache, path_pathcache_notifyfolderchanged, nullptr);
    std::vector<short> ids;
    try {
        pathlist_ids(pathlist_get(PathList::search), ids);
    } catch (const std::bad_alloc &) {
        ids.clear();
    }
    cache->tables->building = true;
    for (short id : ids)
        pathcache_fast_addfolder(cache, id);
    cache->tables->building = false;
    pathcache_readahead_close();
    std::unique_lock hold(s_cache.globallock);
    s_cache.global = cache;
}

void path_dumppathcache(t_object *) noexcept
{
    std::shared_lock hold(s_cache.globallock);
    if (s_cache.global)
        pathcache_fast_dump(s_cache.global);
}

void path_pathcache_notifyfolderchanged(void *, short path) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_pathlink **search = pathlist_get(PathList::search);
    t_fileref ref;
    if (fileref_frompath(&ref, path, "") != 0) {
        path_removechildren(search, path, 1);
        path_remove(search, path, 0);
        return;
    }
    interface_kivdb_enablenotifications(0);
    t_pathlink node;
    if (pathlist_node(search, path, &node) && node.l_recursive) {
        pathlist_clearmarks(search);
        path_settemp_children(*search, path, 1, 1);
        path_eachdo(path, path_watch_updatefolder, search, node.l_root);
        pathlist_removemarked(search);
    }
    interface_kivdb_enablenotifications(1);
    pathcache_global_removefolder(path);
    if (pathcache_global_addfolder(path) == 0)
        interface_kivdb_addfolder(path);
}

// ---- Internals

bool pathcache_global_exists(void)
{
    std::shared_lock hold(s_cache.globallock);
    return s_cache.global != nullptr;
}

short pathcache_global_addfolder(short path)
{
    std::shared_lock hold(s_cache.globallock);
    return s_cache.global ? pathcache_fast_addfolder(s_cache.global, path) : -1;
}

void pathcache_global_removefolder(short path)
{
    std::shared_lock hold(s_cache.globallock);
    if (s_cache.global)
        pathcache_fast_removefolder(s_cache.global, path);
}

short pathcache_global_addfile(const char *name, short path)
{
    std::shared_lock hold(s_cache.globallock);
    return s_cache.global ? pathcache_fast_addfile(s_cache.global, name, path, 0) : -1;
}

short pathcache_global_removefileinfolder(const char *lowername, short path)
{
    std::shared_lock hold(s_cache.globallock);
    return s_cache.global ? pathcache_fast_removefileinfolder(s_cache.global, lowername, path) : -1;
}

bool pathcache_global_containsfolder(short path)
{
    std::shared_lock hold(s_cache.globallock);
    return s_cache.global && pathcache_fast_containsfolder(s_cache.global, path);
}

bool pathcache_global_locatefile(char *name, short *outvol, t_fourcc *outtype, const t_fourcc *types, short count)
{
    std::shared_lock hold(s_cache.globallock);
    return s_cache.global && pathcache_fast_locatefile(s_cache.global, name, outvol, outtype, types, count) == 0;
}

void pathcache_bindsymbols(void)
{
    if (t_symbol *s = gensym("__pref_resfile__")) {
        symbol_setnotobject(s);
        s->s_thing = reinterpret_cast<t_object *>(static_cast<void *>(&s_cache.pref));
    }
}

PathcachePrefRecord &pathcache_prefrecord(void)
{
    return s_cache.pref;
}

void pathcache_test_reset(void)
{
    pathcache_readahead_close();
    t_pathcache_fast *old = nullptr;
    {
        std::unique_lock hold(s_cache.globallock);
        old = s_cache.global;
        s_cache.global = nullptr;
    }
    if (old)
        object_free(old);
    s_cache.pref = PathcachePrefRecord{0, 1};
}

void pathcache_test_counts(t_pathcache_fast *cache, long *folders, long *names, long *basenames)
{
    PathcacheTables *t = tables_of(cache);
    if (!t)
        return;
    std::shared_lock hold(t->lock);
    *folders = static_cast<long>(t->folders.size());
    *names = static_cast<long>(t->names.size());
    *basenames = static_cast<long>(t->basenames.size());
}

std::vector<short> pathcache_test_duplicates(t_pathcache_fast *cache, t_symbol *fullname)
{
    PathcacheTables *t = tables_of(cache);
    if (!t)
        return {};
    std::shared_lock hold(t->lock);
    auto it = t->duplicates.find(fullname);
    return it == t->duplicates.end() ? std::vector<short>{} : it->second;
}
