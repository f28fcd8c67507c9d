// The console's output without a window: every post becomes one row on
// standard output, "name: text", written on the posting thread in every
// run (the console model keeps the same rows). Errors (and posts) are
// handed to their subscribers here too, since the subscribers live below
// the console.
#include <string>
#include <unistd.h>

#include "app/app.h"
#include "app/appfunctions.h"
#include "objects/errorobj.h"
#include "ui/console/kivwindow.h"

namespace {

// Kinds 1 to 3 keep the marker that headless output has always had.
const char *kind_marker(long kind)
{
    static const char *const markers[] = {"", "error: ", "warning: ", "bug: "};
    return kind >= 1 && kind <= 3 ? markers[kind] : "";
}

// One row in one piece, so rows posted from several threads stay whole.
void write_row(const std::string &row)
{
    const char *p = row.data();
    size_t left = row.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void output_row(t_object *, long kind, const char *name, const char *text)
{
    try {
        std::string row = kind_marker(kind);
        if (name && name[0]) {
            row += name;
            row += ": ";
        }
        row += text ? text : "";
        row += '\n';
        write_row(row);
    } catch (...) {
        // Out of memory for the row: it is not written, posting goes on.
    }
}

void hand_over(t_object *x, long kind, const char *source, const char *text)
{
    try {
        if (kind == 1)
            error_dispatch(x, source, text);
        else if (kind == 0)
            post_dispatch(x, source, text);
    } catch (...) {
        // Out of memory while handing over: the row is on the console.
    }
}

}  // namespace

extern "C" void console_install_hooks(void)
{
    console_set_outputhook(output_row);
    console_set_dispatchhook(hand_over);
}
