// What the dialog services share, and the shape of the text dialog for a
// flag word (so it can be checked without a display).
#ifndef KIV_APP_JDIALOG_INTERNAL_H
#define KIV_APP_JDIALOG_INTERNAL_H

#include <string>
#include <vector>

#include "kiv/jdialog.h"

struct TextDialogButton {
    const char *title;  // before translation
    int answer;         // JDIALOG_OK, JDIALOG_NO or JDIALOG_CANCEL
};

struct TextDialogLayout {
    bool field = false;     // a text field holds the text
    bool password = false;  // the field hides its characters
    bool toggle = false;    // a check box is shown
    bool cancel = false;    // a "Cancel" button exists (Escape chooses it)
    std::vector<TextDialogButton> buttons;  // left to right; the first answers Return
};

// The dialog jdialog_showtext shows for the flags; toggle only with a
// non-empty toggle title.
TextDialogLayout jdialog_textlayout(long flags, bool toggletitled);

// Whether the services must answer at once without showing anything: the
// application object's switch is on.
bool jdialog_suppressed();

// A new zero-filled memory block holding the text, or null when memory
// runs out.
char *jdialog_newtext(const std::string &text);

// Copies the text into a buffer of size bytes, cut where a whole character
// still fits before the terminator, always terminated.
void jdialog_copybounded(char *dst, const std::string &text, size_t size);

#endif
