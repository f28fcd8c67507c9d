// SVG drawings: parsing, sizes, fitting, the cache's misses and
// recolouring.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "graphics/draw/jgraphics_internal.h"
#include "graphics/text/jsvg_internal.h"
#include "kiv/path.h"
#include "tests/support/temp_tree.h"

namespace {

const char *kSquare =
    "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40' viewBox='0 0 40 40'>"
    "<rect x='0' y='0' width='40' height='40' fill='#000000'/></svg>";

juce::Colour pixel(t_jsurface *s, int x, int y) { return s->image.getPixelAt(x, y); }

TEST(Jsvg, ParsesSizesAndRefusesNonXml)
{
    t_jsvg *svg = jsvg_create_from_xmlstring(kSquare);
    ASSERT_NE(svg, nullptr);
    double w = -1, h = -1;
    jsvg_get_size(svg, &w, &h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 40);
    jsvg_destroy(svg);
    jsvg_get_size(nullptr, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(jsvg_create_from_xmlstring(""), nullptr);
    EXPECT_EQ(jsvg_create_from_xmlstring("not xml at all"), nullptr);
    // Broken UTF-8 once took the toolkit's reader past the end of the text.
    EXPECT_EQ(jsvg_create_from_xmlstring("<P\xBE" "c<c>\x96<c\x96\x1E>\xF8"), nullptr);
    jsvg_destroy(nullptr);

    t_jsvg *result = reinterpret_cast<t_jsvg *>(0x1);
    jsvg_load_cached(gensym("no-such-drawing-anywhere.svg"), &result);
    EXPECT_EQ(result, reinterpret_cast<t_jsvg *>(0x1));
}

// Only what the cache read decides: a drawing loaded by name a second time
// is the first one, even after its file changed or went; forgotten, the
// file is read anew.
TEST(Jsvg, AFileLoadedTwiceIsReadOnce)
{
    kivtest::TempTree tree{"kivsvgcache"};
    const std::string folder = tree.make("drawings");
    const std::string file = tree.write("drawings/cached_square.svg", kSquare);
    char filename[KIV_PATH_CHARS];
    short path = 0;
    ASSERT_EQ(path_frompathname(folder.c_str(), &path, filename), 0);
    path_setdefault(path, 0);
    t_symbol *name = gensym("cached_square.svg");
    const char *smaller = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                          "<rect width='10' height='10'/></svg>";

    t_jsvg *first = nullptr, *again = nullptr;
    jsvg_load_cached(name, &first);
    ASSERT_NE(first, nullptr);
    tree.write("drawings/cached_square.svg", smaller);
    jsvg_load_cached(name, &again);
    EXPECT_EQ(again, first);
    std::filesystem::remove(file);
    again = nullptr;
    jsvg_load_cached(name, &again);
    EXPECT_EQ(again, first);
    double w = 0, h = 0;
    jsvg_get_size(again, &w, &h);
    EXPECT_EQ(w, 40);

    tree.write("drawings/cached_square.svg", smaller);
    jsvg_uncache_drawable(name);
    t_jsvg *reread = nullptr;
    jsvg_load_cached(name, &reread);
    ASSERT_NE(reread, nullptr);
    jsvg_get_size(reread, &w, &h);
    EXPECT_EQ(w, 10);
    jsvg_uncache_drawable(name);
    path_setdefault(0, 0);
}

// Parses text on a thread of its own: a reader that never returns fails the
// test program at once, instead of hanging it while it eats memory.
bool refused_promptly(const std::string &text)
{
    std::packaged_task<bool()> parse([&text] {
        t_jsvg *svg = jsvg_create_from_xmlstring(text.c_str());
        jsvg_destroy(svg);
        return svg == nullptr;
    });
    std::future<bool> result = parse.get_future();
    std::thread(std::move(parse)).detach();
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "the SVG reader did not return within 60 s\n");
        std::abort();
    }
    return result.get();
}

TEST(Jsvg, MalformedTextIsRefusedPromptly)
{
    std::ifstream in(std::string(KIV_TESTS_DIR) + "/graphics/svg/hang.bin", std::ios::binary);
    const std::string fuzzed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(fuzzed.size(), 329u);
    const std::string cases[] = {
        fuzzed,
        // Text after a processing instruction among an element's children
        // sent the reader back before the instruction, for ever.
        "<svg><?pi?>text",
        "<svg><?pi?>text<?pi",
        // A character reference cut off by the end of the text took the
        // reader past the end.
        "<svg>&#x",
        "<svg a='&#x",
        "<svg>&#12",
        // Entities naming themselves, in text and as elements, once
        // exhausted the stack; entities that multiply, memory.
        "<!DOCTYPE svg [<!ENTITY a \"&a;\">]><svg>&a;</svg>",
        "<!DOCTYPE svg [<!ENTITY a \"x&a;\">]><svg>&a;</svg>",
        "<!DOCTYPE svg [<!ENTITY a \"<svg>&a;\">]><svg>&a;</svg>",
        "<!DOCTYPE svg [<!ENTITY a \"&b;\"> <!ENTITY b \"&a;\">]><svg a='&a;'/>",
        "<!DOCTYPE svg [<!ENTITY a \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\">"
        " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
        " <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
        "<svg>&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;</svg>",
    };
    for (const std::string &text : cases)
        EXPECT_TRUE(refused_promptly(text)) << text;
}

TEST(Jsvg, ProcessingInstructionsAmongChildrenAreSkipped)
{
    t_jsvg *svg = jsvg_create_from_xmlstring(
        "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'><?pi x?>text"
        "<rect x='0' y='0' width='40' height='30' fill='#000000'/><?pi?></svg>");
    ASSERT_NE(svg, nullptr);
    double w = 0, h = 0;
    jsvg_get_size(svg, &w, &h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    jsvg_destroy(svg);
}

// The toolkit's reader expands entities within entities, each in its place.
TEST(Jsvg, NestedEntitiesExpandInPlace)
{
    std::unique_ptr<juce::XmlElement> root = juce::XmlDocument::parse(
        "<!DOCTYPE svg [<!ENTITY a \"01\"> <!ENTITY b \"&a;-&a;\"> <!ENTITY c \"[&b;&amp;&b;]\">]>"
        "<svg id='&c;'>&c;</svg>");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getStringAttribute("id"), "[01-01&01-01]");
    EXPECT_EQ(root->getAllSubText(), "[01-01&01-01]");
}

TEST(Jsvg, SquareFitsCentredInAWideRectangle)
{
    t_jsvg *svg = jsvg_create_from_xmlstring(kSquare);
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 100, 50);
    t_jgraphics *g = jgraphics_create(s);
    t_rect all = {0, 0, 100, 50}, flat = {0, 0, 100, 0};
    jgraphics_draw_jsvg(g, svg, &flat, 0, 1.0);
    EXPECT_EQ(pixel(s, 50, 25).getAlpha(), 0);
    jgraphics_draw_jsvg(g, svg, &all, 0, 1.0);
    EXPECT_EQ(pixel(s, 24, 25).getAlpha(), 0);
    EXPECT_EQ(pixel(s, 26, 25).getAlpha(), 255);
    EXPECT_EQ(pixel(s, 74, 25).getAlpha(), 255);
    EXPECT_EQ(pixel(s, 76, 25).getAlpha(), 0);
    jgraphics_destroy(g);
    jgraphics_surface_destroy(s);
    jsvg_destroy(svg);
}

TEST(Jsvg, RemappedCopiesAreIndependentAndTheLastColourWins)
{
    t_jsvg *svg = jsvg_create_from_xmlstring(kSquare);
    t_jsvg_remap *remap = jsvg_remap_create(svg);
    t_jrgba black = {0, 0, 0, 1}, red = {1, 0, 0, 1}, green = {-3, 2, 0, 1};  // clamped to 0, 1, 0
    jsvg_remap_addcolor(remap, &black, &red);
    jsvg_remap_addcolor(remap, &black, &green);
    t_jsvg *first = nullptr, *second = nullptr;
    jsvg_remap_perform(remap, &first);
    jsvg_remap_perform(remap, &second);
    ASSERT_NE(first, second);
    jsvg_destroy(second);

    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 40, 40);
    t_jgraphics *g = jgraphics_create(s);
    jsvg_render(first, g);
    EXPECT_EQ(pixel(s, 20, 20), juce::Colour(0xff00ff00));
    jsvg_render(svg, g);  // the original is unchanged
    EXPECT_EQ(pixel(s, 20, 20), juce::Colour(0xff000000));

    t_jsvg_remap *single = jsvg_remap_create(svg);
    jsvg_remap_addsinglecolor(single, &red);
    t_jsvg *third = nullptr;
    jsvg_remap_perform(single, &third);
    jsvg_render(third, g);
    EXPECT_EQ(pixel(s, 20, 20), juce::Colour(0xffff0000));

    jgraphics_destroy(g);
    jgraphics_surface_destroy(s);
    jsvg_destroy(third);
    jsvg_remap_destroy(single);
    jsvg_destroy(first);
    jsvg_remap_destroy(remap);
    jsvg_destroy(svg);
}

// Numbers past the int range (the fuzz target's path, a view box as wide)
// give a drawing of a size an int holds, drawn plainly, fitted and clipped
// to its view box; what lies around the view box's centre is drawn.
TEST(Jsvg, DrawingsPastTheIntRangeAreSizedAndDrawn)
{
    const struct {
        const char *text;
        bool coversCentre;  // fitted into 32 by 32, clipped to the view box
    } cases[] = {
        {"<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'><path d='M -3e9 0 L 3e9 1'/></svg>", false},
        {"<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16' viewBox='-3e9 -3e9 6e9 6e9'>"
         "<rect x='-3e9' y='-3e9' width='6e9' height='6e9'/></svg>",
         true},
        {"<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16' viewBox='3e9 3e9 1 1'>"
         "<rect x='3e9' y='3e9' width='1' height='1'/></svg>",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        t_jsvg *svg = jsvg_create_from_xmlstring(c.text);
        ASSERT_NE(svg, nullptr);
        double w = -1, h = -1;
        jsvg_get_size(svg, &w, &h);
        EXPECT_TRUE(w >= 0 && w <= 2147483647.0) << w;
        EXPECT_TRUE(h >= 0 && h <= 2147483647.0) << h;
        t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 32, 32);
        t_jgraphics *g = jgraphics_create(s);
        jsvg_render(svg, g);
        t_rect all = {0, 0, 32, 32};
        jgraphics_draw_jsvg(g, svg, &all, 0, 1.0);
        jgraphics_image_surface_clear(s, 0, 0, 32, 32);
        jgraphics_draw_jsvg(g, svg, &all, 2, 1.0);
        if (c.coversCentre) {
            EXPECT_EQ(pixel(s, 16, 16).getAlpha(), 255);
        }
        jgraphics_destroy(g);
        jgraphics_surface_destroy(s);
        jsvg_destroy(svg);
    }
}

// Hostile text: a path cut off after a command, documents and images of no
// size, a negative one, no number or a huge one, and a drawing lying wholly
// above the origin are empty pictures (size 0 by 0), never a read past the
// text or a negative size; a document keeps its drawing when only a shape
// in it is of no size.
TEST(Jsvg, HostileSizesAndCutPathsGiveEmptyPictures)
{
    const std::string png1x1 =
        "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    const struct {
        std::string text;
        double width, height;
    } cases[] = {
        {"<svg><path d='T3eOrv'/></svg>", 0, 0},
        {"<svg><path d='M 0 0 L 5 5 h'/></svg>", 5, 5},
        {"<svg><path d='M 0 0 L 5 5 V'/></svg>", 5, 5},
        {"<svg><path d='M 0 -100 L 5 -99'/></svg>", 0, 0},
        {"<svg><path d='M -100 0 L -99 5'/></svg>", 0, 0},
        {"<svg width='-10' height='-10'><rect width='5' height='5'/></svg>", 0, 0},
        {"<svg width='0' height='10'><rect width='5' height='5'/></svg>", 0, 0},
        {"<svg width='NaN' height='nan'><rect width='5' height='5'/></svg>", 0, 0},
        {"<svg width='1e30' height='10'><rect width='5' height='5'/></svg>", 0, 0},
        {"<svg viewBox='0 0 nan 10'><rect width='5' height='5'/></svg>", 0, 0},
        {"<svg viewBox='0 0 -5 10'><rect width='5' height='5'/></svg>", 0, 0},
        {"<svg viewBox='0 0 0 10'><rect width='5' height='5'/></svg>", 0, 0},
        {"<svg width='10' height='10'><rect width='-5' height='nan'/><rect width='4' height='3'/></svg>", 4, 3},
        {"<svg width='10' height='10'><image width='1e9' height='1e9' xlink:href='" + png1x1 + "'/></svg>", 0, 0},
        {"<svg width='10' height='10'><image width='-3' height='nan' xlink:href='" + png1x1 + "'/></svg>", 0, 0},
        {"<svg width='10' height='10'><image width='4' height='2' xlink:href='" + png1x1 + "'/></svg>", 4, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        t_jsvg *svg = jsvg_create_from_xmlstring(c.text.c_str());
        ASSERT_NE(svg, nullptr);
        double w = -1, h = -1;
        jsvg_get_size(svg, &w, &h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 16, 16);
        t_jgraphics *g = jgraphics_create(s);
        jsvg_render(svg, g);
        t_rect all = {0, 0, 16, 16};
        jgraphics_draw_jsvg(g, svg, &all, 2, 1.0);
        jgraphics_destroy(g);
        jgraphics_surface_destroy(s);
        jsvg_destroy(svg);
    }
}

std::string nested(const char *open, const char *close, int depth, const char *inside)
{
    std::string text = "<svg width='10' height='10'>";
    for (int i = 0; i < depth; ++i)
        text += open;
    text += inside;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text + "</svg>";
}

// Nesting past what any drawing needs is refused whole, however it nests
// (elements within elements, or uses and clip paths naming one another or
// themselves), instead of overflowing the stack: the text as a document
// (20,000 nested groups), or its drawing (empty, 0 by 0). Nesting a
// drawing needs is drawn.
TEST(Jsvg, NestingPastTheLimitIsRefused)
{
    const char *square = "<rect width='6' height='4'/>";
    EXPECT_EQ(jsvg_create_from_xmlstring(nested("<g>", "</g>", 20000, square).c_str()), nullptr);
    EXPECT_EQ(jsvg_create_from_xmlstring(nested("<svg>", "</svg>", 20000, square).c_str()), nullptr);
    const struct {
        std::string text;
        bool drawn;
    } cases[] = {
        {nested("<g>", "</g>", 100, square), true},
        {nested("<g transform='translate(0,0)'>", "</g>", 100, square), true},
        {nested("<g>", "</g>", 300, square), false},
        {nested("<a>", "</a>", 300, square), false},
        {"<svg><use id='a' xlink:href='#a'/></svg>", false},
        {"<svg><use id='a' xlink:href='#b'/><use id='b' xlink:href='#a'/></svg>", false},
        {"<svg><text><use id='t' xlink:href='#t'/></text><use xlink:href='#t'/></svg>", false},
        {"<svg><clipPath id='c'><g clip-path='url(#c)'><rect width='6' height='4'/></g></clipPath>"
         "<rect width='6' height='4' clip-path='url(#c)'/></svg>",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        t_jsvg *svg = jsvg_create_from_xmlstring(c.text.c_str());
        ASSERT_NE(svg, nullptr);
        EXPECT_EQ(jsvg_get_drawable(svg) != nullptr, c.drawn);
        double w = -1, h = -1;
        jsvg_get_size(svg, &w, &h);
        EXPECT_EQ(w, c.drawn ? 6 : 0);
        EXPECT_EQ(h, c.drawn ? 4 : 0);
        jsvg_destroy(svg);
    }
}

}  // namespace
