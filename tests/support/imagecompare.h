// Comparing a drawing with a reference image within a tolerance: what a
// test of pixels asserts, whether the two come from the drawing part, from
// cairo, from a frozen PNG file or from the screen of a test display.
#ifndef KIV_TESTS_SUPPORT_IMAGECOMPARE_H
#define KIV_TESTS_SUPPORT_IMAGECOMPARE_H

#include <gtest/gtest.h>

namespace kivtest {

// Pixels of four bytes each, rows stride bytes apart; both images of a
// comparison hold their channels in the same order.
struct ImageView {
    const unsigned char *data = nullptr;
    int width = 0;
    int height = 0;
    long stride = 0;
};

// Antialiasing and rounding differ along the edges of what is drawn: a
// channel of a pixel whose neighbours in the reference all equal it may
// differ by worst at most; over the whole image the channels differ by
// less than mean on average.
struct ImageTolerance {
    int worst = 2;
    double mean = 1.5;
};

// Whether the images have one size and agree within the tolerance; the
// message says by how much they do not, and where the worst pixel is.
testing::AssertionResult images_match(const ImageView &ours, const ImageView &reference,
                                      const ImageTolerance &tolerance = {});

// The rule for whole windows on a screen: a pixel agrees when each of its
// channels is within channel of the reference's; the images agree when
// at least share of their pixels do (a glyph's or an edge's antialiasing
// may differ on a few).
struct PixelShare {
    int channel = 8;
    double share = 0.995;
};

// Whether the images have one size and agree by the rule; the message says
// how many pixels do not and the rectangle that holds them.
testing::AssertionResult images_agree(const ImageView &ours, const ImageView &reference,
                                      const PixelShare &rule = {});

}  // namespace kivtest

#endif
