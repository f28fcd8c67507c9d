/*
 * fileformat.h: the file-type registry, file kinds and file usage.
 *
 * Files are known by a four-character file type (t_fourcc, path.h): the
 * first character in the most significant byte, shorter names padded with
 * blanks; 'fold' stands for folders. The registry maps file-name suffixes
 * (".txt", with the point) to types and back, and recognises types from a
 * file's first bytes with small header sniffers where the name does not
 * settle them. It is filled with a built-in table at start-up
 * (fileformat_init) and grows for the whole run; rows and sniffers are
 * never removed. Suffixes are compared without regard to case; a suffix
 * taken from a name runs from its last point and is at most 63 characters.
 *
 * A file kind ("patcher", "helpfile", "object", ...) is a named group of
 * suffix-and-type pairs that browsers show and filter by; every registered
 * row files its pair under a kind. A kind may have a parent kind and a
 * folder name: it then applies to files of the parent kind that lie in a
 * folder of that name.
 *
 * Threads: registration, kinds and the listing functions run on the main
 * thread (start-up and the application object's messages). The look-up
 * functions (names, suffixes, types, sniffing) may run on any thread once
 * start-up is over: they only read the registry, which grows on the main
 * thread alone, under the registry's lock.
 *
 * Out of memory, a look-up answers as for a name the registry does not
 * know (0, no row, no kind) and a registration is left out (posted
 * "fileformat: out of memory" or "filekind: out of memory"); the registry
 * is never left half changed.
 */
#ifndef KIV_FILEFORMAT_H
#define KIV_FILEFORMAT_H

#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct atom;
struct object;
struct _filestruct;
struct _dictionary;

/* Bytes of a suffix buffer: at most 63 characters and a zero byte. */
#define KIV_SUFFIX_CHARS 64
/* Most header bytes a sniffer may ask for. */
#define KIV_SNIFF_BYTES 256
/* Criteria of a file-type list. */
#define KIV_FILETYPELIST_MAX 128
/* The pattern entry that matches any byte. */
#define KIV_SNIFF_ANYBYTE 0xFFFF

/* Row flag: the suffix is kept where suffixes are stripped or replaced
 * (help files). */
#define FILEFORMAT_FLAG_NOSUBSTITUTE 0x1

/* One registered row. Rows live as long as the registry; callers read
 * them and never change or free them. */
typedef struct _fileformat {
    struct symbol *ff_suffix;       /* with its leading point: ".txt" */
    t_fourcc ff_type;
    long ff_flags;                  /* FILEFORMAT_FLAG_* */
    struct symbol *ff_description;  /* the empty symbol when none */
    short ff_ambiguous;             /* 1 when more than one row has this suffix */
} t_fileformat;

KIV_STATIC_ASSERT(offsetof(t_fileformat, ff_type) == 8, "type second");
KIV_STATIC_ASSERT(offsetof(t_fileformat, ff_flags) == 16, "flags third");
KIV_STATIC_ASSERT(offsetof(t_fileformat, ff_description) == 24, "description fourth");
KIV_STATIC_ASSERT(offsetof(t_fileformat, ff_ambiguous) == 32, "ambiguous last");

/* A sniffer's test: the open file (null for data in memory), the bytes read
 * from its start, 0, the number of bytes available (the smaller of the
 * bytes read and the sniffer's header length), the file's size, and the
 * sniffer's pattern (null when it has none). Non-zero for a match. Runs on
 * the thread that asked for the type; reads, never writes, the file. */
typedef long (*t_fileformat_sniffer)(struct _filestruct *fh, const unsigned char *bytes, long zero,
                                     long available, t_ptr_size filesize, const uint16_t *pattern);

/* One criterion of a file-type list: a file type (kind 0) or a suffix
 * symbol in lower case, with its point (kind 1). */
enum {
    FILETYPELIST_TYPE = 0,
    FILETYPELIST_SUFFIX = 1
};

typedef struct _filetypecriterion {
    char ftc_kind;                  /* FILETYPELIST_TYPE or FILETYPELIST_SUFFIX */
    union {
        t_fourcc ftc_type;
        struct symbol *ftc_suffix;
    } ftc_value;
} t_filetypecriterion;

/* A filter passed to searches and dialogs: 128 criteria, then the number in
 * use. */
typedef struct _filetypelist {
    t_filetypecriterion ftl_criteria[KIV_FILETYPELIST_MAX];
    long ftl_count;
} t_filetypelist;

KIV_STATIC_ASSERT(sizeof(t_filetypecriterion) == 16, "criterion: kind byte, then the value");
KIV_STATIC_ASSERT(offsetof(t_filetypelist, ftl_count) == 16 * KIV_FILETYPELIST_MAX,
                  "count after the criteria");

/* ==== Types as text ====================================================== */

/* The first four characters of the text, a shorter text padded with blanks
 * (the empty or null text: four blanks). Also written to *type when type is
 * not null. Any thread. */
KIV_EXPORT t_fourcc fileformat_cstrtofiletype(const char *text, t_fourcc *type) KIV_NOEXCEPT;
KIV_EXPORT t_fourcc fileformat_symtofiletype(struct symbol *s, t_fourcc *type) KIV_NOEXCEPT;
/* The four characters with trailing blanks removed (the first always
 * kept), as a symbol. */
KIV_EXPORT struct symbol *fileformat_filetypetosym(t_fourcc type) KIV_NOEXCEPT;
/* The four characters and a zero byte into text (5 bytes). */
KIV_EXPORT void fileformat_typetostring(t_fourcc type, char *text) KIV_NOEXCEPT;

/* ==== Registration (main thread) ========================================= */

/* Makes the registry with the built-in rows and sniffers and the file
 * kinds' class. A kernel start-up step; every registration calls it first
 * when the registry does not exist; a later call does nothing. */
KIV_EXPORT void fileformat_init(void) KIV_NOEXCEPT;
/* Frees the rows, the table and the sniffers. A registration made later
 * starts a new registry. */
KIV_EXPORT void fileformat_shutdown(void) KIV_NOEXCEPT;

/* Adds a row: suffix (with its point; null or empty does nothing), type,
 * flags, description (null: the empty symbol) and the file kind to file
 * the pair under (null or the empty symbol: none). A row with the same
 * suffix (any case) and type only gets the new description. Every row of
 * the suffix is marked ambiguous when there is more than one. */
KIV_EXPORT void fileformat_add(struct symbol *suffix, t_fourcc type, long flags,
                               struct symbol *description, struct symbol *kind) KIV_NOEXCEPT;
/* The "fileformat" message of the application object: the type as text
 * (fileformat_symtofiletype); the row is added with the first kind, and
 * each further kind files the pair too. count 0 (or null kinds): no kind. */
KIV_EXPORT void fileformat_addmulti(struct symbol *suffix, struct symbol *type, long flags,
                                    struct symbol *description, long count, struct symbol **kinds) KIV_NOEXCEPT;
/* Appends a sniffer for the type that needs length leading bytes (at most
 * 256; more are cut) and is given a copy of length pattern entries (the
 * pattern may be null). A second sniffer for a type is dropped: the first
 * stays. */
KIV_EXPORT void fileformat_installsniffer(t_fourcc type, t_fileformat_sniffer test, long length,
                                          const uint16_t *pattern) KIV_NOEXCEPT;
/* The "definesniffer" message: atom 0 a symbol naming the type, then one
 * pattern entry per atom (an integer its value, "*" any byte, another
 * symbol its first character, a float any byte). Nothing without a symbol
 * first; no further atoms make a sniffer that never matches. */
KIV_EXPORT void fileformat_definesniffer(long ac, struct atom *av) KIV_NOEXCEPT;
/* Posts one line per row: "%s -> %s, flags %ld, ambiguous %d". */
KIV_EXPORT void fileformat_printlist(void) KIV_NOEXCEPT;

/* ==== Names and suffixes (any thread) ==================================== */

/* Copies the name's suffix (from its last point, at most 63 characters)
 * into out (KIV_SUFFIX_CHARS bytes) and gives where it starts in the name;
 * without a point, out is empty and the result null. */
KIV_EXPORT const char *fileformat_suffix(const char *name, char *out) KIV_NOEXCEPT;
/* base (KIV_PATH_CHARS bytes) = the name cut at its last point, suffix
 * (KIV_SUFFIX_CHARS bytes) = from that point; a point at the first
 * character does not count, so ".txt" has no suffix. Either out may be
 * null. */
KIV_EXPORT void fileformat_divide(const char *name, char *suffix, char *base) KIV_NOEXCEPT;
/* The flags of the first row with the name's suffix, 0 when none. */
KIV_EXPORT long fileformat_getflags(const char *name) KIV_NOEXCEPT;
/* 1 when the first row with the suffix may be substituted (flag bit 0
 * clear); 0 when the bit is set or no row has the suffix. */
KIV_EXPORT short fileformat_subok(struct symbol *suffix) KIV_NOEXCEPT;
/* 1 and the type of the first row with the name's suffix, else 0 (type
 * untouched). */
KIV_EXPORT short fileformat_type(const char *name, t_fourcc *type) KIV_NOEXCEPT;
/* The type of the first row with the suffix, 0 when none. */
KIV_EXPORT t_fourcc fileformat_suffixtotype(struct symbol *suffix) KIV_NOEXCEPT;
/* The suffixes registered for the type, in registration order. *count
 * holds the capacity of the array(s) on entry and the number written on
 * return (0 when none). 0; -1 for null arguments. */
KIV_EXPORT short fileformat_typetosuffix(t_fourcc type, struct symbol **suffixes, long *count) KIV_NOEXCEPT;
KIV_EXPORT short fileformat_typetosuffix_description(t_fourcc type, struct symbol **suffixes,
                                                     struct symbol **descriptions, long *count) KIV_NOEXCEPT;
/* The first suffix registered for the type, or the empty symbol; also
 * written to *suffix when suffix is not null. */
KIV_EXPORT struct symbol *fileformat_typetofirstsuffix(t_fourcc type, struct symbol **suffix) KIV_NOEXCEPT;
/* Into out (KIV_SUFFIX_CHARS bytes): the name's suffix in lower case (for
 * a name ending in ".xml" its double suffix) when it is registered for one
 * of the types (count 0: for any type); otherwise ".xml" for a name ending
 * in ".xml", else empty. 1 when out is a registered suffix, else 0. */
KIV_EXPORT short fileformat_typesuffix(const char *name, char *out, const t_fourcc *types, long count) KIV_NOEXCEPT;
/* 1 when the name has no suffix or its suffix is registered for the type;
 * 0 otherwise and when no row has the type. */
KIV_EXPORT short fileformat_suffixcouldmap(const char *name, t_fourcc type) KIV_NOEXCEPT;
/* Removes, in place, the name's registered suffix (fileformat_typesuffix)
 * when it is registered for one of the types (count <= 0: any type), unless
 * its row keeps its suffix (flag bit 0) and nosub is 0. 1 when something
 * was removed, else 0. fileformat_stripsuffix is nosub 0. */
KIV_EXPORT short fileformat_stripsuffix(char *name, const t_fourcc *types, long count) KIV_NOEXCEPT;
KIV_EXPORT short fileformat_stripsuffixnosub(char *name, const t_fourcc *types, long count, long nosub) KIV_NOEXCEPT;
/* When suffix is ".xml" (any case) and the name has a point before its
 * last one, suffix (KIV_SUFFIX_CHARS bytes) becomes the text from that
 * point to the end (at most 63 characters) and the result is 1; else 0,
 * suffix unchanged. */
KIV_EXPORT short fileformat_isxml_doublesuffix(const char *name, char *suffix) KIV_NOEXCEPT;
/* The first row with the name's suffix (in lower case) and that suffix as
 * a symbol (suffix may be null); null, and no suffix written, for a name
 * without a point or no such row. */
KIV_EXPORT t_fileformat *fileformat_typelist_findtype(const char *name, struct symbol **suffix) KIV_NOEXCEPT;
/* 1 when the name passes the list, with the criterion it passed by in
 * *matched (may be null). No list or 0 criteria: every name with a suffix
 * passes, matched (type, the row's type) for a registered suffix, else
 * (suffix, the suffix). Otherwise the first criterion that is the name's
 * lower-case suffix, or the type of its first row. 0 when none. */
KIV_EXPORT short fileformat_filetypelist_containsfiletype(const char *name, t_filetypecriterion *matched,
                                                          const t_filetypelist *list) KIV_NOEXCEPT;

/* ==== Types of files (any thread) ======================================== */

/* The type of the named file in the folder (0: the default path): 'fold'
 * for a folder, a package's own type, the type of its registered suffix
 * (sniffed among the suffix's types when the suffix is ambiguous and sniff
 * is set), else with sniff the sniffers' answer among the given types
 * (count 0: all). 1 and *type when found, else 0. fileformat_filetype is
 * foldertest 1; foldertest 0 skips the folder and package tests. */
KIV_EXPORT short fileformat_filetype(const char *name, short path, t_fourcc *type, const t_fourcc *types,
                                     long count, long sniff) KIV_NOEXCEPT;
KIV_EXPORT short fileformat_filetype_foldertest(const char *name, short path, t_fourcc *type,
                                                const t_fourcc *types, long count, long sniff,
                                                long foldertest) KIV_NOEXCEPT;
/* Runs the sniffers on the file's first bytes: with types (count > 0) only
 * the sniffers of those types, in list order; else every sniffer in
 * installation order. 1 and *type on the first match; 0 when none matches
 * or the file cannot be opened. */
KIV_EXPORT short fileformat_sniff(const char *name, short path, t_fourcc *type, const t_fourcc *types,
                                  long count) KIV_NOEXCEPT;
/* The same over the sniffers of the types registered for the row's
 * suffix, in registration order. */
KIV_EXPORT short fileformat_sniffambiguous(const char *name, short path, t_fileformat *row, t_fourcc *type) KIV_NOEXCEPT;
/* The same on the first 256 bytes (at most) of data in memory. */
KIV_EXPORT short fileformat_sniffdata(const void *data, t_ptr_size size, t_fourcc *type,
                                      const t_fourcc *types, long count) KIV_NOEXCEPT;
/* ==== File kinds (main thread unless said) =============================== */

/* Registers the "filekind" class ("nobox") and makes the kinds' tables;
 * installs filekind_shutdown as a quit task. Later calls do nothing. */
KIV_EXPORT void filekind_initclass(void) KIV_NOEXCEPT;
/* The class's new method: a kind named name, stored under its name; the
 * existing kind when there is one of that name. Null for a null name, no
 * class or no memory. */
KIV_EXPORT struct object *filekind_new(struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT void filekind_free(struct object *kind) KIV_NOEXCEPT;
/* Files the pair (suffix, type: the type's four characters as a symbol)
 * under the kind, making the kind when missing; the pair is claimed for
 * the kind when no kind has claimed it. */
KIV_EXPORT void filekind_add(struct symbol *kindname, struct symbol *suffix, struct symbol *type) KIV_NOEXCEPT;
/* The "definekind" message: atom 0 names the kind (a symbol or a string
 * object), then "@parent" name, "@showextension" number, "@folder" name. */
KIV_EXPORT void filekind_define(long ac, struct atom *av) KIV_NOEXCEPT;
/* The "dumpkinds" message: "current kind mappings:", then " %s -> %s" for
 * every claimed pair (its key "suff_%s/type_%s" and the kind's name). */
KIV_EXPORT void filekind_dump(void) KIV_NOEXCEPT;
/* Frees the kinds and their tables (a quit task). */
KIV_EXPORT void filekind_shutdown(void) KIV_NOEXCEPT;

/* The names of all kinds, sorted, in a new memory block (*names) that the
 * caller frees with sysmem_freeptr; null and count 0 when there are none.
 * 0; -1 for null arguments. Any thread. */
KIV_EXPORT short filekind_getnames(long *count, struct symbol ***names) KIV_NOEXCEPT;
/* The kind's icon file name, null for a name that is no kind. */
KIV_EXPORT struct symbol *filekind_geticonfileforname(struct symbol *name) KIV_NOEXCEPT;
/* The types of the kind's pairs, one per pair in filing order, in a new
 * memory block (*types; *allocated 1 when one was made) the caller frees.
 * 0 (count 0 for a kind without pairs); -1 for a name that is no kind. */
KIV_EXPORT short filekind_getfiletypes(struct symbol *name, long *count, t_fourcc **types,
                                       char *allocated) KIV_NOEXCEPT;
/* The named file's type (folder test and sniffing, no list) as a
 * four-character symbol (the empty symbol when unknown), and its suffix
 * registered for that type or else its own, in lower case (the empty
 * symbol without one). 0. */
KIV_EXPORT short filekind_gettypeandsuffix(const char *name, short path, struct symbol **type,
                                           struct symbol **suffix) KIV_NOEXCEPT;
/* The kind of the named file: a sub-kind whose folder name is one of the
 * last four folders of the path, innermost first, else the kind that
 * claimed the file's pair. 0 and *kind; -1 (null) when no kind claims it. */
KIV_EXPORT short filekind_getobj(const char *name, short path, struct object **kind) KIV_NOEXCEPT;
/* The same as the kind's name; without a kind "folder" for a folder and
 * "file" otherwise, and -1. */
KIV_EXPORT short filekind_getname(const char *name, short path, struct symbol **kindname) KIV_NOEXCEPT;
/* The kind of a name and a type without looking at the disk: the pair of
 * the name's suffix (as written) and its first row's type, or with an
 * unregistered suffix and a type, the type's first suffix. 0 and the
 * kind's name; -1 and "file" (no suffix or type to go by) or the empty
 * symbol (no kind claims the pair). */
KIV_EXPORT short filekind_getname_fromfilename(const char *name, t_fourcc type, struct symbol **kindname) KIV_NOEXCEPT;

/* ==== File usage ========================================================== */

/* Each appends one message addressed to "#CX" to the message buffer,
 * which collects the files a document uses (any thread that owns the
 * buffer):
 *   "#CX" addfile flags name path          (path 0: looked up by name)
 *   "#CX" addfiletype flags name path type (the type as a symbol)
 *   "#CX" addfilename flags name
 *   "#CX" addpathname flags pathname
 *   "#CX" copyfolder foldername flags
 *   "#CX" makefolder foldername
 *   "#CX" addfolder path flags
 * With a non-zero path the name is cut to its last component. */
KIV_EXPORT void fileusage_addfile(void *buffer, long flags, struct symbol *name, short path) KIV_NOEXCEPT;
KIV_EXPORT void fileusage_addfilename(void *buffer, long flags, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT void fileusage_addpathname(void *buffer, long flags, struct symbol *pathname) KIV_NOEXCEPT;
KIV_EXPORT void fileusage_copyfolder(void *buffer, struct symbol *foldername, long flags) KIV_NOEXCEPT;
KIV_EXPORT void fileusage_makefolder(void *buffer, struct symbol *foldername) KIV_NOEXCEPT;
KIV_EXPORT void fileusage_addfolder(void *buffer, short path, long flags) KIV_NOEXCEPT;

/* ==== Device-file loads (any thread) ====================================== */

/* The information dictionary of the innermost device-file load on this
 * thread, or null outside one. */
KIV_EXPORT struct _dictionary *fileutils_get_hkvd_info(void) KIV_NOEXCEPT;
/* 0 outside a device-file load. With a patcher: whether it is the load's
 * patcher (the first one asked becomes it: 1). Without: forgets the load's
 * patcher, 1. */
KIV_EXPORT long fileutils_is_lowload_hkvd(struct object *patcher) KIV_NOEXCEPT;

KIV_END_C

#ifdef __cplusplus
/* The four-character code of a type text ("TEXT"), its first character in
 * the high byte. */
constexpr t_fourcc fileformat_fourcc(const char (&t)[5])
{
    return (static_cast<t_fourcc>(static_cast<unsigned char>(t[0])) << 24) |
           (static_cast<t_fourcc>(static_cast<unsigned char>(t[1])) << 16) |
           (static_cast<t_fourcc>(static_cast<unsigned char>(t[2])) << 8) |
           static_cast<t_fourcc>(static_cast<unsigned char>(t[3]));
}
#endif

#endif
