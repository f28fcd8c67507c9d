/*
 * Adapts the scaling frame to a box group and lets the patcher drive it through a table of plain
 * functions. The group creates the frame for a view, then reports changed boxes, selection and
 * locking. Those reports decide which canvas layer holds the frame, whether it has handles and how
 * strong its colour is. Scaling itself is left to the base class.
 */
#include "ui/canvas/BoxGroupComponent.h"

#include "kiv/message.h"
#include "patcher/boxgroupframes.h"
#include "ui/canvas/PatcherComponent.h"

BoxGroupComponent::BoxGroupComponent(PatcherComponent *c, t_object *g, long count, t_atom *atoms)
    : BoxScalingComponent(c, ScaleSpacing, count, atoms, false), group(g)
{
    if (c)
        c->updateSelectedBoxesForView();
    setShowHandles(false);
    setCanMove(false);
}

BoxGroupComponent::~BoxGroupComponent()
{
    // The group is told which frame is going, so it can be matched by its pointer.
    if (group)
        object_method(group, gensym("componentnotify"), gensym("free"), this);
    if (PatcherComponent *c = canvasOf())
        c->updateSelectedBoxesForView();
}

// Does nothing when the frame is already in the layer, so callers may ask repeatedly.
void BoxGroupComponent::moveToLayer(juce::Component *layer)
{
    if (!layer || getParentComponent() == layer)
        return;
    const bool visible = isVisible();
    layer->addChildComponent(this);
    setVisible(visible);
    updateComponentBounds();
}

void BoxGroupComponent::setSelected(bool on)
{
    selected = on;
    PatcherComponent *c = canvasOf();
    // The handles act on the whole group, so they stay hidden while a box inside it is selected
    // individually.
    setShowHandles(on && c && c->getGroupIndividualSelection() == nullptr);
    if (c)
        moveToLayer(on ? c->getHideWhenDraggingLayer() : c->getToolsLayer());
    repaint();
}

void BoxGroupComponent::show()
{
    PatcherComponent *c = canvasOf();
    if (!c)
        return;
    moveToLayer(c->getHideWhenDraggingLayer());
    // A fade begun by locking may still be running. It is cancelled before the opacity is
    // restored, so that it can't go on over the frame.
    if (juce::ComponentAnimator *animator = canvasRunningAnimator())
        animator->cancelAnimation(this, false);
    setAlpha(1.0f);
    setVisible(true);
    updateComponentBounds();
}

void BoxGroupComponent::setViewLocked(bool locked)
{
    if (!locked) {
        updateComponentBounds();
        return;
    }
    // The fade must start before the frame leaves its parent: a removed component is not showing,
    // and JUCE fades a snapshot placed in that parent.
    if (isShowing() && PatcherComponent::s_boxfadetime > 0)
        if (juce::ComponentAnimator *animator = canvasAnimatorToStart())
            animator->fadeOut(this, PatcherComponent::s_boxfadetime);
    if (juce::Component *parent = getParentComponent())
        parent->removeChildComponent(this);
}

juce::Colour BoxGroupComponent::getFrameColour() const
{
    return contrastingColour().withAlpha(selected ? 0.75f : 0.25f);
}

void BoxGroupComponent::paint(juce::Graphics &g, const juce::AffineTransform &transform)
{
    // Set anew at each paint, so the colour follows the selection and the patcher's background.
    setFixedColour(getFrameColour());
    BoxScalingComponent::paint(g, transform);
}

// ---- The patcher's frame hook ----

namespace {

BoxGroupComponent *frame_of(void *f) { return static_cast<BoxGroupComponent *>(f); }

void *make_frame(t_object *view, t_object *group, long count, t_atom *boxes)
{
    // A missing view, or one without a canvas component, yields no frame.
    auto *c = view ? static_cast<PatcherComponent *>(object_method(view, gensym("patchercomponent"))) : nullptr;
    return c ? new BoxGroupComponent(c, group, count, boxes) : nullptr;
}

// The entries are positional and must keep the order of the struct's members. The last one deletes
// what make_frame allocated.
const t_boxgroupframe_hook s_hook = {
    make_frame,
    [](void *f, long count, t_atom *boxes) { frame_of(f)->updateBoxes(count, boxes); },
    [](void *f, bool on) { frame_of(f)->setSelected(on); },
    [](void *f) { return frame_of(f)->isGroupSelected(); },
    [](void *f) { frame_of(f)->show(); },
    [](void *f, bool locked) { frame_of(f)->setViewLocked(locked); },
    [](void *f) { frame_of(f)->repaint(); },
    [](void *f) { delete frame_of(f); },
};

}  // namespace

void BoxGroupComponent::installHook() { jboxgroup_setframehook(&s_hook); }
