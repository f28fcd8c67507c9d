// The virtual MIDI driver. Bytes sent to an output come one to three at a
// time (a MIDI output object may send a message byte by byte); each output
// gathers them into complete messages, with running status, system
// exclusive up to a bound, and real-time bytes passed on at once, and queues
// every complete message into its loop-back input.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmidi.h"
#include "virtualmidi.h"

namespace {

constexpr long kMostPairs = 16;
// A system-exclusive message longer than this is dropped whole.
constexpr size_t kMostSysex = 65536;

// One output's message in progress.
struct Assembler {
    t_midiportinfo *port = nullptr;  // the output
    t_symbol *loopback = nullptr;    // the input it loops into
    unsigned char message[3] = {};
    long have = 0;                   // bytes of message
    long need = 0;                   // bytes a complete message has
    unsigned char running = 0;       // channel status in force, 0 none
    bool insysex = false;
    bool sysexoverflow = false;
    std::vector<unsigned char> sysex;
};

struct VirtualState {
    std::mutex lock;  // guards the assemblers; sending and port changes take it
    std::vector<Assembler> outputs;
};

struct t_virtualmidi {
    t_object ob;
    t_symbol *name;
    t_atom_long available;
    t_sysmidi_sendproc sendproc;
    long pairs;
    VirtualState *state;
};

t_kivclass *s_class = nullptr;

template <typename F>
method as_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// The bytes a message of the status has, status included; 0 for a byte
// that starts nothing.
long message_length(unsigned char status)
{
    if (status < 0xF0)
        return (status & 0xE0) == 0xC0 ? 2 : 3;
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    case 0xF6:
        return 1;
    default:
        return 0;
    }
}

struct FindInput {
    t_object *driver;
    t_symbol *name;
    t_midiportinfo *found;
};

void find_input(t_midiportinfo *port, void *arg)
{
    auto *f = static_cast<FindInput *>(arg);
    if (!f->found && port->driver == f->driver && port->name == f->name && !port->deletemarked)
        f->found = port;
}

void loop_back(t_virtualmidi *x, const Assembler &a, const unsigned char *bytes, long length)
{
    FindInput f{&x->ob, a.loopback, nullptr};
    sysmidi_iterate(find_input, &f, 1);
    if (f.found)
        sysmidi_enqbigpacket(f.found, bytes, length, 1, 0.0);
}

void assembler_status(t_virtualmidi *x, Assembler &a, unsigned char byte)
{
    if (byte == 0xF0) {
        a.insysex = true;
        a.sysexoverflow = false;
        a.sysex.assign(1, byte);
        a.have = 0;
        return;
    }
    if (byte == 0xF7) {
        if (a.insysex && !a.sysexoverflow) {
            a.sysex.push_back(byte);
            loop_back(x, a, a.sysex.data(), static_cast<long>(a.sysex.size()));
        }
        a.insysex = false;
        a.sysex.clear();
        return;
    }
    // Any other status ends an open system-exclusive message unfinished.
    a.insysex = false;
    a.sysex.clear();
    a.running = byte < 0xF0 ? byte : 0;
    a.need = message_length(byte);
    a.have = 0;
    if (a.need == 0)
        return;
    a.message[a.have++] = byte;
    if (a.have == a.need) {
        loop_back(x, a, a.message, a.have);
        a.have = 0;
    }
}

void assembler_data(t_virtualmidi *x, Assembler &a, unsigned char byte)
{
    if (a.insysex) {
        if (a.sysex.size() < kMostSysex)
            a.sysex.push_back(byte);
        else
            a.sysexoverflow = true;
        return;
    }
    if (a.have == 0) {
        if (!a.running)
            return;
        a.message[a.have++] = a.running;
        a.need = message_length(a.running);
    }
    a.message[a.have++] = byte;
    if (a.have == a.need) {
        loop_back(x, a, a.message, a.have);
        a.have = 0;
    }
}

void assembler_byte(t_virtualmidi *x, Assembler &a, unsigned char byte)
{
    if (byte >= 0xF8)
        loop_back(x, a, &byte, 1);
    else if (byte & 0x80)
        assembler_status(x, a, byte);
    else
        assembler_data(x, a, byte);
}

Assembler *assembler_of(VirtualState *state, t_midiportinfo *port)
{
    for (Assembler &a : state->outputs)
        if (a.port == port)
            return &a;
    return nullptr;
}

void virtualmidi_send(t_object *driver, t_midiportinfo *port, long count, long byte1, long byte2, long byte3)
{
    auto *x = reinterpret_cast<t_virtualmidi *>(driver);
    if (!x || !x->state || !port || count < 1)
        return;
    const long bytes[3] = {byte1, byte2, byte3};
    std::lock_guard<std::mutex> hold(x->state->lock);
    Assembler *a = assembler_of(x->state, port);
    if (!a)
        return;
    // A value that is no byte is dropped, not cut down to another byte.
    for (long i = 0; i < count && i < 3; ++i)
        if (bytes[i] >= 0 && bytes[i] <= 255)
            assembler_byte(x, *a, static_cast<unsigned char>(bytes[i]));
}

// A new port of ours; an output gets an assembler looping into the input
// named loopback.
t_midiportinfo *virtualmidi_addport(t_virtualmidi *x, t_symbol *name, long isinput, long flags,
                                    t_atom_long number, t_symbol *loopback)
{
    t_midiportinfo *port = sysmidi_createport(sysmidi_uniqueid(), number, name, &x->ob, isinput, flags);
    if (!port)
        return nullptr;
    port->data1 = number;
    if (!isinput) {
        std::lock_guard<std::mutex> hold(x->state->lock);
        Assembler a;
        a.port = port;
        a.loopback = loopback;
        x->state->outputs.push_back(std::move(a));
    }
    return port;
}

// The pair count the environment asks for; 0 when it asks for none or for
// something that is no count from 1 to 16.
long virtualmidi_pairs()
{
    const char *text = std::getenv("KIV_MIDI_VIRTUAL");
    if (!text || !*text)
        return 0;
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(text, &end, 10);
    return errno == 0 && end && *end == 0 && n >= 1 && n <= kMostPairs ? n : 0;
}

void *virtualmidi_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<t_virtualmidi *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->name = gensym("virtual");
    x->sendproc = virtualmidi_send;
    x->state = new (std::nothrow) VirtualState;
    if (!x->state) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void virtualmidi_free(t_virtualmidi *x)
{
    delete x->state;
    x->state = nullptr;
}

void virtualmidi_info(t_virtualmidi *x)
{
    x->pairs = virtualmidi_pairs();
    x->available = x->pairs > 0 ? 1 : 0;
}

void virtualmidi_setup(t_virtualmidi *x, t_object *)
{
    const long flags = SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_SAVED;
    for (long n = 1; n <= x->pairs; ++n) {
        std::string in = "Virtual In " + std::to_string(n);
        std::string out = "Virtual Out " + std::to_string(n);
        virtualmidi_addport(x, gensym(in.c_str()), 1, flags, n, nullptr);
        virtualmidi_addport(x, gensym(out.c_str()), 0, flags, n, gensym(in.c_str()));
    }
}

// createinport / createoutport name [driver]: a port made on request.
void virtualmidi_create(t_virtualmidi *x, t_symbol *s, long ac, t_atom *av)
{
    if (ac < 1 || atom_gettype(av) != A_SYM)
        return;
    t_symbol *name = atom_getsym(av);
    long isinput = s == gensym("createinport") ? 1 : 0;
    virtualmidi_addport(x, name, isinput, SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_DYNAMIC | SYSMIDI_PORT_SAVED, 0,
                        name);
}

// deleteinport / deleteoutport: every port of ours may go.
void virtualmidi_delete(t_virtualmidi *x, t_midiportinfo *port, long isinput, short *agreed)
{
    if (!isinput) {
        std::lock_guard<std::mutex> hold(x->state->lock);
        auto &outs = x->state->outputs;
        for (auto it = outs.begin(); it != outs.end(); ++it) {
            if (it->port == port) {
                outs.erase(it);
                break;
            }
        }
    }
    if (agreed)
        *agreed = 1;
}

void virtualmidi_nothing(t_virtualmidi *) {}

}  // namespace

extern "C" void virtualmidi_classinit(void)
{
    if (s_class)
        return;
    t_kivclass *c = class_new("virtual", as_method(virtualmidi_new), as_method(virtualmidi_free),
                              static_cast<long>(sizeof(t_virtualmidi)), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(virtualmidi_info), "mididriverinfo", A_CANT, 0);
    class_addmethod(c, as_method(virtualmidi_setup), "setup", A_CANT, 0);
    class_addmethod(c, as_method(virtualmidi_nothing), "openports", 0);
    class_addmethod(c, as_method(virtualmidi_nothing), "stop", 0);
    class_addmethod(c, as_method(virtualmidi_nothing), "portenable", A_CANT, 0);
    class_addmethod(c, as_method(virtualmidi_nothing), "saveprefs", A_CANT, 0);
    class_addmethod(c, as_method(virtualmidi_create), "createinport", A_GIMME, 0);
    class_addmethod(c, as_method(virtualmidi_create), "createoutport", A_GIMME, 0);
    class_addmethod(c, as_method(virtualmidi_delete), "deleteinport", A_CANT, 0);
    class_addmethod(c, as_method(virtualmidi_delete), "deleteoutport", A_CANT, 0);
    if (class_register(gensym("box"), c) == 0)
        s_class = c;
}
