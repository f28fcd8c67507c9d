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
struct _pathlink;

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
KIV_EXPORT void path_init(void);

/* The object's id when set; otherwise the id of the table entry that is the
 * same folder (stored into the object), otherwise a new id. 0 when the
 * folder's pathname cannot be had (it is gone or longer than 2,047
 * characters), when memory runs out, or when 32,767 folders already hold
 * ids. The three names are one operation. */
KIV_EXPORT short pathobject_genpath(t_pathobject *po);
KIV_EXPORT short pathobject_genpath_dir(t_pathobject *po);
KIV_EXPORT short pathobject_genpath_pack(t_pathobject *po);

/* Stores a copy of the object in the first free slot without looking for
 * an equal entry, and gives the new id (also written into the object); 0
 * when the table is full or cannot grow. Callers normally want
 * pathobject_genpath. */
KIV_EXPORT short path_newfrompathobject(t_pathobject *po);

/* Replaces the table by a zero-filled one of count slots (at most 32,768)
 * holding the old entries; takes the table mutex when lock is non-zero and
 * creates it when missing. 0; -1 when memory runs out or count would drop
 * entries in use. */
KIV_EXPORT short path_allocate_internal(long count, long lock);

/* 1 when the two objects denote the same folder, else 0 (also for null):
 * equal non-zero ids, or equal keys confirmed by the platform as one entry.
 * When the keys agree but the entries differ (the folder was replaced) both
 * objects' cached names are recomputed. */
KIV_EXPORT short pathobject_equal(t_pathobject *a, t_pathobject *b);

/* Fills the object for the folder named by the pathname (any style; symbolic
 * links followed) and clears its id. -1 for null arguments, a name that
 * cannot be converted, no entry, or an entry that is not a folder. */
KIV_EXPORT short pathobject_fromstring(t_pathobject *po, const char *pathname);

/* The folder's pathname in the absolute form of style 0 ("Volume:/a/b").
 * -1 for null arguments or a failed conversion. */
KIV_EXPORT short pathobject_tostring(t_pathobject *po, char *pathname);

/* The last component of the folder's pathname ("" for the root). */
KIV_EXPORT short pathobject_getname(t_pathobject *po, char *name);

/* The named subfolder (links followed) into out, which may be po; out's id
 * is 0. -1 for null arguments, no entry, or not a folder. */
KIV_EXPORT short pathobject_subfolder(t_pathobject *po, const char *name, t_pathobject *out);

/* The entry named by the pathname (links followed unless flags has 0x1): a
 * plain folder gives the folder and an empty name; a file, a package or an
 * unresolved link gives the folder holding it and its own name. The out
 * object's id is 0; name may be null. -1 when no entry exists or po is
 * null. */
KIV_EXPORT short pathobject_parse(const char *pathname, t_pathobject *po, char *name, long flags);

/* The file reference of the named entry in the folder (of the folder itself
 * for an empty or null name); links followed when resolve is non-zero. For
 * a plain name (no separator) the reference's folder id is the object's id,
 * assigned through the table when 0. -1 on failure. */
KIV_EXPORT short pathobject_getfileref_name_doit(t_pathobject *po, t_fileref *ref, const char *name,
                                                 long resolve);

/* The path id of the folder the reference names; 0 for null or a
 * reference that is not a folder. */
KIV_EXPORT short path_fromfsref(const t_fsref *fsref);

/* A plain folder gives its own id and an empty name; a file or package the
 * id of its folder and its name. -1 when the reference cannot be read. */
KIV_EXPORT short pathname_fromfsref(short *path, char *name, const t_fsref *fsref);

/* The folder's reference, or the named entry's (links followed). -1 for a
 * bad id, a missing entry or a null out argument. */
KIV_EXPORT short path_tofsref(short path, const char *name, t_fsref *fsref);

/* The id of the named subfolder (packages count as folders). -1 when the
 * folder cannot be resolved or the subfolder does not exist. */
KIV_EXPORT short path_getpath(short path, const char *name, short *outpath);
KIV_EXPORT short path_getpath_pack(short path, const char *name, short *outpath);

/* The folder's own name and the id of its containing folder; the root
 * gives an empty name and its own id as parent. Either out may be null. -1
 * when the id cannot be resolved or no name or parent id results. */
KIV_EXPORT short path_getname(short path, char *name, short *parent);

/* The absolute pathname (style 0, type 1) of an existing file in the
 * folder. */
KIV_EXPORT short path_topathname(short path, const char *name, char *pathname);

/* The folder id and file name of an existing entry (links followed; a
 * plain folder gives its own id and an empty name). -1 when it does not
 * exist or gets no id. */
KIV_EXPORT short path_frompathname(const char *pathname, short *path, char *filename);

/* The path id at the head of the default path list, or 0. */
KIV_EXPORT short path_getdefault(void);

/* Makes the folder the only root of the default list (recursive: with its
 * subfolders). Only negative ids; nothing while the current event has a
 * project or during start-up. */
KIV_EXPORT void path_setdefault(short path, short recursive);

/* -1 (yes) when the folder is the root of its volume (the file-system root
 * or a mount point) or cannot be read, else 0. */
KIV_EXPORT short path_isroot(short path);

/* 1 when the folder is the ancestor or lies inside it, else 0 (0 also for
 * ancestor 0). */
KIV_EXPORT short path_inpath(short path, short ancestor);

/* 1 for the application folder, the support folder, the Desktop, the
 * temporary folder, the home folder, the Documents folder and the product's
 * folders in application support and the shared folder, else 0. */
KIV_EXPORT short path_isknownlocation(short path);

/* Methods of the application object: "sendapppath" sends the object bound
 * to the symbol a message named after the application folder's pathname
 * (absolute form, ending in "/"); "pathtest" posts "result is %d" and, on
 * success, "filename is %s and vol is %d" for the name in the default
 * path. Main thread. */
KIV_EXPORT void path_sendapppath(struct object *app, struct symbol *receiver);
KIV_EXPORT void path_test(struct object *app, struct symbol *name);

/* Does nothing; kept for plug-ins that call it. */
KIV_EXPORT void path_setpermanent(short path);

/* ==== Pathnames and path-name styles ===================================== */

/* Converts a pathname of any style and kind into the requested style and
 * type (PATH_STYLE_*, PATH_TYPE_*); source and destination may be the same
 * buffer. 0; -1 for null arguments, a "Project" name without a current
 * project, a type that cannot be reached from the source's kind, a named
 * place whose folder does not exist, a text that does not lie inside the
 * requested folder, or a result longer than 2,047 characters. On failure
 * the destination is empty. */
KIV_EXPORT short path_nameconform(const char *src, char *dst, long style, long type);

/* Removes "." and ".." components in place, sep being the separator. */
KIV_EXPORT void path_normalize(char *text, char sep);

/* 3 when a "/" comes before any ":", else by the character after the first
 * ":" (3 for "/", 4 for "\", 2 otherwise); -1 without "/" and ":". */
KIV_EXPORT short path_getstyle(const char *text);

/* The first "/" or "\", or "/" for ":/" and ":" for another ":"; 0 when
 * the text holds none. */
KIV_EXPORT char path_getseparator(const char *text);

/* Appends the style's separator to a text of KIV_PATH_CHARS bytes unless it
 * already ends with "/", ":" or "\". */
KIV_EXPORT void path_finalseparator(char *text, long style);

/* 1 when the name holds a separator or begins with ":", "./" or ".\"; the
 * out flag (may be null) is 0 only when the first separator is a "/" after
 * the first character, otherwise 1. Null name: 0 and flag 0. */
KIV_EXPORT short path_namehasseparators(const char *name, long *flag);

/* 1 for a relative name: kind 2 for a leading "./" or ".\", kind 1 for a
 * leading ":"; else 0 and kind 0. kind may be null. */
KIV_EXPORT short path_nameisrelative(const char *text, long *kind);

/* Splits at the last separator that is not the last character into the
 * folder part and the name; gives the length of the part that received the
 * end of the text (its trailing separator removed). Either out may be
 * null. */
KIV_EXPORT long path_splitnames(const char *text, char *folder, char *name);

/* The last component of the text, without a trailing separator. */
KIV_EXPORT void path_lastname(const char *text, char *name);

/* The absolute pathname (style 0, type 1) of the name in the folder (the
 * folder's own for an empty or null name); with check, the entry must
 * exist. 0 or -1. */
KIV_EXPORT short path_topotentialname(short path, const char *name, char *pathname, short check);
KIV_EXPORT short pathobject_topotentialname(t_pathobject *po, const char *name, char *pathname,
                                            short check);

/* Folder id and name of a pathname whose file need not exist (the folder
 * must). 0 or -1. */
KIV_EXPORT short path_frompotentialpathname(const char *pathname, short *path, char *name);

/* The native pathname of the name in the folder as zero-terminated UTF-16
 * in a new memory block the caller frees with sysmem_freeptr; *units gets
 * its length in 16-bit units. 0 or -1. */
KIV_EXPORT short path_topotentialunicodename(short path, const char *name, uint16_t **text,
                                             long *units);

/* A zero-terminated UTF-16 pathname: with existing set as
 * path_frompathname, else as path_frompotentialpathname. */
KIV_EXPORT short path_fromunicodepathname(const uint16_t *text, short *path, char *name,
                                          long existing);

/* A native pathname of the name in the folder, no existence check. */
KIV_EXPORT short path_toabsolutesystempath(short path, const char *name, char *pathname);

/* The folder id and file name of the collective file mounted at the
 * collective's path id; -1 when no open collective has that id. */
KIV_EXPORT short path_collpathnamefrompath(short vol, short *path, char *name);

/* A "file://" URL of the file found by name along the search path, every
 * byte outside the URL-safe set percent-encoded; a "#..." (or else "?...")
 * part of the name is kept after it as given. 0 or -1. */
KIV_EXPORT short path_tourl(const char *name, char *url);

/* ==== File references and folder listings ================================ */

/* Path id 0: name is a full pathname; a negative id: the name inside that
 * folder (empty: the folder itself). Links followed. 0 or -1. */
KIV_EXPORT short fileref_frompath(t_fileref *ref, short path, const char *name);
/* The entry a pathname of any style names; links followed when resolve is
 * set; the name is the pathname's last component. 0 or -1. */
KIV_EXPORT short fileref_fromstring_impl(t_fileref *ref, const char *pathname, long resolve);
/* Fills a reference from a platform reference. catinfo is the platform's
 * catalogue record from a folder listing (plug-ins pass null); name, when
 * given, becomes the name; po, when given, is the folder holding the entry
 * and gives its folder id. -1 for a missing reference, an unreadable entry
 * or a link that leads nowhere. */
KIV_EXPORT short fileref_fromfsref_catinfo_doit(t_fileref *ref, const t_fsref *fsref,
                                                const void *catinfo, const char *name,
                                                t_pathobject *po, long resolve);
/* Replaces a symbolic link in place by its target (every link of a chain
 * when chains is set, else one). 0, with *wasalias 1 when it was a link;
 * -1 when the entry or the link's target cannot be read. Outs may be null. */
KIV_EXPORT short fileref_resolvealias(t_fileref *ref, long chains, long *isfolder, long *wasalias);
/* 1 when the entry is a package (a folder with a registered package suffix;
 * ".kvo" is of type 'iLaX'), else 0. Caches the answer. */
KIV_EXPORT short fileref_ispackage(t_fileref *ref);
/* The entry's name into name; 0. */
KIV_EXPORT short fileref_getname(t_fileref *ref, char *name);
/* The id of the folder holding the entry; 0 on failure. */
KIV_EXPORT short fileref_getparentpath(t_fileref *ref);
/* The entry's four-character type ('fold' for a plain folder); sniff lets
 * the file-type registry look into the file. Caches the answer. */
KIV_EXPORT t_fourcc fileref_getfiletype(t_fileref *ref, long sniff);
/* Current dates and size; each out may be null. -1 (outs 0) for null or an
 * unreadable entry. */
KIV_EXPORT short fileref_getdatesandsize(t_fileref *ref, uint64_t *modified, uint64_t *accessed,
                                         uint64_t *created, uint64_t *size);

/* Opens a listing of the folder's entries in name order (ASCII letters
 * folded; ".", ".." and ".DS_Store" left out). flags 0x1: do not test
 * folders for being packages; 0x4: do not follow links. Null for a positive
 * or unknown id. The caller closes it with path_closefolder. */
KIV_EXPORT t_folderstate *path_openfolder(short path);
KIV_EXPORT t_folderstate *path_openfolder_flags(short path, long flags);
/* 1 and the next entry's type and name (either out may be null), 0 at the
 * end. flags 0x1: report a package as 'fold'; 0x2: let the registry sniff
 * files. */
KIV_EXPORT short path_foldernextfile(t_folderstate *state, t_fourcc *type, char *name, long flags);
/* 1 and a copy of the next entry's reference, 0 at the end. */
KIV_EXPORT short path_foldernextfileref(t_folderstate *state, t_fileref *ref);
KIV_EXPORT void path_closefolder(t_folderstate *state);

/* Walks the folder's subfolders in name order for the search-path builder,
 * passing over names beginning with "." and "node_modules" (and, during
 * start-up, the names on the skip list); descends where visit says so,
 * never into a folder already on the walk's way down. 0, -1 for null
 * arguments. */
KIV_EXPORT short path_getsubdirectories(t_pathobject *po, t_path_subfolder_fn visit,
                                        struct _pathlink **list, short value);

/* 1 when the folder's (or the name's) name begins with "." or is
 * "node_modules", else 0. */
KIV_EXPORT short path_folder_filtered(short path);
KIV_EXPORT short path_folder_filtered_by_name(const char *name);

/* 1 when the folder holds no file whose name does not begin with ".", in
 * itself or any subfolder (a folder that cannot be opened counts as empty),
 * else 0. */
KIV_EXPORT short path_folder_is_essentially_empty(short path);

/* 1 when fileref_frompath succeeds for the pair, else 0. */
KIV_EXPORT short path_exists(short path, const char *name);

KIV_END_C

#endif
