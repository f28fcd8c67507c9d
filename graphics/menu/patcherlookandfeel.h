// The look and feel of the patcher canvases' viewports: the program's look
// (KivLookAndFeel) with scroll bars that follow the "setscrollbarmode"
// preference: thin bars that fade out when idle ("Dynamically", 0), or
// wider bars that stay ("Always", 1; "System Default", 2, is the system's
// setting, which on this system keeps them). The preference is read again
// at every call, so a change shows at the next layout. One shared
// instance serves every canvas: made on first use, deleted when the
// toolkit shuts down. Main thread only.
#ifndef KIV_GRAPHICS_MENU_PATCHERLOOKANDFEEL_H
#define KIV_GRAPHICS_MENU_PATCHERLOOKANDFEEL_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "graphics/menu/lookandfeel.h"

class PatcherLookAndFeel : public KivLookAndFeel, public juce::DeletedAtShutdown {
public:
    PatcherLookAndFeel() = default;
    ~PatcherLookAndFeel() override;

    // The shared instance, made when first asked for.
    static PatcherLookAndFeel *getInstance();
    static PatcherLookAndFeel *instance;

    // 11 pixels for bars that fade, 15 for bars that stay.
    int getDefaultScrollbarWidth() override;
    // 700 ms for "Dynamically", else 0 (the bars never fade).
    int getScrollbarFadeOutTime() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherLookAndFeel)
};

#endif
