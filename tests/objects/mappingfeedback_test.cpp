// Feedback of mapped parameters read back from the virtual driver's output
// ports: only ports with mapping output on get it, each message as three
// bytes with the channel less the port's channel offset, and none for a
// port whose channels do not hold the message's.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kiv/parameter.h"
#include "tests/objects/midi_fixture.h"
#include "tests/patcher/mapping_testutil.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/sched_run.h"

namespace {

// {port, status, data 1, data 2} as a driver was asked to send them.
using Bytes = std::vector<std::vector<std::string>>;

class MappedFeedback : public miditest::MidiLayer {
protected:
    void SetUp() override
    {
        MidiLayer::SetUp();
        ASSERT_NE(add_virtual(2), nullptr);
        kivtest::paramdial_class("fbdial");
        parameter_map_init();
        kivtest::queues_start();
        kivtest::sched_reset();
        patcher_.emplace();
        forget();
    }
    void TearDown() override
    {
        patcher_.reset();
        kivtest::sched_reset();
        MidiLayer::TearDown();
    }

    t_object *patcher() { return patcher_->get(); }

    void map(const char *name, const char *srcname, double scale = 1)
    {
        ASSERT_NE(kivtest::mapping_dial(patcher(), "fbdial", name, 0, 100), nullptr);
        parameter_mapinfo r = kivtest::mapping_record(patcher(), srcname, name, 20, 80);
        r.scale = scale;
        r.flags = kivtest::mapping_learned_flags(srcname, "midi");
        ASSERT_EQ(kivtest::mapping_create(patcher(), r), 0);
    }

    // A value change as the hub reports it.
    void set(const char *name, double v)
    {
        t_atom a;
        atom_setfloat(&a, v);
        parameter_api_setvalue(patcher(), gensym(name), 1, &a);
        parameter_map_valueof_set(patcher(), gensym(name));
    }

    static void midi(int kind, int data1, int data2, long channel = 0)
    {
        t_midi_eventnotification m{};
        m.kind = static_cast<char>(kind);
        m.data1 = static_cast<unsigned char>(data1);
        m.data2 = static_cast<unsigned char>(data2);
        m.channel = channel;
        m.port = gensym("Virtual In 1");
        parameter_map_global_midievent(&m);
    }

    static Bytes bytes()
    {
        Bytes out;
        for (const miditest::Sent &s : sent())
            out.push_back({s.port->name->s_name, std::to_string(s.bytes[0]), std::to_string(s.bytes[1]),
                           std::to_string(s.bytes[2])});
        return out;
    }

    std::optional<kivtest::Patcher> patcher_;
};

const char *kOut1 = "Virtual Out 1";
const char *kOut2 = "Virtual Out 2";  // given channels 16 to 31

// A value change is sent at once, through the inverse of the exponent and
// without the mapping's range; a 14-bit controller sends its high and low
// halves; the channel is the port's own.
TEST_F(MappedFeedback, ValueChangesReachThePortsWithMappingOutputOn)
{
    say("#SM mappingenable \"Virtual Out 1\" 1 1");
    say("#SM mappingenable \"Virtual Out 2\" 1 1");
    say("#SM portoffset outnum \"Virtual Out 2\" 16");
    struct Case {
        const char *srcname;
        double scale;
        double value;  // of 0..100
        Bytes expected;
    } cases[] = {
        {"1.ctrl.0.chan.midi", 2, 25, {{kOut1, "176", "1", "64"}}},  // round(0.5 * 127)
        {"2.ctrl.3.chan.midi", 1, 100, {{kOut1, "179", "2", "127"}}},
        {"3.ctrl.17.chan.midi", 1, 0, {{kOut2, "177", "3", "0"}}},  // only the port that holds channel 17
        {"1.ctrl14.0.chan.midi", 1, 50, {{kOut1, "176", "1", "64"}, {kOut1, "176", "33", "0"}}},
        {"60.note.0.chan.midi", 1, 40, {{kOut1, "144", "60", "64"}}},
    };
    int i = 0;
    double t = 1000;
    for (const Case &c : cases) {
        std::string name = "f" + std::to_string(i++);
        map(name.c_str(), c.srcname, c.scale);
        forget();
        kivtest::run_at(t += 10, [&] { set(name.c_str(), c.value); });
        kivtest::poll_at(t + 1);
        EXPECT_EQ(bytes(), c.expected) << c.srcname;
    }
}

// A control turned quickly is echoed once, 200 ms after its last message,
// with the value it drove; a note echoes its number and last velocity.
TEST_F(MappedFeedback, MidiDrivenChangesAreEchoedOnce200MsAfterTheLast)
{
    say("#SM mappingenable \"Virtual Out 1\" 1 1");
    map("knob", "7.ctrl.2.chan.midi");
    map("pad", "61.note.0.chan.midi");
    kivtest::run_at(1000, [] { midi(3, 7, 10, 2); });
    kivtest::run_at(1100, [] { midi(3, 7, 20, 2); });
    kivtest::run_at(1250, [] { midi(3, 7, 64, 2); });
    kivtest::run_at(1260, [] { midi(1, 61, 99); });
    kivtest::poll_at(1449);
    EXPECT_EQ(bytes(), Bytes{});
    kivtest::poll_at(1450);
    EXPECT_EQ(bytes(), (Bytes{{kOut1, "178", "7", "64"}}));
    kivtest::poll_at(1460);
    EXPECT_EQ(bytes(), (Bytes{{kOut1, "178", "7", "64"}, {kOut1, "144", "61", "99"}}));
    kivtest::poll_at(3000);
    EXPECT_EQ(bytes().size(), 2u);
}

// Without a port for mapping output nothing is sent, and a port switched
// off again gets nothing more.
TEST_F(MappedFeedback, NothingIsSentWithoutAPortForMappingOutput)
{
    map("p", "7.ctrl.0.chan.midi");
    kivtest::run_at(1000, [&] { set("p", 50); });
    kivtest::poll_at(1300);
    EXPECT_EQ(bytes(), Bytes{});
    say("#SM mappingenable \"Virtual Out 1\" 1 1");
    kivtest::run_at(1400, [&] { set("p", 100); });
    kivtest::poll_at(1401);
    EXPECT_EQ(bytes(), (Bytes{{kOut1, "176", "7", "127"}}));
    say("#SM mappingenable \"Virtual Out 1\" 0 1");
    kivtest::run_at(1500, [&] { set("p", 0); });
    kivtest::poll_at(1501);
    EXPECT_EQ(bytes().size(), 1u);
}

}  // namespace
