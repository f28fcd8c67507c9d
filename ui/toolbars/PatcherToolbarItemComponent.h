// One command, menu or control of a patcher window's toolbar: an icon
// recoloured to the theme (with a glow when checked, where the command asks
// for it) that runs its command or pops up its menu, or the component of a
// toolbar control object. Hovering shows the item's caption. Main thread.
#ifndef KIV_UI_TOOLBARS_PATCHERTOOLBARITEMCOMPONENT_H
#define KIV_UI_TOOLBARS_PATCHERTOOLBARITEMCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kiv/object.h"
#include "kiv/symbol.h"
#include "ui/toolbars/ToolbarCaption.h"

class PatcherToolbarComponent;
struct t_jtoolbaritem;
struct t_jcommand;
struct t_jcontrol;

class PatcherToolbarItemComponent final : public juce::ToolbarItemComponent,
                                          public juce::Timer,
                                          public ToolbarCaptionContainer {
public:
    // Command flags the item reads.
    enum : long {
        hideCaptionFlag = 0x40,
        glowFlag = 0x80,
        popupFlag = 0x100,
        draggableFlag = 0x400,
        paintOverFlag = 0x4000,
        boxOnlyPopupFlag = 0x8000
    };
    static constexpr int kLongPressMs = 600;

    PatcherToolbarItemComponent(PatcherToolbarComponent *toolbar, int itemId, t_jtoolbaritem *item);
    ~PatcherToolbarItemComponent() override;

    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &) override;
    void visibilityChanged() override;
    void enablementChanged() override;
    void resized() override;
    void clicked(const juce::ModifierKeys &) override;
    bool getToolbarItemSizes(int thickness, bool vertical, int &preferred, int &minimum, int &maximum) override;
    void paintButtonArea(juce::Graphics &, int width, int height, bool over, bool down) override;
    void contentAreaChanged(const juce::Rectangle<int> &) override {}
    juce::String getTooltip() override { return {}; }
    void timerCallback() override;

    t_symbol *getName() const;
    juce::String getCaption() const;
    void updateCaption(t_jtoolbaritem *item, t_object *view);
    bool clickWillTriggerPopup() const;
    // The foreground colour of the icon: on (checked without a down icon)
    // or off, the command's own colour when it names one.
    void getTransformColor(juce::Colour &colour, bool on) const;
    void showCaption();
    bool hasIcon() const { return icon != nullptr; }
    bool isMenuShowing() const { return menuShowing; }

    t_jtoolbaritem *const item;
    PatcherToolbarComponent *const toolbar;
    t_jcommand *command = nullptr;
    t_jcontrol *control = nullptr;
    juce::Component *getControlComponent() const { return controlComponent.get(); }

private:
    void popupMenu(t_object *view);
    juce::Point<int> bottomLeftOnScreen() const;
    t_object *windowOf(t_object *view) const;

    std::unique_ptr<juce::Drawable> icon, downIcon;
    bool hideCaptionOnClick = false;
    int iconMode = 1;
    bool longPressArmed = false, longPressFired = false;
    bool menuShowing = false;
    float iconSize = 16.0f;
    std::unique_ptr<juce::Component> controlComponent;
    t_object *controlObject = nullptr;
    std::unique_ptr<juce::GlowEffect> glow;
};

#endif
