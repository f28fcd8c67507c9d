// Text layouts: text laid out once in a rectangle by the toolkit's glyph
// arrangement, then drawn, measured and hit-tested glyph by glyph.
#include <cmath>
#include <new>

#include "graphics/draw/jgraphics_internal.h"
#include "graphics/text/jfont_internal.h"
#include "graphics/text/jtextlayout_internal.h"

namespace {

constexpr int kVerticalFlags = 0x70;

// Halves go up: 1.5e-8 lifts them over the even rounding.
float jtextlayout_round(double v) { return static_cast<float>(std::nearbyint(v + 1.5e-8)); }

// Lines are runs of glyphs on one baseline.
long jtextlayout_lines(juce::GlyphArrangement &glyphs)
{
    long lines = 0;
    float baseline = -100000000.0f;
    for (int i = 0; i < glyphs.getNumGlyphs(); i++) {
        float b = glyphs.getGlyph(i).getBaselineY();
        if (b != baseline)
            lines++;
        baseline = b;
    }
    return lines;
}

// The vertical placement of laid-out text: without a vertical flag from
// the top (the first baseline one ascent below y; the toolkit would centre
// it); a text taller than its rectangle by the vertical part alone, exactly
// bottom or exactly centred, else from the top (a mixture too), so that its
// first line shows where the rectangle starts.
juce::Justification jtextlayout_placement(juce::GlyphArrangement &glyphs, juce::Justification j, double height)
{
    constexpr int kTop = juce::Justification::top, kBottom = juce::Justification::bottom,
                  kCentred = juce::Justification::verticallyCentred;
    const int vertical = j.getFlags() & (kTop | kBottom | kCentred);
    if (vertical == kBottom || vertical == kCentred ||
        (vertical != 0 && glyphs.getBoundingBox(0, -1, true).getHeight() <= height))
        return j;
    return juce::Justification((j.getFlags() & ~(kTop | kBottom | kCentred)) | kTop);
}

// The toolkit's glyph filler keeps device positions in fixed point with 8
// bits of fraction: a glyph some millions of pixels off the image (the text
// of a box as wide as the doubles allow, or of a box placed that far) overflows
// it and writes outside the image. Text that stays near the clip is drawn
// whole; other text glyph by glyph, only the glyphs that meet the clip, which
// lie on the image.
bool jtextlayout_near_clip(const juce::Rectangle<float> &text, const juce::Rectangle<float> &clip)
{
    return clip.expanded(1048576.0f).contains(text);
}

void jtextlayout_draw_clipped(juce::GlyphArrangement &glyphs, juce::Graphics &g, const juce::AffineTransform &t,
                              const juce::Rectangle<float> &clip)
{
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i) {
        const juce::PositionedGlyph &glyph = glyphs.getGlyph(i);
        if (glyph.isWhitespace())
            continue;
        // Outlines may lean past the glyph's box (italics): a font height of slack.
        const juce::Rectangle<float> at = glyph.getBounds().expanded(glyph.getFont().getHeight()).transformedBy(t);
        if (at.intersects(clip))
            glyph.draw(g, t);
    }
}

}  // namespace

void jtextlayout_layout(t_jtextlayout *layout, const char *text, const juce::Font &font, double x, double y,
                        double width, double height, long justification, long flags)
{
    layout->glyphs.clear();
    if (width == 0 || height == 0)
        return;
    const bool vertical = (justification & kVerticalFlags) != 0;
    const float baseline = vertical ? 0.0f : jtextlayout_round(static_cast<float>(y) + font.getAscent());
    const float left = jtextlayout_round(x);
    const float w = static_cast<float>(width);
    const juce::Justification j(static_cast<int>(justification & 0x7f));
    const juce::String s = juce::String::fromUTF8(text);
    bool place = vertical;
    if (flags & JGRAPHICS_TEXTLAYOUT_NOWRAP) {
        layout->glyphs.addCurtailedLineOfText(font, s, left, baseline, w, (flags & 2) != 0);
        place = vertical || (justification & 0x7f) > 1;
    } else {
        layout->glyphs.addJustifiedText(font, s, left, baseline, w, j, 0);
    }
    if (place)
        layout->glyphs.justifyGlyphs(0, layout->glyphs.getNumGlyphs(), left, jtextlayout_round(y), w,
                                     static_cast<float>(height), jtextlayout_placement(layout->glyphs, j, height));
}

extern "C" t_jtextlayout *jtextlayout_create(void) noexcept { return new (std::nothrow) t_jtextlayout; }

extern "C" t_jtextlayout *jtextlayout_withbgcolor(t_jgraphics *, const t_jrgba *) noexcept
{
    return jtextlayout_create();
}

extern "C" void jtextlayout_destroy(t_jtextlayout *layout) noexcept { delete layout; }

extern "C" void jtextlayout_set(t_jtextlayout *layout, const char *text, t_jfont *font, double x, double y,
                                double width, double height, t_jgraphics_text_justification justification,
                                t_jgraphics_textlayout_flags flags) noexcept
{
    jtextlayout_layout(layout, text, font->font, x, y, width, height, justification, flags);
}

extern "C" void jtextlayout_settext(t_jtextlayout *layout, const char *text, t_jfont *font) noexcept
{
    layout->glyphs.clear();
    layout->glyphs.addLineOfText(font->font, juce::String::fromUTF8(text), 0, 0);
}

extern "C" void jtextlayout_settextcolor(t_jtextlayout *layout, const t_jrgba *color) noexcept
{
    if (!layout || !color)
        return;
    layout->color[0] = color->red;
    layout->color[1] = color->green;
    layout->color[2] = color->blue;
    layout->color[3] = color->alpha;
}

extern "C" void jtextlayout_draw(t_jtextlayout *layout, t_jgraphics *g) noexcept
{
    const juce::AffineTransform t = g->state->user.followedBy(g->state->base);
    jgraphics_save(g);
    jgraphics_set_source_rgba(g, layout->color[0], layout->color[1], layout->color[2], layout->color[3]);
    if (juce::Graphics *gr = g->state->surface ? jgraphics_surface_graphics(g->state->surface) : nullptr) {
        gr->setColour(g->state->colour);
        const juce::Rectangle<float> clip = gr->getClipBounds().toFloat();
        if (jtextlayout_near_clip(layout->glyphs.getBoundingBox(0, -1, true).transformedBy(t), clip)) {
            if (t.isIdentity())
                layout->glyphs.draw(*gr);
            else
                layout->glyphs.draw(*gr, t);
        } else {
            jtextlayout_draw_clipped(layout->glyphs, *gr, t, clip);
        }
    }
    jgraphics_restore(g);
}

extern "C" void jtextlayout_measuretext(t_jtextlayout *layout, long start, long count, long includewhitespace,
                                        double *width, double *height, long *numlines) noexcept
{
    juce::Rectangle<float> box =
        layout->glyphs.getBoundingBox(static_cast<int>(start), count < 0 ? -1 : static_cast<int>(count),
                                      includewhitespace != 0);
    if (width)
        *width = box.getWidth();
    if (height)
        *height = box.getHeight();
    if (numlines)
        *numlines = jtextlayout_lines(layout->glyphs);
}

extern "C" long jtextlayout_getnumchars(t_jtextlayout *layout) noexcept
{
    return layout ? layout->glyphs.getNumGlyphs() : 0;
}

extern "C" t_kiv_err jtextlayout_getcharbox(t_jtextlayout *layout, long index, t_rect *rect) noexcept
{
    if (!layout || !rect || index < 0 || index >= layout->glyphs.getNumGlyphs())
        return -1;
    const juce::PositionedGlyph &glyph = layout->glyphs.getGlyph(static_cast<int>(index));
    const juce::Font &font = glyph.getFont();
    *rect = {glyph.getLeft(), glyph.getBaselineY() - font.getAscent(), glyph.getRight() - glyph.getLeft(),
             font.getHeight()};
    return 0;
}

extern "C" t_kiv_err jtextlayout_getchar(t_jtextlayout *layout, long index, long *character) noexcept
{
    if (!layout || !character || index < 0 || index >= layout->glyphs.getNumGlyphs())
        return -1;
    *character = static_cast<long>(layout->glyphs.getGlyph(static_cast<int>(index)).getCharacter());
    return 0;
}

extern "C" t_jpath *jtextlayout_createpath(t_jtextlayout *layout) noexcept
{
    auto *path = new (std::nothrow) t_jpath;
    if (path && layout)
        layout->glyphs.createPath(path->p);
    return path;
}
