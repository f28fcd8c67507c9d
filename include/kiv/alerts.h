/*
 * alerts.h: the application's modal alerts and the warning any thread may
 * raise.
 *
 * The alerts run a modal loop on the main thread until a button is chosen:
 * attached to a window when one is given, else for the whole application.
 * Without a display nothing can be shown: the texts go to the console as a
 * warning and the alert answers as if it was cancelled (see each).
 */
#ifndef KIV_ALERTS_H
#define KIV_ALERTS_H

#include "kiv/types.h"

KIV_BEGIN_C

struct object;

/* The save-changes alert of a window: the text (formatted, at most 2,047
 * characters) with the buttons "Save", "Cancel" and "Don't Save" ("Save"
 * disabled after wind_nosave). Answers 1 for "Save", 3 for "Cancel", 2 for
 * "Don't Save"; 3 without a display. Main thread. */
KIV_EXPORT short wind_advise(struct object *window, const char *fmt, ...) KIV_NOEXCEPT KIV_PRINTF(2, 3);
/* A question with "Yes", "No" and "Cancel" (the text at most 255
 * characters). Answers 1 for "Yes", 3 for "No", 2 for "Cancel"; 2 without a
 * display. Main thread. */
KIV_EXPORT short advise(const char *fmt, ...) KIV_NOEXCEPT KIV_PRINTF(1, 2);
/* An alert with the message, the explanation as its informative text and
 * up to three buttons (a null second or third title leaves that button
 * out). Answers 1 for the first button, 3 for the second, 2 for the third;
 * 0 without a message or without a display. Main thread. */
KIV_EXPORT short wind_advise_explain(struct object *window, const char *message, const char *explanation,
                                     const char *button1, const char *button2, const char *button3) KIV_NOEXCEPT;
/* Sets the switch that nothing reads. */
KIV_EXPORT void wind_nocancel(void) KIV_NOEXCEPT;
/* A warning with an "OK" button (the text at most 255 characters). On the
 * main thread it is shown at once; from another thread it waits for the
 * main thread, and while one waits (or shows) later ones are dropped. Any
 * thread. */
KIV_EXPORT void ouchstring(const char *fmt, ...) KIV_NOEXCEPT KIV_PRINTF(1, 2);

KIV_END_C

#endif
