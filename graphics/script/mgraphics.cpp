// "mgraphics": the drawing interface by message, for script objects and
// plug-ins that draw by sending named messages with numbers instead of
// calling the drawing functions. An object draws into the context its owner
// box hands it for each paint (owned) or into an image surface of its own
// (standalone). With "relative_coords" on, unit coordinates centred on the
// box, y upwards, are mapped onto its pixels: the box's height spans -1 to 1.
//
// The table messages share one dispatcher that finds their entry by the
// message's name; the table is filled at registration, before any object
// exists, and only read afterwards.
#include <cmath>
#include <cstring>

#include "graphics/draw/jgraphics_internal.h"
#include "graphics/script/mgraphics_internal.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/jboxgeom.h"
#include "kiv/jfont.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"

// Turns named messages with atom arguments into jgraphics calls on the object's current context. A
// table message passes through one dispatcher, which checks the argument count and the context,
// converts the numbers, maps them if relative coordinates are on and then draws. Queries and
// messages with optional arguments have methods of their own; those that read the context check it
// first, and the points they answer are mapped back. An owned object borrows its context, a
// standalone one creates and destroys its own. Copied paths live in small objects of their own, to
// be appended later. The class pointer and message table in s_mg are built once.
struct t_mgraphics_path {
    // Must stay the first member: append_path receives a plain t_object pointer and casts it to
    // this struct.
    t_object ob;
    // Owned by this object: null from mgraphics_path_new, filled by mgraphics_copy_path and
    // destroyed in mgraphics_path_free.
    t_jpath *path;
};

namespace {

constexpr const char *kUnrecognized = "mgraphics: %s is an unrecognized method";
constexpr const char *kNotEnough = "mgraphics: not enough arguments for %s";
constexpr const char *kNoContext = "mgraphics: no jgraphics context";
constexpr const char *kInFillArgs = "mgraphics: in_fill needs x and y args";
constexpr const char *kNoFonts = "no fonts available";

// Sizes the dispatcher's number array and the reply array. It must be at least the largest
// argcount in kMethods, now 6 (curve_to and ovalarc, for instance), because the dispatcher's loop
// writes argcount numbers without another bound.
constexpr int kMaxArgs = 6;

using DrawCall = void (*)(t_jgraphics *g, const double *a);
using Handler = void (*)(t_mgraphics *x, t_symbol *s, long ac, t_atom *av);

struct MgraphicsModule {
    // Doubles as the "already built" mark: mgraphics_build returns at once when it is set, and
    // sets it as its last act.
    t_kivclass *klass = nullptr;
    t_hashtab *methods = nullptr;  // message symbol → index in kMethods; never freed
};

MgraphicsModule s_mg;

// The relative mapping of one object: origin at the box's centre, y up.
struct Relative {
    // Members are initialised in the order they are declared, so aspect has to come after w and h,
    // which it divides. The size must be non-zero before anything is mapped, since width and
    // height both end up as divisors. A box of 200 by 100 has aspect 2, so x runs from -2 to 2
    // while y runs from -1 to 1.
    double w, h, aspect;
    explicit Relative(const t_mgraphics *x)
        : w(static_cast<double>(x->size[0])), h(static_cast<double>(x->size[1])), aspect(w / h)
    {
    }
    void point(double *v) const
    {
        // With 200 by 100, x = -2 gives 0, x = 0 gives 100 and x = 2 gives 200. For y, 1 gives 0
        // (the top edge) and -1 gives 100.
        v[0] = (v[0] + aspect) * w / (2 * aspect);
        v[1] = (1 - v[1]) * h * 0.5;
    }
    // Both axes use half the height as their unit, so a circle stays round in a box that is not
    // square. At height 100 a length of 0.5 is 25 pixels.
    double length(double d) const { return d * h * 0.5; }
    // The exact inverse of point(), changing both values in place. In the 200 by 100 box, pixel
    // (200, 0) becomes (2, 1).
    void back(double *px, double *py) const
    {
        *px = aspect * 2 * *px / w - aspect;
        *py = -(2 * *py / h - 1);
    }
};

}  // namespace

// Rewrites the numbers at v in place, one group for each letter of mapping, stepping v past each
// group. The array must hold as many numbers as the letters use up, and numbers after the last
// group stay as they are. "pl" on the five numbers of arc maps the centre and the radius and
// leaves the two angles alone.
void mgraphics_relative_map(const t_mgraphics *x, const char *mapping, double *v)
{
    const Relative r(x);
    for (const char *m = mapping; *m; m++) {
        switch (*m) {
        case 'p':
            r.point(v);
            v += 2;
            break;
        case 'l':
            *v = r.length(*v);
            v += 1;
            break;
        // An offset is a direction, so the origin is not added, but y is negated because relative
        // y points up. At height 100, (0.5, 0.5) becomes (25, -25): right and up.
        case 'o':
            v[0] = r.length(v[0]);
            v[1] = -r.length(v[1]);
            v += 2;
            break;
        // Scaled like an offset, but the sign of y is kept.
        case 't':
            v[0] = r.length(v[0]);
            v[1] = r.length(v[1]);
            v += 2;
            break;
        // Of the six matrix numbers only the last two, the translation, are lengths. The first
        // four are plain factors and pass unchanged.
        case 'm':
            v[4] = r.length(v[4]);
            v[5] = r.length(v[5]);
            v += 6;
            break;
        }
    }
}

namespace {

// The handlers of the table messages that take more than numbers.
void mgraphics_show_text(t_mgraphics *x, t_symbol *, long, t_atom *av)
{
    // The atom can be read without checking the count, because the dispatcher has already compared
    // it with the row's argcount and has made sure of the context. The same holds for the other
    // table handlers.
    jgraphics_show_text(x->context, atom_getsym(av)->s_name);
}

void mgraphics_text_path(t_mgraphics *x, t_symbol *, long, t_atom *av)
{
    jgraphics_text_path(x->context, atom_getsym(av)->s_name);
}

// Reads six atoms into a matrix. The dispatcher does no mapping for rows with a handler, so the
// relative mapping is done here. At height 100 a translation of (0.5, 0.2) becomes (25, 10);
// mgraphics_get_matrix undoes this same scaling.
void matrix_from(t_mgraphics *x, t_atom *av, t_jgraphics_matrix *m)
{
    double v[6];
    for (int i = 0; i < 6; i++)
        v[i] = mgraphics_number(av + i);
    if (x->relative_coords)
        mgraphics_relative_map(x, "m", v);
    jgraphics_matrix_init(m, v[0], v[1], v[2], v[3], v[4], v[5]);
}

void mgraphics_transform(t_mgraphics *x, t_symbol *, long, t_atom *av)
{
    t_jgraphics_matrix m;
    matrix_from(x, av, &m);
    jgraphics_transform(x->context, &m);
}

void mgraphics_set_matrix(t_mgraphics *x, t_symbol *, long, t_atom *av)
{
    t_jgraphics_matrix m;
    matrix_from(x, av, &m);
    jgraphics_set_matrix(x->context, &m);
}

// The position of a name is the number handed to jgraphics and read back from it, so the order
// here and in kJoins must follow the jgraphics values. The first name is also the fallback for an
// unknown one.
constexpr const char *kCaps[] = {"butt", "round", "square"};
constexpr const char *kJoins[] = {"miter", "round", "bevel"};

void mgraphics_set_line_cap(t_mgraphics *x, t_symbol *, long, t_atom *av)
{
    jgraphics_set_line_cap(x->context, mgraphics_name_index(av, kCaps, 3));
}

void mgraphics_set_line_join(t_mgraphics *x, t_symbol *, long, t_atom *av)
{
    jgraphics_set_line_join(x->context, mgraphics_name_index(av, kJoins, 3));
}

void mgraphics_set_dash(t_mgraphics *x, t_symbol *, long, t_atom *av)
{
    double dashes[2] = {mgraphics_number(av), mgraphics_number(av + 1)};
    // Two zeros mean a solid line, so the pattern is removed instead of being set to a dash of no
    // length. Otherwise the two numbers form one pattern, started at offset 0.
    if (dashes[0] == 0 && dashes[1] == 0)
        jgraphics_set_dash(x->context, nullptr, 0, 0);
    else
        jgraphics_set_dash(x->context, dashes, 2, 0);
}

// The call0 to call6 wrappers give drawing functions with different numbers of arguments the
// single DrawCall signature, so that one table can hold them. The function is a template argument,
// which makes each wrapper a plain function pointer. The wrapper chosen for a row has to agree
// with that row's argcount.
template <void (*F)(t_jgraphics *)>
void call0(t_jgraphics *g, const double *)
{
    F(g);
}
template <void (*F)(t_jgraphics *, double)>
void call1(t_jgraphics *g, const double *a)
{
    F(g, a[0]);
}
template <void (*F)(t_jgraphics *, double, double)>
void call2(t_jgraphics *g, const double *a)
{
    F(g, a[0], a[1]);
}
template <void (*F)(t_jgraphics *, double, double, double)>
void call3(t_jgraphics *g, const double *a)
{
    F(g, a[0], a[1], a[2]);
}
template <void (*F)(t_jgraphics *, double, double, double, double)>
void call4(t_jgraphics *g, const double *a)
{
    F(g, a[0], a[1], a[2], a[3]);
}
template <void (*F)(t_jgraphics *, double, double, double, double, double)>
void call5(t_jgraphics *g, const double *a)
{
    F(g, a[0], a[1], a[2], a[3], a[4]);
}
template <void (*F)(t_jgraphics *, double, double, double, double, double, double)>
void call6(t_jgraphics *g, const double *a)
{
    F(g, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// One table message: its drawing call (or handler, for messages that take
// more than numbers), the relative mapping of its numbers (see
// mgraphics_relative_map; angles after the last group are never mapped),
// the count of atoms it needs and whether autofill fills after it.
struct MethodRow {
    const char *name;
    // Each row sets either call or handler and leaves the other null; the dispatcher tests handler
    // first and otherwise uses call without a check.
    DrawCall call;
    // May use up at most argcount numbers. It is read only for rows with a call, so rows with a
    // handler leave it empty.
    const char *mapping;
    Handler handler;
    // A minimum: further atoms are ignored.
    int argcount;
    int autofill;
};

// Rows can be added or moved freely, because mgraphics_build stores each row's index from this
// same array. As a traced example, "rectangle -1 1 2 2" with "pll" in a 200 by 100 box becomes 50
// 0 100 100, a centred square of full height.
const MethodRow kMethods[] = {
    {"new_path", call0<jgraphics_new_path>, "", nullptr, 0, 0},
    {"close_path", call0<jgraphics_close_path>, "", nullptr, 0, 0},
    {"path_roundcorners", call1<jgraphics_path_roundcorners>, "l", nullptr, 1, 0},
    {"arc", call5<jgraphics_arc>, "pl", nullptr, 5, 0},
    {"ovalarc", call6<jgraphics_ovalarc>, "pll", nullptr, 6, 0},
    {"arc_negative", call5<jgraphics_arc_negative>, "pl", nullptr, 5, 0},
    {"curve_to", call6<jgraphics_curve_to>, "ppp", nullptr, 6, 0},
    {"rel_curve_to", call6<jgraphics_rel_curve_to>, "ooo", nullptr, 6, 0},
    {"line_to", call2<jgraphics_line_to>, "p", nullptr, 2, 0},
    {"rel_line_to", call2<jgraphics_rel_line_to>, "o", nullptr, 2, 0},
    {"move_to", call2<jgraphics_move_to>, "p", nullptr, 2, 0},
    {"rel_move_to", call2<jgraphics_rel_move_to>, "o", nullptr, 2, 0},
    {"rectangle", call4<jgraphics_rectangle>, "pll", nullptr, 4, 1},
    {"rectangle_rounded", call6<jgraphics_rectangle_rounded>, "pllll", nullptr, 6, 1},
    {"ellipse", call4<jgraphics_ellipse>, "pll", nullptr, 4, 1},
    {"set_font_size", call1<jgraphics_set_font_size>, "", nullptr, 1, 0},
    {"show_text", nullptr, "", mgraphics_show_text, 1, 0},
    {"text_path", nullptr, "", mgraphics_text_path, 1, 0},
    {"translate", call2<jgraphics_translate>, "t", nullptr, 2, 0},
    {"scale", call2<jgraphics_scale>, "", nullptr, 2, 0},
    {"rotate", call1<jgraphics_rotate>, "", nullptr, 1, 0},
    {"transform", nullptr, "", mgraphics_transform, 6, 0},
    {"set_matrix", nullptr, "", mgraphics_set_matrix, 6, 0},
    {"identity_matrix", call0<jgraphics_identity_matrix>, "", nullptr, 0, 0},
    {"save", call0<jgraphics_save>, "", nullptr, 0, 0},
    {"restore", call0<jgraphics_restore>, "", nullptr, 0, 0},
    {"push_group", call0<jgraphics_push_group>, "", nullptr, 0, 0},
    {"pop_group_to_source", call0<jgraphics_pop_group_to_source>, "", nullptr, 0, 0},
    {"set_source_rgba", call4<jgraphics_set_source_rgba>, "", nullptr, 4, 0},
    {"set_source_rgb", call3<jgraphics_set_source_rgb>, "", nullptr, 3, 0},
    {"scale_source_rgba", call4<jgraphics_scale_source_rgba>, "", nullptr, 4, 0},
    {"translate_source_rgba", call4<jgraphics_translate_source_rgba>, "", nullptr, 4, 0},
    {"set_line_cap", nullptr, "", mgraphics_set_line_cap, 1, 0},
    {"set_line_join", nullptr, "", mgraphics_set_line_join, 1, 0},
    {"set_line_width", call1<jgraphics_set_line_width>, "l", nullptr, 1, 0},
    {"fill", call0<jgraphics_fill>, "", nullptr, 0, 0},
    {"fill_preserve", call0<jgraphics_fill_preserve>, "", nullptr, 0, 0},
    {"fill_with_alpha", call1<jgraphics_fill_with_alpha>, "", nullptr, 1, 0},
    {"fill_preserve_with_alpha", call1<jgraphics_fill_preserve_with_alpha>, "", nullptr, 1, 0},
    {"paint", call0<jgraphics_paint>, "", nullptr, 0, 0},
    {"paint_with_alpha", call1<jgraphics_paint_with_alpha>, "", nullptr, 1, 0},
    {"stroke", call0<jgraphics_stroke>, "", nullptr, 0, 0},
    {"stroke_preserve", call0<jgraphics_stroke_preserve>, "", nullptr, 0, 0},
    {"stroke_with_alpha", call1<jgraphics_stroke_with_alpha>, "", nullptr, 1, 0},
    {"stroke_preserve_with_alpha", call1<jgraphics_stroke_preserve_with_alpha>, "", nullptr, 1, 0},
    {"set_dash", nullptr, "", mgraphics_set_dash, 2, 0},
};

// Finds the row of a message, or null if the name is unknown or the table has not been built. A
// stored index always comes from the loop over kMethods, so it needs no range check here.
const MethodRow *mgraphics_method_find(t_symbol *s)
{
    t_atom_long index = -1;
    if (!s_mg.methods || hashtab_lookuplong(s_mg.methods, s, &index) != KIV_ERR_NONE)
        return nullptr;
    return &kMethods[index];
}

void mgraphics_call_jgraphics_method(t_mgraphics *x, t_symbol *s, long ac, t_atom *av)
{
    const MethodRow *m = mgraphics_method_find(s);
    if (!m) {
        error(kUnrecognized, s->s_name);
        return;
    }
    // Count and context are tested before any atom is read or drawn with, since neither the
    // handlers nor the wrappers test them again.
    if (ac < m->argcount) {
        error(kNotEnough, s->s_name);
        return;
    }
    if (!x->context) {
        error("%s", kNoContext);
        return;
    }
    if (m->handler) {
        m->handler(x, s, ac, av);
    } else {
        // Zero-filled, and numbers that are not finite arrive as 0, so no NaN or infinity from the
        // message gets into the mapping.
        double v[kMaxArgs] = {};
        for (int i = 0; i < m->argcount; i++)
            v[i] = mgraphics_number(av + i);
        if (x->relative_coords)
            mgraphics_relative_map(x, m->mapping, v);
        m->call(x->context, v);
    }
    // Applies only to rectangle, rectangle_rounded and ellipse, the rows marked for it, and only
    // when the object's autofill attribute is on. Open shapes such as lines and curves therefore
    // remain a path until a fill or stroke message.
    if (m->autofill && x->autofill)
        jgraphics_fill(x->context);
}

// The answer of a query that has no context, given beside KIV_ERR_GENERIC. A null rv means there
// is nowhere to put an answer, so it is tested here and in the other replies.
void reply_minus_one(t_atom *rv)
{
    if (rv)
        atom_setlong(rv, -1);
}

// Pixels back to relative units, when relative coordinates are on.
void map_back(const t_mgraphics *x, double *px, double *py)
{
    if (x->relative_coords)
        Relative(x).back(px, py);
}

t_kiv_err mgraphics_get_current_point(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (!x->context) {
        reply_minus_one(rv);
        return KIV_ERR_GENERIC;
    }
    double v[2] = {0, 0};
    jgraphics_get_current_point(x->context, v, v + 1);
    map_back(x, v, v + 1);
    mgraphics_reply_numbers(rv, v, 2);
    return KIV_ERR_NONE;
}

t_kiv_err mgraphics_get_line_width(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (!x->context) {
        reply_minus_one(rv);
        return KIV_ERR_GENERIC;
    }
    if (rv)
        atom_setfloat(rv, jgraphics_get_line_width(x->context));
    return KIV_ERR_NONE;
}

t_kiv_err mgraphics_in_fill(t_mgraphics *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (!x->context) {
        reply_minus_one(rv);
        return KIV_ERR_GENERIC;
    }
    // Too few arguments post an error and leave rv untouched, unlike a missing context, which
    // answers -1.
    if (ac < 2) {
        error("%s", kInFillArgs);
        return KIV_ERR_GENERIC;
    }
    // The test point is mapped the same way as the points of move_to and line_to, so it is
    // compared with the path in the same pixel space.
    double v[2] = {mgraphics_number(av), mgraphics_number(av + 1)};
    if (x->relative_coords)
        mgraphics_relative_map(x, "p", v);
    if (rv)
        atom_setlong(rv, jgraphics_in_fill(x->context, v[0], v[1]) ? 1 : 0);
    return KIV_ERR_NONE;
}

t_kiv_err mgraphics_fill_extents(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (!x->context) {
        reply_minus_one(rv);
        return KIV_ERR_GENERIC;
    }
    double v[4] = {0, 0, 0, 0};
    jgraphics_fill_extents(x->context, v, v + 1, v + 2, v + 3);
    // The four numbers are two corner points, so each pair is mapped back on its own. The y axis
    // turns over on the way: the corner with the smaller pixel y gets the larger relative y.
    map_back(x, v, v + 1);
    map_back(x, v + 2, v + 3);
    mgraphics_reply_numbers(rv, v, 4);
    return KIV_ERR_NONE;
}

t_kiv_err mgraphics_get_matrix(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (!x->context) {
        reply_minus_one(rv);
        return KIV_ERR_GENERIC;
    }
    t_jgraphics_matrix m;
    jgraphics_get_matrix(x->context, &m);
    double v[6] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    // Inverse of the "m" mapping: only the translation is scaled, by 2 / h. At height 100 a
    // translation of 25 pixels is answered as 0.5, so an answer sent back through set_matrix gives
    // the same matrix.
    if (x->relative_coords) {
        const double h = static_cast<double>(x->size[1]);
        v[4] *= 2 / h;
        v[5] *= 2 / h;
    }
    mgraphics_reply_numbers(rv, v, 6);
    return KIV_ERR_NONE;
}

// Both conversions read no point: they answer the origin converted.
template <void (*Convert)(t_jgraphics *, double *, double *)>
t_kiv_err mgraphics_convert_point(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (!x->context) {
        reply_minus_one(rv);
        return KIV_ERR_GENERIC;
    }
    double v[2] = {0, 0};
    Convert(x->context, v, v + 1);
    map_back(x, v, v + 1);
    mgraphics_reply_numbers(rv, v, 2);
    return KIV_ERR_NONE;
}

void mgraphics_select_font_face(t_mgraphics *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->context || ac < 1)
        return;
    long slant = 0, weight = 0;
    // Looks at no more than two style words after the font name, in either order; "bold italic"
    // sets both flags and other words are ignored. Symbols are unique for each name, so comparing
    // pointers is enough.
    for (long i = 1; i < ac && i < 3; i++) {
        const t_symbol *style = atom_getsym(av + i);
        if (style == gensym("italic"))
            slant = 1;
        else if (style == gensym("bold"))
            weight = 1;
    }
    jgraphics_select_font_face(x->context, atom_getsym(av)->s_name, static_cast<t_jgraphics_font_slant>(slant),
                               static_cast<t_jgraphics_font_weight>(weight));
}

t_kiv_err mgraphics_font_extents(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (!x->context) {
        reply_minus_one(rv);
        return KIV_ERR_GENERIC;
    }
    t_jgraphics_font_extents e;
    jgraphics_font_extents(x->context, &e);
    const double v[3] = {e.ascent, e.descent, e.height};
    mgraphics_reply_numbers(rv, v, 3);
    return KIV_ERR_NONE;
}

t_kiv_err mgraphics_text_measure(t_mgraphics *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (!x->context || ac < 1) {
        reply_minus_one(rv);
        return KIV_ERR_GENERIC;
    }
    double v[2] = {0, 0};
    jgraphics_text_measure(x->context, atom_getsym(av)->s_name, v, v + 1);
    mgraphics_reply_numbers(rv, v, 2);
    return KIV_ERR_NONE;
}

t_kiv_err mgraphics_getfontlist(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    long count = 0;
    t_symbol **names = nullptr;
    const long err = jfont_getfontlist(&count, &names);
    if (err != 0)
        return static_cast<t_kiv_err>(err);
    // No fonts is reported on the object but still returns KIV_ERR_NONE, with rv left unset.
    if (count == 0) {
        object_error(&x->ob, "%s", kNoFonts);
    } else if (rv) {
        t_atomarray *list = atomarray_new(0, nullptr);
        for (long i = 0; list && i < count; i++) {
            t_atom a;
            atom_setsym(&a, names[i]);
            atomarray_appendatom(list, &a);
        }
        if (list)
            atom_setobj(rv, list);
    }
    // Frees only the array of pointers; the symbols it pointed to are shared and now stand in the
    // reply.
    sysmem_freeptr(names);
    return KIV_ERR_NONE;
}

t_kiv_err mgraphics_get_line_cap(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    const int cap = x->context ? jgraphics_get_line_cap(x->context) : 0;
    // Without a context, or with a value outside the table, the answer is the first name, "butt",
    // so the index never leaves kCaps. get_line_join does the same with "miter".
    if (rv)
        atom_setsym(rv, gensym(kCaps[cap >= 0 && cap < 3 ? cap : 0]));
    return KIV_ERR_NONE;
}

t_kiv_err mgraphics_get_line_join(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    const int join = x->context ? jgraphics_get_line_join(x->context) : 0;
    if (rv)
        atom_setsym(rv, gensym(kJoins[join >= 0 && join < 3 ? join : 0]));
    return KIV_ERR_NONE;
}

// Wraps a copy of the current path in a new mgraphics_path object and answers that object. If
// there is no rv to carry it, nobody could ever release it, so it is freed here along with its
// path.
t_kiv_err mgraphics_copy_path(t_mgraphics *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (!x->context)
        return KIV_ERR_GENERIC;
    auto *p = static_cast<t_mgraphics_path *>(object_new(gensym("nobox"), gensym("mgraphics_path")));
    if (!p)
        return KIV_ERR_GENERIC;
    p->path = jgraphics_copy_path(x->context);
    if (rv)
        atom_setobj(rv, p);
    else
        object_free(p);
    return KIV_ERR_NONE;
}

void mgraphics_append_path(t_mgraphics *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->context || ac < 1)
        return;
    auto *o = static_cast<t_object *>(atom_getobj(av));
    // The atom may hold an object of some other class, so the class name is checked before the
    // cast. A wrong object is ignored silently. The path stays with its object, so it can be
    // appended again.
    if (!o || !object_classname_compare(o, gensym("mgraphics_path")))
        return;
    if (t_jpath *path = reinterpret_cast<t_mgraphics_path *>(o)->path)
        jgraphics_append_path(x->context, path);
}

t_jsurface *mgraphics_get_surface_private(t_mgraphics *x)
{
    return x->context ? jgraphics_get_target(x->context) : nullptr;
}

// Sets the opposite of the autosketch and autopaint values that mgraphics_new starts with.
void mgraphics_init(t_mgraphics *x)
{
    x->autosketch = 0;
    x->autopaint = 1;
}

void mgraphics_clear_surface(t_mgraphics *x)
{
    // Only a standalone object is given a surface by mgraphics_new, so for an owned one this does
    // nothing.
    if (x->surface)
        jgraphics_image_surface_clear(x->surface, 0, 0, static_cast<int>(x->size[0]), static_cast<int>(x->size[1]));
}

void mgraphics_redraw(t_mgraphics *x)
{
    if (x->owner)
        jbox_redraw(reinterpret_cast<t_jbox *>(x->owner));
}

// Paints the owner box into the context, for an owner that is not a
// patcher view of its own.
void mgraphics_parentpaint(t_mgraphics *x)
{
    if (!x->owner || !x->context || !x->view)
        return;
    if (zgetfn(x->owner, gensym("newpatcherview")))
        return;
    const bool paints = zgetfn(x->owner, gensym("paint")) != nullptr;
    // The owner's paint method may change the colour, matrix or other drawing state of the
    // context; save and restore keep those changes from reaching the drawing that follows.
    jgraphics_save(x->context);
    if (paints)
        object_method(x->owner, gensym("paint"), x->view);
    jgraphics_restore(x->context);
}

t_object *textfield_of(const t_mgraphics *x) { return x->owner ? jbox_get_textfield(x->owner) : nullptr; }

// Getter of an attribute with no field behind it: the value is read from the owner's text field
// each time, and is 0 when there is no owner or no text field.
t_kiv_err textfieldvisible_get(t_mgraphics *x, void *, long *ac, t_atom **av)
{
    char allocated = 0;
    if (atom_alloc(ac, av, &allocated) != KIV_ERR_NONE)
        return KIV_ERR_OUT_OF_MEM;
    t_object *field = textfield_of(x);
    atom_setlong(*av, field ? object_attr_getlong(field, gensym("visible")) : 0);
    return KIV_ERR_NONE;
}

t_kiv_err textfieldvisible_set(t_mgraphics *x, void *, long ac, t_atom *av)
{
    t_object *field = textfield_of(x);
    if (!field || ac < 1)
        return KIV_ERR_NONE;
    const t_atom_long visible = atom_getlong(av);
    // Redraws only on a real change. The owner needs no test here, because a text field is only
    // found through one.
    if (object_attr_getlong(field, gensym("visible")) != visible) {
        object_attr_setlong(field, gensym("visible"), visible);
        jbox_redraw(reinterpret_cast<t_jbox *>(x->owner));
    }
    return KIV_ERR_NONE;
}

// A side of 0 or less becomes 1.
t_atom_long side_of(const t_atom *a)
{
    const t_atom_long v = atom_getlong(a);
    return v <= 0 ? 1 : v;
}

// An object as first argument makes an owned object: it has no surface, and its size stays 0 by 0
// and its context null until they are set through the attributes. Otherwise it is standalone, 64
// by 64 by default: "300" gives 300 by 300, and "300 -5" gives 300 by 1.
void *mgraphics_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_mgraphics *>(object_alloc(s_mg.klass));
    if (!x)
        return nullptr;
    x->autosketch = 1;
    x->autopaint = 0;
    x->autofill = 0;
    x->relative_coords = 0;
    x->context = nullptr;
    x->surface = nullptr;
    x->owner = nullptr;
    x->view = nullptr;
    if (ac >= 1 && atom_gettype(av) == A_OBJ && atom_getobj(av)) {
        x->owner = static_cast<t_object *>(atom_getobj(av));
        x->size[0] = x->size[1] = 0;
        return x;
    }
    x->size[0] = x->size[1] = 64;
    if (ac >= 1 && (atom_gettype(av) == A_LONG || atom_gettype(av) == A_FLOAT)) {
        x->size[0] = side_of(av);
        x->size[1] = ac >= 2 ? side_of(av + 1) : x->size[0];
    }
    x->surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, static_cast<long>(x->size[0]),
                                                static_cast<long>(x->size[1]));
    // If the surface or context can't be made, the object is still returned with a null context,
    // and its drawing messages then find no context and draw nothing.
    x->context = x->surface ? jgraphics_create(x->surface) : nullptr;
    return x;
}

void mgraphics_free(t_mgraphics *x)
{
    // An owned object's context was lent to it for painting and must not be destroyed here.
    if (x->owner)
        return;
    // The context draws into the surface, so it goes first.
    if (x->context)
        jgraphics_destroy(x->context);
    if (x->surface)
        jgraphics_surface_destroy(x->surface);
}

void mgraphics_path_free(t_mgraphics_path *p)
{
    if (p->path)
        jgraphics_path_destroy(p->path);
}

void *mgraphics_path_new(t_symbol *, long, t_atom *)
{
    t_kivclass *c = class_findbyname(gensym("nobox"), gensym("mgraphics_path"));
    auto *p = c ? static_cast<t_mgraphics_path *>(object_alloc(c)) : nullptr;
    if (p)
        p->path = nullptr;
    return p;
}

void mgraphics_path_initclass()
{
    using B = classbuild<t_mgraphics_path>;
    auto b = B::make<mgraphics_path_new, mgraphics_path_free, A_GIMME>("mgraphics_path");
    b.registerclass("nobox");
}

void mgraphics_addattrs(t_kivclass *c)
{
    using B = classbuild<t_mgraphics>;
    // The two arrays are read in parallel, so names and offsets must keep the same order, and the
    // loop's count of 4 must grow with them.
    const char *longs[] = {"autosketch", "autopaint", "autofill", "relative_coords"};
    const long offsets[] = {static_cast<long>(offsetof(t_mgraphics, autosketch)),
                            static_cast<long>(offsetof(t_mgraphics, autopaint)),
                            static_cast<long>(offsetof(t_mgraphics, autofill)),
                            static_cast<long>(offsetof(t_mgraphics, relative_coords))};
    for (int i = 0; i < 4; i++)
        class_addattr(c, attr_offset_new(longs[i], gensym("long"), 0, nullptr, nullptr, offsets[i]));
    class_addattr(c, attr_offset_array_new("size", gensym("long"), 2, 0, nullptr, nullptr, 0,
                                           static_cast<long>(offsetof(t_mgraphics, size))));
    // The offset 0 is not a field: the getter and setter given here do all the work.
    class_addattr(c, attr_offset_new("textfieldvisible", gensym("long"), 0, B::getter<textfieldvisible_get>(),
                                     B::setter<textfieldvisible_set>(), 0));
    // Only the owner sets these: users can neither get nor set them.
    class_addattr(c, attr_offset_new("jgraphics", gensym("object"), 0x300, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_mgraphics, context))));
    class_addattr(c, attr_offset_new("view", gensym("object"), 0x300, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_mgraphics, view))));
}

}  // namespace

// Position of the atom's symbol among count names. An unknown name gives 0, so the first name acts
// as the default: with kCaps, "round" gives 1 and a misspelt word gives "butt".
int mgraphics_name_index(const t_atom *a, const char *const *names, int count)
{
    const t_symbol *s = atom_getsym(a);
    for (int i = 0; i < count; i++)
        if (s == gensym(names[i]))
            return i;
    return 0;
}

// Keeps NaN and infinity out of the drawing calls by turning them into 0.
double mgraphics_number(const t_atom *a)
{
    const double v = atom_getfloat(a);
    return std::isfinite(v) ? v : 0.0;
}

// The default is used only when the argument is absent; one that is present but not finite still
// gives 0.
double mgraphics_number_or(long ac, const t_atom *av, long i, double def)
{
    return i < ac ? mgraphics_number(av + i) : def;
}

// Answers the first n numbers as an atomarray object in rv, cut to kMaxArgs. The test of rv comes
// first so that no array is made with nobody to hold it.
void mgraphics_reply_numbers(t_atom *rv, const double *v, long n)
{
    if (!rv)
        return;
    t_atom out[kMaxArgs];
    for (long i = 0; i < n && i < kMaxArgs; i++)
        atom_setfloat(out + i, v[i]);
    atom_setobj(rv, atomarray_new(n < kMaxArgs ? n : kMaxArgs, out));
}

namespace {

// Registers the classes and fills the method table, once.
void mgraphics_build()
{
    if (s_mg.klass)
        return;
    // Comes first, as copy_path creates its result by this class's name.
    mgraphics_path_initclass();
    s_mg.methods = hashtab_new(29);
    using B = classbuild<t_mgraphics>;
    auto b = B::make<mgraphics_new, mgraphics_free, A_GIMME>("mgraphics");
    for (size_t i = 0; i < sizeof kMethods / sizeof kMethods[0]; i++) {
        // The hash table and the class get the same names in one loop, so every message routed to
        // the dispatcher can be found in the table.
        hashtab_storelong(s_mg.methods, gensym(kMethods[i].name), static_cast<t_atom_long>(i));
        b.addmethod<mgraphics_call_jgraphics_method>(kMethods[i].name);
    }
    b.addmethod<mgraphics_init>("init");
    b.addmethod<mgraphics_copy_path>("copy_path");
    b.addmethod<mgraphics_append_path>("append_path");
    b.addmethod<mgraphics_get_current_point>("get_current_point");
    b.addmethod<mgraphics_select_font_face>("select_font_face");
    b.addmethod<mgraphics_font_extents>("font_extents");
    b.addmethod<mgraphics_text_measure>("text_measure");
    b.addmethod<mgraphics_get_matrix>("get_matrix");
    b.addmethod<mgraphics_convert_point<jgraphics_user_to_device>>("user_to_device");
    b.addmethod<mgraphics_convert_point<jgraphics_device_to_user>>("device_to_user");
    b.addmethod<mgraphics_get_surface_private, A_CANT>("get_surface_private");
    b.addmethod<mgraphics_getfontlist>("getfontlist");
    b.addmethod<mgraphics_get_line_cap>("get_line_cap");
    b.addmethod<mgraphics_get_line_join>("get_line_join");
    b.addmethod<mgraphics_get_line_width>("get_line_width");
    b.addmethod<mgraphics_in_fill>("in_fill");
    b.addmethod<mgraphics_fill_extents>("fill_extents");
    b.addmethod<mgraphics_redraw>("redraw");
    b.addmethod<mgraphics_clear_surface>("clear_surface");
    b.addmethod<mgraphics_parentpaint>("parentpaint");
    // The other parts of the family receive the class here, before registerclass completes it.
    mgraphics_pattern_initclass(b.klass());
    mgraphics_svg_initclass(b.klass());
    mgraphics_image_initclass(b.klass());
    mgraphics_addattrs(b.klass());
    b.registerclass("nobox");
    s_mg.klass = b.klass();
}

// Every object of the family is made by name: the classes are built when
// one of the names is first asked for, not at start (only scripts that
// draw use them).
constexpr class_deferred_name kClassNames[] = {{"nobox", "mgraphics_path"},
                                               {"nobox", "mgraphics"},
                                               {"nobox", "mgraphics_pattern"},
                                               {"nobox", "mgraphics_svg"}};
// The count follows the list, so a new class of the family needs only a row in kClassNames and its
// registration in mgraphics_build.
constexpr long kClassCount = long(sizeof kClassNames / sizeof kClassNames[0]);

void mgraphics_step() { class_defer_build_once("mgraphics", kClassNames, kClassCount, mgraphics_build); }

}  // namespace

// Uses the same names and builder as mgraphics_step. If both routes lead to mgraphics_build, the
// second run stops at its klass test and registers nothing twice.
void mgraphics_initclass() { class_deferred_ensure(kClassNames, kClassCount, mgraphics_build); }

// The scriptable drawing classes join with the patcher interface (the step
// keeps its name).
[[maybe_unused]] static const long s_step = kiv_host_addstep_named(
    KIV_HOST_STARTUP, KIV_HOST_RANK_GRAPHICS_MGRAPHICS, "mgraphics_initclass", nullptr, 0, mgraphics_step);
