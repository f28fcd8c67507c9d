// Fuzz target for the menubar object's script: any text read as "#X" lines
// into a menubar (the first byte picks the menu count), the bar installed
// and removed, the script saved, read back into a second menubar and saved
// again: both saves must be the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/menubar.h"
#include "kiv/binbuf.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

t_object *make_menubar(long count)
{
    t_atom a;
    atom_setlong(&a, count);
    return static_cast<t_object *>(object_new_typed(gensym("box"), gensym("menubar"), 1, &a));
}

// Evaluates message text with "#X" bound to the object; the binding is
// taken back whatever the text did with it.
void read_into(t_object *x, const char *text, long length)
{
    void *b = binbuf_new();
    char *t = const_cast<char *>(text);
    binbuf_text(b, &t, length);
    gensym("#X")->s_thing = x;
    binbuf_eval(b, 0, nullptr, nullptr);
    gensym("#X")->s_thing = nullptr;
    object_free(b);
}

std::string saved(t_object *x)
{
    void *b = binbuf_new();
    object_method(x, gensym("save"), b);
    t_handle h = sysmem_newhandle(0);
    t_atom_long size = 0;
    std::string text;
    if (binbuf_totext(b, h, &size) == 0 && size > 0)
        text.assign(*h, static_cast<size_t>(size));
    sysmem_freehandle(h);
    object_free(b);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    if (size < 1)
        return 0;
    long count = data[0] % 70;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    t_object *x = make_menubar(count);
    if (!x)
        kivfuzz::fail("menubar_script_fuzz", "no menubar");
    read_into(x, text.c_str(), static_cast<long>(text.size()));
    t_atom one;
    atom_setlong(&one, 1);
    object_method_typed(x, gensym("int"), 1, &one, nullptr);
    std::string first = saved(x);
    atom_setlong(&one, 0);
    object_method_typed(x, gensym("int"), 1, &one, nullptr);

    // Read back past the creation line, as loading the saved box does.
    t_object *back = make_menubar(count);
    size_t body = first.find_first_of(";");
    std::string lines = body == std::string::npos ? "" : first.substr(body + 1);
    read_into(back, lines.c_str(), static_cast<long>(lines.size()));
    std::string second = saved(back);
    if (first != second)
        kivfuzz::fail("menubar_script_fuzz", "the script read back saves differently", first + "\n----\n" + second);
    object_free(back);
    object_free(x);
    return 0;
}
