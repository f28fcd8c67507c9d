// Cross-file internals of message buffers, message text and evaluation:
// the storing primitive and the cursor readers, the lexer and printer
// pieces that atom buffers and atom text share, the evaluators, and the
// program-wide state accessors that tests reset.
#ifndef KIV_KERNEL_DATA_BINBUF_INTERNAL_H
#define KIV_KERNEL_DATA_BINBUF_INTERNAL_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

// ---- Message buffers --------------------------------------------------------

// Appends n atoms as they are: 0, or -1 when the block could not be grown
// (warning "couldn't grow binbuf to %ld", the growth-failure flag set, the
// binbuf unchanged). slack adds a quarter to a growing type area; keep
// leaves a block that is already large enough at its length. Atoms of types
// a binbuf does not hold are left out with the error
// "binbuf: can't store an atom of type %ld".
long binbuf_insq(t_binbuf *x, long n, const t_atom *av, short slack, short keep);
// Empties the binbuf: type area 8, no atoms, an 8-byte block.
void binbuf_clear(t_binbuf *x);
void binbuf_valistinsert(void *x, const char *fmt, va_list args);
// Appends the values of a format to atoms[n..max): 'l' an int, 'f' a
// double (rounded to single precision when singlefloat), 's' a symbol,
// 'o' an object; other letters take nothing. Gives the new count.
long binbuf_formatatoms(t_atom *atoms, long n, long max, const char *fmt, va_list args, bool singlefloat);
// Cursor readers that advance past one atom: 0 when it was an integer (its
// low 32 bits stored) / a semicolon, else 1.
short binbuf_getint32(void *x, t_atom_long *p1, t_atom_long *p2, int32_t *out);
short binbuf_getsemi(void *x, t_atom_long *p1, t_atom_long *p2);
t_atom_long binbuf_countatoms(void *x);
// 1 when the first atom is the symbol "kiv", "new", "#N" or "table".
short binbuf_chkload(void *x);
// 1 when the atom is a symbol "#" followed by a decimal digit.
short ispound(const t_atom *a);

// True when an adding call may take n atoms; above 32,767 posts the error
// "%s: too many atoms (%ld)" with who and n.
bool binbuf_countok(const char *who, long n);
// The symbol conversion of binbuf_set, in place, atom by atom.
void binbuf_convertsyms(long ac, t_atom *av);
// The symbol of the text with its escaping backslashes removed (a backslash
// keeps the character after it; one at the very end is dropped).
t_symbol *binbuf_unescape(const char *text);
// Turns a "$" symbol into a dollar argument or dollar symbol, in place.
void dollarprocess(const char *text, t_atom *a);

// True for the type codes a binbuf stores; true for those that carry a value
// word there.
inline bool binbuf_storable(long type)
{
    return (type >= A_LONG && type <= A_OBJ) || (type >= A_SEMI && type <= A_DOLLSYM);
}
inline bool binbuf_hasword(long type) { return type != A_SEMI && type != A_COMMA; }

// The growth-failure flag (s_binbuf_error): one for the program, main thread.
int binbuf_error_get();
void binbuf_error_set(int value);

// ---- Message text -------------------------------------------------------------

enum : long {
    CMDLEX_COMMA_ORDINARY = 1,
    CMDLEX_SEMI_ORDINARY = 2,
    CMDLEX_KEEP_LINEENDS = 4,
    CMDLEX_STRINGS = 8
};

// Printer flag bits: the comma / semicolon left out of the escape set.
// PRINT_EXACT_FLOATS is the kernel's own: text that is stored and read again
// (documents, text files) writes every float so that it reads back as the
// same double.
enum : long {
    SLASH_NO_COMMA = 1,
    SLASH_NO_SEMI = 2,
    PRINT_EXACT_FLOATS = 0x10000
};

constexpr size_t kTokenBuffer = 32768;   // the lexer's token buffer
constexpr size_t kTokenMax = 32767;      // characters one token holds
// Room for any escaped and quoted symbol text (every character escaped,
// two quotes and the 0 byte).
constexpr size_t kSlashBuffer = 2 * kTokenMax + 8;

short readatom_new_flags(char *outstr, char **text, t_atom_long *n, t_atom_long e, t_atom *ap, long flags);
short readatom_old(char *outstr, char **text, t_atom_long *n, t_atom_long e, t_atom *ap);
// Sets the older-lexer switch; gives its previous value.
long cmdlex_setoldreadatom(long on);
long cmdlex_getoldreadatom();
// Reads the atoms of a C text into av, at most capacity of them; *ac is the
// number read.
void text_toatoms(const char *text, long *ac, t_atom *av, long capacity);
short binbuf_dotext(t_binbuf *x, char **text, t_atom_long n, short replace);

// Writes the escaped text of the symbol into out (kSlashBuffer bytes): 1, or
// 0 with out empty when the text needs no escape.
short slash_flags(char *out, const t_symbol *s, long flags);
// Wraps the text (in a buffer of kSlashBuffer bytes) in double quotes when it
// would otherwise read back as a number, as several atoms or as nothing.
void requote(char *text);
// Trims a "%f" text of a float whose integer part is intpart.
void eatzeros(char *text, t_atom_long intpart);
// True when the lexer reads the token text as a number.
bool text_isnumber(const char *text);

// Display texts into the caller's buffer (always terminated).
void atom_string_into(const t_atom *a, char *buf, size_t size);
void attostr_into(long type, const union word *w, char *buf, size_t size);
// The display text of a stored atom in a static buffer (main thread).
const char *attostr(long type, const union word *w);
// Appends the display text of the atom and a blank to text (unbounded: the
// caller's buffer must be large enough); appendatom_bounded never writes
// past size bytes.
void appendatom(const t_atom *a, char *text);
void appendatom_bounded(const t_atom *a, char *text, size_t size);

// A growable text, on the stack while it is short and then in a memory
// block; a failed growth sticks and makes every later append a no-op.
class TextOut {
public:
    TextOut() = default;
    TextOut(const TextOut &) = delete;
    TextOut &operator=(const TextOut &) = delete;
    ~TextOut()
    {
        if (data_ != near_)
            sysmem_freeptr(data_);
    }

    bool append(const char *s, size_t n)
    {
        if (n == 0)
            return !failed_;
        if (n > cap_ - size_ && !grow(n))
            return false;
        std::memcpy(data_ + size_, s, n);
        size_ += n;
        return true;
    }
    bool append(const char *s) { return append(s, std::strlen(s)); }
    bool put(char c) { return append(&c, 1); }
    void unput() { size_ -= size_ ? 1 : 0; }
    char last() const { return size_ ? data_[size_ - 1] : 0; }
    const char *data() const { return data_; }
    size_t size() const { return size_; }
    bool failed() const { return failed_; }
    // Room for n bytes in all, made now; false without memory, which later
    // appends then ask for again as they grow.
    bool reserve(size_t n);
    // The text, zero-terminated, in a block of its size the caller frees
    // (sysmem_freeptr), the text left empty; null when it could not be had.
    char *take();

private:
    bool grow(size_t n);
    // Room for n bytes in all in a block, the text kept; false without memory.
    bool move_to_block(size_t n);

    // Most texts (a box's, a message's) fit here, and a text taken from
    // here costs one block of its own size instead of a growing one and
    // its fitted copy.
    static constexpr size_t kNear = 128;
    char near_[kNear];
    char *data_ = near_;
    size_t size_ = 0;
    size_t cap_ = kNear;
    bool failed_ = false;
};

// Writes the text with a backslash before every character of the escape
// set (and before blanks when blanks is set), and one in front of a leading
// "$" and digit.
void text_printslashed(TextOut &out, const char *text, long flags, bool blanks);
// Writes one atom as message text (binbuf_totext's table) after the blank
// that separates it from the previous atom (prevtype 0: none yet).
void text_printatom(TextOut &out, long type, const union word &w, long prevtype, long printerflags);
// binbuf_totext with printer flags (PRINT_EXACT_FLOATS for stored text).
short binbuf_totext_flags(void *x, t_handle h, t_atom_long *size, long printerflags);
// Copies the text into the handle (unlocked while it changes, its lock state
// restored): 0; 1 when the text or the handle could not be had, the handle
// then cut to 1 byte and *size 0.
short text_tohandle(const TextOut &out, t_handle h, t_atom_long *size);

// ---- Evaluation --------------------------------------------------------------

void *binbuf_loadeval(void *x, long ac, t_atom *av, void *to);
void *aeval(long ac, const t_atom *av, long argc, const t_atom *argv, void *to);

// Seam: the send-depth guard of the outlet layer. Evaluation asks it before
// every message it sends; when it says no, the evaluation stops there and
// sends nothing further (the guard reports the overflow itself). Default:
// sending may always go on. Installed once at start-up (null puts the
// default back).
using binbuf_sendguard_fn = bool (*)();
void binbuf_set_sendguard(binbuf_sendguard_fn fn);

// Test-only: the "$0" serial number back to 1000.
void binbuf_test_reset();
t_atom_long binbuf_dollzero_peek();

#endif
