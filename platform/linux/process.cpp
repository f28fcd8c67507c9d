// The platform's process services on Linux: /proc for other processes,
// fork and exec for starting programs.
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <new>
#include <set>
#include <sstream>
#include <utility>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Answers questions about other processes from /proc, starts programs, and counts physical cores
// from the processor list. A process id becomes the link /proc/<pid>/exe, which is read for the
// program's path or opened for the ELF header. The search over running processes applies the same
// path lookup to the numeric entries of /proc. The core count is split in two, so that the parsing
// works on plain text and the file reading stays separate. Memory failures are caught inside the
// public functions and become false, zero or -1.
std::string proc_exelink(long pid)
{
    return "/proc/" + std::to_string(pid) + "/exe";
}

// The target of a link, however long; false when it cannot be read.
bool read_link(const std::string &link, std::string &out)
{
    std::string buffer(256, '\0');
    // readlink cuts a long target without an error and adds no terminator, so a completely filled
    // buffer may hold only part of it. Only a result shorter than the buffer is accepted;
    // otherwise the size doubles, 256, 512 and so on, until a full buffer of 1 MiB gives false.
    for (;;) {
        ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            out.swap(buffer);
            return true;
        }
        if (buffer.size() >= (1u << 20))
            return false;
        buffer.resize(buffer.size() * 2);
    }
}

// A /proc entry name that is a process id, else 0.
long proc_entryid(const char *name)
{
    if (!name[0])
        return 0;
    long id = 0;
    // The limit is tested before the multiplication, so id * 10 + 9 still fits in a long. "417"
    // gives 417, while "self", "12a" and a number too long give 0.
    for (const char *p = name; *p; ++p) {
        if (*p < '0' || *p > '9' || id > (LONG_MAX - 9) / 10)
            return 0;
        id = id * 10 + (*p - '0');
    }
    return id;
}

}  // namespace

bool process_canonicalpath(const char *path, std::string &out) noexcept
{
    if (!path || !path[0])
        return false;
    // With a null second argument realpath allocates the result itself, so it must be freed on
    // both the success and the out-of-memory path.
    char *resolved = ::realpath(path, nullptr);
    if (!resolved)
        return false;
    try {
        out = resolved;
    } catch (const std::bad_alloc &) {
        std::free(resolved);
        return false;
    }
    std::free(resolved);
    return true;
}

bool process_executable(long pid, std::string &out) noexcept
{
    if (pid <= 0)
        return false;
    try {
        return read_link(proc_exelink(pid), out);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool process_findbyexecutable(const std::string &path, std::vector<long> &out) noexcept
{
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool ok = true;
    try {
        std::vector<long> found;
        std::string exe;
        while (const dirent *entry = ::readdir(proc)) {
            long id = proc_entryid(entry->d_name);
            // exe is reused between processes; it is compared only after a successful read, so a
            // stale path from an earlier process never counts as a match.
            if (id > 0 && process_executable(id, exe) && exe == path)
                found.push_back(id);
        }
        std::sort(found.begin(), found.end());
        // The caller's vector is replaced only once the list is complete and sorted; when memory
        // runs out it keeps its old content.
        out.swap(found);
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    ::closedir(proc);
    return ok;
}

int process_elfclass(long pid) noexcept
{
    if (pid <= 0)
        return 0;
    std::string link;
    try {
        link = proc_exelink(pid);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    // Opening the link opens the program file itself. O_CLOEXEC keeps the descriptor out of a
    // program started by another thread meanwhile.
    int fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    unsigned char ident[EI_NIDENT] = {};
    ssize_t n = ::pread(fd, ident, sizeof ident, 0);
    ::close(fd);
    // A file shorter than the identification bytes is refused before its class byte is looked at.
    if (n != static_cast<ssize_t>(sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return 0;
    if (ident[EI_CLASS] == ELFCLASS64)
        return 64;
    if (ident[EI_CLASS] == ELFCLASS32)
        return 32;
    return 0;
}

bool process_activate(long) noexcept
{
    return false;
}

long process_spawn(const char *executable, const std::vector<std::string> &argv) noexcept
{
    // Everything the child needs is built before the fork: between fork and
    // exec a child of a threaded process may only make async-signal-safe
    // calls, so it must not allocate.
    std::vector<char *> vector;
    try {
        // One extra slot holds the null pointer that ends the vector for execv. The other entries
        // point into argv's strings, which must stay unchanged until the fork.
        vector.reserve(argv.size() + 1);
        for (const std::string &arg : argv)
            vector.push_back(const_cast<char *>(arg.c_str()));
        vector.push_back(nullptr);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
    pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // The launching thread may block signals (the kernel's threads
        // do); the program must not inherit that.
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        ::execv(executable, vector.data());
        ::_exit(127);
    }
    // The parent does not wait: a program that could not be run still yields an id here, and shows
    // only in the child's exit status.
    return static_cast<long>(child);
}

namespace {

std::string process_trim(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    // The text has at least one other character here, so the second search always finds one. For "
    // 3\r" both positions are 1 and the length is 1, giving "3".
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool process_number(const std::string &text, unsigned &out)
{
    // Nine digits reach at most 999999999, which fits in 32 bits, so the conversion cannot
    // overflow. Signs and inner spaces are refused too, and out then stays as it was.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

}  // namespace

unsigned process_physicalcores_text(const std::string &text) noexcept
{
    try {
        std::set<std::pair<unsigned, unsigned>> cores;
        // Kept from line to line and not reset at blank lines, so a processor's "physical id" must
        // come before its "core id". Without any "physical id" line the first number stays 0.
        std::pair<unsigned, unsigned> current(0, 0);  // (physical id, core id)
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            if (process_trim(line).empty())
                continue;
            size_t colon = line.find(':');
            if (colon == std::string::npos)
                return 0;
            std::string key = process_trim(line.substr(0, colon));
            std::string value = process_trim(line.substr(colon + 1));
            if (key == "physical id" && !process_number(value, current.first))
                return 0;
            if (key == "core id") {
                if (!process_number(value, current.second))
                    return 0;
                // Logical processors that share a core insert the same pair, and the set keeps it
                // once: (0,0), (0,1), (0,0), (0,1) counts as 2 cores.
                cores.insert(current);
            }
        }
        return static_cast<unsigned>(cores.size());
    } catch (...) {
        return 0;
    }
}

unsigned process_physicalcores() noexcept
{
    try {
        std::ifstream in("/proc/cpuinfo");
        std::ostringstream text;
        text << in.rdbuf();
        // The stream is already in a failed state when the file could not be opened, which gives 0
        // without parsing.
        return in ? process_physicalcores_text(text.str()) : 0;
    } catch (...) {
        return 0;
    }
}
