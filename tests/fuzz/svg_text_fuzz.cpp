// Fuzz target for SVG text: any bytes parsed as an SVG document
// (jsvg_create_from_xmlstring), sized, drawn plainly and fitted with and
// without clipping to its view box, recoloured, and freed. Beside the
// sanitizers' checks it asserts that a drawing's size is never negative.
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "kiv/jgraphics.h"
#include "kiv/jsvg.h"

namespace {

constexpr const char *kTarget = "svg_text_fuzz";

void draw(t_jsvg *svg)
{
    double w = 0, h = 0;
    jsvg_get_size(svg, &w, &h);
    if (w < 0 || h < 0)
        kivfuzz::fail(kTarget, "a drawing of negative size");
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 32, 32);
    t_jgraphics *g = jgraphics_create(s);
    jsvg_render(svg, g);
    t_rect r = {1, 2, 29, 17};
    jgraphics_draw_jsvg(g, svg, &r, 0, 0.5);
    jgraphics_draw_jsvg(g, svg, &r, 2, 1.0);
    jgraphics_destroy(g);
    jgraphics_surface_destroy(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    // Terminated, in a block of its own, so a read past the text is seen.
    std::string text(reinterpret_cast<const char *>(data), size);
    t_jsvg *svg = jsvg_create_from_xmlstring(text.c_str());
    if (!svg)
        return 0;
    draw(svg);
    t_jsvg_remap *remap = jsvg_remap_create(svg);
    t_jrgba black = {0, 0, 0, 1}, red = {1, 0, 0, 1};
    jsvg_remap_addcolor(remap, &black, &red);
    if (size % 2)
        jsvg_remap_addsinglecolor(remap, &red);
    t_jsvg *recoloured = nullptr;
    jsvg_remap_perform(remap, &recoloured);
    draw(recoloured);
    jsvg_destroy(recoloured);
    jsvg_remap_destroy(remap);
    jsvg_destroy(svg);
    return 0;
}
