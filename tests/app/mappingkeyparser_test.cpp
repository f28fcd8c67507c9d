// Key names typed into a key mapping's Source cell, read over a keyboard
// layout of the X server's key codes 8 to 255, and every name the key
// source writes read back to its source.
#include <gtest/gtest.h>

#include <string>

#include "app/mappingkeyparser.h"
#include "kiv/message.h"
#include "kiv/parameter.h"
#include "patcher/parameters/mapping_internal.h"

namespace {

// A layout double: letters on 24 to 49, digits on 10 to 19 and again on
// the keypad's 79 to 88, the space bar on 65, "é" on 200 (past 127).
long layout(long code)
{
    if (code >= 24 && code < 50)
        return 'a' + (code - 24);
    if (code >= 10 && code < 20)
        return '0' + (code - 10);
    if (code >= 79 && code < 89)
        return '0' + (code - 79);
    if (code == 65)
        return ' ';
    return code == 200 ? 0xE9 : 0;
}

class MappingKeyParser : public testing::Test {
protected:
    void SetUp() override { parameter_map_set_keystring_hook(layout); }
    void TearDown() override { parameter_map_set_keystring_hook(before_); }
    static std::string parse(const std::string &name)
    {
        t_symbol *s = mappingkeys_sourcename(gensym(name.c_str()));
        return s ? s->s_name : "(null)";
    }
    static std::string shown(const std::string &src)
    {
        t_symbol *s = parameter_map_source_key_getreadablename(gensym(src.c_str()));
        return s ? s->s_name : "(null)";
    }

    t_parameter_map_keystringfn before_ = parameter_map_keystring_hook();
};

TEST_F(MappingKeyParser, TheFourRulesInTheirOrder)
{
    const struct {
        const char *typed;
        const char *source;
    } cases[] = {
        {"<space>", "0.modifiers.-2.code.key"},          // a special key before a character name
        {"<fn3>", "0.modifiers.-19.code.key"},
        {"<enter>", "10.char.key"},                      // only a character name
        {"a", "0.modifiers.24.code.key"},                // the layout's key
        {"Shift+a", "2.modifiers.24.code.key"},
        {"Alt+Cmd+a", "9.modifiers.24.code.key"},        // prefixes in any order
        {"Cmd+Shift+Ctrl+Alt+<up>", "15.modifiers.-9.code.key"},
        {"7", "0.modifiers.17.code.key"},                // the lowest of two keys
        {"\xc3\xa9", "0.modifiers.200.code.key"},        // a key code past 127
        {" ", "0.modifiers.65.code.key"},
        {"Z", "90.char.key"},                            // no key: stays a character
        {"Shift+Z", "(null)"},                           // ...which has no modifiers
        {"\xe2\x82\xac", "8364.char.key"},
        {"\xf0\x9f\x98\x80", "128512.char.key"},         // a whole code point, past UTF-16
        {"abc", "97.char.key"},                          // any other text: its first character
        {"Shift+", "83.char.key"},
        {"Shift+Shift+a", "83.char.key"},                // a prefix counts once
        {"", "(null)"},
        {"\xff", "(null)"},                              // invalid UTF-8
        {"\xc3", "(null)"},
        {"\xc0\xaf", "(null)"},                          // an overlong form
        {"\xed\xa0\x80", "(null)"},                      // a surrogate
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse(c.typed), c.source) << c.typed;
    EXPECT_EQ(parse(std::string(5000, 'q')), "113.char.key");
    EXPECT_EQ(parse("Ctrl+" + std::string(5000, '\xff')), "67.char.key");
}

// Every name the key source writes for a key of the layout, a special key
// or a character off the layout reads back to the source it came from.
TEST_F(MappingKeyParser, EveryWrittenNameReadsBackToItsSource)
{
    int checked = 0;
    for (long modifiers = 0; modifiers < 16; ++modifiers) {
        for (long code = 8; code <= 255; ++code) {
            long c = layout(code);
            if (!c || (code >= 79 && code < 89))  // the keypad's digits read as the main row's
                continue;
            std::string src = std::to_string(modifiers) + ".modifiers." + std::to_string(code) + ".code.key";
            EXPECT_EQ(parse(shown(src)), src) << shown(src);
            ++checked;
        }
        for (long code = -54; code <= -2; ++code) {
            std::string src = std::to_string(modifiers) + ".modifiers." + std::to_string(code) + ".code.key";
            EXPECT_EQ(parse(shown(src)), src) << shown(src);
        }
    }
    EXPECT_GT(checked, 16 * 36);
    for (long c : {10L, long{'Z'}, long{'+'}, 0xE0L, 0x20ACL, 0x1F600L}) {
        std::string src = std::to_string(c) + ".char.key";
        EXPECT_EQ(parse(shown(src)), src) << shown(src);
    }
}

// Without a layout (no display) typed characters are character sources;
// the key source's own "setreadablename" is this parser.
TEST_F(MappingKeyParser, WithoutALayoutAndThroughTheKeySource)
{
    parameter_map_set_keystring_hook(nullptr);
    EXPECT_EQ(parse("a"), "97.char.key");
    EXPECT_EQ(parse("Shift+a"), "(null)");
    EXPECT_EQ(parse("Shift+<space>"), "2.modifiers.-2.code.key");
    parameter_map_set_keystring_hook(layout);
    t_parameter_map_source *key = parameter_map_global_source(gensym("key"));
    ASSERT_NE(key, nullptr);
    ASSERT_NE(key->setreadablename, nullptr);
    auto *src = static_cast<t_symbol *>(object_method(key->implementation, gensym("setreadablename"), gensym("a")));
    ASSERT_NE(src, nullptr);
    EXPECT_STREQ(src->s_name, "0.modifiers.24.code.key");
}

}  // namespace
