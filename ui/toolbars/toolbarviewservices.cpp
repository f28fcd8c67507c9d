/*
 * Carries requests made to a patcher view over to the toolbars of its window. Refresh,
 * transaction, progress and item requests use the view's frame or, failing that, its root view's;
 * the unpinned bits come from the view's own frame only. Any of a frame's four toolbars may be
 * missing and is then passed over. Without a frame a request changes no toolbar, and those with an
 * answer give zeros or -1.
 */
#include "ui/toolbars/toolbarviewservices.h"

#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/message.h"
#include "ui/toolbars/PatcherToolbarComponent.h"
#include "ui/view/patcherview_internal.h"
#include "ui/windows/PatcherFrameComponent.h"

namespace {

// The frame of the view, else of its root view.
PatcherFrameComponent *frame_of(t_patcherview *x)
{
    if (x->framecomponent)
        return x->framecomponent;
    t_object *root = zgetfn(&x->ob, gensym("rootpatcherview"))
                         ? static_cast<t_object *>(object_method(&x->ob, gensym("rootpatcherview")))
                         : nullptr;
    // A view that is its own root has just been found without a frame, so it gives null; the
    // root's frame can be null too, and callers test for that.
    return root && root != &x->ob ? reinterpret_cast<t_patcherview *>(root)->framecomponent : nullptr;
}

// Null when the frame, the bottom toolbar or its strip is missing, so the progress setters need a
// single test.
ToolbarProgressComponent *progress_of(t_patcherview *x)
{
    PatcherFrameComponent *frame = frame_of(x);
    PatcherToolbarComponent *bottom = frame ? frame->toolbar(PatcherToolbarComponent::bottom) : nullptr;
    return bottom ? bottom->progress.get() : nullptr;
}

void refreshtoolbars_method(t_patcherview *x) { toolbars_refresh(&x->ob); }

constexpr PatcherToolbarComponent::Side kSides[] = {PatcherToolbarComponent::bottom, PatcherToolbarComponent::top,
                                                    PatcherToolbarComponent::left, PatcherToolbarComponent::right};

void unpinnedlastsave_method(t_patcherview *x) { toolbars_saveunpinned(&x->ob); }

void setprogress_method(t_patcherview *x, double value)
{
    if (ToolbarProgressComponent *p = progress_of(x))
        p->setValue(value);
}

void setprogresscolor_method(t_patcherview *x, t_symbol *name)
{
    if (ToolbarProgressComponent *p = progress_of(x))
        p->setColourName(name);
}

// Where the item of a command stands on the screen (all zero without a
// frame or an item) and, when asked, the side of its toolbar: 0 bottom,
// 1 top, 2 left, 3 right. A popover asks this to point at the item.
void itemscreenboundsandbar_method(t_patcherview *x, t_symbol *command, t_rect *rect, long *bar)
{
    if (!rect)
        return;
    *rect = t_rect{0.0, 0.0, 0.0, 0.0};
    PatcherFrameComponent *frame = frame_of(x);
    juce::Component *item = frame && command ? frame->getToolbarItemForCommand(command) : nullptr;
    if (!item)
        return;
    const juce::Rectangle<int> b = item->getScreenBounds();
    *rect = t_rect{static_cast<double>(b.getX()), static_cast<double>(b.getY()), static_cast<double>(b.getWidth()),
                   static_cast<double>(b.getHeight())};
    // bar keeps the caller's value when no item is found or the item lies in no toolbar. Since 0
    // means bottom, a caller that must tell these apart sets bar to something else first.
    if (bar)
        if (auto *toolbar = item->findParentComponentOfClass<PatcherToolbarComponent>())
            *bar = static_cast<long>(toolbar->side);
}

void itemscreenbounds_method(t_patcherview *x, t_symbol *command, t_rect *rect)
{
    itemscreenboundsandbar_method(x, command, rect, nullptr);
}

}  // namespace

void toolbars_refresh(t_object *view)
{
    auto *x = reinterpret_cast<t_patcherview *>(view);
    PatcherFrameComponent *frame = x ? frame_of(x) : nullptr;
    // The flag is the view's own, even when the frame came from its root.
    if (!frame || !x->toolbarvisible)
        return;
    for (PatcherToolbarComponent::Side s :
         {PatcherToolbarComponent::bottom, PatcherToolbarComponent::top, PatcherToolbarComponent::left,
          PatcherToolbarComponent::right})
        if (PatcherToolbarComponent *t = frame->toolbar(s))
            t->toolbarChanged();
}

void toolbars_transactionchanged(t_object *view)
{
    auto *x = reinterpret_cast<t_patcherview *>(view);
    PatcherFrameComponent *frame = x ? frame_of(x) : nullptr;
    if (!frame)
        return;
    for (PatcherToolbarComponent::Side s : kSides)
        if (PatcherToolbarComponent *t = frame->toolbar(s))
            t->updateTimer();
}

long toolbars_unpinnedbits(t_object *view)
{
    // The bits of the toolbars that are not pinned: left 1, top 2,
    // right 4, bottom 8.
    static constexpr long kBit[] = {8, 2, 1, 4};
    auto *x = reinterpret_cast<t_patcherview *>(view);
    // frame_of is not used here: a view without a frame of its own would report its root's
    // toolbars, and toolbars_saveunpinned would write them to the wrong patcher.
    PatcherFrameComponent *frame = x ? x->framecomponent : nullptr;
    if (!frame)
        return -1;
    long bits = 0;
    // kBit is indexed by the side's value (bottom 0, top 1, left 2, right 3), not by the loop's
    // position. With left and bottom unpinned, kBit[2] and kBit[0] give 1 + 8 = 9.
    for (PatcherToolbarComponent::Side s : kSides)
        if (PatcherToolbarComponent *t = frame->toolbar(s))
            if (!t->isPinned())
                bits |= kBit[s];
    return bits;
}

void toolbars_saveunpinned(t_object *view)
{
    auto *x = reinterpret_cast<t_patcherview *>(view);
    const long bits = toolbars_unpinnedbits(view);
    // A null view gives -1, so x is read only when it exists. A result of 0 is written as well: it
    // records that no toolbar is unpinned.
    if (bits >= 0 && x->patcher)
        object_attr_setlong(x->patcher, gensym("toolbars_unpinned_last_save"), bits);
}

void toolbars_addviewservices(t_kivclass *c)
{
    classbuild<t_patcherview> b(c);
    b.addmethod<refreshtoolbars_method, A_CANT>("refreshtoolbars");
    b.addmethod<setprogress_method, A_CANT>("setprogress");
    b.addmethod<setprogresscolor_method, A_CANT>("setprogresscolor");
    b.addmethod<unpinnedlastsave_method, A_CANT>("update_jpatcher_toolbars_unpinned_last_save_attr");
    b.addmethod<itemscreenboundsandbar_method, A_CANT>("gettoolbaritemscreenboundsandbar");
    b.addmethod<itemscreenbounds_method, A_CANT>("gettoolbaritemscreenbounds");
}
