// The save-by-name overlay of a patcher window's frame: a strip beside a
// toolbar item, along the frame's bottom, with a description, a field
// holding a proposed name and, once the name is confirmed, a confirmation
// (with a link to the saved things when there are several) that fades
// away. A client object supplies the texts and does the saving, by named
// messages; the overlay only asks and tells. Main thread only.
//
// Messages to the client (object_method; texts are C strings):
//   "getcount" (long *)          the number of saved things
//   "gettext" (const char **)    the proposed name
//   "getcmd" (t_symbol **)       the command whose item anchors the overlay
//   "savebynamedescriptionstring", "savebynamesuccessstring" -> const char *
//   "savebynamereturnkey" (const char *), "savebynamefocuslost" (const char *)
//   "disappeartime" (t_atom_long ms), "editclicked", "cleanup"
#ifndef KIV_UI_WINDOWS_SAVEBYNAMECOMPONENT_H
#define KIV_UI_WINDOWS_SAVEBYNAMECOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/object.h"
#include "ui/toolbars/ClearableTextEditor.h"

class PatcherFrameComponent;

class SaveByNameComponent final : public juce::Component,
                                  public juce::TextEditor::Listener,
                                  public juce::Button::Listener,
                                  public juce::Timer,
                                  public juce::ComponentListener {
public:
    static constexpr int kWidth = 310;
    static constexpr int kConfirmedMs = 3000;
    static constexpr int kCancelledMs = 1000;
    static constexpr int kFadeMs = 400;

    explicit SaveByNameComponent(PatcherFrameComponent *frame);
    ~SaveByNameComponent() override;

    // Takes the client, its count, and starts the entry (a client asking
    // again while the overlay is up restarts it).
    void show(t_object *client);
    void activate(bool start);
    void layout();
    juce::String textForPhase() const;

    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void paint(juce::Graphics &) override;
    void resized() override;
    void timerCallback() override;
    void buttonClicked(juce::Button *) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &) override;
    void textEditorFocusLost(juce::TextEditor &) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override;
    void textEditorTextChanged(juce::TextEditor &) override {}
    void componentMovedOrResized(juce::Component &, bool moved, bool resized) override;

    // The name field, and the text editor inside it.
    ClearableTextEditor &getField() { return field; }
    juce::TextEditor &getEditor() { return field.getEditor(); }
    juce::HyperlinkButton &getLink() { return link; }
    t_object *getClient() const { return client; }
    bool isDone() const { return done; }
    bool isCancelled() const { return cancelled; }
    long getCount() const { return count; }

private:
    void fadeAway();
    void listenToFrame(bool on);

    PatcherFrameComponent *const frame;
    ClearableTextEditor field{false};
    int textX = 18;
    t_object *client = nullptr;
    bool done = false;
    long count = 1;
    bool returnPressed = false, cancelled = false, fadeOnExit = false, mouseOver = false;
    bool listening = false;
    juce::HyperlinkButton link;
};

#endif
