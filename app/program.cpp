// The kiv program without a user interface (its main calls this). It starts Kiv through the host
// start-up, opens each argument that does not begin with "-" as a full path
// name (as a file dropped on the application is opened), runs the main loop
// until SIGINT or SIGTERM, for MS milliseconds with "--run-for=MS", or else
// until no clock is pending and the queues are empty, and shuts down in
// order. "--write" starts in the full environment, where documents can be
// saved, and at the end sends each opened document "write" and serves the
// queue until the saves ran. Documents are freed (their free bangs sent)
// before the kernel shuts down. The exit status is 1 when a named file could
// not be opened or loaded.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/sched/mainloop.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/post.h"
#include "kiv/program.h"
#include "kiv/symbol.h"
#include "kiv/syslog.h"
#include "patcher/jpatcherdoc_internal.h"

namespace {

struct Options {
    bool write = false;
    double runfor = -1;  // ms; negative: until idle
    std::vector<std::string> files;
};

// A name given relative to the current folder, made whole.
std::string full_pathname(const char *name)
{
    if (name[0] == '/')
        return name;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return name;
    return std::string(cwd) + "/" + name;
}

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (std::strcmp(a, "--write") == 0)
            o.write = true;
        else if (std::strncmp(a, "--run-for=", 10) == 0)
            o.runfor = std::atof(a + 10);
        else if (a[0] != '-')
            o.files.push_back(full_pathname(a));
    }
    return o;
}

// SIGINT and SIGTERM are taken by a thread of their own (blocked in every
// other thread), which asks the main loop to stop: nothing runs inside a
// signal handler.
class SignalWatch {
public:
    SignalWatch()
    {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        thread_ = std::thread([this] { watch(); });
    }
    ~SignalWatch()
    {
        done_ = true;
        thread_.join();
    }
    SignalWatch(const SignalWatch &) = delete;
    SignalWatch &operator=(const SignalWatch &) = delete;
    bool caught() const { return caught_; }

private:
    void watch()
    {
        timespec wait = {0, 100 * 1000 * 1000};
        while (!done_) {
            if (sigtimedwait(&set_, nullptr, &wait) > 0) {
                caught_ = true;
                mainloop_stop();
            }
        }
    }
    sigset_t set_;
    std::atomic<bool> done_{false};
    std::atomic<bool> caught_{false};
    std::thread thread_;
};

// Opens the file of the full path name; null (after saying so) when it
// cannot be found or loaded.
t_object *open_document(const std::string &pathname)
{
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    if (path_frompathname(pathname.c_str(), &path, name) != 0) {
        cpost("Kiv: unable to open %s\n", pathname.c_str());
        return nullptr;
    }
    t_object *doc = fileload_unique(name, path, 0, 1);
    if (doc)
        object_method(doc, gensym("vis"));
    return doc;
}

}  // namespace

extern "C" int kiv_program_run(int argc, char **argv) noexcept
{
    Options opts = parse(argc, argv);
    SignalWatch signals;
    kiv_host_args(argc, argv);
    // The full environment edits and saves documents; the program otherwise
    // runs them as a runtime does.
    long mode = opts.write ? (KIV_TARGET_APP_FOLDERS | KIV_TARGET_RECORD_OUTLETS) : KIV_TARGET_PROGRAM;
    if (kiv_host_start(mode) != 0)
        return 1;
    int status = 0;
    std::vector<t_object *> docs;
    for (const std::string &file : opts.files) {
        if (t_object *doc = open_document(file))
            docs.push_back(doc);
        else
            status = 1;
    }
    kiv_host_serve(opts.runfor > 0 ? opts.runfor : -1);
    if (opts.write && !signals.caught()) {
        for (t_object *doc : docs)
            object_method(doc, gensym("write"));
        // The writes wait in the low-priority queue, which keeps its order:
        // a stop queued behind them ends the loop once they ran, even while
        // clocks keep the program busy.
        void (*stop)(t_object *, t_symbol *, long, t_atom *) = [](t_object *, t_symbol *, long, t_atom *) {
            mainloop_stop();
        };
        defer_low(nullptr, classbuild_detail::to_method(stop), nullptr, 0, nullptr);
        kiv_host_serve(0);
    }
    for (t_object *doc : docs)
        object_free(doc);
    kiv_host_stop();
    return status;
}
