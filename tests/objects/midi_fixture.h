// The MIDI layer in process: the sysmidi object, the virtual driver added
// through "adddriver" with two loop-back pairs, hooks that record every
// dispatched packet, a recorder on the driver's send function, posts
// captured, the preferences folder in a temporary tree and text preferences
// read back as the loader reads them.
#ifndef KIV_TESTS_OBJECTS_MIDI_FIXTURE_H
#define KIV_TESTS_OBJECTS_MIDI_FIXTURE_H

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "kernel/services/kivcore.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmidi.h"
#include "objects/midi/sysmidi.h"
#include "objects/midi/sysmidi_internal.h"
#include "kiv/atom.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/scheduler.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/sched_run.h"
#include "tests/support/temp_tree.h"
#include "tests/support/text_eval.h"

// The virtual driver's class set-up (its sources are linked into the test).
extern "C" void virtualmidi_classinit(void);

namespace miditest {

// One call of a dispatch hook: which (1 to 3 raw, 10 channel, 20 mapping),
// the port, the bytes it could see, the dispatch state and the scheduler's
// time then.
struct Heard {
    long which;
    t_midiportinfo *port;
    std::vector<unsigned char> bytes;
    t_atom_long kind;
    t_atom_long channel;
    double time;
    bool operator==(const Heard &o) const
    {
        return which == o.which && port == o.port && bytes == o.bytes && kind == o.kind && channel == o.channel;
    }
};

inline std::ostream &operator<<(std::ostream &out, const Heard &h)
{
    out << "{" << h.which << " [";
    for (unsigned char b : h.bytes)
        out << " " << static_cast<int>(b);
    return out << " ] kind " << h.kind << " channel " << h.channel << "}";
}

// One call of the driver's send function.
struct Sent {
    t_midiportinfo *port;
    long count;
    long bytes[3];
};

// Captures posts (also as the console shows them, "source: text", for an
// object that names itself), the events offered to the parameter mappings,
// and reads text preferences back.
class MidiCore final : public kivcore_interface {
public:
    void object_poststring(t_object *x, long kind, long flags, const char *text) override;
    t_object *primload(const char *name, short path) override;
    void parameter_map_global_midievent(void *event) override;

    std::vector<std::string> posts() const;
    std::vector<std::string> lines() const;
    std::vector<t_midi_eventnotification> mapped() const;
    void clear();
    std::vector<std::string> loaded;

private:
    mutable std::mutex lock_;
    std::vector<std::string> posts_;
    std::vector<std::string> lines_;
    std::vector<t_midi_eventnotification> mapped_;
};

class MidiLayer : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The sysmidi object and its record.
    static t_object *sm() { return sysmidi_getinstance(); }
    static t_sysmidi *record() { return sysmidi_object(); }
    // A new virtual driver made and added with "adddriver"; pairs as the
    // environment says (set before).
    t_object *add_virtual(long pairs);
    // Port by exact name in a direction (no waiting record is made).
    static t_midiportinfo *port(const char *name, long isinput = 1);
    // Sends a message written as text ("#SM portabbrev innum x 3").
    static void say(const std::string &text);
    // Takes and dispatches every waiting packet through the poll's own
    // step at time T; the number taken.
    static long drain(double T = 0);
    // The hooks' calls so far, and the driver's.
    static std::vector<Heard> heard();
    static std::vector<Sent> sent();
    static void forget();
    // Posts since the last clear.
    std::vector<std::string> posts() const { return core_.posts(); }
    // The preferences folder and a file's text in it ("" when absent).
    static short prefs_folder();
    static std::string prefs_file(const std::string &name);

    std::optional<kivtest::TempTree> tree_;
    MidiCore core_;
    t_object *driver_ = nullptr;
};

// ---- The recorders -----------------------------------------------------------------

struct Recorder {
    std::mutex lock;
    std::vector<Heard> heard;
    std::vector<Sent> sent;
    t_sysmidi_sendproc driversend = nullptr;
};

inline Recorder &recorder()
{
    static Recorder r;
    return r;
}

inline double now_of(t_object *scheduler)
{
    double t = 0;
    scheduler_gettime(scheduler, &t);
    return t;
}

inline void hear(long which, t_object *scheduler, t_atom_long *state, t_midiportinfo *port, const unsigned char *data,
                 long length)
{
    Heard h{which, port, std::vector<unsigned char>(data, data + (length > 0 ? length : 0)), state[0], state[1],
            now_of(scheduler)};
    std::lock_guard<std::mutex> hold(recorder().lock);
    recorder().heard.push_back(std::move(h));
}

inline void hear_raw(long which, t_object *s, t_atom_long *state, t_midiportinfo *port, unsigned char *data,
                     long length)
{
    hear(which, s, state, port, data, length);
}

// The channel and mapping hooks see no length: they are given the bytes
// from data to the packet's end.
inline long rest_of(t_midiportinfo *port, unsigned char *data)
{
    return static_cast<long>(port->pktlength - (data - port->pktdata));
}

inline void hear_channel(t_object *s, t_atom_long *state, t_midiportinfo *port, unsigned char *data)
{
    hear(10, s, state, port, data, rest_of(port, data));
}

inline void hear_mapping(t_atom_long *state, t_midiportinfo *port, unsigned char *data)
{
    hear(20, nullptr, state, port, data, rest_of(port, data));
}

inline void record_send(t_object *driver, t_midiportinfo *port, long count, long b1, long b2, long b3)
{
    {
        std::lock_guard<std::mutex> hold(recorder().lock);
        recorder().sent.push_back(Sent{port, count, {b1, b2, b3}});
    }
    recorder().driversend(driver, port, count, b1, b2, b3);
}

// ---- The core service -----------------------------------------------------------------

inline void MidiCore::object_poststring(t_object *x, long, long, const char *text)
{
    t_symbol *name = nullptr;
    if (x && zgetfn(x, gensym("postname")))
        object_method(x, gensym("postname"), &name);
    std::lock_guard<std::mutex> hold(lock_);
    posts_.push_back(text ? text : "");
    lines_.push_back(std::string(name ? name->s_name : "") + ": " + (text ? text : ""));
}

inline void MidiCore::parameter_map_global_midievent(void *event)
{
    std::lock_guard<std::mutex> hold(lock_);
    mapped_.push_back(*static_cast<t_midi_eventnotification *>(event));
}

inline std::vector<std::string> MidiCore::lines() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
}

inline std::vector<t_midi_eventnotification> MidiCore::mapped() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return mapped_;
}

inline t_object *MidiCore::primload(const char *name, short path)
{
    loaded.push_back(name);
    kivtest::eval_file(name, path);
    return nullptr;
}

inline std::vector<std::string> MidiCore::posts() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return posts_;
}

inline void MidiCore::clear()
{
    std::lock_guard<std::mutex> hold(lock_);
    posts_.clear();
    lines_.clear();
    mapped_.clear();
}

// ---- The fixture ------------------------------------------------------------------------

inline void MidiLayer::SetUp()
{
    tree_.emplace("kivmidi");
    ASSERT_TRUE(tree_->ok());
    tree_->isolate();
    tree_->setenv("KIV_MIDI_VIRTUAL", "2");
    kivtest::path_reset();
    kivcore_set_interface(&core_);
    sysmidi_test_reset();
    forget();
    sched_set_midiin_sendinput_method(hear_raw);
    sched_set_stdin_sendinput_method(hear_channel);
    sched_set_stdin_handlemapping_method(hear_mapping);
    virtualmidi_classinit();
    sysmidi_createinstance();
    ASSERT_NE(sm(), nullptr);
}

inline void MidiLayer::TearDown()
{
    sysmidi_test_reset();
    sched_set_midiin_sendinput_method(nullptr);
    sched_set_stdin_sendinput_method(nullptr);
    sched_set_stdin_handlemapping_method(nullptr);
    kivcore_set_interface(nullptr);
    kivtest::path_reset();
    tree_.reset();
}

inline t_object *MidiLayer::add_virtual(long pairs)
{
    tree_->setenv("KIV_MIDI_VIRTUAL", std::to_string(pairs));
    auto *d = static_cast<t_object *>(object_new(gensym("box"), gensym("virtual")));
    if (!d)
        return nullptr;
    object_method(d, gensym("mididriverinfo"));
    auto *fields = reinterpret_cast<t_sysmididriver *>(d);
    recorder().driversend = fields->sendproc;
    fields->sendproc = record_send;
    object_method(sm(), gensym("adddriver"), gensym("virtual"), d);
    driver_ = d;
    return d;
}

inline t_midiportinfo *MidiLayer::port(const char *name, long isinput) { return sysmidi_findport(gensym(name), isinput); }

inline void MidiLayer::say(const std::string &text) { kivtest::eval_text(text); }

inline long MidiLayer::drain(double T)
{
    long taken = 0;
    while (sysmidi_haspacket() && taken < 1000000) {
        kivtest::poll_at(T);
        ++taken;
    }
    return taken;
}

inline std::vector<Heard> MidiLayer::heard()
{
    std::lock_guard<std::mutex> hold(recorder().lock);
    return recorder().heard;
}

inline std::vector<Sent> MidiLayer::sent()
{
    std::lock_guard<std::mutex> hold(recorder().lock);
    return recorder().sent;
}

inline void MidiLayer::forget()
{
    std::lock_guard<std::mutex> hold(recorder().lock);
    recorder().heard.clear();
    recorder().sent.clear();
}

inline short MidiLayer::prefs_folder()
{
    short folder = 0;
    return preferences_path("", 1, &folder) == 0 ? folder : 0;
}

inline std::string MidiLayer::prefs_file(const std::string &name)
{
    char native[KIV_PATH_CHARS];
    if (path_toabsolutesystempath(prefs_folder(), name.c_str(), native) != 0)
        return "";
    FILE *f = std::fopen(native, "rb");
    if (!f)
        return "";
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

}  // namespace miditest

#endif
