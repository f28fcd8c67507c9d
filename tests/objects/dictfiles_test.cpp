// dict files and the editor window: JSON and YAML files chosen by suffix,
// the cached file written or read again and watched, the dialogs and the
// alert through the seams, and the editor's messages.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "kernel/host.h"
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

std::string contents(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class DictFiles : public dicttest::DictTest {
protected:
    void SetUp() override
    {
        DictTest::SetUp();
        ASSERT_TRUE(tree.ok());
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(tree.root().c_str(), &folder, name), 0);
    }

    std::string at(const char *name) const { return tree.path(name); }
    void send_path(t_object *x, const char *msg, const char *name) { send_atoms(x, msg, {asym(at(name).c_str())}); }

    kivtest::TempTree tree{"dictfiles"};
    short folder = 0;
};

TEST_F(DictFiles, WriteExportAndReadChooseTheFormatBySuffix)
{
    t_object *x = dict("files_writer");
    send(x, "parse", "a : 1 2 b : text c : { d : 3.5 }");
    send_path(x, "write", "foo");
    send_path(x, "export", "foo.yaml");
    ASSERT_TRUE(exists(at("foo.json")));
    ASSERT_TRUE(exists(at("foo.yaml")));
    EXPECT_EQ(canon(contents(at("foo.json"))), json_of(dict_of(x)));
    EXPECT_EQ(contents(at("foo.yaml")).find('{'), std::string::npos) << "YAML, not JSON";

    t_object *y = dict("files_reader");
    for (const char *name : {"foo", "foo.yaml", "foo.json"}) {
        send(y, "clear");
        send_path(y, "read", name);
        EXPECT_EQ(json_of(dict_of(y)), json_of(dict_of(x))) << name;
    }
    tree.write("exact", R"({"exact": true})");
    send_path(y, "readany", "exact");
    EXPECT_EQ(json_of(dict_of(y)), canon(R"({"exact": 1})"));
    send_path(y, "read", "exact");
    EXPECT_EQ(errors(), Texts{"file not found: " + at("exact")}) << "read looks for exact.json";
    tree.write("broken.json", "{ not json");
    console_.clear();
    send_path(y, "read", "broken");
    EXPECT_EQ(errors(), Texts{"cannot read dictionary: -1"});
    EXPECT_EQ(json_of(dict_of(y)), canon(R"({"exact": 1})")) << "a failed read changes nothing";
    EXPECT_TRUE(warnings().empty());
}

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
    for (const std::string &text : posted)
        cannot += text.rfind("cannot write dictionary: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(cannot, 2) << ::testing::PrintToString(posted);
    EXPECT_EQ(contents(at("plainfile")), "not a folder");
    struct stat st;
    ASSERT_EQ(stat(at("taken.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << "the folder in the way is still there";
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"kept": 1})"));
    // Nothing is cached: "writeagain" asks for a file.
    long asked = 0;
    static long *s_asked = nullptr;
    s_asked = &asked;
    dictobj_seams seams{};
    seams.saveasdialog_extended = [](char *, short *, t_fourcc *, t_fourcc *, short) -> short {
        ++*s_asked;
        return 1;
    };
    dictobj_set_seams(&seams);
    send(x, "writeagain");
    EXPECT_EQ(asked, 1);
}

TEST_F(DictFiles, TheCachedFileIsWrittenAndReadAgain)
{
    tree.write("cached.json", R"({"v": 1})");
    t_object *x = dict("files_cached");
    send_path(x, "read", "cached");
    send(x, "set", "v 2");
    send(x, "writeagain");
    EXPECT_EQ(canon(contents(at("cached.json"))), canon(R"({"v": 2})"));
    tree.write("cached.json", R"({"v": 3})");
    send(x, "readagain");
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"v": 3})"));
    // Made with a file to read.
    t_object *y = keep(object_new_typed(gensym("box"), gensym("dict"), 2,
                                        std::vector<t_atom>{asym("files_made"), asym(at("cached.json").c_str())}.data()));
    EXPECT_EQ(json_of(dict_of(y)), canon(R"({"v": 3})"));
}

struct DialogAnswer {
    const char *name;
    t_fourcc type;
    short folder;
    short result;
    std::string prompt;
    long asked;
};

DialogAnswer s_answer;

short answer_dialog(char *name, short *path, t_fourcc *type, t_fourcc *, short)
{
    ++s_answer.asked;
    strncpy_zero(name, s_answer.name, KIV_PATH_CHARS);
    *path = s_answer.folder;
    *type = s_answer.type;
    return s_answer.result;
}

void remember_prompt(const char *prompt) { s_answer.prompt = prompt; }

t_fourcc fourcc(const char *text)
{
    t_fourcc type = 0;
    fileformat_cstrtofiletype(text, &type);
    return type;
}

TEST_F(DictFiles, TheDialogsChooseFileAndType)
{
    dictobj_seams seams{};
    seams.open_dialog = answer_dialog;
    seams.saveasdialog_extended = answer_dialog;
    seams.saveas_promptset = remember_prompt;
    dictobj_set_seams(&seams);
    t_object *x = dict("files_dialog");
    send(x, "set", "d 1");

    s_answer = {"bar", fourcc("YAML"), folder, 0, "", 0};
    send(x, "write");
    EXPECT_EQ(s_answer.prompt, "Export as file...");
    EXPECT_TRUE(exists(at("bar.yaml")));
    s_answer = {"bar", fourcc("DICT"), folder, 0, "", 0};
    send(x, "export");
    EXPECT_TRUE(exists(at("bar")));
    EXPECT_EQ(canon(contents(at("bar"))), json_of(dict_of(x))) << "DICT keeps the name and writes JSON";
    s_answer = {"cancelled", fourcc("JSON"), folder, 1, "", 0};
    send(x, "write");
    EXPECT_FALSE(exists(at("cancelled.json")));

    t_object *y = dict("files_dialog_reader");
    s_answer = {"bar.yaml", fourcc("TEXT"), folder, 0, "", 0};
    send(y, "read");
    EXPECT_EQ(s_answer.asked, 1);
    EXPECT_EQ(json_of(dict_of(y)), json_of(dict_of(x)));
}

// dictwrap's messages name their format.
TEST_F(DictFiles, DictwrapExportsAndImportsTheFormatItNames)
{
    t_object *w = wrap("files_wrap");
    call(w, "set", {asym("w"), along(1)});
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
    t_object *y = dict("files_watched");
    send_path(x, "read", "watched");
    dicttest::Listener *l = attach(y);
    systimer_start(0);
    tree.write("watched.json", R"({"v": 2, "w": "new"})");
    for (int i = 0; i < 100 && l->modified == 0; ++i)
        kiv_host_serve(100);
    systimer_stop();
    EXPECT_GE(l->modified, 1);
    EXPECT_EQ(json_of(dict_of(y)), canon(R"({"v": 2, "w": "new"})"));
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"v": 2, "w": "new"})"));
}

// ---- The editor -----------------------------------------------------------------------------

struct FakeJed {
    t_object ob;
    t_object *owner;
    t_symbol *title;
    t_atom_long scratch;
    t_atom_long visible;
    t_atom_long dirty;
    t_object *wind;
    std::string *text;
    Texts *log;
};

Texts s_jedlog;
std::string s_jedtext;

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
void jed_gettext(FakeJed *x, char **out)
{
    *out = sysmem_newptr(x->text->size() + 1);
    std::memcpy(*out, x->text->c_str(), x->text->size() + 1);
}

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

struct Alert {
    long answer;
    long asked;
    std::string title, explanation, buttons;
    t_object *owner;
};

Alert s_alert;

long answer_alert(t_object *owner, const char *title, const char *explanation, const char *b1, const char *b2,
                  const char *b3)
{
    ++s_alert.asked;
    s_alert.owner = owner;
    s_alert.title = title;
    s_alert.explanation = explanation ? explanation : "";
    s_alert.buttons = std::string(b1 ? b1 : "-") + "|" + (b2 ? b2 : "-") + "|" + (b3 ? b3 : "-");
    return s_alert.answer;
}

TEST_F(DictFiles, TheEditorShowsJsonAndTakesItBack)
{
    t_object *x = dict("files_editor");
    send(x, "set", "e 1");
    send(x, "edit");
    EXPECT_EQ(reinterpret_cast<t_dictobj *>(x)->editor, nullptr) << "no text editor class, no window";
    EXPECT_TRUE(console_.texts().empty());

    fake_jed_class();
    dictobj_seams seams{};
    seams.wind_advise_explain = answer_alert;
    dictobj_set_seams(&seams);
    tree.write("edited.json", R"({"e": 1})");
    send_path(x, "read", "edited");
    send(x, "edit");
    auto *jed = reinterpret_cast<FakeJed *>(reinterpret_cast<t_dictobj *>(x)->editor);
    ASSERT_NE(jed, nullptr);
    EXPECT_EQ(jed->owner, x);
    EXPECT_EQ(jed->title, gensym("Dictionary Editor"));
    EXPECT_EQ(jed->scratch, 1);
    EXPECT_EQ(canon(s_jedtext), json_of(dict_of(x)));
    EXPECT_EQ(s_jedlog, (Texts{"settext utf-8", "filename edited.json " + std::to_string(folder), "openwindow"}));
    object_method(x, gensym("dblclick"));
    EXPECT_EQ(jed->visible, 1);
    t_symbol *syntax = nullptr;
    object_method(x, gensym("getsyntax"), &syntax);
    EXPECT_EQ(syntax, gensym(".js"));

    dicttest::Listener *l = attach(x);
    char good[] = R"({"from": "editor"})";
    char *handle = good;
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(x, gensym("edcansave"), &handle,
                                                        static_cast<t_ptr_int>(std::strlen(good)), "f.json",
                                                        static_cast<t_ptr_int>(folder))),
              1);
    EXPECT_EQ(json_of(dict_of(x)), canon(good));
    EXPECT_EQ(l->modified, 1);

    char bad[] = "{ broken";
    handle = bad;
    s_alert = {0, 0, "", "", "", nullptr};
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(x, gensym("edcansave"), &handle,
                                                        static_cast<t_ptr_int>(std::strlen(bad)), "f.json",
                                                        static_cast<t_ptr_int>(folder))),
              0);
    EXPECT_EQ(s_alert.title, "Cannot Parse JSON: Please Fix The Errors");
    EXPECT_EQ(s_alert.buttons, "Stop and Fix Problem|-|-");
    EXPECT_FALSE(s_alert.explanation.empty());
    EXPECT_EQ(errors(), Texts{"unable to parse dictionary from the editor window"});
    s_alert.answer = 1;
    console_.clear();
    object_method(x, gensym("edcansave"), &handle, static_cast<t_ptr_int>(std::strlen(bad)), "f.json",
                  static_cast<t_ptr_int>(folder));
    EXPECT_TRUE(errors().empty()) << "the user went to fix it";
    EXPECT_EQ(json_of(dict_of(x)), canon(good));
}

TEST_F(DictFiles, ClosingTheEditorAsksOnlyAboutTextThatDoesNotParse)
{
    fake_jed_class();
    dictobj_seams seams{};
    seams.wind_advise_explain = answer_alert;
    dictobj_set_seams(&seams);
    t_object *x = dict("files_closing");
    send(x, "set", "c 1");
    send(x, "edit");
    auto *jed = reinterpret_cast<FakeJed *>(reinterpret_cast<t_dictobj *>(x)->editor);
    ASSERT_NE(jed, nullptr);
    auto okclose = [&] {
        short result = 0;
        object_method(x, gensym("okclose"), "prompt", &result);
        return result;
    };
    s_jedtext = "";
    EXPECT_EQ(okclose(), 0) << "no text: the window asks as usual";
    s_jedtext = "{ broken";
    s_alert = {1, 0, "", "", "", nullptr};
    EXPECT_EQ(okclose(), 4) << "Stop and Fix Problem keeps the window open";
    EXPECT_EQ(s_alert.buttons, "Stop and Fix Problem|Discard Changes and Continue|-");
    s_alert.answer = 2;
    EXPECT_EQ(okclose(), 3) << "Discard Changes and Continue closes it";
    EXPECT_EQ(errors(), Texts{"unable to parse dictionary from the editor window"});
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"c": 1})"));
    s_jedtext = R"({"closed": "fine"})";
    EXPECT_EQ(okclose(), 3);
    EXPECT_EQ(json_of(dict_of(x)), canon(s_jedtext));

    dicttest::Listener *l = attach(x);
    jed->dirty = 1;
    s_jedlog.clear();
    send(x, "wclose");
    EXPECT_EQ(s_jedlog, Texts{"wclose"});
    object_method(x, gensym("edclose"));
    EXPECT_EQ(reinterpret_cast<t_dictobj *>(x)->editor, nullptr);
    EXPECT_EQ(l->closed, gensym("files_closing"));
    EXPECT_EQ(l->modified, 1) << "a dirty editor closing is a change";
    object_free(jed);
}

}  // namespace
