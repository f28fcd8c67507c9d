// A component shown clipped to a path: its content lies in a holder of the
// clipped component's, on the desktop while the clipped component sits in
// a window there, through a peer that answers as the clipped component
// (its repaints, screen place and focus are the clipped component's) but
// is no window of its own; the holder is
// painted through an image into the path, which is then outlined 5 pixels
// wide in the theme colour "formatpalette_background". Only points inside
// the path hit the component; mouse events there reach the content's
// component under the point, wheel events go on to the parent. Main thread
// only.
#ifndef KIV_UI_WIDGETS_CLIPPEDTOPATHCOMPONENT_H
#define KIV_UI_WIDGETS_CLIPPEDTOPATHCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "ui/windows/ClippedToPathPeer.h"

class ClippedToPathComponent : public juce::Component {
public:
    ClippedToPathComponent();
    ~ClippedToPathComponent() override;

    // The content (not owned; null removes it), laid out to fill.
    void setContentComponent(juce::Component *content);
    juce::Component *getContentComponent() const { return content; }
    void setClippingPath(const juce::Path &path);
    const juce::Path &getClippingPath() const { return path; }
    bool isComponentContentComponentOrHolderComponent(const juce::Component *c) const;
    PeerHolderComp *getHolder() const { return holder.get(); }

    void paint(juce::Graphics &g) override;
    void resized() override;
    void parentHierarchyChanged() override;
    bool hitTest(int x, int y) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;

    static constexpr float kOutlineWidth = 5.0f;

private:
    enum class Kind { down, up, drag, move, enter, exit };
    void pass(const juce::MouseEvent &e, Kind kind);
    // The holder is on the desktop while this component sits in a window,
    // and leaves it before the toolkit's desktop goes.
    void placeHolder();
    void holderOffDesktop();
    class DesktopGoing;
    friend class DesktopGoing;

    std::unique_ptr<PeerHolderComp> holder;
    DesktopGoing *going = nullptr;
    juce::Component *content = nullptr;
    juce::Component::SafePointer<juce::Component> pressed;
    juce::Path path;
};

#endif
