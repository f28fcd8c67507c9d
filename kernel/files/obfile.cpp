// The "obfile" class: one file handle wrapped in an object, so that any
// object or script can open a file by name and read and write it in typed
// units (bytes, characters, strings, lines, whole text, 16- and 32-bit
// integers, 32- and 64-bit floats) with a chosen byte order and line break.
//
// Multi-byte units are written in the order the "byteorder" attribute
// names, whatever the host's: "big" and "little" are fixed, "native" is the
// host's own. Counts and values come from atoms the way message arguments
// do: integers as they are, floats truncated, symbols parsed (a symbol that
// is no number posts "%s: bad number" and counts as 0).
#include <algorithm>
#include <atomic>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/files/sysfile_internal.h"
#include "kernel/object/class_seams.h"
#include "kernel/object/classbuild.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/fileformat.h"
#include "kiv/kivstring.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"

namespace {

// The instance. One file object is used by one thread at a time.
struct t_obfile {
    t_object ob;
    t_symbol *filename;       // the bare name after an open; the empty symbol when none
    short path;               // folder of the open file; 0 until a file was found
    t_filetypelist typelist;  // types and suffixes to look for
    t_symbol *filetype;       // type to create with; after an open the file's
    t_symbol *byteorder;      // "native", "big", "little"
    t_symbol *linebreak;      // "native", "mac", "dos", "unix"
    t_symbol *access;         // "read", "write", "readwrite" (or as given to new)
    t_atom_long isopen;       // 1 while fh is held
    t_filehandle fh;
};

struct ObfileState {
    // The symbols are made once by obfile_init on the main thread; the class
    // once by its build (on the main thread, when first asked for; a look-up
    // on another thread waits for it), `built` after it. Read-only afterwards.
    bool inited = false;
    std::atomic<bool> built{false};
    t_kivclass *cls = nullptr;
    // One-character symbols, each made when a file first reads its byte as
    // a character (few runs read any): any thread, so each is published
    // atomically; two threads making the same one store the same symbol.
    // Entry 0 is the empty symbol.
    std::atomic<t_symbol *> chars[256] = {};
    t_symbol *native = nullptr, *big = nullptr, *little = nullptr;
    t_symbol *mac = nullptr, *dos = nullptr, *unixbreak = nullptr;
    t_symbol *read = nullptr, *write = nullptr, *readwrite = nullptr;
    t_symbol *string = nullptr;
};

ObfileState s_obfile;

constexpr long kDefaultLineMax = 512;

t_symbol *obfile_empty()
{
    return gensym("");
}

// The symbol of one byte read as a character.
t_symbol *obfile_charsym(unsigned char c)
{
    std::atomic<t_symbol *> &slot = s_obfile.chars[c];
    if (t_symbol *s = slot.load(std::memory_order_acquire))
        return s;
    char text[2] = {static_cast<char>(c), 0};
    t_symbol *s = gensym(text);
    slot.store(s, std::memory_order_release);
    return s;
}

// ---- Atoms in

// The text of a symbol or a "string" object; null for other atoms.
const char *obfile_atomtext(const t_atom *a)
{
    if (!a)
        return nullptr;
    if (atom_gettype(a) == A_SYM)
        return atom_getsym(a) ? atom_getsym(a)->s_name : nullptr;
    if (atom_gettype(a) == A_OBJ) {
        auto *obj = static_cast<t_object *>(atom_getobj(a));
        if (obj && object_classname(obj) == s_obfile.string)
            return string_getptr(reinterpret_cast<t_string *>(obj));
    }
    return nullptr;
}

// A symbol, or a "string" object's text as one; the empty symbol otherwise.
t_symbol *obfile_atomsym(const t_atom *a)
{
    const char *text = obfile_atomtext(a);
    t_symbol *s = text ? gensym(text) : nullptr;
    return s ? s : obfile_empty();
}

t_atom_long obfile_badnumber(t_obfile *x, const char *text)
{
    object_warn(&x->ob, "%s: bad number", text);
    return 0;
}

t_atom_long obfile_getlong(t_obfile *x, const t_atom *a)
{
    switch (atom_gettype(a)) {
    case A_LONG:
        return atom_getlong(a);
    case A_FLOAT: {
        double v = atom_getfloat(a);
        if (!(v > -9.2e18 && v < 9.2e18))
            return v > 0 ? std::numeric_limits<t_atom_long>::max() : std::numeric_limits<t_atom_long>::min();
        return static_cast<t_atom_long>(v);
    }
    case A_SYM: {
        const char *text = atom_getsym(a) ? atom_getsym(a)->s_name : "";
        long long v = 0;
        if (std::sscanf(text, "%lld", &v) != 1)
            return obfile_badnumber(x, text);
        return v;
    }
    default:
        return 0;
    }
}

double obfile_getdouble(t_obfile *x, const t_atom *a)
{
    if (atom_gettype(a) == A_FLOAT)
        return atom_getfloat(a);
    if (atom_gettype(a) == A_SYM) {
        const char *text = atom_getsym(a) ? atom_getsym(a)->s_name : "";
        float v = 0;
        if (std::sscanf(text, "%f", &v) != 1)
            return static_cast<double>(obfile_badnumber(x, text));
        return v;
    }
    return static_cast<double>(obfile_getlong(x, a));
}

// ---- Byte order

bool obfile_bigendian(const t_obfile *x)
{
    if (x->byteorder == s_obfile.big)
        return true;
    if (x->byteorder == s_obfile.little)
        return false;
    return std::endian::native == std::endian::big;
}

void obfile_put(unsigned char *out, uint64_t value, size_t size, bool bigendian)
{
    for (size_t i = 0; i < size; ++i)
        out[bigendian ? size - 1 - i : i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t obfile_get(const unsigned char *in, size_t size, bool bigendian)
{
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value |= static_cast<uint64_t>(in[bigendian ? size - 1 - i : i]) << (8 * i);
    return value;
}

// ---- The typed units

enum class Unit { bytes, chars, int16, int32, float32, float64 };

size_t obfile_unitsize(Unit unit)
{
    switch (unit) {
    case Unit::int16:
        return 2;
    case Unit::int32:
    case Unit::float32:
        return 4;
    case Unit::float64:
        return 8;
    default:
        return 1;
    }
}

void obfile_encode(t_obfile *x, Unit unit, const t_atom *a, unsigned char *out, bool bigendian)
{
    switch (unit) {
    case Unit::bytes:
        out[0] = static_cast<unsigned char>(obfile_getlong(x, a));
        break;
    case Unit::chars: {
        const char *text = obfile_atomtext(a);
        out[0] = text ? static_cast<unsigned char>(text[0]) : 0;
        break;
    }
    case Unit::int16:
    case Unit::int32:
        obfile_put(out, static_cast<uint64_t>(obfile_getlong(x, a)), obfile_unitsize(unit), bigendian);
        break;
    case Unit::float32: {
        auto v = static_cast<float>(obfile_getdouble(x, a));
        obfile_put(out, std::bit_cast<uint32_t>(v), 4, bigendian);
        break;
    }
    case Unit::float64:
        obfile_put(out, std::bit_cast<uint64_t>(obfile_getdouble(x, a)), 8, bigendian);
        break;
    }
}

void obfile_decode(Unit unit, const unsigned char *in, t_atom *out, bool bigendian)
{
    switch (unit) {
    case Unit::bytes:
        atom_setlong(out, in[0]);
        break;
    case Unit::chars:
        atom_setsym(out, obfile_charsym(in[0]));
        break;
    case Unit::int16:
        atom_setlong(out, static_cast<int16_t>(obfile_get(in, 2, bigendian)));
        break;
    case Unit::int32:
        atom_setlong(out, static_cast<int32_t>(obfile_get(in, 4, bigendian)));
        break;
    case Unit::float32:
        atom_setfloat(out, std::bit_cast<float>(static_cast<uint32_t>(obfile_get(in, 4, bigendian))));
        break;
    case Unit::float64:
        atom_setfloat(out, std::bit_cast<double>(obfile_get(in, 8, bigendian)));
        break;
    }
}

// The bytes a read of count units may ask for: no more than the file
// still holds, so a huge count cannot ask for a huge buffer.
uint64_t obfile_readlimit(t_obfile *x, t_atom_long count, size_t unit)
{
    if (count <= 0)
        return 0;
    uint64_t want = static_cast<uint64_t>(count) > UINT64_MAX / unit ? UINT64_MAX
                                                                      : static_cast<uint64_t>(count) * unit;
    t_ptr_size eof = 0;
    t_ptr_size pos = 0;
    if (sysfile_geteof(x->fh, &eof) == 0 && sysfile_getpos(x->fh, &pos) == 0)
        want = std::min<uint64_t>(want, eof > pos ? eof - pos : 0);
    return want;
}

// Reads up to the bytes asked for by the count atom; false when nothing
// could be read.
bool obfile_readraw(t_obfile *x, long ac, t_atom *av, size_t unit, std::vector<unsigned char> &bytes)
{
    if (!x->fh || ac < 1 || !av)
        return false;
    uint64_t want = obfile_readlimit(x, obfile_getlong(x, av), unit);
    if (want == 0)
        return false;
    try {
        bytes.resize(want);
    } catch (const std::bad_alloc &) {
        return false;
    }
    t_ptr_size count = want;
    sysfile_read(x->fh, &count, bytes.data());
    bytes.resize(count);
    return count > 0;
}

t_kiv_err obfile_readunits(t_obfile *x, Unit unit, long ac, t_atom *av, t_atom *rv)
{
    size_t size = obfile_unitsize(unit);
    std::vector<unsigned char> bytes;
    if (!obfile_readraw(x, ac, av, size, bytes) || bytes.size() < size)
        return 0;
    size_t units = bytes.size() / size;
    bool bigendian = obfile_bigendian(x);
    std::vector<t_atom> atoms;
    try {
        atoms.resize(units);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    for (size_t i = 0; i < units; ++i)
        obfile_decode(unit, bytes.data() + i * size, &atoms[i], bigendian);
    t_atomarray *array = atomarray_new(static_cast<long>(units), atoms.data());
    if (array && rv)
        atom_setobj(rv, array);
    else if (array)
        object_free(array);
    return 0;
}

t_kiv_err obfile_writeunits(t_obfile *x, Unit unit, long ac, t_atom *av, t_atom *rv)
{
    t_atom_long written = 0;
    size_t size = obfile_unitsize(unit);
    if (x->fh && ac > 0 && av) {
        std::vector<unsigned char> bytes;
        try {
            bytes.resize(static_cast<size_t>(ac) * size);
        } catch (const std::bad_alloc &) {
            bytes.clear();
        }
        if (!bytes.empty()) {
            bool bigendian = obfile_bigendian(x);
            for (long i = 0; i < ac; ++i)
                obfile_encode(x, unit, &av[i], bytes.data() + static_cast<size_t>(i) * size, bigendian);
            t_ptr_size count = bytes.size();
            sysfile_write(x->fh, &count, bytes.data());
            written = static_cast<t_atom_long>(count / size);
        }
    }
    if (rv)
        atom_setlong(rv, written);
    return 0;
}

// ---- Methods

#define OBFILE_UNIT_METHODS(name, unit)                                                  \
    t_kiv_err obfile_write##name(t_obfile *x, t_symbol *, long ac, t_atom *av, t_atom *rv) \
    {                                                                                    \
        return obfile_writeunits(x, unit, ac, av, rv);                                   \
    }                                                                                    \
    t_kiv_err obfile_read##name(t_obfile *x, t_symbol *, long ac, t_atom *av, t_atom *rv)  \
    {                                                                                    \
        return obfile_readunits(x, unit, ac, av, rv);                                    \
    }

OBFILE_UNIT_METHODS(bytes, Unit::bytes)
OBFILE_UNIT_METHODS(chars, Unit::chars)
OBFILE_UNIT_METHODS(int16, Unit::int16)
OBFILE_UNIT_METHODS(int32, Unit::int32)
OBFILE_UNIT_METHODS(float32, Unit::float32)
OBFILE_UNIT_METHODS(float64, Unit::float64)

// Writes the bytes; the number written.
t_atom_long obfile_writetext(t_obfile *x, const char *text, size_t length)
{
    if (!x->fh || length == 0)
        return 0;
    t_ptr_size count = length;
    sysfile_write(x->fh, &count, text);
    return static_cast<t_atom_long>(count);
}

t_kiv_err obfile_writestring(t_obfile *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    const char *text = ac > 0 ? obfile_atomtext(av) : nullptr;
    t_atom_long written = text ? obfile_writetext(x, text, std::strlen(text)) : 0;
    if (rv)
        atom_setlong(rv, written);
    return 0;
}

t_kiv_err obfile_readstring(t_obfile *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    std::vector<unsigned char> bytes;
    if (!obfile_readraw(x, ac, av, 1, bytes))
        return 0;
    std::string text(reinterpret_cast<const char *>(bytes.data()),
                     strnlen(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
    if (rv)
        atom_setsym(rv, gensym(text.c_str()));
    return 0;
}

const char *obfile_linebreaktext(const t_obfile *x)
{
    if (x->linebreak == s_obfile.dos)
        return "\r\n";
    if (x->linebreak == s_obfile.mac)
        return "\r";
    return "\n";
}

t_kiv_err obfile_writeline(t_obfile *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    const char *text = ac > 0 ? obfile_atomtext(av) : nullptr;
    t_atom_long written = 0;
    if (x->fh) {
        if (text && text[0])
            written = obfile_writetext(x, text, std::strlen(text));
        const char *brk = obfile_linebreaktext(x);
        obfile_writetext(x, brk, std::strlen(brk));
    }
    if (rv)
        atom_setlong(rv, written);
    return 0;
}

// After a line that ended with the last byte read, a CR, a LF just behind
// it belongs to the same break.
void obfile_skiplinefeed(t_obfile *x)
{
    char next = 0;
    t_ptr_size count = 1;
    if (sysfile_read(x->fh, &count, &next) == 0 && count == 1 && next != '\n')
        sysfile_setpos_64(x->fh, SYSFILE_FROMMARK, -1);
}

t_kiv_err obfile_readline(t_obfile *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    t_atom line[1];
    atom_setlong(line, kDefaultLineMax);
    std::vector<unsigned char> bytes;
    if (!obfile_readraw(x, 1, ac > 0 ? av : line, 1, bytes))
        return 0;
    auto end = std::find_if(bytes.begin(), bytes.end(), [](unsigned char c) { return c == '\r' || c == '\n'; });
    if (end != bytes.end()) {
        size_t used = static_cast<size_t>(end - bytes.begin()) + 1;
        bool crlf = *end == '\r' && used < bytes.size() && bytes[used] == '\n';
        if (crlf)
            ++used;
        sysfile_setpos_64(x->fh, SYSFILE_FROMMARK, -static_cast<int64_t>(bytes.size() - used));
        if (*end == '\r' && !crlf && used == bytes.size())
            obfile_skiplinefeed(x);
    }
    std::string text(bytes.begin(), end);
    if (rv)
        atom_setsym(rv, gensym(text.c_str()));
    return 0;
}

t_kiv_err obfile_readtext(t_obfile *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (!x->fh)
        return -1;
    long flags = ac > 0 && av ? static_cast<long>(obfile_getlong(x, av)) : static_cast<long>(TEXT_LB_NATIVE);
    t_handle text = sysmem_newhandle(0);
    if (!text)
        return 0;
    t_kiv_err err = sysfile_readtextfile(x->fh, text, 0, flags | TEXT_NULL_TERMINATE);
    if (!err && sysmem_handlesize(text) > 0) {
        (*text)[sysmem_handlesize(text) - 1] = 0;
        t_string *string = string_new(*text);
        if (string && rv)
            atom_setobj(rv, string);
        else if (string)
            object_free(string);
    }
    sysmem_freehandle(text);
    return err;
}

void *obfile_openmessage(t_obfile *x, t_symbol *, long, t_atom *)
{
    obfile_open(&x->ob);
    return nullptr;
}

void *obfile_closemessage(t_obfile *x)
{
    obfile_close(&x->ob);
    return nullptr;
}

// ---- Type lists

void obfile_settypelist(t_obfile *x, long ac, const t_atom *av)
{
    long count = 0;
    for (long i = 0; av && i < ac && count < KIV_FILETYPELIST_MAX; ++i) {
        if (atom_gettype(&av[i]) != A_SYM || !atom_getsym(&av[i]))
            continue;
        t_symbol *s = atom_getsym(&av[i]);
        t_filetypecriterion &entry = x->typelist.ftl_criteria[count++];
        std::memset(&entry, 0, sizeof entry);
        if (s->s_name[0] == '.') {
            entry.ftc_kind = FILETYPELIST_SUFFIX;
            entry.ftc_value.ftc_suffix = s;
        } else {
            entry.ftc_kind = FILETYPELIST_TYPE;
            entry.ftc_value.ftc_type = fileformat_cstrtofiletype(s->s_name, nullptr);
        }
    }
    x->typelist.ftl_count = count;
}

t_symbol *obfile_criterionsym(const t_filetypecriterion &entry)
{
    if (entry.ftc_kind == FILETYPELIST_SUFFIX)
        return entry.ftc_value.ftc_suffix;
    if (entry.ftc_kind == FILETYPELIST_TYPE)
        return fileformat_filetypetosym(entry.ftc_value.ftc_type);
    return nullptr;
}

// ---- Opening

// The type given to a new file: a four-character type, 0 for a suffix or
// no type at all.
t_fourcc obfile_createtype(const t_obfile *x)
{
    const char *text = x->filetype ? x->filetype->s_name : "";
    if (!text[0] || text[0] == '.')
        return 0;
    return fileformat_cstrtofiletype(text, nullptr);
}

// The file type as shown after an open: a four-character type without
// trailing blanks, a suffix as it is.
t_symbol *obfile_shownfiletype(const t_obfile *x)
{
    t_symbol *type = x->filetype ? x->filetype : obfile_empty();
    if (!type->s_name[0] || type->s_name[0] == '.')
        return type;
    return fileformat_filetypetosym(fileformat_cstrtofiletype(type->s_name, nullptr));
}

// Creates a file that was not found: a name with folders in the folder it
// names, a bare name in the object's folder (the default folder when the
// object has none).
t_filehandle obfile_create(t_obfile *x, t_fourcc type, short &folder, std::string &bare)
{
    const char *name = x->filename->s_name;
    const char *split = nullptr;
    for (const char *at = name; *at; ++at)
        if (*at == '/' || *at == ':' || *at == '\\')
            split = at;
    folder = x->path;
    bare = name;
    if (split) {
        std::string part(name, static_cast<size_t>(split - name) + 1);
        char rest[KIV_PATH_CHARS];
        if (path_frompathname(part.c_str(), &folder, rest) != 0 || rest[0])
            return nullptr;
        bare = split + 1;
    } else if (!folder) {
        folder = path_getdefault();
    }
    t_filehandle fh = nullptr;
    if (!folder || bare.empty() || path_createsysfile(bare.c_str(), folder, type, &fh) != 0)
        return nullptr;
    return fh;
}

struct ObfileFound {
    bool found = false;
    short path = 0;
    char name[KIV_PATH_CHARS] = {0};
    t_kiv_err lookup = -1;
    t_symbol *type = nullptr;  // the type-list entry the file matched
};

void obfile_find(t_obfile *x, ObfileFound &found)
{
    if (x->path) {
        strncpy_zero(found.name, x->filename->s_name, sizeof found.name);
        found.path = x->path;
        found.found = path_exists(x->path, found.name) != 0;
        return;
    }
    char absolute[KIV_PATH_CHARS];
    found.lookup = sysfile_seams().absolutepath_filetypelist(absolute, x->filename->s_name, &x->typelist);
    if (found.lookup != 0)
        return;
    if (path_frompathname(absolute, &found.path, found.name) != 0 || !found.name[0]) {
        found.lookup = -1;
        return;
    }
    found.found = true;
    t_filetypecriterion matched;
    std::memset(&matched, 0, sizeof matched);
    if (fileformat_filetypelist_containsfiletype(found.name, &matched, &x->typelist))
        found.type = obfile_criterionsym(matched);
}

}  // namespace

// ---- The class

t_kivclass *obfile_class(void)
{
    // The creator is exported: it may come before any look-up by name.
    if (!s_obfile.built.load(std::memory_order_acquire) && s_obfile.inited)
        class_getifloaded(gensym("nobox"), gensym("obfile"));
    return s_obfile.cls;
}

bool obfile_class_built() { return s_obfile.built.load(std::memory_order_acquire); }

t_kiv_err obfile_open(t_object *ob) noexcept
{
    auto *x = reinterpret_cast<t_obfile *>(ob);
    if (!x)
        return -1;
    t_fourcc type = obfile_createtype(x);
    obfile_close(ob);
    if (!x->filename || !x->filename->s_name[0])
        return 0;
    ObfileFound found;
    obfile_find(x, found);
    t_filehandle fh = nullptr;
    short folder = found.path;
    std::string bare = found.name;
    if (x->access == s_obfile.read) {
        if (!found.found)
            return found.lookup;
        path_opensysfile(found.name, found.path, &fh, READ_PERM);
    } else if (found.found) {
        path_opensysfile(found.name, found.path, &fh, x->access == s_obfile.write ? WRITE_PERM : READ_WRITE_PERM);
    } else {
        try {
            fh = obfile_create(x, type, folder, bare);
        } catch (const std::bad_alloc &) {
            fh = nullptr;
        }
    }
    if (!fh)
        return -1;
    x->fh = fh;
    x->isopen = 1;
    x->filetype = found.type ? found.type : obfile_shownfiletype(x);
    x->filename = gensym(bare.c_str());
    x->path = folder;
    return 0;
}

t_kiv_err obfile_close(t_object *ob) noexcept
{
    auto *x = reinterpret_cast<t_obfile *>(ob);
    if (!x)
        return 0;
    if (x->fh) {
        sysfile_close(x->fh);
        x->fh = nullptr;
    }
    x->isopen = 0;
    return 0;
}

t_object *obfile_new(t_symbol *, long ac, t_atom *av) noexcept
{
    t_kivclass *c = obfile_class();
    if (!c)
        return nullptr;
    auto *x = static_cast<t_obfile *>(object_alloc(c));
    if (!x)
        return nullptr;
    x->filename = ac > 0 && av ? obfile_atomsym(&av[0]) : obfile_empty();
    x->path = 0;
    x->byteorder = s_obfile.native;
    x->linebreak = s_obfile.native;
    x->access = ac > 1 && av ? obfile_atomsym(&av[1]) : s_obfile.read;
    x->filetype = obfile_empty();
    x->isopen = 0;
    x->fh = nullptr;
    std::memset(&x->typelist, 0, sizeof x->typelist);
    if (ac > 2 && av)
        obfile_settypelist(x, ac - 2, av + 2);
    if (x->typelist.ftl_count > 0) {
        t_symbol *first = obfile_criterionsym(x->typelist.ftl_criteria[0]);
        x->filetype = first ? first : obfile_empty();
    }
    obfile_open(&x->ob);
    return &x->ob;
}

void obfile_free(t_object *ob) noexcept
{
    obfile_close(ob);
}

// ---- Attribute accessors

namespace {

// One atom for a getter: the caller's storage when given, else a new block.
t_atom *obfile_oneatom(long *ac, t_atom **av)
{
    char alloc = 0;
    if (!ac || !av || atom_alloc(ac, av, &alloc) != 0)
        return nullptr;
    *ac = 1;
    return *av;
}

// A getter of a number the open file answers through read(fh, &value):
// 0 when there is no open file or the read fails.
template <typename Read>
t_kiv_err obfile_getnumber(t_object *ob, long *ac, t_atom **av, Read read)
{
    auto *x = reinterpret_cast<t_obfile *>(ob);
    t_atom *a = obfile_oneatom(ac, av);
    if (!a)
        return -4;
    t_ptr_size value = 0;
    if (!x || !x->fh || read(x->fh, &value) != 0)
        value = 0;
    atom_setlong(a, static_cast<t_atom_long>(value));
    return 0;
}

// A symbol value of a setter: a symbol or a "string" object.
t_symbol *obfile_settersym(long ac, t_atom *av)
{
    return ac > 0 && av ? obfile_atomsym(av) : obfile_empty();
}

}  // namespace

t_kiv_err obfile_getfoldername(t_object *ob, t_object *, long *ac, t_atom **av) noexcept
{
    auto *x = reinterpret_cast<t_obfile *>(ob);
    t_atom *a = obfile_oneatom(ac, av);
    if (!a)
        return -4;
    char name[KIV_PATH_CHARS];
    name[0] = 0;
    if (!x || path_topotentialname(x->path, "", name, 0) != 0)
        name[0] = 0;
    atom_setsym(a, gensym(name));
    return 0;
}

t_kiv_err obfile_getposition(t_object *ob, t_object *, long *ac, t_atom **av) noexcept
{
    return obfile_getnumber(ob, ac, av, sysfile_getpos);
}

t_kiv_err obfile_position(t_object *ob, t_object *, long ac, t_atom *av) noexcept
{
    auto *x = reinterpret_cast<t_obfile *>(ob);
    if (x && x->fh && ac > 0 && av)
        sysfile_setpos_64(x->fh, SYSFILE_FROMSTART, obfile_getlong(x, av));
    return 0;
}

t_kiv_err obfile_geteof(t_object *ob, t_object *, long *ac, t_atom **av) noexcept
{
    return obfile_getnumber(ob, ac, av, sysfile_geteof);
}

t_kiv_err obfile_eof(t_object *ob, t_object *, long ac, t_atom *av) noexcept
{
    auto *x = reinterpret_cast<t_obfile *>(ob);
    if (!x || !x->fh || ac < 1 || !av)
        return 0;
    t_atom_long size = obfile_getlong(x, av);
    if (size >= 0)
        sysfile_seteof(x->fh, static_cast<t_ptr_size>(size));
    return 0;
}

t_kiv_err obfile_access(t_object *ob, t_object *, long ac, t_atom *av) noexcept
{
    auto *x = reinterpret_cast<t_obfile *>(ob);
    t_symbol *s = obfile_settersym(ac, av);
    x->access = (s == s_obfile.write || s == s_obfile.readwrite) ? s : s_obfile.read;
    return 0;
}

t_kiv_err obfile_byteorder(t_object *ob, t_object *, long ac, t_atom *av) noexcept
{
    auto *x = reinterpret_cast<t_obfile *>(ob);
    t_symbol *s = obfile_settersym(ac, av);
    x->byteorder = (s == s_obfile.big || s == s_obfile.little) ? s : s_obfile.native;
    return 0;
}

t_kiv_err obfile_linebreak(t_object *ob, t_object *, long ac, t_atom *av) noexcept
{
    auto *x = reinterpret_cast<t_obfile *>(ob);
    t_symbol *s = obfile_settersym(ac, av);
    bool kept = s == s_obfile.dos || s == s_obfile.mac || s == s_obfile.unixbreak;
    x->linebreak = kept ? s : s_obfile.native;
    return 0;
}

t_kiv_err obfile_attr_gettypelist(t_object *ob, t_object *, long *ac, t_atom **av) noexcept
{
    auto *x = reinterpret_cast<t_obfile *>(ob);
    if (!x || !ac || !av)
        return -2;
    long count = x->typelist.ftl_count;
    if (count <= 0) {
        *ac = 0;
        return 0;
    }
    char alloc = 0;
    if (atom_alloc_array(count, ac, av, &alloc) != 0)
        return -4;
    for (long i = 0; i < count; ++i)
        atom_setsym(&(*av)[i], obfile_criterionsym(x->typelist.ftl_criteria[i]));
    return 0;
}

t_kiv_err obfile_attr_settypelist(t_object *ob, t_object *, long ac, t_atom *av) noexcept
{
    auto *x = reinterpret_cast<t_obfile *>(ob);
    if (x)
        obfile_settypelist(x, ac, av);
    return 0;
}

// ---- Registration

namespace {

void obfile_initsymbols()
{
    s_obfile.native = gensym("native");
    s_obfile.big = gensym("big");
    s_obfile.little = gensym("little");
    s_obfile.mac = gensym("mac");
    s_obfile.dos = gensym("dos");
    s_obfile.unixbreak = gensym("unix");
    s_obfile.read = gensym("read");
    s_obfile.write = gensym("write");
    s_obfile.readwrite = gensym("readwrite");
    s_obfile.string = gensym("string");
}

void obfile_addattr(t_kivclass *c, const char *name, const char *type, long flags, method get, method set,
                    long offset)
{
    if (t_object *attr = attr_offset_new(name, gensym(type), flags, get, set, offset))
        class_addattr(c, attr);
}

void obfile_addattributes(t_kivclass *c)
{
    using build = classbuild<t_obfile>;
    const long readonly = KIV_ATTR_FLAG_NOSET | KIV_ATTR_FLAG_USER_NOSET;
    obfile_addattr(c, "filename", "symbol", 0, nullptr, nullptr, offsetof(t_obfile, filename));
    obfile_addattr(c, "foldername", "symbol", readonly, build::getter<obfile_getfoldername>(), nullptr,
                   offsetof(t_obfile, filename));
    obfile_addattr(c, "position", "long", 0, build::getter<obfile_getposition>(),
                   build::setter<obfile_position>(), offsetof(t_obfile, isopen));
    obfile_addattr(c, "eof", "long", 0, build::getter<obfile_geteof>(), build::setter<obfile_eof>(),
                   offsetof(t_obfile, isopen));
    obfile_addattr(c, "isopen", "long", readonly, nullptr, nullptr, offsetof(t_obfile, isopen));
    obfile_addattr(c, "access", "symbol", 0, nullptr, build::setter<obfile_access>(),
                   offsetof(t_obfile, access));
    obfile_addattr(c, "byteorder", "symbol", 0, nullptr, build::setter<obfile_byteorder>(),
                   offsetof(t_obfile, byteorder));
    obfile_addattr(c, "linebreak", "symbol", 0, nullptr, build::setter<obfile_linebreak>(),
                   offsetof(t_obfile, linebreak));
    obfile_addattr(c, "filetype", "symbol", 0, nullptr, nullptr, offsetof(t_obfile, filetype));
    obfile_addattr(c, "typelist", "symbol", 0, build::getter<obfile_attr_gettypelist>(),
                   build::setter<obfile_attr_settypelist>(), offsetof(t_obfile, filetype));
    class_attr_addattr_parse(c, "typelist", "forcearray", gensym("long"), 0, "1");
}

void obfile_addmethods(t_kivclass *c)
{
    classbuild<t_obfile> b(c);
    b.addmethod<obfile_openmessage>("open");
    b.addmethod<obfile_closemessage>("close");
    b.addmethod<obfile_writebytes>("writebytes");
    b.addmethod<obfile_readbytes>("readbytes");
    b.addmethod<obfile_writechars>("writechars");
    b.addmethod<obfile_readchars>("readchars");
    b.addmethod<obfile_writestring>("writestring");
    b.addmethod<obfile_readstring>("readstring");
    b.addmethod<obfile_writeint16>("writeint16");
    b.addmethod<obfile_readint16>("readint16");
    b.addmethod<obfile_writeint32>("writeint32");
    b.addmethod<obfile_readint32>("readint32");
    b.addmethod<obfile_writefloat32>("writefloat32");
    b.addmethod<obfile_readfloat32>("readfloat32");
    b.addmethod<obfile_writefloat64>("writefloat64");
    b.addmethod<obfile_readfloat64>("readfloat64");
    b.addmethod<obfile_writeline>("writeline");
    b.addmethod<obfile_readline>("readline");
    b.addmethod<obfile_readtext>("readtext");
}

constexpr class_deferred_name kClassNames[] = {{"nobox", "obfile"}};

void obfile_build()
{
    // Records that live for the whole run, made in a burst, as at start-up:
    // from the thread's bulk arena rather than block by block from the heap.
    sysmem_arena_begin();
    t_kivclass *c = classbuild<t_obfile>::make<obfile_new, obfile_free>("obfile").klass();
    if (c) {
        obfile_addattributes(c);
        obfile_addmethods(c);
        if (class_register(gensym("nobox"), c) == 0)
            s_obfile.cls = c;
        else
            class_free(c);
    }
    sysmem_arena_end();
    s_obfile.built.store(true, std::memory_order_release);
}

}  // namespace

const class_deferred_name *obfile_class_names(long *count)
{
    *count = static_cast<long>(sizeof kClassNames / sizeof kClassNames[0]);
    return kClassNames;
}

// The symbols stand at once; the class is registered when first asked for.
void obfile_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_obfile.inited)
        return;
    s_obfile.inited = true;
    obfile_initsymbols();
    long count = 0;
    const class_deferred_name *names = obfile_class_names(&count);
    class_defer_build("obfile", names, count, obfile_build);
}
