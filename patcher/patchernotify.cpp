// The patcher model never draws: every change goes to the patcher's views
// as "boxnotify", "linenotify" or "patchernotify" with a symbol and the
// object. The work is deferred (at once on the main thread, else queued in
// order), so views hear every change on the main thread. On the same path
// the scripting-name table follows the boxes' names, a freed box's patch
// cords go, and a moved box's cords are updated.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/eventcontext.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherservices.h"
#include "kiv/jpatchline.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "patcher/boxlisteners.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

t_symbol *empty() { return psyms().empty; }

// The boxes moved in each open bulk update of a patcher, the innermost
// last (main thread): its end brings the cords of those boxes up to date,
// found through the cord index, instead of marking and clearing every box
// and walking every cord at each step of a drag.
std::unordered_map<t_jpatcher *, std::vector<std::vector<t_object *>>> s_bulkmoved;

void defer_pair(t_jpatcher *p, method fn, t_symbol *s, t_object *x)
{
    t_atom av[2];
    atom_setsym(av, s);
    atom_setobj(av + 1, x);
    defer(p, fn, s, 2, av);
}

// The first "varname_set" of a patcher being built looks once for a
// loading context; the answer holds for the rest of the construction.
bool inside_loading_construction(t_jpatcher *p)
{
    if (!(p->constructing & JPATCHER_CONSTRUCTING))
        return false;
    if (!(p->constructing & JPATCHER_LOADCONTEXT_CHECKED)) {
        p->constructing |= JPATCHER_LOADCONTEXT_CHECKED;
        for (t_eventcontext *e = eventcontext_get(); e; e = e->previous)
            if (e->kind == EVENTCONTEXT_KIND_LOADING) {
                p->constructing |= JPATCHER_LOADCONTEXT_FOUND;
                break;
            }
    }
    return (p->constructing & JPATCHER_LOADCONTEXT_FOUND) != 0;
}

void varname_set_deferred(t_jpatcher *p, t_symbol *s, long, t_atom *) { jpatcher_varname_set(jpatcher_obj(p), s); }
void varname_unset_deferred(t_jpatcher *p, t_symbol *s, long, t_atom *)
{
    jpatcher_varname_unset(jpatcher_obj(p), s);
}

void names_on_unset(t_jpatcher *p, t_jbox *b)
{
    t_symbol *name = b->varname;
    if (!name || name == empty() || symmap_get(&p->scriptingnames, name) != b)
        return;
    object_notify(p, psyms().varname_unset, name);
    symmap_remove(&p->scriptingnames, name, b);
    // A freed name may be a lower free number than a hint says.
    symmap_free(&p->numberedhints);
    defer_low(p, patcher_fn(varname_unset_deferred), name, 0, nullptr);
}

void names_on_set(t_jpatcher *p, t_jbox *b)
{
    t_symbol *name = b->varname;
    if (name && name != empty())
        symmap_put(&p->scriptingnames, name, b);
    if (p->loadbangserial != JPATCHER_NO_LOADBANG && !inside_loading_construction(p))
        defer_low(p, patcher_fn(varname_set_deferred), name, 0, nullptr);
}

void cords_on_change(t_jpatcher *p, t_object *box, t_symbol *s)
{
    if (linklist_getsize(p->linelist) <= 0)
        return;
    if (s == psyms().free) {
        auto moved = s_bulkmoved.find(p);
        if (moved != s_bulkmoved.end())
            for (std::vector<t_object *> &boxes : moved->second)
                std::erase(boxes, box);
        for (t_object *line : jpatcher_cords_of(p, box)) {
            jpatcher_cord_out(p, line);
            object_free(line);
        }
    } else if (s == psyms().patching_rect) {
        auto moved = p->bulkupdate ? s_bulkmoved.find(p) : s_bulkmoved.end();
        if (moved != s_bulkmoved.end() && !moved->second.empty())
            moved->second.back().push_back(box);
        else
            for (t_object *line : jpatcher_cords_of(p, box))
                jpatchline_update(line);
    }
}

// The box notices that change the model itself (names, the new-object
// log, a box's cords) besides going to the views; doboxnotify acts on
// these and only tells the views of any other.
bool changes_model(t_symbol *s)
{
    return s == psyms().free || s == psyms().varname_unset || s == psyms().varname_set ||
           s == psyms().patching_rect;
}

void doboxnotify(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    if (ac < 2 || !av)
        return;
    t_symbol *s = atom_getsym(av);
    auto *box = static_cast<t_object *>(atom_getobj(av + 1));
    if (!box)
        return;
    bool freeing = s == psyms().free;
    if (freeing)
        jpatcher_unlognewobject(p, box);
    if (freeing || s == psyms().varname_unset)
        names_on_unset(p, jbox_of(box));
    if (s == psyms().varname_set)
        names_on_set(p, jbox_of(box));
    jpatcher_sendviews(p, psyms().boxnotify, s, box);
    cords_on_change(p, box, s);
}

void dolinenotify(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    if (ac >= 2 && av)
        jpatcher_sendviews(p, psyms().linenotify, atom_getsym(av), static_cast<t_object *>(atom_getobj(av + 1)));
}

void dopatchernotify(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    if (ac >= 1 && av)
        jpatcher_sendviews(p, psyms().patchernotify, atom_getsym(av), jpatcher_obj(p));
}

void doredraw(t_jpatcher *p, t_symbol *, long, t_atom *)
{
    jpatcher_sendviews(p, psyms().patchernotify, psyms().redraw, jpatcher_obj(p));
}

// With a view, those attached to the view hear it from the view; without
// one every view of the patcher hears it from the patcher.
void notify_views(t_jpatcher *p, t_object *view, t_symbol *msg)
{
    if (view) {
        object_notify(view, msg, p);
        return;
    }
    t_obex_notification n{msg, nullptr, p, nullptr};
    patcher_each<t_object>(p->viewlist, [&n](t_object *v) { object_obex_notify_fn(v, &n); });
}

long notifypreview_fun(t_object *x, void *value)
{
    t_jpatcher *p = jpatcher_of(x);
    t_symbol *msg = gensym("notifypreview");
    patcher_each<t_jbox>(p->boxlist, [msg, value](t_jbox *b) {
        if (b->object && zgetfn(b->object, msg))
            object_method(b->object, msg, value);
    });
    return 0;
}

}  // namespace

// ---- Views -----------------------------------------------------------------------------

void jpatcher_sendviews(t_jpatcher *p, t_symbol *msg, t_symbol *s, t_object *x)
{
    t_atom av[2];
    atom_setsym(av, s);
    atom_setobj(av + 1, x);
    patcher_each<t_object>(p->viewlist, [&](t_object *view) { object_method_typed(view, msg, 2, av, nullptr); });
}

extern "C" void jpatcher_boxnotify(t_object *x, t_object *box, t_symbol *s) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !box || !s)
        return;
    // The kept spans of every box follow the box; a box going forgets them.
    // A redraw asked for on another thread changes nothing they hold.
    if (s == psyms().free)
        boxspan_forget();
    else if (systhread_ismainthread() || (s != psyms().redraw && s != psyms().redrawcontents))
        boxspan_box_changed(p, box);
    // As a cord's notices: on the main thread one that only the views would
    // hear is not sent to a patcher without any. A box's move changes the
    // model only through its cords: every box of a document being read moves
    // into place before its patcher has any.
    if (systhread_ismainthread() && linklist_getsize(p->viewlist) <= 0 &&
        (!changes_model(s) || (s == psyms().patching_rect && linklist_getsize(p->linelist) <= 0)))
        return;
    defer_pair(p, patcher_fn(doboxnotify), s, box);
}

extern "C" void jpatcher_linenotify(t_object *x, t_object *line, t_symbol *s) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !line || !s)
        return;
    // On the main thread the notice would go at once to the views and to
    // nothing else: a patcher without any (loading headless, or freeing its
    // cords after its views went) has nobody to tell. Elsewhere it is queued,
    // for the views there are when the main thread serves it.
    if (systhread_ismainthread() && linklist_getsize(p->viewlist) <= 0)
        return;
    defer_pair(p, patcher_fn(dolinenotify), s, line);
}

extern "C" void jpatcher_updatelines(t_object *x) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p)
        return;
    boxspan_forget();
    t_symbol *changed = gensym("linechanged");
    patcher_each<t_object>(p->linelist, [x, changed](t_object *line) { jpatcher_linenotify(x, line, changed); });
}

extern "C" void jpatcher_patchernotify(t_object *x, t_symbol *s) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !s)
        return;
    t_atom a;
    atom_setsym(&a, s);
    defer(p, patcher_fn(dopatchernotify), s, 1, &a);
    if (s == gensym("title") && p->tabholder)
        object_method(p->tabholder, gensym("updatename"));
}

extern "C" void jpatcher_viewnotify(t_object *x, t_object *, t_symbol *s) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || s != gensym("locked") || patcher_runtime_mode())
        return;
    char all = 1;
    patcher_each<t_object>(p->viewlist, [&all](t_object *v) {
        if (!object_attr_getlong(v, gensym("locked")))
            all = 0;
    });
    p->locked = all;
}

extern "C" void jpatcher_redraw(t_object *x) noexcept
{
    if (t_jpatcher *p = jpatcher_if(x))
        defer(p, patcher_fn(doredraw), nullptr, 0, nullptr);
}

extern "C" void jpatcher_redrawqfn(t_object *x) noexcept
{
    if (t_jpatcher *p = jpatcher_if(x))
        patcher_each<t_jbox>(p->boxlist, [](t_jbox *b) { jbox_boxnotifyredrawifspooled(b); });
}

extern "C" void jpatcher_redrawpendingnow(t_object *x) noexcept { jpatcher_redrawqfn(x); }

extern "C" void jbox_boxnotifyredrawifspooled(t_jbox *b) noexcept
{
    if (!b || !b->redrawkind)
        return;
    char kind = b->redrawkind;
    b->redrawkind = 0;
    jpatcher_boxnotify(b->patcher, jbox_obj(b), gensym((kind & 1) ? "redrawcontents" : "redraw"));
}

// ---- Dirty state ------------------------------------------------------------------------------

extern "C" void jpatcher_dirty(t_object *x) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (p && p->controller)
        object_attr_setlong(p->controller, gensym("dirty"), 1);
}

extern "C" void jpatcher_clean(t_object *x) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (p && p->controller)
        object_attr_setlong(p->controller, gensym("dirty"), 0);
}

// A subpatcher without a file of its own is saved with its parent, so the
// parent's views show the change too, up to the first patcher with a file.
extern "C" void jpatcher_updatedirty(t_object *x) noexcept
{
    for (long depth = 0; x && depth < 4096; ++depth) {
        t_jpatcher *p = jpatcher_if(x);
        if (!p)
            return;
        jpatcher_patchernotify(x, gensym("dirty"));
        if (p->path)
            return;
        x = jpatcher_get_parentpatcher(x);
    }
}

// ---- Bulk updates, transactions, listeners ------------------------------------------------

extern "C" void jpatcher_beginbulkupdate(t_object *x) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p)
        return;
    s_bulkmoved[p].emplace_back();
    p->bulkupdate = 1;
}

extern "C" void jpatcher_finishbulkupdate(t_object *x) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p)
        return;
    std::vector<t_object *> boxes;
    auto moved = s_bulkmoved.find(p);
    if (moved != s_bulkmoved.end()) {
        if (!moved->second.empty()) {
            boxes = std::move(moved->second.back());
            moved->second.pop_back();
        }
        if (moved->second.empty())
            s_bulkmoved.erase(moved);
    }
    p->bulkupdate = 0;
    // Each cord once, however many of its boxes moved.
    std::sort(boxes.begin(), boxes.end());
    boxes.erase(std::unique(boxes.begin(), boxes.end()), boxes.end());
    std::vector<t_object *> cords;
    if (boxes.size() * 2 >= static_cast<size_t>(std::max<t_atom_long>(linklist_getsize(p->boxlist), 0))) {
        // Half the boxes or more (a first show sizes them all): the cords are
        // walked once, without making the index of every box's cords.
        patcher_each<t_object>(p->linelist, [&boxes, &cords](t_object *line) {
            const bool moved = std::binary_search(boxes.begin(), boxes.end(), jpatchline_get_box1(line)) ||
                               std::binary_search(boxes.begin(), boxes.end(), jpatchline_get_box2(line));
            if (moved)
                cords.push_back(line);
        });
    } else {
        for (t_object *box : boxes)
            for (t_object *line : jpatcher_cords_of(p, box))
                cords.push_back(line);
    }
    std::sort(cords.begin(), cords.end());
    cords.erase(std::unique(cords.begin(), cords.end()), cords.end());
    for (t_object *line : cords)
        jpatchline_update(line);
}

extern "C" void jpatcher_notifybegintransaction(t_object *x, t_object *view) noexcept
{
    if (t_jpatcher *p = jpatcher_if(x))
        notify_views(p, view, gensym("begintransaction"));
}

extern "C" void jpatcher_notifyendtransaction(t_object *x, t_object *view) noexcept
{
    if (t_jpatcher *p = jpatcher_if(x))
        notify_views(p, view, gensym("endtransaction"));
}

extern "C" void jpatcher_addboxlistener(t_object *x, t_object *listener) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !listener)
        return;
    if (!p->boxlisteners) {
        p->boxlisteners = linklist_new_readonly(1);
        if (!p->boxlisteners)
            return;
        linklist_flags(p->boxlisteners, LINKLIST_FLAG_KEEP);
    }
    linklist_append(p->boxlisteners, listener);
}

extern "C" void jpatcher_removeboxlistener(t_object *x, t_object *listener) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !p->boxlisteners)
        return;
    linklist_chuckobject(p->boxlisteners, listener);
    if (linklist_getsize(p->boxlisteners) == 0) {
        linklist_chuck(p->boxlisteners);
        p->boxlisteners = nullptr;
    }
}

extern "C" bool jpatcher_hasboxlisteners(t_object *x)
{
    t_jpatcher *p = jpatcher_if(x);
    return p && p->boxlisteners && linklist_getsize(p->boxlisteners) > 0;
}

extern "C" void jpatcher_tellboxlisteners(t_object *x, t_symbol *message, t_object *box, t_object *view, t_pt *pt,
                                          long modifiers)
{
    if (!message || !jpatcher_hasboxlisteners(x))
        return;
    t_jpatcher *p = jpatcher_if(x);
    linklist_methodall(p->boxlisteners, message, box, view, pt, reinterpret_cast<void *>(modifiers));
}

// ---- Broadcasts ---------------------------------------------------------------------------

extern "C" void jpatcher_pupdate(t_object *x, t_object *o) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !o || object_isnogood(o))
        return;
    short saved = path_getdefault();
    path_setdefault(static_cast<short>(p->path), 0);
    eventcontext_begin(EVENTCONTEXT_KIND_UNKNOWN, 0, 0, jpatcher_get_toppatcher(x));
    object_method(o, gensym("pupdate"), o, x);
    eventcontext_end();
    path_setdefault(saved, 0);
}

extern "C" void jpatcher_notifypreview(t_object *x, t_atom_long value) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || jpatcher_get_parentpatcher(x))
        return;
    jpatcher_walk(p, notifypreview_fun, reinterpret_cast<void *>(static_cast<t_ptr_int>(value)));
}

// ---- The object defaults ----------------------------------------------------------------------

namespace {

// A patcher with a store of its own hears another store's change of a
// default only when its own store does not define that default itself,
// and none of another store's transactions.
bool hidden_by_own_store(t_jpatcher *p, t_symbol *msg, t_object *sender, t_defaults_change *change)
{
    t_object *own = nullptr;
    if (object_obex_lookup(p, gensym("defaults"), &own) != 0 || !own || own == sender)
        return false;
    if (msg == gensym("defaultupdatetransaction"))
        return true;
    return change && change->defaultattrname && object_attr_get(own, change->defaultattrname);
}

}  // namespace

void jpatcher_defaultsnotify(t_jpatcher *p, t_symbol *msg, t_object *sender, t_defaults_change *change)
{
    if (hidden_by_own_store(p, msg, sender, change))
        return;
    t_object *self = jpatcher_obj(p);
    if (msg == gensym("defaultupdatetransaction")) {
        patcher_defaults_transaction_apply(sender, self);
        patcher_each<t_jbox>(p->boxlist, [sender](t_jbox *b) {
            t_object *o = jbox_get_object(jbox_obj(b));
            if (o && !object_isnogood(o))
                patcher_defaults_transaction_apply(sender, o);
        });
        return;
    }
    if (!change || !change->attrname)
        return;
    if (object_classname(self) == change->classname &&
        class_attr_attr_get(object_class(self), change->attrname, gensym("defaultname")))
        patcher_defaults_setdefaultvalue(self, change);
    patcher_each<t_jbox>(p->boxlist,
                         [change](t_jbox *b) { jpatcher_box_updatedefaultvalue(change, jbox_obj(b)); });
}

// ---- The patcher's own notifications ----------------------------------------------------------

t_kiv_err jpatcher_notify(t_jpatcher *p, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    // Named once: every notice of the parameter hub the patcher listens to
    // comes through here, one per parameter of a load.
    static t_symbol *const defaultvaluechanged = gensym("defaultvaluechanged");
    static t_symbol *const defaultupdatetransaction = gensym("defaultupdatetransaction");
    static t_symbol *const param_valuechanged = gensym("param_valuechanged");
    if (sender == p) {
        if (msg == gensym("patcherattrchange")) {
            if (data == gensym("enabletransparentbgwithtitlebar"))
                jpatcher_patchernotify(jpatcher_obj(p), gensym("bgcolor"));
            jpatcher_style_attrchanged(jpatcher_obj(p), static_cast<t_symbol *>(data));
            jpatcher_redraw(jpatcher_obj(p));
        } else if (msg == psyms().attr_modified && data && attr_getname(static_cast<t_object *>(data)) == gensym("title")) {
            if (auto *view = static_cast<t_object *>(linklist_getindex(p->viewlist, 0)))
                object_method(view, gensym("commandupdate"));
        }
        return KIV_ERR_NONE;
    }
    if (msg == defaultvaluechanged || msg == defaultupdatetransaction) {
        jpatcher_defaultsnotify(p, msg, static_cast<t_object *>(sender), static_cast<t_defaults_change *>(data));
        return KIV_ERR_NONE;
    }
    // Only the patcher's parameter hub, which it listens to, says this.
    if (msg == param_valuechanged) {
        jpatcher_snapshot_valueschanged(jpatcher_obj(p), data != nullptr);
        return KIV_ERR_NONE;
    }
    if (msg == psyms().free && sender && sender == p->project) {
        object_detach_byptr(p, p->project);
        p->project = nullptr;
        return KIV_ERR_NONE;
    }
    if (linklist_getsize(p->viewlist) >= 2 && linklist_objptr2index(p->viewlist, sender) >= 0) {
        if (msg == gensym("startdrag"))
            p->dragging = 1;
        else if (msg == gensym("enddrag"))
            p->dragging = 0;
    }
    return KIV_ERR_NONE;
}
