// The patcher's symbol table, run beside a standard map: puts, replacing
// puts, removals by key and by value, and look-ups, with the table growing
// and filling with removed slots, compared after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/symmap.h"

namespace {

void *value_of(uint32_t n) { return reinterpret_cast<void *>(static_cast<uintptr_t>(n) * 16 + 8); }

TEST(SymMap, AgreesWithAStandardMapThroughRandomChanges)
{
    std::vector<t_symbol *> pool;
    for (int i = 0; i < 3000; ++i)
        pool.push_back(gensym(("symmap-key-" + std::to_string(i)).c_str()));
    std::mt19937 random(55);
    symmap m{};
    std::unordered_map<t_symbol *, void *> model;
    for (int step = 0; step < 60000; ++step) {
        // Mostly puts early on, mostly removals later, so the table both
        // grows and fills with removed slots.
        t_symbol *key = pool[random() % (step < 20000 ? pool.size() : pool.size() / 3)];
        unsigned what = random() % 10;
        if (what < (step < 30000 ? 6u : 3u)) {
            void *value = value_of(static_cast<uint32_t>(random()));
            ASSERT_TRUE(symmap_put(&m, key, value));
            model[key] = value;
        } else if (what < 9) {
            // By value: only a matching value removes; null removes any.
            auto found = model.find(key);
            void *value = random() % 3 == 0 ? nullptr
                          : (found != model.end() && random() % 2) ? found->second
                                                                    : value_of(1);
            symmap_remove(&m, key, value);
            if (found != model.end() && (!value || value == found->second))
                model.erase(found);
        }
        auto found = model.find(key);
        ASSERT_EQ(symmap_get(&m, key), found == model.end() ? nullptr : found->second) << "step " << step;
        ASSERT_EQ(m.count, static_cast<long>(model.size()));
        // A quarter of the slots stays empty, so every probe ends.
        ASSERT_LE(m.used * 4, m.capacity * 3);
        ASSERT_EQ(m.capacity & (m.capacity - 1), 0);
        if (step % 5000 == 0) {
            long n = 0;
            t_symbol **keys = nullptr;
            ASSERT_TRUE(symmap_keys(&m, &n, &keys));
            std::vector<t_symbol *> got(keys, keys + n), expected;
            for (const auto &entry : model)
                expected.push_back(entry.first);
            std::sort(got.begin(), got.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(got, expected) << "step " << step;
            sysmem_freeptr(keys);
        }
    }
    for (t_symbol *key : pool) {
        auto found = model.find(key);
        EXPECT_EQ(symmap_get(&m, key), found == model.end() ? nullptr : found->second);
    }
    symmap_free(&m);
    EXPECT_EQ(m.capacity, 0);
}

}  // namespace
