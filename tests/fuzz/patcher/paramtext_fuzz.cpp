// Fuzz target for parameter texts: the input is fed as text to both
// parsers (display text and edit text) of a parameter of every type and
// unit style, with and without a units text, then the parsed values are
// shown again. The parsers must leave the input alone (it is handed over
// as a symbol's name), and every display or edit text stays within its
// 255 characters.
#include <cstdint>
#include <cstring>
#include <string>

#include "kiv/parameter.h"
#include "patcher/parameters/paramobject_internal.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

void check_text(const char *text)
{
    if (std::strlen(text) > 255)
        kivfuzz::fail("paramtext_fuzz", "a text longer than 255 characters", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    paramdial_class("fuzztextdial");
    std::string input(reinterpret_cast<const char *>(data), size);
    input = input.substr(0, input.find('\0'));
    t_symbol *s = gensym(input.c_str());
    const std::string before = s->s_name;
    auto *patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    t_object *box = objectbox(patcher, "fuzztextdial");
    t_object *o = box ? jbox_get_object(box) : nullptr;
    if (!o) {
        object_free(patcher);
        return 0;
    }
    object_attr_setlong(o, gensym("parameter_enable"), 1);
    t_param_object *p = param_object_cast(object_parameter_getparameter(o));
    for (long type = 0; p && type <= 4; ++type) {
        object_attr_setlong(p, gensym("parameter_type"), type);
        if (type == 2)
            set_text(&p->ob, "parameter_enum", "off on \"two words\" 3 -1.5");
        for (long style = 0; style <= 10; ++style) {
            object_attr_setlong(p, gensym("parameter_unitstyle"), style);
            for (const char *units : {"", "Hz", "%d bpm", "%s %s %f"}) {
                object_attr_setsym(p, gensym("parameter_units"), gensym(units));
                double v = 0.5;
                object_parameter_stringtovalue(o, &v, s->s_name);
                double display = param_object_parameter_value_get(p, s->s_name);
                double edit = param_object_parameter_value_get_editstring(p, s->s_name);
                for (double shown : {v, display, edit}) {
                    check_text(param_object_parameter_string_get(p, nullptr, shown));
                    check_text(param_object_parameter_editstring_get(p, nullptr, shown));
                }
            }
        }
    }
    if (before != s->s_name)
        kivfuzz::fail("paramtext_fuzz", "parsing changed the text it was given", before);
    object_free(patcher);
    return 0;
}
