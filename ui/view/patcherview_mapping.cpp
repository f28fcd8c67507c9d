// Parameter mapping from a view: the commands that switch a patcher's
// mapping mode for MIDI or computer keys, that put one box's parameter into
// or out of parameter mode for mapping, and the mapping layer's messages
// about the mode and the box that learns the next control. The view keeps
// the mode it last heard ("ismappingenabled": 0 off, 1 MIDI, 2 keys).
// Main thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jmenu.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/parameter.h"
#include "kiv/subclass.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/mappingqueries.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/patcherview.h"
#include "ui/view/patcherview_internal.h"
#include "ui/view/viewservices.h"

namespace {

t_symbol *sym(const char *name) { return gensym(name); }

// The parameter-enable states a mapping context menu offers to change:
// 2 off but possible, 3 on.
constexpr long kEnableStateOff = 2;
constexpr long kEnableStateOn = 3;
// The event context the change of parameter mode runs in.
constexpr long kMappingContextFlags = 4096;

bool mappable(t_patcherview *x, t_object *box)
{
    return box && parameter_api_objectismappable(x->patcher, box, 1) != 0;
}

// The source of the mapping mode the view is in, or null.
t_symbol *mapping_source(const t_patcherview *x)
{
    return x->ismappingenabled == 1 ? sym("midi") : x->ismappingenabled == 2 ? sym("key") : nullptr;
}

// The one selected box, or null for none or several.
t_object *single_selected_box(t_patcherview *x)
{
    if (!x->patchercomponent)
        return nullptr;
    long count = 0;
    t_atom *atoms = nullptr;
    x->patchercomponent->getSelectedBoxes(&count, &atoms);
    t_object *box = count == 1 ? static_cast<t_object *>(atom_getobj(atoms)) : nullptr;
    sysmem_freeptr(atoms);
    return box;
}

void set_learning_focus(t_patcherview *x, t_object *box)
{
    if (!x->patchercomponent)
        return;
    BoxComponent *c = box ? x->patchercomponent->boxComponentFromBox(box) : nullptr;
    x->patchercomponent->setLearningFocusBox(c, true);
}

// Puts the box's parameter into (or out of) parameter mode as one undoable
// change, then switches the source's mapping mode on with the box
// learning, or clears the learning box.
void enablemapping_impl(t_patcherview *x, t_symbol *source, t_object *box, bool enable)
{
    t_object *object = box ? jbox_get_object(box) : nullptr;
    if (!mappable(x, box) || !object)
        return;
    const bool on = object_attr_getlong(object, sym("parameter_enable")) != 0;
    if (on != enable && x->patchercomponent) {
        t_atom target, value;
        atom_setobj(&target, box);
        atom_setlong(&value, enable ? 1 : 0);
        eventcontext_begin(EVENTCONTEXT_KIND_MAPPING, kMappingContextFlags, 0, box);
        jpatchercontroller_setattr(x->patchercomponent->getController(), 1, &target, sym("parameter_enable"), -1, 1,
                                   &value);
        eventcontext_end();
    }
    if (enable) {
        parameter_map_mappingenabled(x->patcher, source, 1);
        if (x->ismappingenabled)
            set_learning_focus(x, box);
    } else if (x->ismappingenabled) {
        set_learning_focus(x, nullptr);
    }
}

// ---- The commands ----

template <const char *Source>
t_kiv_err enablemapping_command(t_patcherview *x, t_symbol *, long, t_atom *, t_atom *)
{
    if (t_object *box = single_selected_box(x))
        enablemapping_impl(x, sym(Source), box, true);
    return 0;
}

long enablemapping_enable(t_patcherview *x, t_symbol *) { return mappable(x, single_selected_box(x)) ? 1 : 0; }

// The bit of "ismappingenabled" a mode command toggles, and its source.
template <const char *Source, long Bit>
t_kiv_err mapmode_command(t_patcherview *x, t_symbol *, long, t_atom *, t_atom *)
{
    const bool on = (x->ismappingenabled & Bit) != 0;
    parameter_map_mappingenabled(x->patcher, sym(Source), on ? 0 : 1);
    return 0;
}

template <long Bit>
long mapmode_enable(t_patcherview *x, t_symbol *s)
{
    jmenu_command_setstate(s, (x->ismappingenabled & Bit) ? 1 : 0);
    return 1;
}

// The parameter-enable state of the box a mapping context menu shows, or
// -1 when the command does not apply.
long ctx_state(t_patcherview *x)
{
    if (!x->patchercomponent || !mapping_source(x) || !mappable(x, x->mapping_ctx_box))
        return -1;
    return parameter_api_getparameterenablestate(x->patcher, x->mapping_ctx_box);
}

t_kiv_err enableformapping_command(t_patcherview *x, t_symbol *, long, t_atom *, t_atom *)
{
    const long state = ctx_state(x);
    if (state >= 0)
        enablemapping_impl(x, mapping_source(x), x->mapping_ctx_box, state != kEnableStateOn);
    return 0;
}

long enableformapping_enable(t_patcherview *x, t_symbol *s)
{
    const long state = ctx_state(x);
    if (state < 0)
        return 0;
    jmenu_command_settext(s, str_tr(state == kEnableStateOn ? "Disable for Mapping" : "Enable for Mapping"));
    return state == kEnableStateOff || state == kEnableStateOn ? 1 : 0;
}

// The mapping of the context box's parameter for the source the patcher
// maps: deleted as one undoable step.
t_kiv_err deletemapping_command(t_patcherview *x, t_symbol *, long, t_atom *, t_atom *)
{
    t_symbol *source = nullptr;
    if (!x->patchercomponent || !parameter_map_ismapping(x->patcher, &source) || !source || !x->mapping_ctx_box)
        return 0;
    if (t_symbol *name = parameter_api_getparamname(x->patcher, x->mapping_ctx_box))
        parameter_map_deletemap_forsource(x->patcher, source, name);
    return 0;
}

long deletemapping_enable(t_patcherview *x, t_symbol *)
{
    t_symbol *source = nullptr;
    if (!x->patchercomponent || !parameter_map_ismapping(x->patcher, &source) || !source ||
        !mappable(x, x->mapping_ctx_box))
        return 0;
    t_symbol *name = parameter_api_getparamname(x->patcher, x->mapping_ctx_box);
    return name && name != sym("") && parameter_map_ismapped(x->patcher, source, name) ? 1 : 0;
}

// ---- The mapping layer's messages ----

void mappingenabled_method(t_patcherview *x, long on, t_symbol *source, t_jrgba *colour)
{
    x->ismappingenabled = 0;
    if (x->patchercomponent)
        x->patchercomponent->patcherviewnotify_mappingenabled(on != 0, source, colour);
    if (on && source == sym("midi"))
        x->ismappingenabled = 1;
    else if (on && source == sym("key"))
        x->ismappingenabled = 2;
    jmenu_command_setstate(sym("midimap"), x->ismappingenabled & 1);
    jmenu_command_setstate(sym("keymap"), (x->ismappingenabled & 2) ? 1 : 0);
    patcherview_commandupdate_set(x);
}

t_object *getlearningfocusbox_method(t_patcherview *x)
{
    if (!x->ismappingenabled || !x->patchercomponent)
        return nullptr;
    BoxComponent *c = x->patchercomponent->getLearningFocusBox();
    return c ? c->getBox() : nullptr;
}

void setlearningfocusbox_method(t_patcherview *x, t_object *box)
{
    if (!x->ismappingenabled || !x->patchercomponent)
        return;
    set_learning_focus(x, box);
}

void repaintlearningfocusbox_method(t_patcherview *x)
{
    if (x->patchercomponent)
        x->patchercomponent->setLearningFocusBox(x->patchercomponent->getLearningFocusBox(), true);
}

constexpr char kMidi[] = "midi";
constexpr char kKey[] = "key";

}  // namespace

void patcherview_addmapping(t_kivclass *c)
{
    classbuild<t_patcherview> b(c);
    patcherview_addservicecommand<enablemapping_command<kMidi>, enablemapping_enable>(c, "enablemidimapping");
    patcherview_addservicecommand<enablemapping_command<kKey>, enablemapping_enable>(c, "enablekeymapping");
    patcherview_addservicecommand<mapmode_command<kMidi, 1>, mapmode_enable<1>>(c, "midimap");
    patcherview_addservicecommand<mapmode_command<kKey, 2>, mapmode_enable<2>>(c, "keymap");
    patcherview_addservicecommand<enableformapping_command, enableformapping_enable>(c, "enableformapping");
    patcherview_addservicecommand<deletemapping_command, deletemapping_enable>(c, "deletemapping");
    b.addmethod<mappingenabled_method, A_CANT>("mappingenabled");
    b.addmethod<getlearningfocusbox_method, A_CANT>("getlearningfocusbox");
    b.addmethod<setlearningfocusbox_method, A_CANT>("setlearningfocusbox");
    b.addmethod<repaintlearningfocusbox_method, A_CANT>("repaintlearningfocusbox");
}
