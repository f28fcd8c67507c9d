// The platform alerts of the cocoa_utils_ family: the program's own alert
// dialog with the answers the shell and plug-ins expect of them.
#include <cstring>

#include "shell/dialogs/alerts.h"
#include "shell/shell.h"
#include "kiv/jdialog.h"

namespace {

bool given(const char *title) { return title && title[0]; }

}  // namespace

// The second button answers 3 and the third 2, as the save questions
// expect; any other answer (the alert closed, or no display to show it on)
// is the third button's when there is one, else the second's. A button
// whose flag is 0 is shown disabled (the alert can grey one: the first so
// marked).
long cocoa_utils_advise(t_object *, const char *message, const char *info, const char *button1,
                        const char *button2, const char *button3, long enable1, long enable2, long enable3)
{
    const char *disabled = nullptr;
    if (given(button1) && !enable1)
        disabled = button1;
    else if (given(button2) && !enable2)
        disabled = button2;
    else if (given(button3) && !enable3)
        disabled = button3;
    const short answer = kivapp_alert(message ? message : "", info ? info : "",
                                      {{button1, 1}, {button2, 3}, {button3, 2}}, disabled);
    if (answer == 1 || answer == 3)
        return answer;
    return given(button3) ? 2 : 3;
}

// The check box shows only when the flags ask for it.
long cocoa_utils_textdialog(const char *message, const char *text, const char *toggletitle, long flags,
                            char **result, long *togglestate)
{
    const bool toggle = (flags & JDIALOG_TOGGLE) != 0;
    return jdialog_showtext_withtoggle(message, text, toggle ? (toggletitle ? toggletitle : "") : nullptr, flags,
                                       result, togglestate);
}
