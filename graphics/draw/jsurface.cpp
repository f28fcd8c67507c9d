// Image surfaces: creation (also over memory that someone else owns),
// reference counting, pixels and pixel locks, device offsets, scrolling and
// drawing a surface into a context.
#include <cmath>

#include "graphics/draw/jgraphics_internal.h"
#include "kiv/hashtab.h"

namespace {

// Any format other than ARGB32 and RGB24 becomes a single-channel image, so no value is refused
// here.
juce::Image::PixelFormat format_of(t_jgraphics_format format)
{
    return format == JGRAPHICS_FORMAT_ARGB32 ? juce::Image::ARGB
                                             : format == JGRAPHICS_FORMAT_RGB24 ? juce::Image::RGB
                                                                                : juce::Image::SingleChannel;
}

int rawimage_pixelstride(juce::Image::PixelFormat format) { return format == juce::Image::RGB ? 3 : 4; }

// Pixels over memory that may be the caller's: released through the
// caller's function when the toolkit lets go of them.
class RawImage final : public juce::ImagePixelData {
public:
    RawImage(juce::Image::PixelFormat format, int w, int h, int linestride, unsigned char *data,
             void (*freefun)(void *), void *freearg)
        : juce::ImagePixelData(format, w, h),
          pixelstride(rawimage_pixelstride(format)),
          linestride(linestride),
          data(data),
          freefun(freefun),
          freearg(freearg)
    {
    }

    // The pixels are let go only through freefun, whether they came from a caller or from malloc
    // in clone() and create(). With a null freefun nothing is released, and whoever owns the
    // memory must keep it alive until the last image over it is gone.
    ~RawImage() override
    {
        if (freefun)
            freefun(freearg);
    }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        // Listeners are told before the context exists, because whatever is drawn through it
        // changes the pixels without another message from here.
        sendDataChangeMessage();
        // The renderer's image is a counted reference to this object, so the pixels outlive the
        // context even if the surface lets go first.
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer>(juce::Image(*this));
    }

    void initialiseBitmapData(juce::Image::BitmapData &bitmap, int x, int y,
                              juce::Image::BitmapData::ReadWriteMode mode) override
    {
        // Byte position of pixel (x, y). With a pixel stride of 4 and a line stride of 400, pixel
        // (10, 2) starts at 10 * 4 + 2 * 400 = 840.
        const size_t offset = static_cast<size_t>(x) * static_cast<size_t>(pixelstride) +
                              static_cast<size_t>(y) * static_cast<size_t>(linestride);
        bitmap.data = data + offset;
        // The bytes left from that pixel to the end of the last line, not the size of the locked
        // area: with 100 lines in the example above, 40000 - 840 = 39160.
        bitmap.size = static_cast<size_t>(height) * static_cast<size_t>(linestride) - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = linestride;
        bitmap.pixelStride = pixelstride;
        // Any mode that may write counts as a change, even if the holder of the lock writes
        // nothing.
        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    juce::ImagePixelData::Ptr clone() override
    {
        // Whole lines are copied, padding included, so the copy can keep the same line stride.
        const size_t bytes = static_cast<size_t>(height) * static_cast<size_t>(linestride);
        // malloc(0) may return null, which would read as a failure, so at least one byte is asked
        // for.
        auto *copy = static_cast<unsigned char *>(std::malloc(bytes ? bytes : 1));
        if (!copy)
            return {};
        std::memcpy(copy, data, bytes);
        // The copy owns its block and frees it with std::free, whatever function releases the
        // original, so either may go first.
        return *new RawImage(pixelFormat, width, height, linestride, copy, std::free, copy);
    }

    std::unique_ptr<juce::ImageType> createType() const override;

private:
    const int pixelstride;
    // Bytes from one line to the next; for a caller's memory it is the stride given and may
    // include padding.
    const int linestride;
    unsigned char *data;
    void (*freefun)(void *);
    void *freearg;
};

// Makes new RawImages over malloc'ed memory with no padding between lines, for when the toolkit
// wants another image of the same kind.
class RawImageType final : public juce::ImageType {
public:
    juce::ImagePixelData::Ptr create(juce::Image::PixelFormat format, int w, int h, bool clear) const override
    {
        const int stride = rawimage_pixelstride(format);
        const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(w) * static_cast<size_t>(h);
        auto *data = static_cast<unsigned char *>(clear ? std::calloc(bytes ? bytes : 1, 1)
                                                        : std::malloc(bytes ? bytes : 1));
        if (!data)
            return {};
        return *new RawImage(format, w, h, stride * w, data, std::free, data);
    }
    int getTypeID() const override { return 101; }
};

// Defined down here because RawImageType must be complete before one can be made.
std::unique_ptr<juce::ImageType> RawImage::createType() const { return std::make_unique<RawImageType>(); }

// Runs once the last reference is dropped. A graphics is deleted only if
// jgraphics_surface_graphics made it; any other belongs to someone else. The pixel lock goes
// before the image it points into.
void surface_free(t_jsurface *s)
{
    if (s->cachekey)
        jgraphics_surface_uncache(s);
    if (s->ownsgraphics)
        delete s->graphics;
    s->locked.reset();
    delete s;
}

// Locks the part of the rectangle inside the image; null when nothing of it is.
unsigned char *surface_lock(t_jsurface *s, int x, int y, int width, int height, int *linestride, int *pixelstride,
                            juce::Image::BitmapData::ReadWriteMode mode)
{
    if (!s || !s->image.isValid())
        return nullptr;
    // A surface holds one lock at a time: a new request ends the previous one, even if it then
    // fails, and the earlier pointer must not be used any more.
    s->locked.reset();
    const juce::Rectangle<int> area =
        juce::Rectangle<int>(x, y, width, height).getIntersection(s->image.getBounds());
    if (area.isEmpty())
        return nullptr;
    // The pointer returned is to the corner of the clipped area. Asking for x = -5 and width 20
    // gives a pointer to column 0 with 15 columns behind it. When null is returned, neither stride
    // is written.
    s->locked = std::make_unique<juce::Image::BitmapData>(s->image, area.getX(), area.getY(), area.getWidth(),
                                                          area.getHeight(), mode);
    if (linestride)
        *linestride = s->locked->lineStride;
    if (pixelstride)
        *pixelstride = s->locked->pixelStride;
    return s->locked->data;
}

}  // namespace

t_jsurface *jgraphics_surface_new(const juce::Image &image) noexcept
{
    if (!image.isValid())
        return nullptr;
    auto *s = new t_jsurface;
    // Copying a juce::Image copies a reference, so the surface shares its pixels with the image
    // passed in.
    s->image = image;
    return s;
}

// The graphics is made at the first request and kept for later ones. The flag set with it tells
// surface_free to delete it; a graphics already present is returned with its ownership unchanged.
juce::Graphics *jgraphics_surface_graphics(t_jsurface *s) noexcept
{
    if (s && !s->graphics && s->image.isValid()) {
        s->graphics = new juce::Graphics(s->image);
        s->ownsgraphics = 1;
    }
    return s ? s->graphics : nullptr;
}

extern "C" {

t_jsurface *jgraphics_image_surface_create(t_jgraphics_format format, long width, long height) noexcept
{
    // An empty size becomes one pixel, so a request for 0 by 20 yields a 1 by 20 surface rather
    // than null.
    if (width == 0)
        width = 1;
    if (height == 0)
        height = 1;
    if (!jgraphics_size_ok(width, height))
        return nullptr;
    try {
        // The last argument clears the image, so a new surface starts with all its pixels zero.
        return jgraphics_surface_new(
            juce::Image(format_of(format), static_cast<int>(width), static_cast<int>(height), true));
    } catch (const std::bad_alloc &) {
        // The function is noexcept, so an exception leaving it would end the program; running out
        // of memory becomes a null result instead.
        return nullptr;
    }
}

t_jsurface *jgraphics_image_surface_create_for_data(unsigned char *data, t_jgraphics_format format, long width,
                                                    long height, long stride, void (*freefun)(void *),
                                                    void *freearg) noexcept
{
    // When this returns null, freefun has not been called and the memory is still the caller's.
    // After this check the RawImage holds it and calls freefun when its last reference goes.
    if (!data || !jgraphics_size_ok(width, height) || stride <= 0 || stride > (1L << 30))
        return nullptr;
    const juce::Image::PixelFormat f = format_of(format);
    return jgraphics_surface_new(juce::Image(*new RawImage(f, static_cast<int>(width), static_cast<int>(height),
                                                           static_cast<int>(stride), data, freefun, freearg)));
}

t_jsurface *jgraphics_image_surface_create_for_data_premult(unsigned char *data, t_jgraphics_format format,
                                                            long width, long height, long stride,
                                                            void (*freefun)(void *), void *freearg) noexcept
{
    // The conversion is done in place, in the caller's own memory, and only for ARGB32; other
    // formats pass through unchanged.
    if (data && format == JGRAPHICS_FORMAT_ARGB32 && jgraphics_size_ok(width, height) && stride > 0) {
        for (long row = 0; row < height; row++) {
            unsigned char *p = data + row * stride;
            for (long i = 0; i < width; i++, p += 4) {
                const unsigned a = p[3];
                // Opaque pixels must be skipped: the shift divides by 256, not 255, so (255 * 255
                // + 127) >> 8 would turn a full 255 into 254. At alpha 128 a value of 200 becomes
                // (200 * 128 + 127) >> 8 = 100.
                if (a == 255)
                    continue;
                for (int c = 0; c < 3; c++)
                    p[c] = a ? static_cast<unsigned char>((p[c] * a + 127) >> 8) : 0;
            }
        }
    }
    return jgraphics_image_surface_create_for_data(data, format, width, height, stride, freefun, freearg);
}

t_jsurface *jgraphics_image_surface_create_from_juce_image(const juce::Image &image) noexcept
{
    return jgraphics_surface_new(image);
}

t_jsurface *jgraphics_surface_reference(t_jsurface *s) noexcept
{
    if (s)
        s->refcount++;
    return s;
}

// Balances one jgraphics_surface_reference, such as the one a surface pattern takes when it is
// made; the pointer may be dead after this call.
void jgraphics_surface_destroy(t_jsurface *s) noexcept
{
    if (s && --s->refcount <= 0)
        surface_free(s);
}

long jgraphics_image_surface_get_width(t_jsurface *s) noexcept { return s ? s->image.getWidth() : 0; }
long jgraphics_image_surface_get_height(t_jsurface *s) noexcept { return s ? s->image.getHeight() : 0; }

void jgraphics_image_surface_get_pixel(t_jsurface *s, long x, long y, t_jrgba *color) noexcept
{
    // A default colour is transparent black, which is what a position outside the image reports.
    juce::Colour c;
    if (s->image.isValid() && x >= 0 && y >= 0 && x < s->image.getWidth() && y < s->image.getHeight())
        c = s->image.getPixelAt(static_cast<int>(x), static_cast<int>(y));
    jgraphics_jrgba_from_colour(c, color);
}

void jgraphics_image_surface_set_pixel(t_jsurface *s, long x, long y, t_jrgba color) noexcept
{
    // Writes outside the image are dropped without notice. The surface itself must not be null.
    if (s->image.isValid() && x >= 0 && y >= 0 && x < s->image.getWidth() && y < s->image.getHeight())
        s->image.setPixelAt(static_cast<int>(x), static_cast<int>(y),
                            jgraphics_colour_from_jrgba(color.red, color.green, color.blue, color.alpha));
}

void jgraphics_image_surface_clear(t_jsurface *s, int x, int y, int width, int height) noexcept
{
    if (s && s->image.isValid())
        s->image.clear({x, y, width, height});
}

unsigned char *jgraphics_image_surface_lockpixels(t_jsurface *s, int x, int y, int width, int height,
                                                  int *linestride, int *pixelstride) noexcept
{
    return surface_lock(s, x, y, width, height, linestride, pixelstride, juce::Image::BitmapData::readWrite);
}

// The pointer is ignored, since the surface has just the one lock to release.
void jgraphics_image_surface_unlockpixels(t_jsurface *s, unsigned char *) noexcept
{
    if (s && s->image.isValid())
        s->locked.reset();
}

const unsigned char *jgraphics_image_surface_lockpixels_readonly(t_jsurface *s, int x, int y, int width,
                                                                int height, int *linestride,
                                                                int *pixelstride) noexcept
{
    return surface_lock(s, x, y, width, height, linestride, pixelstride, juce::Image::BitmapData::readOnly);
}

void jgraphics_image_surface_unlockpixels_readonly(t_jsurface *s, const unsigned char *) noexcept
{
    if (s)
        s->locked.reset();
}

void jgraphics_surface_set_device_offset(t_jsurface *s, double x, double y) noexcept
{
    if (!s)
        return;
    // setOrigin moves the origin relative to where it is, so only the difference is passed: going
    // from offset 10 to 25 moves it by 15. The old offset is needed for that, so the new one is
    // stored afterwards.
    if (s->graphics)
        s->graphics->setOrigin(static_cast<int>(jgraphics_round(x - s->offsetx)),
                               static_cast<int>(jgraphics_round(y - s->offsety)));
    s->offsetx = x;
    s->offsety = y;
}

void jgraphics_surface_get_device_offset(t_jsurface *s, double *x, double *y) noexcept
{
    if (!s)
        return;
    if (x)
        *x = s->offsetx;
    if (y)
        *y = s->offsety;
}

void jgraphics_image_surface_scroll(t_jsurface *s, int x, int y, int width, int height, int dx, int dy,
                                    t_jpath **updatepath) noexcept
{
    if (!s || !s->image.isValid())
        return;
    if (updatepath) {
        // What the moved block leaves uncovered is what the caller must redraw. Scrolling a 100 by
        // 50 area at (0, 0) by dx = 10 leaves a strip 10 wide and 50 high at its left edge. With
        // no movement the path is empty but still made, and it passes to the caller.
        juce::RectangleList<int> exposed(juce::Rectangle<int>(x, y, width, height));
        exposed.subtract(juce::Rectangle<int>(x + dx, y + dy, width, height));
        auto *p = new _jpath;
        for (const auto &r : exposed)
            p->p.addRectangle(r);
        *updatepath = p;
    }
    // The destination comes first in this call, then the source corner and the size.
    s->image.moveImageSection(x + dx, y + dy, x, y, width, height);
}

void jgraphics_image_surface_draw(t_jgraphics *g, t_jsurface *s, t_rect src, t_rect dst) noexcept
{
    // Drawing goes to the graphics the target surface already has; none is made here, and without
    // one nothing is drawn.
    juce::Graphics *gr = g->state->surface ? g->state->surface->graphics : nullptr;
    if (!s || !s->image.isValid() || !gr)
        return;
    const juce::AffineTransform t = g->state->user.followedBy(g->state->base);
    float X1 = static_cast<float>(dst.x), Y1 = static_cast<float>(dst.y);
    float X2 = static_cast<float>(dst.x + dst.width), Y2 = static_cast<float>(dst.y + dst.height);
    // Only two opposite corners are mapped, and the image fills the upright rectangle between
    // them. At a scale of 2, a destination at (10, 10) sized 20 by 20 becomes corners (20, 20) and
    // (60, 60), hence 40 by 40.
    t.transformPoints(X1, Y1, X2, Y2);
    // The toolkit draws images with the opacity of the current colour, so the context's colour
    // must be set first.
    gr->setColour(g->state->colour);
    auto r = [](double v) { return static_cast<int>(jgraphics_round(v)); };
    gr->drawImage(s->image, r(X1), r(Y1), r(X2 - X1), r(Y2 - Y1), r(src.x), r(src.y), r(src.width),
                  r(src.height), false);
}

void jgraphics_image_surface_draw_fast(t_jgraphics *g, t_jsurface *s) noexcept
{
    juce::Graphics *gr = g->state->surface ? g->state->surface->graphics : nullptr;
    if (!s->image.isValid() || !gr)
        return;
    // Only the user origin is mapped, so the image keeps its own pixel size whatever the scale.
    // Rounding to whole pixels lets it be copied without resampling.
    juce::Point<float> at = juce::Point<float>().transformedBy(g->state->user.followedBy(g->state->base));
    gr->setColour(g->state->colour);
    gr->drawImageAt(s->image, static_cast<int>(std::nearbyint(at.x)), static_cast<int>(std::nearbyint(at.y)),
                    false);
}

}  // extern "C"
