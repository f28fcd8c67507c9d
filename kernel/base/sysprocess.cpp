// Processes: starting programs with arguments split from one text, finding
// and probing running processes, and watchers that call back once when a
// process has ended.
//
// What other processes run comes from the platform layer (/proc on Linux);
// probing, reaping and killing are the POSIX calls. A process id of 0 or
// less never reaches kill or waitpid: there they mean "my process group" or
// "every process I may signal", and a stray 0 must not reap or kill those.
#include "kiv/sysprocess.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kernel/base/sysprocess_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "platform/process.h"

namespace {

constexpr const char *kTooManyArgs = "sysprocess_launch: too many arguments, skipping %s\n";
constexpr long kCpuArch64 = 0x1000000;     // the 64-bit flag of a CPU type
constexpr long kWatchIntervalMs = 100;     // how often a watcher tests its process
constexpr int kKillReapTries = 1000;       // 1 ms apart: a killed child is reaped within 1 s

struct t_sysprocesswatcher {
    t_object ob;
    t_atom_long stop;             // set by the free method; read by the thread (atomic_ref)
    t_atom_long pid;              // the attribute "pid"; fixed before the thread starts
    void (*callback)(void *);     // called once, on the watcher thread
    void *arg;
    t_systhread thread;           // written under SysprocessState::startlock; null: none
};

struct SysprocessState {
    // The watcher class, made once on first use.
    std::once_flag class_once;
    t_kivclass *watcherclass = nullptr;
    // Held while a watcher's thread is started and its handle stored; the
    // thread takes it once before anything else, so a callback that frees
    // its watcher at once never races the store of the handle.
    std::mutex startlock;
    // The application shell's front-process test; null answers 0.
    std::atomic<sysprocess_isfront_fn> isfront{nullptr};
};

SysprocessState s_proc;

t_sysprocesswatcher *as_watcher(t_object *x) { return reinterpret_cast<t_sysprocesswatcher *>(x); }

bool watcher_stopped(t_sysprocesswatcher *x)
{
    return std::atomic_ref<t_atom_long>(x->stop).load(std::memory_order_acquire) != 0;
}

t_kiv_err watcher_refuse_pid(t_sysprocesswatcher *, t_object *, long, t_atom *)
{
    return KIV_ERR_GENERIC;
}

t_kivclass *watcher_class()
{
    std::call_once(s_proc.class_once, [] {
        using build = classbuild<t_sysprocesswatcher>;
        t_kivclass *c =
            build::make<sysprocesswatcher_new, sysprocesswatcher_free, A_CANT>("sysprocesswatcher").klass();
        if (!c)
            return;
        // Read-only: the thread reads the id without a lock. The flags alone
        // do not stop a setter called from code, so the setter refuses.
        t_object *pid = attr_offset_new("pid", gensym("long"), KIV_ATTR_FLAG_NOSET | KIV_ATTR_FLAG_USER_NOSET,
                                        nullptr, build::setter<watcher_refuse_pid>(),
                                        offsetof(t_sysprocesswatcher, pid));
        if (pid)
            class_addattr(c, pid);
        class_register(gensym("nobox"), c);
        s_proc.watcherclass = c;
    });
    return s_proc.watcherclass;
}

// Ids the system can take for one process.
bool pid_valid(long pid)
{
    return pid > 0 && pid <= INT_MAX;
}

// In a word, every backslash-blank is a blank.
std::string unescape_blanks(const std::string &word)
{
    std::string out;
    out.reserve(word.size());
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '\\' && i + 1 < word.size() && word[i + 1] == ' ')
            continue;
        out += word[i];
    }
    return out;
}

// The arguments as they are taken: empty ones skipped, and no more than
// the limit. False once an argument past the limit turned up.
struct ArgTaker {
    std::vector<std::string> &args;
    bool toomany = false;

    bool take(std::string arg)
    {
        if (arg.empty())
            return true;
        if (args.size() == kSysprocessMaxArgs) {
            toomany = true;
            return false;
        }
        args.push_back(std::move(arg));
        return true;
    }
};

// Where the quoted argument that opens at text[open] ends: its closing
// quote, or the end of the text.
size_t quoted_end(const char *text, size_t open)
{
    size_t i = open + 1;
    while (text[i] && !(text[i] == '"' && text[i - 1] != '\\'))
        ++i;
    return i;
}

}  // namespace

// ---- Argument splitting

bool sysprocess_splitargs(const char *text, std::vector<std::string> &args)
{
    args.clear();
    ArgTaker taker{args};
    if (!text)
        return false;
    std::string word;
    size_t i = 0;
    while (text[i]) {
        char c = text[i];
        bool escaped = i > 0 && text[i - 1] == '\\';
        if (c == '"' && !escaped) {
            word.clear();  // what came just before an opening quote is dropped
            size_t end = quoted_end(text, i);
            if (!taker.take(std::string(text + i + 1, end - i - 1)))
                return true;
            i = text[end] ? end + 1 : end;
            continue;
        }
        if (c == ' ' && !escaped) {
            if (!taker.take(unescape_blanks(word)))
                return true;
            word.clear();
        } else {
            word += c;
        }
        ++i;
    }
    taker.take(unescape_blanks(word));
    return taker.toomany;
}

void sysprocess_set_isfront_seam(sysprocess_isfront_fn fn)
{
    s_proc.isfront.store(fn, std::memory_order_release);
}

// ---- Processes

long sysprocess_execpath(const char *path, char *execpath) noexcept
{
    if (!execpath)
        return 0;
    std::memset(execpath, 0, SYSPROCESS_PATH_CHARS);
    std::string canonical;
    if (!process_canonicalpath(path, canonical) || canonical.size() >= SYSPROCESS_PATH_CHARS)
        return 0;
    std::memcpy(execpath, canonical.c_str(), canonical.size());
    return 0;  // Linux has no application bundles
}

long sysprocess_launch(const char *path, const char *args) noexcept
{
    return sysprocess_launch_withflags(path, args, 0);
}

long sysprocess_launch_withflags(const char *path, const char *args, long) noexcept
{
    char executable[SYSPROCESS_PATH_CHARS];
    sysprocess_execpath(path, executable);
    if (!executable[0])
        return 0;
    std::vector<std::string> argv;
    try {
        std::vector<std::string> split;
        if (sysprocess_splitargs(args, split))
            object_error(nullptr, kTooManyArgs, args);
        argv.reserve(split.size() + 1);
        argv.emplace_back(executable);
        for (std::string &arg : split)
            argv.push_back(std::move(arg));
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return process_spawn(executable, argv);
}

long sysprocess_getid(const char *path) noexcept
{
    char executable[SYSPROCESS_PATH_CHARS];
    sysprocess_execpath(path, executable);
    if (!executable[0])
        return 0;
    std::vector<long> ids;
    try {
        if (!process_findbyexecutable(executable, ids) || ids.empty())
            return 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return ids.front();
}

long sysprocess_getcurrentid(void) noexcept
{
    return static_cast<long>(::getpid());
}

long sysprocess_getpath(long pid, char **path) noexcept
{
    if (!path)
        return -1;
    *path = nullptr;
    std::string executable;
    if (!process_executable(pid, executable))
        return -1;
    char *block = sysmem_newptr(executable.size() + 1);
    if (!block)
        return -1;
    std::memcpy(block, executable.c_str(), executable.size() + 1);
    *path = block;
    return 0;
}

long sysprocess_isrunning(long pid) noexcept
{
    return sysprocess_isrunning_with_returnvalue(pid, nullptr);
}

long sysprocess_isrunning_with_returnvalue(long pid, int *status) noexcept
{
    if (!pid_valid(pid))
        return 0;
    auto id = static_cast<pid_t>(pid);
    if (::kill(id, 0) != 0 && errno == ESRCH)
        return 0;
    int collected = 0;
    pid_t result = ::waitpid(id, &collected, WNOHANG);
    if (result != id)
        return 1;  // still running (0), or not our child (ECHILD): it exists
    if (status)
        *status = collected;
    return 0;
}

long sysprocess_kill(long pid) noexcept
{
    if (!pid_valid(pid))
        return -1;
    auto id = static_cast<pid_t>(pid);
    if (::kill(id, SIGKILL) != 0)
        return -1;
    // The signal is delivered asynchronously: a single non-blocking wait
    // right after it would usually find the child still running, report
    // failure and leave a zombie. Nothing can catch SIGKILL, so a short
    // bounded wait sees it go.
    for (int tries = 0; tries < kKillReapTries; ++tries) {
        int status = 0;
        pid_t result = ::waitpid(id, &status, WNOHANG);
        if (result == id)
            return 0;
        if (result < 0 && errno != EINTR)
            return -1;  // not our child
        if (result == 0)
            systhread_sleep(1);
    }
    return -1;
}

long sysprocess_activate(long pid) noexcept
{
    if (!pid_valid(pid) || !process_activate(pid))
        return -1;
    return 0;
}

long sysprocess_isfront(void) noexcept
{
    sysprocess_isfront_fn fn = s_proc.isfront.load(std::memory_order_acquire);
    return fn ? (fn() ? 1 : 0) : 0;
}

long sysprocess_fitsarch(long pid) noexcept
{
    return pid_valid(pid) && process_elfclass(pid) == 64 ? kCpuArch64 : 0;
}

// ---- Process watchers

void *sysprocesswatcher_threadproc(void *watcher) noexcept
{
    auto *x = static_cast<t_sysprocesswatcher *>(watcher);
    if (!x)
        return nullptr;
    { std::lock_guard<std::mutex> started(s_proc.startlock); }
    systhread_set_name("processwatcher");
    while (!watcher_stopped(x)) {
        if (!sysprocess_isrunning(static_cast<long>(x->pid)))
            break;
        systhread_sleep(kWatchIntervalMs);
    }
    // A free that begins after this test waits for the call to return; the
    // callback may free the watcher itself, so x is not touched after it.
    if (watcher_stopped(x) || !x->callback)
        return nullptr;
    x->callback(x->arg);
    return nullptr;
}

t_object *sysprocesswatcher_new(long pid, void (*callback)(void *), void *arg) noexcept
{
    t_kivclass *c = watcher_class();
    if (!c)
        return nullptr;
    auto *x = static_cast<t_sysprocesswatcher *>(object_alloc(c));
    if (!x)
        return nullptr;
    x->pid = pid;
    x->callback = callback;
    x->arg = arg;
    std::lock_guard<std::mutex> starting(s_proc.startlock);
    t_systhread thread = nullptr;
    if (systhread_create(sysprocesswatcher_threadproc, x, 0, SYSTHREAD_PRIORITY_DEFAULT, 0, &thread) != 0)
        thread = nullptr;
    x->thread = thread;
    return &x->ob;
}

void sysprocesswatcher_free(t_object *watcher) noexcept
{
    if (!watcher)
        return;
    t_sysprocesswatcher *x = as_watcher(watcher);
    std::atomic_ref<t_atom_long>(x->stop).store(1, std::memory_order_release);
    t_systhread thread = x->thread;
    x->thread = nullptr;
    if (!thread)
        return;
    // From the callback, on the watcher thread itself: a join would wait
    // for ever; the thread ends on its own once the callback returns.
    if (systhread_equal(systhread_self(), thread))
        systhread_detach(thread);
    else
        systhread_join(thread, nullptr);
}
