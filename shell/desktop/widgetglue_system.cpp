// The smaller window and system calls of the cocoa_utils_ family on Linux:
// zoom and minimise, the cursor, the answers the shell reads for its
// defaults, the restart, and the user's language.
#include "shell/desktop/widgetglue.h"

#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/shell.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/sysmem.h"

namespace {

struct SystemState {
    // The user's language as the environment gave it when the program was
    // loaded: start-up later drops LANG so that numbers read alike
    // everywhere. Written once before main.
    std::string tag;
    int hiddencursors = 0;  // hides not yet undone; main thread
};

SystemState &system_state()
{
    static SystemState state;
    return state;
}

std::string env_or_empty(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

[[maybe_unused]] const bool s_languagekept = [] {
    system_state().tag = widgetglue_languagetag(env_or_empty("LANGUAGE").c_str(), env_or_empty("LC_ALL").c_str(),
                                                  env_or_empty("LC_MESSAGES").c_str(), env_or_empty("LANG").c_str());
    return true;
}();

// A locale name ("de_DE.UTF-8@euro") as a language tag ("de-DE"); empty for
// the C locale and for names that are no language.
std::string tag_of(std::string name)
{
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX")
        return {};
    for (char &c : name) {
        if (c == '_')
            c = '-';
        else if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
            return {};
    }
    return name;
}

char *new_text(const std::string &text)
{
    auto *out = static_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(text.size() + 1)));
    if (out)
        std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// ICU's C calls: libkiv.so opens ICU only when first asked, which its
// C++ classes (their type data is not a function) would defeat.
std::string display_name(const char *code, const std::string &in)
{
    char shown[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    uloc_forLanguageTag(code, shown, sizeof shown, nullptr, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return code;
    char reader[ULOC_FULLNAME_CAPACITY];
    status = U_ZERO_ERROR;
    uloc_forLanguageTag(in.c_str(), reader, sizeof reader, nullptr, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        std::strcpy(reader, "en");
    UChar name[512];
    status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayName(shown, reader, name, 512, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return code;
    char out[2048];
    int32_t written = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out, sizeof out, &written, name, length, 0xFFFD, nullptr, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return code;
    return std::string(out, static_cast<size_t>(written));
}

}  // namespace

std::string widgetglue_languagetag(const char *language, const char *all, const char *messages, const char *lang)
{
    // LANGUAGE is a list of preferences: its first entry counts.
    std::string first = language ? language : "";
    first = first.substr(0, first.find(':'));
    for (const std::string &candidate : {first, std::string(all ? all : ""), std::string(messages ? messages : ""),
                                         std::string(lang ? lang : "")}) {
        std::string tag = tag_of(candidate);
        if (!tag.empty())
            return tag;
    }
    return "en";
}

void cocoa_utils_getpreferredlanguage(char **code, char **name)
{
    const std::string &tag = system_state().tag;
    if (code)
        *code = new_text(tag);
    if (name)
        *name = new_text(display_name(tag.c_str(), tag));
}

void cocoa_utils_getnameforlanguagecode(const char *code, char **name)
{
    if (!name)
        return;
    *name = code && code[0] ? new_text(display_name(code, system_state().tag)) : new_text("");
}

// ---- Windows ----------------------------------------------------------------------------

void cocoa_utils_zoom(juce::Component *view)
{
    KIV_ASSERT_MAIN_THREAD();
    juce::Component *window = view ? view->getTopLevelComponent() : nullptr;
    if (juce::ComponentPeer *peer = window ? window->getPeer() : nullptr)
        peer->setFullScreen(!peer->isFullScreen());
}

void cocoa_utils_miniaturizeall(void) { kivapp_minimizeall(); }

// Linux has no application-wide Windows or Edit menu to keep up to date.
void cocoa_utils_updatewindowsmenu(void) {}
void cocoa_utils_editmenustatus(void) {}
void cocoa_utils_retain(void *) {}
void cocoa_utils_release(void *) {}

long cocoa_utils_runninglion(void) { return 0; }
long cocoa_utils_getscrollbarpreference(void) { return 1; }

juce::Component *cocoa_utils_new_autoreleased_nsview(void)
{
    class WhiteView final : public juce::Component {
        void paint(juce::Graphics &g) override { g.fillAll(juce::Colours::white); }
    };
    auto *view = new WhiteView;
    view->setOpaque(true);
    return view;
}

// Hides nest: the cursor shows again when each hide has been undone.
void cocoa_utils_hidecursor(void)
{
    KIV_ASSERT_MAIN_THREAD();
    if (system_state().hiddencursors++ == 0)
        juce::Desktop::getInstance().getMainMouseSource().hideCursor();
}

void cocoa_utils_showcursor(void)
{
    KIV_ASSERT_MAIN_THREAD();
    SystemState &state = system_state();
    if (state.hiddencursors > 0 && --state.hiddencursors == 0)
        juce::Desktop::getInstance().getMainMouseSource().revealCursor();
}

long widgetglue_hiddencursors(void) { return system_state().hiddencursors; }

long cocoa_utils_relaunchkiv(void) { return kivapp_relaunch() == 0 ? 0 : -1; }
