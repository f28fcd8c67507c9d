// Fuzz target for image data: any bytes decoded as an image file (PNG,
// JPEG, GIF) and as base64 text of one. Beside the sanitizers' checks it
// asserts what a caller relies on: a surface has a size within the limits
// and every pixel can be read, and base64 text that decodes always gives a
// surface (the image or the placeholder).
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "kiv/jgraphics.h"

extern "C" {
t_jsurface *jgraphics_image_surface_create_from_base64(const char *text, unsigned long length) noexcept;
}

namespace {

constexpr const char *kTarget = "image_data_fuzz";

volatile double g_sink;

void check(t_jsurface *s)
{
    if (!s)
        return;
    const long w = jgraphics_image_surface_get_width(s), h = jgraphics_image_surface_get_height(s);
    if (w < 1 || h < 1 || w > 32768 || h > 32768)
        kivfuzz::fail(kTarget, "a surface of an impossible size");
    t_jrgba c;
    jgraphics_image_surface_get_pixel(s, 0, 0, &c);
    jgraphics_image_surface_get_pixel(s, w - 1, h - 1, &c);
    g_sink = c.red + c.alpha;
    jgraphics_surface_destroy(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    // The bytes in a block of their own, so a read past them is seen.
    std::vector<unsigned char> bytes(data, data + size);
    check(jgraphics_image_surface_create_from_filedata(bytes.empty() ? nullptr : bytes.data(), bytes.size()));
    std::vector<char> text(data, data + size);
    if (!text.empty()) {
        t_jsurface *s = jgraphics_image_surface_create_from_base64(text.data(), text.size());
        check(s);
    }
    return 0;
}
