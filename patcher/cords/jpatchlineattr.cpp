// The attributes of a patch cord, its colour, its look as a formatting
// dictionary, and the cord record it writes.
#include <algorithm>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatchline.h"
#include "kiv/json.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"
#include "patcher/cords/jpatchline_internal.h"
#include "patcher/psyms.h"

namespace {

using Build = classbuild<t_jpatchline>;

// The most numbers "midpoints" and "allpoints" hold.
constexpr long kMaxNumbers = 1024;

t_jrgba patcher_color(t_jpatchline *x) { return jpatcher_cordcolor(jpatcher_if(x->patcher)); }

bool equal(const t_jrgba &a, const t_jrgba &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

t_kiv_err answer_doubles(long *ac, t_atom **av, const double *v, long n)
{
    t_kiv_err err = attrdecl_answer(ac, av, n);
    for (long i = 0; err == 0 && i < n; ++i)
        atom_setfloat(*av + i, v[i]);
    return err;
}

t_kiv_err answer_long(long *ac, t_atom **av, t_atom_long v)
{
    t_kiv_err err = attrdecl_answer(ac, av, 1);
    if (err == 0)
        atom_setlong(*av, v);
    return err;
}

// ---- Getters ----------------------------------------------------------------------

template <bool Start>
t_kiv_err point_get(t_jpatchline *x, t_object *, long *ac, t_atom **av)
{
    double v[2] = {0, 0};
    if (Start)
        jpatchline_getstartpoint(x, v, v + 1);
    else
        jpatchline_getendpoint(x, v, v + 1);
    return answer_doubles(ac, av, v, 2);
}

t_kiv_err nummidpoints_get(t_jpatchline *x, t_object *, long *ac, t_atom **av)
{
    return answer_long(ac, av, x->points ? x->points->count : 0);
}

// The points as x y pairs, at most 1,024 numbers.
t_kiv_err pairs_answer(long *ac, t_atom **av, const t_pt *pts, long n)
{
    n = std::min(n, kMaxNumbers / 2);
    if (n <= 0) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    t_kiv_err err = attrdecl_answer(ac, av, n * 2);
    for (long i = 0; err == 0 && i < n; ++i) {
        atom_setfloat(*av + 2 * i, pts[i].x);
        atom_setfloat(*av + 2 * i + 1, pts[i].y);
    }
    return err;
}

t_kiv_err midpoints_get(t_jpatchline *x, t_object *, long *ac, t_atom **av)
{
    long n = x->points ? static_cast<long>(x->points->count) : 0;
    return pairs_answer(ac, av, x->points ? x->points->pt : nullptr, n);
}

t_kiv_err midpoints_set(t_jpatchline *x, t_object *, long ac, t_atom *av) { return jpatchline_settrail(x, ac, av); }

t_kiv_err allpoints_get(t_jpatchline *x, t_object *, long *ac, t_atom **av)
{
    long mids = x->points ? static_cast<long>(std::min<t_atom_long>(x->points->count, kMaxNumbers / 2)) : 0;
    t_pt pts[kMaxNumbers / 2 + 2];
    long n = 0;
    if (x->box1)
        jpatchline_getstartpoint(x, &pts[n].x, &pts[n].y), ++n;
    for (long i = 0; i < mids; ++i)
        pts[n++] = x->points->pt[i];
    if (x->box2)
        jpatchline_getendpoint(x, &pts[n].x, &pts[n].y), ++n;
    return pairs_answer(ac, av, pts, n);
}

t_kiv_err pending_get(t_jpatchline *x, t_object *, long *ac, t_atom **av) { return answer_long(ac, av, x->box2 ? 0 : 1); }

t_kiv_err nextline_get(t_jpatchline *x, t_object *, long *ac, t_atom **av)
{
    void *next = nullptr;
    if (t_jpatcher *p = jpatcher_if(x->patcher))
        linklist_next(p->linelist, x, &next);
    t_kiv_err err = attrdecl_answer(ac, av, 1);
    if (err == 0)
        atom_setobj(*av, next);
    return err;
}

t_kiv_err colorattrname_get(t_jpatchline *, t_object *, long *ac, t_atom **av)
{
    t_kiv_err err = attrdecl_answer(ac, av, 1);
    if (err == 0)
        atom_setsym(*av, gensym("patchlinecolor"));
    return err;
}

// The canvas counts the channels a cord carries; 1 without it.
t_kiv_err channels_get(t_jpatchline *x, t_object *, long *ac, t_atom **av)
{
    t_atom_long channels = 1;
    t_symbol *msg = gensym("getchannels");
    if (zgetfn(jpatchline_obj(x), msg))
        object_method(x, msg, gensym("probechannels"), &channels);
    return answer_long(ac, av, channels);
}

t_kiv_err color_get(t_jpatchline *x, t_object *, long *ac, t_atom **av)
{
    t_jrgba c{};
    jpatchline_getcolor(x, &c);
    t_kiv_err err = attrdecl_answer(ac, av, 4);
    if (err == 0)
        attrdecl_jrgba_to_atoms(&c, *av);
    return err;
}

// ---- Setters ----------------------------------------------------------------------

t_kiv_err color_set(t_jpatchline *x, t_object *, long ac, t_atom *av)
{
    t_jrgba c{};
    if (!attrdecl_atoms_to_jrgba(ac >= 4 ? 4 : ac, av, &c))
        return KIV_ERR_GENERIC;
    x->patchlinecolor = c;
    x->owncolor = equal(c, patcher_color(x)) ? 0 : 1;
    jpatchline_tellviews(x, psyms().color);
    return KIV_ERR_NONE;
}

t_kiv_err hidden_set(t_jpatchline *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    x->hidden = atom_getlong(av) ? 1 : 0;
    jpatchline_tellviews(x, psyms().hidden);
    return KIV_ERR_NONE;
}

t_kiv_err editactive_set(t_jpatchline *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    char v = atom_getlong(av) ? 1 : 0;
    if (v != x->editactive) {
        x->editactive = v;
        jpatchline_tellviews(x, psyms().color);
    }
    return KIV_ERR_NONE;
}

void disable(t_jpatchline *x)
{
    x->disabled = 1;
    if (x->outlet && x->inlet) {
        outlet_rm(x->outlet, x->inlet);
        jpatchline_patchlineupdate(x, 0);
    }
}

void enable(t_jpatchline *x)
{
    x->disabled = 0;
    if (!x->outlet || !x->inlet) {
        jpatchline_plugin(x);
        return;
    }
    if (outlet_add(x->outlet, x->inlet) != 0) {
        // The connection cannot be made again: the cord stands unplugged.
        x->connected = 0;
        x->outlet = x->inlet = nullptr;
        return;
    }
    if (x->box1)
        jbox_sort_outlet(jbox_of(x->box1), x->outlet);
    jpatchline_patchlineupdate(x, 1);
}

t_kiv_err disabled_set(t_jpatchline *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    char v = atom_getlong(av) ? 1 : 0;
    if (v == x->disabled)
        return KIV_ERR_NONE;
    if (v)
        disable(x);
    else
        enable(x);
    jpatchline_tellviews(x, gensym("linechanged"));
    return KIV_ERR_NONE;
}

// ---- The record ----------------------------------------------------------------------

// Where a cord's record goes: into its dictionary, or written straight as
// the writer would write that dictionary.
struct DictionarySink {
    t_dictionary *d;
    void list(t_symbol *key, long ac, t_atom *av) { dictionary_appendatoms(d, key, ac, av); }
    void number(t_symbol *key, t_atom_long v) { dictionary_appendlong(d, key, v); }
};

struct WriterSink {
    t_jsonwriter *w;
    void list(t_symbol *key, long ac, t_atom *av)
    {
        jsonwriter_writekey(w, key);
        jsonwriter_openarray(w);
        for (long i = 0; i < ac; ++i) {
            jsonwriter_nextelement(w, i);
            jsonwriter_writeatom(w, av + i);
        }
        jsonwriter_closearray(w);
    }
    void number(t_symbol *key, t_atom_long v)
    {
        t_atom a;
        atom_setlong(&a, v);
        jsonwriter_writekey(w, key);
        jsonwriter_writeatom(w, &a);
    }
};

template <typename Sink>
void append_end(Sink &out, t_symbol *key, t_object *box, long n)
{
    if (!box)
        return;
    t_atom end[2];
    atom_setsym(end, jbox_of(box)->id);
    atom_setlong(end + 1, n);
    out.list(key, 2, end);
}

template <typename Sink>
void append_points(t_jpatchline *x, Sink &out)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (midpoints_get(x, nullptr, &ac, &av) == 0 && ac > 0)
        out.list(psyms().midpoints, ac, av);
    sysmem_freeptr(av);
}

// The record's keys before those a class's "appendwiretap" adds, and after.
template <typename Sink>
void record_head(t_jpatchline *x, Sink &out)
{
    append_end(out, psyms().source, x->box1, x->outletnum);
    append_end(out, psyms().destination, x->box2, x->inletnum);
    if (x->hidden)
        out.number(psyms().hidden, 1);
    t_jpatcher *p = jpatcher_if(x->patcher);
    if (x->owncolor || (p && p->imprint)) {
        t_jrgba c{};
        jpatchline_getcolor(x, &c);
        t_atom av[4];
        attrdecl_jrgba_to_atoms(&c, av);
        out.list(psyms().color, 4, av);
    }
    append_points(x, out);
}

template <typename Sink>
void record_tail(t_jpatchline *x, Sink &out)
{
    if (x->disabled)
        out.number(psyms().disabled, 1);
    if (x->outlet && x->inlet && outlet_hasmultipleconnections(x->outlet)) {
        long order = outlet_getorder(x->outlet, x->inlet);
        if (order >= 0)
            out.number(psyms().order, order);
    }
}

#define OFF(field) static_cast<long>(offsetof(t_jpatchline, field))
#define GET(fn) Build::getter<fn>()
#define SET(fn) Build::setter<fn>()

}  // namespace

void jpatchline_class_addattributes(t_kivclass *c)
{
    constexpr long ro = ATTRDECL_RO;
    const attrdecl rows[] = {
        {"startpoint", "float64", ro, ATTRDECL_COMPUTED, 2, GET(point_get<true>), nullptr, nullptr},
        {"endpoint", "float64", ro, ATTRDECL_COMPUTED, 2, GET(point_get<false>), nullptr, nullptr},
        {"nummidpoints", "long", ro, ATTRDECL_COMPUTED, 0, GET(nummidpoints_get), nullptr, nullptr},
        {"midpoints", "float64", ATTRDECL_RW, ATTRDECL_COMPUTED, kMaxNumbers, GET(midpoints_get), SET(midpoints_set),
         nullptr},
        {"allpoints", "float64", ro, ATTRDECL_COMPUTED, kMaxNumbers, GET(allpoints_get), nullptr, nullptr},
        {"box1", "object", ro, OFF(box1), 0, nullptr, nullptr, nullptr},
        {"outletnum", "long", ro, OFF(outletnum), 0, nullptr, nullptr, nullptr},
        {"box2", "object", ro, OFF(box2), 0, nullptr, nullptr, nullptr},
        {"inletnum", "long", ro, OFF(inletnum), 0, nullptr, nullptr, nullptr},
        {"pending", "char", ro, ATTRDECL_COMPUTED, 0, GET(pending_get), nullptr, nullptr},
        {"hidden", "char", ATTRDECL_RW, OFF(hidden), 0, nullptr, SET(hidden_set), nullptr},
        {"patchlinecolor", "float64", ATTRDECL_RW, ATTRDECL_COMPUTED, 4, GET(color_get), SET(color_set),
         "style rgba|label Color|defaultattr"},
        {"straightthresh", "float64", ATTRDECL_RW, OFF(straightthresh), 0, nullptr, nullptr, nullptr},
        {"straightstart", "char", ATTRDECL_RW, OFF(straightstart), 0, nullptr, nullptr, nullptr},
        {"straightend", "char", ATTRDECL_RW, OFF(straightend), 0, nullptr, nullptr, nullptr},
        {"nextline", "object", ro, ATTRDECL_COMPUTED, 0, GET(nextline_get), nullptr, nullptr},
        {"wiretap", "object", ro, OFF(wiretap), 0, nullptr, nullptr, nullptr},
        {"inlet", "object", ro, OFF(inlet), 0, nullptr, nullptr, nullptr},
        {"outlet", "object", ro, OFF(outlet), 0, nullptr, nullptr, nullptr},
        {"colorattrname", "symbol", ro, ATTRDECL_COMPUTED, 0, GET(colorattrname_get), nullptr, nullptr},
        {"disabled", "char", ATTRDECL_RW, OFF(disabled), 0, nullptr, SET(disabled_set), nullptr},
        {"editactive", "char", ATTRDECL_RW, OFF(editactive), 0, nullptr, SET(editactive_set), nullptr},
        {"channels", "atom", ro, ATTRDECL_COMPUTED, 0, GET(channels_get), nullptr, nullptr},
    };
    for (const attrdecl &row : rows)
        attrdecl_add(c, row);
}

#undef OFF
#undef GET
#undef SET

// ---- Colour --------------------------------------------------------------------------------

extern "C" void jpatchline_getcolor(t_jpatchline *x, t_jrgba *color) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (x && color)
        *color = x->owncolor ? x->patchlinecolor : patcher_color(x);
}

extern "C" long jpatchline_defaultattr(t_jpatchline *x) noexcept { KIV_ASSERT_MAIN_THREAD(); return x && !x->owncolor ? 1 : 0; }

extern "C" void jpatchline_setdefaultattr(t_jpatchline *x, long flag, long redraw) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x)
        return;
    x->owncolor = flag ? 0 : 1;
    if (redraw)
        jpatchline_notifychanged(x);
}

extern "C" void jpatchline_notifychanged(t_jpatchline *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x)
        return;
    jpatchline_freepath(x);
    jpatchline_tellviews(x, KIV_SYM("linechanged"));
}

// The paths the canvas cached for the cord: the drawing part made them and
// gives them back.
extern "C" void jpatchline_freepath(t_jpatchline *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (x)
        jpatchline_releasedrawing(x, false);
}

// ---- Formatting and the record ------------------------------------------------------------

extern "C" t_dictionary *jpatchline_getformatting(t_jpatchline *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x)
        return nullptr;
    t_dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    if (x->owncolor) {
        t_atom c[4];
        attrdecl_jrgba_to_atoms(&x->patchlinecolor, c);
        dictionary_appendatoms(d, gensym("patchlinecolor"), 4, c);
    }
    dictionary_appendlong(d, gensym("disabled"), x->disabled);
    dictionary_appendlong(d, gensym("hidden"), x->hidden);
    return d;
}

extern "C" void jpatchline_applyformatting(t_jpatchline *x, t_dictionary *d) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x || !d)
        return;
    for (const char *key : {"patchlinecolor", "hidden", "disabled"}) {
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(d, gensym(key), &ac, &av) == 0 && ac > 0)
            object_attr_setvalueof(x, gensym(key), ac, av);
    }
}

extern "C" t_kiv_err jpatchline_appendtodictionary(t_jpatchline *x, t_dictionary *d) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x || !d)
        return KIV_ERR_GENERIC;
    DictionarySink out{d};
    record_head(x, out);
    t_symbol *wiretap = psyms().appendwiretap;
    if (patcher_record_respondsto(jpatchline_obj(x), wiretap))
        object_method(x, wiretap, d);
    record_tail(x, out);
    return KIV_ERR_NONE;
}

bool jpatchline_record_writable(t_jpatchline *x)
{
    t_object *o = jpatchline_obj(x);
    method own = jpatchline_own_append();
    return x && own && patcher_record_method(o, psyms().appendtodictionary) == own &&
           (!x->wiretap || !patcher_record_respondsto(o, psyms().appendwiretap));
}

void jpatchline_writerecord(t_jpatchline *x, t_jsonwriter *w)
{
    if (!x || !w)
        return;
    WriterSink out{w};
    t_atom_long opened = jsonwriter_opendictionary(w);
    record_head(x, out);
    record_tail(x, out);
    jsonwriter_closedictionary(w, opened);
}
