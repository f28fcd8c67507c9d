// The expression language's evaluator: a recursive walk of the prefix node
// list with operand records on the stack. It allocates nothing and keeps no
// state outside the holder and the stack, so it runs on whichever thread
// sends the holder its triggering message.
//
// Integer arithmetic wraps in 64 bits and a float meets the integers it is
// converted to with the kernel's saturating truncation: no operand a patch
// can send makes the evaluator trap or compute something undefined.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "kiv/atom.h"
#include "kiv/post.h"
#include "objects/expr/expr_internal.h"

namespace {

bool is_value(long type) { return type == EX_INT || type == EX_FLOAT || type == EX_SYMBOL; }

t_atom_long wrap_mul(t_atom_long a, t_atom_long b)
{
    return static_cast<t_atom_long>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// ---- Binary operators ---------------------------------------------------------------------

// The number that names an operator in its operand-type reports.
int op_number(t_atom_long op)
{
    switch (op) {
    case EX_OP_LOR: return 760;
    case EX_OP_LAND: return 758;
    case EX_OP_OR: return 756;
    case EX_OP_XOR: return 754;
    case EX_OP_AND: return 752;
    case EX_OP_NE: return 750;
    case EX_OP_EQ: return 748;
    case EX_OP_GE: return 746;
    case EX_OP_GT: return 744;
    case EX_OP_LE: return 742;
    case EX_OP_LT: return 740;
    case EX_OP_SR: return 738;
    case EX_OP_SL: return 736;
    case EX_OP_SUB: return 734;
    case EX_OP_ADD: return 732;
    default: return 630;
    }
}

// Both operands must be values; "/" and "%" name a bad right operand by
// the left one's kind.
bool check_operands(t_expr *x, t_atom_long op, const t_ex_ex &a, const t_ex_ex &b)
{
    bool div = op == EX_OP_DIV, mod = op == EX_OP_MOD;
    if (!is_value(a.type)) {
        object_error(&x->ob, "ex_eval(%d): bad left type %ld", div ? 675 : mod ? 725 : op_number(op), a.type);
        return false;
    }
    if (!is_value(b.type)) {
        int n = op_number(op);
        if (div)
            n = a.type == EX_FLOAT ? 670 : 650;
        else if (mod)
            n = a.type == EX_FLOAT ? 720 : 699;
        object_error(&x->ob, "ex_eval(%d): bad right type %ld", n, b.type);
        return false;
    }
    return true;
}

// "/": a zero divisor counts as 1, reported unless the dividend is a float.
void op_divide(t_expr *x, const t_ex_ex &a, const t_ex_ex &b, t_ex_ex *r)
{
    if (a.type == EX_FLOAT || b.type == EX_FLOAT) {
        double d = ex_getfloat(b);
        if (d == 0.0) {
            if (a.type != EX_FLOAT)
                run_err(x, "divide by zero detected");
            d = 1.0;
        }
        ex_setfloat(r, ex_getfloat(a) / d);
        return;
    }
    t_atom_long n = ex_getint(a), d = ex_getint(b);
    if (d == 0) {
        run_err(x, "divide by zero detected");
        d = 1;
    }
    // The most negative integer over -1 wraps to itself instead of trapping.
    ex_setint(r, d == -1 ? ex_wrapsub(0, n) : n / d);
}

// "%": both operands truncated to integers first.
void op_remainder(t_expr *x, const t_ex_ex &a, const t_ex_ex &b, t_ex_ex *r)
{
    t_atom_long n = ex_getint(a), d = ex_getint(b);
    if (d == 0) {
        run_err(x, "divide by zero detected");
        d = 1;
    }
    ex_setint(r, d == -1 ? 0 : n % d);
}

template <typename T>
bool compare(t_atom_long op, T p, T q)
{
    switch (op) {
    case EX_OP_NE: return p != q;
    case EX_OP_EQ: return p == q;
    case EX_OP_GE: return p >= q;
    case EX_OP_GT: return p > q;
    case EX_OP_LE: return p <= q;
    default: return p < q;
    }
}

// Comparisons: integer 0 or 1 between integers, float 0.0 or 1.0 with a
// float (IEEE: a NaN is unequal to everything).
void op_compare(t_atom_long op, const t_ex_ex &a, const t_ex_ex &b, t_ex_ex *r)
{
    if (a.type == EX_FLOAT || b.type == EX_FLOAT)
        ex_setfloat(r, compare(op, ex_getfloat(a), ex_getfloat(b)) ? 1.0 : 0.0);
    else
        ex_setint(r, compare(op, ex_getint(a), ex_getint(b)));
}

// "+", "-" and "*": wrapping integers, or floats.
void op_arith(t_atom_long op, const t_ex_ex &a, const t_ex_ex &b, t_ex_ex *r)
{
    if (a.type == EX_FLOAT || b.type == EX_FLOAT) {
        double p = ex_getfloat(a), q = ex_getfloat(b);
        ex_setfloat(r, op == EX_OP_ADD ? p + q : op == EX_OP_SUB ? p - q : p * q);
        return;
    }
    t_atom_long p = ex_getint(a), q = ex_getint(b);
    ex_setint(r, op == EX_OP_ADD ? ex_wrapadd(p, q) : op == EX_OP_SUB ? ex_wrapsub(p, q) : wrap_mul(p, q));
}

// The operators on truncated integers.
void op_bits(t_atom_long op, const t_ex_ex &a, const t_ex_ex &b, t_ex_ex *r)
{
    t_atom_long p = ex_getint(a), q = ex_getint(b);
    switch (op) {
    case EX_OP_LOR: ex_setint(r, p != 0 || q != 0); break;
    case EX_OP_LAND: ex_setint(r, p != 0 && q != 0); break;
    case EX_OP_OR: ex_setint(r, p | q); break;
    case EX_OP_XOR: ex_setint(r, p ^ q); break;
    case EX_OP_AND: ex_setint(r, p & q); break;
    // Shift counts are taken modulo 64; a left shift moves bits out, a
    // right shift keeps the sign.
    case EX_OP_SL: ex_setint(r, static_cast<t_atom_long>(static_cast<uint64_t>(p) << (q & 63))); break;
    default: ex_setint(r, p >> (q & 63)); break;
    }
}

// An operand: numbers and inlet values read in place (most operands are
// one of these), anything else evaluated.
inline const t_ex_ex *operand(t_expr *x, const t_ex_ex *node, t_ex_ex *r)
{
    switch (node->type) {
    case EX_INT:
    case EX_FLOAT:
        *r = *node;
        return node + 1;
    case EX_INLET_INT:
        if (static_cast<uint64_t>(node->w.v) >= EX_INLETS)
            break;
        ex_setint(r, x->inlets[node->w.v].w.v);
        return node + 1;
    case EX_INLET_FLOAT:
        if (static_cast<uint64_t>(node->w.v) >= EX_INLETS)
            break;
        ex_setfloat(r, x->inlets[node->w.v].w.f);
        return node + 1;
    default:
        break;
    }
    return ex_eval(x, node, r);
}

// Evaluates both operands of the operator node and combines them.
const t_ex_ex *eval_binary(t_expr *x, const t_ex_ex *node, t_ex_ex *r)
{
    t_atom_long op = node->w.v;
    t_ex_ex a, b;
    const t_ex_ex *next = node[1].type == EX_END ? nullptr : operand(x, node + 1, &a);
    if (next && next->type != EX_END) {
        next = operand(x, next, &b);
    } else if (next || node[1].type == EX_END) {
        object_error(&x->ob, "ex_eval: not enough nodes 2\n");
        return nullptr;
    }
    if (!next || !check_operands(x, op, a, b))
        return nullptr;
    switch (op) {
    case EX_OP_ADD:
    case EX_OP_SUB:
    case EX_OP_MUL: op_arith(op, a, b, r); break;
    case EX_OP_DIV: op_divide(x, a, b, r); break;
    case EX_OP_MOD: op_remainder(x, a, b, r); break;
    case EX_OP_NE:
    case EX_OP_EQ:
    case EX_OP_GE:
    case EX_OP_GT:
    case EX_OP_LE:
    case EX_OP_LT: op_compare(op, a, b, r); break;
    default: op_bits(op, a, b, r); break;
    }
    return next;
}

// ---- Unary operators ----------------------------------------------------------------------

const t_ex_ex *eval_unary(t_expr *x, const t_ex_ex *node, t_ex_ex *r)
{
    if (node[1].type == EX_END) {
        object_error(&x->ob, "ex_eval: not enough nodes 1\n");
        return nullptr;
    }
    t_ex_ex a;
    const t_ex_ex *next = ex_eval(x, node + 1, &a);
    if (!next)
        return nullptr;
    switch (node->w.v) {
    case EX_OP_NEG:
        if (a.type == EX_FLOAT)
            ex_setfloat(r, -a.w.f);
        else
            ex_setint(r, ex_wrapsub(0, ex_getint(a)));
        break;
    case EX_OP_NOT: ex_setint(r, ~ex_getint(a)); break;
    default: ex_setint(r, a.type == EX_FLOAT ? a.w.f == 0.0 : ex_getint(a) == 0); break;
    }
    return next;
}

// The binary operators' codes run from "||" to "*".
bool is_binary(t_atom_long op) { return op >= EX_OP_LOR && op <= EX_OP_MUL; }

const t_ex_ex *eval_op(t_expr *x, const t_ex_ex *node, t_ex_ex *r)
{
    if (ex_unary(node->w.v))
        return eval_unary(x, node, r);
    if (is_binary(node->w.v))
        return eval_binary(x, node, r);
    object_error(&x->ob, "ex_print: bad op 0x%p", reinterpret_cast<void *>(node->w.v));
    return nullptr;
}

// ---- Values -------------------------------------------------------------------------------

// The holder's inlet record a node reads, or null after a report.
const t_ex_ex *inlet_record(t_expr *x, const t_ex_ex *node)
{
    if (node->w.v < 0 || node->w.v >= EX_INLETS) {
        object_error(&x->ob, "ex_eval: inlet number not set\n");
        return nullptr;
    }
    return &x->inlets[node->w.v];
}

const t_ex_ex *eval_func(t_expr *x, const t_ex_ex *node, t_ex_ex *r)
{
    const t_ex_func *f = node->w.fn;
    if (f->nargs > EX_MAXFUNCARGS) {
        object_error(&x->ob, "eval_func: asking too many arguments");
        return nullptr;
    }
    t_ex_ex args[EX_MAXFUNCARGS];
    const t_ex_ex *next = node + 1;
    for (long i = 0; i < f->nargs; i++) {
        next = ex_eval(x, next, &args[i]);
        if (!next)
            return nullptr;
    }
    f->fn(x, f->nargs, args, r);
    return next;
}

// A table node: its index, then the element of the table it names.
const t_ex_ex *eval_table(t_expr *x, const t_ex_ex *node, t_symbol *name, t_ex_ex *r)
{
    t_ex_ex index;
    const t_ex_ex *next = ex_eval(x, node + 1, &index);
    if (!next || kiv_ex_tab(x, name, &index, r))
        return nullptr;
    return next;
}

const t_ex_ex *eval_inlet(t_expr *x, const t_ex_ex *node, t_ex_ex *r)
{
    const t_ex_ex *in = inlet_record(x, node);
    if (!in)
        return nullptr;
    switch (node->type) {
    case EX_INLET_INT:
        ex_setint(r, in->w.v);
        return node + 1;
    case EX_INLET_FLOAT:
        ex_setfloat(r, in->w.f);
        return node + 1;
    case EX_SYMINLET:
        // An inlet that never got a symbol reads as the empty name, never
        // as a null symbol that a receiver of the result would follow.
        r->type = EX_SYMBOL;
        r->w.s = in->w.s ? in->w.s : gensym("");
        return node + 1;
    default:  // EX_INLET_SYM: the table named in the inlet
        if (!in->w.s) {
            object_error(&x->ob, "no string for inlet %lld", static_cast<long long>(node->w.v));
            return nullptr;
        }
        return eval_table(x, node, in->w.s, r);
    }
}

}  // namespace

const t_ex_ex *ex_eval(t_expr *x, const t_ex_ex *node, t_ex_ex *result)
{
    switch (node->type) {
    case EX_INT:
    case EX_FLOAT:
    case EX_SYMBOL:
        *result = *node;
        return node + 1;
    case EX_INLET_INT:
    case EX_INLET_FLOAT:
    case EX_INLET_SYM:
    case EX_SYMINLET:
        return eval_inlet(x, node, result);
    case EX_TABLE:
        return eval_table(x, node, node->w.s, result);
    case EX_FUNC:
        return eval_func(x, node, result);
    case EX_OP:
        return eval_op(x, node, result);
    default:
        object_error(&x->ob, "ex_eval: unexpected type %d", static_cast<int>(node->type));
        return nullptr;
    }
}

void run_err(t_expr *x, const char *fmt, ...)
{
    char text[256];
    va_list args;
    va_start(args, fmt);
    if (std::vsnprintf(text, sizeof text, fmt, args) < 0)
        text[0] = 0;
    va_end(args);
    object_error(&x->ob, "%s", text);
}

t_atom_long ex_truncate(double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    return atom_getlong(&a);
}

t_atom_long ex_getint(const t_ex_ex &a)
{
    switch (a.type) {
    case EX_FLOAT:
        return ex_truncate(a.w.f);
    case EX_SYMBOL:
        return static_cast<t_atom_long>(reinterpret_cast<t_ptr_int>(a.w.s));
    default:
        return a.w.v;
    }
}

double ex_getfloat(const t_ex_ex &a)
{
    return a.type == EX_FLOAT ? a.w.f : static_cast<double>(ex_getint(a));
}
