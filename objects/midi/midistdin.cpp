// The channel-message inputs: notein, ctlin, polyin, bendin, pgmin and
// touchin. Each hears one kind of channel message through its class's
// relay, tests its port, number and channel, and sends channel, number and
// value from right to left. The dispatcher's channel and mapping hooks are
// here too.
#include <algorithm>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/kivcore.h"
#include "kiv/atom.h"
#include "kiv/eventcontext.h"
#include "kiv/inlet.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "objects/midi/midicommon.h"
#include "objects/midi/sysmidi.h"
#include "objects/stdobj.h"

namespace {

enum StdinClass { NOTEIN, CTLIN, POLYIN, BENDIN, PGMIN, TOUCHIN, STDIN_CLASSES };

constexpr const char *kNames[STDIN_CLASSES] = {"notein", "ctlin", "polyin", "bendin", "pgmin", "touchin"};

// The run-mode bits under which the parameter mappings hear MIDI.
constexpr long kTargetMapping = 0x3;

// The kind an event context of an incoming MIDI message has.
constexpr t_atom_long kEventMidi = 7;

struct t_stdmidiin {
    t_midicommon c;
    void *valueout;
    void *numberout;  // null when the object takes one number alone (and for bendin, pgmin, touchin)
    void *chanout;    // null with a fixed channel
    char numberfirst;
    t_atom_long fixednumber;  // -1: every number
    t_atom_long valueadd;     // pgmin counts programs from 1
};

// Made at registration, the relays kept for the whole run; written on the
// main thread before the hooks are installed.
struct StdinState {
    t_kivclass *classes[STDIN_CLASSES] = {};
    t_through *relays[STDIN_CLASSES] = {};
    t_symbol *input = nullptr;
};

StdinState s_stdin;

// ---- Creation -------------------------------------------------------------------------------------

bool fixed_channel(t_atom_long n) { return n >= 1 && n <= sysmidi_inchans(); }

// ctlin's controller (and polyin's key): 1 to 127 itself, 0 when a number
// was given, 128 as 0; anything else lets every number pass.
t_atom_long fixed_number(t_atom_long n, long count)
{
    if (n >= 1 && n <= 127)
        return n;
    if ((n == 0 && count >= 1) || n == 128)
        return 0;
    return -1;
}

t_stdmidiin *stdin_make(StdinClass k, t_atom_long portid, t_atom_long channel, long abbrev, long found)
{
    auto *x = static_cast<t_stdmidiin *>(object_alloc(s_stdin.classes[k]));
    if (!x)
        return nullptr;
    x->fixednumber = -1;
    if (midicommon_setup(&x->c, portid, channel, abbrev, found, 1))
        return x;
    object_free(x);
    return nullptr;
}

// Outlets right to left: channel (when open), number, value.
void stdin_outlets(t_stdmidiin *x, bool channelopen, bool number)
{
    if (channelopen)
        x->chanout = intout(x);
    if (number)
        x->numberout = intout(x);
    x->valueout = intout(x);
}

void *xnotein_new(t_atom_long portid, t_atom_long n1, t_atom_long, long, long abbrev, long found)
{
    t_stdmidiin *x = stdin_make(NOTEIN, portid, n1, abbrev, found);
    if (x)
        stdin_outlets(x, !fixed_channel(n1), true);
    return x;
}

// bendin, pgmin and touchin: the first number is the channel.
void *onevalue_new(StdinClass k, t_atom_long portid, t_atom_long n1, long abbrev, long found)
{
    t_stdmidiin *x = stdin_make(k, portid, n1, abbrev, found);
    if (!x)
        return nullptr;
    x->valueadd = k == PGMIN ? 1 : 0;
    stdin_outlets(x, !fixed_channel(n1), false);
    return x;
}

void *xbendin_new(t_atom_long portid, t_atom_long n1, t_atom_long, long, long abbrev, long found)
{
    return onevalue_new(BENDIN, portid, n1, abbrev, found);
}

void *xpgmin_new(t_atom_long portid, t_atom_long n1, t_atom_long, long, long abbrev, long found)
{
    return onevalue_new(PGMIN, portid, n1, abbrev, found);
}

void *xtouchin_new(t_atom_long portid, t_atom_long n1, t_atom_long, long, long abbrev, long found)
{
    return onevalue_new(TOUCHIN, portid, n1, abbrev, found);
}

// ctlin and polyin: a number (controller or key), then the channel.
void *numberfirst_new(StdinClass k, t_atom_long portid, t_atom_long number, t_atom_long channel, long abbrev,
                      long found)
{
    t_stdmidiin *x = stdin_make(k, portid, channel, abbrev, found);
    if (!x)
        return nullptr;
    x->numberfirst = 1;
    x->fixednumber = number;
    stdin_outlets(x, !fixed_channel(channel), number < 0);
    return x;
}

void *xctlin_new(t_atom_long portid, t_atom_long n1, t_atom_long n2, long count, long abbrev, long found)
{
    return numberfirst_new(CTLIN, portid, fixed_number(n1, count), n2, abbrev, found);
}

// After a port argument polyin's first number is its channel and every key
// passes.
void *xpolyin_new(t_atom_long portid, t_atom_long n1, t_atom_long n2, long count, long abbrev, long found)
{
    if (portid != 0)
        return numberfirst_new(POLYIN, portid, -1, n1, abbrev, found);
    return numberfirst_new(POLYIN, portid, fixed_number(n1, count), n2, abbrev, found);
}

void *notein_new(t_symbol *, long ac, t_atom *av) { return getmidiargs(xnotein_new, 1, "notein", ac, av); }
void *ctlin_new(t_symbol *, long ac, t_atom *av) { return getmidiargs(xctlin_new, 1, "ctlin", ac, av); }
void *polyin_new(t_symbol *, long ac, t_atom *av) { return getmidiargs(xpolyin_new, 1, "polyin", ac, av); }
void *bendin_new(t_symbol *, long ac, t_atom *av) { return getmidiargs(xbendin_new, 1, "bendin", ac, av); }
void *pgmin_new(t_symbol *, long ac, t_atom *av) { return getmidiargs(xpgmin_new, 1, "pgmin", ac, av); }
void *touchin_new(t_symbol *, long ac, t_atom *av) { return getmidiargs(xtouchin_new, 1, "touchin", ac, av); }

void stdin_free(t_stdmidiin *x) { midicommon_free(&x->c); }

// ---- Input --------------------------------------------------------------------------------------

// The channel of a message that passed the port test: sent from the channel
// outlet when there is one; else the message passes only on the object's
// channel, compared within the port when the object has one (whatever port
// it had when the channel was made absolute) and absolutely when it has
// none.
bool stdin_channel(t_stdmidiin *x, t_atom_long channel)
{
    if (x->chanout) {
        outlet_int(x->chanout, channel);
        return true;
    }
    t_atom_long own = x->c.channel;
    if (x->c.port)
        own = ((own - 1) % 16 + 16) % 16 + 1;
    return channel == own;
}

void stdin_input1(t_stdmidiin *x, t_midiportinfo *port, t_atom_long value, t_atom_long channel)
{
    if (!midicommon_take(&x->c, port, &channel) || !stdin_channel(x, channel))
        return;
    outlet_int(x->valueout, value + x->valueadd);
}

void stdin_input2(t_stdmidiin *x, t_midiportinfo *port, t_atom_long first, t_atom_long second, t_atom_long channel)
{
    if (!midicommon_take(&x->c, port, &channel))
        return;
    if (x->fixednumber >= 0) {
        if (first != x->fixednumber || !stdin_channel(x, channel))
            return;
        outlet_int(x->valueout, second);
        return;
    }
    if (!stdin_channel(x, channel))
        return;
    // ctlin and polyin: number, then value; notein: velocity, then pitch.
    outlet_int(x->numberout, x->numberfirst ? first : second);
    outlet_int(x->valueout, x->numberfirst ? second : first);
}

void stdin_input(t_stdmidiin *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 3 || !av)
        return;
    eventcontext_begin(kEventMidi, 0, 0, &x->c.ob);
    auto *port = static_cast<t_midiportinfo *>(atom_getobj(av));
    if (ac == 3)
        stdin_input1(x, port, atom_getlong(av + 1), atom_getlong(av + 2));
    else
        stdin_input2(x, port, atom_getlong(av + 1), atom_getlong(av + 2), atom_getlong(av + 3));
    eventcontext_end();
}

// A value from 0 up fixes the controller (127 at most); a negative one lets
// every controller pass again, when the object has the outlet to tell them.
void ctlin_set(t_stdmidiin *x, t_atom_long n)
{
    if (n >= 0)
        x->fixednumber = std::min<t_atom_long>(n, 127);
    else if (x->numberout)
        x->fixednumber = -1;
}

// ---- Help texts ------------------------------------------------------------------------------------

const char *kInletText = " port Message Sets MIDI Input Port/Device";

// The outlet texts of each class, left to right; the second outlet of ctlin
// and polyin is the channel's when they take one number alone.
const char *const kOutletTexts[STDIN_CLASSES][3] = {
    {" Pitch", " Velocity", " MIDI Channel"},
    {" Controller Value", " Controller Number", " MIDI Channel"},
    {" Key Pressure", " Key Number", " MIDI Channel"},
    {" Pitch Bend Amount", " MIDI Channel", nullptr},
    {" Program Change", " MIDI Channel", nullptr},
    {" After Touch", " MIDI Channel", nullptr},
};

template <StdinClass K>
void stdin_assist(t_stdmidiin *x, void *, long kind, long index, char *text)
{
    if (kind == STDOBJ_ASSIST_INLET) {
        if (index == 0)
            stdobj_assist(text, "%s", kInletText);
        return;
    }
    if (kind != STDOBJ_ASSIST_OUTLET || index < 0 || index > 2 || !kOutletTexts[K][index])
        return;
    const char *t = kOutletTexts[K][index];
    if (index == 1 && x->numberfirst && !x->numberout)
        t = " MIDI Channel";
    stdobj_assist(text, "%s", t);
}

// ---- Registration ----------------------------------------------------------------------------------

}  // namespace

void stdin_addrelays()
{
    if (s_stdin.input)
        return;
    s_stdin.input = gensym("input");
    for (int k = 0; k < STDIN_CLASSES; ++k)
        s_stdin.relays[k] = through_new(midicommon_getsymbol(kNames[k]));
}

namespace {

template <StdinClass K, auto New>
void stdin_initclass()
{
    auto b = classbuild<t_stdmidiin>::make<New, stdin_free>(kNames[K]);
    if (!b.klass())
        return;
    stdin_addrelays();
    midicommon_addmethods(b.klass(), 1);
    b.template addmethod<stdin_input>("input");
    b.template addmethod<stdin_input1, A_CANT>("input1");
    if constexpr (K == NOTEIN || K == CTLIN || K == POLYIN)
        b.template addmethod<stdin_input2, A_CANT>("input2");
    if constexpr (K == CTLIN)
        b.template addmethod<ctlin_set>("set");
    b.template addmethod<stdinletinfo, A_CANT>("inletinfo");
    b.template addmethod<stdin_assist<K>, A_CANT>("assist");
    b.registerclass("box");
    s_stdin.classes[K] = b.klass();
}

// The atoms of an incoming channel message: the port, its data, the
// absolute channel.
long stdin_atoms(t_atom *av, t_midiportinfo *port, t_atom_long channel, std::initializer_list<t_atom_long> data)
{
    long n = 0;
    atom_setobj(av + n++, port);
    for (t_atom_long d : data)
        atom_setlong(av + n++, d);
    atom_setlong(av + n++, channel);
    return n;
}

}  // namespace

void notein_initclass() { stdin_initclass<NOTEIN, notein_new>(); }
void ctlin_initclass() { stdin_initclass<CTLIN, ctlin_new>(); }
void polyin_initclass() { stdin_initclass<POLYIN, polyin_new>(); }
void bendin_initclass() { stdin_initclass<BENDIN, bendin_new>(); }
void pgmin_initclass() { stdin_initclass<PGMIN, pgmin_new>(); }
void touchin_initclass() { stdin_initclass<TOUCHIN, touchin_new>(); }

void stdin_sendinput(t_object *scheduler, t_atom_long *state, t_midiportinfo *port, unsigned char *data)
{
    if (!state || !port || !data)
        return;
    t_atom_long channel = state[1] + 1;
    t_atom av[4];
    long n = 0;
    StdinClass k = NOTEIN;
    switch (state[0]) {
    case 0:
        n = stdin_atoms(av, port, channel, {data[0], 0});
        break;
    case 1:
        n = stdin_atoms(av, port, channel, {data[0], data[1]});
        break;
    case 2:
        k = POLYIN;
        n = stdin_atoms(av, port, channel, {data[0], data[1]});
        break;
    case 3:
        k = CTLIN;
        n = stdin_atoms(av, port, channel, {data[0], data[1]});
        break;
    case 4:
        k = PGMIN;
        n = stdin_atoms(av, port, channel, {data[0]});
        break;
    case 5:
        k = TOUCHIN;
        n = stdin_atoms(av, port, channel, {data[0]});
        break;
    case 6:
        // The bend's most significant seven bits; the low byte is dropped.
        k = BENDIN;
        n = stdin_atoms(av, port, channel, {data[1]});
        break;
    default:
        return;
    }
    through_scheduler_sendit(s_stdin.relays[k], scheduler, nullptr, midicommon_stayflags(), s_stdin.input, n, av);
}

void stdin_handlemapping(t_atom_long *state, t_midiportinfo *port, unsigned char *data)
{
    if (!(g_kiv_target_flags & kTargetMapping) || !state || !port || !data || !port->mapping)
        return;
    t_atom_long kind = state[0];
    if (kind != 0 && kind != 1 && kind != 3 && kind != 6)
        return;
    t_midi_eventnotification event{static_cast<char>(kind), data[0], data[1], state[1], port->name, port->abbrev};
    kivcore_parameter_map_global_midievent(&event);
}
