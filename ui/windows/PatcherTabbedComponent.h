// The tabs of a patcher window: one tab per entry of the patcher's tab
// list, each showing the canvas of its own view sharing the window (the
// root tab shows the frame's own view). Selecting a tab activates its
// view; a "?" tab opens its documentation menu instead. Main thread only.
#ifndef KIV_UI_WINDOWS_PATCHERTABBEDCOMPONENT_H
#define KIV_UI_WINDOWS_PATCHERTABBEDCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "kiv/object.h"

class PatcherTabbedComponent;

// One tab: its entry of the tab list and the view it shows.
struct TabData {
    TabData(t_object *frameView, t_object *tabEntry);
    ~TabData();
    TabData(const TabData &) = delete;
    TabData &operator=(const TabData &) = delete;

    t_object *frameView;
    t_object *tabEntry;
    t_object *view = nullptr;
    juce::Component *component = nullptr;
    juce::Component::SafePointer<juce::Component> lastFocused;
    bool stale = false;
};

class PatcherTabBarButton final : public juce::TabBarButton {
public:
    PatcherTabBarButton(const juce::String &name, juce::TabbedButtonBar &bar, PatcherTabbedComponent *owner);
    void clicked(const juce::ModifierKeys &) override;

    bool seeAlso;
    PatcherTabbedComponent *const owner;
};

// The tab bar's own clicks: a popup-menu click offers the root tab.
class TabbedButtonBarMouseListener final : public juce::MouseListener {
public:
    TabbedButtonBarMouseListener(PatcherTabbedComponent *owner, juce::TabbedButtonBar *bar);
    ~TabbedButtonBarMouseListener() override;
    void mouseDown(const juce::MouseEvent &) override;

    PatcherTabbedComponent *const owner;
    juce::Component::SafePointer<juce::TabbedButtonBar> bar;
};

class PatcherTabbedComponent final : public juce::TabbedComponent, public juce::FocusChangeListener {
public:
    explicit PatcherTabbedComponent(t_object *view);
    ~PatcherTabbedComponent() override;

    void paint(juce::Graphics &) override;
    void currentTabChanged(int index, const juce::String &name) override;
    void globalFocusChanged(juce::Component *focused) override;

    void updateTabs();
    void addPatchertabIfNeededElseUpdateName(t_object *tabEntry);
    void activateCurrentTabPatcherview();
    void showSeeAlsoMenu(juce::Component *button, const juce::String &name);
    // The menu of the tabs that do not fit (ids 1000 + the tab's index).
    void showExtraItemsMenu();
    // Turns the root patcher's own tab on or off, as an undoable edit.
    void toggleShowRootPatcherOnTab();

    TabData *dataForComponent(juce::Component *c) const;
    TabData *currentData() const;
    t_object *getCurrentTabView() const;
    // Selects the tab that shows the view: whether one does.
    bool selectTabOfView(t_object *v);
    const std::vector<std::unique_ptr<TabData>> &getTabData() const { return tabData; }

    // The patcher's tab list, read by index.
    static long tabEntryCount(t_object *patcher);
    static t_object *tabEntryAt(t_object *patcher, long index);

    t_object *holder = nullptr;
    t_object *const view;
    bool seeAlsoMenuShowing = false;

protected:
    juce::TabBarButton *createTabButton(const juce::String &name, int index) override;

private:
    t_object *patcher() const;

    std::vector<std::unique_ptr<TabData>> tabData;
    std::unique_ptr<TabbedButtonBarMouseListener> mouseListener;
    bool updating = false;
};

#endif
