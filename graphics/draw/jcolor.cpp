// Colour conversion and the colour utilities. Every utility goes through the
// toolkit's 8-bit colour, so its results are quantised to 1/255.
#include <cmath>
#include <cstdio>

#include "graphics/draw/jgraphics_internal.h"

namespace {

// As jgraphics_round(v × 255) held to 0-255, NaN 0; a positive sum is
// rounded down by the conversion itself. A colour is made at every colour
// set and every fill of a drawing.
juce::uint8 byte_of(double v)
{
    // Written as a negated test so that NaN, which fails every comparison, ends here too and never
    // reaches the integer conversion.
    if (!(v > 0))
        return 0;
    if (v >= 1)
        return 255;
    // Adding 0.5 makes the truncation round to nearest: 0.2 gives 51.5 and so 51, 0.5 gives 128
    // and a bit, so 128. The tests above keep the sum below 256.
    return static_cast<juce::uint8>(static_cast<int>(v * 255.0 + 1.5e-8 + 0.5));
}

juce::Colour colour_of(const t_jrgba *c) { return jgraphics_colour_from_jrgba(c->red, c->green, c->blue, c->alpha); }

struct ColourModule {
    // One buffer shared by all calls; the longest text is eight digits and a terminator.
    char hex[16] = {};  // the text jgraphics_jrgba_tohexstring hands out
};

ColourModule s_colour;

}  // namespace

juce::Colour jgraphics_colour_from_jrgba(double r, double g, double b, double a) noexcept
{
    return juce::Colour(byte_of(r), byte_of(g), byte_of(b), byte_of(a));
}

void jgraphics_jrgba_from_colour(juce::Colour c, t_jrgba *out) noexcept
{
    // A byte survives the round trip, as byte_of(128 / 255.0) is 128 again, but other values move
    // to the nearest step: 0.5 comes back as about 0.502.
    out->red = c.getRed() / 255.0;
    out->green = c.getGreen() / 255.0;
    out->blue = c.getBlue() / 255.0;
    out->alpha = c.getAlpha() / 255.0;
}

extern "C" {

void jgraphics_jrgba_brighter(t_jrgba *result, const t_jrgba *color, double amount) noexcept
{
    // The source is converted before the result is written, so both may be the same colour;
    // jgraphics_jrgba_set_brightness relies on this.
    jgraphics_jrgba_from_colour(colour_of(color).brighter(static_cast<float>(amount)), result);
}

void jgraphics_jrgba_darker(t_jrgba *result, const t_jrgba *color, double amount) noexcept
{
    jgraphics_jrgba_from_colour(colour_of(color).darker(static_cast<float>(amount)), result);
}

void jgraphics_jrgba_contrasting(t_jrgba *result, const t_jrgba *color, double amount) noexcept
{
    jgraphics_jrgba_from_colour(colour_of(color).contrasting(static_cast<float>(amount)), result);
}

void jgraphics_jrgba_contrastwith(t_jrgba *result, const t_jrgba *c1, const t_jrgba *c2) noexcept
{
    jgraphics_jrgba_from_colour(juce::Colour::contrasting(colour_of(c1), colour_of(c2)), result);
}

void jgraphics_jrgba_overlay(t_jrgba *result, const t_jrgba *base, const t_jrgba *over) noexcept
{
    // With nothing to lay over, the base is copied as it is and skips the 8-bit step: a red of 0.5
    // stays 0.5.
    if (over->alpha == 0) {
        *result = *base;
        return;
    }
    jgraphics_jrgba_from_colour(colour_of(base).overlaidWith(colour_of(over)), result);
}

void jgraphics_jrgba_interpolate(t_jrgba *result, const t_jrgba *c1, const t_jrgba *c2, double proportion) noexcept
{
    jgraphics_jrgba_from_colour(colour_of(c1).interpolatedWith(colour_of(c2), static_cast<float>(proportion)),
                                result);
}

void jgraphics_jrgba_set_brightness(t_jrgba *color, double brightness) noexcept
{
    // The sign picks the direction and the size the amount: -0.3 darkens by 0.3. Zero takes the
    // darker path with amount 0, which leaves the colour as it is apart from the rounding to 8
    // bits.
    if (brightness > 0)
        jgraphics_jrgba_brighter(color, color, brightness);
    else
        jgraphics_jrgba_darker(color, color, -brightness);
}

void jgraphics_jrgba_gethsb(const t_jrgba *color, double *h, double *s, double *b) noexcept
{
    // The toolkit fills floats by reference, so the values pass through these before they are
    // widened to double.
    float fh = 0, fs = 0, fb = 0;
    colour_of(color).getHSB(fh, fs, fb);
    *h = fh;
    *s = fs;
    *b = fb;
}

void jgraphics_jrgba_fromhsb(t_jrgba *result, double h, double s, double b, double a) noexcept
{
    jgraphics_jrgba_from_colour(
        juce::Colour::fromHSV(static_cast<float>(h), static_cast<float>(s), static_cast<float>(b),
                              static_cast<float>(a)),
        result);
}

const char *jgraphics_jrgba_tohexstring(const t_jrgba *color, long withalpha) noexcept
{
    juce::Colour c = colour_of(color);
    // Alpha comes first: opaque red gives FFFF0000 with alpha and FF0000 without.
    if (withalpha)
        std::snprintf(s_colour.hex, sizeof s_colour.hex, "%02X%02X%02X%02X", c.getAlpha(), c.getRed(), c.getGreen(),
                      c.getBlue());
    else
        std::snprintf(s_colour.hex, sizeof s_colour.hex, "%02X%02X%02X", c.getRed(), c.getGreen(), c.getBlue());
    // The text lasts until the next call overwrites it, so a caller that needs two at once must
    // copy the first.
    return s_colour.hex;
}

void jgraphics_clip_rgba(t_jrgba *color) noexcept
{
    // Works on the doubles directly, unlike the calls above, so a value already in range keeps its
    // full precision: 0.3 stays 0.3, and 1.7 becomes 1.
    color->red = juce::jlimit(0.0, 1.0, color->red);
    color->green = juce::jlimit(0.0, 1.0, color->green);
    color->blue = juce::jlimit(0.0, 1.0, color->blue);
    color->alpha = juce::jlimit(0.0, 1.0, color->alpha);
}

}  // extern "C"
