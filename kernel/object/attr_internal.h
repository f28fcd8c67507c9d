// Cross-file internals of the attribute family: the symbols it compares
// types and keys against, the element conversions shared by the three
// value-holding kinds, fast paths for the kernel's own attribute classes,
// and the seams through which attributes reach families that come later.
#ifndef KIV_KERNEL_OBJECT_ATTR_INTERNAL_H
#define KIV_KERNEL_OBJECT_ATTR_INTERNAL_H

#include <cstdarg>

#include "kernel/object/methodcache_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

// ---- Symbols ------------------------------------------------------------------

// Made once on first use (any thread); types are recognised by address.
struct AttrSyms {
    t_symbol *type_char = gensym("char");
    t_symbol *type_long = gensym("long");
    t_symbol *type_atom_long = gensym("atom_long");
    t_symbol *type_int32 = gensym("int32");
    t_symbol *type_float32 = gensym("float32");
    t_symbol *type_float64 = gensym("float64");
    t_symbol *type_atom_float = gensym("atom_float");
    t_symbol *type_symbol = gensym("symbol");
    t_symbol *type_object = gensym("object");
    t_symbol *type_pointer = gensym("pointer");
    t_symbol *type_atom = gensym("atom");
    t_symbol *type_filepath = gensym("filepath");
    t_symbol *get = gensym("get");
    t_symbol *set = gensym("set");
    t_symbol *get_ext = gensym("get_ext");
    t_symbol *set_ext = gensym("set_ext");
    t_symbol *get_default = gensym("get_default");
    t_symbol *set_default = gensym("set_default");
    t_symbol *getmethod = gensym("getmethod");
    t_symbol *gettype = gensym("gettype");
    t_symbol *getname = gensym("getname");
    t_symbol *getsize = gensym("getsize");
    t_symbol *getflags = gensym("getflags");
    t_symbol *setflags = gensym("setflags");
    t_symbol *usercanget = gensym("usercanget");
    t_symbol *usercanset = gensym("usercanset");
    t_symbol *filter = gensym("filter");
    t_symbol *filterget = gensym("filterget");
    t_symbol *filterset = gensym("filterset");
    t_symbol *gettext = gensym("gettext");
    t_symbol *object_clone = gensym("object_clone");
    t_symbol *attributes = gensym("attributes");
    t_symbol *attr_get = gensym("attr_get");
    t_symbol *attr_gettarget = gensym("attr_gettarget");
    t_symbol *attr_getnames = gensym("attr_getnames");
    t_symbol *attr_modified = gensym("attr_modified");
    t_symbol *attr_added = gensym("attr_added");
    t_symbol *attr_deleted = gensym("attr_deleted");
    t_symbol *nobox = gensym("nobox");
};

const AttrSyms &attr_syms();

// ---- The kernel's attribute classes -----------------------------------------------

// The record of any attribute object.
inline t_attr *attr_record(t_object *attr) { return reinterpret_cast<t_attr *>(attr); }

// True when the object is an instance of one of the four attribute classes
// made by attr_init, whose common messages are the functions of this family
// and may be called directly instead of by name.
bool attr_is_kernel_attr(const t_object *x);

// Which of the four classes' ways the attribute's class keeps, as the
// notes of its method cache name them: METHODCACHE_NOTE_ATTR_GETMETHOD when
// "getmethod" may be answered by reading the record in place, and
// METHODCACHE_NOTE_ATTR_FLAGS when its flags word may be read and changed
// in place, as its "getflags" and "setflags" would. Both for the four
// classes; for another class, each when it answers the messages with their
// functions (found in its method cache, and noted there). Any thread.
uint32_t attr_kernel_ways(const t_object *attr);

// True when the attribute's flags word may be read and changed in place
// (attr_kernel_ways has METHODCACHE_NOTE_ATTR_FLAGS).
bool attr_flags_as_kernel(const t_object *attr);

// The "getmethod" answer of any attribute object (direct for the kernel's
// own classes, by message for others).
method attr_accessor_of(t_object *attr, t_symbol *which);

// attr_accessor_of(attr, "set") for an attribute whose "getmethod" reads
// the record in place (attr_kernel_ways has METHODCACHE_NOTE_ATTR_GETMETHOD).
method attr_kernel_setter(t_object *attr);

// The attribute's type ("gettype"), by message for foreign attributes.
t_symbol *attr_type_of(t_object *attr);

// The filter classes (attrfilter.cpp), made and registered by attr_init.
void attr_filter_initclasses();
// Frees the attribute tables the class outgrew (not their attributes): at
// the class's end. Any thread.
void classattr_release(t_kivclass *c);

// ---- Element conversions ---------------------------------------------------------

// Bytes per element of the type; 0 for an unknown type (after posting
// "attribute: unknown type '%s'" when post is set).
long attr_type_width(t_symbol *type, bool post);
// The element at p as an atom, by the type table of the "attribute" and
// "attr_offset" kinds ("filepath" handled by the caller).
void attr_element_get(t_symbol *type, const void *p, t_atom *out);
// Stores the atom into the element at p; unknown types write nothing.
void attr_element_set(t_symbol *type, void *p, const t_atom *in);

// attribute_new_atoms with its name already a symbol: a free-standing
// attribute of the type holding the atoms.
t_object *attribute_new_valued_named(t_symbol *name, t_symbol *type, long flags, long ac, t_atom *av);

// class_attr_addattr_atoms (flags 0) onto the class attribute itself, found
// by the caller, with the attribute attribute's name already a symbol.
t_kiv_err class_attr_addattr_named(t_kivclass *c, t_object *attr, t_symbol *name, t_symbol *type, long ac,
                                   t_atom *av);

// ---- Instance tables -------------------------------------------------------------

// The object's instance attribute table, or null.
t_hashtab *attr_instance_table(void *x);

// object_attr_get(x, name) for a caller that read x's instance table (own,
// null for none) for many names in a row. *called_out is set when the
// class's own "attr_get" method was asked, which may have changed the
// table: the caller then reads it again.
t_object *attr_get_with_table(void *x, t_hashtab *own, t_symbol *name, bool *called_out);

// The attributes object_attr_get finds for each of the object's names
// (its instance attributes, then the class attributes they do not
// shadow), put into out without a list of names or a look-up per name.
// Their count; -1 (out holding nothing usable) when there are more than
// room or the class gives its names by a method of its own. *kernel (when
// given) tells whether every attribute found is of the kernel's own kinds,
// whose flags are read and written in place.
long attr_found_all(void *x, t_object **out, long room, bool *kernel = nullptr);

// The attribute's name ("getname"), by message for foreign attributes.
t_symbol *attr_name_of(t_object *attr);

// Makes the obex and the instance attribute table of an object without an
// obex, both read-only from the start. For the attributes and method
// objects of a class not registered yet: registration makes them read-only
// anyway, and until then only the thread building the class reaches them,
// so their stores need no locks. Also for a method object decorated on its
// first use, which other threads wait for. Nothing for an object that has
// an obex.
void attr_tables_readonly_early(void *x);

// ---- What the object layer asks of attributes ---------------------------------------

// Adds a clone of the attribute to the object (its "object_clone", then
// object_addattr); nothing when it cannot be cloned.
void attr_addclone(t_object *x, t_object *attr);
// Marks a method object as overriding its superclass's: an attribute
// "overridden" of type "long" holding 1.
void attr_mark_overridden(t_object *methodobj);
// The object value of an attribute (object_attr_getobj).
t_object *attr_getobj_of(t_object *x, t_symbol *name);
// An attribute's own attribute: its symbol value (null when it has none of
// that name), adding one of type "symbol", deleting one.
t_symbol *attr_attrattr_getsym(t_object *attr, t_symbol *name);
void attr_attrattr_addsym(t_object *attr, t_symbol *name, t_symbol *value);
void attr_attrattr_delete(t_object *attr, t_symbol *name);

// ---- Notification ---------------------------------------------------------------

// Tells the object's dependants (object_notify) with the attribute as data.
long attr_notify(void *x, t_symbol *msg, void *data);

// ---- Seams -------------------------------------------------------------------------
//
// Families the attribute layer needs but that come later. Each default is
// the safe "nothing there yet" answer noted beside it. Install on the main
// thread at start-up; a null member keeps its default; null restores all.
struct attr_seams {
    // -- inspector
    // object_attr_geteditortype: the attribute's editor. Default: null.
    t_symbol *(*editortype)(t_object *x, t_symbol *attrname);
    // -- dictionaries (the enabled enumeration items)
    // A new dictionary with the default hash size. Default: null.
    t_object *(*dictionary_new)();
    // dictionary_copyatoms. Default: -1.
    t_kiv_err (*dictionary_copyatoms)(t_object *d, t_symbol *key, long *ac, t_atom **av);
    // dictionary_appendatoms_flags with flags 0. Default: -1.
    t_kiv_err (*dictionary_appendatoms)(t_object *d, t_symbol *key, long ac, t_atom *av);
    // -- transform defaults
    // The default atoms of a class's attribute (a new block the caller
    // frees): 0, or -1 when there is no entry. Default:
    // transform_defaults_get.
    t_kiv_err (*transform_default)(t_symbol *classname, t_symbol *attrname, long *ac, t_atom **av);
    // -- patcher model
    // The first object of an object list ("objectlist"). Default: null.
    t_object *(*objectlist_first)(t_object *list);
};

const attr_seams &attr_seams_get();
void attr_set_seams(const attr_seams *seams);

// ---- Transform defaults ---------------------------------------------------------
//
// "transform-defaults.json" along the search path: class names, each a
// dictionary from attribute name to an atom array of its default value.
// Looked for on every call until it has been read once, then kept for the
// run. Any thread.

// Reads the file when it has not been read yet and can be found.
void transform_defaults_load();
// The default atoms of the class's attribute from what has been read (a
// new block the caller frees, strings made symbols): 0; -1, with *ac 0 and
// *av null, when the file is not read yet, the class is not listed, the attribute holds no atom
// array or the array is empty.
t_kiv_err transform_defaults_get(t_symbol *classname, t_symbol *attrname, long *ac, t_atom **av);
// Test-only: forgets (and frees) what was read, so the file is looked for
// again.
void transform_defaults_test_reset();

#endif
