#include "app/commandline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/appshell.h"
#include "app/appfunctions.h"
#include "kernel/files/fileerror.h"
#include "kiv/atom.h"
#include "kiv/fileformat.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/syslog.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Blanks trimmed at both ends, then a quote at the start and one at the
// end removed (as the toolkit unquotes).
std::string trim_unquote(const std::string &text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_blank(text[begin]))
        ++begin;
    while (end > begin && is_blank(text[end - 1]))
        --end;
    if (begin < end && (text[begin] == '"' || text[begin] == '\'')) {
        ++begin;
        if (end > begin && (text[end - 1] == '"' || text[end - 1] == '\''))
            --end;
    }
    return text.substr(begin, end - begin);
}

bool ends_processing(const char *text)
{
    long n = 0;
    return std::strcmp(text, "/sms") == 0 || std::sscanf(text, "kfv_%ld", &n) == 1;
}

bool is_skipped(const char *text)
{
    long a = 0;
    long b = 0;
    return std::sscanf(text, "-psn_%ld_%ld", &a, &b) == 2 || text[0] == '-';
}

// The options the program reads itself; any other text beginning with "-"
// is skipped too, but said to be unknown, since a mistyped option that is
// silently dropped looks like one that worked. The process number a
// system's launcher may add ("-psn_...") is no user's option.
bool is_unknown_option(const char *text)
{
    long a = 0;
    long b = 0;
    if (text[0] != '-' || std::sscanf(text, "-psn_%ld_%ld", &a, &b) == 2)
        return false;
    return std::strcmp(text, "--log") != 0 && std::strcmp(text, "--write") != 0 &&
           std::strncmp(text, "--run-for=", 10) != 0;
}

// A name given from a shell may be relative to its working folder.
std::string full_pathname(const std::string &text)
{
    if (text.empty() || text[0] == '/')
        return text;
    char cwd[KIV_PATH_CHARS];
    if (!getcwd(cwd, sizeof cwd))
        return text;
    return std::string(cwd) + "/" + text;
}

// The system's reason why the name opens no document, in words: the
// folder a name finds is one too ("Is a directory").
const char *unopenable_reason(const std::string &pathname)
{
    struct stat info = {};
    if (::stat(pathname.c_str(), &info) != 0)
        return fileerror_suffix(-errno);
    return fileerror_suffix(S_ISDIR(info.st_mode) ? -EISDIR : 0);
}

// Whether the name's suffix is the plug-in bundles' own.
bool is_bundle(const char *name)
{
    char suffix[KIV_PATH_CHARS] = {};
    fileformat_suffix(name, suffix);
    return suffix[0] && fileformat_suffixtotype(gensym(suffix)) == fileformat_fourcc("iLaX");
}

// False when the name finds no file, or a patcher file loads nothing (a
// file of another type is the business of its handlers).
bool open_argument(const std::string &text, commandline_result &result)
{
    short path = 0;
    char name[KIV_PATH_CHARS] = {};
    std::string pathname = full_pathname(text);
    if (pathname.size() >= KIV_PATH_CHARS) {
        cpost("Kiv: unable to open %s%s\n", text.c_str(), fileerror_suffix(-ENAMETOOLONG));
        return false;
    }
    if (path_frompathname(pathname.c_str(), &path, name) != 0) {
        cpost("Kiv: unable to open %s%s\n", text.c_str(), unopenable_reason(pathname));
        return false;
    }
    // A folder (but a plug-in bundle) is no document: refused as a name
    // that finds no file.
    if (path_namesfolder(path, name, 0) && !is_bundle(name)) {
        cpost("Kiv: unable to open %s%s\n", text.c_str(), fileerror_suffix(-EISDIR));
        return false;
    }
    object *document = nullptr;
    bool failed = false;
    long handled = dropload_document(name, path, &document, &failed);
    if (handled)
        kiv_cancelwelcome();
    if (document)
        result.documents.push_back({document, name, path});
    return !failed;
}

}  // namespace

std::vector<std::string> commandline_split(const std::string &line)
{
    std::vector<std::string> parameters;
    std::string current;
    bool quoted = false;
    bool any = false;
    for (char c : line) {
        if (!quoted && is_blank(c)) {
            if (any)
                parameters.push_back(current);
            current.clear();
            any = false;
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        current += c;
        any = true;
    }
    if (any)
        parameters.push_back(current);
    return parameters;
}

commandline_result commandline_process(const std::vector<std::string> &parameters)
{
    commandline_result result;
    for (const std::string &parameter : parameters) {
        std::string text = trim_unquote(parameter);
        if (ends_processing(text.c_str()))
            break;
        if (is_unknown_option(text.c_str()))
            error("kiv: unknown option %s: ignored", text.c_str());
        if (is_skipped(text.c_str()))
            continue;
        if (!open_argument(text, result))
            result.failed = true;
    }
    return result;
}
