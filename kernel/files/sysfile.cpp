// File handles: opening and creating files by path id and name, wrapping
// memory so that code written for files can read and write it, sub-files,
// the byte transfers and positions, whole-file reads and copies between
// handles.
//
// A file-backed handle holds a POSIX descriptor and leaves the position to
// it. A memory-backed handle reaches its bytes through one indirection,
// whatever backs it: a relocatable handle's master pointer, or a small
// block holding the caller's address (and, beside it, how many bytes lie
// there, so that no transfer can run past the caller's memory whatever the
// offset and size fields say).
#include "kiv/sysfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/files/path_internal.h"
#include "kernel/files/sysfile_internal.h"
#include "kernel/files/sysfilewrite_internal.h"
#include "kernel/services/interfaces.h"
#include "kiv/message.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

constexpr uint64_t kMaxTransfer = 4294967295ULL;  // one platform transfer
constexpr int kPtrWords = 2;                      // pointer-backed: address, capacity

SysfileSeams sysfile_default_seams()
{
    SysfileSeams seams{};
    seams.absolutepath_filetypelist = path_absolutepath_filetypelist;
    return seams;
}

struct SysfileState {
    // Installed at start-up on the main thread before other threads open
    // files; read-only afterwards (tests replace it between cases).
    SysfileSeams seams = sysfile_default_seams();
};

SysfileState s_sysfile;

t_filehandle sysfile_newrecord()
{
    return reinterpret_cast<t_filehandle>(sysmem_newptrclear(sizeof(t_filestruct)));
}

// A non-null fs_handle alone marks a handle as memory-backed. The flags only tell what kind of
// memory it is, so a record must not keep a stale fs_handle once it stands for a file.
bool sysfile_ismemory(t_filehandle fh)
{
    return fh->fs_handle != nullptr;
}

bool sysfile_issubfile(t_filehandle fh)
{
    return (fh->fs_flags & SYSFILE_SUBFILE) != 0;
}

// How many bytes really lie behind a memory-backed handle.
uint64_t sysfile_capacity(t_filehandle fh)
{
    // For pointer-backed memory, fs_handle points at the two-word block that sysfile_openptrsize
    // makes, and word 1 is the capacity. For other memory the size is asked anew on each call,
    // because a growing write can resize the handle.
    if (fh->fs_flags & SYSFILE_PTR)
        return reinterpret_cast<uint64_t *>(fh->fs_handle)[1];
    return sysmem_handlesize(fh->fs_handle);
}

// The bytes a transfer at the memory position may touch without leaving
// the memory, at most want.
uint64_t sysfile_memroom(t_filehandle fh, uint64_t want)
{
    // With a capacity of 100, an offset of 40 and a position of 50, at is 90, so a request for 20
    // bytes gets 10. The test against capacity comes first because the unsigned subtraction below
    // it would otherwise wrap.
    uint64_t capacity = sysfile_capacity(fh);
    uint64_t at = fh->fs_offset + static_cast<uint64_t>(std::max<int64_t>(fh->fs_pos, 0));
    if (at >= capacity)
        return 0;
    return std::min(want, capacity - at);
}

char *sysfile_membytes(t_filehandle fh)
{
    // The address is worked out for each transfer and not kept, since resizing a relocatable
    // handle may move its bytes. The same expression serves pointer-backed memory because the
    // first word of its block is the caller's address.
    return *fh->fs_handle + fh->fs_offset + fh->fs_pos;
}

t_kiv_err sysfile_memread(t_filehandle fh, t_ptr_size *count, void *buf)
{
    // With a size of 10 and a position of 8, a request for 5 bytes is cut to 2. At the end of the
    // contents the result is 0 with a count of 0, so callers must look at the count; a file-backed
    // sub-file reports SYSFILE_EOF_ERR there instead.
    int64_t left = std::max<int64_t>(fh->fs_size - fh->fs_pos, 0);
    uint64_t n = std::min<uint64_t>(*count, static_cast<uint64_t>(left));
    n = sysfile_memroom(fh, n);
    if (n)
        std::memcpy(buf, sysfile_membytes(fh), n);
    fh->fs_pos += static_cast<int64_t>(n);
    *count = n;
    return 0;
}

// Grows the contents so that want bytes fit at the position; false when
// the memory handle cannot follow.
bool sysfile_memgrow(t_filehandle fh, uint64_t want)
{
    // With offset 0, position 90 and a handle of 100 bytes, writing 20 makes newsize 110. The
    // handle is then resized to 220, twice what is needed, so a run of small writes does not
    // resize it each time. sysfile_closememory trims the spare bytes of a growing handle.
    int64_t newsize = fh->fs_pos + static_cast<int64_t>(want);
    if (newsize <= fh->fs_size)
        return true;
    uint64_t needed = fh->fs_offset + static_cast<uint64_t>(newsize);
    if ((fh->fs_flags & SYSFILE_HANDLE) && sysmem_handlesize(fh->fs_handle) < needed) {
        // Both the result and the resulting size must agree before the growth counts as done.
        if (sysmem_resizehandle(fh->fs_handle, needed * 2) != 0 ||
            sysmem_handlesize(fh->fs_handle) != needed * 2)
            return false;
    }
    // The size changes only after the memory has followed, so a failed resize leaves the contents'
    // size as it was.
    fh->fs_size = newsize;
    return true;
}

t_kiv_err sysfile_memwrite(t_filehandle fh, t_ptr_size *count, const void *buf)
{
    if (!(fh->fs_flags & SYSFILE_WRITABLE)) {
        *count = 0;
        return -1;
    }
    uint64_t n = *count;
    int64_t room = std::max<int64_t>(fh->fs_size - fh->fs_pos, 0);
    // A write that passes the end either grows the contents or, without SYSFILE_GROW, is cut to
    // the room left. A cut write still returns 0, and only *count shows that bytes were left out.
    if (n > static_cast<uint64_t>(room)) {
        if (fh->fs_flags & SYSFILE_GROW) {
            if (!sysfile_memgrow(fh, n)) {
                *count = 0;
                return -1;
            }
        } else {
            n = static_cast<uint64_t>(room);
        }
    }
    // The size field is no proof of real memory: sysfile_subfile can set a window larger than what
    // lies behind it. This last limit keeps the copy inside the capacity.
    n = sysfile_memroom(fh, n);
    if (n)
        std::memcpy(sysfile_membytes(fh), buf, n);
    fh->fs_pos += static_cast<int64_t>(n);
    *count = n;
    return 0;
}

// One platform transfer of up to count bytes, repeated after interruptions
// and short transfers until done, the end of the file, or an error.
template <typename Io>
t_kiv_err sysfile_transfer(int fd, t_ptr_size *count, char *buf, Io io)
{
    // A request above the cap is cut, not refused: one for 5000000000 bytes moves at most
    // 4294967295 and can return 0. Callers with larger amounts have to loop on the count they get
    // back.
    uint64_t want = std::min<uint64_t>(*count, kMaxTransfer);
    uint64_t done = 0;
    t_kiv_err err = 0;
    while (done < want) {
        ssize_t moved = io(fd, buf + done, static_cast<size_t>(want - done));
        if (moved < 0) {
            if (errno == EINTR)
                continue;
            err = sysfile_oserr(errno);
            break;
        }
        // Zero bytes moved ends the loop without an error, so a plain file at its end gives a
        // result of 0 and a count that is short or zero.
        if (moved == 0)
            break;
        done += static_cast<uint64_t>(moved);
    }
    *count = done;
    // The count is set even when an error stopped the loop: bytes moved before the failure are
    // reported with it, and the descriptor has already advanced past them.
    return err;
}

// Asks the platform to drop the bytes just moved from its cache.
void sysfile_uncache(int fd, off_t start, uint64_t count)
{
    // A length of 0 would tell posix_fadvise to cover everything up to the end of the file, hence
    // the test. The call is only advice, so its result is ignored.
    if (count)
        posix_fadvise(fd, start, static_cast<off_t>(count), POSIX_FADV_DONTNEED);
}

int64_t sysfile_forkpos(t_filehandle fh)
{
    // Seeking by 0 from the current place reports the position without moving it; a negative
    // result leaves the reason in errno.
    return lseek(fh->fs_refnum, 0, SEEK_CUR);
}

t_kiv_err sysfile_fileread(t_filehandle fh, t_ptr_size *count, void *buf, long buffered)
{
    // The position is taken before the transfer because the read moves it, and both the sub-file
    // limit and the cache advice need the starting point.
    int64_t at = sysfile_forkpos(fh);
    if (at < 0) {
        *count = 0;
        return sysfile_oserr(errno);
    }
    if (sysfile_issubfile(fh)) {
        // The descriptor's position is absolute in the containing file, so the window's end must
        // be too. With an offset of 1000 and a size of 200 the end is 1200; at position 1150 a
        // request for 100 bytes becomes 50.
        int64_t end = static_cast<int64_t>(fh->fs_offset) + fh->fs_size;
        if (at >= end) {
            *count = 0;
            return SYSFILE_EOF_ERR;
        }
        *count = std::min<uint64_t>(*count, static_cast<uint64_t>(end - at));
    }
    t_kiv_err err = sysfile_transfer(fh->fs_refnum, count, static_cast<char *>(buf),
                                     [](int fd, char *b, size_t n) { return ::read(fd, b, n); });
    if (!buffered)
        sysfile_uncache(fh->fs_refnum, static_cast<off_t>(at), *count);
    return err;
}

t_kiv_err sysfile_filewrite(t_filehandle fh, t_ptr_size *count, const void *buf, long buffered)
{
    if (sysfile_issubfile(fh)) {
        *count = 0;
        return -1;
    }
    // Only the cache advice needs the starting position. If it cannot be had, the write still goes
    // ahead and the advice is skipped.
    int64_t at = buffered ? 0 : sysfile_forkpos(fh);
    t_kiv_err err = sysfile_transfer(fh->fs_refnum, count, const_cast<char *>(static_cast<const char *>(buf)),
                                     [](int fd, char *b, size_t n) { return ::write(fd, b, n); });
    if (!buffered && at >= 0)
        sysfile_uncache(fh->fs_refnum, static_cast<off_t>(at), *count);
    return err;
}

// Positioning inside a range [lo, hi): memory-backed handles and sub-files.
t_kiv_err sysfile_setpos_range(t_filehandle fh, long mode, int64_t distance)
{
    // The target is computed in absolute terms, with the window's offset included. For an offset
    // of 100 and a size of 50, a distance of 80 from the start lands on 150, and a distance of -10
    // from the end lands on 140. Distances that would leave the window stop at its edge and are
    // not errors.
    int64_t lo = static_cast<int64_t>(fh->fs_offset);
    int64_t size = std::max<int64_t>(fh->fs_size, 0);
    int64_t hi = lo + size;
    int64_t target;
    switch (mode) {
    case SYSFILE_FROMSTART:
        target = lo + std::clamp<int64_t>(distance, 0, size);
        break;
    case SYSFILE_FROMLEOF:
        target = hi + std::clamp<int64_t>(distance, -size, 0);
        break;
    case SYSFILE_FROMMARK: {
        // fs_pos counts from the window's start while the descriptor counts from the file's start;
        // adding lo puts both on the same scale.
        int64_t current = sysfile_ismemory(fh) ? lo + fh->fs_pos : sysfile_forkpos(fh);
        if (current < 0)
            return sysfile_oserr(errno);
        if (current >= hi)
            return 0;
        // Clamped in two steps so that no distance can overflow the sum.
        int64_t step = std::clamp<int64_t>(distance, lo - current, hi - current);
        target = current + step;
        break;
    }
    // Other modes, SYSFILE_ATMARK among them, leave the position alone. sysfile_setpos_64 differs
    // for plain files, where an unknown mode counts as SYSFILE_FROMSTART.
    default:
        return 0;
    }
    if (sysfile_ismemory(fh)) {
        fh->fs_pos = target - lo;
        return 0;
    }
    return lseek(fh->fs_refnum, target, SEEK_SET) < 0 ? sysfile_oserr(errno) : 0;
}

t_kiv_err sysfile_closefork(t_filehandle fh)
{
    // These records own no descriptor. The placeholder from path_openressysfile keeps a path id in
    // fs_refnum, and passing that number to close could shut an unrelated descriptor.
    if (fh->fs_flags & (SYSFILE_RESFORK | SYSFILE_NOFORK))
        return 0;
    return ::close(fh->fs_refnum) != 0 ? sysfile_oserr(errno) : 0;
}

void sysfile_closememory(t_filehandle fh)
{
    if (fh->fs_flags & SYSFILE_KEEPHANDLE)
        return;
    // Gives back the spare bytes that sysfile_memgrow added, so a caller who keeps the handle
    // finds its size equal to the offset plus the contents. With 110 bytes written into a handle
    // grown to 220 and no offset, it shrinks to 110.
    if ((fh->fs_flags & SYSFILE_GROW) && (fh->fs_flags & SYSFILE_HANDLE))
        sysmem_resizehandle(fh->fs_handle, fh->fs_offset + static_cast<uint64_t>(std::max<int64_t>(fh->fs_size, 0)));
    // The order of these tests decides who releases what: the resource flag wins over the other
    // two. A handle with none of the three flags is left to the caller.
    if (fh->fs_flags & SYSFILE_RESOURCE) {
        // A platform resource belongs to the platform: nothing to release on
        // Linux.
    } else if (fh->fs_flags & SYSFILE_PTR) {
        sysmem_freeptr(fh->fs_handle);  // the address block; the caller's bytes stay
    } else if (fh->fs_flags & SYSFILE_OWNHANDLE) {
        sysmem_freehandle(fh->fs_handle);
    }
    fh->fs_handle = nullptr;
}

// Opens a regular file without waiting on a pipe or device, then clears
// the non-blocking mode. -1 (errno set) for anything but a regular file.
int sysfile_openregular(const std::string &native, int mode)
{
    // O_CLOEXEC keeps the descriptor from programs started later, and O_NOCTTY keeps a terminal
    // from becoming the controlling one before the type check below can reject it.
    int fd = ::open(native.c_str(), mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    // The check asks the open descriptor and not the pathname, so it describes the very file that
    // was opened even if the name has changed hands meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after the close, which may change errno itself.
        errno = EISDIR;
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

int sysfile_openmode(short perm)
{
    switch (perm) {
    case READ_PERM:
        return O_RDONLY;
    case WRITE_PERM:
        return O_WRONLY;
    // Any value other than the two above asks for reading and writing; path_opensysfile adds a
    // read-only retry for values outside the known range.
    default:
        return O_RDWR;
    }
}

// The folder and name a create works in: a pathname given with the
// default path names its own folder, which must exist.
bool sysfile_createtarget(const char *name, short path, short &folder, std::string &leaf)
{
    folder = path;
    leaf = name;
    // Only a pathname given with path 0 or the default path is split, so "takes/one.wav" becomes
    // the folder takes and the leaf one.wav. With another path id, folder and leaf stay as they
    // were given.
    if ((path != 0 && path != path_getdefault()) || !path_namehasseparators(name, nullptr))
        return true;
    char parsed[KIV_PATH_CHARS];
    short id = 0;
    if (path_frompotentialpathname(name, &id, parsed) != 0 || !parsed[0])
        return false;
    folder = id;
    leaf = parsed;
    return true;
}

// A new file, taking the permissions of the file a save-as replaces.
int sysfile_createnew(const std::string &native)
{
    // O_EXCL makes the open fail with EEXIST when the name is taken, even by a link.
    // path_createsysfile reads that errno to decide whether to open the existing file.
    int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return -1;
    std::string replaced;
    struct stat st;
    // The mode is set with fchmod because the mode given to open is reduced by the process's
    // umask. A failure here is ignored: the new file then keeps its ordinary permissions.
    if (path_existingfile_native(replaced) && replaced != native && ::stat(replaced.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
        fchmod(fd, st.st_mode & 07777);
    return fd;
}

// A transfer's checks, then the handle's memory or its file: nothing moves
// (and *count becomes 0) for a missing buffer or a handle without a data
// fork.
template <typename Buf, typename Memory, typename File>
t_kiv_err sysfile_transfer(t_filehandle fh, t_ptr_size *count, Buf *buf, Memory memory, File file)
{
    // The order matters: a null count cannot be written to, so it is refused first. A null buffer
    // is accepted when the count is 0, and the memory test comes before the fork test because only
    // files depend on the latter.
    if (!fh || !count)
        return -1;
    if (!buf && *count) {
        *count = 0;
        return -1;
    }
    if (sysfile_ismemory(fh))
        return memory(fh, count, buf);
    if (fh->fs_flags & SYSFILE_NOFORK) {
        *count = 0;
        return -1;
    }
    return file(fh, count, buf);
}

}  // namespace

// ---- Internals shared with the file layer

SysfileSeams &sysfile_seams(void)
{
    return s_sysfile.seams;
}

void sysfile_seams_reset(void)
{
    s_sysfile.seams = sysfile_default_seams();
}

t_kiv_err sysfile_oserr(int err)
{
    // Errors become negative numbers that fit a short: ENOENT, which is 2 on Linux, gives -2, and
    // nothing goes below -32767. An errno of 0 gives -1, so a failure cannot be mistaken for
    // success.
    if (err <= 0)
        return -1;
    return -static_cast<t_kiv_err>(std::min(err, SHRT_MAX));
}

bool sysfile_nativepath_po(const t_pathobject &po, const char *name, std::string &out)
{
    folders_ref folder = fsref_get(&po.p_fsref);
    if (!folder.path)
        return false;
    // Running out of memory becomes a plain false here, because noexcept callers such as
    // path_opensysfile call this without a handler and an escaping exception would end the
    // program.
    try {
        out = folder.path;
        if (name && name[0]) {
            // The separator is added only when the folder does not already end in one: "/" and
            // "tmp" give "/tmp", not "//tmp".
            if (out.empty() || out.back() != '/')
                out += '/';
            out += name;
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return static_cast<long>(out.size()) <= kPathMaxText;
}

bool sysfile_nativepath(short path, const char *name, std::string &out)
{
    t_pathobject po;
    // Positive ids stand for collectives, which the sysfile_coll functions handle; they have no
    // native folder to join a name to.
    if (path > 0 || path_resolve(path, &po) != 0)
        return false;
    return sysfile_nativepath_po(po, name, out);
}

// The record takes over the descriptor only on success. When this returns null the descriptor is
// still open and the caller must close it, as sysfile_adopt does.
t_filehandle sysfile_fromfd(int fd)
{
    t_filehandle fh = sysfile_newrecord();
    if (fh)
        fh->fs_refnum = fd;
    return fh;
}

// A freshly opened descriptor handed to the caller as a file handle: -1
// (the descriptor closed) when it is not open or no handle can be made.
static short sysfile_adopt(int fd, t_filehandle *fh)
{
    if (fd < 0)
        return -1;
    t_filehandle made = sysfile_fromfd(fd);
    if (!made) {
        ::close(fd);
        return -1;
    }
    *fh = made;
    return 0;
}

short sysfile_coll_openfile(const char *name, short vol, t_filehandle *fh, short perm)
{
    *fh = nullptr;
    if (vol <= 0 || !interface_xpcoll_fromvolid(vol))
        return -1;
    short err = interface_xpcoll_openfile(name, vol, fh, perm);
    // A result of 0 without a handle is turned into -1, so callers can rely on success meaning a
    // usable handle.
    return err ? err : (*fh ? 0 : -1);
}

short sysfile_coll_gettype(const char *name, short vol, const t_fourcc *types, short count,
                           t_fourcc *type)
{
    if (vol <= 0 || !interface_xpcoll_fromvolid(vol))
        return -1;
    unsigned found = 0;
    short err = interface_xpcoll_gettype(name, vol, types, count, &found);
    if (!err)
        *type = found;
    return err;
}

short sysfile_coll_filesearch(const char *name, short vol, short *outvol, t_fourcc *type,
                              const t_fourcc *types, short count)
{
    if (vol <= 0 || !interface_xpcoll_fromvolid(vol))
        return -1;
    // The results go into locals first, so outvol and type stay untouched when the search fails.
    short found = 0;
    unsigned foundtype = 0;
    char foundname[KIV_PATH_CHARS];
    foundname[0] = 0;
    long err = interface_xpcoll_filesearch(name, vol, &found, &foundtype, types, count, foundname);
    if (err)
        return static_cast<short>(err);
    *outvol = found;
    *type = foundtype;
    return 0;
}

short sysfile_coll_sourcetype(const char *name, short vol)
{
    if (vol <= 0 || !name || !interface_xpcoll_fromvolid(vol))
        return 0;
    char copy[KIV_PATH_CHARS];
    strncpy_zero(copy, name, sizeof copy);
    return interface_xpcoll_sourcetype(copy, vol);
}

// ---- Opening and creating

short path_opensysfile(const char *name, short path, t_filehandle *fh, short perm) noexcept
{
    if (!fh)
        return -1;
    *fh = nullptr;
    if (!name)
        return -1;
    if (path > 0) {
        t_filehandle got = nullptr;
        if (sysfile_coll_openfile(name, path, &got, perm) != 0 || !got) {
            // A handle that came along with an error is closed here, since the caller gets null
            // and could not release it.
            if (got)
                sysfile_close(got);
            return -1;
        }
        *fh = got;
        return 0;
    }
    std::string native;
    if (!sysfile_nativepath(path, name, native))
        return -1;
    int fd = sysfile_openregular(native, sysfile_openmode(perm));
    // Only a permission outside the known range falls back to reading. An explicit READ_WRITE_PERM
    // that fails stays a failure, so the caller does not get a handle it cannot write to.
    if (fd < 0 && (perm < READ_PERM || perm > READ_WRITE_PERM))
        fd = sysfile_openregular(native, O_RDONLY);
    return sysfile_adopt(fd, fh);
}

short path_createsysfile(const char *name, short path, t_fourcc, t_filehandle *fh) noexcept
{
    if (!fh)
        return -1;
    *fh = nullptr;
    if (!name || !name[0] || path > 0)
        return -1;
    short folder = 0;
    std::string leaf;
    std::string native;
    try {
        if (!sysfile_createtarget(name, path, folder, leaf) || !sysfile_nativepath(folder, leaf.c_str(), native))
            return -1;
    } catch (const std::bad_alloc &) {
        return -1;
    }
    // A file an object creates is never written through a link.
    if (sysfile_write_refused(name, path, native))
        return -1;
    int fd = sysfile_createnew(native);
    // An existing file is opened without being emptied. Its old bytes remain until they are
    // overwritten or cut with sysfile_seteof; sysfile_spoolcopy_64 makes that cut at the end of a
    // copy.
    if (fd < 0 && errno == EEXIST)
        fd = sysfile_openregular(native, O_RDWR);
    return sysfile_adopt(fd, fh);
}

short path_openressysfile(const char *, short path, t_filehandle *fh, short) noexcept
{
    if (!fh)
        return -1;
    *fh = nullptr;
    if (path <= 0)
        return -1;
    // Nothing is opened: the record only remembers the path id. With SYSFILE_NOFORK set,
    // transfers, positions and sizes return -1, and closing it just frees the record.
    t_filehandle placeholder = sysfile_newrecord();
    if (!placeholder)
        return -1;
    placeholder->fs_refnum = path;
    placeholder->fs_flags = SYSFILE_NOFORK;
    *fh = placeholder;
    return 0;
}

short path_createressysfile(const char *, short, t_fourcc, t_filehandle *fh) noexcept
{
    if (fh)
        *fh = nullptr;
    return -1;
}

short path_openresfile(const char *, short, short *refnum, short) noexcept
{
    if (refnum)
        *refnum = 0;
    return -1;
}

short path_infoforopensysfile(t_filehandle fh, char *name, short *path) noexcept
{
    if (!fh || sysfile_ismemory(fh) || (fh->fs_flags & (SYSFILE_NOFORK | SYSFILE_RESFORK)))
        return -1;
    struct stat st;
    // A file with no links left has been deleted while open, so it no longer has a name to report.
    if (fstat(fh->fs_refnum, &st) != 0 || st.st_nlink == 0)
        return -1;
    char link[64];
    // Linux shows each open descriptor as a link whose target is the file's current pathname, so
    // the answer follows a rename made after the opening.
    snprintf_zero(link, sizeof link, "/proc/self/fd/%d", fh->fs_refnum);
    char target[KIV_PATH_CHARS];
    ssize_t length = readlink(link, target, sizeof target - 1);
    // readlink neither ends the text with a zero nor says that it was cut. A result that fills the
    // space is therefore treated as cut and refused.
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof target - 1))
        return -1;
    target[length] = 0;
    short id = 0;
    char found[KIV_PATH_CHARS];
    if (path_frompathname(target, &id, found) != 0 || !id)
        return -1;
    // The caller's buffer must hold KIV_PATH_CHARS characters.
    if (name)
        strncpy_zero(name, found, KIV_PATH_CHARS);
    if (path)
        *path = id;
    return 0;
}

// ---- Memory-backed handles

t_kiv_err sysfile_openhandle(t_handle h, long flags, t_filehandle *fh) noexcept
{
    if (!fh)
        return -1;
    *fh = nullptr;
    if (!h)
        return -1;
    t_filehandle made = sysfile_newrecord();
    if (!made)
        return -1;
    // The caller's flags decide whether the contents can be written, grow, or are freed on
    // closing. Without SYSFILE_OWNHANDLE the memory handle remains the caller's, and it also does
    // when this function fails.
    made->fs_flags = static_cast<uint32_t>(flags) | SYSFILE_HANDLE;
    made->fs_handle = h;
    made->fs_size = static_cast<int64_t>(sysmem_handlesize(h));
    *fh = made;
    return 0;
}

t_kiv_err sysfile_openptrsize(char *data, t_ptr_size size, long flags, t_filehandle *fh) noexcept
{
    if (!fh)
        return -1;
    *fh = nullptr;
    // The caller's block cannot be resized from here, so growing is refused at once. A null
    // address is accepted only with a size of 0.
    if ((flags & SYSFILE_GROW) || (!data && size))
        return -1;
    auto *block = reinterpret_cast<uint64_t *>(sysmem_newptr(kPtrWords * sizeof(uint64_t)));
    if (!block)
        return -1;
    t_filehandle made = sysfile_newrecord();
    if (!made) {
        sysmem_freeptr(block);
        return -1;
    }
    // The address goes into the first word so that the block can pass for a t_handle, whose first
    // word points at the bytes. The capacity beside it stays fixed, whatever sysfile_subfile or
    // sysfile_seteof later do to the size.
    std::memcpy(&block[0], &data, sizeof data);
    block[1] = size;
    made->fs_flags = static_cast<uint32_t>(flags) | SYSFILE_PTR;
    made->fs_handle = reinterpret_cast<t_handle>(block);
    made->fs_size = static_cast<int64_t>(size);
    *fh = made;
    return 0;
}

t_kiv_err sysfile_setobject(t_filehandle fh, t_object *owner) noexcept
{
    if (!fh)
        return -1;
    // The owner is sent "fclose" when the handle is closed, so it has to outlive the handle or be
    // replaced here first.
    fh->fs_owner = owner;
    return 0;
}

t_kiv_err sysfile_subfile(t_filehandle fh, uint64_t offset, int64_t size) noexcept
{
    if (!fh)
        return -1;
    fh->fs_flags |= SYSFILE_SUBFILE;
    // The offset counts from the start of the whole file or memory, so a second call replaces the
    // earlier window and does not nest inside it.
    fh->fs_offset = offset;
    fh->fs_size = std::max<int64_t>(size, 0);
    fh->fs_pos = 0;
    // A file-backed window keeps its position in the descriptor, so that must move to the window's
    // start; for memory, fs_pos at 0 is enough.
    if (!sysfile_ismemory(fh) && !(fh->fs_flags & SYSFILE_NOFORK) &&
        lseek(fh->fs_refnum, static_cast<off_t>(offset), SEEK_SET) < 0)
        return sysfile_oserr(errno);
    return 0;
}

// ---- Transfers

t_kiv_err sysfile_read_possibly_unbuffered(t_filehandle fh, t_ptr_size *count, void *buf, long buffered) noexcept
{
    return sysfile_transfer(fh, count, buf, sysfile_memread, [buffered](t_filehandle f, t_ptr_size *n, void *b) {
        return sysfile_fileread(f, n, b, buffered);
    });
}

t_kiv_err sysfile_write_possibly_unbuffered(t_filehandle fh, t_ptr_size *count, const void *buf,
                                            long buffered) noexcept
{
    // Memory has no platform cache, so the buffered choice reaches only the file branch.
    return sysfile_transfer(fh, count, buf, sysfile_memwrite,
                            [buffered](t_filehandle f, t_ptr_size *n, const void *b) {
                                return sysfile_filewrite(f, n, b, buffered);
                            });
}

t_kiv_err sysfile_read(t_filehandle fh, t_ptr_size *count, void *buf) noexcept
{
    return sysfile_read_possibly_unbuffered(fh, count, buf, 1);
}

t_kiv_err sysfile_write(t_filehandle fh, t_ptr_size *count, const void *buf) noexcept
{
    return sysfile_write_possibly_unbuffered(fh, count, buf, 1);
}

// ---- Positions and sizes

t_kiv_err sysfile_setpos_64(t_filehandle fh, long mode, int64_t offset) noexcept
{
    if (!fh || (fh->fs_flags & SYSFILE_NOFORK))
        return -1;
    // Memory and sub-files clamp the position to their range. A plain file does not: it can be
    // placed past its end, while a target before its start makes lseek fail.
    if (sysfile_ismemory(fh) || sysfile_issubfile(fh))
        return sysfile_setpos_range(fh, mode, offset);
    int whence;
    switch (mode) {
    case SYSFILE_ATMARK:
        return 0;
    case SYSFILE_FROMLEOF:
        whence = SEEK_END;
        break;
    case SYSFILE_FROMMARK:
        whence = SEEK_CUR;
        break;
    default:
        whence = SEEK_SET;
        break;
    }
    return lseek(fh->fs_refnum, static_cast<off_t>(offset), whence) < 0 ? sysfile_oserr(errno) : 0;
}

t_kiv_err sysfile_setpos(t_filehandle fh, long mode, t_ptr_int offset) noexcept
{
    return sysfile_setpos_64(fh, mode, offset);
}

t_kiv_err sysfile_getpos(t_filehandle fh, t_ptr_size *pos) noexcept
{
    if (!fh || !pos || (fh->fs_flags & SYSFILE_NOFORK))
        return -1;
    if (sysfile_ismemory(fh)) {
        *pos = static_cast<t_ptr_size>(std::max<int64_t>(fh->fs_pos, 0));
        return 0;
    }
    int64_t at = sysfile_forkpos(fh);
    if (at < 0)
        return sysfile_oserr(errno);
    // Callers see positions counted from the window's start: with an offset of 1000, a descriptor
    // at 1150 is reported as 150.
    if (sysfile_issubfile(fh))
        at -= static_cast<int64_t>(fh->fs_offset);
    *pos = static_cast<t_ptr_size>(std::max<int64_t>(at, 0));
    return 0;
}

t_kiv_err sysfile_geteof(t_filehandle fh, t_ptr_size *size) noexcept
{
    if (!fh || !size)
        return -1;
    *size = 0;
    if (sysfile_ismemory(fh) || sysfile_issubfile(fh)) {
        *size = static_cast<t_ptr_size>(std::max<int64_t>(fh->fs_size, 0));
        return 0;
    }
    if (fh->fs_flags & SYSFILE_NOFORK)
        return -1;
    struct stat st;
    if (fstat(fh->fs_refnum, &st) != 0)
        return sysfile_oserr(errno);
    *size = static_cast<t_ptr_size>(st.st_size);
    return 0;
}

t_kiv_err sysfile_seteof(t_filehandle fh, t_ptr_size size) noexcept
{
    if (!fh || size > static_cast<t_ptr_size>(INT64_MAX))
        return -1;
    if (sysfile_ismemory(fh)) {
        uint64_t capacity = sysfile_capacity(fh);
        // Written as a comparison and a subtraction because offset plus size could wrap. With a
        // capacity of 100 and an offset of 40, a size of 60 is accepted and 61 refused; the memory
        // is not enlarged here.
        if (fh->fs_offset > capacity || size > capacity - fh->fs_offset)
            return -1;
        fh->fs_size = static_cast<int64_t>(size);
        fh->fs_pos = std::min(fh->fs_pos, fh->fs_size);
        return 0;
    }
    // A sub-file is a read-only window on a larger file (a collective):
    // cutting "its" end would cut the whole file.
    if (sysfile_issubfile(fh) || (fh->fs_flags & SYSFILE_NOFORK))
        return -1;
    if (ftruncate(fh->fs_refnum, static_cast<off_t>(size)) != 0)
        return sysfile_oserr(errno);
    // ftruncate does not move the descriptor. Left past the new end, the next write would leave a
    // gap of zeros, so the position is pulled back to the end.
    int64_t at = sysfile_forkpos(fh);
    if (at > static_cast<int64_t>(size))
        lseek(fh->fs_refnum, static_cast<off_t>(size), SEEK_SET);
    return 0;
}

// ---- Closing

t_kiv_err sysfile_close(t_filehandle fh) noexcept
{
    if (!fh)
        return -1;
    t_kiv_err err = 0;
    if (sysfile_ismemory(fh))
        sysfile_closememory(fh);
    else
        err = sysfile_closefork(fh);
    // The owner hears of the closing after the contents are released but while the record still
    // exists, and the field is cleared before the message goes out.
    t_object *owner = fh->fs_owner;
    fh->fs_owner = nullptr;
    if (owner)
        object_method(owner, gensym("fclose"));
    // The record is freed even when closing the descriptor failed, so the handle must not be used
    // or closed again whatever the result.
    sysmem_freeptr(fh);
    return err;
}

// ---- Whole files and copies

t_kiv_err sysfile_readtoptr(t_filehandle fh, char **ptr) noexcept
{
    if (!ptr)
        return -1;
    *ptr = nullptr;
    t_ptr_size size = 0;
    if (t_kiv_err err = sysfile_geteof(fh, &size))
        return err;
    // An empty file counts as a failure here, whereas sysfile_readtohandle answers it with an
    // empty handle.
    if (size == 0)
        return -1;
    char *block = sysmem_newptr(size);
    if (!block)
        return -1;
    t_ptr_size count = size;
    // The block is handed over even when the read fails, so the caller must free it whenever the
    // pointer is not null. It has exactly the file's size, with no terminating zero.
    t_kiv_err err = sysfile_read(fh, &count, block);
    *ptr = block;
    return err;
}

t_kiv_err sysfile_readtohandle(t_filehandle fh, t_handle *h) noexcept
{
    if (!h)
        return -1;
    *h = nullptr;
    t_ptr_size size = 0;
    // A missing file handle or an unknown size is treated as an empty file: the caller gets an
    // empty memory handle and a result of 0.
    if (!fh || sysfile_geteof(fh, &size) != 0)
        size = 0;
    t_handle made = sysmem_newhandle(size);
    if (!made || sysmem_handlesize(made) != size) {
        sysmem_freehandle(made);
        return -1;
    }
    t_ptr_size count = size;
    t_kiv_err err = size ? sysfile_read(fh, &count, *made) : 0;
    // A sub-file already at its end reports this error with a count of 0; that is an empty result
    // and not a failure.
    if (err == SYSFILE_EOF_ERR)
        err = 0;
    // Read from a position past the start, the file gives fewer bytes than
    // its size: the handle holds what was read, never stale bytes.
    if (count < size)
        sysmem_resizehandle(made, count);
    *h = made;
    return err;
}

t_kiv_err sysfile_spoolcopy_64(t_filehandle src, t_filehandle dst, uint64_t count) noexcept
{
    if (!src || !dst)
        return -1;
    // A count of 0 asks for the source's whole size. Copying starts at the source's current
    // position, so the loop may reach the end before the count runs out.
    if (count == 0) {
        if (t_kiv_err err = sysfile_geteof(src, &count))
            return err;
    }
    char buffer[4096];
    t_kiv_err first = 0;
    while (count > 0) {
        // A count of 10000 is copied in rounds of 4096, 4096 and 1808 bytes.
        t_ptr_size got = std::min<uint64_t>(count, sizeof buffer);
        t_kiv_err err = sysfile_read(src, &got, buffer);
        // Only the first error is kept. Bytes that arrived along with it are still written below
        // before the loop stops.
        if (err && err != SYSFILE_EOF_ERR && !first)
            first = err;
        if (got == 0)
            break;
        t_ptr_size put = got;
        err = sysfile_write(dst, &put, buffer);
        if (err && !first)
            first = err;
        if (put < got && !first)
            first = -1;  // the destination is full: the rest would be lost
        count -= std::min<uint64_t>(count, put);
        if (put == 0 || first)
            break;
    }
    t_ptr_size end = 0;
    // The destination ends where the copying stopped, even after an error: 100 bytes copied to the
    // start of a 500-byte file leave 100.
    if (sysfile_getpos(dst, &end) == 0) {
        // sysfile_seteof refuses an end beyond the memory, and it refuses file-backed sub-files.
        // Both tests leave the cut out in such cases, so a finished copy is not reported as
        // failed.
        bool fits = !sysfile_ismemory(dst) || dst->fs_offset + end <= sysfile_capacity(dst);
        if (fits && !sysfile_issubfile(dst)) {
            t_kiv_err err = sysfile_seteof(dst, end);
            if (err && !first)
                first = err;
        }
    }
    return first;
}

t_kiv_err sysfile_spoolcopy(t_filehandle src, t_filehandle dst, t_ptr_size count) noexcept
{
    return sysfile_spoolcopy_64(src, dst, count);
}
