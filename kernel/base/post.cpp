// The posting interface: format on the caller's stack, then hand the text to
// the console through the core service interface. Nothing here allocates or
// locks on the normal path, so any thread may post.
#include "kiv/post.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "kernel/base/post_internal.h"
#include "kernel/services/appflags.h"
#include "kernel/services/kivcore.h"
#include "kiv/atom.h"
#include "kiv/symbol.h"
#include "kiv/syslog.h"
#include "platform/oslog.h"

namespace {

constexpr size_t kPostBuffer = 2048;

struct PostState {
    std::mutex redirect_lock;  // guards redirect_path
    std::string redirect_path;  // the loader's captured standard error, or ""
};

PostState s_post;

void post_format(char (&buffer)[kPostBuffer], const char *fmt, va_list args)
{
    if (!fmt || std::vsnprintf(buffer, kPostBuffer, fmt, args) < 0)
        buffer[0] = 0;
    buffer[kPostBuffer - 1] = 0;
}

void post_hand(t_object *x, long kind, const char *text, bool mirror)
{
    kivcore_object_poststring(x, kind, KIV_POSTFLAGS_TEXT, text);
    if (mirror && kiv_getmirrortoconsole())
        cpost("%s", text);  // the log writer ends the line
}

void post_va(t_object *x, long kind, bool mirror, const char *fmt, va_list args)
{
    char buffer[kPostBuffer];
    post_format(buffer, fmt, args);
    post_hand(x, kind, buffer, mirror);
}

// Seam: the display text of an atom. The message-text family replaces this
// with its full formatting; until then numbers and names are enough for the
// few callers that post atoms.
void post_atomtext(const t_atom *a, char *buffer, size_t size)
{
    buffer[0] = 0;
    if (!a)
        return;
    switch (a->a_type) {
    case A_LONG:
        std::snprintf(buffer, size, "%lld", static_cast<long long>(a->a_w.w_long));
        break;
    case A_FLOAT:
        std::snprintf(buffer, size, "%g", a->a_w.w_float);
        break;
    case A_SYM:
        if (a->a_w.w_sym && a->a_w.w_sym->s_name)
            std::snprintf(buffer, size, "%s", a->a_w.w_sym->s_name);
        break;
    case A_SEMI:
        std::snprintf(buffer, size, ";");
        break;
    case A_COMMA:
        std::snprintf(buffer, size, ",");
        break;
    default:
        break;
    }
}

// Seam: run a symbol post on the main thread. The scheduler's defer_medium
// takes this over; until a main-thread queue exists the post runs at once,
// which is safe because posting is thread-safe.
void post_defer_sym(t_object *x, t_symbol *s, void (*fn)(t_object *, t_symbol *))
{
    fn(x, s);
}

}  // namespace

extern "C" {

#define KIV_POST_BODY(x, kind, mirror)          \
    va_list args;                               \
    va_start(args, fmt);                        \
    post_va(x, kind, mirror, fmt, args);        \
    va_end(args)

void post(const char *fmt, ...) { KIV_POST_BODY(nullptr, KIV_POST_INFO, true); }
void error(const char *fmt, ...) { KIV_POST_BODY(nullptr, KIV_POST_ERROR, true); }
void warn(const char *fmt, ...) { KIV_POST_BODY(nullptr, KIV_POST_WARNING, false); }
void bug(const char *fmt, ...) { KIV_POST_BODY(nullptr, KIV_POST_BUG, false); }
void object_post(t_object *x, const char *fmt, ...) { KIV_POST_BODY(x, KIV_POST_INFO, false); }
void object_error(t_object *x, const char *fmt, ...) { KIV_POST_BODY(x, KIV_POST_ERROR, false); }
void object_warn(t_object *x, const char *fmt, ...) { KIV_POST_BODY(x, KIV_POST_WARNING, false); }
void object_bug(t_object *x, const char *fmt, ...) { KIV_POST_BODY(x, KIV_POST_BUG, false); }

#undef KIV_POST_BODY

void object_error_va(t_object *x, const char *fmt, va_list args)
{
    post_va(x, KIV_POST_ERROR, false, fmt, args);
}

void poststring(const char *text) { post("%s", text ? text : ""); }

void xsetpost(void) { post("\n"); }

void postatom(t_atom *a)
{
    char text[kPostBuffer];
    post_atomtext(a, text, sizeof text - 1);
    size_t length = std::strlen(text);
    if (length == 0)
        return;
    // The blank is appended within the buffer: a long symbol is cut, never
    // written past the end.
    text[length] = ' ';
    text[length + 1] = 0;
    post("%s", text);
}

void object_postdictionary(t_object *, struct _dictionary *, long)
{
    // Seam: dictionaries and their one-line-per-entry text form come with the
    // dictionary family; until then there is nothing to post.
}

void postdictionary(struct _dictionary *)
{
    // Seam: filled by the JSON writer of the dictionary family.
}

void post_dosym(t_object *x, t_symbol *s)
{
    if (s)
        object_post(x, "%s", s->s_name);
}

void error_dosym(t_object *x, t_symbol *s)
{
    if (s)
        object_error(x, "%s", s->s_name);
}

void post_sym(t_object *x, t_symbol *s) { post_defer_sym(x, s, post_dosym); }

void error_sym(t_object *x, t_symbol *s) { post_defer_sym(x, s, error_dosym); }

void debug_printf(const char *fmt, ...)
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

void install_postredirect(void)
{
    if (g_kiv_target_flags & KIV_TARGET_NO_POSTREDIRECT)
        return;
    std::string path;
    {
        std::lock_guard<std::mutex> hold(s_post.redirect_lock);
        path.swap(s_post.redirect_path);
    }
    if (path.empty())
        return;
    if (FILE *file = std::fopen(path.c_str(), "r")) {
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
    }
    std::remove(path.c_str());
}

void postredirect_setfile(const char *path)
{
    std::lock_guard<std::mutex> hold(s_post.redirect_lock);
    s_post.redirect_path = path ? path : "";
}

}  // extern "C"
