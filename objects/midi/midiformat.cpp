// midiformat: builds the bytes of MIDI channel messages from numbers. Each
// of its seven inlets makes one kind of message on the object's channel;
// every message goes out whole as "midievent" from the right outlet first,
// then byte by byte from the left outlet. No port is touched.
//
// The class has no inlet of its own: its leftmost inlet is an inlet record
// passing every message to the object by name, so an int or float arriving
// there reaches the object's "int" and "float" methods, which belong to the
// pitch-bend inlet (a proxy), and are ignored unless they came through it.
#include <cmath>
#include <cstddef>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/object.h"
#include "kiv/oldclass.h"
#include "kiv/outlet.h"
#include "kiv/translate.h"
#include "objects/midi/midiformat.h"
#include "objects/stdobj.h"

namespace {

// The status words' kinds, in the order they are kept.
enum : int { NOTEOFF, POLYPRESSURE, NOTEON, CONTROL, PROGRAM, CHANPRESSURE, BEND, KINDS };
constexpr t_atom_long kStatusBase[KINDS] = {0x80, 0xA0, 0x90, 0xB0, 0xC0, 0xD0, 0xE0};
constexpr long kBendInlet = 5;

struct t_midiformat {
    t_object ob;
    void *byteout;
    void *eventout;
    t_atom_long status[KINDS];  // each with the channel (0 to 15) in its low four bits
    char hires;
    void *bendproxy;
    long inletnum;
};

struct MidiformatState {
    t_kivclass *klass = nullptr;
};

MidiformatState s_midiformat;

t_atom_long data7(t_atom_long v) { return v & 0x7F; }
t_atom_long data7(const t_atom *a) { return data7(atom_getlong(a)); }

// A MIDI channel number (0 stands for 16, 17 for 1) as the low four bits.
t_atom_long channel_bits(t_atom_long n) { return (n % 16 + 15) % 16; }

void setchannel(t_midiformat *x, t_atom_long bits)
{
    for (int k = 0; k < KINDS; ++k)
        x->status[k] = kStatusBase[k] | bits;
}

void send(t_midiformat *x, t_atom_long status, t_atom_long a, t_atom_long b, long count)
{
    const t_atom_long bytes[3] = {status, a, b};
    midibytes_sendevent(x->eventout, bytes, count);
    for (long i = 0; i < count; ++i)
        outlet_int(x->byteout, bytes[i]);
}

void send_bend14(t_midiformat *x, t_atom_long v)
{
    send(x, x->status[BEND], v & 0x7F, (v >> 7) & 0x7F, 3);
}

bool through_bend_inlet(t_midiformat *x) { return proxy_getinlet(&x->ob) == kBendInlet; }

// ---- The inlets -------------------------------------------------------------------------

// A list of two atoms is a note-on (velocity 0 included); three atoms with
// the velocity 0 and a release velocity above 0 are a note-off.
void midiformat_in1(t_midiformat *x, t_symbol *, long ac, t_atom *av)
{
    // Only the note inlet takes notes: a list reaching the object through
    // the pitch-bend inlet would otherwise sound one.
    if (ac < 2 || through_bend_inlet(x))
        return;
    if (ac == 3 && atom_getlong(av + 1) == 0 && atom_getlong(av + 2) > 0)
        send(x, x->status[NOTEOFF], data7(av), data7(av + 2), 3);
    else
        send(x, x->status[NOTEON], data7(av), data7(av + 1), 3);
}

void midiformat_in1a(t_midiformat *x, t_symbol *, long ac, t_atom *av)
{
    if (ac >= 2)
        send(x, x->status[POLYPRESSURE], data7(av), data7(av + 1), 3);
}

void midiformat_in2(t_midiformat *x, t_symbol *, long ac, t_atom *av)
{
    if (ac >= 2)
        send(x, x->status[CONTROL], data7(av), data7(av + 1), 3);
}

void midiformat_in3(t_midiformat *x, t_atom_long n) { send(x, x->status[PROGRAM], data7(n), 0, 2); }

void midiformat_in4(t_midiformat *x, t_atom_long n) { send(x, x->status[CHANPRESSURE], data7(n), 0, 2); }

// -1 to 1 over the 14 bits: -1 gives 0, 0 the centre 8192 and 1 16383.
void bend_real(t_midiformat *x, double f)
{
    if (std::isnan(f))
        f = 0.0;  // no number: the centre, not a conversion of NaN
    f = f < -1.0 ? -1.0 : f > 1.0 ? 1.0 : f;
    double scaled = f < 0.0 ? f * 8192.0 : f * 8191.0;
    send_bend14(x, static_cast<t_atom_long>(scaled + 8192.5));
}

void bend_int(t_midiformat *x, t_atom_long n)
{
    switch (x->hires) {
    case MIDIBYTES_BEND_7BIT:
        send(x, x->status[BEND], 0, n < 0 ? 0 : n > 127 ? 127 : n, 3);
        break;
    case MIDIBYTES_BEND_REAL:
        bend_real(x, static_cast<double>(n));
        break;
    case MIDIBYTES_BEND_14BIT:
        send_bend14(x, (n < -8192 ? -8192 : n > 8191 ? 8191 : n) + 8192);
        break;
    default:
        break;
    }
}

void midiformat_in5(t_midiformat *x, t_atom_long n)
{
    if (through_bend_inlet(x))
        bend_int(x, n);
}

// A float into the note inlet is no bend either, whatever the hires mode.
void midiformat_ft5(t_midiformat *x, double f)
{
    if (!through_bend_inlet(x))
        return;
    if (x->hires == MIDIBYTES_BEND_REAL)
        bend_real(x, f);
    else
        bend_int(x, stdobj_truncate(f));
}

void midiformat_in6(t_midiformat *x, t_atom_long n) { setchannel(x, channel_bits(n)); }

// ---- The class ----------------------------------------------------------------------------

void midiformat_inletinfo(t_midiformat *, void *, long index, char *cold)
{
    if (cold)
        *cold = index == 6 ? 1 : 0;
}

void midiformat_assist(t_midiformat *x, void *, long kind, long index, char *text)
{
    if (kind == STDOBJ_ASSIST_INLET && index == kBendInlet)
        stdobj_assist(text, "%s", midibytes_bendassist(x->hires));
    else
        stdobj_assist_pick(text, kind, index,
                           {" Note-on or Note-off (list: Pitch, Velocity)", " Poly Key Pressure (list: Key, Value)",
                            " Control Change (list: Controller Number, Value)", " Program Change", " After Touch",
                            "", " Set MIDI Channel"},
                           {" MIDI Message Output", "midievent Message Output"});
}

void midiformat_free(t_midiformat *x)
{
    if (x->bendproxy)
        object_free(x->bendproxy);
}

// The inlets, right to left, so that the last made is the leftmost.
bool make_inlets(t_midiformat *x)
{
    bool made = intin(x, 7);
    x->bendproxy = proxy_new(x, kBendInlet, &x->inletnum);
    made = made && x->bendproxy && intin(x, 5) && intin(x, 4);
    made = made && inlet4(x, x, "list", "in3") && inlet4(x, x, "list", "in2");
    return made && inlet4(x, x, nullptr, "in1");
}

void *midiformat_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_midiformat *>(object_alloc(s_midiformat.klass));
    if (!x)
        return nullptr;
    x->eventout = outlet_new(x, nullptr);
    x->byteout = intout(x);
    if (!x->eventout || !x->byteout || !make_inlets(x)) {
        object_free(x);
        return nullptr;
    }
    short n = static_cast<short>(ac > 32767 ? 32767 : ac);
    t_atom_long channel = 0;
    if (attr_args_offset(n, av) > 0)
        atom_arg_getlong(&channel, 0, ac, av);
    setchannel(x, channel != 0 ? channel_bits(channel) : 0);
    x->hires = 0;
    attr_args_process(x, n, av);
    return x;
}

}  // namespace

void midiformat_initclass()
{
    auto b = classbuild<t_midiformat>::make<midiformat_new, midiformat_free>("midiformat");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    class_setnoinlet(c);
    b.addmethod<midiformat_in1>("list");
    b.addmethod<midiformat_in1>("in1");
    b.addmethod<midiformat_in1a>("in2");
    b.addmethod<midiformat_in2>("in3");
    b.addmethod<midiformat_in3>("in4");
    b.addmethod<midiformat_in4>("in5");
    b.addmethod<midiformat_in5>("int");
    b.addmethod<midiformat_ft5>("float");
    b.addmethod<midiformat_in6>("in7");
    b.addmethod<midiformat_inletinfo, A_CANT>("inletinfo");
    b.addmethod<midiformat_assist, A_CANT>("assist");
    midibytes_addhires(c, "char", offsetof(t_midiformat, hires));
    midibytes_midievent();
    b.registerclass("box");
    s_midiformat.klass = c;
}

// ---- Shared with midiparse ------------------------------------------------------------------

t_symbol *midibytes_midievent()
{
    static t_symbol *const s = gensym("midievent");
    return s;
}

void midibytes_sendevent(void *out, const t_atom_long *bytes, long count)
{
    t_atom a[3];
    for (long i = 0; i < count && i < 3; ++i)
        atom_setlong(a + i, bytes[i]);
    outlet_anything(out, midibytes_midievent(), static_cast<short>(count < 3 ? count : 3), a);
}

void midibytes_addhires(t_kivclass *c, const char *type, long offset)
{
    t_object *attr = attr_offset_new("hires", gensym(type), 0, nullptr, nullptr, offset);
    if (!attr || class_addattr(c, attr) != 0) {
        if (attr)
            object_free(attr);
        return;
    }
    class_attr_addattr_parse(c, "hires", "basic", gensym("long"), 0, "1");
    class_attr_addattr_format(c, "hires", "category", gensym("symbol"), 0, "s", gensym("Behavior"));
    class_attr_addattr_format(c, "hires", "style", gensym("symbol"), 0, "s", gensym("enumindex"));
    t_atom vals[3];
    atom_setsym(vals, gensym_tr("Off (0-127)"));
    atom_setsym(vals + 1, gensym_tr("Float (-1 to 1)"));
    atom_setsym(vals + 2, gensym_tr("14-bit Fixed (-8192 to 8191)"));
    class_attr_addattr_atoms(c, "hires", "enumvals", gensym("atom"), 0, 3, vals);
    class_attr_addattr_format(c, "hires", "label", gensym("symbol"), 0, "s",
                              gensym_tr("High-resolution Pitch Bend"));
    class_attr_addattr_format(c, "hires", "introduced", gensym("symbol"), 0, "s", gensym("7.2.0"));
    class_attr_addattr_parse(c, "hires", "default", gensym(type), 0, "0");
}

const char *midibytes_bendassist(t_atom_long hires)
{
    switch (hires) {
    case MIDIBYTES_BEND_REAL: return "Pitch Bend (-1 to 1)";
    case MIDIBYTES_BEND_14BIT: return "Pitch Bend (-8192 to 8191)";
    default: return "Pitch Bend (0-127)";
    }
}
