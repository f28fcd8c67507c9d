// Whether the program runs as a stand-alone application: one has a
// collective named after the program in its resources folder. Asked once
// and remembered for the run.
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "kiv/fileformat.h"
#include "kiv/path.h"
#include "kiv/strutil.h"
#include "patcher/collectives/xpcoll_internal.h"

namespace {

// 0 not asked yet, 1 no, 2 yes. Asked first at start-up on the main
// thread; lookups on any thread read it afterwards.
std::atomic<int> s_single{0};

// The program's file name, from the link the kernel keeps to the running
// executable.
bool program_name(char *out)
{
    char link[KIV_PATH_CHARS];
    ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
    if (n <= 0)
        return false;
    link[n] = 0;
    const char *slash = std::strrchr(link, '/');
    strncpy_zero(out, slash ? slash + 1 : link, KIV_PATH_CHARS);
    return out[0] != 0;
}

bool find_collective()
{
    char name[KIV_PATH_CHARS];
    short resources = path_resourcespath();
    if (!resources || !program_name(name))
        return false;
    const t_fourcc application = fileformat_fourcc("APPL");
    fileformat_stripsuffix(name, &application, 1);
    t_symbol *suffix = fileformat_typetofirstsuffix(kTypeCollective, nullptr);
    size_t n = std::strlen(name);
    if (!suffix || n + std::strlen(suffix->s_name) >= sizeof name)
        return false;
    std::strcat(name, suffix->s_name);
    t_fileinfo info{};
    return path_fileinfo(name, resources, &info) == 0 && !(info.fi_flags & FILEINFO_FOLDER);
}

}  // namespace

long single_check(void)
{
    int known = s_single.load(std::memory_order_acquire);
    if (known == 0) {
        known = find_collective() ? 2 : 1;
        s_single.store(known, std::memory_order_release);
    }
    return known == 2 ? 1 : 0;
}

void single_check_reset(void) { s_single.store(0, std::memory_order_release); }

void single_check_test_set(long standalone) { s_single.store(standalone ? 2 : 1, std::memory_order_release); }
