// The hit-test fuzz target's decoding of its bytes, shared with the test
// that replays the inputs it found: a view state (zoom, lock, autolock,
// presentation, interaction, a locked background), a patcher of up to 64
// boxes (rectangles, hidden, ignoring clicks, background, in the
// presentation, selected, inlets and outlets) and points. Every point's
// answer of the patcher hit test is compared with the slow reference.
#ifndef KIV_TESTS_SUPPORT_HITFUZZ_H
#define KIV_TESTS_SUPPORT_HITFUZZ_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/hitview.h"

namespace kivtest {

struct hitfuzz_bytes {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool more() const { return at < size; }
};

inline std::string hitfuzz_record(int i, hitfuzz_bytes &in)
{
    auto coord = [&](int scale) { return std::to_string((static_cast<int>(in.next()) - 64) * scale / 4.0); };
    std::string x = coord(4), y = coord(4), w = coord(2), h = coord(1);
    uint8_t flags = in.next();
    uint8_t io = in.next();
    auto flag = [&](int bit) { return std::string((flags >> bit) & 1 ? "1" : "0"); };
    return "{\"id\":\"obj-" + std::to_string(i) + "\",\"patching_rect\":[" + x + "," + y + "," + w + "," + h +
           "],\"presentation_rect\":[" + y + "," + x + "," + w + "," + h + "],\"hidden\":" + flag(0) +
           ",\"ignoreclick\":" + flag(1) + ",\"background\":" + flag(2) + ",\"presentation\":" + flag(3) +
           ",\"numinlets\":" + std::to_string(io & 7) + ",\"numoutlets\":" + std::to_string((io >> 3) & 7) + "}";
}

// A point whose hit test differs from the reference.
struct hitfuzz_miss {
    double x, y;
    unsigned code, want;
    t_object *box, *wantbox;
    long index, wantindex;
};

// Builds the patch the bytes describe and hit-tests each of their points;
// the points where the answers differ.
inline std::vector<hitfuzz_miss> hitfuzz_run(const uint8_t *data, size_t size)
{
    std::vector<hitfuzz_miss> misses;
    hitfuzz_bytes in{data, size};
    HitView *view = hitview_new();
    uint8_t state = in.next();
    view->zoomfactor = 0.25 + in.next() / 32.0;
    view->locked = state & 1;
    view->autolockunselected = (state >> 1) & 1;
    view->presentation = (state >> 2) & 1;
    view->unlockedinteraction = (state >> 3) & 1;
    int count = in.next() % 65;
    {
        Patcher p;
        object_attr_setlong(p, gensym("bglocked"), (state >> 4) & 1);
        for (int i = 0; i < count && in.more(); ++i) {
            bool selected = in.next() & 1;
            auto *b = iobox_make(p, hitfuzz_record(i, in));
            if (b && selected && view->nboxes < 64)
                atom_setobj(view->boxes + view->nboxes++, ob(b));
        }
        while (in.more()) {
            hitfuzz_miss m{};
            m.x = (static_cast<int>(in.next()) - 64) * 1.5;
            m.y = (static_cast<int>(in.next()) - 64) * 1.5;
            jpatcher_hittest(p, &view->ob, &m.code, &m.box, &m.index, m.x, m.y);
            hittest_reference(p, &view->ob, m.x, m.y, &m.want, &m.wantbox, &m.wantindex);
            if (m.code != m.want || m.box != m.wantbox || m.index != m.wantindex)
                misses.push_back(m);
        }
    }
    object_free(view);
    return misses;
}

}  // namespace kivtest

#endif
