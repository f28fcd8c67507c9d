// The popup menu's record, its look and feel, the shared highlight hook and
// the program's dark-styled menu, with the calls only the program makes.
// Main thread only: the toolkit's menus and the shared hook are not locked.
#ifndef KIV_GRAPHICS_MENU_JPOPUPMENU_INTERNAL_H
#define KIV_GRAPHICS_MENU_JPOPUPMENU_INTERNAL_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "graphics/menu/lookandfeel.h"
#include "kiv/jpopupmenu.h"
#include "kiv/symbol.h"

// The look and feel a popup menu owns: the program's popup fields, the
// items' font and a minimum item width. It draws as the toolkit's current
// default look does; the program's own look, when it comes, becomes its
// base.
class JPopupMenuLookAndFeel : public KivLookAndFeel {
public:
    JPopupMenuLookAndFeel();

    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize(const juce::String &text, bool isSeparator, int standardMenuItemHeight,
                                   int &idealWidth, int &idealHeight) override;

    juce::Font font;
    int fixedWidth = 0;
};

// The program's popup colour ids besides the toolkit's own: the menu's
// background (the toolkit's background id stays transparent).
constexpr int kPopupBackgroundColourId = 0x2740001;

struct _jpopupmenu {
    juce::PopupMenu menu;  // first: a record is used where a toolkit menu is expected
    JPopupMenuLookAndFeel lookandfeel;
};

// Told of each item that becomes the highlighted one in every menu shown
// here. One instance for the process, made on first use and never freed;
// a caller that follows the highlight sets the function and clears it.
class JPopupMenuCallback : public juce::PopupMenu::Callback {
public:
    using ItemFunction = void (*)(void *userdata, const char *utf8text, int itemid, bool enabled, bool ticked,
                                  bool separator, juce::Component *component);

    void mouseOverMenuItem(const juce::String &text, int itemId, bool isEnabled, bool isTicked, bool isSeparator,
                           juce::Component *itemComponent) override;

    static JPopupMenuCallback &get();

    ItemFunction function = nullptr;
    void *userdata = nullptr;

    static JPopupMenuCallback *instance;
};

// A toolkit menu coloured from the theme's menu colours, for the program's
// own components.
class DarkStylePopupMenu : public juce::PopupMenu {
public:
    // fontsize 0 means 10.5; headercolor (or null) overrides the theme's
    // header text colour.
    DarkStylePopupMenu(double fontsize, const t_jrgba *headercolor);

    JPopupMenuLookAndFeel &getJPopupMenuLookAndFeel() { return *lookandfeel; }

private:
    std::unique_ptr<JPopupMenuLookAndFeel> lookandfeel;
};

// A plug-in's colour as an 8-bit colour: each component clamped into 0..1
// (NaN as 0), times 255, rounded.
juce::Colour jpopupmenu_jucecolour(const t_jrgba &c);

// Whether popups can be shown: only with a display.
bool jpopupmenu_hasdisplay();

extern "C" {
void jpopupmenu_addseparator(t_jpopupmenu *menu) noexcept;
void jpopupmenu_addheader(t_jpopupmenu *menu, const char *utf8text) noexcept;
void jpopupmenu_setheadercolor(t_jpopupmenu *menu, t_jrgba *color) noexcept;
// Style 1: the theme's menu colours and the system font, bold (fontsize
// or 10.5); style 2: "Harlund Sans Medium", plain (fontsize or 9.5).
// Either: a textindent other than 0 sets it and a line height factor of
// 1.4. Another style posts "no menu style %d defined" and changes nothing.
void jpopupmenu_setstandardstyle(t_jpopupmenu *menu, long style, long textindent, double fontsize) noexcept;
// The height (truncated) of the standard style's font at fontsize (0: 10.5).
long jpopupmenu_standardstyle_fontheight(double fontsize) noexcept;
int jpopupmenu_popup_centered(t_jpopupmenu *menu, t_pt screen, int defitemid) noexcept;
// Above y: x, y and width of the rectangle, down to the bottom of the work
// area of the display holding (x, y).
int jpopupmenu_popup_aboverect(t_jpopupmenu *menu, t_rect screen, int defitemid) noexcept;
}

// The named theme colour's on colour (components × 255 truncated, alpha a
// fraction; each clamped into 0..1 first, NaN as 0); colour unchanged for
// an unknown name.
void jcolor_getjucecolor(t_symbol *name, juce::Colour &colour) noexcept;

#endif
