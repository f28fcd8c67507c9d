// Fuzz target for a second launch's command line: any text split at blanks
// with quoted parts kept whole, then handled as the command line is (each
// part trimmed and unquoted, the stop words, options skipped, the rest
// resolved as path names and opened through a loader and document types
// that count and open nothing). Beside the sanitizers' checks it asserts what the split
// promises: no part is empty, no part holds a blank outside quotes, and the
// parts are the text without those blanks, in order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/commandline.h"
#include "kernel/files/doctype.h"
#include "kiv/atom.h"
#include "kiv/object.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

long s_opened = 0;

t_object *count_fileload(const char *, short, t_fourcc, long)
{
    ++s_opened;
    return nullptr;
}
void count_opened(const char *, short, t_fourcc) { ++s_opened; }
void count_project(const char *, short) { ++s_opened; }
void count_lesson(const char *, short, long) { ++s_opened; }

const dropload_loader kCounter = {count_fileload, count_opened, count_project, count_lesson};

long count_open(const char *, short, t_fourcc, t_object **)
{
    ++s_opened;
    return DOCTYPE_LOADED;
}

// Every document type that opens files stands in for by one that counts,
// at its place.
void count_documents()
{
    static doctype rows[64];
    t_fourcc types[64];
    const short n = doctype_opentypes(types, 64);
    for (short i = 0; i < n; ++i) {
        rows[i] = *doctype_find(types[i]);
        rows[i].open = count_open;
        doctype_add(&rows[i]);
    }
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The text without its blanks outside quotes.
std::string unblanked(const std::string &text)
{
    std::string out;
    bool quoted = false;
    for (char c : text) {
        if (c == '"')
            quoted = !quoted;
        if (quoted || !is_blank(c))
            out += c;
    }
    return out;
}

void check_parts(const std::string &text, const std::vector<std::string> &parts)
{
    std::string joined;
    for (const std::string &part : parts) {
        if (part.empty())
            kivfuzz::fail("commandline_fuzz", "an empty part", text);
        bool quoted = false;
        for (char c : part) {
            if (c == '"')
                quoted = !quoted;
            else if (!quoted && is_blank(c))
                kivfuzz::fail("commandline_fuzz", "a blank outside quotes inside a part", text);
        }
        joined += part;
    }
    if (joined != unblanked(text))
        kivfuzz::fail("commandline_fuzz", "the parts are not the text", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    static const bool counting = (count_documents(), true);
    (void)counting;
    dropload_setloader(&kCounter);
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> parts = commandline_split(text);
    check_parts(text, parts);
    commandline_process(parts);
    return 0;
}
