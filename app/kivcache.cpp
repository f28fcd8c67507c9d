// The cache folder, in its first form: a folder "cache" in the program's
// temporary folder, where a copy is current while it is at least as new as
// its source. Uses are not recorded yet.
#include <atomic>

#include "kiv/kivcache.h"
#include "kiv/path.h"
#include "kiv/sysfile.h"

namespace {

// Set once the folder exists; any thread may ask.
std::atomic<short> s_cachepath{0};

}  // namespace

short kivcache_getpath(void) noexcept
{
    short path = s_cachepath.load();
    if (path)
        return path;
    const short temp = path_tempfolder();
    if (!temp || path_createfolder(temp, "cache", &path) != 0)
        return 0;
    s_cachepath.store(path);
    return path;
}

long kivcache_checkfile(const char *key, short path, const char *name) noexcept
{
    const short cache = kivcache_getpath();
    uint64_t copy = 0;
    if (!key || !cache || path_getfilemoddate(key, cache, &copy) != 0)
        return 0;
    if (path == 0)
        return 1;
    uint64_t source = 0;
    if (!name || path_getfilemoddate(name, path, &source) != 0)
        return 0;
    return copy >= source ? 1 : 0;
}

void kivcache_usefile(const char *, short, const char *) noexcept {}
