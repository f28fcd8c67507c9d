// Fills drawn from fill specifications and fill attributes.
#include "graphics/draw/jfill.h"

#include <cmath>

#include "graphics/draw/jgraphics_internal.h"
#include "kernel/base/symcache.h"
#include "kiv/jpatcherapi.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The gradient's second colour: color2, or color1 scaled by autogradient
// (its alpha kept).
t_jrgba second_colour(const t_fillspec &f)
{
    // An autogradient of 0 means the fill has its own second colour. Otherwise 0.5 turns a red of
    // 0.8 into 0.4; the product is not clamped here, so 1.5 gives 1.2.
    if (f.autogradient == 0)
        return f.color2;
    t_jrgba c = f.color1;
    c.red *= f.autogradient;
    c.green *= f.autogradient;
    c.blue *= f.autogradient;
    return c;
}

// The gradient's ends as proportions of the rectangle. Angle 0 runs left
// to right, 90 bottom to top; fmod keeps the angle's sign, so -90 and 270
// agree.
void gradient_points(const t_fillspec &f, t_pt *p1, t_pt *p2)
{
    // Explicit points are taken as they stand and the angle is ignored.
    if (f.explicitpoints) {
        *p1 = f.pt1;
        *p2 = f.pt2;
        return;
    }
    // The ends lie opposite each other on a circle of radius 0.5 about the centre, with y growing
    // downwards. Angle 90 gives c = -pi/2, so p1 is (0.5, 1) and p2 is (0.5, 0); angle 45 gives
    // about (0.15, 0.85) and (0.85, 0.15), short of the corners.
    const double c = -2 * kPi * std::fmod(f.angle, 360.0) / 360.0;
    *p1 = t_pt{0.5 + 0.5 * std::cos(c - kPi), 0.5 + 0.5 * std::sin(c - kPi)};
    *p2 = t_pt{0.5 + 0.5 * std::cos(c), 0.5 + 0.5 * std::sin(c)};
}

// One colour changed by the dictionary's entries in their fixed order.
void change_colour(t_dictionary *d, t_jrgba *c)
{
    auto has = [d](const char *key) { return dictionary_hasentry(d, gensym(key)) != 0; };
    // An entry that cannot be read as a number leaves the amount at 0.
    auto amount = [d](const char *key) {
        double v = 0;
        dictionary_getfloat(d, gensym(key), &v);
        return v;
    };
    // An entry that cannot be read as a colour counts as opaque black.
    auto colour = [d](const char *key) {
        t_jrgba def{0, 0, 0, 1}, v = def;
        dictionary_getdefjrgba(d, gensym(key), &v, &def);
        return v;
    };
    // Each step reads and writes the same colour, so a later entry works on the result of the
    // earlier ones and changing the order changes the outcome.
    if (has("darker"))
        jgraphics_jrgba_darker(c, c, amount("darker"));
    if (has("brighter"))
        jgraphics_jrgba_brighter(c, c, amount("brighter"));
    if (has("contrasting"))
        jgraphics_jrgba_contrasting(c, c, amount("contrasting"));
    if (has("contrastwith")) {
        t_jrgba with = colour("contrastwith");
        jgraphics_jrgba_contrastwith(c, c, &with);
    }
    if (has("interpolated")) {
        t_jrgba towards = colour("interpolated");
        double proportion = 0.5;
        dictionary_getdeffloat(d, KIV_SYM("proportion"), &proportion, 0.5);
        jgraphics_jrgba_interpolate(c, c, &towards, proportion);
    }
    if (has("overlay")) {
        t_jrgba over = colour("overlay");
        jgraphics_jrgba_overlay(c, c, &over);
    }
    // Set last, so it replaces whatever alpha the steps above left.
    if (has("withalpha"))
        c->alpha = amount("withalpha");
}

juce::Colour toolkit_colour(const t_jrgba &c) { return jgraphics_colour_from_jrgba(c.red, c.green, c.blue, c.alpha); }

}  // namespace

t_jpattern *jgraphics_setfill_fromfillspec(t_jgraphics *g, const t_fillspec *fill, const t_rect *rect)
{
    if (!fill)
        return nullptr;
    if (fill->type == 0) {
        if (g)
            jgraphics_set_source_rgba(g, fill->color.red, fill->color.green, fill->color.blue, fill->color.alpha);
        return nullptr;
    }
    if (!g || !rect)
        return nullptr;
    const t_jrgba c2 = second_colour(*fill);
    t_pt p1{}, p2{};
    gradient_points(*fill, &p1, &p2);
    t_jpattern *pattern = nullptr;
    jgraphics_gradient_with_points(g, &fill->color1, &c2, *rect, &pattern, p1.x, p1.y, p2.x, p2.y, fill->proportion);
    // The context takes its own reference in jgraphics_set_source, so the one returned is still
    // the caller's to drop.
    if (pattern)
        jgraphics_set_source(g, pattern);
    return pattern;
}

t_jpattern *jgraphics_attr_setfill(t_object *x, t_jgraphics *g, t_symbol *attrname, const t_rect *rect)
{
    t_fillspec fill{};
    if (!x || !attrname || object_attr_getfillspec(x, attrname, &fill) != 0)
        return nullptr;
    return jgraphics_setfill_fromfillspec(g, &fill, rect);
}

t_jpattern *jgraphics_attr_setfill_transformed(t_object *x, t_jgraphics *g, t_symbol *attrname, const t_rect *rect,
                                               t_dictionary *changes)
{
    t_fillspec fill{};
    if (!x || !attrname || object_attr_getfillspec(x, attrname, &fill) != 0)
        return nullptr;
    if (changes) {
        // The changes are made to the local copy. With an autogradient the changed color2 goes
        // unused, because second_colour derives the second colour from the changed color1.
        if (fill.type == 0) {
            change_colour(changes, &fill.color);
        } else {
            change_colour(changes, &fill.color1);
            change_colour(changes, &fill.color2);
        }
    }
    return jgraphics_setfill_fromfillspec(g, &fill, rect);
}

void jgraphics_attr_fillrect(t_object *x, t_jgraphics *g, t_symbol *attrname, const t_rect *rect)
{
    t_fillspec fill{};
    if (!x || !g || !rect || !attrname || object_attr_getfillspec(x, attrname, &fill) != 0)
        return;
    // The move must come before the fill is set: jgraphics_set_source records the user transform
    // at that moment, and the gradient is laid out in the local rectangle starting at 0, 0.
    jgraphics_translate(g, rect->x, rect->y);
    const t_rect local{0, 0, rect->width, rect->height};
    if (t_jpattern *pattern = jgraphics_setfill_fromfillspec(g, &fill, &local)) {
        jgraphics_rectangle(g, 0, 0, local.width, local.height);
        jgraphics_fill(g);
        jgraphics_pattern_destroy(pattern);
    } else if (fill.type == 0) {
        // A null pattern has two meanings. For a plain colour the source is already set and the
        // rectangle can be filled; for a gradient it means none was made, and nothing is drawn.
        jgraphics_rectangle_fill_fast(g, 0, 0, local.width, local.height);
    }
    // The move is undone by its opposite, without a save and restore, so the fill stays behind as
    // the context's source.
    jgraphics_translate(g, -rect->x, -rect->y);
}

void jgraphics_filltype_from_fillspec(const t_fillspec *fill, double x, double y, double width, double height,
                                      juce::FillType &out)
{
    if (!fill)
        return;
    if (fill->type == 0) {
        out = juce::FillType(toolkit_colour(fill->color));
        return;
    }
    // The points are proportions of the rectangle: with x 10, width 100 and pt1.x 0.25 the
    // gradient starts at 35. The angle and autogradient are not looked at here.
    juce::ColourGradient gradient(toolkit_colour(fill->color1), static_cast<float>(x + fill->pt1.x * width),
                                  static_cast<float>(y + fill->pt1.y * height), toolkit_colour(fill->color2),
                                  static_cast<float>(x + fill->pt2.x * width),
                                  static_cast<float>(y + fill->pt2.y * height), false);
    // The colour halfway along is moved to the proportion: at 0.3 the even mix is reached after 30
    // percent of the way. At 0.5 the extra stop would change nothing.
    if (fill->proportion != 0.5)
        gradient.addColour(fill->proportion, gradient.getColourAtPosition(0.5));
    out = juce::FillType(gradient);
}
