// Fuzz target for hit testing: any bytes become a view state, a patcher of
// up to 64 boxes and points (tests/support/hitfuzz.h decodes them, and the
// patcher tests replay what this target found). Every point's answer of the
// patcher hit test must equal the slow reference: the candidates filtered
// by attribute queries, then the nearest box hit-tested and removed again
// and again until one answers.
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tests/support/hitfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    for (const kivtest::hitfuzz_miss &m : kivtest::hitfuzz_run(data, size))
        kivfuzz::fail("hittest_fuzz", "the hit test differs from the repeated nearest search",
                      std::to_string(m.x) + " " + std::to_string(m.y));
    return 0;
}
