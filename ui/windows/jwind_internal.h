// What the window object and its top-level window share: the object's
// record. Main thread only.
#ifndef KIV_UI_WINDOWS_JWIND_INTERNAL_H
#define KIV_UI_WINDOWS_JWIND_INTERNAL_H

#include <cstdint>

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/qelem.h"

class KivTopLevelWindow;

struct t_jwind {
    t_object ob;
    t_hashtab *obex;
    KivTopLevelWindow *window;
    t_object *owner;          // whose component the window shows ("assoc")
    t_object *commandtarget;  // hears "activate" and "reference"
    int64_t retaincount;      // while non-zero a close hides the window
    t_symbol *pending[20];    // "window" keywords queued until "exec"
    long npending;
    t_atom pendingrect[4];
    char pendingrectkind;  // 0 none, 1 the owner's "rect", 2 its "windowrect"
    t_qelem *repaintqueue;
    char userwantsmenu;
    char active;
    int contentlimits[4];  // min width, min height, max width, max height; 0 unset
};

#endif
