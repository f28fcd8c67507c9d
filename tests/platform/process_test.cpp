// The physical core count of the platform's process layer, over processor
// lists of the shapes Linux writes and the damaged ones it must not trust.
#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"

namespace {

// Gives one processor's block of the list. The blank line at its end closes the block, so calls
// can be joined with + to make a list of several processors.
std::string cpu(unsigned processor, unsigned physical, unsigned core)
{
    return "processor\t: " + std::to_string(processor) + "\nmodel name\t: Some CPU @ 3.00GHz\nphysical id\t: " +
           std::to_string(physical) + "\nsiblings\t: 4\ncore id\t\t: " + std::to_string(core) +
           "\nflags\t\t: fpu vme\n\n";
}

// A core counts once per pair of package and core id. In the first row the pairs are (0,0), (0,1),
// (0,0), (0,1), so 2; in the second they are (0,0), (0,1), (1,0), (1,1), so 4, although only two
// core ids occur.
TEST(ProcessPhysicalCores, CountsDistinctCoresOfEveryPackage)
{
    struct Case {
        const char *what;
        std::string text;
        unsigned expected;
    };
    // An expected 0 means unknown: one damaged line voids the whole count, even after a good
    // block.
    const Case cases[] = {
        {"one package, two threads per core", cpu(0, 0, 0) + cpu(1, 0, 1) + cpu(2, 0, 0) + cpu(3, 0, 1), 2},
        {"two packages with the same core ids", cpu(0, 0, 0) + cpu(1, 0, 1) + cpu(2, 1, 0) + cpu(3, 1, 1), 4},
        {"no package lines: one package", "processor : 0\ncore id : 0\n\nprocessor : 1\ncore id : 1\n", 2},
        {"no core lines: unknown", "processor : 0\nphysical id : 0\n", 0},
        {"empty list", "", 0},
        {"a line without a colon: not trusted", cpu(0, 0, 0) + "garbage\n", 0},
        {"a core id that is no number: not trusted", "physical id : 0\ncore id : x1\n", 0},
        {"a negative core id: not trusted", "physical id : 0\ncore id : -1\n", 0},
        {"values with colons keep the first split", "model name : a:b\nphysical id : 0\ncore id : 3\n", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(process_physicalcores_text(c.text), c.expected) << c.what;
}

}  // namespace
