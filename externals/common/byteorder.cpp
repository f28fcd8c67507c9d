// The byte-order routines every binary carries: the program exports these
// three, and the plug-ins compile this file into themselves.
#include "kiv/byteorder.h"

#include <cmath>
#include <cstdint>
#include <cstring>

void byteorder_swap_pointer_32(void *p) noexcept
{
    uint32_t w;
    std::memcpy(&w, p, 4);
    w = __builtin_bswap32(w);
    std::memcpy(p, &w, 4);
}

void byteorder_swap_pointer_64(void *p) noexcept
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    w = __builtin_bswap64(w);
    std::memcpy(p, &w, 8);
}

namespace {

void ieee_80_store(unsigned char *out, unsigned exponent, bool negative, uint32_t hi, uint32_t lo)
{
    out[0] = static_cast<unsigned char>(((exponent >> 8) & 0x7F) | (negative ? 0x80 : 0));
    out[1] = static_cast<unsigned char>(exponent & 0xFF);
    for (int i = 0; i < 4; ++i) {
        out[2 + i] = static_cast<unsigned char>(hi >> (24 - 8 * i));
        out[6 + i] = static_cast<unsigned char>(lo >> (24 - 8 * i));
    }
}

}  // namespace

void double_to_ieee_80(unsigned char *out, double value) noexcept
{
    if (!out)
        return;
    const bool negative = std::signbit(value);
    const double x = std::fabs(value);
    if (x == 0) {
        ieee_80_store(out, 0, negative, 0, 0);
        return;
    }
    if (!std::isfinite(x)) {
        ieee_80_store(out, 0x7FFF, negative, std::isnan(x) ? 0xC0000000u : 0x80000000u, 0);
        return;
    }
    // The exponent from the logarithm, so the mantissa's top bit lands in
    // bit 31 of the high word; truncating, as stored files expect.
    int e = static_cast<int>(std::log(x) / std::log(2.0) + 16383);
    double m = std::ldexp(x, 16414 - e);
    // A logarithm a hair too small for an exact power of two would push the
    // mantissa past 32 bits; a hair too large only leaves the top bit clear.
    if (m >= 4294967296.0) {
        e += 1;
        m *= 0.5;
    }
    const auto hi = static_cast<uint32_t>(m);
    const auto lo = static_cast<uint32_t>((m - hi) * 4294967296.0);
    ieee_80_store(out, static_cast<unsigned>(e) & 0xFFFF, negative, hi, lo);
}
