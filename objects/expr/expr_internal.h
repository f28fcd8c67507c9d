// Cross-file internals of the expression language and its holder, the
// "expr" object: tokens and nodes, the holder record, the compiler and the
// evaluator, the function table and the box-text writer.
#ifndef KIV_OBJECTS_EXPR_EXPR_INTERNAL_H
#define KIV_OBJECTS_EXPR_EXPR_INTERNAL_H

#include <cstdint>

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/types.h"

struct t_ex_ex;
struct t_expr;

// Kinds of tokens and nodes.
enum : long {
    EX_END = 0,           // end of a list (also a stretch's end while parsing)
    EX_INT = 1,           // 64-bit integer
    EX_FLOAT = 2,         // double
    EX_OP = 3,            // operator: its code
    EX_NAME = 4,          // lexer only: a name, by its first character in the text
    EX_TABLE = 5,         // table named by a literal name: the symbol
    EX_FUNC = 6,          // function call: its row of g_ex_funcs
    EX_SYMBOL = 7,        // a quoted name: the symbol
    EX_SYMINLET = 8,      // a quoted "$sN": the zero-based inlet number
    EX_PARENS = 9,        // matcher and parser only: its closing token
    EX_BRACKETS = 16,     // matcher and parser only: its closing token
    EX_INLET_INT = 17,    // $iN
    EX_INLET_FLOAT = 18,  // $fN
    EX_INLET_SYM = 19,    // $sN, naming a table
    EX_INLET_SIGNAL = 20  // $~N
};

// Operator codes: the priority in the upper half (higher binds tighter),
// the operator's own number in the lower half.
enum : t_atom_long {
    EX_OP_SEMI = 0x10001,
    EX_OP_COMMA = 0x20002,
    EX_OP_LOR = 0x30003,
    EX_OP_LAND = 0x40004,
    EX_OP_OR = 0x50005,
    EX_OP_XOR = 0x60006,
    EX_OP_AND = 0x70007,
    EX_OP_NE = 0x80008,
    EX_OP_EQ = 0x80009,
    EX_OP_GE = 0x9000a,
    EX_OP_GT = 0x9000b,
    EX_OP_LE = 0x9000c,
    EX_OP_LT = 0x9000d,
    EX_OP_SR = 0xa000e,
    EX_OP_SL = 0xa000f,
    EX_OP_SUB = 0xb0010,
    EX_OP_ADD = 0xb0011,
    EX_OP_MOD = 0xc0012,
    EX_OP_DIV = 0xc0013,
    EX_OP_MUL = 0xc0014,
    EX_OP_NEG = 0xd0015,
    EX_OP_NOT = 0xd0016,
    EX_OP_LNOT = 0xd0017,
    EX_OP_RB = 0xe0018,
    EX_OP_LB = 0xe0019,
    EX_OP_RP = 0xe001a,
    EX_OP_LP = 0xe001b
};

inline t_atom_long ex_priority(t_atom_long op) { return op >> 16; }
inline bool ex_unary(t_atom_long op) { return op == EX_OP_NEG || op == EX_OP_NOT || op == EX_OP_LNOT; }

// A function routine: the argument count, the evaluated arguments, the
// result to fill and the holder (for error reports). Always succeeds.
using ex_funcfn = void (*)(t_expr *x, long argc, const t_ex_ex *argv, t_ex_ex *result);

// One row of the function table.
struct t_ex_func {
    const char *name;
    ex_funcfn fn;
    long nargs;
};

// The most arguments a function takes.
constexpr long EX_MAXFUNCARGS = 10;

union t_ex_word {
    t_atom_long v;      // integer, operator code, inlet number
    double f;
    t_symbol *s;
    const t_ex_func *fn;
    t_ex_ex *match;     // a group opener's closing token
    const char *name;   // a name's first character in the text being compiled
};

// A token and a node: a value word, then its kind.
struct t_ex_ex {
    t_ex_word w;
    long type;
};

// The inlet positions an expression can read ($i1..$i9 are positions 0..8).
constexpr int EX_INLETS = 9;

// The holder: the record of the "expr" class. Inlet records hold kind 0
// while a position is unreferenced and the kind of its first reference
// after that (expr_eval may also leave kind 1).
struct t_expr {
    t_object ob;
    void *outlet;
    t_ex_ex *nodes;                 // the compiled prefix list, or null
    t_ex_ex inlets[EX_INLETS];
    t_ex_ex result;
};

// ---- Compiling (exlex.cpp, exparse.cpp) -------------------------------------------

// Compiles the text into the holder's node list: 0; 1 (node list null)
// when the text is null or does not compile, after reporting why. Inlet
// kinds the lexer registered stay even when a later stage fails. Main
// thread only: the lexer's cursor is process-wide.
int ex_new(t_expr *x, const char *text);
// The token list of the text at the lexer's cursor and its length (end
// token included), or null after an error. Frees with sysmem_freeptr.
t_ex_ex *ex_lex(t_expr *x, long *count);
// Checks brackets and classifies names over the whole list (closer 0) or a
// bracketed stretch (closer EX_OP_RP or EX_OP_RB): the end token or the
// closer, or null after an error.
t_ex_ex *ex_match(t_expr *x, t_ex_ex *first, t_atom_long closer);
// Parses the stretch at first (up to an end token) into prefix nodes from
// out: the position behind the last node, or null after an error. argc
// counts the commas of a function's arguments; null elsewhere.
t_ex_ex *ex_parse(t_expr *x, t_ex_ex *first, t_ex_ex *out, long *argc);
// Posts the tokens from first up to the end token, one post each.
void ex_print(const t_ex_ex *first);
// The length of the name at text (letters, digits, '_' and '#').
long ex_namelength(const char *text);
// The symbol of the name at text, or null when it cannot be made.
t_symbol *ex_getsym(const char *name);

// ---- Evaluating (exeval.cpp, exfuncs.cpp, extable.cpp) ------------------------------

// Evaluates the subtree at node into result: the node behind the subtree,
// or null after an error (the result is then undefined). Allocates
// nothing.
const t_ex_ex *ex_eval(t_expr *x, const t_ex_ex *node, t_ex_ex *result);
// Reads one element of the named table: 0, or 1 after an error.
int kiv_ex_tab(t_expr *x, t_symbol *name, const t_ex_ex *index, t_ex_ex *result);
// Reports a run-time error on the holder, cut at 255 characters.
void run_err(t_expr *x, const char *fmt, ...) KIV_PRINTF(2, 3);
// A float truncated toward zero as the kernel converts one: NaN gives 0,
// values beyond the 64-bit range the nearest end.
t_atom_long ex_truncate(double f);
// An operand as an integer: a float truncated, anything else its value
// word (a symbol counts by its identity).
t_atom_long ex_getint(const t_ex_ex &a);
// Result setters.
inline void ex_setint(t_ex_ex *r, t_atom_long v)
{
    r->type = EX_INT;
    r->w.v = v;
}
inline void ex_setfloat(t_ex_ex *r, double f)
{
    r->type = EX_FLOAT;
    r->w.f = f;
}
// 64-bit arithmetic that wraps instead of overflowing.
inline t_atom_long ex_wrapadd(t_atom_long a, t_atom_long b)
{
    return static_cast<t_atom_long>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline t_atom_long ex_wrapsub(t_atom_long a, t_atom_long b)
{
    return static_cast<t_atom_long>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
// An operand as a double: a float itself, anything else converted from
// ex_getint.
double ex_getfloat(const t_ex_ex &a);

extern const t_ex_func g_ex_funcs[];
// The table functions of g_ex_funcs.
void ex_size(t_expr *x, long argc, const t_ex_ex *argv, t_ex_ex *r);
void ex_sum(t_expr *x, long argc, const t_ex_ex *argv, t_ex_ex *r);
void ex_avg(t_expr *x, long argc, const t_ex_ex *argv, t_ex_ex *r);
void ex_Sum(t_expr *x, long argc, const t_ex_ex *argv, t_ex_ex *r);
void ex_Avg(t_expr *x, long argc, const t_ex_ex *argv, t_ex_ex *r);
void ex_store(t_expr *x, long argc, const t_ex_ex *argv, t_ex_ex *r);

// ---- The holder (expr.cpp) --------------------------------------------------------------

// The "expr" class, once expr_initclass has run.
t_kivclass *expr_class();
// Writes the atoms as one line of text into buf (at most size - 1
// characters and a 0 byte).
void argstostr(long ac, const t_atom *av, char *buf, long size);
// The message names of the extra inlets: in1..in9, ft1..ft9, sm1..sm9, in
// order; the message of zero-based position N is the name ending in N.
extern const char *const g_expr_fixsyms[EX_INLETS];
extern const char *const g_expr_floatsyms[EX_INLETS];
extern const char *const g_expr_symsyms[EX_INLETS];

#endif
