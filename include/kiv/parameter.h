/*
 * parameter.h: parameter objects.
 *
 * Any object of a class with "getvalueof" and "setvalueof" can be switched
 * into parameter mode ("parameter_enable"). It then carries a hidden
 * companion (a "param_object", kept in its obex under "_parameter") with a
 * type, range, enumeration, unit style, exponent, steps, initial value and
 * visibility, and an attribute "valueof" whose own attributes are the
 * inspector category "Parameter" and are saved with the box under
 * "saved_attribute_attributes". Values are linear values mapped through an
 * exponent curve; every value change runs inside a parameter change
 * context (event context kind 9, code 0x900 + mode, bit 0x10000000 when
 * listeners are told).
 *
 * Threads: class set-up and parameter mode on the main thread; value calls
 * on the thread that makes the change (main or scheduler), the current
 * value written under the companion's own critical region.
 */
#ifndef KIV_PARAMETER_H
#define KIV_PARAMETER_H

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* Value-set types of object_parameter_value_set. */
enum {
    PARAM_VALUESET_NORMALIZED = 0,         /* from the normalised value */
    PARAM_VALUESET_VALUE = 1,              /* from the value */
    PARAM_VALUESET_GET = 2,                /* read value and normalised value */
    PARAM_VALUESET_NORMALIZED_SILENT = 3,  /* as 0, listeners not told */
    PARAM_VALUESET_VALUE_SILENT = 4        /* as 1, listeners not told */
};

/* Flags of class_parameter_addmethod. */
enum {
    PARAM_ADDMETHOD_PRE = 0x1,      /* a pre function follows */
    PARAM_ADDMETHOD_POST = 0x2,     /* a post function follows (after the pre) */
    PARAM_ADDMETHOD_INSTALL = 0x4,  /* the function to install follows */
    PARAM_ADDMETHOD_PLAIN = 0x8000  /* install the function itself, unwrapped */
};

/* Flag of object_parameter_init_flags: the type is fixed (type enable 0). */
#define PARAM_INIT_FIXEDTYPE 0x1

/* A parameter's description as the hub answers it. */
typedef struct _param_hub_apiinfo {
    t_object *owner;
    struct symbol *longname;
    struct symbol *shortname;
    t_atom_long type;  /* 0 Float, 1 Int, 2 Enum */
    double mmin;
    double mmax;
} t_param_hub_apiinfo;

/* One attribute change of a parameter as object_parameter_notify reports
 * it to whoever follows the object. */
typedef struct _param_notifyinfo {
    t_atom_long kind; /* the information key, -1 when none */
    long count;
    t_atom *atoms;    /* the caller's to free (sysmem_freeptr) */
} t_param_notifyinfo;

/* How a class's own range maps to its parameters (class_parameter_mappable).
 * One machine word per field; part of the plug-in interface. */
enum {
    PARAM_MAPPABLE_KIND_MASK = 0xf,   /* flags: the value kind, 0 to 15 */
    PARAM_MAPPABLE_OVERRIDE = 0x10,   /* flags: the range follows the override */
    PARAM_MAPPABLE_ATTRIBUTES = 1,    /* override kind: minimum and maximum attributes */
    PARAM_MAPPABLE_SIZE = 2,          /* override kind: an attribute holding the item count */
    PARAM_MAPPABLE_FUNCTIONS = 3      /* override kind: a getter and a setter */
};
typedef struct _parameter_mappable_info {
    t_ptr_int flags;
    t_ptr_int override_kind;
    /* Kind 1: minimum attribute name (symbol); kind 2: size attribute name;
     * kind 3: getter long (*)(t_object *, double *min, double *max). */
    void *override1;
    /* Kind 1: maximum attribute name; kind 2: low byte, read-only flag;
     * kind 3: setter long (*)(t_object *, double min, double max). */
    void *override2;
    /* Kind 1: low byte, read-only flag; kind 3: name of an attribute whose
     * change makes the parameter read the range again. */
    void *override3;
    method hasminmax_getter;  /* long (*)(t_object *); null: always 1 */
    method hasminmax_setter;  /* void (*)(t_object *, long flag) */
    method enum_getter;       /* long (*)(t_object *, long *count, t_atom **atoms) */
    method enum_setter;       /* long (*)(t_object *, long count, t_atom *atoms), 0 when taken */
} t_parameter_mappable_info;

/* ---- Start-up ---------------------------------------------------------- */

/* Registers the parameter classes and tables; later calls do nothing.
 * Main thread, at start-up. */
KIV_EXPORT void parameter_init(void) KIV_NOEXCEPT;
/* Releases what parameter_init made that outlives the classes. Shut-down. */
KIV_EXPORT void parameter_free(void) KIV_NOEXCEPT;
/* Builds the information-key tables; non-zero when they already exist. */
KIV_EXPORT long parameter_symtab_init(void) KIV_NOEXCEPT;
/* The attribute name of an information key (null for none), and the key of
 * an attribute name (-1 for none). Any thread after start-up. */
KIV_EXPORT struct symbol *parameter_info_name(t_atom_long key) KIV_NOEXCEPT;
KIV_EXPORT t_atom_long parameter_info_key(struct symbol *name) KIV_NOEXCEPT;

/* ---- Classes ------------------------------------------------------------ */

/* Adds "parameter_enable" ("Parameter Mode Enable") and "parameter_mappable"
 * ("Visible to Mapping") and the hidden "_parameter_" attributes to the
 * class. 0. Main thread, before the class is registered. */
KIV_EXPORT t_kiv_err class_parameter_init(t_kivclass *c) KIV_NOEXCEPT;
/* Appends a wrapped message to the class (flags PARAM_ADDMETHOD_*, then the
 * functions the flags announce, then up to seven argument codes ending in
 * 0). -2 without a class, else 0. */
KIV_EXPORT t_kiv_err class_parameter_addmethod(t_kivclass *c, method m, const char *name, long flags, ...) KIV_NOEXCEPT;
/* Looks up the real, pre and post functions of a wrapped message (pre and
 * post only when enabled); null where there is none. */
KIV_EXPORT void parameter_get_methods(t_kivclass *c, struct symbol *name, long enabled, method *real, method *pre,
                                      method *post) KIV_NOEXCEPT;
/* The wrapped message functions. 0. */
KIV_EXPORT t_kiv_err parameter_default_int(t_object *x, t_atom_long v) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err parameter_default_float(t_object *x, double v) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err parameter_default_anything(t_object *x, struct symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err parameter_default_bang(t_object *x) KIV_NOEXCEPT;
/* Deprecated: binds a colour attribute to a partner colour; posts to the
 * system log. 0. */
KIV_EXPORT t_kiv_err class_parameter_register_default_color(t_kivclass *c, struct symbol *attrname,
                                                            struct symbol *colorname) KIV_NOEXCEPT;

/* ---- Objects ------------------------------------------------------------ */

/* Records the object's initial parameter information (type -1: none).
 * -1 for an object without an obex, else 0. Main thread, in the object's
 * new method. */
KIV_EXPORT t_kiv_err object_parameter_init_flags(t_object *x, long type, long flags) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_parameter_init(t_object *x, long type) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_parameter_alloc(t_object *x) KIV_NOEXCEPT;
/* Releases the object's parameter (its companion stays a placeholder). 0.
 * Main thread, in the object's free method. */
KIV_EXPORT t_kiv_err object_parameter_free(t_object *x) KIV_NOEXCEPT;
/* The object's companion, or null. Any thread. */
KIV_EXPORT t_object *object_parameter_getparameter(t_object *x) KIV_NOEXCEPT;
/* 1 when the object has parameter mode on (its "parameter_enable" is not
 * 0) and a companion, else 0 (also for null). Main thread. */
KIV_EXPORT long object_parameter_is_parameter(t_object *x) KIV_NOEXCEPT;
/* The saved parameter attributes of the box being made (the caller frees
 * the dictionary), or null. */
KIV_EXPORT t_dictionary *object_parameter_process_obex(t_object *x) KIV_NOEXCEPT;
/* Applies the dictionary as attributes, dropping "_parameter_" keys. 0. */
KIV_EXPORT t_kiv_err object_parameter_dictionary_process(t_object *x, t_dictionary *d) KIV_NOEXCEPT;
KIV_EXPORT void object_parameter_dictionary_preprocess(t_dictionary_entry *entry, t_dictionary *d) KIV_NOEXCEPT;
/* 1 or 0 from the saved "parameter_enable" of the box being made, -1 when
 * none is saved. */
KIV_EXPORT long object_parameter_getenable_savestate(void) KIV_NOEXCEPT;
/* The object's notify method forwards here; 1 when the notice was a
 * parameter attribute change described in *info, else 0. */
KIV_EXPORT long object_parameter_notify(t_object *x, struct symbol *s, struct symbol *msg, void *sender, void *data,
                                        t_param_notifyinfo *info) KIV_NOEXCEPT;
/* Parameter mode and mapping visibility (attribute accessors). */
KIV_EXPORT t_kiv_err object_parameter_enable_get(t_object *x, t_object *attr, long *ac, t_atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_parameter_enable_set(t_object *x, t_object *attr, long ac, t_atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_parameter_mappable_get(t_object *x, t_object *attr, long *ac, t_atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_parameter_mappable_set(t_object *x, t_object *attr, long ac, t_atom *av) KIV_NOEXCEPT;
/* 1 when the object sits in a device of the partner host, else 0. */
KIV_EXPORT long object_parameter_is_in_Vell(t_object *x) KIV_NOEXCEPT;
/* The object's hub (none made), or null. */
KIV_EXPORT t_object *object_parameter_get_hub(t_object *x) KIV_NOEXCEPT;
/* The partner-host device of an object, a companion or a hub (or null). */
KIV_EXPORT void object_parameter_getplugdevice(t_object *x, t_object **device) KIV_NOEXCEPT;

/* ---- Change contexts ------------------------------------------------------ */

/* Opens a parameter change context on the calling thread: index -1 or 0
 * gives 0x900, 1 to 4 that mode, any other 0x902; bit 0x10000000 when
 * notify is non-zero. Close it with param_end_setting_state. */
KIV_EXPORT void param_begin_setting_state(t_object *param, long index, long notify) KIV_NOEXCEPT;
KIV_EXPORT void param_end_setting_state(void) KIV_NOEXCEPT;
/* The notify bit of the innermost context of this companion; 1 outside any. */
KIV_EXPORT long param_get_notify_state(t_object *param) KIV_NOEXCEPT;
/* Setting the current value and telling the hub (only when loaded). */
KIV_EXPORT void param_object_parameter_setvellval(t_object *param, double value) KIV_NOEXCEPT;

/* ---- Values ------------------------------------------------------------ */

/* Sets or reads a value (type PARAM_VALUESET_*): 0, or -1 when refused. */
KIV_EXPORT t_kiv_err object_parameter_value_set(t_object *x, long type, double *normalized, double *value,
                                                char gesture) KIV_NOEXCEPT;
/* Source 1 the automation value, 2 nothing, else the current value; form 0
 * normalised, 2 the curve applied, else as read. 0. */
KIV_EXPORT t_kiv_err object_parameter_value_get(t_object *x, long source, long form, double *value) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_parameter_value_getvalueof(t_object *x, long *ac, t_atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_parameter_value_setvalueof(t_object *x, long ac, t_atom *av, char gesture) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_parameter_value_setvalueof_nonotify(t_object *x, long ac, t_atom *av,
                                                                char gesture) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_parameter_value_changed(t_object *x, char gesture) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_parameter_value_changed_nonotify(t_object *x, char gesture) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_parameter_current_to_initial(t_object *x) KIV_NOEXCEPT;
/* True while a context of code exactly 0x905 targets the device. */
KIV_EXPORT long object_parameter_is_in_endrestorepreset(t_object *device) KIV_NOEXCEPT;
/* The display text of a linear value: a new 256-byte block in *text (the
 * caller frees it) when text is given. 0; -1 when parameter mode is off;
 * 0 for a null object. */
KIV_EXPORT t_kiv_err object_parameter_string_get(t_object *x, char **text, double value) KIV_NOEXCEPT;
/* Parses display text into *value (left alone when the text holds no
 * number); the text is not changed. 0, -1 when parameter mode is off. */
KIV_EXPORT t_kiv_err object_parameter_stringtovalue(t_object *x, double *value, const char *text) KIV_NOEXCEPT;
/* The "valueof" attribute's accessors. */
KIV_EXPORT t_kiv_err object_valueof_get(t_object *x, t_object *attr, long *ac, t_atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_valueof_set(t_object *x, t_object *attr, long ac, t_atom *av) KIV_NOEXCEPT;

/* ---- The parameter interface -------------------------------------------- */

/* By long name through the hub of the patcher ("gethub"): -1 (or null)
 * without a hub or such a parameter. */
KIV_EXPORT t_kiv_err parameter_api_getinfo(t_object *patcher, struct symbol *longname,
                                           t_param_hub_apiinfo *info) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *parameter_api_verify_paramname(t_object *patcher, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT t_object *parameter_api_box_fromparamname(t_object *patcher, struct symbol *longname) KIV_NOEXCEPT;
/* Sets the value from the first atom; -1 also for a count below 1. */
KIV_EXPORT t_kiv_err parameter_api_setvalue(t_object *patcher, struct symbol *longname, long ac, t_atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err parameter_api_getvalue(t_object *patcher, struct symbol *longname, long *ac, t_atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err parameter_api_getnormalizedvalue(t_object *patcher, struct symbol *longname, long *ac,
                                                      t_atom **av) KIV_NOEXCEPT;
/* About a box (or an object): */
KIV_EXPORT long parameter_api_objectisparameter(t_object *caller, t_object *box) KIV_NOEXCEPT;
KIV_EXPORT long parameter_api_objectismappable(t_object *caller, t_object *box, long allowcandidates) KIV_NOEXCEPT;
KIV_EXPORT long parameter_api_getparameterenablestate(t_object *caller, t_object *box) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *parameter_api_getparamname(t_object *caller, t_object *box) KIV_NOEXCEPT;

/* ---- Queries and partner-host hooks ------------------------------------- */

/* Information by code: 35 the hub's device state (a long), 40 the current
 * value clipped and curved, 41 clipped and normalised, 42 as it is (floats);
 * other codes the parameter attribute of the code. 0; -1 unknown; -4 when
 * the atom cannot be had. Any thread (no lock). */
KIV_EXPORT t_kiv_err object_parameter_getinfo(t_object *x, t_atom_long code, long *ac, t_atom **av) KIV_NOEXCEPT;
/* 1 when parameter mode is on and the parameter is loaded into its hub. */
KIV_EXPORT long object_parameter_is_initialized(t_object *x) KIV_NOEXCEPT;
/* 1 when the object's partner device is a "kivtilde_plugdevice". */
KIV_EXPORT long object_parameter_is_in_kivtilde(t_object *x) KIV_NOEXCEPT;
/* The parameter's order when parameter mode is on, else 0. */
KIV_EXPORT t_atom_long object_parameter_get_order(t_object *x) KIV_NOEXCEPT;
/* 1 for an enabled Float, Int or Enum parameter with an index, "Automated
 * and Stored". */
KIV_EXPORT long object_parameter_is_automated(t_object *x) KIV_NOEXCEPT;
/* Asks the hub to focus the parameter: 0; -1 when off or without a hub. */
KIV_EXPORT t_kiv_err object_parameter_wants_focus(t_object *x) KIV_NOEXCEPT;
/* Context-menu items of an automated parameter from its partner device
 * (*count 0 otherwise), and the item chosen. Main thread. */
KIV_EXPORT void object_parameter_getcontextmenuitems(t_object *x, long *count, void *r1, void *r2,
                                                     void *r3) KIV_NOEXCEPT;
KIV_EXPORT void object_parameter_contextaction(t_object *x, void *action) KIV_NOEXCEPT;
/* Asks the partner-edition kernel ("kfv_kernel") to clear the help text
 * of the device under the mouse; its answer, or the symbol kfv_kernel
 * when there is no such kernel. Main thread. */
KIV_EXPORT void *object_parameter_vellinfo_clear(void) KIV_NOEXCEPT;

/* ---- Mappable classes ---------------------------------------------------- */

/* Declares how the class's own range maps to its parameters; fills the
 * defaults it chose back into *info. Only for a parameter class without
 * either hidden attribute yet. Main thread, at class set-up. */
KIV_EXPORT void class_parameter_mappable(t_kivclass *c, t_parameter_mappable_info *info) KIV_NOEXCEPT;
KIV_EXPORT long object_parameter_hasminmax_true(void) KIV_NOEXCEPT;
KIV_EXPORT long object_parameter_hasminmax_false(void) KIV_NOEXCEPT;
/* Accessors of "##parameter_hasminmax##" and "##parameter_minmax##". */
KIV_EXPORT t_kiv_err object_parameter_hasminmax_get(t_object *x, t_object *attr, long *ac, t_atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_parameter_hasminmax_set(t_object *x, t_object *attr, long ac, t_atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_parameter_minmax_get(t_object *x, t_object *attr, long *ac, t_atom **av) KIV_NOEXCEPT;
/* -1 for an attribute pair in every case: callers read the pair back. */
KIV_EXPORT t_kiv_err object_parameter_minmax_set(t_object *x, t_object *attr, long ac, t_atom *av) KIV_NOEXCEPT;
/* Brings the object's range in step with a range being set on its
 * parameter, or the range in step with the object; the items to use in
 * *out_count and *out_atoms (the caller's own, or a new block). 0. */
KIV_EXPORT t_kiv_err object_parameter_minmax_set_fromrange(t_object *x, long type, double *low, double *high,
                                                           long count, t_atom *atoms, long *out_count,
                                                           t_atom **out_atoms) KIV_NOEXCEPT;
/* The parameter range the object's own range gives (new atoms): 0, -1, -4. */
KIV_EXPORT t_kiv_err object_parameter_range_from_minmax(t_object *x, long type, long *count,
                                                        t_atom **atoms) KIV_NOEXCEPT;
/* The setters put in place of the class's own range attributes' setters. */
KIV_EXPORT t_kiv_err object_parameter_override_minimum_set(t_object *x, t_object *attr, long ac, t_atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_parameter_override_maximum_set(t_object *x, t_object *attr, long ac, t_atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_parameter_override_size_set(t_object *x, t_object *attr, long ac, t_atom *av) KIV_NOEXCEPT;
/* Ready-made enumeration getters: "off" "on", and 0 1. 0, -1, -4. */
KIV_EXPORT t_kiv_err object_parameter_enum_toggle_offon(t_object *x, long *count, t_atom **atoms) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_parameter_enum_toggle_zeroone(t_object *x, long *count, t_atom **atoms) KIV_NOEXCEPT;
/* Sets the parameter attribute of the information key: 0 (also when it is
 * read-only, unchanged), -1 for key 35, unassigned keys, parameter mode
 * off or no parameter. */
KIV_EXPORT t_kiv_err object_parameter_setinfo(t_object *x, t_atom_long key, long ac, t_atom *av) KIV_NOEXCEPT;
/* Class defaults of new parameters, by information key: -1 for an
 * unassigned key or a class without a prototype. */
KIV_EXPORT t_kiv_err class_parameter_setinfo(t_kivclass *c, t_atom_long key, long ac, t_atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err class_parameter_getinfo(t_kivclass *c, t_atom_long key, long *ac, t_atom **av) KIV_NOEXCEPT;

/* ---- Partner-host colours --------------------------------------------- */

/* The host's current colour of the name (a theme name "vell_..." or the
 * short name), else the default table's: 0, or -1 for an unknown name
 * (out's alpha then 1). The object plays no part. Any thread. */
KIV_EXPORT t_kiv_err object_parameter_color_get(t_object *x, struct symbol *name, t_jrgba *out) KIV_NOEXCEPT;
/* Resets the current colours to the 57 defaults. Main thread. */
KIV_EXPORT void param_global_initializecolors(void) KIV_NOEXCEPT;
/* The default table: 57 rows; a row's name, name symbol, rgba text
 * ("%0.15f" x 4) and "vell_" name (empty outside 0..56). */
KIV_EXPORT t_atom_long vell_default_color_count(void) KIV_NOEXCEPT;
KIV_EXPORT const char *vell_default_color_string(t_atom_long index) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *vell_default_color_symbol(t_atom_long index) KIV_NOEXCEPT;
KIV_EXPORT const char *vell_default_color_rgbastring(t_atom_long index) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *vell_default_dynamic_color_string(t_atom_long index) KIV_NOEXCEPT;
/* The colour of a row (or name) as object_parameter_color_get answers it;
 * out cleared first and given back. */
KIV_EXPORT t_jrgba *vell_default_color_rgba(t_jrgba *out, t_atom_long index) KIV_NOEXCEPT;
KIV_EXPORT t_jrgba *vell_default_color_rgba_from_symbol(t_jrgba *out, struct symbol *name) KIV_NOEXCEPT;

/* ---- User gestures ----------------------------------------------------- */

/* One continuous user action on the calling thread (box components open
 * theirs with token 1). Each thread sees only its own. */
typedef struct _usergesture t_usergesture;
typedef void (*usergesture_fn)(void *arg);
/* Opens a gesture with the token on the calling thread, replacing one
 * already open without calling its subscribers; the record, or null. */
KIV_EXPORT t_usergesture *usergesture_begin(int64_t token) KIV_NOEXCEPT;
/* Calls the subscribers in order and closes the thread's gesture; harmless
 * without one. The thread-storage result. */
KIV_EXPORT long usergesture_end(void) KIV_NOEXCEPT;
/* 1 when the thread's open gesture has the token. */
KIV_EXPORT long usergesture_isopen(int64_t token) KIV_NOEXCEPT;
/* Has fn(arg) called once when the thread's gesture ends: 1 when added, 0
 * without an open gesture or when the same pair is already subscribed. */
KIV_EXPORT long usergesture_add_vell_undo_subscriber(usergesture_fn fn, void *arg) KIV_NOEXCEPT;
/* The subscriber list's functions: same pair (1/0), and the call. */
KIV_EXPORT long usergesture_subscribercompare(void *a, void *b) KIV_NOEXCEPT;
KIV_EXPORT void usergesture_end_subscriber(void *subscriber, void *unused) KIV_NOEXCEPT;

/* ---- Mapping key names -------------------------------------------------- */

/* The character (a Unicode code point) the keyboard layout gives for a
 * platform key code pressed without modifiers, or 0 for none. */
typedef long (*t_parameter_map_keystringfn)(long keycode);
/* Installs the platform's layout lookup (null removes it: key codes then
 * read by character). Codes 0 to 127 are asked once and kept. Main thread. */
KIV_EXPORT void parameter_map_set_keystring_hook(t_parameter_map_keystringfn fn) KIV_NOEXCEPT;

/* ---- Mappings in use ----------------------------------------------------- */

/* What MIDI output gives the parameter mappings; the MIDI layer installs it
 * at its start-up. has_outgoing: non-zero when some output port has mapping
 * output on. send: count whole three-byte messages whose status carries no
 * channel, for the channel (0-based, past 15 on further ports), to every
 * port with mapping output on. openports: opens the MIDI ports for mapping.
 * The record is the caller's for the run; null removes it. Any member may
 * be null. */
typedef struct _parameter_map_midiout {
    long (*has_outgoing)(void);
    void (*send)(const unsigned char (*messages)[3], long count, t_atom_long channel);
    void (*openports)(void);
} t_parameter_map_midiout;
KIV_EXPORT void parameter_map_set_midiout(const t_parameter_map_midiout *hooks) KIV_NOEXCEPT;

/* Mapping (learning) mode of the object's top patcher for a source type
 * ("midi", "key"): 0, or -1 when switching on with a type that is not
 * registered. Makes the patcher's mapping set when it has none. Main
 * thread. */
KIV_EXPORT t_kiv_err parameter_map_mappingenabled(t_object *x, struct symbol *srctype, long on) KIV_NOEXCEPT;
/* Saves the top patcher's mappings to a ".kivmap" file: a name without an
 * extension gets ".kivmap", another extension is replaced by it, a bare
 * name that names no folder is written in the default folder; null or the
 * empty symbol asks with the save dialog. Nothing without mappings set.
 * Main thread. */
KIV_EXPORT void parameter_map_savemappings(t_object *x, struct symbol *name) KIV_NOEXCEPT;
/* Replaces the top patcher's mappings by a file's as one undoable step;
 * asks with the open dialog when the name is null, empty or not found. A
 * file that cannot be read, or holds no "parameter_map", changes nothing.
 * Main thread. */
KIV_EXPORT void parameter_map_loadmappings(t_object *x, struct symbol *name) KIV_NOEXCEPT;
/* Shows the top patcher's mappings window, made once and kept with its
 * mappings; nothing while no window class is registered. Main thread. */
KIV_EXPORT void parameter_map_showmappings(t_object *x) KIV_NOEXCEPT;

KIV_END_C

#endif
