// A patcher's dependencies: the explicit list saved with it as
// "dependencies", the "dependency_cache" summary written into every saved
// top patcher so that other tools see what it needs without loading it,
// the patcher's "dependency" message, and its toolbar changes
// ("toolbaradditions", "toolbarexclusions"). The document reader and
// writer reach these through the kernel's editing service, registered
// here. Main thread only.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/services/interfaces.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/jbox.h"
#include "kiv/jpatchereditor.h"
#include "kiv/linklist.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"
#include "kiv/jpatcher.h"
#include "patcher/editing/jpatchereditor_internal.h"
#include "patcher/editing/workspace.h"
#include "patcher/jpatcher_internal.h"
#include "plugins/classhooks.h"

namespace {

// Works on lists that hang off each patcher and are made on first use, so a null list counts as
// empty. Explicit entries come in through jpatcher_adddependency, from a caller or from a restored
// dictionary, and are read back by index when saved; where the patcher has a project, restored
// entries go to the project instead and nothing is saved from here. The cache summary is worked
// out anew from the objects in the boxes and does not read the explicit list. Toolbar changes are
// two lists of symbols that cancel each other out. The service object at the end turns the
// kernel's handles into patchers and forwards to the global functions of the same names.
t_symbol *sym(const char *text) { return gensym(text); }

constexpr t_fourcc kPluginType = 0x694c6158;   // 'iLaX'
constexpr t_fourcc kFolderType = 0x666f6c64;   // 'fold'

// The explicit list lives in the first slot of the patcher's dependency
// fields, the gathered list (a dependency-list object) in the second.
t_linklist *&explicit_list(t_jpatcher *p) { return reinterpret_cast<t_linklist *&>(p->dependencycache[0]); }
// Like the accessor above, this returns a reference to the slot itself, so storing or releasing
// through it changes the patcher's field. Neither checks p, which must not be null.
t_object *&gathered_list(t_jpatcher *p) { return reinterpret_cast<t_object *&>(p->dependencycache[1]); }

// The editor is looked up under a key on the patcher at every call and not remembered, so a
// patcher with no editor attached is simply left alone.
void tell_editor(t_jpatcher *p)
{
    t_object *editor = nullptr;
    if (object_obex_lookup(p, sym("dependencies_editor"), &editor) == 0 && editor && !object_isnogood(editor))
        object_method(editor, sym("updatedependencies"));
}

// Hands one restored entry to the patcher's project. The caller has already checked that
// p->project is usable; an entry that cannot be located is dropped without a message.
void add_project_entry(t_jpatcher *p, t_symbol *name, t_fourcc type)
{
    // A folder entry is found by searching for its name and restricting the search to the folder
    // type, whereas a file entry must carry its own folder. The name is copied first, so the
    // symbol's shared text is not what the lookup works on.
    if (type == kFolderType) {
        char folder[KIV_PATH_CHARS];
        strncpy_zero(folder, name->s_name, KIV_PATH_CHARS);
        short path = 0;
        t_fourcc found = 0;
        if (locatefile_extended(folder, &path, &found, &kFolderType, 1) == 0)
            object_method(p->project, sym("addfolder"), reinterpret_cast<void *>(static_cast<t_ptr_int>(path)));
        return;
    }
    char folder[KIV_PATH_CHARS] = {};
    char file[KIV_PATH_CHARS] = {};
    path_splitnames(name->s_name, folder, file);
    short path = 0;
    char rest[KIV_PATH_CHARS] = {};
    // When the split leaves no folder part, nothing is added. The short path id is widened to
    // pointer size because object_method passes its arguments as pointers.
    if (folder[0] && path_frompathname(folder, &path, rest) == 0)
        object_method(p->project, sym("add"), file, reinterpret_cast<void *>(static_cast<t_ptr_int>(path)));
}

// The record of one outside plug-in class in the summary.
t_dictionary *plugin_record(t_symbol *classname)
{
    // The caller owns the record returned, or gets null when none could be made.
    t_dictionary *r = dictionary_new();
    if (!r)
        return nullptr;
    // A class named foo is recorded as foo.kvo. A name too long for the buffer is cut to fit.
    char name[512];
    snprintf_zero(name, sizeof name, "%s.%s", classname->s_name, "kvo");
    dictionary_appendsym(r, sym("name"), sym(name));
    dictionary_appendsym(r, sym("type"), fileformat_filetypetosym(kPluginType));
    return r;
}

// Callback for jpatcher_walk, with the list to fill as arg. Several patchers fill the same list,
// so a class used in two of them is still listed once.
long collect_plugins(t_object *patcher, void *arg)
{
    auto *list = static_cast<t_linklist *>(arg);
    t_jpatcher *p = jpatcher_if(patcher);
    if (!p)
        return 0;
    patcher_each<t_object>(p->boxlist, [list](t_object *box) {
        if (t_object *o = jbox_get_object(box))
            jpatcher_unique3rdpartyexternslist(list, o);
    });
    return 0;
}

// ---- The dependency message ----------------------------------------------------------------

void dump_explicit(t_jpatcher *p)
{
    post("patcher dependencies:");
    long n = jpatcher_getnumdependencies(jpatcher_obj(p));
    for (long i = 0; i < n; ++i) {
        t_symbol *name = nullptr;
        t_fourcc type = 0;
        // The name can be printed unchecked because jpatcher_adddependency refuses a null one.
        if (jpatcher_getdependencyat(jpatcher_obj(p), i, &name, &type) == 0)
            post("  %s (%s)", name->s_name, fileformat_filetypetosym(type)->s_name);
    }
}

void dump_gathered(t_jpatcher *p)
{
    t_object *list = jpatcher_getdependencylist(jpatcher_obj(p));
    // The message's answer comes back as a pointer, so the count is recovered by casting it to an
    // integer. Without a gathered list the count is 0.
    long count = list ? static_cast<long>(reinterpret_cast<t_ptr_int>(object_method(list, sym("getsize")))) : 0;
    post("dependencies: %d total\n", static_cast<int>(count));
}

void build_collective(t_jpatcher *p)
{
    // jpatcher_getdependencylist hands back a list that is already held, so the old one has to go
    // first for the gathering to start anew.
    jpatcher_cleardependencylist(p);
    jpatcher_getdependencylist(jpatcher_obj(p));
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    t_fourcc types[] = {0x6b764063, 0x4150504c};  // 'kv@c', 'APPL'
    t_fourcc chosen = 0;
    interface_dialog_setkey(0x63626c64);           // 'cbld'
    interface_saveas_autoextension(true);
    interface_saveas_setselectedtype(types[0]);
    // Writing the collective belongs to the dependency list; without one
    // there is nothing to write whatever the dialog answers.
    (void)interface_saveasdialog_extended(name, &path, &chosen, types, 2);
    jpatcher_cleardependencylist(p);
}

// An empty message, a first argument that is not a symbol and an unknown word all do nothing and
// still answer no error. Words are compared by pointer, which works because gensym gives one
// symbol for one text.
t_kiv_err jpatcher_dependency(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || atom_gettype(av) != A_SYM)
        return KIV_ERR_NONE;
    t_symbol *what = atom_getsym(av);
    if (what == sym("dump"))
        dump_explicit(p);
    else if (what == sym("dumpall"))
        dump_gathered(p);
    else if (what == sym("cleardependencylist"))
        jpatcher_cleardependencylist(p);
    else if (what == sym("build"))
        build_collective(p);
    return KIV_ERR_NONE;
}

t_object *getdependencylist_message(t_jpatcher *p) { return jpatcher_getdependencylist(jpatcher_obj(p)); }

void updatedependencies_message(t_jpatcher *p) { tell_editor(p); }

// ---- Toolbar changes ----------------------------------------------------------------------

t_linklist *toolbar_list(t_jpatcher *p, int which)
{
    // Index 0 holds the additions and 1 the exclusions. The data flag marks the items as plain
    // pointers: they are symbols, which the list does not own and must not free as objects. The
    // result is null when the list could not be made, so callers test it.
    if (!p->toolbarmods[which] && (p->toolbarmods[which] = linklist_new_readonly(1)) != nullptr)
        linklist_flags(p->toolbarmods[which], LINKLIST_FLAG_DATA);
    return p->toolbarmods[which];
}

// Removes the item from the list `from` when it is there, else appends it
// to `to`.
void move_toolbar_item(t_jpatcher *p, t_symbol *item, int from, int to)
{
    if (!item)
        return;
    t_linklist *source = p->toolbarmods[from];
    // An item in neither list that is excluded lands on list 1; including it next finds it there
    // and takes it off, leaving both lists as they were. The item is not searched for in the
    // target list, so excluding it twice in a row lists it twice.
    long at = source ? static_cast<long>(linklist_objptr2index(source, item)) : -1;
    if (at >= 0) {
        linklist_chuckindex(source, at);
        return;
    }
    if (t_linklist *target = toolbar_list(p, to))
        linklist_append(target, item);
}

void toolbar_write(t_linklist *list, t_dictionary *d, const char *key)
{
    long n = list ? static_cast<long>(linklist_getsize(list)) : 0;
    // No key is written for an empty list, and toolbar_read takes a missing key to mean no
    // changes.
    if (n == 0)
        return;
    std::vector<t_atom> items(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i)
        atom_setsym(&items[static_cast<size_t>(i)], static_cast<t_symbol *>(linklist_getindex(list, i)));
    // Once appended, the array belongs to the dictionary; only when that fails is it still ours to
    // free.
    if (t_atomarray *array = atomarray_new(n, items.data()))
        if (dictionary_appendatomarray(d, sym(key), reinterpret_cast<t_object *>(array)) != 0)
            object_free(array);
}

// Symbols are appended after whatever the list already holds, with no check for repeats. Atoms of
// other types are skipped, and the list is not made until the first symbol is met.
void toolbar_read(t_jpatcher *p, t_dictionary *d, const char *key, int which)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!dictionary_hasentry(d, sym(key)) || dictionary_getatoms(d, sym(key), &ac, &av) != 0 || !av)
        return;
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) == A_SYM)
            if (t_linklist *list = toolbar_list(p, which))
                linklist_append(list, atom_getsym(av + i));
}

}  // namespace

// ---- The explicit list ------------------------------------------------------------------------

extern "C" t_jpatcher_dependency *jpatcher_finddependency(t_object *patcher, t_symbol *name, t_fourcc type) noexcept
{
    // The entry returned still belongs to the patcher's list and dies with it in
    // jpatcher_cleardependencies.
    t_jpatcher *p = jpatcher_if(patcher);
    t_linklist *list = p ? explicit_list(p) : nullptr;
    if (!list)
        return nullptr;
    long n = static_cast<long>(linklist_getsize(list));
    for (long i = 0; i < n; ++i) {
        auto *e = static_cast<t_jpatcher_dependency *>(linklist_getindex(list, i));
        // Type 0 in the request matches an entry of any type, but an entry stored with type 0
        // matches only a request for 0. Names are symbols, so comparing pointers is enough.
        if (e && e->name == name && (type == 0 || e->type == type))
            return e;
    }
    return nullptr;
}

extern "C" t_kiv_err jpatcher_adddependency(t_object *patcher, t_symbol *name, t_fourcc type) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *p = jpatcher_if(patcher);
    // A repeat is answered with the same error as a real failure. Because of how type 0 matches,
    // adding a name with type 0 after the same name as 'fold' is refused, while the opposite order
    // keeps both entries.
    if (!p || !name || jpatcher_finddependency(patcher, name, type))
        return KIV_ERR_GENERIC;
    // A reference to the patcher's slot, so the assignment below stores the new list in the
    // patcher.
    t_linklist *&list = explicit_list(p);
    if (!list) {
        list = linklist_new_readonly(1);
        if (!list)
            return KIV_ERR_GENERIC;
        // With the memory flag, freeing the list also frees its entries, so an entry must come
        // from sysmem, as the one below does.
        linklist_flags(list, LINKLIST_FLAG_MEMORY);
    }
    auto *e = reinterpret_cast<t_jpatcher_dependency *>(sysmem_newptrclear(sizeof(t_jpatcher_dependency)));
    if (!e)
        return KIV_ERR_GENERIC;
    e->name = name;
    e->type = type;
    // A negative index means the list did not take the entry, which is then still ours to free. A
    // list made just before stays behind empty, which readers treat like no list.
    if (linklist_append(list, e) < 0) {
        sysmem_freeptr(e);
        return KIV_ERR_GENERIC;
    }
    tell_editor(p);
    return KIV_ERR_NONE;
}

extern "C" long jpatcher_getnumdependencies(t_object *patcher) noexcept
{
    t_jpatcher *p = jpatcher_if(patcher);
    return p && explicit_list(p) ? static_cast<long>(linklist_getsize(explicit_list(p))) : 0;
}

extern "C" t_kiv_err jpatcher_getdependencyat(t_object *patcher, long index, t_symbol **name, t_fourcc *type) noexcept
{
    // The outputs are cleared before anything can fail, so a failed call leaves null and 0 rather
    // than old values. Either pointer may be null when the caller does not want that part.
    if (name)
        *name = nullptr;
    if (type)
        *type = 0;
    t_jpatcher *p = jpatcher_if(patcher);
    t_linklist *list = p ? explicit_list(p) : nullptr;
    auto *e = list && index >= 0 ? static_cast<t_jpatcher_dependency *>(linklist_getindex(list, index)) : nullptr;
    if (!e)
        return KIV_ERR_GENERIC;
    if (name)
        *name = e->name;
    if (type)
        *type = e->type;
    return KIV_ERR_NONE;
}

// The gathered list is made by the dependency-list class ("dependencylist",
// "nobox") when one is registered; without it every patcher's list is
// empty.
extern "C" t_object *jpatcher_getdependencylist(t_object *patcher) noexcept
{
    t_jpatcher *p = jpatcher_if(patcher);
    if (!p)
        return nullptr;
    // Made at the first request and kept until jpatcher_cleardependencylist; the patcher owns it,
    // so callers must not free it. The class is looked up again at each request while there is no
    // list, so one registered later is picked up.
    if (!gathered_list(p) && class_findbyname(sym("nobox"), sym("dependencylist")))
        gathered_list(p) = static_cast<t_object *>(object_new(sym("nobox"), sym("dependencylist"), patcher));
    return gathered_list(p);
}

// Appends obj to the list when its class comes from outside and no object of that class name is
// there yet. The answer is 0 in every case; the result is the list itself.
extern "C" long jpatcher_unique3rdpartyexternslist(t_linklist *list, t_object *obj) noexcept
{
    if (!list || !obj || object_isnogood(obj))
        return 0;
    t_kivclass *c = object_class(obj);
    // A class without a path is treated as built in and left out.
    if (!c || !class_getpath(c))
        return 0;
    t_symbol *yes = sym("yes");
    if (class_getproperty(c, sym("vtlfactoryexternal")) == yes ||
        class_getproperty(c, sym("vtlexcludefromcollectives")) == yes)
        return 0;
    t_symbol *name = object_classname(obj);
    // Uniqueness goes by class name, not by object: of three boxes holding the same class, only
    // the first object met is appended and stands for the class. The comma expression drops the
    // append's index so that both branches give 0.
    return patcher_find<t_object>(list, [name](t_object *o) { return object_classname(o) == name; })
               ? 0
               : (linklist_append(list, obj), 0);
}

// ---- What the document reader and writer call -----------------------------------------------

void jpatcher_cleardependencies(t_jpatcher *p)
{
    if (p && explicit_list(p)) {
        object_free(explicit_list(p));   // frees the entries (memory flag)
        // Without this the next jpatcher_adddependency would append to the freed list instead of
        // making a new one.
        explicit_list(p) = nullptr;
    }
}

void jpatcher_cleardependencylist(t_jpatcher *p)
{
    if (p)
        patcher_release(gathered_list(p));
}

void jpatcher_savedependencies(t_jpatcher *p, t_dictionary *d)
{
    long n = jpatcher_getnumdependencies(jpatcher_obj(p));
    // With a project the entries live there, since jpatcher_restoredependencies sends them to it.
    // With no entries the key is left out, and restoring reads a missing key as an empty list.
    if (!p || !d || p->project || n == 0)
        return;
    t_atomarray *array = atomarray_new(0, nullptr);
    if (!array)
        return;
    atomarray_flags(array, ATOMARRAY_FLAG_FREECHILDREN);  // it owns its entries
    for (long i = 0; i < n; ++i) {
        t_symbol *name = nullptr;
        t_fourcc type = 0;
        jpatcher_getdependencyat(jpatcher_obj(p), i, &name, &type);
        t_dictionary *e = dictionary_new();
        if (!e)
            continue;
        dictionary_appendsym(e, sym("name"), name);
        dictionary_appendsym(e, sym("type"), fileformat_filetypetosym(type));
        t_atom a;
        atom_setobj(&a, e);
        // From here the array owns the record, which is why freeing the array on failure below
        // leaves no records behind.
        atomarray_appendatom(array, &a);
    }
    if (dictionary_appendatomarray(d, sym("dependencies"), reinterpret_cast<t_object *>(array)) != 0)
        object_free(array);
}

void jpatcher_restoredependencies(t_jpatcher *p, t_dictionary *d)
{
    if (!p || !d)
        return;
    t_object *array = nullptr;
    // A dictionary without the list empties the patcher's explicit list. One that has it adds to
    // what is already there, where jpatcher_adddependency turns repeats away.
    if (!dictionary_entryisatomarray(d, sym("dependencies")) ||
        dictionary_getatomarray(d, sym("dependencies"), &array) != 0 || !array) {
        jpatcher_cleardependencies(p);
        return;
    }
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(reinterpret_cast<t_atomarray *>(array), &ac, &av);
    for (long i = 0; i < ac; ++i) {
        t_dictionary *e = atom_gettype(av + i) == A_OBJ ? reinterpret_cast<t_dictionary *>(atom_getobj(av + i)) : nullptr;
        // An atom may hold any kind of object, so its class is checked before it is read as a
        // dictionary. A bad entry is skipped and the rest still load.
        if (!e || object_isnogood(e) || object_classname(e) != sym("dictionary"))
            continue;
        t_symbol *name = nullptr, *typesym = nullptr;
        dictionary_getsym(e, sym("name"), &name);
        dictionary_getsym(e, sym("type"), &typesym);
        if (!name)
            continue;
        // A missing type becomes 0. In a project such an entry is therefore handled as a file,
        // since it is not equal to the folder type.
        t_fourcc type = typesym ? fileformat_symtofiletype(typesym, nullptr) : 0;
        if (p->project && !object_isnogood(p->project))
            add_project_entry(p, name, type);
        else
            jpatcher_adddependency(jpatcher_obj(p), name, type);
    }
    // The project is told once, after the last entry, instead of after each one.
    if (p->project && !object_isnogood(p->project))
        object_method(p->project, sym("update"));
}

void jpatcher_doappenddependencycachetodictionary(t_jpatcher *p, t_dictionary *d, long)
{
    // Only a top patcher gets the summary: one that sits in a box or has a parent is left without
    // it.
    if (!p || !d || p->box || jpatcher_get_parentpatcher(jpatcher_obj(p)))
        return;
    // Records by name: a later record of a name replaces an earlier one,
    // and the map keeps them sorted. The gathered list has no entries
    // until the dependency-list class exists.
    std::map<std::string, t_dictionary *> records;
    // Takes over the record it is given. emplace leaves the map unchanged when the name is present
    // and returns the existing entry, so the older record must be freed before its pointer is
    // overwritten.
    auto put = [&records](const char *name, t_dictionary *r) {
        auto [at, added] = records.emplace(name, r);
        if (!added) {
            object_free(at->second);
            at->second = r;
        }
    };
    // For a patcher of another class namespace no records are collected, but the key is still
    // written below, with an empty array.
    if (p->classnamespace == sym("box")) {
        t_linklist *plugins = linklist_new_readonly(1);
        if (plugins) {
            // The list only borrows the objects, which belong to their boxes. Without the keep
            // flag, freeing the list below would free live objects of the patcher.
            linklist_flags(plugins, LINKLIST_FLAG_KEEP);
            jpatcher_walk(p, collect_plugins, plugins);
            patcher_each<t_object>(plugins, [&put](t_object *o) {
                if (t_dictionary *r = plugin_record(object_classname(o))) {
                    // The key is read back from the record, so the map sorts by the same text that
                    // is saved, suffix included.
                    t_symbol *name = nullptr;
                    dictionary_getsym(r, sym("name"), &name);
                    put(name->s_name, r);
                }
            });
            object_free(plugins);
        }
    }
    t_atomarray *array = atomarray_new(0, nullptr);
    if (!array) {
        // No array has taken over the records yet and the map does not free what it points to, so
        // they are freed by hand.
        for (auto &entry : records)
            object_free(entry.second);
        return;
    }
    // The array owns its records from here, the summary the array.
    atomarray_flags(array, ATOMARRAY_FLAG_FREECHILDREN);
    // Sorted as the alphabetical order of names sorts them: by bytes.
    for (auto &entry : records) {
        t_atom a;
        atom_setobj(&a, entry.second);
        atomarray_appendatom(array, &a);
    }
    if (dictionary_appendatomarray(d, sym("dependency_cache"), reinterpret_cast<t_object *>(array)) != 0)
        object_free(array);
}

void jpatcher_toolbarmods_appendtodictionary(t_jpatcher *p, t_dictionary *d)
{
    if (!p || !d)
        return;
    toolbar_write(p->toolbarmods[0], d, "toolbaradditions");
    toolbar_write(p->toolbarmods[1], d, "toolbarexclusions");
}

void jpatcher_toolbarmods_fromdictionary(t_jpatcher *p, t_dictionary *d)
{
    if (!p || !d)
        return;
    toolbar_read(p, d, "toolbaradditions", 0);
    toolbar_read(p, d, "toolbarexclusions", 1);
}

// Excluding an item first looks among the additions (list 0) and including it first looks among
// the exclusions (list 1), so each call undoes the other.
void jpatcher_excludetoolbaritem(t_jpatcher *p, t_symbol *item) { move_toolbar_item(p, item, 0, 1); }
void jpatcher_includetoolbaritem(t_jpatcher *p, t_symbol *item) { move_toolbar_item(p, item, 1, 0); }

void jpatcher_class_adddependencies(t_kivclass *c)
{
    classbuild<t_jpatcher> b(c);
    b.addmethod<jpatcher_dependency>("dependency");
    b.addmethod<updatedependencies_message>("updatedependencies");
    // Answers an object pointer rather than an error code, so unlike the messages above it is
    // registered with A_CANT.
    b.addmethod<getdependencylist_message, A_CANT>("getdependencylist");
}

namespace {

// The editing service of the kernel: the document reader and writer call
// these; the crash-recovery entries are the workspace's (workspace.cpp).
class patcher_editing_service final : public interface_jpatcherediting {
public:
    void jpatcher_workspace_kfv_restore(_jpatcher *p, t_hashtab *table) override
    {
        jpatcher_workspace_kfv_restore_imp(of(p), table);
    }
    void jpatcher_workspace_recoveredits(_jbox *box) override
    {
        jpatcher_workspace_recoveredits_imp(reinterpret_cast<t_object *>(box));
    }
    void jpatcher_workspace_add(_jpatcher *p) override { jpatcher_workspace_add_imp(of(p)); }
    void jpatcher_workspace_remove(_jpatcher *p) override { jpatcher_workspace_remove_imp(of(p)); }
    // In these forwarding methods the leading :: is needed: inside the class the bare name finds
    // the method itself and hides the global function it is meant to reach.
    void jpatcher_toolbarmods_appendtodictionary(_jpatcher *p, _dictionary *d) override
    {
        ::jpatcher_toolbarmods_appendtodictionary(of(p), d);
    }
    void jpatcher_toolbarmods_fromdictionary(_jpatcher *p, _dictionary *d) override
    {
        ::jpatcher_toolbarmods_fromdictionary(of(p), d);
    }
    void jpatcher_cleardependencies(_jpatcher *p) override { ::jpatcher_cleardependencies(of(p)); }
    void jpatcher_cleardependencylist(_jpatcher *p) override { ::jpatcher_cleardependencylist(of(p)); }
    void jpatcher_doappenddependencycachetodictionary(_jpatcher *p, _dictionary *d, long flags) override
    {
        ::jpatcher_doappenddependencycachetodictionary(of(p), d, flags);
    }
    void jpatcher_savedependencies(_jpatcher *p, _dictionary *d) override { ::jpatcher_savedependencies(of(p), d); }
    void jpatcher_restoredependencies(_jpatcher *p, _dictionary *d) override
    {
        ::jpatcher_restoredependencies(of(p), d);
    }

private:
    // Checks the kernel's handle as well as casting it: jpatcher_if gives null for something that
    // is not a patcher.
    static t_jpatcher *of(_jpatcher *p) { return jpatcher_if(reinterpret_cast<t_object *>(p)); }
};

// The kernel is given this object's address, so it has static storage and lasts as long as the
// program.
patcher_editing_service s_editing;

// The static initializer below only registers this function; the interface is set later, when the
// host runs its startup steps.
void patcher_editing_service_init() { set_jpatcherediting_interface(&s_editing); }

// Beside the patcher's other services, before any document loads.
[[maybe_unused]] const long s_editing_step =
    kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_PATCHER + 61, "patcher_editing_service_init", nullptr,
                           KIV_HOST_STEP_UNTIMED, patcher_editing_service_init);

}  // namespace
