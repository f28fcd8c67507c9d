// Fuzz target for the key names typed into a key mapping's Source cell:
// any bytes (invalid UTF-8, control bytes, long texts) as a readable name,
// over a small keyboard layout. Beside the sanitizers' checks it asserts
// the round trip: a source the parser gives reads as a name that parses to
// a source of that same name, and a name the key source writes for a key
// of the layout parses back to that key's source.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/mappingkeyparser.h"
#include "kiv/parameter.h"
#include "patcher/parameters/mapping_internal.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Letters on 24 to 49, digits on 10 to 19, the space bar on 65.
long layout(long code)
{
    if (code >= 24 && code < 50)
        return 'a' + (code - 24);
    if (code >= 10 && code < 20)
        return '0' + (code - 10);
    return code == 65 ? ' ' : 0;
}

std::string text(t_symbol *s) { return s ? s->s_name : "(null)"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    static const bool installed = (parameter_map_set_keystring_hook(layout), true);
    (void)installed;
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::string name = bytes.substr(0, bytes.find('\0'));  // a symbol ends at its 0 byte

    t_symbol *src = mappingkeys_sourcename(gensym(name.c_str()));
    if (src) {
        t_symbol *shown = parameter_map_source_key_getreadablename(src);
        t_symbol *again = shown ? mappingkeys_sourcename(shown) : nullptr;
        if (!again || parameter_map_source_key_getreadablename(again) != shown)
            kivfuzz::fail("mappingkeys_fuzz", "a parsed name that does not read back", name + " -> " + text(src));
    }
    // The first bytes as a key of the layout with modifiers.
    if (size >= 2) {
        long code = 8 + data[0] % 248;
        long modifiers = data[1] & 15;
        if (layout(code)) {
            std::string written = std::to_string(modifiers) + ".modifiers." + std::to_string(code) + ".code.key";
            t_symbol *shown = parameter_map_source_key_getreadablename(gensym(written.c_str()));
            if (mappingkeys_sourcename(shown) != gensym(written.c_str()))
                kivfuzz::fail("mappingkeys_fuzz", "a key's name that does not parse back", written + " " + text(shown));
        }
    }
    return 0;
}
