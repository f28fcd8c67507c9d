// The outputs: noteout, ctlout, polyout, bendout, pgmout and touchout send
// one kind of channel message each, built from their inlets; midiout sends
// raw bytes. Values go straight to the port's driver on the sending
// thread, clamped, never queued.
#include <algorithm>
#include <limits>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/inlet.h"
#include "kiv/symbol.h"
#include "objects/midi/midicommon.h"
#include "objects/midi/sysmidi.h"
#include "objects/stdobj.h"

namespace {

enum StdoutClass { NOTEOUT, CTLOUT, POLYOUT, BENDOUT, PGMOUT, TOUCHOUT, STDOUT_CLASSES };

// What distinguishes the six: the message's status, its length, whether
// the left inlet's value is its last byte, the extra inlets and their help
// texts, left to right.
struct StdoutForm {
    const char *name;
    unsigned char base;
    unsigned char bytecount;
    char valuelast;
    short extrainlets;
    const char *texts[3];
};

constexpr StdoutForm kForms[STDOUT_CLASSES] = {
    {"noteout", 0x90, 3, 0, 2, {" Pitch", " Velocity (0 for Note-off)", " MIDI Channel"}},
    {"ctlout", 0xB0, 3, 1, 2, {" Controller Value", " Controller Number", " MIDI Channel"}},
    {"polyout", 0xA0, 3, 1, 2, {" Key Pressure", " Key Number", " MIDI Channel"}},
    {"bendout", 0xE0, 3, 1, 1, {" Pitch Bend Amount", " MIDI Channel", nullptr}},
    {"pgmout", 0xC0, 2, 0, 1, {" Program Change", " MIDI Channel", nullptr}},
    {"touchout", 0xD0, 2, 0, 1, {" After Touch", " MIDI Channel", nullptr}},
};

struct t_stdmidiout {
    t_midicommon c;
    short status;  // base + (channel - 1) mod 16
    short data;    // the byte kept from the middle inlet or the arguments
    unsigned char base;
    unsigned char bytecount;
    char valuelast;
};

struct t_midiout {
    t_midicommon c;
};

// Written at registration on the main thread.
struct StdoutState {
    t_kivclass *classes[STDOUT_CLASSES] = {};
    t_kivclass *midiout = nullptr;
};

StdoutState s_stdout;

short clamp_byte(t_atom_long v) { return static_cast<short>(std::clamp<t_atom_long>(v, 0, 127)); }

// ---- The channel ---------------------------------------------------------------------------------

// The channel, 1 to the output channel count, and the status it gives; an
// output that follows its channel moves to the channel's port.
void stdout_setchannel(t_stdmidiout *x, t_atom_long n)
{
    t_atom_long channel = n < 2 ? 1 : std::min<t_atom_long>(n, sysmidi_outchans());
    x->c.channel = channel;
    x->status = static_cast<short>(x->base + (channel - 1) % 16);
    if (midicommon_followschannel(&x->c))
        x->c.port = midicommon_channelport(channel);
}

void stdout_chan(t_stdmidiout *x, t_atom_long n) { stdout_setchannel(x, n); }

void stdout_data(t_stdmidiout *x, t_atom_long n) { x->data = clamp_byte(n); }

// ---- Creation -------------------------------------------------------------------------------------

t_stdmidiout *stdout_setup(StdoutClass k, t_atom_long portid, t_atom_long channel, long abbrev, long found)
{
    auto *x = static_cast<t_stdmidiout *>(object_alloc(s_stdout.classes[k]));
    if (!x)
        return nullptr;
    const StdoutForm &form = kForms[k];
    if (!midicommon_setup(&x->c, portid, channel, abbrev, found, 0)) {
        object_free(x);
        return nullptr;
    }
    x->bytecount = form.bytecount;
    x->base = form.base;
    x->valuelast = form.valuelast;
    x->data = 0;
    // Made right to left: the channel inlet is the rightmost.
    intin(x, form.extrainlets);
    if (form.extrainlets == 2)
        intin(x, 1);
    stdout_setchannel(x, channel);
    return x;
}

void *xnoteout_new(t_atom_long portid, t_atom_long n1, t_atom_long, long, long abbrev, long found)
{
    return stdout_setup(NOTEOUT, portid, n1, abbrev, found);
}

// ctlout and polyout: a data byte (controller or key), then the channel.
void *xctlout_new(t_atom_long portid, t_atom_long n1, t_atom_long n2, long count, long abbrev, long found)
{
    t_stdmidiout *x = stdout_setup(CTLOUT, portid, n2, abbrev, found);
    if (x)
        x->data = count == 0 ? 1 : clamp_byte(n1);
    return x;
}

void *xpolyout_new(t_atom_long portid, t_atom_long n1, t_atom_long n2, long, long abbrev, long found)
{
    t_stdmidiout *x = stdout_setup(POLYOUT, portid, n2, abbrev, found);
    if (x)
        x->data = clamp_byte(n1);
    return x;
}

void *xbendout_new(t_atom_long portid, t_atom_long n1, t_atom_long, long, long abbrev, long found)
{
    return stdout_setup(BENDOUT, portid, n1, abbrev, found);
}

void *xpgmout_new(t_atom_long portid, t_atom_long n1, t_atom_long, long, long abbrev, long found)
{
    return stdout_setup(PGMOUT, portid, n1, abbrev, found);
}

void *xtouchout_new(t_atom_long portid, t_atom_long n1, t_atom_long, long, long abbrev, long found)
{
    return stdout_setup(TOUCHOUT, portid, n1, abbrev, found);
}

void *noteout_new(t_symbol *, long ac, t_atom *av) { return getmidiargs(xnoteout_new, 0, "noteout", ac, av); }
void *ctlout_new(t_symbol *, long ac, t_atom *av) { return getmidiargs(xctlout_new, 0, "ctlout", ac, av); }
void *polyout_new(t_symbol *, long ac, t_atom *av) { return getmidiargs(xpolyout_new, 0, "polyout", ac, av); }
void *bendout_new(t_symbol *, long ac, t_atom *av) { return getmidiargs(xbendout_new, 0, "bendout", ac, av); }
void *pgmout_new(t_symbol *, long ac, t_atom *av) { return getmidiargs(xpgmout_new, 0, "pgmout", ac, av); }
void *touchout_new(t_symbol *, long ac, t_atom *av) { return getmidiargs(xtouchout_new, 0, "touchout", ac, av); }

void stdout_free(t_stdmidiout *x) { midicommon_free(&x->c); }

// ---- Sending ---------------------------------------------------------------------------------------

void stdout_int(t_stdmidiout *x, t_atom_long n)
{
    t_midiportinfo *port = midicommon_sendport(&x->c, true);
    if (!port)
        return;
    short value = clamp_byte(n);
    if (x->valuelast)
        sysmidi_sendbytes(port, x->bytecount, x->status, x->data, value);
    else
        sysmidi_sendbytes(port, x->bytecount, x->status, value, x->data);
}

void stdout_float(t_stdmidiout *x, double f) { stdout_int(x, stdobj_truncate(f)); }

// Programs count from 1 in a patch and from 0 on the wire.
void pgmout_int(t_stdmidiout *x, t_atom_long n)
{
    stdout_int(x, n == std::numeric_limits<t_atom_long>::min() ? n : n - 1);
}

void pgmout_float(t_stdmidiout *x, double f) { pgmout_int(x, stdobj_truncate(f)); }

// The same text for an inlet and an outlet of an index.
template <StdoutClass K>
void stdout_assist(t_stdmidiout *, void *, long kind, long index, char *text)
{
    if ((kind != STDOBJ_ASSIST_INLET && kind != STDOBJ_ASSIST_OUTLET) || index < 0 || index > 2)
        return;
    if (const char *t = kForms[K].texts[index])
        stdobj_assist(text, "%s", t);
}

template <StdoutClass K, auto New>
void stdout_initclass()
{
    auto b = classbuild<t_stdmidiout>::make<New, stdout_free>(kForms[K].name);
    if (!b.klass())
        return;
    midicommon_addmethods(b.klass(), 0);
    if constexpr (K == PGMOUT) {
        b.template addmethod<pgmout_int>("int");
        b.template addmethod<pgmout_float>("float");
    } else {
        b.template addmethod<stdout_int>("int");
        b.template addmethod<stdout_float>("float");
    }
    if constexpr (kForms[K].extrainlets == 2) {
        b.template addmethod<stdout_data>("in1");
        b.template addmethod<stdout_chan>("in2");
    } else {
        b.template addmethod<stdout_chan>("in1");
    }
    b.template addmethod<stdinletinfo, A_CANT>("inletinfo");
    b.template addmethod<stdout_assist<K>, A_CANT>("assist");
    b.registerclass("box");
    s_stdout.classes[K] = b.klass();
}

// ---- midiout ------------------------------------------------------------------------------------------

void *xmidiout_new(t_atom_long portid, t_atom_long n1, t_atom_long, long, long abbrev, long found)
{
    auto *x = static_cast<t_midiout *>(object_alloc(s_stdout.midiout));
    if (x && !midicommon_setup(&x->c, portid, n1, abbrev, found, 0)) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void *midiout_new(t_symbol *, long ac, t_atom *av) { return getmidiargs(xmidiout_new, 0, "midiout", ac, av); }

void midiout_free(t_midiout *x) { midicommon_free(&x->c); }

// One byte as it is: what a driver does with a value outside 0 to 255 is
// the driver's (ours drop it).
void midiout_int(t_midiout *x, t_atom_long n)
{
    if (t_midiportinfo *port = midicommon_sendport(&x->c, false))
        sysmidi_sendbytes(port, 1, static_cast<long>(n), 0, 0);
}

void midiout_list(t_midiout *x, t_symbol *, long ac, t_atom *av)
{
    for (long i = 0; av && i < ac; ++i)
        if (atom_gettype(av + i) == A_LONG)
            midiout_int(x, atom_getlong(av + i));
}

void midiout_info(t_midiout *)
{
    if (sysmidi_hasdriver())
        sysmidi_listinfo();
}

void midiout_assist(t_midiout *, void *, long kind, long index, char *text)
{
    if (kind == STDOBJ_ASSIST_INLET || kind == STDOBJ_ASSIST_OUTLET)
        stdobj_assist_pick(text, STDOBJ_ASSIST_INLET, index, {" Raw MIDI Messages"}, {});
}

}  // namespace

void noteout_initclass() { stdout_initclass<NOTEOUT, noteout_new>(); }
void ctlout_initclass() { stdout_initclass<CTLOUT, ctlout_new>(); }
void polyout_initclass() { stdout_initclass<POLYOUT, polyout_new>(); }
void bendout_initclass() { stdout_initclass<BENDOUT, bendout_new>(); }
void pgmout_initclass() { stdout_initclass<PGMOUT, pgmout_new>(); }
void touchout_initclass() { stdout_initclass<TOUCHOUT, touchout_new>(); }

void midiout_initclass()
{
    auto b = classbuild<t_midiout>::make<midiout_new, midiout_free>("midiout");
    if (!b.klass())
        return;
    midicommon_addmethods(b.klass(), 0);
    b.addmethod<midiout_int>("int");
    b.addmethod<midiout_list>("list");
    b.addmethod<stdfloat>("float");
    b.addmethod<midiout_info, A_CANT>("info");
    b.addmethod<midiout_assist, A_CANT>("assist");
    b.registerclass("box");
    s_stdout.midiout = b.klass();
}
