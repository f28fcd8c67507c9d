// The frame of a box group on one canvas: a faint rectangle around the
// span of the group's boxes in a colour that contrasts with the unlocked
// background, with eight handles while the group is selected as a whole.
// The patcher's group makes and deletes it through the frame hook; the
// inside takes no mouse. Main thread only.
#ifndef KIV_UI_CANVAS_BOXGROUPCOMPONENT_H
#define KIV_UI_CANVAS_BOXGROUPCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#include "kiv/atom.h"
#include "kiv/object.h"

class PatcherComponent;

class BoxGroupComponent : public juce::Component {
public:
    // How far the frame lies outside the boxes' span, and a handle's side,
    // in canvas units.
    static constexpr double kInset = 4;
    static constexpr double kHandle = 6;

    BoxGroupComponent(PatcherComponent *canvas, t_object *group, long count, t_atom *boxes);
    ~BoxGroupComponent() override;

    void updateBoxes(long count, t_atom *boxes);
    // Takes the span of the boxes in the canvas's view, grown by the inset.
    void updateBounds();
    void setSelected(bool selected);
    bool isGroupSelected() const { return selected; }
    bool areHandlesShown() const { return handlesShown; }
    // Visibly into the hide-when-dragging layer, at its bounds, opaque.
    void show();
    void setViewLocked(bool locked);
    // The frame's colour: the unlocked background's contrasting colour,
    // 0.75 opaque while selected, 0.25 otherwise.
    juce::Colour getFrameColour() const;
    t_object *getGroup() const { return group; }
    PatcherComponent *getCanvas() const { return canvas.getComponent(); }

    void paint(juce::Graphics &g) override;
    bool hitTest(int, int) override { return false; }

    // Installs the patcher's frame hook (with the views' class).
    static void installHook();

private:
    void moveToLayer(juce::Component *layer);

    juce::Component::SafePointer<PatcherComponent> canvas;
    t_object *group;
    bool selected = false;
    bool handlesShown = false;
    std::vector<t_object *> boxes;
    juce::Rectangle<double> frame;  // in canvas units

    JUCE_DECLARE_NON_COPYABLE(BoxGroupComponent)
};

#endif
