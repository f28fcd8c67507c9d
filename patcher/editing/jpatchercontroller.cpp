// The patcher's controller: one per patcher, made and freed with it. Every
// edit the user can undo passes through it: a caller opens a named
// transaction, the edit operations record what they did as messages to the
// controller (the undo list to take the change back, the do list to make it
// again), and the outermost end hands the step to the undo manager. Undo
// and redo replay those messages, so each edit is also one of the
// controller's list messages. Load bangs are held back while a transaction
// is open, and the views hear when one begins and ends.
#include <climits>
#include <cstdio>
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/localize.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systimer.h"
#include "patcher/attrdecl.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

// Two transactions of one name less than this apart are one step.
constexpr double kMergeWindow = 200.0;

// The longest transaction name made from menu labels.
constexpr size_t kNameChars = 2048;

double timer_now() { return systimer_gettime(); }

struct ControllerState {
    t_kivclass *klass = nullptr;
    double (*now)() = timer_now;  // main thread
};

ControllerState s_controller;

// The class, built first if need be (it is built on first use).
t_kivclass *controller_class()
{
    patcher_classes_ensure();
    return s_controller.klass;
}

void *controller_new(t_object *patcher)
{
    t_kivclass *k = controller_class();
    auto *c = k ? static_cast<t_jpatchercontroller *>(object_alloc(k)) : nullptr;
    if (!c)
        return nullptr;
    c->patcher = patcher;
    c->prototypename = psyms().empty;
    c->undomanager = undomanager_new(c);
    if (!c->undomanager) {
        object_free(c);
        return nullptr;
    }
    return c;
}

void release_command(t_undoable_command *&cmd)
{
    undoable_command_free(cmd);
    cmd = nullptr;
}

void controller_free(t_jpatchercontroller *c)
{
    release_command(c->command);
    release_command(c->boxcommand);
    release_command(c->textcommand);
    undomanager_free(c->undomanager);
    c->undomanager = nullptr;
    sysmem_freeptr(c->boxselection);
    sysmem_freeptr(c->lineselection);
    patcher_release(c->pendingloadbangs);
    controller_deletelogfile(c);
}

// The end of every outermost end, cancel, undo and redo: load bangs flow
// again; boxes made meanwhile get theirs now (the list is filled by the
// creation of boxes; a box freed meanwhile left an empty slot), and the top
// patcher's parameter hub sets their parameters to their initial values.
void process_pending(t_jpatchercontroller *c)
{
    patcher_loadbang_resume();
    if (!c->pendingloadbangs)
        return;
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(c->pendingloadbangs, &ac, &av);
    for (long i = 0; i < ac; ++i) {
        auto *box = static_cast<t_object *>(atom_getobj(av + i));
        if (!box || object_isnogood(box))
            continue;
        t_object *o = jbox_get_object(box);
        object_detach_byptr(c, box);
        if (o && zgetfn(o, sym("loadbang")))
            object_method(o, sym("loadbang"));
    }
    if (t_object *top = jpatcher_get_toppatcher(c->patcher)) {
        // Asked without making one: a patcher without parameters has none.
        auto *hub = zgetfn(top, sym("gethub")) ? static_cast<t_object *>(object_method(top, sym("gethub"), nullptr))
                                               : nullptr;
        if (hub && !object_isnogood(hub))
            object_method_typed(hub, sym("backtodefault_selected"), ac, av, nullptr);
    }
    patcher_release(c->pendingloadbangs);
}

void begin_notice(t_jpatchercontroller *c)
{
    patcher_loadbang_suspend();
    jpatcher_notifybegintransaction(c->patcher, c->view);
}

void end_notice(t_jpatchercontroller *c)
{
    jpatcher_notifyendtransaction(c->patcher, c->view);
    process_pending(c);
}

// The text of the key in the labels of the undoable edits; the key's own
// name when there is none.
const char *localized(t_symbol *key)
{
    const char *text = "";
    localize_lookupstring(sym("transactions"), key, &text);
    return text ? text : "";
}

// Whether the top undo step is reopened for a transaction of the name.
bool reopens(t_jpatchercontroller *c, const char *name)
{
    t_undoable_command *top = undomanager_topundo(c->undomanager);
    // An empty name says nothing of what the edit is: it never merges.
    return top && name && name[0] && std::strcmp(top->name, name) == 0 &&
           controller_now() < c->lastendtime + kMergeWindow;
}

// The top undo step leaves the stack, without being freed, as the open
// command.
void reopen_top(t_jpatchercontroller *c)
{
    c->command = undomanager_topundo(c->undomanager);
    linklist_chuckindex(c->undomanager->undostack, 0);
}

// Ends the outermost level without keeping anything; the undo list runs
// first when revert is set.
void drop_transaction(t_jpatchercontroller *c, bool revert)
{
    t_undoable_command *cmd = c->command;
    c->command = nullptr;
    c->depth = 0;
    if (revert) {
        t_undomanager *m = c->undomanager;
        ++m->undoing;
        patcher_each<t_invocation>(cmd->undolist, [](t_invocation *inv) { invocation_invoke(inv); });
        --m->undoing;
    }
    undoable_command_free(cmd);
    end_notice(c);
}

void undo_or_redo(t_jpatchercontroller *c, bool undo)
{
    begin_notice(c);
    if (c->view && !object_isnogood(c->view)) {
        object_attr_setvalueof(c->view, sym("selectedboxes"), 0, nullptr);
        object_attr_setvalueof(c->view, sym("selectedlines"), 0, nullptr);
    }
    if (undo)
        undomanager_undo(c->undomanager);
    else
        undomanager_redo(c->undomanager);
    end_notice(c);
    jpatcher_updatedirty(c->patcher);
}

t_kiv_err controller_notify(t_jpatchercontroller *c, t_symbol *, t_symbol *msg, void *sender, void *)
{
    if (msg != psyms().free || !c->pendingloadbangs)
        return KIV_ERR_NONE;
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(c->pendingloadbangs, &ac, &av);
    for (long i = 0; i < ac; ++i)
        if (atom_getobj(av + i) == sender)
            atom_setobj(av + i, nullptr);
    return KIV_ERR_NONE;
}

// ---- The dirty state -----------------------------------------------------------------------------

// Calls fn for every subpatcher of the patcher's boxes that is saved with
// it (those with a file of their own are not), depth first.
template <typename Fn>
void each_saved_with(t_jpatcher *p, Fn &&fn)
{
    patcher_each<t_object>(p->boxlist, [&](t_object *box) {
        t_object *o = jbox_get_object(box);
        long index = 0;
        for (int guard = 0; o && guard < 4096; ++guard) {
            auto *sub = static_cast<t_object *>(object_subpatcher(o, &index, nullptr));
            if (!sub)
                break;
            t_jpatcher *sp = jpatcher_if(sub);
            if (!sp || sp->path || sp == p)
                continue;
            fn(sp);
            each_saved_with(sp, fn);
        }
    });
}

bool differs_from_saved(t_jpatcher *p)
{
    auto *c = jpatcher_controller(p);
    return controller_is(c) && undomanager_topserialnumber(c->undomanager) != p->savedserialnumber;
}

bool tree_dirty(t_jpatcher *p)
{
    if (differs_from_saved(p))
        return true;
    bool dirty = false;
    each_saved_with(p, [&dirty](t_jpatcher *sp) { dirty = dirty || differs_from_saved(sp); });
    return dirty;
}

// The patcher is dirty while its history (or that of a subpatcher saved
// with it) stands elsewhere than at its saved state; setting the value
// changes nothing.
t_kiv_err dirty_get(t_jpatchercontroller *c, t_object *, long *ac, t_atom **av)
{
    t_kiv_err err = attrdecl_answer(ac, av, 1);
    if (err == KIV_ERR_NONE)
        atom_setlong(*av, c->patcher && tree_dirty(controller_patcher(c)) ? 1 : 0);
    return err;
}

t_kiv_err dirty_set(t_jpatchercontroller *, t_object *, long, t_atom *) { return KIV_ERR_NONE; }

// ---- The messages ----------------------------------------------------------------------------------

t_kiv_err begin_message(t_jpatchercontroller *c, const char *name)
{
    return jpatchercontroller_begintransaction(c, name);
}
t_kiv_err end_message(t_jpatchercontroller *c) { return jpatchercontroller_endtransaction(c); }
t_kiv_err cancel_message(t_jpatchercontroller *c, long revert) { return jpatchercontroller_canceltransaction(c, revert); }
long canundo_message(t_jpatchercontroller *c) { return jpatchercontroller_canundo(c); }
long canredo_message(t_jpatchercontroller *c) { return jpatchercontroller_canredo(c); }
const char *topundoname_message(t_jpatchercontroller *c) { return jpatchercontroller_topundoname(c); }
const char *topredoname_message(t_jpatchercontroller *c) { return jpatchercontroller_topredoname(c); }
t_atom_long topserialnumber_message(t_jpatchercontroller *c) { return jpatchercontroller_topserialnumber(c); }
t_symbol *topundocategory_message(t_jpatchercontroller *c) { return jpatchercontroller_topundocategory(c); }
t_symbol *topredocategory_message(t_jpatchercontroller *c) { return jpatchercontroller_topredocategory(c); }
void undo_message(t_jpatchercontroller *c) { jpatchercontroller_undo(c); }
void redo_message(t_jpatchercontroller *c) { jpatchercontroller_redo(c); }
void restoreundo_message(t_jpatchercontroller *c, t_dictionary *d)
{
    jpatchercontroller_restoreundofromdictionary(c, d);
}
t_kiv_err setdefaults_message(t_jpatchercontroller *c, long count, t_atom *boxes, long keepstyle)
{
    return jpatchercontroller_setdefaults(c, count, boxes, keepstyle);
}

// The messages whose edits come with later layers of the editor; they
// answer -1 until then.
t_kiv_err unbuilt_list(t_jpatchercontroller *, t_symbol *, long, t_atom *) { return KIV_ERR_GENERIC; }

using Build = classbuild<t_jpatchercontroller>;

// The list messages, the only ones that histories replay, in the order the
// class registers them.
constexpr const char *kDependencyMessages[] = {"adddependency", "setdependency", "removedependency",
                                               "restoredependencies"};

template <size_t N>
void add_unbuilt(const Build &b, const char *const (&names)[N])
{
    for (const char *name : names)
        b.addmethod<unbuilt_list>(name);
}

void add_transaction_messages(const Build &b)
{
    b.addmethod<controller_notify, A_CANT>("notify");
    b.addmethod<begin_message, A_CANT>("begintransaction");
    b.addmethod<end_message, A_CANT>("endtransaction");
    b.addmethod<cancel_message, A_CANT>("canceltransaction");
    b.addmethod<canundo_message, A_CANT>("canundo");
    b.addmethod<canredo_message, A_CANT>("canredo");
    b.addmethod<topundoname_message, A_CANT>("topundoname");
    b.addmethod<topredoname_message, A_CANT>("topredoname");
    b.addmethod<topserialnumber_message, A_CANT>("topserialnumber");
    b.addmethod<topundocategory_message, A_CANT>("topundocategory");
    b.addmethod<topredocategory_message, A_CANT>("topredocategory");
    b.addmethod<undo_message, A_CANT>("undo");
    b.addmethod<redo_message, A_CANT>("redo");
    b.addmethod<restoreundo_message, A_CANT>("restoreundofromdictionary");
    b.addmethod<setdefaults_message, A_CANT>("setdefaults");
}

void add_edit_messages(const Build &b)
{
    controller_addgeommessages(b.klass());
    controller_addordermessages(b.klass());
    controller_addobjectmessages(b.klass());
    controller_addtextmessages(b.klass());
    controller_addclipboardmessages(b.klass());
    b.addmethod<jpatchercontroller_createobject, A_CANT>("createobject");
    controller_addcordmakingmessages(b.klass());
    controller_addcordmessages(b.klass());
    b.addmethod<jpatchercontroller_connectobjects, A_CANT>("connectobjects");
    controller_addvisibilitymessages(b.klass());
    controller_addattrmessages(b.klass());
    add_unbuilt(b, kDependencyMessages);
    controller_addsnapshotmessages(b.klass());
    controller_addmappingmessages(b.klass());
    controller_addpastemessages(b.klass());
}

// Builds a name of at most kNameChars - 1 bytes into out.
void bounded_name(char *out, const char *first, const char *second)
{
    if (second)
        std::snprintf(out, kNameChars, "%s %s", first, second);
    else
        std::snprintf(out, kNameChars, "%s", first);
}

}  // namespace

// ---- Shared with the controller's other files ---------------------------------------------------------

bool controller_is(t_jpatchercontroller *c)
{
    return c && !object_isnogood(&c->ob) && s_controller.klass && object_class(&c->ob) == s_controller.klass;
}

double controller_now() { return s_controller.now(); }

void controller_setclock(double (*now)()) { s_controller.now = now ? now : timer_now; }

void controller_record(t_jpatchercontroller *c, t_linklist *list, long flags, t_symbol *msg, long ac, t_atom *av,
                       t_invocation_matchfn match, t_invocation_keyfn key)
{
    t_invocation *inv = invocation_new(&c->ob, msg, ac, av);
    if (inv)
        undoable_command_add_invocation(c->command, list, flags, inv, match, key);
}

t_object *controller_resolve(t_jpatchercontroller *c, const t_atom *a)
{
    if (!a)
        return nullptr;
    if (atom_gettype(a) == A_SYM)
        return jpatcher_getboxfromid(c->patcher, atom_getsym(a));
    if (atom_gettype(a) != A_OBJ)
        return nullptr;
    auto *o = static_cast<t_object *>(atom_getobj(a));
    if (!o || object_isnogood(o))
        return nullptr;
    return jpatcher_objectformoniker(c->patcher, o);
}

t_symbol *controller_key(t_jpatchercontroller *c, t_symbol *what, long count, const t_atom *targets)
{
    char key[512];
    int n = std::snprintf(key, sizeof key, "%s", what ? what->s_name : "");
    for (long i = 0; i < count && n > 0 && static_cast<size_t>(n) < sizeof key; ++i)
        n += std::snprintf(key + n, sizeof key - static_cast<size_t>(n), "\x1f%p",
                           static_cast<void *>(controller_resolve(c, targets + i)));
    // A key cut short would let two different sets share it, which the
    // match function then tells apart.
    return gensym(key);
}

bool controller_moniker(t_jpatchercontroller *c, t_object *x, t_atom *out)
{
    t_dictionary *m = jpatcher_monikerforobject(c->patcher, x);
    if (!m)
        return false;
    atom_setobj(out, m);
    return true;
}

void controller_select(t_jpatchercontroller *c, t_object *x)
{
    t_object *view = c->view;
    if (!view || !x || object_isnogood(view) || controller_restoring(c))
        return;
    t_symbol *which = object_classname(x) == psyms().jpatchline ? sym("selectedlines") : sym("selectedboxes");
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(view, which, &ac, &av) != 0)
        return;
    bool listed = false;
    for (long i = 0; i < ac && !listed; ++i)
        listed = atom_gettype(av + i) == A_OBJ && atom_getobj(av + i) == x;
    if (!listed) {
        auto *more = reinterpret_cast<t_atom *>(sysmem_resizeptr(av, static_cast<t_ptr_size>(ac + 1) * sizeof(t_atom)));
        if (more) {
            av = more;
            atom_setobj(av + ac, x);
            object_attr_setvalueof(view, which, ac + 1, av);
        }
    }
    sysmem_freeptr(av);
}

bool controller_is_list_message(t_symbol *msg)
{
    t_kivclass *k = controller_class();
    if (!k || !msg)
        return false;
    t_messlist *m = class_mess(k, msg);
    return m && m->m_type[0] == A_GIMME;
}

void controller_marksaved(t_object *patcher)
{
    t_jpatcher *p = jpatcher_if(patcher);
    if (!p)
        return;
    auto mark = [](t_jpatcher *sp) {
        auto *c = jpatcher_controller(sp);
        if (!controller_is(c))
            return;
        sp->savedserialnumber = undomanager_topserialnumber(c->undomanager);
        if (c->undomanager->logupdate)
            qelem_set(c->undomanager->logupdate);
    };
    mark(p);
    each_saved_with(p, mark);
    jpatcher_updatedirty(patcher);
}

void jpatchercontroller_initclass()
{
    if (s_controller.klass)
        return;
    auto b = Build::make<controller_new, controller_free, A_CANT>("jpatchercontroller");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    class_obexoffset_set(c, static_cast<long>(offsetof(t_jpatchercontroller, obex)));
    add_transaction_messages(b);
    add_edit_messages(b);
    attrdecl_add(c, attrdecl{"dirty", "char", ATTRDECL_RW, ATTRDECL_COMPUTED, 0, Build::getter<dirty_get>(),
                             Build::setter<dirty_set>(), "invisible"});
    if (b.registerclass("nobox") == 0)
        s_controller.klass = c;
}

// ---- Transactions -----------------------------------------------------------------------------------

extern "C" t_kiv_err jpatchercontroller_begintransaction(t_jpatchercontroller *c, const char *name) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c))
        return KIV_ERR_GENERIC;
    if (c->command) {
        ++c->depth;
        return KIV_ERR_NONE;
    }
    if (reopens(c, name)) {
        reopen_top(c);
    } else {
        c->command = undoable_command_new(name ? name : "");
        if (!c->command)
            return KIV_ERR_OUT_OF_MEM;
    }
    c->depth = 1;
    begin_notice(c);
    return KIV_ERR_NONE;
}

bool controller_reopen(t_jpatchercontroller *c, t_atom_long serial)
{
    t_undoable_command *top = undomanager_topundo(c->undomanager);
    if (c->command || !top || top->serialnumber != serial)
        return false;
    reopen_top(c);
    c->depth = 1;
    begin_notice(c);
    return true;
}

extern "C" t_kiv_err jpatchercontroller_begintransaction_localized(t_jpatchercontroller *c, t_symbol *key) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return jpatchercontroller_begintransaction(c, localized(key));
}

extern "C" t_kiv_err jpatchercontroller_begintransaction_command(t_jpatchercontroller *c, t_symbol *command) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    const char *label = patcher_command_label(command);
    return jpatchercontroller_begintransaction(c, label ? label : "");
}

extern "C" t_kiv_err jpatchercontroller_begintransaction_submenu_command(t_jpatchercontroller *c, t_symbol *menu,
                                                                         t_symbol *command) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    const char *menulabel = patcher_menu_label(menu);
    char name[kNameChars];
    bounded_name(name, menulabel ? menulabel : "", patcher_command_label(command));
    return jpatchercontroller_begintransaction(c, name);
}

extern "C" t_kiv_err jpatchercontroller_renametransaction_localized(t_jpatchercontroller *c, t_symbol *key) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || !c->command)
        return KIV_ERR_GENERIC;
    undoable_command_setname(c->command, localized(key));
    return KIV_ERR_NONE;
}

// Only the outermost end reaches the history, and only with something to
// redo: a step that changed nothing neither marks the patcher dirty nor
// opens a merge window.
extern "C" t_kiv_err jpatchercontroller_endtransaction(t_jpatchercontroller *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || c->depth <= 0)
        return KIV_ERR_GENERIC;
    if (--c->depth > 0)
        return KIV_ERR_NONE;
    t_undoable_command *cmd = c->command;
    c->command = nullptr;
    if (cmd && linklist_getsize(cmd->dolist) > 0) {
        undoable_command_dropcoalescing(cmd);
        undomanager_pushundoablecommand(c->undomanager, cmd);
        c->lastendtime = controller_now();
        jpatcher_updatedirty(c->patcher);
    } else {
        undoable_command_free(cmd);
    }
    end_notice(c);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatchercontroller_canceltransaction(t_jpatchercontroller *c, long revert) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || !c->command)
        return KIV_ERR_GENERIC;
    if (c->depth-- != 1)
        return KIV_ERR_NONE;
    drop_transaction(c, revert != 0);
    return KIV_ERR_NONE;
}

extern "C" char jpatchercontroller_insidetransaction(t_jpatchercontroller *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return controller_is(c) && c->command ? 1 : 0;
}

extern "C" void jpatchercontroller_wrapper_begin(t_jpatchercontroller *c, t_symbol *key) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (controller_is(c) && !controller_replaying(c))
        jpatchercontroller_begintransaction_localized(c, key);
}

extern "C" void jpatchercontroller_wrapper_end(t_jpatchercontroller *c, long discard) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || controller_replaying(c))
        return;
    if (discard)
        jpatchercontroller_canceltransaction(c, 0);
    else
        jpatchercontroller_endtransaction(c);
}

extern "C" void jpatchercontroller_setpatcherview(t_jpatchercontroller *c, t_object *view) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (controller_is(c))
        c->view = view;
}

extern "C" void jpatchercontroller_setkeepnewobjects(t_jpatchercontroller *c, long flag) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (controller_is(c))
        c->keepnewobjects = flag;
}

extern "C" void jpatchercontroller_setautoeditnextbox(t_jpatchercontroller *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (controller_is(c))
        c->editnextbox = 1;
}

// ---- Undo and redo ---------------------------------------------------------------------------------

extern "C" void jpatchercontroller_undo(t_jpatchercontroller *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (controller_is(c))
        undo_or_redo(c, true);
}

extern "C" void jpatchercontroller_redo(t_jpatchercontroller *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (controller_is(c))
        undo_or_redo(c, false);
}

extern "C" long jpatchercontroller_canundo(t_jpatchercontroller *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return controller_is(c) && undomanager_topundo(c->undomanager) ? 1 : 0;
}

extern "C" long jpatchercontroller_canredo(t_jpatchercontroller *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return controller_is(c) && undomanager_topredo(c->undomanager) ? 1 : 0;
}

extern "C" const char *jpatchercontroller_topundoname(t_jpatchercontroller *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_undoable_command *top = controller_is(c) ? undomanager_topundo(c->undomanager) : nullptr;
    return top ? top->name : "";
}

extern "C" const char *jpatchercontroller_topredoname(t_jpatchercontroller *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_undoable_command *top = controller_is(c) ? undomanager_topredo(c->undomanager) : nullptr;
    return top ? top->name : "";
}

extern "C" t_symbol *jpatchercontroller_topundocategory(t_jpatchercontroller *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_undoable_command *top = controller_is(c) ? undomanager_topundo(c->undomanager) : nullptr;
    return top && top->category ? top->category : psyms().empty;
}

extern "C" t_symbol *jpatchercontroller_topredocategory(t_jpatchercontroller *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_undoable_command *top = controller_is(c) ? undomanager_topredo(c->undomanager) : nullptr;
    return top && top->category ? top->category : psyms().empty;
}

t_atom_long jpatchercontroller_topserialnumber(t_jpatchercontroller *c)
{
    KIV_ASSERT_MAIN_THREAD();
    return controller_is(c) ? undomanager_topserialnumber(c->undomanager) : 0;
}

// A patcher's record holds the manager's form itself; the manager reads
// it from under "undo", as the undo log holds it.
extern "C" void jpatchercontroller_restoreundofromdictionary(t_jpatchercontroller *c, t_dictionary *d) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || !d)
        return;
    t_dictionary *wrapper = dictionary_new();
    if (!wrapper)
        return;
    t_symbol *undo = sym("undo");
    if (dictionary_appendobject_flags(wrapper, undo, reinterpret_cast<t_object *>(d), DICTIONARY_FLAG_REFERENCE) == 0)
        undomanager_fromdictionary(c->undomanager, wrapper);
    object_free(wrapper);
}
