#include "ui/canvas/PatchlinePatcherComponentListener.h"

#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/patchlinepaint.h"

namespace {

// The cursor over segment k of the cord (k from 1: between bends k and
// k + 1): a vertical segment drags sideways, a horizontal one up and down,
// a slanted one any way; none outside the bends.
bool segment_cursor(t_object *line, long k, juce::MouseCursor::StandardCursorType *type)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(line, gensym("midpoints"), &ac, &av) != 0) {
        sysmem_freeptr(av);
        return false;
    }
    const long bends = ac / 2;
    bool found = false;
    if (k > 0 && k < bends) {
        const double x1 = atom_getfloat(av + 2 * (k - 1)), y1 = atom_getfloat(av + 2 * (k - 1) + 1);
        const double x2 = atom_getfloat(av + 2 * k), y2 = atom_getfloat(av + 2 * k + 1);
        if (x1 == x2)
            *type = juce::MouseCursor::LeftRightResizeCursor;
        else if (y1 == y2)
            *type = juce::MouseCursor::UpDownResizeCursor;
        else
            *type = juce::MouseCursor::UpDownLeftRightResizeCursor;
        found = true;
    }
    sysmem_freeptr(av);
    return found;
}

}  // namespace

void PatchlinePatcherComponentListener::mouseEnterLine(PatcherComponent *)
{
    endHover();
    auto *line = dynamic_cast<PatchlineComponent *>(canvas->getHoverComponent());
    if (!line)
        return;
    hovered = line;
    line->setHovered(true);
    line->updateBadge();
    if (jpatchline_ismultichannelsignal(line->getLine()) && !line->hasTemporaryBadge())
        line->showTemporaryBadge();
    line->repaint();
    juce::MouseCursor::StandardCursorType type{};
    if (segment_cursor(line->getLine(), canvas->getHoverIndex(), &type))
        if (juce::Component *content = canvas->getContentComponent())
            content->setMouseCursor(type);
}

void PatchlinePatcherComponentListener::mouseExitLine(PatcherComponent *)
{
    if (hovered)
        endHover();
}

void PatchlinePatcherComponentListener::freeingLine(PatcherComponent *, PatchlineComponent *line)
{
    if (line ? line == hovered.getComponent() : hovered.getComponent() == nullptr)
        endHover();
}

void PatchlinePatcherComponentListener::endHover()
{
    if (PatchlineComponent *line = hovered.getComponent()) {
        line->setHovered(false);
        line->updateBadge();
        if (jpatchline_ismultichannelsignal(line->getLine()))
            line->deleteTemporaryBadge();
        line->repaint();
    }
    hovered = nullptr;
    if (juce::Component *content = canvas->getContentComponent())
        content->setMouseCursor(juce::MouseCursor::NormalCursor);
}
