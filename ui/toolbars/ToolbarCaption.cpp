/*
 * Builds, places and times the small window that names a toolbar item. A caption works out its own
 * screen rectangle when constructed, then show() either makes it appear or starts a delay. One
 * timer serves two phases: while the caption is invisible a tick makes it appear, and afterwards
 * each tick compares the mouse with the anchor. Once the mouse has left, the container is asked to
 * drop the caption, or the caption deletes itself when it has no container, which requires it to
 * live on the heap.
 */
#include "ui/toolbars/ToolbarCaption.h"

#include "graphics/display/display.h"
#include "graphics/text/jfont_internal.h"

#include <algorithm>
#include <cmath>

// ---- The container --------------------------------------------------------------------------

ToolbarCaptionContainer::~ToolbarCaptionContainer() = default;

// timerCallback() reaches this from inside the caption, so the caption can be destroyed while its
// own callback is still on the stack.
void ToolbarCaptionContainer::hideCaption() { caption.reset(); }

void ToolbarCaptionContainer::setCaption(std::unique_ptr<ToolbarCaptionComponent> c) { caption = std::move(c); }

// ---- The text -------------------------------------------------------------------------------

juce::String toolbar_captiontext(const juce::String &label, const juce::String &key)
{
    if (key.isEmpty())
        return label;
    const juce::String thin = juce::String::charToString(static_cast<juce::juce_wchar>(0x2009));
    return label + "  (" + thin + key + thin + ")";
}

// ---- The caption ----------------------------------------------------------------------------

ToolbarCaptionComponent::ToolbarCaptionComponent(ToolbarCaptionContainer *owner, const juce::String &t,
                                                 juce::Rectangle<int> a, int pos, juce::Rectangle<int> bounds,
                                                 juce::Colour tc, juce::Colour bg, bool lines)
    : container(owner), text(t), font(jfont_systemfont(12.0f, juce::Font::bold)),
      anchor(a), position(pos), textColour(tc), backgroundColour(bg), sideLines(lines)
{
    setAlwaysOnTop(true);
    setInterceptsMouseClicks(false, false);
    setWantsKeyboardFocus(false);
    const int w = widthFor(text);
    juce::Rectangle<int> r;
    // For a bottom toolbar and an anchor top of 700, the caption's top is 700 - 26 = 674, so it
    // ends where the anchor begins. At the sides it is centred vertically: an anchor at y 100 and
    // 40 high gives 100 + (40 - 26) / 2 = 107.
    switch (position) {
    case TOOLBAR_BOTTOM: r = {anchor.getCentreX() - w / 2, anchor.getY() - kHeight, w, kHeight}; break;
    case TOOLBAR_TOP: r = {anchor.getCentreX() - w / 2, anchor.getBottom(), w, kHeight}; break;
    case TOOLBAR_LEFT: r = {anchor.getRight(), anchor.getY() + (anchor.getHeight() - kHeight) / 2, w, kHeight}; break;
    default: r = {anchor.getX() - w, anchor.getY() + (anchor.getHeight() - kHeight) / 2, w, kHeight}; break;
    }
    if (!bounds.isEmpty()) {
        if (r.getX() < bounds.getX())
            r.setX(bounds.getX());
        else if (r.getRight() > bounds.getRight())
            r.setX(bounds.getRight() - r.getWidth());
        if (r.getY() < bounds.getY())
            r.setY(bounds.getY());
        else if (r.getBottom() > bounds.getBottom())
            r.setY(bounds.getBottom() - r.getHeight());
    }
    setBounds(r);
}

ToolbarCaptionComponent::~ToolbarCaptionComponent() { stopTimer(); }

int ToolbarCaptionComponent::widthFor(const juce::String &s) const
{
    // Rounding up keeps the end of the text from being cut, and 14 leaves 7 pixels on either side,
    // matching the x of 7 in paint(): a text 40.2 wide gives 41 + 14 = 55.
    return juce::roundToInt(std::ceil(font.getStringWidthFloat(s))) + 14;
}

void ToolbarCaptionComponent::setText(const juce::String &t)
{
    if (t == text)
        return;
    text = t;
    const int w = widthFor(text);
    juce::Rectangle<int> r = getBounds();
    // The edge that touches the anchor must stay put when the width changes: the left edge for a
    // left toolbar, the right edge for a right one. The others grow about their centre.
    if (position == TOOLBAR_LEFT)
        r.setWidth(w);
    else if (position == TOOLBAR_RIGHT)
        r = r.withLeft(r.getRight() - w);
    else
        r = r.withSizeKeepingCentre(w, kHeight);
    setBounds(r.withHeight(kHeight));
    repaint();
}

void ToolbarCaptionComponent::show(bool now)
{
    if (now)
        appear();
    else
        startTimer(kPendingMs);
}

// A temporary window that takes neither clicks nor keys: only with a
// display to show it on.
void ToolbarCaptionComponent::appear()
{
    if (!isOnDesktop() && kivapp_hasdisplay())
        addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks |
                     juce::ComponentPeer::windowIgnoresKeyPresses);
    setVisible(true);
    // Replaces the pending interval, so the next tick is a mouse check.
    startTimer(kCheckMs);
}

void ToolbarCaptionComponent::timerCallback()
{
    if (!isVisible()) {
        appear();
        return;
    }
    const juce::Point<int> mouse =
        mousePosition ? mousePosition() : juce::Desktop::getInstance().getMousePosition();
    if (anchor.contains(mouse))
        return;
    // No member may be touched after either branch below, because this object may be gone by then.
    stopTimer();
    if (container)
        container->hideCaption();  // deletes this caption
    else
        delete this;
}

void ToolbarCaptionComponent::paint(juce::Graphics &g)
{
    g.fillAll(backgroundColour);
    g.setColour(textColour);
    g.setFont(font);
    g.drawText(text, juce::Rectangle<int>(7, 0, std::max(0, getWidth() - 7), getHeight()),
               juce::Justification::centredLeft, false);
    if (sideLines) {
        g.setColour(juce::Colours::white);
        g.fillRect(0, 0, 1, getHeight());
        // The right line inside the caption, where it shows.
        g.fillRect(getWidth() - 1, 0, 1, getHeight());
    }
}
