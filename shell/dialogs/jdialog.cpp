// The text dialog, the name and password dialog and the box editor.
#include "kiv/jdialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <memory>

#include "shell/dialogs/dialogwindows.h"
#include "shell/dialogs/jdialog_internal.h"
#include "graphics/display/display.h"
#include "shell/appstate.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"

namespace {

constexpr size_t kNameChars = 512;  // the callers' name and password buffers

juce::String utf8(const char *text) { return juce::String::fromUTF8(text ? text : ""); }

// What the user left in the text dialog.
struct TextAnswer {
    int button = JDIALOG_CANCEL;
    std::string text;
    bool checked = false;
};

TextAnswer run_textdialog(const char *prompt, const char *text, const TextDialogLayout &layout,
                          const char *toggletitle, bool checked)
{
    // Declared before the alert: it holds them without owning them.
    std::unique_ptr<juce::TextEditor> field;
    std::unique_ptr<juce::ToggleButton> toggle;
    juce::AlertWindow alert(utf8(prompt), layout.field ? juce::String() : utf8(text),
                            juce::MessageBoxIconType::NoIcon);
    if (layout.field) {
        field = std::make_unique<juce::TextEditor>("text", layout.password ? 0x2022 : 0);
        field->setSize(200, 24);
        field->setText(utf8(text), false);
        // Return and Escape reach the alert's buttons.
        field->setEscapeAndReturnKeysConsumed(false);
        // The alert's buttons come first in the focus order unless the
        // field is ranked with them; being above them it then comes first,
        // also when the window manager focuses the window later.
        field->setExplicitFocusOrder(1);
        alert.addCustomComponent(field.get());
    }
    if (layout.toggle) {
        toggle = std::make_unique<juce::ToggleButton>(utf8(toggletitle));
        toggle->setSize(200, 24);
        toggle->setToggleState(checked, juce::dontSendNotification);
        // Return confirms the alert even after the box was clicked.
        toggle->setWantsKeyboardFocus(false);
        alert.addCustomComponent(toggle.get());
    }
    bool first = true;
    for (const TextDialogButton &b : layout.buttons) {
        juce::KeyPress key;
        if (first)
            key = juce::KeyPress(juce::KeyPress::returnKey);
        else if (b.answer == JDIALOG_CANCEL)
            key = juce::KeyPress(juce::KeyPress::escapeKey);
        alert.addButton(utf8(str_tr(b.title)), b.answer, key);
        first = false;
    }
    // Without "Cancel" the user must choose one of the buttons.
    alert.setEscapeKeyCancels(layout.cancel);
    alert.enterModalState(true);
    if (field)
        field->grabKeyboardFocus();
    TextAnswer answer;
    answer.button = alert.runModalLoop();
    if (field)
        answer.text = field->getText().toStdString();
    answer.checked = toggle && toggle->getToggleState();
    return answer;
}

long showtext(const char *prompt, const char *text, const char *toggletitle, long flags, char **result,
              long *togglestate)
{
    TextDialogLayout layout = jdialog_textlayout(flags, toggletitle && toggletitle[0]);
    if (result)
        *result = nullptr;
    if (togglestate && !layout.toggle)
        *togglestate = 0;
    if (!kivapp_hasdisplay())
        return JDIALOG_CANCEL;
    TextAnswer answer = run_textdialog(prompt, text, layout, toggletitle, togglestate && *togglestate);
    if (layout.toggle && togglestate)
        *togglestate = answer.checked ? 1 : 0;
    if (answer.button == JDIALOG_OK && layout.field && result)
        *result = jdialog_newtext(answer.text);
    return answer.button;
}

// Wipes a text that held a password before its memory is given back.
void wipe(std::string &text)
{
    volatile char *p = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    text.clear();
}

long nameandpassword(char *name, char *password, char *remember)
{
    if (!name || !password || !kivapp_hasdisplay())
        return 0;
    // The outputs start as the texts shown: confirming without typing keeps
    // them.
    std::string nameout(name, strnlen(name, kNameChars - 1));
    std::string passwordout(password, strnlen(password, kNameChars - 1));
    char rememberout = remember ? *remember : 0;
    int result = 0;
    {
        NameAndPasswordContentComponent content("enter name and password", "Name:", "Password:", utf8(nameout.c_str()),
                                                utf8(passwordout.c_str()), remember ? "Remember Me" : "", "Cancel",
                                                "Connect", rememberout != 0);
        content.setBounds(0, 0, 430, 220);
        content.setOutputs(&nameout, &passwordout, &rememberout);
        result = NativeDialogWindow::showModalDialog({}, &content, nullptr, juce::Colours::white, false, false, false);
    }
    if (result) {
        jdialog_copybounded(name, nameout, kNameChars);
        jdialog_copybounded(password, passwordout, kNameChars);
        if (remember)
            *remember = rememberout;
    }
    wipe(passwordout);
    return result ? 1 : 0;
}

}  // namespace

TextDialogLayout jdialog_textlayout(long flags, bool toggletitled)
{
    TextDialogLayout layout;
    layout.field = !(flags & JDIALOG_NOFIELD);
    layout.password = layout.field && (flags & JDIALOG_PASSWORD);
    layout.toggle = (flags & JDIALOG_TOGGLE) && toggletitled;
    layout.cancel = !(flags & JDIALOG_NOCANCEL);
    if (flags & JDIALOG_YESNO)
        layout.buttons = {{"Yes", JDIALOG_OK}, {"No", JDIALOG_NO}};
    else
        layout.buttons = {{"OK", JDIALOG_OK}};
    if (layout.cancel)
        layout.buttons.push_back({"Cancel", JDIALOG_CANCEL});
    return layout;
}

bool jdialog_suppressed() { return g_kiv_testing_dialogsuppress != 0; }

char *jdialog_newtext(const std::string &text)
{
    auto *block = reinterpret_cast<char *>(sysmem_newptrclear(static_cast<t_ptr_size>(text.size() + 1)));
    if (block)
        std::memcpy(block, text.data(), text.size());
    return block;
}

void jdialog_copybounded(char *dst, const std::string &text, size_t size)
{
    if (!dst || !size)
        return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // A cut inside a character would leave half of it: step back to the
    // character's first byte.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(dst, text.data(), n);
    dst[n] = 0;
}

long jdialog_showtext(const char *prompt, const char *text, long flags, char **result) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (jdialog_suppressed())
        return JDIALOG_CANCEL;
    try {
        return showtext(prompt, text, nullptr, flags, result, nullptr);
    } catch (...) {  // memory or the toolkit: answer as cancelled
        return JDIALOG_CANCEL;
    }
}

long jdialog_showtext_withtoggle(const char *prompt, const char *text, const char *toggletext, long flags,
                                 char **result, long *togglestate) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (jdialog_suppressed())
        return JDIALOG_CANCEL;
    if (toggletext)
        flags |= JDIALOG_TOGGLE;
    try {
        return showtext(prompt, text, toggletext, flags, result, togglestate);
    } catch (...) {  // memory or the toolkit: answer as cancelled
        return JDIALOG_CANCEL;
    }
}

long jdialog_boxeditorwindow(t_object *box, t_object *view, const char *, const char *, long, char **) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (jdialog_suppressed() || !box)
        return -1;
    if (!view)
        view = jpatcher_get_firstview(jbox_get_patcher(box));
    if (!view || !object_getmethod(view, gensym("patchercomponent")))
        return -1;
    if (!object_method(view, gensym("patchercomponent")))
        return -1;
    // Boxes have no components in a canvas yet, so there is nothing to
    // place the editor beside: the edit is impossible.
    return -1;
}

long jdialog_getnameandpasswordandremember(char *name, char *password, char *remember) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (jdialog_suppressed())
        return 0;
    try {
        return nameandpassword(name, password, remember);
    } catch (...) {  // memory or the toolkit: answer as cancelled
        return 0;
    }
}

long jdialog_getnameandpassword(char *name, char *password) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return jdialog_getnameandpasswordandremember(name, password, nullptr);
}
