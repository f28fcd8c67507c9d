// Opening addresses for documents. A document may ask for any text to be
// opened; the toolkit's launcher handed that text to a shell, so "$( )"
// and backquotes ran commands and a path to a program ran the program.
// Only addresses of the kinds a patch has a use for are opened, and the
// desktop's opener gets the address as one argument of its own.
#include "app/urllaunch.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <cstring>
#include <thread>

#include "kiv/classlookup.h"
#include "kiv/fileformat.h"

extern char **environ;

namespace {

bool has_scheme(const char *text, const char *scheme)
{
    size_t n = std::strlen(scheme);
    return strncasecmp(text, scheme, n) == 0;
}

// The characters of a URL, and the bytes of UTF-8 text that addresses in
// other scripts hold; any other ASCII (blanks, quotes, braces, "`", "\\",
// control characters) must come escaped.
bool url_char(unsigned char c)
{
    return c >= 0x80 || std::isalnum(c) || std::strchr("-._~:/?#[]@!$&'()*+,;=", c) != nullptr;
}

bool url_chars_only(const char *text)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p == '%') {
            if (!std::isxdigit(p[1]) || !std::isxdigit(p[2]))
                return false;
            p += 2;
        } else if (!url_char(*p)) {
            return false;
        }
    }
    return true;
}

int hex_value(char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10; }

bool is_document_type(t_fourcc type)
{
    t_fourcc types[TYPELIST_MAXTYPES];
    short count = 0;
    typelist_make(types, TYPELIST_DOCUMENTS, &count);
    for (short i = 0; i < count; ++i)
        if (types[i] == type)
            return true;
    return false;
}

bool is_document_file(const std::string &path)
{
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    t_fourcc type = 0;
    return fileformat_type(path.c_str(), &type) && is_document_type(type);
}

}  // namespace

std::string urllaunch_filepath(const char *text)
{
    if (!text || !has_scheme(text, "file:"))
        return std::string();
    const char *rest = text + 5;
    if (std::strncmp(rest, "//", 2) == 0) {
        rest += 2;
        if (strncasecmp(rest, "localhost", 9) == 0)
            rest += 9;
        if (*rest != '/')
            return std::string();  // another host's file
    }
    if (*rest != '/')
        return std::string();
    std::string path;
    for (const char *p = rest; *p && *p != '?' && *p != '#'; ++p) {
        if (*p == '%' && std::isxdigit(static_cast<unsigned char>(p[1])) &&
            std::isxdigit(static_cast<unsigned char>(p[2]))) {
            char c = static_cast<char>(hex_value(p[1]) * 16 + hex_value(p[2]));
            if (c == 0)
                return std::string();
            path += c;
            p += 2;
        } else {
            path += *p;
        }
    }
    return path;
}

bool urllaunch_allowed(const char *text)
{
    if (!text || !url_chars_only(text))
        return false;
    for (const char *scheme : {"http:", "https:", "mailto:"})
        if (has_scheme(text, scheme))
            return text[std::strlen(scheme)] != 0;
    return has_scheme(text, "file:") && is_document_file(urllaunch_filepath(text));
}

long urllaunch_open(const char *url)
{
    if (!url)
        return -1;
    char program[] = "xdg-open";
    std::string address = url;
    char *argv[] = {program, address.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, program, nullptr, nullptr, argv, environ) != 0)
        return -1;
    // The opener returns once it handed the address on; nobody else waits
    // for it, so it would stay behind as a zombie.
    try {
        std::thread([child] {
            int status = 0;
            ::waitpid(child, &status, 0);
        }).detach();
    } catch (...) {
        // No thread to wait with: the child is reaped at exit.
    }
    return 0;
}
