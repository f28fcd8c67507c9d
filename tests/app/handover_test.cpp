// The hand-over to the older plug-in framework, with the stand-in framework
// generated from the hand-over list (tests/plugins/framework/), which
// records every call it receives: "abi_set" first, then one call per name
// the program defines, in the list's order, each with the program's own
// function; the private folder before the system-wide one; silence when
// there is nothing to hand over to.
#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "kernel/unexported.h"
#include "kiv/eventcontext.h"
#include "kiv/outlet.h"
#include "plugins/machoglue.h"
#include "tests/support/console_sink.h"
#include "tests/support/handover_list.h"
#include "tests/support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

struct Call {
    const char *name;
    void *fn;
};

// The calls the framework at the folder received, or none when it is not
// loaded.
std::vector<Call> calls_of(const std::string &folder)
{
    const std::string code = folder + "/KivAPI.framework/Contents/Linux/KivAPI";
    void *framework = dlopen(code.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!framework)
        return {};
    auto calls = reinterpret_cast<size_t (*)(const Call **)>(dlsym(framework, "fakeframework_calls"));
    const Call *first = nullptr;
    size_t count = calls ? calls(&first) : 0;
    std::vector<Call> out(first, first + count);
    dlclose(framework);
    return out;
}

bool loaded(const std::string &folder)
{
    const std::string code = folder + "/KivAPI.framework/Contents/Linux/KivAPI";
    void *framework = dlopen(code.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (framework)
        dlclose(framework);
    return framework != nullptr;
}

class Handover : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree.ok());
        machoglue_test_reset();
        privatefolder = tree.make("private");
        systemfolder = tree.make("system");
        machoglue_test_setfolders(privatefolder, systemfolder);
    }
    void TearDown() override { machoglue_test_reset(); }

    void install(const std::string &folder)
    {
        fs::copy(fs::path(KIV_TEST_FRAMEWORKS) / "KivAPI.framework", fs::path(folder) / "KivAPI.framework",
                 fs::copy_options::recursive);
    }

    kivtest::TempTree tree{"kivhandover"};
    kivtest::ConsoleSink console;
    std::string privatefolder;
    std::string systemfolder;
};

TEST_F(Handover, AbiSetThenEveryDefinedNameInTheListsOrder)
{
    install(privatefolder);
    machoglue_init();
    const std::vector<Call> calls = calls_of(privatefolder);
    const std::vector<std::string> expected = kivtest::handover_built(kivtest::handover_list_read(KIV_HANDOVER_DIR));
    ASSERT_EQ(calls.size(), expected.size() + 1);
    EXPECT_STREQ(calls[0].name, "abi_set");
    EXPECT_EQ(calls[0].fn, reinterpret_cast<void *>(1));
    std::vector<std::string> names;
    for (size_t i = 1; i < calls.size(); ++i)
        names.emplace_back(calls[i].name);
    EXPECT_EQ(names, expected);

    // Each setter receives the program's function of its name, exported or
    // not.
    std::set<void *> addresses;
    for (size_t i = 1; i < calls.size(); ++i)
        addresses.insert(calls[i].fn);
    EXPECT_EQ(addresses.size(), expected.size()) << "one function per name";
    EXPECT_EQ(names.front(), "outlet_int");
    EXPECT_EQ(calls[1].fn, reinterpret_cast<void *>(&outlet_int));
    EXPECT_EQ(names.back(), "eventcontext_set");
    EXPECT_EQ(calls.back().fn, reinterpret_cast<void *>(&eventcontext_set));
    auto found = std::find(names.begin(), names.end(), "fileformat_ispkg");
    ASSERT_NE(found, names.end());
    EXPECT_EQ(calls[1 + (found - names.begin())].fn, reinterpret_cast<void *>(&fileformat_ispkg));
    EXPECT_TRUE(console.texts().empty());

    // Once per run; closing unloads it.
    machoglue_init();
    EXPECT_EQ(calls_of(privatefolder).size(), calls.size());
    machoglue_close();
    EXPECT_FALSE(loaded(privatefolder));
}

TEST_F(Handover, ThePrivateFolderComesFirst)
{
    install(privatefolder);
    install(systemfolder);
    machoglue_init();
    EXPECT_TRUE(loaded(privatefolder));
    EXPECT_FALSE(loaded(systemfolder)) << "never loaded";
    machoglue_test_reset();

    fs::remove_all(fs::path(privatefolder) / "KivAPI.framework");
    machoglue_init();
    EXPECT_FALSE(calls_of(systemfolder).empty());
    EXPECT_TRUE(console.texts().empty());
}

TEST_F(Handover, NothingToHandOverToIsSilent)
{
    // No framework; then one whose executable cannot be loaded.
    machoglue_init();
    machoglue_close();
    machoglue_test_reset();
    fs::create_directories(fs::path(privatefolder) / "KivAPI.framework/Contents/Linux");
    tree.write("private/KivAPI.framework/Contents/Linux/KivAPI", "not code");
    machoglue_init();
    machoglue_close();
    EXPECT_TRUE(console.texts().empty());
}

}  // namespace
