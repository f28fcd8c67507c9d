// seq made by name: playback at its speeds and from ticks, recording, the
// delays, printing, the text form and MIDI files read and written, and a
// sequence replaced while it plays. Times are the scheduler's, driven by
// hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/services/interfaces.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/objects/seq_fixture.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/own_process.h"

namespace {

using seqtest::Log;
using seqtest::Texts;

// Each event is a time in milliseconds followed by its bytes. Both events have three bytes, so
// each one accounts for three entries in the heard log.
constexpr const char *kSong = "0 144 60 100; 500 128 60 0;";

class Seq : public seqtest::SeqTest {
protected:
    // A seq reading the text, every outlet heard with times.
    t_object *seq_of(const std::string &text, const char *name = "score.txt")
    {
        // With the default name a later call overwrites score.txt; a test that needs two files at
        // once passes its own name.
        tree.write(name, text);
        t_object *x = make("seq");
        // The function returns a value, so ASSERT_NE, which returns without one, cannot be used
        // here; callers get null instead.
        EXPECT_NE(x, nullptr);
        if (!x)
            return nullptr;
        listen_timed(x);
        // Reading posts a line and perhaps errors, so a test that compares later posts clears the
        // console first.
        send(x, ("read " + file(name)).c_str());
        return x;
    }

    // What "print" posts.
    Texts printed(t_object *x)
    {
        // Clearing leaves just the lines of this print, but it also drops earlier posts. Errors
        // from a read have to be checked before calling this.
        console.clear();
        send(x, "print");
        return posted(0);
    }
};

// The log kSong must give when its two events sound at the given times. The bang from outlet 1
// comes last, at the same time as the final event.
Log song_at(double on, double off)
{
    // The same %g format as the timed probes use, so that the texts compare equal, rounded to six
    // significant digits.
    auto at = [](double t) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", t);
        return std::string(text);
    };
    return {at(on) + " 0: int 144", at(on) + " 0: int 60",  at(on) + " 0: int 100", at(off) + " 0: int 128",
            at(off) + " 0: int 60",  at(off) + " 0: int 0", at(off) + " 1: bang"};
}

// ---- Playback ---------------------------------------------------------------------------------

TEST_F(Seq, TheSongPlaysAtEachSpeed)
{
    t_object *x = seq_of(kSong);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(posted(0), Texts{"reading score.txt"});
    struct Case {
        const char *message;
        double off;  // after the start
    };
    // 1024 is normal speed, and the wait is 500 * 1024 / speed: 2048 gives 250 ms, 512 gives 1000
    // and 4096 gives 125. bang and start 0 play at normal speed.
    const Case cases[] = {{"start", 500},     {"start 0", 500}, {"start 1024", 500}, {"bang", 500},
                          {"start 2048", 250}, {"start 512", 1000}, {"start 4096", 125}};
    double t = 1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        send_at(t, x, c.message);
        run_to(t + c.off - 1);
        // Taking the log here empties it, so the later comparison starts at the fourth entry of
        // song_at.
        EXPECT_EQ(heard_now().size(), 3u) << "only the first event before its time";
        run_to(t + c.off + 10);
        Log all = song_at(t, t + c.off);
        EXPECT_EQ(heard_now(), Log(all.begin() + 3, all.end()));
        // 2000 ms is longer than the slowest case, 1000 ms plus the margin of 10, so playbacks do
        // not overlap and the time given to send_at keeps rising.
        t += 2000;
    }
}

TEST_F(Seq, StopAndRestart)
{
    t_object *x = seq_of(kSong);
    send_at(1000, x, "start");
    send_at(1200, x, "stop");
    run_to(2000);
    EXPECT_EQ(heard_now().size(), 3u) << "the clock set finds playing cleared";
    send_at(3000, x, "start");
    // A start during playback begins again at the first event. At double speed the second one
    // falls at 3100 + 250 = 3350, and the one due at 3500 from the earlier start must not sound.
    send_at(3100, x, "start 2048");
    run_to(4000);
    Log log = heard_now();
    EXPECT_EQ(log, [] {
        Log first = song_at(3000, 0);
        Log again = song_at(3100, 3350);
        // Just the first event of the interrupted playback is kept, so the off time of 0 passed to
        // song_at has no effect.
        first.resize(3);
        first.insert(first.end(), again.begin(), again.end());
        return first;
    }());
}

TEST_F(Seq, EmptySequenceDoesNotStart)
{
    t_object *x = make("seq");
    listen_timed(x);
    // Neither start nor tick may give even the closing bang when there are no events.
    send_at(1000, x, "start");
    send_at(1001, x, "tick");
    run_to(1100);
    EXPECT_EQ(heard_now(), Log{});
}

// The first tick notes the time; each later one stands for 20.83333333 ms
// of sequence time spread over the real time since the tick before.
TEST_F(Seq, TicksDriveThePlayback)
{
    t_object *x = seq_of("0 144 60 1; 10 144 62 1; 30 144 64 1;");
    // start -1 puts playback under the control of ticks: no event sounds until they arrive.
    send_at(900, x, "start -1");
    send_at(1000, x, "tick");  // noted
    EXPECT_EQ(heard_now(), Log{});
    // The scale is 0.48, so the event 10 ms into the sequence falls 4.8 ms after this tick, at
    // 1014.8.
    send_at(1010, x, "tick");  // 10 ms: scale 10 / 20.83333333
    run_to(1019);
    EXPECT_EQ(heard_now(), (Log{"1010 0: int 144", "1010 0: int 60", "1010 0: int 1", "1014.8 0: int 144",
                                "1014.8 0: int 62", "1014.8 0: int 1"}));
    // At that scale the event at 30 ms would fall at 1010 + 14.4 = 1024.4. This tick comes sooner
    // and plays it at once, with the closing bang.
    send_at(1020, x, "tick");
    EXPECT_EQ(heard_now(), (Log{"1020 0: int 144", "1020 0: int 64", "1020 0: int 1", "1020 1: bang"}));
}

TEST_F(Seq, TickIntervalsAreClamped)
{
    struct Case {
        double first, second;  // the two ticks
        const char *next;      // when the second event (10 ms later) plays
    };
    // The interval is held between 2 ms and just under 1250 ms. The first case waits 3000 ms, is
    // cut to scale 60, and 10 ms become 600. In the second, 1 ms is raised to 2: 10 * 2 / 20.83 =
    // 0.96, which %g rounds to 10002. In the third, 20000.7 counts as 20000, so 10.2 ms give 4.9
    // and the event falls at 20015.1, not 20014.8.
    const Case cases[] = {
        {1000, 4000, "4600"},          // 1249.9999997999998 ms: scale 60
        {10000, 10001, "10002"},       // 2 ms: 10001.96
        {20000.7, 20010.2, "20015.1"}, // the earlier tick counts in whole ms: 10.2 ms
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.next);
        t_object *x = seq_of("0 144 60 1; 10 144 62 1;");
        send_at(c.first - 1, x, "start -1");
        send_at(c.first, x, "tick");
        send_at(c.second, x, "tick");
        run_to(c.second + 700);
        Log log = heard_now();
        // Two events of three bytes and the bang make seven entries, so entry 3 is the first byte
        // of the second event.
        ASSERT_EQ(log.size(), 7u);
        EXPECT_EQ(log[3], std::string(c.next) + " 0: int 144");
    }
}

TEST_F(Seq, TicksDoNothingInClockMode)
{
    t_object *x = seq_of(kSong);
    send_at(1000, x, "start");
    // These ticks would rescale a playback started with -1; here the second event must still come
    // at 1500.
    send_at(1100, x, "tick");
    send_at(1200, x, "tick");
    run_to(1600);
    EXPECT_EQ(heard_now(), song_at(1000, 1500));
}

TEST_F(Seq, MetaEventsPlayNoBytesButTheEndStillBangs)
{
    t_object *x = seq_of("0 255; 10 255;");
    EXPECT_EQ(printed(x), (Texts{"midiseq:", "(0) -> meta event", "(10) -> meta event"}));
    // Nothing is heard at 1000, and the bang comes at the time of the last event although that
    // event sends no bytes.
    send_at(1000, x, "start");
    run_to(1100);
    EXPECT_EQ(heard_now(), Log{"1010 1: bang"});
}

// ---- Recording ----------------------------------------------------------------------------------

TEST_F(Seq, RecordsBytesAtTheirTimes)
{
    t_object *x = seq_of(kSong);
    send_at(1000, x, "record");
    send_at(1250, x, "144");
    send_at(1250, x, "60");
    // The fraction does not show in the printed time: the event reads 250.
    send_at(1250.7, x, "100");
    send_at(1300, x, "254");  // active sensing: not kept
    // 192.9 is cut to 192. The finished event is printed at 401, the time of its data byte, not at
    // 400, when this status byte came.
    send_at(1400, x, "192.9");
    send_at(1401, x, "261");  // the low eight bits: 5
    send_at(1500, x, "stop");
    EXPECT_EQ(printed(x), (Texts{"midiseq:", "(250) 144 60 100", "(401) 192 5"}));
    // Appending counts on from the last event: 401 plus the 100 ms between append and the bytes
    // gives 501.
    send_at(2000, x, "append");
    send_at(2100, x, "144");
    send_at(2100, x, "62");
    send_at(2100, x, "1");
    send_at(2200, x, "stop");
    EXPECT_EQ(printed(x), (Texts{"midiseq:", "(250) 144 60 100", "(401) 192 5", "(501) 144 62 1"}));
    // A byte that comes outside recording must not be added, and the clear after it leaves nothing
    // to print.
    send_at(3000, x, "144");  // not recording
    send_at(3000, x, "clear");
    EXPECT_EQ(printed(x), Texts{"no sequence"});
}

TEST_F(Seq, AnOpenExclusiveIsClosedAtTheStop)
{
    t_object *x = seq_of("");
    send_at(1000, x, "record");
    for (const char *b : {"240", "1", "2", "3"})
        send_at(1010, x, b);
    console.clear();
    // The stop supplies the missing 247 and posts the notice. The exclusive is printed at 50, the
    // time of the stop, not at 10, when its bytes came.
    send_at(1050, x, "stop");
    EXPECT_EQ(posted(0), Texts{"incomplete sysex"});
    EXPECT_EQ(printed(x), (Texts{"midiseq:", "(50) -> sysex start", " -> 240 1 2 3 247 "}));
    // "start" stops first, and playback then sends the recorded exclusive.
    send_at(1100, x, "record");
    send_at(1110, x, "240");
    // This closes the exclusive 20 ms into the recording, so playback from 1120 sends it at 1140.
    send_at(1120, x, "start");
    run_to(1150);
    EXPECT_EQ(heard_now(), (Log{"1140 0: int 240", "1140 0: int 247", "1140 1: bang"}));
}

// ---- Delays ---------------------------------------------------------------------------------------

TEST_F(Seq, DelaysMoveEveryEvent)
{
    struct Case {
        const char *message;
        const char *warning;  // null: none
        Texts printed;        // after it
    };
    // The cases share one object, so each starts from the times the one before left. delay moves
    // the first event to the given time and the rest along with it, addeventdelay shifts by an
    // amount, and hook multiplies. After -50.5 the times are 49.5 and 549.5, printed without their
    // fraction, and hook 2 makes them exactly 99 and 1099. A refused change leaves the times as
    // they were.
    const Case cases[] = {
        {"delay 100", nullptr, {"midiseq:", "(100) 144 60 100", "(600) 128 60 0"}},
        {"delay -5", "cannot set delay before time 0", {"midiseq:", "(100) 144 60 100", "(600) 128 60 0"}},
        {"addeventdelay -50.5", nullptr, {"midiseq:", "(49) 144 60 100", "(549) 128 60 0"}},
        {"addeventdelay -100", "first event delayed before time 0", {"midiseq:", "(49) 144 60 100", "(549) 128 60 0"}},
        {"addeventdelay 0", nullptr, {"midiseq:", "(49) 144 60 100", "(549) 128 60 0"}},
        {"hook 2", nullptr, {"midiseq:", "(99) 144 60 100", "(1099) 128 60 0"}},
        {"delay 0", nullptr, {"midiseq:", "(0) 144 60 100", "(1000) 128 60 0"}},
    };
    t_object *x = seq_of(kSong);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        console.clear();
        send(x, c.message);
        EXPECT_EQ(posted(2), c.warning ? Texts{c.warning} : Texts{});
        EXPECT_EQ(printed(x), c.printed);
    }
    send(x, "clear");
    console.clear();
    // Four messages but three warnings: one of them passes an empty sequence without a word, and
    // the exact count is part of the check.
    send(x, "delay 10");
    send(x, "addeventdelay 10");
    send(x, "addeventdelay 0");
    send(x, "hook 3");
    EXPECT_EQ(posted(2), (Texts{"empty", "empty", "empty"}));
}

// ---- Print ------------------------------------------------------------------------------------------

TEST_F(Seq, PrintShowsEachKindOfEvent)
{
    // The second exclusive has 17 data bytes, to show the cut after the first sixteen bytes, 240
    // included. The one opened at 10 ends in the next event and is printed whole under the later
    // time, 11. The lone 247 at 5 closes nothing and is reported as an error.
    t_object *x = seq_of(
        "0 240 1 2 3 247; 5 247; 6 255; 7 248; 8 192 5; 9 240 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 247;"
        "10 240 1 2; 11 3 247; 12.5 144 1 2;");
    EXPECT_EQ(printed(x), (Texts{"midiseq:", "(0) -> sysex start", " -> 240 1 2 3 247 ",
                                 "(5) -> erroneous sysex end marker", "(6) -> meta event", "(7) -> unknown event f8",
                                 "(8) 192 5", "(9) -> sysex start",
                                 " -> 240 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 ... 247", "(11) -> sysex start",
                                 " -> 240 1 2 3 247 "}));
    EXPECT_EQ(posted(1), Texts{}) << "a float time ends the text without a message";
}

TEST_F(Seq, PrintShowsSixteenEvents)
{
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += std::to_string(i * 10) + " 176 7 " + std::to_string(i) + ";";
    t_object *x = seq_of(text);
    Texts expected{"midiseq:"};
    for (int i = 0; i < 16; ++i)
        expected.push_back("(" + std::to_string(i * 10) + ") 176 7 " + std::to_string(i));
    expected.push_back("...");
    EXPECT_EQ(printed(x), expected);
    // Cutting the text before the event at 160 leaves exactly sixteen events, which must print
    // without the closing dots.
    t_object *sixteen = seq_of(text.substr(0, text.find("160 176")), "sixteen.txt");
    expected.pop_back();
    EXPECT_EQ(printed(sixteen), expected);
}

// ---- The text form ------------------------------------------------------------------------------

TEST_F(Seq, TextFormRead)
{
    struct Case {
        const char *text;
        Texts printed;
        bool bad;  // "bad MIDI file (truncated)"
    };
    // What stands in the wrong place decides the outcome. A float or symbol among the bytes, a
    // comma, or a missing last semicolon is an error, while a float or symbol where a time belongs
    // ends the reading silently. Either way the events already complete are kept, and so is the
    // last one when just its semicolon is missing. A time without bytes adds no event, and 400,
    // 316 and 356 lose 256 each to give 144, 60 and 100.
    const Case cases[] = {
        {"0 144 60 100; 500 128 60.5 0;", {"midiseq:", "(0) 144 60 100"}, true},
        {"0 144 60 100; 500 128 foo 0;", {"midiseq:", "(0) 144 60 100"}, true},
        {"0 144 60 100; 500 128 60 0", {"midiseq:", "(0) 144 60 100", "(500) 128 60 0"}, true},
        {"0 144 60 100, 500 128 60 0;", {"midiseq:", "(0) 144 60 100"}, true},
        {"0 144 60 100; 1.5 128 60 0;", {"midiseq:", "(0) 144 60 100"}, false},
        {"abc; 0 144 60 100;", {"no sequence"}, false},
        {"", {"no sequence"}, false},
        {"0 400 316 356;", {"midiseq:", "(0) 144 60 100"}, false},  // the low eight bits
        {"7;", {"no sequence"}, false},
        {"-20 144 60 100;", {"midiseq:", "(-20) 144 60 100"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        t_object *x = seq_of(c.text);
        // This has to come before printed, which clears the console and the error with it.
        EXPECT_EQ(posted(1), c.bad ? Texts{"bad MIDI file (truncated)"} : Texts{});
        EXPECT_EQ(printed(x), c.printed);
    }
}

// Times kept in seconds come back a hair below some whole milliseconds
// (1001 as 1000.9999999999999): still printed and written as they were.
TEST_F(Seq, WholeMillisecondsStayWhole)
{
    // The last time has eight digits, more than a six-digit %g could show in full.
    const std::string text = "1001 144 60 100;\n1003 128 60 0;\n99999999 144 61 1;\n";
    t_object *x = seq_of(text);
    EXPECT_EQ(printed(x), (Texts{"midiseq:", "(1001) 144 60 100", "(1003) 128 60 0", "(99999999) 144 61 1"}));
    send(x, ("write " + file("again.txt")).c_str());
    EXPECT_EQ(contents(file("again.txt")), text);
}

TEST_F(Seq, WriteChoosesTheFormByTheName)
{
    // The meta event at 300 is left out of the text form. The shift below makes the times 0.7,
    // 250.7 and 400.7, which must be written as 0, 250 and 400.
    t_object *x = seq_of("0 144 60 100; 250 128 60 0; 300 255 1 0; 400 240 1 2 247;");
    send(x, "addeventdelay 0.7");
    const std::string text = "0 144 60 100;\n250 128 60 0;\n400 240 1 2 247;\n";
    struct Case {
        const char *name;
        const char *written;
        bool istext;
    };
    // Upper and lower case count: txt, text, TXT and TEXT give the text form, mid is kept as it
    // is, and any other ending here, such as MID or Txt, has .mid added and gives a MIDI file.
    const Case cases[] = {
        {"song", "song.mid", false},        {"song.mid", "song.mid", false}, {"song.MID", "song.MID.mid", false},
        {"song.txt", "song.txt", true},     {"song.text", "song.text", true}, {"song.TXT", "song.TXT", true},
        {"song.TEXT", "song.TEXT", true},   {"song.Txt", "song.Txt.mid", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        console.clear();
        send(x, ("write " + file(c.name)).c_str());
        std::string written = contents(file(c.written));
        if (c.istext) {
            EXPECT_EQ(written, text);
            EXPECT_EQ(posted(0), Texts{"writing: " + file(c.written)});
        } else {
            EXPECT_EQ(written.substr(0, 4), "MThd");
        }
        // The first two cases both write song.mid; without the removal the second could pass on
        // the file left by the first.
        std::remove(file(c.written).c_str());
    }
}

// Written as a MIDI file and read back: the same bytes at the same times.
TEST_F(Seq, MidiFileRoundTrip)
{
    t_object *x = seq_of(kSong);
    send(x, ("write " + file("song")).c_str());
    EXPECT_EQ(posted(1), Texts{});
    // A file named in the creation arguments is read at once, without a read message.
    t_object *y = make("seq", file("song.mid").c_str());
    ASSERT_NE(y, nullptr);
    listen_timed(y);
    // Each call clears the console and returns its own copy, so the order of the two does not
    // matter.
    EXPECT_EQ(printed(y), printed(x));
    send_at(1000, y, "start");
    run_to(1600);
    EXPECT_EQ(heard_now(), song_at(1000, 1500));
    send_at(2000, y, "start 2048");
    run_to(2500);
    EXPECT_EQ(heard_now(), song_at(2000, 2250));
    // Through the text form too.
    send(y, ("write " + file("again.txt")).c_str());
    EXPECT_EQ(contents(file("again.txt")), "0 144 60 100;\n500 128 60 0;\n");
}

TEST_F(Seq, FilesThatCannotBeRead)
{
    t_object *x = seq_of(kSong);
    console.clear();
    send(x, ("read " + file("nosuch.txt")).c_str());
    EXPECT_EQ(posted(1), Texts{"could not locate " + file("nosuch.txt")});
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    // Thirteen bytes are one short of a complete MIDI header chunk, which has 8 bytes of name and
    // length and 6 of data.
    tree.write("bad.mid", std::string("MThd\0\0\0\6\0\1\0\1\0", 13));
    console.clear();
    send(x, ("read " + file("bad.mid")).c_str());
    EXPECT_EQ(posted(1), Texts{"bad.mid: can't open"});
    EXPECT_EQ(printed(x), (Texts{"midiseq:", "(0) 144 60 100", "(500) 128 60 0"})) << "the old sequence stays";
    console.clear();
    // A missing file is reported, but the object is still made.
    EXPECT_NE(make("seq", "nosuch_seq_file"), nullptr);
    EXPECT_EQ(posted(1), Texts{"could not locate nosuch_seq_file"});
    // A folder takes the name that write would use once it has added .mid, so the file cannot be
    // created.
    tree.make("folder.mid");
    console.clear();
    send(x, ("write " + file("folder")).c_str());
    EXPECT_EQ(posted(1), Texts{file("folder.mid") + ": can't create"});
}

// A sequence read while another plays is played on from the same index,
// within its own events.
TEST_F(Seq, ReadDuringPlaybackStaysWithinTheNewSequence)
{
    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten += std::to_string(i * 10) + " 192 " + std::to_string(i) + ";";
    tree.write("two.txt", "0 192 100; 5 192 101;");
    tree.write("five.txt", "0 192 90; 10 192 91; 20 192 92; 30 192 93; 40 192 94;");
    t_object *x = seq_of(ten);
    send_at(1000, x, "start");
    run_to(1025);
    // Indexes 0 to 2 have sounded and index 3 is due at 1030. It keeps that time but plays the new
    // bytes, 93; after 94 the new sequence is at its end and bangs.
    send_at(1026, x, "read " + file("five.txt"));
    run_to(1100);
    EXPECT_EQ(heard_now(), (Log{"1000 0: int 192", "1000 0: int 0", "1010 0: int 192", "1010 0: int 1",
                                "1020 0: int 192", "1020 0: int 2", "1030 0: int 192", "1030 0: int 93",
                                "1040 0: int 192", "1040 0: int 94", "1040 1: bang"}));
    send_at(2000, x, "read " + file("score.txt"));  // ten again
    send_at(2001, x, "start");
    run_to(2035);
    // Indexes 0 to 3 have sounded, from 2001 to 2031, two bytes each, which makes the eight
    // entries. Index 4 lies beyond the two new events, so neither bytes nor a bang may follow.
    send_at(2036, x, "read " + file("two.txt"));
    run_to(2200);
    Log log = heard_now();
    EXPECT_EQ(log.size(), 8u) << "nothing after index 4 of a two-event sequence";
}

// ---- The rest -------------------------------------------------------------------------------------

TEST_F(Seq, Shape)
{
    t_object *x = make("seq");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(outlet_count(x), 2);
    // The second argument picks the side, 1 for inlets and 2 for outlets; the leading space
    // belongs to the expected text.
    EXPECT_EQ(assist(x, 1, 0), " MIDI Data In, Many Other Messages");
    EXPECT_EQ(assist(x, 2, 0), " MIDI Data Out When Playing");
    EXPECT_EQ(assist(x, 2, 1), " bang When Sequence Done");
}

struct FakeEditor {
    t_object ob;
};
// The constructor has no parameter for its class, so the test must store it here before the first
// editor is made.
t_kivclass *g_editor_class = nullptr;
std::vector<t_object *> g_editors;
std::vector<std::string> g_inserted;
void *fakeeditor_new(t_object *)
{
    auto *e = static_cast<t_object *>(object_alloc(g_editor_class));
    // The test keeps every editor made so that it can free them at the end.
    g_editors.push_back(e);
    return e;
}
void fakeeditor_inserttext(FakeEditor *, const char *text, t_symbol *encoding)
{
    // Encoding and text are joined so that one comparison checks both.
    g_inserted.push_back(std::string(encoding->s_name) + ": " + text);
}

// A dialog that chooses the file set beforehand (its folder and name, as a
// dialog gives them), or nothing when none is set, and the type set; it
// keeps the default name it was shown.
class FakeDialog final : public interface_dialog {
public:
    // A full path; while it is empty the dialog acts as if cancelled.
    std::string chosen;
    unsigned type = 0;
    std::string defaultname;
    unsigned selected = 0;

    short open_dialog(char *name, short *path, unsigned *type_out, unsigned *, short) override
    {
        return choose(name, path, type_out);
    }
    void saveas_promptset(const char *) override {}
    void saveas_autoextension(bool) override {}
    void saveas_setselectedtype(unsigned t) override { selected = t; }
    short saveasdialog_extended(char *name, short *path, unsigned *type_out, unsigned *, short) override
    {
        return choose(name, path, type_out);
    }
    short getfolder(short *) override { return 1; }
    void dialog_setkey(unsigned) override {}

private:
    short choose(char *name, short *path, unsigned *type_out)
    {
        // name carries the default in and the choice out, so it must be copied before
        // path_splitnames writes over it.
        defaultname = name;
        // A nonzero result means cancelled; path and type are then left untouched.
        if (chosen.empty())
            return 1;
        char folder[KIV_PATH_CHARS];
        path_splitnames(chosen.c_str(), folder, name);
        char file[KIV_PATH_CHARS];
        // When the folder cannot be resolved, path is still given a definite value.
        if (path_frompathname(folder, path, file) != 0)
            *path = 0;
        *type_out = type;
        return 0;
    }
};

constexpr unsigned kMidiType = 0x4D696469;
constexpr unsigned kTextType = 0x54455854;

TEST_F(Seq, DialogsChooseTheFileWhenNoNameIsGiven)
{
    FakeDialog dialog;
    set_dialog_interface(&dialog);
    t_object *x = seq_of(kSong, "named.txt");
    // The object was made without an argument, so the default is Untitled.mid even though it has
    // read named.txt since.
    send(x, "write");
    EXPECT_EQ(dialog.defaultname, "Untitled.mid") << "cancelled";
    EXPECT_EQ(dialog.selected, kMidiType);
    dialog.chosen = file("chosen.txt");
    dialog.type = kTextType;
    send(x, "write");
    EXPECT_EQ(contents(file("chosen.txt")), "0 144 60 100;\n500 128 60 0;\n");
    dialog.chosen = file("chosen");
    dialog.type = kMidiType;
    // A number does not count as a file name, so the dialog opens here as well. The chosen name
    // has no ending, and .mid is added to it.
    send(x, "write 1");
    EXPECT_EQ(contents(file("chosen.mid")).substr(0, 4), "MThd");
    t_object *y = make("seq", file("named.txt").c_str());
    dialog.chosen = "";
    send(y, "write");
    EXPECT_EQ(dialog.defaultname, file("named.txt")) << "the creation argument";
    // Reading: a MIDI file as one, anything else as the text form.
    listen_timed(y);
    // Emptying the sequence first makes sure that what is printed afterwards came from the file
    // just read.
    send(y, "clear");
    dialog.chosen = file("chosen.mid");
    send(y, "read");
    EXPECT_EQ(printed(y), printed(x));
    send(y, "clear");
    dialog.chosen = file("chosen.txt");
    dialog.type = kTextType;
    send(y, "read");
    EXPECT_EQ(printed(y), printed(x));
    // The dialog is a local object, so the pointer to it must be withdrawn before the test
    // returns.
    set_dialog_interface(nullptr);
}

// The editor's class, once registered, stays for the life of the process:
// the test runs in one of its own, where there is none at first.
TEST_F(Seq, DumpShowsTheBytesInATextEditor)
{
    kivtest::in_own_process([&] {
        FakeDialog dialog;
        set_dialog_interface(&dialog);
        // These ten characters are no MIDI file: dump shows the raw bytes without parsing them.
        tree.write("bytes.mid", "0123456789");
        t_object *x = make("seq", file("bytes.mid").c_str());
        dialog.chosen = file("bytes.mid");
        dialog.type = kMidiType;
        send(x, "dump");
        EXPECT_EQ(dialog.defaultname, "") << "without a text editor nothing is asked";
        auto b = classbuild<FakeEditor>::make<fakeeditor_new, nullptr, A_CANT>("jed");
        b.addmethod<fakeeditor_inserttext, A_CANT>("inserttext");
        b.registerclass("nobox");
        // Must be set before the next dump, which creates an editor through fakeeditor_new.
        g_editor_class = b.klass();
        send(x, "dump");
        EXPECT_EQ(dialog.defaultname, file("bytes.mid"));
        // The characters 0 to 9 are the codes 48 to 57, written in decimal with a space after each
        // and a line break after every eight.
        EXPECT_EQ(g_inserted, Texts{"utf-8: 48 49 50 51 52 53 54 55 \n56 57 "});
        dialog.chosen = file("nosuch.mid");
        console.clear();
        send(x, "dump");
        EXPECT_EQ(posted(1), Texts{"nosuch.mid: can't open"});
        set_dialog_interface(nullptr);
        for (t_object *e : g_editors)
            object_free(e);
    });
}

}  // namespace

namespace {

// A failed allocation anywhere in a creation gives no object or a whole
// one, and loses nothing (the sanitizer tree reports leaks).
TEST(MidiClasses, CreationSurvivesEveryFailedAllocation)
{
    // A plain TEST has no fixture, so it brings its own console sink and folder.
    kivtest::ConsoleSink console;
    kivtest::TempTree tree{"seqalloc"};
    const std::string score = tree.write("s.txt", "0 144 60 1; 10 144 62 1;");
    const std::pair<const char *, std::string> made[] = {
        {"midiformat", "3 @hires 1"}, {"midiparse", "@hires 2"}, {"seq", score}, {"follow", "-o " + score + " 2 100"}};
    for (const auto &[name, args] : made) {
        SCOPED_TRACE(name);
        long ac = 0;
        t_atom *av = nullptr;
        // The arguments are parsed before a failure is armed, so that the failure falls within the
        // creation and not here.
        atom_setparse(&ac, &av, args.c_str());
        // Each round fails a later allocation. Once n exceeds the number a creation makes, it runs
        // through undisturbed.
        for (int n = 1; n <= 96; ++n) {
            kivtest::fail_nth_allocation(n);
            auto *x = static_cast<t_object *>(object_new_typed(gensym("box"), gensym(name), ac, av));
            // Disarmed before anything else, so that a count not yet used up cannot fail an
            // allocation in the bang, the freeing or the next parse.
            kivtest::fail_nth_allocation(0);
            // Null is an accepted outcome. An object that is returned must stand up to a bang and
            // to being freed, which one left half built might not.
            if (x) {
                typedmess(x, gensym("bang"), 0, nullptr);
                object_free(x);
            }
        }
        // atom_setparse allocated the atoms, and they serve all 96 rounds, so they are freed after
        // the loop.
        sysmem_freeptr(av);
    }
}

}  // namespace
