/*
 * Compares two four-byte-per-pixel images by one of two rules and returns a gtest result whose
 * message locates the difference. images_match limits the largest channel difference on flat
 * reference pixels and the mean over the whole image, so edges may differ locally but still count
 * in the mean. images_agree instead counts the pixels outside a channel tolerance and requires a
 * minimum share inside it. Both first refuse images of different sizes or without data, which the
 * pixel reads after that depend on.
 */
#include "tests/support/imagecompare.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kivtest {

namespace {

// Rows are found by stride, which may exceed width * 4: with a stride of 48, pixel (3, 2) starts
// at byte 2 * 48 + 3 * 4 = 108.
const unsigned char *pixel(const ImageView &v, int x, int y) { return v.data + y * v.stride + x * 4; }

// A pixel inside a flat area of the reference: its eight neighbours equal it.
bool flat(const ImageView &v, int x, int y)
{
    // Border pixels lack some neighbours, so they count as not flat; this also keeps the reads
    // below inside the image.
    if (x == 0 || y == 0 || x == v.width - 1 || y == v.height - 1)
        return false;
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++)
            if (std::memcmp(pixel(v, x + dx, y + dy), pixel(v, x, y), 4) != 0)
                return false;
    return true;
}

}  // namespace

testing::AssertionResult images_match(const ImageView &ours, const ImageView &reference,
                                      const ImageTolerance &tolerance)
{
    if (ours.width != reference.width || ours.height != reference.height || !ours.data || !reference.data)
        return testing::AssertionFailure() << "sizes differ: " << ours.width << "x" << ours.height << " against "
                                           << reference.width << "x" << reference.height;
    double total = 0;
    int worst = 0, worstx = 0, worsty = 0;
    for (int y = 0; y < ours.height; y++)
        for (int x = 0; x < ours.width; x++) {
            const unsigned char *a = pixel(ours, x, y), *b = pixel(reference, x, y);
            int d = 0;
            for (int k = 0; k < 4; k++) {
                const int dk = std::abs(int(a[k]) - int(b[k]));
                total += dk;
                d = std::max(d, dk);
            }
            // The cheap comparison comes first, so the neighbourhood is examined just for pixels
            // that would raise the worst value.
            if (d > worst && flat(reference, x, y)) {
                worst = d;
                worstx = x;
                worsty = y;
            }
        }
    // An empty image gets mean 0 instead of a division by zero. In a 10x10 image, one channel off
    // by 200 gives 200 / 400 = 0.5.
    const double mean = ours.width && ours.height ? total / (double(ours.width) * ours.height * 4) : 0;
    // The worst limit is inclusive and the mean limit is strict, so a mean tolerance of 0 rejects
    // even identical images.
    if (worst > tolerance.worst || mean >= tolerance.mean)
        return testing::AssertionFailure() << "a flat pixel differs by " << worst << " (at " << worstx << ", "
                                           << worsty << "; at most " << tolerance.worst << "), the mean by " << mean
                                           << " (under " << tolerance.mean << ")";
    return testing::AssertionSuccess();
}

testing::AssertionResult images_agree(const ImageView &ours, const ImageView &reference, const PixelShare &rule)
{
    if (ours.width != reference.width || ours.height != reference.height || !ours.data || !reference.data)
        return testing::AssertionFailure() << "sizes differ: " << ours.width << "x" << ours.height << " against "
                                           << reference.width << "x" << reference.height;
    long off = 0;
    // The rectangle starts inside out, so the first differing pixel sets all four sides.
    int left = ours.width, top = ours.height, right = -1, bottom = -1;
    for (int y = 0; y < ours.height; y++)
        for (int x = 0; x < ours.width; x++) {
            const unsigned char *a = pixel(ours, x, y), *b = pixel(reference, x, y);
            bool agrees = true;
            for (int k = 0; k < 4 && agrees; k++)
                agrees = std::abs(int(a[k]) - int(b[k])) <= rule.channel;
            if (agrees)
                continue;
            ++off;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    const double total = double(ours.width) * ours.height;
    // With 800000 pixels and a share of 0.995, 4000 may differ and 4001 fail. An empty image
    // passes.
    if (total > 0 && double(total - off) / total < rule.share)
        return testing::AssertionFailure() << off << " of " << long(total) << " pixels differ by more than "
                                           << rule.channel << " in a channel (at most "
                                           << long((1 - rule.share) * total) << "), all within x " << left << "-"
                                           << right << ", y " << top << "-" << bottom;
    return testing::AssertionSuccess();
}

}  // namespace kivtest
