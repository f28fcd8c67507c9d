// Resampling: identity and box shrinking weights, clamping of overshoot,
// refusals, and sources smaller than a kernel's reach.
#include <gtest/gtest.h>

#include <vector>

#include "kiv/bitwrap.h"
#include "tests/support/console_sink.h"

namespace {

// Pixel buffers of known content are passed through bitwrap_interp, and the resulting bytes are
// compared with values worked out by hand. An Image holds its bytes and a descriptor pointing into
// them, so the descriptor is usable only while the vector keeps its storage. Tests fill a source
// through at() or bytes, resample it into a zeroed destination and read that back. The at()
// accessor steps four bytes a pixel and so suits four-plane images only.
struct Image {
    std::vector<unsigned char> bytes;
    t_bitwrap_image desc;
    Image(int w, int h, int planes = 4) : bytes(static_cast<size_t>(w * h * planes))
    {
        desc = {bytes.data(), w, h, w * planes, planes, 8, 0, 0};
    }
    unsigned char *at(int x, int y) { return bytes.data() + y * desc.rowbytes + x * 4; }
};

TEST(Bitwrap, SameSizeTriangleGivesTheSourceBack)
{
    Image src(7, 5), dst(7, 5);
    // The pattern wraps at a byte, so byte 7 (259) becomes 3, and as 37 is odd the 140 bytes all
    // differ; a shifted or swapped sample would show.
    for (size_t i = 0; i < src.bytes.size(); i++)
        src.bytes[i] = static_cast<unsigned char>(i * 37);
    ASSERT_EQ(bitwrap_interp(&src.desc, &dst.desc, bitwrap_triangle_filter, 0), 0);
    EXPECT_EQ(src.bytes, dst.bytes);
}

TEST(Bitwrap, BoxShrinkAveragesPairsReflectingAtTheEdge)
{
    Image src(101, 1), dst(51, 1);
    for (int x = 0; x < 101; x++)
        src.at(x, 0)[0] = static_cast<unsigned char>(x * 2);
    ASSERT_EQ(bitwrap_interp(&src.desc, &dst.desc, bitwrap_box_filter, 0), 0);
    EXPECT_EQ(dst.at(0, 0)[0], 1);    // columns -1 (read as 1: 2) and 0 (0)
    EXPECT_EQ(dst.at(10, 0)[0], 39);  // columns 19 and 20: (38 + 40) / 2
}

TEST(Bitwrap, OvershootIsClampedToAByte)
{
    Image src(8, 1), dst(16, 1);
    // A hard step from 0 to 255 makes the negative lobes of Lanczos go past both ends of the
    // range.
    for (int x = 0; x < 8; x++)
        src.at(x, 0)[1] = x < 4 ? 0 : 255;
    ASSERT_EQ(bitwrap_interp(&src.desc, &dst.desc, bitwrap_lanczos3_filter, 0), 0);
    bool top = false, bottom = false;
    for (int x = 0; x < 16; x++) {
        top |= dst.at(x, 0)[1] == 255;
        bottom |= dst.at(x, 0)[1] == 0;
    }
    EXPECT_TRUE(top && bottom);
}

TEST(Bitwrap, RefusalsLeaveTheDestination)
{
    Image a(4, 4), b(4, 4, 3), c(4, 4);
    // Assigning the same count keeps the vector's storage, so c.desc still points at these bytes.
    c.bytes.assign(c.bytes.size(), 7);
    EXPECT_EQ(bitwrap_interp(&a.desc, &b.desc, bitwrap_mitchell_filter, 0), -1);
    // Only the descriptor is copied: deeper shares c's pixels, so a write made before the refusal
    // would show in the final comparison.
    t_bitwrap_image deeper = c.desc;
    deeper.bits = 16;
    EXPECT_EQ(bitwrap_interp(&a.desc, &deeper, bitwrap_mitchell_filter, 0), -1);
    EXPECT_EQ(bitwrap_interp(&a.desc, &c.desc, nullptr, 0), -1);
    EXPECT_EQ(c.bytes, std::vector<unsigned char>(c.bytes.size(), 7));
}

TEST(Bitwrap, TinySourcesStayInside)
{
    // One column and two columns under Mitchell's reach of 2.
    for (int w : {1, 2}) {
        Image src(w, 1), dst(9, 3);
        for (int x = 0; x < w; x++)
            src.at(x, 0)[2] = 200;
        ASSERT_EQ(bitwrap_interp(&src.desc, &dst.desc, bitwrap_filter_default(), 0), 0) << w;
        if (w == 1) {
            EXPECT_EQ(dst.at(4, 1)[2], 200);
        }
    }
}

TEST(Bitwrap, WrapGworldIsGone)
{
    kivtest::ConsoleSink sink;
    EXPECT_EQ(bitwrap_wrap_gworld(), 1);
    ASSERT_FALSE(sink.texts().empty());
    EXPECT_NE(sink.texts().back().find("bitwrap_wrap_gworld: no longer supported"), std::string::npos);
}

}  // namespace
