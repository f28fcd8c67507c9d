// The holder of a box's native view: "jglbox" (nobox), made by a box
// object that draws into a window of its own (with OpenGL, say) rather
// than through the drawing interface. For each patcher view that shows the
// box it places a component holding a native window in the box's
// component, keeps it shown and sized as the owner asks, tells the owner
// when the view moves or shows and hides, and passes the mouse on to the
// box so that it can still be selected and edited. Here the native view is
// a plain X window taken into the box's component, selecting no pointer
// buttons, so that every press over it reaches the toolkit's window.
//
// Made with object_new(nobox, "jglbox", owner); its methods are called
// directly:
//   "newpatcherview" (view), "freepatcherview" (view),
//   "nativewindow" (unsigned long *: the X window's id, left as it is
//   while no view is attached), "setvisible" (long), "setrect" (t_rect *,
//   each field truncated), "notify" and "patcherview_notify_locked"
//   (ignored).
// The owner hears "boxscreenrectchanged" (owner, view) when the view's
// component or one above it moves or changes size, and "patcherview_vis"
// or "patcherview_invis" (view) when it is shown or hidden.
#ifndef KIV_UI_GLBOX_JGLBOX_H
#define KIV_UI_GLBOX_JGLBOX_H

// Registers the class (once); the program does so at start-up, with or
// without a display. Main thread.
void jglbox_initclass();

#endif
