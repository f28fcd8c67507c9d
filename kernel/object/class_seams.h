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

#endif
