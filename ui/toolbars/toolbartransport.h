// The items of a patcher window's toolbar that change over time: the
// transport (running or paused, and the beat of the bar on a ring cut into
// the bar's beats; a click starts or pauses it) and the compile status of
// the export environment's patcher shown in the window. Both time their
// updates with scheduler clocks, which only set a queue element and read
// state; every repaint happens in the queue element, on the main thread.
#ifndef KIV_UI_TOOLBARS_TOOLBARTRANSPORT_H
#define KIV_UI_TOOLBARS_TOOLBARTRANSPORT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kiv/itm.h"
#include "kiv/object.h"
#include "ui/toolbars/toolbarcontrols.h"

class ToolbarTransportComponent final : public ToolbarControlComponent {
public:
    using ToolbarControlComponent::ToolbarControlComponent;
    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;
};

class ToolbarQuopStatusComponent final : public ToolbarControlComponent {
public:
    ToolbarQuopStatusComponent(PatcherToolbarItemComponent *item, t_object *control, t_jcontrol *definition);
    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void setRotation(double radians) { rotation = radians; }
    double getRotation() const { return rotation; }
    // The icon square of a status: 12 pixels for the turning one, else 15.
    static juce::Rectangle<float> iconSquare(long status, int height);

private:
    std::unique_ptr<juce::Drawable> working, warning, error;
    double rotation = 0.0;
};

// The transport the control follows (null without a view), the ticks from
// a position to the next beat boundary (a position on one waits a whole
// beat), and whether its beat clock is set.
t_itm *toolbartransport_getitm(t_object *control);
double toolbartransport_tickstonextbeat(double ticks, double beat);
bool toolbartransport_clockisset(t_object *control);

// The export patcher followed (null when none) and the step the last tick
// showed (0 upright, one more per quarter turn).
t_object *toolbarquopstatus_getquop(t_object *control);
int toolbarquopstatus_getstep(t_object *control);
bool toolbarquopstatus_clockisset(t_object *control);

void toolbartransport_initclass();
void toolbarquopstatus_initclass();

#endif
