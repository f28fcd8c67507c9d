// The toolkit application's helpers that other parts call, and the shell's
// calls into the parts above that stand in for them until they are built:
// the private fonts come from the support folder and from every package's
// "fonts" folder, which the packages' part hands over; the magnifier is
// toggled, the documentation browser opened, tours started and the clue
// window shown by the parts that have them.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/linklist.h"
#include "kiv/path.h"
#include "shell/desktop/kivapplication.h"
#include "shell/shell.h"
#include "tests/support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using kivtest::TempTree;

// The face the fixture font's name table gives: no font of the system has it.
constexpr const char *kFace = "Kiv Test Face";

bool toolkit_knows(const char *face)
{
    return juce::Font::findAllTypefaceNames().contains(juce::String::fromUTF8(face));
}

short path_of(const std::string &folder)
{
    short path = 0;
    EXPECT_EQ(path_frompathname(folder.c_str(), &path, nullptr), 0) << folder;
    return path;
}

// What the packages' part answers: the folders it was given, asked once a
// call with the name and flags it was asked for.
struct Packages {
    static std::vector<short> &folders()
    {
        static std::vector<short> f;
        return f;
    }
    static std::vector<std::string> &asked()
    {
        static std::vector<std::string> a;
        return a;
    }
    static t_object *subpaths(const char *name, long flags)
    {
        asked().push_back(std::string(name) + " " + std::to_string(flags));
        t_linklist *list = linklist_new();
        linklist_flags(list, LINKLIST_FLAG_KEEP);  // path ids, not objects
        for (short path : folders())
            linklist_append(list, reinterpret_cast<void *>(static_cast<t_ptr_int>(path)));
        return reinterpret_cast<t_object *>(list);
    }
    static long &toggles()
    {
        static long n = 0;
        return n;
    }
    static void magnifier() { ++toggles(); }
};

// What the browser's, the tours' and the clue window's parts were asked.
std::vector<std::string> &later_calls()
{
    static std::vector<std::string> calls;
    return calls;
}
void record_browser(t_symbol *kind, t_symbol *msg, long argc, t_atom *argv)
{
    std::string call = std::string("browser ") + kind->s_name + " " + (msg ? msg->s_name : "-");
    for (long i = 0; i < argc; ++i)
        call += std::string(" ") + atom_getsym(argv + i)->s_name;
    later_calls().push_back(call);
}
void record_tour(t_symbol *tour) { later_calls().push_back(std::string("tour ") + tour->s_name); }
void record_clue() { later_calls().push_back("clue"); }

class LaterParts : public testing::Test {
protected:
    void TearDown() override
    {
        shell_set_later_hooks(nullptr);
        Packages::folders().clear();
        Packages::asked().clear();
        Packages::toggles() = 0;
    }
    void hand_over()
    {
        static shell_later_hooks hooks{};
        hooks.packages_createsubpathlist = Packages::subpaths;
        hooks.magnifier_toggle = Packages::magnifier;
        shell_set_later_hooks(&hooks);
    }
};

TEST_F(LaterParts, WithoutThePartsThereAreNoPackagesAndNoMagnifierAndWithThemTheirAnswersCount)
{
    EXPECT_EQ(packages_createsubpathlist("fonts", 0), nullptr);
    magnifier_toggle();  // nothing to show

    hand_over();
    t_object *list = packages_createsubpathlist("templates", 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(linklist_getsize(reinterpret_cast<t_linklist *>(list)), 0);
    object_free(list);
    magnifier_toggle();
    magnifier_toggle();
    EXPECT_EQ(Packages::asked(), (std::vector<std::string>{"templates 1"}));
    EXPECT_EQ(Packages::toggles(), 2);

    shell_set_later_hooks(nullptr);
    magnifier_toggle();
    EXPECT_EQ(Packages::toggles(), 2) << "the shell's own answers again";
}

TEST_F(LaterParts, TheBrowserToursAndClueWindowAnswerOnceTheirPartsHandThemOver)
{
    later_calls().clear();
    t_atom address;
    atom_setsym(&address, gensym("#lessons/first"));
    const auto ask = [&address] {
        EXPECT_EQ(kiv_showbrowserwindow(gensym("lesn"), gensym("opendoc"), 1, &address), 0);
        EXPECT_EQ(kiv_showbrowserwindow(gensym("pman"), nullptr, 0, nullptr), 0);
        kiv_showtour(gensym("kiv_startuptour.kivtour"));
        jclue_show();
    };
    ask();
    EXPECT_EQ(later_calls(), std::vector<std::string>{}) << "no part: nothing opens or shows";

    static shell_later_hooks hooks{};
    hooks.kiv_showbrowserwindow = record_browser;
    hooks.kiv_showtour = record_tour;
    hooks.jclue_show = record_clue;
    shell_set_later_hooks(&hooks);
    ask();
    EXPECT_EQ(later_calls(), (std::vector<std::string>{"browser lesn opendoc #lessons/first", "browser pman -",
                                                       "tour kiv_startuptour.kivtour", "clue"}));
}

TEST_F(LaterParts, APackagesFontsFolderGivesTheToolkitItsFaces)
{
    juce::ScopedJuceInitialiser_GUI toolkit;
    ASSERT_FALSE(toolkit_knows(kFace));
    TempTree tree;
    tree.make("empty/fonts");
    tree.make("package/fonts");
    fs::copy_file(std::string(KIV_TESTS_DIR) + "/shell/desktop/fonts/kivtestface.ttf",
                  tree.path("package/fonts/kivtestface.ttf"));
    // Without the packages' part only the support folder is looked at.
    KivApplication::addPrivateFonts();
    EXPECT_FALSE(toolkit_knows(kFace));

    hand_over();
    Packages::folders() = {path_of(tree.path("empty/fonts")), path_of(tree.path("package/fonts"))};
    KivApplication::addPrivateFonts();
    EXPECT_EQ(Packages::asked(), (std::vector<std::string>{"fonts 0"}));
    EXPECT_TRUE(toolkit_knows(kFace));
}

TEST(KivApplicationFiles, APathIdAndNameMakeTheToolkitsFile)
{
    TempTree tree;
    tree.make("a folder");
    tree.write("a folder/b.txt", "b");
    const short path = path_of(tree.path("a folder"));
    EXPECT_EQ(KivApplication::getJuceFileFromKivPath(path, "b.txt").getFullPathName().toStdString(),
              tree.path("a folder/b.txt"));
    EXPECT_EQ(KivApplication::getJuceFileFromKivPath(path, nullptr).getFullPathName().toStdString(),
              tree.path("a folder"));
    EXPECT_EQ(KivApplication::getJuceFileFromKivPath(-12345, "b.txt"), juce::File()) << "no such path id";
}

}  // namespace
