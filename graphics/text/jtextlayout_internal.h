// The text layout record, for the text calls that lay out with it.
#ifndef KIV_GRAPHICS_TEXT_JTEXTLAYOUT_INTERNAL_H
#define KIV_GRAPHICS_TEXT_JTEXTLAYOUT_INTERNAL_H

#include <juce_graphics/juce_graphics.h>

#include "kiv/jfont.h"

struct _jtextlayout {
    juce::GlyphArrangement glyphs;
    double color[4] = {0, 0, 0, 1};
};

// Lays the text out as jtextlayout_set does, with a toolkit font.
void jtextlayout_layout(t_jtextlayout *layout, const char *text, const juce::Font &font, double x, double y,
                        double width, double height, long justification, long flags);

#endif
