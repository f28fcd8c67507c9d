#include "platform/oslog.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

namespace {

struct OsLogState {
    std::atomic<oslog_capture_fn> capture{nullptr};  // test-only, set before use
    std::atomic<void *> context{nullptr};
};

OsLogState s_oslog;

void write_all(int fd, const char *bytes, size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0)
            return;  // nothing sensible to report a failing log to
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

}  // namespace

extern "C" void cocoa_utils_outputdebugstring(const char *text)
{
    if (!text)
        text = "";
    if (oslog_capture_fn fn = s_oslog.capture.load(std::memory_order_acquire)) {
        fn(text, s_oslog.context.load(std::memory_order_relaxed));
        return;
    }
    // One line per call; the line feed is written with the text when it fits
    // so lines from several threads do not interleave mid-line.
    char line[4096];
    size_t length = std::strlen(text);
    // Texts that end with their own line feed are one line already.
    if (length > 0 && text[length - 1] == '\n')
        --length;
    if (length < sizeof line) {
        std::memcpy(line, text, length);
        line[length] = '\n';
        write_all(STDERR_FILENO, line, length + 1);
    } else {
        write_all(STDERR_FILENO, text, length);  // cut before its own line feed
        write_all(STDERR_FILENO, "\n", 1);
    }
}

extern "C" void oslog_set_test_capture(oslog_capture_fn fn, void *context)
{
    s_oslog.context.store(context, std::memory_order_relaxed);
    s_oslog.capture.store(fn, std::memory_order_release);
}
