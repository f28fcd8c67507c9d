// Random numbers: the kernel's shared generator, the seed source and the
// xoshiro256+ streams that objects keep for themselves.
#include "kiv/random.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <random>

#include "kernel/base/random_internal.h"
#include "kiv/syslog.h"
#include "kiv/systimer.h"

namespace {

// Park-Miller minimal standard: multiplier, modulus and Schrage's split of
// the modulus (m = a * q + r).
constexpr int32_t kPmA = 16807;
constexpr int32_t kPmM = 2147483647;
constexpr int32_t kPmQ = 127773;
constexpr int32_t kPmR = 2836;
constexpr int kTableSize = 32;
constexpr int kWarmup = 8;                                 // steps thrown away before filling
constexpr int32_t kTableDiv = 1 + (kPmM - 1) / kTableSize;  // 67,108,864
constexpr const char *kUrandomPath = "/dev/urandom";
constexpr const char *kNoUrandom = "rand_make_seed: cannot read /dev/urandom, seeding from the clock\n";

// One shuffle table. Atomic words only so that two threads that happen to
// share a generator race on whole values, never on torn ones.
struct ran_table {
    std::atomic<int32_t> iv[kTableSize];
    std::atomic<int32_t> iy;   // the last output; 0: never initialised
};

struct RandomState {
    // The kernel generators: no lock. A rerand claims s_rand_in with an
    // atomic exchange; whoever finds it already set uses the second
    // generator and leaves the flag to its owner.
    std::atomic<int32_t> s_rand_seed{0};
    std::atomic<int32_t> s_rand_seed2{0};
    ran_table ran1{};
    ran_table ran2{};
    std::atomic<bool> s_rand_in{false};
    // The seed source: mtlock guards mt and mtseeded.
    std::mutex mtlock;
    std::mt19937 mt;
    bool mtseeded = false;
};

RandomState s_random;

// One Park-Miller step by Schrage's method, which never overflows 32 bits.
int32_t rand_pm_step(int32_t seed)
{
    int32_t k = seed / kPmQ;
    seed = kPmA * (seed - k * kPmQ) - kPmR * k;
    if (seed < 0)
        seed += kPmM;
    return seed;
}

// Refills the shuffle table from the seed (0 becomes 1, a negative seed its
// size) and gives the seed the recurrence continues from.
int32_t rand_fill_table(int32_t seed, ran_table &tab)
{
    int64_t s = seed;
    if (s < 0)
        s = -s;
    s %= kPmM;   // only +-2^31-1 and -2^31 are touched; 0 would stall
    if (s == 0)
        s = 1;
    int32_t x = static_cast<int32_t>(s);
    for (int step = 1; step <= kTableSize + kWarmup; ++step) {
        x = rand_pm_step(x);
        if (step > kWarmup)
            tab.iv[kTableSize + kWarmup - step].store(x, std::memory_order_relaxed);
    }
    tab.iy.store(tab.iv[0].load(std::memory_order_relaxed), std::memory_order_relaxed);
    return x;
}

int32_t rand_next(std::atomic<int32_t> &seedword, ran_table &tab)
{
    int32_t seed = seedword.load(std::memory_order_relaxed);
    if (seed <= 0 || tab.iy.load(std::memory_order_relaxed) == 0)
        seed = rand_fill_table(seed, tab);
    seed = rand_pm_step(seed);
    int32_t j = tab.iy.load(std::memory_order_relaxed) / kTableDiv;
    int32_t result = tab.iv[j].load(std::memory_order_relaxed);
    // A slot still 0 can only be seen while a third concurrent caller is
    // filling this table; the fresh seed is as good a value and in range.
    if (result <= 0)
        result = seed;
    tab.iv[j].store(seed, std::memory_order_relaxed);
    tab.iy.store(result, std::memory_order_relaxed);
    seedword.store(seed, std::memory_order_relaxed);
    return result;
}

// 32 bits from the random device; the clock and process id when the device
// cannot be read.
uint32_t rand_device_seed()
{
    uint32_t value = 0;
    int fd = open(kUrandomPath, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t got = read(fd, &value, sizeof value);
        close(fd);
        if (got == static_cast<ssize_t>(sizeof value))
            return value;
    }
    cpost("%s", kNoUrandom);
    uint64_t mix = static_cast<uint64_t>(std::time(nullptr)) * 1000003u
                   ^ static_cast<uint64_t>(systimer_gettime() * 1000.0) ^ static_cast<uint64_t>(getpid());
    return static_cast<uint32_t>(mix ^ (mix >> 32));
}

uint64_t rand_rotl(uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

}  // namespace

long rerand(void) noexcept
{
    bool busy = s_random.s_rand_in.exchange(true, std::memory_order_acquire);
    int32_t value = busy ? rand_next(s_random.s_rand_seed2, s_random.ran2)
                         : rand_next(s_random.s_rand_seed, s_random.ran1);
    if (!busy)
        s_random.s_rand_in.store(false, std::memory_order_release);
    return value;
}

void rand_setseed(int32_t seed) noexcept
{
    if (seed == 0)
        seed = rand_make_seed();
    // A seed whose size is a multiple of the modulus would stall the
    // recurrence at 0 for good; 2^31 would not survive negation.
    int64_t size = seed < 0 ? -static_cast<int64_t>(seed) : seed;
    size %= kPmM;
    if (size == 0)
        size = 1;
    seed = static_cast<int32_t>(seed < 0 ? -size : size);
    s_random.s_rand_seed.store(seed, std::memory_order_relaxed);
    s_random.s_rand_seed2.store(seed, std::memory_order_relaxed);
}

int32_t rand_make_seed(void) noexcept
{
    std::lock_guard<std::mutex> hold(s_random.mtlock);
    if (!s_random.mtseeded) {
        s_random.mt.seed(rand_device_seed());
        s_random.mtseeded = true;
    }
    return static_cast<int32_t>(s_random.mt());
}

uint64_t random_xoshiro256_seed(uint64_t seed, uint64_t *state) noexcept
{
    if (!state)
        return 0;
    uint64_t x = seed ? seed : static_cast<uint64_t>(systimer_gettime() * 1000000.0);
    for (int i = 0; i < 4; ++i) {
        x += 0x9e3779b97f4a7c15ULL;
        uint64_t z = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        state[i] = z;
        x = z;
    }
    return state[3];
}

uint64_t random_xoshiro256_nextint(uint64_t *state) noexcept
{
    if (!state)
        return 0;
    uint64_t result = state[0] + state[3];
    uint64_t t = state[1] << 17;
    state[2] ^= state[0];
    state[3] ^= state[1];
    state[1] ^= state[2];
    state[0] ^= state[3];
    state[2] ^= t;
    state[3] = rand_rotl(state[3], 45);
    return result >> 4;
}

void rand_test_reset(void)
{
    for (ran_table *tab : {&s_random.ran1, &s_random.ran2}) {
        for (auto &slot : tab->iv)
            slot.store(0);
        tab->iy.store(0);
    }
    s_random.s_rand_seed.store(0);
    s_random.s_rand_seed2.store(0);
    s_random.s_rand_in.store(false);
    std::lock_guard<std::mutex> hold(s_random.mtlock);
    s_random.mtseeded = false;
}

void rand_test_setbusy(bool busy)
{
    s_random.s_rand_in.store(busy);
}

void rand_test_seedsource(uint32_t seed)
{
    std::lock_guard<std::mutex> hold(s_random.mtlock);
    s_random.mt.seed(seed);
    s_random.mtseeded = true;
}
