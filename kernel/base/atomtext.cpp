// Atom formatting and text: packing C values into atoms by a format of
// letters and unpacking them again, an atom list as one line of display
// text, atoms from a message buffer, an attribute or an object's value, and
// the replacement of one argument reference.
//
// The message-text printer of binbufs has rules of its own (it must read
// back); the text here is for display, attribute and dictionary text.
#include "kiv/atomtext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/base/atom_internal.h"
#include "kernel/data/binbuf_internal.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// The cap bounds the result as well as the working storage: when atom_setformat allocates for the
// caller, packing stops at 2048 atoms and the rest of the format is ignored.
constexpr long kWorkAtoms = 2048;     // atoms atom_setformat gathers before it allocates
constexpr long kMaxPrecision = 256;
constexpr size_t kArgText = 32768;    // a replaced argument text: 32,767 characters

// ---- Packing -------------------------------------------------------------------

// The atoms a format produces, into storage of cap atoms.
struct Packer {
    t_atom *dst;
    long cap;
    long n = 0;
    long room() const { return cap - n; }
    // Hands out the next free atom without checking the bound, so callers must know that room() is
    // above zero. The format loop checks it before each letter, and the array helpers cut their
    // counts to it.
    t_atom *next() { return dst + n++; }
};

// Reads an array letter's count and cuts it to the room left.
long array_count(Packer &p, va_list *ap)
{
    // The list is passed by pointer through all the helpers, so each va_arg here moves the one
    // list that the next letter goes on reading.
    long count = va_arg(*ap, int);
    return std::clamp<long>(count, 0, p.room());
}

// The count is read before the pointer, so callers must pass them in that order. A null pointer
// adds no atoms, but it is still taken from the list, which keeps later letters in step with their
// arguments. With room for 4 atoms, a count of 10 stores the first 4.
template <typename T, typename Set>
void pack_array(Packer &p, va_list *ap, Set set)
{
    long count = array_count(p, ap);
    const T *vals = va_arg(*ap, const T *);
    for (long i = 0; vals && i < count; i++)
        set(p.next(), vals[i]);
}

// Gives null C text a visible symbol, so a packed list keeps its length and positions.
t_symbol *ztext(const char *text) { return gensym(text ? text : "<NULL>"); }

// Unlike pack_array, a null array here still yields count atoms, each the symbol "<NULL>".
void pack_texts(Packer &p, va_list *ap)
{
    long count = array_count(p, ap);
    const char *const *vals = va_arg(*ap, const char *const *);
    for (long i = 0; i < count; i++)
        atom_setsym(p.next(), ztext(vals ? vals[i] : nullptr));
}

// The gathering letters fill a second working array through the
// count-and-pointer convention; a source that allocated anyway is copied
// from and freed.
void pack_gathered(Packer &p, char letter, va_list *ap)
{
    // This array is on the stack together with the working array of atom_setformat_va, so these
    // letters need stack for two arrays of 2048 atoms.
    t_atom gathered[kWorkAtoms];
    long ac = kWorkAtoms;
    t_atom *av = gathered;
    if (letter == '@') {
        t_symbol *name = va_arg(*ap, t_symbol *);
        void *obj = va_arg(*ap, void *);
        if (atom_setattrval(&ac, &av, name, obj) != 0)
            ac = 0;
    } else if (letter == 'b') {
        atom_setbinbuf(&ac, &av, va_arg(*ap, void *));
    } else if (letter == 'p') {
        atom_setparse(&ac, &av, va_arg(*ap, const char *));
    } else if (atom_setobjval(&ac, &av, va_arg(*ap, void *)) != 0) {
        // A source that reports an error counts as empty, so the letter adds nothing and packing
        // goes on with the next one.
        ac = 0;
    }
    long take = std::clamp<long>(ac, 0, p.room());
    for (long i = 0; av && i < take; i++)
        *p.next() = av[i];
    // The source may have put its own block in av. It is freed even when the count was set to 0
    // after an error, because the pointer test does not depend on ac.
    if (av && av != gathered)
        sysmem_freeptr(av);
}

// Packs one letter, taking exactly the arguments that letter stands for. The scalar cases call
// next() unchecked and rely on the format loop having seen room for at least one atom.
void pack_letter(Packer &p, char letter, va_list *ap)
{
    switch (letter) {
    case 'c':
    case 'l':
        // Types smaller than int arrive as int through a variadic call, so a char is read as one.
        // A full-width integer has to use 'x', which reads t_atom_long.
        atom_setlong(p.next(), va_arg(*ap, int));
        break;
    case 'x':
        atom_setlong(p.next(), va_arg(*ap, t_atom_long));
        break;
    case 'd':
    case 'f':
        // A float argument is promoted to double in a variadic call, so 'f' and 'd' read the same
        // type here, while in unpacking they write to different ones.
        atom_setfloat(p.next(), va_arg(*ap, double));
        break;
    case 's':
        atom_setsym(p.next(), va_arg(*ap, t_symbol *));
        break;
    case 'z':
        atom_setsym(p.next(), ztext(va_arg(*ap, const char *)));
        break;
    case 'o':
        atom_setobj(p.next(), va_arg(*ap, void *));
        break;
    case 'a': {
        const t_atom *a = va_arg(*ap, const t_atom *);
        t_atom *out = p.next();
        if (a)
            *out = *a;
        else
            atom_setlong(out, 0);
        break;
    }
    case 'C':
        pack_array<unsigned char>(p, ap, [](t_atom *a, unsigned char v) { atom_setlong(a, v); });
        break;
    case 'L':
        post("atom_setformat: warning! 'L' is ambiguous!");
        // After the warning 'L' is treated as 'X', so the array must hold t_atom_long elements.
        [[fallthrough]];
    case 'X':
        pack_array<t_atom_long>(p, ap, [](t_atom *a, t_atom_long v) { atom_setlong(a, v); });
        break;
    case 'F':
        pack_array<float>(p, ap, [](t_atom *a, float v) { atom_setfloat(a, v); });
        break;
    case 'D':
        pack_array<double>(p, ap, [](t_atom *a, double v) { atom_setfloat(a, v); });
        break;
    case 'S':
        pack_array<t_symbol *>(p, ap, [](t_atom *a, t_symbol *v) { atom_setsym(a, v); });
        break;
    case 'O':
        pack_array<void *>(p, ap, [](t_atom *a, void *v) { atom_setobj(a, v); });
        break;
    case 'Z':
        pack_texts(p, ap);
        break;
    case 'A':
        pack_array<t_atom>(p, ap, [](t_atom *a, const t_atom &v) { *a = v; });
        break;
    case '@':
    case 'b':
    case 'p':
    case 'v':
        pack_gathered(p, letter, ap);
        break;
    // An unknown letter, such as a space between letters, takes no argument and adds no atom.
    default:
        break;
    }
}

// ---- Unpacking -------------------------------------------------------------------

template <typename T, typename Get>
void unpack_scalar(const t_atom *a, va_list *ap, Get get)
{
    T *dst = va_arg(*ap, T *);
    if (dst)
        *dst = get(a);
}

// Reads a count and a destination and cuts the count to the atoms left. With 2 atoms left, a count
// of 5 writes 2 elements and leaves the other 3 as they were.
template <typename T, typename Get>
long unpack_array(long left, const t_atom *av, va_list *ap, Get get)
{
    long count = std::clamp<long>(va_arg(*ap, int), 0, left);
    T *dst = va_arg(*ap, T *);
    for (long i = 0; dst && av && i < count; i++)
        dst[i] = get(av + i);
    // The count is returned even when the destination is null, so a caller can pass null to skip
    // over that many atoms.
    return count;
}

// The cast keeps the low eight bits, so an atom holding 300 gives 44.
unsigned char get_char(const t_atom *a) { return static_cast<unsigned char>(atom_getlong(a)); }
float get_single(const t_atom *a) { return static_cast<float>(atom_getfloat(a)); }
// The pointer is the symbol's own name, not a copy, so the receiver must not free or change it.
const char *get_text(const t_atom *a) { return atom_getsym(a)->s_name; }
// The type is tested first because a_w is shared by all atom types; reading w_obj from a number
// would give a meaningless pointer.
void *get_object(const t_atom *a) { return a && a->a_type == A_OBJ ? a->a_w.w_obj : nullptr; }
// Dereferences without a check; unpack_array calls it only when an atom list was given.
t_atom get_atom(const t_atom *a) { return *a; }

// Unpacks one letter from the atom at av (null: no atoms given); the number
// of atoms it used.
long unpack_letter(char letter, const t_atom *av, long left, va_list *ap)
{
    switch (letter) {
    case 'c':
        unpack_scalar<unsigned char>(av, ap, get_char);
        return 1;
    case 'l':
    case 'x':
        unpack_scalar<t_atom_long>(av, ap, atom_getlong);
        return 1;
    case 'f':
        unpack_scalar<float>(av, ap, get_single);
        return 1;
    case 'd':
        unpack_scalar<double>(av, ap, atom_getfloat);
        return 1;
    case 's':
        unpack_scalar<t_symbol *>(av, ap, atom_getsym);
        return 1;
    case 'z':
        unpack_scalar<const char *>(av, ap, get_text);
        return 1;
    case 'o':
        unpack_scalar<void *>(av, ap, get_object);
        return 1;
    case 'a': {
        t_atom *dst = va_arg(*ap, t_atom *);
        // With no atoms given, the destination keeps its old contents, whereas the other scalar
        // letters store whatever their getter returns for null.
        if (dst && av)
            *dst = *av;
        return 1;
    }
    case 'C':
        return unpack_array<unsigned char>(left, av, ap, get_char);
    case 'L':
        post("atom_getformat: warning! 'L' is ambiguous!");
        [[fallthrough]];
    case 'X':
        return unpack_array<t_atom_long>(left, av, ap, atom_getlong);
    case 'F':
        return unpack_array<float>(left, av, ap, get_single);
    case 'D':
        return unpack_array<double>(left, av, ap, atom_getfloat);
    case 'S':
        return unpack_array<t_symbol *>(left, av, ap, atom_getsym);
    case 'O':
        return unpack_array<void *>(left, av, ap, get_object);
    case 'Z':
        return unpack_array<const char *>(left, av, ap, get_text);
    case 'A':
        return unpack_array<t_atom>(left, av, ap, get_atom);
    default:
        // Using no atoms is fine for the loop in atom_getformat_va, which still moves on to the
        // next letter. No argument is taken either.
        return 0;
    }
}

// ---- Text of an atom list ---------------------------------------------------------

long gettext_precision(long precision, long flags)
{
    // Every negative precision becomes -1, which means "choose by flags", and 1000 becomes 256. An
    // explicit 0 is kept and prints no fraction.
    precision = std::clamp<long>(precision, -1, kMaxPrecision);
    if (precision != -1)
        return precision;
    // High precision is tested first, so it wins when both flags are set.
    if (flags & ATOMTEXT_HIGHPREC)
        return 12;
    return (flags & ATOMTEXT_LOWPREC) ? 2 : 6;
}

void gettext_float(TextOut &out, double value, long precision, long flags)
{
    // The precision is written into a format first: 6 gives "%.6f", or "%.6e" for values above
    // 1e15.
    char format[32];
    bool exponent = value > 1e15;
    std::snprintf(format, sizeof format, exponent ? "%%.%lde" : "%%.%ldf", precision);
    // Large negative values still take the plain notation, so the buffer must hold a sign, up to
    // 309 digits, the point and 256 decimals, 567 characters in all. Raising kMaxPrecision grows
    // it in step.
    char text[kMaxPrecision + 400];
    std::snprintf(text, sizeof text, format, value);
    size_t length = std::strlen(text);
    // Only a fraction loses its trailing zeros ("100" must stay "100"), and
    // never the first character.
    if (!exponent && !(flags & ATOMTEXT_KEEPZEROS) && std::strchr(text, '.')) {
        // Only zeros are removed, not the point: 0.5 prints as "0.500000" and becomes "0.5", while
        // 2.0 becomes "2." and so still reads as a float.
        while (length > 1 && text[length - 1] == '0')
            length--;
    }
    out.append(text, length);
}

void gettext_symbol(TextOut &out, const char *prefix, const t_symbol *s, long flags)
{
    if (!s || !s->s_name) {
        out.append("<unknown>");
        return;
    }
    const char *text = s->s_name;
    // ATOMTEXT_QUOTEALL overrides ATOMTEXT_NOQUOTE. Without either flag, only a space in the text
    // brings quotes, so an empty symbol prints as nothing.
    bool quote = (flags & ATOMTEXT_QUOTEALL) || (!(flags & ATOMTEXT_NOQUOTE) && std::strchr(text, ' '));
    // Turning quotes off also turns escapes off, unless ATOMTEXT_QUOTEALL is set too;
    // ATOMTEXT_NOESCAPE turns them off in every case.
    bool escape = !(((flags & ATOMTEXT_NOQUOTE) && !(flags & ATOMTEXT_QUOTEALL)) || (flags & ATOMTEXT_NOESCAPE));
    if (quote)
        out.put('"');
    // The prefix goes inside the quotes and is not escaped, so the "$" of a dollar symbol stays a
    // bare "$".
    out.append(prefix);
    for (const char *p = text; *p; p++) {
        // Comma, semicolon and dollar need an escape only outside quotes. By default the symbol
        // a,b prints as a\,b, but a, b prints as "a, b" because the space already brought quotes.
        bool special = *p == '"' || *p == '\\' || (!quote && (*p == ',' || *p == ';' || *p == '$'));
        if (escape && special)
            out.put('\\');
        out.put(*p);
    }
    if (quote)
        out.put('"');
}

void gettext_object(TextOut &out, t_object *x)
{
    // Validity is checked before any method is sent, since the atom may hold a pointer that is no
    // longer an object.
    if (!atom_object_isvalid(x)) {
        out.append("<nogood_object>");
        return;
    }
    // A zero size and null text leave it to the object to supply the block, which this function
    // then owns and frees on both paths below.
    long size = 0;
    char *text = nullptr;
    object_method(x, gensym("getvaluetext"), &size, &text);
    if (size != 0 && text) {
        out.append(text);
        sysmem_freeptr(text);
        return;
    }
    sysmem_freeptr(text);
    t_symbol *name = atom_object_classname(x);
    out.append(name && name->s_name ? name->s_name : "");
}

void gettext_item(TextOut &out, const t_atom &a, long precision, long flags)
{
    // The longest case is "$" with a 64-bit minimum: 21 characters and the terminator, so 32 bytes
    // are enough.
    char number[32];
    switch (a.a_type) {
    case A_LONG:
    case A_DOLLAR:
        std::snprintf(number, sizeof number, a.a_type == A_LONG ? "%lld" : "$%lld",
                      static_cast<long long>(a.a_w.w_long));
        out.append(number);
        break;
    case A_FLOAT:
        gettext_float(out, a.a_w.w_float, precision, flags);
        break;
    case A_SYM:
        gettext_symbol(out, "", a.a_w.w_sym, flags);
        break;
    case A_OBJ:
        gettext_object(out, a.a_w.w_obj);
        break;
    case A_SEMI:
        out.put(';');
        break;
    case A_COMMA:
        out.put(',');
        break;
    case A_DOLLSYM:
        gettext_symbol(out, "$", a.a_w.w_sym, flags);
        break;
    default:
        out.append("<unknown>");
        break;
    }
}

bool is_lineend(char c) { return c == '\n' || c == '\r'; }

// The separator before an item: none before a comma, and with line-aware
// flags none after a line end or before a lone line end.
bool gettext_wantsblank(const t_atom &prev, const t_atom &a, long flags)
{
    // With the default blank, the atoms foo, a comma and bar print as "foo, bar": nothing before
    // the comma, one blank after it.
    if (a.a_type == A_COMMA)
        return false;
    if (!(flags & ATOMTEXT_LINEAWARE))
        return true;
    // A previous symbol ending in a line end already separates the items, so "a\n" followed by b
    // prints without a blank at the start of the new line.
    if (prev.a_type == A_SYM && prev.a_w.w_sym && prev.a_w.w_sym->s_name) {
        const char *text = prev.a_w.w_sym->s_name;
        size_t length = std::strlen(text);
        if (length && is_lineend(text[length - 1]))
            return false;
    }
    if (a.a_type == A_SYM && a.a_w.w_sym && a.a_w.w_sym->s_name) {
        const char *text = a.a_w.w_sym->s_name;
        // Only a symbol that is exactly one line end character drops the blank; one such as
        // "\nfoo" still gets it.
        if (is_lineend(text[0]) && text[1] == 0)
            return false;
    }
    return true;
}

// Hands the text over in one of two ways. A positive *textsize with a non-null *text is the
// caller's own buffer; otherwise a new block is allocated, which the caller must free.
t_kiv_err gettext_deliver(const TextOut &out, long *textsize, char **text)
{
    if (out.failed()) {
        if (!(*textsize > 0 && *text))
            *text = nullptr;
        return KIV_ERR_OUT_OF_MEM;
    }
    if (*textsize > 0 && *text) {
        // One byte is kept for the terminator, so a buffer of 4 receives "hel" from "hello". The
        // cut is not reported, and *textsize keeps the buffer's size.
        size_t n = std::min<size_t>(out.size(), static_cast<size_t>(*textsize - 1));
        if (n)
            std::memcpy(*text, out.data(), n);
        (*text)[n] = 0;
        return KIV_ERR_NONE;
    }
    char *block = sysmem_newptr(out.size() + 1);
    *text = block;
    if (!block)
        return KIV_ERR_OUT_OF_MEM;
    if (out.size())
        std::memcpy(block, out.data(), out.size());
    // The reported size counts the terminator: "hello" gives 6.
    block[out.size()] = 0;
    *textsize = static_cast<long>(out.size() + 1);
    return KIV_ERR_NONE;
}

// ---- Argument replacement --------------------------------------------------------------

// The text that stands for argument n: its display text, "#n" when missing
// and marked, else "0".
void argument_text(long n, long ac, const t_atom *av, long markmissing, char *out, size_t size)
{
    // Arguments are indexed from 0, so n is used directly as the position in av.
    if (n >= 0 && n < ac && av)
        atom_string_into(av + n, out, size);
    else if (markmissing)
        std::snprintf(out, size, "#%ld", n);
    else
        std::snprintf(out, size, "0");
}

// The whole atom becomes argument n (or "#n", or 0).
void replace_whole(t_atom *a, long n, long ac, const t_atom *av, long markmissing)
{
    // Copies the atom with its type, so a number stays a number and an object argument is then
    // referred to by both atoms. With the arguments 10 and 20, "#1" becomes the integer 20.
    if (n >= 0 && n < ac && av) {
        *a = av[n];
    } else if (markmissing) {
        char text[32];
        std::snprintf(text, sizeof text, "#%ld", n);
        atom_setsym(a, gensym(text));
    } else {
        atom_setlong(a, 0);
    }
}

// The argument's text followed by rest, cut to 32,767 characters, into a
// block the caller frees; null when it cannot be had.
char *replaced_text(long n, long ac, const t_atom *av, long markmissing, const char *rest)
{
    char *text = sysmem_newptr(kArgText);
    if (!text)
        return nullptr;
    argument_text(n, ac, av, markmissing, text, kArgText);
    size_t used = std::strlen(text);
    // Appends rest behind the argument's text; snprintf cuts it to the space left and always
    // terminates it.
    std::snprintf(text + used, kArgText - used, "%s", rest);
    return text;
}

// A symbol or string object "<marker><digit>...": true when replaced.
bool replace_text_atom(t_atom *a, const char *text, long ac, const t_atom *av, long markmissing, bool string)
{
    // Only one digit is read, and atom_replaceable has already checked it. With the arguments 10
    // and 20, "#12" is argument 1 followed by "2", which gives the text "202" and not argument 12.
    long n = text[1] - '0';
    if (text[2] == 0) {
        replace_whole(a, n, ac, av, markmissing);
        return true;
    }
    // The text still belongs to the old symbol or string object, so the new text is built before
    // the atom changes, and the old string is freed only later by atom_replacearg. When no memory
    // can be had, the atom is left as it was.
    char *fresh = replaced_text(n, ac, av, markmissing, text + 2);
    if (!fresh)
        return false;
    // A string object stays a string object; if one cannot be made, the text is kept as a symbol
    // instead.
    t_string *made = string ? string_new(fresh) : nullptr;
    if (made)
        atom_setobj(a, made);
    else
        atom_setsym(a, gensym(fresh));
    sysmem_freeptr(fresh);
    return true;
}

bool replace_dollar_atom(t_atom *a, long ac, const t_atom *av, long markmissing)
{
    // This type holds the argument number itself, so unlike the text forms it can refer to
    // arguments above 9.
    if (a->a_type == A_DOLLAR) {
        replace_whole(a, static_cast<long>(a->a_w.w_long), ac, av, markmissing);
        return true;
    }
    const char *text = a->a_w.w_sym && a->a_w.w_sym->s_name ? a->a_w.w_sym->s_name : "";
    // A dollar symbol stores its text without the "$", so the digit is at index 0: "1-x" with the
    // arguments 10 and 20 becomes the symbol "20-x". Without a digit the atom is refused, although
    // atom_replaceable accepted its type.
    if (text[0] < '0' || text[0] > '9')
        return false;
    char *fresh = replaced_text(text[0] - '0', ac, av, markmissing, text + 1);
    if (!fresh)
        return false;
    atom_setsym(a, gensym(fresh));
    sysmem_freeptr(fresh);
    return true;
}

// The text of a symbol or string atom; null for any other.
const char *replaceable_text(const t_atom *a)
{
    // The returned pointer belongs to the string object or the symbol and lasts no longer than its
    // owner.
    if (atomisstring(a))
        return string_getptr(reinterpret_cast<t_string *>(a->a_w.w_obj));
    return a->a_type == A_SYM && a->a_w.w_sym ? a->a_w.w_sym->s_name : nullptr;
}

}  // namespace

// The atom must not be null. Text needs the marker and then a digit, while the two dollar types
// count only for '$' because they carry no marker character of their own.
bool atom_replaceable(const t_atom *a, char marker)
{
    if (atomisstring(a) || a->a_type == A_SYM) {
        const char *text = replaceable_text(a);
        return text && text[0] == marker && text[1] >= '0' && text[1] <= '9';
    }
    return marker == '$' && (a->a_type == A_DOLLAR || a->a_type == A_DOLLSYM);
}

extern "C" {

// ---- Packing and unpacking ------------------------------------------------------------

t_kiv_err atom_setformat_va(long *ac, t_atom **av, const char *fmt, va_list args) noexcept
{
    if (!ac || !av)
        return KIV_ERR_INVALID_PTR;
    // A zero count asks for allocation even when *av is set, and *av is then overwritten without
    // being freed. A negative count with storage given is treated as storage with no room.
    bool caller = *ac != 0 && *av;
    if (caller && *ac < 1) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    t_atom work[kWorkAtoms];
    Packer p{caller ? *av : work, caller ? *ac : kWorkAtoms};
    va_list ap;
    // Work on a local copy: where va_list is an array type, the address of the parameter would not
    // have the type the helpers expect. The caller's list also stays where it was.
    va_copy(ap, args);
    // Packing ends quietly when the storage is full; later letters are not read and no error is
    // returned.
    for (const char *f = fmt; f && *f && p.room() > 0; f++)
        pack_letter(p, *f, &ap);
    va_end(ap);
    *ac = p.n;
    // When nothing was packed, no block is made and *av is left untouched, so callers must go by
    // *ac.
    if (caller || p.n == 0)
        return KIV_ERR_NONE;
    auto *block = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * static_cast<size_t>(p.n)));
    *av = block;
    if (!block) {
        *ac = 0;
        return KIV_ERR_OUT_OF_MEM;
    }
    // Only the atoms actually produced are allocated and copied, and the caller frees the block.
    std::copy(work, work + p.n, block);
    return KIV_ERR_NONE;
}

t_kiv_err atom_setformat(long *ac, t_atom **av, const char *fmt, ...) noexcept
{
    va_list args;
    va_start(args, fmt);
    t_kiv_err err = atom_setformat_va(ac, av, fmt, args);
    va_end(args);
    return err;
}

t_kiv_err atom_getformat_va(long ac, t_atom *av, const char *fmt, va_list args) noexcept
{
    if (ac <= 0)
        return KIV_ERR_NONE;
    va_list ap;
    va_copy(ap, args);
    long used = 0;
    // Each letter starts at the atom after the last one used. For three atoms and the format "lF"
    // with a count of 5, 'l' uses one, 'F' is cut to two and the loop ends. Destinations of
    // letters not reached are left unwritten, and the result is still success.
    for (const char *f = fmt; f && *f && used < ac; f++)
        used += unpack_letter(*f, av ? av + used : nullptr, ac - used, &ap);
    va_end(ap);
    return KIV_ERR_NONE;
}

t_kiv_err atom_getformat(long ac, t_atom *av, const char *fmt, ...) noexcept
{
    va_list args;
    va_start(args, fmt);
    t_kiv_err err = atom_getformat_va(ac, av, fmt, args);
    va_end(args);
    return err;
}

// ---- Text -------------------------------------------------------------------------------

t_kiv_err atom_gettext_precision(long ac, t_atom *av, long *textsize, char **text, long flags, long precision) noexcept
{
    if (ac < 0 || (ac > 0 && !av) || !textsize || !text)
        return KIV_ERR_GENERIC;
    // An empty list with a caller's buffer does not stop here; it goes through gettext_deliver,
    // which writes just the terminator.
    if (ac == 0 && !(*textsize > 0 && *text)) {
        // An empty text in a one-byte block whose size is reported as 0.
        *text = sysmem_newptrclear(1);
        *textsize = 0;
        return *text ? KIV_ERR_NONE : KIV_ERR_OUT_OF_MEM;
    }
    precision = gettext_precision(precision, flags);
    TextOut out;
    for (long i = 0; i < ac; i++) {
        // The separator depends on both neighbours, so it is decided here and not in gettext_item.
        // ATOMTEXT_COMMAS turns "1 2" into "1, 2".
        if (i > 0 && gettext_wantsblank(av[i - 1], av[i], flags))
            out.append((flags & ATOMTEXT_COMMAS) ? ", " : " ");
        gettext_item(out, av[i], precision, flags);
    }
    return gettext_deliver(out, textsize, text);
}

t_kiv_err atom_gettext(long ac, t_atom *av, long *textsize, char **text, long flags) noexcept
{
    return atom_gettext_precision(ac, av, textsize, text, flags, -1);
}

// ---- Atoms from other sources --------------------------------------------------------------

t_kiv_err atom_setbinbuf(long *ac, t_atom **av, void *buf) noexcept
{
    if (!ac || !av)
        return KIV_ERR_NONE;
    auto *b = static_cast<t_binbuf *>(buf);
    // An empty buffer is a success with zero atoms, and *av stays as it came in.
    if (!b || !b->b_data || b->b_natoms == 0) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    long cap;
    // Storage from the caller limits how much is read; otherwise the block is sized by the
    // buffer's own atom count and becomes the caller's to free.
    if (*ac > 0 && *av) {
        cap = *ac;
    } else {
        cap = static_cast<long>(b->b_natoms);
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * static_cast<size_t>(cap)));
        if (!*av) {
            *ac = 0;
            return KIV_ERR_GENERIC;
        }
    }
    // These hold the read position between calls of binbuf_getatom, so they start at zero and must
    // outlive the loop. A non-zero return ends the reading, and *ac reports what was read.
    t_atom_long p1 = 0, p2 = 0;
    long n = 0;
    while (n < cap && binbuf_getatom(b, &p1, &p2, *av + n) == 0)
        n++;
    *ac = n;
    return KIV_ERR_NONE;
}

t_kiv_err atom_setattrval(long *ac, t_atom **av, t_symbol *attrname, void *obj) noexcept
{
    return object_attr_getvalueof(obj, attrname, ac, av);
}

t_kiv_err atom_setobjval(long *ac, t_atom **av, void *obj) noexcept
{
    if (!ac || !av)
        return KIV_ERR_INVALID_PTR;
    // The method's result is a pointer-sized value carrying an error code, so it goes through an
    // integer of that size before it is narrowed.
    return static_cast<t_kiv_err>(reinterpret_cast<t_ptr_int>(object_method(obj, gensym("getvalueof"), ac, av)));
}

void string_toatom(t_atom *a) noexcept
{
    if (!a || !atomisstring(a))
        return;
    auto *string = reinterpret_cast<t_string *>(a->a_w.w_obj);
    const char *text = string_getptr(string);
    // The symbol must be made before the string object is freed, because text points into that
    // object. The atom must own the string, since any other holder is left with a freed pointer.
    atom_setsym(a, gensym(text ? text : ""));
    object_free(string);
}

long atom_replacearg(t_atom *a, long ac, const t_atom *av, char marker, long markmissing, long keepstring) noexcept
{
    if (!a || !atom_replaceable(a, marker))
        return 0;
    bool string = atomisstring(a) != 0;
    // The old object is remembered here because a successful replacement overwrites the atom that
    // holds it.
    t_object *oldstring = string ? a->a_w.w_obj : nullptr;
    bool replaced = string || a->a_type == A_SYM
                        ? replace_text_atom(a, replaceable_text(a), ac, av, markmissing, string)
                        : replace_dollar_atom(a, ac, av, markmissing);
    // After a failure the atom still refers to the old string, so it must not be freed. With
    // keepstring set, the caller remains responsible for it after a success too.
    if (replaced && oldstring && !keepstring)
        object_free(oldstring);
    return replaced ? 1 : 0;
}

}  // extern "C"
