// The expression language's functions: the table g_ex_funcs that names
// them (compared exactly, so "Sum" and "sum" differ) and their routines,
// apart from the table functions (extable.cpp).
//
// Apart from min, max, abs and store, an argument is taken as a double when
// it is a float and as an integer otherwise (a symbol by its identity).
#include <cmath>
#include <cstdint>

#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/random.h"
#include "kiv/symbol.h"
#include "objects/expr/expr_internal.h"

namespace {

// a < b (a > b for more) between integers, or as doubles when either is a
// float.
bool ex_less(const t_ex_ex &a, const t_ex_ex &b)
{
    if (a.type == EX_FLOAT || b.type == EX_FLOAT)
        return ex_getfloat(a) < ex_getfloat(b);
    return ex_getint(a) < ex_getint(b);
}

// The smaller (larger) argument with its kind; on a tie the second.
void ex_min(t_expr *, long, const t_ex_ex *argv, t_ex_ex *r) { *r = ex_less(argv[0], argv[1]) ? argv[0] : argv[1]; }
void ex_max(t_expr *, long, const t_ex_ex *argv, t_ex_ex *r) { *r = ex_less(argv[1], argv[0]) ? argv[0] : argv[1]; }

void ex_toint(t_expr *, long, const t_ex_ex *argv, t_ex_ex *r) { ex_setint(r, ex_getint(argv[0])); }
void ex_tofloat(t_expr *, long, const t_ex_ex *argv, t_ex_ex *r) { ex_setfloat(r, ex_getfloat(argv[0])); }

// Between integers the power is an integer: the float power truncated,
// saturating where it leaves the 64-bit range.
void ex_pow(t_expr *, long, const t_ex_ex *argv, t_ex_ex *r)
{
    double p = std::pow(ex_getfloat(argv[0]), ex_getfloat(argv[1]));
    if (argv[0].type != EX_FLOAT && argv[1].type != EX_FLOAT)
        ex_setint(r, ex_truncate(p));
    else
        ex_setfloat(r, p);
}

// One-argument float functions of the C library.
template <double (*F)(double)>
void ex_math1(t_expr *, long, const t_ex_ex *argv, t_ex_ex *r)
{
    ex_setfloat(r, F(ex_getfloat(argv[0])));
}

double ex_sqrtf(double v) { return std::sqrt(v); }
double ex_expf(double v) { return std::exp(v); }
double ex_log10f(double v) { return std::log10(v); }
double ex_lnf(double v) { return std::log(v); }
double ex_sinf(double v) { return std::sin(v); }
double ex_cosf(double v) { return std::cos(v); }
double ex_tanf(double v) { return std::tan(v); }
double ex_asinf(double v) { return std::asin(v); }
double ex_acosf(double v) { return std::acos(v); }
double ex_atanf(double v) { return std::atan(v); }
double ex_sinhf(double v) { return std::sinh(v); }
double ex_coshf(double v) { return std::cosh(v); }
double ex_tanhf(double v) { return std::tanh(v); }
double ex_roundf(double v) { return std::round(v); }
double ex_ceilf(double v) { return std::ceil(v); }
double ex_floorf(double v) { return std::floor(v); }

void ex_atan2(t_expr *, long, const t_ex_ex *argv, t_ex_ex *r)
{
    ex_setfloat(r, std::atan2(ex_getfloat(argv[0]), ex_getfloat(argv[1])));
}

// A zero divisor counts as 1.
void ex_fmod(t_expr *, long, const t_ex_ex *argv, t_ex_ex *r)
{
    double d = ex_getfloat(argv[1]);
    ex_setfloat(r, std::fmod(ex_getfloat(argv[0]), d == 0.0 ? 1.0 : d));
}

// 66! and every larger factorial hold 2^64, so they are 0 in wrapping
// 64-bit arithmetic: answered at once, however large n is.
void ex_fact(t_expr *, long, const t_ex_ex *argv, t_ex_ex *r)
{
    t_atom_long n = ex_getint(argv[0]);
    if (n < 0 || n >= 66) {
        ex_setint(r, 0);
        return;
    }
    uint64_t product = 1;
    for (t_atom_long i = 2; i <= n; i++)
        product *= static_cast<uint64_t>(i);
    ex_setint(r, static_cast<t_atom_long>(product));
}

// lo + (r * span) / 2^31 with r a 31-bit random number and span = hi - lo
// in 32-bit arithmetic: for hi > lo a value in lo..hi-1.
void ex_random(t_expr *, long, const t_ex_ex *argv, t_ex_ex *r)
{
    auto lo = static_cast<int32_t>(ex_getint(argv[0]));
    auto hi = static_cast<int32_t>(ex_getint(argv[1]));
    auto span = static_cast<int32_t>(static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo));
    int64_t bits = rerand() & 0x7fffffff;
    ex_setint(r, lo + ((bits * span) >> 31));
}

// The kind is kept; the most negative integer stays itself; a symbol stays
// the same symbol.
void ex_abs(t_expr *, long, const t_ex_ex *argv, t_ex_ex *r)
{
    *r = argv[0];
    if (r->type == EX_FLOAT)
        r->w.f = std::fabs(r->w.f);
    else if (r->type == EX_INT && r->w.v < 0)
        r->w.v = static_cast<t_atom_long>(0 - static_cast<uint64_t>(r->w.v));
}

void ex_bitfill(t_expr *, long, const t_ex_ex *argv, t_ex_ex *r) { ex_setint(r, (ex_getint(argv[0]) & 1) ? 127 : 0); }

// The object bound to "__sxformat__" computes the checksum; its low 8 bits
// are the result.
void ex_checksum(t_expr *x, long, const t_ex_ex *argv, t_ex_ex *r)
{
    ex_setint(r, 0);
    t_object *former = gensym("__sxformat__")->s_thing;
    if (!former) {
        object_error(&x->ob, "checksum: no current object");
        return;
    }
    // getfn reports a missing method and then gives one that does nothing,
    // which any arguments suit. The method is called at the type it is
    // asked for with.
    using checksum_fn = void (*)(t_object *, t_atom_long, t_atom_long, t_atom_long, t_atom_long *);
    auto fn = reinterpret_cast<checksum_fn>(reinterpret_cast<void (*)()>(getfn(former, gensym("checksum"))));
    t_atom_long sum = 0;
    fn(former, ex_getint(argv[0]), ex_getint(argv[1]), ex_getint(argv[2]), &sum);
    ex_setint(r, sum & 0xff);
}

}  // namespace

const t_ex_func g_ex_funcs[] = {
    {"min", ex_min, 2},
    {"max", ex_max, 2},
    {"int", ex_toint, 1},
    {"float", ex_tofloat, 1},
    {"pow", ex_pow, 2},
    {"sqrt", ex_math1<ex_sqrtf>, 1},
    {"exp", ex_math1<ex_expf>, 1},
    {"log10", ex_math1<ex_log10f>, 1},
    {"ln", ex_math1<ex_lnf>, 1},
    {"log", ex_math1<ex_lnf>, 1},
    {"sin", ex_math1<ex_sinf>, 1},
    {"cos", ex_math1<ex_cosf>, 1},
    {"tan", ex_math1<ex_tanf>, 1},
    {"asin", ex_math1<ex_asinf>, 1},
    {"acos", ex_math1<ex_acosf>, 1},
    {"atan", ex_math1<ex_atanf>, 1},
    {"atan2", ex_atan2, 2},
    {"sinh", ex_math1<ex_sinhf>, 1},
    {"cosh", ex_math1<ex_coshf>, 1},
    {"tanh", ex_math1<ex_tanhf>, 1},
    {"fact", ex_fact, 1},
    {"random", ex_random, 2},
    {"abs", ex_abs, 1},
    {"size", ex_size, 1},
    {"sum", ex_sum, 1},
    {"Sum", ex_Sum, 3},
    {"avg", ex_avg, 1},
    {"Avg", ex_Avg, 3},
    {"store", ex_store, 3},
    {"checksum", ex_checksum, 3},
    {"bitfill", ex_bitfill, 1},
    {"round", ex_math1<ex_roundf>, 1},
    {"ceil", ex_math1<ex_ceilf>, 1},
    {"floor", ex_math1<ex_floorf>, 1},
    {"fmod", ex_fmod, 2},
    {nullptr, nullptr, 0},
};
