// The holder of path-clipped content and its window peer: the content of a
// clipped component lies in a holder put on the desktop, whose peer is no
// native window but answers through the clipped component: its place on
// the screen, point conversions, hit tests and repaints are the clipped
// component's, focus goes to the clipped component's own window, and
// requests to show, move, minimise or raise are ignored. So
// the content believes it sits in a window of its own (it shows, knows
// where it is on the screen, and its repaints reach the clipped component)
// while it is drawn inside another. Main thread only.
#ifndef KIV_UI_WINDOWS_CLIPPEDTOPATHPEER_H
#define KIV_UI_WINDOWS_CLIPPEDTOPATHPEER_H

#include <juce_gui_basics/juce_gui_basics.h>

class PeerHolderComp : public juce::Component {
public:
    // holder: the clipped component that shows this one's content.
    explicit PeerHolderComp(juce::Component &holder) : holder(holder) {}

    juce::Component &getHolder() const { return holder; }

    // The wheel passes through the clipped content to the clipped
    // component's parent, so a surrounding viewport scrolls.
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;
    juce::ComponentPeer *createNewPeer(int styleFlags, void *nativeWindowToAttachTo) override;

private:
    juce::Component &holder;
};

class ClippedToPathPeer : public juce::ComponentPeer {
public:
    ClippedToPathPeer(juce::Component &component, juce::Component &holder)
        : juce::ComponentPeer(component, 0), holder(holder)
    {
    }

    void *getNativeHandle() const override { return nullptr; }
    void setVisible(bool) override {}
    void setTitle(const juce::String &) override {}
    void setBounds(const juce::Rectangle<int> &, bool) override {}
    juce::Rectangle<int> getBounds() const override { return holder.getScreenBounds(); }
    juce::Point<float> localToGlobal(juce::Point<float> p) override { return holder.localPointToGlobal(p); }
    juce::Point<float> globalToLocal(juce::Point<float> p) override { return holder.getLocalPoint(nullptr, p); }
    void setMinimised(bool) override {}
    // The content shows exactly while the clipped component does: a window
    // taken off the desktop tells none of its children, so the holder's
    // showing is asked of the clipped component each time.
    bool isMinimised() const override { return !holder.isShowing(); }
    void setFullScreen(bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon(const juce::Image &) override {}
    bool contains(juce::Point<int> p, bool) const override { return holder.hitTest(p.x, p.y); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return OptionalBorderSize{juce::BorderSize<int>()}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop(bool) override { return true; }
    void toFront(bool) override {}
    void toBehind(juce::ComponentPeer *) override {}
    bool isFocused() const override;
    void grabFocus() override;
    void textInputRequired(juce::Point<int> p, juce::TextInputTarget &target) override;
    void repaint(const juce::Rectangle<int> &area) override { holder.repaint(area); }
    void performAnyPendingRepaintsNow() override {}
    void setAlpha(float) override {}
    juce::StringArray getAvailableRenderingEngines() override;

private:
    juce::Component &holder;
};

#endif
