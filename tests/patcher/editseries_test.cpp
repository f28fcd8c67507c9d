// Undo that restores exactly: seeded random edit series through the
// controller (tests/patcher/editseries.h), each step undone to the saved
// text before it and redone to the text after it. KIV_EDITSERIES_COUNT
// sets the number of series (a long run by hand, e.g. 20000) and
// KIV_EDITSERIES_FIRST the first seed; with KIV_EDITSERIES_DUMP naming a
// folder, the two texts of each difference are written there whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "tests/patcher/editseries.h"
#include "tests/support/console_sink.h"

using namespace kivtest;

namespace {

long from_environment(const char *name, long fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// The texts around their first difference.
std::string difference(const std::string &a, const std::string &b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    const size_t from = i > 200 ? i - 200 : 0;
    return "expected ..." + a.substr(from, 400) + "...\n     got ..." + b.substr(from, 400) + "...";
}

TEST(EditSeries, EveryUndoGivesTheTextBeforeAndEveryRedoTheTextAfter)
{
    ConsoleSink console;  // placeholders and refused cords post; the series does not care
    const long count = from_environment("KIV_EDITSERIES_COUNT", 300);
    const long first = from_environment("KIV_EDITSERIES_FIRST", 1);
    long failed = 0;
    for (long seed = first; seed < first + count; ++seed) {
        t_object *p = editseries_patcher();
        ASSERT_NE(p, nullptr);
        std::mt19937 rng(static_cast<uint32_t>(seed));
        const editseries_outcome out = editseries_run(
            p, [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); }, 14);
        object_free(p);
        if (out.ok())
            continue;
        ++failed;
        if (const char *dump = std::getenv("KIV_EDITSERIES_DUMP")) {
            std::ofstream(std::string(dump) + "/seed-" + std::to_string(seed) + "-expected.kivpat") << out.expected;
            std::ofstream(std::string(dump) + "/seed-" + std::to_string(seed) + "-got.kivpat") << out.got;
        }
        ADD_FAILURE() << "seed " << seed << ": " << out.what << " of step " << out.step << " (" << out.edit
                      << ")\n"
                      << out.edits << difference(out.expected, out.got);
        if (failed >= 3)
            break;
    }
}

// ---- Scripted series

// One edit of a script, on boxes named by id: "connect ID OUTLET ID INLET",
// "retype ID TEXT" (a text entry begun) and "enter ID TEXT" (not begun),
// "setattr ID NAME VALUE", "remove ID..." and a z-order or hiding message
// with its boxes ("hide ID...").
std::string script_edit(t_object *p, const std::string &line)
{
    t_jpatchercontroller *c = editseries_detail::Series::controller_of_patcher(p);
    std::istringstream in(line);
    std::string verb, id;
    in >> verb;
    auto box = [p](const std::string &name) { return jpatcher_getboxfromid(p, gensym(name.c_str())); };
    auto atom_of = [&box](const std::string &name) { return editseries_detail::obj_atom(box(name)); };
    if (verb == "connect") {
        std::string from, to;
        long outlet = 0, inlet = 0;
        in >> from >> outlet >> to >> inlet;
        jpatchercontroller_connectobjects(c, box(from), outlet, box(to), inlet, nullptr);
    } else if (verb == "retype" || verb == "enter") {
        std::string text;
        in >> id;
        std::getline(in >> std::ws, text);
        t_atom a = atom_of(id);
        if (verb == "retype")
            jpatchercontroller_beginentertext(c, &a);
        jpatchercontroller_entertext(c, &a, 0, text.c_str());
    } else if (verb == "setattr") {
        std::string name;
        t_atom_long v = 0;
        in >> id >> name >> v;
        t_atom a = atom_of(id), value;
        atom_setlong(&value, v);
        jpatchercontroller_setattr(c, 1, &a, gensym(name.c_str()), -1, 1, &value);
    } else {
        std::vector<t_atom> av;
        while (in >> id)
            av.push_back(atom_of(id));
        if (verb == "remove")
            jpatchercontroller_removeobjects(c, static_cast<long>(av.size()), av.data());
        else
            typedmess(&c->ob, gensym(verb.c_str()), static_cast<long>(av.size()), av.data());
    }
    return line;
}

// Placeholders made again by undo (after their removal, a change of their
// text or attributes, or around a cord that grew them) write what they
// wrote before, and grow as before when the step is redone. obj-3 of the
// document is a placeholder; "seriesnone" makes one.
TEST(EditSeries, PlaceholdersMadeAgainWriteTheirRecordsAsBefore)
{
    ConsoleSink console;
    const std::vector<std::vector<std::string>> cases = {
        // The inlet a cord grows comes where the first one wrote it, after
        // the cord's undo made the placeholder again.
        {"enter obj-1 seriesnone 26", "connect obj-2 0 obj-1 0"},
        // A key added by a change is not one of the record read.
        {"setattr obj-3 fontsize 17", "hide obj-3", "remove obj-3"},
        // Outlets grown for cords removed since are kept.
        {"retype obj-1 seriesnone", "connect obj-1 1 obj-2 0", "remove obj-2", "remove obj-1"},
        {"connect obj-3 1 obj-2 0", "remove obj-2", "remove obj-3"},
        {"connect obj-3 1 obj-2 0", "remove obj-2", "connect obj-1 0 obj-3 0"},
    };
    for (const auto &script : cases) {
        t_object *p = editseries_patcher();
        ASSERT_NE(p, nullptr);
        size_t next = 0;
        const editseries_outcome out =
            editseries_check(p, [&] { return script_edit(p, script[next++]); }, static_cast<int>(script.size()));
        object_free(p);
        EXPECT_TRUE(out.ok()) << out.what << " of step " << out.step << " (" << out.edit << ")\n"
                              << out.edits << difference(out.expected, out.got);
    }
}

}  // namespace
