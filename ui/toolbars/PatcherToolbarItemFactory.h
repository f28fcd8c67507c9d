// Turns a toolbar definition of the interface file into the items of a
// window's toolbar: which ids exist, the default set in definition order
// (with a square margin at each end of a vertical toolbar) and the spacers
// and margins it makes itself. Main thread.
#ifndef KIV_UI_TOOLBARS_PATCHERTOOLBARITEMFACTORY_H
#define KIV_UI_TOOLBARS_PATCHERTOOLBARITEMFACTORY_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#include "kiv/symbol.h"
#include "ui/toolbars/ToolbarCaption.h"

struct t_jtoolbaritem;

class PatcherToolbarItemFactory : public juce::ToolbarItemFactory {
public:
    // Ids of the items the factory makes itself (the toolkit makes the
    // separator and the two standard spacers).
    enum : int { narrowSpacerId = -100, marginId = -101 };

    // The name is the view's toolbar identifier: a toolbar group of that
    // name gives the definition for the position; without one the bottom
    // toolbar takes the name itself and the others have none.
    PatcherToolbarItemFactory(juce::Toolbar *toolbar, t_symbol *name, int position);
    ~PatcherToolbarItemFactory() override = default;

    t_symbol *getToolbarName() const { return toolbarName; }
    int getPosition() const { return position; }
    bool isVertical() const { return position == TOOLBAR_LEFT || position == TOOLBAR_RIGHT; }
    int getNumItems() const { return static_cast<int>(items.size()); }
    // The item of an ordinary id (1 up to the count), else null.
    t_jtoolbaritem *getItem(int itemId) const;
    // The fixed id of a token name ("-", " ", "--", ":"), 0 for any other.
    static int tokenId(t_symbol *name);

    void getAllToolbarItemIds(juce::Array<int> &ids) override;
    void getDefaultItemSet(juce::Array<int> &ids) override;
    juce::ToolbarItemComponent *createItem(int itemId) override;

    // Brings every item's enablement, check mark and caption up to date for
    // the frame's active view; items are enabled only in an active window.
    // The check mark changes without telling anyone.
    void updateToolbar();

    // A narrow spacer: a quarter of the toolbar's thickness.
    class Spacer final : public juce::ToolbarItemComponent {
    public:
        Spacer();
        // round(t / 4), ties to even; it may shrink to 4 (or less, when
        // smaller); half the thickness on the customisation palette.
        static void sizesFor(int thickness, bool onPalette, int &preferred, int &minimum, int &maximum);
        bool getToolbarItemSizes(int thickness, bool vertical, int &preferred, int &minimum, int &maximum) override;
        void paintButtonArea(juce::Graphics &, int, int, bool, bool) override {}
        void contentAreaChanged(const juce::Rectangle<int> &) override {}
    };

    // The square margin at each end of a vertical toolbar.
    class MarginComponent final : public juce::ToolbarItemComponent {
    public:
        explicit MarginComponent(juce::Toolbar *toolbar);
        bool getToolbarItemSizes(int thickness, bool vertical, int &preferred, int &minimum, int &maximum) override;
        void paintButtonArea(juce::Graphics &, int, int, bool, bool) override {}
        void contentAreaChanged(const juce::Rectangle<int> &) override {}

    private:
        juce::Component::SafePointer<juce::Toolbar> toolbar;
    };

private:
    juce::Component::SafePointer<juce::Toolbar> toolbar;
    t_symbol *toolbarName = nullptr;
    int position;
    // The definition's items: the menu system keeps them for the run.
    std::vector<t_jtoolbaritem *> items;
};

#endif
