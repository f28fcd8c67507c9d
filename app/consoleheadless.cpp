// The console without a window: every post becomes one row on standard
// output, "name: text", the name being the source object's ("postname",
// else its class name). The console window replaces only the writing; how
// a row gets its name and text stays, and so does the hand-over of every
// error (and post) to its subscribers, on the posting thread.
#include <string>
#include <unistd.h>

#include "app/appfunctions.h"
#include "kiv/message.h"
#include "objects/errorobj.h"

namespace {

// The source name of a row: the object's "postname" answer, else its class
// name; empty without a valid object.
std::string source_name(t_object *x)
{
    if (!x || object_isnogood(x))
        return "";
    t_symbol *name = nullptr;
    if (object_getmethod(x, gensym("postname")))
        object_method(x, gensym("postname"), &name);
    if (!name || !name->s_name[0])
        name = object_classname(x);
    return name ? name->s_name : "";
}

// The name shown before the text ("jpatcher" shows as "patcher").
std::string shown_name(const std::string &source) { return source == "jpatcher" ? "patcher" : source; }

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

}  // namespace

extern "C" void object_poststring(t_object *x, long kind, long, const char *text) noexcept
{
    try {
        std::string body = text ? text : "";
        while (!body.empty() && (body.back() == '\r' || body.back() == '\n'))
            body.pop_back();
        std::string source = source_name(x);
        std::string name = shown_name(source);
        std::string row = kind_marker(kind);
        if (!name.empty())
            row += name + ": ";
        row += body;
        row += '\n';
        write_row(row);
        if (kind == 1)
            error_dispatch(x, source.c_str(), body.c_str());
        else if (kind == 0)
            post_dispatch(x, source.c_str(), body.c_str());
    } catch (...) {
        // Out of memory for the row: the post is dropped, posting goes on.
    }
}
