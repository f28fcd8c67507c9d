// Loading the signal framework at start-up: its entry point called once
// with 0, the four posts and their conditions, and a program that starts
// and quits without the framework.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/audioload.h"
#include "tests/support/console_sink.h"
#include "tests/support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

class AudioLoad : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree.ok());
        ad_unload_orv();
    }
    void TearDown() override
    {
        ad_unload_orv();
        ad_setframeworksfolder(nullptr);
    }

    // A Frameworks folder holding the stand-in of that kind ("audio",
    // "audionoinit"), or nothing.
    std::string frameworks(const char *kind = nullptr)
    {
        const std::string folder = tree.make(kind ? kind : "empty");
        if (kind)
            fs::copy(fs::path(KIV_TEST_FRAMEWORKS) / kind / "KivAudioAPI.framework",
                     fs::path(folder) / "KivAudioAPI.framework", fs::copy_options::recursive);
        return folder;
    }

    kivtest::TempTree tree{"kivaudioload"};
    kivtest::ConsoleSink console;
};

// The stand-in's calls of z_sysinit and its last argument.
long sysinit_calls(const std::string &folder, long *flags)
{
    const std::string code = folder + "/KivAudioAPI.framework/Contents/Linux/KivAudioAPI";
    void *framework = dlopen(code.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!framework)
        return -1;
    auto calls = reinterpret_cast<long (*)(long *)>(dlsym(framework, "fakeaudio_calls"));
    long n = calls ? calls(flags) : -1;
    dlclose(framework);
    return n;
}

TEST_F(AudioLoad, CallsTheEntryPointOnceWithZero)
{
    const std::string folder = frameworks("audio");
    ad_setframeworksfolder(folder.c_str());
    ad_load_orv();
    ad_load_orv();
    long flags = -1;
    EXPECT_EQ(sysinit_calls(folder, &flags), 1);
    EXPECT_EQ(flags, 0);
    EXPECT_TRUE(console.texts().empty());
    // Its names are global: plug-ins loaded later find them.
    EXPECT_NE(dlsym(RTLD_DEFAULT, "fakeaudio_calls"), nullptr);
}

TEST_F(AudioLoad, EachFailureIsPostedAndStartUpGoesOn)
{
    const struct {
        std::string folder;
        const char *post;
    } cases[] = {
        {"", "unable to get frameworks URL to load audio lib!"},
        {std::string(5000, 'x'), "unable to get URL for audio lib bundle!"},
        {frameworks(), "unable to create bundle for audio lib!"},
        {frameworks("audionoinit"), "unable to get init function from audio lib!"},
    };
    for (const auto &c : cases) {
        ad_unload_orv();
        console.clear();
        ad_setframeworksfolder(c.folder.c_str());
        ad_load_orv();
        EXPECT_EQ(console.texts(), std::vector<std::string>{c.post}) << c.post;
    }
}

std::string run(const std::string &program, int *status, const std::string &args = "")
{
    std::FILE *out = ::popen(("\"" + program + "\" " + args + " 2>&1").c_str(), "r");
    std::string text;
    if (!out)
        return text;
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        text.append(buffer, n);
    *status = ::pclose(out);
    return text;
}

// The program where it is built finds its framework; a copy of it in a
// folder without "Frameworks" says so and still runs a control-only patch.
TEST_F(AudioLoad, TheProgramRunsWithAndWithoutItsFramework)
{
    int status = -1;
    std::string text = run(KIV_PROGRAM, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text.find("audio lib"), std::string::npos) << text;

    const std::string copy = tree.make("alone") + "/kiv";
    fs::copy_file(KIV_PROGRAM, copy);
    text = run(copy, &status, "'" + std::string(KIV_TESTS_DIR) + "/objects/documents/expr_chain.kivpat'");
    EXPECT_EQ(status, 0);
    EXPECT_NE(text.find("unable to create bundle for audio lib!\n"), std::string::npos) << text;
    EXPECT_NE(text.find("result: 14\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Kiv is quitting\n"), std::string::npos) << text;
}

}  // namespace
