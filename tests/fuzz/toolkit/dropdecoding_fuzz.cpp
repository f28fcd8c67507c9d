// Fuzz target for the decoding of drops from other applications: the first
// byte picks the format (a colour, an address in UTF-8 or UTF-16, or one
// that is never taken), the rest are the bytes the drag offers. Beside the
// sanitizers' checks it asserts what the decoding promises: a drop is taken
// exactly when it gives files or text, a refused one changes nothing, a
// colour is "color: " and hexadecimal without leading zeros, and no file
// name is empty or holds a line feed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "toolkit/dropdecoding.h"

namespace {

const char *const kFormats[] = {"application/x-color", "_NETSCAPE_URL", "text/x-moz-url", "text/plain"};

void check(bool holds, const char *what, const juce::String &detail)
{
    if (!holds)
        kivfuzz::fail("dropdecoding_fuzz", what, detail.toStdString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    if (size == 0)
        return 0;
    const juce::String format = kFormats[data[0] % 4];
    juce::StringArray files;
    juce::String text = "unchanged";
    const bool taken = dropdecoding_decode(format, data + 1, size - 1, files, text);
    if (!taken) {
        check(files.isEmpty() && text == "unchanged", "a refused drop changed its result", text);
        return 0;
    }
    check(format != "text/plain", "plain text was taken", text);
    check(!files.isEmpty() || text.isNotEmpty(), "a drop was taken with nothing in it", format);
    if (format == "application/x-color") {
        const juce::String hex = text.fromFirstOccurrenceOf("color: ", false, false);
        check(text.startsWith("color: ") && hex.containsOnly("0123456789abcdef") && hex.length() <= 8 &&
                  (hex == "0" || !hex.startsWith("0")),
              "a colour's text is not its hexadecimal value", text);
        check(files.isEmpty(), "a colour gave files", text);
    }
    for (const auto &f : files)
        check(f.isNotEmpty() && !f.containsChar('\n'), "a file name is empty or holds a line feed", f);
    check(!text.containsChar('\n'), "the text holds a line feed", text);
    return 0;
}
