#include "ui/windows/JPatcherHolderComponent.h"

#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/windows/PrototypeButtonComponent.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

}  // namespace

// ---- The click screen -------------------------------------------------------------------------------

PatcherClickScreen::PatcherClickScreen(t_object *v, t_object *o, t_object *c) : view(v), owner(o), client(c)
{
    setName("PatcherClickScreen");
    setWantsKeyboardFocus(true);
    caption.setJustificationType(juce::Justification::centred);
    caption.setColour(juce::Label::backgroundColourId, juce::Colours::black.withAlpha(0.7f));
    caption.setColour(juce::Label::textColourId, juce::Colours::white);
    caption.setInterceptsMouseClicks(false, false);
    addChildComponent(caption);
}

PatcherClickScreen::~PatcherClickScreen() { button.reset(); }

void PatcherClickScreen::reset()
{
    tracked = nullptr;
    currentBox = nullptr;
    caption.setVisible(false);
    deletePrototypeButton();
}

void PatcherClickScreen::deletePrototypeButton() { button.reset(); }

bool PatcherClickScreen::ask(const char *message, t_object *box, t_atom &answer, const t_atom_long *key)
{
    atom_setlong(&answer, 0);
    // A client answers what it understands; the rest counts as 0.
    if (!client || !zgetfn(client, sym(message)))
        return false;
    t_atom av[4];
    atom_setobj(av, owner);
    atom_setobj(av + 1, view);
    atom_setobj(av + 2, box);
    long ac = 3;
    if (key) {
        atom_setlong(av + 3, *key);
        ac = 4;
    }
    return object_method_typed(client, sym(message), ac, av, &answer) == KIV_ERR_NONE;
}

BoxComponent *PatcherClickScreen::boxComponentAt(juce::Point<int> screen) const
{
    auto *canvas = view ? static_cast<PatcherComponent *>(object_method(view, sym("patchercomponent"))) : nullptr;
    juce::Component *layer = canvas ? canvas->getBoxLayer() : nullptr;
    if (!layer)
        return nullptr;
    for (int i = layer->getNumChildComponents(); --i >= 0;) {
        auto *box = dynamic_cast<BoxComponent *>(layer->getChildComponent(i));
        if (!box || !box->isVisible())
            continue;
        const juce::Point<int> p = box->getLocalPoint(nullptr, screen);
        if (box->getLocalBounds().contains(p) && box->hitTest(p.x, p.y))
            return box;
    }
    return nullptr;
}

void PatcherClickScreen::track(BoxComponent *component)
{
    if (component == tracked.getComponent())
        return;
    tracked = component;
    deletePrototypeButton();
    caption.setVisible(false);
    if (!component)
        return;
    t_object *box = component->getBox();
    t_atom answer;
    if (ask("specialcount", box, answer) && atom_getlong(&answer) != 0) {
        button = std::make_unique<PrototypeButtonComponent>(component, static_cast<long>(atom_getlong(&answer)), this);
        addAndMakeVisible(button.get());
        button->updateComponentBounds();
    }
}

void PatcherClickScreen::mouseMove(const juce::MouseEvent &event)
{
    BoxComponent *component = boxComponentAt(event.getScreenPosition());
    track(component);
    if (!component)
        return;
    t_atom answer;
    if (!ask("trackaction", component->getBox(), answer) || atom_gettype(&answer) != A_SYM)
        return;
    t_symbol *s = atom_getsym(&answer);
    if (s == sym("__track__")) {
        component->mouseMove(event.getEventRelativeTo(component));
        return;
    }
    if (!s || !s->s_name[0]) {
        caption.setVisible(false);
        return;
    }
    caption.setText(juce::String::fromUTF8(s->s_name), juce::dontSendNotification);
    const juce::Rectangle<int> b = getLocalArea(component, component->getLocalBounds());
    const int w = caption.getFont().getStringWidth(caption.getText()) + 10;
    caption.setBounds(b.getCentreX() - w / 2, b.getBottom(), w, 18);
    caption.setVisible(true);
    caption.toFront(false);
}

void PatcherClickScreen::clickAction(const char *message, const juce::MouseEvent &event, bool doubleClick)
{
    BoxComponent *component = boxComponentAt(event.getScreenPosition());
    mouseDownComponent = nullptr;
    draggingHolder = false;
    if (!component) {
        // Empty canvas: the press moves the holder.
        if (juce::Component *top = getTopLevelComponent(); top && !doubleClick) {
            dragger.startDraggingComponent(top, event.getEventRelativeTo(top));
            draggingHolder = true;
        }
        return;
    }
    currentBox = component->getBox();
    t_atom answer;
    ask(message, currentBox, answer);
    const t_atom_long a = atom_getlong(&answer);
    if (a == -1) {
        mouseDownComponent = component;
        if (doubleClick)
            component->mouseDoubleClick(event.getEventRelativeTo(component));
        else
            component->mouseDown(event.getEventRelativeTo(component));
    } else if (a == 1) {
        juce::Component::SafePointer<PatcherClickScreen> alive(this);
        t_atom ignored;
        ask("invisaction", currentBox, ignored);
        if (view)
            patcherview_set_visible(view, 0);
        if (alive)
            ask("showtarget", currentBox, ignored);
    }
}

void PatcherClickScreen::mouseDown(const juce::MouseEvent &event) { clickAction("clickaction", event, false); }

void PatcherClickScreen::mouseDoubleClick(const juce::MouseEvent &event)
{
    clickAction("doubleclickaction", event, true);
}

void PatcherClickScreen::mouseDrag(const juce::MouseEvent &event)
{
    if (draggingHolder) {
        if (juce::Component *top = getTopLevelComponent())
            dragger.dragComponent(top, event.getEventRelativeTo(top), nullptr);
    } else if (juce::Component *c = mouseDownComponent.getComponent()) {
        c->mouseDrag(event.getEventRelativeTo(c));
    }
}

void PatcherClickScreen::mouseUp(const juce::MouseEvent &event)
{
    draggingHolder = false;
    if (juce::Component *c = mouseDownComponent.getComponent()) {
        mouseDownComponent = nullptr;
        c->mouseUp(event.getEventRelativeTo(c));
    }
}

bool PatcherClickScreen::keyPressed(const juce::KeyPress &key)
{
    if (key.getKeyCode() == juce::KeyPress::tabKey)
        deletePrototypeButton();
    const t_atom_long code = key.getKeyCode();
    t_atom answer;
    if (ask("keyaction", currentBox, answer, &code) && atom_gettype(&answer) == A_OBJ)
        currentBox = static_cast<t_object *>(atom_getobj(&answer));
    return true;
}

t_atom_long PatcherClickScreen::buttonClicked(t_object *box)
{
    currentBox = nullptr;
    caption.setVisible(false);
    deletePrototypeButton();
    t_atom answer;
    ask("specialclick", box, answer);
    return atom_getlong(&answer);
}

// ---- The holder -----------------------------------------------------------------------------------------

JPatcherHolderComponent::JPatcherHolderComponent(t_object *view, t_object *owner, t_object *client)
    : clickScreen(view, owner, client)
{
    setName("PatcherHolder");
    setOpaque(false);
    setAlwaysOnTop(true);
    setWantsKeyboardFocus(true);
    if (auto *c = static_cast<juce::Component *>(object_method(view, sym("patchercomponent")))) {
        canvas = c;
        addAndMakeVisible(c);
    }
    addAndMakeVisible(clickScreen);
    t_atom_long options = 0;
    if (client && zgetfn(client, sym("holderoptions")))
        object_method(client, sym("holderoptions"), &options);
    if (options & 1) {
        constrainer = std::make_unique<juce::ComponentBoundsConstrainer>();
        t_rect limits{-1, 0, 0, 0};
        if (zgetfn(client, sym("resizelimits")))
            object_method(client, sym("resizelimits"), &limits);
        if (limits.x != -1)
            constrainer->setSizeLimits(juce::roundToInt(limits.x), juce::roundToInt(limits.y),
                                       juce::roundToInt(limits.width), juce::roundToInt(limits.height));
        resizer = std::make_unique<juce::ResizableBorderComponent>(this, constrainer.get());
        resizer->setBorderThickness(getWindowBorder());
        addAndMakeVisible(resizer.get());
    } else if (options & 4) {
        constrainer = std::make_unique<juce::ComponentBoundsConstrainer>();
    }
    addToDesktop(0);
}

JPatcherHolderComponent::~JPatcherHolderComponent()
{
    clickScreen.reset();
    if (isCurrentlyModal())
        exitModalState(0);
    // The canvas is the view's.
    if (juce::Component *c = canvas.getComponent())
        removeChildComponent(c);
}

void JPatcherHolderComponent::paint(juce::Graphics &g)
{
    g.setColour(juce::Colours::white.withAlpha(0.4f));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), static_cast<float>(kBorder));
}

void JPatcherHolderComponent::resized()
{
    const juce::Rectangle<int> inner = getWindowBorder().subtractedFrom(getLocalBounds());
    if (juce::Component *c = canvas.getComponent())
        c->setBounds(inner);
    clickScreen.setBounds(inner);
    if (resizer) {
        resizer->setBounds(getLocalBounds());
        resizer->toBack();
    }
}
