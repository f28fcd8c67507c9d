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
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            to.setPixelColour(x, y, colour.withMultipliedAlpha(from.getPixelColour(x, y).getFloatAlpha()));
    return out;
}

}  // namespace

DrawableRemapper::DrawableRemapper(const juce::Drawable &drawable) : source(drawable) {}

void DrawableRemapper::setSingleMapColor(juce::Colour colour) { single = colour; }

juce::Drawable *DrawableRemapper::createRemappedCopy() const
{
    std::unique_ptr<juce::Drawable> copy = source.createCopy();
    if (copy && single)
        remap(*copy);
    return copy.release();
}

// A drawable is a tree: shapes, texts and images at the leaves, composites
// holding them.
void DrawableRemapper::remap(juce::Drawable &d) const
{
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
    for (int i = 0; i < d.getNumChildComponents(); ++i)
        if (auto *child = dynamic_cast<juce::Drawable *>(d.getChildComponent(i)))
            remap(*child);
}
