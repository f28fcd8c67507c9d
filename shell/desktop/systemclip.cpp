// The system clipboard through the toolkit.
#include "kiv/systemclip.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstring>
#include <string>

#include "graphics/display/display.h"
#include "shell/desktop/x11state.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/sysmem.h"

namespace {

struct ClipState {
    long patchercontext = 0;  // depth of the patcher controller's copy and paste
    long puts = 0;            // own puts
    long ownerchanges = 0;    // changes of the owner seen when asked
    uint64_t lastowner = 0;
    std::string local;        // the clipboard without a display
};

ClipState s_clip;

std::string clipboard_text()
{
    if (!kivapp_hasdisplay())
        return s_clip.local;
    return juce::SystemClipboard::getTextFromClipboard().toStdString();
}

// The toolkit leaves its claim on the selection in its connection's output
// buffer, and other programs ask the server, not us: asking for the text
// (a round trip, answered from our own copy while we own it) sends it.
void copy_to_clipboard(const std::string &text)
{
    juce::SystemClipboard::copyTextToClipboard(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    juce::SystemClipboard::getTextFromClipboard();
}

}  // namespace

extern "C" void systemclip_beginpatchercontext(void) noexcept { ++s_clip.patchercontext; }

extern "C" void systemclip_endpatchercontext(void) noexcept { --s_clip.patchercontext; }

extern "C" long systemclip_clear(void) noexcept { return -1; }

extern "C" long systemclip_gettext(t_ptr_size *size, t_handle handle) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    std::string text = clipboard_text();
    if (size)
        *size = text.size();
    if (!handle)
        return 0;
    if (sysmem_resizehandle(handle, text.size() + 1) != 0)
        return -1;
    std::memcpy(*handle, text.c_str(), text.size() + 1);
    return 0;
}

extern "C" long systemclip_puttext(const char *text, t_ptr_size length) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    std::string put = text ? std::string(text, strnlen(text, length)) : std::string();
    ++s_clip.puts;
    if (!kivapp_hasdisplay())
        s_clip.local = put;
    else
        copy_to_clipboard(put);
    return 0;
}

extern "C" long systemclip_puttext_open(const char *text, t_ptr_size length) noexcept
{
    return systemclip_puttext(text, length);
}

extern "C" long systemclip_getimage(struct _jsurface **surface) noexcept
{
    if (surface)
        *surface = nullptr;
    return -1;
}

// Over-counting only costs a cache refresh: every own put counts, and so
// does every owner seen to differ from the last one seen (our own window
// included).
extern "C" long systemclip_changenumber(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    uint64_t owner = kivapp_hasdisplay() ? x11state_clipboardowner() : 0;
    if (owner != s_clip.lastowner) {
        s_clip.lastowner = owner;
        ++s_clip.ownerchanges;
    }
    return s_clip.puts + s_clip.ownerchanges;
}

extern "C" long systemclip_privatechangenumber(void) noexcept { return 0; }
