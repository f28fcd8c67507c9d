// Drawing sources: solid colours, surfaces and linear or radial gradients.
// A pattern's matrix maps user to pattern coordinates, so its inverse is
// applied first when drawing; the fill is rebuilt for each draw's transform
// and alpha, so a moved pattern or a new stop shows at the next draw.
#include <cmath>

#include "graphics/draw/jpatternsolid.h"

namespace {

// Where a stop at offset 0 that is not the first is kept.
constexpr double kAfterZero = 1e-9;

// The toolkit runs its first colour from offset 0 to the second stop,
// whatever the first stop's offset: a gradient whose stops begin later
// holds its first colour up to its first stop instead.
juce::ColourGradient from_zero(const juce::ColourGradient &g)
{
    if (g.getNumColours() == 0 || !(g.getColourPosition(0) > 0))
        return g;
    juce::ColourGradient padded = g;
    padded.clearColours();
    padded.addColour(0.0, g.getColour(0));
    for (int i = 0; i < g.getNumColours(); i++)
        padded.addColour(g.getColourPosition(i), g.getColour(i));
    return padded;
}

void with_alpha(juce::FillType &f, double alpha)
{
    if (alpha < 1.0)
        f.setOpacity(static_cast<float>(alpha));
}

struct PatternSolid final : _jpattern {
    double r, g, b, a;
    PatternSolid(double red, double green, double blue, double alpha) : r(red), g(green), b(blue), a(alpha) {}
    int getType() const override { return JGRAPHICS_PATTERN_TYPE_SOLID; }
    juce::FillType &getFillType(const juce::AffineTransform &, double alpha) override
    {
        juce::Colour c = jgraphics_colour_from_jrgba(r, g, b, a);
        if (alpha < 1.0)
            c = c.withMultipliedAlpha(static_cast<float>(alpha));
        // The last fill is reused: it is made again at every draw.
        if (filltype)
            *filltype = juce::FillType(c);
        else
            filltype = std::make_unique<juce::FillType>(c);
        return *filltype;
    }
};

struct PatternImage final : _jpattern {
    t_jsurface *surface;
    juce::Image image;
    double offsetx = 0, offsety = 0;
    explicit PatternImage(t_jsurface *s) : surface(jgraphics_surface_reference(s)), image(s ? s->image : juce::Image())
    {
    }
    ~PatternImage() override { jgraphics_surface_destroy(surface); }
    int getType() const override { return JGRAPHICS_PATTERN_TYPE_SURFACE; }
    juce::FillType &getFillType(const juce::AffineTransform &t, double alpha) override
    {
        juce::AffineTransform m = matrix.inverted().followedBy(t).translated(static_cast<float>(offsetx),
                                                                              static_cast<float>(offsety));
        filltype = std::make_unique<juce::FillType>(image, m);
        with_alpha(*filltype, alpha);
        return *filltype;
    }
};

struct PatternGradient final : _jpattern {
    juce::ColourGradient gradient;
    double r0 = 0, r1 = 0;
    // A radial gradient runs between two circles, (point1, r0) and
    // (point2, r1); the toolkit's runs from a centre (offset 0) to a circle
    // about it (offset 1) whose radius is the distance to point2. Drawn as
    // the toolkit's, a gradient between two circles about nearly the same
    // centre shrank to a dot. It is drawn about the larger circle's centre
    // out to that circle, each stop at its radius along the way, and inside
    // the smaller circle the first stop's colour holds. Only a focus away
    // from that centre is lost.
    juce::ColourGradient radial_as_circle() const
    {
        const bool outerfirst = r0 > r1;
        const double outer = outerfirst ? r0 : r1;
        juce::ColourGradient circle;
        circle.isRadial = true;
        circle.point1 = outerfirst ? gradient.point1 : gradient.point2;
        circle.point2 = circle.point1.translated(static_cast<float>(outer), 0.0f);
        if (!(outer > 0) || !std::isfinite(outer)) {
            // No circle to run along: the colour past the end everywhere.
            const juce::Colour last = gradient.getColour(gradient.getNumColours() - 1);
            circle.addColour(0, last);
            circle.addColour(1, last);
            return circle;
        }
        for (int i = 0; i < gradient.getNumColours(); i++) {
            const double radius = r0 + gradient.getColourPosition(i) * (r1 - r0);
            circle.addColour(juce::jlimit(0.0, 1.0, radius / outer), gradient.getColour(i));
        }
        return circle;
    }
    int getType() const override
    {
        return gradient.isRadial ? JGRAPHICS_PATTERN_TYPE_RADIAL : JGRAPHICS_PATTERN_TYPE_LINEAR;
    }
    juce::FillType &getFillType(const juce::AffineTransform &t, double alpha) override
    {
        // The toolkit needs two stops to draw a gradient: with none nothing
        // shows, one gives its colour.
        if (gradient.getNumColours() < 2) {
            juce::Colour c = gradient.getNumColours() ? gradient.getColour(0) : juce::Colours::transparentBlack;
            filltype = std::make_unique<juce::FillType>(c);
            with_alpha(*filltype, alpha);
            return *filltype;
        }
        filltype = std::make_unique<juce::FillType>(from_zero(gradient.isRadial ? radial_as_circle() : gradient));
        filltype->transform = matrix.inverted().followedBy(t);
        with_alpha(*filltype, alpha);
        return *filltype;
    }
};

PatternGradient *as_gradient(t_jpattern *p)
{
    int type = p ? p->getType() : -1;
    return type == JGRAPHICS_PATTERN_TYPE_LINEAR || type == JGRAPHICS_PATTERN_TYPE_RADIAL
               ? static_cast<PatternGradient *>(p)
               : nullptr;
}

t_jpattern *gradient_new(double x0, double y0, double x1, double y1, bool radial)
{
    auto *p = new PatternGradient;
    p->gradient = juce::ColourGradient();
    p->gradient.point1 = {static_cast<float>(x0), static_cast<float>(y0)};
    p->gradient.point2 = {static_cast<float>(x1), static_cast<float>(y1)};
    p->gradient.isRadial = radial;
    p->extend = 3;
    return p;
}

}  // namespace

t_jpattern *jgraphics_pattern_new_surface(t_jsurface *s) noexcept { return new PatternImage(s); }

bool jgraphics_pattern_solid_recolour(t_jpattern *pattern, double red, double green, double blue,
                                      double alpha) noexcept
{
    if (!pattern || pattern->refcount != 1 || pattern->getType() != JGRAPHICS_PATTERN_TYPE_SOLID)
        return false;
    auto *solid = static_cast<PatternSolid *>(pattern);
    solid->r = red;
    solid->g = green;
    solid->b = blue;
    solid->a = alpha;
    solid->matrix = juce::AffineTransform();
    solid->extend = 0;
    return true;
}

extern "C" {

t_jpattern *jgraphics_pattern_create_rgba(double red, double green, double blue, double alpha) noexcept
{
    return new PatternSolid(red, green, blue, alpha);
}

t_jpattern *jgraphics_pattern_create_for_surface(t_jsurface *surface) noexcept
{
    return jgraphics_pattern_new_surface(surface);
}

t_jpattern *jgraphics_pattern_create_linear(double x0, double y0, double x1, double y1) noexcept
{
    return gradient_new(x0, y0, x1, y1, false);
}

t_jpattern *jgraphics_pattern_create_radial(double x0, double y0, double r0, double x1, double y1, double r1) noexcept
{
    auto *p = static_cast<PatternGradient *>(gradient_new(x0, y0, x1, y1, true));
    p->r0 = r0;
    p->r1 = r1;
    return p;
}

void jgraphics_pattern_add_color_stop_rgba(t_jpattern *pattern, double offset, double red, double green,
                                           double blue, double alpha) noexcept
{
    PatternGradient *p = as_gradient(pattern);
    if (!p)
        return;
    const juce::Colour colour = jgraphics_colour_from_jrgba(red, green, blue, alpha);
    if (offset > 0) {
        // After the stops already at its offset, as the toolkit inserts it.
        p->gradient.addColour(juce::jmin(offset, 1.0), colour);
    } else {
        // The toolkit's stop at 0 replaces its first stop, whatever that
        // stop's offset: stops added from the end down lost the one before.
        // A stop at 0 goes after those already there; a stop at 0 other than
        // the first is kept a hair past it, where the toolkit keeps order.
        juce::ColourGradient before = p->gradient;
        p->gradient.clearColours();
        bool added = false;
        for (int i = 0; i <= before.getNumColours(); i++) {
            const bool last = i == before.getNumColours();
            if (!added && (last || before.getColourPosition(i) > 0)) {
                p->gradient.addColour(p->gradient.getNumColours() ? kAfterZero : 0.0, colour);
                added = true;
            }
            if (!last) {
                const double at = before.getColourPosition(i);
                p->gradient.addColour(at > 0 || !p->gradient.getNumColours() ? at : kAfterZero, before.getColour(i));
            }
        }
    }
    p->filltype.reset();
}

t_jpattern *jgraphics_pattern_reference(t_jpattern *pattern) noexcept
{
    if (pattern)
        pattern->refcount++;
    return pattern;
}

void jgraphics_pattern_destroy(t_jpattern *pattern) noexcept
{
    if (pattern && --pattern->refcount <= 0)
        delete pattern;
}

t_jgraphics_pattern_type jgraphics_pattern_get_type(t_jpattern *pattern) noexcept
{
    return static_cast<t_jgraphics_pattern_type>(pattern->getType());
}

void jgraphics_pattern_set_extend(t_jpattern *pattern, int extend) noexcept { pattern->extend = extend; }
int jgraphics_pattern_get_extend(t_jpattern *pattern) noexcept { return pattern->extend; }

void jgraphics_pattern_set_matrix(t_jpattern *pattern, const t_jgraphics_matrix *matrix) noexcept
{
    pattern->matrix = jgraphics_matrix_to_transform(matrix);
}

void jgraphics_pattern_get_matrix(t_jpattern *pattern, t_jgraphics_matrix *matrix) noexcept
{
    jgraphics_transform_to_matrix(pattern->matrix, matrix);
}

void jgraphics_pattern_translate(t_jpattern *pattern, double tx, double ty) noexcept
{
    if (pattern)
        pattern->matrix = pattern->matrix.translated(static_cast<float>(tx), static_cast<float>(ty));
}

void jgraphics_pattern_scale(t_jpattern *pattern, double sx, double sy) noexcept
{
    if (pattern)
        pattern->matrix = pattern->matrix.scaled(static_cast<float>(sx), static_cast<float>(sy));
}

void jgraphics_pattern_rotate(t_jpattern *pattern, double angle) noexcept
{
    if (pattern)
        pattern->matrix = pattern->matrix.rotated(static_cast<float>(angle));
}

void jgraphics_pattern_identity_matrix(t_jpattern *pattern) noexcept
{
    if (pattern)
        pattern->matrix = {};
}

t_jsurface *jgraphics_pattern_get_surface(t_jpattern *pattern) noexcept
{
    if (!pattern || pattern->getType() != JGRAPHICS_PATTERN_TYPE_SURFACE)
        return nullptr;
    return static_cast<PatternImage *>(pattern)->surface;
}

void jgraphics_gradient_with_points(t_jgraphics *, const t_jrgba *c1, const t_jrgba *c2, t_rect rect,
                                    t_jpattern **result, double x1, double y1, double x2, double y2,
                                    double proportion) noexcept
{
    t_jpattern *p = jgraphics_pattern_create_linear(x1 * rect.width, y1 * rect.height, x2 * rect.width,
                                                    y2 * rect.height);
    jgraphics_pattern_add_color_stop_rgba(p, 0, c1->red, c1->green, c1->blue, c1->alpha);
    jgraphics_pattern_add_color_stop_rgba(p, 1, c2->red, c2->green, c2->blue, c2->alpha);
    if (proportion != 0.5) {
        // The midpoint colour moves to the proportion.
        juce::Colour mid = as_gradient(p)->gradient.getColourAtPosition(0.5);
        t_jrgba m;
        jgraphics_jrgba_from_colour(mid, &m);
        jgraphics_pattern_add_color_stop_rgba(p, juce::jlimit(0.0, 1.0, proportion), m.red, m.green, m.blue,
                                              m.alpha);
    }
    *result = p;
}

}  // extern "C"
