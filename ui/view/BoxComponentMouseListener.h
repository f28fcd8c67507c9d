// Tells the patcher's box listeners of the mouse over a box: entering,
// moving, leaving, pressing, dragging and releasing, each with the point in
// box coordinates. It listens to the box component and every component
// inside it (the text field, a contained editor), so the listeners hear
// the mouse wherever it is over the box. Double clicks and the wheel are
// not told.
#ifndef KIV_UI_VIEW_BOXCOMPONENTMOUSELISTENER_H
#define KIV_UI_VIEW_BOXCOMPONENTMOUSELISTENER_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/symbol.h"

class BoxComponent;

class BoxComponentMouseListener final : public juce::MouseListener {
public:
    // Listens to the target (the box component when null), and to its
    // children too when nested.
    BoxComponentMouseListener(BoxComponent *box, juce::Component *target, bool nested);
    ~BoxComponentMouseListener() override;

    void mouseEnter(const juce::MouseEvent &event) override;
    void mouseMove(const juce::MouseEvent &event) override;
    void mouseExit(const juce::MouseEvent &event) override;
    void mouseDown(const juce::MouseEvent &event) override;
    void mouseDrag(const juce::MouseEvent &event) override;
    void mouseUp(const juce::MouseEvent &event) override;

private:
    void tell(const juce::MouseEvent &event, t_symbol *message);

    BoxComponent *box;
    juce::Component::SafePointer<juce::Component> target;
};

#endif
