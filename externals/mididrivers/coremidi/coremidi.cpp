// The system's MIDI driver on Linux, over the ALSA sequencer. It keeps the
// name "coremidi" of the layer's default driver, so that its preferences
// file is "midi@coremidi.txt".
//
// Every readable subscribable port of another client is an input of ours,
// every writable one an output; data1 holds the port's address (client << 8
// | port). A receive thread decodes incoming events and queues them stamped
// now. Sending encodes each output's bytes and delivers complete events at
// once. Ports that come and go (announced by the system) are made or marked
// on the main thread, and the layer is told "driverchanged".
#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "alsacodec.h"
#include "alsalib.h"
#include "coremidi.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmidi.h"

namespace {

constexpr int kPollMs = 100;

struct Encoder {
    t_midiportinfo *port;
    alsacodec codec;
};

struct CoreState {
    const alsalib *lib = nullptr;  // loaded when the sequencer's device is there
    snd_seq_t *seq = nullptr;
    int client = -1;
    int inport = -1;   // ours, which the system's sources are connected to
    int outport = -1;  // ours, the source of what we send
    bool open = false;  // "openports" came
    std::atomic<bool> quit{false};
    // Set by the receive thread before it takes events out of the
    // sequencer's queue, cleared once they are all in the layer's queue.
    std::atomic<bool> receiving{false};
    std::thread receiver;
    std::mutex lock;  // guards the encoders
    std::vector<Encoder> encoders;
};

struct t_coremidi {
    t_object ob;
    t_symbol *name;
    t_atom_long available;
    t_sysmidi_sendproc sendproc;
    CoreState *state;
};

t_kivclass *s_class = nullptr;

template <typename F>
method as_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// ALSA's own complaints would go to standard error; the driver reports
// what matters itself.
void quiet_alsa(const char *, int, const char *, int, const char *, ...) {}

long address_of(int client, int port) { return (static_cast<long>(client) << 8) | port; }

bool is_input_port(t_midiportinfo *port)
{
    return port && sysmidi_idtoport(port->id, 1) == port;
}

// ---- Ports --------------------------------------------------------------------------------

struct NameTaken {
    t_symbol *name;
    bool taken;
};

bool name_taken(t_symbol *name, long isinput)
{
    NameTaken t{name, false};
    sysmidi_iterate(
        [](t_midiportinfo *p, void *arg) {
            auto *n = static_cast<NameTaken *>(arg);
            n->taken = n->taken || p->name == n->name;
        },
        &t, isinput);
    return t.taken;
}

// The port's name: client and port names, the address added when another
// port of the direction has that name already.
t_symbol *port_name(const alsalib &L, snd_seq_client_info_t *client, snd_seq_port_info_t *port, long isinput)
{
    std::string name = std::string(L.seq_client_info_get_name(client)) + " " + L.seq_port_info_get_name(port);
    if (name_taken(gensym(name.c_str()), isinput)) {
        name += " " + std::to_string(L.seq_port_info_get_client(port)) + ":" +
                std::to_string(L.seq_port_info_get_port(port));
    }
    return gensym(name.c_str());
}

void connect_input(t_coremidi *x, t_midiportinfo *port, bool on)
{
    CoreState *s = x->state;
    int client = static_cast<int>(port->data1 >> 8), sport = static_cast<int>(port->data1 & 0xFF);
    if (on)
        s->lib->seq_connect_from(s->seq, s->inport, client, sport);
    else
        s->lib->seq_disconnect_from(s->seq, s->inport, client, sport);
}

// Makes our ports of one of the system's ports (not when they exist).
void add_system_port(t_coremidi *x, snd_seq_client_info_t *client, snd_seq_port_info_t *port)
{
    const alsalib &L = *x->state->lib;
    unsigned caps = L.seq_port_info_get_capability(port);
    long address = address_of(L.seq_port_info_get_client(port), L.seq_port_info_get_port(port));
    const long flags = SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_SAVED;
    const unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    const unsigned writable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    if ((caps & readable) == readable && !sysmidi_data1toport(address, 1)) {
        t_midiportinfo *p =
            sysmidi_createport(sysmidi_uniqueid(), address, port_name(L, client, port, 1), &x->ob, 1, flags);
        if (p) {
            p->data1 = address;
            if (x->state->open && p->enabled)
                connect_input(x, p, true);
        }
    }
    if ((caps & writable) == writable && !sysmidi_data1toport(address, 0)) {
        t_midiportinfo *p =
            sysmidi_createport(sysmidi_uniqueid(), address, port_name(L, client, port, 0), &x->ob, 0, flags);
        if (p)
            p->data1 = address;
    }
}

bool port_of_interest(t_coremidi *x, int client)
{
    return client != x->state->client && client != SND_SEQ_CLIENT_SYSTEM;
}

// Calls fn(client info, port info) for every port of every other client.
template <typename Fn>
void each_system_port(t_coremidi *x, int onlyclient, int onlyport, Fn &&fn)
{
    const alsalib &L = *x->state->lib;
    // The records' sizes are the library's own.
    std::vector<char> clientrecord(L.seq_client_info_sizeof()), portrecord(L.seq_port_info_sizeof());
    auto *client = reinterpret_cast<snd_seq_client_info_t *>(clientrecord.data());
    auto *port = reinterpret_cast<snd_seq_port_info_t *>(portrecord.data());
    L.seq_client_info_set_client(client, -1);
    while (L.seq_query_next_client(x->state->seq, client) >= 0) {
        int c = L.seq_client_info_get_client(client);
        if (!port_of_interest(x, c) || (onlyclient >= 0 && c != onlyclient))
            continue;
        L.seq_port_info_set_client(port, c);
        L.seq_port_info_set_port(port, -1);
        while (L.seq_query_next_port(x->state->seq, port) >= 0)
            if (onlyport < 0 || L.seq_port_info_get_port(port) == onlyport)
                fn(client, port);
    }
}

struct MarkAddress {
    t_object *driver;
    long address;
    bool marked;
};

void mark_address(t_midiportinfo *p, void *arg)
{
    auto *m = static_cast<MarkAddress *>(arg);
    if (p->driver == m->driver && p->data1 == m->address) {
        p->deletemarked = 1;
        m->marked = true;
    }
}

// ---- Hot-plug on the main thread ---------------------------------------------------------

void forget_encoder(t_coremidi *x, t_midiportinfo *port)
{
    std::lock_guard<std::mutex> hold(x->state->lock);
    auto &list = x->state->encoders;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->port == port) {
            alsacodec_close(&it->codec);
            list.erase(it);
            return;
        }
    }
}

void port_gone(t_coremidi *x, long address)
{
    MarkAddress in{&x->ob, address, false}, out{&x->ob, address, false};
    sysmidi_iterate(mark_address, &in, 1);
    sysmidi_iterate(mark_address, &out, 0);
    if (out.marked) {
        sysmidi_iterate(
            [](t_midiportinfo *p, void *arg) {
                auto *m = static_cast<MarkAddress *>(arg);
                if (p->driver == m->driver && p->data1 == m->address)
                    forget_encoder(reinterpret_cast<t_coremidi *>(m->driver), p);
            },
            &out, 0);
        sysmidi_deletemarked(0);
    }
    if (in.marked)
        sysmidi_deletemarked(1);
}

void coremidi_announced(t_coremidi *x, t_symbol *, short ac, t_atom *av)
{
    if (ac < 3 || !x->state || !x->state->seq)
        return;
    long type = static_cast<long>(atom_getlong(av));
    int client = static_cast<int>(atom_getlong(av + 1));
    int port = static_cast<int>(atom_getlong(av + 2));
    if (type == SND_SEQ_EVENT_PORT_START || type == SND_SEQ_EVENT_CLIENT_START)
        each_system_port(x, client, type == SND_SEQ_EVENT_PORT_START ? port : -1,
                         [&](snd_seq_client_info_t *c, snd_seq_port_info_t *p) { add_system_port(x, c, p); });
    else if (type == SND_SEQ_EVENT_PORT_EXIT)
        port_gone(x, address_of(client, port));
    else
        return;
    if (t_object *sm = sysmidi_getinstance())
        object_method(sm, gensym("notify"), gensym("nobox"), gensym("driverchanged"), x, nullptr);
}

// ---- The receive thread -------------------------------------------------------------------

void receive_event(t_coremidi *x, alsacodec *decoder, snd_seq_event_t *ev)
{
    if (ev->source.client == SND_SEQ_CLIENT_SYSTEM && ev->source.port == SND_SEQ_PORT_SYSTEM_ANNOUNCE) {
        t_atom what[3];
        atom_setlong(what, ev->type);
        atom_setlong(what + 1, ev->data.addr.client);
        atom_setlong(what + 2, ev->data.addr.port);
        defer_low(x, as_method(coremidi_announced), nullptr, 3, what);
        return;
    }
    t_midiportinfo *port = sysmidi_data1toport(address_of(ev->source.client, ev->source.port), 1);
    if (!port)
        return;
    unsigned char small[16];
    long size = alsacodec_decoded_size(ev);
    std::vector<unsigned char> big;
    unsigned char *out = small;
    if (size > static_cast<long>(sizeof small)) {
        big.resize(static_cast<size_t>(size));
        out = big.data();
    }
    if (long n = alsacodec_decode(decoder, ev, out, size > 0 ? size : 1))
        sysmidi_enqbigpacket(port, out, n, 1, 0.0);
}

void receive_loop(t_coremidi *x)
{
    CoreState *s = x->state;
    alsacodec decoder;
    if (!alsacodec_open(&decoder))
        return;
    int count = s->lib->seq_poll_descriptors_count(s->seq, POLLIN);
    std::vector<pollfd> fds(static_cast<size_t>(count > 0 ? count : 1));
    s->lib->seq_poll_descriptors(s->seq, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
    while (!s->quit.load()) {
        if (poll(fds.data(), fds.size(), kPollMs) <= 0)
            continue;
        s->receiving.store(true);
        snd_seq_event_t *ev = nullptr;
        while (s->lib->seq_event_input(s->seq, &ev) >= 0 && ev)
            receive_event(x, &decoder, ev);
        s->receiving.store(false);
    }
    alsacodec_close(&decoder);
}

// ---- Sending ------------------------------------------------------------------------------

Encoder *encoder_of(CoreState *s, t_midiportinfo *port)
{
    for (Encoder &e : s->encoders)
        if (e.port == port)
            return &e;
    Encoder e{port, {}};
    if (!alsacodec_open(&e.codec))
        return nullptr;
    s->encoders.push_back(e);
    return &s->encoders.back();
}

void coremidi_send(t_object *driver, t_midiportinfo *port, long count, long byte1, long byte2, long byte3)
{
    auto *x = reinterpret_cast<t_coremidi *>(driver);
    CoreState *s = x ? x->state : nullptr;
    if (!s || !s->seq || !port || count < 1)
        return;
    const long bytes[3] = {byte1, byte2, byte3};
    std::lock_guard<std::mutex> hold(s->lock);
    Encoder *e = encoder_of(s, port);
    if (!e)
        return;
    for (long i = 0; i < count && i < 3; ++i) {
        // A value that is no byte is dropped, not cut down to another byte.
        if (bytes[i] < 0 || bytes[i] > 255)
            continue;
        snd_seq_event_t ev;
        if (!alsacodec_encode_byte(&e->codec, static_cast<unsigned char>(bytes[i]), &ev))
            continue;
        snd_seq_ev_set_source(&ev, s->outport);
        snd_seq_ev_set_dest(&ev, static_cast<int>(port->data1 >> 8), static_cast<int>(port->data1 & 0xFF));
        snd_seq_ev_set_direct(&ev);
        s->lib->seq_event_output_direct(s->seq, &ev);
    }
}

// ---- MIDI on its way ----------------------------------------------------------------------

// Events of ours the sequencer still holds: sent and not yet delivered
// (our output pool's cells in use), or come for us and not yet read (our
// input pool's; only while the receive thread runs to read them).
bool sequencer_holds_events(CoreState *s)
{
    const alsalib &L = *s->lib;
    std::vector<char> record(L.seq_client_pool_sizeof());
    auto *pool = reinterpret_cast<snd_seq_client_pool_t *>(record.data());
    if (L.seq_get_client_pool(s->seq, pool) < 0)
        return false;
    return L.seq_client_pool_get_output_free(pool) < L.seq_client_pool_get_output_pool(pool) ||
           (s->open && L.seq_client_pool_get_input_free(pool) < L.seq_client_pool_get_input_pool(pool));
}

// "pendingmidi": whether MIDI given to the driver, or on its way to us, is
// not yet in the layer's input queue. The order of the looks matters: an
// event leaves the sequencer's queue only after the receive thread marked
// itself receiving, and the mark goes only once the event is in the
// layer's queue, which the caller looks at after this. Main thread.
void coremidi_pendingmidi(t_coremidi *x, long *pending)
{
    CoreState *s = x->state;
    if (!pending)
        return;
    *pending = s && s->seq && (sequencer_holds_events(s) || s->receiving.load()) ? 1 : 0;
}

// ---- Messages -----------------------------------------------------------------------------

void coremidi_close(t_coremidi *x)
{
    CoreState *s = x->state;
    if (!s)
        return;
    s->quit.store(true);
    if (s->receiver.joinable())
        s->receiver.join();
    std::lock_guard<std::mutex> hold(s->lock);
    for (Encoder &e : s->encoders)
        alsacodec_close(&e.codec);
    s->encoders.clear();
    if (s->seq)
        s->lib->seq_close(s->seq);
    s->seq = nullptr;
}

void *coremidi_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<t_coremidi *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->name = gensym("coremidi");
    x->sendproc = coremidi_send;
    x->state = new (std::nothrow) CoreState;
    if (!x->state) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void coremidi_free(t_coremidi *x)
{
    coremidi_close(x);
    delete x->state;
    x->state = nullptr;
}

// Whether the kernel's sequencer device, or the node that loads its module
// on first open, exists.
bool sequencer_device_present()
{
    return access("/dev/snd/seq", F_OK) == 0 || access("/dev/aloadSEQ", F_OK) == 0;
}

// The sequencer opened, or the error: the library's sequencers all open the
// kernel's device; without it (nor the node that loads its module) the open
// could only fail, and only after reading the sound system's whole
// configuration, so neither the library nor its configuration is loaded.
int sequencer_open(CoreState *s, std::string *why)
{
    if (!alsalib_test_standin() && !sequencer_device_present())
        return -ENOENT;
    s->lib = alsalib_get(why);
    if (!s->lib)
        return -ENOENT;
    s->lib->lib_error_set_handler(quiet_alsa);
    return s->lib->seq_open(&s->seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
}

// An error's text as the library gives it; an error of the system's (all
// there is before the library is loaded) is the system's text.
std::string error_text(const CoreState *s, int err)
{
    return s->lib ? s->lib->strerror(err) : std::strerror(-err);
}

void unavailable(const std::string &why)
{
    warn("coremidi: ALSA sequencer not available (%s): MIDI runs without system ports", why.c_str());
}

// Opens the sequencer with a port to receive on, one to send from, and the
// system's announcements; unavailable (with the warning) when it will not
// open.
void coremidi_info(t_coremidi *x)
{
    CoreState *s = x->state;
    x->available = 0;
    std::string why;
    int err = sequencer_open(s, &why);
    if (err < 0) {
        s->seq = nullptr;
        unavailable(why.empty() ? error_text(s, err) : why);
        return;
    }
    const alsalib &L = *s->lib;
    L.seq_set_client_name(s->seq, "Kiv");
    s->client = L.seq_client_id(s->seq);
    const unsigned type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
    s->inport = L.seq_create_simple_port(s->seq, "Kiv In", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, type);
    s->outport = L.seq_create_simple_port(s->seq, "Kiv Out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, type);
    if (s->inport < 0 || s->outport < 0) {
        unavailable(error_text(s, s->inport < 0 ? s->inport : s->outport));
        coremidi_close(x);
        return;
    }
    L.seq_connect_from(s->seq, s->inport, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    x->available = 1;
}

void coremidi_setup(t_coremidi *x, t_object *)
{
    if (!x->state->seq)
        return;
    each_system_port(x, -1, -1, [&](snd_seq_client_info_t *c, snd_seq_port_info_t *p) { add_system_port(x, c, p); });
}

void coremidi_openports(t_coremidi *x)
{
    CoreState *s = x->state;
    if (!s->seq || s->open)
        return;
    s->open = true;
    sysmidi_iterate(
        [](t_midiportinfo *p, void *arg) {
            auto *d = static_cast<t_coremidi *>(arg);
            if (p->driver == &d->ob && p->enabled)
                connect_input(d, p, true);
        },
        x, 1);
    s->receiver = std::thread(receive_loop, x);
}

void coremidi_portenable(t_coremidi *x, t_midiportinfo *port, long)
{
    if (x->state->seq && x->state->open && port && port->driver == &x->ob && is_input_port(port))
        connect_input(x, port, port->enabled != 0);
}

void coremidi_stop(t_coremidi *x) { coremidi_close(x); }

}  // namespace

extern "C" void coremidi_classinit(void)
{
    if (s_class)
        return;
    t_kivclass *c = class_new("coremidi", as_method(coremidi_new), as_method(coremidi_free),
                              static_cast<long>(sizeof(t_coremidi)), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(coremidi_info), "mididriverinfo", A_CANT, 0);
    class_addmethod(c, as_method(coremidi_setup), "setup", A_CANT, 0);
    class_addmethod(c, as_method(coremidi_openports), "openports", 0);
    class_addmethod(c, as_method(coremidi_portenable), "portenable", A_CANT, 0);
    class_addmethod(c, as_method(coremidi_stop), "stop", 0);
    class_addmethod(c, as_method(coremidi_pendingmidi), "pendingmidi", A_CANT, 0);
    if (class_register(gensym("box"), c) == 0)
        s_class = c;
}
