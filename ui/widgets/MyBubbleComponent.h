// A callout bubble: a small floating window beside the mouse or beside a
// component (assistance, read-outs while moving boxes, probes, values), a
// rounded body with an optional arrow whose tip points at its target, and
// content its subclass paints inside the body. It sizes itself from its
// content and places itself beside a rectangle or near a point, all in
// screen coordinates; nothing holds it inside the screen, so a bubble
// larger than the room on its side runs past the edge.
//
// Whoever makes a bubble adds it to the desktop as a temporary window that
// takes no key presses (and, for a bubble that must not catch the mouse,
// no clicks) before showing it. Main thread only.
#ifndef KIV_UI_WIDGETS_MYBUBBLECOMPONENT_H
#define KIV_UI_WIDGETS_MYBUBBLECOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

class MyBubbleComponent : public juce::Component {
public:
    // Always on top; clicks pass through it and its children.
    MyBubbleComponent();
    ~MyBubbleComponent() override;

    // The size of what the subclass paints inside the body.
    virtual void getContentSize(int &width, int &height) = 0;
    // Paints the content, the origin at the content's corner, clipped to
    // it (and the extra body height below it).
    virtual void paintContent(juce::Graphics &g, int width, int height) = 0;

    void setRound(double cornerSize);
    // A gradient from top to bottom instead of the theme's background, and
    // the outline's colour.
    void setColours(juce::Colour top, juce::Colour bottom, juce::Colour outline);
    void setShowArrow(bool show);

    // Beside the rectangle: on the side with the most room (below when
    // the room above and below is equal and the most), the arrow's tip the
    // distance from target off its edge.
    void setPosition(juce::Rectangle<int> target);
    // Near the point (x, y), above or below the rectangle and left or
    // right of the point.
    void setPosition(int x, int y, juce::Rectangle<int> target);
    // Builds the outline (and the marker) for the tip and the content's
    // rectangle, in screen coordinates, and takes their bounds and margin
    // as the component's.
    void updatePathAndBounds(juce::Point<int> tip, juce::Rectangle<int> contentArea);

    void paint(juce::Graphics &g) override;

    // Callers set these directly; the placements and the outline read them.
    juce::Rectangle<int> content;   // the content's place in the component
    juce::Path bodyPath;            // body and arrow, in component coordinates
    float cornerSize = 3.0f;
    int horizontalInset = 16;       // added to the content's size
    int verticalInset = 16;
    int distanceFromTarget = 10;    // between the target rectangle and the tip
    // A circle round the tip, counted in the bounds; this class never
    // paints it.
    bool showMarker = false;
    float markerRadius = 0.0f;
    juce::Path markerPath;
    juce::Colour markerColour = juce::Colours::red.withAlpha(0.3f);
    float margin = 3.0f;            // room round the outline, in whole pixels
    int extraBodyHeight = 0;        // body below the content (arrow placement and clip)
    int minimumWidth = 0;           // 0: none
    bool paintBubble = true;        // false: positions itself, paints nothing
    int preferredSide = 0;          // point placement: 0 automatic, 1 right, -1 left
    bool showArrow = false;
    juce::Colour topColour, bottomColour, outlineColour;
    bool customColours = false;
    // Point placement centred over the rectangle, below it when it fits.
    bool centreOverRectangle = false;

    // The theme's body colour (without custom colours) and its message
    // colour, as they are now; a theme without one gives the last.
    static juce::Colour backgroundColour();
    static juce::Colour messageColour();

protected:
    // The content's size with the insets and the minimum width.
    juce::Point<int> sizeWithInsets();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MyBubbleComponent)
};

#endif
