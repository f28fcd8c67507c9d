// Object properties that plug-in bundles declare about themselves: one
// table per file name, read from the bundle on the first request and kept
// for the run, so a bundle replaced on disk keeps the properties read
// first and a bundle not found keeps an empty table. Main thread; the
// tables lock only their slots.
#include <cstring>
#include <new>

#include "kernel/files/bundle.h"
#include "kiv/hashtab.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "plugins/classlookup.h"
#include "plugins/plugins_internal.h"

namespace {

constexpr long kSlots = 59;

struct PropertyState {
    // Made on the first request; main thread.
    t_hashtab *files = nullptr;  // file name -> table of key -> value symbol
};

PropertyState s_property;

void property_fill(t_hashtab *table, const bundle_plist &plist)
{
    for (const auto &[key, value] : plist.properties)
        hashtab_storesym(table, gensym(key.c_str()), gensym(value.c_str()));
}

// The file's table, stored before it is filled, also when it could not be
// made, so the file is read once whatever happens.
t_hashtab *property_table_new(t_symbol *filename)
{
    t_hashtab *table = hashtab_new(kSlots);
    hashtab_store(s_property.files, filename, table);
    return table;
}

bool property_files_made() { return s_property.files || (s_property.files = hashtab_new(kSlots)); }

// Fills the table from the bundle's "VtlObjectProperties" (keys and values
// cut as the bundle reader cuts them); a bundle that cannot be read leaves
// it empty.
void property_readbundle(t_hashtab *table, short path, const char *name)
{
    char native[KIV_PATH_CHARS];
    t_fsref ref;
    if (path_tofsref(path, name, &ref) != 0 || path_toabsolutesystempath(path, name, native) != 0)
        return;
    try {
        bundle_info bundle;
        if (bundle_open(native, bundle))
            property_fill(table, bundle.plist);
    } catch (const std::bad_alloc &) {
        // What was stored stays; the rest reads as null.
    }
}

// The bundle of the file name: at the path, else located on the search
// path as a plug-in; nothing is read when it is not found.
void property_read(t_hashtab *table, t_symbol *filename, short path)
{
    if (path) {
        property_readbundle(table, path, filename->s_name);
        return;
    }
    char name[KIV_PATH_CHARS];
    strncpy_zero(name, filename->s_name, sizeof name);
    static constexpr t_fourcc kExtern = fileformat_fourcc("iLaX");
    t_fourcc type = 0;
    if (locatefile_extended(name, &path, &type, &kExtern, 1) == 0)
        property_readbundle(table, path, name);
}

t_symbol *property_lookup(t_hashtab *table, t_symbol *key)
{
    t_symbol *value = nullptr;
    if (!table || !key || hashtab_lookupsym(table, key, &value) != 0)
        return nullptr;
    return value;
}

}  // namespace

t_symbol *classfilename_getproperty_forfile(t_symbol *filename, short path, t_symbol *key)
{
    if (!filename)
        return nullptr;
    if (!property_files_made())
        return nullptr;
    void *known = nullptr;
    if (hashtab_lookup(s_property.files, filename, &known) == 0)
        return property_lookup(static_cast<t_hashtab *>(known), key);
    t_hashtab *table = property_table_new(filename);
    if (table)
        property_read(table, filename, path);
    return property_lookup(table, key);
}

void classfilename_properties_loaded(t_symbol *filename, const bundle_plist &plist)
{
    void *known = nullptr;
    if (!filename || !property_files_made() || hashtab_lookup(s_property.files, filename, &known) == 0)
        return;
    if (t_hashtab *table = property_table_new(filename)) {
        try {
            property_fill(table, plist);
        } catch (const std::bad_alloc &) {
            // What was stored stays; the rest reads as null.
        }
    }
}

t_symbol *classfilename_getproperty(t_symbol *filename, t_symbol *key)
{
    return classfilename_getproperty_forfile(filename, 0, key);
}

t_symbol *class_getproperty(t_kivclass *c, t_symbol *key)
{
    return c ? classfilename_getproperty(c->c_filename, key) : nullptr;
}

void classname_printproperty(t_symbol *classname, t_symbol *key)
{
    t_kivclass *c = class_findbyname_casefree(gensym("box"), classname);
    if (!c || !key)
        return;
    t_symbol *value = class_getproperty(c, key);
    post("property %s of %s is %s", key->s_name, c->c_sym->s_name, value ? value->s_name : "");
}
