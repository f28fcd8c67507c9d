// midiformat and midiparse made by name: the bytes each inlet of midiformat
// builds and the order they leave in, midiparse's outputs for byte streams
// under a running status, both ways of pitch bend, and the two chained.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/objects/patch.h"

namespace {

using objtest::Log;

// The bytes as midiformat sends them: "midievent" from the right outlet,
// then each byte from the left.
Log formatted(std::vector<int> bytes)
{
    // Example: {145, 60, 100} gives "1: midievent 145 60 100", "0: int 145", "0: int 60", "0: int
    // 100".
    std::string event = "1: midievent";
    Log log;
    for (int b : bytes) {
        event += " " + std::to_string(b);
        log.push_back("0: int " + std::to_string(b));
    }
    // The event text is complete after the loop has run, yet it leaves first, so it goes in front
    // of the bytes already logged.
    log.insert(log.begin(), event);
    return log;
}

// Fixture for both objects. Tests number midiformat's inlets from 0, as its assist texts do, and
// the helpers here shift them; calls that go straight to send, sendint or sendfloat must add the 1
// themselves.
class MidiByteObjects : public objtest::Patch {
protected:
    // midiformat has no inlet of its own: its inlet n is the object's
    // inlet record n + 1.
    void format_send(t_object *x, long inlet, const char *text) { send(x, inlet + 1, text); }
    // Takes a double and not text, which lets the pitch bend table pass NaN as a value.
    void format_float(t_object *x, long inlet, double f) { sendfloat(x, inlet + 1, f); }

    // Sends every number of the text to the object as one int (or float,
    // with a point), "bang" as bang.
    void stream(t_object *x, const std::string &text)
    {
        size_t start = 0;
        while (start < text.size()) {
            // Example: "144 60" yields "144" with end 3 and start moving to 4; the next search
            // finds no space, so "60" runs to the end and start becomes the size, which ends the
            // loop.
            size_t end = text.find(' ', start);
            std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // Leading or doubled spaces give an empty word, which is skipped and not sent as a
            // message.
            if (!word.empty())
                send(x, word.c_str());
            start = end == std::string::npos ? text.size() : end + 1;
        }
    }
};

// ---- midiformat ------------------------------------------------------------------------------

TEST_F(MidiByteObjects, FormatBuildsEachKindOfMessage)
{
    struct Case {
        const char *args;
        long inlet;
        const char *message;
        std::vector<int> bytes;  // empty: nothing sent
    };
    // The status byte is the kind plus channel - 1: argument 2 makes a note-on 144 + 1 = 145, and
    // -1 gives (-1 - 1) mod 16 = 14, so a program change is 192 + 14 = 206. Data keeps its low
    // seven bits, so 300 becomes 44 and 200 becomes 72. Three atoms make a note-off when the
    // velocity is 0 and the release velocity is not; "60 0 0" therefore stays a note-on.
    const Case cases[] = {
        {"2", 0, "60 100", {145, 60, 100}},
        {"", 0, "60 0 64", {128, 60, 64}},        // note-off with release velocity
        {"", 0, "60 0", {144, 60, 0}},            // a note-on of velocity 0 stays one
        {"", 0, "60 0 0", {144, 60, 0}},
        {"", 0, "60 0 64 1", {144, 60, 0}},       // four atoms: a note-on
        {"", 0, "60", {}},
        {"", 0, "188 -1", {144, 60, 127}},        // data masked to seven bits
        {"", 0, "60.9 100.2", {144, 60, 100}},
        {"", 1, "61 70", {160, 61, 70}},
        {"", 1, "61", {}},
        {"", 2, "7 300", {176, 7, 44}},
        {"", 3, "200", {192, 72}},                // not decremented, masked
        {"", 4, "-1", {208, 127}},
        {"16", 3, "0", {207, 0}},
        {"17", 3, "0", {192, 0}},
        {"0", 3, "0", {192, 0}},                  // 0 at creation: channel 1
        {"-1", 3, "0", {206, 0}},                 // (n - 1) mod 16
        {"3.7", 3, "0", {194, 0}},
        {"@hires 2 5", 3, "0", {192, 0}},         // only a number before the attributes counts
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("midiformat ") + c.args + " inlet " + std::to_string(c.inlet) + ": " + c.message);
        // The channel argument is read at creation, so each row needs an object of its own.
        t_object *x = heard("midiformat", c.args);
        ASSERT_NE(x, nullptr);
        format_send(x, c.inlet, c.message);
        EXPECT_EQ(heard_now(), c.bytes.empty() ? Log{} : formatted(c.bytes));
    }
}

TEST_F(MidiByteObjects, FormatSymbolChannelIsABadNumber)
{
    // A symbol as channel does not stop the object from being made: it posts the error and works
    // on channel 1, as the status 192 below shows.
    t_object *x = heard("midiformat", "abc");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(console.texts(2), std::vector<std::string>{"abc: bad number"});
    format_send(x, 3, "1");
    EXPECT_EQ(heard_now(), formatted({192, 1}));
}

TEST_F(MidiByteObjects, FormatChannelInlet)
{
    t_object *x = heard("midiformat");
    // The inlet wraps (n - 1) mod 16 after dropping the fraction: 17 gives 0 and so 0x90, -15
    // gives -16 mod 16 = 0, and 5.5 counts as 5 and gives 0x94. Unlike the creation argument,
    // where 0 means channel 1, a 0 here wraps to 15, which is channel 16 and 0x9F.
    const std::pair<const char *, int> channels[] = {{"0", 0x9F}, {"1", 0x90}, {"17", 0x90}, {"16", 0x9F},
                                                     {"-15", 0x90}, {"5.5", 0x94}};
    for (auto [n, status] : channels) {
        format_send(x, 6, n);
        EXPECT_EQ(heard_now(), Log{}) << "setting the channel sends nothing";
        format_send(x, 0, "60 1");
        EXPECT_EQ(heard_now(), formatted({status, 60, 1})) << n;
    }
    // Every kind follows the channel.
    format_send(x, 6, "3");
    // Both messages are sent before the log is read, so the expected log is the two formatted
    // blocks joined in sending order. Channel 3 adds 2 to each kind: 0x80 becomes 0x82 and 0xE0
    // becomes 0xE2.
    format_send(x, 0, "60 0 9");
    format_send(x, 5, "127");
    EXPECT_EQ(heard_now(), [] {
        Log l = formatted({0x82, 60, 9});
        Log bend = formatted({0xE2, 0, 127});
        l.insert(l.end(), bend.begin(), bend.end());
        return l;
    }());
}

TEST_F(MidiByteObjects, FormatPitchBendByHires)
{
    struct Case {
        long hires;
        bool isfloat;
        double value;
        std::vector<int> bytes;
    };
    // The low seven bits go out before the high seven. With hires 0 the value is clamped, not
    // masked, and fills the high byte: 200 gives 127, not 72. With hires 2, 8192 is added: 1
    // becomes 8193 = 64 * 128 + 1, sent as 1 64, and -1.9 is cut to -1, giving 8191 = 63 * 128 +
    // 127. With hires 1 the positive side scales by 8191 and the negative by 8192, so both ends
    // stay within 14 bits; NaN falls to the centre. With hires 3 nothing is sent.
    const Case cases[] = {
        {0, false, 64, {224, 0, 64}},
        {0, false, 200, {224, 0, 127}},
        {0, false, -5, {224, 0, 0}},
        {0, true, 64.9, {224, 0, 64}},
        {2, false, 0, {224, 0, 64}},
        {2, false, -8192, {224, 0, 0}},
        {2, false, 8191, {224, 127, 127}},
        {2, false, 99999, {224, 127, 127}},
        {2, false, 1, {224, 1, 64}},
        {2, true, -1.9, {224, 127, 63}},
        {1, true, 0.5, {224, 0, 96}},             // 0.5 * 8191 + 8192.5 = 12288
        {1, true, -0.5, {224, 0, 32}},            // -0.5 * 8192 + 8192.5
        {1, true, 0.0, {224, 0, 64}},
        {1, true, 7.0, {224, 127, 127}},
        {1, true, std::nan(""), {224, 0, 64}},
        {1, false, 1, {224, 127, 127}},
        {1, false, -1, {224, 0, 0}},
        {1, false, 0, {224, 0, 64}},
        {3, false, 64, {}},
        {3, true, 0.5, {}},
    };
    // One object serves the whole table, so the rows also show that a change of hires takes effect
    // on the next bend.
    t_object *x = heard("midiformat");
    for (const Case &c : cases) {
        SCOPED_TRACE("hires " + std::to_string(c.hires) + (c.isfloat ? " float " : " int ") + std::to_string(c.value));
        object_attr_setlong(x, gensym("hires"), c.hires);
        // Both branches reach the same pitch bend inlet: format_float adds 1 to its 5, while
        // sendint is given the inlet record 6 directly.
        if (c.isfloat)
            format_float(x, 5, c.value);
        else
            sendint(x, 6, static_cast<t_atom_long>(c.value));
        EXPECT_EQ(heard_now(), c.bytes.empty() ? Log{} : formatted(c.bytes));
    }
}

// Numbers and lists reach the object's own "int", "float" and "list"
// methods through any general inlet; only the right inlet acts on them.
TEST_F(MidiByteObjects, FormatBendAndNotesOnlyThroughTheirInlets)
{
    t_object *x = heard("midiformat", "@hires 1");
    format_send(x, 0, "64");
    format_float(x, 0, 0.5);
    format_send(x, 5, "60 100");
    EXPECT_EQ(heard_now(), Log{});
    // Input ignored by an inlet is dropped silently, with no error posted.
    EXPECT_EQ(console.texts(), std::vector<std::string>{});
}

TEST_F(MidiByteObjects, FormatShape)
{
    t_object *x = make("midiformat", "@hires 2");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(inlet_count(x), 7);
    EXPECT_EQ(outlet_count(x), 2);
    const char *inlets[] = {" Note-on or Note-off (list: Pitch, Velocity)", " Poly Key Pressure (list: Key, Value)",
                            " Control Change (list: Controller Number, Value)", " Program Change", " After Touch",
                            "Pitch Bend (-8192 to 8191)", " Set MIDI Channel"};
    for (long i = 0; i < 7; ++i) {
        EXPECT_EQ(assist(x, 1, i), inlets[i]) << i;
        // Only the channel inlet is cold: it stores its number, and the other six send at once.
        EXPECT_EQ(cold(x, i), i == 6) << i;
    }
    EXPECT_EQ(assist(x, 2, 0), " MIDI Message Output");
    EXPECT_EQ(assist(x, 2, 1), "midievent Message Output");
    object_attr_setlong(x, gensym("hires"), 1);
    EXPECT_EQ(assist(x, 1, 5), "Pitch Bend (-1 to 1)");
    // A hires outside 0 to 2 gets the text of hires 0, although a bend sent with hires 3 gives no
    // output.
    object_attr_setlong(x, gensym("hires"), 7);
    EXPECT_EQ(assist(x, 1, 5), "Pitch Bend (0-127)");
}

// ---- midiparse -------------------------------------------------------------------------------

TEST_F(MidiByteObjects, ParseByteStreams)
{
    struct Case {
        const char *bytes;
        Log heard;
    };
    // The channel leaves first and the midievent last, so a receiver knows the channel before the
    // values arrive. A note-off lists velocity 0, and its release velocity survives only in the
    // midievent. A real-time byte such as 248 clears the running status too; otherwise 60 and 100
    // would complete a note. Negative numbers count as data, not status: -1 gives 127 and -128
    // gives 0.
    const Case cases[] = {
        {"144 60 100 62 90",
         {"6: int 1", "0: list 60 100", "7: midievent 144 60 100", "6: int 1", "0: list 62 90",
          "7: midievent 144 62 90"}},
        {"128 60 64", {"6: int 1", "0: list 60 0", "7: midievent 128 60 64"}},
        {"192 5 6",
         {"6: int 1", "3: int 5", "7: midievent 192 5", "6: int 1", "3: int 6", "7: midievent 192 6"}},
        {"144 60 248 100", {}},
        {"161 1 2", {"6: int 2", "1: list 1 2", "7: midievent 161 1 2"}},
        {"191 7 100", {"6: int 16", "2: list 7 100", "7: midievent 191 7 100"}},
        {"208 50", {"6: int 1", "4: int 50", "7: midievent 208 50"}},
        {"144 60 145 61 62", {"6: int 2", "0: list 61 62", "7: midievent 145 61 62"}},  // a new status drops 60
        {"144 -1 -128", {"6: int 1", "0: list 127 0", "7: midievent 144 127 0"}},
        {"144 60.7 100.2", {"6: int 1", "0: list 60 100", "7: midievent 144 60 100"}},
        {"400 60 100", {"6: int 1", "0: list 60 100", "7: midievent 144 60 100"}},  // the low eight bits
        {"240 1 2 247 3 4 255 5", {}},
        {"60 100 1", {}},                                   // no status yet
        {"144 60 bang 61 62", {}},                          // bang forgets status and data byte
        {"144 60 bang 144 61 62", {"6: int 1", "0: list 61 62", "7: midievent 144 61 62"}},
        {"224 0 64", {"6: int 1", "5: int 64", "7: midievent 224 0 64"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        // Running status outlives a message, so a shared parser would carry one row's status into
        // the next and "60 100 1" would no longer start without one.
        t_object *x = heard("midiparse");
        ASSERT_NE(x, nullptr);
        stream(x, c.bytes);
        EXPECT_EQ(heard_now(), c.heard);
    }
}

TEST_F(MidiByteObjects, ParsePitchBendByHires)
{
    struct Case {
        long hires;
        const char *bytes;
        const char *value;
    };
    // The bend is low + 128 * high - 8192: 127 127 gives 16383 - 8192 = 8191. As a float it is
    // divided by 8192 on both sides of the centre, so 1 64 gives 1 / 8192 = 0.0001220703125. A
    // hires of 5 reads as float here.
    const Case cases[] = {
        {0, "224 0 64", "int 64"},   {1, "224 0 64", "float 0.0"},    {2, "224 0 64", "int 0"},
        {0, "224 127 127", "int 127"}, {1, "224 127 127", "float 0.9998779297"}, {2, "224 127 127", "int 8191"},
        {1, "224 0 0", "float -1.0"}, {2, "224 0 0", "int -8192"},    {5, "224 1 64", "float 0.0001220703125"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.hires) + ": " + c.bytes);
        t_object *x = heard("midiparse", ("@hires " + std::to_string(c.hires)).c_str());
        ASSERT_NE(x, nullptr);
        stream(x, c.bytes);
        // The midievent repeats the raw bytes whatever hires is.
        std::string event = std::string("7: midievent ") + c.bytes;
        EXPECT_EQ(heard_now(), (Log{"6: int 1", std::string("5: ") + c.value, event}));
    }
}

// A receiver that keeps the last float sent to it. The t_object must stay the first member, since
// the object system treats a pointer to the struct as a pointer to the object.
struct Catch {
    t_object ob;
    double *got;
};
// Writes through the pointer unchecked, so got must be set before a float can arrive.
void catch_float(Catch *x, double f) { *x->got = f; }

// The float is exactly 8191/8192, not a rounding of it.
TEST_F(MidiByteObjects, ParseRealBendIsExact)
{
    double got = 0;
    t_kivclass *c = kivtest::nobox_class("midibytes_catch", sizeof(Catch), [](t_kivclass *k) {
        classbuild<Catch> b(k);
        b.addmethod<catch_float>("float");
    });
    auto *k = static_cast<Catch *>(object_alloc(c));
    k->got = &got;
    t_object *x = make("midiparse", "@hires 1");
    connect(x, 5, &k->ob, 0);
    stream(x, "224 127 127");
    // 8191/8192 has an exact double, so plain equality is right here; the logged text, with ten
    // digits, could not tell it from a nearby value.
    EXPECT_EQ(got, 0.9998779296875);
    // The parser still exists when the receiver is freed, so the connection is cut first.
    kivtest::disconnect_all(x);
    object_free(k);
}

TEST_F(MidiByteObjects, ParseShape)
{
    t_object *x = make("midiparse");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(inlet_count(x), 1);
    EXPECT_EQ(outlet_count(x), 8);
    EXPECT_EQ(assist(x, 1, 0), " MIDI Message Input");
    const char *outlets[] = {"Note-on and Note-off (list: Pitch, Velocity)", "Poly Key Pressure (list: Key, Value)",
                             "Control Change (list: Controller Number, Value)", "Program Change", "Aftertouch",
                             "Pitch Bend (0-127)", "MIDI Channel", "midievent Message"};
    for (long i = 0; i < 8; ++i)
        EXPECT_EQ(assist(x, 2, i), outlets[i]) << i;
    // The outlet's text follows the attribute on a living object, not just its value at creation.
    object_attr_setlong(x, gensym("hires"), 2);
    EXPECT_EQ(assist(x, 2, 5), "Pitch Bend (-8192 to 8191)");
}

// What the inspector reads of "hires", the same on both classes.
TEST_F(MidiByteObjects, HiresAttributeOnBothClasses)
{
    for (const char *name : {"midiformat", "midiparse"}) {
        SCOPED_TRACE(name);
        t_kivclass *c = class_findbyname(gensym("box"), gensym(name));
        ASSERT_NE(c, nullptr);
        // Joins the values of one property of the attribute with "|"; a property that cannot be
        // read gives "", which fails the comparisons below.
        auto text = [&](const char *attrattr) {
            long ac = 0;
            t_atom *av = nullptr;
            std::string t;
            if (class_attr_attr_getvalueof(c, gensym("hires"), gensym(attrattr), &ac, &av) == 0) {
                for (long i = 0; i < ac; ++i)
                    t += (i ? "|" : "") + objtest::atom_text(av + i);
                // The atoms come back in memory the caller owns, so they are freed once their text
                // has been copied.
                sysmem_freeptr(av);
            }
            return t;
        };
        EXPECT_EQ(text("label"), "High-resolution Pitch Bend");
        // With the style "enumindex" the position of a label is the value stored, so the order
        // must match 0, 1 and 2 as the two objects use them.
        EXPECT_EQ(text("enumvals"), "Off (0-127)|Float (-1 to 1)|14-bit Fixed (-8192 to 8191)");
        EXPECT_EQ(text("style"), "enumindex");
        EXPECT_EQ(text("category"), "Behavior");
        EXPECT_EQ(text("introduced"), "7.2.0");
        EXPECT_EQ(text("basic"), "1");
        EXPECT_EQ(text("default"), "0");
        t_object *x = make(name);
        // The declared default is text on the class; this checks that a new object really starts
        // with it.
        EXPECT_EQ(object_attr_getlong(x, gensym("hires")), 0);
    }
}

// ---- Both -----------------------------------------------------------------------------------------

// Every value midiformat formats comes back out of midiparse as it went in
// (after masking and clamping).
TEST_F(MidiByteObjects, FormatThenParseGivesTheValuesBack)
{
    // A hires of 1 would not come back unchanged: 1.0 is formatted as 127 127, which midiparse
    // reads as 8191/8192.
    for (long hires : {0, 2}) {
        std::string args = "@hires " + std::to_string(hires);
        t_object *f = make("midiformat", ("5 " + args).c_str());
        t_object *p = make("midiparse", args.c_str());
        listen(p);
        // Only the byte outlet is connected, and only the parser is listened to, so the log holds
        // nothing sent by midiformat itself.
        connect(f, 0, p, 0);
        const long lo = hires == 2 ? -8192 : 0;
        const long hi = hires == 2 ? 8191 : 127;
        // Steps of 7 share no factor with 128, so the low byte takes all its values while the loop
        // stays short. The last value is 8188; the top, 8191, is in the tables above.
        for (long v = lo; v <= hi; v += hires == 2 ? 7 : 1) {
            sendint(f, 6, v);
            Log log = heard_now();
            // Channel, bend and midievent make three entries; stopping here on another count keeps
            // log[1] within range.
            ASSERT_EQ(log.size(), 3u);
            EXPECT_EQ(log[1], "5: int " + std::to_string(v));
        }
        for (long pitch = 0; pitch < 128; pitch += 9) {
            // The release velocity runs from 127 down to 1 as pitch goes from 0 to 126. It must
            // not reach 0, for then midiformat would send a note-on, 148, in place of the expected
            // note-off, 128 + 4 = 132.
            format_send(f, 0, (std::to_string(pitch) + " 0 " + std::to_string(127 - pitch)).c_str());
            format_send(f, 2, (std::to_string(pitch) + " 3").c_str());
            EXPECT_EQ(heard_now(),
                      (Log{"6: int 5", "0: list " + std::to_string(pitch) + " 0",
                           "7: midievent 132 " + std::to_string(pitch) + " " + std::to_string(127 - pitch), "6: int 5",
                           "2: list " + std::to_string(pitch) + " 3",
                           "7: midievent 180 " + std::to_string(pitch) + " 3"}));
        }
    }
}

}  // namespace
