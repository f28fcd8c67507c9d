#include "app/patcherviewlistener.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/appfunctions.h"
#include "app/kivapplication.h"
#include "graphics/menu/lookandfeel.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/eventcontext.h"
#include "kiv/post.h"

namespace {

PatcherviewEventContextListener *s_listener = nullptr;

}  // namespace

long PatcherviewEventContextListener::variantOf(EventContextType type)
{
    switch (type) {
    case mouse: return EVENTCONTEXT_VARIANT_MOUSE;
    case key: return EVENTCONTEXT_VARIANT_KEYBOARD;
    case menu: return EVENTCONTEXT_VARIANT_COMMAND;
    case paint: return EVENTCONTEXT_VARIANT_PAINT;
    case window: return EVENTCONTEXT_VARIANT_WINDOW;
    case async:
    case timer: break;
    }
    return EVENTCONTEXT_VARIANT_NONE;
}

// The toolkit's parameter is the window object the application stored in
// the peer (or null).
void PatcherviewEventContextListener::eventContextBegin(EventContextType type, void *param, int)
{
    eventcontext_begin(EVENTCONTEXT_KIND_UI, variantOf(type), 0, static_cast<t_object *>(param));
}

void PatcherviewEventContextListener::eventContextEnd(int) { eventcontext_end(); }

void patcherview_initjuce()
{
    KIV_ASSERT_MAIN_THREAD();
    auto *mm = juce::MessageManager::getInstanceWithoutCreating();
    if (!mm || s_listener)
        return;
    s_listener = new PatcherviewEventContextListener;
    mm->addEventContextListener(s_listener);
}

void patcherview_uninitjuce()
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_listener) {
        if (auto *mm = juce::MessageManager::getInstanceWithoutCreating())
            mm->removeEventContextListener(s_listener);
        delete s_listener;
        s_listener = nullptr;
    }
    KivLookAndFeel::deleteShared();
}

// Posts the new limit and gives it to the toolkit's desktop.
void kiv_set_maxdeferredpaintrects(long count)
{
    post("Max of %ld paint rectangles will be deferred", count);
    // Without a display no desktop is made for it: there is nothing to paint.
    if (kivapp_hasdisplay())
        juce::Desktop::getInstance().maxDeferredPaintRects = static_cast<int>(count);
}
