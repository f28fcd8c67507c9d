/*
 * Shows a registered dictionary as a tree in the patcher views of a box. Whatever names or hands
 * over a dictionary ends in one binding routine, which swaps the counted reference and the name
 * under the lock, moves the listening to the new dictionary and sets a qelem. The qelem later
 * rebuilds the live components. A "modified" notice from the bound dictionary runs the same path
 * again by name. The components read the name and the colours through one source object per box,
 * so that object must outlast them. The class is built when one of its names is first asked for.
 */
#include "ui/widgets/dictview.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/dictobj.h"
#include "kiv/jbox.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/systhread.h"
#include "patcher/attrdecl.h"
#include "ui/dataview/DictionaryViewComponent.h"
#include "ui/toolbars/toolbarboxes.h"

namespace {

// What the box reads of its record for its trees.
class BoxSource : public DictionaryViewSource {
public:
    explicit BoxSource(t_dict_view *x) : x(x) {}
    t_symbol *boundName() override;
    juce::Colour backgroundColour() override;
    juce::Colour stripeColour() override;
    juce::Colour textColour() override;

private:
    t_dict_view *x;
};

using ComponentTable = std::unordered_map<t_object *, juce::Component::SafePointer<DictionaryViewComponent>>;

}  // namespace

// The record comes from object_alloc, which runs no C++ constructors, so the table and the source
// are held by pointer, made in dict_view_new and deleted in dict_view_free.
struct t_dict_view {
    t_jbox box;
    // The view's box component owns each component; the safe pointers
    // forget them when it lets them go.
    ComponentTable *components;
    t_dictionary *dictionary;  // one counted reference, or null
    t_symbol *name;
    double bgcolor[4];
    double stripecolor[4];
    double textcolor[4];
    // Several changes that set this before it is served cost one rebuild.
    t_qelem *rebuild;
    t_systhread_mutex lock;  // guards dictionary and name
    BoxSource *source;
};

namespace {

t_kivclass *s_class = nullptr;

juce::Colour colour_of(const double *c)
{
    return juce::Colour::fromFloatRGBA(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                                       static_cast<float>(c[3]));
}

// Reads the pointer under the lock because dict_view_dictionary may be replacing it together with
// the dictionary at that moment.
t_symbol *BoxSource::boundName()
{
    systhread_mutex_lock(x->lock);
    t_symbol *name = x->name;
    systhread_mutex_unlock(x->lock);
    return name;
}
juce::Colour BoxSource::backgroundColour() { return colour_of(x->bgcolor); }
juce::Colour BoxSource::stripeColour() { return colour_of(x->stripecolor); }
juce::Colour BoxSource::textColour() { return colour_of(x->textcolor); }

// Runs when the qelem is served. A safe pointer whose component has been deleted gives null and is
// passed over, so an entry may stay in the table longer than its component.
void dict_view_qfn(t_dict_view *x)
{
    for (auto &entry : *x->components)
        if (DictionaryViewComponent *c = entry.second.getComponent())
            c->regenerateTree();
}

// Binds the box to the dictionary registered under the name. A null or unknown name leaves the
// present binding as it was.
void dict_view_dictionary(t_dict_view *x, t_symbol *name)
{
    if (!name)
        return;
    // The lookup adds the reference itself, so the dictionary cannot go between being found and
    // being stored. Binding the same one again adds one reference here and drops one below, which
    // leaves the count unchanged.
    t_dictionary *d = dictobj_findregistered_retain(name);
    if (!d) {
        object_error(reinterpret_cast<t_object *>(x), "no dictionary named %s", name->s_name);
        return;
    }
    systhread_mutex_lock(x->lock);
    t_dictionary *old = x->dictionary;
    x->dictionary = d;
    x->name = name;
    // The lock covers the two fields and nothing else. Detaching, releasing and attaching come
    // after it, so a notice that arrives during them can still take the lock in dict_view_notify.
    systhread_mutex_unlock(x->lock);
    if (old) {
        // A dictionary no longer shown is no longer listened to.
        if (old != d)
            object_detach_byptr(x, old);
        dictobj_release(old);
    }
    object_attach_byptr_register(x, d, KIV_SYM("box"));
    // Marks the trees as out of date; no component is touched here.
    qelem_set(x->rebuild);
}

// Looks the name up afresh instead of reusing the stored pointer, so a different dictionary
// registered under that name since then is picked up. Before anything is bound it does nothing.
void dict_view_bang(t_dict_view *x)
{
    t_symbol *name = x->source->boundName();
    if (name && name->s_name[0])
        dict_view_dictionary(x, name);
}

// Binding works by name, so a dictionary given by pointer must have one first. One without a name
// is registered here and the name comes back in fresh; if that fails, the old binding stays.
void dict_view_setdictionary(t_dict_view *x, t_dictionary *d)
{
    if (!d)
        return;
    t_symbol *name = dictobj_namefromptr(d);
    if (!name) {
        t_symbol *fresh = nullptr;
        if (!dictobj_register(d, &fresh))
            return;
        name = fresh;
    }
    dict_view_dictionary(x, name);
}

// Takes "modified" from the bound dictionary and passes the rest to jbox_notify, including a late
// "modified" from a dictionary already replaced.
t_kiv_err dict_view_notify(t_dict_view *x, t_symbol *s, t_symbol *msg, void *sender, void *data)
{
    if (msg == KIV_SYM("modified")) {
        systhread_mutex_lock(x->lock);
        // The sender is compared as an address and not followed.
        const bool bound = sender && sender == x->dictionary;
        systhread_mutex_unlock(x->lock);
        if (bound) {
            dict_view_bang(x);
            return KIV_ERR_NONE;
        }
    }
    return jbox_notify(&x->box, s, msg, sender, data);
}

void dict_view_newpatcherview(t_dict_view *x, t_object *view)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!view)
        return;
    auto *c = new DictionaryViewComponent(x->source);
    c->setVisible(true);
    // The view takes the component over here; the table entry made next is a safe pointer and does
    // not keep it alive.
    object_method(view, KIV_SYM("setcontainedcomponent"), x, c);
    (*x->components)[view] = c;
}

// Forgets the entry without deleting the component, which belongs to the view's side. A view that
// is not in the table changes nothing.
void dict_view_freepatcherview(t_dict_view *x, t_object *view) { x->components->erase(view); }
void dict_view_nothing(t_dict_view *, t_object *) {}
void dict_view_mousedown(t_dict_view *) {}

// ---- Expanding ----------------------------------------------------------------------------

void dict_view_doexpand(t_dict_view *x, t_symbol *s, short ac, t_atom *av)
{
    // A number opens to that depth: "expand 2" gives level 2. A symbol names a key, or a path when
    // it holds "::", and a second argument of 0 closes it: "expand a::b 0" closes b inside a.
    // Without arguments the level is 0.
    long level = 0;
    std::vector<juce::String> keys;
    bool open = true, path = false;
    if (ac >= 1 && atom_gettype(av) == A_SYM) {
        const char *text = atom_getsym(av)->s_name;
        open = ac >= 2 ? atom_getlong(av + 1) != 0 : true;
        path = std::strstr(text, "::") != nullptr;
        keys = path ? DictionaryViewComponent::splitKeyPath(text) : std::vector<juce::String>{juce::String::fromUTF8(text)};
    } else if (ac >= 1) {
        level = atom_getlong(av);
    }
    if (s == KIV_SYM("expandall")) {
        // A depth meant to exceed real nesting. The keys are cleared so that "expandall" goes by
        // depth even when a symbol follows it.
        level = 10000;
        keys.clear();
    }
    for (auto &entry : *x->components)
        if (DictionaryViewComponent *c = entry.second.getComponent()) {
            if (!keys.empty())
                c->expandKeys(keys, open, path);
            else
                c->expandLevel(level);
        }
}

void dict_view_expand(t_dict_view *x, t_symbol *s, long ac, t_atom *av)
{
    // Components may be touched on the main thread only, hence the deferral. The deferred handler
    // counts in a short: 40000 atoms would turn into -25536, so the count stops at 32767.
    defer_typed<dict_view_doexpand>(x, s, static_cast<short>(ac > 0x7fff ? 0x7fff : ac), av);
}

// ---- Life ---------------------------------------------------------------------------------

void *dict_view_new(t_symbol *, long ac, t_atom *av)
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d || !s_class)
        return nullptr;
    auto *x = static_cast<t_dict_view *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, 0x43, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    x->box.object = &x->box.ob;
    x->components = new ComponentTable(5);
    systhread_mutex_new(&x->lock, 0);
    x->rebuild = qelem_new_typed<dict_view_qfn>(x);
    x->name = KIV_SYM("");
    x->source = new BoxSource(x);
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

// The order matters. The qelem goes first, so no rebuild can walk a table being taken down.
void dict_view_free(t_dict_view *x)
{
    if (x->rebuild)
        qelem_free(x->rebuild);
    x->rebuild = nullptr;
    // The views let go of their box components while the box goes; the
    // table and the colours stay until then.
    jbox_free(&x->box);
    delete x->components;
    x->components = nullptr;
    delete x->source;
    x->source = nullptr;
    if (x->dictionary) {
        // Detached before the release, which may free the dictionary. The lock goes last because
        // dict_view_notify needs it as long as notices can come.
        object_detach_byptr(x, x->dictionary);
        dictobj_release(x->dictionary);
    }
    x->dictionary = nullptr;
    if (x->lock)
        systhread_mutex_free(x->lock);
}

void add_attributes(t_kivclass *c)
{
// The offsets tie each row to four doubles in the record, which colour_of reads as red, green,
// blue and alpha.
#define OFF(m) static_cast<long>(offsetof(t_dict_view, m))
    const attrdecl rows[] = {
        {"bgcolor", "float64", ATTRDECL_RW, OFF(bgcolor), 4, nullptr, nullptr,
         "paint|save|style rgba|styleattr|label Background Color|preview rect_fill|category Color|"
         "introduced 7.0.0|default 1. 1. 1. 1."},
        {"stripecolor", "float64", ATTRDECL_RW, OFF(stripecolor), 4, nullptr, nullptr,
         "paint|save|style rgba|styleattr|label Background Color 2|preview rect_fill|stylemap elementcolor|"
         "category Color|introduced 7.0.0|default 0.93 0.93 0.93 1."},
        {"textcolor", "float64", ATTRDECL_RW, OFF(textcolor), 4, nullptr, nullptr,
         "paint|save|style rgba|styleattr|label Text Color|preview text_letter|stylemap textcolor_inverse|"
         "category Color|introduced 7.0.0|default 0. 0. 0. 1."},
    };
#undef OFF
    for (const attrdecl &row : rows)
        attrdecl_add(c, row);
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 100. 100.");
    attrdecl_addextras(c, "style", "symbol", "introduced 7.0.0");
}

}  // namespace

namespace {

// Built when a document, a box or the dictionary window first asks for a
// name.
constexpr class_deferred_name kClassNames[] = {
    {"box", "dict.view"}, {"box", "dictionaryview"}, {"box", "dvwindow"}};

void dictionaryview_build()
{
    if (s_class)
        return;
    auto b = classbuild<t_dict_view>::make<dict_view_new, dict_view_free>("dict.view");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, 0);
    b.addmethod<dict_view_notify, A_CANT>("notify");
    b.addmethod<dict_view_nothing, A_CANT>("patcherview_vis");
    b.addmethod<dict_view_nothing, A_CANT>("patcherview_invis");
    b.addmethod<dict_view_newpatcherview, A_CANT>("newpatcherview");
    b.addmethod<dict_view_freepatcherview, A_CANT>("freepatcherview");
    b.addmethod<dict_view_setdictionary, A_CANT>("setdictionary");
    b.addmethod<dict_view_dictionary>("dictionary");
    b.addmethod<dict_view_bang>("bang");
    b.addmethod<dict_view_mousedown>("mousedown");
    b.addmethod<dict_view_expand>("expand");
    b.addmethod<dict_view_expand>("expandall");
    add_attributes(c);
    if (b.registerclass("box") != KIV_ERR_NONE)
        return;
    // Set only once registration has succeeded, so dict_view_new refuses to make a box of a class
    // that failed to register.
    s_class = c;
    class_alias(c, gensym("dictionaryview"));
    // kClassNames also lists "dvwindow", so a request for that name runs this builder and the
    // window's class must be registered here too.
    dvwindow_initclass();
    gensym("expandall");
}

}  // namespace

void dictionaryview_initclass() { class_deferred_ensure(kClassNames, 3, dictionaryview_build); }

t_dict_view *dict_view_of(t_object *o)
{
    return reinterpret_cast<t_dict_view *>(toolbarboxes_objectof(o, s_class));
}

// Null for a view without an entry, and also for an entry whose component has already been
// deleted.
DictionaryViewComponent *dict_view_component(t_dict_view *x, t_object *view)
{
    if (!x || !x->components)
        return nullptr;
    auto it = x->components->find(view);
    return it == x->components->end() ? nullptr : it->second.getComponent();
}

t_symbol *dict_view_name(t_dict_view *x) { return x ? x->source->boundName() : nullptr; }

namespace {
void dictionaryview_step() { class_defer_build_once("dict.view", kClassNames, 3, dictionaryview_build); }
// Among the interface's classes in every run: documents holding the box
// load and save the same without a display.
[[maybe_unused]] const long s_step = kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 57,
                                                            "dictionaryview_initclass", nullptr, 0,
                                                            dictionaryview_step);
}  // namespace
