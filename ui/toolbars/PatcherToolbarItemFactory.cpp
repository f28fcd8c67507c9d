/*
 * Reads a toolbar definition once, at construction, into a list whose positions give the item ids:
 * the entry at index i has id i + 1. Token entries such as "-" keep their place in that list but
 * are handed out under fixed negative ids, so the ordinary ids can have gaps. The toolbar takes
 * the ids and has createItem build their components; updateToolbar later walks those components
 * and maps each id back to its entry. The toolbar is held by a safe pointer, which reads null once
 * it is gone.
 */
#include "ui/toolbars/PatcherToolbarItemFactory.h"

#include <algorithm>
#include <cmath>

#include "shell/menus/jmenubar.h"
#include "ui/toolbars/PatcherToolbarComponent.h"
#include "ui/toolbars/PatcherToolbarItemComponent.h"

namespace {

// A group that is found decides alone: a side it leaves null yields null, with no fallback to the
// name.
t_symbol *definition_for(t_symbol *name, int position)
{
    if (!name)
        return nullptr;
    t_jtoolbargroup *group = jtoolbargroup_lookup(name);
    if (!group)
        return position == TOOLBAR_BOTTOM ? name : nullptr;
    switch (position) {
    case TOOLBAR_BOTTOM: return group->toolbar;
    case TOOLBAR_TOP: return group->toptoolbar;
    case TOOLBAR_LEFT: return group->lefttoolbar;
    case TOOLBAR_RIGHT: return group->righttoolbar;
    default: return nullptr;
    }
}

// The void pointer must be the address of the items vector, as the constructor passes it; the cast
// cannot check that.
void append_item(t_jtoolbaritem *item, void *factory)
{
    static_cast<std::vector<t_jtoolbaritem *> *>(factory)->push_back(item);
}

// To the nearest whole number, a half to the even one (34 / 4 = 8.5 -> 8).
int round_half_even(double v)
{
    const double below = std::floor(v);
    const double fraction = v - below;
    if (fraction > 0.5)
        return static_cast<int>(below) + 1;
    if (fraction < 0.5)
        return static_cast<int>(below);
    // Quarters are exact in a double, so a tie is reliably 0.5 here: 7.5 has the odd floor 7 and
    // gives 8.
    return static_cast<long long>(below) % 2 == 0 ? static_cast<int>(below) : static_cast<int>(below) + 1;
}

}  // namespace

PatcherToolbarItemFactory::PatcherToolbarItemFactory(juce::Toolbar *t, t_symbol *name, int pos)
    : toolbar(t), toolbarName(definition_for(name, pos)), position(pos)
{
    if (!toolbarName)
        return;
    if (t_jtoolbar *definition = jtoolbar_lookup(toolbarName))
        jtoolbar_funall(definition, append_item, &items);
}

// With three items, id 3 gives items[2]; 0, 4 and the negative token, spacer and margin ids give
// null.
t_jtoolbaritem *PatcherToolbarItemFactory::getItem(int itemId) const
{
    return itemId >= 1 && itemId <= getNumItems() ? items[static_cast<size_t>(itemId - 1)] : nullptr;
}

int PatcherToolbarItemFactory::tokenId(t_symbol *name)
{
    if (!name)
        return 0;
    const juce::String s = juce::String::fromUTF8(name->s_name);
    if (s == "-")
        return separatorBarId;
    if (s == " ")
        return spacerId;
    if (s == "--")
        return flexibleSpacerId;
    if (s == ":")
        return narrowSpacerId;
    return 0;
}

// Tokens are listed once each, after the ordinary ids: "a", "-", "b", "-" gives 1, 3, then the
// separator.
void PatcherToolbarItemFactory::getAllToolbarItemIds(juce::Array<int> &ids)
{
    bool seen[4] = {false, false, false, false};
    const int tokens[4] = {separatorBarId, spacerId, flexibleSpacerId, narrowSpacerId};
    for (int i = 0; i < getNumItems(); ++i) {
        const int token = items[static_cast<size_t>(i)] ? tokenId(items[static_cast<size_t>(i)]->name) : 0;
        if (!token)
            ids.add(i + 1);
        for (int k = 0; k < 4; ++k)
            seen[k] = seen[k] || token == tokens[k];
    }
    for (int k = 0; k < 4; ++k)
        if (seen[k])
            ids.add(tokens[k]);
    if (isVertical())
        ids.add(marginId);
}

// Repeats and order are kept here: "a", "-", "b" on a vertical toolbar gives margin, 1, separator,
// 3, margin. An empty definition adds nothing, not even margins.
void PatcherToolbarItemFactory::getDefaultItemSet(juce::Array<int> &ids)
{
    if (items.empty())
        return;
    if (isVertical())
        ids.add(marginId);
    for (int i = 0; i < getNumItems(); ++i) {
        const int token = items[static_cast<size_t>(i)] ? tokenId(items[static_cast<size_t>(i)]->name) : 0;
        ids.add(token ? token : i + 1);
    }
    if (isVertical())
        ids.add(marginId);
}

// The caller owns the result. Spacer and margin come before the cast because they need no
// PatcherToolbarComponent.
juce::ToolbarItemComponent *PatcherToolbarItemFactory::createItem(int itemId)
{
    if (itemId == narrowSpacerId)
        return new Spacer();
    if (itemId == marginId)
        return new MarginComponent(toolbar.getComponent());
    auto *bar = dynamic_cast<PatcherToolbarComponent *>(toolbar.getComponent());
    t_jtoolbaritem *item = getItem(itemId);
    if (!bar || !item)
        return nullptr;
    return new PatcherToolbarItemComponent(bar, itemId, item);
}

void PatcherToolbarItemFactory::updateToolbar()
{
    auto *bar = dynamic_cast<PatcherToolbarComponent *>(toolbar.getComponent());
    if (!bar)
        return;
    const int count = bar->getNumItems();
    t_object *target = bar->currentView();
    const bool active = toolbar_windowisactive(bar);
    for (int i = 0; i < count; ++i) {
        juce::ToolbarItemComponent *c = bar->getItemComponent(i);
        if (!c)
            continue;
        t_jtoolbaritem *item = getItem(c->getItemId());
        // Separators, spacers and margins end here, since their ids are negative.
        if (!item)
            continue;
        // These starting values, unchecked and enabled, stand if the status call writes nothing.
        long checked = 0, enabled = 1;
        jtoolbaritem_getstatus(item, target, &checked, &enabled);
        c->setEnabled(active && enabled != 0);
        if (auto *ic = dynamic_cast<PatcherToolbarItemComponent *>(c)) {
            ic->setToggleState(checked != 0, juce::dontSendNotification);
            ic->updateCaption(item, target);
        }
        // Repainted on every pass, because setting an unchanged enablement or toggle state
        // triggers no repaint by itself.
        if (item->command && (item->command->flags & PatcherToolbarItemComponent::paintOverFlag))
            c->repaint();
    }
}

// ---- The narrow spacer ----------------------------------------------------------------------

PatcherToolbarItemFactory::Spacer::Spacer() : juce::ToolbarItemComponent(narrowSpacerId, {}, false) {}

void PatcherToolbarItemFactory::Spacer::sizesFor(int thickness, bool onPalette, int &preferred, int &minimum,
                                                 int &maximum)
{
    // Thickness 34 gives preferred and maximum 8, minimum 4, and 17 on the palette; thickness 12
    // gives 3 for all three off the palette.
    const int quarter = round_half_even(thickness * 0.25);
    preferred = maximum = onPalette ? thickness / 2 : quarter;
    minimum = std::min(quarter, 4);
}

bool PatcherToolbarItemFactory::Spacer::getToolbarItemSizes(int thickness, bool, int &preferred, int &minimum,
                                                            int &maximum)
{
    sizesFor(thickness, getEditingMode() == editableOnPalette, preferred, minimum, maximum);
    return true;
}

// ---- The margin -----------------------------------------------------------------------------

PatcherToolbarItemFactory::MarginComponent::MarginComponent(juce::Toolbar *t)
    : juce::ToolbarItemComponent(marginId, "margin", false), toolbar(t)
{
}

bool PatcherToolbarItemFactory::MarginComponent::getToolbarItemSizes(int thickness, bool, int &preferred,
                                                                     int &minimum, int &maximum)
{
    // The live toolbar's thickness wins over the argument, which serves only once the toolbar is
    // gone. Equal minimum and maximum stop the layout from stretching the margin.
    const int t = toolbar ? toolbar->getThickness() : thickness;
    preferred = minimum = maximum = t;
    return true;
}
