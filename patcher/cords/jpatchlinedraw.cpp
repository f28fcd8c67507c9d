// What the views' cord drawing reads from a cord and keeps in it: the
// geometry as the cord holds it, a move of bends that no snapping undoes,
// and the release of the drawing cached in the cord's slots.
#include "kernel/base/kiv_assert.h"
#include "kiv/jpatchline.h"
#include "patcher/cords/jpatchline_internal.h"
#include "patcher/drawinghooks.h"

namespace {

// The drawing part's release, installed at its start-up (main thread).
void (*s_release)(t_object *cord, void **cache, long whole) = nullptr;

}  // namespace

long jpatchline_getdrawinfo(t_object *cord, t_jpatchline_drawinfo *info)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!info || !jpatchline_is(cord))
        return 0;
    t_jpatchline *x = jpatchline_of(cord);
    t_jpatcher *p = jpatcher_if(x->patcher);
    info->patcher = x->patcher;
    info->box1 = x->box1;
    info->box2 = x->box2;
    info->outlet = x->outlet;
    info->inlet = x->inlet;
    info->outletnum = x->outletnum;
    info->inletnum = x->inletnum;
    info->midpoints = x->points && x->points->count > 0 ? x->points->pt : nullptr;
    info->nummidpoints = x->points ? static_cast<long>(x->points->count) : 0;
    info->straightthresh = x->straightthresh;
    info->connected = x->connected;
    info->editactive = x->editactive;
    info->owncolor = x->owncolor;
    info->cordcontrast = p ? p->cordcontrast : 0.3;
    info->cordcurvature = p ? p->cordcurvature : 0.3;
    info->cordwidth = p ? p->cordwidth : 3.0;
    info->cordoutlinewidth = p ? p->cordoutlinewidth : 0.5;
    info->cache = x->cache;
    return 1;
}

t_kiv_err jpatchline_shiftmidpoints(t_object *cord, long first, long count, double dx, double dy)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!jpatchline_is(cord))
        return KIV_ERR_GENERIC;
    t_jpatchline *x = jpatchline_of(cord);
    const t_atom_long n = x->points ? x->points->count : 0;
    if (first < 0 || count < 0 || first > n || count > n - first)
        return KIV_ERR_GENERIC;
    for (long i = first; i < first + count; ++i) {
        x->points->pt[i].x += dx;
        x->points->pt[i].y += dy;
    }
    jpatchline_notifychanged(x);
    return KIV_ERR_NONE;
}

t_kiv_err jpatchline_setopenend(t_object *cord, t_object *box, long number)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!box || !jpatchline_is(cord))
        return KIV_ERR_GENERIC;
    t_jpatchline *x = jpatchline_of(cord);
    if (x->connected)
        return KIV_ERR_GENERIC;
    if (x->box1) {
        x->box2 = box;
        x->inletnum = number;
    } else {
        x->box1 = box;
        x->outletnum = number;
    }
    return KIV_ERR_NONE;
}

void jpatchline_set_drawing_hook(void (*release)(t_object *cord, void **cache, long whole))
{
    KIV_ASSERT_MAIN_THREAD();
    s_release = release;
}

void jpatchline_releasedrawing(t_jpatchline *x, bool whole)
{
    if (s_release)
        s_release(jpatchline_obj(x), x->cache, whole ? 1 : 0);
}
