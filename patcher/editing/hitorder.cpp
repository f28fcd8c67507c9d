// The flat arrays the hit test walks, one per patcher hit-tested since the
// last change to any box list; the rectangles a query reads are read again
// from the boxes at each query.
#include "patcher/editing/hitorder.h"

#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "kernel/base/kiv_assert.h"
#include "patcher/jpatcher_internal.h"

namespace {

struct hitorder_state {
    // Bumped by every change: changes are rare beside hit tests, so one
    // count serves all patchers, and a patcher freed and another made at
    // its address can never find the old arrays.
    std::atomic<uint64_t> changes{0};
    // Main thread only: the arrays, and the count they were made at.
    uint64_t keptat = 0;
    std::unordered_map<t_jpatcher *, hitorder> kept;
};

hitorder_state s_hitorder;

}  // namespace

void hitorder_changed(void)
{
    s_hitorder.changes.fetch_add(1, std::memory_order_relaxed);
    boxspan_forget();
}

namespace {

// The patcher's kept arrays, made again after any change; whether they
// were made just now.
hitorder &kept_for(t_jpatcher *p, bool *made)
{
    KIV_ASSERT_MAIN_THREAD();
    uint64_t now = s_hitorder.changes.load(std::memory_order_relaxed);
    if (now != s_hitorder.keptat) {
        s_hitorder.kept.clear();
        s_hitorder.keptat = now;
    }
    auto [at, fresh] = s_hitorder.kept.try_emplace(p);
    hitorder &h = at->second;
    *made = fresh;
    if (fresh) {
        auto n = static_cast<size_t>(linklist_getsize(p->boxlist));
        h.boxes.reserve(n);
        h.patching.reserve(n);
        h.presentation.reserve(n);
        for (t_jbox *b : patcher_things<t_jbox>(p->boxlist)) {
            h.boxes.push_back(b);
            h.patching.push_back(b->patching_rect);
            h.presentation.push_back(b->presentation_rect);
        }
    }
    return h;
}

}  // namespace

const hitorder &hitorder_of(t_jpatcher *p, bool presentation)
{
    bool made = false;
    hitorder &h = kept_for(p, &made);
    if (made)
        return h;
    // A plug-in may write a box's rectangle fields directly, which no
    // notification reports: the rectangles the query reads are read again
    // from the boxes, in one pass over the kept box array.
    std::vector<t_rect> &rects = presentation ? h.presentation : h.patching;
    t_rect t_jbox::*const field = presentation ? &t_jbox::presentation_rect : &t_jbox::patching_rect;
    for (size_t i = 0, n = h.boxes.size(); i < n; ++i)
        rects[i] = h.boxes[i]->*field;
    return h;
}

const hitorder &hitorder_boxes(t_jpatcher *p)
{
    bool made = false;
    return kept_for(p, &made);
}

void hitorder_reset(void)
{
    KIV_ASSERT_MAIN_THREAD();
    s_hitorder.kept.clear();
    hitorder_changed();
}
