// The platform's process services as the kernel's process family reaches
// them: what program a process runs, which processes run a program, whether
// a process is 64-bit, bringing a process to the front, and starting a
// program.
//
// On Linux everything about other processes comes from /proc: the
// executable of a process is the link /proc/<pid>/exe (readable for the
// user's own processes), its architecture the class byte of that file's ELF
// header. A process of another user is simply not found.
//
// Nothing here keeps state; every function may be called from any thread.
// No exception leaves these functions: running out of memory is a false or
// zero answer.
#ifndef KIV_PLATFORM_PROCESS_H
#define KIV_PLATFORM_PROCESS_H

#include <string>
#include <vector>

// The canonical pathname of an existing entry (every link resolved); false,
// out unchanged, when the path names nothing.
bool process_canonicalpath(const char *path, std::string &out) noexcept;

// The executable the process runs; false, out unchanged, when the process
// does not exist or its executable cannot be read (another user's process,
// a kernel thread).
bool process_executable(long pid, std::string &out) noexcept;

// The ids of the processes whose executable is exactly the path, lowest
// first; false when the list of processes cannot be read.
bool process_findbyexecutable(const std::string &path, std::vector<long> &out) noexcept;

// The ELF class of the process's executable: 64 or 32; 0 when it cannot be
// read or is not an ELF file.
int process_elfclass(long pid) noexcept;

// Brings the process's application to the front; false when that cannot be
// done. Linux has no general way for one program to raise another's
// windows (each desktop decides what comes to the front), so this is
// always false.
bool process_activate(long pid) noexcept;

// Starts the executable with the argument vector (argv[0] included) in a
// new child process: its id, or -1 when no process could be made (errno
// says why). The child restores the default signal mask before it runs the
// program; when the program cannot be run the child ends at once with
// status 127.
long process_spawn(const char *executable, const std::vector<std::string> &argv) noexcept;

// The number of physical cores: the distinct (physical id, core id) pairs
// of the system's processor list (/proc/cpuinfo); 0 when the list cannot
// be read or names none, and the caller counts logical processors instead.
unsigned process_physicalcores() noexcept;

// The same count over the text of a processor list, one "key : value" a
// line; 0 when it names no core, or a line does not have that form.
unsigned process_physicalcores_text(const std::string &text) noexcept;

#endif
