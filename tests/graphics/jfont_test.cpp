// Fonts: normalised names and their cache, font handles and their
// attributes, the font list, fixed-width faces, fallback glyphs, faces
// found by full and PostScript names, localised names and the slant of a
// missing italic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "graphics/text/fontinfo_internal.h"
#include "graphics/text/fontnormal.h"
#include "graphics/text/jfont_internal.h"
#include "kiv/sysmem.h"
#include "tests/support/own_process.h"

namespace {

struct FontDeleter {
    void operator()(t_jfont *f) const { jfont_destroy(f); }
};
using Font = std::unique_ptr<t_jfont, FontDeleter>;

Font make(const char *family, int slant = 0, int weight = 0, double size = 12)
{
    return Font(jfont_create(family, static_cast<t_jgraphics_font_slant>(slant),
                             static_cast<t_jgraphics_font_weight>(weight), size));
}

std::pair<std::string, std::string> normalized(const char *name)
{
    t_symbol *family = nullptr, *style = nullptr;
    jfont_normalizefontname(gensym(name), &family, &style);
    return {family->s_name, style->s_name};
}

TEST(FontNormal, NamesSplitIntoAnInstalledFamilyAndOneOfItsStyles)
{
    const struct {
        const char *name;
        const char *family;
        const char *style;
    } cases[] = {
        {"FreeSans Bold", "FreeSans", "Bold"},
        {"freesans bold", "FreeSans", "Bold"},
        {"FreeSans Bold Oblique", "FreeSans", "Bold Oblique"},
        {"FreeSans Italic", "FreeSans", "Oblique"},  // the family's italic spelled its way
        {"Lato Heavy", "Lato", "Heavy"},
        {"DejaVu Sans", "DejaVu Sans", "Regular"},
        {"DejaVu Sans Mono Bold", "DejaVu Sans Mono", "Bold"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normalized(c.name), std::make_pair(std::string(c.family), std::string(c.style))) << c.name;
}

TEST(FontNormal, UnknownNameStaysAndIsLogged)
{
    testing::internal::CaptureStderr();
    auto result = normalized("Zzyzx Grotesk Bold");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, std::make_pair(std::string("Zzyzx Grotesk Bold"), std::string("Regular")));
    EXPECT_NE(log.find("ERROR: typeface name Zzyzx Grotesk Bold with style Regular not found!\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("NOTE: system has " + std::to_string(juce::Font::findAllTypefaceNames().size()) +
                       " typefaces\n"),
              std::string::npos)
        << log;
}

TEST(FontNormal, CacheKeepsTheHeightAndUnderlineAsked)
{
    juce::Font at12("FreeSans Bold", 12.0f, 0), at24("FreeSans Bold", 24.0f, 0), at0("FreeSans Bold", 1.0f, 0);
    at24.setUnderline(true);
    at0.setHeight(0.0f);
    EXPECT_EQ(fontnormal_font(at12).getHeight(), 12.0f);
    juce::Font big = fontnormal_font(at24);
    EXPECT_EQ(big.getHeight(), 24.0f);
    EXPECT_TRUE(big.isUnderlined());
    EXPECT_EQ(big.getTypefaceStyle(), "Bold");
    EXPECT_EQ(fontnormal_font(at0).getHeight(), 0.1f);
}

TEST(FontNormal, TwentyFirstKeyReplacesTheLeastUsedAndKeysRunTogether)
{
    fontnormal_reset_for_tests();
    auto ask = [](const juce::String &name, const juce::String &style = "Regular") {
        return fontnormal_font(juce::Font(name, style, 12.0f));
    };
    for (int i = 0; i < 20; i++)
        ask("Lato Heavy" + juce::String(i));
    ask("Lato Heavy0");  // used again: Lato Heavy1 is now the least used
    ask("Lato Heavy20");
    juce::StringArray keys = fontnormal_keys_for_tests();
    EXPECT_EQ(keys.size(), 20);
    EXPECT_TRUE(keys.contains("Lato Heavy0Regular"));
    EXPECT_TRUE(keys.contains("Lato Heavy20Regular"));
    EXPECT_FALSE(keys.contains("Lato Heavy1Regular"));

    // "FreeSans" + "Bold" and "FreeSansB" + "old" are one key: the second
    // is answered with the first's normalisation.
    fontnormal_reset_for_tests();
    juce::Font first = ask("FreeSans", "Bold");
    juce::Font second = ask("FreeSansB", "old");
    EXPECT_EQ(second.getTypefaceName(), first.getTypefaceName());
    EXPECT_EQ(second.getTypefaceStyle(), "Bold");
    EXPECT_EQ(fontnormal_keys_for_tests().indexOf("FreeSansBold"), 19);
    fontnormal_reset_for_tests();
}

// The cache's fonts hold the toolkit's typefaces: they let them go when
// the toolkit shuts down, with its list of faces, so that nothing the
// toolkit made outlives it; asked again, the cache works as before.
TEST(FontNormal, TheCacheLetsItsTypefacesGoWhenTheToolkitShutsDown)
{
    juce::Typeface::Ptr face;
    {
        juce::ScopedJuceInitialiser_GUI toolkit;
        fontnormal_reset_for_tests();
        face = fontnormal_font(juce::Font("FreeSans Bold", 12.0f, 0)).getTypefacePtr();
        ASSERT_NE(face, nullptr);
        ASSERT_TRUE(fontnormal_keys_for_tests().contains("FreeSans BoldRegular"));
        EXPECT_GT(face->getReferenceCount(), 1);
    }
    EXPECT_EQ(face->getReferenceCount(), 1) << "held past the toolkit's end";
    for (const juce::String &key : fontnormal_keys_for_tests())
        EXPECT_TRUE(key.isEmpty()) << key;
    {
        juce::ScopedJuceInitialiser_GUI toolkit;
        const juce::Font again = fontnormal_font(juce::Font("FreeSans Bold", 12.0f, 0));
        EXPECT_EQ(again.getTypefaceName(), "FreeSans");
        EXPECT_EQ(again.getTypefaceStyle(), "Bold");
        fontnormal_reset_for_tests();
    }
}

// The fonts kept by family, style and size let their typefaces go with the
// toolkit, as the normalised fonts do.
TEST(Jfont, KeptFontsLetTheirTypefacesGoWhenTheToolkitShutsDown)
{
    juce::Typeface::Ptr face;
    {
        juce::ScopedJuceInitialiser_GUI toolkit;
        face = jfont_make("FreeSans", 0, 1, 13.5).getTypefacePtr();
        ASSERT_NE(face, nullptr);
        EXPECT_GT(face->getReferenceCount(), 1);
    }
    EXPECT_EQ(face->getReferenceCount(), 1) << "held past the toolkit's end";
}

TEST(Jfont, SlantAndWeightFromCreateAndSetters)
{
    Font f = make("DejaVu Sans", 2, 5);
    EXPECT_EQ(jfont_get_slant(f.get()), JGRAPHICS_FONT_SLANT_ITALIC);
    EXPECT_EQ(jfont_get_weight(f.get()), JGRAPHICS_FONT_WEIGHT_BOLD);
    jfont_set_slant(f.get(), static_cast<t_jgraphics_font_slant>(2));
    jfont_set_weight(f.get(), JGRAPHICS_FONT_WEIGHT_BOLD);
    EXPECT_EQ(jfont_get_slant(f.get()), JGRAPHICS_FONT_SLANT_NORMAL);
    EXPECT_EQ(jfont_get_weight(f.get()), JGRAPHICS_FONT_WEIGHT_BOLD);
    jfont_set_family(f.get(), gensym("FreeSans"));
    jfont_set_family(f.get(), nullptr);
    EXPECT_STREQ(jfont_get_family(f.get())->s_name, "FreeSans");
    jfont_set_underline(f.get(), 9);
    EXPECT_EQ(jfont_get_underline(f.get()), 1);
}

TEST(Jfont, SizesAreInPoints)
{
    Font f = make("DejaVu Sans", 0, 0, 12);
    EXPECT_NEAR(jfont_get_font_size(f.get()), 12.0, 1e-4);
    jfont_set_font_size(f.get(), 30);
    EXPECT_NEAR(jfont_get_font_size(f.get()), 30.0, 1e-4);
    t_jgraphics_font_extents e;
    jfont_extents(f.get(), &e);
    EXPECT_NEAR(e.ascent + e.descent, e.height, 1e-9);
    EXPECT_NEAR(e.height, 30.0 * jfont_get_heighttocharheightratio(f.get()), 1e-3);
    EXPECT_GT(jfont_get_heighttocharheightratio(f.get()), 1.0);  // a face is taller than its point size
    EXPECT_EQ(e.max_x_advance, 0);
    double w = 0, h = 0;
    jfont_get_em_dimensions(f.get(), &w, &h);
    EXPECT_EQ(h, e.height);
    EXPECT_GT(w, 10);
}

// The fonts made are kept and handed out again: one changed after it was
// made must not change the next one made alike.
TEST(Jfont, AFontChangedLeavesTheNextMadeAlikeAsAsked)
{
    Font first = make("DejaVu Sans", 0, 0, 12);
    jfont_set_family(first.get(), gensym("FreeSans"));
    jfont_set_font_size(first.get(), 30);
    jfont_set_slant(first.get(), JGRAPHICS_FONT_SLANT_ITALIC);
    jfont_set_weight(first.get(), JGRAPHICS_FONT_WEIGHT_BOLD);
    jfont_set_underline(first.get(), 1);
    Font second = make("DejaVu Sans", 0, 0, 12), third = make("DejaVu Sans", 0, 0, 12);
    EXPECT_STREQ(jfont_get_family(second.get())->s_name, "DejaVu Sans");
    EXPECT_NEAR(jfont_get_font_size(second.get()), 12.0, 1e-4);
    EXPECT_EQ(jfont_get_slant(second.get()), JGRAPHICS_FONT_SLANT_NORMAL);
    EXPECT_EQ(jfont_get_weight(second.get()), JGRAPHICS_FONT_WEIGHT_NORMAL);
    EXPECT_EQ(jfont_get_underline(second.get()), 0);
    EXPECT_EQ(jfont_isequalto(second.get(), third.get()), 1);
    EXPECT_EQ(jfont_isequalto(first.get(), second.get()), 0);
    // Sizes, slants and weights apart are fonts apart.
    EXPECT_NEAR(jfont_get_font_size(make("DejaVu Sans", 0, 0, 13).get()), 13.0, 1e-4);
    EXPECT_EQ(jfont_get_slant(make("DejaVu Sans", 2, 0, 12).get()), JGRAPHICS_FONT_SLANT_ITALIC);
    EXPECT_EQ(jfont_get_weight(make("DejaVu Sans", 0, 1, 12).get()), JGRAPHICS_FONT_WEIGHT_BOLD);
}

TEST(Jfont, ReferencesAndNullFonts)
{
    t_jfont *f = jfont_create("FreeSans", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, 10);
    EXPECT_EQ(jfont_reference(f), f);
    jfont_destroy(f);
    EXPECT_STREQ(jfont_get_family(f)->s_name, "FreeSans");  // still alive
    Font same = make("FreeSans", 0, 0, 10), other = make("FreeSans", 0, 0, 11);
    EXPECT_EQ(jfont_isequalto(f, same.get()), 1);
    EXPECT_EQ(jfont_isequalto(f, other.get()), 0);
    EXPECT_EQ(jfont_isequalto(f, nullptr), 0);
    jfont_destroy(f);

    jfont_destroy(nullptr);
    jfont_set_font_size(nullptr, 3);
    EXPECT_EQ(jfont_get_family(nullptr), gensym(""));
    EXPECT_EQ(jfont_get_font_size(nullptr), 0);
    EXPECT_EQ(jfont_get_heighttocharheightratio(nullptr), 1.0);
    double w = -1, h = -1;
    jfont_get_em_dimensions(nullptr, &w, &h);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
}

TEST(Jfont, OldFontNumbersNameTheFamily)
{
    fontinfo_init();
    Font geneva(jfont_create_from_kivfont(3, 9)), unknown(jfont_create_from_kivfont(999, 65536 + 10));
    EXPECT_STREQ(jfont_get_family(geneva.get())->s_name, "Geneva");
    EXPECT_NEAR(jfont_get_font_size(geneva.get()), 9, 1e-4);
    EXPECT_STREQ(jfont_get_family(unknown.get())->s_name, "Arial");
    EXPECT_NEAR(jfont_get_font_size(unknown.get()), 10, 1e-4);  // the size as 16 bits
}

TEST(Jfont, FontListNamesRegularStylesByTheFamilyAlone)
{
    long count = -1;
    t_symbol **names = nullptr;
    ASSERT_EQ(jfont_getfontlist(&count, &names), 0);
    std::vector<std::string> list;
    for (long i = 0; i < count; i++)
        list.push_back(names[i]->s_name);
    sysmem_freeptr(names);
    auto has = [&list](const char *name) { return std::find(list.begin(), list.end(), name) != list.end(); };
    EXPECT_TRUE(has("Lato"));
    EXPECT_TRUE(has("Lato Heavy"));
    EXPECT_FALSE(has("Lato Regular"));
    EXPECT_TRUE(has("DejaVu Sans Book"));
    EXPECT_FALSE(has("DejaVu Sans"));
    EXPECT_EQ(jfont_getfontlist(nullptr, &names), -1);
    EXPECT_EQ(jfont_getfontlist(&count, nullptr), -1);
}

TEST(Jfont, FixedWidthAndDefaultNames)
{
    EXPECT_EQ(jfont_isfixedwidth("DejaVu Sans Mono"), 1);
    EXPECT_EQ(jfont_isfixedwidth("DejaVu Sans"), 0);
    EXPECT_STREQ(jfont_get_default_fixedwidth_name(), "DejaVu Sans Mono");

    char buffer[64] = "x";
    jfont_copy_juce_platform_fontname(nullptr, 0);
    jfont_copy_juce_platform_fontname(buffer, 1);
    EXPECT_STREQ(buffer, "");
    jfont_copy_juce_platform_fontname(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "<Sans-Serif>");
}

TEST(FontFallback, MissingCharactersComeFromAFontThatHasThem)
{
    juce::Font font("DejaVu Sans", "Book", 20.0f);
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    juce::Array<juce::Font> fonts;
    bool fallback = false;
    font.getGlyphPositionsWithFallback(juce::String::fromUTF8("A\xE3\x81\x82"), glyphs, offsets, fallback, fonts);
    EXPECT_TRUE(fallback);
    ASSERT_EQ(glyphs.size(), 2);
    ASSERT_EQ(offsets.size(), 3);
    EXPECT_EQ(offsets[0], 0.0f);
    EXPECT_GT(offsets[2], offsets[1]);
    EXPECT_EQ(fonts[0].getTypefacePtr()->getName(), "DejaVu Sans");
    EXPECT_EQ(fonts[1].getTypefacePtr()->getName(), "IPAGothic");

    // The arrangement gives the fallback glyph its font at the line's point size.
    juce::GlyphArrangement line;
    line.addLineOfText(font, juce::String::fromUTF8("A\xE3\x81\x82"), 0, 0);
    ASSERT_EQ(line.getNumGlyphs(), 2);
    const juce::Font &second = line.getGlyph(1).getFont();
    EXPECT_EQ(second.getTypefacePtr()->getName(), "IPAGothic");
    EXPECT_NEAR(second.getHeightInPoints(), font.getHeightInPoints(), 1e-3);
    EXPECT_EQ(line.getGlyph(0).getFont(), font);

    // No shaping: "fi" is two glyphs; an empty text adds no offsets.
    glyphs.clear();
    offsets.clear();
    fonts.clear();
    font.getGlyphPositionsWithFallback("fi", glyphs, offsets, fallback, fonts);
    EXPECT_FALSE(fallback);
    EXPECT_EQ(glyphs.size(), 2);
    offsets.clear();
    font.getGlyphPositionsWithFallback("", glyphs, offsets, fallback, fonts);
    EXPECT_TRUE(offsets.isEmpty());
}

// A name no family has finds its face as a full name, else as a PostScript
// name, with the bold or italic the style asks for added; its typeface then
// answers that face's family and style.
TEST(TypefaceNames, FullAndPostScriptNamesFindTheirFace)
{
    const struct {
        const char *name, *style;
        const char *family, *facestyle;
    } cases[] = {
        {"DejaVuSansMono-Oblique", "Regular", "DejaVu Sans Mono", "Oblique"},
        {"DejaVu Sans Mono Bold", "Regular", "DejaVu Sans Mono", "Bold"},
        {"DejaVuSans-Bold", "Italic", "DejaVu Sans", "Bold Oblique"},
        {"FreeSerif", "Bold", "FreeSerif", "Bold"},  // a family: no look-up
        {"Zzyzx-Grotesk", "Regular", "Font Missing Name????", ""},
    };
    for (const auto &c : cases) {
        juce::Typeface::Ptr face = juce::Font(c.name, c.style, 12.0f).getTypefacePtr();
        ASSERT_NE(face, nullptr) << c.name;
        EXPECT_EQ(face->getLocalizedFontFamily(), c.family) << c.name;
        EXPECT_EQ(face->getLocalizedFontStyle(), c.facestyle) << c.name;
    }
    EXPECT_TRUE(juce::Font("DejaVuSansMono-Oblique", "Regular", 12.0f).getTypefacePtr()->isFixedWidth());
}

juce::String localised_family(const char *family, const char *style)
{
    return juce::Font(family, style, 12.0f).getTypefacePtr()->getLocalizedFontFamily();
}

juce::String localised_style(const char *family, const char *style)
{
    return juce::Font(family, style, 12.0f).getTypefacePtr()->getLocalizedFontStyle();
}

// Localised names are fontconfig's in the user's language, else its first:
// in English a Japanese family keeps its Latin name, and faces named in
// English only keep theirs.
TEST(TypefaceNames, LocalisedNamesFollowTheUsersLanguage)
{
    EXPECT_EQ(localised_family("IPAPGothic", "Regular"), "IPAPGothic");
    EXPECT_EQ(localised_style("FreeSerif", "Bold"), "Bold");
    EXPECT_EQ(localised_family("DejaVu Sans", "Book"), "DejaVu Sans");
    EXPECT_EQ(localised_style("DejaVu Sans", "Book"), "Book");
}

// The user's languages are read once a process: Japanese, then German, are
// asked in a process of their own.
TEST(TypefaceNames, LocalisedNamesInTheUsersFirstLanguageThatHasOne)
{
    kivtest::in_own_process([] {
        ::setenv("FC_LANG", "ja:de", 1);
        const char *japanese = "IPA P\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF";  // IPA Pゴシック
        EXPECT_EQ(localised_family("IPAPGothic", "Regular"), juce::String::fromUTF8(japanese));
        // No Japanese style name: the German one; no German family: the first.
        EXPECT_EQ(localised_style("FreeSerif", "Bold"), "Fett");
        EXPECT_EQ(localised_family("FreeSerif", "Bold"), "FreeSerif");
    });
}

// An italic asked of a face without one is its upright face slanted by
// 0.25 (the top to the right); a face with an italic is drawn as it is.
TEST(TypefaceNames, AMissingItalicIsTheUprightFaceSlanted)
{
    auto outline = [](const char *family, const char *style) {
        juce::Path p;
        juce::Font(family, style, 1.0f).getTypefacePtr()->getOutlineForGlyph('l', p);
        return p;
    };
    for (const char *style : {"Italic", "Bold Italic", "Oblique"}) {
        juce::Path slanted = outline("IPAGothic", "Regular");
        slanted.applyTransform(juce::AffineTransform::shear(-0.25f, 0.0f));
        const juce::Rectangle<float> asked = outline("IPAGothic", style).getBounds();
        ASSERT_FALSE(asked.isEmpty()) << style;
        EXPECT_TRUE(asked.toDouble().expanded(1e-4).contains(slanted.getBounds().toDouble()) &&
                    slanted.getBounds().toDouble().expanded(1e-4).contains(asked.toDouble()))
            << style;
    }
    // DejaVu Sans has its own oblique face: never slanted a second time.
    juce::Path book = outline("DejaVu Sans", "Book");
    juce::Path oblique = outline("DejaVu Sans", "Oblique");
    book.applyTransform(juce::AffineTransform::shear(-0.25f, 0.0f));
    EXPECT_LT(oblique.getBounds().getWidth(), book.getBounds().getWidth());
}

}  // namespace

namespace {

// The columns a text drawn in the font inks, from its start.
int inked_width(const juce::Font &font, const juce::String &text)
{
    const int w = 400, h = 40;
    juce::Image image(juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g(image);
        g.setColour(juce::Colours::black);
        g.setFont(font);
        g.drawText(text, juce::Rectangle<int>(0, 0, w, h), juce::Justification::centredLeft, false);
    }
    int last = -1;
    for (int x = 0; x < w; x++)
        for (int y = 0; y < h; y++)
            if (image.getPixelAt(x, y).getAlpha() > 60) {
                last = x;
                break;
            }
    return last + 1;
}

}  // namespace

// A face named with its style, as the system font preference names it
// (quoted when it holds a blank), is the installed family in the style the
// flags or the name give, and the text it measures is the text it draws;
// an unknown name is the default sans serif.
TEST(Jfont, ANamedFaceMeasuresWhatItDraws)
{
    juce::ScopedJuceInitialiser_GUI toolkit;
    if (!juce::Font::findAllTypefaceNames().contains("Lato"))
        GTEST_SKIP() << "the program's system face is not installed";
    struct Case {
        const char *name;
        int flags;
        const char *family, *style;
    };
    const Case cases[] = {
        {"\"Lato Regular\"", juce::Font::bold, "Lato", "Bold"},
        {"Lato Regular", juce::Font::plain, "Lato", "Regular"},
        {"\"Lato Light\"", juce::Font::plain, "Lato", "Light"},
        {"\"Lato Bold\"", juce::Font::bold, "Lato", "Bold"},
        {"\"No Such Face Regular\"", juce::Font::bold, nullptr, nullptr},
    };
    const juce::String text = juce::String::fromUTF8("Select All  (\u2009Ctrl+A\u2009)");
    for (const Case &c : cases) {
        const juce::Font font = jfont_installed(c.name, 12.0f, c.flags);
        const juce::Typeface::Ptr face = font.getTypefacePtr();
        ASSERT_NE(face, nullptr) << c.name;
        EXPECT_TRUE(face->getName().isNotEmpty()) << c.name << ": no installed face";
        if (c.family) {
            EXPECT_EQ(face->getName(), juce::String(c.family)) << c.name;
            EXPECT_EQ(face->getStyle(), juce::String(c.style)) << c.name;
        }
        const float measured = font.getStringWidthFloat(text);
        const int drawn = inked_width(font, text);
        EXPECT_LE(drawn, std::ceil(measured) + 1) << c.name << ": drawn wider than measured";
        EXPECT_GE(drawn, measured - 4) << c.name;
    }
}
