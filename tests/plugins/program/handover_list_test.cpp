// The hand-over list (plugins/handover/): its 1,926 names in 32 families as
// the list fixes them, and libkiv.so against it: every name the program
// defines resolves by name, except the 36 that plug-ins must not bind,
// which the program keeps under their names unexported; a name marked as
// not built yet must not be exported (when it is, its subsystem has landed
// and the mark must go).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <set>
#include <string>
#include <vector>

#include "tests/support/elf_symbols.h"
#include "tests/support/handover_list.h"

namespace {

// Both tests use this set: one checks that the hand-over list has each name, the other that
// libkiv.so holds each name without exporting it. A name added here is no longer looked up with
// dlsym, so it must stay out of the exported symbols.
const std::set<std::string> kUnexported = {
    "getbytes16", "freebytes16", "collective_load", "fontinfo_reconvert", "fontpanel_clientwindow_initclass",
    "wind_noworrymove", "path_listcount", "path_makefromsymbol", "locatefile_pathlist", "pathname_fromfsref",
    "spawn_new", "spawn_kill", "fileformat_ispackage", "fileformat_ispkg", "fileusage_addfiletype", "wind_clean",
    "path_addsearchpath", "plug_setoptions", "sysmenu_setcmd", "sysmenu_getreference",
    "xmltree_document_createprocessinginstruction", "dictionary_read_yaml", "dictionary_write_yaml",
    "qd_SetOpJColor", "qd_GetOpJColor", "qd_OpColor", "qd_GetPortOpColor", "object_attr_setinvisible",
    "jdataview_id2row", "jdataview_selectnone", "jdataview_getselectedrows", "jdataview_id2column",
    "jdataview_colname2index", "jdataview_getallrows", "patcherdomain_graph", "patcherdomain_patchline_cmpfn"};

class HandoverList : public testing::Test {
protected:
    // Read afresh for each test, because gtest builds a new fixture object every time.
    kivtest::HandoverList list = kivtest::handover_list_read(KIV_HANDOVER_DIR);
};

TEST_F(HandoverList, NamesAndFamiliesAsFixed)
{
    // Position i holds the size of family i + 1, so the first 74 belongs to family 1 and the final
    // 4 to family 32. The numbers add up to 1926, so a name added to or taken from the list
    // changes one count here and both totals below.
    const std::vector<size_t> counts = {74, 57, 57, 50, 28, 6,  61,  33,  46,  49,  32,  81, 85, 42, 10, 2,
                                        24, 18, 101, 91, 188, 146, 61, 171, 130, 104, 63, 74, 3,  2,  33, 4};
    ASSERT_EQ(list.links.size(), 32u);
    EXPECT_EQ(list.links.front(), "machoglue_link1_basic");
    EXPECT_EQ(list.links.back(), "machoglue_link32_eventcontext");
    std::vector<size_t> found(32, 0);
    std::set<std::string> unique;
    for (const kivtest::HandoverName &n : list.names) {
        // Families count from 1 and the vector from 0: family 1 is tallied in found[0]. A family
        // of 0 would wrap the index, so the test stops before using it.
        ASSERT_GE(n.family, 1);
        ++found[n.family - 1];
        unique.insert(n.name);
    }
    EXPECT_EQ(list.names.size(), 1926u);
    // The set drops duplicates, so it matches the full count only when no name is listed twice,
    // even across families.
    EXPECT_EQ(unique.size(), 1926u) << "each name once";
    EXPECT_EQ(found, counts);
    EXPECT_EQ(list.names.front().name, "outlet_int");
    EXPECT_EQ(list.names.back().name, "eventcontext_set");
    for (const std::string &name : kUnexported)
        EXPECT_TRUE(unique.count(name)) << name;
    for (const auto &[name, owner] : list.unbuilt) {
        EXPECT_TRUE(unique.count(name)) << name << " is marked but not listed";
        EXPECT_FALSE(owner.empty()) << name << " has no owning subsystem";
    }
}

TEST_F(HandoverList, LibkivExportsWhatIsBuiltAndKeepsTheUnexportedInside)
{
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so dlsym asks the
    // copy this test runs over and never loads a second one.
    void *lib = dlopen(KIV_LIBKIV_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << dlerror();
    const kivtest::ElfSymbols exported = kivtest::elf_symbols(KIV_LIBKIV_PATH);
    // SHT_SYMTAB selects the full symbol table, which also holds names that are not exported. That
    // is how an inside name is told from one that is gone.
    const kivtest::ElfSymbols all = kivtest::elf_symbols(KIV_LIBKIV_PATH, SHT_SYMTAB);
    std::vector<std::string> missing, leaked, absent, premature;
    for (const kivtest::HandoverName &n : list.names) {
        auto unbuilt = list.unbuilt.find(n.name);
        // The unbuilt mark is looked at first, so a marked name is checked only for early export,
        // even if it is also in kUnexported.
        if (unbuilt != list.unbuilt.end()) {
            if (exported.defined.count(n.name))
                premature.push_back(n.name + " (" + unbuilt->second + ")");
        } else if (kUnexported.count(n.name)) {
            if (exported.defined.count(n.name))
                leaked.push_back(n.name);
            // Either binding will do here: the name only has to be in the program.
            if (!all.local.count(n.name) && !all.defined.count(n.name))
                absent.push_back(n.name);
        } else if (!dlsym(lib, n.name.c_str())) {
            missing.push_back(n.name);
        }
    }
    dlclose(lib);
    EXPECT_TRUE(missing.empty()) << "listed as built but not exported: " << testing::PrintToString(missing);
    EXPECT_TRUE(leaked.empty()) << "exported though plug-ins must not bind them: " << testing::PrintToString(leaked);
    // A stripped library has no full symbol table, which leaves both sets empty. Without this
    // condition all 36 names would then be reported as absent.
    if (!all.defined.empty() || !all.local.empty()) {
        EXPECT_TRUE(absent.empty()) << "not in the program: " << testing::PrintToString(absent);
    }
    EXPECT_TRUE(premature.empty()) << "exported, so no longer unbuilt (remove them from handover_unbuilt.txt): "
                                   << testing::PrintToString(premature);
}

}  // namespace
