#include "ui/canvas/mouseobject.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "graphics/display/display.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/services/kivcore.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"

t_object *jmouse_getobject(void)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!kivapp_hasdisplay())
        return nullptr;
    juce::Desktop &desktop = juce::Desktop::getInstance();
    juce::Component *under = desktop.findComponentAt(desktop.getMainMouseSource().getScreenPosition().roundToInt());
    if (auto *box = dynamic_cast<BoxComponent *>(under))
        return box->getBox();
    return PatcherComponent::patcherFromContentComponent(under);
}

namespace {

// The views' piece of the patcher services: the patcher part asks through
// it what the pointer is over.
class ui_kivcore_piece final : public kivcore_ui_piece {
public:
    t_object *jmouse_getobject() override { return ::jmouse_getobject(); }
};

ui_kivcore_piece s_piece;

void ui_services_init() { kivcore_set_ui_piece(&s_piece); }

}  // namespace

// Only a pointer stored: in every run, with a display or without (then the
// answer is none, and no display is opened).
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI_SERVICES, ui_services_init);
