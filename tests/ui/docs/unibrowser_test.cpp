// The documentation browser class: it makes no window, its rectangle
// preferences keep what they are given, and its base addresses point at
// the web applications' "index.html" files, an installed update winning
// only when it is not older than the built-in copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kiv/atom.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "ui/docs/unibrowser_internal.h"

namespace {

namespace fs = std::filesystem;

// Lays out one web application: its folder, an info.json holding only the version, and, unless
// index is false, an index.html. Each stream is a temporary that closes at the end of its
// statement, so the files are complete before any base address is computed from them.
void app(const fs::path &apps, const char *folder, const char *version, bool index = true)
{
    fs::create_directories(apps / folder);
    std::ofstream(apps / folder / "info.json") << "{\"version\": \"" << version << "\"}";
    if (index)
        std::ofstream(apps / folder / "index.html") << "<html></html>";
}

// Each test gets a documentation tree under a folder named by process id, so test processes
// running at once don't share files.
class Unibrowser : public testing::Test {
protected:
    void SetUp() override
    {
        unibrowser_initclass();
        root = fs::temp_directory_path() / ("kiv_unibrowser_" + std::to_string(::getpid()));
        fs::remove_all(root);
        // The applications sit three levels below "docs", the folder that goes on the search path,
        // so finding them takes more than a look at its top level.
        apps = root / "docs" / "8.2.2" / "unibrowser";
        app(apps, "docs", "2.0.0");
        app(apps, "file", "1.0.0", false);
        app(apps, "package", "1.5.0");
        char name[KIV_PATH_CHARS] = "";
        // Fills in folder, which both path_addpath here and path_removepath in TearDown need.
        ASSERT_EQ(path_frompathname((root / "docs").string().c_str(), &folder, name), 0);
        path_addpath(folder, 0, 0);
        unibrowser_reset_for_tests();
    }
    void TearDown() override
    {
        // The order matters: the bases are computed again once the folder is off the search path,
        // so later tests in this process don't inherit addresses into the tree deleted last.
        path_removepath(folder);
        unibrowser_reset_for_tests();
        unibrowser_computebases();
        fs::remove_all(root);
    }
    std::string index_of(const char *folder_name) const
    {
        return "file://" + (apps / folder_name / "index.html").string();
    }

    fs::path root, apps;
    short folder = 0;
};

TEST_F(Unibrowser, BaseAddressesPointAtTheBuiltInApplicationsThatHaveAnIndex)
{
    unibrowser_computebases();
    EXPECT_EQ(unibrowser_base(gensym("docs")), index_of("docs"));
    EXPECT_EQ(unibrowser_base(gensym("file")), "") << "no index.html";
    // The name asked for and the folder differ here: "pman" is served from "package".
    EXPECT_EQ(unibrowser_base(gensym("pman")), index_of("package"));
    EXPECT_EQ(unibrowser_base(gensym("other")), "");
}

TEST_F(Unibrowser, AnInstalledUpdateWinsOnlyWhenItIsNotOlder)
{
    short prefs = 0;
    ASSERT_EQ(preferences_path(nullptr, 1, &prefs), 0);
    char name[KIV_PATH_CHARS] = "";
    ASSERT_EQ(path_toabsolutesystempath(prefs, "", name), 0);
    const fs::path updates = fs::path(name) / "Updates";
    // Stops the test before anything is written to or deleted from a real user's preferences.
    ASSERT_NE(updates.string().find("/tmp"), std::string::npos) << "the test's own home: " << updates;
    const fs::path updated = updates / "unibrowser";
    app(updated, "docs", "1.9.9");   // older than the built-in 2.0.0: ignored
    app(updated, "package", "1.5.0");  // the same: wins
    // The built-in "file" has no index.html, so this update is the only candidate with a page.
    app(updated, "file", "3.0.0");
    unibrowser_computebases();
    EXPECT_EQ(unibrowser_base(gensym("docs")), index_of("docs"));
    // The path is URL-encoded: the preferences folder's "Kiv 8" has a blank.
    auto encoded = [](std::string path) {
        // Searching from the start each time still ends, since "%20" holds no blank: "a b c"
        // becomes "a%20b c", then "a%20b%20c".
        for (size_t at; (at = path.find(' ')) != std::string::npos;)
            path.replace(at, 1, "%20");
        return "file://" + path;
    };
    EXPECT_EQ(unibrowser_base(gensym("pman")), encoded((updated / "package" / "index.html").string()));
    EXPECT_EQ(unibrowser_base(gensym("file")), encoded((updated / "file" / "index.html").string()));
    // The updates lie outside root, so TearDown's removal would miss them and its recomputed bases
    // would still find them.
    fs::remove_all(updates);
}

TEST_F(Unibrowser, MakesNoWindowAndKeepsItsRectangles)
{
    t_atom args[2];
    atom_setsym(args, gensym(""));
    atom_setsym(args + 1, gensym("docs"));
    EXPECT_EQ(object_new_typed(gensym("nobox"), gensym("unibrowser"), 2, args), nullptr);
    // Starts at zero, so the 800 by 600 below must come from the call.
    double r[4] = {};
    unibrowser_rect(gensym("file"), r);
    EXPECT_EQ(r[2], 800);
    EXPECT_EQ(r[3], 600);
}

}  // namespace
