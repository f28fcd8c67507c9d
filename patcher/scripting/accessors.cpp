// The accessor interface of patchers and views, the attribute shapes, the
// dictionary and colour helpers, and a few version queries. Each reads or
// writes one attribute by name, so setters and notifications always run.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/services/interfaces.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/attrshape.h"
#include "patcher/drawinghooks.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

// A null argument or a value of another shape.
constexpr t_kiv_err kFail = KIV_ERR_GENERIC;
// The atoms a shape of at most four numbers is read into, with one to spare.
constexpr long kShapeRoom = 5;

// The legacy colour tables of the drawing layer and the send-context
// counter. The hooks are installed on the main thread at start-up; the
// counter is atomic.
struct AccessorState {
    // Null until jpatcher_set_colortable_hooks installs it; set_jrgba_from_palette_index gives
    // opaque black until then.
    void (*getcolor)(long, unsigned short *) = nullptr;
    // Null until installed together with getcolor; get_boxcolor_index_from_jrgba answers -1
    // meanwhile.
    long (*rgb2index)(const unsigned short *) = nullptr;
    // Null until jpatcher_set_boxcolor_hook installs it; jbox_palette reads the initial table
    // meanwhile.
    void (*boxcolor)(long, unsigned short *) = nullptr;
    // Incremented before it is returned, so the first context handed out is 1 and 0 is not given
    // out at the start.
    std::atomic<t_atom_long> sendcontext{0};
    // While a ModernUiScope lives (main thread): the document being read
    // when the look was first asked in it, and the answer.
    ModernUiMemo modernui;
};

AccessorState s_access;

// The box colour table as it starts: the one set of these colours. The
// drawing layer keeps the live table (entries 1 to 15 the user may change)
// and starts it from this.
constexpr unsigned short kBoxColorsInitial[16][3] = {
    {0xaaaa, 0xaaaa, 0xaaaa}, {0xcccc, 0x9c28, 0x6147}, {0xffff, 0xbd6f, 0x9c28}, {0xcccc, 0x8ccc, 0x8ccc},
    {0xffff, 0x9c28, 0x9c28}, {0xffff, 0xe3d6, 0x170a}, {0x28f5, 0xcccc, 0x8ccc}, {0x4a3d, 0x9c28, 0x6147},
    {0x6147, 0x9c28, 0x9c28}, {0x9c28, 0xb332, 0xffff}, {0xc28e, 0xb5c1, 0xcf5b}, {0x9999, 0x9999, 0xffff},
    {0x6666, 0x6666, 0xcccc}, {0x9999, 0x6666, 0x9999}, {0xffff, 0x5c28, 0xae13}, {0xffff, 0x8a3c, 0xd709}};

t_symbol *sym(const char *text) { return gensym(text); }

char get_char(t_object *o, const char *name) { return static_cast<char>(object_attr_getlong(o, sym(name))); }

t_kiv_err set_char(t_object *o, const char *name, char c) { return object_attr_setchar(o, sym(name), c); }

// Checks that the attribute exists, so a missing one gives nullptr. jpatcher_is_box_namespace
// relies on this to tell an object without a namespace from one that names another.
t_symbol *get_sym(t_object *o, const char *name) { return object_attr_get(o, sym(name)) ? object_attr_getsym(o, sym(name)) : nullptr; }

t_object *get_obj(t_object *o, const char *name)
{
    // The object is tested before the lookup, so the linked getters built on this, such as the
    // first box or the next view, give nullptr for a null object.
    return o && object_attr_get(o, sym(name)) ? object_attr_getobj(o, sym(name)) : nullptr;
}

t_kiv_err get_rect(t_object *o, const char *name, t_rect *r)
{
    // The address of the first field is used as an array of four doubles, so x, y, width and
    // height must stay consecutive doubles in that order. The point and size accessors rely on the
    // same layout with two.
    return r ? attrshape_get(o, sym(name), 4, &r->x) : kFail;
}

t_kiv_err set_rect(t_object *o, const char *name, const t_rect *r)
{
    return r ? attrshape_set(o, sym(name), 4, &r->x) : kFail;
}

t_kiv_err get_color(t_object *o, const char *name, t_jrgba *c)
{
    // Reads red, green, blue and alpha through the first field, so the colour's four doubles must
    // stay consecutive and in that order.
    return c ? attrshape_get(o, sym(name), 4, &c->red) : kFail;
}

// The patcher dictionary being read, published under "#PD" while it is
// read, or its "patcher" entry.
t_dictionary *document_being_read()
{
    t_object *doc = KIV_SYM("#PD")->s_thing;
    // The symbol can be bound to some other object, so the class is checked before the cast below.
    // The nogood test comes first because the class name should be asked only of a valid object.
    if (!doc || object_isnogood(doc) || object_classname(doc) != psyms().dictionary)
        return nullptr;
    auto *d = reinterpret_cast<t_dictionary *>(doc);
    t_object *inner = nullptr;
    // A whole document wraps its content in a "patcher" entry, while a bare patcher dictionary has
    // none. Either way the result is the level at which appversion_of looks for "appversion".
    if (dictionary_getdictionary(d, psyms().patcher, &inner) == 0 && inner)
        return reinterpret_cast<t_dictionary *>(inner);
    return d;
}

t_dictionary *appversion_of(t_dictionary *d)
{
    t_object *v = nullptr;
    // A null dictionary is accepted, so the result of document_being_read can be passed in
    // directly; a document without version information gives the same nullptr.
    if (!d || dictionary_getdictionary(d, KIV_SYM("appversion"), &v) != 0 || !v)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(v);
}

t_kiv_err get_atoms_shape(t_dictionary *d, t_symbol *key, long n, double *out)
{
    long ac = 0;
    t_atom *av = nullptr;
    t_kiv_err err = dictionary_getatoms(d, key, &ac, &av);
    if (err != 0)
        return err;
    // More atoms than asked for are accepted and the surplus is ignored, so a rectangle can be
    // read from five atoms. attrshape_get is stricter and wants the exact count. On failure out is
    // not written.
    if (ac < n || !av)
        return KIV_ERR_GENERIC;
    for (long i = 0; i < n; ++i)
        out[i] = atom_getfloat(av + i);
    return KIV_ERR_NONE;
}

t_kiv_err append_shape(t_dictionary *d, t_symbol *key, long n, const double *v)
{
    if (!d || !key || !v)
        return KIV_ERR_GENERIC;
    // Room for the largest shape, so n may be at most 4; the callers pass 4 for rectangles and
    // colours and 2 for points.
    t_atom av[4];
    for (long i = 0; i < n; ++i)
        atom_setfloat(av + i, v[i]);
    return dictionary_appendatoms(d, key, n, av);
}

}  // namespace

// ---- Shapes ------------------------------------------------------------------------------

t_kiv_err attrshape_get(t_object *o, t_symbol *name, long n, double *out)
{
    // The limit follows from the array below: n + 1 atoms must fit into kShapeRoom, which allows
    // shapes of 0 to 4 numbers.
    if (!o || !name || !out || n < 0 || n >= kShapeRoom)
        return KIV_ERR_GENERIC;
    // The getter answers into room for one number more than asked, so a
    // value of more numbers still shows as another count; a getter that
    // makes a block of its own anyway has it freed here.
    t_atom room[kShapeRoom];
    // On entry this is the capacity, on return the count. Asking for a point offers three atoms,
    // so a rectangle attribute cannot come back with a count of 2 and pass for a point.
    long ac = n + 1;
    t_atom *av = room;
    t_kiv_err err = object_attr_getvalueof(o, name, &ac, &av);
    if (err == 0 && (ac != n || !av))
        err = KIV_ERR_GENERIC;
    // The numbers are copied only once the count is known to be right, so a failed read leaves the
    // caller's shape as it was.
    for (long i = 0; err == 0 && i < n; ++i)
        out[i] = atom_getfloat(av + i);
    // The test on the address matters: room is on the stack and must not be given to the heap. It
    // runs on the error path too, so a block made by a getter that then failed is also freed.
    if (av != room)
        sysmem_freeptr(av);
    return err;
}

t_kiv_err attrshape_set(t_object *o, t_symbol *name, long n, const double *v)
{
    if (!o || !name || !v)
        return KIV_ERR_GENERIC;
    t_atom av[4];
    for (long i = 0; i < n && i < 4; ++i)
        atom_setfloat(av + i, v[i]);
    return object_attr_setvalueof(o, name, n, av);
}

extern "C" t_kiv_err object_attr_get_rect(t_object *o, t_symbol *name, t_rect *rect) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return rect ? attrshape_get(o, name, 4, &rect->x) : kFail;
}

extern "C" t_kiv_err object_attr_set_rect(t_object *o, t_symbol *name, t_rect *rect) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return rect ? attrshape_set(o, name, 4, &rect->x) : kFail;
}

extern "C" void object_attr_set_xywh(t_object *o, t_symbol *name, double x, double y, double w, double h)
{
    // attrshape_set reads its numbers through a single pointer, so the separate arguments are
    // first laid out in shape order.
    const double v[4] = {x, y, w, h};
    if (o && name)
        attrshape_set(o, name, 4, v);
}

extern "C" t_kiv_err object_attr_getpt(t_object *o, t_symbol *name, t_pt *pt) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // The exact count is required here, so naming a four-number attribute fails instead of giving
    // its first two numbers.
    return pt ? attrshape_get(o, name, 2, &pt->x) : kFail;
}

extern "C" t_kiv_err object_attr_setpt(t_object *o, t_symbol *name, t_pt *pt) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return pt ? attrshape_set(o, name, 2, &pt->x) : kFail;
}

extern "C" t_kiv_err object_attr_getsize(t_object *o, t_symbol *name, t_size *size) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return size ? attrshape_get(o, name, 2, &size->width) : kFail;
}

extern "C" t_kiv_err object_attr_setsize(t_object *o, t_symbol *name, t_size *size) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return size ? attrshape_set(o, name, 2, &size->width) : kFail;
}

// ---- Patchers -------------------------------------------------------------------------------

extern "C" long jpatcher_is_patcher(t_object *p) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // The order of the tests matters: null first, then validity, and only then the class name,
    // which is compared as a symbol pointer.
    return p && !object_isnogood(p) && object_classname(p) == psyms().jpatcher ? 1 : 0;
}

extern "C" t_object *jpatcher_get_box(t_object *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_obj(p, "box"); }

// Finds the owning box even while the patcher is still being made and its "box" attribute may not
// answer yet. The three sources are tried from the most settled to the most provisional, and
// nullptr means that none of them knows a box.
t_object *jpatcher_get_box_loadsafe(t_object *x)
{
    if (t_object *box = get_obj(x, "box"))
        return box;
    t_object *box = nullptr;
    // The second source is the object's "#B" entry. A lookup that succeeds but gives null falls
    // through to the last source.
    if (x && object_obex_lookup(x, psyms().B, &box) == 0 && box)
        return box;
    t_jpatcher *p = jpatcher_if(x);
    // The last source is the patcher's own record of the box under construction, used only while
    // creatingpatcher is set and only if that box is still a valid object.
    if (p && p->creatingpatcher && p->creatingbox && !object_isnogood(p->creatingbox))
        return p->creatingbox;
    return nullptr;
}

extern "C" char jpatcher_get_noedit(t_object *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_char(p, "noedit"); }
t_object *jpatcher_get_collective(t_object *p) { return get_obj(p, "collective"); }
extern "C" long jpatcher_get_count(t_object *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return static_cast<long>(object_attr_getlong(p, sym("count"))); }
char jpatcher_get_locked(t_object *p) { return get_char(p, "locked"); }
extern "C" t_kiv_err jpatcher_set_locked(t_object *p, char c) noexcept { KIV_ASSERT_MAIN_THREAD(); return set_char(p, "locked", c); }
extern "C" char jpatcher_get_presentation(t_object *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_char(p, "presentation"); }
t_kiv_err jpatcher_set_presentation(t_object *p, char c) { return set_char(p, "presentation", c); }
extern "C" t_object *jpatcher_get_firstobject(t_object *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_obj(p, "firstobject"); }
extern "C" t_object *jpatcher_get_lastobject(t_object *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_obj(p, "lastobject"); }
extern "C" t_object *jpatcher_get_firstline(t_object *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_obj(p, "firstline"); }
extern "C" t_object *jpatcher_get_firstview(t_object *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_obj(p, "firstview"); }
extern "C" t_symbol *jpatcher_get_title(t_object *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_sym(p, "title"); }
extern "C" t_kiv_err jpatcher_set_title(t_object *p, t_symbol *ps) noexcept { KIV_ASSERT_MAIN_THREAD(); return object_attr_setsym(p, sym("title"), ps); }
extern "C" t_symbol *jpatcher_get_name(t_object *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_sym(p, "name"); }
extern "C" t_symbol *jpatcher_get_filepath(t_object *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_sym(p, "filepath"); }
extern "C" t_symbol *jpatcher_get_filename(t_object *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_sym(p, "filename"); }
extern "C" char jpatcher_get_dirty(t_object *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_char(p, "dirty"); }
extern "C" t_kiv_err jpatcher_set_dirty(t_object *p, char c) noexcept { KIV_ASSERT_MAIN_THREAD(); return set_char(p, "dirty", c); }
extern "C" char jpatcher_get_bglocked(t_object *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_char(p, "bglocked"); }
t_kiv_err jpatcher_get_locked_bgcolor(t_object *p, t_jrgba *c) { return get_color(p, "locked_bgcolor", c); }
// The plain background colour is the locked one: this and jpatcher_set_bgcolor use the same
// "locked_bgcolor" attribute, while the editing colour is kept under its own name.
extern "C" t_kiv_err jpatcher_get_bgcolor(t_object *p, t_jrgba *c) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_color(p, "locked_bgcolor", c); }
t_kiv_err jpatcher_get_editing_bgcolor(t_object *p, t_jrgba *c) { return get_color(p, "editing_bgcolor", c); }

extern "C" t_kiv_err jpatcher_set_bgcolor(t_object *p, t_jrgba *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return p && c ? attrshape_set(p, sym("locked_bgcolor"), 4, &c->red) : kFail;
}

extern "C" t_kiv_err jpatcher_get_gridsize(t_object *p, double *x, double *y) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    double v[2] = {0, 0};
    t_kiv_err err = attrshape_get(p, sym("gridsize"), 2, v);
    // Either pointer may be null when the caller wants one direction only. After a failed read
    // neither is written, so the zeros in v are not passed on.
    if (err == 0 && x)
        *x = v[0];
    if (err == 0 && y)
        *y = v[1];
    return err;
}

extern "C" t_kiv_err jpatcher_set_gridsize(t_object *p, double x, double y) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    const double v[2] = {x, y};
    return attrshape_set(p, sym("gridsize"), 2, v);
}

extern "C" t_object *jpatcher_get_controller(t_object *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_obj(p, "controller"); }
extern "C" t_symbol *jpatcher_get_kivclass(t_object *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_sym(p, "kivclass"); }
extern "C" t_symbol *jpatcher_get_parentclass(t_object *p) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_sym(p, "parentclass"); }
extern "C" t_kiv_err jpatcher_get_rect(t_object *p, t_rect *r) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_rect(p, "rect", r); }

extern "C" t_kiv_err jpatcher_set_rect(t_object *p, t_rect *r) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return p && r ? set_rect(p, "rect", r) : kFail;
}

t_kiv_err jpatcher_get_defrect(t_object *p, t_rect *r) { return get_rect(p, "defrect", r); }
t_kiv_err jpatcher_set_defrect(t_object *p, t_rect *r) { return set_rect(p, "defrect", r); }
t_symbol *jpatcher_get_default_fontname(t_object *p) { return get_sym(p, "fontname"); }

float jpatcher_get_default_fontsize(t_object *p)
{
    return static_cast<float>(object_attr_getfloat(p, sym("fontsize")));
}

long jpatcher_get_default_fontface(t_object *p) { return static_cast<long>(object_attr_getlong(p, sym("fontface"))); }
char jpatcher_get_imprint(t_object *p) { return get_char(p, "imprint"); }

extern "C" long jpatcher_get_fileversion(t_object *p) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Takes the low byte as a signed number whatever the signedness of plain char on the platform:
    // a stored 255 comes back as -1.
    return static_cast<signed char>(object_attr_getlong(p, sym("fileversion")));
}

extern "C" long jpatcher_get_currentfileversion(void) noexcept { KIV_ASSERT_MAIN_THREAD(); return 1; }

long jpatcher_is_box_namespace(t_object *p)
{
    // A patcher counts as an ordinary box patcher unless it names another namespace: a missing
    // attribute, the empty symbol and "box" all give 1.
    t_symbol *ns = get_sym(p, "classnamespace");
    return !ns || ns == psyms().empty || ns == psyms().box ? 1 : 0;
}

long jpatcher_wantsquickref(t_object *p)
{
    // Box patchers get quick reference without being asked; only patchers of other namespaces are
    // sent the message.
    if (jpatcher_is_box_namespace(p))
        return 1;
    t_symbol *msg = sym("wantsquickref");
    // The method is looked up first, so a patcher that does not implement the message answers 0.
    // The method's result arrives in a pointer and is turned back into a number through a
    // pointer-sized integer.
    return zgetfn(p, msg) ? static_cast<long>(reinterpret_cast<t_ptr_int>(object_method(p, msg))) : 0;
}

// ---- Views -------------------------------------------------------------------------------------

extern "C" char patcherview_get_visible(t_object *pv) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_char(pv, "visible"); }
extern "C" t_kiv_err patcherview_set_visible(t_object *pv, char c) noexcept { KIV_ASSERT_MAIN_THREAD(); return set_char(pv, "visible", c); }
extern "C" t_kiv_err patcherview_get_rect(t_object *pv, t_rect *r) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_rect(pv, "rect", r); }
extern "C" t_kiv_err patcherview_set_rect(t_object *pv, t_rect *r) noexcept { KIV_ASSERT_MAIN_THREAD(); return set_rect(pv, "rect", r); }
// Asked by every box component made and painted: the name looked up once.
extern "C" char patcherview_get_locked(t_object *pv) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return static_cast<char>(object_attr_getlong(pv, KIV_SYM("locked")));
}
extern "C" t_kiv_err patcherview_set_locked(t_object *pv, char c) noexcept { KIV_ASSERT_MAIN_THREAD(); return set_char(pv, "locked", c); }
// A null view reads as not in presentation, without any attribute lookup.
extern "C" char patcherview_get_presentation(t_object *pv) noexcept { KIV_ASSERT_MAIN_THREAD(); return pv ? get_char(pv, "presentation") : 0; }
t_kiv_err patcherview_set_presentation(t_object *pv, char c) { return set_char(pv, "presentation", c); }
extern "C" double patcherview_get_zoomfactor(t_object *pv) noexcept { KIV_ASSERT_MAIN_THREAD(); return object_attr_getfloat(pv, sym("zoomfactor")); }

extern "C" t_kiv_err patcherview_set_zoomfactor(t_object *pv, double d) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return object_attr_setfloat(pv, sym("zoomfactor"), d);
}

extern "C" t_object *patcherview_get_nextview(t_object *pv) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_obj(pv, "nextview"); }
extern "C" t_object *patcherview_get_patcher(t_object *pv) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_obj(pv, "patcher"); }
extern "C" t_object *patcherview_get_topview(t_object *pv) noexcept { KIV_ASSERT_MAIN_THREAD(); return get_obj(pv, "topview"); }

extern "C" void patcherview_canvas_to_screen(t_object *pv, double cx, double cy, long *sx, long *sy) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Without a view, or when the view has no such method, sx and sy are left untouched, so a
    // caller that needs defined values must set them beforehand.
    method m = pv ? object_getmethod(pv, sym("canvastoscreen")) : nullptr;
    // A bare method pointer carries no parameter types. The signature given here must match the
    // view's function exactly, or the doubles and pointers would be passed wrongly.
    if (m)
        attrshape_call<void, t_object *, double, double, long *, long *>(m, pv, cx, cy, sx, sy);
}

extern "C" void patcherview_screen_to_canvas(t_object *pv, long sx, long sy, double *cx, double *cy) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // The reverse direction: whole screen pixels go in and fractional canvas coordinates come out.
    // cx and cy stay untouched when there is nothing to call.
    method m = pv ? object_getmethod(pv, sym("screentocanvas")) : nullptr;
    if (m)
        attrshape_call<void, t_object *, long, long, double *, double *>(m, pv, sx, sy, cx, cy);
}

// ---- Dictionaries and colours ---------------------------------------------------------------------

extern "C" t_kiv_err dictionary_appendjrgba(t_dictionary *d, t_symbol *key, t_jrgba *color) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return color ? append_shape(d, key, 4, &color->red) : kFail;
}

extern "C" void jrgbatoatoms(t_jrgba *color, t_atom *av) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!color || !av)
        return;
    // The order red, green, blue, alpha is the one atomstojrgba reads back. The caller must
    // provide room for four atoms.
    const double v[4] = {color->red, color->green, color->blue, color->alpha};
    for (long i = 0; i < 4; ++i)
        atom_setfloat(av + i, v[i]);
}

extern "C" void atomstojrgba(long ac, t_atom *av, t_jrgba *color) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!color)
        return;
    // Starts from opaque black, so missing atoms have a meaning: the three atoms 1, 0.5, 0 give an
    // opaque orange, and no atoms at all give black. Atoms after the fourth are ignored.
    double v[4] = {0, 0, 0, 1};
    for (long i = 0; i < ac && i < 4 && av; ++i)
        v[i] = atom_getfloat(av + i);
    *color = t_jrgba{v[0], v[1], v[2], v[3]};
}

extern "C" t_kiv_err dictionary_getdefjrgba(t_dictionary *d, t_symbol *key, t_jrgba *color, t_jrgba *def) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!color)
        return KIV_ERR_GENERIC;
    long ac = 0;
    t_atom *av = nullptr;
    t_kiv_err err = d ? dictionary_getatoms(d, key, &ac, &av) : kFail;
    // A missing key fills in the default but still returns the error, so the caller can tell a
    // stored colour from a substituted one. Without a default the colour is left unchanged.
    if (err != 0) {
        if (def)
            *color = *def;
        return err;
    }
    // A list shorter than four atoms is not an error here, unlike in dictionary_gettrect; the
    // missing channels take the starting values of atomstojrgba.
    atomstojrgba(ac, av, color);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err dictionary_gettrect(t_dictionary *d, t_symbol *key, t_rect *rect) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return d && rect ? get_atoms_shape(d, key, 4, &rect->x) : kFail;
}

extern "C" t_kiv_err dictionary_appendtrect(t_dictionary *d, t_symbol *key, t_rect *rect) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return rect ? append_shape(d, key, 4, &rect->x) : kFail;
}

extern "C" t_kiv_err dictionary_gettpt(t_dictionary *d, t_symbol *key, t_pt *pt) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return d && pt ? get_atoms_shape(d, key, 2, &pt->x) : kFail;
}

extern "C" t_kiv_err dictionary_appendtpt(t_dictionary *d, t_symbol *key, t_pt *pt) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return pt ? append_shape(d, key, 2, &pt->x) : kFail;
}

extern "C" void set_jrgba_from_palette_index(long index, t_jrgba *color) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!color)
        return;
    // The zeros are the answer when no hook is installed. Channels run from 0 to 65535, so
    // dividing by 65535 maps them onto 0.0 to 1.0; the palette has no alpha, hence the fixed 1.0.
    unsigned short rgb[3] = {0, 0, 0};
    if (s_access.getcolor)
        s_access.getcolor(index, rgb);
    *color = t_jrgba{rgb[0] / 65535.0, rgb[1] / 65535.0, rgb[2] / 65535.0, 1.0};
}

extern "C" long get_boxcolor_index_from_jrgba(t_jrgba *color) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!color || !s_access.rgb2index)
        return -1;
    auto channel = [](double v) {
        // Clamping keeps the conversion within the range of an unsigned short, and adding 0.5
        // rounds to the nearest step: 0.5 becomes 32768, and 1.0 becomes 65535.5, which is cut to
        // 65535. Alpha takes no part in the index.
        double scaled = std::clamp(v, 0.0, 1.0) * 65535 + 0.5;
        return static_cast<unsigned short>(scaled);
    };
    const unsigned short rgb[3] = {channel(color->red), channel(color->green), channel(color->blue)};
    return s_access.rgb2index(rgb);
}

void jpatcher_set_colortable_hooks(void (*getcolor)(long, unsigned short *), long (*rgb2index)(const unsigned short *))
{
    KIV_ASSERT_MAIN_THREAD();
    // The two hooks are replaced as a pair so that both directions of the conversion refer to the
    // same table. Passing null returns that direction to its behaviour without a hook.
    s_access.getcolor = getcolor;
    s_access.rgb2index = rgb2index;
}

void jpatcher_set_boxcolor_hook(void (*boxcolor)(long index, unsigned short *rgb))
{
    KIV_ASSERT_MAIN_THREAD();
    // Passing null makes jbox_palette read the initial table again.
    s_access.boxcolor = boxcolor;
}

void jpatcher_boxcolor_initial(long index, unsigned short *rgb)
{
    if (!rgb)
        return;
    // An index outside 0 to 15 gives entry 0, so 16 and -1 both yield the grey 0xaaaa, 0xaaaa,
    // 0xaaaa.
    const unsigned short *c = index >= 0 && index < 16 ? kBoxColorsInitial[index] : kBoxColorsInitial[0];
    rgb[0] = c[0];
    rgb[1] = c[1];
    rgb[2] = c[2];
}

t_jrgba jbox_palette(long n)
{
    // The index is corrected before the hook is called, so the drawing layer is asked only for
    // entries 0 to 15.
    if (n < 0 || n > 15)
        n = 0;
    unsigned short rgb[3] = {0, 0, 0};
    // The live table wins once it is installed, so colours the user has changed show up here;
    // before that the initial colours are used.
    if (s_access.boxcolor)
        s_access.boxcolor(n, rgb);
    else
        jpatcher_boxcolor_initial(n, rgb);
    // Scales 16-bit channels to fractions: with the initial table, entry 1 has red 0xcccc, which
    // is 52428, and 52428 / 65535 is 0.8.
    return t_jrgba{rgb[0] / 65535.0, rgb[1] / 65535.0, rgb[2] / 65535.0, 1.0};
}

// ---- Other queries ------------------------------------------------------------------------------

extern "C" t_atom_long jpatcher_inc_kivsendcontext(void) noexcept { KIV_ASSERT_MAIN_THREAD(); return ++s_access.sendcontext; }

namespace {

long modernui_of(t_dictionary *d)
{
    // No document at all means the modern look, whereas a document without version information, or
    // without the key, gets 0. The two cases must stay apart: new objects made outside a load
    // follow the first, older documents the second.
    if (!d)
        return 1;
    t_dictionary *v = appversion_of(d);
    t_atom_long modern = 0;
    // An absent key fails the read as well.
    if (!v || dictionary_getlong(v, KIV_SYM("modernui"), &modern) != 0)
        return 0;
    return static_cast<long>(modern);
}

}  // namespace

// A scope begun while one around it memoizes the same document (a box of
// a paste, which memoizes its whole document) shares that memo: the answer
// one box finds stands for the boxes after it.
ModernUiScope::ModernUiScope() : saved_(s_access.modernui)
{
    KIV_ASSERT_MAIN_THREAD();
    t_object *doc = KIV_SYM("#PD")->s_thing;
    // saved_ already holds a copy of the surrounding memo. Leaving the live memo alone keeps any
    // answer already found for this document.
    if (saved_.active && saved_.doc == doc)
        return;
    // Otherwise a fresh memo begins for the document bound now, active but with no answer yet. The
    // document is only noted here; it is read when the look is first asked.
    s_access.modernui = ModernUiMemo{true, false, doc, 0};
}

// Puts back the memo that was live when the scope began, so scopes must end in the reverse order
// of their beginning.
ModernUiScope::~ModernUiScope()
{
    ModernUiMemo back = saved_;
    const ModernUiMemo &now = s_access.modernui;
    // If the surrounding scope had no answer yet and this one found it for the same document, the
    // answer is carried out. Restoring the old copy alone would lose it and the next box would
    // read the document again. An answer about a different document is dropped.
    if (back.active && !back.kept && now.active && now.kept && now.doc == back.doc) {
        back.kept = true;
        back.answer = now.answer;
    }
    s_access.modernui = back;
}

extern "C" long jpatcher_dictionary_modernui(t_dictionary *d) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // A dictionary given by the caller is read directly; it neither uses nor changes the memo,
    // which belongs to the bound document.
    if (d)
        return modernui_of(d);
    // Making one box asks more than once (its defaults, its legacy values,
    // its style). Only the document bound when the box began is answered
    // from the memo: its loader keeps it while the box is made, so no other
    // document can be bound at its address meanwhile; one the box reads of
    // its own is read each time.
    ModernUiMemo &memo = s_access.modernui;
    // Comparing with the current binding catches a document bound after the scope began. With
    // nothing bound, document_being_read gives nullptr and the answer is 1.
    if (!memo.active || memo.doc != KIV_SYM("#PD")->s_thing)
        return modernui_of(document_being_read());
    // A separate flag records that the answer is known, because 0 is itself a valid answer and
    // could not mark an empty memo.
    if (!memo.kept) {
        memo.answer = modernui_of(document_being_read());
        memo.kept = true;
    }
    return memo.answer;
}

extern "C" long jpatcher_dictionary_version(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_atom_long major = 0;
    t_dictionary *v = appversion_of(document_being_read());
    // The document's own major version comes first; a missing document, version record or key
    // leads to the fallback below.
    if (v && dictionary_hasentry(v, KIV_SYM("major")) && dictionary_getlong(v, KIV_SYM("major"), &major) == 0)
        return static_cast<long>(major);
    // Falls back to the running application's major version, held in bits 8 to 11 of kivversion():
    // 0x0512 shifted right by 8 is 5.
    return (kivversion() >> 8) & 0xF;
}

t_dictionary *jpatcher_fallback_version(void)
{
    // A new dictionary is made on each call and no reference to it is kept here, so it belongs to
    // the caller. nullptr means it could not be made.
    t_dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    dictionary_appendlong(d, sym("major"), 5);
    dictionary_appendlong(d, sym("minor"), 0);
    dictionary_appendlong(d, sym("revision"), 0);
    dictionary_appendsym(d, sym("architecture"), sym("x86"));
    return d;
}

extern "C" const char *systemfontname(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_symbol *name = interface_preferences_getsystemfontname();
    if (!name)
        return "";
    const char *text = name->s_name;
    // A name with a space, tab or line break goes through quotestring so that it stays one word
    // where text is split at white space; a name without any is returned as the symbol's own text.
    return std::strpbrk(text, " \t\r\n") ? quotestring(text) : text;
}

// Interns what systemfontname returns, so a name containing white space gives the symbol of its
// quoted form, and a missing preference gives that of the empty text.
extern "C" t_symbol *systemfontsym(void) noexcept { KIV_ASSERT_MAIN_THREAD(); return gensym(systemfontname()); }
