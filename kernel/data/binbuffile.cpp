// Binary message files: a binbuf stored as tagged atoms with a table of
// symbols, written through a temporary file that replaces the old file only
// when complete, and read back into a binbuf or straight into evaluation.
//
// Each atom is one tag byte (kind in the high four bits, a small value or
// a byte count in the low four) and its little-endian data. A symbol's text
// follows only its first use; later uses carry its index. The reader
// trusts nothing: every byte it cannot account for (an unknown kind, an
// index naming no symbol read so far, data cut short) makes the file a bad
// file, and a bad file is refused as a whole rather than half-read.
//
// The reader and writer keep their state (the symbol table) on the stack of
// the call, so files may be read and written on any thread.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "kernel/base/kiv_assert.h"
#include "kernel/data/atombuf_internal.h"
#include "kernel/data/binbuf_internal.h"
#include "kernel/data/bytestream_internal.h"
#include "kernel/files/fileerror.h"
#include "kiv/charset.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/table.h"

namespace {

// Tag kinds (the tag's high four bits).
enum : int {
    kKindInt = 1,
    kKindFloat = 2,
    kKindSym = 3,
    kKindSmallInt = 5,
    kKindSmallSym = 7,
    kKindSmallDollsym = 9,
    kKindSemi = 10,
    kKindComma = 11,
    kKindDollar = 12,
    kKindDollsym = 13
};

constexpr long kSymbolStep = 1024;  // symbol table entries added at a time
constexpr long kFastFirst = 1024;   // atoms a fast load holds at first
constexpr long kFastStep = 2048;    // and adds when full
constexpr t_ptr_size kBinbufBlock = 4096;

// ---- Writing

struct BinWriter {
    t_toolfile *tf;
    std::unordered_map<const t_symbol *, uint32_t> symbols;
};

void bf_put(BinWriter &w, uint32_t byte) { toolfile_putc(w.tf, static_cast<long>(byte & 0xFF)); }

void bf_putle(BinWriter &w, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        bf_put(w, value >> (8 * i));
}

// A tag and an integer in the shortest form: the small kind below 16, one
// unsigned byte below 256, two bytes for a signed 16-bit number, else four.
void bf_putint32(BinWriter &w, int sized, int small, uint32_t value)
{
    int32_t signedvalue = static_cast<int32_t>(value);
    if (value < 16) {
        bf_put(w, static_cast<uint32_t>(small << 4) | value);
    } else if (value < 256) {
        bf_put(w, static_cast<uint32_t>(sized << 4) | 1);
        bf_put(w, value);
    } else if (signedvalue >= INT16_MIN && signedvalue <= INT16_MAX) {
        bf_put(w, static_cast<uint32_t>(sized << 4) | 2);
        bf_putle(w, value, 2);
    } else {
        bf_put(w, static_cast<uint32_t>(sized << 4) | 4);
        bf_putle(w, value, 4);
    }
}

void bf_putsymbol(BinWriter &w, const t_symbol *s, int sized, int small)
{
    if (!s)
        s = gensym("");
    auto [entry, added] = w.symbols.try_emplace(s, static_cast<uint32_t>(w.symbols.size()));
    bf_putint32(w, sized, small, entry->second);
    if (added)
        toolfile_fwrite(w.tf, s->s_name, static_cast<long>(std::strlen(s->s_name) + 1));
}

// Writes one atom: false when it holds a value the format can't keep, so
// the file would not read back as it was.
bool bf_putatom(BinWriter &w, const t_atom &a)
{
    switch (a.a_type) {
    case A_LONG:
        if (a.a_w.w_long < INT32_MIN || a.a_w.w_long > INT32_MAX) {
            warn("bf_putatom: atom contains value too big for binbuf!");
            return false;
        }
        bf_putint32(w, kKindInt, kKindSmallInt, static_cast<uint32_t>(static_cast<int32_t>(a.a_w.w_long)));
        return true;
    case A_FLOAT: {
        float single = static_cast<float>(a.a_w.w_float);
        uint32_t bits;
        std::memcpy(&bits, &single, sizeof bits);
        bf_put(w, static_cast<uint32_t>(kKindFloat << 4) | 4);
        bf_putle(w, bits, 4);
        return true;
    }
    case A_SYM:
        bf_putsymbol(w, a.a_w.w_sym, kKindSym, kKindSmallSym);
        return true;
    case A_DOLLSYM:
        bf_putsymbol(w, a.a_w.w_sym, kKindDollsym, kKindSmallDollsym);
        return true;
    case A_SEMI:
        bf_put(w, kKindSemi << 4);
        return true;
    case A_COMMA:
        bf_put(w, kKindComma << 4);
        return true;
    case A_DOLLAR:
        // The tag holds the number: one beyond 15 would read back as another.
        if (a.a_w.w_long < 0 || a.a_w.w_long > 15) {
            bug("bf_putatom");
            return false;
        }
        bf_put(w, static_cast<uint32_t>(kKindDollar << 4) | static_cast<uint32_t>(a.a_w.w_long));
        return true;
    default:
        // Objects live only as long as the program: nothing to store.
        bug("bf_putatom");
        return true;
    }
}

// ---- Reading

enum class BfStatus { reading, end, bad, nomem };

struct BinReader {
    explicit BinReader(t_toolfile *file, bool roman = false) : tf(file), fromroman(roman) {}
    BinReader(const BinReader &) = delete;
    BinReader &operator=(const BinReader &) = delete;
    ~BinReader() { sysmem_freeptr(symbols); }

    t_toolfile *tf;
    bool fromroman;               // symbols that are not UTF-8 are Mac OS Roman
    t_symbol **symbols = nullptr; // by index, in order of first use
    long count = 0;
    long capacity = 0;
    BfStatus status = BfStatus::reading;
};

bool bf_fail(BinReader &r, BfStatus status)
{
    r.status = status;
    return false;
}

// One byte of an atom's data; the data cut short makes a bad file.
bool bf_byte(BinReader &r, uint32_t &out)
{
    long c = toolfile_getc(r.tf);
    if (c < 0) {
        error("unexpected end of file");
        return bf_fail(r, BfStatus::bad);
    }
    out = static_cast<uint32_t>(c);
    return true;
}

bool bf_getle(BinReader &r, int bytes, uint32_t &out)
{
    out = 0;
    for (int i = 0; i < bytes; i++) {
        uint32_t c;
        if (!bf_byte(r, c))
            return false;
        out |= c << (8 * i);
    }
    return true;
}

// A 1-byte (unsigned), 2-byte or 4-byte (signed) integer.
bool bf_getlong(BinReader &r, int size, t_atom_long &out)
{
    uint32_t raw = 0;
    switch (size) {
    case 1:
    case 2:
    case 4:
        if (!bf_getle(r, size, raw))
            return false;
        break;
    default:
        error("bf_getlong: data size error %d", size);
        return bf_fail(r, BfStatus::bad);
    }
    if (size == 1)
        out = static_cast<t_atom_long>(raw);
    else if (size == 2)
        out = static_cast<int16_t>(raw);
    else
        out = static_cast<int32_t>(raw);
    return true;
}

bool bf_newsymbol(BinReader &r, t_symbol *&out)
{
    std::string text;
    try {
        for (uint32_t c; bf_byte(r, c) && c != 0;)
            text += static_cast<char>(c);
    } catch (const std::bad_alloc &) {
        return bf_fail(r, BfStatus::nomem);
    }
    if (r.status != BfStatus::reading)
        return false;
    if (r.count == r.capacity) {
        long grown = r.capacity + kSymbolStep;
        // The old block goes whatever happens.
        void *block = sysmem_resizeptr(r.symbols, static_cast<t_ptr_size>(grown) * sizeof(t_symbol *));
        r.symbols = static_cast<t_symbol **>(block);
        if (!block) {
            r.count = r.capacity = 0;
            return bf_fail(r, BfStatus::nomem);
        }
        r.capacity = grown;
    }
    out = gensym(text.c_str());
    if (r.fromroman && !charset_isvalidutf8(text.c_str(), static_cast<long>(text.size()), nullptr))
        out = charset_macromantoutf8_sym(out);
    r.symbols[r.count++] = out;
    return true;
}

// The symbol of the index: the next index introduces a new symbol, a
// smaller one names one read before; any other names nothing.
bool bf_getsymbol(BinReader &r, t_atom_long index, t_symbol *&out)
{
    if (index == r.count)
        return bf_newsymbol(r, out);
    if (index >= 0 && index < r.count) {
        out = r.symbols[index];
        return true;
    }
    error("bad symbol index %ld", static_cast<long>(index));
    return bf_fail(r, BfStatus::bad);
}

bool bf_getsized(BinReader &r, int size, short type, t_atom *a)
{
    t_atom_long index = 0;
    t_symbol *s = nullptr;
    if (!bf_getlong(r, size, index) || !bf_getsymbol(r, index, s))
        return false;
    a->a_type = type;
    a->a_w.w_sym = s;
    return true;
}

bool bf_getfloat(BinReader &r, int size, t_atom *a)
{
    if (size != 4)
        error("unknown floating-point size");
    uint32_t bits;
    if (!bf_getle(r, 4, bits))
        return false;
    float single;
    std::memcpy(&single, &bits, sizeof single);
    atom_setfloat(a, single);
    return true;
}

bool bf_getsmallsym(BinReader &r, int index, short type, t_atom *a)
{
    t_symbol *s = nullptr;
    if (!bf_getsymbol(r, index, s))
        return false;
    a->a_type = type;
    a->a_w.w_sym = s;
    return true;
}

// The atom of one tag.
bool bf_decode(BinReader &r, uint32_t tag, t_atom *a)
{
    int n = static_cast<int>(tag & 15);
    t_atom_long value = 0;
    switch (tag >> 4) {
    case kKindInt:
        if (!bf_getlong(r, n, value))
            return false;
        atom_setlong(a, value);
        return true;
    case kKindFloat:
        return bf_getfloat(r, n, a);
    case kKindSym:
        return bf_getsized(r, n, A_SYM, a);
    case kKindSmallInt:
        atom_setlong(a, n);
        return true;
    case kKindSmallSym:
        return bf_getsmallsym(r, n, A_SYM, a);
    case kKindSmallDollsym:
        return bf_getsmallsym(r, n, A_DOLLSYM, a);
    case kKindSemi:
        a->a_type = A_SEMI;
        return true;
    case kKindComma:
        a->a_type = A_COMMA;
        return true;
    case kKindDollar:
        a->a_type = A_DOLLAR;
        a->a_w.w_long = n;
        return true;
    case kKindDollsym:
        return bf_getsized(r, n, A_DOLLSYM, a);
    default:
        error("bad file byte %d", static_cast<int>(tag));
        return bf_fail(r, BfStatus::bad);
    }
}

// Reads one atom: 0, or -1 at the end of the data or when the data are bad
// (r.status tells which); the atom's type is then 0.
short bf_getatom(BinReader &r, t_atom *a)
{
    a->a_type = A_NOTHING;
    a->a_w.w_long = 0;
    if (r.status != BfStatus::reading)
        return -1;
    long tag = toolfile_getc(r.tf);
    if (tag < 0) {
        r.status = BfStatus::end;
        return -1;
    }
    if (!bf_decode(r, static_cast<uint32_t>(tag), a)) {
        a->a_type = A_NOTHING;
        a->a_w.w_long = 0;
        return -1;
    }
    return 0;
}

// Reads the header: 0 for 2 or 3, else 1.
long bf_openfromtoolfile(t_toolfile *tf)
{
    unsigned char header[4];
    t_atom_long value = -1;
    if (toolfile_fread(tf, header, 4) == 4)
        value = static_cast<t_atom_long>(header[0] | header[1] << 8 | header[2] << 16 |
                                         static_cast<uint32_t>(header[3]) << 24);
    return toolfile_check(tf, value);
}

// ---- Fast loading

class FastAtoms {
public:
    FastAtoms() = default;
    FastAtoms(const FastAtoms &) = delete;
    FastAtoms &operator=(const FastAtoms &) = delete;
    ~FastAtoms() { sysmem_freeptr(atoms_); }

    bool add(const t_atom &a)
    {
        if (count_ == capacity_) {
            long grown = capacity_ ? capacity_ + kFastStep : kFastFirst;
            // The old block goes whatever happens.
            void *block = sysmem_resizeptr(atoms_, static_cast<t_ptr_size>(grown) * sizeof(t_atom));
            atoms_ = static_cast<t_atom *>(block);
            if (!block) {
                count_ = capacity_ = 0;
                return false;
            }
            capacity_ = grown;
        }
        atoms_[count_++] = a;
        return true;
    }
    long count() const { return count_; }
    t_atom *atoms() const { return atoms_; }

private:
    t_atom *atoms_ = nullptr;
    long count_ = 0;
    long capacity_ = 0;
};

// Reads the data of the toolfile and evaluates it; name (null for data in
// memory) is the file the failures are posted for.
void *bf_evaluate(t_toolfile *tf, const char *name, bool fromroman, long argc, t_atom *argv)
{
    if (bf_openfromtoolfile(tf) != 0) {
        if (name)
            error("%s: can't open, bad header.", name);
        return nullptr;
    }
    BinReader r(tf, fromroman);
    FastAtoms atoms;
    t_atom a;
    while (bf_getatom(r, &a) == 0) {
        if (!atoms.add(a)) {
            r.status = BfStatus::nomem;
            break;
        }
    }
    if (r.status == BfStatus::nomem && name)
        error("%s: can't read, out of memory", name);
    if (r.status != BfStatus::end)
        return nullptr;
    static t_symbol *const table = gensym("table");
    const t_atom *first = atoms.atoms();
    if (atoms.count() > 0 && first->a_type == A_SYM && first->a_w.w_sym == table) {
        t_handle h = nullptr;
        t_atom_long count = 0;
        if (atombuf_gethandle(atoms.count(), first, &h, &count, table) == 0) {
            tabfromhandle(reinterpret_cast<t_atom_long **>(h), static_cast<long>(count));
            sysmem_freehandle(h);
        }
        return nullptr;
    }
    return aeval(atoms.count(), atoms.atoms(), argc, argv, nullptr);
}

// ---- Files

short bf_writebinaryfile(t_binbuf *b, const char *filename, short path)
{
    t_kiv_err err = 0;
    t_toolfile *tf = toolfile_create(filename, path, kTypeKivb, &err);
    if (!tf) {
        error("%s: error %d creating file%s", filename, static_cast<int>(err), fileerror_suffix(err));
        return 1;
    }
    bool stored = binbuf_tobinary(b, tf) == 0;
    err = toolfile_close(tf, stored);
    if (err) {
        error("%s: error %d writing file%s", filename, static_cast<int>(err), fileerror_suffix(err));
        return 1;
    }
    return 0;
}

short bf_writetextfile(t_binbuf *b, const char *filename, short path)
{
    t_handle text = sysmem_newhandle(0);
    t_atom_long size = 0;
    if (!text || binbuf_totext_flags(b, text, &size, PRINT_EXACT_FLOATS) != 0 ||
        sysmem_resizehandle(text, static_cast<t_ptr_size>(size)) != 0) {
        sysmem_freehandle(text);
        error("%s: out of memory before writing file", filename);
        return 1;
    }
    auto *replace = reinterpret_cast<t_replacefile *>(sysmem_newptrclear(sizeof(t_replacefile)));
    t_kiv_err err = replace ? sysfile_replace_begin(filename, path, replace) : -1;
    if (err) {
        sysmem_freeptr(replace);
        sysmem_freehandle(text);
        error("%s: error %d creating file%s", filename, static_cast<int>(err), fileerror_suffix(err));
        return 1;
    }
    bool written = sysfile_writetextfile(replace->fh, text, TEXT_LB_NATIVE) == 0;
    err = sysfile_replace_end(replace, written);
    if (!written)
        err = 1;
    sysmem_freeptr(replace);
    sysmem_freehandle(text);
    if (err) {
        error("%s: error %d writing file%s", filename, static_cast<int>(err), fileerror_suffix(err));
        return 1;
    }
    return 0;
}

short bf_readbinaryfile(t_binbuf *b, const char *filename, short path)
{
    short isnew = 0;
    t_toolfile *tf = bf_chktype(filename, path, &isnew);
    if (!tf)
        return 1;
    short result = 1;
    if (!isnew)
        error("%s: can't read old format files", filename);
    else
        result = binbuf_frombinary(b, tf, filename);
    toolfile_close(tf, false);
    return result;
}

short bf_readtextfile(t_binbuf *b, const char *filename, short path)
{
    t_filehandle fh = nullptr;
    errno = 0;
    if (path_opensysfile(filename, path, &fh, READ_PERM) != 0 || !fh) {
        error("%s: can't load, error %d%s", filename, errno > 0 ? -std::min(errno, 32767) : -1,
              fileerror_suffix(errno > 0 ? -errno : -1));
        return -1;
    }
    t_handle h = nullptr;
    t_kiv_err err = sysfile_readtohandle(fh, &h);
    sysfile_close(fh);
    if (err || !h) {
        sysmem_freehandle(h);
        error("%s: can't load, error %d%s", filename, static_cast<int>(err ? err : -1), fileerror_suffix(err));
        return -1;
    }
    t_ptr_size size = sysmem_handlesize(h);
    if (size > static_cast<t_ptr_size>(INT64_MAX)) {
        error("%s: too large for binbuf to handle, truncating", filename);
        size = static_cast<t_ptr_size>(INT64_MAX);
    }
    short result = 0;
    if (size > 0 && binbuf_text(b, h, static_cast<t_atom_long>(size)) != 0) {
        error("%s: can't load, out of memory", filename);
        result = -1;
    }
    sysmem_freehandle(h);
    return result;
}

}  // namespace

// ---- Internals shared with the loaders

long binbuf_tobinary(t_binbuf *b, t_toolfile *tf)
{
    static const unsigned char header[4] = {2, 0, 0, 0};
    toolfile_fwrite(tf, header, 4);
    try {
        BinWriter w{tf, {}};
        t_atom_long p1 = 0, p2 = 0;
        t_atom a;
        while (binbuf_getatom(b, &p1, &p2, &a) == 0) {
            if (!bf_putatom(w, a))
                return -1;
        }
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

short binbuf_frombinary(t_binbuf *b, t_toolfile *tf, const char *name)
{
    binbuf_clear(b);
    if (bf_openfromtoolfile(tf) != 0) {
        error("%s: bad magic number", name);
        return -1;
    }
    // Room for a small file at once; appending keeps a block that is
    // already large enough.
    sysmem_resizehandle(b->b_data, kBinbufBlock);
    binbuf_error_set(0);
    BinReader r(tf);
    t_atom a;
    while (bf_getatom(r, &a) == 0) {
        if (binbuf_insq(b, 1, &a, 1, 1) != 0) {
            binbuf_clear(b);
            return 1;
        }
    }
    if (r.status == BfStatus::end)
        return 0;
    if (r.status == BfStatus::nomem)
        error("%s: can't load, out of memory", name);
    binbuf_clear(b);
    return 1;
}

t_toolfile *bf_chktype(const char *name, short path, short *isnew)
{
    t_kiv_err err = 0;
    t_toolfile *tf = toolfile_open(name, path, &err);
    if (!tf) {
        error("%s: error %d opening file%s", name, static_cast<int>(err), fileerror_suffix(err));
        return nullptr;
    }
    unsigned char header[4];
    if (toolfile_fread(tf, header, 4) != 4) {
        error("%s: error %d reading file", name, tf->t_readerr ? -1 : SYSFILE_EOF_ERR);
        toolfile_close(tf, false);
        return nullptr;
    }
    toolfile_seek(tf, 0);
    if (isnew)
        *isnew = header[3] == 1 ? 0 : 1;
    return tf;
}

short bf_newformat(const char *name, short path, short *isnew)
{
    t_toolfile *tf = bf_chktype(name, path, isnew);
    if (!tf)
        return 1;
    toolfile_close(tf, false);
    return 0;
}

void *bf_fastload(const char *name, short path, short, long argc, t_atom *argv)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!name)
        return nullptr;
    t_kiv_err err = 0;
    t_toolfile *tf = toolfile_open(name, path, &err);
    if (!tf) {
        error("%s: can't open, error %d%s", name, static_cast<int>(err), fileerror_suffix(err));
        return nullptr;
    }
    toolfile_burp(tf);
    toolfile_seek(tf, 0);
    void *result = bf_evaluate(tf, name, true, argc, argv);
    toolfile_close(tf, false);
    return result;
}

// ---- The exported calls

extern "C" {

short binbuf_write(void *x, const char *filename, short path, short binary) noexcept
{
    if (!x || !filename)
        return 1;
    t_binbuf *b = static_cast<t_binbuf *>(x);
    return binary ? bf_writebinaryfile(b, filename, path) : bf_writetextfile(b, filename, path);
}

short binbuf_read(void *x, const char *filename, short path, short binary) noexcept
{
    if (!x || !filename)
        return 1;
    t_binbuf *b = static_cast<t_binbuf *>(x);
    binbuf_clear(b);
    return binary ? bf_readbinaryfile(b, filename, path) : bf_readtextfile(b, filename, path);
}

void *bf_singlefast(t_handle h, long length, long argc, t_atom *argv) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_toolfile *tf = toolfile_fromhandle(h, length);
    if (!tf)
        return nullptr;
    void *result = bf_evaluate(tf, nullptr, false, argc, argv);
    toolfile_close(tf, false);
    return result;
}

}  // extern "C"
