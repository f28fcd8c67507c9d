// The cords of each box of a patcher, as elements of its cord list: freeing
// a box takes its cords out without walking every cord of the patcher, and
// a cord taking itself out finds its element without a walk either, so
// freeing boxes one by one costs what their own cords cost.
//
// The index is made from the list when asked after the list changed by
// other means (every other change counts in `linesgen`), and kept while the
// changes are the index's own removals. A cord's boxes never change once it
// is made, so a cord is always under the boxes it was made with. Main
// thread, as the cord list.
#include <algorithm>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "patcher/jpatcher_internal.h"

struct jpatcher_cordindex {
    // A cord's element and its place in the list when the index was made:
    // removals keep the places in order, and any other change makes the
    // index again.
    struct Entry {
        t_llelem *e;
        size_t place;
    };
    // Each box's cords in the list's order, head first.
    std::unordered_map<t_object *, std::vector<Entry>> bybox;
};

namespace {

void add_under(jpatcher_cordindex &index, t_object *box, t_llelem *e, size_t place)
{
    if (box)
        index.bybox[box].push_back({e, place});
}

// The index as the list stands; null without memory (the callers then walk
// the list as before).
jpatcher_cordindex *made_index(t_jpatcher *p)
{
    if (p->cordindex && p->cordindex_made == p->linesgen)
        return p->cordindex;
    try {
        if (!p->cordindex)
            p->cordindex = new jpatcher_cordindex;
        jpatcher_cordindex &index = *p->cordindex;
        index.bybox.clear();
        p->cordindex_made = p->linesgen - 1;
        // The walk starts at the head's element; a head without its cord
        // (taken out during a walk) leaves the callers to walk the list.
        void *first = linklist_getindex(p->linelist, 0);
        if (!first && linklist_getsize(p->linelist) > 0)
            return nullptr;
        size_t place = 0;
        for (t_llelem *e = first ? linklist_objptr2nodeptr(p->linelist, first) : nullptr; e; e = e->next, ++place) {
            auto *line = static_cast<t_object *>(e->thing);
            t_object *b1 = nullptr, *b2 = nullptr;
            long o = 0, n = 0;
            if (!line || e->deferred || !jpatchline_ends(line, &b1, &o, &b2, &n))
                continue;
            add_under(index, b1, e, place);
            if (b2 != b1)
                add_under(index, b2, e, place);
        }
        p->cordindex_made = p->linesgen;
        return p->cordindex;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void forget_under(jpatcher_cordindex &index, t_object *box, t_llelem *e)
{
    auto found = index.bybox.find(box);
    if (found == index.bybox.end())
        return;
    std::vector<jpatcher_cordindex::Entry> &cords = found->second;
    cords.erase(std::remove_if(cords.begin(), cords.end(), [e](const jpatcher_cordindex::Entry &c) { return c.e == e; }),
                cords.end());
    if (cords.empty())
        index.bybox.erase(found);
}

// The cord's element, found under its source box (else its destination);
// null when the list no longer holds it.
t_llelem *element_of(jpatcher_cordindex &index, t_object *line)
{
    t_object *b1 = nullptr, *b2 = nullptr;
    long o = 0, n = 0;
    if (!jpatchline_ends(line, &b1, &o, &b2, &n))
        return nullptr;
    for (t_object *box : {b1, b2}) {
        auto found = box ? index.bybox.find(box) : index.bybox.end();
        if (found == index.bybox.end())
            continue;
        for (const jpatcher_cordindex::Entry &c : found->second)
            if (c.e->thing == line)
                return c.e;
    }
    return nullptr;
}

}  // namespace

void jpatcher_cords_changed(t_jpatcher *p)
{
    ++p->linesgen;
    boxspan_forget();
}

void jpatcher_cordindex_free(t_jpatcher *p)
{
    delete p->cordindex;
    p->cordindex = nullptr;
}

std::vector<t_object *> jpatcher_cords_of(t_jpatcher *p, t_object *box)
{
    std::vector<t_object *> cords;
    try {
        if (jpatcher_cordindex *index = made_index(p)) {
            auto found = index->bybox.find(box);
            if (found != index->bybox.end())
                for (const jpatcher_cordindex::Entry &c : found->second)
                    cords.push_back(static_cast<t_object *>(c.e->thing));
            return cords;
        }
        jpatcher_lines_of(p, box, [&](t_object *line) { cords.push_back(line); });
    } catch (const std::bad_alloc &) {
    }
    return cords;
}

bool jpatcher_cords_of_boxes(t_jpatcher *p, const std::unordered_set<t_object *> &boxes, std::vector<t_object *> *cords)
{
    try {
        jpatcher_cordindex *index = made_index(p);
        if (!index)
            return false;
        std::vector<jpatcher_cordindex::Entry> found;
        for (t_object *box : boxes) {
            auto under = index->bybox.find(box);
            if (under == index->bybox.end())
                continue;
            for (const jpatcher_cordindex::Entry &c : under->second) {
                t_object *b1 = nullptr, *b2 = nullptr;
                long o = 0, n = 0;
                // A cord between two of the boxes is taken under its source.
                if (jpatchline_ends(static_cast<t_object *>(c.e->thing), &b1, &o, &b2, &n) &&
                    (box == b1 || !boxes.count(b1)))
                    found.push_back(c);
            }
        }
        std::sort(found.begin(), found.end(),
                  [](const jpatcher_cordindex::Entry &a, const jpatcher_cordindex::Entry &b) { return a.place < b.place; });
        cords->clear();
        cords->reserve(found.size());
        for (const jpatcher_cordindex::Entry &c : found)
            cords->push_back(static_cast<t_object *>(c.e->thing));
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void jpatcher_cord_out(t_jpatcher *p, t_object *line)
{
    if (!p->linelist || !line)
        return;
    jpatcher_cordindex *index = made_index(p);
    if (!index) {
        linklist_chuckobject(p->linelist, line);
        jpatcher_cords_changed(p);
        return;
    }
    t_llelem *e = element_of(*index, line);
    if (!e)
        return;  // out already
    boxspan_forget();
    t_object *b1 = nullptr, *b2 = nullptr;
    long o = 0, n = 0;
    jpatchline_ends(line, &b1, &o, &b2, &n);
    forget_under(*index, b1, e);
    forget_under(*index, b2, e);
    // During a walk of the list the element stays linked, without its cord,
    // until the walk ends: the index has forgotten it either way.
    linklist_chuckptr(p->linelist, e);
}
