// The content of a patcher window: the view's canvas (or the tab bar of
// its subpatchers) surrounded by four toolbars, three bar slots under the
// top toolbar (an empty one, the find bar, the message bar), a drawer with
// its divider on the right and an optional click screen. It lays them out,
// converts between the canvas's bounds and its own, and grows or shrinks
// the window when a bar or the drawer comes or goes so that the patcher
// stays where it is on the screen. Made and owned by the view whose window
// it fills. Main thread only.
#ifndef KIV_UI_WINDOWS_PATCHERFRAMECOMPONENT_H
#define KIV_UI_WINDOWS_PATCHERFRAMECOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kiv/object.h"
#include "kiv/symbol.h"
#include "ui/windows/KivTopLevelWindow.h"
#include "ui/windows/MessageBarComponent.h"
#include "ui/windows/PatcherFrameBars.h"

class PatcherComponent;
class PatcherTabbedComponent;
class PatcherFrameComponent;
class SaveByNameComponent;  // save-by-name overlay

// Toolbars: the four toolbars round the canvas.
#include "ui/toolbars/PatcherToolbarComponent.h"

// Reports every mouse-down to its target as "clickinscreen".
class PatcherFrameClickScreenComponent final : public juce::Component {
public:
    PatcherFrameClickScreenComponent(PatcherFrameComponent *frame, t_object *target);
    void mouseDown(const juce::MouseEvent &) override;

    PatcherFrameComponent *const frame;
    t_object *const target;
};

// The one direct child holding the content, toolbars and slots; it gives
// the keyboard focus back to what had it inside, and activates the view
// when the focus comes inside.
class PatcherFrameComponentFocusContainer final : public juce::Component, public juce::FocusChangeListener {
public:
    explicit PatcherFrameComponentFocusContainer(PatcherFrameComponent *frame);
    ~PatcherFrameComponentFocusContainer() override;
    void globalFocusChanged(juce::Component *focused) override;
    void focusGained(FocusChangeType) override;
    void focusOfChildComponentChanged(FocusChangeType) override;

    PatcherFrameComponent *const frame;
    juce::Component::SafePointer<juce::Component> lastFocused;
};

class PatcherFrameComponent final : public juce::Component,
                                    public PatcherAreaConverter,
                                    public juce::ComponentListener,
                                    public MessageBarComponentListener,
                                    public juce::ChangeListener,
                                    public DividerComponentListener {
public:
    explicit PatcherFrameComponent(t_object *view);
    ~PatcherFrameComponent() override;

    void paint(juce::Graphics &) override {}
    void resized() override;
    void componentMovedOrResized(juce::Component &, bool moved, bool resized) override;
    void messageBarClicked(MessageBarComponent *) override;
    void messageBarClearButtonClicked(MessageBarComponent *) override;
    void messageBarLinkButtonClicked(MessageBarComponent *, juce::Button *) override;
    void changeListenerCallback(juce::ChangeBroadcaster *) override;
    void dividerBarDragStart() override;
    void dividerBarDragged(int newWidth, int height) override;
    void dividerBarDragStop(const juce::Rectangle<int> &startBounds) override;

    void setToolbarMode(PatcherToolbarComponent::PatcherToolbarMode mode, bool animate);
    PatcherToolbarComponent::PatcherToolbarMode getToolbarMode() const { return toolbarMode; }
    // Lays everything out; a non-zero drawerWidth resizes the drawer.
    void layout(int drawerWidth);
    void updateWindowBounds();
    void cancelCurrentWindowAnimation();

    juce::Rectangle<int> getBoundsForPatcherComponentBounds(juce::Rectangle<int> r) override;
    juce::Rectangle<int> getPatcherComponentBoundsForPatcherFrameComponentBounds(juce::Rectangle<int> r) override;
    juce::Rectangle<int> getBoundsForPatcherAndVisibleBars();
    PatcherComponent *getActivePatcherComponent() const;
    juce::Component *getToolbarItemForCommand(t_symbol *name) const;

    void setFindVisible(bool show, bool selectAllVisible);
    bool isFindVisible() const { return findSlot && findSlot->isShown(); }
    juce::Component *getFindBar();

    void openDrawer(juce::Component *content);
    void closeDrawer();
    bool isDrawerOpen() const { return drawerOpen; }
    int getDrawerWidth() const;

    void addClickScreen(t_object *target, juce::BorderSize<int> uncovered);
    void removeClickScreen();
    void sizeClickScreen();

    void updateTabs();
    void updateObtrusiveErrors();

    // What the layout takes of each toolbar and slot.
    int toolbarExtent(const PatcherToolbarComponent *t) const;
    int slotExtent(const PatcherFrameBarContainerComponent *slot) const;
    // The frame's current view: the current tab's, else its own.
    t_object *getCurrentView() const;
    bool isAnimating() const { return windowAnimating || contentAnimating; }

    t_object *const view;
    PatcherTabbedComponent *tabs = nullptr;  // owned
    juce::Component::SafePointer<PatcherComponent> patcherComponent;
    std::unique_ptr<MessageBarComponent> messageBar;
    std::unique_ptr<juce::Component> findBar;
    std::unique_ptr<PatcherFrameComponentFocusContainer> focusContainer;
    std::unique_ptr<PatcherToolbarComponent> toolbars[4];  // bottom, top, left, right
    PatcherToolbarComponent::PatcherToolbarMode toolbarMode = PatcherToolbarComponent::hidden;
    std::unique_ptr<DividerComponent> divider;
    std::unique_ptr<DrawerComponent> drawer;
    bool windowAnimating = false;
    bool contentAnimating = false;
    juce::Component *changingBar = nullptr;
    bool drawerOpen = false;
    bool lastInKiosk = false;
    bool allToolbarsChanging = false;
    juce::Rectangle<int> savedContentScreenBounds;
    bool contentOnly = false;
    juce::Point<int> savedViewPosition;
    juce::Point<int> scrolledViewPosition;
    std::unique_ptr<PatcherFrameClickScreenComponent> clickScreen;
    juce::BorderSize<int> clickScreenBorder;
    std::unique_ptr<PatcherFrameBarContainerComponent> emptySlot, findSlot, messageSlot;

    PatcherToolbarComponent *toolbar(PatcherToolbarComponent::Side s) const { return toolbars[s].get(); }

    // Save-by-name overlay: made on first use, kept as long as the frame.
    void showSaveByName(t_object *client);
    SaveByNameComponent *getSaveByName();
    std::unique_ptr<SaveByNameComponent> saveByName;

private:
    juce::Component *content() const;
    bool inKioskMode() const;
    void slideSlot(PatcherFrameBarContainerComponent *slot, bool show, int ms);
    bool laying = false;
};

#endif
