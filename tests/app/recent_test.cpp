// Recent items and the workspace: the recent lists stay empty and send
// nothing; the workspace keeps per-client data under cut keys, counts
// restores, and keeps a copy of its data while a quit might happen.
#include <gtest/gtest.h>

#include <string>

#include "shell/files/recent.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "tests/support/objects.h"

namespace {

long &received()
{
    static long n = 0;
    return n;
}
void receive_anything(t_object *, t_symbol *, long, t_atom *) { ++received(); }

TEST(Recent, ListsAreEmptyAndSendNothing)
{
    long count = 5;
    t_atom *atoms = reinterpret_cast<t_atom *>(&count);
    recent_getlist(&count, &atoms);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(atoms, nullptr);
    recent_project_getlist(&count, &atoms);
    EXPECT_EQ(count, 0);
    EXPECT_NE(recent_initializing(), 0);
    EXPECT_EQ(recent_add(const_cast<char *>("a.kivpat"), 0, 0, 0), 0);

    t_object *app = gensym("kiv")->s_thing;
    ASSERT_NE(app, nullptr);
    t_kivclass *c = kivtest::nobox_class("recent_receiver", sizeof(t_object));
    classbuild<t_object>(c).addmethod<receive_anything>("anything");
    t_object *receiver = static_cast<t_object *>(object_alloc(c));
    gensym("recent_receiver_bound")->s_thing = receiver;
    t_atom a[3];
    atom_setsym(a, gensym("recent_receiver_bound"));
    typedmess(app, gensym("sendrecentlist"), 1, a);
    atom_setsym(a, gensym("nobody_bound_here"));
    typedmess(app, gensym("sendrecentprojectlist"), 1, a);
    atom_setsym(a, gensym("JSON"));
    atom_setsym(a + 1, gensym("/nowhere/a.kivpat"));
    atom_setlong(a + 2, 0);
    EXPECT_EQ(object_method_typed(app, gensym("recentfile"), 3, a, nullptr), 0);
    EXPECT_EQ(received(), 0);
    gensym("recent_receiver_bound")->s_thing = nullptr;
    object_free(receiver);
}

TEST(Workspace, KeepsClientDataUnderCutKeys)
{
    t_kivworkspace *w = kivworkspace_getglobal();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(kivworkspace_getglobal(), w);
    t_dictionary *out = reinterpret_cast<t_dictionary *>(w);
    EXPECT_NE(kivworkspace_getdata(w, "never stored", &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(kivworkspace_getdata(w, "x", nullptr), -1);

    // Names that differ only after the key's 127 characters share an entry.
    std::string longname(200, 'n');
    std::string other = longname + "other";
    t_dictionary *first = dictionary_new();
    t_dictionary *second = dictionary_new();
    ASSERT_EQ(kivworkspace_adddata(w, longname.c_str(), first), 0);
    ASSERT_EQ(kivworkspace_getdata(w, other.c_str(), &out), 0);
    EXPECT_EQ(out, first);
    ASSERT_EQ(kivworkspace_adddata(w, "view", second), 0);
    ASSERT_EQ(kivworkspace_getdata(w, "view", &out), 0);
    EXPECT_EQ(out, second);
    kivworkspace_removedata(w, "view");
    EXPECT_NE(kivworkspace_getdata(w, "view", &out), 0);

    // A quit that might happen keeps a copy of the data until it happens
    // or is cancelled.
    kivworkspace_notifymightquit(w);
    EXPECT_EQ(kivworkspace_mightquit(w), 1);
    kivworkspace_notifyquitcancelled(w);
    EXPECT_EQ(kivworkspace_mightquit(w), 0);
    EXPECT_EQ(kivworkspace_hasclient(w, reinterpret_cast<t_object *>(w)), 0);
}

TEST(Workspace, CountsRestores)
{
    t_kivworkspace *w = kivworkspace_getglobal();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(kivworkspace_inside_restore(w, nullptr), 0);
    kivworkspace_set_inside_restore(w, 1);
    kivworkspace_set_inside_restore(w, 1);
    kivworkspace_set_inside_restore(w, 0);
    char flag = 7;
    EXPECT_EQ(kivworkspace_inside_restore(w, &flag), 1);
    EXPECT_EQ(flag, 0);
    kivworkspace_set_inside_restore(w, 0);
    EXPECT_EQ(kivworkspace_inside_restore(w, nullptr), 0);
    // The quit task frees it; a later use makes a new one.
    kivworkspace_shutdown();
    EXPECT_NE(kivworkspace_getglobal(), nullptr);
}

}  // namespace
