// pcontrol in a loaded document: its commands reach only the subpatchers
// joined to its outlet, always after the sending message has returned, and
// a load of a name that is not found opens nothing.
#include <gtest/gtest.h>

#include <string>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/loader.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "tests/support/console_sink.h"
#include "tests/support/temp_tree.h"

namespace {

// A view that records what the patcher asks of its window.
struct RecView {
    t_object ob;
    long closed;
};
void recview_wclose(RecView *v) { ++v->closed; }
t_kivclass *recview_class()
{
    // The static local runs its initializer once, so the class is registered a single time and
    // later calls return the same pointer.
    static t_kivclass *c = [] {
        auto b = classbuild<RecView>::make<nullptr, nullptr>("pcontrol_recview");
        b.addmethod<recview_wclose>("wclose");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

// The extra text is spliced in just before the box's closing braces, so it must begin with its own
// comma, as the embedded patcher in sub does.
std::string box(const std::string &id, const std::string &text, int ins, int outs, const std::string &extra = "")
{
    return "{ \"box\" : { \"id\" : \"" + id + "\", \"kivclass\" : \"newobj\", \"text\" : \"" + text +
           "\", \"numinlets\" : " + std::to_string(ins) + ", \"numoutlets\" : " + std::to_string(outs) +
           ", \"patching_rect\" : [ 20.0, 20.0, 60.0, 22.0 ]" + extra + " } }";
}

std::string line(const std::string &from, const std::string &to)
{
    return "{ \"patchline\" : { \"source\" : [ \"" + from + "\", 0 ], \"destination\" : [ \"" + to +
           "\", 0 ] } }";
}

t_object *box_with(t_object *p, const char *cls)
{
    // Walks p's own boxes in order and returns the first object of the class. Boxes that hold no
    // object are skipped before the class name is asked for.
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        if (t_object *o = jbox_get_object(b); o && object_classname(o) == gensym(cls))
            return o;
    return nullptr;
}

}  // namespace

TEST(Pcontrol, CommandsReachOnlyConnectedSubpatchersAndWaitForTheSender)
{
    kivtest::ConsoleSink console;
    std::string inlet = "{ \"box\" : { \"id\" : \"obj-1\", \"kivclass\" : \"inlet\", \"numinlets\" : 0, "
                        "\"numoutlets\" : 1, \"patching_rect\" : [ 10.0, 10.0, 30.0, 30.0 ] } }";
    std::string sub = ", \"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ " + inlet + " ], \"lines\" : [ ] }";
    // Outlet 0 of pcontrol feeds both the subpatcher and a print, so the command goes down one
    // cord to a patcher and down another to an object that is none.
    std::string text = "{ \"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ " + box("obj-1", "pcontrol", 1, 1) +
                       ", " + box("obj-2", "p sub", 1, 0, sub) + ", " + box("obj-3", "print other", 1, 0) +
                       " ], \"lines\" : [ " + line("obj-1", "obj-2") + ", " + line("obj-1", "obj-3") + " ] } }";
    kivtest::TempTree tree{"pcontrol"};
    std::string full = tree.write("pc.kivpat", text);
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    // Splits the full path into the path id and file name that fileload takes; 0 means success.
    ASSERT_EQ(path_frompathname(full.c_str(), &path, name), 0);
    t_object *p = fileload(name, path);
    ASSERT_NE(p, nullptr);
    t_object *pc = box_with(p, "pcontrol");
    // The box text is "p sub", but the object it holds has the class name jpatcher.
    t_object *inner = box_with(p, "jpatcher");
    ASSERT_NE(pc, nullptr);
    ASSERT_NE(inner, nullptr);
    auto *v = static_cast<RecView *>(object_alloc(recview_class()));
    // With the view linked to the subpatcher, closing that patcher's window shows up as a wclose
    // call that the view can count.
    jpatcher_linkview(inner, &v->ob);
    typedmess(pc, gensym("close"), 0, nullptr);
    // Still 0 here because close is only queued while typedmess runs; kiv_host_serve then carries
    // it out, and the count becomes 1.
    EXPECT_EQ(v->closed, 0);
    kiv_host_serve(-1);
    EXPECT_EQ(v->closed, 1);
    for (const std::string &t : console.texts())
        EXPECT_EQ(t.find("other"), std::string::npos) << t;
    // A name that is not found opens nothing.
    t_atom a;
    atom_setsym(&a, gensym("pcontrol_no_such_file.kivpat"));
    typedmess(pc, gensym("load"), 1, &a);
    // The load is served too before the count is read, otherwise the check would pass without the
    // load having run.
    kiv_host_serve(-1);
    EXPECT_EQ(v->closed, 1);
    // The view is unlinked while the subpatcher still exists, and before the view is freed, so the
    // patcher is not left pointing at freed memory when p goes.
    jpatcher_unlinkview(inner, &v->ob);
    object_free(&v->ob);
    object_free(p);
}
