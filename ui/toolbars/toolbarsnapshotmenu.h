// The snapshot menu box ("toolbarsnapshotmenu"): the snapshots of a
// snapshot object as a menu a patcher embeds, with "New..." to take one.
// Main thread.
#ifndef KIV_UI_TOOLBARS_TOOLBARSNAPSHOTMENU_H
#define KIV_UI_TOOLBARS_TOOLBARSNAPSHOTMENU_H

#include "kiv/object.h"
#include "ui/toolbars/BasicMenu.h"

struct t_toolbarsnapshotmenu;

// The value of the "New..." item.
constexpr double kSnapshotMenuNew = -99;
// At most this many snapshots are listed.
constexpr long kSnapshotMenuMaxItems = 10000;

class ToolbarSnapshotMenuComponent final : public juce::Component, public BasicMenu {
public:
    ToolbarSnapshotMenuComponent(t_toolbarsnapshotmenu *object, t_object *view);
    void paint(juce::Graphics &) override {}
    void mouseDown(const juce::MouseEvent &e) override { mouseDownMenu(e); }
    void itemSelected() override;

private:
    t_toolbarsnapshotmenu *object;
};

void toolbarsnapshotmenu_initclass();
t_toolbarsnapshotmenu *toolbarsnapshotmenu_of(t_object *o);
// The component of the view shown last, or null.
ToolbarSnapshotMenuComponent *toolbarsnapshotmenu_component(t_toolbarsnapshotmenu *x);
// Fills the component's items from the snapshot object.
void toolbarsnapshotmenu_fillmenu(t_toolbarsnapshotmenu *x);

#endif
