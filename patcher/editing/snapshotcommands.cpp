// The controller's snapshot, bank and box-group commands as undoable
// steps. Each recorded step holds the object concerned by its moniker and
// clones of the dictionaries, so it replays after the object was made
// again. While the undo manager replays a step the commands only apply.
// Snapshot steps carry the category "snapshotlist", by which the snapshot
// window offers its own Undo and Redo.
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "patcher/boxgroups.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/parameters/parambanks.h"
#include "patcher/parameters/paramhub_internal.h"

namespace {

// Equal texts give the same symbol, so symbols can be compared by pointer, as the class name tests
// here do.
t_symbol *S(const char *text) { return gensym(text); }

// ---- Recording -------------------------------------------------------------------------------

bool is_dictionary(const t_atom *a)
{
    auto *o = atom_gettype(a) == A_OBJ ? static_cast<t_object *>(atom_getobj(a)) : nullptr;
    return o && object_classname(o) == gensym("dictionary");
}

// The object as the first atom of a step: its moniker, or its box's (true:
// the caller frees it); else the object itself, which a step cannot keep.
bool object_atom(t_jpatchercontroller *c, t_object *x, t_atom *out)
{
    // A moniker is tried for the object itself first and then for the box it keeps under "#B". The
    // raw pointer left on failure is not taken for a moniker later, because is_dictionary tells
    // the two apart.
    if (x && controller_moniker(c, x, out))
        return true;
    t_object *box = nullptr;
    if (x && object_obex_lookup(x, gensym("#B"), &box) == 0 && box && controller_moniker(c, box, out))
        return true;
    atom_setobj(out, x);
    return false;
}

// The object the first atom names: the box's object when the box itself
// does not answer the message.
t_object *object_named(t_jpatchercontroller *c, const t_atom *a, t_symbol *msg)
{
    t_object *x = controller_resolve(c, a);
    // A box that has no function for the message is replaced by the object inside it. If there is
    // none, the box itself is returned, and null stays null.
    if (x && !zgetfn(x, msg))
        if (t_object *inside = jbox_get_object(x))
            return inside;
    return x;
}

// Records one invocation with clones of the atoms: appended to the do list,
// or put first on the undo list. The atoms stay the caller's. An object
// named by no moniker is recorded as a null object: a step replays without
// pointers to what may be gone by then.
void record(t_jpatchercontroller *c, bool dolist, t_symbol *msg, long ac, const t_atom *av)
{
    // Outside an open transaction there is no command, and the call does nothing.
    if (!c->command || ac < 1)
        return;
    // Works on a copy, so blanking the first atom does not disturb the list the caller goes on to
    // apply.
    std::vector<t_atom> atoms(av, av + ac);
    if (atom_gettype(&atoms[0]) == A_OBJ && !is_dictionary(&atoms[0]))
        atom_setobj(&atoms[0], nullptr);
    t_invocation *inv = invocation_new_cloned(&c->ob, msg, ac, atoms.data());
    if (inv)
        undoable_command_add_invocation(c->command, dolist ? c->command->dolist : c->command->undolist, 0, inv,
                                        nullptr, nullptr);
}

// A snapshot step is recorded only when its object can be found again.
bool recording_snapshot(t_jpatchercontroller *c, const t_atom *av)
{
    // False does not stop the edit: the message handlers still apply it, only without an undo
    // step.
    return !controller_replaying(c) && is_dictionary(av);
}

void begin(t_jpatchercontroller *c, const char *key, const char *category)
{
    // The transaction comes first, because the category is set on the command it opens. A null
    // category, as the bank steps pass, leaves the command's category alone.
    jpatchercontroller_begintransaction_localized(c, S(key));
    if (c->command && category)
        c->command->category = S(category);
}

// Gives null for a missing atom, an atom of another type, a null object or an object of another
// class, so one null test in a handler covers them all.
t_dictionary *dict_at(long ac, t_atom *av, long i)
{
    if (i >= ac || atom_gettype(av + i) != A_OBJ)
        return nullptr;
    auto *o = static_cast<t_object *>(atom_getobj(av + i));
    return o && object_classname(o) == S("dictionary") ? reinterpret_cast<t_dictionary *>(o) : nullptr;
}

// These two check the bounds, so a short list gives null here and 0 from long_at instead of a read
// past the end.
t_symbol *sym_at(long ac, t_atom *av, long i) { return i < ac && atom_gettype(av + i) == A_SYM ? atom_getsym(av + i) : nullptr; }
t_atom_long long_at(long ac, t_atom *av, long i) { return i < ac ? atom_getlong(av + i) : 0; }

// ---- Snapshots -------------------------------------------------------------------------------

void *list_message(t_object *list, const char *msg, void *a = nullptr, void *b = nullptr, void *c = nullptr)
{
    // The list is driven by message name alone. Arguments not given are passed as null, and
    // callers cast the result to what that message returns.
    return object_method(list, S(msg), a, b, c);
}
// Integers travel through the untyped argument slots of list_message as pointers of the same
// value.
void *as_arg(t_atom_long v) { return reinterpret_cast<void *>(v); }

// The object and its snapshot list; false (with *result set) when the
// step has nothing to act on.
bool snapshot_target(t_jpatchercontroller *c, long ac, t_atom *av, t_object **list, t_kiv_err *result)
{
    *result = 0;
    *list = nullptr;
    // Finding no object is not an error: the result stays 0 and the handler returns it without
    // doing anything. Testing the controller first keeps c from being used when it is something
    // else.
    t_object *x = controller_is(c) && ac > 0 ? object_named(c, av, S("snapshotlist")) : nullptr;
    if (!x)
        return false;
    *list = static_cast<t_object *>(object_method(x, S("snapshotlist")));
    return *list != nullptr;
}

// Records the undo and do invocations of a snapshot step in a transaction.
void record_snapshot(t_jpatchercontroller *c, const char *key, t_symbol *msg, long ac, t_atom *av, t_symbol *undo,
                     long uc, t_atom *uv)
{
    // Runs before the handler changes the list, since the undo atoms describe the state that is
    // about to go. The transaction is closed here already; the change itself follows in the
    // handler.
    begin(c, key, "snapshotlist");
    record(c, false, undo, uc, uv);
    record(c, true, msg, ac, av);
    jpatchercontroller_endtransaction(c);
}

// Takes object, id and new dictionary. The undo is another replacement when the id had a
// container, and a deletion when it had none. A dictionary found at index 2 proves there are at
// least three atoms to record.
t_kiv_err replacesnapshot_message(t_jpatchercontroller *c, t_symbol *msg, long ac, t_atom *av)
{
    t_object *list = nullptr;
    t_kiv_err result = 0;
    t_symbol *id = sym_at(ac, av, 1);
    t_dictionary *d = dict_at(ac, av, 2);
    if (!snapshot_target(c, ac, av, &list, &result) || !id || !d)
        return result;
    if (recording_snapshot(c, av)) {
        // Must be fetched before the replacement below, after which the old container can no
        // longer be asked for by this id.
        auto *old = static_cast<t_dictionary *>(list_message(list, "getcontainerbyid", id));
        auto *newid = static_cast<t_symbol *>(list_message(list, "getcontainerid", d));
        t_atom undo[3] = {av[0]};
        // After the replacement the entry is looked up by the id the new dictionary carries, so
        // the undo has to name that one; the given id serves when the dictionary has none.
        // Replacing A by a dictionary with id B records an undo aimed at B.
        atom_setsym(undo + 1, newid ? newid : id);
        if (old)
            atom_setobj(undo + 2, old);
        else
            atom_setlong(undo + 2, 0);
        record_snapshot(c, "snapshot", msg, 3, av, S(old ? "replacesnapshot" : "deletesnapshot"), 3, undo);
    }
    list_message(list, "replacecontainer", id, d);
    return 0;
}

// Takes object, dictionary and position. The undo is a deletion by the id the list reads out of
// the dictionary, so it needs no knowledge of where the entry ended up. The position goes along
// for a deletion's own undo to use.
t_kiv_err addsnapshot_message(t_jpatchercontroller *c, t_symbol *msg, long ac, t_atom *av)
{
    t_object *list = nullptr;
    t_kiv_err result = 0;
    t_dictionary *d = dict_at(ac, av, 1);
    if (!snapshot_target(c, ac, av, &list, &result) || !d)
        return result;
    t_atom_long index = long_at(ac, av, 2);
    bool replaying = controller_replaying(c);
    if (recording_snapshot(c, av)) {
        t_atom undo[3] = {av[0]};
        auto *id = static_cast<t_symbol *>(list_message(list, "getcontainerid", d));
        atom_setsym(undo + 1, id ? id : gensym(""));
        atom_setlong(undo + 2, index);
        record_snapshot(c, "snapshot", msg, 3, av, S("deletesnapshot"), 3, undo);
    }
    // The last argument tells the list whether the insertion comes from a replayed step (1) or
    // from a fresh command (0).
    list_message(list, "insertcontainer", d, as_arg(index), as_arg(replaying ? 1 : 0));
    return 0;
}

// Takes object, id and position. The undo adds the container back at the position the caller gave;
// the list is not asked for it.
t_kiv_err deletesnapshot_message(t_jpatchercontroller *c, t_symbol *msg, long ac, t_atom *av)
{
    t_object *list = nullptr;
    t_kiv_err result = 0;
    t_symbol *id = sym_at(ac, av, 1);
    if (!snapshot_target(c, ac, av, &list, &result) || !id)
        return result;
    if (recording_snapshot(c, av)) {
        t_atom undo[3] = {av[0]};
        // The container is fetched while it still exists, and record clones it, so the undo step
        // does not depend on what the deletion does to the original.
        atom_setobj(undo + 1, list_message(list, "getcontainerbyid", id));
        atom_setlong(undo + 2, long_at(ac, av, 2));
        record_snapshot(c, "deletesnapshot", msg, 3, av, S("addsnapshot"), 3, undo);
    }
    list_message(list, "deletecontainerandfile", id);
    return 0;
}

// Takes object, id and new position. The undo is the same message with the present position: an
// entry at 4 moved to 1 records a move back to 4.
t_kiv_err movesnapshot_message(t_jpatchercontroller *c, t_symbol *msg, long ac, t_atom *av)
{
    t_object *list = nullptr;
    t_kiv_err result = 0;
    t_symbol *id = sym_at(ac, av, 1);
    if (!snapshot_target(c, ac, av, &list, &result) || !id)
        return result;
    if (recording_snapshot(c, av)) {
        t_atom undo[3] = {av[0], av[1]};
        // Read before the move, since afterwards the list would report the new place. The position
        // comes back in the pointer result and is cast to an integer.
        atom_setlong(undo + 2, reinterpret_cast<t_atom_long>(list_message(list, "getcontainerposition", id)));
        record_snapshot(c, "deletesnapshot", msg, 3, av, msg, 3, undo);
    }
    list_message(list, "movecontainer", id, as_arg(long_at(ac, av, 2)));
    return 0;
}

// Takes object, id, old name and new name, and all four must be there. Only the new name is
// applied; the old one serves the undo.
t_kiv_err namesnapshot_message(t_jpatchercontroller *c, t_symbol *msg, long ac, t_atom *av)
{
    t_object *list = nullptr;
    t_kiv_err result = 0;
    t_symbol *id = sym_at(ac, av, 1);
    if (!snapshot_target(c, ac, av, &list, &result) || !id || ac < 4)
        return result;
    if (recording_snapshot(c, av)) {
        // Swapping the two names makes the same message its own undo: a change from "a" to "b" is
        // undone by one from "b" to "a".
        t_atom undo[4] = {av[0], av[1], av[3], av[2]};
        record_snapshot(c, "deletesnapshot", msg, 4, av, msg, 4, undo);
    }
    list_message(list, "namecontainer", id, sym_at(ac, av, 3));
    return 0;
}

// Unlike the other snapshot steps this one records no message of its own. It saves the attribute
// before and after the change, within one transaction.
t_kiv_err autosavesnapshot_message(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    t_object *x = controller_is(c) && ac > 0 ? object_named(c, av, S("snapshotlist")) : nullptr;
    if (!x)
        return 0;
    t_symbol *attr = S("autosavesnapshot");
    // A replayed step, or an object without a moniker, just has the attribute set, and the result
    // of that is returned.
    if (!recording_snapshot(c, av))
        return object_attr_setlong(x, attr, long_at(ac, av, 1));
    t_atom target;
    atom_setobj(&target, x);
    begin(c, "autosavesnapshot", "snapshotlist");
    // The order matters: this save must see the old value and the one after the set must see the
    // new value.
    jpatchercontroller_saveattr(c, 0, 1, &target, attr);
    object_attr_setlong(x, attr, long_at(ac, av, 1));
    jpatchercontroller_saveattr(c, 1, 1, &target, attr);
    jpatchercontroller_endtransaction(c);
    return 0;
}

// ---- Banks -----------------------------------------------------------------------------------

t_param_hub *hub_of(t_jpatchercontroller *c) { return param_hub_cast(jpatcher_gethub(c->patcher, 0)); }

// The undo of a bank edit: the bank as it is now, by the index.
void bank_undo_atoms(t_param_hub *hub, const t_atom *object, t_atom_long index, t_atom *out)
{
    // The atoms have the layout of the new and edit messages: object, index, name, then parameter
    // names. out must have room for 3 + PARAM_BANK_SLOTS atoms, and the bank must not have been
    // changed yet.
    out[0] = *object;
    atom_setlong(out + 1, index);
    atom_setsym(out + 2, param_banks_getbankname(hub, index));
    param_banks_getbankparamnames(hub, index, PARAM_BANK_SLOTS, out + 3);
}

// Takes object, index, name and parameter names; the last two may be missing. The undo is a
// deletion by index, recorded before the bank is made, and the do invocation follows once it has
// been made.
t_kiv_err newbank_message(t_jpatchercontroller *c, t_symbol *msg, long ac, t_atom *av)
{
    t_param_hub *hub = controller_is(c) && ac > 0 ? hub_of(c) : nullptr;
    if (!hub)
        return -1;
    t_atom_long index = long_at(ac, av, 1);
    bool recording = !controller_replaying(c);
    if (recording) {
        begin(c, "parameterbanks_newbank", nullptr);
        t_atom undo[2] = {av[0]};
        // An index of -1 stands for the end, so the undo needs the number the bank will get. With
        // three banks, 0 to 2, the count taken before the insertion is 3, which is the new bank's
        // index.
        atom_setlong(undo + 1, index == -1 ? param_banks_getbankcount(hub) : index);
        record(c, false, S("parameterbanks_deletebank"), 2, undo);
    }
    t_symbol *name = sym_at(ac, av, 2);
    // The parameter names start at the fourth atom; a shorter list passes a count of 0 and no
    // pointer.
    long err = param_banks_newbank_fromcontroller(hub, controller_resolve(c, av), index, name ? name : gensym(""),
                                                  ac > 3 ? ac - 3 : 0, ac > 3 ? av + 3 : nullptr);
    if (recording) {
        record(c, true, msg, ac, av);
        jpatchercontroller_endtransaction(c);
    }
    return err;
}

// Takes object and index. As a deletion loses the name and the parameters, its undo is a complete
// new-bank message that carries both.
t_kiv_err deletebank_message(t_jpatchercontroller *c, t_symbol *msg, long ac, t_atom *av)
{
    t_param_hub *hub = controller_is(c) && ac > 0 ? hub_of(c) : nullptr;
    if (!hub)
        return -1;
    t_atom_long index = long_at(ac, av, 1);
    if (controller_replaying(c))
        return param_banks_deletebank_fromcontroller(hub, controller_resolve(c, av), index);
    // The new-bank key names the deletion too.
    begin(c, "parameterbanks_newbank", nullptr);
    t_atom undo[3 + PARAM_BANK_SLOTS];
    // Has to come before the deletion, because it reads the bank that is about to be removed.
    bank_undo_atoms(hub, av, index, undo);
    record(c, false, S("parameterbanks_newbank"), 3 + PARAM_BANK_SLOTS, undo);
    long err = param_banks_deletebank_fromcontroller(hub, controller_resolve(c, av), index);
    record(c, true, msg, ac, av);
    jpatchercontroller_endtransaction(c);
    return err;
}

// The undo is the same message filled with the whole bank as it stands, so it restores the name
// and every slot whatever part the edit touches.
t_kiv_err editbank_message(t_jpatchercontroller *c, t_symbol *msg, long ac, t_atom *av)
{
    t_param_hub *hub = controller_is(c) && ac > 0 ? hub_of(c) : nullptr;
    if (!hub)
        return -1;
    t_atom_long index = long_at(ac, av, 1);
    bool recording = !controller_replaying(c);
    if (recording) {
        begin(c, "parameterbanks_editbank", nullptr);
        t_atom undo[3 + PARAM_BANK_SLOTS];
        bank_undo_atoms(hub, av, index, undo);
        record(c, false, msg, 3 + PARAM_BANK_SLOTS, undo);
    }
    t_symbol *name = sym_at(ac, av, 2);
    // A missing name, or an atom that is no symbol, is passed on as "-", where the new-bank
    // handler passes an empty symbol.
    long err = param_banks_editbank_fromcontroller(hub, controller_resolve(c, av), index, name ? name : S("-"),
                                                   ac > 3 ? ac - 3 : 0, ac > 3 ? av + 3 : nullptr);
    if (recording) {
        record(c, true, msg, ac, av);
        jpatchercontroller_endtransaction(c);
    }
    return err;
}

// ---- Box groups --------------------------------------------------------------------------------

// Each group step works on the groups of the patcher as its first view
// shows them (there may be none). A step that changed nothing is cancelled
// without reverting, so it leaves neither an undo step nor a half-recorded
// command. While the undo manager replays a step the steps only apply.

// The boxes the atoms name, as object atoms (none for what names no box).
std::vector<t_atom> group_boxes(t_jpatchercontroller *c, long ac, t_atom *av, long *found)
{
    // The result has one atom for each atom given, with a null object where nothing was resolved,
    // so ac still fits it. Four atoms of which one names nothing give four atoms and a found of 3.
    // A box named twice is counted twice.
    std::vector<t_atom> out(static_cast<size_t>(ac > 0 ? ac : 0));
    *found = 0;
    for (long i = 0; i < ac; ++i) {
        t_object *b = controller_resolve(c, av + i);
        *found += b != nullptr;
        atom_setobj(&out[static_cast<size_t>(i)], b);
    }
    return out;
}

// Records the message with the monikers of the boxes: appended to the do
// list, or put first on the undo list.
void record_boxes(t_jpatchercontroller *c, bool dolist, const char *msg, long ac, t_atom *av)
{
    // The monikers are made for this call and owned by it. record clones what it keeps, so they
    // are freed below whether or not a command was open.
    std::vector<t_atom> named = controller_monikers(c, ac, av);
    if (!named.empty())
        record(c, dolist, S(msg), static_cast<long>(named.size()), named.data());
    for (t_atom &m : named)
        object_free(atom_getobj(&m));
}

// Ends the step on success, else cancels it without reverting.
t_kiv_err finish(t_jpatchercontroller *c, bool recording, t_kiv_err err)
{
    // During a replay no transaction was opened here, so none may be closed. The error goes back
    // to the caller unchanged either way.
    if (recording) {
        if (err == 0)
            jpatchercontroller_endtransaction(c);
        else
            jpatchercontroller_canceltransaction(c, 0);
    }
    return err;
}

t_object *first_view(t_jpatchercontroller *c) { return jpatcher_get_firstview(c->patcher); }

// Needs at least two atoms that resolve to boxes. When c is no controller, found stays 0 and the
// call returns here before c is used.
t_kiv_err groupcreate_message(t_jpatchercontroller *c, t_symbol *msg, long ac, t_atom *av)
{
    long found = 0;
    std::vector<t_atom> boxes = controller_is(c) ? group_boxes(c, ac, av, &found) : std::vector<t_atom>{};
    if (found < 2)
        return -1;
    const bool recording = !controller_replaying(c);
    if (recording) {
        jpatchercontroller_begintransaction_localized(c, msg);
        // Both directions name the same boxes, so they can be recorded before the group is made;
        // should that fail, finish drops them along with the transaction.
        record_boxes(c, true, "boxgroup_create", ac, av);
        record_boxes(c, false, "boxgroup_delete", ac, av);
    }
    t_kiv_err err = jboxgroup_newforpatcherview(first_view(c), c->patcher, ac, boxes.data());
    return finish(c, recording, err);
}

// The mirror of groupcreate_message: one box is enough, and the undo makes a group of the boxes
// named in the message.
t_kiv_err groupdelete_message(t_jpatchercontroller *c, t_symbol *msg, long ac, t_atom *av)
{
    long found = 0;
    std::vector<t_atom> boxes = controller_is(c) ? group_boxes(c, ac, av, &found) : std::vector<t_atom>{};
    if (found < 1)
        return -1;
    const bool recording = !controller_replaying(c);
    if (recording) {
        jpatchercontroller_begintransaction_localized(c, msg);
        record_boxes(c, true, "boxgroup_delete", ac, av);
        record_boxes(c, false, "boxgroup_create", ac, av);
    }
    // The same call does the removal for groupchange_message. The two null pointers say that the
    // list of changed boxes is not wanted here.
    t_kiv_err err = patcherview_removefromgroup_withboxes(first_view(c), c->patcher, ac, boxes.data(), nullptr,
                                                          nullptr);
    return finish(c, recording, err);
}

// Append and remove record what they actually changed: the boxes appended,
// or the group's members before the removal.
template <bool Append>
t_kiv_err groupchange_message(t_jpatchercontroller *c, t_symbol *msg, long ac, t_atom *av)
{
    long found = 0;
    std::vector<t_atom> boxes = controller_is(c) ? group_boxes(c, ac, av, &found) : std::vector<t_atom>{};
    if (found < (Append ? 2 : 1))
        return -1;
    const bool recording = !controller_replaying(c);
    // The transaction is opened before the change, but the invocations are recorded after it,
    // because only the call below can tell which boxes changed.
    if (recording)
        jpatchercontroller_begintransaction_localized(c, msg);
    long n = 0;
    t_atom *changed = nullptr;
    t_kiv_err err = Append ? patcherview_appendtogroup_withboxes(first_view(c), c->patcher, ac, boxes.data(), &n,
                                                                 &changed)
                           : patcherview_removefromgroup_withboxes(first_view(c), c->patcher, ac, boxes.data(), &n,
                                                                   &changed);
    if (recording && err == 0 && n > 0) {
        // The do list repeats the request, while the undo list uses what the call reported.
        // Appending a, b and c when only c was new is undone by removing c alone; removing c from
        // a group of a, b and c is undone by appending all three.
        record_boxes(c, true, Append ? "boxgroup_append" : "boxgroup_remove", ac, boxes.data());
        record_boxes(c, false, Append ? "boxgroup_remove" : "boxgroup_append", n, changed);
    }
    // The array comes from the append or remove call and is released here, after record_boxes has
    // turned it into monikers.
    if (changed)
        sysmem_freeptr(changed);
    return finish(c, recording, err);
}

t_kiv_err groupappend_message(t_jpatchercontroller *c, t_symbol *msg, long ac, t_atom *av)
{
    return groupchange_message<true>(c, msg, ac, av);
}
t_kiv_err groupremove_message(t_jpatchercontroller *c, t_symbol *msg, long ac, t_atom *av)
{
    return groupchange_message<false>(c, msg, ac, av);
}

}  // namespace

// Writes into the transaction the caller has open, and only records: the groups themselves are not
// touched.
void jpatchercontroller_jboxgroup_newcreateinvocations(t_jpatchercontroller *c, long count, t_atom *boxes)
{
    record_boxes(c, true, "boxgroup_create", count, boxes);
    record_boxes(c, false, "boxgroup_delete", count, boxes);
}

// Turns groups that were already made and logged into one undoable step. Nothing is applied, and
// during a replay nothing is recorded.
void controller_processnewgroups(t_jpatchercontroller *c)
{
    long groups = jboxgroup_loggedgroupscount();
    if (!controller_is(c) || groups == 0 || controller_replaying(c))
        return;
    // One transaction spans all the groups, so a single undo takes them all away. As undo
    // invocations are put first, groups A and B are undone as B, then A.
    jpatchercontroller_begintransaction_localized(c, S("boxgroup_create_wrapper"));
    for (long i = 0; i < groups; ++i) {
        long n = 0;
        t_atom *boxes = nullptr;
        if (jboxgroup_boxes_forloggedgroup(i, &n, &boxes) == 0 && n > 0)
            jpatchercontroller_jboxgroup_newcreateinvocations(c, n, boxes);
        if (boxes)
            sysmem_freeptr(boxes);
    }
    jpatchercontroller_endtransaction(c);
}

// Tries to append the view's selected boxes to a group first, and makes a new group from the
// patcher's new objects only if that did not succeed.
void controller_newgroup_fromnewobjects(t_jpatchercontroller *c, t_object *view)
{
    if (!controller_is(c))
        return;
    jboxgroup_initclass();
    if (view) {
        long n = 0;
        t_atom *selected = nullptr;
        // Starts as a failure, so that a view without selected boxes falls through to making a new
        // group.
        t_kiv_err err = -1;
        if (object_attr_getvalueof(view, S("selectedboxes"), &n, &selected) == 0 && n > 0)
            err = jpatchercontroller_jboxgroup_append(c, n, selected);
        if (selected)
            sysmem_freeptr(selected);
        if (err == 0)
            return;
    }
    long n = 0;
    t_atom *made = nullptr;
    // A group takes at least two boxes, so a single new object is left ungrouped.
    if (jpatcher_getnewobjects(c->patcher, &n, &made) == 0 && n > 1)
        jpatchercontroller_jboxgroup_create(c, n, made);
    if (made)
        sysmem_freeptr(made);
}

namespace {

// Runs the message with the object's atom first; the atom's moniker is
// freed after.
template <typename Fn>
t_kiv_err with_object(t_jpatchercontroller *c, t_object *x, Fn fn)
{
    // The atom is only lent to fn. Lists built from it copy the pointer, not the moniker, so they
    // must not outlive the call; whatever a step keeps has been cloned by record.
    if (!controller_is(c))
        return -1;
    t_atom object;
    bool owned = object_atom(c, x, &object);
    t_kiv_err err = fn(object);
    if (owned)
        object_free(static_cast<t_object *>(atom_getobj(&object)));
    return err;
}

}  // namespace

// Recorded steps carry these names as their messages, and the calls below pass the same ones. A
// name changed here must change in the record calls too, or a step would name a message the class
// does not have.
void controller_addsnapshotmessages(t_kivclass *k)
{
    classbuild<t_jpatchercontroller> b(k);
    b.addmethod<replacesnapshot_message>("replacesnapshot");
    b.addmethod<addsnapshot_message>("addsnapshot");
    b.addmethod<deletesnapshot_message>("deletesnapshot");
    b.addmethod<movesnapshot_message>("movesnapshot");
    b.addmethod<namesnapshot_message>("namesnapshot");
    b.addmethod<autosavesnapshot_message>("autosavesnapshot");
    b.addmethod<newbank_message>("parameterbanks_newbank");
    b.addmethod<deletebank_message>("parameterbanks_deletebank");
    b.addmethod<editbank_message>("parameterbanks_editbank");
    b.addmethod<groupcreate_message>("boxgroup_create");
    b.addmethod<groupdelete_message>("boxgroup_delete");
    b.addmethod<groupappend_message>("boxgroup_append");
    b.addmethod<groupremove_message>("boxgroup_remove");
}

// ---- The public calls ------------------------------------------------------------------------------

extern "C" void jpatchercontroller_replacesnapshot(t_jpatchercontroller *c, t_object *x, t_symbol *id,
                                                  t_dictionary *d) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    with_object(c, x, [&](t_atom object) {
        // A null id or dictionary needs no test here: sym_at and dict_at give null for it, and the
        // handler then does nothing.
        t_atom av[3] = {object};
        atom_setsym(av + 1, id);
        atom_setobj(av + 2, d);
        return replacesnapshot_message(c, S("replacesnapshot"), 3, av);
    });
}

extern "C" void jpatchercontroller_addsnapshot(t_jpatchercontroller *c, t_object *x, t_dictionary *d,
                                              long index) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    with_object(c, x, [&](t_atom object) {
        // All three atoms are filled, which the handler relies on when it records the list as the
        // do invocation.
        t_atom av[3] = {object};
        atom_setobj(av + 1, d);
        atom_setlong(av + 2, index);
        return addsnapshot_message(c, S("addsnapshot"), 3, av);
    });
}

extern "C" void jpatchercontroller_deletesnapshot(t_jpatchercontroller *c, t_object *x, t_symbol *id,
                                                 long index) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    with_object(c, x, [&](t_atom object) {
        t_atom av[3] = {object};
        atom_setsym(av + 1, id);
        // The index plays no part in the deletion, which goes by id; it is kept so that the undo
        // can insert at that place.
        atom_setlong(av + 2, index);
        return deletesnapshot_message(c, S("deletesnapshot"), 3, av);
    });
}

extern "C" void jpatchercontroller_movesnapshot(t_jpatchercontroller *c, t_object *x, t_symbol *id,
                                               long position) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    with_object(c, x, [&](t_atom object) {
        t_atom av[3] = {object};
        atom_setsym(av + 1, id);
        // The present position is not passed in, because the handler asks the list for it.
        atom_setlong(av + 2, position);
        return movesnapshot_message(c, S("movesnapshot"), 3, av);
    });
}

extern "C" void jpatchercontroller_namesnapshot(t_jpatchercontroller *c, t_object *x, t_symbol *id, t_symbol *oldname,
                                               t_symbol *newname) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    with_object(c, x, [&](t_atom object) {
        t_atom av[4] = {object};
        atom_setsym(av + 1, id);
        // Null names become empty symbols, so that both atoms are true symbols when the undo swaps
        // them.
        atom_setsym(av + 2, oldname ? oldname : gensym(""));
        atom_setsym(av + 3, newname ? newname : gensym(""));
        return namesnapshot_message(c, S("namesnapshot"), 4, av);
    });
}

extern "C" void jpatchercontroller_autosavesnapshot(t_jpatchercontroller *c, t_object *x, char flag) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    with_object(c, x, [&](t_atom object) {
        t_atom av[2] = {object};
        // Any char value is passed on as an integer and is not reduced to 0 or 1.
        atom_setlong(av + 1, flag);
        return autosavesnapshot_message(c, S("autosavesnapshot"), 2, av);
    });
}

namespace {

// The list of a bank message: object, index, name, then the parameters.
template <typename Message>
t_kiv_err bank_call(t_jpatchercontroller *c, t_object *x, const char *msg, long index, t_symbol *name, long count,
                    t_atom *atoms, Message message)
{
    return with_object(c, x, [&](t_atom object) -> t_kiv_err {
        // Allocates the three leading atoms plus the parameters: 8 names make 11 atoms. count must
        // not be negative, which both callers check first.
        auto *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(3 + count) * sizeof(t_atom)));
        if (!av)
            return -1;
        av[0] = object;
        atom_setlong(av + 1, index);
        // The atom is always a symbol, so the handlers' own substitute for a missing name is not
        // used on this path.
        atom_setsym(av + 2, name ? name : gensym(""));
        for (long i = 0; i < count; ++i)
            av[3 + i] = atoms[i];
        t_kiv_err err = message(c, S(msg), 3 + count, av);
        // Can be released at once, since the recorded step has its own clones and the handler has
        // finished with the list.
        sysmem_freeptr(av);
        return err;
    });
}

}  // namespace

extern "C" t_kiv_err jpatchercontroller_parameterbanks_newbank(t_jpatchercontroller *c, t_object *x, long index,
                                                              t_symbol *name, long count, t_atom *atoms) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // A new bank takes at most one parameter for each slot. Too many is reported on the object
    // before any transaction is opened, while the bad counts and null arrays below fail silently.
    if (count > PARAM_BANK_SLOTS) {
        object_error(x, "new bank: bad number of parameter arguments (%ld provided, should be between 0 and 8", count);
        return -1;
    }
    if (count < 0 || (count > 0 && !atoms))
        return -1;
    return bank_call(c, x, "parameterbanks_newbank", index, name, count, atoms, newbank_message);
}

extern "C" t_kiv_err jpatchercontroller_parameterbanks_editbank(t_jpatchercontroller *c, t_object *x, long index,
                                                               t_symbol *name, long count, t_atom *atoms) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // An edit accepts twice as many atoms as a bank has slots, yet its undo always carries exactly
    // PARAM_BANK_SLOTS of them.
    if (count > 2 * PARAM_BANK_SLOTS) {
        object_error(x, "edit bank: bad number of parameter arguments (%ld provided, should be between 0 and 16",
                     count);
        return -1;
    }
    if (count < 0 || (count > 0 && !atoms))
        return -1;
    return bank_call(c, x, "parameterbanks_editbank", index, name, count, atoms, editbank_message);
}

extern "C" t_kiv_err jpatchercontroller_parameterbanks_deletebank(t_jpatchercontroller *c, t_object *x,
                                                                 long index) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Only object and index are sent; the handler reads the name and the parameters from the bank
    // itself.
    return with_object(c, x, [&](t_atom object) {
        t_atom av[2] = {object};
        atom_setlong(av + 1, index);
        return deletebank_message(c, S("parameterbanks_deletebank"), 2, av);
    });
}

// The group commands' calls, for the patcher view and paste.
extern "C" t_kiv_err jpatchercontroller_jboxgroup_create(t_jpatchercontroller *c, long count, t_atom *atoms) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // A null array is accepted with a count of 0 only. The handler then finds no boxes and returns
    // -1, so the result is the same as for a null array with a count.
    return atoms || count == 0 ? groupcreate_message(c, S("boxgroup_create"), count, atoms) : -1;
}

extern "C" t_kiv_err jpatchercontroller_jboxgroup_delete(t_jpatchercontroller *c, long count, t_atom *atoms) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // One resolved box is enough here, where creating needs two.
    return atoms || count == 0 ? groupdelete_message(c, S("boxgroup_delete"), count, atoms) : -1;
}

extern "C" t_kiv_err jpatchercontroller_jboxgroup_append(t_jpatchercontroller *c, long count, t_atom *atoms) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // At least two of the atoms must resolve to boxes, or the handler returns -1 without opening a
    // transaction.
    return atoms || count == 0 ? groupappend_message(c, S("boxgroup_append"), count, atoms) : -1;
}

extern "C" t_kiv_err jpatchercontroller_jboxgroup_remove(t_jpatchercontroller *c, long count, t_atom *atoms) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Unlike the delete call, this one records the undo from the boxes the removal reports, not
    // from the atoms passed in.
    return atoms || count == 0 ? groupremove_message(c, S("boxgroup_remove"), count, atoms) : -1;
}
