// Fuzz target for hit testing: any bytes become a view state (zoom, lock,
// autolock, presentation, interaction, a locked background), a patcher of
// up to 64 boxes (rectangles, hidden, ignoring clicks, background, in the
// presentation, selected, inlets and outlets) and points. Every point's
// answer of the patcher hit test must equal the slow reference: the
// candidates filtered by attribute queries, then the nearest box hit-tested
// and removed again and again until one answers.
#include <cstdint>
#include <string>
#include <vector>

#include "kiv/hittest.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/hitview.h"

namespace {

struct bytes {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool more() const { return at < size; }
};

std::string record(int i, bytes &in)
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    bytes in{data, size};
    kivtest::HitView *view = kivtest::hitview_new();
    uint8_t state = in.next();
    view->zoomfactor = 0.25 + in.next() / 32.0;
    view->locked = state & 1;
    view->autolockunselected = (state >> 1) & 1;
    view->presentation = (state >> 2) & 1;
    view->unlockedinteraction = (state >> 3) & 1;
    int count = in.next() % 65;
    {
        kivtest::Patcher p;
        object_attr_setlong(p, gensym("bglocked"), (state >> 4) & 1);
        std::vector<t_object *> boxes;
        for (int i = 0; i < count && in.more(); ++i) {
            bool selected = in.next() & 1;
            auto *b = kivtest::iobox_make(p, record(i, in));
            if (b && selected && view->nboxes < 64)
                atom_setobj(view->boxes + view->nboxes++, kivtest::ob(b));
        }
        while (in.more()) {
            double x = (static_cast<int>(in.next()) - 64) * 1.5, y = (static_cast<int>(in.next()) - 64) * 1.5;
            unsigned code = 0, want = 0;
            t_object *box = nullptr, *wantbox = nullptr;
            long index = 0, wantindex = 0;
            jpatcher_hittest(p, &view->ob, &code, &box, &index, x, y);
            kivtest::hittest_reference(p, &view->ob, x, y, &want, &wantbox, &wantindex);
            if (code != want || box != wantbox || index != wantindex)
                kivfuzz::fail("hittest_fuzz", "the hit test differs from the repeated nearest search",
                              std::to_string(x) + " " + std::to_string(y));
        }
    }
    object_free(view);
    return 0;
}
