// Fuzz target for the patcher's editor keys and the legacy "window"
// message: the input's lines are JSON values put into a document as its
// "dependencies", "toolbaradditions" and a subpatcher's "showontab" (in
// turn), and the rest as "window" and "selectbox" messages (any atoms) to
// the loaded patcher, before and after it has a view. Beside the
// sanitizers' checks: what is saved loads again and saves the same text,
// with exactly one "dependency_cache".
#include <cstdint>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/binbuf.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/loader.h"
#include "kiv/message.h"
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

std::vector<std::string> lines_of(const std::string &input)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= input.size() && lines.size() < 64) {
        size_t end = input.find('\n', at);
        if (end == std::string::npos)
            end = input.size();
        lines.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string document(const std::vector<std::string> &values)
{
    auto value = [&](size_t i) { return i < values.size() && !values[i].empty() ? values[i] : std::string("0"); };
    return "{ \"patcher\" : { \"fileversion\" : 1, \"dependencies\" : " + value(0) +
           ", \"toolbaradditions\" : " + value(1) + ", \"toolbarexclusions\" : " + value(2) +
           ", \"boxes\" : [ { \"box\" : { \"id\" : \"obj-1\", \"kivclass\" : \"newobj\", \"text\" : \"p s\", "
           "\"patching_rect\" : [ 10.0, 10.0, 40.0, 22.0 ], \"patcher\" : { \"fileversion\" : 1, \"showontab\" : " +
           value(3) + ", \"boxes\" : [ ], \"lines\" : [ ] } } } ], \"lines\" : [ ] } }";
}

void send_lines(t_object *p, const std::vector<std::string> &lines, size_t from)
{
    for (size_t i = from; i < lines.size(); ++i) {
        long ac = 0;
        t_atom *av = nullptr;
        if (atom_setparse(&ac, &av, lines[i].c_str()) != 0)
            continue;
        t_symbol *msg = (i & 1) ? gensym("selectbox") : gensym("window");
        typedmess(p, msg, static_cast<short>(ac > 32767 ? 32767 : ac), av);
        sysmem_freeptr(av);
    }
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> lines = lines_of(input);
    std::string doc = document(lines);
    t_object *p = lowload_jpatcher_frombuffer(doc.c_str(), static_cast<long>(doc.size()));
    if (!p)
        return 0;
    send_lines(p, lines, 4);
    std::string first = saved_text(p);
    // Shown: the held messages are heard by the view (when a view class
    // exists), and later ones go to it.
    typedmess(p, gensym("vis"), 0, nullptr);
    send_lines(p, lines, 4);
    object_free(p);
    if (first.empty())
        return 0;
    if (count_of(first, "\"dependency_cache\"") != 1)
        kivfuzz::fail("editor_keys_fuzz", "a saved top patcher has not one dependency summary", first);
    t_object *again = lowload_jpatcher_frombuffer(first.c_str(), static_cast<long>(first.size()));
    if (!again)
        kivfuzz::fail("editor_keys_fuzz", "a saved document does not load again", first);
    std::string second = saved_text(again);
    object_free(again);
    if (second != first)
        kivfuzz::fail("editor_keys_fuzz", "a saved document saves differently", first + "\n----\n" + second);
    return 0;
}
