/*
 * sysfile.h: file handles, file and folder operations, and the "obfile"
 * class.
 *
 * A file handle (t_filehandle) is the one way Kiv reads and writes the
 * contents of files. It is made by opening or creating a named file in a
 * path id, by wrapping a relocatable memory handle or a memory block (so
 * that code written for files reads and writes memory), or by the
 * collective layer, which opens one entry of a collective as a handle
 * restricted to the entry's bytes (a sub-file). On Linux a file-backed
 * handle holds an open file descriptor; the platform's position is the
 * descriptor's.
 *
 * Results: path-level functions give 16-bit codes, handle-level ones a
 * t_kiv_err: 0 success; -1 for refusals and every failed open or create
 * (the platform's reason is not passed on); -39 for reading at or past the
 * end of a sub-file; for a failed transfer, position move, size query or
 * close the platform's error as a negative errno value (-5 EIO, -28 ENOSPC
 * ...). Failed opens and creates always leave the out handle null.
 *
 * Linux keeps no resource forks: the resource-fork functions refuse with -1
 * (a collective volume still gets its placeholder handle). Linux keeps no
 * four-character type or creator either: types come from file-name
 * suffixes and the file-type registry's sniffers, creators are 0.
 *
 * Threads: any thread may call every function here unless its block says
 * otherwise. A handle is used by one thread at a time. The path-table mutex
 * is held only while a path id is resolved, never across a file-system
 * call.
 */
#ifndef KIV_SYSFILE_H
#define KIV_SYSFILE_H

#include "kiv/path.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct object;
struct symbol;
struct atom;
struct _atomarray;

/* ==== File handles ======================================================== */

/* The handle record: a zero-filled memory block owned by whoever opened it,
 * freed only by sysfile_close. A handle is memory-backed when fs_handle is
 * set, else file-backed. */
typedef struct _filestruct {
    int32_t fs_refnum;       /* open descriptor; collective placeholder: the volume id */
    uint32_t fs_flags;       /* SYSFILE_* below */
    uint64_t fs_offset;      /* sub-file / memory range start; 0 for a whole file */
    int64_t fs_size;         /* sub-file or memory contents length */
    int64_t fs_pos;          /* memory-backed: position, from fs_offset */
    t_handle fs_handle;      /* memory contents; null when file-backed */
    struct object *fs_owner; /* sent "fclose" when the handle closes; may be null */
} t_filestruct;

typedef t_filestruct *t_filehandle;

KIV_STATIC_ASSERT(offsetof(t_filestruct, fs_refnum) == 0, "descriptor first");
KIV_STATIC_ASSERT(offsetof(t_filestruct, fs_flags) == 4, "flags second");
KIV_STATIC_ASSERT(offsetof(t_filestruct, fs_offset) == 8, "sub-file offset third");
KIV_STATIC_ASSERT(offsetof(t_filestruct, fs_size) == 16, "size fourth");
KIV_STATIC_ASSERT(offsetof(t_filestruct, fs_pos) == 24, "position fifth");
KIV_STATIC_ASSERT(offsetof(t_filestruct, fs_handle) == 32, "memory handle sixth");
KIV_STATIC_ASSERT(offsetof(t_filestruct, fs_owner) == 40, "owner last");
KIV_STATIC_ASSERT(sizeof(t_filestruct) == 48, "file handle size");

/* Handle flags. */
enum {
    SYSFILE_SUBFILE = 0x1,      /* only [offset, offset + size) is visible */
    SYSFILE_RESOURCE = 0x4,     /* the memory is a platform resource: not freed at close */
    SYSFILE_RESFORK = 0x8,      /* a resource fork (never on Linux) */
    SYSFILE_NOFORK = 0x10,      /* nothing to close (collective placeholder) */
    SYSFILE_HANDLE = 0x20,      /* backed by a relocatable memory handle */
    SYSFILE_PTR = 0x40,         /* backed by a caller's memory block */
    SYSFILE_WRITABLE = 0x80,    /* memory contents may be written */
    SYSFILE_GROW = 0x100,       /* memory grows past its end; trimmed to size at close */
    SYSFILE_OWNHANDLE = 0x200,  /* the handle owns its memory handle and frees it */
    SYSFILE_KEEPHANDLE = 0x400  /* the memory handle is left untouched at close */
};

/* Open permissions. */
enum {
    READ_PERM = 1,
    WRITE_PERM = 2,
    READ_WRITE_PERM = 3
};

/* Position modes. */
enum {
    SYSFILE_ATMARK = 0,     /* no move */
    SYSFILE_FROMSTART = 1,
    SYSFILE_FROMLEOF = 2,   /* from the end */
    SYSFILE_FROMMARK = 3    /* from the current position */
};

/* Text-reading flags of sysfile_readtextfile: the first line-break bit set
 * wins (0x1 and 0x8: line feed, 0x2: carriage return, 0x4: carriage return
 * and line feed). */
enum {
    TEXT_LB_NATIVE = 0x1,
    TEXT_LB_MAC = 0x2,
    TEXT_LB_PC = 0x4,
    TEXT_LB_UNIX = 0x8,
    TEXT_LB_MASK = 0x0F,
    TEXT_ENCODING_USE_FILE = 0x100, /* keep the file's bytes: no detection, no conversion */
    TEXT_NULL_TERMINATE = 0x200     /* a zero byte follows the text */
};

/* The end-of-file code of sub-file reads. */
#define SYSFILE_EOF_ERR (-39)

/* Opens an existing file for reading (1), writing (2) or both (3); 0 asks
 * for reading and writing and falls back to reading. A positive path id
 * asks the collective service, whose handle (a sub-file or memory-backed
 * handle owned by the collective) comes back as it is. Folders are
 * refused. 0, or -1 with *fh null. */
KIV_EXPORT short path_opensysfile(const char *name, short path, t_filehandle *fh, short perm) KIV_NOEXCEPT;

/* Creates the file, or opens an existing one without truncating it, for
 * reading and writing. With path 0 (or the default path's id) a name
 * holding separators is a pathname: its folder must exist. While a
 * save-as is under way (path_setexistingfile) a new file takes the
 * permissions of the file it replaces. type is kept nowhere on Linux.
 * Writers end by setting the end of file at their final position. A
 * file that is a symbolic link, or lies under a folder reached through a
 * link leading out of the folder holding it, is never written through:
 * "cannot write NAME: ..." is posted. 0, or -1 with *fh null (positive
 * path ids are refused). */
KIV_EXPORT short path_createsysfile(const char *name, short path, t_fourcc type, t_filehandle *fh) KIV_NOEXCEPT;

/* Resource forks: a positive path id gets a placeholder handle (refnum =
 * the volume id, SYSFILE_NOFORK) and 0; everything else -1. */
KIV_EXPORT short path_openressysfile(const char *name, short path, t_filehandle *fh, short perm) KIV_NOEXCEPT;
KIV_EXPORT short path_createressysfile(const char *name, short path, t_fourcc type, t_filehandle *fh) KIV_NOEXCEPT;
KIV_EXPORT short path_openresfile(const char *name, short path, short *refnum, short perm) KIV_NOEXCEPT;

/* The name and folder path id of the file behind an open file-backed
 * handle; -1 for a memory-backed handle, a file no longer there or no path
 * id. Either out may be null. */
KIV_EXPORT short path_infoforopensysfile(t_filehandle fh, char *name, short *path) KIV_NOEXCEPT;

/* Wraps a relocatable memory handle: flags | SYSFILE_HANDLE, size the
 * memory handle's size. Usual flags: 0 (read-only, the caller keeps the
 * memory), SYSFILE_OWNHANDLE (the handle takes it), or
 * SYSFILE_WRITABLE|SYSFILE_GROW|SYSFILE_KEEPHANDLE (a growing write target
 * the caller keeps). 0; -1 (and *fh null) only when memory runs out. */
KIV_EXPORT t_kiv_err sysfile_openhandle(t_handle h, long flags, t_filehandle *fh) KIV_NOEXCEPT;
/* Wraps size bytes at data (the caller's; never freed or grown): 0; -1 with
 * SYSFILE_GROW in flags or when memory runs out. */
KIV_EXPORT t_kiv_err sysfile_openptrsize(char *data, t_ptr_size size, long flags, t_filehandle *fh) KIV_NOEXCEPT;

/* The object sent "fclose" when the handle closes (null: none). */
KIV_EXPORT t_kiv_err sysfile_setobject(t_filehandle fh, struct object *owner) KIV_NOEXCEPT;
/* Restricts the handle to [offset, offset + size), position at its start. */
KIV_EXPORT t_kiv_err sysfile_subfile(t_filehandle fh, uint64_t offset, int64_t size) KIV_NOEXCEPT;

/* Transfers at the current position; *count becomes the bytes moved.
 * Memory-backed reads at the end give 0 bytes and 0; sub-file reads at the
 * end 0 bytes and -39. Writes to a sub-file, or to memory without
 * SYSFILE_WRITABLE, give -1; memory without SYSFILE_GROW takes what fits.
 * The unbuffered forms (buffered 0) tell the platform not to keep the
 * bytes in its cache. */
KIV_EXPORT t_kiv_err sysfile_read(t_filehandle fh, t_ptr_size *count, void *buf) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err sysfile_write(t_filehandle fh, t_ptr_size *count, const void *buf) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err sysfile_read_possibly_unbuffered(t_filehandle fh, t_ptr_size *count, void *buf,
                                                      long buffered) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err sysfile_write_possibly_unbuffered(t_filehandle fh, t_ptr_size *count,
                                                       const void *buf, long buffered) KIV_NOEXCEPT;

/* Positions are relative to the start of the file or sub-file. Moves of a
 * memory-backed handle or sub-file are clamped into the range; from the
 * current position nothing moves when it already lies at or past the end. */
KIV_EXPORT t_kiv_err sysfile_getpos(t_filehandle fh, t_ptr_size *pos) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err sysfile_setpos(t_filehandle fh, long mode, t_ptr_int offset) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err sysfile_setpos_64(t_filehandle fh, long mode, int64_t offset) KIV_NOEXCEPT;
/* The size of the file, sub-file or memory contents (0 on error). */
KIV_EXPORT t_kiv_err sysfile_geteof(t_filehandle fh, t_ptr_size *size) KIV_NOEXCEPT;
/* Sets the size (a file's from its start, also for sub-files; memory not
 * beyond the memory handle's allocation: -1) and pulls a position beyond
 * it back to it. */
KIV_EXPORT t_kiv_err sysfile_seteof(t_filehandle fh, t_ptr_size size) KIV_NOEXCEPT;

/* Closes and frees the handle whatever happens: memory it owns is freed,
 * a growing memory handle is trimmed to its size, the owner is sent
 * "fclose". The platform's close result. */
KIV_EXPORT t_kiv_err sysfile_close(t_filehandle fh) KIV_NOEXCEPT;

/* The bytes from the current position, as many as the file's size, in a
 * new memory block (*ptr, freed with sysmem_freeptr). -1 and null for an
 * empty file or no memory; else the read's result. */
KIV_EXPORT t_kiv_err sysfile_readtoptr(t_filehandle fh, char **ptr) KIV_NOEXCEPT;
/* The same into a new relocatable handle (*h, freed with sysmem_freehandle)
 * cut to the bytes actually read. -1 and null when no handle can be had;
 * else the read's result. */
KIV_EXPORT t_kiv_err sysfile_readtohandle(t_filehandle fh, t_handle *h) KIV_NOEXCEPT;
/* Writes the text of the handle h at the file's position (a last 0 byte is
 * left out) with every line end (CR, LF, CR LF) made the one the first
 * TEXT_LB_* bit of flags chooses (no bit: the bytes as they are), then cuts
 * the file at the position reached, so no tail of a longer file is left.
 * The handle's lock state is as it was. 0 (also for a null fh or h), or -1
 * when a write fails (the file is left as far as it was written). Writers
 * of documents write into a new file that then replaces the old one (see
 * binbuf_write), so a failure never harms the old document. */
KIV_EXPORT t_kiv_err sysfile_writetextfile(t_filehandle fh, t_handle h, long flags) KIV_NOEXCEPT;

/* Copies count bytes (0: the source's whole size) from the source's
 * position to the destination's in 4,096-byte passes, then sets the
 * destination's end at its position (memory only when it is large enough).
 * 0, or the first read, write or size error; -1 when the destination took
 * fewer bytes than were read. */
KIV_EXPORT t_kiv_err sysfile_spoolcopy(t_filehandle src, t_filehandle dst, t_ptr_size count) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err sysfile_spoolcopy_64(t_filehandle src, t_filehandle dst, uint64_t count) KIV_NOEXCEPT;

/* Reads text into the relocatable handle h (resized; not terminated
 * unless TEXT_NULL_TERMINATE): maxlen bytes at most (0: the file's size),
 * from the current position, every line break (CR, LF, CR LF) turned into
 * the one the TEXT_LB_* bits choose. Unless TEXT_ENCODING_USE_FILE, the
 * text is then made UTF-8: a UTF-8 byte-order mark is removed, another
 * character set (a UTF-16 byte-order mark, else Mac OS Roman) is
 * converted, and text that looks binary gives -1 with the bytes as read.
 * 0, -1, or a read error. Nothing happens (0) for a null fh or h. */
KIV_EXPORT t_kiv_err sysfile_readtextfile(t_filehandle fh, t_handle h, t_ptr_size maxlen, long flags) KIV_NOEXCEPT;
/* The first stage alone: reading and line breaks, no character sets. */
KIV_EXPORT t_kiv_err sysfile_readtextfile_low(t_filehandle fh, t_handle h, t_ptr_size maxlen,
                                              long flags) KIV_NOEXCEPT;

/* Opens, reads as UTF-8 text with line feeds, and closes the named file:
 * 0 with a new handle (*h) and its size (*size); 1 after posting "%s:
 * can't open", "Not enough memory to open %s" or "%s: read failed". */
KIV_EXPORT short readtohandle(const char *name, short path, t_handle *h, long *size) KIV_NOEXCEPT;

/* ==== File and folder operations ============================================
 *
 * Every function resolves its path id as the path layer does (0 the
 * default path; a negative id a table slot; positive ids, collective
 * volumes, are refused unless the block says otherwise) and fails before
 * touching the disk when it cannot. Failures give -1 unless said otherwise.
 */

/* File information: type and creator (four characters; creators are 0 on
 * Linux) and flags. */
typedef struct _fileinfo {
    t_fourcc fi_type;
    t_fourcc fi_creator;
    int32_t fi_flags; /* FILEINFO_* */
} t_fileinfo;

KIV_STATIC_ASSERT(sizeof(t_fileinfo) == 12, "file information is three words");

enum {
    FILEINFO_ALIAS = 0x1,   /* a symbolic link */
    FILEINFO_FOLDER = 0x2,
    FILEINFO_PACKAGE = 0x4
};

/* The entry's information, links not followed (a link reports
 * FILEINFO_ALIAS). The type: "fold" for a folder, a package's type, else
 * the file-type registry's answer (with a list: by the list, sniffing when
 * sniff is set). path_fileinfo sniffs and takes no list. A positive id asks
 * the collective service (creator and flags 0). 0 or -1. */
KIV_EXPORT short path_fileinfo(const char *name, short path, t_fileinfo *info) KIV_NOEXCEPT;
KIV_EXPORT short path_extendedfileinfo(const char *name, short path, t_fileinfo *info,
                                       const t_fourcc *typelist, short numtypes, short sniff) KIV_NOEXCEPT;
KIV_EXPORT short pathobject_getfileinfo(t_pathobject *po, const char *name, t_fileinfo *info,
                                        const t_fourcc *typelist, short numtypes, short sniff) KIV_NOEXCEPT;
/* The type among "kivb", "TEXT" and "TyxX" (sniffing); the call's result. */
KIV_EXPORT short path_getkivfiletype(const char *name, short path, t_fourcc *type) KIV_NOEXCEPT;
/* Path ids up to 0: the registry's type by name (1 when it knew one, else
 * 0); a collective volume: the collective service's search. */
KIV_EXPORT short getfiletype(const char *name, short path, t_fourcc *type) KIV_NOEXCEPT;
/* A collective volume's answer whether the entry is stored as a resource;
 * 0 for other ids. */
KIV_EXPORT short path_fileisresource(const char *name, short path) KIV_NOEXCEPT;
/* Linux keeps no type, creator or alias mark: 0 when the entry exists. */
KIV_EXPORT short path_setfileinfo(const char *name, short path, t_fileinfo *info) KIV_NOEXCEPT;

/* Dates (unsigned whole seconds since 1 January 1904, UTC) and the data
 * size of the entry (links followed). Each out may be null; on failure
 * every out is 0. */
KIV_EXPORT short path_getfiledatesandsize(const char *name, short path, uint64_t *created,
                                          uint64_t *modified, uint64_t *accessed, uint64_t *size) KIV_NOEXCEPT;
KIV_EXPORT short pathobject_getfiledatesandsize(t_pathobject *po, const char *name, uint64_t *created,
                                                uint64_t *modified, uint64_t *accessed,
                                                uint64_t *size) KIV_NOEXCEPT;
KIV_EXPORT short path_getfilemoddate(const char *name, short path, uint64_t *date) KIV_NOEXCEPT;
KIV_EXPORT short path_getfilecreationdate(const char *name, short path, uint64_t *date) KIV_NOEXCEPT;
KIV_EXPORT short path_getfilesize(const char *name, short path, uint64_t *size) KIV_NOEXCEPT;
KIV_EXPORT short path_setfilemoddate(const char *name, short path, uint64_t date) KIV_NOEXCEPT;
/* The modification date of the folder itself (0 and -1 on failure). */
KIV_EXPORT short path_getmoddate(short path, uint64_t *date) KIV_NOEXCEPT;

/* Makes the folder name in the parent and gives its path id.
 * path_createfolder keeps a folder that exists (contents and all);
 * path_createnewfolder deletes it with everything in it and makes it anew.
 * A file of that name makes both fail. */
KIV_EXPORT short path_createfolder(short parent, const char *name, short *newpath) KIV_NOEXCEPT;
KIV_EXPORT short path_createnewfolder(short parent, const char *name, short *newpath) KIV_NOEXCEPT;
/* The same on path objects: out names the folder (id 0). 0, -1, or the
 * platform's error (negative errno) when a non-folder has the name or the
 * folder cannot be made. */
KIV_EXPORT short pathobject_createfolder(t_pathobject *parent, const char *name, t_pathobject *out,
                                         long fresh) KIV_NOEXCEPT;

/* Deletes a file or an empty folder; a symbolic link is deleted itself,
 * never its target. */
KIV_EXPORT short path_deletefile(const char *name, short path) KIV_NOEXCEPT;
/* Deletes the folder name in path with everything in it and drops it and
 * its subfolders from the search path. 0; 1 when it does not exist or has
 * no pathname; else the platform's error (negative errno). Main thread. */
KIV_EXPORT short path_deletefolder(short path, const char *name) KIV_NOEXCEPT;
KIV_EXPORT short cocoa_utils_path_deletefolder(short path, const char *name) KIV_NOEXCEPT;

/* Move or copy an entry (a link as itself) into the destination folder
 * under the new name, replacing an entry of that name. A copy is written
 * beside the destination and renamed over it, so an interrupted copy never
 * leaves a half-written file; folders are not copied here. */
KIV_EXPORT short path_movefile(short srcpath, const char *srcname, short dstpath, const char *dstname) KIV_NOEXCEPT;
KIV_EXPORT short path_copyfile(short srcpath, const char *srcname, short dstpath, const char *dstname) KIV_NOEXCEPT;
/* Renames the entry in its folder; -1 when newname exists (for path 0 it is
 * tested as a pathname) or holds a separator. */
KIV_EXPORT short path_renamefile(const char *name, short path, const char *newname) KIV_NOEXCEPT;

/* Copies the folder srcpath to a folder name in dstparent (copy: made
 * fresh, replacing one that exists; merge: added to one that exists),
 * files always and subfolders when recursive is set; *newpath receives the
 * new folder's id. Entries that cannot be copied are posted ("%s: can't
 * copy %s") and the copy goes on; the result is then -1. 0 when everything
 * was copied, else -1 or the folder creation's code. */
KIV_EXPORT short path_copyfolder(short srcpath, short dstparent, const char *name, long recursive,
                                 short *newpath) KIV_NOEXCEPT;
KIV_EXPORT short path_mergefolder(short srcpath, short dstparent, const char *name, long recursive,
                                  short *newpath) KIV_NOEXCEPT;
/* Copies the folder srcpath as name in dstparent, replacing one that
 * exists; entries whose destination pathname contains one of the symbols
 * of skip (an atom array, may be null) are left out. 0; 1 when a pathname
 * cannot be had; else the platform's error. */
KIV_EXPORT short cocoa_utils_path_copyfolder(short srcpath, short dstparent, const char *name,
                                             short *newpath, struct _atomarray *skip) KIV_NOEXCEPT;

/* Replaces the contents of dstname with those of srcname, both in path
 * (the source stays): the copy is written beside the destination and
 * renamed over it. 0 (also at once for equal names), or the failing code
 * after posting "%s: error %d renaming file" (source) or "%s: error %d
 * creating file" (destination). */
KIV_EXPORT short path_overwritefile(const char *srcname, short path, const char *dstname, t_fourcc type) KIV_NOEXCEPT;
/* Remembers the file a save-as is replacing (null or "" clears) until the
 * next call; every file creation reads it. */
KIV_EXPORT void path_setexistingfile(const char *name, short path) KIV_NOEXCEPT;

/* Copies the file into the temporary folder under a fresh unique name
 * with the source's suffix ("u123456789.aif"; "u123456789." without one):
 * *newpath is the temporary folder (set also on failure), *newname (256
 * bytes) the new name. 0 or -1. The copy is deleted by
 * path_deletetempfiles. */
KIV_EXPORT short path_copytotempfile(short path, const char *name, short *newpath, char *newname) KIV_NOEXCEPT;
/* At quit: deletes every temporary copy and the temporary folder's lock
 * file. Main thread. */
KIV_EXPORT void path_deletetempfiles(void) KIV_NOEXCEPT;
/* One record of the temporary-file list. */
typedef struct _tempfile {
    char tf_name[256];
    short tf_path;
} t_tempfile;
KIV_EXPORT short path_deltempfile(t_tempfile *record) KIV_NOEXCEPT;

/* Removes the extended attribute from the entry (a link itself, not its
 * target) and, for a folder, from everything inside it. 0 (removal
 * failures are ignored); -1 when the entry has no pathname. */
KIV_EXPORT short cocoa_utils_removexattr(short path, const char *name, const char *attrname) KIV_NOEXCEPT;

/* ==== The "obfile" class ====================================================
 *
 * A file object (class "obfile", registry "nobox") wraps one file handle:
 * object_new(gensym("nobox"), gensym("obfile"), ...) with the file name, the
 * access ("read", "write", "readwrite") and type-list symbols as atoms
 * opens the file at once. Methods, answering through the returned atom
 * (object_method_typed): "open", "close", "writebytes", "readbytes",
 * "writechars", "readchars", "writestring", "readstring", "writeint16",
 * "readint16", "writeint32", "readint32", "writefloat32", "readfloat32",
 * "writefloat64", "readfloat64", "writeline", "readline", "readtext".
 * Attributes: "filename", "foldername" (read-only), "position", "eof",
 * "isopen" (read-only), "access", "byteorder" ("native", "big",
 * "little"), "linebreak" ("native", "mac", "dos", "unix"), "filetype",
 * "typelist". One object is used by one thread at a time.
 */

/* Makes the class available (it is registered the first time it is asked
 * for, by name or by obfile_new); obex_init. Main thread, once. */
KIV_EXPORT void obfile_init(void) KIV_NOEXCEPT;
KIV_EXPORT struct object *obfile_new(struct symbol *s, long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT void obfile_free(struct object *x) KIV_NOEXCEPT;
/* Opens the file the object names (closing a held one first): 0 (also for
 * an empty name), the lookup's code when a file to read is not found, or
 * -1 when the platform refuses; the object is then closed. */
KIV_EXPORT t_kiv_err obfile_open(struct object *x) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err obfile_close(struct object *x) KIV_NOEXCEPT;
/* Attribute accessors (get: owner, attribute, count, atoms; set: owner,
 * attribute, count, atoms). */
KIV_EXPORT t_kiv_err obfile_getfoldername(struct object *x, struct object *attr, long *ac,
                                          struct atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err obfile_getposition(struct object *x, struct object *attr, long *ac,
                                        struct atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err obfile_position(struct object *x, struct object *attr, long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err obfile_geteof(struct object *x, struct object *attr, long *ac, struct atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err obfile_eof(struct object *x, struct object *attr, long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err obfile_access(struct object *x, struct object *attr, long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err obfile_byteorder(struct object *x, struct object *attr, long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err obfile_linebreak(struct object *x, struct object *attr, long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err obfile_attr_gettypelist(struct object *x, struct object *attr, long *ac,
                                             struct atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err obfile_attr_settypelist(struct object *x, struct object *attr, long ac,
                                             struct atom *av) KIV_NOEXCEPT;

KIV_END_C

#endif
