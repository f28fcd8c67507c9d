// What the patcher view asks of its frame beside the published calls: the
// frame made when its window first asks for its content, and freed before
// its canvas; the drawer. Main thread only.
#ifndef KIV_UI_WINDOWS_PATCHERFRAME_VIEW_H
#define KIV_UI_WINDOWS_PATCHERFRAME_VIEW_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/object.h"

class PatcherFrameComponent;

// The frame of the view's window (its root view's); null without one.
PatcherFrameComponent *patcherframe_of(t_object *view);
// Makes the view's frame when the view owns a patcher window; the frame
// or null.
PatcherFrameComponent *patcherframe_make(t_object *view);
// Makes the frame of a view shown in another window's drawer (a view
// without a window of its own); the frame or null.
PatcherFrameComponent *patcherframe_makeindrawer(t_object *view);
void patcherframe_free(t_object *view);
// The frame rectangle that gives the view's canvas the rectangle: grown
// by the toolbars and bars that take room; the rectangle itself without
// a frame.
juce::Rectangle<int> patcherframe_boundsforcanvas(t_object *view, juce::Rectangle<int> canvas);
// The frame as the component a window shows; null for null.
juce::Component *patcherframe_component(PatcherFrameComponent *frame);
// Opens the drawer with the content (which its controller keeps), or
// closes it: 0, or -1 without a frame.
long patcherframe_opendrawer(t_object *view, juce::Component *content);
long patcherframe_closedrawer(t_object *view);
// The open drawer's width, 0 while closed.
long patcherframe_drawerwidth(t_object *view);

#endif
