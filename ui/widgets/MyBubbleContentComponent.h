// A bubble that fades in and out, removes itself after its display time
// (unless the mouse rests on it), and can follow a target component: it
// sits beside the target, moves with it, and deletes itself when the
// target is deleted, hidden or no longer showing. It shows beside a target
// only when the target is really on screen: the application in front and
// the target's four corners in the target's own window. Main thread only.
#ifndef KIV_UI_WIDGETS_MYBUBBLECONTENTCOMPONENT_H
#define KIV_UI_WIDGETS_MYBUBBLECONTENTCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/widgets/MyBubbleComponent.h"

class MyBubbleContentComponent : public MyBubbleComponent, public juce::ComponentListener, public juce::Timer {
public:
    MyBubbleContentComponent() = default;
    // Stops following the target.
    ~MyBubbleContentComponent() override;

    void setFadeTimes(int fadeInMs, int fadeOutMs);
    // Places the bubble beside the target and follows it; shows it when the
    // target is really on screen. True when shown. Asked again with the
    // target it follows: false, and nothing changes.
    bool showContentAt(juce::Component *target);
    // Fades out (over the fade-out time, when there is one) and deletes
    // the bubble at once: the fading picture is the desktop animator's.
    void fadeOutAndDelete();

    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void timerCallback() override;

    void componentMovedOrResized(juce::Component &, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted(juce::Component &) override;
    void componentVisibilityChanged(juce::Component &) override;
    void componentParentHierarchyChanged(juce::Component &) override;

    int fadeInTime = 0;     // milliseconds
    int fadeOutTime = 0;
    int displayTime = 0;    // 0: stays until removed
    bool mouseOver = false;
    juce::Component *target = nullptr;  // not owned

protected:
    // Shows the bubble: at once without a fade-in time, else fading in.
    void fadeIn();

private:
    void forgetTargetAndDelete(juce::Component &);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MyBubbleContentComponent)
};

#endif
