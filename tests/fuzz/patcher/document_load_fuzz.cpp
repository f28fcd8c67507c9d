// Fuzz target for the JSON document loader: any bytes are loaded as a
// top-level document from memory (boxes, cords, load bangs). Beside the
// sanitizers' checks it asserts that what is saved from a loaded document
// loads again and saves to the very same text (the writer's output is a
// fixed point of reading and writing).
#include <cstdint>
#include <string>

#include "kiv/jpatcherdoc.h"
#include "kiv/loader.h"
#include "kiv/sysmem.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string saved_text(t_object *p)
{
    t_handle h = nullptr;
    if (jpatcher_savetohandle(p, &h) != 0 || !h)
        return "";
    std::string text(*h);
    sysmem_freehandle(h);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    std::string input(reinterpret_cast<const char *>(data), size);
    t_object *p = lowload_jpatcher_frombuffer(input.c_str(), static_cast<long>(input.size()));
    if (!p)
        return 0;
    std::string first = saved_text(p);
    object_free(p);
    if (first.empty())
        return 0;
    t_object *again = lowload_jpatcher_frombuffer(first.c_str(), static_cast<long>(first.size()));
    if (!again)
        kivfuzz::fail("document_load_fuzz", "a saved document does not load again", first);
    std::string second = saved_text(again);
    object_free(again);
    if (second != first)
        kivfuzz::fail("document_load_fuzz", "a saved document saves differently", first + "\n----\n" + second);
    return 0;
}
