// Message evaluation: sending the messages of a binbuf (or of a flat atom
// array) to the objects bound to their receiver names, with "$1" to "$9"
// replaced by the caller's arguments and "$0" by a serial number new for
// every evaluation.
//
// A message is assembled into a message buffer and then sent through typed
// dispatch, which may run code that grows the binbuf being evaluated: the
// walk reads the binbuf through its cursor after every send, never through
// a block address kept from before.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "kernel/base/kernel_symbols.h"
#include "kernel/data/atombuf_internal.h"
#include "kernel/data/binbuf_internal.h"
#include "kiv/atombuf.h"
#include "kiv/binbuf.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/symbolobject.h"

namespace {

constexpr long kEvalAtoms = 4096;       // a message of binbuf_eval and binbuf_make
constexpr long kStackAtoms = 256;       // message buffers up to this size live on the stack
constexpr long kArgArray = 10;          // "$0" to "$9"
constexpr long kAtombufArgs = 19;       // "$0" and 18 arguments
constexpr long kMaxMessage = 32767;     // atoms one typed send carries (a 16-bit count)
constexpr size_t kDollarText = 1024;    // a substituted dollar symbol: 1023 characters
constexpr size_t kDisplay = 1024;       // display texts in error messages

struct EvalState {
    // g_kiv_dollzerocount: the "$0" serial number, 1000 at start.
    std::atomic<t_atom_long> dollzero{1000};
    // The outlet layer's send-depth guard (null: sending may go on).
    std::atomic<binbuf_sendguard_fn> guard{nullptr};
};

EvalState s_eval;

bool eval_sendallowed()
{
    binbuf_sendguard_fn guard = s_eval.guard.load(std::memory_order_acquire);
    return !guard || guard();
}

// ---- Where the atoms come from ------------------------------------------------

struct BinbufSource {
    void *x;
    t_atom_long p1 = 0;
    t_atom_long p2 = 0;
    short peek() const
    {
        auto *b = static_cast<t_binbuf *>(x);
        return p1 < b->b_natoms ? short{static_cast<signed char>((*b->b_data)[p1])} : short{A_NOTHING};
    }
    void read(t_atom &a) { binbuf_getatom(x, &p1, &p2, &a); }
};

struct ArraySource {
    long ac;
    const t_atom *av;
    long i = 0;
    short peek() const { return i < ac ? av[i].a_type : short{A_NOTHING}; }
    void read(t_atom &a) { a = av[i++]; }
};

// The flat evaluator posts its own texts for bad dollars and arguments.
struct Style {
    bool flat;
};

template <typename Source>
void eval_skipmessage(Source &src)
{
    t_atom a;
    for (short t = src.peek(); t != A_NOTHING && t != A_SEMI && t != A_COMMA; t = src.peek())
        src.read(a);
}

void display(const t_atom &a, char *buf) { atom_string_into(&a, buf, kDisplay); }

// The text of a dollar symbol with its leading digit d replaced by the
// display text of argument d; false when d is not an index of the argument
// array.
bool eval_dollsymtext(const t_symbol *s, long argc, const t_atom *argv, char *out)
{
    const char *text = s && s->s_name ? s->s_name : "";
    if (text[0] < '0' || text[0] > '9' || text[0] - '0' >= argc)
        return false;
    atom_string_into(&argv[text[0] - '0'], out, kDollarText);
    size_t used = std::strlen(out);
    std::snprintf(out + used, kDollarText - used, "%s", text + 1);
    return true;
}

// The object bound to the name. Atoms already hold their symbols: only a
// dollar symbol's substituted text needs a look-up first.
t_object *eval_bound(t_symbol *s)
{
    t_object *r = symbol_object(s);
    if (!r)
        error("%s: no such object", s && s->s_name ? s->s_name : "");
    return r;
}

t_object *eval_receiver(const t_atom &a, long argc, const t_atom *argv, Style style)
{
    char text[kDollarText];
    switch (a.a_type) {
    case A_SYM:
        return eval_bound(a.a_w.w_sym ? a.a_w.w_sym : gensym(""));
    case A_DOLLAR: {
        t_atom_long n = a.a_w.w_long;
        if (n < 1 || n > argc - 1) {
            display(a, text);
            error("%s: argument out of range", text);
            return nullptr;
        }
        if (argv[n].a_type != A_SYM || !argv[n].a_w.w_sym) {
            display(argv[n], text);
            error("%s: not a symbol", text);
            return nullptr;
        }
        return eval_bound(argv[n].a_w.w_sym);
    }
    case A_DOLLSYM:
        if (eval_dollsymtext(a.a_w.w_sym, argc, argv, text))
            return eval_bound(gensym(text));
        display(a, text);
        error("%s: argument out of range", text);
        return nullptr;
    default:
        if (style.flat)
            display(a, text);
        else
            attostr_into(a.a_type, &a.a_w, text, sizeof text);
        error("%s: not a symbol", text);
        return nullptr;
    }
}

// "#i1" to "#i9" and "#f1" to "#f9" of flat arrays stand for 0 and 0.0.
bool eval_poundtype(const t_atom &a, t_atom &out)
{
    const char *text = a.a_w.w_sym ? a.a_w.w_sym->s_name : "";
    if (text[0] != '#' || (text[1] != 'i' && text[1] != 'f') || text[2] < '1' || text[2] > '9' || text[3])
        return false;
    if (text[1] == 'i')
        atom_setlong(&out, 0);
    else
        atom_setfloat(&out, 0.0);
    return true;
}

void eval_dollar(const t_atom &a, long argc, const t_atom *argv, Style style, t_atom &out)
{
    t_atom_long n = a.a_w.w_long;
    if (n >= 1 && n <= argc - 1) {
        out = argv[n];
        return;
    }
    if (style.flat)
        error("\"$\" variable out of range (%ld)", static_cast<long>(n));
    else
        error("\"$\" variable out of range");
    char text[32];
    std::snprintf(text, sizeof text, "$%lld", static_cast<long long>(n));
    atom_setsym(&out, gensym(text));
}

void eval_dollsym(const t_atom &a, long argc, const t_atom *argv, Style style, t_atom &out)
{
    char text[kDollarText];
    if (eval_dollsymtext(a.a_w.w_sym, argc, argv, text)) {
        atom_setsym(&out, gensym(text));
        return;
    }
    error(style.flat ? "\"$\" symbol variable out of range" : "\"$\" variable out of range");
    atom_setsym(&out, a.a_w.w_sym ? a.a_w.w_sym : ps_);
}

void eval_badargument(const t_atom &a, Style style)
{
    if (style.flat) {
        error("bad argument (%d)", static_cast<int>(a.a_type));
        return;
    }
    char text[kDisplay];
    attostr_into(a.a_type, &a.a_w, text, sizeof text);
    error("%s: bad argument", text);
}

// Assembles the message up to the next separator into msg; false (the
// rest of the message to be skipped) after an error that drops it.
template <typename Source>
bool eval_assemble(Source &src, long argc, const t_atom *argv, t_atom *msg, long cap, Style style, long &n)
{
    n = 0;
    for (short t = src.peek(); t != A_NOTHING && t != A_SEMI && t != A_COMMA; t = src.peek()) {
        if (n >= cap) {
            error("Message stack overflow");
            return false;
        }
        t_atom a;
        src.read(a);
        t_atom &out = msg[n];
        if (a.a_type == A_SYM && style.flat && eval_poundtype(a, out)) {
        } else if (a.a_type == A_LONG || a.a_type == A_FLOAT || a.a_type == A_SYM) {
            out = a;
        } else if (a.a_type == A_DOLLAR) {
            eval_dollar(a, argc, argv, style, out);
        } else if (a.a_type == A_DOLLSYM) {
            eval_dollsym(a, argc, argv, style, out);
        } else if (n == 0) {
            out = a;  // a message that begins so is reported as badly formed
        } else {
            eval_badargument(a, style);
            return false;
        }
        n++;
    }
    return true;
}

void *eval_send(t_object *r, long n, t_atom *msg)
{
    switch (msg[0].a_type) {
    case A_LONG:
        return typedmess(r, n == 1 ? ps_int : ps_list, static_cast<short>(n), msg);
    case A_FLOAT:
        return typedmess(r, n == 1 ? ps_float : ps_list, static_cast<short>(n), msg);
    case A_SYM:
        return typedmess(r, msg[0].a_w.w_sym, static_cast<short>(n - 1), msg + 1);
    default:  // refused by eval_wellformed before sending
        return nullptr;
    }
}

bool eval_wellformed(const t_atom &first)
{
    return first.a_type == A_LONG || first.a_type == A_FLOAT || first.a_type == A_SYM;
}

template <typename Source>
void *eval_walk(Source &src, long argc, const t_atom *argv, t_object *r, t_atom *msg, long cap, Style style)
{
    void *last = nullptr;
    for (;;) {
        short type = src.peek();
        t_atom a;
        if (type == A_NOTHING)
            return last;
        if (type == A_SEMI || type == A_COMMA) {
            r = type == A_SEMI ? nullptr : r;
            src.read(a);
            continue;
        }
        if (!r) {
            src.read(a);
            r = eval_receiver(a, argc, argv, style);
            if (!r) {
                eval_skipmessage(src);
                continue;
            }
        }
        long n = 0;
        if (!eval_assemble(src, argc, argv, msg, cap, style, n)) {
            eval_skipmessage(src);
            continue;
        }
        if (n == 0)
            continue;
        if (!eval_wellformed(msg[0])) {
            error("badly formed message");
            continue;
        }
        if (!eval_sendallowed())
            return last;
        last = eval_send(r, n, msg);
    }
}

// A message buffer of cap atoms: on the stack up to kStackAtoms, else a
// block for the call. Null (after "Message stack overflow") when the block
// cannot be had.
class MessageBuffer {
public:
    explicit MessageBuffer(long cap)
        : cap_(std::clamp<long>(cap, 1, kMaxMessage)),
          atoms_(atom_dynamic_start(local_, kStackAtoms, cap_))
    {
        if (!atoms_)
            error("Message stack overflow");
    }
    ~MessageBuffer() { atom_dynamic_end(local_, atoms_); }
    MessageBuffer(const MessageBuffer &) = delete;
    MessageBuffer &operator=(const MessageBuffer &) = delete;
    t_atom *atoms() const { return atoms_; }
    long cap() const { return cap_; }

private:
    t_atom local_[kStackAtoms];
    long cap_;
    t_atom *atoms_;
};

// The evaluator of a binbuf: its messages with the argument array, to the
// receiver given (or named), through a message buffer of cap atoms.
void *eval_internal(void *x, long argc, const t_atom *argv, void *to, long cap)
{
    if (!x || !static_cast<t_binbuf *>(x)->b_data)
        return nullptr;
    MessageBuffer msg(cap);
    if (!msg.atoms())
        return nullptr;
    BinbufSource src{x};
    return eval_walk(src, argv ? std::max<long>(argc, 0) : 0, argv, static_cast<t_object *>(to), msg.atoms(),
                     msg.cap(), Style{false});
}

void *tabfromhandle(t_handle h, t_atom_long)
{
    // Tables are no longer made from loaded files: the values are dropped.
    sysmem_freehandle(h);
    return nullptr;
}

}  // namespace

// ---- Internals -----------------------------------------------------------------------

void binbuf_set_sendguard(binbuf_sendguard_fn fn) { s_eval.guard.store(fn, std::memory_order_release); }

void binbuf_test_reset()
{
    s_eval.dollzero.store(1000);
    s_eval.guard.store(nullptr);
    binbuf_error_set(0);
}

t_atom_long binbuf_dollzero_peek() { return s_eval.dollzero.load(); }

void *binbuf_loadeval(void *x, long ac, t_atom *av, void *to)
{
    t_atom_long p1 = 0, p2 = 0;
    t_atom first;
    if (x && binbuf_getatom(x, &p1, &p2, &first) == 0 && first.a_type == A_SYM && first.a_w.w_sym == gensym("table")) {
        t_handle h = nullptr;
        t_atom_long count = 0;
        if (binbuf_gethandle(x, &h, &count, first.a_w.w_sym) == 0)
            return tabfromhandle(h, count);
        return nullptr;
    }
    void *last = eval_internal(x, ac, av, to, kEvalAtoms);
    return last && last == g_kiv_newest ? last : nullptr;
}

void *aeval(long ac, const t_atom *av, long argc, const t_atom *argv, void *to)
{
    if (ac <= 0 || !av)
        return nullptr;
    MessageBuffer msg(ac);
    if (!msg.atoms())
        return nullptr;
    ArraySource src{ac, av};
    return eval_walk(src, argv ? std::max<long>(argc, 0) : 0, argv, static_cast<t_object *>(to), msg.atoms(),
                     msg.cap(), Style{true});
}

// ---- The exported calls --------------------------------------------------------------

extern "C" {

void *binbuf_eval(void *x, long ac, t_atom *av, void *to) noexcept
{
    t_atom args[kArgArray];
    short count;
    argpad(ac, av, &count, args);
    return eval_internal(x, count, args, to, kEvalAtoms);
}

void *binbuf_eval_dynamic(void *x, long ac, const t_atom *av, void *to, long capacity) noexcept
{
    t_atom args[kArgArray];
    short count;
    argpad(ac, av, &count, args);
    if (capacity <= 0 && x)
        capacity = static_cast<long>(std::min<t_atom_long>(static_cast<t_binbuf *>(x)->b_used + 20, kMaxMessage));
    return eval_internal(x, count, args, to, capacity);
}

void *binbuf_make(void *x, long ac, t_atom *av, void *to) noexcept { return eval_internal(x, ac, av, to, kEvalAtoms); }

void argpad(long ac, const t_atom *av, short *outac, t_atom *outav) noexcept
{
    if (!outav)
        return;
    atom_setlong(&outav[0], s_eval.dollzero.fetch_add(1));
    for (long i = 1; i < kArgArray; i++) {
        if (av && i - 1 < ac)
            outav[i] = av[i - 1];
        else
            atom_setlong(&outav[i], 0);
    }
    if (outac)
        *outac = kArgArray;
}

void *atombuf_eval(const t_atombuf *x, long ac, const t_atom *av, void *to) noexcept
{
    if (!x)
        return nullptr;
    t_atom args[kAtombufArgs];
    long argc = 0;
    if (ac > 0 && av) {
        atom_setlong(&args[0], 0);
        argc = 1 + std::min<long>(ac, kAtombufArgs - 1);
        std::copy(av, av + (argc - 1), args + 1);
    }
    return aeval(static_cast<long>(x->a_argc), x->a_argv, argc, argc ? args : nullptr, to);
}

}  // extern "C"
