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
    // Stored pixels side by side are read as words, a row's alphas gathered
    // four words at a time without a test for each (this runs for every
    // box first shown: a few thousand at once for a window of bpatchers).
    const bool packed = pixels.pixelFormat == juce::Image::ARGB && pixels.pixelStride == 4;
    const juce::uint32 alphaBits = juce::PixelARGB(255, 0, 0, 0).getNativeARGB();
    auto words = [&pixels](int y) { return reinterpret_cast<const juce::uint32 *>(pixels.getLinePointer(y)); };
    auto rowDrawn = [&](int y) {
        if (packed) {
            const juce::uint32 *row = words(y);
            juce::uint32 a = 0, b = 0, c = 0, d = 0;
            int x = 0;
            for (; x + 4 <= width; x += 4) {
                a |= row[x];
                b |= row[x + 1];
                c |= row[x + 2];
                d |= row[x + 3];
            }
            for (; x < width; ++x)
                a |= row[x];
            return ((a | b | c | d) & alphaBits) != 0;
        }
        for (int x = 0; x < width; ++x)
            if (alpha(x, y) != 0)
                return true;
        return false;
    };
    auto drawnAt = [&](const juce::uint32 *row, int x, int y) {
        return packed ? (row[x] & alphaBits) != 0 : alpha(x, y) != 0;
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
        const juce::uint32 *row = packed ? words(y) : nullptr;
        for (int x = 0; x < left; ++x)
            if (drawnAt(row, x, y)) {
                left = x;
                break;
            }
        for (int x = width - 1; x > right; --x)
            if (drawnAt(row, x, y)) {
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
