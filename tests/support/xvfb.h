// A private X server for window tests: Xvfb on a display number it picks
// itself (so test processes running side by side never share one), with the
// openbox window manager (the toolkit needs one to map and focus windows)
// started with the tests' own configuration, tests/support/openbox.xml,
// which binds no key or button with a modifier: the manager's usual
// bindings would take Alt with a button, Alt and Super keys from the
// windows under test.
// Tests skip, with the reason, only when the two cannot start (the set-up
// script installs both). Both die with the test process, even when it
// crashes.
#ifndef KIV_TESTS_SUPPORT_XVFB_H
#define KIV_TESTS_SUPPORT_XVFB_H

#include <string>
#include <vector>
#include <sys/types.h>

namespace kivtest {

class XvfbSession {
public:
    XvfbSession() = default;
    ~XvfbSession();
    XvfbSession(const XvfbSession &) = delete;
    XvfbSession &operator=(const XvfbSession &) = delete;

    // Starts the server with one screen of the size and the window manager,
    // and waits until the manager runs; without shared memory, the server
    // offers no shared-memory images (clients then send every image whole).
    // False, with why() set, when either cannot start.
    bool start(int width = 1920, int height = 1080, bool shared_memory = true);
    // ":<n>", for $DISPLAY.
    const std::string &display() const { return display_; }
    const std::string &why() const { return why_; }
    // Sets $DISPLAY of this process to the session's.
    void use() const;

    // The one session of this test process, started at the first call and
    // ended when the process exits: the toolkit and the shell keep their
    // connection to the first server they meet, so every window test of a
    // process must see the same one. Null, with why set, when it cannot
    // start.
    static XvfbSession *shared(std::string *why);

private:
    bool start_server(int width, int height, bool shared_memory);
    bool start_manager();
    bool manager_running() const;

    pid_t server_ = 0;
    pid_t manager_ = 0;
    std::string display_;
    std::string why_;
};

// Starts the program with its output silenced and extra descriptors kept
// open only where asked (a pipe of the test's that it holds would keep the
// reader waiting after the test ends), on the display when one is given; it
// is killed when the starting thread ends. 0 when fork fails.
pid_t spawn_quiet(const std::vector<std::string> &args, const std::string &display, int keepfd = -1);

// Runs a program on the session's display (xclip) with the
// arguments, feeding it the input when given; its standard output, and its
// exit status through status. Waits at most timeout_ms.
std::string run_x11_tool(const std::string &display, const std::string &command, const std::string &input,
                         int *status, int timeout_ms = 5000);

}  // namespace kivtest

#endif
