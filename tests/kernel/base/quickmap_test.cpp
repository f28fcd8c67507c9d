// Quickmaps: both directions beside a pair of std::map models, the
// nearest-key walk, and keys that are numbers.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "kiv/object.h"
#include "kiv/quickmap.h"
#include "kiv/symbol.h"
#include "tests/support/alloc_failure.h"

namespace {

// Turns a signed number into the pointer-typed key the quickmap calls take. No object stands
// behind it, so the tests rely on the map comparing the pointer value itself and never following
// it.
void *key(t_ptr_int v) { return reinterpret_cast<void *>(v); }

TEST(Quickmap, EachKeyFindsItsPartner)
{
    t_quickmap *m = quickmap_new();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(object_classname(m), gensym("quickmap"));
    t_symbol *name = gensym("voice");
    t_object *obj = reinterpret_cast<t_object *>(m);  // any pointer will do
    EXPECT_EQ(quickmap_add(m, name, obj), 0);
    void *found = nullptr;
    EXPECT_EQ(quickmap_lookup_key1(m, name, &found), 0);
    EXPECT_EQ(found, obj);
    EXPECT_EQ(quickmap_lookup_key2(m, obj, &found), 0);
    EXPECT_EQ(found, name);

    // Preset to a non-null value, so the null check below shows that a failed lookup clears its
    // output.
    found = name;
    EXPECT_EQ(quickmap_lookup_key1(m, gensym("absent"), &found), -1);
    EXPECT_EQ(found, nullptr);
    // The key is present here, so the -1 comes from the null output pointer alone.
    EXPECT_EQ(quickmap_lookup_key1(m, name, nullptr), -1);

    EXPECT_EQ(quickmap_drop(m, name, obj), 0);
    EXPECT_EQ(quickmap_lookup_key1(m, name, &found), -1);
    EXPECT_EQ(quickmap_lookup_key2(m, obj, &found), -1);
    // The first drop removed both directions, so dropping the same pair again finds nothing.
    EXPECT_EQ(quickmap_drop(m, name, obj), -1);

    quickmap_add(m, key(1), key(2));
    quickmap_readonly(m, 1);
    EXPECT_EQ(quickmap_lookup_key2(m, key(2), &found), 0);
    EXPECT_EQ(found, key(1));
    quickmap_readonly(m, 0);
    EXPECT_EQ(quickmap_add(m, key(3), key(4)), 0);
    object_free(m);
}

TEST(Quickmap, ApproximateLookupWalksTheSortedSecondKeys)
{
    t_quickmap *m = quickmap_new();
    // Added out of order, so the lookup has to sort. Each first key is 100 times its second key,
    // which lets the partner be computed: 20 belongs to 2000.
    for (t_ptr_int k : {30, 10, 20})
        quickmap_add(m, key(k * 100), key(k));
    const struct {
        t_ptr_int asked;
        t_kiv_err result;
        // The second key handed back: the picked one, or the asked key itself when none is picked,
        // as with 35, which lies above every stored key.
        t_ptr_int key2;
    } cases[] = {
        {15, 0, 20}, {20, 0, 20}, {5, 0, 10}, {-1, 0, 10}, {29, 0, 30}, {35, -1, 35},
        // Below -1 the virtual predecessor -1 is already above the key, so
        // the first stored key cannot be picked.
        {-5, -1, -5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        // Starts non-null, so a failed lookup must be seen to set it to null.
        void *k1 = key(77);
        void *k2 = nullptr;
        EXPECT_EQ(quickmap_lookup_key2_approximate(m, key(c.asked), &k1, &k2), c.result);
        EXPECT_EQ(k2, key(c.key2));
        EXPECT_EQ(k1, c.result == 0 ? key(c.key2 * 100) : nullptr);
    }
    // With stored keys below -1 the walk can pass them: for -7 it steps over -10, then picks -5
    // because -10 <= -7 <= -5.
    quickmap_add(m, key(-40), key(-10));
    quickmap_add(m, key(-50), key(-5));
    void *k1 = nullptr;
    void *k2 = nullptr;
    EXPECT_EQ(quickmap_lookup_key2_approximate(m, key(-7), &k1, &k2), 0);
    EXPECT_EQ(k2, key(-5));
    EXPECT_EQ(k1, key(-50));
    EXPECT_EQ(quickmap_lookup_key2_approximate(m, key(1), nullptr, &k2), -1);
    object_free(m);
}

// The walk restated on the model's sorted keys.
bool model_nearest(const std::map<t_ptr_int, t_ptr_int> &back, t_ptr_int asked, t_ptr_int *found)
{
    t_ptr_int previous = -1;
    for (const auto &[k, v] : back) {
        // The map iterates in ascending order, so this picks the first key with asked between its
        // predecessor and itself. On failure the output is left untouched.
        if (k >= asked && previous <= asked) {
            *found = k;
            return true;
        }
        previous = k;
    }
    return false;
}

TEST(Quickmap, RandomUseMatchesTwoMapModels)
{
    std::mt19937 rng(1106);
    t_quickmap *m = quickmap_new();
    std::map<t_ptr_int, t_ptr_int> forward;
    std::map<t_ptr_int, t_ptr_int> backward;
    // 41 values from -20 to 20, few enough that keys repeat often. The cast comes before the
    // subtraction, which would otherwise wrap in unsigned arithmetic.
    auto pick = [&rng] { return static_cast<t_ptr_int>(rng() % 41) - 20; };
    for (int step = 0; step < 5000; ++step) {
        t_ptr_int k1 = pick();
        t_ptr_int k2 = pick();
        switch (rng() % 4) {
        case 0:
        case 1:
            ASSERT_EQ(quickmap_add(m, key(k1), key(k2)), 0);
            // Adding overwrites only these two entries, so the maps need not mirror each other:
            // after (1, 2) and (1, 3), both 2 and 3 still lead back to 1.
            forward[k1] = k2;
            backward[k2] = k1;
            break;
        case 2: {
            // The two keys are drawn independently and may belong to different pairs. Each
            // direction loses its own entry, but the result depends on the second key alone.
            t_kiv_err expected = backward.erase(k2) ? 0 : -1;
            forward.erase(k1);
            ASSERT_EQ(quickmap_drop(m, key(k1), key(k2)), expected);
            break;
        }
        default: {
            void *f1 = nullptr;
            void *f2 = nullptr;
            t_ptr_int near = 0;
            // An exact match is tested first because the walk can miss one: a smallest stored key
            // of -5 fails the test against the starting predecessor -1.
            bool exact = backward.count(k2) != 0;
            bool found = exact || model_nearest(backward, k2, &near);
            t_ptr_int expect2 = exact ? k2 : (found ? near : k2);
            ASSERT_EQ(quickmap_lookup_key2_approximate(m, key(k2), &f1, &f2), found ? 0 : -1);
            ASSERT_EQ(f2, key(expect2));
            if (found) {
                ASSERT_EQ(f1, key(backward[expect2]));
            }
            break;
        }
        }
        // Checks every key that can be drawn after each step, so a stray change to another entry
        // shows at once.
        for (t_ptr_int k = -20; k <= 20; ++k) {
            void *out = nullptr;
            auto f = forward.find(k);
            ASSERT_EQ(quickmap_lookup_key1(m, key(k), &out), f == forward.end() ? -1 : 0);
            ASSERT_EQ(out, f == forward.end() ? nullptr : key(f->second)) << "step " << step;
            auto b = backward.find(k);
            ASSERT_EQ(quickmap_lookup_key2(m, key(k), &out), b == backward.end() ? -1 : 0);
            ASSERT_EQ(out, b == backward.end() ? nullptr : key(b->second)) << "step " << step;
        }
    }
    object_free(m);
}

// The approximate lookup sorts the keys where they are: it allocates only
// the key array, and out of memory answers "none picked".
TEST(Quickmap, ApproximateLookupUnderEachAllocationFailing)
{
    t_quickmap *x = quickmap_new();
    for (t_ptr_int k : {40, 10, 30, 20})
        quickmap_add(x, reinterpret_cast<void *>(k * 100), reinterpret_cast<void *>(k));
    void *key1 = nullptr;
    void *found = nullptr;
    kivtest::each_allocation_failing([&] {
        t_kiv_err r = quickmap_lookup_key2_approximate(x, reinterpret_cast<void *>(25), &key1, &found);
        EXPECT_TRUE(r == 0 || (r == -1 && key1 == nullptr)) << r;
    });
    // The failed attempts must leave the map usable: 25 lies between 20 and 30, so 30 is picked.
    ASSERT_EQ(quickmap_lookup_key2_approximate(x, reinterpret_cast<void *>(25), &key1, &found), 0);
    EXPECT_EQ(found, reinterpret_cast<void *>(30));
    object_free(x);
}
}  // namespace
