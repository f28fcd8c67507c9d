// Fuzz target for bpatcher boxes: the input's first line is a bpatcher
// record's "boxtext", the rest any JSON whose "patcher" entry (or the whole
// of it) is the record's embedded patcher; half of the runs embed it. The
// box is made in a patcher, saved, made again from what was saved and
// saved once more; its "patcherdictionary" is read and given back. Beside
// the sanitizers' checks it asserts that a box is always made.
#include <cstdint>
#include <string>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/json.h"
#include "kiv/loader.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

// A document of one bpatcher record holding the text and the patcher.
t_dictionary *document(const std::string &boxtext, t_dictionary *given, bool embed)
{
    t_dictionary *record = dictionary_fromjson(
        "{\"kivclass\": \"bpatcher\", \"id\": \"bp\", \"patching_rect\": [10.0, 10.0, 200.0, 100.0]}");
    t_dictionary *doc = dictionary_fromjson("{\"patcher\": {\"fileversion\": 1, \"lines\": []}}");
    if (!record || !doc) {
        object_free(record);
        object_free(doc);
        return nullptr;
    }
    dictionary_appendstring(record, sym("boxtext"), boxtext.c_str());
    if (embed)
        dictionary_appendlong(record, sym("embed"), 1);
    t_atom inner;
    if (given && dictionary_getatom(given, sym("patcher"), &inner) == 0) {
        if (atom_gettype(&inner) == A_OBJ) {
            // The entry's own object moves into the record.
            dictionary_chuckentry(given, sym("patcher"));
            dictionary_appendatom(record, sym("patcher"), &inner);
        } else {
            dictionary_appendatom(record, sym("patcher"), &inner);
        }
    } else if (given) {
        dictionary_appenddictionary(record, sym("patcher"), reinterpret_cast<t_object *>(given));
        given = nullptr;
    }
    object_free(given);
    t_dictionary *wrapper = dictionary_new();
    dictionary_appenddictionary(wrapper, sym("box"), reinterpret_cast<t_object *>(record));
    t_object *patcher = nullptr;
    dictionary_getdictionary(doc, sym("patcher"), &patcher);
    t_atom entry;
    atom_setobj(&entry, wrapper);
    dictionary_appendatoms(reinterpret_cast<t_dictionary *>(patcher), sym("boxes"), 1, &entry);
    return doc;
}

// Loads the document, checks the box, gives back its patcher dictionary
// and saves it; the saved document (the caller frees it).
t_dictionary *load_and_save(t_dictionary *doc, const std::string &input)
{
    t_object *p = jpatcher_load_fromdictionary(nullptr, 0, doc, 0, nullptr);
    if (!p)
        return nullptr;
    t_object *bp = jpatcher_getboxfromid(p, sym("bp"));
    if (!bp || object_classname(bp) != sym("bpatcher"))
        kivfuzz::fail("bpatcher_fuzz", "no bpatcher was made", input);
    long ac = 0;
    t_atom *av = nullptr;
    // The answered dictionary stays the box's (freed with it).
    if (object_attr_getvalueof(bp, sym("patcherdictionary"), &ac, &av) == 0 && ac == 1)
        object_attr_setvalueof(bp, sym("patcherdictionary"), ac, av);
    sysmem_freeptr(av);
    t_dictionary *saved = dictionary_new();
    jpatcher_appendtodictionary(p, saved);
    object_free(p);
    return saved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    std::string input(reinterpret_cast<const char *>(data), size);
    const size_t line = input.find('\n');
    const std::string boxtext = input.substr(0, line);
    const std::string json = line == std::string::npos ? "" : input.substr(line + 1);
    t_dictionary *given = json.empty() ? nullptr : dictionary_fromjson(json.c_str());
    t_dictionary *doc = document(boxtext, given, size % 2 == 0);
    if (!doc)
        return 0;
    t_dictionary *saved = load_and_save(doc, input);
    object_free(doc);
    if (saved) {
        t_dictionary *again = load_and_save(saved, input);
        object_free(again);
        object_free(saved);
    }
    return 0;
}
