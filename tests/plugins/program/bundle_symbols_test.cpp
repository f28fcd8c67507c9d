// The test bundles are plug-ins like any other: the names they leave for
// the loader to bind are libkiv.so's exports or the C library's (and the
// sanitizers' runtime names in a sanitizer build), nothing of the program's
// insides.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/elf_symbols.h"

namespace {

bool sanitizer_name(const std::string &name)
{
    for (const char *prefix : {"__asan_", "__ubsan_", "__lsan_", "__sanitizer_"})
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

TEST(BundleSymbols, OnlyLibkivsExportsOrTheCLibrarys)
{
    const kivtest::ElfSymbols libkiv = kivtest::elf_symbols(KIV_LIBKIV_PATH);
    ASSERT_FALSE(libkiv.defined.empty());
    void *libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(libc, nullptr);
    size_t files = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(KIV_TEST_BUNDLES)) {
        if (!entry.is_regular_file() || entry.path().parent_path().filename() != "Linux")
            continue;
        const kivtest::ElfSymbols bundle = kivtest::elf_symbols(entry.path());
        if (bundle.defined.empty() && bundle.undefined.empty())
            continue;  // not code (the bundle whose executable is a text file)
        ++files;
        std::vector<std::string> foreign;
        for (const std::string &name : bundle.undefined)
            if (!libkiv.defined.count(name) && !dlsym(libc, name.c_str()) && !sanitizer_name(name))
                foreign.push_back(name);
        const bool undef = entry.path().filename() == "undef";
        // The signal tests' file writer binds the signal framework's names,
        // as the signal plug-ins do.
        const std::vector<std::string> signal = {"class_dspinit", "dsp_add", "dsp_add64", "z_dsp_free", "z_dsp_setup"};
        const bool capture = entry.path().filename() == "capture";
        EXPECT_EQ(foreign, undef     ? std::vector<std::string>{"kivtest_no_such_function"}
                           : capture ? signal
                                     : std::vector<std::string>{})
            << entry.path();
    }
    dlclose(libc);
    EXPECT_GE(files, 10u);
}

}  // namespace
