// Atom buffers: a count and the atoms in one memory block. Boxes keep their
// text in one, save and reload it, and evaluate it to make their object or
// send their message.
#include "kiv/atombuf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/base/sysmem_internal.h"
#include "kernel/data/atombuf_internal.h"
#include "kernel/data/binbuf_internal.h"
#include "kernel/unexported.h"
#include "kiv/atomtext.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Atoms the parser reads into its own frame before it takes a block: a box
// text is a handful of atoms, and a 64 KB block for each text read was most
// of what a document's load spent in the allocator.
constexpr long kReadOnStack = 128;

// A text at least this long has its atoms counted roughly before it is
// read, to size the buffer once (a shorter one holds more atoms than the
// frame only when separators follow each other closely).
constexpr t_atom_long kCountFirst = 2 * kReadOnStack;

// About how many atoms the text reads as: one for each run of characters
// between blanks and separators, and one for each separator. Quotes and
// escapes make it a little high, never much low.
t_atom_long atoms_hint(const char *text, t_atom_long n)
{
    t_atom_long count = 0;
    bool inword = false;
    for (t_atom_long i = 0; i < n; ++i) {
        switch (text[i]) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
            inword = false;
            break;
        case ';':
        case ',':
            ++count;
            inword = false;
            break;
        default:
            count += inword ? 0 : 1;
            inword = true;
            break;
        }
    }
    return count;
}

// A buffer for cap atoms, uncleared and its count unset; null when it
// cannot be had.
t_atombuf *atombuf_room(t_atom_long cap)
{
    if (static_cast<uint64_t>(cap) > (UINT64_MAX - sizeof(t_atombuf)) / sizeof(t_atom))
        return nullptr;
    return reinterpret_cast<t_atombuf *>(
        sysmem_newptr(offsetof(t_atombuf, a_argv) + sizeof(t_atom) * static_cast<size_t>(cap)));
}

// A block for n atoms (at least one), count set, atoms zeroed; null when it
// cannot be had or n is beyond any block.
t_atombuf *atombuf_make(t_atom_long n)
{
    n = std::max<t_atom_long>(n, 0);
    if (static_cast<uint64_t>(n) > (UINT64_MAX - sizeof(t_atombuf)) / sizeof(t_atom))
        return nullptr;
    size_t bytes = offsetof(t_atombuf, a_argv) + sizeof(t_atom) * static_cast<size_t>(std::max<t_atom_long>(n, 1));
    auto *x = reinterpret_cast<t_atombuf *>(sysmem_newptrclear(bytes));
    if (x)
        x->a_argc = n;
    return x;
}

void atombuf_store(t_atombuf **x, t_atombuf *fresh)
{
    atombuf_free(*x);
    *x = fresh;
}

t_atom_long count_of(const t_atombuf *x) { return x ? x->a_argc : 0; }

// A new buffer of the present atoms with ac copies of av put in front of
// them (front) or behind them, the new ones converted; false, nothing
// changed, when it cannot be had.
bool atombuf_join(t_atombuf **x, long ac, const t_atom *av, bool front)
{
    t_atom_long old = count_of(*x);
    t_atombuf *fresh = atombuf_make(old + ac);
    if (!fresh)
        return false;
    t_atom *added = fresh->a_argv + (front ? 0 : old);
    std::copy(av, av + ac, added);
    if (old)
        std::copy((*x)->a_argv, (*x)->a_argv + old, fresh->a_argv + (front ? ac : 0));
    binbuf_convertsyms(ac, added);
    atombuf_store(x, fresh);
    return true;
}

bool atombuf_addable(t_atombuf **x, const char *who, long ac, const t_atom *av)
{
    return x && ac > 0 && av && binbuf_countok(who, ac);
}

// The saved form of a symbol: its text escaped when it needs it.
t_symbol *atombuf_savedtext(const char *prefix, const t_symbol *s, bool dollsym)
{
    const char *text = s && s->s_name ? s->s_name : "";
    TextOut out;
    out.append(prefix);
    text_printslashed(out, text, 0, dollsym);
    out.put(0);
    return out.failed() ? gensym(text) : gensym(out.data());
}

short readatom_mode(char *token, char **text, t_atom_long *pos, t_atom_long n, t_atom *a, long flags)
{
    return cmdlex_getoldreadatom() ? readatom_old(token, text, pos, n, a)
                                   : readatom_new_flags(token, text, pos, n, a, flags);
}

}  // namespace

// ---- Internals ----------------------------------------------------------------

t_atombuf *atombuf_frombinbuf(void *b, t_atom_long p1, t_atom_long p2, t_atom_long first)
{
    if (!b)
        return nullptr;
    t_atom_long count = std::max<t_atom_long>(static_cast<t_binbuf *>(b)->b_natoms - first, 0);
    t_atombuf *x = atombuf_make(count);
    if (!x)
        return nullptr;
    t_atom_long read = 0;
    while (read < count && binbuf_getatom(b, &p1, &p2, x->a_argv + read) == 0)
        read++;
    x->a_argc = read;
    return x;
}

extern "C" void atombuf_text_flags(t_atombuf **x, char **text, t_atom_long n, long flags) noexcept
{
    if (!x)
        return;
    atombuf_store(x, nullptr);
    char *src = text ? *text : nullptr;
    if (!src)
        n = 0;
    else if (n < 0)
        n = static_cast<t_atom_long>(std::strlen(src));
    t_atom first[kReadOnStack];
    // A long text's atoms go straight into a buffer of about their number,
    // counted first: each atom is written once, into memory written once.
    // Growing a buffer or pieces of one as the atoms came copied them again
    // into fresh memory, whose every page costs a fault when first
    // written: a text of millions of words cost several times as much per
    // byte as one a quarter its length, and its first load twice what a
    // later one did. A short text is read into the frame; a buffer that
    // proves too small doubles.
    t_atombuf *grown = nullptr;
    t_atom *atoms = first;
    t_atom_long cap = kReadOnStack;
    if (n >= kCountFirst) {
        const t_atom_long hint = atoms_hint(src, n) + 1;
        if (hint > cap && (grown = atombuf_room(hint))) {
            atoms = grown->a_argv;
            cap = hint;
        }
    }
    t_atom_long count = 0;
    char token[kTokenBuffer];
    t_atom_long pos = 0;
    while (n > 0 && readatom_mode(token, &src, &pos, n, atoms + count, flags)) {
        if (++count < cap)
            continue;
        const t_atom_long more = cap * 2;
        const size_t bytes = offsetof(t_atombuf, a_argv) + sizeof(t_atom) * static_cast<size_t>(more);
        auto *bigger = grown ? reinterpret_cast<t_atombuf *>(sysmem_growptr(grown, bytes)) : atombuf_room(more);
        if (!bigger)
            break;  // keep what was read
        if (!grown)
            std::copy(first, first + count, bigger->a_argv);
        grown = bigger;
        atoms = grown->a_argv;
        cap = more;
    }
    if (grown) {
        const size_t bytes =
            offsetof(t_atombuf, a_argv) + sizeof(t_atom) * static_cast<size_t>(std::max<t_atom_long>(count, 1));
        // The spare room back to the heap (a failure only keeps it).
        if (auto *fitted = reinterpret_cast<t_atombuf *>(sysmem_growptr(grown, bytes)))
            grown = fitted;
        grown->a_argc = count;
        *x = grown;
        return;
    }
    t_atombuf *fresh = atombuf_make(count);
    if (fresh)
        std::copy(first, first + count, fresh->a_argv);
    *x = fresh;
}

namespace {

void print_atoms(TextOut &out, const t_atombuf *x, long flags)
{
    long prev = 0;
    for (t_atom_long i = 0; i < count_of(x); i++) {
        const t_atom &a = x->a_argv[i];
        text_printatom(out, a.a_type, a.a_w, prev, flags);
        prev = a.a_type;
    }
}

// About the length of the atoms' text, for a long one (0 for a short one):
// its block is then made once rather than grown and copied.
size_t text_hint(const t_atombuf *x)
{
    if (count_of(x) < kReadOnStack)
        return 0;
    size_t bytes = 0;
    const t_symbol *last = nullptr;
    size_t lastlength = 0;
    for (t_atom_long i = 0; i < count_of(x); i++) {
        const t_atom &a = x->a_argv[i];
        switch (a.a_type) {
        case A_SYM:
        case A_DOLLSYM:
            // Texts of many words repeat a few.
            if (a.a_w.w_sym != last) {
                last = a.a_w.w_sym;
                lastlength = last && last->s_name ? std::strlen(last->s_name) : 0;
            }
            bytes += lastlength + 1;
            break;
        case A_LONG:
        case A_FLOAT:
            bytes += 24;
            break;
        default:
            bytes += 4;
            break;
        }
    }
    return bytes + 1;
}

short atombuf_print(const t_atombuf *x, t_handle h, t_atom_long *size, long flags)
{
    if (!h)
        return 1;
    TextOut out;
    print_atoms(out, x, flags);
    return text_tohandle(out, h, size);
}

}  // namespace

// The kernel's own printer bit is not the caller's to set.
extern "C" short atombuf_totext_flags(const t_atombuf *x, t_handle h, t_atom_long *size, long flags) noexcept
{
    return atombuf_print(x, h, size, flags & ~PRINT_EXACT_FLOATS);
}

extern "C" char *atombuf_totext_block(const t_atombuf *x, t_atom_long *size, long flags) noexcept
{
    TextOut out;
    out.reserve(text_hint(x));
    print_atoms(out, x, flags & ~PRINT_EXACT_FLOATS);
    const size_t length = out.size();
    char *text = out.failed() ? nullptr : out.take();
    if (size)
        *size = text ? static_cast<t_atom_long>(length) : 0;
    return text;
}

extern "C" char *atombuf_totext_room(const t_atombuf *x, char *room, size_t capacity, t_atom_long *size,
                                     long flags) noexcept
{
    TextOut out;
    out.reserve(text_hint(x));
    print_atoms(out, x, flags & ~PRINT_EXACT_FLOATS);
    const size_t length = out.size();
    char *text = nullptr;
    if (out.failed()) {
        text = nullptr;
    } else if (room && length < capacity) {
        if (length)
            std::memcpy(room, out.data(), length);
        room[length] = 0;
        text = room;
    } else {
        text = out.take();
    }
    if (size)
        *size = text ? static_cast<t_atom_long>(length) : 0;
    return text;
}

extern "C" short atombuf_totext_exact(const t_atombuf *x, t_handle h, t_atom_long *size, long flags)
{
    return atombuf_print(x, h, size, flags | PRINT_EXACT_FLOATS);
}

short atombuf_replaceargs(t_atombuf *x, long ac, const t_atom *av, char marker, long flags)
{
    short replaced = 0;
    for (t_atom_long i = 0; i < count_of(x); i++) {
        if (atom_replacearg(x->a_argv + i, ac, av, marker, flags & ATOMBUF_REPLACE_MARKMISSING,
                            flags & ATOMBUF_REPLACE_KEEPSTRING))
            replaced = 1;
    }
    return replaced;
}

long atombuf_gethandle(long ac, const t_atom *av, t_handle *h, t_atom_long *count, t_symbol *s)
{
    if (ac < 1 || !av || av[0].a_type != A_SYM || av[0].a_w.w_sym != s)
        return 1;
    long n = 0;
    while (1 + n < ac && av[1 + n].a_type == A_LONG)
        n++;
    if (1 + n < ac)
        warn("extra baggage after %s", s && s->s_name ? s->s_name : "");
    t_handle table = sysmem_newhandle(static_cast<t_ptr_size>(n) * 8);
    if (!table)
        return -1;
    for (long i = 0; i < n; i++)
        std::memcpy(*table + i * 8, &av[1 + i].a_w.w_long, 8);
    if (h)
        *h = table;
    else
        sysmem_freehandle(table);
    if (count)
        *count = n;
    return 0;
}

// ---- The exported calls --------------------------------------------------------------

extern "C" {

t_atombuf *atombuf_new(t_atom_long ac, const t_atom *av) noexcept
{
    t_atombuf *x = atombuf_make(ac);
    if (x && av && ac > 0)
        std::copy(av, av + ac, x->a_argv);
    return x;
}

void atombuf_free(t_atombuf *x) noexcept { sysmem_freeptr(x); }

t_atom_long atombuf_count(const t_atombuf *x) noexcept { return count_of(x); }

void atombuf_text(t_atombuf **x, char **text, t_atom_long n) noexcept { atombuf_text_flags(x, text, n, 0); }

short atombuf_totext(const t_atombuf *x, t_handle h, t_atom_long *size) noexcept
{
    return atombuf_totext_flags(x, h, size, 0);
}

void atombuf_set(t_atombuf *x, t_atom_long first, t_atom_long count) noexcept
{
    t_atom_long n = count_of(x);
    if (first == 0 && count == 0)
        count = n;
    first = std::max<t_atom_long>(first, 0);
    count = std::min(count, n - first);
    if (count > 0)
        binbuf_convertsyms(static_cast<long>(count), x->a_argv + first);
}

void atombuf_replace(t_atombuf **x, t_symbol *, long ac, const t_atom *av) noexcept
{
    if (!x || !binbuf_countok("atombuf_replace", ac))
        return;
    t_atombuf *fresh = atombuf_new(av ? ac : 0, av);
    if (!fresh)
        return;
    binbuf_convertsyms(static_cast<long>(fresh->a_argc), fresh->a_argv);
    atombuf_store(x, fresh);
}

void atombuf_prepend(t_atombuf **x, t_symbol *, long ac, const t_atom *av) noexcept
{
    if (atombuf_addable(x, "atombuf_prepend", ac, av))
        atombuf_join(x, ac, av, true);
}

t_atombuf **atombuf_append(t_atombuf **x, t_symbol *, long ac, const t_atom *av) noexcept
{
    if (atombuf_addable(x, "atombuf_append", ac, av))
        atombuf_join(x, ac, av, false);
    return x;
}

short atombuf_next(const t_atombuf *x, t_atom_long *idx, t_atom *out) noexcept
{
    if (!idx || *idx < 0 || *idx >= count_of(x))
        return 1;
    if (out)
        *out = x->a_argv[*idx];
    *idx += 1;
    return 0;
}

short atombuf_firstatom(const t_atombuf *x, t_atom *out) noexcept
{
    if (count_of(x) < 1)
        return 1;
    if (out)
        *out = x->a_argv[0];
    return 0;
}

void atombuf_subst(t_atombuf *x, const t_atom *a, t_atom_long idx) noexcept
{
    if (a && idx >= 0 && idx < count_of(x))
        x->a_argv[idx] = *a;
}

short atombuf_misc(const t_atombuf *x) noexcept
{
    t_atom_long n = count_of(x);
    short bits = 0;
    if (n > 0 && x->a_argv[0].a_type == A_SYM &&
        (x->a_argv[0].a_w.w_sym == gensym("patcher") || x->a_argv[0].a_w.w_sym == gensym("p")))
        bits |= 1;
    for (t_atom_long i = 0; n > 1 && i < n; i++) {
        if (x->a_argv[i].a_type == A_SEMI || x->a_argv[i].a_type == A_COMMA) {
            bits |= 2;
            break;
        }
    }
    return bits;
}

short atombuf_replacepoundargs(t_atombuf *x, long ac, const t_atom *av) noexcept
{
    return atombuf_replaceargs(x, ac, av, '#', 0);
}

void atombuf_save(const t_atombuf *x, t_atom *out, long count) noexcept
{
    if (!out)
        return;
    t_atom_long n = std::min<t_atom_long>(count, count_of(x));
    for (t_atom_long i = 0; i < n; i++) {
        const t_atom &a = x->a_argv[i];
        char text[32];
        switch (a.a_type) {
        case A_LONG:
        case A_FLOAT:
            out[i] = a;
            break;
        case A_SYM:
            atom_setsym(&out[i], atombuf_savedtext("", a.a_w.w_sym, false));
            break;
        case A_SEMI:
            atom_setsym(&out[i], gensym(";"));
            break;
        case A_COMMA:
            atom_setsym(&out[i], gensym(","));
            break;
        case A_DOLLAR:
            std::snprintf(text, sizeof text, "$%lld", static_cast<long long>(a.a_w.w_long));
            atom_setsym(&out[i], gensym(text));
            break;
        case A_DOLLSYM:
            atom_setsym(&out[i], atombuf_savedtext("$", a.a_w.w_sym, true));
            break;
        default:  // objects have no saved form: their slot is left as it was
            break;
        }
    }
}

}  // extern "C"
