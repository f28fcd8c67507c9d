// The main-thread-only calls of the patcher and the class-name table stop a program that makes them from
// another thread, naming the function, while on the main thread they run.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "kiv/jbogus.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchline.h"
#include "kiv/nametab.h"
#include "kiv/symbol.h"

namespace {

void on_other_thread(const std::function<void()> &fn)
{
    std::thread other(fn);
    other.join();
}

}  // namespace

TEST(PatcherMainThreadDeathTest, AMainThreadCallFromAnotherThreadStopsNamingIt)
{
    struct Case {
        std::function<void()> call;
        const char *function;
    };
    const Case cases[] = {
        {[] { jpatcher_is_patcher(nullptr); }, "jpatcher_is_patcher"},
        {[] { jpatchline_get_box1(nullptr); }, "jpatchline_get_box1"},
        {[] { jbogus_donothing(nullptr); }, "jbogus_donothing"},
        {[] {
             char name[512];
             nametab_filename(name, gensym("x"));
         },
         "nametab_filename"},
    };
    for (const Case &c : cases) {
        std::string message = std::string("assertion failed: on the main thread \\(") + c.function + "\\)";
        EXPECT_DEATH(on_other_thread(c.call), message);
    }
    // On the main thread they run.
    EXPECT_EQ(jpatcher_is_patcher(nullptr), 0);
    EXPECT_EQ(jpatchline_get_box1(nullptr), nullptr);
}
