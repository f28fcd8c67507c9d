// The application's answers to the editor (see editinghooks.h).
#include "patcher/editing/editinghooks.h"

#include "kernel/base/kiv_assert.h"

namespace {

patcher_editing_hooks s_hooks;  // main thread
patcher_cursor_hook s_cursor;   // main thread

}  // namespace

void patcher_set_editing_hooks(const patcher_editing_hooks *hooks)
{
    KIV_ASSERT_MAIN_THREAD();
    s_hooks = hooks ? *hooks : patcher_editing_hooks{};
}

const patcher_editing_hooks &patcher_editing() { return s_hooks; }

void patcher_set_cursor_hook(patcher_cursor_hook hook)
{
    KIV_ASSERT_MAIN_THREAD();
    s_cursor = hook;
}

patcher_cursor_hook patcher_cursor() { return s_cursor; }
