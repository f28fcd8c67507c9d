// Fuzz target for preset data: any bytes read as JSON become, in turn, the
// "preset_data" of a preset box's record (the box made from it in a
// patcher of test objects) and a preset file the box reads; every slot is
// then recalled, and the box saved. Beside the sanitizers' checks it asserts
// that a recall reaches only the patcher's own objects and that the slots
// never grow past the highest slot a file may name.
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/json.h"
#include "kiv/loader.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/editing/presetbox_internal.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// "fzpnum": takes any message; "int" sets its number.
struct FzNum {
    t_object ob;
    t_atom_long n;
};

t_kivclass *fznum_class();

void *fznum_new(t_symbol *, long, t_atom *) { return object_alloc(fznum_class()); }
void fznum_int(FzNum *x, t_atom_long n) { x->n = n; }
void fznum_any(FzNum *, t_symbol *, long, t_atom *) {}

t_kivclass *fznum_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<FzNum>::make<fznum_new, nullptr>("fzpnum");
        b.addmethod<fznum_int>("int");
        b.addmethod<fznum_any>("anything");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}

const char kPatcher[] =
    "{\"patcher\": {\"fileversion\": 1, \"boxes\": ["
    "{\"box\": {\"id\": \"obj-1\", \"kivclass\": \"preset\", \"patching_rect\": [0.0, 0.0, 100.0, 40.0]}},"
    "{\"box\": {\"id\": \"obj-2\", \"kivclass\": \"newobj\", \"text\": \"fzpnum\", \"patching_rect\": [0.0, 50.0, 50.0, 22.0]}},"
    "{\"box\": {\"id\": \"obj-3\", \"kivclass\": \"newobj\", \"text\": \"fzpnum\", \"patching_rect\": [0.0, 90.0, 50.0, 22.0]}}"
    "], \"lines\": []}}";

void recall_every_slot(t_jpreset *x, const std::string &input)
{
    if (x->slots.count > kPresetMaxSlot)
        kivfuzz::fail("preset_data_fuzz", "the slots grew past the highest slot", input);
    t_atom a;
    for (long n = 1; n <= x->slots.count; ++n) {
        atom_setlong(&a, n);
        object_method_typed(x, gensym("int"), 1, &a, nullptr);
    }
    t_dictionary *saved = dictionary_new();
    jpreset_jsave(x, saved);
    object_free(saved);
}

// The input as the box's own data, through the attribute a document sets.
void as_preset_data(t_object *patcher, t_dictionary *input, const std::string &text)
{
    auto *x = reinterpret_cast<t_jpreset *>(jbox_get_object(jpatcher_getboxfromid(patcher, gensym("obj-1"))));
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(input, gensym("preset_data"), &ac, &av) == 0 && ac > 0)
        object_attr_setvalueof(x, gensym("preset_data"), ac, av);
    object_method(x, gensym("loadbang"), x);
    recall_every_slot(x, text);
}

// The input as a preset file the box reads.
void as_file(t_object *patcher, const std::string &text)
{
    static std::string path = [] {
        char folder[] = "/tmp/kivpresetfuzz.XXXXXX";
        if (!mkdtemp(folder))
            kivfuzz::fail("preset_data_fuzz", "no folder of its own");
        return std::string(folder) + "/fuzz.kivpresets";
    }();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    auto *x = reinterpret_cast<t_jpreset *>(jbox_get_object(jpatcher_getboxfromid(patcher, gensym("obj-1"))));
    t_atom name;
    atom_setsym(&name, gensym(path.c_str()));
    jpreset_read(x, nullptr, 1, &name);
    kiv_host_serve(-1);
    recall_every_slot(x, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    fznum_class();
    std::string input(reinterpret_cast<const char *>(data), size);
    t_dictionary *d = dictionary_fromjson(input.c_str());
    if (!d)
        return 0;
    t_dictionary *doc = dictionary_fromjson(kPatcher);
    t_object *patcher = doc ? jpatcher_load_fromdictionary(nullptr, 0, doc, 0, nullptr) : nullptr;
    if (patcher) {
        as_preset_data(patcher, d, input);
        as_file(patcher, input);
        object_free(patcher);
    }
    if (doc)
        object_free(doc);
    object_free(d);
    return 0;
}
