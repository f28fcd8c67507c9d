// Resampling 4-channel 8-bit images with filter kernels: a horizontal pass
// into a float buffer, then a vertical pass into the destination. Weights
// are computed once per destination column and row and reused.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "kernel/host.h"
#include "kiv/bitwrap.h"
#include "kiv/post.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Kernel {
    t_bitwrap_filter fn;
    double support;
};

const Kernel s_kernels[] = {
    {bitwrap_filter_filter, 1.0},   {bitwrap_box_filter, 0.5},  {bitwrap_triangle_filter, 1.0},
    {bitwrap_bell_filter, 1.5},     {bitwrap_bspline_filter, 2.0}, {bitwrap_mitchell_filter, 2.0},
    {bitwrap_lanczos3_filter, 3.0},
};
constexpr int kKernelCount = 7;

// The standard kernels are used between the module's start-up and its
// release. They are evaluated where they are used: nothing is sampled
// ahead (a table of them took 40% of the program's start-up and was never
// read).
struct BitwrapModule {
    std::atomic<bool> ready{false};
};

BitwrapModule s_bitwrap;

struct Contribution {
    long index;
    double weight;
};

using Contributions = std::vector<std::vector<Contribution>>;

// Reflects an index at the edges, then keeps it inside: a source narrower
// than the kernel's reach would otherwise reflect outside it.
long reflect(long j, long n)
{
    if (j < 0)
        j = -j;
    else if (j >= n)
        j = 2 * n - j - 1;
    return j < 0 ? 0 : j >= n ? n - 1 : j;
}

// The source indexes and weights of each of the dn destination indexes.
Contributions contributions(long ns, long dn, t_bitwrap_filter k, double support)
{
    Contributions out(static_cast<size_t>(dn));
    // With a side of 1 there is no scale: each pixel is copied whole.
    if (ns == 1 || dn == 1) {
        for (long i = 0; i < dn; i++)
            out[static_cast<size_t>(i)].push_back({std::min(i, ns - 1), 1.0});
        return out;
    }
    const double scale = static_cast<double>(dn - 1) / static_cast<double>(ns - 1);
    const bool shrink = scale < 1.0;
    const double width = shrink ? support / scale : support;
    for (long i = 0; i < dn; i++) {
        const double c = static_cast<double>(i) / scale;
        auto &list = out[static_cast<size_t>(i)];
        list.reserve(static_cast<size_t>(2 * width + 1) + 1);
        for (long j = static_cast<long>(std::ceil(c - width)); j <= static_cast<long>(std::floor(c + width)); j++) {
            const double w = shrink ? k((c - static_cast<double>(j)) * scale) * scale : k(c - static_cast<double>(j));
            list.push_back({reflect(j, ns), w});
        }
    }
    return out;
}

int standard_kernel(t_bitwrap_filter k)
{
    for (int i = 0; i < kKernelCount; i++)
        if (s_kernels[i].fn == k)
            return i;
    return -1;
}

void bitwrap_init() { s_bitwrap.ready.store(true, std::memory_order_release); }

void bitwrap_quit() { s_bitwrap.ready.store(false, std::memory_order_release); }

double sinc(double x)
{
    if (x == 0)
        return 1.0;
    x *= kPi;
    return std::sin(x) / x;
}

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_GRAPHICS_BITWRAP, bitwrap_init);
[[maybe_unused]] static const long s_bitwrap_quit_step = kiv_host_addstep_named(
    KIV_HOST_SHUTDOWN, KIV_HOST_STOP_RELEASE + 30, "bitwrap_quit", nullptr, KIV_HOST_STEP_RELEASE_ONLY, bitwrap_quit);

extern "C" {

double bitwrap_filter_filter(double x) noexcept
{
    const double t = std::fabs(x);
    return t < 1.0 ? (2.0 * t - 3.0) * t * t + 1.0 : 0.0;
}

double bitwrap_box_filter(double x) noexcept { return x > -0.5 && x <= 0.5 ? 1.0 : 0.0; }

double bitwrap_triangle_filter(double x) noexcept
{
    const double t = std::fabs(x);
    return t < 1.0 ? 1.0 - t : 0.0;
}

double bitwrap_bell_filter(double x) noexcept
{
    const double t = std::fabs(x);
    if (t < 0.5)
        return 0.75 - t * t;
    if (t < 1.5)
        return 0.5 * (t - 1.5) * (t - 1.5);
    return 0.0;
}

double bitwrap_bspline_filter(double x) noexcept
{
    const double t = std::fabs(x);
    if (t < 1.0)
        return 0.5 * t * t * t - t * t + 2.0 / 3.0;
    if (t < 2.0)
        return (2.0 - t) * (2.0 - t) * (2.0 - t) / 6.0;
    return 0.0;
}

double bitwrap_mitchell_filter(double x) noexcept
{
    const double t = std::fabs(x);
    if (t < 1.0)
        return (7.0 * t * t * t - 12.0 * t * t + 16.0 / 3.0) / 6.0;
    if (t < 2.0)
        return (-(7.0 / 3.0) * t * t * t + 12.0 * t * t - 20.0 * t + 32.0 / 3.0) / 6.0;
    return 0.0;
}

double bitwrap_lanczos3_filter(double x) noexcept
{
    return std::fabs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

t_bitwrap_filter bitwrap_filter_default(void) noexcept { return bitwrap_mitchell_filter; }

long bitwrap_wrap_gworld(void) noexcept
{
    bug("bitwrap_wrap_gworld: no longer supported");
    return 1;
}

long bitwrap_interp(t_bitwrap_image *src, t_bitwrap_image *dst, t_bitwrap_filter filter, double support) noexcept
{
    if (!src || !dst || !filter || src->planes != dst->planes || src->bits != dst->bits || src->planes != 4)
        return -1;
    if (const int k = standard_kernel(filter); k >= 0) {
        if (!s_bitwrap.ready.load(std::memory_order_acquire))
            return -1;
        support = s_kernels[k].support;
    }
    const long ws = src->width, hs = src->height, wd = dst->width, hd = dst->height;
    if (ws < 1 || hs < 1 || wd < 1 || hd < 1 || !src->data || !dst->data)
        return -1;
    try {
        const Contributions horizontal = contributions(ws, wd, filter, support);
        std::vector<float> buffer(static_cast<size_t>(hs) * static_cast<size_t>(wd) * 4);
        for (long y = 0; y < hs; y++) {
            const unsigned char *row = src->data + y * static_cast<long>(src->rowbytes);
            float *out = buffer.data() + static_cast<size_t>(y) * static_cast<size_t>(wd) * 4;
            for (long i = 0; i < wd; i++) {
                double sum[4] = {0, 0, 0, 0};
                for (const Contribution &h : horizontal[static_cast<size_t>(i)]) {
                    const unsigned char *p = row + h.index * 4;
                    for (int c = 0; c < 4; c++)
                        sum[c] += p[c] * h.weight;
                }
                for (int c = 0; c < 4; c++)
                    out[i * 4 + c] = static_cast<float>(sum[c]);
            }
        }
        // Row by row: each destination row sums whole buffer rows, which
        // are read in order.
        const Contributions vertical = contributions(hs, hd, filter, support);
        const size_t rowfloats = static_cast<size_t>(wd) * 4;
        std::vector<double> acc(rowfloats);
        for (long j = 0; j < hd; j++) {
            std::fill(acc.begin(), acc.end(), 0.0);
            for (const Contribution &v : vertical[static_cast<size_t>(j)]) {
                const float *in = buffer.data() + static_cast<size_t>(v.index) * rowfloats;
                for (size_t k = 0; k < rowfloats; k++)
                    acc[k] += in[k] * v.weight;
            }
            unsigned char *out = dst->data + j * static_cast<long>(dst->rowbytes);
            for (size_t k = 0; k < rowfloats; k++)
                out[k] = static_cast<unsigned char>(std::clamp(acc[k] + 0.5, 0.0, 255.0));
        }
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

}  // extern "C"
