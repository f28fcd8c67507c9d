// The audio items of a patcher window's toolbar: the audio power switch of
// the window's top patcher and its output meter with a gain knob. Both
// reach the patcher's audio through its mixer owner, an object of the
// audio framework kept in the top patcher's obex; the meter also makes the
// framework's global mixer, output gain control and audio meter by class
// name. Without a mixer owner both stay inert. Main thread only: the meter
// is polled by a toolkit timer, never fed from the audio thread.
#ifndef KIV_UI_TOOLBARS_TOOLBARAUDIO_H
#define KIV_UI_TOOLBARS_TOOLBARAUDIO_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kiv/atom.h"
#include "kiv/object.h"
#include "ui/toolbars/toolbarcontrols.h"

class ToolbarAudioPowerComponent final : public ToolbarControlComponent {
public:
    ToolbarAudioPowerComponent(PatcherToolbarItemComponent *item, t_object *control, t_jcontrol *definition);
    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;
    // The icon's colour now: disabled, running (local or not) or off.
    juce::Colour iconColour();
    bool hasIcon() const { return icon != nullptr; }

private:
    std::unique_ptr<juce::Drawable> icon;
    juce::Colour audioColour, localAudioColour;
};

class ToolbarMeterSliderComponent final : public ToolbarControlComponent, private juce::Timer {
public:
    static constexpr double kGainMidiPower = 4.816783015053441;
    static constexpr int kPollMs = 33;

    ToolbarMeterSliderComponent(PatcherToolbarItemComponent *item, t_object *control, t_jcontrol *definition);
    ~ToolbarMeterSliderComponent() override;

    // The gain law: knob value 100 is 0 dB, 127 is +10 dB.
    static double gainForValue(double value);
    static int valueForGain(double gain);
    // A peak in decibels to a meter level 0..127: NaN counts as silence
    // (-200 dB), and the peak is clamped before it is converted.
    static int levelForDecibels(double db);
    // The knob value a single click at y sets in a slider h high; false
    // when the slider is too short to carry a knob.
    static bool valueForClick(int y, int h, int &value);

    // The levels of a peak list (left first; a missing or non-numeric entry
    // is silence) into levels; true when one changed.
    static bool levelsFromPeaks(long ac, const t_atom *av, int levels[2]);
    // One poll of the meter: stores the levels and repaints when they
    // changed; true when it repainted.
    bool poll();
    // The same from the given meter (null: nothing).
    bool pollMeter(t_object *meter);
    int getLevel(int side) const { return levels[side & 1]; }
    // Reads the gain control's gain into the knob.
    void readGain();

    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void enablementChanged() override;

private:
    void timerCallback() override { poll(); }
    void press(const juce::MouseEvent &e);
    void start();
    void drawMeter(juce::Graphics &g, int x, int y, int width, int height, int level, juce::Colour base,
                   juce::Colour hot) const;

    int levels[2] = {0, 0};
};

// The mixer owner of the control's window's top patcher, looked up (and for
// the audio power control attached to) when not cached; null without one.
t_object *toolbaraudiopower_getmixerpatcherowner(t_object *control);
// Makes the meter's mixer objects that are missing (nothing without a
// mixer owner).
void toolbarmeterslider_setupmixerobjects(t_object *control);
// The gain control and the audio meter the control made, or null.
t_object *toolbarmeterslider_gaincontrol(t_object *control);
t_object *toolbarmeterslider_audiometer(t_object *control);

// The classes, registered at start-up (tests may call them first).
void toolbaraudiopower_initclass();
void toolbarmeterslider_initclass();

#endif
