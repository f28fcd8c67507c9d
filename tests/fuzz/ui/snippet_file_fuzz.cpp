// Fuzz target for snippet files: any bytes written as a ".kivsnip" file,
// asked whether it fits a box patcher and a "dsp.tyx" one, dropped into a
// test document (undone and redone), and its information filled again for
// the boxes it brought and read back for a lookup's query. Beside the
// sanitizers' checks it asserts that a file without "patcher" and
// "snippetinfo" never fits, that undoing the drop gives back the
// document's saved text, that the filled information always holds
// "objects" and "image", and that a lookup's query keeps the name between
// its quotes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/clipboardtext.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/loader.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "tests/fuzz/fuzz_support.h"
#include "ui/drag/jdrag_internal.h"
#include "ui/drag/snippets.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("snippet_file_fuzz", what, text);
}

constexpr const char *kDocument = R"({"patcher": {"fileversion": 1, "boxes": [
    {"box": {"id": "obj-1", "kivclass": "newobj", "text": "+ 1", "numinlets": 2, "numoutlets": 1,
             "patching_rect": [10.0, 10.0, 40.0, 22.0]}},
    {"box": {"id": "obj-2", "kivclass": "comment", "text": "note", "patching_rect": [200.0, 10.0, 80.0, 20.0]}}],
    "lines": []}})";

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

// Whether the file reads as a dictionary with "patcher" and "snippetinfo".
bool has_information(const std::string &path, t_dictionary **info)
{
    *info = nullptr;
    t_dictionary *d = nullptr;
    char name[KIV_PATH_CHARS] = "";
    short folder = 0;
    if (path_frompathname(path.c_str(), &folder, name) != 0 || dictionary_read(name, folder, &d) != 0 || !d)
        return false;
    t_object *patcher = nullptr, *found = nullptr;
    const bool ok = dictionary_getdictionary(d, gensym("patcher"), &patcher) == 0 && patcher &&
                    dictionary_getdictionary(reinterpret_cast<t_dictionary *>(patcher), gensym("snippetinfo"),
                                             &found) == 0 &&
                    found;
    if (ok) {
        *info = dictionary_new();
        dictionary_clone_to_existing(reinterpret_cast<t_dictionary *>(found), *info);
    }
    object_free(d);
    return ok;
}

// A shared drag of the file with its role, at the drop point.
t_jdrag *file_drag(const std::string &path)
{
    t_jdrag *drag = jdrag_filedrag({path}, nullptr);
    if (drag) {
        drag->locationx = 120;
        drag->locationy = 80;
    }
    return drag;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::isolate_home();
    kivfuzz::start_quietly();
    static const std::string folder = [] {
        char made[] = "/tmp/kivsnipfuzz.XXXXXX";
        if (!mkdtemp(made))
            fail("no folder for the snippet files");
        return std::string(made);
    }();
    // A name of its own for every run, so no kept answer of an earlier
    // file stands for this one.
    static long serial = 0;
    const std::string path = folder + "/s" + std::to_string(++serial % 64) + ".kivsnip";
    const std::string input(reinterpret_cast<const char *>(data), size);
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
    } else {
        fail("the snippet file was not written");
    }
    snippet_clearfitcache();
    t_dictionary *info = nullptr;
    const bool informed = has_information(path, &info);

    t_object *p = lowload_jpatcher_frombuffer(kDocument, static_cast<long>(std::strlen(kDocument)));
    t_object *tyx = lowload_jpatcher_frombuffer(kDocument, static_cast<long>(std::strlen(kDocument)));
    if (!p || !tyx)
        fail("the patchers did not load");
    object_attr_setsym(tyx, gensym("classnamespace"), gensym("dsp.tyx"));
    t_jdrag *drag = file_drag(path);
    if (!drag)
        fail("no drag of the file");
    const long fits = jpatcher_wantsdrag_snippet(p, &drag->ob);
    const long fitstyx = jpatcher_wantsdrag_snippet(tyx, &drag->ob);
    if ((fits || fitstyx) && !informed)
        fail("a file without its information fits", input);

    // The drop, as the patcher's drop action makes it.
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
    const std::string before = saved(p);
    const long boxesbefore = jpatcher_get_count(p);
    jpatcher_snippet_drop(p, &drag->ob, 0, nullptr, path.c_str());
    if (jpatcher_get_count(p) != boxesbefore && jpatchercontroller_canundo(c)) {
        jpatchercontroller_undo(c);
        if (saved(p) != before)
            fail("undoing the drop left the patcher changed", input + "\nbefore: " + before + "\nafter: " + saved(p));
        jpatchercontroller_redo(c);
    }
    // The information of what is there now, and of the file's own.
    t_dictionary *filled = info ? info : dictionary_new();
    jpatcher_getsnippetinfo(p, nullptr, filled, 0, nullptr);
    if (!dictionary_hasentry(filled, gensym("objects")) || !dictionary_hasentry(filled, gensym("image")))
        fail("the information lacks its objects or image", input);
    const std::string query = snippet_locatequery(filled);
    if (!query.empty() && query.back() != '"' && query.find(" AND _id IS ") == std::string::npos)
        fail("a name not closed by its quote", input);
    object_free(filled);
    object_free(tyx);
    object_free(p);
    std::remove(path.c_str());
    return 0;
}
