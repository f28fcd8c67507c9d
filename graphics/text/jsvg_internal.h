// The SVG cache's calls only the program makes. Main thread.
#ifndef KIV_GRAPHICS_TEXT_JSVG_INTERNAL_H
#define KIV_GRAPHICS_TEXT_JSVG_INTERNAL_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/jsvg.h"
#include "kiv/symbol.h"

// The cached drawing of the file (left untouched when none is found); the
// cache owns it until the file is uncached or the cache shut down.
void jsvg_load_drawable(t_symbol *name, juce::Drawable **result) noexcept;
// Forgets the file's drawing, so the next load reads the file again.
void jsvg_uncache_drawable(t_symbol *name) noexcept;
// The SVG's drawing (null for a null SVG or one without); the SVG keeps it.
juce::Drawable *jsvg_get_drawable(t_jsvg *svg) noexcept;
extern "C" {
// Frees every cached drawing and the cache.
void jgraphics_shutdown(void) noexcept;
}

#endif
