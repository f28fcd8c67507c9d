// The data view's C interface in libkiv.so: the names its header gives
// plug-ins resolve by name, and the calls only the program's own parts make
// are in the library under their names but cannot be bound.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/elf_symbols.h"

namespace {

const std::vector<std::string> kInternal = {
    "jdataview_setcontext", "jdataview_updatefontpanelforclient", "jdataview_movecolumn", "jdataview_colname2index",
    "jdataview_column2visibleindex", "jdataview_id2column", "jcolumn_getwidth", "jcolumn_getnumeric",
    "jcolumn_getsortdirection", "jcolumn_setautosize", "jcolumn_setshowinfobutton", "jdataview_insertrow",
    "jdataview_getallrows", "jdataview_getselectedrows", "jdataview_has_selection", "jdataview_selectnone",
    "jdataview_setcanselectmultiple", "jdataview_setsearchcolumn", "jdataview_setreturnkeycolumn",
    "jdataview_keynavigate", "jdataview_getcelltextcolor", "jdataview_cellenter", "jdataview_getheight",
    "jdataview_getcolumnheaderheight", "jdataview_setheadertextcolor", "jdataview_setheadersolidcolor",
    "jdataview_setdrawheadertopline", "jdataview_setdrawheaderbottomline", "jdataview_setpaintcellseparator",
    "jdataview_setrowinset", "jdataview_setoverridefocus", "jdataview_setshowcolumnheadercaptions",
    "jdataview_id2row"};

std::vector<std::string> exported_names()
{
    std::vector<std::string> names;
    // The export lists lie beside the exports test, two folders up from
    // the hand-over list.
    std::ifstream in(std::string(KIV_HANDOVER_DIR) + "/../../tests/exports/jdataview.exports");
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            names.push_back(line);
    return names;
}

TEST(DataViewInterface, ExportedNamesResolveAndTheProgramsOwnStayInside)
{
    void *lib = dlopen(KIV_LIBKIV_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << dlerror();
    const std::vector<std::string> exported = exported_names();
    EXPECT_EQ(exported.size(), 129u);
    std::vector<std::string> missing, leaked, absent;
    for (const std::string &name : exported)
        if (!dlsym(lib, name.c_str()))
            missing.push_back(name);
    const kivtest::ElfSymbols dynamic = kivtest::elf_symbols(KIV_LIBKIV_PATH);
    const kivtest::ElfSymbols all = kivtest::elf_symbols(KIV_LIBKIV_PATH, SHT_SYMTAB);
    for (const std::string &name : kInternal) {
        if (dynamic.defined.count(name) || dlsym(lib, name.c_str()))
            leaked.push_back(name);
        if (!all.local.count(name) && !all.defined.count(name))
            absent.push_back(name);
    }
    dlclose(lib);
    EXPECT_TRUE(missing.empty()) << testing::PrintToString(missing);
    EXPECT_TRUE(leaked.empty()) << testing::PrintToString(leaked);
    // A stripped library has no symbol table to look in.
    if (!all.local.empty()) {
        EXPECT_TRUE(absent.empty()) << testing::PrintToString(absent);
    }
}

}  // namespace
