// A patcher's file identity: its name, file path, folder and path id, the
// watcher that reports changes on disk, and the file path its subpatchers
// save under.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/host.h"
#include "kiv/jpatcherfile.h"
#include "kiv/path.h"
#include "kiv/registry.h"
#include "kiv/systimer.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/temp_tree.h"

using namespace kivtest;

namespace {

// The holder of a patcher loaded from a file counts its reloads.
struct Holder {
    t_object ob;
    long pupdates;
};

void holder_pupdate(Holder *x, t_object *, t_object *) { x->pupdates++; }

t_kivclass *holder_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Holder>::make<nullptr, nullptr>("jpatcherfile_holder");
        b.addmethod<holder_pupdate, A_CANT>("pupdate");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

bool heard(TestView *v, const char *msg, const char *what)
{
    for (const ViewCall &c : *v->calls)
        if (c.msg == msg && c.what == what)
            return true;
    return false;
}

class FileIdentity : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree_.ok());
        tree_.write("song.kivpat", "{}");
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(tree_.root().c_str(), &folder_, name), 0);
        ASSERT_LT(folder_, 0);
    }
    TempTree tree_{"kivfileid"};
    short folder_ = 0;
};

}  // namespace

TEST_F(FileIdentity, NameFilePathFolderAndVolume)
{
    Patcher p;
    auto *view = static_cast<TestView *>(object_alloc(view_class()));
    view->calls = new std::vector<ViewCall>;
    jpatcher_linkview(p, &view->ob);
    EXPECT_EQ(attr_text(p, "filepath"), "");
    object_method(p, gensym("filename"), const_cast<char *>("song.kivpat"),
                  reinterpret_cast<void *>(static_cast<t_ptr_int>(folder_)));
    EXPECT_EQ(attr_text(p, "filename"), "song.kivpat");
    EXPECT_EQ(attr_text(p, "name"), "song");
    EXPECT_EQ(attr_text(p, "filepath"), "Linux:" + tree_.path("song.kivpat"));
    EXPECT_EQ(jpatcher_getfilepath(p), gensym(("Linux:" + tree_.path("song.kivpat")).c_str()));
    EXPECT_EQ(object_attr_getlong(p, gensym("vol")), folder_);
    EXPECT_EQ(attr_text(p, "pathname").rfind("Linux:" + tree_.root(), 0), 0u) << attr_text(p, "pathname");
    EXPECT_TRUE(heard(view, "patchernotify", "filepath"));
    EXPECT_TRUE(heard(view, "patchernotify", "title"));
    jpatcher_unlinkview(p, &view->ob);
    object_free(view);
    // A subpatcher without a file of its own saves under its patcher's.
    t_object *box = objectbox(p, "p inner");
    ASSERT_NE(box, nullptr);
    t_object *sub = jbox_get_object(box);
    EXPECT_EQ(attr_text(sub, "filepath"), "");
    EXPECT_EQ(attr_text(sub, "savefilepath"), attr_text(p, "filepath"));
    // Long names are cut to 511 characters.
    std::string longname(600, 'n');
    jpatcher_filename(p, (longname + ".kivpat").c_str(), folder_);
    EXPECT_EQ(attr_text(p, "filename"), longname.substr(0, 511));
}

TEST_F(FileIdentity, AFolderFileIsWatched)
{
    Patcher p;
    auto *holder = static_cast<Holder *>(object_alloc(holder_class()));
    object_method(p, gensym("setassoc"), holder);
    auto *client = static_cast<TestView *>(object_alloc(view_class()));
    client->calls = new std::vector<ViewCall>;
    object_attach_byptr_register(client, p, gensym("nobox"));
    jpatcher_filename(p, "song.kivpat", folder_);
    // The watcher's report comes through a clock; the check is about what
    // arrived, the guard only against a hang.
    systimer_start(0);
    tree_.write("song.kivpat", "{\"changed\": 1}");
    for (int i = 0; i < 100 && !heard(client, "notify", "pupdate"); ++i)
        kiv_host_serve(100);
    systimer_stop();
    EXPECT_GE(holder->pupdates, 1) << "the holder reloads the patcher";
    EXPECT_TRUE(heard(client, "notify", "pupdate")) << "the change on disk was not reported";
    object_detach_byptr(client, p);
    object_method(p, gensym("setassoc"), nullptr);
    p.free();
    object_free(client);
    object_free(holder);
}
