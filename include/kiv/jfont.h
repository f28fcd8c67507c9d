/*
 * jfont.h: fonts and text of the drawing interface. A font (t_jfont) is a
 * counted handle on one family, slant, weight, size and underline; the
 * text calls draw, outline and measure UTF-8 text with a font or with the
 * font of a drawing context. Glyphs a font lacks are drawn with a fallback
 * font that has them, at the same point size.
 *
 * Sizes are points; every size passes through the font scale
 * (jgraphics_getfontscale, 1.0).
 *
 * Threads: main thread only (a font's count is a plain integer), or one
 * thread at a time per context for the context calls.
 */
#ifndef KIV_JFONT_H
#define KIV_JFONT_H

#include "kiv/jgraphics.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct object;

typedef struct _jfont t_jfont;

typedef enum _jgraphics_font_slant {
    JGRAPHICS_FONT_SLANT_NORMAL = 0,
    JGRAPHICS_FONT_SLANT_ITALIC = 1
} t_jgraphics_font_slant;

typedef enum _jgraphics_font_weight {
    JGRAPHICS_FONT_WEIGHT_NORMAL = 0,
    JGRAPHICS_FONT_WEIGHT_BOLD = 1
} t_jgraphics_font_weight;

/* Font metrics in the font's height units; the two advances are always 0. */
typedef struct _jgraphics_font_extents {
    double ascent;
    double descent;
    double height;
    double max_x_advance;
    double max_y_advance;
} t_jgraphics_font_extents;

KIV_STATIC_ASSERT(sizeof(t_jgraphics_font_extents) == 40, "five doubles");

/* ---- Fonts ---------------------------------------------------------- */

/* A new font (count 1; free with jfont_destroy): italic for any slant but
 * 0, bold for any weight but 0. A family that names no installed font
 * still makes a font, drawn with the toolkit's substitute. */
KIV_EXPORT t_jfont *jfont_create(const char *family, t_jgraphics_font_slant slant,
                                 t_jgraphics_font_weight weight, double size) KIV_NOEXCEPT;
/* One more reference (font must not be null); the font itself. */
KIV_EXPORT t_jfont *jfont_reference(t_jfont *font) KIV_NOEXCEPT;
/* Drops one reference, freeing the font with the last; null is ignored. */
KIV_EXPORT void jfont_destroy(t_jfont *font) KIV_NOEXCEPT;
/* 1 when both are fonts of the same family, style, size and underline. */
KIV_EXPORT long jfont_isequalto(t_jfont *a, t_jfont *b) KIV_NOEXCEPT;

/* Setters ignore a null font; getters give 0 (the empty symbol for the
 * family) for one. Slant and weight are set only by the value 1. */
KIV_EXPORT void jfont_set_family(t_jfont *font, struct symbol *family) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *jfont_get_family(t_jfont *font) KIV_NOEXCEPT;
KIV_EXPORT void jfont_set_slant(t_jfont *font, t_jgraphics_font_slant slant) KIV_NOEXCEPT;
KIV_EXPORT t_jgraphics_font_slant jfont_get_slant(t_jfont *font) KIV_NOEXCEPT;
KIV_EXPORT void jfont_set_weight(t_jfont *font, t_jgraphics_font_weight weight) KIV_NOEXCEPT;
KIV_EXPORT t_jgraphics_font_weight jfont_get_weight(t_jfont *font) KIV_NOEXCEPT;
KIV_EXPORT void jfont_set_font_size(t_jfont *font, double size) KIV_NOEXCEPT;
KIV_EXPORT double jfont_get_font_size(t_jfont *font) KIV_NOEXCEPT;
KIV_EXPORT void jfont_set_underline(t_jfont *font, char underline) KIV_NOEXCEPT;
KIV_EXPORT char jfont_get_underline(t_jfont *font) KIV_NOEXCEPT;

/* Ascent, descent and height (font must not be null). */
KIV_EXPORT void jfont_extents(t_jfont *font, t_jgraphics_font_extents *extents) KIV_NOEXCEPT;
/* The font's height and the width of "M"; nothing is written for a null
 * font. */
KIV_EXPORT void jfont_get_em_dimensions(t_jfont *font, double *width, double *height) KIV_NOEXCEPT;
/* The face's full height (ascent plus descent) per point; 1.0 for null. */
KIV_EXPORT double jfont_get_heighttocharheightratio(t_jfont *font) KIV_NOEXCEPT;

/* Every installed family and style as a name ("Lato", "Lato Bold": a
 * "Regular" style is the family alone), in *count and a new array in *names
 * (free it with sysmem_freeptr). 0; -1 for a null pointer or when memory
 * runs out (then *count 0 and *names null). */
KIV_EXPORT long jfont_getfontlist(long *count, struct symbol ***names) KIV_NOEXCEPT;

/* A box's font from its "fontname", "fontsize" and "fontface" (0 plain, 1
 * bold, 2 italic, 3 both); null for a null box. */
KIV_EXPORT t_jfont *jbox_createfont(struct object *box) KIV_NOEXCEPT;
/* The weight and slant of a box's "fontface" (neither pointer null). */
KIV_EXPORT void jbox_fontface_to_weight_slant(struct object *box, long *weight, long *slant) KIV_NOEXCEPT;
/* A font from an old font number and size ("Courier" when the number names
 * no font). */
KIV_EXPORT t_jfont *jfont_create_from_kivfont(int number, int size) KIV_NOEXCEPT;

/* ---- Text ----------------------------------------------------------- */

/* The context's font becomes the family, slant and weight at its size. */
KIV_EXPORT void jgraphics_select_font_face(t_jgraphics *g, const char *family, t_jgraphics_font_slant slant,
                                           t_jgraphics_font_weight weight) KIV_NOEXCEPT;
/* The context's font becomes a copy of the font (not referenced). */
KIV_EXPORT void jgraphics_select_jfont(t_jgraphics *g, t_jfont *font) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_set_font_size(t_jgraphics *g, double size) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_set_underline(t_jgraphics *g, char underline) KIV_NOEXCEPT;

/* Draws the text on one line from the current point (its baseline), which
 * moves to the text's end. */
KIV_EXPORT void jgraphics_show_text(t_jgraphics *g, const char *text) KIV_NOEXCEPT;
/* Adds the text's outlines to the path, laid out as jgraphics_show_text
 * lays it out, and moves the current point to its end. */
KIV_EXPORT void jgraphics_text_path(t_jgraphics *g, const char *text) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_font_extents(t_jgraphics *g, t_jgraphics_font_extents *extents) KIV_NOEXCEPT;

/* The font's height (whatever the text) and the text's width on one line;
 * nothing is written to a null pointer, nor to width for a null text. */
KIV_EXPORT void jgraphics_text_measure(t_jgraphics *g, const char *text, double *width, double *height) KIV_NOEXCEPT;
KIV_EXPORT void jfont_text_measure(t_jfont *font, const char *text, double *width, double *height) KIV_NOEXCEPT;
/* The size and line count of the text wrapped to wrapwidth (blanks counted
 * in the width when includewhitespace is not 0); any pointer may be null.
 * A wrap width of 0 gives 0s. */
KIV_EXPORT void jfont_text_measuretext_wrapped(t_jfont *font, const char *text, double wrapwidth,
                                               long includewhitespace, double *width, double *height,
                                               long *numlines) KIV_NOEXCEPT;
KIV_EXPORT void jgraphics_text_measuretext_wrapped(t_jgraphics *g, const char *text, double wrapwidth,
                                                   long includewhitespace, double *width, double *height,
                                                   long *numlines) KIV_NOEXCEPT;
/* Shortens the text in buffer (size bytes) to the whole characters that
 * fit width with an ellipsis ("\xE2\x80\xA6") after them; a text exactly as
 * wide as width is shortened too. Unchanged when it is narrower, or when
 * not even the ellipsis fits. */
KIV_EXPORT void jfont_ellipsifytext(t_jfont *font, char *buffer, long size, double width) KIV_NOEXCEPT;

/* ---- Text layouts --------------------------------------------------- */

/* A block of text laid out once in a rectangle, then drawn, measured and
 * hit-tested glyph by glyph. */
typedef struct _jtextlayout t_jtextlayout;

/* Justification: horizontal 1 left, 2 right, 4 centred, 64 justified;
 * vertical 8 top, 16 bottom, 32 centred (sums combine them). */
typedef enum _jgraphics_text_justification {
    JGRAPHICS_TEXT_JUSTIFICATION_LEFT = 1,
    JGRAPHICS_TEXT_JUSTIFICATION_RIGHT = 2,
    JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED = 4,
    JGRAPHICS_TEXT_JUSTIFICATION_TOP = 8,
    JGRAPHICS_TEXT_JUSTIFICATION_BOTTOM = 16,
    JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED = 32,
    JGRAPHICS_TEXT_JUSTIFICATION_HJUSTIFIED = 64,
    JGRAPHICS_TEXT_JUSTIFICATION_CENTERED = 36
} t_jgraphics_text_justification;

/* Layout flags: 0 wraps at the width; 1 one line cut at the width; 3 one
 * line ending in an ellipsis when cut (2 alone wraps). */
typedef enum _jgraphics_textlayout_flags {
    JGRAPHICS_TEXTLAYOUT_NOWRAP = 1,
    JGRAPHICS_TEXTLAYOUT_USEELLIPSIS = 3
} t_jgraphics_textlayout_flags;

/* A new empty layout drawing in opaque black (free with
 * jtextlayout_destroy). jtextlayout_withbgcolor makes the same: its
 * arguments are not used and no background is drawn. */
KIV_EXPORT t_jtextlayout *jtextlayout_create(void) KIV_NOEXCEPT;
KIV_EXPORT t_jtextlayout *jtextlayout_withbgcolor(t_jgraphics *g, const t_jrgba *bgcolor) KIV_NOEXCEPT;
KIV_EXPORT void jtextlayout_destroy(t_jtextlayout *layout) KIV_NOEXCEPT;
/* Lays the text out anew in the rectangle (layout, text and font not
 * null). A width or height of exactly 0 lays out nothing. Without a
 * vertical justification the first baseline is one ascent below y. */
KIV_EXPORT void jtextlayout_set(t_jtextlayout *layout, const char *text, t_jfont *font, double x, double y,
                                double width, double height, t_jgraphics_text_justification justification,
                                t_jgraphics_textlayout_flags flags) KIV_NOEXCEPT;
/* Lays the text out on one line from x 0, its baseline at y 0. */
KIV_EXPORT void jtextlayout_settext(t_jtextlayout *layout, const char *text, t_jfont *font) KIV_NOEXCEPT;
/* The colour the layout draws in, kept as given. */
KIV_EXPORT void jtextlayout_settextcolor(t_jtextlayout *layout, const t_jrgba *color) KIV_NOEXCEPT;
/* Draws the glyphs with the context's transforms and colour transform;
 * the context's path is untouched. */
KIV_EXPORT void jtextlayout_draw(t_jtextlayout *layout, t_jgraphics *g) KIV_NOEXCEPT;
/* The size of the glyphs from start (count of them; negative: to the end),
 * blanks counted when includewhitespace is not 0, and the layout's line
 * count; any pointer may be null. */
KIV_EXPORT void jtextlayout_measuretext(t_jtextlayout *layout, long start, long count, long includewhitespace,
                                        double *width, double *height, long *numlines) KIV_NOEXCEPT;
KIV_EXPORT long jtextlayout_getnumchars(t_jtextlayout *layout) KIV_NOEXCEPT;
/* The glyph's box (x, baseline minus ascent, width, font height) and its
 * character. 0; -1 for a null layout or pointer or an index outside the
 * glyphs. */
KIV_EXPORT t_kiv_err jtextlayout_getcharbox(t_jtextlayout *layout, long index, t_rect *rect) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jtextlayout_getchar(t_jtextlayout *layout, long index, long *character) KIV_NOEXCEPT;
/* The outlines of all glyphs (free with jgraphics_path_destroy); empty for
 * a null layout. */
KIV_EXPORT t_jpath *jtextlayout_createpath(t_jtextlayout *layout) KIV_NOEXCEPT;

KIV_END_C

#endif
