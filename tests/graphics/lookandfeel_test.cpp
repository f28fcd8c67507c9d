// The program's look and feel, drawn into toolkit images and read back
// pixel by pixel: popup menus (background, items, separators, icons, ticks,
// submenu arrows, sizes), scroll bar thumbs, bars, tabs, buttons, tick
// boxes and section headers; theme colours given as doubles that are NaN
// or out of range draw as their clamped values. Fonts the machine lacks are
// substituted, so expected text is drawn with the same font objects.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "graphics/colour/jcolor.h"
#include "graphics/display/display.h"
#include "graphics/menu/drawableremapper.h"
#include "graphics/menu/dummybutton.h"
#include "graphics/menu/kivcaretcomponent.h"
#include "graphics/menu/lookandfeel.h"
#include "kiv/hashtab.h"
#include "kiv/symbol.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Opaque background of the test canvases, with three unequal channels. A spot that expects kBg
// says nothing was painted there.
const juce::Colour kBg(0xFF204060);

juce::Image canvas(int w, int h)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    juce::Graphics g(image);
    g.fillAll(kBg);
    return image;
}

// Runs a paint function on a fresh canvas and returns the result. Tests call the look's drawing
// methods through it directly, with no window, then read pixels back with expect_spots, strongest
// or differing_pixels.
juce::Image draw(int w, int h, const std::function<void(juce::Graphics &)> &paint)
{
    juce::Image image = canvas(w, h);
    juce::Graphics g(image);
    paint(g);
    return image;
}

std::string text(juce::Colour c) { return c.toDisplayString(true).toStdString(); }

bool near(juce::Colour a, juce::Colour b, int tolerance)
{
    auto close = [tolerance](int x, int y) { return std::abs(x - y) <= tolerance; };
    return close(a.getAlpha(), b.getAlpha()) && close(a.getRed(), b.getRed()) && close(a.getGreen(), b.getGreen()) &&
           close(a.getBlue(), b.getBlue());
}

// The colour a shape of colour c leaves on the background where it covers
// the given share of a pixel.
juce::Colour on(juce::Colour c, float coverage = 1.0f) { return kBg.overlaidWith(c.withMultipliedAlpha(coverage)); }

// One pixel to check. The default tolerance of 2 takes up the rounding of blended 8-bit channels;
// the cut corner of the rounded menu allows 40, as its pixel may be partly covered.
struct Spot {
    int x, y;
    juce::Colour expected;
    int tolerance = 2;
};

void expect_spots(const juce::Image &image, const std::vector<Spot> &spots, const std::string &what)
{
    for (const Spot &s : spots) {
        const juce::Colour got = image.getPixelAt(s.x, s.y);
        EXPECT_TRUE(near(got, s.expected, s.tolerance))
            << what << " at (" << s.x << ", " << s.y << "): " << text(got) << ", expected " << text(s.expected);
    }
}

// The pixel of the area that differs most from the background.
juce::Colour strongest(const juce::Image &image, juce::Rectangle<int> area)
{
    // Distance is the sum of the red, green and blue differences; alpha is left out. Red on this
    // background scores 223 + 64 + 96 = 383. Starting from -1 takes the first pixel in any case,
    // equal scores keep the earlier pixel, and an area nobody painted returns kBg. The area must
    // lie within the image, since JUCE reads pixels outside it as transparent black, which would
    // outscore the background.
    juce::Colour best = kBg;
    int most = -1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x) {
            const juce::Colour c = image.getPixelAt(x, y);
            const int d = std::abs(c.getRed() - kBg.getRed()) + std::abs(c.getGreen() - kBg.getGreen()) +
                          std::abs(c.getBlue() - kBg.getBlue());
            if (d > most) {
                most = d;
                best = c;
            }
        }
    return best;
}

// Counts pixels where at least one channel is off by more than the tolerance. The loops run over
// a's size, so b must be the same size. Zero means equal up to rounding; tests that expect a count
// above 0 compare two drawings that differ in one argument.
int differing_pixels(const juce::Image &a, const juce::Image &b, int tolerance = 1)
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (!near(a.getPixelAt(x, y), b.getPixelAt(x, y), tolerance))
                ++count;
    return count;
}

// Builds the toolkit first and the look last for each test, and frees them the other way round.
// Theme colours live in a table outside the fixture that outlives the test, so their names are
// recorded and removed afterwards; a leftover would change tests that expect the fallback colours.
class LookAndFeelDrawing : public testing::Test {
protected:
    void SetUp() override
    {
        toolkit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        // Components ask the desktop for its look: never the machine's
        // display of some other program.
        kivapp_guarddisplay();
        lf = std::make_unique<KivLookAndFeel>();
    }
    void TearDown() override
    {
        // A name may appear here twice, when a loop defines it per case, or be gone already
        // through undefine. The delete is then asked for an absent entry and its result is
        // ignored.
        for (t_symbol *name : defined)
            hashtab_delete(jcolor_id2color(), name);
        lf.reset();
        toolkit.reset();
    }

    // The components are passed on as given, without clamping, so NaN and values outside 0 to 1
    // reach the code that draws. Defining a name again replaces its colour for the next case.
    void theme(const char *name, double r, double g, double b, double a = 1.0)
    {
        const t_jrgba c = {r, g, b, a};
        jcolor_new(gensym(name), &c, nullptr, JCOLOR_FLAG_SINGLE, nullptr, nullptr, nullptr);
        defined.push_back(gensym(name));
    }
    void undefine(const char *name) { hashtab_delete(jcolor_id2color(), gensym(name)); }

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> toolkit;
    std::unique_ptr<KivLookAndFeel> lf;
    std::vector<t_symbol *> defined;
};

// ---- Popup menus ------------------------------------------------------------------------------

TEST_F(LookAndFeelDrawing, PopupBackgroundIsRoundedOrSquareAndOutlinedByStyle)
{
    // 95 percent opaque, so the expected pixels are blended with the canvas: red becomes about 32
    // + 0.95 x (198 - 32) = 190.
    const juce::Colour fill(static_cast<juce::uint8>(198), static_cast<juce::uint8>(198),
                            static_cast<juce::uint8>(198), 0.95f);
    // Style 2 draws its outline in the text colour, so a yellow edge cannot be mistaken for the
    // grey fill. Style 1 must show none of it.
    lf->setColour(juce::PopupMenu::textColourId, juce::Colours::yellow);
    struct Case {
        int style;
        std::vector<Spot> spots;
    };
    const std::vector<Case> cases = {
        // The corner of the rounded fill is cut; no outline.
        {1, {{0, 0, kBg, 40}, {20, 15, on(fill)}, {0, 15, on(fill)}, {39, 15, on(fill)}}},
        {2, {{0, 0, juce::Colours::yellow}, {0, 15, juce::Colours::yellow}, {1, 1, on(fill)}, {20, 15, on(fill)}}},
    };
    for (const Case &c : cases) {
        lf->menuStyle = c.style;
        const juce::Image image = draw(40, 30, [&](juce::Graphics &g) { lf->drawPopupMenuBackground(g, 40, 30); });
        expect_spots(image, c.spots, "style " + std::to_string(c.style));
    }
}

TEST_F(LookAndFeelDrawing, ConstructorColoursAndWindowFlags)
{
    EXPECT_EQ(lf->findColour(0x1000601), juce::Colours::grey);
    EXPECT_EQ(lf->findColour(0x1000700), juce::Colours::transparentBlack);
    EXPECT_EQ(lf->findColour(KivLookAndFeel::popupBackgroundColourId),
              juce::Colour(static_cast<juce::uint8>(198), static_cast<juce::uint8>(198), static_cast<juce::uint8>(198),
                           0.95f));
    // Values a new look starts with. Later tests that leave the indent, style or factor alone
    // depend on them.
    EXPECT_EQ(lf->textIndent, 0);
    EXPECT_EQ(lf->menuStyle, 1);
    EXPECT_EQ(lf->lineHeightFactor, 1.5);
    // Style 2 alone lacks the 0x100 bit; styles 0 and 3 get the same flags as style 1.
    const struct {
        int style, flags;
    } cases[] = {{1, 0x40000100}, {2, 0x40000000}, {0, 0x40000100}, {3, 0x40000100}};
    for (const auto &c : cases) {
        lf->menuStyle = c.style;
        EXPECT_EQ(lf->getMenuWindowFlags(), c.flags) << "style " << c.style;
    }
}

TEST_F(LookAndFeelDrawing, SeparatorIsADarkThenALightLineInsetByFiveAndAHalf)
{
    // 11 high: the middle falls on a pixel boundary, so each line fills
    // one row exactly.
    const juce::Image image = draw(100, 11, [&](juce::Graphics &g) {
        // The flags after the area are, in order, separator, active, highlighted, ticked and
        // has-submenu.
        lf->drawPopupMenuItem(g, {0, 0, 100, 11}, true, true, false, false, false, "ignored", "", nullptr, nullptr);
    });
    // The lines run from x 5.5 to 94.5. Columns 5 and 94 are half covered and are not checked; 93
    // is fully covered, while 4 and 95 stay background.
    expect_spots(image,
                 {{50, 5, on(juce::Colour(0x33000000))},
                  {50, 6, on(juce::Colour(0x66FFFFFF))},
                  {93, 5, on(juce::Colour(0x33000000))},
                  {50, 4, kBg},
                  {50, 7, kBg},
                  {4, 5, kBg},
                  {95, 6, kBg}},
                 "separator");
}

TEST_F(LookAndFeelDrawing, HighlightFillsAllButAOnePixelBorderAtFullOpacity)
{
    lf->setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colours::green);
    // Inactive items fade their tick and icon, but the highlight is expected at full strength in
    // both rounds.
    for (bool active : {true, false}) {
        const juce::Image image = draw(60, 20, [&](juce::Graphics &g) {
            lf->drawPopupMenuItem(g, {0, 0, 60, 20}, false, active, true, false, false, "", "", nullptr, nullptr);
        });
        expect_spots(image,
                     {{1, 1, juce::Colours::green},
                      {58, 18, juce::Colours::green},
                      {30, 10, juce::Colours::green},
                      {0, 0, kBg},
                      {59, 19, kBg},
                      {30, 0, kBg}},
                     active ? "active" : "inactive");
    }
}

TEST_F(LookAndFeelDrawing, TickShowsOnlyWithoutIconOutsideStyleTwoAndFadesWhenInactive)
{
    const juce::Colour red = juce::Colours::red;
    struct Case {
        int style;
        bool active;
        juce::Colour strongest;
    };
    // At 0.3 opacity the red channel is about 32 + 0.3 x 223 = 99. Style 2 draws no tick, so the
    // strongest pixel there is the background. The last argument of the call, the item's text
    // colour, also colours the tick.
    const Case cases[] = {{1, true, red}, {1, false, on(red, 0.3f)}, {2, true, kBg}};
    for (const Case &c : cases) {
        lf->menuStyle = c.style;
        const juce::Image image = draw(200, 40, [&](juce::Graphics &g) {
            lf->drawPopupMenuItem(g, {0, 0, 200, 40}, false, c.active, false, true, false, "", "", nullptr, &red);
        });
        // Text indent 0: the tick sits left of x 40.
        const juce::Colour got = strongest(image, {0, 0, 40, 40});
        EXPECT_TRUE(near(got, c.strongest, 3))
            << "style " << c.style << (c.active ? " active" : " inactive") << ": " << text(got);
    }
}

TEST_F(LookAndFeelDrawing, ItemTextStartsAtTheIndentInAFontCappedAtTheHeightOver1Point3)
{
    // x0 is where the text should start: at the item's height with indent 0, otherwise at the
    // indent itself. The font is the smaller of 14 and the height over 1.3; 20 / 1.3 = 15.4 keeps
    // 14.
    struct Case {
        int height, indent, x0;
        float fontHeight;
        const char *shortcut;
    };
    // Item 13 high: a 14 font would not fit, text at 13 / 1.3 = 10.
    const Case cases[] = {{13, 0, 13, 10.0f, ""},
                          {20, 0, 20, 14.0f, ""},
                          {20, 5, 5, 14.0f, ""},
                          {24, 0, 24, 14.0f, "ctrl + K"}};
    const juce::Colour white = juce::Colours::white;
    for (const Case &c : cases) {
        lf->textIndent = c.indent;
        const int w = 160;
        const juce::Image drawn = draw(w, c.height, [&](juce::Graphics &g) {
            lf->drawPopupMenuItem(g, {0, 0, w, c.height}, false, true, false, false, false, "Mixer", c.shortcut,
                                  nullptr, &white);
        });
        const juce::Font font = lf->getPopupMenuFont().withHeight(c.fontHeight);
        // The expected picture repeats the layout by hand. The text's box ends 4 short of the
        // right edge, at x 156; the shortcut's ends 8 short, at 152, in three quarters of the font
        // size (14 gives 10.5) and squeezed to 95 percent. Both use the look's own menu font, so a
        // substituted typeface changes both pictures alike.
        const juce::Image expected = draw(w, c.height, [&](juce::Graphics &g) {
            g.setColour(white);
            g.setFont(font);
            g.drawFittedText("Mixer", c.x0, 0, w - c.x0 - 4, c.height, juce::Justification::centredLeft, 1);
            if (c.shortcut[0]) {
                g.setFont(font.withHeight(c.fontHeight * 0.75f).withHorizontalScale(0.95f));
                g.drawText(c.shortcut, c.x0, 0, w - c.x0 - 8, c.height, juce::Justification::centredRight, true);
            }
        });
        EXPECT_EQ(differing_pixels(drawn, expected), 0) << "height " << c.height << ", indent " << c.indent;
    }
}

TEST_F(LookAndFeelDrawing, IconIsRecolouredAndPlacedByStyleOnlyEverShrunk)
{
    // Both icons are red, a colour no spot expects, so a part left unrecoloured fails. The large
    // one must shrink to the 20 x 20 box; the small one must not grow.
    juce::DrawablePath small;
    small.setPath([] {
        juce::Path p;
        p.addRectangle(0.0f, 0.0f, 10.0f, 10.0f);
        return p;
    }());
    small.setFill(juce::Colours::red);
    juce::DrawablePath big;
    big.setPath([] {
        juce::Path p;
        p.addRectangle(0.0f, 0.0f, 100.0f, 100.0f);
        return p;
    }());
    big.setFill(juce::Colours::red);
    // Passed as the item's text colour, which tints the icon. A highlighted item ignores it for
    // highlightedTextColourId, white here.
    const juce::Colour blue = juce::Colours::blue;
    lf->setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
    lf->setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colours::black);
    struct Case {
        const char *what;
        const juce::Drawable *icon;
        int style, indent;
        bool active, highlighted;
        std::vector<Spot> spots;
    };
    // 24 high: the icon's box is (ix, 2, 20, 20); a 10 x 10 icon stays that
    // size in its middle.
    const std::vector<Case> cases = {
        {"style 1", &small, 1, 0, true, false, {{12, 12, blue}, {4, 12, kBg}, {40, 12, kBg}}},
        {"style 2 at the indent", &small, 2, 30, true, false, {{40, 12, blue}, {12, 12, kBg}}},
        {"inactive", &small, 1, 0, false, false, {{12, 12, on(blue, 0.3f)}}},
        {"highlighted", &small, 1, 0, true, true, {{12, 12, juce::Colours::white}}},
        {"shrunk to its box", &big, 1, 0, true, false, {{3, 3, blue}, {20, 20, blue}, {23, 12, kBg}}},
    };
    // Spot x 4 lies inside the icon's box but outside the 10 wide icon, so enlarging the small
    // icon would fail there. In the second case the box moves to the indent: x 12 is empty and the
    // icon's middle is at 30 + 10 = 40.
    for (const Case &c : cases) {
        lf->menuStyle = c.style;
        lf->textIndent = c.indent;
        // Ticked too: an icon takes the tick's place.
        const juce::Image image = draw(100, 24, [&](juce::Graphics &g) {
            lf->drawPopupMenuItem(g, {0, 0, 100, 24}, false, c.active, c.highlighted, true, false, "", "", c.icon,
                                  &blue);
        });
        expect_spots(image, c.spots, c.what);
    }
    EXPECT_EQ(juce::Colour(small.getFill().colour), juce::Colours::red) << "the item's icon is left as it was";
}

TEST_F(LookAndFeelDrawing, SubmenuArrowSitsSixTenthsOfTheHeightFromTheRight)
{
    const juce::Colour white = juce::Colours::white;
    for (bool sub : {true, false}) {
        const juce::Image image = draw(100, 20, [&](juce::Graphics &g) {
            lf->drawPopupMenuItem(g, {0, 0, 100, 20}, false, true, false, false, sub, "", "", nullptr, &white);
        });
        // x = 100 - 0.6 x 20 = 88; the arrow points right from there.
        expect_spots(image, {{89, 9, sub ? white : kBg}, {89, 10, sub ? white : kBg}, {86, 10, kBg}, {96, 10, kBg}},
                     sub ? "with submenu" : "without");
    }
}

TEST_F(LookAndFeelDrawing, IdealItemSizes)
{
    const juce::Font font = lf->getPopupMenuFont();
    // Whole-number text width at a given font height, measured with the look's menu font so the
    // expected sizes hold with a substituted typeface.
    auto width = [&](float height, const char *t) { return font.withHeight(height).getStringWidth(t); };
    struct Case {
        const char *text;
        bool separator;
        int standard, indent;
        double factor;
        int w, h;
    };
    // Separators are 50 wide and half the standard height, 23 giving 11, or 10 without a positive
    // one. Text items add twice the height with indent 0 (20 gives 40), else twice the indent (5
    // gives 10). A standard height of 20 caps the font at 13.3, while 30 / 1.5 = 20 leaves it at
    // 14. Without a standard height, 14 x 1.5 gives 21 and 14 x 1.4 = 19.6 rounds to 20.
    const Case cases[] = {
        {"", true, 0, 0, 1.5, 50, 10},
        {"", true, 23, 0, 1.5, 50, 11},
        {"", true, -4, 7, 1.5, 50, 10},
        // A standard height caps the font at height / 1.5.
        {"Open", false, 20, 0, 1.5, width(20 / 1.5f, "Open") + 40, 20},
        {"Open", false, 20, 5, 1.5, width(20 / 1.5f, "Open") + 10, 20},
        {"Open", false, 30, 0, 1.5, width(14, "Open") + 60, 30},
        // Without one the height is the font's times the factor, rounded.
        {"Open", false, 0, 0, 1.5, width(14, "Open") + 42, 21},
        {"Open", false, 0, 0, 1.4, width(14, "Open") + 40, 20},
        {"Open", false, -1, 3, 1.5, width(14, "Open") + 6, 21},
    };
    for (const Case &c : cases) {
        lf->textIndent = c.indent;
        lf->lineHeightFactor = c.factor;
        int w = -1, h = -1;
        lf->getIdealPopupMenuItemSize(c.text, c.separator, c.standard, w, h);
        EXPECT_EQ(w, c.w) << c.text << " separator " << c.separator << " standard " << c.standard;
        EXPECT_EQ(h, c.h) << c.text << " separator " << c.separator << " standard " << c.standard;
    }
}

// ---- Scroll bars ------------------------------------------------------------------------------

// A look whose bars fade out when idle.
struct FadingLook : KivLookAndFeel {
    // A fade time above zero makes drawScrollbar treat the bar as fading: it takes the
    // scrollbar_fading_ colours, sets the thumb further left and draws it even when the whole
    // range is visible.
    int getScrollbarFadeOutTime() override { return 1000; }
};

TEST_F(LookAndFeelDrawing, ScrollbarThumbColoursAndPlaces)
{
    FadingLook fading;
    // Greys used while the theme defines no colour: the lighter one when idle, the darker one with
    // the mouse over or the button down.
    const juce::Colour lighter(193, 193, 193), darker(125, 125, 125);
    struct Case {
        const char *what;
        bool fades, over, down;
        int thumb;
        double visible;
        // Defines the theme colours of the case. It runs after the previous case's colours are
        // gone, so a row with an empty function tests the fallback.
        std::function<void()> prepare;
        std::vector<Spot> spots;
    };
    // Vertical, 15 x 100, thumb from 10: not fading, (4, 14, 8, 32);
    // fading, (2, 14, 7, 32).
    const std::vector<Case> cases = {
        {"undefined, idle", false, false, false, 40, 50, [] {}, {{8, 30, lighter}, {2, 30, kBg}, {8, 12, kBg}}},
        {"undefined, over", false, true, false, 40, 50, [] {}, {{8, 30, darker}}},
        {"undefined, down", false, false, true, 40, 50, [] {}, {{8, 30, darker}}},
        {"theme, idle", false, false, false, 40, 50,
         [this] { theme("scrollbar_nonfading_nonmouseover", 1, 0, 0); }, {{8, 30, juce::Colours::red}}},
        {"theme, over", false, true, false, 40, 50,
         [this] { theme("scrollbar_nonfading_mouseover", 0, 0, 1); }, {{8, 30, juce::Colours::blue}}},
        {"theme NaN", false, false, false, 40, 50,
         [this] { theme("scrollbar_nonfading_nonmouseover", kNaN, 0.5, kNaN); },
         {{8, 30, juce::Colour(0, 127, 0)}}},
        {"all visible", false, false, false, 40, 100, [] {}, {{8, 30, kBg}}},
        {"no thumb", false, false, false, 0, 50, [] {}, {{8, 12, kBg}, {8, 30, kBg}}},
        {"fading, idle", true, false, false, 40, 100,
         [this] { theme("scrollbar_fading_nonmouseover", 0, 1, 0); }, {{5, 30, juce::Colours::lime}, {10, 30, kBg}}},
        {"fading, over", true, true, false, 40, 100,
         [this] { theme("scrollbar_fading_mouseover", 1, 1, 0); }, {{5, 30, juce::Colours::yellow}}},
        {"fading, no thumb", true, false, false, 0, 50,
         [this] { theme("scrollbar_fading_nonmouseover", 0, 1, 0); }, {{5, 12, kBg}, {5, 30, kBg}}},
    };
    for (const Case &c : cases) {
        // Colours of the last case would otherwise stay in the shared table and decide the next
        // one. The list is emptied too, so TearDown removes just the final case's names.
        for (t_symbol *name : defined)
            hashtab_delete(jcolor_id2color(), name);
        defined.clear();
        c.prepare();
        KivLookAndFeel &look = c.fades ? fading : *lf;
        juce::ScrollBar bar(true);
        bar.setLookAndFeel(&look);
        bar.setRangeLimits(0.0, 100.0);
        // With 100 of 100 visible there is nothing to scroll: the plain look then draws no thumb,
        // the fading one still does.
        bar.setCurrentRange(0.0, c.visible);
        const juce::Image image = draw(15, 100, [&](juce::Graphics &g) {
            look.drawScrollbar(g, bar, 0, 0, 15, 100, true, 10, c.thumb, c.over, c.down);
        });
        bar.setLookAndFeel(nullptr);
        expect_spots(image, c.spots, c.what);
    }
}

TEST_F(LookAndFeelDrawing, HorizontalThumbSwapsTheAxes)
{
    juce::ScrollBar bar(false);
    bar.setLookAndFeel(lf.get());
    bar.setRangeLimits(0.0, 100.0);
    bar.setCurrentRange(0.0, 50.0);
    const juce::Image image = draw(100, 15, [&](juce::Graphics &g) {
        lf->drawScrollbar(g, bar, 0, 0, 100, 15, false, 10, 40, false, false);
    });
    bar.setLookAndFeel(nullptr);
    const juce::Colour lighter(193, 193, 193);
    // Swapping the axes of the vertical thumb (4, 14, 8, 32) gives (14, 4, 32, 8): x 14 to 46 and
    // y 4 to 12. So (30, 8) is inside, and x 12, y 2 and y 13 are outside.
    expect_spots(image, {{30, 8, lighter}, {30, 2, kBg}, {12, 8, kBg}, {30, 13, kBg}}, "horizontal");
}

// ---- Bars, tabs, buttons ----------------------------------------------------------------------

TEST_F(LookAndFeelDrawing, BarBackgroundWithThemeColoursClampedFromDoubles)
{
    const juce::Colour red = juce::Colours::red, blue = juce::Colours::blue, base(51, 102, 153);
    struct Case {
        const char *what;
        double fill[4];
        bool topLine;
        std::vector<Spot> spots;
    };
    // A line 1 thick at y 1 covers half of rows 0 and 1.
    const std::vector<Case> cases = {
        {"plain", {0.2, 0.4, 0.6, 1}, true,
         {{25, 5, base}, {25, 0, base.interpolatedWith(red, 0.5f)}, {25, 1, base.interpolatedWith(red, 0.5f)},
          {25, 9, base.interpolatedWith(blue, 0.5f)}}},
        {"NaN components", {kNaN, kNaN, kNaN, 1}, true, {{25, 5, juce::Colours::black}}},
        {"NaN alpha", {0.2, 0.4, 0.6, kNaN}, true, {{25, 5, kBg}}},
        {"out of range", {2.0, -1.0, 0.5, 7.0}, true, {{25, 5, juce::Colour(255, 0, 127)}}},
        {"no top line colour", {0.2, 0.4, 0.6, 1}, false, {{25, 0, base}, {25, 4, base}}},
    };
    // Components are clamped before use: NaN becomes 0, 2.0 and 7.0 become 1, -1.0 becomes 0, and
    // 0.5 turns into 127. A NaN alpha thus makes the fill transparent and the canvas shows
    // through.
    for (const Case &c : cases) {
        theme("patcher_inactive_tab", c.fill[0], c.fill[1], c.fill[2], c.fill[3]);
        theme("patcher_tab_bottom_line", 0, 0, 1);
        // The colour has to be removed, not skipped, because the cases before it defined it.
        // Without it row 0 keeps the plain fill.
        if (c.topLine)
            theme("patcher_tab_top_line", 1, 0, 0);
        else
            undefine("patcher_tab_top_line");
        const juce::Image image = draw(50, 10, [&](juce::Graphics &g) { lf->paintBarBackground(g, 50, 10, false, false); });
        expect_spots(image, c.spots, c.what);
    }
}

TEST_F(LookAndFeelDrawing, TabShapesFrontAndBackWithAndWithoutLineColours)
{
    juce::TabbedButtonBar bar(juce::TabbedButtonBar::TabsAtTop);
    bar.setLookAndFeel(lf.get());
    bar.addTab("One", juce::Colours::white, -1);
    bar.addTab("Two", juce::Colours::white, -1);
    bar.setCurrentTabIndex(0, false);
    const juce::Colour active(204, 204, 204), inactive(102, 102, 102), top = juce::Colours::red;
    struct Case {
        const char *what;
        int tab;
        bool lines;
        std::vector<Spot> spots;
    };
    // Lines are centred on the shape's edge, so half of a 1 wide line falls inside and mixes
    // evenly with the tab. The front tab has one on top and none at its right edge; the tab behind
    // has one at the right, in the top line's colour.
    const std::vector<Case> cases = {
        {"front", 0, true, {{30, 10, active}, {30, 0, active.interpolatedWith(top, 0.5f)}, {59, 10, active}}},
        // Behind: a separator at the right edge, x 60, half in column 59.
        {"behind", 1, true, {{30, 10, inactive}, {59, 10, inactive.interpolatedWith(top, 0.5f)}}},
        // No line colours: transparent black, drawn as nothing.
        {"front, no lines", 0, false, {{30, 0, active}, {30, 19, active}}},
        {"behind, no lines", 1, false, {{30, 0, inactive}, {59, 10, inactive}}},
    };
    for (const Case &c : cases) {
        theme("patcher_active_tab", 0.8, 0.8, 0.8);
        theme("patcher_inactive_tab", 0.4, 0.4, 0.4);
        if (c.lines) {
            theme("patcher_tab_top_line", 1, 0, 0);
            theme("patcher_tab_bottom_line", 0, 0, 1);
        } else {
            undefine("patcher_tab_top_line");
            undefine("patcher_tab_bottom_line");
        }
        juce::TabBarButton *button = bar.getTabButton(c.tab);
        ASSERT_NE(button, nullptr);
        juce::Path shape;
        shape.addRectangle(0.0f, 0.0f, 60.0f, 20.0f);
        const juce::Image image = draw(60, 20, [&](juce::Graphics &g) {
            lf->fillTabButtonShape(*button, g, shape, false, false);
        });
        expect_spots(image, c.spots, c.what);
    }
    bar.setLookAndFeel(nullptr);
}

TEST_F(LookAndFeelDrawing, TabBestWidthIsTheTextPlusThirtyAndAtLeastSixtyUnlessOneLetter)
{
    juce::TabbedButtonBar bar(juce::TabbedButtonBar::TabsAtTop);
    const juce::Font font("Lucida Grande", 13.6f, juce::Font::bold);
    // Names are trimmed before measuring, so "  W  " counts as one letter. A single letter takes
    // its width plus 30 even below 60; "Ab" is raised to 60; the long name exceeds 60 and takes
    // its width plus 30.
    const struct {
        const char *name;
        int expected;
    } cases[] = {
        {"A", font.getStringWidth("A") + 30},
        {"  W  ", font.getStringWidth("W") + 30},
        {"Ab", 60},
        {"Patcher Inspector Window", font.getStringWidth("Patcher Inspector Window") + 30},
    };
    for (const auto &c : cases) {
        bar.addTab(c.name, juce::Colours::white, -1);
        juce::TabBarButton *button = bar.getTabButton(bar.getNumTabs() - 1);
        EXPECT_EQ(lf->getTabButtonBestWidth(*button, 20), c.expected) << '"' << c.name << '"';
    }
    EXPECT_LT(font.getStringWidth("A") + 30, 60) << "the one-letter case must be the narrow one";
    // Should this fail, the "Ab" case would no longer test the minimum, since its natural width
    // would reach 60 by itself.
    EXPECT_LT(font.getStringWidth("Ab") + 30, 60);
}

TEST_F(LookAndFeelDrawing, ButtonOutlineByEnabledStateMouseAndConnectedEdges)
{
    theme("kivwindow_posttext", 1, 1, 1);
    const juce::Colour white = juce::Colours::white;
    struct Case {
        const char *what;
        bool enabled, over;
        int connected;
        std::vector<Spot> spots;
    };
    // 100 x 25, in no window (inactive): outline (0.5, 2.5, 99, 20), its
    // left side straight around row 12.
    const std::vector<Case> cases = {
        {"enabled", true, false, 0,
         {{0, 12, on(white, 0.85f)}, {99, 12, on(white, 0.85f)}, {50, 12, kBg}, {0, 2, kBg}, {1, 12, kBg}}},
        {"disabled", false, false, 0, {{0, 12, on(white, 0.5f)}}},
        // Over: inset by half a pixel more, 2 thick.
        {"over", true, true, 0, {{0, 12, on(white, 0.85f)}, {1, 12, on(white, 0.85f)}, {2, 12, kBg}}},
        // Connected on the left: sharp corners there.
        {"connected left", true, false, juce::Button::ConnectedOnLeft, {{0, 2, on(white, 0.85f)}}},
        // Connected on the right: one pixel wider, its right side past the
        // edge, the top running sharp into the corner.
        {"connected right", true, false, juce::Button::ConnectedOnRight, {{99, 2, on(white, 0.85f)}, {99, 12, kBg}}},
    };
    // A 1 wide stroke centred on x 0.5 fills column 0 exactly, and one at 99.5 fills column 99.
    // With the mouse over, the stroke is 2 wide and centred on x 1, filling columns 0 and 1. That
    // is why full coverage can be expected at these spots. At rounded corners (0, 2) stays empty;
    // a connected left side makes the corner sharp and fills it.
    for (const Case &c : cases) {
        juce::TextButton button("b");
        button.setBounds(0, 0, 100, 25);
        button.setEnabled(c.enabled);
        button.setConnectedEdges(c.connected);
        const juce::Image image = draw(100, 25, [&](juce::Graphics &g) {
            // The background colour passed in, red, must not show: the middle of the button stays
            // canvas.
            lf->drawButtonBackground(g, button, juce::Colours::red, c.over, false);
        });
        expect_spots(image, c.spots, c.what);
    }
}

TEST_F(LookAndFeelDrawing, TickBoxOutlineAndTick)
{
    juce::ToggleButton toggle("t");
    // Two colours tell the parts apart: the outline takes the disabled tick colour, blue, and the
    // tick takes red.
    toggle.setColour(juce::ToggleButton::tickColourId, juce::Colours::red);
    toggle.setColour(juce::ToggleButton::tickDisabledColourId, juce::Colours::blue);
    for (bool ticked : {true, false}) {
        const juce::Image image = draw(30, 30, [&](juce::Graphics &g) {
            lf->drawTickBox(g, toggle, 0.5f, 0.5f, 20.0f, 20.0f, ticked, true, false, false);
        });
        expect_spots(image, {{0, 10, juce::Colours::blue}, {25, 10, kBg}}, ticked ? "ticked" : "not ticked");
        // This area lies inside the outline, so its strongest pixel belongs to the tick, or is the
        // background when there is none.
        const juce::Colour inside = strongest(image, {5, 6, 12, 10});
        EXPECT_TRUE(near(inside, ticked ? juce::Colours::red : kBg, 3)) << text(inside);
    }
    // A box too small for the tick's margins draws its outline and no tick
    // of negative size.
    const juce::Image tiny = draw(10, 10, [&](juce::Graphics &g) {
        lf->drawTickBox(g, toggle, 0.5f, 0.5f, 6.0f, 6.0f, true, true, false, false);
    });
    EXPECT_NE(strongest(tiny, {0, 0, 10, 10}), kBg);
    // Blue ink can lower the red channel from the background's 32 but not raise it, so a higher
    // value would mean tick colour.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_LE(tiny.getPixelAt(x, y).getRed(), kBg.getRed()) << "tick colour at " << x << ", " << y;
}

TEST_F(LookAndFeelDrawing, TableHeaderLinesAndSortTriangles)
{
    theme("toolbar_background_active", 0.8, 0.8, 0.8);
    theme("toolbar_enabled_on", 0, 0, 1);
    const juce::Colour base(204, 204, 204), blue = juce::Colours::blue;
    juce::TableHeaderComponent header;
    // Columns of 60 and 40 end at 60 and 100, so their lines fall on x 59 and 99. The header is
    // 120 wide, which leaves plain background past the last one.
    header.addColumn("Name", 1, 60);
    header.addColumn("Size", 2, 40);
    header.setBounds(0, 0, 120, 20);
    const juce::Image background = draw(120, 20, [&](juce::Graphics &g) { lf->drawTableHeaderBackground(g, header); });
    // White at 0.2 over 204 gives about 204 + 0.2 x 51 = 214.
    const juce::Colour line = base.overlaidWith(juce::Colours::white.withAlpha(0.2f));
    // A line under all, and one at each visible column's right edge - 1.
    expect_spots(background,
                 {{30, 10, base}, {30, 19, line}, {59, 10, line}, {99, 10, line}, {60, 10, base}, {110, 10, base}},
                 "background");

    struct Case {
        const char *what;
        int flags;
        bool down;
        std::vector<Spot> spots;
    };
    // Column 60 x 20: s = 6, x = 54 - 7.5 = 46.5; forwards the apex is at
    // y 8 and the base at 12, backwards the other way round.
    const std::vector<Case> cases = {
        {"unsorted", 0, false, {{49, 11, kBg}, {30, 10, kBg}}},
        {"forwards", 0x20, false, {{49, 11, blue}, {49, 7, kBg}, {45, 11, kBg}}},
        {"backwards", 0x40, false, {{49, 8, blue}, {49, 13, kBg}}},
        {"down", 0, true, {{30, 2, base}, {59, 19, base}}},
    };
    // The direction is read from which rows are filled near the middle column 49: wide at row 11
    // for forwards, at row 8 for backwards. With the button down and no sorting, the column is
    // filled with the base colour, while otherwise the canvas shows.
    for (const Case &c : cases) {
        const juce::Image image = draw(60, 20, [&](juce::Graphics &g) {
            lf->drawTableHeaderColumn(g, header, "", 1, 60, 20, false, c.down, c.flags);
        });
        expect_spots(image, c.spots, c.what);
    }
}

TEST_F(LookAndFeelDrawing, RowItemPlacesIconsAndTextAfterThem)
{
    theme("kivwindow_posttext", 1, 1, 1);
    juce::Image icon(juce::Image::ARGB, 8, 8, true);
    icon.clear(icon.getBounds(), juce::Colours::red);
    juce::Image second(juce::Image::ARGB, 8, 8, true);
    second.clear(second.getBounds(), juce::Colours::lime);
    const juce::Font font(13.0f);
    // Black is set as the current colour before the call, and the rows come out with a black
    // background. A null second image means one icon.
    auto row = [&](const juce::Image &first, const juce::Image *other, const juce::String &name,
                   const juce::String &description, bool dash) {
        return draw(200, 20, [&](juce::Graphics &g) {
            g.setColour(juce::Colours::black);
            lf->paintRowItem(g, 200, 20, false, false, font, first, other, name, description, dash);
        });
    };
    const juce::Image both = row(icon, &second, "", "", false);
    // At its own size the 8 x 8 icon covers x 18 to 25 and y 4 to 11, so the two red spots are its
    // opposite corners.
    expect_spots(both, {{18, 4, juce::Colours::red}, {25, 11, juce::Colours::red}, {36, 4, juce::Colours::lime},
                        {30, 15, juce::Colours::black}},
                 "icons at 18 and 36");
    const juce::Image none = row({}, nullptr, "", "", false);
    expect_spots(none, {{18, 4, juce::Colours::black}}, "an invalid icon is not drawn");
    // The name starts at 36 with one icon, at 54 with two.
    const juce::Image named = row(icon, nullptr, "Name", "", false);
    // strongest measures from the canvas colour: black scores 32 + 64 + 96 = 192 and white text
    // 573, so black as the answer means no solid white pixel in the strip. Columns 27 to 35 lie
    // between the icon and the text.
    EXPECT_EQ(strongest(named, {27, 0, 9, 20}), juce::Colours::black) << "no text before 36";
    EXPECT_NE(strongest(named, {36, 0, 20, 20}), juce::Colours::black);
    const juce::Image named2 = row(icon, &second, "Name", "", false);
    EXPECT_EQ(strongest(named2, {45, 0, 9, 20}), juce::Colours::black) << "no text before 54";
    // The description follows the name's width, with or without the dash.
    EXPECT_GT(differing_pixels(row(icon, nullptr, "Name", "about", true), row(icon, nullptr, "Name", "about", false)),
              0);
    EXPECT_EQ(differing_pixels(row(icon, nullptr, "Name", "", true), row(icon, nullptr, "Name", "", false)), 0)
        << "no description, no dash";
}

TEST_F(LookAndFeelDrawing, TabTextColourByFrontAndMouse)
{
    juce::TabbedButtonBar bar(juce::TabbedButtonBar::TabsAtTop);
    bar.setLookAndFeel(lf.get());
    bar.addTab("MMM", juce::Colours::white, -1);
    bar.addTab("MMM", juce::Colours::white, -1);
    bar.setCurrentTabIndex(0, false);
    theme("patcher_tab_text_active", 1, 0, 0);
    theme("patcher_tab_text_inactive", 0, 0, 0.5);
    const juce::Colour behind(0, 0, 127);
    struct Case {
        const char *what;
        int tab;
        bool over, down;
        juce::Colour strongest;
    };
    // The front tab ignores the mouse. Behind, over and down both brighten the inactive colour by
    // the same 0.37.
    const Case cases[] = {{"front", 0, false, false, juce::Colours::red},
                          {"front, over", 0, true, false, juce::Colours::red},
                          {"behind", 1, false, false, behind},
                          {"behind, over", 1, true, false, behind.brighter(0.37f)},
                          {"behind, down", 1, false, true, behind.brighter(0.37f)}};
    for (const Case &c : cases) {
        juce::TabBarButton *button = bar.getTabButton(c.tab);
        button->setBounds(0, 0, 80, 24);
        const juce::Image image =
            draw(80, 24, [&](juce::Graphics &g) { lf->drawTabButtonText(*button, g, c.over, c.down); });
        // Partly covered edge pixels lie between text and canvas, so the strongest one comes
        // nearest to the text's full colour.
        const juce::Colour got = strongest(image, image.getBounds());
        EXPECT_TRUE(near(got, c.strongest, 3)) << c.what << ": " << text(got) << ", expected " << text(c.strongest);
    }
    bar.setLookAndFeel(nullptr);
}

TEST_F(LookAndFeelDrawing, WindowBorderIsARoundedOutlineAsThickAsTheBorderTop)
{
    juce::ResizableWindow window("w", false);
    const juce::Image image = draw(100, 80, [&](juce::Graphics &g) {
        lf->drawResizableWindowBorder(g, 100, 80, juce::BorderSize<int>(4), window);
    });
    // Centred on (2, 2, 96, 76), 4 thick: the straight sides fill 0..3.
    const juce::Colour grey = juce::Colours::darkgrey;
    // The outline's outer edge meets the image on all sides: 98 + 2 = 100 across and 78 + 2 = 80
    // down, so x 99 and y 79 are grey. The rounding leaves the corner pixel as canvas.
    expect_spots(image, {{0, 40, grey}, {3, 40, grey}, {4, 40, kBg}, {99, 40, grey}, {50, 0, grey}, {50, 79, grey},
                         {50, 40, kBg}, {0, 0, kBg, 2}},
                 "border");
}

// ---- Section headers --------------------------------------------------------------------------

TEST_F(LookAndFeelDrawing, SectionHeaderRightTextGivesWayToALongTitle)
{
    theme("toolbar_disabled_active", 0, 0, 0);
    theme("toolbar_enabled_off", 1, 1, 1);
    const juce::Font font(14.0f);
    auto header = [&](const juce::String &title, const juce::String &right, bool open) {
        return draw(200, 20, [&](juce::Graphics &g) {
            lf->paintSectionHeader(g, 200, 20, false, title, true, open, font, right, true);
        });
    };
    const juce::String longTitle = "A title long enough to reach the right";
    // Confirms that this title really reaches the right text with the font at hand: it starts at x
    // 23 and must pass 195 less the right text's width. With a narrower font the next check would
    // be meaningless.
    ASSERT_GT(font.getStringWidth(longTitle) + 23, 200 - font.getStringWidth("12 items") - 5);
    EXPECT_EQ(differing_pixels(header(longTitle, "12 items", true), header(longTitle, "", true)), 0)
        << "a title reaching the right text's place draws alone";
    EXPECT_GT(differing_pixels(header("Short", "12 items", true), header("Short", "", true)), 0);
    EXPECT_EQ(differing_pixels(header("Short", "12 items", false), header("Short", "", false)), 0)
        << "closed, there is no right text";
    EXPECT_GT(differing_pixels(header("Short", "", true), header("Short", "", false)), 0)
        << "the triangle turns";
}

TEST_F(LookAndFeelDrawing, HeaderBackgroundGradientLinesAndDarkerVariant)
{
    for (bool darker : {false, true}) {
        // JUCE's darker(0.4) divides the channels by 1.4, so the border's 153 becomes 109.
        auto shade = [darker](juce::Colour c) { return darker ? c.darker(0.4f) : c; };
        // A header among a list's rows paints its own area only.
        const juce::Image image =
            draw(40, 30, [&](juce::Graphics &g) { lf->fillHeaderBackground(g, 40, 21, darker, true); });
        // Rows 0 and 20 are the border lines of the 21 high header; rows 1 and 19 are close to the
        // two ends of the gradient, hence their wider tolerance. Rows 21 and 29 belong to the
        // canvas beneath and must stay as they were.
        expect_spots(image,
                     {{10, 0, shade(juce::Colour(153, 153, 153))},
                      {10, 20, shade(juce::Colour(153, 153, 153))},
                      {10, 1, shade(juce::Colour(236, 237, 250)), 4},
                      {10, 19, shade(juce::Colour(189, 192, 212)), 4},
                      {10, 21, kBg},
                      {10, 29, kBg}},
                     darker ? "darker" : "plain");
    }
}

// ---- Small parts ------------------------------------------------------------------------------

TEST_F(LookAndFeelDrawing, SliderTextBoxColoursFollowTheSlider)
{
    for (auto style : {juce::Slider::LinearBar, juce::Slider::LinearHorizontal}) {
        juce::Slider slider(style, juce::Slider::TextBoxBelow);
        slider.setColour(juce::Slider::textBoxTextColourId, juce::Colours::red);
        slider.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::green);
        slider.setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::blue);
        std::unique_ptr<juce::Label> label(lf->createSliderTextBox(slider));
        // With a bar slider the label is see-through and its editor 70 percent opaque; with the
        // other style both take the slider's background colour as it is.
        const bool bar = style == juce::Slider::LinearBar;
        EXPECT_EQ(label->getName(), "n");
        EXPECT_TRUE(label->getText().isEmpty());
        EXPECT_EQ(label->getJustificationType(), juce::Justification::centred);
        EXPECT_EQ(label->getFont().getHeight(), 14.0f);
        EXPECT_EQ(label->findColour(juce::Label::textColourId), juce::Colours::red);
        EXPECT_EQ(label->findColour(juce::Label::backgroundColourId),
                  bar ? juce::Colours::transparentBlack : juce::Colours::green);
        EXPECT_EQ(label->findColour(juce::Label::outlineColourId), juce::Colours::blue);
        EXPECT_EQ(label->findColour(juce::TextEditor::textColourId), juce::Colours::red);
        EXPECT_EQ(label->findColour(juce::TextEditor::backgroundColourId),
                  juce::Colours::green.withAlpha(bar ? 0.7f : 1.0f));
        EXPECT_EQ(label->findColour(juce::TextEditor::outlineColourId), juce::Colours::blue);
    }
}

TEST_F(LookAndFeelDrawing, CaretIsOnePixelWideAndTheMissingItemsButtonIsInert)
{
    std::unique_ptr<juce::CaretComponent> caret(lf->createCaretComponent(nullptr));
    ASSERT_NE(dynamic_cast<KivCaretComponent *>(caret.get()), nullptr);
    // The requested width of 7 is replaced by 1; position and height are kept.
    caret->setCaretPosition({10, 5, 7, 14});
    EXPECT_EQ(caret->getBounds(), juce::Rectangle<int>(10, 5, 1, 14));

    juce::Toolbar toolbar;
    std::unique_ptr<juce::Button> button(lf->createToolbarMissingItemsButton(toolbar));
    ASSERT_NE(dynamic_cast<DummyButton *>(button.get()), nullptr);
    EXPECT_EQ(button->getName(), "DummyToolbarMissingItemsButton");
    EXPECT_FALSE(button->getWantsKeyboardFocus());
    button->setBounds(0, 0, 20, 20);
    const juce::Image painted = draw(20, 20, [&](juce::Graphics &g) { button->paintEntireComponent(g, true); });
    EXPECT_EQ(differing_pixels(painted, canvas(20, 20), 0), 0) << "it draws nothing";
}

TEST_F(LookAndFeelDrawing, SansSerifMapsToTheToolkitsDefaultSansSerif)
{
    const juce::Font asked("Sans Serif", 12.0f, juce::Font::bold);
    const juce::Font sans(juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::bold);
    juce::Typeface::Ptr got = lf->getTypefaceForFont(asked);
    // The qualified call skips the override under test and asks the base class directly for the
    // default sans serif.
    juce::Typeface::Ptr expected = lf->LookAndFeel_V1::getTypefaceForFont(sans);
    ASSERT_NE(got, nullptr);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(got->getName(), expected->getName());
    EXPECT_EQ(got->getStyle(), expected->getStyle());
}

TEST(DrawableRemapper, MapsEveryVisibleColourToOneAndLeavesTheSourceAlone)
{
    juce::ScopedJuceInitialiser_GUI toolkit;
    juce::DrawableComposite icon;
    // The composite deletes its children when it is destroyed, so these raw pointers need no
    // delete and stay usable as long as icon lives.
    auto *filled = new juce::DrawablePath();
    juce::Path square;
    square.addRectangle(0.0f, 0.0f, 10.0f, 10.0f);
    filled->setPath(square);
    filled->setFill(juce::ColourGradient(juce::Colours::red, 0, 0, juce::Colours::yellow, 10, 10, false));
    filled->setStrokeFill(juce::Colours::black);
    auto *hidden = new juce::DrawablePath();
    hidden->setPath(square);
    // An invisible fill must stay invisible: mapping it to green would make a hidden shape appear.
    hidden->setFill(juce::Colours::transparentBlack);
    auto *image = new juce::DrawableImage();
    juce::Image pixels(juce::Image::ARGB, 2, 1, true);
    pixels.setPixelAt(0, 0, juce::Colours::red);
    // Half transparent, to show that the mapping replaces the colour and keeps the alpha.
    pixels.setPixelAt(1, 0, juce::Colours::blue.withAlpha(0.5f));
    image->setImage(pixels);
    icon.addAndMakeVisible(filled);
    icon.addAndMakeVisible(hidden);
    icon.addAndMakeVisible(image);

    DrawableRemapper unchanged(icon);
    std::unique_ptr<juce::Drawable> same(unchanged.createRemappedCopy());
    ASSERT_NE(same, nullptr);
    auto *sameFilled = dynamic_cast<juce::DrawablePath *>(same->getChildComponent(0));
    ASSERT_NE(sameFilled, nullptr);
    EXPECT_TRUE(sameFilled->getFill().isGradient()) << "no colour set: a plain copy";

    DrawableRemapper remapper(icon);
    remapper.setSingleMapColor(juce::Colours::green);
    std::unique_ptr<juce::Drawable> copy(remapper.createRemappedCopy());
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->getNumChildComponents(), 3);
    auto *f = dynamic_cast<juce::DrawablePath *>(copy->getChildComponent(0));
    auto *h = dynamic_cast<juce::DrawablePath *>(copy->getChildComponent(1));
    auto *i = dynamic_cast<juce::DrawableImage *>(copy->getChildComponent(2));
    ASSERT_TRUE(f && h && i);
    EXPECT_EQ(f->getFill().colour, juce::Colours::green);
    EXPECT_FALSE(f->getFill().isGradient());
    EXPECT_EQ(f->getStrokeFill().colour, juce::Colours::green);
    EXPECT_TRUE(h->getFill().isInvisible()) << "what never showed stays hidden";
    EXPECT_EQ(i->getImage().getPixelAt(0, 0), juce::Colours::green);
    EXPECT_TRUE(near(i->getImage().getPixelAt(1, 0), juce::Colours::green.withAlpha(0.5f), 1));
    EXPECT_TRUE(filled->getFill().isGradient()) << "the source is not touched";
    EXPECT_EQ(image->getImage().getPixelAt(0, 0), juce::Colours::red);
}

TEST(KivLookAndFeelShared, IsTheDesktopsDefaultUntilDeleted)
{
    juce::ScopedJuceInitialiser_GUI toolkit;
    kivapp_guarddisplay();
    ASSERT_EQ(KivLookAndFeel::getShared(), nullptr);
    KivLookAndFeel::makeShared();
    KivLookAndFeel *shared = KivLookAndFeel::getShared();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), shared);
    juce::TextButton button;
    EXPECT_EQ(&button.getLookAndFeel(), shared);
    // A second call keeps the existing look, so pointers taken earlier stay valid.
    KivLookAndFeel::makeShared();
    EXPECT_EQ(KivLookAndFeel::getShared(), shared) << "one instance";
    KivLookAndFeel::deleteShared();
    EXPECT_EQ(KivLookAndFeel::getShared(), nullptr);
    EXPECT_EQ(dynamic_cast<KivLookAndFeel *>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    // The button was made while the shared look was the default. It looks its look up at each call
    // rather than storing it, so after the deletion it finds the toolkit's own.
    EXPECT_EQ(dynamic_cast<KivLookAndFeel *>(&button.getLookAndFeel()), nullptr);
    KivLookAndFeel::deleteShared();  // nothing left: nothing done
}

}  // namespace
