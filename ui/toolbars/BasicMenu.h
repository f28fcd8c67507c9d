// A current choice shown as text with a small arrow, and the popup menu of
// the choices a click opens: the toolbar's menus and the snapshot menu box.
// Main thread.
#ifndef KIV_UI_TOOLBARS_BASICMENU_H
#define KIV_UI_TOOLBARS_BASICMENU_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kiv/object.h"

class BasicMenu {
public:
    struct Item {
        std::string text;
        double value = 0;
        bool separator = false;
    };

    BasicMenu(juce::Component *owner, t_object *control, t_object *view, int arrowMode, long inset);
    virtual ~BasicMenu() = default;

    // What choosing an item does (nothing here).
    virtual void itemSelected() {}

    void addMenuItem(const std::string &text, double value);
    void addSeparator();
    void clearItems();
    const std::vector<Item> &getItems() const { return items; }
    int getSelected() const { return selected; }
    void setSelected(int index) { selected = index >= 0 && index < static_cast<int>(items.size()) ? index : -1; }
    void setText(const std::string &t) { text = t; }
    // The text shown: the selected item's, or the menu's own.
    std::string shownText() const;
    // The first item of the value, -1 when none.
    int indexOfValue(double value) const;

    void paintMenu(juce::Graphics &g, juce::Colour colour);
    // Pops the menu up under the owner and takes the choice.
    void mouseDownMenu(const juce::MouseEvent &e);
    // The choice of the popup (an item id, below 1 for none): selects the
    // item, calls itemSelected and repaints.
    void menuChosen(int result, t_object *target);

protected:
    std::vector<Item> items;
    float textHeight = 0;
    juce::Component *owner;
    t_object *control;
    t_object *view;
    int selected = -1;
    std::string text;
    int arrowMode;
    long inset;
    bool ellipsis = true;
};

#endif
