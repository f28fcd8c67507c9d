// Listing folders on disk for the path caches, and listing the folders of
// the search list ahead of the global cache's first build.
//
// A listing touches nothing of Kiv but the disk and its own memory, so it
// may run on any thread. At start-up the program hands the listing of the
// search list's folders to a helper thread (pathcache_readahead_run) while
// the main thread builds classes; the build then takes each folder's
// listing from there instead of reading the folder itself. A listing taken
// so comes with the digest taken from the same reading, and the folder's
// watch starts from that digest, so a change made after the reading is
// reported exactly as one made after a listing of the build's own. The
// read-ahead also interns the entries' names as the build files them (the
// symbol table serves any thread), which the build would otherwise do one
// by one.
//
// Threads: the read-ahead's record is guarded by its own lock, a leaf (no
// other lock is taken under it, and no disk is read with it held). The
// main thread notes the folders, the helper reads each folder it claims
// first, and the build claims the rest itself: a folder is read once, by
// whichever comes first, and the build waits only for a folder the helper
// is reading at that moment. When the build is done the record is closed:
// the helper stops at its next folder.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "kernel/base/kiv_assert.h"
#include "kernel/files/filewatcher_internal.h"
#include "kernel/files/path_internal.h"
#include "kernel/files/pathcache_internal.h"
#include "kernel/host.h"
#include "kiv/path.h"
#include "platform/inotify.h"

namespace {

bool listed_less(const PathcacheListed &a, const PathcacheListed &b)
{
    return path_listing_nameless(a.name.c_str(), b.name.c_str());
}

enum class AheadState { waiting, reading, done, taken };

struct AheadFolder {
    std::string native;
    AheadState state = AheadState::waiting;
    bool listed = false;
    uint64_t digest = 0;
    std::vector<PathcacheListed> entries;
};

struct Ahead {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<AheadFolder> folders;
    bool closed = true;
};

// Never destroyed: a helper still reading when the process ends must not
// find it gone.
Ahead &ahead()
{
    static Ahead *state = new Ahead;
    return *state;
}

// The first folder still waiting, now claimed by the caller, or null.
AheadFolder *claim_next(Ahead &a)
{
    std::lock_guard hold(a.lock);
    if (a.closed)
        return nullptr;
    for (AheadFolder &f : a.folders)
        if (f.state == AheadState::waiting) {
            f.state = AheadState::reading;
            return &f;
        }
    return nullptr;
}

}  // namespace

bool pathcache_folder_read(const char *native, std::vector<PathcacheListed> &out, uint64_t *digest)
{
    DIR *dir = opendir(native);
    if (!dir)
        return false;
    struct Closer {
        DIR *dir;
        ~Closer() { closedir(dir); }
    } closer{dir};
    int fd = dirfd(dir);
    struct stat st;
    if (digest)
        *digest = folderwatch_digest_begin(fstat(fd, &st) == 0 ? &st : nullptr);
    while (struct dirent *d = readdir(dir)) {
        // The folder itself and its parent: neither listed nor digested.
        if (d->d_name[0] == '.' && (d->d_name[1] == 0 || (d->d_name[1] == '.' && d->d_name[2] == 0)))
            continue;
        bool filtered = path_folder_filtered_by_name(d->d_name);
        if (filtered && !digest)
            continue;
        bool known = fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (digest)
            folderwatch_digest_add(digest, d->d_name, known ? &st : nullptr);
        if (filtered || !known)
            continue;
        if (S_ISLNK(st.st_mode) && fstatat(fd, d->d_name, &st, 0) != 0)
            continue;
        uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
        out.push_back(PathcacheListed{d->d_name, fileref_seconds1904(st.st_mtime), size});
    }
    std::stable_sort(out.begin(), out.end(), listed_less);
    return true;
}

bool pathcache_readahead_prepare(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    std::vector<short> ids;
    std::vector<AheadFolder> folders;
    try {
        pathlist_ids(pathlist_get(PathList::search), ids);
        for (short id : ids) {
            t_pathobject po;
            if (id > 0 || path_folder_filtered(id) || path_resolve(id, &po) != 0)
                continue;
            const char *native = fsref_get(&po.p_fsref).path;
            if (native && *native) {
                folders.emplace_back();
                folders.back().native = native;
            }
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (folders.empty())
        return false;
    pathcache_readahead_close();
    Ahead &a = ahead();
    std::lock_guard hold(a.lock);
    a.folders.swap(folders);
    a.closed = false;
    return true;
}

void pathcache_readahead_run(void) noexcept
{
    Ahead &a = ahead();
    while (AheadFolder *f = claim_next(a)) {
        // The folder's record stays while it is being read: the build waits
        // for it before it closes the read-ahead.
        std::vector<PathcacheListed> entries;
        uint64_t digest = 0;
        bool listed = false;
        try {
            listed = pathcache_folder_read(f->native.c_str(), entries, &digest);
            // The names the build files the entries under, interned here.
            for (PathcacheListed &l : entries)
                pathcache_listed_intern(l);
        } catch (const std::bad_alloc &) {
            entries.clear();
            listed = false;
        }
        {
            std::lock_guard hold(a.lock);
            f->entries.swap(entries);
            f->digest = digest;
            f->listed = listed;
            f->state = AheadState::done;
        }
        a.changed.notify_all();
    }
}

bool pathcache_readahead_take(const char *native, std::vector<PathcacheListed> &out, uint64_t *digest)
{
    KIV_ASSERT_MAIN_THREAD();
    Ahead &a = ahead();
    std::unique_lock hold(a.lock);
    if (a.closed || !native)
        return false;
    for (AheadFolder &f : a.folders) {
        if (f.native != native || f.state == AheadState::taken)
            continue;
        if (f.state == AheadState::waiting) {
            f.state = AheadState::taken;
            return false;
        }
        a.changed.wait(hold, [&f] { return f.state == AheadState::done; });
        f.state = AheadState::taken;
        // A folder that could not be read then is read again now.
        if (!f.listed)
            return false;
        out.swap(f.entries);
        *digest = f.digest;
        return true;
    }
    return false;
}

void pathcache_readahead_close(void)
{
    KIV_ASSERT_MAIN_THREAD();
    Ahead &a = ahead();
    std::vector<AheadFolder> dropped;
    {
        std::unique_lock hold(a.lock);
        if (a.closed)
            return;
        a.closed = true;
        a.changed.wait(hold, [&a] {
            return std::none_of(a.folders.begin(), a.folders.end(),
                                [](const AheadFolder &f) { return f.state == AheadState::reading; });
        });
        dropped.swap(a.folders);
    }
}
