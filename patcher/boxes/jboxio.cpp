// A box's inlets and outlets: the lists it takes from its object, their
// places along the box's edges, the right-to-left order in which an outlet
// serves its connections, running changes of inlets and outlets, and the
// tests that tell whether an outlet may be joined to an inlet.
#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "kernel/base/symcache.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/dll.h"
#include "kiv/inlet.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

// The object the box's lists come from, or null when the box lists are its
// own (a user-interface object, or no object yet).
t_object *list_owner(t_jbox *b)
{
    t_object *o = b->object;
    return o && o != jbox_obj(b) && !object_isnogood(o) ? o : nullptr;
}

// The box's lists become its object's.
void take_lists(t_jbox *b)
{
    if (t_object *o = list_owner(b)) {
        b->ob.o_inlet = o->o_inlet;
        b->ob.o_outlet = o->o_outlet;
    }
}

// The extra inlet record at 0-based list position k, or null.
t_inlet *inlet_record(t_jbox *b, long k)
{
    t_object *o = list_owner(b);
    return static_cast<t_inlet *>(inlet_nth(o ? o : jbox_obj(b), k + 1));
}

long inlet_records(t_jbox *b)
{
    t_object *o = list_owner(b);
    t_object *owner = o ? o : jbox_obj(b);
    t_kivclass *c = object_class(owner);
    long n = inlet_count(owner) - (c && !c->c_noinlet ? 1 : 0);
    return n > 0 ? n : 0;
}

t_object *outlet_owner(t_jbox *b)
{
    t_object *o = list_owner(b);
    return o ? o : jbox_obj(b);
}

bool is_inlet_record(void *x)
{
    auto *o = static_cast<t_object *>(x);
    if (!o || object_isnogood(o))
        return false;
    t_kivclass *c = object_class(o);
    return c && c->c_tiny && object_classname(o) == KIV_SYM("inlet");
}

// ---- Placement ---------------------------------------------------------------------

struct IoSettings {
    double tw = 7, r = 0.85, inset = 6, corner = 0;
    double inheight = 8, inoffset = 0, outheight = 8, outoffset = 0, ioradius = 3;
};

IoSettings io_settings(t_jbox *b)
{
    IoSettings s;
    if (t_jpatcher *p = jbox_patcher(b)) {
        s.tw = p->inlettargetwidth;
        s.r = p->inletscaleratio;
        s.inset = p->inletinset;
        s.corner = p->cornersize;
        s.inheight = p->inletheight;
        s.inoffset = p->inletoffset;
        s.outheight = p->outletheight;
        s.outoffset = p->outletoffset;
        s.ioradius = p->ioradius;
    }
    return s;
}

// Left and width of number n of k along a box w wide.
void place(const IoSettings &s, double w, long k, long n, double *left, double *width)
{
    double c = s.tw / 2 + s.inset;
    if (k == 1) {
        if (s.tw / 2 + c <= w - 3) {
            *width = s.tw;
            *left = c - s.tw / 2;
        } else if (w - 3 - c >= 3) {
            *width = 2 * (w - 3 - c);
            *left = c - *width / 2;
        } else {
            if (w - 9 > 1) {
                *left = w - 9;
                *width = 6;
            } else {
                *left = 0.1 * w;
                *width = std::min(0.8 * w, 6.0);
            }
            return;
        }
    } else {
        *width = (w - 2 * c) * s.r / (static_cast<double>(k) - s.r);
        if (*width > s.tw)
            *width = s.tw;
        if (*width < 4) {
            *width = 4;
            if (4.0 * static_cast<double>(k) > w - 2 * c + 4)
                c = std::max(0.3 * s.corner, (w - 4.0 * static_cast<double>(k - 1)) / 2);
        }
        double centre = c + (w - 2 * c) * static_cast<double>(n) / static_cast<double>(k - 1);
        *left = centre - *width / 2;
    }
    if (*left < 0)
        *left = 0;
    if (n == 0 && *left > s.inset) {
        *left = s.inset;
        *width = s.tw;
    }
}

// ---- Connection order --------------------------------------------------------------

struct ConnectionKey {
    t_dll *node;
    long x;
    long y;
    bool known;
};

// A coordinate as a whole number: a document may hold any double, and one
// beyond a long's range (or NaN, as 0) is held to it rather than
// converted out of range.
long whole(double v)
{
    constexpr double kMost = 4611686018427387904.0;  // 2^62
    return std::isnan(v) ? 0 : static_cast<long>(std::clamp(v, -kMost, kMost));
}

// Where a receiving inlet sits: its box's position plus its stored offset.
ConnectionKey key_of(t_dll *node)
{
    ConnectionKey k{node, 0, 0, false};
    t_object *receiver = static_cast<t_object *>(node->data1);
    double offset = 0;
    t_object *owner = receiver;
    if (is_inlet_record(receiver)) {
        auto *in = reinterpret_cast<t_inlet *>(receiver);
        owner = in->i_owner;
        offset = in->i_offset;
    }
    t_jbox *box = owner ? jbox_of_object(owner) : nullptr;
    if (!box)
        return k;
    k.x = whole(box->patching_rect.x + offset);
    k.y = whole(box->patching_rect.y);
    k.known = true;
    return k;
}

// Right to left, then lower first; receivers in no box go last.
bool serves_before(const ConnectionKey &a, const ConnectionKey &b)
{
    if (a.known != b.known)
        return a.known;
    if (a.x != b.x)
        return a.x > b.x;
    return a.y > b.y;
}

// A stable insertion sort: the connections were in order before the
// newest went to the head, so one pass nearly suffices. The keys live in a
// buffer kept from call to call (patchers are used on one thread at a
// time, each thread with its own buffer).
void sort_connections(t_outlet *o)
{
    thread_local std::vector<ConnectionKey> keys;
    keys.clear();
    for (t_dll *c = o->o_connections; c; c = c->next)
        keys.push_back(key_of(c));
    if (keys.size() < 2)
        return;
    bool moved = false;
    for (size_t i = 1; i < keys.size(); ++i) {
        ConnectionKey k = keys[i];
        size_t j = i;
        for (; j > 0 && serves_before(k, keys[j - 1]); --j)
            keys[j] = keys[j - 1];
        moved = moved || j != i;
        keys[j] = k;
    }
    if (!moved)
        return;
    t_critical lock = scheduler_get_timer_critical(scheduler_fromobject(o->o_owner));
    critical_enter(lock);
    t_dll *prev = nullptr;
    for (ConnectionKey &k : keys) {
        k.node->prev = prev;
        if (prev)
            prev->next = k.node;
        prev = k.node;
    }
    prev->next = nullptr;
    o->o_connections = keys.front().node;
    outlet_connections_changed(o);
    critical_exit(lock);
}

// ---- Subpatcher inlet and outlet boxes ------------------------------------------------

// The patching x of the inlet (outlet) box inside the box's subpatchers
// that feeds (is fed by) the record; false when none is found.
bool io_box_x(t_jbox *b, void *record, bool inlet, double *x)
{
    t_object *o = jbox_getobject(b);
    t_symbol *cls = gensym(inlet ? "inlet" : "outlet");
    long index = 0;
    while (auto *sub = static_cast<t_object *>(object_subpatcher(o, &index, nullptr))) {
        t_jpatcher *p = jpatcher_if(sub);
        if (!p)
            continue;
        bool found = patcher_find<t_jbox>(p->boxlist, [&](t_jbox *inner) {
            t_object *io = jbox_getobject(inner);
            if (object_classname(io) != cls || object_attr_getobj(io, cls) != record)
                return false;
            *x = inner->patching_rect.x;
            return true;
        });
        if (found)
            return true;
    }
    return false;
}

template <typename Record>
Record **list_head(t_object *owner);

template <>
t_inlet **list_head<t_inlet>(t_object *owner)
{
    return &owner->o_inlet;
}

template <>
t_outlet **list_head<t_outlet>(t_object *owner)
{
    return &owner->o_outlet;
}

template <typename Record>
Record *&next_of(Record *r);

template <>
t_inlet *&next_of<t_inlet>(t_inlet *r)
{
    return r->i_next;
}

template <>
t_outlet *&next_of<t_outlet>(t_outlet *r)
{
    return r->o_next;
}

// Takes the record out of the owner's list and puts it back before the
// first record whose box inside lies at or beyond its own x.
template <typename Record>
bool reorder(t_jbox *b, t_object *owner, Record *record, bool inlet)
{
    double x = 0;
    if (!io_box_x(b, record, inlet, &x))
        return false;
    Record **head = list_head<Record>(owner);
    Record **at = head;
    while (*at && *at != record)
        at = &next_of(*at);
    if (!*at)
        return false;
    *at = next_of(record);
    Record **slot = head;
    for (; *slot; slot = &next_of(*slot)) {
        double other = 0;
        if (io_box_x(b, *slot, inlet, &other) && other >= x)
            break;
    }
    next_of(record) = *slot;
    *slot = record;
    return true;
}

template <typename Record>
void move_io(t_jbox *b, void *io, bool inlet)
{
    if (!b || !io)
        return;
    t_object *owner = outlet_owner(b);
    // A list headed by the obex holder of an object without obex storage
    // keeps that holder first.
    if (inlet && owner->o_inlet && static_cast<void *>(owner->o_inlet) != inlet_nth(owner, 1))
        return;
    critical_enter(nullptr);
    bool moved = reorder<Record>(b, owner, static_cast<Record *>(io), inlet);
    critical_exit(nullptr);
    if (moved)
        jbox_dynlet_update(b);
}

// ---- Connection tests ---------------------------------------------------------------------

bool accepts(void *outlet, void *inlet) { return outlet && inlet && outlet_canadd(outlet, inlet); }

bool connection_accepted(t_jbox *dest, t_jbox *src, long outletnum, long inletnum, void *outlet, void *inlet)
{
    t_symbol *accept = KIV_SYM("connectionaccept");
    if (!dest->object || !src->object || !zgetfn(src->object, accept))
        return true;
    return object_method(src->object, accept, dest->object, reinterpret_cast<void *>(outletnum),
                         reinterpret_cast<void *>(inletnum), outlet, inlet) != nullptr;
}

}  // namespace

// ---- The lists -----------------------------------------------------------------------------

t_jbox *jbox_of_object(t_object *o)
{
    if (!o || object_isnogood(o))
        return nullptr;
    if (class_is_ui(object_class(o)))
        return jbox_of(o);
    t_object *box = nullptr;
    if (object_obex_lookup(o, psyms().B, &box) != 0 || !box || object_isnogood(box) ||
        !class_is_ui(object_class(box)) || jbox_of(box)->object != o)
        return nullptr;
    return jbox_of(box);
}

extern "C" void jbox_io(t_jbox *b) noexcept
{
    if (!b)
        return;
    take_lists(b);
    long k = jbox_numinlets(b);
    IoSettings s = io_settings(b);
    // One walk along the list: an object of thousands of inlets (a print
    // of as many names) was placed in time growing with their square.
    const long n = inlet_records(b);
    t_inlet *in = n > 0 ? inlet_record(b, 0) : nullptr;
    for (long i = 0; i < n && in; ++i, in = in->i_next) {
        double left = 0, width = 0;
        place(s, b->patching_rect.width, k, i + b->drawfirstin, &left, &width);
        in->i_offset = static_cast<short>(std::clamp(left, -32768.0, 32767.0));
    }
}

extern "C" void jbox_setinlet(t_jbox *b, t_object *o) noexcept
{
    if (!b)
        return;
    jbox_redraw(b);
    b->drawfirstin = 0;
    b->object = o;
    b->ob.o_inlet = nullptr;
    b->ob.o_outlet = nullptr;
    if (!o)
        return;
    t_symbol *imbed = KIV_SYM("imbed");
    if (zgetfn(o, imbed)) {
        object_method(o, imbed, b);
        return;
    }
    t_kivclass *c = object_class(o);
    if (c && !c->c_noinlet)
        b->drawfirstin = 1;
    // A box still being made places its inlets when it is ready (jbox_ready
    // lays them out again in any case), before anything reads their places:
    // until then it only takes its object's lists.
    if (b->boxstate & JBOX_STATE_READY)
        jbox_io(b);
    else
        take_lists(b);
}

extern "C" void *jbox_getinlet(t_jbox *b, long n) noexcept
{
    if (!b || n < 0)
        return nullptr;
    if (b->drawfirstin) {
        if (n == 0)
            return jbox_getobject(b);
        --n;
    }
    return n < inlet_records(b) ? inlet_record(b, n) : nullptr;
}

extern "C" void *jbox_getoutlet(t_jbox *b, long n) noexcept
{
    return b && n >= 0 ? outlet_nth(outlet_owner(b), n) : nullptr;
}

extern "C" long jbox_numinlets(t_jbox *b) noexcept { return b ? b->drawfirstin + inlet_records(b) : 0; }

extern "C" long jbox_numoutlets(t_jbox *b) noexcept { return b ? outlet_count(outlet_owner(b)) : 0; }

extern "C" long jbox_getinletindex(t_jbox *b, void *inlet) noexcept
{
    if (!b || !b->object || !inlet)
        return 0;
    long n = inlet_records(b);
    for (long i = 0; i < n; ++i)
        if (inlet_record(b, i) == inlet)
            return i + 1;
    return 0;
}

extern "C" long jbox_getoutletindex(t_jbox *b, void *outlet) noexcept
{
    if (!b || !b->object || !outlet)
        return 0;
    long i = 1;
    for (t_outlet *o = outlet_owner(b)->o_outlet; o; o = o->o_next, ++i)
        if (o == outlet)
            return i;
    return 0;
}

extern "C" long jbox_ioplacement(t_jbox *b, void *, long n, t_rect *r, double *ioradius, long outlet) noexcept
{
    if (!b || !r)
        return -1;
    long k = outlet ? jbox_numoutlets(b) : jbox_numinlets(b);
    if (n < 0 || n >= k)
        return -1;
    IoSettings s = io_settings(b);
    double height = outlet ? s.outheight : s.inheight;
    double top = outlet ? b->patching_rect.height - height / 2 - s.outoffset
                        : static_cast<double>(static_cast<float>(s.inoffset - height / 2));
    if (ioradius)
        *ioradius = s.ioradius;
    double left = 0, width = 0;
    place(s, b->patching_rect.width, k, n, &left, &width);
    *r = t_rect{left, top, width, height};
    return 0;
}

extern "C" void jbox_getdrawparams(t_jbox *b, t_object *, t_jboxdrawparams *params) noexcept
{
    t_jpatcher *p = jbox_patcher(b);
    if (!p || !params)
        return;
    params->d_inletheight = static_cast<float>(p->inletheight);
    params->d_inletoffset = static_cast<float>(p->inletoffset);
    params->d_outletheight = static_cast<float>(p->outletheight);
    params->d_outletoffset = static_cast<float>(p->outletoffset);
    params->d_cornersize = static_cast<float>(p->cornersize);
    params->d_borderthickness = b->drawborder ? static_cast<float>(p->borderthickness) : 0.0f;
    params->d_bordercolor = p->bordercolor;
    params->d_boxfillcolor = p->boxfillcolor;
}

extern "C" void jbox_moveinlet(t_jbox *b, void *inlet) noexcept { move_io<t_inlet>(b, inlet, true); }
extern "C" void jbox_moveoutlet(t_jbox *b, void *outlet) noexcept { move_io<t_outlet>(b, outlet, false); }

extern "C" void jbox_inlet(t_jbox *b, void *inlet) noexcept
{
    jbox_io(b);
    jbox_moveinlet(b, inlet);
}

extern "C" void jbox_outlet(t_jbox *b, void *outlet) noexcept
{
    jbox_io(b);
    jbox_moveoutlet(b, outlet);
}

extern "C" void jbox_sort_outlet(t_jbox *, void *outlet) noexcept
{
    auto *o = static_cast<t_outlet *>(outlet);
    // A single connection (most outlets) has no order to keep.
    if (!o || object_isnogood(o) || !o->o_connections || !o->o_connections->next)
        return;
    try {
        sort_connections(o);
    } catch (const std::exception &) {
        // No memory for the keys: the order stays as it was.
    }
}

extern "C" long jbox_io_isconnected(t_jbox *b, long n, long outlet) noexcept
{
    t_jpatcher *p = jbox_patcher(b);
    if (!p)
        return 0;
    // The box's own cords, not the patcher's: each inlet and outlet drawn
    // asks, and a walk of every cord each time made a frame of a large
    // patcher cost its whole cord list per inlet in sight.
    for (t_object *line : jpatcher_cords_of(p, jbox_obj(b))) {
        t_object *b1 = nullptr, *b2 = nullptr;
        long o = 0, i = 0;
        if (jpatchline_ends(line, &b1, &o, &b2, &i) &&
            (outlet ? b1 == jbox_obj(b) && o == n : b2 == jbox_obj(b) && i == n))
            return 1;
    }
    return 0;
}

extern "C" void jbox_dynlet_begin(t_jbox *) noexcept { critical_enter(nullptr); }

extern "C" void jbox_dynlet_end(t_jbox *b) noexcept
{
    jbox_dynlet_update(b);
    critical_exit(nullptr);
}

extern "C" void jbox_dynlet_update(t_jbox *b) noexcept
{
    if (!b)
        return;
    jbox_io(b);
    if (t_jpatcher *p = jbox_patcher(b))
        jpatcher_renumber_lines(p, b);
    jpatcher_boxnotify(b->patcher, jbox_obj(b), psyms().inletoutlet);
    jbox_redraw(b);
}

void jpatcher_renumber_lines(t_jpatcher *p, t_jbox *b)
{
    jpatcher_lines_of(p, jbox_obj(b), [b](t_object *line) {
        auto *x = reinterpret_cast<t_jpatchline *>(line);
        t_object *b1 = nullptr, *b2 = nullptr;
        long o = 0, i = 0;
        jpatchline_ends(line, &b1, &o, &b2, &i);
        if (b2 == jbox_obj(b))
            jpatchline_updateinletnum(x, 1);
        if (b1 == jbox_obj(b))
            jpatchline_updateoutletnum(x, 1);
    });
}

// ---- Connection tests ----------------------------------------------------------------------

extern "C" long jbox_outletcanconnecttoinlet(t_jbox *dest, t_jbox *src, long outletnum, long inletnum) noexcept
{
    if (!dest || !src || dest == src || (outletnum < 0 && inletnum < 0))
        return 0;
    long inlets = jbox_numinlets(dest), outlets = jbox_numoutlets(src);
    if (inlets <= 0 || outlets <= 0 || inletnum >= inlets || outletnum >= outlets)
        return 0;
    if (outletnum >= 0 && inletnum >= 0) {
        void *outlet = jbox_getoutlet(src, outletnum);
        void *inlet = jbox_getinlet(dest, inletnum);
        if (!accepts(outlet, inlet))
            return 0;
        return connection_accepted(dest, src, outletnum, inletnum, outlet, inlet) ? 1 : 0;
    }
    if (outletnum >= 0) {
        void *outlet = jbox_getoutlet(src, outletnum);
        for (long i = 0; i < inlets; ++i)
            if (accepts(outlet, jbox_getinlet(dest, i)))
                return 1;
        return 0;
    }
    void *inlet = jbox_getinlet(dest, inletnum);
    for (long o = 0; o < outlets; ++o)
        if (accepts(jbox_getoutlet(src, o), inlet))
            return 1;
    return 0;
}

extern "C" long jbox_outletcanconnect(t_jbox *dest, t_jbox *src, long outletnum) noexcept
{
    return jbox_outletcanconnecttoinlet(dest, src, outletnum, -1);
}

extern "C" long jbox_inletcanconnect(t_jbox *src, t_jbox *dest, long inletnum) noexcept
{
    return jbox_outletcanconnecttoinlet(dest, src, -1, inletnum);
}
