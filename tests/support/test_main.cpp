// main() of every unit-test program: starts Kiv once per process (ctest
// runs each test in a process of its own) and stops it after the tests.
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
