// The view side of the data tree: a toolkit tree view showing one data
// tree, and the tree item standing for one data tree item, which asks the
// tree's callbacks for its text, colour, style and sub-items and reports
// opening, clicks and selection to them.
#ifndef KIV_UI_DATAVIEW_DATATREECOMPONENT_H
#define KIV_UI_DATAVIEW_DATATREECOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/dataview/jdatatree.h"

class DataTreeComponent : public juce::TreeView {
public:
    DataTreeComponent();
    // Lets go of the root item and deletes it with all its items.
    ~DataTreeComponent() override;

    t_jdatatree *tree = nullptr;
    jdatatree_callbacks callbacks;
};

class DataTreeItemComponent : public juce::TreeViewItem {
public:
    DataTreeItemComponent(t_jdatatreeitem *item, struct symbol *name, void *data);
    // Asks its data tree item to free itself ("free_cb").
    ~DataTreeItemComponent() override;

    bool mightContainSubItems() override;
    void itemOpennessChanged(bool open) override;
    void paintItem(juce::Graphics &g, int width, int height) override;
    void itemClicked(const juce::MouseEvent &e) override;
    void itemDoubleClicked(const juce::MouseEvent &e) override;
    void itemSelectionChanged(bool selected) override;

    t_jdatatreeitem *item;
    struct symbol *name;
    void *data;

private:
    DataTreeComponent *tree() const;
};

#endif
