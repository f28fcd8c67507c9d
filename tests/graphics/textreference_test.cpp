// Text layouts and SVG drawings beside frozen reference images: the text
// images were made once by this code and looked at; the SVG ones are
// rsvg-convert's (librsvg) drawing of the same files.
// KIV_FREEZE_REFERENCES=1 writes the text images anew instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "graphics/draw/jgraphics_internal.h"
#include "graphics/text/jfont_internal.h"
#include "kiv/jsvg.h"
#include "kiv/path.h"
#include "tests/graphics/reference.h"

namespace {

const std::string kDir = std::string(KIV_TESTS_DIR) + "/graphics/";

// The graphics context is destroyed before the surface is handed back, so the caller receives a
// finished 64 by 64 image and owns it. In these tests against() takes it over.
t_jsurface *drawn(const std::function<void(t_jgraphics *)> &draw)
{
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 64, 64);
    t_jgraphics *g = jgraphics_create(s);
    draw(g);
    jgraphics_destroy(g);
    return s;
}

// Takes over s and destroys it after the comparison. A failed ASSERT leaves only this function, so
// the caller's loop goes on with its next case.
void against(const std::string &png, t_jsurface *s)
{
    // Paths without "/text/" are never rewritten, even with the variable set, because the SVG
    // images must stay another renderer's work.
    if (std::getenv("KIV_FREEZE_REFERENCES") && png.find("/text/") != std::string::npos) {
        juce::File out(png);
        // FileOutputStream appends to a file that exists, so without this the new PNG would land
        // behind the old bytes.
        out.deleteFile();
        // The stream closes at the end of this block, before the same file is read back below.
        juce::FileOutputStream stream(out);
        juce::PNGImageFormat().writeImageToStream(s->image, stream);
    }
    cairo_surface_t *ref = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(ref), CAIRO_STATUS_SUCCESS) << png;
    reference_compare(png.c_str(), s, ref);
    cairo_surface_destroy(ref);
    jgraphics_surface_destroy(s);
}

void layout(t_jgraphics *g, const char *text, double size, long justification, long flags)
{
    t_jfont *font = jfont_create("DejaVu Sans", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, size);
    t_jtextlayout *l = jtextlayout_create();
    jtextlayout_set(l, text, font, 2, 2, 60, 60, static_cast<t_jgraphics_text_justification>(justification),
                    static_cast<t_jgraphics_textlayout_flags>(flags));
    jtextlayout_draw(l, g);
    jtextlayout_destroy(l);
    jfont_destroy(font);
}

TEST(TextReference, LayoutsMatchTheirImages)
{
    const struct {
        const char *file;
        const char *text;
        double size;
        // Plain longs let a row add up bits, as "right" does with 2 + 16; layout() casts them to
        // the enum types.
        long justification;
        long flags;
    } cases[] = {
        {"centred", "Kiv", 20, 36, 0},
        {"wrapped", "two lines wrap", 13, 1, 0},
        {"fallback", "A\xE3\x81\x82", 22, 36, 0},
        {"ellipsis", "ellipsised text", 12, 1, 3},
        {"right", "Right", 14, 2 + 16, 1},
    };
    for (const auto &c : cases)
        against(kDir + "text/" + c.file + ".png",
                drawn([&c](t_jgraphics *g) { layout(g, c.text, c.size, c.justification, c.flags); }));
}

TEST(SvgReference, FittedDrawingsMatchRsvg)
{
    for (const char *name : {"shapes", "strokes", "scaled"}) {
        std::string file = kDir + "svg/" + name + ".svg";
        short path = 0;
        char filename[KIV_PATH_CHARS] = {};
        ASSERT_EQ(path_frompathname(file.c_str(), &path, filename), 0) << file;
        t_jsvg *svg = jsvg_create_from_file(filename, path);
        ASSERT_NE(svg, nullptr) << file;
        // Captured by reference, which holds because drawn() runs the callback before it returns.
        // For the same reason svg can be destroyed right after against().
        t_rect all = {0, 0, 64, 64};
        against(kDir + "svg/" + name + ".png", drawn([svg, &all](t_jgraphics *g) {
                    jgraphics_draw_jsvg(g, svg, &all, 2, 1.0);
                }));
        jsvg_destroy(svg);
    }
}

}  // namespace
