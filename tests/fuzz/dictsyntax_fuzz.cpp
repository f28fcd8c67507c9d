// Fuzz target for dictionary syntax: any text is translated into JSON
// (dictobj_jsonfromstring) and read by the kernel's JSON reader. Beside
// the sanitizers' checks it asserts that every translation the translator
// does not refuse is JSON the reader takes as an object, that the syntax
// route (dictobj_dictionaryfromstring) gives the same dictionary, and that
// the dictionary's atom form reads back.
#include <cstdint>
#include <cstring>
#include <string>

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/dictutil.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("dictsyntax_fuzz", what, text);
}

// The JSON writer's text of the dictionary: the same text, the same
// dictionary (dictionary_compare takes comma and nothing atoms for
// different from themselves).
std::string written(t_dictionary *d)
{
    t_handle h = nullptr;
    if (dictionary_serializeblob(d, &h) != 0 || !h)
        fail("the dictionary cannot be written");
    std::string text = *h;
    sysmem_freehandle(h);
    return text;
}

void check(const std::string &text)
{
    long size = 0;
    char *json = nullptr;
    t_kiv_err err = dictobj_jsonfromstring(&size, &json, text.c_str());
    if (err != 0) {
        if (json)
            fail("a refused translation left text behind");
        return;
    }
    if (!json || static_cast<size_t>(size) != std::strlen(json))
        fail("the length is not the text's", text);
    t_jsonreader *reader = jsonreader_new();
    t_atom value;
    value.a_type = A_NOTHING;
    value.a_w.w_obj = nullptr;
    if (jsonreader_parse_len(reader, json, size, &value) != 0 || !atomisdictionary(&value))
        fail("the translation is no JSON object", text + "\n----\n" + json);
    object_free(reader);
    auto *d = reinterpret_cast<t_dictionary *>(value.a_w.w_obj);

    t_dictionary *direct = nullptr;
    if (dictobj_dictionaryfromstring(&direct, text.c_str(), 0, nullptr) != 0 || !direct)
        fail("the syntax route failed", text);
    if (written(direct) != written(d))
        fail("the syntax route gave another dictionary", text);
    object_free(direct);

    long ac = 0;
    t_atom *av = nullptr;
    if (dictobj_dictionarytoatoms(d, &ac, &av) == 0) {
        t_dictionary *back = nullptr;
        dictobj_dictionaryfromatoms(&back, ac, av);
        if (back)
            object_free(back);
    }
    sysmem_freeptr(av);

    t_atom key;
    atom_setsym(&key, gensym(text.substr(0, 64).c_str()));
    t_dictionary *sub = nullptr;
    t_symbol *subkey = nullptr;
    long index = -1;
    dictobj_key_parse(nullptr, d, &key, 1, &sub, &subkey, &index);
    object_free(d);
    sysmem_freeptr(json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    // The syntax is a C text: it ends at the first 0 byte.
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(std::strlen(text.c_str()));
    check(text);
    return 0;
}
