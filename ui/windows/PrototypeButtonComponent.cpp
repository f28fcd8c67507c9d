/*
 * Draws a numbered badge over a box and passes a click on it to the click screen. The constructor
 * measures the number's text once; that size and the box's rectangle give the badge its canvas
 * bounds, worked out again when the box component moves or resizes. The mouse callbacks keep the
 * hover and pressed flags that paint reads, and the release ends by handing the box to the screen.
 * The box may go away before the badge, so code after construction reaches it through boxRef.
 */
#include "ui/windows/PrototypeButtonComponent.h"

#include <cstdio>

#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/ZoomController.h"
#include "ui/console/jclue.h"
#include "ui/view/BoxComponent.h"
#include "ui/windows/JPatcherHolderComponent.h"

namespace {

juce::String number_text(long n)
{
    char text[32];
    std::snprintf(text, sizeof text, "%ld", n);
    return text;
}

// Runs in the base class initialiser, before the members are set, so it takes the box as an
// argument. The result is null without a box or an enclosing PatcherComponent.
ZoomController *zoom_of(BoxComponent *box)
{
    PatcherComponent *canvas = box ? box->findParentComponentOfClass<PatcherComponent>() : nullptr;
    return canvas ? canvas->getZoomController() : nullptr;
}

}  // namespace

PrototypeButtonComponent::PrototypeButtonComponent(BoxComponent *b, long n, PatcherClickScreen *s)
    : ZoomableComponent(zoom_of(b)), box(b), screen(s), number(n), boxRef(b)
{
    calculateSize();
    shadow.setShadowProperties(juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 2, {0, 0}));
    setComponentEffect(&shadow);
    setInterceptsMouseClicks(true, false);
    if (box)
        box->addComponentListener(this);
}

PrototypeButtonComponent::~PrototypeButtonComponent()
{
    // The component base keeps a plain pointer to shadow, a member destroyed before that base, so
    // it is detached first.
    setComponentEffect(nullptr);
    if (BoxComponent *b = boxRef.getComponent())
        b->removeComponentListener(this);
}

juce::Font PrototypeButtonComponent::buttonFont() { return juce::Font("Arial", 14.0f, juce::Font::bold); }

void PrototypeButtonComponent::calculateSize()
{
    const juce::Font font = buttonFont();
    textWidth = font.getStringWidth(number_text(number));
    textHeight = juce::roundToInt(font.getHeight());
}

// Text 8 wide and 16 high gives a 22 by 22 badge; over a box at x 100, y 50, width 60 it lands at
// x 119, y 39.
void PrototypeButtonComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    width = textWidth + 14;
    height = textHeight + 6;
    const t_rect r = boxRef ? boxRef->getBoxRect() : t_rect{};
    x = r.x + r.width / 2 - width / 2;
    y = r.y - height / 2;
}

void PrototypeButtonComponent::componentMovedOrResized(juce::Component &, bool, bool) { updateComponentBounds(); }

void PrototypeButtonComponent::paint(juce::Graphics &g, const juce::AffineTransform &)
{
    const float zoom = getZoomController() ? static_cast<float>(getZoomController()->getZoomFactor()) : 1.0f;
    // Everything below is drawn in unzoomed units, so area repeats the 14 and 6 of
    // getBoundsCanvasRelative and must change with them.
    g.addTransform(juce::AffineTransform::scale(zoom));
    if (pressed)
        g.setOrigin(1, 1);
    const juce::Rectangle<float> area(0, 0, static_cast<float>(textWidth + 14), static_cast<float>(textHeight + 6));
    g.setColour(hover ? fill.darker(0.4f) : fill);
    g.fillEllipse(area);
    g.setColour(juce::Colours::white);
    g.setFont(buttonFont());
    g.drawText(number_text(number), area, juce::Justification::centred, false);
}

void PrototypeButtonComponent::mouseEnter(const juce::MouseEvent &)
{
    hover = true;
    repaint();
    // The clue window's stored messages come with the documentation; until
    // then the button's clue ("protobutton" of "objectpalette") has no text.
}

void PrototypeButtonComponent::mouseExit(const juce::MouseEvent &)
{
    hover = false;
    repaint();
    jclue_clear();
}

void PrototypeButtonComponent::mouseDown(const juce::MouseEvent &)
{
    pressed = true;
    repaint();
}

void PrototypeButtonComponent::mouseUp(const juce::MouseEvent &event)
{
    pressed = false;
    repaint();
    // A drag that ends anywhere is no click. The screen deletes this button:
    // nothing of it is used after.
    if (!event.mouseWasClicked() || !contains(event.getPosition()) || !screen)
        return;
    BoxComponent *b = boxRef.getComponent();
    PatcherClickScreen *s = screen;
    // Called through the local copy, so that the repaint reads no member of a deleted button; a
    // zero result leaves the screen untouched.
    if (s->buttonClicked(b ? b->getBox() : nullptr) != 0)
        s->repaint();
}
