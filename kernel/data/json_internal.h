// Cross-file internals of the JSON reader and writer: their records, and
// the bounded form of the reader's error text.
#ifndef KIV_KERNEL_DATA_JSON_INTERNAL_H
#define KIV_KERNEL_DATA_JSON_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernel/unexported.h"
#include "kiv/class.h"
#include "kiv/json.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

// One entry of the reader's stack (small header: message list and magic
// word only).
struct _jsonreader_stack_entry {
    void *e_messlist;
    t_ptr_int e_magic;
    t_jsonreader *e_reader;        // the owning reader
    int32_t e_kind;                // JSONREADER_MODE_*
    t_atom_long e_count;           // atoms held
    t_atom *e_atoms;               // a memory block of e_capacity atoms
    t_atom_long e_capacity;        // starts at 8, doubles
};

// The reader. The stack is an array of entries, top last; entries above
// the top stay allocated for reuse by the next push of the same parse, so
// a parse makes no entry per value. The reader is used by one thread at a
// time.
struct _jsonreader {
    t_object r_ob;
    const unsigned char *r_text;   // the text being read (kept for the error text)
    t_atom_long r_length;          // bytes to scan
    t_atom_long r_position;        // the byte being examined; where the parse stopped
    int32_t r_state;               // 0 to 29, or the action code that ended a number
    t_symbol *r_key;               // the key most recently read
    t_jsonreader_stack_entry **r_stack;
    t_atom_long r_stackcount;      // live entries
    t_atom_long r_stackmade;       // entries allocated (live and reusable)
    t_atom_long r_stackcapacity;   // room in r_stack
    t_atom_long r_lastresult;      // 0 or -1; tells entries whether to free their values
    t_atom_long r_line;            // from 1
    t_atom_long r_linestart;
    t_atom_long r_character;       // see jsonreader_errorstring
    t_atom_long r_finalmode;       // kind of the top entry when the parse stopped; -1: none
    char *r_buffer;                // the token being read
    t_atom_long r_bufferlength;
    t_atom_long r_buffercapacity;
    t_atom_long r_escaped;         // the string held a backslash-u escape
    t_atom_long r_deep;            // a pre-scan met nesting deeper than 10
    // Beyond the record proper:
    uint32_t r_hex;                // the backslash-u escape being read
    t_atom_long r_depth;           // open objects and arrays
    t_atom_long r_toodeep;         // the parse stopped at JSONREADER_MAXDEPTH
    struct jsonreader_prescan *r_prescan;  // the objects of a large text whose counts matter
    t_atom_long r_prescancount;
    t_atom_long r_prescancursor;
    t_atom_long r_prescandone;     // the table was built (or could not be) for this parse
    t_symbol *r_keys[256];         // keys met before, by a hash of their text (symbols never go)
    uint32_t r_keylengths[256];    // the length of each key's text
    t_atom_long r_once;            // the caller reads the text once: its front may be given back
    t_atom_long r_discardat;       // the position at which the scan next gives text back
    t_atom_long r_discarded;       // bytes at the text's front given back so far
    t_atom_long r_pairs;           // while the scan runs: each object's pairs wait on its
                                   // dictionary entry (key symbol, value, ...) until it closes
    struct _jsonrecords *r_records;  // while a parse keeps a document's box and cord records
    t_atom_long r_keeping;         // a record to be kept is being read: its values are written
                                   // into the records as they close, not made
};

// What the hash-size pre-scan found for the object opening at pos.
struct jsonreader_prescan {
    t_atom_long pos;
    t_atom_long colons;            // ":" at the object's own level
    t_atom_long depth;             // open braces on entry, this one included
    t_atom_long maxdepth;          // the deepest brace level met inside
};

// The writer.
struct _jsonwriter {
    t_object w_ob;
    t_atom_long w_level;           // current nesting level
    t_handle w_output;             // the text, always ending with 0x00
    t_atom_long w_length;          // text bytes (the write position)
    t_atom_long w_entries;         // 0 before the first entry of the dictionary being written
    char w_detached;               // the caller owns the output
    char w_failed;                 // the output could not grow: later text is dropped
    t_atom_long w_capacity;        // bytes the output handle holds
    jsonwriter_object_fn w_hook;   // offered the objects the writer does not know (may be null)
    void *w_hookcontext;
};

// The compact records a parse keeps (see jsonreader_parse_len_once_keeping).
// Empty records; null when memory runs out.
t_jsonrecords *jsonrecords_new();
// Keeps the value (a dictionary, with everything in it) in compact form
// and sets *standin to the atom that stands for it: 1; the value is still
// the caller's. 0 (nothing kept) for a value of a shape the parse does not
// give; -1 when memory runs out.
int jsonrecords_keep(t_jsonrecords *r, const t_atom *value, t_atom *standin);
// Keeps the n pairs of an object not made yet (key symbol, value, ...) as
// jsonrecords_keep keeps the dictionary dictionary_new_filled would make
// of them with slotcount, sparing that dictionary; the values are still
// the caller's; a value may stand for one written (see
// jsonrecords_put_string), and those written are then forgotten. 0
// (nothing kept) for pairs no fill would take (none, or too many), else as
// jsonrecords_keep.
int jsonrecords_keep_pairs(t_jsonrecords *r, unsigned long slotcount, const t_atom *pairs, t_atom_long n,
                           t_atom *standin);
// The type of an atom standing for a value of the record being read that
// was written into the records as it closed (a_w.w_long says where); no
// such atom is left in what a parse gives.
constexpr short JSONRECORDS_WRITTEN = 0x4000;
// Writes the string object string_new_fromcstring(text, length) would
// make (length > 0, or the text's own), sets *standin to the atom standing
// for it; false when memory runs out.
bool jsonrecords_put_string(t_jsonrecords *r, const char *text, t_atom_long length, t_atom *standin);
// Writes the container the parse would make of atoms: the read-only
// dictionary dictionary_new_filled(slotcount, atoms, n) (n pairs), or the
// atom array of n atoms owning them; the values may be atoms standing for
// values written before, and are still the caller's. Sets *standin to the
// atom standing for it; false when memory runs out or no such container
// could be made.
bool jsonrecords_put_container(t_jsonrecords *r, bool dictionary, unsigned long slotcount, const t_atom *atoms,
                               t_atom_long n, t_atom *standin);
// The records kept; 0 for null records.
t_atom_long jsonrecords_count(const t_jsonrecords *r);

// The classes; null before their set-up ran. Any thread.
t_kivclass *jsonreader_class();
t_kivclass *jsonwriter_class();

// jsonreader_errorstring into a buffer of size bytes, the key names cut so
// that the whole text fits (UTF-8 sequences are not split).
void jsonreader_errorstring_sized(t_jsonreader *x, const char *text, char *out, size_t size);

// Room for more items in a block of T that holds used of them, doubling its
// capacity (first when it has none); false when memory runs out (the block
// stays as it was). For the reader's and the record keeper's scratch blocks.
template <typename T>
inline bool json_grow(T **block, t_atom_long used, t_atom_long more, t_atom_long *capacity, t_atom_long first)
{
    if (used + more <= *capacity)
        return true;
    t_atom_long want = *capacity ? *capacity * 2 : first;
    while (want < used + more)
        want *= 2;
    auto *fresh = reinterpret_cast<T *>(sysmem_newptr(static_cast<t_ptr_size>(want) * sizeof(T)));
    if (!fresh)
        return false;
    if (used > 0)
        std::memcpy(fresh, *block, static_cast<size_t>(used) * sizeof(T));
    sysmem_freeptr(*block);
    *block = fresh;
    *capacity = want;
    return true;
}

#endif
