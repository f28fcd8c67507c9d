/*
 * Draws and measures the program's widgets for the toolkit: popup menus, buttons, scroll bars,
 * tabs, toolbars, table headers, list rows and section headers. The toolkit calls the overrides
 * while painting or laying out; theme colours are looked up by name at each call, others come from
 * colour ids or are fixed. makeShared installs one instance as the default look, and deleteShared
 * withdraws it before freeing it. Popup measuring and drawing share textIndent and the virtual
 * getPopupMenuFont, which a derived look can change, so the two functions must be kept in step.
 */
#include "graphics/menu/lookandfeel.h"

#include <cmath>
#include <memory>

#include "graphics/colour/jcolor.h"
#include "graphics/display/display.h"
#include "graphics/menu/drawableremapper.h"
#include "graphics/menu/dummybutton.h"
#include "graphics/menu/kivcaretcomponent.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/services/interfaces.h"
#include "kiv/symbol.h"

namespace {

// The shared instance, from makeShared to deleteShared. Main thread.
KivLookAndFeel *s_kivLookAndFeelInstance = nullptr;

// The toolkit's colour ids this look and feel reads or writes.
constexpr int kPopupText = 0x1000600;          // PopupMenu::textColourId
constexpr int kPopupHeaderText = 0x1000601;    // PopupMenu::headerTextColourId
constexpr int kPopupBackground = 0x1000700;    // PopupMenu::backgroundColourId
constexpr int kPopupHighlightText = 0x1000800; // PopupMenu::highlightedTextColourId
constexpr int kPopupHighlight = 0x1000900;     // PopupMenu::highlightedBackgroundColourId

// Plug-ins and theme files set theme colours as doubles: a NaN is 0, and
// nothing outside 0..1 reaches the integer conversion.
double unit(double v)
{
    // Without this test a NaN would fail both comparisons below and be returned as it is.
    if (std::isnan(v))
        return 0.0;
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

// Truncates, so 0.5 gives 127, 0.999 gives 254 and 255 needs a full 1.
juce::uint8 byte(double v) { return static_cast<juce::uint8>(static_cast<int>(unit(v) * 255)); }

// themeColour answers an unknown name with transparent black, which a theme could also define.
// This is the way to tell the two apart.
bool themeDefined(const char *name) { return jcolor_lookup(gensym(name)) != nullptr; }

// Whether the window the component sits in is the active one; a component
// in no top-level window counts as inactive.
bool inActiveWindow(juce::Component &c)
{
    auto *window = c.findParentComponentOfClass<juce::TopLevelWindow>();
    return window && window->isActiveWindow();
}

}  // namespace

KivLookAndFeel::KivLookAndFeel()
{
    setColour(kPopupHeaderText, juce::Colours::grey);
    // The toolkit's background id stays clear and drawPopupMenuBackground paints with
    // popupBackgroundColourId instead, so the corners outside its rounded shape show what lies
    // behind the menu.
    setColour(kPopupBackground, juce::Colours::transparentBlack);
    // The casts choose the constructor with 8-bit components and a fractional alpha. Plain ints
    // would match the one with four floats equally well, and the call would be ambiguous.
    setColour(popupBackgroundColourId, juce::Colour(static_cast<juce::uint8>(198), static_cast<juce::uint8>(198),
                                                    static_cast<juce::uint8>(198), 0.95f));
    // 0 is no indent of zero but "use the row height", both in measuring and in drawing.
    textIndent = 0;
    menuStyle = 1;
    lineHeightFactor = 1.5;
}

KivLookAndFeel::~KivLookAndFeel() = default;

// ---- The shared instance ----------------------------------------------------------------------

void KivLookAndFeel::makeShared()
{
    KIV_ASSERT_MAIN_THREAD();
    // Setting the default look goes through the toolkit's desktop, which is created if it doesn't
    // exist yet, so the guard has to come first.
    kivapp_guarddisplay();
    // A desktop made anew (the toolkit started again) gets the same one.
    if (!s_kivLookAndFeelInstance)
        s_kivLookAndFeelInstance = new KivLookAndFeel();
    // The toolkit doesn't take ownership; the instance stays ours until deleteShared.
    juce::LookAndFeel::setDefaultLookAndFeel(s_kivLookAndFeelInstance);
}

void KivLookAndFeel::deleteShared()
{
    KIV_ASSERT_MAIN_THREAD();
    // A second call, or one without makeShared before it, does nothing.
    if (!s_kivLookAndFeelInstance)
        return;
    // Components still showing fall back to the toolkit's own look before
    // this one goes; a toolkit already shut down has nothing to give it
    // back to (and the desktop, if it must be made for it, never meets the
    // display of another program).
    if (juce::MessageManager::getInstanceWithoutCreating()) {
        kivapp_guarddisplay();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
    delete s_kivLookAndFeelInstance;
    // Cleared so that getShared answers null from here on and a later makeShared builds a new
    // instance instead of installing a freed one.
    s_kivLookAndFeelInstance = nullptr;
}

// Null before makeShared and after deleteShared, so callers outside that span must test it.
KivLookAndFeel *KivLookAndFeel::getShared() { return s_kivLookAndFeelInstance; }

// The lookup happens at each call and nothing is cached here, so a changed theme shows at the next
// repaint. An unknown name gives transparent black, and what is drawn with it can't be seen.
juce::Colour KivLookAndFeel::themeColour(const char *name)
{
    const t_jcolor *c = jcolor_lookup(gensym(name));
    if (!c)
        return juce::Colours::transparentBlack;
    return juce::Colour(byte(c->on.red), byte(c->on.green), byte(c->on.blue), static_cast<float>(unit(c->on.alpha)));
}

juce::Font KivLookAndFeel::systemFont(float height, int styleFlags) const
{
    t_symbol *name = interface_preferences_getsystemfontname();
    // With no name to use, the font is made without one and the toolkit picks its default
    // typeface.
    if (!name || !name->s_name[0])
        return juce::Font(height, styleFlags);
    return juce::Font(juce::String::fromUTF8(name->s_name), height, styleFlags);
}

// ---- Simple answers ---------------------------------------------------------------------------

juce::Font KivLookAndFeel::getPopupMenuFont() { return systemFont(14.0f, juce::Font::bold); }

juce::Font KivLookAndFeel::getTooltipFont() { return systemFont(13.0f, juce::Font::plain); }

juce::Typeface::Ptr KivLookAndFeel::getTypefaceForFont(const juce::Font &font)
{
    // The name "Sans Serif" stands for the toolkit's default sans serif face; height and style are
    // kept. The base class is called directly for the replacement, so this override isn't entered
    // again.
    if (font.getTypefaceName() == "Sans Serif") {
        const juce::Font sans(juce::Font::getDefaultSansSerifFontName(), font.getHeight(), font.getStyleFlags());
        return juce::LookAndFeel_V1::getTypefaceForFont(sans);
    }
    return juce::LookAndFeel_V1::getTypefaceForFont(font);
}

int KivLookAndFeel::getPopupMenuBorderSize() { return 1; }

int KivLookAndFeel::getMenuWindowFlags()
{
    // Both styles need a semi-transparent window because the background colour can have an alpha
    // below 1. Style 2 goes without the shadow and draws a frame instead.
    return menuStyle == 2 ? juce::ComponentPeer::windowIsSemiTransparent
                          : juce::ComponentPeer::windowIsSemiTransparent | juce::ComponentPeer::windowHasDropShadow;
}

int KivLookAndFeel::getDefaultScrollbarWidth() { return 15; }
// A size of 0 leaves the end buttons no room, so the thumb's track takes the whole bar. The empty
// drawScrollbarButton below goes with it.
int KivLookAndFeel::getScrollbarButtonSize(juce::ScrollBar &) { return 0; }
juce::ImageEffectFilter *KivLookAndFeel::getScrollbarEffect() { return nullptr; }
void KivLookAndFeel::drawScrollbarButton(juce::Graphics &, juce::ScrollBar &, int, int, int, bool, bool, bool) {}
void KivLookAndFeel::playAlertSound() {}
int KivLookAndFeel::getTabButtonOverlap(int) { return 0; }
int KivLookAndFeel::getTabButtonSpaceAroundImage() { return 0; }
void KivLookAndFeel::drawTabAreaBehindFrontButton(juce::TabbedButtonBar &, juce::Graphics &, int, int) {}
void KivLookAndFeel::paintToolbarButtonBackground(juce::Graphics &, int, int, bool, bool,
                                                  juce::ToolbarItemComponent &)
{
}

void KivLookAndFeel::createTabButtonShape(juce::TabBarButton &button, juce::Path &path, bool, bool)
{
    // The path is in the button's own coordinates, starting at 0, 0. fillTabButtonShape takes the
    // places of its lines from this path's bounds, so another shape here moves them too.
    path.addRectangle(0.0f, 0.0f, static_cast<float>(button.getWidth()), static_cast<float>(button.getHeight()));
}

juce::CaretComponent *KivLookAndFeel::createCaretComponent(juce::Component *keyFocusOwner)
{
    return new KivCaretComponent(keyFocusOwner);
}

juce::Button *KivLookAndFeel::createToolbarMissingItemsButton(juce::Toolbar &)
{
    auto *button = new DummyButton("DummyToolbarMissingItemsButton");
    // The button already ignores the mouse; without keyboard focus it can't be reached with the
    // Tab key either.
    button->setWantsKeyboardFocus(false);
    return button;
}

void KivLookAndFeel::drawResizableWindowBorder(juce::Graphics &g, int w, int h, const juce::BorderSize<int> &border,
                                               juce::ResizableWindow &)
{
    // The top thickness serves for the four sides. A stroke is centred on its path, so the path is
    // moved in by half of it: with 4, the line runs 2 pixels inside the edge and covers 0 to 4.
    const auto t = static_cast<float>(border.getTop());
    g.setColour(juce::Colours::darkgrey);
    g.drawRoundedRectangle(t / 2, t / 2, static_cast<float>(w) - t, static_cast<float>(h) - t, 15.0f, t);
}

// ---- Popup menus ------------------------------------------------------------------------------

void KivLookAndFeel::drawPopupMenuBackground(juce::Graphics &g, int width, int height)
{
    g.setColour(findColour(popupBackgroundColourId));
    // Style 2 is a plain rectangle framed in the text colour; the others are filled with rounded
    // corners and have no frame.
    if (menuStyle == 2) {
        g.fillRect(0, 0, width, height);
        g.setColour(findColour(kPopupText));
        g.drawRect(0, 0, width, height, 1);
    } else {
        g.fillRoundedRectangle(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 3.0f);
    }
}

void KivLookAndFeel::drawPopupMenuItem(juce::Graphics &g, const juce::Rectangle<int> &area, bool isSeparator,
                                       bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                       const juce::String &text, const juce::String &shortcutKeyText,
                                       const juce::Drawable *icon, const juce::Colour *textColour)
{
    const int w = area.getWidth();
    const int h = area.getHeight();
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    const float half = fh / 2;
    // Puts back origin, colour and font on each way out, including the early return for
    // separators. After setOrigin the coordinates below are relative to the row's corner.
    juce::Graphics::ScopedSaveState keep(g);
    g.setOrigin(area.getPosition());

    if (isSeparator) {
        // A dark line of about 20 percent opacity (0x33 of 0xFF) with a light one of 40 percent
        // right under it makes the separator look engraved on light and dark backgrounds.
        g.setColour(juce::Colour(0x33000000));
        g.drawLine(5.5f, half, fw - 5.5f, half);
        g.setColour(juce::Colour(0x66FFFFFF));
        g.drawLine(5.5f, half + 1, fw - 5.5f, half + 1);
        return;
    }

    // An item's own colour counts only while it isn't highlighted. A highlighted row uses the
    // theme's highlight text colour, so the text stays readable on the highlight.
    const juce::Colour c = textColour ? *textColour : findColour(kPopupText);
    juce::Colour drawing = c;
    if (isHighlighted) {
        g.setColour(findColour(kPopupHighlight));
        g.fillRect(1, 1, w - 2, h - 2);
        drawing = findColour(kPopupHighlightText);
    }
    g.setColour(drawing);
    // setOpacity replaces the colour's alpha rather than multiplying it, so inactive text is at 30
    // percent whatever alpha its colour had. The call must follow setColour, which would undo it.
    if (!isActive)
        g.setOpacity(0.3f);

    juce::Font font = getPopupMenuFont();
    // Keeps the text inside low rows: a row of 20 allows a font height of about 15.4. Taller fonts
    // are reduced, smaller ones left alone.
    if (font.getHeight() > fh / 1.3f)
        font.setHeight(fh / 1.3f);
    g.setFont(font);

    // Without an indent the text starts one row height in, which leaves a square column on the
    // left for a tick or an icon.
    const int x0 = textIndent != 0 ? textIndent : h;
    // The icon and the tick share one place, so a ticked item with an icon shows the icon alone.
    if (icon) {
        // The icon takes the text's colour; inactive, its own alpha shows it.
        DrawableRemapper remapper(*icon);
        remapper.setSingleMapColor(isActive ? drawing : drawing.withAlpha(0.3f));
        std::unique_ptr<juce::Drawable> copy(remapper.createRemappedCopy());
        const int ix = menuStyle == 2 ? x0 : 2;
        // The icon gets a square inset by 2 pixels and is shrunk but not enlarged. In a row of 20
        // the square is 16: an icon of 32 is halved, while one of 10 keeps its size in the middle.
        if (copy)
            copy->drawWithin(g, juce::Rectangle<int>(ix, 2, h - 4, h - 4).toFloat(),
                             juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    } else if (isTicked && menuStyle != 2) {
        const float a = font.getAscent();
        const juce::Path tick = getTickShape(1.0f);
        // The tick is as high as the font's ascent at most and centred on the row, and it ends 2
        // pixels before the text begins. Its proportions are kept.
        g.fillPath(tick, tick.getTransformToScaleToFit(2.0f, half - a / 2, static_cast<float>(x0 - 4), a, true));
    }

    // One line that the toolkit squeezes or shortens to fit, ending 4 pixels before the row's
    // right edge.
    g.drawFittedText(text, x0, 0, w - x0 - 4, h, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty()) {
        juce::Font small(font);
        // Three quarters of the font in use, so a font reduced for a low row reduces the shortcut
        // with it: 14 gives 10.5. The text ends 8 pixels from the right edge.
        small.setHeight(font.getHeight() * 0.75f);
        small.setHorizontalScale(0.95f);
        g.setFont(small);
        g.drawText(shortcutKeyText, x0, 0, w - x0 - 8, h, juce::Justification::centredRight, true);
    }

    if (hasSubMenu) {
        const float s = 0.6f * getPopupMenuFont().getAscent();
        // The arrow's left side lies 0.6 row heights from the right edge: at x = 188 in a row of
        // 200 by 20. Its size follows the menu font before any reduction.
        const float x = fw - 0.6f * fh;
        juce::Path arrow;
        arrow.addTriangle(x, half - s / 2, x, half + s / 2, x + 0.6f * s, half);
        g.fillPath(arrow);
    }
}

void KivLookAndFeel::getIdealPopupMenuItemSize(const juce::String &text, bool isSeparator, int standardMenuItemHeight,
                                               int &idealWidth, int &idealHeight)
{
    // A separator takes half a standard row, or 10 pixels when the menu has no standard height.
    // Its width of 50 just stops it from collapsing; the wider items decide the menu's width.
    if (isSeparator) {
        idealWidth = 50;
        idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight / 2 : 10;
        return;
    }
    juce::Font font = getPopupMenuFont();
    // With a standard height the row is fixed and the font gives way: 24 allows a font of 16. The
    // reduced font is used below, so the width matches the smaller text.
    if (standardMenuItemHeight > 0) {
        const float most = static_cast<float>(standardMenuItemHeight) / 1.5f;
        if (font.getHeight() > most)
            font.setHeight(most);
        idealHeight = standardMenuItemHeight;
    } else {
        // Without one the font decides: 14 times 1.5 gives 21. drawPopupMenuItem limits the font
        // to the row height divided by 1.3, so a factor much below 1.3 would make it draw smaller
        // text than was measured.
        idealHeight = juce::roundToInt(font.getHeight() * lineHeightFactor);
    }
    // The left indent is repeated on the right, which leaves room for a submenu arrow. Text of 100
    // in a row of 21 needs 142.
    idealWidth = font.getStringWidth(text) + 2 * (textIndent != 0 ? textIndent : idealHeight);
}

// ---- Buttons ----------------------------------------------------------------------------------

void createRoundedPath(juce::Path &path, float x, float y, float w, float h, float radius, bool roundTopLeft,
                       bool roundTopRight, bool roundBottomLeft, bool roundBottomRight)
{
    constexpr float pi = juce::MathConstants<float>::pi;
    const float d = 2 * radius;
    // Angles count clockwise from the top, so this arc runs from the left side to the top. It
    // starts a new outline; the later arcs join on with a straight line from the last point, which
    // is what draws the edges. The corners must therefore stay in this order.
    if (roundTopLeft)
        path.addArc(x, y, d, d, 1.5f * pi, 2 * pi, true);
    else
        path.startNewSubPath(x, y);
    if (roundTopRight)
        path.addArc(x + w - d, y, d, d, 0.0f, 0.5f * pi);
    else
        path.lineTo(x + w, y);
    if (roundBottomRight)
        path.addArc(x + w - d, y + h - d, d, d, 0.5f * pi, pi);
    else
        path.lineTo(x + w, y + h);
    if (roundBottomLeft)
        path.addArc(x, y + h - d, d, d, pi, 1.5f * pi);
    else
        path.lineTo(x, y + h);
    path.closeSubPath();
}

void KivLookAndFeel::drawButtonBackground(juce::Graphics &g, juce::Button &button, const juce::Colour &,
                                          bool isMouseOver, bool)
{
    // With the mouse over it the line doubles in width, and the outline moves in by half a pixel
    // to match. A line of 1 centred at 0.5 and one of 2 centred at 1 both begin at 0, so the
    // button doesn't seem to grow.
    const float a = isMouseOver ? 0.5f : 0.0f;
    const bool left = button.isConnectedOnLeft();
    const bool right = button.isConnectedOnRight();
    // A neighbour on the right takes away the 1 pixel margin. In the normal state the right line
    // then falls past this button's edge, and the neighbour's left line serves as the divider.
    const float width = static_cast<float>(button.getWidth()) - 2 * a - (right ? 0.0f : 1.0f);
    const float height = static_cast<float>(button.getHeight()) - 2 * (2.5f + a);
    juce::Path outline;
    // Corners are square on a connected side, so joined buttons read as one strip with rounded
    // ends. A button 25 high has an outline 20 high and a radius of 8.6.
    createRoundedPath(outline, 0.5f + a, 2.5f + a, width, height, 0.43f * height, !left, !right, !left, !right);

    juce::Colour c = themeColour("kivwindow_posttext");
    // The disabled test comes first, so a disabled button looks the same in active and inactive
    // windows. withAlpha replaces the theme colour's own alpha.
    if (!button.isEnabled())
        c = c.withAlpha(0.5f);
    else if (!inActiveWindow(button))
        c = c.withAlpha(0.85f);
    g.setColour(c);
    g.strokePath(outline, juce::PathStrokeType(isMouseOver ? 2.0f : 1.0f));
}

void KivLookAndFeel::drawButtonText(juce::Graphics &g, juce::TextButton &button, bool isMouseOver, bool isMouseDown)
{
    juce::Colour c = themeColour("kivwindow_posttext");
    if (isMouseOver && button.isEnabled())
        c = c.brighter(0.1f);
    // The base class takes the text colour from the button, so the theme's is stored there before
    // the call. This overwrites a text colour the button was given elsewhere. Storing an unchanged
    // colour triggers no repaint, so doing it while painting doesn't loop.
    button.setColour(juce::TextButton::textColourOffId, c);
    button.setColour(juce::TextButton::textColourOnId, c);
    juce::LookAndFeel_V2::drawButtonText(g, button, isMouseOver, isMouseDown);
}

void KivLookAndFeel::drawToggleButton(juce::Graphics &g, juce::ToggleButton &button, bool isMouseOver,
                                      bool isMouseDown)
{
    const float h = static_cast<float>(button.getHeight());
    // The font is three quarters of the height, up to 15, and the box a tenth larger. A height of
    // 16 gives 12 and 13.2; from 20 upwards the sizes stay at 15 and 16.5.
    const float f = juce::jmin(15.0f, 0.75f * h);
    const float t = 1.1f * f;
    drawTickBox(g, button, 4.0f, (h - t) / 2, t, t, button.getToggleState(), button.isEnabled(), isMouseOver,
                isMouseDown);
    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(f);
    // Must come after setColour, which would reset the opacity.
    if (!button.isEnabled())
        g.setOpacity(0.5f);
    // The box starts at 4, so trimming its size plus 10 leaves a gap of about 6 pixels between box
    // and text.
    g.drawFittedText(button.getButtonText(),
                     button.getLocalBounds().withTrimmedLeft(juce::roundToInt(t) + 10).withTrimmedRight(2),
                     juce::Justification::centredLeft, 10);
}

void KivLookAndFeel::drawTickBox(juce::Graphics &g, juce::Component &component, float x, float y, float w, float h,
                                 bool ticked, bool, bool, bool)
{
    juce::Path box;
    box.addRoundedRectangle(x, y, w, h, 4.0f);
    // The frame uses the "disabled" colour id in each state; the enabled, mouse-over and pressed
    // arguments have no effect on the box.
    g.setColour(component.findColour(juce::ToggleButton::tickDisabledColourId));
    g.strokePath(box, juce::PathStrokeType(1.0f));
    if (ticked) {
        const juce::Path tick = getTickShape(0.75f);
        g.setColour(component.findColour(juce::ToggleButton::tickColourId));
        // The tick is stretched to the inner area without keeping its proportions. In a box of
        // 13.2 that area is 5.2 by 3.2; the lower bound of 0 keeps a box under 10 from giving a
        // negative size.
        g.fillPath(tick, tick.getTransformToScaleToFit(x + 4, y + 5, juce::jmax(0.0f, w - 8), juce::jmax(0.0f, h - 10),
                                                       false));
    }
}

// Makes the value label, which the slider takes over. The colours are read once, here, so a label
// already made does not follow later changes to the slider's colours by itself.
juce::Label *KivLookAndFeel::createSliderTextBox(juce::Slider &slider)
{
    const auto style = slider.getSliderStyle();
    const bool bar = style == juce::Slider::LinearBar || style == juce::Slider::LinearBarVertical;
    const juce::Colour text = slider.findColour(juce::Slider::textBoxTextColourId);
    const juce::Colour background = slider.findColour(juce::Slider::textBoxBackgroundColourId);
    const juce::Colour outline = slider.findColour(juce::Slider::textBoxOutlineColourId);

    auto *label = new juce::Label("n", {});
    label->setJustificationType(juce::Justification::centred);
    label->setFont(juce::Font("Arial", 14.0f, juce::Font::plain));
    label->setColour(juce::Label::textColourId, text);
    // In the bar styles the label lies over the bar, so its background is clear and the bar shows
    // through. The editor opened for typing gets 70 percent, enough to read the digits.
    label->setColour(juce::Label::backgroundColourId, bar ? juce::Colours::transparentBlack : background);
    label->setColour(juce::Label::outlineColourId, outline);
    // The editor ids are set on the label because the toolkit hands the label's colours on to the
    // editor it opens.
    label->setColour(juce::TextEditor::textColourId, text);
    label->setColour(juce::TextEditor::backgroundColourId, background.withAlpha(bar ? 0.7f : 1.0f));
    label->setColour(juce::TextEditor::outlineColourId, outline);
    return label;
}

// ---- Scroll bars ------------------------------------------------------------------------------

void KivLookAndFeel::drawScrollbar(juce::Graphics &g, juce::ScrollBar &bar, int x, int y, int, int,
                                   bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                   bool isMouseOver, bool isMouseDown)
{
    if (thumbSize <= 0)
        return;
    const bool fades = bar.fadesOut();
    const int inset = fades ? 2 : 4;
    const int thickness = fades ? 7 : 8;
    // The thumb is 4 pixels shorter at each end than the toolkit's measure: 30 gives 22, and 8 or
    // less leaves an empty rectangle.
    const juce::Rectangle<int> thumb =
        isScrollbarVertical ? juce::Rectangle<int>(x + inset, thumbStartPosition + 4, thickness, thumbSize - 8)
                            : juce::Rectangle<int>(thumbStartPosition + 4, y + inset, thumbSize - 8, thickness);
    // A thumb shorter than its rounding leaves nothing to draw.
    if (thumb.isEmpty())
        return;
    juce::Path shape;
    shape.addRoundedRectangle(thumb.toFloat(), 4.0f);
    const bool active = isMouseOver || isMouseDown;

    // Fading bars lie over the content, so a thin light outline keeps the thumb visible on dark
    // backgrounds. This branch returns before the range test below, which concerns just the other
    // kind.
    if (fades) {
        g.setColour(themeColour(active ? "scrollbar_fading_mouseover" : "scrollbar_fading_nonmouseover"));
        g.fillPath(shape);
        g.setColour(juce::Colours::white.withAlpha(0.92f));
        g.strokePath(shape, juce::PathStrokeType(0.4f));
        return;
    }
    // When everything is already in view there is nowhere to scroll, and the bar stays empty.
    if (bar.getRangeLimit().getLength() <= bar.getCurrentRange().getLength())
        return;
    // The theme may leave these undefined: the bar must still show.
    const char *name = active ? "scrollbar_nonfading_mouseover" : "scrollbar_nonfading_nonmouseover";
    // Two greys stand in for names the theme lacks. Testing the name first matters, as themeColour
    // would give a transparent thumb.
    juce::Colour colour = active ? juce::Colour(125, 125, 125) : juce::Colour(193, 193, 193);
    if (themeDefined(name))
        colour = themeColour(name);
    g.setColour(colour);
    g.fillPath(shape);
}

// ---- Bars, tabs and toolbars ------------------------------------------------------------------

void KivLookAndFeel::paintBarBackground(juce::Graphics &g, int width, int height, bool, bool)
{
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    g.setColour(themeColour("patcher_inactive_tab"));
    g.fillRect(0, 0, width, height);
    // The lines sit one pixel inside the top and bottom, as in fillTabButtonShape, so they run on
    // unbroken across tabs and empty bar of the same height.
    g.setColour(themeColour("patcher_tab_top_line"));
    g.drawLine(0.0f, 1.0f, w, 1.0f, 1.0f);
    g.setColour(themeColour("patcher_tab_bottom_line"));
    g.drawLine(0.0f, h - 1, w, h - 1, 1.0f);
}

void KivLookAndFeel::paintToolbarBackground(juce::Graphics &g, int width, int height, juce::Toolbar &)
{
    paintBarBackground(g, width, height, false, false);
}

void KivLookAndFeel::drawTabButton(juce::TabBarButton &button, juce::Graphics &g, bool isMouseOver, bool isMouseDown)
{
    // The three steps are separate overridable calls, and the order counts: the fill would cover
    // text drawn before it.
    juce::Path shape;
    createTabButtonShape(button, shape, isMouseOver, isMouseDown);
    fillTabButtonShape(button, g, shape, isMouseOver, isMouseDown);
    drawTabButtonText(button, g, isMouseOver, isMouseDown);
}

void KivLookAndFeel::fillTabButtonShape(juce::TabBarButton &button, juce::Graphics &g, const juce::Path &path, bool,
                                        bool)
{
    const auto b = path.getBounds();
    const bool front = button.isFrontTab();
    g.setColour(themeColour(front ? "patcher_active_tab" : "patcher_inactive_tab"));
    g.fillPath(path);
    g.setColour(themeColour("patcher_tab_top_line"));
    g.drawLine(b.getX(), b.getY() + 1, b.getRight(), b.getY() + 1, 1.0f);
    // Tabs that aren't in front get a divider at the right, 3 pixels short at both ends. It uses
    // the top line's colour, still set at this point.
    if (!front)
        g.drawLine(b.getRight(), b.getY() + 3, b.getRight(), b.getBottom() - 3, 1.0f);
    g.setColour(themeColour("patcher_tab_bottom_line"));
    g.drawLine(b.getX(), b.getBottom() - 1, b.getRight(), b.getBottom() - 1, 1.0f);
}

void KivLookAndFeel::drawTabButtonText(juce::TabBarButton &button, juce::Graphics &g, bool isMouseOver,
                                       bool isMouseDown)
{
    const auto orientation = button.getTabbedButtonBar().getOrientation();
    const bool side =
        orientation == juce::TabbedButtonBar::TabsAtLeft || orientation == juce::TabbedButtonBar::TabsAtRight;
    const int length = side ? button.getHeight() : button.getWidth();
    const int depth = side ? button.getWidth() : button.getHeight();
    int style = juce::Font::bold;
    // The underline is the sole sign of keyboard focus on a tab.
    if (button.hasKeyboardFocus(false))
        style |= juce::Font::underlined;
    juce::Colour c = themeColour("patcher_tab_text_active");
    if (!button.isFrontTab()) {
        c = themeColour("patcher_tab_text_inactive");
        // The front tab does not react to the mouse; the others brighten to show that they can be
        // chosen.
        if (isMouseOver || isMouseDown)
            c = c.brighter(0.37f);
    }
    g.setColour(c);
    g.setFont(systemFont(12.6f, style));
    // One line of text for each 12 pixels of depth, at least one: a depth of 30 allows two.
    g.drawFittedText(button.getButtonText().trim(), 0, 0, length, depth, juce::Justification::centred,
                     juce::jmax(1, depth / 12));
}

int KivLookAndFeel::getTabButtonBestWidth(juce::TabBarButton &button, int tabDepth)
{
    const juce::String text = button.getButtonText().trim();
    const juce::Font font("Lucida Grande", 13.6f, juce::Font::bold);
    const int w = font.getStringWidth(text) + 2 * getTabButtonOverlap(tabDepth) + 30;
    // Short titles are widened to 60 so that tabs stay easy to hit: a text of 20 gives 50 and
    // becomes 60, one of 40 gives 70. Empty and one-character titles keep their small width.
    return text.length() <= 1 || w >= 60 ? w : 60;
}

// ---- Table headers ----------------------------------------------------------------------------

void KivLookAndFeel::drawTableHeaderBackground(juce::Graphics &g, juce::TableHeaderComponent &header)
{
    const int w = header.getWidth();
    const int h = header.getHeight();
    g.setColour(themeColour("toolbar_background_active"));
    g.fillRect(0, 0, w, h);
    g.setColour(juce::Colours::white.withAlpha(0.2f));
    g.fillRect(0, h - 1, w, 1);
    // The column lines stop above the bottom line. The white is translucent, so pixels painted
    // twice would show as brighter dots. Hidden columns are left out of the count.
    for (int i = 0, n = header.getNumColumns(true); i < n; ++i)
        g.fillRect(header.getColumnPosition(i).getRight() - 1, 0, 1, h - 1);
}

void KivLookAndFeel::drawTableHeaderColumn(juce::Graphics &g, juce::TableHeaderComponent &,
                                           const juce::String &columnName, int, int width, int height, bool,
                                           bool isMouseDown, int columnFlags)
{
    const float h = static_cast<float>(height);
    // A held column is filled with the plain background colour, which wipes out the light lines
    // drawn beneath it and so marks it as pressed.
    if (isMouseDown) {
        g.setColour(themeColour("toolbar_background_active"));
        g.fillRect(0, 0, width, height);
    }
    int right = width - 6;
    const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const bool backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;
    // The triangle takes its room first and the name gets what is left. For a column of 100 by 20
    // it is 6 wide and starts at 86.5, so the text ends at 86.
    if (forwards || backwards) {
        const float s = 0.3f * h;
        const float x = static_cast<float>(right) - 1.25f * s;
        // Forwards the tip is at 0.4 of the height and the base at 0.6, so it points up; backwards
        // the two change places.
        const float apex = forwards ? 0.4f * h : 0.6f * h;
        const float base = h - apex;
        juce::Path triangle;
        triangle.addTriangle(x, base, x + s / 2, apex, x + s, base);
        g.setColour(themeColour("toolbar_enabled_on"));
        g.fillPath(triangle);
        right = static_cast<int>(x);
    }
    // Tested after the triangle, so a column without a name still shows its sort direction.
    if (columnName.isEmpty())
        return;
    g.setFont(systemFont(14.0f, juce::Font::bold));
    g.setColour(themeColour("kivwindow_posttext"));
    g.drawFittedText(columnName, 8, 0, right - 8, height, juce::Justification::centredLeft, 1);
}

// ---- List rows and section headers -----------------------------------------------------------

void KivLookAndFeel::paintRowItem(juce::Graphics &g, int width, int height, bool, bool, const juce::Font &font,
                                  const juce::Image &icon, const juce::Image *icon2, const juce::String &name,
                                  const juce::String &description, bool dash)
{
    // Fills with the colour already set on g, so the caller has to choose the row's background,
    // selected or not, before the call.
    g.fillRect(0, 0, width, height);
    g.setColour(themeColour("kivwindow_posttext"));
    // The text starts at 36 with or without the first icon, so names line up down the list. A
    // valid second icon takes that place and moves the text to 54.
    int tx = 36;
    if (icon.isValid())
        g.drawImageAt(icon, 18, 4);
    if (icon2 && icon2->isValid()) {
        g.drawImageAt(*icon2, 36, 4);
        tx = 54;
    }
    const juce::Font bold = font.boldened();
    g.setFont(bold);
    if (tx < width)
        g.drawText(name, tx, 0, width - tx, height, juce::Justification::centredLeft, true);
    // The description follows directly after the name, measured in bold as it was drawn. When the
    // name already fills the row, the description is dropped.
    const int e = tx + static_cast<int>(bold.getStringWidthFloat(name));
    if (e < width && description.isNotEmpty()) {
        // Clears the bold bit alone, so an italic or underlined font keeps those styles.
        g.setFont(font.withStyle(font.getStyleFlags() & ~juce::Font::bold));
        g.drawText((dash ? " - " : " ") + description, e, 0, width - e, height, juce::Justification::centredLeft,
                   true);
    }
}

void KivLookAndFeel::paintSectionHeader(juce::Graphics &g, int width, int height, bool selected,
                                        const juce::String &title, bool hasTriangle, bool open,
                                        const juce::Font &font, const juce::String &rightText, bool bottomLine)
{
    const juce::Colour c = themeColour(selected ? "toolbar_enabled_off" : "toolbar_disabled_active");
    // Paints the whole area, so it has to come before the triangle and the texts.
    fillHeaderBackground(g, width, height, selected, bottomLine);
    if (hasTriangle)
        drawDisclosureTriangle(g, c, height, open);
    // The triangle reaches to x = 18, which leaves 5 pixels before a title at 23.
    const int x = hasTriangle ? 23 : 4;
    g.setFont(font);
    g.setColour(c);
    g.drawText(title, x, 0, width - x, height, juce::Justification::centredLeft, true);
    // The right text belongs to open sections. A header without a triangle must pass open as true
    // as well to show it.
    if (!open || rightText.isEmpty())
        return;
    // Ends 5 pixels from the right edge: in a width of 200 a text of 40 starts at 155. A title of
    // 100 after a triangle ends at 123, so both are drawn.
    const int rx = width - font.getStringWidth(rightText) - 5;
    // The right text gives way to a title that reaches its place.
    if (rx > x + font.getStringWidth(title))
        g.drawText(rightText, rx, 0, width - rx, height, juce::Justification::centredLeft, true);
}

void KivLookAndFeel::fillHeaderBackground(juce::Graphics &g, int width, int height, bool darker, bool bottomLine)
{
    juce::Colour top(236, 237, 250), bottom(189, 192, 212), middle(225, 228, 243), below(219, 221, 239);
    juce::Colour line(153, 153, 153);
    if (darker)
        for (juce::Colour *c : {&top, &bottom, &middle, &below, &line})
            *c = c->darker(0.4f);
    juce::ColourGradient gradient(top, 0.0f, 0.0f, bottom, 0.0f, static_cast<float>(height - 1), false);
    // Two stops just 0.01 apart make a visible step halfway down, which gives the header its
    // glossy look. Spreading them would turn it into a plain gradient.
    gradient.addColour(0.5, middle);
    gradient.addColour(0.51, below);
    g.setGradientFill(gradient);
    // The header's own area only: a list paints its headers among its rows.
    g.fillRect(0, 0, width, height);
    g.setColour(line);
    g.fillRect(0, 0, width, 1);
    if (bottomLine)
        g.fillRect(0, height - 1, width, 1);
}

// Open points down and closed points right. Both are centred on the height: at 20 the open one
// spans 6 to 14. The sizes are fixed, so a low header would cut them off.
void KivLookAndFeel::drawDisclosureTriangle(juce::Graphics &g, juce::Colour colour, int height, bool open)
{
    const float m = static_cast<float>(height) / 2;
    juce::Path triangle;
    if (open)
        triangle.addTriangle(9.0f, m - 4, 13.5f, m + 4, 18.0f, m - 4);
    else
        triangle.addTriangle(10.0f, m - 4.5f, 17.0f, m, 10.0f, m + 4.5f);
    g.setColour(colour);
    g.fillPath(triangle);
}
