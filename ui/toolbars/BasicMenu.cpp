/*
 * Keeps a list of choices and one selected index, paints the current choice with a small arrow,
 * and turns a press into a new selection. A press builds a fresh popup from the list and hands its
 * result to menuChosen, which stores the index before the itemSelected hook runs, so an override
 * reads the new choice. Painting also records the text height that places the next popup.
 */
#include "ui/toolbars/BasicMenu.h"

#include "kernel/base/symcache.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpopupmenu.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "graphics/text/jfont_internal.h"

BasicMenu::BasicMenu(juce::Component *o, t_object *c, t_object *v, int mode, long i)
    : owner(o), control(c), view(v), arrowMode(mode), inset(i)
{
}

void BasicMenu::addMenuItem(const std::string &t, double value) { items.push_back({t, value, false}); }

void BasicMenu::addSeparator() { items.push_back({"", 0, true}); }

void BasicMenu::clearItems()
{
    // The index would point into the old list, so it is reset too; shownText then falls back to
    // the menu's own text.
    items.clear();
    selected = -1;
}

std::string BasicMenu::shownText() const
{
    return selected >= 0 && selected < static_cast<int>(items.size()) ? items[static_cast<size_t>(selected)].text
                                                                       : text;
}

int BasicMenu::indexOfValue(double value) const
{
    // Separators hold the value 0, so without the test a search for 0 could return one. Values
    // must match exactly.
    for (size_t i = 0; i < items.size(); ++i)
        if (!items[i].separator && items[i].value == value)
            return static_cast<int>(i);
    return -1;
}

void BasicMenu::paintMenu(juce::Graphics &g, juce::Colour colour)
{
    if (!owner)
        return;
    const juce::Font font = jfont_systemfont(13.0f, juce::Font::bold);
    g.setFont(font);
    g.setColour(colour);
    const juce::String shown = juce::String::fromUTF8(shownText().c_str());
    const int w = owner->getWidth(), h = owner->getHeight();
    g.drawText(shown, juce::Rectangle<int>(static_cast<int>(inset), 0, std::max(0, w - 12), h),
               juce::Justification::centredLeft, ellipsis);
    textHeight = font.getHeight();
    const float x = arrowMode == 1 ? static_cast<float>(inset) + font.getStringWidthFloat(shown) + 8.0f
                                   : static_cast<float>(w) - 8.0f;
    // The arrow's tip: with h 20 and a text height of 16, 10 - 8 + 11.2 = 13.2. The base lies 5
    // above it, so the arrow points down.
    const float y = static_cast<float>(h) / 2 - textHeight / 2 + textHeight * 0.7f;
    juce::Path arrow;
    arrow.addTriangle(x, y, x - 3, y - 5, x + 3, y - 5);
    g.fillPath(arrow);
}

void BasicMenu::mouseDownMenu(const juce::MouseEvent &e)
{
    if (!owner || e.mods.isCtrlDown() || e.mods.isRightButtonDown())
        return;
    t_object *window = nullptr, *target = nullptr;
    if (view && zgetfn(view, KIV_SYM("getwind")))
        window = static_cast<t_object *>(object_method(view, KIV_SYM("getwind")));
    if (window && zgetfn(window, KIV_SYM("getassoc")))
        target = static_cast<t_object *>(object_method(window, KIV_SYM("getassoc")));
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu)
        return;
    // An id is the index plus 1, as results below 1 mean no choice. A separator uses up an index:
    // one at index 1 leaves ids 1 and 3 around it, and result - 1 still finds the right item.
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].separator)
            jpopupmenu_addseperator(menu);
        else
            jpopupmenu_additem(menu, static_cast<int>(i) + 1, items[i].text.c_str(), nullptr,
                               static_cast<int>(i) == selected, 0, nullptr);
    }
    const juce::Rectangle<int> screen = owner->getScreenBounds();
    const t_rect below = {static_cast<double>(screen.getX() + 10),
                          screen.getY() + owner->getHeight() / 2.0 - textHeight / 2.0,
                          static_cast<double>(owner->getWidth() - 10), textHeight};
    // The owner may be deleted while the popup is open, so members are touched afterwards only if
    // it still exists.
    juce::Component::SafePointer<juce::Component> alive(owner);
    const int result = jpopupmenu_popup_belowrect(menu, below, 0);
    jpopupmenu_destroy(menu);
    if (alive)
        menuChosen(result, target);
}

void BasicMenu::menuChosen(int result, t_object *target)
{
    if (result < 1 || result > static_cast<int>(items.size()))
        return;
    if (control && target)
        object_attach_byptr(control, target);
    selected = result - 1;
    // The choice may take the menu away with its owner.
    juce::Component::SafePointer<juce::Component> alive(owner);
    itemSelected();
    if (juce::Component *o = alive.getComponent())
        o->repaint();
}
