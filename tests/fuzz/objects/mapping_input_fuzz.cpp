// Fuzz target for mapped MIDI: a patcher of eight dials with mappings made
// from the input (any source name, range, exponent, steps, trigger,
// relative and pickup mode) and ".kivmap" files of any bytes read into it,
// while any MIDI bytes arrive on two ports with mapping input on and off,
// are dispatched by the scheduler's poll and drive the mappings, whose
// feedback goes to a recording output. Beside the sanitizers' checks it
// asserts that every dial stays in its parameter's range and that every
// feedback message is a status byte and two data bytes.
//
// Input: a sequence of operations; the low 2 bits of a byte choose one,
// the bytes after it give its arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kiv/sysmidi.h"
#include "kiv/scheduler.h"
#include "objects/midi/sysmidi.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/objects/midifuzz.h"
#include "tests/patcher/mapping_testutil.h"
#include "tests/support/parameter_testutil.h"

namespace {

constexpr int kDials = 8;

struct FuzzState {
    t_midiportinfo *ports[2] = {};
    std::string file;  // the ".kivmap" the input writes
};

FuzzState s;

// The dispatcher's mapping hook as the MIDI input installs it, without the
// program's start-up flags this process lacks: a counted kind of a port
// with mapping input on drives the mappings.
void mapping_hook(t_atom_long *state, t_midiportinfo *port, unsigned char *data)
{
    if (!state || !port || !data || !port->mapping)
        return;
    t_atom_long kind = state[0];
    if (kind != 0 && kind != 1 && kind != 3 && kind != 6)
        return;
    t_midi_eventnotification event{static_cast<char>(kind), data[0], data[1], state[1], port->name, port->abbrev};
    parameter_map_global_midievent(&event);
}

long feedback_ports() { return 1; }

void feedback_send(const unsigned char (*messages)[3], long count, t_atom_long)
{
    for (long i = 0; i < count; ++i)
        if (!(messages[i][0] & 0x80) || (messages[i][1] & 0x80) || (messages[i][2] & 0x80))
            kivfuzz::fail("mapping_input_fuzz", "feedback that is not a channel message");
}

const t_parameter_map_midiout kOut = {feedback_ports, feedback_send, nullptr};

void start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    t_object *driver = midifuzz::start_with_driver("mapping_input_fuzz", "mapfuzz", nullptr);
    for (int i = 0; i < 2; ++i) {
        std::string name = "mapfuzz " + std::to_string(i);
        s.ports[i] = sysmidi_createport(sysmidi_uniqueid(), 0, gensym(name.c_str()), driver, 1,
                                        SYSMIDI_PORT_ENABLED);
        if (!s.ports[i])
            kivfuzz::fail("mapping_input_fuzz", "no port");
        s.ports[i]->mapping = i == 0 ? 1 : 0;
        s.ports[i]->abbrev = static_cast<short>(i);
    }
    sched_set_stdin_handlemapping_method(mapping_hook);
    kivtest::paramdial_class("mapfuzzdial");
    parameter_map_init();
    parameter_map_set_midiout(&kOut);
    char folder[] = "/tmp/kivmapfuzz.XXXXXX";
    if (!mkdtemp(folder))
        kivfuzz::fail("mapping_input_fuzz", "no folder of its own");
    s.file = std::string(folder) + "/fuzz.kivmap";
}

using midifuzz::Reader;

std::string dial_name(int i) { return "d" + std::to_string(i); }

// A source name of any kind the MIDI and key types know, or any text.
std::string source_of(Reader &r)
{
    uint8_t kind = r.next();
    long number = r.next() % 130, channel = r.next() % 17, port = r.next() % 3;
    std::string tail = (port ? "." + std::to_string(channel) + ".chan." + std::to_string(port) + ".port.midi"
                             : "." + std::to_string(channel) + ".chan.midi");
    switch (kind % 7) {
    case 0: return std::to_string(number) + ".ctrl" + tail;
    case 1: return std::to_string(number) + ".ctrl14" + tail;
    case 2: return std::to_string(number) + ".note" + tail;
    case 3: return "bend" + tail;
    case 4: return std::to_string(number) + ".char.key";
    case 5: return std::to_string(channel) + ".modifiers." + std::to_string(number - 10) + ".code.key";
    default: {
        std::string text;
        for (long n = number % 12; n > 0; --n)
            text += static_cast<char>(r.next());
        return text;
    }
    }
}

double byte_value(Reader &r) { return (static_cast<double>(r.next()) - 64.0) * 4.0; }

void op_mapping(Reader &r, t_object *patcher)
{
    std::string src = source_of(r);
    std::string dst = dial_name(r.next() % kDials);
    const char *type = src.find(".key") != std::string::npos ? "key" : "midi";
    double lo = byte_value(r), hi = byte_value(r);
    parameter_mapinfo m = kivtest::mapping_record(patcher, src.c_str(), dst.c_str(), lo, hi, type);
    m.scale = static_cast<double>(r.next()) / 32.0;
    m.steps = static_cast<int8_t>(r.next());
    uint8_t modes = r.next();
    m.trigger = modes & 3;
    m.relative = (modes >> 2) & 3;
    m.pickup = (modes >> 4) % 3;
    m.active = (modes & 0x40) ? 0 : 1;
    m.flags = kivtest::mapping_learned_flags(src.c_str(), type);
    kivtest::mapping_create(patcher, m);
}

void op_file(Reader &r, t_object *patcher)
{
    size_t length = (static_cast<size_t>(r.next()) << 8) | r.next();
    std::string text;
    while (text.size() < length && r.more())
        text += static_cast<char>(r.next());
    if (FILE *f = std::fopen(s.file.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    parameter_map_loadmappings(patcher, gensym(s.file.c_str()));
}

void op_midi(Reader &r, uint8_t op)
{
    midifuzz::queue_packet(r, s.ports[(op >> 2) & 1]);
    for (int guard = 0; sysmidi_haspacket() && guard < 1000; ++guard) {
        double T = static_cast<double>(r.next()) * 20.0;
        sched_takepoll(1, &T);
    }
}

void op_value(Reader &r, t_object *patcher)
{
    std::string name = dial_name(r.next() % kDials);
    t_atom a;
    atom_setfloat(&a, byte_value(r));
    parameter_api_setvalue(patcher, gensym(name.c_str()), 1, &a);
}

void check(const t_param_object *p)
{
    if (!kivtest::mapping_dial_in_range(p))
        kivfuzz::fail("mapping_input_fuzz", "a mapped value outside its parameter's range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start();
    auto *patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    Reader r{data, size};
    t_param_object *dials[kDials];
    for (int i = 0; i < kDials; ++i) {
        std::string name = dial_name(i);
        dials[i] = kivtest::mapping_dial(patcher, "mapfuzzdial", name.c_str(), byte_value(r), byte_value(r),
                                         i % 3 == 2 ? 1 : 0);  // int or float
    }
    while (r.more()) {
        uint8_t op = r.next();
        switch (op & 3) {
        case 0: op_mapping(r, patcher); break;
        case 1: op_file(r, patcher); break;
        case 2: op_midi(r, op); break;
        default: op_value(r, patcher); break;
        }
        for (t_param_object *p : dials)
            check(p);
    }
    // Feedback still waiting runs before the patcher goes.
    double T = 1e9;
    sched_takepoll(1, &T);
    object_free(patcher);
    return 0;
}
