// Interface labels: "kivelements.json" of the "interfaces" folder, read
// once into one table per group (element -> translated label, or nothing
// for an element listed without one). The start-up asks for them; the file
// is read at the first lookup, so the start-up does not wait for a search
// of the folders and a parse that most runs never need. The table is
// filled and read on the main thread; it lives for the run.
#include <exception>
#include <string>
#include <unordered_map>

#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/localize.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/translate.h"
#include "patcher/editing/controller_internal.h"

namespace {

// Labels are symbols: they outlive every caller, as symbols do.
using ElementTable = std::unordered_map<t_symbol *, t_symbol *>;

struct LocalizeState {
    bool wanted = false;  // the start-up asked for the labels
    bool read = false;
    std::unordered_map<t_symbol *, ElementTable> groups;  // main thread
};

LocalizeState s_localize;

t_symbol *entry_sym(t_dictionary *d, const char *key)
{
    t_symbol *s = nullptr;
    if (!dictionary_hasentry(d, gensym(key)) || dictionary_getsym(d, gensym(key), &s) != 0)
        return nullptr;
    return s;
}

// The dictionary elements of the array under the key, in order.
template <typename Fn>
void each_dictionary(t_dictionary *d, const char *key, Fn &&fn)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, gensym(key), &ac, &av) != 0 || !av)
        return;
    for (long i = 0; i < ac; ++i)
        if (atomisdictionary(av + i))
            fn(static_cast<t_dictionary *>(atom_getobj(av + i)));
}

// One group: a later group of the same name replaces the earlier one.
void class_fromdictionary(t_dictionary *group)
{
    t_symbol *name = entry_sym(group, "class");
    if (!name)
        return;
    ElementTable elements;
    each_dictionary(group, "elements", [&](t_dictionary *element) {
        t_symbol *id = entry_sym(element, "id");
        if (!id)
            return;
        t_symbol *label = entry_sym(element, "label");
        elements[id] = label ? symbol_tr(label) : nullptr;
    });
    s_localize.groups[name] = std::move(elements);
}

}  // namespace

t_kiv_err localize_interface_fromjsonfile(const char *name, short path)
{
    t_dictionary *d = nullptr;
    t_kiv_err err = dictionary_read(name, path, &d);
    if (err != 0 || !d)
        return err;
    each_dictionary(d, "kivelements", class_fromdictionary);
    object_free(d);
    return 0;
}

static void read_labels()
{
    if (s_localize.read || !s_localize.wanted)
        return;
    s_localize.read = true;
    short folder = 0;
    if (path_sysnameinpath("interfaces", &folder) != 0 || !folder)
        return;
    try {
        if (path_exists(folder, "kivelements.json"))
            localize_interface_fromjsonfile("kivelements.json", folder);
    } catch (const std::exception &) {
        // Out of memory: the groups read so far stand, the rest give names.
    }
}

void localize_init()
{
    KIV_ASSERT_MAIN_THREAD();
    s_localize.wanted = true;
}

void localize_reset()
{
    KIV_ASSERT_MAIN_THREAD();
    s_localize.groups.clear();
    s_localize.wanted = false;
    s_localize.read = false;
}

extern "C" long localize_lookupstring(t_symbol *group, t_symbol *element, const char **text) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!text)
        return -1;
    read_labels();
    *text = element ? element->s_name : "";
    auto g = s_localize.groups.find(group);
    if (!group || !element || g == s_localize.groups.end())
        return -1;
    auto e = g->second.find(element);
    if (e == g->second.end() || !e->second)
        return -1;
    *text = e->second->s_name;
    return 0;
}
