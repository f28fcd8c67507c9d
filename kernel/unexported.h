// Functions of the kernel that plug-ins cannot bind. They are not in the
// exported interface, yet the program keeps them under these names: the
// older plug-in framework is handed them by address at start-up, and the
// parts above the kernel call them through this header. Like the exported
// ones they are noexcept under C++ (KIV_NOEXCEPT): no C++ exception leaves
// them.
#ifndef KIV_KERNEL_UNEXPORTED_H
#define KIV_KERNEL_UNEXPORTED_H

#include "kiv/atom.h"
#include "kiv/atombuf.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/types.h"
#include "kiv/xmltree.h"

KIV_BEGIN_C

// ---- Memory

// A 16-byte aligned allocation WITHOUT the header; release it with
// freebytes16 only. Any thread.
t_ptr getbytes16(t_ptr_size size) KIV_NOEXCEPT;
void freebytes16(void *ptr) KIV_NOEXCEPT;

// Between these (nested calls count), the calling thread's small blocks come
// from chunks of its own, given back (to the process's pool of them) only
// when all their blocks are freed: for building large structures whose
// blocks mostly live and die together, such as a document being read or the
// record a save writes. A block that outlives the rest keeps its chunk.
// Blocks so made are freed, resized and measured like any other, on any
// thread.
void sysmem_arena_begin(void) KIV_NOEXCEPT;
void sysmem_arena_end(void) KIV_NOEXCEPT;
// Between these (nested calls count, from any thread), a slab of arena
// chunks whose last chunk is given back goes back to the system rather than
// being kept for the next reader: for a reader that frees the records it
// read while it builds what they describe, so the two are not resident
// whole at once.
void sysmem_arena_release_begin(void) KIV_NOEXCEPT;
void sysmem_arena_release_end(void) KIV_NOEXCEPT;
// About `bytes` of the heap that the calling thread is about to fill (at
// most 16 MB), made present now in one call rather than a page fault at a
// time as the blocks cut from it are first written: for a large load whose
// size is known before it starts. Asking for more than will be used keeps
// the excess resident for nothing. Any thread: the room is where that
// thread's next blocks come from.
void sysmem_heap_prepare(size_t bytes) KIV_NOEXCEPT;

// ---- Dictionaries and attributes

// A new dictionary in read-only mode from the start (what dictionary_new
// and dictionary_readonly(d, 1) give, without the mutex the first makes and
// the second then leaves unused): for records one thread builds, reads and
// frees on its own. Null when memory ran out. Any thread.
t_dictionary *dictionary_new_unlocked(void) KIV_NOEXCEPT;
// A dictionary as dictionary_new_unlocked makes, already holding n key and
// value pairs (pairs[2i] a symbol atom, the key; pairs[2i + 1] its value,
// owned as an append owns it), in their order, as n appends in a row would
// give, in one block with the dictionary: for records built whole at once.
// Null when memory runs out or n is past what one block holds; the values
// are then still the caller's. Any thread.
t_dictionary *dictionary_new_unlocked_filled(const struct atom *pairs, long n) KIV_NOEXCEPT;

// The keys in the order they came (as dictionary_getkeys_ordered), written
// to the caller's room when they fit its capacity; gives their count (the
// room is left alone when it is larger than the capacity), -1 for no
// dictionary. For the readers that take a record's few keys once, without
// a block of their own each time. Thread as the dictionary allows.
long dictionary_keys_into(t_dictionary *d, struct symbol **room, long capacity) KIV_NOEXCEPT;

// object_attr_getvalueof for a caller that has found the attribute the name
// leads to on x itself (not through a box): runs its getter on the
// attribute's target without finding the attribute again. Thread as the
// getter allows.
t_kiv_err object_attr_getvalueof_found(void *x, struct symbol *name, t_object *attr, long *ac,
                                       struct atom **av) KIV_NOEXCEPT;

// object_attr_setvalueof for a caller that has found the attribute the name
// leads to on x itself (object_attr_get(x, name), not through a box): runs
// its setter on the attribute's target, marks it modified and notifies as
// object_attr_setvalueof does, without finding the attribute again. Thread
// as the setter allows.
t_kiv_err object_attr_setvalueof_found(void *x, struct symbol *name, t_object *attr, long ac,
                                       struct atom *av) KIV_NOEXCEPT;

// object_attr_getlong with the attribute found once: the value of x's
// attribute as an integer, 0 when x has no attribute of that name or its
// getter fails. For readers that ask an attribute object for one of its own
// attributes on every change (a box reading "paint" from the attribute that
// changed), where most attributes have none. Thread as the getter allows.
t_atom_long object_attr_getlong_found(void *x, struct symbol *name) KIV_NOEXCEPT;

// Nonzero when x surely has no attribute of the name, neither its own, nor its
// class's, nor through a box: neither attribute table ever held the name
// (their key filters) and the class answers no attribute of its own making.
// 0 when a look-up must tell. Lets a reader of an attribute's attribute
// that most attributes lack skip the look-up. Thread as object_attr_get.
long object_attr_surely_absent(void *x, struct symbol *name) KIV_NOEXCEPT;

// Whether any object is attached to x to hear its notices (itself, when it
// hears its own, not counted). For a maker that would repeat a set nobody
// else can hear yet. Any thread; the answer may change at once.
long object_hasclients(void *x) KIV_NOEXCEPT;

// ---- The JSON writer (a writer is used by one thread at a time)

// While a hook is set (null clears it), an object value of a class the
// writer does not write itself (one it would write as its class name) is
// first offered to hook(x, object, context), which answers nonzero when it
// wrote the value. For writers of values too large to build whole first: a
// save makes each box's record, writes it and frees it before the next.
typedef long (*jsonwriter_object_fn)(struct _jsonwriter *x, t_object *o, void *context);
void jsonwriter_setobjecthook(struct _jsonwriter *x, jsonwriter_object_fn hook, void *context) KIV_NOEXCEPT;
// A dictionary written entry by entry, as jsonwriter_writedictionary writes
// one: open (which gives what close needs), then for each entry its key and
// its value (jsonwriter_writeatom or the like), and close.
t_atom_long jsonwriter_opendictionary(struct _jsonwriter *x) KIV_NOEXCEPT;
void jsonwriter_writekey(struct _jsonwriter *x, struct symbol *key) KIV_NOEXCEPT;
void jsonwriter_closedictionary(struct _jsonwriter *x, t_atom_long opened) KIV_NOEXCEPT;
// An array written element by element, as jsonwriter_writeatomarray writes
// one: open, then before each element jsonwriter_nextelement (which tells
// the first from the others by index), the element, and close.
void jsonwriter_openarray(struct _jsonwriter *x) KIV_NOEXCEPT;
void jsonwriter_nextelement(struct _jsonwriter *x, t_atom_long index) KIV_NOEXCEPT;
void jsonwriter_closearray(struct _jsonwriter *x) KIV_NOEXCEPT;

// ---- The JSON reader

// jsonreader_parse_len of a text its caller reads once and frees right
// after (a document read from its file): while the scan goes on, the whole
// pages of the text it has left well behind are given back to the system
// and read as zeros afterwards, so that a large text and the values parsed
// from it are not resident whole at once. jsonreader_errorstring after a
// failed parse still shows the bytes before the fault.
t_kiv_err jsonreader_parse_len_once(struct _jsonreader *x, char *text, t_atom_long length, t_atom *out) KIV_NOEXCEPT;

typedef struct _jsonrecords t_jsonrecords;
// jsonreader_parse_len_once of a patcher document whose box and cord
// records one reader alone reads, each once, after the parse: each
// dictionary in the arrays under "boxes" and "lines" of the top object's
// "patcher" dictionary is kept in compact form, its place in the array held
// by a stand-in atom (type A_NOTHING, its word the record's number from 1:
// never an atom a parse gives), so that the parsed document takes less
// than its text. *records is null when nothing
// was kept (always after a failure); otherwise the caller keeps it while the
// document is read and frees it with jsonrecords_free. The document's other
// values, its key order and a failure's error text are what
// jsonreader_parse_len_once gives. When the records cannot be begun the
// parse keeps nothing.
t_kiv_err jsonreader_parse_len_once_keeping(struct _jsonreader *x, char *text, t_atom_long length, t_atom *out,
                                            struct _jsonrecords **records) KIV_NOEXCEPT;
// Whether the atom stands for a record of these (one not yet made for the
// last time); 0 for a null r.
long jsonrecords_holds(const struct _jsonrecords *r, const t_atom *a) KIV_NOEXCEPT;
// The dictionary the atom stands for into *out, made as the parse would
// have made it (the caller owns it). With release nonzero it is made for the
// last time: the atom stands for nothing afterwards and the record's memory
// may go back. 0; -1 for an atom that stands for no record of these; -4 when
// memory ran out (nothing made).
t_kiv_err jsonrecords_make(struct _jsonrecords *r, const t_atom *a, long release, t_atom *out) KIV_NOEXCEPT;
// Frees a dictionary jsonrecords_make or a parse made, as a dictionary
// holding it would: its values and the dictionary itself directly while nothing is
// attached to them, through object_free otherwise. Main thread.
void jsonrecords_release(t_atom *made) KIV_NOEXCEPT;
void jsonrecords_free(struct _jsonrecords *r) KIV_NOEXCEPT;

// ---- Paths and file lookup (main thread)

// A plain folder gives its own id and an empty name; a file or package the
// id of its folder and its name. -1 when the reference cannot be read.
short pathname_fromfsref(short *path, char *name, const t_fsref *fsref) KIV_NOEXCEPT;
// Builds the folder named by the symbol's text (kind 0 and 2: start-up
// list, 1: search list, 3: help list); nothing when it names no folder.
void path_makefromsymbol(long kind, struct symbol *name, short recursive) KIV_NOEXCEPT;
// Appends a non-recursive node whose root is the search list's first folder
// (the folder itself while the list is empty); 1 or 0 as pathlink_append.
short path_addsearchpath(short path, short parent) KIV_NOEXCEPT;
// The number of folders in the list.
long path_listcount(t_pathlink *list) KIV_NOEXCEPT;
// The name as a pathname, the collectives, then the caller's list. 0 also
// for a collective entry that asked the lookup to go on and no other hit.
short locatefile_pathlist(struct _pathlink *list, char *name, short *outvol, t_fourcc *outtype,
                          const t_fourcc *filetypelist, short numtypes) KIV_NOEXCEPT;

// ---- File types

// 1 when the named item is a package: a folder whose name ends in a
// registered suffix (".app", ".kvo"); suffix (KIV_SUFFIX_CHARS bytes, may
// be null) gets "." and its extension, *type (may be null) the suffix's
// type. 0 otherwise.
short fileformat_ispkg(const char *name, short path, char *suffix, t_fourcc *type) KIV_NOEXCEPT;
// The same for a file reference; *extension (may be null) gets the
// extension without its point.
short fileformat_ispackage(t_fileref *ref, struct symbol **extension, t_fourcc *type) KIV_NOEXCEPT;
// fileusage_addfile with a file type: "#CX" addfile flags name path type.
void fileusage_addfiletype(void *buffer, long flags, struct symbol *name, short path, t_fourcc type) KIV_NOEXCEPT;

// ---- Spawned tasks (main thread; see kiv/qelem.h)

// A task run again and again on the main thread until its function answers
// a negative number; front puts its first turn before the queue's others.
struct object *spawn_new(void *target, method task_fn, method free_fn, struct symbol *s, short argc,
                         struct atom *argv, short front) KIV_NOEXCEPT;
// Marks the task killed; it is freed at its next turn. Null does nothing.
void spawn_kill(struct object *task) KIV_NOEXCEPT;

// ---- Data

// Sets the processing instruction written after the declaration.
void xmltree_document_createprocessinginstruction(t_xmltree_document *x, struct symbol *target,
                                                  struct symbol *data) KIV_NOEXCEPT;
// Read and write through the "yaml" object's methods (dictionary_yaml_init):
// their results (0 success; a successful read leaves a new dictionary in
// *out that the caller owns). -1 when there is no "yaml" object or it lacks
// the method. The program's class reads a mapping into a read-only
// dictionary (keys in document order; sequences become atom arrays, plain
// scalars numbers, true and false 1 and 0, null a nothing atom, other text
// and quoted scalars string objects; an empty file an empty dictionary) and
// writes symbols that would read back as something else in quotes. A
// document that is not a mapping, does not parse, nests deeper than
// JSONREADER_MAXDEPTH or expands (through aliases) beyond a million values
// gives -1 after "dictionary_read_yaml error in %s:\n%s\n" in the system
// log; a dictionary nesting too deep to write gives -1 after
// "dictionary_write_yaml error in %s:\n%s\n".
t_kiv_err dictionary_read_yaml(const char *name, short path, t_dictionary **out) noexcept;
t_kiv_err dictionary_write_yaml(t_dictionary *d, const char *name, short path) noexcept;
// atombuf_totext_flags for text that is stored and read again (a box's text
// in a saved document): a float whose usual trimmed text would read back as
// another number is written in the shortest plain decimal form that reads
// back exactly; every other atom is written as atombuf_totext_flags writes
// it.
short atombuf_totext_exact(const t_atombuf *x, t_handle h, t_atom_long *size, long flags);
// The text atombuf_totext_flags writes, in a block of its own that ends
// in a zero byte (free it with sysmem_freeptr), with its length in *size
// when size is given; null when it cannot be had.
char *atombuf_totext_block(const t_atombuf *x, t_atom_long *size, long flags) KIV_NOEXCEPT;
// atombuf_totext_block's text written into the caller's room when it fits
// there with its terminator (capacity bytes), else in a new block the
// caller frees; gives the room or the block, null without memory (*size 0).
// For a box's text, which its text field copies into a block of its own.
char *atombuf_totext_room(const t_atombuf *x, char *room, size_t capacity, t_atom_long *size,
                          long flags) KIV_NOEXCEPT;

// ---- Objects

// Objects of the class hear their own notifications from the start, as
// object_obex_autostimulate_set(x, 1) would make them, yet get no obex when
// made: one is made (hearing itself) when something first stores in it.
// For a class made by the thousand whose objects seldom need an obex (the
// box's text field). One class at a time; main thread, while the class is
// built.
struct kivclass;
void obex_hearself_lazily(struct kivclass *c) KIV_NOEXCEPT;

// ---- Attributes

// Sets or clears the attribute's "invisible" flag. -1 when the object has
// no such attribute, else 0.
t_kiv_err object_attr_setinvisible(void *x, struct symbol *name, long flag) KIV_NOEXCEPT;

// A count that moves whenever an attribute is added to a class, or added
// to, deleted from or chucked from an object that is not a box (an
// attribute's own attributes among them) through the calls of kiv/attr.h.
// What is derived from a class's attributes and their own attributes
// stays true while the count read before deriving it has not moved. Any
// thread.
uint64_t attr_tables_changes(void) KIV_NOEXCEPT;

// ---- The plug-in loader's capture of standard error

// The capture file that receives the standard error stream while a plug-in
// bundle's executable loads: made on the first call since its text was last
// posted, with mkstemp in the program's private temporary folder (in the
// system's temporary folder while that cannot be had), and kept open by its
// descriptor, so the text is read back through the very file that received
// it whatever happens to the name meanwhile. install_postredirect posts the
// text and deletes the file. The descriptor, or -1 when no file can be made.
// Main thread.
int postredirect_file(void) KIV_NOEXCEPT;

// ---- Outlets

// Tells the outlet that its connection records were changed in place by
// other means than outlet_add and outlet_rm (the patcher re-orders a box's
// connections by relinking them): sends follow them as they now stand.
// Takes the lock of connection changes (recursive: the caller may hold
// it). Nothing for what is not an outlet.
void outlet_connections_changed(void *outlet);

// Calls fn(receiver, arg) for the receiver of each of the outlet's
// connections in serving order, as a send serves them: a connection removed
// before its turn is skipped, one made meanwhile is not called. For an
// object that serves its outlet's receivers itself (a named relay). The
// outlet must be one made by the kernel (or null: nothing).
void outlet_foreach_receiver(void *outlet, void (*fn)(void *receiver, void *arg), void *arg);

// ---- Replacing documents

// Writes the text of the handle as the file name in path (sysfile_writetextfile
// with the flags) into a new file beside it, which replaces the old file only
// once it is written whole: on any failure the old file stays as it was.
// A link is never written through (see sysfile_replace_begin). 0, or the
// error. Main thread.
t_kiv_err sysfile_replacewithtext(const char *name, short path, t_handle text, long flags);
// The same for a document saved by the user to its own file, the one it was
// opened from or the one the user named: a symbolic link there is the
// user's and is followed, so the file it names is replaced and the link
// stays. Never for a file a document names itself. Main thread.
t_kiv_err sysfile_replaceowndocument(const char *name, short path, t_handle text, long flags);
// The same for size bytes written as they are (a binary document). Any
// thread.
t_kiv_err sysfile_replacewithbytes(const char *name, short path, const void *bytes, t_ptr_size size);

// ---- The message debugger

// Non-zero while the message debugger holds execution in its stop loop:
// objects on the paused message stack must not be freed meanwhile. Any
// thread.
long msg_debug_intraceloop(void);

KIV_END_C

#ifdef __cplusplus
// ---- The text lexer (C++ linkage: the kernel's own declaration)

// Switches message text to the old lexer (non-zero) or back; gives the
// former setting. Main thread.
long cmdlex_setoldreadatom(long on);

// ---- A dictionary's keys in order, held on the stack when they are few (a
// box record's), else in a block of their own.
class DictionaryKeys {
public:
    explicit DictionaryKeys(t_dictionary *d)
    {
        count_ = dictionary_keys_into(d, near_, kNear);
        if (count_ < 0) {
            count_ = 0;
        } else if (count_ > kNear) {
            count_ = 0;
            if (dictionary_getkeys_ordered(d, &count_, &far_) != 0 || !far_)
                count_ = 0;
        }
    }
    ~DictionaryKeys()
    {
        if (far_)
            dictionary_freekeys(nullptr, count_, far_);
    }
    DictionaryKeys(const DictionaryKeys &) = delete;
    DictionaryKeys &operator=(const DictionaryKeys &) = delete;
    long size() const { return count_; }
    t_symbol *const *begin() const { return far_ ? far_ : near_; }
    t_symbol *const *end() const { return begin() + count_; }

private:
    static constexpr long kNear = 32;
    t_symbol *near_[kNear];
    t_symbol **far_ = nullptr;
    long count_ = 0;
};
#endif

#endif
