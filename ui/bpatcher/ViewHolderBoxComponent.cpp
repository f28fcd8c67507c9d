/*
 * Hosts a patcher view inside a box, deciding which mouse points the box claims and drawing a
 * frame over the contained canvas. An unlocked canvas leaves the decision to the box's own hit
 * test; a locked one first looks at the modifier keys and at what lies under the point in the
 * contained patcher. Box attributes are read afresh on each hit test and paint, so changes to them
 * need no notification here.
 */
#include "ui/bpatcher/ViewHolderBoxComponent.h"

#include "kiv/attr.h"
#include "kiv/hittest.h"
#include "kiv/jboxview.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/symbol.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/TextfieldComponent.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

bool attr_on(t_object *box, const char *name) { return object_attr_getlong(box, sym(name)) != 0; }

}  // namespace

ViewHolderBoxComponent::ViewHolderBoxComponent(PatcherComponent *canvas, t_object *box) : BoxComponent(canvas, box)
{
    object_attr_setlong(box, sym("growboth"), 1);
    setInterceptsMouseClicks(false, true);
    if (TextfieldComponent *text = getTextfieldComponent())
        text->setVisible(false);
}

bool ViewHolderBoxComponent::displaysView(t_object *box)
{
    return box && jboxview_display_containingview(box) != 0;
}

// What the box's own hit test finds at the point: the holder takes no
// clicks itself, so the toolkit's test of its flags would refuse them all
// while its contained canvas does not take them (unlocked).
bool ViewHolderBoxComponent::boxHit(int x, int y)
{
    PatcherComponent *canvas = getPatcherComponent();
    if (!canvas || x < 0 || y < 0 || x >= getWidth() || y >= getHeight())
        return false;
    // The bounds check above uses component coordinates; the box's hit test gets canvas ones.
    const juce::Point<double> p = canvas->componentPositionToCanvas(this, x, y);
    // Starting at 0 makes a test that writes no code count as a miss.
    unsigned code = 0;
    long index = 0;
    jbox_hittest(box, getView(), juce::ModifierKeys::currentModifiers.isAltDown() ? 8 : 0, &code, &index, p.x, p.y);
    return code != 0;
}

bool ViewHolderBoxComponent::hitTest(int x, int y)
{
    PatcherComponent *canvas = getPatcherComponent();
    if (!canvas || !canvas->getLocked())
        return boxHit(x, y);
    const juce::ModifierKeys mods = juce::ModifierKeys::currentModifiers;
    // This comes before the click-through test, so with both keys down the holder claims the point
    // even over empty contained space.
    if (mods.isCtrlDown() && mods.isShiftDown() && attr_on(box, "lockeddragscroll"))
        return true;
    if (attr_on(box, "clickthrough") && getNumChildComponents() > 0) {
        t_object *contained = jboxview_find_containedview(box, getView());
        void *inner = nullptr;
        // The method is looked up before it is called, as the view may not have it. The canvas may
        // come back through the argument or as the return value; the argument wins.
        if (contained && zgetfn(contained, sym("patchercomponent"))) {
            void *answer = object_method(contained, sym("patchercomponent"), &inner);
            if (!inner)
                inner = answer;
        }
        if (inner) {
            auto *innerCanvas = static_cast<PatcherComponent *>(inner);
            const juce::Point<double> p = innerCanvas->componentPositionToCanvas(this, x, y);
            unsigned code = 0;
            t_object *hit = nullptr;
            long index = 0;
            jpatcher_hittest(patcherview_get_patcher(contained), contained, &code, &hit, &index, p.x, p.y);
            // Nothing lies under the point in the contained patcher, so the click passes to
            // whatever is behind the box. A hit there still has to pass boxHit below.
            if (code == 0)
                return false;
        }
    }
    return boxHit(x, y);
}

// The contained canvas draws everything inside the box.
void ViewHolderBoxComponent::paint(juce::Graphics &, const juce::AffineTransform &) {}

juce::Colour ViewHolderBoxComponent::frameColour() const
{
    PatcherComponent *canvas = getPatcherComponent();
    // Tested before the lock state, so a bordered view keeps its black frame when the canvas is
    // locked; the light blue one shows only while unlocked.
    if (attr_on(box, "viewvisibility") && attr_on(box, "border"))
        return juce::Colours::black;
    if (!canvas || canvas->getLocked())
        return juce::Colours::transparentBlack;
    return juce::Colour(173, 216, 230);
}

void ViewHolderBoxComponent::paintOverChildren(juce::Graphics &g, const juce::AffineTransform &transform)
{
    if (getPatcherComponent() && getView()) {
        const juce::Colour colour = frameColour();
        if (!colour.isTransparent()) {
            const int m = getMarginForScreen();
            g.setColour(colour);
            // The margin comes off both sides: with a width of 100 and m of 5, the frame is 90
            // wide.
            g.drawRect(m, m, getWidth() - 2 * m, getHeight() - 2 * m, 1);
        }
    }
    // Called last, so the base class's overlay lies on top of the frame.
    BoxComponent::paintOverChildren(g, transform);
}

// Only drops the pointer; the component itself is not deleted here.
void ViewHolderBoxComponent::forgetContainedComponent() { containedComponent = nullptr; }
