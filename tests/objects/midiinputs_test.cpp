// The MIDI inputs: which packets of which port each class takes, what it
// sends from which outlet in which order, fixed numbers and channels
// (within the object's port, or absolute without one), the raw classes'
// bytes and port names, a system-exclusive message longer than 32,767
// bytes, the parameter mappings' hook, the event context of an input, and
// the help texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/eventcontext.h"
#include "kiv/outlet.h"
#include "tests/objects/midiobjects_fixture.h"
#include "tests/support/objects.h"

namespace {

using miditest::Bytes;
using miditest::Log;
using miditest::MidiObjects;

class MidiInputs : public MidiObjects {};

// One object, packets from a port in turn, and what its outlets send.
struct Case {
    const char *cls;
    const char *args;
    int port;  // 1 or 2
    Bytes bytes;
    // Left empty where the object must stay silent.
    Log expected;
};

// Entries are listed in the order they were sent, the highest outlet first, so the value from
// outlet 0 comes last, when the others have already delivered theirs. A number or channel fixed by
// an argument has no outlet, and the remaining outlets move down.
TEST_F(MidiInputs, ChannelMessagesPassTheirTestsAndGoOutRightToLeft)
{
    // Without a port, port 2's channels follow the first 16: 0x94 there is 4 + 1 + 16 = 21, but 5
    // for an object on port b. A fixed 18 is thus channel 2 of port 2. A note-off gives velocity 0
    // whatever its third byte, bendin sends the second data byte alone, and pgmin counts programs
    // from 1. For ctlin, an argument of 0 is a real controller, -1 leaves the controller open, and
    // 128 takes controller 0.
    const Case cases[] = {
        {"notein", "", 1, {0x92, 60, 100}, {"2: int 3", "1: int 100", "0: int 60"}},
        {"notein", "", 1, {0x82, 60, 64}, {"2: int 3", "1: int 0", "0: int 60"}},
        {"notein", "", 1, {0x92, 60, 0}, {"2: int 3", "1: int 0", "0: int 60"}},
        {"notein", "", 2, {0x94, 60, 1}, {"2: int 21", "1: int 1", "0: int 60"}},  // absolute without a port
        {"notein", "b", 2, {0x94, 60, 1}, {"2: int 5", "1: int 1", "0: int 60"}},  // within its port
        {"notein", "b", 1, {0x94, 60, 1}, {}},
        {"notein", "3", 1, {0x93, 60, 100}, {}},
        {"notein", "3", 1, {0x92, 60, 100}, {"1: int 100", "0: int 60"}},
        {"notein", "3", 2, {0x92, 60, 100}, {}},  // absolute channel 19
        {"notein", "18", 2, {0x91, 60, 100}, {"1: int 100", "0: int 60"}},
        {"notein", "18", 1, {0x91, 60, 100}, {}},
        {"notein", "b 2", 2, {0x91, 60, 100}, {"1: int 100", "0: int 60"}},
        {"notein", "b 2", 1, {0x91, 60, 100}, {}},
        {"notein", "", 1, {0xB0, 7, 90}, {}},
        {"ctlin", "", 1, {0xB0, 7, 90}, {"2: int 1", "1: int 7", "0: int 90"}},
        {"ctlin", "7 2", 1, {0xB1, 7, 90}, {"0: int 90"}},
        {"ctlin", "7 2", 1, {0xB1, 8, 90}, {}},
        {"ctlin", "7 2", 1, {0xB0, 7, 90}, {}},
        {"ctlin", "0", 1, {0xB5, 0, 3}, {"1: int 6", "0: int 3"}},
        {"ctlin", "0", 1, {0xB5, 1, 3}, {}},
        {"ctlin", "128", 1, {0xB5, 0, 4}, {"1: int 6", "0: int 4"}},
        {"ctlin", "-1 2", 1, {0xB1, 99, 5}, {"1: int 99", "0: int 5"}},
        {"ctlin", "-1 2", 1, {0xB2, 99, 5}, {}},
        {"ctlin", "b 7 2", 2, {0xB1, 7, 9}, {"0: int 9"}},  // a fixed number on port b: the channel within it
        {"polyin", "b 2", 2, {0xA1, 61, 30}, {"1: int 61", "0: int 30"}},
        {"polyin", "b 2", 1, {0xA1, 61, 30}, {}},
        {"polyin", "60 2", 1, {0xA1, 60, 30}, {"0: int 30"}},
        {"polyin", "60 2", 1, {0xA1, 61, 30}, {}},
        {"bendin", "", 1, {0xE0, 0x00, 0x40}, {"1: int 1", "0: int 64"}},
        {"bendin", "", 1, {0xE0, 0x7F, 0x40}, {"1: int 1", "0: int 64"}},
        {"bendin", "", 1, {0x90, 60, 100}, {}},
        {"pgmin", "", 1, {0xC0, 0}, {"1: int 1", "0: int 1"}},
        {"pgmin", "", 1, {0xC0, 127}, {"1: int 1", "0: int 128"}},
        {"touchin", "", 2, {0xDF, 100}, {"1: int 32", "0: int 100"}},
        {"touchin", "16", 1, {0xDF, 100}, {"0: int 100"}},
    };
    for (const Case &c : cases) {
        std::string what = std::string(c.cls) + " " + c.args;
        t_object *x = heard(c.cls, c.args);
        ASSERT_NE(x, nullptr) << what;
        packet(c.port == 1 ? in1_ : in2_, c.bytes);
        EXPECT_EQ(heard_now(), c.expected) << what << " from port " << c.port;
        // The object has to go before the next row, or it would hear that row's packet too and add
        // to its log.
        free_now(x);
    }
}

TEST_F(MidiInputs, RunningStatusReachesTheObjects)
{
    heard("notein");
    packet(in1_, {0x90, 60, 100});
    // These two bytes carry no status; kind and channel come from the note-on that the port
    // remembers.
    packet(in1_, {62, 90});
    EXPECT_EQ(heard_now(), (Log{"2: int 1", "1: int 100", "0: int 60", "2: int 1", "1: int 90", "0: int 62"}));
}

TEST_F(MidiInputs, CtlinSetFixesOrFreesTheController)
{
    t_object *x = heard("ctlin");
    // 200 is limited to 127, as the next packet shows; controller 7 is then refused.
    msg(x, "set 200");
    packet(in1_, {0xB0, 127, 1});
    packet(in1_, {0xB0, 7, 2});
    // The outlets stay as they were created: the channel still leaves from outlet 2, and outlet 1
    // falls silent while the controller is fixed.
    EXPECT_EQ(heard_now(), (Log{"2: int 1", "0: int 1"})) << "a fixed controller sends no number";
    msg(x, "set -1");
    packet(in1_, {0xB0, 7, 2});
    EXPECT_EQ(heard_now(), (Log{"2: int 1", "1: int 7", "0: int 2"}));
    // The first object is freed so that the silence expected below is that of the second alone.
    free_now(x);
    t_object *y = heard("ctlin", "7 2");
    msg(y, "set -1");
    // 0xB1 is channel 2, which the object takes, so the controller number is the sole reason for
    // the silence.
    packet(in1_, {0xB1, 8, 3});
    EXPECT_TRUE(heard_now().empty()) << "without a number outlet every controller cannot be told";
}

TEST_F(MidiInputs, ObjectsWithoutAPortInModeZeroHearNothing)
{
    t_object *x = heard("notein");
    t_object *y = heard("bendin");
    // Created without arguments, both classes hear in1_, so it is the port message that silences
    // them.
    msg(x, "port none");
    msg(y, "port none");
    packet(in1_, {0x90, 60, 100});
    packet(in1_, {0xE0, 0, 64});
    EXPECT_TRUE(heard_now().empty());
}

TEST_F(MidiInputs, MidiinGivenAllHearsEveryPortThoughItsNameReadsNone)
{
    t_object *x = heard("midiin", "all");
    packet(in1_, {0xC0, 1});
    packet(in2_, {0xC1, 2});
    // 0xC0 and 0xC1 arrive as the plain integers 192 and 193, status byte included and in order of
    // arrival.
    EXPECT_EQ(heard_now(), (Log{"0: int 192", "0: int 1", "0: int 193", "0: int 2"}));
    EXPECT_EQ(name_of(x), "none");
}

TEST_F(MidiInputs, XmidiinNamesThePortWhenItChangesBeforeTheBytes)
{
    t_object *x = heard("xmidiin");
    // The first packet sends the port's name from outlet 1 before its bytes. The second comes from
    // the same port and sends bytes alone; the name follows again when in2_ takes over.
    packet(in1_, {0x90, 60, 100});
    packet(in1_, {0x80, 60, 0});
    packet(in2_, {0xC0, 5});
    EXPECT_EQ(heard_now(), (Log{"1: port Virtual In 1", "0: int 144", "0: int 60", "0: int 100", "0: int 128",
                                "0: int 60", "0: int 0", "1: port Virtual In 2", "0: int 192", "0: int 5"}));
    // The message repeats the name of the last port without waiting for a packet.
    msg(x, "lastport");
    EXPECT_EQ(heard_now(), (Log{"1: port Virtual In 2"}));
    // The method writes its answer into the buffer passed to it; the buffer starts empty, so an
    // unanswered call would fail the comparison.
    char page[64] = "";
    object_method(x, gensym("refpagename"), page);
    EXPECT_STREQ(page, "xmidiin");
}

TEST_F(MidiInputs, EachRawClassTakesItsShareOfThePackets)
{
    // The three objects write to one log that records the outlet but not the object, so the checks
    // below tell them apart by the number of entries.
    heard("midiin");
    heard("rtin");
    heard("sysexin");
    auto raw = [&](const Bytes &b) {
        packet(in1_, b);
        return heard_now();
    };
    EXPECT_EQ(raw({0xF8}), (Log{"0: int 248"})) << "rtin alone: outlet 0 of rtin";
    EXPECT_EQ(raw({0x90, 1, 2}), (Log{"0: int 144", "0: int 1", "0: int 2"}));
    EXPECT_EQ(raw({3, 4}), (Log{"0: int 3", "0: int 4"})) << "running-status data";
    // Three bytes from each of two objects make six entries. The next packet has two bytes, 0xF7
    // among them, and makes four.
    Log sysex = raw({0xF0, 1, 2});
    EXPECT_EQ(sysex.size(), 6u) << "midiin and sysexin both";
    Log end = raw({3, 0xF7});
    EXPECT_EQ(end.size(), 4u);
    // The closing 0xF7 ended the message, so a data byte after it no longer belongs to sysexin.
    EXPECT_EQ(raw({5}), (Log{"0: int 5"})) << "the message is over: midiin alone";
}

// A block's length is counted in full: a message of 40,000 bytes reaches
// sysexin whole.
TEST_F(MidiInputs, ALongSystemExclusiveMessageIsSentWhole)
{
    heard("sysexin");
    // 40,000 is more than a signed 16-bit count can hold (32,767), so a length cut to that size
    // would show here.
    Bytes big(40000, 0x11);
    big.front() = 0xF0;
    big.back() = 0xF7;
    packet(in1_, big);
    Log h = heard_now();
    ASSERT_EQ(h.size(), big.size());
    EXPECT_EQ(h.front(), "0: int 240");
    // Index 32768 is the first one past that range; 17 is the fill byte 0x11.
    EXPECT_EQ(h[32768], "0: int 17");
    EXPECT_EQ(h.back(), "0: int 247");
}

TEST_F(MidiInputs, TheMappingsHearNotesControllersAndBendsOfMappedPorts)
{
    // The flags are global, so they are saved here and put back before the checks.
    long flags = g_kiv_target_flags;
    g_kiv_target_flags |= 0x2;
    // Of these three packets the note and the bend reach the mapping hook; the program change does
    // not.
    packet(in2_, {0x93, 60, 100});
    packet(in2_, {0xC3, 7});
    packet(in2_, {0xE3, 1, 64});
    // The same controller is sent twice, each time with one condition missing: first the port's
    // mapping is off, then the flags are cleared while the port is mapped. Neither may reach the
    // hook.
    in2_->mapping = 0;
    packet(in2_, {0xB3, 7, 1});
    g_kiv_target_flags = flags & ~0x3L;
    in2_->mapping = 1;
    packet(in2_, {0xB3, 7, 1});
    g_kiv_target_flags = flags;
    std::vector<t_midi_eventnotification> m = core_.mapped();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].kind, 1);
    EXPECT_EQ(m[0].data1, 60);
    EXPECT_EQ(m[0].data2, 100);
    // 0x93 is the fourth channel; counted from 0 and with port 2's offset it is 3 + 16 = 19.
    EXPECT_EQ(m[0].channel, 19);
    EXPECT_EQ(m[0].port, in2_->name);
    EXPECT_EQ(m[0].abbrev, 2);
    EXPECT_EQ(m[1].kind, 6);
    EXPECT_EQ(m[1].data1, 1) << "both bytes as they arrived";
}

// ---- The event context -------------------------------------------------------------------------

struct ContextProbe {
    // The object header has to come first, since the probe is allocated and called as a t_object.
    t_object ob;
    // The list belongs to the test, so it can still be read after the probe is freed.
    std::vector<std::pair<t_atom_long, t_object *>> *seen;
};

void context_int(ContextProbe *p, t_atom_long)
{
    // The context is read inside the call because it describes the input being delivered at that
    // moment. Without a context the probe records -1 and null, which the test would report.
    t_eventcontext *c = eventcontext_get();
    p->seen->push_back({c ? c->kind : -1, c ? c->object : nullptr});
}

TEST_F(MidiInputs, InputRunsInAMidiEventContextOfTheObject)
{
    t_kivclass *c = kivtest::nobox_class("midi_contextprobe", sizeof(ContextProbe), [](t_kivclass *k) {
        classbuild<ContextProbe> b(k);
        b.addmethod<context_int>("int");
    });
    std::vector<std::pair<t_atom_long, t_object *>> seen;
    auto *probe = static_cast<ContextProbe *>(object_alloc(c));
    probe->seen = &seen;
    t_object *x = make("pgmin");
    t_object *raw = make("rtin");
    // Outlet 0 alone is connected, so pgmin's channel from outlet 1 does not reach the probe and
    // each packet leaves one entry.
    outlet_add(outlet_nth(x, 0), probe);
    outlet_add(outlet_nth(raw, 0), probe);
    packet(in1_, {0xC0, 1});
    packet(in1_, {0xFA});
    // The senders are freed before the probe, because their outlets still point to it.
    free_all();
    object_free(probe);
    using Seen = std::vector<std::pair<t_atom_long, t_object *>>;
    // Both objects are gone by now; their addresses are compared but not followed.
    EXPECT_EQ(seen, (Seen{{7, x}, {7, raw}}));
}

// ---- Help texts -------------------------------------------------------------------------------

TEST_F(MidiInputs, HelpTextsOfInletsAndOutlets)
{
    struct Help {
        const char *cls;
        const char *args;
        // One text for each index from 0 to 2, with "(none)" where the object gives no text.
        std::vector<std::string> outlets;
    };
    // A fixed number removes its outlet, so with an argument ctlin and polyin name the channel at
    // index 1. They answer index 2 with the channel as well, though that outlet is gone.
    const Help cases[] = {
        {"notein", "", {" Pitch", " Velocity", " MIDI Channel"}},
        {"ctlin", "", {" Controller Value", " Controller Number", " MIDI Channel"}},
        {"ctlin", "7", {" Controller Value", " MIDI Channel", " MIDI Channel"}},
        {"polyin", "", {" Key Pressure", " Key Number", " MIDI Channel"}},
        {"polyin", "60", {" Key Pressure", " MIDI Channel", " MIDI Channel"}},
        {"bendin", "", {" Pitch Bend Amount", " MIDI Channel", "(none)"}},
        {"pgmin", "", {" Program Change", " MIDI Channel", "(none)"}},
        {"touchin", "", {" After Touch", " MIDI Channel", "(none)"}},
        {"midiin", "", {" Raw MIDI Messages", " Port Name of MIDI Input", "(none)"}},
        {"xmidiin", "", {" Raw MIDI Messages", " Port Name of MIDI Input", "(none)"}},
        {"rtin", "", {" Incoming MIDI Clock Messages", "(none)", "(none)"}},
        {"sysexin", "", {" System-Exclusive Messages", "(none)", "(none)"}},
    };
    auto assist = [](t_object *x, long kind, long index) {
        // The preset text remains when the method writes nothing, which makes a missing answer
        // visible.
        char text[512] = "(none)";
        // Kind 1 asks about an inlet and kind 2 about an outlet. The numbers travel as pointers
        // because the method call passes its arguments that way.
        object_method(x, gensym("assist"), nullptr, reinterpret_cast<void *>(kind), reinterpret_cast<void *>(index),
                      text);
        return std::string(text);
    };
    for (const Help &h : cases) {
        t_object *x = make(h.cls, h.args);
        ASSERT_NE(x, nullptr) << h.cls;
        EXPECT_EQ(assist(x, 1, 0), " port Message Sets MIDI Input Port/Device") << h.cls;
        EXPECT_EQ(assist(x, 1, 1), "(none)") << h.cls;
        for (long i = 0; i < 3; ++i)
            EXPECT_EQ(assist(x, 2, i), h.outlets[static_cast<size_t>(i)]) << h.cls << " outlet " << i;
    }
}

}  // namespace
