// Undo that restores exactly: seeded random edit series through the
// controller (tests/patcher/editseries.h), each step undone to the saved
// text before it and redone to the text after it. KIV_EDITSERIES_COUNT
// sets the number of series (a long run by hand, e.g. 20000) and
// KIV_EDITSERIES_FIRST the first seed; with KIV_EDITSERIES_DUMP naming a
// folder, the two texts of each difference are written there whole;
// KIV_EDITSERIES_PLACEHOLDERS=1 adds placeholders to the series.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "tests/patcher/editseries.h"
#include "tests/support/console_sink.h"

using namespace kivtest;

namespace {

long from_environment(const char *name, long fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// The texts around their first difference.
std::string difference(const std::string &a, const std::string &b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    const size_t from = i > 200 ? i - 200 : 0;
    return "expected ..." + a.substr(from, 400) + "...\n     got ..." + b.substr(from, 400) + "...";
}

TEST(EditSeries, EveryUndoGivesTheTextBeforeAndEveryRedoTheTextAfter)
{
    ConsoleSink console;  // placeholders and refused cords post; the series does not care
    const long count = from_environment("KIV_EDITSERIES_COUNT", 300);
    const long first = from_environment("KIV_EDITSERIES_FIRST", 1);
    const bool placeholders = from_environment("KIV_EDITSERIES_PLACEHOLDERS", 0) != 0;
    long failed = 0;
    for (long seed = first; seed < first + count; ++seed) {
        t_object *p = editseries_patcher(placeholders);
        ASSERT_NE(p, nullptr);
        std::mt19937 rng(static_cast<uint32_t>(seed));
        const editseries_outcome out = editseries_run(
            p, [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); }, 14, placeholders);
        object_free(p);
        if (out.ok())
            continue;
        ++failed;
        if (const char *dump = std::getenv("KIV_EDITSERIES_DUMP")) {
            std::ofstream(std::string(dump) + "/seed-" + std::to_string(seed) + "-expected.kivpat") << out.expected;
            std::ofstream(std::string(dump) + "/seed-" + std::to_string(seed) + "-got.kivpat") << out.got;
        }
        ADD_FAILURE() << "seed " << seed << ": " << out.what << " of step " << out.step << " (" << out.edit
                      << ")\n"
                      << out.edits << difference(out.expected, out.got);
        if (failed >= 3)
            break;
    }
}

}  // namespace
