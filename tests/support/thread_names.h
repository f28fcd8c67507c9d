// Whether a thread of this process runs under a name (the name a thread
// gives itself, as the system lists it), and a bounded wait for one to
// start or end: how a test sees that a helper thread has ended without
// joining it.
#ifndef KIV_TESTS_SUPPORT_THREAD_NAMES_H
#define KIV_TESTS_SUPPORT_THREAD_NAMES_H

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace kivtest {

inline bool thread_running(const std::string &name)
{
    std::error_code failed;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", failed)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            return true;
    }
    return false;
}

// Waits until a thread of the name runs (running true; a thread names
// itself once it has started) or none does (false); false when that has
// not come within the bound (far longer than any correct start or end
// needs).
inline bool wait_thread(const std::string &name, bool running, std::chrono::milliseconds bound = std::chrono::seconds(30))
{
    auto until = std::chrono::steady_clock::now() + bound;
    while (thread_running(name) != running) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace kivtest

#endif
