// Fuzz target for the MIDI objects: arbitrary packets of four input ports
// queued and taken by the scheduler's poll (or handed to the dispatcher
// directly) into one object of every input class, made with creation
// arguments the input chooses, while ports are deleted and made again,
// their letters and offsets change, and the objects are sent port, enable
// and set messages; outputs send values meanwhile. Beside the sanitizers'
// checks it asserts that every value an input sends stays near the range of
// bytes and channels, and that an output's channel message has a status
// byte and data bytes from 0 to 127.
//
// Input: the first byte chooses the creation arguments; then a sequence of
// operations, the low 3 bits of a byte choosing one, the bytes after it its
// arguments.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/sysmidi.h"
#include "objects/midi/sysmidi.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/objects/midifuzz.h"
#include "tests/support/boxtext.h"

namespace {

constexpr int kPorts = 4;
constexpr const char *kTarget = "midiobjects_fuzz";

struct Sink {
    t_object ob;
};

struct FuzzState {
    t_object *driver = nullptr;
    t_object *sink = nullptr;
    t_midiportinfo *ins[kPorts] = {};
    t_midiportinfo *outs[kPorts] = {};
    long made = 0;
    std::vector<t_object *> inputs;
    std::vector<t_object *> outputs;
};

FuzzState s;

// Every value an input sends is a byte, a program (a byte plus 1) or a
// channel of the ports there are; running status keeps the channel a
// status byte set, so a port's offset that changed since may take it below
// 1 or past 16 within the port.
void sink_int(Sink *, t_atom_long n)
{
    if (n < -1024 || n > 1024)
        kivfuzz::fail(kTarget, "an input sent a value out of range", std::to_string(n));
}

void sink_anything(Sink *, t_symbol *s, long ac, t_atom *av)
{
    if (s != gensym("port") || ac != 1 || atom_gettype(av) != A_SYM)
        kivfuzz::fail(kTarget, "xmidiin's port outlet sent something else");
}

// The output port: a channel message is whole and in range.
void fuzz_send(t_object *, t_midiportinfo *port, long count, long b1, long b2, long b3)
{
    if (!port || count < 1 || count > 3)
        kivfuzz::fail(kTarget, "a send without a port or with a bad count");
    if (count >= 2 && (b1 < 0x80 || b1 > 0xEF || b2 < 0 || b2 > 127 || (count == 3 && (b3 < 0 || b3 > 127))))
        kivfuzz::fail(kTarget, "a channel message out of range");
}

t_midiportinfo *make_port(long isinput)
{
    std::string name = (isinput ? "fuzz in " : "fuzz out ") + std::to_string(s.made++);
    t_midiportinfo *p =
        sysmidi_createport(sysmidi_uniqueid(), 0, gensym(name.c_str()), s.driver, isinput, SYSMIDI_PORT_ENABLED);
    if (!p)
        kivfuzz::fail(kTarget, "no port");
    return p;
}

void layout(t_midiportinfo **ports)
{
    for (int i = 0; i < kPorts; ++i) {
        ports[i]->abbrev = static_cast<short>(i + 1);
        ports[i]->chanoffset = static_cast<short>(16 * i);
    }
}

void start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    s.driver = midifuzz::start_with_driver(kTarget, "midiobjfuzz", fuzz_send);
    for (int i = 0; i < kPorts; ++i) {
        s.ins[i] = make_port(1);
        s.outs[i] = make_port(0);
    }
    layout(s.ins);
    layout(s.outs);
    auto sink = classbuild<Sink>::make<nullptr, nullptr>("midiobjfuzz_sink");
    sink.addmethod<sink_int>("int");
    sink.addmethod<sink_anything>("anything");
    sink.registerclass("nobox");
    s.sink = static_cast<t_object *>(object_alloc(sink.klass()));
}

using midifuzz::Reader;

// ---- The objects ---------------------------------------------------------------------------

const char *const kArgs[] = {"", "a", "b 2", "3", "18", "q @matchport 1", "all", "none", "#1 2 3", "c 7 2",
                             "0", "-1 2", "128", "1", "d"};
constexpr int kArgCount = static_cast<int>(sizeof kArgs / sizeof kArgs[0]);
const char *const kInputs[] = {"notein", "ctlin", "polyin", "bendin", "pgmin", "touchin", "midiin", "xmidiin",
                               "rtin", "sysexin"};
const char *const kOutputs[] = {"noteout", "ctlout", "polyout", "bendout", "pgmout", "touchout", "midiout"};

void make_objects(uint8_t choice)
{
    int k = 0;
    for (const char *cls : kInputs) {
        t_object *x = kivtest::make_box(cls, kArgs[(choice + 3 * k++) % kArgCount]);
        if (!x)
            continue;
        for (long i = 0; i < outlet_count(x); ++i)
            outlet_add(outlet_nth(x, i), s.sink);
        s.inputs.push_back(x);
    }
    for (const char *cls : kOutputs)
        if (t_object *x = kivtest::make_box(cls, kArgs[(choice + 5 * k++) % kArgCount]))
            s.outputs.push_back(x);
}

void free_objects()
{
    for (t_object *x : s.inputs)
        object_free(x);
    for (t_object *x : s.outputs)
        object_free(x);
    s.inputs.clear();
    s.outputs.clear();
}

// ---- The operations --------------------------------------------------------------------------

void op_poll(Reader &)
{
    double T = 0;
    sched_takepoll(1, &T);
}

// A port goes and another comes; or a port takes another letter or offset,
// which tells the objects.
void op_ports(Reader &r)
{
    uint8_t how = r.next();
    long isinput = how & 1;
    t_midiportinfo **ports = isinput ? s.ins : s.outs;
    int i = (how >> 1) % kPorts;
    t_symbol *direction = gensym(isinput ? "innum" : "outnum");
    t_atom av[3];
    atom_setsym(av, direction);
    atom_setlong(av + 1, sysmidi_porttoindex(ports[i], isinput));
    atom_setlong(av + 2, r.next() % 30);
    switch ((how >> 3) & 3) {
    case 0:
        ports[i]->deletemarked = 1;
        sysmidi_deletemarked(isinput);
        ports[i] = make_port(isinput);
        break;
    case 1:
        object_method_typed(sysmidi_getinstance(), gensym("abbrev"), 3, av, nullptr);
        break;
    case 2:
        atom_setlong(av + 2, 16 * (r.next() % 6));
        object_method_typed(sysmidi_getinstance(), gensym("offset"), 3, av, nullptr);
        break;
    default:
        ports[i]->enabled = ports[i]->enabled ? 0 : 1;
        break;
    }
}

void op_message(Reader &r)
{
    uint8_t which = r.next();
    std::vector<t_object *> &list = (which & 1) ? s.outputs : s.inputs;
    if (list.empty())
        return;
    t_object *x = list[(which >> 1) % list.size()];
    const char *const messages[] = {"port a", "port b", "port all", "port none", "enable 0", "enable 1",
                                    "set 7", "set -1", "lastport", "c", "name fuzz", "name \"in 2\"",
                                    "matchport 1", "matchport 0"};
    const char *text = messages[r.next() % (sizeof messages / sizeof messages[0])];
    kivtest::send_text(x, text);
}

void op_value(Reader &r)
{
    if (s.outputs.empty())
        return;
    t_object *x = s.outputs[r.next() % s.outputs.size()];
    auto value = static_cast<t_atom_long>(static_cast<int8_t>(r.next())) * (r.next() & 7);
    const char *inlets[] = {"int", "in1", "in2"};
    t_atom a;
    atom_setlong(&a, value);
    object_method_typed(x, gensym(inlets[r.next() % 3]), 1, &a, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start();
    Reader r{data, size};
    make_objects(r.next());
    while (r.more()) {
        uint8_t op = r.next();
        switch (op & 7) {
        case 0: case 1: midifuzz::queue_packet(r, s.ins[(op >> 3) & 3]); break;
        case 2: op_poll(r); break;
        case 3: midifuzz::direct_packet(r, s.ins, kPorts); break;
        case 4: op_ports(r); break;
        case 5: op_message(r); break;
        default: op_value(r); break;
        }
    }
    for (int guard = 0; sysmidi_haspacket() && guard < 1000000; ++guard) {
        double T = 0;
        sched_takepoll(1, &T);
    }
    free_objects();
    for (int i = 0; i < kPorts; ++i) {
        s.ins[i]->enabled = 1;
        s.outs[i]->enabled = 1;
    }
    layout(s.ins);
    layout(s.outs);
    return 0;
}
