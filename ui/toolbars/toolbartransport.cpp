/*
 * Draws a toolbar button that shows a transport's beat on a ring and resumes or pauses the
 * transport on a click. The control object holds the transport of the patcher that was current
 * when it was made, and the component asks the control by message when it paints or is clicked.
 * While the transport runs, a clock wakes at each beat boundary and sets a qelem, whose function
 * repaints the component. The clock starts on the transport's start notice, or when the component
 * is made if it already runs, and ends by not being set again.
 */
#include "ui/toolbars/toolbartransport.h"

#include <cmath>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/clock.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/timevalue.h"
#include "ui/toolbars/PatcherToolbarComponent.h"
#include "ui/toolbars/PatcherToolbarItemComponent.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

// item and definition come from the caller of transport_new and are not freed here. itm is null
// when no patcher was found; the getters then answer stopped, four beats to the bar and beat 1.
struct t_toolbartransport {
    t_object ob;
    PatcherToolbarItemComponent *item;
    t_jcontrol *definition;
    t_itm *itm;  // referenced, attached
    t_clock *clock;
    t_qelem *qelem;
};

t_kivclass *s_transport = nullptr;

// Guards the cast by class: a control of another class, or a call before the class is registered,
// gives null.
t_toolbartransport *transport_of(t_object *control)
{
    return control && s_transport && object_class(control) == s_transport
               ? reinterpret_cast<t_toolbartransport *>(control)
               : nullptr;
}

// The beat clock: runs only while the transport does, waking at each beat
// boundary. It may fire on the scheduler's thread, so it only reads the
// transport and sets the repaint.
void transport_tick(t_toolbartransport *x)
{
    // Set before the state test, so the first wake after a stop still repaints and shows the
    // stopped face, after which the clock is not set again.
    qelem_set(x->qelem);
    if (!x->itm || !itm_getstate(x->itm))
        return;
    double beat = 0;
    // Zero bars and one beat come back as the length of a beat in ticks, from which the delay is
    // worked out and turned into milliseconds.
    itm_barbeatunitstoticks(x->itm, 0, 1, &beat, 0, 0);
    const double ahead = toolbartransport_tickstonextbeat(itm_getticks(x->itm), beat);
    clock_fdelay(x->clock, itm_tickstoms(x->itm, ahead));
}

// Runs from the qelem and not from the clock, since JUCE components belong to the main thread. The
// item may have no component at that moment.
void transport_repaint(t_toolbartransport *x)
{
    if (juce::Component *c = x->item ? x->item->getControlComponent() : nullptr)
        c->repaint();
}

void *transport_new(void *item, void *definition)
{
    auto *x = static_cast<t_toolbartransport *>(object_alloc(s_transport));
    if (!x)
        return nullptr;
    x->item = static_cast<PatcherToolbarItemComponent *>(item);
    x->definition = static_cast<t_jcontrol *>(definition);
    x->itm = nullptr;
    x->clock = clock_new_typed<transport_tick>(x);
    x->qelem = qelem_new_typed<transport_repaint>(x);
    // The patcher is looked up once, here; a later change of the toolbar's view does not change
    // x->itm.
    t_object *view = x->item && x->item->toolbar ? x->item->toolbar->currentView() : nullptr;
    t_object *patcher = view ? patcherview_get_patcher(view) : nullptr;
    if (patcher) {
        x->itm = itm_getfromarg(patcher, sym(""));
        if (x->itm) {
            // The reference keeps the itm alive while x holds it, and attaching brings its start
            // notice to transport_notify. transport_free undoes both.
            itm_reference(x->itm);
            object_attach_byptr(x, x->itm);
        }
    }
    return x;
}

// The clock goes first, since its function uses both the qelem and the itm. The itm is detached
// before its reference is given up.
void transport_free(t_toolbartransport *x)
{
    if (x->clock)
        object_free(x->clock);
    qelem_free(x->qelem);
    if (x->itm) {
        object_detach_byptr(x, x->itm);
        itm_dereference(x->itm);
    }
}

void transport_createcomponent(t_toolbartransport *x, juce::Component **out)
{
    auto *c = new ToolbarTransportComponent(x->item, &x->ob, x->definition);
    if (out)
        *out = c;
    // For a transport that already runs, the start notice is past, so the beat clock is set going
    // here.
    if (x->itm && itm_getstate(x->itm))
        transport_tick(x);
}

// Only start is acted on; a stop is seen by transport_tick at its next wake.
t_kiv_err transport_notify(t_toolbartransport *x, t_symbol *, t_symbol *msg, void *sender, void *)
{
    if (sender && sender == x->itm && msg == sym("start"))
        transport_tick(x);
    return KIV_ERR_NONE;
}

void transport_getstate(t_toolbartransport *x, long *out)
{
    if (out)
        *out = x->itm ? itm_getstate(x->itm) : 0;
}

void transport_getnum(t_toolbartransport *x, long *out)
{
    long num = 4, denom = 4;
    if (x->itm)
        itm_gettimesignature(x->itm, &num, &denom);
    if (out)
        *out = num;
}

// The beat counts from 1, which paint relies on when it begins the arc at b - 1.
void transport_getbeat(t_toolbartransport *x, long *out)
{
    long bars = 0, beats = 1;
    double units = 0;
    if (x->itm)
        itm_tickstobarbeatunits(x->itm, &bars, &beats, &units, 1, itm_getticks(x->itm));
    if (out)
        *out = beats;
}

void transport_setstate(t_toolbartransport *x, long n)
{
    if (!x->itm)
        return;
    if (n)
        itm_resume(x->itm);
    else
        itm_pause(x->itm);
}

void transport_step() { toolbartransport_initclass(); }

[[maybe_unused]] const long s_step = kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 66,
                                                            "toolbartransport_initclass", nullptr, 0, transport_step);

// For getters that write through a pointer: v keeps the value of otherwise when the control is
// null or has no such method.
long ask(t_object *control, const char *message, long otherwise)
{
    long v = otherwise;
    if (control && zgetfn(control, sym(message)))
        object_method(control, sym(message), &v);
    return v;
}

}  // namespace

// With a beat of 480 ticks, position 700 gives 2 * 480 - 700 = 260, position 960 gives a full 480
// and not 0, and position -100 gives 100. A beat that is zero, negative or not finite gives 0.
double toolbartransport_tickstonextbeat(double ticks, double beat)
{
    // Written as a negation so that NaN, which fails every comparison, is caught too.
    if (!(beat > 0) || !std::isfinite(beat))
        return 0;
    if (!std::isfinite(ticks))
        return beat;
    // On a boundary the next one is a whole beat away; where the position
    // is too far for the beat to count in it, a whole beat it is too.
    const double ahead = (std::floor(ticks / beat) + 1.0) * beat - ticks;
    return ahead > 0 && ahead <= beat ? ahead : beat;
}

t_itm *toolbartransport_getitm(t_object *control)
{
    t_toolbartransport *x = transport_of(control);
    return x ? x->itm : nullptr;
}

bool toolbartransport_clockisset(t_object *control)
{
    t_toolbartransport *x = transport_of(control);
    return x && x->clock && clock_isset_nolock(x->clock);
}

void toolbartransport_initclass()
{
    if (s_transport)
        return;
    auto b = classbuild<t_toolbartransport>::make<transport_new, transport_free, A_CANT>("toolbartransport");
    b.addmethod<transport_createcomponent, A_CANT>("createcomponent");
    b.addmethod<transport_notify, A_CANT>("notify");
    b.addmethod<transport_getstate, A_CANT>("getstate");
    b.addmethod<transport_getnum, A_CANT>("getnum");
    b.addmethod<transport_getbeat, A_CANT>("getbeat");
    b.addmethod<transport_setstate, A_CANT>("setstate");
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_transport = b.klass();
}

// ---- The component ------------------------------------------------------------------------------

void ToolbarTransportComponent::paint(juce::Graphics &g)
{
    const float cx = getWidth() * 0.5f, cy = getHeight() * 0.5f;
    const float x0 = cx - 9.5f, y0 = cy - 9.5f, r = 9.5f;
    // Held to at least 1, because step divides by it.
    const long n = std::max(1L, ask(control, "getnum", 4));
    const bool running = ask(control, "getstate", 0) != 0;
    juce::Colour on, off;
    getEnabledColors(on, off);
    const float step = juce::MathConstants<float>::twoPi / static_cast<float>(n);

    juce::Path ring;
    ring.addCentredArc(cx, cy, r, r, 0.0f, 0.0f, juce::MathConstants<float>::twoPi, true);
    g.setColour(getDisabledColor());
    g.strokePath(ring, juce::PathStrokeType(3.5f));
    // JUCE measures arc angles clockwise from the top. With n = 4 and beat 2 the arc runs from 90
    // to 180 degrees, that is from three to six o'clock.
    if (running) {
        const long b = ask(control, "getbeat", 1);
        juce::Path arc;
        arc.addCentredArc(cx, cy, r, r, 0.0f, static_cast<float>(b - 1) * step, static_cast<float>(b) * step, true);
        g.setColour(off);
        g.strokePath(arc, juce::PathStrokeType(3.5f));
    }
    // Spokes in the background colour cut the ring into n segments, so they come after the ring
    // and the arc. They reach 24 from the centre, past the ring's outer edge at 9.5 + 1.75 =
    // 11.25, and would cross the icon if drawn after it.
    g.setColour(getBackgroundColor());
    for (long i = 0; i < n; ++i) {
        const float a = static_cast<float>(i) * step;
        g.drawLine(cx, cy, cx + 24.0f * std::sin(a), cy - 24.0f * std::cos(a), 1.5f);
    }
    g.setColour(off);
    // The icon shows what a click will do: two bars to pause, a triangle to play.
    if (running) {
        g.fillRect(x0 + 5.5f, y0 + 5.5f, 2.5f, 8.0f);
        g.fillRect(x0 + 11.0f, y0 + 5.5f, 2.5f, 8.0f);
    } else {
        juce::Path play;
        play.addTriangle(x0 + 7.0f, y0 + 5.5f, x0 + 14.0f, y0 + 9.5f, x0 + 7.0f, y0 + 13.5f);
        g.fillPath(play);
    }
}

void ToolbarTransportComponent::mouseDown(const juce::MouseEvent &e)
{
    if (e.mods.isCtrlDown() || e.mods.isAltDown() || e.mods.isRightButtonDown())
        return;
    // Asked afresh, so the click turns over the transport's real state even if it changed since
    // the last paint.
    const long state = ask(control, "getstate", 0);
    // The number travels in the pointer argument itself, and transport_setstate receives it as n.
    if (control && zgetfn(control, sym("setstate")))
        object_method(control, sym("setstate"), reinterpret_cast<void *>(static_cast<t_ptr_int>(state ? 0 : 1)));
    // transport_notify ignores a pause, so this repaint shows it without waiting for the clock's
    // next wake.
    repaint();
}
