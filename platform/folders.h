// The Linux folder layer: where the user's folders are, what a folder
// reference is, and how links and listings look to the path layer.
//
// The path layer keeps the macOS model of volumes ("Volume:/a/b", other
// volumes under "/Volumes/<v>") as text rules. On Linux the whole file
// system is one volume, the boot volume, whose name is the one constant
// below: "Linux:/home/ann" is "/home/ann", and any other "V:/x" is
// "/Volumes/V/x", so native paths and the colon style convert both ways
// without loss.
//
// A reference is the entry's device and inode numbers (which say whether
// two references are one entry) plus its canonical pathname: every folder
// on the way resolved, the last component kept as it is unless links are
// followed. Aliases are symbolic links.
//
// Everything here works on its arguments, the environment and the file
// system: any thread. Folder functions read the environment on every call
// (nothing is cached), so a test can point HOME and the XDG variables at a
// folder of its own.
#ifndef KIV_PLATFORM_FOLDERS_H
#define KIV_PLATFORM_FOLDERS_H

#include <cstdint>
#include <string>
#include <vector>

// The boot volume's name in the system's absolute pathnames.
inline constexpr char kFoldersBootVolume[] = "Linux";

// A reference to one entry on disk; fits the 80 bytes of t_fsref. A
// zero-filled reference (null path) names nothing.
struct folders_ref {
    uint64_t device;
    uint64_t inode;
    const char *path;  // canonical pathname, interned for the run
    uint32_t mode;     // the entry's file-type bits (S_IFDIR, S_IFLNK, ...)
    uint32_t unused;
};

// What the catalogue says about an entry. Dates are seconds since
// 1 January 1970, UTC; the creation date is the birth time where the file
// system keeps one, else the modification date.
struct folders_catinfo {
    bool folder;
    bool link;
    int64_t created;
    int64_t modified;
    int64_t accessed;
    uint64_t size;
};

// One entry of a folder listing, as the folder holds it (links not
// followed).
struct folders_entry {
    std::string name;
    folders_ref ref;
    folders_catinfo info;
};

// ---- The user's folders. Each gives true and a native pathname; false
// when it cannot be had. None falls back to "/".

// $HOME, else the password database's home folder; never "/" (an account
// whose home is "/" has none).
bool folders_home(std::string &out);
// The XDG documents folder ("XDG_DOCUMENTS_DIR" in user-dirs.dirs), else
// ~/Documents; made when missing, as the platform does for its users.
bool folders_documents(std::string &out);
// The XDG desktop folder, else ~/Desktop; not made (false when missing).
bool folders_desktop(std::string &out);
// $XDG_DATA_HOME, else ~/.local/share; with create, made when missing
// (mode 0700, as the XDG rules ask).
bool folders_appsupport(std::string &out, bool create);
// $TMPDIR, else "/tmp".
bool folders_temp(std::string &out);
// The running program, from /proc/self/exe (read once a process).
bool folders_executable(std::string &out);
// The resources folder found from the program's location: beside it
// ("resources"), in an installed tree ("../share/kiv"), or in a build tree
// ("../resources", then "../../resources"); the first that is a folder.
// Once found, kept for the process.
bool folders_resources(std::string &out);
bool folders_resources_for(const std::string &executable, std::string &out);

// ---- References. Results are 0, or -1 with errno set.

// The entry a native absolute pathname names; links followed when resolve
// is set (then the reference is never a link). info may be null.
int folders_ref_frompath(const char *path, bool resolve, folders_ref *out, folders_catinfo *info);
// The entry called name (which may hold "/") inside the folder.
int folders_ref_child(const folders_ref &folder, const char *name, bool resolve, folders_ref *out,
                      folders_catinfo *info);
// The folder holding the entry; -1 for the root.
int folders_ref_parent(const folders_ref &ref, folders_ref *out);
// The device, inode and kind of the entry a pathname leads to now, links
// followed, without resolving the pathname (the reference's path is left
// null): one read, to compare with a reference made before.
int folders_ref_peek(const char *path, folders_ref *out);
// True when both name the same entry (device and inode).
bool folders_ref_same(const folders_ref &a, const folders_ref &b);
// True while the reference's pathname still names its entry (not removed,
// replaced or moved away).
bool folders_ref_current(const folders_ref &ref);
// The catalogue of the entry at the reference's pathname now.
int folders_ref_catinfo(const folders_ref &ref, folders_catinfo *info);
// True for the file-system root and for mount points.
bool folders_ref_isroot(const folders_ref &ref);
// Follows a link: 1 and its target (every link of a chain when chains is
// set, else one step, so the target may be a link again), 0 when the
// reference is not a link (out untouched), -1 when the target cannot be
// reached.
int folders_ref_resolvelink(const folders_ref &ref, bool chains, folders_ref *out,
                            folders_catinfo *info);

// Every entry of the folder except "." and "..", in the order the file
// system gives them. Entries that vanish while being read are left out.
// With foldersonly, an entry the folder itself calls a plain file is left
// out unread: for walks that look only for folders, which then read no
// file's status.
int folders_list(const folders_ref &folder, std::vector<folders_entry> &out, bool foldersonly = false);

// A folder read name by name straight from the system: one open and then
// the names in blocks, without the read of the folder's status a directory
// stream makes first. Any thread; one reader is used by one thread at a
// time. Open gives false (errno set) when the folder cannot be read; next
// gives each entry but "." and ".." with its type (a DT_ value, DT_UNKNOWN
// when the file system does not say), null at the end or when reading
// fails; close must follow every successful open.
struct folders_dir {
    int fd;
    char *buffer;
    long filled;
    long at;
};
bool folders_dir_open(folders_dir &dir, const char *path);
const char *folders_dir_next(folders_dir &dir, unsigned char *type);
void folders_dir_close(folders_dir &dir);

// A copy of the text that lives for the rest of the run; equal texts give
// the same pointer. Null when memory runs out.
const char *folders_intern(const std::string &text);

#endif
