// dict files and the editor window: JSON and YAML files chosen by suffix,
// the cached file written or read again and watched, the dialogs and the
// alert through the application's services, and the editor's messages.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "kernel/host.h"
#include "kernel/services/interfaces.h"
#include "kiv/attr.h"
#include "kiv/dictutil.h"
#include "kiv/fileformat.h"
#include "kiv/path.h"
#include "kiv/strutil.h"
#include "kiv/systimer.h"
#include "tests/objects/dict_fixture.h"
#include "tests/support/temp_tree.h"

namespace {

using dicttest::canon;
using dicttest::dict_of;
using dicttest::json_of;
using kivtest::along;
using kivtest::asym;

using Texts = std::vector<std::string>;

// Copies the whole file through the stream buffer, line ends included. A file that cannot be
// opened gives an empty string rather than a failure, so a test that cares whether the file is
// there has to ask exists() as well.
std::string contents(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// True for anything stat can reach, a folder as well as a plain file, so a test about a folder in
// the way must look at st_mode itself.
bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The application's file dialogs: each answers with the name, folder and
// type set here (result 0: chosen).
class FakeDialogs final : public interface_dialog {
public:
    // The open and the save dialog both end in answer(), so one set of fields scripts both and one
    // counter counts both.
    short open_dialog(char *name, short *path, unsigned *type, unsigned *, short) override
    {
        return answer(name, path, type);
    }
    // Kept so that a test can check the prompt the dict gave before it opened the save dialog.
    void saveas_promptset(const char *text) override { prompt = text; }
    void saveas_autoextension(bool) override {}
    void saveas_setselectedtype(unsigned) override {}
    short saveasdialog_extended(char *name, short *path, unsigned *type, unsigned *, short) override
    {
        return answer(name, path, type);
    }
    // Nonzero is the cancelled answer, so a request for a folder yields none.
    short getfolder(short *) override { return 1; }
    void dialog_setkey(unsigned) override {}

    std::string name;
    t_fourcc type = 0;
    short folder = 0;
    // Starts as cancelled: a test that sets nothing up can count the question without a file being
    // picked by accident.
    short result = 1;
    std::string prompt;
    long asked = 0;

private:
    // Fills name, folder and type even when the result says cancelled, so code under test that
    // ignores the result would go on to use a plausible file. The caller's name buffer must hold
    // KIV_PATH_CHARS characters.
    short answer(char *n, short *path, unsigned *t)
    {
        ++asked;
        strncpy_zero(n, name.c_str(), KIV_PATH_CHARS);
        *path = folder;
        *t = type;
        return result;
    }
};

// The application's windows: the alert answers with the button set here.
class FakeWindows final : public interface_wind {
public:
    // Records the alert for the test and returns the scripted button number. A null explanation
    // becomes empty text and a null button becomes "-", so an alert with one button reads "Stop
    // and Fix Problem|-|-". The title is copied without a check and must not be null.
    short wind_advise_explain(t_object *o, const char *t, const char *e, const char *b1, const char *b2,
                              const char *b3) override
    {
        ++asked;
        owner = o;
        title = t;
        explanation = e ? e : "";
        buttons = std::string(b1 ? b1 : "-") + "|" + (b2 ? b2 : "-") + "|" + (b3 ? b3 : "-");
        return answer;
    }
    void wind_clean(t_object *) override {}
    void wind_allclean() override {}
    void wind_quit() override {}

    // Number of the button pressed: 1 is the first, 2 the second, and 0 stands for no button at
    // all.
    short answer = 0;
    long asked = 0;
    std::string title, explanation, buttons;
    t_object *owner = nullptr;
};

// Gives each test a temporary folder of its own and puts the fake dialogs and windows in the place
// of the application's. The fixture owns both fakes, so the services hold plain pointers into it
// for as long as the test runs.
class DictFiles : public dicttest::DictTest {
protected:
    void SetUp() override
    {
        DictTest::SetUp();
        ASSERT_TRUE(tree.ok());
        char name[KIV_PATH_CHARS];
        // Turns the root of the tree into the short folder number that the dialogs hand out and
        // that the editor's messages carry. The name part is not used further.
        ASSERT_EQ(path_frompathname(tree.root().c_str(), &folder, name), 0);
        set_dialog_interface(&dialogs);
        set_wind_interface(&windows);
    }

    void TearDown() override
    {
        // The fakes are members and die with the fixture, so the services must let go of them here
        // or the next caller would follow a dangling pointer.
        set_dialog_interface(nullptr);
        set_wind_interface(nullptr);
        DictTest::TearDown();
    }

    FakeDialogs dialogs;
    FakeWindows windows;

    std::string at(const char *name) const { return tree.path(name); }
    // Sends the full path as one symbol atom, so the path is not parsed as message text and cannot
    // fall apart into several atoms.
    void send_path(t_object *x, const char *msg, const char *name) { send_atoms(x, msg, {asym(at(name).c_str())}); }

    kivtest::TempTree tree{"dictfiles"};
    short folder = 0;
};

// "write" with "foo" must add .json, while "export" with "foo.yaml" must keep the suffix and take
// the format from it. The reader then has to get the same dictionary back from either file.
TEST_F(DictFiles, WriteExportAndReadChooseTheFormatBySuffix)
{
    t_object *x = dict("files_writer");
    send(x, "parse", "a : 1 2 b : text c : { d : 3.5 }");
    send_path(x, "write", "foo");
    send_path(x, "export", "foo.yaml");
    ASSERT_TRUE(exists(at("foo.json")));
    ASSERT_TRUE(exists(at("foo.yaml")));
    EXPECT_EQ(canon(contents(at("foo.json"))), json_of(dict_of(x)));
    // The value of c is a dictionary with an entry, which JSON would have to write in braces, so a
    // file without any brace cannot be the JSON form.
    EXPECT_EQ(contents(at("foo.yaml")).find('{'), std::string::npos) << "YAML, not JSON";

    t_object *y = dict("files_reader");
    // With both files on disk the bare "foo" has to find one by itself. The clear before each read
    // matters: without it a read that did nothing would pass on the values of the round before.
    for (const char *name : {"foo", "foo.yaml", "foo.json"}) {
        send(y, "clear");
        send_path(y, "read", name);
        EXPECT_EQ(json_of(dict_of(y)), json_of(dict_of(x))) << name;
    }
    tree.write("exact", R"({"exact": true})");
    // "readany" takes the name as it stands, without adding a suffix. The JSON value true comes
    // back as the integer 1, hence the 1 in the expected text.
    send_path(y, "readany", "exact");
    EXPECT_EQ(json_of(dict_of(y)), canon(R"({"exact": 1})"));
    send_path(y, "read", "exact");
    EXPECT_EQ(errors(), Texts{"file not found: " + at("exact")}) << "read looks for exact.json";
    tree.write("broken.json", "{ not json");
    // Drops the "file not found" post from above, so that the next check sees what the broken file
    // alone causes.
    console_.clear();
    send_path(y, "read", "broken");
    EXPECT_EQ(errors(), Texts{"cannot read dictionary: -1"});
    EXPECT_EQ(json_of(dict_of(y)), canon(R"({"exact": 1})")) << "a failed read changes nothing";
    EXPECT_TRUE(warnings().empty());
}

// Provokes two failures that do not depend on file permissions: a path that runs through a plain
// file, and a folder that already has the name taken.json, which "taken" is completed to.
TEST_F(DictFiles, AFailedWriteSaysSoAndLeavesEverythingAsItWas)
{
    t_object *x = dict("files_failing");
    send(x, "set", "kept 1");
    tree.write("plainfile", "not a folder");
    send_path(x, "write", "plainfile/foo");
    tree.make("taken.json");
    send_path(x, "write", "taken");
    Texts posted = errors();
    long cannot = 0;
    // Counts the posts by their beginning, since rfind with position 0 matches at the start of the
    // text or not at all. What follows the colon is left open, and other errors in between do no
    // harm.
    for (const std::string &text : posted)
        cannot += text.rfind("cannot write dictionary: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(cannot, 2) << ::testing::PrintToString(posted);
    EXPECT_EQ(contents(at("plainfile")), "not a folder");
    struct stat st;
    ASSERT_EQ(stat(at("taken.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << "the folder in the way is still there";
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"kept": 1})"));
    // Nothing is cached: "writeagain" asks for a file.
    send(x, "writeagain");
    // The fake still answers cancelled, so the dialog is counted and nothing is written. Had
    // either failed write been remembered as the current file, there would have been no question.
    EXPECT_EQ(dialogs.asked, 1);
}

// "read" remembers its file, and "writeagain" and "readagain" use it without an argument. The
// value runs 1, 2, 3: read from disk, changed in the dict and written back, then changed on disk
// and read once more.
TEST_F(DictFiles, TheCachedFileIsWrittenAndReadAgain)
{
    tree.write("cached.json", R"({"v": 1})");
    t_object *x = dict("files_cached");
    send_path(x, "read", "cached");
    send(x, "set", "v 2");
    send(x, "writeagain");
    EXPECT_EQ(canon(contents(at("cached.json"))), canon(R"({"v": 2})"));
    // Changes the file while the dict still holds 2, so a "readagain" that did nothing would be
    // noticed.
    tree.write("cached.json", R"({"v": 3})");
    send(x, "readagain");
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"v": 3})"));
    // Made with a file to read.
    t_object *y = keep(object_new_typed(gensym("box"), gensym("dict"), 2,
                                        std::vector<t_atom>{asym("files_made"), asym(at("cached.json").c_str())}.data()));
    // The new box has a name of its own and shares no dictionary with x, so the value 3 must have
    // come from the file given as its second argument.
    EXPECT_EQ(json_of(dict_of(y)), canon(R"({"v": 3})"));
}

// Starts from 0, so a text that the conversion leaves alone gives a defined value instead of an
// uninitialized one.
t_fourcc fourcc(const char *text)
{
    t_fourcc type = 0;
    fileformat_cstrtofiletype(text, &type);
    return type;
}

// Without an argument the file messages ask a dialog. For saving, the chosen type settles the
// format and the suffix: "bar" with YAML becomes bar.yaml, and "bar" with DICT stays bar.
TEST_F(DictFiles, TheDialogsChooseFileAndType)
{
    t_object *x = dict("files_dialog");
    send(x, "set", "d 1");
    // Sets all four answers at once, so nothing from an earlier dialog carries over into the next.
    auto choose = [&](const char *name, const char *type, short result) {
        dialogs.name = name;
        dialogs.type = fourcc(type);
        dialogs.folder = folder;
        dialogs.result = result;
    };
    choose("bar", "YAML", 0);
    send(x, "write");
    EXPECT_EQ(dialogs.prompt, "Export as file...");
    EXPECT_TRUE(exists(at("bar.yaml")));
    choose("bar", "DICT", 0);
    send(x, "export");
    EXPECT_TRUE(exists(at("bar")));
    EXPECT_EQ(canon(contents(at("bar"))), json_of(dict_of(x))) << "DICT keeps the name and writes JSON";
    // Name, type and folder are filled in although the result is 1, so the dict has to go by the
    // result and not by the name it finds in its buffer.
    choose("cancelled", "JSON", 1);
    send(x, "write");
    EXPECT_FALSE(exists(at("cancelled.json")));
    choose("", "JSON", 0);
    send(x, "write");
    EXPECT_FALSE(exists(at(".json"))) << "a dialog that chose no name chose nothing";

    t_object *y = dict("files_dialog_reader");
    // The saves above were counted too. Starting again from 0 makes the 1 below stand for this
    // read alone.
    dialogs.asked = 0;
    // The type says TEXT while the file holds YAML written by the first export, so the read cannot
    // lean on the dialog's type to pick the format.
    choose("bar.yaml", "TEXT", 0);
    send(y, "read");
    EXPECT_EQ(dialogs.asked, 1);
    EXPECT_EQ(json_of(dict_of(y)), json_of(dict_of(x)));
    EXPECT_TRUE(errors().empty());
}

// dictwrap's messages name their format.
TEST_F(DictFiles, DictwrapExportsAndImportsTheFormatItNames)
{
    t_object *w = wrap("files_wrap");
    call(w, "set", {asym("w"), along(1)});
    // Both messages get the same path without a suffix, and each adds the one of its own format.
    // One argument thus gives out.yaml and out.json side by side.
    call(w, "export_yaml", {asym(at("out").c_str())});
    call(w, "export_json", {asym(at("out").c_str())});
    EXPECT_TRUE(exists(at("out.yaml")));
    EXPECT_TRUE(exists(at("out.json")));
    t_object *v = wrap("files_wrap_reader");
    call(v, "import_yaml", {asym(at("out").c_str())});
    EXPECT_EQ(json_of(dict_of(v)), canon(R"({"w": 1})"));
}

// A change on disk is read into every dict of the name. The main loop is
// served with a generous guard against a hang; the check is about what
// arrived, never about when.
TEST_F(DictFiles, AChangeOnDiskIsReadAgainIntoEveryDictOfTheName)
{
    tree.write("watched.json", R"({"v": 1})");
    t_object *x = dict("files_watched");
    // This dict never reads the file itself. It shares the dictionary by name, so what it sees
    // must have come through the file that x watches.
    t_object *y = dict("files_watched");
    send_path(x, "read", "watched");
    // Attached after the first read, so that read is not counted and the count rises from 0 with
    // the reload.
    dicttest::Listener *l = attach(y);
    systimer_start(0);
    tree.write("watched.json", R"({"v": 2, "w": "new"})");
    // Leaves as soon as the listener has heard a change. If none comes, it gives up after 100
    // rounds and the check below fails instead of the test hanging.
    for (int i = 0; i < 100 && l->modified == 0; ++i)
        kiv_host_serve(100);
    // Pairs with systimer_start above, so the timer does not run on into later tests.
    systimer_stop();
    EXPECT_GE(l->modified, 1);
    EXPECT_EQ(json_of(dict_of(y)), canon(R"({"v": 2, "w": "new"})"));
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"v": 2, "w": "new"})"));
}

// ---- The editor -----------------------------------------------------------------------------

struct FakeJed {
    // Must stay the first member, because pointers are cast between t_object and FakeJed in both
    // directions.
    t_object ob;
    t_object *owner;
    t_symbol *title;
    t_atom_long scratch;
    t_atom_long visible;
    t_atom_long dirty;
    t_object *wind;
    // Text and log are pointers to file-level objects, not members: object_alloc provides memory
    // without running C++ constructors, and the attribute offsets need a struct of plain layout.
    std::string *text;
    Texts *log;
};

// Shared by all fake editors. Tests write s_jedtext directly to play the user typing, and entries
// stay in the log until a test clears them.
Texts s_jedlog;
std::string s_jedtext;

// Looks its class up by name, so fake_jed_class() must have registered it first. The owner is kept
// as the test's proof that the dict passed itself as the creation argument.
void *jed_new(t_object *owner, t_atom_long)
{
    auto *x = static_cast<FakeJed *>(object_alloc(class_findbyname(gensym("nobox"), gensym("jed"))));
    x->owner = owner;
    x->text = &s_jedtext;
    x->log = &s_jedlog;
    return x;
}

void jed_settext(FakeJed *x, const char *text, t_symbol *encoding)
{
    *x->text = text;
    x->log->push_back(std::string("settext ") + encoding->s_name);
}
void jed_filename(FakeJed *x, const char *name, t_ptr_int path)
{
    x->log->push_back(std::string("filename ") + name + " " + std::to_string(path));
}
void jed_openwindow(FakeJed *x) { x->log->push_back("openwindow"); }
void jed_wclose(FakeJed *x) { x->log->push_back("wclose"); }
// Hands out a new sysmem copy, terminator included, and keeps no pointer to it, so the block is
// the caller's from here on. Empty text gives a block of one byte, the terminator.
void jed_gettext(FakeJed *x, char **out)
{
    *out = sysmem_newptr(x->text->size() + 1);
    std::memcpy(*out, x->text->c_str(), x->text->size() + 1);
}

// The class is built and registered at the first call, and later calls return the same one. Until
// then there is no "jed" class, a state the first half of the next test depends on.
t_kivclass *fake_jed_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<FakeJed>::make<jed_new, nullptr, A_CANT>("jed");
        b.addmethod<jed_settext, A_CANT>("settext");
        b.addmethod<jed_filename, A_CANT>("filename");
        b.addmethod<jed_openwindow>("openwindow");
        b.addmethod<jed_wclose>("wclose");
        b.addmethod<jed_gettext, A_CANT>("gettext");
        class_addattr(b.klass(),
                      attr_offset_new("title", gensym("symbol"), 0, nullptr, nullptr, offsetof(FakeJed, title)));
        // The field is picked by the first letter: s for scratch, v for visible, anything else for
        // dirty. A further name needs a letter and a branch of its own or it would share the field
        // of dirty.
        for (const char *name : {"scratch", "visible", "dirty"})
            class_addattr(b.klass(), attr_offset_new(name, gensym("long"), 0, nullptr, nullptr,
                                                     name[0] == 's'   ? offsetof(FakeJed, scratch)
                                                     : name[0] == 'v' ? offsetof(FakeJed, visible)
                                                                      : offsetof(FakeJed, dirty)));
        class_addattr(b.klass(), attr_offset_new("wind", gensym("object"), 0, nullptr, nullptr, offsetof(FakeJed, wind)));
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

// Follows the editor from a dict that finds no editor class, through opening and filling the
// window, to saving. Text that parses replaces the dictionary, and text that does not raises the
// alert and leaves the dictionary alone.
TEST_F(DictFiles, TheEditorShowsJsonAndTakesItBack)
{
    t_object *x = dict("files_editor");
    send(x, "set", "e 1");
    send(x, "edit");
    EXPECT_EQ(reinterpret_cast<t_dictobj *>(x)->editor, nullptr) << "no text editor class, no window";
    EXPECT_TRUE(console_.texts().empty());

    fake_jed_class();
    // Gives the dict a current file, which is where the "filename" entry in the log below gets its
    // name and folder from.
    tree.write("edited.json", R"({"e": 1})");
    send_path(x, "read", "edited");
    send(x, "edit");
    auto *jed = reinterpret_cast<FakeJed *>(reinterpret_cast<t_dictobj *>(x)->editor);
    ASSERT_NE(jed, nullptr);
    jed->wind = keep(object_alloc(dicttest::listener_class()));
    EXPECT_EQ(jed->owner, x);
    EXPECT_EQ(jed->title, gensym("Dictionary Editor"));
    EXPECT_EQ(jed->scratch, 1);
    EXPECT_EQ(canon(s_jedtext), json_of(dict_of(x)));
    // The order is part of the check: the text and the file name are in place before the window
    // opens.
    EXPECT_EQ(s_jedlog, (Texts{"settext utf-8", "filename edited.json " + std::to_string(folder), "openwindow"}));
    object_method(x, gensym("dblclick"));
    EXPECT_EQ(jed->visible, 1);
    t_symbol *syntax = nullptr;
    object_method(x, gensym("getsyntax"), &syntax);
    EXPECT_EQ(syntax, gensym(".js"));

    dicttest::Listener *l = attach(x);
    char good[] = R"({"from": "editor"})";
    // "edcansave" receives the address of a pointer to the text and, separately, its length, hence
    // the extra variable.
    char *handle = good;
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(x, gensym("edcansave"), &handle,
                                                        static_cast<t_ptr_int>(std::strlen(good)), "f.json",
                                                        static_cast<t_ptr_int>(folder))),
              1);
    EXPECT_EQ(json_of(dict_of(x)), canon(good));
    EXPECT_EQ(l->modified, 1);

    char bad[] = "{ broken";
    handle = bad;
    // With no button chosen the failure goes to the console. Below, the same text with answer 1
    // must post nothing.
    windows.answer = 0;
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(x, gensym("edcansave"), &handle,
                                                        static_cast<t_ptr_int>(std::strlen(bad)), "f.json",
                                                        static_cast<t_ptr_int>(folder))),
              0);
    EXPECT_EQ(windows.title, "Cannot Parse JSON: Please Fix The Errors");
    EXPECT_EQ(windows.buttons, "Stop and Fix Problem|-|-");
    EXPECT_FALSE(windows.explanation.empty());
    EXPECT_EQ(windows.owner, jed->wind) << "over the editor's window";
    EXPECT_EQ(errors(), Texts{"unable to parse dictionary from the editor window"});
    windows.answer = 1;
    console_.clear();
    object_method(x, gensym("edcansave"), &handle, static_cast<t_ptr_int>(std::strlen(bad)), "f.json",
                  static_cast<t_ptr_int>(folder));
    EXPECT_TRUE(errors().empty()) << "the user went to fix it";
    EXPECT_EQ(json_of(dict_of(x)), canon(good));
}

// "okclose" answers through a short: 0 leaves the question to the window, 3 closes it and 4 keeps
// it open. The alert here offers a second button, unlike the one for saving.
TEST_F(DictFiles, ClosingTheEditorAsksOnlyAboutTextThatDoesNotParse)
{
    fake_jed_class();
    t_object *x = dict("files_closing");
    send(x, "set", "c 1");
    send(x, "edit");
    auto *jed = reinterpret_cast<FakeJed *>(reinterpret_cast<t_dictobj *>(x)->editor);
    ASSERT_NE(jed, nullptr);
    // The result starts at 0, so a dict that writes nothing into it reads as "ask as usual".
    auto okclose = [&] {
        short result = 0;
        object_method(x, gensym("okclose"), "prompt", &result);
        return result;
    };
    s_jedtext = "";
    EXPECT_EQ(okclose(), 0) << "no text: the window asks as usual";
    s_jedtext = "{ broken";
    windows.answer = 1;
    EXPECT_EQ(okclose(), 4) << "Stop and Fix Problem keeps the window open";
    EXPECT_EQ(windows.buttons, "Stop and Fix Problem|Discard Changes and Continue|-");
    windows.answer = 2;
    EXPECT_EQ(okclose(), 3) << "Discard Changes and Continue closes it";
    // A single post after two alerts: the discard caused it, and the stop before it stayed quiet.
    EXPECT_EQ(errors(), Texts{"unable to parse dictionary from the editor window"});
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"c": 1})"));
    s_jedtext = R"({"closed": "fine"})";
    // The scripted answer is still 2, discard, yet the dictionary takes the new text. Text that
    // parses is therefore stored without the alert having a say.
    EXPECT_EQ(okclose(), 3);
    EXPECT_EQ(json_of(dict_of(x)), canon(s_jedtext));

    // Attached late, so the changes made through "okclose" above are not in its count.
    dicttest::Listener *l = attach(x);
    jed->dirty = 1;
    s_jedlog.clear();
    // The fake logs "wclose" and does nothing more, so the test itself sends the "edclose" that
    // follows when a window really closes.
    send(x, "wclose");
    EXPECT_EQ(s_jedlog, Texts{"wclose"});
    object_method(x, gensym("edclose"));
    EXPECT_EQ(reinterpret_cast<t_dictobj *>(x)->editor, nullptr);
    EXPECT_EQ(l->closed, gensym("files_closing"));
    EXPECT_EQ(l->modified, 1) << "a dirty editor closing is a change";
    // The dict has dropped its pointer at "edclose", so the editor is left for the test to free.
    object_free(jed);
}

}  // namespace
