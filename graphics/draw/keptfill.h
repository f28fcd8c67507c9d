// A shape filled again and again the same (a cord's outline at every
// frame), or the same but for whole pixels of movement (a sizing handle,
// painted for each of hundreds of selected boxes in a frame): the software
// renderer's table of its edges is made once and filled again, which
// gives the pixels a fill of the path anew gives, without flattening and
// sorting the path each time. The table is filled again where the
// transform and the clip are those it was made under; it is moved for a
// path of straight lines with corners on the toolkit's grid of 1/256
// pixel, moved by whole pixels with the clip around it. Anything else, and
// other renderers, fill the path. Main thread only, as painting.
#ifndef KIV_GRAPHICS_DRAW_KEPTFILL_H
#define KIV_GRAPHICS_DRAW_KEPTFILL_H

#include <juce_graphics/juce_graphics.h>

#include <optional>

// The software renderer's current state under g, which the renderer keeps
// to itself (its stack of states, reached through a pointer to the member):
// null for any other renderer. Kept edge tables are filled in it.
juce::RenderingHelpers::SoftwareRendererSavedState *kept_renderer_state(juce::Graphics &g);
// Fills table, moved by whole pixels, with state's fill and clip, as the
// renderer fills the table it makes of a path.
void kept_fill_table(juce::RenderingHelpers::SoftwareRendererSavedState &state, const juce::EdgeTable &table,
                     int dx = 0, int dy = 0);

// Runs forget when the toolkit shuts down, with its own singletons: edge
// tables kept past it would outlive what they stand on (and count as
// leaked). Asked again after, it is run at the next shut-down. Main thread.
void kept_forget_at_shutdown(void (*forget)());

class KeptFill {
public:
    // Fills path under transform as g.fillPath(path, transform) does. The
    // caller forgets the kept table whenever the path changes.
    void fill(juce::Graphics &g, const juce::Path &path, const juce::AffineTransform &transform = {});
    void forget() noexcept
    {
        table.reset();
        seen = false;
    }
    bool kept() const noexcept { return table.has_value(); }
    // Whether the table kept may be moved to another place.
    bool movable() const noexcept { return table && moves; }
    // How many tables were made, in all.
    long made() const noexcept { return tables; }

private:
    std::optional<juce::EdgeTable> table;
    juce::AffineTransform madeUnder;  // the whole transform, from the path to the pixels
    juce::Rectangle<int> madeIn;      // the clip's bounds in the pixels
    bool moves = false;
    bool seen = false;  // madeUnder and madeIn are those of the last fill made
    long tables = 0;
};

#endif
