// Whole-dictionary operations: deep copies and merges, equality, posting a
// dictionary's contents, the attribute-style text form, and JSON blobs.
//
// Every walk over a dictionary holds its mutex whatever its mode: a
// converting fetch on another thread turns a string value into a symbol
// and frees the string object, which a copy or a comparison reading the
// same entry must never see half done. Stateless apart from a per-thread
// nesting depth that keeps comparisons and dumps of dictionaries that
// refer to themselves from recursing without end.
#include "kiv/dictutil.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "kernel/base/kiv_assert.h"
#include "kernel/data/dictionary_internal.h"
#include "kernel/object/attrargs_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kiv/atomarray.h"
#include "kiv/binbuf.h"
#include "kiv/hashtab.h"
#include "kiv/json.h"
#include "kiv/kivstring.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"

namespace {

constexpr const char *kCloneFailed = "dictionary_clone_cb: non-clonable entity for key %s; class is %s";
constexpr const char *kUniqueFailed = "dictionary_copyunique_cb: non-clonable entity for key %s; class is %s";

// Deeper nesting than this is taken to be a dictionary that holds (a
// reference to) itself: comparisons give "different", dumps stop.
constexpr int kMaxDepth = JSONREADER_MAXDEPTH;
// Value texts of a dump are cut to this many bytes.
constexpr size_t kDumpText = 2048;

thread_local int t_depth = 0;

// Counts one level of nesting for as long as it lives.
class Nesting {
public:
    Nesting() { ++t_depth; }
    ~Nesting() { --t_depth; }
    Nesting(const Nesting &) = delete;
    Nesting &operator=(const Nesting &) = delete;
    bool too_deep() const { return t_depth > kMaxDepth; }
};

const char *name_of(t_symbol *s) { return s && s->s_name ? s->s_name : ""; }

const char *class_text(t_object *x)
{
    if (!x || !object_isvalid(x))
        return "<NULL>";
    return name_of(object_classname(x));
}

bool valid(t_dictionary *d) { return dictionary_isdictionary(d) && d->d_hashtab; }

// Holds a dictionary's mutex for a scope, whatever its mode.
class Hold {
public:
    explicit Hold(t_dictionary *d) : d_(dictionary_transaction_lock(d) == 0 ? d : nullptr) {}
    ~Hold()
    {
        if (d_)
            dictionary_transaction_unlock(d_);
    }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

private:
    t_dictionary *d_;
};

// Holds both dictionaries of a copy, in address order: two copies between
// the same two dictionaries, whichever way each copies, then never hold one
// each while they wait for the other.
class HoldPair {
public:
    HoldPair(t_dictionary *a, t_dictionary *b)
        : first_(std::less<t_dictionary *>()(a, b) ? a : b), second_(first_ == a ? b : a)
        , held_first_(dictionary_transaction_lock(first_) == 0), held_second_(dictionary_transaction_lock(second_) == 0)
    {
    }
    ~HoldPair()
    {
        // Only what was taken is given back: the mutex may be another
        // thread's.
        if (held_second_)
            dictionary_transaction_unlock(second_);
        if (held_first_)
            dictionary_transaction_unlock(first_);
    }
    HoldPair(const HoldPair &) = delete;
    HoldPair &operator=(const HoldPair &) = delete;

private:
    t_dictionary *first_;
    t_dictionary *second_;
    bool held_first_;
    bool held_second_;
};

template <typename Fn>
void walk_entry(t_dictionary_entry *e, Fn *fn)
{
    (*fn)(e);
}

// Calls fn(entry) for every entry in insertion order with the dictionary
// held. The order list is not locked around the calls, so fn may reach
// this very dictionary again (one that holds a reference to itself).
template <typename Fn>
void walk(t_dictionary *d, Fn fn)
{
    Hold hold(d);
    dictionary_funall_typed<&walk_entry<Fn>>(d, &fn);
}

// ---- Copying one entry -----------------------------------------------------------------

// A duplicate of a memory block value (flag 0x4), or false.
bool duplicate_block(const t_atom &value, t_atom *out)
{
    void *block = value.a_w.w_obj;
    *out = value;
    if (!block)
        return true;
    t_ptr_size size = sysmem_ptrsize(block);
    void *copy = sysmem_newptr(size ? size : 1);
    if (!copy)
        return false;
    if (size)
        std::memcpy(copy, block, size);
    out->a_w.w_obj = static_cast<t_object *>(copy);
    return true;
}

void copy_entry(t_dictionary_entry *e, t_dictionary *dst, const char *failtext)
{
    t_atom value = e->e_value;
    t_atom_long flags = e->e_flags;
    if (value.a_type != A_OBJ) {
        dictionary_appendatom_flags(dst, e->e_key, &value, 0);
        return;
    }
    if (flags & (DICTIONARY_FLAG_REFERENCE | DICTIONARY_FLAG_DATA)) {
        dictionary_appendatom_flags(dst, e->e_key, &value, flags);
        return;
    }
    if (flags & DICTIONARY_FLAG_MEMORY) {
        t_atom copy;
        if (duplicate_block(value, &copy)) {
            if (dictionary_appendatom_flags(dst, e->e_key, &copy, DICTIONARY_FLAG_MEMORY) != 0)
                sysmem_freeptr(copy.a_w.w_obj);
            return;
        }
        cpost(failtext, name_of(e->e_key), "<NULL>");
        atom_setobj(&value, nullptr);
        dictionary_appendatom_flags(dst, e->e_key, &value, 0);
        return;
    }
    t_object *x = value.a_w.w_obj;
    t_object *clone = x && object_isvalid(x) ? object_clone(x) : nullptr;
    if (!clone)
        cpost(failtext, name_of(e->e_key), class_text(x));
    atom_setobj(&value, clone);
    if (dictionary_appendatom_flags(dst, e->e_key, &value, 0) != 0 && clone)
        object_free(clone);
}

bool key_listed(t_symbol *key, t_symbol **keys)
{
    for (t_symbol **k = keys; k && *k; ++k) {
        if (*k == key)
            return true;
    }
    return false;
}

// Whether both are dictionaries that may be copied from one to the other.
// Their key tables are looked at only under both locks (held_pair_ok): a
// clear on another thread replaces a table.
bool copy_pair(t_dictionary *src, t_dictionary *dst)
{
    return dictionary_isdictionary(src) && dictionary_isdictionary(dst) && src != dst;
}

// Both still have a key table, with both locks held.
bool held_pair_ok(t_dictionary *src, t_dictionary *dst) { return valid(src) && valid(dst); }

// Hands every entry of the source to the copying callback; false (nothing
// copied) when the pair may not be copied.
bool copy_each(t_dictionary *src, t_dictionary *dst, void (*copy)(t_dictionary_entry *, t_dictionary *))
{
    if (!copy_pair(src, dst))
        return false;
    HoldPair hold(src, dst);
    if (!held_pair_ok(src, dst))
        return false;
    walk(src, [dst, copy](t_dictionary_entry *e) { copy(e, dst); });
    return true;
}

// Gives the destination a hash table of the source's slot count (in the
// destination's mode). The caller holds the destination.
bool match_slots(t_dictionary *src, t_dictionary *dst)
{
    return dictionary_setslots(dst, src->d_hashtab->slotcount) == 0;
}

// ---- Comparing ------------------------------------------------------------------------------

// Memory blocks (flag 0x4) are no objects: nothing may look inside them as
// if they were, so their entries are compared and posted apart.
bool is_memory(t_atom_long flags) { return (flags & DICTIONARY_FLAG_MEMORY) != 0; }

// The stored atom and flags of the key's entry, unconverted; false when
// there is none.
bool entry_raw(t_dictionary *d, t_symbol *key, t_atom *value, t_atom_long *flags)
{
    Hold hold(d);
    t_dictionary_entry *e = dictionary_findentry(d, key);
    if (!e)
        return false;
    *value = e->e_value;
    *flags = e->e_flags;
    return true;
}

// Two memory-block values: the same block, or two blocks of the
// dictionaries' own with the same bytes.
bool blocks_equal(const t_atom &a, t_atom_long fa, const t_atom &b, t_atom_long fb)
{
    if (!is_memory(fa) || !is_memory(fb))
        return false;
    void *pa = a.a_w.w_obj;
    void *pb = b.a_w.w_obj;
    if (pa == pb)
        return true;
    constexpr t_atom_long keep = DICTIONARY_FLAG_REFERENCE | DICTIONARY_FLAG_DATA;
    if (!pa || !pb || (fa & keep) || (fb & keep))
        return false;
    t_ptr_size size = sysmem_ptrsize(pa);
    return size == sysmem_ptrsize(pb) && std::memcmp(pa, pb, size) == 0;
}

bool floats_equal(double a, double b)
{
    if (a == b)
        return true;
    if (std::isnan(a) || std::isnan(b))
        return false;
    double d = std::fabs(a - b);
    double s = std::fabs(a) + std::fabs(b);
    if (a != 0.0 && b != 0.0 && s >= static_cast<double>(FLT_MIN))
        return d / std::fmin(s, static_cast<double>(FLT_MAX)) < static_cast<double>(FLT_EPSILON);
    return d < static_cast<double>(FLT_TRUE_MIN);
}

bool objects_equal(t_object *a, t_object *b)
{
    if (a == b)
        return true;
    if (!a || !b || !object_isvalid(a) || !object_isvalid(b))
        return false;
    t_symbol *name = object_classname(a);
    if (name != object_classname(b))
        return false;
    if (name == gensym("string")) {
        const char *ta = string_getptr(reinterpret_cast<t_string *>(a));
        const char *tb = string_getptr(reinterpret_cast<t_string *>(b));
        return std::strcmp(ta ? ta : "", tb ? tb : "") == 0;
    }
    if (name == gensym("atomarray")) {
        auto *xa = reinterpret_cast<t_atomarray *>(a);
        auto *xb = reinterpret_cast<t_atomarray *>(b);
        return dictionary_atoms_compare(static_cast<long>(xa->ac), xa->av, static_cast<long>(xb->ac), xb->av) == 0;
    }
    if (name == gensym("dictionary"))
        return dictionary_compare(reinterpret_cast<t_dictionary *>(a), reinterpret_cast<t_dictionary *>(b)) == 0;
    return true;
}

bool atoms_equal(const t_atom &a, const t_atom &b)
{
    if (a.a_type != b.a_type)
        return false;
    switch (a.a_type) {
    case A_LONG:
        return a.a_w.w_long == b.a_w.w_long;
    case A_FLOAT:
        return floats_equal(a.a_w.w_float, b.a_w.w_float);
    case A_SYM:
        return a.a_w.w_sym == b.a_w.w_sym;
    case A_OBJ:
        return objects_equal(a.a_w.w_obj, b.a_w.w_obj);
    default:
        return false;
    }
}

// ---- Posting ---------------------------------------------------------------------------------

void dump_dictionary(t_dictionary *d, bool syslog);

// One line to the console, or to the system log ending "\n".
void dump_line(bool syslog, const char *text)
{
    if (syslog)
        cpost("%s\n", text);
    else
        post("%s", text);
}

void dump_nested(t_dictionary *d, bool syslog)
{
    dump_line(syslog, "--begin--");
    dump_dictionary(d, syslog);
    dump_line(syslog, "--end--");
}

void dump_value_line(t_dictionary_entry *e, bool syslog)
{
    char value[kDumpText];
    if (is_memory(e->e_flags))
        std::snprintf(value, sizeof value, "(memory)");
    else
        std::snprintf(value, sizeof value, "%s", atom_string(&e->e_value));
    if (!is_memory(e->e_flags) && atomisstring(&e->e_value)) {
        const char *text = string_getptr(reinterpret_cast<t_string *>(e->e_value.a_w.w_obj));
        size_t used = std::strlen(value);
        std::snprintf(value + used, sizeof value - used, ": %s", text && text[0] ? text : "(empty)");
    }
    // Cut like every post: the console keeps 2,047 characters of a line.
    char line[kDumpText];
    if (std::snprintf(line, sizeof line, "key: %s, type %ld, value %s", name_of(e->e_key),
                      static_cast<long>(e->e_value.a_type), value) < 0)
        line[0] = 0;
    dump_line(syslog, line);
}

void dump_array(t_atomarray *array, bool syslog)
{
    char line[kDumpText];
    std::snprintf(line, sizeof line, "-> atomarray (%ld items)", static_cast<long>(array->ac));
    dump_line(syslog, line);
    for (t_atom_long i = 0; i < array->ac; ++i) {
        const t_atom &a = array->av[i];
        std::snprintf(line, sizeof line, "%ld: %s", static_cast<long>(i), atom_string(&a));
        dump_line(syslog, line);
        if (atomisdictionary(&a))
            dump_nested(reinterpret_cast<t_dictionary *>(a.a_w.w_obj), syslog);
    }
}

void dump_entry(t_dictionary_entry *e, bool recurse, bool syslog)
{
    dump_value_line(e, syslog);
    if (!recurse || is_memory(e->e_flags))
        return;
    if (atomisdictionary(&e->e_value))
        dump_nested(reinterpret_cast<t_dictionary *>(e->e_value.a_w.w_obj), syslog);
    else if (atomisatomarray(&e->e_value))
        dump_array(reinterpret_cast<t_atomarray *>(e->e_value.a_w.w_obj), syslog);
}

// Nested dictionaries are always dumped with recursion on.
void dump_dictionary(t_dictionary *d, bool syslog)
{
    Nesting level;
    if (level.too_deep() || !valid(d))
        return;
    walk(d, [&](t_dictionary_entry *e) { dump_entry(e, true, syslog); });
}

// ---- JSON --------------------------------------------------------------------------------


}  // namespace

// ---- Copying -----------------------------------------------------------------------------

extern "C" void dictionary_clone_cb_imp(t_dictionary_entry *e, t_dictionary *dst, long onlyexisting) noexcept
{
    if (!e || !valid(dst))
        return;
    if (onlyexisting && !dictionary_hasentry(dst, e->e_key))
        return;
    copy_entry(e, dst, kCloneFailed);
}

extern "C" void dictionary_clone_cb(t_dictionary_entry *e, t_dictionary *dst) noexcept { dictionary_clone_cb_imp(e, dst, 0); }

extern "C" void dictionary_clone_nonunique_cb(t_dictionary_entry *e, t_dictionary *dst) noexcept
{
    dictionary_clone_cb_imp(e, dst, 1);
}

extern "C" void dictionary_copyunique_cb(t_dictionary_entry *e, t_dictionary *dst) noexcept
{
    if (!e || !valid(dst) || dictionary_hasentry(dst, e->e_key))
        return;
    copy_entry(e, dst, kUniqueFailed);
}

extern "C" void dictionary_clone_some_entries_cb(t_dictionary_entry *e, t_dictionary_copyentries_args *args) noexcept
{
    if (e && args && key_listed(e->e_key, args->keys))
        dictionary_clone_cb_imp(e, args->destination, 0);
}

extern "C" t_kiv_err dictionary_clone_to_existing(t_dictionary *src, t_dictionary *dst) noexcept
{
    if (!copy_pair(src, dst))
        return -1;
    HoldPair hold(src, dst);
    if (!held_pair_ok(src, dst) || dictionary_clear(dst) != 0 || !valid(dst) || !match_slots(src, dst))
        return -1;
    walk(src, [dst](t_dictionary_entry *e) { dictionary_clone_cb(e, dst); });
    return 0;
}

// The copy is filled before anyone else can reach it, so it is made without
// a mutex (in read-only mode) and only the source is held; it gets its
// mutex, and the locking mode, once full. Held with the source, the new
// dictionary's lock would be ordered against the source's by address, and
// once the copy is nested in another dictionary, against that one's by
// nesting: a cycle in the lock order that no two threads could ever close
// (no other thread knows the copy while it is filled), which the thread
// checker still reports.
extern "C" t_dictionary *dictionary_clone(t_dictionary *src) noexcept
{
    if (!valid(src))
        return nullptr;
    t_dictionary *d = nullptr;
    {
        Hold hold(src);
        if (!valid(src))
            return nullptr;
        d = dictionary_new_readonly(static_cast<unsigned long>(src->d_hashtab->slotcount));
        if (d)
            walk(src, [d](t_dictionary_entry *e) { dictionary_clone_cb(e, d); });
    }
    if (d && dictionary_readonly(d, 0) != 0) {
        object_free(d);
        d = nullptr;
    }
    return d;
}

extern "C" t_kiv_err dictionary_copy_to_existing(t_dictionary *src, t_dictionary *dst) noexcept
{
    return copy_each(src, dst, dictionary_clone_cb) ? 0 : -1;
}

extern "C" t_kiv_err dictionary_merge_to_existing(t_dictionary *src, t_dictionary *dst) noexcept
{
    return dictionary_copy_to_existing(src, dst);
}

extern "C" t_kiv_err dictionary_copy_nonunique_to_existing(t_dictionary *src, t_dictionary *dst) noexcept
{
    return copy_each(src, dst, dictionary_clone_nonunique_cb) ? 0 : -1;
}

extern "C" t_kiv_err dictionary_copyunique(t_dictionary *dst, t_dictionary *src) noexcept
{
    copy_each(src, dst, dictionary_copyunique_cb);
    return 0;
}

extern "C" t_kiv_err dictionary_copyentries(t_dictionary *src, t_dictionary *dst, t_symbol **keys) noexcept
{
    if (copy_pair(src, dst) && keys) {
        t_dictionary_copyentries_args args{dst, keys};
        HoldPair hold(src, dst);
        if (held_pair_ok(src, dst))
            walk(src, [&args](t_dictionary_entry *e) { dictionary_clone_some_entries_cb(e, &args); });
    }
    return 0;
}

// ---- Comparing --------------------------------------------------------------------------------

extern "C" long dictionary_atoms_compare(long ac1, const t_atom *av1, long ac2, const t_atom *av2) noexcept
{
    if (ac1 != ac2)
        return 1;
    if (ac1 <= 0)
        return 0;
    if (!av1 || !av2)
        return 1;
    for (long i = 0; i < ac1; ++i) {
        if (!atoms_equal(av1[i], av2[i]))
            return 1;
    }
    return 0;
}

// Equal dictionaries hold the same set of keys: the order the keys were
// added in and the hash table's size are not part of a dictionary's value.
extern "C" long dictionary_compare(t_dictionary *a, t_dictionary *b) noexcept
{
    if (!valid(a) || !valid(b))
        return 1;
    if (a == b)
        return 0;
    Nesting level;
    if (level.too_deep() || dictionary_getentrycount(a) != dictionary_getentrycount(b))
        return 1;
    long kc = 0;
    t_symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(a, &kc, &keys) != 0)
        return 1;
    long result = 0;
    for (long i = 0; i < kc && result == 0; ++i) {
        t_atom ra, rb;
        t_atom_long fa = 0, fb = 0;
        if (!entry_raw(a, keys[i], &ra, &fa) || !entry_raw(b, keys[i], &rb, &fb)) {
            result = 1;
        } else if (is_memory(fa) || is_memory(fb)) {
            result = blocks_equal(ra, fa, rb, fb) ? 0 : 1;
        } else {
            long ac1 = 0, ac2 = 0;
            t_atom *av1 = nullptr, *av2 = nullptr;
            if (dictionary_getatoms_ext(a, keys[i], 1, &ac1, &av1) != 0 ||
                dictionary_getatoms_ext(b, keys[i], 1, &ac2, &av2) != 0)
                result = 1;
            else
                result = dictionary_atoms_compare(ac1, av1, ac2, av2);
        }
    }
    dictionary_freekeys(a, kc, keys);
    return result;
}

// ---- Posting -------------------------------------------------------------------------------------

extern "C" void dictionary_dump_cb(t_dictionary_entry *e, const long *flags) noexcept
{
    if (e)
        dump_entry(e, flags && flags[0], flags && flags[1]);
}

extern "C" t_kiv_err dictionary_dump(t_dictionary *d, long recurse, long syslog) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!valid(d))
        return -1;
    Nesting level;
    const long flags[2] = {recurse, syslog};
    walk(d, [&flags](t_dictionary_entry *e) { dictionary_dump_cb(e, flags); });
    return 0;
}

// ---- Text forms ----------------------------------------------------------------------------------

extern "C" t_dictionary *dictionary_fromtext(const char *text) noexcept
{
    t_dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, text);
    if (ac > 0 && av)
        attr_args_dictionary_long(d, ac, av);
    sysmem_freeptr(av);
    return d;
}

extern "C" t_dictionary *dictionary_vsprintf(const char *fmt, va_list args) noexcept
{
    char text[DICTIONARY_SPRINTF_SIZE];
    text[0] = 0;
    if (fmt)
        std::vsnprintf(text, sizeof text, fmt, args);
    return dictionary_fromtext(text);
}

extern "C" t_dictionary *dictionary_sprintf(const char *fmt, ...) noexcept
{
    va_list args;
    va_start(args, fmt);
    t_dictionary *d = dictionary_vsprintf(fmt, args);
    va_end(args);
    return d;
}

extern "C" t_kiv_err dictionary_serializeblob(t_dictionary *d, t_handle *out) noexcept
{
    if (!out || !valid(d))
        return -1;
    *out = nullptr;
    t_jsonwriter *w = jsonwriter_new();
    if (!w)
        return -1;
    jsonwriter_writedictionary(w, d);
    t_handle h = nullptr;
    // A text cut short by a failed growth is no blob of the dictionary.
    bool whole = jsonwriter_getoutput(w, &h) == 0 && h;
    if (whole)
        jsonwriter_detachoutput(w, 1);
    object_free(w);
    if (!whole)
        return -1;
    *out = h;
    return 0;
}

extern "C" t_kiv_err dictionary_deserializeblob(t_dictionary *d, long, const char *text) noexcept
{
    if (!valid(d) || !text)
        return -1;
    t_jsonreader *reader = jsonreader_new();
    if (!reader)
        return -1;
    t_atom parsed;
    t_kiv_err err = jsonreader_parse(reader, text, &parsed);
    object_free(reader);
    if (err != 0)
        return err;
    if (!atomisdictionary(&parsed)) {
        // An array is no dictionary's contents: nothing changes.
        if (parsed.a_type == A_OBJ && parsed.a_w.w_obj)
            object_free(parsed.a_w.w_obj);
        return -1;
    }
    auto *other = reinterpret_cast<t_dictionary *>(parsed.a_w.w_obj);
    bool swapped = false;
    {
        Hold hold(d);
        swapped = dictionary_swapentries(d, other);
    }
    // It holds the earlier entries now (or, failing that, the parsed ones).
    object_free(other);
    return swapped ? 0 : -1;
}
