// "mgraphics_pattern": a colour, surface or gradient source handed to a
// script as an object, and the mgraphics messages that make, set and take
// one. An object made by name holds no pattern: its messages then do nothing
// or answer the defaults.
#include "graphics/script/mgraphics_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/atomarray.h"
#include "kiv/object.h"

namespace {

// Indexed by the number jgraphics_pattern_get_type returns, so the order must match that
// numbering. Entry 0 is also the answer for an object without a pattern.
constexpr const char *kTypes[] = {"solid", "surface", "linear", "radial"};
// Used in both directions: set_extend passes the index of a name straight to the toolkit, and
// get_extend turns the toolkit's number back into a name. Reordering the list would change both.
constexpr const char *kExtends[] = {"none", "repeat", "reflect", "pad"};

// Null until mgraphics_pattern_initclass has registered the class; mgraphics_pattern_new allocates
// from it.
t_kivclass *s_patternclass = nullptr;

// Creates an empty object and ignores its arguments. mgraphics_reply_pattern fills in the pattern
// afterwards.
void *mgraphics_pattern_new(t_symbol *, long, t_atom *)
{
    auto *p = static_cast<t_mgraphics_pattern *>(object_alloc(s_patternclass));
    // The null marks the object as empty, which the messages and mgraphics_pattern_free test for.
    if (p)
        p->pattern = nullptr;
    return p;
}

// The object is the one owner of its pattern, so freeing the object destroys the pattern too.
void mgraphics_pattern_free(t_mgraphics_pattern *p)
{
    if (p->pattern)
        jgraphics_pattern_destroy(p->pattern);
}

// Borrows the pattern from an object argument; the object keeps ownership. The result is null for
// an object of another class and for an mgraphics_pattern that holds nothing.
t_jpattern *pattern_of(const t_atom *a)
{
    auto *o = static_cast<t_object *>(atom_getobj(a));
    // The class has to be checked before the cast below, which checks nothing itself.
    if (!o || !object_classname_compare(o, gensym("mgraphics_pattern")))
        return nullptr;
    return reinterpret_cast<t_mgraphics_pattern *>(o)->pattern;
}

// The mgraphics side.

void mgraphics_set_source(t_mgraphics *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->context || ac < 1)
        return;
    // An argument that yields no pattern leaves the context's current source as it was.
    if (t_jpattern *p = pattern_of(av))
        jgraphics_set_source(x->context, p);
}

// Missing colour parts read as 0 and a missing alpha as 1, so "1 0.5" gives red 1, green 0.5, blue
// 0, alpha 1. Ownership of the new pattern goes straight to mgraphics_reply_pattern.
t_kiv_err mgraphics_pattern_create_rgba(t_mgraphics *, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (ac < 1)
        return KIV_ERR_GENERIC;
    return mgraphics_reply_pattern(jgraphics_pattern_create_rgba(mgraphics_number_or(ac, av, 0, 0), mgraphics_number_or(ac, av, 1, 0),
                                                       mgraphics_number_or(ac, av, 2, 0), mgraphics_number_or(ac, av, 3, 1)),
                         rv);
}

t_kiv_err mgraphics_pattern_create_linear(t_mgraphics *, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (ac < 1)
        return KIV_ERR_GENERIC;
    double v[4];
    // Missing coordinates become 0: a lone 10 gives 10, 0, 0, 0. Only a message with no atoms at
    // all is refused.
    for (long i = 0; i < 4; i++)
        v[i] = mgraphics_number_or(ac, av, i, 0);
    return mgraphics_reply_pattern(jgraphics_pattern_create_linear(v[0], v[1], v[2], v[3]), rv);
}

t_kiv_err mgraphics_pattern_create_radial(t_mgraphics *, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (ac < 1)
        return KIV_ERR_GENERIC;
    double v[6];
    for (long i = 0; i < 6; i++)
        v[i] = mgraphics_number_or(ac, av, i, 0);
    return mgraphics_reply_pattern(jgraphics_pattern_create_radial(v[0], v[1], v[2], v[3], v[4], v[5]), rv);
}

// Ends the context's current group and answers its content as a pattern object. The group is
// popped even without a reply atom; the pattern is then freed along with its object.
t_kiv_err mgraphics_pop_group(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (!x->context)
        return KIV_ERR_GENERIC;
    return mgraphics_reply_pattern(jgraphics_pop_group(x->context), rv);
}

// The pattern's own messages.

void pattern_add_color_stop_rgba(t_mgraphics_pattern *p, t_symbol *, long ac, t_atom *av)
{
    if (!p->pattern || ac < 1)
        return;
    // The stop's position comes first, then the colour. "0.5 1" puts an opaque red stop at 0.5, as
    // green and blue default to 0 and alpha to 1.
    jgraphics_pattern_add_color_stop_rgba(p->pattern, mgraphics_number_or(ac, av, 0, 0), mgraphics_number_or(ac, av, 1, 0),
                                          mgraphics_number_or(ac, av, 2, 0), mgraphics_number_or(ac, av, 3, 0),
                                          mgraphics_number_or(ac, av, 4, 1));
}

t_kiv_err pattern_get_type(t_mgraphics_pattern *p, t_symbol *, long, t_atom *, t_atom *rv)
{
    const int type = p->pattern ? static_cast<int>(jgraphics_pattern_get_type(p->pattern)) : 0;
    // A type outside the table is answered as "solid" rather than read past its end.
    if (rv)
        atom_setsym(rv, gensym(kTypes[type >= 0 && type < 4 ? type : 0]));
    return KIV_ERR_NONE;
}

void pattern_set_extend(t_mgraphics_pattern *p, t_symbol *, long ac, t_atom *av)
{
    // An unknown name gives index 0, so it sets "none" instead of leaving the old mode.
    if (p->pattern && ac >= 1)
        jgraphics_pattern_set_extend(p->pattern, mgraphics_name_index(av, kExtends, 4));
}

t_kiv_err pattern_get_extend(t_mgraphics_pattern *p, t_symbol *, long, t_atom *, t_atom *rv)
{
    const int extend = p->pattern ? jgraphics_pattern_get_extend(p->pattern) : 0;
    if (rv)
        atom_setsym(rv, gensym(kExtends[extend >= 0 && extend < 4 ? extend : 0]));
    return KIV_ERR_NONE;
}

// Replaces the whole matrix. Numbers left out come from the identity, so "2" gives 2, 0, 0, 1, 0,
// 0 and an empty message resets the matrix.
void pattern_set_matrix(t_mgraphics_pattern *p, t_symbol *, long ac, t_atom *av)
{
    if (!p->pattern)
        return;
    const double identity[6] = {1, 0, 0, 1, 0, 0};
    double v[6];
    for (long i = 0; i < 6; i++)
        v[i] = mgraphics_number_or(ac, av, i, identity[i]);
    t_jgraphics_matrix m;
    jgraphics_matrix_init(&m, v[0], v[1], v[2], v[3], v[4], v[5]);
    jgraphics_pattern_set_matrix(p->pattern, &m);
}

// Without a pattern the matrix answered is the identity.
t_kiv_err pattern_get_matrix(t_mgraphics_pattern *p, t_symbol *, long, t_atom *, t_atom *rv)
{
    t_jgraphics_matrix m;
    jgraphics_matrix_init_identity(&m);
    if (p->pattern)
        jgraphics_pattern_get_matrix(p->pattern, &m);
    // The reply order is fixed here: the two x-column terms, the two y-column terms, then the
    // translation.
    const double v[6] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    mgraphics_reply_numbers(rv, v, 6);
    return KIV_ERR_NONE;
}

void pattern_translate(t_mgraphics_pattern *p, t_symbol *, long ac, t_atom *av)
{
    if (p->pattern)
        jgraphics_pattern_translate(p->pattern, mgraphics_number_or(ac, av, 0, 0), mgraphics_number_or(ac, av, 1, 0));
}

// A missing factor is 1, so a single 2 scales x alone and leaves y unchanged.
void pattern_scale(t_mgraphics_pattern *p, t_symbol *, long ac, t_atom *av)
{
    if (p->pattern)
        jgraphics_pattern_scale(p->pattern, mgraphics_number_or(ac, av, 0, 1), mgraphics_number_or(ac, av, 1, 1));
}

void pattern_rotate(t_mgraphics_pattern *p, t_symbol *, long ac, t_atom *av)
{
    if (p->pattern)
        jgraphics_pattern_rotate(p->pattern, mgraphics_number_or(ac, av, 0, 0));
}

void pattern_identity_matrix(t_mgraphics_pattern *p, t_symbol *, long, t_atom *)
{
    if (!p->pattern)
        return;
    t_jgraphics_matrix m;
    jgraphics_matrix_init_identity(&m);
    jgraphics_pattern_set_matrix(p->pattern, &m);
}

// Returns a raw surface pointer instead of filling a reply atom, which is why it is registered
// with A_CANT, unlike the other messages.
t_jsurface *pattern_get_surface_private(t_mgraphics_pattern *p)
{
    return p->pattern ? jgraphics_pattern_get_surface(p->pattern) : nullptr;
}

}  // namespace

// Takes over the pattern whatever the outcome, so callers can pass a create call's result directly
// and must not destroy it themselves.
t_kiv_err mgraphics_reply_pattern(t_jpattern *pattern, t_atom *rv)
{
    if (!pattern)
        return KIV_ERR_GENERIC;
    auto *p = static_cast<t_mgraphics_pattern *>(object_new(gensym("nobox"), gensym("mgraphics_pattern")));
    if (!p) {
        // The caller has already given the pattern up, so it would leak if it were not destroyed
        // here.
        jgraphics_pattern_destroy(pattern);
        return KIV_ERR_GENERIC;
    }
    p->pattern = pattern;
    // Without a reply atom nobody would hold the new object, so it is freed at once, and its
    // pattern with it. That still counts as success.
    if (rv)
        atom_setobj(rv, p);
    else
        object_free(p);
    return KIV_ERR_NONE;
}

// Builds and registers the pattern class first, then adds the making and setting messages to the
// mgraphics class, whose registration is left to the caller.
void mgraphics_pattern_initclass(t_kivclass *c)
{
    using P = classbuild<t_mgraphics_pattern>;
    auto p = P::make<mgraphics_pattern_new, mgraphics_pattern_free, A_GIMME>("mgraphics_pattern");
    p.addmethod<pattern_add_color_stop_rgba>("add_color_stop_rgba");
    p.addmethod<pattern_get_type>("get_type");
    p.addmethod<pattern_set_extend>("set_extend");
    p.addmethod<pattern_get_extend>("get_extend");
    p.addmethod<pattern_set_matrix>("set_matrix");
    p.addmethod<pattern_get_matrix>("get_matrix");
    p.addmethod<pattern_translate>("translate");
    p.addmethod<pattern_scale>("scale");
    p.addmethod<pattern_rotate>("rotate");
    p.addmethod<pattern_identity_matrix>("identity_matrix");
    p.addmethod<pattern_get_surface_private, A_CANT>("get_surface_private");
    p.registerclass("nobox");
    // mgraphics_pattern_new needs this pointer, so it must be set before the first pattern is
    // created.
    s_patternclass = p.klass();

    classbuild<t_mgraphics> b(c);
    b.addmethod<mgraphics_set_source>("set_source");
    b.addmethod<mgraphics_pattern_create_rgba>("pattern_create_rgba");
    b.addmethod<mgraphics_pattern_create_linear>("pattern_create_linear");
    b.addmethod<mgraphics_pattern_create_radial>("pattern_create_radial");
    b.addmethod<mgraphics_pop_group>("pop_group");
}
