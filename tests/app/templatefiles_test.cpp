// Patchers saved as templates into the user's Templates folder, and the
// default-settings files of the object-defaults editor.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "shell/menus/templatefiles.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "patcher/documents/templates.h"
#include "plugins/classhooks.h"
#include "tests/support/console_sink.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/temp_tree.h"

namespace {

// Tests the saving of patchers as templates and the default-settings messages of an editor object,
// by looking at real files in temporary folders. SavingTemplates gives each test a home folder of
// its own, saves through templates_savepatcher, and checks the files, the default template's name
// and the console. SettingsFiles sends loadskin and saveskin to a small object of class "defaults"
// and watches its one attribute or the folder. Search paths and template state outlive a single
// test, so both fixtures reset what they touch.
bool exists(const std::string &path) { return std::ifstream(path).good(); }

// Returns the whole file as one string; a file that cannot be opened gives an empty one.
std::string read(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

t_object *new_patcher()
{
    return static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
}

// A home folder of the test's own, with its Documents folder.
class SavingTemplates : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The environment is switched and the folders are made first, so that path_reset starts
        // over from the test's home.
        tree_.isolate();
        tree_.make("home/Documents");
        kivtest::path_reset();
        patcher_ = new_patcher();
        ASSERT_NE(patcher_, nullptr);
        // Gives the saved file an attribute that a test can look for in its text.
        object_attr_setlong(patcher_, gensym("gridonopen"), 1);
    }
    void TearDown() override
    {
        object_free(patcher_);
        templates_test_reset();
        kivtest::path_reset();
    }
    // The Templates folder's pathname, found through the user's folder.
    std::string templates_folder()
    {
        // The pathname comes with a volume name before its first slash, which the plain file
        // functions don't understand. Cutting there turns "Disk:/a/b" into "/a/b", and
        // "/Templates" is added. This only works out the name and does not create the folder.
        short user = path_userkivfolder();
        char name[KIV_PATH_CHARS] = "";
        EXPECT_EQ(path_topathname(user, "", name), 0);
        return std::string(name).substr(std::string(name).find('/')) + "/Templates";
    }

    // Members are destroyed in reverse order of declaration, so this one has to stay above tree_
    // to run after it.
    kivtest::PathRestart path_restart;  // runs once the tree is gone
    kivtest::TempTree tree_{"kivtemplatefiles"};
    t_object *patcher_ = nullptr;
    kivtest::ConsoleSink console_;
};

}  // namespace

TEST_F(SavingTemplates, TheNameGetsItsSuffixOnce)
{
    templates_savepatcher(patcher_, "Grid", 0);
    templates_savepatcher(patcher_, "Other.kivpat", 0);
    std::string folder = templates_folder();
    ASSERT_TRUE(exists(folder + "/Grid.kivpat"));
    EXPECT_TRUE(exists(folder + "/Other.kivpat"));
    EXPECT_FALSE(exists(folder + "/Other.kivpat.kivpat"));
    EXPECT_NE(read(folder + "/Grid.kivpat").find("\"gridonopen\""), std::string::npos);
    EXPECT_TRUE(console_.texts().empty());
    // Not made the default unless asked.
    EXPECT_EQ(templates_getdefaultname(gensym("box")), gensym(""));
}

TEST_F(SavingTemplates, ABlankNameIsRefusedAndNothingIsWritten)
{
    // The last argument asks for the template to become the default, so the refusal has to stop
    // that as well as the file.
    templates_savepatcher(patcher_, "", 1);
    templates_savepatcher(patcher_, nullptr, 1);
    // The whole list is compared: one error for each call and nothing besides.
    EXPECT_EQ(console_.texts(), (std::vector<std::string>{"can't create template with a blank name",
                                                          "can't create template with a blank name"}));
    EXPECT_FALSE(exists(templates_folder() + "/.kivpat"));
    EXPECT_EQ(templates_getdefaultname(gensym("box")), gensym(""));
}

// A name can never place the file outside the Templates folder.
TEST_F(SavingTemplates, ANameHoldingFoldersStaysInTheTemplatesFolder)
{
    // Only the part after the last slash is used, so "../../Escaped" is saved as Escaped.kivpat.
    // By the same rule "folder/" leaves an empty name, which is refused as blank.
    templates_savepatcher(patcher_, "../../Escaped", 0);
    EXPECT_TRUE(exists(templates_folder() + "/Escaped.kivpat"));
    EXPECT_FALSE(exists(tree_.path("home/Documents/Escaped.kivpat")));
    EXPECT_FALSE(exists(tree_.path("home/Escaped.kivpat")));
    templates_savepatcher(patcher_, "folder/", 0);
    EXPECT_TRUE(console_.contains("can't create template with a blank name"));
}

TEST_F(SavingTemplates, SavingAsTheDefaultNamesItForTheNamespace)
{
    // The default is remembered under the name as given, without the suffix.
    templates_savepatcher(patcher_, "Favourite", 1);
    EXPECT_EQ(templates_getdefaultname(gensym("box")), gensym("Favourite"));
    templates_savepatcher(patcher_, "<none>", 1);
    EXPECT_EQ(templates_getdefaultname(gensym("box")), gensym(""));
}

// Without a folder to save into the error names the template.
TEST_F(SavingTemplates, NoTemplatesFolderIsAnError)
{
    // A file where the folder should be.
    short user = path_userkivfolder();
    // With a user folder known to exist, the error that follows can only come from the file in the
    // way.
    ASSERT_NE(user, 0);
    std::string folder = templates_folder();
    { std::ofstream(folder) << "in the way"; }
    templates_savepatcher(patcher_, "Grid", 0);
    EXPECT_EQ(console_.texts(), (std::vector<std::string>{"Grid: can't create templates folder"}));
    // No home at all.
    tree_.setenv("HOME", tree_.path("nowhere"));
    // The changed HOME counts only once the paths are worked out afresh.
    kivtest::path_reset();
    // The same error was already posted above, so without clearing it the check below would pass
    // on the old text.
    console_.clear();
    templates_savepatcher(patcher_, "Grid", 0);
    EXPECT_TRUE(console_.contains("Grid: can't create templates folder"));
}

// ---- Default-settings files ---------------------------------------------------------------

namespace {

// The t_object has to come first, because the object functions treat a pointer to this struct as a
// pointer to its header.
struct TestDefaults {
    t_object ob;
    t_atom_long level;
};

// A stand-in for the object-defaults editor: a class named "defaults"
// with one attribute, registered once (the editor's hook adds its
// messages when the class's registration hooks run).
t_kivclass *defaults_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<TestDefaults>::make<nullptr, nullptr>("defaults");
        // The attribute writes straight into the level field, so a test can read what a settings
        // file set without asking the object.
        class_addattr(b.klass(), attr_offset_new("level", gensym("long"), 0, nullptr, nullptr,
                                                 offsetof(TestDefaults, level)));
        run_class_registration(b.klass());
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

class SettingsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        editor_ = static_cast<TestDefaults *>(object_alloc(defaults_class()));
        ASSERT_NE(editor_, nullptr);
        // A value that none of the settings files holds, so an unchanged 1 means that nothing was
        // loaded.
        editor_->level = 1;
        templatefiles_test_reset();
    }
    void TearDown() override
    {
        object_free(editor_);
        templatefiles_test_reset();
        // The search path is shared by the whole process and would otherwise keep pointing at a
        // folder that is about to be deleted.
        path_removenamed(0, tree_.root().c_str());
    }
    // A null arg sends the message with no arguments at all, which is how a test leaves the name
    // out.
    void send(const char *message, const char *arg)
    {
        t_atom a;
        atom_setsym(&a, gensym(arg));
        t_atom rv;
        object_method_typed(editor_, gensym(message), arg ? 1 : 0, &a, &rv);
    }

    kivtest::TempTree tree_{"kivsettings"};
    TestDefaults *editor_ = nullptr;
};

}  // namespace

TEST_F(SettingsFiles, LoadskinReadsTheNamedFileFromTheSettingsFolder)
{
    tree_.make("default-settings");
    // A settings file keeps its values under the class's name, each keyed by attribute: here level
    // 11 under "defaults".
    tree_.write("default-settings/Loud.kivdefaults", R"({"defaults": {"level": 11}})");
    tree_.write("default-settings/Odd.kivdefaults", R"({"other": {"level": 5}})");
    path_addnamed(1, tree_.root().c_str(), 1);
    // The two loads that must change nothing come first, while level is still 1. The good one at
    // the end proves that the message does reach the editor.
    send("loadskin", "Odd");
    EXPECT_EQ(editor_->level, 1) << "no \"defaults\" in the file";
    send("loadskin", "Missing");
    EXPECT_EQ(editor_->level, 1);
    send("loadskin", "Loud");
    EXPECT_EQ(editor_->level, 11);
}

// Without the folder, or without a name from the dialog, nothing is
// asked or written.
TEST_F(SettingsFiles, SaveskinWritesNothingWithoutFolderOrName)
{
    send("saveskin", nullptr);
    tree_.make("default-settings");
    path_addnamed(1, tree_.root().c_str(), 1);
    templatefiles_test_reset();
    // This time the folder exists and only the name is lacking, so the two calls cover the two
    // reasons for writing nothing.
    send("saveskin", nullptr);
    EXPECT_FALSE(exists(tree_.path("default-settings/untitled.kivdefaults")));
}

TEST(ApplicationObject, AnswersListskinfilesDirectly)
{
    t_object *app = gensym("kiv")->s_thing;
    ASSERT_NE(app, nullptr);
    // The method is only looked up, not called: the application object must have one of its own
    // under this name.
    EXPECT_NE(zgetfn(app, gensym("listskinfiles")), nullptr);
}
