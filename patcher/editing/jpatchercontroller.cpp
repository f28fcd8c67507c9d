// The patcher's controller: one per patcher, made and freed with it. It
// opens and closes the named transactions that undoable edits run in,
// holds load bangs back while one is open, and tells the views when a
// transaction begins and ends. The undo history comes with the editing
// layer; until then a closed transaction leaves nothing behind.
#include <exception>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

// The controller record, fields in the documented order.
struct _jpatchercontroller {
    t_object ob;
    t_hashtab *obex;
    t_object *patcher;            // the owner; not owned
    t_object *undomanager;        // none until the undo history exists
    std::string *command;         // the open transaction's name; null when none is open
    t_atom_long depth;            // nesting of the open transaction, 0 when none
    double lastendtime;
    t_object *boxcommand;
    t_object *textcommand;
    long boxselectioncount;
    t_atom *boxselection;
    long lineselectioncount;
    t_atom *lineselection;
    t_object *view;               // where notices go; not owned
    t_pt pasteoffset;
    t_atom_long offsetdisabled;
    t_atom_long editnextbox;
    t_atom_long keepnewobjects;
    t_symbol *prototypename;
    t_pt placement;
    t_atomarray *pendingloadbangs; // boxes made inside the open transaction
    short logpath;
    char logname[512];
};

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

struct ControllerState {
    t_kivclass *klass = nullptr;
};

ControllerState s_controller;

// The class, built first if need be (it is built on first use).
t_kivclass *controller_class()
{
    patcher_classes_ensure();
    return s_controller.klass;
}

bool is_controller(t_jpatchercontroller *c)
{
    return c && !object_isnogood(&c->ob) && s_controller.klass && object_class(&c->ob) == s_controller.klass;
}

void *controller_new(t_object *patcher)
{
    t_kivclass *k = controller_class();
    auto *c = k ? static_cast<t_jpatchercontroller *>(object_alloc(k)) : nullptr;
    if (!c)
        return nullptr;
    c->patcher = patcher;
    c->prototypename = psyms().empty;
    return c;
}

void drop_command(t_jpatchercontroller *c)
{
    delete c->command;
    c->command = nullptr;
}

void controller_free(t_jpatchercontroller *c)
{
    drop_command(c);
    patcher_release(c->boxcommand);
    patcher_release(c->textcommand);
    sysmem_freeptr(c->boxselection);
    sysmem_freeptr(c->lineselection);
    patcher_release(c->pendingloadbangs);
}

// The end of every outermost end or cancel: load bangs flow again; boxes
// made meanwhile get theirs then (the list is filled by the editing layer's
// creation; a freed box's slot was emptied).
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
        object_detach_byptr(c, box);
        t_object *o = jbox_get_object(box);
        if (o && zgetfn(o, sym("loadbang")))
            object_method(o, sym("loadbang"));
    }
    patcher_release(c->pendingloadbangs);
}

void end_notice(t_jpatchercontroller *c)
{
    jpatcher_notifyendtransaction(c->patcher, c->view);
    process_pending(c);
}

// A text of the string table "transactions" once localisation exists; the
// key's own name until then.
const char *localized(t_symbol *key) { return key ? key->s_name : ""; }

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

// The dirty state follows the undo history, which does not exist yet.
t_kiv_err dirty_get(t_jpatchercontroller *, t_object *, long *ac, t_atom **av)
{
    t_kiv_err err = attrdecl_answer(ac, av, 1);
    if (err == KIV_ERR_NONE)
        atom_setlong(*av, 0);
    return err;
}

t_kiv_err dirty_set(t_jpatchercontroller *, t_object *, long, t_atom *) { return KIV_ERR_NONE; }

// The direct messages, each the exported call.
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
t_atom_long topserialnumber_message(t_jpatchercontroller *) { return 0; }
t_symbol *topundocategory_message(t_jpatchercontroller *c) { return jpatchercontroller_topundocategory(c); }
t_symbol *topredocategory_message(t_jpatchercontroller *c) { return jpatchercontroller_topredocategory(c); }
void undo_message(t_jpatchercontroller *c) { jpatchercontroller_undo(c); }
void redo_message(t_jpatchercontroller *c) { jpatchercontroller_redo(c); }
void restoreundo_message(t_jpatchercontroller *c, t_dictionary *d)
{
    jpatchercontroller_restoreundofromdictionary(c, d);
}

}  // namespace

void jpatchercontroller_initclass()
{
    if (s_controller.klass)
        return;
    using Build = classbuild<t_jpatchercontroller>;
    auto b = Build::make<controller_new, controller_free, A_CANT>("jpatchercontroller");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    class_obexoffset_set(c, static_cast<long>(offsetof(t_jpatchercontroller, obex)));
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
    attrdecl_add(c, attrdecl{"dirty", "char", ATTRDECL_RW, ATTRDECL_COMPUTED, 0, Build::getter<dirty_get>(),
                             Build::setter<dirty_set>(), "invisible"});
    if (b.registerclass("nobox") == 0)
        s_controller.klass = c;
}

extern "C" t_kiv_err jpatchercontroller_begintransaction(t_jpatchercontroller *c, const char *name) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!is_controller(c))
        return KIV_ERR_GENERIC;
    if (c->command) {
        ++c->depth;
        return KIV_ERR_NONE;
    }
    try {
        c->command = new std::string(name ? name : "");
    } catch (const std::exception &) {
        return KIV_ERR_OUT_OF_MEM;
    }
    c->depth = 1;
    patcher_loadbang_suspend();
    jpatcher_notifybegintransaction(c->patcher, c->view);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatchercontroller_begintransaction_localized(t_jpatchercontroller *c, t_symbol *key) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return jpatchercontroller_begintransaction(c, localized(key));
}

extern "C" t_kiv_err jpatchercontroller_renametransaction_localized(t_jpatchercontroller *c, t_symbol *key) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!is_controller(c) || !c->command)
        return KIV_ERR_GENERIC;
    *c->command = localized(key);
    return KIV_ERR_NONE;
}

// The outermost end would hand a command that did something to the undo
// history; without one every command is dropped, and neither the last end
// time nor the dirty state changes.
extern "C" t_kiv_err jpatchercontroller_endtransaction(t_jpatchercontroller *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!is_controller(c) || c->depth <= 0)
        return KIV_ERR_GENERIC;
    if (--c->depth > 0)
        return KIV_ERR_NONE;
    drop_command(c);
    end_notice(c);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatchercontroller_canceltransaction(t_jpatchercontroller *c, long) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!is_controller(c) || !c->command)
        return KIV_ERR_GENERIC;
    if (c->depth-- != 1)
        return KIV_ERR_NONE;
    drop_command(c);
    end_notice(c);
    return KIV_ERR_NONE;
}

extern "C" char jpatchercontroller_insidetransaction(t_jpatchercontroller *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return is_controller(c) && c->command ? 1 : 0;
}

extern "C" void jpatchercontroller_wrapper_begin(t_jpatchercontroller *c, t_symbol *key) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    jpatchercontroller_begintransaction_localized(c, key);
}

extern "C" void jpatchercontroller_wrapper_end(t_jpatchercontroller *c, long discard) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!discard) {
        jpatchercontroller_endtransaction(c);
        return;
    }
    if (!is_controller(c) || !c->command)
        return;
    if (--c->depth > 0)
        return;
    drop_command(c);
    end_notice(c);
}

extern "C" void jpatchercontroller_setpatcherview(t_jpatchercontroller *c, t_object *view) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (is_controller(c))
        c->view = view;
}

// No history: nothing is undone or redone, though the views still see the
// pair of notices an undo makes.
extern "C" void jpatchercontroller_undo(t_jpatchercontroller *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!is_controller(c))
        return;
    patcher_loadbang_suspend();
    jpatcher_notifybegintransaction(c->patcher, c->view);
    end_notice(c);
    jpatcher_updatedirty(c->patcher);
}

extern "C" void jpatchercontroller_redo(t_jpatchercontroller *c) noexcept { KIV_ASSERT_MAIN_THREAD(); jpatchercontroller_undo(c); }
extern "C" long jpatchercontroller_canundo(t_jpatchercontroller *) noexcept { KIV_ASSERT_MAIN_THREAD(); return 0; }
extern "C" long jpatchercontroller_canredo(t_jpatchercontroller *) noexcept { KIV_ASSERT_MAIN_THREAD(); return 0; }
extern "C" const char *jpatchercontroller_topundoname(t_jpatchercontroller *) noexcept { KIV_ASSERT_MAIN_THREAD(); return ""; }
extern "C" const char *jpatchercontroller_topredoname(t_jpatchercontroller *) noexcept { KIV_ASSERT_MAIN_THREAD(); return ""; }
extern "C" t_symbol *jpatchercontroller_topundocategory(t_jpatchercontroller *) noexcept { KIV_ASSERT_MAIN_THREAD(); return psyms().empty; }
extern "C" t_symbol *jpatchercontroller_topredocategory(t_jpatchercontroller *) noexcept { KIV_ASSERT_MAIN_THREAD(); return psyms().empty; }
extern "C" void jpatchercontroller_restoreundofromdictionary(t_jpatchercontroller *, t_dictionary *) noexcept { KIV_ASSERT_MAIN_THREAD();}
