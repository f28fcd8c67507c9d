// The popup menus the views make beside the exported ones (kiv/jpopupmenu.h):
// the program's dark-styled toolkit menu, the look and feel a popup menu
// owns, and the popup calls plug-ins are not given (separators and headers,
// the header colour, the standard styles, popping up centred on a point or
// above a rectangle). Main thread only: the toolkit's menus are not locked.
#ifndef KIV_GRAPHICS_MENU_POPUPMENU_H
#define KIV_GRAPHICS_MENU_POPUPMENU_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "graphics/menu/lookandfeel.h"
#include "kiv/jpopupmenu.h"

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

#endif
