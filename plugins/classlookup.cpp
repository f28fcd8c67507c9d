// Class lookup by name: exact, without the plug-in suffix, and in any
// letter case; loading the file that defines a name; objects of box classes
// found that way; file-type lists (read from the document types, where the
// plug-in part adds the row of plug-in objects).
//
// The kernel keeps the exact lookup (class_getifloaded) and reaches the
// suffix step and loading through its lookup seams, which kiv_plugins_init
// fills. Lookups and loads run on the main thread or the thread that
// creates the objects and take no locks of their own (the registries are
// kernel hash tables).
#include "plugins/classlookup.h"

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "kernel/files/doctype.h"
#include "kernel/host.h"
#include "kernel/object/class_seams.h"
#include "kernel/services/kivcore.h"
#include "kiv/fileformat.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/oldclass.h"
#include "kiv/nametab.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"
#include "plugins/bundleload.h"
#include "plugins/nametab.h"
#include "plugins/plugins.h"
#include "plugins/plugins_internal.h"

namespace {

constexpr size_t kNameSize = 512;  // names looked at: 511 characters

constexpr t_fourcc kExternType = fileformat_fourcc("iLaX");

// The types a class name may be located as: plug-ins, then documents.
constexpr long kLoadTypelist = TYPELIST_EXTERNS | TYPELIST_DOCUMENTS;

// A plug-in object opened as a document (dropped on the application, named
// on its command line) is loaded under the class name the class-name table
// gives its file.
long open_plugin(const char *name, short path, t_fourcc, t_object **)
{
    t_symbol *classname = nullptr;
    nametab_objectname(name, &classname);
    external_load(name, path, classname);
    return DOCTYPE_LOADED;
}

const doctype kPluginDocument[] = {{kExternType, 90, ".kvo", TYPELIST_EXTERNS, nullptr, 0, open_plugin, nullptr}};

[[maybe_unused]] const bool s_documents = doctype_register(kPluginDocument);

// A registry's names by their lower-case form, each giving the first name
// of that form in the order of a walk of the registry (its slots, then
// each slot's entries). Registries only grow (classes are never removed),
// so an index made at one size answers for the registry as long as its size
// is unchanged; a registry that grew is indexed again.
struct CasefreeIndex {
    t_atom_long size = -1;
    std::unordered_map<std::string, t_symbol *> first;
};

struct LookupState {
    // Set once by a failed class allocation, read by box lookups on any
    // thread.
    std::atomic<bool> lowmemory{false};
    // Guards indexes; taken before the registry's slot locks, never after.
    std::mutex indexlock;
    // One index per registry table; kept for the run (lookups may come late
    // in shut-down).
    std::unordered_map<t_hashtab *, CasefreeIndex> *indexes = new std::unordered_map<t_hashtab *, CasefreeIndex>;
};

LookupState s_lookup;

t_symbol *registry_or_nobox(t_symbol *name_space) { return name_space ? name_space : gensym("nobox"); }

// The name less its plug-in suffix as a symbol, or null when it has none.
t_symbol *stripped_name(t_symbol *name)
{
    if (!std::strchr(name->s_name, '.'))
        return nullptr;
    char text[kNameSize];
    strncpy_zero(text, name->s_name, sizeof text);
    return plugins_strip_suffix(text) ? gensym(text) : nullptr;
}

// Letter case folded as strcasecmp folds it.
std::string casefolded(const char *text)
{
    std::string folded(text);
    for (char &ch : folded)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return folded;
}

void index_build(t_hashtab *table, CasefreeIndex &index, t_atom_long size)
{
    index.first.clear();
    index.size = -1;
    long count = 0;
    t_symbol **keys = nullptr;
    if (hashtab_getkeys(table, &count, &keys) != 0 || (count && !keys))
        return;
    for (long i = 0; i < count; ++i)
        index.first.emplace(casefolded(keys[i]->s_name), keys[i]);
    sysmem_freeptr(keys);
    // The size seen before the walk: a class registered meanwhile makes the
    // next lookup index again.
    index.size = size;
}

// The registered name of the first class of the registry whose name equals
// the name ignoring letter case, else the same for the second name (the
// first less its suffix) when there is one; null when none.
t_symbol *index_find(t_hashtab *table, t_symbol *name, t_symbol *second)
{
    std::lock_guard<std::mutex> hold(s_lookup.indexlock);
    CasefreeIndex &index = (*s_lookup.indexes)[table];
    t_atom_long size = hashtab_getsize(table);
    if (index.size != size)
        index_build(table, index, size);
    for (t_symbol *wanted : {name, second}) {
        auto found = wanted ? index.first.find(casefolded(wanted->s_name)) : index.first.end();
        if (found != index.first.end())
            return found->second;
    }
    return nullptr;
}

t_kivclass *registry_find_casefree(t_hashtab *table, t_symbol *name, t_symbol *second)
{
    t_symbol *found = nullptr;
    try {
        found = table ? index_find(table, name, second) : nullptr;
    } catch (...) {
        return nullptr;  // no memory for the index: nothing found
    }
    void *c = nullptr;
    if (!found || hashtab_lookup(table, found, &c) != 0)
        return nullptr;
    return static_cast<t_kivclass *>(c);
}

// The kernel's step after an exact miss.
t_kivclass *lookup_stripped(t_symbol *name_space, t_symbol *name)
{
    t_symbol *stripped = stripped_name(name);
    t_hashtab *table = stripped ? class_namespace_table(registry_or_nobox(name_space)) : nullptr;
    if (table)
        class_deferred_run_name(registry_or_nobox(name_space), stripped, false);
    void *c = nullptr;
    if (!table || hashtab_lookup(table, stripped, &c) != 0)
        return nullptr;
    return static_cast<t_kivclass *>(c);
}

bool is_box_registry(t_symbol *name_space) { return !name_space || name_space == gensym("box"); }

// Names that the patcher layer makes itself, never loaded from a file.
bool never_loaded(t_symbol *name)
{
    return name == gensym("patcher") || name == gensym("p") || objectmaker_find(name);
}

t_object *box_object_new(t_kivclass *c, long ac, t_atom *av)
{
    return static_cast<t_object *>(object_new_typed_flags(gensym("box"), c->c_sym, ac, av, 0));
}

}  // namespace

// ---- Shared with the part ---------------------------------------------------------

void plugins_memory_marklow() { s_lookup.lowmemory.store(true); }
bool plugins_memory_islow() { return s_lookup.lowmemory.load(); }
void plugins_memory_test_clear() { s_lookup.lowmemory.store(false); }

bool plugins_strip_suffix(char *name) { return fileformat_stripsuffixnosub(name, &kExternType, 1, 1) != 0; }

namespace {

// Every other name the class-name table lists under a plug-in's file also
// names its class, unless a class of that name is loaded already.
void aliases_from_classnames(t_kivclass *c)
{
    t_linklist *names = c && c->c_filename ? nametab_oblist(c->c_filename->s_name, nullptr) : nullptr;
    const t_atom_long count = names ? linklist_getsize(names) : 0;
    for (t_atom_long i = 0; i < count; ++i) {
        auto *entry = static_cast<nametab_entry *>(linklist_getindex(names, i));
        if (entry && !class_getifloaded_casefree(gensym("box"), entry->objname))
            alias(entry->objname->s_name);
    }
}

void strip_plugin_suffix(char *name) { plugins_strip_suffix(name); }

}  // namespace

extern "C" void kiv_plugins_init(void)
{
    static const class_lookup_seams seams = {class_load, lookup_stripped};
    class_set_lookup_seams(&seams);
    static const oldclass_seams install = {aliases_from_classnames, strip_plugin_suffix, plugins_memory_marklow};
    oldclass_set_seams(&install);
}

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_PLUGINS, kiv_plugins_init);

// ---- Lookup ---------------------------------------------------------------------------

extern "C" t_kivclass *class_getifloaded_casefree(t_symbol *name_space, t_symbol *classname) noexcept
{
    if (!classname)
        return nullptr;
    if (t_kivclass *c = class_getifloaded(name_space, classname))
        return c;
    // Walking again with an unchanged name would find nothing new. A class
    // not yet registered whose name differs only in case registers first,
    // so that the walk finds what it would have found at start-up.
    t_symbol *space = registry_or_nobox(name_space);
    t_symbol *stripped = stripped_name(classname);
    class_deferred_run_name(space, classname, true);
    if (stripped)
        class_deferred_run_name(space, stripped, true);
    return registry_find_casefree(class_namespace_table(space), classname, stripped);
}

extern "C" t_kivclass *class_findbyname_casefree(t_symbol *name_space, t_symbol *classname) noexcept
{
    if (t_kivclass *c = class_getifloaded_casefree(name_space, classname))
        return c;
    if (!classname || (is_box_registry(name_space) && never_loaded(classname)))
        return nullptr;
    if (class_load(classname) != 0)
        return nullptr;
    return class_getifloaded_casefree(name_space, classname);
}

long class_load(t_symbol *classname)
{
    if (!classname)
        return -1;
    char listed[kNameSize];
    nametab_filename(listed, classname);
    char name[KIV_PATH_CHARS];
    strncpy_zero(name, listed, sizeof name);
    short path = 0;
    t_fourcc type = 0;
    t_fourcc types[TYPELIST_MAXTYPES];
    short ntypes = 0;
    typelist_make(types, kLoadTypelist, &ntypes);
    if (locatefile_extended(name, &path, &type, types, ntypes) != 0)
        return -1;
    t_symbol *objname = nullptr;
    nametab_objectname(name, &objname);
    if (type != kExternType)
        return -1;
    return kivcore_external_load(name, path, objname);
}

// ---- Objects of box classes -------------------------------------------------------------

t_object *auxtable_search(short *found, t_symbol *name, long ac, t_atom *av)
{
    short dummy = 0;
    short &flag = found ? *found : dummy;
    if (plugins_memory_islow()) {
        flag = 1;
        return nullptr;
    }
    t_kivclass *c = class_getifloaded_casefree(gensym("box"), name);
    flag = c ? 1 : 0;
    return c ? box_object_new(c, ac, av) : nullptr;
}

t_object *auxtable_checkname(const char *name, long ac, t_atom *av)
{
    t_kivclass *c = name ? class_findbyname_casefree(gensym("box"), gensym(name)) : nullptr;
    return c ? box_object_new(c, ac, av) : nullptr;
}

extern "C" t_symbol *auxtable_checksym(t_symbol *name) noexcept
{
    t_kivclass *c = class_findbyname_casefree(gensym("box"), name);
    return c ? c->c_sym : nullptr;
}

bool classname_isexternal(t_symbol *classname)
{
    t_kivclass *c = class_getifloaded(gensym("box"), classname);
    return c && class_getpath(c) != 0;
}

// ---- File-type lists ------------------------------------------------------------------------

extern "C" void typelist_make(t_fourcc *types, long flags, short *count) noexcept
{
    t_fourcc listed[TYPELIST_MAXTYPES];
    short n = doctype_typelist(flags, listed, TYPELIST_MAXTYPES);
    if (types)
        for (short i = 0; i < n; ++i)
            types[i] = listed[i];
    if (count)
        *count = n;
}

short typelist_included(t_fourcc type, const t_fourcc *types, short count)
{
    if (count <= 0 || !types)
        return 1;
    for (short i = 0; i < count; ++i)
        if (types[i] == type)
            return 1;
    return 0;
}
