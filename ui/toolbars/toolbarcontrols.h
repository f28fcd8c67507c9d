// The control items of a patcher window's toolbar: the shared component
// base with its theme colours, the window title, the zoom menu and the
// menu of the export patcher's remote targets. Each
// control is an object of a "nobox" class made by the toolbar item with
// (item component, control definition); it builds the component the item
// shows ("createcomponent") and follows what it shows by notifications.
// Main thread.
#ifndef KIV_UI_TOOLBARS_TOOLBARCONTROLS_H
#define KIV_UI_TOOLBARS_TOOLBARCONTROLS_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "kiv/object.h"
#include "kiv/symbol.h"
#include "ui/toolbars/BasicMenu.h"

class PatcherToolbarItemComponent;
struct t_jcontrol;

class ToolbarControlComponent : public juce::Component {
public:
    ToolbarControlComponent(PatcherToolbarItemComponent *item, t_object *control, t_jcontrol *definition);
    virtual void setValue(int v);
    int getValue() const { return value; }
    void enablementChanged() override { repaint(); }
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;

    void getEnabledColors(juce::Colour &on, juce::Colour &off) const;
    juce::Colour getDisabledColor() const;
    juce::Colour getBackgroundColor() const;
    // The frame's active view: the current tab's, else the frame's own.
    t_object *activeView() const;

    PatcherToolbarItemComponent *const item;
    t_object *const control;
    t_jcontrol *const definition;

private:
    int value = 0;
};

// The title: up to its last blank in bold, the rest in light.
class ToolbarTitleComponent final : public ToolbarControlComponent {
public:
    using ToolbarControlComponent::ToolbarControlComponent;
    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &) override {}
    // The two parts of a title: up to and including the last blank, and
    // the rest (empty when there is no blank).
    static std::pair<juce::String, juce::String> split(const juce::String &title);
};

class ToolbarViewZoomMenuComponent final : public ToolbarControlComponent, public BasicMenu {
public:
    ToolbarViewZoomMenuComponent(PatcherToolbarItemComponent *item, t_object *control, t_jcontrol *definition);
    void setZoomFactor(double z);
    void itemSelected() override;
    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;
};

// The remote targets the view's export patcher offers to sync to: a prompt
// first while none is synced, one item per target with a label, a
// separator where the list has one; "No Remotes to Sync" when it offers
// none.
class ToolbarQuopTargetMenuComponent final : public ToolbarControlComponent, public BasicMenu {
public:
    ToolbarQuopTargetMenuComponent(PatcherToolbarItemComponent *item, t_object *control, t_jcontrol *definition);
    // Builds the items from the control's target list (nothing without one).
    void initialize();
    void itemSelected() override;
    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;
    // The number of prompt items before the targets (0 or 1).
    long getOffset() const { return offset; }
    // The item that stands for the target at the index of the list, -1
    // when none does.
    int itemOfTarget(long index) const;

private:
    long offset = 0;
};

// The classes, registered at start-up (tests may call them first); the
// zoom menu's registers the target menu's too.
void toolbartitle_initclass();
void viewzoommenu_initclass();
void quoptargetmenu_initclass();

#endif
