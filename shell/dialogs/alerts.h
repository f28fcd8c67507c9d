// How the application shows an alert.
#ifndef KIV_APP_ALERTS_H
#define KIV_APP_ALERTS_H

#include <string>
#include <vector>

#include "kiv/alerts.h"

// One alert: the message, the informative text and the buttons with the
// answers they give (button titles that are null or empty are left out);
// the first button answers Return. Answers the chosen button's answer; 0
// without a display (the texts then go to the console as a warning).
// disabled names a button shown disabled, or null. Main thread.
struct AlertButton {
    const char *title;
    short answer;
};
short kivapp_alert(const char *message, const char *informative, const std::vector<AlertButton> &buttons,
                   const char *disabled = nullptr);

KIV_BEGIN_C
// Shows the waiting warning and empties the buffer (queued by ouchstring
// from other threads). Main thread.
void warn_exec(void);
void wind_nosave(void);
KIV_END_C

#endif
