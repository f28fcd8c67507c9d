/*
 * Keeps one record of the clue texts and overwrites it before the window's hook is called, so the
 * hook and jclue_lasttext give the same values.
 */
#include "ui/console/jclue.h"

#include "kernel/base/kiv_assert.h"

namespace {

// Process-wide, main thread only: the texts last written and the window
// that shows them.
struct ClueModule {
    ClueText last;
    ClueWindowHook window = nullptr;
};

ClueModule s_clue;

}  // namespace

void jclue_writetext(long usertext, const char *headline, const char *text)
{
    KIV_ASSERT_MAIN_THREAD();
    s_clue.last.headline = headline ? headline : "";
    s_clue.last.text = text ? text : "";
    // Below 0 the kept kind stands, as jclue_clear needs; 5 is stored as 1.
    if (usertext >= 0)
        s_clue.last.usertext = usertext > 0 ? 1 : 0;
    if (s_clue.window)
        s_clue.window(s_clue.last);
}

void jclue_clear() { jclue_writetext(-1, "", ""); }

const ClueText &jclue_lasttext() { return s_clue.last; }

void jclue_setwindowhook(ClueWindowHook hook)
{
    KIV_ASSERT_MAIN_THREAD();
    s_clue.window = hook;
    if (hook)
        hook(s_clue.last);
}
