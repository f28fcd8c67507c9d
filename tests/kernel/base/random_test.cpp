// The kernel generator against a plain reference of the same recurrence, the
// seed source against the standard MT19937, and xoshiro256+ against values
// worked out apart from this code.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

#include "kernel/base/random_internal.h"
#include "kiv/random.h"
#include "tests/support/syslog_capture.h"

namespace {

constexpr int64_t kModulus = 2147483647;

// Park-Miller by plain 64-bit arithmetic (no Schrage split) with the shuffle
// table exactly as the textbook routine builds and uses it.
struct ReferenceRan1 {
    int64_t seed = 0;
    int64_t table[32] = {};
    int64_t last = 0;

    explicit ReferenceRan1(int64_t start)
    {
        seed = start;
        for (int j = 32 + 7; j >= 0; --j) {
            seed = seed * 16807 % kModulus;
            if (j < 32)
                table[j] = seed;
        }
        last = table[0];
    }

    int64_t next()
    {
        seed = seed * 16807 % kModulus;
        int j = static_cast<int>(last / 67108864);
        last = table[j];
        table[j] = seed;
        return last;
    }
};

std::vector<long> draw(int n)
{
    std::vector<long> values;
    for (int i = 0; i < n; ++i)
        values.push_back(rerand());
    return values;
}

std::vector<long> draw(ReferenceRan1 &ref, int n)
{
    std::vector<long> values;
    for (int i = 0; i < n; ++i)
        values.push_back(static_cast<long>(ref.next()));
    return values;
}

class RandomTest : public testing::Test {
protected:
    void SetUp() override { rand_test_reset(); }
    void TearDown() override { rand_test_reset(); }
};

TEST(RandomReference, ReproducesThePublishedMinimalStandardCheckValue)
{
    // The minimal standard's own check: from seed 1 the 10,000th value is
    // 1,043,618,065.
    int64_t x = 1;
    for (int i = 0; i < 10000; ++i)
        x = x * 16807 % kModulus;
    EXPECT_EQ(x, 1043618065);
}

TEST_F(RandomTest, KnownSeedsGiveTheirFirstValues)
{
    struct Case {
        int32_t seed;
        long first[5];
    };
    // Worked out apart from this code.
    const Case cases[] = {
        {-1, {893351816, 197493099, 1624379149, 1137522503, 1998097157}},
        {-12345, {1982386332, 715426902, 424962143, 2038867620, 1683198519}},
    };
    for (const Case &c : cases) {
        rand_setseed(c.seed);
        EXPECT_EQ(draw(5), std::vector<long>(c.first, c.first + 5)) << "seed " << c.seed;
    }
}

TEST_F(RandomTest, NegativeSeedRestartsTheSameLongSequence)
{
    for (int32_t seed : {-1, -42, -2000000000}) {
        ReferenceRan1 ref(-static_cast<int64_t>(seed));
        std::vector<long> expected = draw(ref, 2000);
        rand_setseed(seed);
        EXPECT_EQ(draw(2000), expected) << "seed " << seed;
        rand_setseed(seed);
        EXPECT_EQ(draw(2000), expected) << "seed " << seed << ", again";
    }
}

TEST_F(RandomTest, NeverSeededGeneratorStartsFromOne)
{
    ReferenceRan1 ref(1);
    EXPECT_EQ(draw(10), draw(ref, 10));
}

TEST_F(RandomTest, PositiveSeedKeepsTheShuffleTable)
{
    rand_setseed(-7);
    ReferenceRan1 ref(7);
    EXPECT_EQ(draw(10), draw(ref, 10));
    rand_setseed(1234);
    ref.seed = 1234;   // only the recurrence restarts; the table stays
    EXPECT_EQ(draw(50), draw(ref, 50));
}

TEST_F(RandomTest, SeedZeroTakesTheNextSeedSourceValue)
{
    rand_test_seedsource(5489);
    rand_setseed(0);
    // The standard MT19937's first output for 5489 is 3,499,211,612: as a
    // signed value negative, so the table is rebuilt from its size.
    ReferenceRan1 ref(-static_cast<int64_t>(static_cast<int32_t>(3499211612u)));
    EXPECT_EQ(draw(20), draw(ref, 20));
}

TEST_F(RandomTest, SeedsThatWouldStallAtZeroCountAsOne)
{
    // These are multiples of the modulus in size (2^31 leaves 1): taken as
    // they are, the recurrence would give 0 for ever.
    for (int32_t seed : {INT32_MAX, -INT32_MAX, INT32_MIN}) {
        rand_test_reset();
        rand_setseed(seed);
        ReferenceRan1 ref(1);
        EXPECT_EQ(draw(100), draw(ref, 100)) << "seed " << seed;
    }
    // Also once the table is filled: a positive seed only restarts the
    // recurrence, which must not stall.
    rand_setseed(-3);
    draw(5);
    rand_setseed(INT32_MAX);
    for (long v : draw(5000))
        ASSERT_GE(v, 1);
}

TEST_F(RandomTest, BusyFlagSteersACallToTheSecondGenerator)
{
    rand_setseed(-5);
    ReferenceRan1 first(5);
    ReferenceRan1 second(5);
    EXPECT_EQ(draw(3), draw(first, 3));
    rand_test_setbusy(true);
    EXPECT_EQ(draw(2), draw(second, 2));   // the flag's owner keeps it set
    rand_test_setbusy(false);
    EXPECT_EQ(draw(3), draw(first, 3));
}

TEST_F(RandomTest, ConcurrentCallersStayInRange)
{
    rand_setseed(-99);
    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&bad, t] {
            for (int i = 0; i < 50000; ++i) {
                long v = rerand();
                if (v < 1 || v > 2147483646)
                    ++bad[t];
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(bad, std::vector<int>(4, 0));
}

TEST_F(RandomTest, SeedSourceIsTheStandardMt19937)
{
    rand_test_seedsource(5489);
    EXPECT_EQ(rand_make_seed(), static_cast<int32_t>(3499211612u));
    int32_t value = 0;
    for (int i = 2; i <= 10000; ++i)
        value = rand_make_seed();
    // The standard's check: the 10,000th output for seed 5489.
    EXPECT_EQ(value, static_cast<int32_t>(4123659995u));
}

TEST_F(RandomTest, SeedSourceReadsTheRandomDevice)
{
    kivtest::SyslogCapture log;
    int32_t a = rand_make_seed();
    int32_t b = rand_make_seed();
    EXPECT_NE(a, b);
    EXPECT_TRUE(log.lines().empty());
}

TEST(Xoshiro256, SeedingAndStepsGiveKnownValues)
{
    struct Case {
        uint64_t seed;
        uint64_t state[4];
        uint64_t next[3];
    };
    // Worked out apart from this code; the first word for seed 1 is also
    // SplitMix64's well-known first output.
    const Case cases[] = {
        {1,
         {0x910a2dec89025cc1ULL, 0x5e41ab087439611eULL, 0xb18a02f46d8d86c3ULL, 0xe28195ddd9ee4956ULL},
         {0x738bc3ca62f0a61ULL, 0x12d32ad12cb02a4ULL, 0x37d7542ac62a8d1ULL}},
        {0x123456789abcdef0ULL,
         {0x161922c645ce50e8ULL, 0xe75a816c550d9d2eULL, 0x1eafed327231ebd8ULL, 0xef0adf51babb763bULL},
         {0x52402180089c72ULL, 0xfbac1e05b64079fULL, 0xe04499bba13f6d3ULL}},
    };
    for (const Case &c : cases) {
        uint64_t state[4] = {};
        EXPECT_EQ(random_xoshiro256_seed(c.seed, state), c.state[3]);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(state[i], c.state[i]) << "word " << i;
        for (uint64_t expected : c.next)
            EXPECT_EQ(random_xoshiro256_nextint(state), expected);
    }
}

TEST(Xoshiro256, ClockSeededStreamStaysBelowTwoToTheSixty)
{
    uint64_t state[4] = {};
    random_xoshiro256_seed(0, state);
    EXPECT_TRUE(state[0] | state[1] | state[2] | state[3]);
    for (int i = 0; i < 10000; ++i)
        ASSERT_LT(random_xoshiro256_nextint(state), uint64_t{1} << 60);
}

TEST(Xoshiro256, NullStateIsRefused)
{
    EXPECT_EQ(random_xoshiro256_seed(5, nullptr), 0u);
    EXPECT_EQ(random_xoshiro256_nextint(nullptr), 0u);
}

}  // namespace
