// The posting interface: format on the caller's stack, then hand the text to
// the console through the core service interface. Nothing here allocates or
// locks on the normal path, so any thread may post.
#include "kiv/post.h"

#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "kernel/data/binbuf_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/services/appflags.h"
#include "kernel/services/kivcore.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/clipboardtext.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/syslog.h"
#include "kiv/systhread.h"
#include "platform/folders.h"
#include "platform/oslog.h"

namespace {

constexpr size_t kPostBuffer = 2048;

struct PostState {
    std::mutex redirect_lock;   // guards redirect_fd and redirect_path
    int redirect_fd = -1;       // the capture file of plug-in loads, or -1
    std::string redirect_path;  // its name, for deleting it once posted
};

PostState s_post;

void post_format(char (&buffer)[kPostBuffer], const char *fmt, va_list args)
{
    if (!fmt || std::vsnprintf(buffer, kPostBuffer, fmt, args) < 0)
        buffer[0] = 0;
    buffer[kPostBuffer - 1] = 0;
}

// The console mirrors every post to the system log when that is asked
// for, so the kernel writes no second line of its own.
void post_va(t_object *x, long kind, const char *fmt, va_list args)
{
    char buffer[kPostBuffer];
    post_format(buffer, fmt, args);
    kivcore_object_poststring(x, kind, KIV_POSTFLAGS_TEXT, buffer);
}

// post_dosym and error_dosym in the shape of a deferred call, so post_sym
// and error_sym can hand them to the main thread with defer_medium.
void post_dosym_deferred(t_object *x, t_symbol *s, long, t_atom *) { post_dosym(x, s); }
void error_dosym_deferred(t_object *x, t_symbol *s, long, t_atom *) { error_dosym(x, s); }

}  // namespace

extern "C" {

#define KIV_POST_BODY(x, kind)                  \
    va_list args;                               \
    va_start(args, fmt);                        \
    post_va(x, kind, fmt, args);                \
    va_end(args)

void post(const char *fmt, ...) noexcept { KIV_POST_BODY(nullptr, KIV_POST_INFO); }
void error(const char *fmt, ...) noexcept { KIV_POST_BODY(nullptr, KIV_POST_ERROR); }
void warn(const char *fmt, ...) noexcept { KIV_POST_BODY(nullptr, KIV_POST_WARNING); }
void bug(const char *fmt, ...) noexcept { KIV_POST_BODY(nullptr, KIV_POST_BUG); }
void object_post(t_object *x, const char *fmt, ...) noexcept { KIV_POST_BODY(x, KIV_POST_INFO); }
void object_error(t_object *x, const char *fmt, ...) noexcept { KIV_POST_BODY(x, KIV_POST_ERROR); }
void object_warn(t_object *x, const char *fmt, ...) noexcept { KIV_POST_BODY(x, KIV_POST_WARNING); }
void object_bug(t_object *x, const char *fmt, ...) noexcept { KIV_POST_BODY(x, KIV_POST_BUG); }

#undef KIV_POST_BODY

void object_error_va(t_object *x, const char *fmt, va_list args) noexcept
{
    post_va(x, KIV_POST_ERROR, fmt, args);
}

void poststring(const char *text) noexcept { post("%s", text ? text : ""); }

void xsetpost(void) noexcept { post("\n"); }

void postatom(t_atom *a) noexcept
{
    // The display text and its blank stay within the buffer: a long symbol
    // is cut, never written past the end.
    char text[kPostBuffer] = "";
    appendatom_bounded(a, text, sizeof text);
    if (text[0])
        post("%s", text);
}

void object_postdictionary(t_object *x, struct _dictionary *d, long kind) noexcept
{
    char *text = nullptr;
    dictionary_stringify(d, &text);
    if (text && text[0])
        kivcore_object_poststring(x, kind, KIV_POSTFLAGS_DICTIONARY, text);
    sysmem_freeptr(text);
}

void postdictionary(struct _dictionary *d) noexcept
{
    if (!d)
        return;
    t_jsonwriter *writer = jsonwriter_new();
    if (!writer)
        return;
    jsonwriter_writedictionary(writer, d);
    t_handle text = nullptr;
    jsonwriter_getoutput(writer, &text);
    if (text && *text)
        post("%s", *text);
    object_free(writer);
}

void post_dosym(t_object *x, t_symbol *s) noexcept
{
    if (s)
        object_post(x, "%s", s->s_name);
}

void error_dosym(t_object *x, t_symbol *s) noexcept
{
    if (s)
        object_error(x, "%s", s->s_name);
}

// A post that could not be queued (no memory, or before the deferred-call
// machinery exists) is made at once rather than lost: posting is
// thread-safe.
void post_sym(t_object *x, t_symbol *s) noexcept
{
    if (!defer_medium_typed<post_dosym_deferred>(x, s, 0, nullptr) &&
        !systhread_ismainthread())
        post_dosym(x, s);
}

void error_sym(t_object *x, t_symbol *s) noexcept
{
    if (!defer_medium_typed<error_dosym_deferred>(x, s, 0, nullptr) &&
        !systhread_ismainthread())
        error_dosym(x, s);
}

void debug_printf(const char *fmt, ...) noexcept
{
    char buffer[200];
    va_list args;
    va_start(args, fmt);
    if (!fmt || std::vsnprintf(buffer, sizeof buffer, fmt, args) < 0)
        buffer[0] = 0;
    va_end(args);
    buffer[sizeof buffer - 1] = 0;
    // The debugger-message channel of a Linux program is the system log.
    cocoa_utils_outputdebugstring(buffer);
}

void install_postredirect(void) noexcept
{
    if (g_kiv_target_flags & KIV_TARGET_NO_POSTREDIRECT)
        return;
    int fd = -1;
    std::string path;
    {
        std::lock_guard<std::mutex> hold(s_post.redirect_lock);
        std::swap(fd, s_post.redirect_fd);
        path.swap(s_post.redirect_path);
    }
    if (fd < 0)
        return;
    // Read through the descriptor that received the text: the name may
    // have been replaced since.
    FILE *file = ::lseek(fd, 0, SEEK_SET) == 0 ? ::fdopen(fd, "r") : nullptr;
    if (file) {
        char line[256];
        while (std::fgets(line, sizeof line, file)) {
            if (char *feed = std::strchr(line, '\n')) {
                *feed = 0;
            } else {
                // Longer than 255 characters: keep the start, drop the rest.
                int c;
                while ((c = std::fgetc(file)) != EOF && c != '\n') {
                }
            }
            if (line[0])
                post(" %s", line);
        }
        std::fclose(file);
    } else {
        ::close(fd);
    }
    ::unlink(path.c_str());
}

int postredirect_file(void) noexcept
{
    std::lock_guard<std::mutex> hold(s_post.redirect_lock);
    if (s_post.redirect_fd >= 0)
        return s_post.redirect_fd;
    int fd;
    try {
        std::string folder;
        char native[KIV_PATH_CHARS];
        if (short temp = path_tempfolder(); temp && path_toabsolutesystempath(temp, "", native) == 0)
            folder = native;
        else if (!folders_temp(folder))
            return -1;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        std::string name = folder + "/kiv_stderr_XXXXXX";
        fd = ::mkstemp(name.data());
        if (fd < 0)
            return -1;
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        s_post.redirect_path.swap(name);  // allocates nothing
    } catch (const std::bad_alloc &) {
        return -1;  // out of memory before any file was made: no capture
    }
    s_post.redirect_fd = fd;
    return fd;
}

}  // extern "C"
