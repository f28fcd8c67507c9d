// Patcher domains: one graph per patcher and domain, made with the first
// node and freed with the last; the acceptance test and the update refuse
// loops; inlet and outlet arrays; class namespaces.
#include <gtest/gtest.h>

#include <string>

#include "kiv/outlet.h"
#include "kiv/registry.h"
#include "kiv/patcherdomain.h"
#include "patcher/patcherdomain_internal.h"
#include "tests/support/console_sink.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

struct Dom {
    // First member, so that dom() can turn the box's t_object into a Dom.
    t_object ob;
    // Belongs to this object: made in dom_new, given back in dom_free.
    t_multinode *node;
    // Shared with the other nodes of the same patcher and domain, so dom_free hands back only the
    // node and never frees this.
    t_multigraph *graph;
    void *out;
};

t_symbol *domain() { return gensym("kivtest_dom"); }

void *dom_new(t_symbol *s, long, t_atom *)
{
    // Looks the class up by the name the object was made with, which lets one constructor serve
    // both classes built from Dom in these tests.
    auto *x = static_cast<Dom *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (!x)
        return nullptr;
    x->out = outlet_new(x, nullptr);
    // Returns the object's own node and writes the graph it joined through the last argument.
    x->node = patcherdomain_node_new(&x->ob, domain(), 1, 1, &x->graph);
    return x;
}
void dom_free(Dom *x) { patcherdomain_node_free(&x->ob, domain(), x->node); }
// This method and the next two answer the domain code's questions about an object: which domain,
// which node, which graph. They are registered under the patcherdomain_get names in dom_class.
t_symbol *dom_getdomain(Dom *, long, long) { return domain(); }
t_multinode *dom_getmultinode(Dom *x, t_symbol *, long, long) { return x->node; }
t_multigraph *dom_getmultigraph(Dom *x, t_symbol *) { return x->graph; }

void dom_class()
{
    // Each test calls this, but the class can be built only once in a process.
    if (class_getifloaded(sym("box"), sym("kivtest_dom")))
        return;
    auto b = classbuild<Dom>::make<dom_new, dom_free>("kivtest_dom");
    b.addmethod<dom_getdomain, A_CANT>("patcherdomain_getdomain");
    b.addmethod<dom_getmultinode, A_CANT>("patcherdomain_getmultinode");
    b.addmethod<dom_getmultigraph, A_CANT>("patcherdomain_getmultigraph");
    b.registerclass("box");
}

Dom *dom(t_object *box) { return reinterpret_cast<Dom *>(jbox_get_object(box)); }

}  // namespace

TEST(PatcherDomain, OneGraphPerPatcherMadeWithTheFirstNodeAndFreedWithTheLast)
{
    dom_class();
    // Two patchers, since the graph must be shared inside one and kept apart from the other
    // although the domain is the same.
    Patcher p, other;
    t_object *a = objectbox(p, "kivtest_dom");
    t_object *b = objectbox(p, "kivtest_dom");
    t_object *c = objectbox(other, "kivtest_dom");
    ASSERT_TRUE(a && b && c);
    ASSERT_NE(dom(a)->graph, nullptr);
    EXPECT_EQ(dom(a)->graph, dom(b)->graph);
    EXPECT_NE(dom(a)->graph, dom(c)->graph);
    EXPECT_EQ(patcherdomain_graph(jbox_get_object(a), domain()), dom(a)->graph);

    // The graph is registered under the patcher's address used as a name space, next to the
    // domain's name. Looking it up there shows whether it exists without reading the boxes that
    // are freed below.
    auto *ns = reinterpret_cast<t_symbol *>(p.get());
    // The node of b still holds the graph, so it must outlive a.
    object_free(a);
    EXPECT_NE(object_findregistered(ns, domain()), nullptr);
    object_free(b);
    EXPECT_EQ(object_findregistered(ns, domain()), nullptr);
    EXPECT_NE(patcherdomain_graph(jbox_get_object(c), domain()), nullptr) << "the other patcher's stays";
    // The last node of p went: a new one makes a fresh graph there.
    t_object *d = objectbox(p, "kivtest_dom");
    ASSERT_NE(d, nullptr);
    EXPECT_NE(dom(d)->graph, nullptr);
    // A size of 1 shows that the new graph starts with d's node alone and carries nothing over
    // from a and b.
    EXPECT_EQ(linklist_getsize(dom(d)->graph->g_nodes), 1);
}

TEST(PatcherDomain, ALoopIsRefusedByTheAcceptTestAndByTheUpdate)
{
    dom_class();
    Patcher p;
    t_object *a = objectbox(p, "kivtest_dom", 10, 10);
    t_object *b = objectbox(p, "kivtest_dom", 10, 100);
    ASSERT_TRUE(a && b);
    t_object *oa = jbox_get_object(a), *ob_ = jbox_get_object(b);
    EXPECT_EQ(patcherdomain_simple_connectionaccept(oa, ob_, 0, 0), 1);
    // This makes the patch cord only. Dom registers no method for patch line changes, so the test
    // passes the change on to the domain itself in the next call.
    t_object *cord = connect(p, a, 0, b, 0);
    ASSERT_NE(cord, nullptr);
    EXPECT_EQ(patcherdomain_simple_patchlineupdate(oa, cord, PATCHERDOMAIN_CONNECTED, oa, 0, ob_, 0), 0);
    // With a feeding b on record, a cord from b to a would close a circle. An object connected to
    // itself is refused as well, without any cord.
    EXPECT_EQ(patcherdomain_simple_connectionaccept(ob_, oa, 0, 0), 0);
    EXPECT_EQ(patcherdomain_simple_connectionaccept(oa, oa, 0, 0), 0);

    ConsoleSink console;
    // The accept test is skipped here, so the update has to find the loop itself: it returns
    // nonzero, posts one error and leaves b's node without an output.
    EXPECT_NE(patcherdomain_simple_patchlineupdate(ob_, nullptr, PATCHERDOMAIN_CONNECTED, ob_, 0, oa, 0), 0);
    EXPECT_EQ(console.texts(),
              std::vector<std::string>{"infinite loop connecting outlet 0 to (kivtest_dom) inlet 0"});
    EXPECT_EQ(dom(b)->node->n_connectedoutputs, 0);
    // Not the source: nothing.
    EXPECT_EQ(patcherdomain_simple_patchlineupdate(ob_, cord, PATCHERDOMAIN_DISCONNECTED, oa, 0, ob_, 0), 0);
    // The update above was called for b, which is the receiving end, so the connection stays
    // counted until a, the source, is told.
    EXPECT_EQ(dom(a)->node->n_connectedoutputs, 1);
    EXPECT_EQ(patcherdomain_simple_patchlineupdate(oa, cord, PATCHERDOMAIN_DISCONNECTED, oa, 0, ob_, 0), 0);
    EXPECT_EQ(dom(a)->node->n_connectedoutputs, 0);
}

TEST(PatcherDomain, InletAndOutletArrays)
{
    dom_class();
    Patcher p;
    t_object *box = objectbox(p, "kivtest_dom");
    ASSERT_NE(box, nullptr);
    t_object *x = jbox_get_object(box);
    // The class makes an outlet of its own in dom_new, so later counts are taken relative to this
    // one.
    const long before = outlet_count(x);

    void **outs = nullptr;
    // The new outlets go to the left of the one the class already has, which is why entry i is
    // also outlet i. The array has one more entry, a null that ends it.
    patcherdomain_makeoutlets(x, 3, &outs, "signal");
    ASSERT_NE(outs, nullptr);
    for (long i = 0; i < 3; ++i)
        EXPECT_EQ(outs[i], outlet_nth(x, i)) << "entry " << i << " is outlet " << i << " from the left";
    EXPECT_EQ(outs[3], nullptr);
    void *left = outs[0];
    // The numbers are the new size and the old one. Shrinking keeps the leftmost outlet, and the
    // array is passed by address because the call may replace it.
    patcherdomain_outlets_resize(x, 1, &outs, 3, nullptr);
    ASSERT_NE(outs, nullptr);
    EXPECT_EQ(outs[0], left);
    EXPECT_EQ(outlet_count(x), before + 1);
    patcherdomain_outlets_resize(x, 2, &outs, 1, "signal");
    EXPECT_EQ(outlet_count(x), before + 2);
    // Growing adds on the far right. The order is now the kept outlet, the class's own, then the
    // new one, so with one outlet before, entry 1 of the array is outlet 2.
    EXPECT_EQ(outs[1], outlet_nth(x, before + 1));
    // Size zero leaves no array at all, not one with just the ending null.
    patcherdomain_outlets_resize(x, 0, &outs, 2, nullptr);
    EXPECT_EQ(outs, nullptr);
    EXPECT_EQ(outlet_count(x), before);
    patcherdomain_makeoutlets(x, 0, &outs, nullptr);
    EXPECT_EQ(outs, nullptr);

    void **ins = nullptr;
    long where = -1;
    // The class's own leftmost inlet counts as the first, so asking for 1 needs no array and
    // asking for 3 gives two entries and the ending null.
    patcherdomain_makeinlets(x, 1, &ins, &where);
    EXPECT_EQ(ins, nullptr);
    patcherdomain_makeinlets(x, 3, &ins, &where);
    ASSERT_NE(ins, nullptr);
    EXPECT_NE(ins[0], nullptr);
    EXPECT_NE(ins[1], nullptr);
    EXPECT_EQ(ins[2], nullptr);
    // The class has its own leftmost inlet: 4 is 3 here, one appended.
    patcherdomain_inlets_resize(x, 4, &ins, 3);
    ASSERT_NE(ins, nullptr);
    EXPECT_NE(ins[2], nullptr);
    EXPECT_EQ(ins[3], nullptr);
    // From 4 inlets to 2 leaves one entry, again because the leftmost has none.
    patcherdomain_inlets_resize(x, 2, &ins, 4);
    EXPECT_NE(ins[0], nullptr);
    EXPECT_EQ(ins[1], nullptr);
    patcherdomain_freeinlets(x, ins);
}

TEST(PatcherDomain, ClassNamespacesGetObjectBoxesAndRegisterNoBoxClasses)
{
    t_kivclass *newobj = patcherdomain_namespace_init(gensym("kivtest.ns"), nullptr);
    ASSERT_NE(newobj, nullptr);
    EXPECT_EQ(patcherdomain_namespace_init(gensym("kivtest.ns"), nullptr), newobj) << "copied once";

    if (class_getifloaded(gensym("kivtest.ns"), gensym("kivtest_nsobj")))
        GTEST_SKIP() << "registered by an earlier run in this process";
    auto b = classbuild<Dom>::make<dom_new, dom_free>("kivtest_nsobj");
    t_kivclass *c = b.klass();
    // Set before registering, so that the last check shows the flag is still on the class when the
    // call returns.
    c->c_flags |= KIV_CLASS_FLAG_BOX;
    EXPECT_EQ(patcherdomain_class_register(gensym("kivtest.ns"), c), 0);
    EXPECT_EQ(class_getifloaded(gensym("kivtest.ns"), gensym("kivtest_nsobj")), c);
    EXPECT_TRUE(c->c_flags & KIV_CLASS_FLAG_BOX) << "set again after";
}
