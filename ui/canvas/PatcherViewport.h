// The viewport that scrolls a canvas's content component. The canvas owns
// it; the content component is not owned by it. Scrolls may glide: while
// one runs, every position asked for becomes the glide's target instead of
// the current position (the "view position" below is that target while a
// scroll runs, the current position otherwise). It never takes the
// keyboard focus. Main thread only.
#ifndef KIV_UI_CANVAS_PATCHERVIEWPORT_H
#define KIV_UI_CANVAS_PATCHERVIEWPORT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class PatcherComponent;

class ParameterMappingOverlay;

class PatcherViewport : public juce::Viewport, private juce::Timer {
public:
    // The period of a gliding scroll's steps, in milliseconds.
    static constexpr int kScrollTickMs = 33;

    explicit PatcherViewport(PatcherComponent *canvas);
    ~PatcherViewport() override;

    PatcherComponent *getPatcherComponent() const { return canvas; }
    // The veil of mapping mode, covering the viewport in front of the rest.
    ParameterMappingOverlay *getMappingOverlay() const { return mappingOverlay.get(); }

    // The view position: the scroll's target while one glides, else the
    // current position.
    juce::Point<int> getEffectiveViewPosition() const;
    // Sets the view position, or the gliding scroll's target.
    void setEffectiveViewPosition(juce::Point<int> position);
    // The visible size: the viewport's less any scroll bar that takes room.
    juce::Point<int> getVisibleSize() const { return {getMaximumVisibleWidth(), getMaximumVisibleHeight()}; }

    // Scrolls to the position: a glide of the duration (milliseconds) in
    // steps of kScrollTickMs, or at once for 0. A running glide stops first.
    void scrollTo(juce::Point<int> position, int durationMs);
    bool isScrollAnimating() const { return scrollEndTime != 0; }
    juce::Point<int> getScrollTarget() const { return scrollTarget; }
    // Stops a glide where it is.
    void stopScrollAnimation();

    // Keeps the view position inside the viewed component (nothing while
    // constrain is off).
    void constrainVisibleArea();
    void setConstrain(bool on) { constrain = on; }
    bool getConstrain() const { return constrain; }

    // Arrow and page keys scroll only with the preference
    // "arrowkeysscrollpatcher"; otherwise they are left to the canvas.
    bool keyPressed(const juce::KeyPress &key) override;
    void paint(juce::Graphics &g) override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;
    void visibleAreaChanged(const juce::Rectangle<int> &area) override;
    void resized() override;

    // One step of a glide (the timer's; tests step it themselves).
    void timerCallback() override;

private:
    PatcherComponent *canvas;
    std::unique_ptr<ParameterMappingOverlay> mappingOverlay;
    juce::uint32 scrollEndTime = 0;
    juce::Point<int> scrollTarget;
    bool constrain = true;

    JUCE_DECLARE_NON_COPYABLE(PatcherViewport)
};

#endif
