// Markup text parsed into runs: the vocabulary's styles, fonts, line
// breaks and links, defined elements, blanks, bounds on every buffer, parse
// errors with their line, and escaping.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kiv/hashtab.h"
#include "kiv/sysmem.h"
#include "ui/docs/markuplayout.h"
#include "ui/widgets/HypertextComponent.h"

namespace {

// A run as "text" with its style letters (b bold, i italic, u underlined),
// its colour when not black and its link's action when it is one.
std::string describe(const HypertextComponent &h, const HypertextComponent::Run &r)
{
    // The parts come in a fixed order, which the expected strings rely on: text, style letters,
    // colour, action. A bold green link "x" to "y" reads "[x b #00ff00 -> y]".
    std::string s = "[" + r.text.toStdString();
    std::string style;
    if (r.font.isBold())
        style += 'b';
    if (r.font.isItalic())
        style += 'i';
    if (r.font.isUnderlined())
        style += 'u';
    if (!style.empty())
        s += " " + style;
    // Without alpha the colour is six hex digits, put in lower case to match the tables.
    if (r.colour != juce::Colours::black)
        s += " #" + r.colour.toDisplayString(false).toLowerCase().toStdString();
    // The arrow is written even when the action is empty, which tells a link without an href from
    // plain text.
    if (r.link >= 0)
        s += " -> " + h.getLinks()[static_cast<size_t>(r.link)].action.toStdString();
    return s + "]";
}

// Runs of exactly one blank are left out, so "<b>x</b> <i>y</i>" reads "[x b][y i]". Blanks that
// belong to a longer run, as in "[ three]", still show.
std::string runs_of(const HypertextComponent &h)
{
    std::string all;
    for (const auto &r : h.getRuns())
        if (r.text != " ")
            all += describe(h, r);
    return all;
}

class MarkupLayout : public testing::Test {
protected:
    // The flag marks the table's values as plain memory, not objects: they are what element_new
    // returns, and no test frees them one by one.
    void SetUp() override { elements = hashtab_new(0), hashtab_flags(elements, HASHTAB_FLAG_MEMORY); }
    void TearDown() override { object_free(elements); }

    // Returns the runs as text and leaves the parser's verdict in ok. The same component serves
    // call after call, each layout replacing the runs of the one before. A caller that doesn't
    // care about the error may pass none.
    std::string layout(const char *text, MarkupError *error = nullptr)
    {
        MarkupError ignored;
        ok = markup_layout(hypertext, text, elements, style, error ? error : &ignored);
        return runs_of(hypertext);
    }
    void define(const char *name, const char *format, long link, long bold, long italic, long underline,
                const char *colour = nullptr)
    {
        // Without a colour the element gets all zeros, alpha included, where markup_parsecolour
        // gives an alpha of 1. The tests show such an element in the link colour, 0000ff.
        t_jrgba c = colour ? markup_parsecolour(colour) : t_jrgba{0, 0, 0, 0};
        hashtab_store(elements, gensym(name), element_new(gensym(name), gensym(format), link, bold, italic, underline, &c));
    }

    // Declared first because members are built in order and destroyed in reverse: JUCE has to be
    // running before the component exists and until it is gone.
    juce::ScopedJuceInitialiser_GUI gui;
    HypertextComponent hypertext;
    t_hashtab *elements = nullptr;
    MarkupStyle style;
    bool ok = false;
};

TEST_F(MarkupLayout, TheVocabularyGivesItsRunsWhateverTheCaseOfItsTags)
{
    // Some rows are less plain than they look. A three-digit colour counts as black. An inner font
    // with only a size keeps the outer colour. A link inside "b" takes the link's style, not bold.
    // A line break is a run of its own holding "\r". Leading blanks vanish, inner ones shrink to
    // one and a trailing one stays.
    const struct {
        const char *text, *runs;
    } cases[] = {
        {"one <b>two</b> three", "[one ][two b][ three]"},
        {"one <B>two</B> three", "[one ][two b][ three]"},
        {"<i>slanted</i> and <u>lined</u>", "[slanted i][ and ][lined u]"},
        {"one<br/>two", "[one][\r][two]"},
        {"<font color=\"ff8000\">orange</font>", "[orange #ff8000]"},
        {"<font color=\"#ff8000\">orange</font>", "[orange #ff8000]"},
        {"<font color=\"f80\">black</font>", "[black]"},
        {"<font color=\"#00ff00\">green <font size=\"20\">big</font></font>", "[green  #00ff00][big #00ff00]"},
        {"<a href=\"open 3\">three</a>", "[three u #0000ff -> open 3]"},
        {"<b><a href=\"x\">link</a></b>", "[link u #0000ff -> x]"},
        {"<A HREF=\"open 3\">three</A>", "[three u #0000ff -> open 3]"},
        {"<link file=\"a b.kivpat\" line=\"3\">go</link>", "[go u #0000ff -> link file \"a b.kivpat\" line 3 ]"},
        {"<a>no href</a>", "[no href u #0000ff -> ]"},
        {"<blink>unknown</blink> tag", "[unknown][ tag]"},
        {"  many \t\n blanks   here ", "[many blanks here ]"},
        {"&lt;&amp;&gt; &#65;", "[<&> A]"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(layout(c.text), c.runs) << c.text;
        // Unknown tags and odd colours are not errors; the text still counts as parsed.
        EXPECT_TRUE(ok) << c.text;
    }
}

TEST_F(MarkupLayout, LinkStyleComesFromTheStyleNotTheCounters)
{
    // Here links are bold and not underlined, so the surrounding "u" must leave no mark on the
    // run.
    style.linkbold = 1;
    style.linkunderline = 0;
    style.linkcolour = {1, 0, 0, 1};
    EXPECT_EQ(layout("<u><a href=\"x\">l</a></u>"), "[l b #ff0000 -> x]");
}

TEST_F(MarkupLayout, DefinedElementsBecomeLinksOrStyledText)
{
    // The numbers are link, bold, italic and underline, in that order. So "o" is an underlined
    // link, "m" is italic text without an action, and "c" is a bold link with its own colour.
    define("o", "object %s", 1, 0, 0, 1);
    define("m", "message %s", 0, 0, 1, 0);
    define("c", "%s %s %n %x", 1, 1, 0, 0, "#00ff00");
    const struct {
        const char *text, *runs;
    } cases[] = {
        {"<o>metro</o>", "[metro u #0000ff -> object metro]"},
        {"<O>metro</O>", "[metro u #0000ff -> object metro]"},
        {"<m>bang </m>", "[bang i #0000ff]"},
        // One "%s" is replaced; the rest of the format is left as written.
        {"<c>x</c>", "[x b #00ff00 -> x %s %n %x]"},
        // An element inside another replaces it; the outer end is ignored.
        {"<m>a<o>b</o>c</m> d", "[b iu #0000ff -> object b][c][ d]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(layout(c.text), c.runs) << c.text;
}

TEST_F(MarkupLayout, AParseErrorGivesTheParsersLineAndTextAndKeepsTheRunsBeforeIt)
{
    MarkupError e;
    EXPECT_EQ(layout("one\ntwo <br> three", &e), "[one two ]");
    EXPECT_FALSE(ok);
    // The line counts within the given text, because the wrapper is put in front without a line
    // break of its own.
    EXPECT_EQ(e.line, 2);
    EXPECT_EQ(e.message, "mismatched tag");
    EXPECT_EQ(e.wrapped, "<foo>one\ntwo <br> three</foo>");
    // A lone bracket, a bare ampersand, an unquoted attribute value, text that closes the wrapper
    // early, and bytes that are not UTF-8.
    for (const char *bad : {"<", "a & b", "<a href=x>", "</foo><foo>", "\xff\xfe"}) {
        layout(bad, &e);
        EXPECT_FALSE(ok) << bad;
        EXPECT_GE(e.line, 1) << bad;
    }
}

TEST_F(MarkupLayout, EveryBufferKeeps2047BytesAndNeverSplitsACharacter)
{
    std::string long_text(3000, 'x');
    EXPECT_EQ(hypertext.getRuns().size(), 0u);
    layout(long_text.c_str());
    ASSERT_EQ(hypertext.getRuns().size(), 1u);
    EXPECT_EQ(hypertext.getRuns()[0].text.getNumBytesAsUTF8(), 2047u);

    std::string accents;
    for (int i = 0; i < 1500; ++i)
        accents += "\xc3\xa9";  // two bytes each
    // 1500 characters of two bytes make 3000 bytes. The limit of 2047 is odd, so the cut falls
    // back to 1023 whole characters, 2046 bytes.
    layout(("<a href=\"" + accents + "\">" + accents + "</a>").c_str());
    ASSERT_TRUE(ok);
    ASSERT_EQ(hypertext.getLinks().size(), 1u);
    EXPECT_EQ(hypertext.getLinks()[0].action.getNumBytesAsUTF8(), 2046u) << "a whole character less";
    EXPECT_EQ(hypertext.getRuns().back().text.getNumBytesAsUTF8(), 2046u);

    std::string name(600, 'q');
    // The element is stored under 511 letters while the tag has 600, so it is found only if the
    // parser cuts the tag's name to the same length.
    define(std::string(511, 'q').c_str(), "%s", 1, 0, 0, 0);
    layout(("<" + name + ">cut</" + name + ">").c_str());
    EXPECT_TRUE(ok);
    ASSERT_EQ(hypertext.getLinks().size(), 1u) << "tag names are matched cut to 511";
    EXPECT_EQ(hypertext.getLinks()[0].action, "cut");
}

TEST(MarkupText, EscapingWritesNumericReferencesOnce)
{
    // In the second row just the input's own ampersand is replaced; the reference written for it
    // is not escaped again.
    const struct {
        const char *in, *out;
    } cases[] = {
        {"a < b & c > d", "a &#0060; b &#0038; c &#0062; d"},
        {"&#0038;", "&#0038;#0038;"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto &c : cases) {
        char *out = nullptr;
        markup_escapedtext_util(c.in, &out);
        // Even an empty text gives an allocated string, which the caller has to free with
        // sysmem_freeptr.
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.out) << c.in;
        sysmem_freeptr(out);
    }
}

TEST(MarkupText, ColoursAreSixHexDigitsWithOrWithoutAHash)
{
    // 80 in hex is 128, hence 128/255. Three digits, seven digits, letters beyond f and an empty
    // string all fall back to black.
    const struct {
        const char *in;
        double r, g, b;
    } cases[] = {
        {"ff8000", 1, 128 / 255.0, 0}, {"#0000FF", 0, 0, 1}, {"f80", 0, 0, 0}, {"#ff80001", 0, 0, 0},
        {"zz0000", 0, 0, 0},           {"", 0, 0, 0},
    };
    for (const auto &c : cases) {
        const t_jrgba got = markup_parsecolour(c.in);
        EXPECT_NEAR(got.red, c.r, 1e-9) << c.in;
        EXPECT_NEAR(got.green, c.g, 1e-9) << c.in;
        EXPECT_NEAR(got.blue, c.b, 1e-9) << c.in;
        // The fallback is opaque black, not a transparent colour.
        EXPECT_EQ(got.alpha, 1) << c.in;
    }
}

}  // namespace
