// Popup menus: the items a menu is built of (colours clamped, NaN as 0;
// shortcut texts; icons; submenus that outlive their source), the colours
// and fonts the styles write, the shared highlight hook, every show call
// answering 0 without a display, and on a display (a private Xvfb with
// openbox) where each show call places the menu, the zoom, the item shown
// highlighted, the hook hearing the pointer pass over the items, and the
// item a click chooses.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "graphics/colour/jcolor.h"
#include "graphics/draw/jgraphics_internal.h"
#include "graphics/menu/jpopupmenu_internal.h"
#include "graphics/text/jfont_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/hashtab.h"
#include "kiv/jgraphics.h"
#include "kiv/jsvg.h"
#include "kiv/jpatcherapi.h"
#include "kiv/object.h"
#include "tests/support/console_sink.h"
#include "tests/support/ondisplay.h"
#include "tests/toolkit/messageloop.h"

namespace {

using kivtest::open_menu;
using kivtest::serve_until;

// Input that breaks careless conversion: comparisons with NaN are false, so a plain clamp can let
// it through, and 1e300 does not fit an integer type.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kHuge = 1e300;

// The items of a menu as the toolkit holds them.
std::vector<const juce::PopupMenu::Item *> items_of(const juce::PopupMenu &menu)
{
    // The pointers refer to items inside the menu. They are good only while the menu lives and is
    // not changed, so fetch them again after a clear or an add. The iterator does not enter
    // submenus; a submenu counts as one item here.
    std::vector<const juce::PopupMenu::Item *> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        items.push_back(&it.getItem());
    return items;
}

// Lets unique_ptr release a menu through the library's own call instead of delete.
struct MenuDeleter {
    void operator()(t_jpopupmenu *m) const { jpopupmenu_destroy(m); }
};
using Menu = std::unique_ptr<t_jpopupmenu, MenuDeleter>;

Menu new_menu() { return Menu(jpopupmenu_create()); }

TEST(JPopupMenu, ItemColoursAreClampedRoundedAndNaNCountsAsZero)
{
    struct Case {
        t_jrgba given;
        juce::uint32 argb;
    };
    const std::vector<Case> cases{
        {{1, 0, 0, 1}, 0xFFFF0000},
        {{1.5, 0.5, -0.2, 1}, 0xFFFF8000},  // 127.5 rounds up
        {{kNaN, kNaN, kNaN, kNaN}, 0x00000000},
        {{kHuge, -kHuge, 0.2, 0.5}, 0x80FF0033},
        {{0.002, 0.001, 0, 1}, 0xFF010000},
    };
    Menu menu = new_menu();
    // Numbers start at 1, because the toolkit uses 0 for nothing chosen. The cast only satisfies
    // the call's parameter type, which is not const.
    for (size_t i = 0; i < cases.size(); ++i)
        jpopupmenu_additem(menu.get(), static_cast<int>(i + 1), "item", const_cast<t_jrgba *>(&cases[i].given), 0,
                           0, nullptr);
    // The two flags are ticked and disabled, in that order. The second is the reverse of the
    // toolkit's isEnabled, which is why it is expected false below.
    jpopupmenu_additem(menu.get(), 99, "plain", nullptr, 1, 1, nullptr);
    const auto items = items_of(menu->menu);
    ASSERT_EQ(items.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(items[i]->colour.getARGB(), cases[i].argb) << "case " << i;
    // No colour given: the menu's text colour applies; flags as given.
    EXPECT_EQ(items.back()->colour, juce::Colour());
    EXPECT_TRUE(items.back()->isTicked);
    EXPECT_FALSE(items.back()->isEnabled);
    EXPECT_TRUE(items[0]->isEnabled);
    EXPECT_FALSE(items[0]->isTicked);
}

TEST(JPopupMenu, SetColorsSkipsATransparentColourAndWritesTheOthers)
{
    Menu menu = new_menu();
    JPopupMenuLookAndFeel &look = menu->lookandfeel;
    const juce::Colour before(0xFF123456);
    // Plants a recognisable colour first, so that a skipped write can be told from one that
    // happened to store the default.
    look.setColour(kPopupBackgroundColourId, before);
    // The order is text, background, highlighted text, highlighted background. The background has
    // alpha 0 and is left alone; the last colour has NaN taken as 0 and 2 held at 1, which gives
    // pure blue.
    jpopupmenu_setcolors(menu.get(), {1, 0, 0, 1}, {1, 1, 1, 0}, {0, 1, 0, 1}, {kNaN, 0, 2, 1});
    EXPECT_EQ(look.findColour(juce::PopupMenu::textColourId).getARGB(), 0xFFFF0000u);
    EXPECT_EQ(look.findColour(kPopupBackgroundColourId), before);
    EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedTextColourId).getARGB(), 0xFF00FF00u);
    EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedBackgroundColourId).getARGB(), 0xFF0000FFu);

    t_jrgba header = {0, 0, 1, 1};
    jpopupmenu_setheadercolor(menu.get(), &header);
    EXPECT_EQ(look.findColour(juce::PopupMenu::headerTextColourId).getARGB(), 0xFF0000FFu);
}

TEST(JPopupMenu, AShortcutShowsTheLastCharacterWithTheCommandKey)
{
    struct Case {
        const char *shortcut;
        std::string shown;
    };
    // Whatever stands before the last character is ignored, so a whole menu label works as well as
    // a single letter. The letter is shown as a capital. An empty or null shortcut leaves the
    // description empty.
    const std::vector<Case> cases{
        {"k", "shortcut: ctrl + K"},
        {"whatever comes before k", "shortcut: ctrl + K"},
        {"Save 1", "shortcut: ctrl + 1"},
        {"", ""},
        {nullptr, ""},
    };
    Menu menu = new_menu();
    // The items share the number 1, which does no harm because they are looked up by position and
    // none is chosen.
    for (const auto &c : cases)
        jpopupmenu_additemwithshortcut(menu.get(), 1, "Item", nullptr, 0, 0, nullptr, nullptr, c.shortcut);
    const auto items = items_of(menu->menu);
    ASSERT_EQ(items.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(items[i]->shortcutKeyDescription.toStdString(), cases[i].shown) << i;

    // The last character, not the last byte: "é" is two bytes in UTF-8.
    jpopupmenu_clear(menu.get());
    EXPECT_TRUE(items_of(menu->menu).empty());
    jpopupmenu_additemwithshortcut(menu.get(), 1, "Item", nullptr, 0, 0, nullptr, nullptr, "caf\xc3\xa9");
    // The toolkit names a key beyond ASCII by its code: U+00E9, where the
    // last byte would be 0xA9.
    EXPECT_EQ(items_of(menu->menu).front()->shortcutKeyDescription.toStdString(), "shortcut: ctrl + #e9");
}

TEST(JPopupMenu, AnIconIsTheSurfacesImageUnlessEmptyAndTheSvgOnlyWithoutASurface)
{
    // Eight pixels wide, against four for the SVG, so the width found on the item tells which of
    // the two supplied the icon.
    t_jsurface *painted = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 8, 8);
    ASSERT_NE(painted, nullptr);
    t_jsurface empty;  // holds no image
    t_jsvg *svg = jsvg_create_from_xmlstring(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"><rect width=\"4\" height=\"4\"/></svg>");
    ASSERT_NE(svg, nullptr);
    Menu menu = new_menu();
    // The first two items are given a surface and the SVG. A surface with an image wins; an empty
    // surface still counts as given, so the item ends up with no icon and does not fall back to
    // the SVG.
    jpopupmenu_additemwithshortcut(menu.get(), 1, "surface", nullptr, 0, 0, painted, svg, nullptr);
    jpopupmenu_additemwithshortcut(menu.get(), 2, "empty surface", nullptr, 0, 0, &empty, svg, nullptr);
    jpopupmenu_additemwithshortcut(menu.get(), 3, "svg", nullptr, 0, 0, nullptr, svg, nullptr);
    jpopupmenu_additemwithshortcut(menu.get(), 4, "none", nullptr, 0, 0, nullptr, nullptr, nullptr);
    const auto items = items_of(menu->menu);
    ASSERT_EQ(items.size(), 4u);
    auto *image = dynamic_cast<juce::DrawableImage *>(items[0]->image.get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getImage().getWidth(), 8);
    EXPECT_EQ(items[1]->image, nullptr);
    ASSERT_NE(items[2]->image, nullptr);
    // The SVG must arrive as some other drawable than an image, which shows that it was not turned
    // into pixels or mixed up with the surface.
    EXPECT_EQ(dynamic_cast<juce::DrawableImage *>(items[2]->image.get()), nullptr);
    EXPECT_EQ(items[3]->image, nullptr);
    jsvg_destroy(svg);
    jgraphics_surface_destroy(painted);
}

TEST(JPopupMenu, ASubmenuIsCopiedAndOutlivesItsSource)
{
    Menu menu = new_menu();
    t_jpopupmenu *sub = jpopupmenu_create();
    jpopupmenu_additem(sub, 10, "Ten", nullptr, 0, 0, nullptr);
    // The last argument disables the entry, so the same submenu is added once enabled and once
    // disabled.
    jpopupmenu_addsubmenu(menu.get(), "More", sub, 0);
    jpopupmenu_addsubmenu(menu.get(), "Off", sub, 1);
    jpopupmenu_addsubmenu(menu.get(), "Nothing", nullptr, 0);  // ignored
    // The source is destroyed before anything is looked at. The inner items read below must
    // therefore belong to a copy made by addsubmenu.
    jpopupmenu_destroy(sub);
    jpopupmenu_addseperator(menu.get());
    jpopupmenu_addheader(menu.get(), "Header");
    const auto items = items_of(menu->menu);
    // Five calls add four items: More, Off, the separator and the header. The null submenu leaves
    // no trace, not even a disabled entry.
    ASSERT_EQ(items.size(), 4u);
    ASSERT_NE(items[0]->subMenu, nullptr);
    EXPECT_TRUE(items[0]->isEnabled);
    EXPECT_FALSE(items[1]->isEnabled);
    const auto inner = items_of(*items[0]->subMenu);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0]->itemID, 10);
    EXPECT_EQ(inner[0]->text, "Ten");
    EXPECT_TRUE(items[2]->isSeparator);
    EXPECT_TRUE(items[3]->isSectionHeader);
    EXPECT_EQ(items[3]->text, "Header");
    jpopupmenu_destroy(nullptr);  // ignored
}

TEST(JPopupMenu, AFixedWidthOnlyEverWidensItems)
{
    Menu menu = new_menu();
    JPopupMenuLookAndFeel &look = menu->lookandfeel;
    int plainw = 0, plainh = 0, sepw = 0, seph = 0;
    // Measured before any fixed width is set, these sizes are the yardstick for the cases below.
    // The second argument tells separators from ordinary items.
    look.getIdealPopupMenuItemSize("A longer item text", false, 0, plainw, plainh);
    look.getIdealPopupMenuItemSize("", true, 0, sepw, seph);
    // Keeps plainw − 5 positive, so that the case meant to be narrower than the text is not
    // mistaken for the 0 that leaves widths as they are.
    ASSERT_GT(plainw, 10);
    struct Case {
        int fixed;
        int width;      // of the item
        int separator;  // of a separator
    };
    // The fixed width acts as a minimum. At plainw − 5 the text item stays as wide as its text,
    // while a separator narrower than that is widened; at plainw + 100 both take the fixed width.
    const std::vector<Case> cases{
        {0, plainw, sepw},
        {plainw - 5, plainw, std::max(sepw, plainw - 5)},
        {plainw + 100, plainw + 100, plainw + 100},
    };
    for (const auto &c : cases) {
        jpopupmenu_setfixedwidth(menu.get(), c.fixed);
        int w = 0, h = 0;
        look.getIdealPopupMenuItemSize("A longer item text", false, 0, w, h);
        EXPECT_EQ(w, c.width) << c.fixed;
        EXPECT_EQ(h, plainh) << "the height stays";
        look.getIdealPopupMenuItemSize("", true, 0, w, h);
        EXPECT_EQ(w, c.separator) << c.fixed;
        EXPECT_EQ(h, seph);
    }
}

TEST(JPopupMenu, SetFontCopiesTheFontsToolkitFont)
{
    Menu menu = new_menu();
    // A new menu starts with a bold font 14 high, well apart from the italic 20 set below, so the
    // change cannot go unnoticed.
    EXPECT_TRUE(menu->lookandfeel.getPopupMenuFont().isBold());
    EXPECT_EQ(menu->lookandfeel.getPopupMenuFont().getHeight(), 14.0f);
    t_jfont *font = jfont_create("Arial", JGRAPHICS_FONT_SLANT_ITALIC, JGRAPHICS_FONT_WEIGHT_NORMAL, 20);
    ASSERT_NE(font, nullptr);
    jpopupmenu_setfont(menu.get(), font);
    // The expected font is copied out before jfont_destroy. The look and feel is asked only after
    // that, so it must hold a copy of its own.
    const juce::Font expected = font->font;
    jfont_destroy(font);  // not kept
    EXPECT_EQ(menu->lookandfeel.getPopupMenuFont(), expected);
    jpopupmenu_setfont(menu.get(), nullptr);  // ignored
    EXPECT_EQ(menu->lookandfeel.getPopupMenuFont(), expected);
}

// The five theme colours of the menus, taken out for a test and put back
// afterwards: records last for the whole run, and the program's theme may
// define these.
class MenuThemeColours : public testing::Test {
protected:
    static constexpr const char *kNames[5] = {"menu_background", "menu_text", "menu_headertext",
                                              "menu_highlighted_background", "menu_highlighted_text"};
    void SetUp() override
    {
        for (int i = 0; i < 5; ++i) {
            void *record = nullptr;
            // The record is taken out of the table but not freed; the pointer in saved is the way
            // back to it. Names that were not defined stay null in saved.
            if (hashtab_lookup(jcolor_id2color(), gensym(kNames[i]), &record) == 0 && record) {
                saved[i] = record;
                hashtab_chuckkey(jcolor_id2color(), gensym(kNames[i]));
            }
        }
    }
    void TearDown() override
    {
        for (int i = 0; i < 5; ++i) {
            // The test's own record goes first, so that it is freed and does not linger when the
            // saved one takes its name again. Names that had no record before are left undefined.
            undefine(kNames[i]);
            if (saved[i])
                hashtab_store(jcolor_id2color(), gensym(kNames[i]), saved[i]);
        }
    }
    static void define(const char *name, t_jrgba colour)
    {
        // The same colour is passed twice, so whichever of the two is consulted, the test sees the
        // value it defined.
        jcolor_new(gensym(name), &colour, &colour, JCOLOR_FLAG_SINGLE, nullptr, nullptr, nullptr);
    }
    static void undefine(const char *name)
    {
        // The record leaves the table before it is freed, so the table never points at freed
        // memory. A name that is not defined is passed over, which lets TearDown call this for the
        // whole list.
        void *record = nullptr;
        if (hashtab_lookup(jcolor_id2color(), gensym(name), &record) == 0 && record) {
            hashtab_chuckkey(jcolor_id2color(), gensym(name));
            object_free(record);
        }
    }

    void *saved[5] = {};
};

TEST_F(MenuThemeColours, TheDarkStyleRepeatsTheColourBeforeAnUndefinedOne)
{
    // Theme colours truncate red, green and blue (0.5 is 127, not 128);
    // alpha goes to the toolkit as a fraction, which rounds it.
    define("menu_text", {0.5, 0.5, 0.5, 1});
    // NaN counts as 0 and 2 is held at 1, giving 00FFFF. The alpha of 0.5 is 127.5 and rounds to
    // 128, hence the leading 80.
    define("menu_highlighted_background", {kNaN, 1, 2, 0.5});
    struct Case {
        const t_jrgba *header;
        juce::uint32 background, text, headertext, highlightedbackground, highlightedtext;
    };
    const t_jrgba red = {1, 0, 0, 1};
    // Read each row from left to right. The background is undefined with nothing before it and
    // stays 0; the header text repeats the text colour, unless a header colour is passed; the
    // highlighted text repeats the highlighted background. Passing a header colour must not change
    // the columns after it.
    const std::vector<Case> cases{
        {nullptr, 0x00000000, 0xFF7F7F7F, 0xFF7F7F7F, 0x8000FFFF, 0x8000FFFF},
        {&red, 0x00000000, 0xFF7F7F7F, 0xFFFF0000, 0x8000FFFF, 0x8000FFFF},
    };
    for (const auto &c : cases) {
        DarkStylePopupMenu menu(0, c.header);
        JPopupMenuLookAndFeel &look = menu.getJPopupMenuLookAndFeel();
        EXPECT_EQ(look.findColour(kPopupBackgroundColourId).getARGB(), c.background);
        EXPECT_EQ(look.findColour(juce::PopupMenu::textColourId).getARGB(), c.text);
        EXPECT_EQ(look.findColour(juce::PopupMenu::headerTextColourId).getARGB(), c.headertext);
        EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedBackgroundColourId).getARGB(),
                  c.highlightedbackground);
        EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedTextColourId).getARGB(), c.highlightedtext);
    }
    // Font size 0 is the 10.5 font.
    DarkStylePopupMenu zero(0, nullptr), explicit105(10.5, nullptr), other(20, nullptr);
    EXPECT_EQ(zero.getJPopupMenuLookAndFeel().font, explicit105.getJPopupMenuLookAndFeel().font);
    // The comparison with size 20 shows that the size does reach the font; otherwise the equality
    // of 0 and 10.5 would prove nothing.
    EXPECT_NE(zero.getJPopupMenuLookAndFeel().font, other.getJPopupMenuLookAndFeel().font);
    EXPECT_TRUE(zero.getJPopupMenuLookAndFeel().font.isBold());
}

TEST_F(MenuThemeColours, TheStandardStyles)
{
    define("menu_text", {1, 0, 0, 1});
    define("menu_highlighted_text", {0, 1, 0, 1});
    // menu_background and menu_highlighted_background undefined: kept.
    Menu menu = new_menu();
    JPopupMenuLookAndFeel &look = menu->lookandfeel;
    const juce::Colour background(0xFF010203);
    // menu_background is not defined in this test, so this planted colour has to survive the style
    // call. That differs from the dark style, where an undefined colour is overwritten.
    look.setColour(kPopupBackgroundColourId, background);

    // The arguments after the menu are the style, the text indent and the font size. A size of 0
    // picks the style's own: 10.5 for style 1 and 9.5 for style 2.
    jpopupmenu_setstandardstyle(menu.get(), 1, 0, 0);
    EXPECT_EQ(look.findColour(juce::PopupMenu::textColourId).getARGB(), 0xFFFF0000u);
    EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedTextColourId).getARGB(), 0xFF00FF00u);
    EXPECT_EQ(look.findColour(kPopupBackgroundColourId), background);
    EXPECT_EQ(look.menuStyle, 1);
    EXPECT_EQ(look.textIndent, 0);
    EXPECT_EQ(look.lineHeightFactor, 1.5);
    EXPECT_EQ(look.font, jfont_make(systemfontname(), 0, 1, 10.5));
    // The height is answered as a whole number, with the fraction cut off rather than rounded.
    EXPECT_EQ(jpopupmenu_standardstyle_fontheight(0),
              static_cast<long>(jfont_make(systemfontname(), 0, 1, 10.5).getHeight()));

    jpopupmenu_setstandardstyle(menu.get(), 2, 7, 0);
    EXPECT_EQ(look.menuStyle, 2);
    EXPECT_EQ(look.textIndent, 7);
    EXPECT_EQ(look.lineHeightFactor, 1.4);
    EXPECT_EQ(look.font, jfont_make("Harlund Sans Medium", 0, 0, 9.5));
    EXPECT_FALSE(look.font.isBold());

    // Any other style changes nothing and says so.
    kivtest::ConsoleSink console;
    jpopupmenu_setstandardstyle(menu.get(), 3, 12, 30);
    EXPECT_TRUE(console.contains("no menu style 3 defined")) << testing::PrintToString(console.texts());
    // Neither the indent of 12 nor the size of 30 may have been taken over. An unknown style has
    // to be turned down before anything is written, leaving style 2 complete.
    EXPECT_EQ(look.menuStyle, 2);
    EXPECT_EQ(look.textIndent, 7);
    EXPECT_EQ(look.font, jfont_make("Harlund Sans Medium", 0, 0, 9.5));
}

TEST(JPopupMenu, TheHookIsOneInstanceAndSilentWithoutAFunction)
{
    JPopupMenuCallback &hook = JPopupMenuCallback::get();
    // get() and the static instance must name the same object, since the hook is shared by the
    // menus of the whole program.
    EXPECT_EQ(&hook, JPopupMenuCallback::instance);
    EXPECT_EQ(&JPopupMenuCallback::get(), &hook);
    // Called while no function is set: it has to return quietly.
    hook.mouseOverMenuItem("nobody hears this", 1, true, false, false, nullptr);

    struct Heard {
        std::vector<std::string> log;
    } heard;
    hook.userdata = &heard;
    // The hook stores a plain function pointer, so the lambda cannot capture. The log reaches it
    // through userdata instead.
    hook.function = [](void *data, const char *text, int id, bool enabled, bool ticked, bool separator,
                       juce::Component *) {
        static_cast<Heard *>(data)->log.push_back(std::string(text) + " " + std::to_string(id) +
                                                  (enabled ? " enabled" : "") + (ticked ? " ticked" : "") +
                                                  (separator ? " separator" : ""));
    };
    hook.mouseOverMenuItem(juce::String::fromUTF8("caf\xc3\xa9"), 7, true, true, false, nullptr);
    // The hook outlives this test and heard does not. Leaving either pointer set would let a later
    // menu call into a dead local.
    hook.function = nullptr;
    hook.userdata = nullptr;
    // The text arrives as the same UTF-8 bytes that went in. Enabled and ticked were true and
    // separator false, so just the first two words follow the number.
    EXPECT_EQ(heard.log, std::vector<std::string>{"caf\xc3\xa9 7 enabled ticked"});
}

// Without a display every show call answers 0 at once, whatever it is
// given.
TEST(JPopupMenu, WithoutADisplayEveryShowAnswersZero)
{
    // The rest relies on this. With a display, a show call would open a real menu and wait in its
    // modal loop, and nobody here would dismiss it.
    ASSERT_FALSE(jpopupmenu_hasdisplay());
    Menu menu = new_menu();
    jpopupmenu_additem(menu.get(), 1, "One", nullptr, 0, 0, nullptr);
    // The options pack two numbers: the upper 32 bits hold the item to show, −1 for none, and the
    // lower 32 bits hold the flags, 0 by default. Shifting right by 32 brings back the −1.
    EXPECT_EQ(jpopupmenu_default_options(), static_cast<t_atom_long>(0xFFFFFFFF00000000ULL));
    EXPECT_EQ(jpopupmenu_default_options() >> 32, -1);
    for (double v : {0.0, kNaN, kHuge, -kHuge}) {
        EXPECT_EQ(jpopupmenu_popup(menu.get(), {v, v}, 1), 0);
        EXPECT_EQ(jpopupmenu_popup_centered(menu.get(), {v, v}, 1), 0);
        EXPECT_EQ(jpopupmenu_popup_belowrect(menu.get(), {v, v, v, v}, 1), 0);
        EXPECT_EQ(jpopupmenu_popup_aboverect(menu.get(), {v, v, v, v}, 1), 0);
        EXPECT_EQ(jpopupmenu_popup_leftofpt(menu.get(), 1, 1, {v, v}), 0);
    }
    // A null box and a null view are accepted here, and so is a null menu below. Closing the menus
    // when none is open must be harmless too.
    EXPECT_EQ(jpopupmenu_popup_nearbox(menu.get(), nullptr, nullptr, 1), 0);
    EXPECT_EQ(jpopupmenu_popup_nearbox_with_options(menu.get(), nullptr, nullptr, jpopupmenu_default_options()), 0);
    EXPECT_EQ(jpopupmenu_popup_abovebox(menu.get(), nullptr, nullptr, 10, 1), 0);
    EXPECT_EQ(jpopupmenu_popup(nullptr, {1, 1}, 0), 0);
    jpopupmenu_closeall();
}

// ---- On a display --------------------------------------------------------------------------

// A stand-in box (a "patching_rect") and a stand-in view: canvas point
// (x, y) is screen point (x + 100, y + 200) times nothing; its zoom
// factor an attribute.
struct t_standin {
    t_object ob;
    double rect[4];
    double zoomfactor;
};

void standin_canvastoscreen(t_standin *, double cx, double cy, long *sx, long *sy)
{
    *sx = static_cast<long>(cx) + 100;
    *sy = static_cast<long>(cy) + 200;
}

t_kivclass *standin_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<t_standin>::make<nullptr, nullptr>("jpopupmenutest_standin");
        // A_CANT marks a method called directly with C arguments, here two doubles and two result
        // pointers, not one reachable by a typed message.
        b.addmethod<standin_canvastoscreen, A_CANT>("canvastoscreen");
        // Both attributes are described by their offset in t_standin, so whoever asks for
        // patching_rect or zoomfactor reads the fields straight from the struct. Changing a
        // field's type means changing the type named here as well.
        class_addattr(b.klass(), attr_offset_array_new("patching_rect", gensym("float64"), 4, 0, nullptr, nullptr,
                                                       0, offsetof(t_standin, rect)));
        class_addattr(b.klass(), attr_offset_new("zoomfactor", gensym("float64"), 0, nullptr, nullptr,
                                                 offsetof(t_standin, zoomfactor)));
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

t_standin *new_standin(t_rect rect, double zoom)
{
    // The class was made without a constructor function, so the fields are filled in by hand after
    // the allocation. The caller frees the result with object_free.
    auto *x = static_cast<t_standin *>(object_alloc(standin_class()));
    x->rect[0] = rect.x;
    x->rect[1] = rect.y;
    x->rect[2] = rect.width;
    x->rect[3] = rect.height;
    x->zoomfactor = zoom;
    return x;
}

// Runs the action on the main thread once a menu is open, inside the
// show call's modal loop; the action answers whether it is done (then the
// menus are dismissed).
class WhileShown : private juce::Timer {
public:
    // Must be created before the show call, which does not return until the menu is gone. The
    // timer then fires inside that call's modal loop every 5 ms or so and looks for the menu.
    explicit WhileShown(std::function<bool(juce::Component &)> act) : action(std::move(act)) { startTimer(5); }
    // The timer has to be stopped here, before the members go, as a late callback would use an
    // action that no longer exists.
    ~WhileShown() override { stopTimer(); }
    // Stays false when no menu appeared or the action never finished, so a test can tell that its
    // measurements were taken.
    bool ran = false;

private:
    void timerCallback() override
    {
        // No menu yet, or an action that answers false, simply means another try at the next tick.
        juce::Component *menu = open_menu();
        if (!menu || !action(*menu))
            return;
        ran = true;
        stopTimer();
        // Dismissing ends the modal loop, so the show call returns with nothing chosen.
        juce::PopupMenu::dismissAllActiveMenus();
    }
    std::function<bool(juce::Component &)> action;
};

// Has to match the highlighted background passed to setcolors in SetUp, because highlighted rows
// are found by this colour.
const juce::Colour kHighlight(0xFFFF0000);

class JPopupMenuOnDisplay : public kivtest::OnDisplayTest {
protected:
    void SetUp() override
    {
        kivtest::OnDisplayTest::SetUp();
        // Without a session there is no display to drive. The base class has dealt with that
        // already, and nothing below may touch input or menus.
        if (!session)
            return;
        menu = new_menu();
        // The three items differ in their flags so that the hook test can tell them apart: One is
        // ticked, Two is disabled, Three is plain.
        jpopupmenu_additem(menu.get(), 1, "One", nullptr, 1, 0, nullptr);
        jpopupmenu_additem(menu.get(), 2, "Two", nullptr, 0, 1, nullptr);
        jpopupmenu_additem(menu.get(), 3, "Three", nullptr, 0, 0, nullptr);
        // A highlighted row is pure red, everything else something else.
        jpopupmenu_setcolors(menu.get(), {0, 0, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 0, 0, 1});
        menu->lookandfeel.setColour(juce::PopupMenu::backgroundColourId, juce::Colours::white);
        // The pointer away from where menus open, which would highlight
        // the item under it.
        input().move(5, 5);
        // The move goes through the display and arrives later. Waiting until the toolkit reports
        // 5, 5 keeps a test from opening its menu while the old position still counts.
        serve_until([] { return juce::Desktop::getMousePosition() == juce::Point<int>(5, 5); });
    }
    void TearDown() override
    {
        if (session) {
            // Order matters: ask for the menus to close, wait until none is open, and only then
            // destroy the menu whose look and feel they draw with. The display session is given up
            // last, by the base class.
            jpopupmenu_closeall();
            serve_until([] { return open_menu() == nullptr; });
            menu.reset();
        }
        kivtest::OnDisplayTest::TearDown();
    }

    // The bounds on the screen of the menu a show call opens.
    juce::Rectangle<int> bounds_of(const std::function<int()> &showcall)
    {
        juce::Rectangle<int> bounds;
        // The watcher is set up first, because showcall blocks until it dismisses the menu. The
        // bounds are copied while the menu is open, and the dismissal is why the call must answer
        // 0.
        WhileShown watch([&](juce::Component &m) {
            bounds = m.getScreenBounds();
            return true;
        });
        EXPECT_EQ(showcall(), 0);
        EXPECT_TRUE(watch.ran);
        return bounds;
    }

    // The rows (1-based) drawn highlighted, found by their red.
    static std::vector<int> highlighted_rows(juce::Component &m) { return kivtest::menu_rows_in(m, kHighlight); }

    Menu menu;
};

TEST_F(JPopupMenuOnDisplay, EachShowCallPlacesTheMenuWhereItSays)
{
    int w = 0, h = 0;
    menu->menu.getSize(w, h);
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);

    // 300.4 and 299.6 both round to 300. The menu opens beneath an area one pixel high at that
    // point, so its top is at 301 and not 300.
    const auto below = bounds_of([&] { return jpopupmenu_popup(menu.get(), {300.4, 299.6}, 0); });
    EXPECT_EQ(below.getTopLeft(), juce::Point<int>(300, 301)) << "under the 1 x 1 area at the rounded point";

    // Centred applies to the height only: the middle is at 400, while the left edge stays at the
    // given x of 300.
    const auto centred = bounds_of([&] { return jpopupmenu_popup_centered(menu.get(), {300, 400}, 0); });
    EXPECT_EQ(centred.getY(), 400 - h / 2) << "the middle at the point's height";
    EXPECT_EQ(centred.getX(), 300);

    // The area is 300, 300 with a height of 20, so the menu's top left corner is at 300, 320.
    const auto rect = bounds_of([&] { return jpopupmenu_popup_belowrect(menu.get(), {300, 300, 50, 20}, 0); });
    EXPECT_EQ(rect.getTopLeft(), juce::Point<int>(300, 320));

    const auto left = bounds_of([&] { return jpopupmenu_popup_leftofpt(menu.get(), 0, 0, {800, 500}); });
    EXPECT_EQ(left.getX(), 800 - w) << "the left edge at x - w";
    EXPECT_EQ(left.getY(), 500 - h / 2) << "the top at y - h/2";

    // NaN and huge points show the menu somewhere on the screen.
    for (double v : {kNaN, kHuge, -kHuge}) {
        // Where the menu lands is left open. What counts is that the show call works and the whole
        // menu stays within the 1920 by 1080 screen.
        const auto odd = bounds_of([&] { return jpopupmenu_popup(menu.get(), {v, v}, 0); });
        EXPECT_TRUE(juce::Rectangle<int>(0, 0, 1920, 1080).contains(odd)) << v << " " << odd.toString();
    }
}

TEST_F(JPopupMenuOnDisplay, BesideABoxOfAView)
{
    t_standin *box = new_standin({50, 300, 80, 20}, 1);
    t_standin *view = new_standin({}, 1);
    const int boxleft = 50 + 100, boxtop = 300 + 200;

    const auto near = bounds_of([&] {
        return jpopupmenu_popup_nearbox(menu.get(), &box->ob, &view->ob, 0);
    });
    EXPECT_EQ(near.getTopLeft(), juce::Point<int>(boxleft, boxtop + 20)) << "below the box";

    int h = 0, w = 0;
    menu->menu.getSize(w, h);
    const auto above = bounds_of([&] {
        return jpopupmenu_popup_abovebox(menu.get(), &box->ob, &view->ob, 10, 0);
    });
    // An offset of 10 moves the menu by 20 from the left edge of the box: 150 + 20 = 170.
    EXPECT_EQ(above.getX(), boxleft + 20) << "the offset counts twice";
    EXPECT_EQ(above.getBottom(), boxtop) << "above the box";
    object_free(box);
    object_free(view);
}

TEST_F(JPopupMenuOnDisplay, WithTheZoomOptionTheMenuIsScaledWithTheView)
{
    t_standin *box = new_standin({50, 300, 80, 20}, 1);
    // The view is zoomed by 2, but the menu may grow only when the zoom option is set. The call
    // with default options is the counter-check.
    t_standin *view = new_standin({}, 2);
    auto native_size = [&](t_atom_long options) {
        std::string geometry;
        WhileShown watch([&](juce::Component &m) {
            // The size is asked of the native window, which shows what is really on the screen. A
            // component's own bounds could hide a scale applied on top of them.
            const kivtest::ScreenRect shown = input().geometry(kivtest::window_of(m));
            geometry = std::to_string(shown.width) + "x" + std::to_string(shown.height);
            return true;
        });
        EXPECT_EQ(jpopupmenu_popup_nearbox_with_options(menu.get(), &box->ob, &view->ob, options), 0);
        return geometry;
    };
    int w = 0, h = 0;
    menu->menu.getSize(w, h);
    const t_atom_long zoom = jpopupmenu_default_options() | JPOPUPMENU_OPTION_ZOOM;
    // rfind with start position 0 finds the text only at the very beginning, so an answer of 0
    // means the geometry starts with the expected size. The size without zoom comes from the menu
    // itself.
    EXPECT_EQ(native_size(jpopupmenu_default_options()).rfind(std::to_string(w) + "x" + std::to_string(h), 0), 0u);
    EXPECT_EQ(native_size(zoom).rfind(std::to_string(2 * w) + "x" + std::to_string(2 * h), 0), 0u);
    object_free(box);
    object_free(view);
}

TEST_F(JPopupMenuOnDisplay, OnlyTheNearBoxCallsInStyleTwoShowTheItemHighlighted)
{
    t_standin *box = new_standin({50, 300, 80, 20}, 1);
    t_standin *view = new_standin({}, 1);
    auto rows_of = [&](const std::function<int()> &showcall) {
        // Starts as −1, a row that cannot exist. If no menu opens, the result is then not mistaken
        // for an empty list, which several checks below expect.
        std::vector<int> rows{-1};
        WhileShown watch([&](juce::Component &m) {
            rows = highlighted_rows(m);
            return true;
        });
        showcall();
        return rows;
    };
    // The number 3 goes into the upper 32 bits, as the options expect. The lower half stays 0, so
    // no flags are set.
    const t_atom_long item3 = static_cast<t_atom_long>(3) << 32;
    auto nearbox = [&] { return jpopupmenu_popup_nearbox(menu.get(), &box->ob, &view->ob, 3); };
    auto options3 = [&] { return jpopupmenu_popup_nearbox_with_options(menu.get(), &box->ob, &view->ob, item3); };
    auto defaults = [&] {
        return jpopupmenu_popup_nearbox_with_options(menu.get(), &box->ob, &view->ob, jpopupmenu_default_options());
    };
    auto point = [&] { return jpopupmenu_popup(menu.get(), {300, 300}, 3); };
    // Naming item 3 has no visible effect while the menu is in style 1. The same call in style 2,
    // below, highlights row 3.
    EXPECT_EQ(rows_of(nearbox), std::vector<int>{}) << "style 1";
    jpopupmenu_setstandardstyle(menu.get(), 2, 0, 0);
    EXPECT_EQ(rows_of(nearbox), std::vector<int>{3});
    EXPECT_EQ(rows_of(options3), std::vector<int>{3});
    EXPECT_EQ(rows_of(defaults), std::vector<int>{}) << "the default options name no item";
    // The point call names item 3 as well, in style 2, and still nothing may be highlighted:
    // naming an item works only for menus shown beside a box.
    EXPECT_EQ(rows_of(point), std::vector<int>{}) << "only beside a box";
    object_free(box);
    object_free(view);
}

// The rows of the open menus, the main menu's first, each row's bounds on
// the screen, separators included. Main thread only.
using MenuRows = std::vector<std::vector<juce::Rectangle<int>>>;

MenuRows menu_rows()
{
    MenuRows now;
    // open_menu(n) answers null past the last open menu, which ends the loop. Index 0 is the main
    // menu and index 1 a submenu opened from it.
    for (int n = 0; juce::Component *m = open_menu(n); ++n) {
        now.emplace_back();
        for (int i = 0; i < m->getNumChildComponents(); ++i)
            now.back().push_back(m->getChildComponent(i)->getScreenBounds());
    }
    return now;
}

void move_to(kivtest::InputDriver &input, juce::Point<int> p) { input.move(p.x, p.y); }

// The pointer moving over the items tells the hook of each newly
// highlighted one, once, with its text, number and flags; the program has
// no active window, and the menu stays open all the same.
TEST_F(JPopupMenuOnDisplay, TheHookHearsEachNewlyHighlightedItemOnce)
{
    // The hook writes the log while the script that drives the pointer polls its length, so each
    // access during the run goes through the lock.
    struct Heard {
        std::mutex lock;
        std::vector<std::string> items;
    } heard;
    JPopupMenuCallback &hook = JPopupMenuCallback::get();
    hook.userdata = &heard;
    hook.function = [](void *data, const char *text, int id, bool enabled, bool ticked, bool, juce::Component *c) {
        auto *h = static_cast<Heard *>(data);
        std::lock_guard<std::mutex> hold(h->lock);
        h->items.push_back(std::string(text) + " " + std::to_string(id) + (enabled ? " enabled" : "") +
                           (ticked ? " ticked" : "") + (c ? "" : " without component"));
    };
    // Builds a condition for wait that holds once at least n items were heard. n is captured by
    // value because it is a parameter of count, gone by the time the condition is called; heard
    // lives in the test and can be captured by reference.
    auto count = [&](size_t n) {
        return [&, n]() {
            std::lock_guard<std::mutex> hold(heard.lock);
            return heard.items.size() >= n;
        };
    };
    kivtest::ModalDriver driver(session->display());
    const int chosen = driver.run([&] { return jpopupmenu_popup(menu.get(), {400, 300}, 0); },
                                  [&](kivtest::InputDriver &input) {
                                      MenuRows rows;
                                      // The rows are gathered inside the condition, not directly
                                      // in the script, because menu_rows may run on the main
                                      // thread only. If the menu never shows its three rows, the
                                      // script gives up and the checks after the run fail.
                                      if (!driver.wait([&] {
                                              rows = menu_rows();
                                              return !rows.empty() && rows[0].size() >= 3;
                                          }))
                                          return;
                                      move_to(input, rows[0][0].getCentre());
                                      // Waits until One has been heard before moving on. A quick
                                      // second move could otherwise replace the first, and One
                                      // would be missing from the log.
                                      driver.wait(count(1));
                                      // The same item again: nothing new.
                                      move_to(input, rows[0][0].getCentre() + juce::Point<int>(3, 1));
                                      // The pointer goes from One to Three in one move without
                                      // stopping on Two, so Two is not expected in the log.
                                      move_to(input, rows[0][2].getCentre());
                                      driver.wait(count(2));
                                  },
                                  true);
    // The hook is shared by the whole program and heard is a local, so both pointers are cleared
    // as soon as the run is over.
    hook.function = nullptr;
    hook.userdata = nullptr;
    EXPECT_EQ(chosen, 0) << "dismissed";
    // Two entries, although the pointer moved three times: the small move within One must not
    // report it again.
    EXPECT_EQ(heard.items, (std::vector<std::string>{"One 1 enabled ticked", "Three 3 enabled"}));
}

// A click on an item chooses it, however soon after the move it comes (a
// script's tool clicks at once), in a program with no active window.
TEST_F(JPopupMenuOnDisplay, AClickOnAnItemChoosesIt)
{
    kivtest::ModalDriver driver(session->display());
    const int chosen = driver.run([&] { return jpopupmenu_popup(menu.get(), {400, 300}, 0); },
                                  [&](kivtest::InputDriver &input) {
                                      MenuRows rows;
                                      if (!driver.wait([&] {
                                              rows = menu_rows();
                                              return !rows.empty() && rows[0].size() >= 3;
                                          }))
                                          return;
                                      move_to(input, rows[0][2].getCentre());
                                      // The click follows the move at once, with no wait for the
                                      // highlight. That is the point of the test, so do not add a
                                      // wait here.
                                      input.click();
                                  },
                                  false);
    // The answer is the item's number. Row index 2 is Three, which was added with the number 3.
    EXPECT_EQ(chosen, 3);
}

TEST_F(JPopupMenuOnDisplay, AClickInASubmenuChoosesItsItem)
{
    Menu more = new_menu();
    jpopupmenu_additem(more.get(), 10, "Ten", nullptr, 0, 0, nullptr);
    // The separator takes up a row of its own. The main menu then has five rows, and More is at
    // index 4.
    jpopupmenu_addseperator(menu.get());
    jpopupmenu_addsubmenu(menu.get(), "More", more.get(), 0);
    kivtest::ModalDriver driver(session->display());
    const int chosen = driver.run([&] { return jpopupmenu_popup(menu.get(), {400, 300}, 0); },
                                  [&](kivtest::InputDriver &input) {
                                      // One, Two, Three, the separator, More.
                                      MenuRows rows;
                                      if (!driver.wait([&] {
                                              rows = menu_rows();
                                              return !rows.empty() && rows[0].size() >= 5;
                                          }))
                                          return;
                                      const juce::Rectangle<int> item = rows[0][4];
                                      move_to(input, item.getCentre());
                                      // Resting on More opens the submenu after a while. Both
                                      // conditions are needed: a second menu has to exist and its
                                      // rows have to be there before rows[1][0] can be read.
                                      if (!driver.wait([&] {
                                              rows = menu_rows();
                                              return rows.size() >= 2 && !rows[1].empty();
                                          }))
                                          return;
                                      // Along the item's row first, into the submenu,
                                      // so that the pointer never crosses another item.
                                      const juce::Rectangle<int> ten = rows[1][0];
                                      // Goes sideways at the height of More until 10 pixels into
                                      // the submenu, and only then to the height of Ten. A slanted
                                      // path could touch another item of the main menu and close
                                      // the submenu.
                                      move_to(input, {ten.getX() + 10, item.getCentreY()});
                                      move_to(input, ten.getCentre());
                                      input.click();
                                  },
                                  false);
    // The show call of the main menu answers with the submenu item's own number, 10.
    EXPECT_EQ(chosen, 10);
}

}  // namespace
