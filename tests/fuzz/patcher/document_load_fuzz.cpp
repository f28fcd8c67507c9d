// Fuzz target for the JSON document loader: any bytes are loaded as a
// top-level document from memory (boxes, cords, load bangs). Beside the
// sanitizers' checks it asserts that what is saved from a loaded document
// loads again and saves to the very same text (the writer's output is a
// fixed point of reading and writing). One input in four is also loaded
// from a file twice, parsed whole and keeping its box and cord records
// compact as a large file's load does: both load, or neither, and both save
// the same text.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kiv/jpatcherdoc.h"
#include "kiv/loader.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "patcher/documents/jpatcherdoc_internal.h"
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

void check_kept(const std::string &input)
{
    static const std::string file = [] {
        kivfuzz::isolate_home();
        return std::string(std::getenv("HOME")) + "/kept.kivpat";
    }();
    FILE *f = std::fopen(file.c_str(), "wb");
    if (!f || std::fwrite(input.data(), 1, input.size(), f) != input.size() || std::fclose(f) != 0)
        kivfuzz::fail("document_load_fuzz", "the input could not be written to a file");
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    if (path_frompathname(file.c_str(), &path, name) != 0)
        kivfuzz::fail("document_load_fuzz", "the input's file has no path");
    long former = loader_setkeeprecordsfrom(LONG_MAX);
    t_object *whole = fileload(name, path);
    loader_setkeeprecordsfrom(0);
    t_object *kept = fileload(name, path);
    loader_setkeeprecordsfrom(former);
    if (!whole != !kept)
        kivfuzz::fail("document_load_fuzz", "a load keeping its records loads otherwise", input);
    if (whole && saved_text(whole) != saved_text(kept))
        kivfuzz::fail("document_load_fuzz", "a load keeping its records saves differently", input);
    object_free(whole);
    object_free(kept);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::isolate_home();
    kivfuzz::start_quietly();
    std::string input(reinterpret_cast<const char *>(data), size);
    if (size % 4 == 0)
        check_kept(input);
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
