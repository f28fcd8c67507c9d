// The canvas listener that snaps moved and sized boxes: to the edges and
// centres of other boxes, to the inlet or outlet a straight cord joins, to
// a margin beside neighbours, or to the grid; it draws alignment guides
// for what it snapped to and shows the displacement and size, in a bubble
// by the boxes or in the clue window. Main thread only.
#ifndef KIV_UI_CANVAS_SIZINGPATCHERCOMPONENTLISTENER_H
#define KIV_UI_CANVAS_SIZINGPATCHERCOMPONENTLISTENER_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kiv/atom.h"
#include "kiv/object.h"
#include "ui/canvas/CanvasOverlays.h"
#include "ui/canvas/PatcherComponentListener.h"

class MyBubbleMessageComponent;

class SizingPatcherComponentListener : public PatcherComponentListener, private juce::Timer {
public:
    // Snap flags: one bit per edge that may move, 16 for a whole-box move.
    enum SnapFlags : int { SnapLeft = 1, SnapTop = 2, SnapRight = 4, SnapBottom = 8, SnapWhole = 16,
                           SnapMove = 19 };
    // The flags of a sizing mode (corners and edges clockwise from the
    // top-left, 0-7).
    static int snapFlagsForSizingMode(int mode);
    // How long guides stay after a move or sizing by keys (ms).
    static constexpr int kGuideTime = 950;

    SizingPatcherComponentListener() = default;
    ~SizingPatcherComponentListener() override;

    void moveBoxBegin(PatcherComponent *canvas, bool byMouse) override;
    void movedBox(PatcherComponent *canvas) override;
    void moveBoxEnd(PatcherComponent *canvas) override;
    void sizeBoxBegin(PatcherComponent *canvas, bool byMouse) override;
    void sizedBox(PatcherComponent *canvas) override;
    void sizeBoxEnd(PatcherComponent *canvas) override;
    void sizeOpenRectBegin(PatcherComponent *canvas) override;
    void sizedOpenRect(PatcherComponent *canvas) override;
    void sizeOpenRectEnd(PatcherComponent *canvas) override;

    // Snaps the boxes as the reference box snaps (the step a move or a
    // sizing runs after each displacement); by mouse the boxes move, by
    // keys only the guides show.
    void snapBoxes(PatcherComponent *canvas, long count, t_atom *boxes, t_object *reference, int flags);

    // The guides shown (null: none), and the last readout text.
    AlignmentGuideComponent *getVerticalGuide() const { return verticalGuide.get(); }
    AlignmentGuideComponent *getHorizontalGuide() const { return horizontalGuide.get(); }
    const juce::String &getLastReadout() const { return lastReadout; }
    MyBubbleMessageComponent *getBubble() const;
    bool isMoving() const { return moving; }

private:
    void timerCallback() override;
    void makeAssistanceComponent();
    void removeBubble();
    void showAt(PatcherComponent *canvas, const t_rect &rect, const juce::String &text);
    void readout(PatcherComponent *canvas, const juce::String &text, const char *title, bool bubbleAllowed,
                 const t_rect &span);
    void beginGesture(PatcherComponent *canvas, bool byMouse);
    void endGesture(PatcherComponent *canvas);

    juce::Component::SafePointer<MyBubbleMessageComponent> bubble;
    PatcherComponent *canvas = nullptr;
    bool moving = false;
    bool sizing = false;
    bool byMouse = false;
    std::unique_ptr<AlignmentGuideComponent> verticalGuide;
    std::unique_ptr<AlignmentGuideComponent> horizontalGuide;
    int guideTime = kGuideTime;
    juce::String lastReadout;
};

#endif
