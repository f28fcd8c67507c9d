// The component of a box that shows a patcher view inside its rectangle (a
// bpatcher, or a box whose object displays a view and whose "viewvisibility"
// is on). The contained view's canvas is its child and does the drawing;
// the holder adds a frame and decides which clicks reach the contained
// canvas and which pass through to what lies behind the box. Main thread.
#ifndef KIV_UI_BPATCHER_VIEWHOLDERBOXCOMPONENT_H
#define KIV_UI_BPATCHER_VIEWHOLDERBOXCOMPONENT_H

#include "ui/view/BoxComponent.h"

class ViewHolderBoxComponent : public BoxComponent {
public:
    // Sets the box's "growboth", takes no clicks itself (its children do)
    // and hides the box's text component.
    ViewHolderBoxComponent(PatcherComponent *canvas, t_object *box);

    // Whether the box shows a contained view, so that the canvas makes
    // this component for it.
    static bool displaysView(t_object *box);

    bool hitTest(int x, int y) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void paintOverChildren(juce::Graphics &g, const juce::AffineTransform &transform) override;
    bool doesDisplayPatcherView() const override { return true; }
    void forgetContainedComponent() override;
    // The frame's colour now: opaque black, light blue, or transparent
    // when none is drawn.
    juce::Colour frameColour() const;

private:
    bool boxHit(int x, int y);
};

#endif
