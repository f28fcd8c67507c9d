// File and folder operations of the path layer: file information, dates
// and sizes, creating and deleting folders, moving, copying and renaming
// files, copying and merging folders, replacing a file's contents, the
// save-as state and temporary copies.
//
// Whatever replaces a file that already exists is written as a new file
// beside it and renamed over it, so that a crash or a full disk never
// leaves the old file half-written: the rename is the one step that swaps
// the whole old contents for the whole new ones.
//
// Linux keeps no four-character type, creator or Finder flags: types come
// from the file-type registry (suffixes and sniffers), creators are 0, a
// symbolic link is what carries the alias mark, and setting the
// information changes nothing on disk.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/files/fileerror.h"
#include "kernel/files/fileformat_internal.h"
#include "kernel/files/path_internal.h"
#include "kernel/files/sysfile_internal.h"
#include "kernel/files/tempfolder.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/fileformat.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"

namespace {

constexpr t_fourcc kTypeKivb = 0x6b697662;  // 'kivb'
constexpr t_fourcc kTypeText = 0x54455854;  // 'TEXT'
constexpr t_fourcc kTypeTyxX = 0x54797858;  // 'TyxX'
constexpr int64_t kSeconds1904To1970 = 2082844800LL;
constexpr size_t kCopyBuffer = 65536;

struct FolderOpsState {
    // Guards everything below. Any thread.
    std::mutex lock;
    // The save-as state: the file being replaced (empty name: none).
    std::string existingname;
    short existingpath = 0;
    // Every temporary copy made this run.
    std::vector<t_tempfile> tempfiles;
};

FolderOpsState s_folderops;

// ---- Small helpers

std::string folderops_parent(const std::string &native)
{
    size_t slash = native.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : native.substr(0, slash);
}

std::string folderops_leaf(const std::string &native)
{
    size_t slash = native.rfind('/');
    return slash == std::string::npos ? native : native.substr(slash + 1);
}

bool folderops_lstat(const std::string &native, struct stat &st)
{
    return ::lstat(native.c_str(), &st) == 0;
}

// The native pathname of a folder's entry, through the system's pathname
// rules (any style the name is written in): the form the folder-wide
// operations use.
bool folderops_systempath(short path, const char *name, std::string &out)
{
    char absolute[KIV_PATH_CHARS];
    char native[KIV_PATH_CHARS];
    if (path_topotentialname(path, name, absolute, 0) != 0 ||
        path_nameconform(absolute, native, PATH_STYLE_NATIVE, PATH_TYPE_BOOT) != 0)
        return false;
    try {
        out = native;
    } catch (const std::bad_alloc &) {
        return false;
    }
    return !out.empty();
}

bool folderops_inside(const std::string &path, const std::string &folder)
{
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              (folder.back() == '/' || path[folder.size()] == '/'));
}

int folderops_writeall(int fd, const char *bytes, size_t count)
{
    while (count > 0) {
        ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return 0;
}

// Copies every byte of the open handle (from its position) into fd; 0 or
// -errno (-ENOMEM without room for the buffer).
int folderops_copyhandle(t_filehandle src, int fd)
{
    std::vector<char> buffer;
    try {
        buffer.resize(kCopyBuffer);
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    }
    for (;;) {
        t_ptr_size count = buffer.size();
        t_kiv_err err = sysfile_read(src, &count, buffer.data());
        if (err && err != SYSFILE_EOF_ERR)
            return static_cast<int>(err);
        if (count == 0)
            return 0;
        if (int failed = folderops_writeall(fd, buffer.data(), count))
            return failed;
    }
}

// Writes the source's bytes into a new file beside dst and renames it over
// dst. The new file takes the mode (and, with keeptimes, the dates) of
// `like`, else those of the file it replaces. 0 or -errno; dst is
// untouched on failure.
int folderops_replace(t_filehandle src, const std::string &dst, const struct stat *like, bool keeptimes)
{
    std::string temp;
    try {
        temp = folderops_parent(dst) + "/.kiv-XXXXXX";
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    }
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return -errno;
    struct stat old;
    mode_t mode = 0;
    if (like)
        mode = like->st_mode & 07777;
    else if (::stat(dst.c_str(), &old) == 0)
        mode = old.st_mode & 07777;
    else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    int err = folderops_copyhandle(src, fd);
    if (!err && fchmod(fd, mode) != 0)
        err = -errno;
    if (!err && like && keeptimes) {
        struct timespec times[2] = {like->st_atim, like->st_mtim};
        futimens(fd, times);
    }
    if (!err && fsync(fd) != 0)
        err = -errno;
    if (::close(fd) != 0 && !err)
        err = -errno;
    if (!err && ::rename(temp.c_str(), dst.c_str()) != 0)
        err = -errno;
    if (err)
        ::unlink(temp.c_str());
    return err;
}

// A symbolic link made anew at dst (replacing what is there) with the
// link's target.
int folderops_copylink(const std::string &src, const std::string &dst)
{
    std::vector<char> target(KIV_PATH_CHARS);
    ssize_t length = readlink(src.c_str(), target.data(), target.size() - 1);
    if (length < 0)
        return -errno;
    target[static_cast<size_t>(length)] = 0;
    // No mkstemp for links: a name of our own, tried again while taken.
    static std::atomic<unsigned> serial{0};
    std::string temp;
    for (int attempt = 0;; ++attempt) {
        temp = folderops_parent(dst) + "/.kiv-link-" + std::to_string(getpid()) + "-" +
               std::to_string(serial.fetch_add(1));
        if (::symlink(target.data(), temp.c_str()) == 0)
            break;
        if (errno != EEXIST || attempt > 100)
            return -errno;
    }
    if (::rename(temp.c_str(), dst.c_str()) != 0) {
        int err = -errno;
        ::unlink(temp.c_str());
        return err;
    }
    return 0;
}

// Copies one entry (a regular file or a link, never followed) over dst.
int folderops_copyentry(const std::string &src, const std::string &dst)
{
    struct stat st;
    if (!folderops_lstat(src, st))
        return -errno;
    if (S_ISLNK(st.st_mode))
        return folderops_copylink(src, dst);
    if (!S_ISREG(st.st_mode))
        return -EISDIR;
    int fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -errno;
    t_filehandle fh = sysfile_fromfd(fd);
    if (!fh) {
        ::close(fd);
        return -ENOMEM;
    }
    int err = folderops_replace(fh, dst, &st, true);
    sysfile_close(fh);
    return err;
}

// Both ends of a move or copy: the source entry (not followed) and the
// destination's pathname in its folder.
bool folderops_ends(short srcpath, const char *srcname, short dstpath, const char *dstname,
                    std::string &src, std::string &dst)
{
    if (!srcname || !srcname[0] || srcpath > 0 || dstpath > 0)
        return false;
    std::string folder;
    if (!sysfile_nativepath(srcpath, srcname, src) || !sysfile_nativepath(dstpath, nullptr, folder))
        return false;
    struct stat st;
    if (!folderops_lstat(src, st))
        return false;
    try {
        std::string leaf = dstname && dstname[0] ? std::string(dstname) : folderops_leaf(src);
        dst = folder + (folder.back() == '/' ? "" : "/") + leaf;
    } catch (const std::bad_alloc &) {
        return false;
    }
    return static_cast<long>(dst.size()) <= kPathMaxText;
}

// A move or copy: op(src, dst) on both ends, -1 when they cannot be had,
// nothing to do when they are the same entry.
template <typename Op>
short folderops_transfer(short srcpath, const char *srcname, short dstpath, const char *dstname, Op op)
{
    std::string src;
    std::string dst;
    if (!folderops_ends(srcpath, srcname, dstpath, dstname, src, dst))
        return -1;
    if (src == dst)
        return 0;
    return op(src, dst);
}

// ---- File information

t_fourcc folderops_filetype(t_pathobject *po, t_fileref &ref, const char *name, const t_fourcc *types,
                            short count, short sniff)
{
    if (!types || count <= 0)
        return fileref_getfiletype(&ref, sniff);
    t_fourcc type = 0;
    short folder = po->p_id ? po->p_id : path_lookup(po);
    // The type's test for a folder or package looks at the entry with links
    // followed: the entry just found is that entry unless it is a link, and
    // it stands for the name only in a folder of the file system (a
    // collective and the default path are found their own way).
    bool same = folder < 0 && !S_ISLNK(fsref_get(&ref.f_fsref).mode);
    if (!fileformat_filetype_ofentry(name, folder, same ? &ref : nullptr, &type, types, count, sniff))
        type = 0;
    return type;
}

short folderops_fileinfo(t_pathobject *po, const char *name, t_fileinfo *info, const t_fourcc *types,
                         short count, short sniff)
{
    t_fileref ref;
    if (pathobject_getfileref_name_doit(po, &ref, name, 0) != 0)
        return -1;
    bool folder = (ref.f_flags & FILEREF_FOLDER) != 0;
    bool link = S_ISLNK(fsref_get(&ref.f_fsref).mode);
    bool package = folder && fileref_ispackage(&ref);
    info->fi_type = folderops_filetype(po, ref, name, types, count, sniff);
    info->fi_creator = 0;
    // Packages are folders on Linux: never an alias at the same time.
    info->fi_flags = folder ? FILEINFO_FOLDER : (link ? FILEINFO_ALIAS : 0);
    if (package)
        info->fi_flags |= FILEINFO_PACKAGE;
    return 0;
}

// ---- Copying folders

bool folderops_skipped(const std::string &dst, const std::vector<std::string> &skip)
{
    for (const std::string &name : skip)
        if (!name.empty() && dst.find(name) != std::string::npos)
            return true;
    return false;
}

// Copies the tree at src to dst (which does not exist yet); entries whose
// destination pathname holds one of the skip names are left out. 0 or the
// first -errno.
int folderops_copytree(const std::string &src, const std::string &dst, const std::vector<std::string> &skip)
{
    struct stat st;
    if (!folderops_lstat(src, st))
        return -errno;
    if (::mkdir(dst.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0)
        return -errno;
    int err = 0;
    bool read = folderops_eachentry(src, &err, [&](const char *name) {
        std::string from = src + "/" + name;
        std::string to = dst + "/" + name;
        struct stat item;
        if (folderops_skipped(to, skip) || !folderops_lstat(from, item))
            return 0;  // left out, or gone while the folder was read
        if (S_ISDIR(item.st_mode))
            return folderops_copytree(from, to, skip);
        if (S_ISREG(item.st_mode) || S_ISLNK(item.st_mode))
            return folderops_copyentry(from, to);
        return 0;
    });
    if (read)
        ::chmod(dst.c_str(), st.st_mode & 07777);
    return err;
}

}  // namespace

int folderops_removetree(const std::string &native)
{
    struct stat st;
    if (!folderops_lstat(native, st))
        return errno == ENOENT ? 0 : -errno;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(native.c_str()) == 0 ? 0 : -errno;
    int err = 0;
    if (!folderops_eachentry(native, &err, [&](const char *name) { return folderops_removetree(native + "/" + name); }))
        return err;
    if (::rmdir(native.c_str()) != 0 && !err)
        err = -errno;
    return err;
}

namespace {

std::vector<std::string> folderops_skipnames(t_atomarray *skip)
{
    std::vector<std::string> names;
    long count = 0;
    t_atom *atoms = nullptr;
    if (!skip || atomarray_getatoms(skip, &count, &atoms) != 0)
        return names;
    for (long i = 0; i < count; ++i)
        if (atom_gettype(&atoms[i]) == A_SYM && atom_getsym(&atoms[i]))
            names.emplace_back(atom_getsym(&atoms[i])->s_name);
    return names;
}

// The folder copy of path_copyfolder and path_mergefolder: entries that
// cannot be copied are posted and the copy goes on.
short folderops_copyfolder(short srcpath, short dstparent, const char *name, long recursive, bool merge,
                           short *newpath, const char *caller)
{
    if (recursive && !merge)
        return cocoa_utils_path_copyfolder(srcpath, dstparent, name, newpath, nullptr);
    if (newpath)
        *newpath = 0;
    short src = srcpath ? srcpath : path_getdefault();
    if (recursive && (path_inpath(dstparent, src) || dstparent == src))
        return -1;  // the copy would land inside what it copies, for ever
    short dst = 0;
    if (short err = path_docreatefolder(dstparent, name, &dst, merge ? 0 : 1))
        return err;
    t_folderstate *state = path_openfolder_flags(src, 0x5);
    bool failed = state == nullptr;
    t_fileref ref;
    while (state && path_foldernextfileref(state, &ref)) {
        char entry[KIV_PATH_CHARS];
        entry[0] = 0;
        fileref_getname(&ref, entry);
        short result = 0;
        if (ref.f_flags & FILEREF_FOLDER) {
            if (!recursive)
                continue;
            short sub = 0;
            result = path_getpath_pack(src, entry, &sub) != 0
                         ? -1
                         : folderops_copyfolder(sub, dst, entry, recursive, merge, nullptr, caller);
        } else {
            result = path_copyfile(src, entry, dst, entry);
        }
        if (result != 0) {
            failed = true;
            error("%s: can't copy %s", caller, entry);
        }
    }
    if (state)
        path_closefolder(state);
    if (newpath)
        *newpath = dst;
    return failed ? -1 : 0;
}

void folderops_removexattr_tree(const std::string &native, const char *attrname)
{
    ::lremovexattr(native.c_str(), attrname);
    struct stat st;
    if (!folderops_lstat(native, st) || !S_ISDIR(st.st_mode))
        return;
    int err = 0;
    folderops_eachentry(native, &err, [&](const char *name) {
        folderops_removexattr_tree(native + "/" + name, attrname);
        return 0;
    });
}

}  // namespace

// ---- Internals shared with the file layer

bool path_existingfile_native(std::string &out)
{
    std::string name;
    short path = 0;
    {
        std::lock_guard<std::mutex> hold(s_folderops.lock);
        if (s_folderops.existingname.empty())
            return false;
        name = s_folderops.existingname;
        path = s_folderops.existingpath;
    }
    return sysfile_nativepath(path, name.c_str(), out);
}

// ---- File information

short pathobject_getfileinfo(t_pathobject *po, const char *name, t_fileinfo *info, const t_fourcc *typelist,
                             short numtypes, short sniff) noexcept
{
    if (!po || !info)
        return -1;
    std::memset(info, 0, sizeof *info);
    try {
        return folderops_fileinfo(po, name, info, typelist, numtypes, sniff);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

short path_extendedfileinfo(const char *name, short path, t_fileinfo *info, const t_fourcc *typelist,
                            short numtypes, short sniff) noexcept
{
    if (!info)
        return -1;
    if (path > 0) {
        t_fourcc type = 0;
        short err = sysfile_coll_gettype(name, path, typelist, numtypes, &type);
        info->fi_type = type;
        info->fi_creator = 0;
        info->fi_flags = 0;
        return err;
    }
    t_pathobject po;
    if (path_resolve(path, &po) != 0)
        return -1;
    return pathobject_getfileinfo(&po, name, info, typelist, numtypes, sniff);
}

short path_fileinfo(const char *name, short path, t_fileinfo *info) noexcept
{
    return path_extendedfileinfo(name, path, info, nullptr, 0, 1);
}

short path_getkivfiletype(const char *name, short path, t_fourcc *type) noexcept
{
    static const t_fourcc kTypes[] = {kTypeKivb, kTypeText, kTypeTyxX};
    t_fileinfo info{};
    short err = path_extendedfileinfo(name, path, &info, kTypes, 3, 1);
    if (type)
        *type = info.fi_type;
    return err;
}

short getfiletype(const char *name, short path, t_fourcc *type) noexcept
{
    t_fourcc found = 0;
    short result;
    if (path > 0) {
        short vol = 0;
        result = sysfile_coll_filesearch(name, path, &vol, &found, nullptr, 0);
    } else {
        result = fileformat_filetype(name, path, &found, nullptr, 0, 0) ? 1 : 0;
    }
    if (type)
        *type = found;
    return result;
}

short path_fileisresource(const char *name, short path) noexcept
{
    return path > 0 ? sysfile_coll_sourcetype(name, path) : 0;
}

short path_setfileinfo(const char *name, short path, t_fileinfo *info) noexcept
{
    std::string native;
    struct stat st;
    if (!info || !name || path > 0 || !sysfile_nativepath(path, name, native) || !folderops_lstat(native, st))
        return -1;
    return 0;
}

// ---- Dates and sizes

short pathobject_getfiledatesandsize(t_pathobject *po, const char *name, uint64_t *created, uint64_t *modified,
                                     uint64_t *accessed, uint64_t *size) noexcept
{
    uint64_t *outs[] = {created, modified, accessed, size};
    for (uint64_t *out : outs)
        if (out)
            *out = 0;
    t_fileref ref;
    if (!po || pathobject_getfileref_name_doit(po, &ref, name, 1) != 0)
        return -1;
    if (ref.f_created == 0 &&
        fileref_getdatesandsize(&ref, &ref.f_modified, &ref.f_accessed, &ref.f_created, &ref.f_size) != 0)
        return -1;
    if (created)
        *created = ref.f_created;
    if (modified)
        *modified = ref.f_modified;
    if (accessed)
        *accessed = ref.f_accessed;
    if (size)
        *size = ref.f_size;
    return 0;
}

short path_getfiledatesandsize(const char *name, short path, uint64_t *created, uint64_t *modified,
                               uint64_t *accessed, uint64_t *size) noexcept
{
    t_pathobject po;
    if (path > 0 || path_resolve(path, &po) != 0) {
        pathobject_getfiledatesandsize(nullptr, name, created, modified, accessed, size);
        return -1;
    }
    return pathobject_getfiledatesandsize(&po, name, created, modified, accessed, size);
}

short path_getfilemoddate(const char *name, short path, uint64_t *date) noexcept
{
    return path_getfiledatesandsize(name, path, nullptr, date, nullptr, nullptr);
}

short path_getfilecreationdate(const char *name, short path, uint64_t *date) noexcept
{
    return path_getfiledatesandsize(name, path, date, nullptr, nullptr, nullptr);
}

short path_getfilesize(const char *name, short path, uint64_t *size) noexcept
{
    return path_getfiledatesandsize(name, path, nullptr, nullptr, nullptr, size);
}

short path_setfilemoddate(const char *name, short path, uint64_t date) noexcept
{
    std::string native;
    if (!name || path > 0 || !sysfile_nativepath(path, name, native))
        return -1;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(static_cast<int64_t>(date) - kSeconds1904To1970);
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, native.c_str(), times, 0) == 0 ? 0 : -1;
}

short path_getmoddate(short path, uint64_t *date) noexcept
{
    if (date)
        *date = 0;
    t_pathobject po;
    folders_catinfo info;
    if (path > 0 || path_resolve(path, &po) != 0 || folders_ref_catinfo(fsref_get(&po.p_fsref), &info) != 0)
        return -1;
    if (date)
        *date = fileref_seconds1904(info.modified);
    return 0;
}

// ---- Folders

namespace {

short pathobject_createfolder_made(const folders_ref &ref, t_pathobject *out)
{
    t_pathobject made;
    if (!pathobject_setref_fresh(&made, ref))
        return -1;
    *out = made;
    return 0;
}

}  // namespace

short pathobject_createfolder(t_pathobject *parent, const char *name, t_pathobject *out, long fresh) noexcept
{
    std::string native;
    if (!parent || !name || !name[0] || !out || !sysfile_nativepath_po(*parent, name, native))
        return -1;
    // One read tells whether the name stands (links followed) and, when it
    // is a folder that stays, is the reference handed back: found from the
    // parent's resolved name, a plain name that is no link needs no walk of
    // every folder above it.
    folders_ref parentref = fsref_get(&parent->p_fsref);
    folders_ref ref;
    folders_catinfo info;
    if (folders_ref_child(parentref, name, true, &ref, &info) == 0) {
        if (!info.folder)
            return static_cast<short>(sysfile_oserr(EEXIST));
        if (!fresh)
            return pathobject_createfolder_made(ref, out);
        t_pathobject holder = *parent;
        short parentid = path_lookup(&holder);
        short err = parentid ? path_deletefolder(parentid, name) : -1;
        if (err)
            return err;
    }
    if (::mkdir(native.c_str(), 0777) != 0 && errno != EEXIST)
        return static_cast<short>(sysfile_oserr(errno));
    if (folders_ref_child(parentref, name, true, &ref, &info) != 0 || !info.folder)
        return -1;
    return pathobject_createfolder_made(ref, out);
}

short path_createfolder(short parent, const char *name, short *newpath) noexcept
{
    return path_docreatefolder(parent, name, newpath, 0);
}

short path_createnewfolder(short parent, const char *name, short *newpath) noexcept
{
    return path_docreatefolder(parent, name, newpath, 1);
}

short path_deletefile(const char *name, short path) noexcept
{
    std::string native;
    struct stat st;
    if (!name || !name[0] || path > 0 || !sysfile_nativepath(path, name, native) || !folderops_lstat(native, st))
        return -1;
    int result = S_ISDIR(st.st_mode) ? ::rmdir(native.c_str()) : ::unlink(native.c_str());
    return result == 0 ? 0 : -1;
}

short cocoa_utils_path_deletefolder(short path, const char *name) noexcept
try {
    // An empty name would name the folder of the path id itself: a whole
    // search folder gone by a slip of the caller.
    std::string native;
    if (!name || !name[0] || path > 0 || !folderops_systempath(path, name, native))
        return 1;
    struct stat st;
    if (::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return 1;
    return static_cast<short>(folderops_removetree(native));
} catch (const std::bad_alloc &) {
    return static_cast<short>(-ENOMEM);  // what was reached is gone
}

short path_deletefolder(short path, const char *name) noexcept
{
    short folder = 0;
    if (path_getpath_pack(path, name, &folder) != 0)
        folder = 0;
    short err = cocoa_utils_path_deletefolder(path, name);
    if (err == 0 && folder) {
        if (t_pathlink **list = pathlist_get(PathList::search))
            path_remove(list, folder, 1);
    }
    return err;
}

// ---- Moving, copying and renaming files

short path_movefile(short srcpath, const char *srcname, short dstpath, const char *dstname) noexcept
try {
    return folderops_transfer(srcpath, srcname, dstpath, dstname, [](const std::string &src, const std::string &dst) {
        if (::rename(src.c_str(), dst.c_str()) == 0)
            return short{0};
        if (errno != EXDEV || folderops_copyentry(src, dst) != 0)
            return short{-1};
        return ::unlink(src.c_str()) == 0 ? short{0} : short{-1};
    });
} catch (const std::bad_alloc &) {
    return -1;
}

short path_copyfile(short srcpath, const char *srcname, short dstpath, const char *dstname) noexcept
try {
    return folderops_transfer(srcpath, srcname, dstpath, dstname, [](const std::string &src, const std::string &dst) {
        return folderops_copyentry(src, dst) == 0 ? short{0} : short{-1};
    });
} catch (const std::bad_alloc &) {
    return -1;
}

short path_renamefile(const char *name, short path, const char *newname) noexcept
try {
    if (!name || !name[0] || !newname || !newname[0] || std::strchr(newname, '/') || path > 0)
        return -1;
    t_fileref ref;
    if (path == 0 && fileref_frompath(&ref, 0, newname) == 0)
        return -1;
    std::string src;
    std::string folder;
    struct stat st;
    if (!sysfile_nativepath(path, name, src) || !folderops_lstat(src, st))
        return -1;
    std::string dst = folderops_parent(src) + "/" + newname;
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without the no-replace rename: test first.
    if (folderops_lstat(dst, st))
        return -1;
    return ::rename(src.c_str(), dst.c_str()) == 0 ? 0 : -1;
} catch (const std::bad_alloc &) {
    return -1;
}

// ---- Folder copies

short path_copyfolder(short srcpath, short dstparent, const char *name, long recursive, short *newpath) noexcept
{
    return folderops_copyfolder(srcpath, dstparent, name, recursive, false, newpath, "path_copyfolder");
}

short path_mergefolder(short srcpath, short dstparent, const char *name, long recursive, short *newpath) noexcept
{
    return folderops_copyfolder(srcpath, dstparent, name, recursive, true, newpath, "path_mergefolder");
}

short cocoa_utils_path_copyfolder(short srcpath, short dstparent, const char *name, short *newpath,
                                  t_atomarray *skip) noexcept
{
    std::string src;
    std::string dst;
    if (!name || !name[0] || !folderops_systempath(srcpath, nullptr, src) ||
        !folderops_systempath(dstparent, name, dst))
        return 1;
    if (folderops_inside(dst, src))
        return static_cast<short>(sysfile_oserr(EINVAL));
    int err;
    try {
        std::vector<std::string> names = folderops_skipnames(skip);
        folderops_removetree(dst);
        err = folderops_copytree(src, dst, names);
        if (err) {
            folderops_removetree(dst);
            err = folderops_copytree(src, dst, names);
        }
    } catch (const std::bad_alloc &) {
        err = -ENOMEM;
    }
    if (err)
        return static_cast<short>(err);
    short id = 0;
    if (newpath && path_frompathname(dst.c_str(), &id, nullptr) == 0)
        *newpath = id;
    return 0;
}

// ---- Replacing a file's contents

short path_overwritefile(const char *srcname, short path, const char *dstname, t_fourcc type) noexcept
{
    if (!srcname || !dstname)
        return -1;
    if (std::strcmp(srcname, dstname) == 0)
        return 0;
    t_filehandle src = nullptr;
    if (short err = path_opensysfile(srcname, path, &src, READ_PERM)) {
        error("%s: error %d renaming file%s", srcname, err, fileerror_suffix(err));
        return err;
    }
    std::string dst;
    int err = sysfile_nativepath(path, dstname, dst) ? 0 : -1;
    // A file that cannot be written stays as it is, also though its folder
    // would let a new one be renamed over it.
    if (!err && ::access(dst.c_str(), F_OK) == 0 && ::access(dst.c_str(), W_OK) != 0)
        err = -1;
    if (!err)
        err = folderops_replace(src, dst, nullptr, false);
    sysfile_close(src);
    if (err) {
        error("%s: error %d creating file%s", dstname, err, fileerror_suffix(err));
        return static_cast<short>(err);
    }
    t_fileinfo info;
    if (short failed = path_fileinfo(dstname, path, &info))
        return failed;
    info.fi_type = type;
    path_setfileinfo(dstname, path, &info);
    return 0;
}

void path_setexistingfile(const char *name, short path) noexcept
{
    std::lock_guard<std::mutex> hold(s_folderops.lock);
    try {
        s_folderops.existingname = name ? std::string(name).substr(0, KIV_PATH_CHARS - 1) : std::string();
        s_folderops.existingpath = path;
    } catch (const std::bad_alloc &) {
        s_folderops.existingname.clear();
    }
}

// ---- Temporary copies

short path_copytotempfile(short path, const char *name, short *newpath, char *newname) noexcept
{
    short temp = path_tempfolder();
    if (newpath)
        *newpath = temp;
    t_symbol *unique = symbol_unique();
    if (!name || !newname || !temp || !unique)
        return -1;
    const char *dot = std::strrchr(name, '.');
    const char *suffix = dot ? dot : "";
    while (*suffix == '.')
        ++suffix;
    char made[256];
    if (snprintf_zero(made, sizeof made, "%s.%s", unique->s_name, suffix) >= static_cast<int>(sizeof made))
        return -1;
    t_fourcc type = 0;
    if (path > 0) {
        short vol = 0;
        sysfile_coll_filesearch(name, path, &vol, &type, nullptr, 0);
    } else if (!fileformat_filetype(name, path, &type, nullptr, 0, 0)) {
        type = 0;
    }
    t_filehandle src = nullptr;
    t_filehandle dst = nullptr;
    bool ok = path_opensysfile(name, path, &src, READ_PERM) == 0 && path_createsysfile(made, temp, type, &dst) == 0;
    if (ok)
        ok = sysfile_spoolcopy(src, dst, 0) == 0;
    if (src)
        sysfile_close(src);
    if (dst && sysfile_close(dst) != 0)
        ok = false;
    if (!ok) {
        if (dst)
            path_deletefile(made, temp);
        return -1;
    }
    t_tempfile record{};
    strncpy_zero(record.tf_name, made, sizeof record.tf_name);
    record.tf_path = temp;
    try {
        std::lock_guard<std::mutex> hold(s_folderops.lock);
        s_folderops.tempfiles.push_back(record);
    } catch (const std::bad_alloc &) {
        path_deletefile(made, temp);
        return -1;
    }
    strncpy_zero(newname, made, sizeof made);
    return 0;
}

short path_deltempfile(t_tempfile *record) noexcept
{
    return record ? path_deletefile(record->tf_name, record->tf_path) : -1;
}

void path_deletetempfiles(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    std::vector<t_tempfile> records;
    {
        std::lock_guard<std::mutex> hold(s_folderops.lock);
        records.swap(s_folderops.tempfiles);
    }
    for (t_tempfile &record : records)
        path_deltempfile(&record);
    path_tempfolder_end();
}

short cocoa_utils_removexattr(short path, const char *name, const char *attrname) noexcept
{
    std::string native;
    if (!attrname || !folderops_systempath(path, name, native))
        return -1;
    try {
        folderops_removexattr_tree(native, attrname);
    } catch (const std::bad_alloc &) {
        // What was reached has lost the attribute; the rest keeps it.
    }
    return 0;
}
