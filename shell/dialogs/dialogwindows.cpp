// The program's modal dialog window and the name and password content.
#include "shell/dialogs/dialogwindows.h"

NativeDialogWindow::NativeDialogWindow(const juce::String &title, juce::Colour background, bool escapeCloses)
    : juce::DialogWindow(title, background, escapeCloses, false)
{
}

// Hiding a modal window ends its loop with 0, the answer of a cancel.
void NativeDialogWindow::closeButtonPressed() { setVisible(false); }

int NativeDialogWindow::showModalDialog(const juce::String &title, juce::Component *content,
                                        juce::Component *centreAround, juce::Colour background, bool escapeCloses,
                                        bool resizable, bool cornerResizer)
{
    // The window is set up in full before it has a desktop window: changing
    // the title bar or the resizing of a window already on the desktop makes
    // a new desktop window, and the window manager's late answer about the
    // old one could leave the dialog small in a corner of the screen.
    NativeDialogWindow window(title, background, escapeCloses);
    window.setUsingNativeTitleBar(true);
    window.setResizable(resizable, cornerResizer);
    window.setContentNonOwned(content, true);
    window.centreAroundComponent(centreAround, window.getWidth(), window.getHeight());
    window.addToDesktop(window.getDesktopWindowStyleFlags());
    window.setVisible(true);
    int result = window.runModalLoop();
    // The content outlives the window: take it out before the window goes.
    window.clearContentComponent();
    return result;
}

NameAndPasswordContentComponent::NameAndPasswordContentComponent(
    const juce::String &prompt, const juce::String &nameLabelText, const juce::String &passwordLabelText,
    const juce::String &name, const juce::String &password, const juce::String &rememberLabel,
    const juce::String &cancelLabel, const juce::String &okLabel, bool remember)
    : promptLabel({}, prompt), nameLabel({}, nameLabelText), passwordLabel({}, passwordLabelText),
      cancelButton(cancelLabel), okButton(okLabel)
{
    nameLabel.setJustificationType(juce::Justification::centredRight);
    passwordLabel.setJustificationType(juce::Justification::centredRight);
    nameEditor.setText(name, false);
    passwordEditor.setText(password, false);
    rememberToggle.setButtonText(rememberLabel);
    rememberToggle.setToggleState(remember, juce::dontSendNotification);
    for (juce::TextEditor *editor : {&nameEditor, &passwordEditor})
        editor->addListener(this);
    for (juce::Button *button : {static_cast<juce::Button *>(&rememberToggle), static_cast<juce::Button *>(&cancelButton),
                                 static_cast<juce::Button *>(&okButton)})
        button->addListener(this);
    for (juce::Component *c : {static_cast<juce::Component *>(&promptLabel), static_cast<juce::Component *>(&nameLabel),
                               static_cast<juce::Component *>(&passwordLabel),
                               static_cast<juce::Component *>(&nameEditor),
                               static_cast<juce::Component *>(&passwordEditor),
                               static_cast<juce::Component *>(&cancelButton), static_cast<juce::Component *>(&okButton)})
        addAndMakeVisible(c);
    // Without a label there is nothing to remember: its place stays empty.
    addChildComponent(rememberToggle);
    rememberToggle.setVisible(rememberLabel.isNotEmpty());
}

NameAndPasswordContentComponent::~NameAndPasswordContentComponent()
{
    // The editors keep no password once the dialog is gone.
    passwordEditor.clear();
}

void NameAndPasswordContentComponent::setOutputs(std::string *name, std::string *password, char *remember)
{
    nameOut = name;
    passwordOut = password;
    rememberOut = remember;
}

void NameAndPasswordContentComponent::resized()
{
    promptLabel.setBounds(50, 24, getWidth() - 100, 46);
    int y = 75;
    for (juce::Label *label : {&nameLabel, &passwordLabel}) {
        int width = label->getFont().getStringWidth(label->getText());
        label->setBounds(170 - width, y, width + 5, 25);
        y += 30;
    }
    nameEditor.setBounds(180, 75, 230, 25);
    passwordEditor.setBounds(180, 105, 230, 25);
    rememberToggle.setBounds(108, 140, 300, 18);
    cancelButton.setBounds(237, 180, 79, 23);
    okButton.setBounds(330, 180, 79, 23);
}

// Escape cancels wherever the focus is (a field handles its own keys).
bool NameAndPasswordContentComponent::keyPressed(const juce::KeyPress &key)
{
    if (key.isKeyCode(juce::KeyPress::escapeKey)) {
        finish(0);
        return true;
    }
    return false;
}

void NameAndPasswordContentComponent::textEditorTextChanged(juce::TextEditor &editor)
{
    std::string *out = editor.getName() == "password" ? passwordOut : nameOut;
    if (out)
        *out = editor.getText().toStdString();
}

void NameAndPasswordContentComponent::textEditorReturnKeyPressed(juce::TextEditor &) { finish(1); }

void NameAndPasswordContentComponent::textEditorEscapeKeyPressed(juce::TextEditor &) { finish(0); }

void NameAndPasswordContentComponent::buttonClicked(juce::Button *button)
{
    if (button == &rememberToggle) {
        if (rememberOut)
            *rememberOut = rememberToggle.getToggleState() ? 1 : 0;
    } else {
        finish(button == &okButton ? 1 : 0);
    }
}

void NameAndPasswordContentComponent::finish(int result)
{
    if (auto *window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState(result);
}
