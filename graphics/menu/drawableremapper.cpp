/*
 * Makes recoloured copies of a drawable, leaving the source as it was. Colours are set up first,
 * either one colour for everything or a list of from and to pairs, and createRemappedCopy then
 * copies the source and walks the copy's tree, changing fills, outlines, texts and image pixels in
 * place. The single colour takes precedence: once it is set, the pairs are not consulted. With
 * neither, the result is a plain copy.
 */
#include "graphics/menu/drawableremapper.h"

namespace {

// The colour wherever the image shows, as opaque as the image is there.
juce::Image recoloured(const juce::Image &image, juce::Colour colour)
{
    if (!image.isValid())
        return image;
    juce::Image out(juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
    const juce::Image::BitmapData from(image, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to(out, juce::Image::BitmapData::writeOnly);
    // The two alphas multiply: a colour of alpha 0.5 over a pixel of alpha 0.5 gives 0.25, and a
    // fully transparent pixel stays so.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            to.setPixelColour(x, y, colour.withMultipliedAlpha(from.getPixelColour(x, y).getFloatAlpha()));
    return out;
}

}  // namespace

DrawableRemapper::DrawableRemapper(const juce::Drawable &drawable) : source(drawable) {}

void DrawableRemapper::setSingleMapColor(juce::Colour colour) { single = colour; }

// The caller owns the drawable returned, which is null if the source could not be copied.
juce::Drawable *DrawableRemapper::createRemappedCopy() const
{
    std::unique_ptr<juce::Drawable> copy = source.createCopy();
    if (copy && single)
        remap(*copy);
    else if (copy && !pairs.empty())
        remapPairs(*copy);
    return copy.release();
}

// A drawable is a tree: shapes, texts and images at the leaves, composites
// holding them.
void DrawableRemapper::remap(juce::Drawable &d) const
{
    // Requires the single colour to be set, which createRemappedCopy tests before calling.
    const juce::Colour colour = *single;
    if (auto *shape = dynamic_cast<juce::DrawableShape *>(&d)) {
        // An invisible fill or outline stays invisible: mapping it would
        // paint what the icon never showed.
        if (!shape->getFill().isInvisible())
            shape->setFill(colour);
        if (!shape->getStrokeFill().isInvisible())
            shape->setStrokeFill(colour);
    } else if (auto *text = dynamic_cast<juce::DrawableText *>(&d)) {
        text->setColour(colour);
    } else if (auto *image = dynamic_cast<juce::DrawableImage *>(&d)) {
        image->setImage(recoloured(image->getImage(), colour));
    }
    // A composite matches none of the cases above and is handled only through its children.
    for (int i = 0; i < d.getNumChildComponents(); ++i)
        if (auto *child = dynamic_cast<juce::Drawable *>(d.getChildComponent(i)))
            remap(*child);
}

// ---- Colour pairs ---------------------------------------------------------------------------

void DrawableRemapper::clearColorMaps() { pairs.clear(); }

// Pairs are appended without a check for duplicates; for a repeated from colour, the one added
// first wins.
void DrawableRemapper::addColorMap(juce::Colour from, juce::Colour to) { pairs.emplace_back(from, to); }

// The match is exact, alpha included: a pair from ff000000 leaves 80000000 alone. A colour is
// mapped once, so with pairs A to B and B to C, A becomes B.
juce::Colour DrawableRemapper::mapped(juce::Colour c) const
{
    for (const auto &pair : pairs)
        if (pair.first.getARGB() == c.getARGB())
            return pair.second;
    return c;
}

// An invisible fill or outline is not part of the picture, whatever its
// stored colour (an absent one reads as transparent black).
juce::FillType DrawableRemapper::mapped(juce::FillType fill) const
{
    if (fill.isInvisible())
        return fill;
    if (fill.isColour()) {
        fill.setColour(mapped(fill.colour));
    } else if (fill.isGradient()) {
        // Only the colours of the stops change, not their positions. A fill that is neither colour
        // nor gradient is returned as it came.
        juce::ColourGradient g = *fill.gradient;
        for (int i = 0; i < g.getNumColours(); ++i)
            g.setColour(i, mapped(g.getColour(i)));
        fill.setGradient(g);
    }
    return fill;
}

void DrawableRemapper::remapPairs(juce::Drawable &d) const
{
    if (auto *shape = dynamic_cast<juce::DrawableShape *>(&d)) {
        shape->setFill(mapped(shape->getFill()));
        shape->setStrokeFill(mapped(shape->getStrokeFill()));
    } else if (auto *text = dynamic_cast<juce::DrawableText *>(&d)) {
        text->setColour(mapped(text->getColour()));
    } else if (auto *image = dynamic_cast<juce::DrawableImage *>(&d)) {
        juce::Image source = image->getImage();
        if (source.isValid()) {
            juce::Image out = source.convertedToFormat(juce::Image::ARGB);
            // An image already in ARGB comes back from the conversion sharing its pixels, and
            // juce::Image copies are references. Without this, the writes below would also
            // recolour the source drawable's image.
            out.duplicateIfShared();
            juce::Image::BitmapData px(out, juce::Image::BitmapData::readWrite);
            // Blended pixels, as on smoothed edges, keep their colour unless a pair names it
            // exactly.
            for (int y = 0; y < out.getHeight(); ++y)
                for (int x = 0; x < out.getWidth(); ++x)
                    px.setPixelColour(x, y, mapped(px.getPixelColour(x, y)));
            image->setImage(out);
        }
    }
    for (int i = 0; i < d.getNumChildComponents(); ++i)
        if (auto *child = dynamic_cast<juce::Drawable *>(d.getChildComponent(i)))
            remapPairs(*child);
}
