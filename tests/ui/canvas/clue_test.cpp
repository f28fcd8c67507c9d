// The clue window's texts before there is a window: the last ones kept
// with their kind, and handed to the window once it installs itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/console/jclue.h"

namespace {

std::vector<std::string> g_shown;

void record(const ClueText &t)
{
    g_shown.push_back(t.headline + "|" + t.text + "|" + std::to_string(t.usertext));
}

TEST(Clue, TheLastTextsWaitForTheWindow)
{
    g_shown.clear();
    jclue_writetext(1, "hint", "a box's own hint");
    EXPECT_EQ(jclue_lasttext().headline, "hint");
    EXPECT_EQ(jclue_lasttext().text, "a box's own hint");
    EXPECT_EQ(jclue_lasttext().usertext, 1);
    jclue_setwindowhook(record);
    jclue_clear();
    jclue_writetext(0, "connect", "Drag to connect from this inlet");
    jclue_writetext(-1, nullptr, "kind kept");
    jclue_setwindowhook(nullptr);
    jclue_writetext(5, "unseen", "");
    EXPECT_EQ(g_shown, (std::vector<std::string>{"hint|a box's own hint|1", "||1",
                                                 "connect|Drag to connect from this inlet|0", "|kind kept|0"}));
    EXPECT_EQ(jclue_lasttext().usertext, 1) << "any positive kind is the user's";
    jclue_writetext(0, "", "");
}

}  // namespace
