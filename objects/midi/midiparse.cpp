// midiparse: splits a stream of MIDI bytes, one int at a time, into channel
// messages under a running status. Each complete message sends its channel,
// its value from the outlet of its kind, then the whole message as
// "midievent": in that order, not right to left. System and real-time
// status bytes become the running status too, so the data bytes after them
// are ignored until the next channel status byte.
#include <cstddef>
#include <cstdint>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "objects/midi/midiformat.h"
#include "objects/stdobj.h"

namespace {

// The outlets, left to right.
enum : int { OUT_NOTE, OUT_POLY, OUT_CONTROL, OUT_PROGRAM, OUT_PRESSURE, OUT_BEND, OUT_CHANNEL, OUT_EVENT, OUTLETS };

// Kinds of channel status: the high four bits less 8.
enum : uint64_t { KIND_NOTEOFF = 0, KIND_NOTEON, KIND_POLY, KIND_CONTROL, KIND_PROGRAM, KIND_PRESSURE, KIND_BEND };

struct t_midiparse {
    t_object ob;
    void *out[OUTLETS];
    t_atom_long status;  // the running status, -1 for none
    t_atom_long first;   // the data byte waiting for its second, -1 for none
    t_atom_long hires;
};

struct MidiparseState {
    t_kivclass *klass = nullptr;
};

MidiparseState s_midiparse;

void send_list(void *out, t_atom_long a, t_atom_long b)
{
    t_atom pair[2];
    atom_setlong(pair, a);
    atom_setlong(pair + 1, b);
    outlet_list(out, stdobj_syms().list, 2, pair);
}

void send_bend(t_midiparse *x, t_atom_long lsb, t_atom_long msb)
{
    t_atom_long value = msb * 128 + lsb - 8192;
    if (x->hires == MIDIBYTES_BEND_7BIT)
        outlet_int(x->out[OUT_BEND], msb);
    else if (x->hires == MIDIBYTES_BEND_14BIT)
        outlet_int(x->out[OUT_BEND], value);
    else
        outlet_float(x->out[OUT_BEND], static_cast<double>(value) * 0.0001220703125);
}

// A message of two data bytes is complete. The waiting byte is taken before
// anything is sent, so that a byte the outputs send back into this object
// starts a new message instead of completing this one again.
void complete_two(t_midiparse *x, uint64_t kind, t_atom_long second)
{
    const t_atom_long status = x->status;
    const t_atom_long first = x->first;
    x->first = -1;
    outlet_int(x->out[OUT_CHANNEL], (status & 15) + 1);
    switch (kind) {
    case KIND_NOTEOFF: send_list(x->out[OUT_NOTE], first, 0); break;
    case KIND_NOTEON: send_list(x->out[OUT_NOTE], first, second); break;
    case KIND_POLY: send_list(x->out[OUT_POLY], first, second); break;
    case KIND_CONTROL: send_list(x->out[OUT_CONTROL], first, second); break;
    default: send_bend(x, first, second); break;
    }
    const t_atom_long bytes[3] = {status, first, second};
    midibytes_sendevent(x->out[OUT_EVENT], bytes, 3);
}

void complete_one(t_midiparse *x, uint64_t kind, t_atom_long data)
{
    const t_atom_long status = x->status;
    outlet_int(x->out[OUT_CHANNEL], (status & 15) + 1);
    outlet_int(x->out[kind == KIND_PROGRAM ? OUT_PROGRAM : OUT_PRESSURE], data);
    const t_atom_long bytes[2] = {status, data};
    midibytes_sendevent(x->out[OUT_EVENT], bytes, 2);
}

void midiparse_int(t_midiparse *x, t_atom_long n)
{
    if (n >= 128) {
        x->status = n & 0xFF;
        x->first = -1;
        return;
    }
    const t_atom_long data = n & 0x7F;
    // On the unsigned status, "none" (-1) and the system bytes give kinds
    // above the pitch bend's.
    const uint64_t kind = (static_cast<uint64_t>(x->status) >> 4) - 8;
    if (kind > KIND_BEND)
        return;
    if (kind == KIND_PROGRAM || kind == KIND_PRESSURE) {
        complete_one(x, kind, data);
        return;
    }
    if (x->first < 0)
        x->first = data;
    else
        complete_two(x, kind, data);
}

void midiparse_bang(t_midiparse *x)
{
    x->status = -1;
    x->first = -1;
}

void midiparse_assist(t_midiparse *x, void *, long kind, long index, char *text)
{
    if (kind == STDOBJ_ASSIST_OUTLET && index == OUT_BEND)
        stdobj_assist(text, "%s", midibytes_bendassist(x->hires));
    else
        stdobj_assist_pick(text, kind, index, {" MIDI Message Input"},
                           {"Note-on and Note-off (list: Pitch, Velocity)", "Poly Key Pressure (list: Key, Value)",
                            "Control Change (list: Controller Number, Value)", "Program Change", "Aftertouch", "",
                            "MIDI Channel", "midievent Message"});
}

void *midiparse_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_midiparse *>(object_alloc(s_midiparse.klass));
    if (!x)
        return nullptr;
    // Right to left: the midievent outlet first.
    x->out[OUT_EVENT] = outlet_new(x, nullptr);
    x->out[OUT_CHANNEL] = intout(x);
    x->out[OUT_BEND] = outlet_new(x, nullptr);
    x->out[OUT_PRESSURE] = intout(x);
    x->out[OUT_PROGRAM] = intout(x);
    x->out[OUT_CONTROL] = listout(x);
    x->out[OUT_POLY] = listout(x);
    x->out[OUT_NOTE] = listout(x);
    for (void *out : x->out) {
        if (!out) {
            object_free(x);
            return nullptr;
        }
    }
    x->status = -1;
    x->first = -1;
    x->hires = 0;
    attr_args_process(x, static_cast<short>(ac > 32767 ? 32767 : ac), av);
    return x;
}

}  // namespace

void midiparse_initclass()
{
    auto b = classbuild<t_midiparse>::make<midiparse_new, nullptr>("midiparse");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<midiparse_int>("int");
    b.addmethod<stdfloat>("float");
    b.addmethod<midiparse_bang>("bang");
    b.addmethod<midiparse_assist, A_CANT>("assist");
    midibytes_addhires(c, "long", offsetof(t_midiparse, hires));
    midibytes_midievent();
    b.registerclass("box");
    s_midiparse.klass = c;
}
