// The MIDI port registry and its messages: letters and channel offsets,
// waiting records of absent ports, ports made and deleted on request, port
// arguments of the MIDI objects, the posted tables, the drivers' messages,
// and the preferences files written at quit and read back when a driver is
// added again.
#include <algorithm>

#include "kernel/object/classbuild.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "tests/objects/midi_fixture.h"
#include "tests/support/objects.h"

namespace {

using miditest::MidiLayer;

// One call the listed client received. Deletions copy the port's name into the string at the time
// of the call, so a test can check which port went without following the pointer afterwards.
struct Update {
    t_midiportinfo *port;
    long isinput;
    std::string what;
};

// The function-local static outlives a single test, so records of one test would show up in the
// next if SetUp did not clear the list.
std::vector<Update> &updates()
{
    static std::vector<Update> u;
    return u;
}

// An object on the registry's list, as the MIDI objects are: it hears
// every port change and deletion.
void record_update(t_object *, t_midiportinfo *port, t_atom_long isinput)
{
    // The cast is needed inside the braces: where t_atom_long is wider than long, a braced
    // initialiser refuses the narrowing.
    updates().push_back({port, static_cast<long>(isinput), "update"});
}

void record_reassign(t_midiportinfo *port, long isinput)
{
    updates().push_back({port, isinput, std::string("reassign ") + port->name->s_name});
}

// The deletion methods receive no direction argument, unlike the update methods, so these two
// wrappers supply it: 1 for an input, 0 for an output.
void record_inputgone(t_object *, t_midiportinfo *port) { record_reassign(port, 1); }
void record_outputgone(t_object *, t_midiportinfo *port) { record_reassign(port, 0); }

t_object *new_client()
{
    // Both update messages can share one function because the call carries the direction, while
    // the deletions need one function per message. A_CANT marks methods that take raw pointers and
    // are called from C, not from typed messages.
    t_kivclass *c = kivtest::nobox_class("midi_listedclient", sizeof(t_object), [](t_kivclass *k) {
        classbuild<t_object> b(k);
        b.addmethod<record_update, A_CANT>("inportupdate");
        b.addmethod<record_update, A_CANT>("outportupdate");
        b.addmethod<record_inputgone, A_CANT>("inportdeleted");
        b.addmethod<record_outputgone, A_CANT>("outportdeleted");
    });
    return static_cast<t_object *>(object_alloc(c));
}

// Holds nothing but the object header, since its method writes to the shared list instead of to
// the object.
struct Infolist {
    t_object ob;
};

// Shared by infolist_method and client_notify, which both append here, so a test that used both
// would see their entries mixed in call order.
std::vector<std::string> &infolists()
{
    static std::vector<std::string> lists;
    return lists;
}

// Flattens the atoms into one string joined by single spaces, so a test compares a whole list at
// once. A symbol that contains spaces is not quoted, and any atom that is not a symbol is read as
// an integer.
void infolist_method(Infolist *, t_symbol *, long ac, t_atom *av)
{
    std::string text;
    for (long i = 0; i < ac; ++i) {
        text += i ? " " : "";
        text += atom_gettype(av + i) == A_SYM ? atom_getsym(av + i)->s_name : std::to_string(atom_getlong(av + i));
    }
    infolists().push_back(text);
}

// Keeps the message name alone, which is enough to tell what the registry passes on from what it
// was sent.
t_kiv_err client_notify(t_object *, t_symbol *, t_symbol *msg, void *, void *)
{
    infolists().push_back(msg->s_name);
    return 0;
}

class Registry : public MidiLayer {
protected:
    void SetUp() override
    {
        MidiLayer::SetUp();
        client_ = new_client();
        ASSERT_TRUE(sysmidi_attachobject(client_));
        // Cleared after the client is attached, so the counts in the tests start at zero whatever
        // came before.
        updates().clear();
        infolists().clear();
    }

    void TearDown() override
    {
        // The client leaves the registry's list before it is freed, so the teardown that follows
        // cannot call into a freed object. This also runs after tests that have reset the
        // registry.
        sysmidi_detachobject(client_);
        object_free(client_);
        MidiLayer::TearDown();
    }

    t_object *client_ = nullptr;

    // Collects the port names of one direction in list order. The lambda has to stay without
    // captures to convert to a plain function pointer, so the vector travels through the void
    // pointer.
    static std::vector<std::string> names(long isinput)
    {
        std::vector<std::string> out;
        sysmidi_iterate([](t_midiportinfo *p, void *arg) { static_cast<std::vector<std::string> *>(arg)->push_back(p->name->s_name); },
                        &out, isinput);
        return out;
    }

    // Quits as the scheduler's close does, and starts again with the
    // virtual driver added anew: its preferences file is read back.
    void restart(long pairs)
    {
        // Stopping comes first because it writes the preferences from the live registry, and the
        // reset then discards that registry. The client is not attached to the new one, so tests
        // that restart do not look at updates().
        sysmidi_stop();
        sysmidi_test_reset();
        sysmidi_createinstance();
        // A failed ASSERT returns from this helper only. The calling test carries on, so it needs
        // its own checks on the ports it goes on to use.
        ASSERT_NE(add_virtual(pairs), nullptr);
    }
};

TEST_F(Registry, WithoutTheObjectLookupsFindNothing)
{
    sysmidi_test_reset();
    EXPECT_EQ(sysmidi_getinstance(), nullptr);
    // Without a registry the counts still report one port and 16 channels instead of zero, while
    // the lookups return null.
    EXPECT_EQ(sysmidi_numinports(), 1);
    EXPECT_EQ(sysmidi_numoutports(), 1);
    EXPECT_EQ(sysmidi_inchans(), 16);
    EXPECT_EQ(sysmidi_nametoport(gensym("x"), 1), nullptr);
    EXPECT_EQ(sysmidi_createport(1, 0, gensym("x"), sm(), 1, 1), nullptr);
    // Both start at 9 so that the zero sum below shows that parseport writes its outputs even when
    // there is nothing to search.
    long abbrev = 9, found = 9;
    EXPECT_EQ(sysmidi_parseport(gensym("x"), 1, &abbrev, &found), 0);
    EXPECT_EQ(abbrev + found, 0);
    EXPECT_FALSE(sysmidi_hasdriver());
    sysmidi_listinfo();
    EXPECT_TRUE(posts().empty());
}

TEST_F(Registry, EmptyListsCountOnePort)
{
    EXPECT_EQ(sysmidi_numinports(), 1);
    EXPECT_EQ(sysmidi_inchans(), 16);
    long abbrev = 0, found = 0;
    // With a registry but no ports the result is -1, unlike the 0 returned when there is no
    // registry at all.
    EXPECT_EQ(sysmidi_parseport(gensym("b"), 1, &abbrev, &found), -1);
    ASSERT_NE(add_virtual(3), nullptr);
    EXPECT_EQ(sysmidi_numinports(), 3);
    EXPECT_EQ(sysmidi_outchans(), 48);
    EXPECT_EQ(names(1), (std::vector<std::string>{"Virtual In 1", "Virtual In 2", "Virtual In 3"}));
    EXPECT_EQ(names(0), (std::vector<std::string>{"Virtual Out 1", "Virtual Out 2", "Virtual Out 3"}));
}

TEST_F(Registry, AutosetupAndThePortTables)
{
    ASSERT_NE(add_virtual(3), nullptr);
    say("#SM autosetup");
    // The last number in a row is the channel offset and the one before it the id. For the third
    // output that is offset 2 * 16 = 32 and id 6, because the driver makes inputs and outputs in
    // turn and this is the sixth port.
    sysmidi_listinfo();
    // Ids count from 1 in the order the driver made the ports: in, out, ...
    EXPECT_EQ(posts(), (std::vector<std::string>{
                           "input ports", " 1 -- Virtual In 1 (virtual) a 1 1 0", " 2 -- Virtual In 2 (virtual) b 2 3 16",
                           " 3 -- Virtual In 3 (virtual) c 3 5 32", "output ports",
                           " 1 -- Virtual Out 1 (virtual) a 1 2 0", " 2 -- Virtual Out 2 (virtual) b 2 4 16",
                           " 3 -- Virtual Out 3 (virtual) c 3 6 32"}));
    EXPECT_TRUE(updates().empty()) << "autosetup tells no object";
    // These messages take a zero-based position, not a name. The first clears the letter of output
    // 1 and the second gives output 2 a number past the 26 letters, and the table shows a dash for
    // both.
    say("#SM abbrev outnum 0 0");
    say("#SM abbrev outnum 1 40");
    core_.clear();
    sysmidi_listinfo();
    // Row 5 is the first output: a heading and three inputs fill rows 0 to 3, and the output
    // heading is row 4.
    EXPECT_EQ(posts()[5], " 1 -- Virtual Out 1 (virtual) - 1 2 0");
    EXPECT_EQ(posts()[6], " 2 -- Virtual Out 2 (virtual) - 2 4 16") << "no letter beyond z";
}

TEST_F(Registry, AbbreviationRule)
{
    ASSERT_NE(add_virtual(2), nullptr);
    t_midiportinfo *in1 = port("Virtual In 1"), *in2 = port("Virtual In 2");
    // Expected state after a message. The steps build on one another, so moving or removing one
    // changes what the later rows must hold, above all the running update count.
    struct Step {
        const char *message;
        short in1, in2;
        size_t updates;  // so far
    };
    // A refused message shows as an unchanged count. For 65538, 65538 - 65536 leaves 2, which the
    // second input already holds, so the first keeps 0 and the count stays at 3. The two offset
    // steps leave the letters alone but raise the count to 4 and then 5.
    const Step steps[] = {
        {"#SM abbrev innum 1 2", 0, 2, 1},
        {"#SM abbrev innum 0 2", 0, 2, 1},                    // in use: refused, no update
        {"#SM portabbrev innum \"Virtual In 2\" 2", 0, 2, 1},  // the port itself has it
        {"#SM portabbrev outnum \"Virtual In 1\" 3", 0, 2, 1},  // no such output
        {"#SM portabbrev innum \"Virtual In 1\" 3", 3, 2, 2},
        {"#SM abbrev innum 0 0", 0, 2, 3},                    // 0 always clears
        {"#SM abbrev innum 1 65538", 0, 2, 3},                // stored as 16 bits: 2, in use
        {"#SM portoffset innum \"Virtual In 1\" 32", 0, 2, 4},
        {"#SM offset innum 1 48", 0, 2, 5},
    };
    for (const Step &s : steps) {
        say(s.message);
        EXPECT_EQ(in1->abbrev, s.in1) << s.message;
        EXPECT_EQ(in2->abbrev, s.in2) << s.message;
        EXPECT_EQ(updates().size(), s.updates) << s.message;
    }
    EXPECT_EQ(in1->chanoffset, 32);
    EXPECT_EQ(in2->chanoffset, 48);
    // The offset is looked up both ways: 48 finds the second input, and that port's id gives 48
    // back.
    EXPECT_EQ(sysmidi_offsettoport(48, 1), in2);
    EXPECT_EQ(sysmidi_idtooffset(in2->id, 1), 48);
}

TEST_F(Registry, RegistryMessagesDoNothingWithoutADriver)
{
    // The port is made by hand with the registry object itself as its owner, so there is a port to
    // act on while no driver has been added.
    t_midiportinfo *p = sysmidi_createport(sysmidi_uniqueid(), 0, gensym("Lonely"), sm(), 1, 1);
    ASSERT_NE(p, nullptr);
    say("#SM portabbrev innum Lonely 4");
    say("#SM createinport Other");
    say("#SM revert");
    EXPECT_EQ(p->abbrev, 0);
    // The request for a new port is dropped silently here. With some driver present, the same
    // request without a driver name posts an error about coremidi.
    EXPECT_TRUE(posts().empty());
    say("#SM autosetup");
    EXPECT_EQ(p->abbrev, 1) << "autosetup runs without drivers";
}

TEST_F(Registry, EnableAndMapping)
{
    ASSERT_NE(add_virtual(1), nullptr);
    // The helper looks among the inputs unless its second argument is 0. A new input has mapping
    // on and a new output has it off, so no outgoing mapping exists until the message below.
    t_midiportinfo *in = port("Virtual In 1"), *out = port("Virtual Out 1", 0);
    EXPECT_EQ(in->mapping, 1);
    EXPECT_EQ(out->mapping, 0);
    EXPECT_FALSE(sysmidi_has_outgoing_mapping());
    say("#SM mappingenable \"Virtual Out 1\" 1 1");
    EXPECT_TRUE(sysmidi_has_outgoing_mapping());
    // After the name comes the new setting and then the direction, where 1 means output. The two
    // messages by name account for the two updates counted below.
    say("#SM portenable \"Virtual Out 1\" 0 1");
    say("#SM enable 0 0");
    EXPECT_EQ(out->enabled, 0);
    EXPECT_EQ(in->enabled, 0);
    EXPECT_EQ(updates().size(), 2u) << "enable by index tells no object";
    say("#SM outenable 0 7");
    // The 7 sent is stored as 1, so the field holds a flag and not the number received.
    EXPECT_EQ(out->enabled, 1);
}

TEST_F(Registry, ParsePortArguments)
{
    ASSERT_NE(add_virtual(2), nullptr);
    // The second input gets letter a and the first has none, so a result taken from list position
    // cannot pass for one taken from the letter.
    say("#SM portabbrev innum \"Virtual In 2\" 1");
    t_midiportinfo *in1 = port("Virtual In 1"), *in2 = port("Virtual In 2");
    struct Case {
        const char *arg;
        t_atom_long id;
        long abbrev, found;
    };
    // Text that matches no name or letter falls back to the first input with found at 0, as b does
    // because no port holds 2. The backquote is the character just before a, so it works out to 0
    // and must not match the first input, whose letter number is 0. The words none and all give id
    // 0 instead of a fallback.
    const Case cases[] = {{"Virtual In 2", in2->id, 1, 1}, {"Virtual In 1", in1->id, 0, 1}, {"a", in2->id, 1, 1},
                          {"b", in1->id, 0, 0}, {"`", in1->id, 0, 0},     {"none", 0, 0, 0},
                          {"all", 0, 0, 0},     {"nothing", in1->id, 0, 0}};
    for (const Case &c : cases) {
        // Starting at -1, a value the cases never expect, shows that both outputs are written for
        // every argument, fallbacks included.
        long abbrev = -1, found = -1;
        EXPECT_EQ(sysmidi_parseport(gensym(c.arg), 1, &abbrev, &found), c.id) << c.arg;
        EXPECT_EQ(abbrev, c.abbrev) << c.arg;
        EXPECT_EQ(found, c.found) << c.arg;
    }
}

TEST_F(Registry, MakingAndDeletingPortsOnRequest)
{
    ASSERT_NE(add_virtual(1), nullptr);
    struct Case {
        const char *message;
        const char *error;  // "" none
    };
    // The messages run in order against one registry. A missing or non-symbol driver name means
    // coremidi, and VIRTUAL finds the driver despite its case. Fresh is made as an input and as an
    // output, then deleted as an output, which leaves the input for the checks below.
    const Case cases[] = {
        {"#SM createinport", "sysmidi: createinport: missing arguments"},
        {"#SM createoutport 5", "sysmidi: createoutport: bad arguments"},
        {"#SM createinport \"Virtual In 1\" virtual", "sysmidi: createinport: port Virtual In 1 already exists"},
        {"#SM createinport Fresh", "sysmidi: createinport: no driver coremidi"},
        {"#SM createinport Fresh 3", "sysmidi: createinport: no driver coremidi"},
        {"#SM createinport Fresh nowhere", "sysmidi: createinport: no driver nowhere"},
        {"#SM createinport Fresh VIRTUAL", ""},
        {"#SM createoutport Fresh virtual", ""},
        {"#SM deleteoutport", "sysmidi: deleteoutport: missing arguments"},
        {"#SM deleteinport Stale", "sysmidi: deleteinport: no port Stale"},
        {"#SM deleteoutport Fresh", ""},
    };
    for (const Case &c : cases) {
        core_.clear();
        say(c.message);
        std::vector<std::string> expected;
        // An empty error means the message must post nothing at all, so success is checked as
        // strictly as failure.
        if (*c.error)
            expected.push_back(c.error);
        EXPECT_EQ(posts(), expected) << c.message;
    }
    t_midiportinfo *fresh = port("Fresh");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->dynamic, 1);
    EXPECT_EQ(port("Fresh", 0), nullptr);
    // Creating the two ports told the client nothing; the one record comes from deleting the
    // output.
    ASSERT_EQ(updates().size(), 1u);
    EXPECT_EQ(updates()[0].what, "reassign Fresh");
    EXPECT_EQ(updates()[0].isinput, 0);

    // A driver that makes no ports on request and deletes none.
    t_kivclass *c = kivtest::nobox_class("midi_plaindriver", sizeof(t_sysmididriver));
    // The class has no methods of its own, so the registry finds neither a create nor a delete
    // method to call. Its port has to be made directly, with the driver's object as owner.
    auto *plain = static_cast<t_sysmididriver *>(object_alloc(c));
    ASSERT_NE(plain, nullptr);
    plain->name = gensym("plain");
    object_method(sm(), gensym("adddriver"), gensym("plain"), plain);
    ASSERT_NE(sysmidi_createport(sysmidi_uniqueid(), 0, gensym("Own"), &plain->ob, 1, 1), nullptr);
    core_.clear();
    say("#SM deleteinport Own");
    say("#SM createinport Other plain");
    EXPECT_EQ(posts(), (std::vector<std::string>{"sysmidi: deleteinport: driver doesn't delete ports",
                                                 "sysmidi: createinport: plain does not support dynamic port creation"}));
}

// A driver that refuses: "deleteinport" leaves the result at 0.
void refuse_delete(t_object *, t_midiportinfo *, long, short *agreed) { *agreed = 0; }

TEST_F(Registry, ARefusedDeletionKeepsThePort)
{
    ASSERT_NE(add_virtual(1), nullptr);
    // The registry asks the port's driver before it deletes anything. This gives the virtual
    // driver's class a method that answers 0, and the port must then survive and an error be
    // posted.
    classbuild<t_object> b(object_class(driver_));
    b.addmethod<refuse_delete, A_CANT>("deleteinport");
    say("#SM deleteinport \"Virtual In 1\"");
    EXPECT_EQ(posts(), std::vector<std::string>{"sysmidi: deleteinport: port Virtual In 1 cannot be deleted"});
    EXPECT_NE(port("Virtual In 1"), nullptr);
}

TEST_F(Registry, MarkedPortsCountButAreNotIndexed)
{
    ASSERT_NE(add_virtual(3), nullptr);
    t_midiportinfo *in2 = port("Virtual In 2"), *in3 = port("Virtual In 3");
    // Marked by hand, the port stays in the list but is on its way out, and the functions below
    // differ in whether they still see it.
    in2->deletemarked = 1;
    EXPECT_EQ(sysmidi_numinports(), 3);
    // Index lookups skip the marked port, so the third input moves up to index 1.
    EXPECT_EQ(sysmidi_indextoport(1, 1), in3);
    EXPECT_EQ(sysmidi_porttoindex(in3, 1), 1);
    EXPECT_EQ(sysmidi_porttoindex(in2, 1), -1);
    // The name lookup by index still counts the marked port, so index 1 means a different port
    // here than in indextoport. Do not mix the two when walking the list.
    EXPECT_EQ(sysmidi_indextoname(1, 1), gensym("Virtual In 2"));
    EXPECT_EQ(sysmidi_idtoport(in2->id, 1), in2);
    // With the last argument at 1 part of a name is enough, and the first unmarked match wins. The
    // next text fits the marked port alone and so finds nothing.
    EXPECT_EQ(sysmidi_nametoport_flags(gensym("In"), 1, 1), port("Virtual In 1"));
    EXPECT_EQ(sysmidi_nametoport_flags(gensym("al In 2"), 1, 1), nullptr);
    t_midiportinfo **ports = nullptr;
    // The array holds the two unmarked ports followed by a null, and the caller must free it with
    // sysmem_freeptr.
    EXPECT_EQ(sysmidi_getindexedports(1, &ports), 2);
    ASSERT_NE(ports, nullptr);
    EXPECT_EQ(ports[1], in3);
    EXPECT_EQ(ports[2], nullptr);
    sysmem_freeptr(ports);
    // The marked port is really removed now: the count drops from 3 to 2 and the client hears of
    // the deletion.
    sysmidi_deletemarked(1);
    EXPECT_EQ(sysmidi_numinports(), 2);
    ASSERT_EQ(updates().size(), 1u);
    EXPECT_EQ(updates()[0].what, "reassign Virtual In 2");
}

TEST_F(Registry, PortInformationAndDriverMessages)
{
    ASSERT_NE(add_virtual(1), nullptr);
    t_kivclass *c = kivtest::nobox_class("midi_infolist", sizeof(Infolist), [](t_kivclass *k) {
        classbuild<Infolist> b(k);
        b.addmethod<infolist_method>("infolist");
    });
    auto *receiver = static_cast<t_object *>(object_alloc(c));
    // The info messages find their receiver through the object bound to this symbol. It is unbound
    // again before the receiver is freed, so the symbol never points at a dead object.
    gensym("midi_receiver")->s_thing = receiver;
    say("#SM portabbrev outnum \"Virtual Out 1\" 2");
    say("#SM outportinfo \"Virtual Out 1\" midi_receiver");
    say("#SM inportinfo Nothing midi_receiver");
    EXPECT_EQ(infolists(), std::vector<std::string>{"Virtual Out 1 virtual 2 2 0 1 0 0"});
    EXPECT_EQ(posts(), std::vector<std::string>{"sysmidi: inportinfo: no port Nothing"});
    gensym("midi_receiver")->s_thing = nullptr;
    object_free(receiver);

    core_.clear();
    // Neither message names something to forward, so portsopen stays 0, and the two together post
    // a single error.
    say("#SM driver");
    say("#SM driver 4 x");
    EXPECT_EQ(record()->portsopen, 0);
    EXPECT_EQ(posts(), std::vector<std::string>{"sysmidi_driver: bad message"});
    say("#SM driver createinport Asked");
    EXPECT_EQ(record()->portsopen, 1);
    EXPECT_NE(port("Asked"), nullptr) << "forwarded at once on the main thread";
}

TEST_F(Registry, NotifyTellsTheClientsOnlyOfDriverChanges)
{
    t_kivclass *c = kivtest::nobox_class("midi_client", sizeof(t_object), [](t_kivclass *k) {
        classbuild<t_object> b(k);
        b.addmethod<client_notify, A_CANT>("notify");
    });
    auto *client = static_cast<t_object *>(object_alloc(c));
    // This client is attached to the registry object for notifications, which is separate from the
    // list that client_ joins through sysmidi_attachobject.
    ASSERT_EQ(object_attach_byptr(client, sm()), 0);
    object_method(sm(), gensym("notify"), gensym("nobox"), gensym("driverchanged"), nullptr, nullptr);
    object_method(sm(), gensym("notify"), gensym("nobox"), gensym("other"), nullptr, nullptr);
    // The registry does not relay what it was sent: driverchanged goes out as sysmidi_changed, and
    // the other message produces nothing.
    EXPECT_EQ(infolists(), std::vector<std::string>{"sysmidi_changed"});
    object_detach_byptr(client, sm());
    object_free(client);
}

// ---- Preferences -----------------------------------------------------------------------

TEST_F(Registry, QuittingWritesEachSavedPortsLines)
{
    ASSERT_NE(add_virtual(2), nullptr);
    say("#SM createinport \"Made Here\" virtual");
    say("#SM portabbrev innum \"Virtual In 2\" 3");
    say("#SM portoffset innum \"Virtual In 2\" 16");
    say("#SM portenable \"Virtual Out 1\" 0 1");
    port("Virtual Out 2", 0)->saved = 0;  // never written, with none of its lines
    sysmidi_stop();
    // The text writer ends its lines with carriage returns.
    EXPECT_EQ(prefs_file("midi@virtual.txt"),
              "kiv midi driverselect \"\";\r"
              "#SM portabbrev innum \"Virtual In 1\" 0;\r"
              "#SM portoffset innum \"Virtual In 1\" 0;\r"
              "#SM portenable \"Virtual In 1\" 1 0;\r"
              "#SM mappingenable \"Virtual In 1\" 1 0;\r"
              "#SM portabbrev innum \"Virtual In 2\" 3;\r"
              "#SM portoffset innum \"Virtual In 2\" 16;\r"
              "#SM portenable \"Virtual In 2\" 1 0;\r"
              "#SM mappingenable \"Virtual In 2\" 1 0;\r"
              "#SM createport innum \"Made Here\";\r"
              "#SM portabbrev innum \"Made Here\" 0;\r"
              "#SM portoffset innum \"Made Here\" 0;\r"
              "#SM portenable \"Made Here\" 1 0;\r"
              "#SM mappingenable \"Made Here\" 1 0;\r"
              "#SM portabbrev outnum \"Virtual Out 1\" 0;\r"
              "#SM portoffset outnum \"Virtual Out 1\" 0;\r"
              "#SM portenable \"Virtual Out 1\" 0 1;\r"
              "#SM mappingenable \"Virtual Out 1\" 0 1;\r");
}

TEST_F(Registry, ARestartRestoresSettingsDynamicPortsAndWaitingRecords)
{
    ASSERT_NE(add_virtual(2), nullptr);
    say("#SM createoutport Extra virtual");
    // Extra is the third output, so autosetup gives it offset 2 * 16 = 32, which the restart must
    // bring back together with the letter number 9 set afterwards.
    say("#SM autosetup");
    say("#SM portabbrev outnum Extra 0");
    say("#SM portabbrev outnum Extra 9");
    say("#SM portenable \"Virtual In 2\" 0");
    say("#SM mappingenable \"Virtual In 1\" 0");
    say("#SM mappingenable Extra 1 1");
    restart(1);  // "Virtual In 2" and "Virtual Out 2" are absent now
    t_midiportinfo *in1 = port("Virtual In 1"), *extra = port("Extra", 0);
    ASSERT_NE(extra, nullptr) << "the dynamic port is made again";
    EXPECT_EQ(extra->dynamic, 1);
    EXPECT_EQ(extra->abbrev, 9);
    EXPECT_EQ(extra->chanoffset, 32);
    EXPECT_EQ(extra->mapping, 1);
    EXPECT_EQ(in1->abbrev, 1);
    EXPECT_EQ(in1->mapping, 0);
    EXPECT_EQ(port("Virtual In 2"), nullptr);
    // The second input's lines were read with no such port present, so they became this record.
    // Its letter 2 and offset 16 come from autosetup, and the 0 for enabled from the portenable
    // message.
    t_midiportinfo *waiting = static_cast<t_midiportinfo *>(linklist_getindex(record()->missinginports, 0));
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->name, gensym("Virtual In 2"));
    EXPECT_EQ(waiting->abbrev, 2);
    EXPECT_EQ(waiting->chanoffset, 16);
    EXPECT_EQ(waiting->enabled, 0);
    EXPECT_EQ(waiting->saved, 1);
    EXPECT_EQ(waiting->driver, driver_);

    restart(1);  // the waiting records are written again and survive
    EXPECT_EQ(linklist_getsize(record()->missinginports), 1);
    // The one missing output is Virtual Out 2. Extra does not count, because its createport line
    // made it again.
    EXPECT_EQ(linklist_getsize(record()->missingoutports), 1);
    restart(2);  // the port is back: it takes the waiting settings over
    t_midiportinfo *in2 = port("Virtual In 2");
    ASSERT_NE(in2, nullptr);
    EXPECT_EQ(in2->abbrev, 2);
    EXPECT_EQ(in2->chanoffset, 16);
    EXPECT_EQ(in2->enabled, 0);
    EXPECT_EQ(linklist_getsize(record()->missinginports), 0);

    restart(1);
    EXPECT_EQ(linklist_getsize(record()->missingoutports), 1);
    // Emptying the waiting lists before the next quit keeps their lines out of the file, so the
    // start after it has nothing to make records from.
    sysmidi_purge_missing();
    restart(1);
    EXPECT_EQ(linklist_getsize(record()->missinginports), 0);
    EXPECT_EQ(linklist_getsize(record()->missingoutports), 0);
}

TEST_F(Registry, WaitingRecordsAreMadeOnlyWhileADriversFileIsRead)
{
    ASSERT_NE(add_virtual(1), nullptr);
    say("#SM portabbrev innum Absent 4");
    EXPECT_EQ(linklist_getsize(record()->missinginports), 0);
    // The driver bound to this symbol is what marks a file as being read. Binding it by hand makes
    // the same message that was ignored above create a record.
    gensym("#MD")->s_thing = driver_;
    // This call uses up an id itself, so the record made next gets the following one. Waiting
    // records draw ids from the same counter as live ports.
    t_atom_long before = sysmidi_uniqueid();
    say("#SM portabbrev innum Absent 4");
    say("#SM portoffset innum Absent 16");
    gensym("#MD")->s_thing = nullptr;
    // The second message found the record made by the first and changed it, so there is one record
    // and not two.
    ASSERT_EQ(linklist_getsize(record()->missinginports), 1);
    auto *waiting = static_cast<t_midiportinfo *>(linklist_getindex(record()->missinginports, 0));
    EXPECT_EQ(waiting->id, before + 1);
    EXPECT_EQ(waiting->abbrev, 4);
    EXPECT_EQ(waiting->mapping, 1);
    // Creating the port hands it the waiting settings and removes the record. No portenable line
    // was sent, and a record made that way starts disabled, so the new port is off although ports
    // normally start enabled.
    say("#SM createinport Absent virtual");
    t_midiportinfo *made = port("Absent");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->abbrev, 4);
    EXPECT_EQ(made->chanoffset, 16);
    EXPECT_EQ(made->enabled, 0);
    EXPECT_EQ(made->dynamic, 1);
    EXPECT_EQ(linklist_getsize(record()->missinginports), 0);
}

TEST_F(Registry, TheDefaultDriverFallsBackToTheSharedFile)
{
    short prefs = prefs_folder();
    ASSERT_NE(prefs, 0);
    char native[KIV_PATH_CHARS];
    // The C file functions need a native path, so the folder and file name are converted before
    // the file is written.
    ASSERT_EQ(path_toabsolutesystempath(prefs, "kivmidiprefs.txt", native), 0);
    FILE *f = std::fopen(native, "w");
    ASSERT_NE(f, nullptr);
    std::fputs("#SM portabbrev innum \"Virtual In 1\" 5;\n", f);
    std::fclose(f);
    ASSERT_NE(add_virtual(1), nullptr);
    EXPECT_EQ(core_.loaded, std::vector<std::string>{});
    EXPECT_EQ(port("Virtual In 1")->abbrev, 0) << "only the driver named coremidi reads it";
    auto *named = reinterpret_cast<t_sysmididriver *>(object_new(gensym("box"), gensym("virtual")));
    // The driver's name decides which file is read when it is added, so the rename has to come
    // before the adddriver call.
    named->name = gensym("coremidi");
    object_method(sm(), gensym("adddriver"), gensym("coremidi"), named);
    EXPECT_EQ(core_.loaded, std::vector<std::string>{"kivmidiprefs.txt"});
    EXPECT_EQ(port("Virtual In 1")->abbrev, 5);
}

TEST_F(Registry, WithoutADriverStartUpSaysSo)
{
    sysmidi_test_reset();
    sysmidi_createinstance();
    sysmidi_initdrivers();
    auto texts = posts();
    // Searched for instead of compared as a whole list, so other start-up posts do not matter.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "No midi driver folder or default driver"), texts.end());
    EXPECT_FALSE(sysmidi_usingdriver());
}

}  // namespace
