// Fuzz target for box groups: any text as a patcher's "boxgroups" section
// read into a patcher of six test boxes (obj-1 .. obj-6). Every group
// holds only boxes of the patcher; the section written back reads and
// writes again to the same text; the four group steps on the groups read,
// undone and redone, leave no open transaction; freeing the patcher frees
// every group.
#include <cstdint>
#include <string>

#include "kiv/dictionary.h"
#include "kiv/jboxgroup.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/json.h"
#include "kiv/sysmem.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/patcher_testutil.h"

namespace {

// Serializes the groups through a temporary dictionary freed here, so two patchers can be compared
// as plain text.
std::string section(t_object *patcher)
{
    t_dictionary *d = dictionary_new();
    jboxgroup_appendtodictionary(patcher, d);
    std::string out = kivtest::json_of(d);
    object_free(d);
    return out;
}

// The ids are the same in each patcher made here, so a section written from one names boxes that
// exist in another.
t_object *patcher_of_boxes()
{
    auto *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    for (int i = 1; i <= 6; ++i) {
        t_object *b = kivtest::objectbox(p, "t b", 40.0 * i, 30);
        if (b)
            object_attr_setsym(b, gensym("id"), gensym(("obj-" + std::to_string(i)).c_str()));
    }
    return p;
}

// Run after the read and after each step, undo and redo, since any of these may change which boxes
// a group lists. The input text is passed along only for the failure report.
void check_members(t_object *p, const std::string &text)
{
    for (long g = 0; g < jboxgroup_count(p); ++g) {
        long n = 0;
        t_atom *av = nullptr;
        if (jboxgroup_boxes_forindex(p, g, &n, &av) != 0)
            kivfuzz::fail("boxgroups_fuzz", "a group cannot list its boxes", text);
        for (long i = 0; i < n; ++i) {
            auto *b = static_cast<t_object *>(atom_getobj(av + i));
            if (!b || jbox_get_patcher(b) != p || !jboxgroup_boxisgrouped(b))
                kivfuzz::fail("boxgroups_fuzz", "a group holds a box not of its patcher", text);
        }
        // The atom array handed back for each group is released here; the boxes it points to stay
        // with the patcher.
        if (av)
            sysmem_freeptr(av);
    }
}

void steps(t_object *p, const std::string &text, uint8_t choice)
{
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
    t_atom boxes[3];
    long n = 0;
    // Each pick shifts the byte by two more bits and takes the rest modulo 6, so picks overlap and
    // may repeat. With choice 27 they are 27 % 6 = 3, 6 % 6 = 0 and 1 % 6 = 1: obj-4, obj-1,
    // obj-2. With choice 0 obj-1 is passed three times. An id not found is skipped, leaving n
    // below 3.
    for (int i = 0; i < 3; ++i)
        if (t_object *b = jpatcher_getboxfromid(p, gensym(("obj-" + std::to_string(1 + (choice >> (2 * i)) % 6)).c_str())))
            atom_setobj(boxes + n++, b);
    using Step = t_kiv_err (*)(t_jpatchercontroller *, long, t_atom *);
    const Step all[] = {jpatchercontroller_jboxgroup_create, jpatchercontroller_jboxgroup_append,
                        jpatchercontroller_jboxgroup_remove, jpatchercontroller_jboxgroup_delete};
    // The low two bits also feed the first pick, so step and boxes are not independent: 27 % 4 = 3
    // selects delete.
    all[choice % 4](c, n, boxes);
    if (jpatchercontroller_insidetransaction(c))
        kivfuzz::fail("boxgroups_fuzz", "a group step left its transaction open", text);
    check_members(p, text);
    jpatchercontroller_undo(c);
    check_members(p, text);
    jpatchercontroller_redo(c);
    check_members(p, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    if (size < 1)
        return 0;
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    // The text is pasted in unescaped, so it may close the value and add other keys. A zero byte
    // ends the string early, losing the closing brace.
    t_dictionary *d = dictionary_fromjson(("{\"boxgroups\": " + rest + "}").c_str());
    if (!d)
        return 0;
    t_object *p = patcher_of_boxes();
    jboxgroup_restorefromdictionary(p, d);
    check_members(p, rest);
    const std::string first = section(p);
    // The comparison starts from the first written text, not the input, which may be spelled
    // differently or name unknown boxes.
    if (t_dictionary *again = dictionary_fromjson(first.c_str())) {
        t_object *q = patcher_of_boxes();
        jboxgroup_restorefromdictionary(q, again);
        if (section(q) != first)
            kivfuzz::fail("boxgroups_fuzz", "a section written back reads differently", first);
        object_free(q);
        object_free(again);
    }
    // Comes after the round trip, because the step alters the groups that were compared.
    steps(p, rest, data[0]);
    object_free(p);
    object_free(d);
    return 0;
}
