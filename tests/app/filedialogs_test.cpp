// The file dialogs with a stand-in user answering the panels: the folders
// remembered under dialog keys (short keys padded, written back short;
// cancelled ones start in the default folder and are not written), the
// one-shot save folder and type, the folder dialog's own key, the answers
// while dialogs are suppressed, the two patcher formats, a save without
// types, the type list's limit, the file read back at start, and the Open
// command opening by type.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/commandline.h"
#include "shell/dialogs/filedialogs.h"
#include "shell/menus/interfacewindows.h"
#include "app/kivobject.h"
#include "app/kivobject_files.h"
#include "kiv/fileformat.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/temp_tree.h"

namespace {

// Relative to the temp tree's root: prefs_file() joins it with the file name and passes the result
// to tree.path().
constexpr const char *kSettings = "home/.local/share/Vantrel/Kiv 8/Settings";

// What one panel was asked, and whether the edit commands were handed to it.
struct Asked {
    filepanel_kind kind;
    short startfolder;
    std::string title;
    std::string defaultname;
    // 0 both for a request without a type list and for a list with a count of 0.
    long ntypes;
    std::string patterns;
    // Sampled inside scripted_panel(), that is while the panel counts as open; once the dialog has
    // returned, the tests expect the override to be 0 again.
    bool editoverride;
};

// The stand-in user: answers each panel with the next scripted choice (an
// empty name cancels a file panel; folder 0 cancels a folder panel).
struct Choice {
    std::string name;
    short folder;
};

// A dialog that shows a panel adds one entry to asked and takes at most one choice off the front
// of script, so choices must be pushed in the order the dialogs are called.
struct User {
    std::vector<Asked> asked;
    std::vector<Choice> script;
};

// The panel runner is a plain function with no context argument, so its state lives in this
// static. SetUp() assigns a fresh User, which keeps one test's requests and leftover choices out
// of the next.
User &user()
{
    static User u;
    return u;
}

bool scripted_panel(const filepanel_request &request, filepanel_answer &answer)
{
    User &u = user();
    // Recorded before any answer is given, so a cancelled panel appears in asked as well and its
    // start folder can be checked.
    u.asked.push_back({request.kind, request.startfolder, request.title, request.defaultname,
                       request.typelist ? request.typelist->ftl_count : 0, filepanel_patterns(request.typelist),
                       interface_editmenuoverride() != 0});
    // A panel without a scripted choice counts as cancelled. A dialog the test did not expect
    // still shows up in asked.
    if (u.script.empty())
        return false;
    Choice c = u.script.front();
    u.script.erase(u.script.begin());
    // Which field decides depends on the kind: {"", b} chooses folder b in a folder panel but
    // cancels a file panel, where the name is what counts.
    bool cancelled = request.kind == filepanel_kind::folder ? c.folder == 0 : c.name.empty();
    if (cancelled)
        return false;
    // The copy is cut to the size of answer.name and stays terminated. A cancel returns before
    // this line, leaving the answer untouched.
    std::snprintf(answer.name, sizeof answer.name, "%s", c.name.c_str());
    answer.path = c.folder;
    return true;
}

// Gives each test an isolated tree, empty dialog settings, the scripted user in place of real
// panels, and two folders a and b known by their path ids.
class FileDialogs : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree.ok());
        tree.isolate();
        kivtest::path_reset();
        fileutils_reset();
        user() = User{};
        filepanel_setrunner(scripted_panel);
        // The ids are taken after path_reset(), so they belong to the path state in which the test
        // runs.
        a = folder("a");
        b = folder("b");
    }
    void TearDown() override
    {
        filepanel_setrunner(nullptr);
        fileutils_reset();
        // These two switches are globals that outlive the fixture. Clearing them here also covers
        // a test that stops early at a failed ASSERT, which would otherwise leave dialogs
        // suppressed for the tests after it.
        g_kiv_testing_dialogsuppress = 0;
        g_kiv_setdlgtofilepath = 0;
    }

    // Makes the folder in the tree and returns its path id; the leaf name that path_frompathname
    // also delivers is dropped. The check is an EXPECT because gtest's ASSERT macros cannot be
    // used in a function that returns a value.
    short folder(const char *name)
    {
        short id = 0;
        char leaf[KIV_PATH_CHARS] = {};
        EXPECT_EQ(path_frompathname(tree.make(name).c_str(), &id, leaf), 0);
        return id;
    }

    // Opens under the key (0: none) and answers with the choice.
    short open_with(t_fourcc key, Choice choice)
    {
        user().script.push_back(choice);
        // With key 0 nothing is set, so a key left pending by an earlier dialog_setkey() stays in
        // force for this dialog. Several tests rely on that.
        if (key)
            dialog_setkey(key);
        char name[KIV_PATH_CHARS] = {};
        short path = 0;
        t_fourcc type = 0;
        return open_dialog(name, &path, &type, nullptr, 0);
    }

    // Needs at least one recorded panel, since back() on an empty vector is undefined.
    short last_start() const { return user().asked.back().startfolder; }

    // Returns the whole preferences file as text, or an empty string when it cannot be opened.
    std::string prefs_file() const
    {
        std::ifstream in(tree.path(std::string(kSettings) + "/kivdialogpaths.txt"));
        std::stringstream text;
        text << in.rdbuf();
        std::string lines = text.str();
        // Carriage returns become newlines, so a comparison with the complete text can be written
        // with "\n" as the line end.
        for (char &c : lines)
            if (c == '\r')
                c = '\n';
        return lines;
    }

    // Members are destroyed in reverse order of declaration, so this one has to stay above tree
    // for its destructor to run after the tree's.
    kivtest::PathRestart path_restart;  // runs once the tree is gone
    kivtest::TempTree tree{"filedialogs"};
    short a = 0;
    short b = 0;
};

// The key under which the Open command files its folder, as the second panel's start folder in the
// Open command test shows.
constexpr t_fourcc kMopn = fileformat_fourcc("mopn");

// Four opens under one key start in 0, a, b and 0: each start folder is the result of the dialog
// before it, so a cancel shows its effect one dialog later.
TEST_F(FileDialogs, AKeyedOpenRemembersItsFolderAndACancelForgetsIt)
{
    ASSERT_EQ(open_with(kMopn, {"x.kivpat", a}), 0);
    EXPECT_EQ(last_start(), 0);
    EXPECT_TRUE(user().asked.back().editoverride) << "the panel owns the edit commands";
    EXPECT_EQ(interface_editmenuoverride(), 0) << "and gives them back";
    ASSERT_EQ(open_with(kMopn, {"y.kivpat", b}), 0);
    EXPECT_EQ(last_start(), a);
    EXPECT_NE(open_with(kMopn, {"", 0}), 0);
    // The cancelled panel itself still started in b, because the start folder is looked up before
    // the user answers.
    EXPECT_EQ(last_start(), b);
    short where = -1;
    bool unsaved = false;
    // The cancel leaves the entry in place with folder 0 and the unsaved mark. That mark goes with
    // the key's absence from the saved file below.
    ASSERT_TRUE(fileutils_getentry(kMopn, &where, &unsaved));
    EXPECT_EQ(where, 0);
    EXPECT_TRUE(unsaved);
    open_with(kMopn, {"", 0});
    EXPECT_EQ(last_start(), 0) << "after a cancel the key starts in the default folder";

    fileutils_saveprefs();
    EXPECT_EQ(prefs_file().find("mopn"), std::string::npos) << prefs_file();
}

// The pending key has to outlast a folder dialog, be used by the next open dialog, and be gone for
// the one after that.
TEST_F(FileDialogs, ThePendingKeyServesOneDialogAndTheFolderDialogNeverTakesIt)
{
    const t_fourcc key = fileformat_fourcc("abcd");
    dialog_setkey(key);
    user().script.push_back({"", b});
    short chosen = 0;
    ASSERT_EQ(getfolder(&chosen), 0);
    EXPECT_EQ(chosen, b);
    // With both result pointers null the call just asks whether an entry exists.
    EXPECT_FALSE(fileutils_getentry(key, nullptr, nullptr)) << "getfolder left the key alone";
    short fold = 0;
    ASSERT_TRUE(fileutils_getentry(fileformat_fourcc("fold"), &fold, nullptr));
    EXPECT_EQ(fold, b);

    // The key is still pending for this open dialog, and only for it.
    ASSERT_EQ(open_with(0, {"x.txt", a}), 0);
    short where = 0;
    ASSERT_TRUE(fileutils_getentry(key, &where, nullptr));
    EXPECT_EQ(where, a);
    // This choice is b while the entry holds a, so a key wrongly kept for a second dialog would
    // show as a changed folder.
    ASSERT_EQ(open_with(0, {"x.txt", b}), 0);
    ASSERT_TRUE(fileutils_getentry(key, &where, nullptr));
    EXPECT_EQ(where, a) << "the second dialog had no key";

    // The folder dialog starts where it last chose; a cancel changes nothing.
    user().script.push_back({"", 0});
    // A marker value, so that the check below can tell an untouched result from one overwritten
    // with 0.
    chosen = 77;
    EXPECT_NE(getfolder(&chosen), 0);
    EXPECT_EQ(last_start(), b);
    EXPECT_EQ(chosen, 77);
    ASSERT_TRUE(fileutils_getentry(fileformat_fourcc("fold"), &fold, nullptr));
    EXPECT_EQ(fold, b);
}

TEST_F(FileDialogs, ShortKeysArePaddedWithBlanksAndWrittenBackShort)
{
    // Codes are four characters wide: "ab" gains two blanks, "abcdef" loses its last two letters,
    // and an empty key becomes four blanks.
    EXPECT_EQ(fileutils_keycode("ab"), fileformat_fourcc("ab  "));
    EXPECT_EQ(fileutils_keycode("abcdef"), fileformat_fourcc("abcd"));
    EXPECT_EQ(fileutils_keycode(""), fileformat_fourcc("    "));
    char text[5] = {};
    fileutils_keytext(fileformat_fourcc("ab  "), text);
    EXPECT_STREQ(text, "ab");
    // The buffer still holds "ab" from the call before, so reading back "a" also shows that the
    // terminator is written.
    fileutils_keytext(fileformat_fourcc("a bc"), text);
    EXPECT_STREQ(text, "a") << "up to the first blank";

    fileutils_setdialogpath(gensym("ab"), gensym(tree.path("a").c_str()));
    // This folder is not created in the tree, so the path cannot be resolved and no entry may
    // appear.
    fileutils_setdialogpath(gensym("gone"), gensym(tree.path("missing").c_str()));
    short where = 0;
    ASSERT_TRUE(fileutils_getentry(fileformat_fourcc("ab  "), &where, nullptr));
    EXPECT_EQ(where, a);
    EXPECT_FALSE(fileutils_getentry(fileformat_fourcc("gone"), nullptr, nullptr)) << "an unresolved folder";

    fileutils_saveprefs();
    // The whole text is compared, which also rules out a line for "gone" and the padding blanks
    // after "ab".
    EXPECT_EQ(prefs_file(), "kiv setdialogpath ab " + tree.path("a") + ";\n");
}

TEST_F(FileDialogs, TheFileIsReadBackAtStartThroughTheApplicationObject)
{
    // Blanks separate the words of a settings line and a semicolon ends it, so this name comes
    // back whole only if writing and reading agree on how to protect both.
    const short blank = folder("with blank; and semicolon");
    ASSERT_EQ(open_with(kMopn, {"x.kivpat", a}), 0);
    ASSERT_EQ(open_with(fileformat_fourcc("otxt"), {"x.txt", blank}), 0);
    user().script.push_back({"", b});
    short chosen = 0;
    ASSERT_EQ(getfolder(&chosen), 0);
    fileutils_saveprefs();
    std::string text = prefs_file();
    EXPECT_NE(text.find("kiv setdialogpath mopn " + tree.path("a") + ";"), std::string::npos) << text;
    EXPECT_NE(text.find("kiv setdialogpath fold " + tree.path("b") + ";"), std::string::npos) << text;

    // The reset empties the table first; the entries found after fileutils_init() must therefore
    // come from the file.
    fileutils_reset();
    fileutils_init();
    short where = 0;
    ASSERT_TRUE(fileutils_getentry(kMopn, &where, nullptr));
    EXPECT_EQ(where, a);
    ASSERT_TRUE(fileutils_getentry(fileformat_fourcc("fold"), &where, nullptr));
    EXPECT_EQ(where, b);
    ASSERT_TRUE(fileutils_getentry(fileformat_fourcc("otxt"), &where, nullptr)) << text;
    EXPECT_EQ(where, blank);
    // The symbol's s_thing carries the address of the function dialog_setkey cast to an object
    // pointer. It is no object and must not be sent messages.
    EXPECT_EQ(gensym("dialog_setkey")->s_thing, reinterpret_cast<t_object *>(reinterpret_cast<void *>(dialog_setkey)));

    // The message itself, as a patch would send it.
    t_atom args[2];
    atom_setsym(&args[0], gensym("cbld"));
    atom_setsym(&args[1], gensym(tree.path("b").c_str()));
    object_method_typed(gensym("kiv")->s_thing, gensym("setdialogpath"), 2, args, nullptr);
    ASSERT_TRUE(fileutils_getentry(fileformat_fourcc("cbld"), &where, nullptr));
    EXPECT_EQ(where, b);
}

TEST_F(FileDialogs, SaveFolderAndTypeServeOneSaveAndTheKeyRecordsWithoutSteering)
{
    t_fourcc types[2] = {fileformat_fourcc("kivb"), fileformat_fourcc("TEXT")};
    // Scripts the user's choice and runs one save with two types. The type pointer works both
    // ways: in goes the preselected type, out comes the one the file was saved as.
    auto save = [&](Choice choice, t_fourcc *type) {
        user().script.push_back(choice);
        char name[KIV_PATH_CHARS] = "suggested";
        short path = 0;
        return saveasdialog_extended(name, &path, type, types, 2);
    };
    const t_fourcc key = fileformat_fourcc("msav");
    // Three settings are pending for the first save: a forced start folder, a selected type and a
    // key. The save starts in a, yet the key records b, the folder chosen.
    saveasdialog_pathset(a, 1);
    saveas_setselectedtype(fileformat_fourcc("TEXT"));
    dialog_setkey(key);
    t_fourcc type = fileformat_fourcc("kivb");
    ASSERT_EQ(save({"one", b}, &type), 0);
    EXPECT_EQ(last_start(), a);
    EXPECT_EQ(user().asked.back().defaultname, "suggested");
    EXPECT_EQ(type, fileformat_fourcc("TEXT")) << "the pending type replaced the caller's";
    short where = 0;
    ASSERT_TRUE(fileutils_getentry(key, &where, nullptr));
    EXPECT_EQ(where, b);

    // The key now has b on record, but the save starts in 0: a save writes its folder under the
    // key without reading it for the start.
    dialog_setkey(key);
    type = fileformat_fourcc("kivb");
    ASSERT_EQ(save({"two", a}, &type), 0);
    EXPECT_EQ(last_start(), 0) << "neither the used save folder nor the key's folder";
    EXPECT_EQ(type, fileformat_fourcc("kivb"));

    // Without force the folder counts only while "setdlgtofilepath" is on.
    saveasdialog_pathset(b, 0);
    save({"three", a}, &type);
    EXPECT_EQ(last_start(), 0);
    // The same unforced call with the switch on makes the next save start in b. TearDown() turns
    // the switch off again.
    g_kiv_setdlgtofilepath = 1;
    saveasdialog_pathset(b, 0);
    save({"four", a}, &type);
    EXPECT_EQ(last_start(), b);
}

TEST_F(FileDialogs, ThePatcherFormatsAndASaveWithoutTypes)
{
    // The format is not echoed: 1 going in preselects "kivb", which comes back as 2, while "TEXT"
    // is 0 in both directions. A suffix in the chosen name overrides the preselection, so 1 with
    // "p.txt" gives 0.
    struct Case {
        short format_in;
        const char *chosen;
        short format_out;
    } cases[] = {
        {1, "p.txt", 0},   // "TEXT" chosen by its suffix
        {1, "p", 2},       // no suffix: the preselected "kivb"
        {0, "p", 0},       // no suffix: the preselected "TEXT"
        {0, "p.kvb", 2},   // "kivb" chosen by its suffix
    };
    for (const Case &c : cases) {
        user().script.push_back({c.chosen, a});
        char name[KIV_PATH_CHARS] = "untitled";
        short path = 0;
        short format = c.format_in;
        ASSERT_EQ(saveas_dialog(name, &path, &format), 0) << c.chosen;
        EXPECT_EQ(format, c.format_out) << c.chosen;
        EXPECT_STREQ(name, c.chosen);
        EXPECT_EQ(path, a);
        EXPECT_EQ(user().asked.back().ntypes, 2);
    }
    user().script.push_back({"", 0});
    char name[KIV_PATH_CHARS] = "kept";
    short path = 0;
    short format = 1;
    // A cancel answers 1 and must leave the caller's name and format as they were.
    EXPECT_EQ(saveas_dialog(name, &path, &format), 1);
    EXPECT_STREQ(name, "kept");
    EXPECT_EQ(format, 1);

    user().script.push_back({"notes", a});
    EXPECT_EQ(saveas_dialog(name, &path, nullptr), 0);
    EXPECT_EQ(user().asked.back().ntypes, 1);
    EXPECT_NE(user().asked.back().patterns.find("*.txt"), std::string::npos);

    // Count 0 is a save of a text file.
    user().script.push_back({"notes", a});
    // Starts as a type other than text, so the "TEXT" found afterwards must have been written by
    // the call.
    t_fourcc type = fileformat_fourcc("JSON");
    EXPECT_EQ(saveasdialog_extended(name, &path, &type, nullptr, 0), 0);
    EXPECT_EQ(user().asked.back().ntypes, 1);
    EXPECT_NE(user().asked.back().patterns.find("*.txt"), std::string::npos);
    EXPECT_EQ(type, fileformat_fourcc("TEXT"));
}

// A suppressed dialog must return before it uses up any pending setting; the second half turns
// dialogs back on and finds both the key and the save folder still waiting.
TEST_F(FileDialogs, SuppressedDialogsAnswerOneAndKeepThePendingSettings)
{
    g_kiv_testing_dialogsuppress = 1;
    dialog_setkey(kMopn);
    saveasdialog_pathset(a, 1);
    char name[KIV_PATH_CHARS] = "kept";
    short path = 0;
    t_fourcc type = 0;
    short format = 1;
    EXPECT_EQ(open_dialog(name, &path, &type, nullptr, 0), 1);
    EXPECT_EQ(saveasdialog_extended(name, &path, &type, nullptr, 0), 1);
    EXPECT_EQ(saveas_dialog(name, &path, &format), 1);
    EXPECT_EQ(getfolder(&path), 1);
    // The jdialog calls report a dialog that did not happen as -1, where the calls above answer 1.
    EXPECT_EQ(jdialog_choosefolder(&path, 0), -1);
    EXPECT_EQ(jdialog_getfile_filetypelist(name, &path, nullptr, nullptr, 0, nullptr, nullptr), -1);
    EXPECT_TRUE(user().asked.empty()) << "no panel showed";
    EXPECT_STREQ(name, "kept");
    EXPECT_FALSE(fileutils_getentry(kMopn, nullptr, nullptr));

    g_kiv_testing_dialogsuppress = 0;
    // Passes no key of its own, so an entry under "mopn" can come just from the key set before the
    // suppression.
    ASSERT_EQ(open_with(0, {"x.kivpat", b}), 0);
    EXPECT_TRUE(fileutils_getentry(kMopn, nullptr, nullptr)) << "the key waited for this dialog";
    user().script.push_back({"s", b});
    saveasdialog_extended(name, &path, &type, nullptr, 0);
    EXPECT_EQ(last_start(), a) << "and the save folder for this one";
}

TEST_F(FileDialogs, TypesBecomeSuffixPatternsAndAtMost128AreUsed)
{
    // 200 types, the first "JSON" and the other 199 "TEXT". Cut to 128, the list keeps one "JSON"
    // and 127 "TEXT", which must yield "*.kivpat" first and a single "*.txt".
    std::vector<t_fourcc> many(200, fileformat_fourcc("TEXT"));
    many[0] = fileformat_fourcc("JSON");
    user().script.push_back({"", 0});
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    t_fourcc type = 0;
    open_dialog(name, &path, &type, many.data(), static_cast<short>(many.size()));
    EXPECT_EQ(user().asked.back().ntypes, 128);
    std::string patterns = user().asked.back().patterns;
    EXPECT_EQ(patterns.find("*.kivpat"), 0u) << patterns;
    EXPECT_NE(patterns.find(";*.txt"), std::string::npos) << patterns;
    EXPECT_EQ(patterns.find("*.txt"), patterns.rfind("*.txt")) << "each suffix once: " << patterns;

    // A negative count admits every file; the chosen file's type comes back.
    user().script.push_back({"x.kivpat", a});
    ASSERT_EQ(open_dialog(name, &path, &type, nullptr, -3), 0);
    EXPECT_EQ(user().asked.back().ntypes, 0);
    EXPECT_EQ(user().asked.back().patterns, "*");
    // No x.kivpat is written in this test, so the type has to follow from the suffix of the chosen
    // name.
    EXPECT_EQ(type, fileformat_fourcc("JSON"));
    EXPECT_STREQ(name, "x.kivpat");

    // The open prompt titles the panel until replaced.
    EXPECT_STREQ(open_promptset("Pick one"), "Pick one");
    user().script.push_back({"", 0});
    open_dialog(name, &path, &type, nullptr, 0);
    EXPECT_EQ(user().asked.back().title, "Pick one");
    user().script.push_back({"", 0});
    open_dialog(name, &path, &type, nullptr, 0);
    EXPECT_EQ(user().asked.back().title, "Pick one");
    // The prompt is not used up by one dialog as the key is, so the test finishes by replacing it
    // with null.
    EXPECT_EQ(open_promptset(nullptr), nullptr);
}

// ---- The Open command ----------------------------------------------------------------------

std::vector<std::string> &opened()
{
    static std::vector<std::string> calls;
    return calls;
}
t_object *no_unique(const char *, short, t_fourcc, long) { return nullptr; }
void no_handlers(const char *, short, t_fourcc) {}
void record_project(const char *name, short) { opened().push_back(std::string("project ") + name); }
void record_lesson(const char *name, short, long flags)
{
    opened().push_back(std::string("lesson ") + name + " " + std::to_string(flags));
}
// The initializer is positional, so its order must match the fields of dropload_loader. The first
// two entries do nothing; the project and lesson entries note their calls in opened().
const dropload_loader kRecorder = {no_unique, no_handlers, record_project, record_lesson};

TEST_F(FileDialogs, TheOpenCommandOffersPatchersUnderItsKeyAndOpensByType)
{
    // The fixture does not reset this static list.
    opened().clear();
    dropload_setloader(&kRecorder);
    // The types given here decide where a chosen file goes: "mLsn" ends in record_lesson and
    // "kPrj" in record_project.
    fileformat_add(gensym(".dlglesson"), fileformat_fourcc("mLsn"), 0, nullptr, nullptr);
    fileformat_add(gensym(".dlgproj"), fileformat_fourcc("kPrj"), 0, nullptr, nullptr);
    tree.write("a/tour.dlglesson", "{}");
    tree.write("a/work.dlgproj", "{}");
    for (const char *file : {"tour.dlglesson", "work.dlgproj"}) {
        user().script.push_back({file, a});
        object_method(gensym("kiv")->s_thing, gensym("open"));
    }
    user().script.push_back({"", 0});
    object_method(gensym("kiv")->s_thing, gensym("jopen"));
    // Taken out before the checks, so a failed ASSERT below cannot leave the recorder installed
    // for later tests.
    dropload_setloader(nullptr);

    // An ASSERT, because the lines below index the first two requests.
    ASSERT_EQ(user().asked.size(), 3u);
    EXPECT_EQ(user().asked[0].startfolder, 0);
    EXPECT_EQ(user().asked[1].startfolder, a) << "the key mopn";
    const std::string &patterns = user().asked[0].patterns;
    for (const char *suffix : {"*.kivpat", "*.txt", "*.kvf", "*.hkvd", "*.dlglesson"})
        EXPECT_NE(patterns.find(suffix), std::string::npos) << suffix << " in " << patterns;
    EXPECT_EQ(patterns.find("*.kivsnap"), std::string::npos) << "snapshots are not offered: " << patterns;
    EXPECT_EQ(opened(), (std::vector<std::string>{"lesson tour.dlglesson 1", "project work.dlgproj"}));
    bool unsaved = false;
    ASSERT_TRUE(fileutils_getentry(kMopn, nullptr, &unsaved));
    EXPECT_TRUE(unsaved) << "the last Open was cancelled";
}

}  // namespace
