// hzkey~: frequencies in Hz become floating-point MIDI pitches, 69 at the
// reference frequency "base" and 12 per octave:
//
//     y = 69 + 17.31234050465299 * ln(x * (1 / base))
//
// The factor is 12 / 0.69314718 (ln 2 cut to eight digits), kept as it is so
// that pitches match the ones patches have always computed. A result that
// is infinite, not a number or denormal (0 Hz, negative frequencies) is
// stored as 0. Both routines take the vector in pairs (64-bit) or groups of
// four (32-bit) when input and output do not overlap, with the same result
// for every sample as one at a time.
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/class.h"
#include "kiv/dsp.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"

namespace {

constexpr double kSemitonesPerLog = 17.31234050465299;
constexpr double kReferencePitch = 69.0;
constexpr double kDefaultBase = 440.0;

enum { ASSIST_INLET = 1, ASSIST_OUTLET = 2 };

struct t_hzkey {
    t_pxobject ob;
    double base;  // written on the main thread, read once per vector on the audio thread
};

t_kivclass *s_hzkey_class = nullptr;

double base_of(t_hzkey *x) { return std::atomic_ref<double>(x->base).load(std::memory_order_relaxed); }

void base_set(t_hzkey *x, double v) { std::atomic_ref<double>(x->base).store(v, std::memory_order_relaxed); }

// A normal number stays, anything else (zero included) is stored as 0: one
// comparison of the magnitude each side, false for a NaN, and no branch.
inline double clean64(double y)
{
    const double a = std::fabs(y);
    return a >= DBL_MIN && a <= DBL_MAX ? y : 0.0;
}

inline float clean32(float y)
{
    const float a = std::fabs(y);
    return a >= FLT_MIN && a <= FLT_MAX ? y : 0.0f;
}

inline double pitch_of_log(double l) { return kReferencePitch + kSemitonesPerLog * l; }

// The logarithm of a scaled frequency. A frequency of 0 or below (or not a
// number) gives a pitch stored as 0 whatever its logarithm, so it skips the
// call: a bipolar signal costs half the logarithms.
inline double log_of(double v) { return v > 0 ? std::log(v) : -HUGE_VAL; }

// True when the n samples at a and at b share no byte.
template <typename T>
bool apart(const T *a, const T *b, long n)
{
    const auto pa = reinterpret_cast<std::uintptr_t>(a);
    const auto pb = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t bytes = static_cast<std::uintptr_t>(n) * sizeof(T);
    return pa + bytes <= pb || pb + bytes <= pa;
}

// The logarithms first, two (or four) at a time, then the pitches from them
// in a second pass, which the compiler keeps in vector registers (each
// pitch computed right after its own call of log measured 15% slower over
// the whole render). The same operations as one sample at a time, in the
// same order, so the same results. The 32-bit routine keeps a block's
// logarithms on the stack, the 64-bit one in its output vector.
constexpr long kBlock = 64;

// The widest vector registers each processor has, chosen by a resolver the
// loader runs before the thread checker has started, which it cannot bear.
#ifdef __SANITIZE_THREAD__
#define KIV_WIDEST_VECTORS
#else
#define KIV_WIDEST_VECTORS __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

// The pitches of logarithms, in place. In SSE2 pairs this pass costs about
// a tenth of the logarithms; the processor's wider registers, where it has
// them, take most of that away.
KIV_WIDEST_VECTORS void pitches64(double *v, long n)
{
    for (long i = 0; i < n; ++i)
        v[i] = clean64(pitch_of_log(v[i]));
}

void hzkey_block64(const double *in, double *out, long n, double r)
{
    long i = 0;
    for (; i + 2 <= n; i += 2) {
        out[i] = log_of(in[i] * r);
        out[i + 1] = log_of(in[i + 1] * r);
    }
    for (; i < n; ++i)
        out[i] = log_of(in[i] * r);
    pitches64(out, n);
}

void hzkey_block32(const t_sample *in, t_sample *out, long n, double r)
{
    double l[kBlock];
    long i = 0;
    for (; i + 4 <= n; i += 4) {
        l[i] = log_of(in[i] * r);
        l[i + 1] = log_of(in[i + 1] * r);
        l[i + 2] = log_of(in[i + 2] * r);
        l[i + 3] = log_of(in[i + 3] * r);
    }
    for (; i < n; ++i)
        l[i] = log_of(in[i] * r);
    for (i = 0; i < n; ++i)
        out[i] = clean32(static_cast<float>(pitch_of_log(l[i])));
}

void hzkey_perform64(t_hzkey *x, t_object *, double **ins, long numins, double **outs, long numouts, long n,
                     long, void *)
{
    if (numins < 1 || numouts < 1)
        return;
    const double *in = ins[0];
    double *out = outs[0];
    const double r = 1.0 / base_of(x);
    long i = 0;
    if (apart(in, out, n)) {
        hzkey_block64(in, out, n, r);
        return;
    }
    // Overlapping vectors (the same vector, in place): one sample after
    // another, each read before it is written.
    for (; i < n; ++i)
        out[i] = clean64(pitch_of_log(log_of(in[i] * r)));
}

t_ptr_int *hzkey_perform(t_ptr_int *w)
{
    auto *x = reinterpret_cast<t_hzkey *>(w[1]);
    const t_sample *in = reinterpret_cast<t_sample *>(w[2]);
    t_sample *out = reinterpret_cast<t_sample *>(w[3]);
    const long n = static_cast<long>(w[4]);
    const double r = 1.0 / base_of(x);
    long i = 0;
    if (apart(in, out, n)) {
        for (; i < n; i += kBlock)
            hzkey_block32(in + i, out + i, n - i < kBlock ? n - i : kBlock, r);
    } else {
        for (; i < n; ++i)
            out[i] = clean32(static_cast<float>(pitch_of_log(log_of(in[i] * r))));
    }
    return w + 5;
}

void hzkey_dsp(t_hzkey *x, t_signal **sp, short *)
{
    dsp_add(hzkey_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec, sp[0]->s_n);
}

void hzkey_dsp64(t_hzkey *x, t_object *dsp64, short *, double, long, long)
{
    dsp_add64(dsp64, &x->ob.z_ob, reinterpret_cast<t_perfroutine64>(hzkey_perform64), 0, nullptr);
}

void hzkey_assist(t_hzkey *, void *, long m, long, char *s)
{
    constexpr size_t kAssistChars = 512;
    const char *text = m == ASSIST_INLET    ? "(signal) Frequency in Hz"
                       : m == ASSIST_OUTLET ? "(signal) Floating-point MIDI Value"
                                            : nullptr;
    if (!text || !s)
        return;
    std::strncpy(s, text, kAssistChars - 1);
    s[kAssistChars - 1] = 0;
}

t_kiv_err hzkey_setattr_base(t_hzkey *x, void *, long ac, t_atom *av)
{
    if (ac >= 1 && av) {
        const double v = atom_getfloat(av);
        base_set(x, v > 0 ? v : kDefaultBase);
    }
    return KIV_ERR_NONE;
}

void *hzkey_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_hzkey *>(object_alloc(s_hzkey_class));
    if (!x)
        return nullptr;
    z_dsp_setup(&x->ob, 1);
    outlet_new(x, "signal");
    x->base = kDefaultBase;
    attr_args_process(x, static_cast<short>(ac), av);
    return x;
}

template <typename F>
method as_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void ext_main(void *)
{
    t_kivclass *c = class_new("hzkey~", as_method(hzkey_new), as_method(z_dsp_free), sizeof(t_hzkey), nullptr,
                              A_GIMME, 0);
    if (!c)
        return;
    class_dspinit(c);
    class_addmethod(c, as_method(hzkey_dsp), "dsp", A_CANT, 0);
    class_addmethod(c, as_method(hzkey_dsp64), "dsp64", A_CANT, 0);
    class_addmethod(c, as_method(hzkey_assist), "assist", A_CANT, 0);
    class_addattr(c, attr_offset_new("base", gensym("float64"), 0, nullptr, as_method(hzkey_setattr_base),
                                     offsetof(t_hzkey, base)));
    class_register(gensym("box"), c);
    s_hzkey_class = c;
}
