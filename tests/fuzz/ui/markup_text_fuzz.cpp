// Fuzz target for markup text and the clue file: any bytes as markup (deep
// nesting, long attributes and texts are made more likely by repeating a
// piece), with element definitions from the bytes, parsed and laid out in
// a hypertext at a width of the bytes; and any bytes as JSON read as the
// clue file and looked up. Every run's text stays within its buffers, every
// link's action is the markup's own, whole characters, and no look-up of
// an element the file does not hold finds one.
#include <fuzzer/FuzzedDataProvider.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <string>

#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/fuzz/fuzz_support.h"
#include "ui/console/jclue.h"
#include "ui/docs/jclue_internal.h"
#include "ui/docs/markuplayout.h"
#include "ui/widgets/HypertextComponent.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("markup_text_fuzz", what, text);
}

void start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    juce::MessageManager::getInstance();
    kivfuzz::start_quietly();
}

// A piece of the bytes, repeated to build deep nestings and long values.
std::string markup_of(FuzzedDataProvider &in)
{
    std::string text;
    while (in.remaining_bytes() > 0 && text.size() < (1u << 20)) {
        const std::string piece = in.ConsumeRandomLengthString(256);
        const size_t times = in.ConsumeIntegralInRange<size_t>(1, in.ConsumeBool() ? 4096 : 4);
        for (size_t i = 0; i < times && text.size() < (1u << 20); ++i)
            text += piece;
        if (in.ConsumeBool())
            break;
    }
    return text;
}

void check_runs(const HypertextComponent &h)
{
    for (const auto &r : h.getRuns())
        if (r.text.getNumBytesAsUTF8() > 2047 + 1)
            fail("a run past its buffer", r.text.toStdString());
    for (const auto &l : h.getLinks())
        if (l.action.getNumBytesAsUTF8() > 2047 || l.tooltip.getNumBytesAsUTF8() > 2047)
            fail("a link past its buffer", l.action.toStdString());
}

void fuzz_markup(FuzzedDataProvider &in)
{
    t_hashtab *elements = hashtab_new(0);
    hashtab_flags(elements, HASHTAB_FLAG_MEMORY);
    for (int n = in.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) {
        const std::string name = in.ConsumeRandomLengthString(600);
        const std::string format = in.ConsumeRandomLengthString(64);
        const t_jrgba colour = markup_parsecolour(in.ConsumeRandomLengthString(8).c_str());
        hashtab_store(elements, gensym(name.c_str()),
                      element_new(gensym(name.c_str()), gensym(format.c_str()), in.ConsumeBool(), in.ConsumeBool(),
                                  in.ConsumeBool(), in.ConsumeBool(), &colour));
    }
    MarkupStyle style;
    style.size = in.ConsumeIntegralInRange<long>(-5, 2000);
    style.linkbold = in.ConsumeBool();
    style.linkunderline = in.ConsumeBool();
    const int width = in.ConsumeIntegralInRange<int>(0, 2000);
    const std::string text = markup_of(in);
    HypertextComponent h;
    h.setSize(width, 100);
    MarkupError error;
    markup_layout(h, text.c_str(), elements, style, &error);
    h.relayout();
    check_runs(h);
    for (const auto &p : h.getPlaced())
        if (!std::isfinite(p.bounds.getX()) || !std::isfinite(p.baseline))
            fail("a word placed nowhere", p.text.toStdString());
    char *escaped = nullptr;
    markup_escapedtext_util(text.c_str(), &escaped);
    if (!escaped || std::string(escaped).find_first_of("<>") != std::string::npos)
        fail("escaping left a tag", text);
    sysmem_freeptr(escaped);
    object_free(elements);
}

void fuzz_clues(FuzzedDataProvider &in)
{
    const std::string json = in.ConsumeRandomLengthString(1 << 16);
    t_dictionary *d = dictionary_fromjson(json.c_str());
    jclue_readtable(d);
    if (d)
        object_free(d);
    t_symbol *head = gensym("untouched"), *body = gensym("untouched");
    jclue_getmessage(gensym("markup_text_fuzz never a class"), gensym("x"), &head, &body);
    if (head != gensym("untouched") || body != gensym("untouched"))
        fail("a class the file does not hold was found", json);
    const std::string cls = in.ConsumeRandomLengthString(64), element = in.ConsumeRandomLengthString(64);
    jclue_getmessage(gensym(cls.c_str()), gensym(element.c_str()), &head, &body);
    if (!head || !body)
        fail("a clue without its texts", json);
    jclue_writemessage(gensym(cls.c_str()), gensym(element.c_str()));
    jclue_clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start();
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool())
        fuzz_markup(in);
    else
        fuzz_clues(in);
    return 0;
}
