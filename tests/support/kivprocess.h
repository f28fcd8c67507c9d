// The kiv program as a child process of a test: its system log (standard
// error) and console (standard output) line by line, read while it runs.
#ifndef KIV_TESTS_SUPPORT_KIVPROCESS_H
#define KIV_TESTS_SUPPORT_KIVPROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kivtest {

class KivProcess {
public:
    // Starts the program with the arguments; display empty: none ($DISPLAY
    // unset). Extra "NAME=value" settings join the environment.
    KivProcess(const std::vector<std::string> &args, const std::string &display,
               const std::vector<std::string> &env = {})
    {
        int err[2], out[2];
        if (pipe(err) != 0 || pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(err[1], STDERR_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(err[0]);
            close(out[0]);
            if (display.empty())
                unsetenv("DISPLAY");
            else
                setenv("DISPLAY", display.c_str(), 1);
            unsetenv("KIV_LOGGING");
            for (const std::string &e : env)
                putenv(const_cast<char *>(e.c_str()));
            std::vector<char *> argv{const_cast<char *>(KIV_PROGRAM)};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(KIV_PROGRAM, argv.data());
            _exit(127);
        }
        close(err[1]);
        close(out[1]);
        errfd_ = err[0];
        outfd_ = out[0];
    }

    ~KivProcess()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (errfd_ >= 0)
            close(errfd_);
        if (outfd_ >= 0)
            close(outfd_);
    }

    KivProcess(const KivProcess &) = delete;
    KivProcess &operator=(const KivProcess &) = delete;

    // Reads until a system-log line satisfies the test or the time runs
    // out; true when one did.
    bool waitForLine(const std::function<bool(const std::string &)> &test, int timeout_ms = 10000)
    {
        return waitIn(err_, test, timeout_ms);
    }

    // The same for the console (standard output).
    bool waitForConsoleLine(const std::function<bool(const std::string &)> &test, int timeout_ms = 10000)
    {
        return waitIn(out_, test, timeout_ms);
    }

    // Waits for the end (at most timeout_ms); the exit status, -1 when it
    // did not end or ended by a signal.
    int finish(int timeout_ms = 20000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (readSome(50) || std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (!exited_ && waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (exited_ && !readSome(0))
                break;
        }
        return exited_ ? status_ : -1;
    }

    void signal(int sig) const { kill(pid_, sig); }
    bool started() const { return pid_ > 0; }
    const std::vector<std::string> &log() const { return err_; }
    const std::vector<std::string> &console() const { return out_; }

private:
    bool waitIn(const std::vector<std::string> &lines, const std::function<bool(const std::string &)> &test,
                int timeout_ms)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        size_t seen = 0;
        for (;;) {
            for (; seen < lines.size(); ++seen)
                if (test(lines[seen]))
                    return true;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count())))
                return false;
        }
    }

    // Reads what is there within the time; false when nothing came.
    bool readSome(int timeout_ms)
    {
        pollfd fds[2] = {{errfd_, POLLIN, 0}, {outfd_, POLLIN, 0}};
        if (poll(fds, 2, timeout_ms) <= 0)
            return false;
        bool any = false;
        any |= drain(fds[0], errfd_, errpart_, err_);
        any |= drain(fds[1], outfd_, outpart_, out_);
        return any;
    }

    static bool drain(const pollfd &p, int &fd, std::string &part, std::vector<std::string> &lines)
    {
        if (fd < 0 || !(p.revents & (POLLIN | POLLHUP)))
            return false;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            close(fd);
            fd = -1;
            if (!part.empty())
                lines.push_back(part);
            part.clear();
            return false;
        }
        part.append(buffer, static_cast<size_t>(n));
        for (size_t nl; (nl = part.find('\n')) != std::string::npos;) {
            lines.push_back(part.substr(0, nl));
            part.erase(0, nl + 1);
        }
        return true;
    }

    pid_t pid_ = -1;
    int errfd_ = -1;
    int outfd_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::string errpart_, outpart_;
    std::vector<std::string> err_, out_;
};

}  // namespace kivtest

#endif
