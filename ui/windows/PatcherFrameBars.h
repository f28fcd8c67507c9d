// The pieces a patcher window's frame is laid out from: the bar slots that
// slide the find bar and the message bar in under the top toolbar, the
// positioner that glues a slot to its neighbours, the drawer on the right
// and the divider the user drags to size it. Main thread only.
#ifndef KIV_UI_WINDOWS_PATCHERFRAMEBARS_H
#define KIV_UI_WINDOWS_PATCHERFRAMEBARS_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kiv/object.h"

class PatcherFrameComponent;
class PatcherFrameBarContainerComponent;

// Keeps one edge of a slot on an edge of a reference component, following
// the reference wherever it moves. Kinds: 0 the right edge on the
// reference's left, 1 the left edge on its right, 2 the bottom edge on its
// top, 3 the top edge on its bottom; keepSize moves the slot, else the
// edge alone moves. The offset shifts the edge (a hidden slot hangs its own
// height above its place).
class ComponentPositioner final : public juce::ComponentListener {
public:
    ComponentPositioner(juce::Component *reference, PatcherFrameBarContainerComponent *target, unsigned kind,
                        bool keepSize);
    ~ComponentPositioner() override;
    void componentMovedOrResized(juce::Component &, bool, bool) override;
    void updateBounds();
    // The bounds the kind gives a target at `target` for a reference at `reference`.
    static juce::Rectangle<int> place(juce::Rectangle<int> target, juce::Rectangle<int> reference, unsigned kind,
                                      bool keepSize, int offset);

    juce::Component::SafePointer<juce::Component> reference;
    PatcherFrameBarContainerComponent *const target;
    const unsigned kind;
    const bool keepSize;
    int offset = 0;
};

// One slot under the top toolbar: as wide as the room between the left and
// right toolbars, hanging under the component above it. The bar belongs to
// the frame; a slot that loses its bar keeps its last picture so that it
// still shows while it slides away.
class PatcherFrameBarContainerComponent final : public juce::Component {
public:
    PatcherFrameBarContainerComponent(PatcherFrameComponent *frame, juce::Component *above, juce::Component *bar);
    ~PatcherFrameBarContainerComponent() override;

    void setBarComponent(juce::Component *bar);
    juce::Component *getBarComponent() const { return bar; }
    bool isShown() const { return shown; }
    // Its height while it holds a bar and is shown, else 0.
    int extent() const { return bar && shown ? getHeight() : 0; }
    // Shows or hides the slot, sliding it to its place over ms
    // milliseconds (0: at once) with the given start and end speeds.
    void setShown(bool show, int ms, double startSpeed, double endSpeed);
    void repositionAll();
    ComponentPositioner &abovePositioner() { return *above; }
    const juce::Image &getSnapshot() const { return snapshot; }

    void paint(juce::Graphics &) override;
    void resized() override;

private:
    PatcherFrameComponent *const frame;
    bool shown = false;
    juce::Component *bar = nullptr;
    std::unique_ptr<ComponentPositioner> left, above, right;
    juce::Image snapshot;
};

// The drawer: the sidebar content on the right of the frame. Its content
// belongs to the drawer controller (the view's "drawercontroller"), whose
// "drawerwidth" is the width the drawer opens at.
class DrawerComponent final : public juce::Component {
public:
    explicit DrawerComponent(PatcherFrameComponent *frame);
    void setContentComponent(juce::Component *content);
    juce::Component *getContentComponent() const { return content.getComponent(); }
    // Stores the width as the one the drawer opens at, and in the
    // controller's "drawerwidth".
    void rememberWidth(int width);
    void resized() override;

    PatcherFrameComponent *const frame;
    juce::Component::SafePointer<juce::Component> content;
    t_object *controller = nullptr;
    int rememberedWidth = 0;
};

class DividerComponentListener {
public:
    virtual ~DividerComponentListener() = default;
    virtual void dividerBarDragStart() = 0;
    virtual void dividerBarDragged(int newWidth, int height) = 0;
    virtual void dividerBarDragStop(const juce::Rectangle<int> &startBounds) = 0;
};

// The 3-pixel bar between the patcher and the drawer; dragging it left
// widens the drawer.
class DividerComponent final : public juce::Component {
public:
    DividerComponent(juce::Component *drawer, DividerComponentListener *listener);
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &) override;
    void paint(juce::Graphics &) override;
    // The drawer width a drag by dx gives (dragging left widens it), held
    // between 0 and the parent's width less the divider's.
    int widthForDrag(int dx) const;
    // Whether the divider's window counts as active for its colour.
    bool windowActive() const;

    juce::Rectangle<int> startBounds;
    juce::Component *drawer;
    DividerComponentListener *listener;
};

#endif
