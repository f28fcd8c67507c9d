// Mapping key names from the X server's keyboard layout, and by character
// without a server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "shell/menus/mappingkeys.h"
#include "patcher/parameters/mapping_internal.h"
#include "tests/support/xvfb.h"

namespace {

std::string key_name(long code)
{
    t_symbol *s = parameter_map_source_keycode_readablesym(code, 0);
    return s ? s->s_name : "(null)";
}

// Puts $DISPLAY back and the start-up lookup with a fresh cache.
class DisplayRestore {
public:
    DisplayRestore()
    {
        if (const char *d = std::getenv("DISPLAY"))
            before_ = d;
    }
    ~DisplayRestore()
    {
        if (before_)
            setenv("DISPLAY", before_->c_str(), 1);
        else
            unsetenv("DISPLAY");
        mappingkeys_init();
    }

private:
    std::optional<std::string> before_;
};

TEST(MappingKeysOnDisplay, TheLayoutNamesTheKeyOfA)
{
    std::string why;
    kivtest::XvfbSession *session = kivtest::XvfbSession::shared(&why);
    if (!session)
        GTEST_SKIP() << "no X server for window tests: " << why;
    DisplayRestore restore;
    session->use();
    mappingkeys_init();
    // Key code 38 is A on the server's US layout.
    EXPECT_EQ(key_name(38), "a");
    EXPECT_EQ(key_name(65), " ") << "the space bar";
    EXPECT_EQ(mappingkeys_character(36), 0) << "Return gives a control character";
}

TEST(MappingKeysHeadless, KeyCodesReadByCharacter)
{
    DisplayRestore restore;
    unsetenv("DISPLAY");
    mappingkeys_init();
    EXPECT_EQ(mappingkeys_character(38), 0);
    EXPECT_EQ(key_name(38), "&");
    EXPECT_EQ(key_name(97), "a");
}

}  // namespace
