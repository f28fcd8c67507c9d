// The system log: one line per cpost, cut at 2,047 characters, and the
// "KIV_LOGGING" switch read once at the first call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kernel/base/syslog_internal.h"
#include "kiv/syslog.h"
#include "tests/support/syslog_capture.h"

namespace {

class Syslog : public testing::Test {
protected:
    void SetUp() override { syslog_test_reset(); }
    void TearDown() override
    {
        unsetenv("KIV_LOGGING");
        syslog_test_reset();
    }
};

TEST_F(Syslog, WritesOneLineCutAt2047)
{
    kivtest::SyslogCapture log;
    std::string long_text(3000, 'x');
    cpost("%s", long_text.c_str());
    cpost("n=%d", 5);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], std::string(2047, 'x'));
    EXPECT_EQ(log.lines()[1], "n=5");
}

TEST_F(Syslog, SwitchIsReadOnceAtTheFirstCall)
{
    struct Case {
        const char *value;  // null: unset
        bool writes;
    };
    const Case cases[] = {{"disabled", false}, {"enabled", true}, {"Disabled", true}, {nullptr, true}};
    for (const Case &c : cases) {
        syslog_test_reset();
        if (c.value)
            setenv("KIV_LOGGING", c.value, 1);
        else
            unsetenv("KIV_LOGGING");
        kivtest::SyslogCapture log;
        cpost("first");
        // Changing the environment afterwards has no effect.
        setenv("KIV_LOGGING", c.writes ? "disabled" : "enabled", 1);
        cpost("second");
        EXPECT_EQ(log.lines().size(), c.writes ? 2u : 0u) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
