// The component of one patch cord on a canvas: its bounds follow the
// cord's path ("getbounds"), it paints through the cord's own "paint"
// (view, selected, hovered) with the view's current drawing context set,
// and it is a member of the canvas's cord selection. It takes no clicks:
// the canvas hit-tests cords itself. Main thread only.
#ifndef KIV_UI_CANVAS_PATCHLINECOMPONENT_H
#define KIV_UI_CANVAS_PATCHLINECOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/canvas/SelectableComponent.h"

class PatcherComponent;

class PatchlineComponent : public SelectableComponent, public juce::ChangeBroadcaster {
public:
    // The component property that marks a cord component.
    static const juce::Identifier PROP_PATCHLINECOMPONENT;

    PatchlineComponent(PatcherComponent *canvas, t_object *line);
    ~PatchlineComponent() override;

    t_object *getLine() const { return line; }
    t_object *getObject() override { return line; }
    t_symbol *getType() override;

    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;

    bool isHovered() const { return hovered; }
    void setHovered(bool on);
    // The cord's badge follows its watchpoint and probe (badges land later).
    void updateBadge() {}

private:
    // Without the cord class's drawing: a straight line of one pixel from
    // the outlet to the inlet.
    void paintStraight(juce::Graphics &g, const juce::AffineTransform &transform);

    t_object *line;
    bool hovered = false;
};

#endif
