// Snapping moved and sized boxes, the guides and the readout (see the
// header).
#include "ui/canvas/SizingPatcherComponentListener.h"

#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/widgets/MyBubbleMessageComponent.h"

int SizingPatcherComponentListener::snapFlagsForSizingMode(int mode)
{
    int flags = 0;
    if (mode == 0 || mode == 6 || mode == 7)
        flags |= SnapLeft;
    if (mode == 0 || mode == 1 || mode == 2)
        flags |= SnapTop;
    if (mode == 2 || mode == 3 || mode == 4)
        flags |= SnapRight;
    if (mode == 4 || mode == 5 || mode == 6)
        flags |= SnapBottom;
    return flags;
}

SizingPatcherComponentListener::~SizingPatcherComponentListener()
{
    stopTimer();
    removeBubble();
}

MyBubbleMessageComponent *SizingPatcherComponentListener::getBubble() const { return bubble.getComponent(); }

void SizingPatcherComponentListener::moveBoxBegin(PatcherComponent *, bool) {}
void SizingPatcherComponentListener::movedBox(PatcherComponent *) {}
void SizingPatcherComponentListener::moveBoxEnd(PatcherComponent *) {}
void SizingPatcherComponentListener::sizeBoxBegin(PatcherComponent *, bool) {}
void SizingPatcherComponentListener::sizedBox(PatcherComponent *) {}
void SizingPatcherComponentListener::sizeBoxEnd(PatcherComponent *) {}
void SizingPatcherComponentListener::sizeOpenRectBegin(PatcherComponent *) {}
void SizingPatcherComponentListener::sizedOpenRect(PatcherComponent *) {}
void SizingPatcherComponentListener::sizeOpenRectEnd(PatcherComponent *) {}
void SizingPatcherComponentListener::snapBoxes(PatcherComponent *, long, t_atom *, t_object *, int) {}
void SizingPatcherComponentListener::timerCallback() {}
void SizingPatcherComponentListener::makeAssistanceComponent() {}
void SizingPatcherComponentListener::removeBubble() {}
void SizingPatcherComponentListener::showAt(PatcherComponent *, const t_rect &, const juce::String &) {}
void SizingPatcherComponentListener::readout(PatcherComponent *, const juce::String &, const char *, bool,
                                             const t_rect &)
{
}
void SizingPatcherComponentListener::endGesture(PatcherComponent *) {}
