// The application's listener to the toolkit's event contexts: every event
// the toolkit dispatches (a click, a key, a menu choice, a paint, a window
// change, a posted function, a timer batch) runs inside a kernel event
// context of kind EVENTCONTEXT_KIND_UI naming the window it concerns, so
// that what the event does in the kernel knows on whose behalf it runs.
// Main thread only.
#ifndef KIV_APP_PATCHERVIEWLISTENER_H
#define KIV_APP_PATCHERVIEWLISTENER_H

#include <juce_events/juce_events.h>

class PatcherviewEventContextListener final : public juce::EventContextListener {
public:
    // The kernel variant of a toolkit kind (0 for posted functions and
    // timers, which are no user action of their own).
    static long variantOf(EventContextType type);

    void eventContextBegin(EventContextType type, void *param, int depth) override;
    void eventContextEnd(int depth) override;
};

// The toolkit start-up and shut-down of the views: the listener is added
// to the toolkit's message manager, when there is one, and removed and
// deleted again; the shut-down also gives the desktop back the toolkit's
// own look and deletes the program's. Both are idempotent.
void patcherview_initjuce();
void patcherview_uninitjuce();

#endif
