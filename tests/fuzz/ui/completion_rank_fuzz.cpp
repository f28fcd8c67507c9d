// Fuzz target for name completion: any bytes become a typed name, name
// candidates with history values, and a winners file read as JSON; the
// candidates are ranked, and the token and "@" splitting of an object
// box's text runs at any caret. Beside the sanitizers' checks it asserts:
// - the ranking is a permutation of its input (every name kept, each with
//   its own data), its top the exact match when there is one;
// - the token mode is 0, 1 or 2 and the token starts inside the text.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/json.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "tests/fuzz/fuzz_support.h"
#include "ui/view/completion_rank.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("completion_rank_fuzz", what, text);
}

// The bytes split at zero bytes into texts.
std::vector<std::string> pieces(const uint8_t *data, size_t size)
{
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            out.emplace_back();
        else
            out.back().push_back(static_cast<char>(data[i]));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    std::vector<std::string> texts = pieces(data, size);
    // The first text is a winners file, the second the typed name, the
    // rest candidates (a leading digit makes a history value).
    t_hashtab *winners = hashtab_new(0), *losers = hashtab_new(0), *history = hashtab_new(0);
    if (t_dictionary *d = dictionary_fromjson(texts[0].c_str())) {
        completion_readwinners(d, winners, losers);
        object_free(d);
    }
    const std::string typed = texts.size() > 1 ? texts[1] : "";
    std::vector<t_symbol *> names;
    std::vector<void *> tags;
    for (size_t i = 2; i < texts.size() && names.size() < 5000; ++i) {
        t_symbol *s = gensym(texts[i].c_str());
        names.push_back(s);
        tags.push_back(s);
        if (!texts[i].empty() && texts[i][0] >= '0' && texts[i][0] <= '9')
            hashtab_storelong(history, s, texts[i][0] - '0');
    }
    std::vector<t_symbol *> before = names;
    completion_sort2(typed.c_str(), names.data(), tags.data(), static_cast<long>(names.size()),
                     (size & 1) ? history : nullptr, (size & 2) ? winners : nullptr);
    for (size_t i = 0; i < names.size(); ++i)
        if (tags[i] != names[i])
            fail("a name lost its data");
    std::vector<t_symbol *> a = before, b = names;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b)
        fail("the ranking is no permutation", typed);
    const bool exact = std::any_of(before.begin(), before.end(),
                                   [&](t_symbol *s) { return strcasecmp(s->s_name, typed.c_str()) == 0; });
    if (exact && strcasecmp(names.front()->s_name, typed.c_str()) != 0)
        fail("the exact match is not first", typed);

    // The object box's token rule at every caret of the typed text.
    if (t_object *box = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("newobj"), 0, nullptr))) {
        for (long caret = -1; caret <= static_cast<long>(typed.size()) + 1; ++caret) {
            const char *start = nullptr;
            const long mode = static_cast<long>(reinterpret_cast<t_atom_long>(object_method(
                box, gensym("tokenmode"), const_cast<char *>(typed.c_str()), reinterpret_cast<void *>(caret), &start)));
            if (mode < 0 || mode > 2)
                fail("a token mode out of range", typed);
            if (start && (start < typed.c_str() || start > typed.c_str() + typed.size()))
                fail("the token starts outside the text", typed);
        }
        object_free(box);
    }
    object_free(history);
    object_free(winners);
    hashtab_chuck(losers);
    return 0;
}
