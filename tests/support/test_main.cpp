// main() of every unit-test program: starts Kiv once per process (ctest
// runs a share of the program's tests in each) and stops it after the tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/kernel_start.h"

namespace {

// Gives the failures again, each with its place and message, once the
// program's tests are done. A long program's output is read from its end
// (a log cut to its last lines keeps only the names of the tests that
// failed), and the reason of a failure that came once under load must not
// be lost with the lines above.
class FailuresAtTheEnd : public testing::EmptyTestEventListener {
    std::vector<std::string> failures_;
    // The test running, kept as it starts: the unit test's own answer is
    // under the lock it holds while it reports a result.
    std::string test_;

    void OnTestStart(const testing::TestInfo &test) override
    {
        test_ = std::string(test.test_suite_name()) + "." + test.name();
    }
    void OnTestEnd(const testing::TestInfo &) override { test_.clear(); }
    void OnTestPartResult(const testing::TestPartResult &result) override
    {
        if (!result.failed())
            return;
        std::string line = test_.empty() ? std::string() : test_ + ": ";
        line += result.file_name() ? result.file_name() : "?";
        line += ":" + std::to_string(result.line_number()) + ": ";
        std::string message = result.message();
        if (message.size() > 600)
            message = message.substr(0, 600) + " ...";
        failures_.push_back(line + message);
    }
    void OnTestProgramEnd(const testing::UnitTest &) override
    {
        if (failures_.empty())
            return;
        std::printf("\nThe failures again:\n");
        for (const std::string &f : failures_)
            std::printf("%s\n", f.c_str());
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FailuresAtTheEnd);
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
