// Fuzz target for parameter mappings. The first byte chooses: even, the
// rest is a readable name given to both sources' parsers (a MIDI source
// name made from it must read back to a name that makes the same source
// name) and a source name given to both sources' readable-name functions;
// odd, the rest is JSON read as a patcher's "parameter_map" section (when
// the second bit is clear) or as the "parameterbanks" of a partner-host
// device's hub (when set), whose form written back must read and write
// again to the same text.
#include <cstdint>
#include <string>

#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/symbol.h"
#include "kernel/object/classbuild.h"
#include "patcher/parameters/mapping_internal.h"
#include "patcher/parameters/parambanks.h"
#include "patcher/parameters/paramhub_internal.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/patcher_testutil.h"

namespace {

void names(const std::string &text)
{
    t_symbol *s = gensym(text.c_str());
    if (t_symbol *src = parameter_map_source_midi_setreadablename(s)) {
        t_symbol *readable = parameter_map_source_midi_getreadablename(src);
        if (!readable || parameter_map_source_midi_setreadablename(readable) != src)
            kivfuzz::fail("mapping_fuzz", "a MIDI source name does not read back", text);
    }
    parameter_map_source_midi_getreadablename(s);
    parameter_map_source_key_getreadablename(s);
    parameter_map_readablesrcname_fromsrcname(gensym("key"), s);
    parameter_map_source_keycode_fromreadablesym(s);
    parameter_map_source_key_fromreadablesym(s);
}

std::string section(t_object *patcher)
{
    t_dictionary *d = dictionary_new();
    parameter_map_appendtodictionary(patcher, d);
    std::string out = kivtest::json_of(d);
    object_free(d);
    return out;
}

void state(const std::string &json)
{
    t_dictionary *d = dictionary_fromjson(("{\"parameter_map\": " + json + "}").c_str());
    if (!d)
        return;
    auto *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    parameter_map_fromdictionary_direct(p, d, 0);
    const std::string first = section(p);
    t_dictionary *again = dictionary_fromjson(first.c_str());
    if (again) {
        parameter_map_fromdictionary_direct(p, again, 0);
        if (section(p) != first)
            kivfuzz::fail("mapping_fuzz", "a section written back reads differently", first);
        object_free(again);
    }
    object_free(p);
    object_free(d);
}

// The partner host's device, known to the hub by its class alone.
struct Device {
    t_object ob;
};

void *device_new() { return object_alloc(class_getifloaded(gensym("nobox"), gensym("vellowner"))); }

t_object *partner_device()
{
    if (!class_getifloaded(gensym("nobox"), gensym("vellowner")))
        classbuild<Device>::make<device_new, nullptr, A_CANT>("vellowner").registerclass("nobox");
    return static_cast<t_object *>(object_new(gensym("nobox"), gensym("vellowner")));
}

std::string bank_form(t_param_hub *x)
{
    t_dictionary *d = param_banks_todictionary(x);
    std::string out = d ? kivtest::json_of(d) : "";
    if (d)
        object_free(d);
    return out;
}

void set_banks(t_param_hub *x, t_dictionary *d)
{
    t_atom a;
    atom_setobj(&a, d);
    param_banks_state_set(x, nullptr, 1, &a);
}

void banks(const std::string &json)
{
    t_dictionary *d = dictionary_fromjson(json.c_str());
    if (!d)
        return;
    auto *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    t_param_hub *x = parameter_get_hub_for_patcher(p, 1);
    t_object *device = partner_device();
    if (x && device) {
        x->plugdevice = device;
        set_banks(x, d);
        const std::string first = bank_form(x);
        if (t_dictionary *again = dictionary_fromjson(first.c_str())) {
            set_banks(x, again);
            if (bank_form(x) != first)
                kivfuzz::fail("mapping_fuzz", "banks written back read differently", first);
            object_free(again);
        }
        x->plugdevice = nullptr;
    }
    if (device)
        object_free(device);
    object_free(p);
    object_free(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    parameter_map_init();
    if (size < 1)
        return 0;
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        names(rest.c_str());
    else if (data[0] & 2)
        banks(rest);
    else
        state(rest);
    return 0;
}
