// The seams through which class lookup by name reaches the plug-in part:
// loading the plug-in that defines a name, and finding a loaded class under
// a name that still carries the plug-in suffix. The kernel keeps the exact
// lookup; the plug-in part registers these at its start-up. Until then the
// defaults answer "not found", so a kernel without the plug-in part finds
// exactly the classes registered under the very name asked for. The object
// maker's creators reach the patcher part the same way.
#ifndef KIV_KERNEL_OBJECT_CLASS_SEAMS_H
#define KIV_KERNEL_OBJECT_CLASS_SEAMS_H

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

struct class_lookup_seams {
    // Loads the file that defines the class name: 0 when it was loaded (the
    // caller looks the name up again), non-zero otherwise. Default: -1.
    long (*load)(t_symbol *classname);
    // After an exact miss in the registry (null: "nobox"): the class under
    // the name less its plug-in suffix, or null. Default: null.
    t_kivclass *(*getifloaded_stripped)(t_symbol *name_space, t_symbol *classname);
};

// Installs the seams (a null member keeps its default); null restores all
// defaults. Main thread, at start-up before any lookup; tests restore the
// defaults after.
void class_set_lookup_seams(const class_lookup_seams *seams);

// The seams through which the older class-building calls reach the plug-in
// part while a plug-in's definition completes. Defaults: no further names,
// no suffix stripped, nothing marked.
struct oldclass_seams {
    // Adds (with alias) every further name the class-name table lists under
    // the class's file name, unless a class of that name is loaded already.
    void (*aliases_from_classnames)(t_kivclass *c);
    // Removes the plug-in suffix from a class name in place.
    void (*strip_plugin_suffix)(char *name);
    // A class record could not be had at the first try: memory is low.
    void (*memory_marklow)();
};

// Installs the seams (a null member keeps its default); null restores all
// defaults. Main thread, at start-up; tests restore the defaults after.
void oldclass_set_seams(const oldclass_seams *seams);

// The creators of the object maker ("#N") that the patcher part supplies:
// its loader for any name the maker has no word of its own for, and the
// patcher maker of old-format text. The maker's words keep their fixed
// order whoever fills them. Defaults: nothing is made (null).
struct objectmaker_seams {
    // An object of the class, abstraction or patcher file of the name, made
    // with the atoms; null when there is none (the loader says so).
    void *(*newload)(t_symbol *name, long ac, t_atom *av);
    // A patcher from the four old-format window numbers.
    void *(*vpatcher)(t_atom_long left, t_atom_long top, t_atom_long right, t_atom_long bottom);
};

// Installs the seams (a null member keeps its default); null restores all
// defaults. Main thread, at start-up; tests restore the defaults after.
void objectmaker_set_seams(const objectmaker_seams *seams);

// The creators behind the maker's legacy words, supplied by the parts that
// own the objects. The words keep their fixed order (an old-style class
// named like one of them takes its entry as creation entry); a word whose
// creator has not been supplied makes nothing.
struct objectmaker_words {
    void *(*vpreset)(t_atom_long n);
    void *(*picture)(t_symbol *s, long ac, t_atom *av);
    void *(*comlet)(t_symbol *s, long ac, t_atom *av);
    void *(*real)(double f);
    void *(*unpack)(t_symbol *s, long ac, t_atom *av);
    void *(*swap)(t_symbol *s, long ac, t_atom *av);
    void *(*fswap)(t_symbol *s, long ac, t_atom *av);
    void *(*select)(t_symbol *s, long ac, t_atom *av);
    void *(*vtable)(t_symbol *s, long ac, t_atom *av);
    void *(*seq)(t_symbol *s, long ac, t_atom *av);
    void *(*stripnote)();
    void *(*opened)(t_symbol *type, t_symbol *name);
};

// Installs the given (non-null) creators and keeps the others as they are;
// null restores every word to making nothing. Main thread, at start-up.
void objectmaker_set_words(const objectmaker_words *words);

// Links an inlet whose target is an outlet into that outlet's chain, so that
// the outlet reaches it directly (the subpatcher inlet box's inlet).
void inlet_chain(t_inlet *x);

// The first member of an object list ("objectlist"), which the patcher part
// makes; the attribute layer asks it of a list the inspector edits. Null
// restores the default (no member). Main thread, at start-up.
void attr_set_objectlist_first(t_object *(*first)(t_object *list));

// Runs fn once, on the calling thread, when the thread's outermost send
// through an outlet returns (at once after its last receiver, or when the
// thread ends or a test resets its sending): true when the thread is inside
// such a send and fn was taken; false (fn is not kept) outside sends, or
// while another function waits already. For work that a later part can
// leave until its thread is at rest, as a relay's reading. Any thread.
bool outlet_call_atrest(void (*fn)()) noexcept;

// ---- Classes registered on first use -------------------------------------------
//
// A family of classes that is only ever reached by name can be registered
// when one of its names is first asked for instead of at start-up. The
// family's set-up function is deferred with the list of every name it
// registers; a pending set-up runs once, before anyone can see the table or
// the name:
// - an exact look-up that misses (class_getifloaded, class_findbyname), or a
//   look-up ignoring letter case (the plug-in part's), of a listed name;
// - the object maker: objectmaker_find of a name listed under "#N", a send
//   to "#N" of such a name, or of one of its legacy words;
// - registering a class or alias under a listed name (the first
//   registration of a name wins as it would with everything built at
//   start-up);
// - class_namespace_fromsym and class_namespace_getclassnames (exported),
//   which hand out a whole name space: every pending set-up listing a name
//   in that space runs first.
// So a class is complete the moment anyone can see it. Look-ups inside the
// kernel that only read go through the non-forcing paths below, so a miss of
// an unlisted name runs nothing.
//
// Threads: set-ups run on the main thread, as they would have at start-up,
// under the class build lock (the outermost ranked lock); before a main
// thread is recorded, on the thread that asks. A look-up of a pending name
// on another thread asks the main thread through its queue and waits,
// holding no ranked lock, until the set-up is done; when the main thread
// quits it runs what was asked for, and after that such a look-up finds
// nothing more. A look-up while a set-up runs waits for it. A set-up may
// look up (its own names do not re-enter it; other pending set-ups run
// nested). A set-up registers classes only: anything that must be in place
// before its names are asked for (seams, hooks, bindings, clocks, global
// objects) stays in the eager start-up. The test-only allocation failure
// countdown does not count a set-up's allocations.

// One name a deferred set-up registers: name space ("box", "nobox", ...,
// "#N" for the object maker's creators and legacy words) and name.
struct class_deferred_name {
    const char *name_space;
    const char *name;
};

// Defers the set-up `build` until one of its names is asked for. `names`
// lists every (name space, name) the build registers: classes, aliases, and
// the legacy creators or words it installs on the object maker ("#N"). The
// label and arrays must outlive the run (static tables). Main thread, at
// start-up.
void class_defer_build(const char *label, const class_deferred_name *names, long count, void (*build)());
// Runs every pending set-up, in the order they were deferred. Any thread
// (see above).
void class_deferred_run_all();
// The number of set-ups not yet run. Any thread.
long class_deferred_pending();

// Runs every pending set-up that lists the name in the name space (null:
// "nobox"), compared exactly, or ignoring letter case as strcasecmp does:
// true when one is done now. For the plug-in part's look-ups, which look
// the name up again afterwards whatever the answer (a set-up may finish on
// another thread meanwhile). Any thread (see above).
bool class_deferred_run_name(t_symbol *name_space, t_symbol *name, bool casefree);
// The table of the name space's classes (made when absent; null: "nobox")
// without running pending set-ups: for look-ups that run the set-ups of the
// names they ask for themselves. Any thread.
struct _hashtab *class_namespace_table(t_symbol *name_space);

#endif
