#include "ui/canvas/mouseobject.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "graphics/display/display.h"
#include "kernel/base/kiv_assert.h"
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
