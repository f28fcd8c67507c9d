// Atom arrays: a count and a block of exactly that many atoms, changed by
// whole-block copies; their JSON form through the JSON reader and writer;
// and bytes packed as six-bit text for dictionaries.
//
// An array has no lock: its owner serialises every use. The only shared
// state is the class, the seams (both set at start-up before other threads
// run) and the decoding table (built once, under std::call_once).
#include "kiv/atomarray.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "kernel/base/atomarray_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/symbol.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"

#include "kiv/atomtext.h"

namespace {

constexpr const char *kNotClonable = "atomarray_clone: non-clonable entity; class is %s";
constexpr const char *kAlphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
constexpr unsigned char kInvalid = 255;
// The most atoms a block may hold before its byte size leaves the signed
// 64-bit range.
constexpr t_atom_long kMaxAtoms = INT64_MAX / static_cast<t_atom_long>(sizeof(t_atom));

t_kiv_err seam_json_write(t_atomarray *x, t_handle *out)
{
    *out = nullptr;
    t_jsonwriter *writer = jsonwriter_new();
    if (!writer)
        return -1;
    t_kiv_err err = jsonwriter_writeatomarray(writer, &x->ob);
    if (jsonwriter_getoutput(writer, out) != 0)
        err = -1;
    jsonwriter_detachoutput(writer, 1);
    object_free(writer);
    if (err != 0 && *out) {
        sysmem_freehandle(*out);
        *out = nullptr;
    }
    return err;
}
t_kiv_err seam_json_read(const char *text, t_atom *out)
{
    t_jsonreader *reader = jsonreader_new();
    if (!reader)
        return -1;
    t_kiv_err err = jsonreader_parse(reader, text, out);
    object_free(reader);
    return err;
}
t_kiv_err seam_dictionary_append(t_object *d, t_symbol *key, t_object *array)
{
    return dictionary_appendatomarray(reinterpret_cast<t_dictionary *>(d), key, array);
}
void seam_string_toatom(t_atom *a) { string_toatom(a); }

constexpr atomarray_seams kDefaultSeams{seam_json_write, seam_json_read, seam_dictionary_append,
                                        seam_string_toatom};

struct AtomArrayState {
    // Set once by atomarray_init on the main thread during start-up; read
    // afterwards from any thread.
    t_kivclass *klass = nullptr;
    // Installed on the main thread at start-up, before other threads run.
    atomarray_seams seams = kDefaultSeams;
    // Byte -> six-bit value (kInvalid outside the alphabet): written once
    // under decode_once, read-only after.
    std::once_flag decode_once;
    unsigned char decode[256] = {};
};

AtomArrayState s_atomarray;

// ---- storage --------------------------------------------------------------

// A new block of count atoms (count above 0), or null when the size is
// beyond reach or the heap refuses (the memory family writes its message).
t_atom *aa_newblock(t_atom_long count)
{
    if (count <= 0 || count > kMaxAtoms)
        return nullptr;
    return reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(count) * sizeof(t_atom)));
}

void aa_copy(t_atom *dst, const t_atom *src, t_atom_long count)
{
    if (count > 0)
        std::memmove(dst, src, static_cast<size_t>(count) * sizeof(t_atom));
}

void aa_empty(t_atomarray *x)
{
    sysmem_freeptr(x->av);
    x->av = nullptr;
    x->ac = 0;
}

// Puts a new block in place of the old one, releasing the old.
void aa_adopt(t_atomarray *x, t_atom *block, t_atom_long count)
{
    sysmem_freeptr(x->av);
    x->av = block;
    x->ac = count;
}

// ---- cloning ----------------------------------------------------------------

// The clone of one object atom's object, or null with the system-log line.
t_object *aa_clone_object(t_object *src)
{
    t_object *clone = (src && !object_isnogood(src)) ? object_clone(src) : nullptr;
    if (clone)
        return clone;
    const char *cls = "<NULL>";
    if (src) {
        t_symbol *name = object_isnogood(src) ? nullptr : object_classname(src);
        cls = (name && name->s_name) ? name->s_name : "";
    }
    cpost(kNotClonable, cls);
    return nullptr;
}

// ---- packing ------------------------------------------------------------------

t_ptr_size aa_packedlength(t_atom_long n) { return static_cast<t_ptr_size>((8 * n + 5) / 6); }

// Character i carries bits 6i to 6i + 5 of the bytes read as one
// little-endian bit stream; bits past the end are 0.
void aa_pack(const unsigned char *data, t_atom_long n, char *text)
{
    t_ptr_size chars = aa_packedlength(n);
    for (t_ptr_size i = 0; i < chars; ++i) {
        t_ptr_size j = (6 * i) / 8;
        unsigned s = static_cast<unsigned>((6 * i) % 8);
        unsigned take = s <= 2 ? 6 : 8 - s;
        unsigned v = (data[j] >> s) & ((1u << take) - 1);
        if (take < 6 && j + 1 < static_cast<t_ptr_size>(n))
            v |= (data[j + 1] & ((1u << (6 - take)) - 1)) << take;
        text[i] = kAlphabet[v];
    }
    text[chars] = 0;
}

// ORs the six bits of character i into the zeroed bytes, dropping those
// beyond n bytes.
void aa_unpack_char(unsigned char *bytes, t_atom_long n, t_ptr_size i, unsigned v)
{
    for (unsigned b = 0; b < 6; ++b) {
        t_ptr_size pos = 6 * i + b;
        if (pos / 8 >= static_cast<t_ptr_size>(n))
            return;
        bytes[pos / 8] |= static_cast<unsigned char>(((v >> b) & 1u) << (pos % 8));
    }
}

// The atoms of an object answering "getatoms", or false.
bool aa_askatoms(t_object *x, long *ac, t_atom **av)
{
    *ac = 0;
    *av = nullptr;
    if (object_isnogood(x))
        return false;
    object_method(x, gensym("getatoms"), ac, av);
    return *av && *ac > 0;
}

}  // namespace

// ---- class ---------------------------------------------------------------------

t_kivclass *atomarray_class() { return s_atomarray.klass; }

void atomarray_set_seams(const atomarray_seams *seams)
{
    s_atomarray.seams = seams_merge<&atomarray_seams::json_write, &atomarray_seams::json_read,
                                    &atomarray_seams::dictionary_appendatomarray, &atomarray_seams::string_toatom>(
        kDefaultSeams, seams);
}

extern "C" void atomarray_init(void) noexcept
{
    if (s_atomarray.klass)
        return;
    auto b = classbuild<t_atomarray>::make<atomarray_new, atomarray_free, A_CANT>("atomarray");
    if (!b.klass())
        return;
    b.addmethod<atomarray_setatoms, A_CANT>("setatoms");
    b.addmethod<atomarray_setatoms, A_CANT>("setvalueof");
    b.addmethod<atomarray_getatoms, A_CANT>("getatoms");
    b.addmethod<atomarray_setatoms64, A_CANT>("setatoms64");
    b.addmethod<atomarray_getatoms64, A_CANT>("getatoms64");
    b.addmethod<atomarray_copyatoms, A_CANT>("copyatoms");
    b.addmethod<atomarray_copyatoms, A_CANT>("getvalueof");
    b.addmethod<atomarray_getindex, A_CANT>("getindex");
    b.addmethod<atomarray_setindex, A_CANT>("setindex");
    b.addmethod<atomarray_duplicate, A_CANT>("duplicate");
    b.addmethod<atomarray_getsize, A_CANT>("getsize");
    b.addmethod<atomarray_clone, A_CANT>("object_clone");
    b.addmethod<atomarray_appendatom, A_CANT>("append");
    b.addmethod<atomarray_appendatoms, A_CANT>("appendatoms");
    b.addmethod<atomarray_chuckindex, A_CANT>("chuckindex");
    b.addmethod<atomarray_clear, A_CANT>("clear");
    b.addmethod<atomarray_funall, A_CANT>("funall");
    b.addmethod<atomarray_serializeblob, A_CANT>("serializeblob");
    b.addmethod<atomarray_deserializeblob, A_CANT>("deserializeblob");
    if (b.registerclass("nobox") == 0)
        s_atomarray.klass = b.klass();
}

// ---- creation and release ----------------------------------------------------------

extern "C" t_atomarray *atomarray_new(long ac, t_atom *av) noexcept
{
    auto *x = static_cast<t_atomarray *>(object_alloc(s_atomarray.klass));
    if (x && ac > 0 && av)
        atomarray_setatoms(x, ac, av);
    return x;
}

extern "C" void atomarray_free(t_atomarray *x) noexcept
{
    if (!x)
        return;
    if (x->flags & ATOMARRAY_FLAG_FREECHILDREN) {
        for (t_atom_long i = 0; i < x->ac; ++i) {
            if (x->av[i].a_type == A_OBJ && x->av[i].a_w.w_obj)
                freeobject(x->av[i].a_w.w_obj);
        }
    }
    aa_empty(x);
}

// ---- whole contents ------------------------------------------------------------------

extern "C" t_kiv_err atomarray_setatoms64(t_atomarray *x, t_atom_long ac, t_atom *av) noexcept
{
    if (!x || (ac > 0 && !av))
        return -1;
    if (ac == x->ac && ac != 0) {
        aa_copy(x->av, av, ac);
        return 0;
    }
    // The new block is filled before the old one goes: av may point into it.
    t_atom *block = aa_newblock(ac);
    if (block)
        aa_copy(block, av, ac);
    aa_adopt(x, block, block ? ac : 0);
    return block ? 0 : -1;
}

extern "C" t_kiv_err atomarray_setatoms(t_atomarray *x, long ac, t_atom *av) noexcept
{
    return atomarray_setatoms64(x, ac, av);
}

extern "C" t_kiv_err atomarray_getatoms64(t_atomarray *x, t_atom_long *ac, t_atom **av) noexcept
{
    if (!x || !ac || !av)
        return -1;
    *ac = x->ac;
    *av = x->av;
    return 0;
}

extern "C" t_kiv_err atomarray_getatoms(t_atomarray *x, long *ac, t_atom **av) noexcept
{
    if (!x || !ac || !av)
        return -1;
    *ac = static_cast<long>(x->ac);
    *av = x->av;
    return 0;
}

extern "C" t_kiv_err atomarray_copyatoms(t_atomarray *x, long *ac, t_atom **av) noexcept
{
    if (!x || !ac || !av)
        return -1;
    if (*ac != 0 && *av) {
        t_atom_long n = *ac < 0 ? 0 : (*ac < x->ac ? *ac : x->ac);
        aa_copy(*av, x->av, n);
        *ac = static_cast<long>(n);
        return 0;
    }
    t_atom *block = aa_newblock(x->ac);
    if (block)
        aa_copy(block, x->av, x->ac);
    *ac = block ? static_cast<long>(x->ac) : 0;
    *av = block;
    return block ? 0 : -1;
}

extern "C" void atomarray_clear(t_atomarray *x) noexcept
{
    if (x)
        aa_empty(x);
}

extern "C" t_atom_long atomarray_getsize(t_atomarray *x) noexcept { return x ? x->ac : 0; }

// ---- one atom ---------------------------------------------------------------------------

extern "C" t_kiv_err atomarray_getindex(t_atomarray *x, long index, t_atom *av) noexcept
{
    if (!x || !av || index < 0 || index >= x->ac)
        return -1;
    *av = x->av[index];
    return 0;
}

extern "C" t_kiv_err atomarray_setindex(t_atomarray *x, long index, t_atom *av) noexcept
{
    if (!x || !av || index < 0 || index >= x->ac)
        return -1;
    x->av[index] = *av;
    return 0;
}

extern "C" t_kiv_err atomarray_appendatoms(t_atomarray *x, long count, t_atom *av) noexcept
{
    if (!x || count < 0 || (count > 0 && !av))
        return -1;
    if (count == 0)
        return 0;
    if (x->ac == 0)
        return atomarray_setatoms(x, count, av);
    if (count > kMaxAtoms - x->ac)
        return -1;
    t_atom *block = aa_newblock(x->ac + count);
    if (!block) {
        aa_empty(x);
        return -1;
    }
    aa_copy(block, x->av, x->ac);
    aa_copy(block + x->ac, av, count);
    aa_adopt(x, block, x->ac + count);
    return 0;
}

extern "C" t_kiv_err atomarray_appendatom(t_atomarray *x, t_atom *a) noexcept
{
    return a ? atomarray_appendatoms(x, 1, a) : -1;
}

extern "C" t_kiv_err atomarray_insertatom(t_atomarray *x, t_atom *a) noexcept
{
    if (!x || !a)
        return -1;
    if (x->ac == 0)
        return atomarray_setatoms(x, 1, a);
    t_atom *block = aa_newblock(x->ac + 1);
    if (!block) {
        aa_empty(x);
        return -1;
    }
    block[0] = *a;
    aa_copy(block + 1, x->av, x->ac);
    aa_adopt(x, block, x->ac + 1);
    return 0;
}

extern "C" void atomarray_chuckindex(t_atomarray *x, long index) noexcept
{
    if (!x || index < 0 || index >= x->ac)
        return;
    t_atom_long left = x->ac - 1;
    if (left == 0) {
        aa_empty(x);
        return;
    }
    t_atom *block = aa_newblock(left);
    if (!block) {
        aa_empty(x);
        return;
    }
    aa_copy(block, x->av, index);
    aa_copy(block + index, x->av + index + 1, left - index);
    aa_adopt(x, block, left);
}

extern "C" t_kiv_err atomarray_shift(t_atomarray *x, long index, long direction) noexcept
{
    if (!x || index < 0 || index >= x->ac)
        return -1;
    t_atom_long moved = x->ac - 1 - index;
    if (direction < 0)
        aa_copy(x->av + index, x->av + index + 1, moved);
    else if (direction > 0)
        aa_copy(x->av + index + 1, x->av + index, moved);
    return 0;
}

// ---- flags, walks and copies ---------------------------------------------------------------

extern "C" void atomarray_flags(t_atomarray *x, long flags) noexcept
{
    if (x)
        x->flags = flags;
}

extern "C" long atomarray_getflags(t_atomarray *x) noexcept { return x ? static_cast<long>(x->flags) : 0; }

extern "C" void atomarray_funall(t_atomarray *x, method fun, void *arg) noexcept
{
    if (!x || !fun)
        return;
    auto call = reinterpret_cast<void (*)(t_atom *, void *)>(reinterpret_cast<void (*)()>(fun));
    // The function may change the array: count and storage are read anew
    // for every atom.
    for (t_atom_long i = 0; i < x->ac; ++i)
        call(x->av + i, arg);
}

extern "C" t_atomarray *atomarray_duplicate(t_atomarray *x) noexcept
{
    return x ? atomarray_new(static_cast<long>(x->ac), x->av) : nullptr;
}

extern "C" t_atomarray *atomarray_clone(t_atomarray *x) noexcept
{
    t_atomarray *copy = atomarray_duplicate(x);
    if (!copy)
        return nullptr;
    copy->flags = x->flags;
    for (t_atom_long i = 0; i < copy->ac; ++i) {
        if (copy->av[i].a_type == A_OBJ) {
            copy->av[i].a_w.w_obj = aa_clone_object(x->av[i].a_w.w_obj);
            // The clones are the copy's own whoever owned the originals:
            // a copy of an array that did not free its objects lost them.
            if (copy->av[i].a_w.w_obj)
                copy->flags |= ATOMARRAY_FLAG_FREECHILDREN;
        }
    }
    return copy;
}

// ---- JSON text -----------------------------------------------------------------------------

extern "C" t_kiv_err atomarray_serializeblob(t_atomarray *x, t_handle *out) noexcept
{
    if (!x || !out)
        return -1;
    return s_atomarray.seams.json_write(x, out);
}

extern "C" t_kiv_err atomarray_deserializeblob(t_atomarray *x, long, const char *text) noexcept
{
    if (!x || !text)
        return -1;
    t_atom parsed{};
    t_kiv_err result = s_atomarray.seams.json_read(text, &parsed);
    if (result != 0 || parsed.a_type != A_OBJ || object_isnogood(parsed.a_w.w_obj))
        return result;
    t_object *o = parsed.a_w.w_obj;
    if (object_classname(o) != gensym("atomarray")) {
        freeobject(o);
        return result;
    }
    auto *from = reinterpret_cast<t_atomarray *>(o);
    t_atom_long ac = from->ac;
    t_atom *av = from->av;
    from->ac = x->ac;
    from->av = x->av;
    x->ac = ac;
    x->av = av;
    // The old atoms go as this array's flags say, not the parsed one's:
    // they were governed by this array until now.
    from->flags = x->flags;
    freeobject(o);
    for (t_atom_long i = 0; i < x->ac; ++i)
        s_atomarray.seams.string_toatom(x->av + i);
    return result;
}

// ---- bytes packed as text --------------------------------------------------------------------

extern "C" void atomarray_initdecodingtable(void) noexcept
{
    std::call_once(s_atomarray.decode_once, [] {
        std::memset(s_atomarray.decode, kInvalid, sizeof s_atomarray.decode);
        for (unsigned v = 0; v < 64; ++v)
            s_atomarray.decode[static_cast<unsigned char>(kAlphabet[v])] = static_cast<unsigned char>(v);
    });
}

extern "C" t_kiv_err binarydata_appendtodictionary(const void *data, t_atom_long n, t_symbol *key,
                                                   t_symbol *type, t_object *dictionary) noexcept
{
    if (n < 0 || (n > 0 && !data) || !dictionary || n > (INT64_MAX - 5) / 8)
        return -1;
    char *text = sysmem_newptr(aa_packedlength(n) + 1);
    if (!text)
        return -1;
    aa_pack(static_cast<const unsigned char *>(data), n, text);
    t_string *s = string_new(nullptr);
    if (!s) {
        sysmem_freeptr(text);
        return -1;
    }
    string_setptr(s, text);
    t_atom atoms[3];
    atom_setlong(&atoms[0], n);
    atom_setsym(&atoms[1], type ? type : ps_);
    atom_setobj(&atoms[2], s);
    t_atomarray *array = atomarray_new(3, atoms);
    if (!array || array->ac != 3) {
        object_free(array);
        object_free(s);
        return -1;
    }
    // The array owns the string object, so the entry releases it.
    array->flags |= ATOMARRAY_FLAG_FREECHILDREN;
    t_object *entry = reinterpret_cast<t_object *>(array);
    if (s_atomarray.seams.dictionary_appendatomarray(dictionary, key, entry) != 0) {
        object_free(array);
        return -1;
    }
    return 0;
}

extern "C" t_kiv_err atomarray_decodebinarydata(t_object *x, char **bytes, t_atom_long *n,
                                                t_symbol **type) noexcept
{
    if (!x || !bytes || !n || !type)
        return -1;
    *bytes = nullptr;
    *n = 0;
    *type = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (!aa_askatoms(x, &ac, &av) || ac < 3)
        return -1;
    t_atom_long count = atom_getlong(&av[0]);
    if (count <= 0 || av[2].a_type != A_OBJ || object_isnogood(av[2].a_w.w_obj))
        return -1;
    auto *out = reinterpret_cast<unsigned char *>(sysmem_newptrclear(static_cast<t_ptr_size>(count)));
    if (!out)
        return -1;
    atomarray_initdecodingtable();
    auto *text = static_cast<const char *>(object_method(av[2].a_w.w_obj, gensym("getptr")));
    for (t_ptr_size i = 0; text && text[i]; ++i) {
        unsigned char v = s_atomarray.decode[static_cast<unsigned char>(text[i])];
        if (v == kInvalid) {
            sysmem_freeptr(out);
            return -1;
        }
        aa_unpack_char(out, count, i, v);
    }
    *bytes = reinterpret_cast<char *>(out);
    *n = count;
    *type = atom_getsym(&av[1]);
    return 0;
}
