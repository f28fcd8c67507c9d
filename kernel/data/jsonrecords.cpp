// Records the JSON reader keeps in compact form: the elements of a large
// document that one reader alone reads once each, long after the parse (a
// patcher's box and cord records, read as their boxes are made). Kept as
// dictionaries they take some ten times their text; kept as bytes they take
// less than the text, and each is made again, as the reader made it, just
// before it is read.
//
// A record is the bytes of one value, written depth first:
//   0 type word      any atom without an object (type byte, 8-byte word)
//   1 varint         an integer, zig-zag coded
//   2 4 bytes        a float that a single-precision value holds exactly
//   3 8 bytes        any other float
//   4 varint varint  a string object: its capacity less one, then its text
//                    (the text's length and bytes)
//   5 varint         an atom array of that many atoms (owning them)
//   6 varint varint  a read-only dictionary: its slot count, then that many
//                    entries (an 8-byte key symbol and its value; a key
//                    may come again, its later value replacing the earlier)
// Records lie in chunks that never move; a chunk goes back once every
// record in it has been made for the last time.
#include <cstdint>
#include <cstring>

#include "kernel/base/atomarray_internal.h"
#include "kernel/base/kivstring_internal.h"
#include "kernel/data/dictionary_internal.h"
#include "kernel/data/dictstore_internal.h"
#include "kernel/data/json_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/unexported.h"
#include "kiv/atomarray.h"
#include "kiv/hashtab.h"
#include "kiv/kivstring.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"

namespace {

constexpr t_atom_long kChunkBytes = 65536;
// The atoms of a container made again are gathered on the stack up to this
// many, else in a block.
constexpr t_atom_long kStackAtoms = 32;
// A record's place: its chunk in the high half, its offset in the low.
constexpr uint64_t kReleased = UINT64_MAX;

enum Tag : unsigned char { kRaw, kLong, kFloat4, kFloat8, kString, kArray, kDictionary };

struct Chunk {
    unsigned char *bytes;
    t_atom_long used;
    t_atom_long capacity;
    t_atom_long live;  // records in it not yet made for the last time
};

}  // namespace

struct _jsonrecords {
    Chunk *chunks;
    t_atom_long chunkcount;
    t_atom_long chunkcapacity;
    uint64_t *places;  // per record; null once every record was made for the last time
    t_atom_long count;
    t_atom_long released;  // records made for the last time
    t_atom_long placecapacity;
    unsigned char *scratch;  // the record being written
    t_atom_long scratchlength;
    t_atom_long scratchcapacity;
    // The values of the record being read that closed already, written as
    // they closed, in order: those of one container lie side by side.
    unsigned char *written;
    t_atom_long writtenlength;
    t_atom_long writtencapacity;
    // The classes of the values kept, read once.
    t_kivclass *stringclass;
    t_kivclass *arrayclass;
    t_kivclass *dictionaryclass;
};

namespace {

// ---- writing -------------------------------------------------------------------------

// The longest code of an atom without its text or contents: tag, type and
// an 8-byte word, or tag and a 10-byte varint.
constexpr t_atom_long kAtomMost = 11;

// Room for n more bytes of the record being written: where they go, or
// null when memory runs out.
inline unsigned char *room(t_jsonrecords *r, t_atom_long n)
{
    if (r->scratchlength + n > r->scratchcapacity &&
        !json_grow(&r->scratch, r->scratchlength, n, &r->scratchcapacity, 1024))
        return nullptr;
    return r->scratch + r->scratchlength;
}

unsigned char *put_varint(unsigned char *at, uint64_t v)
{
    while (v >= 0x80) {
        *at++ = static_cast<unsigned char>(v | 0x80);
        v >>= 7;
    }
    *at++ = static_cast<unsigned char>(v);
    return at;
}

// The bytes written up to at become part of the record.
void wrote(t_jsonrecords *r, const unsigned char *at) { r->scratchlength = at - r->scratch; }

// 1 written, 0 a value the records do not keep, -1 out of memory.
int put_atom(t_jsonrecords *r, const t_atom &a);

int put_string(t_jsonrecords *r, t_string *s)
{
    if (!s->s_text || s->s_capacity < 1)
        return 0;
    size_t length = std::strlen(s->s_text);
    unsigned char *at = room(r, 21 + static_cast<t_atom_long>(length));
    if (!at)
        return -1;
    *at++ = kString;
    at = put_varint(at, static_cast<uint64_t>(s->s_capacity - 1));
    at = put_varint(at, length);
    std::memcpy(at, s->s_text, length);
    wrote(r, at + length);
    return 1;
}

int put_array(t_jsonrecords *r, t_atomarray *x)
{
    if (x->flags != ATOMARRAY_FLAG_FREECHILDREN || x->ac < 0 || (x->ac > 0 && !x->av))
        return 0;
    unsigned char *at = room(r, kAtomMost);
    if (!at)
        return -1;
    *at++ = kArray;
    wrote(r, put_varint(at, static_cast<uint64_t>(x->ac)));
    for (t_atom_long i = 0; i < x->ac; ++i)
        if (int kept = put_atom(r, x->av[i]); kept != 1)
            return kept;
    return 1;
}

int put_dictionary(t_jsonrecords *r, t_dictionary *d)
{
    if (d->d_locking != 0 || !d->d_hashtab || d->d_hashtab->slotcount < 1)
        return 0;
    unsigned char *at = room(r, 1 + 2 * kAtomMost);
    if (!at)
        return -1;
    *at++ = kDictionary;
    at = put_varint(at, static_cast<uint64_t>(d->d_hashtab->slotcount));
    wrote(r, put_varint(at, static_cast<uint64_t>(dictstore_count(d->d_store))));
    for (t_dictionary_entry *e = dictstore_first(d->d_store); e; e = dictstore_next(e)) {
        if (e->e_flags != 0)
            return 0;
        if (!(at = room(r, sizeof e->e_key)))
            return -1;
        std::memcpy(at, &e->e_key, sizeof e->e_key);
        wrote(r, at + sizeof e->e_key);
        if (int kept = put_atom(r, e->e_value); kept != 1)
            return kept;
    }
    return 1;
}

bool is_written(const t_atom &a) { return a.a_type == JSONRECORDS_WRITTEN; }

// The values of a container (each after its key when keyed, the atoms
// then alternating key symbol and value). A value written as it closed is
// copied: its bytes run up to the next such value's, or to the end of
// those written.
int put_values(t_jsonrecords *r, const t_atom *atoms, t_atom_long n, bool keyed)
{
    const t_atom *values = keyed ? atoms + 1 : atoms;
    const t_atom_long step = keyed ? 2 : 1;
    auto next_written = [values, step, n](t_atom_long from) {
        while (from < n && !is_written(values[from * step]))
            ++from;
        return from;
    };
    t_atom_long next = next_written(0);
    for (t_atom_long i = 0; i < n; ++i) {
        unsigned char *at;
        if (keyed) {
            t_symbol *key = atoms[2 * i].a_w.w_sym;
            if (!(at = room(r, sizeof key)))
                return -1;
            std::memcpy(at, &key, sizeof key);
            wrote(r, at + sizeof key);
        }
        const t_atom &v = values[i * step];
        if (i != next) {
            if (int kept = put_atom(r, v); kept != 1)
                return kept;
            continue;
        }
        next = next_written(i + 1);
        t_atom_long from = v.a_w.w_long;
        t_atom_long to = next < n ? values[next * step].a_w.w_long : r->writtenlength;
        if (!(at = room(r, to - from)))
            return -1;
        std::memcpy(at, r->written + from, static_cast<size_t>(to - from));
        wrote(r, at + (to - from));
    }
    return 1;
}

// The pairs of an object not made yet, as put_dictionary writes the
// dictionary a fill would make of them. A key that comes again is written
// again: the fill that makes the record replaces the earlier value as the
// fill at the parse would have.
int put_pairs(t_jsonrecords *r, unsigned long slotcount, const t_atom *pairs, t_atom_long n)
{
    if (n < 1 || dictstore_bytes(n) == 0 || slotcount > static_cast<unsigned long>(INT32_MAX))
        return 0;
    unsigned char *at = room(r, 1 + 2 * kAtomMost);
    if (!at)
        return -1;
    *at++ = kDictionary;
    at = put_varint(at, static_cast<uint64_t>(dictionary_table_slots(slotcount)));
    wrote(r, put_varint(at, static_cast<uint64_t>(n)));
    return put_values(r, pairs, n, true);
}

// Room for n more written bytes; false when memory runs out.
bool written_room(t_jsonrecords *r, t_atom_long n)
{
    return r->writtenlength + n <= r->writtencapacity ||
           json_grow(&r->written, r->writtenlength, n, &r->writtencapacity, 1024);
}

int put_atom(t_jsonrecords *r, const t_atom &a)
{
    if (a.a_type == A_OBJ && a.a_w.w_obj) {
        t_object *o = a.a_w.w_obj;
        t_kivclass *c = object_isvalid(o) ? object_class_unchecked(o) : nullptr;
        if (!c)
            return 0;
        if (c == r->stringclass)
            return put_string(r, reinterpret_cast<t_string *>(o));
        if (c == r->arrayclass)
            return put_array(r, reinterpret_cast<t_atomarray *>(o));
        if (c == r->dictionaryclass)
            return put_dictionary(r, reinterpret_cast<t_dictionary *>(o));
        return 0;
    }
    if (a.a_type < 0 || a.a_type > 255)
        return 0;
    unsigned char *at = room(r, kAtomMost);
    if (!at)
        return -1;
    if (a.a_type == A_LONG) {
        auto v = static_cast<uint64_t>(a.a_w.w_long);
        *at++ = kLong;
        at = put_varint(at, (v << 1) ^ (a.a_w.w_long < 0 ? ~uint64_t{0} : 0));
    } else if (a.a_type == A_FLOAT) {
        double v = a.a_w.w_float;
        auto single = static_cast<float>(v);
        bool exact = static_cast<double>(single) == v;
        *at++ = exact ? kFloat4 : kFloat8;
        if (exact)
            std::memcpy(at, &single, sizeof single);
        else
            std::memcpy(at, &v, sizeof v);
        at += exact ? sizeof single : sizeof v;
    } else {
        *at++ = kRaw;
        *at++ = static_cast<unsigned char>(a.a_type);
        std::memcpy(at, &a.a_w, sizeof a.a_w);
        at += sizeof a.a_w;
    }
    wrote(r, at);
    return 1;
}

// Moves the record written into a chunk; false when memory runs out.
bool settle(t_jsonrecords *r)
{
    t_atom_long n = r->scratchlength;
    Chunk *last = r->chunkcount ? r->chunks + r->chunkcount - 1 : nullptr;
    // A chunk already given back takes nothing more.
    if (!last || !last->bytes || last->capacity - last->used < n) {
        if (!json_grow(&r->chunks, r->chunkcount, 1, &r->chunkcapacity, 16))
            return false;
        t_atom_long size = n > kChunkBytes ? n : kChunkBytes;
        auto *bytes = reinterpret_cast<unsigned char *>(sysmem_newptr(static_cast<t_ptr_size>(size)));
        if (!bytes)
            return false;
        r->chunks[r->chunkcount++] = Chunk{bytes, 0, size, 0};
        last = r->chunks + r->chunkcount - 1;
    }
    if (!json_grow(&r->places, r->count, 1, &r->placecapacity, 256))
        return false;
    std::memcpy(last->bytes + last->used, r->scratch, static_cast<size_t>(n));
    r->places[r->count++] = static_cast<uint64_t>(r->chunkcount - 1) << 32 | static_cast<uint64_t>(last->used);
    last->used += n;
    ++last->live;
    return true;
}

// The record written, when kept is 1, becomes the next record and standin
// the atom that stands for it; kept as jsonrecords_keep returns it.
int settle_written(t_jsonrecords *r, int kept, t_atom *standin)
{
    if (kept != 1)
        return kept;
    if (!settle(r))
        return -1;
    standin->a_type = A_NOTHING;
    standin->a_w.w_long = r->count;
    return 1;
}

// ---- reading -------------------------------------------------------------------------

struct Reader {
    const unsigned char *at;
    t_kivclass *stringclass;
    t_kivclass *arrayclass;
    // Whether string and array objects can be made with their fields
    // written straight (see dictionary_value_isplain): asked once a
    // record, since nothing a record's making calls can change it.
    bool plainstrings;
    bool plainarrays;
};

// A string or atom array object whose fields the caller writes whole.
t_object *value_new(t_kivclass *c, bool plain, size_t fields)
{
    t_object *x = plain ? dictionary_value_alloc(c, fields, 0) : nullptr;
    return x ? x : static_cast<t_object *>(object_alloc(c));
}

// The atom setters of the interface, without their call and null check: a
// record makes tens of atoms a box.
inline void set_word(t_atom *a, short type, const word &w)
{
    a->a_type = type;
    a->a_w = w;
}

uint64_t get_varint(Reader &in)
{
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        unsigned char b = *in.at++;
        v |= static_cast<uint64_t>(b & 0x7f) << shift;
        if (!(b & 0x80))
            return v;
    }
}

bool make_atom(Reader &in, t_atom *out);

void release_atoms(t_atom *atoms, t_atom_long n)
{
    for (t_atom_long i = 0; i < n; ++i)
        if (atoms[i].a_type == A_OBJ && atoms[i].a_w.w_obj)
            object_free(atoms[i].a_w.w_obj);
}

// The atoms of a container (with the keys of a dictionary before each
// value), made into place; false when memory runs out (none is left).
bool make_atoms(Reader &in, t_atom *atoms, t_atom_long n, bool keyed)
{
    t_atom_long made = 0;
    for (t_atom_long i = 0; i < n; ++i) {
        if (keyed) {
            t_symbol *key = nullptr;
            std::memcpy(&key, in.at, sizeof key);
            in.at += sizeof key;
            set_word(atoms + made++, A_SYM, word{.w_sym = key});
        }
        if (!make_atom(in, atoms + made)) {
            release_atoms(atoms, made);
            return false;
        }
        ++made;
    }
    return true;
}

// An atom array into *out, as the reader made it: its atoms are made
// straight into the block the array then owns.
bool make_array(Reader &in, t_atom *out)
{
    auto n = static_cast<t_atom_long>(get_varint(in));
    t_atom *atoms = nullptr;
    if (n > 0 && !(atoms = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_atom)))))
        return false;
    if (n > 0 && !make_atoms(in, atoms, n, false)) {
        sysmem_freeptr(atoms);
        return false;
    }
    auto *array =
        reinterpret_cast<t_atomarray *>(value_new(in.arrayclass, in.plainarrays, sizeof(t_atomarray)));
    if (!array) {
        release_atoms(atoms, n);
        sysmem_freeptr(atoms);
        return false;
    }
    array->ac = n;
    array->av = atoms;
    array->flags = ATOMARRAY_FLAG_FREECHILDREN;
    set_word(out, A_OBJ, word{.w_obj = reinterpret_cast<t_object *>(array)});
    return true;
}

// A dictionary into *out, as the reader made it.
bool make_dictionary(Reader &in, t_atom *out)
{
    auto slots = static_cast<unsigned long>(get_varint(in));
    auto n = static_cast<t_atom_long>(get_varint(in));
    t_atom local[kStackAtoms];
    t_atom *atoms = local;
    if (2 * n > kStackAtoms &&
        !(atoms = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(2 * n) * sizeof(t_atom)))))
        return false;
    bool ok = make_atoms(in, atoms, n, true);
    // An empty dictionary hands over no pairs: the stack block was never
    // written then.
    t_object *made = ok ? reinterpret_cast<t_object *>(dictionary_new_filled(slots, n ? atoms : nullptr, n)) : nullptr;
    if (ok && !made)
        release_atoms(atoms, 2 * n);
    if (atoms != local)
        sysmem_freeptr(atoms);
    if (!made)
        return false;
    set_word(out, A_OBJ, word{.w_obj = made});
    return true;
}

bool make_string(Reader &in, t_atom *out)
{
    auto length = static_cast<t_atom_long>(get_varint(in));
    auto used = static_cast<size_t>(get_varint(in));
    // What string_new_fromcstring(text, length) makes, its text read up
    // to the first zero byte as the reader's was, written straight into
    // the string's own block. A length of 0 asks for the text's own.
    size_t text = strnlen(reinterpret_cast<const char *>(in.at), used);
    size_t size = length > 0 ? static_cast<size_t>(length) : text;
    char *block = sysmem_newptr(static_cast<t_ptr_size>(size + 1));
    if (!block)
        return false;
    if (text > size)
        text = size;
    std::memcpy(block, in.at, text);
    block[text] = 0;
    in.at += used;
    auto *s = reinterpret_cast<t_string *>(value_new(in.stringclass, in.plainstrings, sizeof(t_string)));
    if (!s) {
        sysmem_freeptr(block);
        return false;
    }
    s->s_text = block;
    s->s_capacity = static_cast<t_atom_long>(size) + 1;
    set_word(out, A_OBJ, word{.w_obj = reinterpret_cast<t_object *>(s)});
    return true;
}

bool make_atom(Reader &in, t_atom *out)
{
    switch (*in.at++) {
    case kLong: {
        uint64_t v = get_varint(in);
        set_word(out, A_LONG, word{.w_long = static_cast<t_atom_long>((v >> 1) ^ (~(v & 1) + 1))});
        return true;
    }
    case kFloat4: {
        float v;
        std::memcpy(&v, in.at, sizeof v);
        in.at += sizeof v;
        set_word(out, A_FLOAT, word{.w_float = v});
        return true;
    }
    case kFloat8: {
        double v;
        std::memcpy(&v, in.at, sizeof v);
        in.at += sizeof v;
        set_word(out, A_FLOAT, word{.w_float = v});
        return true;
    }
    case kString:
        return make_string(in, out);
    case kArray:
        return make_array(in, out);
    case kDictionary:
        return make_dictionary(in, out);
    default:  // kRaw
        out->a_type = *in.at++;
        std::memcpy(&out->a_w, in.at, sizeof out->a_w);
        in.at += sizeof out->a_w;
        return true;
    }
}

// The record an atom stands for, or -1.
t_atom_long record_of(const t_jsonrecords *r, const t_atom *a)
{
    if (!r || !r->places || !a || a->a_type != A_NOTHING || a->a_w.w_long < 1 || a->a_w.w_long > r->count)
        return -1;
    t_atom_long i = a->a_w.w_long - 1;
    return r->places[i] == kReleased ? -1 : i;
}

}  // namespace

t_jsonrecords *jsonrecords_new()
{
    auto *r = reinterpret_cast<t_jsonrecords *>(sysmem_newptrclear(sizeof(t_jsonrecords)));
    if (r) {
        r->stringclass = string_class();
        r->arrayclass = atomarray_class();
        r->dictionaryclass = dictionary_class();
    }
    return r;
}

int jsonrecords_keep(t_jsonrecords *r, const t_atom *value, t_atom *standin)
{
    if (!r || !value || !standin || r->count >= INT32_MAX || (r->count > 0 && !r->places))
        return 0;
    r->scratchlength = 0;
    return settle_written(r, put_atom(r, *value), standin);
}

int jsonrecords_keep_pairs(t_jsonrecords *r, unsigned long slotcount, const t_atom *pairs, t_atom_long n,
                           t_atom *standin)
{
    if (!r || !pairs || !standin || r->count >= INT32_MAX || (r->count > 0 && !r->places))
        return 0;
    r->scratchlength = 0;
    int kept = settle_written(r, put_pairs(r, slotcount, pairs, n), standin);
    // The values written were this record's.
    if (kept != 0)
        r->writtenlength = 0;
    return kept;
}

bool jsonrecords_put_string(t_jsonrecords *r, const char *text, t_atom_long length, t_atom *standin)
{
    // What put_string writes of string_new_fromcstring(text, length).
    size_t used = strnlen(text, static_cast<size_t>(length));
    if (!written_room(r, 21 + static_cast<t_atom_long>(used)))
        return false;
    unsigned char *at = r->written + r->writtenlength;
    standin->a_type = JSONRECORDS_WRITTEN;
    standin->a_w.w_long = r->writtenlength;
    *at++ = kString;
    at = put_varint(at, static_cast<uint64_t>(length));
    at = put_varint(at, used);
    std::memcpy(at, text, used);
    r->writtenlength = at + used - r->written;
    return true;
}

bool jsonrecords_put_container(t_jsonrecords *r, bool dictionary, unsigned long slotcount, const t_atom *atoms,
                               t_atom_long n, t_atom *standin)
{
    // What the fill or atomarray_new at the parse would refuse is refused.
    if (n < 0 || (dictionary && n > 0 && dictstore_bytes(n) == 0) ||
        slotcount > static_cast<unsigned long>(INT32_MAX))
        return false;
    r->scratchlength = 0;
    unsigned char *at = room(r, 1 + 2 * kAtomMost);
    if (!at)
        return false;
    *at++ = dictionary ? kDictionary : kArray;
    if (dictionary)
        at = put_varint(at, static_cast<uint64_t>(dictionary_table_slots(slotcount)));
    wrote(r, put_varint(at, static_cast<uint64_t>(n)));
    if (put_values(r, atoms, n, dictionary) != 1)
        return false;
    // The container's bytes take the place of its values' written bytes.
    t_atom_long start = r->writtenlength;
    const t_atom *values = dictionary ? atoms + 1 : atoms;
    for (t_atom_long i = 0; i < n; ++i)
        if (is_written(values[i * (dictionary ? 2 : 1)])) {
            start = values[i * (dictionary ? 2 : 1)].a_w.w_long;
            break;
        }
    t_atom_long grow = start + r->scratchlength - r->writtenlength;
    if (grow > 0 && !written_room(r, grow))
        return false;
    std::memcpy(r->written + start, r->scratch, static_cast<size_t>(r->scratchlength));
    r->writtenlength = start + r->scratchlength;
    r->scratchlength = 0;
    standin->a_type = JSONRECORDS_WRITTEN;
    standin->a_w.w_long = start;
    return true;
}

t_atom_long jsonrecords_count(const t_jsonrecords *r) { return r ? r->count : 0; }

extern "C" long jsonrecords_holds(const t_jsonrecords *r, const t_atom *a) noexcept { return record_of(r, a) >= 0; }

extern "C" t_kiv_err jsonrecords_make(t_jsonrecords *r, const t_atom *a, long release, t_atom *out) noexcept
{
    t_atom_long i = record_of(r, a);
    if (i < 0 || !out)
        return KIV_ERR_GENERIC;
    // Nothing is written once records are made.
    sysmem_freeptr(r->scratch);
    r->scratch = nullptr;
    r->scratchlength = r->scratchcapacity = 0;
    sysmem_freeptr(r->written);
    r->written = nullptr;
    r->writtenlength = r->writtencapacity = 0;
    uint64_t place = r->places[i];
    Chunk &chunk = r->chunks[place >> 32];
    Reader in{chunk.bytes + (place & 0xffffffffu), r->stringclass, r->arrayclass,
              dictionary_value_isplain(r->stringclass, sizeof(t_string)),
              dictionary_value_isplain(r->arrayclass, sizeof(t_atomarray))};
    t_atom made;
    bool ok = make_atom(in, &made);
    if (release) {
        r->places[i] = kReleased;
        if (--chunk.live == 0) {
            sysmem_freeptr(chunk.bytes);
            chunk.bytes = nullptr;
        }
        // The tables go too once nothing is left to make: the patch they
        // were made for is then whole, and at its largest.
        if (++r->released == r->count) {
            sysmem_freeptr(r->places);
            sysmem_freeptr(r->chunks);
            r->places = nullptr;
            r->chunks = nullptr;
            r->chunkcount = r->chunkcapacity = r->placecapacity = 0;
        }
    }
    if (!ok)
        return KIV_ERR_OUT_OF_MEM;
    *out = made;
    return KIV_ERR_NONE;
}

extern "C" void jsonrecords_release(t_atom *made) noexcept
{
    if (!made)
        return;
    // A record's box or cord is made by then: the dictionary is plain
    // unless something attached to it meanwhile, and a plain one needs
    // none of object_free's rounds (registry, scheduler, notices).
    dictionary_release_value(made);
    atom_setobj(made, nullptr);
}

extern "C" void jsonrecords_free(t_jsonrecords *r) noexcept
{
    if (!r)
        return;
    for (t_atom_long i = 0; i < r->chunkcount; ++i)
        sysmem_freeptr(r->chunks[i].bytes);
    sysmem_freeptr(r->chunks);
    sysmem_freeptr(r->places);
    sysmem_freeptr(r->scratch);
    sysmem_freeptr(r->written);
    sysmem_freeptr(r);
}
