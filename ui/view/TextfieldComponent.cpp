#include "ui/view/TextfieldComponent.h"

#include "graphics/draw/jgraphics_internal.h"
#include "kiv/attr.h"
#include "kiv/jcolorattr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/symbol.h"
#include "kiv/textfield.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"

TextfieldComponent::TextfieldComponent(BoxComponent *o)
    : ZoomableComponent(o->getZoomController()), owner(o), textfield(jbox_get_textfield(o->getBox()))
{
    setInterceptsMouseClicks(false, false);
    setMouseCursor(juce::MouseCursor::IBeamCursor);
}

// The box less its margin and the text field's margins (a right margin
// of 3 or more counts 3 less), in canvas units.
void TextfieldComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    x = y = width = height = 0;
    if (!owner->getParentComponent())
        return;
    double left = 0, top = 0, right = 0, bottom = 0;
    if (textfield)
        textfield_get_textmargins(textfield, &left, &top, &right, &bottom);
    if (right >= 3)
        right -= 3;
    double bx = 0, by = 0, bw = 0, bh = 0;
    owner->getBoundsCanvasRelative(bx, by, bw, bh);
    const double m = owner->getMargin();
    x = bx + m + left;
    y = by + m + top;
    width = bw - (left + right + 2 * m);
    height = bh - (top + bottom + 2 * m);
}

void TextfieldComponent::paint(juce::Graphics &g, const juce::AffineTransform &transform)
{
    if (editing || !textfield)
        return;
    if (object_attr_get(textfield, gensym("visible")) && !object_attr_getlong(textfield, gensym("visible")))
        return;
    const juce::AffineTransform inverse = transform.inverted();
    float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    inverse.transformPoint(w, h);
    t_jgraphics *ctx = jgraphics_create_internal(g, transform, w, h);
    if (!ctx)
        return;
    t_object *view = owner->getView();
    if (view)
        patcherview_set_jgraphics(view, ctx);
    object_method(textfield, gensym("paint"), view);
    if (view)
        patcherview_set_jgraphics(view, nullptr);
    jgraphics_destroy(ctx);
}

void TextfieldComponent::somethingChanged()
{
    updateComponentBounds();
    repaint();
}

// Until the in-box editor lands the text area takes no clicks: they reach
// the box.
void TextfieldComponent::updateMouseInterception() { setInterceptsMouseClicks(false, false); }

void TextfieldComponent::endEdit() { editing = false; }
