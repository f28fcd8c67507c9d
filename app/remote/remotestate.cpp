// The remote-object module's state, its trace, the private folder of its
// local sockets and the line reader every connection shares.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/kivobject.h"
#include "app/remote/remote_internal.h"
#include "kiv/post.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace {

struct RemoteState {
    // Written once by kivremote_prepare on the main thread before any
    // remote object exists; read anywhere afterwards.
    long mode = 0;
    std::string commandline;
};

RemoteState s_remote;

}  // namespace

long kivremote_mode() { return s_remote.mode; }
const char *kivremote_commandline() { return s_remote.commandline.c_str(); }

extern "C" void kivremote_prepare(const char *commandline, long mode)
{
    s_remote.commandline = commandline ? commandline : "";
    s_remote.mode = mode;
    kivremote_init();
}

// ---- Trace -------------------------------------------------------------------------------------

const char *kivremote_threadname() { return systhread_ismainthread() ? "main" : "secondary"; }

void kivremote_cpost(int indent, const char *fmt, ...)
{
    if (!g_kivremote_cpost_enable)
        return;
    timeval now = {};
    gettimeofday(&now, nullptr);
    char text[2049];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    std::string pad(static_cast<size_t>(indent > 0 ? indent : 0) * 2, ' ');
    cpost("%s (%d.%6d): %s%s", kivremote_mode() == 1 ? "DLL" : "KIV", static_cast<int>(now.tv_sec),
          static_cast<int>(now.tv_usec), pad.c_str(), text);
}

// ---- The private folder --------------------------------------------------------------------------

namespace {

std::string folder_candidate()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/kiv";
    const char *tmp = std::getenv("TMPDIR");
    std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/com.vantrel." + std::to_string(static_cast<unsigned long>(geteuid()));
}

}  // namespace

bool kivremote_privatefolder(std::string &out)
{
    std::string folder = folder_candidate();
    struct stat info = {};
    // lstat: a link is refused even when it leads to a folder of ours. The
    // folder is made only when missing (every connection looks it up).
    bool found = lstat(folder.c_str(), &info) == 0;
    if (!found && errno == ENOENT) {
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            error("remote objects: cannot make the folder %s", folder.c_str());
            return false;
        }
        found = lstat(folder.c_str(), &info) == 0;
    }
    if (!found || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        error("remote objects: %s is not a private folder", folder.c_str());
        return false;
    }
    out = folder;
    return true;
}

bool kivremote_socketpath(const char *name, bool prefix, std::string &out)
{
    if (!name)
        return false;
    if (!prefix) {
        out = name;
        return true;
    }
    std::string folder;
    if (!kivremote_privatefolder(folder))
        return false;
    out = folder + "/" + name;
    return true;
}

// ---- Lines -----------------------------------------------------------------------------------------

long kivremote_readline_from(kivremote_getbyte getbyte, void *source, char **line, long *length)
{
    long size = 256;
    long count = 0;
    char *buffer = reinterpret_cast<char *>(sysmem_newptr(size));
    auto give_up = [&]() {
        sysmem_freeptr(buffer);
        *line = nullptr;
        *length = count;
        return -1L;
    };
    if (!buffer)
        return give_up();
    long result = 0;
    for (;;) {
        char byte = 0;
        if (getbyte(source, &byte) != 1) {
            result = -1;
            break;
        }
        if (byte == '\r')
            continue;
        if (byte == '\n')
            break;
        // One place is kept for the closing zero byte.
        if (count + 1 >= size) {
            if (size >= kRemoteLineLimit)
                return give_up();
            // The old block goes whether or not the new one was had.
            buffer = reinterpret_cast<char *>(sysmem_resizeptr(buffer, size * 2));
            if (!buffer)
                return give_up();
            size *= 2;
        }
        buffer[count++] = byte;
    }
    buffer[count] = 0;
    *line = buffer;
    *length = count;
    return result;
}
