// The collective container: chunks of a four-character tag and a
// big-endian length that counts its own 8 header bytes. A 16-byte header
// chunk "kv@c" holds the directory's file offset; the entries' bytes
// follow back to back; the directory chunk "dlst" of one "dire" chunk per
// entry ends the file.
//
// Writing is one pass: bytes are appended as entries are added and only
// the header is rewritten at the end, when the directory's offset is known.
//
// Reading trusts nothing: every length must hold its own header and fit
// the bytes left in its parent (or in the file), every string must end
// inside its chunk, and every entry's bytes must lie inside the file. Only
// a top-level chunk is read into memory, and never more than the file
// holds.
#include <cstring>
#include <ctime>

#include "kernel/files/fileerror.h"
#include "kiv/charset.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/strutil.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"
#include "patcher/collectives/xpcoll_internal.h"

namespace {

constexpr t_fourcc kTagHeader = fileformat_fourcc("kv@c");
constexpr t_fourcc kTagDirectory = fileformat_fourcc("dlst");
constexpr t_fourcc kTagEntry = fileformat_fourcc("dire");
constexpr uint32_t kChunkHeader = 8;
// 8 header bytes plus one 32-bit value.
constexpr uint32_t kNumberChunk = 12;
// 8 header bytes plus the 64-bit directory offset, which is stored as two 32-bit halves.
constexpr uint32_t kHeaderLength = 16;
// The general failure code for everything found wrong here. Errors from the file calls are mostly
// passed on as they come when writing, while the chunk readers turn them into this one.
constexpr t_kiv_err kBad = -1;

// Shifting writes the high byte first whatever the machine's own byte order is: 12 becomes 00 00
// 00 0C.
void put32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// The bytes are read as unsigned because a plain char may be signed, and a byte such as F0 would
// then spread its sign bit over the higher bytes of the result.
uint32_t get32(const char *p)
{
    auto *u = reinterpret_cast<const unsigned char *>(p);
    return (static_cast<uint32_t>(u[0]) << 24) | (static_cast<uint32_t>(u[1]) << 16) |
           (static_cast<uint32_t>(u[2]) << 8) | static_cast<uint32_t>(u[3]);
}

// ---- Writing

// Writes the bytes at the file's position; the collective keeps the first
// error of the whole write.
t_kiv_err write_bytes(t_xpcoll *x, const void *bytes, t_ptr_size n)
{
    t_ptr_size count = n;
    t_kiv_err err = sysfile_write(x->fh, &count, bytes);
    // A write that reports success but stores fewer bytes than asked is an error too, since every
    // later offset would be off.
    if (!err && count != n)
        err = kBad;
    if (err && !x->writeerr)
        x->writeerr = err;
    return err;
}

// Writes only the 8 header bytes, so the value has to be the chunk's full length, or a placeholder
// that xpcoll_writechunk patches later.
t_kiv_err write_tagged(t_xpcoll *x, t_fourcc tag, uint32_t value)
{
    unsigned char bytes[8];
    put32(bytes, tag);
    put32(bytes + 4, value);
    return write_bytes(x, bytes, sizeof bytes);
}

t_kiv_err write_number(t_xpcoll *x, t_fourcc tag, uint32_t value)
{
    unsigned char bytes[kNumberChunk];
    put32(bytes, tag);
    put32(bytes + 4, kNumberChunk);
    put32(bytes + 8, value);
    return write_bytes(x, bytes, sizeof bytes);
}

// The position is stored even on failure, as whatever sysfile_getpos left in a variable that began
// at 0, so the result must be checked before it is used.
t_kiv_err position(t_xpcoll *x, uint64_t *at)
{
    t_ptr_size pos = 0;
    t_kiv_err err = sysfile_getpos(x->fh, &pos);
    *at = pos;
    if (err && !x->writeerr)
        x->writeerr = err;
    return err;
}

t_kiv_err seek(t_xpcoll *x, uint64_t at)
{
    t_kiv_err err = sysfile_setpos_64(x->fh, SYSFILE_FROMSTART, static_cast<int64_t>(at));
    if (err && !x->writeerr)
        x->writeerr = err;
    return err;
}

// Writes at the current position, so the caller must be at offset 0. It runs twice for a file:
// with 0 when the write begins, then with the real offset from xpcoll_writedirectory. Both times
// it writes 16 bytes, so the second run covers the first exactly and leaves the entries' bytes
// alone.
t_kiv_err write_header(t_xpcoll *x, uint64_t directory)
{
    unsigned char bytes[kHeaderLength];
    put32(bytes, kTagHeader);
    put32(bytes + 4, kHeaderLength);
    put32(bytes + 8, static_cast<uint32_t>(directory >> 32));
    put32(bytes + 12, static_cast<uint32_t>(directory));
    return write_bytes(x, bytes, sizeof bytes);
}

// This and direntry_contents give the typed writers the signature that xpcoll_writechunk takes for
// its callback.
t_kiv_err dirchunk_contents(t_xpcoll *x, void *)
{
    return xpcoll_writedirchunk(x);
}

t_kiv_err direntry_contents(t_xpcoll *x, void *entry)
{
    return xpcoll_writedirentry(x, static_cast<t_xpcentry *>(entry));
}

// ---- Reading

void trace_fourcc(t_fourcc type, char *text)
{
    if (type == 0) {
        strncpy_zero(text, "<zero>", 8);
        return;
    }
    for (int i = 0; i < 4; ++i)
        text[i] = static_cast<char>(type >> (24 - 8 * i));
    text[4] = 0;
}

// Bytes left in the file from its position.
bool bytes_left(t_filehandle fh, uint64_t *left)
{
    t_ptr_size pos = 0;
    t_ptr_size eof = 0;
    // A position past the end is refused because the unsigned subtraction below would wrap to a
    // huge count.
    if (sysfile_getpos(fh, &pos) != 0 || sysfile_geteof(fh, &eof) != 0 || pos > eof)
        return false;
    *left = eof - pos;
    return true;
}

// Reads the chunk at the file's position and leaves the position just after it. On failure the
// chunk may be half filled, and xpcoll_getchunk then frees what was allocated.
t_kiv_err read_top(t_xpcoll *x, t_xpcchunk *chunk)
{
    uint64_t left = 0;
    if (!bytes_left(x->fh, &left) || left < kChunkHeader)
        return kBad;
    char head[kChunkHeader];
    t_ptr_size count = kChunkHeader;
    if (sysfile_read(x->fh, &count, head) != 0 || count != kChunkHeader)
        return kBad;
    chunk->tag = get32(head);
    chunk->length = get32(head + 4);
    // Checked before anything is allocated: a length of 4 would wrap when the header is
    // subtracted, and a length of 4 GB in a 100-byte file would ask for memory the file can't
    // fill.
    if (chunk->length < kChunkHeader || chunk->length > left)
        return kBad;
    uint32_t n = chunk->length - kChunkHeader;
    if (n == 0)
        return 0;
    chunk->contents = static_cast<char *>(sysmem_newptr(n));
    if (!chunk->contents)
        return kBad;
    // Set before the read, so that a failed or short read still lets xpcoll_freechunk release the
    // block.
    chunk->owned = true;
    count = n;
    if (sysfile_read(x->fh, &count, chunk->contents) != 0 || count != n)
        return kBad;
    return 0;
}

// Takes the next chunk out of memory the parent already holds. The contents point into the
// parent's block and are not owned, so the parent must not be freed while the sub-chunk is in use.
t_kiv_err read_sub(t_xpcchunk *parent, t_xpcchunk *chunk)
{
    uint32_t size = parent->length - kChunkHeader;
    // The first test keeps the subtraction in the second from wrapping. Leftover bytes too few for
    // a header, such as 3 at the end of the parent, are an error and are not skipped.
    if (parent->pos >= size || size - parent->pos < kChunkHeader)
        return kBad;
    const char *at = parent->contents + parent->pos;
    chunk->tag = get32(at);
    chunk->length = get32(at + 4);
    if (chunk->length < kChunkHeader || chunk->length > size - parent->pos)
        return kBad;
    chunk->contents = chunk->length > kChunkHeader ? const_cast<char *>(at) + kChunkHeader : nullptr;
    // Moves past the whole chunk, header included. With 40 bytes of contents, a position of 12 and
    // a sub-chunk of length 16, the next one is looked for at 28. As a length is at least 8, each
    // call moves forward and the loops over chunk_more end.
    parent->pos += chunk->length;
    return 0;
}

// Relies on a length of at least 8, which both readers guarantee. A smaller one would wrap and
// claim there was more to read.
bool chunk_more(const t_xpcchunk *chunk)
{
    return chunk->pos < chunk->length - kChunkHeader;
}

t_kiv_err chunk_number(const t_xpcchunk *chunk, uint32_t *value)
{
    // This also covers a chunk of bare header, whose contents are null. A longer chunk is accepted
    // and only its first four bytes count.
    if (chunk->length < kNumberChunk)
        return kBad;
    *value = get32(chunk->contents);
    return 0;
}

// Conformed to valid text and cut to kXpcollStringMax bytes.
t_kiv_err chunk_symbol(t_xpcchunk *chunk, t_symbol **out)
{
    char text[kXpcollStringMax];
    if (xpcoll_getchunkstring(chunk, text) != 0)
        return kBad;
    char *conformed = nullptr;
    long size = 0;
    // The conversion works on the text after it was cut to the buffer, so a multi-byte character
    // split by the cut passes through it as well. If it yields nothing, the text is kept as read.
    if (kivstring_conform(text, static_cast<long>(std::strlen(text)), &conformed, &size) && conformed)
        strncpy_zero(text, conformed, sizeof text);
    sysmem_freeptr(conformed);
    *out = gensym(text);
    return 0;
}

void trace_date(uint32_t seconds)
{
    // Zero is treated as no date, since converting it would print a day in 1904.
    if (seconds == 0) {
        cpost("  file mod date is zero\n");
        return;
    }
    // Seconds from 1904 to 1970.
    time_t t = static_cast<time_t>(seconds) - static_cast<time_t>(2082844800LL);
    struct tm tm {};
    gmtime_r(&t, &tm);
    cpost("  file mod date: %d/%d/%d, %d:%d:%d\n", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour,
          tm.tm_min, tm.tm_sec);
}

// The fields of a "dire" chunk: how each is stored and traced.
struct NumberField {
    t_fourcc tag;
    void (*store)(t_xpcentry *, uint32_t);
    void (*trace)(uint32_t);  // null: not traced
};

struct StringField {
    t_fourcc tag;
    void (*store)(t_xpcentry *, t_symbol *);
    // A format with exactly one %s, filled with the symbol's text.
    const char *trace;
};

void trace_fourcc_line(const char *label, uint32_t type)
{
    char text[8];
    trace_fourcc(type, text);
    cpost("  %s: %s\n", label, text);
}

const NumberField kNumberFields[] = {
    {fileformat_fourcc("type"),
     // The 32-bit plug-in type of old is read as the current one.
     [](t_xpcentry *e, uint32_t n) { e->type = n == fileformat_fourcc("xcfm") ? fileformat_fourcc("iLaF") : n; },
     [](uint32_t n) { trace_fourcc_line("filetype", n == fileformat_fourcc("xcfm") ? fileformat_fourcc("iLaF") : n); }},
    {fileformat_fourcc("sz32"), [](t_xpcentry *e, uint32_t n) { e->size = n; },
     [](uint32_t n) { cpost("  size: %ld\n", static_cast<long>(n)); }},
    {fileformat_fourcc("of32"), [](t_xpcentry *e, uint32_t n) { e->offset = n; },
     [](uint32_t n) { cpost("  offset: %ld\n", static_cast<long>(n)); }},
    {fileformat_fourcc("vers"), [](t_xpcentry *e, uint32_t n) { e->version = static_cast<long>(n); },
     [](uint32_t n) {
         if (n)
             cpost("  version: %ld\n", static_cast<long>(n));
     }},
    {fileformat_fourcc("rsrc"), [](t_xpcentry *e, uint32_t n) { e->rsrctype = n; },
     [](uint32_t n) { trace_fourcc_line("resource type", n); }},
    {fileformat_fourcc("rsid"), [](t_xpcentry *e, uint32_t n) { e->rsrcid = static_cast<short>(n); },
     [](uint32_t n) { cpost("  resource id: %d\n", static_cast<short>(n)); }},
    {fileformat_fourcc("crea"), [](t_xpcentry *e, uint32_t n) { e->creator = n; },
     [](uint32_t n) { trace_fourcc_line("creator type", n); }},
    {fileformat_fourcc("cvrs"), [](t_xpcentry *e, uint32_t n) { e->creatorversion = static_cast<long>(n); },
     [](uint32_t n) { cpost("  creator version: %d\n", static_cast<int>(n)); }},
    {fileformat_fourcc("comp"), [](t_xpcentry *e, uint32_t n) { e->compression = static_cast<long>(n); },
     [](uint32_t n) { cpost("  compression data: %lx\n", static_cast<unsigned long>(n)); }},
    {fileformat_fourcc("flag"), [](t_xpcentry *e, uint32_t n) { e->flags = static_cast<long>(n); },
     [](uint32_t n) {
         if (n)
             cpost("  item flags: %lx\n", static_cast<unsigned long>(n));
     }},
    {fileformat_fourcc("mdat"), [](t_xpcentry *e, uint32_t n) { e->moddate = n; }, trace_date},
    {fileformat_fourcc("cksm"), [](t_xpcentry *e, uint32_t n) { e->checksum = static_cast<long>(n); },
     [](uint32_t n) { cpost("  checksum: %ld\n", static_cast<long>(n)); }},
};

const StringField kStringFields[] = {
    {fileformat_fourcc("fnam"), [](t_xpcentry *e, t_symbol *s) { xpcentry_setname(e, s->s_name); }, "  filename: %s\n"},
    {fileformat_fourcc("rnam"), [](t_xpcentry *e, t_symbol *s) { e->rsrcname = s; }, "  resource name: %s\n"},
    {fileformat_fourcc("auth"), [](t_xpcentry *e, t_symbol *s) { e->author = s; }, "  author info: %s\n"},
};

// One sub-chunk of a "dire" chunk into the entry's field; an unknown tag
// is skipped by its length.
t_kiv_err read_field(t_xpcentry *e, t_xpcchunk *field, bool debug)
{
    for (const StringField &f : kStringFields) {
        if (f.tag != field->tag)
            continue;
        t_symbol *s = nullptr;
        if (chunk_symbol(field, &s) != 0)
            return kBad;
        f.store(e, s);
        if (debug)
            cpost(f.trace, s->s_name);
        return 0;
    }
    for (const NumberField &f : kNumberFields) {
        if (f.tag != field->tag)
            continue;
        uint32_t n = 0;
        if (chunk_number(field, &n) != 0)
            return kBad;
        f.store(e, n);
        if (debug)
            f.trace(n);
        return 0;
    }
    return 0;
}

t_kiv_err read_entry(t_xpcoll *x, t_xpcchunk *dire, bool debug)
{
    // Nothing here appends the entry to a list: xpcentry_new is relied on to attach it to the
    // collective, where check_entries later finds it. A failure below therefore leaves a
    // half-filled entry behind, which xpcoll_loaddirectory clears with the rest.
    t_xpcentry *e = xpcentry_new(x);
    if (!e)
        return kBad;
    while (chunk_more(dire)) {
        t_xpcchunk field{};
        field.parent = dire;
        if (xpcoll_getchunk(x, dire, &field) != 0 || read_field(e, &field, debug) != 0)
            return kBad;
    }
    if (debug)
        cpost("-------\n");
    return 0;
}

// Every entry's bytes must lie in the data, between the header and the
// directory: an entry that points elsewhere would otherwise be found and
// then read as whatever lies there.
t_kiv_err check_entries(t_xpcoll *x, uint64_t directory)
{
    bool inside = !patcher_find<t_xpcentry>(x->entries, [directory](t_xpcentry *e) {
        // The sum is made in 64 bits because two 32-bit fields can overflow: offset FFFFFFF0 with
        // size 20 (both hex) gives 100000010, which is refused, where a 32-bit sum would give 10
        // and pass. An entry that ends exactly at the directory is allowed.
        return static_cast<uint64_t>(e->offset) + e->size > directory;
    });
    return inside ? 0 : kBad;
}

t_kiv_err read_directory(t_xpcoll *x, t_xpcchunk *dlst, uint64_t offset, bool debug)
{
    if (dlst->tag != kTagDirectory) {
        if (debug) {
            char text[8];
            trace_fourcc(dlst->tag, text);
            cpost("the first chunk is %s, not dlst, bailing\n", text);
        }
        return kBad;
    }
    while (chunk_more(dlst)) {
        t_xpcchunk sub{};
        sub.parent = dlst;
        if (xpcoll_getchunk(x, dlst, &sub) != 0)
            return kBad;
        if (debug) {
            char text[8];
            trace_fourcc(sub.tag, text);
            cpost("--- chunk type %s:\n", text);
        }
        // Chunks with other tags are passed over, since xpcoll_getchunk has already moved the
        // parent's position beyond them.
        if (sub.tag == kTagEntry && read_entry(x, &sub, debug) != 0)
            return kBad;
    }
    return check_entries(x, offset);
}

}  // namespace

// ---- Reading

t_kiv_err xpcoll_getchunk(t_xpcoll *x, t_xpcchunk *parent, t_xpcchunk *chunk)
{
    if (!chunk)
        return kBad;
    *chunk = t_xpcchunk{};
    chunk->parent = parent;
    t_kiv_err err = parent ? read_sub(parent, chunk) : (x && x->fh ? read_top(x, chunk) : kBad);
    if (err)
        xpcoll_freechunk(chunk);
    return err;
}

// Frees only a block the chunk owns, so it may be called on sub-chunks, on null and more than
// once.
void xpcoll_freechunk(t_xpcchunk *chunk)
{
    if (chunk && chunk->owned)
        sysmem_freeptr(chunk->contents);
    if (chunk) {
        chunk->contents = nullptr;
        chunk->owned = false;
    }
}

// The buffer must hold kXpcollStringMax bytes. It is emptied first, so it is a valid string after
// a failure too.
t_kiv_err xpcoll_getchunkstring(t_xpcchunk *chunk, char *text)
{
    text[0] = 0;
    uint32_t size = chunk->length - kChunkHeader;
    // Besides a string already read, this catches a chunk without contents, whose null pointer
    // would otherwise be used below.
    if (chunk->pos >= size)
        return kBad;
    const char *at = chunk->contents + chunk->pos;
    const void *zero = std::memchr(at, 0, size - chunk->pos);
    if (!zero)
        return kBad;
    size_t n = static_cast<size_t>(static_cast<const char *>(zero) - at);
    // A longer text is cut, not refused, leaving room for the final zero.
    size_t kept = n < kXpcollStringMax - 1 ? n : kXpcollStringMax - 1;
    std::memcpy(text, at, kept);
    text[kept] = 0;
    // The padding after the zero belongs to this string.
    chunk->pos = size;
    return 0;
}

t_kiv_err xpcoll_readheader(t_xpcoll *x, uint64_t *offset)
{
    *offset = 0;
    if (sysfile_setpos(x->fh, SYSFILE_FROMSTART, 0) != 0)
        return kBad;
    t_xpcchunk header{};
    t_kiv_err err = xpcoll_getchunk(x, nullptr, &header);
    // Must come before the contents are used: a chunk of only 8 bytes has null contents, and the
    // two halves of the offset need 8 bytes more.
    if (!err && header.length < kHeaderLength)
        err = kBad;
    if (!err)
        *offset = (static_cast<uint64_t>(get32(header.contents)) << 32) | get32(header.contents + 4);
    xpcoll_freechunk(&header);
    return err;
}

t_kiv_err xpcoll_resdirectory(t_xpcoll *)
{
    // Resource files need a platform resource manager; Linux has none.
    return kBad;
}

t_kiv_err xpcoll_restypedirectory(t_xpcoll *, t_fourcc)
{
    return kBad;
}

// Reads the header for the directory's offset, loads the chunk found there whole and turns its
// sub-chunks into entries. It is all or nothing: any error after the entries began to load empties
// the list.
t_kiv_err xpcoll_loaddirectory(t_xpcoll *x)
{
    if (x->resfile)
        return xpcoll_resdirectory(x);
    bool debug = xpcoll_getdebug() != 0;
    const char *name = x->name ? x->name->s_name : "";
    auto id = reinterpret_cast<unsigned long>(x);
    uint64_t offset = 0;
    t_kiv_err err = xpcoll_readheader(x, &offset);
    if (err) {
        if (debug)
            cpost("xpcoll %lx (%s) error %d getting header\n", id, name, static_cast<int>(err));
        return err;
    }
    if (debug)
        cpost("xpcoll %lx (%s) reading directory: starts at offset %ld\n", id, name, static_cast<long>(offset));
    t_ptr_size eof = 0;
    if (sysfile_geteof(x->fh, &eof) != 0 || offset >= eof ||
        (err = sysfile_setpos_64(x->fh, SYSFILE_FROMSTART, static_cast<int64_t>(offset))) != 0) {
        // The error is still 0 when the size could not be read or the offset lies at or past the
        // end, because the seek in the condition above was then never tried.
        err = err ? err : kBad;
        if (debug)
            cpost("xpcoll %lx (%s) error %d seeking to %ld\n", id, name, static_cast<int>(err),
                  static_cast<long>(offset));
        return err;
    }
    t_xpcchunk dlst{};
    if ((err = xpcoll_getchunk(x, nullptr, &dlst)) != 0) {
        if (debug)
            cpost("xpcoll %lx (%s) error %d getting directory chunk\n", id, name, static_cast<int>(err));
        return err;
    }
    err = read_directory(x, &dlst, offset, debug);
    // The chunk can go now because the entries keep numbers and symbols, not pointers into its
    // block.
    xpcoll_freechunk(&dlst);
    if (err)
        linklist_clear(x->entries);
    else if (debug)
        cpost("---- end of directory for %lx (%s)\n", id, name);
    return err;
}

// ---- Writing

t_kiv_err xpcoll_writechunk(t_xpcoll *x, t_fourcc tag, t_kiv_err (*contents)(t_xpcoll *, void *), void *data)
{
    uint64_t start = 0;
    uint64_t end = 0;
    t_kiv_err err = position(x, &start);
    if (!err)
        err = write_tagged(x, tag, 0);
    if (!err && contents)
        err = contents(x, data);
    if (!err)
        err = position(x, &end);
    if (!err && end - start > UINT32_MAX)
        err = x->writeerr = kBad;
    if (!err)
        err = seek(x, start);
    if (!err)
        err = write_tagged(x, tag, static_cast<uint32_t>(end - start));
    // Back to the end, so that the next chunk follows this one and does not overwrite its
    // contents.
    if (!err)
        err = seek(x, end);
    return err;
}

t_kiv_err xpcoll_writechunkstring(t_xpcoll *x, t_fourcc tag, const char *text)
{
    size_t n = std::strlen(text) + 1;
    // Rounds the text and its zero up to a multiple of 4. "abc" takes 4 bytes and no padding, for
    // a length of 12; "abcd" takes 5 bytes and 3 of padding, for a length of 16.
    size_t padding = (4 - n % 4) % 4;
    if (n + padding > UINT32_MAX - kChunkHeader)
        return x->writeerr = kBad;
    t_kiv_err err = write_tagged(x, tag, static_cast<uint32_t>(kChunkHeader + n + padding));
    static const char zeros[4] = {0, 0, 0, 0};
    if (!err)
        err = write_bytes(x, text, n);
    if (!err && padding)
        err = write_bytes(x, zeros, padding);
    return err;
}

// The tags must match those in kNumberFields and kStringFields, or the value is skipped when the
// file is read. Fields left out here keep what xpcentry_new gave them on reading.
t_kiv_err xpcoll_writedirentry(t_xpcoll *x, t_xpcentry *e)
{
    t_kiv_err err = write_number(x, fileformat_fourcc("type"), e->type);
    if (!err && e->name)
        err = xpcoll_writechunkstring(x, fileformat_fourcc("fnam"), e->name->s_name);
    if (!err)
        err = write_number(x, fileformat_fourcc("sz32"), e->size);
    if (!err)
        err = write_number(x, fileformat_fourcc("of32"), e->offset);
    if (!err)
        err = write_number(x, fileformat_fourcc("vers"), static_cast<uint32_t>(e->version));
    if (!err && e->type == kTypeResource) {
        err = write_number(x, fileformat_fourcc("rsrc"), e->rsrctype);
        if (!err)
            err = write_number(x, fileformat_fourcc("rsid"), static_cast<uint32_t>(static_cast<uint16_t>(e->rsrcid)));
        if (!err && e->rsrcname)
            err = xpcoll_writechunkstring(x, fileformat_fourcc("rnam"), e->rsrcname->s_name);
    }
    if (!err && e->author)
        err = xpcoll_writechunkstring(x, fileformat_fourcc("auth"), e->author->s_name);
    if (!err && e->creator)
        err = write_number(x, fileformat_fourcc("crea"), e->creator);
    if (!err && e->creatorversion)
        err = write_number(x, fileformat_fourcc("cvrs"), static_cast<uint32_t>(e->creatorversion));
    if (!err && e->compression)
        err = write_number(x, fileformat_fourcc("comp"), static_cast<uint32_t>(e->compression));
    if (!err)
        err = write_number(x, fileformat_fourcc("flag"), static_cast<uint32_t>(e->flags));
    if (!err)
        err = write_number(x, fileformat_fourcc("mdat"), e->moddate);
    return err;
}

t_kiv_err xpcoll_writeentry(t_xpcentry *e, t_xpcoll *x)
{
    return xpcoll_writechunk(x, kTagEntry, direntry_contents, e);
}

t_kiv_err xpcoll_writedirchunk(t_xpcoll *x)
{
    t_kiv_err err = 0;
    // The search is used as a loop that can stop: the predicate is true at the first entry that
    // fails, and the error is kept outside it.
    patcher_find<t_xpcentry>(x->entries, [&](t_xpcentry *e) { return (err = xpcoll_writeentry(e, x)) != 0; });
    return err;
}

// The end of the data becomes the directory's offset. With the 16-byte header and one entry of 100
// bytes that is 116: the header is rewritten with 116, then the position returns there and the
// "dlst" chunk is appended.
t_kiv_err xpcoll_writedirectory(t_xpcoll *x)
{
    if (sysfile_setpos(x->fh, SYSFILE_FROMLEOF, 0) != 0)
        return x->writeerr = kBad;
    uint64_t directory = 0;
    t_kiv_err err = position(x, &directory);
    if (!err)
        err = seek(x, 0);
    if (!err)
        err = write_header(x, directory);
    if (!err)
        err = seek(x, directory);
    if (!err)
        err = xpcoll_writechunk(x, kTagDirectory, dirchunk_contents, nullptr);
    return err;
}

// ---- Beginning and ending a write

short xpcoll_beginwritetofilehandle(const char *name, short path, t_filehandle fh, t_xpcoll **out)
{
    if (out)
        *out = nullptr;
    if (!fh || !out || sysfile_seteof(fh, 0) != 0 || sysfile_setpos(fh, SYSFILE_FROMSTART, 0) != 0)
        return -1;
    t_xpcoll *x = xpcoll_new(gensym(name ? name : ""), path, fh, false);
    if (!x)
        return -1;
    xpcoll_temppath_forinstance(x);
    // An offset of 0 holds the place until the end. A file abandoned in this state doesn't load,
    // because the chunk at offset 0 is "kv@c" and read_directory wants "dlst".
    if (write_header(x, 0) != 0) {
        x->fh = nullptr;  // the caller keeps the handle it gave
        sysfile_setobject(fh, nullptr);
        object_free(x);
        return -1;
    }
    *out = x;
    return 0;
}

short xpcoll_beginwrite(const char *name, short path, t_xpcoll **out)
{
    if (out)
        *out = nullptr;
    if (!name || !name[0] || !out)
        return -1;
    // A name no other file has, beside the final one, so the rename that
    // ends the write stays in one folder.
    t_symbol *temp = nullptr;
    for (int i = 0; i < 100 && !temp; ++i) {
        char text[KIV_PATH_CHARS];
        snprintf_zero(text, sizeof text, ".%s.%s.tmp", name, symbol_unique()->s_name);
        if (!path_exists(path, text))
            temp = gensym(text);
    }
    t_filehandle fh = nullptr;
    // When all 100 tries gave a name in use, no file is created and the error is -1.
    short err = temp ? path_createsysfile(temp->s_name, path, kTypeCollective, &fh) : -1;
    if (err || !fh) {
        error("%s: can't create file error %d%s", name, err ? err : -1, fileerror_suffix(err));
        return -1;
    }
    if (xpcoll_beginwritetofilehandle(name, path, fh, out) != 0) {
        sysfile_close(fh);
        path_deletefile(temp->s_name, path);
        return -1;
    }
    (*out)->writetemp = temp;
    return 0;
}

namespace {

// The end of the data written so far: where the next entry goes. A write
// that would carry an entry's end past what "of32" and "sz32" can hold is
// refused before a byte is appended.
t_kiv_err append_start(t_xpcoll *x, uint64_t size, uint64_t *start)
{
    if (!x || !x->fh)
        return kBad;
    t_ptr_size end = 0;
    if (sysfile_geteof(x->fh, &end) != 0 || sysfile_setpos_64(x->fh, SYSFILE_FROMSTART, static_cast<int64_t>(end)) != 0)
        return kBad;
    // The first test keeps the subtraction in the second from wrapping. With the end at FFFFFF00
    // (hex), an entry of FF bytes still fits and one of 100 does not.
    if (end > UINT32_MAX || size > UINT32_MAX - end)
        return kBad;
    *start = end;
    return 0;
}

// A failed append leaves no bytes behind.
void append_undo(t_xpcoll *x, uint64_t start)
{
    sysfile_seteof(x->fh, static_cast<t_ptr_size>(start));
    sysfile_setpos_64(x->fh, SYSFILE_FROMSTART, static_cast<int64_t>(start));
}

t_xpcentry *append_entry(t_xpcoll *x, const char *name, t_fourcc type, uint64_t start, uint64_t size,
                         long flags, uint32_t moddate)
{
    // Called after the bytes are in the file, so an entry never describes data that failed to
    // arrive. The casts below lose nothing because append_start has bounded both start and size.
    t_xpcentry *e = xpcentry_new(x);
    if (!e)
        return nullptr;
    if (name && name[0])
        xpcentry_setname(e, name);
    e->type = type;
    e->offset = static_cast<uint32_t>(start);
    e->size = static_cast<uint32_t>(size);
    e->flags = flags;
    e->moddate = moddate;
    return e;
}

}  // namespace

t_kiv_err xpcoll_addhandle(t_xpcoll *x, t_handle h, const char *name, t_fourcc type, t_fourcc rsrctype,
                           short rsrcid, long flags, uint32_t moddate)
{
    // A null handle counts as empty and gives an entry of size 0. The size test before the write
    // also keeps the null handle from being dereferenced.
    uint64_t size = h ? sysmem_handlesize(h) : 0;
    uint64_t start = 0;
    t_kiv_err err = append_start(x, size, &start);
    if (err)
        return err;
    // write_bytes records its error for the whole collective. As the failed bytes are cut off
    // again, the earlier state is put back, or xpcoll_endwrite would fail over an entry that isn't
    // there.
    t_kiv_err before = x->writeerr;
    if (size && (err = write_bytes(x, *h, static_cast<t_ptr_size>(size))) != 0) {
        x->writeerr = before;  // nothing of it stays; the collective is whole
        append_undo(x, start);
        return err;
    }
    // xpcoll_findentry passes over hidden entries, so a resource is not found by a search for its
    // name.
    if (rsrctype)
        flags |= XPCENTRY_FLAG_HIDDEN;
    t_xpcentry *e = append_entry(x, name, type, start, size, flags, moddate);
    if (!e) {
        append_undo(x, start);
        return kBad;
    }
    e->rsrctype = rsrctype;
    e->rsrcid = rsrcid;
    return 0;
}

t_kiv_err xpcoll_addfilehandle(t_xpcoll *x, const char *name, t_filehandle fh, t_fourcc type, uint32_t moddate,
                               long flags)
{
    t_ptr_size size = 0;
    // Rewinds the source so that the whole file is copied, wherever the caller had left its
    // position.
    if (!fh || sysfile_geteof(fh, &size) != 0 || sysfile_setpos(fh, SYSFILE_FROMSTART, 0) != 0)
        return kBad;
    uint64_t start = 0;
    t_kiv_err err = append_start(x, size, &start);
    if (err)
        return err;
    // The copy does not go through write_bytes, so the collective's recorded error is untouched
    // and needs no restoring.
    if (size && (err = sysfile_spoolcopy_64(fh, x->fh, size)) != 0) {
        append_undo(x, start);
        return err;
    }
    t_ptr_size end = 0;
    // The copy returns no byte count, so the new end of the file shows whether everything arrived.
    if (sysfile_geteof(x->fh, &end) != 0 || end != start + size) {
        append_undo(x, start);
        return kBad;
    }
    if (!append_entry(x, name, type, start, size, flags, moddate)) {
        append_undo(x, start);
        return kBad;
    }
    return 0;
}

t_kiv_err xpcoll_endwrite(t_xpcoll *x)
{
    if (!x || !x->fh)
        return kBad;
    // The result can be ignored because each failure on this path is also recorded in writeerr,
    // which may hold an earlier error as well.
    xpcoll_writedirectory(x);
    t_kiv_err err = x->writeerr;
    if (x->latefree) {
        object_free(x->latefree);
        x->latefree = nullptr;
    }
    t_filehandle fh = x->fh;
    // The handle is detached from the collective before it is closed, so nothing can reach a
    // closed handle through it.
    x->fh = nullptr;
    sysfile_setobject(fh, nullptr);
    t_kiv_err closed = sysfile_close(fh);
    // The first error is the one reported. A failed close still counts, and then the file is not
    // renamed.
    if (!err)
        err = closed;
    if (t_symbol *temp = x->writetemp) {
        x->writetemp = nullptr;
        const char *name = x->name->s_name;
        // Moved only after the file is closed and only if nothing failed, so a failed write never
        // reaches the final name. In each error case, a failed move included, the temporary file
        // is deleted.
        if (!err && path_movefile(x->path, temp->s_name, x->path, name) != 0)
            err = kBad;
        if (err)
            path_deletefile(temp->s_name, x->path);
    }
    return err;
}
