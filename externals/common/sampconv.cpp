// Sample-type conversion. Each pairing of format, byte order, rounding rule
// and dither gets a loop of its own (the templates below, chosen once per
// call), so the audio thread never decides the format per sample.
#include "sampconv.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace {

// ---- Numbers -----------------------------------------------------------------

// The nearest integer, halves to even (the processor's default rounding).
inline int64_t round_even(double y)
{
#if defined(__SSE2__)
    return _mm_cvtsd_si64(_mm_set_sd(y));
#else
    return std::llrint(y);
#endif
}

inline int64_t floor_int(double y)
{
    const auto t = static_cast<int64_t>(y);
    return t - (y < static_cast<double>(t) ? 1 : 0);
}

// Limited to -1..1; a NaN stores as silence.
inline double limit(double v)
{
    if (!(v == v))
        return 0;
    return v > 1 ? 1 : (v < -1 ? -1 : v);
}

// Triangular noise of +-1 step from two successive values of rand.
inline double dither_noise()
{
    const double r1 = std::rand();
    const double r2 = std::rand();
    return r1 / 2147483646.5 - r2 / 2147483646.5;
}

template <typename T>
inline T load(const unsigned char *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline void store(unsigned char *p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

// ---- Readers: a stored sample to its signal value ----------------------------

// Linear integers of 1 to 4 bytes, read as the top bytes of a 32-bit word.
template <int Bytes, bool BigEndian>
struct IntReader {
    double operator()(const unsigned char *p) const
    {
        uint32_t word = 0;
        for (int i = 0; i < Bytes; ++i)
            word |= uint32_t{p[BigEndian ? i : Bytes - 1 - i]} << (24 - 8 * i);
        return static_cast<int32_t>(word) / 2147483648.0;
    }
};

struct UnsignedReader {
    double operator()(const unsigned char *p) const { return p[0] / 128.0 - 1; }
};

// The bytes of an IEEE value in either order (Word: the unsigned integer
// of its width).
template <typename Word>
inline Word in_order(Word w, bool bigendian)
{
    if (!bigendian)
        return w;
    if constexpr (sizeof(Word) == 4)
        return __builtin_bswap32(w);
    else
        return __builtin_bswap64(w);
}

template <typename Float, typename Word, bool BigEndian>
struct FloatReader {
    double operator()(const unsigned char *p) const
    {
        const Word w = in_order(load<Word>(p), BigEndian);
        Float f;
        std::memcpy(&f, &w, sizeof f);
        return f;
    }
};

template <bool BigEndian>
using Float32Reader = FloatReader<float, uint32_t, BigEndian>;
template <bool BigEndian>
using Float64Reader = FloatReader<double, uint64_t, BigEndian>;

struct MulawReader {
    double operator()(const unsigned char *p) const { return sf_mulaw_decode(p[0]); }
};

struct AlawReader {
    double operator()(const unsigned char *p) const { return sf_alaw_decode(p[0]); }
};

template <template <int, bool> class T, int Bytes, class Visit>
bool by_order(long bigendian, Visit &&visit)
{
    return bigendian ? visit(T<Bytes, true>{}) : visit(T<Bytes, false>{});
}

// Calls visit with the reader of the pairing; false when there is none.
template <class Visit>
bool visit_reader(t_fourcc code, long bytes, long bigendian, Visit &&visit)
{
    switch (code) {
    case SNDFILE_FMT_NONE:
        switch (bytes) {
        case 1: return visit(IntReader<1, false>{});
        case 2: return by_order<IntReader, 2>(bigendian, visit);
        case 3: return by_order<IntReader, 3>(bigendian, visit);
        case 4: return by_order<IntReader, 4>(bigendian, visit);
        default: return false;
        }
    case SNDFILE_FMT_UNSN: return bytes == 1 && visit(UnsignedReader{});
    case SNDFILE_FMT_FL32:
        return bytes == 4 && (bigendian ? visit(Float32Reader<true>{}) : visit(Float32Reader<false>{}));
    case SNDFILE_FMT_FL64:
        return bytes == 8 && (bigendian ? visit(Float64Reader<true>{}) : visit(Float64Reader<false>{}));
    case SNDFILE_FMT_ULAW: return bytes == 1 && visit(MulawReader{});
    case SNDFILE_FMT_ALAW: return bytes == 1 && visit(AlawReader{});
    default: return false;
    }
}

// ---- Writers: a signal value to its stored sample ----------------------------

// Linear integers: N = 2^(8 x Bytes - 1); v x N to the nearest integer, or
// floored, or with dither v x (N - 1) + d; limited to -N..N-1 ('UNSN':
// 128 added first, limited to 0..255).
// Rounds values to nearest-even integers of a linear code: y = v x scale +
// offset limited to lo..hi, a NaN taken as 0. Limiting before rounding
// gives what rounding and then limiting does, since the limits are
// integers; v x scale is exact (scale is a power of two).
struct quantizer {
    double scale;
    double offset;
    double lo;
    double hi;

    int32_t one(double v) const
    {
        v = v == v ? v : 0.0;
        double y = v * scale + offset;
        y = y < lo ? lo : (y > hi ? hi : y);
        return static_cast<int32_t>(round_even(y));
    }

};

#if defined(__SSE2__)
// The quantizer's numbers in vector registers, taken once per run (a copy
// that sample stores cannot be thought to overwrite).
struct quantizer_sse {
    __m128d scale;
    __m128d offset;
    __m128d lo;
    __m128d hi;

    explicit quantizer_sse(const quantizer &q)
        : scale(_mm_set1_pd(q.scale)), offset(_mm_set1_pd(q.offset)), lo(_mm_set1_pd(q.lo)), hi(_mm_set1_pd(q.hi))
    {
    }

    // Two at once: the integers in the low two lanes.
    __m128i two(const double *in) const
    {
        __m128d v = _mm_loadu_pd(in);
        v = _mm_and_pd(v, _mm_cmpord_pd(v, v));
        const __m128d y = _mm_min_pd(_mm_max_pd(_mm_add_pd(_mm_mul_pd(v, scale), offset), lo), hi);
        return _mm_cvtpd_epi32(y);
    }
};
#endif

template <int Bytes, bool BigEndian, bool Unsigned, bool Floor, bool Dither>
struct IntWriter {
    static constexpr bool kLimits = true;
    static constexpr int64_t N = int64_t{1} << (8 * Bytes - 1);
    // Nearest rounding without dither also converts whole blocks at once.
    static constexpr bool kBlocks = !Floor && !Dither;

    template <class Cursor>
    static void put_block(const double *in, long count, Cursor &c)
    {
        const quantizer q{static_cast<double>(N), Unsigned ? 128.0 : 0.0, Unsigned ? 0.0 : -static_cast<double>(N),
                          Unsigned ? 255.0 : static_cast<double>(N - 1)};
        c.runs(count, [&q, in](unsigned char *p, long frame, long first, long end) {
            long i = first;
#if defined(__SSE2__)
            const quantizer_sse v(q);
            // Four at a time, moved out of the vector unit as two words.
            for (; i + 4 <= end; i += 4, p += 4 * frame) {
                const __m128i r = _mm_unpacklo_epi64(v.two(in + i), v.two(in + i + 2));
                const auto low = static_cast<uint64_t>(_mm_cvtsi128_si64(r));
                const auto high = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(r, r)));
                put(p, static_cast<int32_t>(low));
                put(p + frame, static_cast<int32_t>(low >> 32));
                put(p + 2 * frame, static_cast<int32_t>(high));
                put(p + 3 * frame, static_cast<int32_t>(high >> 32));
            }
#endif
            for (; i < end; ++i, p += frame)
                put(p, q.one(in[i]));
        });
    }

    void operator()(unsigned char *p, double v) const
    {
        double y = Dither ? v * static_cast<double>(N - 1) + dither_noise() : v * static_cast<double>(N);
        if (Unsigned)
            y += 128;
        int64_t s = Floor ? floor_int(y) : round_even(y);
        if (Unsigned)
            s = s < 0 ? 0 : (s > 255 ? 255 : s);
        else
            s = s < -N ? -N : (s > N - 1 ? N - 1 : s);
        put(p, s);
    }

    static void put(unsigned char *p, int64_t s)
    {
        if constexpr (Bytes == 1) {
            p[0] = static_cast<unsigned char>(s);
        } else if constexpr (Bytes == 2) {
            const auto w = static_cast<uint16_t>(s);
            store(p, BigEndian ? __builtin_bswap16(w) : w);
        } else if constexpr (Bytes == 3) {
            // The two low bytes in one store, the high byte in another.
            const auto low = static_cast<uint16_t>(s);
            if (BigEndian) {
                p[0] = static_cast<unsigned char>(s >> 16);
                store(p + 1, __builtin_bswap16(low));
            } else {
                store(p, low);
                p[2] = static_cast<unsigned char>(s >> 16);
            }
        } else {
            const auto w = static_cast<uint32_t>(s);
            store(p, BigEndian ? __builtin_bswap32(w) : w);
        }
    }
};

template <typename Float, typename Word, bool BigEndian>
struct FloatWriter {
    static constexpr bool kLimits = false;
    static constexpr bool kBlocks = false;
    void operator()(unsigned char *p, double v) const
    {
        const auto f = static_cast<Float>(v);
        Word w;
        std::memcpy(&w, &f, sizeof w);
        store(p, in_order(w, BigEndian));
    }
};

template <bool BigEndian>
using Float32Writer = FloatWriter<float, uint32_t, BigEndian>;
template <bool BigEndian>
using Float64Writer = FloatWriter<double, uint64_t, BigEndian>;

struct MulawWriter {
    static constexpr bool kLimits = true;
    static constexpr bool kBlocks = false;
    void operator()(unsigned char *p, double v) const { p[0] = sf_mulaw_encode(v); }
};

struct AlawWriter {
    static constexpr bool kLimits = true;
    static constexpr bool kBlocks = false;
    void operator()(unsigned char *p, double v) const { p[0] = sf_alaw_encode(v); }
};

template <int Bytes, bool BigEndian, bool Unsigned, class Visit>
bool int_rules(long floor, long dither, Visit &&visit)
{
    if (floor)
        return dither ? visit(IntWriter<Bytes, BigEndian, Unsigned, true, true>{})
                      : visit(IntWriter<Bytes, BigEndian, Unsigned, true, false>{});
    return dither ? visit(IntWriter<Bytes, BigEndian, Unsigned, false, true>{})
                  : visit(IntWriter<Bytes, BigEndian, Unsigned, false, false>{});
}

template <int Bytes, class Visit>
bool int_orders(long bigendian, long floor, long dither, Visit &&visit)
{
    return bigendian ? int_rules<Bytes, true, false>(floor, dither, visit)
                     : int_rules<Bytes, false, false>(floor, dither, visit);
}

// Calls visit with the writer of the pairing and rules; false when none.
template <class Visit>
bool visit_writer(t_fourcc code, long bytes, long bigendian, long floor, long dither, Visit &&visit)
{
    switch (code) {
    case SNDFILE_FMT_NONE:
        switch (bytes) {
        case 1: return int_rules<1, false, false>(floor, dither, visit);
        case 2: return int_orders<2>(bigendian, floor, dither, visit);
        case 3: return int_orders<3>(bigendian, floor, dither, visit);
        case 4: return int_orders<4>(bigendian, floor, dither, visit);
        default: return false;
        }
    case SNDFILE_FMT_UNSN: return bytes == 1 && int_rules<1, false, true>(floor, dither, visit);
    case SNDFILE_FMT_FL32:
        return bytes == 4 && (bigendian ? visit(Float32Writer<true>{}) : visit(Float32Writer<false>{}));
    case SNDFILE_FMT_FL64:
        return bytes == 8 && (bigendian ? visit(Float64Writer<true>{}) : visit(Float64Writer<false>{}));
    case SNDFILE_FMT_ULAW: return bytes == 1 && visit(MulawWriter{});
    case SNDFILE_FMT_ALAW: return bytes == 1 && visit(AlawWriter{});
    default: return false;
    }
}

// ---- Reading -----------------------------------------------------------------

template <class Out, class Reader>
void read_samples(const aq *x, Out *out, long n, long channel, long channels, long bytes, double rate,
                  Reader get)
{
    const long count = x->size / bytes;  // samples in the ring
    const auto *buffer = reinterpret_cast<const unsigned char *>(x->buffer);
    const double p = static_cast<double>(channel) + x->head.load(std::memory_order_acquire) / bytes;
    const auto i0 = static_cast<long>(p);
    const auto sample = [&](long i) {
        if (i >= count)
            i -= count;
        else if (i < 0)
            i += count;
        if (i < 0 || i >= count) {  // a call reading past a whole ring
            i %= count;
            if (i < 0)
                i += count;
        }
        return get(buffer + i * bytes);
    };
    if (rate == std::floor(rate)) {
        const long stride = static_cast<long>(rate) * channels;
        for (long k = 0; k < n; ++k)
            out[k] = static_cast<Out>(sample(i0 + k * stride));
        return;
    }
    const double f = p - static_cast<double>(i0);
    for (long k = 0; k < n; ++k) {
        const double xk = static_cast<double>(k) * rate + f;
        const double j = std::floor(xk);
        const double w = xk - j;
        const long idx = static_cast<long>(j) * channels + i0;
        const double a = sample(idx);
        out[k] = static_cast<Out>(w > 0 ? a * (1 - w) + sample(idx + channels) * w : a);
    }
}

template <class Out>
void read_any(aq *x, Out *out, long n, long channel, long channels, long bytes, t_fourcc code, long bigendian,
              double rate)
{
    if (!out || n < 1)
        return;
    // Positions must stay countable: the furthest one a call can reach is
    // n x rate x channels samples away.
    const bool readable = x && channels >= 1 && bytes >= 1 && x->size / bytes > 0 &&
                          std::fabs(rate) * static_cast<double>(n) * static_cast<double>(channels) < 1e15 &&
                          std::fabs(static_cast<double>(channel)) < 1e15 &&
                          visit_reader(code, bytes, bigendian, [&](auto get) {
                              read_samples(x, out, n, channel, channels, bytes, rate, get);
                              return true;
                          });
    if (!readable)
        std::memset(out, 0, sizeof(Out) * static_cast<size_t>(n));
}

// ---- Writing -----------------------------------------------------------------

// Step 1 of every writer: the frames this call writes and the phase the
// next call starts from.
struct plan {
    long frames;    // K
    double step;    // input samples per frame
    double first;   // q0: the phase, or one step when the phase is 0
};

bool plan_frames(const double *in, long n, double *phase, double rate, plan &out)
{
    if (!in || !phase || n < 1 || !(rate > 0) || !std::isfinite(rate))
        return false;
    const double q = (*phase >= 0 && std::isfinite(*phase)) ? *phase : 0.0;
    const double total = (static_cast<double>(n) + q) * rate;
    if (!(total < 2147483648.0))
        return false;  // more frames than a ring could take
    out.frames = static_cast<long>(total);
    out.step = 1 / rate;
    *phase = (total - static_cast<double>(out.frames)) * out.step;
    out.first = q == 0 ? out.step : q;
    return true;
}

// Where the frames go: from tail + offset, one frame apart, back to offset
// where a sample would pass the ring's end.
struct cursor {
    unsigned char *buffer;
    long size;
    long bytes;
    long frame;
    long offset;
    long pos;

    unsigned char *next()
    {
        if (pos + bytes > size)
            pos = offset;
        unsigned char *p = buffer + pos;
        pos += frame;
        return p;
    }

    // fn(first place, frame, first, end) for each run of the next count
    // places that lie before the ring's end, so a loop over a run needs no
    // wrap test.
    template <class Fn>
    void runs(long count, Fn fn)
    {
        long p = pos;
        for (long i = 0; i < count;) {
            if (p + bytes > size)
                p = offset;
            long run = count - i;
            if (p + (run - 1) * frame + bytes > size)
                run = (size - bytes - p) / frame + 1;
            fn(buffer + p, frame, i, i + run);
            i += run;
            p += run * frame;
        }
        pos = p;
    }
};

bool make_cursor(aq *x, long offset, long channels, long bytes, cursor &c)
{
    if (channels < 1 || bytes < 1 || bytes > 8 || channels > INT32_MAX / bytes || offset < 0 ||
        offset + bytes > x->size)
        return false;
    c = {reinterpret_cast<unsigned char *>(x->buffer), x->size, bytes, channels * bytes, offset,
         x->tail.load(std::memory_order_acquire) + offset};
    return true;
}

// Rate 1 from phase 0, the recorder's usual case: every position is a
// whole sample, -1 (the previous vector's last) and then inputs 0 to n - 2.
bool whole_samples(const plan &pl)
{
    return pl.step == 1 && pl.first == 1;
}

template <class Writer>
void write_interpolated(const double *in, long n, const plan &pl, double prev, cursor &c, Writer put)
{
    if constexpr (Writer::kBlocks) {
        if (whole_samples(pl)) {
            put(c.next(), limit(prev));
            Writer::put_block(in, pl.frames - 1, c);
            return;
        }
    }
    const long last = n - 1;
    for (long k = 1; k <= pl.frames; ++k) {
        const double xk = static_cast<double>(k) * pl.step - 1 - pl.first;
        const auto j = static_cast<long>(xk);
        const double w = xk - static_cast<double>(j);
        double a;
        double b;
        double weight;
        if (xk < 0) {
            a = prev;
            b = in[0];
            weight = w == 0 ? 0 : w + 1;
        } else {
            a = in[j < last ? j : last];
            b = in[j + 1 < last ? j + 1 : last];
            weight = w;
        }
        if (Writer::kLimits) {
            a = limit(a);
            b = limit(b);
        }
        put(c.next(), a + (b - a) * weight);
    }
}

template <class Writer>
void write_stepped(const double *in, long n, const plan &pl, cursor &c, Writer put)
{
    if constexpr (Writer::kBlocks) {
        if (whole_samples(pl)) {
            Writer::put_block(in, pl.frames, c);
            return;
        }
    }
    const long last = n - 1;
    double x = -pl.first;
    for (long k = 1; k <= pl.frames; ++k) {
        x += pl.step;
        auto j = static_cast<long>(x);
        j = j < 0 ? 0 : (j > last ? last : j);
        put(c.next(), limit(in[j]));
    }
}

// ---- Several channels at once ------------------------------------------------

// Frames of consecutive channels filled a group at a time: each group's
// samples are quantized to the codes put_block gives them, turned from one
// row per channel into one row per frame in registers and stored as whole
// runs of bytes, so every frame's cache line is written once instead of
// once per channel.
#if defined(__SSE2__) && defined(__GNUC__)
#define FRAMES_SIMD 1
// The 24-bit groups pack bytes with a shuffle of SSSE3; the fast form runs
// only where the processor has it (every 64-bit x86 of the last fifteen
// years), the calls per channel elsewhere.
#define FRAMES_TARGET __attribute__((target("ssse3")))
#else
#define FRAMES_SIMD 0
#define FRAMES_TARGET
#endif

#if FRAMES_SIMD
// Four codes, of inputs in..in+3. With the limits as first operands a
// NaN passes both and converts to the lowest integer, which no limited
// value gives; it is then zeroed.
FRAMES_TARGET inline __m128i four_codes(const quantizer_sse &v, const double *in)
{
    const __m128d a = _mm_min_pd(v.hi, _mm_max_pd(v.lo, _mm_mul_pd(_mm_loadu_pd(in), v.scale)));
    const __m128d b = _mm_min_pd(v.hi, _mm_max_pd(v.lo, _mm_mul_pd(_mm_loadu_pd(in + 2), v.scale)));
    const __m128i r = _mm_unpacklo_epi64(_mm_cvtpd_epi32(a), _mm_cvtpd_epi32(b));
    return _mm_andnot_si128(_mm_cmpeq_epi32(r, _mm_set1_epi32(INT32_MIN)), r);
}

template <int Bytes, bool BigEndian>
struct frame_groups;

template <bool BigEndian>
struct frame_groups<2, BigEndian> {
    static constexpr long kChannels = 8;
    static constexpr long kFrames = 8;

    static __m128i order(__m128i f)
    {
        return BigEndian ? _mm_or_si128(_mm_slli_epi16(f, 8), _mm_srli_epi16(f, 8)) : f;
    }

    // Eight channels (from ins at input i) into eight frames at p.
    FRAMES_TARGET static void put(const quantizer_sse &v, const double *const *ins, long i, unsigned char *p,
                                  long frame, bool)
    {
        // Four channels by four frames at a time, so the rows stay in
        // registers.
        __m128i a01, a23, a45, a67, b01, b23, b45, b67;
        quad(v, ins, i, a01, a23);
        quad(v, ins, i + 4, a45, a67);
        quad(v, ins + 4, i, b01, b23);
        quad(v, ins + 4, i + 4, b45, b67);
        put2(p, frame, a01, b01);
        put2(p + 2 * frame, frame, a23, b23);
        put2(p + 4 * frame, frame, a45, b45);
        put2(p + 6 * frame, frame, a67, b67);
    }

    // The 16-bit codes of four channels in frames i, i + 1 (f01) and
    // i + 2, i + 3 (f23), the channels side by side in each frame.
    FRAMES_TARGET static void quad(const quantizer_sse &v, const double *const *ins, long i, __m128i &f01,
                                   __m128i &f23)
    {
        const __m128i a = four_codes(v, ins[0] + i);
        const __m128i b = four_codes(v, ins[1] + i);
        const __m128i c = four_codes(v, ins[2] + i);
        const __m128i d = four_codes(v, ins[3] + i);
        const __m128i ab01 = _mm_unpacklo_epi32(a, b);
        const __m128i ab23 = _mm_unpackhi_epi32(a, b);
        const __m128i cd01 = _mm_unpacklo_epi32(c, d);
        const __m128i cd23 = _mm_unpackhi_epi32(c, d);
        f01 = _mm_packs_epi32(_mm_unpacklo_epi64(ab01, cd01), _mm_unpackhi_epi64(ab01, cd01));
        f23 = _mm_packs_epi32(_mm_unpacklo_epi64(ab23, cd23), _mm_unpackhi_epi64(ab23, cd23));
    }

    FRAMES_TARGET static void put2(unsigned char *p, long frame, __m128i low, __m128i high)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), order(_mm_unpacklo_epi64(low, high)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + frame), order(_mm_unpackhi_epi64(low, high)));
    }
};

template <bool BigEndian>
struct frame_groups<3, BigEndian> {
    static constexpr long kChannels = 4;
    static constexpr long kFrames = 4;

    // Four 32-bit codes to their twelve stored bytes, in the low twelve.
    FRAMES_TARGET static __m128i packed(__m128i f)
    {
        const __m128i order = BigEndian ? _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
                                        : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        return _mm_shuffle_epi8(f, order);
    }

    // Sixteen bytes where the group after this one in the frame will be
    // written over the last four; exactly twelve for the last group.
    FRAMES_TARGET static void store(unsigned char *p, __m128i b, bool last)
    {
        if (!last) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p), b);
            return;
        }
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), b);
        ::store(p + 8, _mm_cvtsi128_si32(_mm_srli_si128(b, 8)));
    }

    // Four channels (from ins at input i) into four frames at p.
    FRAMES_TARGET static void put(const quantizer_sse &v, const double *const *ins, long i, unsigned char *p,
                                  long frame, bool last)
    {
        const __m128i r0 = four_codes(v, ins[0] + i);
        const __m128i r1 = four_codes(v, ins[1] + i);
        const __m128i r2 = four_codes(v, ins[2] + i);
        const __m128i r3 = four_codes(v, ins[3] + i);
        const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
        const __m128i t1 = _mm_unpackhi_epi32(r0, r1);
        const __m128i t2 = _mm_unpacklo_epi32(r2, r3);
        const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
        store(p, packed(_mm_unpacklo_epi64(t0, t2)), last);
        store(p + frame, packed(_mm_unpackhi_epi64(t0, t2)), last);
        store(p + 2 * frame, packed(_mm_unpacklo_epi64(t1, t3)), last);
        store(p + 3 * frame, packed(_mm_unpackhi_epi64(t1, t3)), last);
    }
};

#endif

// Frames k0..k1-1 of the first count channels at base (frame k0's place),
// one frame apart: frame 0 is each channel's prev, frame k its input k - 1.
template <int Bytes, bool BigEndian>
FRAMES_TARGET void put_frames(const double *const *ins, const double *prevs, long count, long k0, long k1, unsigned char *base,
                long frame)
{
    using W = IntWriter<Bytes, BigEndian, false, false, false>;
    if (k0 == 0 && k1 > 0) {
        for (long c = 0; c < count; ++c)
            W{}(base + c * Bytes, limit(prevs[c]));
        ++k0;
        base += frame;
    }
    const quantizer q{static_cast<double>(W::N), 0.0, -static_cast<double>(W::N), static_cast<double>(W::N - 1)};
    long k = k0;
#if FRAMES_SIMD
    using G = frame_groups<Bytes, BigEndian>;
    const quantizer_sse v(q);
    const long grouped = count - count % G::kChannels;
    for (; k + G::kFrames <= k1; k += G::kFrames, base += G::kFrames * frame)
        for (long c = 0; c < grouped; c += G::kChannels)
            G::put(v, ins + c, k - 1, base + c * Bytes, frame, c + G::kChannels == grouped);
    // The frames short of a group: the last whole group again, ending at
    // k1 (rewriting some frames with the same bytes).
    long c0 = 0;  // the first channel the frames from k still need
    if (k < k1 && k1 - k0 >= G::kFrames) {
        const long back = k1 - G::kFrames;
        unsigned char *at = base - (k - back) * frame;
        for (long c = 0; c < grouped; c += G::kChannels)
            G::put(v, ins + c, back - 1, at + c * Bytes, frame, c + G::kChannels == grouped);
        c0 = grouped;
    }
    for (long c = grouped; c < count; ++c) {
        unsigned char *p = base - (k - k0) * frame + c * Bytes;
        for (long j = k0; j < k; ++j, p += frame)
            W::put(p, q.one(ins[c][j - 1]));
    }
#else
    const long c0 = 0;
#endif
    for (; k < k1; ++k, base += frame)
        for (long c = c0; c < count; ++c)
            W::put(base + c * Bytes, q.one(ins[c][k - 1]));
}

// Where the fast form applies, the frames in at most two runs (the ring's
// end falling between two whole frames); false leaves it to the calls
// per channel.
template <int Bytes, bool BigEndian>
bool frames_at_once(const double *const *ins, const double *prevs, long count, aq *x, long n, long channels,
                    double *phase, double rate)
{
    if (!(rate == 1) || !phase || *phase != 0 || count > channels || channels > INT32_MAX / Bytes)
        return false;
    for (long c = 0; c < count; ++c)
        if (!ins[c])
            return false;
    const long frame = channels * Bytes;
    const long size = x->size;
    const long tail = x->tail.load(std::memory_order_acquire);
    if (n > size / frame || tail < 0 || tail >= size)
        return false;
    auto *buffer = reinterpret_cast<unsigned char *>(x->buffer);
    long first = n;  // frames before the ring's end
    if (tail + n * frame > size) {
        if (size % frame != 0 || tail % frame != 0)
            return false;
        first = (size - tail) / frame;
    }
    put_frames<Bytes, BigEndian>(ins, prevs, count, 0, first, buffer + tail, frame);
    put_frames<Bytes, BigEndian>(ins, prevs, count, first, n, buffer, frame);
    *phase = 0;
    return true;
}

template <int Bytes>
bool frames_in_order(const double *const *ins, const double *prevs, long count, aq *x, long n, long channels,
                     long bigendian, double *phase, double rate)
{
    return bigendian ? frames_at_once<Bytes, true>(ins, prevs, count, x, n, channels, phase, rate)
                     : frames_at_once<Bytes, false>(ins, prevs, count, x, n, channels, phase, rate);
}

}  // namespace

long aq_samptype_supported(t_fourcc code, long bytes) noexcept
{
    return visit_reader(code, bytes, 0, [](auto) { return true; }) ? 1 : 0;
}

void aq_samptype2float(aq *x, double *out, long n, long channel, long channels, long bytes, t_fourcc code,
                       long bigendian, double rate) noexcept
{
    read_any(x, out, n, channel, channels, bytes, code, bigendian, rate);
}

void aq_samptype2float32(aq *x, float *out, long n, long channel, long channels, long bytes, t_fourcc code,
                         long bigendian, double rate) noexcept
{
    read_any(x, out, n, channel, channels, bytes, code, bigendian, rate);
}

long aq_float2samptype(const double *in, aq *x, long n, long offset, long channels, long bytes, t_fourcc code,
                       long bigendian, double *phase, double rate) noexcept
{
    plan pl{};
    if (!x || !plan_frames(in, n, phase, rate, pl))
        return 0;
    cursor c{};
    if (make_cursor(x, offset, channels, bytes, c))
        visit_writer(code, bytes, bigendian, 0, 0, [&](auto put) {
            write_stepped(in, n, pl, c, put);
            return true;
        });
    return pl.frames;
}

long aq_float2samptype_interp(const double *in, aq *x, long n, long offset, long channels, long bytes,
                              t_fourcc code, long bigendian, double *phase, double rate, double prev) noexcept
{
    return aq_float2samptype_interp_ext(in, x, n, offset, channels, bytes, code, bigendian, phase, 0, 0, rate,
                                        prev);
}

long aq_float2samptype_interp_ext(const double *in, aq *x, long n, long offset, long channels, long bytes,
                                  t_fourcc code, long bigendian, double *phase, long floor, long dither,
                                  double rate, double prev) noexcept
{
    plan pl{};
    if (!x || !plan_frames(in, n, phase, rate, pl))
        return 0;
    cursor c{};
    if (make_cursor(x, offset, channels, bytes, c))
        visit_writer(code, bytes, bigendian, floor, dither, [&](auto put) {
            write_interpolated(in, n, pl, prev, c, put);
            return true;
        });
    return pl.frames;
}

long aq_float2samptype_interp_frames(const double *const *ins, long count, aq *x, long n, long channels,
                                     long bytes, t_fourcc code, long bigendian, double *phase, long floor,
                                     long dither, double rate, const double *prevs) noexcept
{
    if (!ins || !prevs || count < 1)
        return 0;
#if FRAMES_SIMD
    if (x && n >= 1 && code == SNDFILE_FMT_NONE && !floor && !dither && __builtin_cpu_supports("ssse3")) {
        const bool done = bytes == 2   ? frames_in_order<2>(ins, prevs, count, x, n, channels, bigendian, phase, rate)
                          : bytes == 3 ? frames_in_order<3>(ins, prevs, count, x, n, channels, bigendian, phase, rate)
                                       : false;
        if (done)
            return n;  // rate 1 from phase 0: one frame per input, and the phase stays 0
    }
#endif
    const double start = phase ? *phase : 0.0;
    long frames = 0;
    for (long c = 0; c < count; ++c) {
        if (phase)
            *phase = start;
        frames = aq_float2samptype_interp_ext(ins[c], x, n, c * bytes, channels, bytes, code, bigendian, phase,
                                              floor, dither, rate, prevs[c]);
    }
    return frames;
}
