/*
 * Turns hover events on inlets and outlets into a delayed help text. Entering one writes a hint at
 * once and starts the timer; when that fires, a fresh AssistanceComponent is put on the canvas and
 * its show reads what the canvas reports as hovered at that moment, not what was entered. The text
 * then goes to a desktop bubble or to the clue window, by preference. Leaving, or beginning or
 * ending a connection, destroys the component, and its destructor takes down whichever output was
 * used.
 */
#include "ui/canvas/AssistancePatcherComponentListener.h"

#include "graphics/display/display.h"
#include "graphics/menu/lookandfeel.h"
#include "kiv/atom.h"
#include "kiv/boxhelp.h"
#include "kiv/datetime.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/preferences.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/console/jclue.h"
#include "ui/view/BoxComponent.h"
#include "ui/widgets/ActivityIndicator.h"
#include "ui/widgets/MyBubbleMessageComponent.h"

namespace {

// Shared by all listeners, as it is a file static; null means the system clock.
AssistancePatcherComponentListener::Clock s_clock = nullptr;

uint32_t now_ms() { return s_clock ? s_clock() : systime_ms(); }

// The preference "Assistance Bubbles"; where no application defines it
// (a view made by a host of its own), its default: on.
bool assistance_bubbles_on()
{
    long ac = 0;
    t_atom *av = nullptr;
    // A failed read, an empty list and a null list all count as not defined, and so as on. Only a
    // first atom of zero turns the bubbles off.
    const bool defined = preferences_getatoms("assistance", &ac, &av) == 0 && ac > 0 && av;
    const bool on = !defined || atom_getlong(av) != 0;
    sysmem_freeptr(av);
    return on;
}

bool command_held() { return juce::ModifierKeys::currentModifiers.isCommandDown(); }

// The name the clue window heads the text with: the class of the box's
// object (of the box itself when it holds none).
const char *object_name(t_object *box)
{
    t_object *o = jbox_get_object(box);
    t_symbol *name = object_classname(o ? o : box);
    return name ? name->s_name : "";
}

// Takes the untranslated English text, since the translation is done here.
void write_hint(const char *hint) { jclue_writetext(0, "connect", str_tr(hint)); }

}  // namespace

// ---- The component standing for the bubble ---------------------------------------------------

AssistanceComponent::AssistanceComponent(PatcherComponent *c) : canvas(c) {}

AssistanceComponent::~AssistanceComponent()
{
    // The pointer is a SafePointer, so a bubble already deleted elsewhere reads as null here. A
    // living one outlasts this component: it fades and then deletes itself.
    if (MyBubbleMessageComponent *b = bubble.getComponent())
        b->fadeOutAndDelete();
    // With the preference off, show wrote into the clue window instead, so that text has to go
    // too. With it on, the clue window is left to the connection hint.
    if (!assistance_bubbles_on())
        jclue_clear();
}

MyBubbleMessageComponent *AssistanceComponent::getBubble() const { return bubble.getComponent(); }

// With a box at 100, a cord from 70 to 120 gives 1, since the first test wins. One from 90 to 120
// gives -1, and one from 85 to 95 gives 0. A cord starting exactly at 80 fails the first test.
int AssistanceComponent::sideForPendingCord(const t_rect &cordBounds, double boxLeft)
{
    if (cordBounds.x < boxLeft - 20)
        return 1;
    if (cordBounds.x + cordBounds.width > boxLeft)
        return -1;
    return 0;
}

void AssistanceComponent::show()
{
    if (!canvas)
        return;
    // The hover target may have changed during the delay, so it is looked up again here. When it
    // is no longer an inlet or outlet, the fields and the screen stay as they are.
    auto *component = dynamic_cast<BoxComponent *>(canvas->getHoverComponent());
    const int kind = canvas->getHoverKind();
    if (!component || (kind != HitInlet && kind != HitOutlet))
        return;
    const bool outlet = kind == HitOutlet;
    const long number = canvas->getHoverIndex();
    t_object *box = component->getBox();
    t_jbox *b = component->getJBox();

    t_rect r{};
    jbox_get_patching_rect(box, &r);
    // Both corners are converted and the size is taken from their difference, so that the
    // rectangle is in screen pixels throughout.
    const juce::Point<int> topLeft = canvas->canvasToScreen(r.x, r.y);
    const juce::Point<int> bottomRight = canvas->canvasToScreen(r.x + r.width, r.y + r.height);
    target = {topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y};

    // The placement comes relative to the box, hence the box's origin is added before the centre
    // is converted to the screen.
    t_rect io{};
    jbox_ioplacement(b, canvas->getView(), number, &io, nullptr, outlet ? 1 : 0);
    io.x += r.x;
    io.y += r.y;

    side = 0;
    // Only the first pending line decides the side. Without one the bubble has no preference.
    if (!canvas->getPendingLines().isEmpty()) {
        t_rect cord{};
        t_object *line = canvas->getPendingLines().getFirst();
        if (line && zgetfn(line, gensym("getbounds")))
            object_method(line, gensym("getbounds"), &cord);
        side = sideForPendingCord(cord, r.x);
    }

    // Both start empty, so an object that gives no text yields an empty string and an inlet not
    // marked cold gets the hot colour. For outlets the cold flag is ignored.
    char buffer[512] = "", cold = 0;
    assist_getstring(b, outlet ? ASSIST_OUTLET : ASSIST_INLET, number, buffer, &cold);
    text = juce::String::fromUTF8(buffer);
    ioColour = KivLookAndFeel::themeColour(outlet ? "patcher_outlet" : cold ? "patcher_cool_inlet" : "patcher_hot_inlet");
    const juce::Colour background = KivLookAndFeel::themeColour("assistance_background");
    const juce::Colour textColour = KivLookAndFeel::themeColour("assistance_text");
    anchor = canvas->canvasToScreen(io.x + io.width / 2, io.y + io.height / 2);

    // The fields behind the getters are filled by now, so they are valid even when no bubble is
    // made.
    if (!assistance_bubbles_on()) {
        jclue_writetext(0, object_name(box), buffer);
        return;
    }
    // Bubbles are desktop windows: without a display the text is all there
    // is to give.
    if (!kivapp_hasdisplay())
        return;
    // A second show reuses the window and only sets it up again. The new window ignores mouse and
    // keys, so it can't take the hover away from the inlet it explains.
    MyBubbleMessageComponent *shown = bubble.getComponent();
    if (!shown) {
        shown = new MyBubbleMessageComponent();
        bubble = shown;
        shown->addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks |
                            juce::ComponentPeer::windowIgnoresKeyPresses);
        shown->setAlwaysOnTop(true);
    }
    shown->setFadeTimes(0, 0);
    // The margin follows the zoom: 3 at 100 %, 6 at 200 %.
    shown->margin = static_cast<float>(3 * canvas->getZoomController()->getZoomFactor());
    shown->setShowArrow(false);
    shown->preferredSide = side;
    shown->setRound(4);
    // The third colour is forced opaque, even where the theme's background is translucent.
    shown->setColours(background, background, background.darker(0.15f).withAlpha(1.0f));
    shown->textColour = textColour;
    shown->activityIndicator =
        std::make_unique<ActivityIndicator>(shown, juce::Colour(40, 40, 40), ioColour, true);
    shown->showAt(anchor.x, anchor.y, target, text);
}

// ---- The listener ------------------------------------------------------------------------------

AssistancePatcherComponentListener::~AssistancePatcherComponentListener() { stopTimer(); }

void AssistancePatcherComponentListener::setClock(Clock clock) { s_clock = clock; }

void AssistancePatcherComponentListener::entered(PatcherComponent *canvas, bool outlet)
{
    // With Command held nothing changes: no timer, no hint, and the last box and time stay as they
    // were.
    if (!canvas || command_held())
        return;
    const void *box = dynamic_cast<BoxComponent *>(canvas->getHoverComponent());
    const uint32_t time = now_ms();
    const uint32_t window = outlet ? kOutletReturnMs : kInletReturnMs;
    // Time counts from the previous entry, not from the exit, and the kind entered now picks the
    // window. An outlet entered 999 ms after an inlet of the same box is quick; at 1000 ms it is
    // not. The unsigned difference stays right when the clock wraps: from 0xFFFFFF00 to 0x100 is
    // 512 ms.
    const bool quick = box && box == lastBox && time - lastEntryTime < window;
    pendingCanvas = canvas;
    // Starting a running timer restarts its countdown, so moving on to another inlet begins the
    // delay anew.
    startTimer(quick ? kQuickDelay : kDelay);
    lastBox = box;
    lastEntryTime = time;

    // While connecting, a held button means the cord is being dragged and will connect on release.
    // Otherwise the hint asks for a click.
    const bool buttonDown = juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown();
    if (outlet) {
        if (connecting)
            write_hint(buttonDown ? "Release mouse button to connect to highlighted outlet"
                                  : "Click and drag to connect to highlighted outlet");
        else
            write_hint("Click and drag to connect from the outlet");
    } else {
        if (connecting)
            write_hint(buttonDown ? "Release mouse button to connect to highlighted inlet"
                                  : "Click to connect to highlighted inlet");
        else
            write_hint("Drag to connect from this inlet");
    }
}

void AssistancePatcherComponentListener::left()
{
    deleteBubble();
    jclue_clear();
}

void AssistancePatcherComponentListener::deleteBubble() { bubble.reset(); }

void AssistancePatcherComponentListener::mouseEnterOutletArea(PatcherComponent *canvas) { entered(canvas, true); }
void AssistancePatcherComponentListener::mouseEnterInletArea(PatcherComponent *canvas) { entered(canvas, false); }
void AssistancePatcherComponentListener::mouseExitOutletArea(PatcherComponent *) { left(); }
void AssistancePatcherComponentListener::mouseExitInletArea(PatcherComponent *) { left(); }

void AssistancePatcherComponentListener::mouseConnectBegin(PatcherComponent *)
{
    // Until mouseConnectEnd, entering an inlet or outlet gives the hints for finishing a cord
    // instead of starting one.
    connecting = true;
    deleteBubble();
}

void AssistancePatcherComponentListener::mouseConnectEnd(PatcherComponent *)
{
    connecting = false;
    deleteBubble();
}

void AssistancePatcherComponentListener::timerCallback()
{
    if (pendingCanvas)
        makeAssistanceComponent(pendingCanvas);
    // A JUCE timer repeats until stopped; this makes it fire once per entry.
    stopTimer();
}

void AssistancePatcherComponentListener::makeAssistanceComponent(PatcherComponent *canvas)
{
    if (!canvas || canvas->getPresentation()) {
        deleteBubble();
        return;
    }
    // The assignment destroys the old component before show runs. This order matters with the
    // preference off, as the old destructor clears the clue window and would otherwise wipe the
    // new text.
    bubble = std::make_unique<AssistanceComponent>(canvas);
    bubble->setInterceptsMouseClicks(false, false);
    // Added without being made visible: the child only ties the bubble to the canvas and never
    // paints.
    canvas->addChildComponent(bubble.get());
    bubble->show();
}
