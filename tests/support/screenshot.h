// What a test display shows, as pixels a test compares (imagecompare.h)
// and as PNG files a developer looks at.
#ifndef KIV_TESTS_SUPPORT_SCREENSHOT_H
#define KIV_TESTS_SUPPORT_SCREENSHOT_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/imagecompare.h"
#include "tests/support/inputdriver.h"

namespace kivtest {

// Opaque pixels, 0xAARRGGBB in memory order of the machine.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
    ImageView view() const
    {
        return {reinterpret_cast<const unsigned char *>(argb.data()), width, height, long(width) * 4};
    }
};

// The screen's pixels in the area (cut to the screen), as the server has
// them now: what the windows last drew there.
Pixels screenshot(const InputDriver &display, const ScreenRect &area);

// Writes the pixels as a PNG file; false when it cannot.
bool write_png(const Pixels &pixels, const std::string &path);

// Reads a PNG file as opaque pixels (what write_png wrote, a reference
// picture); empty when it cannot.
Pixels read_png(const std::string &path);

// Where a test's screenshot of that name goes: the folder $KIV_TEST_SHOTS
// names, else the temporary folder.
std::string screenshot_path(const std::string &name);

}  // namespace kivtest

#endif
