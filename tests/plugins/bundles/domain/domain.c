/* A plug-in whose objects form a processing graph of their own: each
 * "domain <n>" is a node of the domain "kivtest" of its patcher, with one
 * input and one output; patch cords between them are the graph's edges
 * (through the program's patch-cord update, with no acceptance test of its
 * own, so a cord that would close a loop reaches the graph and is refused
 * there). "bang" posts the numbers of the objects its outlet's edges reach,
 * in firing order. */
#include "../common/testbundle.h"

typedef struct {
    t_object ob;
    t_atom_long n;
    t_multinode *node;
    t_multigraph *graph;
    void **outlets;
} t_domain;

static t_kivclass *domain_class;

static void *domain_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_domain *x = (t_domain *)object_alloc(domain_class);
    if (!x)
        return NULL;
    x->n = ac > 0 ? atom_getlong(av) : 0;
    patcherdomain_makeoutlets((t_object *)x, 1, &x->outlets, NULL);
    x->node = patcherdomain_node_new((t_object *)x, gensym("kivtest"), 1, 1, &x->graph);
    return x;
}

static void domain_free(t_domain *x)
{
    patcherdomain_node_free((t_object *)x, gensym("kivtest"), x->node);
    patcherdomain_freeoutlets((t_object *)x, x->outlets);
}

static t_symbol *domain_getdomain(t_domain *x, long side, long number)
{
    (void)x, (void)side, (void)number;
    return gensym("kivtest");
}

static t_multinode *domain_getmultinode(t_domain *x, t_symbol *domain, long side, long number)
{
    (void)side, (void)number;
    return domain == gensym("kivtest") ? x->node : NULL;
}

static t_multigraph *domain_getmultigraph(t_domain *x, t_symbol *domain)
{
    return domain == gensym("kivtest") ? x->graph : NULL;
}

static void domain_bang(t_domain *x)
{
    char text[256] = "fires:";
    struct _linklist *edges = x->node && x->node->n_numoutputs > 0 ? x->node->n_outputs[0] : NULL;
    long count = edges ? (long)linklist_getsize(edges) : 0;
    for (long i = 0; i < count; ++i) {
        t_multiedge *e = (t_multiedge *)linklist_getindex(edges, i);
        t_domain *to = e && e->e_dst ? (t_domain *)e->e_dst->n_data : NULL;
        size_t used = strlen(text);
        snprintf(text + used, sizeof text - used, " %lld", to ? (long long)to->n : -1LL);
    }
    post("%s", text);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("domain", TESTBUNDLE_METHOD(domain_new), TESTBUNDLE_METHOD(domain_free),
                              sizeof(t_domain), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(domain_bang), "bang", 0);
    class_addmethod(c, TESTBUNDLE_METHOD(domain_getdomain), "patcherdomain_getdomain", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(domain_getmultinode), "patcherdomain_getmultinode", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(domain_getmultigraph), "patcherdomain_getmultigraph", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(patcherdomain_simple_patchlineupdate), "patchlineupdate", A_CANT, 0);
    class_register(gensym("box"), c);
    domain_class = c;
}
