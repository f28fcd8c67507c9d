// The console under the program's own start-up and services: posts from
// eight threads at once reach the program's console whole, each thread's
// in its own order, with the error count exact. (The console's tests run
// the same flood with a core interface of their own.)
#include <gtest/gtest.h>

#include "tests/app/registered.h"
#include "tests/ui/console/console_flood.h"
#include "ui/console/kivwindow.h"

namespace {

class ProgramConsole : public apptest::RegisteredServices {
protected:
    void SetUp() override
    {
        apptest::RegisteredServices::SetUp();
        model = kivwindow_global();
        ASSERT_NE(model, nullptr);
        kivtest::console_drain(model);
        kivwindow_clear(model);
    }
    void TearDown() override
    {
        kivwindow_setqueuesize(10000);
        if ((model = kivwindow_global()) != nullptr) {
            kivtest::console_drain(model);
            kivwindow_clear(model);
        }
        apptest::RegisteredServices::TearDown();
    }
    t_object *model = nullptr;
};

TEST_F(ProgramConsole, EightThreadsPostingAtOnceReachTheProgramsConsoleWhole)
{
    // Headless, the program's console also writes each row to standard
    // output: kept off the test's log.
    apptest::StdoutCapture quiet;
    kivtest::eight_threads_flood(model);
}

}  // namespace
