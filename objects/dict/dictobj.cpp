// The dict and dictwrap classes: registration, creation and freeing, the
// name attribute that joins an object to a shared named dictionary, and the
// change notification that every dict of a name hears.
#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <new>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/dictutil.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/outlet.h"
#include "kiv/registry.h"
#include "objects/dict/dictobj_internal.h"
#include "plugins/classhooks.h"

// The messages of the classes (dictobj_messages.cpp, dictwrap.cpp,
// dictfiles.cpp).
void dictobj_addmessages(const classbuild<t_dictobj> &b);
void dictwrap_addmessages(const classbuild<t_dictobj> &b);

namespace {

// A dictwrap's class flag: its methods are offered to scripting clients.
constexpr long kScriptingClass = 0x2;

struct DictobjState {
    // Written once by dictobj_initclass on the main thread, when one of the
    // family's names is first asked for; read from any thread (null until
    // then: no instance can exist before its class).
    std::atomic<t_kivclass *> dictclass{nullptr};
    std::atomic<t_kivclass *> wrapclass{nullptr};
    // Every live dict and dictwrap in order of creation, and a count of the
    // changes to the list: under lock. Creation and freeing change it (main
    // thread); the change notification walks it from any thread and holds
    // the lock while it notifies, so no instance is freed under it. The lock
    // is recursive because a notified object may make or free an instance.
    // It is taken before any dictionary's lock.
    std::recursive_mutex lock;
    std::vector<t_dictobj *> instances;
    unsigned long generation = 0;
};

DictobjState s_dictobj;

void instances_add(t_dictobj *x)
{
    std::lock_guard<std::recursive_mutex> hold(s_dictobj.lock);
    s_dictobj.instances.push_back(x);
    ++s_dictobj.generation;
}

void instances_remove(t_dictobj *x)
{
    std::lock_guard<std::recursive_mutex> hold(s_dictobj.lock);
    auto &list = s_dictobj.instances;
    list.erase(std::remove(list.begin(), list.end(), x), list.end());
    ++s_dictobj.generation;
}

bool instances_contain(t_dictobj *x)
{
    const auto &list = s_dictobj.instances;
    return std::find(list.begin(), list.end(), x) != list.end();
}

// ---- The name -----------------------------------------------------------------------------

// The name attribute's setter: joins the dictionary registered under the
// name, or registers a new empty one there, and gives back the old one.
t_kiv_err dictobj_name_set(t_dictobj *x, t_object *, long ac, t_atom *av)
{
    t_symbol *name = ac > 0 && av && av[0].a_type == A_SYM ? av[0].a_w.w_sym : nullptr;
    if (!name || !name->s_name[0])
        name = symbol_unique();
    if (name == x->name)
        return KIV_ERR_NONE;
    t_dictionary *d = dictobj_findregistered_retain(name);
    if (!d) {
        t_dictionary *made = dictionary_new();
        // Another holder may have come first: then its dictionary with a
        // reference of ours, and ours freed.
        d = made ? dictobj_register(made, &name) : nullptr;
        if (!d)
            return KIV_ERR_GENERIC;
    }
    t_dictionary *old = x->dictionary;
    x->dictionary = d;
    x->name = name;
    if (old)
        object_release(old);
    return KIV_ERR_NONE;
}

// ---- Creation and freeing -----------------------------------------------------------------

void make_inlets_and_outlets(t_dictobj *x)
{
    x->outlet_names = outlet_new(x, nullptr);
    x->outlet_keys = outlet_new(x, nullptr);
    x->outlet_value = outlet_new(x, nullptr);
    x->outlet_dictionary = outlet_new(x, "dictionary");
    x->proxy = proxy_new(x, 1, nullptr);
}

// A dictionary embedded in the patcher file: while a patcher loads, "#D"
// is the dictionary of the box being made, which keeps ours under "data".
void restore_embedded(t_dictobj *x)
{
    const DictSyms &y = dictsyms();
    t_object *box = y.hash_d->s_thing;
    if (!dict_isa(box, y.dictionary))
        return;
    t_object *data = nullptr;
    if (dictionary_getdictionary(reinterpret_cast<t_dictionary *>(box), y.data, &data) == 0 && data)
        dictionary_clone_to_existing(reinterpret_cast<t_dictionary *>(data), x->dictionary);
}

void *dictobj_new(t_symbol *s, long ac, t_atom *av)
{
    const DictSyms &y = dictsyms();
    bool wrap = s == y.dictwrap;
    t_kivclass *c = wrap ? s_dictobj.wrapclass.load() : s_dictobj.dictclass.load();
    auto n = static_cast<short>(std::clamp<long>(ac, 0, SHRT_MAX));
    long leading = av ? attr_args_offset(n, av) : 0;
    auto *x = c ? static_cast<t_dictobj *>(object_alloc(c)) : nullptr;
    if (!x)
        return nullptr;
    if (!wrap)
        make_inlets_and_outlets(x);
    t_symbol *name = nullptr;
    t_atom file;
    atom_setsym(&file, y.empty);
    bool joined = false;
    if (leading > 0) {
        if (av[0].a_type == A_SYM)
            name = av[0].a_w.w_sym;
        else if (atomisstring(&av[0]))
            name = gensym(string_getptr(reinterpret_cast<t_string *>(av[0].a_w.w_obj)));
        else if ((joined = atomisdictionary(&av[0])))
            name = dictobj_namefromptr(reinterpret_cast<t_dictionary *>(av[0].a_w.w_obj));
        if (!joined && leading > 1 && av[1].a_type == A_SYM)
            file = av[1];
    }
    if (n > 0)
        attr_args_process(x, n, av);
    if (!x->name) {
        t_atom a;
        atom_setsym(&a, name ? name : symbol_unique());
        dictobj_name_set(x, nullptr, 1, &a);
    }
    if (!x->dictionary) {
        object_free(x);
        return nullptr;
    }
    if (!joined)
        restore_embedded(x);
    if (file.a_w.w_sym != y.empty)
        dictobj_file_read(x, y.read, 1, &file);
    instances_add(x);
    return x;
}

void dictobj_free(t_dictobj *x)
{
    dictobj_files_free(x);
    instances_remove(x);
    if (x->stringify)
        object_free(x->stringify);
    x->stringify = nullptr;
    if (x->dictionary)
        object_release(x->dictionary);
    x->dictionary = nullptr;
    if (x->proxy)
        proxy_delete(x->proxy);
    x->proxy = nullptr;
}

// ---- Class set-up ----------------------------------------------------------------------------

t_object *symbol_attr(const char *name, const char *value)
{
    t_atom a;
    atom_setsym(&a, gensym(value));
    return attribute_new_atoms(name, gensym("symbol"), 0, 1, &a);
}

void attr_mark(t_kivclass *c, const char *attr, const char *mark, const char *value)
{
    class_attr_addattr(c, gensym(attr), symbol_attr(mark, value));
}

void attr_flag(t_kivclass *c, const char *attr, const char *mark)
{
    class_attr_addattr_parse(c, attr, mark, gensym("long"), 0, "1");
}

void addattr(t_kivclass *c, t_object *attr)
{
    if (attr && class_addattr(c, attr) != 0)
        object_free(attr);
}

void add_attributes(t_kivclass *c, bool box)
{
    addattr(c, attr_offset_new("name", gensym("symbol"), 0, nullptr,
                               classbuild<t_dictobj>::setter<dictobj_name_set>(), offsetof(t_dictobj, name)));
    attr_mark(c, "name", "category", "Dictionary");
    attr_mark(c, "name", "label", "Name");
    attr_flag(c, "name", "basic");
    if (box) {
        addattr(c, attr_offset_new("embed", gensym("char"), 0, nullptr, nullptr, offsetof(t_dictobj, embed)));
        attr_mark(c, "embed", "category", "Storage");
        attr_mark(c, "embed", "label", "Embed");
        attr_mark(c, "embed", "style", "onoff");
        attr_flag(c, "embed", "basic");
        attr_flag(c, "embed", "save");
    }
    addattr(c, attr_offset_new("quiet", gensym("char"), 0, nullptr, nullptr, offsetof(t_dictobj, quiet)));
    attr_mark(c, "quiet", "label", "Quiet");
    attr_mark(c, "quiet", "style", "onoff");
    attr_flag(c, "quiet", "basic");
    attr_mark(c, "quiet", "introduced", "7.0.0");
}

}  // namespace

// ---- The family's shared state ----------------------------------------------------------------

t_kivclass *dictobj_class() { return s_dictobj.dictclass.load(); }
t_kivclass *dictwrap_class() { return s_dictobj.wrapclass.load(); }

bool dictobj_isinstance(void *x)
{
    if (!x || object_isnogood(x))
        return false;
    t_kivclass *c = object_class(x);
    return c && (c == s_dictobj.dictclass.load() || c == s_dictobj.wrapclass.load());
}

void dictobj_initclass()
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_dictobj.dictclass)
        return;
    dictsyms();
    auto b = classbuild<t_dictobj>::make<dictobj_new, dictobj_free>("dict");
    if (!b.klass())
        return;
    dictobj_addmessages(b);
    add_attributes(b.klass(), true);
    run_class_registration(b.klass());
    if (b.registerclass("box") != 0)
        return;
    s_dictobj.dictclass = b.klass();

    auto w = classbuild<t_dictobj>::make<dictobj_new, dictobj_free>("dictwrap");
    if (!w.klass())
        return;
    dictwrap_addmessages(w);
    add_attributes(w.klass(), false);
    w.setflags(kScriptingClass);
    if (w.registerclass("nobox") == 0)
        s_dictobj.wrapclass = w.klass();
}

// ---- Change notification ---------------------------------------------------------------------

void dictobj_modify(t_object *xo, t_dictionary *d) noexcept
{
    if (!dictobj_isinstance(xo))
        return;
    auto *x = reinterpret_cast<t_dictobj *>(xo);
    t_symbol *modified = dictsyms().modified;
    t_dictionary *own = x->dictionary;
    if (!d)
        d = own;
    if (d)
        object_notify(d, modified, nullptr);
    if (own && d != own)
        object_notify(own, modified, nullptr);
    std::lock_guard<std::recursive_mutex> hold(s_dictobj.lock);
    try {
        std::vector<t_dictobj *> same;
        for (t_dictobj *o : s_dictobj.instances)
            if (o->name == x->name)
                same.push_back(o);
        const unsigned long generation = s_dictobj.generation;
        for (t_dictobj *o : same) {
            // A notified object may have freed others of the list.
            if (generation != s_dictobj.generation && !instances_contain(o))
                continue;
            bool embed = o->embed;
            t_object *patcher = nullptr;
            if (embed)
                object_obex_lookup(o, dictsyms().hash_p, &patcher);
            object_notify(o, modified, nullptr);
            // A patcher answers "dirty" as an attribute or as a message.
            if (patcher && object_attr_setlong(patcher, dictsyms().dirty, 1) != 0)
                object_method(patcher, dictsyms().dirty);
        }
    } catch (const std::bad_alloc &) {
        // The dictionaries were told; the objects of the name miss this one.
    }
}

// ---- The families in the built-in table ---------------------------------------------------

namespace {

constexpr class_deferred_name kDictNames[] = {{"box", "dict"}, {"nobox", "dictwrap"}};

}  // namespace

KIV_BUILTIN_FAMILY("dict", 80, dictobj_initclass, kDictNames);
