// The sample ring: its space and position formulas, the pulls between the
// two tails, the head's frame moves, copies that must not leave the ring,
// and chunk sizes that keep whole frames.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "externals/common/aq.h"

namespace {

// Each test builds a ring through make_ring, sets head and tails straight into its atomics with
// place, makes one or a few calls and compares the positions, spaces or bytes left behind. Head,
// tail and tail_rev are byte offsets into the ring, and the head alone may be fractional.
// Successive calls in a test share one ring, so later expectations depend on the state earlier
// calls left unless place resets it. Ring owns the memory and hands it back through aq_free when
// the test's scope ends. The last two tests need no ring and check pure size arithmetic.
struct RingDeleter {
    void operator()(aq *x) const { aq_free(x); }
};
using Ring = std::unique_ptr<aq, RingDeleter>;

// EXPECT is used because ASSERT returns without a value and so can't stand in a function that
// returns a Ring.
Ring make_ring(long size, long reserve = 0)
{
    Ring x(aq_new(size, reserve));
    EXPECT_NE(x, nullptr);
    return x;
}

// Writes the three positions as given, with no wrapping and no pull between the tails, so a test
// can start from a state the move functions might not reach in one step. Leaving out rev puts the
// reverse tail at 0.
void place(aq *x, double head, int32_t tail, int32_t rev = 0)
{
    x->head.store(head);
    x->tail.store(tail);
    x->tail_rev.store(rev);
}

TEST(Aq, NewRingsAndRefusals)
{
    Ring x = make_ring(100, 10);
    EXPECT_EQ(aq_spacetowrite(x.get()), 90);
    EXPECT_EQ(aq_spacetoread(x.get()), 0);
    EXPECT_EQ(std::vector<char>(x->buffer, x->buffer + 100), std::vector<char>(100, 0));
    EXPECT_EQ(aq_new(0, 0), nullptr);
    EXPECT_EQ(aq_new(-5, 0), nullptr);
    EXPECT_EQ(aq_new(100, -1), nullptr);
    // One byte past INT32_MAX is refused, which fits the tails being 32-bit offsets.
    EXPECT_EQ(aq_new(long{INT32_MAX} + 1, 0), nullptr);
    // Nothing is compared here; returning at all is the check.
    aq_free(nullptr);
}

TEST(Aq, SpacesAndPointersFollowTheFormulas)
{
    Ring x = make_ring(100);
    char *p = nullptr;
    place(x.get(), 10, 90);
    EXPECT_EQ(aq_gethead(x.get(), &p), 80);
    EXPECT_EQ(p, x->buffer + 10);
    // The 80 bytes from 10 up to 90 are readable, and 100 - 80 leaves 20.
    EXPECT_EQ(aq_spacetowrite(x.get()), 20);
    EXPECT_EQ(aq_gettail(x.get(), &p), 10) << "cut at the ring's end";
    EXPECT_EQ(p, x->buffer + 90);

    place(x.get(), 90, 10);
    EXPECT_EQ(aq_gethead(x.get(), &p), 10) << "up to the ring's end";
    // The data wraps: 10 bytes before the ring's end and 10 from its start, of which aq_gethead
    // offers just the first run.
    EXPECT_EQ(aq_spacetoread(x.get()), 20);
    EXPECT_EQ(aq_spacetowrite(x.get()), 80);

    // A fractional head: comparisons in double, results truncated.
    place(x.get(), 10.5, 20);
    // 20 - 10.5 is 9.5, cut to 9, while the pointer below uses the head cut to 10.
    EXPECT_EQ(aq_spacetoread(x.get()), 9);
    EXPECT_EQ(aq_gethead(x.get(), &p), 9);
    EXPECT_EQ(p, x->buffer + 10);

    // The reserve can make the write space negative.
    Ring r = make_ring(100, 30);
    place(r.get(), 20, 0);
    // The head is 20 bytes ahead of the tail, and 20 - 30 gives -10, so callers must expect values
    // below zero.
    EXPECT_EQ(aq_spacetowrite(r.get()), -10);

    // The reverse side.
    place(x.get(), 10, 0, 60);
    EXPECT_EQ(aq_spacetowrite_rev(x.get()), 50);
    EXPECT_EQ(aq_spacetoread_rev(x.get()), 50);
    EXPECT_EQ(aq_gettail_rev(x.get(), &p), 50);
    EXPECT_EQ(p, x->buffer + 60);
    place(x.get(), 50, 0, 30);
    // The reverse tail is below the head, so the distance wraps: 30 - 50 + 100.
    EXPECT_EQ(aq_spacetowrite_rev(x.get()), 80);
    EXPECT_EQ(aq_gettail_rev(x.get(), &p), 30) << "no more than the bytes below it";
}

TEST(Aq, TailsWrapAndPullEachOther)
{
    Ring x = make_ring(100);
    place(x.get(), 0, 0, 30);
    aq_incrtail(x.get(), 50);
    EXPECT_EQ(x->tail.load(), 50);
    EXPECT_EQ(x->tail_rev.load(), 50) << "a reverse tail the writer passed follows it";
    place(x.get(), 0, 0, 60);
    aq_incrtail(x.get(), 50);
    EXPECT_EQ(x->tail_rev.load(), 60);
    place(x.get(), 20, 90, 10);
    // 90 + 30 wraps to 20, exactly on the head. The reverse tail at 10 lies just before the head
    // and is left alone.
    aq_incrtail(x.get(), 30);
    EXPECT_EQ(x->tail.load(), 20);
    EXPECT_EQ(x->tail_rev.load(), 10) << "strictly after the head only";
    place(x.get(), 50, 90, 95);
    // 90 + 20 wraps to 10. Counted on from the head at 50, the reverse tail at 95 comes before the
    // new tail at 110, so it is pulled to 10.
    aq_incrtail(x.get(), 20);
    EXPECT_EQ(x->tail.load(), 10);
    EXPECT_EQ(x->tail_rev.load(), 10) << "the pull works across the ring's end";

    place(x.get(), 20, 95, 5);
    // 5 - 15 is -10, and adding 100 gives 90. The reverse tail thus runs from 1 to size, where the
    // forward tail runs from 0 to size - 1.
    aq_incrtail_rev(x.get(), 15);
    EXPECT_EQ(x->tail_rev.load(), 90) << "a result of 0 or less gets size added";
    EXPECT_EQ(x->tail.load(), 90) << "a tail between the new reverse tail and the head follows it";
    place(x.get(), 20, 50, 10);
    aq_incrtail_rev(x.get(), 10);
    EXPECT_EQ(x->tail_rev.load(), 100) << "0 becomes size";
    EXPECT_EQ(x->tail.load(), 50);

    // Moves of a ring or more wrap as often as they must.
    place(x.get(), 0, 10, 50);
    aq_incrtail(x.get(), 250);
    EXPECT_EQ(x->tail.load(), 60);
    place(x.get(), 0, 0, 50);
    // 50 - 250 is -200; adding 100 until the result is above 0 passes through -100 and 0 and ends
    // at 100.
    aq_incrtail_rev(x.get(), 250);
    EXPECT_EQ(x->tail_rev.load(), 100);
}

TEST(Aq, HeadMovesWrap)
{
    Ring x = make_ring(100);
    place(x.get(), 90, 0);
    aq_incrhead(x.get(), 30);
    EXPECT_EQ(x->head.load(), 20);
    aq_incrhead(x.get(), 2.5);
    EXPECT_EQ(x->head.load(), 22.5);
    // 22.5 + 480 is 502.5, so five ring lengths come off and the fraction survives.
    aq_incrhead(x.get(), 480);
    EXPECT_EQ(x->head.load(), 2.5);
    aq_incrhead(x.get(), -3);
    EXPECT_EQ(x->head.load(), 99.5);
}

// One move and its outcome: head and head_after are byte positions, n times rate is the distance
// in frames, and frames is the whole number returned. The phase is stored in the head as a
// fraction of one sample's bytes, so 1.5 frames from 0 give 4 + 0.5 x 2 = 5.
struct FrameMove {
    double head;
    int32_t tail;
    long n;
    double rate;
    double head_after;
    long frames;
};

TEST(Aq, HeadMovesByFramesKeepingThePhase)
{
    // Frames of 2 channels of 2 bytes (4 bytes) in a ring of 1,000.
    const FrameMove cases[] = {
        {0, 500, 10, 1, 40, 10},
        {0, 500, 3, 0.5, 5, 1},       // a frame and half a sample
        {5, 500, 3, 0.5, 10, 1},      // the phase reaches 1 and stays
        {10, 500, 1, 0, 8, 0},        // inside a frame's second sample: to the nearest boundary
        {11, 500, 1, 0, 12, 0},       // past the frame's middle: the next one
        {40, 500, 2, -1, 32, -2},     // backwards
        {4, 500, 3, -1, 992, -3},     // backwards across the start
        {996, 500, 2, 1, 4, 2},       // forwards across the end
        {0, 42, 10, 1, 42, 10},       // within a frame of the tail: the tail
        {0, 500, 3, 1.25, 13.5, 3},   // 3.75 frames: 3 and the phase .75
    };
    for (const FrameMove &c : cases) {
        Ring x = make_ring(1000);
        place(x.get(), c.head, c.tail);
        EXPECT_EQ(aq_incrhead_ex(x.get(), c.n, 2, 2, c.rate), c.frames) << c.head << " " << c.rate;
        EXPECT_DOUBLE_EQ(x->head.load(), c.head_after) << c.head << " " << c.rate;
    }
    Ring x = make_ring(1000);
    place(x.get(), 12, 500);
    EXPECT_EQ(aq_incrhead_ex(x.get(), 10, 0, 2, 1), 0);
    EXPECT_EQ(aq_incrhead_ex(x.get(), 10, 2, 0, 1), 0);
    // A distance far beyond any integer must be refused before it is converted.
    EXPECT_EQ(aq_incrhead_ex(x.get(), 1, 2, 2, 1e300), 0);
    EXPECT_EQ(x->head.load(), 12) << "refused moves change nothing";
}

TEST(Aq, CopiesOutsideTheRingChangeNothing)
{
    const char src[300] = {1, 2, 3};
    struct Copy {
        long n;
        long p;
    };
    // Covers negative lengths and positions, a copy running past the end (95 + 10), an empty copy
    // at the end, and sums of length and position that would overflow a long if added first.
    const Copy refused[] = {{-1, 0}, {10, -1}, {10, 95}, {0, 100}, {200, 0}, {1, LONG_MAX}, {LONG_MAX, 1}};
    for (const Copy &c : refused) {
        Ring x = make_ring(100);
        // Three different positions, so a change to any one of them shows.
        place(x.get(), 7, 9, 11);
        aq_copyfrom(x.get(), src, c.n, c.p);
        aq_copyfrom_rev(x.get(), src, c.n, c.p);
        EXPECT_EQ(x->head.load(), 7) << c.n << " at " << c.p;
        EXPECT_EQ(x->tail.load(), 9) << c.n << " at " << c.p;
        EXPECT_EQ(x->tail_rev.load(), 11) << c.n << " at " << c.p;
        EXPECT_EQ(std::vector<char>(x->buffer, x->buffer + 100), std::vector<char>(100, 0));
    }
    Ring x = make_ring(100);
    aq_copyfrom(x.get(), nullptr, 5, 0);
    EXPECT_EQ(x->tail.load(), 0) << "no source, no copy";
}

TEST(Aq, CopiesFillForwardAndDownward)
{
    const char src[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Ring x = make_ring(100);
    place(x.get(), 50, 60, 40);
    // The copy sets the head to its start and the tail to its end. The reverse tail at 40 is
    // outside 20 to 30 and stays.
    aq_copyfrom(x.get(), src, 10, 20);
    EXPECT_EQ(x->head.load(), 20);
    EXPECT_EQ(x->tail.load(), 30);
    EXPECT_EQ(x->tail_rev.load(), 40);
    EXPECT_EQ(std::memcmp(x->buffer + 20, src, 10), 0);
    aq_copyfrom(x.get(), src, 10, 90);
    EXPECT_EQ(x->tail.load(), 0) << "a copy up to the end leaves the tail at 0";

    place(x.get(), 0, 55, 0);
    // Here the head goes to the copy's end and the reverse tail to its start, the mirror of the
    // forward copy.
    aq_copyfrom_rev(x.get(), src, 10, 50);
    EXPECT_EQ(x->head.load(), 60);
    EXPECT_EQ(x->tail_rev.load(), 50);
    EXPECT_EQ(x->tail.load(), 50) << "a tail between the reverse tail and the head follows it";
    EXPECT_EQ(std::memcmp(x->buffer + 50, src, 10), 0);
    aq_copyfrom_rev(x.get(), src, 10, 0);
    EXPECT_EQ(x->tail_rev.load(), 100) << "position 0 is the reverse tail's size";
    aq_copyfrom_rev(x.get(), src, 10, 90);
    EXPECT_EQ(x->head.load(), 0) << "the ring's end is its start";
}

TEST(Aq, BufferSizesAreMultiplesOf20160)
{
    // Sizes round to the nearest multiple with halves going up: 30240 is 1.5 x 20160 and gives
    // 40320. Anything that would round below one multiple becomes 20160, and 0 alone selects
    // 483840.
    const std::pair<long, long> cases[] = {
        {0, 483840},     {1, 20160},      {10079, 20160},  {-5, 20160},
        {LONG_MIN, 20160}, {30239, 20160}, {30240, 40320}, {40320, 40320},
        {50399, 40320},  {50400, 60480},  {1000000, 1008000},
    };
    for (const auto &[requested, size] : cases)
        EXPECT_EQ(sf_verify_buffersize(requested), size) << requested;
    // Rounding up near LONG_MAX must not overflow into a negative size.
    EXPECT_EQ(sf_verify_buffersize(LONG_MAX) % 20160, 0);
    EXPECT_GT(sf_verify_buffersize(LONG_MAX), 0);
}

TEST(Aq, FrameChunksHoldWholeFramesAndFitTheRing)
{
    for (long channels = 1; channels <= 64; ++channels)
        for (long bytes : {1, 2, 3, 4, 8})
            for (long requested : {0L, 1L, 30240L, 1L << 40}) {
                const long chunk = sf_verify_framechunk(requested, channels, bytes, 8);
                const long frame = channels * bytes;
                ASSERT_GT(chunk, 0);
                EXPECT_EQ(chunk % frame, 0) << channels << "x" << bytes;
                EXPECT_LE(chunk, sf_verify_buffersize(requested));
                // Eight chunks make one ring, whose size must fit in 32 bits; the request of 1L <<
                // 40 is the one that reaches this cap.
                EXPECT_LE(8 * chunk, long{INT32_MAX});
                EXPECT_GT(chunk + frame, std::min(sf_verify_buffersize(requested), long{INT32_MAX} / 8))
                    << "no more than a frame is cut off";
            }
    // The counts whose rings 8 x 20,160 would split a frame.
    EXPECT_EQ(sf_verify_framechunk(1, 11, 2, 8), 20152);
    EXPECT_EQ(sf_verify_framechunk(1, 13, 2, 8), 20150);
    EXPECT_EQ(sf_verify_framechunk(1, 25, 2, 8), 20150);
    EXPECT_EQ(sf_verify_framechunk(1, 9, 3, 8), 20142);
    EXPECT_EQ(sf_verify_framechunk(1, 8, 2, 8), 20160);
    EXPECT_EQ(sf_verify_framechunk(1, 0, 2, 8), 0);
    EXPECT_EQ(sf_verify_framechunk(1, 2, 0, 8), 0);
    EXPECT_EQ(sf_verify_framechunk(1, 2, 2, 0), 0);
    // A single frame is already larger than the cap, so no whole frame fits and the result is 0.
    EXPECT_EQ(sf_verify_framechunk(1, long{INT32_MAX}, 2, 8), 0);
}

}  // namespace
