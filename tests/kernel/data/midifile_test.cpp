// MIDI files: Standard MIDI Files of format 0 and 1 built byte by byte,
// read (running status, tempo changes, meta events dropped), moved in time,
// and written back at 960 ticks per quarter note, with tempo changes
// integrated so that a file read and written again keeps its times; which
// tracks are written with and without the keep-tracks flag; failures.
#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "kernel/data/midifile_internal.h"
#include "kiv/message.h"
#include "kiv/midifile.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/temp_tree.h"

namespace {

using Bytes = std::vector<unsigned char>;

// ---- Standard MIDI File builder --------------------------------------------------------

void varlen(Bytes &out, uint32_t v)
{
    unsigned char groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<unsigned char>(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n-- > 0)
        out.push_back(static_cast<unsigned char>(groups[n] | (n ? 0x80 : 0)));
}

void be(Bytes &out, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// One track: pairs of a delta time and the raw event bytes (running status
// is whatever the bytes say); an end-of-track is added.
struct Event {
    uint32_t delta;
    Bytes bytes;
};

Bytes track(std::initializer_list<Event> events)
{
    Bytes body;
    for (const Event &e : events) {
        varlen(body, e.delta);
        body.insert(body.end(), e.bytes.begin(), e.bytes.end());
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes out{'M', 'T', 'r', 'k'};
    be(out, static_cast<uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes smf(int format, int division, std::initializer_list<Bytes> tracks)
{
    Bytes out{'M', 'T', 'h', 'd', 0, 0, 0, 6};
    be(out, static_cast<uint32_t>(format), 2);
    be(out, static_cast<uint32_t>(tracks.size()), 2);
    be(out, static_cast<uint32_t>(division), 2);
    for (const Bytes &t : tracks)
        out.insert(out.end(), t.begin(), t.end());
    return out;
}

Bytes tempo(uint32_t usPerQuarter)
{
    return {0xFF, 0x51, 0x03, static_cast<unsigned char>(usPerQuarter >> 16),
            static_cast<unsigned char>(usPerQuarter >> 8), static_cast<unsigned char>(usPerQuarter)};
}

// ---- fixture ----------------------------------------------------------------------------

struct Seen {
    double ms;
    Bytes bytes;
    bool operator==(const Seen &o) const { return std::fabs(ms - o.ms) < 1e-6 && bytes == o.bytes; }
};

std::ostream &operator<<(std::ostream &os, const Seen &s)
{
    os << s.ms << "ms:";
    for (unsigned char b : s.bytes)
        os << ' ' << std::hex << int(b) << std::dec;
    return os;
}

class Midifile : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree_.ok());
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(tree_.root().c_str(), &folder_, name), 0);
        ASSERT_NE(folder_, 0);
        x_ = jmidifile_new();
        ASSERT_NE(x_, nullptr);
    }
    void TearDown() override
    {
        for (t_jmidifile *m : {x_, other_})
            if (m)
                object_free(m);
    }

    void put(const std::string &name, const Bytes &bytes)
    {
        std::ofstream out(tree_.path(name), std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    static std::vector<Seen> events(t_jmidifile *x)
    {
        std::vector<Seen> out;
        t_midifile_event e;
        for (t_atom_long i = 0; i < jmidifile_getnumevents(x); ++i) {
            EXPECT_EQ(jmidifile_geteventatindex(x, i, &e), 0);
            out.push_back({e.time, Bytes(e.bytes, e.bytes + e.size)});
        }
        return out;
    }

    static std::vector<double> times(t_jmidifile *x)
    {
        std::vector<double> out;
        for (const Seen &s : events(x))
            out.push_back(s.ms);
        return out;
    }

    // The written file as the toolkit reads it, times still in ticks.
    juce::MidiFile raw(const std::string &name)
    {
        juce::MidiFile file;
        juce::FileInputStream in(juce::File(tree_.path(name)));
        EXPECT_TRUE(in.openedOk());
        EXPECT_TRUE(file.readFrom(in, false));
        return file;
    }

    void add(t_jmidifile *x, double ms, std::initializer_list<unsigned char> bytes)
    {
        for (unsigned char b : bytes) {
            t_midifile_byte mb{ms, b};
            jmidifile_addbyte(x, &mb);
        }
    }

    kivtest::TempTree tree_{"kivmidifile"};
    short folder_ = 0;
    t_jmidifile *x_ = nullptr;
    t_jmidifile *other_ = nullptr;
};

// Format 1, 480 ticks per quarter: a tempo track (120 bpm, then twice as
// fast from tick 960) and a note track on channel 1 with running status.
Bytes two_track_file()
{
    return smf(1, 480,
               {track({{0, tempo(500000)}, {0, {0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08}}, {960, tempo(250000)}}),
                track({{0, {0x90, 0x3C, 0x64}},
                       {480, {0x3C, 0x00}},       // running status: a note-on of velocity 0
                       {0, {0x3E, 0x50}},
                       {960, {0x80, 0x3E, 0x40}}})});
}

TEST_F(Midifile, FormatZeroWithRunningStatusReadsAsEventsInMilliseconds)
{
    put("zero.mid", smf(0, 96,
                        {track({{0, tempo(1000000)},
                                {0, {0xC0, 0x05}},
                                {96, {0x90, 0x40, 0x7F}},
                                {48, {0x40, 0x00}},
                                {0, {0xF0, 0x03, 0x43, 0x12, 0xF7}}})}));
    ASSERT_EQ(jmidifile_read(x_, "zero.mid", folder_), 0);
    EXPECT_EQ(events(x_), (std::vector<Seen>{{0, {0xC0, 0x05}},
                                              {1000, {0x90, 0x40, 0x7F}},
                                              {1500, {0x90, 0x40, 0x00}},
                                              {1500, {0xF0, 0x43, 0x12, 0xF7}}}));
}

// The toolkit takes whatever byte follows a status as its data. Messages
// whose data bytes are status bytes would garble the events after them once
// written (running status would leave a lone status byte), so reading
// leaves them out.
TEST_F(Midifile, DamagedMessagesAreLeftOutOnReading)
{
    put("damaged.mid", smf(0, 480,
                           {track({{0, {0xC3, 0xBF}},
                                   {0, {0xC3, 0xAB}},
                                   {480, {0x90, 0x3C, 0x64}},
                                   {480, {0x90, 0x3C, 0x00}}})}));
    ASSERT_EQ(jmidifile_read(x_, "damaged.mid", folder_), 0);
    const std::vector<Seen> expected{{500, {0x90, 0x3C, 0x64}}, {1000, {0x90, 0x3C, 0x00}}};
    EXPECT_EQ(events(x_), expected);
    ASSERT_EQ(jmidifile_write(x_, "again.mid", folder_, 0), 0);
    ASSERT_EQ(jmidifile_read(x_, "again.mid", folder_), 0);
    EXPECT_EQ(events(x_), expected);
}

TEST_F(Midifile, TempoChangesAreFollowedAndWrittenBackWithoutDrift)
{
    put("two.mid", two_track_file());
    ASSERT_EQ(jmidifile_read(x_, "two.mid", folder_), 0);
    // 960 ticks at 120 bpm are one second; 480 more at 240 bpm a quarter.
    EXPECT_EQ(times(x_), (std::vector<double>{0, 500, 500, 1250}));

    for (t_atom_long keep : {1, 0}) {
        SCOPED_TRACE(keep);
        ASSERT_EQ(jmidifile_write(x_, "out.mid", folder_, keep), 0);
        other_ = jmidifile_new();
        ASSERT_EQ(jmidifile_read(other_, "out.mid", folder_), 0);
        EXPECT_EQ(events(other_), events(x_));
        object_free(other_);
        other_ = nullptr;
    }
    // Kept tracks carry the tempo map: the last note off, 1.25 seconds in,
    // is two quarters at 120 bpm and one at 240 bpm.
    ASSERT_EQ(jmidifile_write(x_, "out.mid", folder_, 1), 0);
    juce::MidiFile file = raw("out.mid");
    EXPECT_EQ(file.getTimeFormat(), 960);
    ASSERT_EQ(file.getNumTracks(), 2);
    const juce::MidiMessageSequence *notes = file.getTrack(1);
    ASSERT_EQ(notes->getNumEvents(), 5);  // four notes and the end of the track
    EXPECT_EQ(notes->getEventTime(3), 2880);
    EXPECT_EQ(file.getTrack(0)->getEventTime(2), 1920);  // the tempo change
}

TEST_F(Midifile, SecondsBecomeTicksAcrossEveryTempoSegment)
{
    juce::MidiMessageSequence tempos;
    tempos.addEvent(juce::MidiMessage::tempoMetaEvent(500000).withTimeStamp(0.0));
    tempos.addEvent(juce::MidiMessage::tempoMetaEvent(250000).withTimeStamp(1.0));
    tempos.addEvent(juce::MidiMessage::tempoMetaEvent(0).withTimeStamp(1.5));  // no tempo: ignored
    tempos.addEvent(juce::MidiMessage::tempoMetaEvent(1000000).withTimeStamp(2.0));
    juce::MidiMessageSequence seq;
    int note = 60;
    // The gaps from 0.5 to 1.25 and from 1.25 to 3 span tempo changes.
    for (double t : {0.0, 0.5, 1.25, 3.0})
        seq.addEvent(juce::MidiMessage::noteOn(1, note++, 0.5f).withTimeStamp(t));
    convertSecondsToTicks(seq, tempos);
    const double expected[] = {0, 960, 2880, 6720};
    ASSERT_EQ(seq.getNumEvents(), 4);
    for (int i = 0; i < seq.getNumEvents(); ++i)
        EXPECT_NEAR(seq.getEventTime(i), expected[i], 1e-6) << i;

    // Without tempo events: 120 bpm, one second is 1920 ticks.
    juce::MidiMessageSequence none, one;
    one.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f).withTimeStamp(1.0));
    convertSecondsToTicks(one, none);
    EXPECT_NEAR(one.getEventTime(0), 1920, 1e-6);
}

TEST_F(Midifile, RecordedEventsAreWrittenAtDefaultTempo)
{
    add(x_, 1000, {0x90, 0x3C, 0x64});
    add(x_, 2000, {0x80, 0x3C, 0x40});
    ASSERT_EQ(jmidifile_write(x_, "rec.mid", folder_, 0), 0);
    juce::MidiFile file = raw("rec.mid");
    EXPECT_EQ(file.getTimeFormat(), 960);
    ASSERT_EQ(file.getNumTracks(), 1);
    EXPECT_EQ(file.getTrack(0)->getEventTime(0), 1920);
    EXPECT_EQ(file.getTrack(0)->getEventTime(1), 3840);
}

TEST_F(Midifile, KeepTracksMergesRecordedEventsByChannel)
{
    put("two.mid", two_track_file());
    ASSERT_EQ(jmidifile_read(x_, "two.mid", folder_), 0);
    add(x_, 250, {0x91, 0x30, 0x10});  // channel 2: no track uses it
    add(x_, 300, {0x90, 0x31, 0x10});  // channel 1: the note track
    add(x_, 400, {0xF0, 0x7E, 0x01, 0xF7});
    ASSERT_EQ(jmidifile_write(x_, "keep.mid", folder_, 1), 0);
    juce::MidiFile file = raw("keep.mid");
    ASSERT_EQ(file.getNumTracks(), 3);
    auto holds = [](const juce::MidiMessageSequence *t, const juce::MidiMessage &m) {
        for (const auto *h : *t)
            if (h->message.getRawDataSize() == m.getRawDataSize() &&
                std::memcmp(h->message.getRawData(), m.getRawData(), static_cast<size_t>(m.getRawDataSize())) == 0)
                return true;
        return false;
    };
    const unsigned char sysex[] = {0xF0, 0x7E, 0x01, 0xF7};
    EXPECT_TRUE(holds(file.getTrack(0), juce::MidiMessage(sysex, 4)));
    EXPECT_TRUE(holds(file.getTrack(1), juce::MidiMessage(0x90, 0x31, 0x10)));
    EXPECT_TRUE(holds(file.getTrack(2), juce::MidiMessage(0x91, 0x30, 0x10)));
    EXPECT_EQ(file.getTrack(2)->getEventTime(0), 480);  // 250 ms at 120 bpm

    // The instance did not change.
    EXPECT_EQ(jmidifile_getnumevents(x_), 7);
}

// A live stream's system reset (0xFF) and a stray end of exclusive (0xF7)
// are messages of their own byte, but in a file 0xFF begins a meta event
// and 0xF7 an escape with a length; an exclusive cut short by a status byte
// has no 0xF7 to end it in a file. Written as they are, they would swallow
// the events after them.
TEST_F(Midifile, BytesAFileCannotHoldAreLeftOutOfWrittenFiles)
{
    add(x_, 0, {0x90, 0x3C, 0x64});
    add(x_, 250, {0xFF});
    add(x_, 250, {0xF7});
    add(x_, 250, {0xF0, 0x01, 0x90, 0xF7});
    add(x_, 500, {0x80, 0x3C, 0x40});
    ASSERT_EQ(jmidifile_getnumevents(x_), 5);
    for (t_atom_long keep : {0, 1}) {
        SCOPED_TRACE(keep);
        ASSERT_EQ(jmidifile_write(x_, "reset.mid", folder_, keep), 0);
        other_ = jmidifile_new();
        ASSERT_EQ(jmidifile_read(other_, "reset.mid", folder_), 0);
        EXPECT_EQ(events(other_), (std::vector<Seen>{{0, {0x90, 0x3C, 0x64}}, {500, {0x80, 0x3C, 0x40}}}));
        object_free(other_);
        other_ = nullptr;
    }
    EXPECT_EQ(jmidifile_getnumevents(x_), 5);  // still there for playing
}

TEST_F(Midifile, AOneTrackFileIsNotKeptForKeepTracks)
{
    put("one.mid", smf(0, 480, {track({{0, {0x90, 0x3C, 0x64}}, {480, {0x80, 0x3C, 0x40}}})}));
    ASSERT_EQ(jmidifile_read(x_, "one.mid", folder_), 0);
    // Nothing recorded: no track at all.
    ASSERT_EQ(jmidifile_write(x_, "k.mid", folder_, 1), 0);
    EXPECT_EQ(raw("k.mid").getNumTracks(), 0);
    // Recorded: only what was recorded.
    add(x_, 10, {0xC3, 0x07});
    ASSERT_EQ(jmidifile_write(x_, "k.mid", folder_, 1), 0);
    juce::MidiFile kept = raw("k.mid");
    ASSERT_EQ(kept.getNumTracks(), 1);
    EXPECT_TRUE(kept.getTrack(0)->getEventPointer(0)->message.isProgramChange());
    // Flag 0: the whole sequence as one track (two notes, the program
    // change and the end of the track).
    ASSERT_EQ(jmidifile_write(x_, "k.mid", folder_, 0), 0);
    juce::MidiFile whole = raw("k.mid");
    ASSERT_EQ(whole.getNumTracks(), 1);
    EXPECT_EQ(whole.getTrack(0)->getNumEvents(), 4);
}

TEST_F(Midifile, ReadFailuresLeaveTheInstanceAlone)
{
    put("two.mid", two_track_file());
    ASSERT_EQ(jmidifile_read(x_, "two.mid", folder_), 0);
    Bytes good = two_track_file();
    Bytes truncated(good.begin(), good.end() - 5);
    Bytes wrongchunk = good;
    wrongchunk[0] = 'X';
    // SMPTE time with 0 ticks per frame gives times that are not numbers.
    Bytes smpte = smf(0, 0xE700, {track({{10, {0x90, 0x3C, 0x64}}})});
    // No ticks per quarter note: ticks would stand as seconds.
    put("division.mid", smf(0, 0, {track({{10, {0x90, 0x3C, 0x64}}})}));
    put("truncated.mid", truncated);
    put("wrong.mid", wrongchunk);
    put("smpte.mid", smpte);
    put("empty.mid", {});
    for (const char *name : {"truncated.mid", "wrong.mid", "smpte.mid", "division.mid", "empty.mid", "missing.mid"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(jmidifile_read(x_, name, folder_), -1);
        EXPECT_EQ(jmidifile_getnumevents(x_), 4);
    }
    EXPECT_EQ(jmidifile_read(x_, nullptr, folder_), -1);
    tree_.make("folder.mid");
    EXPECT_EQ(jmidifile_read(x_, "folder.mid", folder_), -1);
    EXPECT_EQ(jmidifile_getnumevents(x_), 4);
}

TEST_F(Midifile, AWholePathnameWorksWithPathZero)
{
    put("p.mid", two_track_file());
    ASSERT_EQ(jmidifile_read(x_, tree_.path("p.mid").c_str(), 0), 0);
    EXPECT_EQ(jmidifile_getnumevents(x_), 4);
    ASSERT_EQ(jmidifile_write(x_, tree_.path("q.mid").c_str(), 0, 0), 0);
    EXPECT_TRUE(std::filesystem::exists(tree_.path("q.mid")));
}

TEST_F(Midifile, WritingReplacesTheFileWholeAndLeavesNoTemporaryFile)
{
    EXPECT_EQ(jmidifile_write(x_, "none.mid", folder_, 0), -1);  // no sequence yet
    add(x_, 0, {0x90, 0x3C, 0x64});
    EXPECT_EQ(jmidifile_write(x_, nullptr, folder_, 0), -1);
    EXPECT_EQ(jmidifile_write(x_, tree_.path("nofolder/x.mid").c_str(), 0, 0), -1);
    tree_.make("empty");
    EXPECT_EQ(jmidifile_write(x_, "empty", folder_, 0), -1);  // a folder stays a folder
    EXPECT_TRUE(std::filesystem::is_directory(tree_.path("empty")));
    std::filesystem::remove(tree_.path("empty"));

    put("old.mid", Bytes(5000, 0x55));
    ASSERT_EQ(jmidifile_write(x_, "old.mid", folder_, 0), 0);
    EXPECT_LT(std::filesystem::file_size(tree_.path("old.mid")), 100u);
    EXPECT_EQ(raw("old.mid").getNumTracks(), 1);
    int entries = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(tree_.root()))
        entries++;
    EXPECT_EQ(entries, 1);
}

// A delta time has at most 28 bits: 2^28 ticks at 960 a quarter and 120 bpm
// are about 139,810 seconds.
TEST_F(Midifile, TimesBeyondWhatAFileCanCodeRefuseTheWrite)
{
    put("old.mid", Bytes(50, 0x55));
    add(x_, 0, {0x90, 0x3C, 0x64});
    add(x_, 140000e3, {0x80, 0x3C, 0x40});
    for (t_atom_long keep : {0, 1})
        EXPECT_EQ(jmidifile_write(x_, "old.mid", folder_, keep), -1);
    EXPECT_EQ(std::filesystem::file_size(tree_.path("old.mid")), 50u);

    jmidifile_scaleevents(x_, 0.5);
    ASSERT_EQ(jmidifile_write(x_, "old.mid", folder_, 0), 0);
    ASSERT_EQ(jmidifile_read(x_, "old.mid", folder_), 0);
    EXPECT_EQ(times(x_), (std::vector<double>{0, 70000e3}));

    jmidifile_scaleevents(x_, std::nan(""));
    EXPECT_EQ(jmidifile_write(x_, "old.mid", folder_, 0), -1);
}

TEST_F(Midifile, EventsMoveInTime)
{
    put("two.mid", two_track_file());
    t_midifile_event e;
    EXPECT_EQ(jmidifile_delayevents(x_, 10), -1);  // no sequence
    EXPECT_EQ(jmidifile_setinitialdelay(x_, 10), -1);
    EXPECT_EQ(jmidifile_geteventatindex(x_, 0, &e), -1);
    ASSERT_EQ(jmidifile_read(x_, "two.mid", folder_), 0);

    EXPECT_EQ(jmidifile_delayevents(x_, 0), -1);
    EXPECT_EQ(jmidifile_delayevents(x_, -1), -1);  // before time 0
    EXPECT_EQ(jmidifile_delayevents(x_, 100), 0);
    EXPECT_EQ(times(x_), (std::vector<double>{100, 600, 600, 1350}));
    EXPECT_EQ(jmidifile_delayevents(x_, -100), 0);
    EXPECT_EQ(jmidifile_setinitialdelay(x_, -1), -1);
    EXPECT_EQ(jmidifile_setinitialdelay(x_, 250), 0);
    EXPECT_EQ(times(x_), (std::vector<double>{250, 750, 750, 1500}));
    jmidifile_scaleevents(x_, 2);
    EXPECT_EQ(times(x_), (std::vector<double>{500, 1500, 1500, 3000}));

    EXPECT_EQ(jmidifile_geteventatindex(x_, 4, &e), -1);
    EXPECT_EQ(jmidifile_geteventatindex(x_, -1, &e), -1);
    EXPECT_EQ(jmidifile_geteventatindex(x_, 0, nullptr), -1);

    jmidifile_clear(x_);
    EXPECT_EQ(jmidifile_getnumevents(x_), 0);
    EXPECT_EQ(jmidifile_delayevents(x_, 5), 0);  // empty, but there
    EXPECT_EQ(jmidifile_setinitialdelay(x_, 5), 0);
    // The source file went with "clear": keep-tracks writes nothing.
    ASSERT_EQ(jmidifile_write(x_, "c.mid", folder_, 1), 0);
    EXPECT_EQ(raw("c.mid").getNumTracks(), 0);
}

TEST_F(Midifile, TheClassAnswersByName)
{
    jmidifile_initclass();  // again: nothing happens
    put("two.mid", two_track_file());
    t_symbol *nobox = gensym("nobox");
    auto *x = static_cast<t_jmidifile *>(object_new(nobox, gensym("jmidifile")));
    ASSERT_NE(x, nullptr);
    other_ = x;
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(x, gensym("read"), "two.mid",
                                                        reinterpret_cast<void *>(static_cast<t_ptr_int>(folder_)))),
              0);
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(x, gensym("getnumevents"))), 4);
    t_atom rv;
    EXPECT_EQ(object_method_double(x, gensym("setinitialdelay"), 250.0, &rv), 0);
    EXPECT_EQ(object_method_double(x, gensym("scaleevents"), 2.0, &rv), 0);
    t_midifile_event e;
    object_method(x, gensym("getevent"), reinterpret_cast<void *>(static_cast<t_ptr_int>(3)), &e);
    EXPECT_DOUBLE_EQ(e.time, 3000);
    object_method(x, gensym("clear"));
    EXPECT_EQ(jmidifile_getnumevents(x), 0);
}

// Each allocation failing in turn: reading and writing give their
// failure or their answer.
TEST_F(Midifile, EachAllocationFailingGivesTheFailureOrTheAnswer)
{
    put("zero.mid", smf(0, 96, {track({{0, tempo(1000000)}, {0, {0xC0, 0x05}}, {96, {0x90, 0x40, 0x7F}}})}));
    kivtest::each_allocation_failing([&] { jmidifile_read(x_, "zero.mid", folder_); });
    ASSERT_EQ(jmidifile_read(x_, "zero.mid", folder_), 0);
    kivtest::each_allocation_failing([&] { jmidifile_write(x_, "again.mid", folder_, 0); });
    ASSERT_EQ(jmidifile_write(x_, "again.mid", folder_, 0), 0);
    ASSERT_EQ(jmidifile_read(x_, "again.mid", folder_), 0);
    EXPECT_EQ(events(x_), (std::vector<Seen>{{0, {0xC0, 0x05}}, {1000, {0x90, 0x40, 0x7F}}}));
}
}  // namespace
