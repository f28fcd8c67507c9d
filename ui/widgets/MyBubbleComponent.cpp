/*
 * Works out where a callout bubble goes and draws its body. Either setPosition overload gets a
 * size from sizeWithInsets, chooses sides within the display's work area and hands a tip and a
 * content rectangle, both in screen coordinates, to updatePathAndBounds. That builds the paths,
 * moves them into component coordinates and sets the bounds, so paint only has to draw what is
 * stored. Fields that shape the outline, such as the corner size or the margin, take effect at the
 * next placement.
 */
#include "ui/widgets/MyBubbleComponent.h"

#include "graphics/menu/lookandfeel.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/jcolor.h"
#include "kiv/symbol.h"

namespace {

// The bubbles' theme colours, shared by every bubble: each looked up when
// used; a theme without one keeps the last (main thread).
struct BubbleColours {
    juce::Colour assistanceBackground{0xFFDEDEDE};
    juce::Colour assistanceText{0xFF1A1A1A};
};

BubbleColours s_bubble;

// Stores the theme's colour in kept when the lookup answers 0 and returns kept either way. Until a
// first lookup succeeds, the initial values in BubbleColours are what callers get.
juce::Colour themeColourKept(const char *id, juce::Colour &kept)
{
    // Needed only for the call: the return code decides, and the colour itself is read through
    // KivLookAndFeel.
    t_jrgba defined{};
    if (jcolor_getcolor(gensym(id), &defined, nullptr) == 0)
        kept = KivLookAndFeel::themeColour(id);
    return kept;
}

// The work area (the display less menu bar and panels) of the display that
// holds the point, or the nearest one; empty without a display.
juce::Rectangle<int> workAreaAt(juce::Point<int> p)
{
    const juce::Displays::Display *d = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(p);
    return d ? d->userArea : juce::Rectangle<int>();
}

juce::Rectangle<int> roundedBounds(const juce::Path &path)
{
    // Position and size are rounded separately, so the right edge can fall short of the path: x
    // 10.4 and width 20.4 give 10 to 30 for a path that ends at 30.8. The default margin of 3
    // takes up the difference.
    const juce::Rectangle<float> b = path.getBounds();
    return {juce::roundToInt(b.getX()), juce::roundToInt(b.getY()), juce::roundToInt(b.getWidth()),
            juce::roundToInt(b.getHeight())};
}

// The gap between the tip and the body.
constexpr int kTipGap = 6;
// The point placement's gaps: body to rectangle, content to point, tip to point.
constexpr int kPointGap = 8;
constexpr int kPointSide = 15;
constexpr int kPointTip = 5;

}  // namespace

MyBubbleComponent::MyBubbleComponent()
{
    // Read once, at 40% opacity; setColours replaces it. The body colour, by contrast, is looked
    // up at each paint.
    outlineColour = findColour(juce::TooltipWindow::textColourId).withAlpha(0.4f);
    setAlwaysOnTop(true);
    setInterceptsMouseClicks(false, false);
}

MyBubbleComponent::~MyBubbleComponent() = default;

juce::Colour MyBubbleComponent::backgroundColour()
{
    return themeColourKept("toolbar_background_active", s_bubble.assistanceBackground);
}

juce::Colour MyBubbleComponent::messageColour()
{
    return themeColourKept("kivwindow_posttext", s_bubble.assistanceText);
}

void MyBubbleComponent::setRound(double size) { cornerSize = static_cast<float>(size); }

// Only stores the colours: a bubble already on screen needs a repaint to show them.
void MyBubbleComponent::setColours(juce::Colour top, juce::Colour bottom, juce::Colour outline)
{
    topColour = top;
    bottomColour = bottom;
    outlineColour = outline;
    customColours = true;
}

void MyBubbleComponent::setShowArrow(bool show) { showArrow = show; }

// The minimum applies after the inset: content 50 wide with an inset of 16 makes 66, and a
// minimumWidth of 80 raises that to 80, not 96.
juce::Point<int> MyBubbleComponent::sizeWithInsets()
{
    int w = 0, h = 0;
    getContentSize(w, h);
    w += horizontalInset;
    h += verticalInset;
    if (minimumWidth > 0 && w < minimumWidth)
        w = minimumWidth;
    return {w, h};
}

// Example: a target at (100, 100), 50 by 20, in a work area of 1000 by 800 from the origin has 100
// left, 850 right, 100 above and 680 below. The right side wins, the tip lands at (160, 110) and
// the body starts at x 166.
void MyBubbleComponent::setPosition(juce::Rectangle<int> r)
{
    KIV_ASSERT_MAIN_THREAD();
    showMarker = false;
    const juce::Point<int> size = sizeWithInsets();
    // h2 is the full body height, used for centring and for clearing the target from above. Only h
    // is passed on, because updatePathAndBounds adds extraBodyHeight itself.
    const int w = size.x, h = size.y, h2 = h + extraBodyHeight;
    const juce::Rectangle<int> area = workAreaAt(r.getCentre());
    const int left = r.getX() - area.getX(), right = area.getRight() - r.getRight();
    const int above = r.getY() - area.getY(), below = area.getBottom() - r.getBottom();
    const int d = distanceFromTarget;
    juce::Point<int> tip;
    juce::Point<int> at;
    // Ties go below, and to the vertical sides before the horizontal ones.
    if (left > right && left > above && left > below) {
        tip = {r.getX() - d, r.getCentreY()};
        at = {tip.x - kTipGap - w, tip.y - h2 / 2};
    } else if (right > above && right > below) {
        tip = {r.getRight() + d, r.getCentreY()};
        at = {tip.x + kTipGap, tip.y - h2 / 2};
    } else if (above > below) {
        tip = {r.getCentreX(), r.getY() - d};
        at = {r.getCentreX() - w / 2, tip.y - kTipGap - h2};
    } else {
        tip = {r.getCentreX(), r.getBottom() + d};
        at = {r.getCentreX() - w / 2, tip.y + kTipGap};
    }
    updatePathAndBounds(tip, {at.x, at.y, w, h});
}

void MyBubbleComponent::setPosition(int x, int y, juce::Rectangle<int> r)
{
    KIV_ASSERT_MAIN_THREAD();
    const juce::Rectangle<int> area = workAreaAt({x, y});
    const juce::Point<int> size = sizeWithInsets();
    const int w = size.x, h = size.y;
    juce::Point<int> at, tip;
    // Below the rectangle if the body fits, otherwise above without a further test. With the work
    // area ending at 800, a height of 40 and a rectangle ending at 760, 760 + 8 + 40 is 808, so it
    // goes above.
    if (centreOverRectangle) {
        at.x = r.getCentreX() - w / 2;
        if (r.getBottom() + kPointGap + h <= area.getBottom()) {
            at.y = r.getBottom() + kPointGap;
            tip = {x, y};
        } else {
            at.y = r.getY() - kPointGap - h;
            tip = {x, r.getY()};
        }
        updatePathAndBounds(tip, {at.x, at.y, w, h});
        return;
    }
    // Above when the point is in the rectangle's upper half and there is room, or when the space
    // under the point is too short. The body is offset from the rectangle, the tip from the point.
    const bool above = (r.getCentreY() > y && r.getY() - h - kPointGap > area.getY()) ||
                       y + h + kPointGap > area.getBottom();
    at.y = above ? r.getY() - kPointGap - h : r.getBottom() + kPointGap;
    tip.y = above ? y - kPointTip : y + kPointTip;
    // A preference of 1 still yields to the left side when the right lacks room, while -1 always
    // ends up left. With x 100, w 200 and a work area from 0 to 1000, the left would need 215, so
    // the body starts at 115 and the tip is at 105.
    bool leftSide = r.getCentreX() > x && area.getX() + w + kPointSide < x && preferredSide != 1;
    if (!leftSide)
        leftSide = !(x + w + kPointSide <= area.getRight() && preferredSide != -1);
    at.x = leftSide ? x - w - kPointSide : x + kPointSide;
    tip.x = leftSide ? x - kPointTip : x + kPointTip;
    updatePathAndBounds(tip, {at.x, at.y, w, h});
}

// Takes screen coordinates and leaves content and both paths in component coordinates.
void MyBubbleComponent::updatePathAndBounds(juce::Point<int> tip, juce::Rectangle<int> c)
{
    content = c;
    bodyPath.clear();
    markerPath.clear();
    const bool marked = showMarker && markerRadius != 0.0f;
    if (marked)
        markerPath.addEllipse(static_cast<float>(tip.x) - markerRadius, static_cast<float>(tip.y) - markerRadius,
                              2 * markerRadius, 2 * markerRadius);
    if (showArrow) {
        const juce::Rectangle<int> body(c.getX(), c.getY(), c.getWidth(), c.getHeight() + extraBodyHeight);
        const juce::Rectangle<int> point(tip.x, tip.y, 1, 1);
        // addBubble draws an arrow only to a tip inside the largest area it is given, so one pixel
        // at the tip is joined to the body.
        const juce::Rectangle<int> most = body.isEmpty() ? point : body.getUnion(point);
        bodyPath.addBubble(body.toFloat(), most.toFloat(), tip.toFloat(), cornerSize, 6.0f);
    } else {
        bodyPath.addRoundedRectangle(c.toFloat(), cornerSize);
    }
    juce::RectangleList<int> all(roundedBounds(bodyPath));
    if (marked)
        all.add(roundedBounds(markerPath));
    const juce::Rectangle<int> b = all.getBounds();
    const int m = juce::roundToInt(margin);
    // Puts the outline's corner at (m, m): with bounds from x 160 and a margin of 3, the component
    // sits at 157 and everything moves by -157. Paths and content must move by the same amount or
    // the text leaves the body.
    const auto shift = juce::AffineTransform::translation(static_cast<float>(m - b.getX()),
                                                          static_cast<float>(m - b.getY()));
    bodyPath.applyTransform(shift);
    markerPath.applyTransform(shift);
    content.translate(m - b.getX(), m - b.getY());
    setBounds(b.getX() - m, b.getY() - m, std::max(0, b.getWidth() + 2 * m), std::max(0, b.getHeight() + 2 * m));
    // setBounds alone repaints nothing when the bounds are unchanged, though the arrow or the
    // content may differ.
    repaint();
}

void MyBubbleComponent::paint(juce::Graphics &g)
{
    if (!paintBubble)
        return;
    if (customColours) {
        const juce::Rectangle<float> b = bodyPath.getBounds();
        g.setGradientFill(juce::ColourGradient(topColour, 0.0f, b.getY(), bottomColour, 0.0f, b.getBottom(), false));
    } else {
        g.setColour(backgroundColour());
    }
    g.fillPath(bodyPath);
    g.setColour(outlineColour);
    g.strokePath(bodyPath, juce::PathStrokeType(1.33f));
    // The origin moves before the state is saved, so restoreState lifts only the clip that keeps
    // the subclass inside the body.
    g.setOrigin(content.getPosition());
    g.saveState();
    g.reduceClipRegion(0, 0, content.getWidth(), content.getHeight() + extraBodyHeight);
    paintContent(g, content.getWidth(), content.getHeight());
    g.restoreState();
}
