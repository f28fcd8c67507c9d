// The raw inputs: midiin and xmidiin (every packet not led by a real-time
// byte), rtin (real-time bytes) and sysexin (system-exclusive messages).
// Each sends the bytes it takes one by one; xmidiin also names the port
// when it changes. The dispatcher's raw-input hook is here too.
#include <atomic>
#include <cstring>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/eventcontext.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "objects/midi/midicommon.h"
#include "objects/stdobj.h"

namespace {

enum RawClass { MIDIIN, XMIDIIN, RTIN, SYSEXIN, RAW_CLASSES };
// The relays, in the order of the dispatcher's `which` (1 to 3).
enum RawRelay { RELAY_RTIN, RELAY_MIDIIN, RELAY_SYSEXIN, RAW_RELAYS };

constexpr const char *kNames[RAW_CLASSES] = {"midiin", "xmidiin", "rtin", "sysexin"};
constexpr RawRelay kRelayOf[RAW_CLASSES] = {RELAY_MIDIIN, RELAY_MIDIIN, RELAY_RTIN, RELAY_SYSEXIN};

constexpr t_atom_long kEventMidi = 7;

struct t_midiin {
    t_midicommon c;
    void *byteout;
    void *portout;  // xmidiin's port names, else null
    t_symbol *lastport;
    long relayindex;
};

// Classes and relays are made at registration on the main thread; the
// listener counts change as objects come and go, on any thread.
struct RawState {
    t_kivclass *classes[RAW_CLASSES] = {};
    t_through *relays[RAW_RELAYS] = {};
    // A packet is copied only for a relay some object listens to.
    std::atomic<long> listeners[RAW_RELAYS] = {};
    t_symbol *input = nullptr;
    t_symbol *port = nullptr;
};

RawState s_raw;

// ---- Creation -------------------------------------------------------------------------------------

// The first number is passed as the channel: midiin's port is the one at
// 16 times it; the others listen to every port unless given one.
void *midiin_new_impl_common(RawClass k, t_atom_long portid, t_atom_long n1, long abbrev, long found)
{
    auto *x = static_cast<t_midiin *>(object_alloc(s_raw.classes[k]));
    if (!x)
        return nullptr;
    x->relayindex = kRelayOf[k];
    s_raw.listeners[x->relayindex].fetch_add(1);
    if (!midicommon_setup(&x->c, portid, n1, abbrev, found, 1)) {
        object_free(x);
        return nullptr;
    }
    if (k == XMIDIIN)
        x->portout = outlet_new(x, nullptr);
    x->byteout = intout(x);
    return x;
}

void *midiin_new_impl(t_atom_long portid, t_atom_long n1, t_atom_long, long, long abbrev, long found)
{
    return midiin_new_impl_common(MIDIIN, portid, n1, abbrev, found);
}

void *xmidiin_new_impl(t_atom_long portid, t_atom_long n1, t_atom_long, long, long abbrev, long found)
{
    return midiin_new_impl_common(XMIDIIN, portid, n1, abbrev, found);
}

void *xrtin_new(t_atom_long portid, t_atom_long n1, t_atom_long, long, long abbrev, long found)
{
    return midiin_new_impl_common(RTIN, portid, n1, abbrev, found);
}

void *xsysexin_new(t_atom_long portid, t_atom_long n1, t_atom_long, long, long abbrev, long found)
{
    return midiin_new_impl_common(SYSEXIN, portid, n1, abbrev, found);
}

// midiin and xmidiin are made with the scheduler's poll kept out.
void *midiin_new(t_symbol *, long ac, t_atom *av)
{
    critical_enter(nullptr);
    void *x = getmidiargs(midiin_new_impl, 1, "midiin", ac, av);
    critical_exit(nullptr);
    return x;
}

void *xmidiin_new(t_symbol *, long ac, t_atom *av)
{
    critical_enter(nullptr);
    void *x = getmidiargs(xmidiin_new_impl, 1, "xmidiin", ac, av);
    critical_exit(nullptr);
    return x;
}

void *rtin_new(t_symbol *, long ac, t_atom *av) { return getmidiargs(xrtin_new, 1, "rtin", ac, av); }
void *sysexin_new(t_symbol *, long ac, t_atom *av) { return getmidiargs(xsysexin_new, 1, "sysexin", ac, av); }

void midiin_free(t_midiin *x)
{
    s_raw.listeners[x->relayindex].fetch_sub(1);
    midicommon_free(&x->c);
}

// ---- Input ------------------------------------------------------------------------------------------

void midiin_sendport(t_midiin *x, t_symbol *name)
{
    t_atom a;
    atom_setsym(&a, name);
    outlet_anything(x->portout, s_raw.port, 1, &a);
}

// Every byte of the block, whatever its length (a system-exclusive message
// may be far longer than 32,767 bytes).
void midiin_raw(t_midiin *x, t_midiportinfo *port, t_symbol *name, const unsigned char *bytes, t_atom_long length)
{
    if (!bytes || !midicommon_takeport(&x->c, port))
        return;
    if (name != x->lastport) {
        x->lastport = name;
        if (name && name != stdobj_syms().empty && x->portout)
            midiin_sendport(x, name);
    }
    for (t_atom_long i = 0; i < length; ++i)
        outlet_int(x->byteout, bytes[i]);
}

void midiin_input1(t_midiin *x, t_midiportinfo *port, unsigned char *bytes, t_atom_long length)
{
    midiin_raw(x, port, port ? port->name : nullptr, bytes, length);
}

// The hook adds the port's name after the three atoms: a copy passed on
// later need not read a port record that may have gone since.
void midiin_input(t_midiin *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 3 || !av)
        return;
    eventcontext_begin(kEventMidi, 0, 0, &x->c.ob);
    auto *port = static_cast<t_midiportinfo *>(atom_getobj(av));
    auto *bytes = static_cast<unsigned char *>(static_cast<void *>(atom_getobj(av + 1)));
    t_symbol *name = ac >= 4 && atom_gettype(av + 3) == A_SYM ? atom_getsym(av + 3) : port ? port->name : nullptr;
    midiin_raw(x, port, name, bytes, atom_getlong(av + 2));
    eventcontext_end();
}

void midiin_lastport(t_midiin *x)
{
    if (x->portout && x->lastport && x->lastport != stdobj_syms().empty)
        midiin_sendport(x, x->lastport);
}

void xmidiin_refpagename(t_midiin *, char *text)
{
    if (text)
        std::strcpy(text, "xmidiin");
}

template <RawClass K>
void midiin_assist(t_midiin *, void *, long kind, long index, char *text)
{
    if (kind == STDOBJ_ASSIST_INLET) {
        stdobj_assist_pick(text, kind, index, {" port Message Sets MIDI Input Port/Device"}, {});
    } else if constexpr (K == RTIN) {
        stdobj_assist_pick(text, kind, index, {}, {" Incoming MIDI Clock Messages"});
    } else if constexpr (K == SYSEXIN) {
        stdobj_assist_pick(text, kind, index, {}, {" System-Exclusive Messages"});
    } else {
        stdobj_assist_pick(text, kind, index, {}, {" Raw MIDI Messages", " Port Name of MIDI Input"});
    }
}

// ---- Registration --------------------------------------------------------------------------------

}  // namespace

void midiin_addrelays()
{
    if (s_raw.input)
        return;
    s_raw.input = gensym("input");
    s_raw.port = gensym("port");
    s_raw.relays[RELAY_RTIN] = through_new(midicommon_getsymbol("rtin"));
    s_raw.relays[RELAY_MIDIIN] = through_new(midicommon_getsymbol("midiin"));
    s_raw.relays[RELAY_SYSEXIN] = through_new(midicommon_getsymbol("sysexin"));
}

namespace {

template <RawClass K, auto New>
classbuild<t_midiin> midiin_class()
{
    auto b = classbuild<t_midiin>::make<New, midiin_free>(kNames[K]);
    if (!b.klass())
        return b;
    midiin_addrelays();
    midicommon_addmethods(b.klass(), 1);
    b.template addmethod<midiin_input>("input");
    b.template addmethod<midiin_input1, A_CANT>("input1");
    b.template addmethod<midiin_assist<K>, A_CANT>("assist");
    return b;
}

void midiin_register(RawClass k, classbuild<t_midiin> &b)
{
    if (!b.klass())
        return;
    b.registerclass("box");
    s_raw.classes[k] = b.klass();
}

void raw_release(void *copy) { sysmem_freeptr(copy); }

}  // namespace

void midiin_initclass()
{
    auto midiin = midiin_class<MIDIIN, midiin_new>();
    midiin_register(MIDIIN, midiin);
    auto xmidiin = midiin_class<XMIDIIN, xmidiin_new>();
    if (xmidiin.klass()) {
        xmidiin.addmethod<midiin_lastport>("lastport");
        xmidiin.addmethod<xmidiin_refpagename, A_CANT>("refpagename");
    }
    midiin_register(XMIDIIN, xmidiin);
}

void rtin_initclass()
{
    auto b = midiin_class<RTIN, rtin_new>();
    midiin_register(RTIN, b);
}

void sysexin_initclass()
{
    auto b = midiin_class<SYSEXIN, sysexin_new>();
    midiin_register(SYSEXIN, b);
}

void midiin_sendinput(long which, t_object *scheduler, t_atom_long *, t_midiportinfo *port, unsigned char *bytes,
                      long length)
{
    if (which < 1 || which > RAW_RELAYS || !port || !bytes || length < 1)
        return;
    long r = which - 1;
    if (s_raw.listeners[r].load(std::memory_order_relaxed) == 0)
        return;
    // The copy lives until the last receiver, at once or queued, is done.
    auto *copy = reinterpret_cast<unsigned char *>(sysmem_newptr(static_cast<t_ptr_size>(length)));
    if (!copy)
        return;
    std::memcpy(copy, bytes, static_cast<size_t>(length));
    t_atom av[4];
    atom_setobj(av, port);
    atom_setobj(av + 1, copy);
    atom_setlong(av + 2, length);
    atom_setsym(av + 3, port->name);
    through_scheduler_sendit_extended(s_raw.relays[r], scheduler, nullptr, midicommon_stayflags(), s_raw.input, 4,
                                      av, raw_release, copy);
}
