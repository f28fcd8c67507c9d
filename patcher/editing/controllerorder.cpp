// Stacking order, visibility and presentation as undoable steps, each
// named after its menu command. An order change records the stacking
// places of its boxes ("setzorder": pairs of a box id and the id of the
// box in front of it) and, for the background commands, the boxes' old
// "background" values; the visibility commands are attribute changes.
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcheredit.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/psyms.h"

namespace {

// Order changes run through jpatchercontroller_modifyzorder_imp, which opens a transaction,
// records the old stacking places for undo and the command's own message for redo, then has the
// patcher do the work. Undo replays the recorded places through "setzorder", which repeats passes
// over the pairs until nothing moves. Visibility and presentation commands only set a box
// attribute inside a named transaction. Recording must come before the change, since the records
// are read from the boxes as they stand. During replay the order and presentation handlers skip
// their recording.
t_symbol *sym(const char *text) { return gensym(text); }

// The box in front of the box in the patcher, or null for the frontmost.
t_object *in_front_of(t_jpatcher *p, t_object *box)
{
    // The box list runs from back to front, so the next index is the neighbour in front. The check
    // for a negative index matters: a box not in the list gives -1, and -1 + 1 would name the
    // rearmost box.
    t_atom_long index = linklist_objptr2index(p->boxlist, box);
    return index < 0 ? nullptr : static_cast<t_object *>(linklist_getindex(p->boxlist, index + 1));
}

t_symbol *id_of(t_object *box)
{
    t_symbol *id = box ? jbox_get_id(box) : nullptr;
    // No box, or a box without an id, gives the empty symbol, which zorder_pass reads as "nothing
    // in front".
    return id ? id : psyms().empty;
}

void free_monikers(std::vector<t_atom> &atoms)
{
    // The vector owns the moniker objects that controller_monikers put in it, and the invocations
    // are made from clones, so the originals are freed here once the message has been sent.
    for (t_atom &a : atoms)
        if (auto *o = static_cast<t_object *>(atom_getobj(&a)))
            object_free(o);
    atoms.clear();
}

t_kiv_err send_patcher(t_jpatchercontroller *c, t_symbol *msg, long ac, t_atom *av)
{
    return static_cast<t_kiv_err>(reinterpret_cast<t_atom_long>(typedmess(c->patcher, msg, ac, av)));
}

// One pass of "setzorder": every box not yet behind its recorded
// neighbour is put there. The number of boxes moved.
long zorder_pass(t_jpatchercontroller *c, long pairs, t_atom *av)
{
    t_jpatcher *p = controller_patcher(c);
    long moved = 0;
    for (long i = 0; i < pairs; ++i) {
        // A box that no longer resolves is passed over, so one lost box does not stop the others
        // from being placed. Patch lines are skipped as well.
        t_object *box = controller_resolve(c, av + 2 * i);
        if (!box || object_classname(box) == psyms().jpatchline)
            continue;
        t_atom *second = av + 2 * i + 1;
        t_object *front = atom_gettype(second) == A_SYM && atom_getsym(second) == psyms().empty
                              ? nullptr
                              : controller_resolve(c, second);
        // A box already in place is not counted. This is what lets a pass return 0 and end the
        // loop in jpatchercontroller_setzorder_imp.
        if (in_front_of(p, box) == front)
            continue;
        object_method(box, sym("orderbefore"), front);
        ++moved;
    }
    return moved;
}

}  // namespace

std::vector<t_atom> controller_monikers(t_jpatchercontroller *c, long ac, t_atom *av)
{
    // Atoms that name no box are dropped, so the result can be shorter than ac. The caller owns
    // the monikers in it and must free them.
    std::vector<t_atom> out;
    for (long i = 0; i < ac; ++i) {
        t_object *box = jpatcher_boxfromatom(c->patcher, av + i);
        t_atom m;
        if (box && controller_moniker(c, box, &m))
            out.push_back(m);
    }
    return out;
}

t_kiv_err jpatchercontroller_savezorders(t_jpatchercontroller *c, t_linklist *list, long count, t_atom *boxes)
{
    // The records go into the open command, so a transaction must have been begun before this is
    // called, and the order must not have been changed yet.
    if (!controller_is(c) || !c->command || !list)
        return KIV_ERR_GENERIC;
    t_jpatcher *p = controller_patcher(c);
    std::vector<t_atom> pairs;
    for (long i = 0; i < count; ++i) {
        t_object *box = jpatcher_boxfromatom(c->patcher, boxes + i);
        if (!box)
            continue;
        t_atom a[2];
        atom_setsym(a, id_of(box));
        // The pair holds two symbols, so unlike monikers there is nothing to free after cloning.
        // For A, B, C from back to front the pairs are (A, B), (B, C) and (C, empty).
        atom_setsym(a + 1, id_of(in_front_of(p, box)));
        pairs.insert(pairs.end(), a, a + 2);
    }
    t_invocation *inv =
        invocation_new_cloned(&c->ob, sym("setzorder"), static_cast<long>(pairs.size()), pairs.data());
    if (!inv)
        return KIV_ERR_GENERIC;
    undoable_command_add_invocation(c->command, list, 0, inv, nullptr, nullptr);
    return KIV_ERR_NONE;
}

// Recorded pairs always describe one order, which a few passes reach; a
// damaged history can hold pairs that contradict each other, so the
// passes stop after as many as there are pairs.
t_kiv_err jpatchercontroller_setzorder_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    // An odd count cannot be pairs, so the whole message is refused before any box moves.
    if (ac % 2)
        return KIV_ERR_GENERIC;
    long pairs = ac / 2;
    // One pass may not be enough, because a later move can part an earlier pair. With the pairs
    // (A, B), (B, C), (C, empty) and the boxes now C, A, B, the first pass gives B, A, C, the
    // second A, B, C, and the third moves nothing and ends the loop.
    for (long pass = 0; pass < pairs; ++pass)
        if (zorder_pass(c, pairs, av) == 0)
            break;
    return KIV_ERR_NONE;
}

t_kiv_err jpatchercontroller_modifyzorder_imp(t_jpatchercontroller *c, t_symbol *command, t_symbol *msg,
                                              t_symbol *attr, long ac, t_atom *av)
{
    // In undo and redo the records already exist, so the message goes straight to the patcher with
    // the recorded atoms.
    if (controller_replaying(c)) {
        send_patcher(c, msg, ac, av);
        return KIV_ERR_NONE;
    }
    jpatchercontroller_begintransaction_command(c, command);
    // The old places are saved before the message is sent; afterwards they could no longer be read
    // from the box list.
    jpatchercontroller_savezorders(c, c->command->undolist, ac, av);
    std::vector<t_atom> named = controller_monikers(c, ac, av);
    long n = static_cast<long>(named.size());
    if (t_invocation *inv = n ? invocation_new_cloned(&c->ob, msg, n, named.data()) : nullptr)
        undoable_command_add_invocation(c->command, c->command->dolist, 0, inv, nullptr, nullptr);
    // The attribute is saved while it still has its old values, so this too has to stay ahead of
    // send_patcher.
    if (attr && n)
        jpatchercontroller_saveattr(c, 0, n, named.data(), attr);
    // With no box resolved, nothing is sent, but the transaction is still closed below so that
    // begin and end stay paired.
    if (n)
        send_patcher(c, msg, n, named.data());
    free_monikers(named);
    return jpatchercontroller_endtransaction(c);
}

namespace {

template <const char *Command, const char *Message, const char *Attr>
t_kiv_err order_message(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    // Attr's first character decides whether an attribute is passed on; a null one makes
    // modifyzorder_imp save no attribute values.
    return jpatchercontroller_modifyzorder_imp(c, sym(Command), sym(Message), Attr[0] ? sym(Attr) : nullptr, ac, av);
}

t_kiv_err set_flag(t_jpatchercontroller *c, t_symbol *command, t_symbol *attr, long value, long ac, t_atom *av)
{
    jpatchercontroller_begintransaction_command(c, command);
    t_atom v;
    atom_setlong(&v, value);
    // The result is kept so that the transaction is closed even when setting the attribute fails,
    // and the caller still learns of the failure.
    t_kiv_err err = jpatchercontroller_setattr(c, ac, av, attr, -1, 1, &v);
    jpatchercontroller_endtransaction(c);
    return err;
}

template <const char *Command, const char *Attr, long Value>
t_kiv_err flag_message(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    return set_flag(c, sym(Command), sym(Attr), Value, ac, av);
}

// Undo puts the boxes back into the presentation, then restores the
// rectangles they had there.
t_kiv_err removefrompresentation_imp(t_jpatchercontroller *c, t_symbol *s, long ac, t_atom *av)
{
    jpatchercontroller_begintransaction_command(c, s);
    // The rectangles are saved before the attribute is cleared, in a transaction nested in the
    // command's own. A replay has them from the first run and saves nothing.
    if (!controller_replaying(c)) {
        jpatchercontroller_begintransaction_localized(c, sym("saveboxrects"));
        jpatchercontroller_dosaveboxrects(c, nullptr, psyms().presentation_rect, ac, av);
        jpatchercontroller_endtransaction(c);
    }
    t_atom v;
    atom_setlong(&v, 0);
    t_kiv_err err = jpatchercontroller_setattr(c, ac, av, psyms().presentation, -1, 1, &v);
    jpatchercontroller_endtransaction(c);
    return err;
}

// A string literal cannot be a template argument, so each name used as one is an array with static
// storage.
constexpr char kEmpty[] = "";
constexpr char kBfront[] = "bfront", kBack[] = "back", kForward[] = "forward", kBackward[] = "backward";
constexpr char kBringtofront[] = "bringtofront", kSendtoback[] = "sendtoback", kBringforward[] = "bringforward",
               kSendbackward[] = "sendbackward";
constexpr char kIncludebg[] = "includebg", kExcludebg[] = "excludebg", kBackground[] = "background";
constexpr char kHide[] = "hide", kShow[] = "show", kHidden[] = "hidden";
constexpr char kIgnoreclick[] = "ignoreclick", kRespondtoclick[] = "respondtoclick";
constexpr char kAddtopresentation[] = "addtopresentation", kPresentation[] = "presentation";

}  // namespace

void controller_addordermessages(t_kivclass *k)
{
    classbuild<t_jpatchercontroller> b(k);
    b.addmethod<jpatchercontroller_setzorder_imp>("setzorder");
    // Command names the undo step while Message is what the patcher receives, so "bringtofront" is
    // recorded and sent as "bfront".
    b.addmethod<order_message<kBfront, kBringtofront, kEmpty>>("bringtofront");
    b.addmethod<order_message<kBack, kSendtoback, kEmpty>>("sendtoback");
    b.addmethod<order_message<kForward, kBringforward, kEmpty>>("bringforward");
    b.addmethod<order_message<kBackward, kSendbackward, kEmpty>>("sendbackward");
    b.addmethod<order_message<kIncludebg, kIncludebg, kBackground>>("includebg");
    b.addmethod<order_message<kExcludebg, kExcludebg, kBackground>>("excludebg");
}

void controller_addvisibilitymessages(t_kivclass *k)
{
    classbuild<t_jpatchercontroller> b(k);
    // Opposite commands share one attribute and differ in the value: "hide" sets "hidden" to 1 and
    // "show" sets it to 0, each under its own step name.
    b.addmethod<flag_message<kHide, kHidden, 1>>("hide");
    b.addmethod<flag_message<kShow, kHidden, 0>>("show");
    b.addmethod<flag_message<kIgnoreclick, kIgnoreclick, 1>>("ignoreclick");
    b.addmethod<flag_message<kRespondtoclick, kIgnoreclick, 0>>("respondtoclick");
    b.addmethod<flag_message<kAddtopresentation, kPresentation, 1>>("addtopresentation");
    // This one has a handler of its own because the presentation rectangles must be saved as well
    // as the attribute.
    b.addmethod<removefrompresentation_imp>("removefrompresentation");
}
