// Child windows of the cocoa_utils_ family: a window kept above another and
// with it (the window manager's transient windows), and the partner host's
// version.
#include "shell/desktop/widgetglue.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "shell/desktop/x11state.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/symbol.h"

namespace {

uint64_t window_of(juce::Component *c)
{
    juce::ComponentPeer *peer = c ? c->getPeer() : nullptr;
    return peer ? reinterpret_cast<uintptr_t>(peer->getNativeHandle()) : 0;
}

// The program's windows on screen, front first: the desktop keeps the one
// brought to the front last.
std::vector<juce::Component *> windows_front_first()
{
    std::vector<juce::Component *> out;
    auto &desktop = juce::Desktop::getInstance();
    // A peer without a native window is no window of its own (the holder
    // of content drawn inside another component).
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (juce::Component *c = desktop.getComponent(i);
            c->isVisible() && c->getPeer() && c->getPeer()->getNativeHandle())
            out.push_back(c);
    return out;
}

// The place of the view's window in that list, or -1.
long place_of(const std::vector<juce::Component *> &windows, juce::Component *view)
{
    juce::Component *top = view ? view->getTopLevelComponent() : nullptr;
    auto found = std::find(windows.begin(), windows.end(), top);
    return found == windows.end() ? -1 : static_cast<long>(found - windows.begin());
}

}  // namespace

juce::Component *cocoa_utils_topwindow(void)
{
    const auto windows = windows_front_first();
    return windows.empty() ? nullptr : windows.front();
}

juce::Component *cocoa_utils_bottomwindow(void)
{
    const auto windows = windows_front_first();
    return windows.empty() ? nullptr : windows.back();
}

juce::Component *cocoa_utils_nextwindow(juce::Component *view)
{
    const auto windows = windows_front_first();
    const long place = place_of(windows, view);
    return place < 0 || place + 1 >= static_cast<long>(windows.size()) ? nullptr : windows[place + 1];
}

// Unlike "next", "previous" of the front window wraps to the last one.
juce::Component *cocoa_utils_prevwindow(juce::Component *view)
{
    const auto windows = windows_front_first();
    const long place = place_of(windows, view);
    if (place < 0)
        return nullptr;
    return place == 0 ? windows.back() : windows[place - 1];
}

void AssociateWithParent(juce::Component *child, juce::Component *parent)
{
    KIV_ASSERT_MAIN_THREAD();
    const uint64_t window = window_of(child), owner = window_of(parent);
    if (window && owner)
        x11state_settransientfor(window, owner);
}

void DisassociateFromParent(juce::Component *component)
{
    KIV_ASSERT_MAIN_THREAD();
    const uint64_t window = window_of(component);
    if (window && x11state_transientfor(window))
        x11state_settransientfor(window, 0);
}

void MakeParentKeyWindow(juce::Component *component)
{
    KIV_ASSERT_MAIN_THREAD();
    const uint64_t parent = x11state_transientfor(window_of(component));
    if (!parent)
        return;
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (juce::ComponentPeer *peer = juce::ComponentPeer::getPeer(i);
            reinterpret_cast<uintptr_t>(peer->getNativeHandle()) == parent) {
            peer->toFront(true);
            peer->grabFocus();
            return;
        }
}

long vell_major_version(long *version)
{
    // The host binds the symbol to a place holding a pointer to its text.
    t_object *bound = gensym("##VellVersionString##")->s_thing;
    const char *text = bound ? *reinterpret_cast<const char *const *>(bound) : nullptr;
    long major = 0;
    if (!text || std::sscanf(text, "%2ld", &major) != 1)
        return -1;
    if (version)
        *version = major;
    return 0;
}
