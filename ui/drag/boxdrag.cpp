// What a box does with drags: connect a new message box or attribute
// control to it, apply a dragged prototype, set one of its colours, or let
// its object decide ("acceptsdrag_locked", "acceptsdrag_unlocked"). The
// methods and the "droprole" attribute join every box class through the
// box's registration hook.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/paralleltask.h"
#include "kiv/sysmem.h"
#include "plugins/classhooks.h"
#include "ui/drag/dragactions.h"
#include "ui/drag/jdrag_internal.h"

namespace {

// Decides what a dragged item may do to a box and carries out the choice. The accept step looks at
// the lock state and the drag's role, then adds to the drag actions named after the "drag_"
// methods registered at the end. Each action may carry a data pointer that its handler casts back,
// so the two sides must agree on its type. Changes to the patcher go through its controller, while
// hover and drop state sits in one map keyed by box, which "droprole" and the highlight query
// read.
t_symbol *sym(const char *s) { return gensym(s); }

// Per box while a drag hovers it or drops on it: the highlight and the
// view of the drop in progress (main thread; removed when both clear).
struct BoxDragState {
    // Set by "dragenter" and cleared by "dragexit" or at the end of a drop.
    bool highlight = false;
    // Set only while jbox_dragdrop runs, so that droprole_get can judge the lock state by the view
    // dropped on.
    t_object *dropview = nullptr;
};
// The keys are plain pointers that do not keep a box alive, so an entry has to be erased even when
// its box was deleted during the drop.
std::map<t_object *, BoxDragState> s_boxes;

// Switching on creates the entry if needed. Switching off erases it only when no drop view is
// held, so a "dragexit" during a drop keeps the view for droprole_get.
void setHighlight(t_object *box, bool on)
{
    if (on)
        s_boxes[box].highlight = true;
    else if (auto it = s_boxes.find(box); it != s_boxes.end()) {
        it->second.highlight = false;
        if (!it->second.dropview)
            s_boxes.erase(it);
    }
    jbox_redraw(reinterpret_cast<t_jbox *>(box));
}

t_object *dropViewOf(t_object *box)
{
    // Uses find, as indexing the map would leave an empty entry behind for each box asked about.
    auto it = s_boxes.find(box);
    return it == s_boxes.end() ? nullptr : it->second.dropview;
}

// What decides about drops on the box: its "dragtarget" answer, or its
// object when that answers none.
t_object *targetOf(t_object *box)
{
    t_object *target = jbox_get_dragtarget(reinterpret_cast<t_jbox *>(box), 0);
    return target ? target : jbox_get_object(box);
}

bool boxLocked(t_object *box, t_object *view)
{
    // The view's own lock state wins over the patcher's "locked" attribute, which is read only
    // when no view is given. A box without a patcher counts as unlocked.
    if (view)
        return patcherview_get_locked(view) != 0;
    t_object *patcher = jbox_get_patcher(box);
    return patcher && object_attr_getlong(patcher, sym("locked")) != 0;
}

long callAnswer(t_object *o, const char *method, t_object *drag, t_object *view)
{
    // An object without the method counts as refusing, the same as an answer of 0.
    if (!o || !object_getmethod(o, sym(method)))
        return 0;
    return static_cast<long>(reinterpret_cast<intptr_t>(object_method(o, sym(method), drag, view)));
}

bool hasAttribute(t_object *o, t_symbol *name) { return o && object_attr_get(o, name) != nullptr; }

// ---- "droprole" ----

t_kiv_err droprole_get(t_object *box, t_object *, long *ac, t_atom **av)
{
    // Outside a drop this is null, and the lock state then comes from the patcher.
    t_object *view = dropViewOf(box);
    t_object *o = jbox_get_object(box);
    long n = 0;
    t_atom *values = nullptr;
    const bool locked = boxLocked(box, view);
    if (o)
        object_attr_getvalueof(o, sym(locked ? "droprole_locked" : "droprole_unlocked"), &n, &values);
    // An unlocked box puts "box" ahead of its object's own roles. With two roles from the object
    // the answer has 3 atoms when unlocked and 2 when locked.
    const long total = n + (locked ? 0 : 1);
    if (total <= 0) {
        sysmem_freeptr(values);
        *ac = 0;
        return 0;
    }
    // The answer is built apart from the caller's buffer, whose size is checked only afterwards.
    auto *out = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(total * sizeof(t_atom))));
    if (!out) {
        sysmem_freeptr(values);
        return -4;
    }
    long k = 0;
    if (!locked)
        atom_setsym(out + k++, sym("box"));
    for (long i = 0; i < n; ++i)
        out[k++] = values[i];
    sysmem_freeptr(values);
    // A caller's buffer that is large enough is filled in place. Otherwise it is freed and
    // replaced by the new one, which the caller then owns, so a buffer passed in must come from
    // sysmem.
    if (*av && *ac >= total) {
        std::memcpy(*av, out, static_cast<size_t>(total) * sizeof(t_atom));
        sysmem_freeptr(out);
    } else {
        sysmem_freeptr(*av);
        *av = out;
    }
    *ac = total;
    return 0;
}

// ---- Acceptance ----

long acceptsNames(t_object *box, t_object *drag, t_object *target)
{
    // Accepts when the target has every dragged name as an attribute, or else the box has them
    // all, or else one missing name is a method of the target. The first two cases add the
    // attribute action, the last the plain message action.
    const long n = jdrag_itemcount(drag);
    if (n <= 0)
        return 0;
    std::vector<t_symbol *> names;
    for (long i = 0; i < n; ++i)
        names.push_back(jdrag_itemname(drag, i));
    // Gives the index of the first name the object lacks as an attribute, or -1 when it has them
    // all.
    auto firstMissing = [&](t_object *o) -> long {
        for (long i = 0; i < n; ++i)
            if (!hasAttribute(o, names[static_cast<size_t>(i)]))
                return i;
        return -1;
    };
    const char *connect = "Connect a message box to this object";
    long k = firstMissing(target);
    if (k < 0) {
        jdrag_add(drag, box, sym("drag_attr_connectmessage"), jdrag_describe(connect, {}).c_str(), target);
        return 1;
    }
    if (target != box) {
        const long onBox = firstMissing(box);
        if (onBox < 0) {
            jdrag_add(drag, box, sym("drag_attr_connectmessage"), jdrag_describe(connect, {}).c_str(), target);
            return 1;
        }
        // From here the index refers to the box's first missing name, not the target's. With names
        // a and b, a target lacking a and a box lacking only b, k goes from 0 to 1 and b is the
        // name looked up as a method.
        k = onBox;
    }
    if (object_getmethod(target, names[static_cast<size_t>(k)])) {
        jdrag_add(drag, box, sym("drag_connectmessage"), jdrag_describe(connect, {}).c_str(), target);
        return 1;
    }
    return 0;
}

// Cuts the folders and the last extension: "dir/my.big.ext" gives "my.big". A dot in first place
// is kept, so ".name" stays whole.
std::string bareName(const std::string &name)
{
    std::string out = name;
    const size_t slash = out.find_last_of("/\\");
    if (slash != std::string::npos)
        out = out.substr(slash + 1);
    const size_t dot = out.rfind('.');
    if (dot != std::string::npos && dot > 0)
        out.resize(dot);
    return out;
}

// Adds one action for each colour attribute of the box that can be set, with the attribute named
// like the dragged item's label first.
long acceptsColour(t_object *box, t_object *drag)
{
    t_object *item = jdrag_getobject(drag, 0);
    t_symbol *preferred = item ? object_attr_getsym(item, sym("label")) : nullptr;
    if (!preferred)
        preferred = sym("");
    long count = 0;
    t_symbol **names = nullptr;
    if (object_attr_getnames(box, &count, &names) != 0 || count <= 0) {
        sysmem_freeptr(names);
        return 0;
    }
    // The symbols are copied out so that the array can be freed at once, whatever happens later.
    std::vector<t_symbol *> order(names, names + count);
    sysmem_freeptr(names);
    bool found = false;
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == preferred) {
            // A swap, not a rotation: with c preferred, the order a, b, c becomes c, b, a.
            std::swap(order[0], order[i]);
            found = true;
            break;
        }
    // No attribute bears the item's label, so there is no natural first choice and the drag is
    // marked to force its menu.
    if (!found)
        if (t_jdrag *d = jdrag_shared())
            d->forcemenu = 1;
    long added = 0;
    for (t_symbol *name : order) {
        t_object *attr = object_attr_get(box, name);
        if (!attr)
            continue;
        t_symbol *style = object_attr_attr_getsym(box, name, sym("style"));
        // Only visible "rgba" attributes count, and aliases are passed over so that one colour is
        // not offered under two names.
        if (style != sym("rgba") || object_attr_attr_getlong(box, name, sym("invisible")) ||
            object_attr_attr_getsym(box, name, sym("alias")))
            continue;
        t_symbol *label = object_attr_attr_getsym(box, name, sym("label"));
        const char *shown = label && label->s_name[0] ? label->s_name : name->s_name;
        // The attribute's name symbol travels as the action's data, and jbox_drag_applycolor casts
        // it back.
        jdrag_add(drag, box, sym("drag_applycolor"), jdrag_describe("Set %s", {shown}).c_str(), name);
        ++added;
    }
    return added ? 1 : 0;
}

long jbox_acceptsdrag(t_object *box, t_object *drag, t_object *view)
{
    // The order of the tests matters. In a locked patcher the target alone decides; in an unlocked
    // one the attribute, message, prototype and colour roles are handled here, and the target is
    // asked only about the rest.
    const bool locked = boxLocked(box, view);
    t_object *target = targetOf(box);
    if (locked)
        return callAnswer(target, "acceptsdrag_locked", drag, view);
    if (jdrag_matchdragrole(drag, sym("attribute"), 0) || jdrag_matchdragrole(drag, sym("message"), 0))
        return target ? acceptsNames(box, drag, target) : 0;
    if (jdrag_matchdragrole(drag, sym("prototype"), 0)) {
        // The name shown comes from the first item; an empty one refuses the drag.
        const std::string name = bareName(jdrag_getitemstring(drag, 0, 0, 0));
        if (name.empty())
            return 0;
        jdrag_add(drag, box, sym("drag_applyprototype"),
                  jdrag_describe("Apply the %s prototype to this object", {name}).c_str(), nullptr);
        return 1;
    }
    if (jdrag_matchdragrole(drag, sym("color"), 0))
        return acceptsColour(box, drag);
    return callAnswer(target, "acceptsdrag_unlocked", drag, view);
}

void jbox_dragenter(t_object *box) { setHighlight(box, true); }
void jbox_dragexit(t_object *box) { setHighlight(box, false); }
void jbox_dragmove(t_object *) {}

void jbox_dragdrop(t_object *box, t_object *drag, t_object *view, void *, long x, long y)
{
    // Handling the drop may delete the box, so a watcher is set up before it starts and asked
    // afterwards.
    t_objectdeletionwatcher *watch = objectdeletionwatcher_new(box);
    // Must be in place before the drop is processed, since "droprole" may be read during it.
    s_boxes[box].dropview = view;
    jdrag_process_drop(drag, box, view, nullptr, static_cast<double>(x), static_cast<double>(y));
    const bool gone = watch && objectdeletionwatcher_wasobjectdeleted(watch);
    if (watch)
        object_free(watch);
    if (gone) {
        // The box is gone, so its address serves only as a map key here and no redraw follows.
        s_boxes.erase(box);
        return;
    }
    // Takes the highlight away together with the view, so the box looks normal again without a
    // "dragexit".
    s_boxes.erase(box);
    jbox_redraw(reinterpret_cast<t_jbox *>(box));
}

// ---- Connect handlers: one step, the new box 40 above, outlet 0 to inlet 0 ----

t_jpatchercontroller *controllerOf(t_object *box)
{
    t_object *patcher = jbox_get_patcher(box);
    return patcher ? reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher)) : nullptr;
}

// Wraps making the new box and its cord in one controller transaction. The callback makes the box
// and may return null, in which case nothing is connected, but the transaction is still ended.
template <typename Make>
void connectNew(t_object *box, t_object *drag, t_object *view, Make make)
{
    t_jpatchercontroller *c = controllerOf(box);
    if (!c)
        return;
    jpatchercontroller_begintransaction_localized(c, sym("insertobject"));
    // Comes before the callback, so the location is already set on the drag when the new box is
    // made.
    jdrag_setboxlocation(drag, box);
    if (t_object *made = make()) {
        // The controller holds the view only while the cord is made; it is cleared right after so
        // that no later operation finds it.
        jpatchercontroller_setpatcherview(c, view);
        jpatchercontroller_connectobjects(c, made, 0, box, 0, nullptr);
        jpatchercontroller_setpatcherview(c, nullptr);
    }
    jpatchercontroller_endtransaction(c);
}

void jbox_drag_attr_connectmessage(t_object *box, t_object *drag, long index, t_object *view, void *data)
{
    // The data is the target that acceptsNames stored with the action; its namespace chooses which
    // kind of box is made.
    auto *target = static_cast<t_object *>(data);
    t_object *patcher = jbox_get_patcher(box);
    const bool quop = target && object_namespace(target) == sym("quop");
    connectNew(box, drag, view, [&] {
        return quop ? patcherdrag_quop_attrset(patcher, drag, index, view)
                    : patcherdrag_attr_attrui(patcher, drag, index, view);
    });
}

void jbox_drag_connectmessage(t_object *box, t_object *drag, long index, t_object *view, void *)
{
    t_object *patcher = jbox_get_patcher(box);
    connectNew(box, drag, view, [&] { return patcherdrag_message(patcher, drag, index, view); });
}

void jbox_drag_generic_connectmessage(t_object *box, t_object *drag, long index, t_object *view, t_symbol *sel,
                                      long ac, t_atom *av)
{
    // The message is built from the selector and atoms given, not from the drag's action data, so
    // other handlers can call this directly.
    connectNew(box, drag, view, [&] { return jdrag_createmessage(drag, view, sel, ac, av, index); });
}

void jbox_drag_jbox_connect(t_object *box, t_object *drag, long index, t_object *view, void *data)
{
    auto *selector = static_cast<t_symbol *>(data);
    const long n = jdrag_itemcount(drag);
    // Each item gets its own box and its own transaction: three dragged items with one selector
    // make three boxes. A null selector makes none.
    for (long i = 0; i < n && selector; ++i) {
        t_atom a;
        atom_setsym(&a, jdrag_itemname(drag, i));
        jbox_drag_generic_connectmessage(box, drag, index, view, selector, 1, &a);
    }
}

// Sends the object one message per item, the selector followed by the item's name, without making
// a box or a cord.
void jbox_drag_jbox_message(t_object *box, t_object *drag, long, t_object *, void *data)
{
    auto *selector = static_cast<t_symbol *>(data);
    t_object *o = jbox_get_object(box);
    const long n = jdrag_itemcount(drag);
    for (long i = 0; i < n && selector && o; ++i) {
        t_atom a;
        atom_setsym(&a, jdrag_itemname(drag, i));
        typedmess(o, selector, 1, &a);
    }
}

void jbox_drag_applyprototype(t_object *box, t_object *drag, long index, t_object *, void *)
{
    t_jpatchercontroller *c = controllerOf(box);
    if (!c || !jdrag_getobject(drag, index))
        return;
    // The name is worked out again for the item at the index given, as the action carried no data.
    const std::string name = bareName(jdrag_getitemstring(drag, index, 0, 0));
    jpatchercontroller_applyboxprototype(c, box, sym(name.c_str()), 0);
}

void jbox_drag_applycolor(t_object *box, t_object *drag, long, t_object *, void *data)
{
    auto *attr = static_cast<t_symbol *>(data);
    t_object *item = jdrag_getobject(drag, 0);
    t_jpatchercontroller *c = controllerOf(box);
    if (!attr || !item || !c)
        return;
    // The value is read from the dragged item's "color" attribute, and an empty or failed answer
    // leaves the box unchanged.
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(item, sym("color"), &ac, &av) != 0 || ac <= 0 || !av) {
        sysmem_freeptr(av);
        return;
    }
    std::vector<t_atom> values(av, av + ac);
    sysmem_freeptr(av);
    if (object_attr_getlong(item, sym("dynamic_mode"))) {
        // A dynamic colour is sent as 6 atoms: four colour values, then the name, then the on
        // flag. The resize fixes the first part at four so that the name lands at index 4 and the
        // flag at index 5.
        values.resize(4);
        t_atom a;
        atom_setsym(&a, object_attr_getsym(item, sym("dynamic_name")));
        values.push_back(a);
        atom_setlong(&a, object_attr_getlong(item, sym("dynamic_on")));
        values.push_back(a);
    }
    t_atom target;
    atom_setobj(&target, box);
    // Goes through the controller rather than setting the attribute on the box directly, with the
    // box as the one target.
    jpatchercontroller_setattr(c, 1, &target, attr, 0, static_cast<long>(values.size()), values.data());
}

// Runs for a box class as it is registered. The method names must match the symbols passed to
// jdrag_add above, or an accepted action would find no handler.
void jbox_register_drag(t_kivclass *c)
{
    classbuild<t_object> b(c);
    b.addmethod<jbox_acceptsdrag, A_CANT>("acceptsdrag");
    b.addmethod<jbox_dragenter, A_CANT>("dragenter");
    b.addmethod<jbox_dragexit, A_CANT>("dragexit");
    b.addmethod<jbox_dragmove, A_CANT>("dragmove");
    b.addmethod<jbox_dragdrop, A_CANT>("dragdrop");
    b.addmethod<jbox_drag_attr_connectmessage, A_CANT>("drag_attr_connectmessage");
    b.addmethod<jbox_drag_connectmessage, A_CANT>("drag_connectmessage");
    b.addmethod<jbox_drag_generic_connectmessage, A_CANT>("drag_generic_connectmessage");
    b.addmethod<jbox_drag_applyprototype, A_CANT>("drag_applyprototype");
    b.addmethod<jbox_drag_jbox_message, A_CANT>("drag_jbox_message");
    b.addmethod<jbox_drag_jbox_connect, A_CANT>("drag_jbox_connect");
    b.addmethod<jbox_drag_applycolor, A_CANT>("drag_applycolor");
    t_object *attr = attr_offset_new("droprole", sym("atom"), 0x202 /* read only */,
                                     classbuild<t_object>::getter<droprole_get>(), nullptr, 0);
    // The attribute has to be on the class before the two calls below can attach "jboxattr" and
    // "invisible" to it by name.
    class_addattr(c, attr);
    class_attr_addattr_parse(c, "droprole", "jboxattr", sym("long"), 0, "1");
    class_attr_addattr_parse(c, "droprole", "invisible", sym("long"), 0, "1");
}

// The initializer exists for its side effect: it installs the hook during static initialization,
// and the comma expression yields the value stored.
[[maybe_unused]] const bool s_registered =
    (register_class_registration_hook("jbox", KIV_CLASSHOOK_JBOX_DRAG, jbox_register_drag), true);

}  // namespace

// The box's highlight while a drag hovers it (the box components paint it).
bool jbox_draghighlighted(t_object *box)
{
    // Looks the box up without creating an entry, so painting does not make the map grow.
    auto it = s_boxes.find(box);
    return it != s_boxes.end() && it->second.highlight;
}
