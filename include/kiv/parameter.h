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

KIV_END_C

#endif
