#include "ui/view/patcherviewlistener.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "graphics/display/display.h"
#include "graphics/menu/lookandfeel.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kiv/eventcontext.h"
#include "kiv/post.h"

namespace {

// The views' toolkit objects. Main thread.
struct ViewToolkit {
    PatcherviewEventContextListener *listener = nullptr;
    std::unique_ptr<juce::TooltipWindow> tooltips;
};

ViewToolkit s_toolkit;

constexpr int kTooltipDelayMs = 700;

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
    if (!mm)
        return;
    if (!s_toolkit.listener) {
        s_toolkit.listener = new PatcherviewEventContextListener;
        mm->addEventContextListener(s_toolkit.listener);
    }
    // Without a display there is nothing to show tips or menus on, and the
    // toolkit's desktop is not made to learn that.
    if (!kivapp_hasdisplay() || s_toolkit.tooltips)
        return;
    KivLookAndFeel::makeShared();
    if (KivLookAndFeel *look = KivLookAndFeel::getShared()) {
        look->setColour(juce::PopupMenu::headerTextColourId, juce::Colours::grey);
        look->setColour(juce::PopupMenu::backgroundColourId, juce::Colours::transparentBlack);
        look->setColour(KivLookAndFeel::popupBackgroundColourId, juce::Colour::fromFloatRGBA(198 / 255.0f, 198 / 255.0f,
                                                                                              198 / 255.0f, 0.95f));
    }
    s_toolkit.tooltips = std::make_unique<juce::TooltipWindow>(nullptr, kTooltipDelayMs);
}

void patcherview_uninitjuce()
{
    KIV_ASSERT_MAIN_THREAD();
    s_toolkit.tooltips.reset();
    if (s_toolkit.listener) {
        if (auto *mm = juce::MessageManager::getInstanceWithoutCreating())
            mm->removeEventContextListener(s_toolkit.listener);
        delete s_toolkit.listener;
        s_toolkit.listener = nullptr;
    }
    KivLookAndFeel::deleteShared();
}

juce::Component *patcherview_tooltipwindow() { return s_toolkit.tooltips.get(); }

void kiv_set_maxdeferredpaintrects(long count)
{
    post("Max of %ld paint rectangles will be deferred", count);
    // Without a display no desktop is made for it: there is nothing to paint.
    if (kivapp_hasdisplay())
        juce::Desktop::getInstance().maxDeferredPaintRects = static_cast<int>(count);
}

// Part of the patcher interface's start-up rather than a step timed on
// its own; the toolkit objects go among the program's last releases.
namespace {
void initjuce_step() { patcherview_initjuce(); }
void uninitjuce_step() { patcherview_uninitjuce(); }
[[maybe_unused]] const long s_initjuce = kiv_host_addstep_named(
    KIV_HOST_STARTUP, KIV_HOST_RANK_UI_INITJUCE, "patcherview_initjuce", nullptr, KIV_HOST_STEP_UNTIMED, initjuce_step);
[[maybe_unused]] const long s_uninitjuce = kiv_host_addstep_named(
    KIV_HOST_SHUTDOWN, KIV_HOST_STOP_UI_INITJUCE, "patcherview_uninitjuce", nullptr, 0, uninitjuce_step);
}  // namespace
