// Text entry in boxes: editing a box's text in place is one undoable step
// named "typing". When editing begins the controller prepares the records
// of both outcomes, the box with its cords as it stands ("savebox") and its
// text and rectangles ("savetext"); when editing ends it keeps the pair
// that fits: a box whose object took the new text only changed its text,
// one that was made again is removed and re-made by undo and redo.
// "settext" changes a box's text as part of a caller's own step.
// Main thread only, like the controller.
#include <cstring>
#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atombuf.h"
#include "kiv/eventcontext.h"
#include "kiv/jboxgroup.h"
#include "kiv/jboxtext.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/kivstring.h"
#include "kiv/sysmem.h"
#include "kiv/textfield.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/psyms.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

// Box creation flags of a box record kept for re-making the box.
constexpr t_atom_long kSaveBoxFlags = 0x10;

t_atom *new_atoms(long n) { return reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_atom))); }

// The text of a text atom: a symbol's name or a string object's text; null
// for anything else.
const char *text_of(const t_atom *a)
{
    if (atom_gettype(a) == A_SYM)
        return atom_getsym(a)->s_name;
    if (atom_gettype(a) != A_OBJ)
        return nullptr;
    auto *o = static_cast<t_object *>(atom_getobj(a));
    if (!o || object_isnogood(o) || object_classname(o) != sym("string"))
        return nullptr;
    return string_getptr(reinterpret_cast<t_string *>(o));
}

t_textfield *field_of(t_object *box) { return reinterpret_cast<t_textfield *>(jbox_get_textfield(box)); }

// Runs fn with the command standing as the open command, as recording
// into a prepared command needs; the open one comes back after.
template <typename F>
void with_command(t_jpatchercontroller *c, t_undoable_command *cmd, F &&fn)
{
    t_undoable_command *open = c->command;
    c->command = cmd;
    fn();
    c->command = open;
}

void save_rects(t_jpatchercontroller *c, t_linklist *list, t_atom *box)
{
    jpatchercontroller_dosaveboxrects(c, list, psyms().patching_rect, 1, box);
    jpatchercontroller_dosaveboxrects(c, list, psyms().presentation_rect, 1, box);
}

// Copies of the prepared command's undo records go before the open
// command's own, in their order.
void prepend_clones(t_jpatchercontroller *c, t_undoable_command *from)
{
    t_linklist *undo = controller_undolist(c);
    if (!from || !undo)
        return;
    std::vector<t_invocation *> copies;
    for (t_atom_long i = 0, n = linklist_getsize(from->undolist); i < n; ++i) {
        auto *inv = static_cast<t_invocation *>(linklist_getindex(from->undolist, static_cast<long>(i)));
        if (t_invocation *copy = invocation_new_cloned(&c->ob, inv->message, static_cast<long>(inv->count), inv->atoms))
            copies.push_back(copy);
    }
    for (size_t i = copies.size(); i-- > 0;)
        linklist_insertindex(undo, copies[i], 0);
}

void record_removal(t_jpatchercontroller *c, t_linklist *list, t_object *box)
{
    t_atom moniker;
    if (!controller_moniker(c, box, &moniker))
        return;
    t_atom *av = new_atoms(1);
    if (!av) {
        object_free(atom_getobj(&moniker));
        return;
    }
    av[0] = moniker;
    controller_record(c, list, 0, sym("removeobjects"), 1, av, nullptr, nullptr);
}

// Step 8 of entering text: what undo and redo need of the outcome.
void record_entered(t_jpatchercontroller *c, t_object *box, bool remade)
{
    t_undoable_command *cmd = c->command;
    if (!cmd || !box)
        return;
    t_atom boxatom;
    atom_setobj(&boxatom, box);
    if (remade) {
        record_removal(c, cmd->dolist, box);
        jpatchercontroller_saveboxes(c, cmd, cmd->dolist, kSaveBoxFlags, 1, &boxatom);
        prepend_clones(c, c->boxcommand);
        record_removal(c, cmd->undolist, box);
        return;
    }
    jpatchercontroller_savetext(c, cmd->dolist, &boxatom, 1, 0);
    save_rects(c, cmd->dolist, &boxatom);
    prepend_clones(c, c->textcommand);
}

}  // namespace

t_kiv_err jpatchercontroller_savetext(t_jpatchercontroller *c, t_linklist *list, t_atom *boxatom, long retype,
                                      long reparse)
{
    t_object *box = controller_is(c) ? controller_resolve(c, boxatom) : nullptr;
    t_textfield *tf = box ? field_of(box) : nullptr;
    t_atom moniker;
    if (!tf || !c->command || !list || !controller_moniker(c, box, &moniker))
        return KIV_ERR_GENERIC;
    const char *text = textfield_getptr(tf);
    t_string *s = string_new(text ? text : "");
    long n = !retype && reparse ? 4 : 3;
    t_atom *av = s ? new_atoms(n) : nullptr;
    if (!av) {
        object_free(atom_getobj(&moniker));
        if (s)
            object_free(s);
        return KIV_ERR_GENERIC;
    }
    av[0] = moniker;
    atom_setlong(av + 1, 0);
    atom_setobj(av + 2, s);
    if (n == 4)
        atom_setlong(av + 3, 1);
    controller_record(c, list, 0, sym(retype ? "entertext" : "settext"), n, av, nullptr, nullptr);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatchercontroller_beginentertext(t_jpatchercontroller *c, t_atom *boxatom) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || !boxatom)
        return KIV_ERR_GENERIC;
    undoable_command_free(c->boxcommand);
    undoable_command_free(c->textcommand);
    c->boxcommand = undoable_command_new("savebox");
    c->textcommand = undoable_command_new("savetext");
    t_object *box = controller_resolve(c, boxatom);
    c->preparedid = box ? jbox_get_id(box) : nullptr;
    if (t_undoable_command *cmd = c->boxcommand)
        with_command(c, cmd, [&] { jpatchercontroller_saveboxes(c, cmd, cmd->undolist, kSaveBoxFlags, 1, boxatom); });
    if (t_undoable_command *cmd = c->textcommand)
        with_command(c, cmd, [&] {
            jpatchercontroller_savetext(c, cmd->undolist, boxatom, 1, 0);
            save_rects(c, cmd->undolist, boxatom);
        });
    // Preparing records nothing of its own: the caller goes on as before.
    return KIV_ERR_GENERIC;
}

// The groups of a box that is entered or replaced are dissolved before
// and made again after, by their boxes' ids (the box may be made anew
// with its id), each change a step of its own.
std::vector<std::vector<t_atom>> controller_dissolvegroups(t_jpatchercontroller *c, t_object *box)
{
    std::vector<std::vector<t_atom>> dissolved;
    for (long guard = jboxgroup_count(c->patcher); guard > 0; --guard) {
        long n = 0;
        t_atom *boxes = nullptr;
        if (jboxgroup_boxes_forbox(box, &n, &boxes) != 0)
            break;
        std::vector<t_atom> ids(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i)
            atom_setsym(&ids[static_cast<size_t>(i)], jbox_get_id(static_cast<t_object *>(atom_getobj(boxes + i))));
        t_kiv_err err = jpatchercontroller_jboxgroup_delete(c, n, boxes);
        if (boxes)
            sysmem_freeptr(boxes);
        if (err != 0)
            break;
        dissolved.push_back(std::move(ids));
    }
    return dissolved;
}

void controller_regroup(t_jpatchercontroller *c, std::vector<std::vector<t_atom>> &dissolved)
{
    for (auto it = dissolved.rbegin(); it != dissolved.rend(); ++it)
        jpatchercontroller_jboxgroup_create(c, static_cast<long>(it->size()), it->data());
}

t_kiv_err jpatchercontroller_entertext_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    t_object *box = ac >= 2 && av ? controller_resolve(c, av) : nullptr;
    if (!box)
        return KIV_ERR_GENERIC;
    long fixwidth = static_cast<long>(atom_getlong(av + 1));
    const char *text = ac >= 3 ? text_of(av + 2) : nullptr;
    bool replaying = controller_replaying(c);
    // An entry the text field did not prepare for this box (or prepared
    // for another) is prepared now, before the text changes: undo must
    // find the box as it was, not as another entry left it.
    if (!replaying && (!c->boxcommand || !c->textcommand || c->preparedid != jbox_get_id(box))) {
        t_atom boxatom;
        atom_setobj(&boxatom, box);
        jpatchercontroller_beginentertext(c, &boxatom);
    }
    if (!replaying)
        jpatcher_beginlognewobjects(c->patcher);
    if (text)
        object_method(box, sym("settext"), text);
    bool own = !replaying && !c->command;
    // The first typing into a box just placed for it joins the placing.
    if (own && !(c->placedid && c->placedid == jbox_get_id(box) && controller_reopen(c, c->placedserial)))
        jpatchercontroller_begintransaction_localized(c, sym("typing"));
    if (!replaying) {
        c->placedid = nullptr;
        c->placedserial = 0;
    }
    std::vector<std::vector<t_atom>> dissolved = controller_dissolvegroups(c, box);
    t_dictionary *moniker = jpatcher_monikerforobject(c->patcher, box);
    object_method(box, sym("enter"));
    box = moniker ? jpatcher_objectformoniker(c->patcher, reinterpret_cast<t_object *>(moniker)) : nullptr;
    if (moniker)
        object_free(moniker);
    if (box && fixwidth)
        jpatchercontroller_dofixwidth(box, c->view);
    if (!replaying)
        record_entered(c, box, jpatcher_getnewobjectssize(c->patcher) > 0);
    controller_regroup(c, dissolved);
    if (replaying)
        return KIV_ERR_NONE;
    // The prepared records served this entry; the next prepares anew.
    undoable_command_free(c->boxcommand);
    undoable_command_free(c->textcommand);
    c->boxcommand = c->textcommand = nullptr;
    c->preparedid = nullptr;
    if (own)
        jpatchercontroller_endtransaction(c);
    jpatcher_endlognewobjects(c->patcher);
    return KIV_ERR_NONE;
}

t_kiv_err jpatchercontroller_settext_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    t_object *box = ac >= 2 && av ? controller_resolve(c, av) : nullptr;
    if (!box)
        return KIV_ERR_GENERIC;
    const char *text = ac >= 3 ? text_of(av + 2) : nullptr;
    if (!text)
        return KIV_ERR_NONE;
    bool rects = atom_getlong(av + 1) != 0;
    long reparse = ac >= 4 ? static_cast<long>(atom_getlong(av + 3)) : 0;
    bool recording = !controller_replaying(c) && c->command;
    t_atom boxatom;
    atom_setobj(&boxatom, box);
    if (recording) {
        jpatchercontroller_savetext(c, controller_undolist(c), &boxatom, 0, reparse);
        if (rects)
            save_rects(c, controller_undolist(c), &boxatom);
    }
    // The text may live in a record the box's own text replaces.
    std::string copy(text);
    object_method(box, sym("settext"), copy.c_str());
    jpatchercontroller_dofixwidth(box, nullptr);
    if (reparse) {
        char *src = copy.data();
        atombuf_text_flags(&jbox_of(box)->boxatoms, &src, -1, 3);
    }
    if (recording) {
        jpatchercontroller_savetext(c, controller_dolist(c), &boxatom, 0, reparse);
        if (rects)
            save_rects(c, controller_dolist(c), &boxatom);
    }
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatchercontroller_entertext(t_jpatchercontroller *c, t_atom *boxatom, long fixwidth,
                                                  const char *text) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || !boxatom || !controller_resolve(c, boxatom))
        return KIV_ERR_GENERIC;
    t_atom av[3];
    av[0] = *boxatom;
    atom_setlong(av + 1, fixwidth);
    t_string *s = text ? string_new(text) : nullptr;
    if (s)
        atom_setobj(av + 2, s);
    eventcontext_begin(EVENTCONTEXT_KIND_UI, EVENTCONTEXT_VARIANT_ENTERTEXT, 0, c->patcher);
    t_kiv_err result = jpatchercontroller_entertext_imp(c, sym("entertext"), s ? 3 : 2, av);
    eventcontext_end();
    if (s)
        object_free(s);
    return result;
}

void controller_addtextmessages(t_kivclass *k)
{
    classbuild<t_jpatchercontroller> b(k);
    b.addmethod<jpatchercontroller_entertext_imp>("entertext");
    b.addmethod<jpatchercontroller_settext_imp>("settext");
}
