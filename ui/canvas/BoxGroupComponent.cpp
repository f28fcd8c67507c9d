#include "ui/canvas/BoxGroupComponent.h"

#include <algorithm>

#include "kiv/boxspan.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "patcher/boxgroupframes.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/ZoomController.h"

BoxGroupComponent::BoxGroupComponent(PatcherComponent *c, t_object *g, long count, t_atom *atoms)
    : canvas(c), group(g)
{
    setInterceptsMouseClicks(false, false);
    updateBoxes(count, atoms);
    if (c)
        c->updateSelectedBoxesForView();
}

BoxGroupComponent::~BoxGroupComponent()
{
    if (group)
        object_method(group, gensym("componentnotify"), gensym("free"), this);
    if (PatcherComponent *c = canvas.getComponent())
        c->updateSelectedBoxesForView();
}

void BoxGroupComponent::updateBoxes(long count, t_atom *atoms)
{
    boxes.clear();
    for (long i = 0; atoms && i < count; ++i)
        if (auto *b = static_cast<t_object *>(atom_getobj(atoms + i)))
            boxes.push_back(b);
    updateBounds();
}

void BoxGroupComponent::updateBounds()
{
    PatcherComponent *c = canvas.getComponent();
    if (!c || boxes.empty())
        return;
    std::vector<t_atom> av(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i)
        atom_setobj(&av[i], boxes[i]);
    t_rect span{};
    if (jpatcher_boxspan(c->getPatcher(), c->getView(), static_cast<long>(av.size()), av.data(), &span) != 0)
        return;
    frame = {span.x - kInset, span.y - kInset, span.width + 2 * kInset, span.height + 2 * kInset};
    const double h = kHandle / 2 + 1;
    const juce::Point<int> a = c->getZoomController()->canvasToContent(frame.getX() - h, frame.getY() - h);
    const juce::Point<int> b = c->getZoomController()->canvasToContent(frame.getRight() + h, frame.getBottom() + h);
    setBounds(juce::Rectangle<int>(a, b));
    repaint();
}

void BoxGroupComponent::moveToLayer(juce::Component *layer)
{
    if (!layer || getParentComponent() == layer)
        return;
    const bool visible = isVisible();
    layer->addChildComponent(this);
    setVisible(visible);
}

void BoxGroupComponent::setSelected(bool on)
{
    selected = on;
    PatcherComponent *c = canvas.getComponent();
    const bool handles = on && c && c->getGroupIndividualSelection() == nullptr;
    handlesShown = handles;
    if (c)
        moveToLayer(on ? c->getHideWhenDraggingLayer() : c->getToolsLayer());
    repaint();
}

void BoxGroupComponent::show()
{
    PatcherComponent *c = canvas.getComponent();
    if (!c)
        return;
    moveToLayer(c->getHideWhenDraggingLayer());
    juce::Desktop::getInstance().getAnimator().cancelAnimation(this, false);
    setAlpha(1.0f);
    setVisible(true);
    updateBounds();
}

void BoxGroupComponent::setViewLocked(bool locked)
{
    if (!locked) {
        updateBounds();
        return;
    }
    if (isShowing() && PatcherComponent::s_boxfadetime > 0)
        juce::Desktop::getInstance().getAnimator().fadeOut(this, PatcherComponent::s_boxfadetime);
    if (juce::Component *parent = getParentComponent())
        parent->removeChildComponent(this);
}

juce::Colour BoxGroupComponent::getFrameColour() const
{
    t_jrgba bg{1, 1, 1, 1};
    if (PatcherComponent *c = canvas.getComponent())
        jpatcher_get_editing_bgcolor(c->getPatcher(), &bg);
    auto byte = [](double v) { return static_cast<juce::uint8>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    const juce::Colour background(byte(bg.red), byte(bg.green), byte(bg.blue), byte(bg.alpha));
    return background.contrasting(0.75f).withAlpha(selected ? 0.75f : 0.25f);
}

void BoxGroupComponent::paint(juce::Graphics &g)
{
    PatcherComponent *c = canvas.getComponent();
    if (!c)
        return;
    const juce::Colour colour = getFrameColour();
    const juce::Point<int> origin = getPosition();
    const juce::Point<int> a = c->getZoomController()->canvasToContent(frame.getX(), frame.getY()) - origin;
    const juce::Point<int> b = c->getZoomController()->canvasToContent(frame.getRight(), frame.getBottom()) - origin;
    const juce::Rectangle<float> box = juce::Rectangle<int>(a, b).toFloat();
    g.setColour(colour);
    g.drawRect(box, 1.0f);
    if (!handlesShown)
        return;
    const float side = static_cast<float>(kHandle * c->getZoomFactor());
    const float xs[] = {box.getX(), box.getCentreX(), box.getRight()};
    const float ys[] = {box.getY(), box.getCentreY(), box.getBottom()};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (i != 1 || j != 1)
                g.fillRect(juce::Rectangle<float>(side, side).withCentre({xs[i], ys[j]}));
}

// ---- The patcher's frame hook ----

namespace {

BoxGroupComponent *frame_of(void *f) { return static_cast<BoxGroupComponent *>(f); }

void *make_frame(t_object *view, t_object *group, long count, t_atom *boxes)
{
    auto *c = view ? static_cast<PatcherComponent *>(object_method(view, gensym("patchercomponent"))) : nullptr;
    return c ? new BoxGroupComponent(c, group, count, boxes) : nullptr;
}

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
