/*
 * Runs a small name entry at the bottom of a patcher frame and reports its outcome to a client
 * object. show takes the client and opens the entry through activate(true); Return or a loss of
 * focus ends it through activate(false), which swaps the field for a message and starts a timer.
 * The timer, a click on the link or the pointer leaving then leads to fadeAway, which sends the
 * client its cleanup. The flags done, cancelled and returnPressed tell the phases apart, and a
 * client is asked for something only after zgetfn finds the method, "cleanup" excepted.
 */
#include "ui/windows/SaveByNameComponent.h"
#include "graphics/text/jfont_internal.h"

#include <algorithm>

#include "graphics/menu/lookandfeel.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "ui/windows/MessageBarComponent.h"
#include "ui/windows/PatcherFrameComponent.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

juce::Colour theme(const char *name) { return KivLookAndFeel::themeColour(name); }

juce::Font system_font(float size, int style)
{
    return jfont_systemfont(size, style);
}

// What a client answers with a text, as a toolkit string.
juce::String client_text(t_object *client, const char *message)
{
    // A missing client, a missing method and a null answer all give an empty string, so callers
    // can draw the result without a check.
    if (!client || !zgetfn(client, sym(message)))
        return {};
    const char *text = static_cast<const char *>(object_method(client, sym(message)));
    return text ? juce::String::fromUTF8(text) : juce::String();
}

void tell(t_object *client, const char *message, const juce::String &text)
{
    // The characters belong to text, so the pointer handed over is good only while that string
    // lives.
    if (client && zgetfn(client, sym(message)))
        object_method(client, sym(message), const_cast<char *>(text.toRawUTF8()));
}

}  // namespace

// ---- The frame's side ------------------------------------------------------------------------------

SaveByNameComponent *PatcherFrameComponent::getSaveByName()
{
    // Made on first use and then kept by the frame, so one overlay serves client after client.
    if (!saveByName)
        saveByName = std::make_unique<SaveByNameComponent>(this);
    return saveByName.get();
}

void PatcherFrameComponent::showSaveByName(t_object *client) { getSaveByName()->show(client); }

// ---- The overlay -----------------------------------------------------------------------------------

SaveByNameComponent::SaveByNameComponent(PatcherFrameComponent *f) : frame(f)
{
    setName("SaveByName");
    // A plain field with a clear button and no magnifying glass.
    field.setHasClearButton(true);
    field.getEditor().addListener(this);
    addAndMakeVisible(field);
    link.setButtonText(String_tr("View in Browser"));
    link.setFont(system_font(14.0f, juce::Font::bold), true, juce::Justification::centredLeft);
    link.setColour(juce::HyperlinkButton::textColourId, theme("favicolor"));
    link.addListener(this);
    addChildComponent(link);
    // Pointing anywhere in the overlay keeps it up.
    addMouseListener(this, true);
}

SaveByNameComponent::~SaveByNameComponent()
{
    stopTimer();
    removeMouseListener(this);
    listenToFrame(false);
    // The member is cleared before the message goes out, so a call back into the overlay finds no
    // client and cleanup is not sent twice. show and fadeAway keep the same order.
    if (t_object *c = client) {
        client = nullptr;
        object_method(c, sym("cleanup"));
    }
}

void SaveByNameComponent::listenToFrame(bool on)
{
    // The listening flag makes repeated calls harmless to the listener list: activate(true) on an
    // overlay already up adds nothing.
    if (on == listening || !frame)
        return;
    listening = on;
    if (on)
        frame->addComponentListener(this);
    else
        frame->removeComponentListener(this);
}

void SaveByNameComponent::show(t_object *c)
{
    // A client still waiting for its cleanup is done with now.
    if (client && client != c) {
        t_object *old = client;
        client = nullptr;
        object_method(old, sym("cleanup"));
    }
    client = c;
    // Stands when the client has no "getcount"; with 1 the link stays hidden after the
    // confirmation.
    count = 1;
    if (client && zgetfn(client, sym("getcount")))
        object_method(client, sym("getcount"), &count);
    activate(true);
}

// With true it opens the entry afresh, whatever phase the overlay was in; with false it closes the
// entry, and the caller must have set returnPressed or cancelled before, since the timing, link
// and text depend on them.
void SaveByNameComponent::activate(bool start)
{
    if (start) {
        stopTimer();
        // A fade from the previous round may still be running, or have left the alpha at zero;
        // without these two lines the reopened overlay could stay invisible.
        juce::Desktop::getInstance().getAnimator().cancelAnimation(this, false);
        setAlpha(1.0f);
        if (frame && getParentComponent() != frame)
            frame->addChildComponent(this);
        setVisible(true);
        toFront(false);
        juce::TextEditor &editor = field.getEditor();
        field.setBackgroundColour(theme("toolbar_searchbar_background"));
        field.setTextColour(theme("toolbar_searchbar_text"));
        field.setHighlightBackgroundColour(theme("toolbar_searchbar_hilite"));
        // The clear button is drawn in the glass's colour: the text's, as
        // the other fields of the kind have it, or it would not show.
        field.setMagnifyingGlassColour(theme("toolbar_searchbar_text"));
        const char *text = nullptr;
        if (client && zgetfn(client, sym("gettext")))
            object_method(client, sym("gettext"), &text);
        editor.setText(text ? juce::String::fromUTF8(text) : juce::String(), juce::dontSendNotification);
        layout();
        field.setVisible(true);
        link.setVisible(false);
        // setBounds in layout calls resized only when the size changes, and resized places just
        // the visible children, so it is called again once the visibility is settled.
        resized();
        editor.selectAll();
        // The toolkit gives keyboard focus only to a component that is on screen.
        if (isShowing())
            editor.grabKeyboardFocus();
        done = returnPressed = cancelled = fadeOnExit = false;
        listenToFrame(true);
        repaint();
        return;
    }
    listenToFrame(false);
    field.setVisible(false);
    // A cancelled entry shows its message for 1 second, a confirmed one for 3.
    startTimer(cancelled ? kCancelledMs : kConfirmedMs);
    done = true;
    // The link is for several saved things: a count of 1 shows the text alone, a count of 2 adds
    // the link. It is made visible before resized, which skips hidden children.
    if (count >= 2 && !cancelled) {
        link.setVisible(true);
        layout();
        resized();
    }
    repaint();
    // Sends the clock time at which the countdown starts, in milliseconds, as a number carried in
    // the pointer argument.
    if (client && zgetfn(client, sym("disappeartime")))
        object_method(client, sym("disappeartime"),
                      reinterpret_cast<void *>(static_cast<t_ptr_int>(juce::Time::currentTimeMillis())));
}

// Leaves the bounds as they are when the client names no command or the frame has no item for it.
void SaveByNameComponent::layout()
{
    if (!client || !frame)
        return;
    t_symbol *cmd = nullptr;
    if (zgetfn(client, sym("getcmd")))
        object_method(client, sym("getcmd"), &cmd);
    juce::Component *item = cmd ? frame->getToolbarItemForCommand(cmd) : nullptr;
    if (!item)
        return;
    const juce::Rectangle<int> itemScreen = item->getScreenBounds();
    const juce::Rectangle<int> frameScreen = frame->getScreenBounds();
    // The strip starts at the item's right edge and sits on the frame's bottom, as high as the
    // item. In an 800 by 600 frame, an item 40 high whose right edge is at 100 gives 100, 560; one
    // ending at 600 would reach 910, so x is pulled back to 490.
    juce::Point<int> topLeft = frame->getLocalPoint(
        nullptr, juce::Point<int>(itemScreen.getRight(), frameScreen.getBottom() - itemScreen.getHeight()));
    if (topLeft.x + kWidth > frame->getWidth())
        topLeft.x = frame->getWidth() - kWidth;
    setBounds(topLeft.x, topLeft.y, kWidth, itemScreen.getHeight());
}

void SaveByNameComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    textX = 18;
    // At 310 by 40 the field gets x 103, width 189 and height 28, which leaves 18 free on the
    // right. The max calls keep a tiny overlay from giving negative sizes.
    if (field.isVisible())
        field.setBounds(w / 3, 6, std::max(0, w - w / 3 - 18), std::max(0, h - 12));
    if (link.isVisible())
        link.setBounds(w / 3 + 50, 6, std::max(0, w - w / 3 - 18), std::max(0, h - 12));
}

// Asked anew at each paint, so the client's wording may change while the overlay is up.
juce::String SaveByNameComponent::textForPhase() const
{
    if (!done)
        return client_text(client, "savebynamedescriptionstring");
    if (cancelled)
        return String_tr("Save cancelled");
    return client_text(client, "savebynamesuccessstring");
}

void SaveByNameComponent::paint(juce::Graphics &g)
{
    g.fillAll(theme("toolbar_overlay_background"));
    g.setColour(theme("kivwindow_posttext"));
    g.setFont(system_font(14.0f, juce::Font::plain));
    g.drawText(textForPhase(), juce::Rectangle<int>(textX, 0, 100, getHeight()), juce::Justification::centredLeft, true);
}

// The client is let go as the fade starts, not when it ends, so nothing may rely on it from here
// on. The overlay itself is kept for the next show.
void SaveByNameComponent::fadeAway()
{
    stopTimer();
    juce::Desktop::getInstance().getAnimator().fadeOut(this, kFadeMs);
    if (t_object *c = client) {
        client = nullptr;
        object_method(c, sym("cleanup"));
    }
}

void SaveByNameComponent::mouseEnter(const juce::MouseEvent &) { mouseOver = true; }

void SaveByNameComponent::mouseExit(const juce::MouseEvent &e)
{
    // Leaving a child for the overlay itself is not leaving.
    if (getScreenBounds().contains(e.getScreenPosition()))
        return;
    mouseOver = false;
    if (fadeOnExit)
        fadeAway();
}

void SaveByNameComponent::timerCallback()
{
    stopTimer();
    // With the pointer still over the overlay the fade is put off: fadeOnExit makes mouseExit
    // start it. The live check is there because mouseOver alone can be out of date.
    if (mouseOver && isMouseOver(true)) {
        fadeOnExit = true;
        return;
    }
    fadeAway();
}

void SaveByNameComponent::buttonClicked(juce::Button *b)
{
    if (b != &link)
        return;
    if (client && zgetfn(client, sym("editclicked")))
        object_method(client, sym("editclicked"));
    fadeAway();
}

void SaveByNameComponent::textEditorReturnKeyPressed(juce::TextEditor &)
{
    if (done)
        return;
    // The client gets the name before the phase changes, and returnPressed is set before activate
    // hides the field, since the focus loss this causes would otherwise count as a cancellation.
    tell(client, "savebynamereturnkey", getEditor().getText());
    returnPressed = true;
    activate(false);
}

void SaveByNameComponent::textEditorFocusLost(juce::TextEditor &)
{
    if (done && cancelled)
        return;  // the field hidden by the cancellation itself
    // Also reached after a confirmation, when the hidden field loses focus: the client is told the
    // text again, but returnPressed and done keep the entry from being cancelled.
    tell(client, "savebynamefocuslost", getEditor().getText());
    if (!returnPressed && !cancelled && !done) {
        cancelled = true;
        activate(false);
    }
}

// Escape takes the same path as a loss of focus, so the client gets "savebynamefocuslost" for it
// too.
void SaveByNameComponent::textEditorEscapeKeyPressed(juce::TextEditor &e) { textEditorFocusLost(e); }

// Comes only while the entry is open, as activate(false) stops listening to the frame.
void SaveByNameComponent::componentMovedOrResized(juce::Component &, bool, bool) { layout(); }
