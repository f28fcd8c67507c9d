// The holder of a tour stop: it lies over the whole frame of the tour
// window (less an open drawer), holds the stop's canvas in its middle and
// dims everything outside the tour's masks. A press outside the canvas
// goes to a toolbar control under a mask, else runs the masks under it.
// Stops slide in and out from the side the tour moves to. Main thread.
#ifndef KIV_UI_DOCS_TOURHOLDERCOMPONENT_H
#define KIV_UI_DOCS_TOURHOLDERCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/object.h"
#include "kiv/rect.h"

class TourHolderComponent : public juce::Component {
public:
    static constexpr int kSlideMs = 600;

    explicit TourHolderComponent(t_object *view);
    ~TourHolderComponent() override;

    // Takes the tour, joins the owner view's frame and shows the stop.
    void setGuide(t_object *guide);
    void vis();
    void invis();
    // Fits the frame (less the drawer) and centres the canvas.
    void refit();

    t_rect getPatcherRect() const { return patcherRect; }
    // The strip a stop grows from or shrinks to: one pixel at the left
    // edge (left true) or the right edge of the bounds.
    static juce::Rectangle<int> strip(juce::Rectangle<int> bounds, bool left);

    void paintOverChildren(juce::Graphics &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &) override;

    t_object *const view;
    t_object *ownerView = nullptr;
    t_object *guide = nullptr;
    bool wantsFocus = false;

private:
    juce::Component *frame() const;
    juce::Component *toolbarControlAt(juce::Point<int> screen);
    void show();

    juce::Component::SafePointer<juce::Component> canvas;
    juce::Component::SafePointer<juce::Component> pressed;  // a toolbar control taking a press
    t_rect patcherRect{};
    bool showing = false;
};

#endif
