// Recolours a toolkit drawable: the popup menus draw an item's icon in the
// item's text colour, whatever colours the icon was made with. Main thread.
#ifndef KIV_GRAPHICS_MENU_DRAWABLEREMAPPER_H
#define KIV_GRAPHICS_MENU_DRAWABLEREMAPPER_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

class DrawableRemapper {
public:
    // The drawable is read by createRemappedCopy, so it must outlive it.
    explicit DrawableRemapper(const juce::Drawable &drawable);

    // From now on every colour of the drawable maps to this one: fills,
    // outlines, gradients (which become the plain colour), text and the
    // opaque parts of images. What is fully transparent stays so.
    void setSingleMapColor(juce::Colour colour);

    // A new recoloured copy, which the caller deletes; an unchanged copy
    // when no colour was set.
    juce::Drawable *createRemappedCopy() const;

private:
    void remap(juce::Drawable &d) const;

    const juce::Drawable &source;
    std::optional<juce::Colour> single;
};

#endif
