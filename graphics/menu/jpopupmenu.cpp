// Popup menus for plug-ins and the program: building, styling and the
// modal showing at a point, beside a rectangle or beside a box.
#include "graphics/menu/jpopupmenu_internal.h"

#include <climits>
#include <cmath>
#include <new>

#include "graphics/colour/jcolor.h"
#include "graphics/display/display.h"
#include "graphics/draw/jgraphics_internal.h"
#include "graphics/text/jfont_internal.h"
#include "graphics/text/jsvg_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"

namespace {

constexpr int kTextColourId = juce::PopupMenu::textColourId;                                // 0x1000600
constexpr int kHeaderTextColourId = juce::PopupMenu::headerTextColourId;                    // 0x1000601
constexpr int kHighlightedTextColourId = juce::PopupMenu::highlightedTextColourId;          // 0x1000800
constexpr int kHighlightedBackgroundColourId = juce::PopupMenu::highlightedBackgroundColourId;  // 0x1000900

// lookandfeel.cpp writes these same ids as plain numbers, so a toolkit whose ids had moved would
// leave the two files colouring different things. The build stops here instead.
static_assert(kTextColourId == 0x1000600 && kHeaderTextColourId == 0x1000601 &&
              kHighlightedTextColourId == 0x1000800 && kHighlightedBackgroundColourId == 0x1000900);

// Screen coordinates stay within half the integer range: the toolkit adds
// positions and sizes (a right edge, a bottom), and those sums must not
// overflow either. NaN counts as 0.
constexpr double kCoordinateLimit = 1 << 30;

// Both infinities come out as the limit of their sign. The limit itself, 1073741824, fits in an
// int, so the casts in the two helpers below are defined for whatever a plug-in passes.
double clamp_coordinate(double v)
{
    // A NaN is the one value unequal to itself. It would fail both range tests below and come out
    // unchanged, and converting it to an integer is undefined.
    if (!(v == v))
        return 0;
    return v < -kCoordinateLimit ? -kCoordinateLimit : (v > kCoordinateLimit ? kCoordinateLimit : v);
}

// Clamping comes before the conversion, since lround has no defined result for a value outside
// long. 10.6 gives 11 here and 10 in truncate_coordinate; -10.6 gives -11 and -10. Caller-supplied
// screen points are rounded, while the nearbox calls truncate a box's geometry.
int round_coordinate(double v) { return static_cast<int>(std::lround(clamp_coordinate(v))); }
int truncate_coordinate(double v) { return static_cast<int>(clamp_coordinate(v)); }

// A colour component into 0..1, NaN as 0.
double unit(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

using Direction = juce::PopupMenu::Options::PopupDirection;

// What a show call adds to the options beyond area and direction.
struct ShowExtras {
    // Callers fill this record by position, as in {item, zoom, highlight}, and leave out trailing
    // members to get the defaults. Reordering the fields would silently change what those calls
    // mean.
    int visibleitem = 0;     // kept in view when above 0
    float zoom = 0;          // into the options when above 0
    bool highlight = false;  // visibleitem is also shown highlighted
};

// The shared last step of the popup functions. It blocks until the menu closes and returns the
// chosen item's id, or 0 when nothing was chosen, there is no menu or display, or showing threw.
// An item whose id is 0 therefore can't be told from a dismissal.
int show(t_jpopupmenu *menu, juce::Rectangle<int> area, Direction direction, const ShowExtras &extras)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!menu || !jpopupmenu_hasdisplay())
        return 0;
    // The callers are extern "C" and noexcept, so an exception leaving here would end the program.
    // It becomes "nothing chosen" instead.
    try {
        auto options = juce::PopupMenu::Options()
                           .withCallback(&JPopupMenuCallback::get())
                           .withTargetScreenArea(area)
                           .withPreferredPopupDirection(direction);
        // Ids of 0 and below mean no preference. The -1 held by jpopupmenu_default_options lands
        // here and is skipped. The with... calls return a changed copy, hence the assignment back.
        if (extras.visibleitem > 0)
            options = options.withItemThatMustBeVisible(extras.visibleitem);
        if (extras.zoom > 0)
            options = options.withZoomFactor(extras.zoom);
        if (extras.highlight)
            options = options.withInitiallyHighlightedItem(extras.visibleitem);
        return menu->menu.showMenu(options);
    } catch (...) {
        return 0;
    }
}

// The box's rectangle in the view, its top-left corner on the screen.
struct BoxOnScreen {
    t_rect canvas = {};
    long x = 0;
    long y = 0;
};

// Without a view the screen position stays 0, 0, and without a box the rectangle stays empty, so
// callers get a defined area in both cases. xoffset is in canvas units, because it is added before
// the conversion to the screen.
BoxOnScreen box_on_screen(t_object *box, t_object *view, double xoffset)
{
    BoxOnScreen b;
    if (box)
        jbox_get_rect_for_view(box, view, &b.canvas);
    if (view)
        patcherview_canvas_to_screen(view, b.canvas.x + xoffset, b.canvas.y, &b.x, &b.y);
    return b;
}

juce::Font standard_font(const char *family, bool bold, double size)
{
    return jfont_make(family, 0, bold ? 1 : 0, size);
}

const char *system_font_name()
{
    const char *name = systemfontname();
    return name ? name : "";
}

// Builds an item's icon, owned by the caller. A surface takes precedence over an svg, even when
// the surface's image is null: the item then has no icon and the svg isn't tried.
std::unique_ptr<juce::Drawable> icon_of(t_jsurface *surface, t_jsvg *svg)
{
    if (surface) {
        if (surface->image.isNull())
            return nullptr;
        auto image = std::make_unique<juce::DrawableImage>();
        // An image is a counted handle, so the icon shares the surface's pixels rather than
        // copying them.
        image->setImage(surface->image);
        return image;
    }
    // The svg keeps its drawable and the item gets its own copy, so the item doesn't depend on the
    // svg staying alive.
    if (juce::Drawable *drawable = svg ? jsvg_get_drawable(svg) : nullptr)
        return drawable->createCopy();
    return nullptr;
}

// "shortcut: " and the description of the text's last character (a code
// point, not a byte) with the command key; empty for an empty text.
juce::String shortcut_description(const char *utf8)
{
    const juce::String text = juce::String::fromUTF8(utf8);
    if (text.isEmpty())
        return {};
    const juce::juce_wchar last = text[text.length() - 1];
    // commandModifier is Ctrl on Windows and Cmd on macOS, so the text follows the platform. For
    // "Save S" only the final S is used.
    const juce::KeyPress key(static_cast<int>(last), juce::ModifierKeys::commandModifier, last);
    return "shortcut: " + key.getTextDescription();
}

}  // namespace

// ---- Look and feel, hook, colours ----------------------------------------------------------

JPopupMenuLookAndFeel::JPopupMenuLookAndFeel() : font(14.0f, juce::Font::bold) {}

// The base class measures and draws items through this virtual call, so a font stored in the
// member reaches both without further overrides.
juce::Font JPopupMenuLookAndFeel::getPopupMenuFont() { return font; }

// fixedWidth is a minimum rather than an exact width. With 200 set, an item of 120 becomes 200 and
// one of 260 stays 260; separators are widened in the same way. 0 turns it off.
void JPopupMenuLookAndFeel::getIdealPopupMenuItemSize(const juce::String &text, bool isSeparator,
                                                      int standardMenuItemHeight, int &idealWidth,
                                                      int &idealHeight)
{
    KivLookAndFeel::getIdealPopupMenuItemSize(text, isSeparator, standardMenuItemHeight, idealWidth,
                                                    idealHeight);
    if (fixedWidth != 0 && idealWidth < fixedWidth)
        idealWidth = fixedWidth;
}

JPopupMenuCallback *JPopupMenuCallback::instance = nullptr;

JPopupMenuCallback &JPopupMenuCallback::get()
{
    if (!instance)
        instance = new JPopupMenuCallback;
    return *instance;
}

void JPopupMenuCallback::mouseOverMenuItem(const juce::String &text, int itemId, bool isEnabled, bool isTicked,
                                           bool isSeparator, juce::Component *itemComponent)
{
    if (!function)
        return;
    // The text pointer belongs to the string passed in, so a function that needs the text after it
    // returns must copy it.
    function(userdata, text.toRawUTF8(), itemId, isEnabled, isTicked, isSeparator, itemComponent);
}

juce::Colour jpopupmenu_jucecolour(const t_jrgba &c)
{
    // Rounds, where jcolor_getjucecolor truncates: a component of 0.5 gives 128 here and 127
    // there. The same colour taken by both routes can differ by one step.
    auto byte = [](double v) { return static_cast<juce::uint8>(std::lround(unit(v) * 255)); };
    return juce::Colour(byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha));
}

void jcolor_getjucecolor(t_symbol *name, juce::Colour &colour) noexcept
{
    const t_jcolor *c = name ? jcolor_lookup(name) : nullptr;
    if (!c)
        return;
    auto byte = [](double v) { return static_cast<juce::uint8>(unit(v) * 255); };
    // The float argument selects the constructor that takes alpha as a fraction of 1, unlike the
    // 8-bit alpha in jpopupmenu_jucecolour.
    colour = juce::Colour(byte(c->on.red), byte(c->on.green), byte(c->on.blue), static_cast<float>(unit(c->on.alpha)));
}

bool jpopupmenu_hasdisplay() { return kivapp_hasdisplay(); }

DarkStylePopupMenu::DarkStylePopupMenu(double fontsize, const t_jrgba *headercolor)
    : lookandfeel(std::make_unique<JPopupMenuLookAndFeel>())
{
    struct Entry {
        const char *name;
        int id;
    };
    // The order of the entries matters, because an undefined name takes the colour of the entry
    // before it. With menu_headertext undefined and no header colour given, headers get the
    // menu_text colour.
    static const Entry entries[] = {
        {"menu_background", kPopupBackgroundColourId},
        {"menu_text", kTextColourId},
        {"menu_headertext", kHeaderTextColourId},
        {"menu_highlighted_background", kHighlightedBackgroundColourId},
        {"menu_highlighted_text", kHighlightedTextColourId},
    };
    // An undefined theme colour repeats the colour written before it.
    juce::Colour written = juce::Colours::transparentBlack;
    for (const Entry &e : entries) {
        // A header colour from the caller wins over the theme's. It also becomes the colour that
        // an undefined menu_highlighted_background would repeat.
        if (e.id == kHeaderTextColourId && headercolor)
            written = jpopupmenu_jucecolour(*headercolor);
        else
            jcolor_getjucecolor(gensym(e.name), written);
        lookandfeel->setColour(e.id, written);
    }
    lookandfeel->font = standard_font(system_font_name(), true, fontsize != 0 ? fontsize : 10.5);
    // The menu refers to the look without owning it; this object's unique_ptr does, so the look
    // has to live as long as the menu uses it.
    setLookAndFeel(lookandfeel.get());
}

// ---- Building -------------------------------------------------------------------------------

extern "C" t_jpopupmenu *jpopupmenu_create(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Returns null when memory runs out. The toolkit menu is then pointed at the look inside the
    // same record, so a record must not be copied or moved to another address.
    auto *menu = new (std::nothrow) t_jpopupmenu;
    if (menu)
        menu->menu.setLookAndFeel(&menu->lookandfeel);
    return menu;
}

extern "C" void jpopupmenu_destroy(t_jpopupmenu *menu) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!menu)
        return;
    // Members are destroyed in reverse order, so the look goes while the toolkit menu still
    // exists. Detaching it first leaves the menu no reference to a dead look.
    menu->menu.setLookAndFeel(nullptr);
    delete menu;
}

extern "C" void jpopupmenu_clear(t_jpopupmenu *menu) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Only the items go. Colours, font, fixed width and style live in the record's look and carry
    // over to the items added next.
    if (menu)
        menu->menu.clear();
}

extern "C" void jpopupmenu_additem(t_jpopupmenu *menu, int itemid, const char *utf8text, t_jrgba *textcolor,
                                   long checked, long disabled, t_jsurface *icon) noexcept
{
    jpopupmenu_additemwithshortcut(menu, itemid, utf8text, textcolor, checked, disabled, icon, nullptr, nullptr);
}

extern "C" void jpopupmenu_additemwithshortcut(t_jpopupmenu *menu, int itemid, const char *utf8text,
                                               t_jrgba *textcolor, long checked, long disabled, t_jsurface *icon,
                                               t_jsvg *svgicon, const char *shortcut) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!menu)
        return;
    try {
        // A null text gives an item with an empty label rather than no item, so the ids a caller
        // counts on stay in place.
        juce::PopupMenu::Item item(juce::String::fromUTF8(utf8text ? utf8text : ""));
        item.itemID = itemid;
        // Both flags are compared with 0 rather than narrowed, so a long with just its high bits
        // set still counts as set.
        item.isEnabled = disabled == 0;
        item.isTicked = checked != 0;
        if (textcolor)
            item.colour = jpopupmenu_jucecolour(*textcolor);
        item.image = icon_of(icon, svgicon);
        if (shortcut)
            item.shortcutKeyDescription = shortcut_description(shortcut);
        menu->menu.addItem(std::move(item));
    } catch (const std::bad_alloc &) {
        object_error(nullptr, "jpopupmenu_additem: out of memory");
    }
}

extern "C" void jpopupmenu_addseparator(t_jpopupmenu *menu) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (menu)
        menu->menu.addSeparator();
}

extern "C" void jpopupmenu_addseperator(t_jpopupmenu *menu) noexcept { jpopupmenu_addseparator(menu); }

extern "C" void jpopupmenu_addheader(t_jpopupmenu *menu, const char *utf8text) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (menu)
        menu->menu.addSectionHeader(juce::String::fromUTF8(utf8text ? utf8text : ""));
}

extern "C" void jpopupmenu_addsubmenu(t_jpopupmenu *menu, const char *utf8label, t_jpopupmenu *submenu,
                                      long disabled) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!menu || !submenu)
        return;
    // The copy draws with its parent's look, never with the submenu's own,
    // which goes when the caller frees the submenu.
    juce::PopupMenu copy(submenu->menu);
    // The submenu is copied as it stands at this call: items added to it afterwards don't appear
    // in the parent.
    copy.setLookAndFeel(nullptr);
    menu->menu.addSubMenu(juce::String::fromUTF8(utf8label ? utf8label : ""), copy, disabled == 0);
}

// Lets an object supply the component that is shown as the item. The object answers the message by
// filling in the component and a flag; without that method, or with no component filled in, no
// item is added.
extern "C" void jpopupmenu_addownerdrawitem(t_jpopupmenu *menu, int itemid, t_object *owner) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    static t_symbol *const createitemcomponent = gensym("createitemcomponent");
    if (!menu || !owner || !object_getmethod(owner, createitemcomponent))
        return;
    juce::Component *component = nullptr;
    char triggers = 0;
    object_method(owner, createitemcomponent, menu, &component, &triggers);
    if (!component)
        return;
    int width = component->getWidth(), height = component->getHeight();
    // The component's present size is the default, and a toolkit custom component gets the chance
    // to replace it with its ideal size.
    if (auto *custom = dynamic_cast<juce::PopupMenu::CustomComponent *>(component))
        custom->getIdealSize(width, height);
    // The menu is handed a reference, so the component has to stay alive for as long as the menu
    // can be shown. The flag decides whether a click on it triggers the item by itself.
    menu->menu.addCustomItem(itemid, *component, width, height, triggers != 0, nullptr);
}

// ---- Styling --------------------------------------------------------------------------------

extern "C" void jpopupmenu_setcolors(t_jpopupmenu *menu, t_jrgba text, t_jrgba bg, t_jrgba highlightedtext,
                                     t_jrgba highlightedbg) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!menu)
        return;
    // Alpha 0 means "keep the present colour", so these four can't be made fully transparent with
    // exactly 0. The test sees the unrounded value: an alpha of 0.001 passes it and is then stored
    // as 0, since 0.255 rounds down.
    const std::pair<int, const t_jrgba *> colours[] = {{kTextColourId, &text},
                                                       {kPopupBackgroundColourId, &bg},
                                                       {kHighlightedTextColourId, &highlightedtext},
                                                       {kHighlightedBackgroundColourId, &highlightedbg}};
    for (const auto &[id, colour] : colours)
        if (colour->alpha != 0)
            menu->lookandfeel.setColour(id, jpopupmenu_jucecolour(*colour));
}

extern "C" void jpopupmenu_setheadercolor(t_jpopupmenu *menu, t_jrgba *color) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Unlike jpopupmenu_setcolors there is no alpha test here, so a colour with alpha 0 is stored
    // and hides the headers. A null colour changes nothing.
    if (menu && color)
        menu->lookandfeel.setColour(kHeaderTextColourId, jpopupmenu_jucecolour(*color));
}

extern "C" void jpopupmenu_setfont(t_jpopupmenu *menu, t_jfont *font) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (menu && font)
        menu->lookandfeel.font = font->font;
}

extern "C" void jpopupmenu_setfixedwidth(t_jpopupmenu *menu, int width) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (menu)
        menu->lookandfeel.fixedWidth = width;
}

extern "C" long jpopupmenu_standardstyle_fontheight(double fontsize) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Uses the same family, weight and default of 10.5 as style 1 in jpopupmenu_setstandardstyle,
    // so the answer fits that style and not style 2.
    const juce::Font font = standard_font(system_font_name(), true, fontsize != 0 ? fontsize : 10.5);
    const double height = clamp_coordinate(font.getHeight());
    // The fraction is dropped: a height of 12.7 is reported as 12.
    return static_cast<long>(height);
}

extern "C" void jpopupmenu_setstandardstyle(t_jpopupmenu *menu, long style, long textindent,
                                            double fontsize) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!menu)
        return;
    JPopupMenuLookAndFeel &look = menu->lookandfeel;
    if (style == 1) {
        t_jrgba colours[4] = {};
        const char *names[4] = {"menu_text", "menu_background", "menu_highlighted_text",
                                "menu_highlighted_background"};
        // An undefined theme colour keeps alpha 0, which leaves its id alone.
        for (int i = 0; i < 4; ++i)
            jcolor_getcolor(gensym(names[i]), &colours[i], nullptr);
        // Style 1 leaves the header colour as it was, since the header is not among these four.
        jpopupmenu_setcolors(menu, colours[0], colours[1], colours[2], colours[3]);
        look.font = standard_font(system_font_name(), true, fontsize != 0 ? fontsize : 10.5);
    } else if (style == 2) {
        look.font = standard_font("Harlund Sans Medium", false, fontsize != 0 ? fontsize : 9.5);
    } else {
        // Leaves before menuStyle and the indent are written, so an unknown style changes nothing
        // in the menu.
        object_warn(nullptr, "no menu style %d defined", static_cast<int>(style));
        return;
    }
    // The value is read again later: 2 gives the square framed look without shadow or ticks, and
    // makes the nearbox calls highlight their item at once.
    look.menuStyle = static_cast<int>(style);
    // An indent of 0 keeps both the indent and the line height from before, including those set by
    // an earlier call.
    if (textindent != 0) {
        look.textIndent = static_cast<int>(textindent);
        look.lineHeightFactor = 1.4;
    }
}

extern "C" t_atom_long jpopupmenu_default_options(void) noexcept
{
    // The upper 32 bits hold the item id and the lower ones the flags. This value therefore reads
    // back as item -1, which is no item to keep in view, with no flag set.
    return static_cast<t_atom_long>(0xFFFFFFFF00000000ULL);
}

// ---- Showing --------------------------------------------------------------------------------

extern "C" int jpopupmenu_popup(t_jpopupmenu *menu, t_pt screen, int defitemid) noexcept
{
    const juce::Rectangle<int> area(round_coordinate(screen.x), round_coordinate(screen.y), 1, 1);
    return show(menu, area, Direction::downwards, {defitemid});
}

extern "C" int jpopupmenu_popup_centered(t_jpopupmenu *menu, t_pt screen, int defitemid) noexcept
{
    const juce::Rectangle<int> area(round_coordinate(screen.x), round_coordinate(screen.y), 1, 1);
    return show(menu, area, Direction::centred, {defitemid});
}

extern "C" int jpopupmenu_popup_belowrect(t_jpopupmenu *menu, t_rect screen, int defitemid) noexcept
{
    const juce::Rectangle<int> area(round_coordinate(screen.x), round_coordinate(screen.y),
                                    round_coordinate(screen.width), round_coordinate(screen.height));
    return show(menu, area, Direction::downwards, {defitemid});
}

extern "C" int jpopupmenu_popup_aboverect(t_jpopupmenu *menu, t_rect screen, int defitemid) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Tested here as well as in show, because asking for the displays would otherwise create the
    // toolkit's desktop first.
    if (!menu || !jpopupmenu_hasdisplay())
        return 0;
    const int x = round_coordinate(screen.x), y = round_coordinate(screen.y);
    const auto &displays = juce::Desktop::getInstance().getDisplays();
    const auto *display = displays.getDisplayForPoint({x, y});
    if (!display)
        display = displays.getPrimaryDisplay();
    const int bottom = display ? display->userArea.getBottom() : y;
    // The target reaches from y to the bottom of the usable screen, which leaves no room beneath
    // it, so the menu goes above. With y at 700 and a bottom of 1040 the height is 340. A y past
    // the bottom, or no display found, gives 0. The rectangle's own height isn't read.
    const juce::Rectangle<int> area(x, y, round_coordinate(screen.width), std::max(0, bottom - y));
    return show(menu, area, Direction::downwards, {defitemid});
}

extern "C" int jpopupmenu_popup_nearbox(t_jpopupmenu *menu, t_object *box, t_object *view, int defitemid) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!menu)
        return 0;
    const BoxOnScreen b = box_on_screen(box, view, 0);
    const juce::Rectangle<int> area(truncate_coordinate(static_cast<double>(b.x)),
                                    truncate_coordinate(static_cast<double>(b.y)),
                                    truncate_coordinate(b.canvas.width), truncate_coordinate(b.canvas.height));
    // A zoom of 0 leaves the options' zoom unset, unlike the variant with options, which passes at
    // least 1.
    return show(menu, area, Direction::downwards, {defitemid, 0, menu->lookandfeel.menuStyle == 2});
}

extern "C" int jpopupmenu_popup_nearbox_with_options(t_jpopupmenu *menu, t_object *box, t_object *view,
                                                     t_atom_long options) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!menu)
        return 0;
    // The shift keeps the sign, so an upper half of 0xFFFFFFFF becomes -1.
    const int item = static_cast<int>(options >> 32);
    const BoxOnScreen b = box_on_screen(box, view, 0);
    int width = truncate_coordinate(b.canvas.width), height = truncate_coordinate(b.canvas.height);
    double zoom = 1;
    if ((options & JPOPUPMENU_OPTION_ZOOM) && view) {
        zoom = patcherview_get_zoomfactor(view);
        // A zoom that is no positive number leaves the menu as it is.
        if (!(zoom > 0) || !std::isfinite(zoom))
            zoom = 1;
        // The position is already in screen units but the size is still in canvas units, so the
        // size alone is scaled. It was truncated once before: 100.9 at zoom 1.5 becomes 100 and
        // then 150.
        width = truncate_coordinate(width * zoom);
        height = truncate_coordinate(height * zoom);
    }
    const juce::Rectangle<int> area(truncate_coordinate(static_cast<double>(b.x)),
                                    truncate_coordinate(static_cast<double>(b.y)), width, height);
    return show(menu, area, Direction::downwards,
                {item, static_cast<float>(zoom), menu->lookandfeel.menuStyle == 2});
}

extern "C" int jpopupmenu_popup_abovebox(t_jpopupmenu *menu, t_object *box, t_object *view, int offset,
                                         int defitemid) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!menu)
        return 0;
    const BoxOnScreen b = box_on_screen(box, view, offset);
    const t_rect point = {static_cast<double>(b.x) + offset, static_cast<double>(b.y), 1, 1};
    return jpopupmenu_popup_aboverect(menu, point, defitemid);
}

extern "C" int jpopupmenu_popup_leftofpt(t_jpopupmenu *menu, int defitemid, long compact, t_pt screen) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!menu || !jpopupmenu_hasdisplay())
        return 0;
    // Must precede getSize, as both values feed the measured size. They stay in the menu's look
    // for later showings too.
    if (compact) {
        menu->lookandfeel.lineHeightFactor = 1.3;
        menu->lookandfeel.textIndent = 5;
    }
    int width = 0, height = 0;
    try {
        menu->menu.getSize(width, height);
    } catch (...) {
        return 0;
    }
    const double x = clamp_coordinate(screen.x), y = clamp_coordinate(screen.y);
    // The strip's lower edge lies at y - height / 2, so a menu opening beneath it is centred on y.
    // For a menu of 200 by 100 at 500, 400 the strip starts at 300, 335 and measures 100 by 15.
    const t_rect area = {x - width, y - height / 2 - 15, static_cast<double>(width / 2), 15};
    return jpopupmenu_popup_belowrect(menu, area, defitemid);
}

extern "C" void jpopupmenu_closeall(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Closes the process's open toolkit menus, whoever showed them. A show call still waiting then
    // returns 0.
    juce::PopupMenu::dismissAllActiveMenus();
}
