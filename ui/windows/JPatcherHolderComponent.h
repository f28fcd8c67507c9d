// The always-on-top modal panel a patcher view is shown in by the window
// class "jpatcherholder", and the click screen over its canvas: the shown
// patcher is not edited; pointer and key actions on its boxes become
// messages to the holder's client. Main thread only.
#ifndef KIV_UI_WINDOWS_JPATCHERHOLDERCOMPONENT_H
#define KIV_UI_WINDOWS_JPATCHERHOLDERCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <climits>
#include <memory>

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "ui/view/BoxComponent.h"
#include "ui/windows/RoundedResizableWindow.h"

class PrototypeButtonComponent;

// Lies over the held canvas. The client hears, with the atoms (owner, view,
// box): "trackaction" for the box under the pointer (a symbol answer is
// shown as a caption under it; "__track__" passes the move to the box),
// "clickaction" and "doubleclickaction" (-1 passes the click to the box; 1
// sends "invisaction", hides the view and sends "showtarget"), "keyaction"
// (the key code as a fourth atom; an object answer becomes the current
// box), "specialcount" (non-zero makes a prototype button for the box) and
// "specialclick" (from that button). A press on empty canvas drags the
// holder.
class PatcherClickScreen : public juce::Component {
public:
    PatcherClickScreen(t_object *view, t_object *owner, t_object *client);
    ~PatcherClickScreen() override;

    // No tracked box component, no current box, no caption, no button.
    void reset();
    PrototypeButtonComponent *getPrototypeButton() const { return button.get(); }
    void deletePrototypeButton();
    t_object *getCurrentBox() const { return currentBox; }
    // The hovered box (highlighted) and its caption (null: none shown).
    t_object *getHovered() const { return hovered; }
    t_symbol *getCaptionSymbol() const { return captionSym; }
    juce::String getCaption() const { return captionSym ? juce::String::fromUTF8(captionSym->s_name) : juce::String(); }
    BoxComponent *getTrackedBox() const { return tracked.getComponent(); }
    // The prototype button's click: clears the current box and caption,
    // deletes the button, sends "specialclick"; the client's answer (0
    // without a client).
    t_atom_long buttonClicked(t_object *box);

    // What the box at the screen point is, through the view's canvas.
    BoxComponent *boxComponentAt(juce::Point<int> screen) const;

    void mouseMove(const juce::MouseEvent &event) override;
    void mouseDown(const juce::MouseEvent &event) override;
    void mouseDrag(const juce::MouseEvent &event) override;
    void mouseUp(const juce::MouseEvent &event) override;
    void mouseDoubleClick(const juce::MouseEvent &event) override;
    bool keyPressed(const juce::KeyPress &key) override;
    void paint(juce::Graphics &g) override;

    // The caption's black plate under a highlighted area, for a caption c
    // pixels wide in a font h high.
    static juce::Rectangle<float> captionPlate(juce::Rectangle<float> grown, float c, float h);

private:
    // The client's answer to the message for the box (and the key code).
    bool ask(const char *message, t_object *box, t_atom &answer, const t_atom_long *key = nullptr);
    void track(BoxComponent *component);
    void highlight(t_object *box);
    BoxComponent *componentOf(t_object *box) const;
    void close(bool toTarget);
    void clickAction(const char *message, const juce::MouseEvent &event, bool doubleClick);

    t_object *view;
    t_object *owner;
    t_object *client;
    t_object *currentBox = nullptr;
    juce::Component::SafePointer<BoxComponent> tracked;
    juce::Component::SafePointer<juce::Component> mouseDownComponent;
    std::unique_ptr<PrototypeButtonComponent> button;
    t_object *hovered = nullptr;
    t_symbol *captionSym = nullptr;
    juce::uint32 lastKeyTime = 0;
    bool keyed = false;
    juce::Point<int> lastMousePosition{INT_MIN, INT_MIN};
    juce::ComponentDragger dragger;
    bool draggingHolder = false;
};

// The controller's "holderoptions" bits: 1 resizable by a corner resizer,
// 4 keeping the aspect ratio (the holder object gives the size constrainer
// the window's ratio). "resizelimits" (minimum width and height, maximum
// width and height; the first left at -1 changes nothing) go to the size
// constrainer when there is one, else to the window.
class JPatcherHolderComponent : public RoundedResizableWindow {
public:
    static constexpr long kResizable = 1;
    static constexpr long kKeepAspectRatio = 4;

    JPatcherHolderComponent(t_object *view, t_object *owner, t_object *client);
    ~JPatcherHolderComponent() override;

    // What "getrect" and "setrect" take off and add on each side.
    juce::BorderSize<int> getWindowBorder() const { return juce::BorderSize<int>(kBorder); }
    juce::BorderSize<int> getContentComponentBorder() override { return getWindowBorder(); }
    // The constrainer that keeps the aspect ratio; null unless asked for.
    juce::ComponentBoundsConstrainer *getSizeConstrainer() const { return sizeConstrainer.get(); }
    PatcherClickScreen &getClickScreen() { return clickScreen; }
    juce::Component *getCanvas() const { return canvas.getComponent(); }

    // No task-bar entry and no drop shadow.
    int getDesktopWindowStyleFlags() const override;
    // The shown patcher's background colour; black at half alpha without one.
    juce::Colour getBackgroundColor() override;
    void resized() override;
    // A click outside the modal holder, or the focus leaving it, closes it:
    // the view hidden, the holder off the screen, the target told
    // "showtarget" (and the controller "invisaction" when the focus left).
    void inputAttemptWhenModal() override;
    void focusOfChildComponentChanged(FocusChangeType) override;
    void close(bool tellController);

    // The four limits as given, held to sizes a window can take: a limit
    // that is not a number is none (0 for a minimum, the largest for a
    // maximum), and a maximum is never below its minimum.
    static juce::Rectangle<int> sizeLimits(double minWidth, double minHeight, double maxWidth, double maxHeight);

private:
    void applyOptions(t_object *client);

    t_object *view;
    t_object *target;
    t_object *controller;
    bool closing = false;
    static constexpr int kBorder = 6;
    juce::Component::SafePointer<juce::Component> canvas;
    PatcherClickScreen clickScreen;
    std::unique_ptr<juce::ComponentBoundsConstrainer> sizeConstrainer;

    JUCE_DECLARE_NON_COPYABLE(JPatcherHolderComponent)
};

#endif
