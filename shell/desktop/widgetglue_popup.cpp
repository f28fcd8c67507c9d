// Popup menus as context menus: the copy a context menu shows and its
// modal display.
#include "shell/desktop/widgetglue.h"

#include <memory>

#include "shell/menus/jmenu_internal.h"
#include "kernel/base/kiv_assert.h"

namespace {

// A hint may follow the title after "<end>": the menu shows the title only.
juce::String title_of(const juce::String &text)
{
    const int end = text.indexOfIgnoreCase("<end>");
    return end < 0 ? text : text.substring(0, end);
}

void convert_into(const juce::PopupMenu &from, juce::PopupMenu &to)
{
    for (juce::PopupMenu::MenuItemIterator it(from); it.next();) {
        const auto &item = it.getItem();
        if (item.isSeparator) {
            to.addSeparator();
            continue;
        }
        juce::PopupMenu::Item copy;
        copy.text = title_of(item.text);
        copy.itemID = item.itemID;
        copy.isEnabled = item.isEnabled && !item.isSectionHeader;
        // A header stays one so that the toolkit takes its id of 0 as no
        // choice; it cannot be chosen either way.
        copy.isSectionHeader = item.isSectionHeader;
        if (item.subMenu) {
            auto sub = std::make_unique<juce::PopupMenu>();
            convert_into(*item.subMenu, *sub);
            copy.subMenu = std::move(sub);
        } else {
            copy.isTicked = item.isTicked;
        }
        to.addItem(std::move(copy));
    }
}

// Shows the clue of the command under the mouse; off the items (no
// component) the clue goes.
struct ClueCallback final : juce::PopupMenu::Callback {
    void mouseOverMenuItem(const juce::String &, int id, bool, bool, bool, juce::Component *item) override
    {
        if (id != 0)
            jmenu_showcmdclue(id);
        else if (!item)
            jmenu_clearclue();
    }
};

// The event-context depth is 0 while the menu shows and comes back however
// the showing ends (a throw too).
class NoEventContext {
public:
    NoEventContext() : saved(juce::MessageManager::getInstance()->eventContextDepth.exchange(0)) {}
    ~NoEventContext() { juce::MessageManager::getInstance()->eventContextDepth.set(saved); }
    NoEventContext(const NoEventContext &) = delete;
    NoEventContext &operator=(const NoEventContext &) = delete;

private:
    int saved;
};

}  // namespace

juce::PopupMenu *cocoa_utils_convert_juce_to_nsmenu(const juce::PopupMenu &menu)
{
    KIV_ASSERT_MAIN_THREAD();
    auto *copy = new juce::PopupMenu;
    convert_into(menu, *copy);
    return copy;
}

void cocoa_utils_popup(juce::PopupMenu *menu, juce::Component *view, long, long, long *chosen, long)
{
    KIV_ASSERT_MAIN_THREAD();
    int id = 0;
    if (menu) {
        ClueCallback clue;
        auto options = juce::PopupMenu::Options().withCallback(&clue);
        if (view)
            options = options.withTargetComponent(view);
        options = options.withMousePosition();
        NoEventContext none;
        id = menu->showMenu(options);
        // A closing menu takes the clue window's text away.
        jmenu_clearclue();
    }
    if (chosen)
        *chosen = id;
}
