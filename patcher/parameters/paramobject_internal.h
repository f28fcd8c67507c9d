// Cross-file internals of parameters: the companion record that a
// parameter-enabled object carries, the symbols every parameter file
// compares by address, and the functions the files share. The companion
// lives as long as its owner is a parameter, and beyond as a placeholder
// that keeps the owner's value for a replacement.
#ifndef KIV_PATCHER_PARAMETERS_PARAMOBJECT_INTERNAL_H
#define KIV_PATCHER_PARAMETERS_PARAMOBJECT_INTERNAL_H

#include <atomic>
#include <cstdint>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/binbuf.h"
#include "kiv/attr.h"
#include "kiv/clock.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"

// Types of a parameter.
enum : int32_t { PARAM_TYPE_FLOAT = 0, PARAM_TYPE_INT = 1, PARAM_TYPE_ENUM = 2, PARAM_TYPE_BLOB = 3, PARAM_TYPE_FILE = 4 };

// Unit styles that the type rules name.
enum : int32_t { PARAM_UNIT_MIDINOTE = 8, PARAM_UNIT_CUSTOM = 9, PARAM_UNIT_NATIVE = 10 };

// Modulation modes.
enum : int32_t { PARAM_MOD_NONE = 0, PARAM_MOD_UNIPOLAR = 1, PARAM_MOD_BIPOLAR = 2, PARAM_MOD_ADDITIVE = 3, PARAM_MOD_ABSOLUTE = 4 };

// Change contexts: kind 9, code 0x900 + mode, the notify bit above.
enum : t_atom_long {
    PARAM_CONTEXT_BASE = 0x900,
    PARAM_CONTEXT_NOTIFY = 0x10000000,
    PARAM_CONTEXT_ENDRESTORE = 0x905
};

// A ramp of automation or modulation: increment per millisecond, time of
// the last step, remaining time.
struct param_ramp {
    double increment;
    double last;
    double remaining;
};

// The companion. Fields in the documented order; the current value is
// written under `current_region`, the stored value replaced whole under
// `stored_mutex`; the busy count is changed atomically from any thread.
struct t_param_object {
    t_object ob;
    t_hashtab *obex;
    t_object *owner;
    char enabled;
    int32_t type;
    char type_enable;
    t_atom_long order;
    t_atom_long index;
    char linknames;
    t_symbol *longname;
    t_symbol *shortname;
    double mmin, mmax;
    t_atom *enum_items;
    t_atom_long enum_count;
    t_atom *enum_icons;
    t_atom_long enum_icon_count;
    t_atom kivval;
    double lmin, lmax;
    double vellval;
    t_atomarray *stored;
    t_systhread_mutex stored_mutex;
    int32_t modmode;
    double modmin, modmax;
    char initial_enable;
    t_atomarray *initial;
    int32_t unitstyle;
    double exponent;
    t_atom_long steps;
    double speedlim;
    char defer;
    t_symbol *units;
    t_symbol *info;
    t_object *patcher;  // the attached patcher
    t_symbol *registration;
    int32_t bogus;
    char display[256];
    char loaded;
    char focus;
    t_symbol *annotation_name;
    char invisible;
    double pending_object_value;
    std::atomic<int32_t> busy;
    char naming;  // set while the long-name setter renames the box
    double automation_value;
    param_ramp automation_ramp;
    double modulation_value;
    param_ramp modulation_ramp;
    int32_t automation_state;
    char pending_finish;
    char dirty;
    t_symbol *assignment_midi, *assignment_key, *assignment_macro;
    t_atom_long mapping_index;
    int32_t learning_mode;
    t_symbol *fileref_path, *fileref_displaypath, *fileref_displayname;
    t_symbol *boxpath;
    t_atom_long saved_count;
    t_atom *saved_atoms;
    char in_file_subpatcher;
    std::atomic<char> user_change;  // set by whichever thread sets the value
    double last_finish;
    t_object *speedlim_clock;  // a "dataclock"
    t_object *defer_qelem;     // a "dataqelem"
    t_atom_long autoclients;
    t_critical current_region;
    char noblobcache;
    t_object *hub;
    char hub_cached;
    // The hub count (param_hub_epoch) at which this parameter last found
    // no hub; 0 when it has not looked or found one.
    uint64_t nohub_epoch;
    t_object *device;
    char device_cached;
    t_object *valueof;
    char valueof_cached;
    t_atom_long pending_slot;
    t_qelem *gesture_qelem;
    t_dictionary *overrides;
    // Written by the hub: the position in its list (read by host threads
    // to mark the parameter), whether the running restore reached it, and
    // whether its last change told listeners.
    std::atomic<t_atom_long> position;
    char restored;
    char last_notifies;
    char old_longname_kept;  // see old_longname
    // Set once a hub's list has held the companion, never cleared: a later
    // change of its long name voids every hub's filter of names.
    std::atomic<char> listed;
    std::atomic<uint32_t> valid;  // 0x68cebd9b while the companion exists
    // The long name before the last rename, kept from the rename until the
    // load announces it (old_longname_kept set meanwhile); main thread.
    t_symbol *old_longname;
};

// The "valueof" attribute: an attribute record and its owner.
struct t_attr_param {
    t_attr attr;
    t_object *owner;
};

// A clock or main-thread queue element that hands a two-byte data word
// (notify flag, host-change flag) to its owner's callback.
typedef void (*param_data_fn)(t_param_object *param, uint16_t *data);
struct t_param_data {
    t_object ob;
    t_param_object *owner;
    param_data_fn callback;
    uint16_t data;
    t_clock *clock;  // dataclock
    t_qelem *qelem;  // dataqelem
};

// The symbols of parameters, made once by parameter_init (and on first
// use), compared by address.
struct param_symbols {
#define PARAM_SYM(name, text) t_symbol *name;
#include "patcher/parameters/paramsyms.def"
#undef PARAM_SYM
    t_symbol *unitstyle_names[11];
    t_symbol *type_names[5];
};
param_symbols param_make_symbols();
// Inline: a value set asks for them a few dozen times.
inline const param_symbols &param_syms()
{
    static const param_symbols s = param_make_symbols();
    return s;
}

// ---- paramobject.cpp -----------------------------------------------------------------------

t_param_object *param_object_new(t_object *owner);
t_param_object *param_object_cast(void *x);  // the companion when x is one, else null
// Takes the companion out of the names table (when it holds it under its
// long name) and the reverse table of the hub it joined last.
void param_object_leave_registry(t_param_object *param);
// Gives the companion a new long name. Every change of a long name comes
// here: the hubs' filters of their lists' names rest on it (paramhub.cpp).
void param_object_set_longname(t_param_object *x, t_symbol *name);
t_object *param_object_get_hub(t_param_object *param);
// Bumped whenever a patcher gains or loses its hub, so that a parameter
// may keep having found none until then (a lookup walks the patchers up to
// the hub's holder). Any thread.
uint64_t param_hub_epoch();
void param_hub_epoch_bump();
t_object *param_object_get_plugdevice(t_param_object *param);
t_object *param_object_get_valueof(t_param_object *param);
long param_object_is_visible(t_param_object *param);
long param_object_is_automated(t_param_object *param);
// The innermost parameter change context of the thread that targets the
// object; null when none.
struct _eventcontext *param_context_find(void *target);
// Its mode (0 to 5) and notify bit; -1 without a context or with a code of
// no mode.
long param_context_mode(const struct _eventcontext *c);
bool param_context_notifies(const struct _eventcontext *c);
t_param_data *param_dataclock_new(t_param_object *owner, param_data_fn callback);
t_param_data *param_dataqelem_new(t_param_object *owner, param_data_fn callback);
// Hub seams until the hub exists: the hub kept by the holder, and the calls
// made on it (nothing without one).
void param_hub_update_values_for_param(t_object *hub, t_param_object *param);
long param_object_set_automation_value(t_param_object *param, double value);
// One reading of the time for the parameters one event sets: while a scope
// is open on the thread, the first value set through a hub reads the time
// and the later sets through the same hub take that reading (one event,
// one time). Scopes nest; each covers its own thread only.
class ParamEventTime {
public:
    ParamEventTime();
    ~ParamEventTime();
    ParamEventTime(const ParamEventTime &) = delete;
    ParamEventTime &operator=(const ParamEventTime &) = delete;
    // The time for a value set of param through hub.
    static double now(const void *hub, t_param_object *param);

private:
    ParamEventTime *m_outer;
    const void *m_hub = nullptr;
    double m_now = 0;
};
void param_object_loadfn(t_param_object *param);
// Tells the host of the hub's device that the File parameter's path
// changed (nothing without a device, or for a parameter the hub does not
// list as a file reference under its name).
void param_object_fileref_changed(t_param_object *param);
bool param_hub_is_restoring(t_object *hub);
// Registers the hub's class (parameter_init calls it).
void param_hub_init();
// Frees the atoms of a saved value, objects among them first.
void param_free_saved(t_param_object *param);
// The owner's box ("#B") and patcher ("#P"), or null.
t_object *param_owner_box(t_object *owner);
t_object *param_owner_patcher(t_object *owner);

// ---- paramrelay.cpp -------------------------------------------------------------------------

// A parameter attaches to its patcher and to its hub through the one relay
// of each (see paramrelay.cpp): it then hears the server's "free" and
// "loadbang_parameter". Joining makes the relay and attaches it (registering
// the server in "nobox" when it is not registered) on first use: 0, or -1
// when the server cannot be listened to. Leaving a relay the parameter is
// not in does nothing. Any thread.
void param_relay_initclass();
t_kiv_err param_relay_join(t_param_object *param, t_object *server);
void param_relay_leave(t_param_object *param, t_object *server);

// ---- paramshape.cpp -------------------------------------------------------------------------

void param_object_initclass_attributes(t_kivclass *c);
double param_object_clip_and_step(t_param_object *param, double value);
double param_object_parameter_do_mmin_get(t_param_object *param);
double param_object_parameter_do_mmax_get(t_param_object *param);
double param_object_real2linear(t_param_object *param, double real);
double param_object_linear2real(t_param_object *param, double linear);
bool param_object_parameter_needs_update(t_param_object *param, double value);
long param_object_parameter_vellval_setter(t_param_object *param, double value);
void param_object_parameter_setvellval(t_param_object *param, double value);
void param_object_parameter_setblobval(t_param_object *param, long count, t_atom *atoms);
long parameter_atom_fix_objects(const t_atom *source, t_atom *destination, long free_strings);
// Re-applies the current value (nothing without owner or before loading).
void param_reapply(t_param_object *param);
double param_round(double x);
// The patcher's parameter hub (null without one), and a value set by long
// name through a hub already found: a caller setting many parameters of one
// patcher asks for the hub once. hint (may be null): where the hub's list
// last held the name (param_hub_api_find).
t_object *param_api_hub(t_object *patcher);
t_kiv_err param_api_setvalue_inhub(t_object *hub, t_symbol *longname, double value, int64_t *hint);
// object_parameter_value_set of a value (PARAM_VALUESET_VALUE) for a caller
// that does not read the value back afterwards.
t_kiv_err param_value_set_noreadback(t_object *x, double value, char gesture);
// The same through p, the companion of p->owner (not null), as the caller
// found it.
t_kiv_err param_companion_set_noreadback(t_param_object *p, double value, char gesture);
// v limited to lo..hi: lo < v < hi, so a value that is no number gives lo.
inline double param_clip(double v, double lo, double hi) { return lo < v ? (v < hi ? v : hi) : lo; }
// Sets one attribute of the companion from one atom.
void param_setlong(t_param_object *param, t_symbol *name, t_atom_long v);
void param_setfloat(t_param_object *param, t_symbol *name, double v);
// The atoms as one text symbol (symbols unquoted, blanks between).
t_symbol *param_atoms_to_symbol(long ac, t_atom *av);
// True when the value is kept as atoms rather than as a number.
bool param_value_is_stored(t_param_object *param);

// ---- paramsteps.cpp -------------------------------------------------------------------------

long param_object_tick(t_param_object *param, long force, double now);
void param_object_tick_finish(t_param_object *param, double now);
void param_object_bogusify(t_param_object *param, t_object *owner);
long param_object_bogusify_testtransactions(t_object *patcher, long count, const char *const *keys);
long param_object_display_enabled(t_param_object *param, t_symbol *attrname);
void param_object_speedlim_cfn(t_param_object *param, uint16_t *data);
void param_object_defer_qfn(t_param_object *param, uint16_t *data);

// ---- attrparam.cpp --------------------------------------------------------------------------

long attr_param_init();
t_object *attr_param_new(t_object *owner, t_symbol *name, t_symbol *type, long flags, method get, method set);
t_kivclass *attr_param_class();
t_object *attr_param_owner(t_object *attr);

// ---- parammode.cpp --------------------------------------------------------------------------

long class_parameter_dummy_attr_init(t_kivclass *c);
void object_parameter_enable_dummy_attrs(t_object *x);
void object_parameter_disable_dummy_attrs(t_object *x);
// True for a device of the partner host ("vellowner", "kfv_device"), and
// when the object sits in one.
bool param_plugdevice_is_Vell(t_object *device);
bool param_in_vell(t_object *x);

// ---- paramvalues.cpp ------------------------------------------------------------------------

void param_values_initclasses();
void param_object_vell_gesture_begin_qfn(t_param_object *param);

// ---- paramtext.cpp --------------------------------------------------------------------------

// A linear value as display or edit text: a new 256-byte block in *text
// when text is given (the caller frees it), else the companion's buffer.
const char *param_object_parameter_string_get(t_param_object *param, char **text, double value);
const char *param_object_parameter_editstring_get(t_param_object *param, char **text, double value);
// Display text to value; *value is left alone when the text holds no
// number. The text is not changed.
void param_object_parameter_stringtovalue(t_param_object *param, double *value, const char *text);
// Display and edit text to value; 0 when nothing can be read.
double param_object_parameter_value_get(t_param_object *param, const char *text);
double param_object_parameter_value_get_editstring(t_param_object *param, const char *text);
// Frees the parsers' compiled patterns (shut-down).
void param_text_free();

#endif
