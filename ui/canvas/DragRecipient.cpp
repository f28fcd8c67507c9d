/*
 * Answers the toolkit's item, file and text drag callbacks by sending messages to one receiver
 * object about a t_jdrag, whose list of actions decides whether a drop goes ahead. Text is first
 * turned into a drag description and then takes the item path, while items and files share
 * sendMove and dropping. The interest question collects the actions, the enter callback starts a
 * timer if there are none, and that timer repeats the move at the mouse position. Each callback
 * looks the drag up again and refreshes dragReference before it sends a message.
 */
#include "ui/canvas/DragRecipient.h"

#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kiv/message.h"
#include "kiv/paralleltask.h"
#include "kiv/symbol.h"
#include "ui/console/jclue.h"
#include "ui/drag/jdrag_internal.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

// Message arguments travel as pointer-sized words; going through intptr_t keeps the sign, so a
// position of -5 left of the component arrives as -5.
void *asWord(long v) { return reinterpret_cast<void *>(static_cast<intptr_t>(v)); }

bool hasMethod(t_object *o, const char *name) { return o && object_getmethod(o, sym(name)) != nullptr; }

long answer(void *result) { return static_cast<long>(reinterpret_cast<intptr_t>(result)); }

std::vector<std::string> paths(const juce::StringArray &files)
{
    std::vector<std::string> out;
    for (const juce::String &f : files)
        out.push_back(f.toStdString());
    return out;
}

}  // namespace

DragRecipient::DragRecipient(juce::Component *component) : dragComponent(component) {}

DragRecipient::~DragRecipient() { stopTimer(); }

t_object *DragRecipient::receiver()
{
    // The flag is set only by a non-null answer, so a recipient asked before its receiver exists
    // tries again on the next call. Once found, the pointer is kept and getDragReceiver is not
    // called again.
    if (!receiverFetched) {
        dragReceiver = getDragReceiver();
        receiverFetched = dragReceiver != nullptr;
    }
    return dragReceiver;
}

t_jdrag *DragRecipient::getDrag(const juce::String &description)
{
    // Callers rely on this call to refresh dragReference as well as to find the drag. Without a
    // receiver it returns early and the old reference stays.
    if (!receiver())
        return nullptr;
    dragReference = getDragReference();
    return jdrag_fromstring(description.toRawUTF8());
}

bool DragRecipient::askAccepts(t_jdrag *drag, t_object *rec, t_object *ref)
{
    // Actions left by an earlier receiver or an earlier question must go first, or the later count
    // would include them.
    jdrag_clearactions(drag);
    if (answer(object_method(rec, sym("acceptsdrag"), drag, ref)))
        return true;
    // This second question is put only after a refusal. A yes counts as interest without a look at
    // the action count, so a drag can enter with no actions and begin to hover.
    return hasMethod(rec, "couldacceptdrag") && answer(object_method(rec, sym("couldacceptdrag"), drag, ref));
}

// ---- Item drags ----

bool DragRecipient::isInterestedInDragSource(const SourceDetails &details)
{
    t_jdrag *drag = getDrag(details.description.toString());
    t_object *rec = receiver();
    if (!drag || !hasMethod(rec, "acceptsdrag"))
        return false;
    return askAccepts(drag, rec, dragReference);
}

void DragRecipient::itemDragEnter(const SourceDetails &details)
{
    t_jdrag *drag = getDrag(details.description.toString());
    if (!drag)
        return;
    juce::Component *source = details.sourceComponent.get();
    object_method(receiver(), sym("dragenter"), drag, dragReference, source, asWord(details.localPosition.x),
                  asWord(details.localPosition.y));
    // No action yet: the drag and its source are remembered so that timerCallback can go on
    // sending moves while the mouse rests.
    if (jdrag_actioncount(&drag->ob) == 0) {
        hoveredDrag = drag;
        hoveredSource = source;
        startTimer(kHoverInterval);
    }
}

void DragRecipient::sendMove(t_jdrag *drag, juce::Component *source, juce::Point<int> position)
{
    t_object *rec = receiver();
    // Passed by address for the receiver to set; it must start at 0 so that a receiver that writes
    // nothing causes no new collection.
    long recollect = 0;
    object_method(rec, sym("dragmove"), drag, dragReference, source, asWord(position.x), asWord(position.y), &recollect);
    if (recollect) {
        // The receiver asked for its actions to be collected again, for instance because the
        // position changed what is under the mouse. The old ones are cleared first, and the answer
        // is ignored because the drag is already here.
        jdrag_clearactions(drag);
        object_method(rec, sym("acceptsdrag"), drag, dragReference);
    }
}

void DragRecipient::itemDragMove(const SourceDetails &details)
{
    if (t_jdrag *drag = getDrag(details.description.toString()))
        sendMove(drag, details.sourceComponent.get(), details.localPosition);
}

void DragRecipient::timerCallback()
{
    // The component set from outside wins; otherwise the recipient itself is used if it is also a
    // component.
    juce::Component *c = dragComponent ? dragComponent : dynamic_cast<juce::Component *>(this);
    // hoveredDrag is only compared here, before any use: if another drag has become the shared
    // one, the hover is over and the timer stops.
    if (!hoveredDrag || hoveredDrag != jdrag_shared() || !c || !receiver()) {
        stopTimer();
        return;
    }
    dragReference = getDragReference();
    // A timer tick carries no event, so the position comes from the desktop's main mouse and is
    // converted from screen to component coordinates.
    const juce::Point<int> screen = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    sendMove(hoveredDrag, hoveredSource.get(), c->getLocalPoint(nullptr, screen));
}

void DragRecipient::itemDragExit(const SourceDetails &details)
{
    // The hover ends before the lookup, so the timer stops even when the description no longer
    // names a drag.
    stopTimer();
    hoveredDrag = nullptr;
    t_jdrag *drag = getDrag(details.description.toString());
    if (!drag)
        return;
    object_method(receiver(), sym("dragexit"), drag, dragReference, details.sourceComponent.get());
    jclue_writetext(-1, "", "");
}

void DragRecipient::itemDropped(const SourceDetails &details) { dropItem(details, true); }

t_jdrag *DragRecipient::dropping(t_jdrag *drag)
{
    stopTimer();
    hoveredDrag = nullptr;
    t_object *rec = receiver();
    if (!drag || !rec)
        return nullptr;
    // The argument was looked up by the caller just before, so dragReference is current for the
    // "dragfail" message. A null drag ends the hover silently.
    if (jdrag_actioncount(&drag->ob) == 0) {
        object_method(rec, sym("dragfail"), drag, dragReference);
        return nullptr;
    }
    return drag;
}

void DragRecipient::dropItem(const SourceDetails &details, bool setScreenPosition)
{
    t_jdrag *drag = dropping(getDrag(details.description.toString()));
    t_object *rec = receiver();
    if (!drag)
        return;
    juce::Component *c = dragComponent ? dragComponent : dynamic_cast<juce::Component *>(this);
    // The screen position is stored before "dragdrop" goes out, so the receiver can read it from
    // the drag. With setScreenPosition false the values already there stay.
    if (setScreenPosition && c) {
        const juce::Point<int> screen = c->localPointToGlobal(details.localPosition);
        drag->screenx = screen.x;
        drag->screeny = screen.y;
    }
    object_method(rec, sym("dragdrop"), drag, dragReference, details.sourceComponent.get(),
                  asWord(details.localPosition.x), asWord(details.localPosition.y));
}

// ---- File drags ----

t_jdrag *DragRecipient::fileDrag(const juce::StringArray &files, char *isnew)
{
    if (!receiver())
        return nullptr;
    dragReference = getDragReference();
    return jdrag_filedrag(paths(files), isnew);
}

bool DragRecipient::isInterestedInFileDrag(const juce::StringArray &files)
{
    char isnew = 0;
    t_jdrag *drag = fileDrag(files, &isnew);
    t_object *rec = receiver();
    if (!drag || !hasMethod(rec, "acceptsdrag"))
        return false;
    // A receiver that refuses keeps the actions of the one that took the
    // drag before.
    t_linklist *fresh = linklist_new();
    linklist_flags(fresh, LINKLIST_FLAG_DATA);
    // The receiver fills an empty list while the old one is held aside. On refusal the second swap
    // puts the old list back and frees the new one; on acceptance the old one is freed. Either way
    // exactly one list is freed.
    t_linklist *old = jdrag_swapactions(drag, fresh);
    const bool accepted = answer(object_method(rec, sym("acceptsdrag"), drag, dragReference)) ||
                          (hasMethod(rec, "couldacceptdrag") &&
                           answer(object_method(rec, sym("couldacceptdrag"), drag, dragReference)));
    if (!accepted) {
        jdrag_freeactions(jdrag_swapactions(drag, old));
        return false;
    }
    jdrag_freeactions(old);
    return true;
}

void DragRecipient::fileDragEnter(const juce::StringArray &files, int x, int y)
{
    t_jdrag *drag = fileDrag(files, nullptr);
    if (!drag)
        return;
    object_method(receiver(), sym("dragenter"), drag, dragReference, nullptr, asWord(x), asWord(y));
    if (jdrag_actioncount(&drag->ob) == 0) {
        hoveredDrag = drag;
        hoveredSource = nullptr;
        startTimer(kHoverInterval);
    }
}

void DragRecipient::fileDragMove(const juce::StringArray &files, int x, int y)
{
    if (t_jdrag *drag = fileDrag(files, nullptr))
        sendMove(drag, nullptr, {x, y});
}

void DragRecipient::fileDragExit(const juce::StringArray &files)
{
    stopTimer();
    hoveredDrag = nullptr;
    t_jdrag *drag = fileDrag(files, nullptr);
    if (!drag)
        return;
    object_method(receiver(), sym("dragexit"), drag, dragReference);
    jclue_writetext(-1, "", "");
}

void DragRecipient::filesDropped(const juce::StringArray &files, int x, int y)
{
    juce::Component *c = dragComponent ? dragComponent : dynamic_cast<juce::Component *>(this);
    // Without a component there is nothing to convert by, so the local position also serves as the
    // screen position.
    dropFiles(files, x, y, c ? c->localPointToGlobal(juce::Point<int>(x, y)) : juce::Point<int>(x, y));
}

void DragRecipient::dropFiles(const juce::StringArray &files, int x, int y, juce::Point<int> screen)
{
    t_jdrag *drag = dropping(fileDrag(files, nullptr));
    t_object *rec = receiver();
    if (!drag)
        return;
    drag->screenx = screen.x;
    drag->screeny = screen.y;
    jdrag_path_process(drag);
    // "dragdrop" may delete the receiver, and the cached pointer would then dangle. The watcher
    // notices this, and the closing fileDragExit, which would message that pointer, is skipped.
    t_objectdeletionwatcher *watch = objectdeletionwatcher_new(rec);
    object_method(rec, sym("dragdrop"), drag, dragReference, nullptr, asWord(x), asWord(y));
    const bool gone = watch && objectdeletionwatcher_wasobjectdeleted(watch);
    if (watch)
        object_free(watch);
    if (!gone)
        fileDragExit(files);
}

// ---- Text drags: turned into a colour or URL drag ----

bool DragRecipient::isInterestedInTextDrag(const juce::String &text)
{
    // The interpreted text serves as the description of a made-up item drag with no source
    // component. Every text callback interprets its text anew, so nothing has to be kept between
    // them.
    return isInterestedInDragSource(SourceDetails(juce::String(jdrag_interpretText(text.toStdString())), nullptr, {}));
}

void DragRecipient::textDragEnter(const juce::String &text, int x, int y)
{
    itemDragEnter(SourceDetails(juce::String(jdrag_interpretText(text.toStdString())), nullptr, {x, y}));
}

void DragRecipient::textDragMove(const juce::String &text, int x, int y)
{
    itemDragMove(SourceDetails(juce::String(jdrag_interpretText(text.toStdString())), nullptr, {x, y}));
}

void DragRecipient::textDragExit(const juce::String &text)
{
    itemDragExit(SourceDetails(juce::String(jdrag_interpretText(text.toStdString())), nullptr, {}));
}

void DragRecipient::textDropped(const juce::String &text, int x, int y)
{
    itemDropped(SourceDetails(juce::String(jdrag_interpretText(text.toStdString())), nullptr, {x, y}));
}
