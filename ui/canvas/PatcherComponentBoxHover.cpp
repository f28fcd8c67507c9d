// The canvas's side of the mouse over a box: which box it is over, the
// inlet or outlet (the hover target) it rests on, auto-locked boxes and the
// box being used in an unlocked view.
#include "kiv/attr.h"
#include "kiv/hittest.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/symbol.h"
#include "shell/desktop/desktop.h"
#include "ui/canvas/CanvasOverlays.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/view/BoxComponent.h"

BoxComponent *PatcherComponent::getCurrentUseBox() const { return currentUseBox.getComponent(); }

void PatcherComponent::setCurrentUseBox(BoxComponent *component)
{
    BoxComponent *old = currentUseBox.getComponent();
    if (old == component)
        return;
    if (old)
        old->repaint();
    currentUseBox = component;
    if (component)
        component->repaint();
}

BoxComponent *PatcherComponent::getBoxUnderMouse() const { return boxUnderMouse.getComponent(); }

bool PatcherComponent::mouseEnter(const juce::MouseEvent &, BoxComponent *component)
{
    if (getLocked())
        return true;
    if (getAutoLockUnselected(component) && !component->isSelected())
        return true;
    if (mouseDownComponent)
        return false;
    boxUnderMouse = component;
    notifyListeners([component](PatcherComponentListener &l) { l.mouseEnterBox(component); });
    return false;
}

// The cords under the mouse and the inspector button join this as they
// come; until then the box's own parts decide the hover target.
bool PatcherComponent::mouseMove(const juce::MouseEvent &event, BoxComponent *component)
{
    if (mouseDownComponent)
        return getLocked();
    if (!pendingLines.isEmpty())
        return false;
    if (getLocked())
        return true;
    const juce::MouseEvent e = event.getEventRelativeTo(content.get());
    const juce::Point<double> p = zoomController->contentToCanvas(e.getPosition());
    unsigned kind = HitNothing;
    long index = 0;
    jbox_hittest(component->getBox(), view, desktop_modifierword(event.mods, false), &kind, &index, p.x, p.y);
    const bool answer = getAutoLockUnselected(component) && zgetfn(component->getBox(), gensym("mousemove")) &&
                        (kind == HitBoxContent || kind == HitBoxForEditing);
    const bool io = kind == HitInlet || kind == HitOutlet;
    // The box's action button.
    updateInspectorButton(component, static_cast<int>(kind), p, event.mods);
    updateMouseNearParameters(static_cast<int>(kind), kind == HitNothing ? nullptr : component, io ? index : 0);
    return answer;
}

bool PatcherComponent::mouseExit(const juce::MouseEvent &event, BoxComponent *component)
{
    if (mouseDownComponent)
        return getLocked();
    // The box's action button goes with the pointer, unless the pointer
    // left the box for the button itself.
    if (InspectorButtonComponent *button = getInspectorButton())
        if (button->getBoxComponent() == component && !button->getScreenBounds().contains(event.getScreenPosition()))
            deleteInspectorButton();
    if (event.source.canHover()) {
        if (hoverKind == HitOutlet)
            notifyListeners([this](PatcherComponentListener &l) { l.mouseExitOutletArea(this); });
        else if (hoverKind == HitInlet)
            notifyListeners([this](PatcherComponentListener &l) { l.mouseExitInletArea(this); });
        clearHoverTarget();
    }
    if (BoxComponent *under = boxUnderMouse.getComponent()) {
        notifyListeners([under](PatcherComponentListener &l) { l.mouseExitBox(under); });
        boxUnderMouse = nullptr;
    }
    if (object_attr_getlong(view, gensym("unlockedinteraction")) || getAutoLockUnselected(component) || getLocked())
        return true;
    component->setMouseCursor(juce::MouseCursor::NormalCursor);
    return false;
}
