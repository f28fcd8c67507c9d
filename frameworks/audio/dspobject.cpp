// What signal objects call: their header's setting-up and freeing, the
// routines they add while the chain builds, and the small helpers.
#include <cstdarg>
#include <cstring>
#include <new>

#include "frameworks/audio/dspengine.h"
#include "frameworks/audio/dspgraph.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/post.h"

namespace {

// A signal cord reaching an inlet carries no message: the method only lets
// outlets of the type "signal" connect.
void dsp_signal(t_object *) {}

}  // namespace

extern "C" void class_dspinit(t_kivclass *c) noexcept
{
    if (!c)
        return;
    classbuild<t_object> b(c);
    b.addmethod<dsp_signal, A_CANT>("signal");
}

extern "C" void z_dsp_setup(t_pxobject *x, long n) noexcept
{
    if (!x || x->z_proxy)
        return;
    if (n < 1 || n > DSP_MAX_INLETS) {
        error("z_dsp_setup: %ld signal inlets, 1 to 64 allowed", n);
        n = n < 1 ? 1 : DSP_MAX_INLETS;
    }
    auto *record = new (std::nothrow) dsp::ObjectRecord;
    if (!record)
        return;
    x->z_in = n;
    x->z_proxy = record;
    // Each new proxy heads the inlet list: made from the right, inlet k ends
    // up at position k.
    for (long k = n - 1; k >= 1; --k) {
        void *proxy = proxy_new(x, k, &record->inletnum);
        if (proxy)
            record->proxies.insert(record->proxies.begin(), proxy);
    }
    dsp::engine_objectadded(x);
}

extern "C" void z_dsp_free(t_pxobject *x) noexcept
{
    if (!x || !x->z_proxy)
        return;
    dsp::engine_objectremoved(x);
    auto *record = static_cast<dsp::ObjectRecord *>(x->z_proxy);
    // The inlets' proxies are the object's to free: freeing the owner
    // frees its inlets, not the proxies behind them.
    for (void *proxy : record->proxies)
        proxy_delete(proxy);
    delete record;
    x->z_proxy = nullptr;
}

extern "C" void dsp_add64(t_object *chain, t_object *x, t_perfroutine64 f, long flags, void *userparam) noexcept
{
    dsp::Chain *c = dsp::Chain::building();
    if (c && chain && c->chainobject() == chain)
        c->add64(x, f, flags, userparam);
}

extern "C" void dsp_add(t_perfroutine f, long n, ...) noexcept
{
    constexpr long kMaxWords = 64;
    dsp::Chain *c = dsp::Chain::building();
    if (!c)
        return;
    if (n < 0 || n > kMaxWords) {
        error("dsp_add: %ld arguments, at most 64 allowed", n);
        return;
    }
    t_ptr_int words[kMaxWords];
    va_list ap;
    va_start(ap, n);
    for (long i = 0; i < n; ++i)
        words[i] = va_arg(ap, t_ptr_int);
    va_end(ap);
    c->add32(f, n, words);
}

extern "C" float sys_getsr(void) noexcept { return static_cast<float>(dsp::engine_samplerate()); }

extern "C" void set_zero64(double *p, long n) noexcept
{
    if (p && n > 0)
        std::memset(p, 0, static_cast<size_t>(n) * sizeof(double));
}

extern "C" t_atom_long atom_getintarg(long which, long ac, const t_atom *av) noexcept
{
    if (!av || which < 0 || which >= ac)
        return 0;
    const t_atom *a = av + which;
    switch (atom_gettype(a)) {
    case A_LONG:
        return atom_getlong(a);
    case A_FLOAT:
        return static_cast<t_atom_long>(atom_getfloat(a));
    default:
        return 0;
    }
}
