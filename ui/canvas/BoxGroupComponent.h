// The frame of a box group on one canvas: the scaling frame in its
// spacing mode around the group's boxes, in a colour that contrasts with
// the unlocked background (faint unselected), showing its handles while
// the group is selected as a whole. The patcher's group makes and deletes
// it through the frame hook; only the handles take the mouse. Main thread
// only.
#ifndef KIV_UI_CANVAS_BOXGROUPCOMPONENT_H
#define KIV_UI_CANVAS_BOXGROUPCOMPONENT_H

#include "ui/canvas/BoxScalingComponent.h"

class BoxGroupComponent : public BoxScalingComponent {
public:
    BoxGroupComponent(PatcherComponent *canvas, t_object *group, long count, t_atom *boxes);
    ~BoxGroupComponent() override;

    void setSelected(bool selected);
    bool isGroupSelected() const { return selected; }
    bool areHandlesShown() const { return getShowHandles(); }
    // Visibly into the hide-when-dragging layer, at its bounds, opaque.
    void show();
    void setViewLocked(bool locked);
    // The frame's colour: the unlocked background's contrasting colour,
    // 0.75 opaque while selected, 0.25 otherwise.
    juce::Colour getFrameColour() const;
    t_object *getGroup() const { return group; }

    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;

    // Installs the patcher's frame hook (with the views' class).
    static void installHook();

private:
    void moveToLayer(juce::Component *layer);

    t_object *group;
    bool selected = false;

    JUCE_DECLARE_NON_COPYABLE(BoxGroupComponent)
};

#endif
