// The round badge over a box of a patcher holder: it shows the number the
// holder's client gave for the box, centred on the box's top edge, and a
// click on it (not a drag) sends the client "specialclick". Main thread
// only.
#ifndef KIV_UI_WINDOWS_PROTOTYPEBUTTONCOMPONENT_H
#define KIV_UI_WINDOWS_PROTOTYPEBUTTONCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/canvas/ZoomableComponent.h"
#include "ui/view/BoxComponent.h"

class PatcherClickScreen;

class PrototypeButtonComponent : public ZoomableComponent, public juce::ComponentListener {
public:
    PrototypeButtonComponent(BoxComponent *box, long number, PatcherClickScreen *screen);
    ~PrototypeButtonComponent() override;

    // The font the number is shown in (its family may be the toolkit's
    // substitute where "Arial" is missing).
    static juce::Font buttonFont();
    void calculateSize();
    int getTextWidth() const { return textWidth; }
    int getTextHeight() const { return textHeight; }
    long getNumber() const { return number; }
    BoxComponent *getBoxComponent() const { return boxRef.getComponent(); }
    bool isHovered() const { return hover; }
    bool isPressed() const { return pressed; }

    void mouseEnter(const juce::MouseEvent &event) override;
    void mouseExit(const juce::MouseEvent &event) override;
    void mouseDown(const juce::MouseEvent &event) override;
    void mouseUp(const juce::MouseEvent &event) override;
    using ZoomableComponent::paint;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void componentMovedOrResized(juce::Component &component, bool wasMoved, bool wasResized) override;

private:
    int textWidth = 0;
    int textHeight = 0;
    juce::Colour fill{102, 124, 46};
    bool hover = false;
    bool pressed = false;
    BoxComponent *box;
    juce::DropShadowEffect shadow;
    PatcherClickScreen *screen;
    long number;
    juce::Component::SafePointer<BoxComponent> boxRef;
};

#endif
