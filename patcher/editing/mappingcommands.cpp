// The controller's mapping commands: creating, deleting, changing and
// replacing the parameter mappings of the patcher as undoable steps. Each
// step carries the category "parameter_map", by which the mappings window
// offers its own Undo and Redo. While the undo manager replays a step the
// commands only apply.
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/unexported.h"
#include "kiv/dictionary.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/sysmem.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/parameters/mapping_internal.h"

namespace {

t_symbol *S(const char *text) { return gensym(text); }

t_dictionary *dict_at(long ac, t_atom *av, long i)
{
    if (i >= ac || atom_gettype(av + i) != A_OBJ)
        return nullptr;
    auto *o = static_cast<t_object *>(atom_getobj(av + i));
    return o && object_classname(o) == S("dictionary") ? reinterpret_cast<t_dictionary *>(o) : nullptr;
}

void begin(t_jpatchercontroller *c, const char *key)
{
    jpatchercontroller_begintransaction_localized(c, S(key));
    if (c->command)
        c->command->category = S("parameter_map");
}

// Records one invocation of the message with clones of the dictionaries:
// appended to the do list, or put first on the undo list.
void record(t_jpatchercontroller *c, bool dolist, const char *msg, t_dictionary *a, t_dictionary *b = nullptr)
{
    t_atom av[2];
    atom_setobj(av, a);
    atom_setobj(av + 1, b);
    t_invocation *inv = invocation_new_cloned(&c->ob, S(msg), b ? 2 : 1, av);
    if (inv)
        undoable_command_add_invocation(c->command, dolist ? c->command->dolist : c->command->undolist, 0, inv,
                                        nullptr, nullptr);
}

// Records the state as record does, handing the dictionary itself to the
// invocation rather than a clone of it (which frees it on failure).
void record_owned(t_jpatchercontroller *c, bool dolist, const char *msg, t_dictionary *state)
{
    auto *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
    if (!av) {
        object_free(state);
        return;
    }
    atom_setobj(av, state);
    t_invocation *inv = invocation_new(&c->ob, S(msg), 1, av);
    if (inv)
        undoable_command_add_invocation(c->command, dolist ? c->command->dolist : c->command->undolist, 0, inv,
                                        nullptr, nullptr);
}

// The patcher's mappings as a state dictionary. An empty set still gives
// an (empty) "parameter_map" entry: the state read back must clear the
// mappings made since, which a dictionary without the entry would not.
// Only the undo step holds it, on the main thread: its dictionaries are
// made without a mutex (a file's state read for the step has none either).
// They live and go together with the step, so they are made in bulk from
// the thread's arena: a file of 10,000 mappings makes 10,000 of them
// before it applies, and the heap's search for each was most of that.
t_dictionary *current_state(t_jpatchercontroller *c)
{
    t_dictionary *d = dictionary_new_unlocked();
    if (!d)
        return nullptr;
    sysmem_arena_begin();
    parameter_map_appendtodictionary(c->patcher, d, true);
    sysmem_arena_end();
    if (!dictionary_hasentry(d, S("parameter_map")))
        dictionary_appenddictionary(d, S("parameter_map"), reinterpret_cast<t_object *>(dictionary_new_unlocked()));
    return d;
}

// Replaces the mappings with the state as one step. An owned state is kept
// by the step's do list as it is (freed with the step, or here when nothing
// records it); a borrowed one is cloned: a clone of a whole file's mappings
// costs as much as applying them.
t_kiv_err apply_state(t_jpatchercontroller *c, t_dictionary *state, bool owned)
{
    if (controller_replaying(c)) {
        parameter_map_fromdictionary_direct(c->patcher, state, 1);
        if (owned)
            object_free(state);
        return 0;
    }
    begin(c, "mapping_state");
    // The undo keeps the replaced records themselves rather than their
    // dictionary form, which cost a file of 10,000 mappings a tenth of
    // reading it; any other state (none for the patcher) changes nothing
    // and its undo puts back the written-out form.
    t_dictionary *kept = c->command ? parameter_map_fromdictionary_keeping(c->patcher, state, 1) : nullptr;
    t_dictionary *before = kept ? kept : current_state(c);
    if (c->command && before)
        record_owned(c, false, "mapping_state", before);
    else if (before)
        object_free(before);
    if (!kept)
        parameter_map_fromdictionary_direct(c->patcher, state, 1);
    if (c->command && owned)
        record_owned(c, true, "mapping_state", state);
    else if (c->command)
        record(c, true, "mapping_state", state);
    else if (owned)
        object_free(state);
    jpatchercontroller_endtransaction(c);
    return 0;
}

t_kiv_err mapping_state_message(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    t_dictionary *state = dict_at(ac, av, 0);
    if (!controller_is(c) || !state)
        return -1;
    return apply_state(c, state, false);
}

t_kiv_err mapping_update_message(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    t_dictionary *from = dict_at(ac, av, 0);
    t_dictionary *to = dict_at(ac, av, 1);
    if (!controller_is(c) || !from || !to)
        return -1;
    if (controller_replaying(c))
        return parameter_map_doupdate_direct(c->patcher, from, to);
    begin(c, "mapping_update");
    if (c->command)
        record(c, false, "mapping_update", to, from);
    t_kiv_err err = parameter_map_doupdate_direct(c->patcher, from, to);
    if (c->command)
        record(c, true, "mapping_update", from, to);
    jpatchercontroller_endtransaction(c);
    return err;
}

// Create and delete mirror each other: the undo of one is the other.
t_kiv_err mapping_doimp(t_jpatchercontroller *c, t_dictionary *mapping, bool apply, bool create)
{
    if (!controller_is(c) || !mapping)
        return -1;
    const char *self = create ? "mapping_create" : "mapping_delete";
    const char *other = create ? "mapping_delete" : "mapping_create";
    bool recording = !controller_replaying(c);
    if (recording) {
        begin(c, self);
        if (c->command)
            record(c, false, other, mapping);
    }
    t_kiv_err err = 0;
    if (apply)
        err = create ? parameter_map_docreate_direct(c->patcher, mapping)
                     : parameter_map_dodelete_direct(c->patcher, mapping);
    if (recording) {
        if (c->command)
            record(c, true, self, mapping);
        jpatchercontroller_endtransaction(c);
    }
    return err;
}

t_kiv_err mapping_delete_message(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    return mapping_doimp(c, dict_at(ac, av, 0), true, false);
}

t_kiv_err mapping_create_message(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    return mapping_doimp(c, dict_at(ac, av, 0), true, true);
}

}  // namespace

void controller_addmappingmessages(t_kivclass *k)
{
    classbuild<t_jpatchercontroller> b(k);
    b.addmethod<mapping_state_message>("mapping_state");
    b.addmethod<mapping_update_message>("mapping_update");
    b.addmethod<mapping_delete_message>("mapping_delete");
    b.addmethod<mapping_create_message>("mapping_create");
}

extern "C" t_kiv_err jpatchercontroller_mapping_delete_doimp(t_jpatchercontroller *c, t_dictionary *mapping,
                                                             long apply) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return mapping_doimp(c, mapping, apply != 0, false);
}

extern "C" t_kiv_err jpatchercontroller_mapping_create_doimp(t_jpatchercontroller *c, t_dictionary *mapping,
                                                             long apply) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return mapping_doimp(c, mapping, apply != 0, true);
}

extern "C" t_kiv_err jpatchercontroller_mapping_delete(t_jpatchercontroller *c, t_dictionary *mapping,
                                                       unsigned char apply) noexcept
{
    return jpatchercontroller_mapping_delete_doimp(c, mapping, apply);
}

extern "C" t_kiv_err jpatchercontroller_mapping_create(t_jpatchercontroller *c, t_dictionary *mapping,
                                                       unsigned char apply) noexcept
{
    return jpatchercontroller_mapping_create_doimp(c, mapping, apply);
}

extern "C" t_kiv_err jpatchercontroller_mapping_update(t_jpatchercontroller *c, t_dictionary *mapping,
                                                       t_dictionary *now) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_atom av[2];
    atom_setobj(av, mapping);
    atom_setobj(av + 1, now);
    return mapping_update_message(c, S("mapping_update"), 2, av);
}

extern "C" void jpatchercontroller_mapping_state(t_jpatchercontroller *c, t_dictionary *state) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_atom a;
    atom_setobj(&a, state);
    mapping_state_message(c, S("mapping_state"), 1, &a);
}

void parameter_map_state_step_owned(t_jpatchercontroller *c, t_dictionary *state)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!state)
        return;
    if (!controller_is(c)) {
        object_free(state);
        return;
    }
    apply_state(c, state, true);
}
