// The font record and the font calls only the program makes.
#ifndef KIV_GRAPHICS_TEXT_JFONT_INTERNAL_H
#define KIV_GRAPHICS_TEXT_JFONT_INTERNAL_H

#include <juce_graphics/juce_graphics.h>

#include "kiv/jfont.h"
#include "kiv/symbol.h"

struct _jfont {
    int refcount = 1;  // plain: fonts are shared only on the main thread
    juce::Font font;
};

extern "C" {
// The installed family and style a name stands for ("FreeSans Bold":
// FreeSans and Bold); either pointer may be null.
void jfont_normalizefontname(t_symbol *name, t_symbol **family, t_symbol **style) noexcept;
// 1 when the family's face is fixed-width.
long jfont_isfixedwidth(const char *family) noexcept;
// The installed family of the toolkit's default fixed-width font, made
// once and kept for the run.
const char *jfont_get_default_fixedwidth_name(void) noexcept;
// With a buffer: copies the platform sans-serif name kept by the null
// call (at most size - 1 bytes and a zero). Null: keeps the toolkit's
// placeholder name of its default sans-serif family.
void jfont_copy_juce_platform_fontname(char *buffer, long size) noexcept;
// The "enablefontfallback" preference's setter: kept by the toolkit, which
// uses fallback glyphs whatever it says.
void kiv_set_enablefontfallback(long on) noexcept;
}

// A toolkit font of the family, slant, weight and size in points, as
// jfont_create makes it.
juce::Font jfont_make(const char *family, long slant, long weight, double size);

#endif
