// The start-up helper loads the drivers' and the framework's code ahead of
// their steps only when the loader's security checks would let it in
// without a word: a bundle they refuse, or would ask about, must not run
// its constructors before its step has checked it. The bundles here are
// real, on disk, with code that leaves a trace as soon as it is mapped.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/preload_internal.h"
#include "tests/support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

class Preload : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tree.ok()); }

    // The tracing bundle copied to <folder>/<as>, writable by its owner
    // alone; its path.
    std::string bundle(const std::string &folder, const std::string &as)
    {
        const fs::path to = fs::path(tree.make(folder)) / as;
        fs::copy(fs::path(KIV_TEST_BUNDLES) / "ctortrace.kvo", to, fs::copy_options::recursive);
        const auto owner_only = [](const fs::path &p) {
            fs::permissions(p, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
        };
        owner_only(to);
        for (const auto &entry : fs::recursive_directory_iterator(to))
            owner_only(entry.path());
        return to.string();
    }
    static std::string executable(const std::string &bundle) { return bundle + "/Contents/Linux/ctortrace"; }
    // Whether the bundle's code was mapped (its constructor's trace).
    static bool ran(const std::string &bundle) { return fs::exists(executable(bundle) + ".ran"); }
    static void mark(const std::string &path)
    {
        ASSERT_EQ(setxattr(path.c_str(), "user.xdg.origin.url", "https://example.org/x.zip", 25, 0), 0) << path;
    }

    kivtest::TempTree tree{"kivpreload"};
};

// Each kind of bundle in the drivers' folder: the helper takes the trusted
// ones alone, and of the rest not a constructor has run when it is done.
TEST_F(Preload, OnlyBundlesTheChecksPassQuietlyAreLoadedAhead)
{
    const fs::path outside = tree.make("outside");
    fs::permissions(outside, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
    const struct {
        const char *name;
        std::function<void(const std::string &)> spoil;
        bool taken;
    } cases[] = {
        {"trusted.kvo", [](const std::string &) {}, true},
        // A link that stays inside the bundle changes nothing.
        {"inlink.kvo",
         [](const std::string &b) {
             fs::rename(executable(b), executable(b) + ".real");
             fs::create_symlink("ctortrace.real", executable(b));
         },
         true},
        // Downloaded: the step asks before it loads it.
        {"marked.kvo", [](const std::string &b) { mark(executable(b)); }, false},
        {"markedfolder.kvo", [](const std::string &b) { mark(b); }, false},
        {"groupexec.kvo",
         [](const std::string &b) {
             fs::permissions(executable(b), fs::perms::group_write, fs::perm_options::add);
         },
         false},
        {"otherslinux.kvo",
         [](const std::string &b) {
             fs::permissions(b + "/Contents/Linux", fs::perms::others_write, fs::perm_options::add);
         },
         false},
        {"linkout.kvo",
         [&](const std::string &b) {
             const fs::path away = outside / "linkout";
             fs::rename(executable(b), away);
             fs::create_symlink(away, executable(b));
         },
         false},
        // Not a driver's bundle by its name: never the helper's.
        {"trusted.bundle", [](const std::string &) {}, false},
    };
    std::vector<std::string> made;
    for (const auto &c : cases) {
        made.push_back(bundle("drivers", c.name));
        c.spoil(made.back());
        if (testing::Test::HasFatalFailure())
            return;
        if (c.name != std::string("trusted.bundle")) {
            EXPECT_EQ(kivapp_preload_maytake(made.back().c_str()), c.taken) << c.name;
        }
    }
    kivapp_preload_libraries(tree.path("drivers"), "");
    for (size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(ran(made[i]), cases[i].taken) << cases[i].name;
    // Where no bundle is, nothing is taken.
    EXPECT_FALSE(kivapp_preload_maytake(tree.make("empty.kvo").c_str()));
    EXPECT_FALSE(kivapp_preload_maytake(tree.path("missing.kvo").c_str()));
    EXPECT_FALSE(kivapp_preload_maytake(nullptr));
}

// The framework's bundle is held to the same checks.
TEST_F(Preload, TheFrameworkIsLoadedAheadOnlyWhenTrusted)
{
    const std::string marked = bundle("frameworks", "marked.framework");
    mark(marked + "/Contents");
    const std::string writable = bundle("frameworks", "writable.framework");
    fs::permissions(writable, fs::perms::others_write, fs::perm_options::add);
    const std::string trusted = bundle("frameworks", "trusted.framework");
    for (const std::string &framework : {marked, writable, trusted})
        kivapp_preload_libraries("", framework);
    EXPECT_FALSE(ran(marked));
    EXPECT_FALSE(ran(writable));
    EXPECT_TRUE(ran(trusted));
}

}  // namespace
