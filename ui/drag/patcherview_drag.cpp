// The view's part in drags: the canvas's drag-in-progress mark, and file
// drags over the canvas handed to the view's owner.
#include "kernel/object/classbuild.h"
#include "kiv/message.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/patcherview_internal.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

void dragactive_method(t_patcherview *x, long flag)
{
    if (x->patchercomponent)
        x->patchercomponent->setDragActive(flag != 0);
}

// The owner answers for file drags over the canvas: its own method when it
// has one, else whether it takes dropped files at all.
long isinterestedinfiledrag_method(t_patcherview *x, double px, double py, long ac, t_atom *av)
{
    if (!x->owner)
        return 0;
    if (object_getmethod(x->owner, sym("isinterestedinfiledrag")))
        return static_cast<long>(reinterpret_cast<intptr_t>(
            object_method(x->owner, sym("isinterestedinfiledrag"), x, &px, &py, reinterpret_cast<void *>(ac), av)));
    return object_getmethod(x->owner, sym("dropfiles")) ? 1 : 0;
}

template <const char *Name>
void forward_method(t_patcherview *x, double px, double py, long ac, t_atom *av)
{
    if (x->owner && object_getmethod(x->owner, sym(Name)))
        object_method(x->owner, sym(Name), x, &px, &py, reinterpret_cast<void *>(ac), av);
}

constexpr char kDragEnter[] = "dragenter";
constexpr char kDragMove[] = "dragmove";
constexpr char kDragExit[] = "dragexit";
constexpr char kDropFiles[] = "dropfiles";

}  // namespace

void patcherview_adddrag(t_kivclass *c)
{
    classbuild<t_patcherview> b(c);
    b.addmethod<dragactive_method, A_CANT>("dragactive");
    b.addmethod<isinterestedinfiledrag_method, A_CANT>("isinterestedinfiledrag");
    b.addmethod<forward_method<kDragEnter>, A_CANT>("dragenter");
    b.addmethod<forward_method<kDragMove>, A_CANT>("dragmove");
    b.addmethod<forward_method<kDragExit>, A_CANT>("dragexit");
    b.addmethod<forward_method<kDropFiles>, A_CANT>("dropfiles");
}
