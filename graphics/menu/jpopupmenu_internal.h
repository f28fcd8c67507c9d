// The popup menu's record and the shared highlight hook, beside what the
// views are given of popup menus (graphics/menu/popupmenu.h).
// Main thread only: the toolkit's menus and the shared hook are not locked.
#ifndef KIV_GRAPHICS_MENU_JPOPUPMENU_INTERNAL_H
#define KIV_GRAPHICS_MENU_JPOPUPMENU_INTERNAL_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "graphics/menu/popupmenu.h"
#include "kiv/jpopupmenu.h"
#include "kiv/symbol.h"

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

// A plug-in's colour as an 8-bit colour: each component clamped into 0..1
// (NaN as 0), times 255, rounded.
juce::Colour jpopupmenu_jucecolour(const t_jrgba &c);

// Whether popups can be shown: only with a display.
bool jpopupmenu_hasdisplay();

// The named theme colour's on colour (components × 255 truncated, alpha a
// fraction; each clamped into 0..1 first, NaN as 0); colour unchanged for
// an unknown name.
void jcolor_getjucecolor(t_symbol *name, juce::Colour &colour) noexcept;

#endif
