// A patcher following its file to another folder of the search path, help
// names, file names and paths as answered, and the file tools without
// their windows and dialogs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kernel/host.h"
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

struct Holder {
    t_object ob;
    std::vector<std::string> *log;
};

void holder_pupdate(Holder *x, t_object *, t_object *) { x->log->push_back("pupdate"); }

t_kivclass *holder_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Holder>::make<nullptr, nullptr>("testholder");
        b.addmethod<holder_pupdate, A_CANT>("pupdate");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

short folder_of(const std::string &pathname)
{
    short path = 0;
    char name[KIV_PATH_CHARS];
    EXPECT_EQ(path_frompathname(pathname.c_str(), &path, name), 0) << pathname;
    return path;
}

const char *kDocument = R"({"patcher":{"fileversion":1,"rect":[0,0,100,100],"boxes":[],"lines":[]}})";

TEST(FollowingFiles, AMovedFileIsFollowedAndHeard)
{
    TempTree tree{"kivfollow"};
    tree.make("a");
    tree.make("b");
    std::string first = tree.write("a/moved.kivpat", kDocument);
    char filename[KIV_PATH_CHARS] = {};
    short a = 0;
    ASSERT_EQ(path_frompathname(first.c_str(), &a, filename), 0);
    t_object *p = fileload(filename, a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_attr_getlong(p, gensym("vol")), a);
    std::vector<std::string> log;
    auto *holder = static_cast<Holder *>(object_alloc(holder_class()));
    holder->log = &log;
    object_method(p, gensym("setassoc"), holder);

    ASSERT_EQ(std::rename(first.c_str(), tree.path("b/moved.kivpat").c_str()), 0);
    short b = folder_of(tree.path("b"));
    // Both folders on the search path, searched folder by folder (no
    // fast path cache in this program).
    path_addpath(a, 0, 0);
    path_addpath(b, 0, 0);
    char slow = g_kiv_use_slow_but_complete_searching;
    g_kiv_use_slow_but_complete_searching = 1;
    object_method_typed(p, gensym("updatepathids"), 0, nullptr, nullptr);
    EXPECT_EQ(object_attr_getlong(p, gensym("vol")), b);
    EXPECT_EQ(std::string(jpatcher_getfilepath(p)->s_name), "Linux:" + tree.path("b/moved.kivpat"));
    EXPECT_TRUE(log.empty()) << "heard later, on the main thread's queue";
    kiv_host_serve(-1);
    EXPECT_EQ(log, std::vector<std::string>{"pupdate"});

    // Found where it is: nothing more to hear.
    object_method_typed(p, gensym("updatepathids"), 0, nullptr, nullptr);
    kiv_host_serve(-1);
    EXPECT_EQ(log.size(), 1u);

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
    object_method(top, gensym("settitle"), gensym("Untitled"));
    EXPECT_EQ(attr_text(top, "filename"), "Untitled");
    t_object *sub = jbox_get_object(objectbox(top, "p nohelphere"));
    ASSERT_NE(sub, nullptr);
    jpatcher_filename(top, "parent.kivpat", -1);
    EXPECT_EQ(object_attr_getsym(sub, gensym("savefilepath")), object_attr_getsym(top, gensym("filepath")));
    char help[512] = {};
    object_method(sub, gensym("helpname"), help);
    EXPECT_STREQ(help, "patcher");
    // A patcher in no box: its name string.
    object_method(top, gensym("helpname"), help);
    EXPECT_STREQ(help, "parent");
}

TEST(FollowingFiles, FileToolsWithoutWindowsOrDialogsDoNothing)
{
    ConsoleSink sink;
    Patcher top;
    for (const char *msg : {"listfiles", "collectfiles", "openparent", "opentoppatcher"})
        object_method_typed(top, gensym(msg), 0, nullptr, nullptr);
    kiv_host_serve(-1);
    EXPECT_TRUE(sink.texts().empty());
}

}  // namespace
