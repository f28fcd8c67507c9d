// Box groups: the group record and class "jboxgroup", the patcher's list
// of groups, the operations the controller's group steps call, and the
// dictionary form under "boxgroups". The frames that show groups on a
// canvas are the views'; they come in through the frame hook. A group
// lists its boxes without owning them and hears when one is freed; the
// patcher's list owns its groups. Main thread only.
#include "kiv/jboxgroup.h"

#include <algorithm>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/boxspan.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/kivstring.h"
#include "kiv/linklist.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "patcher/boxgroups.h"

// Keeps a patcher's groups in a linklist stored on the patcher object, each group attached to its
// boxes and to the views that show it. Operations walk that list to find the groups holding the
// given boxes, change their box lists and refresh their frames. Frames are opaque pointers handled
// through the hook, whose functions may be absent and are tested before each call. Messages from
// boxes and views arrive in group_notify, which uses the same show and update calls as the
// operations. The class, the hook and the log of new groups are shared through mod().
struct t_jboxgroup {
    t_object ob;
    long index;
    t_linklist *boxes;  // keeps its boxes: they are the patcher's
    // One frame per view that shows the group.
    std::vector<std::pair<t_object *, void *>> *frames;
    // The views the group listens to, each let go when the group goes.
    std::vector<t_object *> *views;
};

namespace {

t_symbol *S(const char *text) { return gensym(text); }

struct GroupModule {
    t_kivclass *klass = nullptr;
    t_linklist *log = nullptr;  // the groups made since the log began; keeps them
    // Zeroed at first, so until a hook is set the groups work without frames.
    t_boxgroupframe_hook hook{};
};

// Built on first use, so it is ready whichever caller comes first.
GroupModule &mod()
{
    static GroupModule m;
    return m;
}

t_symbol *listkey() { return S("##jboxgrouplist##"); }

// Null is an ordinary result when make is false: a patcher gets its list only when its first group
// is made.
t_linklist *grouplist(t_object *patcher, bool make)
{
    if (!patcher)
        return nullptr;
    t_object *found = nullptr;
    if (object_obex_lookup(patcher, listkey(), &found) == 0 && found)
        return reinterpret_cast<t_linklist *>(found);
    if (!make)
        return nullptr;
    // No keep flag is set here, unlike on a group's box list, because deleting a group from this
    // list must also free it.
    t_linklist *list = linklist_new();
    if (list && object_obex_store(patcher, listkey(), reinterpret_cast<t_object *>(list)) != 0) {
        object_free(list);
        return nullptr;
    }
    return list;
}

// The things of a list in order, in one walk.
template <typename T>
std::vector<T *> things_of(t_linklist *list)
{
    std::vector<T *> out(static_cast<size_t>(linklist_getsize(list)));
    if (out.empty())
        return out;
    const t_atom_long n =
        linklist_makearray(list, reinterpret_cast<void **>(out.data()), static_cast<long>(out.size()));
    // Cut to the number linklist_makearray reports; a negative result becomes an empty vector
    // instead of a huge size.
    out.resize(static_cast<size_t>(std::max<t_atom_long>(n, 0)));
    return out;
}

// The vector is a copy, so the list may change during a walk, but a group freed meanwhile must not
// be touched through it.
std::vector<t_jboxgroup *> groups_of(t_object *patcher) { return things_of<t_jboxgroup>(grouplist(patcher, false)); }

bool holds(t_jboxgroup *g, t_object *box) { return g->boxes && linklist_objptr2index(g->boxes, box) >= 0; }

long box_count(t_jboxgroup *g) { return static_cast<long>(linklist_getsize(g->boxes)); }

std::vector<t_object *> boxes_of(t_jboxgroup *g) { return things_of<t_object>(g->boxes); }

// A new atom array of the boxes (count 0 and none for no boxes); false
// when it cannot be made.
bool fill_out(const std::vector<t_object *> &boxes, long *count, t_atom **atoms)
{
    if (count)
        *count = 0;
    if (atoms)
        *atoms = nullptr;
    // Having no boxes, or no place to put them, counts as success and allocates nothing.
    if (boxes.empty() || !count || !atoms)
        return true;
    // The block passes to the caller, who frees it with sysmem_freeptr.
    auto *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(boxes.size() * sizeof(t_atom))));
    if (!av)
        return false;
    for (size_t i = 0; i < boxes.size(); ++i)
        atom_setobj(av + i, boxes[i]);
    *count = static_cast<long>(boxes.size());
    *atoms = av;
    return true;
}

// Keeps the order and any repeats, and drops atoms that are not objects as well as null objects.
// Restoring from a dictionary relies on the latter: an id that names no box arrives here as a null
// object.
std::vector<t_object *> given_boxes(long count, const t_atom *atoms)
{
    std::vector<t_object *> out;
    for (long i = 0; atoms && i < count; ++i)
        if (atom_gettype(atoms + i) == A_OBJ)
            if (auto *b = static_cast<t_object *>(atom_getobj(atoms + i)))
                out.push_back(b);
    return out;
}

// ---- Frames ----

void *frame_in(t_jboxgroup *g, t_object *view)
{
    if (!g->frames || !view)
        return nullptr;
    for (auto &f : *g->frames)
        if (f.first == view)
            return f.second;
    return nullptr;
}

// Removes only the record; destroying the frame is the caller's work. A frame that is no longer
// recorded is no error, since it can be dropped both by its destroyer and by its own notification.
void drop_frame(t_jboxgroup *g, void *frame)
{
    if (!g->frames)
        return;
    auto &v = *g->frames;
    v.erase(std::remove_if(v.begin(), v.end(), [frame](auto &f) { return f.second == frame; }), v.end());
}

bool view_locked(t_object *view) { return view && object_attr_getlong(view, S("locked")) != 0; }

void attach_box(t_jboxgroup *g, t_object *box) { object_attach_byptr_register(g, box, S("box")); }
// A view is recorded only when the attachment succeeded, and once, so group_free detaches just the
// views that were really attached.
void attach_view(t_jboxgroup *g, t_object *view)
{
    if (!g->views || std::find(g->views->begin(), g->views->end(), view) != g->views->end())
        return;
    if (object_attach_byptr_register(g, view, S("nobox")) == 0)
        g->views->push_back(view);
}

void forget_view(t_jboxgroup *g, t_object *view)
{
    if (g->views)
        g->views->erase(std::remove(g->views->begin(), g->views->end(), view), g->views->end());
}

// Listing and attaching go together, because the group must hear when a listed box is freed.
// Duplicates are not tested here: callers ask holds() first.
void append_box(t_jboxgroup *g, t_object *box)
{
    linklist_append(g->boxes, box);
    attach_box(g, box);
}

// ---- The class ----

t_jboxgroup *group_new(long count, t_atom *atoms)
{
    if (!mod().klass)
        jboxgroup_initclass();
    auto *g = static_cast<t_jboxgroup *>(object_alloc(mod().klass));
    if (!g)
        return nullptr;
    g->index = 0;
    g->frames = new std::vector<std::pair<t_object *, void *>>();
    g->views = new std::vector<t_object *>();
    g->boxes = linklist_new();
    if (g->boxes)
        linklist_flags(g->boxes, LINKLIST_FLAG_KEEP);
    // holds() is asked again after each append, so atoms naming A, B, A give a group of A and B.
    for (t_object *b : given_boxes(count, atoms))
        if (!holds(g, b))
            append_box(g, b);
    if (mod().log)
        linklist_append(mod().log, g);
    return g;
}

void group_free(t_jboxgroup *g)
{
    // The box list is read for detaching while it still exists; it is freed further down.
    for (t_object *b : boxes_of(g))
        object_detach_byptr(g, b);
    if (g->frames) {
        // Each frame tells the group it goes ("componentnotify"): work on a copy.
        auto frames = *g->frames;
        for (auto &f : frames)
            if (mod().hook.destroy)
                mod().hook.destroy(f.second);
        delete g->frames;
        g->frames = nullptr;
    }
    if (g->views) {
        for (t_object *view : *g->views)
            object_detach_byptr(g, view);
        delete g->views;
        g->views = nullptr;
    }
    // The list was given the keep flag, so freeing it leaves the boxes alive.
    if (g->boxes)
        object_free(g->boxes);
    g->boxes = nullptr;
    // The log does not own its groups, so a group freed while the log is open must take itself out
    // or leave a dangling pointer there.
    if (mod().log)
        linklist_chuckobject(mod().log, g);
}

void group_notify(t_jboxgroup *g, t_symbol *, t_symbol *msg, void *sender, void *data);

t_atom_long group_getindex(t_jboxgroup *g) { return g->index; }

void group_getboxes(t_jboxgroup *g, long *count, t_atom **atoms)
{
    if (!fill_out(boxes_of(g), count, atoms) && count)
        *count = 0;
}

// Dropping the record when a frame goes keeps later hook calls from being handed a freed frame.
void group_componentnotify(t_jboxgroup *g, t_symbol *msg, void *frame)
{
    if (msg == S("free") && frame)
        drop_frame(g, frame);
}

}  // namespace

// ---- Frames in views ----

void jboxgroup_setframehook(const t_boxgroupframe_hook *hook) { mod().hook = hook ? *hook : t_boxgroupframe_hook{}; }

// Fits the group's frame in one view to its boxes, making the frame if the view has none yet. When
// the span cannot be computed or has no area, nothing is made and an existing frame is left as it
// was.
void jboxgroup_updaterect(t_jboxgroup *g, t_object *view)
{
    if (!g || !view || box_count(g) == 0)
        return;
    std::vector<t_atom> av(static_cast<size_t>(box_count(g)));
    long n = 0;
    for (t_object *b : boxes_of(g))
        atom_setobj(&av[static_cast<size_t>(n++)], b);
    t_rect span{};
    // The first box answers for the whole group, which takes all its boxes to be in one patcher.
    // front() is valid because an empty group has already returned.
    t_object *patcher = jbox_get_patcher(boxes_of(g).front());
    if (jpatcher_boxspan(patcher, view, n, av.data(), &span) != 0 || !(span.width > 0 && span.height > 0))
        return;
    if (void *frame = frame_in(g, view)) {
        if (mod().hook.setboxes)
            mod().hook.setboxes(frame, n, av.data());
    } else if (mod().hook.make) {
        // The hook may return null; nothing is recorded then, and the next update tries again.
        if (void *made = mod().hook.make(view, &g->ob, n, av.data()))
            g->frames->push_back({view, made});
    }
}

void jboxgroup_show(t_jboxgroup *g, t_object *view)
{
    jboxgroup_updaterect(g, view);
    // Looked up after the update, which may just have made the frame. It is then shown only in an
    // unlocked view and only while it is not selected.
    void *frame = frame_in(g, view);
    if (frame && !view_locked(view) && mod().hook.isselected && !mod().hook.isselected(frame) && mod().hook.show)
        mod().hook.show(frame);
}

namespace {

bool any_selected_in(t_jboxgroup *g, t_object *view)
{
    long n = 0;
    t_atom *av = nullptr;
    bool found = false;
    if (object_attr_getvalueof(view, S("selectedboxes"), &n, &av) == 0 && av) {
        // Told once for each box a click selects: the group's boxes are
        // sorted once, not walked for each selected box.
        std::vector<t_object *> mine = boxes_of(g);
        // Ordered by address for the binary search only; the group's own list keeps its order.
        std::sort(mine.begin(), mine.end());
        for (long i = 0; i < n && !found; ++i)
            found = atom_gettype(av + i) == A_OBJ &&
                    std::binary_search(mine.begin(), mine.end(), static_cast<t_object *>(atom_getobj(av + i)));
    }
    // The attribute call allocated this array for its caller, so it is released here whether or
    // not a match was found.
    if (av)
        sysmem_freeptr(av);
    return found;
}

// Turns messages from boxes and views into frame work. A sender counts as a view by its class
// name, and its frame is looked up before anything changes, so the free branch can still destroy
// it after the records are gone.
void group_notify(t_jboxgroup *g, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    auto *from = static_cast<t_object *>(sender);
    const bool fromview = from && object_classname(from) == S("patcherview");
    void *frame = fromview ? frame_in(g, from) : nullptr;
    const t_boxgroupframe_hook &hook = mod().hook;
    if (msg == S("free")) {
        // The sender may be a box or a view, and both kinds of tie are cut. The group itself stays
        // even when its last box goes, which is why other functions test for a group without
        // boxes.
        object_detach_byptr(g, from);
        if (fromview)
            forget_view(g, from);
        if (g->boxes)
            linklist_chuckobject(g->boxes, from);
        if (frame) {
            // The record goes before the frame is destroyed, so the frame's own notification finds
            // nothing left to drop.
            drop_frame(g, frame);
            if (hook.destroy)
                hook.destroy(frame);
        }
    } else if (msg == S("moved_or_resized")) {
        // For this message data is the view in which the box moved; without it there is no frame
        // to fit.
        if (data)
            jboxgroup_show(g, static_cast<t_object *>(data));
    } else if (msg == S("attr_modified") && fromview) {
        t_symbol *name = data ? static_cast<t_symbol *>(object_method(data, S("getname"))) : nullptr;
        if (name == S("selectedboxes")) {
            if (any_selected_in(g, from)) {
                // A frame shown selected already stands around its boxes:
                // the selection of the group's other boxes changes nothing.
                if (!(frame && hook.isselected && hook.isselected(frame)))
                    jboxgroup_show(g, from);
                // Asked for again because jboxgroup_show may have made a frame where there was
                // none at the start of this call.
                if (void *f = frame_in(g, from); f && hook.setselected)
                    hook.setselected(f, true);
            } else if (frame && hook.setselected) {
                hook.setselected(frame, false);
            }
        } else if (name == S("locked") && frame) {
            if (hook.locked)
                hook.locked(frame, view_locked(from));
            // On unlocking, the frame is fitted before it is shown, so that it appears around the
            // boxes' present places.
            if (!view_locked(from)) {
                jboxgroup_updaterect(g, from);
                if (hook.isselected && !hook.isselected(frame) && hook.show)
                    hook.show(frame);
            }
        } else if (name == S("presentation")) {
            jboxgroup_show(g, from);
        }
    }
}

// Numbers the groups from 1 in list order, then asks for a repaint of each group's frames after
// its index is set.
void renumber(t_object *patcher)
{
    long i = 1;
    for (t_jboxgroup *g : groups_of(patcher)) {
        g->index = i++;
        if (g->frames && mod().hook.repaint)
            for (auto &f : *g->frames)
                mod().hook.repaint(f.second);
    }
}

// A given patcher wins over the view's own. With neither the result is null, for which grouplist()
// finds no list.
t_object *patcher_of(t_object *view, t_object *patcher)
{
    if (patcher)
        return patcher;
    return view ? static_cast<t_object *>(object_attr_getobj(view, S("patcher"))) : nullptr;
}

// The groups that hold any of the boxes, newest first, each once.
std::vector<t_jboxgroup *> groups_holding(t_object *patcher, const std::vector<t_object *> &boxes)
{
    std::vector<t_jboxgroup *> all = groups_of(patcher), out;
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        for (t_object *b : boxes)
            if (holds(*it, b)) {
                out.push_back(*it);
                break;
            }
    return out;
}

}  // namespace

void jboxgroup_initclass()
{
    KIV_ASSERT_MAIN_THREAD();
    if (mod().klass)
        return;
    // No constructor is given: group_new builds the object with object_alloc, and the class
    // supplies only the free function.
    auto b = classbuild<t_jboxgroup>::make<nullptr, group_free>("jboxgroup");
    b.addmethod<group_notify, A_CANT>("notify");
    b.addmethod<group_componentnotify, A_CANT>("componentnotify");
    b.addmethod<group_getindex, A_CANT>("getindex");
    b.addmethod<group_getboxes, A_CANT>("getboxes");
    b.registerclass("nobox");
    mod().klass = b.klass();
}

t_jboxgroup *jboxgroup_new(long count, t_atom *atoms) { return group_new(count, atoms); }

// Returns 1 when the group was freed, after which the caller must not use g; 0 when it remains or
// did not hold the box. A group needs two boxes: taking one from three leaves two and the group
// stays, taking one from two leaves one and the group goes.
long jboxgroup_removebox(t_jboxgroup *g, t_object *box, t_object *view)
{
    if (!g || !holds(g, box))
        return 0;
    object_detach_byptr(g, box);
    linklist_chuckobject(g->boxes, box);
    if (box_count(g) <= 1) {
        // The removed box is asked for the patcher, since it is still a live object and the group
        // may have no boxes left.
        t_object *patcher = jbox_get_patcher(box);
        if (t_linklist *list = grouplist(patcher, false)) {
            // Deleting from the owning list also frees the group. The object_free below serves a
            // group that is in no list, such as one from jboxgroup_new.
            if (linklist_objptr2index(list, g) >= 0) {
                linklist_deleteobject(list, g);
                return 1;
            }
        }
        object_free(g);
        return 1;
    }
    jboxgroup_show(g, view);
    return 0;
}

namespace {

// The group boxes are appended to: the one group holding some of them;
// where groups overlap (a box in two), the one holding the most of them,
// so that undoing a removal finds the group its other boxes still name.
// None for no group or a tie.
t_jboxgroup *group_to_append_to(const std::vector<t_jboxgroup *> &found, const std::vector<t_object *> &boxes)
{
    t_jboxgroup *best = nullptr;
    long most = 0;
    bool tie = false;
    for (t_jboxgroup *g : found) {
        long held = 0;
        for (t_object *b : boxes)
            held += holds(g, b);
        // A new best clears an earlier tie: holdings of 2, 2, 3 choose the third group, while 2,
        // 3, 3 end in a tie and give null.
        if (held > most) {
            best = g;
            most = held;
            tie = false;
        } else if (held == most) {
            tie = true;
        }
    }
    return tie ? nullptr : best;
}

}  // namespace

t_kiv_err patcherview_appendtogroup_withboxes(t_object *view, t_object *patcher, long count, t_atom *atoms,
                                              long *outcount, t_atom **outatoms)
{
    // Passing no boxes just clears the outputs, so each early return below leaves them at 0 and
    // null.
    fill_out({}, outcount, outatoms);
    std::vector<t_object *> boxes = given_boxes(count, atoms);
    patcher = patcher_of(view, patcher);
    if (boxes.empty() || !patcher)
        return -1;
    t_jboxgroup *g = group_to_append_to(groups_holding(patcher, boxes), boxes);
    if (!g)
        return -1;
    std::vector<t_object *> appended;
    for (t_object *b : boxes)
        if (!holds(g, b)) {
            // Only boxes that were not yet members are reported. A box repeated in the atoms is
            // caught too, because it is already held by its second turn.
            append_box(g, b);
            appended.push_back(b);
        }
    // Adding nothing is reported as -1, the same as finding no group.
    if (appended.empty())
        return -1;
    fill_out(appended, outcount, outatoms);
    jboxgroup_show(g, view);
    return 0;
}

t_kiv_err patcherview_removefromgroup_withboxes(t_object *view, t_object *patcher, long count, t_atom *atoms,
                                                long *outcount, t_atom **outatoms)
{
    fill_out({}, outcount, outatoms);
    std::vector<t_object *> boxes = given_boxes(count, atoms);
    patcher = patcher_of(view, patcher);
    std::vector<t_jboxgroup *> found = groups_holding(patcher, boxes);
    // Read before the removal shrinks or frees the group, and only when a single group is
    // affected, since the outputs have room for one group's boxes.
    if (found.size() == 1)
        fill_out(boxes_of(found.front()), outcount, outatoms);
    // A result of 1 means the group is gone, so the inner loop must stop before holds() reads it
    // again. Removing A, B and C from a group of just those three ends at B, when one box is left.
    for (t_jboxgroup *g : found)
        for (t_object *b : boxes)
            if (holds(g, b) && jboxgroup_removebox(g, b, view))
                break;
    return 0;
}

// Changes nothing and only counts, by the same limit as jboxgroup_removebox. Taking C and D from
// A, B, C, D leaves 2 and is not counted; taking B and C from A, B, C leaves 1 and is. The groups
// found are added to out, newest first, without clearing it.
long patcherview_removalwoulddeletegroup(t_object *view, t_object *patcher, long count, t_atom *atoms,
                                         std::vector<t_jboxgroup *> *out)
{
    std::vector<t_object *> boxes = given_boxes(count, atoms);
    long n = 0;
    for (t_jboxgroup *g : groups_holding(patcher_of(view, patcher), boxes)) {
        long left = 0;
        for (t_object *b : boxes_of(g))
            left += std::find(boxes.begin(), boxes.end(), b) == boxes.end();
        if (left < 2) {
            ++n;
            if (out)
                out->push_back(g);
        }
    }
    return n;
}

// Sorts the affected groups into those that would drop below two boxes and those that stay, then
// has the controller delete the first kind and take the boxes out of the second.
t_kiv_err patcherview_freegroup_withboxes(t_object *view, t_object *patcher, long count, t_atom *atoms)
{
    patcher = patcher_of(view, patcher);
    // Also returns for a null patcher, before its controller is asked for.
    if (!grouplist(patcher, false))
        return 0;
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher));
    std::vector<t_jboxgroup *> doomed;
    patcherview_removalwoulddeletegroup(view, patcher, count, atoms, &doomed);
    // Each deleted group by its boxes, read before any change: deleting one
    // group may take boxes out of another.
    std::vector<std::vector<t_atom>> lists;
    for (t_jboxgroup *g : doomed) {
        std::vector<t_atom> av;
        for (t_object *b : boxes_of(g)) {
            t_atom a;
            atom_setobj(&a, b);
            av.push_back(a);
        }
        lists.push_back(av);
    }
    // The boxes also leave the groups that stay, undoably too: a freed box
    // would leave them anyway, and undo would not bring it back.
    std::vector<t_jboxgroup *> staying;
    for (t_jboxgroup *g : groups_holding(patcher, given_boxes(count, atoms)))
        if (std::find(doomed.begin(), doomed.end(), g) == doomed.end())
            staying.push_back(g);
    // Each deleted group is one controller step and all staying groups together are one more. One
    // deleted and two staying make 1 + 1 = 2 steps, which are wrapped; a single step is not.
    const bool wrapped = lists.size() + (staying.empty() ? 0 : 1) > 1;
    t_kiv_err err = 0;
    if (wrapped)
        jpatchercontroller_wrapper_begin(c, S("boxgroup_delete_wrapper"));
    for (auto &av : lists)
        if ((err = jpatchercontroller_jboxgroup_delete(c, static_cast<long>(av.size()), av.data())) != 0)
            break;
    // Asked afresh, since the deletions may have changed which groups hold the boxes, and skipped
    // after a failure.
    if (err == 0 && !groups_holding(patcher, given_boxes(count, atoms)).empty())
        err = jpatchercontroller_jboxgroup_remove(c, count, atoms);
    // Called after a failure too, with the error, so that each begin has its end.
    if (wrapped)
        jpatchercontroller_wrapper_end(c, err);
    // Runs even after an error, because some groups may already have left the list.
    renumber(patcher);
    return err;
}

extern "C" t_kiv_err jboxgroup_newforpatcherview(t_object *view, t_object *patcher, long count,
                                                 t_atom *atoms) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    patcher = patcher_of(view, patcher);
    if (!patcher || count <= 0 || !atoms)
        return -1;
    // The list comes before the group, so a failure here leaves no group to free.
    t_linklist *list = grouplist(patcher, true);
    if (!list)
        return -1;
    t_jboxgroup *g = group_new(count, atoms);
    if (!g)
        return -1;
    // From here on the patcher's list owns the group.
    g->index = static_cast<long>(linklist_append(list, g));
    // Without a view the group is made but has no frame; jboxgroup_attach_patcherview can give it
    // one later.
    if (view) {
        attach_view(g, view);
        jboxgroup_show(g, view);
        if (void *f = frame_in(g, view); f && mod().hook.setselected)
            mod().hook.setselected(f, true);
    }
    return 0;
}

extern "C" t_kiv_err jboxgroup_boxes_forbox(t_object *box, long *count, t_atom **atoms) noexcept
{
    if (count)
        *count = 0;
    if (atoms)
        *atoms = nullptr;
    if (!box)
        return -1;
    std::vector<t_jboxgroup *> all = groups_of(jbox_get_patcher(box));
    // Searched from the end of the list, so for a box in two groups the one added last answers.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (holds(*it, box))
            return fill_out(boxes_of(*it), count, atoms) ? 0 : -1;
    return -1;
}

extern "C" long jboxgroup_boxisgrouped(t_object *box) noexcept
{
    if (!box)
        return 0;
    for (t_jboxgroup *g : groups_of(jbox_get_patcher(box)))
        if (holds(g, box))
            return 1;
    return 0;
}

extern "C" long jboxgroup_count(t_object *patcher) noexcept
{
    return static_cast<long>(linklist_getsize(grouplist(patcher, false)));
}

extern "C" t_kiv_err jboxgroup_boxes_forindex(t_object *patcher, long index, long *count, t_atom **atoms) noexcept
{
    // The index here is the place in the list counted from 0, not the number renumber() gives,
    // which starts at 1.
    std::vector<t_jboxgroup *> all = groups_of(patcher);
    if (!count || !atoms || index < 0 || index >= static_cast<long>(all.size()))
        return -1;
    return fill_out(boxes_of(all[static_cast<size_t>(index)]), count, atoms) ? 0 : -1;
}

// Brings the patcher's existing groups to a view. Calling it again for the same view only
// refreshes the frames, because attach_view skips a view it already has.
extern "C" void jboxgroup_attach_patcherview(t_object *view) noexcept
{
    t_object *patcher = patcher_of(view, nullptr);
    for (t_jboxgroup *g : groups_of(patcher)) {
        attach_view(g, view);
        jboxgroup_show(g, view);
    }
}

// ---- The log of new groups ----

void jboxgroup_beginlognewgroups()
{
    // A log already open is kept with its groups. Calls are not counted, so the first end closes
    // it.
    if (mod().log)
        return;
    mod().log = linklist_new();
    if (mod().log)
        linklist_flags(mod().log, LINKLIST_FLAG_KEEP);
}

long jboxgroup_loggedgroupscount() { return static_cast<long>(linklist_getsize(mod().log)); }

t_kiv_err jboxgroup_boxes_forloggedgroup(long index, long *count, t_atom **atoms)
{
    if (!mod().log || !count || !atoms || index < 0 || index >= jboxgroup_loggedgroupscount())
        return -1;
    auto *g = static_cast<t_jboxgroup *>(linklist_getindex(mod().log, index));
    // A logged group may have lost its boxes since it was made.
    if (!g || box_count(g) == 0)
        return -1;
    return fill_out(boxes_of(g), count, atoms) ? 0 : -1;
}

void jboxgroup_endlognewgroups()
{
    // The log has the keep flag, so freeing it leaves the groups alone.
    if (mod().log)
        object_free(mod().log);
    mod().log = nullptr;
}

// ---- The dictionary form ----

namespace {

// A box id as a document holds it: a symbol, or a string object inside a
// nested array.
t_symbol *id_of(const t_atom *a)
{
    if (atom_gettype(a) == A_SYM)
        return atom_getsym(a);
    auto *o = atom_gettype(a) == A_OBJ ? static_cast<t_object *>(atom_getobj(a)) : nullptr;
    if (o && object_classname(o) == S("string"))
        if (const char *text = string_getptr(reinterpret_cast<t_string *>(o)))
            return gensym(text);
    return nullptr;
}

// Writes the groups under "boxgroups"; nothing when none has boxes.
void write_groups(t_dictionary *d, const std::vector<t_jboxgroup *> &groups)
{
    std::vector<t_atom> entries;
    for (t_jboxgroup *g : groups) {
        std::vector<t_object *> boxes = boxes_of(g);
        if (boxes.empty())
            continue;
        std::vector<t_atom> ids(boxes.size());
        // Boxes are written by id, not as pointers, so that restoring can look them up in the
        // patcher.
        for (size_t i = 0; i < boxes.size(); ++i)
            atom_setsym(&ids[i], jbox_get_id(boxes[i]));
        t_dictionary *entry = dictionary_new();
        dictionary_appendatoms(entry, S("boxes"), static_cast<long>(ids.size()), ids.data());
        t_atom a;
        atom_setobj(&a, entry);
        entries.push_back(a);
    }
    if (!entries.empty())
        dictionary_appendatoms(d, S("boxgroups"), static_cast<long>(entries.size()), entries.data());
}

}  // namespace

extern "C" void jboxgroup_appendtodictionary(t_object *patcher, t_dictionary *d) noexcept
{
    if (d)
        write_groups(d, groups_of(patcher));
}

t_kiv_err patcherview_appendgroupstodictionary(t_object *patcher, t_dictionary *d, long count, t_atom *atoms)
{
    if (!d)
        return 0;
    std::vector<t_object *> boxes = given_boxes(count, atoms);
    std::vector<t_jboxgroup *> whole;
    for (t_jboxgroup *g : groups_of(patcher)) {
        std::vector<t_object *> own = boxes_of(g);
        // A group is written only when all its boxes are among the given ones. With A and B in the
        // group and only A given, both flags become true and the group is left out.
        bool any = false, outside = false;
        for (t_object *b : own)
            (std::find(boxes.begin(), boxes.end(), b) != boxes.end() ? any : outside) = true;
        if (any && !outside)
            whole.push_back(g);
    }
    write_groups(d, whole);
    return 0;
}

extern "C" void jboxgroup_restorefromdictionary(t_object *patcher, t_dictionary *d) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    long n = 0;
    t_atom *av = nullptr;
    if (!patcher || !d || dictionary_getatoms(d, S("boxgroups"), &n, &av) != 0 || !av)
        return;
    // May be null when the patcher has no view; the groups are then made without frames.
    t_object *view = jpatcher_get_firstview(patcher);
    for (long i = 0; i < n; ++i) {
        long idcount = 0;
        t_atom *ids = nullptr;
        if (atom_gettype(av + i) == A_OBJ) {
            auto *o = static_cast<t_object *>(atom_getobj(av + i));
            // Two forms of entry are read, a dictionary with a list under "boxes" or a bare atom
            // array of ids; anything else is skipped.
            if (o && object_classname(o) == S("dictionary")) {
                if (dictionary_getatoms(reinterpret_cast<t_dictionary *>(o), S("boxes"), &idcount, &ids) != 0)
                    continue;
            } else if (o && object_classname(o) == S("atomarray")) {
                atomarray_getatoms(reinterpret_cast<t_atomarray *>(o), &idcount, &ids);
            } else {
                continue;
            }
        } else {
            continue;
        }
        // An id that names no box is left out of its group.
        std::vector<t_atom> boxes(static_cast<size_t>(std::max(idcount, 0L)));
        for (long k = 0; ids && k < idcount; ++k) {
            t_object *box = nullptr;
            if (t_symbol *id = id_of(ids + k)) {
                // When the patcher has recorded a new name for this id, the box is found under
                // that one; the old id could miss it or name another box.
                if (t_symbol *renamed = jpatcher_getnamechange(patcher, id))
                    id = renamed;
                box = jpatcher_getboxfromid(patcher, id);
            }
            // An unresolved id still fills its slot, with a null object that given_boxes drops
            // when the group is made.
            atom_setobj(&boxes[static_cast<size_t>(k)], box);
        }
        if (idcount > 0 && ids)
            jboxgroup_newforpatcherview(view, patcher, idcount, boxes.data());
    }
}
