/*
 * Text becomes messages in a temporary binbuf, evaluated with no arguments and no target object;
 * the file variant turns path id and name into a native path, reads every byte and takes the same
 * route.
 */
#include "tests/support/text_eval.h"

#include <fstream>
#include <sstream>

#include "kiv/binbuf.h"
#include "kiv/object.h"
#include "kiv/path.h"

namespace kivtest {

void eval_text(const std::string &text)
{
    std::string bytes = text;
    void *buffer = binbuf_new();
    // Parsing takes the address of a char pointer, so it works on a copy.
    char *at = bytes.data();
    binbuf_text(buffer, &at, static_cast<t_atom_long>(bytes.size()));
    binbuf_eval(buffer, 0, nullptr, nullptr);
    object_free(buffer);
}

bool eval_file(const char *name, short path, std::string *text)
{
    char native[KIV_PATH_CHARS];
    if (path_toabsolutesystempath(path, name, native) != 0)
        return false;
    std::ifstream in(native, std::ios::binary);
    if (!in)
        return false;
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (text)
        *text = bytes.str();
    eval_text(bytes.str());
    return true;
}

}  // namespace kivtest
