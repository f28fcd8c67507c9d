// A grow handle of a selected box: which box it sizes and in which
// directions (sizing modes 0 top-left, 1 top, 2 top-right, 3 right, 4
// bottom-right, 5 bottom, 6 bottom-left, 7 left; 8 a move, 9 none). The
// canvas keeps one per handle the selection asks for; until handles are
// dragged they are inert (not shown). Main thread only.
#ifndef KIV_UI_CANVAS_BOXSIZINGCOMPONENT_H
#define KIV_UI_CANVAS_BOXSIZINGCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

class BoxComponent;

class BoxSizingComponent : public juce::Component {
public:
    BoxSizingComponent(BoxComponent *box, int horizontalMode, int verticalMode)
        : box(box), horizontalMode(horizontalMode), verticalMode(verticalMode)
    {
        setInterceptsMouseClicks(false, false);
    }

    BoxComponent *getBoxComponent() const { return box; }
    int getHorizontalMode() const { return horizontalMode; }
    int getVerticalMode() const { return verticalMode; }

private:
    BoxComponent *box;
    int horizontalMode;
    int verticalMode;
};

#endif
