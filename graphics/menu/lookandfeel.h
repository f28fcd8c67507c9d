// The program's look and feel: how every toolkit component of Kiv draws
// (popup menus, buttons, toggles, tabs, toolbars, table headers, scroll
// bars, slider text boxes, carets, window borders) and the rows and section
// headers of the program's sectioned lists. Most colours are theme colours
// looked up by name at each paint, so a theme change shows at the next
// repaint. One shared instance is the desktop's default while the program
// has a display; popup menus keep instances of their own (subclasses) to
// carry their fonts, colours and styles. Main thread only.
#ifndef KIV_GRAPHICS_MENU_LOOKANDFEEL_H
#define KIV_GRAPHICS_MENU_LOOKANDFEEL_H

#include <juce_gui_basics/juce_gui_basics.h>

class KivLookAndFeel : public juce::LookAndFeel_V1 {
public:
    // The colour of the program's popup background (the toolkit's own
    // popup background is kept transparent, so menu windows may be
    // rounded and see-through).
    static constexpr int popupBackgroundColourId = 0x2740001;

    KivLookAndFeel();
    ~KivLookAndFeel() override;

    // The shared instance: made (once) and set as the desktop's default by
    // makeShared; deleteShared first sets the
    // default back to the toolkit's own, then deletes it. getShared is null
    // outside the two.
    static void makeShared();
    static void deleteShared();
    static KivLookAndFeel *getShared();

    // The named theme colour's on colour as a toolkit colour (components
    // clamped to 0..1, a NaN as 0, then x 255 truncated; alpha a fraction);
    // transparent black when the name is not defined.
    static juce::Colour themeColour(const char *name);

    // Popup items: height as a multiple of the font height when no standard
    // item height is given; the x of the item text and the margin counted
    // twice in the ideal width (0: the item's height); the style (2: square
    // outlined menus without shadow or ticks, icons at the text indent).
    double lineHeightFactor = 1.5;
    int textIndent = 0;
    int menuStyle = 1;

    // Scroll bars.
    void drawScrollbarButton(juce::Graphics &, juce::ScrollBar &, int width, int height, int buttonDirection,
                             bool isScrollbarVertical, bool isMouseOver, bool isMouseDown) override;
    void drawScrollbar(juce::Graphics &, juce::ScrollBar &, int x, int y, int width, int height,
                       bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                       bool isMouseDown) override;
    juce::ImageEffectFilter *getScrollbarEffect() override;
    int getDefaultScrollbarWidth() override;
    int getScrollbarButtonSize(juce::ScrollBar &) override;

    juce::Typeface::Ptr getTypefaceForFont(const juce::Font &) override;
    void playAlertSound() override;

    // Buttons.
    void drawButtonBackground(juce::Graphics &, juce::Button &, const juce::Colour &backgroundColour,
                              bool isMouseOver, bool isMouseDown) override;
    void drawButtonText(juce::Graphics &, juce::TextButton &, bool isMouseOver, bool isMouseDown) override;
    void drawToggleButton(juce::Graphics &, juce::ToggleButton &, bool isMouseOver, bool isMouseDown) override;
    void drawTickBox(juce::Graphics &, juce::Component &, float x, float y, float w, float h, bool ticked,
                     bool isEnabled, bool isMouseOver, bool isMouseDown) override;

    juce::CaretComponent *createCaretComponent(juce::Component *keyFocusOwner) override;

    // Popup menus.
    void drawPopupMenuBackground(juce::Graphics &, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics &, const juce::Rectangle<int> &area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String &text,
                           const juce::String &shortcutKeyText, const juce::Drawable *icon,
                           const juce::Colour *textColour) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize(const juce::String &text, bool isSeparator, int standardMenuItemHeight,
                                   int &idealWidth, int &idealHeight) override;
    int getMenuWindowFlags() override;
    int getPopupMenuBorderSize() override;

    juce::Label *createSliderTextBox(juce::Slider &) override;
    // The toolkit asks no look and feel for its tooltip font; kept for the
    // program's own tooltip drawing.
    juce::Font getTooltipFont();
    void drawResizableWindowBorder(juce::Graphics &, int w, int h, const juce::BorderSize<int> &border,
                                   juce::ResizableWindow &) override;

    // Tabs.
    int getTabButtonSpaceAroundImage() override;
    int getTabButtonOverlap(int tabDepth) override;
    int getTabButtonBestWidth(juce::TabBarButton &, int tabDepth) override;
    void drawTabButton(juce::TabBarButton &, juce::Graphics &, bool isMouseOver, bool isMouseDown) override;
    void drawTabButtonText(juce::TabBarButton &, juce::Graphics &, bool isMouseOver, bool isMouseDown) override;
    void drawTabAreaBehindFrontButton(juce::TabbedButtonBar &, juce::Graphics &, int w, int h) override;
    void createTabButtonShape(juce::TabBarButton &, juce::Path &, bool isMouseOver, bool isMouseDown) override;
    void fillTabButtonShape(juce::TabBarButton &, juce::Graphics &, const juce::Path &, bool isMouseOver,
                            bool isMouseDown) override;

    // Table headers.
    void drawTableHeaderBackground(juce::Graphics &, juce::TableHeaderComponent &) override;
    void drawTableHeaderColumn(juce::Graphics &, juce::TableHeaderComponent &, const juce::String &columnName,
                               int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                               int columnFlags) override;

    // Toolbars.
    void paintToolbarBackground(juce::Graphics &, int width, int height, juce::Toolbar &) override;
    juce::Button *createToolbarMissingItemsButton(juce::Toolbar &) override;
    void paintToolbarButtonBackground(juce::Graphics &, int width, int height, bool isMouseOver, bool isMouseDown,
                                      juce::ToolbarItemComponent &) override;

    // The program's bars, list rows and section headers (not toolkit
    // components: their owners call these from their paint).
    void paintBarBackground(juce::Graphics &, int width, int height, bool, bool);
    // The row's background is the graphics' current colour, set by the
    // caller. icon2 may be null; an invalid image is not drawn.
    void paintRowItem(juce::Graphics &, int width, int height, bool, bool, const juce::Font &font,
                      const juce::Image &icon, const juce::Image *icon2, const juce::String &name,
                      const juce::String &description, bool dash);
    void paintSectionHeader(juce::Graphics &, int width, int height, bool selected, const juce::String &title,
                            bool hasTriangle, bool open, const juce::Font &font, const juce::String &rightText,
                            bool bottomLine);
    void fillHeaderBackground(juce::Graphics &, int width, int height, bool darker, bool bottomLine);
    // Needs nothing of the look: the sectioned list boxes draw their headers with it.
    static void drawDisclosureTriangle(juce::Graphics &, juce::Colour colour, int height, bool open);

private:
    juce::Font systemFont(float height, int styleFlags) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KivLookAndFeel)
};

// A closed path clockwise from the top-left corner; each corner asked for
// is a quarter arc of the radius, the others are sharp.
void createRoundedPath(juce::Path &path, float x, float y, float w, float h, float radius, bool roundTopLeft,
                       bool roundTopRight, bool roundBottomLeft, bool roundBottomRight);

#endif
