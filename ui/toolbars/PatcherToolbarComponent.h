// One of the four toolbars round a patcher window's canvas. Its items come
// from the interface file's toolbar definitions through the item factory.
// A pinned toolbar takes room beside the patcher; an unpinned one stays out
// of sight and slides in over the patcher's edge while the pointer is near.
// The pin on the edge facing the patcher switches between the two (with Alt,
// for all four); a right-click offers to remove or add items for this
// patcher. The bottom toolbar carries a thin progress strip. Main thread.
#ifndef KIV_UI_TOOLBARS_PATCHERTOOLBARCOMPONENT_H
#define KIV_UI_TOOLBARS_PATCHERTOOLBARCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "kiv/object.h"
#include "kiv/symbol.h"
#include "ui/toolbars/PatcherToolbarItemFactory.h"
#include "ui/toolbars/ToolbarCaption.h"

class PatcherFrameComponent;
class PatcherToolbarComponent;
class PatcherToolbarItemComponent;

// Whether the window holding the component counts as active: the toolkit's
// active window, the active non-floating patcher window or a floating one.
bool toolbar_windowisactive(const juce::Component *c);

class PatcherToolbarPinComponent final : public juce::Component, public ToolbarCaptionContainer {
public:
    explicit PatcherToolbarPinComponent(PatcherToolbarComponent *toolbar);
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void paint(juce::Graphics &) override;
    // The caption's text for the current state.
    juce::String captionText() const;

    PatcherToolbarComponent *const toolbar;
};

class ToolbarProgressComponent final : public juce::Component {
public:
    explicit ToolbarProgressComponent(PatcherToolbarComponent *toolbar);
    void paint(juce::Graphics &) override;
    void resized() override;
    // Clamped to 0..1 (not a number counts as 0); true when it changed.
    bool setValue(double v);
    bool setColourName(t_symbol *name);

    float value = 0.0f;
    t_symbol *colourName;
    PatcherToolbarComponent *const toolbar;
};

class PatcherToolbarEditorMouseListener final : public juce::MouseListener {
public:
    explicit PatcherToolbarEditorMouseListener(PatcherToolbarComponent *t) : toolbar(t) {}
    void mouseDown(const juce::MouseEvent &) override;
    PatcherToolbarComponent *const toolbar;
};

// Slides an unpinned toolbar in 150 ms after the pointer comes near its
// place and out 400 ms after it leaves.
class PatcherToolbarPatcherComponentMouseListener final : public juce::MouseListener,
                                                          public juce::ComponentListener,
                                                          public juce::Timer {
public:
    static constexpr int kShowMs = 150;
    static constexpr int kHideMs = 400;
    explicit PatcherToolbarPatcherComponentMouseListener(PatcherToolbarComponent *toolbar);
    ~PatcherToolbarPatcherComponentMouseListener() override;
    void mouseMove(const juce::MouseEvent &) override;
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void componentMovedOrResized(juce::Component &, bool moved, bool resized) override;
    void timerCallback() override;
    // The screen point, whether the left button is down and whether a bar
    // of the frame has the focus: the decision, apart from the event.
    void activate(juce::Point<int> screen, bool leftButtonDown);
    bool isScreenPositionInActivationArea(juce::Point<int> screen) const;
    bool pendingShow() const { return isTimerRunning() && showPending; }
    bool pendingHide() const { return isTimerRunning() && !showPending; }

    // Where the pointer is at the timer (the desktop's unless a test gives
    // its own).
    std::function<juce::Point<int>()> mousePosition;

private:
    void updateMouseInside(const juce::MouseEvent &e);
    PatcherToolbarComponent *const toolbar;
    bool showPending = false;
};

class PatcherToolbarComponent final : public juce::Toolbar {
public:
    enum PatcherToolbarMode { hidden = 0, fixed = 1, pinnable = 2 };
    enum Side { bottom = 0, top = 1, left = 2, right = 3 };
    static constexpr int thickness = 34;
    static constexpr int kSlideMs = 250;
    static constexpr int kEditRemove = 5000;

    PatcherToolbarComponent(PatcherFrameComponent *frame, Side side);
    ~PatcherToolbarComponent() override;

    void mouseDown(const juce::MouseEvent &) override {}
    void paint(juce::Graphics &) override;
    void resized() override;
    void moved() override;
    int getLength() const;

    bool isPinned() const { return pinned; }
    bool isShown() const { return shown; }
    bool isRetracted() const { return !pinned && !shown; }
    bool isVertical() const { return side == left || side == right; }
    // The item component standing for the command, or null.
    juce::Component *getItemForCommand(t_symbol *name) const;

    // The patcher's pinned attribute for this side, or the bit of the last
    // save when it is not set.
    bool getPatcherToolbarPinnedAttribute() const;
    void toolbarChanged();
    void init();
    void updateTimer();
    void showDynamicToolbar(bool animate);
    void hideDynamicToolbar(bool animate);
    juce::Rectangle<int> getBoundsForDynamicLayout() const;
    void setAllToolbarsPinned(bool pin);
    // Pins or unpins this toolbar (the pin's click).
    void setPinned(bool pin);
    void addProgressBar();
    void positionPin();
    int findMidpointSpaceBetweenIcons() const;

    // The edit menu's entries for the item (null: none): 5000 removes it,
    // i adds the i-th item of getItemsToAdd. Empty: no menu.
    struct EditEntry {
        int id;
        std::string text;  // empty: a separator
    };
    std::vector<EditEntry> editMenuEntries(PatcherToolbarItemComponent *item) const;
    std::vector<t_jtoolbaritem *> getItemsToAdd() const;
    // Carries the chosen entry out and rebuilds the items.
    void editMenuChosen(int choice, PatcherToolbarItemComponent *item);
    void showEditMenu(juce::Point<int> screen, PatcherToolbarItemComponent *item);

    t_object *currentView() const;
    // Captions of the top toolbar draw side lines when bars or tabs stand
    // below it.
    bool captionSideLines() const;
    bool windowIsActive() const { return toolbar_windowisactive(this); }

    PatcherFrameComponent *const frame;
    const Side side;
    t_symbol *toolbarId;
    std::unique_ptr<PatcherToolbarItemFactory> factory;
    int activationMargin = 4;
    bool pinned = true;
    bool shown = true;
    std::unique_ptr<PatcherToolbarPatcherComponentMouseListener> autoShowListener;
    bool windowActive = false;
    std::unique_ptr<PatcherToolbarPinComponent> pin;
    bool mouseInside = false;
    std::unique_ptr<PatcherToolbarEditorMouseListener> editorListener;
    juce::int64 lastItemExitTime = 0;
    std::unique_ptr<ToolbarProgressComponent> progress;

private:
    void changePinned(bool pin);
    void slideTo(juce::Rectangle<int> bounds, bool animate);
};

#endif
