// Pathnames and their styles: path_nameconform over the whole table of
// styles, source kinds and requested types, the "." and ".." clean-up, the
// small inspection functions, potential names and URLs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "kernel/files/path_internal.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "tests/support/alloc_failure.h"

namespace fs = std::filesystem;

namespace {

// The folders the named places stand for, and what the test seams answer.
struct Places {
    // Folder ids as pathobject_genpath gives them. 0 means that the place has no folder, which is
    // also what folder() returns when it fails, so a test takes a place away by setting its field
    // to 0.
    short application = 0;
    short support = 0;
    short desktop = 0;
    short home = 0;
    short temporary = 0;
    short userfolder = 0;
    short preferences = 0;
    short project = 0;
    short package = 0;
    // When false, test_project answers null although the project id above stays set, so "no
    // current project" can be tested apart from "the project has no folder".
    bool inproject = true;
    std::string located;   // the name the lookup was asked for
    short locatedpath = 0; // where the lookup finds it (0: nowhere)
};
// Global because the seams are plain functions with no context argument. SetUp assigns a fresh
// Places for each test, so a field changed by one test does not reach the next.
Places g_places;

// Packages are not looked up here: a package is found by its own name through test_package, and a
// place without a case gives 0, the same answer as a missing folder.
short test_place(PathPlace place)
{
    switch (place) {
    case PathPlace::application:
        return g_places.application;
    case PathPlace::support:
        return g_places.support;
    case PathPlace::desktop:
        return g_places.desktop;
    case PathPlace::home:
        return g_places.home;
    case PathPlace::temporary:
        return g_places.temporary;
    case PathPlace::userfolder:
        return g_places.userfolder;
    case PathPlace::preferences:
        return g_places.preferences;
    case PathPlace::project:
        return g_places.project;
    default:
        return 0;
    }
}

// The name is compared without regard to case, so "Package:/mypkg/help/h.txt" finds the folder,
// and the expected result spells it "MyPkg" as it was created. Another name, such as "Nope", gives
// 0 and the conversion fails.
short test_package(const char *name)
{
    return strcasecmp(name, "MyPkg") == 0 ? g_places.package : 0;
}

t_object *test_project(void)
{
    // Static, so the pointer handed out stays valid after the return. The project's folder does
    // not come from this object but from test_place.
    static t_object project{};
    return g_places.inproject ? &project : nullptr;
}

short test_locate(char *name, short *path, t_fourcc *type)
{
    // The name is recorded before the lookup can fail, so a test can check what was asked for in
    // either case. The stub never looks at the disk: it answers with locatedpath whatever the
    // name, and the missing.html case relies on that.
    g_places.located = name;
    if (!g_places.locatedpath)
        return -1;
    *path = g_places.locatedpath;
    *type = 0;
    return 0;
}

short test_collective(short vol, short *path, char *name)
{
    // Volume 10 stands for the one collective known here. For other volumes the outputs are left
    // alone and the caller has only the -1 to go by.
    if (vol != 10)
        return -1;
    *path = g_places.project;
    // The caller's buffer must hold at least 11 bytes, the terminator included.
    std::strcpy(name, "bundle.kvf");
    return 0;
}

class PathnameTest : public testing::Test {
protected:
    // The order matters: the root folder must exist before folder() can make anything in it,
    // g_places is cleared before the ids are stored, and path_test_reset runs before the seams are
    // installed.
    void SetUp() override
    {
        std::string base = fs::temp_directory_path().string() + "/kivname.XXXXXX";
        // mkdtemp writes the generated letters over the XXXXXX in place, so it needs a writable
        // copy of the text.
        std::vector<char> pattern(base.begin(), base.end());
        // The range copy above leaves out the string's terminator, and mkdtemp expects a C string.
        pattern.push_back(0);
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // The temporary directory may be reached through a symbolic link. Resolving it here gives
        // expand() the real location, so that expected names do not differ from resolved ones
        // merely by the link.
        root_ = fs::canonical(pattern.data()).string();
        path_test_reset();
        g_places = Places{};
        g_places.application = folder("app");
        g_places.support = folder("support");
        g_places.home = folder("home");
        // The Desktop and the user folder both lie inside home, so one file can belong to two
        // places. The requested type then decides the form: home/Desktop/n is "Desktop:/n" for
        // type 6.
        g_places.desktop = folder("home/Desktop");
        g_places.temporary = folder("tmp");
        g_places.userfolder = folder("home/Documents/Kiv 8");
        g_places.package = folder("home/Documents/Kiv 8/Packages/MyPkg");
        g_places.preferences = folder("prefs");
        // These three are made for their presence on disk and their ids are dropped: the plug-in
        // prefixes VTL_AU, VTL_VST3 and VTL_VST lead to them by name under the preferences folder.
        folder("prefs/AudioUnits");
        folder("prefs/VST3s");
        folder("prefs/VSTs");
        g_places.project = folder("proj");
        PathSeams &seams = path_seams();
        seams.place_folder = test_place;
        seams.package_folder = test_package;
        seams.current_project = test_project;
        seams.locatefile = test_locate;
        seams.collective_file = test_collective;
    }

    void TearDown() override
    {
        path_test_reset();
        // With an error code remove_all reports a failure instead of throwing, so a folder that
        // cannot be removed does not fail the test.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Makes the folder and gives its id.
    short folder(const std::string &relative)
    {
        // An existing folder is no error, and missing parents are made too. A test may therefore
        // call folder() again just to get an id back, as NamedPlacesNeedTheirFolders does for
        // "prefs".
        fs::create_directories(root_ + "/" + relative);
        t_pathobject po;
        if (pathobject_fromstring(&po, (root_ + "/" + relative).c_str()) != 0)
            return 0;
        return pathobject_genpath(&po);
    }

    std::string write(const std::string &relative)
    {
        // The stream is a temporary, so the file is flushed and closed before the path is
        // returned. The containing folder must already exist, since opening a stream does not
        // create one.
        std::ofstream(root_ + "/" + relative) << "x";
        return root_ + "/" + relative;
    }

    // "{R}", "{R:}" and "{R\}" stand for the test's root folder without its
    // leading "/", its components joined by "/", ":" or "\".
    std::string expand(std::string text) const
    {
        // With the root /tmp/kivname.ab, "^:{R:}:a" becomes "^:tmp:kivname.ab:a" and "/{R}/a"
        // becomes "/tmp/kivname.ab/a". No mark is contained in another, so the order of the three
        // does not matter.
        const std::pair<const char *, char> marks[] = {{"{R}", '/'}, {"{R:}", ':'}, {"{R\\}", '\\'}};
        for (const auto &[mark, sep] : marks) {
            std::string inner = root_.substr(1);
            for (char &c : inner)
                if (c == '/')
                    c = sep;
            // The search starts again from the beginning after each replacement. It ends because
            // the inserted folder name contains no mark itself.
            for (size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, std::strlen(mark), inner);
        }
        return text;
    }

    // Absolute, with links resolved and no final "/", so "/" plus a relative name can be appended
    // directly. TearDown deletes everything below it.
    std::string root_;
};

// One row of the table. Source and expected may both contain the root marks and go through
// expand() before use; style and type are passed on as they are.
struct ConformCase {
    const char *source;
    long style;
    long type;
    const char *expected;  // null: -1 and an empty destination
};

// ---- The whole table of path_nameconform

TEST_F(PathnameTest, ConformFollowsTheTableOfStylesKindsAndTypes)
{
    // Styles 0 and 3 write "/", 2 writes ":" and 4 writes "\". The boot volume is called "Linux",
    // so "/{R}/a" made absolute is "Linux:/{R}/a", while /Volumes/Data becomes the volume "Data",
    // which the fixture never creates. A folder must match as a whole component: "app" does not
    // contain "application/x". Case counts for type 2 ("APP" fails) but not for type 4 ("SUPPORT"
    // passes). In plug-in names the "/" inside the entry is stored as "&#47;" and an extension is
    // added; type 11 undoes both, but leaves "&#0;" and "&#999;" as they are.
    const ConformCase cases[] = {
        // Type 0: style conversion only (with the clean-up).
        {"Data:/a/b", 2, 0, "Data:a:b"},
        {"Data:/a/b", 4, 0, "Data:\\a\\b"},
        {"Data:a:b", 0, 0, "Data:/a/b"},
        {"./x/y", 2, 0, ":x:y"},
        {":x:y", 0, 0, "./x/y"},
        {".\\x", 3, 0, "./x"},
        {"/{R}/a", 2, 0, "^:{R:}:a"},
        {"^:{R:}:a", 3, 0, "/{R}/a"},
        {"\\{R\\}\\a", 0, 0, "/{R}/a"},
        {"~/doc.txt", 2, 0, "~:doc.txt"},
        {"VTL:/lib/a.txt", 4, 0, "VTL:\\lib\\a.txt"},
        {"Data:/a/./b/../c", 0, 0, "Data:/a/c"},
        {"../x", 0, 0, "./../x"},
        {"/Volumes/Data/music/a.wav", 0, 0, "Data:/music/a.wav"},
        {"/VolumesBackup/x", 0, 0, "/VolumesBackup/x"},
        {"Data:/a/./b", 0, 99, "Data:/a/b"},  // a type not listed acts as 0
        {"", 0, 0, ""},

        // Type 1: absolute.
        {"Data:/a/b", 0, 1, "Data:/a/b"},
        {"Data:/a/b", 2, 1, "Data:a:b"},
        {"/Volumes/Data/music/a.wav", 0, 1, "Data:/music/a.wav"},
        {"./x/y", 0, 1, "Linux:/{R}/app/x/y"},
        {":x:y", 2, 1, "Linux:{R:}:app:x:y"},
        {"../up", 0, 1, "Linux:/{R}/up"},
        {"/{R}/a", 0, 1, "Linux:/{R}/a"},
        {"/{R}/a", 2, 1, "Linux:{R:}:a"},
        {"/{R}/a", 4, 1, "Linux:\\{R\\}\\a"},
        {"VTL:/lib/a.txt", 0, 1, "Linux:/{R}/support/lib/a.txt"},
        {"desktop/notes.txt", 0, 1, "Linux:/{R}/home/Desktop/notes.txt"},
        {"DESKTOP/notes.txt", 0, 1, "DESKTOP:/notes.txt"},
        {"~", 0, 1, "Linux:/{R}/home/"},
        {"~/doc.txt", 0, 1, "Linux:/{R}/home/doc.txt"},
        {"~:doc.txt", 2, 1, "Linux:{R:}:home:doc.txt"},
        {"Tempfolder:/t.txt", 0, 1, "Linux:/{R}/tmp/t.txt"},
        {"Userkiv:/u.txt", 0, 1, "Linux:/{R}/home/Documents/Kiv 8/u.txt"},
        {"VTL_AU:/Maker/Synth", 0, 1, "Linux:/{R}/prefs/AudioUnits/Maker&#47;Synth.auinfo"},
        {"VTL_AU:/Maker: Synth", 0, 1, "Linux:/{R}/prefs/AudioUnits/Maker&#47; Synth.auinfo"},
        {"vTL_AU:/x", 0, 1, "Linux:/{R}/prefs/AudioUnits/x.auinfo"},
        {"VTL_VST3:/Maker/Synth", 0, 1, "Linux:/{R}/prefs/VST3s/Maker&#47;Synth.vst3info"},
        {"VTL_VST:/Plug", 0, 1, "Linux:/{R}/prefs/VSTs/Plug.vstinfo"},
        {"VTL_AU:", 0, 1, "Linux:/{R}/prefs/AudioUnits"},
        {"VTL_AU:x", 2, 1, "Linux:{R:}:prefs:AudioUnits:x.auinfo"},
        {"Package:/mypkg/help/h.txt", 0, 1, "Linux:/{R}/home/Documents/Kiv 8/Packages/MyPkg/help/h.txt"},
        {"Package:/Nope/x", 0, 1, nullptr},
        {"Project:/p.txt", 0, 1, "Linux:/{R}/proj/p.txt"},
        {"", 0, 1, ""},

        // Type 2: relative to the application folder.
        {"Linux:/{R}/app/x/y", 0, 2, "./x/y"},
        {"Linux:{R:}:app:x", 2, 2, ":x"},
        {"/{R}/app/x", 0, 2, "./x"},
        {"/{R}/app", 0, 2, "./"},
        {"./q", 0, 2, "./q"},
        {"Linux:/{R}/application/x", 0, 2, nullptr},
        {"Linux:/{R}/APP/x", 0, 2, nullptr},
        {"Linux:/{R}/other", 0, 2, nullptr},
        {"VTL:/a", 0, 2, nullptr},
        {"Desktop:/a", 0, 2, nullptr},
        {"~/a", 0, 2, nullptr},
        {"Tempfolder:/a", 0, 2, nullptr},
        {"Userkiv:/a", 0, 2, nullptr},
        {"VTL_AU:/a", 0, 2, nullptr},
        {"Package:/MyPkg/a", 0, 2, nullptr},
        {"Project:/a", 0, 2, nullptr},

        // Type 3: boot-relative, other volumes in /Volumes (and 5 as 3).
        {"Linux:/{R}/a", 0, 3, "/{R}/a"},
        {"Linux:/", 0, 3, "/"},
        {"Data:/music/a.wav", 0, 3, "/Volumes/Data/music/a.wav"},
        {"Data:/a/b", 2, 3, "^:Volumes:Data:a:b"},
        {"Linux:/{R}/a", 2, 3, "^:{R:}:a"},
        {"Data:/a", 4, 3, "\\Volumes\\Data\\a"},
        {"/{R}/a/../b", 0, 3, "/{R}/b"},
        {"./x", 0, 3, "/{R}/app/x"},
        {"VTL:/lib", 0, 3, "/{R}/support/lib"},
        {"Desktop:/n", 0, 3, "/{R}/home/Desktop/n"},
        {"~/d", 0, 3, "/{R}/home/d"},
        {"Tempfolder:/t", 0, 3, "/{R}/tmp/t"},
        {"Userkiv:/u", 0, 3, "/{R}/home/Documents/Kiv 8/u"},
        {"VTL_AU:/M/S", 0, 3, "/{R}/prefs/AudioUnits/M&#47;S.auinfo"},
        {"Package:/MyPkg/h", 0, 3, "/{R}/home/Documents/Kiv 8/Packages/MyPkg/h"},
        {"Project:/p", 0, 3, "/{R}/proj/p"},
        {"", 0, 3, nullptr},
        {"/x/../y", 1, 5, "/x/../y"},  // native stays exactly as given
        {"Linux:/{R}/a", 1, 5, "/{R}/a"},
        {"Data:/a", 1, 5, "/Volumes/Data/a"},
        {"Linux:/{R}/a", 2, 5, "^:{R:}:a"},

        // Type 4: inside the support folder ("VTL").
        {"Linux:/{R}/support/lib/a", 0, 4, "VTL:/lib/a"},
        {"linux:/{R}/SUPPORT/lib", 0, 4, "VTL:/lib"},
        {"/{R}/support/x", 0, 4, "VTL:/x"},
        {"Linux:{R:}:support:x", 2, 4, "VTL:x"},
        {"VTL:/k", 0, 4, "VTL:/k"},
        {"Linux:/{R}/supportive/x", 0, 4, nullptr},
        {"./x", 0, 4, nullptr},
        {"Desktop:/x", 0, 4, nullptr},
        {"~/x", 0, 4, nullptr},

        // Type 6: inside the Desktop.
        {"Linux:/{R}/home/Desktop/n", 0, 6, "Desktop:/n"},
        {"/{R}/home/Desktop/n", 0, 6, "Desktop:/n"},
        {"Linux:/{R}/home/Desktop/n", 2, 6, "Desktop:n"},
        {"Desktop:/n", 0, 6, "Desktop:/n"},
        {"Linux:/{R}/home/x", 0, 6, nullptr},
        {"~/Desktop/n", 0, 6, nullptr},      // compared as it is
        {"Tempfolder:/n", 0, 6, nullptr},    // compared as it is
        {"./x", 0, 6, nullptr},
        {"VTL:/x", 0, 6, nullptr},
        {"Userkiv:/x", 0, 6, nullptr},
        {"VTL_AU:/x", 0, 6, nullptr},
        {"Package:/MyPkg", 0, 6, nullptr},
        {"Project:/x", 0, 6, nullptr},

        // Type 7: inside the home folder.
        {"Linux:/{R}/home/d.txt", 0, 7, "~/d.txt"},
        {"Linux:{R:}:home:d.txt", 2, 7, "~:d.txt"},
        {"/{R}/home/d.txt", 4, 7, "~\\d.txt"},
        {"~/x", 0, 7, "~/x"},
        {"Linux:/{R}/homes/x", 0, 7, nullptr},
        {"./x", 0, 7, nullptr},
        {"VTL:/x", 0, 7, nullptr},
        {"Desktop:/x", 0, 7, nullptr},
        {"Tempfolder:/x", 0, 7, nullptr},
        {"Userkiv:/x", 0, 7, nullptr},
        {"VTL_AU:/x", 0, 7, nullptr},
        {"Package:/MyPkg/x", 0, 7, nullptr},
        {"Project:/x", 0, 7, nullptr},

        // Type 8: inside the temporary folder.
        {"Linux:/{R}/tmp/t", 0, 8, "Tempfolder:/t"},
        {"/{R}/tmp/t", 4, 8, "Tempfolder:\\t"},
        {"Tempfolder:/t", 0, 8, "Tempfolder:/t"},
        {"~/t", 0, 8, nullptr},
        {"./x", 0, 8, nullptr},
        {"VTL:/x", 0, 8, nullptr},
        {"Desktop:/x", 0, 8, nullptr},
        {"Userkiv:/x", 0, 8, nullptr},
        {"VTL_AU:/x", 0, 8, nullptr},
        {"Package:/MyPkg/x", 0, 8, nullptr},
        {"Project:/x", 0, 8, nullptr},

        // Type 9: inside the product's user folder; packages are made
        // absolute first.
        {"Linux:/{R}/home/Documents/Kiv 8/u", 0, 9, "Userkiv:/u"},
        {"/{R}/home/Documents/Kiv 8/u", 0, 9, "Userkiv:/u"},
        {"Package:/MyPkg/x", 0, 9, "Userkiv:/Packages/MyPkg/x"},
        {"Userkiv:/u", 0, 9, "Userkiv:/u"},
        {"~/Documents/Kiv 8/u", 0, 9, nullptr},
        {"./x", 0, 9, nullptr},
        {"VTL:/x", 0, 9, nullptr},
        {"Desktop:/x", 0, 9, nullptr},
        {"Tempfolder:/x", 0, 9, nullptr},
        {"VTL_AU:/x", 0, 9, nullptr},
        {"Project:/x", 0, 9, nullptr},

        // Type 10: handed to the file database (which keeps it here).
        {"Any:/thing", 0, 10, "Any:/thing"},

        // Type 11: plug-in entries.
        {"Linux:/{R}/prefs/AudioUnits/Maker&#47;Synth.auinfo", 0, 11, "VTL_AU:/Maker/Synth"},
        {"Linux:/{R}/prefs/VST3s/Maker&#47;Synth.vst3info", 0, 11, "VTL_VST3:/Maker/Synth"},
        {"Linux:/{R}/prefs/VSTs/Plug.vstinfo", 0, 11, "VTL_VST:/Plug"},
        {"/{R}/prefs/AudioUnits/a&#58;b&#0;c&#999;.auinfo", 0, 11, "VTL_AU:/a:b&#0;c&#999;"},
        {"VTL_AU:/x.auinfo", 0, 11, "VTL_AU:/x"},
        {"VTL_VST:/x", 0, 11, "VTL_VST:/x"},
        {"Linux:/{R}/other/x", 0, 11, nullptr},
        {"~/x", 0, 11, nullptr},
        {"./x", 0, 11, nullptr},
        {"VTL:/x", 0, 11, nullptr},
        {"Desktop:/x", 0, 11, nullptr},
        {"Tempfolder:/x", 0, 11, nullptr},
        {"Userkiv:/x", 0, 11, nullptr},
        {"Package:/MyPkg/x", 0, 11, nullptr},
        {"Project:/x", 0, 11, nullptr},

        // Type 12: unchanged.
        {"Package:/MyPkg/x", 0, 12, "Package:/MyPkg/x"},
        {"Data:/x", 2, 12, "Data:x"},

        // Type 13: only a project name stays one.
        {"Project:/p", 0, 13, "Project:/p"},
        {"Linux:/{R}/proj/p", 0, 13, nullptr},
        {"/{R}/proj/p", 0, 13, nullptr},
        {"./x", 0, 13, nullptr},
        {"VTL:/x", 0, 13, nullptr},
        {"Desktop:/x", 0, 13, nullptr},
        {"~/x", 0, 13, nullptr},
        {"Tempfolder:/x", 0, 13, nullptr},
        {"Userkiv:/x", 0, 13, nullptr},
        {"VTL_AU:/x", 0, 13, nullptr},
        {"Package:/MyPkg/x", 0, 13, nullptr},
    };
    for (const ConformCase &c : cases) {
        std::string source = expand(c.source);
        // Names the row in a failure message, since all rows share the same few checks.
        SCOPED_TRACE(source + " style " + std::to_string(c.style) + " type " + std::to_string(c.type));
        char out[KIV_PATH_CHARS];
        // The filler makes the failing rows meaningful: an empty result then shows that the
        // function cleared the destination itself rather than leaving it alone.
        std::strcpy(out, "untouched");
        short result = path_nameconform(source.c_str(), out, c.style, c.type);
        if (!c.expected) {
            EXPECT_EQ(result, -1);
            EXPECT_STREQ(out, "");
            // Rows expecting failure must stop here, because expand() would build a std::string
            // from a null pointer.
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(std::string(out), expand(c.expected));
    }
}

// The places are taken away one after another and stay away, so each check depends on the state
// left by those before it.
TEST_F(PathnameTest, NamedPlacesNeedTheirFolders)
{
    char out[KIV_PATH_CHARS];
    // The project folder's id is still set, so these failures come from the missing current
    // project alone. Even type 0, which otherwise just converts the style, fails here.
    g_places.inproject = false;
    EXPECT_EQ(path_nameconform("Project:/p", out, 0, 0), -1) << "no current project";
    EXPECT_EQ(path_nameconform("Project:/p", out, 0, 13), -1);
    // A missing folder is tested in both directions: "Desktop:" can no longer be made absolute,
    // and an absolute name inside the old Desktop can no longer be turned into "Desktop:".
    g_places.desktop = 0;
    EXPECT_EQ(path_nameconform("Desktop:/x", out, 0, 1), -1);
    EXPECT_EQ(path_nameconform(expand("Linux:/{R}/home/Desktop/x").c_str(), out, 0, 6), -1);
    g_places.application = 0;
    EXPECT_EQ(path_nameconform("./x", out, 0, 1), -1);
    g_places.preferences = 0;
    EXPECT_EQ(path_nameconform("VTL_AU:/x", out, 0, 1), -1);
    EXPECT_STREQ(out, "");
    // fs::remove deletes the folder because it is empty. The preferences id is then restored
    // without making VSTs again; were it still 0, the conversion would fail for that reason and
    // the missing subfolder would go untested.
    fs::remove(root_ + "/prefs/VSTs");
    g_places.preferences = folder("prefs");
    EXPECT_EQ(path_nameconform("VTL_VST:/x", out, 0, 1), -1) << "no VSTs folder";
}

TEST_F(PathnameTest, PluginNamesMakeTheRoundTrip)
{
    // "VTL_AU:/Maker/Synth" becomes .../AudioUnits/Maker&#47;Synth.auinfo under type 1, and type
    // 11 must give back the very same text. The first step is an ASSERT because the second reads
    // its result.
    for (const char *name : {"VTL_AU:/Maker/Synth", "VTL_VST3:/Maker/Synth", "VTL_VST:/Plug"}) {
        SCOPED_TRACE(name);
        char file[KIV_PATH_CHARS];
        char back[KIV_PATH_CHARS];
        ASSERT_EQ(path_nameconform(name, file, 0, 1), 0);
        ASSERT_EQ(path_nameconform(file, back, 0, 11), 0);
        EXPECT_STREQ(back, name);
    }
}

TEST_F(PathnameTest, ConformEdgeCases)
{
    char buffer[KIV_PATH_CHARS];
    std::strcpy(buffer, "Data:/a/../b");
    // The ".." is resolved and the style changed in one call: "Data:/a/../b" is "Data:/b" after
    // the clean-up and "Data:b" with colons. Callers may therefore convert a name in place.
    ASSERT_EQ(path_nameconform(buffer, buffer, 2, 0), 0) << "source and destination one buffer";
    EXPECT_STREQ(buffer, "Data:b");
    EXPECT_EQ(path_nameconform(nullptr, buffer, 0, 1), -1);
    EXPECT_EQ(path_nameconform("x", nullptr, 0, 1), -1);

    // Nothing is cut: a result that does not fit fails.
    std::string longname = "Data:/" + std::string(2040, 'a');
    // "Data:/" and 2040 letters are 2046 characters, which still fit. For type 3 the 6-character
    // prefix becomes the 14 of "/Volumes/Data/", giving 2054, and the call fails with an empty
    // destination instead of a shortened name.
    ASSERT_EQ(path_nameconform(longname.c_str(), buffer, 0, 1), 0);
    EXPECT_EQ(path_nameconform(longname.c_str(), buffer, 0, 3), -1) << "/Volumes/Data/ makes it too long";
    EXPECT_STREQ(buffer, "");
    std::string toolong(2048, 'b');
    EXPECT_EQ(path_nameconform(toolong.c_str(), buffer, 0, 0), -1);
}

// ---- "." and "..", and the small functions

TEST_F(PathnameTest, Normalize)
{
    struct Case {
        const char *text;
        char sep;
        const char *expected;
    };
    // The text is rewritten when it has a "." or ".." component, and empty components then vanish
    // as well: "a//b/./c" gives "a/b/c", while "a//b" alone is left as it is. A ".." at the top of
    // a volume or of "/" cannot climb further, but a relative name keeps it, since what lies above
    // is not known from the text. A removed last component leaves its separator: "/a/b/.." gives
    // "/a/".
    const Case cases[] = {
        {"Data:/a/./b/../c", '/', "Data:/a/c"},
        {"Data:/..", '/', "Data:/"},
        {"/Users/x/../y", '/', "/Users/y"},
        {"Data:/a/../../b", '/', "Data:/"},
        {"Data:/a/b", '/', "Data:/a/b"},
        {"a//b/./c", '/', "a/b/c"},
        {"a//b", '/', "a//b"},             // nothing to clean: left as it is
        {"x/.", '/', "x/"},
        {"/a/b/..", '/', "/a/"},
        {"./../x", '/', "./../x"},          // a relative name may climb
        {"./a/../../x", '/', "./../x"},
        {"Data:a:..:b", ':', "Data:b"},
        {"C:\\a\\.\\b", '\\', "C:\\a\\b"},
    };
    for (const Case &c : cases) {
        char text[KIV_PATH_CHARS];
        // path_normalize works in place, so the constant from the table is copied into a writable
        // buffer first.
        std::strcpy(text, c.text);
        path_normalize(text, c.sep);
        EXPECT_STREQ(text, c.expected) << c.text;
    }
}

TEST_F(PathnameTest, StylesAndSeparators)
{
    // A colon followed by "/" or "\" gives 3 or 4, and followed by a name gives 2, even when a
    // slash comes later. Without a colon or a leading "/" there is no style, so "a\b" gives -1
    // here although path_getseparator finds its "\".
    const std::pair<const char *, short> styles[] = {
        {"/a:b", 3}, {"a:/b", 3}, {"a:\\b", 4}, {"a:b", 2}, {"a:b/c", 2}, {"a\\b", -1}, {"ab", -1}};
    for (const auto &[text, style] : styles)
        EXPECT_EQ(path_getstyle(text), style) << text;
    const std::pair<const char *, char> separators[] = {
        {"a/b", '/'}, {"a\\b", '\\'}, {"a:/b", '/'}, {"a:b/c", ':'}, {"ab", 0}};
    for (const auto &[text, sep] : separators)
        EXPECT_EQ(path_getseparator(text), sep) << text;

    struct Final {
        const char *text;
        long style;
        const char *expected;
    };
    // The style matters just when a separator has to be added. A name that already ends in one
    // keeps it even if it belongs to another style, and an empty name stays empty rather than
    // turning into a root.
    for (const Final &c : {Final{"a", 0, "a/"}, Final{"a", 2, "a:"}, Final{"a", 4, "a\\"},
                           Final{"a/", 2, "a/"}, Final{"a:", 0, "a:"}, Final{"", 0, ""}}) {
        char text[KIV_PATH_CHARS];
        std::strcpy(text, c.text);
        path_finalseparator(text, c.style);
        EXPECT_STREQ(text, c.expected) << c.text;
    }

    struct Has {
        const char *name;
        short result;
        long flag;
    };
    for (const Has &c : {Has{"a/b", 1, 0}, Has{"/ab", 1, 1}, Has{"a:b", 1, 1}, Has{"ab", 0, 1},
                         Has{"./x", 1, 0}, Has{":x", 1, 1}, Has{".\\x", 1, 1}, Has{nullptr, 0, 0}}) {
        // 7 is a value no row expects, so the check on the flag also shows that it was written,
        // for the null name too.
        long flag = 7;
        EXPECT_EQ(path_namehasseparators(c.name, &flag), c.result) << (c.name ? c.name : "null");
        EXPECT_EQ(flag, c.flag) << (c.name ? c.name : "null");
    }

    struct Relative {
        const char *text;
        short result;
        long kind;
    };
    // The kind tells the two relative forms apart: 2 for a leading "./" or ".\", 1 for a leading
    // ":". A bare "x" does not count as relative.
    for (const Relative &c : {Relative{"./x", 1, 2}, Relative{".\\x", 1, 2}, Relative{":x", 1, 1},
                              Relative{"x", 0, 0}, Relative{"/x", 0, 0}}) {
        long kind = 7;
        EXPECT_EQ(path_nameisrelative(c.text, &kind), c.result) << c.text;
        EXPECT_EQ(kind, c.kind) << c.text;
    }
}

TEST_F(PathnameTest, SplittingAndLastNames)
{
    struct Split {
        const char *text;
        const char *folder;
        const char *name;
        long length;
    };
    // A final separator is dropped before the split, so "a/b/" gives "a" and "b". The cut is at
    // the last separator of whichever kind, as in "a:b\cd". Text with a single component goes into
    // the folder and leaves the name empty; the returned length is then the folder's, so "abc/"
    // gives 3.
    const Split splits[] = {
        {"a/b/c", "a/b", "c", 1}, {"a/b/", "a", "b", 1},   {"abc", "abc", "", 3},
        {"abc/", "abc", "", 3},   {"Data:/x", "Data:", "x", 1}, {"", "", "", 0},
        {"/x", "", "x", 1},       {"a:b\\cd", "a:b", "cd", 2},
    };
    for (const Split &c : splits) {
        char folder[KIV_PATH_CHARS];
        char name[KIV_PATH_CHARS];
        EXPECT_EQ(path_splitnames(c.text, folder, name), c.length) << c.text;
        EXPECT_STREQ(folder, c.folder) << c.text;
        EXPECT_STREQ(name, c.name) << c.text;
    }
    // Unlike path_splitnames, a single component counts as the last name here: "abc" gives "abc",
    // and "Data:/" gives "Data" without its colon.
    const std::pair<const char *, const char *> lasts[] = {
        {"a/b/c", "c"}, {"a/b/", "b"}, {"abc", "abc"}, {"", ""}, {"Data:/", "Data"}, {"/", ""}};
    for (const auto &[text, expected] : lasts) {
        char name[KIV_PATH_CHARS];
        path_lastname(text, name);
        EXPECT_STREQ(name, expected) << text;
    }
}

// ---- Potential names

TEST_F(PathnameTest, PotentialNamesOfFilesThatNeedNotExist)
{
    short app = g_places.application;
    write("app/here.txt");
    char text[KIV_PATH_CHARS];
    // The last argument says whether the file must exist: 0 accepts a name that is not on disk, 1
    // refuses it. Just here.txt has been written, so new.txt passes with 0 and fails with 1.
    ASSERT_EQ(path_topotentialname(app, "new.txt", text, 0), 0);
    EXPECT_EQ(std::string(text), expand("Linux:/{R}/app/new.txt"));
    EXPECT_EQ(path_topotentialname(app, "new.txt", text, 1), -1);
    ASSERT_EQ(path_topotentialname(app, "here.txt", text, 1), 0);
    // A null name asks for the folder itself, and the result has no final separator.
    ASSERT_EQ(path_topotentialname(app, nullptr, text, 1), 0);
    EXPECT_EQ(std::string(text), expand("Linux:/{R}/app"));
    // There is no folder "sub": the ".." is resolved in the text, without looking at the disk.
    ASSERT_EQ(path_topotentialname(app, "sub/../x.txt", text, 0), 0);
    EXPECT_EQ(std::string(text), expand("Linux:/{R}/app/x.txt"));
    EXPECT_EQ(path_topotentialname(app, std::string(2040, 'n').c_str(), text, 0), -1);

    struct Back {
        std::string pathname;
        short path;
        const char *name;
    };
    // When the pathname is itself a folder, with or without a final "/", the id is that folder's
    // and the name is empty. Otherwise the id is the parent's and the last component is the name,
    // whether the file exists or not.
    const Back backs[] = {
        {expand("/{R}/app/here.txt"), app, "here.txt"},
        {expand("Linux:/{R}/app/new.txt"), app, "new.txt"},
        {expand("/{R}/app"), app, ""},
        {expand("/{R}/app/"), app, ""},
    };
    for (const Back &c : backs) {
        // Cleared for every row, so that an id left by the row before cannot satisfy the check.
        short path = 0;
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompotentialpathname(c.pathname.c_str(), &path, name), 0) << c.pathname;
        EXPECT_EQ(path, c.path) << c.pathname;
        EXPECT_STREQ(name, c.name) << c.pathname;
    }
    short path = 0;
    char name[KIV_PATH_CHARS];
    // Just the last component may be missing; the folder that would hold it must exist and be a
    // folder.
    EXPECT_EQ(path_frompotentialpathname(expand("/{R}/nofolder/new.txt").c_str(), &path, name), -1);
    EXPECT_EQ(path_frompotentialpathname(expand("/{R}/app/here.txt/x").c_str(), &path, name), -1)
        << "a file is no folder";

    ASSERT_EQ(path_toabsolutesystempath(app, "new.txt", text), 0);
    EXPECT_EQ(std::string(text), root_ + "/app/new.txt") << "the boot volume is /";
}

TEST_F(PathnameTest, UnicodePathnames)
{
    // The local variable hides the fixture's method, hence this->. The name has a two-byte UTF-8
    // character and a four-byte one; the latter becomes a surrogate pair in UTF-16, so bytes,
    // characters and units all differ in number.
    short folder = this->folder("uni/Caf\xc3\xa9 \xf0\x9f\x98\x80");
    uint16_t *text = nullptr;
    long units = 0;
    ASSERT_EQ(path_topotentialunicodename(folder, "new.txt", &text, &units), 0);
    std::u16string expected;
    // Each byte is widened to one unit, which is right as long as the root folder's name is plain
    // ASCII. The other characters are added separately below.
    for (char c : root_ + "/uni/Caf")
        expected += static_cast<char16_t>(c);
    expected += u"\u00e9 \U0001F600/new.txt";
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(text), static_cast<size_t>(units)), expected);
    // The unit count leaves out the terminator, which is nevertheless there, so the text can be
    // passed on without its length.
    EXPECT_EQ(text[units], 0);

    short path = 0;
    char name[KIV_PATH_CHARS];
    ASSERT_EQ(path_fromunicodepathname(text, &path, name, 0), 0);
    EXPECT_EQ(path, folder);
    EXPECT_STREQ(name, "new.txt");
    EXPECT_EQ(path_fromunicodepathname(text, &path, name, 1), -1) << "it does not exist";
    // The text was allocated for the caller, who must free it. This has to happen before the
    // pointer is reused for the second name.
    sysmem_freeptr(text);

    // A decomposed name on disk is found again from its UTF-16 form: the
    // way back keeps the name's own characters rather than composing them.
    short decomposed = this->folder("uni/Cafe\xcc\x81");
    write("uni/Cafe\xcc\x81/here.txt");
    ASSERT_EQ(path_topotentialunicodename(decomposed, "here.txt", &text, &units), 0);
    // Asking for an existing file makes this strict: where the file system compares names byte by
    // byte, a composed "é" would name another folder and the call would fail.
    ASSERT_EQ(path_fromunicodepathname(text, &path, name, 1), 0);
    EXPECT_EQ(path, decomposed);
    EXPECT_STREQ(name, "here.txt");
    sysmem_freeptr(text);
}

TEST_F(PathnameTest, CollectivesAreAskedForTheirFile)
{
    short path = 0;
    char name[KIV_PATH_CHARS];
    ASSERT_EQ(path_collpathnamefrompath(10, &path, name), 0);
    EXPECT_EQ(path, g_places.project);
    EXPECT_STREQ(name, "bundle.kvf");
    // The stub knows volume 10 alone, so its failure has to come through as -1 rather than as a
    // name.
    EXPECT_EQ(path_collpathnamefrompath(11, &path, name), -1);
    EXPECT_EQ(path_collpathnamefrompath(-3, &path, name), -1);
}

TEST_F(PathnameTest, UrlsPercentEncodeEveryUnsafeByte)
{
    // The folder's name holds a space, "%", "+" and a two-byte letter. They are expected as %20,
    // %25, %2B and %C3%A9, one escape per byte, while the "/" between folders stays.
    g_places.locatedpath = folder("My Docs/a%b+\xc3\xa9");
    write("My Docs/a%b+\xc3\xa9/help.html");
    char url[KIV_PATH_CHARS];
    ASSERT_EQ(path_tourl("help.html#top", url), 0);
    EXPECT_EQ(g_places.located, "help.html") << "the fragment is set aside before the lookup";
    EXPECT_EQ(std::string(url), "file://" + root_ + "/My%20Docs/a%25b%2B%C3%A9/help.html#top");
    // What follows the "?" is appended as given, its space included; the encoding applies to the
    // file's path.
    ASSERT_EQ(path_tourl("help.html?x=1 2", url), 0);
    EXPECT_EQ(std::string(url), "file://" + root_ + "/My%20Docs/a%25b%2B%C3%A9/help.html?x=1 2");
    // The lookup stub answers with the folder for any name, so this -1 shows that path_tourl also
    // checks that the file is there.
    EXPECT_EQ(path_tourl("missing.html", url), -1) << "found, but not in that folder";
    g_places.locatedpath = 0;
    EXPECT_EQ(path_tourl("help.html", url), -1);
    EXPECT_STREQ(url, "");
}

// Each allocation failing in turn: the conversions give their failure
// (-1, or the empty text of a missing name) and never leave a destination
// half written.
TEST_F(PathnameTest, EachAllocationFailingGivesTheFailure)
{
    std::string file = write("home/Documents/Kiv 8/x.txt");
    char out[KIV_PATH_CHARS];
    char folder[KIV_PATH_CHARS];
    short path = 0;
    // The lambdas share the buffers by reference and are run repeatedly, so each must be
    // repeatable. They accept success as well as failure, because a call may still succeed when
    // one of its allocations does not.
    const std::vector<std::function<void()>> calls = {
        [&] { path_lastname(file.c_str(), out); },
        [&] { path_splitnames(file.c_str(), folder, out); },
        [&] {
            short r = path_nameconform(file.c_str(), out, PATH_STYLE_KIV, PATH_TYPE_ABSOLUTE);
            // -1 is accepted only with an empty destination; a partly written name would fail the
            // check.
            EXPECT_TRUE(r == 0 || (r == -1 && !out[0]));
        },
        [&] { EXPECT_LE(path_frompotentialpathname(file.c_str(), &path, out), 0); },
        [&] { EXPECT_LE(path_tourl(file.c_str(), out), 0); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        kivtest::each_allocation_failing(calls[i]);
    }
    // Once allocations work again the same call must give its normal result, so the failures have
    // left nothing behind that disturbs it.
    path_lastname(file.c_str(), out);
    EXPECT_STREQ(out, "x.txt");
}
}  // namespace
