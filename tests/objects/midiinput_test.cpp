// Incoming MIDI: the input ring (growth, wrapping, its bound, packets that
// must never enter), taking packets out (inline or in a block, stamped when
// taken), the dispatcher's hooks and port state, packets of a port freed
// while they wait, and packets queued from other threads reaching the hooks
// in order.
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "kernel/host.h"
#include "kiv/sysmem.h"
#include "tests/objects/midi_fixture.h"

namespace {

using miditest::Heard;
using miditest::MidiLayer;
using Bytes = std::vector<unsigned char>;

// Both tests' ports come from one call of add_virtual(2). The pointers are borrowed, looked up by
// name after the base SetUp() has run, and the asserts stop a test before it could queue on a null
// port.
class MidiInput : public MidiLayer {
protected:
    void SetUp() override
    {
        MidiLayer::SetUp();
        ASSERT_NE(add_virtual(2), nullptr);
        in1_ = port("Virtual In 1");
        in2_ = port("Virtual In 2");
        ASSERT_NE(in1_, nullptr);
        ASSERT_NE(in2_, nullptr);
    }

    static void queue(t_midiportinfo *p, const Bytes &b, double time = 0, long now = 0)
    {
        // The enqueue call takes the stamp-now flag before the time; queue() takes the time first
        // so that most tests can leave both out or give a time alone.
        sysmidi_enqbigpacket(p, b.data(), static_cast<t_atom_long>(b.size()), now, time);
    }

    // The channel hook's calls alone, as bytes.
    static std::vector<Bytes> channel_calls()
    {
        std::vector<Bytes> out;
        for (const Heard &h : heard())
            if (h.which == 10)
                out.push_back(h.bytes);
        return out;
    }

    static t_atom_long capacity() { return record()->ring.capacity; }

    t_midiportinfo *in1_ = nullptr;
    t_midiportinfo *in2_ = nullptr;
};

// Takes one packet as the poll does, without dispatching it.
struct Taken {
    // The constructor takes one packet and the destructor gives its block back, so bytes() has to
    // be read while the object lives. A temporary such as Taken().result takes one packet and
    // releases it at the end of the full expression. A result of -1 means nothing was taken.
    t_midipacketheader header{};
    t_midipacketdata data{};
    long result = -1;
    Taken() { result = sysmidi_rcvpacket(&header, &data); }
    ~Taken() { sysmem_freeptr(data.big); }
    Bytes bytes() const
    {
        // A non-null big means the payload lies in a block; otherwise it is in the inline array.
        // header.length counts the bytes in both cases.
        const unsigned char *b = data.big ? data.big : data.bytes;
        return Bytes(b, b + header.length);
    }
};

TEST_F(MidiInput, RingGrowsOnlyWhenHeaderAndPayloadDoNotFit)
{
    EXPECT_EQ(capacity(), 8192);
    // A packet costs a 32-byte header plus its payload. 32 + 8159 = 8191, the most that 8192 bytes
    // hold with one byte left unused.
    Bytes fits(8159, 0x11);
    queue(in1_, fits);
    EXPECT_EQ(capacity(), 8192) << "32 + 8159 bytes leave the one unused byte";
    Taken a;
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.bytes(), fits);

    // One byte more makes 32 + 8160 = 8192, which would need the unused byte, so the ring doubles.
    // The first packet was taken out before, so the size of this packet alone forces the growth.
    Bytes doubles(8160, 0x22);
    queue(in1_, doubles);
    EXPECT_EQ(capacity(), 16384);
    Taken b;
    EXPECT_EQ(b.bytes(), doubles);
    EXPECT_EQ(Taken().result, -1);
}

TEST_F(MidiInput, WrappedBytesKeepTheirOrderWhenTheRingGrows)
{
    // Move the positions near the end, then queue packets across the wrap
    // and one that forces a copy of them all.
    Bytes filler(8000, 0);
    queue(in1_, filler);
    Taken drop;
    std::vector<Bytes> queued;
    for (int i = 0; i < 20; ++i) {
        // Each packet has its own length and fill byte, so swapped, cut or shifted packets show up
        // in the comparison.
        Bytes b(10 + i, static_cast<unsigned char>(i));
        b[0] = static_cast<unsigned char>(0x90 | (i & 15));
        queued.push_back(b);
        queue(i % 2 ? in2_ : in1_, b);
    }
    EXPECT_LT(record()->ring.write, record()->ring.read) << "the waiting bytes wrap";
    // 1030 bytes wait and this packet adds 32 + 9000, which makes 10062: too much for 8192, enough
    // room in 16384. The growth has to copy the two pieces of the wrapped bytes back into one
    // sequence.
    Bytes big(9000, 0x7F);
    big[0] = 0xF0;
    queued.push_back(big);
    queue(in1_, big);
    EXPECT_EQ(capacity(), 16384);
    for (size_t i = 0; i < queued.size(); ++i) {
        Taken t;
        ASSERT_EQ(t.result, 0);
        // The || binds tighter than ?:, so the last packet and the even ones are expected from
        // in1_, the odd ones from in2_.
        EXPECT_EQ(t.header.port, i == queued.size() - 1 || i % 2 == 0 ? in1_ : in2_) << i;
        EXPECT_EQ(t.bytes(), queued[i]) << i;
    }
}

TEST_F(MidiInput, SixteenBytesStayInlineSeventeenTakeABlock)
{
    queue(in1_, Bytes(16, 0x40));
    queue(in1_, Bytes(17, 0x41));
    Taken sixteen;
    EXPECT_EQ(sixteen.data.big, nullptr);
    EXPECT_EQ(sixteen.bytes(), Bytes(16, 0x40));
    Taken seventeen;
    ASSERT_NE(seventeen.data.big, nullptr);
    // The block is exactly as long as the payload, without the header or any rounding.
    EXPECT_EQ(sysmem_ptrsize(reinterpret_cast<char *>(seventeen.data.big)), 17);
    EXPECT_EQ(seventeen.bytes(), Bytes(17, 0x41));
}

TEST_F(MidiInput, PacketsThatCouldNotBeHandedOverNeverEnter)
{
    // The copy differs from in1_ in its driver alone, so nothing else can be the reason for its
    // refusal.
    t_midiportinfo orphan = *in1_;
    orphan.driver = nullptr;
    const Bytes note = {0x90, 60, 100};
    say("#SM portenable \"Virtual In 2\" 0");
    EXPECT_EQ(in2_->enabled, 0);
    queue(in2_, note);                              // disabled
    queue(&orphan, note);                           // no driver
    queue(nullptr, note);                           // no port
    sysmidi_enqbigpacket(in1_, note.data(), 0, 0, 0);  // no bytes
    sysmidi_enqbigpacket(in1_, note.data(), -5, 0, 0);
    sysmidi_enqbigpacket(in1_, nullptr, 3, 0, 0);
    // One check covers the six calls above: a single packet let in would make it fail.
    EXPECT_FALSE(sysmidi_haspacket());
    say("#SM portenable \"Virtual In 2\" 1");
    // The same note on the same port now enters, which shows that the enabled state kept it out
    // before.
    queue(in2_, note);
    EXPECT_TRUE(sysmidi_haspacket());
}

TEST_F(MidiInput, StampNowTakesTheSchedulersTimeWhenTakenOut)
{
    // The first packet asks to be stamped when taken out, so its 5.0 is ignored; the second brings
    // its own time, which stands.
    queue(in1_, {0x90, 1, 2}, 5.0, 1);
    queue(in1_, {0x90, 3, 4}, 4999.0, 0);
    drain(5000.0);
    // Each note reaches the raw, mapping and channel hooks, so two packets give six calls, and the
    // second packet's calls start at index 3.
    ASSERT_EQ(heard().size(), 6u);
    EXPECT_EQ(heard()[0].time, 5000.0) << "stamped when taken out";
    EXPECT_EQ(heard()[3].time, 4999.0) << "the driver's own stamp";
    queue(in1_, {0x90, 1, 2}, 5.0, 1);
    // The call is made directly here because its arguments are under test. Three bytes stay
    // inline, so there is no block to free.
    t_midipacketheader header;
    t_midipacketdata data;
    ASSERT_EQ(sysmidi_rcvpacket(&header, &data), 0);
    EXPECT_EQ(header.flags, 0x80);
    EXPECT_EQ(sysmidi_rcvpacket(nullptr, &data), -1);
    EXPECT_EQ(sysmidi_rcvpacket(&header, &data), -1) << "empty";
}

TEST_F(MidiInput, StalePacketsRunAtThePollTime)
{
    struct Case {
        double stamp;
        double T;
        double ran;
    };
    // A stamp holds up to 1000 behind the poll time: 4000 at 5000 is exactly 1000 late and stays,
    // 3999 is 1001 late and becomes 5000. A stamp that is not a number also becomes the poll time,
    // while one in the future, 9000 at 700, is kept.
    const Case cases[] = {{5000.0, 5500.0, 5000.0}, {3999.0, 5000.0, 5000.0}, {4000.0, 5000.0, 4000.0},
                          {std::nan(""), 700.0, 700.0}, {9000.0, 700.0, 9000.0}};
    for (const Case &c : cases) {
        forget();
        queue(in1_, {0xB0, 7, 99}, c.stamp);
        drain(c.T);
        ASSERT_FALSE(heard().empty());
        EXPECT_EQ(heard()[0].time, c.ran) << c.stamp << " at " << c.T;
    }
}

// What the hooks see of a sequence of packets on one port (channel offset
// 16): raw kinds 1 to 3, channel (10) and mapping (20) calls, the state
// (the whole packet goes to the raw hook before its status is taken).
TEST_F(MidiInput, DispatchTable)
{
    struct Case {
        const char *what;
        std::vector<Bytes> packets;
        std::vector<Heard> expected;  // port filled in below
    };
    // The port stays null here and is filled in before the comparison, which keeps the table
    // short.
    auto h = [](long which, Bytes b, t_atom_long kind, t_atom_long channel) {
        return Heard{which, nullptr, std::move(b), kind, channel, 0};
    };
    // Each row shows the order raw, mapping, channel, then hook 3 while a system-exclusive message
    // is open. The kind is the status's upper digit less 8, so 0x92 gives 1, and its lower digit
    // plus the offset 16 gives channel 18. The raw call still shows the state left by the previous
    // packet, 0 and 0 at first. A lone 0xF7 is treated likewise: kind 7, channel 16 + 7 = 23.
    const Case cases[] = {
        {"note on",
         {{0x92, 60, 100}},
         {h(2, {0x92, 60, 100}, 0, 0), h(20, {60, 100}, 1, 18), h(10, {60, 100}, 1, 18)}},
        {"running status continues the last status",
         {{0xB0, 7, 1}, {7, 2}},
         {h(2, {0xB0, 7, 1}, 0, 0), h(20, {7, 1}, 3, 16), h(10, {7, 1}, 3, 16), h(2, {7, 2}, 3, 16),
          h(20, {7, 2}, 3, 16), h(10, {7, 2}, 3, 16)}},
        {"real-time byte alone, state kept",
         {{0xF8, 1, 2}},
         {h(1, {0xF8}, 0, 0)}},
        {"a lone status byte offers no channel message",
         {{0x90}},
         {h(2, {0x90}, 0, 0)}},
        {"program change needs one data byte",
         {{0xC5, 9}},
         {h(2, {0xC5, 9}, 0, 0), h(20, {9}, 4, 21), h(10, {9}, 4, 21)}},
        {"system exclusive across packets",
         {{0xF0, 1, 2}, {3, 4}, {5, 0xF7}, {0x80, 1, 2}},
         {h(2, {0xF0, 1, 2}, 0, 0), h(20, {0xF0, 1, 2}, 7, 16), h(10, {0xF0, 1, 2}, 7, 16),
          h(3, {0xF0, 1, 2}, 7, 16), h(2, {3, 4}, 7, 16), h(20, {3, 4}, 7, 16), h(10, {3, 4}, 7, 16),
          h(3, {3, 4}, 7, 16), h(2, {5, 0xF7}, 7, 16), h(20, {5, 0xF7}, 7, 16), h(10, {5, 0xF7}, 7, 16),
          h(3, {5, 0xF7}, 7, 16), h(2, {0x80, 1, 2}, 7, 16), h(20, {1, 2}, 0, 16), h(10, {1, 2}, 0, 16)}},
        {"a channel status inside system exclusive reads no further than the packet",
         {{0xF0, 1}, {0x90, 1, 2}, {0xF7}},
         {h(2, {0xF0, 1}, 0, 0), h(20, {0xF0, 1}, 7, 16), h(10, {0xF0, 1}, 7, 16), h(3, {0xF0, 1}, 7, 16),
          h(2, {0x90, 1, 2}, 7, 16), h(20, {1, 2}, 1, 16), h(10, {1, 2}, 1, 16), h(3, {1, 2}, 1, 16),
          h(2, {0xF7}, 1, 16), h(20, {0xF7}, 7, 23), h(10, {0xF7}, 7, 23), h(3, {0xF7}, 7, 23)}},
    };
    in1_->chanoffset = 16;
    for (const Case &c : cases) {
        // Running status and the system-exclusive flag live in the port and would carry over from
        // one row to the next, so each row starts from zero.
        in1_->statuskind = in1_->channel = in1_->insysex = 0;
        forget();
        for (const Bytes &b : c.packets)
            queue(in1_, b);
        // The packets carry stamp 0, and 100 is less than 1000 late, so the stamp is kept.
        drain(100);
        std::vector<Heard> expected = c.expected;
        for (Heard &e : expected)
            e.port = in1_;
        EXPECT_EQ(heard(), expected) << c.what;
        // Rows that open a system-exclusive message also end it with 0xF7, so the flag has to be
        // clear after every row.
        EXPECT_EQ(in1_->insysex, 0) << c.what;
    }
}

TEST_F(MidiInput, PluginHostEntryHasNoMappingAndIsBound)
{
    Bytes note = {0x91, 1, 2};
    // The symbol holds the function as an object pointer, so it is cast back to the function's
    // exact signature. The assert compares it with the real function before it is called.
    auto *bound = reinterpret_cast<void (*)(t_midiportinfo *, unsigned char *, long, t_object *, double)>(
        reinterpret_cast<void *>(gensym("sched_midipacket_scheduler")->s_thing));
    ASSERT_EQ(bound, sched_midipacket_scheduler);
    bound(in1_, note.data(), 3, nullptr, 12.0);
    std::vector<long> which;
    for (const Heard &h : heard())
        which.push_back(h.which);
    // The raw and channel hooks are called, but not the mapping hook (20) that a drained packet
    // also reaches.
    EXPECT_EQ(which, (std::vector<long>{2, 10}));
    forget();
    // No bytes, no port and no data each have to return without calling a hook.
    sched_midipacket_scheduler(in1_, note.data(), 0, nullptr, 0);
    sched_midipacket_scheduler(nullptr, note.data(), 3, nullptr, 0);
    sched_midipacket_scheduler(in1_, nullptr, 3, nullptr, 0);
    EXPECT_TRUE(heard().empty());
}

TEST_F(MidiInput, PacketsOfADeletedPortAreDroppedAndTheRestStillArrive)
{
    say("#SM createinport Gone virtual");
    t_midiportinfo *gone = port("Gone");
    ASSERT_NE(gone, nullptr);
    // The deleted port's packets lie before and after one of in1_'s, and one is longer than the 16
    // inline bytes. Skipping them must leave the reading position exactly at the next header.
    queue(gone, Bytes(40, 0x05));
    queue(in1_, {0x90, 1, 1});
    queue(gone, {0x90, 2, 2});
    queue(in2_, Bytes(30, 0x06));
    // From here on gone points to a freed port and must not be used; the four packets are still
    // waiting.
    say("#SM deleteinport Gone");
    EXPECT_EQ(port("Gone"), nullptr);
    drain(10);
    // The raw hook is called once for each of these packets, so its calls alone show which packets
    // arrived.
    std::vector<std::pair<t_midiportinfo *, Bytes>> raw;
    for (const Heard &h : heard())
        if (h.which == 2)
            raw.emplace_back(h.port, h.bytes);
    EXPECT_EQ(raw, (std::vector<std::pair<t_midiportinfo *, Bytes>>{{in1_, {0x90, 1, 1}}, {in2_, Bytes(30, 0x06)}}));
}

TEST_F(MidiInput, AFloodStopsAtEightMegabytes)
{
    g_kiv_debug = 1;
    Bytes block(1 << 20, 0x01);
    // Each block takes 1048576 + 32 bytes. Seven need 7340256; an eighth would bring it to
    // 8388864, over the bound of 8388608. The eighth and ninth are therefore dropped, which gives
    // the two equal messages below.
    for (int i = 0; i < 9; ++i)
        queue(in1_, block);
    // This payload alone equals the bound, so with its header it could not fit even in an empty
    // ring.
    queue(in1_, Bytes(8 << 20, 0x02));
    g_kiv_debug = 0;
    EXPECT_EQ(capacity(), 8 << 20);
    auto texts = posts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "MIDI input queue full: 1048576 bytes dropped"), 2);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "MIDI input queue full: 8388608 bytes dropped"), 1);
    long taken = 0;
    // Each temporary frees its block of one megabyte before the next packet is taken.
    while (Taken().result == 0)
        ++taken;
    EXPECT_EQ(taken, 7);
}

// Bytes sent one to three at a time out of "Virtual Out 1" come back into
// "Virtual In 1" as complete messages; every call reached the driver.
TEST_F(MidiInput, VirtualOutputLoopsBackCompleteMessages)
{
    t_midiportinfo *out1 = port("Virtual Out 1", 0);
    ASSERT_NE(out1, nullptr);
    // The real-time bytes 0xF8 and 0xFE fall inside other messages and come out first, without
    // breaking them. 61, 0 and the lone 6 have no status of their own and come back with 0x90 and
    // 0xC2 put in front.
    const long stream[] = {0x90, 60, 0xF8, 100, 61, 0, 0xF0, 1, 2, 0xFE, 3, 0xF7, 0xC2, 5, 6, 0xF2, 1, 2};
    for (long b : stream)
        sysmidi_sendbytes(out1, 1, b, 0, 0);
    sysmidi_sendbytes(out1, 3, 0xE0, 1, 64);
    // The driver gets the 18 single bytes and the one call of three bytes as they were sent; they
    // are joined to messages on the way back in.
    ASSERT_EQ(sent().size(), std::size(stream) + 1);
    for (size_t i = 0; i < std::size(stream); ++i)
        EXPECT_EQ(sent()[i].bytes[0], stream[i]);
    EXPECT_EQ(sent().back().count, 3);
    drain(0);
    std::vector<Bytes> raw;
    for (const Heard &h : heard())
        if (h.which <= 2) {
            EXPECT_EQ(h.port, in1_);
            raw.push_back(h.bytes);
        }
    EXPECT_EQ(raw, (std::vector<Bytes>{{0xF8}, {0x90, 60, 100}, {0x90, 61, 0}, {0xFE}, {0xF0, 1, 2, 3, 0xF7},
                                       {0xC2, 5}, {0xC2, 6}, {0xF2, 1, 2}, {0xE0, 1, 64}}));
}

// Drivers' threads queue while the main thread polls: every packet arrives
// once, in the order of each thread's queueing. Run many times.
TEST_F(MidiInput, PacketsFromOtherThreadsReachTheHooksInOrder)
{
    constexpr int kPerThread = 3000;
    for (int round = 0; round < 20; ++round) {
        forget();
        std::atomic<int> done{0};
        auto driver = [&](t_midiportinfo *p) {
            for (int i = 0; i < kPerThread; ++i) {
                // The packet's number is split into two seven-bit data bytes: 300 becomes 2 and
                // 44. The largest, 2999, gives 23 and 55, so neither byte can look like a status.
                Bytes b = {0x90, static_cast<unsigned char>(i >> 7), static_cast<unsigned char>(i & 127)};
                queue(p, b);
            }
            done.fetch_add(1);
        };
        std::thread a(driver, in1_), b(driver, in2_);
        // done is read before the ring. Once both threads have finished nothing more can be
        // queued, so an empty ring is final; in the other order a last packet could slip in
        // between the two checks.
        while (done.load() < 2 || sysmidi_haspacket())
            kivtest::poll_at(1.0);
        // The threads are joined before the asserts, since a failing ASSERT returns, and
        // destroying a thread that is still joinable ends the program.
        a.join();
        b.join();
        std::vector<int> next = {0, 0};
        long count = 0;
        for (const Heard &h : heard()) {
            if (h.which != 2)
                continue;
            int which = h.port == in1_ ? 0 : 1;
            // Order is checked for each port by itself, as the two threads may interleave in any
            // way. A lost, repeated or swapped packet breaks the sequence, and the count below
            // catches packets lost at the end.
            ASSERT_EQ((h.bytes[1] << 7) | h.bytes[2], next[which]) << "round " << round;
            ++next[which];
            ++count;
        }
        EXPECT_EQ(count, 2 * kPerThread);
    }
}

TEST_F(MidiInput, DebugSwitchReportsTakenPackets)
{
    g_kiv_debug = 1;
    queue(in1_, {0x90, 1, 2});
    { Taken t; }
    g_kiv_debug = 0;
    char expected[64];
    // The port is printed as its address in decimal, so the expected text has to be built at run
    // time.
    std::snprintf(expected, sizeof expected, "got data 3 bytes port %ld",
                  static_cast<long>(reinterpret_cast<t_ptr_int>(in1_)));
    EXPECT_EQ(posts().back(), expected);
}

}  // namespace
