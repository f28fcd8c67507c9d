// Fuzz target for the style layer's readers of outside dictionaries: any
// JSON text read as a theme colour dictionary (created and updated), as a
// saved style (read and written back twice: what the first save kept, the
// second reads as equal) and as a patcher's "styles" entry merged into a
// patcher.
#include <cstdint>
#include <string>

#include "graphics/colour/jcolor.h"
#include "graphics/style/style.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text)
{
    kivfuzz::fail("style_dictionary_fuzz", what, text);
}

// The style saved and read back.
t_style *round_trip(t_style *s)
{
    t_dictionary *saved = dictionary_new();
    style_appendtodictionary(s, saved);
    t_style *back = style_fromdictionary(saved);
    object_free(saved);
    return back;
}

void check_style(t_dictionary *d, const std::string &text)
{
    t_style *s = style_fromdictionary(d);
    if (!s)
        return;
    t_style *once = round_trip(s);
    t_style *twice = once ? round_trip(once) : nullptr;
    if (!once || !twice || !style_equal(once, twice))
        fail("a saved style reads back as another", text);
    object_free(twice);
    object_free(once);
    object_free(s);
}

void check_merge(t_dictionary *d)
{
    auto *patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    if (!patcher)
        return;
    // The second merge finds the first one's style: equal, no conflict.
    char conflict = 0;
    style_mergetopatcher(patcher, d, &conflict);
    const char first = conflict;
    style_mergetopatcher(patcher, d, &conflict);
    if (!first && conflict && dictionary_hasentry(d, gensym("name")))
        fail("a style merged twice conflicts with itself", "");
    object_free(patcher);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    const std::string text(reinterpret_cast<const char *>(data), size);
    t_dictionary *d = dictionary_fromjson(text.c_str());
    if (!d)
        return 0;
    jcolor_fromdictionary(d, 1);
    jcolor_fromdictionary(d, 0);
    check_style(d, text);
    check_merge(d);
    object_free(d);
    return 0;
}
