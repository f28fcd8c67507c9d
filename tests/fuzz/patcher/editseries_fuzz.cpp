// Fuzz target for undo and redo: the bytes choose an edit series through
// the controller's exported calls (tests/patcher/editseries.h, which the
// patcher tests run from seeds): new boxes, cords, moves, resizes,
// retyping, z-order, attributes, duplicates and deletions. Every undo must
// give back the saved text before its step and every redo the text after
// it; an edit that changes the document records a step.
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tests/patcher/editseries.h"

namespace {

// The font system caches what the first text layout loads, for the run:
// one series that lays out text runs before any input is checked for leaks.
void warm_up()
{
    static bool done = false;
    if (done)
        return;
    done = true;
#ifdef KIVFUZZ_LEAK_CHECKS
    __lsan_disable();
#endif
    if (t_object *p = kivtest::editseries_patcher()) {
        uint32_t next = 0;
        kivtest::editseries_run(p, [&next](uint32_t n) { return next++ % n; }, 24);
        object_free(p);
    }
#ifdef KIVFUZZ_LEAK_CHECKS
    __lsan_enable();
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    warm_up();
    if (size < 1)
        return 0;
    // The first byte the number of edits, every further byte one choice.
    const int steps = 1 + data[0] % 24;
    size_t at = 1;
    auto choose = [&](uint32_t n) -> uint32_t {
        uint32_t v = 0;
        for (uint32_t span = 1; span < n && at < size; span <<= 8)
            v = (v << 8) | data[at++];
        return v % n;
    };
    t_object *p = kivtest::editseries_patcher();
    if (!p)
        kivfuzz::fail("editseries_fuzz", "the patcher was not made");
    const kivtest::editseries_outcome out = kivtest::editseries_run(p, choose, steps);
    object_free(p);
    if (!out.ok())
        kivfuzz::fail("editseries_fuzz", ("the " + out.what + " of a step differs").c_str(),
                      "step " + std::to_string(out.step) + "\n" + out.edits + "expected:\n" + out.expected +
                          "\ngot:\n" + out.got);
    return 0;
}
