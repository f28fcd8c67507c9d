// What the view's window asks of it to show and save the document, and
// the view's save messages, which go to its window: the window's steps
// (its file, else the save dialog) are the one way a document is saved
// from its view. Main thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/patcherview_internal.h"
#include "ui/windows/patcherframe.h"
#include "ui/windows/patcherframe_view.h"

namespace {

t_symbol *sym(const char *name) { return gensym(name); }

// The component the window shows: the owner's own answer when it has one;
// else the frame of a view with its own patcher window, made when the
// window first asks; else the view's canvas.
void getcomponent_method(t_patcherview *x, juce::Component **out)
{
    juce::Component *c = nullptr;
    if (x->owner && zgetfn(x->owner, sym("getcomponent")))
        object_method(x->owner, sym("getcomponent"), &c);
    else if (juce::Component *frame = patcherframe_component(patcherframe_make(&x->ob)))
        c = frame;
    else
        c = x->patchercomponent;
    if (out)
        *out = c;
}

// The window's limits apply to the patcher area inside the frame: the
// view's own, else the one of its window's root view.
void getframecomponent_method(t_patcherview *x, juce::Component **out)
{
    PatcherFrameComponent *frame = x->framecomponent;
    if (!frame)
        if (t_patcherview *root = patcherview_rootview(x))
            frame = root->framecomponent;
    if (out)
        *out = frame ? patcherframe_component(frame) : nullptr;
}

void getframecomponent_nosearch_method(t_patcherview *x, juce::Component **out)
{
    if (out)
        *out = x->framecomponent ? patcherframe_component(x->framecomponent) : nullptr;
}

t_atom_long saveto_method(t_patcherview *x, char *name, t_atom_long path, t_atom_long copy)
{
    // A view whose owner saves its own kind of file (the console's text)
    // leaves saving and the file types to the owner.
    if (x->owner && zgetfn(x->owner, sym("saveto")))
        return reinterpret_cast<t_atom_long>(object_method(x->owner, sym("saveto"), name, reinterpret_cast<void *>(path)));
    if (!name || !x->patcher)
        return -1;
    return jpatcher_saveto(x->patcher, &x->ob, name, static_cast<short>(path), copy ? 1 : 0) == 0 ? 0 : -1;
}

t_atom_long getdeftype_method(t_patcherview *x)
{
    if (x->owner && zgetfn(x->owner, sym("getdeftype")))
        return reinterpret_cast<t_atom_long>(object_method(x->owner, sym("getdeftype")));
    return x->patcher ? jpatcher_filetype(x->patcher) : 0;
}

void gettypelist_method(t_patcherview *x, long *count, t_fourcc **types)
{
    if (x->owner && zgetfn(x->owner, sym("gettypelist"))) {
        object_method(x->owner, sym("gettypelist"), count, types);
        return;
    }
    auto *list = reinterpret_cast<t_fourcc *>(sysmem_newptr(static_cast<long>(sizeof(t_fourcc))));
    if (list)
        list[0] = x->patcher ? jpatcher_filetype(x->patcher) : 0;
    if (count)
        *count = list ? 1 : 0;
    if (types)
        *types = list;
    else if (list)
        sysmem_freeptr(list);
}

const char *getdefext_method(t_patcherview *x)
{
    if (x->owner && zgetfn(x->owner, sym("getdefext")))
        return static_cast<const char *>(object_method(x->owner, sym("getdefext")));
    return ".kivpat";
}

// The save messages of menus, keys and the patcher's "write".
const char *const kSaveMessages[] = {"save", "windsave", "rawwindsave", "saveas", "windsaveas", "rawwindsaveas"};

t_object *window_of(t_patcherview *x)
{
    return x->wind && zgetfn(x->wind, sym("save")) ? x->wind : nullptr;
}

void save_method(t_patcherview *x, t_symbol *, long, t_atom *)
{
    if (t_object *w = window_of(x))
        object_method(w, sym("save"));
}

void saveas_method(t_patcherview *x, t_symbol *, long, t_atom *)
{
    if (t_object *w = window_of(x))
        object_method(w, sym("saveas"));
}

// The window's tab that shows this view comes to the front.
void showtab_method(t_patcherview *x) { patcherview_showtab(&x->ob); }

}  // namespace

bool patcherview_saveenabled(t_patcherview *x, t_symbol *s, long *enabled)
{
    for (const char *name : kSaveMessages)
        if (s == sym(name)) {
            *enabled = x && window_of(x) ? 1 : 0;
            return true;
        }
    return false;
}

void patcherview_addwindowsave(t_kivclass *c)
{
    classbuild<t_patcherview> b(c);
    b.addmethod<getcomponent_method, A_CANT>("getcomponent");
    b.addmethod<getframecomponent_method, A_CANT>("getframecomponent");
    b.addmethod<getframecomponent_nosearch_method, A_CANT>("getframecomponent_nosearch");
    b.addmethod<saveto_method, A_CANT>("saveto");
    b.addmethod<getdeftype_method, A_CANT>("getdeftype");
    b.addmethod<gettypelist_method, A_CANT>("gettypelist");
    b.addmethod<getdefext_method, A_CANT>("getdefext");
    for (const char *name : {"save", "windsave", "rawwindsave"})
        b.addmethod<save_method>(name);
    for (const char *name : {"saveas", "windsaveas", "rawwindsaveas"})
        b.addmethod<saveas_method>(name);
    b.addmethod<showtab_method>("showtab");
}
