// Byte swapping, the 80-bit extended floats of AIFF sample rates (written
// with a truncated mantissa, read without special exponents), and each
// binary's own pointer to the common symbols.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "externals/common/byteorder_ext.h"
#include "kiv/commonsyms.h"
#include "kiv/symbol.h"

namespace {

using Ten = std::array<unsigned char, 10>;

Ten extended(double v)
{
    Ten out{};
    double_to_ieee_80(out.data(), v);
    return out;
}

TEST(ByteOrder, SwapsInPlaceIntoCopiesAndFloats)
{
    unsigned char b[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    byteorder_swap_pointer_32(b);
    EXPECT_EQ(std::memcmp(b, "\x78\x56\x34\x12", 4), 0);
    byteorder_swap_pointer_32(b);
    EXPECT_EQ(std::memcmp(b, "\x12\x34\x56\x78", 4), 0);
    byteorder_swap_pointer_64(b);
    EXPECT_EQ(std::memcmp(b, "\xF0\xDE\xBC\x9A\x78\x56\x34\x12", 8), 0);
    byteorder_swap_pointer_16(b + 1);  // unaligned
    EXPECT_EQ(std::memcmp(b, "\xF0\xBC\xDE\x9A", 4), 0);

    unsigned char out[8] = {};
    const unsigned char src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    byteorder_swap_pointer_16_copy(src, out);
    EXPECT_EQ(std::memcmp(out, "\x02\x01", 2), 0);
    byteorder_swap_pointer_32_copy(src, out);
    EXPECT_EQ(std::memcmp(out, "\x04\x03\x02\x01", 4), 0);
    byteorder_swap_pointer_64_copy(src, out);
    EXPECT_EQ(std::memcmp(out, "\x08\x07\x06\x05\x04\x03\x02\x01", 8), 0);

    // The bytes of a big-endian file read on this little-endian host.
    const unsigned char half32[4] = {0x3F, 0x00, 0x00, 0x00};
    EXPECT_EQ(byteorder_swap_pointer_32_to_float32(half32), 0.5f);
    const unsigned char half64[8] = {0x3F, 0xE0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(byteorder_swap_pointer_64_to_float64(half64), 0.5);
    EXPECT_EQ(byteorder_swapf32(byteorder_swapf32(-3.25f)), -3.25f);
    EXPECT_EQ(byteorder_swapf64(byteorder_swapf64(1e300)), 1e300);
    const float f = byteorder_swapf32(0.5f);
    EXPECT_EQ(std::memcmp(&f, half32, 4), 0);
}

TEST(ByteOrder, ExtendedFloatsOfSampleRates)
{
    const struct {
        double value;
        Ten bytes;
    } cases[] = {
        {44100.0, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {48000.0, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {1.0, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {8.0, {0x40, 0x02, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-0.0, {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-44100.0, {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {std::numeric_limits<double>::infinity(), {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(extended(c.value), c.bytes) << c.value;
        const double back = ieee_80_to_double(c.bytes.data());
        if (std::isfinite(c.value)) {
            EXPECT_EQ(back, c.value) << c.value;
            EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << c.value;
        }
    }
    // Every double survives the round trip: 64 mantissa bits hold its 53.
    for (double v : {22050.0, 96000.0, 11025.5, 1.0 / 3, 2.0 / 3 * 1e10, 1e-300, 4.9e-324, 1.7e308,
                     std::nextafter(8.0, 0.0), std::nextafter(65536.0, 1e9)})
        EXPECT_EQ(ieee_80_to_double(extended(v).data()), v) << v;
    // Exponent 32767 is an ordinary exponent here.
    const Ten top = {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ieee_80_to_double(top.data()), std::numeric_limits<double>::infinity());
    // A mantissa beyond a double's precision reads to the nearest double.
    const Ten wide = {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(ieee_80_to_double(wide.data()), 1.0);
    // The integer bit is taken as it stands (an unnormal still has a value).
    const Ten unnormal = {0x40, 0x00, 0x40, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ieee_80_to_double(unnormal.data()), 1.0);
    const Ten nan = extended(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(nan[0] & 0x7F, 0x7F);
    EXPECT_EQ(nan[2], 0xC0);
}

TEST(ByteOrder, CommonSymbolsInitSetsThisBinarysPointer)
{
    common_symbols = nullptr;
    common_symbols_init();
    ASSERT_NE(common_symbols, nullptr);
    EXPECT_EQ(common_symbols, common_symbols_gettable());
    // Read by position as plug-ins do: word 921 is the empty symbol.
    EXPECT_EQ(common_symbols->sym[920], gensym(""));
}

}  // namespace
