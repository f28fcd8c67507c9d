// What the rest of ui/ asks of a patcher window's frame, by view: the find
// bar's slot (the find bar itself is made by whoever installs the
// factory), the tab that shows a view, and the message bar of obtrusive
// errors. Main thread only.
#ifndef KIV_UI_WINDOWS_PATCHERFRAME_H
#define KIV_UI_WINDOWS_PATCHERFRAME_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/object.h"

// What the frame asks of its find bar. The factory's component implements
// it; one that does not is only shown and hidden.
class PatcherFindBarControl {
public:
    virtual ~PatcherFindBarControl() = default;
    virtual void setSelectAllVisible(bool visible) = 0;
    // Activates the bar and focuses its text, or deactivates it.
    virtual void activateFind(bool active) = 0;
};

// Makes the find bar for the frame of the root view `view`; the frame owns
// the component it gets. A frame made before the factory is installed
// makes its bar when it is first shown.
using PatcherFindBarFactory = juce::Component *(*)(t_object *view);
void patcherframe_setfindbarfactory(PatcherFindBarFactory factory);
PatcherFindBarFactory patcherframe_getfindbarfactory();

// Shows or hides the find bar of the window that shows the view (its root
// view's frame), sliding it in under the top toolbar: 0, or -1 when the
// view has no frame or no find bar can be made.
long patcherframe_setfindvisible(t_object *view, bool show, bool selectAllVisible);
// The view's frame's find bar; null without one.
juce::Component *patcherframe_getfindbar(t_object *view);
// Whether the find bar of the view's window is shown.
bool patcherframe_findvisible(t_object *view);

// Shows the first obtrusive error of the view's patcher in its window's
// message bar, or hides the bar when there is none. The view calls it when
// its patcher notifies "obtrusiveerror" (which `jpatcher_error_obtrusive`
// brings) and when it becomes visible.
void patcherframe_updateobtrusiveerrors(t_object *view);
// Rebuilds the tabs of the view's window from its patcher's tab list.
void patcherframe_updatetabs(t_object *view);

// The view its window's frame shows now: the current tab's, else the
// frame's own (the view's root view); null without a frame.
t_object *patcherframe_currentview(t_object *view);

// Makes the view's window visible and selects the tab that shows the view:
// 0, or -1 when the view has no window or no tab shows it.
long patcherview_showtab(t_object *view);

#endif
