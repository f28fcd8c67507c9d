// The parameter companion: its class, creation and release, notifications,
// change contexts, the lookups of hub and partner device, and the start-up
// of parameters.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/regexp.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/parameters/paramcolors.h"
#include "patcher/parameters/paramlisten.h"
#include "patcher/parameters/paramobject_internal.h"

// Including paramsyms.def with PARAM_SYM defined as an assignment turns every entry there into one
// interned field, so an entry's first argument must be a member of param_symbols. The unit and
// type labels are not in that list: they are filled by index and go through gensym_tr.
param_symbols param_make_symbols()
{
    param_symbols s{};
#define PARAM_SYM(name, text) s.name = gensym(text);
#include "patcher/parameters/paramsyms.def"
#undef PARAM_SYM
    // The position in this list is the index into unitstyle_names: "Int" is 0, "Time (ms)" is 2,
    // "Native (Type)" is 10. The loop bound 11 is written by hand, so a new label needs the bound
    // and the destination array changed with it.
    static const char *const units[] = {"Int",  "Float",     "Time (ms)", "Frequency (Hz)", "Loudness (dB)", "Percent (%)",
                                        "Pan",  "Semitone",  "Midi Note", "Custom",         "Native (Type)"};
    for (int i = 0; i < 11; ++i)
        s.unitstyle_names[i] = gensym_tr(units[i]);
    // Here too the position is the index, Float 0 to File 4, so reordering the labels changes
    // which name a given type index shows.
    static const char *const types[] = {"Float", "Int", "Enum", "Blob", "File"};
    for (int i = 0; i < 5; ++i)
        s.type_names[i] = gensym_tr(types[i]);
    return s;
}

namespace {

using Build = classbuild<t_param_object>;

// The information keys of the exported information calls; 19 is free.
constexpr const char *kInfoNames[] = {
    "parameter_kivval", "parameter_type", "parameter_type_enable", "parameter_order", "parameter_longname",
    "parameter_shortname", "parameter_mmin", "parameter_mmax", "parameter_enum", "parameter_modmode",
    "parameter_modmin", "parameter_modmax", "parameter_initial_enable", "parameter_initial",
    "parameter_initial_editable", "parameter_unitstyle", "parameter_exponent", "parameter_steps",
    "parameter_speedlim", nullptr, "parameter_units", "parameter_info", "parameter_focus", "parameter_invisible",
    "parameter_automation_value", "parameter_automation_state", "parameter_modulation_value", "parameter_dirty",
    "parameter_assignment_text_midi", "parameter_assignment_text_key", "parameter_assignment_text_macro",
    "parameter_learning_mode", "parameter_fileref_path", "parameter_fileref_displaypath",
    "parameter_fileref_displayname", "devicestatechanged", "parameter_defer", "parameter_mapping_index",
    "parameter_noblobcache", "parameter_range"};
// The count includes the empty slot 19, so valid keys run from 0 to 39 and each reader must test
// for the null entry itself.
constexpr long kInfoCount = static_cast<long>(sizeof(kInfoNames) / sizeof(kInfoNames[0]));

// Process-wide state of parameters: written once at start-up on the main
// thread, read from any thread afterwards.
struct ParameterState {
    // Null until the class is registered; param_object_new and param_object_cast both return null
    // while it is.
    t_kivclass *param_class = nullptr;
    // Keyed by the decimal text of the number as a symbol: "4" leads to parameter_longname. A
    // non-null pointer also serves as the sign that both tables are complete.
    t_hashtab *key_to_name = nullptr;
    // Holds each key plus one, so that key 0 is not stored as a null pointer; parameter_info_key
    // subtracts the one again.
    t_hashtab *name_to_key = nullptr;
    bool started = false;
};
ParameterState s_param;

void param_object_free(t_param_object *x);
t_kiv_err param_object_notify(t_param_object *x, t_symbol *s, t_symbol *msg, void *sender, void *data);

void *param_object_new_method(t_object *owner) { return param_object_new(owner); }

// "param_automate" and "param_modulate": the hub's record to the clients.
long param_object_automate(t_param_object *x, void *data)
{
    // The count of clients is a gate: with none registered, the hub's record is dropped here
    // without the cost of a notification.
    if (x->autoclients > 0)
        object_notify(x, param_syms().param_automate, data);
    return 0;
}

long param_object_modulate(t_param_object *x, void *data)
{
    if (x->autoclients > 0)
        object_notify(x, param_syms().param_modulate, data);
    return 0;
}

// Adds and removes must come in pairs, because the two notifications above are sent only while
// this count is above zero.
void param_object_autoclient_add(t_param_object *x) { ++x->autoclients; }
void param_object_autoclient_remove(t_param_object *x) { --x->autoclients; }

void param_object_initclass()
{
    auto b = Build::make<param_object_new_method, param_object_free, A_CANT>("param_object");
    // The kernel needs the place of the obex inside the struct before instances exist, since
    // param_object_new may store an entry in it right after allocation.
    class_obexoffset_set(b.klass(), static_cast<long>(offsetof(t_param_object, obex)));
    b.addmethod<param_object_notify, A_CANT>("notify");
    b.addmethod<param_object_automate, A_CANT>("param_automate");
    b.addmethod<param_object_modulate, A_CANT>("param_modulate");
    b.addmethod<param_object_autoclient_add, A_CANT>("parameter_autoclient_add");
    b.addmethod<param_object_autoclient_remove, A_CANT>("parameter_autoclient_remove");
    param_object_initclass_attributes(b.klass());
    b.registerclass("nobox");
    // The pointer is kept only after methods, attributes and registration are complete, so no
    // companion can be created from a half-built class.
    s_param.param_class = b.klass();
}

// Fields not named here, such as the cache flags and the lower range ends, keep what object_alloc
// gave them. Strings start as the empty symbol rather than null, which lets them be read without a
// null test.
void set_defaults(t_param_object *x, t_object *owner)
{
    t_symbol *empty = gensym("");
    x->owner = owner;
    x->type_enable = 1;
    // An index below zero means the parameter has no automation slot: param_object_is_automated
    // answers 0 until a real index is assigned.
    x->index = -1;
    x->longname = x->shortname = empty;
    x->mmax = x->lmax = x->modmax = 127.0;
    atom_setlong(&x->kivval, 0);
    x->unitstyle = PARAM_UNIT_NATIVE;
    x->exponent = 1.0;
    x->speedlim = 1.0;
    // The empty registration means that no hub has been joined; joined_names and
    // param_object_leave_registry stop on it.
    x->units = x->info = x->registration = x->annotation_name = empty;
    x->assignment_midi = x->assignment_key = x->assignment_macro = empty;
    x->fileref_path = x->fileref_displaypath = x->fileref_displayname = empty;
    x->user_change = 1;
    x->busy.store(0);
    x->position.store(-1);
    // A fixed mark of a live companion, set after the other defaults. param_object_free clears it
    // before it releases anything.
    x->valid.store(0x68cebd9b);
}

// Notice from the owner that its value changed.
void owner_value_changed(t_param_object *x)
{
    const param_symbols &s = param_syms();
    t_object *hub = param_object_get_hub(x);
    // Every write the companion makes of its owner (busy meanwhile) comes
    // back here as the owner's notice: a number then has nothing to take
    // back and nothing to tell the hub.
    if (x->busy.load() != 0 && !param_value_is_stored(x))
        return;
    // While the hub restores, the owner's notices are ignored entirely: no value is read back and
    // the hub is not told.
    if (param_hub_is_restoring(hub))
        return;
    // A stored value is copied even while the companion is busy; only the hub update at the end is
    // then left out. The atoms fetched here are freed straight after the call.
    if (param_value_is_stored(x)) {
        long ac = 0;
        t_atom *av = nullptr;
        object_getvalueof_ext(x->owner, &ac, &av, x);
        param_object_parameter_setblobval(x, ac, av);
        sysmem_freeptr(av);
    } else if (x->type <= PARAM_TYPE_ENUM && (object_class(x->owner)->c_flags & KIV_CLASS_FLAG_PARAMETER) &&
               x->busy.load() == 0 && param_context_mode(param_context_find(x)) != 4) {
        // Inside the companion's own write of the owner (mode 4) a value
        // set would only compute and refuse: it is not asked.
        long ac = 0;
        t_atom *av = nullptr;
        // The extended getter is asked first. If it fails, returns nothing, or its first atom is
        // not a number, its result is discarded and the plain getter is asked instead.
        if (object_getvalueof_ext(x->owner, &ac, &av, x) != 0 || ac < 1 || !av ||
            (atom_gettype(av) != A_LONG && atom_gettype(av) != A_FLOAT)) {
            sysmem_freeptr(av);
            // Count and pointer are cleared because the memory was just freed: the second getter
            // would otherwise receive a dangling pointer, and a failure there would lead to a
            // second free.
            ac = 0;
            av = nullptr;
            object_getvalueof(x->owner, &ac, &av);
        }
        if (ac > 0 && av) {
            // Only the first atom counts for a numeric type. The silent value set records what the
            // owner already shows; the hub hears of it through the update below.
            double v = atom_getfloat(av);
            object_parameter_value_set(x->owner, PARAM_VALUESET_VALUE_SILENT, nullptr, &v, 0);
        }
        sysmem_freeptr(av);
    }
    (void)s;
    if (x->busy.load() == 0)
        param_hub_update_values_for_param(hub, x);
}

// An owner's "_parameter_" attribute changed in a loaded parameter of a file
// subpatcher: the change is kept as an override of the file's parameter.
void keep_override(t_param_object *x, t_symbol *name)
{
    if (std::strncmp(name->s_name, "_parameter_", 11) != 0 || !x->loaded || !x->in_file_subpatcher)
        return;
    // The dictionary is made on the first override, so a null one means that nothing was changed.
    // If it cannot be made, the change is not recorded.
    if (!x->overrides && !(x->overrides = dictionary_new()))
        return;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(x->owner, name, &ac, &av) == 0 && ac > 0 && av) {
        // Skipping one character drops the leading underscore: "_parameter_range" is kept under
        // "parameter_range".
        t_symbol *key = gensym(name->s_name + 1);
        // A single atom is stored as a plain value and several as an array, so the count decides
        // the form of the entry.
        if (ac == 1)
            dictionary_appendatom_flags(x->overrides, key, av, 0x2000);
        else
            dictionary_appendatoms_flags(x->overrides, key, ac, av, 0x2000);
    }
    sysmem_freeptr(av);
}

// A mappable owner may name an attribute whose change changes its range
// (a size or a mode): the parameter reads the range again.
void follow_watched_range(t_param_object *x, t_symbol *name)
{
    const param_symbols &s = param_syms();
    // Two conditions must hold: the owner has the range attribute, and that attribute names the
    // one just changed as its watched attribute. Any other change ends here before the range is
    // read.
    if (!object_attr_get(x->owner, s.minmax) || object_attr_attr_getsym(x->owner, s.minmax, s.override_watch) != name)
        return;
    long ac = 0;
    t_atom *av = nullptr;
    // A range needs both ends, so fewer than two atoms are ignored. Key 39 is parameter_range in
    // kInfoNames, which sets both ends in one call.
    if (object_parameter_minmax_get(x->owner, nullptr, &ac, &av) == 0 && ac >= 2 && av)
        object_parameter_setinfo(x->owner, 39, 2, av);
    sysmem_freeptr(av);
}

// True when the modified attribute is none or the value itself: changed
// with every move of the object, it names no name, information, override
// or range (and is heard twice: from the owner and from its box).
bool is_value_change(void *attr)
{
    t_symbol *name = attr ? attr_getname(static_cast<t_object *>(attr)) : nullptr;
    return !name || name == param_syms().valueof;
}

// The data must be a non-null attribute; param_object_notify ensures this through is_value_change,
// which counts null as a value change. After the cases for particular names, the override and
// range checks run for every name.
void owner_attr_modified(t_param_object *x, void *data)
{
    const param_symbols &s = param_syms();
    t_symbol *name = attr_getname(static_cast<t_object *>(data));
    // With linked names, the box's scripting name becomes the long name. It is set through the
    // owner's value attribute, and not while naming is set.
    if (name == s.varname && x->linknames && !x->naming) {
        t_object *valueof = param_object_get_valueof(x);
        t_object *box = param_owner_box(x->owner);
        if (valueof && box)
            object_attr_setsym(valueof, s.parameter_longname, jbox_get_varname(box));
    } else if (name == s.annotation) {
        // The field is written directly, which tells nobody, so the touch that follows is what
        // informs listeners of the companion's own attribute.
        x->info = object_attr_getsym(x->owner, s.annotation);
        object_attr_touch(x, s.parameter_info);
    } else if (name == s.annotation_name) {
        x->annotation_name = object_attr_getsym(x->owner, s.annotation_name);
        object_attr_touch(x, s.parameter_annotation_name);
    }
    keep_override(x, name);
    follow_watched_range(x, name);
}

// The names table of the hub the companion joined last, or null.
t_hashtab *joined_names(t_param_object *x)
{
    // Symbols are unique, so comparing pointers with the interned empty symbol is a full text
    // comparison.
    if (!x->registration || x->registration == gensym(""))
        return nullptr;
    // The quote characters are part of the namespace name; a lookup without them would search a
    // different namespace.
    return static_cast<t_hashtab *>(object_findregistered(gensym("\"parameter\""), x->registration));
}

// True when a hub's names table holds the companion under its long name:
// only then can a hub hand a placeholder's state to a replacement, or free
// it when pruning.
bool listed_by_hub(t_param_object *x)
{
    // Finding the long name is not enough: another parameter may hold the same name, so the entry
    // must also be this very companion.
    t_hashtab *names = joined_names(x);
    void *held = nullptr;
    return names && x->longname && hashtab_lookup(names, x->longname, &held) == 0 && held == x;
}

// Dispatches on the message first and the sender second. Attribute changes are taken from the
// owner or its box, but value notices only from the owner. A freed sender is forgotten at once, so
// that no later call uses its pointer.
t_kiv_err param_object_notify(t_param_object *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    const param_symbols &s = param_syms();
    if (msg == s.free) {
        if (sender && sender == x->owner) {
            param_object_bogusify(x, x->owner);
            // A placeholder no hub lists is found by no replacement and
            // pruned by no hub: it goes with its owner. The notice holds
            // the companion until it has been told.
            if (!listed_by_hub(x))
                object_free(x);
        } else if (sender && sender == x->patcher) {
            param_relay_leave(x, x->patcher);
            // Clearing the pointer keeps param_object_free from leaving the relay of a patcher
            // that is already gone.
            x->patcher = nullptr;
        } else if (sender && x->hub_cached && sender == x->hub) {
            param_relay_leave(x, x->hub);
            x->hub = nullptr;
            x->hub_cached = 0;
            // Zero never equals the current epoch, which starts at 1 and counts up, so the next
            // param_object_get_hub makes a real lookup instead of answering "no hub" from memory.
            x->nohub_epoch = 0;
        } else if (sender) {
            object_detach_byptr(x, sender);
            param_relay_leave(x, static_cast<t_object *>(sender));
        }
    } else if (msg == s.loadbang_parameter) {
        param_object_loadfn(x);
    } else if (msg == s.attr_modified) {
        // The owner's value, which it and its box report on every move,
        // asks nothing of the companion: it needs no look-up of the box.
        if (sender && !is_value_change(data) && (sender == x->owner || sender == param_owner_box(x->owner)))
            owner_attr_modified(x, data);
    } else if (sender && sender == x->owner && (msg == s.modified || msg == s.setvalueof)) {
        owner_value_changed(x);
    }
    return KIV_ERR_NONE;
}

// Releases in dependency order: the mark and pending work first, then the ties to owner and
// patcher, then the data. The hub's relay and registry are left while the long name and
// registration can still be read, and the lock goes after the stored value.
void param_object_free(t_param_object *x)
{
    const param_symbols &s = param_syms();
    x->valid.store(0);
    // The clock and the deferred element go before the data they could still reach if they fired
    // during the release.
    if (x->speedlim_clock)
        object_free(x->speedlim_clock);
    if (x->defer_qelem)
        object_free(x->defer_qelem);
    if (x->owner) {
        // When the owner is its own box, the detach from the owner below covers it; this test
        // avoids detaching twice.
        if (t_object *box = param_owner_box(x->owner); box && box != x->owner)
            object_detach_byptr(x, box);
        object_detach_byptr(x, x->owner);
        object_detach_byptr(x->owner, x);
        // Without this the owner would still answer object_parameter_getparameter with a freed
        // companion.
        object_obex_chuck(x->owner, s._parameter);
    }
    if (x->patcher)
        param_relay_leave(x, x->patcher);
    object_unregister(x);
    sysmem_freeptr(x->enum_items);
    sysmem_freeptr(x->enum_icons);
    if (x->initial)
        object_free(x->initial);
    param_free_saved(x);
    if (x->hub_cached && x->hub)
        param_relay_leave(x, x->hub);
    param_object_leave_registry(x);
    if (x->stored)
        object_free(x->stored);
    systhread_mutex_free(x->stored_mutex);
    critical_free(x->current_region);
    if (x->gesture_qelem)
        qelem_free(x->gesture_qelem);
    if (x->overrides)
        object_free(x->overrides);
}

// The event context of a companion: kind 9, the object its target.
t_eventcontext *walk_contexts(void *target, t_atom_long exact)
{
    // Walks from the newest context to older ones, so with nested changes of the same target the
    // innermost decides. A negative exact value accepts any variant; otherwise the whole variant
    // must match, flags included.
    for (t_eventcontext *c = eventcontext_get(); c; c = c->previous)
        if (c->kind == EVENTCONTEXT_KIND_PARAMETER && c->object == target &&
            (exact < 0 || c->variant == exact))
            return c;
    return nullptr;
}

}  // namespace

t_param_object *param_object_cast(void *x)
{
    // The class pointer is compared, not its name, so any valid object may be passed and
    // everything but a companion gives null.
    if (!x || !s_param.param_class || object_class(x) != s_param.param_class)
        return nullptr;
    return static_cast<t_param_object *>(x);
}

t_object *param_owner_box(t_object *owner)
{
    t_object *b = nullptr;
    if (owner && object_obex_lookup(owner, param_syms().B, &b) == 0)
        return b;
    return nullptr;
}

t_object *param_owner_patcher(t_object *owner)
{
    t_object *p = nullptr;
    if (owner && object_obex_lookup(owner, param_syms().P, &p) == 0)
        return p;
    return nullptr;
}

t_param_object *param_object_new(t_object *owner)
{
    // Returns null for a missing owner, before the class exists, or when allocation fails; callers
    // must handle that.
    if (!owner || !s_param.param_class)
        return nullptr;
    auto *x = static_cast<t_param_object *>(object_alloc(s_param.param_class));
    if (!x)
        return nullptr;
    const param_symbols &s = param_syms();
    t_object *sched = nullptr;
    if (object_obex_lookup(owner, s.S, &sched) == 0 && sched)
        object_obex_storeflags(x, s.S, sched, HASHTAB_FLAG_DATA);
    set_defaults(x, owner);
    systhread_mutex_new(&x->stored_mutex, 0);
    critical_new(&x->current_region);
    x->gesture_qelem = qelem_new_typed<param_object_vell_gesture_begin_qfn>(x);
    // The unique symbol lets any number of companions register in one namespace without a clash.
    // param_object_free undoes the registration.
    object_register(s.nobox, symbol_unique(), x);
    object_attach_byptr_register(x, owner, s.box);
    if (t_object *p = param_owner_patcher(owner)) {
        param_relay_join(x, p);
        // Set together with the relay join, so a non-null patcher means there is a relay to leave,
        // both in the free notice and at release.
        x->patcher = p;
    }
    return x;
}

// The saved atoms own the objects they hold, so these are freed before the array. Pointer and
// count are then reset, and a second call finds nothing to do.
void param_free_saved(t_param_object *x)
{
    for (t_atom_long i = 0; i < x->saved_count; ++i)
        if (atom_gettype(x->saved_atoms + i) == A_OBJ && atom_getobj(x->saved_atoms + i))
            object_free(atom_getobj(x->saved_atoms + i));
    sysmem_freeptr(x->saved_atoms);
    x->saved_atoms = nullptr;
    x->saved_count = 0;
}

namespace {

// Starts at 1 so that a companion's nohub_epoch of 0 can mean "nothing remembered".
std::atomic<uint64_t> s_hub_epoch{1};

}  // namespace

uint64_t param_hub_epoch() { return s_hub_epoch.load(std::memory_order_acquire); }

// One increment makes every remembered "no hub" answer out of date without visiting the
// companions. Found hubs are not affected: those are dropped by the hub's free notice.
void param_hub_epoch_bump() { s_hub_epoch.fetch_add(1, std::memory_order_acq_rel); }

// Remembers both outcomes. A found hub is returned until it is freed; a miss holds only for its
// epoch. For example, a miss at epoch 5 answers null at once while the epoch is 5, and the first
// call at epoch 6 searches again.
t_object *param_object_get_hub(t_param_object *x)
{
    if (!x)
        return nullptr;
    if (x->hub_cached)
        return x->hub;
    // Read before the search: if the epoch moves on meanwhile, the older number is remembered and
    // the next call searches again, instead of a new hub being missed.
    const uint64_t epoch = param_hub_epoch();
    if (x->nohub_epoch == epoch && x->owner)
        return nullptr;
    // An owner that is itself a patcher is searched directly; any other owner is searched through
    // the patcher that contains it.
    t_object *p = x->owner && object_classname(x->owner) == param_syms().jpatcher ? x->owner
                                                                                   : param_owner_patcher(x->owner);
    if (!p) {
        // Without a patcher nothing is remembered, so the search starts afresh once the owner can
        // be placed.
        x->hub = nullptr;
        x->hub_cached = 0;
        x->nohub_epoch = 0;
        return nullptr;
    }
    t_object *hub = object_parameter_get_hub(p);
    if (hub) {
        x->hub = hub;
        x->hub_cached = 1;
        x->nohub_epoch = 0;
        // Joining the relay is what makes caching the pointer possible: the hub's free notice then
        // reaches param_object_notify, which clears it.
        param_relay_join(x, hub);
    } else {
        x->nohub_epoch = epoch;
    }
    return hub;
}

t_object *param_object_get_plugdevice(t_param_object *x)
{
    if (!x)
        return nullptr;
    if (!x->device_cached) {
        object_parameter_getplugdevice(reinterpret_cast<t_object *>(x), &x->device);
        // Marked as cached even when no device was found, so a null answer is kept as well and the
        // patcher is not asked again while the flag stands.
        x->device_cached = 1;
    }
    return x->device;
}

t_object *param_object_get_valueof(t_param_object *x)
{
    if (!x || !x->owner)
        return nullptr;
    if (!x->valueof_cached) {
        x->valueof = object_attr_get(x->owner, param_syms().valueof);
        // Unlike the device, only a found attribute is cached; a miss is looked up again on the
        // next call.
        x->valueof_cached = x->valueof ? 1 : 0;
    }
    return x->valueof;
}

// Only 2 hides the parameter. A value of 1 is still visible here, yet param_object_is_automated
// refuses it, as it demands 0.
long param_object_is_visible(t_param_object *x) { return x && x->invisible != 2 ? 1 : 0; }

long param_object_is_automated(t_param_object *x)
{
    return x && x->type <= PARAM_TYPE_ENUM && x->index >= 0 && x->invisible == 0 ? 1 : 0;
}

t_eventcontext *param_context_find(void *target) { return walk_contexts(target, -1); }

// Takes the low 16 bits less the base: a variant of the base plus 4 gives mode 4. The notify flag
// must therefore lie above those bits. No context, or a result outside 0 to 5, gives -1.
long param_context_mode(const t_eventcontext *c)
{
    if (!c)
        return -1;
    t_atom_long mode = (c->variant & 0xffff) - PARAM_CONTEXT_BASE;
    return mode >= 0 && mode <= 5 ? static_cast<long>(mode) : -1;
}

bool param_context_notifies(const t_eventcontext *c) { return c && (c->variant & PARAM_CONTEXT_NOTIFY) != 0; }

extern "C" void param_begin_setting_state(t_object *param, long index, long notify) noexcept
{
    // Both -1 and 0 become mode 0, 1 to 4 stay as they are, and anything else, such as 5 or -2,
    // becomes mode 2.
    long mode = index == -1 || index == 0 ? 0 : index >= 1 && index <= 4 ? index : 2;
    t_atom_long code = PARAM_CONTEXT_BASE + mode;
    if (notify)
        code += PARAM_CONTEXT_NOTIFY;
    eventcontext_begin(EVENTCONTEXT_KIND_PARAMETER, code, 0, param);
}

// Takes no target, so begin and end must nest strictly, with one end for each begin.
extern "C" void param_end_setting_state(void) noexcept { eventcontext_end(); }

extern "C" long param_get_notify_state(t_object *param) noexcept
{
    t_eventcontext *c = param_context_find(param);
    // Outside any context the answer is 1: notifying is the default, and only a context begun
    // without notify turns it off.
    return c ? (param_context_notifies(c) ? 1 : 0) : 1;
}

extern "C" long object_parameter_is_in_endrestorepreset(t_object *device) noexcept
{
    return device && walk_contexts(device, PARAM_CONTEXT_ENDRESTORE) ? 1 : 0;
}

extern "C" t_object *object_parameter_getparameter(t_object *x) noexcept
{
    t_object *param = nullptr;
    if (!x || object_obex_lookup(x, param_syms()._parameter, &param) != 0)
        return nullptr;
    return param;
}

// A companion can be in two tables: the hub's names table under its long name, and a table bound
// to the registration symbol under its address as text. It must be called while both names are
// still the ones it was entered with.
void param_object_leave_registry(t_param_object *x)
{
    if (!x->registration || x->registration == gensym(""))
        return;
    // Without this test, a companion whose name is held by another would remove that other
    // parameter from the hub.
    if (listed_by_hub(x))
        hashtab_chuckkey(joined_names(x), x->longname);
    t_object *bound = x->registration->s_thing;
    // A symbol can be bound to any kind of object, so the class is checked before the cast.
    if (bound && object_classname(bound) == gensym("hashtab")) {
        char key[40];
        // The key is the pointer printed with %p, so the code that enters companions must format
        // it in the same way.
        std::snprintf(key, sizeof key, "%p", static_cast<void *>(x));
        hashtab_chuckkey(reinterpret_cast<t_hashtab *>(bound), gensym(key));
    }
}

extern "C" long object_parameter_is_parameter(t_object *x) noexcept
{
    if (!x || !object_parameter_getparameter(x))
        return 0;
    // Having a companion is not enough; the owner's enable attribute must be on as well.
    return object_attr_getlong(x, param_syms().parameter_enable) != 0 ? 1 : 0;
}

extern "C" t_object *object_parameter_get_hub(t_object *x) noexcept
{
    if (!x)
        return nullptr;
    t_object *p = object_classname(x) == param_syms().jpatcher ? x : param_owner_patcher(x);
    // The hub is kept in the obex of the holder patcher, which need not be the patcher that
    // contains the object.
    t_object *holder = p ? jpatcher_get_hubholder(p) : nullptr;
    t_object *hub = nullptr;
    if (holder && object_obex_lookup(holder, param_syms()._parameter_hub, &hub) == 0)
        return hub;
    return nullptr;
}

extern "C" void object_parameter_getplugdevice(t_object *x, t_object **device) noexcept
{
    if (!device)
        return;
    *device = nullptr;
    if (!x)
        return;
    const param_symbols &s = param_syms();
    t_object *p = nullptr;
    // Three ways to the patcher: a companion goes through its owner, a hub through its own obex,
    // and any other object through its own patcher entry. A companion without an owner leaves the
    // result null.
    if (t_param_object *param = param_object_cast(x)) {
        if (!param->owner)
            return;
        p = param_owner_patcher(param->owner);
    } else if (object_classname(x) == s.param_hub) {
        object_obex_lookup(x, s.P, &p);
    } else {
        p = param_owner_patcher(x);
    }
    // The method is looked up before it is called, so a patcher that lacks it simply leaves the
    // device null.
    if (p && zgetfn(p, s.getplugdevice))
        object_method(p, s.getplugdevice, device);
}

bool param_plugdevice_is_Vell(t_object *device)
{
    t_symbol *c = device ? object_classname(device) : nullptr;
    return c && (c == param_syms().vellowner || c == param_syms().kfv_device);
}

bool param_in_vell(t_object *x)
{
    t_object *device = nullptr;
    object_parameter_getplugdevice(x, &device);
    return param_plugdevice_is_Vell(device);
}

extern "C" long object_parameter_is_in_Vell(t_object *x) noexcept { return x && param_in_vell(x) ? 1 : 0; }

// ---- Information keys ------------------------------------------------------------------------

extern "C" long parameter_symtab_init(void) noexcept
{
    // Returns 1 only when the tables already exist; a first build and a failed allocation both
    // return 0.
    if (s_param.key_to_name)
        return 1;
    t_hashtab *names = hashtab_new(0);
    t_hashtab *keys = hashtab_new(0);
    if (!names || !keys) {
        if (names)
            object_free(names);
        if (keys)
            object_free(keys);
        return 0;
    }
    // The values are symbols and small numbers cast to object pointers, so they must be marked as
    // data: freeing them as objects would be wrong.
    hashtab_flags(names, HASHTAB_FLAG_DATA);
    hashtab_flags(keys, HASHTAB_FLAG_DATA);
    for (long k = 0; k < kInfoCount; ++k) {
        if (!kInfoNames[k])
            continue;
        t_symbol *name = gensym(kInfoNames[k]);
        hashtab_storeflags(names, gensym(std::to_string(k).c_str()), reinterpret_cast<t_object *>(name),
                           HASHTAB_FLAG_DATA);
        hashtab_storeflags(keys, name, reinterpret_cast<t_object *>(static_cast<t_ptr_int>(k + 1)),
                           HASHTAB_FLAG_DATA);
    }
    // Stored only once both tables are filled, because the test at the top takes a non-null
    // pointer to mean finished.
    s_param.key_to_name = names;
    s_param.name_to_key = keys;
    return 0;
}

extern "C" t_symbol *parameter_info_name(t_atom_long key) noexcept
{
    // Reads the array, not the table, so it works before start-up. Key 39 gives parameter_range;
    // 19, 40 and -1 give null.
    if (key < 0 || key >= kInfoCount || !kInfoNames[key])
        return nullptr;
    return gensym(kInfoNames[key]);
}

extern "C" t_atom_long parameter_info_key(t_symbol *name) noexcept
{
    void *found = nullptr;
    if (!name || !s_param.name_to_key || hashtab_lookup(s_param.name_to_key, name, &found) != 0)
        return -1;
    // For parameter_longname the table holds 5, which gives key 4. Unknown names, and calls before
    // the tables exist, have already returned -1.
    return static_cast<t_atom_long>(reinterpret_cast<t_ptr_int>(found)) - 1;
}

// ---- Start-up ------------------------------------------------------------------------------

extern "C" void parameter_init(void) noexcept
{
    if (s_param.started)
        return;
    // Set before the steps run, so a call made from within one of them returns at once instead of
    // registering the classes twice.
    s_param.started = true;
    param_object_initclass();
    param_relay_initclass();
    // Text parsing asks for these later; making them now keeps that off
    // the audio-adjacent paths.
    kivpcre_init();
    gensym("execute");
    param_syms();
    parameter_symtab_init();
    param_values_initclasses();
    param_hub_init();
    param_global_init();
    param_listen_initclasses();
}

extern "C" void parameter_free(void) noexcept
{
    // The started flag stays set, so a later parameter_init does nothing.
    param_global_reset_current_colors();
    param_text_free();
}

// The patcher part's early step: parameters are ready before any class
// that declares parameter attributes is registered.
void kiv_patcher_early_init() { parameter_init(); }
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_KERNEL_AFTER + 10, kiv_patcher_early_init);
