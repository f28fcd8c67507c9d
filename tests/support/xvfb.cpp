#include "tests/support/xvfb.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace kivtest {

namespace {

// How long the server and the manager may take to start. A program that
// is missing ends at once, so this is only reached by one starting slowly
// on a loaded machine, which must not turn the window tests into skips.
constexpr int kStartMs = 120000;
constexpr int kManagerStarts = 3;  // tries at starting the window manager
constexpr int kProbeMs = 500;  // how long a probe window may wait for its frame

void stop(pid_t &pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = 0;
}

}  // namespace

pid_t spawn_quiet(const std::vector<std::string> &args, const std::string &display, int keepfd)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid < 0 ? 0 : pid;
    // The program goes with the test (the forking thread is the test's
    // main thread, which lives as long as the process).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepfd)
            close(fd);
    if (!display.empty())
        setenv("DISPLAY", display.c_str(), 1);
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

XvfbSession::~XvfbSession()
{
    stop(manager_);
    stop(server_);
}

bool XvfbSession::start(int width, int height, bool shared_memory)
{
    return start_server(width, height, shared_memory) && start_manager();
}

// Xvfb picks a free display itself and writes its number to the descriptor.
bool XvfbSession::start_server(int width, int height, bool shared_memory)
{
    int fds[2];
    if (pipe(fds) != 0) {
        why_ = "no pipe for Xvfb";
        return false;
    }
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                  "-nolisten", "tcp", "-noreset"};
    if (!shared_memory)
        args.insert(args.end(), {"-extension", "MIT-SHM"});
    server_ = spawn_quiet(args, "", fds[1]);
    close(fds[1]);
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (std::chrono::steady_clock::now() < until && number.find('\n') == std::string::npos) {
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c;
        if (read(fds[0], &c, 1) != 1)
            break;
        number += c;
    }
    close(fds[0]);
    if (!server_ || number.find('\n') == std::string::npos) {
        why_ = "Xvfb could not start (is the xvfb package installed?)";
        return false;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    return true;
}

namespace {

bool s_redirect_refused = false;

int note_refusal(Display *, XErrorEvent *e)
{
    if (e->error_code == BadAccess)
        s_redirect_refused = true;
    return 0;
}

// The manager's frame of the window, or None while it has none.
::Window frame_of(Display *d, ::Window w)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count))
        return None;
    if (children)
        XFree(children);
    return parent != root ? parent : None;
}

// Whether the window is still a child of the root (a frame the manager has
// not yet taken down).
bool on_root(Display *d, ::Window w)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
        return false;
    const bool found = std::find(children, children + count, w) != children + count;
    if (children)
        XFree(children);
    return found;
}

}  // namespace

// The manager claims the screen's selection before it is ready to take
// windows; a window mapped while it starts is never framed (and then never
// minimised or focused). Ready means: the selection is owned, asking for
// the redirect is refused because the manager holds it, and a probe
// window mapped now is framed.
bool XvfbSession::manager_running() const
{
    Display *d = XOpenDisplay(display_.c_str());
    if (!d)
        return false;
    bool ready = XGetSelectionOwner(d, XInternAtom(d, "WM_S0", False)) != None;
    if (ready) {
        s_redirect_refused = false;
        XErrorHandler before = XSetErrorHandler(note_refusal);
        XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask);
        XSync(d, False);
        XSetErrorHandler(before);
        ready = s_redirect_refused;
    }
    if (ready) {
        ::Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
        XMapWindow(d, probe);
        XSync(d, False);
        // A window mapped while the manager is still starting may never
        // be framed: the caller tries again with a new probe.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProbeMs);
        ::Window frame = None;
        while ((frame = frame_of(d, probe)) == None && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ready = frame != None;
        XDestroyWindow(d, probe);
        XSync(d, False);
        // The server hands this connection's window numbers to the next
        // client that connects: a test's first window may take the probe's
        // number, and a manager that has not yet let the probe go then
        // frames that window as the probe, 10 by 10. Ready only once the
        // probe's frame is gone.
        while (ready && on_root(d, frame) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ready = ready && !on_root(d, frame);
    }
    XCloseDisplay(d);
    return ready;
}

bool XvfbSession::start_manager()
{
    // The manager finds its theme in the system's data folders, whatever a
    // test isolating its own environment has made of them.
    const std::vector<std::string> manager{"env", "-u", "XDG_DATA_DIRS", "openbox", "--sm-disable", "--config-file",
                                           KIV_OPENBOX_CONFIG};
    manager_ = spawn_quiet(manager, display_);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    // Now and then the manager ends at once while many servers start side
    // by side: it is started again, a few times at most.
    int starts = 1;
    while (std::chrono::steady_clock::now() < until) {
        if (manager_ > 0 && waitpid(manager_, nullptr, WNOHANG) == manager_) {
            manager_ = starts++ < kManagerStarts ? spawn_quiet(manager, display_) : 0;
            if (!manager_)
                break;
            continue;
        }
        if (manager_running())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    why_ = "openbox could not start (is the openbox package installed?)";
    return false;
}

namespace {

// The toolkit ignores X errors while it runs, but takes its handler away
// when it shuts down, and a request about a window already gone (a peer
// torn down just before) then ended the test process through Xlib's own
// handler. Under this one, errors stay what the toolkit makes them: ignored.
int ignore_error(Display *, XErrorEvent *) { return 0; }

}  // namespace

XvfbSession *XvfbSession::shared(std::string *why)
{
    static XvfbSession session;
    static bool started = [] {
        if (!session.start())
            return false;
        XSetErrorHandler(ignore_error);
        return true;
    }();
    if (why)
        *why = session.why();
    return started ? &session : nullptr;
}

void XvfbSession::use() const { setenv("DISPLAY", display_.c_str(), 1); }

std::string run_x11_tool(const std::string &display, const std::string &command, const std::string &input,
                         int *status, int timeout_ms)
{
    char inputfile[] = "/tmp/kiv_x11_input_XXXXXX";
    int fd = mkstemp(inputfile);
    if (fd >= 0) {
        [[maybe_unused]] ssize_t n = write(fd, input.data(), input.size());
        close(fd);
    }
    std::string line = "DISPLAY=" + display + " timeout " + std::to_string((timeout_ms + 999) / 1000) + " " +
                       command + " < " + inputfile;
    std::string out;
    FILE *p = popen(line.c_str(), "r");
    if (p) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
            out.append(buffer, n);
        int rc = pclose(p);
        if (status)
            *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    } else if (status) {
        *status = -1;
    }
    unlink(inputfile);
    return out;
}

}  // namespace kivtest
