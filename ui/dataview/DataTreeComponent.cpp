/*
 * Turns the painting, opening and mouse events of tree rows into calls on a set of optional
 * callbacks. An item finds its view through tree(), and the view holds both the data tree handle
 * and the callbacks, so an item outside a view makes no callback. A callback that is null is
 * skipped. Deletion runs from the view's root item down, and each item sends free_cb to its data
 * tree item.
 */
#include "ui/dataview/DataTreeComponent.h"
#include "graphics/text/jfont_internal.h"

#include <algorithm>
#include <cmath>

#include "kernel/base/symcache.h"
#include "kiv/message.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "ui/dataview/jdataview_internal.h"

DataTreeComponent::DataTreeComponent() : juce::TreeView(juce::String()) {}

DataTreeComponent::~DataTreeComponent()
{
    // The tree view does not own its root, so the pointer is read before setRootItem(nullptr)
    // clears it. Once detached, the items have no owner view while they are deleted: tree() is
    // null and no callback runs.
    juce::TreeViewItem *root = getRootItem();
    setRootItem(nullptr);
    delete root;
}

DataTreeItemComponent::DataTreeItemComponent(t_jdatatreeitem *i, t_symbol *n, void *d) : item(i), name(n), data(d)
{
    setLinesDrawnForSubItems(true);
}

DataTreeItemComponent::~DataTreeItemComponent()
{
    // The sub-items go first, each freeing its own item; then this item.
    clearSubItems();
    if (item)
        object_method(item, KIV_SYM("free_cb"));
}

DataTreeComponent *DataTreeItemComponent::tree() const { return dynamic_cast<DataTreeComponent *>(getOwnerView()); }

bool DataTreeItemComponent::mightContainSubItems()
{
    DataTreeComponent *t = tree();
    if (!t)
        return getNumSubItems() > 0;
    if (t->callbacks.subitems) {
        // Starts at 0, so a callback that leaves it alone counts as no sub-items.
        unsigned char has = 0;
        t->callbacks.subitems(t->tree, item, &has);
        return has != 0;
    }
    return getNumSubItems() > 0;
}

void DataTreeItemComponent::itemOpennessChanged(bool open)
{
    if (DataTreeComponent *t = tree())
        if (t->callbacks.openclose)
            t->callbacks.openclose(t->tree, item, open ? 1 : 0);
}

void DataTreeItemComponent::itemClicked(const juce::MouseEvent &e)
{
    if (DataTreeComponent *t = tree())
        if (t->callbacks.click)
            t->callbacks.click(t->tree, item, e.x, e.y);
}

void DataTreeItemComponent::itemDoubleClicked(const juce::MouseEvent &e)
{
    if (DataTreeComponent *t = tree())
        if (t->callbacks.dblclick)
            t->callbacks.dblclick(t->tree, item, e.x, e.y);
}

void DataTreeItemComponent::itemSelectionChanged(bool selected)
{
    if (DataTreeComponent *t = tree())
        if (t->callbacks.select)
            t->callbacks.select(t->tree, item, selected ? 1 : 0);
}

void DataTreeItemComponent::paintItem(juce::Graphics &g, int width, int)
{
    DataTreeComponent *t = tree();
    if (!t || t->callbacks.paint)
        return;
    t_jrgba colour = {0.0, 0.0, 0.0, 1.0};
    long style = 0, justification = 1;
    char *text = nullptr;
    long length = 0;
    if (t->callbacks.gettextcolor)
        t->callbacks.gettextcolor(t->tree, item, &colour);
    if (t->callbacks.gettextstyle)
        t->callbacks.gettextstyle(t->tree, item, &style, &justification);
    if (t->callbacks.gettext)
        t->callbacks.gettext(t->tree, item, &text, &length);
    // Bits outside bold, italic and underlined are masked off: a style of 9 draws as 1, bold.
    const juce::Font font = jfont_systemfont(
        14.0f, static_cast<int>(style) & (juce::Font::bold | juce::Font::italic | juce::Font::underlined));
    if (getRowNumberInTree() % 2 == 1)
        g.setColour(juce::Colours::honeydew.withAlpha(0.5f)), g.fillRect(0, 0, width, 20);
    // Drawn after the stripe and half transparent, so a selected odd row shows both colours.
    if (isSelected())
        g.setColour(juce::Colours::powderblue.withAlpha(0.5f)), g.fillRect(0, 0, width, 20);
    // Maps 0..1 to 0..255, clamping first: 0.5 gives 128, 1.2 gives 255.
    auto byte = [](double v) { return static_cast<juce::uint8>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    g.setColour(juce::Colour(byte(colour.red), byte(colour.green), byte(colour.blue), byte(colour.alpha)));
    g.setFont(font);
    const juce::String shown = text ? juce::String::fromUTF8(text) : juce::String::fromUTF8(name ? name->s_name : "");
    g.drawText(shown, 0, 0, width, 20, juce::Justification(static_cast<int>(justification)), true);
    // The callback hands its text over to this method to free; shown already holds its own copy.
    if (text)
        sysmem_freeptr(text);
}
