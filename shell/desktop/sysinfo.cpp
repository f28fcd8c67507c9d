// The program's identity (file name, name, version texts, the version
// word in standalone mode) and the system facts plug-ins ask for.
#include "kiv/sysinfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "kiv/atom.h"
#include "kiv/charset.h"
#include "kiv/object.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/symbolobject.h"
#include "patcher/collectives/xpcoll.h"
#include "kiv/sysmem.h"

#ifndef KIV_BUILD_ID
// Builds the program's names from its executable path and answers system queries from uname,
// sysconf, /proc and /etc/os-release. Start-up steps fill the two global name buffers, publish the
// name through a symbol and adjust the version word. The queries do not use those buffers: they
// read the system afresh on each call and mostly return symbols or numbers, with a fallback value
// when a source fails. Arguments and environment share one helper that turns texts into a newly
// allocated block of atoms.
#define KIV_BUILD_ID "dev"
#endif

extern char **environ;

char g_kiv_appfilename[512] = {};
char g_kiv_appname[256] = {};

namespace {

struct SysinfoState {
    bool acquired = false;  // main thread, once
};

SysinfoState s_sysinfo;

std::string last_component(const std::string &path)
{
    // Without a slash the whole text is the name; a path ending in a slash gives an empty one.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The text in the program's UTF-8 form when it converts, else as it is.
void conform_into(const std::string &text, char *out, size_t size)
{
    char *conformed = nullptr;
    // The converted text is a separate block, so it is copied out before it is freed; strncpy_zero
    // gets the full size of the buffer to bound the copy.
    kivstring_conform(text.c_str(), static_cast<long>(text.size()), &conformed, nullptr);
    strncpy_zero(out, conformed ? conformed : text.c_str(), static_cast<long>(size));
    if (conformed)
        sysmem_freeptr(conformed);
}

// The distribution's version ("12"), from /etc/os-release.
std::string os_release_version()
{
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VERSION_ID=", 0) != 0)
            continue;
        // "VERSION_ID=" is 11 characters long, so VERSION_ID="12" leaves "12" with its quotes,
        // which the next step strips. The size test keeps a lone quote from counting as both the
        // opening and the closing one.
        std::string value = line.substr(11);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

// Parses the leading numbers of the kernel release: "6.1.0-18-amd64" gives 6, 1 and 0. Parts that
// are missing or cannot be read stay 0, and any out pointer may be null.
void kernel_version(long *major, long *minor, long *bugfix)
{
    long v[3] = {0, 0, 0};
    struct utsname u = {};
    if (uname(&u) == 0)
        std::sscanf(u.release, "%ld.%ld.%ld", &v[0], &v[1], &v[2]);
    if (major)
        *major = v[0];
    if (minor)
        *minor = v[1];
    if (bugfix)
        *bugfix = v[2];
}

// A new block of symbol atoms of the texts; -1 when it cannot be had.
t_kiv_err texts_to_atoms(const std::vector<std::string> &texts, long *count, t_atom **atoms)
{
    // Clears whichever outputs were given before any failure can return, so a caller never sees
    // stale values. An empty list is a success with a null block; otherwise the caller owns the
    // block.
    if (count)
        *count = 0;
    if (atoms)
        *atoms = nullptr;
    if (!count || !atoms)
        return -1;
    if (texts.empty())
        return 0;
    auto *block = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(texts.size() * sizeof(t_atom))));
    if (!block)
        return -1;
    for (size_t i = 0; i < texts.size(); ++i)
        atom_setsym(&block[i], gensym(texts[i].c_str()));
    *count = static_cast<long>(texts.size());
    *atoms = block;
    return 0;
}

}  // namespace

// ---- The application's identity --------------------------------------------------------

std::string kivapp_executablepath()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    // readlink does not end the text with a zero, so the length it returns sets the string's size.
    return std::string(path, static_cast<size_t>(n));
}

extern "C" void sysinfo_copyappname(void)
{
    std::string exe = kivapp_executablepath();
    std::string name = last_component(exe);
    conform_into(name, g_kiv_appfilename, sizeof g_kiv_appfilename);
    // Only the display name falls back to "Kiv" when the path cannot be read; the file name stays
    // empty.
    conform_into(name.empty() ? "Kiv" : name, g_kiv_appname, sizeof g_kiv_appname);
}

extern "C" void sysinfo_acquire(void)
{
    if (s_sysinfo.acquired)
        return;
    s_sysinfo.acquired = true;
    sysinfo_copyappname();
}

extern "C" void sysinfo_getappname(void)
{
    symbol_setnotobject(gensym("__#appname#__"));
    // Here s_thing holds the address of a character buffer, not an object, hence the mark set
    // first. The buffer is static, so a later sysinfo_copyappname shows through the same pointer.
    gensym("__#appname#__")->s_thing = reinterpret_cast<t_object *>(g_kiv_appname);
}

extern "C" void sysabout_getversion(char *text)
{
    // The caller's buffer must have room for 1024 bytes.
    if (text)
        std::snprintf(text, 1024, "Version 8.2.2 (%s) (x64 linux)", KIV_BUILD_ID);
}

extern "C" const char *sysinfo_getosversionstring(void) noexcept
{
    // The text is shared by all callers and overwritten by the next call, so copy it to keep it.
    static char text[512];
    struct utsname u = {};
    uname(&u);
    std::snprintf(text, sizeof text, "Mac OS X %s %s", os_release_version().c_str(), u.release);
    return text;
}

// In standalone mode plug-ins read a version word 0x4000 above the normal
// one.
extern "C" void get_kivversion(void)
{
    // Adds to the current word instead of setting a fixed one, so it must run only once per
    // launch: 0x0822 becomes 0x4822.
    if (single_check())
        kivversion_set(static_cast<short>(kivversion() + 0x4000));
}

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_SHELL_SYSINFO, sysinfo_acquire);
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_SHELL_APPNAME, sysinfo_getappname);
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_SHELL_VERSION, get_kivversion);

// ---- System facts ---------------------------------------------------------------------------

extern "C" void sysinfo_gestalt_get_sysvers(long *major, long *minor, long *bugfix) noexcept
{
    kernel_version(major, minor, bugfix);
}

extern "C" long sysinfo_gestalt_get_sysv(void) noexcept
{
    long major = 0, minor = 0, bugfix = 0;
    kernel_version(&major, &minor, &bugfix);
    // Packs the parts in decimal, two digits each for minor and bugfix: 6.1.18 gives 60118.
    return major * 10000 + minor * 100 + bugfix;
}

extern "C" t_symbol *sysinfo_gestalt_get_systemversion(void) noexcept
{
    long major = 0, minor = 0, bugfix = 0;
    kernel_version(&major, &minor, &bugfix);
    char text[64];
    std::snprintf(text, sizeof text, "%ld.%ld.%ld", major, minor, bugfix);
    return gensym(text);
}

extern "C" long sysinfo_gestalt_get_pid(void) noexcept { return static_cast<long>(getpid()); }

extern "C" t_symbol *sysinfo_gestalt_get_processname(void) noexcept
{
    // Takes the name straight from the executable path, without the conversion or the "Kiv"
    // fallback used for the global names.
    return gensym(last_component(kivapp_executablepath()).c_str());
}

extern "C" long sysinfo_gestalt_get_processorcount(void) noexcept
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when the count is unknown; callers can rely on at least 1.
    return n > 0 ? n : 1;
}

extern "C" t_atom_long sysinfo_gestalt_get_physicalmemory(void) noexcept
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long size = sysconf(_SC_PAGE_SIZE);
    // The cast comes before the multiplication so the product is computed as t_atom_long: 4194304
    // pages of 4096 bytes give 17179869184. An unknown page count or size gives 0.
    return pages > 0 && size > 0 ? static_cast<t_atom_long>(pages) * size : 0;
}

extern "C" t_symbol *sysinfo_gestalt_get_hostname(void) noexcept
{
    char name[256] = {};
    // The last byte is kept out of the size passed, so a name that was cut still ends in a zero.
    if (gethostname(name, sizeof name - 1) != 0)
        name[0] = 0;
    return gensym(name);
}

extern "C" t_kiv_err sysinfo_gestalt_get_arguments(long *count, t_atom **atoms) noexcept
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    // Arguments are separated by zero bytes, so spaces and line breaks inside one survive, and the
    // final zero adds no extra entry.
    for (std::string arg; std::getline(in, arg, '\0');)
        args.push_back(arg);
    if (args.empty()) {
        // Called only to clear the outputs; the failure is reported by the return below.
        texts_to_atoms({}, count, atoms);
        return -1;
    }
    return texts_to_atoms(args, count, atoms);
}

extern "C" t_kiv_err sysinfo_gestalt_get_environment(long *count, t_atom **atoms) noexcept
{
    std::vector<std::string> entries;
    // Each entry stays one "NAME=value" symbol, and the first test covers a null environ.
    for (char **e = environ; e && *e; ++e)
        entries.push_back(*e);
    return texts_to_atoms(entries, count, atoms);
}
