// The rounded-rectangle hit test agrees with the toolkit's rounded
// rectangle path at its hit tolerance, corners included.
#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include "kiv/jgraphicsgeom.h"

namespace {

TEST(RoundedRectangle, AgreesWithTheToolkitsPath)
{
    // The radii include a pair too large for some sides, such as 30 against a height of 50, and
    // one with no horizontal extent.
    const t_rect rects[] = {{0, 0, 100, 50}, {10.5, 20.25, 37, 61}, {-5, -5, 8, 8}};
    const double radii[][2] = {{4, 4}, {12, 6}, {30, 30}, {0, 5}};
    long corners = 0;
    for (const t_rect &r : rects)
        for (const auto &c : radii) {
            juce::Path path;
            path.addRoundedRectangle(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                                     static_cast<float>(r.height), static_cast<float>(c[0]), static_cast<float>(c[1]));
            // Starts and ends one unit outside the rectangle. Coordinates are multiples of 0.25,
            // so half steps add up exactly and land on edges without drift.
            for (double y = r.y - 1; y <= r.y + r.height + 1; y += 0.5)
                for (double x = r.x - 1; x <= r.x + r.width + 1; x += 0.5) {
                    long expected = jgraphics_ptinrect(x, y, r) &&
                                    path.contains(static_cast<float>(x), static_cast<float>(y), 1.0f);
                    // The band is the part between the corners, across or down. For 100 by 50 with
                    // radii 12 and 6 it is x from 12 up to 88, or y from 6 up to 44; a side
                    // shorter than two radii gives none.
                    bool band = (r.width >= 2 * c[0] && x >= r.x + c[0] && x < r.x + r.width - c[0]) ||
                                (r.height >= 2 * c[1] && y >= r.y + c[1] && y < r.y + r.height - c[1]);
                    // Inside the band the rectangle test alone decides, so the path's answer
                    // counts only in the corners.
                    if (band && jgraphics_ptinrect(x, y, r))
                        expected = 1;
                    else if (jgraphics_ptinrect(x, y, r))
                        ++corners;
                    ASSERT_EQ(jgraphics_ptinroundedrect(x, y, c[0], c[1], r), expected)
                        << x << "," << y << " in " << r.x << " " << r.y << " " << r.width << " " << r.height
                        << " radii " << c[0] << " " << c[1];
                }
        }
    // Without this, the test could pass with the path never having been consulted.
    EXPECT_GT(corners, 0) << "some points fall in the corners";
}

}  // namespace
