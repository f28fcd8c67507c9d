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

#include "app/jmenu_internal.h"
#include "app/jmenubar.h"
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

void exercise()
{
    JmenuState &st = jmenu_state();
    std::vector<t_jmenu *> menus;
    for (auto &entry : st.menus)
        menus.push_back(entry.second);
    for (t_jmenu *menu : menus) {
        if (jmenu_lookup(menu->id) != menu)
            continue;
        jmenu_update(menu, nullptr);
        jmenu_invalidate(menu, nullptr);
    }
    std::vector<long> ids;
    for (auto &entry : st.iditems)
        ids.push_back(entry.first);
    for (long id : ids)
        jmenu_process(id, nullptr);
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
