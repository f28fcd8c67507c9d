// Attribute changes as undoable steps: attributes of boxes, patch cords and
// the objects in boxes ("setattr"), of the patcher itself
// ("setpatcherattr"), of a named object ("setglobalattr", not undoable),
// of a parameter ("setparameterattr", found by its long name), and the reset of boxes to their
// default values ("setdefaults"). Every recorded change is a "setattr"
// (or "setpatcherattr") with the value and the target's moniker; within
// one step the undo list keeps a target's first value and the do list its
// last. No attribute is a style attribute until the styles layer comes, so
// every recorded inherit code is -1.
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/psyms.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

// Symbols are interned, so the code below compares them by pointer instead of by text. A new
// message or attribute name that is tested with == belongs here, so that it goes through gensym
// once.
struct AttrSyms {
    t_symbol *setattr = sym("setattr");
    t_symbol *setpatcherattr = sym("setpatcherattr");
    t_symbol *setglobalattr = sym("setglobalattr");
    t_symbol *patcherattrchange = sym("patcherattrchange");
    t_symbol *setparameterattr = sym("setparameterattr");
    t_symbol *parameterattrchange = sym("parameterattrchange");
    t_symbol *parameter_longname = sym("parameter_longname");
    t_symbol *setdefaults = sym("setdefaults");
    t_symbol *style = sym("style");
    t_symbol *parentstyle = sym("parentstyle");
    // Not called plain default because that is a C++ keyword.
    t_symbol *defaultattr = sym("default");
    t_symbol *fontsize = sym("fontsize");
    t_symbol *fontname = sym("fontname");
    t_symbol *fontface = sym("fontface");
};

// The table is a function-local static, so gensym first runs when a call needs a symbol and not
// during the program's static initialization. Later calls return the same table.
const AttrSyms &asyms()
{
    static const AttrSyms s;
    return s;
}

// A count may arrive as a float as well as an integer. The readers convert it with atom_getlong
// and then check its range against the list length.
bool is_count(const t_atom *a) { return atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT; }

// A "setattr" list: name, inherit code, value count n, n values, targets.
struct SetattrList {
    t_symbol *name = nullptr;
    long inherit = -1;
    long count = 0;
    // Both pointers lead into the list that was parsed. Nothing is copied or owned here, so a
    // SetattrList is valid only as long as that list's block is.
    t_atom *values = nullptr;
    long ntargets = 0;
    t_atom *targets = nullptr;
};

// Accepts a list only if at least one target is left after the values. For fontsize, -1, 1, 12,
// T1, T2 the length is 6 and n is 1, so the values start at index 3, there are 6 - 3 - 1 = 2
// targets and they start at index 4.
bool read_setattr(long ac, t_atom *av, SetattrList &l)
{
    if (ac < 4 || !av || atom_gettype(av) != A_SYM || !is_count(av + 2))
        return false;
    l.name = atom_getsym(av);
    t_atom_long n = atom_getlong(av + 2);
    // The bound is ac - 4 and not ac - 3 because one atom must remain for a target. Checking n
    // before the narrowing casts also keeps count and ntargets within the length of the list.
    if (!l.name || l.name == psyms().empty || n < 0 || n > ac - 4)
        return false;
    l.inherit = static_cast<long>(atom_getlong(av + 1));
    l.count = static_cast<long>(n);
    l.values = av + 3;
    l.ntargets = ac - 3 - l.count;
    l.targets = av + 3 + l.count;
    return true;
}

// The atoms of a "setattr" list, the value copied with its objects cloned
// and the target given as its moniker (taken over).
t_atom *setattr_atoms(t_symbol *name, long inherit, long count, const t_atom *values, const t_atom &moniker,
                      long *size)
{
    *size = count + 4;
    auto *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(*size) * sizeof(t_atom)));
    // On failure the moniker has not been taken over, so the caller still has to release it. Once
    // a block is returned, the moniker belongs to that block.
    if (!av)
        return nullptr;
    atom_setsym(av, name);
    atom_setlong(av + 1, inherit);
    atom_setlong(av + 2, count);
    invocation_copyatoms(count, values, av + 3);
    // The single target is the last atom. A value of 4 atoms gives a block of 8, with the moniker
    // at index 7.
    av[3 + count] = moniker;
    return av;
}

// For a moniker that never made it into a recorded list. Don't call it after setattr_atoms has
// succeeded, since the list then holds the same object.
void release_moniker(t_atom &m)
{
    if (auto *o = static_cast<t_object *>(atom_getobj(&m)))
        object_free(o);
}

// Whether two target atoms name the same box or cord.
bool same_target(t_object *patcher, const t_atom *a, const t_atom *b)
{
    // Two object atoms are compared through the patcher, because different moniker objects can
    // stand for one box. Two symbols are compared by pointer, and an object never equals a symbol.
    if (atom_gettype(a) == A_OBJ && atom_gettype(b) == A_OBJ)
        return jpatcher_comparemonikers(patcher, static_cast<t_object *>(atom_getobj(a)),
                                        static_cast<t_object *>(atom_getobj(b))) != 0;
    return atom_gettype(a) == A_SYM && atom_gettype(b) == A_SYM && atom_getsym(a) == atom_getsym(b);
}

// The cast of the invocation's target is provisional. The pointer is used only if controller_is
// confirms it, otherwise the result is null.
t_jpatchercontroller *owner_of(t_invocation *x)
{
    auto *c = reinterpret_cast<t_jpatchercontroller *>(x ? x->target : nullptr);
    return controller_is(c) ? c : nullptr;
}

// Runs "setattr" with the list made of the parts.
t_kiv_err run_setattr(t_jpatchercontroller *c, t_symbol *name, long inherit, long count, const t_atom *values,
                      long ntargets, const t_atom *targets)
{
    if (count < 0 || ntargets < 0)
        return KIV_ERR_GENERIC;
    // Three leading atoms (name, inherit code, count) plus values and targets, so 4 values for 2
    // targets make 9 atoms. With no targets the list is still built, but read_setattr then rejects
    // it.
    long size = count + ntargets + 3;
    auto *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(size) * sizeof(t_atom)));
    if (!av)
        return KIV_ERR_GENERIC;
    atom_setsym(av, name);
    atom_setlong(av + 1, inherit);
    atom_setlong(av + 2, count);
    // Values and targets are copied atom by atom without cloning their objects, which stay with
    // the caller. That is why only the block itself is freed after the call.
    for (long i = 0; i < count; ++i)
        av[3 + i] = values[i];
    for (long i = 0; i < ntargets; ++i)
        av[3 + count + i] = targets[i];
    // Freeing the list right afterwards works because the undo and do records are not made from
    // it: they are built from values read back from the target.
    t_kiv_err err = jpatchercontroller_setattr_imp(c, asyms().setattr, size, av);
    sysmem_freeptr(av);
    return err;
}

// ---- setpatcherattr -------------------------------------------------------------------------

t_kiv_err setpatcherattr_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    // The list is the attribute name, the value count n and n values. It has no targets, as the
    // target is always the controller's own patcher, so n may use everything after the first two
    // atoms.
    if (ac < 2 || !av || atom_gettype(av) != A_SYM || !is_count(av + 1))
        return KIV_ERR_GENERIC;
    t_symbol *name = atom_getsym(av);
    t_atom_long n = atom_getlong(av + 1);
    if (!name || n < 0 || n > ac - 2)
        return KIV_ERR_GENERIC;
    // Undo and redo run this same function. Recording must be off then, or replaying a step would
    // write new entries into the history.
    bool recording = !controller_replaying(c);
    if (recording) {
        // The transaction has to be open before the first save, because
        // jpatchercontroller_savepatcherattr refuses to work without a current command. The old
        // value is saved before the change and the new one after it.
        jpatchercontroller_begintransaction_localized(c, asyms().patcherattrchange);
        jpatchercontroller_savepatcherattr(c, 0, name);
    }
    object_attr_setvalueof_ext(c->patcher, name, static_cast<long>(n), av + 2);
    // Sent during replay too, so listeners hear of an undone or redone change as they do of the
    // first one.
    object_notify(c->patcher, asyms().patcherattrchange, name);
    if (recording) {
        jpatchercontroller_savepatcherattr(c, 1, name);
        jpatchercontroller_endtransaction(c);
    }
    return KIV_ERR_NONE;
}

// ---- setglobalattr -----------------------------------------------------------------------------

// The object registered under the name changes; nothing is recorded, so
// the step leaves no undo entry.
t_kiv_err setglobalattr_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    if (ac < 3 || !av || atom_gettype(av) != A_SYM || atom_gettype(av + 1) != A_SYM || !is_count(av + 2))
        return KIV_ERR_GENERIC;
    t_symbol *name = atom_getsym(av);
    t_atom_long n = atom_getlong(av + 2);
    if (!name || name == psyms().empty || n < 0 || n > ac - 3)
        return KIV_ERR_GENERIC;
    // The target is whatever object is bound to the symbol at this moment. A name with nothing
    // bound to it, or bound to an object that is no longer valid, ends the call before a
    // transaction is opened.
    t_object *target = name->s_thing;
    if (!target || object_isnogood(target))
        return KIV_ERR_GENERIC;
    // Replaying opens nothing: a transaction begun inside an undo could
    // reopen the step below it.
    bool recording = !controller_replaying(c);
    if (recording)
        jpatchercontroller_begintransaction(c, "setglobalattr");
    object_attr_setvalueof(target, atom_getsym(av + 1), static_cast<long>(n), av + 3);
    if (recording)
        jpatchercontroller_endtransaction(c);
    return KIV_ERR_NONE;
}

// ---- setparameterattr --------------------------------------------------------------------------

// The parameter object of the long name in the controller's patcher tree:
// the companion of the object the hub names; null for an unknown name.
t_object *parameter_of(t_jpatchercontroller *c, t_symbol *longname)
{
    t_object *found = parameter_api_box_fromparamname(c->patcher, longname);
    if (!found)
        return nullptr;
    // The hub may name either a box or an object without one. If the found object reports a
    // patcher it is a box, and the parameter belongs to the object inside it; otherwise the found
    // object is itself the owner.
    t_object *owner = jpatcher_is(jbox_get_patcher(found)) ? jbox_get_object(found) : found;
    return owner ? object_parameter_getparameter(owner) : nullptr;
}

// A list: the long name, the attribute, the value count n and n values.
// The undo entry names the parameter by its long name as it is after the
// change, so a rename undoes (found under the new name) and redoes (found
// again under the old one).
t_kiv_err setparameterattr_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    if (ac < 3 || !av || atom_gettype(av) != A_SYM || atom_gettype(av + 1) != A_SYM || !is_count(av + 2))
        return KIV_ERR_GENERIC;
    t_symbol *longname = atom_getsym(av);
    t_symbol *attr = atom_getsym(av + 1);
    t_atom_long n = atom_getlong(av + 2);
    if (!attr || attr == psyms().empty || n < 0 || n > ac - 3)
        return KIV_ERR_GENERIC;
    t_object *param = parameter_of(c, longname);
    if (!param)
        return KIV_ERR_GENERIC;
    long count = static_cast<long>(n);
    // A replay only sets the value. Both list entries already exist from the first run, and each
    // carries the long name under which the parameter can be found at that point.
    if (controller_replaying(c)) {
        object_attr_setvalueof(param, attr, count, count ? av + 3 : nullptr);
        return KIV_ERR_NONE;
    }
    jpatchercontroller_begintransaction_localized(c, asyms().parameterattrchange);
    long oc = 0;
    t_atom *ov = nullptr;
    // The old value must be read before the change. If it can't be read, the undo entry is written
    // with a count of 0.
    if (object_attr_getvalueof(param, attr, &oc, &ov) != 0)
        oc = 0;
    object_attr_setvalueof(param, attr, count, count ? av + 3 : nullptr);
    // Read again after the change because the attribute just set may be the long name itself.
    // Renaming A to B records B, parameter_longname, 1, A for undo and A, parameter_longname, 1, B
    // for redo.
    t_symbol *after = object_attr_getsym(param, asyms().parameter_longname);
    auto *undo = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(oc + 3) * sizeof(t_atom)));
    if (undo) {
        atom_setsym(undo, after && after != psyms().empty ? after : longname);
        atom_setsym(undo + 1, attr);
        atom_setlong(undo + 2, oc);
        invocation_copyatoms(oc, ov, undo + 3);
        controller_record(c, controller_undolist(c), 0, asyms().setparameterattr, oc + 3, undo, nullptr, nullptr);
    }
    auto *redo = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(count + 3) * sizeof(t_atom)));
    if (redo) {
        // The incoming list already has the form of the redo entry, with the long name from before
        // the change, so it is copied whole: three leading atoms and count values.
        invocation_copyatoms(count + 3, av, redo);
        controller_record(c, controller_dolist(c), 0, asyms().setparameterattr, count + 3, redo, nullptr, nullptr);
    }
    sysmem_freeptr(ov);
    jpatchercontroller_endtransaction(c);
    return KIV_ERR_NONE;
}

// ---- setdefaults -------------------------------------------------------------------------------

void reset_style(t_jpatchercontroller *c, t_atom *box)
{
    // Both style attributes are set to the empty symbol, each by its own "setattr" run. They join
    // one undo step through the transaction that jpatchercontroller_setdefaults holds open.
    t_atom empty;
    atom_setsym(&empty, psyms().empty);
    run_setattr(c, asyms().style, 0, 1, &empty, 1, box);
    run_setattr(c, asyms().parentstyle, 0, 1, &empty, 1, box);
}

// An attribute changed from its default gets the default again.
void reset_attribute(t_jpatchercontroller *c, t_object *box, t_atom *boxatom, t_symbol *name)
{
    // Three kinds of attribute are left alone: those object_attr_jboxattr reports as belonging to
    // the box itself, those without a default, and those not marked as changed. Skipping the
    // unchanged ones also keeps needless entries out of the undo step.
    if (object_attr_jboxattr(box, name) || !object_attr_hasdefault(box, name) || !object_attr_getdirty(box, name))
        return;
    long ac = 0;
    t_atom *av = nullptr;
    // The default is itself stored as an attribute of the attribute, under "default". It goes
    // through run_setattr and not straight to the box, so that the reset is recorded and can be
    // undone.
    if (object_attr_attr_getvalueof(box, name, asyms().defaultattr, &ac, &av) == 0 && ac > 0 && av)
        run_setattr(c, name, -1, ac, av, 1, boxatom);
    else
        bug("%s: %s attr uses defaultname, no longer supported", object_classname(box)->s_name, name->s_name);
    sysmem_freeptr(av);
}

void setdefaults_box(t_jpatchercontroller *c, t_atom *boxatom, long keepstyle)
{
    t_object *box = jpatcher_resolve_boxatom(controller_patcher(c), boxatom);
    if (!box)
        return;
    long n = 0;
    t_symbol **names = nullptr;
    if (object_attr_getnames(box, &n, &names) != 0)
        return;
    // The style is cleared before the loop, so the changed marks tested in reset_attribute are
    // read after the style change has taken effect. Boxes without a style attribute skip this.
    if (!keepstyle && object_attr_get(box, asyms().style))
        reset_style(c, boxatom);
    for (long i = 0; i < n; ++i) {
        // With keepstyle set, both style attributes must be passed over here as well, or the loop
        // would reset them like any other changed attribute.
        if (keepstyle && (names[i] == asyms().parentstyle || names[i] == asyms().style))
            continue;
        reset_attribute(c, box, boxatom, names[i]);
    }
    sysmem_freeptr(names);
}

t_kiv_err unbuilt_dependency(t_jpatchercontroller *, t_symbol *, long, t_atom *) { return KIV_ERR_GENERIC; }

}  // namespace

// Undo entries are stored as a message name and atoms, so the names bound here must match the
// symbols given to controller_record. A renamed message could no longer be replayed from entries
// that use the old name.
void controller_addattrmessages(t_kivclass *k)
{
    classbuild<t_jpatchercontroller> b(k);
    b.addmethod<jpatchercontroller_setattr_imp>("setattr");
    b.addmethod<setpatcherattr_imp>("setpatcherattr");
    b.addmethod<setglobalattr_imp>("setglobalattr");
    b.addmethod<setparameterattr_imp>("setparameterattr");
    // The patcher's dependencies are recorded by other means; these stay
    // for the histories that name them.
    for (const char *name : {"adddependency", "setdependency", "removedependency", "restoredependencies"})
        b.addmethod<unbuilt_dependency>(name);
}

// ---- "setattr" -------------------------------------------------------------------------------

namespace {

// The rectangles of the targets that are boxes, into the list.
void save_box_rects(t_jpatchercontroller *c, t_linklist *list, long ntargets, const t_atom *targets)
{
    for (long i = 0; i < ntargets && list; ++i) {
        // Patch cords are valid "setattr" targets but have no rectangle. They, and targets that no
        // longer resolve, are passed over.
        t_object *target = controller_resolve(c, targets + i);
        if (!target || !jpatcher_is(jbox_get_patcher(target)))
            continue;
        t_atom box;
        atom_setobj(&box, target);
        jpatchercontroller_dosaveboxrects(c, list, psyms().patching_rect, 1, &box);
        jpatchercontroller_dosaveboxrects(c, list, psyms().presentation_rect, 1, &box);
    }
}

}  // namespace

// One function serves the first run and its replay. A first run saves old values, applies the
// change and saves the new ones; a replay only applies the list. Either way an unresolved target
// is skipped and the others still change.
t_kiv_err jpatchercontroller_setattr_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    SetattrList l;
    if (!read_setattr(ac, av, l))
        return KIV_ERR_GENERIC;
    bool recording = !controller_replaying(c);
    // A box sizes itself for a new font: its rectangles are restored after
    // the font (the undo list runs from its front, where each record goes).
    const bool resizes = l.name == asyms().fontsize || l.name == asyms().fontname || l.name == asyms().fontface;
    if (recording) {
        // Inside a caller's transaction the caller's name stands.
        jpatchercontroller_begintransaction(c, "setattr");
        // The old rectangles must be read before the font changes. Being recorded first, they end
        // up behind the font in the undo list, so undo sets the font, lets the box resize, and
        // then puts the old rectangles back.
        if (resizes)
            save_box_rects(c, controller_undolist(c), l.ntargets, l.targets);
        jpatchercontroller_saveattr(c, 0, l.ntargets, l.targets, l.name);
    }
    // Each target is resolved anew, since in a replay the atoms are monikers stored earlier and
    // not live boxes.
    for (long i = 0; i < l.ntargets; ++i) {
        t_object *target = controller_resolve(c, l.targets + i);
        if (!target)
            continue;
        // Only undo and redo select what they change; a direct change leaves the selection alone.
        if (!recording)
            controller_select(c, target);
        object_attr_setvalueof_ext(target, l.name, l.count, l.values);
    }
    if (recording) {
        // The new value is read back from the target and not taken from the list, so redo stores
        // what the object actually kept. The rectangles follow it, as the box has sized itself by
        // now.
        jpatchercontroller_saveattr(c, 1, l.ntargets, l.targets, l.name);
        if (resizes)
            save_box_rects(c, controller_dolist(c), l.ntargets, l.targets);
        jpatchercontroller_endtransaction(c);
    }
    return KIV_ERR_NONE;
}

// Two entries match when attribute and targets agree; values and inherit codes are ignored. Font
// sizes 12 and 14 for the same box therefore match and can be merged. Targets are compared by
// position, so A, B doesn't match B, A.
long jpatchercontroller_match_setattr_invocation(t_invocation *existing, t_invocation *incoming)
{
    t_symbol *msg = asyms().setattr;
    if (!existing || !incoming || existing->message != msg || incoming->message != msg || existing->count <= 2 ||
        incoming->count <= 2)
        return 0;
    SetattrList a, b;
    if (!read_setattr(static_cast<long>(existing->count), existing->atoms, a) ||
        !read_setattr(static_cast<long>(incoming->count), incoming->atoms, b) || a.name != b.name ||
        a.ntargets != b.ntargets)
        return 0;
    t_jpatchercontroller *c = owner_of(incoming);
    t_object *patcher = c ? c->patcher : nullptr;
    for (long i = 0; i < a.ntargets; ++i)
        if (!same_target(patcher, a.targets + i, b.targets + i))
            return 0;
    return 1;
}

// The key must agree with the one merge_in_place looks up. It covers the attribute and the targets
// but not the value, so successive values of one attribute on one box share a key.
t_symbol *jpatchercontroller_hash_setattr_invocation(t_invocation *x)
{
    SetattrList l;
    t_jpatchercontroller *c = owner_of(x);
    if (!c || x->count < 3 || !read_setattr(static_cast<long>(x->count), x->atoms, l))
        return nullptr;
    return controller_key(c, l.name, l.ntargets, l.targets);
}

// The attribute name is enough to compare, as the target is always the controller's patcher.
long jpatchercontroller_match_setpatcherattr_invocation(t_invocation *existing, t_invocation *incoming)
{
    t_symbol *msg = asyms().setpatcherattr;
    return existing && incoming && existing->message == msg && incoming->message == msg && existing->count > 0 &&
                   incoming->count > 0 && atom_getsym(existing->atoms) == atom_getsym(incoming->atoms)
               ? 1
               : 0;
}

// ---- Recording ------------------------------------------------------------------------------

namespace {

// A change of a target this step already recorded in the list, found
// without building the invocation a merge would free again: the undo list
// keeps its oldest value (true, nothing to do); the do list takes the
// newest value in place of the old (true once taken). False when the step
// holds none for the target.
bool merge_in_place(t_jpatchercontroller *c, bool doflag, t_symbol *attr, t_object *target, t_atom *targetatom)
{
    t_hashtab *table = doflag ? c->command->docoalesce : c->command->undocoalesce;
    void *found = nullptr;
    // The lookup passes the live object while the recorded entry holds a moniker, so this relies
    // on controller_key giving both forms the same key.
    if (!table || hashtab_lookup(table, controller_key(c, attr, 1, targetatom), &found) != 0 || !found)
        return false;
    auto *e = static_cast<t_invocation *>(found);
    SetattrList l;
    // A hit in the table is only a candidate. Message, attribute, single target and the resolved
    // object are checked again before the entry is trusted to be the one for this target.
    if (e->message != asyms().setattr || !read_setattr(static_cast<long>(e->count), e->atoms, l) ||
        l.name != attr || l.ntargets != 1 || controller_resolve(c, l.targets) != target)
        return false;
    if (!doflag)
        return true;
    long vc = 0, size = 0;
    t_atom *vv = nullptr;
    // If the new value can't be read, or its list can't be built below, the existing entry stays
    // untouched. True is still returned, so the caller adds no second entry for the target.
    if (object_attr_getvalueof_ext(target, attr, &vc, &vv) != 0)
        return true;
    // The moniker is carried over as a plain atom copy, so the old and new blocks briefly share
    // one object. It must not be freed with the old values.
    t_atom *av = setattr_atoms(attr, -1, vc, vv, *l.targets, &size);
    sysmem_freeptr(vv);
    if (!av)
        return true;
    // The old value's objects go with the old block; the moniker moved.
    for (long i = 0; i < l.count; ++i)
        if (atom_gettype(l.values + i) == A_OBJ)
            if (auto *o = static_cast<t_object *>(atom_getobj(l.values + i)))
                object_free(o);
    // This has to come after the loop, because l.values points into this block.
    sysmem_freeptr(e->atoms);
    e->atoms = av;
    e->count = size;
    return true;
}

void save_one(t_jpatchercontroller *c, bool doflag, t_atom *targetatom, t_symbol *attr)
{
    t_object *target = controller_resolve(c, targetatom);
    if (!target)
        return;
    t_atom resolved;
    atom_setobj(&resolved, target);
    // Tried before a moniker is made, so repeated changes within a step, such as a dragged value,
    // need no new moniker or invocation.
    if (merge_in_place(c, doflag, attr, target, &resolved))
        return;
    t_atom moniker;
    if (!controller_moniker(c, target, &moniker))
        return;
    long vc = 0, size = 0;
    t_atom *vv = nullptr;
    // From here until setattr_atoms succeeds the moniker belongs to this function, and each early
    // return has to release it.
    if (object_attr_getvalueof_ext(target, attr, &vc, &vv) != 0) {
        release_moniker(moniker);
        return;
    }
    t_atom *av = setattr_atoms(attr, -1, vc, vv, moniker, &size);
    sysmem_freeptr(vv);
    if (!av) {
        release_moniker(moniker);
        return;
    }
    controller_record(c, doflag ? controller_dolist(c) : controller_undolist(c), UNDO_COALESCE_DOLIST,
                      asyms().setattr, size, av, jpatchercontroller_match_setattr_invocation,
                      jpatchercontroller_hash_setattr_invocation);
}

}  // namespace

// ---- The exported calls ------------------------------------------------------------------------

extern "C" t_kiv_err jpatchercontroller_saveattr(t_jpatchercontroller *c, long doflag, long count, t_atom *targets,
                                                 t_symbol *attr) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // A current command is required, so a transaction must be open before this is called.
    if (!controller_is(c) || !c->command || count <= 0 || !targets || !attr)
        return KIV_ERR_GENERIC;
    // Every target gets its own entry: a change to 3 boxes leaves up to 3 entries with one target
    // each. A later change to just one of them can then merge with its own entry.
    for (long i = 0; i < count; ++i)
        save_one(c, doflag != 0, targets + i, attr);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatchercontroller_savepatcherattr(t_jpatchercontroller *c, long doflag, t_symbol *attr) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || !c->command || !attr)
        return KIV_ERR_GENERIC;
    long vc = 0;
    t_atom *vv = nullptr;
    // An attribute that can't be read leaves nothing to record, and this doesn't count as an
    // error.
    if (object_attr_getvalueof_ext(c->patcher, attr, &vc, &vv) != 0)
        return KIV_ERR_NONE;
    auto *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(vc + 2) * sizeof(t_atom)));
    if (av) {
        atom_setsym(av, attr);
        atom_setlong(av + 1, vc);
        invocation_copyatoms(vc, vv, av + 2);
        // The block is handed over with the entry and isn't freed here, while the value read from
        // the patcher is. No hash function is given, so entries are compared by the match function
        // alone.
        controller_record(c, doflag ? controller_dolist(c) : controller_undolist(c), UNDO_COALESCE_DOLIST,
                          asyms().setpatcherattr, vc + 2, av, jpatchercontroller_match_setpatcherattr_invocation,
                          nullptr);
    }
    sysmem_freeptr(vv);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatchercontroller_setattr(t_jpatchercontroller *c, long count, t_atom *targets, t_symbol *attr,
                                                long inherit, long valuecount, t_atom *values) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || count <= 0 || !targets || !attr || valuecount < 0 || (valuecount > 0 && !values))
        return KIV_ERR_GENERIC;
    return run_setattr(c, attr, inherit, valuecount, values, count, targets);
}

extern "C" t_kiv_err jpatchercontroller_setcolorattr(t_jpatchercontroller *c, long count, t_atom *targets,
                                                     t_symbol *attr, long inherit, t_jrgba *color) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!color)
        return KIV_ERR_GENERIC;
    // The atoms can live on the stack, as run_setattr copies them into its own list.
    t_atom rgba[4];
    attrdecl_jrgba_to_atoms(color, rgba);
    return jpatchercontroller_setattr(c, count, targets, attr, inherit, 4, rgba);
}

extern "C" t_kiv_err jpatchercontroller_dictionary_setattr(t_jpatchercontroller *c, t_symbol *prefix,
                                                           t_dictionary *d, long inherit, long count,
                                                           t_atom *targets) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || !prefix || !d)
        return KIV_ERR_NONE;
    long n = 0;
    t_symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &n, &keys) != 0)
        return KIV_ERR_NONE;
    for (long i = 0; i < n; ++i) {
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(d, keys[i], &ac, &av) != 0)
            continue;
        // Prefix and key are joined with an underscore, so prefix "a" and key "b" set the
        // attribute "a_b".
        std::string name = std::string(prefix->s_name) + "_" + keys[i]->s_name;
        // Each key is a separate "setattr" with its own transaction. A caller who wants all keys
        // in one undo step must hold a transaction open around this call.
        jpatchercontroller_setattr(c, count, targets, sym(name.c_str()), inherit, ac, av);
    }
    dictionary_freekeys(d, n, keys);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatchercontroller_setpatcherattr(t_jpatchercontroller *c, t_symbol *attr, long count,
                                                       t_atom *values) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || !attr || count < 0 || (count > 0 && !values))
        return KIV_ERR_GENERIC;
    auto *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(count + 2) * sizeof(t_atom)));
    if (!av)
        return KIV_ERR_GENERIC;
    atom_setsym(av, attr);
    atom_setlong(av + 1, count);
    // The values are copied without cloning their objects, so the caller keeps them and only the
    // block is freed.
    for (long i = 0; i < count; ++i)
        av[2 + i] = values[i];
    t_kiv_err err = setpatcherattr_imp(c, asyms().setpatcherattr, count + 2, av);
    sysmem_freeptr(av);
    return err;
}

extern "C" t_kiv_err jpatchercontroller_setparameterattr(t_jpatchercontroller *c, t_symbol *longname, t_symbol *attr,
                                                         long count, t_atom *values) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || !longname || !attr || count < 0 || (count > 0 && !values))
        return KIV_ERR_GENERIC;
    auto *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(count + 3) * sizeof(t_atom)));
    if (!av)
        return KIV_ERR_GENERIC;
    atom_setsym(av, longname);
    atom_setsym(av + 1, attr);
    atom_setlong(av + 2, count);
    for (long i = 0; i < count; ++i)
        av[3 + i] = values[i];
    // An unknown long name is found out here and comes back as an error, before any transaction is
    // opened.
    t_kiv_err err = setparameterattr_imp(c, asyms().setparameterattr, count + 3, av);
    sysmem_freeptr(av);
    return err;
}

extern "C" t_kiv_err jpatchercontroller_setdefaults(t_jpatchercontroller *c, long count, t_atom *boxes,
                                                    long keepstyle) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c))
        return KIV_ERR_GENERIC;
    // This outer transaction gathers the many "setattr" runs of all boxes into one undo step. It
    // must be closed on every path, which is why setdefaults_box has no result that could end the
    // loop early.
    jpatchercontroller_begintransaction_command(c, asyms().setdefaults);
    for (long i = 0; i < count && boxes; ++i)
        setdefaults_box(c, boxes + i, keepstyle);
    jpatchercontroller_endtransaction(c);
    return KIV_ERR_NONE;
}
