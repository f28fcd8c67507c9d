// A shape filled again and again the same, but for whole pixels of
// movement (a sizing handle, painted for each of hundreds of selected
// boxes in a frame): the software renderer's table of its edges is made
// once and moved to each place where the clip lies the same around it,
// which gives the pixels a fill of the path anew gives, without flattening
// and sorting the path each time. That holds for a path of straight lines
// with corners on the toolkit's grid of 1/256 pixel, moved by whole
// pixels, in the software renderer; anything else fills the path.
// Main thread only, as painting.
#ifndef KIV_GRAPHICS_DRAW_KEPTFILL_H
#define KIV_GRAPHICS_DRAW_KEPTFILL_H

#include <juce_graphics/juce_graphics.h>

#include <optional>

class KeptFill {
public:
    // Fills path under transform as g.fillPath(path, transform) does. The
    // caller forgets the kept table whenever the path changes.
    void fill(juce::Graphics &g, const juce::Path &path, const juce::AffineTransform &transform = {});
    void forget() noexcept { table.reset(); }
    bool kept() const noexcept { return table.has_value(); }

private:
    std::optional<juce::EdgeTable> table;
    juce::AffineTransform madeUnder;  // the whole transform less its whole-pixel move
    juce::Rectangle<int> madeIn;      // the clip's bounds it was made over, before the move
};

#endif
