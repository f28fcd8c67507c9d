// The MIDI outputs: the exact bytes each class hands the driver for values
// into its inlets, clamping, the channel choosing the port, midiout's raw
// bytes (a value that is no byte reaches the driver, which drops it), and
// the help texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/message.h"
#include "tests/objects/midiobjects_fixture.h"

namespace {

using miditest::Log;
using miditest::MidiObjects;

// Sends values into the inlets of the MIDI output objects and compares the driver's log with the
// exact bytes expected. A value into a right inlet is only stored; one into the left inlet builds
// the message from what is stored and sends it, so the order of the steps matters. sent_now()
// empties the log, which lets one object go through several checks.
class MidiOutputs : public MidiObjects {};

// Values into inlets, in order: {inlet, value}.
struct Step {
    long inlet;
    t_atom_long value;
};

TEST_F(MidiOutputs, ValuesBecomeTheBytesOfTheirMessage)
{
    struct Case {
        const char *cls;
        const char *args;
        std::vector<Step> steps;
        Log sent;
    };
    // In the second row 200 is clamped to velocity 127, channel 3 gives status 0x90 + 2 = 0x92 and
    // pitch -1 becomes 0; three steps make one message. Programs count from 1, so 128 is sent as
    // 127, and 0 is held at byte 0. bendout puts its value in the second data byte and leaves the
    // first 0.
    const Case cases[] = {
        {"noteout", "", {{0, 60}, {1, 100}, {0, 60}}, {"a 0x90 60 0", "a 0x90 60 100"}},
        {"noteout", "", {{1, 200}, {2, 3}, {0, -1}}, {"a 0x92 0 127"}},
        {"ctlout", "", {{0, 64}}, {"a 0xB0 1 64"}},
        {"ctlout", "7 2", {{0, 127}}, {"a 0xB1 7 127"}},
        {"ctlout", "300", {{0, 1}}, {"a 0xB0 127 1"}},
        {"polyout", "60", {{0, 50}}, {"a 0xA0 60 50"}},
        {"polyout", "", {{0, 50}}, {"a 0xA0 0 50"}},
        {"bendout", "", {{0, 64}, {0, 200}, {0, -5}}, {"a 0xE0 0 64", "a 0xE0 0 127", "a 0xE0 0 0"}},
        {"pgmout", "", {{0, 1}, {0, 128}, {0, 0}}, {"a 0xC0 0", "a 0xC0 127", "a 0xC0 0"}},
        {"touchout", "", {{0, 100}}, {"a 0xD0 100"}},
        {"touchout", "5", {{1, 16}, {0, 1}}, {"a 0xDF 1"}},
        {"noteout", "b 2", {{0, 1}}, {"b 0x91 1 0"}},
    };
    for (const Case &c : cases) {
        std::string what = std::string(c.cls) + " " + c.args;
        t_object *x = make(c.cls, c.args);
        ASSERT_NE(x, nullptr) << what;
        for (const Step &s : c.steps)
            in(x, s.inlet, s.value);
        EXPECT_EQ(sent_now(), c.sent) << what;
        free_now(x);
    }
}

TEST_F(MidiOutputs, FloatsAreTruncatedAsTheirInts)
{
    t_object *p = make("pgmout");
    t_object *n = make("noteout");
    // 1.9 is cut to 1, which is program byte 0; rounding to 2 would have sent 1.
    flt(p, 1.9);
    flt(n, 60.9);
    flt(n, -0.5);
    EXPECT_EQ(sent_now(), (Log{"a 0xC0 0", "a 0x90 60 0", "a 0x90 0 0"}));
}

TEST_F(MidiOutputs, TheChannelChoosesThePortUntilAPortIsChosen)
{
    t_object *x = make("noteout");
    struct Move {
        t_atom_long channel;
        const char *sent;
    };
    // Channels 1 to 16 go to port a and 17 to 32 to port b, with the status counting from 0 within
    // the port: 17 gives 0x90 on b, 16 gives 0x9F on a. Values outside are clamped first, 99 to 32
    // and -5 to 1.
    for (const Move &m : {Move{17, "b 0x90 60 0"}, Move{32, "b 0x9F 60 0"}, Move{99, "b 0x9F 60 0"},
                          Move{0, "a 0x90 60 0"}, Move{-5, "a 0x90 60 0"}, Move{16, "a 0x9F 60 0"}}) {
        in(x, 2, m.channel);
        in(x, 0, 60);
        EXPECT_EQ(sent_now(), Log{m.sent}) << "channel " << m.channel;
    }
    // Once a port is chosen the channel sets only the status, so 17 wraps to 0x90 on the same
    // port.
    msg(x, "a");
    in(x, 2, 17);
    in(x, 0, 60);
    EXPECT_EQ(sent_now(), Log{"a 0x90 60 0"}) << "after \"a\" channel 17 stays on a";
    t_object *pinned = make("noteout", "@matchport 1");
    in(pinned, 0, 60);
    EXPECT_TRUE(sent_now().empty()) << "with matchport an output follows no channel";
}

TEST_F(MidiOutputs, MidioutSendsEachIntAsOneByte)
{
    t_object *x = make("midiout");
    t_object *heard_back = heard("midiin");
    msg(x, "list 144 60 100");
    // The symbol foo is skipped, while 300 and -1 still go to the driver, which drops them. The
    // bytes left, 144 61 0, make a complete note.
    msg(x, "list 144 foo 61 300 -1 0");
    flt(x, 62.5);
    EXPECT_EQ(sent_now(), (Log{"a 0x90", "a 60", "a 100", "a 0x90", "a 61", "a 300", "a -1", "a 0", "a 62"}));
    drain();
    // What the loop-back driver made of them: values that are no bytes are
    // dropped, not cut down to others.
    EXPECT_EQ(heard_now(), (Log{"0: int 144", "0: int 60", "0: int 100", "0: int 144", "0: int 61", "0: int 0"}))
        << "62 waits for a second data byte";
    // The argument 2 asks for the third group of sixteen channels, and the two virtual pairs cover
    // only offsets 0 and 16.
    t_object *none = make("midiout", "2");
    in(none, 0, 1);
    EXPECT_TRUE(sent_now().empty()) << "no port at offset 32";
    (void)heard_back;
}

TEST_F(MidiOutputs, MidioutInfoListsThePorts)
{
    t_object *x = make("midiout");
    core_.clear();
    object_method(x, gensym("info"));
    Log p = posts();
    // Each heading is followed by its two ports, so the headings stand at 0 and 3 and the sixth
    // line is the second output.
    ASSERT_EQ(p.size(), 6u);
    EXPECT_EQ(p[0], "input ports");
    EXPECT_EQ(p[3], "output ports");
}

TEST_F(MidiOutputs, HelpTextsAreTheSameForInletsAndOutlets)
{
    struct Help {
        const char *cls;
        std::vector<std::string> texts;
    };
    const Help cases[] = {
        {"noteout", {" Pitch", " Velocity (0 for Note-off)", " MIDI Channel"}},
        {"ctlout", {" Controller Value", " Controller Number", " MIDI Channel"}},
        {"polyout", {" Key Pressure", " Key Number", " MIDI Channel"}},
        {"bendout", {" Pitch Bend Amount", " MIDI Channel", "(none)"}},
        {"pgmout", {" Program Change", " MIDI Channel", "(none)"}},
        {"touchout", {" After Touch", " MIDI Channel", "(none)"}},
        {"midiout", {" Raw MIDI Messages", "(none)", "(none)"}},
    };
    for (const Help &h : cases) {
        t_object *x = make(h.cls);
        ASSERT_NE(x, nullptr) << h.cls;
        // Kind 1 asks about inlets and 2 about outlets. These objects have no outlets, yet the
        // same texts are expected for both.
        for (long kind : {1L, 2L}) {
            for (long i = 0; i < 3; ++i) {
                // Filled beforehand, so an index for which the object writes nothing reads as
                // "(none)".
                char text[512] = "(none)";
                object_method(x, gensym("assist"), nullptr, reinterpret_cast<void *>(kind),
                              reinterpret_cast<void *>(i), text);
                EXPECT_EQ(std::string(text), h.texts[static_cast<size_t>(i)]) << h.cls << " " << kind << " " << i;
            }
        }
    }
}

}  // namespace
