// Where boxes sit and how cords bend, as undoable steps: one box
// rectangle ("setboxrect"), the end of a mouse move or resize, fitting
// widths to text, lining boxes up, aligning them by an edge or centre,
// spreading them evenly, straightening the cords between new boxes, and
// the bends of cords. Every change records the rectangles (as "setboxrect"
// with the box's moniker; the end of a move or resize as runs of box ids
// and rectangles that stand for such records) or the bends (as "setattr"
// of "midpoints") before and after it; within one step the undo list
// keeps each box's first rectangle and the do list its last.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jboxgeom.h"
#include "kiv/jboxtext.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherservices.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/psyms.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

struct GeomSyms {
    t_symbol *setboxrect = sym("setboxrect");
    t_symbol *setattr = sym("setattr");
    t_symbol *moveboxes = sym("moveboxes");
    t_symbol *bfixwidth = sym("bfixwidth");
    t_symbol *midpoints = sym("midpoints");
    t_symbol *fontsize = sym("fontsize");
    t_symbol *movelines = sym("movelines");
    t_symbol *movesegment = sym("movesegment");
    t_symbol *removesegment = sym("removesegment");
    t_symbol *fixwidth = sym("fixwidth");
    t_symbol *lineup = sym("lineup");
    t_symbol *alignmenu = sym("alignmenu");
    t_symbol *distributemenu = sym("distributemenu");
    t_symbol *lineupconnections = sym("lineupconnections");
    t_symbol *horizontally = sym("distribute_horizontally");
    t_symbol *vertically = sym("distribute_vertically");
    t_symbol *route = sym("route");
};

const GeomSyms &gsyms()
{
    static const GeomSyms s;
    return s;
}

bool is_number(const t_atom *a) { return atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT; }

// A transaction opened by a command of its own, unless a list is being
// replayed: a transaction begun inside an undo could reopen the step
// below it.
class Step {
public:
    template <typename Begin>
    Step(t_jpatchercontroller *c, Begin &&begin) : c_(c), open_(!controller_replaying(c))
    {
        if (open_)
            begin();
    }
    ~Step()
    {
        if (open_)
            jpatchercontroller_endtransaction(c_);
    }
    Step(const Step &) = delete;
    Step &operator=(const Step &) = delete;
    bool recording() const { return open_; }

private:
    t_jpatchercontroller *c_;
    bool open_;
};

t_atom *new_atoms(long n) { return reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_atom))); }

// Records "setboxrect" of the box's rectangle (or of r) into the list.
void record_rect(t_jpatchercontroller *c, t_linklist *list, long flags, t_symbol *name, t_object *box, const t_rect &r,
                 bool coalesce)
{
    t_atom moniker;
    if (!controller_moniker(c, box, &moniker))
        return;
    t_atom *av = new_atoms(7);
    if (!av) {
        object_free(atom_getobj(&moniker));
        return;
    }
    controller_setboxrect_atoms(av, name, 1, moniker, r);
    if (coalesce)
        controller_record(c, list, flags, gsyms().setboxrect, 7, av, jpatchercontroller_match_setboxrect_invocation,
                          jpatchercontroller_hash_setboxrect_invocation);
    else
        controller_record(c, list, flags, gsyms().setboxrect, 7, av, nullptr, nullptr);
}

// Records "setattr" of the box's font size into the list, unmerged.
void record_fontsize(t_jpatchercontroller *c, t_linklist *list, t_object *box, double size)
{
    t_atom moniker;
    if (!controller_moniker(c, box, &moniker))
        return;
    t_atom *av = new_atoms(5);
    if (!av) {
        object_free(atom_getobj(&moniker));
        return;
    }
    atom_setsym(av, gsyms().fontsize);
    atom_setlong(av + 1, -1);
    atom_setlong(av + 2, 1);
    atom_setfloat(av + 3, size);
    av[4] = moniker;
    controller_record(c, list, 0, gsyms().setattr, 5, av, nullptr, nullptr);
}

// Removes the layout a box made from its record keeps for its first
// showing, so that an explicit rectangle is not laid out again.
void drop_pending_layout(t_object *box)
{
    if (t_object *info = jbox_take_boxtextinfo(box))
        object_free(info);
}

// Runs "setboxrect" with flags 1 for the box.
void run_setboxrect(t_jpatchercontroller *c, t_symbol *name, t_object *box, const t_rect &r)
{
    t_atom boxatom, av[7];
    atom_setobj(&boxatom, box);
    controller_setboxrect_atoms(av, name, 1, boxatom, r);
    jpatchercontroller_setboxrect_imp(c, gsyms().setboxrect, 7, av);
}

struct Placed {
    t_object *box;
    t_rect r;
};

// The boxes the atoms name, with their rectangles of the name.
std::vector<Placed> placed_boxes(t_jpatchercontroller *c, t_symbol *name, long ac, t_atom *av)
{
    std::vector<Placed> out;
    for (long i = 0; i < ac; ++i) {
        t_object *box = jpatcher_resolve_boxatom(controller_patcher(c), av + i);
        t_rect r{};
        if (box && jbox_get_rect_for_sym(box, name, &r) == 0)
            out.push_back(Placed{box, r});
    }
    return out;
}

struct Bounds {
    double left = 1e10, top = 1e10, right = -1e10, bottom = -1e10;
    double widths = 0, heights = 0;
};

Bounds bounds_of(const std::vector<Placed> &boxes)
{
    Bounds b;
    for (const Placed &p : boxes) {
        b.left = std::min(b.left, p.r.x);
        b.top = std::min(b.top, p.r.y);
        b.right = std::max(b.right, p.r.x + p.r.width);
        b.bottom = std::max(b.bottom, p.r.y + p.r.height);
        b.widths += p.r.width;
        b.heights += p.r.height;
    }
    return b;
}

// ---- The list messages --------------------------------------------------------------------

t_kiv_err moveboxes_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    if (ac < 4 || !av || atom_gettype(av) != A_SYM || !is_number(av + 1) || !is_number(av + 2))
        return KIV_ERR_GENERIC;
    object_method_typed(c->patcher, gsyms().moveboxes, ac, av, nullptr);
    return KIV_ERR_NONE;
}

// Sizing boxes by an offset is done by the canvas with "setboxrect".
t_kiv_err sizeboxes_imp(t_jpatchercontroller *, t_symbol *, long, t_atom *) { return KIV_ERR_GENERIC; }

t_kiv_err fixwidth_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    if (ac < 2 || !av)
        return KIV_ERR_NONE;
    t_object *view = nullptr;
    t_symbol *name = atom_getsym(av);
    if (atom_gettype(av) == A_OBJ) {
        view = static_cast<t_object *>(atom_getobj(av));
        name = view && patcherview_get_presentation(view) ? psyms().presentation_rect : psyms().patching_rect;
    }
    long n = ac - 1;
    t_atom *boxes = av + 1;
    bool recording = !controller_replaying(c);
    if (recording) {
        jpatchercontroller_begintransaction_command(c, gsyms().fixwidth);
        jpatchercontroller_dosaveboxrects(c, nullptr, name, n, boxes);
    }
    for (long i = 0; i < n; ++i)
        if (t_object *box = jpatcher_resolve_boxatom(controller_patcher(c), boxes + i))
            jpatchercontroller_dofixwidth(box, view);
    if (!recording)
        return KIV_ERR_NONE;
    jpatchercontroller_dosaveboxrects(c, controller_dolist(c), name, n, boxes);
    return jpatchercontroller_endtransaction(c);
}

// Lines boxes up along the longer extent of their top-left corners: a row
// takes the y of the leftmost box, a column (or a square spread) the x of
// the topmost; the first box in argument order decides a tie.
t_kiv_err alignboxes_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    if (ac < 3 || !av)
        return KIV_ERR_NONE;
    t_symbol *name = atom_getsym(av);
    std::vector<Placed> boxes = placed_boxes(c, name, ac - 1, av + 1);
    Step step(c, [&] { jpatchercontroller_begintransaction_command(c, gsyms().lineup); });
    double minx = 1e10, maxx = -1e10, miny = 1e10, maxy = -1e10;
    for (const Placed &p : boxes) {
        minx = std::min(minx, p.r.x);
        maxx = std::max(maxx, p.r.x);
        miny = std::min(miny, p.r.y);
        maxy = std::max(maxy, p.r.y);
    }
    bool row = maxx - minx > maxy - miny;
    auto reference = std::find_if(boxes.begin(), boxes.end(),
                                  [&](const Placed &p) { return row ? p.r.x == minx : p.r.y == miny; });
    if (reference == boxes.end())
        return KIV_ERR_NONE;
    const double value = row ? reference->r.y : reference->r.x;
    for (Placed &p : boxes) {
        (row ? p.r.y : p.r.x) = value;
        run_setboxrect(c, name, p.box, p.r);
    }
    return KIV_ERR_NONE;
}

// The new value of one coordinate under the mode; false for a mode that is
// none of the six.
bool align_to(t_symbol *mode, const Bounds &b, t_rect &r)
{
    const char *m = mode ? mode->s_name : "";
    if (!std::strcmp(m, "align_left"))
        r.x = b.left;
    else if (!std::strcmp(m, "align_center"))
        r.x = (b.left + b.right) / 2 - r.width / 2;
    else if (!std::strcmp(m, "align_right"))
        r.x = b.right - r.width;
    else if (!std::strcmp(m, "align_top"))
        r.y = b.top;
    else if (!std::strcmp(m, "align_middle"))
        r.y = (b.top + b.bottom) / 2 - r.height / 2;
    else if (!std::strcmp(m, "align_bottom"))
        r.y = b.bottom - r.height;
    else
        return false;
    return true;
}

// An arrangement by mode (rectangle name, mode, then the boxes): with
// enough atoms, the step opened under the submenu's item of the mode,
// arrange(name, mode, boxes).
template <typename Arrange>
t_kiv_err arrange_by_mode(t_jpatchercontroller *c, long ac, t_atom *av, long least, t_symbol *menu, Arrange &&arrange)
{
    if (ac < least || !av)
        return KIV_ERR_NONE;
    t_symbol *name = atom_getsym(av), *mode = atom_getsym(av + 1);
    std::vector<Placed> boxes = placed_boxes(c, name, ac - 2, av + 2);
    Step step(c, [&] { jpatchercontroller_begintransaction_submenu_command(c, menu, mode); });
    arrange(name, mode, boxes);
    return KIV_ERR_NONE;
}

t_kiv_err alignboxes_specific_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    return arrange_by_mode(c, ac, av, 4, gsyms().alignmenu,
                           [c](t_symbol *name, t_symbol *mode, std::vector<Placed> &boxes) {
                               Bounds b = bounds_of(boxes);
                               for (Placed &p : boxes)
                                   if (align_to(mode, b, p.r))
                                       run_setboxrect(c, name, p.box, p.r);
                           });
}

// Spreads boxes evenly between the outer edges of the first and the last,
// left to right or top to bottom; boxes that do not fit are placed edge
// to edge from the first. Another mode stacks them as they are given.
void distribute_boxes(t_jpatchercontroller *c, t_symbol *name, t_symbol *mode, std::vector<Placed> &boxes)
{
    if (boxes.size() < 2)
        return;
    Bounds b = bounds_of(boxes);
    const double gaps = static_cast<double>(boxes.size() - 1);
    bool horizontal = mode == gsyms().horizontally;
    double gap = 0;
    if (horizontal)
        gap = (b.right - b.left - b.widths) / gaps;
    else if (mode == gsyms().vertically)
        gap = (b.bottom - b.top - b.heights) / gaps;
    if (horizontal || mode == gsyms().vertically)
        std::stable_sort(boxes.begin(), boxes.end(), [horizontal](const Placed &a, const Placed &z) {
            return horizontal ? a.r.x < z.r.x : a.r.y < z.r.y;
        });
    gap = std::max(gap, 0.0);
    const Placed &first = boxes.front();
    double cursor = horizontal ? first.r.x + first.r.width + gap : first.r.y + first.r.height + gap;
    for (size_t i = 1; i < boxes.size(); ++i) {
        Placed &p = boxes[i];
        (horizontal ? p.r.x : p.r.y) = cursor;
        cursor += (horizontal ? p.r.width : p.r.height) + gap;
        run_setboxrect(c, name, p.box, p.r);
    }
}

t_kiv_err distribute_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    return arrange_by_mode(c, ac, av, 5, gsyms().distributemenu,
                           [c](t_symbol *name, t_symbol *mode, std::vector<Placed> &boxes) {
                               distribute_boxes(c, name, mode, boxes);
                           });
}

// The bends of the cords as one step: recorded before and after the
// change, which act makes.
template <typename Act>
t_kiv_err change_bends(t_jpatchercontroller *c, long ac, t_atom *av, Act &&act, t_symbol *command)
{
    Step step(c, [&] { jpatchercontroller_begintransaction_command(c, command); });
    if (step.recording())
        jpatchercontroller_saveattr(c, 0, ac, av, gsyms().midpoints);
    for (long i = 0; i < ac; ++i) {
        t_object *cord = controller_resolve(c, av + i);
        if (cord && object_classname(cord) == psyms().jpatchline)
            act(reinterpret_cast<t_jpatchline *>(cord));
    }
    if (step.recording())
        jpatchercontroller_saveattr(c, 1, ac, av, gsyms().midpoints);
    return KIV_ERR_NONE;
}

t_kiv_err alignlines_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    return change_bends(c, ac, av, [](t_jpatchline *cord) { jpatchline_lineup(cord); }, gsyms().lineup);
}

// Each cord finds its way around the boxes (its "route"), as one step.
t_kiv_err route_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    return change_bends(c, ac, av, [](t_jpatchline *cord) { object_method(cord, gensym("route")); },
                        gsyms().route);
}

// The centre x of inlet (outlet) n of the box in patching coordinates.
bool io_centre(t_object *box, long n, bool outlet, double *x)
{
    t_rect at{}, r{};
    if (jbox_get_patching_rect(box, &r) != 0 || jbox_ioplacement(jbox_of(box), nullptr, n, &at, nullptr, outlet) != 0)
        return false;
    *x = r.x + at.x + at.width / 2;
    return true;
}

void move_by(t_jpatchercontroller *c, t_object *box, double dx)
{
    t_rect r{};
    if (jbox_get_patching_rect(box, &r) != 0)
        return;
    r.x += dx;
    run_setboxrect(c, psyms().patching_rect, box, r);
}

// Lines up one cord that leaves outlet 0 or enters inlet 0; false when it
// does neither.
bool align_cord(t_jpatchercontroller *c, t_object *cord)
{
    t_object *p = c->patcher;
    long outlet = jpatchline_get_outletnum(cord), inlet = jpatchline_get_inletnum(cord);
    t_object *src = jpatchline_get_box1(cord), *dst = jpatchline_get_box2(cord);
    double out = 0, in = 0;
    if ((outlet != 0 && inlet != 0) || !src || !dst || !io_centre(src, outlet, true, &out) ||
        !io_centre(dst, inlet, false, &in))
        return false;
    double delta = out - in;
    if (inlet != 0) {
        if (!jpatcher_box_checktemp(p, src)) {
            jpatcher_box_settemp(p, dst, 1);
            move_by(c, src, -delta);
        }
    } else if (!jpatcher_box_checktemp(p, dst)) {
        jpatcher_box_settemp(p, src, 1);
        move_by(c, dst, delta);
    }
    return true;
}

}  // namespace

void controller_setboxrect_atoms(t_atom *av, t_symbol *name, long flags, const t_atom &box, const t_rect &r)
{
    atom_setsym(av, name);
    atom_setlong(av + 1, flags);
    av[2] = box;
    atom_setfloat(av + 3, r.x);
    atom_setfloat(av + 4, r.y);
    atom_setfloat(av + 5, r.width);
    atom_setfloat(av + 6, r.height);
}

void controller_addgeommessages(t_kivclass *k)
{
    classbuild<t_jpatchercontroller> b(k);
    b.addmethod<moveboxes_imp>("moveboxes");
    b.addmethod<sizeboxes_imp>("sizeboxes");
    b.addmethod<jpatchercontroller_setboxrect_imp>("setboxrect");
    b.addmethod<fixwidth_imp>("fixwidth");
    b.addmethod<alignboxes_imp>("alignboxes");
    b.addmethod<alignboxes_specific_imp>("alignboxes_specific");
    b.addmethod<distribute_imp>("distribute");
}

void controller_addcordmessages(t_kivclass *k)
{
    classbuild<t_jpatchercontroller> b(k);
    b.addmethod<alignlines_imp>("alignlines");
    b.addmethod<route_imp>("route");
}

// ---- "setboxrect" ---------------------------------------------------------------------------

t_kiv_err jpatchercontroller_setboxrect_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    if (ac < 7 || !av)
        return KIV_ERR_GENERIC;
    t_symbol *name = atom_getsym(av);
    long flags = static_cast<long>(atom_getlong(av + 1));
    t_object *box = jpatcher_resolve_boxatom(controller_patcher(c), av + 2);
    t_rect r{atom_getfloat(av + 3), atom_getfloat(av + 4), atom_getfloat(av + 5), atom_getfloat(av + 6)};
    bool replaying = controller_replaying(c);
    bool own = !replaying && (flags & 1);
    if (replaying && box)
        controller_select(c, box);
    if (own) {
        jpatchercontroller_begintransaction_localized(c, gsyms().setboxrect);
        jpatchercontroller_dosaveboxrects(c, nullptr, name, 1, av + 2);
    }
    if (box && !replaying && c->command)
        record_rect(c, controller_dolist(c), UNDO_COALESCE_ALWAYS, name, box, r, true);
    t_kiv_err result = KIV_ERR_NONE;
    if (box) {
        drop_pending_layout(box);
        if (flags & 2)
            jbox_setrect_scalefontsize(jbox_of(box), name, &r);
        else
            result = jbox_set_rect_for_sym(box, name, &r);
    }
    if (own)
        jpatchercontroller_endtransaction(c);
    return result;
}

long jpatchercontroller_match_setboxrect_invocation(t_invocation *existing, t_invocation *incoming)
{
    t_symbol *msg = gsyms().setboxrect;
    if (!existing || !incoming || existing->message != msg || incoming->message != msg || existing->count <= 2 ||
        incoming->count <= 2 || atom_gettype(existing->atoms) != A_SYM ||
        atom_getsym(existing->atoms) != atom_getsym(incoming->atoms))
        return 0;
    auto *c = reinterpret_cast<t_jpatchercontroller *>(incoming->target);
    return jpatcher_compareboxatoms(controller_is(c) ? c->patcher : nullptr, existing->atoms + 2,
                                    incoming->atoms + 2);
}

t_symbol *jpatchercontroller_hash_setboxrect_invocation(t_invocation *x)
{
    auto *c = reinterpret_cast<t_jpatchercontroller *>(x ? x->target : nullptr);
    if (!controller_is(c) || x->count < 3)
        return nullptr;
    return controller_key(c, atom_getsym(x->atoms), 1, x->atoms + 2);
}

t_kiv_err jpatchercontroller_alignconnections_imp(t_jpatchercontroller *c, t_object *, long count, t_atom *boxes)
{
    t_object *p = c->patcher;
    jpatcher_box_pushtemp(p);
    jpatcher_box_cleartemp(p);
    long n = 0;
    t_atom *cords = nullptr;
    t_kiv_err result = jpatcher_getfullyconnectedlines(p, count, boxes, &n, &cords);
    bool opened = false;
    for (long i = 0; i < n; ++i) {
        auto *cord = static_cast<t_object *>(atom_getobj(cords + i));
        long outlet = cord ? jpatchline_get_outletnum(cord) : 1, inlet = cord ? jpatchline_get_inletnum(cord) : 1;
        if (outlet != 0 && inlet != 0)
            continue;
        if (!opened && !controller_replaying(c)) {
            jpatchercontroller_begintransaction_command(c, gsyms().lineupconnections);
            opened = true;
        }
        align_cord(c, cord);
    }
    if (opened)
        jpatchercontroller_endtransaction(c);
    sysmem_freeptr(cords);
    jpatcher_box_poptemp(p);
    return result;
}

// ---- The exported calls -------------------------------------------------------------------------

extern "C" void jpatchercontroller_setboxrect(t_jpatchercontroller *c, long flags, t_atom *box, t_symbol *rectname,
                                              t_rect *rect) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || !box || !rectname || !rect)
        return;
    t_atom av[7];
    controller_setboxrect_atoms(av, rectname, flags, *box, *rect);
    jpatchercontroller_setboxrect_imp(c, gsyms().setboxrect, 7, av);
}

extern "C" t_kiv_err jpatchercontroller_finishmoveorsizebox(t_jpatchercontroller *c, t_object *box,
                                                            t_symbol *rectname, t_rect *start,
                                                            double startfontsize) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || !c->command)
        return KIV_ERR_GENERIC;
    if (!box || !rectname || !start)
        return KIV_ERR_NONE;
    // Added as they come, unmerged: undo restores the font size first and
    // the rectangle second, redo sets them in the same order. The
    // rectangles of boxes named by their ids go into runs: a move of a
    // selection ends with one call for each box.
    t_symbol *id = jpatcher_boxmonikerid(box);
    auto add_rect = [&](t_linklist *list, const t_rect &r) {
        if (!id || !undoable_command_add_rect(c->command, list, &c->ob, rectname, id, r))
            record_rect(c, list, 0, rectname, box, r, false);
    };
    add_rect(controller_undolist(c), *start);
    // A move hands over no start size: the box's size is not read then.
    if (startfontsize > 0) {
        double size = jbox_get_fontsize(box);
        if (size != startfontsize) {
            record_fontsize(c, controller_undolist(c), box, startfontsize);
            record_fontsize(c, controller_dolist(c), box, size);
        }
    }
    t_rect now{};
    if (jbox_get_rect_for_sym(box, rectname, &now) == 0)
        add_rect(controller_dolist(c), now);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatchercontroller_dosaveboxrects(t_jpatchercontroller *c, t_linklist *list,
                                                       t_symbol *rectname, long count, t_atom *boxes) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || !c->command)
        return KIV_ERR_GENERIC;
    if (!list)
        list = controller_undolist(c);
    for (long i = 0; i < count && boxes && rectname; ++i) {
        t_object *box = jpatcher_resolve_boxatom(controller_patcher(c), boxes + i);
        t_rect r{};
        if (box && jbox_get_rect_for_sym(box, rectname, &r) == 0)
            record_rect(c, list, UNDO_COALESCE_DOLIST, rectname, box, r, true);
    }
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatchercontroller_moveboxes(t_jpatchercontroller *c, long count, t_atom *boxes,
                                                  t_symbol *rectname, double dx, double dy) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || count <= 0 || !boxes || !rectname)
        return KIV_ERR_GENERIC;
    t_atom *av = new_atoms(count + 3);
    if (!av)
        return KIV_ERR_GENERIC;
    atom_setsym(av, rectname);
    atom_setfloat(av + 1, dx);
    atom_setfloat(av + 2, dy);
    for (long i = 0; i < count; ++i)
        av[3 + i] = boxes[i];
    object_method_typed(c->patcher, gsyms().moveboxes, count + 3, av, nullptr);
    sysmem_freeptr(av);
    return KIV_ERR_NONE;
}

extern "C" void jpatchercontroller_dofixwidth(t_object *box, t_object *view) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!box || object_isnogood(box) || !zgetfn(box, gsyms().bfixwidth))
        return;
    t_atom a;
    if (view) {
        atom_setobj(&a, view);
        object_method_typed(box, gsyms().bfixwidth, 1, &a, nullptr);
        return;
    }
    atom_setsym(&a, psyms().patching_rect);
    object_method_typed(box, gsyms().bfixwidth, 1, &a, nullptr);
    if (object_attr_getlong(box, psyms().presentation)) {
        atom_setsym(&a, psyms().presentation_rect);
        object_method_typed(box, gsyms().bfixwidth, 1, &a, nullptr);
    }
}

// The first step of a drag records the bends it starts from and every
// step the bends it leaves, all in one transaction: recorded in a
// transaction of its own, the start would be a step with nothing to redo,
// which is dropped, and the drag could not be undone. Steps of one drag
// merge (inside the canvas's transaction, or by the 200 ms rule).
extern "C" t_kiv_err jpatchercontroller_movelines(t_jpatchercontroller *c, long first, long count, t_atom *cords,
                                                  double dx, double dy) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || count <= 0 || !cords)
        return KIV_ERR_NONE;
    Step step(c, [&] { jpatchercontroller_begintransaction_localized(c, gsyms().movelines); });
    t_kiv_err result = KIV_ERR_NONE;
    if (step.recording() && first)
        result = jpatchercontroller_saveattr(c, 0, count, cords, gsyms().midpoints);
    for (long i = 0; i < count; ++i) {
        t_object *cord = controller_resolve(c, cords + i);
        if (cord && object_classname(cord) == psyms().jpatchline)
            jpatchline_offsetmidpoints(reinterpret_cast<t_jpatchline *>(cord), dx, dy);
    }
    if (step.recording())
        result = jpatchercontroller_saveattr(c, 1, count, cords, gsyms().midpoints);
    return result;
}

// As a drag of bends: the first step records the bends it starts from,
// every step those it leaves, in one transaction, so that the steps of one
// drag merge. The cord moves its own segment ("movesegment", which the
// canvas gives the cord class); a segment the cord refuses leaves no step
// to redo, which is then dropped.
extern "C" t_kiv_err jpatchercontroller_movesegment(t_jpatchercontroller *c, t_atom *cord, long first, long index,
                                                    double dx, double dy) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_object *line = controller_is(c) ? controller_resolve(c, cord) : nullptr;
    if (!line || object_classname(line) != psyms().jpatchline)
        return KIV_ERR_GENERIC;
    Step step(c, [&] { jpatchercontroller_begintransaction_localized(c, gsyms().movelines); });
    t_kiv_err recorded = KIV_ERR_NONE;
    if (step.recording() && first)
        recorded = jpatchercontroller_saveattr(c, 0, 1, cord, gsyms().midpoints);
    t_atom av[3];
    atom_setlong(av, index);
    atom_setfloat(av + 1, dx);
    atom_setfloat(av + 2, dy);
    t_atom rv;
    const t_kiv_err moved = object_method_typed(line, gsyms().movesegment, 3, av, &rv);
    if (moved != KIV_ERR_NONE)
        return moved;
    if (step.recording())
        recorded = jpatchercontroller_saveattr(c, 1, 1, cord, gsyms().midpoints);
    return recorded;
}

extern "C" t_kiv_err jpatchercontroller_removesegment(t_jpatchercontroller *c, t_atom *cord, long index) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_object *line = controller_is(c) ? controller_resolve(c, cord) : nullptr;
    if (!line || object_classname(line) != psyms().jpatchline)
        return KIV_ERR_GENERIC;
    Step step(c, [&] { jpatchercontroller_begintransaction_localized(c, gsyms().removesegment); });
    if (step.recording())
        jpatchercontroller_saveattr(c, 0, 1, cord, gsyms().midpoints);
    jpatchline_removesegment(reinterpret_cast<t_jpatchline *>(line), index);
    if (step.recording())
        jpatchercontroller_saveattr(c, 1, 1, cord, gsyms().midpoints);
    return KIV_ERR_NONE;
}
