// The built-in classes' start-up step: every standard object class is
// registered here, in one fixed order, through its family's set-up
// function. A family not built yet keeps its place with no function, so
// the order stays whole as families arrive.
//
// Most families are only ever reached by name, so their classes register
// when one of their names is first asked for (class_defer_build); run all
// at once, they register in the table's order. A family stays at start-up
// when its set-up does more than register classes that something may need
// before any of its names is asked for: "kivpcre" (the kernel's regular
// expressions; main thread only), "through" (the relays every send,
// receive, value and MIDI input makes reach its class directly). "dict"
// waits too: its editor comes through its class-registration hook, which
// runs whenever the class registers. Two families are split: the operators' class-name table
// entries (main thread only) and the MIDI relays and dispatcher's hooks
// stay at start-up, their classes wait.
#include "objects/internals.h"
#include "objects/legacy.h"

#include "kernel/host.h"
#include "objects/dict/dictobj.h"
#include "objects/expr/expr.h"
#include "objects/midi/midicommon.h"
#include "objects/through.h"
#include "kiv/regexp.h"
#include "kiv/symbol.h"

#include <atomic>
#include <cstring>

namespace {

// The registration order. Each place registers its classes once.
const internals_step kSteps[] = {
    {"abs", abs_initclass},
    {"accum", accum_initclass},
    {"active", active_initclass},
    {"bag", bag_initclass},
    {"bangbang", bangbang_initclass},
    {"change", change_initclass},
    {"closebang", closebang_initclass},
    {"dict", dictobj_initclass},
    {"error", error_initclass},
    {"expr", expr_initclass},
    {"freebang", freebang_initclass},
    {"gate", gate_initclass},
    {"grab", grab_initclass},
    {"if", ifthen_initclass},
    {"int", integer_initclass},
    {"kivpcre", kivpcre_init},
    {"operators", obj2_init},
    {"pack", pack_initclass},
    {"print", print_initclass},
    {"random", random_initclass},
    {"receive", receive_initclass},
    {"route", route_initclass},
    {"savebang", savebang_initclass},
    {"select", select_initclass},
    {"send", send_initclass},
    {"stripnote", stripnote_initclass},
    {"switch", switch_initclass},
    {"through", through_initclass},
    {"trigger", trigger_initclass},
    {"unpack", unpack_initclass},
    {"value", value_initclass},
    {"midi", kiv_internals_midi_init},
    {"seq", midiseq_initclass},
};

constexpr long kStepCount = static_cast<long>(sizeof kSteps / sizeof kSteps[0]);

// Written once by the start-up step on the main thread.
struct InternalsState {
    bool done = false;
    long ran[kStepCount] = {};
    long rancount = 0;
};

InternalsState s_internals;

// An if object holds an expr object made with expr's class directly: expr's
// classes register first.
void ifthen_after_expr()
{
    class_deferred_run_name(gensym("box"), gensym("expr"), false);
    ifthen_initclass();
}

#include "objects/internals_names.inc"

constexpr long kDeferredCount = static_cast<long>(sizeof kDeferred / sizeof kDeferred[0]);

// The deferral of the place. The places come in the table's order and the
// deferrals list them in that order too, so the one after the last found
// is tried first (*next moves past a hit); any other order is still found.
const internals_deferred *deferral_of(const char *place, long *next)
{
    if (*next < kDeferredCount && std::strcmp(kDeferred[*next].place, place) == 0)
        return &kDeferred[(*next)++];
    for (const internals_deferred &d : kDeferred)
        if (std::strcmp(d.place, place) == 0)
            return &d;
    return nullptr;
}

}  // namespace

void kiv_internals_init()
{
    if (s_internals.done)
        return;
    s_internals.done = true;
    long next = 0;
    for (long i = 0; i < kStepCount; ++i) {
        if (!kSteps[i].init)
            continue;
        if (const internals_deferred *d = deferral_of(kSteps[i].name, &next)) {
            if (d->eager)
                d->eager();
            class_defer_build(d->place, d->names, d->count, d->classes);
        } else {
            kSteps[i].init();
        }
        s_internals.ran[s_internals.rancount++] = i;
    }
}

const internals_step *kiv_internals_steps(long *count)
{
    if (count)
        *count = kStepCount;
    return kSteps;
}

const long *kiv_internals_ran(long *count)
{
    // Asked what ran: every place has, its classes registered.
    for (const internals_deferred &d : kDeferred)
        if (d.count > 0)
            class_deferred_run_name(gensym(d.names[0].name_space), gensym(d.names[0].name), false);
    if (count)
        *count = s_internals.rancount;
    return s_internals.ran;
}

const internals_deferred *kiv_internals_deferred(long *count)
{
    if (count)
        *count = kDeferredCount;
    return kDeferred;
}

namespace {

// The MIDI classes in their order.
const internals_step kMidiSteps[] = {
    {"bendin", bendin_initclass},
    {"bendout", bendout_initclass},
    {"ctlin", ctlin_initclass},
    {"ctlout", ctlout_initclass},
    {"midiformat", midiformat_initclass},
    {"midiin", midiin_initclass},
    {"notein", notein_initclass},
    {"noteout", noteout_initclass},
    {"midiout", midiout_initclass},
    {"midiparse", midiparse_initclass},
    {"pgmin", pgmin_initclass},
    {"pgmout", pgmout_initclass},
    {"polyin", polyin_initclass},
    {"polyout", polyout_initclass},
    {"rtin", rtin_initclass},
    {"sysexin", sysexin_initclass},
    {"touchin", touchin_initclass},
    {"touchout", touchout_initclass},
};

}  // namespace

void kiv_internals_midi_init()
{
    kiv_internals_midi_classes();
    kiv_internals_midi_hooks();
}

void kiv_internals_midi_classes()
{
    static std::atomic<bool> done{false};
    if (done.exchange(true))
        return;
    for (const internals_step &step : kMidiSteps)
        if (step.init)
            step.init();
}

// The hooks go in once the relays they send to exist.
void kiv_internals_midi_hooks()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    stdin_addrelays();
    midiin_addrelays();
    sched_set_midiin_sendinput_method(midiin_sendinput);
    sched_set_stdin_sendinput_method(stdin_sendinput);
    sched_set_stdin_handlemapping_method(stdin_handlemapping);
}

// The classes registered right after the table, in the same step: the
// keyboard's and the legacy words'.
void kiv_internals_late_init()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    key_initclass();
    keyup_initclass();
    legacy_words_init();
    pcontrol_initclass();
}

void internals_initclass()
{
    kiv_internals_init();
    kiv_internals_late_init();
}

// After the kernel, the plug-in part and the patcher layer: the classes
// stand, or wait for their first use, before any start-up folder or
// patcher names them.
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_OBJECTS, internals_initclass);
