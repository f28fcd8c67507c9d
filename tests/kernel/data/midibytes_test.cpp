// The byte assembler of MIDI files: which byte completes a message and what
// it returns, system exclusives kept byte for byte, real-time bytes between
// the bytes of other messages, running status, the exact system-log texts,
// recovery from stray bytes, and a buffer that grows (or cannot).
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kiv/midifile.h"
#include "kiv/object.h"
#include "tests/support/syslog_capture.h"

namespace {

using Bytes = std::vector<unsigned char>;

class MidiBytes : public testing::Test {
protected:
    void SetUp() override { x_ = jmidifile_new(); }
    void TearDown() override
    {
        sysmem_test_failnth(0);
        object_free(x_);
    }

    // What each byte returned.
    std::vector<t_atom_long> feed(double ms, std::initializer_list<unsigned char> bytes)
    {
        std::vector<t_atom_long> out;
        for (unsigned char b : bytes) {
            t_midifile_byte mb{ms, b};
            out.push_back(jmidifile_addbyte(x_, &mb));
        }
        return out;
    }

    std::vector<Bytes> messages()
    {
        std::vector<Bytes> out;
        t_midifile_event e;
        for (t_atom_long i = 0; i < jmidifile_getnumevents(x_); ++i) {
            jmidifile_geteventatindex(x_, i, &e);
            out.emplace_back(e.bytes, e.bytes + e.size);
        }
        return out;
    }

    t_jmidifile *x_ = nullptr;
};

using Returns = std::vector<t_atom_long>;

TEST_F(MidiBytes, ChannelMessagesCompleteAtTheirLength)
{
    kivtest::SyslogCapture log;
    EXPECT_EQ(feed(1000, {0x90, 0x3C, 0x64}), (Returns{0, 0, 3}));
    EXPECT_EQ(feed(1500, {0xC2, 0x05}), (Returns{0, 2}));
    EXPECT_EQ(feed(1600, {0xE0, 0x00, 0x40}), (Returns{0, 0, 3}));
    EXPECT_EQ(messages(), (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0xC2, 0x05}, {0xE0, 0x00, 0x40}}));
    t_midifile_event e;
    ASSERT_EQ(jmidifile_geteventatindex(x_, 0, &e), 0);
    EXPECT_DOUBLE_EQ(e.time, 1000);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(MidiBytes, SystemExclusivesAreKeptByteForByte)
{
    EXPECT_EQ(feed(5, {0xF0, 0x43, 0x12, 0x00, 0x01}), (Returns{0, 0, 0, 0, 0}));
    EXPECT_EQ(feed(5, {0xF7}), (Returns{6}));
    // Long enough to grow the buffer several times.
    std::vector<t_atom_long> returns;
    t_midifile_byte b{9, 0xF0};
    returns.push_back(jmidifile_addbyte(x_, &b));
    Bytes long_sysex{0xF0};
    for (int i = 0; i < 1000; ++i) {
        b.byte = static_cast<unsigned char>(i & 0x7F);
        long_sysex.push_back(b.byte);
        EXPECT_EQ(jmidifile_addbyte(x_, &b), 0);
    }
    b.byte = 0xF7;
    long_sysex.push_back(0xF7);
    EXPECT_EQ(jmidifile_addbyte(x_, &b), 1002);
    EXPECT_EQ(messages(), (std::vector<Bytes>{{0xF0, 0x43, 0x12, 0x00, 0x01, 0xF7}, long_sysex}));
}

TEST_F(MidiBytes, SystemBytesCompleteAtOnceAndOddOnesAreReported)
{
    kivtest::SyslogCapture log;
    EXPECT_EQ(feed(0, {0xF8}), (Returns{1}));
    // An end of exclusive without a start: reported, then a message.
    EXPECT_EQ(feed(0, {0xF7}), (Returns{1}));
    EXPECT_TRUE(log.contains("jmidifile_addbytes: end sysex without start"));
    // A data byte under a system status makes no message.
    log.clear();
    EXPECT_EQ(feed(0, {0x10}), (Returns{0}));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"jmidifile_addbytes: only used -1 bytes from 1. MIDI stream probably corrupt.\n"});
    // System common messages with data wait for it.
    log.clear();
    EXPECT_EQ(feed(0, {0xF2, 0x10, 0x20}), (Returns{0, 0, 3}));
    EXPECT_EQ(feed(0, {0xF1, 0x31}), (Returns{0, 2}));
    EXPECT_EQ(feed(0, {0xF3, 0x05}), (Returns{0, 2}));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(messages(), (std::vector<Bytes>{{0xF8}, {0xF7}, {0xF2, 0x10, 0x20}, {0xF1, 0x31}, {0xF3, 0x05}}));
}

TEST_F(MidiBytes, RealTimeBytesBetweenTheBytesOfAMessageLeaveItWhole)
{
    kivtest::SyslogCapture log;
    EXPECT_EQ(feed(0, {0x90, 0x3C, 0xF8, 0x64}), (Returns{0, 0, 1, 3}));
    EXPECT_EQ(feed(0, {0xF0, 0x01, 0xFA, 0x02, 0xF7}), (Returns{0, 0, 1, 0, 4}));
    EXPECT_EQ(feed(0, {0xC1, 0xFC, 0x05}), (Returns{0, 1, 2}));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(messages(), (std::vector<Bytes>{
                              {0xF8}, {0x90, 0x3C, 0x64}, {0xFA}, {0xF0, 0x01, 0x02, 0xF7}, {0xFC}, {0xC1, 0x05}}));
}

TEST_F(MidiBytes, RunningStatusLosesTheByteThatDoesNotFit)
{
    kivtest::SyslogCapture log;
    feed(0, {0x90, 0x3C, 0x64});
    EXPECT_EQ(feed(10, {0x3E, 0x50, 0x40}), (Returns{0, 0, 2}));
    EXPECT_TRUE(log.contains("jmidifile_addbytes: only used 2 bytes from 3. MIDI stream probably corrupt.\n"));
    EXPECT_EQ(messages(), (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x50}}));
}

TEST_F(MidiBytes, StrayBytesAreDroppedAndTheStreamGoesOn)
{
    kivtest::SyslogCapture log;
    // Data bytes before any status.
    EXPECT_EQ(feed(0, {0x3C, 0x3C, 0x3C, 0x3C}), (Returns{0, 0, 0, 0}));
    EXPECT_EQ(log.lines(), std::vector<std::string>(4, "unknown status byte 0\n"));
    EXPECT_EQ(feed(0, {0x90, 0x3C, 0x64}), (Returns{0, 0, 3}));
    // An unfinished message interrupted by a new status byte.
    log.clear();
    EXPECT_EQ(feed(0, {0x90, 0x3D}), (Returns{0, 0}));
    EXPECT_EQ(feed(0, {0x80, 0x3C, 0x40}), (Returns{0, 0, 3}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"jmidifile_addbytes: status byte should be first"});
    EXPECT_EQ(messages(), (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x40}}));
}

TEST_F(MidiBytes, AnAllocationFailureDropsOnlyTheBytesOfThatMoment)
{
    // The expected answer is made first: the hook fails C++ allocations
    // too, and the byte's own allocation is the one meant to fail.
    Returns dropped{0};
    sysmem_test_failnth(1);
    Returns got = feed(0, {0x90});
    EXPECT_EQ(got, dropped);
    EXPECT_EQ(feed(0, {0x90, 0x3C, 0x64}), (Returns{0, 0, 3}));
    // Growth failing in the middle of a system exclusive.
    t_midifile_byte b{0, 0xF0};
    jmidifile_addbyte(x_, &b);
    b.byte = 0x01;
    for (int i = 0; i < 62; ++i)
        jmidifile_addbyte(x_, &b);
    sysmem_test_failnth(1);
    EXPECT_EQ(jmidifile_addbyte(x_, &b), 0);
    // The exclusive is lost; what remains of it is stray data.
    kivtest::SyslogCapture log;
    EXPECT_EQ(feed(0, {0x02, 0xF7}), (Returns{0, 1}));
    EXPECT_TRUE(log.contains("unknown status byte 0\n"));
    EXPECT_TRUE(log.contains("jmidifile_addbytes: end sysex without start"));
    EXPECT_EQ(feed(0, {0xC0, 0x01}), (Returns{0, 2}));
    EXPECT_EQ(messages(), (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0xF7}, {0xC0, 0x01}}));
    EXPECT_EQ(jmidifile_addbyte(x_, nullptr), 0);
    EXPECT_EQ(jmidifile_addbyte(nullptr, &b), 0);
}

}  // namespace
