#include "graphics/draw/keptfill.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using Renderer = juce::LowLevelGraphicsSoftwareRenderer;
using State = juce::RenderingHelpers::SoftwareRendererSavedState;
using Region = juce::RenderingHelpers::ClipRegions<State>::EdgeTableRegion;

// The renderer's stack of states, which it keeps to itself: reached
// through a pointer to the member, named where it may be named.
struct StackOf : Renderer {
    static auto member() noexcept { return &StackOf::stack; }
};

// A coordinate this far or less, on the grid of 1/256 pixel the toolkit
// counts edges in, is kept exact in a float after a move by whole pixels.
constexpr float kFarthest = 1 << 14;

bool on_grid(float v)
{
    const float sub = v * 256.0f;
    return std::floor(sub) == sub && std::abs(v) <= kFarthest;
}

bool whole(float v) { return std::floor(v) == v && std::abs(v) <= kFarthest; }

juce::AffineTransform unmoved(const juce::AffineTransform &t)
{
    return {t.mat00, t.mat01, 0.0f, t.mat10, t.mat11, 0.0f};
}

// Whether the table of the path's edges under the transform, moved by
// whole pixels, is the table made afresh where it is moved: a path of
// straight lines whose corners lie on the grid unmoved (curves are cut into
// lines at points a move would round otherwise), moved from a whole pixel.
bool movable(const juce::Path &path, const juce::AffineTransform &t)
{
    if (!whole(t.getTranslationX()) || !whole(t.getTranslationY()))
        return false;
    const juce::AffineTransform under = unmoved(t);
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

class KeptRelease : private juce::DeletedAtShutdown {
public:
    static KeptRelease *&pending()
    {
        static KeptRelease *made = nullptr;
        return made;
    }
    ~KeptRelease() override
    {
        if (pending() == this)
            pending() = nullptr;
        for (void (*forget)() : forgets)
            forget();
    }
    std::vector<void (*)()> forgets;
};

}  // namespace

void kept_forget_at_shutdown(void (*forget)())
{
    KeptRelease *&release = KeptRelease::pending();
    if (!release)
        release = new KeptRelease;
    if (std::find(release->forgets.begin(), release->forgets.end(), forget) == release->forgets.end())
        release->forgets.push_back(forget);
}

State *kept_renderer_state(juce::Graphics &g)
{
    auto *renderer = dynamic_cast<Renderer *>(&g.getInternalContext());
    return renderer ? &*(renderer->*StackOf::member()) : nullptr;
}

namespace {

using RectangleClip = juce::RenderingHelpers::ClipRegions<State>::RectangleListRegion;

// Whether the clip is rectangles one of which holds all of area: a table
// within it is clipped to nothing, and is filled as it is, without the
// copy the clipping works on (most fills of a box's picture, whose shapes
// lie inside its one clip rectangle).
bool clip_holds(const State &state, juce::Rectangle<int> area)
{
    const auto *rectangles = dynamic_cast<const RectangleClip *>(state.clip.get());
    if (!rectangles)
        return false;
    for (const juce::Rectangle<int> &r : rectangles->clip)
        if (r.contains(area))
            return true;
    return false;
}

// A table's pixels handed on moved by whole pixels: the table is filled
// where it was made, its pixels land where it is moved to, without a copy
// of it moved (a cord's table, kept in the cord's own place).
template <class Filler>
struct Moved {
    Filler &filler;
    int dx, dy;

    void setEdgeTableYPos(int y) const noexcept { filler.setEdgeTableYPos(y + dy); }
    void handleEdgeTablePixel(int x, int alpha) const noexcept { filler.handleEdgeTablePixel(x + dx, alpha); }
    void handleEdgeTablePixelFull(int x) const noexcept { filler.handleEdgeTablePixelFull(x + dx); }
    void handleEdgeTableLine(int x, int width, int alpha) const noexcept
    {
        filler.handleEdgeTableLine(x + dx, width, alpha);
    }
};

template <class Pixel>
void fill_moved(const juce::Image::BitmapData &pixels, const juce::EdgeTable &table, juce::PixelARGB colour, int dx,
                int dy)
{
    juce::RenderingHelpers::EdgeTableFillers::SolidColour<Pixel, false> filler(pixels, colour);
    Moved<decltype(filler)> moved{filler, dx, dy};
    table.iterate(moved);
}

// The table filled with a colour as the renderer fills it, when the clip
// takes nothing from it (moved, it stays inside the clip): false, and
// nothing drawn, otherwise.
bool fill_inside_clip(State &state, const juce::EdgeTable &table, int dx, int dy)
{
    if (!state.fillType.isColour() || !clip_holds(state, table.getMaximumBounds().translated(dx, dy)))
        return false;
    const juce::PixelARGB colour = state.fillType.colour.getPixelARGB();
    if (dx == 0 && dy == 0) {
        state.fillWithSolidColour(table, colour, false);
        return true;
    }
    const juce::Image::BitmapData pixels(state.image, juce::Image::BitmapData::readWrite);
    switch (pixels.pixelFormat) {
    case juce::Image::ARGB:
        fill_moved<juce::PixelARGB>(pixels, table, colour, dx, dy);
        return true;
    case juce::Image::RGB:
        fill_moved<juce::PixelRGB>(pixels, table, colour, dx, dy);
        return true;
    default:
        fill_moved<juce::PixelAlpha>(pixels, table, colour, dx, dy);
        return true;
    }
}

}  // namespace

void kept_fill_table(State &state, const juce::EdgeTable &table, int dx, int dy)
{
    if (fill_inside_clip(state, table, dx, dy))
        return;
    auto *region = new Region(table);
    if (dx != 0 || dy != 0)
        region->edgeTable.translate(static_cast<float>(dx), dy);
    state.fillShape(*region, false);
}

void KeptFill::fill(juce::Graphics &g, const juce::Path &path, const juce::AffineTransform &transform)
{
    State *found = kept_renderer_state(g);
    if (!found) {
        g.fillPath(path, transform);
        return;
    }
    State &state = *found;
    if (state.clip == nullptr || path.isEmpty())
        return;
    const juce::AffineTransform full = state.transform.getTransformWith(transform);
    // The toolkit holds the edges that reach past the clip's bounds to
    // them: a table kept holds for the same bounds.
    const juce::Rectangle<int> clip = state.clip->getClipBounds();
    int dx = 0, dy = 0;
    const bool same = table && full == madeUnder && clip == madeIn;
    if (!same) {
        const float mx = full.getTranslationX() - madeUnder.getTranslationX();
        const float my = full.getTranslationY() - madeUnder.getTranslationY();
        const bool moved = table && moves && unmoved(full) == unmoved(madeUnder) && whole(full.getTranslationX()) &&
                           whole(full.getTranslationY()) && clip.translated(-static_cast<int>(mx),
                                                                            -static_cast<int>(my)) == madeIn;
        if (moved) {
            dx = static_cast<int>(mx);
            dy = static_cast<int>(my);
        } else {
            const juce::Rectangle<int> reach = path.getBoundsTransformed(full).getSmallestIntegerContainer();
            if (!reach.intersects(clip))
                return;
            // Over the part of the clip the path reaches, a pixel wider,
            // not all of it: the rows there are those the toolkit makes
            // over the whole clip (every row outside is empty in both), and
            // a table of the clip's height, copied at each fill, made a
            // scroll that fills each cord once slower than filling its path.
            const juce::Rectangle<int> area = reach.expanded(1).getIntersection(clip);
            const bool movable = ::movable(path, full);
            // A shape that cannot be moved is kept when it is filled a
            // second time under the same transform and clip (a cord that
            // stays while others move): one filled once at each place (every
            // cord of a scroll) would pay for a copy it never fills again.
            const bool again = seen && !table && full == madeUnder && clip == madeIn;
            madeUnder = full;
            madeIn = clip;
            seen = true;
            moves = movable;
            if (!movable && !again) {
                table.reset();
                state.fillShape(*new Region(area, path, full), false);
                return;
            }
            table.emplace(area, path, full);
            ++tables;
        }
    }
    kept_fill_table(state, *table, dx, dy);
}
