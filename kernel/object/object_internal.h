// Cross-file internals of classes, objects and the obex: the records the
// object layer keeps behind the public interface, the start-up steps that
// obex_init runs, the install-record and object-maker reads that class
// registration needs from the older class-building calls, and the seams
// through which freeing reaches families that come later.
#ifndef KIV_KERNEL_OBJECT_OBJECT_INTERNAL_H
#define KIV_KERNEL_OBJECT_OBJECT_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

// ---- Records --------------------------------------------------------------

// The fields an obex keeps beside its table, in the memory block that the
// table's extension word points at. All zero when made, except the retain
// count (1) and the cached notify method (kObexNotifyUnknown).
struct obex_regfields;
struct obex_fields {
    int32_t flags;             // OBEX_FLAG_*
    int32_t retain;            // changed only atomically (obex_retain_add)
    obex_regfields *reg;       // made on first need (obex_reg_make), else null; read acquiring
    method notify;             // the object's "notify" method once looked up
    t_object *attributes;      // fast slot "attributes" (also in the table)
    t_object *patcher;         // fast slot "#P" (only here)
    t_object *box;             // fast slot "#B" (only here)
    t_object *scheduler;       // fast slot "#S" (only here)
    t_object *inheritab;       // fast slot "inheritab" (only here; owned: freed with the obex)
};

// What an obex keeps of its registration and of the servers it is attached
// to, and its "time" slot, in a record of its own: few objects are ever
// registered, attached or given a time, and in the field block these words
// were a third of every obex. Made on first need, freed with the obex
// (never before: notices read it without the registry mutex). The
// registration fields are written under the registry mutex.
struct obex_regfields {
    t_symbol *name_space;      // registered in (the registry's)
    t_symbol *name;            // registered under (the registry's)
    t_atom_long attachcount;   // registered objects this one is attached to
    t_object *attached;        // the one attached object, or a list of them
    t_object *regrecord;       // the registration record, or null
    t_object *time;            // fast slot "time" (also in the table)
};

// Obex flag bits.
enum : int32_t {
    OBEX_FLAG_HEARSELF = 0x1,       // hears its own notifications
    OBEX_FLAG_REGISTERED = 0x2,
    OBEX_FLAG_CLIENTS = 0x4,
    OBEX_FLAG_SCHEDPURGE = 0x10,    // owns clocks to purge when freed
    OBEX_FLAG_QELEMPURGE = 0x20,    // owns queue elements to purge when freed
    OBEX_FLAG_CONSOLEPURGE = 0x40   // console rows purged when freed
};

// The cached notify method of a new obex: not looked up yet.
inline method obex_notify_unknown()
{
    return reinterpret_cast<method>(static_cast<t_ptr_uint>(74));
}

// The shape every record at the head of an inlet list shares (the inlet
// record and the obex container): small header, target, owner, type,
// method, next, connections, flag byte, then the owner's obex when the
// owner keeps it on its inlet list.
struct obex_container {
    t_messlist *o_messlist;
    t_ptr_int o_magic;
    t_object *target;
    t_object *owner;
    t_symbol *type;
    method fn;
    t_object *next;
    void *connections;
    char flag;
    t_hashtab *obex;
};
static_assert(offsetof(obex_container, owner) == 24, "owner is the inlet record's third word");
static_assert(offsetof(obex_container, obex) == 72, "obex is the inlet record's last word");

// A method object: the header, then one embedded message-list entry.
struct method_object {
    t_object ob;
    t_messlist messlist;
};

// A reference object: its messages are carried out on the referenced one.
struct object_reference {
    t_object ob;
    t_object *referenced;
};

// A "symobject": the wrapped symbol, then two words that are 0 when made.
struct symobject {
    t_object ob;
    t_symbol *sym;
    void *w1;
    void *w2;
};

// A "mutex_object": one mutex of its own.
struct mutex_object {
    t_object ob;
    t_systhread_mutex mutex;
};

// ---- Object helpers -------------------------------------------------------

// True when x is non-null and carries the object magic. Inline: almost
// every object-layer call asks it.
inline bool object_isvalid(const void *x)
{
    return x && static_cast<const t_object *>(x)->o_magic == KIV_OBJECT_MAGIC;
}
// The class of a valid object, read from entry 0 of its message list; null
// for an object without one.
inline t_kivclass *object_class_unchecked(const t_object *x)
{
    if (!x || !x->o_messlist)
        return nullptr;
    return reinterpret_cast<t_kivclass *>(x->o_messlist[-1].m_sym);
}
// True when the object's message list was made by class_new.
bool object_has_obex_list(const t_object *x);

// Whether the object has nothing that freeing it would have to tell or
// undo: no inlets or outlets, and no obex, so it was never registered,
// attached to, retained or given clocks.
inline bool object_isplain(const t_object *x)
{
    t_kivclass *c = object_class_unchecked(x);
    return c && !x->o_inlet && !x->o_outlet && c->c_obexoffset <= 0 && !c->c_tiny;
}
// Gives a plain object's memory back once its class's own freeing is done.
inline void object_free_plain(t_object *x)
{
    x->o_magic = 0;
    sysmem_freeptr(x);
}

// The "method_object" class: set once by method_object_initclass, before
// any thread but the main one runs; null until then.
extern t_kivclass *g_method_object_class;

// A method object added while its class is being built does not get the
// class's sticky method attributes at once: it records them in its outlet
// word, which a method object never otherwise uses, and is decorated the
// first time anything reads or changes its obex (object_obex_get settles
// it). True while x is a method object that still owes its decoration.
inline bool method_object_owes(t_object *x)
{
    return g_method_object_class && object_class_unchecked(x) == g_method_object_class &&
           std::atomic_ref<struct outlet *>(x->o_outlet).load(std::memory_order_acquire);
}
// Decorates a method object that owes it, exactly as adding it would have
// (sticky attribute clones, read-only tables, frozen when its class's
// registration froze it meanwhile); once, whichever thread asks first,
// the others waiting for it. Reads of the object made by the decoration
// itself see it as it stands.
void method_object_settle(t_object *x);
// Registration's freeze reaching a method object that owes its decoration:
// records that the decoration, once made, is to be frozen too. False when
// the object owes nothing (its obex is to be frozen now).
bool method_object_owed_freeze(t_object *x);
// Gives up what a method object about to be freed still owes, without
// decorating it.
void method_object_forgo(t_object *x);

// ---- The obex --------------------------------------------------------------

// A new obex (7 slots) with its field block; null when either cannot be had.
t_hashtab *obex_new();
// The field block of an obex; null for null or a table without one.
obex_fields *obex_fields_of(t_hashtab *obex);
// Whether objects of the class hear their own notifications from the start
// and get their obex only when something needs it (obex_hearself_lazily).
bool obex_hears_self_lazily(const t_kivclass *c);
// The field block of the object's obex; null when it has none.
obex_fields *object_obex_fields(void *x);
// The registration fields of the obex's field block: when none were made,
// a shared record of nulls that must never be written. Any thread.
obex_regfields *obex_reg(obex_fields *f);
// The registration fields, made now when there were none; null when they
// cannot be had. Any thread (the first record published wins).
obex_regfields *obex_reg_make(obex_fields *f);
// Adds delta to the retain count atomically; gives the new count.
int32_t obex_retain_add(obex_fields *f, int32_t delta);
// Where the object keeps its obex pointer: the address of the word, or
// null when objects of its class cannot have one.
t_hashtab **object_obex_slot(t_object *x);
// Makes the table read-only, and with it, once the object layer is
// complete, every table and obex reached through its entries (entries
// with flags of their own are passed over): what class registration does
// to a class's attribute and method tables. Null does nothing.
void obex_freeze_table(t_hashtab *table);

// ---- Start-up ----------------------------------------------------------------

// The object layer's "started" and "complete" flags (obex_init).
bool obex_isstarted();
bool obex_iscomplete();
// Makes the class name-space table (59 slots): 0, or -1.
long class_namespaces_init();
// Makes the free map (59 slots): 0, or -1.
long object_freemap_init();
// Makes and registers the "object_reference" class (nobox).
void object_reference_initclass();
// Makes and registers the "symobject" class (nobox).
void symobject_initclass();
// Test-only: sets the "started" and "complete" flags (tests put them back
// afterwards).
void obex_test_setflags(bool started, bool complete);

// object_alloc with extra bytes after the instance, in the same block: the
// block's last extra bytes are the caller's (the instance is the class's
// size, or a subclass's under construction). Null as object_alloc, or when
// the size overflows.
void *object_alloc_extra(t_kivclass *c, size_t extra);

// 1 while the object is being freed (it is in the free map).
long object_isbeingfreed(t_object *x);

// The inheritance slot of this thread: the subclass whose construction is
// under way, so that the superclass's new method allocates an instance of
// it (null when none). Set and restored by superclass construction.
t_kivclass *object_inheritance_get();
void object_inheritance_set(t_kivclass *c);

// ---- Seams --------------------------------------------------------------------
//
// The object layer reaches families that come later through these hooks.
// Each default is the safe "nothing there yet" answer noted beside it.
// Install on the main thread at start-up; tests restore the defaults after.
struct object_seams {
    // -- registry of named objects (defaults: the registry itself)
    // The reference release (object_release_canfree): 1 when the object may
    // be freed now.
    long (*release_canfree)(t_object *x);
    // object_unregister: -1 while the object stays registered.
    long (*unregister)(t_object *x);
    // -- attach and notify (defaults: the registry itself)
    // Tells the object's dependants (object_notify).
    void (*notify)(t_object *x, t_symbol *msg, void *data);
    // Detaches the object from the registered objects it is still attached
    // to (its obex's attach count and attached object).
    void (*detach_all)(t_object *x, obex_fields *f);
    // -- scheduler (defaults: the scheduler itself)
    // Takes the poll lock that guards freeing a box object that belongs to
    // a scheduler; a token for sched_unlock (null: nothing taken).
    void *(*sched_lock)(t_object *x);
    void (*sched_unlock)(void *token);
    // The scheduler the object owns (freed with it), or null.
    t_object *(*sched_owned)(t_object *x);
    // Purges the object's clocks (obex flag 0x10) from its scheduler and the
    // global one. (Queue elements, flag 0x20, are purged directly by
    // qelem_purgeowner.)
    void (*sched_purge)(t_object *x, t_ptr_int obexflags);
    // -- outlets, inlets and event contexts
    // Frees every outlet / every inlet of the object. Defaults: the outlet
    // family (outlet_freeall); an obex container heading the inlet list is
    // freed.
    void (*free_outlets)(t_object *x);
    void (*free_inlets)(t_object *x);
    // Sends a message out of an outlet. Default: outlet_anything.
    void (*outlet_anything)(t_object *outlet, t_symbol *s, long ac, t_atom *av);
    // The object reached by the first connection of the object's first
    // outlet (the owner when it is an inlet or outlet), or null. Default:
    // the outlet family (outlet_firstconnected).
    t_object *(*first_connected)(t_object *x);
    // Clears the object from this thread's event contexts. Default: the
    // event-context family itself.
    void (*eventcontext_clear)(t_object *x);
    // -- attributes (defaults: the attribute family itself)
    // Adds a clone of the attribute to the object (the attribute's
    // "object_clone", then object_addattr).
    void (*attr_addclone)(t_object *x, t_object *attr);
    // Marks a method object as overriding its superclass's: an attribute
    // "overridden" of type "long" with the value 1.
    void (*attr_overridden)(t_object *methodobj);
    // The value of an object attribute (the "patcher" attribute of the
    // patcher walk), or null.
    t_object *(*attr_getobj)(t_object *x, t_symbol *attrname);
    // The method that answers "get" + an attribute's name (object_attr_dumpout).
    method attr_dumpout;
    // An attribute's own attributes (attributes of attributes): the symbol
    // value of one (null when the attribute has none of that name), adding
    // one of type "symbol", deleting one.
    t_symbol *(*attrattr_getsym)(t_object *attr, t_symbol *name);
    void (*attrattr_addsym)(t_object *attr, t_symbol *name, t_symbol *value);
    void (*attrattr_delete)(t_object *attr, t_symbol *name);
    // -- patchers and dictionaries
    // The top patcher of a patcher. Default: the patcher interface
    // (interface_jpatcher_get_toppatcher; null while none is registered).
    t_object *(*patcher_toppatcher)(t_object *patcher);
    // The creation dictionary of the class from the atoms
    // (object_dictionary_fromnewargs), owned by the caller when *made is
    // set; null when none. Default: the creation-dictionary family itself.
    t_object *(*dictionary_fromnewargs)(t_object *patcher, t_kivclass *c, long ac, t_atom *av, long flags,
                                        bool *made);
};

// The installed seams; every member is callable (defaults included).
const object_seams &object_seams_get();
// Installs the seams (a null member keeps its default); null restores all
// defaults.
void object_set_seams(const object_seams *seams);

// ---- Older class-building calls and the object maker ------------------------

// While an install record is current: its file name and path id (0 for the
// program's own definitions); false when none is current or it names no
// file.
bool oldclass_current_install(t_symbol **filename, short *pathid);
// Removes a plug-in suffix (file type 'iLaX') from the name, in place.
void oldclass_strip_plugin_suffix(char *name, size_t size);
// The object maker's entry for the name, or null (also before the object
// maker exists). "anything" is not a name of its own.
t_messlist *objectmaker_find(t_symbol *name);
// Each name of the object maker with the creator a send of it reaches now
// without running any pending set-up: a legacy word's installed creator
// (null while none is), else its entry's function. For the tests that
// compare the maker before and after a set-up.
void objectmaker_creators(void (*fn)(t_symbol *name, void *creator, void *arg), void *arg);
// Builds the object maker: the legacy creation class "#N" through obj_new,
// its header copied into g_kiv_qnewobj, "#N" bound to it. Early start-up,
// main thread, after obex_init; a second call does nothing.
void objectmaker_init();

extern "C" {
// Early start-up: makes the object maker (and, later, the application object).
KIV_EXPORT void m_obj_init(void) KIV_NOEXCEPT;
}

#endif
