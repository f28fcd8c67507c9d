// The seventeen binary operators (+ - * / % > >= < <= == != && & || | >>
// <<): the left operand arrives in the left inlet and triggers the result,
// the right one is set in the right inlet or by the creation argument.
//
// Each operator has an int form (long operands) and, for the arithmetic
// and comparison operators, a float form (double operands); a float
// creation argument asks for the float form. Both forms are class records
// under the operator's symbol; the registry keeps the int form and the one
// new function makes whichever form the argument asks for. The methods of
// each operator are generated for it alone, so sending an int through an
// operator costs no look-up of the operation.
#include <cmath>
#include <cstdint>
#include <utility>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/nametab.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/translate.h"
#include "objects/stdobj.h"

namespace {

enum binop_code : int {
    OP_PLUS,
    OP_MINUS,
    OP_TIMES,
    OP_DIV,
    OP_MOD,
    OP_GT,
    OP_GE,
    OP_LT,
    OP_LE,
    OP_EQ,
    OP_NE,
    OP_LOGAND,
    OP_BITAND,
    OP_LOGOR,
    OP_BITOR,
    OP_SHR,
    OP_SHL,
    OP_COUNT
};

enum binop_form : int { FORM_INT, FORM_FLOAT, FORM_FUZZY };

struct binop_def {
    const char *name;  // the class name
    const char *word;  // its file and help name
    binop_form widest;
};

constexpr binop_def kOps[OP_COUNT] = {
    {"+", "plus", FORM_FLOAT},          {"-", "minus", FORM_FLOAT},         {"*", "times", FORM_FLOAT},
    {"/", "div", FORM_FLOAT},           {"%", "modulo", FORM_FLOAT},        {">", "greaterthan", FORM_FLOAT},
    {">=", "greaterthaneq", FORM_FUZZY}, {"<", "lessthan", FORM_FLOAT},     {"<=", "lessthaneq", FORM_FUZZY},
    {"==", "equals", FORM_FUZZY},       {"!=", "notequals", FORM_FUZZY},    {"&&", "logand", FORM_INT},
    {"&", "bitand", FORM_INT},          {"||", "logor", FORM_INT},          {"|", "bitor", FORM_INT},
    {">>", "shiftright", FORM_INT},     {"<<", "shiftleft", FORM_INT},
};

constexpr bool is_comparison(int op) { return op >= OP_GT && op <= OP_NE; }

// 2 to the power -23, the single-precision machine epsilon, for "epsilon".
constexpr double kEpsilon = 1.1920928955078125e-07;
// The smallest normal and the largest single-precision numbers.
constexpr double kFloatMin = 1.1754943508222875e-38;
constexpr double kFloatMax = 3.4028234663852886e38;

struct BinopState {
    t_kivclass *intform[OP_COUNT] = {};
    t_kivclass *floatform[OP_COUNT] = {};
};

BinopState s_binop;

struct t_binop {
    t_object ob;
    t_atom_long left;
    t_atom_long right;
    void *out;
};

struct t_fbinop {
    t_object ob;
    double left;
    double right;  // for "/" its reciprocal
    void *out;
    t_atom fuzzy;      // the tolerance as it was set: a number or "epsilon"
    double tolerance;  // the number the comparison uses
};

// ---- Int results -------------------------------------------------------------------
//
// Arithmetic wraps in 64 bits. The quotient of the most negative long by
// -1 does not fit (the processor traps on it): it wraps to that long, and
// the remainder is 0. A left shift works on the unsigned bits, so a
// negative operand keeps its two's-complement result.

template <int Op>
t_atom_long int_result(t_atom_long l, t_atom_long r)
{
    const auto ul = static_cast<uint64_t>(l), ur = static_cast<uint64_t>(r);
    if constexpr (Op == OP_PLUS)
        return static_cast<t_atom_long>(ul + ur);
    else if constexpr (Op == OP_MINUS)
        return static_cast<t_atom_long>(ul - ur);
    else if constexpr (Op == OP_TIMES)
        return static_cast<t_atom_long>(ul * ur);
    else if constexpr (Op == OP_DIV)
        return r == -1 ? static_cast<t_atom_long>(0 - ul) : l / r;
    else if constexpr (Op == OP_MOD)
        return r == -1 ? 0 : l % r;
    else if constexpr (Op == OP_GT)
        return l > r;
    else if constexpr (Op == OP_GE)
        return l >= r;
    else if constexpr (Op == OP_LT)
        return l < r;
    else if constexpr (Op == OP_LE)
        return l <= r;
    else if constexpr (Op == OP_EQ)
        return l == r;
    else if constexpr (Op == OP_NE)
        return l != r;
    else if constexpr (Op == OP_LOGAND)
        return l != 0 && r != 0;
    else if constexpr (Op == OP_BITAND)
        return l & r;
    else if constexpr (Op == OP_LOGOR)
        return l != 0 || r != 0;
    else if constexpr (Op == OP_BITOR)
        return l | r;
    else if constexpr (Op == OP_SHR)
        return l >> (r & 63);
    else
        return static_cast<t_atom_long>(ul << (r & 63));
}

// A right operand of 0 would divide by zero: "/" and "%" take 1 instead.
template <int Op>
t_atom_long int_right(t_atom_long r)
{
    return (Op == OP_DIV || Op == OP_MOD) && r == 0 ? 1 : r;
}

template <int Op>
void binop_bang(t_binop *x)
{
    outlet_int(x->out, int_result<Op>(x->left, x->right));
}

template <int Op>
void binop_int(t_binop *x, t_atom_long n)
{
    x->left = n;
    outlet_int(x->out, int_result<Op>(n, x->right));
}

template <int Op>
void binop_float(t_binop *x, double f)
{
    binop_int<Op>(x, stdobj_truncate(f));
}

void binop_set(t_binop *x, t_atom_long n) { x->left = n; }

template <int Op>
void binop_in1(t_binop *x, t_atom_long n)
{
    x->right = int_right<Op>(n);
}

// ---- Float results -----------------------------------------------------------------

// Nearly equal within the tolerance, relative to the operands' size, or
// against the smallest normal number when either is 0 or both are tiny. A
// NaN operand is never nearly equal.
bool nearly_equal(double x, double a, double e)
{
    if (x == a)
        return true;
    double d = std::fabs(x - a);
    double size = std::fabs(x) + std::fabs(a);
    if (x == 0.0 || a == 0.0 || size < kFloatMin)
        return e * kFloatMin > d;
    return e > d / std::fmin(size, kFloatMax);
}

// A comparison; the tolerance takes part only when asked (a float in the
// left inlet of a form with a tolerance), and a NaN tolerance counts as
// one that is set.
template <int Op>
bool float_compare(double l, double r, double e, bool fuzzy)
{
    bool use = fuzzy && e != 0.0;
    if constexpr (Op == OP_GT)
        return l > r;
    else if constexpr (Op == OP_GE)
        return l >= r || (use && nearly_equal(l, r, e));
    else if constexpr (Op == OP_LT)
        return l < r;
    else if constexpr (Op == OP_LE)
        return l <= r || (use && nearly_equal(l, r, e));
    else if constexpr (Op == OP_EQ)
        return use ? nearly_equal(l, r, e) : l == r;
    else
        return use ? !nearly_equal(l, r, e) : l != r;
}

template <int Op>
void fbinop_output(t_fbinop *x, bool fuzzy)
{
    double l = x->left, r = x->right;
    if constexpr (is_comparison(Op))
        outlet_int(x->out, float_compare<Op>(l, r, x->tolerance, fuzzy) ? 1 : 0);
    else if constexpr (Op == OP_PLUS)
        outlet_float(x->out, l + r);
    else if constexpr (Op == OP_MINUS)
        outlet_float(x->out, l - r);
    else if constexpr (Op == OP_TIMES)
        outlet_float(x->out, l * r);
    else if constexpr (Op == OP_DIV)
        outlet_float(x->out, l * r);
    else
        outlet_float(x->out, std::fmod(l, r));
}

template <int Op>
void fbinop_bang(t_fbinop *x)
{
    fbinop_output<Op>(x, false);
}

template <int Op>
void fbinop_int(t_fbinop *x, t_atom_long n)
{
    x->left = static_cast<double>(n);
    fbinop_output<Op>(x, false);
}

template <int Op>
void fbinop_float(t_fbinop *x, double f)
{
    x->left = f;
    fbinop_output<Op>(x, kOps[Op].widest == FORM_FUZZY);
}

void fbinop_set(t_fbinop *x, double f) { x->left = f; }

// "/" keeps the reciprocal and multiplies by it.
template <int Op>
double float_right(double r)
{
    if constexpr (Op == OP_DIV)
        return 1.0 / r;
    else
        return r;
}

template <int Op>
void fbinop_ft1(t_fbinop *x, double f)
{
    x->right = float_right<Op>(f);
}

t_kiv_err fbinop_fuzzy_get(t_fbinop *x, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    t_kiv_err err = atom_alloc(ac, av, &alloc);
    if (err == KIV_ERR_NONE)
        **av = x->fuzzy;
    return err;
}

// A number, or "epsilon"; anything else is refused and the tolerance stays.
t_kiv_err fbinop_fuzzy_set(t_fbinop *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    long type = atom_gettype(av);
    if (type == A_LONG || type == A_FLOAT) {
        x->tolerance = atom_getfloat(av);
    } else if (type == A_SYM && atom_getsym(av) == gensym("epsilon")) {
        x->tolerance = kEpsilon;
    } else {
        return KIV_ERR_GENERIC;
    }
    x->fuzzy = *av;
    return KIV_ERR_NONE;
}

// ---- Shared methods ----------------------------------------------------------------

void binop_assist(t_object *x, void *, long kind, long index, char *text)
{
    char name[256];
    strncpy_zero(name, object_classname(x)->s_name, sizeof name);
    if (kind == STDOBJ_ASSIST_OUTLET)
        stdobj_assist(text, "Result = Left %s Right", name);
    else if (kind == STDOBJ_ASSIST_INLET && index == 0)
        stdobj_assist(text, "Set Left Operand, Trigger the Calculation");
    else if (kind == STDOBJ_ASSIST_INLET && index == 1)
        stdobj_assist(text, "Set Right Operand");
    else if (kind == STDOBJ_ASSIST_INLET)
        stdobj_assist(text, "%s", "");
}

// The operator's symbol into the caller's buffer of 256 bytes.
void binop_opname(t_object *x, char *name) { strncpy_zero(name, object_classname(x)->s_name, 256); }

// ---- Creation ------------------------------------------------------------------------

template <int Op>
void *binop_makeint(t_atom_long right)
{
    auto *x = static_cast<t_binop *>(object_alloc(s_binop.intform[Op]));
    if (!x)
        return nullptr;
    x->right = int_right<Op>(right);
    intin(x, 1);
    x->out = intout(x);
    return x;
}

template <int Op>
void *binop_makefloat(double right, long ac, t_atom *av)
{
    auto *x = static_cast<t_fbinop *>(object_alloc(s_binop.floatform[Op]));
    if (!x)
        return nullptr;
    x->right = float_right<Op>(Op == OP_MOD && right == 0.0 ? 1.0 : right);
    floatin(x, 1);
    x->out = is_comparison(Op) ? intout(x) : floatout(x);
    if constexpr (kOps[Op].widest == FORM_FUZZY) {
        atom_setfloat(&x->fuzzy, 0.0);
        x->tolerance = 0.0;
        attr_args_process(x, static_cast<short>(ac > 32767 ? 32767 : ac), av);
    }
    return x;
}

// The first argument chooses the form: a float the float form (refused
// with "int only" by the operators that have none), anything else the int
// form with a long argument as the right operand.
template <int Op>
void *binop_new(t_symbol *, long ac, t_atom *av)
{
    long type = ac > 0 ? atom_gettype(av) : static_cast<long>(A_LONG);
    if (type == A_FLOAT) {
        if constexpr (kOps[Op].widest == FORM_INT) {
            object_error(stdobj_bound(gensym("#B")), "int only");
            return nullptr;
        } else {
            return binop_makefloat<Op>(atom_getfloat(av), ac, av);
        }
    }
    return binop_makeint<Op>(ac > 0 && type == A_LONG ? atom_getlong(av) : 0);
}

template <typename T>
void binop_common(const classbuild<T> &b, int op)
{
    b.template addmethod<binop_assist, A_CANT>("assist");
    b.template addmethod<stdinletinfo, A_CANT>("inletinfo");
    b.template addmethod<binop_opname, A_CANT>("opname");
    if (t_kivclass *c = b.klass())
        c->c_filename = gensym(kOps[op].word);
}

template <int Op>
void mkfix()
{
    auto b = classbuild<t_binop>::make<binop_new<Op>, nullptr>(kOps[Op].name);
    b.template addmethod<binop_int<Op>>("int");
    b.template addmethod<binop_float<Op>>("float");
    b.template addmethod<binop_bang<Op>>("bang");
    b.template addmethod<binop_set>("set");
    b.template addmethod<binop_in1<Op>>("in1");
    binop_common(b, Op);
    s_binop.intform[Op] = b.klass();
    b.registerclass("box");
}

template <int Op>
classbuild<t_fbinop> mkflt_setup()
{
    auto b = classbuild<t_fbinop>::make<binop_new<Op>, nullptr>(kOps[Op].name);
    b.template addmethod<fbinop_int<Op>>("int");
    b.template addmethod<fbinop_float<Op>>("float");
    b.template addmethod<fbinop_bang<Op>>("bang");
    b.template addmethod<fbinop_set>("set");
    b.template addmethod<fbinop_ft1<Op>>("ft1");
    binop_common(b, Op);
    s_binop.floatform[Op] = b.klass();
    return b;
}

// The "fuzzy" attribute: the tolerance of a float in the left inlet.
template <int Op>
void mkflt_fuzzy(const classbuild<t_fbinop> &b)
{
    t_kivclass *c = b.klass();
    if (!c)
        return;
    stdobj_addattr(c, attr_offset_new("fuzzy", gensym("atom"), 0, classbuild<t_fbinop>::getter<fbinop_fuzzy_get>(),
                                      classbuild<t_fbinop>::setter<fbinop_fuzzy_set>(), 0));
    class_attr_addattr_parse(c, "fuzzy", "default", gensym("atom"), 0, "0.");
    class_attr_addattr_format(c, "fuzzy", "label", gensym("symbol"), 0, "s",
                              gensym_tr("Fuzzy floating-point comparison epsilon"));
}

// The int form first, so the registry keeps it; the float form is offered
// under the same name and made only by the new function.
template <int Op>
void binop_setup()
{
    mkfix<Op>();
    if constexpr (kOps[Op].widest != FORM_INT) {
        classbuild<t_fbinop> b = mkflt_setup<Op>();
        if constexpr (kOps[Op].widest == FORM_FUZZY)
            mkflt_fuzzy<Op>(b);
        b.registerclass("box");
    }
}

template <std::size_t... Op>
void binop_setup_all(std::index_sequence<Op...>)
{
    (binop_setup<static_cast<int>(Op)>(), ...);
}

}  // namespace

void obj2_names_init()
{
    for (const binop_def &op : kOps) {
        t_symbol *word = gensym(op.word);
        nametab_add(gensym(op.name), word, word, nullptr);
    }
}

void obj2_classes_init() { binop_setup_all(std::make_index_sequence<OP_COUNT>()); }

// The operators' classes wait for first use; their class-name table
// entries, which must be made on the main thread at start-up, do not.
namespace {

constexpr class_deferred_name kOperatorsNames[] = {
    {"box", "+"}, {"box", "-"}, {"box", "*"}, {"box", "/"}, {"box", "%"}, {"box", ">"}, {"box", ">="}, {"box", "<"},
    {"box", "<="}, {"box", "=="}, {"box", "!="}, {"box", "&&"}, {"box", "&"}, {"box", "||"}, {"box", "|"},
    {"box", ">>"}, {"box", "<<"},
};

}  // namespace

KIV_BUILTIN_FAMILY("operators", 170, obj2_classes_init, kOperatorsNames, obj2_names_init);
