// Fuzz target for crash-recovery records: any bytes read as JSON become a
// record, first cleaned up after (its logs deleted) and then applied to a
// test document, as a recovery after a crash would. The record's file is
// always the test document (found as the window that shows it), and its
// logs are looked for in a folder of their own, apart from the document.
// Beside the sanitizers' checks it asserts that the document's file is
// never changed or deleted, that the patcher still saves, still gives a
// record, and undoes every step the record brought back.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kiv/dictionary.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/json.h"
#include "kiv/loader.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/drawinghooks.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const char *kDocument =
    "{\"patcher\": {\"fileversion\": 1, \"rect\": [100.0, 100.0, 400.0, 300.0], \"boxes\": [\n"
    " {\"box\": {\"id\": \"obj-1\", \"kivclass\": \"newobj\", \"text\": \"int 1\", \"numinlets\": 2, \"numoutlets\": 1,"
    " \"patching_rect\": [20.0, 20.0, 60.0, 22.0]}},\n"
    " {\"box\": {\"id\": \"obj-2\", \"kivclass\": \"newobj\", \"text\": \"int 2\", \"numinlets\": 2, \"numoutlets\": 1,"
    " \"patching_rect\": [120.0, 20.0, 60.0, 22.0]}}],\n"
    " \"lines\": [{\"patchline\": {\"source\": [\"obj-1\", 0], \"destination\": [\"obj-2\", 0]}}]}}\n";

const char *kLog =
    "{\"undo\": {\"savedserialnumber\": 0, \"undostack\": [{\"name\": \"setattr\", \"serialnumber\": 1,"
    " \"do\": [], \"undo\": []}]}}";

struct Folders {
    std::string docs;
    std::string logs;
    std::string document;
    short logfolder = 0;
};

const Folders &folders()
{
    static const Folders f = [] {
        Folders made;
        char root[] = "/tmp/kivworkspacefuzz.XXXXXX";
        if (!mkdtemp(root))
            kivfuzz::fail("workspace_record_fuzz", "no folder of its own");
        made.docs = std::string(root) + "/docs";
        made.logs = std::string(root) + "/logs";
        std::filesystem::create_directories(made.docs);
        std::filesystem::create_directories(made.logs);
        made.document = made.docs + "/doc.kivpat";
        std::ofstream(made.document, std::ios::binary) << kDocument;
        path_frompathname(made.logs.c_str(), &made.logfolder, nullptr);
        return made;
    }();
    return f;
}

std::string read_bytes(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string saved_text(t_object *p)
{
    t_handle h = nullptr;
    std::string text;
    if (jpatcher_savetohandle(p, &h) == 0 && h) {
        text.assign(*h, sysmem_handlesize(h));
        sysmem_freehandle(h);
    }
    return text;
}

t_object *s_document = nullptr;
t_object *showing(const char *, short) { return s_document; }

// The record's file is the test document; templates and projects name it
// too, so that nothing else on the disk is opened.
void aim(t_dictionary *record)
{
    t_symbol *doc = gensym(folders().document.c_str());
    dictionary_deleteentry(record, gensym("filepath"));
    dictionary_appendsym(record, gensym("filepath"), doc);
    for (const char *key : {"template_file_pathname", "projectfilepath"})
        if (dictionary_hasentry(record, gensym(key))) {
            dictionary_deleteentry(record, gensym(key));
            dictionary_appendsym(record, gensym(key), doc);
        }
    // A device record waits in the store, which the target leaves out.
    dictionary_deleteentry(record, gensym("vellowner"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::isolate_home();
    kivfuzz::start_quietly();
    const Folders &f = folders();
    std::string input(reinterpret_cast<const char *>(data), size);
    t_dictionary *record = dictionary_fromjson(input.c_str());
    if (!record)
        return 0;
    aim(record);
    // A log the records may name, laid anew for every input (a patcher
    // that adopts it deletes it when it goes).
    std::ofstream(f.logs + "/stack-2026-01-01_00-00-00.log") << kLog;
    char filename[KIV_PATH_CHARS] = {};
    short docfolder = 0;
    path_frompathname(f.document.c_str(), &docfolder, filename);
    t_object *p = fileload(filename, docfolder);
    if (!p)
        kivfuzz::fail("workspace_record_fuzz", "the test document does not load");
    path_setdefault(f.logfolder, 0);

    object_method(p, gensym("restorefromkivworkspace"), record, nullptr);
    s_document = p;
    fileload_set_windowfinder_hook(showing);
    object_method(p, gensym("restorefromkivworkspace"), record, reinterpret_cast<void *>(1));
    fileload_set_windowfinder_hook(nullptr);
    s_document = nullptr;

    if (read_bytes(f.document) != kDocument)
        kivfuzz::fail("workspace_record_fuzz", "the document's file changed", input);
    t_dictionary *again = dictionary_new();
    object_method(p, gensym("getkivworkspacedata"), again);
    object_free(again);
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
    for (int i = 0; i < 10000 && jpatchercontroller_canundo(c); ++i)
        jpatchercontroller_undo(c);
    if (saved_text(p).empty())
        kivfuzz::fail("workspace_record_fuzz", "the patcher no longer saves", input);
    object_free(p);
    object_free(record);
    return 0;
}
