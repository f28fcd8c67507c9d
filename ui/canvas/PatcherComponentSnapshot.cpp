// Images of a canvas as it shows its patcher: what exports and copies of
// a view draw. Taking one changes the selection (and, for the selected
// boxes alone, the hidden flags) for the while and puts them back.
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatchline.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/view/BoxComponent.h"

namespace {

// A list of object atoms the canvas made, freed with it.
struct Atoms {
    long count = 0;
    t_atom *atoms = nullptr;
    ~Atoms() { sysmem_freeptr(atoms); }
};

bool selected_box(PatcherComponent *canvas, t_object *box)
{
    BoxComponent *component = box ? canvas->boxComponentFromBox(box) : nullptr;
    return component && component->isSelected();
}

// Everything but the selected boxes and the cords between them hides: the
// hidden flag is set, and what still shows (an unlocked view shows hidden
// boxes and cords) is taken off the screen too; those go to leftOut.
void hide_unselected(PatcherComponent *canvas, juce::Array<juce::Component *> &leftOut)
{
    juce::Array<BoxComponent *> boxes;
    juce::Array<PatchlineComponent *> lines;
    for (BoxComponent *component : canvas->getBoxComponents())
        if (!component->isSelected())
            boxes.add(component);
    for (PatchlineComponent *component : canvas->getPatchlineComponents()) {
        t_object *line = component->getLine();
        if (!selected_box(canvas, jpatchline_get_box1(line)) || !selected_box(canvas, jpatchline_get_box2(line)))
            lines.add(component);
    }
    // The flags first, all of them: a cord's flag follows its boxes'.
    for (BoxComponent *component : boxes)
        object_attr_setlong(component->getBox(), gensym("hidden"), 1);
    for (PatchlineComponent *component : lines)
        object_attr_setlong(component->getLine(), gensym("hidden"), 1);
    for (BoxComponent *component : boxes)
        if (component->isVisible())
            leftOut.add(component);
    for (PatchlineComponent *component : lines)
        if (component->isVisible())
            leftOut.add(component);
    for (juce::Component *component : leftOut)
        component->setVisible(false);
}

}  // namespace

bool PatcherComponent::imageSizeAllowed(juce::int64 width, juce::int64 height)
{
    if (width > 0 && height > 0 && width <= kLargestImageSide && height <= kLargestImageSide &&
        width * height <= kLargestImagePixels)
        return true;
    if (width > 0 && height > 0)
        error("image of %lld by %lld pixels not made: too large", static_cast<long long>(width),
              static_cast<long long>(height));
    return false;
}

juce::Image PatcherComponent::createPatcherSnapshot(const t_rect *rect, bool selectedOnly, bool noFade)
{
    Atoms hiddenBoxes, hiddenLines;
    juce::Array<juce::Component *> leftOut;
    if (selectedOnly) {
        getHiddenBoxes(&hiddenBoxes.count, &hiddenBoxes.atoms);
        getHiddenLines(&hiddenLines.count, &hiddenLines.atoms);
        hide_unselected(this, leftOut);
    }
    const bool mapping = view && object_attr_getlong(view, gensym("ismappingenabled"));
    Atoms boxes, lines;
    if (!mapping) {
        getSelectedBoxes(&boxes.count, &boxes.atoms);
        getSelectedLines(&lines.count, &lines.atoms);
        selectedBoxes.deselectAll();
        if (!getPresentation())
            selectedLines.deselectAll();
    }

    juce::Rectangle<int> area = content->getLocalBounds();
    if (rect && rect->width > 0 && rect->height > 0)
        area = juce::Rectangle<int>(zoomController->canvasToContent(rect->x, rect->y),
                                    zoomController->canvasToContent(rect->x + rect->width, rect->y + rect->height));
    area = area.getIntersection(content->getLocalBounds());
    const int fade = s_boxfadetime;
    if (noFade)
        s_boxfadetime = 0;
    juce::Image image;
    if (imageSizeAllowed(area.getWidth(), area.getHeight()))
        image = content->createComponentSnapshot(area, true, 1.0f);
    s_boxfadetime = fade;

    if (!mapping) {
        setSelectedBoxes(boxes.count, boxes.atoms);
        setSelectedLines(lines.count, lines.atoms);
    }
    if (selectedOnly) {
        setHiddenBoxes(hiddenBoxes.count, hiddenBoxes.atoms);
        setHiddenLines(hiddenLines.count, hiddenLines.atoms);
        for (juce::Component *component : leftOut)
            component->setVisible(true);
    }
    return image;
}
