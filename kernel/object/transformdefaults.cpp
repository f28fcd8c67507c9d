// The transform defaults: the attribute values that a class's objects are
// made with, from "transform-defaults.json" along the search path. The
// dirty test compares an attribute's value against them.
//
// The file is looked for on every request until it has been read once;
// then its dictionary is kept for the run. Reading happens outside the
// lock (it searches folders and parses a file); when two threads both read
// it, the first to finish is kept and the other copy freed.
//
// Lock order: the state's lock, then the dictionary's own locks.
#include <mutex>

#include "kernel/object/attr_internal.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/object.h"
#include "kiv/path.h"

namespace
{

constexpr const char *kDefaultsFile = "transform-defaults.json";

struct TransformDefaultsState {
    std::mutex lock;                   // guards defaults
    t_dictionary *defaults = nullptr;  // class name -> attribute -> atom array; kept once read
};

TransformDefaultsState s_transform;

t_dictionary *defaults_held()
{
    std::lock_guard<std::mutex> hold(s_transform.lock);
    return s_transform.defaults;
}

}  // namespace

void transform_defaults_load()
{
    if (defaults_held())
        return;
    char name[KIV_PATH_CHARS];
    short vol = 0;
    if (locateanyfile(kDefaultsFile, name, &vol) != 0)
        return;
    t_dictionary *read = nullptr;
    if (dictionary_read(name, vol, &read) != 0 || !read)
        return;
    {
        std::lock_guard<std::mutex> hold(s_transform.lock);
        if (!s_transform.defaults) {
            s_transform.defaults = read;
            return;
        }
    }
    object_free(read);
}

t_kiv_err transform_defaults_get(t_symbol *classname, t_symbol *attrname, long *ac, t_atom **av)
{
    *ac = 0;
    *av = nullptr;
    if (!classname || !attrname)
        return -1;
    std::lock_guard<std::mutex> hold(s_transform.lock);
    t_object *found = nullptr;
    if (!s_transform.defaults || dictionary_getdictionary(s_transform.defaults, classname, &found) != 0)
        return -1;
    auto *attrs = reinterpret_cast<t_dictionary *>(found);
    if (!dictionary_entryisatomarray(attrs, attrname))
        return -1;
    // A new block of the atoms, their strings made symbols ("##uniqueid##"
    // is written as a string).
    return dictionary_copyatoms(attrs, attrname, ac, av);
}

void transform_defaults_test_reset()
{
    t_dictionary *gone = nullptr;
    {
        std::lock_guard<std::mutex> hold(s_transform.lock);
        gone = s_transform.defaults;
        s_transform.defaults = nullptr;
    }
    if (gone)
        object_free(gone);
}
