/*
 * path.h: path ids, path objects, pathnames in their styles, file
 * references and folder listings.
 *
 * Every folder the system deals with is known by a path id, a signed 16-bit
 * number that stays valid for the whole run:
 *   - a negative id -n names slot n of the path table (n from 1 to 32,767);
 *   - 0 names the current default path, the first folder of the default
 *     path list (calls given 0 fail while there is none);
 *   - a positive id names a volume of an open collective; the table
 *     operations here refuse it.
 * The same folder always gets the same id, also when it is reached through
 * a symbolic link, and ids are never released or reused.
 *
 * A file is named by a path id and a file name inside that folder. Pathnames
 * and file names travel in caller buffers of KIV_PATH_CHARS bytes (at most
 * 2,047 characters and a zero byte). Results are 16-bit codes: 0 success,
 * -1 refusal or failure. Only path_test posts to the console; a bad slot
 * of the path table writes "path_indexlookup: NULL pointer at %d" to the
 * system log.
 *
 * Any thread may call every function unless its block says otherwise. The
 * path-table mutex is held only while the table is searched or grown and
 * while a path object is copied out of it, never across a file-system call.
 */
#ifndef KIV_PATH_H
#define KIV_PATH_H

#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct object;
struct atom;
struct _atomarray;
struct _pathlink;
struct _linklist;
struct _filetypelist;
struct _eventcontext;

#define KIV_PATH_CHARS 2048

/* A file type: four characters, the first in the most significant byte. */
typedef uint32_t t_fourcc;

/* Path styles: 2 colon, 4 backslash; every other value (0 the system's
 * style, 1 native, 3 slash) is the slash style. */
enum {
    PATH_STYLE_KIV = 0,
    PATH_STYLE_NATIVE = 1,
    PATH_STYLE_COLON = 2,
    PATH_STYLE_SLASH = 3,
    PATH_STYLE_BACKSLASH = 4
};

/* Path types: the kinds of pathname path_nameconform produces. */
enum {
    PATH_TYPE_IGNORE = 0,     /* style conversion only */
    PATH_TYPE_ABSOLUTE = 1,   /* Volume:/folder/file */
    PATH_TYPE_RELATIVE = 2,   /* ./folder/file, from the application folder */
    PATH_TYPE_BOOT = 3,       /* /folder/file; other volumes /Volumes/Volume/... */
    PATH_TYPE_SUPPORT = 4,    /* VTL:/folder/file, inside the support folder */
    PATH_TYPE_NATIVE = 5,     /* the platform's native pathname (as type 3) */
    PATH_TYPE_DESKTOP = 6,    /* Desktop:/file */
    PATH_TYPE_HOME = 7,       /* ~/file */
    PATH_TYPE_TEMPFOLDER = 8, /* Tempfolder:/file */
    PATH_TYPE_USERFOLDER = 9, /* Userkiv:/file, inside the product's user folder */
    PATH_TYPE_FILEDB = 10,    /* the file database's own form */
    PATH_TYPE_PLUGIN = 11,    /* VTL_AU:/name, VTL_VST:/name, VTL_VST3:/name */
    PATH_TYPE_PACKAGE = 12,   /* Package:/package/folder/file */
    PATH_TYPE_PROJECT = 13    /* Project:/folder/file */
};

/* The platform's reference to one entry on disk. Opaque: on Linux it holds
 * the device and inode numbers and the canonical pathname (interned for the
 * run), which is how two references are found to name the same entry. */
typedef struct _fsref {
    uint64_t fs_opaque[10];
} t_fsref;

KIV_STATIC_ASSERT(sizeof(t_fsref) == 80, "platform reference is 80 bytes");

/* One folder. p_name and p_key are a cache computed from the reference on
 * first need: the folder's native pathname, and that pathname lower-cased
 * and reversed as an interned symbol (how table entries are compared
 * quickly). Path objects outside the table are plain values, copied freely;
 * a zero-filled one names nothing. */
typedef struct _pathobject {
    short p_id;                   /* the folder's path id, 0 while unknown */
    t_fsref p_fsref;
    char p_name[KIV_PATH_CHARS];  /* native pathname, empty until computed */
    struct symbol *p_key;         /* null until computed */
} t_pathobject;

KIV_STATIC_ASSERT(offsetof(t_pathobject, p_id) == 0, "id first");
KIV_STATIC_ASSERT(offsetof(t_pathobject, p_fsref) == 8, "reference second");
KIV_STATIC_ASSERT(offsetof(t_pathobject, p_name) == 88, "name text third");
KIV_STATIC_ASSERT(offsetof(t_pathobject, p_key) == 2136, "key last");
KIV_STATIC_ASSERT(sizeof(t_pathobject) == 2144, "path object size");

/* File reference flags. */
enum {
    FILEREF_FOLDER = 0x1,
    FILEREF_PACKAGE = 0x2,
    FILEREF_TYPEKNOWN = 0x4
};

/* Package states. */
enum {
    FILEREF_PACKAGE_UNKNOWN = 0,
    FILEREF_PACKAGE_YES = 1,
    FILEREF_PACKAGE_NO = 2
};

/* One file or folder found on disk: what the platform's catalogue says
 * (folder or file, dates, size) plus facts computed when first asked for
 * (name, folder path id, file type, package state). Dates are unsigned
 * whole seconds since 1 January 1904, UTC. Linux keeps no catalogue type or
 * creator: a file's type is 0 until the file-type registry is asked
 * (fileref_getfiletype), except 'slnk' for a symbolic link left unresolved;
 * the creator is always 0. */
typedef struct _fileref {
    uint64_t f_flags;          /* FILEREF_FOLDER, FILEREF_PACKAGE, FILEREF_TYPEKNOWN */
    short f_path;              /* path id of the folder holding the entry, 0 until known */
    t_fsref f_fsref;
    struct symbol *f_name;     /* null until asked for */
    t_fourcc f_type;           /* 'fold' for folders */
    t_fourcc f_creator;
    int32_t f_packagestate;    /* FILEREF_PACKAGE_* ; files start at FILEREF_PACKAGE_NO */
    uint64_t f_created;
    uint64_t f_modified;
    uint64_t f_accessed;
    uint64_t f_size;           /* bytes of the file's data */
} t_fileref;

KIV_STATIC_ASSERT(offsetof(t_fileref, f_path) == 8, "folder id second");
KIV_STATIC_ASSERT(offsetof(t_fileref, f_fsref) == 16, "reference third");
KIV_STATIC_ASSERT(offsetof(t_fileref, f_name) == 96, "name fourth");
KIV_STATIC_ASSERT(offsetof(t_fileref, f_type) == 104, "type fifth");
KIV_STATIC_ASSERT(offsetof(t_fileref, f_packagestate) == 112, "package state");
KIV_STATIC_ASSERT(offsetof(t_fileref, f_created) == 120, "dates");
KIV_STATIC_ASSERT(sizeof(t_fileref) == 152, "file reference size");

/* One open folder listing (opaque). Belongs to one thread at a time. */
typedef struct _folderstate t_folderstate;

/* The visit function of path_getsubdirectories: the list being built, the
 * subfolder, the walk's value and the path id of the folder it was found
 * in. Non-zero descends into the subfolder. */
typedef long (*t_path_subfolder_fn)(struct _pathlink **list, t_pathobject *folder, short value,
                                    short parent);

/* ==== Path ids and the path table ======================================== */

/* Starts the path layer: the table, the application folder (the folder
 * holding the kiv program), the resources folder, and the default path.
 * Main thread, once, during kernel start-up; later calls do nothing. */
KIV_EXPORT void path_init(void) KIV_NOEXCEPT;

/* The object's id when set; otherwise the id of the table entry that is the
 * same folder (stored into the object), otherwise a new id. 0 when the
 * folder's pathname cannot be had (it is gone or longer than 2,047
 * characters), when memory runs out, or when 32,767 folders already hold
 * ids. The three names are one operation. */
KIV_EXPORT short pathobject_genpath(t_pathobject *po) KIV_NOEXCEPT;
KIV_EXPORT short pathobject_genpath_dir(t_pathobject *po) KIV_NOEXCEPT;
KIV_EXPORT short pathobject_genpath_pack(t_pathobject *po) KIV_NOEXCEPT;

/* Stores a copy of the object in the first free slot without looking for
 * an equal entry, and gives the new id (also written into the object); 0
 * when the table is full or cannot grow. Callers normally want
 * pathobject_genpath. */
KIV_EXPORT short path_newfrompathobject(t_pathobject *po) KIV_NOEXCEPT;

/* Replaces the table by a zero-filled one of count slots (at most 32,768)
 * holding the old entries; takes the table mutex when lock is non-zero and
 * creates it when missing. 0; -1 when memory runs out or count would drop
 * entries in use. */
KIV_EXPORT short path_allocate_internal(long count, long lock) KIV_NOEXCEPT;

/* 1 when the two objects denote the same folder, else 0 (also for null):
 * equal non-zero ids, or equal keys confirmed by the platform as one entry.
 * When the keys agree but the entries differ (the folder was replaced) both
 * objects' cached names are recomputed. */
KIV_EXPORT short pathobject_equal(t_pathobject *a, t_pathobject *b) KIV_NOEXCEPT;

/* Fills the object for the folder named by the pathname (any style; symbolic
 * links followed) and clears its id. -1 for null arguments, a name that
 * cannot be converted, no entry, or an entry that is not a folder. */
KIV_EXPORT short pathobject_fromstring(t_pathobject *po, const char *pathname) KIV_NOEXCEPT;

/* The folder's pathname in the absolute form of style 0 ("Volume:/a/b").
 * -1 for null arguments or a failed conversion. */
KIV_EXPORT short pathobject_tostring(t_pathobject *po, char *pathname) KIV_NOEXCEPT;

/* The last component of the folder's pathname ("" for the root). */
KIV_EXPORT short pathobject_getname(t_pathobject *po, char *name) KIV_NOEXCEPT;

/* The named subfolder (links followed) into out, which may be po; out's id
 * is 0. -1 for null arguments, no entry, or not a folder. */
KIV_EXPORT short pathobject_subfolder(t_pathobject *po, const char *name, t_pathobject *out) KIV_NOEXCEPT;

/* The entry named by the pathname (links followed unless flags has 0x1): a
 * plain folder gives the folder and an empty name; a file, a package or an
 * unresolved link gives the folder holding it and its own name. The out
 * object's id is 0; name may be null. -1 when no entry exists or po is
 * null. */
KIV_EXPORT short pathobject_parse(const char *pathname, t_pathobject *po, char *name, long flags) KIV_NOEXCEPT;

/* The file reference of the named entry in the folder (of the folder itself
 * for an empty or null name); links followed when resolve is non-zero. For
 * a plain name (no separator) the reference's folder id is the object's id,
 * assigned through the table when 0. -1 on failure. */
KIV_EXPORT short pathobject_getfileref_name_doit(t_pathobject *po, t_fileref *ref, const char *name,
                                                 long resolve) KIV_NOEXCEPT;

/* The path id of the folder the reference names; 0 for null or a
 * reference that is not a folder. */
KIV_EXPORT short path_fromfsref(const t_fsref *fsref) KIV_NOEXCEPT;

/* The folder's reference, or the named entry's (links followed). -1 for a
 * bad id, a missing entry or a null out argument. */
KIV_EXPORT short path_tofsref(short path, const char *name, t_fsref *fsref) KIV_NOEXCEPT;

/* The id of the named subfolder (packages count as folders). -1 when the
 * folder cannot be resolved or the subfolder does not exist. */
KIV_EXPORT short path_getpath(short path, const char *name, short *outpath) KIV_NOEXCEPT;
KIV_EXPORT short path_getpath_pack(short path, const char *name, short *outpath) KIV_NOEXCEPT;

/* The folder's own name and the id of its containing folder; the root
 * gives an empty name and its own id as parent. Either out may be null. -1
 * when the id cannot be resolved or no name or parent id results. */
KIV_EXPORT short path_getname(short path, char *name, short *parent) KIV_NOEXCEPT;

/* The absolute pathname (style 0, type 1) of an existing file in the
 * folder. */
KIV_EXPORT short path_topathname(short path, const char *name, char *pathname) KIV_NOEXCEPT;

/* The folder id and file name of an existing entry (links followed; a
 * plain folder gives its own id and an empty name). -1 when it does not
 * exist or gets no id. */
KIV_EXPORT short path_frompathname(const char *pathname, short *path, char *filename) KIV_NOEXCEPT;

/* The path id at the head of the default path list, or 0. */
KIV_EXPORT short path_getdefault(void) KIV_NOEXCEPT;

/* Makes the folder the only root of the default list (recursive: with its
 * subfolders). Only negative ids; nothing while the current event has a
 * project or during start-up. */
KIV_EXPORT void path_setdefault(short path, short recursive) KIV_NOEXCEPT;

/* -1 (yes) when the folder is the root of its volume (the file-system root
 * or a mount point) or cannot be read, else 0. */
KIV_EXPORT short path_isroot(short path) KIV_NOEXCEPT;

/* 1 when the folder is the ancestor or lies inside it, else 0 (0 also for
 * ancestor 0). */
KIV_EXPORT short path_inpath(short path, short ancestor) KIV_NOEXCEPT;

/* 1 for the application folder, the support folder, the Desktop, the
 * temporary folder, the home folder, the Documents folder and the product's
 * folders in application support and the shared folder, else 0. */
KIV_EXPORT short path_isknownlocation(short path) KIV_NOEXCEPT;

/* Methods of the application object: "sendapppath" sends the object bound
 * to the symbol a message named after the application folder's pathname
 * (absolute form, ending in "/"); "pathtest" posts "result is %d" and, on
 * success, "filename is %s and vol is %d" for the name in the default
 * path. Main thread. */
KIV_EXPORT void path_sendapppath(struct object *app, struct symbol *receiver) KIV_NOEXCEPT;
KIV_EXPORT void path_test(struct object *app, struct symbol *name) KIV_NOEXCEPT;

/* Does nothing; kept for plug-ins that call it. */
KIV_EXPORT void path_setpermanent(short path) KIV_NOEXCEPT;

/* ==== Pathnames and path-name styles ===================================== */

/* Converts a pathname of any style and kind into the requested style and
 * type (PATH_STYLE_*, PATH_TYPE_*); source and destination may be the same
 * buffer. 0; -1 for null arguments, a "Project" name without a current
 * project, a type that cannot be reached from the source's kind, a named
 * place whose folder does not exist, a text that does not lie inside the
 * requested folder, or a result longer than 2,047 characters. On failure
 * the destination is empty. */
KIV_EXPORT short path_nameconform(const char *src, char *dst, long style, long type) KIV_NOEXCEPT;

/* Removes "." and ".." components in place, sep being the separator. */
KIV_EXPORT void path_normalize(char *text, char sep) KIV_NOEXCEPT;

/* 3 when a "/" comes before any ":", else by the character after the first
 * ":" (3 for "/", 4 for "\", 2 otherwise); -1 without "/" and ":". */
KIV_EXPORT short path_getstyle(const char *text) KIV_NOEXCEPT;

/* The first "/" or "\", or "/" for ":/" and ":" for another ":"; 0 when
 * the text holds none. */
KIV_EXPORT char path_getseparator(const char *text) KIV_NOEXCEPT;

/* Appends the style's separator to a text of KIV_PATH_CHARS bytes unless it
 * already ends with "/", ":" or "\". */
KIV_EXPORT void path_finalseparator(char *text, long style) KIV_NOEXCEPT;

/* 1 when the name holds a separator or begins with ":", "./" or ".\"; the
 * out flag (may be null) is 0 only when the first separator is a "/" after
 * the first character, otherwise 1. Null name: 0 and flag 0. */
KIV_EXPORT short path_namehasseparators(const char *name, long *flag) KIV_NOEXCEPT;

/* 1 for a relative name: kind 2 for a leading "./" or ".\", kind 1 for a
 * leading ":"; else 0 and kind 0. kind may be null. */
KIV_EXPORT short path_nameisrelative(const char *text, long *kind) KIV_NOEXCEPT;

/* Splits at the last separator that is not the last character into the
 * folder part and the name; gives the length of the part that received the
 * end of the text (its trailing separator removed). Either out may be
 * null. Out of memory: both parts empty and 0, as for no text. */
KIV_EXPORT long path_splitnames(const char *text, char *folder, char *name) KIV_NOEXCEPT;

/* The last component of the text, without a trailing separator (empty
 * when memory runs out, as for no text). */
KIV_EXPORT void path_lastname(const char *text, char *name) KIV_NOEXCEPT;

/* The absolute pathname (style 0, type 1) of the name in the folder (the
 * folder's own for an empty or null name); with check, the entry must
 * exist. 0 or -1. */
KIV_EXPORT short path_topotentialname(short path, const char *name, char *pathname, short check) KIV_NOEXCEPT;
KIV_EXPORT short pathobject_topotentialname(t_pathobject *po, const char *name, char *pathname,
                                            short check) KIV_NOEXCEPT;

/* Folder id and name of a pathname whose file need not exist (the folder
 * must). 0 or -1. */
KIV_EXPORT short path_frompotentialpathname(const char *pathname, short *path, char *name) KIV_NOEXCEPT;

/* The native pathname of the name in the folder as zero-terminated UTF-16
 * in a new memory block the caller frees with sysmem_freeptr; *units gets
 * its length in 16-bit units. 0 or -1. */
KIV_EXPORT short path_topotentialunicodename(short path, const char *name, uint16_t **text,
                                             long *units) KIV_NOEXCEPT;

/* A zero-terminated UTF-16 pathname: with existing set as
 * path_frompathname, else as path_frompotentialpathname. */
KIV_EXPORT short path_fromunicodepathname(const uint16_t *text, short *path, char *name,
                                          long existing) KIV_NOEXCEPT;

/* A native pathname of the name in the folder, no existence check. */
KIV_EXPORT short path_toabsolutesystempath(short path, const char *name, char *pathname) KIV_NOEXCEPT;

/* The folder id and file name of the collective file mounted at the
 * collective's path id; -1 when no open collective has that id. */
KIV_EXPORT short path_collpathnamefrompath(short vol, short *path, char *name) KIV_NOEXCEPT;

/* A "file://" URL of the file found by name along the search path, every
 * byte outside the URL-safe set percent-encoded; a "#..." (or else "?...")
 * part of the name is kept after it as given. 0 or -1. */
KIV_EXPORT short path_tourl(const char *name, char *url) KIV_NOEXCEPT;

/* ==== File references and folder listings ================================ */

/* Path id 0: name is a full pathname; a negative id: the name inside that
 * folder (empty: the folder itself). Links followed. 0 or -1. */
KIV_EXPORT short fileref_frompath(t_fileref *ref, short path, const char *name) KIV_NOEXCEPT;
/* The entry a pathname of any style names; links followed when resolve is
 * set; the name is the pathname's last component. 0 or -1. */
KIV_EXPORT short fileref_fromstring_impl(t_fileref *ref, const char *pathname, long resolve) KIV_NOEXCEPT;
/* Fills a reference from a platform reference. catinfo is the platform's
 * catalogue record from a folder listing (plug-ins pass null); name, when
 * given, becomes the name; po, when given, is the folder holding the entry
 * and gives its folder id. -1 for a missing reference, an unreadable entry
 * or a link that leads nowhere. */
KIV_EXPORT short fileref_fromfsref_catinfo_doit(t_fileref *ref, const t_fsref *fsref,
                                                const void *catinfo, const char *name,
                                                t_pathobject *po, long resolve) KIV_NOEXCEPT;
/* Replaces a symbolic link in place by its target (every link of a chain
 * when chains is set, else one). 0, with *wasalias 1 when it was a link;
 * -1 when the entry or the link's target cannot be read. Outs may be null. */
KIV_EXPORT short fileref_resolvealias(t_fileref *ref, long chains, long *isfolder, long *wasalias) KIV_NOEXCEPT;
/* 1 when the entry is a package (a folder with a registered package suffix;
 * ".kvo" is of type 'iLaX'), else 0. Caches the answer. */
KIV_EXPORT short fileref_ispackage(t_fileref *ref) KIV_NOEXCEPT;
/* The entry's name into name; 0. */
KIV_EXPORT short fileref_getname(t_fileref *ref, char *name) KIV_NOEXCEPT;
/* The id of the folder holding the entry; 0 on failure. */
KIV_EXPORT short fileref_getparentpath(t_fileref *ref) KIV_NOEXCEPT;
/* The entry's four-character type ('fold' for a plain folder); sniff lets
 * the file-type registry look into the file. Caches the answer. */
KIV_EXPORT t_fourcc fileref_getfiletype(t_fileref *ref, long sniff) KIV_NOEXCEPT;
/* Current dates and size; each out may be null. -1 (outs 0) for null or an
 * unreadable entry. */
KIV_EXPORT short fileref_getdatesandsize(t_fileref *ref, uint64_t *modified, uint64_t *accessed,
                                         uint64_t *created, uint64_t *size) KIV_NOEXCEPT;

/* Opens a listing of the folder's entries in name order (ASCII letters
 * folded; ".", ".." and ".DS_Store" left out). flags 0x1: do not test
 * folders for being packages; 0x4: do not follow links. Null for a positive
 * or unknown id. The caller closes it with path_closefolder. */
KIV_EXPORT t_folderstate *path_openfolder(short path) KIV_NOEXCEPT;
KIV_EXPORT t_folderstate *path_openfolder_flags(short path, long flags) KIV_NOEXCEPT;
/* 1 and the next entry's type and name (either out may be null), 0 at the
 * end. flags 0x1: report a package as 'fold'; 0x2: let the registry sniff
 * files. */
KIV_EXPORT short path_foldernextfile(t_folderstate *state, t_fourcc *type, char *name, long flags) KIV_NOEXCEPT;
/* 1 and a copy of the next entry's reference, 0 at the end. */
KIV_EXPORT short path_foldernextfileref(t_folderstate *state, t_fileref *ref) KIV_NOEXCEPT;
KIV_EXPORT void path_closefolder(t_folderstate *state) KIV_NOEXCEPT;

/* Walks the folder's subfolders in name order for the search-path builder,
 * passing over names beginning with "." and "node_modules" (and, during
 * start-up, the names on the skip list); descends where visit says so,
 * never into a folder already on the walk's way down. 0, -1 for null
 * arguments. */
KIV_EXPORT short path_getsubdirectories(t_pathobject *po, t_path_subfolder_fn visit,
                                        struct _pathlink **list, short value) KIV_NOEXCEPT;

/* 1 when the folder's (or the name's) name begins with "." or is
 * "node_modules", else 0. */
KIV_EXPORT short path_folder_filtered(short path) KIV_NOEXCEPT;
KIV_EXPORT short path_folder_filtered_by_name(const char *name) KIV_NOEXCEPT;

/* 1 when the folder holds no file whose name does not begin with ".", in
 * itself or any subfolder (a folder that cannot be opened counts as empty),
 * else 0. */
KIV_EXPORT short path_folder_is_essentially_empty(short path) KIV_NOEXCEPT;

/* 1 when fileref_frompath succeeds for the pair, else 0. */
KIV_EXPORT short path_exists(short path, const char *name) KIV_NOEXCEPT;

/* ==== Path lists ==========================================================
 *
 * A path list is an ordered list of folders that lookups walk in order: the
 * search list ("__pathlist_search__"), the start-up list
 * ("__pathlist_startup__"), the help list ("__pathlist_help__"), the default
 * list ("__pathlist_default__", whose first folder is path id 0), the
 * support list (lookups limited to collectives) and the action list
 * (printed only). Each symbol is bound to the address of its list's head
 * (a t_pathlink *, null while the list is empty). No path id occurs twice
 * in one list and no node holds 0.
 *
 * The lists are changed on the main thread (start-up, preferences,
 * packages, the folder-change callback) and read by lookups on any thread.
 * One reader-writer lock guards all six: the functions below take it
 * around every walk and every change, and never hold it while they call
 * out (fast cache, file database, remote object, console) or touch the
 * disk. Code that walks a list's nodes itself through its bound symbol
 * gets no such protection and must stay on the main thread. */

/* One node, a sysmem_newptr block owned by its list. */
typedef struct _pathlink {
    short l_path;              /* the folder's path id */
    short l_root;              /* the folder added explicitly under which this one was found;
                                  l_path for a folder added explicitly */
    short l_temp;              /* mark set while a folder change is processed */
    struct _pathlink *l_next;  /* the following node, or null */
    short l_parent;            /* the folder holding this one; 0 for a root */
    short l_recursive;         /* 1: the folder's subfolders belong to the list */
} t_pathlink;

KIV_STATIC_ASSERT(offsetof(t_pathlink, l_root) == 2, "root second");
KIV_STATIC_ASSERT(offsetof(t_pathlink, l_temp) == 4, "mark third");
KIV_STATIC_ASSERT(offsetof(t_pathlink, l_next) == 8, "next fourth");
KIV_STATIC_ASSERT(offsetof(t_pathlink, l_parent) == 16, "parent fifth");
KIV_STATIC_ASSERT(offsetof(t_pathlink, l_recursive) == 18, "recursive flag last");
KIV_STATIC_ASSERT(sizeof(t_pathlink) == 24, "path list node size");

/* List kinds of path_makefromsymbol and path_addnamed. */
enum {
    PATHLIST_KIND_STARTUP = 0,   /* 2 also names the start-up list */
    PATHLIST_KIND_SEARCH = 1,
    PATHLIST_KIND_HELP = 3
};

/* Adds the folder as a root (recursive: with every subfolder, depth first
 * in name order, passing over names beginning with "." and "node_modules");
 * a subfolder already in the list is neither added again nor rescanned.
 * Id 0 does nothing; a recursive build of a volume root posts the error
 * "cannot build search path from root directory" and does nothing. */
KIV_EXPORT void path_build(t_pathlink **list, short path, short recursive) KIV_NOEXCEPT;
/* Appends the node unless its path id is present: 1 appended (the list owns
 * the node), 0 present (*existing, which may be null, gets the node that
 * holds it; the caller keeps the node). */
KIV_EXPORT short pathlink_append(t_pathlink **list, t_pathlink *node, t_pathlink **existing) KIV_NOEXCEPT;
/* The subfolder visit of path_build: appends a recursive node under the
 * root; 1 when appended (the walk descends), else 0. */
KIV_EXPORT long pathlink_add(t_pathlink **list, t_pathobject *folder, short root, short parent) KIV_NOEXCEPT;
/* The subfolder visit of a rescan: appends a new node or clears the mark of
 * the existing one; always 1. */
KIV_EXPORT long path_watch_updatefolder(t_pathlink **list, t_pathobject *folder, short root,
                                        short parent) KIV_NOEXCEPT;
/* Walks the folder's subfolders with the visit (path_getsubdirectories); an
 * id that cannot be resolved visits nothing. 0 or -1. */
KIV_EXPORT short path_eachdo(short path, t_path_subfolder_fn visit, t_pathlink **list, short value) KIV_NOEXCEPT;
/* Builds the folder named by the pathname (kind 0: start-up list, 1:
 * search list, 3: help list); nothing when it names no folder. */
KIV_EXPORT void path_addnamed(long kind, const char *pathname, short recursive) KIV_NOEXCEPT;
/* Removes from the search list the folder named by the pathname (or the
 * path id) and every node found under it. */
KIV_EXPORT void path_removenamed(long unused, const char *pathname) KIV_NOEXCEPT;
KIV_EXPORT void path_removepath(short path) KIV_NOEXCEPT;
/* Removes every node whose root is the path id. */
KIV_EXPORT void path_removefromlist(t_pathlink **list, short path) KIV_NOEXCEPT;
/* Removes the node of the path id; first its descendants when withchildren
 * is set. */
KIV_EXPORT void path_remove(t_pathlink **list, short path, short withchildren) KIV_NOEXCEPT;
/* Removes the nodes whose parent is the path id (recursive: and theirs). */
KIV_EXPORT void path_removechildren(t_pathlink **list, short path, short recursive) KIV_NOEXCEPT;
/* path_build into the search list; a non-zero entry also records the folder
 * in that search-path preference entry. */
KIV_EXPORT void path_addpath(short path, short recursive, long entry) KIV_NOEXCEPT;
/* Iteration: *path 0 gives the first folder, a present id the one after it.
 * 0, or -1 at the end or when the id is not in the list. */
KIV_EXPORT short path_getnext(t_pathlink *list, short *path) KIV_NOEXCEPT;
/* Posts " %s" with each folder's absolute pathname, in order. */
KIV_EXPORT void path_printlist(t_pathlink *list) KIV_NOEXCEPT;
/* Each folder's absolute pathname and a line feed, then a zero byte, in a
 * new handle the caller frees (sysmem_freehandle); null when memory runs
 * out. */
KIV_EXPORT t_handle path_tobuffer(t_pathlink *list) KIV_NOEXCEPT;
/* Posts " %s" with the pathname of the system folder of that name, or
 * " <no named path>". */
KIV_EXPORT void path_printnamed(const char *name) KIV_NOEXCEPT;
/* 1 when single files of the folder may join the search path: not when the
 * folder is in the fast path cache, inside the product's user or shared
 * folder, or in a project. */
KIV_EXPORT short path_canaddpath(short path) KIV_NOEXCEPT;
/* One file alone joins (leaves) the search path; the do-forms say whether
 * the user asked for it. 0 or -1. */
KIV_EXPORT short path_addfile(const char *pathname) KIV_NOEXCEPT;
KIV_EXPORT short path_doaddfile(const char *pathname, long user) KIV_NOEXCEPT;
KIV_EXPORT short path_removefile(const char *pathname) KIV_NOEXCEPT;
KIV_EXPORT short path_doremovefile(const char *pathname, long user) KIV_NOEXCEPT;
/* Many files inside one file-database transaction: the number added / 0. */
KIV_EXPORT long path_addfiles(struct _atomarray *files, long transaction) KIV_NOEXCEPT;
KIV_EXPORT long path_removefiles(struct _atomarray *files, long transaction) KIV_NOEXCEPT;
/* Adds folders to the search path and its preferences (labelled with their
 * names) when a fast path cache exists; the number added. */
KIV_EXPORT long path_addfolders(struct _atomarray *folders) KIV_NOEXCEPT;
/* 1 when the folder is in the fast path cache. */
KIV_EXPORT short path_insearchpath(short path) KIV_NOEXCEPT;
/* 1 when the folder belongs to a project (it or its parent holds a
 * ".kivproj" file, or it lies in a default project folder). */
KIV_EXPORT short path_inprojectfolder(short path) KIV_NOEXCEPT;
KIV_EXPORT short path_inprojectfolder_test(short path) KIV_NOEXCEPT;

/* ==== Application and special folders =====================================
 *
 * Path ids of the fixed places, 0 when the folder cannot be had. On Linux:
 * the application folder holds the kiv program; the support folder is the
 * resources folder found from it (else the application folder); Documents
 * is made under the home folder when missing; application support is
 * $XDG_DATA_HOME (~/.local/share); the shared folder is the first folder of
 * $XDG_DATA_DIRS that holds "Kiv 8" or can be written, else application
 * support. Main thread. */

/* Start-up steps: the program's file reference, the boot volume's name, the
 * support folder with its standard subfolders in the search path, the
 * application folder in the search path (application mode flag 0x2). */
KIV_EXPORT void path_getappfileref(void) KIV_NOEXCEPT;
KIV_EXPORT void path_getboot(void) KIV_NOEXCEPT;
KIV_EXPORT void path_getplugpaths(void) KIV_NOEXCEPT;
KIV_EXPORT void path_getapppaths(void) KIV_NOEXCEPT;
KIV_EXPORT void path_buildresources(void) KIV_NOEXCEPT;

KIV_EXPORT short path_getapppath(void) KIV_NOEXCEPT;
KIV_EXPORT short path_resourcespath(void) KIV_NOEXCEPT;
KIV_EXPORT short path_getsupportpath(void) KIV_NOEXCEPT;
KIV_EXPORT short path_userfolder(void) KIV_NOEXCEPT;
KIV_EXPORT short path_desktopfolder(void) KIV_NOEXCEPT;
KIV_EXPORT short path_userdocfolder(void) KIV_NOEXCEPT;
/* Documents / "Kiv 8", made when missing (the error "could not create '%s'
 * folder in the documents folder" when that fails); the first time it is
 * made, the previous version's packages are copied over on a thread. */
KIV_EXPORT short path_userkivfolder(void) KIV_NOEXCEPT;
/* shared folder / "Kiv 8", made when missing; decided once per run. */
KIV_EXPORT short path_systemkivfolder(void) KIV_NOEXCEPT;
/* application support / "Vantrel" / "Kiv 8" ("Kiv 8" made when missing). */
KIV_EXPORT short path_appsupport_kivfolder(void) KIV_NOEXCEPT;
KIV_EXPORT short path_examplesfolder(void) KIV_NOEXCEPT;
/* The preferences folder (application support / "Vantrel" / "Kiv 8" /
 * "Settings" unless name names another folder there), made when create is
 * set: 0 and its id, or the failing lookup's code. */
KIV_EXPORT short preferences_path(const char *name, short create, short *path) KIV_NOEXCEPT;
/* The private temporary folder in the preferences folder, emptied on its
 * first use in a run unless another running kiv holds its lock; this run's
 * lock file is kept in it until quit. */
KIV_EXPORT short pathobject_tempfolder(t_pathobject *po) KIV_NOEXCEPT;
KIV_EXPORT short path_tempfolder(void) KIV_NOEXCEPT;
/* Copies the application's Examples folder into application support when it
 * changed. First step of the main start-up. */
KIV_EXPORT void path_copyexamples(void) KIV_NOEXCEPT;
/* 1 when the name in the folder is a folder (and, with notpackages, not a
 * package), else 0. */
KIV_EXPORT short path_namesfolder(short path, const char *name, long notpackages) KIV_NOEXCEPT;
/* Sets the mark of every node whose parent is the path id (recursive: and
 * of their descendants) to value. */
KIV_EXPORT void path_settemp_children(t_pathlink *list, short path, short recursive, short value) KIV_NOEXCEPT;
/* The user's application-support folder and the shared folder as path ids:
 * 0, or -1 with *path unchanged. */
KIV_EXPORT short cocoa_utils_appsupportfolderpath(short *path) KIV_NOEXCEPT;
KIV_EXPORT short cocoa_utils_usersharedfolderpath(short *path) KIV_NOEXCEPT;
/* The first day of the user's week (from the time locale of the
 * environment): 1 Sunday, 2 Monday, ... Any thread. */
KIV_EXPORT long cocoa_utils_getfirstweekday(void) KIV_NOEXCEPT;

/* ==== Search-path preferences and text preferences ========================
 *
 * "kivsearchpaths.txt" in the preferences folder keeps the user's search
 * folders as message text, one line per entry from 5 on:
 * "kiv setsearchpath <n> <pathname> <label>;" (or setsearchpath_nonrecursive).
 * Entries are numbered from 1; 1 to 4 are the built-in User Library, Global
 * Library, Examples and Snapshots entries. The file is read at start-up
 * with application mode flag 0x1 or 0x8 and written only with 0x1. Main
 * thread. */

/* Early start-up: path_getprefpaths. */
KIV_EXPORT void path_initprefs(void) KIV_NOEXCEPT;
/* Reads the file and makes the built-in entries. */
KIV_EXPORT void path_getprefpaths(void) KIV_NOEXCEPT;
/* Writes the file (application mode flag 0x1 only). Shut-down. */
KIV_EXPORT void path_saveprefpaths(void) KIV_NOEXCEPT;
/* Methods of the application object: "setsearchpath" and
 * "setsearchpath_nonrecursive" ([entry] [pathname] [label]), "sethelppath"
 * (pathname), "setactionpath" (does nothing). 0. */
KIV_EXPORT long path_setsearchpath(struct object *app, struct symbol *s, long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT long path_sethelppath(struct object *app, struct symbol *pathname) KIV_NOEXCEPT;
KIV_EXPORT long path_setactionpath(struct object *app, struct symbol *s) KIV_NOEXCEPT;
/* Kind 1: sets the entry chosen by path_expandsearchnames; kind 3: the help
 * path name. save writes the file. The search list is not changed. */
KIV_EXPORT void path_setprefstring(long kind, long entry, struct symbol *pathname, long flags,
                                   struct symbol *label, long save) KIV_NOEXCEPT;
/* The entry's pathname (kind 1), the help path name (3) or "kiv-startup"
 * (0), conformed; 1 when it is "<none>", else 0. */
KIV_EXPORT short path_getprefstring(long kind, long entry, struct symbol **pathname) KIV_NOEXCEPT;
/* The entry's label / flags (entry clamped to the table). 0. */
KIV_EXPORT short path_getpreflabel(long kind, long entry, struct symbol **label) KIV_NOEXCEPT;
KIV_EXPORT short path_getprefflags(long kind, long entry, long *flags) KIV_NOEXCEPT;
/* Kind 1: the number of the last entry with a pathname or label, at least
 * 1; 1 for other kinds. */
KIV_EXPORT long path_getprefsize(long kind) KIV_NOEXCEPT;
/* The entry number to use for a request, the table made or grown as
 * needed: while reading (and not for a built-in entry, flags 0x10) at
 * least 5 and past entries that are set; a number above the table grows
 * it to that size; a number below 1 takes the first free entry from 5 (from
 * 1 for built-in entries), or 10 new entries and the last of them. 0 when
 * memory runs out. */
KIV_EXPORT long path_expandsearchnames(long entry, long reading, long flags) KIV_NOEXCEPT;

/* Text preferences: a message buffer of lines, written as a text file.
 * Format letters: s symbol, l integer, f float, o object. add: "kiv" and
 * the values; addraw: the values; addoption: "kiv setoption" and the
 * values; addrect: "kiv" name x y width height. */
KIV_EXPORT void *textpreferences_open(void) KIV_NOEXCEPT;
KIV_EXPORT void textpreferences_add(void *buf, const char *fmt, ...) KIV_NOEXCEPT;
KIV_EXPORT void textpreferences_addraw(void *buf, const char *fmt, ...) KIV_NOEXCEPT;
KIV_EXPORT void textpreferences_addoption(void *buf, const char *fmt, ...) KIV_NOEXCEPT;
KIV_EXPORT void textpreferences_addrect(void *buf, const char *name, long x, long y, long width,
                                        long height) KIV_NOEXCEPT;
/* Writes the buffer's text as the file (replacing it whole: a new file is
 * written beside it and renamed over it) and frees the buffer. 0 or -1. */
KIV_EXPORT short textpreferences_close(void *buf, const char *name, short path) KIV_NOEXCEPT;
/* Evaluates the preferences folder's file of that name through the loader;
 * 0, -1 when it does not exist. A non-zero skip gives 0 at once. */
KIV_EXPORT short textpreferences_read(const char *name, long skip, long fallback) KIV_NOEXCEPT;
/* The named subfolder of the folder (made when missing and create is set):
 * 0 and its id, or -1. */
KIV_EXPORT short preferences_subpath(const char *name, short folder, short create, short *path) KIV_NOEXCEPT;

/* ==== File lookup ==========================================================
 *
 * Turns a file name (or a pathname) into the folder holding the file, the
 * file's exact name and its type. The places, in order: the name as a
 * pathname, the open collectives, the current project, the folder of the
 * current event's top-level patcher, the default path list, the fast path
 * cache, the whole search path one folder at a time (only while slow-but-
 * complete searching is on) and, when only collectives may be used, the
 * support list.
 *
 * name is an in-out buffer of KIV_PATH_CHARS bytes: on success it holds the
 * name of the file found (a suffix the extended search added, the letter
 * case found on disk, the last component of a pathname); on failure the
 * caller's text again. A type list restricts the answer to those types and
 * lets a name without suffix find the name plus a suffix of one of them,
 * the order of the types deciding before the order of the folders; a count
 * of 0 or less means any type. Results are 0 found, non-zero not found,
 * unless said otherwise; on failure *outvol and *outtype may hold what a
 * collective wrote. Only the collective-only paths post: "%s: no such file
 * in collective" and "%s: can't find in collective" (errors); the fast
 * cache posts its duplicate warnings. Any thread. */

/* Lookup flags of locatefile_extended_flags. */
enum {
    LOCATEFILE_NOCOLLECTIVES = 0x1,   /* collectives are not searched */
    LOCATEFILE_COLLECTIVEONLY = 0x2,  /* collectives, then the support list only */
    LOCATEFILE_NODEFAULTPATH = 0x8    /* neither the patcher's folder nor the default list */
};

/* Collective-exclusive mode: non-zero after the option
 * "searchformissingfiles" was set to 0; lookups then act as with
 * LOCATEFILE_COLLECTIVEONLY. Slow-but-complete searching: non-zero after
 * "useslowbutcompletesearching" with a non-zero value. Both 0 at start;
 * written by the application object on the main thread, read by lookups
 * on any thread. */
KIV_EXPORT extern char g_collective_exclusive;
KIV_EXPORT extern char g_kiv_use_slow_but_complete_searching;

/* The main lookup: the collective being loaded by the current event, then
 * the current project alone when there is one, else every place above. */
KIV_EXPORT short locatefile_extended(char *name, short *outvol, t_fourcc *outtype,
                                     const t_fourcc *filetypelist, short numtypes) KIV_NOEXCEPT;
/* The same with LOCATEFILE_* flags; the project answers alone unless the
 * lookup is limited to collectives. Bound to
 * "__locatefile_extended_flags__". */
KIV_EXPORT short locatefile_extended_flags(char *name, short *outvol, t_fourcc *outtype,
                                           const t_fourcc *filetypelist, short numtypes, long flags) KIV_NOEXCEPT;
/* The search engine behind both, without the project. */
KIV_EXPORT short locatefile_extended_flags_internal(char *name, short *outvol, t_fourcc *outtype,
                                                    const t_fourcc *filetypelist, short numtypes,
                                                    long flags) KIV_NOEXCEPT;
/* The default list folder by folder (links followed), then its extended
 * search. 0 or -1. */
KIV_EXPORT short path_locatefile_defaultsearchpath(char *name, short *outvol, t_fourcc *outtype,
                                                   const t_fourcc *filetypelist, short numtypes) KIV_NOEXCEPT;
/* The extended search over a list: for each listed type in order, each of
 * its suffixes that may be substituted, each folder in order, the name
 * plus the suffix; nothing without types or when the name already carries
 * a suffix of a listed type. 0 (the name gets the suffix) or 1. */
KIV_EXPORT short path_pathlistextendedsearch(struct _pathlink *list, char *name, short *outvol,
                                             t_fourcc *outtype, const t_fourcc *filetypelist,
                                             short numtypes) KIV_NOEXCEPT;
/* The same through the open collectives; *keeplooking (may be null) says
 * whether the entry found asks the lookup to go on. 0 or 1. */
KIV_EXPORT short path_xpcollextendedsearch(char *name, short *outvol, t_fourcc *outtype,
                                           const t_fourcc *filetypelist, short numtypes,
                                           char *keeplooking) KIV_NOEXCEPT;
/* The default list, then the search list; links passed over. 0 or 1. */
KIV_EXPORT short locatefilelist(char *name, short *outvol, t_fourcc *outtype,
                                const t_fourcc *filetypelist, short numtypes) KIV_NOEXCEPT;
/* Old lookups. locatefile: the collectives, then the default and search
 * lists for files of type "kivb" or "TEXT"; *binflag 1 for "kivb".
 * locatefiletype: files of that type (0: any) and creator (0: any).
 * locateanyfile: any file; *outname (KIV_PATH_CHARS bytes) its name. */
KIV_EXPORT short locatefile(const char *name, short *outvol, short *binflag) KIV_NOEXCEPT;
KIV_EXPORT short locatefiletype(const char *name, short *outvol, t_fourcc filetype, t_fourcc creator) KIV_NOEXCEPT;
KIV_EXPORT short locateanyfile(const char *name, char *outname, short *outvol) KIV_NOEXCEPT;
/* Any file of that name in the list's folders, links followed. 0 or 1. */
KIV_EXPORT short path_searchanyfile(struct _pathlink *list, const char *name, short *outvol) KIV_NOEXCEPT;
/* The named file in one folder: its type (in the list when the list is not
 * empty) and, with creator, its creator must match. A link gives -1 unless
 * resolve is set; then *outvol becomes the target's folder and name its
 * name. The file layer's error, or -1. */
KIV_EXPORT short path_findfile(char *name, short path, short *outvol, t_fourcc *outtype,
                               const t_fourcc *filetypelist, t_fourcc creator, short numtypes,
                               long resolve) KIV_NOEXCEPT;
/* Splits a pathname (path 0: full or relative) or a name in a folder into
 * the folder id (*outvol) and the name (in name), links followed: a plain
 * folder empties name and gives its own id; a file gives its folder.
 * path_resolvefile treats packages as files, path_resolvefile_pack only
 * with packagesasfiles set. -1 when nothing is there. */
KIV_EXPORT short path_resolvefile(char *name, short path, short *outvol) KIV_NOEXCEPT;
KIV_EXPORT short path_resolvefile_pack(char *name, short path, short *outvol, long packagesasfiles) KIV_NOEXCEPT;
/* Extra search folders of the current event: a collective's temporary
 * folder while a patcher is read from it, or the current project's search
 * path. The count; *paths a new sysmem_newptr block the caller frees (null
 * for 0). Bound to "__path_getsearchpath_forcontext__". */
KIV_EXPORT long path_getsearchpath_forcontext(long *count, short **paths) KIV_NOEXCEPT;
/* Looks the name up again (collectives left out): 0 when it is still found
 * unchanged in oldpath, else the folder found now (or what the failed
 * lookup left). */
KIV_EXPORT short updatepath_pathhaschanged(const char *name, short oldpath) KIV_NOEXCEPT;
/* The first search-list folder whose own name is name (exact): 0 and its
 * id, or -1. path_nameinpath: only among parent and the folders directly
 * in it. */
KIV_EXPORT short nameinpath(const char *name, short *outvol) KIV_NOEXCEPT;
KIV_EXPORT short path_nameinpath(const char *name, short parent, short *outvol) KIV_NOEXCEPT;
/* A folder of the system by name: in the support folder, the application
 * folder, the runtime support folder, then anywhere in the search list. */
KIV_EXPORT short path_sysnameinpath(const char *name, short *outvol) KIV_NOEXCEPT;
/* The absolute pathname of the file found by name (a type list and
 * suffixes may restrict it), else of a search-list folder of that name,
 * else of the name taken as a pathname: path_absolutepath as a symbol in
 * *out (null on failure), path_absolutepath_filetypelist into out
 * (KIV_PATH_CHARS bytes). 0, 1 or -1. */
KIV_EXPORT short path_absolutepath(struct symbol **out, struct symbol *name, const t_fourcc *filetypelist,
                                   short numtypes) KIV_NOEXCEPT;
KIV_EXPORT short path_absolutepath_filetypelist(char *out, const char *name,
                                                const struct _filetypelist *list) KIV_NOEXCEPT;
KIV_EXPORT short path_absolutepath_impl(char *out, const char *name, const struct _filetypelist *list) KIV_NOEXCEPT;
/* 1 when the file passes the list (null or empty: every file; a negative
 * count: none): a suffix criterion equal to its suffix, or a type
 * criterion equal to type (types are not compared for type 0). */
KIV_EXPORT long filetypelist_file_matches(const struct _filetypelist *list, const char *name,
                                          t_fourcc type) KIV_NOEXCEPT;

/* ==== Path caches ==========================================================
 *
 * A fast path cache holds every entry name of a set of folders in tables,
 * so a lookup by name, or by a name without suffix and a type list, costs
 * one table probe and one file-system query for the file chosen. One
 * global cache covers the search list (path_buildcache, at start-up): it
 * follows folders joining and leaving the search list and rescans a folder
 * a second after it last changed on disk. Collectives keep caches of their
 * own.
 *
 * Among files of one name the folder added first wins, with a console
 * warning the first time ("you have multiple files in your search path with
 * the name %s", "  using this file: %s", "here are the other files with this
 * name:", "  %s" per other folder); among files of one base name found
 * through a type list the type listed first wins, then the file added
 * first. Names are compared with ASCII letters folded.
 *
 * Threads: each cache has a reader-writer lock. Lookups run on any thread;
 * adding and removing folders (which makes and frees their watchers) runs
 * on the main thread. An entry a function hands out stays valid until the
 * cache next changes. The records are kernel objects of the "nobox"
 * classes "pathcache_fast", "folder_entry", "file_entry" and
 * "basename_entry", freed with object_free. */

typedef struct _pathcache_fast t_pathcache_fast;
typedef struct _folder_entry t_folder_entry;
typedef struct _file_entry t_file_entry;
typedef struct _basename_entry t_basename_entry;

/* Called on the main thread when a cached folder changed on disk. */
typedef void (*t_pathcache_folderchanged)(void *userdata, short path);

/* The global cache: built over the search list (nothing while caching is
 * disabled in the record bound to "__pref_resfile__"; a second build
 * writes "error: s_pathcache_fast is already allocated!" to the system log
 * and starts over). Main thread. path_getcache: the cache or null. */
KIV_EXPORT void path_buildcache(void) KIV_NOEXCEPT;
KIV_EXPORT t_pathcache_fast *path_getcache(void) KIV_NOEXCEPT;
/* The "dumppathcache" message: pathcache_fast_dump of the global cache. */
KIV_EXPORT void path_dumppathcache(struct object *app) KIV_NOEXCEPT;
/* The global cache's folder-change callback: a folder gone leaves the
 * search list with everything under it; otherwise its subfolders are
 * walked again (new ones join, vanished ones leave) and the folder is
 * cached anew. Main thread. */
KIV_EXPORT void path_pathcache_notifyfolderchanged(void *userdata, short path) KIV_NOEXCEPT;

/* Registers the four classes (once). */
KIV_EXPORT void pathcache_fast_init(void) KIV_NOEXCEPT;
/* A new empty cache with tables of the bucket count (101 for 0 or less);
 * null when it cannot be made. */
KIV_EXPORT t_pathcache_fast *pathcache_fast_new(long buckets) KIV_NOEXCEPT;
/* The class's free method: frees the tables with every entry. */
KIV_EXPORT void pathcache_fast_free(t_pathcache_fast *cache) KIV_NOEXCEPT;
KIV_EXPORT void pathcache_fast_setfolderchangedcallback(t_pathcache_fast *cache,
                                                        t_pathcache_folderchanged fn, void *userdata) KIV_NOEXCEPT;
/* Lists the folder (a folder cached already is replaced) and watches it.
 * 0; -1 for a folder whose name begins with "." or is "node_modules", or
 * one that cannot be listed. Main thread. */
KIV_EXPORT short pathcache_fast_addfolder(t_pathcache_fast *cache, short path) KIV_NOEXCEPT;
/* Adds one entry (type 0: the registry's type for its suffix), in the
 * folder entry when given (the caller appends it to the folder's files),
 * else on its own. The new entry, or null for a name beginning with "."
 * or "node_modules" and on failure. */
KIV_EXPORT t_file_entry *pathcache_fast_addfileinfolder(t_pathcache_fast *cache, t_folder_entry *folder,
                                                        const char *name, short path, t_fourcc type,
                                                        t_fileref *ref) KIV_NOEXCEPT;
KIV_EXPORT short pathcache_fast_addfile(t_pathcache_fast *cache, const char *name, short path,
                                        t_fourcc type) KIV_NOEXCEPT;
/* Drops the folder and its entries (its watcher freed). Main thread. */
KIV_EXPORT void pathcache_fast_removefolder(t_pathcache_fast *cache, short path) KIV_NOEXCEPT;
/* Drops the entry of the lower-case name in the folder: an entry of that
 * name in another folder only loses its duplicate mark; path 0 drops the
 * entry a lookup finds. 0, or -1 when there is none. */
KIV_EXPORT short pathcache_fast_removefileinfolder(t_pathcache_fast *cache, const char *lowername,
                                                   short path) KIV_NOEXCEPT;
/* The lookup: 0 found (name, *outvol, *outtype as for locatefile_extended),
 * -1 not. Files that vanished from disk are never given and are dropped.
 * pathcache_fast_locate_entry also gives the entry (entry may be null). */
KIV_EXPORT short pathcache_fast_locatefile(t_pathcache_fast *cache, char *name, short *outvol,
                                           t_fourcc *outtype, const t_fourcc *filetypelist,
                                           short numtypes) KIV_NOEXCEPT;
KIV_EXPORT short pathcache_fast_locate_entry(t_pathcache_fast *cache, char *name, short *outvol,
                                             t_fourcc *outtype, const t_fourcc *filetypelist,
                                             short numtypes, t_file_entry **entry) KIV_NOEXCEPT;
/* The per-candidate test of a lookup by base name (state: the lookup's
 * own record). 1 ends the test. */
KIV_EXPORT long pathcache_fast_findfile(t_file_entry *entry, void *state) KIV_NOEXCEPT;
KIV_EXPORT short pathcache_fast_containsfolder(t_pathcache_fast *cache, short path) KIV_NOEXCEPT;
/* A new list (not owning its items) of the cached folders' path ids; the
 * caller frees it. Also the "getpaths" method. */
KIV_EXPORT struct _linklist *pathcache_fast_getpaths(t_pathcache_fast *cache) KIV_NOEXCEPT;
/* The global cache's table of other folders holding a file of a name:
 * adding a folder (each once), posting "here are the other files with
 * this name:" and their pathnames; the comparison that keeps ids unique. */
KIV_EXPORT void pathcache_fast_add_duplicate(t_pathcache_fast *cache, struct symbol *name, short path) KIV_NOEXCEPT;
KIV_EXPORT void pathcache_fast_post_duplicates(t_pathcache_fast *cache, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT long pathcache_fast_find_duplicatepath(void *item, void *path) KIV_NOEXCEPT;
/* The cache's contents to the system log: the counts, then each folder
 * with its signature, latest date and pathname, its files (size, type,
 * date, name), and a line of dashes. */
KIV_EXPORT void pathcache_fast_dump(t_pathcache_fast *cache) KIV_NOEXCEPT;

/* The records. The free functions are the classes' free methods, run by
 * object_free with the cache's lock held by the caller. */
KIV_EXPORT t_folder_entry *folder_entry_new(t_pathcache_fast *cache, short path) KIV_NOEXCEPT;
KIV_EXPORT void folder_entry_free(t_folder_entry *entry) KIV_NOEXCEPT;
KIV_EXPORT t_file_entry *file_entry_new(t_pathcache_fast *cache, t_folder_entry *folder, const char *name,
                                        short path, t_fourcc type, t_fileref *ref) KIV_NOEXCEPT;
KIV_EXPORT void file_entry_free(t_file_entry *entry) KIV_NOEXCEPT;
KIV_EXPORT t_basename_entry *basename_entry_new(struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT void basename_entry_free(t_basename_entry *entry) KIV_NOEXCEPT;
/* The folder entry's "filechanged" method: calls the cache's callback. */
KIV_EXPORT void folder_entry_filechanged(t_folder_entry *entry, char *name, short path) KIV_NOEXCEPT;
/* The MD5 digest (32 lower-case hexadecimal characters) of each file's
 * name, date and size, in a new block in *text the caller frees; -1 for a
 * folder without files or on failure. */
KIV_EXPORT short folder_entry_getsignature(t_folder_entry *entry, char **text) KIV_NOEXCEPT;
KIV_EXPORT void folder_entry_dump(t_folder_entry *entry) KIV_NOEXCEPT;
KIV_EXPORT void file_entry_dump(t_file_entry *entry) KIV_NOEXCEPT;
/* Parts of the signature and the dump, one entry each (arg: an internal
 * record). */
KIV_EXPORT long folder_entry_appendfileinfo_fun(t_file_entry *entry, void *arg) KIV_NOEXCEPT;
KIV_EXPORT long pathcache_fast_dumpfolder_fun(t_folder_entry *entry, void *arg) KIV_NOEXCEPT;

/* ==== Creating folders ==================================================== */

/* Creates the folder name in the parent (fresh: an existing one is deleted
 * with everything in it first; otherwise it is used as it is) and gives its
 * path id. -1 for a bad parent, an entry of that name that is not a folder,
 * or a failed creation. */
KIV_EXPORT short path_docreatefolder(short parent, const char *name, short *outpath, long fresh) KIV_NOEXCEPT;

/* ==== File dialogs ==========================================================
 *
 * Modal panels of the toolkit's own file browser; main thread only. Names
 * travel in caller buffers of KIV_PATH_CHARS bytes; a cancelled dialog
 * leaves the buffer as it was. While the application object's
 * "testing_dialogsuppress" is set no panel shows and open, save and folder
 * dialogs answer 1 at once. A caller may give the next dialog a
 * four-character key (dialog_setkey): the folder chosen under it is
 * remembered for the run and across runs, and later open dialogs with the
 * key start there. */

/* The open dialog for one file of the types (at most 128 are used; count 0
 * or less: every file). *type: the type to preselect on entry, the type the
 * chosen file matched on return (0 when it matched by suffix). 0 when a
 * file was chosen, else non-zero. Consumes the pending key. */
KIV_EXPORT short open_dialog(char *name, short *path, t_fourcc *type, t_fourcc *types, short ntypes) KIV_NOEXCEPT;
/* The save dialog with a choice among the types (at most 128; count 0 or
 * less: a text file, *type becoming 'TEXT'): name in (the suggested name)
 * and out, path id and type out. Starts in the folder of
 * saveasdialog_pathset and preselects the type of saveas_setselectedtype,
 * each for this one dialog, and consumes the pending key. 0 when a name
 * was chosen, non-zero when cancelled. */
KIV_EXPORT short saveasdialog_extended(char *name, short *path, t_fourcc *type, t_fourcc *types, short ntypes) KIV_NOEXCEPT;
/* The save dialog of the two patcher formats: format null offers 'TEXT'
 * only; otherwise 'kivb' and 'TEXT', 'kivb' preselected when *format is
 * non-zero, and on success *format is 2 for 'kivb', 0 for 'TEXT'. 0 when
 * chosen, 1 when cancelled. */
KIV_EXPORT short saveas_dialog(char *name, short *path, short *format) KIV_NOEXCEPT;
/* The folder dialog: 0 and the folder's id in *path, else non-zero. It
 * starts in, and remembers, the folder of the key 'fold'; the pending key
 * is neither used nor consumed. */
KIV_EXPORT short getfolder(short *path) KIV_NOEXCEPT;
/* The key of the next open or save dialog (0: none). */
KIV_EXPORT void dialog_setkey(t_fourcc key) KIV_NOEXCEPT;
/* The folder the next save dialog starts in: set when force is non-zero
 * or the application object's "setdlgtofilepath" is on, else ignored. */
KIV_EXPORT void saveasdialog_pathset(short path, short force) KIV_NOEXCEPT;
/* The type the next save dialog preselects (0: the caller's). */
KIV_EXPORT void saveas_setselectedtype(t_fourcc type) KIV_NOEXCEPT;
/* Whether the save panel adds the type's suffix (kept until changed;
 * initially 1). */
KIV_EXPORT void saveas_autoextension(char flag) KIV_NOEXCEPT;
/* The texts of every later dialog until replaced (null: none): the open
 * prompt titles the open panel; the messages and the save prompt are
 * kept for the panels, which do not show them. Each returns its own copy
 * of the text, valid until the next call of the same setter. */
KIV_EXPORT char *open_promptset(const char *text) KIV_NOEXCEPT;
KIV_EXPORT char *open_messageset(const char *text) KIV_NOEXCEPT;
KIV_EXPORT char *saveas_promptset(const char *text) KIV_NOEXCEPT;
KIV_EXPORT char *saveas_messageset(const char *text) KIV_NOEXCEPT;

KIV_END_C

#endif
