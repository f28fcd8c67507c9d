// Fuzz target for patch-cord records: any bytes are read as JSON, and the
// cord records in it ({"lines": [...]} of records or {"patchline": record}
// entries, or one record) are made as cords in a patcher of test boxes with
// inlets and outlets and of placeholders (one in an object box, one for a
// user-interface class). Beside the sanitizers' checks it asserts:
// - every cord joins boxes of its patcher, and a connected cord holds the
//   very outlet and inlet its numbers name;
// - no placeholder grows past 1,024 inlets or outlets;
// - the cords' records, made again in a fresh patcher of the same boxes in
//   the same order, write the same records (midpoints compared by count);
// - sending through every outlet and asking the cord queries is safe, and
//   freeing a box takes every cord that touched it.
#include <cstdint>
#include <string>
#include <vector>

#include "kiv/jbogus.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatchline.h"
#include "kiv/outlet.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/patcher_testutil.h"

namespace {

// Records taken from one input at most (each may grow a placeholder).
constexpr long kMaxRecords = 64;

t_object *obj(t_jbox *b) { return reinterpret_cast<t_object *>(b); }
t_jbox *box(t_object *o) { return reinterpret_cast<t_jbox *>(o); }

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("patchline_record_fuzz", what, text);
}

// The boxes every patcher of a run holds: ids obj-1 .. obj-6, one with a
// scripting name.
struct Boxes {
    std::vector<t_jbox *> all;
    t_jbox *holder = nullptr;
    t_jbox *ui = nullptr;
};

Boxes make_boxes(t_object *p)
{
    Boxes b;
    b.all.push_back(kivtest::jb(kivtest::iobox_make(
        p, R"({"id":"obj-1","numinlets":1,"numoutlets":2,"varname":"src","patching_rect":[10,10,60,20]})")));
    b.all.push_back(kivtest::jb(
        kivtest::iobox_make(p, R"({"id":"obj-2","numinlets":3,"numoutlets":1,"patching_rect":[200,100,80,20]})")));
    b.all.push_back(kivtest::jb(
        kivtest::iobox_make(p, R"({"id":"obj-3","numinlets":2,"numoutlets":0,"patching_rect":[50,100,60,20]})")));
    b.all.push_back(kivtest::jb(
        kivtest::iobox_make(p, R"({"id":"obj-4","numinlets":1,"numoutlets":1,"patching_rect":[50,180,60,20]})")));
    b.holder = kivtest::bogusholder_make(p, R"({"id":"obj-5","text":"gone 1 2","patching_rect":[300,50,60,20]})");
    b.ui = kivtest::juibogus_make(p, R"({"kivclass":"gonebox","id":"obj-6","patching_rect":[300,200,40,40]})",
                                  "gonebox");
    b.all.push_back(b.holder);
    b.all.push_back(b.ui);
    for (t_jbox *x : b.all)
        if (!x)
            fail("a test box could not be made");
    return b;
}

// The records of the input, in order (at most kMaxRecords).
std::vector<t_dictionary *> records_of(t_dictionary *input)
{
    std::vector<t_dictionary *> out;
    auto take = [&out](t_dictionary *d) {
        if (!d || static_cast<long>(out.size()) >= kMaxRecords)
            return;
        t_object *inner = nullptr;
        if (dictionary_getdictionary(d, gensym("patchline"), &inner) == 0 && inner)
            d = reinterpret_cast<t_dictionary *>(inner);
        out.push_back(d);
    };
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(input, gensym("lines"), &ac, &av) == 0) {
        for (long i = 0; i < ac; ++i)
            if (atomisdictionary(av + i))
                take(static_cast<t_dictionary *>(atom_getobj(av + i)));
        return out;
    }
    take(input);
    return out;
}

t_object *make_cord(t_object *p, t_dictionary *record)
{
    t_atom av[2];
    atom_setobj(av, p);
    atom_setobj(av + 1, record);
    return static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatchline"), 2, av));
}

std::vector<t_object *> cords_of(t_object *p)
{
    std::vector<t_object *> out;
    for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
        out.push_back(l);
    return out;
}

bool is_box_of(const Boxes &b, t_object *box)
{
    for (t_jbox *x : b.all)
        if (obj(x) == box)
            return true;
    return false;
}

void check_cords(t_object *p, const Boxes &b)
{
    for (t_object *l : cords_of(p)) {
        t_object *b1 = jpatchline_get_box1(l), *b2 = jpatchline_get_box2(l);
        if ((b1 && !is_box_of(b, b1)) || (b2 && !is_box_of(b, b2)) || (!b1 && !b2))
            fail("a cord joins a box of no patcher of this run");
        t_object *outlet = object_attr_getobj(l, gensym("outlet"));
        t_object *inlet = object_attr_getobj(l, gensym("inlet"));
        if (!outlet || !inlet)
            continue;
        if (outlet != jbox_getoutlet(box(b1), jpatchline_get_outletnum(l)) ||
            inlet != jbox_getinlet(box(b2), jpatchline_get_inletnum(l)))
            fail("a connected cord holds another outlet or inlet than its numbers name");
    }
    for (t_jbox *x : {b.holder, b.ui})
        if (jbox_numinlets(x) > JBOGUS_MAXIO + 1 || jbox_numoutlets(x) > JBOGUS_MAXIO)
            fail("a placeholder grew past its limit");
}

// Every cord's record, the midpoints replaced by their count.
std::vector<std::string> records_text(t_object *p)
{
    std::vector<std::string> out;
    for (t_object *l : cords_of(p)) {
        t_dictionary *d = dictionary_new();
        jpatchline_appendtodictionary(reinterpret_cast<t_jpatchline *>(l), d);
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(d, gensym("midpoints"), &ac, &av) == 0)
            dictionary_appendlong(d, gensym("midpoints"), ac);
        out.push_back(kivtest::json_of(d));
        object_free(d);
    }
    return out;
}

void exercise(t_object *p, const Boxes &b)
{
    for (t_jbox *x : b.all)
        for (long i = 0; i < jbox_numoutlets(x) && i < 4; ++i)
            outlet_int(jbox_getoutlet(x, i), i);
    kivtest::io_log().clear();
    for (t_jbox *x : b.all) {
        t_atom set;
        atom_setobj(&set, x);
        long n = 0;
        t_atom *lines = nullptr;
        jpatcher_getsemiconnectedlines(p, 1, &set, &n, &lines);
        jpatcher_sortlines(p, n, lines);
        sysmem_freeptr(lines);
        jpatcher_findconnected(p, 1, &set, &n, &lines);
        sysmem_freeptr(lines);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    std::string input(reinterpret_cast<const char *>(data), size);
    t_dictionary *d = dictionary_fromjson(input.c_str());
    if (!d)
        return 0;
    std::vector<t_dictionary *> records = records_of(d);
    std::vector<std::string> first;
    std::vector<t_dictionary *> again;
    {
        kivtest::Patcher p;
        Boxes b = make_boxes(p);
        for (t_dictionary *r : records)
            make_cord(p, r);
        check_cords(p, b);
        first = records_text(p);
        for (t_object *l : cords_of(p)) {
            t_dictionary *r = dictionary_new();
            jpatchline_appendtodictionary(reinterpret_cast<t_jpatchline *>(l), r);
            again.insert(again.begin(), r);
        }
        exercise(p, b);
        object_free(b.holder);
        for (t_object *l : cords_of(p))
            if (jpatchline_get_box1(l) == obj(b.holder) || jpatchline_get_box2(l) == obj(b.holder))
                fail("a freed box left a cord behind");
    }
    object_free(d);
    {
        kivtest::Patcher p;
        Boxes b = make_boxes(p);
        for (t_dictionary *r : again)
            make_cord(p, r);
        check_cords(p, b);
        std::vector<std::string> second = records_text(p);
        if (second != first) {
            std::string text;
            for (const std::string &s : first)
                text += s;
            text += "\n----\n";
            for (const std::string &s : second)
                text += s;
            fail("cords made again from their records write other records", text);
        }
    }
    for (t_dictionary *r : again)
        object_free(r);
    return 0;
}
