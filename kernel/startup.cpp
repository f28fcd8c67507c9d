// The host start-up: one table of ranked steps, from which the kernel's
// start (kiv_core_init) and every host's start and stop run. The kernel's
// own steps stand in the table from the beginning; the later parts add
// theirs from static registrations before main() runs, so the table is
// made on first use.
#include "kernel/host.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "kernel/base/kernel_symbols.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/base/sysmem_internal.h"
#include "kernel/files/sysfilewrite_internal.h"
#include "kernel/object/classdefer_internal.h"
#include "kernel/object/coreinit.h"
#include "kernel/object/eventcontext_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/sched/backgroundtask_internal.h"
#include "kernel/sched/mainloop.h"
#include "kernel/sched/sched_internal.h"
#include "kernel/services/appflags.h"
#include "kernel/services/kivcore.h"
#include "kernel/unexported.h"
#include "platform/inotify.h"
#include "kiv/charset.h"
#include "kiv/fileformat.h"
#include "kiv/inlet.h"
#include "kiv/itm.h"
#include "kiv/json.h"
#include "kiv/midifile.h"
#include "kiv/msgstack.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/syslog.h"
#include "kiv/systhread.h"
#include "kiv/systimer.h"

namespace {

struct HostStep {
    long rank;
    const char *name;
    void (*run)();
    const char *arg = "";  // the timing lines' argument text
    long flags = 0;        // KIV_HOST_STEP_*
};

// The "willfree" symbol that freeing sends; made once so later look-ups hit.
void utils_init() { gensym("willfree"); }

void syscrypto_init()
{
    // OpenSSL itself is set up by its one user, base64, on first use.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

void obex_init_step() { obex_init(); }

void sysfile_replace_wait_step() { sysfile_replace_wait(); }

void sched_start_step()
{
    if (!(g_kiv_target_flags & KIV_TARGET_NO_TIMERTHREAD))
        systimer_start(0);
}

// The kernel's steps after the symbol table, in their fixed order, one rank
// of the kernel band each (KIV_HOST_RANK_KERNEL + 10 * n). MIDI's class
// ("sysmidi_initclass") belongs to the built-in objects, which add it at
// KIV_HOST_RANK_SYSMIDI.
const HostStep kKernel[] = {
    {KIV_HOST_RANK_KERNEL + 0, "path_getappfileref", path_getappfileref},
    {KIV_HOST_RANK_KERNEL + 10, "utils_init", utils_init},
    {KIV_HOST_RANK_KERNEL + 20, "defer_init", defer_init},
    {KIV_HOST_RANK_KERNEL + 30, "obex_init", obex_init_step},
    {KIV_HOST_RANK_KERNEL + 40, "globalsymbol_initclass", globalsymbol_initclass},
    {KIV_HOST_RANK_KERNEL + 50, "charset_init", charset_init},
    {KIV_HOST_RANK_KERNEL + 60, "jsonreader_initclass", jsonreader_initclass},
    {KIV_HOST_RANK_KERNEL + 70, "jsonwriter_initclass", jsonwriter_initclass},
    {KIV_HOST_RANK_KERNEL + 80, "msg_stack_init", msg_stack_init},
    {KIV_HOST_RANK_KERNEL + 90, "fileformat_init", fileformat_init},
    {KIV_HOST_RANK_KERNEL + 100, "path_init", path_init},
    {KIV_HOST_RANK_KERNEL + 110, "eventcontext_startup", eventcontext_startup},
    {KIV_HOST_RANK_KERNEL + 120, "eventcontext_begin", eventcontext_startup_begin},
    {KIV_HOST_RANK_KERNEL + 130, "sched_init", sched_init},
    {KIV_HOST_RANK_KERNEL + 140, "syscrypto_init", syscrypto_init},
    {KIV_HOST_RANK_KERNEL + 150, "itm_initclass", itm_initclass},
    // KIV_HOST_RANK_SYSMIDI (2160): "sysmidi_initclass".
    {KIV_HOST_RANK_KERNEL + 170, "jmidifile_initclass", jmidifile_initclass},
    {KIV_HOST_RANK_KERNEL + 180, "proxy_initclass", proxy_initclass},
    {KIV_HOST_RANK_KERNEL + 190, "sched_start", sched_start_step},
    {KIV_HOST_RANK_KERNEL + 200, "eventreporter_init", eventreporter_init},
    {KIV_HOST_RANK_KERNEL + 210, "eventcontext_end", eventcontext_end},
    {KIV_HOST_RANK_KERNEL + 220, "jpatcher_kernel_syms_init", jpatcher_kernel_syms_init},
    // After the kernel's start.
    {KIV_HOST_RANK_OBJECT_MAKER, "m_obj_init", m_obj_init},
    {KIV_HOST_RANK_PLUGINS - 100, "mainloop_init", mainloop_init},
    // The main start-up makes the patcher layer's symbols once more, just
    // before the patcher layer starts: gensym gives the same records, so
    // nothing changes, but the step keeps its place in the start-up log.
    {KIV_HOST_RANK_PATCHER - 100, "jpatcher_kernel_syms_init", jpatcher_kernel_syms_init},
};

// The kernel's part of quitting, in the shut-down order.
const HostStep kKernelShutdown[] = {
    {KIV_HOST_STOP_OBJECTS, "obex_shutdown", obex_shutdown},
    // Settings saved in the band before are on the disk before anything
    // else stops.
    {KIV_HOST_STOP_SCHEDULER - 100, "sysfile_replace_wait", sysfile_replace_wait_step},
    {KIV_HOST_STOP_SCHEDULER, "sched_close", sched_close},
    {KIV_HOST_STOP_QUIT_TASKS, "quittask_exec", quittask_exec},
};

// Start-up ranks inside the kernel band that a later part may take.
constexpr long kReservedKernelRanks[] = {KIV_HOST_RANK_SYSMIDI};

// Process-wide: registrations come during static initialisation or on the
// main thread before the phase runs; everything else is main thread only.
struct HostState {
    std::vector<HostStep> phases[2];  // each kept in ascending rank
    const char *refused = nullptr;    // the first registration refused
    long refusedrank = 0;
    bool corestarted = false;
    bool began[2] = {false, false};
    bool mainbegan = false;  // the main start-up sequence has begun
    bool skiprest = false;   // a step ended its sequence
    bool objectsdown = false;  // obex_shutdown has run
    bool exiting = false;    // the process ends after the stop (kiv_host_will_exit)

    HostState()
    {
        // Room for every part's steps, so the registrations move none.
        phases[KIV_HOST_STARTUP].reserve(256);
        phases[KIV_HOST_SHUTDOWN].reserve(64);
        phases[KIV_HOST_STARTUP].assign(std::begin(kKernel), std::end(kKernel));
        phases[KIV_HOST_SHUTDOWN].assign(std::begin(kKernelShutdown), std::end(kKernelShutdown));
    }
};

HostState &host()
{
    static HostState state;
    return state;
}

// The helper threads of kiv_host_beside, joined by kiv_host_beside_wait
// and, for a host that ends without its stop, by the process's exit (before
// the exit handlers registered earlier run). Never destroyed, nor are the
// threads: a forked child has none of its parent's threads, so it only
// forgets them.
struct BesideState {
    std::mutex lock;
    std::vector<std::thread *> threads;
    pid_t pid = 0;        // the process the threads run in
    bool exitjoin = false;  // the exit handler is registered
};

BesideState &beside()
{
    static BesideState *state = new BesideState;
    return *state;
}

void beside_join()
{
    BesideState &b = beside();
    std::vector<std::thread *> done;
    {
        std::lock_guard<std::mutex> hold(b.lock);
        done.swap(b.threads);
    }
    if (b.pid != getpid())
        return;
    for (std::thread *t : done) {
        if (t->get_id() == std::this_thread::get_id())
            continue;  // a helper that ends the process itself
        try {
            t->join();
        } catch (const std::system_error &) {
        }
        delete t;
    }
}

// The first step of the (rank-ordered) steps whose rank is not below rank.
// The registrations before main() number in the hundreds, so the table is
// searched by halves rather than walked for each.
std::vector<HostStep>::iterator steps_lower_bound(std::vector<HostStep> &steps, long rank)
{
    return std::lower_bound(steps.begin(), steps.end(), rank,
                            [](const HostStep &step, long r) { return step.rank < r; });
}

bool rank_is_free(std::vector<HostStep> &steps, long rank)
{
    auto at = steps_lower_bound(steps, rank);
    return at == steps.end() || at->rank != rank;
}

bool rank_is_reserved(long rank)
{
    for (long r : kReservedKernelRanks)
        if (r == rank)
            return true;
    return false;
}

// Inserts the step after those of lower rank; false when it cannot be kept.
bool steps_insert(std::vector<HostStep> &steps, const HostStep &step)
{
    auto at = steps_lower_bound(steps, step.rank);
    try {
        steps.insert(at, step);
    } catch (...) {
        return false;
    }
    return true;
}

bool in_kernel_band(long rank) { return rank >= KIV_HOST_RANK_KERNEL && rank < KIV_HOST_RANK_KERNEL_END; }

// A step, timed in the system log while the start-up log symbol is bound
// (log null: before the symbol table, never timed). A step may bind or
// unbind the symbol.
void run_step(const HostStep &step, t_symbol *log)
{
    if (!log || !log->s_thing || (step.flags & KIV_HOST_STEP_UNTIMED)) {
        step.run();
        return;
    }
    cpost("-> %s(%s)\n", step.name, step.arg);
    double start = systimer_gettime();
    step.run();
    cpost("<- %s(%s): %0.3f\n", step.name, step.arg, systimer_gettime() - start);
}

// Runs the steps of the phase whose ranks lie in [from, to), in order,
// until a step asks to skip the rest. The start-up's blocks come from the
// thread's bulk arena: the steps make tens of thousands of small records
// (classes, their messages and attributes, tables) that live for the whole
// run, which the arena hands out by bumping a pointer instead of searching
// the heap for each.
void run_ranks(long phase, long from, long to, t_symbol *log)
{
    // By index: a step of the kernel's start run alone (kiv_core_init
    // without kiv_host_start) could still add a start-up step.
    HostState &h = host();
    const std::vector<HostStep> &steps = h.phases[phase];
    h.skiprest = false;
    if (phase == KIV_HOST_STARTUP)
        sysmem_arena_begin();
    bool passrelease = phase == KIV_HOST_SHUTDOWN && h.exiting;
    for (size_t i = 0; i < steps.size() && !h.skiprest; ++i)
        if (steps[i].rank >= from && steps[i].rank < to &&
            !(passrelease && (steps[i].flags & KIV_HOST_STEP_RELEASE_ONLY)))
            run_step(steps[i], log);
    if (phase == KIV_HOST_STARTUP)
        sysmem_arena_end();
    h.skiprest = false;
}

t_symbol *startuplog_symbol() { return gensym("g_kiv_startuplog"); }

}  // namespace

extern "C" long kiv_host_addstep(long phase, long rank, const char *name, void (*fn)(void)) noexcept
{
    return kiv_host_addstep_named(phase, rank, name, nullptr, 0, fn);
}

extern "C" long kiv_host_addstep_named(long phase, long rank, const char *name, const char *arg, long flags,
                                       void (*fn)(void)) noexcept
{
    HostState &h = host();
    bool known = phase == KIV_HOST_STARTUP || phase == KIV_HOST_SHUTDOWN;
    if (known && h.began[phase])
        return -1;
    bool ok = known && name && fn && rank_is_free(h.phases[phase], rank) &&
              !(phase == KIV_HOST_STARTUP && in_kernel_band(rank) && !rank_is_reserved(rank));
    if (ok && steps_insert(h.phases[phase], HostStep{rank, name, fn, arg ? arg : "", flags}))
        return 0;
    // The first refusal is what the start reports.
    if (!h.refused) {
        h.refused = name ? name : "(unnamed)";
        h.refusedrank = rank;
    }
    return -1;
}

extern "C" void kiv_host_args(int argc, char **argv) noexcept
{
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "--log") == 0)
            g_kiv_startuplog = 1;
}

extern "C" void kiv_core_init(void) noexcept
{
    HostState &h = host();
    if (h.corestarted)
        return;
    h.corestarted = true;
    sysmem_setpolicy();
    systhread_init();
    mess_init();
    t_symbol *log = startuplog_symbol();
    if (g_kiv_startuplog)
        log->s_thing = reinterpret_cast<t_object *>(1);
    run_ranks(KIV_HOST_STARTUP, KIV_HOST_RANK_KERNEL, KIV_HOST_RANK_KERNEL_END, log);
}

extern "C" long kiv_host_start_early(long flags) noexcept
{
    HostState &h = host();
    if (h.began[KIV_HOST_STARTUP])
        return 0;
    if (h.refused) {
        cpost("kiv_host_start: step %s refused (rank %ld)\n", h.refused, h.refusedrank);
        return -1;
    }
    h.began[KIV_HOST_STARTUP] = true;
    g_kiv_target_flags |= flags;
    run_ranks(KIV_HOST_STARTUP, LONG_MIN, KIV_HOST_RANK_KERNEL, nullptr);
    kiv_core_init();
    run_ranks(KIV_HOST_STARTUP, KIV_HOST_RANK_KERNEL_END, KIV_HOST_RANK_MAIN, startuplog_symbol());
    return 0;
}

extern "C" long kiv_host_start_main(void) noexcept
{
    HostState &h = host();
    if (!h.began[KIV_HOST_STARTUP])
        return -1;
    if (h.mainbegan)
        return 0;
    h.mainbegan = true;
    run_ranks(KIV_HOST_STARTUP, KIV_HOST_RANK_MAIN, LONG_MAX, startuplog_symbol());
    return 0;
}

extern "C" long kiv_host_start(long flags) noexcept
{
    long result = kiv_host_start_early(flags);
    if (result == 0)
        kiv_host_start_main();
    return result;
}

extern "C" void kiv_host_skiprest(void) noexcept { host().skiprest = true; }

extern "C" long kiv_host_serve(double ms) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!host().began[KIV_HOST_STARTUP])
        return -1;
    if (ms < 0)
        return mainloop_rununtilidle();
    return mainloop_run(ms);
}

void kiv_host_beside(void (*work)(void *), void *arg) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    BesideState &b = beside();
    if (!b.exitjoin)
        b.exitjoin = std::atexit(beside_join) == 0;
    std::thread *t = nullptr;
    if (b.exitjoin) {
        try {
            std::lock_guard<std::mutex> hold(b.lock);
            if (b.pid != getpid()) {
                b.threads.clear();
                b.pid = getpid();
            }
            b.threads.reserve(b.threads.size() + 1);
            t = new std::thread(work, arg);
            b.threads.push_back(t);
            return;
        } catch (...) {
            // No thread: the work runs here.
            delete t;
        }
    }
    work(arg);
}

void kiv_host_beside_wait(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    beside_join();
}

void kiv_host_will_exit() noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    HostState &h = host();
    if (!h.began[KIV_HOST_STARTUP] || h.began[KIV_HOST_SHUTDOWN])
        return;
    h.exiting = true;
    // The watches first: the timer thread, told to end, hands back a wake-up
    // it still holds for them, which must then start nothing.
    folderwatch_stop_soon();
    systimer_stop_soon();
}

extern "C" void kiv_host_stop(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    HostState &h = host();
    if (!h.began[KIV_HOST_STARTUP] || h.began[KIV_HOST_SHUTDOWN])
        return;
    h.began[KIV_HOST_SHUTDOWN] = true;
    kiv_host_beside_wait();
    run_ranks(KIV_HOST_SHUTDOWN, LONG_MIN, LONG_MAX, nullptr);
}

extern "C" void obex_shutdown(void) noexcept
{
    HostState &h = host();
    if (h.objectsdown)
        return;
    h.objectsdown = true;
    class_deferred_close();
    backgroundtask_terminate();
    kivcore_parameter_free();
}
