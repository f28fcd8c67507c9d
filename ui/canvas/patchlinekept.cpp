#include "ui/canvas/patchlinekept.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "graphics/draw/jgraphics_kept.h"

namespace {

using SavedState = juce::RenderingHelpers::SoftwareRendererSavedState;
using Element = juce::Path::Iterator::PathElementType;

// All the kept tables together hold at most this many bytes; past it, all
// are let go and kept afresh.
constexpr size_t kKeptBytes = 8u << 20;
// A cord reaching farther than this from the clip is left to the drawing's
// own calls, which cut it to the clip first (they do past twice as far).
constexpr double kNearClip = 524288.0;

// Everything the two tables are made from but the centre line, compared
// bit for bit (a NaN never matches itself here: it is made afresh).
struct Numbers {
    float outline;    // the outline's width, in patcher units
    float edge;       // the edge's width, in pixels
    float accuracy;   // the renderer's pixel scale, which the stroke's flattening takes
    float local[6];   // from the centre line relative to its point to the pixels, less the whole ones
    int joint;
    int cap;
    int nonZero;
    int area[4];      // the clip, relative to the point, where the cord could reach
};
static_assert(sizeof(Numbers) == 9 * sizeof(float) + 7 * sizeof(int), "no padding: the numbers compare as bytes");

struct Key {
    Numbers numbers{};
    std::vector<float> line;  // the centre line's elements, each its kind and points

    bool operator==(const Key &o) const
    {
        return std::memcmp(&numbers, &o.numbers, sizeof numbers) == 0 && line.size() == o.line.size() &&
               (line.empty() || std::memcmp(line.data(), o.line.data(), line.size() * sizeof(float)) == 0);
    }
};

struct KeyHash {
    size_t operator()(const Key &k) const noexcept
    {
        size_t h = 1469598103934665603ull;
        auto mix = [&h](const void *data, size_t n) {
            const auto *bytes = static_cast<const unsigned char *>(data);
            for (size_t i = 0; i < n; ++i)
                h = (h ^ bytes[i]) * 1099511628211ull;
        };
        mix(&k.numbers, sizeof k.numbers);
        if (!k.line.empty())
            mix(k.line.data(), k.line.size() * sizeof(float));
        return h;
    }
};

// The two tables of one shape; none where it misses the clip.
struct Kept {
    std::unique_ptr<juce::EdgeTable> outline;
    std::unique_ptr<juce::EdgeTable> edge;
    size_t bytes = 0;
};

struct Store {
    std::unordered_map<Key, Kept, KeyHash> shapes;
    size_t bytes = 0;
    Key scratch;  // the key of the cord being painted, its storage reused
};

Store &store()
{
    static Store made;
    return made;
}

// As the drawing interface maps its joins and caps.
juce::PathStrokeType::JointStyle joint_of(int join)
{
    return join == 0 ? juce::PathStrokeType::mitered
                     : join == 1 ? juce::PathStrokeType::curved : juce::PathStrokeType::beveled;
}

juce::PathStrokeType::EndCapStyle cap_of(int cap)
{
    return cap == 0 ? juce::PathStrokeType::butt
                    : cap == 1 ? juce::PathStrokeType::rounded : juce::PathStrokeType::square;
}

// As the drawing interface scales a stroke's width: the length (0, 0) to
// (r, r) maps to, r = the square root of a half.
float scale_factor(const juce::AffineTransform &t)
{
    if (t.isIdentity())
        return 1.0f;
    const float r = 0.70710677f;
    juce::Point<float> a(0.0f, 0.0f), b(r, r);
    a.applyTransform(t);
    b.applyTransform(t);
    return a.getDistanceFrom(b);
}

void apply_source(t_jgraphics *g, juce::Graphics &gr)
{
    t_jgraphics_state *st = g->state;
    if (st->pattern)
        gr.setFillType(st->pattern->getFillType(st->source.followedBy(st->base), 1.0));
}

// The centre line's elements less the point, into line.
void line_of(const juce::Path &centre, float ox, float oy, std::vector<float> &line)
{
    line.clear();
    for (juce::Path::Iterator it(centre); it.next();) {
        line.push_back(static_cast<float>(it.elementType));
        const int points = it.elementType == Element::startNewSubPath || it.elementType == Element::lineTo ? 1
                           : it.elementType == Element::quadraticTo                                        ? 2
                           : it.elementType == Element::cubicTo                                            ? 3
                                                                                                           : 0;
        const float xs[3] = {it.x1, it.x2, it.x3}, ys[3] = {it.y1, it.y2, it.y3};
        for (int i = 0; i < points; ++i) {
            line.push_back(xs[i] - ox);
            line.push_back(ys[i] - oy);
        }
    }
}

juce::Path path_of(const std::vector<float> &line, bool nonZero)
{
    juce::Path p;
    p.setUsingNonZeroWinding(nonZero);
    for (size_t i = 0; i < line.size();) {
        const auto kind = static_cast<Element>(static_cast<int>(line[i++]));
        const float *v = line.data() + i;
        switch (kind) {
        case Element::startNewSubPath:
            p.startNewSubPath(v[0], v[1]);
            i += 2;
            break;
        case Element::lineTo:
            p.lineTo(v[0], v[1]);
            i += 2;
            break;
        case Element::quadraticTo:
            p.quadraticTo(v[0], v[1], v[2], v[3]);
            i += 4;
            break;
        case Element::cubicTo:
            p.cubicTo(v[0], v[1], v[2], v[3], v[4], v[5]);
            i += 6;
            break;
        case Element::closePath:
            p.closeSubPath();
            break;
        }
    }
    return p;
}

// The bytes a table of the rows holds, about (as the toolkit sizes it for
// a path of that many numbers).
size_t table_bytes(const juce::Rectangle<int> &area, size_t numbers)
{
    const size_t edges = std::max<size_t>(16, 4 * static_cast<size_t>(std::sqrt(static_cast<double>(numbers))));
    return sizeof(juce::EdgeTable) + static_cast<size_t>(area.getHeight() + 2) * (2 * edges + 1) * sizeof(int);
}

size_t numbers_in(const juce::Path &p)
{
    size_t n = 0;
    for (juce::Path::Iterator it(p); it.next();)
        n += it.elementType == Element::cubicTo ? 7 : it.elementType == Element::quadraticTo ? 5 : 3;
    return n;
}

// A table of the path under the transform over the part of the area it
// reaches, a pixel wider, as the renderer's fill of it holds those rows;
// none when it misses the area.
std::unique_ptr<juce::EdgeTable> table_of(const juce::Path &path, const juce::AffineTransform &t,
                                          const juce::Rectangle<int> &area, size_t &bytes)
{
    const juce::Rectangle<int> reach = path.getBoundsTransformed(t).getSmallestIntegerContainer();
    if (path.isEmpty() || !reach.intersects(area))
        return nullptr;
    const juce::Rectangle<int> rows = reach.expanded(1).getIntersection(area);
    bytes += table_bytes(rows, numbers_in(path));
    return std::make_unique<juce::EdgeTable>(rows, path, t);
}

void set_edge(t_jgraphics *g, double edgewidth, const t_jrgba &edgecolour)
{
    jgraphics_set_line_width(g, edgewidth);
    jgraphics_set_source_jrgba(g, &edgecolour);
}

}  // namespace

bool patchlinekept_paint_message(t_jgraphics *g, const juce::Path &centre, double outlinewidth,
                                 const t_jrgba *colour, double edgewidth, const t_jrgba &edgecolour)
{
    t_jgraphics_state *st = g->state;
    juce::Graphics *gr = st->surface ? st->surface->graphics : nullptr;
    SavedState *found = gr ? kept_renderer_state(*gr) : nullptr;
    if (!found || !found->transform.isOnlyTranslated || !st->user.isIdentity() || !g->path.isEmpty() ||
        st->fillrule != 0 || st->dashcount > 0 || centre.isEmpty() || !std::isfinite(outlinewidth) ||
        !std::isfinite(edgewidth))
        return false;
    SavedState &state = *found;
    const juce::AffineTransform full = state.transform.getTransformWith(st->base);
    const float edge = static_cast<float>(edgewidth) * scale_factor(st->base);
    const float stretch = std::abs(full.mat00) + std::abs(full.mat01) + std::abs(full.mat10) + std::abs(full.mat11);
    // Past what the outline and its edge can reach beyond the centre line
    // (a round end's control points, a mitre three widths long), in pixels.
    const double margin = 2.0 * std::abs(outlinewidth) * stretch + 4.0 * std::abs(edge) + 4.0;
    const juce::Rectangle<float> bounds = centre.getBounds();
    const juce::Rectangle<float> inPixels = bounds.transformedBy(full);
    const juce::Rectangle<double> reach = inPixels.toDouble().expanded(margin);
    const juce::Rectangle<int> clip = state.clip ? state.clip->getClipBounds() : juce::Rectangle<int>();
    if (!std::isfinite(reach.getX()) || !std::isfinite(reach.getY()) || !std::isfinite(reach.getRight()) ||
        !std::isfinite(reach.getBottom()) || !std::isfinite(margin) ||
        !(state.clip == nullptr || clip.toDouble().expanded(kNearClip).contains(reach)))
        return false;

    if (colour)
        jgraphics_set_source_jrgba(g, colour);
    if (state.clip == nullptr) {
        // Nothing can be drawn; the sources are still set as after drawing.
        apply_source(g, *gr);
        set_edge(g, edgewidth, edgecolour);
        apply_source(g, *gr);
        return true;
    }

    // The centre line relative to a whole point at or before its corner,
    // and where the drawing puts that point: whole pixels, and the part of
    // one the tables are made at.
    const float ox = std::floor(bounds.getX()), oy = std::floor(bounds.getY());
    const double px = static_cast<double>(full.mat00) * ox + static_cast<double>(full.mat01) * oy + full.mat02;
    const double py = static_cast<double>(full.mat10) * ox + static_cast<double>(full.mat11) * oy + full.mat12;
    const double wx = std::floor(px), wy = std::floor(py);
    const int dx = static_cast<int>(wx), dy = static_cast<int>(wy);
    const juce::AffineTransform local(full.mat00, full.mat01, static_cast<float>(px - wx), full.mat10, full.mat11,
                                      static_cast<float>(py - wy));
    const juce::Rectangle<int> near =
        reach.translated(-wx, -wy).toFloat().getSmallestIntegerContainer().getIntersection(clip.translated(-dx, -dy));

    Store &kept = store();
    Key &key = kept.scratch;
    key.numbers.outline = static_cast<float>(outlinewidth);
    key.numbers.edge = edge;
    key.numbers.accuracy = gr->getInternalContext().getPhysicalPixelScaleFactor();
    const float m[6] = {local.mat00, local.mat01, local.mat02, local.mat10, local.mat11, local.mat12};
    std::memcpy(key.numbers.local, m, sizeof m);
    key.numbers.joint = st->linejoin;
    key.numbers.cap = st->linecap;
    key.numbers.nonZero = centre.isUsingNonZeroWinding() ? 1 : 0;
    key.numbers.area[0] = near.getX();
    key.numbers.area[1] = near.getY();
    key.numbers.area[2] = near.getWidth();
    key.numbers.area[3] = near.getHeight();
    line_of(centre, ox, oy, key.line);

    auto at = kept.shapes.find(key);
    if (at == kept.shapes.end()) {
        Kept made;
        if (!near.isEmpty()) {
            // As the cord's own outline and the drawing's stroke of it make
            // them, relative to the point.
            const juce::Path line = path_of(key.line, key.numbers.nonZero != 0);
            juce::Path outline;
            juce::PathStrokeType(key.numbers.outline, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded)
                .createStrokedPath(outline, line, {}, 1.0f);
            juce::Path stroked;
            juce::PathStrokeType(edge, joint_of(st->linejoin), cap_of(st->linecap))
                .createStrokedPath(stroked, outline, local, key.numbers.accuracy);
            made.outline = table_of(outline, local, near, made.bytes);
            made.edge = table_of(stroked, {}, near, made.bytes);
        }
        kept_forget_at_shutdown(patchlinekept_forget_all);
        if (kept.bytes + made.bytes > kKeptBytes)
            patchlinekept_forget_all();
        kept.bytes += made.bytes;
        at = kept.shapes.emplace(key, std::move(made)).first;
    }

    apply_source(g, *gr);
    if (at->second.outline)
        kept_fill_table(state, *at->second.outline, dx, dy);
    set_edge(g, edgewidth, edgecolour);
    apply_source(g, *gr);
    if (at->second.edge)
        kept_fill_table(state, *at->second.edge, dx, dy);
    return true;
}

void patchlinekept_forget_all()
{
    store().shapes.clear();
    store().bytes = 0;
}

int patchlinekept_count() { return static_cast<int>(store().shapes.size()); }
