// Fuzz target for snapshots from outside data: any bytes are a snapshot
// file read by the snapshot reader (and, when they parse as JSON, a
// snapshot dictionary). What reads is applied to a patcher holding two
// parameters ("applysnapshot"), the patcher's list is saved into a
// dictionary and that dictionary made into a second patcher's list, whose
// saved form must be the same text: beside the sanitizers' checks this
// asserts that a saved list is a fixed point after one round.
#include <cstdint>
#include <cstdio>
#include <string>

#include "kiv/dictutil.h"
#include "kiv/clipboardtext.h"
#include "kiv/jbox.h"
#include "kiv/json.h"
#include "kiv/parameter.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/snapshot_internal.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

void dial(t_object *patcher, const char *name)
{
    t_object *box = objectbox(patcher, "snapfuzzdial");
    t_object *o = box ? jbox_get_object(box) : nullptr;
    if (!o)
        return;
    object_attr_setlong(o, gensym("parameter_enable"), 1);
    if (t_object *p = object_parameter_getparameter(o))
        object_attr_setsym(p, gensym("parameter_longname"), gensym(name));
}

std::string saved_list(t_object *patcher)
{
    t_dictionary *d = dictionary_new();
    snapshotlist_appendtodictionary(snapshotlist_of(patcher), d);
    char *text = nullptr;
    dictionary_stringify(d, &text);
    std::string out = text ? text : "";
    sysmem_freeptr(text);
    object_free(d);
    return out;
}

void apply(t_object *patcher, t_dictionary *d)
{
    if (t_snapshotreader *r = snapshotreader_from_dictionary(d)) {
        t_symbol *types[] = {gensym("patcher")};
        snapshotreader_fitstype(r, 1, types, 1);
        t_dictionary *payload = nullptr, *list = nullptr;
        snapshotreader_getpayload(r, &payload);
        snapshotreader_getlist(r, &list);
        if (payload)
            object_free(payload);
        if (list)
            object_free(list);
        snapshotreader_free(r);
    }
    object_method(patcher, gensym("applysnapshot"), d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    paramdial_class("snapfuzzdial");
    const std::string text(reinterpret_cast<const char *>(data), size);
    auto *patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    if (!patcher)
        kivfuzz::fail("snapshot_fuzz", "no patcher");
    dial(patcher, "a");
    dial(patcher, "b");

    // As a file in the Snapshots folder.
    t_symbol *folder = snapshot_snapshotfolder();
    short path = 0;
    char name[KIV_PATH_CHARS];
    std::string full = std::string(folder->s_name) + "/fuzz.kivsnap";
    if (*folder->s_name && path_frompotentialpathname(full.c_str(), &path, name) == 0) {
        char native[KIV_PATH_CHARS] = "";
        path_nameconform(full.c_str(), native, PATH_STYLE_NATIVE, PATH_TYPE_NATIVE);
        if (FILE *f = std::fopen(native, "wb")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
            if (t_snapshotreader *r = snapshotreader_from_filename(name, path)) {
                apply(patcher, r->dict);
                snapshotreader_free(r);
            }
            std::remove(native);
        }
    }
    // As a dictionary.
    if (t_dictionary *d = dictionary_fromjson(text.c_str())) {
        apply(patcher, d);
        object_free(d);
    }

    const std::string once = saved_list(patcher);
    t_dictionary *saved = dictionary_new();
    snapshotlist_appendtodictionary(snapshotlist_of(patcher), saved);
    t_atom a;
    atom_setobj(&a, saved);
    auto *again = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a));
    object_free(saved);
    if (again) {
        const std::string twice = saved_list(again);
        if (twice != once)
            kivfuzz::fail("snapshot_fuzz", "the saved list changed when read back", once + "\n----\n" + twice);
        object_free(again);
    }
    object_free(patcher);
    return 0;
}
