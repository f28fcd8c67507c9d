// The program's own modal dialog window and the content of the name and
// password dialog.
#ifndef KIV_APP_DIALOGWINDOWS_H
#define KIV_APP_DIALOGWINDOWS_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

// A dialog window whose close button only hides it: the modal loop that
// runs it then ends with 0.
class NativeDialogWindow : public juce::DialogWindow {
public:
    NativeDialogWindow(const juce::String &title, juce::Colour background, bool escapeCloses);
    void closeButtonPressed() override;

    // Puts a window holding content (not owned; the window takes the
    // content's size) on the desktop with the native title bar, centred
    // around centreAround (the screen when null), runs its modal loop and
    // returns the modal result once the window is gone. Main thread.
    static int showModalDialog(const juce::String &title, juce::Component *content, juce::Component *centreAround,
                               juce::Colour background, bool escapeCloses, bool resizable, bool cornerResizer);
};

// Two labelled fields, an optional "remember" toggle and two buttons. The
// texts are written to the outputs as they are typed and the toggle's state
// as it is clicked; the OK button and Return in a field end the dialog
// holding it with 1, the cancel button and Escape with 0.
class NameAndPasswordContentComponent : public juce::Component,
                                        private juce::TextEditor::Listener,
                                        private juce::Button::Listener {
public:
    NameAndPasswordContentComponent(const juce::String &prompt, const juce::String &nameLabel,
                                    const juce::String &passwordLabel, const juce::String &name,
                                    const juce::String &password, const juce::String &rememberLabel,
                                    const juce::String &cancelLabel, const juce::String &okLabel, bool remember);
    ~NameAndPasswordContentComponent() override;

    // Where the texts (UTF-8) and the toggle's state go; any may be null.
    void setOutputs(std::string *name, std::string *password, char *remember);

    juce::TextEditor &getNameEditor() { return nameEditor; }
    juce::TextEditor &getPasswordEditor() { return passwordEditor; }
    juce::ToggleButton &getRememberToggle() { return rememberToggle; }
    juce::TextButton &getOkButton() { return okButton; }
    juce::TextButton &getCancelButton() { return cancelButton; }

    void resized() override;
    bool keyPressed(const juce::KeyPress &key) override;

private:
    void textEditorTextChanged(juce::TextEditor &editor) override;
    void textEditorReturnKeyPressed(juce::TextEditor &editor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &editor) override;
    void textEditorFocusLost(juce::TextEditor &) override {}
    void buttonClicked(juce::Button *button) override;
    void finish(int result);

    juce::Label promptLabel, nameLabel, passwordLabel;
    juce::TextEditor nameEditor{"name"};
    juce::TextEditor passwordEditor{"password", 0x2022};
    juce::ToggleButton rememberToggle;
    juce::TextButton cancelButton, okButton;
    std::string *nameOut = nullptr;
    std::string *passwordOut = nullptr;
    char *rememberOut = nullptr;
};

#endif
