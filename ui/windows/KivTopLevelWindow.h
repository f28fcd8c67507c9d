// The toolkit window of a window object: it shows the owner's component,
// follows the owner's title, edited state and background, places new
// windows in a cascade, keeps windows on a display, re-creates its native
// window when its form changes, reports activation, and limits resizing
// to the patcher area inside the owner's frame. Main thread only.
#ifndef KIV_UI_WINDOWS_KIVTOPLEVELWINDOW_H
#define KIV_UI_WINDOWS_KIVTOPLEVELWINDOW_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

#include "kiv/object.h"

struct t_jwind;
class KivMenuModel;

// The frame around a view, as far as the constrainer needs it: how the
// patcher area stands in the frame's bounds and back. A frame component
// derives from it; without one the window's content is the patcher area.
class PatcherAreaConverter {
public:
    virtual ~PatcherAreaConverter() = default;
    virtual juce::Rectangle<int> getPatcherComponentBoundsForPatcherFrameComponentBounds(juce::Rectangle<int> r) = 0;
    virtual juce::Rectangle<int> getBoundsForPatcherComponentBounds(juce::Rectangle<int> r) = 0;
};

class KivTopLevelWindow final : public juce::DocumentWindow, private juce::AsyncUpdater {
public:
    // Limits the patcher area rather than the whole window while the user
    // drags an edge; a move alone passes through unchanged.
    class PatcherBoundsConstrainer final : public juce::ComponentBoundsConstrainer {
    public:
        explicit PatcherBoundsConstrainer(t_object *owner);
        void checkBounds(juce::Rectangle<int> &bounds, const juce::Rectangle<int> &previous,
                         const juce::Rectangle<int> &limits, bool top, bool left, bool bottom,
                         bool right) override;
        void findFrame();
        juce::Component::SafePointer<juce::Component> frame;
        t_object *owner;
    };

    KivTopLevelWindow(t_jwind *windowObject, t_object *owner);
    ~KivTopLevelWindow() override;

    void updateTitle();
    void updateDirty();
    void updateBackgroundColor();
    juce::Colour getOwnerBackgroundColor();
    void setFloating(bool on);
    void setPlainBorder(bool on);
    void setHud(bool on);
    void setTitleBarButton(int which, bool on);  // 0 zoom, 1 close, 2 minimise
    void setReallyFullScreen(bool on);
    void setTopmost(bool on);
    bool isFullScreen() const;
    bool externalEditorEnabled();
    void setRecreateDisabled(bool disabled);
    bool wantsMenu();
    void updateUserWantsMenu();
    void makeVisible();
    void updateComponent();
    void makeInvisible();
    void moveIfOffDisplay();
    // The content's rectangle on the screen, and placing the window so that
    // its content has one.
    juce::Rectangle<int> getContentScreenBounds() const;
    void setContentScreenBounds(juce::Rectangle<int> r);
    juce::Rectangle<int> getBoundsForContentComponentBounds(juce::Rectangle<int> r) const;
    juce::BorderSize<int> getBorderThickness() override;
    // Re-makes the native window in its present form (floating, plain
    // border, title-bar buttons, opacity, menu bar); postponed while
    // re-creation is disabled, several requests then collapse into one.
    void recreateDesktopWindow() override;
    void releaseCascadeSlot();
    static int cascadeCount(int slot);
    // Whether the manager has framed the window and it stands where the
    // program last put it: after framing the manager's own placement may
    // still be reported once the window was put back, and a pointer aimed
    // at it meanwhile misses.
    bool standsAsPlaced() const { return settled && getBounds() == wanted; }
    int getDesktopWindowStyleFlags() const override;

    bool hasZoom = true, hasClose = true, hasMinimize = true;
    bool floating = false, plainBorder = false, hud = false, reallyFullScreen = false;
    int cascadeSlot = 127;
    int recreations = 0;  // native windows made anew, for the tests

    PatcherBoundsConstrainer constrainer;
    t_jwind *const windowObject;
    t_object *const owner;

    void setName(const juce::String &name) override;
    void closeButtonPressed() override;
    void moved() override;
    void activeWindowStatusChanged() override;
    void broughtToFront() override;
    void visibilityChanged() override;
    // Finds the focus a window takes as it shows without listing all its
    // components.
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    void paint(juce::Graphics &) override;

private:
    void handleAsyncUpdate() override;
    void addToDesktopAsPlaced();
    void showWithoutFocus();
    void activation();
    int menuBarHeight() const;

    bool dirty = false;
    bool recreatePending = false;
    int recreateDisabled = 0;  // nested disablings
    int savedTitleBarHeight = 0;
    juce::String title;  // the owner's, before the edited mark
    KivMenuModel *menuModel = nullptr;
    // The window manager frames a new window where the program asked for
    // the window itself; once the frame is known the window is put back.
    juce::Rectangle<int> wanted;
    juce::Point<int> cascadeAt;
    bool settled = true;
    // Moves the window makes of itself are no user's, nor reports of where
    // the manager first put it before the window was put back.
    int placing = 0;
    std::optional<juce::Point<int>> managerPlace;
    bool correcting = false;  // put back, not yet seen there by the server
    bool atCascadePlace(juce::Point<int> p) const;
    bool serverAt(juce::Point<int> p) const;
    std::optional<juce::Point<int>> serverPlace() const;
    void confirmPlace(int tries);
    void settleWhenFramed(int tries);
    // Asks the server again, every 50 ms, while a step above wants it; the
    // window's own, so that nothing is left waiting once the window goes.
    struct RetryTimer final : juce::Timer {
        RetryTimer(KivTopLevelWindow &w, void (KivTopLevelWindow::*s)(int)) : window(w), step(s) {}
        void timerCallback() override { (window.*step)(tries); }
        void retry(int left)
        {
            tries = left;
            if (!isTimerRunning())
                startTimer(50);
        }
        KivTopLevelWindow &window;
        void (KivTopLevelWindow::*step)(int);
        int tries = 0;
    };
    RetryTimer placeTimer{*this, &KivTopLevelWindow::confirmPlace};
    RetryTimer settleTimer{*this, &KivTopLevelWindow::settleWhenFramed};
    bool keepOnDisplay = false;  // asked before the window was framed
};

#endif
