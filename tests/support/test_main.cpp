// main() of every unit-test program: starts Kiv once per process (ctest
// runs a share of the program's tests in each) and stops it after the tests.
#include <gtest/gtest.h>

#include "tests/support/kernel_start.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    kivtest::kernel_start();
    int result = RUN_ALL_TESTS();
    kivtest::kernel_stop();
    return result;
}

// fontconfig keeps the parts of its patterns as offsets from the pattern,
// not as pointers, so the leak checker cannot follow them and reports the
// font caches fontconfig keeps for the whole process as lost. Asked by the
// sanitizer tree only; other builds never call it.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
