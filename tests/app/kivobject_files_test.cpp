// The application object's file, appearance and service messages as
// patches send them ("; kiv ..."): patchers opened, refused, handed on and
// closed by name; the image export's argument checks; box colours, themes
// and file formats; translations; "setoption"; the version warning; the
// messages handed to later subsystems only after their checks; downloads
// whose request no URL can add keys to; and the support information.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/commandline.h"
#include "app/kivobject.h"
#include "app/kivobject_files.h"
#include "graphics/text/fontinfo_internal.h"
#include "kernel/host.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/fileformat.h"
#include "kiv/json.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/sysinfo.h"
#include "kiv/systemclip.h"
#include "kiv/qelem.h"
#include "kiv/post.h"
#include "ui/console/kivwindow.h"
#include "ui/console/jclue.h"
#include "objects/through.h"
#include "plugins/plugins.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"
#include "tests/support/temp_tree.h"
#include "tests/support/text_eval.h"
#include "tests/support/xvfb.h"
#include "tests/app/messageloop.h"
#include "ui/console/kivwindowcontroller.h"

namespace {

using Lines = std::vector<std::string>;

// A patcher with no boxes or lines, enough to be opened and converted. The test that needs a box
// writes its own document.
const char *kDocument = R"({"patcher":{"fileversion":1,"rect":[0,0,100,100],"boxes":[],"lines":[]}})";

std::string atom_text(const t_atom &a) { return atom_string(&a); }

// Spells a message as its selector and atoms with single spaces between; shared by the recorder
// and the "later" seam so that both read alike.
std::string message_text(t_symbol *s, long ac, const t_atom *av)
{
    std::string text = s->s_name;
    for (long i = 0; i < ac; ++i)
        text += " " + atom_text(av[i]);
    return text;
}

// What reached the receiver "r" and the seams.
Lines g_heard;

void recorder_anything(t_object *, t_symbol *s, long ac, t_atom *av) { g_heard.push_back(message_text(s, ac, av)); }
// Called when an object the recorder is attached to sends a notice. The openfile test uses it to
// see the moment a closed patcher is freed.
void *recorder_notify(t_object *, t_symbol *, t_symbol *msg, void *, void *)
{
    g_heard.push_back(std::string("notify ") + msg->s_name);
    return nullptr;
}
void recorder_methods(t_kivclass *c)
{
    classbuild<t_object> b(c);
    b.addmethod<recorder_anything>("anything");
    // Its arguments are raw pointers and not atoms, so A_CANT keeps it from being called by a
    // typed message.
    b.addmethod<recorder_notify, A_CANT>("notify");
}

// The prefix tells a message handed to a later subsystem from one that was sent to the receiver
// "r".
void seam_later(t_symbol *s, long ac, t_atom *av) { g_heard.push_back("later " + message_text(s, ac, av)); }

kivobj_rgb16 g_boxcolors[16];
// Records the call and keeps the colour, so that "getboxcolor" can read it back. The index is used
// without a check: the message's own limit of 1 to 15 keeps it inside the array.
void seam_setboxcolor(long index, const kivobj_rgb16 *c, short save)
{
    char text[80];
    std::snprintf(text, sizeof text, "boxcolor %ld %04x %04x %04x %d", index, c->red, c->green, c->blue, save);
    g_heard.push_back(text);
    g_boxcolors[index] = *c;
}
// Index 0 is never written by the set message, so it reads as the zeros the global array starts
// with.
void seam_getboxcolor(long index, kivobj_rgb16 *c) { *c = g_boxcolors[index]; }

long g_themeanswer = 0;
std::string g_themefolder;
// Turns a folder number into its pathname, which a test can compare with a path in its tree.
// Folder 0, or one that cannot be resolved, becomes "0".
std::string folder_text(short path)
{
    char pathname[KIV_PATH_CHARS] = {};
    if (path == 0 || path_toabsolutesystempath(path, "", pathname) != 0)
        return "0";
    return pathname;
}
// Writes name, folder and flags on one line: "loadtheme" alone gives "load default.kivtheme 0 2".
long seam_loadtheme(const char *name, short path, long flags)
{
    g_heard.push_back("load " + std::string(name) + " " + folder_text(path) + " " + std::to_string(flags));
    return g_themeanswer;
}
long seam_savetheme(const char *name, short path, long flags)
{
    g_heard.push_back("save " + std::string(name) + " " + folder_text(path) + " " + std::to_string(flags));
    return 0;
}
// One translation counts as installed; "Klingon" is therefore refused. Symbols are unique, so the
// pointers can be compared.
bool seam_translation(t_symbol *name) { return name == gensym("Deutsch (de)"); }
long seam_launch(const char *url)
{
    g_heard.push_back(std::string("launch ") + url);
    // A result other than 0 is an error to the caller; the launchbrowser test looks for this 7 in
    // the post.
    return 7;
}

// The "kivurl" object: writes down each request and keeps its completion.
struct t_kivurl {
    t_object ob;
};
struct UrlRequest {
    Lines entries;  // "key value" in the dictionary's order
    // Kept so that a test can play the download's end itself by calling it with a response it
    // made.
    kivobj_urlcompletion completion = nullptr;
    std::string file;
};
std::vector<UrlRequest> g_requests;

// Copies the request into strings, so the record does not depend on the dictionary after the call
// returns.
void kivurl_set_dictionary(t_kivurl *, t_dictionary *d, void *completion, t_symbol *file)
{
    UrlRequest r;
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    for (long i = 0; i < n; ++i) {
        t_atom a;
        dictionary_getatom(d, keys[i], &a);
        r.entries.push_back(std::string(keys[i]->s_name) + " " + atom_text(a));
    }
    dictionary_freekeys(d, n, keys);
    // The method receives the function as a plain pointer and has to cast it back to its type
    // before it can be called.
    r.completion = reinterpret_cast<kivobj_urlcompletion>(completion);
    r.file = file->s_name;
    g_requests.push_back(r);
}

// Declared ahead because the class needs its constructor as a template argument, while the
// constructor needs the class.
void *kivurl_new(t_symbol *, long, t_atom *);
t_kivclass *kivurl_class()
{
    // Built and registered at the first call and kept for the rest of the program, so a test that
    // needs the class calls this first and later calls change nothing.
    static t_kivclass *c = [] {
        auto b = classbuild<t_kivurl>::make<kivurl_new, nullptr>("kivurl");
        b.addmethod<kivurl_set_dictionary, A_CANT>("set_dictionary");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}
void *kivurl_new(t_symbol *, long, t_atom *) { return object_alloc(kivurl_class()); }

// The loader of dropped files: writes down what it is handed.
t_object *drop_fileload(const char *name, short, t_fourcc, long)
{
    // None of the expected lists has a "patcher" line, so a dropped type that was loaded as a
    // patcher would show up as an extra entry.
    g_heard.push_back(std::string("patcher ") + name);
    // Null says that no patcher was opened, so there is nothing for openfile to bind.
    return nullptr;
}
void drop_opened(const char *name, short, t_fourcc) { g_heard.push_back(std::string("handlers ") + name); }
void drop_project(const char *name, short) { g_heard.push_back(std::string("project ") + name); }
void drop_lesson(const char *name, short, long) { g_heard.push_back(std::string("lesson ") + name); }
const dropload_loader kDropRecorder = {drop_fileload, drop_opened, drop_project, drop_lesson};

class KivFiles : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree.ok());
        // Comes before the two init calls, so that folders looked up from then on belong to the
        // test's tree and not to the user.
        tree.isolate_for_program();
        kiv_plugins_init();
        kiv_app_object_init();
        app = gensym("kiv")->s_thing;
        ASSERT_NE(app, nullptr);
        recorder = static_cast<t_object *>(object_alloc(kivtest::nobox_class("kivfiles_recorder", sizeof(t_object),
                                                                             recorder_methods)));
        gensym("r")->s_thing = recorder;
        // Starts zeroed, so a seam that is not set below is null and not a stray pointer.
        kivobj_files_seams seams = {};
        seams.boxcolor_setcolor = seam_setboxcolor;
        seams.box_getcolor = seam_getboxcolor;
        seams.theme_load = seam_loadtheme;
        seams.theme_save = seam_savetheme;
        seams.translation_exists = seam_translation;
        seams.launch_url = seam_launch;
        seams.later = seam_later;
        kivobj_set_files_seams(&seams);
        tree.make("docs");
        tree.write("docs/p.kivpat", kDocument);
        // The folder's number is what "openfile" takes as its optional last argument; the file is
        // written first because the lookup needs it to exist.
        docs = folder_of(tree.path("docs/p.kivpat"));
        // Cleared last, so that nothing recorded during the set-up counts in the test.
        g_heard.clear();
        g_requests.clear();
    }
    void TearDown() override
    {
        // These are the names the tests bind; left bound, they would make the next test's openfile
        // fail with "symbol in use".
        for (const char *name : {"r", "doc", "other"})
            gensym(name)->s_thing = nullptr;
        object_free(recorder);
        // Takes the seams and other state of the file messages back, so that later tests in the
        // program do not call into this file's recorders.
        kivobj_files_reset_for_tests();
        dropload_setloader(nullptr);
        // "closefile" frees its patcher on the queue; serving it here finishes that before the
        // next test begins.
        kiv_host_serve(-1);
    }

    // Splits a pathname into folder number and file name and keeps the number. A failure is
    // reported with the pathname but does not end the test.
    static short folder_of(const std::string &pathname)
    {
        short path = 0;
        char name[KIV_PATH_CHARS];
        EXPECT_EQ(path_frompathname(pathname.c_str(), &path, name), 0) << pathname;
        return path;
    }
    void send(const std::string &line) { kivtest::eval_text("kiv " + line + ";\n"); }
    Lines heard(const std::string &line)
    {
        g_heard.clear();
        send(line);
        return g_heard;
    }
    // The sink exists for this one line, so posts from earlier messages are not in the result.
    Lines errors(const std::string &line)
    {
        kivtest::ConsoleSink sink;
        send(line);
        return sink.texts();
    }
    // With docs at 5, open_line("doc") gives "openfile doc p.kivpat 5". The number names the
    // folder, so the search path is not needed.
    std::string open_line(const char *name) { return std::string("openfile ") + name + " p.kivpat " + std::to_string(docs); }

    // A member, so each test gets a fresh tree.
    kivtest::TempTree tree{"kivfiles"};
    t_object *app = nullptr;
    t_object *recorder = nullptr;
    short docs = 0;
};

TEST_F(KivFiles, OpenfileBindsTheNameOnceAndClosefileFreesIt)
{
    EXPECT_EQ(errors(open_line("doc")), Lines{});
    t_object *first = gensym("doc")->s_thing;
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(jpatcher_is_patcher(first));

    // The second open is refused by name, and the check below shows that the first patcher keeps
    // its binding.
    EXPECT_EQ(errors(open_line("doc")), Lines{"openfile: doc: symbol in use"});
    EXPECT_EQ(gensym("doc")->s_thing, first);

    // Attached so that the patcher's end reaches the recorder as "notify free".
    ASSERT_EQ(object_attach_byptr_register(recorder, first, gensym("nobox")), 0);
    g_heard.clear();
    EXPECT_EQ(errors("closefile doc"), Lines{});
    EXPECT_EQ(gensym("doc")->s_thing, nullptr);
    // The name is unbound at once but the patcher is still alive: the free waits for the queue,
    // which the next line serves.
    EXPECT_EQ(std::count(g_heard.begin(), g_heard.end(), "notify free"), 0);
    kiv_host_serve(-1);
    EXPECT_EQ(std::count(g_heard.begin(), g_heard.end(), "notify free"), 1) << "freed on the queue";

    // The name can be used again once it was closed.
    EXPECT_EQ(errors(open_line("doc")), Lines{});
    EXPECT_TRUE(jpatcher_is_patcher(gensym("doc")->s_thing));
    send("closefile doc");
}

TEST_F(KivFiles, ClosefileAndOpenfileRefuseWhatTheyCannotUse)
{
    const struct {
        std::string line;
        Lines posts;
    } cases[] = {
        {"closefile nobody", {"closefile: no patcher associated with nobody"}},
        // Bound, but not to a patcher: left alone.
        {"closefile r", {"closefile: no patcher associated with r"}},
        {"openfile r p.kivpat " + std::to_string(docs), {"openfile: r: symbol in use"}},
        {"openfile other missing.kivpat", {"openfile: missing.kivpat: file not found"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(errors(c.line), c.posts) << c.line;
    // The refused lines change no binding: "r" still holds the recorder and "other" nothing.
    EXPECT_EQ(gensym("r")->s_thing, recorder);
    EXPECT_EQ(gensym("other")->s_thing, nullptr);
}

// Along the search path: patchers load; projects, archives, lessons and
// packages go to the handlers of dropped files and bind nothing.
TEST_F(KivFiles, OpenfileFindsFilesAlongTheSearchPathAndHandsOnTheDroppedTypes)
{
    // Searched folder by folder: this program keeps no path cache.
    path_addpath(docs, 0, 0);
    send("useslowbutcompletesearching 1");
    // These four lines give the extensions their file types, by which openfile tells the handed-on
    // files from patchers.
    send("fileformat .kivproj kPrj");
    send("fileformat .kivzip kZip");
    send("fileformat .kivlsn mLsn");
    send("fileformat .kivpak mPak");
    for (const char *f : {"a.kivproj", "b.kivzip", "c.kivlsn", "d.kivpak"})
        tree.write(std::string("docs/") + f, "{}");
    dropload_setloader(&kDropRecorder);
    // A lesson reaches two handlers, first its own and then the common one; the order in the list
    // counts.
    const struct {
        const char *file;
        Lines handed;
    } cases[] = {
        {"a.kivproj", {"project a.kivproj"}},
        {"b.kivzip", {"handlers b.kivzip"}},
        {"c.kivlsn", {"lesson c.kivlsn", "handlers c.kivlsn"}},
        {"d.kivpak", {"handlers d.kivpak"}},
    };
    for (const auto &c : cases) {
        // Once along the search path and once with the folder's number: both ways must hand on the
        // same calls and leave "other" unbound.
        EXPECT_EQ(heard(std::string("openfile other ") + c.file), c.handed) << c.file;
        EXPECT_EQ(heard(std::string("openfile other ") + c.file + " " + std::to_string(docs)), c.handed) << c.file;
        EXPECT_EQ(gensym("other")->s_thing, nullptr) << c.file;
    }
    // The recorder's loader returns null for a patcher, so the real one has to be back before
    // p.kivpat can open.
    dropload_setloader(nullptr);
    send("openfile doc p.kivpat");
    EXPECT_TRUE(jpatcher_is_patcher(gensym("doc")->s_thing));
    send("closefile doc");
    send("useslowbutcompletesearching 0");
    // Undoes the path_addpath above; the search path outlives the test.
    path_removepath(docs);
}

TEST_F(KivFiles, OpenfilefrontKeepsOnePatcherPerNameUntilItIsFreed)
{
    send("openfilefront front p.kivpat " + std::to_string(docs));
    // Looks in the table of front patchers by name. Openfile, in contrast, binds the symbol
    // itself.
    t_object *p = kivobj_openfront(gensym("front"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gensym("front")->s_thing, nullptr) << "the table holds it, not the name";
    EXPECT_EQ(object_attr_getsym(p, gensym("openfrontname")), gensym("front"));

    send("openfilefront front p.kivpat " + std::to_string(docs));
    EXPECT_EQ(kivobj_openfront(gensym("front")), p) << "shown again, not opened twice";

    // Freeing the patcher removes its table entry, so the same name can open a new one. The new
    // pointer is not compared with the old, since memory may be reused.
    object_free(p);
    EXPECT_EQ(kivobj_openfront(gensym("front")), nullptr);
    send("openfilefront front p.kivpat " + std::to_string(docs));
    t_object *again = kivobj_openfront(gensym("front"));
    ASSERT_NE(again, nullptr);
    object_free(again);
}

TEST_F(KivFiles, ExportimageChecksItsPatcherAndView)
{
    send(open_line("doc"));
    gensym("kivfiles_number")->s_thing = nullptr;
    // The rows reach one check further at a time: no arguments, no such binding, no symbol as
    // name, bound to something else, and a patcher without a view. The 3 is not a symbol, so its
    // name is printed as "(null)".
    const struct {
        const char *line;
        Lines posts;
    } cases[] = {
        {"exportimage", {"exportimage: missing arguments\n"}},
        {"exportimage nobody", {"exportimage: no patcher associated with nobody"}},
        {"exportimage 3 image.png", {"exportimage: no patcher associated with (null)"}},
        {"exportimage r", {"exportimage: no patcher associated with r"}},
        // No window shows the patcher here.
        {"exportimage doc", {"exportimage: no patcherview for patcher"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(errors(c.line), c.posts) << c.line;
    send("closefile doc");
}

TEST_F(KivFiles, ExportimageReadsItsOptionalPartsInOrder)
{
    // Read from the left: a symbol is the file, a whole number next is the option, and four
    // numbers after that the rectangle. In "3 1 2 3.5 4" the 3 is the option; in "1. 2 3 4" the
    // first number is a float, so there is no option and the four make the rectangle.
    const struct {
        const char *args;
        const char *file;
        long option;
        std::vector<double> rect;
    } cases[] = {
        {"", nullptr, 0, {0, 0, 0, 0}},
        {"a.png", "a.png", 0, {0, 0, 0, 0}},
        {"a.png 2", "a.png", 2, {0, 0, 0, 0}},
        {"a.png 2 1 2 3 4", "a.png", 2, {1, 2, 3, 4}},
        {"3 1 2 3.5 4", nullptr, 3, {1, 2, 3.5, 4}},
        {"1. 2 3 4", nullptr, 0, {1, 2, 3, 4}},
        // Fewer than four numbers: no rectangle.
        {"a.png 1 2 3", "a.png", 1, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        t_atom *av = nullptr;
        long ac = 0;
        // Parses as a message box would, so whole numbers and floats keep the difference that
        // decides the option. The atoms are freed at the end of the loop.
        atom_setparse(&ac, &av, c.args);
        kivobj_exportimage_args parsed;
        kivobj_exportimage_parse(ac, av, &parsed);
        EXPECT_EQ(parsed.file, c.file ? gensym(c.file) : nullptr) << c.args;
        EXPECT_EQ(parsed.option, c.option) << c.args;
        EXPECT_EQ(std::vector<double>({parsed.rect.x, parsed.rect.y, parsed.rect.width, parsed.rect.height}), c.rect)
            << c.args;
        sysmem_freeptr(av);
    }
}

TEST_F(KivFiles, BoxColorsOnlyFromOneToFifteen)
{
    // Components from 0 to 255 are stored in the high byte of 16 bits: 128 is 128 * 256 = 0x8000
    // and 255 becomes 0xff00. The last number is passed on as the save flag.
    const struct {
        const char *line;
        Lines calls;
    } cases[] = {
        {"boxcolor 0 10 20 30 1", {}},
        {"boxcolor 16 10 20 30 1", {}},
        {"boxcolor -1 10 20 30 1", {}},
        {"boxcolor 1 255 128 0 1", {"boxcolor 1 ff00 8000 0000 1"}},
        {"boxcolor 15 1 2 3 0", {"boxcolor 15 0100 0200 0300 0"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(heard(c.line), c.calls) << c.line;
    // Reading undoes the shift: 0xff00, 0x8000 and 0 come back as 255, 128 and 0.
    EXPECT_EQ(heard("getboxcolor 1 r"), Lines{"list 255 128 0"});
    // Index 0 can be read although it cannot be set, while 16 gets no answer.
    EXPECT_EQ(heard("getboxcolor 0 r"), Lines{"list 0 0 0"});
    EXPECT_EQ(heard("getboxcolor 16 r"), Lines{});
    EXPECT_EQ(heard("getboxcolor 1 nobody"), Lines{});
}

TEST_F(KivFiles, ThemesLoadTheDefaultAndSaveWhereTheyAreTold)
{
    tree.make("themes");
    const std::string mine = tree.path("themes/mine.kivtheme");
    // Without a name, or with an empty one, the default theme is loaded; folder 0 means that none
    // was given.
    EXPECT_EQ(heard("loadtheme"), Lines{"load default.kivtheme 0 2"});
    EXPECT_EQ(heard("loadtheme \"\""), Lines{"load default.kivtheme 0 2"});
    EXPECT_EQ(heard("loadtheme dark.kivtheme"), Lines{"load dark.kivtheme 0 2"});
    // A full pathname is split, so the saver gets the folder and the bare file name separately.
    EXPECT_EQ(heard("savetheme " + mine), Lines{"save mine.kivtheme " + tree.path("themes") + " 6"});
    // The save dialog is cancelled: nothing is written.
    EXPECT_EQ(heard("savetheme"), Lines{});
}

TEST_F(KivFiles, FileformatRegistersArgumentByArgument)
{
    // In order: extension, type, flags, description and then the kinds, of which there may be
    // several.
    send("fileformat .kivq kvQQ 1 \"Q documents\" kivqkind otherkind");
    EXPECT_EQ(fileformat_getflags("a.kivq"), 1);
    t_fourcc type = 0;
    EXPECT_EQ(fileformat_type("a.kivq", &type), 1);
    EXPECT_EQ(type, fileformat_fourcc("kvQQ"));
    for (const char *kind : {"kivqkind", "otherkind"}) {
        long n = 0;
        t_fourcc *types = nullptr;
        // Tells whether the list was allocated for the caller, who then has to free it.
        char allocated = 0;
        ASSERT_EQ(filekind_getfiletypes(gensym(kind), &n, &types, &allocated), 0) << kind;
        EXPECT_EQ(n, 1) << kind;
        // The expectation above does not stop the test, so the first entry is read only if the
        // count is right.
        if (n == 1) {
            EXPECT_EQ(types[0], fileformat_fourcc("kvQQ")) << kind;
        }
        if (allocated)
            sysmem_freeptr(types);
    }
    send("fileformat .kivr kvRR");
    EXPECT_EQ(fileformat_type("a.kivr", &type), 1);
    // Flags that were left out count as 0.
    EXPECT_EQ(fileformat_getflags("a.kivr"), 0);
    // Fewer than two symbols: nothing.
    send("fileformat .kivs");
    // The first argument is a number, so there is no extension to register; the type lookup below
    // answers 0, not found.
    send("fileformat 1 kvSS");
    EXPECT_EQ(fileformat_type("a.kivs", &type), 0);
}

TEST_F(KivFiles, SettranslationRecordsEnglishOrAnInstalledTranslation)
{
    // The folder in which the choice is saved, needed further down to read the file back.
    short prefs = 0;
    ASSERT_EQ(preferences_path("", 1, &prefs), 0);
    // The refused name is posted and nothing is recorded.
    EXPECT_EQ(errors("settranslation Klingon"), Lines{"Klingon: no such translation"});
    EXPECT_EQ(translation_current(), nullptr);

    // Five spellings end as one symbol. Its name includes the quote characters, unlike "Deutsch
    // (de)", which is recorded without them.
    for (const char *english : {"en", "\"English (en)\"", "\"\"", "english", "\"Anglais (en)\""}) {
        EXPECT_EQ(errors(std::string("settranslation ") + english), Lines{}) << english;
        EXPECT_EQ(translation_current(), gensym("\"English (en)\"")) << english;
    }
    send("settranslation \"Deutsch (de)\"");
    EXPECT_EQ(translation_current(), gensym("Deutsch (de)"));
    t_dictionary *d = nullptr;
    // Read from the file and not from memory, which shows that the message saves the choice at
    // once.
    ASSERT_EQ(dictionary_read("translation2.kivpref", prefs, &d), 0);
    t_symbol *current = nullptr;
    EXPECT_EQ(dictionary_getsym(d, gensym("current_translation"), &current), 0);
    EXPECT_EQ(current, gensym("Deutsch (de)"));
    object_free(d);
}

TEST_F(KivFiles, SetoptionTable)
{
    send("setoption cantclosetoplevelpatchers 1");
    EXPECT_EQ(g_kiv_nopclose, 1);
    // The flag is the reverse of the option: searching 0 sets it to 1 and searching 1 clears it.
    send("setoption searchformissingfiles 0");
    EXPECT_EQ(g_collective_exclusive, 1);
    send("setoption searchformissingfiles 1");
    EXPECT_EQ(g_collective_exclusive, 0);
    send("setoption overdrive 1");
    // The option and the application object's attribute are the same setting, so the change is
    // read back there.
    EXPECT_EQ(object_attr_getchar(app, gensym("overdrive")), 1);
    send("setoption overdrive 0");
    EXPECT_EQ(object_attr_getchar(app, gensym("overdrive")), 0);
    // The console shows itself (or not) at once: nothing is handed over.
    EXPECT_EQ(heard("setoption kivwindowvisible 0"), Lines{});
    EXPECT_EQ(object_attr_getchar(app, gensym("kivatstartup")), 0);
    // Hidden at start-up, the console has no window.
    EXPECT_EQ(kivwindowcontroller_getstandalonepatcher(), nullptr);
    send("setoption kivwindowvisible 1");
    EXPECT_EQ(object_attr_getchar(app, gensym("kivatstartup")), 1);
    // With a display the console window opened: it goes, as a user closes
    // it, so that later tests find no window of it.
    if (t_object *console = kivwindowcontroller_getstandalonepatcher())
        object_free(console);
    // An unknown option is dropped without a post.
    EXPECT_EQ(errors("setoption nosuchoption 1"), Lines{});
}

TEST_F(KivFiles, ClearkivwindowEmptiesTheConsoleAndItsErrorCount)
{
    t_object *model = kivwindow_global();
    ASSERT_NE(model, nullptr);
    // Starts from an empty model, because earlier tests may have left rows in it.
    kivwindow_clear(model);
    post("a row to clear");
    error("an error to clear");
    // Posts reach the model through the queue, so it is served until nothing waits and both rows
    // are in. The limit of 100 turns lets a failing test end.
    for (int i = 0; i < 100 && (kivwindow_queued(model) > 0 || kivwindow_getsize(model) < 2); ++i)
        sched_dequeue();
    ASSERT_GE(kivwindow_getsize(model), 2);
    ASSERT_GE(kivwindow_errorcount(model), 1);
    // Rows and error count have to go together; a count left behind would speak of rows that are
    // no longer there.
    send("clearkivwindow");
    EXPECT_EQ(kivwindow_getsize(model), 0);
    EXPECT_EQ(kivwindow_errorcount(model), 0);
    post("posting goes on");
    for (int i = 0; i < 100 && kivwindow_getsize(model) < 1; ++i)
        sched_dequeue();
    EXPECT_EQ(kivwindow_getsize(model), 1);
}

TEST_F(KivFiles, CheckpatcherversionWarnsOnlyAboutNewerDocuments)
{
    const long version = kivversion();
    // The version holds one hexadecimal digit per part, the major one in bits 8 to 11: 0x812 would
    // be 8.1.2.
    const long major = (version >> 8) & 0xF;
    kivtest::ConsoleSink sink;
    EXPECT_EQ(object_method(app, gensym("checkpatcherversion"), major, 0, 0), nullptr);
    // The same major version and an older one give no warning.
    EXPECT_EQ(object_method(app, gensym("checkpatcherversion"), major - 1, 0, 0), nullptr);
    EXPECT_EQ(sink.texts(), Lines{});
    // One major version ahead is enough for the warning, which is five posts long; the first names
    // the newer version and the second this program's own.
    EXPECT_EQ(object_method(app, gensym("checkpatcherversion"), major + 1, 0, 0), nullptr);
    Lines texts = sink.texts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], "You are opening a patcher or device created with Kiv " + std::to_string(major + 1) +
                            " in an older");
    EXPECT_EQ(texts[1], "version of the software (" + std::to_string(major) + "." +
                            std::to_string((version >> 4) & 0xF) + "." + std::to_string(version & 0xF) +
                            "). It's possible that everything");
}

// Messages of later subsystems reach them only with the arguments they
// need; the retired ones do nothing at all.
TEST_F(KivFiles, HandOversKeepTheirChecksAndRetiredMessagesDoNothing)
{
    // The rows run in order. A colour needs its name and four numbers, or the line goes nowhere.
    // The second "hidecursor" and "showcursor" are not passed on because the cursor is already in
    // that state.
    const struct {
        const char *line;
        Lines reached;
    } cases[] = {
        {"setcolor accent 1 2 3", {}},
        {"setcolor 1 2 3 4 5", {}},
        {"setcolor accent 1 2 3 4", {"later setcolor accent 1 2 3 4"}},
        {"shortcut x", {}},
        {"shortcut x hello", {"later shortcut x hello"}},
        {"setdefaultstylecolor 1 2", {}},
        {"setdefaultstylecolor bgcolor 1 2 3 4", {"later setdefaultstylecolor bgcolor 1 2 3 4"}},
        {"hidecursor", {"later hidecursor"}},
        {"hidecursor", {}},
        {"showcursor", {"later showcursor"}},
        {"showcursor", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(heard(c.line), c.reached) << c.line;

    // The jargon's terms go to the clue window's texts, nowhere else.
    const struct {
        const char *line;
        const char *clue;
    } jargon[] = {
        {"jargon patcher", "untouched|"},
        {"definejargon patcher a window of boxes", "untouched|"},
        {"jargon patcher", "patcher|a window of boxes"},
        {"jargon clear", "|"},
        {"killjargon", "untouched|"},
        {"jargon patcher", "untouched|"},
        {"definejargon clear nothing", "untouched|"},
        {"jargon clear", "|"},
    };
    for (const auto &c : jargon) {
        // Set before each row, so that a message which writes nothing leaves "untouched|" and one
        // which clears the text leaves "|". The rows depend on one another: a term is known from
        // its definition until "killjargon".
        jclue_writetext(0, "untouched", "");
        EXPECT_EQ(heard(c.line), Lines{}) << c.line;
        EXPECT_EQ(jclue_lasttext().headline + "|" + jclue_lasttext().text, c.clue) << c.line;
    }
    // Empties the clue text so that later tests do not find the last row's.
    jclue_writetext(0, "", "");

    kivtest::ConsoleSink sink;
    g_heard.clear();
    for (const char *line : {"setscrollmultiplier", "fontinfomake x", "fontinfomakecode x", "exportobjects",
                             "exportobjects x", "openrefbar x"})
        send(line);
    EXPECT_EQ(sink.texts(), Lines{});
    EXPECT_EQ(g_heard, Lines{});
}

TEST_F(KivFiles, FontMessagesFillTheFontMapAndTheOldFontTable)
{
    // The font table is filled first, because the messages below add to it.
    fontinfo_init();
    kivtest::ConsoleSink sink;
    g_heard.clear();
    send("fontmap Geneva Arial");
    // The second mapping of Geneva replaces the first.
    send("fontmap Geneva Helvetica");
    send("genericfontmap Monaco Courier");
    send("savefontmap Chicago Arial");
    send("genericsavefontmap Chicago Arial");
    send("fontinfo 28711 KivTestFace");
    send("importfontscale 3");
    char mapped = 0;
    EXPECT_EQ(fontmap_getmapping(gensym("Geneva"), &mapped), gensym("Helvetica"));
    EXPECT_EQ(mapped, 1);
    EXPECT_EQ(fontmap_getmapping(gensym("Monaco"), &mapped), gensym("Courier"));
    // Chicago went to the save list, so looking it up gives the name itself and sets the mapped
    // flag to 0.
    EXPECT_EQ(fontmap_getmapping(gensym("Chicago"), &mapped), gensym("Chicago"));  // the save list only
    EXPECT_EQ(mapped, 0);
    EXPECT_STREQ(fontinfo_getname(28711)->s_name, "KivTestFace");
    // The lookup by name ignores case: the face was added as "KivTestFace".
    EXPECT_EQ(fontinfo_getnumber(gensym("kivtestface")), 28711);
    // "importfontscale 3" leaves font sizes alone: 12 stays 12.
    EXPECT_EQ(fontinfo_getsize(12), 12.0);
    EXPECT_EQ(g_heard, Lines{});
    EXPECT_EQ(sink.texts(), Lines{});
    // The font tables are global, so the number gets another name and the map is emptied before
    // later tests run.
    fontinfo_add(nullptr, 28711, gensym("Object Background Color"));
    fontmap_clear_for_tests();
}

TEST_F(KivFiles, DocumentedMessagesAreMarked)
{
    // Here -1 stands for a missing message as well as for one without a mark; the lists below
    // expect 0 or 1, so both cases fail.
    auto mark = [this](const char *name) -> long {
        t_object *mo = object_getmethod_object(app, gensym(name));
        if (!mo || !object_attr_get(mo, gensym("undocumented")))
            return -1;
        return static_cast<long>(object_attr_getlong(mo, gensym("undocumented")));
    };
    for (const char *documented : {"openfile", "closefile", "getenablepathcache", "setdefaultpatcherwidth",
                                   "getdefaultpatcherheight", "hidemenubar", "showcursor", "pupdate", "refresh",
                                   "fileformat", "launchbrowser", "htmlref"})
        EXPECT_EQ(mark(documented), 0) << documented;
    // "launch_browser" and "html_ref" are marked differently from "launchbrowser" and "htmlref"
    // above, although they differ by an underscore only.
    for (const char *undocumented : {"openfilefront", "exportimage", "boxcolor", "setoption", "launch_browser",
                                     "html_ref", "settranslation", "checkpatcherversion", "openrefbar"})
        EXPECT_EQ(mark(undocumented), 1) << undocumented;
}

TEST_F(KivFiles, DocumentSettingsAnswerWhatWasSet)
{
    // A width of 100 is refused and leaves 800. Heights are cut to 16 bits first: 65636 - 65536 =
    // 100 is refused and leaves 480, while 65736 - 65536 = 200 is taken. "autoboxedit" and
    // "autoboxedit_patching" share one value, so each is read through the other's message.
    const struct {
        const char *set;
        const char *get;
        Lines answer;
    } cases[] = {
        {"setdefaultpatcherwidth 800", "getdefaultpatcherwidth r", {"int 800"}},
        {"setdefaultpatcherwidth 100", "getdefaultpatcherwidth r", {"int 800"}},
        {"setdefaultpatcherheight 65636", "getdefaultpatcherheight r", {"int 480"}},
        {"setdefaultpatcherheight 65736", "getdefaultpatcherheight r", {"int 200"}},
        {"setmirrortoconsole 5", "getmirrortoconsole r", {"int 1"}},
        {"setdlgtofilepath 1", "getsetdlgtofilepath r", {"int 1"}},
        {"autoboxedit 1", "getautoboxedit_patching r", {"int 1"}},
        {"autoboxedit_patching 0", "getautoboxedit r", {"int 0"}},
        {"selecttextonclick_patching 1", "getselecttextonclick_patching r", {"int 1"}},
        {"selecttextonclick_patching 0", "getenablepathcache r", {"int 1"}},
        {"useslowbutcompletesearching 0", "getimportfontscale r", {"float 1.00"}},
    };
    for (const auto &c : cases) {
        send(c.set);
        EXPECT_EQ(heard(c.get), c.answer) << c.set;
    }
    kivtest::ConsoleSink sink;
    send("buffercordstoimage 1");
    send("buffercordstoimage 2");
    send("buffercordstoimage 0");
    EXPECT_EQ(sink.texts(), Lines(2, "buffer cords to image set, reload patcher to take effect"));
}

// Patchers of a folder and its subfolders become snippets on the desktop,
// in a new folder each time.
TEST_F(KivFiles, PatchersOfAFolderBecomeSnippets)
{
    // Each patcher is read with its view: the toolkit objects the views
    // make (its desktop, found without a display) go with this test's
    // toolkit, or a later test starting the toolkit on a display would
    // find them and no display.
    juce::ScopedJuceInitialiser_GUI toolkit;
    // Made before the conversion, which writes to the desktop of the test's own home folder.
    tree.make("home/Desktop");
    tree.make("src/sub");
    tree.write("src/a.kivpat", kDocument);
    tree.write("src/notes.txt", "not a patcher");
    tree.write("src/sub/b.kivpat", kDocument);
    char desktop[KIV_PATH_CHARS] = {};
    ASSERT_EQ(path_toabsolutesystempath(path_desktopfolder(), "", desktop), 0);
    // Stops the test before anything is written if the desktop lies elsewhere. Searching backwards
    // from position 0 finds the root only at the start of the path.
    ASSERT_EQ(std::string(desktop).rfind(tree.root(), 0), 0u) << desktop << ": not in the test's tree";
    const short source = folder_of(tree.path("src/a.kivpat"));
    kivobj_kivpat_to_kivsnip(source);
    // The second run must not write into the first one's folder; it makes "Converted Snippets 1".
    kivobj_kivpat_to_kivsnip(source);
    // The subfolder is kept below the new folder, so files of the same name in different folders
    // cannot meet.
    for (const char *file : {"Converted Snippets/a.kivsnip", "Converted Snippets/sub/b.kivsnip",
                             "Converted Snippets 1/a.kivsnip", "Converted Snippets 1/sub/b.kivsnip"}) {
        t_dictionary *d = nullptr;
        const std::string pathname = tree.path(std::string("home/Desktop/") + file);
        short path = 0;
        char name[KIV_PATH_CHARS] = {};
        ASSERT_EQ(path_frompathname(pathname.c_str(), &path, name), 0) << file;
        ASSERT_EQ(dictionary_read(name, path, &d), 0) << file;
        // The snippet is still a patcher document, with its "patcher" entry.
        EXPECT_EQ(dictionary_hasentry(d, gensym("patcher")), 1) << file;
        object_free(d);
    }
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    // The text file was passed over, so looking up a snippet of its name fails.
    EXPECT_NE(path_frompathname(tree.path("home/Desktop/Converted Snippets/notes.kivsnip").c_str(), &path, name), 0);
}

// The outside "workspace" class: writes down what it is asked to reveal.
void workspace_reveal(t_object *, void *path, const char *name)
{
    // The folder number travels through the untyped call as a pointer and is narrowed back to
    // short here.
    g_heard.push_back("reveal " + folder_text(static_cast<short>(reinterpret_cast<t_ptr_int>(path))) + " " + name);
}
void workspace_methods(t_kivclass *c) { classbuild<t_object>(c).addmethod<workspace_reveal, A_CANT>("revealinfinder"); }
void *workspace_new(t_symbol *, long, t_atom *);
t_kivclass *workspace_class()
{
    // Registered at the first call and not before, because the test needs a phase in which the
    // class does not exist.
    static t_kivclass *c = [] {
        auto b = classbuild<t_object>::make<workspace_new, nullptr>("workspace");
        workspace_methods(b.klass());
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}
void *workspace_new(t_symbol *, long, t_atom *) { return object_alloc(workspace_class()); }

TEST_F(KivFiles, RevealNeedsAFileAndTheWorkspaceClass)
{
    const std::string file = tree.path("docs/p.kivpat");
    kivtest::ConsoleSink sink;
    // This has to come before workspace_class(): the registration is not undone, so the case
    // without the class cannot be tried afterwards.
    EXPECT_EQ(heard("reveal " + file), Lines{}) << "no workspace class: nothing revealed";
    workspace_class();
    EXPECT_EQ(heard("reveal " + file), Lines{"reveal " + tree.path("docs") + " p.kivpat"});
    EXPECT_EQ(heard("reveal nothere.kivpat"), Lines{});
    // The sink has been open since the start, so this single post also shows that the two earlier
    // lines posted nothing.
    EXPECT_EQ(sink.texts(), Lines{"Could not locate file at path nothere.kivpat"});
}

TEST_F(KivFiles, ServicesOfTheLoaderTheRelaysAndThePluginScan)
{
    t_atom rv;
    // Set to 99 beforehand, so that the 0 read below must have been written by the call.
    atom_setlong(&rv, 99);
    EXPECT_EQ(object_method_typed(app, gensym("loadbangsuspend"), 0, nullptr, &rv), 0);
    EXPECT_EQ(atom_getlong(&rv), 0);
    atom_setlong(&rv, 99);
    EXPECT_EQ(object_method_typed(app, gensym("loadbangresume"), 0, nullptr, &rv), 0);
    EXPECT_EQ(atom_getlong(&rv), 0);

    // A remote send reaches the receivers of the named relay only.
    t_through *relay = through_new(gensym("kivfiles_relay"));
    ASSERT_NE(relay, nullptr);
    ASSERT_EQ(through_add(relay, nullptr, recorder), 0);
    EXPECT_EQ(heard("handleremotesend kivfiles_relay hello 1 2"), Lines{"hello 1 2"});
    // "r" is a bound symbol but not the name of a relay, so the message does not reach it.
    EXPECT_EQ(heard("handleremotesend r hello"), Lines{}) << "no relay";
    EXPECT_EQ(heard("handleremotesend kivfiles_relay"), Lines{});
    // Removed before TearDown frees the recorder, or the relay would keep a pointer to it.
    through_rm(relay, nullptr, recorder);
    through_detach(relay);

    // The plug-in scan's progress: in a scan while it is 0 or more.
    t_dictionary *progress = dictionary_new();
    // The value 0 is a scan that has just begun, not the end of one; -1 below is the end.
    dictionary_appendlong(progress, gensym("progress"), 0);
    // Calls "notify" directly, as the scanner's own notice would arrive.
    object_method(app, gensym("notify"), gensym("nobox"), gensym("scanstatus"), nullptr, progress);
    EXPECT_NE(object_attr_getsym(app, gensym("vstscan")), gensym(""));
    dictionary_appendlong(progress, gensym("progress"), -1);
    object_method(app, gensym("notify"), gensym("nobox"), gensym("scanstatus_complete"), nullptr, progress);
    EXPECT_EQ(object_attr_getsym(app, gensym("vstscan")), gensym(""));
    object_free(progress);
}

TEST_F(KivFiles, TingeFindsTheBoxesOfAnOpenedFrontPatcher)
{
    // The box text "t b" makes a box of class "newobj" with the scripting name "tb", by which the
    // messages look for it.
    tree.write("docs/named.kivpat",
               R"({"patcher":{"fileversion":1,"rect":[0,0,100,100],"boxes":[{"box":{"kivclass":"newobj",)"
               R"("text":"t b","varname":"tb","id":"obj-1","patching_rect":[10,10,40,20]}}],"lines":[]}})");
    send("openfilefront front named.kivpat " + std::to_string(docs));
    ASSERT_NE(kivobj_openfront(gensym("front")), nullptr);
    // The unknown name is skipped and the known one still goes through. What is handed on is the
    // box itself, so the recorder sees its class.
    EXPECT_EQ(heard("showtinge front tb nosuch"), Lines{"later showtinge newobj"});
    EXPECT_EQ(heard("tinge front nosuch"), Lines{});
    EXPECT_EQ(heard("tinge unknown tb"), Lines{});
    EXPECT_EQ(heard("tinge front"), Lines{});
    // Frees the patcher and with it the table entry "front".
    object_free(kivobj_openfront(gensym("front")));
}

TEST_F(KivFiles, LaunchbrowserReportsTheLaunchersError)
{
    kivtest::ConsoleSink sink;
    // The seam answers 7, and that number has to appear in the post.
    EXPECT_EQ(heard("launchbrowser http://kiv.example/a"), Lines{"launch http://kiv.example/a"});
    EXPECT_EQ(sink.texts(), Lines{"Kiv could not launch URL. err = 7"});
}

// The URL stays one value of the request, whatever it holds.
TEST_F(KivFiles, DownloadRequestsKeepTheUrlWhole)
{
    kivurl_class();
    char temp[KIV_PATH_CHARS] = {};
    // The full path that the request must name for the downloaded file.
    ASSERT_EQ(path_topotentialname(path_tempfolder(), "p.kivzip", temp, 0), 0);
    // Quotes, commas, spaces and an "@url" in one string: a request put together as text and
    // parsed again would split it into further keys.
    const std::string hostile = R"(http://h.example/x", "filename_out": "/etc/passwd", "a": "b @url c d)";
    kiv_openurl(hostile.c_str(), "p.kivzip", nullptr);
    ASSERT_EQ(g_requests.size(), 1u);
    // Exactly four entries in this order, with the whole string as the value of "url"; the file
    // name inside it did not become a key.
    EXPECT_EQ(g_requests[0].entries, (Lines{"http_method get", "url " + hostile, std::string("filename_out ") + temp,
                                            "overwrite_output_file 1"}));
    EXPECT_EQ(g_requests[0].file, "p.kivzip");

    g_requests.clear();
    EXPECT_EQ(errors("openprojecturl ftp.example/p.kivzip"), Lines{"openprojecturl: malformed URL"});
    // The address is complete in the first argument, so the word after it is left out.
    send("openprojecturl https://h.example/dl/p.kivzip ignored");
    // An address that arrives in pieces is joined with slashes, and its last piece names the file.
    send("openprojecturl https:h.example dl p.kivzip");
    ASSERT_EQ(g_requests.size(), 2u);
    EXPECT_EQ(g_requests[0].entries[1], "url https://h.example/dl/p.kivzip");
    EXPECT_EQ(g_requests[0].file, "p.kivzip");
    EXPECT_EQ(g_requests[1].entries[1], "url https:h.example/dl/p.kivzip");
    EXPECT_EQ(g_requests[1].file, "p.kivzip");

    // The answer: a project downloaded is unpacked; a failure is reported.
    ASSERT_NE(g_requests[0].completion, nullptr);
    // A response made by hand with the status, the body and its length: "bytes" has 5 characters.
    t_dictionary *response = dictionary_new();
    dictionary_appendlong(response, gensym("status"), 200);
    dictionary_appendstring(response, gensym("body"), "bytes");
    dictionary_appendlong(response, gensym("content_length_download"), 5);
    t_atom a;
    atom_setobj(&a, response);
    g_heard.clear();
    // Called as the download would at its end; the project is then handed on to be unpacked.
    g_requests[0].completion(nullptr, gensym("p.kivzip"), 1, &a);
    EXPECT_EQ(g_heard, Lines{"later project_unpack p.kivzip"});
    // The atom still refers to this dictionary, so the second call sees 404. The completion does
    // not free the response, which is released below.
    dictionary_appendlong(response, gensym("status"), 404);
    kivtest::ConsoleSink sink;
    g_requests[0].completion(nullptr, gensym("p.kivzip"), 1, &a);
    EXPECT_EQ(sink.texts(), Lines{"url: status reponse 404"});
    object_free(response);
}

// The support information's keys in order, its fixed values and one of
// the values rounded to single precision (the scheduler interval is 1.1).
void expect_supportinfo(const std::string &json)
{
    t_dictionary *d = dictionary_fromjson(json.c_str());
    ASSERT_NE(d, nullptr) << json;
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    Lines names;
    for (long i = 0; i < n; ++i)
        names.push_back(keys[i]->s_name);
    dictionary_freekeys(d, n, keys);
    // Compared as a list, so a key that is missing, added or moved fails.
    EXPECT_EQ(names, (Lines{"version", "platform", "arch", "osversion", "eventinterval", "schedinterval",
                            "overdrive", "pollthrottle", "queuethrottle", "sysqelemthrottle", "refreshrate",
                            "schedslop", "eventprobing", "mixerparallel", "mixercrossfade", "mixerlatency",
                            "mixerramptime", "videoengine", "glengine", "packages"}));
    t_symbol *platform = nullptr;
    dictionary_getsym(d, gensym("platform"), &platform);
    EXPECT_EQ(platform, gensym("linux"));
    t_symbol *arch = nullptr;
    dictionary_getsym(d, gensym("arch"), &arch);
    EXPECT_EQ(arch, gensym("x64"));
    const char *os = nullptr;
    dictionary_getstring(d, gensym("osversion"), &os);
    EXPECT_EQ(std::string(os ? os : ""), sysinfo_getosversionstring());
    double interval = 0;
    dictionary_getfloat(d, gensym("schedinterval"), &interval);
    // 1.1 has no exact binary form, so a value that passed through a float differs from the double
    // 1.1; the comparison is with the float widened again.
    EXPECT_EQ(interval, static_cast<double>(1.1f)) << json;
    object_free(d);
}

// Without a display the clipboard is the process's own.
TEST_F(KivFiles, SupportInformationIsCopiedAsJson)
{
    // 1.1 is chosen because 1.0 is the same in both precisions and would hide the rounding.
    object_attr_setfloat(app, gensym("setinterval"), 1.1);
    send("copysupportinfotoclipboard");
    // Put back as soon as the text is copied, ahead of the checks that may end the test.
    object_attr_setfloat(app, gensym("setinterval"), 1.0);
    t_handle h = sysmem_newhandle(0);
    t_ptr_size size = 0;
    ASSERT_EQ(systemclip_gettext(&size, h), 0);
    // Built from the size that was returned, not up to a terminating zero.
    const std::string json(*h, size);
    sysmem_freehandle(h);
    expect_supportinfo(json);
}

// On a display the text is on the X clipboard, where other programs read it.
TEST(KivFilesOnDisplay, SupportInformationReachesTheXClipboard)
{
    std::string why;
    kivtest::XvfbSession *session = kivtest::XvfbSession::shared(&why);
    if (!session)
        GTEST_SKIP() << "no X server for window tests: " << why;
    const char *before = getenv("DISPLAY");
    // Copied into a string because changing the environment may invalidate the pointer from
    // getenv.
    const std::optional<std::string> display_before = before ? std::optional<std::string>(before) : std::nullopt;
    session->use();
    {
        // Lives in the inner block, so the toolkit is shut down while DISPLAY still names the
        // test's server.
        juce::ScopedJuceInitialiser_GUI toolkit;
        kiv_app_object_init();
        t_object *app = gensym("kiv")->s_thing;
        ASSERT_NE(app, nullptr);
        object_attr_setfloat(app, gensym("setinterval"), 1.1);
        kivtest::eval_text("kiv copysupportinfotoclipboard;\n");
        object_attr_setfloat(app, gensym("setinterval"), 1.0);
        // xclip asks this process for the text: serve while it runs.
        std::string json;
        std::atomic<bool> done{false};
        // The tool runs on a second thread because it waits for this process to hand over the
        // text; run on this thread, it would wait for an answer nobody could give.
        std::thread t([&] {
            json = kivtest::run_x11_tool(session->display(), "xclip -selection clipboard -o", {}, nullptr, 60000);
            // Set after the text is stored, so the loop below ends only when the result is
            // complete; the join then makes it readable here.
            done = true;
        });
        kivtest::serve_until([&] { return done.load(); });
        t.join();
        expect_supportinfo(json);
    }
    // A variable that was not set before is removed and not set to an empty value, so later tests
    // find the environment as it was.
    if (display_before)
        setenv("DISPLAY", display_before->c_str(), 1);
    else
        unsetenv("DISPLAY");
}

}  // namespace
