// A box's place in its patcher's front-to-back order, its redraw requests,
// and the small questions about what it holds and where it sits.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "patcher/editing/hitorder.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

// The longest box path, without its terminator.
constexpr size_t kPathChars = 2047;
// Enclosing patchers a path or a redraw climbs at most (a loop of
// containers must not hang the caller).
constexpr int kMaxDepth = 512;

t_linklist *box_list(t_jbox *b)
{
    t_jpatcher *p = jbox_patcher(b);
    return p ? p->boxlist : nullptr;
}

long count_background(t_linklist *list)
{
    long n = 0;
    patcher_each<t_jbox>(list, [&](t_jbox *x) { n += x->background ? 1 : 0; });
    return n;
}

// Every z-order change ends here: the hit test's box order goes stale.
void tell_zorder(t_jbox *b)
{
    hitorder_changed();
    jpatcher_boxnotify(b->patcher, jbox_obj(b), psyms().zorder);
}

// Moves the box to the index (counted after it was taken out).
t_kiv_err move_to(t_jbox *b, t_linklist *list, long index)
{
    if (linklist_chuckobject(list, b) != 0)
        return KIV_ERR_GENERIC;
    linklist_insertindex(list, b, index);
    tell_zorder(b);
    return KIV_ERR_NONE;
}

// A z-order change asked for while the box list is walked runs later, so
// the walker never meets a list changed under it.
template <t_kiv_err (*Op)(t_jbox *)>
bool deferred(t_jbox *b, t_linklist *list)
{
    if (!linklist_isiterating(list))
        return false;
    void (*again)(t_jbox *, t_symbol *, long, t_atom *) = [](t_jbox *x, t_symbol *, long, t_atom *) { Op(x); };
    defer_low(b, patcher_fn(again), nullptr, 0, nullptr);
    return true;
}

// One place towards the front (step 1) or the back (step -1).
t_kiv_err swap_with_neighbour(t_jbox *b, long step)
{
    t_linklist *list = box_list(b);
    long i = list ? static_cast<long>(linklist_objptr2index(list, b)) : -1;
    long j = i + step;
    if (i < 0 || j < 0 || j >= linklist_getsize(list))
        return KIV_ERR_GENERIC;
    linklist_swap(list, i, j);
    tell_zorder(b);
    return KIV_ERR_NONE;
}

// The patcher whose views decide on a redraw: the box's, or the one an
// enclosing bpatcher box sits in, repeatedly.
t_jpatcher *deciding_patcher(t_jpatcher *p)
{
    for (int depth = 0; p && depth < kMaxDepth; ++depth) {
        t_object *holder = p->box;
        if (!holder || object_isnogood(holder) || object_classname(jbox_getobject(jbox_of(holder))) != gensym("bpatcher"))
            break;
        t_jpatcher *up = jbox_patcher(jbox_of(holder));
        if (!up || up == p)
            break;
        p = up;
    }
    return p;
}

void request_redraw(t_jbox *b, char kind)
{
    if (!b)
        return;
    t_jpatcher *own = jbox_patcher(b);
    // Nothing shows a box of a patcher without a view: a view made later
    // draws every box whole at its first paint, and a redraw kept until it
    // shows only sent each box's notice to a canvas not yet painted (every
    // box of a document just opened). The views are the main thread's to
    // count: elsewhere the redraw is kept as before.
    if (own && systhread_ismainthread() && linklist_getsize(own->viewlist) <= 0)
        return;
    // A whole redraw already asked for is never narrowed to the contents.
    if (kind == 2 || !b->redrawkind)
        b->redrawkind = kind;
    t_jpatcher *p = deciding_patcher(own);
    if (!own || !p)
        return;
    int32_t visible = __atomic_load_n(&p->visviews, __ATOMIC_ACQUIRE);
    if (visible < 0) {
        error("patcher visviews negative");
        return;
    }
    if (visible == 0)
        return;
    if (linklist_getsize(p->viewlist) <= 0)
        error("patcher visviews positive, but no views");
    if (own->redrawqelem)
        sysqelem_set(own->redrawqelem);
}

// The box one level up from the box's patcher for the path, and the number
// its id carries (0: none).
t_jbox *path_parent(t_jbox *b, long *number)
{
    *number = 0;
    t_jpatcher *p = jbox_patcher(b);
    if (!p)
        return nullptr;
    t_object *assoc = p->assoc;
    t_jbox *next = nullptr;
    if (assoc && !object_isnogood(assoc)) {
        t_symbol *getindex = gensym("getindex");
        if (zgetfn(assoc, getindex)) {
            long n = static_cast<long>(reinterpret_cast<t_ptr_int>(object_method(assoc, getindex, p)));
            if (n > 0 && (next = jbox_of_object(assoc)))
                *number = n;
        } else if (t_object *owner = object_attr_get(assoc, gensym("owner")) ? object_attr_getobj(assoc, gensym("owner"))
                                                                              : nullptr) {
            next = jbox_of_object(owner);
        }
    }
    if (!next) {
        t_object *holder = jpatcher_get_box_loadsafe(jpatcher_obj(p));
        next = holder && !object_isnogood(holder) && class_is_ui(object_class(holder)) ? jbox_of(holder) : nullptr;
    }
    return next;
}

// Moves the box directly in front of or behind another box of its patcher.
t_kiv_err move_next_to(t_jbox *b, t_jbox *other, t_llelem *(*move)(t_linklist *, void *, void *))
{
    t_linklist *list = b ? box_list(b) : nullptr;
    if (!list || !other || other == b || other->patcher != b->patcher || !move(list, b, other))
        return KIV_ERR_GENERIC;
    tell_zorder(b);
    return KIV_ERR_NONE;
}

long class_is(t_jbox *b, const char *name) { return b && object_classname(jbox_getobject(b)) == gensym(name) ? 1 : 0; }

}  // namespace

// ---- Z-order ------------------------------------------------------------------------------

namespace {

// One place forward (step 1) or back inside the box's layer; the views
// hear "zorder" even when the box stays. -1 when the box is not in its
// patcher, and when going back from the first place.
template <t_kiv_err (*Op)(t_jbox *)>
t_kiv_err step_in_layer(t_jbox *b, long step)
{
    t_linklist *list = box_list(b);
    if (!list)
        return KIV_ERR_GENERIC;
    if (deferred<Op>(b, list))
        return KIV_ERR_NONE;
    long i = static_cast<long>(linklist_objptr2index(list, b));
    if (i < 0 || (step < 0 && i == 0))
        return KIV_ERR_GENERIC;
    if (step > 0 ? jbox_canmoveforward(b) : jbox_canmovebackward(b))
        linklist_swap(list, i, i + step);
    tell_zorder(b);
    return KIV_ERR_NONE;
}

}  // namespace

extern "C" t_kiv_err jbox_orderafter(t_jbox *b, t_jbox *other) noexcept
{
    if (b && !other)
        return jbox_sendtoback(b);
    return move_next_to(b, other, linklist_moveafterobjptr);
}

extern "C" t_kiv_err jbox_orderbefore(t_jbox *b, t_jbox *other) noexcept
{
    if (b && !other)
        return jbox_bringtofront(b);
    return move_next_to(b, other, linklist_movebeforeobjptr);
}

extern "C" t_kiv_err jbox_orderincrement(t_jbox *b) noexcept { return swap_with_neighbour(b, 1); }
extern "C" t_kiv_err jbox_orderdecrement(t_jbox *b) noexcept { return swap_with_neighbour(b, -1); }

extern "C" t_kiv_err jbox_bringtofront(t_jbox *b) noexcept
{
    t_linklist *list = box_list(b);
    if (!list)
        return KIV_ERR_GENERIC;
    if (deferred<jbox_bringtofront>(b, list))
        return KIV_ERR_NONE;
    // The front of the front layer is the list's end: a box goes there
    // without counting the background layer or walking to its place (a
    // box just made starts at the back and comes here at once).
    if (!b->background) {
        void *last = nullptr;
        if (linklist_last(list, &last) != 0 || last != b) {
            if (linklist_chuckobject(list, b) != 0)
                return KIV_ERR_GENERIC;
            linklist_append(list, b);
            // The list's look-up hint at the box: the views ask for its
            // neighbour next, which then needs no walk from the head.
            linklist_last(list, &last);
        }
        tell_zorder(b);
        return KIV_ERR_NONE;
    }
    if (linklist_objptr2index(list, b) < 0)
        return KIV_ERR_GENERIC;
    long backgrounds = count_background(list);
    long size = static_cast<long>(linklist_getsize(list));
    return move_to(b, list, b->background ? backgrounds - 1 : size - 1);
}

extern "C" t_kiv_err jbox_sendtoback(t_jbox *b) noexcept
{
    t_linklist *list = box_list(b);
    if (!list)
        return KIV_ERR_GENERIC;
    if (deferred<jbox_sendtoback>(b, list))
        return KIV_ERR_NONE;
    if (linklist_objptr2index(list, b) < 0)
        return KIV_ERR_GENERIC;
    long backgrounds = count_background(list) - (b->background ? 1 : 0);
    return move_to(b, list, b->background ? 0 : backgrounds);
}

extern "C" long jbox_canmoveforward(t_jbox *b) noexcept
{
    t_linklist *list = box_list(b);
    long i = list ? static_cast<long>(linklist_objptr2index(list, b)) : -1;
    if (i < 0)
        return 0;
    long last = b->background ? count_background(list) - 1 : static_cast<long>(linklist_getsize(list)) - 1;
    return i < last ? 1 : 0;
}

extern "C" long jbox_canmovebackward(t_jbox *b) noexcept
{
    t_linklist *list = box_list(b);
    long i = list ? static_cast<long>(linklist_objptr2index(list, b)) : -1;
    if (i <= 0)
        return 0;
    return b->background || i - 1 >= count_background(list) ? 1 : 0;
}

extern "C" t_kiv_err jbox_bringforward(t_jbox *b) noexcept { return step_in_layer<jbox_bringforward>(b, 1); }
extern "C" t_kiv_err jbox_sendbackward(t_jbox *b) noexcept { return step_in_layer<jbox_sendbackward>(b, -1); }

// ---- Redraws and the rest -------------------------------------------------------------------

extern "C" void jbox_redraw(t_jbox *b) noexcept { request_redraw(b, 2); }

extern "C" void jbox_redrawcontents(t_jbox *b) noexcept { request_redraw(b, 1); }

extern "C" void jbox_redrawpeers(t_jbox *b) noexcept
{
    t_jpatcher *p = jbox_patcher(b);
    if (!p || p->freeing)
        return;
    t_kivclass *c = object_class(b);
    patcher_each<t_jbox>(p->boxlist, [b, c](t_jbox *x) {
        if (x != b && object_class(x) == c)
            jbox_redraw(x);
    });
}

extern "C" void jbox_redrawifpeer(t_jbox *b, t_object *other) noexcept
{
    if (b && other && jbox_obj(b) != other && !object_isnogood(other) && object_class(b) == object_class(other))
        jbox_redraw(b);
}

extern "C" void jbox_show_caption(t_jbox *b) noexcept
{
    if (b)
        jpatcher_boxnotify(b->patcher, jbox_obj(b), gensym("showcaption"));
}

extern "C" void jbox_hide_caption(t_jbox *b) noexcept
{
    if (b)
        jpatcher_boxnotify(b->patcher, jbox_obj(b), gensym("hidecaption"));
}

extern "C" void jbox_grabfocus(t_jbox *b) noexcept
{
    if (b && b->patcher)
        object_method(b->patcher, gensym("grabfocus"), b);
}

extern "C" t_symbol *jbox_get_boxpath(t_jbox *b) noexcept
{
    if (!b)
        return psyms().empty;
    std::vector<std::string> ids;
    ids.emplace_back(b->id ? b->id->s_name : "");
    t_jbox *cur = b;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        long number = 0;
        t_jbox *up = path_parent(cur, &number);
        if (!up || up == cur || !up->id || up->id == psyms().empty)
            break;
        char text[512];
        if (number > 0)
            std::snprintf(text, sizeof text, "%s.%ld", up->id->s_name, number);
        else
            std::snprintf(text, sizeof text, "%s", up->id->s_name);
        ids.emplace_back(text);
        cur = up;
    }
    std::string path;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        if (!path.empty())
            path += "::";
        path += *it;
    }
    if (path.size() > kPathChars)
        path.resize(kPathChars);
    return gensym(path.c_str());
}

extern "C" long jbox_containsbpatcher(t_jbox *b) noexcept
{
    if (!b)
        return 0;
    t_object *o = jbox_getobject(b);
    // bpatcher: the box is the bpatcher while its object is the patcher it
    // holds.
    if (object_classname(o) == gensym("bpatcher") || object_classname(&b->ob) == gensym("bpatcher"))
        return 1;
    return jpatcher_is(o) && isbpatcher(o) ? 1 : 0;
}

extern "C" long jbox_containsvsttilde(t_jbox *b) noexcept { return class_is(b, "vst~"); }

extern "C" long jbox_containskivtilde(t_jbox *b) noexcept { return class_is(b, "kiv~") || class_is(b, "hkvd~") ? 1 : 0; }
