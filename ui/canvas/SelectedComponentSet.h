// One of a canvas's two selections, boxes or patch cords, in selection
// order. Every change of membership is announced once: the component's
// "selected" property and its own selectionStatusChanged, and the view's
// "selectedboxes" or "selectedlines" attribute to the view's clients, so
// inspectors and scripts follow. The grow handles of selected boxes follow
// the box selection. Main thread only.
#ifndef KIV_UI_CANVAS_SELECTEDCOMPONENTSET_H
#define KIV_UI_CANVAS_SELECTEDCOMPONENTSET_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/atom.h"

class PatcherComponent;
class SelectableComponent;

class SelectedComponentSet : public juce::SelectedItemSet<SelectableComponent *> {
public:
    explicit SelectedComponentSet(PatcherComponent *canvas);

    // Makes the set equal to the array: members in both keep their place
    // and hear nothing; the others leave in order, then the new ones come
    // in the array's order.
    void setSelectedComponents(const juce::Array<SelectableComponent *> &components);
    // A locked view selects nothing; presentation keeps only its boxes;
    // every remaining member rebuilds its grow handles.
    void updateSelectionForView();
    // The members' objects as object atoms between `before` and `after`
    // cleared atoms. A count of 0 asks for a new block of exactly the
    // atoms (the caller frees it); a caller's count must hold them all and
    // is left as it was. 0, or -1 for a null pointer or too small a count.
    long getSelectedObjects(long *count, t_atom **atoms, long before, long after);
    // Rebuilds the grow handles of one box component.
    void updateComponent(SelectableComponent *component);
    void notifySelectionChanged(SelectableComponent *component);

    void itemSelected(SelectableComponent *component) override;
    void itemDeselected(SelectableComponent *component) override;

private:
    PatcherComponent *canvas;
};

#endif
