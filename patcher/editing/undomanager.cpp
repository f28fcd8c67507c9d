// The undo manager of a patcher's controller, its commands and their
// invocations: numbering, the two stacks, merging repeated changes of one
// target within a command, and the dictionary form that the undo log (and
// a patcher's own "undo" record) holds.
#include <climits>
#include <cstring>
#include <exception>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/editing/undomanager.h"

namespace {

// Class pointers filled in by undomanager_initclass. One stays null when its registration fails,
// and the matching constructor below then returns null instead of allocating.
struct UndoClasses {
    t_kivclass *invocation = nullptr;
    t_kivclass *command = nullptr;
    t_kivclass *manager = nullptr;
};

UndoClasses s_undo;

t_symbol *sym(const char *text) { return gensym(text); }

// ---- Atoms ---------------------------------------------------------------------------

void free_atoms(long ac, t_atom *av)
{
    // The objects held by the atoms belong to the array, so they are freed before it. An object
    // atom holding null is passed over; invocation_copyatoms writes such atoms for objects it
    // could not clone.
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) == A_OBJ)
            if (auto *o = static_cast<t_object *>(atom_getobj(av + i)))
                object_free(o);
    sysmem_freeptr(av);
}

// ---- Runs of rectangles ---------------------------------------------------------------

void run_free(t_rectrun *r)
{
    if (!r)
        return;
    sysmem_freeptr(r->entries);
    sysmem_freeptr(r);
}

// The run starts with no entries and no room; the first run_add allocates the block. The backwards
// flag is fixed here, since it decides how run_each reads the entries for the life of the run.
t_rectrun *run_new(t_symbol *rectname, bool backwards)
{
    auto *r = reinterpret_cast<t_rectrun *>(sysmem_newptrclear(sizeof(t_rectrun)));
    if (!r)
        return nullptr;
    r->rectname = rectname;
    r->backwards = backwards;
    return r;
}

bool run_add(t_rectrun *r, t_symbol *id, const t_rect &rect)
{
    // Room goes 0, 4, 8, 16 and so on, so the fifth rectangle moves four entries into a block of
    // eight. On false the run is unchanged and still valid.
    if (r->count == r->room) {
        // A new block rather than a resize, which gives the old one up
        // even when it fails: the run keeps what it holds.
        long room = r->room ? r->room * 2 : 4;
        auto *more = reinterpret_cast<t_rectrun_entry *>(
            sysmem_newptr(static_cast<t_ptr_size>(room) * sizeof(t_rectrun_entry)));
        if (!more)
            return false;
        if (r->count)
            std::memcpy(more, r->entries, static_cast<size_t>(r->count) * sizeof(t_rectrun_entry));
        sysmem_freeptr(r->entries);
        r->entries = more;
        r->room = room;
    }
    r->entries[r->count++] = t_rectrun_entry{id, rect};
    return true;
}

t_rectrun *run_clone(const t_rectrun *r)
{
    // Either a full copy or null comes back, never a shorter run: a partly filled copy is freed as
    // soon as one entry fails.
    t_rectrun *copy = run_new(r->rectname, r->backwards);
    for (long i = 0; copy && i < r->count; ++i)
        if (!run_add(copy, r->entries[i].id, r->entries[i].rect)) {
            run_free(copy);
            copy = nullptr;
        }
    return copy;
}

// Calls fn with each entry of the run in the order its records would run.
template <typename Fn>
void run_each(const t_rectrun *r, Fn &&fn)
{
    // Entries are stored in the order they were added in both directions. For an undo list, where
    // each new record would go to the front, the reading is reversed: with A, B, C added, k = 0
    // gives index 2, so the order is C, B, A.
    for (long k = 0; k < r->count; ++k)
        fn(r->entries[r->backwards ? r->count - 1 - k : k]);
}

// ---- Invocations ---------------------------------------------------------------------

void invocation_free(t_invocation *x)
{
    // An invocation owns its atoms and its run, but not its target, which is left alone here.
    free_atoms(static_cast<long>(x->count), x->atoms);
    x->atoms = nullptr;
    x->count = 0;
    run_free(x->run);
    x->run = nullptr;
}

void invoke_message(t_invocation *x) { invocation_invoke(x); }

t_invocation *clone_message(t_invocation *x)
{
    // An invocation carries either atoms or a run. The run is copied first and attached once the
    // new invocation exists; if that allocation fails, the copied run has no owner yet and is
    // freed here.
    if (!x->run)
        return invocation_new_cloned(x->target, x->message, static_cast<long>(x->count), x->atoms);
    t_rectrun *run = run_clone(x->run);
    t_invocation *copy = run ? invocation_new(x->target, x->message, 0, nullptr) : nullptr;
    if (copy)
        copy->run = run;
    else
        run_free(run);
    return copy;
}

// Exchanges everything an invocation owns or refers to, while both objects keep their places in
// lists and tables. Ownership stays single: freeing b afterwards frees what a held before.
void swap_content(t_invocation *a, t_invocation *b)
{
    std::swap(a->target, b->target);
    std::swap(a->message, b->message);
    std::swap(a->count, b->count);
    std::swap(a->atoms, b->atoms);
    std::swap(a->run, b->run);
}

// ---- Commands -----------------------------------------------------------------------

void command_free(t_undoable_command *x)
{
    // Also runs for a half-built command, when undoable_command_new gives up. The invocations
    // belong to the two lists; the coalescing tables just point at them.
    patcher_release(x->dolist);
    patcher_release(x->undolist);
    undoable_command_dropcoalescing(x);
    sysmem_freeptr(x->name);
    x->name = nullptr;
}

// Null text is copied as an empty string, so a null result means that memory ran out. The caller
// owns the copy.
char *copy_text(const char *text)
{
    size_t n = std::strlen(text ? text : "");
    auto *out = static_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(n + 1)));
    if (out) {
        std::memcpy(out, text ? text : "", n);
        out[n] = 0;
    }
    return out;
}

t_linklist *new_list()
{
    // The lists are the command's alone, used on the main thread: no lock.
    t_linklist *l = linklist_new_readonly(1);
    return l;
}

// One recorded message as a dictionary, appended to the atoms.
void append_invocation(std::vector<t_atom> &atoms, t_symbol *message, long ac, const t_atom *av)
{
    t_dictionary *e = dictionary_new();
    if (!e)
        return;
    dictionary_appendsym(e, sym("message"), message ? message : sym(""));
    dictionary_appendatoms_flags(e, sym("arguments"), ac, av, 0x2000);
    t_atom a;
    atom_setobj(&a, e);
    atoms.push_back(a);
}

// The invocations of a command's list, as dictionaries; a run of
// rectangles as the records it stands for, each naming its box by a
// moniker as a record of its own would.
void append_invocations(t_dictionary *d, const char *key, t_linklist *list)
{
    long n = static_cast<long>(linklist_getsize(list));
    if (n <= 0)
        return;
    std::vector<t_atom> atoms;
    // The size is a starting guess, since a run adds one record for each rectangle: a list holding
    // a single run of three boxes yields three records.
    atoms.reserve(static_cast<size_t>(n));
    patcher_each<t_invocation>(list, [&](t_invocation *inv) {
        if (!inv->run) {
            append_invocation(atoms, inv->message, static_cast<long>(inv->count), inv->atoms);
            return;
        }
        // Records are written in replay order, so a backwards run comes out already reversed.
        // Reading the list back with plain appends then replays it the same way. A box for which
        // no moniker is made is left out.
        run_each(inv->run, [&](const t_rectrun_entry &e) {
            t_dictionary *moniker = jpatcher_boxmoniker(e.id);
            if (!moniker)
                return;
            t_atom box, av[7];
            atom_setobj(&box, moniker);
            controller_setboxrect_atoms(av, inv->run->rectname, 1, box, e.rect);
            append_invocation(atoms, inv->message, 7, av);
            // The moniker is needed until the record has been appended, because av refers to it.
            object_free(moniker);
        });
    });
    dictionary_appendatoms(d, sym(key), static_cast<long>(atoms.size()), atoms.data());
}

t_dictionary *command_todictionary(t_undoable_command *x)
{
    t_dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    dictionary_appendstring(d, sym("name"), x->name);
    dictionary_appendlong(d, sym("serialnumber"), x->serialnumber);
    append_invocations(d, "do_invocations", x->dolist);
    append_invocations(d, "undo_invocations", x->undolist);
    return d;
}

// The dictionary elements of the array under the key, in order.
template <typename Fn>
void each_dictionary(t_dictionary *d, const char *key, Fn &&fn)
{
    long ac = 0;
    t_atom *av = nullptr;
    // A missing key, a failed read or a null array counts as an empty list; elements that are not
    // dictionaries are skipped.
    if (!dictionary_hasentry(d, sym(key)) || dictionary_getatoms(d, sym(key), &ac, &av) != 0 || !av)
        return;
    for (long i = 0; i < ac; ++i)
        if (atomisdictionary(av + i))
            fn(static_cast<t_dictionary *>(atom_getobj(av + i)));
}

// An invocation read from outside replays only a list message of the
// controller: those take atoms, while a direct message would be handed
// atoms where it expects C arguments.
void invocations_fromdictionary(t_undomanager *m, t_dictionary *d, const char *key, t_linklist *list)
{
    each_dictionary(d, key, [&](t_dictionary *e) {
        t_symbol *msg = nullptr;
        if (!dictionary_hasentry(e, sym("message")) || dictionary_getsym(e, sym("message"), &msg) != 0 || !msg ||
            !controller_is_list_message(msg))
            return;
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_hasentry(e, sym("arguments")))
            dictionary_getatoms_ext(e, sym("arguments"), 1, &ac, &av);
        // The written record holds no target, so each invocation read back is aimed at this
        // manager's controller. The atoms are cloned because the dictionary keeps its own, and
        // undomanager_loadfromlogfile frees that dictionary after the replay.
        if (t_invocation *inv = invocation_new_cloned(reinterpret_cast<t_object *>(m->controller), msg, ac, av))
            linklist_append(list, inv);
    });
}

t_undoable_command *command_fromdictionary(t_undomanager *m, t_dictionary *d)
{
    const char *name = "";
    if (dictionary_hasentry(d, sym("name")))
        dictionary_getstring(d, sym("name"), &name);
    t_undoable_command *x = undoable_command_new(name);
    if (!x)
        return nullptr;
    if (dictionary_hasentry(d, sym("serialnumber")))
        dictionary_getlong(d, sym("serialnumber"), &x->serialnumber);
    // Builds the command without running it. The invocations are appended to both lists, the undo
    // list included, because the record already holds them in replay order.
    invocations_fromdictionary(m, d, "do_invocations", x->dolist);
    invocations_fromdictionary(m, d, "undo_invocations", x->undolist);
    return x;
}

// ---- The manager ------------------------------------------------------------------------

void manager_free(t_undomanager *x)
{
    // The queued log update works on this manager and its stacks, so it is freed before they are.
    // The test matters when undomanager_new frees a manager whose queue element could not be made.
    if (x->logupdate)
        qelem_free(x->logupdate);
    x->logupdate = nullptr;
    patcher_release(x->undostack);
    patcher_release(x->redostack);
}

void logupdate_fn(t_undomanager *x) { undomanager_doupdatelogfile(x); }

void set_logupdate(t_undomanager *x)
{
    // Setting an element that is already pending does not queue it twice, so a burst of undo, redo
    // and push calls leads to one rewrite of the log.
    if (x->logupdate)
        qelem_set(x->logupdate);
}

// Runs the command's list with the counter raised, so that the list
// messages only apply.
void run_list(t_undomanager *x, t_undoable_command *cmd, t_linklist *list, unsigned char *counter)
{
    ++*counter;
    x->current = cmd;
    patcher_each<t_invocation>(list, [](t_invocation *inv) { invocation_invoke(inv); });
    x->current = nullptr;
    --*counter;
}

// Moves the top command to the other stack and runs one of its lists. With 5, 4, 3 on the undo
// stack, one undo leaves 4, 3 there and 5 on the redo stack; a second leaves 3 and 4, 5. An empty
// source stack is an error and changes nothing.
t_kiv_err move_top(t_undomanager *x, t_linklist *from, t_linklist *to, bool undo)
{
    auto *cmd = static_cast<t_undoable_command *>(linklist_getindex(from, 0));
    if (!cmd)
        return KIV_ERR_GENERIC;
    // The command is taken off without being freed and is on neither stack while its list runs; a
    // look at the top of the source stack then finds the command below it.
    linklist_chuckindex(from, 0);
    if (undo)
        run_list(x, cmd, cmd->undolist, &x->undoing);
    else
        run_list(x, cmd, cmd->dolist, &x->redoing);
    linklist_insertindex(to, cmd, 0);
    set_logupdate(x);
    return KIV_ERR_NONE;
}

// The commands of the stack whose serial numbers lie in (lo, hi], in stack
// order, in a list that does not own them; null when there are none.
t_linklist *unsaved_commands(t_linklist *stack, t_atom_long lo, t_atom_long hi)
{
    t_linklist *out = nullptr;
    patcher_each<t_undoable_command>(stack, [&](t_undoable_command *cmd) {
        // The lower bound is left out because the state numbered lo already includes that command.
        // With lo 5 and hi 7, commands 6 and 7 are taken.
        if (cmd->serialnumber <= lo || cmd->serialnumber > hi)
            return;
        if (!out) {
            out = new_list();
            if (!out)
                return;
            // The commands still belong to the manager's stack. Without this flag, releasing the
            // temporary list would free them under it.
            linklist_flags(out, LINKLIST_FLAG_KEEP);
        }
        linklist_append(out, cmd);
    });
    return out;
}

void append_stack(t_dictionary *d, const char *key, t_linklist *list)
{
    std::vector<t_atom> atoms;
    patcher_each<t_undoable_command>(list, [&](t_undoable_command *cmd) {
        if (t_dictionary *e = command_todictionary(cmd)) {
            t_atom a;
            atom_setobj(&a, e);
            atoms.push_back(a);
        }
    });
    if (!atoms.empty())
        dictionary_appendatoms(d, sym(key), static_cast<long>(atoms.size()), atoms.data());
}

t_atom_long saved_state_serial(t_undomanager *x)
{
    // The patcher's own record of the last save takes precedence; the manager's number stands in
    // when there is no controller or no patcher.
    t_jpatchercontroller *c = x->controller;
    return c && c->patcher ? controller_patcher(c)->savedserialnumber : x->savedserialnumber;
}

}  // namespace

void undomanager_initclass()
{
    // The manager class is registered last, so its pointer also marks a finished setup, and a
    // second call returns here.
    if (s_undo.manager)
        return;
    auto inv = classbuild<t_invocation>::make<nullptr, invocation_free>("invocation");
    inv.addmethod<invoke_message, A_CANT>("invoke");
    inv.addmethod<clone_message, A_CANT>("object_clone");
    if (inv.registerclass("nobox") == 0)
        s_undo.invocation = inv.klass();
    auto cmd = classbuild<t_undoable_command>::make<nullptr, command_free>("undoable_command");
    if (cmd.registerclass("nobox") == 0)
        s_undo.command = cmd.klass();
    auto mgr = classbuild<t_undomanager>::make<nullptr, manager_free>("undomanager");
    if (mgr.registerclass("nobox") == 0)
        s_undo.manager = mgr.klass();
}

// ---- Invocations ----------------------------------------------------------------------------

t_invocation *invocation_new(t_object *target, t_symbol *message, long count, t_atom *atoms)
{
    // Takes ownership of the atoms even on failure, when they are freed at once, so the caller
    // must not touch them after the call. The array must come from sysmem, as free_atoms returns
    // it there.
    auto *x = s_undo.invocation ? static_cast<t_invocation *>(object_alloc(s_undo.invocation)) : nullptr;
    if (!x) {
        free_atoms(count, atoms);
        return nullptr;
    }
    x->target = target;
    x->message = message;
    // The count is forced to zero without an array, so that later loops over count never read
    // through null.
    x->count = atoms ? count : 0;
    x->atoms = atoms;
    return x;
}

t_invocation *invocation_new_cloned(t_object *target, t_symbol *message, long count, const t_atom *atoms)
{
    t_atom *av = nullptr;
    if (count > 0 && atoms) {
        // The caller keeps its atoms; this private copy is what the new invocation will own and
        // free. With a zero count or null atoms the invocation is made without arguments.
        av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(count) * sizeof(t_atom)));
        if (!av)
            return nullptr;
        invocation_copyatoms(count, atoms, av);
    }
    return invocation_new(target, message, av ? count : 0, av);
}

void invocation_copyatoms(long ac, const t_atom *av, t_atom *out)
{
    // Objects are cloned because free_atoms frees the ones it finds: sharing a pointer between two
    // arrays would free it twice. The output must have room for ac atoms, and its old contents are
    // overwritten without being freed.
    for (long i = 0; i < ac; ++i) {
        out[i] = av[i];
        if (atom_gettype(av + i) != A_OBJ)
            continue;
        auto *o = static_cast<t_object *>(atom_getobj(av + i));
        // A null or no longer valid object becomes a null object atom, which keeps the argument's
        // position and is skipped when the atoms are freed.
        atom_setobj(out + i, o && !object_isnogood(o) ? object_clone(o) : nullptr);
    }
}

void invocation_invoke(t_invocation *x)
{
    // The target is not owned and may be gone by the time a command is replayed, so it is checked
    // before each use.
    if (!x || !x->target || !x->message || object_isnogood(x->target))
        return;
    t_atom rv;
    atom_setlong(&rv, 0);
    if (!x->run) {
        object_method_typed(x->target, x->message, static_cast<long>(x->count), x->atoms, &rv);
        return;
    }
    // The box by its id, which names it as the moniker of a record would.
    run_each(x->run, [&](const t_rectrun_entry &e) {
        t_atom box, av[7];
        atom_setsym(&box, e.id);
        controller_setboxrect_atoms(av, x->run->rectname, 1, box, e.rect);
        object_method_typed(x->target, x->message, 7, av, &rv);
    });
}

// ---- Commands ---------------------------------------------------------------------------------

t_undoable_command *undoable_command_new(const char *name)
{
    auto *x = s_undo.command ? static_cast<t_undoable_command *>(object_alloc(s_undo.command)) : nullptr;
    if (!x)
        return nullptr;
    // The three allocations are checked together below. If one fails, object_free goes through
    // command_free, which releases whatever was made.
    x->name = copy_text(name);
    x->dolist = new_list();
    x->undolist = new_list();
    x->category = sym("");
    if (!x->name || !x->dolist || !x->undolist) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void undoable_command_free(t_undoable_command *x)
{
    if (x)
        object_free(x);
}

void undoable_command_setname(t_undoable_command *x, const char *name)
{
    // The copy is made before the old name is freed, so a failed allocation leaves the command
    // with its old name.
    if (char *copy = copy_text(name)) {
        sysmem_freeptr(x->name);
        x->name = copy;
    }
}

bool undoable_command_add_rect(t_undoable_command *x, t_linklist *list, t_object *target, t_symbol *rectname,
                               t_symbol *id, const t_rect &rect)
{
    if (!x || (list != x->dolist && list != x->undolist))
        return false;
    // New records go to the end of the do list but to the front of the undo list, because steps
    // must be undone in the opposite order. The neighbour looked at is the one at that same end.
    const bool backwards = list == x->undolist;
    void *end = nullptr;
    if (backwards)
        end = linklist_getindex(list, 0);
    else
        linklist_last(list, &end);
    auto *inv = static_cast<t_invocation *>(end);
    // Merging only with the neighbour keeps the replay order. If a different message is recorded
    // between two rectangles, the second starts a new run. Another target or rectangle name also
    // starts one.
    if (inv && inv->run && inv->target == target && inv->run->rectname == rectname)
        return run_add(inv->run, id, rect);
    t_rectrun *run = run_new(rectname, backwards);
    if (!run || !run_add(run, id, rect)) {
        run_free(run);
        return false;
    }
    inv = invocation_new(target, sym("setboxrect"), 0, nullptr);
    if (!inv) {
        run_free(run);
        return false;
    }
    // From here the invocation owns the run, so the failure path below frees just the invocation.
    // Before this point the run has to be freed separately.
    inv->run = run;
    t_atom_long added = backwards ? linklist_insertindex(list, inv, 0) : linklist_append(list, inv);
    if (added < 0) {
        object_free(inv);
        return false;
    }
    return true;
}

void undoable_command_dropcoalescing(t_undoable_command *x)
{
    // The lists keep their invocations; just the lookup tables go. A later keyed addition starts
    // with a new, empty table, so it is not merged with what was recorded before this call.
    if (x->docoalesce)
        hashtab_chuck(x->docoalesce);
    if (x->undocoalesce)
        hashtab_chuck(x->undocoalesce);
    x->docoalesce = nullptr;
    x->undocoalesce = nullptr;
}

void undoable_command_add_invocation(t_undoable_command *x, t_linklist *list, long flags, t_invocation *inv,
                                     t_invocation_matchfn match, t_invocation_keyfn key)
{
    // The invocation is handed over on each path: it ends up in the list or is freed, so the
    // caller must not use it afterwards. A list that is not one of this command's two is refused.
    if (!x || !inv || (list != x->dolist && list != x->undolist)) {
        if (inv)
            object_free(inv);
        return;
    }
    bool dolist = list == x->dolist;
    // With the do-list flag, a value changed from 10 to 20 to 30 in one command keeps a single
    // record on each side: the do list takes the newest, 30, while the undo list keeps the first,
    // 10. The always flag replaces on both sides.
    bool replace = (flags & UNDO_COALESCE_ALWAYS) || ((flags & UNDO_COALESCE_DOLIST) && dolist);
    t_hashtab *&table = dolist ? x->docoalesce : x->undocoalesce;
    t_symbol *k = nullptr;
    t_invocation *existing = nullptr;
    bool search = match != nullptr;
    if (key) {
        if (!table) {
            table = hashtab_new(0);
            if (table)
                hashtab_flags(table, HASHTAB_FLAG_KEEP);
        }
        k = key(inv);
        if (match && table && k) {
            void *found = nullptr;
            // A key absent from the table means nothing to merge with, so the walk through the
            // list is skipped. A key that is present but whose invocation does not match proves
            // nothing, and the walk still runs.
            if (hashtab_lookup(table, k, &found) != 0 || !found)
                search = false;
            else if (match(static_cast<t_invocation *>(found), inv)) {
                existing = static_cast<t_invocation *>(found);
                search = false;
            }
        }
    }
    if (search)
        patcher_find<t_invocation>(list, [&](t_invocation *e) {
            if (!match(e, inv))
                return false;
            existing = e;
            return true;
        });
    if (existing) {
        // The new content takes over the old one's place in the list, and the table entry stays
        // valid because the object is the same. The invocation freed next then carries the
        // replaced content, or the new one when nothing is to be replaced.
        if (replace)
            swap_content(existing, inv);
        object_free(inv);
        return;
    }
    if (dolist)
        linklist_append(list, inv);
    else
        linklist_insertindex(list, inv, 0);
    // Stored once the invocation is in the list, which owns it; the table just finds it again for
    // the next change with this key.
    if (k && table)
        hashtab_store(table, k, inv);
}

// ---- The manager --------------------------------------------------------------------------------

t_undomanager *undomanager_new(t_jpatchercontroller *controller)
{
    auto *x = s_undo.manager ? static_cast<t_undomanager *>(object_alloc(s_undo.manager)) : nullptr;
    if (!x)
        return nullptr;
    // The controller is borrowed: manager_free does not release it.
    x->controller = controller;
    x->undostack = new_list();
    x->redostack = new_list();
    x->logupdate = qelem_new(x, patcher_fn(logupdate_fn));
    if (!x->undostack || !x->redostack || !x->logupdate) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void undomanager_free(t_undomanager *x)
{
    if (x)
        object_free(x);
}

void undomanager_pushundoablecommand(t_undomanager *x, t_undoable_command *cmd)
{
    if (!x || !cmd)
        return;
    // A counter read from a damaged record may stand at the top already.
    if (x->serialcounter < LLONG_MAX)
        ++x->serialcounter;
    // Undo does not lower the counter, so numbers are not reused below its limit. With 4 and 5
    // pushed and 5 undone, the next command is 6 on top of 4, which keeps it distinct from a saved
    // state numbered 5.
    cmd->serialnumber = x->serialcounter;
    // Out of memory the step cannot be kept; it is freed rather than lost.
    if (linklist_insertindex(x->undostack, cmd, 0) < 0)
        undoable_command_free(cmd);
    // A new step makes the undone ones unreachable, so they are dropped even when the step itself
    // could not be kept.
    linklist_clear(x->redostack);
    set_logupdate(x);
}

t_kiv_err undomanager_undo(t_undomanager *x)
{
    if (!x)
        return KIV_ERR_GENERIC;
    return move_top(x, x->undostack, x->redostack, true);
}

t_kiv_err undomanager_redo(t_undomanager *x)
{
    if (!x)
        return KIV_ERR_GENERIC;
    return move_top(x, x->redostack, x->undostack, false);
}

// The counters are nonzero while run_list is at work, which tells a change made by replay from a
// fresh edit.
bool undomanager_replaying(t_undomanager *x) { return x && (x->undoing || x->redoing); }

t_undoable_command *undomanager_topundo(t_undomanager *x)
{
    return x ? static_cast<t_undoable_command *>(linklist_getindex(x->undostack, 0)) : nullptr;
}

t_undoable_command *undomanager_topredo(t_undomanager *x)
{
    return x ? static_cast<t_undoable_command *>(linklist_getindex(x->redostack, 0)) : nullptr;
}

t_atom_long undomanager_topserialnumber(t_undomanager *x)
{
    if (!x)
        return 0;
    t_undoable_command *top = undomanager_topundo(x);
    // The number of the command on top stands for the current state. With nothing to undo, the
    // current state is taken to be the one recorded as saved.
    return top ? top->serialnumber : x->savedserialnumber;
}

t_kiv_err undomanager_appendtodictionary(t_undomanager *x, t_dictionary *d, long all)
{
    if (!x || !d)
        return KIV_ERR_GENERIC;
    t_linklist *undo = nullptr, *redo = nullptr;
    if (all) {
        // Borrowed: the manager's own stacks.
        undo = linklist_getsize(x->undostack) > 0 ? x->undostack : nullptr;
        redo = linklist_getsize(x->redostack) > 0 ? x->redostack : nullptr;
    } else {
        // The range covers both directions from the save. Saved at 5 with 7 on top gives (5, 7],
        // found on the undo stack; saved at 5 but undone back to 3 gives (3, 5], found on the redo
        // stack. Equal numbers give an empty range.
        t_atom_long top = undomanager_topserialnumber(x), saved = saved_state_serial(x);
        t_atom_long lo = top < saved ? top : saved, hi = top < saved ? saved : top;
        undo = unsaved_commands(x->undostack, lo, hi);
        redo = unsaved_commands(x->redostack, lo, hi);
    }
    t_kiv_err err = KIV_ERR_GENERIC;
    // With nothing to write, the error set above stands and the dictionary is left untouched.
    // undomanager_doupdatelogfile relies on that result to delete the log.
    if (undo || redo) {
        if (t_dictionary *u = dictionary_new()) {
            dictionary_appendlong(u, sym("savedserialnumber"), x->savedserialnumber);
            append_stack(u, "undostack", undo);
            append_stack(u, "redostack", redo);
            err = dictionary_appenddictionary(d, sym("undo"), reinterpret_cast<t_object *>(u));
        }
    }
    // Just the temporary lists are released; with all set, these pointers are the manager's own
    // stacks.
    if (!all) {
        patcher_release(undo);
        patcher_release(redo);
    }
    return err;
}

t_kiv_err undomanager_fromdictionary(t_undomanager *x, t_dictionary *d)
{
    t_object *o = nullptr;
    // All checks come before the first change, so a dictionary without a usable undo record leaves
    // the present stacks alone.
    if (!x || !d || !dictionary_hasentry(d, sym("undo")) || dictionary_getdictionary(d, sym("undo"), &o) != 0 || !o)
        return KIV_ERR_GENERIC;
    auto *u = reinterpret_cast<t_dictionary *>(o);
    t_atom_long saved = 0;
    if (dictionary_hasentry(u, sym("savedserialnumber")))
        dictionary_getlong(u, sym("savedserialnumber"), &saved);
    x->savedserialnumber = saved;
    // Just a starting value: commands read below may carry higher numbers. When a log is loaded,
    // replay raises the counter past those it meets, so that new commands do not repeat them.
    x->serialcounter = saved;
    linklist_clear(x->undostack);
    linklist_clear(x->redostack);
    // Commands were written from the top down, so appending keeps the first one at index 0, the
    // top of the stack. They are restored but not run; bringing the patcher to the matching state
    // is left to the caller.
    each_dictionary(u, "undostack", [x](t_dictionary *e) {
        if (t_undoable_command *cmd = command_fromdictionary(x, e))
            linklist_append(x->undostack, cmd);
    });
    each_dictionary(u, "redostack", [x](t_dictionary *e) {
        if (t_undoable_command *cmd = command_fromdictionary(x, e))
            linklist_append(x->redostack, cmd);
    });
    return KIV_ERR_NONE;
}
