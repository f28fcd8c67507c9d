/*
 * Moves the focus by reading an attribute of the focused box's object and looking its value up as
 * a box; both directions share that lookup and differ in the attribute and in the fallback
 * component.
 */
#include "ui/canvas/PatcherKeyboardFocusTraverser.h"

#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/symbol.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/view/BoxComponent.h"

juce::Component *PatcherKeyboardFocusTraverser::namedBoxComponent(juce::Component *current,
                                                                  const char *attribute) const
{
    if (!canvas || !canvas->getLocked())
        return nullptr;
    auto *from = dynamic_cast<BoxComponent *>(current);
    t_object *o = from ? jbox_get_object(from->getBox()) : nullptr;
    t_symbol *name = o ? object_attr_getsym(o, gensym(attribute)) : nullptr;
    if (!name || !name->s_name[0])
        return nullptr;
    // A scripting name wins over an id: the id is tried only when no box carries the name.
    t_object *box = jpatcher_getnamedbox(canvas->getPatcher(), name);
    if (!box)
        box = jpatcher_getboxfromid(canvas->getPatcher(), name);
    BoxComponent *to = box ? canvas->boxComponentFromBox(box) : nullptr;
    // A box with no component here, or one that refuses the focus, gives null, so the caller uses
    // its fallback.
    return to && to->getWantsKeyboardFocus() ? to : nullptr;
}

juce::Component *PatcherKeyboardFocusTraverser::getNextComponent(juce::Component *current)
{
    if (juce::Component *named = namedBoxComponent(current, "nextfocus"))
        return named;
    return canvas ? canvas->getContentComponent() : nullptr;
}

juce::Component *PatcherKeyboardFocusTraverser::getPreviousComponent(juce::Component *current)
{
    if (juce::Component *named = namedBoxComponent(current, "prevfocus"))
        return named;
    return canvas;
}
