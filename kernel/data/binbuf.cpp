// Message buffers: the record, its storage block (type bytes in front,
// value words behind), and the calls that add, read, walk and remove atoms.
//
// Type bytes and value words are kept apart so that a run of separators
// costs one byte each and a walk reads the kinds of atoms from one small
// area. The type area grows in steps of 8 (a quarter more with slack), so
// the parser's repeated appends move the value area rarely.
#include "kiv/binbuf.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "kernel/data/binbuf_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/object.h"
#include "kiv/oldclass.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace {

constexpr long kInsertMax = 4096;    // atoms binbuf_insert takes
constexpr long kVinsertMax = 32;     // atoms binbuf_vinsert builds
constexpr long kInshandleStep = 128; // atoms binbuf_inshandle appends a step

struct BinbufState {
    // The class's message list, made by the first binbuf_new; make_lock is
    // held only while it is made, so two threads never build it twice.
    std::atomic<t_messlist *> messlist{nullptr};
    std::mutex make_lock;
    // s_binbuf_error: set when a block could not be grown; the parser and
    // the file reader clear it before they start. Main thread.
    int error = 0;
};

BinbufState s_binbuf;

t_binbuf *bb(void *x) { return static_cast<t_binbuf *>(x); }

// ---- The class ------------------------------------------------------------

void binbuf_free(t_binbuf *x)
{
    // The handle is the only storage a binbuf owns; the atoms' symbols and objects are not touched
    // here.
    sysmem_freehandle(x->b_data);
    x->b_data = nullptr;
}

void binbuf_define()
{
    using build = classbuild<t_binbuf>;
    build::c_new<binbuf_free>(gensym("binbuf"), 1, 1);
    build::c_addmess<binbuf_set>(gensym("set"));
    build::c_addmess<binbuf_append>(gensym("append"));
}

t_binbuf *binbuf_alloc()
{
    // Once the class exists no lock is taken: the acquire load pairs with the release store below,
    // so a thread that sees the pointer also sees the finished message list.
    if (s_binbuf.messlist.load(std::memory_order_acquire))
        return static_cast<t_binbuf *>(c_newobject(s_binbuf.messlist.load(std::memory_order_acquire)));
    std::lock_guard<std::mutex> hold(s_binbuf.make_lock);
    // Read again under the lock, since another thread may have made the class after the first load
    // came back null.
    t_messlist *made = s_binbuf.messlist.load(std::memory_order_acquire);
    void *x = obj_new(&made, classbuild_callback<binbuf_define, void>());
    s_binbuf.messlist.store(made, std::memory_order_release);
    return static_cast<t_binbuf *>(x);
}

// ---- Storing ----------------------------------------------------------------

// Counts the atoms a binbuf can store and the bytes of their value words,
// in one pass; the others are reported and left out.
long binbuf_measure(long n, const t_atom *av, t_atom_long &valuebytes)
{
    long stored = 0;
    valuebytes = 0;
    for (long i = 0; i < n; i++) {
        short type = av[i].a_type;
        if (!binbuf_storable(type)) {
            error("binbuf: can't store an atom of type %ld", static_cast<long>(type));
            continue;
        }
        // Only these atoms count towards the block's size, so the tests here and in binbuf_store
        // must agree; otherwise the values written would not fill the bytes reserved for them.
        stored++;
        valuebytes += binbuf_hasword(type) ? 8 : 0;
    }
    return stored;
}

// Writes the atoms' type bytes from index natoms on and their value words
// from byte `values` on.
void binbuf_store(t_binbuf *x, long n, const t_atom *av, t_atom_long values)
{
    // Taken from the handle only now, after the resize, because resizing may move the block.
    char *data = *x->b_data;
    t_atom_long t = x->b_natoms;
    for (long i = 0; i < n; i++) {
        short type = av[i].a_type;
        if (!binbuf_storable(type))
            continue;
        data[t++] = static_cast<char>(type);
        if (binbuf_hasword(type)) {
            std::memcpy(data + values, &av[i].a_w, 8);
            values += 8;
        }
    }
    x->b_natoms = t;
    // A zero type byte ends the list. There is room for it because binbuf_insq keeps the type
    // capacity above the atom count.
    data[t] = 0;
}

// Resizes the storage block for binbuf_insq; false when it can't grow.
bool binbuf_resize(t_binbuf *x, t_atom_long newsize, short keep)
{
    t_ptr_size present = sysmem_handlesize(x->b_data);
    // With keep set, a block that is already larger stays as it is; without it the block is
    // resized to exactly the bytes in use.
    if (keep && present > static_cast<t_ptr_size>(newsize))
        return true;
    if (present == static_cast<t_ptr_size>(newsize))
        return true;
    return sysmem_resizehandle(x->b_data, static_cast<t_ptr_size>(newsize)) == 0;
}

bool binbuf_symbol_starts(const t_atom *a, char c)
{
    return a->a_type == A_SYM && a->a_w.w_sym && a->a_w.w_sym->s_name[0] == c;
}

// Turns the "#" spelling of an argument into an argument atom: "#1" becomes A_DOLLAR with 1,
// "#1abc" becomes A_DOLLSYM "1abc", and "#12" stays a symbol because a second digit follows.
void binbuf_poundprocess(t_atom *a)
{
    if (!ispound(a))
        return;
    const char *text = a->a_w.w_sym->s_name;
    if (text[2] == 0) {
        a->a_type = A_DOLLAR;
        a->a_w.w_long = text[1] - '0';
    } else if (text[2] < '0' || text[2] > '9') {
        a->a_type = A_DOLLSYM;
        a->a_w.w_sym = gensym(text + 1);
    }
}

}  // namespace

// ---- Internals shared with the text and evaluation files --------------------

int binbuf_error_get() { return s_binbuf.error; }
void binbuf_error_set(int value) { s_binbuf.error = value; }

// Refuses an oversized call outright with an error. Zero and negative counts pass, so callers deal
// with those themselves.
bool binbuf_countok(const char *who, long n)
{
    if (n <= BINBUF_MAXCALLATOMS)
        return true;
    error("%s: too many atoms (%ld)", who, n);
    return false;
}

// Appends atoms as they are, without converting symbols. It measures first, resizes the block
// once, shifts the old values if the type area grew, then writes. Returns 0 also when there was
// nothing to store; -1 means the block could not grow, and the binbuf then still holds what it
// held before.
long binbuf_insq(t_binbuf *x, long n, const t_atom *av, short slack, short keep)
{
    if (!x || !x->b_data || n <= 0 || !av)
        return 0;
    t_atom_long v = 0;
    long stored = binbuf_measure(n, av, v);
    if (stored == 0)
        return 0;
    // The next multiple of 8 strictly above the new count, which leaves a byte for the ending
    // zero: 7 atoms need 8 bytes, 8 atoms need 16.
    t_atom_long need = ((x->b_natoms + stored) & ~t_atom_long{7}) + 8;
    t_atom_long cap = x->b_typecap;
    t_atom_long growth = 0;
    if (need > cap) {
        // Slack adds a quarter, rounded down to 8: a need of 64 gives 80, while a need of 16 gives
        // no extra.
        cap = need + (slack ? ((need / 4) & ~t_atom_long{7}) : 0);
        growth = cap - x->b_typecap;
    }
    // For a new binbuf (8 bytes used) taking 10 integers, the need is 16, growth is 8 and v is 80,
    // so the size is 96 and the values start at byte 16.
    t_atom_long newsize = x->b_used + v + growth;
    if (!binbuf_resize(x, newsize, keep)) {
        warn("couldn't grow binbuf to %ld", static_cast<long>(newsize));
        // The return value is dropped by callers such as binbuf_append, so this flag is how a
        // later check learns of the failure.
        s_binbuf.error = 1;
        return -1;
    }
    if (growth > 0 && x->b_used > x->b_typecap) {
        // The value words slide up to the new end of the type area. This uses the old b_typecap,
        // so it must come before that field is updated, and the two ranges may overlap, hence
        // memmove.
        char *data = *x->b_data;
        std::memmove(data + cap, data + x->b_typecap, static_cast<size_t>(x->b_used - x->b_typecap));
    }
    x->b_typecap = cap;
    // The new words take the last v bytes of the used area, directly behind the old ones.
    binbuf_store(x, n, av, newsize - v);
    x->b_used = newsize;
    return 0;
}

void binbuf_clear(t_binbuf *x)
{
    if (!x || !x->b_data)
        return;
    sysmem_resizehandle(x->b_data, 8);  // shrinking keeps the first 8 bytes
    x->b_typecap = 8;
    x->b_natoms = 0;
    // b_used counts the type area too, so being equal to b_typecap means there are no value words.
    x->b_used = 8;
    (*x->b_data)[0] = 0;
}

// Drops each escaping backslash and keeps the character after it: "a\,b" gives "a,b", and a
// doubled backslash gives one. A lone backslash at the very end disappears.
t_symbol *binbuf_unescape(const char *text)
{
    size_t length = std::strlen(text);
    char local[1024];
    // The result is never longer than the text, so length + 1 bytes are enough; texts up to 1023
    // characters need no allocation.
    char *copy = length < sizeof local ? local : sysmem_newptr(length + 1);
    if (!copy)
        return gensym(text);
    size_t out = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '\\') {
            if (++i == length)
                break;
        }
        copy[out++] = text[i];
    }
    copy[out] = 0;
    t_symbol *s = gensym(copy);
    if (copy != local)
        sysmem_freeptr(copy);
    return s;
}

// Expects text that starts with "$". "$1" becomes A_DOLLAR with 1, "$1abc" becomes A_DOLLSYM
// "1abc", and "$0", "$x" or "$12" stay symbols.
void dollarprocess(const char *text, t_atom *a)
{
    char d = text[1];
    bool digit = d >= '1' && d <= '9';
    if (digit && text[2] == 0) {
        a->a_type = A_DOLLAR;
        a->a_w.w_long = d - '0';
        return;
    }
    if (digit && (text[2] < '1' || text[2] > '9')) {
        a->a_type = A_DOLLSYM;
        a->a_w.w_sym = std::strchr(text + 1, '\\') ? binbuf_unescape(text + 1) : gensym(text + 1);
        return;
    }
    // The symbol is replaced only when there is an escape to remove, so the caller must already
    // have put it in the atom.
    a->a_type = A_SYM;
    if (std::strchr(text, '\\'))
        a->a_w.w_sym = binbuf_unescape(text);
}

// Converts in place, so the caller's array changes. The first character decides: a symbol starting
// with a comma or semicolon becomes that separator whatever follows. An escaped "\$1" starts with
// the backslash, so it ends as the plain symbol "$1" and not as an argument.
void binbuf_convertsyms(long ac, t_atom *av)
{
    for (long i = 0; i < ac; i++) {
        t_atom *a = av + i;
        if (a->a_type != A_SYM || !a->a_w.w_sym)
            continue;
        const char *text = a->a_w.w_sym->s_name;
        switch (text[0]) {
        case 0:
            break;
        case '$':
            dollarprocess(text, a);
            break;
        case ',':
            a->a_type = A_COMMA;
            a->a_w.w_long = 0;
            break;
        case ';':
            a->a_type = A_SEMI;
            a->a_w.w_long = 0;
            break;
        default:
            if (std::strchr(text, '\\'))
                a->a_w.w_sym = binbuf_unescape(text);
            break;
        }
    }
}

short binbuf_getint32(void *x, t_atom_long *p1, t_atom_long *p2, int32_t *out)
{
    t_atom a;
    // An atom of another type is still consumed: the cursor has moved past it although 1 is
    // returned.
    if (binbuf_getatom(x, p1, p2, &a) != 0 || a.a_type != A_LONG)
        return 1;
    if (out)
        *out = static_cast<int32_t>(a.a_w.w_long);
    return 0;
}

short binbuf_getsemi(void *x, t_atom_long *p1, t_atom_long *p2)
{
    t_atom a;
    // Like binbuf_getint32, this steps over the atom it read even when it is not a semicolon.
    return binbuf_getatom(x, p1, p2, &a) == 0 && a.a_type == A_SEMI ? 0 : 1;
}

t_atom_long binbuf_countatoms(void *x) { return x ? bb(x)->b_natoms : 0; }

// Looks at the first atom only, with a cursor of its own, and returns 1 when it is one of the four
// symbols below.
short binbuf_chkload(void *x)
{
    t_atom_long p1 = 0, p2 = 0;
    t_atom a;
    if (!x || binbuf_getatom(x, &p1, &p2, &a) != 0 || a.a_type != A_SYM)
        return 0;
    static t_symbol *const names[] = {gensym("kiv"), gensym("new"), gensym("#N"), gensym("table")};
    return std::find(std::begin(names), std::end(names), a.a_w.w_sym) != std::end(names) ? 1 : 0;
}

short ispound(const t_atom *a)
{
    if (!a || !binbuf_symbol_starts(a, '#'))
        return 0;
    char d = a->a_w.w_sym->s_name[1];
    return d >= '0' && d <= '9' ? 1 : 0;
}

// Fills the array from index n on and returns the new count, stopping at max with the remaining
// arguments unread. Starting from 0, "ls" with 5 and a symbol gives two atoms. Other letters are
// skipped without taking an argument.
long binbuf_formatatoms(t_atom *atoms, long n, long max, const char *fmt, va_list args, bool singlefloat)
{
    for (const char *f = fmt; f && *f && n < max; f++) {
        switch (*f) {
        case 'l':
            // The argument is read as an int, so callers must pass one of that width.
            atom_setlong(&atoms[n++], va_arg(args, int));
            break;
        case 'f': {
            double v = va_arg(args, double);
            // Rounding through float is visible in the stored double: 0.1 becomes about
            // 0.100000001.
            atom_setfloat(&atoms[n++], singlefloat ? static_cast<float>(v) : v);
            break;
        }
        case 's':
            atom_setsym(&atoms[n++], va_arg(args, t_symbol *));
            break;
        case 'o':
            atom_setobj(&atoms[n++], va_arg(args, void *));
            break;
        default:
            break;
        }
    }
    return n;
}

// binbuf_vinsert keeps its floats at single precision.
void binbuf_valistinsert(void *x, const char *fmt, va_list args)
{
    t_atom atoms[kVinsertMax];
    long n = binbuf_formatatoms(atoms, 0, kVinsertMax, fmt, args, true);
    // An empty or null format gives no atoms, and binbuf_insert then adds nothing, not even a
    // semicolon.
    binbuf_insert(x, nullptr, n, atoms);
}

// ---- The exported calls -----------------------------------------------------------

extern "C" {

void *binbuf_new(void) noexcept
{
    t_binbuf *x = binbuf_alloc();
    if (!x)
        return nullptr;
    x->b_data = sysmem_newhandle(8);
    if (!x->b_data) {
        object_free(x);
        return nullptr;
    }
    (*x->b_data)[0] = 0;
    // The empty state that binbuf_clear also restores: 8 type bytes, the first zero, and no values
    // behind them.
    x->b_typecap = 8;
    x->b_natoms = 0;
    x->b_used = 8;
    return x;
}

// Replaces the contents. Too many atoms leave the old contents in place, while a count of zero
// leaves the binbuf empty. The symbols in the caller's array are converted in place.
void binbuf_set(void *x, t_symbol *, long ac, t_atom *av) noexcept
{
    if (!x || !binbuf_countok("binbuf_set", ac))
        return;
    if (ac > 0 && av)
        binbuf_convertsyms(ac, av);
    binbuf_clear(bb(x));
    binbuf_insq(bb(x), ac, av, 0, 0);
}

void binbuf_append(void *x, t_symbol *, long ac, t_atom *av) noexcept
{
    if (!x || !binbuf_countok("binbuf_append", ac) || ac <= 0 || !av)
        return;
    // Text forms such as ";" or "$1" become separators and arguments here, but no semicolon is
    // added at the end as binbuf_insert does.
    binbuf_convertsyms(ac, av);
    binbuf_insq(bb(x), ac, av, 1, 0);
}

// Adds one whole message: the atoms, then a semicolon. Arguments are recognised in their "#1"
// spelling, not "$1", and the caller's array is changed by that conversion.
void binbuf_insert(void *x, t_symbol *, long ac, t_atom *av) noexcept
{
    if (!x || ac <= 0 || !av)
        return;
    // A message that is too long is cut to its first 4096 atoms, not refused.
    if (ac > kInsertMax) {
        warn("message too long");
        ac = kInsertMax;
    }
    for (long i = 0; i < ac; i++)
        binbuf_poundprocess(av + i);
    binbuf_insq(bb(x), ac, av, 1, 0);
    t_atom semi;
    semi.a_type = A_SEMI;
    semi.a_w.w_long = 0;
    binbuf_insq(bb(x), 1, &semi, 1, 0);
}

void binbuf_vinsert(void *x, const char *fmt, ...) noexcept
{
    va_list args;
    va_start(args, fmt);
    binbuf_valistinsert(x, fmt, args);
    va_end(args);
}

void binbuf_inshandle(void *x, t_handle h, t_atom_long count) noexcept
{
    if (!x || !h || count <= 0)
        return;
    // Never read past the handle, whatever the caller's count says.
    count = std::min<t_atom_long>(count, static_cast<t_atom_long>(sysmem_handlesize(h) / 8));
    // Goes through a small array on the stack, so 300 values are appended as 128, 128 and 44.
    t_atom atoms[kInshandleStep];
    for (t_atom_long done = 0; done < count;) {
        long step = static_cast<long>(std::min<t_atom_long>(kInshandleStep, count - done));
        for (long i = 0; i < step; i++) {
            t_atom_long value;
            std::memcpy(&value, *h + (done + i) * 8, 8);
            atom_setlong(&atoms[i], value);
        }
        binbuf_insq(bb(x), step, atoms, 0, 0);
        done += step;
    }
}

// Reads one atom and advances the cursor. p1 is an atom index and p2 a byte offset into the value
// words; both start at 0 and must move together. Reading an integer, a semicolon and a float takes
// them through (1, 8), (2, 8) and (3, 16).
short binbuf_getatom(void *x, t_atom_long *p1, t_atom_long *p2, t_atom *ap) noexcept
{
    if (!ap)
        return 1;
    // Cleared before any check that can fail, so after a failed read the type is A_NOTHING;
    // binbuf_gethandle relies on this to recognise the end.
    ap->a_type = A_NOTHING;
    ap->a_w.w_long = 0;
    if (!x || !p1 || !p2 || !bb(x)->b_data)
        return 1;
    t_binbuf *b = bb(x);
    // A cursor outside the binbuf reads as its end.
    if (*p1 < 0 || *p1 >= b->b_natoms || *p2 < 0)
        return 1;
    const char *data = *b->b_data;
    // The signed cast gives the same type on platforms where plain char is unsigned.
    short type = static_cast<signed char>(data[*p1]);
    if (type == 0)
        return 1;
    // These must be the types binbuf_store writes a word for; a mismatch would shift the value of
    // every later atom.
    if (type == A_LONG || type == A_FLOAT || type == A_SYM || type == A_OBJ || type == A_DOLLAR ||
        type == A_DOLLSYM) {
        // A word that would end beyond the used bytes is not read, and the cursor stays where it
        // was.
        if (b->b_typecap + *p2 + 8 > b->b_used)
            return 1;
        std::memcpy(&ap->a_w, data + b->b_typecap + *p2, 8);
        *p2 += 8;
    }
    ap->a_type = type;
    *p1 += 1;
    return 0;
}

// Removes atoms t0 up to but not including t1, and bytes p0 up to p1 of the value area. The caller
// must pass matching ranges, such as cursors from binbuf_getatom, because only the bounds are
// checked here.
void binbuf_delete(void *x, t_atom_long t0, t_atom_long t1, t_atom_long p0, t_atom_long p1) noexcept
{
    if (!x || !bb(x)->b_data)
        return;
    t_binbuf *b = bb(x);
    t_atom_long values = b->b_used - b->b_typecap;
    if (t0 < 0 || t1 < t0 || t1 > b->b_natoms || p0 < 0 || p1 < p0 || p1 > values)
        return;
    t_atom_long d = t1 - t0;
    // The type area shrinks with the atoms, but never below its first 8
    // bytes: a smaller one would leave b_used (at least 8) pointing past
    // value words that are not there, and the next append would misplace
    // every value behind them.
    t_atom_long e = std::min(d & ~t_atom_long{1}, std::max<t_atom_long>(b->b_typecap - 8, 0));
    // The raw pointer below is used across three moves, so the handle stays locked until they are
    // done.
    long locked = sysmem_lockhandle(b->b_data, 1);
    char *data = *b->b_data;
    t_atom_long size = static_cast<t_atom_long>(sysmem_handlesize(b->b_data));
    // The type bytes close up before the values move down, since the values will overwrite the
    // last e bytes of the type area. As e is at most d, the remaining types and their ending zero
    // still fit.
    std::memmove(data + t0, data + t1, static_cast<size_t>(b->b_typecap - t1));
    std::memmove(data + b->b_typecap - e, data + b->b_typecap, static_cast<size_t>(size - b->b_typecap));
    b->b_typecap -= e;
    char *area = data + b->b_typecap;
    // Measured from the new start of the value area, as the words have already moved down by e.
    std::memmove(area + p0, area + p1, static_cast<size_t>(values - p1));
    sysmem_lockhandle(b->b_data, locked);
    // Deleting 5 integers from a binbuf with 16 type bytes and 40 value bytes gives d = 5 and e =
    // 4, so 56 - 40 - 4 leaves 12, exactly the new type capacity.
    b->b_used = std::max<t_atom_long>(b->b_used - (p1 - p0) - e, 8);
    b->b_natoms -= d;
    sysmem_resizehandle(b->b_data, static_cast<t_ptr_size>(b->b_used));
    if (b->b_natoms == 0)
        (*b->b_data)[0] = 0;
}

// Reads a symbol s followed by integers into a new handle of 8-byte values: one pass counts them,
// a second copies them. "table 1 2 foo" gives two values and a warning.
short binbuf_gethandle(void *x, t_handle *h, t_atom_long *count, t_symbol *s) noexcept
{
    t_atom_long p1 = 0, p2 = 0;
    t_atom a;
    if (!x || binbuf_getatom(x, &p1, &p2, &a) != 0 || a.a_type != A_SYM || a.a_w.w_sym != s)
        return 1;
    t_atom_long start1 = p1, start2 = p2, n = 0;
    while (binbuf_getatom(x, &p1, &p2, &a) == 0 && a.a_type == A_LONG)
        n++;
    // The loop stops either at the end, where the atom is A_NOTHING, or on an atom that is not an
    // integer, which is reported.
    if (a.a_type != A_NOTHING)
        warn("extra baggage after table");
    t_handle table = sysmem_newhandle(static_cast<t_ptr_size>(n) * 8);
    if (!table || (n > 0 && !*table)) {
        error("no space for table");
        sysmem_freehandle(table);
        return 1;
    }
    // Back to the cursor just after the name, so the second pass meets the same n integers.
    p1 = start1;
    p2 = start2;
    for (t_atom_long i = 0; i < n; i++) {
        binbuf_getatom(x, &p1, &p2, &a);
        std::memcpy(*table + i * 8, &a.a_w.w_long, 8);
    }
    // The caller owns the new handle. Passing null for h is allowed and just yields the count.
    if (h)
        *h = table;
    else
        sysmem_freehandle(table);
    if (count)
        *count = n;
    return 0;
}

}  // extern "C"
