// Fuzz target for a patcher's history read from outside: any JSON is handed
// to the controller of a small patcher (boxes, cords, a subpatcher) as its
// "undo" record, and everything that can be undone is undone, then
// everything redone. Beside the sanitizers' checks it asserts that the
// history kept holds only the controller's list messages: a step naming a
// message that takes C arguments ("notify") must never be replayed with
// atoms.
#include <cstdint>
#include <string>

#include "kiv/dictionary.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/json.h"
#include "kiv/loader.h"
#include "patcher/editing/controller_internal.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char *kDocument = R"({"patcher": {"fileversion": 1, "boxes": [
    {"box": {"id": "obj-1", "kivclass": "newobj", "text": "+ 1", "numinlets": 2, "numoutlets": 1,
             "patching_rect": [10.0, 10.0, 40.0, 22.0]}},
    {"box": {"id": "obj-2", "kivclass": "newobj", "text": "t b b", "numinlets": 1, "numoutlets": 2,
             "patching_rect": [10.0, 60.0, 40.0, 22.0]}},
    {"box": {"id": "obj-3", "kivclass": "newobj", "text": "p inner", "numinlets": 0, "numoutlets": 0,
             "patching_rect": [90.0, 60.0, 60.0, 22.0],
             "patcher": {"fileversion": 1, "boxes": [
                 {"box": {"id": "obj-1", "kivclass": "newobj", "text": "+ 5", "numinlets": 2, "numoutlets": 1,
                          "patching_rect": [5.0, 5.0, 40.0, 22.0]}}], "lines": []}}},
    {"box": {"id": "obj-4", "kivclass": "comment", "text": "note", "patching_rect": [200.0, 10.0, 80.0, 20.0]}}],
    "lines": [{"patchline": {"source": ["obj-2", 0], "destination": ["obj-1", 0], "midpoints": [30.0, 40.0]}}]}})";

// Steps replayed at most, each way: a record may hold any number.
constexpr int kMostSteps = 4096;

bool only_list_messages(t_linklist *stack)
{
    bool ok = true;
    patcher_each<t_undoable_command>(stack, [&](t_undoable_command *cmd) {
        for (t_linklist *list : {cmd->dolist, cmd->undolist})
            patcher_each<t_invocation>(list, [&](t_invocation *inv) {
                ok = ok && controller_is_list_message(inv->message);
            });
    });
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::isolate_home();
    kivfuzz::start_quietly();
    std::string input(reinterpret_cast<const char *>(data), size);
    t_dictionary *record = dictionary_fromjson(input.c_str());
    if (!record)
        return 0;
    t_object *p = lowload_jpatcher_frombuffer(kDocument, static_cast<long>(std::string(kDocument).size()));
    if (!p)
        kivfuzz::fail("undo_record_fuzz", "the patcher did not load");
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
    jpatchercontroller_restoreundofromdictionary(c, record);
    object_free(record);
    if (!only_list_messages(c->undomanager->undostack) || !only_list_messages(c->undomanager->redostack))
        kivfuzz::fail("undo_record_fuzz", "a message that is not a list message was kept", input);
    for (int i = 0; i < kMostSteps && jpatchercontroller_canundo(c); ++i)
        jpatchercontroller_undo(c);
    for (int i = 0; i < kMostSteps * 2 && jpatchercontroller_canredo(c); ++i)
        jpatchercontroller_redo(c);
    object_free(p);
    return 0;
}
