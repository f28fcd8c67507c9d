// The export environment's compile status in a toolbar item: the status of
// the export patcher the window shows, its "working" icon turning a quarter
// turn every 500 ms while a compile runs.
#include <atomic>
#include <cmath>

#include "graphics/menu/drawableremapper.h"
#include "graphics/text/jsvg_internal.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/clock.h"
#include "kiv/message.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "ui/toolbars/PatcherToolbarComponent.h"
#include "ui/toolbars/PatcherToolbarItemComponent.h"
#include "ui/toolbars/toolbartransport.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

struct t_toolbarquopstatus {
    t_object ob;
    PatcherToolbarItemComponent *item;
    t_jcontrol *definition;
    t_object *view;  // attached
    t_object *quop;  // the export patcher followed, attached
    t_qelem *qelem;
    t_clock *clock;
    int step;        // 0..3, the next quarter turn; the clock writes it
    int shown;       // the step of the last tick, which the queue element shows
};

t_kivclass *s_quop = nullptr;

// Lets the accessors below take any control: one of another class, a null one, or any at all
// before the class is registered gives null, not a wrong cast.
t_toolbarquopstatus *quop_of(t_object *control)
{
    return control && s_quop && object_class(control) == s_quop ? reinterpret_cast<t_toolbarquopstatus *>(control)
                                                                 : nullptr;
}

bool is_quop(t_object *o) { return o && object_classname(o) == sym("quoppatcher"); }

// The value picks the icon in paint: 1 is working, 2 warning, 3 error, and anything else draws
// none. Without a patcher it is 0.
long status_of(t_toolbarquopstatus *x) { return x->quop ? object_attr_getlong(x->quop, sym("compilestatus")) : 0; }

// The data of an "attr_modified" message is the attribute object, so its name has to be asked for.
// Null means that the message is no attribute change.
t_symbol *modified_attribute(t_symbol *msg, void *data)
{
    if (msg != sym("attr_modified") || !data)
        return nullptr;
    return static_cast<t_symbol *>(object_method(static_cast<t_object *>(data), sym("getname")));
}

// The one place that swaps attachments to a patcher, so that the old one is detached before the
// new one is attached. Passing the same patcher changes nothing, and passing null just detaches.
void follow(t_toolbarquopstatus *x, t_object *quop)
{
    if (x->quop == quop)
        return;
    if (x->quop)
        object_detach_byptr(x, x->quop);
    x->quop = quop;
    if (quop)
        object_attach_byptr(x, quop);
}

// May fire on the scheduler's thread: reads the status and sets the repaint.
void quop_tick(t_toolbarquopstatus *x)
{
    // The repaint shows the step this tick found, so a new compile starts
    // upright and turns a quarter at each later tick.
    const int step = __atomic_load_n(&x->step, __ATOMIC_RELAXED);
    __atomic_store_n(&x->shown, step, __ATOMIC_RELAXED);
    qelem_set(x->qelem);
    // The tick arms the clock again only while the status is 1, so the first tick that finds
    // another status ends the chain. From step 0 the shown steps are 0 at once, 1 after 500 ms,
    // then 2, 3 and 0 again after 2000 ms.
    if (status_of(x) == 1) {
        clock_delay(x->clock, 500);
        __atomic_store_n(&x->step, (step + 1) % 4, __ATOMIC_RELAXED);
    }
}

// Run by the queue element, which keeps component work out of the tick. It reads the shown step,
// since the tick has already moved the other one on: a shown 3 gives three half pis, or 270
// degrees.
void quop_repaint(t_toolbarquopstatus *x)
{
    auto *c = x->item ? dynamic_cast<ToolbarQuopStatusComponent *>(x->item->getControlComponent()) : nullptr;
    if (!c)
        return;
    c->setRotation(__atomic_load_n(&x->shown, __ATOMIC_RELAXED) * juce::MathConstants<double>::halfPi);
    c->repaint();
}

void *quop_new(void *item, void *definition)
{
    auto *x = static_cast<t_toolbarquopstatus *>(object_alloc(s_quop));
    if (!x)
        return nullptr;
    x->item = static_cast<PatcherToolbarItemComponent *>(item);
    x->definition = static_cast<t_jcontrol *>(definition);
    x->view = nullptr;
    x->quop = nullptr;
    x->step = 0;
    x->shown = 0;
    x->qelem = qelem_new_typed<quop_repaint>(x);
    x->clock = clock_new_typed<quop_tick>(x);
    x->view = x->item && x->item->toolbar ? x->item->toolbar->currentView() : nullptr;
    if (x->view) {
        object_attach_byptr(x, x->view);
        // The view is followed whatever it shows, because its owner may later become an export
        // patcher; the owner itself is followed just when it is one now.
        t_object *owner = object_attr_getobj(x->view, sym("owner"));
        if (is_quop(owner))
            follow(x, owner);
    }
    return x;
}

void quop_free(t_toolbarquopstatus *x)
{
    if (x->view)
        object_detach_byptr(x, x->view);
    follow(x, nullptr);
    qelem_free(x->qelem);
    if (x->clock)
        object_free(x->clock);
}

void quop_createcomponent(t_toolbarquopstatus *x, juce::Component **out)
{
    auto *c = new ToolbarQuopStatusComponent(x->item, &x->ob, x->definition);
    if (out)
        *out = c;
}

// A freed sender is only forgotten, not detached. Otherwise two changes matter: the owner of a
// view, which may bring a new patcher to follow, and the status or error of the followed patcher,
// which asks for a repaint.
t_kiv_err quop_notify(t_toolbarquopstatus *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    auto *from = static_cast<t_object *>(sender);
    if (from && msg == sym("free")) {
        if (from == x->quop)
            x->quop = nullptr;
        if (from == x->view)
            x->view = nullptr;
        return KIV_ERR_NONE;
    }
    t_symbol *attribute = modified_attribute(msg, data);
    if (!from || !attribute)
        return KIV_ERR_NONE;
    if (object_classname(from) == sym("patcherview") && attribute == sym("owner")) {
        t_object *owner = object_attr_getobj(from, sym("owner"));
        if (is_quop(owner))
            follow(x, owner);
    } else if (from == x->quop && (attribute == sym("compilestatus") || attribute == sym("error"))) {
        qelem_set(x->qelem);
        if (attribute == sym("compilestatus")) {
            if (status_of(x) == 1) {
                // The step goes back to 0 before the tick is called by hand. That call shows the
                // upright icon without waiting 500 ms and also starts the clock.
                __atomic_store_n(&x->step, 0, __ATOMIC_RELAXED);
                quop_tick(x);
            } else {
                // Stops the pending turn; the repaint queued above shows the new status.
                clock_unset(x->clock);
            }
        }
    }
    return KIV_ERR_NONE;
}

void quop_getstatus(t_toolbarquopstatus *x, long *out)
{
    if (out)
        *out = status_of(x);
}

// The description is handed out as an empty symbol, not null, when there is no patcher or it gives
// none; paint then draws no text.
void quop_getdesc(t_toolbarquopstatus *x, t_symbol **out)
{
    t_symbol *d = x->quop ? object_attr_getsym(x->quop, sym("statusdesc")) : nullptr;
    if (out)
        *out = d ? d : sym("");
}

void quop_onclick(t_toolbarquopstatus *x)
{
    if (x->quop)
        object_method(x->quop, sym("quopstatus"));
}

void quop_step() { toolbarquopstatus_initclass(); }

// Registers the class during start-up. Running it after a direct call of the init function does no
// harm, since that function returns once the class is there.
[[maybe_unused]] const long s_step = kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 61,
                                                            "toolbarquopstatus_initclass", nullptr, 0, quop_step);

// Hands out a copy, so that the component owns its drawable and the cached one stays untouched. An
// icon that can't be loaded gives null, and paint then leaves the picture out.
std::unique_ptr<juce::Drawable> load_icon(const char *name)
{
    juce::Drawable *cached = nullptr;
    jsvg_load_drawable(sym(name), &cached);
    return cached ? cached->createCopy() : nullptr;
}

}  // namespace

t_object *toolbarquopstatus_getquop(t_object *control)
{
    t_toolbarquopstatus *x = quop_of(control);
    return x ? x->quop : nullptr;
}

// Reports the step on show, not the one the next tick will take; a control of another class gives
// 0.
int toolbarquopstatus_getstep(t_object *control)
{
    t_toolbarquopstatus *x = quop_of(control);
    return x ? __atomic_load_n(&x->shown, __ATOMIC_RELAXED) : 0;
}

bool toolbarquopstatus_clockisset(t_object *control)
{
    t_toolbarquopstatus *x = quop_of(control);
    return x && x->clock && clock_isset_nolock(x->clock);
}

void toolbarquopstatus_initclass()
{
    if (s_quop)
        return;
    auto b = classbuild<t_toolbarquopstatus>::make<quop_new, quop_free, A_CANT>("toolbarquopstatus");
    b.addmethod<quop_createcomponent, A_CANT>("createcomponent");
    b.addmethod<quop_notify, A_CANT>("notify");
    b.addmethod<quop_getstatus, A_CANT>("getstatus");
    b.addmethod<quop_getdesc, A_CANT>("getdesc");
    b.addmethod<quop_onclick, A_CANT>("onclick");
    // The class pointer is kept only after a successful registration, so a failed attempt can be
    // repeated.
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_quop = b.klass();
}

// ---- The component ------------------------------------------------------------------------------

ToolbarQuopStatusComponent::ToolbarQuopStatusComponent(PatcherToolbarItemComponent *i, t_object *c, t_jcontrol *d)
    : ToolbarControlComponent(i, c, d),
      working(load_icon("quop_status_working.svg")),
      warning(load_icon("quop_status_warning.svg")),
      error(load_icon("quop_status_error.svg"))
{
}

// Both sizes share the centre at x 9.5 and half the height, so the icon doesn't jump when the
// status changes. At height 24 the working icon lies at (3.5, 6) with side 12, the others at (2,
// 4.5) with side 15.
juce::Rectangle<float> ToolbarQuopStatusComponent::iconSquare(long status, int height)
{
    const float side = status == 1 ? 12.0f : 15.0f;
    return {9.5f - side / 2.0f, static_cast<float>(height) / 2.0f - side / 2.0f, side, side};
}

// Status and description are asked from the control at each paint, so the component keeps no copy
// that could grow stale.
void ToolbarQuopStatusComponent::paint(juce::Graphics &g)
{
    long s = 0;
    t_symbol *d = nullptr;
    if (control) {
        object_method(control, sym("getstatus"), &s);
        object_method(control, sym("getdesc"), &d);
    }
    const juce::Drawable *icon = s == 1 ? working.get() : s == 2 ? warning.get() : s == 3 ? error.get() : nullptr;
    if (icon) {
        // Declared outside the block below because the icon pointer may point into it until the
        // drawing is done.
        std::unique_ptr<juce::Drawable> grey;
        if (!toolbar_windowisactive(this)) {
            DrawableRemapper remapper(*icon);
            remapper.setSingleMapColor(getDisabledColor());
            grey.reset(remapper.createRemappedCopy());
            icon = grey.get();
        }
        const juce::Rectangle<float> square = iconSquare(s, getHeight());
        if (s == 1) {
            // The rotation is undone at the end of this block; without that the description below
            // would be turned too. It turns about the centre of the square, so the icon stays in
            // place.
            juce::Graphics::ScopedSaveState saved(g);
            g.addTransform(juce::AffineTransform::rotation(static_cast<float>(rotation), square.getCentreX(),
                                                           square.getCentreY()));
            icon->drawWithin(g, square, juce::RectanglePlacement::centred, 1.0f);
        } else {
            icon->drawWithin(g, square, juce::RectanglePlacement::centred, 1.0f);
        }
    }
    if (d && d->s_name[0]) {
        juce::Colour on, off;
        getEnabledColors(on, off);
        g.setColour(off);
        g.setFont(juce::Font("Lato", 11.0f, juce::Font::plain));
        // The text starts at 25, clear of the icons, which end at 17 at the latest. In an item
        // narrower than 25 the width is held at 0.
        g.drawText(juce::String::fromUTF8(d->s_name), juce::Rectangle<int>(25, 0, std::max(0, getWidth() - 25), getHeight()),
                   juce::Justification(1), true);
    }
}

// A press with Alt is left alone; any other is passed by the control to the followed patcher as
// "quopstatus", and does nothing there when none is followed.
void ToolbarQuopStatusComponent::mouseDown(const juce::MouseEvent &e)
{
    if (e.mods.isAltDown())
        return;
    if (control)
        object_method(control, sym("onclick"));
    repaint();
}
