// The canvas listener that explains inlets and outlets: resting on one
// shows, after a delay, a bubble with the text its object gives for it,
// and entering one writes a connection hint into the clue window. The
// delay is 750 ms, or 200 ms when the pointer comes back to the same box
// soon (within a second for outlets, two for inlets). Connecting takes
// the bubble away. With the "assistance" preference off the text goes to
// the clue window instead of a bubble. Main thread only.
#ifndef KIV_UI_CANVAS_ASSISTANCEPATCHERCOMPONENTLISTENER_H
#define KIV_UI_CANVAS_ASSISTANCEPATCHERCOMPONENTLISTENER_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

#include "kiv/rect.h"
#include "ui/canvas/PatcherComponentListener.h"

class BoxComponent;
class MyBubbleMessageComponent;

// The invisible child of a canvas that stands for the assistance bubble
// shown over it; the bubble itself is a desktop window, made only where
// there is a display. Deleting it deletes the bubble.
class AssistanceComponent : public juce::Component {
public:
    explicit AssistanceComponent(PatcherComponent *canvas);
    ~AssistanceComponent() override;

    // Fills and shows the bubble for the canvas's hover target, when that
    // is an inlet or an outlet of a box component; nothing otherwise.
    void show();

    // What the last show gave (screen pixels): the text, the box's
    // rectangle, the point the bubble is placed at, the side preference
    // (1 right, -1 left, 0 either) and the inlet's or outlet's colour.
    // Empty until a show finds an inlet or outlet.
    const juce::String &getText() const { return text; }
    juce::Rectangle<int> getTargetRectangle() const { return target; }
    juce::Point<int> getAnchor() const { return anchor; }
    int getPreferredSide() const { return side; }
    juce::Colour getIoColour() const { return ioColour; }
    // The bubble on the desktop, when one is shown.
    MyBubbleMessageComponent *getBubble() const;

    // The side the bubble prefers when a cord is being connected: right of
    // the point (1) when the cord's rectangle starts more than 20 units
    // left of the box's left edge; left (-1) when it reaches past that
    // edge; else either (0).
    static int sideForPendingCord(const t_rect &cordBounds, double boxLeft);

private:
    PatcherComponent *canvas;
    juce::Component::SafePointer<MyBubbleMessageComponent> bubble;
    juce::String text;
    juce::Rectangle<int> target;
    juce::Point<int> anchor;
    int side = 0;
    juce::Colour ioColour;

    JUCE_DECLARE_NON_COPYABLE(AssistanceComponent)
};

class AssistancePatcherComponentListener : public PatcherComponentListener, public juce::Timer {
public:
    AssistancePatcherComponentListener() = default;
    ~AssistancePatcherComponentListener() override;

    void mouseEnterOutletArea(PatcherComponent *canvas) override;
    void mouseExitOutletArea(PatcherComponent *canvas) override;
    void mouseEnterInletArea(PatcherComponent *canvas) override;
    void mouseExitInletArea(PatcherComponent *canvas) override;
    void mouseConnectBegin(PatcherComponent *canvas) override;
    void mouseConnectEnd(PatcherComponent *canvas) override;

    // Shows the bubble of the canvas's hover target, once per entry.
    void timerCallback() override;
    // Replaces the bubble by one for the canvas (none for a null canvas or
    // one in presentation mode).
    void makeAssistanceComponent(PatcherComponent *canvas);

    AssistanceComponent *getAssistanceComponent() const { return bubble.get(); }
    bool isConnecting() const { return connecting; }

    // The clock of the entry times (systime_ms); tests set their own, null
    // puts the system's back.
    using Clock = uint32_t (*)();
    static void setClock(Clock clock);

    // The delays, in milliseconds, and how soon a return counts as quick.
    static constexpr int kDelay = 750;
    static constexpr int kQuickDelay = 200;
    static constexpr uint32_t kOutletReturnMs = 1000;
    static constexpr uint32_t kInletReturnMs = 2000;

private:
    void entered(PatcherComponent *canvas, bool outlet);
    void left();
    void deleteBubble();

    std::unique_ptr<AssistanceComponent> bubble;
    bool connecting = false;
    PatcherComponent *pendingCanvas = nullptr;
    // Compared by identity only: the box may be gone.
    const void *lastBox = nullptr;
    uint32_t lastEntryTime = 0;

    JUCE_DECLARE_NON_COPYABLE(AssistancePatcherComponentListener)
};

#endif
