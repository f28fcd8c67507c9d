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

// A toolkit font of the face a name such as the system font preference
// gives ("Lato Regular", quoted when it holds a blank: a family and a
// style), at the height in pixels. Bold or italic in the flags choose the
// family's style; without them the name's own style stands. Such a name is
// no family the toolkit knows: taken as it is, texts were measured in an
// empty face and drawn in a fallback one, wider than measured. Here the
// installed family it stands for is used, or the default sans serif when
// there is none, so that what is measured is what is drawn. Main thread.
juce::Font jfont_installed(const juce::String &name, float height, int styleFlags);
// The system font preference's face at the height, with the style flags.
juce::Font jfont_systemfont(float height, int styleFlags);

#endif
