// Mappings in use: MIDI messages and keys driving mapped parameters (names,
// values, 14-bit pairs, scaling, triggers, pickup, relative encoders),
// learning with a box as the focus of a view, MIDI feedback, and the
// mappings files.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <unistd.h>
#include <string>
#include <vector>

#include "kiv/dictutil.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/parameter.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/mapping_internal.h"
#include "patcher/parameters/paramhub_internal.h"
#include "tests/patcher/mapping_testutil.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/support/console_sink.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/sched_run.h"
#include "tests/support/temp_tree.h"

using namespace kivtest;

namespace {

// ---- A view that has a learning focus ------------------------------------------------------

struct LearnView {
    // The header is the first member, so the pointer object_alloc returns serves as a LearnView
    // and &v->ob serves as the object the patcher links.
    t_object ob;
    // The box reported as the learning focus, or null for none. The view only borrows it.
    t_object *focus;
    // The log of messages received, owned by the view: the fixture's view() allocates it and
    // learnview_free deletes it. The handlers push into it without a null check, so it has to be
    // in place before the view is linked to a patcher.
    std::vector<std::string> *heard;
};

void *learnview_focus(LearnView *v) { return v->focus; }
// Only logs the request and leaves v->focus as it was, so a test that asks for another focus still
// learns to the box it gave view().
void learnview_setfocus(LearnView *v, t_object *box)
{
    v->heard->push_back(std::string("setlearningfocusbox ") + (box ? "box" : "none"));
}
// Type is null when mapping mode goes off and is logged as "none". %g drops trailing zeros, so a
// colour of 1, 0, 0, 1 is logged as "1 0 0 1".
void learnview_enabled(LearnView *v, long on, t_symbol *type, t_jrgba *colour)
{
    char text[128];
    std::snprintf(text, sizeof text, "mappingenabled %ld %s %g %g %g %g", on, type ? type->s_name : "none",
                  colour->red, colour->green, colour->blue, colour->alpha);
    v->heard->push_back(text);
}
void learnview_free(LearnView *v) { delete v->heard; }

t_kivclass *learnview_class()
{
    // The static local builds and registers the class on the first call; later calls return the
    // same class, so the name is registered once however many views the tests make.
    static t_kivclass *c = [] {
        // No constructor function is given, so view() must fill in the fields itself;
        // learnview_free is the cleanup run when the view is freed.
        auto b = classbuild<LearnView>::make<nullptr, learnview_free>("mapping_learnview");
        b.addmethod<learnview_focus, A_CANT>("getlearningfocusbox");
        b.addmethod<learnview_setfocus, A_CANT>("setlearningfocusbox");
        b.addmethod<learnview_enabled, A_CANT>("mappingenabled");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

// ---- MIDI output as the MIDI layer would give it ---------------------------------------------

struct SentBytes {
    // Guards messages only. Tests set outgoing and on_send without it, before the sends that read
    // them.
    std::mutex lock;
    std::vector<std::vector<int>> messages;  // status (with channel), data1, data2
    // What fake_has_outgoing answers: 0 plays the case of no port for mapping output.
    long outgoing = 1;
    std::function<void()> on_send;  // run after each send, outside the lock
};
// Global because the functions in kFakeOut take no context argument through which a test could
// pass its own log. It outlives a test, so MappingFeedback resets it around each one.
SentBytes g_sent;

long fake_has_outgoing() { return g_sent.outgoing; }
// Joins the channel to the status byte, so that a test compares whole messages: a controller
// status of 176 sent with channel 2 is logged as 178. The masks drop whatever channel bits the
// status came with and keep the channel within 0 to 15.
void fake_send(const unsigned char (*m)[3], long count, t_atom_long channel)
{
    {
        // The inner block ends the lock before on_send runs. A callback may set a value that leads
        // to another send, and this mutex can't be locked twice by one thread.
        std::lock_guard<std::mutex> hold(g_sent.lock);
        for (long i = 0; i < count; ++i)
            g_sent.messages.push_back({(m[i][0] & 0xF0) | static_cast<int>(channel & 15), m[i][1], m[i][2]});
    }
    if (g_sent.on_send)
        g_sent.on_send();
}
// Static storage keeps the pointer handed to parameter_map_set_midiout valid for as long as the
// tests run.
const t_parameter_map_midiout kFakeOut = {fake_has_outgoing, fake_send, nullptr};

// Returns a copy made under the lock, so the caller can compare it while further sends are
// possible.
std::vector<std::vector<int>> sent()
{
    std::lock_guard<std::mutex> hold(g_sent.lock);
    return g_sent.messages;
}

void clear_sent()
{
    std::lock_guard<std::mutex> hold(g_sent.lock);
    g_sent.messages.clear();
}

// ---- Events ----------------------------------------------------------------------------------

t_midi_eventnotification midi(int kind, int data1, int data2, long channel = 0, short port = 0)
{
    // Starts from zeros, so fields not set below hold 0. Of the kinds the tests use, 0 is a
    // note-off, 1 a note-on, 3 a controller and 6 a pitch bend.
    t_midi_eventnotification m{};
    m.kind = static_cast<char>(kind);
    m.data1 = static_cast<unsigned char>(data1);
    m.data2 = static_cast<unsigned char>(data2);
    m.channel = channel;
    m.port = gensym("virtual");
    // The port's number. With 0 the source name has no port part, as in "7.ctrl.0.chan.midi"; with
    // 3 it becomes "7.ctrl.0.chan.3.port.midi".
    m.abbrev = port;
    return m;
}

// Takes the event by value, so the pointer passed on refers to a copy that lives only for the
// length of the call.
void send_midi(t_midi_eventnotification m) { parameter_map_global_midievent(&m); }

void cc(int number, int value, long channel = 0, short port = 0) { send_midi(midi(3, number, value, channel, port)); }

// A key as the event notifier passes it: character, code, modifiers,
// platform-independent code.
void key(const char *message, long character, long code, long modifiers = 0, long picode = 0)
{
    // The order of the four entries is the contract with parameter_map_key_event. A picode of 0,
    // the default, leaves the key to be named by its code; a negative one names it instead, as in
    // "0.modifiers.-9.code.key".
    t_atom_long record[4] = {character, code, modifiers, picode};
    parameter_map_key_event(gensym(message), record);
}

// Gives each test its own patcher with dials, mappings and views. Dials are made and mapped by
// name, events are sent through the global entry points, and the result is read back with value().
// The patcher must outlive the views linked to it, which is why the destructor removes them.
class MappingEvents : public testing::Test {
protected:
    void SetUp() override
    {
        // The dial class has to exist before make() can create a box of it.
        paramdial_class("evdial");
        parameter_map_init();
        // The MIDI output is shared by the whole process. Without one, the tests of this class
        // exercise input alone; MappingFeedback installs its own after this.
        parameter_map_set_midiout(nullptr);
    }
    // Takes out an output a derived fixture has installed, so that it doesn't stay in place for
    // the next test.
    void TearDown() override { parameter_map_set_midiout(nullptr); }

    // Returns the parameter, or null when the dial was refused. Type 0 is a float parameter, and
    // type 1 one that a cycling key steps through whole numbers.
    t_param_object *make(const char *name, double lo = 0, double hi = 1000, long type = 0)
    {
        t_object *box = nullptr;
        t_param_object *p = mapping_dial(patcher_.get(), "evdial", name, lo, hi, type, &box);
        // Keeps the box under its parameter's name, for deleting it or making it a learning focus.
        // A second make() with the same name replaces the entry, so the old box has to be deleted
        // first if it is to be found here.
        if (p)
            boxes_[name] = box;
        return p;
    }

    // A record as learning would make it: with the source's flags.
    parameter_mapinfo rec(const char *srcname, const char *dstname, double min = 0, double max = 1000,
                          const char *srctype = "midi")
    {
        parameter_mapinfo r = mapping_record(patcher_.get(), srcname, dstname, min, max, srctype);
        // The flags decide how an event is read: they are what makes a note or key act as a
        // switch, and what lets the relative modes apply to MIDI but not to keys.
        r.flags = mapping_learned_flags(srcname, srctype);
        return r;
    }

    t_kiv_err create(const parameter_mapinfo &r) { return mapping_create(patcher_.get(), r); }

    double value(const char *name)
    {
        long ac = 0;
        t_atom *av = nullptr;
        // Stays NAN when the name has no parameter or the parameter gives no atoms. NAN equals
        // nothing, so an expectation on a missing parameter fails rather than passing by accident.
        double v = NAN;
        if (parameter_api_getvalue(patcher_.get(), gensym(name), &ac, &av) == 0 && ac > 0)
            v = atom_getfloat(av);
        // The getter allocates the atoms for its caller, so they are freed here, after the number
        // has been taken out.
        sysmem_freeptr(av);
        return v;
    }

    // Sets the parameter by name, without any mapping. Tests use it to choose a starting value
    // that an event then has to change, or has to leave alone.
    void set(const char *name, double v)
    {
        t_atom a;
        atom_setfloat(&a, v);
        parameter_api_setvalue(patcher_.get(), gensym(name), 1, &a);
    }

    LearnView *view(t_object *focus = nullptr)
    {
        auto *v = static_cast<LearnView *>(object_alloc(learnview_class()));
        // The fields are filled in before the view is linked, because from then on the patcher can
        // send it messages that write to heard.
        v->heard = new std::vector<std::string>;
        v->focus = focus;
        jpatcher_linkview(patcher_.get(), &v->ob);
        // The fixture keeps the view and frees it; a test only borrows the pointer returned.
        views_.push_back(v);
        return v;
    }

    void TearDownViews()
    {
        for (LearnView *v : views_) {
            // The view is unlinked before it is freed, so the patcher is not left with a pointer
            // to it.
            jpatcher_unlinkview(patcher_.get(), &v->ob);
            object_free(v);
        }
        // Leaves nothing behind for a second call to unlink or free again.
        views_.clear();
    }

    // A destructor's body runs before the members are destroyed, so patcher_ still exists while
    // its views are unlinked.
    ~MappingEvents() override { TearDownViews(); }

    // Declared before patcher_, so it is destroyed after it and is still there while the patcher
    // closes.
    ConsoleSink sink_;
    Patcher patcher_;
    std::map<std::string, t_object *> boxes_;
    std::vector<LearnView *> views_;
};

// ---- Naming and values -----------------------------------------------------------------------

// Each source name drives its own parameter over 0..16383, so the value
// read back is the event's normalized value times 16383.
TEST_F(MappingEvents, MidiMessagesAreNamedAndValuedByKind)
{
    struct Case {
        const char *srcname;
        t_midi_eventnotification before;  // kind 9: none
        t_midi_eventnotification message;
        double expected;  // times 16383; NAN: the parameter stays untouched
    } cases[] = {
        {"7.ctrl.0.chan.midi", midi(9, 0, 0), midi(3, 7, 127), 16383},
        {"7.ctrl.2.chan.midi", midi(9, 0, 0), midi(3, 7, 127, 2), 16383},
        {"7.ctrl.0.chan.3.port.midi", midi(9, 0, 0), midi(3, 7, 127, 0, 3), 16383},
        {"1.ctrl14.0.chan.midi", midi(3, 1, 64), midi(3, 33, 5), 64 * 128 + 5},
        // The channel is not compared: the pair is of the same port only.
        {"2.ctrl14.4.chan.midi", midi(3, 2, 1, 0), midi(3, 34, 2, 4), 130},  // named by the second
        {"35.ctrl.0.chan.midi", midi(3, 4, 1, 0, 1), midi(3, 35, 127), 16383},
        {"36.ctrl.0.chan.midi", midi(1, 4, 1), midi(3, 36, 127), 16383},
        {"bend.1.chan.midi", midi(9, 0, 0), midi(6, 0, 64, 1), 8192},
        {"bend.0.chan.midi", midi(9, 0, 0), midi(6, 127, 127), 16383},
        {"9.ctrl.0.chan.midi", midi(9, 0, 0), midi(2, 9, 127), NAN},  // aftertouch: no event
        {"10.ctrl.0.chan.midi", midi(9, 0, 0), midi(4, 10, 127), NAN},
    };
    // A new parameter for each case. Mappings of earlier cases stay in the set and may be driven
    // too, but each case looks only at its own parameter.
    int i = 0;
    for (const Case &c : cases) {
        std::string name = "p" + std::to_string(i++);
        ASSERT_NE(make(name.c_str(), 0, 16383), nullptr);
        // The mapping covers the same 0..16383 as the parameter, so a pair is read back as its
        // 14-bit number: 64 and 5 give 64 * 128 + 5 = 8197, and a bend of 0 and 64 gives 64 * 128
        // = 8192.
        ASSERT_EQ(create(rec(c.srcname, name.c_str(), 0, 16383)), 0);
        set(name.c_str(), 1);
        // Sends the first half of a pair, or a message that must not become one: in the case of
        // controller 36, a note with data byte 4 comes first, and 36 still stands alone.
        if (c.before.kind != 9)
            send_midi(c.before);
        send_midi(c.message);
        // The value was set to 1 beforehand, so an event that wrongly drove the parameter with 0
        // would show as well.
        if (std::isnan(c.expected))
            EXPECT_DOUBLE_EQ(value(name.c_str()), 1) << c.srcname;
        else
            EXPECT_NEAR(value(name.c_str()), c.expected, 1e-6) << c.srcname;
    }
}

// A pair is recognised once: the message after it stands alone.
TEST_F(MappingEvents, AFourteenBitPairIsRecognisedOnce)
{
    make("wide", 0, 16383);
    make("fine", 0, 127);
    create(rec("7.ctrl14.0.chan.midi", "wide", 0, 16383));
    create(rec("39.ctrl.0.chan.midi", "fine", 0, 127));
    // Controllers 7 and 39 form a pair because 39 is 7 + 32. The first gives the high seven bits
    // and the second the low ones: 10 * 128 + 3 = 1283.
    cc(7, 10);
    cc(39, 3);
    EXPECT_DOUBLE_EQ(value("wide"), 10 * 128 + 3);
    EXPECT_DOUBLE_EQ(value("fine"), 0) << "the pair's second half drives only the pair";
    // The pair before has used up the 7, so this 39 is named as a controller of its own and
    // reaches "fine".
    cc(39, 99);
    EXPECT_DOUBLE_EQ(value("fine"), 99);
    EXPECT_DOUBLE_EQ(value("wide"), 10 * 128 + 3);
}

// Notes are switches: a note-off (or velocity 0) is a release.
TEST_F(MappingEvents, NotesSwitchAndANoteOffIsARelease)
{
    make("gate", 0, 1);
    parameter_mapinfo r = rec("60.note.0.chan.midi", "gate", 0, 1);
    // In this mode a press sets the mapping's max and a release its min.
    r.trigger = 1;  // momentary
    create(r);
    send_midi(midi(1, 60, 100));
    EXPECT_DOUBLE_EQ(value("gate"), 1);
    // Velocity 64 is on purpose: taken as a value it would count as a press and leave the gate at
    // 1.
    send_midi(midi(0, 60, 64));
    EXPECT_DOUBLE_EQ(value("gate"), 0) << "a note-off's velocity is not its value";
    send_midi(midi(1, 60, 100));
    // A note-on of velocity 0 has to act as the release; the line before has put the gate back to
    // 1, so the 0 read below comes from this message.
    send_midi(midi(1, 60, 0));
    EXPECT_DOUBLE_EQ(value("gate"), 0);
}

// ---- Scaling ---------------------------------------------------------------------------------

TEST_F(MappingEvents, ScalingAppliesStepsExponentAndRange)
{
    struct Case {
        double min, max, scale;
        int64_t steps;
        int in;  // controller value
        double expected;
    } cases[] = {
        {0, 1000, 1, 0, 127, 1000},
        {0, 1000, 1, 0, 0, 0},
        {200, 100, 1, 0, 127, 100},               // inverted
        {200, 100, 1, 0, 0, 200},
        {0, 1000, 2, 0, 127 / 2, std::pow(63.0 / 127, 2) * 1000},
        {0, 1000, 1, 1, 1, 1000},                 // steps 1: any value above 0 is max
        {0, 1000, 1, 1, 0, 0},
        {0, 1000, 1, 4, 40, 250},                 // 40/127 = 0.315 -> 0.25
        {0, 1000, 1, 4, 48, 500},                 // 0.378 -> 0.5
        {0, 1000, 2, 2, 70, 250},                 // 0.55 -> 0.5, squared
        {0, 1000, 1, -3, 127, 1000},              // negative steps leave the value
    };
    make("p", 0, 1000);
    // The value goes through steps, exponent and range in that order. Input 70 with 2 steps and
    // exponent 2: 70 / 127 = 0.55 is rounded to 0.5, squared to 0.25, and over 0..1000 gives 250.
    // With 4 steps, 48 / 127 = 0.378 is nearer to 0.5 than to 0.25. An inverted 200..100 starts at
    // 200 for input 0 and ends at 100 for 127.
    for (const Case &c : cases) {
        parameter_mapinfo r = rec("1.ctrl.0.chan.midi", "p", c.min, c.max);
        r.scale = c.scale;
        r.steps = c.steps;
        // Each case maps the same parameter from the same source type, so its record replaces the
        // one before and a single mapping is in force.
        create(r);
        set("p", 555);
        cc(1, c.in);
        EXPECT_NEAR(value("p"), c.expected, 1e-9) << c.min << ".." << c.max << " ^" << c.scale << " steps "
                                                  << c.steps << " in " << c.in;
    }
    // Calls the scaling directly, since no controller value normalizes to anything as near to 0 as
    // 1e-17.
    parameter_mapinfo r{};
    r.min = 0;
    r.max = 10;
    r.scale = 3;
    EXPECT_DOUBLE_EQ(parameter_map_scale(&r, 1e-17), 0) << "within rounding of 0 is 0, not 0 to a power";
}

// ---- Keys and triggers -----------------------------------------------------------------------

TEST_F(MappingEvents, KeyTriggersByMode)
{
    make("toggle", 0, 1);
    make("momentary", 0, 1);
    make("cycleup", 0, 3, 1);
    make("cycledown", 0, 3, 1);
    make("retrigger", 0, 100);
    make("cyclefloat", 0, 1);
    // A lambda of its own so that ASSERT_EQ, which returns from the function it stands in, can be
    // used. A failure therefore leaves the lambda but not the test.
    auto key_rec = [&](const char *srcname, const char *dst, double min, double max, int trigger) {
        parameter_mapinfo r = rec(srcname, dst, min, max, "key");
        r.trigger = trigger;
        ASSERT_EQ(create(r), 0);
    };
    key_rec("0.modifiers.65.code.key", "toggle", 0, 1, 0);
    key_rec("0.modifiers.66.code.key", "momentary", 0, 1, 1);
    key_rec("0.modifiers.67.code.key", "cycleup", 0, 3, 2);
    // Min is above max, so the cycle runs downwards: at 0, which is its max, it starts again at 3,
    // and the next press gives 2.
    key_rec("0.modifiers.68.code.key", "cycledown", 3, 0, 2);
    key_rec("0.modifiers.69.code.key", "retrigger", 0, 100, 3);
    key_rec("0.modifiers.70.code.key", "cyclefloat", 0, 1, 2);

    key("key", 'a', 65);
    EXPECT_DOUBLE_EQ(value("toggle"), 1) << "at its min a toggle goes to max";
    key("keyup", 'a', 65);
    EXPECT_DOUBLE_EQ(value("toggle"), 1) << "the release sets nothing";
    key("key", 'a', 65);
    EXPECT_DOUBLE_EQ(value("toggle"), 0);

    key("key", 'b', 66);
    EXPECT_DOUBLE_EQ(value("momentary"), 1);
    key("keyup", 'b', 66);
    EXPECT_DOUBLE_EQ(value("momentary"), 0);

    set("cycleup", 3);
    // The parameter was set to 3, the end of its cycle, so this press wraps to 0 and the next
    // steps to 1.
    key("key", 'c', 67);
    EXPECT_DOUBLE_EQ(value("cycleup"), 0) << "past max it starts again at min";
    key("key", 'c', 67);
    EXPECT_DOUBLE_EQ(value("cycleup"), 1);
    set("cycledown", 0);
    key("key", 'd', 68);
    EXPECT_DOUBLE_EQ(value("cycledown"), 3) << "min 3 max 0 at 0 sets 3";
    key("key", 'd', 68);
    EXPECT_DOUBLE_EQ(value("cycledown"), 2);

    set("retrigger", 42);
    t_param_object *p = param_object_cast(object_parameter_getparameter(jbox_get_object(boxes_["retrigger"])));
    auto *dial = reinterpret_cast<ParamDial *>(p->owner);
    // Retriggering writes the value the dial already holds, so the value can't show it; the dial's
    // count of sets can.
    t_atom_long sets = dial->sets.load();
    key("key", 'e', 69);
    EXPECT_DOUBLE_EQ(value("retrigger"), 42);
    EXPECT_GT(dial->sets.load(), sets) << "set again to what it holds";
    sets = dial->sets.load();
    // The count is taken again just before the release, to show that the release writes nothing.
    key("keyup", 'e', 69);
    EXPECT_EQ(dial->sets.load(), sets);

    // Only whole-number parameters step. This one is a float at its min of 0, so the press takes
    // it straight to its max of 1.
    key("key", 'f', 70);
    EXPECT_DOUBLE_EQ(value("cyclefloat"), 1) << "a float parameter cycles as a toggle";
}

// The code event comes first; the character event only when no set used
// the code event.
TEST_F(MappingEvents, TheCharacterEventFollowsOnlyAnUnhandledCodeEvent)
{
    make("bycode", 0, 1);
    make("bychar", 0, 1);
    parameter_mapinfo a = rec("2.modifiers.65.code.key", "bycode", 0, 1, "key");
    a.trigger = 1;
    parameter_mapinfo b = rec("65.char.key", "bychar", 0, 1, "key");
    b.trigger = 1;
    create(a);
    create(b);
    // The modifiers are 2 | 512 = 514, yet the key is named "2.modifiers.65.code.key": the bit 512
    // is masked out before the name is formed. That mapping takes the code event, so "65.char.key"
    // is not tried.
    key("key", 'A', 65, 2 | 512);  // shift, and a bit the name leaves out
    EXPECT_DOUBLE_EQ(value("bycode"), 1);
    EXPECT_DOUBLE_EQ(value("bychar"), 0);
    // Without modifiers the code event is "0.modifiers.65.code.key", which nothing maps, so the
    // character event 'A' = 65 reaches "bychar".
    key("key", 'A', 65, 0);
    EXPECT_DOUBLE_EQ(value("bychar"), 1) << "no mapping of the plain code: the character";
    // A negative platform-independent code names the key.
    parameter_mapinfo c = rec("0.modifiers.-9.code.key", "bycode", 0, 1, "key");
    c.trigger = 1;
    create(c);
    // The code 111 plays no part in the name here. "bycode" still holds 1 from the first key, so
    // the 0 at the end can only come from the release having matched the new mapping.
    key("key", 0, 111, 0, -9);
    key("keyup", 0, 111, 0, -9);
    EXPECT_DOUBLE_EQ(value("bycode"), 0);
}

TEST_F(MappingEvents, AnInactiveMappingAndAnotherPatchersMappingsAreNotDriven)
{
    make("p", 0, 127);
    parameter_mapinfo r = rec("5.ctrl.0.chan.midi", "p", 0, 127);
    r.active = 0;
    create(r);
    cc(5, 100);
    EXPECT_DOUBLE_EQ(value("p"), 0);
    // Storing the record again replaces the inactive one for the same parameter, so the same
    // message now drives it. Parameter and mapping both cover 0..127, so the value equals the
    // controller's.
    r.active = 1;
    create(r);
    cc(5, 100);
    EXPECT_DOUBLE_EQ(value("p"), 100);
    // Controller 6 has no mapping, so the parameter must keep the 100 that controller 5 gave it.
    cc(6, 50);
    EXPECT_DOUBLE_EQ(value("p"), 100);
}

// ---- The companion an event sets ----------------------------------------------------------------

double dial_value(const t_param_object *p) { return reinterpret_cast<const ParamDial *>(p->owner)->value; }
// Counts the writes to the dial itself, which shows a value being written twice even when both
// writes carry the same number.
t_atom_long dial_sets(const t_param_object *p) { return reinterpret_cast<const ParamDial *>(p->owner)->sets; }

// A client of a dial that, hearing the dial's value change, sets another
// parameter by name and a third object's value attribute: value sets
// inside the notices of another.
struct Follower {
    t_object ob;
    // The patcher in which target is looked up; borrowed, like owner below.
    t_object *patcher;
    t_symbol *target;
    // The dial that is written directly through its value attribute, rather than through the
    // parameter's name.
    t_object *owner;
};

// Runs inside the notices of the set an event makes, so both sets here are nested in that one. The
// follower is attached to neither of the objects it sets, so its own sets don't bring it back
// here.
t_kiv_err follower_notify(Follower *x, t_symbol *, t_symbol *msg, void *, void *)
{
    if (msg == gensym("setvalueof")) {
        t_atom a;
        atom_setfloat(&a, 5);
        parameter_api_setvalue(x->patcher, x->target, 1, &a);
        atom_setfloat(&a, 7);
        object_attr_setvalueof(x->owner, gensym("valueof"), 1, &a);
    }
    return 0;
}

t_kivclass *follower_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Follower>::make<nullptr, nullptr>("mapping_follower");
        b.addmethod<follower_notify, A_CANT>("notify");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

// An event sets the parameter its name stands for now: after a replacing
// edit the new object (and its owner, once per event) rather than the one
// gone, nothing while parameter mode is off, the new companion once it is
// on again, and each of two parameters when the set of one sets the other
// from inside its notices.
TEST_F(MappingEvents, AnEventSetsTheParameterItsNameStandsForNow)
{
    HandClock clock;
    t_param_object *p = make("cutoff", 0, 127);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(create(rec("7.ctrl.0.chan.midi", "cutoff", 0, 127)), 0);
    cc(7, 20);
    EXPECT_DOUBLE_EQ(dial_value(p), 20);
    // Deletes and remakes the dial within one transaction, as a replacing edit does. After it p is
    // gone and only q may be used. The mapping is not made again: it must reach the new dial
    // through the name.
    t_jpatchercontroller *c = controller_of(patcher_.get());
    jpatchercontroller_begintransaction_localized(c, gensym("replace"));
    jpatcher_deleteobj(patcher_.get(), boxes_["cutoff"]);
    t_param_object *q = make("cutoff", 0, 127);
    jpatchercontroller_endtransaction(c);
    ASSERT_NE(q, nullptr);
    // Counted after q was made, so that writes from its creation are left out and the event must
    // add exactly one.
    t_atom_long before = dial_sets(q);
    cc(7, 64);
    EXPECT_DOUBLE_EQ(dial_value(q), 64);
    EXPECT_DOUBLE_EQ(value("cutoff"), 64);
    EXPECT_EQ(dial_sets(q), before + 1) << "the owner is written once an event";

    // Kept because the parameter object goes away with parameter mode while the dial that owns it
    // stays; from the next line on q must not be used.
    t_object *owner = q->owner;
    object_attr_setlong(owner, gensym("parameter_enable"), 0);
    cc(7, 90);
    // Read from the dial, as there is no parameter left to ask. It must still hold the 64 of the
    // last event.
    EXPECT_DOUBLE_EQ(reinterpret_cast<ParamDial *>(owner)->value, 64) << "no parameter: nothing is set";
    object_attr_setlong(owner, gensym("parameter_enable"), 1);
    // Turning parameter mode on gives the dial a new parameter object, which is given the name and
    // the mapping again before the next event can reach it.
    auto *again = param_object_cast(object_parameter_getparameter(owner));
    ASSERT_NE(again, nullptr);
    object_attr_setsym(again, gensym("parameter_longname"), gensym("cutoff"));
    ASSERT_EQ(create(rec("7.ctrl.0.chan.midi", "cutoff", 0, 127)), 0);
    cc(7, 100);
    EXPECT_DOUBLE_EQ(dial_value(again), 100);
    EXPECT_DOUBLE_EQ(value("cutoff"), 100);

    t_param_object *other = make("other", 0, 127);
    t_param_object *third = make("third", 0, 127);
    ASSERT_TRUE(other && third);
    auto *f = static_cast<Follower *>(object_alloc(follower_class()));
    ASSERT_NE(f, nullptr);
    f->patcher = patcher_.get();
    f->target = gensym("other");
    f->owner = third->owner;
    // Attached to the mapped dial only, so the one event below leads to three sets: 30 on
    // "cutoff", then 5 on "other" and 7 on "third" from inside its notices. Each value is read
    // both from the dial and by name, since the two must agree.
    object_attach_byptr_register(f, owner, gensym("box"));
    cc(7, 30);
    EXPECT_DOUBLE_EQ(dial_value(again), 30);
    EXPECT_DOUBLE_EQ(value("cutoff"), 30);
    EXPECT_DOUBLE_EQ(dial_value(other), 5);
    EXPECT_DOUBLE_EQ(value("other"), 5);
    EXPECT_DOUBLE_EQ(dial_value(third), 7);
    EXPECT_DOUBLE_EQ(value("third"), 7);
    // Detached before it is freed, so the dial doesn't notify an object that is gone.
    object_detach_byptr(f, owner);
    object_free(f);
}

// An event finds its parameter wherever the hub's list holds it now, as
// parameters come before it, go, and take its old place.
TEST_F(MappingEvents, AnEventFindsItsParameterWhereverTheHubListsItNow)
{
    t_param_object *b = make("b", 0, 127);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(create(rec("1.ctrl.0.chan.midi", "b", 0, 127)), 0);
    t_param_hub *hub = param_hub_cast(jpatcher_gethub(patcher_.get(), 0));
    ASSERT_NE(hub, nullptr);
    // Has the hub gather its parameters first, so the index is taken from the current list and not
    // from one made before the last edit. A parameter that is not listed gives the list's size.
    auto position = [&](t_param_object *p) {
        param_hub_gather_and_swap(hub);
        const std::vector<t_param_object *> &list = hub->current.load()->list;
        return std::find(list.begin(), list.end(), p) - list.begin();
    };
    const char *before[] = {"a", "a0", "a1"};
    // Rises with each message, so an event that misses its parameter leaves a number different
    // from the one expected: 11 to 16 while parameters are added, 17 to 19 while they are deleted.
    int v = 10;
    for (const char *name : before) {
        SCOPED_TRACE(name);
        long was = position(b);
        cc(1, ++v);
        EXPECT_DOUBLE_EQ(dial_value(b), v);
        t_param_object *q = make(name, 0, 127);
        ASSERT_NE(q, nullptr);
        // Checks the premise of the round: if adding the dial had not moved "b", the event below
        // would prove nothing about finding it again.
        ASSERT_NE(position(b), was) << "the parameter moved in the list";
        cc(1, ++v);
        EXPECT_DOUBLE_EQ(dial_value(b), v);
        EXPECT_DOUBLE_EQ(dial_value(q), 0) << "the one now where it was is not set";
    }
    for (const char *name : before) {
        SCOPED_TRACE(name);
        jpatcher_deleteobj(patcher_.get(), boxes_[name]);
        // Called for its refresh of the hub's list; the index is not needed.
        position(b);
        cc(1, ++v);
        EXPECT_DOUBLE_EQ(dial_value(b), v);
    }
    // Where it was, under its name, but no longer a number.
    object_attr_setlong(b, gensym("parameter_type"), PARAM_TYPE_BLOB);
    position(b);
    // Sends 20 while the dial holds 19, so a Blob parameter that was driven all the same would
    // show it.
    cc(1, v + 1);
    EXPECT_DOUBLE_EQ(dial_value(b), v) << "a Blob parameter is not driven";
}

// The device a plug-in host form of a patch belongs to, known by its class.
struct HostDevice {
    t_object ob;
};

t_object *host_device()
{
    t_symbol *name = gensym("kivtilde_plugdevice");
    // Registers the class only when the name is not yet known, so that the function can be called
    // more than once in a process.
    if (!class_getifloaded(gensym("nobox"), name))
        classbuild<HostDevice>::make<nullptr, nullptr>("kivtilde_plugdevice").registerclass("nobox");
    return static_cast<t_object *>(object_alloc(class_getifloaded(gensym("nobox"), name)));
}

// A set in the plug-in host's form neither drives nor learns; the same set
// outside it does both.
TEST_F(MappingEvents, ASetInThePluginHostsFormTakesNoEvents)
{
    make("cutoff", 0, 127);
    make("depth", 0, 127);
    create(rec("7.ctrl.0.chan.midi", "cutoff", 0, 127));
    // The focus is "depth" while the mapping is on "cutoff", so driving and learning show up on
    // different parameters.
    view(boxes_["depth"]);
    t_param_hub *hub = param_hub_cast(jpatcher_gethub(patcher_.get(), 0));
    ASSERT_NE(hub, nullptr);
    t_object *device = host_device();
    ASSERT_NE(device, nullptr);
    // A hub that has a plug-in device marks its patcher as being in the plug-in host's form.
    // Setting the field directly is enough for the event code to see it.
    hub->plugdevice = device;
    cc(7, 64);
    EXPECT_DOUBLE_EQ(value("cutoff"), 0);
    parameter_map_mappingenabled(patcher_.get(), gensym("midi"), 1);
    cc(9, 64);
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("depth")));
    // Mapping mode goes off before the last message: with "depth" still the focus, controller 7
    // would otherwise be a touch to learn from.
    parameter_map_mappingenabled(patcher_.get(), gensym("midi"), 0);
    // Cleared before the device is freed, so the hub keeps no pointer to a freed object.
    hub->plugdevice = nullptr;
    object_free(device);
    cc(7, 64);
    EXPECT_DOUBLE_EQ(value("cutoff"), 64);
}

// ---- Pickup and relative ---------------------------------------------------------------------

TEST_F(MappingEvents, PickupWaitsForTheControlToPassTheValue)
{
    make("p", 0, 1);
    parameter_mapinfo r = rec("1.ctrl.0.chan.midi", "p", 0, 1);
    r.pickup = 1;
    create(r);
    set("p", 0.5);
    const double steps[] = {0.1, 0.2, 0.45};
    for (double s : steps) {
        // The inputs are 13, 25 and 57, and 57 / 127 = 0.449 is still below the value of 0.5. Then
        // 70 / 127 = 0.551 lies on its other side, which counts as passing it.
        cc(1, static_cast<int>(std::lround(s * 127)));
        EXPECT_DOUBLE_EQ(value("p"), 0.5) << "not picked up at " << s;
    }
    cc(1, 70);  // passes 0.5
    EXPECT_NEAR(value("p"), 70.0 / 127, 1e-12);
    // A large jump once picked up: the parameter goes straight to 20 / 127 and does not wait for
    // the control again.
    cc(1, 20);
    EXPECT_NEAR(value("p"), 20.0 / 127, 1e-12) << "once picked up it follows";
}

// "Scale" moves the parameter towards a control that has not picked it up.
TEST_F(MappingEvents, PickupScaleMovesTowardsTheControl)
{
    make("p", 0, 1);
    parameter_mapinfo r = rec("1.ctrl.0.chan.midi", "p", 0, 1);
    r.pickup = 2;
    create(r);
    // The expected mix of value v and control f. For the last step v = 0.198 and f = 114 / 127 =
    // 0.898: w = (0.1 * 0.7 + 0.9) * 0.9 = 0.873, so the parameter goes to about 0.287, a small
    // part of the way to the control.
    auto blend = [](double v, double f) {
        double w = (0.1 * std::fabs(f - v) + 0.9) * 0.9;
        return w * v + (1 - w) * f;
    };
    struct Step {
        double set;  // NAN: leave the value
        int control;
        double expected;
    } steps[] = {
        {0.5, 0, 0.9 * 0.5 + 0.09999999999999998 * 0},  // the control stands still (last input 0)
        {NAN, 13, 0.45 + 0.002},                         // moving up below the value
        {NAN, 127, 1},                                   // passing it: picked up
        {0.2, 100, 0.2 - 0.002},                         // moving down above the value
        {NAN, 114, blend(0.198, 114.0 / 127)},           // moving up, above the value
    };
    // The steps are one sequence and can't be reordered: each depends on the control position the
    // step before left, which gives the direction of movement, and on the value it left. Setting
    // 0.2 from outside in the fourth step also undoes the pickup of the third, or the parameter
    // would have jumped to 100 / 127.
    for (const Step &s : steps) {
        if (!std::isnan(s.set))
            set("p", s.set);
        cc(1, s.control);
        EXPECT_NEAR(value("p"), s.expected, 1e-12) << "control " << s.control;
    }
}

TEST_F(MappingEvents, RelativeEncodersStepFromTheCurrentValue)
{
    struct Case {
        // How the byte gives the movement. Mode 1 counts up from 0 and down from 128, so 127 is
        // -1; mode 2 counts from 64, so 62 is -2; mode 3 counts from 16, so 10 is -6.
        int mode;
        int byte;
        double min, max;
        double from, expected;  // expected NAN: skipped, the value stays
    } cases[] = {
        {2, 66, 0, 127, 50, 54},    // +2: (2 - 1) * 4
        {2, 62, 0, 127, 50, 46},
        {2, 65, 0, 127, 50, 51},    // +1: 1
        {2, 64, 0, 127, 50, NAN},   // no movement
        {1, 3, 0, 127, 50, 58},     // +3: 8
        {1, 127, 0, 127, 50, 49},   // -1
        {1, 7, 0, 127, 50, NAN},
        {3, 17, 0, 127, 50, 51},
        {3, 10, 0, 127, 50, 30},    // -6: 20
        {3, 16, 0, 127, 50, NAN},
        {2, 65, 0, 10, 5, 5.1},     // a range of 20 or less: a tenth
        {2, 65, 0, 1, 0.5, 0.51},   // of 1 or less: a hundredth
        {2, 70, 0, 127, 125, 127},  // clipped to the range
        {2, 65, 127, 0, 50, 49},    // an inverted mapping turns the other way, as its absolute use does
    };
    // Wider than the mappings, so that clipping at 127 is the work of the mapping's range and not
    // of the parameter's.
    make("p", -1000, 1000);
    for (const Case &c : cases) {
        parameter_mapinfo r = rec("1.ctrl.0.chan.midi", "p", c.min, c.max);
        r.relative = c.mode;
        create(r);
        set("p", c.from);
        // One step moves by 1, and a larger movement n by (n - 1) * 4. Mode 2 with byte 70 is +6,
        // which makes 20: from 125 that would be 145, and the mapping's max stops it at 127. With
        // a range of 0..10 the unit is a tenth, so 5 becomes 5.1.
        cc(1, c.byte);
        double expected = std::isnan(c.expected) ? c.from : c.expected;
        EXPECT_NEAR(value("p"), expected, 1e-9) << "mode " << c.mode << " byte " << c.byte << " " << c.min << ".."
                                               << c.max;
    }
    // Keys have no relative mode: the flags decide.
    make("k", 0, 1);
    // A key's flags hold the switch but not MIDI, so relative = 2 is ignored and the momentary
    // trigger decides: the press gives 1.
    parameter_mapinfo k = rec("0.modifiers.65.code.key", "k", 0, 1, "key");
    k.relative = 2;
    k.trigger = 1;
    create(k);
    key("key", 'a', 65);
    EXPECT_DOUBLE_EQ(value("k"), 1);
}

// ---- The cached source -----------------------------------------------------------------------

// Keys (main thread) and MIDI (scheduler thread) read the same set at once;
// each must drive only its own source's parameters. A key event paired with
// the controller's records would toggle "bymidi" to 0 or 127, which no
// controller message here gives.
TEST_F(MappingEvents, MidiAndKeysAtOnceDriveOnlyTheirOwnParameters)
{
    make("bymidi", 0, 127);
    make("bykey", 0, 1);
    create(rec("1.ctrl.0.chan.midi", "bymidi", 0, 127));
    parameter_mapinfo k = rec("0.modifiers.65.code.key", "bykey", 0, 1, "key");
    k.trigger = 1;
    create(k);
    // Puts the value at 10 before the threads start; the loop below accepts 10 and 20 only, and
    // the dial's starting value would count as wrong.
    cc(1, 10);
    std::atomic<bool> done{false};
    // Touched by the main thread alone, so it needs no atomic; done is the one variable both
    // threads use.
    int wrong = 0;
    SchedulerThread midi_thread([&] {
        for (int i = 0; i < 3000; ++i)
            cc(1, i % 2 ? 20 : 10);
        done = true;
    });
    int presses = 0;
    // Goes on for as long as MIDI is coming, and for at least 200 key events even if the other
    // thread finishes early.
    while (!done || presses < 200) {
        key(presses % 2 ? "keyup" : "key", 'a', 65);
        ++presses;
        double v = value("bymidi");
        if (v != 10 && v != 20)
            ++wrong;
    }
    // The last checks need the other thread to have stopped, or one of its messages could
    // overwrite the 127 sent below.
    midi_thread.join();
    EXPECT_EQ(wrong, 0);
    key("key", 'a', 65);
    EXPECT_DOUBLE_EQ(value("bykey"), 1);
    cc(1, 127);
    EXPECT_DOUBLE_EQ(value("bymidi"), 127);
}

// ---- Learning ------------------------------------------------------------------------------

TEST_F(MappingEvents, MappingModeTellsTheViewsAndNeedsARegisteredType)
{
    LearnView *v = view();
    // An unregistered type is refused with -1, and the views are not told anything.
    EXPECT_EQ(parameter_map_mappingenabled(patcher_.get(), gensym("osc"), 1), -1);
    EXPECT_TRUE(v->heard->empty());
    // The colour the views are told belongs to the source type, so the expected text is built from
    // the source itself and not from fixed numbers.
    t_parameter_map_source *src = parameter_map_global_source(gensym("midi"));
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(parameter_map_mappingenabled(patcher_.get(), gensym("midi"), 1), 0);
    t_symbol *type = nullptr;
    EXPECT_EQ(parameter_map_ismapping(patcher_.get(), &type), 1);
    EXPECT_EQ(type, gensym("midi"));
    EXPECT_EQ(parameter_map_mappingenabled(patcher_.get(), gensym("midi"), 0), 0);
    EXPECT_EQ(parameter_map_ismapping(patcher_.get(), nullptr), 0);
    char on[128];
    std::snprintf(on, sizeof on, "mappingenabled 1 midi %g %g %g 1", src->red, src->green, src->blue);
    // Going off reaches the view with a null type and the colour 1, 0, 0, 1.
    EXPECT_EQ(*v->heard, (std::vector<std::string>{on, "mappingenabled 0 none 1 0 0 1"}));

    make("cutoff");
    parameter_map_setlearning_forparameter(patcher_.get(), gensym("cutoff"));
    EXPECT_EQ(v->heard->size(), 2u) << "only in mapping mode";
    // Turning the mode on adds an entry to the log, number 2 counted from 0, so the two focus
    // requests that follow are entries 3 and 4.
    parameter_map_mappingenabled(patcher_.get(), gensym("key"), 1);
    parameter_map_setlearning_forparameter(patcher_.get(), gensym("cutoff"));
    // A name without a parameter has no box, so the views are asked to set no focus.
    parameter_map_setlearning_forparameter(patcher_.get(), gensym("nobody"));
    EXPECT_EQ(v->heard->at(3), "setlearningfocusbox box");
    EXPECT_EQ(v->heard->at(4), "setlearningfocusbox none");
}

// Touching a control while a box is the focus maps it, as one step; the
// touch does not drive the parameter.
TEST_F(MappingEvents, TouchingAControlMapsItToTheFocusBoxAsOneStep)
{
    HandClock clock;
    make("cutoff", 20, 500);
    set("cutoff", 100);
    view(boxes_["cutoff"]);
    t_jpatchercontroller *c = controller_of(patcher_.get());
    parameter_map_mappingenabled(patcher_.get(), gensym("midi"), 1);
    // The value is 127 so that driving would show: it would take "cutoff" from 100 to the top of
    // its range, 500.
    cc(7, 127);
    parameter_mapinfo r{};
    ASSERT_TRUE(parameter_map_lookup(patcher_.get(), gensym("midi"), gensym("cutoff"), &r));
    EXPECT_EQ(r.srcname, gensym("7.ctrl.0.chan.midi"));
    EXPECT_DOUBLE_EQ(r.min, 20) << "the parameter's own range";
    EXPECT_DOUBLE_EQ(r.max, 500);
    // MIDI without the switch flag, as suits a controller; a learned note has 3, which is both.
    EXPECT_EQ(r.flags, 2);
    EXPECT_DOUBLE_EQ(value("cutoff"), 100);
    EXPECT_EQ(jpatchercontroller_topundocategory(c), gensym("parameter_map"));
    clock.later();
    // Controller 7 is already this parameter's source, so it now drives: input 0 gives the
    // mapping's min, 20.
    cc(7, 0);
    EXPECT_DOUBLE_EQ(value("cutoff"), 20) << "the learned control drives in mapping mode too";
    key("key", 'a', 38);
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("key"), gensym("cutoff"))) << "not the mode's type";
    // A single undo takes the mapping away, which shows that learning made one step of it.
    jpatchercontroller_undo(c);
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("cutoff")));
}

// A new source for a mapped parameter keeps the mapping's settings.
TEST_F(MappingEvents, LearningAnotherSourceKeepsTheSettings)
{
    make("cutoff", 0, 127);
    // The range 10..90 differs from the parameter's own 0..127, so learning that took the range
    // afresh would be noticed.
    parameter_mapinfo r = rec("7.ctrl.0.chan.midi", "cutoff", 10, 90);
    r.scale = 2;
    r.steps = 5;
    r.pickup = 1;
    r.trigger = 3;
    create(r);
    view(boxes_["cutoff"]);
    parameter_map_mappingenabled(patcher_.get(), gensym("midi"), 1);
    send_midi(midi(1, 60, 100));
    parameter_mapinfo now{};
    ASSERT_TRUE(parameter_map_lookup(patcher_.get(), gensym("midi"), gensym("cutoff"), &now));
    EXPECT_EQ(now.srcname, gensym("60.note.0.chan.midi"));
    // The flags belong to the source and not to the settings, so they change from 2 for the
    // controller to 3 for the note.
    EXPECT_EQ(now.flags, 3);
    EXPECT_DOUBLE_EQ(now.min, 10);
    EXPECT_DOUBLE_EQ(now.max, 90);
    EXPECT_DOUBLE_EQ(now.scale, 2);
    EXPECT_EQ(now.steps, 5);
    EXPECT_EQ(now.pickup, 1);
    EXPECT_EQ(now.trigger, 3);
}

// Backspace deletes the focus parameter's mapping of the mode's type; with
// none to delete its character event follows, which key mapping learns.
TEST_F(MappingEvents, BackspaceDeletesAndOtherwiseLeavesItsCharacter)
{
    HandClock clock;
    make("cutoff", 0, 127);
    create(rec("7.ctrl.0.chan.midi", "cutoff", 0, 127));
    view(boxes_["cutoff"]);
    parameter_map_mappingenabled(patcher_.get(), gensym("midi"), 1);
    // Backspace is recognised by its platform-independent code, -7; its character, 8, is what the
    // fallback below learns.
    key("key", 8, 22, 0, -7);
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("cutoff")));
    clock.later();
    jpatchercontroller_undo(controller_of(patcher_.get()));
    EXPECT_TRUE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("cutoff")));

    // The mode is now for keys, and "cutoff" has no key mapping. Nothing is deleted, so the code
    // event counts as unhandled and the character event follows and is learned.
    parameter_map_mappingenabled(patcher_.get(), gensym("key"), 1);
    key("key", 8, 22, 0, -7);
    parameter_mapinfo r{};
    ASSERT_TRUE(parameter_map_lookup(patcher_.get(), gensym("key"), gensym("cutoff"), &r));
    EXPECT_EQ(r.srcname, gensym("8.char.key"));
    EXPECT_TRUE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("cutoff"))) << "another type's stays";
}

TEST_F(MappingEvents, WithoutAFocusBoxEventsOnlyDrive)
{
    make("cutoff", 0, 127);
    create(rec("7.ctrl.0.chan.midi", "cutoff", 0, 127));
    view(nullptr);
    parameter_map_mappingenabled(patcher_.get(), gensym("midi"), 1);
    cc(7, 64);
    cc(8, 64);
    EXPECT_DOUBLE_EQ(value("cutoff"), 64);
    // Controller 8 has no mapping and finds no focus box, so the count stays at the one mapping
    // made above.
    EXPECT_EQ(parameter_map_mapcount_forsource(patcher_.get(), gensym("midi")), 1);
}

// MIDI learned on the scheduler thread is stored at once; the step is
// recorded on the main thread.
TEST_F(MappingEvents, LearningOnTheSchedulerThreadStoresAtOnceAndRecordsLater)
{
    HandClock clock;
    make("cutoff", 0, 127);
    view(boxes_["cutoff"]);
    t_jpatchercontroller *c = controller_of(patcher_.get());
    parameter_map_mappingenabled(patcher_.get(), gensym("midi"), 1);
    on_scheduler_thread([] { cc(7, 1); });
    EXPECT_TRUE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("cutoff")));
    // The mapping already exists at this point, but the main thread has not yet run the work that
    // records its undo step.
    EXPECT_EQ(jpatchercontroller_canundo(c), 0);
    // Runs the main thread's queue until the step appears. The bound of 1000 turns a step that
    // never comes into a failed assertion instead of an endless loop.
    for (int i = 0; i < 1000 && !jpatchercontroller_canundo(c); ++i)
        sched_dequeue();
    ASSERT_EQ(jpatchercontroller_canundo(c), 1);
    jpatchercontroller_undo(c);
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("cutoff")));
}

// ---- Feedback --------------------------------------------------------------------------------

class MappingFeedback : public MappingEvents {
protected:
    // The base class goes first because it takes the output out; the fake one is installed last,
    // over a scheduler and a log that have been reset, so nothing from an earlier test is counted.
    void SetUp() override
    {
        MappingEvents::SetUp();
        queues_start();
        sched_reset();
        clear_sent();
        g_sent.outgoing = 1;
        parameter_map_set_midiout(&kFakeOut);
    }
    void TearDown() override
    {
        // Cleared first: a test's callback holds references to its local variables, which no
        // longer exist once TearDown runs.
        g_sent.on_send = nullptr;
        MappingEvents::TearDown();
        sched_reset();
    }
};

using Bytes = std::vector<std::vector<int>>;

// A turned knob is echoed once, 200 ms after the last message.
TEST_F(MappingFeedback, AMovedControlIsEchoedOnce200MsAfterTheLastMessage)
{
    make("p", 0, 1);
    create(rec("7.ctrl.2.chan.midi", "p", 0, 1));
    // Each message starts the wait again, so the echo is due at 1250 + 200 = 1450 and not 200 ms
    // after the first. It carries the last value, 64, with status 176 + 2 for channel 2.
    run_at(1000, [] { cc(7, 10, 2); });
    run_at(1100, [] { cc(7, 20, 2); });
    run_at(1250, [] { cc(7, 64, 2); });
    poll_at(1449);
    EXPECT_EQ(sent(), Bytes{});
    poll_at(1450);
    EXPECT_EQ(sent(), (Bytes{{178, 7, 64}}));
    // Polling long after shows that the echo is not repeated.
    poll_at(3000);
    EXPECT_EQ(sent().size(), 1u);
}

// Other changes are echoed at once, through the inverse of the exponent and
// without the mapping's range.
TEST_F(MappingFeedback, ValueChangesAreEchoedAtOnceByKind)
{
    struct Case {
        const char *srcname;
        double scale;
        double normalized;
        Bytes expected;
    } cases[] = {
        {"1.ctrl.0.chan.midi", 2, 0.25, {{176, 1, 64}}},
        {"1.ctrl.0.chan.midi", 1, 1, {{176, 1, 127}}},
        {"1.ctrl14.0.chan.midi", 1, 0.5, {{176, 1, 64}, {176, 33, 0}}},  // 8192: high 64, low 0
        {"2.ctrl14.1.chan.midi", 1, 1, {{177, 2, 127}, {177, 34, 127}}},
        {"60.note.3.chan.midi", 1, 0.2, {{147, 60, 64}}},
        {"bend.0.chan.midi", 1, 0.5, {{224, 0, 64}}},
        {"bend.0.chan.midi", 1, 0, {{224, 0, 0}}},
    };
    int i = 0;
    // Time moves on by 10 ms for each case. Polling 1 ms after a change is enough, because the
    // wait of 200 ms holds only for changes that came from the control.
    double t = 1000;
    for (const Case &c : cases) {
        std::string name = "f" + std::to_string(i++);
        make(name.c_str(), 0, 100);
        // The range 30..60 must have no effect on what is sent. In the first case the value is 25
        // of 100, below that range: the inverse of exponent 2 gives 0.5, and 0.5 * 127 = 63.5 is
        // sent as 64.
        parameter_mapinfo r = rec(c.srcname, name.c_str(), 30, 60);
        r.scale = c.scale;
        create(r);
        // Drops what earlier cases and the making of this dial and mapping may have sent, so the
        // log holds this case's messages alone.
        clear_sent();
        // The hub tells the mappings of each value set.
        run_at(t += 10, [&] {
            set(name.c_str(), c.normalized * 100);
            parameter_map_valueof_set(patcher_.get(), gensym(name.c_str()));
        });
        poll_at(t + 1);
        EXPECT_EQ(sent(), c.expected) << c.srcname << " at " << c.normalized;
    }
}

// A note echoes the note and the velocity it last received.
TEST_F(MappingFeedback, ANoteEchoesItsLastVelocity)
{
    make("n", 0, 1);
    parameter_mapinfo r = rec("60.note.0.chan.midi", "n", 0, 1);
    r.trigger = 1;
    create(r);
    // The velocity, 99, is neither the parameter's value, which goes to its max of 1, nor full
    // scale, so the echo can only have got it from the message.
    run_at(1000, [] { send_midi(midi(1, 60, 99)); });
    poll_at(1300);
    EXPECT_EQ(sent(), (Bytes{{144, 60, 99}}));
}

// A value set while the feedback is being sent (a device that answers at
// once, or a patch that hears its own output) is not sent back again.
TEST_F(MappingFeedback, AValueSetInsideItsOwnTickIsNotSentAgain)
{
    make("p", 0, 1);
    create(rec("7.ctrl.0.chan.midi", "p", 0, 1));
    int sends = 0;
    g_sent.on_send = [&] {
        // Stops setting the value after a few sends, so that feedback which did answer itself
        // would end as a failed comparison and not as an endless loop.
        if (++sends < 5) {
            set("p", 0.25);
            parameter_map_valueof_set(patcher_.get(), gensym("p"));
        }
    };
    run_at(1000, [&] {
        set("p", 1);
        parameter_map_valueof_set(patcher_.get(), gensym("p"));
    });
    poll_at(1001);
    // A much later poll also catches an echo that was merely put off. The 0.25 set inside the send
    // would go out as 32, so a second message would be easy to see.
    poll_at(5000);
    EXPECT_EQ(sent(), (Bytes{{176, 7, 127}}));
    EXPECT_DOUBLE_EQ(value("p"), 0.25);
}

TEST_F(MappingFeedback, NothingIsSentWithoutAPortForMappingOutput)
{
    g_sent.outgoing = 0;
    make("p", 0, 1);
    create(rec("7.ctrl.0.chan.midi", "p", 0, 1));
    run_at(1000, [] { cc(7, 10); });
    set("p", 0.5);
    poll_at(2000);
    EXPECT_EQ(sent(), Bytes{});
    make("q", 0, 1);
    set("q", 0.5);
    // With a port available again, the poll must neither send for the unmapped "q" nor catch up on
    // the changes "p" made while there was none.
    g_sent.outgoing = 1;
    poll_at(3000);
    EXPECT_EQ(sent(), Bytes{}) << "an unmapped parameter has no feedback";
}

// ---- Files -----------------------------------------------------------------------------------

class MappingFiles : public MappingEvents {
protected:
    // Makes the temporary folder the default path, since the tests save and load mappings files by
    // bare name. The former default is kept for TearDown, because the setting is shared by the
    // whole process.
    void SetUp() override
    {
        MappingEvents::SetUp();
        ASSERT_TRUE(tree_.ok());
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(tree_.root().c_str(), &folder_, name), 0);
        before_ = path_getdefault();
        path_setdefault(folder_, 0);
    }
    void TearDown() override
    {
        path_setdefault(before_, 0);
        MappingEvents::TearDown();
    }

    // The whole set as JSON text. Comparing two such texts compares the mappings of both source
    // types at once, in the form in which they are written.
    std::string section()
    {
        t_dictionary *d = dictionary_new();
        parameter_map_appendtodictionary(patcher_.get(), d);
        std::string out = json_of(d);
        object_free(d);
        return out;
    }

    // A file that can't be opened gives an empty string, because the iterator of a failed stream
    // equals the end iterator. Tests use this to check that a file was not written.
    std::string read_file(const std::string &name)
    {
        std::ifstream in(tree_.path(name));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    TempTree tree_{"kivmap"};
    short folder_ = 0;
    short before_ = 0;
};

TEST_F(MappingFiles, WriteThenReadRoundTripsAsOneStep)
{
    HandClock clock;
    make("cutoff", 0, 127);
    make("depth", 0, 127);
    parameter_mapinfo a = rec("7.ctrl.0.chan.midi", "cutoff", 0, 100);
    a.scale = 2;
    a.pickup = 1;
    create(a);
    create(rec("32.char.key", "depth", 0, 1, "key"));
    const std::string saved = section();
    // A name without extension gets ".kivmap".
    parameter_map_savemappings(patcher_.get(), gensym("mymaps"));
    std::string text = read_file("mymaps.kivmap");
    EXPECT_NE(text.find("\"parameter_map\""), std::string::npos) << text;
    parameter_map_savemappings(patcher_.get(), gensym("other.txt"));
    EXPECT_FALSE(read_file("other.kivmap").empty()) << "another extension is replaced";
    EXPECT_TRUE(read_file("other.txt").empty());

    t_jpatchercontroller *c = controller_of(patcher_.get());
    // A null type covers every source type: the MIDI mapping and the key mapping both go, so what
    // is found after loading comes from the file.
    parameter_map_deletemaps(patcher_.get(), nullptr, 0);
    EXPECT_EQ(section(), "{\n\n}\n");
    clock.later();
    parameter_map_loadmappings(patcher_.get(), gensym("mymaps"));
    EXPECT_EQ(section(), saved);
    jpatchercontroller_undo(c);
    EXPECT_EQ(section(), "{\n\n}\n") << "loading is one step";
    // The step keeps the file's records as read (their source names still
    // texts): redone, and redone again after another undo, it gives the
    // same mappings.
    for (int round = 0; round < 2; ++round) {
        jpatchercontroller_redo(c);
        EXPECT_EQ(section(), saved) << round;
        if (round == 0)
            jpatchercontroller_undo(c);
    }
    parameter_mapinfo back{};
    ASSERT_TRUE(parameter_map_lookup(patcher_.get(), gensym("midi"), gensym("cutoff"), &back));
    // Symbols are compared by address, so this also shows that the text read from the file was
    // turned into the symbol that events are matched with.
    EXPECT_EQ(back.srcname, gensym("7.ctrl.0.chan.midi"));
}

// The undo of a read puts back the mappings it replaced as their written
// form would: every field the form keeps, the ones it rounds rounded, and
// none for a parameter gone since; undone again after a redo, the same.
TEST_F(MappingFiles, UndoOfAReadPutsBackTheReplacedMappingsAsWritten)
{
    HandClock clock;
    for (const char *name : {"cutoff", "depth", "rate", "gone"})
        make(name, 0, 127);
    parameter_mapinfo a = rec("7.ctrl.0.chan.midi", "cutoff", 100, 10);  // inverted
    a.scale = 2;
    a.steps = 5;
    a.relative = 1;
    a.active = 0;
    create(a);
    parameter_mapinfo b = rec("32.char.key", "depth", 0, 1, "key");
    b.trigger = 2;
    b.pickup = 1;
    create(b);
    parameter_mapinfo c = rec("9.ctrl.3.chan.midi", "rate", 0, 127);
    // The next double above 1. The written form treats it as the default exponent, so the undo
    // brings back exactly 1.
    c.scale = 1.0000000000000002;  // within the written form's epsilon of 1
    // Reading limits it, and the undo is expected to give 1000000000000000.
    c.steps = 3000000000000000;     // past the reader's bound
    create(c);
    create(rec("10.ctrl.0.chan.midi", "gone", 0, 127));
    const std::string before = section();

    tree_.write("other.kivmap", R"({ "parameter_map" : { "midi" : {
        "depth" : { "srcname" : "1.ctrl.0.chan.midi", "min" : 0.0, "max" : 1.0 } } } })");
    t_jpatchercontroller *c_ = controller_of(patcher_.get());
    clock.later();
    parameter_map_loadmappings(patcher_.get(), gensym("other"));
    // The state after loading, which each redo below must reproduce exactly.
    const std::string read = section();
    ASSERT_NE(read, before);
    // Deleted after the load, so the undo finds a replaced mapping whose parameter no longer
    // exists and has to leave it out.
    jpatcher_deleteobj(patcher_.get(), boxes_["gone"]);

    for (int round = 0; round < 2; ++round) {
        jpatchercontroller_undo(c_);
        parameter_mapinfo r{};
        ASSERT_TRUE(parameter_map_lookup(patcher_.get(), gensym("midi"), gensym("cutoff"), &r)) << round;
        EXPECT_EQ(r.min, 100);
        EXPECT_EQ(r.max, 10);
        EXPECT_EQ(r.scale, 2);
        EXPECT_EQ(r.steps, 5);
        EXPECT_EQ(r.relative, 1);
        EXPECT_EQ(r.active, 0);
        EXPECT_EQ(r.flags, a.flags);
        ASSERT_TRUE(parameter_map_lookup(patcher_.get(), gensym("key"), gensym("depth"), &r));
        EXPECT_EQ(r.srcname, gensym("32.char.key"));
        EXPECT_EQ(r.trigger, 2);
        EXPECT_EQ(r.pickup, 1);
        ASSERT_TRUE(parameter_map_lookup(patcher_.get(), gensym("midi"), gensym("rate"), &r));
        EXPECT_EQ(r.scale, 1.0);
        EXPECT_EQ(r.steps, 1000000000000000);
        EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("gone")));
        // The file had mapped "depth" from MIDI. The undo must remove that mapping, and not merely
        // bring back the key mapping it had before.
        EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("depth")));
        // Also prepares the next round, which needs the read to be in force again before it undoes
        // it.
        jpatchercontroller_redo(c_);
        EXPECT_EQ(section(), read) << round;
    }
}

// A read of many mappings follows every parameter it maps: a parameter
// deleted afterwards takes its mapping with it, wherever it stands.
TEST_F(MappingFiles, AReadOfManyMappingsFollowsEachOfItsParameters)
{
    constexpr int kCount = 600;
    std::vector<std::string> names;
    for (int i = 0; i < kCount; ++i) {
        names.push_back("p" + std::to_string(i));
        make(names.back().c_str(), 0, 127);
        // Gives each parameter a source of its own by going to the next channel after 128
        // controllers: number 127 is "127.ctrl.0.chan.midi", 128 is "0.ctrl.1.chan.midi" and 599
        // is "87.ctrl.4.chan.midi".
        create(rec((std::to_string(i % 128) + ".ctrl." + std::to_string(i / 128) + ".chan.midi").c_str(),
                   names.back().c_str(), 0, 127));
    }
    parameter_map_savemappings(patcher_.get(), gensym("many"));
    // Clears the set first, so that the mappings tested below are those made by the read and not
    // by create().
    parameter_map_deletemaps(patcher_.get(), nullptr, 0);
    parameter_map_loadmappings(patcher_.get(), gensym("many"));
    ASSERT_EQ(parameter_map_mapcount_forsource(patcher_.get(), gensym("midi")), kCount);
    // Takes the two first, two from the middle and the two last, as the place in the set is what
    // might matter.
    std::vector<int> gone = {0, 1, 299, 300, 598, 599};
    for (int i : gone)
        jpatcher_deleteobj(patcher_.get(), boxes_[names[static_cast<size_t>(i)]]);
    for (int i = 0; i < kCount; ++i) {
        bool deleted = std::find(gone.begin(), gone.end(), i) != gone.end();
        // Checks the others as well: deleting six parameters must leave the remaining 594 mapped.
        EXPECT_EQ(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym(names[static_cast<size_t>(i)].c_str())),
                  deleted ? 0 : 1)
            << names[static_cast<size_t>(i)];
    }
}

TEST_F(MappingFiles, AnEmptySetWritesAnEmptyDictionaryAndAHandWrittenFileLoads)
{
    parameter_map_savemappings(patcher_.get(), gensym("none"));  // no set yet: nothing
    EXPECT_TRUE(read_file("none.kivmap").empty());
    // Makes the patcher's set without any mapping in it. From here on saving has something to
    // write, namely an empty dictionary.
    parameter_map_initpatcher(patcher_.get());
    parameter_map_savemappings(patcher_.get(), gensym("none"));
    EXPECT_EQ(read_file("none.kivmap"), "{\n\n}\n");

    make("gain", 0, 1);
    tree_.write("hand.kivmap", "{\n\t\"parameter_map\" : \t{\n\t\t\"midi\" : \t\t{\n\t\t\t\"gain\" : \t\t\t{\n"
                               "\t\t\t\t\"srcname\" : \"7.ctrl.0.chan.midi\",\n\t\t\t\t\"min\" : 0.0,\n"
                               "\t\t\t\t\"max\" : 1.0\n\t\t\t}\n\n\t\t}\n\n\t}\n\n}\n");
    // A name that already has the extension is taken as it is.
    parameter_map_loadmappings(patcher_.get(), gensym("hand.kivmap"));
    EXPECT_TRUE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("gain")));
    cc(7, 127);
    EXPECT_DOUBLE_EQ(value("gain"), 1);

    // A file's mapping of a parameter the patcher lacks is left out.
    tree_.write("more.kivmap", R"({ "parameter_map" : { "midi" : {
        "nosuch" : { "srcname" : "8.ctrl.0.chan.midi", "min" : 0.0, "max" : 1.0 },
        "gain" : { "srcname" : "9.ctrl.0.chan.midi", "min" : 0.0, "max" : 1.0 } } } })");
    parameter_map_loadmappings(patcher_.get(), gensym("more"));
    EXPECT_FALSE(parameter_map_ismapped(patcher_.get(), gensym("midi"), gensym("nosuch")));
    // "gain" holds 1 from the message above, so reading 0 shows that controller 9 has taken over
    // from 7.
    cc(9, 0);
    EXPECT_DOUBLE_EQ(value("gain"), 0);
}

TEST_F(MappingFiles, ADamagedFileOrOneWithoutMappingsChangesNothing)
{
    make("gain", 0, 1);
    create(rec("7.ctrl.0.chan.midi", "gain", 0, 1));
    const std::string before = section();
    // Breaks off in the middle of a value, so it can't be parsed; the next file is well formed but
    // has no section of mappings. Both must leave the set as it was.
    tree_.write("broken.kivmap", "{ \"parameter_map\" : { \"midi\" : ");
    tree_.write("other.kivmap", "{ \"something\" : 1 }");
    parameter_map_loadmappings(patcher_.get(), gensym("broken.kivmap"));
    EXPECT_EQ(section(), before);
    parameter_map_loadmappings(patcher_.get(), gensym("other"));
    EXPECT_EQ(section(), before);
    EXPECT_FALSE(jpatchercontroller_canundo(controller_of(patcher_.get()))) << "no step";
}

TEST_F(MappingFiles, AWriteThatFailsPostsTheErrorAndWritesNothing)
{
    make("gain", 0, 1);
    create(rec("7.ctrl.0.chan.midi", "gain", 0, 1));
    std::string target = tree_.make("locked");
    // Takes away the owner's permission to write, so that creating a file in the folder fails.
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // As root no permission stops a write; the process table's folder does.
    std::string folder = getuid() == 0 ? "/proc" : target;
    parameter_map_savemappings(patcher_.get(), gensym((folder + "/mymaps").c_str()));
    // Given back before the checks, so that the temporary folder can be looked into and removed
    // whatever they find.
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    bool posted = false;
    // Looks for the parts of the message that are fixed: it begins with "error " and names the
    // file with its extension added. The error number between them depends on why the write
    // failed.
    for (const std::string &t : sink_.texts())
        posted = posted || (t.rfind("error ", 0) == 0 && t.find(" writing mymaps.kivmap") != std::string::npos);
    EXPECT_TRUE(posted) << testing::PrintToString(sink_.texts());
    EXPECT_FALSE(std::filesystem::exists(folder + "/mymaps.kivmap"));
}

}  // namespace
