// The object list and its categories. The list is one dictionary, object
// name -> object dictionary, read once and kept for the run; each object
// dictionary is given its name, palette caption, action, picture and flags
// and joins the record of each of its categories. Category records and the
// lists in them are kept sorted as they are made, ignoring case, so the
// palette never sorts. Main thread.
#include "patcher/objdata.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <unordered_map>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kiv/atom.h"
#include "kiv/dictutil.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbolobject.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"

namespace {

struct ObjdataState {
    t_dictionary *objects = nullptr;  // the object list, owned
    t_linklist *categories = nullptr;  // the records, in order (not owning them)
    std::unordered_map<t_symbol *, t_objdata_category *> table;  // owns the records
    std::vector<t_objdata_category *> order;  // the category list's order, to find places fast
    std::unordered_map<t_symbol *, void *> badges;
    // The interfaces folder whose list the start-up found and left to be
    // read on first use, or 0: a run that never shows the object list or
    // the palette does not read or index the file.
    short pending = 0;
};

ObjdataState s_objdata;

t_symbol *sym(const char *s) { return gensym(s); }

// An atom's text: a symbol's or a string object's; null for anything else.
const char *atom_text(const t_atom *a)
{
    if (atom_gettype(a) == A_SYM)
        return atom_getsym(a)->s_name;
    if (atomisstring(a))
        return string_getptr(static_cast<t_string *>(atom_getobj(a)));
    return nullptr;
}

t_symbol *entry_sym(t_dictionary *d, const char *key)
{
    t_atom a;
    if (!d || dictionary_getatom(d, sym(key), &a) != 0)
        return nullptr;
    const char *text = atom_text(&a);
    return text ? gensym(text) : nullptr;
}

t_dictionary *entry_dict(t_dictionary *d, const char *key)
{
    t_object *o = nullptr;
    if (!d || !dictionary_hasentry(d, sym(key)) || dictionary_getdictionary(d, sym(key), &o) != 0)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(o);
}

// The categories used: the palette's when the object has a palette entry.
void categories_of(t_dictionary *obj, long *ac, t_atom **av)
{
    *ac = 0;
    *av = nullptr;
    t_dictionary *palette = entry_dict(obj, "palette");
    dictionary_getatoms(palette ? palette : obj, sym("category"), ac, av);
    if (!*av)
        *ac = 0;
}

// A category record and, beside its list, the names of its objects in the
// same order, so a new object finds its place without walking the list.
struct Category {
    t_objdata_category rec;  // first: callers see the record
    std::vector<std::pair<t_symbol *, t_dictionary *>> items;
    bool owns = false;  // its dictionaries are its own (a filter's role names)
};

bool name_before(t_symbol *a, t_symbol *b) { return strcasecmp(a->s_name, b->s_name) < 0; }

// Inserts the object dictionary after those whose names are not after its
// own, ignoring case; once only.
void insert_by_name(t_objdata_category *rec, t_symbol *name, t_dictionary *obj)
{
    auto *c = reinterpret_cast<Category *>(rec);
    auto at = std::upper_bound(c->items.begin(), c->items.end(), name,
                               [](t_symbol *n, const auto &item) { return name_before(n, item.first); });
    for (auto same = at; same != c->items.begin() && !name_before((same - 1)->first, name); --same)
        if ((same - 1)->second == obj)
            return;
    long index = static_cast<long>(at - c->items.begin());
    c->items.insert(at, {name, obj});
    linklist_insertindex(rec->objects, obj, index);
}

t_objdata_category *category_new(t_symbol *name)
{
    auto *c = new Category{{name, linklist_new()}, {}};
    // The object dictionaries belong to the object list.
    linklist_flags(c->rec.objects, 1);
    return &c->rec;
}

void category_free(t_objdata_category *rec)
{
    if (!rec)
        return;
    auto *c = reinterpret_cast<Category *>(rec);
    if (c->owns)
        for (const auto &item : c->items)
            object_free(item.second);
    linklist_chuck(rec->objects);
    delete c;
}

// The category's record, made and put in order when missing.
t_objdata_category *category_get(t_symbol *name)
{
    auto found = s_objdata.table.find(name);
    if (found != s_objdata.table.end())
        return found->second;
    t_objdata_category *c = category_new(name);
    s_objdata.table[name] = c;
    auto &order = s_objdata.order;
    auto at = std::upper_bound(order.begin(), order.end(), name,
                               [](t_symbol *n, t_objdata_category *other) { return name_before(n, other->name); });
    long index = static_cast<long>(at - order.begin());
    order.insert(at, c);
    linklist_insertindex(s_objdata.categories, c, index);
    return c;
}

void add_to_categories(t_symbol *name, t_dictionary *obj, long *flags)
{
    long ac = 0;
    t_atom *av = nullptr;
    categories_of(obj, &ac, &av);
    for (long i = 0; i < ac; ++i) {
        const char *text = atom_text(av + i);
        if (!text || !text[0]) {
            cpost("%s has an empty category", name->s_name);
            continue;
        }
        if (std::strstr(text, "Orv") || std::strstr(text, "Audio"))
            *flags |= OBJDATA_FLAG_AUDIO;
        if (std::strstr(text, "Zindle"))
            *flags |= OBJDATA_FLAG_ZINDLE;
        if (std::strstr(text, "Unlisted"))
            return;
        insert_by_name(category_get(gensym(text)), name, obj);
    }
}

// The keys every object dictionary gets, and its place in its categories.
void index_object(t_symbol *name, t_dictionary *obj)
{
    dictionary_appendsym(obj, sym("name"), name);
    long flags = 0;
    if (t_dictionary *palette = entry_dict(obj, "palette")) {
        flags |= OBJDATA_FLAG_PALETTE;
        if (t_symbol *action = entry_sym(palette, "action"))
            dictionary_appendsym(obj, sym("palette_action"), action);
        t_symbol *caption = entry_sym(palette, "caption");
        dictionary_appendsym(obj, sym("palette_caption"), caption ? caption : name);
        if (t_symbol *pic = entry_sym(palette, "pic"))
            dictionary_appendsym(obj, sym("pic"), pic);
    }
    add_to_categories(name, obj, &flags);
    dictionary_appendlong(obj, sym("flags"), flags);
}

// Every object dictionary of the list, in the list's order.
template <typename Fn>
void each_object(t_dictionary *list, Fn &&fn)
{
    long count = 0;
    t_symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(list, &count, &keys) != 0 || !keys)
        return;
    for (long i = 0; i < count; ++i)
        if (t_dictionary *obj = entry_dict(list, keys[i]->s_name))
            fn(keys[i], obj);
    dictionary_freekeys(list, count, keys);
}

void publish()
{
    // Other parts call these through the symbols, without linking to them;
    // marked, so a message sent to either name is refused, not dispatched
    // into a function.
    symbol_setnotobject(sym("objdata_ismemberofcategory"));
    sym("objdata_ismemberofcategory")->s_thing = reinterpret_cast<t_object *>(&objdata_ismemberofcategory);
    symbol_setnotobject(sym("objdata_getcategorybadge"));
    sym("objdata_getcategorybadge")->s_thing = reinterpret_cast<t_object *>(&objdata_getcategorybadge);
}

void post_missing() { cpost("no obj-qlookup.json in your interfaces folder"); }

// The interfaces folder holding the list, or 0 after saying there is none.
short list_folder()
{
    short folder = 0;
    if (path_sysnameinpath("interfaces", &folder) != 0 || !folder || !path_exists(folder, "obj-qlookup.json")) {
        post_missing();
        return 0;
    }
    return folder;
}

long read_list(short folder)
{
    t_dictionary *list = nullptr;
    if (dictionary_read("obj-qlookup.json", folder, &list) != 0 || !list) {
        post_missing();
        return -1;
    }
    return objdata_init_from(list);
}

// The start says at once when the list is missing, as it always did; the
// list itself is read when first asked for.
void objdata_startup()
{
    try {
        s_objdata.pending = list_folder();
        if (s_objdata.pending)
            publish();
    } catch (const std::exception &) {
        cpost("objdata_init: out of memory");
    }
}

void objdata_load()
{
    KIV_ASSERT_MAIN_THREAD();
    short folder = s_objdata.pending;
    if (!folder)
        return;
    s_objdata.pending = 0;
    try {
        read_list(folder);
    } catch (const std::exception &) {
        cpost("objdata_init: out of memory");
    }
}

void objdata_shutdown() { objdata_reset(); }

// Option 0x2: the names each item gives ("execute": count, names, role
// names) under its label ("getlabel"), each accepted one a new dictionary
// {"name", "flags" 2, "rolename"} that the record owns.
void filter_item(t_hashtab *result, t_objdata_filterfn fn, void *data, t_object *item)
{
    if (!item || !my_object_getmethod(item, sym("execute")) || !my_object_getmethod(item, sym("getlabel")))
        return;
    long count = 0;
    t_symbol **names = nullptr, **roles = nullptr, *label = nullptr;
    object_method(item, sym("execute"), &count, &names, &roles);
    object_method(item, sym("getlabel"), &label);
    t_objdata_category *rec = label && names ? category_new(label) : nullptr;
    if (rec)
        reinterpret_cast<Category *>(rec)->owns = true;
    bool stored = false;
    for (long i = 0; rec && i < count; ++i) {
        t_symbol *role = roles ? roles[i] : nullptr;
        if (!names[i] || !fn(data, names[i], nullptr, 2, role))
            continue;
        t_dictionary *d = dictionary_new();
        dictionary_appendsym(d, sym("name"), names[i]);
        dictionary_appendlong(d, sym("flags"), 2);
        if (role)
            dictionary_appendsym(d, sym("rolename"), role);
        insert_by_name(rec, names[i], d);
        if (!stored) {
            void *before = nullptr;
            if (hashtab_lookup(result, label, &before) == 0)
                category_free(static_cast<t_objdata_category *>(before));
            hashtab_storeflags(result, label, rec, HASHTAB_FLAG_DATA);
            stored = true;
        }
    }
    if (!stored)
        category_free(rec);
    sysmem_freeptr(names);
    sysmem_freeptr(roles);
}

}  // namespace

long objdata_init()
{
    KIV_ASSERT_MAIN_THREAD();
    short folder = list_folder();
    return folder ? read_list(folder) : -1;
}

long objdata_init_from(t_dictionary *list)
{
    KIV_ASSERT_MAIN_THREAD();
    objdata_reset();
    if (!list)
        return -1;
    s_objdata.objects = list;
    s_objdata.categories = linklist_new();
    linklist_flags(s_objdata.categories, 1);
    each_object(list, index_object);
    publish();
    return 0;
}

void objdata_merge(t_dictionary *list, t_dictionary *more)
{
    if (list && more)
        dictionary_copyunique(list, more);
}

void objdata_reset()
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_objdata.categories)
        linklist_chuck(s_objdata.categories);
    s_objdata.categories = nullptr;
    for (auto &[name, c] : s_objdata.table)
        category_free(c);
    s_objdata.table.clear();
    s_objdata.order.clear();
    s_objdata.badges.clear();
    if (s_objdata.objects)
        object_free(s_objdata.objects);
    s_objdata.objects = nullptr;
    s_objdata.pending = 0;
}

long objdata_ismemberofcategory(t_symbol *objectname, t_symbol *category)
{
    objdata_load();
    auto found = s_objdata.table.find(category);
    if (!objectname || found == s_objdata.table.end())
        return 0;
    for (const auto &item : reinterpret_cast<Category *>(found->second)->items)
        if (item.first == objectname)
            return 1;
    return 0;
}

void *objdata_getcategorybadge(t_symbol *category)
{
    auto found = s_objdata.badges.find(category);
    return found == s_objdata.badges.end() ? nullptr : found->second;
}

void objdata_setcategorybadge(t_symbol *category, void *badge)
{
    objdata_load();  // reading the list later would drop the badge
    if (category)
        s_objdata.badges[category] = badge;
}

void objdata_addobjecttocategory(t_symbol *objectname, t_symbol *category)
{
    KIV_ASSERT_MAIN_THREAD();
    objdata_load();
    if (!objectname || !category || !s_objdata.objects)
        return;
    t_dictionary *obj = entry_dict(s_objdata.objects, objectname->s_name);
    auto found = s_objdata.table.find(category);
    if (!obj || found == s_objdata.table.end())
        return;
    insert_by_name(found->second, objectname, obj);
    t_dictionary *palette = entry_dict(obj, "palette");
    long ac = 0;
    t_atom *av = nullptr;
    if (!palette || !dictionary_hasentry(palette, sym("category")) ||
        dictionary_getatoms(palette, sym("category"), &ac, &av) != 0)
        return;
    // The palette's categories, with this one appended; as symbols, so the
    // new array holds nothing of the one it replaces.
    std::vector<t_atom> more(static_cast<size_t>(ac + 1));
    long n = 0;
    for (long i = 0; i < ac; ++i)
        if (const char *text = atom_text(av + i))
            atom_setsym(&more[static_cast<size_t>(n++)], gensym(text));
    atom_setsym(&more[static_cast<size_t>(n++)], category);
    dictionary_appendatoms(palette, sym("category"), n, more.data());
}

t_hashtab *objdata_performfilter(t_objdata_filterfn fn, void *data, long options, long count, t_object **items)
{
    KIV_ASSERT_MAIN_THREAD();
    objdata_load();
    if (!s_objdata.objects || !fn)
        return nullptr;
    t_hashtab *result = hashtab_new(0);
    if (!result)
        return nullptr;
    t_symbol *kind = sym("object");
    each_object(s_objdata.objects, [&](t_symbol *, t_dictionary *obj) {
        t_atom_long flags = 0;
        dictionary_getlong(obj, sym("flags"), &flags);
        t_symbol *name = entry_sym(obj, "name");
        if (!name || !fn(data, name, entry_sym(obj, "digest"), static_cast<long>(flags), kind))
            return;
        long ac = 0;
        t_atom *av = nullptr;
        categories_of(obj, &ac, &av);
        for (long i = 0; i < ac; ++i) {
            const char *text = atom_text(av + i);
            if (!text || !text[0] || std::strstr(text, "Unlisted"))
                continue;
            void *found = nullptr;
            if (hashtab_lookup(result, gensym(text), &found) != 0 || !found) {
                found = category_new(gensym(text));
                hashtab_storeflags(result, gensym(text), found, HASHTAB_FLAG_DATA);
            }
            insert_by_name(static_cast<t_objdata_category *>(found), name, obj);
        }
    });
    for (long i = 0; (options & 0x2) && items && i < count; ++i)
        filter_item(result, fn, data, items[i]);
    return result;
}

void objdata_freefilter(t_hashtab *result)
{
    if (!result)
        return;
    long count = 0;
    t_symbol **keys = nullptr;
    hashtab_getkeys(result, &count, &keys);
    for (long i = 0; i < count; ++i) {
        void *c = nullptr;
        if (hashtab_lookup(result, keys[i], &c) == 0)
            category_free(static_cast<t_objdata_category *>(c));
    }
    sysmem_freeptr(keys);
    hashtab_chuck(result);
}

t_linklist *objdata_categories()
{
    objdata_load();
    return s_objdata.categories;
}

long objdata_categoryname_sort(t_objdata_category *a, t_objdata_category *b)
{
    if (!a || !b)
        return 0;
    if (a->name == gensym("Basic"))
        return 1;
    if (b->name == gensym("Basic"))
        return 0;
    return std::strcmp(a->name->s_name, b->name->s_name) <= 0 ? 1 : 0;
}

// Run by the patcher interface library's start-up.
void objdata_startup_step() { objdata_startup(); }

KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_RELEASE + 25, objdata_shutdown);
