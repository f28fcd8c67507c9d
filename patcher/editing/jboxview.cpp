// The box-view object of a box that shows a patcher view inside it: the
// box's nine contained-view settings, its contained views (one per outer
// view), the sizes it takes when its view is shown or hidden, and dragging
// its contents.
#include "kiv/jboxview.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/dictutil.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/attrdecl.h"
#include "patcher/editing/editinghooks.h"
#include "patcher/editing/jboxview_settings.h"

namespace {

// One exists per box that can show a view. boxview_make stores it with the box, and boxview_of
// finds it again from there.
struct t_jboxview {
    t_object ob;
    t_jbox *box;
    char savedgrowboth;    // the box's flag bytes as they were when made,
    char saveddrawinlast;  // which hiding the view restores
    char viewvisibility;
    // The outer views belong to others and are only watched; the contained views are freed by
    // boxview_free or jboxview_freepatcherview.
    std::vector<std::pair<t_object *, t_object *>> *views;  // outer view -> contained view (owned)
    // The scroll position of the contents, horizontal then vertical. Contained views learn of it
    // through the updateoffset message.
    double offset[2];
    char dragging;
    // The mouse position at the previous drag step, so that a step adds only the distance moved
    // since then.
    double last[2];
    char lockeddragscroll;
    char clickthrough;
    char enablehscroll;
    char enablevscroll;
    // 0 makes the background transparent, 2 takes the box's bgcolor, and any other value leaves
    // the colour as it was; see jpatcher_bgcolor_override.
    char bgmode;
    char border;
    double sizes[8];  // shown patching, shown presentation, hidden patching, hidden presentation; -1 unset
};

// Each value is the index of a width in sizes, with its height in the next slot: HIDDEN_PATCHING
// is 4, so the hidden patching size is sizes[4] by sizes[5].
enum { SHOWN_PATCHING = 0, SHOWN_PRESENTATION = 2, HIDDEN_PATCHING = 4, HIDDEN_PRESENTATION = 6 };

// Null until jboxview_initclass has registered the class; boxview_make makes nothing before that.
t_kivclass *s_class;  // main thread

// The nine attributes in their fixed order (enabling, saving, caching).
constexpr const auto &kNames = kJboxviewSettings;
constexpr size_t kCount = sizeof kNames / sizeof kNames[0];

t_symbol *sym(const char *s) { return gensym(s); }
t_object *obj(t_jbox *b) { return reinterpret_cast<t_object *>(b); }
t_jbox *jbox(t_object *b) { return reinterpret_cast<t_jbox *>(b); }

// Null when the box has no box-view object. This lookup does not make one;
// jboxview_can_display_containingview does.
t_jboxview *boxview_of(t_object *box) { return reinterpret_cast<t_jboxview *>(jbox_get_jboxview(jbox(box))); }

bool holds_vst(t_jbox *b) { return jbox_containsvsttilde(b) != 0; }

// The receiver of the box-view object's questions about defaults: the box
// when it answers them itself, else its object.
t_object *defaults_receiver(t_jbox *b)
{
    // Only this one message decides who the receiver is; the same object is then asked the other
    // questions too.
    if (zgetfn(obj(b), sym("defaultvisibility")))
        return obj(b);
    t_object *o = jbox_get_object(obj(b));
    return o && zgetfn(o, sym("defaultvisibility")) ? o : nullptr;
}

t_atom_long ask_long(t_object *x, const char *msg)
{
    // A missing receiver or a missing method counts as the answer 0, so objects need to implement
    // only the questions they answer differently.
    return x && zgetfn(x, sym(msg)) ? reinterpret_cast<t_atom_long>(object_method(x, sym(msg))) : 0;
}

// Finds where a one-byte setting is stored, so that one getter and one setter can serve them all.
// Null means that the name is not a one-byte setting, as with offset, which the callers handle
// first.
char *byte_field(t_jboxview *v, t_symbol *name)
{
    struct entry {
        const char *name;
        size_t offset;
    };
    // A field listed here must stay a char, because it is read and written through a char pointer
    // at its offset.
    static const entry kBytes[] = {{"viewvisibility", offsetof(t_jboxview, viewvisibility)},
                                   {"lockeddragscroll", offsetof(t_jboxview, lockeddragscroll)},
                                   {"clickthrough", offsetof(t_jboxview, clickthrough)},
                                   {"enablehscroll", offsetof(t_jboxview, enablehscroll)},
                                   {"enablevscroll", offsetof(t_jboxview, enablevscroll)},
                                   {"bgmode", offsetof(t_jboxview, bgmode)},
                                   {"border", offsetof(t_jboxview, border)}};
    // This setting has no copy in the box-view object: it is the box's own nogrow flag, so setting
    // it changes the box directly.
    if (name == sym("lockedsize"))
        return &v->box->nogrow;
    for (const entry &e : kBytes)
        if (name == sym(e.name))
            return reinterpret_cast<char *>(v) + e.offset;
    return nullptr;
}

void view_updateoffset(t_object *contained, const double *offset)
{
    t_atom xy[2];
    atom_setfloat(xy, offset[0]);
    atom_setfloat(xy + 1, offset[1]);
    object_method_typed(contained, sym("updateoffset"), 2, xy, nullptr);
}

void update_offsets(t_jboxview *v)
{
    for (auto &entry : *v->views)
        view_updateoffset(entry.second, v->offset);
}

void scrollbars_to_views(t_jboxview *v)
{
    for (auto &entry : *v->views) {
        object_attr_setlong(entry.second, sym("enablehscroll"), v->enablehscroll);
        object_attr_setlong(entry.second, sym("enablevscroll"), v->enablevscroll);
    }
}

// The getter shared by the nine attributes; the attribute's name picks the field.
t_kiv_err attr_get(t_object *box, t_object *attr, long *ac, t_atom **av)
{
    t_jboxview *v = boxview_of(box);
    t_symbol *name = attr_getname(attr);
    if (!v)
        return -1;
    if (name == sym("offset")) {
        // The answer must have room for both atoms before they are written below.
        if (attrdecl_answer(ac, av, 2) != 0)
            return -4;
        atom_setfloat(*av, v->offset[0]);
        atom_setfloat(*av + 1, v->offset[1]);
        return 0;
    }
    char *field = byte_field(v, name);
    if (!field || attrdecl_answer(ac, av, 1) != 0)
        return -1;
    atom_setlong(*av, *field);
    return 0;
}

// The setter shared by the nine attributes. Input it cannot use, such as no atoms or an unknown
// name, changes nothing and still returns 0.
t_kiv_err attr_set(t_object *box, t_object *attr, long ac, t_atom *av)
{
    t_jboxview *v = boxview_of(box);
    t_symbol *name = attr_getname(attr);
    if (!v || !av || ac < 1)
        return 0;
    if (name == sym("offset")) {
        // A lone coordinate is ignored rather than moving one axis.
        if (ac != 2)
            return 0;
        v->offset[0] = atom_getfloat(av);
        v->offset[1] = atom_getfloat(av + 1);
        update_offsets(v);
        return 0;
    }
    char *field = byte_field(v, name);
    if (!field)
        return 0;
    // This setting has more than two values, so it must be stored before the reduction to 0 or 1
    // below, which would turn mode 2 into 1.
    if (name == sym("bgmode")) {
        *field = static_cast<char>(atom_getlong(av));
        return 0;
    }
    // Compared with 0 before it is narrowed: 256 gives 1 here, while a plain cast to char would
    // give 0.
    char value = atom_getlong(av) != 0 ? 1 : 0;
    if (name == sym("viewvisibility")) {
        // The enabled state of the other settings follows only a real change. The box's size is
        // not touched here; jboxview_viewvisibilitychanged exchanges it.
        if (value != *field) {
            *field = value;
            jboxview_enable_containedviewattrs(v->box, value);
        }
        return 0;
    }
    *field = value;
    return 0;
}

// One attribute of an attribute, its value parsed as attribute_new_parse
// would parse it.
struct ParsedSetting {
    std::string name;
    t_symbol *kind;
    std::vector<t_atom> atoms;
    // Kept apart from an empty atom list so that add_attr can pass a null pointer on.
    bool none;  // the parse gave no atoms at all
};

// settings: "attribute value|attribute value..." of symbols and texts,
// after the "save" every attribute has. Every box that shows a view gets
// the same few lists: each is split and parsed once.
const std::vector<ParsedSetting> &parsed_settings(const char *type, const char *settings)
{
    using Parsed = std::map<std::string, std::vector<ParsedSetting>, std::less<>>;
    // Guards the map while it is searched and filled. The returned reference outlives the lock:
    // map entries do not move when others are added, none is erased, and a list is complete before
    // the lock is released.
    static std::mutex lock;
    // The type is part of the key because it decides how "default" is typed: the same text under
    // char and under float64 needs two entries.
    static std::map<std::string, Parsed, std::less<>> kept;  // type -> settings -> parsed
    std::lock_guard<std::mutex> hold(lock);
    // A list met before is found without making strings of its texts.
    auto kind = kept.find(std::string_view(type));
    if (kind == kept.end())
        kind = kept.emplace(type, Parsed{}).first;
    auto at = kind->second.find(std::string_view(settings));
    if (at != kind->second.end())
        return at->second;
    at = kind->second.emplace(settings, std::vector<ParsedSetting>{}).first;
    // Parses one value and copies its atoms into the kept list, so the block from the parser can
    // be freed at once.
    auto add = [&](const std::string &key, t_symbol *kind, const std::string &value) {
        long ac = 0;
        t_atom *av = nullptr;
        atom_setparse(&ac, &av, value.c_str());
        ParsedSetting made{key, kind, {}, av == nullptr};
        if (av)
            made.atoms.assign(av, av + ac);
        sysmem_freeptr(av);
        at->second.push_back(std::move(made));
    };
    add("save", sym("long"), "1");
    std::string all(settings);
    size_t start = 0;
    // An empty text adds nothing beyond "save", and a '|' at the very end adds no empty setting,
    // since start then equals the size.
    while (start < all.size()) {
        // For "default 0|style onoff" the bar is at 9, so the first part is "default 0" with its
        // blank at 7: key "default", value "0". The next part starts at 10 and gives "style" and
        // "onoff".
        size_t end = all.find('|', start);
        std::string part = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only the first blank separates key from value, so "default 0. 0." keeps both numbers in
        // its value and a quoted label keeps its blanks. A part without a blank is all key, with
        // an empty value.
        size_t blank = part.find(' ');
        std::string key = part.substr(0, blank), value = blank == std::string::npos ? "" : part.substr(blank + 1);
        // "default" has the type of the attribute it describes, "invisible" is a long, and the
        // rest are symbols.
        t_symbol *kind = key == "default" || key == "invisible" ? sym(key == "invisible" ? "long" : type)
                                                                : sym("symbol");
        add(key, kind, value);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return at->second;
}

void add_attr(t_jbox *b, const char *name, const char *type, const char *settings)
{
    // The attribute carries no offset into the box's memory. Its value is reached through attr_get
    // and attr_set, which look up the box-view object.
    t_object *attr = attribute_new(name, sym(type), 0, classbuild_exact(attr_get), classbuild_exact(attr_set));
    if (!attr || object_addattr(b, attr) != 0)
        return;
    // The attribute is the box's own, just added: its settings go to it
    // directly.
    for (const ParsedSetting &setting : parsed_settings(type, settings)) {
        // The new attribute copies the atoms and leaves them as they are.
        auto *atoms = const_cast<t_atom *>(setting.atoms.data());
        // An empty vector's data pointer may or may not be null, so the "none" flag decides
        // whether null is passed.
        t_object *made = attribute_new_atoms(setting.name.c_str(), setting.kind, 0,
                                             static_cast<long>(setting.atoms.size()), setting.none ? nullptr : atoms);
        if (made && object_addattr(attr, made) != 0)
            object_free(made);
    }
}

// Adds the attributes to this one box rather than to its class, since labels, defaults and even
// the set of attributes depend on what the box contains.
void add_attrs(t_jbox *b)
{
    bool vst = holds_vst(b);
    add_attr(b, "viewvisibility", "char",
             vst ? "style onoff|label \"Show Controls in Patcher\"|category Appearance"
             : jbox_containsbpatcher(b) ? "style onoff|label \"Show View in Patcher\"|category Appearance|invisible 1"
                                        : "style onoff|label \"Show View in Patcher\"|category Appearance");
    add_attr(b, "offset", "float64", "default 0. 0.|category Appearance|label Offset");
    add_attr(b, "clickthrough", "char",
             vst ? "default 0|style onoff|category Behavior|label Click-through|invisible 1"
                 : "default 0|style onoff|category Behavior|label Click-through");
    // A box holding a vst~ goes without these four attributes. Code that walks all nine names must
    // therefore check that the box has each one, as the dictionary functions below do.
    if (!vst) {
        add_attr(b, "lockeddragscroll", "char",
                 "default 0|style onoff|category Behavior|label \"Enable Drag-Scrolling when Locked\"");
        add_attr(b, "enablehscroll", "char",
                 "default 0|style onoff|category Behavior|label \"Enable Horizontal Scrollbar\"");
        add_attr(b, "enablevscroll", "char",
                 "default 0|style onoff|category Behavior|label \"Enable Vertical Scrollbar\"");
        add_attr(b, "lockedsize", "char", "default 0|style onoff|category Behavior|label \"Disable resizing\"");
    }
    // The order of the three labels fixes the stored values: 0 transparent, 1 patcher colour, 2
    // override. The labels are translated, so parsed_settings keeps a separate list for each
    // resulting text.
    std::string bgmode = std::string("default ") + (jbox_containskivtilde(b) ? "1" : "0") +
                         "|style enumindex|enumvals \"" + str_tr("Transparent") + "\" \"" +
                         str_tr("Patcher Background Color") + "\" \"" + str_tr("Override Background Color") +
                         "\"|label \"Background Mode\"|category Appearance";
    if (vst)
        bgmode += "|invisible 1";
    add_attr(b, "bgmode", "char", bgmode.c_str());
    add_attr(b, "border", "char", "default 0|style onoff|label Border|category Appearance");
}

// Accepts an object whose list of views was never made, and clears the pointer after deleting the
// list.
void boxview_free(t_jboxview *v)
{
    if (!v->views)
        return;
    // The outer views must not tell a freed box-view object of their changes.
    for (auto &entry : *v->views) {
        object_detach_byptr(v, entry.first);
        object_free(entry.second);
    }
    delete v->views;
    v->views = nullptr;
}

// Makes the box-view object with the defaults its receiver gives, and attaches it to the box. Null
// when the class is not registered or the allocation fails.
t_jboxview *boxview_make(t_jbox *b)
{
    if (!s_class)
        return nullptr;
    auto *v = static_cast<t_jboxview *>(object_alloc(s_class));
    if (!v)
        return nullptr;
    v->box = b;
    // Taken now, before showing a view can alter the box's flags, because these are the values
    // that hiding puts back.
    v->savedgrowboth = b->growboth;
    v->saveddrawinlast = b->drawinlast;
    t_object *receiver = defaults_receiver(b);
    v->viewvisibility = ask_long(receiver, "defaultvisibility") != 0 ? 1 : 0;
    v->bgmode = ask_long(receiver, "ishkvdtilde") != 0 ? 1 : 0;
    v->views = new std::vector<std::pair<t_object *, t_object *>>;
    // Zero cannot mark an unset size, as swap_size accepts it as a real one.
    for (double &s : v->sizes)
        s = -1;
    // Stored before the attributes are added, so that their getter and setter can find it through
    // the box from the start.
    object_obex_store(b, sym("jboxview"), &v->ob);
    add_attrs(b);
    return v;
}

// True when the setting is on and the object agrees to show a view. For a box without a box-view
// object the answer is false, and none is made, because the first test stops before the call that
// would make it.
bool shows_view(t_jbox *b)
{
    t_jboxview *v = boxview_of(obj(b));
    return v && v->viewvisibility && jboxview_can_display_containingview(b);
}

t_object *contained_for(t_jboxview *v, t_object *view)
{
    for (auto &entry : *v->views)
        if (entry.first == view)
            return entry.second;
    return nullptr;
}

// Keeps the box's present size of the kind in the cache at `keep` and
// gives it the size cached at `take` when both values are set (else, when
// hiding, its width with the height 0, which the size rules raise).
void swap_size(t_jboxview *v, t_symbol *kind, int keep, int take, bool hiding)
{
    t_rect r{};
    jbox_getrect(v->box, kind, &r);
    // Say a box of 200 by 100 is hidden for the first time: 200 and 100 are kept at the shown
    // pair, the hidden pair is still -1, so the box is set to 200 by 0. Showing it again brings
    // back 200 by 100.
    v->sizes[keep] = r.width;
    v->sizes[keep + 1] = r.height;
    if (v->sizes[take] >= 0 && v->sizes[take + 1] >= 0)
        jbox_setrect(v->box, kind, r.x, r.y, v->sizes[take], v->sizes[take + 1]);
    else if (hiding)
        jbox_setrect(v->box, kind, r.x, r.y, r.width, 0);
}

// The box's object hears whether the outer view shows the presentation.
void tell_presentation(t_jboxview *v, t_object *view, t_object *contained)
{
    t_object *o = jbox_get_object(obj(v->box));
    // The contained view passed along may be null, when boxview_notify finds none for the sender.
    if (o && zgetfn(o, sym("notify_presentation")))
        object_method(o, sym("notify_presentation"),
                      reinterpret_cast<void *>(object_attr_getlong(view, sym("presentation"))), contained);
}

// Reached through the attachment made in jboxview_internal_newpatcherview, so the sender is an
// outer view and data is the attribute of it that changed.
void boxview_notify(t_jboxview *v, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    if (msg != sym("attr_modified") || !data)
        return;
    auto *view = static_cast<t_object *>(sender);
    t_object *contained = contained_for(v, view);
    t_symbol *name = attr_getname(static_cast<t_object *>(data));
    if (name == sym("zoomfactor")) {
        if (contained)
            object_attr_setfloat(contained, sym("zoomfactor"), object_attr_getfloat(view, sym("zoomfactor")));
        // The offset is sent again after the zoom has been passed on, and to all contained views
        // of the box, not just the sender's.
        update_offsets(v);
    } else if (name == sym("presentation")) {
        tell_presentation(v, view, contained);
    }
}

void jboxview_initclass()
{
    KIV_ASSERT_MAIN_THREAD();
    // A second call keeps the class already registered.
    if (s_class)
        return;
    auto b = classbuild<t_jboxview>::make<nullptr, boxview_free>("jboxview");
    b.addmethod<boxview_notify, A_CANT>("notify");
    // Set only when registration succeeds; otherwise s_class stays null and no box-view objects
    // are made.
    if (b.registerclass("nobox") == 0)
        s_class = b.klass();
}

}  // namespace

// Run by the patcher interface library's start-up.
void jboxview_init() { jboxview_initclass(); }

// More than a question: the first time the object agrees, this call also makes the box-view
// object, and with it the box's nine-setting attributes. An object without a candisplayview method
// counts as refusing.
extern "C" char jboxview_can_display_containingview(t_jbox *box) noexcept
{
    if (!box)
        return 0;
    t_object *o = jbox_get_object(obj(box));
    if (!o || !zgetfn(o, KIV_SYM("candisplayview")) || !object_method(o, KIV_SYM("candisplayview")))
        return 0;
    if (!jbox_get_jboxview(box))
        boxview_make(box);
    // This speaks for the object alone and holds even if boxview_make returned null, so callers
    // check for the box-view object themselves.
    return 1;
}

// Sets aside the saved settings of a box until jboxview_restorejboxviewattributes can apply them,
// or jboxview_dictionary_appendattributes writes them out again.
extern "C" void jboxview_cachejboxviewattributes(t_jbox *box, t_dictionary *d) noexcept
{
    if (!box || !d)
        return;
    // The entries as they are, so a box that cannot show a view saves them
    // back in their own form. Most boxes have none, and make no dictionary.
    t_symbol *keys[kCount + 1] = {};
    bool any = false;
    for (size_t i = 0; i < kCount; ++i) {
        keys[i] = jboxview_setting_syms()[i];
        any = any || dictionary_hasentry(d, keys[i]);
    }
    if (!any)
        return;
    t_dictionary *cached = dictionary_new();
    if (!cached)
        return;
    dictionary_copyentries(d, cached, keys);
    // Once stored, the dictionary stays with the box until it is taken out for restoring; an empty
    // one is freed here.
    if (dictionary_getentrycount(cached) > 0)
        object_obex_store(box, sym("cached_jboxview_attributes"), reinterpret_cast<t_object *>(cached));
    else
        object_free(cached);
}

// Applies the cached settings once the box has a box-view object; without one it returns and
// leaves the cache in place.
extern "C" void jboxview_restorejboxviewattributes(t_jbox *box) noexcept
{
    t_jboxview *v = box ? boxview_of(obj(box)) : nullptr;
    if (!v)
        return;
    t_object *cached = nullptr;
    if (object_obex_lookup(box, sym("cached_jboxview_attributes"), &cached) == 0 && cached) {
        // Taken out of the box before use, so the settings are applied once and the dictionary can
        // be freed here.
        object_obex_chuck(box, sym("cached_jboxview_attributes"));
        jboxview_dictionary_getattributes(box, reinterpret_cast<t_dictionary *>(cached));
        object_free(cached);
    }
    // Needed even without cached settings, and also when the restored visibility equals the
    // current one, since attr_set then leaves the enabled states alone.
    jboxview_enable_containedviewattrs(box, v->viewvisibility);
}

extern "C" void jboxview_dictionary_appendattributes(t_jbox *box, t_dictionary *d) noexcept
{
    if (!box || !d)
        return;
    // For a box that can show a view, this call also makes sure that the attributes read below
    // have been added.
    if (!jboxview_can_display_containingview(box)) {
        t_object *cached = nullptr;
        if (object_obex_lookup(box, sym("cached_jboxview_attributes"), &cached) == 0 && cached)
            dictionary_copyunique(d, reinterpret_cast<t_dictionary *>(cached));
        return;
    }
    for (t_symbol *name : jboxview_setting_syms())
        if (object_attr_get(box, name))
            dictionary_appendattribute(d, name, name, obj(box));
}

extern "C" void jboxview_dictionary_getattributes(t_jbox *box, t_dictionary *d) noexcept
{
    if (!box || !d)
        return;
    for (t_symbol *name : jboxview_setting_syms()) {
        long ac = 0;
        t_atom *av = nullptr;
        // Goes through the attribute rather than the field, so attr_set runs with its side
        // effects. A setting missing from the dictionary keeps its present value.
        if (dictionary_getatoms(d, name, &ac, &av) == 0 && object_attr_get(box, name))
            object_attr_setvalueof(box, name, ac, av);
    }
}

extern "C" void jboxview_enable_containedviewattrs(t_jbox *box, long enabled) noexcept
{
    if (!box)
        return;
    for (t_symbol *name : jboxview_setting_syms())
        object_attr_setdisabled(box, name, enabled ? 0 : 1);
    // The visibility switch must stay usable while the others are disabled, or a hidden view could
    // not be turned on again. It has to follow the loop, which disables it too.
    object_attr_setdisabled(box, KIV_SYM("viewvisibility"), 0);
}

// Brings the box's sizes, flags and enabled settings in line with whether its view now shows. Each
// call exchanges sizes, so it belongs after a change of visibility: the size the box has at that
// moment is kept as that of the state being left.
extern "C" void jboxview_viewvisibilitychanged(t_jbox *box) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jboxview *v = box ? boxview_of(obj(box)) : nullptr;
    if (!v)
        return;
    t_symbol *patching = sym("patching_rect"), *presentation = sym("presentation_rect");
    bool showing = shows_view(box);
    if (showing) {
        bool unset = true;
        // The first four slots are the two shown sizes. The object is asked for a default only
        // while none of them has been set, so a size the user gave the box wins later.
        for (int i = 0; i < 4; ++i)
            unset = unset && v->sizes[i] == -1;
        if (unset && zgetfn(jbox_get_object(obj(box)), sym("boxview_getdefaultsize")))
            object_method(jbox_get_object(obj(box)), sym("boxview_getdefaultsize"), v->sizes + SHOWN_PATCHING,
                          v->sizes + SHOWN_PRESENTATION);
        // Suppose the box is 100 by 22 and the object's default is 200 by 150: 100 and 22 go to
        // slots 4 and 5, and the box becomes 200 by 150. With no shown size known, the box keeps
        // its rectangle.
        swap_size(v, patching, HIDDEN_PATCHING, SHOWN_PATCHING, false);
        swap_size(v, presentation, HIDDEN_PRESENTATION, SHOWN_PRESENTATION, false);
    } else {
        box->growboth = v->savedgrowboth;
        box->drawinlast = v->saveddrawinlast;
        // The same exchange in reverse, with true so that a box with no cached hidden size
        // collapses to height 0.
        swap_size(v, patching, SHOWN_PATCHING, HIDDEN_PATCHING, true);
        swap_size(v, presentation, SHOWN_PRESENTATION, HIDDEN_PRESENTATION, true);
    }
    jboxview_enable_containedviewattrs(box, showing ? 1 : 0);
}

extern "C" void jboxview_notifybgcolor(t_jbox *box) noexcept
{
    t_jboxview *v = box ? boxview_of(obj(box)) : nullptr;
    if (!v)
        return;
    t_object *o = box->object;
    if (o && shows_view(box)) {
        // The patcher to redraw is the object itself or the one its subpatcher method returns;
        // other objects get no redraw.
        t_object *shown = jpatcher_is_patcher(o)            ? o
                          : zgetfn(o, sym("subpatcher")) ? static_cast<t_object *>(object_method(o, sym("subpatcher")))
                                                         : nullptr;
        if (shown && jpatcher_is_patcher(shown))
            jpatcher_patchernotify(shown, sym("redraw"));
    }
    // The box's bgcolor has an effect on the contents only in mode 2, so it can be edited only
    // then. This is updated even while the view is hidden.
    object_attr_setdisabled(box, sym("bgcolor"), v->bgmode == 2 ? 0 : 1);
}

extern "C" void jboxview_updatescrollbars(t_jbox *box) noexcept
{
    t_jboxview *v = box ? boxview_of(obj(box)) : nullptr;
    if (v && shows_view(box))
        scrollbars_to_views(v);
}

// Hands out the contained view without giving up ownership; null when this outer view has none.
extern "C" t_object *jboxview_find_containedview(t_object *box, t_object *view) noexcept
{
    t_jboxview *v = box ? boxview_of(box) : nullptr;
    return v ? contained_for(v, view) : nullptr;
}

// Without a box-view object the result is 0, 0, so the caller's array is filled whenever it is not
// null.
extern "C" void jboxview_getoffset(t_object *box, double *offset) noexcept
{
    if (!offset)
        return;
    t_jboxview *v = box ? boxview_of(box) : nullptr;
    offset[0] = v ? v->offset[0] : 0;
    offset[1] = v ? v->offset[1] : 0;
}

// Gives the box a contained view for one outer view: obtained from the object, set up, listed,
// then placed in the outer view. Does nothing while the box shows no view.
extern "C" void jboxview_internal_newpatcherview(t_object *box, t_object *view) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!box || !shows_view(jbox(box)))
        return;
    t_jboxview *v = boxview_of(box);
    t_object *o = jbox_get_object(box);
    t_object *contained = contained_for(v, view);
    // A repeated call for the same outer view reuses the contained view, so it is attached and
    // listed once but set up afresh.
    if (!contained) {
        contained = static_cast<t_object *>(object_method(o, sym("getboxview")));
        if (!contained) {
            // The object may decline to give a view; the box is then asked to adjust its width, if
            // it can, and nothing is recorded.
            if (zgetfn(box, sym("bfixwidth")))
                object_method(box, sym("bfixwidth"));
            return;
        }
        // From here boxview_notify hears of zoom and presentation changes. The attachment is
        // undone when the outer view goes or the box-view object is freed.
        object_attach_byptr_register(v, view, sym("nobox"));
    }
    object_attr_setlong(contained, sym("locked"), 1);
    object_attr_setlong(contained, sym("enablehscroll"), v->enablehscroll);
    object_attr_setlong(contained, sym("enablevscroll"), v->enablevscroll);
    // The starting value only; later changes arrive through boxview_notify.
    object_attr_setfloat(contained, sym("zoomfactor"), object_attr_getfloat(view, sym("zoomfactor")));
    if (!contained_for(v, view))
        v->views->emplace_back(view, contained);
    t_object *component = nullptr;
    if (zgetfn(contained, sym("patchercomponent")))
        object_method(contained, sym("patchercomponent"), &component);
    // The component stays null when the contained view does not provide one, and then there is
    // nothing to place in the outer view.
    if (component)
        object_method(view, sym("setcontainedcomponentnotransform"), box, component);
    view_updateoffset(contained, v->offset);
    tell_presentation(v, view, contained);
    if (zgetfn(contained, sym("vis")))
        object_method(contained, sym("vis"));
    if (object_attr_getobj(contained, sym("patcher")) && shows_view(jbox(box)))
        scrollbars_to_views(v);
}

// Undoes jboxview_internal_newpatcherview for one outer view; a view that is not listed changes
// nothing.
extern "C" void jboxview_freepatcherview(t_object *box, t_object *view) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jboxview *v = box ? boxview_of(box) : nullptr;
    if (!v || !jboxview_can_display_containingview(jbox(box)))
        return;
    for (auto it = v->views->begin(); it != v->views->end(); ++it) {
        if (it->first != view)
            continue;
        t_object *contained = it->second;
        t_object *holder = nullptr;
        if (zgetfn(contained, sym("getholder")))
            object_method(contained, sym("getholder"), &holder);
        // The holder is released while the contained view it came from still exists.
        if (holder)
            object_method(holder, sym("release"));
        // The entry leaves the list before its view is freed, so no lookup can return a freed
        // view. Erasing also invalidates the iterator, which is why the pointer was copied out and
        // the function returns right after.
        v->views->erase(it);
        object_detach_byptr(v, view);
        object_free(contained);
        return;
    }
}

extern "C" long jboxview_display_containingview(t_object *box) noexcept
{
    return box && shows_view(jbox(box)) ? 1 : 0;
}

namespace {

// The box-view object while its contents can be dragged in the view.
t_jboxview *drag_target(t_object *box, t_object *view)
{
    t_jboxview *v = box ? boxview_of(box) : nullptr;
    // The outer view must already have its contained view, or there would be nothing to scroll.
    if (!v || !jboxview_can_display_containingview(jbox(box)) || !contained_for(v, view))
        return nullptr;
    return v;
}

void set_cursor(t_object *view, t_object *box, long type)
{
    if (patcher_cursor_hook hook = patcher_cursor())
        hook(view, box, type);
}

}  // namespace

extern "C" void jboxview_mousedown(t_object *box, t_object *view, long modifiers, double x, double y) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jboxview *v = drag_target(box, view);
    // Both low modifier bits must be down: 0x1 alone does not start a drag, while 0x7 does.
    if (!v || (modifiers & 0x3) != 0x3)
        return;
    // In a locked outer view dragging needs the lockeddragscroll setting; in an unlocked one it is
    // available regardless.
    if (object_attr_getlong(view, sym("locked")) && !v->lockeddragscroll)
        return;
    v->last[0] = x;
    v->last[1] = y;
    v->dragging = 1;
    set_cursor(view, box, 7);
}

extern "C" void jboxview_mousedrag(t_object *box, t_object *view, double x, double y) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jboxview *v = drag_target(box, view);
    if (!v || !v->dragging)
        return;
    t_atom offset[2];
    // With offset 10 and last position 50, a move to 53 gives 13; the last position becomes 53,
    // and a move back to 51 then gives 11.
    atom_setfloat(offset, v->offset[0] + x - v->last[0]);
    atom_setfloat(offset + 1, v->offset[1] + y - v->last[1]);
    // Set through the attribute so that attr_set stores the new offset, which the next step builds
    // on, and passes it to the contained views.
    object_attr_setvalueof(box, sym("offset"), 2, offset);
    // The hint goes to the clue window, which is not built yet: nothing is
    // shown until it is.
    v->last[0] = x;
    v->last[1] = y;
}

extern "C" void jboxview_mouseup(t_object *box, t_object *view) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jboxview *v = drag_target(box, view);
    // Without a drag in progress the cursor is left alone.
    if (!v || !v->dragging)
        return;
    set_cursor(view, box, 1);
    v->dragging = 0;
}

// With all sizes back at -1, the next showing asks the object for its default size again.
extern "C" void jboxview_clearsizecache(t_object *box) noexcept
{
    t_jboxview *v = box ? boxview_of(box) : nullptr;
    if (!v || !jbox(box)->object || !jboxview_can_display_containingview(jbox(box)))
        return;
    for (double &s : v->sizes)
        s = -1;
}

// Changes the caller's colour in place for a patcher shown inside a box. A patcher without a box,
// or one whose box hides its view, keeps its colour.
extern "C" void jpatcher_bgcolor_override(t_object *p, t_jrgba *color) noexcept
{
    t_object *box = p && color ? jpatcher_get_box(p) : nullptr;
    if (!box || !shows_view(jbox(box)))
        return;
    t_jboxview *v = boxview_of(box);
    // Mode 0 clears only the alpha and keeps the other components; mode 1 matches neither branch,
    // so the patcher's own colour stands.
    if (v->bgmode == 0)
        color->alpha = 0;
    else if (v->bgmode == 2)
        object_attr_getcolor(box, sym("bgcolor"), color);
}
