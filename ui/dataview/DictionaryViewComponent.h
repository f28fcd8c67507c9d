// The tree a dict.view box shows of a named dictionary: every key a row in
// insertion order, nested dictionaries and lists holding objects branches,
// plain values leaves. The box owns the model side (which dictionary, the
// colours); the component builds the items from a private copy and the
// items paint themselves with the box's colours.
#ifndef KIV_UI_DATAVIEW_DICTIONARYVIEWCOMPONENT_H
#define KIV_UI_DATAVIEW_DICTIONARYVIEWCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"

struct symbol;

// What the tree asks of the box that shows it. Main thread only.
class DictionaryViewSource {
public:
    virtual ~DictionaryViewSource() = default;
    // The name of the bound dictionary (taken under the box's lock), or null.
    virtual struct symbol *boundName() = 0;
    virtual juce::Colour backgroundColour() = 0;
    virtual juce::Colour stripeColour() = 0;
    virtual juce::Colour textColour() = 0;
};

class DictionaryViewComponent;

// Depth of an item: the number of its ancestors (a row directly under the
// hidden root has depth 1).
int dictionaryview_depth(const juce::TreeViewItem *item);

class DictionaryViewItem : public juce::TreeViewItem {
public:
    explicit DictionaryViewItem(DictionaryViewSource *source) : source(source) {}
    int getItemHeight() const override { return 20; }
    int getItemWidth() const override { return -1; }

protected:
    // The row's background: the stripe colour on even visible rows, the
    // background colour on odd ones, from the tree's left edge.
    void paintRowBackground(juce::Graphics &g, int width, int height);
    int x0() const;
    DictionaryViewSource *source;
};

class BranchItem : public DictionaryViewItem {
public:
    // The name: the key, with " (count)" for a list of a non-zero count.
    BranchItem(DictionaryViewSource *source, const juce::String &key, long count);
    bool mightContainSubItems() override { return true; }
    void paintItem(juce::Graphics &g, int width, int height) override;
    void paintOpenCloseButton(juce::Graphics &g, const juce::Rectangle<float> &area, juce::Colour background,
                              bool mouseover) override;
    void itemClicked(const juce::MouseEvent &e) override;
    // A click strictly between the row's indent and 20 pixels past it.
    bool togglesAt(int x) const;
    const juce::String &getName() const { return name; }

    // Opens or closes every branch below by depth: a branch at depth k ends
    // open exactly when k <= level.
    void expandToLevel(long level);
    // Opens or closes by key names (see the box's "expand"); true when it
    // acted and the search stops.
    bool expandKey(int depth, const std::vector<juce::String> &keys, bool open, bool path);

private:
    juce::String name;
};

class LeafItem : public DictionaryViewItem {
public:
    // An atom array value is duplicated: the leaf owns its copy.
    LeafItem(DictionaryViewSource *source, const juce::String &key, const t_atom &value);
    ~LeafItem() override;
    bool mightContainSubItems() override { return false; }
    juce::String getUniqueName() const override { return name + name; }
    void paintItem(juce::Graphics &g, int width, int height) override;
    const juce::String &getName() const { return name; }
    // The value as shown: an array's atoms joined by blanks, else the atom's text.
    juce::String valueText() const;

private:
    juce::String name;
    t_atom value;
};

class DictionaryViewComponent : public juce::Component {
public:
    explicit DictionaryViewComponent(DictionaryViewSource *source);
    ~DictionaryViewComponent() override;

    // Replaces the tree view with a fresh one showing the root.
    void showTreeView();
    // Clears the rows and builds them again from a copy of the bound
    // dictionary; then scrolls to the top.
    void regenerateTree();
    void addDictionaryToItem(t_dictionary *d, juce::TreeViewItem *parent);
    void addAtomArrayToItem(t_atomarray *array, const juce::String &key, juce::TreeViewItem *parent);

    // A key path split at every "::" (each part at most 2048 bytes).
    static std::vector<juce::String> splitKeyPath(const char *text);

    void expandLevel(long level);
    void expandKeys(const std::vector<juce::String> &keys, bool open, bool path);

    BranchItem *getRoot() const { return root.get(); }
    juce::TreeView *getTreeView() const { return tree.get(); }

    void resized() override;
    void paint(juce::Graphics &g) override;

private:
    DictionaryViewSource *source;
    std::unique_ptr<BranchItem> root;
    std::unique_ptr<juce::TreeView> tree;
};

#endif
