// The framework's own classes. Each stands in for the class of the same
// name of a full signal library, which Kiv does not have yet, with only
// what the engine, its plug-ins and their documents need of it:
//
//   cycle~ [hz]               the library's sine oscillator: the frequency
//                             from its signal inlet when connected, else
//                             the last number it got
//   ramp~ [start] [step]      its ramp generator: start + n * step at
//                             sample n (step 0: a constant); a number
//                             starts it again from there
//   mc.sig~ [v1 ... vN]       its multichannel constant: one outlet of N
//                             channels, channel i holding vi
//   buffer~ [name]            its sample store, for the plug-ins' sound
//                             file conversions: "read_direct" and
//                             "write_direct" (AIFF, 24-bit) with an error
//                             handler set by "set_custom_error_handler"
//
// Classes that exist only for tests (file writers and the like) are the
// tests' own and are never registered here.
// Parameters set from the main thread are atomic: the routines read them
// on the audio thread.
#include <dlfcn.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <type_traits>
#include <vector>

#include "frameworks/audio/dspengine.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/dsp.h"
#include "kiv/outlet.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace dsp {

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

// The classes, by the name an object was made under.
t_kivclass *class_of(t_symbol *name) { return class_getifloaded(sym("box"), name); }

double arg_float(long ac, const t_atom *av, long i, double otherwise)
{
    if (i >= ac)
        return otherwise;
    const long type = atom_gettype(av + i);
    return type == A_LONG || type == A_FLOAT ? atom_getfloat(av + i) : otherwise;
}

// ---- cycle~ --------------------------------------------------------------------------------------

struct t_cycle {
    t_pxobject ob;
    std::atomic<double> frequency;
    double phase;      // 0 to 1; the audio thread's
    double samplerate;
    bool connected;    // the frequency inlet has a cord
};

void *cycle_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<t_cycle *>(object_alloc(class_of(s)));
    if (!x)
        return nullptr;
    z_dsp_setup(&x->ob, 1);
    outlet_new(x, "signal");
    new (&x->frequency) std::atomic<double>(arg_float(ac, av, 0, 0.0));
    x->samplerate = sys_getsr();
    return x;
}

void cycle_free(t_cycle *x) { z_dsp_free(&x->ob); }

void cycle_float(t_cycle *x, double f) { x->frequency.store(f); }
void cycle_int(t_cycle *x, t_atom_long n) { x->frequency.store(static_cast<double>(n)); }

template <typename In, typename Out>
void cycle_run(t_cycle *x, const In *in, Out *out, long n)
{
    const double fixed = x->frequency.load(std::memory_order_relaxed);
    const double step = 1.0 / x->samplerate;
    double phase = x->phase;
    for (long i = 0; i < n; ++i) {
        out[i] = static_cast<Out>(std::sin(2.0 * std::numbers::pi * phase));
        phase += (x->connected ? static_cast<double>(in[i]) : fixed) * step;
        phase -= std::floor(phase);
    }
    x->phase = phase;
}

void cycle_perform64(t_cycle *x, t_object *, double **ins, long, double **outs, long, long n, long, void *)
{
    cycle_run(x, ins[0], outs[0], n);
}

t_ptr_int *cycle_perform(t_ptr_int *w)
{
    cycle_run(reinterpret_cast<t_cycle *>(w[1]), reinterpret_cast<t_sample *>(w[2]),
              reinterpret_cast<t_sample *>(w[3]), static_cast<long>(w[4]));
    return w + 5;
}

void cycle_dsp64(t_cycle *x, t_object *chain, short *count, double sr, long, long)
{
    x->samplerate = sr;
    x->connected = count[0] > 0;
    dsp_add64(chain, &x->ob.z_ob, reinterpret_cast<t_perfroutine64>(&cycle_perform64), 0, nullptr);
}

void cycle_dsp(t_cycle *x, t_signal **sp, short *count)
{
    x->samplerate = sp[0]->s_sr;
    x->connected = count[0] > 0;
    dsp_add(cycle_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec, sp[0]->s_n);
}

// ---- ramp~ ---------------------------------------------------------------------------------------

struct t_ramp {
    t_pxobject ob;
    std::atomic<double> start;
    std::atomic<double> step;
    std::atomic<bool> restart;  // a number arrived: count from 0 again
    long long position;         // samples since the start; the audio thread's
};

void *ramp_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<t_ramp *>(object_alloc(class_of(s)));
    if (!x)
        return nullptr;
    z_dsp_setup(&x->ob, 1);
    outlet_new(x, "signal");
    new (&x->start) std::atomic<double>(arg_float(ac, av, 0, 0.0));
    new (&x->step) std::atomic<double>(arg_float(ac, av, 1, 0.0));
    new (&x->restart) std::atomic<bool>(false);
    return x;
}

void ramp_free(t_ramp *x) { z_dsp_free(&x->ob); }

void ramp_float(t_ramp *x, double f)
{
    x->start.store(f);
    x->restart.store(true);
}
void ramp_int(t_ramp *x, t_atom_long n) { ramp_float(x, static_cast<double>(n)); }

// The widest vector registers each processor has, chosen by a resolver the
// loader runs before the thread checker has started, which it cannot bear.
#ifdef __SANITIZE_THREAD__
#define KIV_WIDEST_VECTORS
#else
#define KIV_WIDEST_VECTORS __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

// start + (first + i) * step for each sample of a 64-bit vector, in the
// widest vector registers the processor has (without fused multiply-add,
// so that every processor gives the same samples).
KIV_WIDEST_VECTORS void ramp_fill64(double *out, int count, double start, double first, double step)
{
    for (int i = 0; i < count; ++i)
        out[i] = start + (first + static_cast<double>(i)) * step;
}

template <typename Out>
void ramp_run(t_ramp *x, Out *out, long n)
{
    // A number arriving is rare: a plain read finds it, so that the common
    // vector takes no locked exchange.
    if (x->restart.load(std::memory_order_relaxed) && x->restart.exchange(false))
        x->position = 0;
    const double start = x->start.load(std::memory_order_relaxed);
    const double step = x->step.load(std::memory_order_relaxed);
    // The sample's number as first + i, exact below 2^53 samples, which
    // the compiler computes in vector registers (a vector is at most
    // DSP_MAX_VECTOR samples).
    const double first = static_cast<double>(x->position);
    const int count = static_cast<int>(n);
    if constexpr (std::is_same_v<Out, double>) {
        ramp_fill64(out, count, start, first, step);
    } else {
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<Out>(start + (first + static_cast<double>(i)) * step);
    }
    x->position += n;
}

void ramp_perform64(t_ramp *x, t_object *, double **, long, double **outs, long, long n, long, void *)
{
    ramp_run(x, outs[0], n);
}

t_ptr_int *ramp_perform(t_ptr_int *w)
{
    ramp_run(reinterpret_cast<t_ramp *>(w[1]), reinterpret_cast<t_sample *>(w[2]), static_cast<long>(w[3]));
    return w + 4;
}

void ramp_dsp64(t_ramp *x, t_object *chain, short *, double, long, long)
{
    x->position = 0;
    dsp_add64(chain, &x->ob.z_ob, reinterpret_cast<t_perfroutine64>(&ramp_perform64), 0, nullptr);
}

void ramp_dsp(t_ramp *x, t_signal **sp, short *)
{
    x->position = 0;
    dsp_add(ramp_perform, 3, x, sp[1]->s_vec, sp[1]->s_n);
}

// ---- mc.sig~ -------------------------------------------------------------------------------------

struct t_mcsig {
    t_pxobject ob;
    long channels;
    double values[DSP_MAX_INLETS];
};

void *mcsig_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<t_mcsig *>(object_alloc(class_of(s)));
    if (!x)
        return nullptr;
    z_dsp_setup(&x->ob, 1);
    outlet_new(x, "signal");
    x->channels = ac < 1 ? 1 : ac > DSP_MAX_INLETS ? DSP_MAX_INLETS : ac;
    for (long i = 0; i < x->channels; ++i)
        x->values[i] = arg_float(ac, av, i, 0.0);
    return x;
}

void mcsig_free(t_mcsig *x) { z_dsp_free(&x->ob); }

long mcsig_multichanneloutputs(t_mcsig *x, long) { return x->channels; }

void mcsig_perform64(t_mcsig *x, t_object *, double **, long, double **outs, long numouts, long n, long, void *)
{
    for (long c = 0; c < numouts && c < x->channels; ++c)
        for (long i = 0; i < n; ++i)
            outs[c][i] = x->values[c];
}

t_ptr_int *mcsig_perform(t_ptr_int *w)
{
    auto *x = reinterpret_cast<t_mcsig *>(w[1]);
    auto **outs = reinterpret_cast<t_signal **>(w[2]);
    for (long c = 0; c < x->channels; ++c)
        for (long i = 0; i < outs[c]->s_n; ++i)
            outs[c]->s_vec[i] = static_cast<t_sample>(x->values[c]);
    return w + 3;
}

void mcsig_dsp64(t_mcsig *x, t_object *chain, short *, double, long, long)
{
    dsp_add64(chain, &x->ob.z_ob, reinterpret_cast<t_perfroutine64>(&mcsig_perform64), 0, nullptr);
}

// Its outputs follow its one input signal.
void mcsig_dsp(t_mcsig *x, t_signal **sp, short *) { dsp_add(mcsig_perform, 2, x, sp + 1); }

// ---- buffer~ -------------------------------------------------------------------------------------

typedef void (*t_buffer_errorhandler)(t_object *owner, long err);

struct t_buffer {
    t_object ob;
    t_symbol *name;
    std::vector<float> *samples;  // interleaved frames
    long channels;
    double samplerate;
    t_buffer_errorhandler handler;
    t_object *handlerowner;
};

void *buffer_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<t_buffer *>(object_alloc(class_of(s)));
    if (!x)
        return nullptr;
    x->name = ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av) : sym("");
    x->samples = new std::vector<float>;
    x->samplerate = sys_getsr();
    return x;
}

void buffer_free(t_buffer *x) { delete x->samples; }

void buffer_set_custom_error_handler(t_buffer *x, t_buffer_errorhandler fn, t_object *owner)
{
    x->handler = fn;
    x->handlerowner = owner;
}

long buffer_fail(t_buffer *x, long err)
{
    if (x->handler)
        x->handler(x->handlerowner, err);
    return err;
}

// libsndfile, opened the first time a buffer reads or writes a file: it
// brings seven codec libraries with it, which every start of the program
// would otherwise map and bind (half a millisecond of each start) for the
// few runs that touch a sound file. Opened once, any thread, kept for the
// process; a library that cannot be opened fails the read or write as a
// file it cannot open would.
struct SoundFileLibrary {
    decltype(&sf_open) open = nullptr;
    decltype(&sf_close) close = nullptr;
    decltype(&sf_readf_float) readf = nullptr;
    decltype(&sf_writef_float) writef = nullptr;
};

SoundFileLibrary sndfile_open_library()
{
    SoundFileLibrary lib;
    void *code = dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!code) {
        dlerror();
        return lib;
    }
    lib.open = reinterpret_cast<decltype(&sf_open)>(dlsym(code, "sf_open"));
    lib.close = reinterpret_cast<decltype(&sf_close)>(dlsym(code, "sf_close"));
    lib.readf = reinterpret_cast<decltype(&sf_readf_float)>(dlsym(code, "sf_readf_float"));
    lib.writef = reinterpret_cast<decltype(&sf_writef_float)>(dlsym(code, "sf_writef_float"));
    if (!lib.open || !lib.close || !lib.readf || !lib.writef)
        lib = SoundFileLibrary{};
    return lib;
}

// The library's calls, or null when it could not be had.
const SoundFileLibrary *sndfile_library()
{
    static const SoundFileLibrary lib = sndfile_open_library();
    return lib.open ? &lib : nullptr;
}

// The most channels a file read into a buffer may have.
constexpr int kBufferMostChannels = 1024;

// Reads any sound file libsndfile knows into memory.
long buffer_read_direct(t_buffer *x, short path, t_symbol *name)
{
    char native[KIV_PATH_CHARS];
    if (!name || path_toabsolutesystempath(path, name->s_name, native) != 0)
        return buffer_fail(x, KIV_ERR_GENERIC);
    const SoundFileLibrary *sf = sndfile_library();
    if (!sf)
        return buffer_fail(x, KIV_ERR_GENERIC);
    SF_INFO info{};
    SNDFILE *file = sf->open(native, SFM_READ, &info);
    if (!file)
        return buffer_fail(x, KIV_ERR_GENERIC);
    // A header claims any number of channels and frames in a few bytes:
    // the channels are held to what a real file has, and the samples are
    // read a block at a time, so memory grows only with what the file holds.
    if (info.channels < 1 || info.channels > kBufferMostChannels || info.frames < 0) {
        sf->close(file);
        return buffer_fail(x, KIV_ERR_GENERIC);
    }
    std::vector<float> samples;
    sf_count_t got = 0;
    try {
        const size_t channels = static_cast<size_t>(info.channels);
        while (got < info.frames) {
            const sf_count_t block = std::min<sf_count_t>(info.frames - got, 65536);
            samples.resize(static_cast<size_t>(got + block) * channels);
            const sf_count_t read = sf->readf(file, samples.data() + static_cast<size_t>(got) * channels, block);
            if (read <= 0)
                break;
            got += read;
        }
    } catch (...) {
        sf->close(file);
        return buffer_fail(x, KIV_ERR_OUT_OF_MEM);
    }
    sf->close(file);
    if (got != info.frames)
        return buffer_fail(x, KIV_ERR_GENERIC);
    samples.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
    x->samples->swap(samples);
    x->channels = info.channels;
    x->samplerate = info.samplerate;
    return KIV_ERR_NONE;
}

// Writes what the buffer holds as a 24-bit AIFF file.
long buffer_write_direct(t_buffer *x, short path, t_symbol *name)
{
    char native[KIV_PATH_CHARS];
    if (!name || x->channels < 1 || path_toabsolutesystempath(path, name->s_name, native) != 0)
        return buffer_fail(x, KIV_ERR_GENERIC);
    SF_INFO info{};
    info.samplerate = static_cast<int>(x->samplerate);
    info.channels = static_cast<int>(x->channels);
    info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_24;
    const SoundFileLibrary *sf = sndfile_library();
    if (!sf)
        return buffer_fail(x, KIV_ERR_GENERIC);
    SNDFILE *file = sf->open(native, SFM_WRITE, &info);
    if (!file)
        return buffer_fail(x, KIV_ERR_GENERIC);
    const sf_count_t frames = static_cast<sf_count_t>(x->samples->size() / x->channels);
    const sf_count_t put = sf->writef(file, x->samples->data(), frames);
    const bool closed = sf->close(file) == 0;
    if (put != frames || !closed)
        return buffer_fail(x, KIV_ERR_GENERIC);
    return KIV_ERR_NONE;
}

// ---- Classes -------------------------------------------------------------------------------------

void cycle_makeclass()
{
    auto b = classbuild<t_cycle>::make<cycle_new, cycle_free>("cycle~");
    class_dspinit(b.klass());
    b.addmethod<cycle_float>("float");
    b.addmethod<cycle_int>("int");
    b.addmethod<cycle_dsp64, A_CANT>("dsp64");
    b.addmethod<cycle_dsp, A_CANT>("dsp");
    b.registerclass("box");
}

void ramp_makeclass()
{
    auto b = classbuild<t_ramp>::make<ramp_new, ramp_free>("ramp~");
    class_dspinit(b.klass());
    b.addmethod<ramp_float>("float");
    b.addmethod<ramp_int>("int");
    b.addmethod<ramp_dsp64, A_CANT>("dsp64");
    b.addmethod<ramp_dsp, A_CANT>("dsp");
    b.registerclass("box");
}

void mcsig_makeclass()
{
    auto b = classbuild<t_mcsig>::make<mcsig_new, mcsig_free>("mc.sig~");
    class_dspinit(b.klass());
    b.addmethod<mcsig_multichanneloutputs, A_CANT>("multichanneloutputs");
    b.addmethod<mcsig_dsp64, A_CANT>("dsp64");
    b.addmethod<mcsig_dsp, A_CANT>("dsp");
    b.registerclass("box");
}

void buffer_makeclass()
{
    auto b = classbuild<t_buffer>::make<buffer_new, buffer_free>("buffer~");
    b.addmethod<buffer_set_custom_error_handler, A_CANT>("set_custom_error_handler");
    b.addmethod<buffer_read_direct, A_CANT>("read_direct");
    b.addmethod<buffer_write_direct, A_CANT>("write_direct");
    b.registerclass("box");
}

}  // namespace

void standins_initclasses()
{
    if (class_of(sym("cycle~")))
        return;
    cycle_makeclass();
    ramp_makeclass();
    mcsig_makeclass();
    buffer_makeclass();
}

}  // namespace dsp
