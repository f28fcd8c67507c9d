// A box's last picture, kept between frames as the toolkit's own image
// buffer keeps it, but drawn back only over the part of it that holds
// anything: a box component reaches past the box by its margin on each
// side (for its outline and rings), and blending the transparent margins
// of hundreds of boxes into every frame cost about as much as the boxes.
// Main thread only, as painting.
#ifndef KIV_UI_VIEW_BOXIMAGECACHE_H
#define KIV_UI_VIEW_BOXIMAGECACHE_H

#include <juce_gui_basics/juce_gui_basics.h>

class BoxImageCache : public juce::CachedComponentImage {
public:
    explicit BoxImageCache(juce::Component &owner) : owner(owner) {}

    void paint(juce::Graphics &g) override;
    bool invalidateAll() override;
    bool invalidate(const juce::Rectangle<int> &area) override;
    void releaseResources() override;

    // The component's area (its own coordinates) outside which the picture
    // is wholly transparent; the whole component when it is opaque.
    juce::Rectangle<int> getDrawnArea() const { return drawnArea; }
    // Whether a picture is kept (none before the first paint and after
    // the resources are released).
    bool holdsPicture() const { return !image.isNull(); }

private:
    void findDrawnArea(juce::Rectangle<int> componentBounds);

    juce::Component &owner;
    juce::Image image;
    juce::RectangleList<int> validArea;
    juce::Rectangle<int> drawnArea;
    float scale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE(BoxImageCache)
};

#endif
