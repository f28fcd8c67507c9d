// A patcher following its file to another folder of the search path, help
// names, file names and paths as answered, and the file tools without
// their windows and dialogs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kernel/services/interfaces.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherfile.h"
#include "kiv/jpatcherservices.h"
#include "kiv/loader.h"
#include "kiv/path.h"
#include "tests/support/console_sink.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/temp_tree.h"

using namespace kivtest;

namespace {

// Stands in for the object a patcher is associated with through "setassoc". The log belongs to the
// test body, so it must live until the holder has heard its last "pupdate".
struct Holder {
    t_object ob;
    std::vector<std::string> *log;
};

void holder_pupdate(Holder *x, t_object *, t_object *) { x->log->push_back("pupdate"); }

t_kivclass *holder_class()
{
    // The static makes the registration happen once, however often a holder is asked for.
    static t_kivclass *c = [] {
        auto b = classbuild<Holder>::make<nullptr, nullptr>("testholder");
        b.addmethod<holder_pupdate, A_CANT>("pupdate");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

// The id of the folder itself: the pathname names a folder, so only the path is used and the name
// part is dropped.
short folder_of(const std::string &pathname)
{
    short path = 0;
    char name[KIV_PATH_CHARS];
    EXPECT_EQ(path_frompathname(pathname.c_str(), &path, name), 0) << pathname;
    return path;
}

// The smallest document used here: one patcher with a rectangle and no boxes or cords.
const char *kDocument = R"({"patcher":{"fileversion":1,"rect":[0,0,100,100],"boxes":[],"lines":[]}})";

// The document at the pathname loaded; *folder gets its folder's id.
t_object *load_document(const std::string &pathname, short *folder)
{
    // A failed EXPECT does not end the test, so the load is still tried and callers check the
    // returned pointer before they use it.
    char filename[KIV_PATH_CHARS] = {};
    EXPECT_EQ(path_frompathname(pathname.c_str(), folder, filename), 0) << pathname;
    return fileload(filename, *folder);
}

TEST(FollowingFiles, AMovedFileIsFollowedAndHeard)
{
    TempTree tree{"kivfollow"};
    tree.make("a");
    tree.make("b");
    std::string first = tree.write("a/moved.kivpat", kDocument);
    short a = 0;
    t_object *p = load_document(first, &a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_attr_getlong(p, gensym("vol")), a);
    std::vector<std::string> log;
    auto *holder = static_cast<Holder *>(object_alloc(holder_class()));
    // Set before "setassoc" hands the holder over, since holder_pupdate follows this pointer
    // without a check.
    holder->log = &log;
    object_method(p, gensym("setassoc"), holder);

    // The file moves behind the patcher's back: it still answers folder a until "updatepathids"
    // makes it look again.
    ASSERT_EQ(std::rename(first.c_str(), tree.path("b/moved.kivpat").c_str()), 0);
    short b = folder_of(tree.path("b"));
    // Both folders on the search path, searched folder by folder (no
    // fast path cache in this program).
    path_addpath(a, 0, 0);
    path_addpath(b, 0, 0);
    // The flag is a global shared with the other tests in the program, so its old value is kept
    // and put back at the end.
    char slow = g_kiv_use_slow_but_complete_searching;
    g_kiv_use_slow_but_complete_searching = 1;
    // Folder a comes first on the search path but no longer holds the file, so the search goes on
    // to b and "vol" changes from a to b.
    object_method_typed(p, gensym("updatepathids"), 0, nullptr, nullptr);
    EXPECT_EQ(object_attr_getlong(p, gensym("vol")), b);
    EXPECT_EQ(std::string(jpatcher_getfilepath(p)->s_name), "Linux:" + tree.path("b/moved.kivpat"));
    EXPECT_TRUE(log.empty()) << "heard later, on the main thread's queue";
    kiv_host_serve(-1);
    EXPECT_EQ(log, std::vector<std::string>{"pupdate"});

    // Found where it is: nothing more to hear.
    object_method_typed(p, gensym("updatepathids"), 0, nullptr, nullptr);
    // The queue is served before counting. A second "pupdate" would only be waiting there, and the
    // count would stay at 1 whether or not one had been sent.
    kiv_host_serve(-1);
    EXPECT_EQ(log.size(), 1u);

    // The patcher lets go of the holder first, so that freeing the patcher cannot reach it and the
    // holder can then be freed on its own.
    object_method(p, gensym("setassoc"), nullptr);
    object_free(p);
    object_free(holder);
    g_kiv_use_slow_but_complete_searching = slow;
    path_removepath(a);
    path_removepath(b);
}

TEST(FollowingFiles, NamesAndHelpNames)
{
    adder_class("testadd");
    Patcher top;
    // With no file yet, the title is what the patcher answers as its file name.
    object_method(top, gensym("settitle"), gensym("Untitled"));
    EXPECT_EQ(attr_text(top, "filename"), "Untitled");
    t_object *sub = jbox_get_object(objectbox(top, "p nohelphere"));
    ASSERT_NE(sub, nullptr);
    jpatcher_filename(top, "parent.kivpat", -1);
    // The subpatcher has no file of its own, so it takes the new path of its parent. Both are
    // symbols, so equal text means the same pointer.
    EXPECT_EQ(object_attr_getsym(sub, gensym("savefilepath")), object_attr_getsym(top, gensym("filepath")));
    char help[512] = {};
    object_method(sub, gensym("helpname"), help);
    // The box was typed as "p nohelphere", yet a patcher in a box answers the general name and not
    // its own.
    EXPECT_STREQ(help, "patcher");
    // A patcher in no box: its name string.
    object_method(top, gensym("helpname"), help);
    // "parent.kivpat" without its extension.
    EXPECT_STREQ(help, "parent");
}

// The application's recent files, as the patcher services reach them.
class RecentFiles final : public kivpatcher_interface {
public:
    std::vector<std::string> added;
    // The interface is abstract, so every method needs a body. Only recent_add does anything; the
    // others answer null, 0 or nothing.
    t_object *jmouse_getobject() override { return nullptr; }
    void jboxgroup_restorefromdictionary(t_object *, _dictionary *) override {}
    void jboxgroup_appendtodictionary(t_object *, _dictionary *) override {}
    t_kiv_err jbox_invalidate_layer(t_object *, t_object *, t_symbol *) override { return 0; }
    void fillspec_getfillcolor_atposition(_fillspec *, double, _jrgba *) override {}
    void appbuilder_logfile_forstandalonecopy(char *, short, unsigned) override {}
    t_object *packages_getserverpackages() override { return nullptr; }
    t_atom_long snippet_file_to_dbid(const char *, short) override { return 0; }
    void recent_add(char *name, short path, unsigned type, short) override
    {
        // The type is four characters packed into one number, the first in the highest byte:
        // 0x4A534F4E gives 'J', 'S', 'O', 'N'. The fifth char ends the string.
        char text[5] = {static_cast<char>(type >> 24), static_cast<char>(type >> 16), static_cast<char>(type >> 8),
                        static_cast<char>(type), 0};
        added.push_back(std::string(name) + " " + std::to_string(path) + " " + text);
    }
    void jgraphics_path_destroy(t_jpath *) override {}
    void jgraphics_destroy(t_jgraphics *) override {}
};

TEST(FollowingFiles, OpenOriginalLoadsTheFileAgain)
{
    TempTree tree{"kivoriginal"};
    std::string file = tree.write("orig.kivpat", kDocument);
    short folder = 0;
    t_object *p = load_document(file, &folder);
    ASSERT_NE(p, nullptr);
    RecentFiles recent;
    kivpatcher_set_interface(&recent);
    // Cleared first, so that a patcher found here afterwards must have been made by
    // "openoriginal".
    g_kiv_newest = nullptr;
    // The method returns an error code, which object_method hands back as a pointer: code 0
    // arrives as null.
    EXPECT_EQ(object_method(p, gensym("openoriginal")), nullptr);  // 0: opened
    t_object *again = g_kiv_newest;
    ASSERT_NE(again, nullptr);
    // The file is loaded into a second patcher while the first stays open, so both have to be
    // freed.
    EXPECT_NE(again, p);
    EXPECT_EQ(object_attr_getsym(again, gensym("filepath")), object_attr_getsym(p, gensym("filepath")));
    EXPECT_EQ(recent.added, std::vector<std::string>{"orig.kivpat " + std::to_string(folder) + " JSON"});
    object_free(again);
    // Gone from disk: a failure, and nothing joins the recent files.
    ASSERT_EQ(std::remove(file.c_str()), 0);
    ConsoleSink sink;
    EXPECT_EQ(jpatcher_openoriginal(p), -1);
    // Still the single entry from the open that worked.
    EXPECT_EQ(recent.added.size(), 1u);
    // Without a file name there is nothing to open.
    Patcher unsaved;
    EXPECT_EQ(jpatcher_openoriginal(unsaved), -1);
    // The services hold a plain pointer to a local object, so it is taken back before that object
    // goes out of scope.
    kivpatcher_set_interface(nullptr);
    object_free(p);
}

// Counts how often "showproject" passes "vis" on to the project.
struct Project {
    t_object ob;
    long shown;
};

void project_vis(Project *x) { ++x->shown; }

TEST(FollowingFiles, ProjectsOfPatchers)
{
    static t_kivclass *c = [] {
        auto b = classbuild<Project>::make<nullptr, nullptr>("testproject");
        b.addmethod<project_vis>("vis");
        b.registerclass("nobox");
        return b.klass();
    }();
    adder_class("testadd");
    Patcher top;
    t_object *sub = jbox_get_object(objectbox(top, "p inner"));
    ASSERT_NE(sub, nullptr);
    // No project: nothing shown, none given.
    ConsoleSink sink;
    object_method(top, gensym("showproject"));
    EXPECT_EQ(object_method(sub, gensym("getproject")), nullptr);
    EXPECT_TRUE(sink.texts().empty());
    auto *project = static_cast<Project *>(object_alloc(c));
    // Set on the top patcher only, so the answer the subpatcher gives below must come from further
    // up.
    object_attr_setobj(top, gensym("project"), project);
    object_method(top, gensym("showproject"));
    EXPECT_EQ(project->shown, 1);
    // The top patcher's project, asked from below.
    EXPECT_EQ(jpatcher_getproject(sub), &project->ob);
    // Taken off the patcher before the project is freed, or the patcher would keep a pointer to a
    // dead object.
    object_attr_setobj(top, gensym("project"), nullptr);
    object_free(project);
}

TEST(FollowingFiles, FileToolsWithoutWindowsOrDialogsDoNothing)
{
    ConsoleSink sink;
    Patcher top;
    for (const char *msg : {"listfiles", "collectfiles", "openparent", "opentoppatcher"})
        object_method_typed(top, gensym(msg), 0, nullptr, nullptr);
    // Work that a message put off until later runs here, so the check for silence covers that too.
    kiv_host_serve(-1);
    EXPECT_TRUE(sink.texts().empty());
}

}  // namespace
