// Device files: little-endian blocks of a four-character tag, a size and
// the data, read forward only. "hkpf" tells the device's kind, "ptch"
// holds the patch: patcher text, or for a frozen device a whole
// collective whose main entry is the patcher and whose other entries are
// the files it uses.
//
// A block's size is outside data: one that passes the end of the file is a
// short read, refused before anything is allocated for it.
#include <cstring>

#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/json.h"
#include "kiv/sysmem.h"
#include "patcher/collectives/xpcoll_internal.h"

namespace {

// Turns a device file into a patcher in two calls. loader_loadhkvd_tohandle scans the open file
// for the kind block, notes the kind, then scans on for the patch block and hands its bytes to the
// caller in a handle. lowload_jpatcher_fromhkvd_data takes such bytes, unwraps a collective if
// they hold one, asks the application about the version and has the document loader build the
// patcher. Both scans use loader_loadhkvd_nextblock_oftype, which never goes back, so the kind has
// to be asked for before the patch. The kind and a frozen device's collective also go into the
// dictionary given by fileutils_get_hkvd_info.
constexpr t_fourcc kTagKind = fileformat_fourcc("hkpf");
constexpr t_fourcc kTagPatch = fileformat_fourcc("ptch");
constexpr t_atom_long kDefaultMajor = 5;
constexpr t_atom_long kDefaultMinor = 1;
constexpr t_atom_long kDefaultRevision = 8;

// Four bytes or failure: a read that succeeds near the end of the file but brings fewer bytes
// counts as failed, so no half-filled word is decoded.
bool read_word(t_filehandle fh, unsigned char *word)
{
    t_ptr_size count = 4;
    return sysfile_read(fh, &count, word) == 0 && count == 4;
}

// The first character goes to the top byte, so "hkpf" becomes 0x686B7066 and can be compared with
// the fileformat_fourcc constants.
t_fourcc tag_of(const unsigned char *b)
{
    return (static_cast<t_fourcc>(b[0]) << 24) | (static_cast<t_fourcc>(b[1]) << 16) |
           (static_cast<t_fourcc>(b[2]) << 8) | static_cast<t_fourcc>(b[3]);
}

// The reverse byte order of tag_of: the bytes 04 00 00 00 give 4. Each byte is widened before its
// shift, so a top byte of 0x80 or more does not overflow a signed int.
uint32_t size_of(const unsigned char *b)
{
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}

bool known_kind(t_fourcc kind)
{
    return kind == fileformat_fourcc("aaaa") || kind == fileformat_fourcc("mmmm") || kind == fileformat_fourcc("iiii");
}

// Records the device's kind in the information of the device load under
// way.
void note_kind(t_handle data, uint32_t size)
{
    if (size < 4)
        return;
    t_fourcc kind = tag_of(reinterpret_cast<const unsigned char *>(*data));
    // An unknown kind is dropped without an error, and the caller goes on to the patch block.
    if (!known_kind(kind) || !fileutils_is_lowload_hkvd(nullptr))
        return;
    if (t_dictionary *info = fileutils_get_hkvd_info())
        dictionary_appendlong(info, gensym("hkvdtype"), static_cast<t_atom_long>(kind));
}

// The application's answer to the patcher's version: true refuses it. No
// application, no refusal.
bool version_refused(const char *text, long length)
{
    // Whatever keeps the version from being read (no text, no parser, a parse error, no
    // "appversion") ends in false, so only an explicit answer from the application stops a load.
    if (!text || length <= 0)
        return false;
    t_jsonreader *reader = jsonreader_new();
    if (!reader)
        return false;
    t_atom parsed;
    // Gives the atom a defined type in case the parser leaves it untouched.
    atom_setlong(&parsed, 0);
    t_kiv_err err = jsonreader_parse_len(reader, text, length, &parsed);
    object_free(reader);
    auto *d = !err && atom_gettype(&parsed) == A_OBJ ? static_cast<t_object *>(atom_getobj(&parsed)) : nullptr;
    if (!d)
        return false;
    bool refused = false;
    t_object *patcher = nullptr;
    t_object *version = nullptr;
    t_object *app = gensym("kiv")->s_thing;
    t_symbol *check = gensym("checkpatcherversion");
    if (object_classname_compare(d, gensym("dictionary")) &&
        dictionary_getdictionary(reinterpret_cast<t_dictionary *>(d), gensym("patcher"), &patcher) == 0 && patcher &&
        dictionary_getdictionary(reinterpret_cast<t_dictionary *>(patcher), gensym("appversion"), &version) == 0 &&
        version && app && zgetfn(app, check)) {
        auto *v = reinterpret_cast<t_dictionary *>(version);
        t_atom_long major = kDefaultMajor;
        t_atom_long minor = kDefaultMinor;
        t_atom_long revision = kDefaultRevision;
        // A number the file lacks takes its default: an "appversion" with only major 8 is checked
        // as 8, 1, 8.
        dictionary_getdeflong(v, gensym("major"), &major, kDefaultMajor);
        dictionary_getdeflong(v, gensym("minor"), &minor, kDefaultMinor);
        dictionary_getdeflong(v, gensym("revision"), &revision, kDefaultRevision);
        refused = object_method(app, check, major, minor, revision) != nullptr;
    }
    // Freed only here because patcher and version were looked up inside d.
    object_free(d);
    return refused;
}

// A frozen device: its collective, mounted, holding a reference for the
// length of the load, and the text of its main entry.
struct Frozen {
    t_xpcoll *coll = nullptr;
    char *text = nullptr;
    long length = 0;
};

// 1: the data is a collective, opened (and frozen filled); 0: not one; -1:
// one that cannot be opened.
int open_frozen(t_symbol *name, const char *data, uint32_t size, Frozen &frozen)
{
    t_fourcc type = 0;
    if (!fileformat_sniffdata(data, size, &type, nullptr, 0) || type != kTypeCollective)
        return 0;
    // The collective gets its own copy of the bytes, since the file opened on the handle takes it
    // over while data stays the caller's.
    t_handle h = sysmem_newhandle(size);
    t_filehandle fh = nullptr;
    if (h)
        std::memcpy(*h, data, size);
    if (!h || sysfile_openhandle(h, SYSFILE_OWNHANDLE, &fh) != 0) {
        sysmem_freehandle(h);
        return 0;  // read as plain text
    }
    // Once this succeeds the file goes with the collective, so fh is closed here only on failure.
    frozen.coll = xpcoll_opensysfile(name ? name->s_name : "", kTypeCollective, fh, 0, 0, nullptr);
    if (!frozen.coll) {
        sysfile_close(fh);
        return -1;
    }
    // Paired with the xpcoll_dereference at the end of lowload_jpatcher_fromhkvd_data.
    xpcoll_reference(frozen.coll);
    t_filehandle entry = nullptr;
    if (xpcoll_openfile(nullptr, frozen.coll->vol, &entry, READ_PERM) == 0) {
        t_ptr_size n = 0;
        sysfile_geteof(entry, &n);
        // The text is a new block that the caller frees. If reading fails, length stays 0 and the
        // result is still 1.
        if (sysfile_readtoptr(entry, &frozen.text) == 0)
            frozen.length = static_cast<long>(n);
        sysfile_close(entry);
    }
    return 1;
}

// Leaves the collective in two places: the table that is bound while the patcher is built, and the
// information of the device load, where "frozen" is set as well.
void store_frozen(t_hashtab *table, t_xpcoll *coll)
{
    hashtab_storeflags(table, gensym("vol"), reinterpret_cast<void *>(static_cast<t_ptr_int>(coll->vol)), 2);
    hashtab_storeflags(table, gensym("collective"), coll, 1);
    if (t_dictionary *info = fileutils_get_hkvd_info()) {
        dictionary_appendobject_flags(info, gensym("collective"), &coll->ob, DICTIONARY_FLAG_REFERENCE);
        dictionary_appendlong(info, gensym("frozen"), 1);
    }
}

}  // namespace

// The file must stand at the start of a block. On entry *tag is the wanted tag, or 0 for whichever
// block comes next; on success it is the tag found, the file stands after the block's data and the
// caller owns *data. A failed search leaves 0, 0 and null.
short loader_loadhkvd_nextblock_oftype(t_filehandle fh, t_fourcc *tag, uint32_t *size, t_handle *data)
{
    if (!tag || !size || !data)
        return -1;
    t_fourcc wanted = *tag;
    *tag = 0;
    *size = 0;
    *data = nullptr;
    unsigned char word[4];
    if (!fh || !read_word(fh, word))
        return -1;
    t_fourcc found = tag_of(word);
    uint32_t length = 0;
    // Each pass starts with a tag already read and reads its size. Looking for "ptch" in "hkpf",
    // 4, "aaaa", "ptch" skips 4 bytes and then reads the next tag. A pass uses up at least eight
    // bytes, so blocks of size 0 cannot hold the loop in place.
    for (;;) {
        if (!read_word(fh, word))
            return -1;
        length = size_of(word);
        if (!wanted || found == wanted)
            break;
        if (sysfile_setpos(fh, SYSFILE_FROMMARK, static_cast<t_ptr_int>(length)) != 0 || !read_word(fh, word))
            return -1;
        found = tag_of(word);
    }
    t_ptr_size pos = 0;
    t_ptr_size eof = 0;
    // Subtracting after the pos > eof test cannot wrap, as pos + length might. With eof 20 and pos
    // 8, a length of 12 passes and 13 is refused.
    if (sysfile_getpos(fh, &pos) != 0 || sysfile_geteof(fh, &eof) != 0 || pos > eof || length > eof - pos)
        return -1;
    t_handle h = sysmem_newhandle(length);
    if (!h)
        return -1;
    t_ptr_size count = length;
    if (length && (sysfile_read(fh, &count, *h) != 0 || count != length)) {
        sysmem_freehandle(h);
        return -1;
    }
    *tag = found;
    *size = length;
    *data = h;
    return 0;
}

extern "C" short loader_loadhkvd_tohandle(const char *name, short path, t_handle *h) noexcept
{
    if (!h)
        return -1;
    *h = nullptr;
    t_filehandle fh = nullptr;
    if (!name || path_opensysfile(name, path, &fh, READ_PERM) != 0)
        return -1;
    t_fourcc tag = kTagKind;
    uint32_t size = 0;
    t_handle data = nullptr;
    // A failed search for the kind is not reported by itself; the result depends on the patch
    // block alone.
    if (loader_loadhkvd_nextblock_oftype(fh, &tag, &size, &data) == 0) {
        note_kind(data, size);
        sysmem_freehandle(data);
    }
    // The tag has to be set again because the first search overwrote it.
    tag = kTagPatch;
    data = nullptr;
    short result = loader_loadhkvd_nextblock_oftype(fh, &tag, &size, &data) == 0 ? 0 : -1;
    sysfile_close(fh);
    if (result == 0)
        *h = data;
    return result;
}

extern "C" t_object *lowload_jpatcher_fromhkvd_data(t_symbol *name, const char *data, uint32_t size,
                                                    t_hashtab *prototype) noexcept
{
    Frozen frozen;
    const char *text = data;
    long length = data ? static_cast<long>(size) : 0;
    if (data && size) {
        int opened = open_frozen(name, data, size, frozen);
        if (opened < 0)
            return nullptr;
        if (opened > 0) {
            text = frozen.text;
            length = frozen.length;
        }
    }
    t_object *patcher = nullptr;
    if (!version_refused(text, length)) {
        t_hashtab *table = prototype ? prototype : hashtab_new(0);
        if (table && frozen.coll)
            store_frozen(table, frozen.coll);
        const xpcoll_document_hooks &loader = xpcoll_document();
        loader.bulk_load_begin();
        t_symbol *next = gensym("##nextobexprototype##");
        // The old binding is kept and put back after the load, so a load started inside another
        // one does not lose the outer table.
        t_object *previous = next->s_thing;
        next->s_thing = reinterpret_cast<t_object *>(table);
        patcher = loader.lowload_jpatcher_frombuffer(text, length);
        next->s_thing = previous;
        loader.bulk_load_end();
        // Only a table made here is disposed of. A prototype stays the caller's, with the entries
        // of store_frozen added.
        if (table && !prototype)
            hashtab_chuck(table);
    }
    if (frozen.coll)
        xpcoll_dereference(frozen.coll);
    sysmem_freeptr(frozen.text);
    return patcher;
}
