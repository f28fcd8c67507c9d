// Patcher domains: plug-in classes whose objects form a dependency graph of
// their own inside a patcher, one graph per patcher and domain, registered
// with the patcher as the name space so every object of the domain in that
// patcher finds the same one. Nothing in the program calls these; plug-ins
// do, from their own methods. Main thread.
#include "patcher/patcherdomain_internal.h"

#include <algorithm>

#include "kernel/base/kiv_assert.h"
#include "kiv/class.h"
#include "kiv/classfactory.h"
#include "kiv/inlet.h"
#include "kiv/jpatchline.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// object_method takes its extra arguments as untyped pointers, so a long is widened to pointer
// size first; where long is 32 bits, a bare cast would not give a full machine word.
void *word(long n) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(n)); }

// The result is the patcher object itself under a symbol's type: good as a registry key, but never
// to be read as a symbol. Null when neither the lookup nor the "#P" binding yields a patcher.
t_symbol *patcher_namespace(t_object *x)
{
    t_object *patcher = nullptr;
    if (!x)
        return nullptr;
    // An object being made has no "#P" of its own yet: the patcher making
    // it is the one bound to the name meanwhile.
    if (object_obex_lookup(x, gensym("#P"), &patcher) != 0 || !patcher)
        patcher = gensym("#P")->s_thing;
    if (!patcher)
        return nullptr;
    // The registry keys name spaces by pointer: the patcher object serves.
    return reinterpret_cast<t_symbol *>(patcher);
}

// The 1 names the outlet side, as in node_behind.
t_symbol *outlet_domain(t_object *src, long outlet)
{
    return static_cast<t_symbol *>(object_method(src, gensym("patcherdomain_getdomain"), word(1), word(outlet)));
}

// Side 1 means an outlet of the source and side 0 an inlet of the destination; number counts
// within that side.
t_multinode *node_behind(t_object *x, t_symbol *domain, long side, long number)
{
    return static_cast<t_multinode *>(
        object_method(x, gensym("patcherdomain_getmultinode"), domain, word(side), word(number)));
}

// A re-sort of the outlet's edges into firing order, when it has several.
void sort_outlet(t_multinode *src, long outlet)
{
    // The outlet number comes from the caller and indexes n_outputs, so it is checked against the
    // node's own count first.
    if (outlet < 0 || outlet >= src->n_numoutputs || !src->n_outputs[outlet])
        return;
    if (linklist_getsize(src->n_outputs[outlet]) > 1)
        linklist_sort(src->n_outputs[outlet], reinterpret_cast<t_cmpfn>(&patcherdomain_patchline_cmpfn));
}

// Returns 0 once the edge is in, -1 when refused here, or the error of multigraph_connect.
long connect_nodes(t_object *x, t_multigraph *g, t_multinode *a, long outlet, t_multinode *b, t_object *dst,
                   long inlet, t_object *patchline)
{
    if (inlet == 0 && b->n_numinputs == 0)
        return -1;
    // The patchline travels as the edge's data, because patcherdomain_patchline_cmpfn later reads
    // the cord's end point from it.
    long err = multigraph_connect(g, a, outlet, b, inlet, patchline, MULTIGRAPH_DATA_KEEP);
    if (err) {
        object_error(x, "infinite loop connecting outlet %ld to (%s) inlet %ld", outlet,
                     object_classname(dst)->s_name, inlet);
        return err;
    }
    // The sort has to follow the connect, so that the new edge takes its place in the firing order
    // too.
    sort_outlet(a, outlet);
    return 0;
}

// One zeroed entry more than asked for: three proxies get four slots, and the last stays null as
// the end mark that patcherdomain_freeinlets stops at.
void **array_new(long entries)
{
    return reinterpret_cast<void **>(sysmem_newptrclear(static_cast<t_ptr_size>(entries + 1) * sizeof(void *)));
}

// A new array of count entries: the first ones of the old array, then one
// made for each index beyond the old count.
template <typename Make>
void **array_resized(void **old, long count, long oldcount, Make make)
{
    // The old array is neither changed nor freed here, so on a failed allocation the caller can
    // return with everything as it was. Going from 2 to 4 copies entries 0 and 1 and makes 2 and
    // 3; going from 4 to 2 copies two, makes none, and leaves deleting the surplus to the caller.
    void **fresh = array_new(count);
    if (!fresh)
        return nullptr;
    for (long i = 0; i < std::min(count, oldcount) && old; ++i)
        fresh[i] = old[i];
    for (long i = oldcount; i < count; ++i)
        fresh[i] = make(i);
    return fresh;
}

}  // namespace

// Only looks up; patcherdomain_node_new is what creates a graph.
t_multigraph *patcherdomain_graph(t_object *x, t_symbol *domain)
{
    t_symbol *ns = patcher_namespace(x);
    return ns && domain ? static_cast<t_multigraph *>(object_findregistered(ns, domain)) : nullptr;
}

// A yes-or-no answer, not a three-way one: an end at (200, 50) against (100, 50) gives 1, (100,
// 80) against (100, 50) gives 1, and equal ends give 0 both ways.
long patcherdomain_patchline_cmpfn(t_multiedge *a, t_multiedge *b)
{
    double ax = 0, ay = 0, bx = 0, by = 0;
    if (!a || !b || !a->e_data || !b->e_data)
        return 0;
    jpatchline_get_endpoint(static_cast<t_object *>(a->e_data), &ax, &ay);
    jpatchline_get_endpoint(static_cast<t_object *>(b->e_data), &bx, &by);
    return ax > bx || (ax == bx && ay > by) ? 1 : 0;
}

extern "C" t_multinode *patcherdomain_node_new(t_object *x, t_symbol *domain, long inputs, long outputs,
                                               t_multigraph **graph) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Cleared before anything can fail, so an early return leaves the caller a null graph, not an
    // old pointer.
    if (graph)
        *graph = nullptr;
    t_multinode *node = multinode_new(inputs, outputs, x, MULTIGRAPH_DATA_KEEP);
    if (!node)
        return nullptr;
    t_symbol *ns = patcher_namespace(x);
    t_multigraph *g = patcherdomain_graph(x, domain);
    // The first node of a domain in a patcher brings the graph into being; later ones find it
    // registered.
    if (!g && ns && domain) {
        g = multigraph_new(ns, 0);
        // Registering may hand back a different pointer from the one passed in, so the returned
        // one is used from here on.
        if (g)
            g = static_cast<t_multigraph *>(object_register(ns, domain, g));
    }
    if (g)
        multigraph_add(g, node);
    if (graph)
        *graph = g;
    // The node is returned even when no graph could be found or made; the caller sees that case as
    // a null graph.
    return node;
}

extern "C" long patcherdomain_node_free(t_object *x, t_symbol *domain, t_multinode *node) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!node)
        return 0;
    // The graph is looked up afresh, so x must still lead to its patcher when this is called.
    if (t_multigraph *g = patcherdomain_graph(x, domain)) {
        multigraph_remove(g, node);
        // The last node takes the graph with it. Unregistering comes before freeing so that no
        // lookup can find a freed graph; the next node made starts a new one.
        if (linklist_getsize(g->g_nodes) == 0) {
            object_unregister(g);
            object_free(g);
        }
    }
    object_free(node);
    return 0;
}

// Returns 1 to accept the cord and 0 to refuse it. A missing node on either side refuses.
extern "C" long patcherdomain_simple_connectionaccept(t_object *src, t_object *dst, long outlet, long inlet) noexcept
{
    if (!src || !dst)
        return 0;
    t_symbol *domain = outlet_domain(src, outlet);
    t_multinode *a = node_behind(src, domain, 1, outlet);
    t_multinode *b = node_behind(dst, domain, 0, inlet);
    if (!a || !b || a == b)
        return 0;
    // The graph must stay free of loops. With x feeding y and y feeding z, a cord from z to x is
    // refused, since z is already a descendant of x.
    return multinode_hasdescendant(b, a) ? 0 : 1;
}

extern "C" long patcherdomain_simple_patchlineupdate(t_object *x, t_object *patchline, long updatetype,
                                                     t_object *src, long outlet, t_object *dst, long inlet) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Only the source's call edits the graph, so a cord reported to both its ends is not entered
    // twice.
    if (!x || x != src || !dst)
        return 0;
    // The source's outlet decides the domain, and the destination must offer a node in that same
    // domain.
    t_symbol *domain = outlet_domain(src, outlet);
    auto *g = static_cast<t_multigraph *>(object_method(src, gensym("patcherdomain_getmultigraph"), domain));
    t_multinode *a = node_behind(src, domain, 1, outlet);
    t_multinode *b = node_behind(dst, domain, 0, inlet);
    if (!g || !a || !b)
        return 0;
    switch (updatetype) {
    case PATCHERDOMAIN_CONNECTED:
        // The one case whose result can be other than 0.
        return connect_nodes(x, g, a, outlet, b, dst, inlet, patchline);
    case PATCHERDOMAIN_ORDERCHANGED:
        sort_outlet(a, outlet);
        break;
    case PATCHERDOMAIN_DISCONNECTED:
        multigraph_disconnect(g, a, outlet, b, inlet);
        break;
    default:
        break;
    }
    return 0;
}

extern "C" long patcherdomain_makeinlets(t_object *x, long count, void ***inlets, long *location) noexcept
{
    if (!inlets)
        return 0;
    *inlets = nullptr;
    // The count includes the leftmost inlet, which needs no proxy: a count of 3 makes two. Failure
    // also returns 0, so the caller must look for a null array.
    if (count < 2 || !(*inlets = array_new(count - 1)))
        return 0;
    // Proxies are made from the right, so the array runs backwards: with a count of 3, entry 0 has
    // number 2 and entry 1 has number 1.
    for (long i = 0; i < count - 1; ++i)
        (*inlets)[i] = proxy_new(x, count - 1 - i, location);
    return 0;
}

extern "C" long patcherdomain_makeoutlets(t_object *x, long count, void ***outlets, const char *type) noexcept
{
    if (!outlets)
        return 0;
    *outlets = nullptr;
    // Unlike the inlets, every outlet has an entry. Filling from the last index down leaves the
    // leftmost outlet at entry 0.
    if (count < 1 || !(*outlets = array_new(count)))
        return 0;
    // Each new outlet goes to the left of those before it.
    for (long i = count - 1; i >= 0; --i)
        (*outlets)[i] = outlet_new(x, type);
    return 0;
}

extern "C" long patcherdomain_inlets_resize(t_object *x, long count, void ***inlets, long oldcount) noexcept
{
    if (!x || !inlets)
        return 0;
    // Unless the class has no inlet of its own, both counts drop by one to become proxy counts:
    // from 2 inlets to 4 means from 1 proxy to 3. The floor of 0 keeps a count of 0 from turning
    // into -1.
    if (!object_class(x)->c_noinlet) {
        count = std::max(count - 1, 0L);
        oldcount = std::max(oldcount - 1, 0L);
    }
    void **old = *inlets;
    void **fresh = array_resized(old, count, oldcount, [x](long i) { return proxy_append(x, i, nullptr); });
    if (!fresh)
        return 0;
    // Surplus proxies go only once the new array exists, so a failed resize loses none.
    for (long i = count; i < oldcount && old; ++i)
        proxy_delete(old[i]);
    if (old)
        sysmem_freeptr(old);
    *inlets = fresh;
    return 0;
}

extern "C" long patcherdomain_outlets_resize(t_object *x, long count, void ***outlets, long oldcount,
                                             const char *type) noexcept
{
    if (!x || !outlets)
        return 0;
    t_symbol *t = type ? gensym(type) : nullptr;
    void **old = *outlets;
    // With no outlets left, the array goes as well and the caller's pointer becomes null.
    if (count < 1) {
        for (long i = oldcount - 1; i >= 0 && old; --i)
            outlet_delete(old[i]);
        if (old)
            sysmem_freeptr(old);
        *outlets = nullptr;
        return 0;
    }
    void **fresh = array_resized(old, count, oldcount, [x, t](long) { return outlet_append(x, nullptr, t); });
    if (!fresh)
        return 0;
    for (long i = oldcount - 1; i >= count && old; --i)
        outlet_delete(old[i]);
    if (old)
        sysmem_freeptr(old);
    *outlets = fresh;
    return 0;
}

extern "C" long patcherdomain_freeinlets(t_object *, void **inlets) noexcept
{
    if (!inlets || !inlets[0])
        return 0;
    // No count is passed in; the walk relies on the null entry array_new leaves at the end.
    for (void **p = inlets; *p; ++p)
        proxy_delete(*p);
    sysmem_freeptr(inlets);
    return 0;
}

// Only the array is released; the outlets in it are not deleted here.
extern "C" long patcherdomain_freeoutlets(t_object *, void **outlets) noexcept
{
    if (outlets)
        sysmem_freeptr(outlets);
    return 0;
}

extern "C" t_kivclass *patcherdomain_namespace_init(t_symbol *name_space, void *factorydata) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!name_space)
        return nullptr;
    t_symbol *registry = gensym("jpatcher_classfactory");
    // A name space gets one factory: a later call with other factorydata leaves the registered one
    // in place.
    if (factorydata && !object_findregistered(registry, name_space)) {
        auto fn = reinterpret_cast<t_classfactory_fn>(factorydata);
        if (t_object *factory = jpatcher_classfactory_new(name_space, fn))
            object_register(registry, name_space, factory);
    }
    // Makes repeated calls harmless: once "newobj" is in the name space, nothing is copied again.
    if (t_kivclass *c = class_getifloaded(name_space, gensym("newobj")))
        return c;
    class_copy(gensym("box"), gensym("newobj"), name_space, gensym("newobj"));
    // Comments are a class of the user interface, there only once it has
    // started.
    if (class_getifloaded(gensym("box"), gensym("comment")))
        class_copy(gensym("box"), gensym("comment"), name_space, gensym("comment"));
    return class_getifloaded(name_space, gensym("newobj"));
}

extern "C" long patcherdomain_class_register(t_symbol *name_space, t_kivclass *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!c)
        return KIV_ERR_INVALID_PTR;
    // class_register must see the class without its box flag. The saved bit is put back whether or
    // not registering worked, and a class that never had the flag does not gain it.
    long box = c->c_flags & KIV_CLASS_FLAG_BOX;
    c->c_flags &= ~KIV_CLASS_FLAG_BOX;
    long err = class_register(name_space, c);
    c->c_flags |= box;
    return err;
}
