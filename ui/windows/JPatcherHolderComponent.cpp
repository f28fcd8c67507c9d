/*
 * Shows a patcher's view in a floating window, under a click screen that takes the mouse and the
 * keys in place of the boxes. The screen finds the box under the pointer, asks the client by
 * message what a move, click or key means, and then highlights the box, hands it the event or
 * closes the view. The window gets its options and size limits from the same client, and while
 * modal it also closes when the user clicks elsewhere or the focus moves to another component.
 * Closing hides the view first and sends "showtarget" last.
 */
#include "ui/windows/JPatcherHolderComponent.h"

#include <algorithm>
#include <cmath>

#include "graphics/text/jfont_internal.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/console/jclue.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/boxkeys.h"
#include "ui/windows/PrototypeButtonComponent.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

// "invisaction" and "showtarget" go as typed messages with no atoms, as
// the controller's other messages do.
void tell(t_object *to, const char *message)
{
    // A null receiver or one without the method is passed over, so clients need to implement only
    // the messages they care about.
    if (!to || !zgetfn(to, sym(message)))
        return;
    t_atom none, answer;
    atom_setlong(&none, 0);
    object_method_typed(to, sym(message), 0, &none, &answer);
}

}  // namespace

// ---- The click screen -------------------------------------------------------------------------------

PatcherClickScreen::PatcherClickScreen(t_object *v, t_object *o, t_object *c) : view(v), owner(o), client(c)
{
    setName("PatcherClickScreen");
    // The screen takes the keys itself, and keyPressed is not called on a component that can't
    // hold the focus.
    setWantsKeyboardFocus(true);
}

// The button holds a pointer back to this screen, so it goes while the screen is still whole.
PatcherClickScreen::~PatcherClickScreen() { button.reset(); }

void PatcherClickScreen::reset()
{
    tracked = nullptr;
    currentBox = nullptr;
    hovered = nullptr;
    captionSym = nullptr;
    deletePrototypeButton();
    repaint();
}

void PatcherClickScreen::deletePrototypeButton() { button.reset(); }

bool PatcherClickScreen::ask(const char *message, t_object *box, t_atom &answer, const t_atom_long *key)
{
    // Set before any way out, so callers may read the answer without looking at the result: a
    // client that is missing or silent reads as the number 0. The client gets owner, view and box,
    // and for a key its code as a fourth atom.
    atom_setlong(&answer, 0);
    // A client answers what it understands; the rest counts as 0.
    if (!client || !zgetfn(client, sym(message)))
        return false;
    t_atom av[4];
    atom_setobj(av, owner);
    atom_setobj(av + 1, view);
    atom_setobj(av + 2, box);
    long ac = 3;
    if (key) {
        atom_setlong(av + 3, *key);
        ac = 4;
    }
    return object_method_typed(client, sym(message), ac, av, &answer) == KIV_ERR_NONE;
}

BoxComponent *PatcherClickScreen::boxComponentAt(juce::Point<int> screen) const
{
    auto *canvas = view ? static_cast<PatcherComponent *>(object_method(view, sym("patchercomponent"))) : nullptr;
    juce::Component *layer = canvas ? canvas->getBoxLayer() : nullptr;
    if (!layer)
        return nullptr;
    // JUCE keeps the frontmost child last, so counting down finds the upper one of two overlapping
    // boxes. The box's own hitTest may refuse a point inside its bounds, and the search then goes
    // on below it.
    for (int i = layer->getNumChildComponents(); --i >= 0;) {
        auto *box = dynamic_cast<BoxComponent *>(layer->getChildComponent(i));
        if (!box || !box->isVisible())
            continue;
        const juce::Point<int> p = box->getLocalPoint(nullptr, screen);
        if (box->getLocalBounds().contains(p) && box->hitTest(p.x, p.y))
            return box;
    }
    return nullptr;
}

BoxComponent *PatcherClickScreen::componentOf(t_object *box) const
{
    auto *canvas = view ? static_cast<PatcherComponent *>(object_method(view, sym("patchercomponent"))) : nullptr;
    juce::Component *layer = canvas ? canvas->getBoxLayer() : nullptr;
    if (!layer || !box)
        return nullptr;
    // The pointer is only compared here, not followed, so a box that has no component in the layer
    // any more simply gives null.
    for (int i = 0; i < layer->getNumChildComponents(); ++i)
        if (auto *c = dynamic_cast<BoxComponent *>(layer->getChildComponent(i)); c && c->getBox() == box)
            return c;
    return nullptr;
}

// A new hovered box: its prototype button when the controller counts it.
void PatcherClickScreen::highlight(t_object *box)
{
    // The old button belongs to the box being left and goes first. With a null box that is all
    // that happens, apart from the repaint.
    deletePrototypeButton();
    hovered = box;
    BoxComponent *component = componentOf(box);
    t_atom answer;
    if (component && ask("specialcount", box, answer) && atom_getlong(&answer) > 0) {
        button = std::make_unique<PrototypeButtonComponent>(component, static_cast<long>(atom_getlong(&answer)), this);
        addAndMakeVisible(button.get());
        button->updateComponentBounds();
    }
    repaint();
}

void PatcherClickScreen::track(BoxComponent *component)
{
    // Leaving a box that took the moves: it hears the exit.
    if (BoxComponent *was = tracked.getComponent(); was && was != component) {
        // The box never had the mouse in JUCE's eyes, as the screen lies over it and passed the
        // moves on by hand. JUCE therefore sends it no exit, and one is made up here from the main
        // mouse's present position.
        juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> at = was->getLocalPoint(nullptr, source.getScreenPosition());
        const juce::MouseEvent exit(source, at, juce::ModifierKeys::currentModifiers, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, was,
                                    was, juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 0, false);
        was->mouseExit(exit);
        tracked = nullptr;
        jclue_clear();
    }
    // A null captionSym marks a box that follows the mouse itself, so such a box gets no highlight
    // and an earlier highlight is removed.
    t_object *next = component && captionSym ? component->getBox() : nullptr;
    if (next != hovered)
        highlight(next);
}

void PatcherClickScreen::mouseMove(const juce::MouseEvent &event)
{
    const juce::Point<int> at = event.getScreenPosition();
    if (at == lastMousePosition)
        return;
    // Noted even when the key test below drops the move, so a repeated event at the same place
    // can't undo the key's highlight later.
    lastMousePosition = at;
    // A key's highlight holds against small moves right after it.
    if (keyed && juce::Time::getMillisecondCounter() - lastKeyTime < 100)
        return;
    BoxComponent *component = boxComponentAt(at);
    if (component) {
        t_atom answer;
        ask("trackaction", component->getBox(), answer);
        // An answer that is no symbol becomes the empty symbol, not null: the box is still
        // highlighted. This has to be settled before track, which reads captionSym.
        captionSym = atom_gettype(&answer) == A_SYM ? atom_getsym(&answer) : sym("");
        if (captionSym == sym("__track__")) {
            component->mouseMove(event.getEventRelativeTo(component));
            captionSym = nullptr;
            // Set before track is called, which then finds the box already tracked and sends it no
            // exit.
            tracked = component;
        }
        setMouseCursor(component->getMouseCursor());
    } else {
        setMouseCursor(juce::MouseCursor::NormalCursor);
    }
    track(component);
}

juce::Rectangle<float> PatcherClickScreen::captionPlate(juce::Rectangle<float> grown, float c, float h)
{
    // With the outline centred on 100 and ending at 50, a caption 60 wide and 16 high gets a plate
    // from 67 to 137 and from 52 to 71. The text starts at 72 and ends at 132, which leaves 5 on
    // either side.
    return {grown.getCentreX() - c / 2 - 3, grown.getBottom() + 2, c + 10, h + 3};
}

void PatcherClickScreen::paint(juce::Graphics &g)
{
    BoxComponent *component = componentOf(hovered);
    if (!component)
        return;
    // Converted from the box's own coordinates at each paint, so the outline follows a box that
    // was moved or scaled, standing 4 outside it.
    const juce::Rectangle<float> grown = getLocalArea(component, component->getLocalBounds()).toFloat().expanded(4.0f);
    g.setColour(juce::Colours::white);
    g.drawRoundedRectangle(grown, 4.0f, 2.0f);
    if (!captionSym)
        return;
    // The installed face (else the default sans serif) when the family is
    // missing: the caption is measured in the face it is drawn in, so the
    // plate holds it whole.
    const juce::Font font = jfont_installed("Arial", 14.0f, juce::Font::bold);
    const juce::String text = juce::String::fromUTF8(captionSym->s_name);
    const float c = font.getStringWidthFloat(text);
    const float h = font.getHeight();
    g.setColour(juce::Colours::black.withAlpha(0.75f));
    g.fillRoundedRectangle(captionPlate(grown, c, h), 4.0f);
    g.setColour(juce::Colours::white);
    g.setFont(font);
    // Left-aligned in its box of c + 4: drawn as one line, so rounding of
    // the measured width never drops its last glyph.
    g.drawSingleLineText(text, juce::roundToInt(grown.getCentreX() - c / 2 + 2),
                         juce::roundToInt(grown.getBottom() + 4 + font.getAscent()));
}

void PatcherClickScreen::close(bool toTarget)
{
    juce::Component::SafePointer<PatcherClickScreen> alive(this);
    // The client hears of the closing while the view still shows; "showtarget" follows after it is
    // hidden.
    tell(client, "invisaction");
    if (view)
        patcherview_set_visible(view, 0);
    // True sends "showtarget" to the owner, false sends it to the view.
    t_object *to = toTarget ? owner : view;
    if (alive)
        tell(to, "showtarget");
}

void PatcherClickScreen::clickAction(const char *message, const juce::MouseEvent &event, bool doubleClick)
{
    BoxComponent *component = boxComponentAt(event.getScreenPosition());
    // A new press forgets what the last one held, whether a box or the window, before it decides
    // afresh.
    mouseDownComponent = nullptr;
    draggingHolder = false;
    juce::Component *top = getTopLevelComponent();
    if (!component) {
        if (top && !top->hasKeyboardFocus(true))
            top->grabKeyboardFocus();
        // Empty canvas: the press moves the holder.
        if (top && !doubleClick) {
            // The event is converted to the window's coordinates because the window, not this
            // screen, is what the dragger moves.
            dragger.startDraggingComponent(top, event.getEventRelativeTo(top));
            draggingHolder = true;
        }
        return;
    }
    currentBox = component->getBox();
    t_atom answer;
    ask(message, currentBox, answer);
    // -1 hands the press to the box and 1 closes; other numbers do nothing. An answer that is no
    // whole number counts as 0, and so does a client that does not know the message.
    const t_atom_long a = atom_gettype(&answer) == A_LONG ? atom_getlong(&answer) : 0;
    if (a == -1) {
        // Remembered so that the drags and the release go to the box that got the press, even when
        // the pointer has left it.
        mouseDownComponent = component;
        if (doubleClick)
            component->mouseDoubleClick(event.getEventRelativeTo(component));
        else
            component->mouseDown(event.getEventRelativeTo(component));
        if (top && !top->hasKeyboardFocus(true))
            top->grabKeyboardFocus();
    } else if (a == 1) {
        // A click closes towards the view, a double click towards the target.
        close(doubleClick);
    }
}

void PatcherClickScreen::mouseDown(const juce::MouseEvent &event) { clickAction("clickaction", event, false); }

void PatcherClickScreen::mouseDoubleClick(const juce::MouseEvent &event)
{
    clickAction("doubleclickaction", event, true);
}

void PatcherClickScreen::mouseDrag(const juce::MouseEvent &event)
{
    // A held box takes the drag before the window does; clickAction sets at most one of the two
    // for a press.
    if (juce::Component *c = mouseDownComponent.getComponent()) {
        c->mouseDrag(event.getEventRelativeTo(c));
        setMouseCursor(c->getMouseCursor());
    } else if (draggingHolder) {
        if (juce::Component *top = getTopLevelComponent())
            dragger.dragComponent(top, event.getEventRelativeTo(top), nullptr);
    }
}

void PatcherClickScreen::mouseUp(const juce::MouseEvent &event)
{
    draggingHolder = false;
    if (juce::Component *c = mouseDownComponent.getComponent()) {
        // Let go before the release is passed on, so that whatever the box does in its mouseUp
        // finds no press still held.
        mouseDownComponent = nullptr;
        c->mouseUp(event.getEventRelativeTo(c));
    }
}

bool PatcherClickScreen::keyPressed(const juce::KeyPress &key)
{
    // Noted for any key, before the client is asked: mouseMove ignores moves for the next 100 ms,
    // so one 60 ms after the key leaves the highlight alone.
    lastKeyTime = juce::Time::getMillisecondCounter();
    keyed = true;
    const bool tab = key.getKeyCode() == juce::KeyPress::tabKey;
    if (tab)
        deletePrototypeButton();
    const t_atom_long code = kiv_keycode_from_juce_keycode(key.getKeyCode());
    t_atom answer;
    ask("keyaction", hovered, answer, &code);
    // An object as the answer names the box to highlight next, and a null one clears the
    // highlight. The box already highlighted means no change, and the key is reported as not used.
    if (atom_gettype(&answer) == A_OBJ) {
        auto *next = static_cast<t_object *>(atom_getobj(&answer));
        if (next == hovered)
            return false;
        // Drops the old button and asks for the new box's. The repaint it requests comes later,
        // when the caption fetched below is in place.
        highlight(next);
        tracked = nullptr;
        currentBox = next;
        captionSym = nullptr;
        if (next) {
            t_atom caption;
            ask("caption", next, caption);
            captionSym = atom_gettype(&caption) == A_SYM ? atom_getsym(&caption) : sym("");
        }
        repaint();
        return true;
    }
    if (atom_gettype(&answer) == A_LONG && atom_getlong(&answer) == 1) {
        close(true);
        return true;
    }
    // A Tab answered by a number other than 1 leaves the boxes: the highlight is cleared, and the
    // false returned below lets JUCE offer the key further.
    if (tab && (atom_gettype(&answer) == A_LONG || atom_gettype(&answer) == A_FLOAT)) {
        tracked = nullptr;
        captionSym = nullptr;
        hovered = nullptr;
        repaint();
    }
    return false;
}

t_atom_long PatcherClickScreen::buttonClicked(t_object *box)
{
    // The highlight and its caption are cleared before the client hears "specialclick". The number
    // it answers goes back to the caller, 0 when it has no such method.
    currentBox = nullptr;
    hovered = nullptr;
    captionSym = nullptr;
    deletePrototypeButton();
    t_atom answer;
    ask("specialclick", box, answer);
    return atom_getlong(&answer);
}

// ---- The holder -----------------------------------------------------------------------------------------

JPatcherHolderComponent::JPatcherHolderComponent(t_object *view, t_object *owner, t_object *client)
    : RoundedResizableWindow("PatcherHolder", juce::Colours::white.withAlpha(0.4f), false),
      view(view), target(owner), controller(client), clickScreen(view, owner, client)
{
    // The background colour is partly transparent, and JUCE expects an opaque component to fill
    // its whole area.
    setOpaque(false);
    setDropShadowEnabled(false);
    if (auto *c = static_cast<juce::Component *>(object_method(view, sym("patchercomponent")))) {
        canvas = c;
        // The canvas belongs to the view, so the window must not delete it; false keeps the window
        // from resizing itself to the canvas.
        setContentNonOwned(c, false);
    }
    // Over the content, as a child of the window itself: the window's own
    // form of this call is there to warn of exactly that in debug builds.
    juce::Component::addAndMakeVisible(clickScreen);
    setAlwaysOnTop(true);
    setWantsKeyboardFocus(true);
    // Done here and not by the base constructor, because only from this body does the virtual call
    // reach this class's own style flags.
    addToDesktop(getDesktopWindowStyleFlags());
    applyOptions(client);
}

juce::Rectangle<int> JPatcherHolderComponent::sizeLimits(double minWidth, double minHeight, double maxWidth,
                                                         double maxHeight)
{
    constexpr double kLargest = 1 << 30;
    // A NaN means no limit: 0 as a minimum, 2 to the power 30 as a maximum. Anything else is held
    // between those two before rounding, so it fits an int.
    auto held = [&](double v, double none) {
        return juce::roundToInt(std::isnan(v) ? none : std::clamp(v, 0.0, kLargest));
    };
    const int w = held(minWidth, 0), h = held(minHeight, 0);
    // A maximum below its minimum is raised to it: 100, 50, 80 and NaN give 100, 50, 100 and
    // 1073741824.
    return {w, h, std::max(w, held(maxWidth, kLargest)), std::max(h, held(maxHeight, kLargest))};
}

void JPatcherHolderComponent::applyOptions(t_object *client)
{
    t_atom_long options = 0;
    if (client && zgetfn(client, sym("holderoptions")))
        object_method(client, sym("holderoptions"), &options);
    if (options & kKeepAspectRatio) {
        sizeConstrainer = std::make_unique<juce::ComponentBoundsConstrainer>();
        setConstrainer(sizeConstrainer.get());
    }
    if (options & kResizable)
        setResizable(true, true);
    // The -1 stands for no limits. It remains when the client has no "resizelimits" method, and
    // the window's limits are then left as they are.
    t_rect limits{-1, 0, 0, 0};
    if (client && zgetfn(client, sym("resizelimits")))
        object_method(client, sym("resizelimits"), &limits);
    if (limits.x == -1)
        return;
    // Rectangle's fields here: minimum width, minimum height, maximum
    // width, maximum height.
    const juce::Rectangle<int> l = sizeLimits(limits.x, limits.y, limits.width, limits.height);
    // setResizeLimits works on the window's built-in constrainer, so a constrainer of its own has
    // to be given the limits directly.
    if (sizeConstrainer)
        sizeConstrainer->setSizeLimits(l.getX(), l.getY(), l.getWidth(), l.getHeight());
    else
        setResizeLimits(l.getX(), l.getY(), l.getWidth(), l.getHeight());
}

JPatcherHolderComponent::~JPatcherHolderComponent()
{
    clickScreen.reset();
    if (isCurrentlyModal())
        exitModalState(0);
    // The canvas is the view's.
    clearContentComponent();
    // sizeConstrainer is a member and is destroyed before the base class, which would otherwise be
    // left with a pointer to it.
    setConstrainer(nullptr);
}

int JPatcherHolderComponent::getDesktopWindowStyleFlags() const
{
    return RoundedResizableWindow::getDesktopWindowStyleFlags() &
           ~(juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasDropShadow);
}

juce::Colour JPatcherHolderComponent::getBackgroundColor()
{
    // Without a view or patcher the background is half-transparent black.
    t_object *patcher = view ? patcherview_get_patcher(view) : nullptr;
    if (!patcher)
        return juce::Colours::black.withAlpha(0.5f);
    t_jrgba c{};
    jpatcher_get_bgcolor(patcher, &c);
    auto byte = [](double v) {
        // Held to 0 to 1 first, since a larger value would wrap round in the byte: 0.5 gives 128,
        // 2 gives 255 and NaN gives 0.
        return static_cast<juce::uint8>(std::lround(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0) * 255.0));
    };
    return juce::Colour(byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha));
}

void JPatcherHolderComponent::resized()
{
    RoundedResizableWindow::resized();
    // Covers the area inside the border, so the border itself stays with the window.
    clickScreen.setBounds(getWindowBorder().subtractedFrom(getLocalBounds()));
}

void JPatcherHolderComponent::close(bool tellController)
{
    // Ending the modal state and hiding the window can move the focus or bring a modal input
    // attempt; both handlers look at this flag and do not close a second time.
    closing = true;
    if (isCurrentlyModal())
        exitModalState(0);
    if (tellController)
        tell(controller, "invisaction");
    // In case hiding the view or the "showtarget" message deletes this holder, its members are
    // touched after each of them only while this pointer still holds.
    juce::Component::SafePointer<JPatcherHolderComponent> alive(this);
    if (view)
        patcherview_set_visible(view, 0);
    if (!alive)
        return;
    setVisible(false);
    removeFromDesktop();
    tell(target, "showtarget");
    if (alive)
        closing = false;
}

void JPatcherHolderComponent::inputAttemptWhenModal()
{
    // JUCE calls this when the user clicks outside the modal window. The controller is not told
    // "invisaction" on this path, unlike when the focus is lost.
    if (!closing)
        close(false);
}

void JPatcherHolderComponent::focusOfChildComponentChanged(FocusChangeType cause)
{
    RoundedResizableWindow::focusOfChildComponentChanged(cause);
    // Only a holder that had the focus and lost it closes.
    if (closing || !isShowing() || !isCurrentlyModal() || hasKeyboardFocus(true))
        return;
    // No focused component at all means that the focus went outside the program's own components,
    // for instance to another application, and the holder stays open for the user's return.
    if (juce::Component::getCurrentlyFocusedComponent() == nullptr)
        return;
    close(true);
}
