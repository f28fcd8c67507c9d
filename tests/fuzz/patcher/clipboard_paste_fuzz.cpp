// Fuzz target for clipboard text from other programs: any bytes are put
// on an in-memory clipboard and the clipboard class is asked what it
// holds ("datatypes", "objectcount"), for its copy text, as a dictionary
// and as patcher text (wrapped and not), and then pasted into a patcher of
// test boxes, undone and redone. Beside the sanitizers' checks it asserts
// that the counts stay within their ranges and that undoing the paste
// gives back the patcher's saved text.
#include <cstdint>
#include <cstring>
#include <string>

#include "kiv/binbuf.h"
#include "kiv/clipboardtext.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/loader.h"
#include "kiv/sysmem.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/editing/editinghooks.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char *kDocument = R"({"patcher": {"fileversion": 1, "boxes": [
    {"box": {"id": "obj-1", "kivclass": "newobj", "text": "+ 1", "numinlets": 2, "numoutlets": 1,
             "patching_rect": [10.0, 10.0, 40.0, 22.0]}},
    {"box": {"id": "obj-2", "kivclass": "newobj", "text": "t b b", "numinlets": 1, "numoutlets": 2,
             "patching_rect": [10.0, 60.0, 40.0, 22.0]}},
    {"box": {"id": "obj-3", "kivclass": "comment", "text": "note", "patching_rect": [200.0, 10.0, 80.0, 20.0]}}],
    "lines": [{"patchline": {"source": ["obj-2", 0], "destination": ["obj-1", 0]}}]}})";

std::string g_text;
long g_number = 0;

long gettext(t_ptr_size *size, t_handle h)
{
    if (size)
        *size = static_cast<t_ptr_size>(g_text.size());
    if (h) {
        if (sysmem_resizehandle(h, static_cast<t_ptr_size>(g_text.size() + 1)) != 0)
            return -1;
        std::memcpy(*h, g_text.c_str(), g_text.size() + 1);
    }
    return 0;
}
long puttext(const char *t, t_ptr_size n)
{
    g_text.assign(t ? t : "", t ? n : 0);
    ++g_number;
    return 0;
}
long changenumber() { return g_number; }

std::string saved(t_object *p)
{
    t_dictionary *d = dictionary_new();
    jpatcher_appendtodictionary(p, d);
    char *text = nullptr;
    dictionary_stringify(d, &text);
    std::string out = text ? text : "";
    sysmem_freeptr(text);
    object_free(d);
    return out;
}

void ask_clipboard(const std::string &input)
{
    long types = clipboard_datatypes();
    long count = clipboard_objectcount();
    if (types < 0 || types > 31 || count < 0 || count > 2)
        kivfuzz::fail("clipboard_paste_fuzz", "an answer out of its range", input);
    std::string copy;
    clipboard_getcopytext(copy);
    t_dictionary *d = nullptr;
    if (clipboard_todictionary(&d) == 0 && d)
        object_free(d);
    for (short wrap : {0, 1}) {
        void *b = binbuf_new();
        short header = wrap;
        clipboard_tobinbuf(b, &header);
        object_free(b);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::isolate_home();
    kivfuzz::start_quietly();
    static const patcher_editing_hooks hooks = {nullptr, gettext, puttext, changenumber, nullptr, nullptr};
    patcher_set_editing_hooks(&hooks);
    std::string input(reinterpret_cast<const char *>(data), size);
    puttext(input.data(), input.size());
    ask_clipboard(input);
    t_object *p = lowload_jpatcher_frombuffer(kDocument, static_cast<long>(std::strlen(kDocument)));
    if (!p)
        kivfuzz::fail("clipboard_paste_fuzz", "the patcher did not load");
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
    const std::string before = saved(p);
    jpatchercontroller_paste(c);
    if (jpatchercontroller_canundo(c)) {
        jpatchercontroller_undo(c);
        if (saved(p) != before)
            kivfuzz::fail("clipboard_paste_fuzz", "undoing the paste left the patcher changed", input);
        jpatchercontroller_redo(c);
    }
    object_free(p);
    patcher_set_editing_hooks(nullptr);
    return 0;
}
