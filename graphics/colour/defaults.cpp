// The Object Defaults store. Each default is an attribute of the store
// (so the inspector edits a store like any object) whose attribute-
// attributes say what it is for and hold its value under "value". A
// change notifies the store's clients (the patchers) at once, or, inside
// an update transaction, is recorded and sent as one pass at its end:
// objects then move from the value before the first change to the last.
#include "graphics/colour/defaults.h"

#include <cstdio>
#include <string>

#include "graphics/colour/dynamiccolor.h"
#include "kernel/base/symcache.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "patcher/drawinghooks.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/classfactory.h"
#include "kiv/dictutil.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcherapi.h"
#include "kiv/rect.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"

namespace {

// A store keeps each default twice: as an attribute of the store itself, added by
// class_addattr_to, and as an entry in a two-level table. The table answers "which default has
// this class for this attribute" without building the joined name. Both ways lead to the same
// attribute object, so a value set through either is seen by both.
struct t_defaults {
    t_object ob;
    t_hashtab *classes;         // class name -> (attribute name -> default attribute), references
    t_atom_long intransaction;  // 1 while an update transaction is open
    t_hashtab *transaction;     // class name -> (attribute name -> Change block), or null
};

// One recorded change of a transaction: owns copies of both values.
struct Change {
    t_defaults_change c;
};

// Main thread; the class and the global store live for the run.
struct DefaultsModule {
    t_kivclass *klass = nullptr;
    // Made on demand by defaults_getinstance and cleared by defaults_free, so code here tests it
    // for null before use.
    t_defaults *global = nullptr;
    // Filled by defaults_register alone, with the value the class gave. Later edits go to the
    // store's attributes and leave this untouched, which is what lets defaultdefaults go back.
    t_dictionary *factory = nullptr;  // default attribute name -> the class's own default
};

DefaultsModule s_defs;

t_symbol *ps_value() { return KIV_SYM("value"); }
// Sent with a t_defaults_change as its data. The change and its atoms belong to defaults_attr_set
// and last only for that call, so a client that needs them later must copy them.
t_symbol *ps_changed() { return KIV_SYM("defaultvaluechanged"); }
// Sent without data: a client answers by calling defaults_update_transaction_object_apply for its
// objects, which reads the records from the store.
t_symbol *ps_transaction() { return KIV_SYM("defaultupdatetransaction"); }

// The cast holds because the class name is checked first and ob is the first member. Callers pass
// whatever an obex held or a caller gave, and treat null as "no store".
t_defaults *as_store(t_object *x)
{
    return x && object_classname(x) == KIV_SYM("defaults") ? reinterpret_cast<t_defaults *>(x) : nullptr;
}

// The flag goes on while the table is still empty, and the callers go on storing into it
// afterwards, so it does not mean that the contents are final.
t_hashtab *readonly_table(long slots)
{
    t_hashtab *t = hashtab_new(slots);
    if (t)
        hashtab_readonly(t, 1);
    return t;
}

// Gives the inspector's category. Only "jpatcher" is renamed; commontab_filter and make_default
// compare with the same "Patcher" symbol, so the three must change together.
t_symbol *category_of(t_symbol *classname) { return classname == KIV_SYM("jpatcher") ? KIV_SYM("Patcher") : classname; }

// Null stands for an empty list as well as for a failed allocation. Callers then set their count
// to 0, so that count and pointer agree. The caller frees the block.
t_atom *copy_atoms(long ac, const t_atom *av)
{
    if (ac <= 0 || !av)
        return nullptr;
    auto *out = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(sizeof(t_atom) * ac)));
    for (long i = 0; out && i < ac; ++i)
        out[i] = av[i];
    return out;
}

// The types must match as well as the values: an integer 1 and a float 1.0 count as different, so
// an object holding one is not taken to hold a default of the other. Two empty lists are equal.
bool same_atoms(long ac, const t_atom *av, long bc, const t_atom *bv)
{
    if (ac != bc)
        return false;
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) != atom_gettype(bv + i) || !atom_equal(av + i, bv + i))
            return false;
    return true;
}

// Getter of each default attribute: the value is not in the store's struct but in the attribute's
// own "value", so the store argument is unused.
t_kiv_err defaults_attr_get(t_defaults *, t_object *attr, long *ac, t_atom **av)
{
    return object_attr_getvalueof(attr, ps_value(), ac, av);
}

// Merges a change into the open transaction, one record for each class and attribute. With a
// default going from 1 to 2 and then from 2 to 3, the record ends as old 1, new 3: at the end an
// object still holding 1 gets 3. Copies are taken because the caller's atoms are gone once the
// setter returns.
void record_change(t_defaults *x, const t_defaults_change &c)
{
    void *found = nullptr;
    t_hashtab *table = nullptr;
    // The second level is made when the class has its first change, so an object whose class has
    // no table here can be passed over with one look-up.
    if (hashtab_lookup(x->transaction, c.classname, &found) == 0 && found) {
        table = static_cast<t_hashtab *>(found);
    } else if ((table = readonly_table(13))) {
        hashtab_flags(table, HASHTAB_FLAG_MEMORY);
        hashtab_store(x->transaction, c.classname, table);
    }
    if (!table)
        return;
    void *was = nullptr;
    if (hashtab_lookup(table, c.attrname, &was) == 0 && was) {
        // The value from before the first change stays the old one.
        auto *kept = static_cast<Change *>(was);
        // Only the new value is replaced. The previous copy belongs to the record and has to be
        // freed before its pointer is overwritten.
        sysmem_freeptr(kept->c.newatoms);
        kept->c.newatoms = copy_atoms(c.newcount, c.newatoms);
        kept->c.newcount = kept->c.newatoms ? c.newcount : 0;
        return;
    }
    auto *rec = reinterpret_cast<Change *>(sysmem_newptrclear(sizeof(Change)));
    if (!rec)
        return;
    // This copies the caller's pointers too. Both atom pointers are replaced by the record's own
    // copies just below, before the record is stored.
    rec->c = c;
    rec->c.oldatoms = copy_atoms(c.oldcount, c.oldatoms);
    rec->c.oldcount = rec->c.oldatoms ? c.oldcount : 0;
    rec->c.newatoms = copy_atoms(c.newcount, c.newatoms);
    rec->c.newcount = rec->c.newatoms ? c.newcount : 0;
    hashtab_storeflags(table, c.attrname, rec, HASHTAB_FLAG_MEMORY);
}

// Setter of each default attribute, reached whether the inspector, defaultdefaults or other code
// sets it. It tells the clients, or records the change, first and writes the new value last. While
// clients are being notified the store therefore still answers with the old value, and they must
// take the new one from the change.
t_kiv_err defaults_attr_set(t_defaults *x, t_object *attr, long ac, t_atom *av)
{
    long oc = 0;
    t_atom *ov = nullptr;
    // A default without a present value is left as it is: there would be no old value to compare
    // the objects with, so nothing is sent and nothing is written.
    if (object_attr_getvalueof(attr, ps_value(), &oc, &ov) != 0 || oc <= 0) {
        sysmem_freeptr(ov);
        return 0;
    }
    t_defaults_change c{};
    c.store = &x->ob;
    c.oldcount = oc;
    c.oldatoms = ov;
    // The two names come from attributes of the default, not from splitting its joined name, which
    // can be ambiguous: class "a_b" with "c" and class "a" with "b_c" both join to "a_b_c".
    c.attrname = object_attr_getsym(attr, KIV_SYM("attrname"));
    c.classname = object_attr_getsym(attr, KIV_SYM("classname"));
    c.newcount = ac;
    c.newatoms = av;
    c.defaultattrname = attr_getname(attr);
    // Both conditions are needed: when the transaction's table could not be made, the change goes
    // out at once instead of being lost.
    if (x->intransaction && x->transaction)
        record_change(x, c);
    else
        object_notify(x, ps_changed(), &c);
    // The value is written at once even inside a transaction; only the news to the clients waits.
    object_attr_setvalueof(attr, ps_value(), ac, av);
    sysmem_freeptr(ov);
    return 0;
}

// The default attribute of the pair, with its description.
t_object *make_default(t_symbol *classname, t_symbol *attrname, long ac, t_atom *av, t_symbol *label,
                       t_symbol *style, t_object *enumvals)
{
    const std::string name = std::string(classname->s_name) + "_" + attrname->s_name;
    using B = classbuild<t_defaults>;
    t_object *attr = attribute_new(name.c_str(), KIV_SYM("atom"), 0, B::getter<defaults_attr_get>(),
                                   B::setter<defaults_attr_set>());
    if (!attr)
        return nullptr;
    object_addattr_atoms(attr, "value", KIV_SYM("atom"), 0, ac, av);
    t_atom a;
    atom_setsym(&a, label ? label : KIV_SYM(""));
    object_addattr_atoms(attr, "label", KIV_SYM("symbol"), 0, 1, &a);
    if (style) {
        atom_setsym(&a, style);
        object_addattr_atoms(attr, "style", KIV_SYM("symbol"), 0, 1, &a);
    }
    atom_setsym(&a, classname);
    object_addattr_atoms(attr, "classname", KIV_SYM("symbol"), 0, 1, &a);
    atom_setsym(&a, attrname);
    object_addattr_atoms(attr, "attrname", KIV_SYM("symbol"), 0, 1, &a);
    if (enumvals) {
        long n = 0;
        t_atom *v = nullptr;
        if (object_attr_getvalueof(enumvals, KIV_SYM("enumvals"), &n, &v) == 0 && n > 0)
            object_addattr_atoms(attr, "enumvals", KIV_SYM("atom"), 0, n, v);
        sysmem_freeptr(v);
    }
    atom_setsym(&a, category_of(classname));
    object_addattr_atoms(attr, "category", KIV_SYM("symbol"), 0, 1, &a);
    if (category_of(classname) == KIV_SYM("Patcher"))
        object_addattr_parse(attr, "category_first", KIV_SYM("long"), 0, "1");
    return attr;
}

// Finds the class's table, making it only when make is true. Readers pass false, so asking about
// an unknown class leaves no empty table behind. Null can also mean that the allocation failed.
t_hashtab *class_table(t_defaults *x, t_symbol *classname, bool make)
{
    void *found = nullptr;
    if (hashtab_lookup(x->classes, classname, &found) == 0 && found)
        return static_cast<t_hashtab *>(found);
    if (!make)
        return nullptr;
    t_hashtab *t = readonly_table(13);
    if (t) {
        hashtab_flags(t, HASHTAB_FLAG_KEEP);
        hashtab_store(x->classes, classname, t);
    }
    return t;
}

// Takes over the attribute: if it cannot be added it is freed here, so a caller must not use it
// after the call. With a null argument nothing is freed and the result is 0.
t_kiv_err class_addattr_to(t_defaults *x, t_symbol *classname, t_object *attr)
{
    if (!x || !classname || !attr)
        return 0;
    t_symbol *attrname = object_attr_getsym(attr, KIV_SYM("attrname"));
    t_hashtab *t = class_table(x, classname, true);
    if (!t || object_addattr(x, attr) != 0) {
        object_free(attr);
        return -1;
    }
    // The table only refers to the attribute, which the store holds since object_addattr; hence
    // the keep flag.
    hashtab_storeflags(t, attrname, attr, HASHTAB_FLAG_KEEP);
    return 0;
}

// The records of a transaction own copies of both values.
void free_transaction(t_defaults *x)
{
    if (!x->transaction)
        return;
    long n = 0;
    t_symbol **classes = nullptr;
    hashtab_getkeys(x->transaction, &n, &classes);
    for (long i = 0; i < n; ++i) {
        void *t = nullptr;
        if (hashtab_lookup(x->transaction, classes[i], &t) != 0 || !t)
            continue;
        long m = 0;
        t_symbol **attrs = nullptr;
        hashtab_getkeys(static_cast<t_hashtab *>(t), &m, &attrs);
        for (long j = 0; j < m; ++j) {
            void *rec = nullptr;
            if (hashtab_lookup(static_cast<t_hashtab *>(t), attrs[j], &rec) == 0 && rec) {
                // The atom copies hang off the records and are not known to the tables, so they
                // are freed one by one before the tables go.
                sysmem_freeptr(static_cast<Change *>(rec)->c.oldatoms);
                sysmem_freeptr(static_cast<Change *>(rec)->c.newatoms);
            }
        }
        sysmem_freeptr(attrs);
    }
    sysmem_freeptr(classes);
    object_free(x->transaction);
    // Cleared so that a second call, or defaults_free after an ended transaction, finds nothing to
    // free.
    x->transaction = nullptr;
}

// ---- The store's messages ----------------------------------------------------------------------

void defaults_free(t_defaults *x)
{
    free_transaction(x);
    if (x->classes)
        object_free(x->classes);
    if (x == s_defs.global)
        s_defs.global = nullptr;
}

t_symbol *inspector_title(t_defaults *) { return symbol_tr(KIV_SYM("Object Defaults")); }
void inspector_color(t_defaults *, t_jrgba *c)
{
    if (c)
        *c = {0.9, 0.9, 0.9, 1.0};
}
void inspector_rect(t_defaults *, t_rect *r)
{
    if (!r)
        return;
    // Only the size is set; the position the caller put in the rectangle stays.
    r->width = 500.0;
    r->height = 400.0;
}
t_symbol *inspector_clueclass(t_defaults *) { return KIV_SYM("defaults"); }
long inspector_tabheight(t_defaults *) { return 30; }
t_symbol *inspector_tabextras(t_defaults *) { return KIV_SYM("@scrollmode 1 @tabcolor 0.9 0.9 0.9 1."); }
t_symbol *inspector_toolbarid(t_defaults *) { return KIV_SYM("defaultswindow"); }
void inspector_customize(t_defaults *, t_object *inspector)
{
    if (inspector)
        object_attr_setlong(inspector, KIV_SYM("name_width"), 240);
}
t_symbol *inspector_getcommontabname(t_defaults *) { return symbol_tr(KIV_SYM("Patcher")); }
long commontab_filter(t_object *attr)
{
    return attr && object_attr_getsym(attr, KIV_SYM("category")) == KIV_SYM("Patcher");
}
void *inspector_getcommontabfiltermethod(t_defaults *) { return reinterpret_cast<void *>(&commontab_filter); }
long command_enable(t_defaults *, t_symbol *) { return 1; }
void defaults_notify(t_defaults *, t_symbol *, t_symbol *, void *, void *) {}

template <typename Fn>
void each_default(t_defaults *x, Fn &&fn)
{
    long n = 0;
    t_symbol **classes = nullptr;
    hashtab_getkeys(x->classes, &n, &classes);
    for (long i = 0; i < n; ++i) {
        t_hashtab *t = class_table(x, classes[i], false);
        long m = 0;
        t_symbol **attrs = nullptr;
        if (t)
            hashtab_getkeys(t, &m, &attrs);
        for (long j = 0; j < m; ++j) {
            void *attr = nullptr;
            if (hashtab_lookup(t, attrs[j], &attr) == 0 && attr)
                fn(static_cast<t_object *>(attr));
        }
        sysmem_freeptr(attrs);
    }
    sysmem_freeptr(classes);
}

// Sets each value through the store by its joined name, not directly in the attribute's "value",
// so the setter runs and the objects holding the old default follow. It works for a patcher's own
// store too, as make_default gives its attributes the same names as the global ones.
void defaultdefaults(t_defaults *x)
{
    each_default(x, [x](t_object *attr) {
        long ac = 0;
        t_atom *av = nullptr;
        t_symbol *name = attr_getname(attr);
        if (s_defs.factory && dictionary_getatoms(s_defs.factory, name, &ac, &av) == 0 && ac > 0)
            object_attr_setvalueof(x, name, ac, av);
    });
}

// Gives this store its own default for the pair, starting from the global store's present value,
// which the user may have changed, not from the class's own. Does nothing if the global store has
// no such default or this store already has one, so an existing value is never overwritten.
void initnameddefault(t_defaults *x, t_symbol *classname, t_symbol *attrname)
{
    t_object *global = s_defs.global ? defaults_class_attr_get(&s_defs.global->ob, classname, attrname) : nullptr;
    if (!global || defaults_class_attr_get(&x->ob, classname, attrname))
        return;
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(global, ps_value(), &ac, &av);
    t_object *made = make_default(classname, attrname, ac, av, object_attr_getsym(global, KIV_SYM("label")),
                                  object_attr_getsym(global, KIV_SYM("style")), global);
    sysmem_freeptr(av);
    if (made)
        class_addattr_to(x, classname, made);
}

t_dictionary *createoverriddenprototype(t_defaults *x, t_kivclass *c)
{
    return defaults_createoverriddenprototype(&x->ob, c);
}

void *defaults_new_method(t_symbol *, long, t_atom *) { return defaults_new(); }

void defaults_initclass()
{
    if (s_defs.klass)
        return;
    auto b = classbuild<t_defaults>::make<defaults_new_method, defaults_free>("defaults");
    b.addmethod<inspector_title, A_CANT>("inspector_title");
    b.addmethod<inspector_color, A_CANT>("inspector_color");
    b.addmethod<inspector_rect, A_CANT>("inspector_rect");
    b.addmethod<inspector_clueclass, A_CANT>("inspector_clueclass");
    b.addmethod<inspector_tabheight, A_CANT>("inspector_tabheight");
    b.addmethod<inspector_tabextras, A_CANT>("inspector_tabextras");
    b.addmethod<inspector_toolbarid, A_CANT>("inspector_toolbarid");
    b.addmethod<inspector_customize, A_CANT>("inspector_customize");
    b.addmethod<inspector_getcommontabname, A_CANT>("inspector_getcommontabname");
    b.addmethod<inspector_getcommontabfiltermethod, A_CANT>("inspector_getcommontabfiltermethod");
    b.addmethod<command_enable, A_CANT>("command_enable");
    b.addmethod<defaultdefaults>("defaultdefaults");
    b.addmethod<initnameddefault, A_SYM, A_SYM>("initnameddefault");
    b.addmethod<createoverriddenprototype, A_CANT>("createoverriddenprototype");
    b.addmethod<defaults_notify, A_CANT>("notify");
    b.registerclass("nobox");
    s_defs.klass = b.klass();
    s_defs.factory = dictionary_new();
}

// A default held as an object (a dictionary, an atom array) would be shared
// with the class that owns it; such defaults are not offered.
bool holds_object(long ac, const t_atom *av)
{
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) == A_OBJ)
            return true;
    return false;
}

// Reads the object's present value and compares it, types included. If the read gives no atoms, it
// matches only an empty list.
bool same_value(t_object *x, t_symbol *attrname, long ac, const t_atom *av)
{
    long vc = 0;
    t_atom *vv = nullptr;
    object_attr_getvalueof(x, attrname, &vc, &vv);
    const bool same = same_atoms(vc, vv, ac, av);
    sysmem_freeptr(vv);
    return same;
}

void register_defaultname(t_kivclass *c, t_symbol *attrname)
{
    if (t_object *attr = c ? class_attr_get(c, attrname) : nullptr)
        defaults_register(c, attr);
}

}  // namespace

// ---- Stores ----------------------------------------------------------------------------------

t_object *defaults_new()
{
    // Makes the class if needed, so a store can be asked for before the start-up step has run.
    defaults_initclass();
    auto *x = static_cast<t_defaults *>(object_alloc(s_defs.klass));
    if (!x)
        return nullptr;
    // The fields are set before the check, because object_free runs defaults_free, which reads
    // them.
    x->classes = readonly_table(59);
    x->intransaction = 0;
    x->transaction = nullptr;
    if (!x->classes) {
        object_free(x);
        return nullptr;
    }
    object_attach_byptr_register(x, x, KIV_SYM("nobox"));
    return &x->ob;
}

extern "C" t_object *defaults_getinstance(void)
{
    if (!s_defs.global) {
        // Nothing is remembered on failure, so the next call tries again. The store is also
        // reachable through the symbol "defs".
        s_defs.global = as_store(defaults_new());
        if (s_defs.global)
            KIV_SYM("defs")->s_thing = &s_defs.global->ob;
    }
    return s_defs.global ? &s_defs.global->ob : nullptr;
}

extern "C" void defaults_startup(void)
{
    t_object *global = defaults_getinstance();
    t_object *attrs = nullptr;
    if (global && object_obex_lookup(global, KIV_SYM("attributes"), &attrs) == 0 && attrs)
        hashtab_readonly(reinterpret_cast<t_hashtab *>(attrs), 1);
}

extern "C" void defaults_shutdown(void) {}

// The defaults' attributes are fixed once every class that adds one has
// loaded.
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_GRAPHICS_DEFAULTS_STARTUP, defaults_startup);
KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_GRAPHICS_DEFAULTS, defaults_shutdown);

// Null for an object that is not a store, for a null name and for an unknown pair, so callers can
// chain it without checks of their own.
t_object *defaults_class_attr_get(t_object *store, t_symbol *classname, t_symbol *attrname)
{
    t_defaults *x = as_store(store);
    t_hashtab *t = x && classname && attrname ? class_table(x, classname, false) : nullptr;
    void *attr = nullptr;
    return t && hashtab_lookup(t, attrname, &attr) == 0 ? static_cast<t_object *>(attr) : nullptr;
}

// The first call for a pair makes the default and notes the class's value in the factory
// dictionary. A later call refreshes only the description and keeps the value, so registering
// again cannot undo a user's choice.
void defaults_register(t_kivclass *c, t_object *attr)
{
    t_defaults *g = as_store(defaults_getinstance());
    t_symbol *attrname = attr ? attr_getname(attr) : nullptr;
    if (!g || !c || !attrname)
        return;
    t_symbol *classname = class_nameget(c);
    t_symbol *label = object_attr_getsym(attr, KIV_SYM("label"));
    t_symbol *style = object_attr_getsym(attr, KIV_SYM("style"));
    if (t_object *known = defaults_class_attr_get(&g->ob, classname, attrname)) {
        // Only an empty label is filled in, with the class name added: "Color" of class "dial"
        // becomes "Color (dial)". Text beyond 511 characters is cut off.
        if (object_attr_getsym(known, KIV_SYM("label")) == KIV_SYM("")) {
            char text[512];
            std::snprintf(text, sizeof text, "%s (%s)", label ? label->s_name : "", classname->s_name);
            object_attr_setsym(known, KIV_SYM("label"), gensym(text));
        }
        if (style)
            object_attr_setsym(known, KIV_SYM("style"), style);
        object_attr_setsym(known, KIV_SYM("category"), category_of(classname));
        return;
    }
    if (object_attr_getlong(attr, KIV_SYM("nodefaultname")))
        return;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(attr, KIV_SYM("defaultname"), &ac, &av) != 0 || ac <= 0 || holds_object(ac, av)) {
        sysmem_freeptr(av);
        return;
    }
    t_object *made = make_default(classname, attrname, ac, av, label ? symbol_tr(label) : KIV_SYM(""), style,
                                  object_attr_get(attr, KIV_SYM("enumvals")) ? attr : nullptr);
    if (made) {
        // Done before class_addattr_to, which may free the attribute and with it the name used as
        // the key.
        dictionary_appendatoms(s_defs.factory, attr_getname(made), ac, av);
        class_addattr_to(g, classname, made);
    }
    sysmem_freeptr(av);
}

// ---- Reading and comparing ----------------------------------------------------------------

t_kiv_err defaults_attr_getvalueof(t_object *x, t_symbol *attrname, long *ac, t_atom **av, char *owned)
{
    if (owned)
        *owned = 0;
    if (!x || !attrname || !ac || !av)
        return -1;
    t_object *store = nullptr;
    if (object_obex_lookup(x, KIV_SYM("defaults"), &store) != 0 || !as_store(store)) {
        t_object *patcher = nullptr;
        store = nullptr;
        if (object_obex_lookup(x, KIV_SYM("#P"), &patcher) == 0 && patcher &&
            object_obex_lookup(patcher, KIV_SYM("defaults"), &store) != 0)
            store = nullptr;
    }
    t_object *global = s_defs.global ? &s_defs.global->ob : nullptr;
    if (!as_store(store))
        store = global;
    t_symbol *classname = object_classname(x);
    t_object *attr = defaults_class_attr_get(store, classname, attrname);
    // The fallback works for each attribute: a patcher's store that holds only "bgcolor" answers
    // for that one, and the other attributes still come from the global store.
    if (!attr && store != global)
        attr = defaults_class_attr_get(global, classname, attrname);
    *ac = 0;
    *av = nullptr;
    if (!attr || object_attr_getvalueof(attr, ps_value(), ac, av) != 0 || *ac <= 0) {
        sysmem_freeptr(*av);
        *av = nullptr;
        *ac = 0;
        return -1;
    }
    if (owned)
        *owned = 1;
    return 0;
}

// Also 0 when there is no default at all. The dynamic colours use the answer when reading a saved
// object: a colour equal to its default keeps following the theme.
long defaults_comparevalue(t_object *x, t_symbol *attrname)
{
    long ac = 0;
    t_atom *av = nullptr;
    char owned = 0;
    if (defaults_attr_getvalueof(x, attrname, &ac, &av, &owned) != 0)
        return 0;
    const bool same = same_value(x, attrname, ac, av);
    if (owned)
        sysmem_freeptr(av);
    return same ? 1 : 0;
}

// ---- Changes ------------------------------------------------------------------------------------

t_kiv_err defaults_setdefaultvalue(t_object *x, t_defaults_change *change)
{
    if (!x || !change || !change->attrname)
        return 0;
    // A colour that can follow the theme is not compared: its own entry says whether it follows or
    // is fixed, and applying that entry sets the colour again. The change's atoms are not used.
    if (object_attr_dynamiccolor_supported(x, change->attrname)) {
        object_attr_dynamiccolor_apply(x, change->attrname);
        return 0;
    }
    if (same_value(x, change->attrname, static_cast<long>(change->oldcount), change->oldatoms))
        object_attr_setvalueof(x, change->attrname, static_cast<long>(change->newcount), change->newatoms);
    return 0;
}

void defaults_update_transaction_begin(t_object *store)
{
    t_defaults *x = as_store(store);
    if (!x)
        return;
    x->intransaction = 1;
    // A table already there is kept, so a second begin loses no records. There is no count of
    // depth: the first end closes the transaction.
    if (!x->transaction)
        x->transaction = readonly_table(59);
}

// Called by clients while defaults_update_transaction_end notifies them; afterwards the records
// are gone and the call does nothing. Each record of the object's class is applied under the same
// rule as a single change.
t_kiv_err defaults_update_transaction_object_apply(t_object *store, t_object *x)
{
    t_defaults *s = as_store(store);
    void *found = nullptr;
    if (!s || !x || !s->transaction || hashtab_lookup(s->transaction, object_classname(x), &found) != 0 || !found)
        return 0;
    auto *t = static_cast<t_hashtab *>(found);
    long n = 0;
    t_symbol **keys = nullptr;
    hashtab_getkeys(t, &n, &keys);
    for (long i = 0; i < n; ++i) {
        void *rec = nullptr;
        if (hashtab_lookup(t, keys[i], &rec) == 0 && rec)
            defaults_setdefaultvalue(x, &static_cast<Change *>(rec)->c);
    }
    sysmem_freeptr(keys);
    return 0;
}

void defaults_update_transaction_end(t_object *store)
{
    t_defaults *x = as_store(store);
    if (!x)
        return;
    // The order matters: the clients read the records during this call, so the records may be
    // freed only after it.
    object_notify(x, ps_transaction(), nullptr);
    free_transaction(x);
    x->intransaction = 0;
}

t_dictionary *defaults_createoverriddenprototype(t_object *store, t_kivclass *c)
{
    t_defaults *x = as_store(store);
    if (!x || !c)
        return nullptr;
    // The user's defaults are written into a clone, so the class's own prototype stays as it was.
    t_dictionary *proto = class_cloneprototype(c);
    if (!proto)
        return nullptr;
    if (t_hashtab *t = class_table(x, class_nameget(c), false)) {
        long n = 0;
        t_symbol **keys = nullptr;
        hashtab_getkeys(t, &n, &keys);
        for (long i = 0; i < n; ++i) {
            void *attr = nullptr;
            long ac = 0;
            t_atom *av = nullptr;
            if (hashtab_lookup(t, keys[i], &attr) == 0 && attr &&
                object_attr_getvalueof(static_cast<t_object *>(attr), ps_value(), &ac, &av) == 0 && ac > 0) {
                // The class's entry is removed first, so the user's value takes its place. A
                // single atom is stored as a plain atom, a longer value such as a colour as a
                // list.
                dictionary_deleteentry(proto, keys[i]);
                if (ac == 1)
                    dictionary_appendatom(proto, keys[i], av);
                else
                    dictionary_appendatoms(proto, keys[i], ac, av);
            }
            sysmem_freeptr(av);
        }
        sysmem_freeptr(keys);
    }
    dictionary_readonly(proto, 1);
    return proto;
}

// ---- Start-up ---------------------------------------------------------------------------------

namespace {

// The class and the global store are there before the patchers read
// documents, and the patcher reaches them through its hooks.
void defaults_install()
{
    defaults_initclass();
    defaults_getinstance();
    jpatcher_set_defaults_hook(defaults_setdefaultvalue);
    jpatcher_set_defaults_hooks(register_defaultname, defaults_comparevalue, defaults_update_transaction_object_apply,
                                dynamiccolor_process_saved_attr_attributes);
    jpatcher_set_defaultvalue_hook(defaults_attr_getvalueof);
}

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_GRAPHICS_DEFAULTS, defaults_install);
