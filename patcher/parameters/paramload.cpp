// Loading a parameter: it joins the hub of its hub holder under a long name
// that no other parameter there holds, takes over what the hub cached for
// its box (names, order, stored value, overrides) or a placeholder's whole
// state, and gets its first value.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kiv/dictutil.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/syslog.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/paramhub_internal.h"

namespace {

// What the hub cached for the box.
struct Cached {
    t_symbol *longname = nullptr;
    t_symbol *shortname = nullptr;
    t_atom_long order = -1;
    t_atomarray *stored = nullptr;
    t_dictionary *overrides = nullptr;
};

// The tables of the holder's registry, and the loading parameter's key in
// the reverse table (made once: a load needs it up to three times).
struct Tables {
    t_hashtab *names;
    t_hashtab *reverse;
    t_symbol *key;
    t_param_hub *hub;  // counts the names when it watches them; may be null
};

// The empty symbol, made once: a load compares names with it several
// times, and each gensym hashes the text again.
t_symbol *no_name()
{
    static t_symbol *const empty = gensym("");
    return empty;
}

// A symbol or a string object's text; null otherwise.
t_symbol *name_of(const t_atom *a)
{
    if (atom_gettype(a) == A_SYM)
        return atom_getsym(a);
    if (atom_gettype(a) == A_OBJ && atom_getobj(a) && object_classname(atom_getobj(a)) == gensym("string"))
        return gensym(string_getptr(static_cast<t_string *>(atom_getobj(a))));
    return nullptr;
}

// The key "%p" gives (what the parameter's free looks up), formatted by
// hand.
t_symbol *pointer_key(t_param_object *x)
{
    char key[40] = "0x";
    auto made = std::to_chars(key + 2, key + sizeof key - 1, reinterpret_cast<uintptr_t>(x), 16);
    *made.ptr = 0;
    return gensym(key);
}

t_param_object *holder_of_name(const Tables &t, t_symbol *name)
{
    void *v = nullptr;
    if (!name || hashtab_lookup(t.names, name, &v) != 0)
        return nullptr;
    return param_object_cast(v);
}

bool held(t_hashtab *names, t_symbol *name)
{
    void *v = nullptr;
    return hashtab_lookup(names, name, &v) == 0;
}

bool is_placeholder(const t_param_object *p) { return p && (p->bogus == 2 || p->bogus == 3); }

// Forgets every registration of the parameter but under the name kept.
// GCC 12 at -O3 takes `was` for a local gone out of scope once the name
// look-up is inlined (a false -Wdangling-pointer: it lives to the end of
// the function).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
void unregister_other(t_param_object *x, const Tables &t, t_symbol *kept)
{
    t_symbol *was = nullptr;
    if (hashtab_lookupsym(t.reverse, t.key, &was) != 0 || !was || was == kept)
        return;
    if (holder_of_name(t, was) == x)
        hashtab_chuckkey(t.names, was);
    hashtab_chuckkey(t.reverse, t.key);
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

t_atom *copy_items(const t_atom *items, t_atom_long count)
{
    if (!items || count <= 0)
        return nullptr;
    auto *copy = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(count * sizeof(t_atom))));
    if (copy)
        std::memcpy(copy, items, static_cast<size_t>(count) * sizeof(t_atom));
    return copy;
}

// A placeholder of state 2 hands its saved state to the object that
// replaces it, unless a patcher loads (then the file gives the state).
void copy_state(t_param_object *x, t_param_object *ph, Cached &cached)
{
    param_object_set_longname(x, ph->longname);
    x->shortname = ph->shortname;
    x->order = ph->order;
    x->index = ph->index;
    x->automation_state = ph->automation_state;
    x->dirty = ph->dirty;
    x->assignment_midi = ph->assignment_midi;
    x->assignment_key = ph->assignment_key;
    x->assignment_macro = ph->assignment_macro;
    x->mapping_index = ph->mapping_index;
    x->learning_mode = ph->learning_mode;
    x->fileref_path = ph->fileref_path;
    x->fileref_displaypath = ph->fileref_displaypath;
    x->fileref_displayname = ph->fileref_displayname;
    x->in_file_subpatcher = ph->in_file_subpatcher;
    x->type = ph->type;
    x->type_enable = ph->type_enable;
    x->mmin = ph->mmin;
    x->mmax = ph->mmax;
    sysmem_freeptr(x->enum_items);
    x->enum_items = copy_items(ph->enum_items, ph->enum_count);
    x->enum_count = x->enum_items ? ph->enum_count : 0;
    sysmem_freeptr(x->enum_icons);
    x->enum_icons = copy_items(ph->enum_icons, ph->enum_icon_count);
    x->enum_icon_count = x->enum_icons ? ph->enum_icon_count : 0;
    x->lmin = ph->lmin;
    x->lmax = ph->lmax;
    x->modmode = ph->modmode;
    x->modmin = ph->modmin;
    x->modmax = ph->modmax;
    x->initial_enable = ph->initial_enable;
    if (x->initial)
        object_free(x->initial);
    x->initial = ph->initial ? atomarray_duplicate(ph->initial) : nullptr;
    x->unitstyle = ph->unitstyle;
    x->exponent = ph->exponent;
    x->steps = ph->steps;
    x->speedlim = ph->speedlim;
    x->defer = ph->defer;
    x->units = ph->units;
    x->info = ph->info;
    x->annotation_name = ph->annotation_name;
    x->invisible = ph->invisible;
    if (ph->saved_count > 0 && ph->saved_atoms && !cached.stored)
        cached.stored = atomarray_new(static_cast<long>(ph->saved_count), ph->saved_atoms);
    if (ph->overrides && !cached.overrides)
        cached.overrides = dictionary_clone(ph->overrides);
    x->user_change = 1;
    x->loaded = 1;
}

void take_over(t_param_object *x, t_param_object *ph, const Tables &t, Cached &cached, bool first_case)
{
    unregister_other(x, t, nullptr);
    if (ph->bogus == 2 && first_case && !jpatcher_loading_eventcontext())
        copy_state(x, ph, cached);
    if (first_case) {
        x->bogus = 0;
        if (x->owner)
            object_obex_storeflags(x->owner, param_syms()._parameter, &x->ob, HASHTAB_FLAG_DATA);
    }
    if (holder_of_name(t, ph->longname) == ph)
        hashtab_chuckkey(t.names, ph->longname);
    hashtab_chuckkey(t.reverse, pointer_key(ph));
    ph->registration = no_name();
}

// The registered name for the candidate; null when the load stops here.
struct Choice {
    t_symbol *name;
    t_param_object *placeholder;
    bool stop;
};

// "stem[n]", at most 255 characters. A stem too long for its number is cut
// instead of the number: cutting the number gave every candidate of a long
// stem one name, and the search never ended. Made by hand: the search makes
// a dozen of these for every parameter of a stem, and formatting them
// through snprintf was a fifth of a load.
t_symbol *make_numbered(const std::string &stem, long n)
{
    char name[256];
    char digits[24];
    auto made = std::to_chars(digits, digits + sizeof digits, n);
    const auto count = static_cast<size_t>(made.ptr - digits);
    const size_t room = sizeof name - 1 - (count + 2);
    size_t at = std::min(stem.size(), room);
    std::memcpy(name, stem.data(), at);
    name[at++] = '[';
    std::memcpy(name + at, digits, count);
    at += count;
    name[at++] = ']';
    name[at] = 0;
    return gensym(name);
}

// The numbered names of the last stem searched, by number. Loading many
// parameters of one stem asks for the same few candidates again and again,
// and each was a look-up in the whole symbol table; a symbol lives as long
// as the program, so one found stays right. Each loading thread keeps its
// own, on the heap.
struct NumberedNames {
    std::string stem;
    std::vector<t_symbol *> names;  // by number; null until made
};

constexpr long kNumberedKept = 1L << 16;

// The thread's kept names, made over for the stem when it is another:
// found once a search, not once a candidate.
NumberedNames &kept_for(const std::string &stem)
{
    thread_local std::unique_ptr<NumberedNames> kept;
    if (!kept)
        kept = std::make_unique<NumberedNames>();
    if (kept->stem != stem) {
        kept->stem = stem;
        kept->names.clear();
    }
    return *kept;
}

t_symbol *numbered(NumberedNames &kept, long n)
{
    if (n < 0 || n >= kNumberedKept)
        return make_numbered(kept.stem, n);
    auto at = static_cast<size_t>(n);
    if (at >= kept.names.size())
        kept.names.resize(at + 1, nullptr);
    if (!kept.names[at])
        kept.names[at] = make_numbered(kept.stem, n);
    return kept.names[at];
}

Choice search_free_name(t_param_object *x, const Tables &t, t_symbol *candidate, Cached &cached)
{
    std::string stem(candidate->s_name);
    stem = stem.substr(0, stem.find('['));
    NumberedNames &kept = kept_for(stem);
    long lo = 1;
    long hi = static_cast<long>(param_hub_registry_size(t.hub, t.names)) + 1;
    if (hi < 2)
        hi = 2;
    long n = static_cast<long>(std::trunc((lo + hi) / 2.0 + 0.5));
    // Halving finds a free number in few looks however full the stem is; a
    // table whose holes defeat it is finished by counting up.
    for (int guard = 0; guard < 4096; ++guard) {
        t_symbol *name = numbered(kept, n);
        // One look-up tells both whether the name is taken and by what.
        void *value = nullptr;
        bool taken = hashtab_lookup(t.names, name, &value) == 0;
        t_param_object *at = taken ? param_object_cast(value) : nullptr;
        if (!taken) {
            if (lo >= n)
                return Choice{name, nullptr, false};
            hi = n - 1;
            n = static_cast<long>(std::trunc((lo + hi) / 2.0 + 0.5));
        } else if (at == x) {
            if (name != x->longname) {
                param_object_set_longname(x, name);
                object_attr_touch(x, param_syms().parameter_longname);
            }
            return Choice{nullptr, nullptr, true};
        } else if (is_placeholder(at)) {
            take_over(x, at, t, cached, false);
            return Choice{name, at, false};
        } else {
            if (hi < lo + 1)
                hi = lo + 1;
            lo = n + 1;
            n = static_cast<long>(std::trunc((lo + hi + 1) / 2.0 + 0.5));
        }
    }
    for (long k = 1;; ++k)
        if (!held(t.names, numbered(kept, k)))
            return Choice{numbered(kept, k), nullptr, false};
}

Choice choose_name(t_param_object *x, const Tables &t, t_symbol *candidate, Cached &cached)
{
    // One look-up tells both whether the name is taken and by what.
    void *value = nullptr;
    const bool taken = hashtab_lookup(t.names, candidate, &value) == 0;
    t_param_object *at = candidate && taken ? param_object_cast(value) : nullptr;
    if (at == x) {
        x->loaded = 1;
        return Choice{nullptr, nullptr, true};
    }
    if (is_placeholder(at)) {
        take_over(x, at, t, cached, true);
        return Choice{candidate, at, false};
    }
    if (!taken) {
        unregister_other(x, t, candidate);
        return Choice{candidate, nullptr, false};
    }
    Choice c = search_free_name(x, t, candidate, cached);
    if (c.stop)
        x->loaded = 1;
    else if (!c.placeholder)
        unregister_other(x, t, c.name);
    return c;
}

// Renames to the chosen name, keeping the old one for the announcement.
bool rename_to(t_param_object *x, const Tables &t, t_symbol *name)
{
    if (name == x->longname)
        return false;
    t_symbol *old = x->old_longname;
    if (!x->old_longname_kept) {
        x->old_longname = x->longname;
        x->old_longname_kept = 1;
    } else if (old && old != no_name() && holder_of_name(t, old) == x) {
        hashtab_chuckkey(t.names, old);
        hashtab_chuckkey(t.reverse, t.key);
    }
    param_object_set_longname(x, name);
    return true;
}

Cached read_cached(t_param_hub *hub, t_param_object *x)
{
    Cached c;
    c.longname = x->longname;
    if (!hub || !param_hub_may_have_cached(hub))
        return c;
    t_object *box = param_owner_box(x->owner);
    t_symbol *path = box ? jbox_get_boxpath(reinterpret_cast<t_jbox *>(box)) : no_name();
    auto *array = static_cast<t_atomarray *>(
        object_method(hub, gensym("getcachedvalsforboxpath"), path ? path : no_name(), &c.overrides));
    if (!array)
        return c;
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(array, &ac, &av);
    if (ac > 0 && atom_gettype(av + ac - 1) == A_OBJ && atom_getobj(av + ac - 1) &&
        object_classname(atom_getobj(av + ac - 1)) == gensym("dictionary")) {
        if (!c.overrides)
            c.overrides = dictionary_clone(static_cast<t_dictionary *>(atom_getobj(av + ac - 1)));
        --ac;
    }
    if (ac >= 1)
        c.longname = name_of(av) ? name_of(av) : c.longname;
    if (ac >= 2 && ac <= 4)
        c.shortname = name_of(av + 1);
    if (ac >= 3 && ac <= 4)
        c.order = atom_getlong(av + 2);
    if (ac == 4 && atom_gettype(av + 3) == A_OBJ && atom_getobj(av + 3) &&
        object_classname(atom_getobj(av + 3)) == gensym("atomarray"))
        c.stored = atomarray_duplicate(static_cast<t_atomarray *>(atom_getobj(av + 3)));
    object_free(array);
    return c;
}

bool in_file_subpatcher(t_object *patcher, t_object *holder)
{
    int guard = 0;
    for (t_object *p = patcher; p && p != holder && guard++ < 4096; p = jpatcher_get_parentpatcher(p)) {
        t_symbol *file = object_attr_getsym(p, gensym("filepath"));
        if (file && file != no_name())
            return true;
    }
    return false;
}

void apply_overrides(t_param_object *x, t_dictionary *overrides)
{
    if (!overrides)
        return;
    long kc = 0;
    t_symbol **kv = nullptr;
    dictionary_getkeys(overrides, &kc, &kv);
    for (long i = 0; i < kc; ++i) {
        if (kv[i] == param_syms().parameter_longname || kv[i] == param_syms().parameter_order)
            continue;
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(overrides, kv[i], &ac, &av) == 0 && ac > 0)
            object_attr_setvalueof(x, kv[i], ac, av);
    }
    sysmem_freeptr(kv);
    if (x->overrides)
        object_free(x->overrides);
    x->overrides = overrides;
}

void bring_into_range(t_param_object *x)
{
    if (x->type > PARAM_TYPE_ENUM)
        return;
    double v = param_object_clip_and_step(x, x->vellval);
    if (x->type != PARAM_TYPE_FLOAT)
        v = param_round(v);
    x->vellval = v;
}

void set_first_value(t_param_object *x, t_atomarray *values)
{
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(values, &ac, &av);
    if (ac < 1)
        return;
    param_begin_setting_state(&x->ob, 0, 1);
    object_attr_setvalueof(x, param_syms().parameter_kivval, ac, av);
    param_end_setting_state();
}

bool hub_has_gathered(t_param_hub *hub)
{
    return hub && object_method(hub, gensym("has_gathered")) != nullptr;
}

void first_value(t_param_object *x, t_object *holder, t_param_hub *hub, t_atomarray *stored)
{
    if (stored) {
        set_first_value(x, stored);
        return;
    }
    if (!x->initial || !x->initial_enable)
        return;
    if (jpatcher_in_toplevel_load(holder) && !hub_has_gathered(hub))
        return;
    set_first_value(x, x->initial);
}

// The partner device as the patcher's "getplugdevice" answers it: the one
// its hub holder keeps. The load knows the holder already; asking the
// patcher finds its method and the holder again, for every parameter.
t_object *holder_device(t_object *holder)
{
    static t_symbol *const key = gensym("##plugdevice##");
    t_object *device = nullptr;
    if (holder && !object_isnogood(holder))
        object_obex_lookup(holder, key, &device);
    return device;
}

void ask_parameter_state(t_param_object *x, t_object *holder)
{
    // Asked even when unused: host calls read the device the load kept and
    // must not look it up themselves.
    if (!x->device_cached && x->owner) {
        x->device = holder_device(holder);
        x->device_cached = 1;
    }
    t_object *device = param_object_get_plugdevice(x);
    if (!x->owner || x->index < 0 || !device)
        return;
    t_atom index, answer;
    atom_setlong(&index, x->index);
    atom_setlong(&answer, 0);
    object_method_typed(device, param_syms().getparameterstate, 1, &index, &answer);
    x->automation_state = atom_gettype(&answer) == A_LONG ? static_cast<int32_t>(atom_getlong(&answer)) : 0;
}

void announce(t_param_object *x, bool renamed, t_symbol *old_short)
{
    const param_symbols &s = param_syms();
    if (renamed)
        object_attr_touch(x, s.parameter_longname);
    // The long-name setter keeps the old name too before it loads again:
    // either way the load announces the rename once, last.
    if (x->old_longname_kept) {
        t_symbol *old = x->old_longname;
        x->old_longname_kept = 0;
        x->old_longname = nullptr;
        if (old && old != no_name() && old != x->longname)
            object_notify(x, gensym("rename"), old);
    }
    if (x->shortname != old_short)
        object_attr_touch(x, s.parameter_shortname);
}

// A parameter whose patcher moved under another hub holder leaves the hub
// it joined before: its old registry forgets it (so that hub lists it no
// more), and the hub and partner device it kept are looked up again.
void leave_old_holder(t_param_object *x, t_symbol *registration)
{
    if (x->registration != registration)
        param_object_leave_registry(x);
    if (x->hub_cached && x->hub)
        param_relay_leave(x, x->hub);
    x->hub = nullptr;
    x->hub_cached = 0;
    x->nohub_epoch = 0;
    x->device = nullptr;
    x->device_cached = 0;
}

// Steps up to the hub and its tables; false when the load stops.
bool join_holder(t_param_object *x, t_object *holder, t_param_hub **hub, Tables *t)
{
    t_symbol *registration = param_object_patcher_to_hashtab_name(holder);
    if (x->registration == no_name())
        x->registration = registration;
    if (x->bogus != 0 && !x->loaded)
        return false;
    if (holder == x->patcher) {
        if (x->loaded)
            return false;
    } else {
        if (x->patcher)
            param_relay_leave(x, x->patcher);
        leave_old_holder(x, registration);
        param_relay_join(x, holder);
        x->patcher = holder;
    }
    *hub = parameter_get_hub_for_patcher(holder, 1);
    if (!*hub)
        cpost("missing phub in loadfn\n");
    if (x->speedlim_clock)
        object_free(x->speedlim_clock);
    x->speedlim_clock = reinterpret_cast<t_object *>(param_dataclock_new(x, param_object_speedlim_cfn));
    x->registration = registration;
    t->key = pointer_key(x);
    t->hub = *hub;
    // The holder's hub keeps its registry, the table registered under the
    // holder's name: finding it by name is a look-up in the registry.
    t->names = *hub && (*hub)->owner == holder ? param_hub_registry(*hub) : nullptr;
    if (!t->names)
        t->names = static_cast<t_hashtab *>(object_findregistered(gensym("\"parameter\""), x->registration));
    if (!t->names)
        cpost("missing htab in loadfn\n");
    t->reverse = reinterpret_cast<t_hashtab *>(x->registration->s_thing);
    if (!t->reverse)
        cpost("missing rtab in loadfn\n");
    return t->names && t->reverse;
}

}  // namespace

long jpatcher_in_toplevel_load(t_object *patcher)
{
    return patcher && jpatcher_loading_eventcontext() && !jpatcher_get_parentpatcher(patcher) ? 1 : 0;
}

void param_object_loadfn(t_param_object *x)
{
    t_object *patcher = x && x->owner ? param_owner_patcher(x->owner) : nullptr;
    t_object *holder = patcher ? jpatcher_get_hubholder(patcher) : nullptr;
    if (!holder)
        return;
    t_param_hub *hub = nullptr;
    Tables t{};
    if (!join_holder(x, holder, &hub, &t))
        return;
    Cached cached = read_cached(hub, x);
    t_symbol *old_short = x->shortname;
    bool renamed = false;
    if (x->longname == no_name()) {
        t_object *box = param_owner_box(x->owner);
        t_symbol *name = box ? jbox_get_varname(box) : nullptr;
        if (!name || name == no_name())
            name = jpatcher_uniqueboxname(patcher, object_classname(x->owner));
        cached.longname = name ? name : no_name();
        param_object_set_longname(x, cached.longname);
        renamed = true;
    }
    Choice c = choose_name(x, t, cached.longname, cached);
    if (c.stop) {
        if (cached.stored)
            object_free(cached.stored);
        if (cached.overrides)
            object_free(cached.overrides);
        return;
    }
    renamed = rename_to(x, t, c.name) || renamed;
    if (cached.shortname && cached.shortname != no_name())
        x->shortname = cached.shortname;
    else if (x->shortname == no_name())
        x->shortname = x->longname;
    if (cached.order >= 0 && cached.order != x->order)
        x->order = cached.order;
    x->in_file_subpatcher = in_file_subpatcher(patcher, holder) ? 1 : 0;
    hashtab_storeflags(t.reverse, t.key, reinterpret_cast<t_object *>(x->longname), HASHTAB_FLAG_DATA);
    // The hub counts the names only when told that the store adds one.
    if (!held(t.names, x->longname))
        param_hub_registry_adding(hub, x->longname);
    hashtab_storeflags(t.names, x->longname, &x->ob, 0);
    param_hub_registry_adding(hub, nullptr);
    if (c.placeholder && hub)
        object_method(hub, gensym("substitute_curdata"), c.placeholder, x);
    apply_overrides(x, cached.overrides);
    x->loaded = 1;
    bring_into_range(x);
    first_value(x, holder, hub, cached.stored);
    if (cached.stored)
        object_free(cached.stored);
    x->automation_value = x->vellval;
    if (c.placeholder)
        object_free(c.placeholder);
    ask_parameter_state(x, holder);
    announce(x, renamed, old_short);
}
