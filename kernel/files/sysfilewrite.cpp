// Writing whole files: text written from a handle with its line ends made
// the chosen ones, and the replacement of a file through a temporary file
// beside it.
//
// A document is never written over the file it replaces. Its bytes go into
// a new file in the same folder, which is flushed to the disk and then
// renamed over the old one: until the rename the old file is whole, after
// it the new one is, and a full disk or a crash in between leaves the old
// document as it was. The new file is hidden and named after the document,
// locked while its writer lives, and removed by whoever finds it unlocked
// (the next save of the document, or the next start).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/files/fileerror.h"
#include "kernel/files/path_internal.h"
#include "kernel/files/sysfile_internal.h"
#include "kernel/files/sysfilewrite_internal.h"
#include "kernel/files/tempfolder.h"
#include "kernel/unexported.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "platform/textconv.h"

namespace {

constexpr size_t kTextPiece = 4096;  // converted text written at a time
constexpr int kTempAttempts = 1000;  // numbers tried for a free temporary name
constexpr size_t kNameMax = NAME_MAX;
constexpr char kTempSuffix[] = ".kivsave";
constexpr char kRecordPrefix[] = "vtl_save_";

struct SysfileWriteState {
    // The number of the next record of a replacement in the run's
    // temporary folder. Any thread (atomic).
    std::atomic<long> recordserial{0};
};

SysfileWriteState s_write;

// ---- Text files

// Writes n bytes: 0, the file layer's error (a full disk's -ENOSPC, which
// the message about the file then gives in words), or -1 when the file
// took fewer without one.
t_kiv_err textfile_put(t_filehandle fh, const char *bytes, size_t n)
{
    if (n == 0)
        return 0;
    t_ptr_size count = n;
    t_kiv_err err = sysfile_write(fh, &count, bytes);
    return err != 0 ? err : count == n ? 0 : -1;
}

// Converts and writes the text in pieces of about kTextPiece bytes (eol
// null: the bytes as they are); the first error, as textfile_put.
t_kiv_err textfile_convert(t_filehandle fh, const char *text, size_t size, const char *eol)
{
    if (!eol)
        return textfile_put(fh, text, size);
    size_t eollen = std::strlen(eol);
    char piece[kTextPiece + 2];
    size_t n = 0;
    for (size_t i = 0; i < size; i++) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < size && text[i + 1] == '\n')
                i++;
            std::memcpy(piece + n, eol, eollen);
            n += eollen;
        } else {
            piece[n++] = c;
        }
        if (n >= kTextPiece) {
            if (t_kiv_err err = textfile_put(fh, piece, n))
                return err;
            n = 0;
        }
    }
    return textfile_put(fh, piece, n);
}

// ---- Replacing files

// The native pathname of the file a create of name in path would make:
// a pathname given with the default path names its own folder.
bool replace_target(const char *name, short path, std::string &native)
{
    short folder = path;
    char leaf[KIV_PATH_CHARS];
    strncpy_zero(leaf, name, sizeof leaf);
    if ((path == 0 || path == path_getdefault()) && path_namehasseparators(name, nullptr)) {
        if (path_frompotentialpathname(name, &folder, leaf) != 0 || !leaf[0])
            return false;
    }
    return sysfile_nativepath(folder, leaf, native);
}

// Why a name with separators finds no folder to write in: the system's
// error for its folder part (a missing folder's -ENOENT), -1 when that
// folder is there after all.
t_kiv_err replace_target_error(const char *name)
{
    const char *slash = std::strrchr(name, '/');
    if (!slash || slash == name)
        return -1;
    std::string folder(name, static_cast<size_t>(slash - name));
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0)
        return sysfile_oserr(errno);
    return S_ISDIR(st.st_mode) ? -1 : sysfile_oserr(ENOTDIR);
}

// The temporary pathname of attempt n (from 1): "." and the target's name
// cut (at a character boundary) so that the whole name fits the file
// system's limit on one name, then the suffix, then n from 2 on.
void replace_tempname(const std::string &target, int n, char *out, size_t size)
{
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
    std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
    char number[24] = {0};
    if (n > 1)
        std::snprintf(number, sizeof number, "%d", n);
    size_t room = kNameMax - 1 - (sizeof kTempSuffix - 1) - std::strlen(number);
    leaf.resize(textconv_utf8_cut(leaf.data(), leaf.size(), room));
    std::snprintf(out, size, "%s/.%s%s%s", folder.c_str(), leaf.c_str(), kTempSuffix, number);
}

// Whether a file name is one replace_tempname makes.
bool replace_istempname(const char *leaf)
{
    const char *suffix = leaf[0] == '.' ? std::strstr(leaf + 1, kTempSuffix) : nullptr;
    while (suffix) {
        const char *after = suffix + sizeof kTempSuffix - 1;
        size_t digits = std::strspn(after, "0123456789");
        if (suffix > leaf + 1 && after[digits] == 0)
            return true;
        suffix = std::strstr(suffix + 1, kTempSuffix);
    }
    return false;
}

// Whether the open file is the one the pathname names now.
bool replace_samefile(int fd, const char *path)
{
    struct stat held, named;
    return ::fstat(fd, &held) == 0 && ::lstat(path, &named) == 0 && held.st_ino == named.st_ino &&
           held.st_dev == named.st_dev;
}

// ---- The run's record of the replacements under way

// Records the temporary file in the run's temporary folder (made now when
// this is its first use), so that the next start can remove it when the
// run ends before the replacement does: the record's number, 0 when there
// is no such folder (or no record could be made: the next replacement of
// the file still finds it).
long replace_record(const char *temp)
try {
    std::string folder;
    if (!appfolders_runfolder_forsave(folder))
        return 0;
    long serial = s_write.recordserial.fetch_add(1) + 1;
    std::string record = folder + "/" + kRecordPrefix + std::to_string(serial);
    int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return 0;
    size_t length = std::strlen(temp);
    bool written = ::write(fd, temp, length) == static_cast<ssize_t>(length);
    ::close(fd);
    if (!written) {
        ::unlink(record.c_str());
        return 0;
    }
    return serial;
} catch (const std::bad_alloc &) {
    return 0;
}

void replace_unrecord(long serial)
try {
    std::string folder;
    if (serial && appfolders_runfolder_native(folder))
        ::unlink((folder + "/" + kRecordPrefix + std::to_string(serial)).c_str());
} catch (const std::bad_alloc &) {
    // The record stays; the next start removes it with the run's folder.
}

// The end of a temporary file: its lock released and its record gone.
void replace_release(int lockfd, long record)
{
    if (lockfd >= 0)
        ::close(lockfd);
    replace_unrecord(record);
}

// The name after the last "/".
const char *leaf_of(const std::string &native)
{
    size_t slash = native.rfind('/');
    return native.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// Whether the resolved pathname lies in (or is) the resolved folder.
bool lies_within(const std::string &resolved, const std::string &folder)
{
    if (folder == "/")
        return true;
    return resolved == folder ||
           (resolved.size() > folder.size() && resolved.compare(0, folder.size(), folder) == 0 &&
            resolved[folder.size()] == '/');
}

// The first folder on the pathname's way (from the top) that is a link
// leading out of the folder holding it; empty when none is. A folder that
// cannot be resolved is passed by: the write itself then fails.
std::string link_leading_out(const std::string &native)
{
    size_t at = native.find('/', 1);
    while (at != std::string::npos) {
        const std::string folder = native.substr(0, at);
        struct stat st;
        if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            const std::string holder = folder.substr(0, std::max<size_t>(folder.rfind('/'), 1));
            char *leads = ::realpath(folder.c_str(), nullptr);
            char *held = ::realpath(holder.c_str(), nullptr);
            const bool out = leads && held && !lies_within(leads, held);
            std::free(leads);
            std::free(held);
            if (out)
                return folder;
        }
        at = native.find('/', at + 1);
    }
    return std::string();
}

// Checks an existing target (following a link to the file it names) and
// finds the permissions the new file takes. 0 or a file error. `seen`, when
// given, gets the target file's own status, its size -1 when there is none.
t_kiv_err replace_inspect(std::string &target, mode_t &mode, bool &keepmode, struct stat *seen = nullptr)
{
    keepmode = false;
    if (seen)
        seen->st_size = -1;
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return sysfile_oserr(errno);
        std::string replaced;
        if (path_existingfile_native(replaced) && ::stat(replaced.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            mode = st.st_mode & 07777;
            keepmode = true;
        }
        return 0;
    }
    if (S_ISLNK(st.st_mode)) {
        if (char *real = ::realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
        if (::stat(target.c_str(), &st) != 0)
            return errno == ENOENT ? 0 : sysfile_oserr(errno);
    }
    if (!S_ISREG(st.st_mode))
        return sysfile_oserr(EISDIR);
    // A file its owner made read-only stays as it is, though its folder
    // would let a new one be renamed over it.
    if (::access(target.c_str(), W_OK) != 0)
        return sysfile_oserr(errno);
    mode = st.st_mode & 07777;
    keepmode = true;
    if (seen)
        *seen = st;
    return 0;
}

// A new file of that name; -1 with errno as open left it.
int replace_open(const char *temp) { return ::open(temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666); }

// Creates the temporary file with its lock held: a name that did not
// exist, or the name of a temporary file whose writer is gone (removed
// first). A file made under the name while a sweeping start held it for
// one left by a writer that is gone is left to that start, which removes
// it, and the next name is tried.
int replace_create(const std::string &target, t_replacefile *r, t_kiv_err &err)
{
    for (int n = 1; n <= kTempAttempts; n++) {
        replace_tempname(target, n, r->temp, sizeof r->temp);
        int fd = replace_open(r->temp);
        int failure = errno;
        if (fd < 0 && failure == EEXIST && sysfile_replace_removeended(r->temp)) {
            fd = replace_open(r->temp);
            failure = errno;
        }
        if (fd < 0) {
            if (failure != EEXIST) {
                err = sysfile_oserr(failure);
                return -1;
            }
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && replace_samefile(fd, r->temp)) {
            r->lockfd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (r->lockfd >= 0)
                return fd;
            err = sysfile_oserr(errno);
            ::unlink(r->temp);
            ::close(fd);
            return -1;
        }
        ::close(fd);
    }
    err = sysfile_oserr(EEXIST);
    return -1;
}

// Largest file compared with its replacement before the flush.
constexpr off_t kSameLimit = 1 << 20;

// Whether the replaced file already holds exactly the new bytes (read
// through `fd`, the temporary file) with the same permissions: then the
// flush to the disk and the rename would change nothing but the times.
// Each flush waits for the disk.
// Whether the open file `theirs` holds, piece by piece, the `size` bytes
// that ours(at, buffer, want) gives (null: they could not be read).
template <typename Ours>
bool file_holds(int theirs, off_t size, Ours ours)
{
    char mine[kTextPiece], other[kTextPiece];
    for (off_t at = 0; at < size;) {
        size_t want = static_cast<size_t>(std::min<off_t>(size - at, kTextPiece));
        const char *expected = ours(at, mine, want);
        if (!expected || ::pread(theirs, other, want, at) != static_cast<ssize_t>(want) ||
            std::memcmp(expected, other, want) != 0)
            return false;
        at += static_cast<off_t>(want);
    }
    return true;
}

bool replace_unchanged(int fd, const char *target)
{
    struct stat ours, theirs;
    if (::fstat(fd, &ours) != 0 || ::stat(target, &theirs) != 0 || !S_ISREG(theirs.st_mode) ||
        ours.st_size != theirs.st_size || ours.st_size > kSameLimit ||
        (ours.st_mode & 07777) != (theirs.st_mode & 07777))
        return false;
    int other = ::open(target, O_RDONLY | O_CLOEXEC);
    if (other < 0)
        return false;
    bool same = file_holds(other, ours.st_size, [fd](off_t at, char *buffer, size_t want) -> const char * {
        return ::pread(fd, buffer, want, at) == static_cast<ssize_t>(want) ? buffer : nullptr;
    });
    ::close(other);
    return same;
}

// Commits handed over with `flushlater`: flushed, closed and renamed one
// after the other on a thread of their own, so the rename order is the
// commit order and the newest replacement is the one left in place.
struct LaterCommit {
    t_filehandle fh;
    std::string temp;
    std::string target;
    int lockfd;
    long record;
};

class BackgroundFlusher {
public:
    ~BackgroundFlusher() { stop(); }

    // False when no thread can be had (the caller then flushes itself).
    bool add(t_filehandle fh, const char *temp, const char *target, int lockfd, long record)
    {
        std::unique_lock<std::mutex> hold(lock_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error &) {
                return false;
            }
        }
        // A newer commit of a target makes the one still waiting for it
        // pointless: only the newest is flushed, so saves faster than the
        // disk never pile up.
        LaterCommit added{fh, temp, target, lockfd, record};
        for (LaterCommit &c : waiting_)
            if (c.target == added.target) {
                sysfile_close(c.fh);
                ::unlink(c.temp.c_str());
                replace_release(c.lockfd, c.record);
                c = std::move(added);
                return true;
            }
        waiting_.push_back(std::move(added));
        wake_.notify_all();
        return true;
    }

    // Whether a commit of target is waiting or being flushed.
    bool pending(const char *target)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (busy_ && current_ == target)
            return true;
        for (const LaterCommit &c : waiting_)
            if (c.target == target)
                return true;
        return false;
    }

    void wait()
    {
        std::unique_lock<std::mutex> hold(lock_);
        if (thread_.joinable() && std::this_thread::get_id() == thread_.get_id())
            return;
        done_.wait(hold, [this] { return waiting_.empty() && !busy_; });
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            quitting_ = true;
            wake_.notify_all();
        }
        if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id())
            thread_.join();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [this] { return quitting_ || !waiting_.empty(); });
            if (waiting_.empty()) {
                // Told to stop with nothing left: a later commit starts a
                // new thread only after this one is joined.
                return;
            }
            LaterCommit c = std::move(waiting_.front());
            waiting_.pop_front();
            busy_ = true;
            current_ = c.target;
            hold.unlock();
            finish(c);
            hold.lock();
            busy_ = false;
            current_.clear();
            if (waiting_.empty())
                done_.notify_all();
        }
    }

    static void finish(LaterCommit &c)
    {
        t_kiv_err err = 0;
        if (::fsync(c.fh->fs_refnum) != 0)
            err = sysfile_oserr(errno);
        t_kiv_err closed = sysfile_close(c.fh);
        if (!err)
            err = closed;
        if (!err && ::rename(c.temp.c_str(), c.target.c_str()) != 0)
            err = sysfile_oserr(errno);
        if (err)
            ::unlink(c.temp.c_str());
        replace_release(c.lockfd, c.record);
        if (err) {
            size_t slash = c.target.rfind('/');
            const char *leaf = c.target.c_str() + (slash == std::string::npos ? 0 : slash + 1);
            object_error(nullptr, "error %d writing %s%s", static_cast<int>(err), leaf, fileerror_suffix(err));
        }
    }

    std::mutex lock_;  // a leaf: nothing else is taken under it
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<LaterCommit> waiting_;
    std::string current_;  // the target being flushed while busy_
    bool busy_ = false;
    bool quitting_ = false;
    std::thread thread_;
};

BackgroundFlusher s_flusher;

// A text handle's bytes as a file holds them: the handle locked while they
// are read, without the terminating zero a text handle may end with.
struct HandleText {
    const char *bytes;
    size_t size;
    long locked;
};

HandleText handletext_lock(t_handle h)
{
    long locked = sysmem_lockhandle(h, 1);
    size_t size = sysmem_handlesize(h);
    const char *bytes = *h;
    if (!bytes)
        size = 0;
    if (size > 0 && bytes[size - 1] == 0)
        size--;
    return {bytes, size, locked};
}

void handletext_unlock(t_handle h, const HandleText &t) { sysmem_lockhandle(h, t.locked ? 1 : 0); }

}  // namespace

// ---- Internals shared with the message files and the byte streams

namespace {

// The refusal for one pathname, as it is written (links not followed).
bool refused_at(const std::string &native)
{
    try {
        struct stat st;
        if (::lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            object_error(nullptr, "cannot write %s: it is a symbolic link", leaf_of(native));
            return true;
        }
        const std::string folder = link_leading_out(native);
        if (folder.empty())
            return false;
        object_error(nullptr, "cannot write %s: the folder %s is a symbolic link leading out of its folder",
                     leaf_of(native), folder.c_str());
    } catch (const std::bad_alloc &) {
        // Nothing could be checked: nothing is written.
    }
    return true;
}

}  // namespace

bool sysfile_write_refused(const char *name, short path, const std::string &native)
{
    // The path layer follows links when it finds a pathname's folder: the
    // pathname as written is looked at too.
    if (name && std::strchr(name, '/')) {
        std::string given;
        if (name[0] == '/')
            given = name;
        else if (!sysfile_nativepath(path, name, given))
            given.clear();
        if (!given.empty() && given != native && refused_at(given))
            return true;
    }
    return refused_at(native);
}

t_kiv_err sysfile_replace_begin(const char *name, short path, t_replacefile *r, long flags)
{
    if (!r)
        return -1;
    r->fh = nullptr;
    r->target[0] = 0;
    r->temp[0] = 0;
    r->keepsame = false;
    r->flushlater = false;
    r->lockfd = -1;
    r->record = 0;
    if (!name || !name[0] || path > 0)
        return -1;
    std::string target;
    mode_t mode = 0;
    bool keepmode = false;
    int fd = -1;
    t_kiv_err err = 0;
    try {
        if (!replace_target(name, path, target))
            return replace_target_error(name);
        if (!(flags & SYSFILE_REPLACE_FOLLOWLINKS) && sysfile_write_refused(name, path, target))
            return sysfile_oserr(ELOOP);
        if ((err = replace_inspect(target, mode, keepmode)) != 0)
            return err;
        if (target.size() >= sizeof r->target)
            return -1;
        fd = replace_create(target, r, err);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    if (fd < 0)
        return err;
    if (keepmode)
        ::fchmod(fd, mode);
    r->fh = sysfile_fromfd(fd);
    if (!r->fh) {
        ::close(fd);
        ::unlink(r->temp);
        replace_release(r->lockfd, 0);
        r->lockfd = -1;
        return -1;
    }
    strncpy_zero(r->target, target.c_str(), sizeof r->target);
    r->record = replace_record(r->temp);
    return 0;
}

t_kiv_err sysfile_replace_end(t_replacefile *r, bool commit)
{
    if (!r || !r->fh)
        return -1;
    t_kiv_err err = 0;
    // While an earlier commit of the same target waits for its rename, the
    // file on the disk is not what the target will hold: compare nothing.
    bool later = commit && r->flushlater;
    if (commit && r->keepsame && !(later && s_flusher.pending(r->target)) &&
        replace_unchanged(r->fh->fs_refnum, r->target)) {
        sysfile_close(r->fh);
        r->fh = nullptr;
        ::unlink(r->temp);
        replace_release(r->lockfd, r->record);
        r->lockfd = -1;
        return 0;
    }
    if (later) {
        try {
            if (s_flusher.add(r->fh, r->temp, r->target, r->lockfd, r->record)) {
                r->fh = nullptr;
                r->lockfd = -1;
                return 0;
            }
        } catch (const std::bad_alloc &) {
        }
    }
    if (commit && ::fsync(r->fh->fs_refnum) != 0)
        err = sysfile_oserr(errno);
    t_kiv_err closed = sysfile_close(r->fh);
    r->fh = nullptr;
    if (commit && !err)
        err = closed;
    // The lock is still held through lockfd: no one takes the closed file
    // for one whose writer is gone before it is renamed.
    if (commit && !err && ::rename(r->temp, r->target) != 0)
        err = sysfile_oserr(errno);
    if (!commit || err)
        ::unlink(r->temp);
    replace_release(r->lockfd, r->record);
    r->lockfd = -1;
    return commit ? err : 0;
}

bool sysfile_replace_removeended(const char *temp)
{
    const char *slash = temp ? std::strrchr(temp, '/') : nullptr;
    if (!slash || !replace_istempname(slash + 1))
        return false;
    int fd = ::open(temp, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st;
    bool removed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                   replace_samefile(fd, temp) && ::unlink(temp) == 0;
    ::close(fd);
    return removed;
}

void sysfile_replace_sweep(const std::string &runfolder)
{
    try {
        int unread = 0;
        folderops_eachentry(runfolder, &unread, [&](const char *name) {
            if (std::strncmp(name, kRecordPrefix, sizeof kRecordPrefix - 1) != 0)
                return 0;
            int fd = ::open((runfolder + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
            if (fd < 0)
                return 0;
            char temp[KIV_PATH_CHARS + 32] = {0};
            ssize_t n = ::read(fd, temp, sizeof temp - 1);
            ::close(fd);
            if (n > 0)
                sysfile_replace_removeended(temp);
            return 0;
        });
    } catch (const std::bad_alloc &) {
        // What was not reached stays for the next save of each file.
    }
}

void sysfile_replace_wait(void)
{
    s_flusher.wait();
}

bool sysfile_replace_holds(const char *name, short path, const char *bytes, size_t length)
{
    if (!name || !name[0] || path > 0 || (!bytes && length) || static_cast<off_t>(length) > kSameLimit)
        return false;
    try {
        std::string target;
        mode_t mode = 0;
        bool keepmode = false;
        // The checks of a replacement, so that a file it would refuse (not
        // a file, not writable) is still refused by it.
        struct stat seen;
        if (!replace_target(name, path, target) || replace_inspect(target, mode, keepmode, &seen) != 0 ||
            s_flusher.pending(target.c_str()))
            return false;
        // The file's status was just read: a file of another size (or none)
        // cannot hold the bytes, and an empty file its owner may read holds
        // an empty text; neither needs opening.
        if (seen.st_size != static_cast<off_t>(length))
            return false;
        if (length == 0 && seen.st_uid == ::geteuid() && (seen.st_mode & S_IRUSR))
            return true;
        int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return false;
        struct stat st;
        bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(length) &&
                    file_holds(fd, st.st_size, [bytes](off_t at, char *, size_t) { return bytes + at; });
        ::close(fd);
        return same;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool sysfile_replace_holdstext(const char *name, short path, t_handle text, long flags)
{
    if (!text)
        return false;
    HandleText t = handletext_lock(text);
    const char *bytes = t.bytes;
    size_t size = t.size;
    // Written as they stand unless line breaks are converted to another
    // form; only then are the file's bytes known without converting.
    const char *eol = sysfile_linebreak(flags & TEXT_LB_MASK);
    bool asis = !eol || (std::strcmp(eol, "\n") == 0 && (!size || !std::memchr(bytes, '\r', size)));
    bool same = asis && sysfile_replace_holds(name, path, bytes, size);
    handletext_unlock(text, t);
    return same;
}

// ---- The exported call

extern "C" t_kiv_err sysfile_writetextfile(t_filehandle fh, t_handle h, long flags) noexcept
{
    if (!fh || !h)
        return 0;
    HandleText t = handletext_lock(h);
    t_kiv_err err = textfile_convert(fh, t.bytes, t.size, sysfile_linebreak(flags & TEXT_LB_MASK));
    handletext_unlock(h, t);
    if (err != 0)
        return err;
    // Written over a longer file, the old tail must go.
    t_ptr_size end = 0;
    if (sysfile_getpos(fh, &end) != 0 || sysfile_seteof(fh, end) != 0)
        return -1;
    return 0;
}

namespace {

t_kiv_err replacewithtext(const char *name, short path, t_handle text, long flags, long replaceflags)
{
    if (!name || !text)
        return -1;
    t_replacefile file = {};
    t_kiv_err err = sysfile_replace_begin(name, path, &file, replaceflags);
    if (err != 0)
        return err;
    err = sysfile_writetextfile(file.fh, text, flags);
    t_kiv_err ended = sysfile_replace_end(&file, err == 0);
    return err != 0 ? err : ended;
}

}  // namespace

extern "C" t_kiv_err sysfile_replacewithtext(const char *name, short path, t_handle text, long flags)
{
    return replacewithtext(name, path, text, flags, 0);
}

extern "C" t_kiv_err sysfile_replaceowndocument(const char *name, short path, t_handle text, long flags)
{
    return replacewithtext(name, path, text, flags, SYSFILE_REPLACE_FOLLOWLINKS);
}

extern "C" t_kiv_err sysfile_replacewithbytes(const char *name, short path, const void *bytes, t_ptr_size size)
{
    if (!name || (!bytes && size))
        return -1;
    t_replacefile file = {};
    t_kiv_err err = sysfile_replace_begin(name, path, &file);
    if (err != 0)
        return err;
    t_ptr_size count = size;
    err = sysfile_write(file.fh, &count, bytes);
    if (err == 0 && count != size)
        err = -1;
    t_kiv_err ended = sysfile_replace_end(&file, err == 0);
    return err != 0 ? err : ended;
}
