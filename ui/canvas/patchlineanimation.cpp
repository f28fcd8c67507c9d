// Cords in motion: the spring of every cord into its new shape when the
// curved-cords preference changes, the slide and wiggle of a cord's free
// end onto the inlet (or outlet) that takes it, and the retraction of an
// abandoned cord's free end before the cord goes. The connection motions
// are tasks of the patcher's animator on a small record the cord keeps;
// "completeconnection" plugs a cord in. Main thread only.
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/clock.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/translate.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchereditor.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systimer.h"
#include "patcher/drawinghooks.h"
#include "ui/canvas/patchlinepaint.h"
#include "ui/canvas/patchlinepath.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace {

// ---- The curved-setting animator ----------------------------------------------------------

constexpr double kCurveTickMs = 33;

// One instance serves all cords. The clock advances the progress and the qelem redraws, so several
// ticks before a redraw cost one pass over the patchers. A start of 0 means idle, which the
// duration query and the tick both rely on.
struct t_curveanimator {
    t_object ob;
    t_clock *clock;
    t_qelem *repaint;
    double start;     // ms, 0 while idle
    double duration;  // ms
    double progress;  // 0..1
};

t_curveanimator *s_curveanimator = nullptr;

long redraw_cord(t_object *cord, void *)
{
    // The cached path goes before the change is announced, so a repaint that follows builds the
    // new shape instead of drawing the old one.
    jpatchline_freepath(reinterpret_cast<t_jpatchline *>(cord));
    jpatchline_notifychanged(reinterpret_cast<t_jpatchline *>(cord));
    return 0;
}

long redraw_cords_of(t_object *patcher, void *)
{
    for (t_object *l = jpatcher_get_firstline(patcher); l; l = jpatchline_get_nextline(l))
        redraw_cord(l, nullptr);
    return 0;
}

void curveanimator_repaint(t_curveanimator *)
{
    patcher_eachdo(classbuild_callback<redraw_cords_of, long, t_object *, void *>(), nullptr);
}

// Turns elapsed time into progress and arms itself again while time is left: 250 ms into a 1000 ms
// change gives 0.25 and another tick 33 ms later. Past the duration, or if the time has run
// backwards, it settles at progress 1 with start 0 and arms no further tick.
void curveanimator_tick(t_curveanimator *x)
{
    const double elapsed = systimer_gettime() - x->start;
    if (x->start > 0 && elapsed >= 0 && elapsed < x->duration) {
        x->progress = elapsed / x->duration;
        clock_fdelay(x->clock, kCurveTickMs);
    } else {
        x->progress = 1;
        x->start = 0;
    }
    // Published before the redraw is queued, since the path building reads these values. The last
    // tick comes through here too, so the cords are redrawn once more in their resting shape.
    jpatchline_setcurveanimation(x->start, x->progress);
    qelem_set(x->repaint);
}

void *curveanimator_new(t_symbol *, long, t_atom *)
{
    t_kivclass *c = class_findbyname(gensym("nobox"), gensym("jpatchlineanimator"));
    auto *x = c ? static_cast<t_curveanimator *>(object_alloc(c)) : nullptr;
    if (!x)
        return nullptr;
    x->clock = clock_new_typed<curveanimator_tick>(x);
    x->repaint = qelem_new_typed<curveanimator_repaint>(x);
    x->start = 0;
    x->duration = 0;
    x->progress = 1;
    return x;
}

void curveanimator_free(t_curveanimator *x)
{
    object_free(x->clock);
    qelem_free(x->repaint);
}

// Made on first use. The class is registered once through the static, while a failed creation
// leaves the pointer null, so the next call tries again without registering twice.
t_curveanimator *curveanimator()
{
    if (s_curveanimator)
        return s_curveanimator;
    static const bool registered = [] {
        auto b = classbuild<t_curveanimator>::make<curveanimator_new, curveanimator_free>("jpatchlineanimator");
        b.registerclass("nobox");
        return true;
    }();
    (void)registered;
    s_curveanimator =
        static_cast<t_curveanimator *>(object_new_typed(gensym("nobox"), gensym("jpatchlineanimator"), 0, nullptr));
    return s_curveanimator;
}

bool in_context(t_atom_long kind)
{
    const t_eventcontext *c = eventcontext_get();
    return c && c->kind == kind;
}

bool shift_held() { return juce::ModifierKeys::currentModifiers.isShiftDown(); }

// ---- Connection animations ----------------------------------------------------------------

t_object *animator_of(t_object *cord)
{
    t_jpatchline_drawinfo info{};
    return jpatchline_getdrawinfo(cord, &info) && info.patcher ? jpatcheranimator_get(info.patcher) : nullptr;
}

// Stops the cord's motion and drops its record. The tasks go first because they carry the record's
// address, and setting null then frees it.
void cancel_record(t_object *cord)
{
    if (!jpatchline_getanimation(cord))
        return;
    if (t_object *animator = animator_of(cord))
        jpatcheranimator_canceltasks(animator, cord);
    jpatchline_setanimation(cord, nullptr);
}

// Starts a motion: older tasks of the cord are cancelled before their record is replaced and
// freed. The cord owns the new block, which begins zeroed, so callers fill in just the fields that
// differ from 0. Null means no memory and no task.
t_patchline_animation *new_record(t_object *cord, t_object *animator, double ms)
{
    jpatcheranimator_canceltasks(animator, cord);
    auto *a = reinterpret_cast<t_patchline_animation *>(sysmem_newptrclear(sizeof(t_patchline_animation)));
    if (!a)
        return nullptr;
    jpatchline_setanimation(cord, a);
    jpatcheranimator_addtask(animator, cord, a, ms);
    return a;
}

double squared_distance(const t_pt &a, double x, double y) { return (a.x - x) * (a.x - x) + (a.y - y) * (a.y - y); }

// A step of a connection motion, called by the patcher's animator. The data must be the record the
// cord holds now, so a step meant for a replaced record is ignored.
void animate_method(t_object *cord, void *data, long finished, double value)
{
    t_patchline_animation *a = jpatchline_getanimation(cord);
    if (!a || a != data)
        return;
    a->position = value;
    if (finished) {
        // Copied out first, because the next line frees the record.
        const bool retract = a->retract;
        jpatchline_setanimation(cord, nullptr);
        // A retraction ends with the cord itself freed, so nothing may touch it afterwards, the
        // redraw below included.
        if (retract) {
            object_free(cord);
            return;
        }
    }
    redraw_cord(cord, nullptr);
}

void cancelanimations_method(t_object *cord) { cancel_record(cord); }

t_kiv_err completeconnection_method(t_object *cord, t_object *box, t_ptr_int number)
{
    // Connections made outside a user interface event get 0 ms and so plug in without motion.
    const double ms = in_context(EVENTCONTEXT_KIND_UI) ? static_cast<double>(preferences_getlong("wiggletime")) : 0;
    return jpatchline_completeconnection_animated(cord, box, static_cast<long>(number), ms);
}

}  // namespace

void jpatchline_animatecurved(long on)
{
    KIV_ASSERT_MAIN_THREAD();
    const double ms = shift_held() ? 2500 : on ? 1000 : 500;
    t_curveanimator *x = curveanimator();
    // Set before the early return, so the setting takes effect at startup or without an animator,
    // just without the motion.
    jpatchline_setcurved(on);
    if (!x || in_context(EVENTCONTEXT_KIND_STARTUP))
        return;
    x->start = systimer_gettime();
    x->progress = 0;
    x->duration = ms;
    jpatchline_setcurveanimation(x->start, x->progress);
    // The first tick comes as soon as the clock can run, and the later ones follow from the tick
    // itself.
    clock_fdelay(x->clock, 0);
}

double jpatchline_curveanimationduration()
{
    return s_curveanimator && s_curveanimator->start > 0 ? s_curveanimator->duration : 0;
}

// Gives the open end to the box, checks both ends, plugs the cord in and then, if a free end was
// brought there, starts its motion. With ms at 0 the same connection is made at once. The result
// is that of the plugging, whether or not a motion starts.
t_kiv_err jpatchline_completeconnection_animated(t_object *cord, t_object *box, long number, double ms)
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatchline_drawinfo info{};
    if (!jpatchline_getdrawinfo(cord, &info))
        return KIV_ERR_GENERIC;
    auto *line = reinterpret_cast<t_jpatchline *>(cord);
    if (info.connected) {
        error("jpatchline_completeconnection: connection already completed.");
        return KIV_ERR_GENERIC;
    }
    t_pt from{};
    bool endMoves = false, startMoves = false;
    // A cord that names both its ends already (one read from a document)
    // keeps them and its midpoints: only an open end takes the box.
    if (box && !(info.box1 && info.box2)) {
        // The free end's place is read before the box takes it, because afterwards the same call
        // answers with the place at the box. The motion starts from the old place.
        if (info.box1) {
            jpatchline_getendpoint(line, &from.x, &from.y);
            if (info.nummidpoints > 0)
                jpatchline_removesegment(line, -1);
            endMoves = true;
        } else {
            jpatchline_getstartpoint(line, &from.x, &from.y);
            if (info.nummidpoints > 0)
                jpatchline_removesegment(line, 0);
            startMoves = true;
        }
        jpatchline_setopenend(cord, box, number);
        // Read again, since the checks below need the box and number just set.
        jpatchline_getdrawinfo(cord, &info);
    }
    if (!info.box1 || !info.box2) {
        error("jpatchline_completeeconnection: not enough information.");
        return KIV_ERR_GENERIC;
    }
    t_jbox *dst = reinterpret_cast<t_jbox *>(info.box2);
    // Inlets count from 0: a box with 2 takes 0 and 1 and refuses 2. A bogus box skips the check.
    if (!jbox_get_bogus(dst) && (info.inletnum < 0 || info.inletnum >= jbox_numinlets(dst))) {
        object_error(jbox_get_object(info.box2), "%s", str_tr("patchcord inlet out of range: deleting patchcord"));
        return KIV_ERR_GENERIC;
    }
    const t_kiv_err result = jpatchline_plugin(line);
    // The slide and wiggle answer a hand that brought a free end to a box.
    // A cord that already named both its ends (restored by undo or redo,
    // pasted, read from a document) was not drawn by anyone: played on it,
    // the wiggle showed a straight cord bending as it came back.
    const bool drawn = startMoves || endMoves;
    t_object *animator = ms > 0 && drawn ? animator_of(cord) : nullptr;
    if (!animator) {
        cancel_record(cord);
        return result;
    }
    if (t_patchline_animation *a = new_record(cord, animator, ms)) {
        a->from = from;
        a->startmoves = startMoves;
        a->endmoves = endMoves;
        double x = 0, y = 0;
        if (endMoves)
            jpatchline_getendpoint(line, &x, &y);
        else
            jpatchline_getstartpoint(line, &x, &y);
        // Compared squared, so 100 means 10 canvas units: an end that moved by 12 and 0 gives 144
        // and a split of 0.25, while 6 and 8 give exactly 100 and a split of 0.
        a->split = (endMoves || startMoves) && squared_distance(from, x, y) > 100 ? 0.25 : 0;
    }
    return result;
}

// Takes over the cord: it is freed here when no motion can run, else by the last animation step. A
// caller must not free it as well.
void jpatchline_free_animated(t_object *cord, double ms)
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatchline_drawinfo info{};
    if (!jpatchline_getdrawinfo(cord, &info))
        return;
    t_object *animator = ms > 0 ? animator_of(cord) : nullptr;
    if (!animator) {
        object_free(cord);
        return;
    }
    auto *line = reinterpret_cast<t_jpatchline *>(cord);
    t_pt from{};
    // A cord with a source box retracts its end, any other its start.
    const bool endMoves = info.box1 != nullptr;
    if (endMoves)
        jpatchline_getendpoint(line, &from.x, &from.y);
    else
        jpatchline_getstartpoint(line, &from.x, &from.y);
    if (info.nummidpoints > 0)
        jpatchline_removesegment(line, endMoves ? -1 : 0);
    t_patchline_animation *a = new_record(cord, animator, ms);
    // Without a record no step would ever free the cord, so it goes now.
    if (!a) {
        object_free(cord);
        return;
    }
    a->from = from;
    a->endmoves = endMoves;
    a->startmoves = !endMoves;
    a->split = 1;
    // This mark is what makes the last step free the cord.
    a->retract = 1;
    redraw_cord(cord, nullptr);
}

void patchlineanimation_register(t_kivclass *c)
{
    classbuild<t_object> b(c);
    b.addmethod<completeconnection_method, A_CANT>("completeconnection");
    // The patcher's animator calls "animate" at its own exact type.
    b.addmethod<animate_method, A_CANT>("animate");
    b.addmethod<cancelanimations_method, A_CANT>("cancelanimations");
}
