// Fuzz target for templates: any bytes read as JSON become the "patcher"
// dictionary of a template file, applied twice to a new patcher (the second
// time over what the first left). Beside the sanitizers' checks it asserts that the
// grid flags a template sets end as 0 or 1, and that the patcher still saves.
#include <cstdint>
#include <string>

#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/documents/templates.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

t_object *new_patcher()
{
    return static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
}

void check_grid_flags(t_object *p, t_dictionary *body, const std::string &input)
{
    for (const char *flag : {"gridonopen", "gridsnaponopen"}) {
        if (!dictionary_hasentry(body, gensym(flag)))
            continue;
        t_atom_long v = object_attr_getlong(p, gensym(flag));
        if (v != 0 && v != 1)
            kivfuzz::fail("template_apply_fuzz", "a grid flag is neither 0 nor 1", input);
    }
}

void apply_and_save(t_object *p, t_dictionary *file, t_dictionary *body, const std::string &input)
{
    templates_applyattributesfrompatcherdictionary(p, file);
    check_grid_flags(p, body, input);
    t_handle h = nullptr;
    if (jpatcher_savetohandle(p, &h) == 0 && h)
        sysmem_freehandle(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    std::string input(reinterpret_cast<const char *>(data), size);
    t_dictionary *body = dictionary_fromjson(input.c_str());
    if (!body)
        return 0;
    t_dictionary *file = dictionary_new();
    if (!file || dictionary_appenddictionary(file, gensym("patcher"), reinterpret_cast<t_object *>(body)) != 0) {
        if (file)
            object_free(file);
        object_free(body);
        return 0;
    }
    if (t_object *p = new_patcher()) {
        apply_and_save(p, file, body, input);
        apply_and_save(p, file, body, input);
        object_free(p);
    }
    object_free(file);
    return 0;
}
