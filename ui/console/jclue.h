// The clue window's texts: a headline and a text that explain whatever
// lies under the mouse (an inlet's connection hint, an inlet's assistance
// when the bubbles are off, ...). Writers do not care whether the window
// exists: the last texts are kept, and the window, once it is made,
// installs itself here to show them and every text after. Main thread
// only.
#ifndef KIV_UI_CONSOLE_JCLUE_H
#define KIV_UI_CONSOLE_JCLUE_H

#include <string>

#include "kiv/symbol.h"

// Shows the headline and the text, in the user-text colours when usertext
// is above 0 and in the system's at 0; below 0 the previous kind stays.
// Null texts count as empty.
void jclue_writetext(long usertext, const char *headline, const char *text);
// Empties both texts, keeping their kind.
void jclue_clear();

// The clue of an element of the program's own interface, from the clue
// file ("kivclues.json"): class is the kind of element ("commands", ...),
// element its id. Found: *headline and *text are set (the empty symbol for
// a missing one); else they are left as they were. Reads the clue file on
// first use.
void jclue_getmessage(t_symbol *classname, t_symbol *element, t_symbol **headline, t_symbol **text);
// Shows that element's clue as a system text; nothing when none is found.
void jclue_writemessage(t_symbol *classname, t_symbol *element);

// The last texts written and their kind (0 system, 1 user).
struct ClueText {
    std::string headline;
    std::string text;
    long usertext = 0;
};
const ClueText &jclue_lasttext();

// The window that shows the texts: told of every write (the texts and the
// kind as kept), and at once of the last texts when installed; null takes
// it away.
using ClueWindowHook = void (*)(const ClueText &texts);
void jclue_setwindowhook(ClueWindowHook hook);

#endif
