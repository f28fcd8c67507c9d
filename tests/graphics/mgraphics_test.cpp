// Drawing by message: the table messages' argument checks, numbers that are
// not finite, relative coordinates, autofill, replies, and a drawing beside
// its frozen reference image.
// KIV_FREEZE_REFERENCES=1 writes the reference image anew instead of comparing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "graphics/draw/jgraphics_internal.h"
#include "graphics/script/mgraphics_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "tests/support/console_sink.h"

namespace {

// Drives the mgraphics object by named messages with typed atoms and checks what comes back:
// replies, console text, fields of the context's state or pixels of the surface. Objects come from
// standalone with a width and a height; send packs plain numbers into a message and ask turns a
// reply back into numbers, while symbols and objects are put into atoms by hand. Objects answered
// in a reply belong to the test, which frees them after their last use.
t_object *standalone(long w, long h)
{
    t_atom av[2];
    atom_setlong(av, w);
    atom_setlong(av + 1, h);
    return static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("mgraphics"), 2, av));
}

// Every argument travels as a float atom, even a whole number. The result code and the reply are
// dropped, so a message that fails shows only in the console or in the object's state.
void send(t_object *x, const char *msg, std::vector<double> args = {})
{
    std::vector<t_atom> av(args.size());
    for (size_t i = 0; i < args.size(); i++)
        atom_setfloat(&av[i], args[i]);
    object_method_typed(x, gensym(msg), static_cast<long>(av.size()), av.data(), nullptr);
}

// The numbers of a reply: one number, or the values of the atomarray.
std::vector<double> ask(t_object *x, const char *msg)
{
    t_atom rv;
    // Preset, so that a message that leaves the reply alone reads as 0.
    atom_setlong(&rv, 0);
    object_method_typed(x, gensym(msg), 0, nullptr, &rv);
    // A single number becomes a vector of one, so callers compare both kinds of reply the same
    // way.
    if (atom_gettype(&rv) != A_OBJ)
        return {atom_getfloat(&rv)};
    auto *array = static_cast<t_atomarray *>(atom_getobj(&rv));
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(array, &ac, &av);
    std::vector<double> out;
    for (long i = 0; i < ac; i++)
        out.push_back(atom_getfloat(av + i));
    // The numbers are already copied into out, so nothing needs the array after this.
    object_free(array);
    return out;
}

// The current point in pixels, whatever the object's mapping.
std::vector<double> point_in_pixels(t_object *x)
{
    // The attribute decides the units of the reply at the moment of asking. It is switched off for
    // the question and then put back, so the caller's later messages keep their mapping.
    const t_atom_long relative = object_attr_getlong(x, gensym("relative_coords"));
    object_attr_setlong(x, gensym("relative_coords"), 0);
    std::vector<double> p = ask(x, "get_current_point");
    object_attr_setlong(x, gensym("relative_coords"), relative);
    return p;
}

// Reads the image itself, so px and py are image pixels from the top left whatever relative_coords
// says. A point outside the image reads as transparent, so a check for 0 means something only
// inside it. The surface stays the object's own.
int alpha_at(t_object *x, int px, int py)
{
    auto *s = static_cast<t_jsurface *>(object_method(x, gensym("get_surface_private")));
    return s->image.getPixelAt(px, py).getAlpha();
}

TEST(Mgraphics, RelativeCoordinatesMapOntoTheBox)
{
    // On a 200 by 100 box one unit is half the height, 50 pixels, with the origin in the centre
    // and y pointing up: x becomes 100 + 50x and y becomes 50 - 50y. So (2, -1) lands on (200,
    // 100). In the last row (-2, 1) is pixel (0, 0) and the translation adds (50, 50); a flipped y
    // would give (50, -50).
    const struct {
        std::vector<std::pair<const char *, std::vector<double>>> messages;
        double x, y;
    } cases[] = {
        {{{"move_to", {0, 0}}}, 100, 50},
        {{{"move_to", {-2, 1}}}, 0, 0},
        {{{"move_to", {0, 0}}, {"line_to", {2, -1}}}, 200, 100},
        {{{"move_to", {0, 0}}, {"rel_line_to", {1, 1}}}, 150, 0},
        // The translation keeps the sign of its y part.
        {{{"translate", {1, 1}}, {"move_to", {-2, 1}}}, 50, 50},
    };
    for (const auto &c : cases) {
        t_object *x = standalone(200, 100);
        object_attr_setlong(x, gensym("relative_coords"), 1);
        for (const auto &[msg, args] : c.messages)
            send(x, msg, args);
        // Switched off before asking, so that the point comes back in pixels and can be added to
        // the offsets of the matrix.
        object_attr_setlong(x, gensym("relative_coords"), 0);
        std::vector<double> p = ask(x, "get_current_point");
        std::vector<double> m = ask(x, "get_matrix");
        // The sizes are asserted first because the checks below index both vectors.
        ASSERT_EQ(p.size(), 2u);
        ASSERT_EQ(m.size(), 6u);
        // The current point is in user space: add the translation.
        EXPECT_DOUBLE_EQ(p[0] + m[4], c.x) << c.messages.back().first;
        EXPECT_DOUBLE_EQ(p[1] + m[5], c.y) << c.messages.back().first;
        object_free(x);
    }

    t_object *x = standalone(200, 100);
    object_attr_setlong(x, gensym("relative_coords"), 1);
    // 0.1 of a 50 pixel unit is 5 pixels. The width is answered in pixels even though the mode is
    // still on, unlike the current point below.
    send(x, "set_line_width", {0.1});
    EXPECT_EQ(ask(x, "get_line_width"), std::vector<double>{5});
    // Replies come back in relative units.
    send(x, "move_to", {0.5, -0.25});
    // The point is held as (125, 62.5), and these values are exact in binary, so the way there and
    // back can be compared without a tolerance.
    EXPECT_EQ(ask(x, "get_current_point"), (std::vector<double>{0.5, -0.25}));
    object_free(x);
}

TEST(Mgraphics, BadArgumentsPostAndTheRunGoesOn)
{
    kivtest::ConsoleSink console;
    t_object *x = standalone(20, 20);
    // A known point to return to: the short line_to below must leave it at (3, 4).
    send(x, "move_to", {3, 4});
    send(x, "line_to", {1});
    EXPECT_TRUE(console.contains("mgraphics: not enough arguments for line_to"));
    EXPECT_EQ(point_in_pixels(x), (std::vector<double>{3, 4}));
    // Only the number that is not finite turns into 0; the other coordinate is kept and the
    // message still runs. So (NaN, 5) moves to (0, 5), and (7, -infinity) to (7, 0).
    send(x, "move_to", {std::numeric_limits<double>::quiet_NaN(), 5});
    EXPECT_EQ(point_in_pixels(x), (std::vector<double>{0, 5}));
    send(x, "move_to", {7, -std::numeric_limits<double>::infinity()});
    EXPECT_EQ(point_in_pixels(x), (std::vector<double>{7, 0}));
    object_free(x);

    // An owned object draws only into the context its owner hands it.
    t_atom owner;
    // x now names a second object, the owner. Passed as the only argument, it takes the place of
    // the width and height.
    atom_setobj(&owner, x = standalone(4, 4));
    t_object *owned = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("mgraphics"), 1, &owner));
    send(owned, "stroke");
    EXPECT_TRUE(console.contains("mgraphics: no jgraphics context"));
    // With no context to ask, the line width is answered as -1.
    EXPECT_EQ(ask(owned, "get_line_width"), std::vector<double>{-1});
    // Freed before its owner, so that it never outlives the object it was made with.
    object_free(owned);
    object_free(x);
}

// Looks straight into the object's struct, for state that the tests do not read by message. The
// cast is unchecked: x must be an mgraphics object.
t_jgraphics *context_of(t_object *x)
{
    return reinterpret_cast<t_mgraphics *>(x)->context;
}

// Font styles are found in either order among the two symbols after the
// name; dashes of 0 and 0 switch dashing off.
TEST(Mgraphics, FontFacesAndDashesFromTheirArguments)
{
    const struct {
        std::vector<const char *> words;
        bool italic, bold;
    } faces[] = {
        {{"DejaVu Sans"}, false, false},
        {{"DejaVu Sans", "bold", "italic"}, true, true},
        {{"DejaVu Sans", "italic", "bold"}, true, true},
        {{"DejaVu Sans", "italic"}, true, false},
        {{"DejaVu Sans", "normal", "bold"}, false, true},
        {{"DejaVu Sans", "heavy", "oblique"}, false, false},  // other words: neither
    };
    // One object takes all the faces in turn, so a row also shows that earlier styles are dropped:
    // "italic" alone follows a bold italic face and must not stay bold.
    t_object *x = standalone(20, 20);
    for (const auto &f : faces) {
        std::vector<t_atom> av(f.words.size());
        for (size_t i = 0; i < av.size(); i++)
            atom_setsym(&av[i], gensym(f.words[i]));
        // Sent directly, because send would need numbers and these arguments are symbols.
        object_method_typed(x, gensym("select_font_face"), static_cast<long>(av.size()), av.data(), nullptr);
        const juce::Font &font = context_of(x)->state->font;
        EXPECT_EQ(font.isItalic(), f.italic) << f.words.size() << (f.words.size() > 1 ? f.words[1] : "");
        EXPECT_EQ(font.isBold(), f.bold) << f.words.size() << (f.words.size() > 1 ? f.words[1] : "");
    }

    send(x, "set_dash", {4, 2});
    // The count is of lengths, not of on and off pairs. It has to be 2 here for the 0 after the
    // next message to prove that dashing was cleared.
    EXPECT_EQ(context_of(x)->state->dashcount, 2);
    send(x, "set_dash", {0, 0});
    EXPECT_EQ(context_of(x)->state->dashcount, 0);
    send(x, "set_dash", {std::numeric_limits<double>::quiet_NaN(), 0});  // reads as 0, 0
    EXPECT_EQ(context_of(x)->state->dashcount, 0);
    object_free(x);
}

TEST(Mgraphics, AutofillFillsShapesAtOnce)
{
    for (long autofill : {0, 1}) {
        t_object *x = standalone(20, 20);
        object_attr_setlong(x, gensym("autofill"), autofill);
        send(x, "rectangle", {0, 0, 10, 10});
        // With autofill off the rectangle only joins the path and leaves the pixel clear; with it
        // on, the same message has already painted.
        EXPECT_EQ(alpha_at(x, 5, 5), autofill ? 255 : 0);
        send(x, "fill");
        EXPECT_EQ(alpha_at(x, 5, 5), 255);
        // Outside the 10 by 10 rectangle, so the fill must not have spread over the whole surface.
        EXPECT_EQ(alpha_at(x, 15, 15), 0);
        object_free(x);
    }
}

TEST(Mgraphics, PathsCopyAndAppend)
{
    t_object *x = standalone(20, 20);
    send(x, "rectangle", {0, 0, 10, 10});
    t_atom rv;
    object_method_typed(x, gensym("copy_path"), 0, nullptr, &rv);
    ASSERT_EQ(atom_gettype(&rv), A_OBJ);
    // Empties the object's own path, so that whatever the fill below paints can only come from the
    // appended copy.
    send(x, "new_path");
    object_method_typed(x, gensym("append_path"), 1, &rv, nullptr);
    t_atom self;
    atom_setobj(&self, x);
    object_method_typed(x, gensym("append_path"), 1, &self, nullptr);  // not a path: ignored
    send(x, "fill");
    EXPECT_EQ(alpha_at(x, 5, 5), 255);
    // The copy stays the test's own after append_path has used it.
    object_free(static_cast<t_object *>(atom_getobj(&rv)));
    object_free(x);
}

TEST(Mgraphics, RelativeLineMatchesItsImage)
{
    t_object *x = standalone(200, 100);
    object_attr_setlong(x, gensym("relative_coords"), 1);
    // On this 200 by 100 surface the line runs from the centre, pixel (100, 50), to the lower
    // right corner, (200, 100).
    send(x, "move_to", {0, 0});
    send(x, "line_to", {2, -1});
    send(x, "stroke");
    auto *s = static_cast<t_jsurface *>(object_method(x, gensym("get_surface_private")));
    const std::string png = std::string(KIV_TESTS_DIR) + "/graphics/script/relative_line.png";
    // Writing the image does not skip the comparison: the new file is read back below and compared
    // with the drawing it came from.
    if (std::getenv("KIV_FREEZE_REFERENCES")) {
        juce::File out(png);
        // A file output stream appends to an existing file, so the old image has to go first. The
        // stream is closed at the end of this block, before the file is loaded.
        out.deleteFile();
        juce::FileOutputStream stream(out);
        juce::PNGImageFormat().writeImageToStream(s->image, stream);
    }
    const juce::Image ref = juce::ImageFileFormat::loadFrom(juce::File(png));
    // A missing or unreadable file loads as an invalid image; the test ends here instead of
    // looping over no pixels.
    ASSERT_TRUE(ref.isValid()) << png;
    ASSERT_EQ(ref.getBounds(), s->image.getBounds());
    int painted = 0, worst = 0;
    for (int py = 0; py < ref.getHeight(); py++)
        for (int px = 0; px < ref.getWidth(); px++) {
            const juce::Colour a = ref.getPixelAt(px, py), b = s->image.getPixelAt(px, py);
            painted += a.getAlpha() > 0;
            // Keeps the largest difference of any channel of any pixel, not a mean, so one pixel
            // off by 3 is enough to fail the limit of 2.
            worst = std::max({worst, std::abs(a.getAlpha() - b.getAlpha()), std::abs(a.getRed() - b.getRed()),
                              std::abs(a.getGreen() - b.getGreen()), std::abs(a.getBlue() - b.getBlue())});
        }
    // Two blank images would agree perfectly; the reference must really show the line.
    EXPECT_GT(painted, 100);
    EXPECT_LE(worst, 2);
    object_free(x);
}

TEST(Mgraphics, PatternsAreMadeAndSet)
{
    t_object *x = standalone(20, 20);
    t_atom rv, one;
    // Starts as a plain number, so that an object found in it later can only have been put there
    // by the call. Without arguments the call must fail and add none.
    atom_setlong(&rv, 7);
    EXPECT_NE(object_method_typed(x, gensym("pattern_create_rgba"), 0, nullptr, &rv), KIV_ERR_NONE);
    EXPECT_NE(atom_gettype(&rv), A_OBJ);  // nothing answered
    // One component is enough: 1 is taken as red, and the missing ones become green 0, blue 0 and
    // alpha 1, which gives the opaque red checked below.
    atom_setfloat(&one, 1);
    object_method_typed(x, gensym("pattern_create_rgba"), 1, &one, &rv);
    ASSERT_EQ(atom_gettype(&rv), A_OBJ);
    auto *pattern = static_cast<t_object *>(atom_getobj(&rv));
    t_atom type;
    object_method_typed(pattern, gensym("get_type"), 0, nullptr, &type);
    EXPECT_EQ(atom_getsym(&type), gensym("solid"));
    // rv still holds the pattern from the reply and now serves as the argument.
    object_method_typed(x, gensym("set_source"), 1, &rv, nullptr);
    send(x, "rectangle", {0, 0, 10, 10});
    send(x, "fill");
    auto *s = static_cast<t_jsurface *>(object_method(x, gensym("get_surface_private")));
    EXPECT_EQ(s->image.getPixelAt(5, 5), juce::Colour(0xffff0000));  // opaque red
    object_free(pattern);

    // Made by name, a pattern holds nothing and answers the defaults.
    auto *empty = static_cast<t_object *>(object_new(gensym("nobox"), gensym("mgraphics_pattern")));
    object_method_typed(empty, gensym("get_extend"), 0, nullptr, &type);
    EXPECT_EQ(atom_getsym(&type), gensym("none"));
    // The identity: scale 1 on both axes, no shear and no offset.
    EXPECT_EQ(ask(empty, "get_matrix"), (std::vector<double>{1, 0, 0, 1, 0, 0}));
    object_free(empty);
    object_free(x);
}

TEST(Mgraphics, SvgDrawingsLoadMapAndRender)
{
    kivtest::ConsoleSink console;
    // The symbol carries the XML text itself, so no file is needed. The black square covers the
    // whole 20 by 20 surface.
    const char *square = "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>"
                         "<rect x='0' y='0' width='20' height='20' fill='#000000'/></svg>";
    t_atom text;
    atom_setsym(&text, gensym(square));
    auto *svg = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("mgraphics_svg"), 1, &text));
    ASSERT_NE(svg, nullptr);
    EXPECT_EQ(object_attr_getlong(svg, gensym("loaded")), 1);
    // Two RGBA colours, the one to replace and then its replacement: (0, 0, 0, 1) becomes (0, 0,
    // 1, 1).
    send(svg, "mapcolor", {0, 0, 0, 1, 0, 0, 1, 1});

    t_object *x = standalone(20, 20);
    t_atom self;
    atom_setobj(&self, svg);
    object_method_typed(x, gensym("svg_render"), 1, &self, nullptr);
    auto *s = static_cast<t_jsurface *>(object_method(x, gensym("get_surface_private")));
    EXPECT_EQ(s->image.getPixelAt(10, 10), juce::Colour(0xff0000ff));  // black mapped to blue
    object_method_typed(svg, gensym("mapreset"), 0, nullptr, nullptr);
    // The surface is not cleared in between: the opaque black square simply covers the blue one.
    object_method_typed(x, gensym("svg_render"), 1, &self, nullptr);
    EXPECT_EQ(s->image.getPixelAt(10, 10), juce::Colour(0xff000000));

    t_atom rv, bad;
    atom_setsym(&bad, gensym("<svg broken"));
    // Text that does not parse is answered with 0 and also drops the drawing loaded before, so
    // loaded goes from 1 to 0.
    object_method_typed(svg, gensym("setsvg"), 1, &bad, &rv);
    EXPECT_EQ(atom_getlong(&rv), 0);
    EXPECT_EQ(object_attr_getlong(svg, gensym("loaded")), 0);
    EXPECT_TRUE(console.contains("could not create svg object from XML string"));
    atom_setsym(&bad, gensym("no-such-drawing-anywhere.svg"));
    // Here svg_render gets a symbol instead of an svg object and looks for a file of that name.
    object_method_typed(x, gensym("svg_render"), 1, &bad, nullptr);
    EXPECT_TRUE(console.contains("could not locate svg file: no-such-drawing-anywhere.svg"));
    object_free(svg);
    object_free(x);
}

TEST(Mgraphics, ImagesDrawFromObjects)
{
    // Room for the image and four numbers; the first two atoms serve as width and height before
    // that.
    t_atom av[5];
    atom_setlong(av, 10);
    atom_setlong(av + 1, 10);
    auto *image = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("sketch_image"), 2, av));
    ASSERT_NE(image, nullptr);  // opaque black
    t_object *x = standalone(20, 20);
    // Four numbers: that part of the image, at the same place and size.
    atom_setobj(av, image);
    // Left, top, width and height: pixels 2 to 5 both ways. So 3 is painted, while 1 and 7 stay
    // clear.
    const double part[4] = {2, 2, 4, 4};
    for (int i = 0; i < 4; i++)
        atom_setfloat(av + 1 + i, part[i]);
    object_method_typed(x, gensym("image_surface_draw"), 5, av, nullptr);
    EXPECT_EQ(alpha_at(x, 1, 1), 0);
    EXPECT_EQ(alpha_at(x, 3, 3), 255);
    EXPECT_EQ(alpha_at(x, 7, 7), 0);
    // The count of 1 hides the four numbers still in av. The whole 10 by 10 image is drawn at the
    // origin, which paints 9 but not 11.
    object_method_typed(x, gensym("image_surface_draw_fast"), 1, av, nullptr);
    EXPECT_EQ(alpha_at(x, 9, 9), 255);
    EXPECT_EQ(alpha_at(x, 11, 11), 0);
    // A name that is neither a registered matrix nor a file draws nothing.
    atom_setsym(av, gensym("no-such-image-anywhere.png"));
    object_method_typed(x, gensym("image_surface_draw_fast"), 1, av, nullptr);
    object_free(x);
    object_free(image);
}

TEST(Mgraphics, FontListNamesFamilies)
{
    t_object *x = standalone(4, 4);
    t_atom rv;
    ASSERT_EQ(object_method_typed(x, gensym("getfontlist"), 0, nullptr, &rv), KIV_ERR_NONE);
    ASSERT_EQ(atom_gettype(&rv), A_OBJ);
    auto *list = static_cast<t_atomarray *>(atom_getobj(&rv));
    long ac = 0;
    t_atom *names = nullptr;
    atomarray_getatoms(list, &ac, &names);
    bool dejavu = false;
    // Entries join the family and the style in one symbol. Symbols are unique for their text, so
    // comparing pointers compares names.
    for (long i = 0; i < ac; i++)
        dejavu = dejavu || atom_getsym(names + i) == gensym("DejaVu Sans Book");
    EXPECT_TRUE(dejavu);
    object_free(list);
    object_free(x);
}

}  // namespace
