// Drawing by message end to end: a document run by the program sends the
// application object a font mapping and a box of a test bundle (built on
// the exported headers alone) the drawing messages of a script; the box
// passes them to the 200x100 mgraphics it owns, in relative coordinates,
// and writes each drawing as a PNG file. A line from the centre to the
// bottom right corner is the frozen reference of the graphics tests; a
// message short of numbers is refused with its post and the run goes on;
// a coordinate that is not a number is drawn as 0.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

struct Pixels {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgba;  // empty when unreadable
};

Pixels read_png(const std::string &file)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Pixels p;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return p;
    image.format = PNG_FORMAT_RGBA;
    p.rgba.resize(PNG_IMAGE_SIZE(image));
    p.width = image.width;
    p.height = image.height;
    if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        p.rgba.clear();
    }
    return p;
}

TEST(MgraphicsRun, AScriptBoxDrawsItsLineAndGoesOnPastBadInput)
{
    kivtest::TempTree tree{"kivmgraphics"};
    fs::copy_file(fs::path(KIV_TESTS_DIR) / "app/documents/mgdraw.kivpat", tree.path("mgdraw.kivpat"),
                  fs::copy_options::overwrite_existing);
    fs::copy(std::string(KIV_TEST_BUNDLES) + "/mgdraw.kvo", tree.path("mgdraw.kvo"),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    kivtest::ProgramRun r = kivtest::run_program(tree, "'" + tree.path("mgdraw.kivpat") + "'");
    ASSERT_EQ(r.status, 0) << r.output;

    EXPECT_NE(r.output.find("mgraphics: not enough arguments for line_to"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("mgdraw: Geneva maps to Helvetica"), std::string::npos) << r.output;

    const Pixels ref = read_png(std::string(KIV_TESTS_DIR) + "/graphics/script/relative_line.png");
    ASSERT_EQ(ref.width, 200u);
    ASSERT_EQ(ref.height, 100u);
    ASSERT_FALSE(ref.rgba.empty());
    // 0: "move_to 0 0", a short "line_to", "line_to 2 -1", "stroke";
    // 1: the move's x not a number, then the same line and stroke.
    for (const char *number : {"0", "1"}) {
        EXPECT_NE(r.output.find(std::string("mgdraw: wrote ") + number), std::string::npos) << r.output;
        const Pixels ours = read_png(tree.path(std::string("mgdraw_") + number + ".png"));
        EXPECT_EQ(ours.width, ref.width) << number;
        EXPECT_EQ(ours.height, ref.height) << number;
        EXPECT_TRUE(ours.rgba == ref.rgba) << "drawing " << number << " differs from its reference";
    }
}

}  // namespace
