// Cross-file internals of the random-number family: test-only controls.
#ifndef KIV_KERNEL_BASE_RANDOM_INTERNAL_H
#define KIV_KERNEL_BASE_RANDOM_INTERNAL_H

#include <cstdint>

extern "C" {
// Test-only: both kernel generators back to their never-used state, the
// busy flag cleared, the seed source unseeded.
void rand_test_reset(void);
// Test-only: sets or clears the busy flag as a rerand under way on another
// thread would.
void rand_test_setbusy(bool busy);
// Test-only: seeds the seed source with a known value instead of the
// random device.
void rand_test_seedsource(uint32_t seed);
}

#endif
