// One view's drawing of an SVG button box: the picture recoloured by the
// box's tables for the state the mouse and the value give, pulsating when
// asked, a drag source of its box. The view's box component owns it; the
// box only forgets it.
#ifndef KIV_UI_TOOLBARS_SVGBUTTONCOMPONENT_H
#define KIV_UI_TOOLBARS_SVGBUTTONCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "graphics/menu/drawableremapper.h"
#include "kiv/symbol.h"
#include "ui/toolbars/svgcolor.h"

class SvgButtonComponent final : public juce::Component, public juce::Timer, public juce::TooltipClient {
public:
    SvgButtonComponent(t_svgcolor *owner, t_object *view, t_symbol *filename);
    ~SvgButtonComponent() override;

    // Loads the picture of the name; a name that loads nothing keeps the
    // current picture.
    void loadFile(t_symbol *name);
    // Drops the picture (its file is read again by the next load).
    void dropPicture();
    bool hasPicture() const { return drawable != nullptr; }
    t_symbol *getFileName() const { return filename; }
    t_object *getView() const { return view; }

    void setToggleMode(bool on) { toggleMode = on; }
    bool getToggleMode() const { return toggleMode; }
    // Sets the value; true when it changed (the component then repaints).
    bool setValue(int v);
    int getValue() const { return value; }
    void setKeepSquare(bool on) { keepSquare = on; }
    void setDrawContentArea(bool on);
    void setPulsate(bool on);
    float getOpacity() const { return opacity; }
    bool isPulsating() const { return isTimerRunning(); }

    // The state whose table colours the picture now (after the global one).
    int chosenState() const;
    // The area the picture is fitted into.
    juce::Rectangle<float> targetArea() const;
    // The drag text of the box, empty when it cannot be dragged.
    juce::String dragDescription() const;
    // What a drag shows: the button over its backing, a little see-through.
    juce::Image dragImage();

    void paint(juce::Graphics &g) override;
    void timerCallback() override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;

    juce::String getTooltip() override;
    int getDelayBeforeTipAppears() override;
    void updateTooltipBounds(const juce::String &tip, juce::Point<int> position, juce::Rectangle<int> area,
                             juce::Rectangle<int> &bounds) override;

private:
    // The pairs for the state now (global ones first), as ARGB values.
    std::vector<juce::uint32> currentPairs() const;
    void passOn(const juce::MouseEvent &e, bool enter);

    t_svgcolor *owner;
    t_object *view;
    t_symbol *filename;
    // A copy of the cached drawing: a reload or another box uncaching the
    // file never leaves this component with a freed picture.
    std::unique_ptr<juce::Drawable> drawable;
    std::unique_ptr<DrawableRemapper> remapper;
    // The recoloured copy last drawn and the pairs it was made with: a
    // paint with the same pairs draws it again instead of a new copy.
    std::unique_ptr<juce::Drawable> remapped;
    std::vector<juce::uint32> remappedWith;
    bool toggleMode = false;
    int value = 0;
    bool keepSquare = true;
    bool drawContentArea = false;
    float opacity = 1.0f;
    float pulseStep = 0.05f;

    JUCE_DECLARE_NON_COPYABLE(SvgButtonComponent)
};

#endif
