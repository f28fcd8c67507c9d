// Making and removing boxes and patch cords as undoable steps. A creation
// records a removal of the new boxes to undo and their box and cord records
// to redo; a removal records the reverse. The records name the boxes by
// their ids (box records) or monikers (removals), so a step replays after
// its boxes were freed and made again, and box records carry the z-order
// ("orderbefore", "orderfront") so that re-made boxes stand where they
// stood. Replayed removals refresh the box record of the step being
// replayed, so that repeated undo and redo keep each box's latest state.
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/boxspan.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatcherquery.h"
#include "kiv/localize.h"
#include "kiv/msgstack.h"
#include "kiv/object.h"
#include "kiv/objectcollection.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/boxes/objectprototype.h"
#include "patcher/boxgroups.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/psyms.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

struct ObjectSyms {
    t_symbol *newobjects = sym("newobjects");
    t_symbol *newlines = sym("newlines");
    t_symbol *removeobjects = sym("removeobjects");
    t_symbol *removelines = sym("removelines");
    t_symbol *box = sym("box");
    t_symbol *patchline = sym("patchline");
    t_symbol *lineindex = sym("lineindex");
    t_symbol *id = sym("id");
    t_symbol *orderbefore = sym("orderbefore");
    t_symbol *orderfront = sym("orderfront");
    t_symbol *newobject = sym("newobject");
    t_symbol *newpatchline = sym("newpatchline");
    t_symbol *remove = sym("remove");
    t_symbol *selectedboxes = sym("selectedboxes");
    t_symbol *selectedlines = sym("selectedlines");
    t_symbol *locked = sym("locked");
    t_symbol *presentation = sym("presentation");
    t_symbol *patching_rect = sym("patching_rect");
    t_symbol *presentation_rect = sym("presentation_rect");
    t_symbol *bringtofront = sym("bringtofront");
    t_symbol *getvisiblecanvasrect = sym("getvisiblecanvasrect");
    t_symbol *scrollviewtoshow = sym("scrollviewtoshow");
    t_symbol *begineditbox = sym("begineditbox");
    t_symbol *classnamespace = sym("classnamespace");
    t_symbol *recent = sym("recent");
    t_symbol *completeconnection = sym("completeconnection");
    t_symbol *loadbangonpaste = sym("loadbangonpaste");
};

const ObjectSyms &osyms()
{
    static const ObjectSyms s;
    return s;
}

t_atom *new_atoms(long n)
{
    return reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n > 0 ? n : 1) * sizeof(t_atom)));
}

// The boxes the atoms name, each once, in argument order.
std::vector<t_object *> resolve_boxes(t_jpatchercontroller *c, long ac, const t_atom *av)
{
    std::vector<t_object *> out;
    std::unordered_set<t_object *> seen;
    for (long i = 0; i < ac; ++i) {
        t_object *box = jpatcher_boxfromatom(c->patcher, const_cast<t_atom *>(av + i));
        if (box && seen.insert(box).second)
            out.push_back(box);
    }
    return out;
}

// The cords the atoms name (cord objects or monikers), each once. A
// removal names its cords by monikers: they are looked up together.
std::vector<t_object *> resolve_cords(t_jpatchercontroller *c, long ac, const t_atom *av)
{
    std::vector<t_object *> out;
    std::unordered_set<t_object *> seen;
    for (t_object *o : jpatcher_objectsformonikers(c->patcher, ac, av))
        if (o && object_classname(o) == psyms().jpatchline && seen.insert(o).second)
            out.push_back(o);
    return out;
}

std::vector<t_atom> object_atoms(const std::vector<t_object *> &objects)
{
    std::vector<t_atom> out(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
        atom_setobj(&out[i], objects[i]);
    return out;
}

// Adds the invocation to the list of the command in the list's direction.
void add_record(t_undoable_command *cmd, t_linklist *list, t_invocation *inv)
{
    if (cmd && inv)
        undoable_command_add_invocation(cmd, list, 0, inv, nullptr, nullptr);
    else if (inv)
        object_free(inv);
}

// {"<key>": the object's own dictionary}; null when memory fails.
t_dictionary *wrapped_record(t_object *x, t_symbol *key)
{
    t_dictionary *inner = dictionary_new();
    t_dictionary *outer = inner ? dictionary_new() : nullptr;
    if (!outer) {
        if (inner)
            object_free(inner);
        return nullptr;
    }
    object_method(x, psyms().appendtodictionary, inner);
    if (dictionary_appenddictionary(outer, key, reinterpret_cast<t_object *>(inner)) != 0) {
        object_free(inner);
        object_free(outer);
        return nullptr;
    }
    return outer;
}

// The places of some of a list's objects (0 the first) and the object in
// front of each, found in one walk of the list rather than one per object.
// Only the objects asked about are kept: an edit of a few boxes among
// thousands does not index them all.
struct Places {
    struct Place {
        long index;
        t_object *front;
    };
    std::unordered_map<t_object *, Place> at;
    Places(t_linklist *list, const std::vector<t_object *> &wanted)
    {
        for (t_object *o : wanted)
            at.emplace(o, Place{-1, nullptr});
        // The list is read whole at once: a walk would hand its lock back
        // and forth at every object.
        long i = 0;
        Place *last = nullptr;
        for (t_object *o : patcher_things<t_object>(list)) {
            if (last)
                last->front = o;
            auto it = at.find(o);
            last = it != at.end() && it->second.index < 0 ? &it->second : nullptr;
            if (last)
                last->index = i;
            ++i;
        }
    }
    long of(t_object *o) const
    {
        auto it = at.find(o);
        return it == at.end() ? -1 : it->second.index;
    }
    t_object *front(t_object *o) const
    {
        auto it = at.find(o);
        return it == at.end() ? nullptr : it->second.front;
    }
    // Ascending (first in the list first) or descending.
    void sort(std::vector<t_object *> &objects, bool descending) const
    {
        std::stable_sort(objects.begin(), objects.end(), [this, descending](t_object *a, t_object *b) {
            return descending ? of(a) > of(b) : of(a) < of(b);
        });
    }
};

// The box's record with its place: the id of the box in front of it, or
// "orderfront" when it is the frontmost of the patcher.
t_dictionary *box_record(const Places &places, t_object *box)
{
    t_dictionary *outer = wrapped_record(box, osyms().box);
    t_dictionary *inner = nullptr;
    if (!outer || dictionary_getdictionary(outer, osyms().box, reinterpret_cast<t_object **>(&inner)) != 0 || !inner)
        return outer;
    t_object *front = places.front(box);
    t_symbol *frontid = front ? object_attr_getsym(front, osyms().id) : nullptr;
    dictionary_deleteentry(inner, osyms().orderbefore);
    dictionary_deleteentry(inner, osyms().orderfront);
    jbox_carryrecords(jbox_of(box), inner);
    if (frontid && frontid != psyms().empty)
        dictionary_appendsym(inner, osyms().orderbefore, frontid);
    else if (!front)
        dictionary_appendlong(inner, osyms().orderfront, 1);
    return outer;
}

// An invocation of the message with one owned atom per object, made by
// the function; null when none could be made.
template <typename Make>
t_invocation *invocation_of(t_jpatchercontroller *c, t_symbol *msg, long lead, t_atom_long flags,
                            const std::vector<t_object *> &objects, Make &&make)
{
    long n = static_cast<long>(objects.size());
    t_atom *av = new_atoms(n + lead);
    if (!av)
        return nullptr;
    if (lead)
        atom_setlong(av, flags);
    long k = lead;
    for (t_object *o : objects)
        if (t_object *made = make(o))
            atom_setobj(av + k++, made);
    if (k == lead) {
        sysmem_freeptr(av);
        return nullptr;
    }
    return invocation_new(&c->ob, msg, k, av);
}

// Frontmost first: re-made in this order, every box finds the one it
// stood behind already made.
t_invocation *newobjects_invocation(t_jpatchercontroller *c, t_atom_long flags, std::vector<t_object *> boxes)
{
    Places places(controller_patcher(c)->boxlist, boxes);
    places.sort(boxes, true);
    return invocation_of(c, osyms().newobjects, 1, flags, boxes,
                         [&places](t_object *box) { return reinterpret_cast<t_object *>(box_record(places, box)); });
}

// Cord records carry the cord's place in the patcher's cord list: made
// again in that order at those places, the cords stand where they stood,
// and the patcher saves them in the order it read them.
t_invocation *newlines_invocation(t_jpatchercontroller *c, std::vector<t_object *> cords)
{
    Places places(controller_patcher(c)->linelist, cords);
    places.sort(cords, false);
    return invocation_of(c, osyms().newlines, 0, 0, cords, [&places](t_object *cord) {
        t_dictionary *d = wrapped_record(cord, osyms().patchline);
        t_atom_long index = places.of(cord);
        if (d && index >= 0)
            dictionary_appendlong(d, osyms().lineindex, index);
        return reinterpret_cast<t_object *>(d);
    });
}

// Sends the patcher "newpatchline" with the record, at the place the
// record names in the cord list (the head without one); the new cord or
// null.
t_object *make_cord(t_jpatcher *p, t_atom *record, t_kiv_err *result)
{
    t_atom_long index = -1;
    auto *d = atom_gettype(record) == A_OBJ ? static_cast<t_dictionary *>(atom_getobj(record)) : nullptr;
    if (d && object_classname(d) == gensym("dictionary") && dictionary_hasentry(d, osyms().lineindex))
        dictionary_getlong(d, osyms().lineindex, &index);
    long saved = p->pastelineindex;
    long size = static_cast<long>(linklist_getsize(p->linelist));
    p->pastelineindex = index < 0 ? saved : static_cast<long>(index < size ? index : size);
    t_atom rv;
    atom_setobj(&rv, nullptr);
    *result = static_cast<t_kiv_err>(object_method_typed(p, osyms().newpatchline, 1, record, &rv));
    p->pastelineindex = saved;
    auto *cord = atom_gettype(&rv) == A_OBJ ? static_cast<t_object *>(atom_getobj(&rv)) : nullptr;
    return cord && !object_isnogood(cord) ? cord : nullptr;
}

t_invocation *removal_invocation(t_jpatchercontroller *c, t_symbol *msg, const std::vector<t_object *> &objects)
{
    return invocation_of(c, msg, 0, 0, objects, [c](t_object *o) {
        return reinterpret_cast<t_object *>(jpatcher_monikerforobject(c->patcher, o));
    });
}

// The cords with at least one end on one of the boxes.
std::vector<t_object *> cords_of(t_jpatchercontroller *c, const std::vector<t_object *> &boxes)
{
    std::vector<t_atom> atoms = object_atoms(boxes);
    long n = 0;
    t_atom *lines = nullptr;
    std::vector<t_object *> out;
    if (jpatcher_getsemiconnectedlines(c->patcher, static_cast<long>(atoms.size()), atoms.data(), &n, &lines) == 0)
        for (long i = 0; i < n; ++i)
            out.push_back(static_cast<t_object *>(atom_getobj(lines + i)));
    sysmem_freeptr(lines);
    return out;
}

// Whether the record re-makes the same boxes: both "newobjects" with as
// many atoms, and the same box ids wherever both hold box records.
long match_newobjects(t_invocation *a, t_invocation *b)
{
    if (a->message != osyms().newobjects || b->message != osyms().newobjects || a->count != b->count)
        return 0;
    for (t_atom_long i = 0; i < a->count; ++i) {
        if (atom_gettype(a->atoms + i) != A_OBJ || atom_gettype(b->atoms + i) != A_OBJ)
            continue;
        auto *da = static_cast<t_dictionary *>(atom_getobj(a->atoms + i));
        auto *db = static_cast<t_dictionary *>(atom_getobj(b->atoms + i));
        t_dictionary *ba = nullptr, *bb = nullptr;
        t_symbol *ia = nullptr, *ib = nullptr;
        if (!da || !db || dictionary_getdictionary(da, osyms().box, reinterpret_cast<t_object **>(&ba)) != 0 ||
            dictionary_getdictionary(db, osyms().box, reinterpret_cast<t_object **>(&bb)) != 0 || !ba || !bb ||
            dictionary_getsym(ba, osyms().id, &ia) != 0 || dictionary_getsym(bb, osyms().id, &ib) != 0 || ia != ib)
            return 0;
    }
    return 1;
}

void swap_invocations(t_invocation *a, t_invocation *b)
{
    std::swap(a->message, b->message);
    std::swap(a->count, b->count);
    std::swap(a->atoms, b->atoms);
}

}  // namespace

t_dictionary *controller_cordrecord(t_object *cord) { return wrapped_record(cord, osyms().patchline); }

// ---- Records shared with removal and text entry ---------------------------------------------

t_kiv_err jpatchercontroller_saveboxes(t_jpatchercontroller *c, t_undoable_command *cmd, t_linklist *list,
                                       t_atom_long flags, long count, t_atom *boxes)
{
    if (!controller_is(c) || !cmd || !list)
        return KIV_ERR_GENERIC;
    std::vector<t_object *> found = resolve_boxes(c, count, boxes);
    t_invocation *box = found.empty() ? nullptr : newobjects_invocation(c, flags, found);
    if (!box)
        return KIV_ERR_GENERIC;
    std::vector<t_object *> cords = cords_of(c, found);
    t_invocation *lines = cords.empty() ? nullptr : newlines_invocation(c, cords);
    // The boxes are made before their cords whichever way the list runs.
    if (list == cmd->dolist) {
        add_record(cmd, list, box);
        add_record(cmd, list, lines);
    } else {
        add_record(cmd, list, lines);
        add_record(cmd, list, box);
    }
    return KIV_ERR_NONE;
}

t_kiv_err jpatchercontroller_refreshboxes(t_jpatchercontroller *c, t_undoable_command *cmd, t_linklist *list,
                                          t_atom_long flags, long count, t_atom *boxes)
{
    if (!controller_is(c) || !cmd || !list)
        return KIV_ERR_GENERIC;
    std::vector<t_object *> found = resolve_boxes(c, count, boxes);
    t_invocation *fresh = found.empty() ? nullptr : newobjects_invocation(c, flags, found);
    if (!fresh)
        return KIV_ERR_GENERIC;
    t_invocation *existing = nullptr;
    patcher_find<t_invocation>(list, [&](t_invocation *e) {
        if (!match_newobjects(e, fresh))
            return false;
        existing = e;
        return true;
    });
    if (!existing) {
        add_record(cmd, list, fresh);
        return KIV_ERR_NONE;
    }
    // A redo re-makes the boxes as they were last; an undo keeps the state
    // the step first took them from.
    if (list == cmd->dolist)
        swap_invocations(existing, fresh);
    object_free(fresh);
    return KIV_ERR_NONE;
}

t_kiv_err jpatchercontroller_savelines(t_jpatchercontroller *c, t_undoable_command *cmd, t_linklist *list, long count,
                                       t_atom *cords)
{
    if (!controller_is(c) || !cmd || !list)
        return KIV_ERR_GENERIC;
    std::vector<t_object *> found = resolve_cords(c, count, cords);
    if (found.empty())
        return KIV_ERR_NONE;
    t_invocation *inv = newlines_invocation(c, found);
    if (!inv)
        return KIV_ERR_GENERIC;
    add_record(cmd, list, inv);
    return KIV_ERR_NONE;
}

// Records a creation of the cords in the open command: their removal to
// undo, their records to redo.
void controller_recordnewlines(t_jpatchercontroller *c, const std::vector<t_object *> &cords)
{
    t_undoable_command *cmd = c->command;
    if (!cmd || cords.empty())
        return;
    add_record(cmd, cmd->undolist, removal_invocation(c, osyms().removelines, cords));
    std::vector<t_atom> atoms = object_atoms(cords);
    jpatchercontroller_savelines(c, cmd, cmd->dolist, static_cast<long>(atoms.size()), atoms.data());
}

void controller_recordremoveboxes(t_jpatchercontroller *c, t_undoable_command *cmd, t_linklist *list,
                                  const std::vector<t_object *> &boxes)
{
    add_record(cmd, list, removal_invocation(c, osyms().removeobjects, boxes));
}

std::vector<t_object *> controller_boxes(t_jpatchercontroller *c, long ac, const t_atom *av)
{
    return resolve_boxes(c, ac, av);
}

std::vector<t_object *> controller_cords(t_jpatchercontroller *c, long ac, const t_atom *av)
{
    return resolve_cords(c, ac, av);
}

// ---- Making boxes ------------------------------------------------------------------------------

namespace {

// The creation flags (the first atom of "newobjects").
enum : t_atom_long {
    NEW_BRINGTOFRONT = 0x1,
    NEW_SCROLL = 0x2,
    NEW_ATOFFSET = 0x4,
    NEW_FIXWIDTH = 0x8,
    NEW_SELECT = 0x10,
    NEW_AVOID = 0x20,
    NEW_VISIBLE = 0x40,
    NEW_PROTOTYPE = 0x80,
    NEW_ATPLACEMENT = 0x100,
    NEW_NORECORD = 0x200,
    NEW_AUTOCONNECT = 0x400,
    NEW_RECENT = 0x800,
};

t_object *live_view(t_jpatchercontroller *c)
{
    return c->view && !object_isnogood(c->view) ? c->view : nullptr;
}

}  // namespace

void controller_freeselection(t_jpatchercontroller *c)
{
    sysmem_freeptr(c->boxselection);
    sysmem_freeptr(c->lineselection);
    c->boxselection = c->lineselection = nullptr;
    c->boxselectioncount = c->lineselectioncount = 0;
}

void controller_saveselection(t_jpatchercontroller *c)
{
    controller_freeselection(c);
    if (t_object *view = live_view(c)) {
        object_attr_getvalueof(view, osyms().selectedboxes, &c->boxselectioncount, &c->boxselection);
        object_attr_getvalueof(view, osyms().selectedlines, &c->lineselectioncount, &c->lineselection);
    }
}

namespace {

// What one run of "newobjects" knows about its new boxes.
struct NewBoxes {
    t_jpatchercontroller *c;
    t_atom_long flags;
    std::vector<t_atom> boxes;
    bool replaying;
    bool restoring;
    bool scrolling;
    bool editmode = false;
    t_object *view;
};

bool edit_mode(const NewBoxes &n)
{
    if (!n.c->editnextbox || n.boxes.size() != 1)
        return false;
    t_symbol *cls = object_classname(static_cast<t_object *>(atom_getobj(&n.boxes[0])));
    return cls == sym("newobj") || cls == sym("message") || cls == sym("comment");
}

void into_presentation(NewBoxes &n)
{
    t_atom on;
    atom_setlong(&on, 1);
    jpatchercontroller_setattr(n.c, static_cast<long>(n.boxes.size()), n.boxes.data(), osyms().presentation, -1, 1,
                               &on);
}

void select_new(NewBoxes &n)
{
    object_attr_setvalueof(n.view, osyms().selectedlines, 0, nullptr);
    object_attr_setvalueof(n.view, osyms().selectedboxes, static_cast<long>(n.boxes.size()), n.boxes.data());
}

void each_new(NewBoxes &n, void (*fn)(t_jpatchercontroller *, t_object *))
{
    for (t_atom &a : n.boxes)
        fn(n.c, static_cast<t_object *>(atom_getobj(&a)));
}

void give_prototype(t_jpatchercontroller *c, t_object *box) { jbox_set_prototypename(box, c->prototypename); }

void add_recent(t_jpatchercontroller *c, t_object *box)
{
    t_symbol *ns = object_attr_getsym(c->patcher, osyms().classnamespace);
    objectcollection_addobject(ns && ns != psyms().empty ? ns : osyms().box, osyms().recent, jbox_get_object(box));
}

void fix_width(t_jpatchercontroller *c, t_object *box) { jpatchercontroller_dofixwidth(box, live_view(c)); }

// Moves the boxes and their span by the distance.
void move_all(NewBoxes &n, t_symbol *rectname, t_rect &span, double dx, double dy)
{
    if (dx == 0 && dy == 0)
        return;
    jpatchercontroller_moveboxes(n.c, static_cast<long>(n.boxes.size()), n.boxes.data(), rectname, dx, dy);
    span.x += dx;
    span.y += dy;
}

bool intersects(const t_rect &a, const t_rect &b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

void bring_into_view(NewBoxes &n, t_symbol *rectname, t_rect &span)
{
    t_rect visible{};
    if (!zgetfn(n.view, osyms().getvisiblecanvasrect))
        return;
    object_method(n.view, osyms().getvisiblecanvasrect, &visible);
    t_pt &off = n.c->pasteoffset;
    if (off.x > visible.x + visible.width - 50 || off.y > visible.y + visible.height - 50)
        off = t_pt{15, 15};
    if (!intersects(span, visible))
        move_all(n, rectname, span, visible.x - span.x + off.x, visible.y - span.y + off.y);
}

void place(NewBoxes &n)
{
    bool visible = (n.flags & NEW_VISIBLE) && !n.restoring;
    if (!(visible || (n.flags & (NEW_ATOFFSET | NEW_ATPLACEMENT)) || n.scrolling))
        return;
    t_symbol *rectname = patcherview_get_presentation(n.view) ? osyms().presentation_rect : osyms().patching_rect;
    t_rect span{};
    jpatcher_boxspan(n.c->patcher, n.view, static_cast<long>(n.boxes.size()), n.boxes.data(), &span);
    if (visible)
        bring_into_view(n, rectname, span);
    if (n.flags & NEW_ATOFFSET) {
        t_pt at{};
        jpatcher_getoffset(n.c->patcher, &at);
        move_all(n, rectname, span, at.x - span.x, at.y - span.y);
    }
    if (n.scrolling && zgetfn(n.view, osyms().scrollviewtoshow))
        object_method(n.view, osyms().scrollviewtoshow, &span, reinterpret_cast<void *>(1));
    if (n.flags & NEW_ATPLACEMENT)
        for (t_atom &a : n.boxes) {
            auto *box = static_cast<t_object *>(atom_getobj(&a));
            t_rect r{};
            jbox_get_rect_for_sym(box, rectname, &r);
            r.x = n.c->placement.x;
            r.y = n.c->placement.y;
            jbox_set_rect_for_sym(box, rectname, &r);
        }
}

void record_creation(NewBoxes &n)
{
    t_undoable_command *cmd = (n.flags & NEW_NORECORD) ? nullptr : n.c->command;
    if (!cmd)
        return;
    std::vector<t_object *> boxes;
    for (t_atom &a : n.boxes)
        boxes.push_back(static_cast<t_object *>(atom_getobj(&a)));
    controller_recordremoveboxes(n.c, cmd, cmd->undolist, boxes);
    // A redo makes them again where they stand now, with their cords.
    jpatchercontroller_saveboxes(n.c, cmd, cmd->dolist, n.flags & ~NEW_ATOFFSET, static_cast<long>(n.boxes.size()),
                                 n.boxes.data());
}

}  // namespace

void jpatchercontroller_queueloadbangfornewobjects(t_jpatchercontroller *c, long count, t_atom *boxes)
{
    if (!patcher_preference_long("loadbangonpaste") || patcher_inside_restore() || count <= 0)
        return;
    if (!c->pendingloadbangs)
        c->pendingloadbangs = atomarray_new(0, nullptr);
    if (!c->pendingloadbangs)
        return;
    for (long i = 0; i < count; ++i) {
        auto *box = static_cast<t_object *>(atom_getobj(boxes + i));
        if (!box)
            continue;
        t_kivclass *k = object_class(box);
        t_symbol *ns = k ? class_namespace(k) : nullptr;
        if (!ns || ns == psyms().empty)
            ns = psyms().nobox;
        object_attach_byptr_register(c, box, ns);
        atomarray_appendatom(c->pendingloadbangs, boxes + i);
    }
}

void jpatchercontroller_processnewobjects(t_jpatchercontroller *c, t_object *view, t_atom_long flags)
{
    NewBoxes n{c, flags, {}, controller_replaying(c), controller_restoring(c), false, false, view};
    n.scrolling = !n.restoring && (n.replaying || (flags & NEW_SCROLL));
    long count = 0;
    t_atom *av = nullptr;
    if (jpatcher_getnewobjects(c->patcher, &count, &av) == 0 && count > 0) {
        n.boxes.assign(av, av + count);
        n.editmode = edit_mode(n);
        bool locked = view && patcherview_get_locked(view);
        if (view && patcherview_get_presentation(view) && !n.replaying)
            into_presentation(n);
        if ((flags & NEW_SELECT) && view && !n.restoring && !n.editmode && !locked)
            select_new(n);
        if ((flags & NEW_BRINGTOFRONT) && !n.replaying)
            object_method_typed(c->patcher, osyms().bringtofront, count, n.boxes.data(), nullptr);
        if (flags & NEW_FIXWIDTH)
            each_new(n, fix_width);
        if ((flags & NEW_PROTOTYPE) && c->prototypename && c->prototypename != psyms().empty) {
            each_new(n, give_prototype);
            c->prototypename = psyms().empty;
        }
        if (flags & NEW_RECENT)
            each_new(n, add_recent);
        if (view)
            place(n);
        if (flags & NEW_AVOID)
            jpatchercontroller_avoidcollisions(c, count, n.boxes.data());
        if (flags & NEW_AUTOCONNECT)
            jpatchercontroller_autoconnect(c, count, n.boxes.data());
        jpatchercontroller_queueloadbangfornewobjects(c, count, n.boxes.data());
        record_creation(n);
    }
    if (n.editmode && !n.replaying)
        c->placedid = jbox_get_id(static_cast<t_object *>(atom_getobj(&n.boxes[0])));
    if (n.editmode && view && zgetfn(view, osyms().begineditbox))
        object_method(view, osyms().begineditbox, atom_getobj(&n.boxes[0]));
    sysmem_freeptr(av);
    c->editnextbox = 0;
}

t_kiv_err jpatchercontroller_newobjects_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    t_atom_long flags = atom_getlong(av);
    if (flags & NEW_AUTOCONNECT)
        controller_saveselection(c);
    bool opened = !controller_replaying(c);
    if (opened) {
        c->placedid = nullptr;
        jpatchercontroller_begintransaction_localized(c, ac - 1 > 1 ? sym("insertobjects") : sym("insertobject"));
    }
    jpatcher_beginlognewobjects(c->patcher);
    for (long i = 1; i < ac; ++i) {
        t_atom rv;
        atom_setobj(&rv, nullptr);
        object_method_typed(c->patcher, osyms().newobject, 1, av + i, &rv);
    }
    jpatchercontroller_processnewobjects(c, live_view(c), flags);
    controller_freeselection(c);
    if (!c->keepnewobjects)
        jpatcher_endlognewobjects(c->patcher);
    if (opened) {
        t_kiv_err err = jpatchercontroller_endtransaction(c);
        // A box placed to be typed into: its typing joins this step while
        // the step stays on top, so placing and naming the box undo as one.
        // Inside a caller's transaction the step is the caller's, not this.
        c->placedserial = c->placedid && !c->command ? undomanager_topserialnumber(c->undomanager) : 0;
        if (!c->placedserial)
            c->placedid = nullptr;
        return err;
    }
    return c->keepnewobjects ? KIV_ERR_GENERIC : KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatchercontroller_newobjects(t_jpatchercontroller *c, t_atom_long flags, long count,
                                                   t_atom *dictionaries) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || count < 0 || (count > 0 && !dictionaries))
        return KIV_ERR_GENERIC;
    t_atom *av = new_atoms(count + 1);
    if (!av)
        return KIV_ERR_OUT_OF_MEM;
    atom_setlong(av, flags);
    for (long i = 0; i < count; ++i)
        av[i + 1] = dictionaries[i];
    t_kiv_err err = jpatchercontroller_newobjects_imp(c, osyms().newobjects, count + 1, av);
    sysmem_freeptr(av);
    return err;
}

extern "C" t_object *jpatchercontroller_createobject(t_jpatchercontroller *c, t_dictionary *d,
                                                     t_atom_long flags) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || !d)
        return nullptr;
    t_dictionary *wrapper = dictionary_new();
    if (!wrapper)
        return nullptr;
    dictionary_appenddictionary(wrapper, osyms().box, reinterpret_cast<t_object *>(d));
    t_atom a;
    atom_setobj(&a, wrapper);
    c->keepnewobjects = 1;
    jpatchercontroller_newobjects(c, flags, 1, &a);
    long count = 0;
    t_atom *av = nullptr;
    t_object *box = nullptr;
    if (jpatcher_getnewobjects(c->patcher, &count, &av) == 0 && count > 0)
        box = static_cast<t_object *>(atom_getobj(av));
    sysmem_freeptr(av);
    c->keepnewobjects = 0;
    jpatcher_endlognewobjects(c->patcher);
    // The caller keeps its dictionary.
    dictionary_chuckentry(wrapper, osyms().box);
    object_free(wrapper);
    return box;
}

// ---- Making cords --------------------------------------------------------------------------------

t_kiv_err jpatchercontroller_newlines_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    bool opened = !controller_replaying(c);
    if (opened)
        jpatchercontroller_begintransaction_localized(c, ac < 2 ? sym("insertline") : sym("insertlines"));
    t_kiv_err result = KIV_ERR_NONE;
    std::vector<t_object *> cords;
    for (long i = 0; i < ac; ++i)
        if (t_object *cord = make_cord(controller_patcher(c), av + i, &result))
            cords.push_back(cord);
    if (live_view(c) && !controller_restoring(c))
        for (t_object *cord : cords)
            controller_select(c, cord);
    if (opened) {
        controller_recordnewlines(c, cords);
        jpatchercontroller_endtransaction(c);
    }
    return result;
}

namespace {

// A placeholder grows the inlets and outlets a new cord names, and its
// record changes with them; removing the cord takes neither back. Taken
// before the cord is made, the placeholders' records let undo remove the
// grown ones and make them again as they were, with their cords.
class PlaceholderGrowth {
public:
    PlaceholderGrowth(t_jpatchercontroller *c, std::initializer_list<t_object *> ends) : c_(c)
    {
        if (controller_replaying(c))
            return;
        for (t_object *b : ends)
            if (b && !object_isnogood(b) && jbox_of(b)->bogus && std::find(boxes_.begin(), boxes_.end(), b) == boxes_.end()) {
                boxes_.push_back(b);
                counts_.push_back(io_of(b));
            }
        if (boxes_.empty())
            return;
        box_ = newobjects_invocation(c, NEW_SELECT, boxes_);
        std::vector<t_object *> cords = cords_of(c, boxes_);
        lines_ = cords.empty() ? nullptr : newlines_invocation(c, cords);
    }
    ~PlaceholderGrowth()
    {
        for (t_invocation *inv : {box_, lines_})
            if (inv)
                object_free(inv);
    }
    PlaceholderGrowth(const PlaceholderGrowth &) = delete;
    PlaceholderGrowth &operator=(const PlaceholderGrowth &) = delete;

    // Into the open step's undo list, which runs from its front, where
    // each record goes: with the new cords' removal put in front after
    // these, undo takes the new cords away, removes the grown placeholders,
    // makes them again, then their cords.
    void record()
    {
        t_undoable_command *cmd = c_->command;
        bool grew = false;
        for (size_t i = 0; i < boxes_.size(); ++i)
            grew = grew || io_of(boxes_[i]) != counts_[i];
        if (!cmd || !box_ || !grew)
            return;
        add_record(cmd, cmd->undolist, lines_);
        add_record(cmd, cmd->undolist, box_);
        lines_ = box_ = nullptr;
        // Leading 0: the removal refreshes no record, the step's redo
        // remakes nothing of these boxes.
        t_jpatchercontroller *c = c_;
        add_record(cmd, cmd->undolist, invocation_of(c, osyms().removeobjects, 1, 0, boxes_, [c](t_object *o) {
                       return reinterpret_cast<t_object *>(jpatcher_monikerforobject(c->patcher, o));
                   }));
    }

private:
    static std::pair<long, long> io_of(t_object *b)
    {
        return {jbox_numinlets(jbox_of(b)), jbox_numoutlets(jbox_of(b))};
    }
    t_jpatchercontroller *c_;
    std::vector<t_object *> boxes_;
    std::vector<std::pair<long, long>> counts_;
    t_invocation *box_ = nullptr;
    t_invocation *lines_ = nullptr;
};

}  // namespace

t_kiv_err jpatchercontroller_completeconnection_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    if (ac < 3 || !av || atom_gettype(av) != A_OBJ || atom_gettype(av + 1) != A_OBJ || atom_gettype(av + 2) != A_LONG)
        return KIV_ERR_GENERIC;
    auto *cord = static_cast<t_object *>(atom_getobj(av));
    auto *box = static_cast<t_object *>(atom_getobj(av + 1));
    if (!cord || object_isnogood(cord))
        return KIV_ERR_GENERIC;
    bool opened = !controller_replaying(c);
    if (opened)
        jpatchercontroller_begintransaction_localized(c, sym("connect"));
    PlaceholderGrowth growth(c, {object_attr_getobj(cord, gensym("box1")), box});
    auto result = static_cast<t_kiv_err>(reinterpret_cast<t_atom_long>(
        object_method(cord, osyms().completeconnection, box, reinterpret_cast<void *>(atom_getlong(av + 2)))));
    if (result == KIV_ERR_NONE && opened) {
        growth.record();
        controller_recordnewlines(c, {cord});
    }
    if (opened)
        jpatchercontroller_endtransaction(c);
    return result;
}

extern "C" t_kiv_err jpatchercontroller_completeconnection(t_jpatchercontroller *c, t_object *cord, t_object *box,
                                                           long inlet) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c))
        return KIV_ERR_GENERIC;
    t_atom av[3];
    atom_setobj(av, cord);
    atom_setobj(av + 1, box);
    atom_setlong(av + 2, inlet);
    return jpatchercontroller_completeconnection_imp(c, osyms().completeconnection, 3, av);
}

extern "C" t_kiv_err jpatchercontroller_doconnectobj(t_object *p, t_object *src, long outlet, t_object *dst,
                                                     long inlet, void *, long color, long hidden) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return jpatcher_connectobj(p, src, outlet, dst, inlet, color, hidden);
}

extern "C" t_kiv_err jpatchercontroller_connectobjects(t_jpatchercontroller *c, t_object *src, long outlet,
                                                       t_object *dst, long inlet, t_symbol *key) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || !src || !dst || jpatcher_getpatchline(c->patcher, src, outlet, dst, inlet))
        return KIV_ERR_NONE;
    PlaceholderGrowth growth(c, {src, dst});
    jpatcher_connectobj(c->patcher, src, outlet, dst, inlet, 0, 0);
    if (controller_replaying(c))
        return KIV_ERR_NONE;
    t_object *cord = jpatcher_getpatchline(c->patcher, src, outlet, dst, inlet);
    if (!cord)
        return KIV_ERR_NONE;
    jpatchercontroller_begintransaction_localized(c, key && key != psyms().empty ? key : sym("insertobject"));
    growth.record();
    controller_recordnewlines(c, {cord});
    jpatchercontroller_endtransaction(c);
    return KIV_ERR_NONE;
}

namespace {

// A clipping of the one box record: "boxes" holding it.
t_dictionary *clipping_of(t_dictionary *boxrecord)
{
    t_dictionary *clip = dictionary_new();
    t_atom a;
    atom_setobj(&a, boxrecord);
    t_atomarray *boxes = clip ? atomarray_new(1, &a) : nullptr;
    if (!boxes || dictionary_appendatomarray(clip, sym("boxes"), reinterpret_cast<t_object *>(boxes)) != 0) {
        if (boxes)
            object_free(boxes);
        if (clip)
            object_free(clip);
        object_free(boxrecord);
        return nullptr;
    }
    atomarray_flags(boxes, ATOMARRAY_FLAG_FREECHILDREN);
    return clip;
}

// The first box of a prototype in message text, made in a patcher of its
// own and written out as a record.
t_dictionary *record_from_text(void *binbuf)
{
    auto *scratch = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("jpatcher"), 0, nullptr));
    if (!scratch)
        return nullptr;
    jpatcher_pastefrombinbuf(scratch, binbuf, 0);
    t_dictionary *all = dictionary_new();
    t_dictionary *first = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (all && jpatcher_doappendboxestodictionary(scratch, all, 0) == 0 &&
        dictionary_getatoms(all, sym("boxes"), &ac, &av) == 0 && ac > 0 && atom_gettype(av) == A_OBJ) {
        first = dictionary_new();
        if (first && dictionary_clone_to_existing(static_cast<t_dictionary *>(atom_getobj(av)), first) != 0) {
            object_free(first);
            first = nullptr;
        }
    }
    if (all)
        object_free(all);
    object_free(scratch);
    return first;
}

// The clipping "replace" takes from the prototype of the name for the
// class of the box's object: a ".kivproto" record first, else the text
// form. Null when the class has no such prototype.
t_dictionary *prototype_clipping(t_object *box, t_symbol *name)
{
    t_object *o = jbox_get_object(box);
    t_symbol *cls = object_classname(o ? o : box);
    t_dictionary *read = nullptr;
    if (prototype_getdictionary(cls, name, &read) == 0 && read)
        return dictionary_hasentry(read, sym("boxes")) ? read : clipping_of(read);
    if (read)
        object_free(read);
    void *text = nullptr;
    t_dictionary *record = nullptr;
    if (prototype_getbinbuf(cls, name, &text) == 0 && text)
        record = record_from_text(text);
    if (text)
        freeobject(static_cast<t_object *>(text));
    return record ? clipping_of(record) : nullptr;
}

}  // namespace

extern "C" t_kiv_err jpatchercontroller_applyboxprototype(t_jpatchercontroller *c, t_object *box, t_symbol *name,
                                                          long flags) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || !box || !name || !jpatcher_is(jbox_get_patcher(box)))
        return KIV_ERR_GENERIC;
    t_dictionary *clip = prototype_clipping(box, name);
    if (!clip)
        return KIV_ERR_GENERIC;
    const char *label = "";
    localize_lookupstring(sym("transactions"), sym("applyprototype"), &label);
    char title[256];
    std::snprintf(title, sizeof title, "%s (%s)", label ? label : "", name->s_name);
    jpatchercontroller_begintransaction(c, title);
    t_atom boxatom;
    atom_setobj(&boxatom, box);
    t_kiv_err err = jpatchercontroller_replaceboxes(c, clip, 1, &boxatom, flags);
    jpatchercontroller_endtransaction(c);
    object_free(clip);
    return err;
}

// ---- Removing ------------------------------------------------------------------------------------

namespace {

// The first box whose object a message is passing through; it cannot go.
t_object *box_in_use(const std::vector<t_object *> &boxes)
{
    for (t_object *box : boxes) {
        t_object *o = jbox_get_object(box);
        if ((o && msg_stack_contains_object(o)) || msg_stack_contains_object(box))
            return box;
    }
    return nullptr;
}

// Saves what re-makes the boxes: into the open step's undo list while
// editing, or, replaying, over the record of the step being replayed.
bool save_for_removal(t_jpatchercontroller *c, bool refresh, std::vector<t_atom> &atoms)
{
    t_undomanager *m = c->undomanager;
    long n = static_cast<long>(atoms.size());
    if (!controller_replaying(c))
        return c->command &&
               jpatchercontroller_saveboxes(c, c->command, c->command->undolist, NEW_SELECT, n, atoms.data()) == 0;
    t_undoable_command *cmd = m->current;
    if (refresh && cmd)
        jpatchercontroller_refreshboxes(c, cmd, m->undoing ? cmd->dolist : cmd->undolist, NEW_SELECT, n,
                                        atoms.data());
    return true;
}

}  // namespace

t_kiv_err jpatchercontroller_removeobjects_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    bool refresh = true;
    if (atom_gettype(av) == A_LONG) {
        refresh = atom_getlong(av) != 0;
        ++av;
        --ac;
    }
    std::vector<t_object *> boxes = resolve_boxes(c, ac, av);
    if (t_object *busy = box_in_use(boxes)) {
        t_object *o = jbox_get_object(busy);
        object_error(o ? o : busy, "%s: object in use by debugger", object_classname(o ? o : busy)->s_name);
        return KIV_ERR_NONE;
    }
    bool opened = !controller_replaying(c);
    if (opened)
        jpatchercontroller_begintransaction_localized(c, boxes.size() > 1 ? sym("removeobjects")
                                                                          : sym("removeobject"));
    std::vector<t_atom> atoms = object_atoms(boxes);
    t_kiv_err result = KIV_ERR_NONE;
    // The groups the boxes leave change first, as steps of their own that
    // undo puts back after the boxes.
    if (!boxes.empty())
        patcherview_freegroup_withboxes(jpatcher_get_firstview(c->patcher), c->patcher,
                                        static_cast<long>(atoms.size()), atoms.data());
    // Nothing is removed that could not come back.
    if (!boxes.empty() && save_for_removal(c, refresh, atoms)) {
        if (opened)
            controller_recordremoveboxes(c, c->command, c->command->dolist, boxes);
        // Freed front first, as they stand in the box list (newest first):
        // each leaves it at once instead of after a walk past the others.
        Places(controller_patcher(c)->boxlist, boxes).sort(boxes, false);
        atoms = object_atoms(boxes);
        result = static_cast<t_kiv_err>(object_method_typed(c->patcher, osyms().remove,
                                                            static_cast<long>(atoms.size()), atoms.data(), nullptr));
    }
    if (opened)
        jpatchercontroller_endtransaction(c);
    return result;
}

extern "C" t_kiv_err jpatchercontroller_removeobjects(t_jpatchercontroller *c, long count, t_atom *boxes) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c))
        return KIV_ERR_GENERIC;
    return jpatchercontroller_removeobjects_imp(c, osyms().removeobjects, count, boxes);
}

t_kiv_err jpatchercontroller_removelines_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    std::vector<t_object *> cords = resolve_cords(c, ac, av);
    bool opened = !controller_replaying(c);
    if (opened) {
        jpatchercontroller_begintransaction_localized(c, cords.size() < 2 ? sym("removeline") : sym("removelines"));
        if (!cords.empty()) {
            add_record(c->command, c->command->dolist, removal_invocation(c, osyms().removelines, cords));
            std::vector<t_atom> atoms = object_atoms(cords);
            jpatchercontroller_savelines(c, c->command, c->command->undolist, static_cast<long>(atoms.size()),
                                         atoms.data());
        }
    }
    // Freed front first, as they stand in the cord list: each leaves it at
    // once instead of after a walk past the others (the same cords, but in
    // the order they were made, stand in it newest first).
    Places(controller_patcher(c)->linelist, cords).sort(cords, false);
    for (t_object *cord : cords)
        object_free(cord);
    if (!opened)
        return KIV_ERR_NONE;
    return jpatchercontroller_endtransaction(c);
}

extern "C" t_kiv_err jpatchercontroller_removelines(t_jpatchercontroller *c, long count, t_atom *cords) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c))
        return KIV_ERR_GENERIC;
    return jpatchercontroller_removelines_imp(c, osyms().removelines, count, cords);
}

// ---- The class's messages ----------------------------------------------------------------------------

void controller_addobjectmessages(t_kivclass *k)
{
    classbuild<t_jpatchercontroller> b(k);
    b.addmethod<jpatchercontroller_newobjects_imp>("newobjects");
    b.addmethod<jpatchercontroller_removeobjects_imp>("removeobjects");
}

void controller_addcordmakingmessages(t_kivclass *k)
{
    classbuild<t_jpatchercontroller> b(k);
    b.addmethod<jpatchercontroller_newlines_imp>("newlines");
    b.addmethod<jpatchercontroller_removelines_imp>("removelines");
    b.addmethod<jpatchercontroller_completeconnection_imp>("completeconnection");
}
