// The cord class's drawing side: what each cord keeps for its drawing (in
// the first of the slots the cord holds for it; its centre line and
// outline in the other two), the messages and attributes the class gets
// from its registration hook, and the curved-cords preference.
#include <cmath>
#include <cstdint>
#include <new>

#include "graphics/draw/jgraphics_internal.h"
#include "graphics/draw/keptfill.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/inlet.h"
#include "kiv/jcolorattr.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/drawinghooks.h"
#include "plugins/classhooks.h"
#include "ui/canvas/patchlinepaint.h"

namespace {

// What a cord keeps for its drawing from its first paint, bounds or
// connection until it goes.
struct t_patchline_drawing {
    const t_patchline_paintentry *entry = nullptr;  // null: a message cord
    t_symbol *defpaintmethod = nullptr;
    t_rect bounds{};          // of the cached path, with the margin
    double patcherfactor = 0; // the patcher's curve factor the cached path was built from
    long curved = 0;
    long dashcounter = 0;     // 0..31
    t_patchline_animation *animation = nullptr;  // sysmem block, owned
    // The stroke of the outline's edge, as the last paint drew it: stroking
    // it anew at every frame was a good part of a frame's cords.
    t_jgraphics_keptstroke edge;
    // The tables of the outline's and the edge's fills, as the last paint
    // made them: made anew at every frame, they were half of what a cord
    // that stands still cost.
    KeptFill outlineFill;
    KeptFill edgeFill;
};

enum Slot { kDrawing = 0, kPath = 1, kOutline = 2 };

// The curved-cords preference and the curved-setting animator, as the
// path building reads them (main thread).
struct CordDrawingState {
    long curved = 1;
    double animstart = 0;
    double animprogress = 0;
};

CordDrawingState s_state;

t_jpath *&slot_path(void **cache, Slot s) { return reinterpret_cast<t_jpath *&>(cache[s]); }

// Every cord chooses its paint when it connects, and most cords of a
// document never shown draw nothing: until a cord needs its record, the
// drawing slot holds only the paint chosen for it, marked by the low bit
// (the record cost each cord of such a document more than its own object).
constexpr uintptr_t kChosenOnly = 1;
static_assert(alignof(t_patchline_paintentry) > kChosenOnly, "an entry's address leaves the mark's bit free");

bool chosen_only(const void *slot) { return (reinterpret_cast<uintptr_t>(slot) & kChosenOnly) != 0; }

const t_patchline_paintentry *chosen_entry(const void *slot)
{
    return reinterpret_cast<const t_patchline_paintentry *>(reinterpret_cast<uintptr_t>(slot) & ~kChosenOnly);
}

void *chosen_mark(const t_patchline_paintentry *entry)
{
    return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(entry) | kChosenOnly);
}

t_patchline_drawing *record_of(void **cache)
{
    void *slot = cache[kDrawing];
    return chosen_only(slot) ? nullptr : static_cast<t_patchline_drawing *>(slot);
}

t_patchline_drawing *drawing_of(const t_jpatchline_drawinfo &info) { return record_of(info.cache); }

// The cord's drawing record, made when first needed (with the paint chosen
// before it); null for anything but a cord, or without memory.
t_patchline_drawing *drawing(t_object *cord, t_jpatchline_drawinfo &info)
{
    if (!jpatchline_getdrawinfo(cord, &info))
        return nullptr;
    void *&slot = info.cache[kDrawing];
    if (!slot || chosen_only(slot)) {
        auto *d = new (std::nothrow) t_patchline_drawing;
        if (!d)
            return nullptr;
        d->entry = chosen_entry(slot);
        slot = d;
    }
    return drawing_of(info);
}

void drop_paths(void **cache)
{
    if (t_patchline_drawing *d = record_of(cache)) {
        d->edge = t_jgraphics_keptstroke{};
        d->outlineFill.forget();
        d->edgeFill.forget();
    }
    for (Slot s : {kPath, kOutline}) {
        if (t_jpath *&path = slot_path(cache, s)) {
            jgraphics_path_destroy(path);
            path = nullptr;
        }
    }
}

// The cord's release of its drawing: the paths when its geometry changes,
// everything when it goes.
void release(t_object *, void **cache, long whole)
{
    drop_paths(cache);
    if (!whole)
        return;
    t_patchline_drawing *d = record_of(cache);
    if (d)
        sysmem_freeptr(d->animation);
    delete d;
    cache[kDrawing] = nullptr;
}

t_patchline_shape shape_of(t_object *cord, const t_jpatchline_drawinfo &info, const t_patchline_drawing *d)
{
    auto *x = reinterpret_cast<t_jpatchline *>(cord);
    t_patchline_shape s;
    s.hasstart = jpatchline_getstartpoint(x, &s.start.x, &s.start.y) == 0;
    s.hasend = jpatchline_getendpoint(x, &s.end.x, &s.end.y) == 0;
    s.midpoints = info.midpoints;
    s.nummidpoints = info.nummidpoints;
    s.srcbox = info.box1 != nullptr;
    s.dstbox = info.box2 != nullptr;
    s.straightthresh = info.straightthresh;
    s.curvefactor = info.cordcurvature;
    s.cordwidth = info.cordwidth;
    s.curvedcords = s_state.curved != 0;
    s.curveanimstart = s_state.animstart;
    s.curveanimprogress = s_state.animprogress;
    s.animation = d ? d->animation : nullptr;
    return s;
}

t_jpath *cached_path(t_object *cord)
{
    t_jpatchline_drawinfo info{};
    t_patchline_drawing *d = drawing(cord, info);
    if (!d)
        return nullptr;
    t_jpath *&path = slot_path(info.cache, kPath);
    if (path)
        return path;
    try {
        t_patchline_builtpath built;
        patchlinepath_build(shape_of(cord, info, d), built);
        path = new _jpath{std::move(built.path)};
        d->bounds = built.bounds;
        d->patcherfactor = info.cordcurvature;
        d->curved = built.curved;
    } catch (const std::bad_alloc &) {
        path = nullptr;
    }
    return path;
}

// The type the cord's outlet sends, else the one its inlet takes.
t_symbol *connection_type(const t_jpatchline_drawinfo &info)
{
    if (info.outlet)
        return outlet_gets2(info.outlet, nullptr, nullptr);
    if (info.inlet && !object_isnogood(info.inlet) && object_classname(info.inlet) == gensym("inlet"))
        return reinterpret_cast<t_inlet *>(info.inlet)->i_type;
    return nullptr;
}

void choose_paint(t_object *cord)
{
    t_jpatchline_drawinfo info{};
    if (!jpatchline_getdrawinfo(cord, &info))
        return;
    t_patchline_drawing *d = drawing_of(info);
    if (d)
        d->entry = nullptr;
    t_symbol *type = connection_type(info);
    // Without a record the cord has no paint method of its own.
    if (!type && d)
        type = d->defpaintmethod;
    const t_patchline_paintentry *entry = patchlinepaint_lookup(type);
    if (d)
        d->entry = entry;
    else
        info.cache[kDrawing] = chosen_mark(entry);
}

// The segment of the cord that crosses the rectangle, or -1; false when
// the cord has no cached path to test.
bool hit(t_object *cord, const t_rect &r, long *segment)
{
    t_jpatchline_drawinfo info{};
    if (!jpatchline_getdrawinfo(cord, &info))
        return false;
    t_jpath *path = slot_path(info.cache, kPath);
    if (!path)
        return false;
    const long answer = patchlinepath_hittest(shape_of(cord, info, drawing_of(info)), path->p, r);
    if (segment)
        *segment = answer;
    return true;
}

// ---- Messages and attributes --------------------------------------------------------------

void initpaintmethod_method(t_object *x) { choose_paint(x); }

void getbounds_method(t_object *x, t_rect *r)
{
    if (r)
        *r = jpatchline_getbounds(x);
}

void paint_method(t_object *x, t_object *view, long selected, long hovered)
{
    jpatchline_paint(reinterpret_cast<t_jpatchline *>(x), view, selected, hovered);
}

t_kiv_err hittest_method(t_object *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (ac < 4 || !av)
        return KIV_ERR_GENERIC;
    const t_rect r{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    long segment = -1;
    if (!hit(x, r, &segment))
        return KIV_ERR_GENERIC;
    if (rv)
        atom_setlong(rv, segment);
    return KIV_ERR_NONE;
}

t_kiv_err movesegment_method(t_object *x, t_symbol *, long ac, t_atom *av, t_atom *)
{
    t_jpatchline_drawinfo info{};
    if (ac < 3 || !av || !jpatchline_getdrawinfo(x, &info))
        return KIV_ERR_GENERIC;
    const t_atom_long index = atom_getlong(av);
    double dx = atom_getfloat(av + 1), dy = atom_getfloat(av + 2);
    const bool free = ac > 3 && atom_getfloat(av + 3) != 0;
    if (index < 1 || index >= info.nummidpoints ||
        !patchlinepath_movesegment(info.midpoints, info.nummidpoints, static_cast<long>(index), free, dx, dy))
        return KIV_ERR_GENERIC;
    return jpatchline_shiftmidpoints(x, static_cast<long>(index - 1), 2, dx, dy);
}

t_kiv_err paintcolor_get(t_object *x, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc_array(4, ac, av, &alloc) != 0)
        return KIV_ERR_OUT_OF_MEM;
    const t_jrgba c = jpatchline_paintcolor(x);
    atom_setfloat(*av, c.red);
    atom_setfloat(*av + 1, c.green);
    atom_setfloat(*av + 2, c.blue);
    atom_setfloat(*av + 3, c.alpha);
    *ac = 4;
    return KIV_ERR_NONE;
}

t_kiv_err defpaintmethod_get(t_object *x, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return KIV_ERR_OUT_OF_MEM;
    t_jpatchline_drawinfo info{};
    t_patchline_drawing *d = drawing(x, info);
    atom_setsym(*av, d && d->defpaintmethod ? d->defpaintmethod : gensym(""));
    *ac = 1;
    return KIV_ERR_NONE;
}

t_kiv_err defpaintmethod_set(t_object *x, t_object *, long ac, t_atom *av)
{
    t_jpatchline_drawinfo info{};
    t_patchline_drawing *d = drawing(x, info);
    if (!d)
        return KIV_ERR_GENERIC;
    t_symbol *s = ac > 0 && av && atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    d->defpaintmethod = s && s != gensym("") ? s : nullptr;
    choose_paint(x);
    return KIV_ERR_NONE;
}

// Neither code nor the user sets it: it follows the cord.
constexpr long kReadOnly = KIV_ATTR_FLAG_NOSET | KIV_ATTR_FLAG_USER_NOSET;

t_kiv_err refuse_set(t_object *, t_object *, long, t_atom *) { return KIV_ERR_GENERIC; }

void add_attributes(t_kivclass *c)
{
    class_addattr(c, attribute_new("paintcolor", gensym("float64"), kReadOnly, attr_getter_typed<paintcolor_get>(),
                                   attr_setter_typed<refuse_set>()));
    class_addattr(c, attribute_new("defpaintmethod", gensym("symbol"), 0, attr_getter_typed<defpaintmethod_get>(),
                                   attr_setter_typed<defpaintmethod_set>()));
}

// ---- The preference -------------------------------------------------------------------------

t_kiv_err curved_get(t_object *, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return KIV_ERR_OUT_OF_MEM;
    atom_setlong(*av, s_state.curved);
    *ac = 1;
    return KIV_ERR_NONE;
}

t_kiv_err curved_set(t_object *, t_object *, long ac, t_atom *av)
{
    // No value turns curves off; the setting read again unchanged (the
    // preferences at start, a style) moves nothing.
    const long on = ac >= 1 && av && atom_getlong(av) != 0 ? 1 : 0;
    if (on != s_state.curved)
        jpatchline_animatecurved(on);
    return KIV_ERR_NONE;
}

long redraw_patcher(t_object *patcher, void *)
{
    jpatcher_updatelines(patcher);
    return 0;
}

}  // namespace

// ---- For the cord component --------------------------------------------------------------

t_jpath *jpatchline_getpath(t_object *cord)
{
    KIV_ASSERT_MAIN_THREAD();
    return cached_path(cord);
}

t_jpath *jpatchline_getstrokedpath(t_object *cord)
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpath *path = cached_path(cord);
    t_jpatchline_drawinfo info{};
    if (!path || !jpatchline_getdrawinfo(cord, &info))
        return nullptr;
    t_jpath *&outline = slot_path(info.cache, kOutline);
    if (!outline) {
        const double width = info.cordwidth > 1 ? info.cordwidth - 1 : info.cordwidth;
        try {
            outline = jgraphics_path_createstroked(path, width, 0, 1);
        } catch (const std::bad_alloc &) {
            outline = nullptr;
        }
    }
    return outline;
}

t_jgraphics_keptstroke *jpatchline_getkeptedge(t_object *cord)
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatchline_drawinfo info{};
    t_patchline_drawing *d = drawing(cord, info);
    return d && slot_path(info.cache, kOutline) ? &d->edge : nullptr;
}

KeptFill *jpatchline_getkeptoutlinefill(t_object *cord)
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatchline_drawinfo info{};
    t_patchline_drawing *d = drawing(cord, info);
    return d && slot_path(info.cache, kOutline) ? &d->outlineFill : nullptr;
}

KeptFill *jpatchline_getkeptedgefill(t_object *cord)
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatchline_drawinfo info{};
    t_patchline_drawing *d = drawing(cord, info);
    return d && slot_path(info.cache, kOutline) ? &d->edgeFill : nullptr;
}

t_jpath *jpatchline_getcachedpath(t_object *cord)
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatchline_drawinfo info{};
    return jpatchline_getdrawinfo(cord, &info) ? slot_path(info.cache, kPath) : nullptr;
}

t_rect jpatchline_getbounds(t_object *cord)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!cached_path(cord))
        return t_rect{};
    t_jpatchline_drawinfo info{};
    jpatchline_getdrawinfo(cord, &info);
    return drawing_of(info)->bounds;
}

juce::Path jpatchline_pathatzoom(t_object *cord, double zoom)
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpath *path = cached_path(cord);
    if (!path)
        return {};
    juce::Path p(path->p);
    p.applyTransform(juce::AffineTransform::scale(static_cast<float>(zoom)));
    return p;
}

void jpatchline_paintinto(t_object *cord, t_object *view, t_jgraphics *g, bool selected, bool hovered)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!cord || !view || !g)
        return;
    t_jgraphics *before = patcherview_get_jgraphics(view);
    patcherview_set_jgraphics(view, g);
    object_method(cord, gensym("paint"), view, reinterpret_cast<void *>(static_cast<t_ptr_int>(selected)),
                  reinterpret_cast<void *>(static_cast<t_ptr_int>(hovered)));
    patcherview_set_jgraphics(view, before);
}

bool jpatchline_hitsrect(t_object *cord, const t_rect &r, long *segment)
{
    KIV_ASSERT_MAIN_THREAD();
    long answer = -1;
    const bool tested = hit(cord, r, &answer);
    if (segment)
        *segment = answer;
    return tested && answer != -1;
}

t_rect jpatchline_hitsquare(double x, double y, double zoom)
{
    if (!(zoom > 0) || !std::isfinite(zoom))
        zoom = 1;
    const double side = std::max(1.0, std::nearbyint(3.5 * zoom));
    const double half = std::floor(side / 2);
    return t_rect{x - half / zoom, y - half / zoom, side / zoom, side / zoom};
}

// ---- The cord's drawing state ----------------------------------------------------------------

long jpatchline_getcurved() { return s_state.curved; }

void jpatchline_setcurved(long on)
{
    KIV_ASSERT_MAIN_THREAD();
    s_state.curved = on ? 1 : 0;
    // Each cord builds its path again when it next paints: it finds the
    // flag its path was built with stale.
    patcher_eachdo(classbuild_callback<redraw_patcher, long, t_object *, void *>(), nullptr);
}

void jpatchline_setcurveanimation(double starttime, double progress)
{
    KIV_ASSERT_MAIN_THREAD();
    s_state.animstart = starttime;
    s_state.animprogress = progress;
}

t_patchline_animation *jpatchline_getanimation(t_object *cord)
{
    t_jpatchline_drawinfo info{};
    return jpatchline_getdrawinfo(cord, &info) && drawing_of(info) ? drawing_of(info)->animation : nullptr;
}

void jpatchline_setanimation(t_object *cord, t_patchline_animation *animation)
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatchline_drawinfo info{};
    t_patchline_drawing *d = drawing(cord, info);
    if (!d) {
        sysmem_freeptr(animation);
        return;
    }
    if (d->animation != animation)
        sysmem_freeptr(d->animation);
    d->animation = animation;
}

void jpatchline_setdashcounter(t_object *cord, long counter)
{
    t_jpatchline_drawinfo info{};
    if (t_patchline_drawing *d = drawing(cord, info))
        d->dashcounter = ((counter % 32) + 32) % 32;
}

long jpatchline_getdashcounter(t_object *cord)
{
    t_jpatchline_drawinfo info{};
    return jpatchline_getdrawinfo(cord, &info) && drawing_of(info) ? drawing_of(info)->dashcounter : 0;
}

// ---- Shared by the cord drawing's files -------------------------------------------------------

const t_patchline_paintentry *patchlinepaint_entry(t_object *cord)
{
    t_jpatchline_drawinfo info{};
    if (!jpatchline_getdrawinfo(cord, &info))
        return nullptr;
    const t_patchline_drawing *d = drawing_of(info);
    return d ? d->entry : chosen_entry(info.cache[kDrawing]);
}

void patchlinepaint_dropstale(t_object *cord)
{
    t_jpatchline_drawinfo info{};
    const t_patchline_drawing *d = jpatchline_getdrawinfo(cord, &info) ? drawing_of(info) : nullptr;
    if (!d || !slot_path(info.cache, kPath))
        return;
    // A nearly flat cord is built with less than the patcher's factor: what
    // tells a change is the patcher's factor it was built from.
    if (d->patcherfactor != info.cordcurvature || d->curved != s_state.curved || s_state.animstart > 0 || d->animation)
        drop_paths(info.cache);
}

// ---- The class's drawing side ----------------------------------------------------------------

void jpatchline_register_gui(t_kivclass *c)
{
    classbuild<t_object> b(c);
    b.addmethod<initpaintmethod_method, A_CANT>("initpaintmethod");
    b.addmethod<getbounds_method, A_CANT>("getbounds");
    b.addmethod<paint_method, A_CANT>("paint");
    b.addmethod<hittest_method>("hittest");
    b.addmethod<movesegment_method>("movesegment");
    patchlineanimation_register(c);
    add_attributes(c);
    patchlinepaint_register();
    jpatchline_set_drawing_hook(release);
    preferences_define("patchline_curved", "long", "Curved Patch Cords", "onoff", "Patching", 0,
                       attr_getter_typed<curved_get>(), attr_setter_typed<curved_set>(), 0);
}

namespace {

[[maybe_unused]] const bool s_hooked =
    (register_class_registration_hook("jpatchline", KIV_CLASSHOOK_ONLY, jpatchline_register_gui), true);

}  // namespace
