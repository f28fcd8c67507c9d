// The views' toolkit set-up: the look and feel every view draws with, the
// tooltip window, and the listener to the toolkit's event contexts, by
// which every event the toolkit dispatches (a click, a key, a menu choice,
// a paint, a window change, a posted function, a timer batch) runs inside
// a kernel event context of kind EVENTCONTEXT_KIND_UI naming the window it
// concerns, so that what the event does in the kernel knows on whose
// behalf it runs. Main thread only.
#ifndef KIV_UI_VIEW_PATCHERVIEWLISTENER_H
#define KIV_UI_VIEW_PATCHERVIEWLISTENER_H

#include <juce_gui_basics/juce_gui_basics.h>

class PatcherviewEventContextListener final : public juce::EventContextListener {
public:
    // The kernel variant of a toolkit kind (0 for posted functions and
    // timers, which are no user action of their own).
    static long variantOf(EventContextType type);

    void eventContextBegin(EventContextType type, void *param, int depth) override;
    void eventContextEnd(int depth) override;
};

// The start-up: with a display, the program's look and feel gets its
// popup colours (header text grey, the toolkit's popup background clear,
// the program's popup background light grey at 0.95) and is the desktop's
// default, and one tooltip window shows tips after 700 ms; the listener is
// added to the toolkit's message manager when there is one. The shut-down
// deletes the tooltip window, removes and deletes the listener and gives
// the desktop back the toolkit's own look. Both are idempotent.
void patcherview_initjuce();
void patcherview_uninitjuce();
// The tooltip window (null outside the two, or without a display).
juce::Component *patcherview_tooltipwindow();

// Posts the new limit and gives it to the toolkit's desktop.
void kiv_set_maxdeferredpaintrects(long count);

#endif
