// Placing a new object box to type into: the double-click on the empty
// canvas and typing over it land here. The box is made through the
// patcher's controller, which opens it for editing and makes the typing
// that follows part of the same undoable step.
#include <cstdio>

#include "kiv/attrdict.h"
#include "kiv/binbuf.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/object.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/patcherview.h"
#include "ui/view/patcherview_internal.h"

namespace {

// Builds the description of a new text box, has the canvas's controller create it, and then opens
// it for typing. patcherview_inserttextobj_autocomplete prepares the dictionary and passes it to
// patcherview_doinsert, which wraps it for the controller; the finished box is then picked up from
// the patcher's log of new objects. That log is switched on before the insertion and closed after
// the box has been edited.
PatcherComponent *canvasOf(t_object *view)
{
    return view ? reinterpret_cast<t_patcherview *>(view)->patchercomponent : nullptr;
}

}  // namespace

// Needs a view with a canvas and a controller, else returns -1. The caller owns the dictionary
// before and after the call.
t_kiv_err patcherview_doinsert(t_object *view, struct _dictionary *box)
{
    PatcherComponent *canvas = canvasOf(view);
    t_jpatchercontroller *c = canvas ? canvas->getController() : nullptr;
    if (!c || !box)
        return -1;
    t_dictionary *wrapper = dictionary_new();
    if (!wrapper)
        return -1;
    t_symbol *boxkey = gensym("box");
    dictionary_appenddictionary(wrapper, boxkey, reinterpret_cast<t_object *>(box));
    t_atom a;
    atom_setobj(&a, wrapper);
    // Shift with the patching mechanics connects the new box to the
    // selection.
    t_atom_long flags = 0x859;
    if (preferences_getlong("patchingmechanics") && !patcherview_get_presentation(view) &&
        juce::ModifierKeys::getCurrentModifiers().isShiftDown())
        flags = 0xc59;
    // Has to precede jpatchercontroller_newobjects, as it applies to the next box made. The view
    // is likewise set just for that call and cleared right after it.
    jpatchercontroller_setautoeditnextbox(c);
    jpatchercontroller_setpatcherview(c, view);
    const t_kiv_err err = jpatchercontroller_newobjects(c, flags, 1, &a);
    jpatchercontroller_setpatcherview(c, nullptr);
    // The caller keeps its description.
    dictionary_chuckentry(wrapper, boxkey);
    // The box entry must be out of the wrapper by now: the caller frees its dictionary itself, and
    // freeing it here too would be a double free.
    object_free(wrapper);
    return err;
}

t_object *patcherview_inserttextobj_autocomplete(t_object *view, long hastext, t_atom *text, long showcompletion,
                                                 double x, double y)
{
    PatcherComponent *canvas = canvasOf(view);
    t_jpatchercontroller *c = canvas ? canvas->getController() : nullptr;
    if (!c)
        return nullptr;
    // Ends an edit already under way before the new box is made.
    canvas->endEditBox();
    char description[256];
    // For x 12 and y 34.5 the text starts "@patching_position 12.00 34.50".
    std::snprintf(description, sizeof description, "@patching_position %.2f %.2f @kivclass newobj @orderfront 1", x,
                  y);
    long ac = 0;
    t_atom *av = nullptr;
    if (atom_setparse(&ac, &av, description) != 0 || !av)
        return nullptr;
    t_dictionary *d = dictionary_new();
    if (!d) {
        sysmem_freeptr(av);
        return nullptr;
    }
    attr_args_dictionary(d, static_cast<short>(ac), av);
    sysmem_freeptr(av);

    t_object *patcher = patcherview_get_patcher(view);
    jpatchercontroller_setkeepnewobjects(c, 1);
    // The result is not checked; a failed insertion shows up below as an empty log, and null is
    // returned.
    patcherview_doinsert(view, d);
    object_free(d);
    t_object *made = nullptr;
    long count = 0;
    t_atom *boxes = nullptr;
    if (patcher && jpatcher_getnewobjects(patcher, &count, &boxes) == 0 && count > 0)
        made = static_cast<t_object *>(atom_getobj(boxes));
    sysmem_freeptr(boxes);
    // The canvas is read again because the insertion may have changed the view's field.
    if (made && (canvas = canvasOf(view)) != nullptr) {
        if (BoxComponent *component = canvas->boxComponentFromBox(made)) {
            // Turns null if the component is deleted while editing starts or text goes in, so it
            // is tested before each further use.
            juce::Component::SafePointer<BoxComponent> alive(component);
            canvas->deselectAll();
            component->beginEdit(nullptr);
            if (alive && hastext && text && atom_gettype(text) == A_SYM && atom_getsym(text))
                component->insertText(atom_getsym(text)->s_name);
            if (alive && showcompletion)
                component->showAutocompletion();
        }
    }
    // Nothing returns between switching this on and here; a new early exit would have to switch it
    // off and end the log too.
    jpatchercontroller_setkeepnewobjects(c, 0);
    if (patcher)
        jpatcher_endlognewobjects(patcher);
    return made;
}
