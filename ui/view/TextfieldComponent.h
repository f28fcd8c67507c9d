// The text area of a box with a text field: placed over the box less the
// text field's margins and drawn by the text field's own "paint" with the
// view's current drawing context. It owns the in-box editor while the
// box's text is edited (editing lands later). Main thread only.
#ifndef KIV_UI_VIEW_TEXTFIELDCOMPONENT_H
#define KIV_UI_VIEW_TEXTFIELDCOMPONENT_H

#include "kiv/object.h"
#include "ui/canvas/ZoomableComponent.h"

class BoxComponent;

class TextfieldComponent : public ZoomableComponent {
public:
    explicit TextfieldComponent(BoxComponent *owner);

    t_object *getTextfield() const { return textfield; }
    bool isEditing() const { return editing; }
    void setEditableWhenUnlocked(bool on) { commitThroughController = on; }

    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;

    // Text, colour and layout changes: drawn again.
    void somethingChanged();
    void updateMouseInterception();
    void endEdit();

private:
    BoxComponent *owner;
    t_object *textfield;
    bool editing = false;
    bool commitThroughController = false;
};

#endif
