// The symbol table: one record per distinct text for the whole run.
//
// Every record, pre-declared or made at run time, hangs in the chain of its
// bucket in one index of a power-of-two number of buckets. A run-time
// record is carved from a record block, its text copied into a string
// pool, and pushed at the head of its bucket's chain; the pre-declared
// records (a constant array) keep their links in an array beside them.
// Look-ups take no lock: a record and its text are complete before the
// release store that makes the record a bucket's head, and readers load
// the index, heads and links with acquire ordering. Insertions are
// serialised by one plain mutex and repeat the look-up under it, so two
// threads asking for the same new text get one record.
//
// The index starts small (a start-up makes a few thousand records, and
// every bucket of a large index would be a page touched) and is replaced by
// one four times larger when the records outnumber its buckets: the records
// are linked into the new index and the new one is published. A reader
// still walking the old one may then be led into another chain and miss its
// text; a miss always goes on to the locked look-up, which searches the
// index of now and finds it. Links are only ever set to records linked
// before, so no walk can loop. Old indexes are kept (readers may be in
// them); together they are smaller than the last one.
#include "kiv/symbol.h"
#include "kiv/symbolobject.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "kernel/base/kernel_symbols.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/base/symbol_internal.h"
#include "kiv/commonsyms.h"
#include "kiv/post.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace {

// The steps of a look-up, which every message sent by name takes: kept in
// one body, without the calls' saving and restoring of registers.
#define KIV_SYMTAB_INLINE [[gnu::always_inline]] inline

constexpr size_t kStringPoolSize = 32768;
constexpr size_t kRecordAlign = 16;
constexpr size_t kHashedChars = 16;       // of the exported hash (rawhash)
constexpr size_t kFirstIndexBuckets = 8192;
constexpr size_t kIndexGrowth = 4;

// A record made at run time: the shared two-word record, then its link to
// the next (older) record of the same bucket, then (in the same pool) its
// text, so that a look-up that reaches the record finds the text it
// compares in the same or the next cache line.
struct symbol_chained {
    t_symbol sym;
    t_symbol *next;
    size_t len;  // of the text
};
static_assert(offsetof(symbol_chained, sym) == 0, "the shared record comes first");

// One index: its bucket heads follow the header in the same block. Never
// changed once published but for the heads (release stores under the lock).
struct symtab_index {
    size_t mask;          // buckets - 1
    symtab_index *older;  // the index it replaced, kept
};

t_symbol **symtab_heads(const symtab_index *index)
{
    return reinterpret_cast<t_symbol **>(const_cast<symtab_index *>(index) + 1);
}

struct symtab_state {
    // The current pool of records and their texts: written only under
    // g_symtab_critical.
    char *s_mess_estr = nullptr;  // next free byte of the pool
    char *s_mess_mstr = nullptr;  // end of the pool
    size_t records = 0;  // in the index, pre-declared ones included

    // The index of now: loaded with acquire by any thread, replaced with
    // release under g_symtab_critical. Set before `ready` is stored with
    // release.
    std::atomic<symtab_index *> index{nullptr};
    std::atomic<bool> ready{false};

    // The context substitution: any thread, atomics. Only the number is
    // shared; each call composes its own text.
    std::atomic<int> s_mess_context_number{0};
    std::atomic<int> s_mess_context_inuse{0};

    // The insertion lock, a plain mutex made on first need by
    // systhread_mutex_newlock.
    t_systhread_mutex g_symtab_critical = nullptr;
};

symtab_state s_symtab;

constexpr const char *k_predeclared_names[] = {
#define KIV_SYMBOL_NAMES_PREDECLARED
#include "kernel/base/symbol_names.inc"
#undef KIV_SYMBOL_NAMES_PREDECLARED
};
static_assert(std::size(k_predeclared_names) == kSymtabPredeclaredCount, "537 pre-declared texts");
static_assert(k_predeclared_names[kSymtabPredeclaredCount - 1][0] == 0, "the last is the empty text");

constexpr const char *k_common_names[] = {
#define KIV_SYMBOL_NAMES_COMMON
#include "kernel/base/symbol_names.inc"
#undef KIV_SYMBOL_NAMES_COMMON
};
static_assert(std::size(k_common_names) == COMMON_SYMBOLS_COUNT, "1,454 common symbols");

// The pre-declared records, then one for each text of the common symbols.
constexpr size_t kStaticRecords = kSymtabPredeclaredCount + COMMON_SYMBOLS_COUNT;

constexpr std::array<t_symbol, kStaticRecords> symtab_make_static()
{
    std::array<t_symbol, kStaticRecords> records{};
    for (size_t i = 0; i < kSymtabPredeclaredCount; ++i)
        records[i] = t_symbol{const_cast<char *>(k_predeclared_names[i]), nullptr};
    for (size_t i = 0; i < COMMON_SYMBOLS_COUNT; ++i)
        records[kSymtabPredeclaredCount + i] = t_symbol{const_cast<char *>(k_common_names[i]), nullptr};
    return records;
}

// The records whose texts are constants of the program; only their thing
// fields ever change. The first kSymtabPredeclaredCount are the
// pre-declared records. The others are the common symbols' records, made
// with the table instead of one by one when the common table is filled (a
// start-up needs them all): each one whose text is neither pre-declared nor
// an earlier common text's is linked into the first index and counts as
// made at run time; the others stay unused.
constinit std::array<t_symbol, kStaticRecords> _st = symtab_make_static();

// The chain links of the records above, by position: loaded with acquire,
// stored with release under g_symtab_critical.
t_symbol *s_st_next[kStaticRecords] = {};

constexpr std::array<uint32_t, kStaticRecords> symtab_make_static_lengths()
{
    std::array<uint32_t, kStaticRecords> lengths{};
    for (size_t i = 0; i < kStaticRecords; ++i)
        lengths[i] = static_cast<uint32_t>(std::char_traits<char>::length(
            i < kSymtabPredeclaredCount ? k_predeclared_names[i] : k_common_names[i - kSymtabPredeclaredCount]));
    return lengths;
}

// The lengths of their texts, by position.
constexpr std::array<uint32_t, kStaticRecords> k_st_lengths = symtab_make_static_lengths();

// The record of each common symbol's text, by position: written by
// symtab_build before the table is ready, read-only afterwards.
t_symbol *s_common_records[COMMON_SYMBOLS_COUNT] = {};

// A text as the table sees it: at most kSymtabMaxText characters, and with
// the context substitution the first three characters replaced by the
// context digits (the substituted text has the caller's length, so no copy
// of it is ever made).
struct symtab_key {
    const char *text;
    size_t len;
    bool substituted;
    char context[3];
};

symtab_key symtab_key_plain(const char *text, size_t len)
{
    return symtab_key{text, len, false, {0, 0, 0}};
}

KIV_SYMTAB_INLINE symtab_key symtab_key_make(const char *text, size_t len)
{
    symtab_key key = symtab_key_plain(text, len);
    if (len >= 3 && text[0] == '-' && text[1] == '-' && text[2] == '-' && (len == 3 || text[3] != '-') &&
        s_symtab.s_mess_context_inuse.load(std::memory_order_relaxed)) {
        int n = s_symtab.s_mess_context_number.load(std::memory_order_relaxed);
        key.substituted = true;
        key.context[0] = static_cast<char>('0' + n / 100 % 10);
        key.context[1] = static_cast<char>('0' + n / 10 % 10);
        key.context[2] = static_cast<char>('0' + n % 10);
    }
    return key;
}

uint64_t symtab_char(char c)
{
    // Bytes from 0x80 up count as negative numbers.
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c)));
}

// h -> (h + c) * c for every character after the first. Two steps for p
// then q give h * (p * q) + q * (p * p + q), and four steps chain two such
// pairs; the part without h does not wait for h, so taking four characters
// at a time shortens the serial multiply chain of a look-up to a quarter.
uint64_t symtab_hash_chars(const char *chars, size_t count)
{
    if (count == 0)
        return 1;
    uint64_t c0 = symtab_char(chars[0]);
    uint64_t h = c0 * (c0 + 1);
    size_t i = 1;
    for (; i + 4 <= count; i += 4) {
        uint64_t p = symtab_char(chars[i]), q = symtab_char(chars[i + 1]);
        uint64_t r = symtab_char(chars[i + 2]), s = symtab_char(chars[i + 3]);
        uint64_t rs = r * s;
        h = h * (p * q * rs) + q * (p * p + q) * rs + s * (r * r + s);
    }
    for (; i < count; ++i)
        h = (h + symtab_char(chars[i])) * symtab_char(chars[i]);
    return h;
}

uint64_t symtab_hash(const symtab_key &key)
{
    // Registry names "obj:<space>:<name>" share their beginning, so they
    // are told apart by their end.
    const char *t = key.text;
    if (!key.substituted && key.len > kHashedChars && t[0] == 'o' && t[1] == 'b' && t[2] == 'j' && t[3] == ':')
        return symtab_hash_chars(key.text + key.len - kHashedChars, kHashedChars);
    size_t count = key.len < kHashedChars ? key.len : kHashedChars;
    if (!key.substituted)
        return symtab_hash_chars(key.text, count);
    char head[kHashedChars];
    for (size_t i = 0; i < count; ++i)
        head[i] = i < 3 ? key.context[i] : key.text[i];
    return symtab_hash_chars(head, count);
}

// The index's hash: the whole text (for a long one its first and last 128
// bytes) taken eight bytes at a time, and its length. A substituted text is
// read with its context digits in place, so a text hashes the same whether
// it came substituted or not; the plain reads need no such care.
struct symtab_plain_reads {
    const char *text;
    uint64_t operator()(size_t at, size_t n) const
    {
        uint64_t word = 0;
        std::memcpy(&word, text + at, n);
        return word;
    }
    uint64_t operator()(size_t at) const
    {
        uint64_t word;
        std::memcpy(&word, text + at, 8);
        return word;
    }
};

struct symtab_substituted_reads {
    const symtab_key &key;
    uint64_t operator()(size_t at, size_t n) const
    {
        char bytes[8] = {};
        std::memcpy(bytes, key.text + at, n);
        for (size_t i = at; i < 3 && i < at + n; ++i)
            bytes[i - at] = key.context[i];
        uint64_t word;
        std::memcpy(&word, bytes, 8);
        return word;
    }
    uint64_t operator()(size_t at) const { return (*this)(at, 8); }
};

constexpr uint64_t kHashMul = 0x9e3779b97f4a7c15u;
constexpr size_t kIndexHashedEnds = 128;

uint64_t symtab_hash_step(uint64_t h, uint64_t word)
{
    h = (h ^ word) * kHashMul;
    return h ^ (h >> 29);
}

template <typename Reads>
KIV_SYMTAB_INLINE uint64_t symtab_index_hash_with(size_t len, Reads read)
{
    uint64_t h = len * kHashMul;
    if (len >= 8) {
        size_t at = 0;
        if (len > 2 * kIndexHashedEnds) {
            for (; at < kIndexHashedEnds; at += 8)
                h = symtab_hash_step(h, read(at));
            at = len - kIndexHashedEnds;
        }
        for (; at + 8 < len; at += 8)
            h = symtab_hash_step(h, read(at));
        h = symtab_hash_step(h, read(len - 8));
    } else if (len >= 4) {
        uint64_t last = read(len - 4, 4);
        h = symtab_hash_step(h, read(0, 4) ^ (last << 32 | last >> 32));
    } else if (len > 0) {
        h = symtab_hash_step(h, read(0, len));
    }
    h *= kHashMul;
    return h ^ (h >> 32);
}

KIV_SYMTAB_INLINE uint64_t symtab_index_hash(const symtab_key &key)
{
    if (key.substituted)
        return symtab_index_hash_with(key.len, symtab_substituted_reads{key});
    return symtab_index_hash_with(key.len, symtab_plain_reads{key.text});
}


bool symtab_is_static(const t_symbol *s)
{
    return reinterpret_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(_st.data()) < sizeof(t_symbol) * kStaticRecords;
}

bool symtab_is_predeclared(const t_symbol *s)
{
    return reinterpret_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(_st.data()) <
           sizeof(t_symbol) * kSymtabPredeclaredCount;
}

// The link after a record of either kind.
t_symbol *&symtab_link(t_symbol *s)
{
    if (symtab_is_static(s))
        return s_st_next[s - _st.data()];
    return reinterpret_cast<symbol_chained *>(s)->next;
}

// Whether the record's text is the key's: the lengths first (no text is
// read for most records of a chain that are not it), then the bytes.
bool symtab_matches(const t_symbol *s, const symtab_key &key)
{
    size_t len = symtab_is_static(s) ? k_st_lengths[static_cast<size_t>(s - _st.data())]
                                     : reinterpret_cast<const symbol_chained *>(s)->len;
    if (len != key.len)
        return false;
    const char *name = s->s_name;
    size_t from = 0;
    if (key.substituted) {
        if (name[0] != key.context[0] || name[1] != key.context[1] || name[2] != key.context[2])
            return false;
        from = 3;
    }
    return std::memcmp(name + from, key.text + from, len - from) == 0;
}

t_symbol *symtab_load(t_symbol *&link) { return std::atomic_ref<t_symbol *>(link).load(std::memory_order_acquire); }

void symtab_store(t_symbol *&link, t_symbol *s) { std::atomic_ref<t_symbol *>(link).store(s, std::memory_order_release); }

KIV_SYMTAB_INLINE t_symbol *symtab_find(const symtab_index *index, const symtab_key &key, uint64_t h)
{
    t_symbol *r = symtab_load(symtab_heads(index)[h & index->mask]);
    for (; r; r = symtab_load(symtab_link(r)))
        if (symtab_matches(r, key))
            return r;
    return nullptr;
}

// Pushes the record at the head of its bucket. Under the lock (or before the
// index is published).
void symtab_push(symtab_index *index, t_symbol *s, uint64_t h)
{
    t_symbol *&head = symtab_heads(index)[h & index->mask];
    symtab_store(symtab_link(s), head);
    symtab_store(head, s);
}

uint64_t symtab_record_hash(const t_symbol *s)
{
    return symtab_index_hash(symtab_key_plain(s->s_name, std::strlen(s->s_name)));
}

// A zeroed index. From the C library, not the kernel's allocator: fresh
// pages come zeroed without being touched, and an index that cannot be
// had only leaves the chains longer (a growth that fails is not an error).
symtab_index *symtab_index_new(size_t buckets, symtab_index *older)
{
    auto *index = static_cast<symtab_index *>(
        std::calloc(1, sizeof(symtab_index) + buckets * sizeof(t_symbol *)));
    if (index) {
        index->mask = buckets - 1;
        index->older = older;
    }
    return index;
}

// Under the lock: when the records outnumber the buckets, links every
// record into an index four times larger and publishes it.
void symtab_grow()
{
    symtab_index *old = s_symtab.index.load(std::memory_order_relaxed);
    if (s_symtab.records <= old->mask + 1)
        return;
    symtab_index *index = symtab_index_new((old->mask + 1) * kIndexGrowth, old);
    if (!index)
        return;
    for (size_t b = 0; b <= old->mask; ++b) {
        for (t_symbol *r = symtab_heads(old)[b]; r;) {
            t_symbol *next = symtab_link(r);
            symtab_push(index, r, symtab_record_hash(r));
            r = next;
        }
    }
    s_symtab.index.store(index, std::memory_order_release);
}

// Room for a record and its text of len characters in the current pool,
// taking a new pool when they do not fit (the rest of the old pool stays
// unused); a text longer than a pool holds gets a block of its own. Under
// the lock.
symbol_chained *symtab_take_record(size_t len)
{
    size_t need = (sizeof(symbol_chained) + len + 1 + kRecordAlign - 1) & ~(kRecordAlign - 1);
    if (static_cast<size_t>(s_symtab.s_mess_mstr - s_symtab.s_mess_estr) < need) {
        size_t size = need > kStringPoolSize ? need : kStringPoolSize;
        // Not cleared: every byte that is ever read is written first.
        char *pool = sysmem_newptr(static_cast<t_ptr_size>(size));
        if (!pool) {
            cpost("no space for new symbol");
            return nullptr;
        }
        if (size > kStringPoolSize)
            return reinterpret_cast<symbol_chained *>(pool);
        s_symtab.s_mess_estr = pool;
        s_symtab.s_mess_mstr = pool + size;
    }
    auto *record = reinterpret_cast<symbol_chained *>(s_symtab.s_mess_estr);
    s_symtab.s_mess_estr += need;
    return record;
}

// Makes the record under the lock; the look-up is repeated first, in the
// index of now, because another thread may have made it since ours failed
// (or the index ours searched may have been replaced meanwhile).
t_symbol *symtab_insert_locked(const symtab_key &key, uint64_t h)
{
    t_symbol *found = symtab_find(s_symtab.index.load(std::memory_order_relaxed), key, h);
    symbol_chained *record = found ? nullptr : symtab_take_record(key.len);
    if (record) {
        char *text = reinterpret_cast<char *>(record + 1);
        std::memcpy(text, key.text, key.len);
        if (key.substituted)
            std::memcpy(text, key.context, 3);
        text[key.len] = 0;
        record->sym.s_name = text;
        record->sym.s_thing = nullptr;
        record->len = key.len;
        ++s_symtab.records;
        symtab_grow();
        symtab_push(s_symtab.index.load(std::memory_order_relaxed), &record->sym, h);
        found = &record->sym;
    }
    return found;
}

[[gnu::noinline]] t_symbol *symtab_insert(const symtab_key &key, uint64_t h)
{
    if (systhread_mutex_newlock(&s_symtab.g_symtab_critical, SYSTHREAD_MUTEX_NORMAL) != 0)
        return nullptr;
    t_symbol *found = symtab_insert_locked(key, h);
    systhread_mutex_unlock(s_symtab.g_symtab_critical);
    return found;
}

// Takes the first blocks and links the pre-declared records into the first
// index. Under the lock; on a failure everything taken is given back so
// that a later call starts over.
bool symtab_build()
{
    char *pool = sysmem_newptr(kStringPoolSize);
    if (!pool) {
        cpost("no space for symtab");
        return false;
    }
    symtab_index *index = symtab_index_new(kFirstIndexBuckets, nullptr);
    if (!index) {
        cpost("no space for symtab 3");
        sysmem_freeptr(pool);
        return false;
    }
    for (size_t i = 0; i < kSymtabPredeclaredCount; ++i)
        symtab_push(index, &_st[i], symtab_record_hash(&_st[i]));
    s_symtab.records = kSymtabPredeclaredCount;
    for (size_t i = 0; i < COMMON_SYMBOLS_COUNT; ++i) {
        t_symbol *record = &_st[kSymtabPredeclaredCount + i];
        symtab_key key = symtab_key_plain(record->s_name, std::strlen(record->s_name));
        uint64_t h = symtab_index_hash(key);
        s_common_records[i] = symtab_find(index, key, h);
        if (!s_common_records[i]) {
            symtab_push(index, record, h);
            ++s_symtab.records;
            s_common_records[i] = record;
        }
    }
    s_symtab.s_mess_estr = pool;
    s_symtab.s_mess_mstr = pool + kStringPoolSize;
    s_symtab.index.store(index, std::memory_order_release);
    symbols_init();
    s_symtab.ready.store(true, std::memory_order_release);
    return true;
}

bool symtab_ready()
{
    if (s_symtab.ready.load(std::memory_order_acquire))
        return true;
    mess_init();
    return s_symtab.ready.load(std::memory_order_acquire);
}

t_symbol *symtab_lookup(const symtab_key &key)
{
    uint64_t h = symtab_index_hash(key);
    if (t_symbol *s = symtab_find(s_symtab.index.load(std::memory_order_acquire), key, h))
        return s;
    return symtab_insert(key, h);
}

size_t symtab_cut_length(const char *text, size_t len)
{
    // Cut before the look-up, so a long text finds the record it was
    // stored as.
    return strnlen(text, len < kSymtabMaxText ? len : kSymtabMaxText);
}

}  // namespace

extern "C" {
t_symbol *ps_ = nullptr;
}

extern "C" void mess_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_symtab.ready.load(std::memory_order_acquire))
        return;
    if (systhread_mutex_newlock(&s_symtab.g_symtab_critical, SYSTHREAD_MUTEX_NORMAL) != 0)
        return;
    bool built = s_symtab.ready.load(std::memory_order_relaxed) || symtab_build();
    systhread_mutex_unlock(s_symtab.g_symtab_critical);
    // Outside the lock: filling the common table interns through gensym.
    if (built)
        common_symbols_init();
}

extern "C" t_symbol *gensym(const char *text) noexcept
{
    if (!text || !symtab_ready())
        return nullptr;
    return symtab_lookup(symtab_key_make(text, symtab_cut_length(text, kSymtabMaxText)));
}

t_symbol *symtab_gensym_n(const char *text, size_t len)
{
    if (!text || !symtab_ready())
        return nullptr;
    return symtab_lookup(symtab_key_make(text, symtab_cut_length(text, len)));
}

bool symtab_gensym_many(const char *const *texts, size_t n, t_symbol **out)
{
    if (!symtab_ready())
        return false;
    auto key_of = [&](size_t i) { return symtab_key_make(texts[i], symtab_cut_length(texts[i], kSymtabMaxText)); };
    bool missing = false;
    for (size_t i = 0; i < n; ++i) {
        out[i] = nullptr;
        if (!texts[i])
            continue;
        symtab_key key = key_of(i);
        out[i] = symtab_find(s_symtab.index.load(std::memory_order_acquire), key, symtab_index_hash(key));
        missing = missing || !out[i];
    }
    if (missing && systhread_mutex_newlock(&s_symtab.g_symtab_critical, SYSTHREAD_MUTEX_NORMAL) == 0) {
        for (size_t i = 0; i < n; ++i) {
            if (out[i] || !texts[i])
                continue;
            symtab_key key = key_of(i);
            out[i] = symtab_insert_locked(key, symtab_index_hash(key));
        }
        systhread_mutex_unlock(s_symtab.g_symtab_critical);
    }
    for (size_t i = 0; i < n; ++i)
        if (!out[i])
            return false;
    return true;
}

t_symbol *symtab_predeclared(void)
{
    return _st.data();
}

t_symbol *symtab_predeclared_named(const char *text)
{
    // Once the index holds them, through it.
    if (const symtab_index *index = s_symtab.index.load(std::memory_order_acquire)) {
        symtab_key key = symtab_key_plain(text, std::strlen(text));
        t_symbol *s = symtab_find(index, key, symtab_index_hash(key));
        return s && symtab_is_predeclared(s) ? s : nullptr;
    }
    for (size_t i = 0; i < kSymtabPredeclaredCount; ++i)
        if (std::strcmp(_st[i].s_name, text) == 0)
            return &_st[i];
    return nullptr;
}

bool symtab_common_records(t_symbol **out)
{
    if (!symtab_ready())
        return false;
    std::memcpy(out, s_common_records, sizeof s_common_records);
    return true;
}

extern "C" uint64_t rawhash(const char *text) noexcept
{
    if (!text)
        return 1;
    return symtab_hash(symtab_key_plain(text, symtab_cut_length(text, kSymtabMaxText)));
}

extern "C" t_atom_long symtab_total(void) noexcept
{
    t_atom_long total = static_cast<t_atom_long>(kSymtabStaticSlots);
    post("%lld static symbols", static_cast<long long>(kSymtabStaticSlots));
    if (!symtab_ready() || systhread_mutex_newlock(&s_symtab.g_symtab_critical, SYSTHREAD_MUTEX_NORMAL) != 0)
        return total;
    const symtab_index *index = s_symtab.index.load(std::memory_order_relaxed);
    for (size_t b = 0; b <= index->mask; ++b)
        for (t_symbol *r = symtab_heads(index)[b]; r; r = symtab_link(r))
            total += symtab_is_predeclared(r) ? 0 : 1;
    systhread_mutex_unlock(s_symtab.g_symtab_critical);
    return total;
}

void symtab_each(void (*fn)(t_symbol *s, void *arg), void *arg)
{
    if (!fn || !symtab_ready() || systhread_mutex_newlock(&s_symtab.g_symtab_critical, SYSTHREAD_MUTEX_NORMAL) != 0)
        return;
    const symtab_index *index = s_symtab.index.load(std::memory_order_relaxed);
    for (size_t b = 0; b <= index->mask; ++b)
        for (t_symbol *r = symtab_heads(index)[b]; r; r = symtab_link(r))
            fn(r, arg);
    systhread_mutex_unlock(s_symtab.g_symtab_critical);
}

// ---- Names that hold no object -------------------------------------------------

namespace {

// Append-only: a slot once filled keeps its name, so a reader needs no lock.
constexpr size_t kNotObjectSlots = 64;
std::atomic<t_symbol *> s_notobject[kNotObjectSlots];
std::atomic<size_t> s_notobject_count{0};

}  // namespace

extern "C" long symbol_isnotobject(t_symbol *s) noexcept
{
    if (!s)
        return 0;
    size_t n = std::min(s_notobject_count.load(std::memory_order_acquire), kNotObjectSlots);
    for (size_t i = 0; i < n; ++i)
        if (s_notobject[i].load(std::memory_order_acquire) == s)
            return 1;
    return 0;
}

extern "C" long symbol_setnotobject(t_symbol *s) noexcept
{
    if (!s)
        return -1;
    if (symbol_isnotobject(s))
        return 0;
    size_t at = s_notobject_count.fetch_add(1, std::memory_order_acq_rel);
    if (at >= kNotObjectSlots)
        return -1;
    s_notobject[at].store(s, std::memory_order_release);
    return 0;
}

extern "C" struct object *symbol_object(t_symbol *s) noexcept
{
    if (!s)
        return nullptr;
    struct object *thing = s->s_thing;
    return thing && !symbol_isnotobject(s) ? thing : nullptr;
}

extern "C" void utils_setcontext(void *owner, long n) noexcept
{
    (void)owner;
    long digits = n % 1000;
    if (digits < 0)
        digits += 1000;
    s_symtab.s_mess_context_number.store(static_cast<int>(digits), std::memory_order_relaxed);
}

extern "C" long utils_usecontext(short flag) noexcept
{
    return s_symtab.s_mess_context_inuse.exchange(flag ? 1 : 0, std::memory_order_relaxed);
}

extern "C" long utils_getcontextnumber(void) noexcept
{
    return s_symtab.s_mess_context_number.load(std::memory_order_relaxed);
}

extern "C" long utils_contextinuse(void) noexcept
{
    return s_symtab.s_mess_context_inuse.load(std::memory_order_relaxed);
}

extern "C" long symbol_compare(t_symbol *a, t_symbol *b) noexcept
{
    const char *ta = a ? a->s_name : "";
    const char *tb = b ? b->s_name : "";
    return std::strcmp(ta, tb) <= 0 ? 1 : 0;
}

extern "C" t_symbol *symbol_stripquotes(t_symbol *s) noexcept
{
    if (!s)
        return nullptr;
    size_t len = std::strlen(s->s_name);
    if (len == 0 || s->s_name[0] != '"' || s->s_name[len - 1] != '"')
        return s;
    // The text between the quotes, read in place: the record's text stays
    // as it is.
    return len == 1 ? symtab_gensym_n("", 0) : symtab_gensym_n(s->s_name + 1, len - 2);
}
