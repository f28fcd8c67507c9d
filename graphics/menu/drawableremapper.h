// Recolours a toolkit drawable: the popup menus draw an item's icon in the
// item's text colour, whatever colours the icon was made with. Main thread.
#ifndef KIV_GRAPHICS_MENU_DRAWABLEREMAPPER_H
#define KIV_GRAPHICS_MENU_DRAWABLEREMAPPER_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <utility>
#include <vector>

class DrawableRemapper {
public:
    // The drawable is read by createRemappedCopy, so it must outlive it.
    explicit DrawableRemapper(const juce::Drawable &drawable);

    // From now on every colour of the drawable maps to this one: fills,
    // outlines, gradients (which become the plain colour), text and the
    // opaque parts of images. What is fully transparent stays so.
    void setSingleMapColor(juce::Colour colour);

    // Colour pairs (the SVG buttons): every colour exactly equal to a
    // pair's source, alpha included, becomes its target; the first pair
    // entered for a source wins. Gradient stops and image pixels are
    // mapped alike. A single map colour, when set, applies instead.
    void clearColorMaps();
    void addColorMap(juce::Colour from, juce::Colour to);
    int getNumColorMaps() const { return static_cast<int>(pairs.size()); }

    // A new recoloured copy, which the caller deletes; an unchanged copy
    // when no colour was set.
    juce::Drawable *createRemappedCopy() const;

private:
    void remap(juce::Drawable &d) const;
    void remapPairs(juce::Drawable &d) const;
    juce::Colour mapped(juce::Colour c) const;
    juce::FillType mapped(juce::FillType fill) const;

    const juce::Drawable &source;
    std::optional<juce::Colour> single;
    std::vector<std::pair<juce::Colour, juce::Colour>> pairs;
};

#endif
