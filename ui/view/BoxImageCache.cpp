#include "ui/view/BoxImageCache.h"

void BoxImageCache::paint(juce::Graphics &g)
{
    scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const juce::Rectangle<int> bounds = owner.getLocalBounds();
    const juce::Rectangle<int> imageBounds = bounds * scale;
    const bool opaque = owner.isOpaque();
    // A picture just made is made clear: clearing it again before the
    // first drawing would only write the same pixels once more.
    bool clear = false;
    if (image.isNull() || image.getBounds() != imageBounds) {
        image = juce::Image(opaque ? juce::Image::RGB : juce::Image::ARGB, juce::jmax(1, imageBounds.getWidth()),
                            juce::jmax(1, imageBounds.getHeight()), !opaque);
        validArea.clear();
        clear = true;
    }
    if (!validArea.containsRectangle(bounds)) {
        {
            juce::Graphics imageGraphics(image);
            juce::LowLevelGraphicsContext &context = imageGraphics.getInternalContext();
            context.addTransform(juce::AffineTransform::scale(scale));
            for (const juce::Rectangle<int> &valid : validArea)
                context.excludeClipRectangle(valid);
            if (!opaque && !clear) {
                context.setFill(juce::Colours::transparentBlack);
                context.fillRect(bounds, true);
                context.setFill(juce::Colours::black);
            }
            owner.paintEntireComponent(imageGraphics, true);
        }
        findDrawnArea(bounds);
    }
    validArea = bounds;
    if (drawnArea.isEmpty())
        return;
    // A transparent pixel blended leaves the frame as it was: only the
    // drawn part is blended.
    juce::Graphics::ScopedSaveState saved(g);
    g.setColour(juce::Colours::black.withAlpha(owner.getAlpha()));
    if (imageBounds == bounds) {
        // Unscaled, the drawn part is blitted by itself: the whole picture
        // under a clip cut its margins out of each blit one rectangle at a
        // time, a third of what the boxes' pictures cost in a frame.
        g.drawImageAt(image.getClippedImage(drawnArea), drawnArea.getX(), drawnArea.getY());
        return;
    }
    g.reduceClipRegion(drawnArea);
    g.drawImageTransformed(image,
                           juce::AffineTransform::scale(static_cast<float>(bounds.getWidth()) /
                                                            static_cast<float>(imageBounds.getWidth()),
                                                        static_cast<float>(bounds.getHeight()) /
                                                            static_cast<float>(imageBounds.getHeight())),
                           false);
}

// The smallest rectangle holding every pixel that is not wholly
// transparent, in the component's coordinates, a unit wider on each side
// for a picture drawn scaled (its edge pixels then reach their neighbours).
void BoxImageCache::findDrawnArea(juce::Rectangle<int> bounds)
{
    if (owner.isOpaque() || !image.hasAlphaChannel()) {
        drawnArea = bounds;
        return;
    }
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    // The alpha of each pixel read where it is stored (this runs for every
    // box a selection repaints; reading colours would unpremultiply each).
    auto alpha = [&pixels](int x, int y) {
        if (pixels.pixelFormat == juce::Image::ARGB)
            return reinterpret_cast<const juce::PixelARGB *>(pixels.getPixelPointer(x, y))->getAlpha();
        return pixels.getPixelColour(x, y).getAlpha();
    };
    // The first and last rows with a drawn pixel, then, between them, each
    // row only up to the left and from the right edge found so far: a
    // picture drawn almost whole is read about along its edges.
    const int width = pixels.width, height = pixels.height;
    // A whole row of stored pixels is read in one go, their alphas gathered
    // together, without a test for each pixel.
    const bool packed = pixels.pixelFormat == juce::Image::ARGB && pixels.pixelStride == 4;
    const juce::uint32 alphaBits = juce::PixelARGB(255, 0, 0, 0).getNativeARGB();
    auto rowDrawn = [&](int y) {
        if (packed) {
            const auto *row = reinterpret_cast<const juce::PixelARGB *>(pixels.getLinePointer(y));
            juce::uint32 any = 0;
            for (int x = 0; x < width; ++x)
                any |= row[x].getNativeARGB();
            return (any & alphaBits) != 0;
        }
        for (int x = 0; x < width; ++x)
            if (alpha(x, y) != 0)
                return true;
        return false;
    };
    int top = 0;
    while (top < height && !rowDrawn(top))
        ++top;
    if (top == height) {
        drawnArea = {};
        return;
    }
    int bottom = height - 1;
    while (bottom > top && !rowDrawn(bottom))
        --bottom;
    int left = width, right = -1;
    for (int y = top; y <= bottom; ++y) {
        for (int x = 0; x < left; ++x)
            if (alpha(x, y) != 0) {
                left = x;
                break;
            }
        for (int x = width - 1; x > right; --x)
            if (alpha(x, y) != 0) {
                right = x;
                break;
            }
    }
    const juce::Rectangle<float> drawn(static_cast<float>(left) / scale, static_cast<float>(top) / scale,
                                       static_cast<float>(right - left + 1) / scale,
                                       static_cast<float>(bottom - top + 1) / scale);
    drawnArea = drawn.getSmallestIntegerContainer().expanded(1).getIntersection(bounds);
}

bool BoxImageCache::invalidateAll()
{
    validArea.clear();
    return true;
}

bool BoxImageCache::invalidate(const juce::Rectangle<int> &area)
{
    validArea.subtract(area);
    return true;
}

void BoxImageCache::releaseResources() { image = juce::Image(); }
