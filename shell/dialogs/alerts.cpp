// The alerts and the warning from any thread.
#include "shell/dialogs/alerts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "shell/shell.h"
#include "graphics/display/display.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/systhread.h"

// Formats messages and shows them as modal alerts on the main thread, or posts them to the console
// when there is no display. The question functions turn the chosen button into a number for their
// caller. A warning raised on another thread is parked in one shared buffer and a deferred call
// shows it later, so one such warning at most is outstanding at a time.
char g_kiv_advise_nosave = 0;
char g_kiv_advise_nocancel = 0;

namespace {

constexpr size_t kWarningChars = 256;

struct WarningState {
    // Guards the text and the flag: a worker writes the text while the
    // main thread may be about to read it.
    std::mutex lock;
    char text[kWarningChars] = {};
    bool pending = false;  // a warning waits or shows; later ones are dropped
};

WarningState s_warning;

// The texts go in as arguments to "%s", so a percent sign in them is printed and not read as a
// format.
void post_alert(const char *message, const char *informative)
{
    if (informative && informative[0])
        warn("%s: %s", message ? message : "", informative);
    else
        warn("%s", message ? message : "");
}

// Gives warn_exec the signature that the deferred call expects; the text travels in s_warning, not
// in the arguments.
void warn_exec_deferred(void *, t_symbol *, long, t_atom *) { warn_exec(); }

}  // namespace

short kivapp_alert(const char *message, const char *informative, const std::vector<AlertButton> &buttons,
                   const char *disabled)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!kivapp_hasdisplay()) {
        post_alert(message, informative);
        return 0;
    }
    juce::AlertWindow alert(juce::String::fromUTF8(message ? message : ""),
                            juce::String::fromUTF8(informative ? informative : ""),
                            juce::MessageBoxIconType::WarningIcon);
    // Screen readers read the informative text too.
    alert.setDescription(juce::String::fromUTF8(informative ? informative : ""));
    // Counts only buttons really added: with a null first title, Return goes to the second button.
    bool first = true;
    for (const AlertButton &b : buttons) {
        if (!b.title || !b.title[0])
            continue;
        alert.addButton(juce::String::fromUTF8(b.title), b.answer,
                        first ? juce::KeyPress(juce::KeyPress::returnKey) : juce::KeyPress());
        first = false;
    }
    // The button is found by its shown title, so the name must match that text exactly.
    if (disabled) {
        for (int i = 0; i < alert.getNumChildComponents(); ++i)
            if (auto *button = dynamic_cast<juce::Button *>(alert.getChildComponent(i)))
                if (button->getButtonText() == juce::String::fromUTF8(disabled))
                    button->setEnabled(false);
    }
    alert.setAlwaysOnTop(true);
    return static_cast<short>(alert.runModalLoop());
}

// Answers 1 for Save, 2 for Don't Save and 3 for Cancel. An answer of 0, as without a display,
// becomes 3, so the caller never takes it for a decision to save or discard.
extern "C" short wind_advise(t_object *, const char *fmt, ...) noexcept
{
    char text[2048] = {};
    va_list args;
    va_start(args, fmt);
    if (fmt)
        std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    // The window has no platform window of its own yet: the alert is the
    // application's.
    short answer = kivapp_alert(text, nullptr, {{"Save", 1}, {"Cancel", 3}, {"Don't Save", 2}},
                                g_kiv_advise_nosave ? "Save" : nullptr);
    return answer ? answer : 3;
}

// Here Cancel is 2 and No is 3, so 0 becomes 2. Text beyond 255 bytes is cut.
extern "C" short advise(const char *fmt, ...) noexcept
{
    char text[256] = {};
    va_list args;
    va_start(args, fmt);
    if (fmt)
        std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    short answer = kivapp_alert(text, nullptr, {{"Yes", 1}, {"No", 3}, {"Cancel", 2}});
    return answer ? answer : 2;
}

// The answers follow position, not title: 1, 3, 2. Unlike the two functions above, it hands a 0 on
// to the caller.
extern "C" short wind_advise_explain(t_object *, const char *message, const char *explanation, const char *button1,
                                     const char *button2, const char *button3) noexcept
{
    if (!message)
        return 0;
    return kivapp_alert(message, explanation, {{button1, 1}, {button2, 3}, {button3, 2}});
}

// Takes effect when wind_advise next builds its alert, so it must be called before.
extern "C" void wind_nosave(void) { g_kiv_advise_nosave = 1; }

extern "C" void wind_nocancel(void) noexcept { g_kiv_advise_nocancel = 1; }

// The main thread shows its warning at once and bypasses the buffer; other threads return without
// waiting for an answer.
extern "C" void ouchstring_va(const char *fmt, va_list args)
{
    char text[kWarningChars] = {};
    if (fmt)
        std::vsnprintf(text, sizeof text, fmt, args);
    if (systhread_ismainthread()) {
        kivapp_alert(text, nullptr, {{"OK", 1}});
        return;
    }
    {
        std::lock_guard<std::mutex> hold(s_warning.lock);
        if (s_warning.pending)
            return;
        std::memcpy(s_warning.text, text, sizeof text);
        s_warning.pending = true;
    }
    if (!defer_typed<warn_exec_deferred>(nullptr, nullptr, 0, nullptr)) {
        // Nothing will show it: the next warning may take its place.
        std::lock_guard<std::mutex> hold(s_warning.lock);
        s_warning.pending = false;
    }
}

extern "C" void ouchstring(const char *fmt, ...) noexcept
{
    va_list args;
    va_start(args, fmt);
    ouchstring_va(fmt, args);
    va_end(args);
}

extern "C" void warn_exec(void)
{
    char text[kWarningChars] = {};
    {
        std::lock_guard<std::mutex> hold(s_warning.lock);
        if (!s_warning.pending)
            return;
        std::memcpy(text, s_warning.text, sizeof text);
    }
    // Shown from a copy with the lock released, so workers don't block while the alert is open.
    // The flag stays set until it closes, so their warnings are dropped meanwhile.
    kivapp_alert(text, nullptr, {{"OK", 1}});
    std::lock_guard<std::mutex> hold(s_warning.lock);
    s_warning.text[0] = 0;
    s_warning.pending = false;
}
