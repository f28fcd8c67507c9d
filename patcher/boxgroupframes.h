// The hook by which the views show each box group of a patcher as a frame
// on their canvas: the patcher's groups make, update and delete the frames
// through it; the views install it. Main thread only.
#ifndef KIV_PATCHER_BOXGROUPFRAMES_H
#define KIV_PATCHER_BOXGROUPFRAMES_H

#include "kiv/atom.h"
#include "kiv/object.h"

// Each frame belongs to one view's canvas; make answers null when the view
// has no canvas. The boxes are object atoms.
struct t_boxgroupframe_hook {
    void *(*make)(t_object *view, t_object *group, long count, t_atom *boxes);
    void (*setboxes)(void *frame, long count, t_atom *boxes);
    void (*setselected)(void *frame, bool selected);
    bool (*isselected)(void *frame);
    // Shown: put visibly into the hide-when-dragging layer, bounds updated,
    // faded in at once.
    void (*show)(void *frame);
    // The view's lock changed: locked fades the frame out and takes it off
    // the canvas.
    void (*locked)(void *frame, bool locked);
    void (*repaint)(void *frame);
    // Deletes the frame (it tells its group "componentnotify" "free").
    void (*destroy)(void *frame);
};
// Installs the hook (null: groups have no frames).
void jboxgroup_setframehook(const t_boxgroupframe_hook *hook);

#endif
