#include "ui/view/keptshapes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "graphics/draw/jgraphics_kept.h"

namespace {

using SavedState = juce::RenderingHelpers::SoftwareRendererSavedState;

// A clip taller than this keeps nothing: its edge table has a row for each
// of its pixel rows, and only boxes' own pictures are worth keeping.
constexpr int kTallestClip = 256;
// All the kept tables together hold at most this many bytes; past it, all
// are let go and kept afresh.
constexpr size_t kKeptBytes = 8u << 20;

// Everything a kept edge table was made from, compared bit for bit (a NaN
// anywhere never matches, so it is drawn afresh).
struct Key {
    int kind;
    int nonZero;
    int clip[4];
    double values[6];
    float user[6], base[6], device[6];

    bool operator==(const Key &o) const { return std::memcmp(this, &o, sizeof(Key)) == 0; }
};
static_assert(sizeof(Key) == 2 * sizeof(int) + 4 * sizeof(int) + 6 * sizeof(double) + 18 * sizeof(float),
              "the key has no padding for its bytes to be compared");

struct KeyHash {
    size_t operator()(const Key &k) const noexcept
    {
        // Eight bytes at a time: a box's picture asks for several shapes,
        // and a byte at a time was a tenth of what a kept shape's fill cost.
        static_assert(sizeof(Key) % sizeof(std::uint64_t) == 0, "the key is read in whole words");
        std::uint64_t words[sizeof(Key) / sizeof(std::uint64_t)];
        std::memcpy(words, &k, sizeof words);
        std::uint64_t h = 1469598103934665603ull;
        for (std::uint64_t w : words)
            h = (h ^ w) * 1099511628211ull;
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

void copy_matrix(float *out, const juce::AffineTransform &t)
{
    const float m[6] = {t.mat00, t.mat01, t.mat02, t.mat10, t.mat11, t.mat12};
    std::memcpy(out, m, sizeof m);
}

// A kept fill: its edge table, none when the shape missed the clip.
struct Kept {
    std::unique_ptr<juce::EdgeTable> table;
    size_t bytes = 0;
};

struct Store {
    std::unordered_map<Key, Kept, KeyHash> shapes;
    size_t bytes = 0;
};

Store &store()
{
    static Store made;
    return made;
}

}  // namespace

void keptshape_fill(t_jgraphics *g, const KeptShapeName &name, void (*build)(t_jgraphics *, const KeptShapeName &))
{
    juce::Graphics *gr = g->state->surface ? g->state->surface->graphics : nullptr;
    SavedState *current = gr ? kept_renderer_state(*gr) : nullptr;
    if (!current || !g->path.isEmpty()) {
        build(g, name);
        jgraphics_fill(g);
        return;
    }
    SavedState &state = *current;
    if (state.clip == nullptr) {
        // Nothing can be drawn; the source is still the Graphics' fill
        // after, as after any fill.
        jgraphics_apply_source(g);
        return;
    }
    const juce::Rectangle<int> clip = state.clip->getClipBounds();
    if (clip.getHeight() > kTallestClip) {
        build(g, name);
        jgraphics_fill(g);
        return;
    }
    const t_jgraphics_state *st = g->state;
    Key key{};
    key.kind = name.kind;
    key.nonZero = st->fillrule == 0;
    key.clip[0] = clip.getX();
    key.clip[1] = clip.getY();
    key.clip[2] = clip.getWidth();
    key.clip[3] = clip.getHeight();
    std::memcpy(key.values, name.values.data(), sizeof key.values);
    copy_matrix(key.user, st->user);
    copy_matrix(key.base, st->base);
    copy_matrix(key.device, state.transform.getTransform());

    Store &kept = store();
    auto found = kept.shapes.find(key);
    if (found != kept.shapes.end()) {
        jgraphics_apply_source(g);
        if (found->second.table)
            kept_fill_table(state, *found->second.table);
        return;
    }

    build(g, name);
    g->path.setUsingNonZeroWinding(key.nonZero != 0);
    if (!jgraphics_path_is_near_clip(g->path, st->base, gr->getClipBounds().toFloat())) {
        jgraphics_fill(g);
        return;
    }
    jgraphics_apply_source(g);
    // As the renderer fills a path: an edge table when the path's pixels
    // meet the clip's bounds, then clipped by the clip itself. The renderer
    // makes it over all the clip's bounds; this one is made over the part
    // the path can reach, a pixel wider on each side, and holds the same
    // rows there: each edge's steps are counted from its own start and its
    // points are held to the table's sides only where those are the clip's
    // (a point on the right side itself is held a unit inside), and every
    // row outside is empty in both. Filling and copying it then goes over
    // the shape's own rows, not all of the picture's.
    const juce::AffineTransform trans = state.transform.getTransformWith(st->base);
    const juce::Rectangle<int> reach = g->path.getBoundsTransformed(trans).getSmallestIntegerContainer();
    Kept made;
    kept_forget_at_shutdown(keptshape_forget_all);
    if (reach.intersects(clip)) {
        const juce::Rectangle<int> area = reach.expanded(1).getIntersection(clip);
        made.table = std::make_unique<juce::EdgeTable>(area, g->path, trans);
        made.bytes = sizeof(juce::EdgeTable) + static_cast<size_t>(area.getHeight() + 2) *
                                                    static_cast<size_t>(2 * 32 + 1) * sizeof(int);
        kept_fill_table(state, *made.table);
    }
    g->path.clear();
    if (kept.bytes + made.bytes > kKeptBytes)
        keptshape_forget_all();
    kept.bytes += made.bytes;
    kept.shapes.emplace(key, std::move(made));
}

void keptshape_forget_all()
{
    store().shapes.clear();
    store().bytes = 0;
}

int keptshape_count() { return static_cast<int>(store().shapes.size()); }
