// Pixel images by message: float channels to bytes, defaults, copying with
// clipping, blending, resampling and the size limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/jgraphics.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "tests/support/console_sink.h"

namespace {

// The caller owns the object and frees it with object_free. Width comes before height in the two
// atoms.
t_object *image(long w, long h)
{
    t_atom av[2];
    atom_setlong(av, w);
    atom_setlong(av + 1, h);
    return static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("sketch_image"), 2, av));
}

// A result goes to a local atom and is lost unless rv is given. A message that answers with an
// object, such as getpixel, needs rv so that the caller can free that object.
t_kiv_err send(t_object *x, const char *msg, std::vector<t_atom> args, t_atom *rv = nullptr)
{
    t_atom ignored;
    return object_method_typed(x, gensym(msg), static_cast<long>(args.size()), args.data(), rv ? rv : &ignored);
}

t_atom f(double v)
{
    t_atom a;
    atom_setfloat(&a, v);
    return a;
}

t_atom o(t_object *x)
{
    t_atom a;
    atom_setobj(&a, x);
    return a;
}

// The four bytes (blue, green, red, alpha) of a pixel.
std::vector<int> bytes(t_object *x, int px, int py)
{
    // The lock covers one pixel, so four bytes are all that may be read from p. They are copied
    // out before the unlock, after which p must not be used.
    auto *s = static_cast<t_jsurface *>(object_method(x, gensym("getsurface")));
    int line = 0, stride = 0;
    const unsigned char *p = jgraphics_image_surface_lockpixels_readonly(s, px, py, 1, 1, &line, &stride);
    std::vector<int> out(p, p + 4);
    jgraphics_image_surface_unlockpixels_readonly(s, p);
    return out;
}

// Starting with a null av leaves the allocation to the attribute, and the array is freed here. An
// index past the returned count gives -1, which can't be mistaken for a size.
long size_of(t_object *x, int i)
{
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(x, gensym("size"), &ac, &av);
    long v = ac > i ? static_cast<long>(atom_getlong(av + i)) : -1;
    sysmem_freeptr(av);
    return v;
}

TEST(SketchImage, SetAndGetPixel)
{
    t_object *x = image(8, 8);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(bytes(x, 0, 0), (std::vector<int>{0, 0, 0, 255}));  // blank is opaque black
    // The arguments are x, y, red, green, blue, alpha. Red 1.5 is clamped to 255 and green -1 to
    // 0; blue 0.5 * 255 = 127.5 and alpha 0.25 * 255 = 63.75 lose their fractions, giving 127 and
    // 63.
    send(x, "setpixel", {f(2), f(3), f(1.5), f(-1), f(0.5), f(0.25)});
    EXPECT_EQ(bytes(x, 2, 3), (std::vector<int>{127, 0, 255, 63}));
    t_atom rv;
    send(x, "getpixel", {f(2), f(3)}, &rv);
    auto *arr = static_cast<t_atomarray *>(atom_getobj(&rv));
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(arr, &ac, &av);
    ASSERT_EQ(ac, 4);
    EXPECT_DOUBLE_EQ(atom_getfloat(av), 1.0);
    EXPECT_NEAR(atom_getfloat(av + 2), 127 / 255.0, 1e-9);
    object_free(arr);
    // Column 50 lies outside the 8 pixel width. The answer is still an array, with alpha 1, and it
    // has to be freed like the first.
    send(x, "getpixel", {f(50), f(3)}, &rv);
    arr = static_cast<t_atomarray *>(atom_getobj(&rv));
    atomarray_getatoms(arr, &ac, &av);
    EXPECT_DOUBLE_EQ(atom_getfloat(av + 3), 1.0);
    object_free(arr);
    object_free(x);
}

TEST(SketchImage, CopyPixelsClipsANegativeDestination)
{
    t_object *src = image(20, 2), *dst = image(20, 2);
    for (int i = 0; i < 20; i++)
        send(src, "setpixel", {f(i), f(0), f(i / 255.0), f(0), f(0), f(1)});
    // Column i of the source has red i, so a byte tells where it came from. Moved left by 10,
    // source column 10 lands on 0 and column 19 on 9; column 10 would need source column 20, which
    // doesn't exist.
    send(dst, "copypixels", {o(src), f(-10), f(0), f(0), f(0), f(0), f(0)});
    EXPECT_EQ(bytes(dst, 0, 0)[2], 10);
    EXPECT_EQ(bytes(dst, 9, 0)[2], 19);
    EXPECT_EQ(bytes(dst, 10, 0)[2], 0);  // beyond what the source had left
    // Blend at full alpha replaces the colour (255 counts as 256).
    send(dst, "clear", {f(1), f(1), f(1), f(1)});
    // The target was just cleared to white, so red 5 in column 5 can't be left over from the copy
    // before.
    send(dst, "blendpixels", {o(src), f(1), f(0), f(0), f(0), f(0), f(0), f(0)});
    EXPECT_EQ(bytes(dst, 5, 0)[2], 5);
    object_free(src);
    object_free(dst);
}

TEST(SketchImage, ScaleSizeAndLimits)
{
    kivtest::ConsoleSink sink;
    t_object *x = image(100, 50);
    // The argument isn't a factor for both sides: the height stays 50 and the width becomes 4, not
    // 200.
    send(x, "scale", {f(2)});
    EXPECT_EQ(size_of(x, 0), 4);
    EXPECT_EQ(size_of(x, 1), 50);
    t_atom sz[2];
    // One atom sets both sides, so 10 gives 10 by 10, and (9, 9) is the last corner of the new
    // image.
    atom_setlong(sz, 10);
    object_attr_setvalueof(x, gensym("size"), 1, sz);
    EXPECT_EQ(size_of(x, 1), 10);
    EXPECT_EQ(bytes(x, 9, 9), (std::vector<int>{0, 0, 0, 255}));
    // This asks for 10,000,000,000 pixels. The request is refused with a console message, and the
    // object is left without a surface, so later messages must cope with null.
    atom_setlong(sz, 100000);
    atom_setlong(sz + 1, 100000);
    object_attr_setvalueof(x, gensym("size"), 2, sz);
    EXPECT_TRUE(sink.contains("sketch_image: could not create image"));
    EXPECT_EQ(object_method(x, gensym("get_image_surface")), nullptr);
    send(x, "clear", {});  // no pixels: nothing to do
    object_free(x);
}

TEST(SketchImage, ChannelsAndKeys)
{
    t_object *x = image(2, 1);
    send(x, "setpixel", {f(0), f(0), f(1), f(0), f(0), f(1)});
    t_atom red;
    atom_setsym(&red, gensym("red"));
    t_atom nosuch;
    atom_setsym(&nosuch, gensym("purple"));
    // An unknown channel name changes nothing, so red is still 255 afterwards.
    send(x, "clearchannel", {nosuch, f(0)});
    EXPECT_EQ(bytes(x, 0, 0), (std::vector<int>{0, 0, 255, 255}));
    // The key is pure red, as in pixel 0; pixel 1 is still the blank black.
    send(x, "alphachroma", {f(1), f(0), f(0), f(0), f(0), f(0), f(1)});
    EXPECT_EQ(bytes(x, 0, 0)[3], 0);    // the key colour
    EXPECT_EQ(bytes(x, 1, 0)[3], 255);  // everything else
    // 255 * 0.5 = 127.5, cut to 127.
    send(x, "adjustchannel", {red, f(0.5), f(0)});
    EXPECT_EQ(bytes(x, 0, 0)[2], 127);
    // Mirrored left to right, the two pixels trade places, so the 127 from column 0 is found in
    // column 1.
    send(x, "flip", {f(1), f(0)});
    EXPECT_EQ(bytes(x, 1, 0)[2], 127);
    object_free(x);
}

TEST(SketchImage, MissingFileIsReported)
{
    kivtest::ConsoleSink sink;
    t_object *x = image(4, 4);
    t_atom name;
    atom_setsym(&name, gensym("no_such_picture_h70.png"));
    send(x, "read", {name});
    EXPECT_TRUE(sink.contains("sketch_image: can't find file no_such_picture_h70.png"));
    EXPECT_EQ(size_of(x, 0), 4);  // it keeps what it had
    object_free(x);
}

}  // namespace
