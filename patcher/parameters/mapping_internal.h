// Cross-file internals of parameter mappings: the registered source types
// ("midi", "key") with their name functions, the mapping record, and the
// mapping set every top patcher keeps of its parameters.
//
// Threads: registration and every undoable edit run on the main thread.
// The direct create, delete and update, the lookups and saving may run on
// any thread; the set's reader-writer lock guards its table and records.
#ifndef KIV_PATCHER_PARAMETERS_MAPPING_INTERNAL_H
#define KIV_PATCHER_PARAMETERS_MAPPING_INTERNAL_H

#include <cstdint>

#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/symbol.h"
#include "kiv/sysmidi.h"
#include "patcher/mappingqueries.h"

// Bits of a source type's (and a mapping's) flags.
enum : int32_t { PARAMETER_MAP_FLAG_SWITCH = 1, PARAMETER_MAP_FLAG_MIDI = 2 };

// ---- mappingsource.cpp ---------------------------------------------------------------------

// One registered source type.
struct t_parameter_map_source {
    t_object ob;
    t_object *implementation;
    t_symbol *srctype;
    // The implementation's messages, called through object_method; the
    // last two are null when its class lacks them.
    method getreadablename;
    method setreadablename;
    method custommap;
    method isequal;
    int32_t flags;
    double red, green, blue;
};

// Registers the classes, the global state and the "midi" and "key" types
// once. Main thread.
void parameter_map_init();
// A source made from the implementation, or null (no implementation, no or
// empty type, or a class without both readable-name functions).
t_parameter_map_source *parameter_map_source_new(t_object *implementation, t_symbol *srctype, int32_t flags);
// Registers a source type in the global state; the text "parameter mapping
// source %s already registered" and 0 for a type already there.
t_parameter_map_source *parameter_map_global_register(t_object *implementation, t_symbol *srctype, int32_t flags);
// The registered source of the type, or null. Any thread.
t_parameter_map_source *parameter_map_global_source(t_symbol *srctype);
long parameter_map_global_verify_srctype(t_symbol *srctype);
// The global state object ("parameter_map_global"), or null before init.
t_object *parameter_map_global_object();
// The registered types in their order of registration.
long parameter_map_global_srctypes(t_symbol **out, long max);
t_symbol *parameter_map_readablesrcname_fromsrcname(t_symbol *srctype, t_symbol *srcname);

t_symbol *parameter_map_source_midi_getreadablename(t_symbol *srcname);
t_symbol *parameter_map_source_midi_setreadablename(t_symbol *readable);
long parameter_map_source_midi_isequal(t_symbol *a, t_symbol *b);
t_symbol *parameter_map_source_key_getreadablename(t_symbol *srcname);
t_symbol *parameter_map_source_keycode_readablesym(long code, long modifiers);
long parameter_map_source_keycode_fromreadablesym(t_symbol *name);
long parameter_map_source_key_fromreadablesym(t_symbol *name);
// The readable name of a character, or null.
t_symbol *parameter_map_source_key_readablesym(long character);

// The application installs the platform's layout lookup at start-up
// (parameter_map_set_keystring_hook); without one (no display) every code
// answers null and key names fall back on character names.
// The hook's character for the key code as UTF-8 text, or null.
t_symbol *createStringForKey(long keycode);
// The cached answer of the hook for codes 0 to 255 (filled once, on the
// first call after a hook is installed); the hook itself beyond that.
t_symbol *getStringForKey(long keycode);
// The installed layout lookup; null without one.
t_parameter_map_keystringfn parameter_map_keystring_hook();

// ---- mapping.cpp ---------------------------------------------------------------------------

// One mapping: a fixed record, copied whole.
struct parameter_mapinfo {
    t_object *patcher;
    t_symbol *srctype;
    t_symbol *srcname;
    t_symbol *dstname;
    double min;
    double max;
    double scale;
    int64_t steps;
    int32_t flags;
    char active;
    int32_t relative;
    int32_t trigger;
    int32_t pickup;
    double lastinput;
    // Where the hub's list held the parameter when an event last set it: the
    // next event looks there first. Only a hint, checked before use; any
    // thread (changed atomically).
    int64_t hubslot;
};

struct t_parameter_map;

// The set of the object's top patcher (made when create is set), or null.
t_parameter_map *parameter_map_get(t_object *x, bool create);
void parameter_map_initpatcher(t_object *x);

// The dictionary forms: full (with "srctype" and "dstname") or short.
void parameter_mapinfo_todictionary(const parameter_mapinfo *info, t_dictionary *d, bool full);
// A new record (sysmem, the caller's) or null when a required key is missing.
parameter_mapinfo *parameter_mapinfo_fromdictionary(t_object *patcher, t_symbol *srctype, t_symbol *dstname,
                                                    t_dictionary *d);

// Appends "parameter_map" to d. Unlocked, its dictionaries are made without
// a mutex: for a state only the main thread builds, reads and frees (an
// undo step's).
void parameter_map_appendtodictionary(t_object *patcher, t_dictionary *d, bool unlocked = false);
void parameter_map_fromdictionary_direct(t_object *patcher, t_dictionary *d, long verify);
// As fromdictionary_direct, giving the state that puts back the mappings
// replaced: an unlocked dictionary (main thread only) holding the replaced
// records themselves, which fromdictionary_direct takes as it takes any
// state. Null, with nothing changed, when d is no state for the patcher.
t_dictionary *parameter_map_fromdictionary_keeping(t_object *patcher, t_dictionary *d, long verify);
t_kiv_err parameter_map_docreate_direct(t_object *x, t_dictionary *d);
t_kiv_err parameter_map_dodelete_direct(t_object *x, t_dictionary *d);
t_kiv_err parameter_map_doupdate_direct(t_object *x, t_dictionary *identity, t_dictionary *values);

// The controller's "mapping_state" step for a state handed over: the step
// keeps the dictionary itself, or frees it when nothing records it.
void parameter_map_state_step_owned(struct _jpatchercontroller *c, t_dictionary *state);

// The undoable paths (through the patcher controller).
t_kiv_err parameter_map_docreate(t_object *x, const parameter_mapinfo *info);
t_kiv_err parameter_map_deletemaps(t_object *x, const parameter_mapinfo *const *list, long count);
t_kiv_err parameter_map_updatemap(t_object *x, const parameter_mapinfo *old, const parameter_mapinfo *now);
t_kiv_err parameter_map_active(t_object *x, t_symbol *srctype, t_symbol *dstname, long on);

// Gives the mapping a new source name (which 0; the name is readable, as
// the source type's "setreadablename" reads it) or a new parameter name
// (which non-zero; a valid parameter name of the patcher) as one undoable
// step; on success *result receives a copy of the record now stored. 0 or
// -1. Main thread.
t_kiv_err parameter_map_updatesrcdst(t_object *x, const parameter_mapinfo *info, t_symbol *name, long which,
                                     parameter_mapinfo *result);
long parameter_map_mapcount_forsource(t_object *x, t_symbol *srctype);
// A copy of the stored record into *out; false when there is none.
bool parameter_map_lookup(t_object *x, t_symbol *srctype, t_symbol *dstname, parameter_mapinfo *out);
// The parameter names mapped from one source name, in table order.
long parameter_map_dstnames_forsource(t_object *x, t_symbol *srctype, t_symbol *srcname, t_symbol **out, long max);


// ---- mappingevents.cpp ---------------------------------------------------------------------

// One event as the sets see it.
struct parameter_map_sourceevent {
    t_symbol *srctype;
    t_symbol *srcname;
    const t_midi_eventnotification *midi;  // null for keys
    t_atom raw;                            // the value byte, or 1/0 for a key press/release
    double value;                          // normalized, 0 to 1
    t_parameter_map_source *source;
    int32_t flags;
    char handled;                          // bit 1: some set learned, deleted or drove with it
};

// Calls fn for every mapping set of the process, holding the list's lock.
void parameter_map_forall(void (*fn)(t_parameter_map *, void *), void *arg);
// Offers the event to one set: learning in mapping mode, else driving.
void parameter_map_event(t_parameter_map *x, parameter_map_sourceevent *e);
// The entry of MIDI input (through the kernel's service interface).
extern "C" void parameter_map_global_midievent(void *event);
// "key" or "keyup" from the global event notifier, with its record of
// character, key code, modifiers and platform-independent code.
void parameter_map_key_event(t_symbol *message, const t_atom_long *record);
// The output of a mapping for a normalized input: 0 and *out set, or -1 for
// no value. The scale applies steps, exponent and range.
double parameter_map_scale(const parameter_mapinfo *r, double f);
long parameter_map_default_trigger(const parameter_mapinfo *r, double *out, double f);
long parameter_map_source_midi_custommap(t_object *source, const parameter_mapinfo *r, double f, double *out);
long parameter_map_source_key_custommap(t_object *source, const parameter_mapinfo *r, double f, double *out);
// Mapping (learning) mode: 0, or -1 when switching on with an unregistered
// type. The first creates the set.
t_kiv_err parameter_map_enablemapping(t_parameter_map *x, t_symbol *srctype, long on);

// ---- mappingfeedback.cpp -------------------------------------------------------------------

// Registers the feedback objects' class; parameter_map_init does.
void parameter_map_outgoing_initclass();
bool parameter_map_feedback_possible();
void parameter_map_midi_openports();
// After a MIDI message drove the record: feedback 200 ms after the last one.
void parameter_map_feedback_schedule(t_parameter_map *x, const parameter_mapinfo *r,
                                     const t_midi_eventnotification *m);
// Called by the parameter hub whenever a parameter's value is set; 0.
t_kiv_err parameter_map_valueof_set(t_object *o, t_symbol *dstname);

// ---- mappingfile.cpp -----------------------------------------------------------------------

// Saving to and loading from ".kivmap" files (as parameter_map_savemappings
// and _loadmappings of kiv/parameter.h, on the set).
void parameter_map_dosavemappings(t_parameter_map *x, t_symbol *name);
void parameter_map_doloadmappings(t_parameter_map *x, t_symbol *name);

#endif
