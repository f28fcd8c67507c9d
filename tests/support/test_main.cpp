// main() of every unit-test program: starts what exists of the kernel once
// per process (ctest runs each test in a process of its own).
#include <gtest/gtest.h>

#include "tests/support/kernel_start.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    kivtest::kernel_start();
    return RUN_ALL_TESTS();
}
