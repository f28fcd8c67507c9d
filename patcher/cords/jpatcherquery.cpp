// Questions a patcher answers about its patch cords: which cords touch a
// set of boxes, single cords by their ends, the cords of one box as
// records, the boxes downstream of others, the boxes nearest to a box, and
// cords in left-to-right order.
#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatchline.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/cords/jpatchline_internal.h"
#include "patcher/psyms.h"

namespace {

// Reads a patcher's cord list and box list to answer questions about connections, and hands most
// answers back as a newly allocated block of object atoms with a count. The four cord-set queries
// share lines_of_set and differ only in the Match they pass to wanted. Reachability questions
// first turn the cords into a map from source box to destinations, then walk it with mark_from.
// That walk and the slower cord-set path share the temporary marks on the boxes, so the mark level
// has to be set up before marking and put back afterwards. A few functions also change the
// patcher, by freeing or restoring cords.
enum class Match { Fully, Semi, Inlet, Outlet };

// Whether a cord whose source and destination are or are not among the
// boxes asked about is one the question wants.
bool wanted(bool from, bool to, Match m)
{
    // With only the destination listed, from is false and to is true, so Semi and Inlet accept the
    // cord while Fully and Outlet refuse it.
    switch (m) {
    case Match::Fully:
        return from && to;
    case Match::Semi:
        return from || to;
    case Match::Inlet:
        return to;
    case Match::Outlet:
        return from;
    }
    return false;
}

bool matches(t_object *p, t_jpatchline *x, Match m)
{
    // An end without a box counts as not marked, so a half-attached cord can still pass Semi, or
    // the one-sided test for the end it does have.
    return wanted(x->box1 && jpatcher_box_checktemp(p, x->box1), x->box2 && jpatcher_box_checktemp(p, x->box2), m);
}

// Each cord of the list that passes the test, in list order, into a new
// block of object atoms (none when none passes).
template <typename Test>
t_kiv_err collect_lines(t_jpatcher *p, Test test, long *count, t_atom **lines)
{
    // The tests only read: the cords taken at once, without the walk's
    // lock handed back and forth at each.
    std::vector<t_object *> found;
    for (t_object *line : patcher_things<t_object>(p->linelist))
        if (jpatchline_is(line) && test(jpatchline_of(line)))
            found.push_back(line);
    const long n = static_cast<long>(found.size());
    // Count and lines are left untouched here, so the caller must have set them to zero and null
    // beforehand, as lines_of_set does.
    if (n <= 0)
        return KIV_ERR_NONE;
    auto *atoms = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_atom)));
    if (!atoms)
        return KIV_ERR_OUT_OF_MEM;
    for (long i = 0; i < n; ++i)
        atom_setobj(atoms + i, found[static_cast<size_t>(i)]);
    *count = n;
    *lines = atoms;
    return KIV_ERR_NONE;
}

// Both outputs are cleared first and filled only once the block exists, so a caller sees either a
// complete answer or zero and null. An empty vector is a success without a block. On failure the
// objects still belong to the caller, which is why jpatcher_baglines frees its dictionaries
// itself.
t_kiv_err new_object_atoms(const std::vector<t_object *> &objects, long *count, t_atom **out)
{
    *count = 0;
    *out = nullptr;
    if (objects.empty())
        return KIV_ERR_NONE;
    auto *atoms = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(objects.size() * sizeof(t_atom))));
    if (!atoms)
        return KIV_ERR_OUT_OF_MEM;
    for (size_t i = 0; i < objects.size(); ++i)
        atom_setobj(atoms + i, objects[i]);
    *count = static_cast<long>(objects.size());
    *out = atoms;
    return KIV_ERR_NONE;
}

// The same test as matches, but against a set instead of the marks. The two must agree, because
// lines_of_set may answer by either route.
bool matches_set(const std::unordered_set<t_object *> &listed, t_jpatchline *x, Match m)
{
    return wanted(x->box1 && listed.count(x->box1), x->box2 && listed.count(x->box2), m);
}

// Tries the boxes' own cord index first and falls back on marking the boxes and walking the whole
// cord list when jpatcher_cords_of_boxes returns false. Null output pointers or an x that is no
// patcher are errors.
t_kiv_err lines_of_set(t_object *x, long count, t_atom *boxes, long *linecount, t_atom **lines, Match m)
{
    if (!linecount || !lines)
        return KIV_ERR_GENERIC;
    *linecount = 0;
    *lines = nullptr;
    t_jpatcher *p = jpatcher_if(x);
    if (!p)
        return KIV_ERR_GENERIC;
    // The listed boxes' own cords, from each box's index: a set of a few
    // boxes among many costs what their cords cost, not a walk of every
    // cord and a mark on every box.
    try {
        // A box named twice in the atoms is held once, and atoms that name no box are skipped.
        std::unordered_set<t_object *> listed;
        for (long i = 0; i < count && boxes; ++i)
            if (t_object *box = jpatcher_box_named(x, boxes + i))
                listed.insert(box);
        // With no box listed no cord can match under any Match, so the answer is an empty success
        // and the marks are never touched.
        if (listed.empty())
            return KIV_ERR_NONE;
        std::vector<t_object *> cords;
        if (jpatcher_cords_of_boxes(p, listed, &cords)) {
            std::vector<t_object *> found;
            for (t_object *line : cords)
                if (jpatchline_is(line) && matches_set(listed, jpatchline_of(line), m))
                    found.push_back(line);
            return new_object_atoms(found, linecount, lines);
        }
    } catch (const std::bad_alloc &) {
        return KIV_ERR_OUT_OF_MEM;
    }
    // The push, the clearing and the marking must stay in this order: the new level has to be
    // current and empty before the listed boxes are marked, or older marks would count as listed
    // boxes. The pop at the end gives the caller its level back.
    jpatcher_box_pushtemp(x);
    jpatcher_box_cleartemp(x);
    jpatcher_box_marktemp(x, count, boxes);
    t_kiv_err err = collect_lines(p, [x, m](t_jpatchline *l) { return matches(x, l, m); }, linecount, lines);
    // Only the listed boxes carry this level's mark now: clearing those
    // leaves it as clearing every box of the patcher would.
    for (long i = 0; i < count && boxes; ++i)
        if (t_object *box = jpatcher_box_named(x, boxes + i))
            jpatcher_box_settemp(x, box, 0);
    jpatcher_box_poptemp(x);
    return err;
}

// Every cord's destination by source box.
using Downstream = std::unordered_map<t_object *, std::vector<t_object *>>;

// Cords lacking either end are left out, since they lead nowhere. Two cords between the same boxes
// list the destination twice, which costs mark_from one extra check and no second visit.
Downstream downstream_of(t_jpatcher *p)
{
    Downstream next;
    patcher_each<t_object>(p->linelist, [&next](t_object *line) {
        if (!jpatchline_is(line))
            return;
        t_jpatchline *x = jpatchline_of(line);
        if (x->box1 && x->box2)
            next[x->box1].push_back(x->box2);
    });
    return next;
}

// Marks every box reachable from the box with the current level bit,
// depth first (an explicit stack: a long chain must not use up the
// thread's stack).
void mark_from(t_object *patcher, const Downstream &next, t_object *box)
{
    struct Frame {
        t_object *box;
        size_t i;
    };
    // The starting box is walked but not marked here; it gets a mark only if a cord leads back to
    // it. Each frame remembers how many of its box's destinations have been taken.
    std::vector<Frame> stack{{box, 0}};
    while (!stack.empty()) {
        Frame &f = stack.back();
        auto it = next.find(f.box);
        if (it == next.end() || f.i >= it->second.size()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before anything is pushed, because push_back may move the stack's
        // storage and leave f dangling. Nothing may use f after the push.
        t_object *dest = it->second[f.i++];
        // A marked box is not entered again, which is what ends the walk on a loop. With A to B
        // and B to A, starting at A marks B, then A, then finds B marked and stops. It also means
        // that the walk does not go past boxes marked before it began.
        if (jpatcher_box_checktemp(patcher, dest))
            continue;
        jpatcher_box_settemp(patcher, dest, 1);
        stack.push_back(Frame{dest, 0});
    }
}

// The key is the smaller x of the two end points, so a cord drawn from x 120 to x 40 sorts at 40.
// The y values are fetched only because the calls deliver them.
double sort_key(t_object *line)
{
    double sx = 0, sy = 0, ex = 0, ey = 0;
    jpatchline_getstartpoint(jpatchline_of(line), &sx, &sy);
    jpatchline_getendpoint(jpatchline_of(line), &ex, &ey);
    return std::min(sx, ex);
}

// The array has no length: it must end with a null pointer or the empty symbol. A null array
// excludes nothing.
bool excluded_class(t_symbol *cls, t_symbol **excluded)
{
    for (t_symbol **s = excluded; s && *s && *s != psyms().empty; ++s)
        if (*s == cls)
            return true;
    return false;
}

// ---- The private messages ---------------------------------------------------------------

t_object *linefromobjects_message(t_jpatcher *p, t_object *src, t_object *dst, long outlet, long inlet)
{
    // The message handlers take the patcher as its struct and pass it on as an object, so that a
    // message and a direct call run the same public function.
    return jpatcher_linefromobjects(jpatcher_obj(p), src, dst, outlet, inlet);
}

void applytolines_message(t_jpatcher *p, void (*fn)(t_object *, void *, void *, void *), void *a1, void *a2, void *a3)
{
    jpatcher_applytolines(jpatcher_obj(p), fn, a1, a2, a3);
}

t_kiv_err baglines_message(t_jpatcher *p, t_object *box, long *count, t_atom **dicts)
{
    return jpatcher_baglines(jpatcher_obj(p), box, count, dicts);
}

t_kiv_err restorelines_message(t_jpatcher *p, long count, t_atom *dicts)
{
    return jpatcher_restorelines(jpatcher_obj(p), count, dicts);
}

t_kiv_err freelinesconnectedto_message(t_jpatcher *p, t_object *box, long flag, void *io)
{
    return jpatcher_freelinesconnectedto(jpatcher_obj(p), box, flag, io);
}

t_kiv_err findconnected_message(t_jpatcher *p, long count, t_atom *boxes, long *outcount, t_atom **out)
{
    return jpatcher_findconnected(jpatcher_obj(p), count, boxes, outcount, out);
}

t_kiv_err getneighbors_message(t_jpatcher *p, t_object *box, long flags, long n, t_symbol **excluded, long *count,
                               t_atom **out)
{
    return jpatcher_getneighbors(jpatcher_obj(p), box, flags, n, excluded, count, out);
}

}  // namespace

void jpatcher_class_addqueries(t_kivclass *c)
{
    // These methods take raw pointers and C functions rather than atoms, hence A_CANT on each of
    // them. The names are what callers send, so they have to stay as they are.
    classbuild<t_jpatcher> b(c);
    b.addmethod<linefromobjects_message, A_CANT>("linefromobjects");
    b.addmethod<applytolines_message, A_CANT>("applytolines");
    b.addmethod<baglines_message, A_CANT>("baglines");
    b.addmethod<restorelines_message, A_CANT>("restorelines");
    b.addmethod<freelinesconnectedto_message, A_CANT>("freelinesconnectedto");
    b.addmethod<findconnected_message, A_CANT>("findconnected");
    b.addmethod<getneighbors_message, A_CANT>("getneighbors");
}

// ---- Cord sets ---------------------------------------------------------------------------------

extern "C" t_kiv_err jpatcher_getfullyconnectedlines(t_object *p, long count, t_atom *boxes, long *linecount,
                                                     t_atom **lines) noexcept
{
    return lines_of_set(p, count, boxes, linecount, lines, Match::Fully);
}

extern "C" t_kiv_err jpatcher_getsemiconnectedlines(t_object *p, long count, t_atom *boxes, long *linecount,
                                                    t_atom **lines) noexcept
{
    return lines_of_set(p, count, boxes, linecount, lines, Match::Semi);
}

extern "C" t_kiv_err jpatcher_getinletlines(t_object *p, long count, t_atom *boxes, long *linecount, t_atom **lines) noexcept
{
    return lines_of_set(p, count, boxes, linecount, lines, Match::Inlet);
}

extern "C" t_kiv_err jpatcher_getoutletlines(t_object *p, long count, t_atom *boxes, long *linecount, t_atom **lines) noexcept
{
    return lines_of_set(p, count, boxes, linecount, lines, Match::Outlet);
}

// ---- Single cords and counts ----------------------------------------------------------------------

extern "C" long jpatcher_findline(t_object *line, t_atom *ends) noexcept
{
    // The caller must supply four atoms in this order: source box, outlet number, destination box,
    // inlet number. Numbers count from zero as in the cord.
    if (!jpatchline_is(line) || !ends)
        return 0;
    t_jpatchline *x = jpatchline_of(line);
    return x->box1 == atom_getobj(ends) && x->outletnum == atom_getlong(ends + 1) && x->box2 == atom_getobj(ends + 2) &&
                   x->inletnum == atom_getlong(ends + 3)
               ? 1
               : 0;
}

extern "C" t_object *jpatcher_linefromobjects(t_object *x, t_object *src, t_object *dst, long outlet, long inlet) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    t_object *found = nullptr;
    if (p)
        patcher_find<t_object>(p->linelist, [&](t_object *line) {
            // Compares the objects inside the boxes, not the boxes, unlike jpatcher_findline. Both
            // boxes are checked first because jbox_get_object is asked about each of them.
            t_jpatchline *l = jpatchline_is(line) ? jpatchline_of(line) : nullptr;
            if (l && l->box1 && l->box2 && jbox_get_object(l->box1) == src && jbox_get_object(l->box2) == dst &&
                l->outletnum == outlet && l->inletnum == inlet)
                found = line;
            return found != nullptr;
        });
    return found;
}

extern "C" t_kiv_err jpatcher_getboxconnectioncounts(t_object *x, t_object *box, long *incoming, long *outgoing) noexcept
{
    long in = 0, out = 0;
    // A cord from the box to itself adds one to both counts. If x is no patcher, both stay zero
    // and the call still reports success.
    if (t_jpatcher *p = jpatcher_if(x))
        jpatcher_lines_of(p, box, [&](t_object *line) {
            in += jpatchline_of(line)->box2 == box;
            out += jpatchline_of(line)->box1 == box;
        });
    // Either output may be null when the caller wants only the other count.
    if (incoming)
        *incoming = in;
    if (outgoing)
        *outgoing = out;
    return KIV_ERR_NONE;
}

extern "C" void jpatcher_applytolines(t_object *x, void (*fn)(t_object *, void *, void *, void *), void *a1, void *a2,
                                      void *a3) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (p && p->linelist && fn)
        patcher_each<t_object>(p->linelist, [=](t_object *line) { fn(line, a1, a2, a3); });
}

// ---- Cords and boxes ----------------------------------------------------------------------------------

extern "C" t_kiv_err jpatcher_baglines(t_object *x, t_object *box, long *count, t_atom **dictionaries) noexcept
{
    if (!count || !dictionaries)
        return KIV_ERR_GENERIC;
    *count = 0;
    *dictionaries = nullptr;
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !box)
        return KIV_ERR_NONE;
    std::vector<t_object *> bag;
    try {
        // Each cord becomes a wrapper dictionary holding its record under "patchline". When either
        // dictionary cannot be made, both are released and that cord is passed over.
        jpatcher_lines_of(p, box, [&bag](t_object *line) {
            t_dictionary *record = dictionary_new();
            t_dictionary *wrapper = dictionary_new();
            if (!record || !wrapper) {
                patcher_release(record);
                patcher_release(wrapper);
                return;
            }
            jpatchline_appendtodictionary(jpatchline_of(line), record);
            dictionary_appenddictionary(wrapper, gensym("patchline"), reinterpret_cast<t_object *>(record));
            bag.push_back(reinterpret_cast<t_object *>(wrapper));
        });
    } catch (const std::exception &) {
        // The bag holds only wrappers, none of them handed out yet, so they are freed here or
        // nobody would own them.
        for (t_object *d : bag)
            object_free(d);
        return KIV_ERR_OUT_OF_MEM;
    }
    t_kiv_err err = new_object_atoms(bag, count, dictionaries);
    if (err != KIV_ERR_NONE)
        for (t_object *d : bag)
            object_free(d);
    return err;
}

extern "C" t_kiv_err jpatcher_restorelines(t_object *x, long count, t_atom *dictionaries) noexcept
{
    if (!jpatcher_if(x) || count <= 0 || !dictionaries)
        return KIV_ERR_GENERIC;
    t_symbol *msg = gensym("newpatchline");
    for (long i = 0; i < count; ++i) {
        t_atom rv;
        atom_setobj(&rv, nullptr);
        // What the message returns in rv is not looked at, so the result of this function says
        // that the records were sent, not that each of them became a cord.
        object_method_typed(x, msg, 1, dictionaries + i, &rv);
    }
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatcher_freelinesconnectedto(t_object *x, t_object *box, long flag, void *io) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !io)
        return KIV_ERR_NONE;
    patcher_each<t_object>(p->linelist, [p, io](t_object *line) {
        if (!jpatchline_is(line))
            return;
        t_jpatchline *l = jpatchline_of(line);
        // The cord is matched by its inlet or outlet pointer, not by number, so only cords plugged
        // into this very io go.
        if (l->inlet != io && l->outlet != io)
            return;
        jpatcher_cord_out(p, line);
        // Freeing a connected cord unplugs it, which uses its outlet and inlet. The io must
        // therefore still exist here and is freed only after the walk.
        object_free(line);
    });
    // A zero flag removes the cords alone; io and the box stay as they are.
    if (!flag)
        return KIV_ERR_NONE;
    object_free(io);
    if (box && !object_isnogood(box) && class_is_ui(object_class(box))) {
        // This comes before the cords are updated, because jpatchline_update looks up each inlet
        // and outlet in the box to find its number. If inlet 1 of three is gone, a cord on the old
        // inlet 2 should then be found at 1.
        jbox_io(jbox_of(box));
        jpatcher_lines_of(p, box, [](t_object *line) { jpatchline_update(line); });
        jpatcher_boxnotify(x, box, psyms().inletoutlet);
        jbox_redraw(jbox_of(box));
    }
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatcher_findconnected(t_object *x, long count, t_atom *boxes, long *outcount, t_atom **out) noexcept
{
    if (!outcount || !out)
        return KIV_ERR_GENERIC;
    *outcount = 0;
    *out = nullptr;
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !p->linelist || count <= 0 || !boxes)
        return KIV_ERR_NONE;
    t_kiv_err err = KIV_ERR_NONE;
    // Marks of every level are wiped and the level is set to 1 outright, without a push. A caller
    // holding marks of its own loses them, so this must not run between another walk's push and
    // pop.
    patcher_each<t_jbox>(p->boxlist, [](t_jbox *b) { b->tempmarks = 0; });
    p->tempmark = 1;
    jpatcher_box_marktemp(x, count, boxes);
    try {
        // The given boxes are gathered before any walk, while they alone are marked. A given box
        // reached from another one is not entered there, but has its own turn in the loop below.
        std::vector<t_object *> given;
        patcher_each<t_object>(p->boxlist, [&](t_object *b) {
            if (jpatcher_box_checktemp(x, b))
                given.push_back(b);
        });
        Downstream next = downstream_of(p);
        for (t_object *b : given)
            mark_from(x, next, b);
        std::vector<t_object *> found;
        // The given boxes are part of the answer, because they were marked too. The result follows
        // the order of the box list, not the distance from the given boxes.
        patcher_each<t_object>(p->boxlist, [&](t_object *b) {
            if (jpatcher_box_checktemp(x, b)) {
                found.push_back(b);
                jpatcher_box_settemp(x, b, 0);
            }
        });
        err = new_object_atoms(found, outcount, out);
    } catch (const std::exception &) {
        err = KIV_ERR_OUT_OF_MEM;
    }
    // Runs after a failure as well, when marks of an unfinished walk may still be set.
    patcher_each<t_jbox>(p->boxlist, [](t_jbox *b) { b->tempmarks = 0; });
    p->tempmark = 0;
    return err;
}

extern "C" void jpatcher_markconnected(t_object *x, t_object *box) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !box)
        return;
    // The function is noexcept, so an allocation failure leaving it would end the program; it has
    // to be caught here.
    try {
        mark_from(x, downstream_of(p), box);
    } catch (const std::exception &) {
        // No memory for the walk: the marks made so far stand.
    }
}

extern "C" t_kiv_err jpatcher_getneighbors(t_object *x, t_object *box, long flags, long n, t_symbol **excluded,
                                           long *count, t_atom **out) noexcept
{
    if (!count || !out)
        return KIV_ERR_GENERIC;
    *count = 0;
    *out = nullptr;
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !box || n <= 0)
        return KIV_ERR_NONE;
    const t_rect &r = jbox_of(box)->patching_rect;
    // Distance runs from the middle of this box's lower edge to the middle of the other's upper
    // edge, across plus down. For a box at 100, 50 sized 40 by 20 the point is 120, 70; a box at
    // 110, 100 that is 60 wide has 140, 100, giving 20 + 30 = 50.
    double rx = r.x + r.width / 2, ry = r.y + r.height;
    struct Kept {
        t_object *box;
        double distance;
    };
    std::vector<Kept> kept;
    try {
        patcher_each<t_jbox>(p->boxlist, [&](t_jbox *b) {
            // The box itself never counts as its own neighbor. Boxes without inlets are passed
            // over unless bit 1 of flags is set.
            if (jbox_obj(b) == box || (!(flags & 1) && jbox_numinlets(b) <= 0) ||
                excluded_class(jbox_getclassname(b), excluded))
                return;
            const t_rect &c = b->patching_rect;
            double d = std::fabs(rx - (c.x + c.width / 2)) + std::fabs(ry - c.y);
            if (static_cast<long>(kept.size()) < n) {
                kept.push_back(Kept{jbox_obj(b), d});
                return;
            }
            auto far = std::max_element(kept.begin(), kept.end(),
                                        [](const Kept &a, const Kept &k) { return a.distance < k.distance; });
            // Once n boxes are kept, a nearer one takes the place of the farthest. With n at 2 and
            // distances 50 and 80 kept, 60 replaces 80, while another 80 changes nothing. The
            // result is therefore not sorted by distance.
            if (far->distance > d)
                *far = Kept{jbox_obj(b), d};
        });
        std::vector<t_object *> boxes;
        for (const Kept &k : kept)
            boxes.push_back(k.box);
        return new_object_atoms(boxes, count, out);
    } catch (const std::exception &) {
        return KIV_ERR_OUT_OF_MEM;
    }
}

extern "C" t_kiv_err jpatcher_sortlines(t_object *, long count, t_atom *lines) noexcept
{
    if (count <= 0 || !lines)
        return KIV_ERR_NONE;
    try {
        // Keys are computed once per cord, so the sort need not ask for the end points at each
        // comparison. The caller's atoms are rewritten only after the sort, so running out of
        // memory leaves them as they were.
        std::vector<std::pair<double, t_object *>> keyed;
        for (long i = 0; i < count; ++i) {
            auto *line = static_cast<t_object *>(atom_getobj(lines + i));
            if (jpatchline_is(line))
                keyed.emplace_back(sort_key(line), line);
        }
        // Stable, so that cords with equal keys keep the order they were given in.
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        long i = 0;
        for (const auto &k : keyed)
            atom_setobj(lines + i++, k.second);
        // Atoms that held no cord were dropped above, so the tail is filled with null objects:
        // four atoms with one stranger among them become three sorted cords and one null. The
        // caller's count does not change.
        for (; i < count; ++i)
            atom_setobj(lines + i, nullptr);
    } catch (const std::exception &) {
        // Left unsorted without memory.
    }
    return KIV_ERR_NONE;
}
