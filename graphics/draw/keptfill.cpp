#include "graphics/draw/keptfill.h"

#include <cmath>

namespace {

using Renderer = juce::LowLevelGraphicsSoftwareRenderer;
using State = juce::RenderingHelpers::SoftwareRendererSavedState;
using Region = juce::RenderingHelpers::ClipRegions<State>::EdgeTableRegion;

// The renderer's stack of states, which it keeps to itself: reached
// through a pointer to the member, named where it may be named.
struct StackOf : Renderer {
    static auto member() noexcept { return &StackOf::stack; }
};

// A move this far or less is kept exact in a float beside the fractions
// of a pixel the toolkit's edges are counted in.
constexpr float kFarthestMove = 1 << 20;

bool whole(float v) { return std::floor(v) == v && std::abs(v) <= kFarthestMove; }

// A coordinate the toolkit's edges hold exactly, moved by whole pixels or
// not: on its grid of 1/256 pixel, and near enough for a float to keep it
// so after the move.
bool on_grid(float v)
{
    const float sub = v * 256.0f;
    return std::floor(sub) == sub && std::abs(v) <= kFarthestMove;
}

// Whether the table of the path's edges under the transform moves to the
// table made afresh where it is moved: a path of straight lines whose
// corners lie on the grid (curves are cut into lines at points the move
// would round otherwise).
bool movable(const juce::Path &path, const juce::AffineTransform &under)
{
    for (juce::Path::Iterator it(path); it.next();) {
        using E = juce::Path::Iterator::PathElementType;
        if (it.elementType == E::quadraticTo || it.elementType == E::cubicTo)
            return false;
        if (it.elementType == E::closePath)
            continue;
        float x = it.x1, y = it.y1;
        under.transformPoint(x, y);
        if (!on_grid(x) || !on_grid(y))
            return false;
    }
    return true;
}

}  // namespace

void KeptFill::fill(juce::Graphics &g, const juce::Path &path, const juce::AffineTransform &transform)
{
    auto *renderer = dynamic_cast<Renderer *>(&g.getInternalContext());
    if (!renderer) {
        g.fillPath(path, transform);
        return;
    }
    State &state = *(renderer->*StackOf::member());
    if (state.clip == nullptr || path.isEmpty())
        return;
    const juce::AffineTransform full = state.transform.getTransformWith(transform);
    const float dx = full.getTranslationX(), dy = full.getTranslationY();
    if (!whole(dx) || !whole(dy)) {
        g.fillPath(path, transform);
        return;
    }
    const juce::AffineTransform under = full.translated(-dx, -dy);
    const int x = static_cast<int>(dx), y = static_cast<int>(dy);
    // The toolkit makes the table over the clip's bounds, holding to them
    // the edges that reach past: the table kept was made over the same
    // bounds, seen from the shape.
    const juce::Rectangle<int> clip = state.clip->getClipBounds().translated(-x, -y);
    if (!table || under != madeUnder || clip != madeIn) {
        if (!path.getBoundsTransformed(under).getSmallestIntegerContainer().intersects(clip))
            return;
        if (!movable(path, under)) {
            table.reset();
            g.fillPath(path, transform);
            return;
        }
        table.emplace(clip, path, under);
        madeUnder = under;
        madeIn = clip;
    }
    auto *region = new Region(*table);
    region->edgeTable.translate(dx, y);
    state.fillShape(*region, false);
}
