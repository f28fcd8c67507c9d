// Where a box stands on the screen as the program has it, told on the
// console for a program test to aim the real pointer at: "<what> at X Y",
// the centre of the box in the first view of its patcher, posted each
// time it changes (a window the manager moves late moves the box). The
// test takes the last line told, never a picture of the box.
#ifndef KIV_TESTS_E2E_BUNDLES_SHOWNAT_H
#define KIV_TESTS_E2E_BUNDLES_SHOWNAT_H

#include <cstdio>
#include <cstring>

#include "kiv/kiv.h"

// Posts "<what> at X Y" for the box when its centre stands elsewhere than
// last told (last: at least 64 bytes, kept by the caller). Main thread.
inline void shownat_tell(t_object *box, const char *what, char *last)
{
    t_object *patcher = box ? jbox_get_patcher(box) : nullptr;
    t_object *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
    t_rect r;
    if (!view || jbox_get_rect_for_view(box, view, &r) != 0)
        return;
    long sx = -1, sy = -1;
    patcherview_canvas_to_screen(view, r.x + r.width / 2, r.y + r.height / 2, &sx, &sy);
    char now[64];
    std::snprintf(now, sizeof now, "%ld %ld", sx, sy);
    if (!std::strcmp(now, last))
        return;
    std::snprintf(last, 64, "%s", now);
    post("%s at %s", what, now);
}

#endif
