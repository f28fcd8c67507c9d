// The "if" object: "if condition then message [else message]". The
// condition is an expression made with expr_new; each message is a binbuf
// in which $i1, $f2, $s3 and their kin stand for the current inlet values,
// sent out of the left outlet, out of the right one (a message beginning
// with "out2") or to a named receiver (one beginning with "send").
//
// Made on the main thread; evaluated on whichever thread sends it a number,
// bang or symbol, without a lock, so one instance is fed by one thread at a
// time. Messages to named receivers go out on that thread at once.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/expr.h"
#include "kiv/inlet.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "objects/expr/expr.h"
#include "objects/expr/expr_internal.h"

namespace {

// Kinds of a position, as expr_new reports them and the messages complete
// them.
enum : char { IF_NONE = 0, IF_INT = 1, IF_FLOAT = 2, IF_SYM = 3, IF_SIGNAL = 4 };

// Outlet choices of a message: none, the left outlet, the right one.
enum : long { IF_NOOUTLET = -1, IF_LEFT = 0, IF_RIGHT = 1 };

struct t_ifthen {
    t_object ob;
    t_object *cond;                 // the condition, an expr_new instance
    void *thenmsg;                  // binbuf, or null
    void *thenout;                  // outlet, or null
    void *elsemsg;
    void *elseout;
    t_atom result;                  // of the last evaluation
    long inletcount;                // positions that take part, 1 to 9
    char kinds[EX_INLETS];
    t_atom atoms[EX_INLETS];        // current values, also "$1" to "$9"
};

struct IfSymbols {
    t_symbol *then;
    t_symbol *elsesym;
    t_symbol *send;
    t_symbol *out2;
};

t_kivclass *s_ifthen_class = nullptr;
IfSymbols s_if;

// ---- Storing ------------------------------------------------------------------------------------

// Atoms into consecutive positions from first: a position takes an atom of
// its own kind (any atom while unreferenced), an integer position a float
// truncated, a float position an integer converted; any other pairing is
// reported and leaves the position as it was.
void ifthen_lst(t_ifthen *x, long first, long ac, const t_atom *av)
{
    for (long pos = first, i = 0; pos < EX_INLETS && i < ac; pos++, i++) {
        const t_atom &a = av[i];
        char kind = x->kinds[pos];
        if (kind == IF_NONE || kind == a.a_type)
            x->atoms[pos] = a;
        else if (kind == IF_INT && a.a_type == A_FLOAT)
            atom_setlong(&x->atoms[pos], atom_getlong(&a));
        else if (kind == IF_FLOAT && a.a_type == A_LONG)
            atom_setfloat(&x->atoms[pos], atom_getfloat(&a));
        else
            object_error(&x->ob, "type conflict, %ld, if %d, in %d", pos, kind, a.a_type);
    }
}

// ---- Evaluation ---------------------------------------------------------------------------------

// True for any symbol and for any other value whose word is not zero: -0.0
// is true, +0.0 false.
bool ifthen_true(const t_atom &r)
{
    if (r.a_type == A_SYM)
        return true;
    uint64_t bits = 0;
    std::memcpy(&bits, &r.a_w, sizeof bits);
    return bits != 0;
}

void ifthen_eval(t_ifthen *x)
{
    if (!expr_eval(x->cond, x->inletcount, x->atoms, &x->result))
        return;
    bool yes = ifthen_true(x->result);
    void *msg = yes ? x->thenmsg : x->elsemsg;
    if (msg)
        binbuf_eval_dynamic(msg, EX_INLETS, x->atoms, yes ? x->thenout : x->elseout, 0);
}

// ---- Methods ---------------------------------------------------------------------------------------

void ifthen_int(t_ifthen *x, t_atom_long n)
{
    char kind = x->kinds[0];
    if (kind == IF_NONE || kind == IF_INT)
        atom_setlong(&x->atoms[0], n);
    else if (kind == IF_FLOAT)
        atom_setfloat(&x->atoms[0], static_cast<double>(n));
    ifthen_eval(x);
}

void ifthen_float(t_ifthen *x, double f)
{
    char kind = x->kinds[0];
    if (kind == IF_NONE || kind == IF_FLOAT)
        atom_setfloat(&x->atoms[0], f);
    else if (kind == IF_INT)
        atom_setlong(&x->atoms[0], ex_truncate(f));
    ifthen_eval(x);
}

void ifthen_bang(t_ifthen *x) { ifthen_eval(x); }

void ifthen_list(t_ifthen *x, t_symbol *, long ac, t_atom *av)
{
    ifthen_lst(x, 0, ac, av);
    ifthen_eval(x);
}

void ifthen_set(t_ifthen *x, t_symbol *, long ac, t_atom *av) { ifthen_lst(x, 0, ac, av); }

template <long N>
void ifthen_in(t_ifthen *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    ifthen_lst(x, N, 1, &a);
}

template <long N>
void ifthen_ft(t_ifthen *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    ifthen_lst(x, N, 1, &a);
}

template <long N>
void ifthen_sm(t_ifthen *x, t_symbol *, long ac, t_atom *av)
{
    ifthen_lst(x, N, std::min(ac, 1L), av);
}

// The ninth position has no inlet of its own.
void ifthen_in9(t_ifthen *, t_atom_long) {}
void ifthen_ft9(t_ifthen *, double) {}

void ifthen_assist(t_ifthen *, void *, long kind, long index, char *text)
{
    constexpr size_t kAssistText = 500;
    if (kind == 1)
        std::snprintf(text, kAssistText, "int = $i%ld, float = $f%ld", index + 1, index + 1);
    else if (index == 0)
        std::snprintf(text, kAssistText, " Message Following \"then\" or \"else\"");
    else
        std::snprintf(text, kAssistText, " Message if \"out2\" Follows then or else");
}

// ---- Creation ------------------------------------------------------------------------------------

void ifthen_free(t_ifthen *x)
{
    if (x->thenmsg)
        object_free(x->thenmsg);
    if (x->elsemsg)
        object_free(x->elsemsg);
    if (x->cond)
        freeobject(x->cond);
}

// The position of the first atom from `from` on that is the symbol, or ac.
long ifthen_find(long from, long ac, const t_atom *av, t_symbol *s)
{
    for (long i = from; i < ac; i++)
        if (av[i].a_type == A_SYM && av[i].a_w.w_sym == s)
            return i;
    return ac;
}

// "$i3", "$f1", "$s2" (lower case; anything after the digit is ignored):
// the position number 1..9 and the kind it asks for, or 0.
long ifthen_dollar(const t_atom &a, char *kind)
{
    if (a.a_type != A_SYM || !a.a_w.w_sym)
        return 0;
    const char *t = a.a_w.w_sym->s_name;
    if (t[0] != '$' || t[2] < '1' || t[2] > '9')
        return 0;
    switch (t[1]) {
    case 'i': *kind = IF_INT; break;
    case 'f': *kind = IF_FLOAT; break;
    case 's': *kind = IF_SYM; break;
    default: return 0;
    }
    return t[2] - '0';
}

// The atoms of one message part (a copy: the creation atoms stay as they
// are) made a binbuf: a leading "send" becomes a semicolon, so its next word
// names the receiver; a leading "out2" is dropped and sends through the
// right outlet; anything else sends through the left one. Inlet references
// become dollar arguments and complete the positions' kinds and the inlet
// count.
void *ifthen_initmsg(t_ifthen *x, long ac, const t_atom *part, long *choice, long *inletcount)
{
    void *b = binbuf_new();
    t_atom local[64];
    auto *av = ac <= 64 ? local : reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(ac) * sizeof(t_atom)));
    if (!b || !av) {
        if (b)
            object_free(b);
        return nullptr;
    }
    if (ac > 0)
        std::memcpy(av, part, static_cast<size_t>(ac) * sizeof(t_atom));
    long start = 0;
    if (ac > 0 && av[0].a_type == A_SYM && av[0].a_w.w_sym == s_if.send) {
        av[0].a_type = A_SEMI;
    } else if (ac > 0 && av[0].a_type == A_SYM && av[0].a_w.w_sym == s_if.out2) {
        start = 1;
        *choice = IF_RIGHT;
    } else {
        *choice = IF_LEFT;
    }
    for (long i = start; i < ac; i++) {
        char kind = IF_NONE;
        long n = ifthen_dollar(av[i], &kind);
        if (!n)
            continue;
        av[i].a_type = A_DOLLAR;
        av[i].a_w.w_long = n;
        if (x->kinds[n - 1] == IF_NONE)
            x->kinds[n - 1] = kind;
        *inletcount = std::max(*inletcount, n);
    }
    binbuf_set(b, nullptr, ac - start, av + start);
    if (av != local)
        sysmem_freeptr(av);
    return b;
}

// The kinds expr_new reported, each position's value cleared to its kind,
// and the inlet count the condition asks for.
void ifthen_setpositions(t_ifthen *x)
{
    x->inletcount = 1;
    for (long pos = 0; pos < EX_INLETS; pos++) {
        char kind = static_cast<char>(x->atoms[pos].a_type);
        x->kinds[pos] = kind;
        if (kind == IF_NONE || kind == IF_INT)
            atom_setlong(&x->atoms[pos], 0);
        else if (kind == IF_FLOAT)
            atom_setfloat(&x->atoms[pos], 0.0);
        else if (kind == IF_SYM)
            atom_setsym(&x->atoms[pos], gensym(""));  // never a null symbol in a message
        if (pos >= 1 && kind != IF_NONE)
            x->inletcount = pos + 1;
    }
}

void ifthen_makeoutlets(t_ifthen *x, long thenchoice, long elsechoice)
{
    void *right = nullptr, *left = nullptr;
    if (thenchoice == IF_RIGHT || elsechoice == IF_RIGHT)
        right = outlet_new(x, nullptr);
    if (thenchoice != IF_NOOUTLET || elsechoice != IF_NOOUTLET)
        left = outlet_new(x, nullptr);
    x->thenout = thenchoice == IF_LEFT ? left : thenchoice == IF_RIGHT ? right : nullptr;
    x->elseout = elsechoice == IF_LEFT ? left : elsechoice == IF_RIGHT ? right : nullptr;
}

// Inlets from the last position taking part down to position 1, each made
// left of the ones before; a signal position gets none.
void ifthen_makeinlets(t_ifthen *x)
{
    for (long pos = x->inletcount - 1; pos >= 1; pos--) {
        switch (x->kinds[pos]) {
        case IF_NONE:
        case IF_INT: inlet4(x, x, "int", g_expr_fixsyms[pos - 1]); break;
        case IF_FLOAT: inlet4(x, x, "float", g_expr_floatsyms[pos - 1]); break;
        case IF_SYM: inlet4(x, x, "symbol", g_expr_symsyms[pos - 1]); break;
        default: break;
        }
    }
}

void *ifthen_new(t_symbol *, long ac, t_atom *av)
{
    if (!av)
        ac = 0;
    long thenpos = ifthen_find(0, ac, av, s_if.then);
    if (thenpos == ac) {
        object_error(gensym("#B")->s_thing, "if: missing then");
        return nullptr;
    }
    auto *x = static_cast<t_ifthen *>(object_alloc(s_ifthen_class));
    if (!x)
        return nullptr;
    x->cond = expr_new(thenpos, av, x->atoms);
    if (!x->cond) {
        freeobject(&x->ob);
        return nullptr;
    }
    ifthen_setpositions(x);
    long elsepos = ifthen_find(thenpos + 1, ac, av, s_if.elsesym);
    long thenchoice = IF_NOOUTLET, elsechoice = IF_NOOUTLET;
    x->thenmsg = ifthen_initmsg(x, elsepos - thenpos - 1, av + thenpos + 1, &thenchoice, &x->inletcount);
    if (elsepos < ac)
        x->elsemsg = ifthen_initmsg(x, ac - elsepos - 1, av + elsepos + 1, &elsechoice, &x->inletcount);
    ifthen_makeoutlets(x, thenchoice, elsechoice);
    ifthen_makeinlets(x);
    return x;
}

template <std::size_t... I>
void ifthen_addpositions(const classbuild<t_ifthen> &b, std::index_sequence<I...>)
{
    (b.addmethod<ifthen_in<I + 1>>(g_expr_fixsyms[I]), ...);
    (b.addmethod<ifthen_ft<I + 1>>(g_expr_floatsyms[I]), ...);
    (b.addmethod<ifthen_sm<I + 1>>(g_expr_symsyms[I]), ...);
}

}  // namespace

void ifthen_initclass()
{
    s_if = IfSymbols{gensym("then"), gensym("else"), gensym("send"), gensym("out2")};
    auto b = classbuild<t_ifthen>::make<ifthen_new, ifthen_free>("if");
    b.addmethod<ifthen_int>("int");
    b.addmethod<ifthen_float>("float");
    b.addmethod<ifthen_bang>("bang");
    b.addmethod<ifthen_list>("symbol");
    ifthen_addpositions(b, std::make_index_sequence<EX_INLETS - 1>{});
    b.addmethod<ifthen_in9>("in9");
    b.addmethod<ifthen_ft9>("ft9");
    b.addmethod<ifthen_set>("set");
    b.addmethod<ifthen_assist, A_CANT>("assist");
    b.addmethod<stdinletinfo, A_CANT>("inletinfo");
    b.registerclass("box");
    s_ifthen_class = b.klass();
}

// ---- The family in the built-in table -----------------------------------------------------

namespace {

// An if object holds an expr object made with expr's class directly: expr's
// classes register first.
void ifthen_after_expr()
{
    class_deferred_run_name(gensym("box"), gensym("expr"), false);
    ifthen_initclass();
}

constexpr class_deferred_name kIfNames[] = {{"box", "if"}};

}  // namespace

KIV_BUILTIN_FAMILY("if", 140, ifthen_after_expr, kIfNames);
