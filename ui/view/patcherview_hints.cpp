// The view's messages for the informational side of its boxes: the
// progress bar the patcher asks to lay over a box while something runs.
// Main thread only.
#include "kernel/object/classbuild.h"
#include "kiv/object.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/patcherview.h"
#include "ui/view/patcherview_internal.h"

namespace {

BoxComponent *hinted_component(t_patcherview *x, t_object *box)
{
    return x->patchercomponent && box ? x->patchercomponent->boxComponentFromBox(box) : nullptr;
}

// The value is the caller's and stays valid until "stopprogress".
void startprogress_method(t_patcherview *x, t_object *box, double *value)
{
    if (BoxComponent *c = hinted_component(x, box))
        c->startProgress(value);
}

void stopprogress_method(t_patcherview *x, t_object *box)
{
    if (BoxComponent *c = hinted_component(x, box))
        c->stopProgress();
}

}  // namespace

void patcherview_addhintservices(t_kivclass *c)
{
    classbuild<t_patcherview> b(c);
    b.addmethod<startprogress_method, A_CANT>("startprogress");
    b.addmethod<stopprogress_method, A_CANT>("stopprogress");
}
