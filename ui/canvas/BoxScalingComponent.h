// A frame with eight handles around several boxes of a canvas: dragging a
// handle scales the boxes as a group (their positions, and their sizes and
// font sizes unless spacing is asked for), the inside moves them. In its
// third mode it is a small frame at the last press that takes and selects
// the boxes below and right of it: its inside moves them with it, a
// handle moves them and sizes the frame. Each drag
// is one undoable step of the canvas's move, from its first moved step to
// the release; a click opens none. Box groups use it as their frame. Main
// thread only.
#ifndef KIV_UI_CANVAS_BOXSCALINGCOMPONENT_H
#define KIV_UI_CANVAS_BOXSCALINGCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "ui/canvas/ZoomableComponent.h"

class MyBubbleMessageComponent;
class PatcherComponent;

class BoxScalingComponent : public ZoomableComponent {
public:
    // 0 scales the boxes, 1 scales their spacing (Command swaps the two),
    // 2 moves the boxes below and right of a point.
    enum Mode : int { ScaleObjects = 0, ScaleSpacing = 1, MoveBelowAndRight = 2 };

    BoxScalingComponent(PatcherComponent *canvas, Mode mode, long count, t_atom *boxes, bool add);
    ~BoxScalingComponent() override;

    Mode getScaleMode() const { return mode; }
    // The boxes handled from now on (nothing in mode 2).
    void updateBoxes(long count, t_atom *boxes);
    // Mode 2: takes every box whose point at 66 % of its width and height
    // lies right of and below the frame's top-left corner, and selects
    // exactly those.
    void selectObjectsBelowAndToTheRight();
    long getNumBoxes() const { return static_cast<long>(boxes.size()); }
    // The handle under a component pixel: a SizingMode of the canvas (0-7
    // the handles clockwise from the top-left, 8 inside, 9 none), reckoned
    // in single precision.
    int sizingModeForPosition(int x, int y) const;
    t_rect getSpan() const { return span; }
    bool isDragging() const { return started; }
    // The text the drag shows (empty while none runs), and the bubble it
    // is shown in while "layoutbubbles" is on (null without a display).
    juce::String getDragText() const { return dragText; }
    MyBubbleMessageComponent *getBubble() const;
    // Makes the bubble anew; shows a text around a canvas rectangle in it,
    // remaking it when it has gone.
    void makeScaleAssistanceComponent();
    void showScaleAssistanceComponentAt(const t_rect *rect, const char *text);

    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    bool hitTest(int x, int y) override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;

    static constexpr double kMargin = 6;
    static constexpr float kHandleSize = 6;

protected:
    void setFixedColour(juce::Colour c)
    {
        fixedColourOn = true;
        fixedColour = c;
    }
    void setShowHandles(bool on) { showHandles = on; }
    bool getShowHandles() const { return showHandles; }
    void setCanMove(bool on) { canMove = on; }
    PatcherComponent *canvasOf() const { return canvas.getComponent(); }
    // The boxes' colour-contrasting frame colour (before alpha).
    juce::Colour contrastingColour() const;

private:
    void moveStep(const juce::MouseEvent &e);
    void scaleStep(const juce::MouseEvent &e);
    void initMidpoints();
    void showDragText();

    juce::Component::SafePointer<PatcherComponent> canvas;
    Mode mode;
    std::vector<t_atom> boxes;
    std::vector<t_atom> cords;
    std::vector<std::vector<t_atom>> midpoints;
    bool midpointsRead = false;
    t_rect span{};
    t_rect startSpan{};
    bool started = false;
    int grabbed = 9;
    juce::Point<int> lastStep;
    bool fixedColourOn = false;
    juce::Colour fixedColour;
    bool showHandles = true;
    bool canMove = true;
    juce::String dragText;
    juce::Component::SafePointer<MyBubbleMessageComponent> bubble;

    JUCE_DECLARE_NON_COPYABLE(BoxScalingComponent)
};

#endif
