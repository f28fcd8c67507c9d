// The exported interface of libkiv.so: every name listed in the *.exports
// files beside this test resolves by name through dlopen/dlsym (so C++
// mangling or hidden visibility cannot slip in), the dynamic symbol table
// defines nothing that is not listed, and no exported name is also the C or
// C++ runtime's unless it is one of the known few.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/support/elf_symbols.h"

namespace {

std::set<std::string> listed_names()
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(KIV_EXPORT_LISTS)) {
        if (entry.path().extension() != ".exports")
            continue;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            line.erase(0, line.find_first_not_of(" \t"));
            line.erase(line.find_last_not_of(" \t\r") + 1);
            if (!line.empty() && line[0] != '#')
                names.insert(line);
        }
    }
    return names;
}

// The names that the shared object's .dynsym defines with global or weak
// binding.
std::set<std::string> defined_dynamic_names(const std::string &path) { return kivtest::elf_symbols(path).defined; }

TEST(Exports, EveryListedNameResolvesByName)
{
    // Kept loaded after dlclose: objects its static initialisers made stay
    // reachable, so the leak checker of sanitizer builds stays quiet.
    void *lib = dlopen(KIV_LIBKIV_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(lib, nullptr) << dlerror();
    std::vector<std::string> missing;
    for (const std::string &name : listed_names())
        if (!dlsym(lib, name.c_str()))
            missing.push_back(name);
    EXPECT_TRUE(missing.empty()) << "not exported: " << testing::PrintToString(missing);
    dlclose(lib);
}

TEST(Exports, NothingUnlistedIsExported)
{
    std::set<std::string> listed = listed_names();
    std::vector<std::string> extra;
    for (const std::string &name : defined_dynamic_names(KIV_LIBKIV_PATH))
        if (!listed.count(name))
            extra.push_back(name);
    EXPECT_TRUE(extra.empty()) << "exported but not listed: " << testing::PrintToString(extra);
}

// Exported names that the C library also defines. The library binds its
// own calls to them inside itself (it is linked with
// -Bsymbolic-functions), so a host that loads it after the C library still
// has these names mean Kiv's posting calls inside Kiv; a plug-in that
// links both sees whichever comes first. Any other shared name is new and
// must be looked at.
const std::set<std::string> kKnownCollisions = {
    "error",  // posts an error to the console; the C library's error(3) ends the process
    "warn",   // posts a warning; the C library's warn(3) writes to standard error
};

TEST(Exports, NoNewNameIsAlsoTheCOrCxxRuntimes)
{
    std::set<std::string> runtime;
    for (const char *soname : {"libc.so.6", "libm.so.6", "libstdc++.so.6"}) {
        std::string path = kivtest::elf_loaded_path(soname);
        ASSERT_FALSE(path.empty()) << soname << " is not loaded";
        std::set<std::string> names = defined_dynamic_names(path);
        ASSERT_FALSE(names.empty()) << path;
        runtime.insert(names.begin(), names.end());
    }
    std::vector<std::string> shared;
    for (const std::string &name : defined_dynamic_names(KIV_LIBKIV_PATH))
        if (runtime.count(name) && !kKnownCollisions.count(name))
            shared.push_back(name);
    EXPECT_TRUE(shared.empty()) << "exported names the runtime also defines: " << testing::PrintToString(shared);
}

}  // namespace
