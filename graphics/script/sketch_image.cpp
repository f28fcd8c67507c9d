// "sketch_image": editable pixel images for scripts and plug-ins. Each pixel
// is four straight (not premultiplied) bytes in the order blue, green, red,
// alpha, read and written as they are; a float channel v becomes the byte
// int(clamp(v, 0, 1) × 255). A blank image is opaque black.
//
// Every message locks the pixels it touches and unlocks them before it
// returns. The matrix messages and "sketch" sources need an outside
// extension Linux does not have: they answer -1 and copy nothing.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/draw/jgraphics_internal.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/bitwrap.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/strutil.h"

// Keeps one 32-bit surface per scriptable object and answers messages that load, recolour, copy,
// mirror and resize it. Pixels locks a surface and hands out the addresses of its bytes, while
// PixelCopy holds a source's bytes after its lock has gone, so source and target may be the same
// image. Operations that keep the size write in place; the others put a new surface in through
// rebuild, which works from the width and height fields, or adopt, which sets them.
// sketch_image_init must have stored the class in s_sketch before an object can be made.
struct t_sketch_image {
    t_object ob;
    void *obex;
    long long width;
    long long height;
    t_jsurface *surface;  // owned; null when no image could be had
};

namespace {

constexpr const char *kCouldNotCreate = "sketch_image: could not create image";
constexpr const char *kCantFind = "sketch_image: can't find file %s";

struct SketchImageModule {
    t_kivclass *klass = nullptr;
};

SketchImageModule s_sketch;

// The pixels of one image, locked for the length of a message.
struct Pixels {
    // Borrowed: the destructor only unlocks it, so the surface must outlive this object.
    t_jsurface *surface = nullptr;
    unsigned char *data = nullptr;
    // Bytes from one row to the next. It may be more than w * 4, so rows are reached through at()
    // and not by counting pixels.
    int stride = 0;
    long w = 0, h = 0;

    // A missing surface, a failed lock or a pixel that is not four bytes wide leaves data null,
    // and data is what tells whether there are pixels to touch.
    explicit Pixels(t_jsurface *s) : surface(s)
    {
        if (!s)
            return;
        w = jgraphics_image_surface_get_width(s);
        h = jgraphics_image_surface_get_height(s);
        int pixelstride = 0;
        data = jgraphics_image_surface_lockpixels(s, 0, 0, static_cast<int>(w), static_cast<int>(h), &stride,
                                                  &pixelstride);
        // at() steps four bytes per pixel, so a surface laid out in another way is given back at
        // once. Nulling data keeps the destructor from unlocking it a second time.
        if (data && pixelstride != 4) {
            jgraphics_image_surface_unlockpixels(s, data);
            data = nullptr;
        }
    }
    ~Pixels()
    {
        if (data)
            jgraphics_image_surface_unlockpixels(surface, data);
    }
    // A copy would unlock the same pixels again when it is destroyed.
    Pixels(const Pixels &) = delete;
    Pixels &operator=(const Pixels &) = delete;
    unsigned char *at(long x, long y) const { return data + y * stride + x * 4; }
};

// The cast drops the fraction: 0.5 gives 127.5 and so 127. The clamp comes first because narrowing
// to a byte would wrap a value such as 256 round to 0.
unsigned char byte_of(double v) { return static_cast<unsigned char>(static_cast<int>(std::clamp(v, 0.0, 1.0) * 255)); }

// Trailing arguments may be left out of a message: an index past the end yields the default, and
// av is not touched.
double arg_float(long ac, t_atom *av, long i, double def) { return i < ac ? atom_getfloat(av + i) : def; }
long arg_long(long ac, t_atom *av, long i, long def) { return i < ac ? static_cast<long>(atom_getlong(av + i)) : def; }
// Unlike with the number helpers, an argument of the wrong type also falls back to the default, so
// a number in the place of a channel name selects the default channel.
t_symbol *arg_sym(long ac, t_atom *av, long i, const char *def)
{
    return i < ac && atom_gettype(av + i) == A_SYM ? atom_getsym(av + i) : gensym(def);
}

// The byte of a channel name in a pixel, -1 for any other name.
int channel_index(t_symbol *s)
{
    if (s == gensym("red"))
        return 2;
    if (s == gensym("green"))
        return 1;
    if (s == gensym("blue"))
        return 0;
    if (s == gensym("alpha"))
        return 3;
    return -1;
}

// Fills every pixel with the four bytes (blue, green, red, alpha).
void fill(const Pixels &p, const unsigned char bgra[4])
{
    for (long y = 0; y < p.h; y++)
        for (long x = 0; x < p.w; x++)
            std::memcpy(p.at(x, y), bgra, 4);
}

// A copy of all of a surface's pixels, read before anything is written:
// an image may be copied onto itself.
struct PixelCopy {
    // Rows are packed at w * 4 bytes without padding, whatever the stride of the surface they came
    // from.
    std::vector<unsigned char> bytes;
    long w = 0, h = 0;
    const unsigned char *at(long x, long y) const { return bytes.data() + static_cast<size_t>((y * w + x) * 4); }
};

// The lock ends on return, so the caller can lock the same surface again for writing. On false,
// out is left as it was.
bool read_pixels(t_jsurface *surface, PixelCopy &out)
{
    Pixels s(surface);
    if (!s.data)
        return false;
    out.w = s.w;
    out.h = s.h;
    out.bytes.resize(static_cast<size_t>(s.w) * static_cast<size_t>(s.h) * 4);
    for (long y = 0; y < s.h; y++)
        std::memcpy(out.bytes.data() + static_cast<size_t>(y * s.w * 4), s.at(0, y), static_cast<size_t>(s.w) * 4);
    return true;
}

// Makes a blank image from x->width and x->height, so setsize has to run first. The old picture is
// gone even when creation fails, and surface is then null.
t_kiv_err rebuild(t_sketch_image *x)
{
    jgraphics_surface_destroy(x->surface);
    x->surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, static_cast<long>(x->width),
                                                static_cast<long>(x->height));
    if (!x->surface) {
        error("%s", kCouldNotCreate);
        return KIV_ERR_GENERIC;
    }
    const unsigned char black[4] = {0, 0, 0, 255};
    fill(Pixels(x->surface), black);
    return KIV_ERR_NONE;
}

// Sizes of zero or less become 1, so that no surface with an empty side is asked for. Only the
// fields change; rebuild has to follow to bring the surface in line.
void setsize(t_sketch_image *x, long long w, long long h)
{
    x->width = w > 0 ? w : 1;
    x->height = h > 0 ? h : 1;
}

// Takes a surface as the image's own, with its size.
void adopt(t_sketch_image *x, t_jsurface *s)
{
    // The old surface goes first, so s must be a different one and not null. The caller must not
    // destroy s afterwards.
    jgraphics_surface_destroy(x->surface);
    x->surface = s;
    x->width = jgraphics_image_surface_get_width(s);
    x->height = jgraphics_image_surface_get_height(s);
}

// The class name is checked before the cast; no object, or one of another class, gives null. The
// cast relies on ob being the first member of t_sketch_image.
t_sketch_image *as_image(t_object *o)
{
    return o && object_classname_compare(o, gensym("sketch_image")) ? reinterpret_cast<t_sketch_image *>(o) : nullptr;
}

t_object *arg_object(long ac, t_atom *av, long i)
{
    return i < ac && atom_gettype(av + i) == A_OBJ ? static_cast<t_object *>(atom_getobj(av + i)) : nullptr;
}

// Copies the surface's pixels in, taking its size; with convert, from
// premultiplied to straight colour.
t_kiv_err copyfromsurface(t_sketch_image *x, t_jsurface *src, bool convert)
{
    // The source is read in full before rebuild destroys x's surface; if src were that same
    // surface, its pixels would otherwise be lost. A source that can't be read leaves x unchanged.
    PixelCopy copy;
    if (!read_pixels(src, copy))
        return KIV_ERR_GENERIC;
    const long w = copy.w, h = copy.h;
    setsize(x, w, h);
    if (rebuild(x) != KIV_ERR_NONE)
        return KIV_ERR_GENERIC;
    Pixels d(x->surface);
    for (long y = 0; y < h; y++)
        for (long i = 0; i < w; i++) {
            unsigned char *q = d.at(i, y);
            std::memcpy(q, copy.at(i, y), 4);
            const unsigned a = q[3];
            // Opaque pixels need no change, and alpha 0 would divide by zero below, so both keep
            // their copied bytes.
            if (!convert || a == 0 || a == 255)
                continue;
            // Division by alpha in fixed point. With alpha 128, v is 512, and a byte of 64 becomes
            // 512 * 64 >> 8 = 128. A byte of 128 gives 65536, which would shift to 256 and wrap to
            // 0, so it is capped at 255.
            const unsigned v = 65536 / a;
            for (int c = 0; c < 3; c++)
                q[c] = v * q[c] > 65535 ? 255 : static_cast<unsigned char>((v * q[c]) >> 8);
        }
    return KIV_ERR_NONE;
}

// Another sketch_image already holds straight bytes and is copied as it is, while the surface from
// either mgraphics class is treated as premultiplied and converted.
t_kiv_err fromobject(t_sketch_image *x, t_object *o)
{
    t_kiv_err err = KIV_ERR_GENERIC;
    if (t_sketch_image *src = as_image(o); src && src->surface)
        err = copyfromsurface(x, src->surface, false);
    else if (o && (object_classname_compare(o, gensym("mgraphics")) ||
                   object_classname_compare(o, gensym("mgraphics_pattern"))))
        if (auto *s = static_cast<t_jsurface *>(object_method(o, gensym("get_surface_private"))))
            err = copyfromsurface(x, s, true);
    // With no image by now, x falls back to a blank one in the size its fields hold, but the
    // failure is still reported. An image x had before an unusable source is kept.
    if (!x->surface) {
        rebuild(x);
        return KIV_ERR_GENERIC;
    }
    return err;
}

// Loads first and swaps after, so a file that is missing or can't be loaded leaves the present
// image as it was. Only the missing file posts an error from here.
t_kiv_err fromfile(t_sketch_image *x, t_symbol *name)
{
    char found[KIV_PATH_CHARS] = {};
    // The lookup works on a local buffer and not on the symbol's own text; a name too long for the
    // buffer is cut.
    strncpy_zero(found, name->s_name, sizeof found);
    short vol = 0;
    t_fourcc type = 0;
    if (locatefile_extended(found, &vol, &type, nullptr, 0) != 0) {
        error(kCantFind, name->s_name);
        return KIV_ERR_GENERIC;
    }
    t_jsurface *s = jgraphics_image_surface_create_from_file(found, vol);
    if (!s)
        return KIV_ERR_GENERIC;
    adopt(x, s);
    return KIV_ERR_NONE;
}

// ---- Creation -----------------------------------------------------------------------------

void *sketch_image_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_sketch_image *>(object_alloc(s_sketch.klass));
    if (!x)
        return nullptr;
    x->surface = nullptr;
    // Index of the first size argument: 1 when an object or a file name leads, otherwise 0. No
    // size gives 32 by 32, and a single number w gives w by w.
    long first = 0;
    t_object *source = nullptr;
    t_symbol *file = nullptr;
    if (ac > 0 && atom_gettype(av) == A_OBJ)
        source = static_cast<t_object *>(atom_getobj(av)), first = 1;
    else if (ac > 0 && atom_gettype(av) == A_SYM)
        file = atom_getsym(av), first = 1;
    const long long w = ac > first ? atom_getlong(av + first) : 32;
    // Set before a source is tried, since the blank images of fromobject and rebuild are made from
    // it; a source that loads brings its own size instead. After a file that fails, the object has
    // no surface until a later read or size change succeeds.
    setsize(x, w, ac > first + 1 ? atom_getlong(av + first + 1) : w);
    if (source)
        fromobject(x, source);
    else if (file)
        fromfile(x, file);
    else
        rebuild(x);
    return x;
}

void sketch_image_free(t_sketch_image *x) { jgraphics_surface_destroy(x->surface); }

t_kiv_err size_get(t_sketch_image *x, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    t_kiv_err err = atom_alloc_array(2, ac, av, &alloc);
    if (err == KIV_ERR_NONE) {
        *ac = 2;
        atom_setlong(*av, x->width);
        atom_setlong(*av + 1, x->height);
    }
    return err;
}

// Setting the size discards the picture for a blank one, even when the numbers are the same as
// before; the scale message is the one that keeps the content. One number gives a square, and no
// number changes nothing.
t_kiv_err size_set(t_sketch_image *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    const long long w = atom_getlong(av);
    setsize(x, w, ac > 1 ? atom_getlong(av + 1) : w);
    rebuild(x);
    return KIV_ERR_NONE;
}

// ---- Messages -----------------------------------------------------------------------------

t_kiv_err sketch_image_read(t_sketch_image *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || atom_gettype(av) != A_SYM)
        return KIV_ERR_GENERIC;
    return fromfile(x, atom_getsym(av));
}

// Arguments are x, y, red, green, blue, alpha. Missing colours are 0 and a missing alpha is 1. A
// position outside the image is passed over without an error, unlike in getpixel.
t_kiv_err sketch_image_setpixel(t_sketch_image *x, t_symbol *, long ac, t_atom *av)
{
    const long px = arg_long(ac, av, 0, 0), py = arg_long(ac, av, 1, 0);
    Pixels p(x->surface);
    if (p.data && px >= 0 && py >= 0 && px < p.w && py < p.h) {
        unsigned char *q = p.at(px, py);
        q[2] = byte_of(arg_float(ac, av, 2, 0));
        q[1] = byte_of(arg_float(ac, av, 3, 0));
        q[0] = byte_of(arg_float(ac, av, 4, 0));
        q[3] = byte_of(arg_float(ac, av, 5, 1));
    }
    return KIV_ERR_NONE;
}

// rv receives a new array of red, green, blue, alpha in either case: a position outside the image
// gives 0, 0, 0, 1 together with an error code.
t_kiv_err sketch_image_getpixel(t_sketch_image *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    const long px = arg_long(ac, av, 0, 0), py = arg_long(ac, av, 1, 0);
    double rgba[4] = {0, 0, 0, 1};
    t_kiv_err err = KIV_ERR_GENERIC;
    {
        Pixels p(x->surface);
        if (p.data && px >= 0 && py >= 0 && px < p.w && py < p.h) {
            const unsigned char *q = p.at(px, py);
            rgba[0] = q[2] / 255.0;
            rgba[1] = q[1] / 255.0;
            rgba[2] = q[0] / 255.0;
            rgba[3] = q[3] / 255.0;
            err = KIV_ERR_NONE;
        }
    }
    t_atom out[4];
    for (int i = 0; i < 4; i++)
        atom_setfloat(out + i, rgba[i]);
    atom_setobj(rv, atomarray_new(4, out));
    return err;
}

// Arguments come as red, green, blue, alpha and are turned round into byte order: 1 0.5 0 gives
// the bytes 0, 127, 255, 255. A bare clear makes the image opaque black.
t_kiv_err sketch_image_clear(t_sketch_image *x, t_symbol *, long ac, t_atom *av)
{
    Pixels p(x->surface);
    if (!p.data)
        return KIV_ERR_GENERIC;
    const unsigned char bgra[4] = {byte_of(arg_float(ac, av, 2, 0)), byte_of(arg_float(ac, av, 1, 0)),
                                   byte_of(arg_float(ac, av, 0, 0)), byte_of(arg_float(ac, av, 3, 1))};
    fill(p, bgra);
    return KIV_ERR_NONE;
}

// With no arguments it sets red to 255. The other three bytes of a pixel stay as they are.
t_kiv_err sketch_image_clearchannel(t_sketch_image *x, t_symbol *, long ac, t_atom *av)
{
    const int c = channel_index(arg_sym(ac, av, 0, "red"));
    Pixels p(x->surface);
    if (c < 0 || !p.data)
        return KIV_ERR_GENERIC;
    const unsigned char v = byte_of(arg_float(ac, av, 1, 1.0));
    for (long y = 0; y < p.h; y++)
        for (long i = 0; i < p.w; i++)
            p.at(i, y)[c] = v;
    return KIV_ERR_NONE;
}

// Sets alpha by how far a pixel's colour lies from a key colour, and leaves the colour bytes
// alone. Arguments are the key's red, green and blue, the tolerance, the width of the fade, then
// the alpha for near and for far pixels.
t_kiv_err sketch_image_alphachroma(t_sketch_image *x, t_symbol *, long ac, t_atom *av)
{
    auto unit = [&](long i, double def) { return std::clamp(arg_float(ac, av, i, def), 0.0, 1.0); };
    const int R = static_cast<int>(unit(0, 0) * 255), G = static_cast<int>(unit(1, 0) * 255);
    const int B = static_cast<int>(unit(2, 0) * 255);
    // T and F are compared with d, the sum of three byte differences, which runs from 0 to 765. A
    // tolerance of 1 is 256 and so covers about a third of that range, which is why larger values
    // are let through.
    const int T = static_cast<int>(std::fabs(arg_float(ac, av, 3, 0)) * 256);
    const int F = static_cast<int>(std::fabs(arg_float(ac, av, 4, 0)) * 256);
    const int lo = static_cast<int>(unit(5, 0) * 255), hi = static_cast<int>(unit(6, 1) * 255);
    Pixels p(x->surface);
    if (!p.data)
        return KIV_ERR_GENERIC;
    for (long y = 0; y < p.h; y++)
        for (long i = 0; i < p.w; i++) {
            unsigned char *q = p.at(i, y);
            const int d = std::abs(q[2] - R) + std::abs(q[1] - G) + std::abs(q[0] - B);
            // Up to T the alpha is lo, from T + F on it is hi, with a straight ramp between. With
            // T 25, F 51, lo 0 and hi 255, d = 50 gives 25 * 256 / 51 = 125, then 125 * 255 / 256
            // = 124. F = 0 never reaches the division, as a d above T is then at least T + F.
            int a = d <= T ? lo : d >= T + F ? hi : lo + ((((d - T) * 256) / F) * (hi - lo)) / 256;
            q[3] = static_cast<unsigned char>(a);
        }
    return KIV_ERR_NONE;
}

// The rectangle of a pixel copy, clipped to both images; false when nothing
// of it is left.
struct CopyRect {
    // dx, dy is the corner in the target and sx, sy the one in the source. A w or h below 1 asks
    // for the source's full size.
    long dx, dy, sx, sy, w, h;
};

bool clip_copy(CopyRect &r, long sw, long sh, long dw, long dh)
{
    // Has to come before the shifts below, which can push w under 1: w 3 at dx -5 gives -2, and
    // that must mean nothing is left, not the whole width.
    if (r.w < 1)
        r.w = sw;
    if (r.h < 1)
        r.h = sh;
    // A negative source corner is moved to 0 without shifting the target or shrinking the size.
    r.sx = std::max(0L, r.sx);
    r.sy = std::max(0L, r.sy);
    // What falls left of the target is skipped in the source too: dx -5, sx 0, w 20 become dx 0,
    // sx 5, w 15, so the visible pixels land where they would have anyway.
    if (r.dx < 0) {
        r.sx -= r.dx;
        r.w += r.dx;
        r.dx = 0;
    }
    if (r.dy < 0) {
        r.sy -= r.dy;
        r.h += r.dy;
        r.dy = 0;
    }
    if (r.sx >= sw || r.sy >= sh || r.dx >= dw || r.dy >= dh)
        return false;
    r.w = std::min({r.w, dw - r.dx, sw - r.sx});
    r.h = std::min({r.h, dh - r.dy, sh - r.sy});
    return r.w > 0 && r.h > 0;
}

// A source of another class, or a rectangle clipped to nothing, changes nothing and is no error;
// an image whose pixels can't be read is one. Reading from a copy lets overlapping areas of one
// image be copied correctly.
t_kiv_err docopypixels(t_sketch_image *x, t_object *source, bool blend, double alpha, CopyRect r)
{
    t_sketch_image *src = as_image(source);
    if (!src)
        return KIV_ERR_NONE;
    PixelCopy from;
    if (!read_pixels(src->surface, from))
        return KIV_ERR_GENERIC;
    Pixels d(x->surface);
    if (!d.data)
        return KIV_ERR_GENERIC;
    if (!clip_copy(r, from.w, from.h, d.w, d.h))
        return KIV_ERR_NONE;
    alpha = std::clamp(alpha, 0.0, 1.0);
    const int scaled = static_cast<int>(alpha * 256);
    for (long y = 0; y < r.h; y++)
        for (long i = 0; i < r.w; i++) {
            const unsigned char *s = from.at(r.sx + i, r.sy + y);
            unsigned char *q = d.at(r.dx + i, r.dy + y);
            if (!blend) {
                std::memcpy(q, s, 4);
                continue;
            }
            int wgt = (scaled * s[3]) >> 8;
            // Weights run from 0 to 256. Full alpha and an opaque source give 256 * 255 >> 8 =
            // 255, raised to 256 so the source fully replaces the target; at 255, white over black
            // would come out as 254.
            if (wgt == 255)
                wgt = 256;
            // Only the colour bytes are mixed and the target keeps its alpha, whereas the plain
            // copy above takes all four bytes. With wgt 127, 200 over 100 gives (25400 + 12900) >>
            // 8 = 149.
            for (int c = 0; c < 3; c++)
                q[c] = static_cast<unsigned char>((s[c] * wgt + q[c] * (256 - wgt)) >> 8);
        }
    return KIV_ERR_NONE;
}

t_kiv_err sketch_image_copypixels(t_sketch_image *x, t_symbol *, long ac, t_atom *av)
{
    // After the source come target x and y, source x and y, width and height. Left out, they are
    // 0, which copies the whole source to the top left corner.
    CopyRect r{arg_long(ac, av, 1, 0), arg_long(ac, av, 2, 0), arg_long(ac, av, 3, 0),
               arg_long(ac, av, 4, 0), arg_long(ac, av, 5, 0), arg_long(ac, av, 6, 0)};
    return docopypixels(x, arg_object(ac, av, 0), false, 1.0, r);
}

t_kiv_err sketch_image_blendpixels(t_sketch_image *x, t_symbol *, long ac, t_atom *av)
{
    // The same order as in copypixels, moved along by one because the alpha follows the source.
    CopyRect r{arg_long(ac, av, 2, 0), arg_long(ac, av, 3, 0), arg_long(ac, av, 4, 0),
               arg_long(ac, av, 5, 0), arg_long(ac, av, 6, 0), arg_long(ac, av, 7, 0)};
    return docopypixels(x, arg_object(ac, av, 0), true, arg_float(ac, av, 1, 1), r);
}

// Works on the area the two images share from the top left, without scaling. An unknown channel
// name or a source of another class is an error here, where docopypixels lets a wrong source pass.
t_kiv_err docopychannel(t_sketch_image *x, t_object *source, bool blend, double alpha, t_symbol *fromsym,
                        t_symbol *tosym, long invert)
{
    const int from = channel_index(fromsym), to = channel_index(tosym);
    t_sketch_image *src = as_image(source);
    if (from < 0 || to < 0 || !src)
        return KIV_ERR_GENERIC;
    PixelCopy copy;
    if (!read_pixels(src->surface, copy))
        return KIV_ERR_GENERIC;
    Pixels d(x->surface);
    if (!d.data)
        return KIV_ERR_GENERIC;
    // Alpha in 256ths, not clamped. The mix below amounts to l * s + (256 - l) * q: alpha 0.25
    // gives l = 64, and s 200 over q 100 gives (12800 + 19200) >> 8 = 125.
    const long l = static_cast<long>(alpha * 256);
    for (long y = 0; y < std::min(copy.h, d.h); y++)
        for (long i = 0; i < std::min(copy.w, d.w); i++) {
            long s = copy.at(i, y)[from];
            if (invert)
                s = 255 - s;
            unsigned char *q = d.at(i, y) + to;
            // An alpha beyond 0..1 may push the blend outside a byte.
            *q = static_cast<unsigned char>(blend ? std::clamp((l * s - (l - 256) * *q) >> 8, 0L, 255L) : s);
        }
    return KIV_ERR_NONE;
}

t_kiv_err sketch_image_copychannel(t_sketch_image *x, t_symbol *, long ac, t_atom *av)
{
    return docopychannel(x, arg_object(ac, av, 0), false, 1.0, arg_sym(ac, av, 1, "red"), arg_sym(ac, av, 2, "red"),
                         arg_long(ac, av, 3, 0));
}

t_kiv_err sketch_image_blendchannel(t_sketch_image *x, t_symbol *, long ac, t_atom *av)
{
    return docopychannel(x, arg_object(ac, av, 0), true, arg_float(ac, av, 1, 1), arg_sym(ac, av, 2, "red"),
                         arg_sym(ac, av, 3, "red"), arg_long(ac, av, 4, 0));
}

// Both directions are on by default, so a bare flip turns the image by 180 degrees.
t_kiv_err sketch_image_flip(t_sketch_image *x, t_symbol *, long ac, t_atom *av)
{
    const bool horizontal = arg_long(ac, av, 0, 1) != 0, vertical = arg_long(ac, av, 1, 1) != 0;
    Pixels p(x->surface);
    if (!p.data)
        return KIV_ERR_GENERIC;
    unsigned char t[4];
    // Stops at half the width, since going on would swap the pairs back. At width 5, columns 0 and
    // 1 change places with 4 and 3, and column 2 stays.
    if (horizontal)
        for (long y = 0; y < p.h; y++)
            for (long j = 0; j < p.w / 2; j++) {
                std::memcpy(t, p.at(j, y), 4);
                std::memcpy(p.at(j, y), p.at(p.w - 1 - j, y), 4);
                std::memcpy(p.at(p.w - 1 - j, y), t, 4);
            }
    if (vertical)
        for (long i = 0; i < p.h / 2; i++)
            for (long x2 = 0; x2 < p.w; x2++) {
                std::memcpy(t, p.at(x2, i), 4);
                std::memcpy(p.at(x2, i), p.at(x2, p.h - 1 - i), 4);
                std::memcpy(p.at(x2, p.h - 1 - i), t, 4);
            }
    return KIV_ERR_NONE;
}

t_kiv_err sketch_image_adjustchannel(t_sketch_image *x, t_symbol *, long ac, t_atom *av)
{
    const int c = channel_index(arg_sym(ac, av, 0, "red"));
    Pixels p(x->surface);
    if (c < 0 || !p.data)
        return KIV_ERR_GENERIC;
    // Scale is in 256ths and offset in byte steps. Scale 1.5 and offset 0.1 give 384 and 25, so a
    // byte of 100 becomes 25 + (38400 >> 8) = 175. Scale -1 with offset 1 inverts the channel.
    const long scale = static_cast<long>(arg_float(ac, av, 1, 1.0) * 256);
    const long offset = static_cast<long>(arg_float(ac, av, 2, 0.0) * 255);
    for (long y = 0; y < p.h; y++)
        for (long i = 0; i < p.w; i++) {
            unsigned char *q = p.at(i, y) + c;
            *q = static_cast<unsigned char>(std::clamp(offset + ((scale * *q) >> 8), 0L, 255L));
        }
    return KIV_ERR_NONE;
}

t_kiv_err sketch_image_swapxy(t_sketch_image *x, t_symbol *, long, t_atom *)
{
    t_jsurface *to = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, static_cast<long>(x->height),
                                                    static_cast<long>(x->width));
    if (!to)
        return KIV_ERR_GENERIC;
    {
        Pixels s(x->surface), d(to);
        if (!s.data || !d.data) {
            jgraphics_surface_destroy(to);
            return KIV_ERR_GENERIC;
        }
        // Pixel (i, y) goes to (y, i), a mirroring about the diagonal and not a rotation: the top
        // left pixel stays, and a 3 by 2 image becomes 2 by 3.
        for (long y = 0; y < s.h; y++)
            for (long i = 0; i < s.w; i++)
                std::memcpy(d.at(y, i), s.at(i, y), 4);
    }
    adopt(x, to);
    return KIV_ERR_NONE;
}

// The result carries p's pixel pointer, so it may be used only while p holds its lock.
t_bitwrap_image describe(const Pixels &p)
{
    return {p.data, static_cast<int>(p.w), static_cast<int>(p.h), p.stride, 4, 8, 0, 0};
}

// Neither side goes below 4, and a missing height keeps the present one. The result is built on a
// new surface, so a failure leaves x's image untouched.
t_kiv_err sketch_image_scale(t_sketch_image *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !x->surface)
        return KIV_ERR_GENERIC;
    const long w = std::max(4L, arg_long(ac, av, 0, 4));
    const long h = std::max(4L, ac > 1 ? arg_long(ac, av, 1, 4) : static_cast<long>(x->height));
    t_jsurface *to = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, w, h);
    if (!to) {
        error("%s", kCouldNotCreate);
        return KIV_ERR_GENERIC;
    }
    // Starts as a failure, so a lock that can't be had ends the same way as a failed resampling.
    // The inner block drops both locks before either surface is destroyed.
    long result = -1;
    {
        Pixels s(x->surface), d(to);
        if (s.data && d.data) {
            t_bitwrap_image src = describe(s), dst = describe(d);
            result = bitwrap_interp(&src, &dst, bitwrap_filter_default(), 0);
        }
    }
    if (result != 0) {
        jgraphics_surface_destroy(to);
        return KIV_ERR_GENERIC;
    }
    adopt(x, to);
    return KIV_ERR_NONE;
}

t_kiv_err sketch_image_namedmatrix(t_sketch_image *, t_symbol *, long, t_atom *) { return KIV_ERR_GENERIC; }

// The surface is lent, not given: a later size, read, swapxy or scale may destroy it, so a caller
// should ask again instead of keeping the pointer.
t_jsurface *sketch_image_getsurface(t_sketch_image *x) { return x->surface; }

void sketch_image_init()
{
    using B = classbuild<t_sketch_image>;
    auto b = B::make<sketch_image_new, sketch_image_free, A_GIMME>("sketch_image");
    b.addmethod<sketch_image_read>("read");
    b.addmethod<sketch_image_setpixel>("setpixel");
    b.addmethod<sketch_image_getpixel>("getpixel");
    b.addmethod<sketch_image_clear>("clear");
    b.addmethod<sketch_image_clearchannel>("clearchannel");
    b.addmethod<sketch_image_alphachroma>("alphachroma");
    b.addmethod<sketch_image_copypixels>("copypixels");
    b.addmethod<sketch_image_blendpixels>("blendpixels");
    b.addmethod<sketch_image_copychannel>("copychannel");
    b.addmethod<sketch_image_blendchannel>("blendchannel");
    b.addmethod<sketch_image_flip>("flip");
    b.addmethod<sketch_image_adjustchannel>("adjustchannel");
    b.addmethod<sketch_image_swapxy>("swapxy");
    b.addmethod<sketch_image_scale>("scale");
    b.addmethod<sketch_image_namedmatrix>("fromnamedmatrix");
    b.addmethod<sketch_image_namedmatrix>("tonamedmatrix");
    b.addmethod<sketch_image_getsurface, A_CANT>("getsurface");
    b.addmethod<sketch_image_getsurface, A_CANT>("get_image_surface");
    // Setting goes through size_set and not straight into the struct, because the surface has to
    // be rebuilt along with the two numbers.
    class_addattr(b.klass(), attr_offset_array_new("size", gensym("long"), 2, 0, B::getter<size_get>(),
                                                   B::setter<size_set>(), 0, 0));
    b.registerclass("nobox");
    s_sketch.klass = b.klass();
}

}  // namespace

// The images step of the early start-up.
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_GRAPHICS_SKETCH, sketch_image_init);
