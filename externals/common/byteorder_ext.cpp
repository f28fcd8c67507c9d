// The byte-order routines only the plug-ins export.
#include "byteorder_ext.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Copying through memcpy lets p have any alignment and reads the bits as T without breaking the
// aliasing rules; T must be trivially copyable.
template <typename T>
T load(const void *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void store(void *p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

// Shifting by place value gives the same result on any host order; widening to uint32_t first
// keeps a byte of 0x80 or more out of an int's sign bit.
uint32_t big_endian_32(const unsigned char *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

float byteorder_swapf32(float f) noexcept
{
    const uint32_t w = __builtin_bswap32(load<uint32_t>(&f));
    return load<float>(&w);
}

double byteorder_swapf64(double d) noexcept
{
    const uint64_t w = __builtin_bswap64(load<uint64_t>(&d));
    return load<double>(&w);
}

void byteorder_swap_pointer_16(void *p) noexcept
{
    store(p, __builtin_bswap16(load<uint16_t>(p)));
}

// The word is loaded whole before the store, so src and dst may overlap.
void byteorder_swap_pointer_16_copy(const void *src, void *dst) noexcept
{
    store(dst, __builtin_bswap16(load<uint16_t>(src)));
}

void byteorder_swap_pointer_32_copy(const void *src, void *dst) noexcept
{
    store(dst, __builtin_bswap32(load<uint32_t>(src)));
}

void byteorder_swap_pointer_64_copy(const void *src, void *dst) noexcept
{
    store(dst, __builtin_bswap64(load<uint64_t>(src)));
}

float byteorder_swap_pointer_32_to_float32(const void *p) noexcept
{
    const uint32_t w = __builtin_bswap32(load<uint32_t>(p));
    return load<float>(&w);
}

double byteorder_swap_pointer_64_to_float64(const void *p) noexcept
{
    const uint64_t w = __builtin_bswap64(load<uint64_t>(p));
    return load<double>(&w);
}

double ieee_80_to_double(const unsigned char *p) noexcept
{
    const int exponent = ((p[0] & 0x7F) << 8) | p[1];
    const bool negative = (p[0] & 0x80) != 0;
    const uint32_t hi = big_endian_32(p + 2);
    const uint32_t lo = big_endian_32(p + 6);
    // Negative zero is left to the general path, where negating a zero value yields -0.0.
    if (!negative && exponent == 0 && hi == 0 && lo == 0)
        return 0.0;
    // For bytes 40 00 C0 and seven zeros, hi gives 1.5 and exponent 16384 doubles it to 3.0. The
    // sum rounds 64 mantissa bits to a double's 53.
    const double mantissa = std::ldexp(static_cast<double>(hi), -31) + std::ldexp(static_cast<double>(lo), -63);
    const double value = std::ldexp(mantissa, exponent - 16383);
    return negative ? -value : value;
}
