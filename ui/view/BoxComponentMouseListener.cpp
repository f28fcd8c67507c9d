/*
 * Forwards the mouse events of a watched component to the listeners of the box's patcher. Each
 * handler picks its message symbol and hands the event to tell, which goes from the component to
 * its box and on to the patcher before sending. Registration lasts from constructor to destructor,
 * and the box component must stay valid for events in between.
 */
#include "ui/view/BoxComponentMouseListener.h"

#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "kiv/rect.h"
#include "patcher/boxlisteners.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/boxkeys.h"

namespace {

struct ListenerSyms {
    t_symbol *enter = gensym("boxmouseenter");
    t_symbol *move = gensym("boxmousemove");
    t_symbol *leave = gensym("boxmouseleave");
    t_symbol *down = gensym("boxmousedown");
    t_symbol *drag = gensym("boxmousedrag");
    t_symbol *up = gensym("boxmouseup");
};

const ListenerSyms &lsyms()
{
    // Built at the first event and then kept, so frequent moves and drags need no lookup by name.
    static const ListenerSyms s;
    return s;
}

}  // namespace

BoxComponentMouseListener::BoxComponentMouseListener(BoxComponent *b, juce::Component *t, bool nested)
    : box(b), target(t ? t : b)
{
    if (target)
        target->addMouseListener(this, nested);
}

BoxComponentMouseListener::~BoxComponentMouseListener()
{
    // The target pointer turns null if the component is deleted first; there is then nothing to
    // unregister from.
    if (target)
        target->removeMouseListener(this);
}

void BoxComponentMouseListener::tell(const juce::MouseEvent &event, t_symbol *message)
{
    t_object *b = box ? box->getBox() : nullptr;
    t_object *patcher = b ? jbox_get_patcher(b) : nullptr;
    // Most patchers have no listeners: the point is not worked out then.
    if (!patcher || !jpatcher_hasboxlisteners(patcher))
        return;
    // A nested event can be relative to a child, so the box converts the point.
    const juce::Point<double> p = box->boxPointFromEvent(event);
    t_pt pt{p.x, p.y};
    jpatcher_tellboxlisteners(patcher, message, b, box->getView(), &pt,
                              kiv_modifiers_from_juce_modifier_keys(event.mods, 0));
}

void BoxComponentMouseListener::mouseEnter(const juce::MouseEvent &event) { tell(event, lsyms().enter); }
void BoxComponentMouseListener::mouseMove(const juce::MouseEvent &event) { tell(event, lsyms().move); }
void BoxComponentMouseListener::mouseExit(const juce::MouseEvent &event) { tell(event, lsyms().leave); }
void BoxComponentMouseListener::mouseDown(const juce::MouseEvent &event) { tell(event, lsyms().down); }
void BoxComponentMouseListener::mouseDrag(const juce::MouseEvent &event) { tell(event, lsyms().drag); }
void BoxComponentMouseListener::mouseUp(const juce::MouseEvent &event) { tell(event, lsyms().up); }
