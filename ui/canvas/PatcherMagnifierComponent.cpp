/*
 * Keeps one magnifier object that owns the lens component and passes it global mouse events and
 * notifications from the two views it is attached to. A screen position is resolved to the
 * outermost canvas below it. A new canvas gets a fresh floating view, which is centred and then
 * synchronised; the same canvas is only centred again. Attribute changes in either view are copied
 * to the other under a shared flag that stops echoes. Hiding or destroying the lens releases both
 * views.
 */
#include "ui/canvas/PatcherMagnifierComponent.h"

#include <cmath>

#include "graphics/menu/lookandfeel.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpopupmenu.h"
#include "kiv/message.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "shell/desktop/desktop.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/widgets/ClippedToPathComponent.h"

juce::Point<int> PatcherMagnifierComponent::lastPosition;

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

// ob must stay the first member: the component is given its address and casts it back to
// t_magnifier.
struct t_magnifier {
    t_object ob;
    t_object *patcherview;
    t_object *floatingpatcherview;
    PatcherMagnifierComponent *component;
};

struct MagnifierState {
    t_magnifier *magnifier = nullptr;
    bool synchronising = false;  // a copy running: its echo is not copied back
};
MagnifierState s_magnifier;

const char *const kSynchronised[] = {"presentation", "locked", "selectedboxes", "selectedlines"};

// Detaching comes first, while the slot still holds the old view; a null view only clears the
// slot, which is how release uses it.
void attach(t_magnifier *x, t_object **slot, t_object *view)
{
    if (*slot)
        object_detach_byptr(x, *slot);
    *slot = view;
    if (view)
        object_attach_byptr(x, view);
}

void magnifier_notify(t_magnifier *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    PatcherMagnifierComponent *c = x->component;
    // Senders other than the two current views are dropped, so a late message from a replaced view
    // changes nothing.
    if (!c || !sender || (sender != c->getSourceView() && sender != c->getFloatingView()))
        return;
    if (msg == sym("free")) {
        c->release();
        return;
    }
    if (msg != sym("attr_modified") || !data)
        return;
    t_symbol *name = static_cast<t_symbol *>(object_method(data, sym("getname")));
    if (!name)
        return;
    // Any change of the source's visible attribute releases the view, whatever the new value; from
    // the floating view it reaches synchronizeAttr, which ignores that name.
    if (name == sym("visible") && sender == c->getSourceView())
        c->release();
    else
        c->synchronizeAttr(name, sender == c->getSourceView());
}

void *magnifier_mousemove(t_magnifier *x, void *, long mods, double sx, double sy)
{
    if (x->component)
        x->component->globalMouse(false, juce::Point<double>(sx, sy).roundToInt(), (mods & 8) != 0);
    return nullptr;
}

void *magnifier_mousedrag(t_magnifier *x, void *, long mods, double sx, double sy)
{
    if (x->component)
        x->component->globalMouse(true, juce::Point<double>(sx, sy).roundToInt(), (mods & 8) != 0);
    return nullptr;
}

void magnifier_free(t_magnifier *x)
{
    // The component goes first, while x is still intact: its destructor calls release, which
    // detaches through the slots of x.
    delete x->component;
    x->component = nullptr;
    if (s_magnifier.magnifier == x)
        s_magnifier.magnifier = nullptr;
}

void magnifier_quit(void *)
{
    if (s_magnifier.magnifier)
        object_free(s_magnifier.magnifier);
}

// Returns the single magnifier, making it if there is none. The class is registered only when the
// lookup fails, so a later magnifier reuses it.
t_magnifier *magnifier_get()
{
    if (s_magnifier.magnifier)
        return s_magnifier.magnifier;
    t_kivclass *c = class_findbyname(sym("nobox"), sym("magnifier"));
    if (!c) {
        auto b = classbuild<t_magnifier>::make<nullptr, magnifier_free>("magnifier");
        b.addmethod<magnifier_notify, A_CANT>("notify");
        b.addmethod<magnifier_mousemove, A_CANT>("mousemove");
        b.addmethod<magnifier_mousedrag, A_CANT>("mousedrag");
        class_addattr(b.klass(), attr_offset_new("patcherview", sym("object"), 0x202, nullptr, nullptr,
                                                 offsetof(t_magnifier, patcherview)));
        class_addattr(b.klass(), attr_offset_new("floatingpatcherview", sym("object"), 0x202, nullptr, nullptr,
                                                 offsetof(t_magnifier, floatingpatcherview)));
        b.registerclass("nobox");
        c = b.klass();
    }
    auto *x = static_cast<t_magnifier *>(object_alloc(c));
    if (!x)
        return nullptr;
    x->patcherview = x->floatingpatcherview = nullptr;
    x->component = new PatcherMagnifierComponent(&x->ob);
    s_magnifier.magnifier = x;
    quittask_install_typed<magnifier_quit>(static_cast<void *>(nullptr));
    return x;
}

// The triangle of the settings menu.
class SettingsButtonComponent : public juce::Component {
public:
    explicit SettingsButtonComponent(PatcherMagnifierComponent &owner) : owner(owner) {}
    void mouseDown(const juce::MouseEvent &) override { owner.settingsButtonClicked(); }
    void paint(juce::Graphics &g) override
    {
        const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
        juce::Path p;
        p.addTriangle(0.2f * w, 0.3f * h, 0.8f * w, 0.3f * h, 0.5f * w, 0.7f * h);
        g.setColour(KivLookAndFeel::themeColour("toolbar_enabled_off"));
        g.fillPath(p);
    }

private:
    PatcherMagnifierComponent &owner;
};

// A view with an owner needs that owner to have an allowmagnifier method that sets answer to
// nonzero; answer starts at 0, so an owner that leaves it alone refuses. A view without an owner
// skips this test.
bool allowed(t_object *view)
{
    t_object *owner = object_attr_getobj(view, sym("owner"));
    if (owner) {
        if (!object_getmethod(owner, sym("allowmagnifier")))
            return false;
        long answer = 0;
        object_method(owner, sym("allowmagnifier"), &answer);
        if (!answer)
            return false;
    }
    t_symbol *toolbar = object_attr_getsym(view, sym("toolbarid"));
    return !(toolbar && toolbar == sym(""));
}

}  // namespace

PatcherMagnifierComponent::PatcherMagnifierComponent(t_object *m)
    : magnifier(m), settings(std::make_unique<SettingsButtonComponent>(*this)),
      holder(std::make_unique<ClippedToPathComponent>())
{
    setBounds(100, 100, kSize, kSize);
    setAlwaysOnTop(true);
    addAndMakeVisible(holder.get());
    addAndMakeVisible(settings.get());
    resized();
}

PatcherMagnifierComponent::~PatcherMagnifierComponent()
{
    // A lens destroyed while showing must leave the global mouse list, or later events would go to
    // a freed magnifier.
    if (isOnDesktop()) {
        globalmouse_removelistener(magnifier);
        removeFromDesktop();
    }
    release();
}

PatcherComponent *PatcherMagnifierComponent::getMagnifiedCanvas() const
{
    return dynamic_cast<PatcherComponent *>(magnified.getComponent());
}

juce::Point<int> PatcherMagnifierComponent::lensCentre() const { return getScreenBounds().getCentre(); }

// Fills the lens without waiting for a mouse move. Both cursor modes use the present mouse
// position, so the option mode is refreshed here even without the key held.
void PatcherMagnifierComponent::update()
{
    if (mode == UnderMagnifier)
        updateWithScreenPosition(lensCentre());
    else
        updateWithScreenPosition(juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt());
}

void PatcherMagnifierComponent::toggle()
{
    KIV_ASSERT_MAIN_THREAD();
    if (!isOnDesktop()) {
        setVisible(true);
        // A kept position of (0, 0) counts as none, and the lens then opens in the middle of the
        // primary display.
        if (lastPosition.x != 0 || lastPosition.y != 0)
            setTopLeftPosition(lastPosition);
        else if (const juce::Displays::Display *d = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            setCentrePosition(d->userArea.getCentre());
        addToDesktop(0x4400);
        globalmouse_addlistener(magnifier);
        update();
    } else {
        lastPosition = getScreenPosition();
        globalmouse_removelistener(magnifier);
        removeFromDesktop();
        setVisible(false);
        release();
    }
}

void PatcherMagnifierComponent::release()
{
    auto *x = reinterpret_cast<t_magnifier *>(magnifier);
    // Both views are detached before the floating one is freed, so freeing it sends no
    // notification back here.
    attach(x, &x->patcherview, nullptr);
    attach(x, &x->floatingpatcherview, nullptr);
    if (floatingView) {
        // The view's component leaves the holder before the view is freed, and floatingView is
        // cleared first so that nothing called during the free finds it.
        holder->setContentComponent(nullptr);
        t_object *old = floatingView;
        floatingView = nullptr;
        object_free(old);
    }
    sourceView = nullptr;
    magnified = nullptr;
    repaint();
}

// Finds what lies below a screen point as if the lens were not there. Desktop components are
// walked from the last index down, which is front to back, and the first hit ends the search.
juce::Component *PatcherMagnifierComponent::findComponentAt(juce::Point<int> p)
{
    juce::ComponentPeer *peer = getPeer();
    // The lens usually covers the very point being asked about, so its window lets hit tests
    // through during the search; this must be undone before returning.
    if (peer)
        peer->setWindowIsTransparentToHitTest(true);
    juce::Component *found = nullptr;
    juce::Desktop &desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0 && !found;) {
        juce::Component *c = desktop.getComponent(i);
        if (!c || c == this || !c->isVisible() || holder->isComponentContentComponentOrHolderComponent(c))
            continue;
        const juce::Point<int> local = c->getLocalPoint(nullptr, p);
        if (c->contains(local))
            found = c->getComponentAt(local);
    }
    if (peer)
        peer->setWindowIsTransparentToHitTest(false);
    return found;
}

void PatcherMagnifierComponent::updateWithScreenPosition(juce::Point<int> p)
{
    juce::Component *under = findComponentAt(p);
    if (!under)
        return;
    PatcherComponent *canvas = nullptr;
    if (under != magnified.getComponent()) {
        // The walk goes on to the top and the last match wins: for a canvas nested in another
        // canvas, the outer one is magnified.
        for (juce::Component *c = under; c; c = c->getParentComponent())
            if (auto *pc = dynamic_cast<PatcherComponent *>(c))
                canvas = pc;
        if (!canvas)
            return;
        if (canvas != magnified.getComponent()) {
            t_object *view = canvas->getView();
            if (!view || view == floatingView || !allowed(view))
                return;
            // magnified has to be set before createPatcherview, which reads the canvas from it.
            // The attributes are copied last, as synchronizeAttr returns early until both views
            // exist.
            magnified = canvas;
            createPatcherview();
            centerMagnifierOnPosition(p);
            for (const char *name : kSynchronised)
                synchronizeAttr(sym(name), true);
            return;
        }
    }
    if (magnified)
        centerMagnifierOnPosition(p);
}

void PatcherMagnifierComponent::createPatcherview()
{
    auto *x = reinterpret_cast<t_magnifier *>(magnifier);
    PatcherComponent *canvas = getMagnifiedCanvas();
    if (floatingView) {
        holder->setContentComponent(nullptr);
        t_object *old = floatingView;
        floatingView = nullptr;
        attach(x, &x->floatingpatcherview, nullptr);
        object_free(old);
    }
    if (!canvas)
        return;
    t_atom av[2];
    atom_setobj(av, canvas->getPatcher());
    atom_setsym(av + 1, sym(""));
    sourceView = canvas->getView();
    floatingView = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("patcherview"), 2, av));
    if (floatingView) {
        auto *lens = static_cast<PatcherComponent *>(object_method(floatingView, sym("patchercomponent")));
        object_attr_setlong(floatingView, sym("enablehscroll"), 0);
        object_attr_setlong(floatingView, sym("enablevscroll"), 0);
        if (lens) {
            holder->setContentComponent(lens);
            lens->getContentComponent()->setWantsKeyboardFocus(false);
        }
        patcherview_set_visible(floatingView, 1);
    }
    // Attaching waits until the floating view is set up, so the settings made above do not notify
    // the magnifier. This first call also swaps the previous source view for the new one.
    attach(x, &x->patcherview, sourceView);
    attach(x, &x->floatingpatcherview, floatingView);
}

void PatcherMagnifierComponent::centerMagnifierOnPosition(juce::Point<int> p)
{
    if (!sourceView || !floatingView)
        return;
    const double w = getWidth(), h = getHeight();
    t_rect r{};
    patcherview_get_rect(sourceView, &r);
    t_atom span[4];
    // The span is the source view's size with half a lens added on each side: a 600 by 400 view
    // under the 200 pixel lens gives -100, -100, 800, 600.
    atom_setfloat(span, -w / 2);
    atom_setfloat(span + 1, -h / 2);
    atom_setfloat(span + 2, r.width + w);
    atom_setfloat(span + 3, r.height + h);
    object_attr_setvalueof(floatingView, sym("minimumviewspan"), 4, span);
    double cx = 0, cy = 0;
    patcherview_screen_to_canvas(sourceView, p.x, p.y, &cx, &cy);
    const int halfw = static_cast<int>(w) / 2, halfh = static_cast<int>(h) / 2;
    t_atom area[4];
    // An area half the lens size fills the whole lens, which gives the factor of two. With a 200
    // pixel lens and cx = 300, it starts at 250 and is 100 wide, so cx is in its middle.
    atom_setfloat(area, cx - halfw / 2);
    atom_setfloat(area + 1, cy - halfh / 2);
    atom_setfloat(area + 2, halfw);
    atom_setfloat(area + 3, halfh);
    object_attr_setvalueof(floatingView, sym("visiblecanvasrect"), 4, area);
    repaint();
}

void PatcherMagnifierComponent::synchronizeAttr(t_symbol *name, bool fromSource)
{
    bool known = false;
    for (const char *n : kSynchronised)
        known = known || name == sym(n);
    if (!known || !sourceView || !floatingView || s_magnifier.synchronising)
        return;
    // Setting the attribute can make the receiving view send attr_modified, which comes back here
    // through magnifier_notify; the flag makes that nested call return at once.
    s_magnifier.synchronising = true;
    t_object *from = fromSource ? sourceView : floatingView;
    t_object *to = fromSource ? floatingView : sourceView;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(from, name, &ac, &av) == 0)
        object_attr_setvalueof(to, name, ac, av);
    sysmem_freeptr(av);
    s_magnifier.synchronising = false;
    repaint();
}

void PatcherMagnifierComponent::settingsButtonClicked()
{
    if (menuOpen)
        return;
    // While the menu is up, this flag blocks a second menu and makes both drag handlers return
    // early.
    menuOpen = true;
    t_jpopupmenu *menu = jpopupmenu_create();
    const char *items[] = {"Magnify Under Cursor", "Magnify Under Cursor (Option Down)", "Magnify Under Magnifier"};
    // Item ids are i + 1 and so equal the Mode values 1 to 3, which lets the chosen id be stored
    // as the mode.
    for (int i = 0; i < 3; ++i)
        jpopupmenu_additem(menu, i + 1, str_tr(items[i]), nullptr, mode == i + 1, 0, nullptr);
    const juce::Rectangle<int> b = settings->getScreenBounds();
    const int chosen = jpopupmenu_popup_belowrect(menu, t_rect{double(b.getX()), double(b.getY()),
                                                               double(b.getWidth()), double(b.getHeight())}, 0);
    if (chosen > 0 && chosen != mode) {
        mode = chosen;
        update();
    }
    jpopupmenu_destroy(menu);
    menuOpen = false;
}

void PatcherMagnifierComponent::globalMouse(bool drag, juce::Point<int> screen, bool option)
{
    if (drag && (menuOpen || ignoreDrag))
        return;
    // UnderMagnifier ignores the mouse position here; mouseDrag updates that mode from the lens
    // centre.
    if (mode == UnderCursor || (mode == UnderCursorWithOption && option))
        updateWithScreenPosition(screen);
}

void PatcherMagnifierComponent::mouseMove(const juce::MouseEvent &e)
{
    if (mode == UnderCursor || (mode == UnderCursorWithOption && e.mods.isAltDown()))
        updateWithScreenPosition(e.getScreenPosition());
}

void PatcherMagnifierComponent::mouseDown(const juce::MouseEvent &e)
{
    const juce::Point<float> p = e.getEventRelativeTo(this).position;
    // Only a press on the disc or the corner piece starts a move. dragStart keeps the window
    // position at the press, and mouseDrag adds the whole offset to it: 100, 100 dragged by 30,
    // -10 gives 130, 90.
    if (e.eventComponent == this && (lensPath.contains(p) || cornerPath.contains(p))) {
        ignoreDrag = false;
        dragStart = getScreenPosition();
    } else {
        ignoreDrag = true;
    }
}

void PatcherMagnifierComponent::mouseDrag(const juce::MouseEvent &e)
{
    if (menuOpen || ignoreDrag)
        return;
    setTopLeftPosition(dragStart + e.getOffsetFromDragStart());
    if (mode == UnderMagnifier)
        updateWithScreenPosition(lensCentre());
}

void PatcherMagnifierComponent::resized()
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    holder->setBounds(getLocalBounds());
    lensPath.clear();
    lensPath.addEllipse(kOutline, kOutline, w - 2 * kOutline, h - 2 * kOutline);
    holder->setClippingPath(lensPath);
    cornerPath.clear();
    // Angles run clockwise from the top, so the arc covers the lower right quarter; the line to
    // the window's corner closes it into the piece around the settings button.
    cornerPath.addCentredArc(w / 2, h / 2, w / 2 - kOutline, h / 2 - kOutline, 0.0f,
                             juce::MathConstants<float>::halfPi, juce::MathConstants<float>::pi, true);
    cornerPath.lineTo(w - kOutline, h - kOutline);
    cornerPath.closeSubPath();
    // d is the diagonal gap between the circle and the window's corner, and s the side of a square
    // with that diagonal. At 200 by 200, d is 141.4 - 100 = 41.4 and s is 29, so the button is 14
    // by 14 at 171, 171.
    const double d = std::sqrt((h / 2) * (h / 2) + (w / 2) * (w / 2)) - w / 2;
    const int s = static_cast<int>(std::lround(std::sqrt(d * d / 2)));
    settings->setBounds(getWidth() - s, getHeight() - s, s / 2, s / 2);
}

void PatcherMagnifierComponent::paint(juce::Graphics &g)
{
    const juce::Colour outline = KivLookAndFeel::themeColour("formatpalette_background");
    g.setColour(outline);
    g.strokePath(lensPath, juce::PathStrokeType(kOutline));
    g.fillPath(cornerPath);
    g.strokePath(cornerPath, juce::PathStrokeType(kOutline));
    // magnified is a SafePointer, so it also reads as null once the canvas component is deleted,
    // and the next paint darkens the disc.
    if (!magnified) {
        g.setColour(juce::Colours::black.withAlpha(0.4f));
        g.fillPath(lensPath);
    }
}

void magnifier_toggle_lens()
{
    if (t_magnifier *x = magnifier_get())
        x->component->toggle();
}

PatcherMagnifierComponent *magnifier_component()
{
    return s_magnifier.magnifier ? s_magnifier.magnifier->component : nullptr;
}
