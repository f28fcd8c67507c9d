// The edit commands on the canvas (Cut, Copy, Paste, Paste Here, Clear,
// Duplicate, Reference), the selection's counts for the menus and its
// colour. Main thread only.
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/patcherview_internal.h"

BoxComponent *PatcherComponent::endEditBox()
{
    if (BoxComponent *box = getOutermostPatcherComponent()->getCurrentEditBox())
        box->endEdit();
    return nullptr;
}

void PatcherComponent::menu_cut() {}
void PatcherComponent::menu_copy(bool) {}
void PatcherComponent::menu_paste(bool) {}
void PatcherComponent::menu_clear() {}
void PatcherComponent::menu_dup() {}
void PatcherComponent::menu_reference() {}
void PatcherComponent::menu_selectioninfo(t_pvselinfo *) {}
int PatcherComponent::getColorOfSelection(t_jrgba *) { return 0; }
