#include "platform/folders.h"

#include <cerrno>
#include <cstddef>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <new>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <unordered_set>

namespace {

struct FoldersState {
    // The interned canonical pathnames: only grows; under `lock`.
    std::mutex lock;
    std::unordered_set<std::string> names;
    // The running program and the resources folder found from it: neither
    // changes while the process runs, so each is looked for once (each
    // look walked every folder above it). Empty until found; under `lock`.
    std::string executable;
    std::string resources;
};

FoldersState &folders_state()
{
    // Never destroyed: references made during static destruction stay valid.
    static FoldersState *state = new FoldersState;
    return *state;
}

bool folders_isabsolute(const char *text)
{
    return text && text[0] == '/';
}

bool folders_isfolder(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string folders_getenv(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// ---- Catalogue reads

void folders_fill(const struct statx &sx, folders_ref *ref, folders_catinfo *info)
{
    if (ref) {
        ref->device = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
        ref->inode = sx.stx_ino;
        ref->mode = sx.stx_mode & S_IFMT;
    }
    if (info) {
        info->folder = S_ISDIR(sx.stx_mode);
        info->link = S_ISLNK(sx.stx_mode);
        info->modified = sx.stx_mtime.tv_sec;
        info->accessed = sx.stx_atime.tv_sec;
        info->created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
        info->size = sx.stx_size;
    }
}

// Reads the entry itself (a link is not followed).
int folders_lstat(int dirfd, const char *path, folders_ref *ref, folders_catinfo *info)
{
    struct statx sx;
    if (::statx(dirfd, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return -1;
    folders_fill(sx, ref, info);
    return 0;
}

// The real path of an existing entry, every link followed.
bool folders_realpath(const std::string &path, std::string &out)
{
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return false;
    try {
        out = resolved;
    } catch (...) {
        std::free(resolved);  // the system's block goes back whatever happens
        throw;
    }
    std::free(resolved);
    return true;
}

std::string folders_join(const std::string &folder, const std::string &name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// The canonical pathname of an entry whose last component is kept: the
// folder part resolved, the name appended. "." and ".." cannot be links,
// so a text ending in one is resolved whole.
bool folders_canonical(const std::string &path, bool resolve, std::string &out)
{
    std::string text = path;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    size_t slash = text.rfind('/');
    std::string last = text.substr(slash + 1);
    if (resolve || text == "/" || last == "." || last == "..")
        return folders_realpath(text, out);
    std::string folder;
    if (!folders_realpath(slash == 0 ? std::string("/") : text.substr(0, slash), folder))
        return false;
    out = folders_join(folder, last);
    return true;
}

int folders_make(const std::string &canonical, folders_ref *out, folders_catinfo *info)
{
    folders_ref ref{};
    if (folders_lstat(AT_FDCWD, canonical.c_str(), &ref, info) != 0)
        return -1;
    ref.path = folders_intern(canonical);
    if (!ref.path) {
        errno = ENOMEM;
        return -1;
    }
    *out = ref;
    return 0;
}

std::string folders_dirname(const char *path)
{
    std::string text(path);
    size_t slash = text.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return text.substr(0, slash);
}

// ---- The XDG user-directory settings

// The value of KEY="..." in user-dirs.dirs: "$HOME" expanded, backslash
// escapes taken literally; only "$HOME/..." and absolute values count.
bool folders_userdir_value(const std::string &line, const std::string &key, const std::string &home,
                           std::string &out)
{
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, key.size(), key) != 0)
        return false;
    at += key.size();
    if (at >= line.size() || line[at] != '=' || at + 1 >= line.size() || line[at + 1] != '"')
        return false;
    std::string value;
    for (size_t i = at + 2; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size())
            ++i;
        value += line[i];
    }
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
        value = home + value.substr(5);
    else if (!folders_isabsolute(value.c_str()))
        return false;
    while (value.size() > 1 && value.back() == '/')
        value.pop_back();
    out = value;
    return true;
}

// The folder of an XDG user directory, else ~/fallback.
bool folders_userdir(const char *key, const char *fallback, std::string &out)
{
    std::string home;
    if (!folders_home(home))
        return false;
    std::string config = folders_getenv("XDG_CONFIG_HOME");
    if (!folders_isabsolute(config.c_str()))
        config = home + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    std::string found;
    while (in && std::getline(in, line))
        folders_userdir_value(line, key, home, found);  // the last setting wins
    out = found.empty() ? home + "/" + fallback : found;
    return out != "/";
}

// Makes the folder and any missing folders above it.
bool folders_makefolders(const std::string &path, mode_t mode)
{
    if (folders_isfolder(path))
        return true;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !folders_makefolders(path.substr(0, slash), mode))
        return false;
    return ::mkdir(path.c_str(), mode) == 0 || (errno == EEXIST && folders_isfolder(path));
}

template <typename F>
bool folders_guard(F &&body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return false;
    }
}

}  // namespace

// ---- The user's folders

bool folders_home(std::string &out)
{
    return folders_guard([&] {
        std::string home = folders_getenv("HOME");
        if (!folders_isabsolute(home.c_str())) {
            home.clear();
            struct passwd pw;
            struct passwd *found = nullptr;
            std::vector<char> buffer(16384);
            if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
                folders_isabsolute(found->pw_dir))
                home = found->pw_dir;
        }
        while (home.size() > 1 && home.back() == '/')
            home.pop_back();
        if (home.empty() || home == "/")
            return false;
        out = home;
        return true;
    });
}

bool folders_documents(std::string &out)
{
    return folders_guard([&] {
        std::string path;
        if (!folders_userdir("XDG_DOCUMENTS_DIR", "Documents", path))
            return false;
        // Only the folder itself is made: a setting that points into a
        // missing folder is a broken setting, not something to build.
        if (!folders_isfolder(path) &&
            ((::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) || !folders_isfolder(path)))
            return false;
        out = path;
        return true;
    });
}

bool folders_desktop(std::string &out)
{
    return folders_guard([&] {
        std::string path;
        if (!folders_userdir("XDG_DESKTOP_DIR", "Desktop", path) || !folders_isfolder(path))
            return false;
        out = path;
        return true;
    });
}

bool folders_appsupport(std::string &out, bool create)
{
    return folders_guard([&] {
        std::string path = folders_getenv("XDG_DATA_HOME");
        if (!folders_isabsolute(path.c_str())) {
            std::string home;
            if (!folders_home(home))
                return false;
            path = home + "/.local/share";
        }
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        if (path == "/")
            return false;
        if (create && !folders_makefolders(path, 0700))
            return false;
        out = path;
        return true;
    });
}

bool folders_temp(std::string &out)
{
    return folders_guard([&] {
        std::string path = folders_getenv("TMPDIR");
        if (!folders_isabsolute(path.c_str()))
            path = "/tmp";
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        out = path;
        return true;
    });
}

namespace {

// A pathname found once a process (FoldersState::executable, ::resources):
// true and out when it was found already.
bool folders_kept(std::string FoldersState::*which, std::string &out)
{
    FoldersState &state = folders_state();
    std::lock_guard<std::mutex> hold(state.lock);
    if ((state.*which).empty())
        return false;
    out = state.*which;
    return true;
}

void folders_keep(std::string FoldersState::*which, const std::string &text)
{
    FoldersState &state = folders_state();
    std::lock_guard<std::mutex> hold(state.lock);
    state.*which = text;
}

}  // namespace

bool folders_executable(std::string &out)
{
    return folders_guard([&] {
        if (folders_kept(&FoldersState::executable, out))
            return true;
        std::vector<char> buffer(PATH_MAX + 1);
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        if (n <= 0 || static_cast<size_t>(n) >= buffer.size() - 1)
            return false;
        out.assign(buffer.data(), static_cast<size_t>(n));
        folders_keep(&FoldersState::executable, out);
        return true;
    });
}

namespace {

// A candidate inside or beside a folder whose pathname is resolved (no
// link on the way, as the system gives the running program's): ".." is
// then the folder above, and only the entries after it need a look, one
// each. 1 and the resolved pathname when the candidate is a folder, 0 when
// it is not one (or missing), -1 when a link is met on the way (the
// candidate is then resolved whole).
int folders_candidate_fromresolved(const std::string &base, const char *candidate, std::string &out)
{
    std::string at = base;
    for (const char *c = candidate; *c;) {
        const char *slash = std::strchr(c, '/');
        std::string name(c, slash ? static_cast<size_t>(slash - c) : std::strlen(c));
        c = slash ? slash + 1 : c + name.size();
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            at = folders_dirname(at.c_str());
            continue;
        }
        at = folders_join(at, name);
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0)
            return 0;
        if (S_ISLNK(st.st_mode))
            return -1;
        if (!S_ISDIR(st.st_mode))
            return 0;
    }
    out = at;
    return 1;
}

// The candidates in their order; `resolved` says the executable's pathname
// has no link on the way.
bool folders_findresources(const std::string &executable, bool resolved, std::string &out)
{
    if (!folders_isabsolute(executable.c_str()))
        return false;
    std::string bin = folders_dirname(executable.c_str());
    const char *const candidates[] = {"resources", "../share/kiv", "../resources",
                                      "../../resources"};
    for (const char *candidate : candidates) {
        std::string found;
        int walked = resolved ? folders_candidate_fromresolved(bin, candidate, found) : -1;
        if (walked == 0)
            continue;
        if (walked > 0 || (folders_isfolder(folders_join(bin, candidate)) &&
                           folders_realpath(folders_join(bin, candidate), found))) {
            out = found;
            return true;
        }
    }
    return false;
}

}  // namespace

bool folders_resources_for(const std::string &executable, std::string &out)
{
    return folders_guard([&] { return folders_findresources(executable, false, out); });
}

bool folders_resources(std::string &out)
{
    return folders_guard([&] {
        if (folders_kept(&FoldersState::resources, out))
            return true;
        // A folder not found yet is looked for again at the next call.
        std::string executable;
        // The system gives the running program's pathname resolved.
        if (!folders_executable(executable) || !folders_findresources(executable, true, out))
            return false;
        folders_keep(&FoldersState::resources, out);
        return true;
    });
}

// ---- References

namespace {

// Walks `text` from its first `at` characters, a resolved folder (or from
// the root when `at` is 0): each entry after it looked at once. See
// folders_fromknown for the answer.
int folders_walkfrom(const std::string &text, size_t at, bool resolve, folders_ref *out, folders_catinfo *info)
{
    folders_ref ref{};
    if (at == text.size()) {
        if (folders_lstat(AT_FDCWD, text.c_str(), &ref, info) != 0 || ref.mode != S_IFDIR)
            return 0;
    }
    while (at < text.size()) {
        size_t next = text.find('/', at + 1);
        bool last = next == std::string::npos;
        std::string name = text.substr(at + 1, last ? std::string::npos : next - at - 1);
        if (name.empty() || name == "." || name == "..")
            return 0;
        std::string upto = text.substr(0, last ? text.size() : next);
        if (folders_lstat(AT_FDCWD, upto.c_str(), &ref, last ? info : nullptr) != 0)
            return errno == ENOENT ? -1 : 0;
        bool link = ref.mode == S_IFLNK;
        if ((!last && ref.mode != S_IFDIR) || (link && (resolve || !last)))
            return 0;
        at = last ? text.size() : next;
    }
    ref.path = folders_intern(text);
    if (!ref.path)
        throw std::bad_alloc();
    *out = ref;
    return 1;
}

// The program's folder and the resources folder have resolved names, kept
// for the run (the system gives the program's resolved; the resources
// folder is resolved when it is found). A name inside one of them is
// resolved from there, one entry at a time, without a second walk of
// every folder above it: 1 when found (*out made), -1 when an entry on
// the way is missing (errno ENOENT, as resolving would fail), 0 when the
// name is in neither, meets a link, or anything else happens (the name is
// then resolved the usual way, with its usual errors).
int folders_fromknown(const char *path, bool resolve, folders_ref *out, folders_catinfo *info)
{
    int found = 0;
    bool ok = folders_guard([&] {
        std::string program;
        std::string folders[2];
        bool kept[2] = {folders_kept(&FoldersState::resources, folders[0]),
                        folders_kept(&FoldersState::executable, program)};
        if (kept[1])
            folders[1] = folders_dirname(program.c_str());
        std::string text(path);
        for (int i = 0; i < 2; ++i) {
            const std::string &folder = folders[i];
            if (!kept[i] || folder.size() < 2 || text.compare(0, folder.size(), folder) != 0 ||
                (text.size() > folder.size() && text[folder.size()] != '/'))
                continue;
            found = folders_walkfrom(text, folder.size(), resolve, out, info);
            return true;
        }
        return true;
    });
    if (!ok)
        return 0;  // no memory to look: resolved the usual way
    if (found < 0)
        errno = ENOENT;
    return found;
}

}  // namespace

int folders_ref_frompath(const char *path, bool resolve, folders_ref *out, folders_catinfo *info)
{
    if (!folders_isabsolute(path) || !out) {
        errno = EINVAL;
        return -1;
    }
    int known = folders_fromknown(path, resolve, out, info);
    if (known != 0)
        return known > 0 ? 0 : -1;
    // A pathname with no link on the way is its own resolved name: one look
    // at each entry proves it, where resolving reads each entry as a link
    // first and the last once more.
    int walked = 0;
    folders_guard([&] {
        walked = folders_walkfrom(path, 0, resolve, out, info);
        return true;
    });
    if (walked != 0) {
        if (walked < 0)
            errno = ENOENT;
        return walked > 0 ? 0 : -1;
    }
    bool ok = folders_guard([&] {
        std::string canonical;
        return folders_canonical(path, resolve, canonical) && folders_make(canonical, out, info) == 0;
    });
    return ok ? 0 : -1;
}

int folders_ref_child(const folders_ref &folder, const char *name, bool resolve, folders_ref *out,
                      folders_catinfo *info)
{
    if (!folder.path || !name || !out) {
        errno = EINVAL;
        return -1;
    }
    bool ok = folders_guard([&] {
        std::string joined = folders_join(folder.path, name);
        // The folder's pathname is canonical already: a plain name that is
        // not a link needs no resolving, which saves a walk of every folder
        // on the way when subfolder trees are scanned.
        bool plain = S_ISDIR(folder.mode) && name[0] && !std::strchr(name, '/') &&
                     std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
        if (plain) {
            folders_ref ref{};
            if (folders_lstat(AT_FDCWD, joined.c_str(), &ref, info) != 0)
                return false;
            if (!S_ISLNK(ref.mode) || !resolve) {
                ref.path = folders_intern(joined);
                *out = ref;
                return ref.path != nullptr;
            }
        }
        return folders_ref_frompath(joined.c_str(), resolve, out, info) == 0;
    });
    return ok ? 0 : -1;
}

int folders_ref_parent(const folders_ref &ref, folders_ref *out)
{
    if (!ref.path || !out || std::strcmp(ref.path, "/") == 0) {
        errno = EINVAL;
        return -1;
    }
    bool ok = folders_guard([&] {
        std::string parent = folders_dirname(ref.path);
        return folders_make(parent, out, nullptr) == 0;
    });
    return ok ? 0 : -1;
}

int folders_ref_peek(const char *path, folders_ref *out)
{
    struct statx sx;
    if (!path || !out) {
        errno = EINVAL;
        return -1;
    }
    if (::statx(AT_FDCWD, path, 0, STATX_BASIC_STATS, &sx) != 0)
        return -1;
    *out = folders_ref{};
    folders_fill(sx, out, nullptr);
    return 0;
}

bool folders_ref_same(const folders_ref &a, const folders_ref &b)
{
    return a.path && b.path && a.device == b.device && a.inode == b.inode;
}

bool folders_ref_current(const folders_ref &ref)
{
    folders_ref now{};
    // A file system may give a new entry the number of one deleted, so an
    // entry of another kind is another entry whatever its number.
    return ref.path && folders_lstat(AT_FDCWD, ref.path, &now, nullptr) == 0 &&
           now.device == ref.device && now.inode == ref.inode && now.mode == ref.mode;
}

int folders_ref_catinfo(const folders_ref &ref, folders_catinfo *info)
{
    if (!ref.path || !info) {
        errno = EINVAL;
        return -1;
    }
    return folders_lstat(AT_FDCWD, ref.path, nullptr, info);
}

bool folders_ref_isroot(const folders_ref &ref)
{
    if (!ref.path)
        return false;
    if (std::strcmp(ref.path, "/") == 0)
        return true;
    bool mounted = false;
    folders_guard([&] {
        folders_ref parent{};
        std::string above = folders_dirname(ref.path);
        mounted = folders_lstat(AT_FDCWD, above.c_str(), &parent, nullptr) == 0 &&
                  parent.device != ref.device && S_ISDIR(ref.mode);
        return true;
    });
    return mounted;
}

int folders_ref_resolvelink(const folders_ref &ref, bool chains, folders_ref *out,
                            folders_catinfo *info)
{
    if (!ref.path || !out) {
        errno = EINVAL;
        return -1;
    }
    if (!S_ISLNK(ref.mode))
        return 0;
    bool ok = folders_guard([&] {
        if (chains)
            return folders_ref_frompath(ref.path, true, out, info) == 0;
        std::vector<char> buffer(PATH_MAX + 1);
        ssize_t n = ::readlink(ref.path, buffer.data(), buffer.size() - 1);
        if (n <= 0 || static_cast<size_t>(n) >= buffer.size() - 1)
            return false;
        std::string target(buffer.data(), static_cast<size_t>(n));
        if (!folders_isabsolute(target.c_str()))
            target = folders_join(folders_dirname(ref.path), target);
        return folders_ref_frompath(target.c_str(), false, out, info) == 0;
    });
    return ok ? 1 : -1;
}

namespace {

constexpr long kFoldersDirBlock = 32768;

// One record of a block the system fills: its layout is the kernel's.
struct folders_dirent {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};
static_assert(offsetof(folders_dirent, name) == 19, "the kernel's record layout");

}  // namespace

bool folders_dir_open(folders_dir &dir, const char *path)
{
    dir = folders_dir{-1, nullptr, 0, 0};
    if (!path) {
        errno = EINVAL;
        return false;
    }
    dir.buffer = static_cast<char *>(std::malloc(kFoldersDirBlock));
    if (!dir.buffer) {
        errno = ENOMEM;
        return false;
    }
    dir.fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY);
    if (dir.fd < 0) {
        int failed = errno;
        std::free(dir.buffer);
        dir.buffer = nullptr;
        errno = failed;
        return false;
    }
    return true;
}

const char *folders_dir_next(folders_dir &dir, unsigned char *type)
{
    for (;;) {
        if (dir.at >= dir.filled) {
            ssize_t n = ::getdents64(dir.fd, dir.buffer, kFoldersDirBlock);
            if (n <= 0)
                return nullptr;
            dir.filled = n;
            dir.at = 0;
        }
        auto *record = reinterpret_cast<folders_dirent *>(dir.buffer + dir.at);
        dir.at += record->reclen;
        const char *name = dir.buffer + (dir.at - record->reclen) + offsetof(folders_dirent, name);
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (type)
            *type = record->type;
        return name;
    }
}

void folders_dir_close(folders_dir &dir)
{
    if (dir.fd >= 0)
        ::close(dir.fd);
    std::free(dir.buffer);
    dir = folders_dir{-1, nullptr, 0, 0};
}

int folders_list(const folders_ref &folder, std::vector<folders_entry> &out, bool foldersonly)
{
    if (!folder.path) {
        errno = EINVAL;
        return -1;
    }
    folders_dir dir;
    if (!folders_dir_open(dir, folder.path))
        return -1;
    bool ok = folders_guard([&] {
        unsigned char type = DT_UNKNOWN;
        while (const char *name = folders_dir_next(dir, &type)) {
            // A file system that does not say (DT_UNKNOWN) is asked.
            if (foldersonly && type == DT_REG)
                continue;
            folders_entry entry{name, {}, {}};
            if (folders_lstat(dir.fd, name, &entry.ref, &entry.info) != 0)
                continue;
            entry.ref.path = folders_intern(folders_join(folder.path, entry.name));
            if (!entry.ref.path)
                return false;
            out.push_back(std::move(entry));
        }
        return true;
    });
    folders_dir_close(dir);
    return ok ? 0 : -1;
}

const char *folders_intern(const std::string &text)
{
    try {
        FoldersState &state = folders_state();
        std::lock_guard<std::mutex> hold(state.lock);
        return state.names.insert(text).first->c_str();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
