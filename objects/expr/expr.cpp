// The "expr" object: one compiled expression, an inlet for each inlet
// position it reads, and one outlet for its result; and the exported
// expr_new and expr_eval, which give plug-ins (and the "if" object) the
// same expressions without a box.
//
// An instance is made on the main thread (compiling shares the lexer's
// cursor) and then evaluated on whichever thread sends it a number, bang or
// symbol; it takes no lock, so one instance is fed by one thread at a time.
#include <cstdio>
#include <cstring>
#include <utility>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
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

t_kivclass *s_expr_class = nullptr;

// Box text becomes expression text in a buffer of this size.
constexpr long kExprText = 256;
// Help texts are cut at this length.
constexpr size_t kAssistText = 500;

// ---- Storing into the inlet records ----------------------------------------------------------

// An integer into a position: a float position takes it converted, an
// integer position as it is; an unreferenced one ignores it. Any other kind
// is reported, except at the left inlet, which stores nothing then.
void expr_storeint(t_expr *x, long pos, t_atom_long n)
{
    t_ex_ex &in = x->inlets[pos];
    if (in.type == EX_INLET_FLOAT)
        in.w.f = static_cast<double>(n);
    else if (in.type == EX_INLET_INT)
        in.w.v = n;
    else if (in.type != EX_END && pos != 0)
        object_error(&x->ob, "expr_integer: bad type for inlet %ld", pos + 1);
}

// A float into a position, the same way: an integer position truncates.
void expr_storefloat(t_expr *x, long pos, double f)
{
    t_ex_ex &in = x->inlets[pos];
    if (in.type == EX_INLET_INT)
        in.w.v = ex_truncate(f);
    else if (in.type == EX_INLET_FLOAT)
        in.w.f = f;
    else if (in.type != EX_END && pos != 0)
        object_error(&x->ob, "expr_flt: bad type for inlet %ld", pos + 1);
}

// The first atom of a symbol message (or a symbol placed by "set") into a
// position.
void expr_storesym(t_expr *x, long pos, long ac, const t_atom *av)
{
    if (pos >= EX_INLETS) {
        object_error(&x->ob, "list: inlet out of range %ld", pos + 1);
        return;
    }
    t_ex_ex &in = x->inlets[pos];
    if (in.type == EX_INLET_SYM) {
        if (ac < 1)
            return;
        if (av[0].a_type != A_SYM)
            object_error(&x->ob, "list: inlet %ld expects a symbol", pos + 1);
        else
            in.w.s = av[0].a_w.w_sym;
    } else if (pos == 0) {
        if (in.type != EX_INLET_INT && in.type != EX_INLET_FLOAT)
            return;
        if (ac < 1 || (av[0].a_type != A_LONG && av[0].a_type != A_FLOAT))
            object_error(&x->ob, "set: bad type for inlet %d", 1);
        else if (in.type == EX_INLET_INT)
            in.w.v = atom_getlong(&av[0]);
        else
            in.w.f = atom_getfloat(&av[0]);
    } else if (in.type != EX_END) {
        object_error(&x->ob, "list: bad type for inlet %ld", pos + 1);
    }
}

// ---- Evaluation and output ------------------------------------------------------------------

void expr_output(t_expr *x)
{
    if (!x->nodes || !ex_eval(x, x->nodes, &x->result))
        return;
    if (x->result.type == EX_FLOAT)
        outlet_float(x->outlet, x->result.w.f);
    else if (x->result.type == EX_INT)
        outlet_int(x->outlet, x->result.w.v);
    else
        object_error(&x->ob, "bang: unrecognized result %ld", x->result.type);
}

// ---- Methods -----------------------------------------------------------------------------------

void expr_int(t_expr *x, t_atom_long n)
{
    expr_storeint(x, 0, n);
    expr_output(x);
}

void expr_float(t_expr *x, double f)
{
    expr_storefloat(x, 0, f);
    expr_output(x);
}

void expr_bang(t_expr *x) { expr_output(x); }

void expr_symbol(t_expr *x, t_symbol *, long ac, t_atom *av)
{
    expr_storesym(x, 0, ac, av);
    expr_output(x);
}

// "in1".."in8", "ft1".."ft8", "sm1".."sm8": positions 1 to 8, no output.
template <long N>
void expr_in(t_expr *x, t_atom_long n)
{
    expr_storeint(x, N, n);
}

template <long N>
void expr_ft(t_expr *x, double f)
{
    expr_storefloat(x, N, f);
}

template <long N>
void expr_sm(t_expr *x, t_symbol *, long ac, t_atom *av)
{
    t_ex_ex &in = x->inlets[N];
    if (in.type == EX_END || ac < 1)
        return;
    if (in.type != EX_INLET_SYM)
        object_error(&x->ob, "list: bad type for inlet %ld", N + 1);
    else
        expr_storesym(x, N, ac, av);
}

// The ninth position has no inlet of its own.
void expr_in9(t_expr *x, t_atom_long) { object_error(&x->ob, "expr_integer: inlet out of range %d", 10); }
void expr_ft9(t_expr *x, double) { object_error(&x->ob, "expr_flt: inlet out of range %d", 10); }
void expr_sm9(t_expr *x, t_symbol *, long, t_atom *) { object_error(&x->ob, "list: inlet out of range %d", 10); }

// Argument k (from 1) into position k - 1, last argument first; nothing is
// evaluated.
void expr_set(t_expr *x, t_symbol *, long ac, t_atom *av)
{
    for (long k = ac; k >= 1; k--) {
        const t_atom &a = av[k - 1];
        if (a.a_type == A_SYM)
            expr_storesym(x, k - 1, 1, &a);
        else if (a.a_type == A_FLOAT && k >= 10)
            object_error(&x->ob, "expr_flt: inlet out of range %ld", k);
        else if (a.a_type == A_FLOAT)
            expr_storefloat(x, k - 1, a.a_w.w_float);
        else if (a.a_type == A_LONG && k >= 10)
            object_error(&x->ob, "expr_integer: inlet out of range %ld", k);
        else if (a.a_type == A_LONG)
            expr_storeint(x, k - 1, a.a_w.w_long);
    }
}

void expr_assist(t_expr *, void *, long kind, long index, char *text)
{
    if (kind == 1 && index > 0)
        std::snprintf(text, kAssistText, "int $i%ld, float $f%ld, table $s%ld", index + 1, index + 1, index + 1);
    else if (kind == 1)
        std::snprintf(text, kAssistText, " Evaluate Expression, int $i1, float $f1, table $s1");
    else
        std::snprintf(text, kAssistText, " Expression Result");
}

// ---- Creation -----------------------------------------------------------------------------------

void expr_free(t_expr *x) { sysmem_freeptr(x->nodes); }

// Inlets from position 8 down to 1, each made left of the ones before, so
// they end up in order. A position the expression never reads still gets
// an "int" inlet once a higher one has an inlet, so every inlet keeps its
// place.
void expr_makeinlets(t_expr *x)
{
    bool higher = false;
    for (long pos = EX_INLETS - 1; pos >= 1; pos--) {
        switch (x->inlets[pos].type) {
        case EX_END:
            if (higher)
                inlet4(x, x, "int", g_expr_fixsyms[pos - 1]);
            break;
        case EX_INLET_INT:
            inlet4(x, x, "int", g_expr_fixsyms[pos - 1]);
            higher = true;
            break;
        case EX_INLET_FLOAT:
            inlet4(x, x, "float", g_expr_floatsyms[pos - 1]);
            higher = true;
            break;
        case EX_INLET_SYM:
            inlet4(x, x, "symbol", g_expr_symsyms[pos - 1]);
            higher = true;
            break;
        default:
            object_error(&x->ob, "bad type (%lx) inlet = %ld\n", static_cast<unsigned long>(x->inlets[pos].type),
                         pos);
            break;
        }
    }
}

// The class, registered first when need be: the built-in families register
// when one of their names is first asked for, and a plug-in's expr_new may
// come before any expr box.
t_kivclass *expr_class_ensure()
{
    if (!s_expr_class)
        class_getifloaded(gensym("box"), gensym("expr"));
    return s_expr_class;
}

// A new instance compiled from the atoms, without inlets or outlet; null
// (after the compiler's reports) when they do not compile. The text
// written is left in text.
t_expr *expr_compile(long ac, const t_atom *av, char *text)
{
    argstostr(av ? ac : 0, av, text, kExprText);
    t_kivclass *c = expr_class_ensure();
    auto *x = c ? static_cast<t_expr *>(object_alloc(c)) : nullptr;
    if (!x)
        return nullptr;
    x->nodes = nullptr;
    for (t_ex_ex &in : x->inlets)
        in = t_ex_ex{{0}, EX_END};
    if (ex_new(x, text)) {
        freeobject(&x->ob);
        return nullptr;
    }
    return x;
}

void *c_expr_new(t_symbol *, long ac, t_atom *av)
{
    if (ac <= 0 || !av) {
        object_error(gensym("#B")->s_thing, "missing an expression");
        return nullptr;
    }
    char text[kExprText];
    t_expr *x = expr_compile(ac, av, text);
    if (!x)
        return nullptr;
    expr_makeinlets(x);
    x->outlet = outlet_new(x, nullptr);
    return x;
}

template <std::size_t... I>
void expr_addpositions(const classbuild<t_expr> &b, std::index_sequence<I...>)
{
    (b.addmethod<expr_in<I + 1>>(g_expr_fixsyms[I]), ...);
    (b.addmethod<expr_ft<I + 1>>(g_expr_floatsyms[I]), ...);
    (b.addmethod<expr_sm<I + 1>>(g_expr_symsyms[I]), ...);
}

// Appends the text to the line, cutting it at the buffer's last byte:
// false when it did not fit.
bool argstostr_append(char *buf, long &used, long size, const char *text)
{
    size_t n = std::strlen(text);
    size_t room = static_cast<size_t>(size - 1 - used);
    bool fits = n <= room;
    if (!fits)
        n = room;
    std::memcpy(buf + used, text, n);
    used += static_cast<long>(n);
    buf[used] = 0;
    return fits;
}

// One position of an expr_new instance as the atom type it reports.
short expr_kindtype(long kind)
{
    switch (kind) {
    case EX_INLET_INT: return A_LONG;
    case EX_INLET_FLOAT: return A_FLOAT;
    case EX_INLET_SYM: return A_SYM;
    case EX_INLET_SIGNAL: return A_OBJ;
    default: return A_NOTHING;
    }
}

// One atom into a position of an expr_eval instance, when its type suits.
void expr_placeatom(t_ex_ex &in, const t_atom &a)
{
    bool suits = (a.a_type == A_LONG && (in.type == EX_INT || in.type == EX_INLET_INT)) ||
                 (a.a_type == A_FLOAT && (in.type == EX_FLOAT || in.type == EX_INLET_FLOAT)) ||
                 (a.a_type == A_SYM && (in.type == EX_SYMBOL || in.type == EX_INLET_SYM));
    if (suits)
        std::memcpy(&in.w, &a.a_w, sizeof in.w);
}

}  // namespace

const char *const g_expr_fixsyms[EX_INLETS] = {"in1", "in2", "in3", "in4", "in5", "in6", "in7", "in8", "in9"};
const char *const g_expr_floatsyms[EX_INLETS] = {"ft1", "ft2", "ft3", "ft4", "ft5", "ft6", "ft7", "ft8", "ft9"};
const char *const g_expr_symsyms[EX_INLETS] = {"sm1", "sm2", "sm3", "sm4", "sm5", "sm6", "sm7", "sm8", "sm9"};

t_kivclass *expr_class() { return s_expr_class; }

void argstostr(long ac, const t_atom *av, char *buf, long size)
{
    if (size <= 0) {
        error("argstostr: bad size");
        return;
    }
    long used = 0;
    buf[0] = 0;
    for (long i = 0; i < ac; i++) {
        const t_atom &a = av[i];
        char number[64];
        const char *text = number;
        switch (a.a_type) {
        case A_LONG: std::snprintf(number, sizeof number, "%lld", static_cast<long long>(a.a_w.w_long)); break;
        case A_FLOAT: std::snprintf(number, sizeof number, "%f", a.a_w.w_float); break;
        case A_SYM: text = a.a_w.w_sym ? a.a_w.w_sym->s_name : ""; break;
        case A_SEMI: text = ";"; break;
        case A_COMMA: text = ","; break;
        case A_DOLLAR: text = "$"; break;
        case A_NOTHING:
        case A_DEFSYM: continue;
        default: error("argstostr: wrong type %ld", static_cast<long>(a.a_type)); continue;
        }
        if (!argstostr_append(buf, used, size, text) || !argstostr_append(buf, used, size, " ")) {
            error("expr: args truncated");
            return;
        }
    }
}

void expr_initclass()
{
    auto b = classbuild<t_expr>::make<c_expr_new, expr_free>("expr");
    b.addmethod<expr_int>("int");
    b.addmethod<expr_float>("float");
    b.addmethod<expr_bang>("bang");
    b.addmethod<expr_symbol>("symbol");
    expr_addpositions(b, std::make_index_sequence<EX_INLETS - 1>{});
    b.addmethod<expr_in9>("in9");
    b.addmethod<expr_ft9>("ft9");
    b.addmethod<expr_sm9>("sm9");
    b.addmethod<expr_set>("set");
    b.addmethod<expr_assist, A_CANT>("assist");
    b.addmethod<stdinletinfo, A_CANT>("inletinfo");
    b.registerclass("box");
    s_expr_class = b.klass();
}

t_object *expr_new(long argc, t_atom *argv, t_atom *types) noexcept
{
    char text[kExprText];
    t_expr *x = expr_compile(argc, argv, text);
    if (!x) {
        error("bad expression %s", text);
        return nullptr;
    }
    if (types)
        for (int i = 0; i < EX_INLETS; i++)
            types[i].a_type = expr_kindtype(x->inlets[i].type);
    return &x->ob;
}

long expr_eval(t_object *ob, long argc, t_atom *argv, t_atom *result) noexcept
{
    if (!ob || object_isnogood(ob) || !s_expr_class || object_class(ob) != s_expr_class) {
        error("invalid object for expr_eval");
        return 0;
    }
    auto *x = reinterpret_cast<t_expr *>(ob);
    for (long i = 0; i < EX_INLETS; i++) {
        if (argv && i < argc)
            expr_placeatom(x->inlets[i], argv[i]);
        else
            x->inlets[i] = t_ex_ex{{0}, EX_INT};
    }
    if (!x->nodes || !ex_eval(x, x->nodes, &x->result))
        return 0;
    if (!result)
        return 1;
    switch (x->result.type) {
    case EX_INT: case EX_INLET_INT: atom_setlong(result, x->result.w.v); break;
    case EX_FLOAT: case EX_INLET_FLOAT: atom_setfloat(result, x->result.w.f); break;
    case EX_SYMBOL: case EX_INLET_SYM: atom_setsym(result, x->result.w.s); break;
    case EX_END: result->a_type = A_NOTHING; result->a_w.w_long = 0; break;
    default:
        error("extoa: unknown expr type %ld", x->result.type);
        atom_setlong(result, 0);
        break;
    }
    return 1;
}

// ---- The families in the built-in table ---------------------------------------------------

namespace {

constexpr class_deferred_name kExprNames[] = {{"box", "expr"}};

}  // namespace

KIV_BUILTIN_FAMILY("expr", 100, expr_initclass, kExprNames);
