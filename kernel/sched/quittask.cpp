// Quit tasks: functions that run once when the application quits, after the
// temporary files are gone and before the threads stop. Installed and run on
// the main thread, so the list takes no lock.
#include "kernel/base/kiv_assert.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/sched/queue_internal.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"

namespace {

struct quittask_entry {
    quittask_entry *next;
    method fn;
    void *arg;
};

struct QuitTaskState {
    // Newest first; main thread only.
    quittask_entry *head = nullptr;
};

QuitTaskState s_quittask;

// Unlinks and frees the first entry the test accepts; nothing when none.
template <typename Match>
void quittask_removefirst(Match match)
{
    for (quittask_entry **link = &s_quittask.head; *link; link = &(*link)->next) {
        quittask_entry *e = *link;
        if (!match(e))
            continue;
        *link = e->next;
        sysmem_freeptr(reinterpret_cast<t_ptr>(e));
        return;
    }
}

}  // namespace

void quittask_test_reset()
{
    while (quittask_entry *e = s_quittask.head) {
        s_quittask.head = e->next;
        sysmem_freeptr(reinterpret_cast<t_ptr>(e));
    }
}

extern "C" void quittask_install(method fn, void *arg) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    auto *e = reinterpret_cast<quittask_entry *>(sysmem_newptr(sizeof(quittask_entry)));
    if (!e)
        return;
    e->fn = fn;
    e->arg = arg;
    e->next = s_quittask.head;
    s_quittask.head = e;
}

extern "C" void quittask_remove(method fn) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    quittask_removefirst([fn](const quittask_entry *e) { return e->fn == fn; });
}

extern "C" void quittask_remove2(method fn, void *arg) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    quittask_removefirst([fn, arg](const quittask_entry *e) { return e->fn == fn && e->arg == arg; });
}

extern "C" void quittask_exec(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Each entry is unlinked before it runs, so a task may install or remove
    // others; one it installs runs next.
    while (quittask_entry *e = s_quittask.head) {
        s_quittask.head = e->next;
        method fn = e->fn;
        void *arg = e->arg;
        sysmem_freeptr(reinterpret_cast<t_ptr>(e));
        if (fn)
            dispatch_call<void>(fn, arg);
    }
}
