// The open and save dialogs of the platform glue: the program's document
// types read from its table, the types a save dialog offers (content
// types, descriptions, the suggested name's type first) and the criterion
// it reports back with a stand-in user; on a display (a private Xvfb with
// openbox) the open panel's records of chosen folders and files, and its
// check box for package contents.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/appfunctions.h"
#include "shell/dialogs/filedialogs.h"
#include "shell/desktop/widgetglue.h"
#include "graphics/display/display.h"
#include "kiv/fileformat.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "tests/app/ondisplay.h"
#include "tests/app/paneluser.h"
#include "tests/support/console_sink.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/temp_tree.h"

namespace {

// Each entry sets up a case for the tests below. SONG is claimed by two entries, one of which has
// no suffix at all; "song" lacks the point while ".tune" has it; TUNE repeats a suffix of the
// first entry in capitals; Tune Sheet lists two content types; one element is not a dictionary;
// Notes gives its type as a bare string and has no content type. Changing an entry or its place
// moves the expected names, their order and the number in the console message.
const char *const kTable = R"({
 "CFBundleDocumentTypes": [
  {"CFBundleTypeName": "Song", "CFBundleTypeOSTypes": ["SONG"], "CFBundleTypeExtensions": ["song", ".tune"],
   "LSItemContentTypes": ["audio/x-song"]},
  {"CFBundleTypeName": "Plain", "CFBundleTypeOSTypes": ["SONG", "TEXT"]},
  {"CFBundleTypeName": "Tune Sheet", "CFBundleTypeExtensions": ["TUNE"],
   "LSItemContentTypes": ["text/x-tune", "text/plain"]},
  "a stray text",
  {"CFBundleTypeName": "Notes", "CFBundleTypeOSTypes": "TEXT", "CFBundleTypeExtensions": ["txt"]}
 ]
})";

// The count to pass is the one the tested call wrote back, not the room offered to it. A null
// symbol becomes "(null)", so a bad slot shows up as a readable mismatch and is not dereferenced.
std::vector<std::string> names(t_symbol **syms, long count)
{
    std::vector<std::string> out;
    for (long i = 0; i < count; ++i)
        out.push_back(syms[i] ? syms[i]->s_name : "(null)");
    return out;
}

// The point belongs to the text given here, as in ".tune"; nothing adds it. The symbol is interned
// by gensym.
t_filetypecriterion suffix(const char *s)
{
    t_filetypecriterion c = {};
    c.ftc_kind = FILETYPELIST_SUFFIX;
    c.ftc_value.ftc_suffix = gensym(s);
    return c;
}

t_filetypecriterion type(const char *t)
{
    t_filetypecriterion c = {};
    c.ftc_kind = FILETYPELIST_TYPE;
    c.ftc_value.ftc_type = fileformat_cstrtofiletype(t, nullptr);
    return c;
}

// A criterion of kind type whose value stays 0 from the empty initialiser. It is set apart from
// type(), which converts a four-character text.
t_filetypecriterion no_type()
{
    t_filetypecriterion c = {};
    c.ftc_kind = FILETYPELIST_TYPE;
    return c;
}

// The list starts zeroed, so ftl_count serves as the next free index and ends as the number of
// criteria. An empty vector gives a count of 0, the "no criteria" case. The callers keep the
// number of criteria within the room of ftl_criteria.
t_filetypelist list_of(const std::vector<t_filetypecriterion> &criteria)
{
    t_filetypelist list = {};
    for (const t_filetypecriterion &c : criteria)
        list.ftl_criteria[list.ftl_count++] = c;
    return list;
}

// Makes either kind of criterion comparable with one text: a suffix as ".tune", a type as "SONG",
// type 0 as "0".
std::string describe(const t_filetypecriterion &c)
{
    if (c.ftc_kind == FILETYPELIST_SUFFIX)
        return c.ftc_value.ftc_suffix ? c.ftc_value.ftc_suffix->s_name : "(null suffix)";
    // Four characters and a terminator; the zeroed array ends the text whatever the conversion
    // writes into the first four.
    char text[5] = {};
    fileformat_typetostring(c.ftc_value.ftc_type, text);
    return c.ftc_value.ftc_type ? text : "0";
}

// The stand-in user of the save panel: answers with the name, or cancels
// when it is empty; notes the suggested name and the folder it started in.
struct SaveUser {
    std::string answer;
    short folder = 0;
    std::string suggested;
    // No test starts a dialog in folder -1, so this value remaining means that the runner was not
    // called.
    short started = -1;
};
// One instance shared by the test bodies, which set the answer, and answer_save, which reads it
// and leaves its notes there. SetUp assigns a fresh one, so nothing carries over from one test to
// the next.
SaveUser &save_user()
{
    static SaveUser user;
    return user;
}
bool answer_save(const filepanel_request &request, filepanel_answer &answer)
{
    SaveUser &u = save_user();
    // Both notes are taken before the answer is looked at, so a cancelled dialog leaves them as
    // well.
    u.suggested = request.defaultname;
    u.started = request.startfolder;
    if (u.answer.empty())
        return false;
    // Bounded by the size of the answer's own array: a longer name is cut and still terminated.
    std::snprintf(answer.name, sizeof answer.name, "%s", u.answer.c_str());
    answer.path = u.folder;
    return true;
}

class ProgramDocumentTypes : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree.ok());
        // The registry grows for the run: these suffixes are the tests' own.
        fileformat_add(gensym(".song"), fileformat_fourcc("SONG"), 0, gensym("Song file"), nullptr);
        // A second suffix for SONG, without a description. A save dialog given the type SONG
        // therefore has two suffixes to offer, .song and .tune, and has to find the name for .tune
        // in the table.
        fileformat_add(gensym(".tune"), fileformat_fourcc("SONG"), 0, nullptr, nullptr);
        // WGLT is known to the registry but to no entry of the table, which makes it the case for
        // the fallbacks: a content type built from the suffix, and the registry's description.
        fileformat_add(gensym(".widgetgluetest"), fileformat_fourcc("WGLT"), 0, gensym("Registry words"),
                       nullptr);
        tree.write("types.json", kTable);
        ASSERT_EQ(read_table("types.json"), 0);
        save_user() = SaveUser{};
        filepanel_setrunner(answer_save);
    }
    void TearDown() override
    {
        filepanel_setrunner(nullptr);
        widgetglue_documenttypes_reset();
        cocoa_utils_init_document_controller();
    }

    // The file of the tree read as the table.
    long read_table(const char *file)
    {
        short folder = 0;
        char name[KIV_PATH_CHARS] = {};
        // Splits the path into a folder number and a leaf name, the form the reader takes. The -2
        // keeps a path that could not be resolved apart from the reader's own -1, which the test
        // of the broken table expects.
        if (path_frompathname(tree.path(file).c_str(), &folder, name) != 0)
            return -2;
        return widgetglue_documenttypes_read(name, folder);
    }

    kivtest::TempTree tree{"doctypes"};
    // As a member it exists before SetUp runs, so it catches what the reading of the table prints
    // there; the first test looks for one of those messages.
    kivtest::ConsoleSink console;
};

TEST_F(ProgramDocumentTypes, TheTableAnswersByTypeAndBySuffix)
{
    // The arrays are filled in step: n[i] and s[i] belong together. The count goes in as the room
    // and comes out as the number filled, so it is set again before each call that follows.
    t_symbol *n[8] = {}, *s[8] = {};
    long count = 8;
    ASSERT_EQ(cocoa_utils_ostype_to_cfbundletypes(fileformat_fourcc("SONG"), n, s, &count, 0), 0);
    // Rows follow the table, one for each suffix of an entry: Song has two and appears twice.
    // Plain lists SONG without a suffix and still gets a row, with an empty text in the second
    // array.
    EXPECT_EQ(names(n, count), (std::vector<std::string>{"Song", "Song", "Plain"}));
    EXPECT_EQ(names(s, count), (std::vector<std::string>{".song", ".tune", ""})) << "the point added";
    count = 2;
    cocoa_utils_ostype_to_cfbundletypes(fileformat_fourcc("SONG"), n, s, &count, 0);
    EXPECT_EQ(count, 2) << "no more than the room";

    // No entry lists the type: with the fallback its first suffix's
    // content type, or its own four characters.
    count = 8;
    // The last argument 0 means no fallback, so an unlisted type yields an empty result. With 1
    // the same type yields one row.
    cocoa_utils_ostype_to_cfbundletypes(fileformat_fourcc("WGLT"), n, s, &count, 0);
    EXPECT_EQ(count, 0);
    count = 8;
    cocoa_utils_ostype_to_cfbundletypes(fileformat_fourcc("WGLT"), n, s, &count, 1);
    EXPECT_EQ(names(n, count), std::vector<std::string>{"application/x-extension-widgetgluetest"});
    count = 8;
    cocoa_utils_ostype_to_cfbundletypes(fileformat_fourcc("NoNe"), n, s, &count, 1);
    EXPECT_EQ(names(n, count), std::vector<std::string>{"NoNe"});

    // A later entry's content type replaces an earlier one's; any case.
    EXPECT_STREQ(cocoa_utils_extension_to_cfbundleuti("tune")->s_name, "text/x-tune");
    EXPECT_STREQ(cocoa_utils_extension_to_cfbundleuti("SONG")->s_name, "audio/x-song");
    EXPECT_EQ(cocoa_utils_extension_to_cfbundleuti("txt"), nullptr) << "Notes declares none";
    EXPECT_EQ(cocoa_utils_extension_to_cfbundleuti("none"), nullptr);

    count = 8;
    cocoa_utils_extension_to_cfbundletypes("tune", n, &count);
    EXPECT_EQ(names(n, count), (std::vector<std::string>{"Song", "Tune Sheet"}));
    count = 8;
    // A suffix that no entry lists gives one empty name, not a count of 0, so a caller can read
    // the first slot either way.
    cocoa_utils_extension_to_cfbundletypes("none", n, &count);
    EXPECT_EQ(names(n, count), std::vector<std::string>{""});
    EXPECT_EQ(cocoa_utils_extension_to_cfbundletypes("tune", n, nullptr), -1);

    // The stray text is the fourth element, so the message counts from one.
    EXPECT_TRUE(console.contains("types.json: document type 4 is not a dictionary"));
}

TEST_F(ProgramDocumentTypes, AnUnreadableTableKeepsTheOneRead)
{
    // The text ends inside the array, so it cannot be parsed. The path resolves all the same, and
    // the result is the reader's -1, not the -2 of read_table.
    tree.write("broken.json", "{ \"CFBundleDocumentTypes\": [ ");
    EXPECT_EQ(read_table("broken.json"), -1);
    short folder = 0;
    char name[KIV_PATH_CHARS] = {};
    // The folder is taken from a file that does exist, so that the missing file itself is what
    // fails in the next call.
    ASSERT_EQ(path_frompathname(tree.path("types.json").c_str(), &folder, name), 0);
    EXPECT_EQ(widgetglue_documenttypes_read("missing.json", folder), -1);
    EXPECT_STREQ(cocoa_utils_extension_to_cfbundleuti("song")->s_name, "audio/x-song");
}

// The shipped table: every entry a dictionary, the program's own suffixes
// with content types of their own.
TEST_F(ProgramDocumentTypes, TheShippedTableNamesTheProgramsDocuments)
{
    // SetUp has read the test's table and printed its complaint about entry 4. Without the clear
    // the loop at the end would find that message and blame the shipped table.
    console.clear();
    widgetglue_documenttypes_reset();
    cocoa_utils_init_document_controller();
    for (const char *ext : {"kivpat", "kivhelp", "kvf", "hkvd", "kivsnap", "kvo", "txt"})
        EXPECT_NE(cocoa_utils_extension_to_cfbundleuti(ext), nullptr) << ext;
    EXPECT_STREQ(cocoa_utils_extension_to_cfbundleuti("kivpat")->s_name, "application/x-kiv-patcher");
    for (const std::string &text : console.texts())
        EXPECT_EQ(text.find("document type"), std::string::npos) << text;
}

TEST_F(ProgramDocumentTypes, ASaveDialogOffersContentTypesWithDescriptions)
{
    struct Case {
        const char *what;
        std::vector<t_filetypecriterion> list;
        // The suggested name is matched by its suffix in any case: "take 2.TUNE" exchanges .tune,
        // third in the list, with .song, first, and leaves .zzqq in the middle. Null means that no
        // name is suggested.
        const char *initialname;
        std::vector<std::string> offered;  // "identifier = description"
        bool anyfile;
    };
    const std::string unknown = "application/x-extension-zzqq";
    const std::vector<Case> cases{
        {"suffixes: the document types' names, or the suffix and File",
         {suffix(".tune"), suffix(".zzqq")},
         nullptr,
         {"text/x-tune = .tune (Song, Tune Sheet)", unknown + " = .zzqq File"},
         false},
        {"a type: one per suffix, named by the document type, else by the registry",
         {type("SONG"), type("WGLT")},
         nullptr,
         {"audio/x-song = Song", "text/x-tune = Song", "application/x-extension-widgetgluetest = Registry words"},
         false},
        {"the suggested name's type first, swapped with the first",
         {suffix(".song"), suffix(".zzqq"), suffix(".tune")},
         "take 2.TUNE",
         {"text/x-tune = .tune (Song, Tune Sheet)", unknown + " = .zzqq File", "audio/x-song = .song (Song)"},
         false},
        {"each type once", {suffix(".tune"), type("SONG")}, nullptr,
         {"text/x-tune = .tune (Song, Tune Sheet)", "audio/x-song = Song"}, false},
        {"a name without a suffix changes nothing", {suffix(".song"), suffix(".tune")}, "take",
         {"audio/x-song = .song (Song)", "text/x-tune = .tune (Song, Tune Sheet)"}, false},
        {"plain text alone is any file", {type("TEXT")}, "notes.txt", {"public.content = (none)"}, true},
        {"type 0 alone is any file", {no_type()}, nullptr, {"public.content = (none)"}, true},
        {"no criteria", {}, nullptr, {"public.content = (none)"}, true},
        {"a type without suffixes gives nothing", {type("NoNe")}, nullptr, {"public.content = (none)"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const t_filetypelist list = list_of(c.list);
        // Starts as the opposite of what is expected, so a call that leaves the flag alone fails
        // the case.
        bool anyfile = !c.anyfile;
        std::vector<std::string> offered;
        for (const widgetglue_savetype &t : widgetglue_savetypes(&list, c.initialname, &anyfile))
            offered.push_back(std::string(t.identifier->s_name) + " = " +
                              (t.description ? t.description->s_name : "(none)"));
        EXPECT_EQ(offered, c.offered);
        EXPECT_EQ(anyfile, c.anyfile);
    }
    // The document controller names the types as they were offered.
    EXPECT_STREQ(cocoa_utils_displaynamefortype(gensym("text/x-tune"))->s_name, ".tune (Song, Tune Sheet)");
    // An identifier without a known description is returned as its own name; a null one gives
    // null.
    EXPECT_STREQ(cocoa_utils_displaynamefortype(gensym("image/x-none"))->s_name, "image/x-none");
    EXPECT_EQ(cocoa_utils_displaynamefortype(nullptr), nullptr);
}

TEST_F(ProgramDocumentTypes, ASaveDialogReportsTheCriterionOfTheTypeChosen)
{
    struct Case {
        const char *what;
        std::vector<t_filetypecriterion> list;
        const char *initialname;
        const char *answer;
        const char *criterion;
    };
    // In the second case b.tune is matched through a suffix of SONG, so the type is reported and
    // not a suffix. In the third, a.tune has moved .tune to the front before b.wav matches
    // nothing, so the fallback is .tune although the list begins with .song.
    const std::vector<Case> cases{
        {"the chosen name's suffix", {suffix(".song"), suffix(".tune")}, "a.song", "b.tune", ".tune"},
        {"a suffix of a type's", {type("SONG"), suffix(".zzqq")}, nullptr, "b.tune", "SONG"},
        {"a name of no offered type: the first offered", {suffix(".song"), suffix(".tune")}, "a.tune", "b.wav",
         ".tune"},
        {"any file: the list's criterion", {type("TEXT")}, nullptr, "notes.md", "TEXT"},
        {"no list: nothing", {}, nullptr, "notes.md", "0"},
    };
    const short folder = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const t_filetypelist list = list_of(c.list);
        save_user().answer = c.answer;
        save_user().folder = folder;
        char name[KIV_PATH_CHARS] = {};
        // Path and criterion start with values that no case expects, so both have to be written by
        // the call. The 7 passed below is a folder number used as a mark: it has to arrive at the
        // runner as the starting folder.
        short path = -1;
        t_filetypecriterion chosen = suffix(".before");
        ASSERT_EQ(cocoa_utils_savedialog_filetypelist(nullptr, name, &path, &chosen, &list, 7, c.initialname), 0);
        EXPECT_STREQ(name, c.answer);
        EXPECT_EQ(path, folder);
        EXPECT_EQ(describe(chosen), c.criterion);
        EXPECT_EQ(save_user().suggested, c.initialname ? c.initialname : "");
        EXPECT_EQ(save_user().started, 7);
    }

    // Cancelled: -1, nothing written.
    save_user().answer.clear();
    const t_filetypelist list = list_of({suffix(".song")});
    char name[KIV_PATH_CHARS] = "kept";
    short path = 5;
    t_filetypecriterion chosen = suffix(".before");
    // The empty answer makes answer_save return false. The outputs were filled with marks
    // beforehand to show that a cancelled dialog leaves them alone.
    EXPECT_EQ(cocoa_utils_savedialog_filetypelist(nullptr, name, &path, &chosen, &list, 0, nullptr), -1);
    EXPECT_STREQ(name, "kept");
    EXPECT_EQ(path, 5);
    EXPECT_EQ(describe(chosen), ".before");
}

// Without a display every open dialog answers as cancelled and leaves its
// outputs alone.
TEST(OpenDialogs, WithoutADisplayTheyAnswerCancelled)
{
    if (kivapp_hasdisplay())
        GTEST_SKIP() << "a display is open";
    char name[KIV_PATH_CHARS] = "kept";
    short path = 5;
    t_fourcc kind = fileformat_fourcc("KEEP");
    const t_fourcc types[] = {fileformat_fourcc("TEXT")};
    // The open dialogs answer 1 when cancelled, where the save dialog above answers -1.
    EXPECT_EQ(cocoa_utils_openfiledialog("Open", 0, name, &path, &kind, types, 1, 0), 1);
    EXPECT_STREQ(name, "kept");
    EXPECT_EQ(path, 5);
    EXPECT_EQ(kind, fileformat_fourcc("KEEP"));
    // Any address that is not null will do: it is compared and not followed. Unlike the name and
    // the path, the list is an output that a cancelled call does change, to null.
    t_linklist *list = reinterpret_cast<t_linklist *>(&path);
    EXPECT_EQ(cocoa_utils_openmultiplefiledialog("Open", 0, &list, 0, types, 1, 7), 1);
    EXPECT_EQ(list, nullptr);
}

// ---- On a display ------------------------------------------------------------------------

class OpenPanelOnDisplay : public kivtest::AppOnDisplayTest {
protected:
    void SetUp() override
    {
        kivtest::AppOnDisplayTest::SetUp();
        // Without a session there is no panel to test, and the temporary tree and the path state
        // are left as they were.
        if (!session)
            return;
        ASSERT_TRUE(tree.ok());
        tree.isolate();
        kivtest::path_reset();
    }

    // The records of a multiple-choice panel: "name type" each, the folder
    // checked against where the item lies.
    std::vector<std::string> records(t_linklist *list, const std::string &folder)
    {
        std::vector<std::string> out;
        // A null list gives no records, so a failed dialog appears as a mismatch in the caller.
        for (long i = 0; list && i < linklist_getsize(list); ++i) {
            auto *r = static_cast<t_widgetglue_choice *>(linklist_getindex(list, i));
            char pathname[KIV_PATH_CHARS] = {};
            // Turns the record's folder number back into an absolute path, which can be compared
            // with the path the tree gave out.
            EXPECT_EQ(path_toabsolutesystempath(r->path, nullptr, pathname), 0);
            EXPECT_EQ(std::string(pathname), folder);
            char text[5] = {};
            fileformat_typetostring(r->type, text);
            out.push_back(std::string(r->name) + " " + text);
        }
        return out;
    }

    // Members are destroyed in reverse order, so this has to stay declared before the tree.
    kivtest::PathRestart path_restart;  // runs once the tree is gone
    kivtest::TempTree tree{"openpanel"};
};

TEST_F(OpenPanelOnDisplay, AFolderChosenInAMultiplePanelIsAFolderRecordWithoutAName)
{
    const std::string songs = tree.make("songs");
    const t_fourcc types[] = {fileformat_fourcc("TEXT")};
    t_linklist *list = nullptr;
    {
        // The dialog blocks until it is answered, so its user has to exist before the call. The
        // braces end that user before the next one is made.
        kivtest::PanelUser user(songs);
        ASSERT_EQ(cocoa_utils_openmultiplefiledialog("Choose", 0, &list, 0, types, 1, 1 | 2 | 4), 0);
        EXPECT_TRUE(user.shown);
        EXPECT_TRUE(user.editcommands);
    }
    ASSERT_NE(list, nullptr);
    // The text begins with a blank because the name is empty: a chosen folder is described by its
    // path and the type fold alone.
    EXPECT_EQ(records(list, songs), std::vector<std::string>{" fold"});
    // The list belongs to the caller once the dialog has returned 0.
    object_free(list);

    // A file chosen: its folder, its name and its type.
    const std::string notes = tree.write("songs/notes.txt", "la");
    {
        kivtest::PanelUser user(notes);
        ASSERT_EQ(cocoa_utils_openmultiplefiledialog("Choose", 0, &list, 0, types, 1, 1 | 4), 0);
    }
    EXPECT_EQ(records(list, songs), std::vector<std::string>{"notes.txt TEXT"});
    object_free(list);

    // Cancelled: 1 and no list.
    kivtest::PanelUser cancel("");
    list = reinterpret_cast<t_linklist *>(this);
    EXPECT_EQ(cocoa_utils_openmultiplefiledialog("Choose", 0, &list, 0, types, 1, 1), 1);
    EXPECT_EQ(list, nullptr);
}

TEST_F(OpenPanelOnDisplay, OneFileOrFolderWithTheCriterionItMeets)
{
    const std::string songs = tree.make("songs");
    const std::string notes = tree.write("songs/notes.txt", "la");
    short folder = 0;
    char leaf[KIV_PATH_CHARS] = {};
    ASSERT_EQ(path_frompathname(songs.c_str(), &folder, leaf), 0);

    // notes.txt fails the first criterion and meets the second, so the result tells the criterion
    // met from the first one in the list.
    const t_filetypelist list = list_of({suffix(".kivpat"), type("TEXT")});
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    t_filetypecriterion met = {};
    {
        kivtest::PanelUser user(notes);
        ASSERT_EQ(cocoa_utils_openfiledialog_filetypelist("Open", folder, name, &path, &met, &list, 0), 0);
        EXPECT_EQ(user.firstroot, songs) << "the panel starts in the folder given";
    }
    EXPECT_STREQ(name, "notes.txt");
    EXPECT_EQ(path, folder);
    EXPECT_EQ(describe(met), "TEXT");

    // The four-character form: a suffix criterion met gives type 0.
    const t_fourcc types[] = {fileformat_fourcc("TEXT")};
    t_fourcc kind = 0;
    {
        kivtest::PanelUser user(notes);
        ASSERT_EQ(cocoa_utils_openfiledialog("Open", folder, name, &path, &kind, types, 1, 0), 0);
    }
    EXPECT_EQ(kind, fileformat_fourcc("TEXT"));

    // Folder mode: the folder itself, without a name.
    {
        kivtest::PanelUser user(songs);
        ASSERT_EQ(cocoa_utils_openfiledialog("Open", 0, name, &path, &kind, types, 1, 1), 0);
    }
    // The name still held "notes.txt" from the calls before, so an empty text proves that it was
    // written. The panel was given folder 0 this time, so the path comes from the choice.
    EXPECT_STREQ(name, "");
    EXPECT_EQ(path, folder);
}

TEST_F(OpenPanelOnDisplay, OnlyDeviceFilesBringTheCheckBoxForPackageContents)
{
    for (const char *patterns : {"*.kivpat,*.hkvd", "*.kivpat,*.txt", ""}) {
        SCOPED_TRACE(patterns);
        bool checkbox = false;
        // The callback looks at the box while it is open; the empty answer then cancels it, which
        // is why the panel returns an empty result below.
        kivtest::PanelUser user("", [&](juce::FileChooserDialogBox &box) {
            checkbox = kivtest::find_child<juce::ToggleButton>(&box, [](juce::ToggleButton *b) {
                           return b->getButtonText() == "Show Package Contents";
                       }) != nullptr;
        });
        EXPECT_TRUE(widgetglue_openpanel("Open", 0, patterns, 1).empty());
        // Two of the three patterns expect no check box, and a panel that did not open would
        // satisfy them too. This rules that out.
        EXPECT_TRUE(user.shown);
        EXPECT_EQ(checkbox, std::strstr(patterns, "*.hkvd") != nullptr);
    }
}

}  // namespace
