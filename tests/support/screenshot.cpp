/*
 * Copies part of the X screen into opaque 32-bit pixels, and carries such pixels to PNG files and
 * back. screenshot and read_png set the size only once the image is in hand, so a failure gives
 * width and height 0, which write_png refuses. Alpha is forced to 0xFF on both ways in and left
 * out of the file.
 */
#include "tests/support/screenshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace kivtest {

Pixels screenshot(const InputDriver &display, const ScreenRect &area)
{
    Pixels p;
    Display *x = display.connection();
    if (!x)
        return p;
    const int sw = DisplayWidth(x, DefaultScreen(x)), sh = DisplayHeight(x, DefaultScreen(x));
    // XGetImage fails for an area reaching past the screen, so the area is cut first. With x = -10
    // and width 50, left is 0 and right is 40: the result is 40 wide and its first column is the
    // screen's, not the area's.
    const int left = std::max(area.x, 0), top = std::max(area.y, 0);
    const int right = std::min(area.x + area.width, sw), bottom = std::min(area.y + area.height, sh);
    if (right <= left || bottom <= top)
        return p;
    XImage *image = XGetImage(x, DefaultRootWindow(x), left, top, unsigned(right - left), unsigned(bottom - top),
                              AllPlanes, ZPixmap);
    if (!image)
        return p;
    p.width = right - left;
    p.height = bottom - top;
    p.argb.resize(size_t(p.width) * p.height);
    // The test server's screen is 24 bits deep, red in the high byte.
    for (int y = 0; y < p.height; y++)
        for (int x0 = 0; x0 < p.width; x0++)
            p.argb[size_t(y) * p.width + x0] = 0xFF000000u | (uint32_t(XGetPixel(image, x0, y)) & 0xFFFFFFu);
    XDestroyImage(image);
    return p;
}

bool write_png(const Pixels &pixels, const std::string &path)
{
    if (pixels.width <= 0 || pixels.height <= 0)
        return false;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> row(size_t(pixels.width) * 3);
    // A libpng error in the calls below jumps back here with a non-zero value, which makes ok
    // false and leads to the clean-up. row is built before this point, so the jump skips no
    // destructor.
    bool ok = png && info && setjmp(png_jmpbuf(png)) == 0;
    if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, png_uint_32(pixels.width), png_uint_32(pixels.height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < pixels.height; y++) {
            for (int x = 0; x < pixels.width; x++) {
                const uint32_t c = pixels.argb[size_t(y) * pixels.width + x];
                // 0xFF336699 gives the bytes 0x33, 0x66, 0x99; each cast keeps the low eight bits.
                row[size_t(x) * 3] = png_byte(c >> 16);
                row[size_t(x) * 3 + 1] = png_byte(c >> 8);
                row[size_t(x) * 3 + 2] = png_byte(c);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // fclose comes first so that the file is closed even after an error, and because buffered
    // bytes may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

Pixels read_png(const std::string &path)
{
    Pixels p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return p;
    // Set after the header is read, this makes libpng convert whatever colour type the file has.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> argb(size_t(image.width) * image.height);
    // BGRA bytes are 0xAARRGGBB on a little-endian machine, as Pixels keeps them.
    if (!png_image_finish_read(&image, nullptr, argb.data(), 0, nullptr)) {
        png_image_free(&image);
        return p;
    }
    // Alpha is replaced, not blended: 0x80FF0000 becomes 0xFFFF0000.
    for (uint32_t &c : argb)
        c |= 0xFF000000u;
    p.width = int(image.width);
    p.height = int(image.height);
    p.argb = std::move(argb);
    return p;
}

std::string screenshot_path(const std::string &name)
{
    // A variable set to an empty string counts as not set.
    const char *folder = std::getenv("KIV_TEST_SHOTS");
    if (!folder || !*folder)
        folder = std::getenv("TMPDIR");
    if (!folder || !*folder)
        folder = "/tmp";
    return std::string(folder) + "/" + name + ".png";
}

}  // namespace kivtest
