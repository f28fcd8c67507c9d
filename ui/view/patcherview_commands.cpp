// The view's commands: menus, key commands and toolbar buttons act on the
// front view, which runs each command (its owner first), answers whether
// it is enabled, and keeps the menus and toolbars up to date after every
// change. Main thread only.
#include "ui/view/patcherview_internal.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/interfaces.h"
#include "kiv/attr.h"
#include "kiv/boxhelp.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherservices.h"
#include "kiv/message.h"
#include "kiv/msgstack.h"
#include "kiv/strutil.h"
#include "kiv/subclass.h"
#include "kiv/sysmem.h"
#include "shell/menus/jmenu.h"
#include "shell/menus/jmenubar.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/TextfieldComponent.h"
#include "ui/view/patcherview.h"

namespace {

t_symbol *sym(const char *name) { return gensym(name); }

// The commands that run on the window's associated view (bit 0); no
// command runs on the frame's current tab (bit 1) yet.
long command_flags(t_symbol *command)
{
    static t_symbol *const assoc[] = {sym("showmappings"), sym("showsidebarsearch")};
    for (t_symbol *s : assoc)
        if (s == command)
            return 1;
    return 0;
}

t_patcherview *view_of(t_object *x) { return patcherview_is(x) ? reinterpret_cast<t_patcherview *>(x) : nullptr; }

// The view a command acts on: the window's associated view for bit 0.
t_patcherview *target_view(t_patcherview *x, t_symbol *command)
{
    if (command_flags(command) & 1) {
        t_patcherview *root = patcherview_rootview(x);
        if (root)
            return root;
    }
    return x;
}

bool inside_transaction(t_patcherview *x)
{
    auto *c = reinterpret_cast<t_jpatchercontroller *>(x->patcher ? jpatcher_get_controller(x->patcher) : nullptr);
    return c && jpatchercontroller_insidetransaction(c);
}

// The owner's "activeview" names the view while the owner answers for it.
struct ActiveView {
    t_object *owner;
    ActiveView(t_object *o, t_patcherview *view) : owner(o)
    {
        object_attr_setobj(owner, sym("activeview"), &view->ob);
    }
    ~ActiveView() { object_attr_setobj(owner, sym("activeview"), nullptr); }
    ActiveView(const ActiveView &) = delete;
    ActiveView &operator=(const ActiveView &) = delete;
};

t_kiv_err dispatch(t_patcherview *x, t_symbol *s, long ac, t_atom *av, t_atom *rv)
{
    KIV_ASSERT_MAIN_THREAD();
    t_atom scratch;
    if (!rv)
        rv = &scratch;
    atom_setlong(rv, 0);
    if (!x || !s || inside_transaction(x))
        return 0;
    t_patcherview *target = target_view(x, s);
    t_kiv_err err = 0;
    bool ownRuns = true;
    if (target->owner && zgetfn(target->owner, s)) {
        ActiveView active(target->owner, target);
        err = object_method_typed(target->owner, s, ac, av, rv);
        ownRuns = err != 0 || atom_getlong(rv) == 0;
    }
    if (ownRuns)
        err = object_handlecommand(&target->ob, s, ac, av, rv);
    patcherview_commandupdate_set(target);
    return err;
}

long enabled(t_patcherview *x, t_symbol *s)
{
    if (!x || !s)
        return 0;
    t_patcherview *target = target_view(x, s);
    if (target->owner && zgetfn(target->owner, sym("updatecommand"))) {
        long handled = 0;
        long answer = 0;
        {
            ActiveView active(target->owner, target);
            answer = reinterpret_cast<long>(object_method(target->owner, sym("updatecommand"), s, &handled));
        }
        if (handled)
            return answer;
    }
    if (long save = 0; patcherview_saveenabled(target, s, &save))
        return save;
    return object_commandenabled(&target->ob, s);
}


// ---- The edit commands ----

bool traceloop_runs() { return msg_debug_canstep() != 0; }

// The selection summary, filled once per interface event (outside any
// event, at every question). Events are told apart by their ids: their
// records are pooled, so the next event often has the last one's address.
const t_pvselinfo &selinfo(t_patcherview *x)
{
    const t_eventcontext *event = eventcontext_get();
    if (!event || event->id != x->selinfoevent) {
        x->selinfoevent = event ? event->id : 0;
        if (x->patchercomponent)
            x->patchercomponent->menu_selectioninfo(&x->selinfo);
        else
            x->selinfo = t_pvselinfo{};
    }
    return x->selinfo;
}

long selected_count(t_patcherview *x) { return static_cast<long>(selinfo(x).counters[0]); }
bool one_class(t_patcherview *x) { return selinfo(x).counters[17] != 0; }

BoxComponent *edited_box(t_patcherview *x)
{
    PatcherComponent *canvas = x->patchercomponent;
    return canvas ? canvas->getOutermostPatcherComponent()->getCurrentEditBox() : nullptr;
}

// The focus rule: a box's text field keeps the question open; a plain
// text editor with the focus, or a modal component over the canvas,
// disables the command.
bool focus_allows(t_patcherview *x)
{
    const bool modal = x->patchercomponent && x->patchercomponent->isCurrentlyBlockedByAnotherModalComponent();
    juce::Component *focused = juce::Component::getCurrentlyFocusedComponent();
    if (!focused)
        return !modal;
    for (juce::Component *c = focused; c; c = c->getParentComponent())
        if (dynamic_cast<TextfieldComponent *>(c))
            return true;
    return !(dynamic_cast<juce::TextEditor *>(focused) || modal);
}

// The focused-box rule: the first box component above the keyboard focus
// decides when it takes the command (a locked view's box with an object,
// an unlocked view's box whose object claims continuous focus). Without
// such a box a locked view answers 0, handled; an unlocked one leaves it.
long focusedbox_enable(t_patcherview *x, t_symbol *s, bool *handled)
{
    *handled = false;
    juce::Component *c = juce::Component::getCurrentlyFocusedComponent();
    while (c && !dynamic_cast<BoxComponent *>(c))
        c = c->getParentComponent();
    auto *box = static_cast<BoxComponent *>(c);
    if (box && x->patchercomponent && x->patchercomponent->boxComponentFromBox(box->getBox()) == box) {
        t_object *object = jbox_get_object(box->getBox());
        bool takes = false;
        if (x->locked) {
            takes = object != nullptr;
        } else if (object) {
            t_symbol *claim = sym("unlockedinteraction_continuousfocus");
            takes = BoxComponent::objectHasMethod(object, claim) && object_method(object, claim);
        }
        if (takes) {
            *handled = true;
            if (!s)
                return 0;
            if (BoxComponent::objectHasMethod(object, sym("menuitem_enable")))
                return reinterpret_cast<long>(object_method(object, sym("menuitem_enable"), s));
            return BoxComponent::objectHasMethod(object, s) ? 1 : 0;
        }
    }
    if (x->locked) {
        *handled = true;
        return 0;
    }
    return 0;
}

long copy_enable_with(t_patcherview *x, t_symbol *boxsym)
{
    if (!focus_allows(x))
        return 0;
    if (BoxComponent *edit = edited_box(x))
        return edit->canCutOrCopyTextEditing() ? 1 : 0;
    bool handled = false;
    long answer = focusedbox_enable(x, boxsym, &handled);
    if (handled)
        return answer;
    return selected_count(x) > 0 ? 1 : 0;
}

long copy_enable(t_patcherview *x, t_symbol *) { return copy_enable_with(x, sym("bcopy")); }
long copycompressed_enable(t_patcherview *x, t_symbol *) { return copy_enable_with(x, nullptr); }
long cut_enable(t_patcherview *x, t_symbol *) { return !traceloop_runs() && copy_enable_with(x, sym("bcut")); }

// Paste by the clipboard's kinds: 1 text, 2 patcher text, 4 patcher JSON.
long paste_enable(t_patcherview *x, t_symbol *)
{
    if (!focus_allows(x))
        return 0;
    const long types = jclipboard_datatypes();
    if (edited_box(x))
        return (types & 5) == 1 ? 1 : 0;
    bool handled = false;
    long answer = focusedbox_enable(x, sym("bpaste"), &handled);
    if (handled)
        return answer;
    return (types & 6) != 0 ? 1 : 0;
}

long clr_enable(t_patcherview *x, t_symbol *)
{
    if (traceloop_runs())
        return 0;
    if (edited_box(x))
        return 1;
    bool handled = false;
    long answer = focusedbox_enable(x, sym("bclear"), &handled);
    if (handled)
        return answer;
    return selected_count(x) > 0 || selinfo(x).counters[1] > 0 ? 1 : 0;
}

long dup_enable(t_patcherview *x, t_symbol *)
{
    if (edited_box(x))
        return 1;
    return copy_enable_with(x, nullptr);
}

t_kiv_err cut_command(t_patcherview *x, t_symbol *, long, t_atom *, t_atom *)
{
    if (x->patchercomponent)
        x->patchercomponent->menu_cut();
    return 0;
}
t_kiv_err copy_command(t_patcherview *x, t_symbol *, long, t_atom *, t_atom *)
{
    if (x->patchercomponent)
        x->patchercomponent->menu_copy(false);
    return 0;
}
t_kiv_err copycompressed_command(t_patcherview *x, t_symbol *, long, t_atom *, t_atom *)
{
    if (x->patchercomponent)
        x->patchercomponent->menu_copy(true);
    return 0;
}
t_kiv_err paste_command(t_patcherview *x, t_symbol *s, long, t_atom *, t_atom *)
{
    if (x->patchercomponent)
        x->patchercomponent->menu_paste(s == sym("contextualpaste"));
    return 0;
}
t_kiv_err clr_command(t_patcherview *x, t_symbol *, long, t_atom *, t_atom *)
{
    if (x->patchercomponent)
        x->patchercomponent->menu_clear();
    return 0;
}
t_kiv_err dup_command(t_patcherview *x, t_symbol *, long, t_atom *, t_atom *)
{
    if (x->patchercomponent)
        x->patchercomponent->menu_dup();
    return 0;
}

// Every command name is a message that runs the dispatcher.
t_kiv_err command_handler(t_patcherview *x, t_symbol *s, long ac, t_atom *av, t_atom *rv)
{
    return dispatch(x, s, ac, av, rv);
}

// ---- Transform and reference ----

long transform_enable(t_patcherview *x, t_symbol *s)
{
    const bool on = selected_count(x) > 0 && one_class(x);
    if (on)
        jmenu_command_invalidate(s, nullptr, &x->ob);
    else
        jmenu_clearenums(nullptr, jcommand_lookup(s));
    return on ? 1 : 0;
}

t_kiv_err transform_command(t_patcherview *, t_symbol *, long, t_atom *, t_atom *) { return 0; }


// ---- The reference item ----

// The reference rule: with one box selected, "Open <help name> <label>"
// (or "<label> for Selected Object" without a help name), enabled, in a
// box name space or for "reference"; several or none keep the text and
// are enabled unless a box's text is being edited.
long referenceitem_enable(t_patcherview *x, t_symbol *s, const char *label)
{
    const juce::String translated = juce::translate(label);
    if (!x->patchercomponent) {
        jmenu_command_settext(s, translated.toRawUTF8());
        return 0;
    }
    if (selected_count(x) == 1) {
        long n = 0;
        t_atom *av = nullptr;
        x->patchercomponent->getSelectedBoxes(&n, &av);
        t_object *box = n > 0 ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
        if (av)
            sysmem_freeptr(av);
        t_symbol *space = object_attr_getsym(x->patcher, sym("classnamespace"));
        if (box && (jpatcher_is_box_namespace(x->patcher) || s == sym("reference"))) {
            char help[512] = {}, display[256] = {};
            jbox_get_helpname_for_namespace(reinterpret_cast<t_jbox *>(box), space ? space : sym("box"), help, display,
                                            sizeof help);
            const char *name = display[0] ? display : help;
            char text[1024];
            if (name[0])
                std::snprintf(text, sizeof text, "%s %s %s", juce::translate("Open").toRawUTF8(), name,
                              translated.toRawUTF8());
            else
                std::snprintf(text, sizeof text, juce::translate("%s for Selected Object").toRawUTF8(),
                              translated.toRawUTF8());
            jmenu_command_settext(s, text);
            return 1;
        }
        jmenu_command_settext(s, translated.toRawUTF8());
        return 0;
    }
    if (edited_box(x)) {
        jmenu_command_settext(s, translated.toRawUTF8());
        return 0;
    }
    return 1;
}

long reference_enable_message(t_patcherview *x, t_symbol *s) { return referenceitem_enable(x, s, "Reference"); }

void reference_message(t_patcherview *x)
{
    if (x->patchercomponent)
        x->patchercomponent->menu_reference();
}

// ---- Which commands a toolbar shows ----

bool in_group(const char *group, t_symbol *command) { return jcommandgroup_contains(sym(group), command) != 0; }

// The patcher's own toolbar lists (0 added, 1 removed) hold the command.
bool in_toolbar_list(t_object *patcher, const char *key, t_symbol *command)
{
    t_dictionary *d = dictionary_new();
    if (!d)
        return false;
    interface_jpatcher_toolbarmods_appendtodictionary(reinterpret_cast<struct _jpatcher *>(patcher), d);
    long n = 0;
    t_atom *av = nullptr;
    bool found = false;
    if (dictionary_getatoms(d, sym(key), &n, &av) == 0)
        for (long i = 0; i < n && !found; ++i)
            found = atom_gettype(av + i) == A_SYM && atom_getsym(av + i) == command;
    object_free(d);
    return found;
}

long toolbarcommandvisible_message(t_patcherview *x, t_symbol *command, long custom)
{
    if (!command)
        return 0;
    if (x->owner && zgetfn(x->owner, sym("toolbarcommandvisible")))
        return reinterpret_cast<long>(object_method(x->owner, sym("toolbarcommandvisible"), command,
                                                    reinterpret_cast<void *>(custom)));
    t_object *p = x->patcher;
    const bool readonly = object_attr_getlong(p, sym("abstraction")) && !object_attr_getlong(p, sym("editedabstraction"));
    const bool tyx = jpatcher_is_tyx_patcher(p) != 0, quop = jpatcher_is_quop_patcher(p) != 0;
    bool hidden = in_group("patchereditor_hidden", command) || (readonly && in_group("readonlypatcher_hidden", command)) ||
                  (tyx && in_group("tyxeditor_hidden", command)) || (quop && in_group("quoppatcher_hidden", command));
    if (hidden && readonly && in_group("readonlypatcher", command))
        hidden = false;
    if (hidden && object_attr_getobj(p, sym("project")) && in_group("projecteditor", command))
        hidden = false;
    if (hidden) {
        char name[256] = "tyxeditor_";
        if (t_symbol *space = object_attr_getsym(p, sym("classnamespace")))
            std::strncat(name, space->s_name, sizeof name - std::strlen(name) - 1);
        if ((tyx && in_group(name, command)) || (quop && in_group("quoppatcher", command)))
            hidden = false;
    }
    if (!custom)
        return hidden ? 0 : 1;
    if (!hidden && !tyx && !quop && in_group("default_excluded", command))
        hidden = true;
    if (hidden)
        return in_toolbar_list(p, "toolbaradditions", command) ? 1 : 0;
    return in_toolbar_list(p, "toolbarexclusions", command) ? 0 : 1;
}

// ---- Patcher-file services ----

void getdefext_message(t_patcherview *x, char *text)
{
    if (!text)
        return;
    if (x->owner && zgetfn(x->owner, sym("getdefext"))) {
        object_method(x->owner, sym("getdefext"), text);
        return;
    }
    std::strcpy(text, ".kivpat");
    const char *name = object_attr_getsym(x->patcher, sym("filename")) ? object_attr_getsym(x->patcher, sym("filename"))->s_name : "";
    const char *dot = std::strrchr(name, '.');
    if (dot && std::strcmp(dot, ".help") == 0)
        std::strcpy(text, ".kivhelp");
}

// "listparents": the chain of parent patchers, the topmost first, each
// item's value its distance above the direct parent; one disabled
// "Parent" at the top.
void listparents_message(t_patcherview *x, t_jmenu *menu, t_jcommand *command)
{
    if (!menu || !command)
        return;
    std::vector<t_object *> chain;
    for (t_object *p = jpatcher_get_parentpatcher(x->patcher); p && chain.size() < 4096;
         p = jpatcher_get_parentpatcher(p))
        chain.push_back(p);
    if (chain.empty()) {
        t_jmenuitem *item = nullptr;
        jmenu_addenum2(menu, command, gensym(juce::translate("Parent").toRawUTF8()), &item);
        if (item)
            item->enabled = 0;
        return;
    }
    for (size_t i = chain.size(); i-- > 0;) {
        t_object *p = chain[i];
        t_symbol *name = object_attr_getsym(p, sym("name"));
        if (!name || !name->s_name[0])
            name = object_attr_getsym(p, sym("title"));
        char text[512] = {};
        std::strncat(text, name ? name->s_name : "", sizeof text - 1);
        debracket(text);
        t_jmenuitem *item = nullptr;
        jmenu_addenum2(menu, command, gensym(text), &item);
        if (item) {
            item->data = reinterpret_cast<void *>(static_cast<t_ptr_int>(i));
            item->enabled = jpatcher_canbevisible(p) ? 1 : 0;
        }
    }
}

t_kiv_err subpatcher_message(t_patcherview *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    const long index = ac > 0 ? static_cast<long>(atom_getlong(av)) : 0;
    atom_setobj(rv, index == 0 ? x->patcher : nullptr);
    return 0;
}

// ---- Locking and selecting everything ----
// "edit" (Ctrl+E, the Edit menu's Edit) locks an unlocked view and unlocks
// a locked one; "selectall" selects every box of an unlocked view.

t_kiv_err edit_command(t_patcherview *x, t_symbol *, long, t_atom *, t_atom *)
{
    object_attr_setlong(&x->ob, sym("locked"), x->locked ? 0 : 1);
    return 0;
}

long edit_enable(t_patcherview *x, t_symbol *) { return x->patchercomponent ? 1 : 0; }

t_kiv_err selectall_command(t_patcherview *x, t_symbol *, long, t_atom *, t_atom *)
{
    if (x->locked || !x->patcher)
        return 0;
    std::vector<t_atom> boxes;
    for (t_object *b = jpatcher_get_firstobject(x->patcher); b; b = jbox_get_nextobject(b)) {
        t_atom a;
        atom_setobj(&a, b);
        boxes.push_back(a);
    }
    if (!boxes.empty())
        patcherview_addboxestoselection(&x->ob, static_cast<long>(boxes.size()), boxes.data());
    return 0;
}

long selectall_enable(t_patcherview *x, t_symbol *)
{
    return x->patchercomponent && !x->locked && x->patcher && jpatcher_get_firstobject(x->patcher) ? 1 : 0;
}

// A command of the view: its function, its enable function, and the
// message of its name that runs the dispatcher.
template <auto Command, auto Enable>
void add_command(t_kivclass *c, const char *name)
{
    class_addcommand(c, classbuild_callback<Command, t_kiv_err, void *, t_symbol *, long, t_atom *, t_atom *>(),
                     classbuild_callback<Enable, long, void *, t_symbol *>(),
                     classbuild_callback<command_handler, t_kiv_err, void *, t_symbol *, long, t_atom *, t_atom *>(),
                     name);
}

// ---- The messages ----

// "command" names the command in its first atom; any message the view
// has no method for is tried as a command.
void command_message(t_patcherview *x, t_symbol *, long ac, t_atom *av)
{
    if (ac >= 1 && atom_gettype(av) == A_SYM)
        dispatch(x, atom_getsym(av), ac - 1, av + 1, nullptr);
}

void anything_message(t_patcherview *x, t_symbol *s, long ac, t_atom *av) { dispatch(x, s, ac, av, nullptr); }

// The menus' question: the answer through the out argument.
void updatecommand_message(t_patcherview *x, t_symbol *s, t_atom_long *answer)
{
    long on = enabled(x, s);
    if (answer)
        *answer = on;
}

void commandupdate_message(t_patcherview *x) { patcherview_commandupdate_set(x); }

}  // namespace

// The queue element's work: the toolbars have no frame yet, so only the
// menus follow.
void patcherview_docommandupdate(t_patcherview *x)
{
    if (x && !x->freeing)
        sysmenu_update();
}

t_kiv_err patcherview_docommand(t_object *view, t_symbol *command, long ac, t_atom *av, t_atom *rv)
{
    return dispatch(view_of(view), command, ac, av, rv);
}

long patcherview_commandenabled(t_object *view, t_symbol *command) { return enabled(view_of(view), command); }

void patcherview_addcommands(t_kivclass *c)
{
    classbuild<t_patcherview> b(c);
    b.addmethod<command_message>("command");
    b.addmethod<anything_message>("anything");
    b.addmethod<updatecommand_message, A_CANT>("updatecommand");
    b.addmethod<commandupdate_message, A_CANT>("commandupdate");
    b.addmethod<patcherview_docommandupdate, A_CANT>("docommandupdate");
    add_command<cut_command, cut_enable>(c, "cut");
    add_command<copy_command, copy_enable>(c, "copy");
    add_command<copycompressed_command, copycompressed_enable>(c, "copycompressed");
    add_command<paste_command, paste_enable>(c, "paste");
    add_command<paste_command, paste_enable>(c, "contextualpaste");
    add_command<clr_command, clr_enable>(c, "clr");
    add_command<dup_command, dup_enable>(c, "dup");
    add_command<transform_command, transform_enable>(c, "transform_object");
    add_command<edit_command, edit_enable>(c, "edit");
    add_command<selectall_command, selectall_enable>(c, "selectall");
    b.addmethod<reference_message>("reference");
    b.addmethod<reference_enable_message, A_CANT>("reference_enable");
    b.addmethod<toolbarcommandvisible_message, A_CANT>("toolbarcommandvisible");
    b.addmethod<getdefext_message, A_CANT>("getdefext");
    b.addmethod<listparents_message, A_CANT>("listparents");
    b.addmethod<subpatcher_message, A_GIMMEBACK>("subpatcher");
}
