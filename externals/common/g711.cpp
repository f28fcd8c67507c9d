// G.711 mu-law and A-law, segment by segment, with decoded values at the
// lower edge of each step.
#include <cmath>

#include "sampconv.h"

namespace {

// The number of significant bits of i (0 for 0).
constexpr unsigned char make_entry(int i)
{
    unsigned char bits = 0;
    while (i) {
        bits++;
        i >>= 1;
    }
    return bits;
}

struct numbits_table {
    unsigned char bits[256];
    constexpr numbits_table() : bits()
    {
        for (int i = 0; i < 256; ++i)
            bits[i] = make_entry(i);
    }
};

constexpr numbits_table g711NumBits;

// The signal value as a 16-bit magnitude source: limited to -1..1 and
// truncated after scaling by 32767.
int g711_scale(double v)
{
    if (!(v == v))
        v = 0;
    v = v > 1 ? 1 : (v < -1 ? -1 : v);
    return static_cast<int>(v * 32767);
}

}  // namespace

unsigned char sf_mulaw_encode(double value) noexcept
{
    const int s = g711_scale(value);
    int u = (s < 0 ? -s : s) + 132;
    if (u > 32767)
        u = 32767;
    const int e = g711NumBits.bits[u >> 7];  // 1 to 8
    const int segment = e - 1;
    const int mantissa = (u >> (e + 2)) & 0xF;
    int code = ~(segment * 16 + mantissa) & 0xFF;
    if (s < 0)
        code &= 0x7F;
    return static_cast<unsigned char>(code);
}

double sf_mulaw_decode(unsigned char code) noexcept
{
    const int u = ~code & 0xFF;
    const int segment = (u >> 4) & 7;
    const int mantissa = u & 0xF;
    int magnitude = ((16 + mantissa) << (segment + 3)) - 132;
    if (magnitude < 0)
        magnitude = 0;
    const double v = magnitude / 32768.0;
    return (code & 0x80) ? v : -v;
}

unsigned char sf_alaw_encode(double value) noexcept
{
    const int s = g711_scale(value);
    int u = (s < 0 ? -s : s) + 8;
    if (u > 32767)
        u = 32767;
    const int e = g711NumBits.bits[(u >> 8) & 0x7F];  // 0 to 7
    const int mantissa = e == 0 ? (u >> 4) & 0xF : (u >> (e + 3)) & 0xF;
    const int code = (e * 16 + mantissa + (s >= 0 ? 128 : 0)) ^ 0x55;
    return static_cast<unsigned char>(code);
}

double sf_alaw_decode(unsigned char code) noexcept
{
    const int a = code ^ 0x55;
    const int segment = (a >> 4) & 7;
    const int mantissa = a & 0xF;
    const int magnitude = segment == 0 ? mantissa * 16 : (16 + mantissa) << (segment + 3);
    const double v = magnitude / 32768.0;
    return (code & 0x80) ? v : -v;
}
