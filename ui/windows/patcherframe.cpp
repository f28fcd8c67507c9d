// The frame's calls by view: until the frame is made these find no frame
// and answer as a window without one does. Main thread only.
#include "ui/windows/patcherframe.h"

namespace {
PatcherFindBarFactory s_findbarfactory = nullptr;
}

void patcherframe_setfindbarfactory(PatcherFindBarFactory factory) { s_findbarfactory = factory; }
PatcherFindBarFactory patcherframe_getfindbarfactory() { return s_findbarfactory; }
long patcherframe_setfindvisible(t_object *, bool, bool) { return -1; }
juce::Component *patcherframe_getfindbar(t_object *) { return nullptr; }
bool patcherframe_findvisible(t_object *) { return false; }
void patcherframe_updateobtrusiveerrors(t_object *) {}
void patcherframe_updatetabs(t_object *) {}
long patcherview_showtab(t_object *) { return -1; }
