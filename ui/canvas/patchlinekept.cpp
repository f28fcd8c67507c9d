#include "ui/canvas/patchlinekept.h"

#include <cmath>
#include <cstdint>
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

// Everything a layer's table is made from but the centre line and the
// dashes, compared bit for bit.
struct Numbers {
    int kind;         // the layer's, and 3 for a dashed line
    float width;      // a stroke's width (in pixels; a dashed line's in patcher units)
    float outline;    // the outline's width, in patcher units
    float accuracy;   // the renderer's pixel scale, which a stroke's flattening takes
    float local[6];   // from the centre line relative to its point to the pixels, less the whole ones
    int outlinejoin;
    int outlinecap;
    int joint;
    int cap;
    int area[4];      // the clip, relative to the point, where the cord could reach
};
static_assert(sizeof(Numbers) == 9 * sizeof(float) + 9 * sizeof(int), "no padding: the numbers compare as bytes");

struct Key {
    Numbers numbers{};
    std::vector<float> line;  // the dashes' count and lengths, then the centre line's elements

    bool operator==(const Key &o) const
    {
        return std::memcmp(&numbers, &o.numbers, sizeof numbers) == 0 && line.size() == o.line.size() &&
               (line.empty() || std::memcmp(line.data(), o.line.data(), line.size() * sizeof(float)) == 0);
    }
};

// Over the key's four-byte words (every number in it is one).
struct KeyHash {
    size_t operator()(const Key &k) const noexcept
    {
        uint64_t h = 1469598103934665603ull;
        auto mix = [&h](const void *data, size_t bytes) {
            const auto *words = static_cast<const unsigned char *>(data);
            for (size_t i = 0; i + 4 <= bytes; i += 4) {
                uint32_t w;
                std::memcpy(&w, words + i, 4);
                h = (h ^ w) * 1099511628211ull;
            }
        };
        mix(&k.numbers, sizeof k.numbers);
        if (!k.line.empty())
            mix(k.line.data(), k.line.size() * sizeof(float));
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

// A layer's table; none where it misses the clip.
struct Kept {
    std::unique_ptr<juce::EdgeTable> table;
    size_t bytes = 0;
};

struct Store {
    std::unordered_map<Key, Kept, KeyHash> shapes;
    size_t bytes = 0;
    Key scratch;               // the key of the layer being painted, its storage reused
    std::vector<float> line;   // the centre line's elements, relative to its point
};

Store &store()
{
    static Store made;
    return made;
}

// The centre line's elements less the point, into line.
void line_of(const juce::Path &centre, float ox, float oy, std::vector<float> &line)
{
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

// The pixels a layer can reach beyond the centre line's bounds, and a
// few more: a round end's control points, a mitre three widths long.
double reach_of(const t_patchlinekept_layer &l, double stretch, double device)
{
    const double width = std::abs(l.width) * (l.dashcount > 0 ? stretch : device);
    const double outline = l.kind == t_patchlinekept_layer::kLine ? 0.0 : std::abs(l.outlinewidth) * stretch;
    return 2.0 * outline + 4.0 * width + 4.0;
}

bool finite_numbers(const t_patchlinekept_layer &l)
{
    if (!std::isfinite(l.width) || !std::isfinite(l.outlinewidth) || l.dashcount < 0 || (l.dashcount > 0 && !l.dashes))
        return false;
    for (int i = 0; i < l.dashcount; ++i)
        if (!std::isfinite(l.dashes[i]))
            return false;
    return true;
}

// The layer's shape relative to the centre line's point, and the
// transform its table is made under.
juce::Path shape_of(const t_patchlinekept_layer &l, const juce::Path &line, const juce::AffineTransform &local,
                    float accuracy, juce::PathStrokeType::JointStyle joint, juce::PathStrokeType::EndCapStyle cap,
                    const Numbers &n, bool &underLocal)
{
    juce::Path shape;
    underLocal = false;
    if (l.kind == t_patchlinekept_layer::kLine) {
        if (l.dashcount > 0) {
            // As a dashed stroke is laid out: in path units, then placed.
            std::vector<float> lengths(static_cast<size_t>(l.dashcount));
            for (int i = 0; i < l.dashcount; ++i)
                lengths[static_cast<size_t>(i)] = static_cast<float>(l.dashes[i]);
            juce::PathStrokeType(n.width, joint, cap)
                .createDashedStroke(shape, line, lengths.data(), l.dashcount, {}, 1.0f);
            underLocal = true;
        } else {
            juce::PathStrokeType(n.width, joint, cap).createStrokedPath(shape, line, local, accuracy);
        }
        return shape;
    }
    juce::Path outline;
    juce::PathStrokeType(n.outline, jgraphics_joint_style(n.outlinejoin), jgraphics_cap_style(n.outlinecap))
        .createStrokedPath(outline, line, {}, 1.0f);
    if (l.kind == t_patchlinekept_layer::kOutlineFill) {
        underLocal = true;
        return outline;
    }
    juce::PathStrokeType(n.width, joint, cap).createStrokedPath(shape, outline, local, accuracy);
    return shape;
}

}  // namespace

bool patchlinekept_paint(t_jgraphics *g, const juce::Path &centre, const t_patchlinekept_layer *layers, int count)
{
    t_jgraphics_state *st = g->state;
    juce::Graphics *gr = st->surface ? st->surface->graphics : nullptr;
    SavedState *found = gr ? kept_renderer_state(*gr) : nullptr;
    if (!found || !found->transform.isOnlyTranslated || !st->user.isIdentity() || !g->path.isEmpty() ||
        st->fillrule != 0 || st->dashcount > 0 || centre.isEmpty() || !layers || count < 0)
        return false;
    SavedState &state = *found;
    const juce::AffineTransform full = state.transform.getTransformWith(st->base);
    const double device = jgraphics_transform_scalefactor(st->base);
    const double stretch = std::abs(full.mat00) + std::abs(full.mat01) + std::abs(full.mat10) + std::abs(full.mat11);
    double margin = 4.0;
    for (int i = 0; i < count; ++i) {
        if (!finite_numbers(layers[i]))
            return false;
        margin = std::max(margin, reach_of(layers[i], stretch, device));
    }
    const juce::Rectangle<float> bounds = centre.getBounds();
    const juce::Rectangle<double> reach = bounds.transformedBy(full).toDouble().expanded(margin);
    const juce::Rectangle<int> clip = state.clip ? state.clip->getClipBounds() : juce::Rectangle<int>();
    if (!std::isfinite(reach.getX()) || !std::isfinite(reach.getY()) || !std::isfinite(reach.getRight()) ||
        !std::isfinite(reach.getBottom()) || !std::isfinite(margin) ||
        !(state.clip == nullptr || clip.toDouble().expanded(kNearClip).contains(reach)))
        return false;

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
    const float accuracy = gr->getInternalContext().getPhysicalPixelScaleFactor();
    const auto joint = jgraphics_joint_style(st->linejoin);
    const auto cap = jgraphics_cap_style(st->linecap);

    Store &kept = store();
    kept.line.clear();
    line_of(centre, ox, oy, kept.line);
    std::unique_ptr<juce::Path> line;  // made when a table is

    for (int i = 0; i < count; ++i) {
        const t_patchlinekept_layer &l = layers[i];
        if (l.kind != t_patchlinekept_layer::kOutlineFill)
            jgraphics_set_line_width(g, l.width);
        if (l.colour)
            jgraphics_set_source_jrgba(g, l.colour);
        jgraphics_apply_source(g);
        if (state.clip == nullptr)
            continue;

        Key &key = kept.scratch;
        Numbers &n = key.numbers;
        n = Numbers{};
        const bool dashed = l.kind == t_patchlinekept_layer::kLine && l.dashcount > 0;
        n.kind = dashed ? 3 : static_cast<int>(l.kind);
        // A dashed stroke is laid out in patcher units (the user transform
        // being none), any other in pixels.
        n.width = static_cast<float>(l.width * (dashed ? 1.0 : device));
        if (l.kind != t_patchlinekept_layer::kLine) {
            n.outline = static_cast<float>(l.outlinewidth);
            n.outlinejoin = l.outlinejoin;
            n.outlinecap = l.outlinecap;
        }
        n.accuracy = accuracy;
        const float m[6] = {local.mat00, local.mat01, local.mat02, local.mat10, local.mat11, local.mat12};
        std::memcpy(n.local, m, sizeof m);
        n.joint = st->linejoin;
        n.cap = st->linecap;
        n.area[0] = near.getX();
        n.area[1] = near.getY();
        n.area[2] = near.getWidth();
        n.area[3] = near.getHeight();
        key.line.clear();
        key.line.push_back(static_cast<float>(dashed ? l.dashcount : 0));
        for (int d = 0; dashed && d < l.dashcount; ++d)
            key.line.push_back(static_cast<float>(l.dashes[d]));
        key.line.push_back(centre.isUsingNonZeroWinding() ? 1.0f : 0.0f);
        key.line.insert(key.line.end(), kept.line.begin(), kept.line.end());

        auto at = kept.shapes.find(key);
        if (at == kept.shapes.end()) {
            Kept made;
            if (!near.isEmpty()) {
                if (!line)
                    line = std::make_unique<juce::Path>(path_of(kept.line, centre.isUsingNonZeroWinding()));
                bool underLocal = false;
                const juce::Path shape = shape_of(l, *line, local, accuracy, joint, cap, n, underLocal);
                made.table = table_of(shape, underLocal ? local : juce::AffineTransform(), near, made.bytes);
            }
            kept_forget_at_shutdown(patchlinekept_forget_all);
            if (kept.bytes + made.bytes > kKeptBytes)
                patchlinekept_forget_all();
            kept.bytes += made.bytes;
            at = kept.shapes.emplace(key, std::move(made)).first;
        }
        if (at->second.table)
            kept_fill_table(state, *at->second.table, dx, dy);
    }
    return true;
}

void patchlinekept_forget_all()
{
    store().shapes.clear();
    store().bytes = 0;
}

int patchlinekept_count() { return static_cast<int>(store().shapes.size()); }
