// The MIDI objects' port layer: what the creation arguments choose (port,
// mode, channel, outlets), the port messages and the name and matchport
// attributes, a plug-in host that hands out the ports, ports that change or
// go under objects (also in a patcher without a window), and a note sent
// out and heard again through the loop-back driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "tests/objects/midiobjects_fixture.h"
#include "tests/support/objects.h"
#include "tests/support/patcher_testutil.h"

namespace {

using miditest::Bytes;
using miditest::Log;
using miditest::MidiObjects;

// Drives the MIDI objects through the fixture's in-process driver and compares the port fields
// they end up with, what the probes on their outlets hear, the console lines and the bytes sent.
// Objects are made from box text, then moved by messages, attributes or setup commands given to
// say(). Reading heard_now() or sent_now() empties that log, so a check sees just what came since
// the one before. A note sent with in() reaches the driver at once but is heard back only at the
// next poll, which packet() and drain() run.
class MidiPorts : public MidiObjects {
protected:
    // The port a short name stands for in the tables.
    t_midiportinfo *named(const std::string &n) const
    {
        if (n == "in1")
            return in1_;
        if (n == "in2")
            return in2_;
        if (n == "out1")
            return out1_;
        if (n == "out2")
            return out2_;
        // Every other name ends here, "" included, so a row with "" expects a null port. A
        // misspelt name in a row would also be taken as "no port".
        return nullptr;
    }
};

TEST_F(MidiPorts, CreationArgumentsChoosePortModeChannelAndOutlets)
{
    // The values expected in the object's shared fields after creation. savedabbrev is the number
    // of the letter given as an argument (b is 2, q is 17), and stays 0 when the port came from a
    // full name, a channel or the default.
    struct Case {
        const char *cls;
        const char *args;
        const char *port;  // "" for none
        int mode;
        t_atom_long channel;
        long outlets;
        const char *name;
        short savedabbrev;
    };
    // Inputs and outputs treat a channel after a letter differently: "notein b 2" stores 16 + 2 =
    // 18, port b's offset added, while "noteout b 2" keeps 2. A notein with a usable channel also
    // loses its channel outlet, 3 becoming 2. Outputs clamp, so 100 becomes 32, and their channel
    // picks the port: 17 lies past the first sixteen and gives out2. For midiin and midiout the
    // number counts ports from 0, so 1 is the port at offset 16.
    const Case cases[] = {
        {"notein", "", "", 1, 0, 3, "all", 0},
        {"notein", "b 2", "in2", -1, 18, 2, "Virtual In 2", 2},
        {"notein", "b", "in2", -1, 0, 3, "Virtual In 2", 2},
        {"notein", "nosuch", "", 1, 0, 3, "all", 0},
        {"notein", "q @matchport 1", "", 0, 0, 3, "none", 17},
        {"notein", "3", "", 1, 3, 2, "all", 0},
        {"notein", "33", "", 1, 33, 3, "all", 0},  // beyond the 32 input channels: open
        {"notein", "#1", "", 1, 1, 2, "all", 0},
        {"notein", "#1 2 3", "", 1, 2, 2, "all", 0},
        {"notein", "none", "", 0, 0, 3, "none", 0},
        {"notein", "\"Virtual In 1\" 5", "in1", -1, 5, 2, "Virtual In 1", 0},
        {"ctlin", "", "", 1, 0, 3, "all", 0},
        {"ctlin", "7 2", "", 1, 2, 1, "all", 0},
        {"ctlin", "7 2 word", "", 1, 2, 1, "all", 0},
        {"ctlin", "0", "", 1, 0, 2, "all", 0},
        {"ctlin", "128", "", 1, 0, 2, "all", 0},
        {"ctlin", "-1 2", "", 1, 2, 2, "all", 0},
        {"polyin", "b 2", "in2", -1, 18, 2, "Virtual In 2", 2},
        {"polyin", "60 2", "", 1, 2, 1, "all", 0},
        {"bendin", "17", "", 1, 17, 1, "all", 0},
        {"midiin", "", "in1", 0, 0, 1, "Virtual In 1", 0},
        {"midiin", "1", "in2", 0, 1, 1, "Virtual In 2", 0},
        {"midiin", "2", "", 0, 2, 1, "none", 0},
        {"midiin", "all", "", 1, 0, 1, "none", 0},
        {"xmidiin", "", "", 1, 0, 2, "all", 0},
        {"rtin", "", "", 1, 0, 1, "all", 0},
        {"sysexin", "b", "in2", -1, 0, 1, "Virtual In 2", 2},
        {"noteout", "", "out1", -1, 1, 0, "Virtual Out 1", 0},
        {"noteout", "17", "out2", -1, 17, 0, "Virtual Out 2", 0},
        {"noteout", "100", "out2", -1, 32, 0, "Virtual Out 2", 0},
        {"noteout", "b 2", "out2", -1, 2, 0, "Virtual Out 2", 2},
        {"noteout", "all", "", 1, 1, 0, "all", 0},
        {"ctlout", "7 18", "out2", -1, 18, 0, "Virtual Out 2", 0},
        {"midiout", "", "out1", 0, 0, 0, "Virtual Out 1", 0},
        {"midiout", "1", "out2", 0, 1, 0, "Virtual Out 2", 0},
    };
    for (const Case &c : cases) {
        std::string what = std::string(c.cls) + " " + c.args;
        t_object *x = make(c.cls, c.args);
        ASSERT_NE(x, nullptr) << what;
        // common() is a bare cast, so it holds only for objects whose struct begins with
        // t_midicommon. Every class in the table has to meet that.
        t_midicommon *m = common(x);
        EXPECT_EQ(m->port, named(c.port)) << what;
        EXPECT_EQ(m->portmode, c.mode) << what;
        EXPECT_EQ(m->channel, c.channel) << what;
        EXPECT_EQ(outlet_count(x), c.outlets) << what;
        EXPECT_EQ(name_of(x), c.name) << what;
        EXPECT_EQ(m->savedabbrev, c.savedabbrev) << what;
        EXPECT_EQ(m->enabled, 1) << what;
        // Freed within the loop so that one row's object is gone before the next is made.
        free_now(x);
    }
}

TEST_F(MidiPorts, StartUpRegistersEveryMidiClass)
{
    // The lookup goes by class name in the "box" namespace and makes no object, so a failure here
    // points at registration and not at a class's creation code.
    for (const char *name : {"bendin", "bendout", "ctlin", "ctlout", "midiformat", "midiin", "xmidiin", "notein",
                             "noteout", "midiout", "midiparse", "pgmin", "pgmout", "polyin", "polyout", "rtin",
                             "sysexin", "touchin", "touchout"})
        EXPECT_NE(class_findbyname(gensym("box"), gensym(name)), nullptr) << name;
}

TEST_F(MidiPorts, ANumberThatIsNoIntegerMakesNoObject)
{
    EXPECT_EQ(make("notein", "1.5"), nullptr);
    // After the letter and the controller number, "word" stands where the channel belongs and is
    // refused. In "ctlin 7 2 word" of the table above both numbers are already filled, and the
    // extra word does no harm.
    EXPECT_EQ(make("ctlout", "b 7 word"), nullptr);
    EXPECT_EQ(posts(), (Log{"notein: bad argument", "ctlout: bad argument"}));
}

TEST_F(MidiPorts, InletsOfTheOutputsAndTheirColdness)
{
    struct Case {
        const char *cls;
        long inlets;
    };
    for (const Case &c : {Case{"noteout", 3}, Case{"ctlout", 3}, Case{"polyout", 3}, Case{"bendout", 2},
                          Case{"pgmout", 2}, Case{"touchout", 2}, Case{"midiout", 1}, Case{"notein", 1}}) {
        t_object *x = make(c.cls);
        ASSERT_NE(x, nullptr) << c.cls;
        EXPECT_EQ(inlet_count(x), c.inlets) << c.cls;
        // The leftmost inlet is the one that triggers, so an object with a single inlet has no
        // cold one to ask about.
        if (c.inlets > 1) {
            char cold = 0;
            // The inlet index counts from 0 and travels in a pointer-sized argument: 3 inlets ask
            // about index 2, the rightmost. cold starts at 0, so an object that leaves it alone
            // fails the check.
            object_method(x, gensym("inletinfo"), nullptr, reinterpret_cast<void *>(c.inlets - 1), &cold);
            EXPECT_EQ(cold, 1) << c.cls;
        }
    }
}

TEST_F(MidiPorts, PortMessagesChooseByNameOrLetterOnly)
{
    t_object *x = make("notein");
    t_object *out = make("noteout");
    // A bare letter works as a message of its own, with the same effect as "port b". It also takes
    // the object out of mode 1, in which it was made, into mode 0.
    msg(x, "b");
    EXPECT_EQ(common(x)->port, in2_);
    EXPECT_EQ(common(x)->portnumber, in2_->id + 1);
    EXPECT_EQ(common(x)->abbrev, 2);
    EXPECT_EQ(common(x)->portmode, 0);
    msg(out, "port b");
    EXPECT_EQ(common(out)->port, out2_);
    msg(x, "port \"Virtual In 1\"");
    EXPECT_EQ(common(x)->port, in1_);
    EXPECT_EQ(common(x)->abbrev, 1);
    // Neither message finds a port, so the object must keep the one it has instead of dropping to
    // none.
    msg(x, "port nosuch");
    msg(x, "port In");  // a piece of a name is not a name
    EXPECT_EQ(common(x)->port, in1_);
    msg(out, "port all");
    EXPECT_EQ(common(out)->port, nullptr);
    EXPECT_EQ(common(out)->portmode, 1);
    in(out, 0, 60);
    EXPECT_TRUE(sent_now().empty()) << "an output in port mode 1 has nothing to send through";

    // The message and the creation argument differ here: "midiin all" in the table above has mode
    // 1, while "port all" sent to a midiin leaves 0.
    t_object *raw = make("midiin");
    msg(raw, "port all");
    EXPECT_EQ(common(raw)->portmode, 0) << "midiin takes nothing without a port";
    EXPECT_EQ(name_of(raw), "none");
}

TEST_F(MidiPorts, TheNameAttributeMatchesPiecesAndKeepsTheMode)
{
    t_object *x = make("notein");
    // "In 2" is enough to find "Virtual In 2", where the port message wants the whole name.
    object_attr_setsym(x, gensym("name"), gensym("In 2"));
    EXPECT_EQ(common(x)->port, in2_);
    EXPECT_EQ(common(x)->abbrev, 2);
    EXPECT_EQ(common(x)->portmode, 1) << "the name leaves the mode as it was";
    // A text that fits no port changes nothing, but the word "none" does clear the port.
    object_attr_setsym(x, gensym("name"), gensym("nothing like it"));
    EXPECT_EQ(common(x)->port, in2_);
    object_attr_setsym(x, gensym("name"), gensym("none"));
    EXPECT_EQ(common(x)->port, nullptr);
    EXPECT_EQ(name_of(x), "none");
    // "Virtual" fits both inputs, so the order of the ports decides and in1 wins.
    t_object *y = make("notein", "@name Virtual @matchport 1");
    EXPECT_EQ(common(y)->port, in1_) << "the first visible port whose name holds the text";
    EXPECT_EQ(object_attr_getlong(y, gensym("matchport")), 1);
    EXPECT_EQ(common(y)->portmode, 0);
}

TEST_F(MidiPorts, ARememberedLetterBindsWhenAPortTakesIt)
{
    // q is the 17th letter and no port has it yet, so the object starts without a port but keeps
    // the 17 to match later.
    t_object *x = heard("notein", "q @matchport 1");
    // Sent before the letter is given out, to show that an object waiting for its port does not
    // listen to all ports in the meantime.
    packet(in1_, {0x90, 60, 100});
    EXPECT_TRUE(heard_now().empty());
    // Giving letter 17 to a port is enough to bind the object; no message goes to the object
    // itself.
    say("#SM portabbrev innum \"Virtual In 1\" 17");
    EXPECT_EQ(common(x)->port, in1_);
    EXPECT_EQ(common(x)->abbrev, 17);
    packet(in1_, {0x90, 60, 100});
    EXPECT_EQ(heard_now(), (Log{"2: int 1", "1: int 100", "0: int 60"}));
}

// A notein in a patcher that has no window: the port it uses loses its
// letter and then goes; the object follows its letter, else the first
// visible port, and never touches the freed record.
TEST_F(MidiPorts, PortsThatChangeOrGoReachObjectsInPatchersWithoutWindows)
{
    kivtest::Patcher patcher;
    // New objects take their patcher from what #P is bound to. The old binding is put back as soon
    // as the three are made, so later objects do not land in this patcher.
    t_symbol *p = gensym("#P");
    t_object *was = p->s_thing;
    p->s_thing = patcher;
    t_object *x = heard("notein", "b");
    t_object *y = heard("notein", "\"Virtual In 2\"");
    t_object *out = make("noteout", "b");
    p->s_thing = was;
    t_object *inpatcher = nullptr;
    object_obex_lookup(x, p, &inpatcher);
    // Without this check a failed binding would go unnoticed, and the rest would test objects
    // outside any patcher.
    ASSERT_EQ(inpatcher, patcher.get());

    // Letter 0 means none. Object y was made by full name, yet it moves too, because it follows
    // the letter its port had.
    say("#SM portabbrev innum \"Virtual In 2\" 0");
    EXPECT_EQ(common(x)->port, in1_) << "no port has its letter: the first visible one";
    EXPECT_EQ(common(y)->port, in1_) << "nor has any port the letter its port had";
    msg(y, "port \"Virtual In 2\"");
    // y is now on a port that has no letter, the state the next command needs: with no letter to
    // look for, an update of the port must not send y to the first one.
    ASSERT_EQ(common(y)->abbrev, 0);
    say("#SM portoffset innum \"Virtual In 2\" 48");
    EXPECT_EQ(common(y)->port, in2_) << "a port without a letter that was only updated stays";
    say("#SM portabbrev innum \"Virtual In 2\" 2");
    EXPECT_EQ(common(x)->port, in2_) << "the port that takes its letter again";
    EXPECT_EQ(common(y)->port, in2_);

    // Read before the port is deleted, to compare with the field afterwards.
    const t_atom_long number = common(x)->portnumber;
    say("#SM deleteinport \"Virtual In 2\"");
    say("#SM deleteoutport \"Virtual Out 2\"");
    ASSERT_EQ(port("Virtual In 2"), nullptr);
    // The records are gone, so the fixture's pointers to them are cleared and cannot be used by
    // mistake.
    in2_ = nullptr;
    out2_ = nullptr;
    EXPECT_EQ(common(x)->port, in1_);
    EXPECT_EQ(common(y)->port, in1_);
    EXPECT_EQ(common(out)->port, out1_);
    EXPECT_EQ(common(x)->portnumber, number) << "the port number stays";
    // Status 0x91 is a note on channel 2. Both x and y now sit on in1, so the three outlet
    // messages appear twice.
    packet(in1_, {0x91, 61, 90});
    EXPECT_EQ(heard_now(), (Log{"2: int 2", "1: int 90", "0: int 61", "2: int 2", "1: int 90", "0: int 61"}));
    in(out, 0, 60);
    EXPECT_EQ(sent_now(), (Log{"a 0x90 60 0"}));
    // The patcher is a local and is destroyed before TearDown runs, so the objects made in it have
    // to go first.
    free_all();
}

TEST_F(MidiPorts, TheLayerGoingLeavesObjectsWithoutPorts)
{
    t_object *x = make("notein", "b");
    t_object *out = make("noteout");
    sysmidi_test_reset();
    EXPECT_EQ(common(x)->port, nullptr);
    EXPECT_EQ(common(out)->port, nullptr);
    in(out, 0, 60);
    EXPECT_TRUE(sent().empty());
    // Sets the layer up again, so that the fixture's TearDown does not run without one.
    sysmidi_createinstance();
}

TEST_F(MidiPorts, DisabledObjectsNeitherHearNorSend)
{
    t_object *x = heard("notein");
    t_object *out = make("noteout");
    msg(x, "enable 0");
    msg(out, "enable 0");
    // With the output disabled nothing loops back either, so the packet on the next line is the
    // only thing the input could hear.
    in(out, 0, 60);
    packet(in1_, {0x90, 60, 100});
    EXPECT_TRUE(sent_now().empty());
    EXPECT_TRUE(heard_now().empty());
    msg(x, "enable 1");
    msg(out, "enable 1");
    in(out, 0, 60);
    packet(in1_, {0x90, 60, 100});
    EXPECT_EQ(sent_now(), (Log{"a 0x90 60 0"}));
    EXPECT_EQ(heard_now(), (Log{"2: int 1", "1: int 0", "0: int 60", "2: int 1", "1: int 100", "0: int 60"}))
        << "the note sent loops back before the packet queued after it";
}

// ---- A plug-in host ------------------------------------------------------------------------------

struct Host {
    // Has to come first: the host is allocated as a t_object and cast to Host, and &h->ob is what
    // the objects store as their host.
    t_object ob;
    // With 1 the objects take their ports from this host; with 2 they use the system's ports and
    // keep no host.
    t_atom_long plugcontext;
    t_midiportinfo *in;
    t_midiportinfo *out;
    // Borrowed from the test, which must set it before an object is made, since every host method
    // writes through it without a null check.
    std::vector<std::string> *heard;
};

void host_note(Host *h, const char *what) { h->heard->push_back(what); }
void host_announcein(Host *h) { host_note(h, "announcemidiin"); }
void host_announceout(Host *h) { host_note(h, "announcemidiout"); }
// Logs the question before it answers, so asked shows the order of calls even while the answer is
// null.
void *host_inport(Host *h)
{
    host_note(h, "midiinport");
    return h->in;
}
void *host_outport(Host *h)
{
    host_note(h, "midioutport");
    return h->out;
}

t_kivclass *host_class()
{
    return kivtest::nobox_class("midi_testhost", sizeof(Host), [](t_kivclass *c) {
        classbuild<Host> b(c);
        b.addmethod<host_announcein, A_CANT>("announcemidiin");
        b.addmethod<host_announceout, A_CANT>("announcemidiout");
        b.addmethod<host_inport, A_CANT>("midiinport");
        b.addmethod<host_outport, A_CANT>("midioutport");
        // Made an attribute so that it can be read by name, without knowledge of the Host struct.
        class_addattr(c, attr_offset_new("plugcontext", gensym("long"), 0, nullptr, nullptr,
                                         offsetof(Host, plugcontext)));
    });
}

TEST_F(MidiPorts, APluginHostHandsOutThePortsAndTheObjectsIgnorePortChoices)
{
    std::vector<std::string> asked;
    auto *h = static_cast<Host *>(object_alloc(host_class()));
    h->plugcontext = 1;
    h->heard = &asked;
    kivtest::Patcher patcher;
    // The objects find the host through their patcher under this name, so it is stored before #P
    // is bound and the first object made.
    object_obex_storeflags(patcher, gensym("##pluginterface##"), &h->ob, 2);
    t_symbol *p = gensym("#P");
    t_object *was = p->s_thing;
    p->s_thing = patcher;
    t_object *x = heard("notein");
    t_object *out = make("noteout", "b");
    p->s_thing = was;
    EXPECT_EQ(common(x)->host, &h->ob);
    EXPECT_EQ(common(out)->port, nullptr) << "a port argument is the host's to answer";
    // Each object announces itself once and then asks for its port, and the letter given to
    // noteout does not change that.
    EXPECT_EQ(asked, (std::vector<std::string>{"announcemidiin", "midiinport", "announcemidiout", "midioutport"}));
    asked.clear();
    msg(x, "port b");
    EXPECT_EQ(common(x)->port, nullptr);

    // Nobody tells the objects that the host now has ports. They find out by asking again at the
    // next packet or send.
    h->in = in2_;
    h->out = out1_;
    packet(in1_, {0x90, 60, 100});
    EXPECT_TRUE(heard_now().empty()) << "the host's port is b";
    packet(in2_, {0x90, 60, 100});
    EXPECT_EQ(heard_now(), (Log{"2: int 1", "1: int 100", "0: int 60"}));
    in(out, 0, 61);
    EXPECT_EQ(sent_now(), (Log{"a 0x90 61 0"}));
    // Three events but two questions: x asks at the packet on in1, gets in2 and does not ask again
    // for the second packet.
    EXPECT_EQ(asked, (std::vector<std::string>{"midiinport", "midioutport"})) << "asked while without a port";

    // A host that lets the system's ports serve is no host to the objects.
    h->plugcontext = 2;
    p->s_thing = patcher;
    t_object *z = make("notein", "b");
    p->s_thing = was;
    EXPECT_EQ(common(z)->host, nullptr);
    EXPECT_EQ(common(z)->port, in2_);
    // The objects refer to the host, so they are freed before it.
    free_all();
    object_free(h);
}

// ---- A chain through the loop-back driver ---------------------------------------------------------

// What a patch of "t b b" (right outlet "int 100" into noteout's velocity,
// left "int 60" into its pitch) and a notein feeding "print pitch" and
// "print vel" prints when banged: the note goes out, loops back and is
// heard, velocity first.
TEST_F(MidiPorts, ANoteSentIsHeardBackVelocityFirst)
{
    t_object *t = make("trigger", "b b");
    t_object *vel = make("int", "100");
    t_object *pitch = make("int", "60");
    t_object *note = make("noteout");
    t_object *x = make("notein");
    t_object *printpitch = make("print", "pitch");
    t_object *printvel = make("print", "vel");
    ASSERT_TRUE(t && vel && pitch && note && x && printpitch && printvel);
    auto connect = [](t_object *a, long n, t_object *b, long m) {
        // Inlet 0 is the object itself; an inlet further right needs its own inlet object as the
        // target of the cord.
        outlet_add(outlet_nth(a, n), m == 0 ? static_cast<void *>(b) : inlet_nth(b, m));
    };
    // trigger fires its right outlet first, so the velocity 100 is stored before the pitch 60
    // sends the note. The other way round the bytes would be 0x90 60 0.
    connect(t, 1, vel, 0);
    connect(t, 0, pitch, 0);
    connect(vel, 0, note, 1);
    connect(pitch, 0, note, 0);
    connect(x, 0, printpitch, 0);
    connect(x, 1, printvel, 0);
    object_method(t, gensym("bang"));
    EXPECT_EQ(sent_now(), (Log{"a 0x90 60 100"}));
    // Exactly one packet waits in the queue, the note that looped back. Until this poll the print
    // objects have shown nothing.
    EXPECT_EQ(drain(), 1);
    EXPECT_EQ(core_.lines(), (Log{"vel: 100", "pitch: 60"}));
}

}  // namespace
