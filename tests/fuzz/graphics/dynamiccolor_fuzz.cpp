// Fuzz target for theme-following colours read from outside dictionaries:
// any JSON as a box record of a theme-capable class (colour, fill and
// "saved_attribute_attributes" keys, "expression" among them) made into a
// box and matched against the theme; the box saved and made again must
// follow the same theme colour, or stay fixed, as before.
#include <cstdint>
#include <string>

#include "graphics/colour/dynamiccolor.h"
#include "graphics/colour/jcolor.h"
#include "graphics/style/fill.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherservices.h"
#include "kiv/json.h"
#include "kiv/savedattr.h"
#include "kiv/sysmem.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct FuzzBox {
    t_jbox box;
    double bg[4];
    long bgcount;
    double border[4];
    long bordercount;
    double fill[4];
    long fillcount;
};

t_kiv_err fuzzbox_setcolor(FuzzBox *x, t_object *attr, long ac, t_atom *av)
{
    t_symbol *name = attr_getname(attr);
    if (object_attr_dynamiccolor_setsym_setup(reinterpret_cast<t_object *>(x), name, ac, av))
        return 0;
    if (ac < 3 || !av)
        return -1;
    double *c = name == gensym("bgcolor") ? x->bg : name == gensym("bgfillcolor") ? x->fill : x->border;
    for (long i = 0; i < 4; ++i)
        c[i] = i < ac ? atom_getfloat(av + i) : 1.0;
    return 0;
}

void *fuzzbox_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<FuzzBox *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (!x || jbox_new(&x->box, 0, ac, av) != 0) {
        if (x)
            object_free(x);
        return nullptr;
    }
    x->box.object = reinterpret_cast<t_object *>(x);
    x->bgcount = x->bordercount = x->fillcount = 4;
    if (ac > 1 && atomisdictionary(av + 1)) {
        auto *d = static_cast<t_dictionary *>(atom_getobj(av + 1));
        attr_dictionary_process(x, d);
        // The quiet console of the fuzz host forwards nothing: the reading
        // step the program's core service takes is taken here.
        object_dynamiccolor_postprocess(reinterpret_cast<t_object *>(x), d);
    }
    jbox_ready(&x->box);
    return x;
}

void fuzzbox_free(FuzzBox *x) { jbox_free(&x->box); }

void colour_attribute(t_kivclass *c, const char *name, const char *def, size_t count, size_t offset)
{
    using B = classbuild<FuzzBox>;
    class_addattr(c, attr_offset_array_new(name, gensym("float64"), 4, 0, nullptr, B::setter<fuzzbox_setcolor>(),
                                           static_cast<long>(count), static_cast<long>(offset)));
    class_attr_addattr_parse(c, name, "style", gensym("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, name, "save", gensym("long"), 0, "1");
    t_atom a;
    atom_setsym(&a, gensym(def));
    class_attr_addattr_atoms(c, name, "dynamiccolor_default", gensym("symbol"), 0, 1, &a);
    // Entries for every colour, whatever the record saved: a binding to
    // the default is then never lost between two reads.
    class_attr_dynamiccolor_init(c, gensym(name), DYNAMICCOLOR_FLAGS_ALWAYS);
}

void setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    auto b = classbuild<FuzzBox>::make<fuzzbox_new, fuzzbox_free>("dynfuzzbox");
    jbox_initclass(b.klass(), 0);
    colour_attribute(b.klass(), "bgcolor", "fuzz_bg", offsetof(FuzzBox, bgcount), offsetof(FuzzBox, bg));
    colour_attribute(b.klass(), "bordercolor", "", offsetof(FuzzBox, bordercount), offsetof(FuzzBox, border));
    colour_attribute(b.klass(), "bgfillcolor", "fuzz_other", offsetof(FuzzBox, fillcount), offsetof(FuzzBox, fill));
    class_attr_setfill(b.klass(), "bgfillcolor", 0);
    b.registerclass("box");
    const t_jrgba bg = {0.2, 0.3, 0.4, 1}, other = {0.7, 0.6, 0.5, 1};
    jcolor_new(gensym("fuzz_bg"), &bg, nullptr, 1, "Fuzz Background", "Patching", nullptr);
    jcolor_new(gensym("fuzz_other"), &other, nullptr, 1, "Fuzz Other", "Patching", nullptr);
}

t_object *make_box(t_object *patcher, t_dictionary *d)
{
    t_atom av[2];
    atom_setobj(av, patcher);
    atom_setobj(av + 1, d);
    return static_cast<t_object *>(object_new_typed(gensym("box"), gensym("dynfuzzbox"), 2, av));
}

// What a save keeps of the colours: their values and saved bindings.
t_dictionary *saved_record(t_object *x)
{
    t_dictionary *d = dictionary_new();
    for (const char *name : {"bgcolor", "bordercolor", "bgfillcolor"}) {
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof(x, gensym(name), &ac, &av) == 0 && ac == 4)
            dictionary_appendatoms(d, gensym(name), ac, av);
        sysmem_freeptr(av);
    }
    object_append_saved_attr_attributes(x, d);
    return d;
}

void check_round_trip(t_object *patcher, t_object *x, const std::string &text)
{
    t_symbol *bg = gensym("bgcolor");
    t_dictionary *saved = saved_record(x);
    t_object *again = make_box(patcher, saved);
    if (again) {
        const long on = object_attr_dynamiccolor_geton(x, bg);
        // Only a binding to a colour that exists shows in the saved colour.
        t_jrgba c{};
        t_symbol *name = object_attr_dynamiccolor_getname(x, bg);
        const bool known = name && jcolor_getcolor(name, &c, nullptr) == 0;
        if (on && known &&
            (object_attr_dynamiccolor_geton(again, bg) != 1 || object_attr_dynamiccolor_getname(again, bg) != name))
            kivfuzz::fail("dynamiccolor_fuzz", "a saved binding reads back as another", text);
        object_free(again);
    }
    object_free(saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    setup();
    const std::string text(reinterpret_cast<const char *>(data), size);
    t_dictionary *d = dictionary_fromjson(text.c_str());
    if (!d)
        return 0;
    auto *patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    if (patcher) {
        if (t_object *x = make_box(patcher, d)) {
            check_round_trip(patcher, x, text);
            object_free(x);
        }
        object_free(patcher);
    }
    object_free(d);
    return 0;
}
