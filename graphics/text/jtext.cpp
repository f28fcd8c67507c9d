// Text of the drawing interface: a context's font, drawing and outlining a
// line of text at the current point, measuring, wrapped measuring and
// shortening with an ellipsis.
#include <cstring>

#include "graphics/draw/jgraphics_internal.h"
#include "graphics/text/jfont_internal.h"
#include "graphics/text/jtextlayout_internal.h"

namespace {

// The text on one line, its baseline starting at the current point (in
// user coordinates); x and y receive that point.
juce::GlyphArrangement jtext_line(t_jgraphics *g, const char *text, float &x, float &y)
{
    // The path holds points already taken through the user transform, so the inverse brings the
    // current point back to user coordinates, where the glyphs are laid out.
    juce::Point<float> at = g->path.getCurrentPosition().transformedBy(g->state->inverse);
    x = at.x;
    y = at.y;
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(g->state->font, juce::String::fromUTF8(text), x, y);
    return glyphs;
}

// The current point moves to the end of the text, blanks included, and
// starts a new sub-path there.
void jtext_advance(t_jgraphics *g, const juce::GlyphArrangement &glyphs, float x, float y)
{
    // A count of -1 takes in every glyph, and the true flag counts blanks, so a trailing space
    // still moves the point. Empty text has no width and leaves it in place.
    float width = glyphs.getBoundingBox(0, -1, true).getWidth();
    juce::Point<float> end(x + width, y);
    g->path.startNewSubPath(end.transformedBy(g->state->user));
}

// The height is that of one line of the font, whatever the text holds. It is written even for null
// text, which leaves the width untouched.
void jtext_measure(const juce::Font &font, const char *text, double *width, double *height)
{
    if (height)
        *height = font.getHeight();
    if (text && width)
        *width = font.getStringWidthFloat(juce::String::fromUTF8(text));
}

// The UTF-8 bytes of the first n characters of text.
size_t jtext_prefix_bytes(const juce::String &text, int n)
{
    // The terminating zero is not counted; callers add one for it.
    return text.substring(0, n).getNumBytesAsUTF8();
}

}  // namespace

extern "C" void jgraphics_select_font_face(t_jgraphics *g, const char *family, t_jgraphics_font_slant slant,
                                           t_jgraphics_font_weight weight) noexcept
{
    // The context's font is kept at its scaled size, so the scale is divided out before the font
    // is remade. At a scale of 1.5, a size of 12 is held as 18 points and comes back as 12.
    double size = g->state->font.getHeightInPoints() / jgraphics_getfontscale();
    g->state->font = jfont_make(family, slant, weight, size);
}

extern "C" void jgraphics_select_jfont(t_jgraphics *g, t_jfont *font) noexcept { g->state->font = font->font; }

extern "C" void jgraphics_set_font_size(t_jgraphics *g, double size) noexcept
{
    g->state->font = g->state->font.withPointHeight(static_cast<float>(size * jgraphics_getfontscale()));
}

extern "C" void jgraphics_set_underline(t_jgraphics *g, char underline) noexcept
{
    g->state->font.setUnderline(underline != 0);
}

extern "C" void jgraphics_show_text(t_jgraphics *g, const char *text) noexcept
{
    float x = 0, y = 0;
    juce::GlyphArrangement glyphs = jtext_line(g, text, x, y);
    t_jgraphics_state *st = g->state;
    if (juce::Graphics *gr = st->surface ? jgraphics_surface_graphics(st->surface) : nullptr) {
        // Without a pattern the text takes whatever fill the graphics already has.
        if (st->pattern)
            gr->setFillType(st->pattern->getFillType(st->source.followedBy(st->base), 1.0));
        glyphs.draw(*gr, st->user.followedBy(st->base));
    }
    // The point advances even when there is no surface to draw on, so successive calls still line
    // up.
    jtext_advance(g, glyphs, x, y);
}

extern "C" void jgraphics_text_path(t_jgraphics *g, const char *text) noexcept
{
    float x = 0, y = 0;
    juce::GlyphArrangement glyphs = jtext_line(g, text, x, y);
    juce::Path outlines;
    glyphs.createPath(outlines);
    // Only the user transform is applied here, as for the path's other points; the base transform
    // is left out.
    g->path.addPath(outlines, g->state->user);
    jtext_advance(g, glyphs, x, y);
}

extern "C" void jgraphics_font_extents(t_jgraphics *g, t_jgraphics_font_extents *extents) noexcept
{
    const juce::Font &font = g->state->font;
    *extents = {font.getAscent(), font.getDescent(), font.getHeight(), 0, 0};
}

extern "C" void jgraphics_text_measure(t_jgraphics *g, const char *text, double *width, double *height) noexcept
{
    jtext_measure(g->state->font, text, width, height);
}

extern "C" void jfont_text_measure(t_jfont *font, const char *text, double *width, double *height) noexcept
{
    jtext_measure(font->font, text, width, height);
}

extern "C" void jfont_text_measuretext_wrapped(t_jfont *font, const char *text, double wrapwidth,
                                               long includewhitespace, double *width, double *height,
                                               long *numlines) noexcept
{
    // The height of 100 only has to be other than zero, since a zero side leaves the layout empty.
    // It does not limit the lines, but a wrap width of zero measures as nothing.
    t_jtextlayout layout;
    jtextlayout_layout(&layout, text, font->font, 0, 0, wrapwidth, 100.0, JGRAPHICS_TEXT_JUSTIFICATION_LEFT, 0);
    jtextlayout_measuretext(&layout, 0, -1, includewhitespace, width, height, numlines);
}

extern "C" void jgraphics_text_measuretext_wrapped(t_jgraphics *g, const char *text, double wrapwidth,
                                                   long includewhitespace, double *width, double *height,
                                                   long *numlines) noexcept
{
    // A local record lends the context's font to the jfont call, so both measure alike.
    t_jfont font;
    font.font = g->state->font;
    jfont_text_measuretext_wrapped(&font, text, wrapwidth, includewhitespace, width, height, numlines);
}

// Shortens the text in place. The size is the buffer's whole capacity in bytes, terminator
// included.
extern "C" void jfont_ellipsifytext(t_jfont *font, char *buffer, long size, double width) noexcept
{
    if (!font || !buffer || size <= 0)
        return;
    const juce::String text = juce::String::fromUTF8(buffer, static_cast<int>(strnlen(buffer, static_cast<size_t>(size))));
    if (width > font->font.getStringWidthFloat(text))
        return;
    const juce::String ellipsis = juce::String::charToString(0x2026);
    const double e = font->font.getStringWidthFloat(ellipsis);
    // Tries the longest prefix first. With characters and ellipsis each 10 wide and a width of 35,
    // "abcdef" fails at five, four and three characters (60, 50, 40) and keeps two (30). If even
    // the lone ellipsis is too wide, the buffer stays as it was.
    for (int n = text.length() - 1; n >= 0; n--) {
        if (width < font->font.getStringWidthFloat(text.substring(0, n)) + e)
            continue;
        // The kept characters and the ellipsis, cut to the buffer at a
        // character's end.
        const juce::String shortened = text.substring(0, n) + ellipsis;
        int chars = shortened.length();
        // The ellipsis takes three bytes, so the result can outgrow the text it replaces. With a
        // size of 5, "abc" and the ellipsis need 7 bytes, so the ellipsis is dropped and "abc"
        // remains.
        while (chars > 0 && jtext_prefix_bytes(shortened, chars) + 1 > static_cast<size_t>(size))
            chars--;
        size_t bytes = jtext_prefix_bytes(shortened, chars);
        memcpy(buffer, shortened.toRawUTF8(), bytes);
        // The loop above left room for this zero; with no characters kept, the size check at the
        // top guarantees the one byte.
        buffer[bytes] = 0;
        return;
    }
}
