// The drawing interface end to end: a document run by the program makes a
// box of a test bundle (built on the exported headers alone) that draws on
// a bang and writes each drawing as a PNG file. Each file, read back with
// libpng, matches cairo drawing the same: pixels away from every edge
// (their 3x3 neighbourhood uniform in the reference) within 2/255, the
// mean difference under 1.5/255.
#include <gtest/gtest.h>
#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/cairo_drawings.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSide = 64;

// The file's pixels premultiplied, R G B A a pixel; empty when unreadable.
std::vector<unsigned char> read_png(const std::string &file)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<unsigned char> rgba;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return rgba;
    image.format = PNG_FORMAT_RGBA;
    rgba.resize(PNG_IMAGE_SIZE(image));
    if (image.width != kSide || image.height != kSide ||
        !png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    for (size_t i = 0; i < rgba.size(); i += 4)
        for (size_t k = 0; k < 3; ++k)
            rgba[i + k] = static_cast<unsigned char>((rgba[i + k] * rgba[i + 3] + 127) / 255);
    return rgba;
}

// Cairo's drawing, R G B A a pixel (premultiplied, as cairo keeps it).
std::vector<unsigned char> cairo_drawing(void (*draw)(cairo_t *))
{
    cairo_surface_t *cs = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
    cairo_t *cr = cairo_create(cs);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(cs);
    const unsigned char *data = cairo_image_surface_get_data(cs);
    const int stride = cairo_image_surface_get_stride(cs);
    std::vector<unsigned char> rgba(kSide * kSide * 4);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            uint32_t argb = 0;
            std::memcpy(&argb, data + y * stride + x * 4, 4);
            unsigned char *p = &rgba[(y * kSide + x) * 4];
            p[0] = static_cast<unsigned char>(argb >> 16);
            p[1] = static_cast<unsigned char>(argb >> 8);
            p[2] = static_cast<unsigned char>(argb);
            p[3] = static_cast<unsigned char>(argb >> 24);
        }
    cairo_surface_destroy(cs);
    return rgba;
}

void compare(const std::string &name, const std::vector<unsigned char> &ours, const std::vector<unsigned char> &ref)
{
    ASSERT_EQ(ours.size(), ref.size()) << name << ": the file is missing or not 64x64";
    auto at = [&](int x, int y) { return &ref[(y * kSide + x) * 4]; };
    double total = 0;
    int worst = 0, painted = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            bool interior = x > 0 && y > 0 && x < kSide - 1 && y < kSide - 1;
            for (int dy = -1; interior && dy <= 1; ++dy)
                for (int dx = -1; interior && dx <= 1; ++dx)
                    interior = std::memcmp(at(x + dx, y + dy), at(x, y), 4) == 0;
            for (int k = 0; k < 4; ++k) {
                const int d = std::abs(int(ours[(y * kSide + x) * 4 + k]) - int(at(x, y)[k]));
                total += d;
                if (interior)
                    worst = std::max(worst, d);
            }
            painted += at(x, y)[3] > 0;
        }
    EXPECT_GT(painted, 100) << name << ": a blank pair proves nothing";
    EXPECT_LE(worst, 2) << name;
    EXPECT_LT(total / (kSide * kSide * 4), 1.5) << name;
}

TEST(DrawingRun, ABundleBoxDrawsAsCairoDoes)
{
    kivtest::TempTree tree{"kivdrawing"};
    fs::copy_file(fs::path(KIV_TESTS_DIR) / "app/documents/jdraw.kivpat", tree.path("jdraw.kivpat"),
                  fs::copy_options::overwrite_existing);
    fs::copy(std::string(KIV_TEST_BUNDLES) + "/jdraw.kvo", tree.path("jdraw.kvo"),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    kivtest::ProgramRun r = kivtest::run_program(tree, "'" + tree.path("jdraw.kivpat") + "'");
    ASSERT_EQ(r.status, 0) << r.output;

    // The same cases as the bundle draws, in its order.
    void (*const cases[])(cairo_t *) = {kivtest::cairo_dashes_zoomed, kivtest::cairo_arc_three_pi,
                                        kivtest::cairo_translated_gradient, kivtest::cairo_disc,
                                        kivtest::cairo_oval_and_ellipse, kivtest::cairo_bubbles,
                                        kivtest::cairo_rotated_clip};
    int n = 0;
    for (auto *draw : cases) {
        const std::string number = std::to_string(n++);
        EXPECT_NE(r.output.find("jdraw: wrote " + number), std::string::npos) << r.output;
        const std::string file = "jdraw_" + number + ".png";
        compare(file, read_png(tree.path(file)), cairo_drawing(draw));
    }
}

}  // namespace
