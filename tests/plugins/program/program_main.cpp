// main() of the tests that stand where the program stands: over libkiv.so
// alone, started as the program starts (its run mode), so plug-ins bind the
// library's exported functions as they do under kiv.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kernel/host.h"

namespace {

class ProgramStart final : public testing::Environment {
public:
    void SetUp() override
    {
        if (kiv_host_start(KIV_TARGET_PROGRAM | KIV_TARGET_NO_TIMERTHREAD) != 0)
            std::abort();
    }
    void TearDown() override { kiv_host_stop(); }
};

}  // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new ProgramStart);
    return RUN_ALL_TESTS();
}
