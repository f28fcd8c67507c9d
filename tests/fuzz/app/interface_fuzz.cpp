// Fuzz target for the interface definitions: any text written as
// "kivinterface.json" and read as the program reads it at start-up; then
// every menu is updated, invalidated and every item run, the way the menu
// bar uses them, and everything is freed again for the next input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "shell/menus/jmenu_internal.h"
#include "shell/menus/jmenubar.h"
#include "kernel/object/classbuild.h"
#include "kiv/path.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Folder {
    std::string pathname;
    short path = 0;
};

const Folder &folder()
{
    static Folder f = [] {
        Folder made;
        char name[] = "/tmp/interface_fuzz.XXXXXX";
        if (!mkdtemp(name))
            kivfuzz::fail("interface_fuzz", "no temporary folder");
        made.pathname = name;
        char file[512];
        if (path_frompathname(name, &made.path, file) != 0)
            kivfuzz::fail("interface_fuzz", "the temporary folder has no path id");
        return made;
    }();
    return f;
}

void write_file(const uint8_t *data, size_t size)
{
    std::string file = folder().pathname + "/kivinterface.json";
    FILE *out = std::fopen(file.c_str(), "wb");
    if (!out)
        kivfuzz::fail("interface_fuzz", "cannot write the file");
    std::fwrite(data, 1, size, out);
    std::fclose(out);
}

// Stands in for the application object while items run, so that a
// command named after one of its messages ("quit") only exercises the menus.
struct t_sink {
    t_object ob;
};

void sink_anything(t_sink *, t_symbol *, long, t_atom *) {}

t_object *sink()
{
    static t_object *made = [] {
        auto b = classbuild<t_sink>::make<nullptr, nullptr>("interface_fuzz_sink");
        b.addmethod<sink_anything>("anything");
        b.registerclass("nobox");
        return static_cast<t_object *>(object_alloc(b.klass()));
    }();
    return made;
}

void exercise()
{
    JmenuState &st = jmenu_state();
    // By name: rebuilding one menu's enumerations may free another menu.
    std::vector<t_symbol *> names;
    for (auto &entry : st.menus)
        names.push_back(entry.first);
    for (t_symbol *name : names) {
        jmenu_update(jmenu_lookup(name), nullptr);
        if (t_jmenu *menu = jmenu_lookup(name))
            jmenu_invalidate(menu, nullptr);
    }
    std::vector<long> ids;
    for (auto &entry : st.iditems)
        ids.push_back(entry.first);
    t_object *app = gensym("kiv")->s_thing;
    gensym("kiv")->s_thing = sink();
    for (long id : ids)
        jmenu_process(id, nullptr);
    gensym("kiv")->s_thing = app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    write_file(data, size);
    jmenu_interface_fromfile("kivinterface.json", folder().path);
    exercise();
    jmenu_reset_for_tests();
    jmenubar_reset_for_tests();
    return 0;
}
