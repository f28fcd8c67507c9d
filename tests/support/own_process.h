// Running a test's body in a process of its own, started afresh: for what
// a process does once (a host's start, a family's first registration) and
// cannot be undone for the next test. The test passes run alone or with
// the whole program in one process alike.
#ifndef KIV_TESTS_SUPPORT_OWN_PROCESS_H
#define KIV_TESTS_SUPPORT_OWN_PROCESS_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/kernel_start.h"

namespace kivtest {

// Runs body in a new run of the test program that runs this test alone
// (the program starts as it always does, then runs body); a failure there
// fails the test, with the child's output.
template <typename Body>
void in_own_process(Body body)
{
    // A fork would inherit what the tests before did: the program is run
    // again instead.
    std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            bool failed = testing::Test::HasFailure();
            kernel_stop();
            std::fflush(nullptr);
            _exit(failed ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace kivtest

#endif
