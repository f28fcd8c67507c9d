// The panel a patcher view is shown in as a popover: the view's canvas
// inside a border, optionally with an arrow pointing at a toolbar button of
// another view, kept on the screen, following the owner view's window,
// animated in and out, shown modally when asked. Main thread only.
#ifndef KIV_UI_WINDOWS_JPOPUPHOLDERCOMPONENT_H
#define KIV_UI_WINDOWS_JPOPUPHOLDERCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"
#include "ui/windows/WindowFollower.h"

// A client's number kept as an integer: NaN counts as 0 and values beyond
// the integer range are clamped into it.
int popupholder_toint(double value);

class JPopupHolderComponent : public juce::Component {
public:
    explicit JPopupHolderComponent(t_object *view);
    ~JPopupHolderComponent() override;

    // Arrow sides.
    enum { ArrowTop = 0, ArrowLeft = 1, ArrowBottom = 2, ArrowRight = 3 };

    // The settings (the holder's attributes write them).
    t_object *ownerView = nullptr;
    t_symbol *toolbarCommand = nullptr;
    bool drawArrow = false;
    juce::Point<int> arrowTip;
    int arrowSide = ArrowTop;
    int arrowSize = 16;
    bool followOwnerView = false;
    bool ignoreKeyPresses = false;
    bool positionInsideToolbar = false;
    bool wantsFocus = false;
    bool modal = false;
    bool canDragBackground = false;
    bool clickScreenBlocksMouse = false;
    juce::uint32 borderColour = juce::Colours::darkgrey.getARGB();
    float borderThickness = 3.0f;
    float borderCornerSize = 10.0f;
    int toolbarOffset = 0;
    int animationTime = 0;
    int animationGrowPos = 0;
    int followEdges = 5;

    // A content rectangle (screen) to the panel's bounds: left and top
    // rounded down, right and bottom up, grown by the border on every side
    // and by the arrow on its side.
    void setrect(const t_rect &content);
    juce::Rectangle<int> boundsForContent(const t_rect &content) const;
    // The canvas's bounds inside the panel; the content area while it holds
    // none.
    juce::Rectangle<int> getContentBounds() const;
    // Puts the canvas in (null only drops it).
    void setPatcherComponent(juce::Component *canvas);
    juce::Component *getPatcherComponent() const { return canvas.getComponent(); }
    // A new border thickness: the bounds move by the difference on each side.
    void setBorderThickness(float thickness);
    void setFollowEdges(int edges);

    // The owner view's toolbar button for the command, in screen pixels,
    // and its bar (0 and 1 horizontal toolbars, 2 and 3 vertical ones);
    // false without an owner view, a command or a non-empty rectangle.
    bool getToolbarButtonRectAndBar(juce::Rectangle<int> &button, int &bar) const;
    // Places the panel against the button (nothing without a command).
    void positionNearToolbarButton();
    // The placement rule alone: the panel's bounds, and the arrow's side and
    // tip, for the panel's current size against the button of the bar, the
    // owner view's screen rectangle given.
    juce::Rectangle<int> placeNear(juce::Rectangle<int> button, int bar, juce::Rectangle<int> owner);
    void adjustBoundsToKeepOnScreen();

    void vis(bool modal);
    void invis();
    void addWindowFollower();
    void deleteWindowFollower();
    WindowFollower *getWindowFollower() const { return follower.get(); }
    juce::Component *getClickScreen() const { return clickScreen.get(); }
    void setupClickScreenComponent();

    // The view's patcher colour; black at alpha 0.5 without a patcher.
    juce::Colour getBackgroundColor() const;
    // The outline with the arrow (empty for a patcher area up to 1 x 1).
    void setupBorderPath(juce::Path &path) const;
    // The rules of keeping a popover on the display, for its bounds, the
    // usable area and the button (empty when unknown).
    static juce::Rectangle<int> keptOnScreen(juce::Rectangle<int> bounds, juce::Rectangle<int> area,
                                             juce::Rectangle<int> button);
    // The 1-pixel strip a popover grows from and shrinks to.
    static juce::Rectangle<int> collapsed(juce::Rectangle<int> full, int growPosition);
    bool isClosing() const { return closing; }

    void paint(juce::Graphics &g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent &event) override;
    void mouseUp(const juce::MouseEvent &) override {}
    // The popover never holds the keyboard focus: focus changes never close it.
    void focusGained(FocusChangeType) override {}
    void focusLost(FocusChangeType) override {}
    void focusOfChildComponentChanged(FocusChangeType) override {}
    void mouseDrag(const juce::MouseEvent &event) override;
    bool keyPressed(const juce::KeyPress &key) override;
    void inputAttemptWhenModal() override;
    // Shown again with its window (the follower), a modal popover is modal
    // again: the toolkit ends the modal state of a hidden component.
    void visibilityChanged() override;

    t_object *getView() const { return view; }

private:
    // The margins around the content: the border (rounded) everywhere and
    // the arrow on its side.
    juce::BorderSize<int> margins() const;
    juce::Rectangle<int> ownerScreenRect() const;
    juce::Component *ownerWindow() const;
    void animateVisible();
    void animateInvisible();

    t_object *view;
    std::unique_ptr<WindowFollower> follower;
    juce::Component::SafePointer<juce::Component> canvas;
    juce::Component::SafePointer<juce::Component> content;
    std::unique_ptr<juce::Component> clickScreen;
    juce::Point<int> dragStart;
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE(JPopupHolderComponent)
};

#endif
