// The preset box: a grid of numbered slots that store the state of other
// objects of its patcher and recall it, by click or by message, or hand that
// work to a storage object of another box (its "pattrstorage" attribute).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/class_seams.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/newargs.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherscript.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/attrdecl.h"
#include "patcher/boxdrawing.h"
#include "patcher/editing/presetbox_internal.h"

namespace {

using t_atom_ulong_ = unsigned long long;

// Slots a message or a click may store or clear.
constexpr t_atom_long kMaxStoreSlot = 2048;
// Modifier bits of the mouse.
constexpr t_atom_long kShift = 0x2;
constexpr t_atom_long kOption = 0x8;
// The box's flags word.
constexpr long kPresetBoxFlags = 0x1004F;

struct PresetBoxSyms {
    t_symbol *newobj = gensym("newobj");
    t_symbol *preset = gensym("preset");
    t_symbol *store = gensym("store");
    t_symbol *intsym = gensym("int");
    t_symbol *del = gensym("delete");
    t_symbol *read = gensym("read");
    t_symbol *write = gensym("write");
    t_symbol *usedslotlist = gensym("usedslotlist");
    t_symbol *slot_modified = gensym("slot_modified");
    t_symbol *free = gensym("free");
    t_symbol *box = gensym("box");
    t_symbol *pattrstorage = gensym("pattrstorage");
    t_symbol *attr_modified = gensym("attr_modified");
    t_symbol *empty = gensym("");
    t_symbol *P = gensym("#P");
};

// The symbols are looked up on the first call, not while the program's globals are being set up,
// and the static local makes that happen once even if two threads arrive together.
const PresetBoxSyms &pbsyms()
{
    static const PresetBoxSyms s;
    return s;
}

t_kivclass *s_preset_class = nullptr;  // made at start-up, main thread

// The cast relies on t_jpreset starting with its object header; the box is its own user-interface
// object, as jpreset_new records in box.object.
t_object *obj(t_jpreset *x) { return reinterpret_cast<t_object *>(x); }

void redraw(t_jpreset *x) { jbox_redraw(&x->box); }

// ---- Storing ------------------------------------------------------------------------------

struct BoxCapture {
    t_jpreset *x;
    // Worked out once before the walk, so choose_box asks about single connections only when the
    // exclude outlet has any at all.
    bool exclude;
    // Collected first and captured afterwards, so no object's "preset" method runs while the
    // patcher's boxes are still being walked.
    std::vector<t_object *> objects;
};

// Which objects box mode captures: user-interface objects of the patcher
// with a "preset" method, but those connected to the exclude outlet.
long choose_box(void *arg, t_object *box)
{
    auto *c = static_cast<BoxCapture *>(arg);
    // Boxes of class "newobj" are passed over before their object is even fetched. Every path here
    // returns 0, including the ones that skip a box.
    if (object_classname(box) == pbsyms().newobj)
        return 0;
    t_object *o = jbox_get_object(box);
    // Leaves out boxes without an object, this preset box itself, subpatchers, and objects that
    // have no "preset" method to call.
    if (!o || o == obj(c->x) || jpatcher_is_patcher(o) || !zgetfn(o, pbsyms().preset))
        return 0;
    if (c->exclude && outlet_connected(c->x->excludeout, o))
        return 0;
    c->objects.push_back(o);
    return 0;
}

// A missing outlet counts as unconnected, so callers need no null test of their own.
bool has_connection(void *outlet) { return outlet && static_cast<t_outlet *>(outlet)->o_connections; }

// Fills the record by one of two modes. Any cord on the include outlet selects include mode, and
// the exclude outlet is then not looked at; without one, the patcher's boxes are walked and
// choose_box picks the objects.
void capture(t_jpreset *x, t_preobj *r)
{
    if (has_connection(x->includeout)) {
        preset_capture_outlet(r, x->includeout);
        return;
    }
    t_object *patcher = jpreset_patcher(x);
    if (!patcher)
        return;
    BoxCapture c{x, has_connection(x->excludeout), {}};
    // Without the subpatcher flag the walk stays in this patcher, unlike the PresetLive walk used
    // on recall, which goes into subpatchers too.
    jpatcher_iterate(patcher, choose_box, &c, JPATCHER_ITERATE_BOXES, nullptr);
    preset_capture_objects(r, c.objects.data(), static_cast<long>(c.objects.size()));
}

void tell_storage_long(t_jpreset *x, t_symbol *msg, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    jpreset_tell_storage(x, msg, 1, &a);
}

// Stores into slot n, through the linked storage object when there is one and by capturing objects
// otherwise. Slot 0 means the last recalled slot, or slot 1 if none was recalled: on a fresh box
// "store 0" fills slot 1 and makes it the last recalled. Storing to an explicit number leaves
// lastrecalled as it was.
void jpreset_store(t_jpreset *x, t_atom_long n)
{
    // The unsigned comparison rejects both ends at once: -1 turns into a huge number and fails
    // like 2049 does, while 0 to 2048 pass. Storing during a recall is refused, since a recalled
    // object may send messages back to this box.
    if (static_cast<t_atom_ulong_>(n) > static_cast<t_atom_ulong_>(kMaxStoreSlot) || x->recalling)
        return;
    if (n == 0) {
        if (x->lastrecalled == 0)
            x->lastrecalled = 1;
        n = x->lastrecalled;
    }
    // The record pointer outlives later growth of the list: growing moves the array of pointers,
    // not the records, so linking to a storage below may add slots without invalidating r.
    t_preobj *r = presetslots_expand(&x->slots, static_cast<long>(n));
    if (!r)
        return;
    // Capturing appends to the array, so the old contents must go first; for a new record this
    // also drops the single 0 it was made with.
    atomarray_clear(r->data);
    if (jpreset_pattrstorage_ensure(x, x->pattrstorage))
        tell_storage_long(x, pbsyms().store, n);
    else
        capture(x, r);
    // Set after the storage has been told, because a "slot_modified" notice arriving meanwhile
    // clears every record before marking the storage's slots again. The slot counts as stored even
    // if the capture brought in nothing.
    r->stored = 1;
    redraw(x);
}

// ---- Recalling ----------------------------------------------------------------------------

void jpreset_execute(t_jpreset *x, t_atom_long n)
{
    // Slots read from a document hold ids or old-format references until this runs; the recall
    // below needs object atoms.
    jpreset_resolve(x);
    t_preobj *r = n > 0 && !x->recalling ? presetslots_get(&x->slots, static_cast<long>(n)) : nullptr;
    if (!r || !r->data)
        return;
    if (jpreset_pattrstorage_ensure(x, x->pattrstorage)) {
        tell_storage_long(x, pbsyms().intsym, n);
    } else {
        long ac = 0;
        t_atom *av = nullptr;
        // A copy: a recalled object may reach this box's slots.
        if (atomarray_copyatoms(r->data, &ac, &av) == 0 && ac >= 2) {
            // Built anew for each recall, so objects deleted since the slot was stored are missing
            // from it and their messages are not sent.
            PresetLive live(jpreset_patcher(x));
            // While this is set, store, clear and a nested recall return at once, and detaching
            // the storage link leaves the slots alone.
            x->recalling = 1;
            jpreset_recallatoms(live, ac, av);
            x->recalling = 0;
        }
        // Outside the test, so the copy is freed even when it was too short to recall.
        sysmem_freeptr(av);
    }
    x->lastrecalled = n;
    redraw(x);
}

// Needs no range check of its own: presetslots_get gives null for 0, negative numbers and numbers
// past the end of the list.
bool holds(t_jpreset *x, t_atom_long n)
{
    t_preobj *r = presetslots_get(&x->slots, static_cast<long>(n));
    return r && r->stored;
}

// ---- Clearing -----------------------------------------------------------------------------

void jpreset_doclear(t_jpreset *x, t_atom_long n)
{
    // With a live link the storage does the deleting, with the slot number as argument or with
    // none to delete everything. The local records are not touched here; they are rebuilt when the
    // storage reports "slot_modified".
    if (x->pattrstorage != pbsyms().empty && jpreset_pattrstorage_ensure(x, x->pattrstorage)) {
        if (n > 0)
            tell_storage_long(x, pbsyms().del, n);
        else
            jpreset_tell_storage(x, pbsyms().del, 0, nullptr);
        redraw(x);
        return;
    }
    if (n <= 0) {
        for (long k = 1; k <= x->slots.count; ++k) {
            t_preobj *r = presetslots_get(&x->slots, k);
            // Records are emptied and kept, so the list keeps its length and slot n stays at index
            // n - 1.
            atomarray_clear(r->data);
            r->stored = 0;
        }
    } else {
        t_preobj *r = presetslots_get(&x->slots, static_cast<long>(n));
        if (!r)
            return;
        atomarray_clear(r->data);
        r->stored = 0;
    }
    redraw(x);
}

// Clears slot n, all slots for -1, or the last recalled slot for 0, falling back to slot 1 as
// jpreset_store does.
void jpreset_clear(t_jpreset *x, t_atom_long n)
{
    // Adding 1 before the unsigned comparison lets -1 through as 0, while -2 wraps to a huge
    // number and is refused; at the top, 2048 gives 2049 and passes, and 2049 gives 2050 and does
    // not.
    if (static_cast<t_atom_ulong_>(n + 1) > static_cast<t_atom_ulong_>(kMaxStoreSlot + 1) || x->recalling)
        return;
    if (n == 0) {
        if (x->lastrecalled == 0)
            x->lastrecalled = 1;
        n = x->lastrecalled;
    }
    jpreset_doclear(x, n);
    // A cleared slot must not stay the last recalled one, or a bang would recall an empty slot.
    // After "clear 0" this puts lastrecalled back to 0, even if it was set to 1 just above.
    if (n == -1 || n == x->lastrecalled) {
        x->lastrecalled = 0;
        redraw(x);
    }
}

void jpreset_clearall(t_jpreset *x)
{
    if (x->recalling)
        return;
    jpreset_doclear(x, -1);
    x->lastrecalled = 0;
    redraw(x);
}

// ---- Messages -----------------------------------------------------------------------------

void jpreset_int(t_jpreset *x, t_atom_long n)
{
    // An empty slot is ignored and sends nothing out. The exception is the slot of a shift-click
    // still being stored: jpreset_mouseup keeps storepending set while it sends the number out, so
    // a cord from that outlet back to this box is accepted.
    if (!holds(x, n) && !(x->storepending && n == x->pressed && n > 0))
        return;
    jpreset_execute(x, n);
    // Goes out after the recall, so whatever receives the number finds the objects already in
    // their recalled state.
    outlet_int(x->recallout, n);
}

// The fraction is cut off toward zero: 3.9 recalls slot 3.
void jpreset_float(t_jpreset *x, double f) { jpreset_int(x, static_cast<t_atom_long>(f)); }

// Repeats the last recall without sending the slot number out, unlike "int"; 0 means there is
// nothing to repeat.
void jpreset_bang(t_jpreset *x)
{
    if (x->lastrecalled)
        jpreset_execute(x, x->lastrecalled);
}

// The list's contents are ignored; it acts as a bang.
void jpreset_list(t_jpreset *x, t_symbol *, long, t_atom *) { jpreset_bang(x); }

// Anything but a symbol as first argument, or no argument, resets the file type to the value
// jpreset_defaults gives it.
void jpreset_name(t_jpreset *x, t_symbol *, long ac, t_atom *av)
{
    x->filetype = ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av) : pbsyms().empty;
}

// Converts loaded slots to object form at this point instead of leaving it to the first recall or
// save.
void jpreset_loadbang(t_jpreset *x, t_object *) { jpreset_resolve(x); }

void jpreset_jsave_method(t_jpreset *x, t_dictionary *d) { jpreset_jsave(x, d); }

// Old-format text: the box's place and size, and the old spacing.
t_kiv_err jpreset_stdargs(void *dv, t_symbol *, long ac, t_atom *av)
{
    auto *d = static_cast<t_dictionary *>(dv);
    if (!d)
        return KIV_ERR_GENERIC;
    if (ac > 0 && av)
        dictionary_appendatoms(d, gensym("patching_rect"), ac, av);
    dictionary_appendlong(d, gensym("bubblesize"), 8);
    dictionary_appendlong(d, gensym("margin"), 4);
    dictionary_appendlong(d, gensym("spacing"), 2);
    return KIV_ERR_NONE;
}

void jpreset_assist(t_jpreset *, void *, long kind, long index, char *text)
{
    // Indexed by outlet from the left, which is the reverse of the order in which jpreset_new
    // makes them. A change to the outlets there must be matched here.
    static const char *const outlets[] = {"Connect to Objects to Include in a Preset", "Preset Number When Recalled",
                                          "Connect to Objects to Exclude From a Preset", "Preset Number When Stored"};
    if (!text)
        return;
    if (kind == 1)
        std::snprintf(text, 500, "Store or Recall Presets");
    else if (index >= 0 && index < 4)
        std::snprintf(text, 500, "%s", str_tr(outlets[index]));
}

// ---- The mouse ------------------------------------------------------------------------------

// Grid lines that fit in a side of the box, at least 1. A document may
// give any size: a NaN counts as none, and a count is held well inside a
// long, so that slot numbers (row x columns + column + 1) cannot overflow.
long grid_count(double side, double m, double pitch)
{
    constexpr double kMost = 1 << 30;
    const double n = (side - m) / pitch;
    return n >= 1 ? static_cast<long>(std::min(n, kMost)) : 1;
}

// The pitch is the distance from one slot's edge to the next, slot size plus spacing. Columns and
// rows are at least 1, which slot_at relies on when it clamps to the last one.
struct Grid {
    double pitch, margin;
    long columns, rows;
};

// The grid the drawing and the mouse share, in the box's rectangle for the
// view.
Grid grid_of(t_jpreset *x, t_object *view)
{
    t_rect rect{};
    // Falls back to the rectangle in the patcher when the box has none for this view. Only width
    // and height matter here, not the position.
    if (jbox_get_rect_for_view(obj(x), view, &rect) != 0)
        jbox_get_patching_rect(obj(x), &rect);
    const double pitch = static_cast<double>(x->bubblesize + x->spacing), m = static_cast<double>(x->margin);
    return {pitch, m, grid_count(rect.width, m, pitch), grid_count(rect.height, m, pitch)};
}

// The slot under a box-relative point: every point maps to a slot.
t_atom_long slot_at(t_jpreset *x, t_object *view, t_pt pt)
{
    const Grid grid = grid_of(x, view);
    const double pitch = grid.pitch, m = grid.margin;
    const long columns = grid.columns, rows = grid.rows;
    // Example with 8 columns, pitch 12 and margin 4: the point (30, 20) gives 26 / 12, column 2,
    // and 16 / 12, row 1, so slot 1 x 8 + 2 + 1 = 11.
    double fx = (pt.x - m) / pitch, fy = (pt.y - m) / pitch;
    // Points in the margin or left of it fall to column 0, and points past the right edge to the
    // last column. The limit is applied before the conversion, so a far-off coordinate cannot
    // overflow the long.
    long column = fx > 0 ? static_cast<long>(std::min(fx, static_cast<double>(columns - 1))) : 0;
    long row = fy > 0 ? static_cast<long>(std::min(fy, static_cast<double>(rows - 1))) : 0;
    return row * columns + column + 1;
}

// Shift and option clear the slot, shift alone arms a store that jpreset_mouseup carries out, and
// a plain click recalls at once if the slot holds data.
void jpreset_mousedown(t_jpreset *x, t_object *view, t_pt pt, long modifiers)
{
    t_atom_long n = slot_at(x, view, pt);
    // Drops what an earlier press may have left behind, so that a release cannot store into an old
    // slot.
    x->storepending = 0;
    x->pressed = 0;
    x->modifiers = modifiers;
    // Must be tested before shift alone, which would otherwise take this case as well.
    if ((modifiers & kShift) && (modifiers & kOption)) {
        jpreset_clear(x, n);
        if (x->lastrecalled == n)
            x->lastrecalled = 0;
        redraw(x);
    } else if (modifiers & kShift) {
        x->pressed = n;
        x->storepending = 1;
        redraw(x);
    } else if (holds(x, n)) {
        jpreset_execute(x, n);
        outlet_int(x->recallout, n);
        // For a plain click this only marks the slot as held down until the release; with
        // storepending at 0 nothing is stored then.
        x->pressed = n;
    }
}

void jpreset_mouseup(t_jpreset *x, t_object *, t_pt, long)
{
    x->modifiers = 0;
    if (x->storepending && x->pressed) {
        // Stores into the slot where the button went down, wherever it is released.
        jpreset_store(x, x->pressed);
        outlet_int(x->storeout, x->pressed);
        // Reset after the number has gone out, because jpreset_int consults both fields if that
        // number comes back to this box.
        x->storepending = 0;
        x->pressed = 0;
        redraw(x);
    } else if (x->pressed) {
        x->pressed = 0;
        redraw(x);
    }
}

void jpreset_mousemove(t_jpreset *x, t_object *view, t_pt pt, long modifiers)
{
    t_atom_long n = slot_at(x, view, pt);
    // Redraws only when the slot under the pointer or the modifier keys change, not for every
    // movement inside a slot.
    if (n != x->hovered || modifiers != x->modifiers) {
        x->hovered = n;
        x->modifiers = modifiers;
        redraw(x);
    }
}

void jpreset_mouseleave(t_jpreset *x, t_object *, t_pt, long)
{
    x->modifiers = 0;
    // Slots count from 1, so 0 stands for no slot under the pointer.
    if (x->hovered) {
        x->hovered = 0;
        redraw(x);
    }
}

// ---- The storage link ------------------------------------------------------------------------

t_kiv_err jpreset_pattrstorage_attach(t_jpreset *x, t_symbol *name)
{
    t_object *patcher = nullptr;
    object_obex_lookup(x, pbsyms().P, &patcher);
    t_object *box = patcher ? jpatcher_resolvebox(patcher, name, nullptr) : nullptr;
    if (!box)
        return KIV_ERR_GENERIC;
    // Registers for the box's notifications, which arrive in jpreset_notify;
    // jpreset_pattrstorage_detach is the counterpart.
    object_attach_byptr_register(x, box, pbsyms().box);
    x->storagebox = box;
    x->pattrstorage = name;
    x->storage = jbox_get_object(box);
    if (!x->storage)
        return KIV_ERR_NONE;
    long ac = 0;
    t_atom *av = nullptr;
    // The method answers null for success and fills in the list, which is freed here.
    if (object_method(x->storage, pbsyms().usedslotlist, &ac, &av) == nullptr && av) {
        for (long i = 0; i < ac; ++i) {
            t_atom_long n = atom_getlong(av + i);
            t_preobj *r = n > 0 && n <= kPresetMaxSlot ? presetslots_expand(&x->slots, static_cast<long>(n)) : nullptr;
            // The record only mirrors that the slot is in use, for drawing and for "int"; the
            // slot's data stays with the storage.
            if (r)
                r->stored = 1;
        }
    }
    sysmem_freeptr(av);
    return KIV_ERR_NONE;
}

void jpreset_pattrstorage_detach(t_jpreset *x)
{
    // This early return protects the box's own presets: jpreset_pattrstorage_ensure calls here on
    // each store and recall without a link, and going on would wipe all slots.
    if (x->pattrstorage == pbsyms().empty)
        return;
    if (x->storagebox)
        object_detach_byptr(x, x->storagebox);
    x->storagebox = nullptr;
    x->pattrstorage = pbsyms().empty;
    x->storage = nullptr;
    // A recall in progress keeps the slots and lastrecalled as they are; the link itself is
    // already gone.
    if (x->recalling)
        return;
    // While linked, the stored marks came from the storage, so they go with it.
    for (long k = 1; k <= x->slots.count; ++k) {
        t_preobj *r = presetslots_get(&x->slots, k);
        atomarray_clear(r->data);
        r->stored = 0;
    }
    x->lastrecalled = 0;
    redraw(x);
}

// The deferred change of the link, to the name the setter was given last.
void jpreset_pattrstorage_psto(t_jpreset *x)
{
    // Several changes before the queue runs come down to the last one, since the setter overwrites
    // pendingstorage.
    t_symbol *name = x->pendingstorage ? x->pendingstorage : pbsyms().empty;
    if (name == pbsyms().empty) {
        jpreset_pattrstorage_detach(x);
    } else {
        t_object *patcher = nullptr;
        object_obex_lookup(x, pbsyms().P, &patcher);
        // Without a patcher the name cannot be looked up, so the present link stays. With one, the
        // old link goes first; if the new name is not found, the box ends up unlinked.
        if (patcher) {
            jpreset_pattrstorage_detach(x);
            jpreset_pattrstorage_attach(x, name);
        }
    }
    // Sent whether or not the new link was made, with the attribute object for the listeners to
    // read.
    object_notify(x, pbsyms().attr_modified, object_attr_get(x, pbsyms().pattrstorage));
    redraw(x);
}

// The change waits for the main thread's queue, behind the work queued
// already (the rest of a document being loaded), in an element the box
// owns: a box freed meanwhile takes it out of the queue.
t_kiv_err pattrstorage_set(t_jpreset *x, t_object *, long ac, t_atom *av)
{
    x->pendingstorage = ac > 0 && av && atom_gettype(av) == A_SYM ? atom_getsym(av) : pbsyms().empty;
    if (x->storagechange)
        qelem_set(x->storagechange);
    return KIV_ERR_NONE;
}

t_kiv_err jpreset_notify(t_jpreset *x, t_symbol *s, t_symbol *msg, void *sender, void *data)
{
    // The box's own notifications belong to the general box code, not to the storage link.
    if (sender == x)
        return jbox_notify(&x->box, s, msg, sender, data);
    auto *box = static_cast<t_object *>(sender);
    // The sender may be the storage object itself or the box around it; both count.
    bool fromstorage = x->storage && box && (box == x->storage || jbox_get_object(box) == x->storage);
    if (!fromstorage)
        return KIV_ERR_NONE;
    if (msg == pbsyms().slot_modified && x->pattrstorage != pbsyms().empty) {
        // Kept aside because detaching resets x->pattrstorage. Linking again is how the stored
        // marks are brought up to date; lastrecalled goes back to 0 on the way unless a recall is
        // running.
        t_symbol *name = x->pattrstorage;
        jpreset_pattrstorage_detach(x);
        jpreset_pattrstorage_attach(x, name);
    } else if (msg == pbsyms().free) {
        object_detach_byptr(x, box);
        // The name in x->pattrstorage is kept, so the next jpreset_pattrstorage_ensure tries to
        // link to a box of that name again.
        x->storage = nullptr;
        x->storagebox = nullptr;
    }
    return KIV_ERR_NONE;
}

// ---- Attributes ---------------------------------------------------------------------------------

t_kiv_err bubblesize_set(t_jpreset *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    // At least 2, which keeps the pitch in grid_of above zero for the spacing of 4 that
    // jpreset_defaults sets.
    x->bubblesize = std::max<t_atom_long>(2, atom_getlong(av));
    redraw(x);
    return KIV_ERR_NONE;
}

t_kiv_err preset_data_set(t_jpreset *x, t_object *, long ac, t_atom *av)
{
    bool any = false;
    for (long i = 0; av && i < ac; ++i) {
        // Atoms that are no usable dictionary are skipped and the rest still load.
        auto *d = atom_gettype(av + i) == A_OBJ ? static_cast<t_dictionary *>(atom_getobj(av + i)) : nullptr;
        if (d && !object_isnogood(d) && jpreset_appendfromdictionary(&x->slots, d)) {
            // The loaded records name their objects by box id, and those boxes may not exist yet;
            // jpreset_resolve does the conversion later.
            x->savedpending = 1;
            any = true;
        }
    }
    if (ac > 0)
        redraw(x);
    (void)any;
    return KIV_ERR_NONE;
}

// Reports no values. For "preset_data" this means the slots cannot be read through the attribute;
// jpreset_jsave writes them.
t_kiv_err obsolete_get(t_jpreset *, t_object *, long *ac, t_atom **)
{
    *ac = 0;
    return KIV_ERR_NONE;
}

t_kiv_err obsolete_set(t_jpreset *, t_object *, long, t_atom *) { return KIV_ERR_NONE; }

#define OFF(field) static_cast<long>(offsetof(t_jpreset, field))

using Build = classbuild<t_jpreset>;

constexpr char kColourExtras[] = "save|paint|style rgba|category Color";

void add_attributes(t_kivclass *c)
{
    // "pattrstorage" is not marked "save" because jpreset_jsave writes the name itself, in place
    // of the slot data.
    const attrdecl rows[] = {
        {"embed", "char", ATTRDECL_RW, OFF(embed), 0, nullptr, nullptr,
         "save|style onoff|label Save Preset in Patcher|category Behavior|basic|default 1"},
        {"bubblesize", "long", ATTRDECL_RW, OFF(bubblesize), 0, nullptr, Build::setter<bubblesize_set>(),
         "save|paint|label Slot Size|category Appearance|default 8"},
        {"pattrstorage", "symbol", ATTRDECL_RW, OFF(pattrstorage), 0, nullptr, Build::setter<pattrstorage_set>(),
         "label Pattrstorage"},
        {"preset_data", "atom", 0x200, ATTRDECL_COMPUTED, 0, Build::getter<obsolete_get>(),
         Build::setter<preset_data_set>(), "invisible"},
    };
    for (const attrdecl &row : rows)
        attrdecl_add(c, row);
    struct Colour {
        const char *name, *label, *legacy, *preview;
    };
    const Colour colours[] = {
        {"bgcolor", "Background Color", ".94 .94 .94 1.", "rect_fill"},
        {"textcolor", "Text Color", ".5 .5 .5 1.", "text_number"},
        {"stored1", "Stored Color", ".412 .412 .412 1.", "rect_fill"},
        {"active1", "Active Color", ".79 .83 1. 1.", "rect_fill"},
        {"emptycolor", "Empty Color", ".83 .83 .83 1.", "rect_fill"},
    };
    // Must stay in the order of the colours above: entry i of one goes with entry i of the other.
    const long offsets[] = {OFF(bgcolor), OFF(textcolor), OFF(stored1), OFF(active1), OFF(emptycolor)};
    auto *legacy = hashtab_new(0);
    if (legacy)
        hashtab_flags(legacy, HASHTAB_FLAG_DATA);
    for (size_t i = 0; i < sizeof colours / sizeof colours[0]; ++i) {
        const Colour &k = colours[i];
        // The string lives for one pass of the loop, so attrdecl_add has to be finished with the
        // text when it returns.
        std::string extras = std::string(kColourExtras) + "|label " + k.label + "|legacydefault " + k.legacy + "|preview " +
                             k.preview + "|default " + k.legacy;
        attrdecl_add(c, {k.name, "float64", ATTRDECL_RW, offsets[i], 4, nullptr, nullptr, extras.c_str()});
        if (legacy)
            hashtab_storesym(legacy, gensym(k.name), gensym(k.name));
    }
    // Freed here if the class did not take the table.
    if (legacy && class_extra_store(c, gensym("legacydefaults"), reinterpret_cast<t_object *>(legacy)) != 0)
        object_free(legacy);
    // These names are still accepted: setting one succeeds and changes nothing, reading one gives
    // no values.
    for (const char *name :
         {"active2", "bordercolor", "circlecolor", "clicked1", "clicked2", "margin", "showtrack", "spacing", "stored2"})
        attrdecl_add(c, {name, "atom", ATTRDECL_RW, ATTRDECL_COMPUTED, 0, Build::getter<obsolete_get>(),
                         Build::setter<obsolete_set>(), "invisible|obsolete"});
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 100. 40.");
}

#undef OFF

// ---- Making and freeing ----------------------------------------------------------------------

void jpreset_defaults(t_jpreset *x)
{
    x->embed = 1;
    x->bubblesize = 8;
    x->spacing = 4;
    x->margin = 4;
    x->bgcolor = {.94, .94, .94, 1.};
    x->textcolor = {.5, .5, .5, 1.};
    x->stored1 = {.412, .412, .412, 1.};
    x->active1 = {.79, .83, 1., 1.};
    x->emptycolor = {.83, .83, .83, 1.};
    x->filetype = pbsyms().empty;
    x->pattrstorage = pbsyms().empty;
}

void *jpreset_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d || !s_preset_class)
        return nullptr;
    auto *x = static_cast<t_jpreset *>(object_alloc(s_preset_class));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, kPresetBoxFlags, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    // The box and the object inside it are one and the same here.
    x->box.object = obj(x);
    // Has to exist before the attributes are read below, since pattrstorage_set queues its change
    // in this element.
    x->storagechange = qelem_new_typed<jpreset_pattrstorage_psto>(x);
    // Outlets are made from right to left, so the include outlet, made last, is the leftmost.
    x->storeout = intout(x);
    x->excludeout = outlet_new(x, "preset");
    x->recallout = intout(x);
    x->includeout = outlet_new(x, "preset");
    // Comes before the dictionary is processed, so that values saved in the document replace the
    // defaults.
    jpreset_defaults(x);
    // Slots taken over from an old-format holder still refer to boxes by index, hence the flag
    // that makes jpreset_resolve convert them.
    if (vpreset_adopt(&x->slots))
        x->legacypending = 1;
    jbox_processlegacydefaults(&x->box, d, 0);
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

// The order matters: the queued link change goes first so it cannot run on a dying box, detaching
// walks the slot records and may redraw, so it comes before the slots and the box itself are
// freed.
void jpreset_free(t_jpreset *x)
{
    qelem_free(x->storagechange);
    jpreset_pattrstorage_detach(x);
    presetslots_free(&x->slots);
    jbox_free(&x->box);
}

void jpreset_initclass()
{
    auto b = Build::make<jpreset_new, jpreset_free>("preset");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    c->c_noinlet = 1;
    jbox_initclass(c, JBOX_FLAG_FONTATTR);
    b.addmethod<jpreset_bang>("bang");
    b.addmethod<jpreset_int>("int");
    b.addmethod<jpreset_float>("float");
    b.addmethod<jpreset_list>("list");
    b.addmethod<jpreset_store>("store");
    b.addmethod<jpreset_clear>("clear");
    b.addmethod<jpreset_clearall>("clearall");
    b.addmethod<jpreset_read>("read");
    b.addmethod<jpreset_write>("write");
    b.addmethod<jpreset_name>("name");
    b.addmethod<jpreset_loadbang, A_CANT>("loadbang");
    b.addmethod<jpreset_jsave_method, A_CANT>("jsave");
    b.addmethod<jpreset_stdargs, A_CANT>("stdargs");
    b.addmethod<jpreset_notify, A_CANT>("notify");
    b.addmethod<jpreset_mousedown, A_CANT>("mousedown");
    b.addmethod<jpreset_mouseup, A_CANT>("mouseup");
    b.addmethod<jpreset_mousemove, A_CANT>("mousemove");
    b.addmethod<jpreset_mouseleave, A_CANT>("mouseleave");
    b.addmethod<jpreset_assist, A_CANT>("assist");
    add_attributes(c);
    // Stays null if registration fails; jpreset_new then makes no boxes and preset_of recognises
    // none.
    if (b.registerclass("box") == 0)
        s_preset_class = c;
}

}  // namespace

// Run by the patcher interface library's start-up: the class is built when
// a document or a box first asks for it (once a process: a class outlives
// a host that stops and starts again).
void jpreset_startup()
{
    static constexpr class_deferred_name kPresetNames[] = {{"box", "preset"}};
    static bool deferred = false;
    // Guards the deferred build alone; the file format below is added on each start of the host.
    if (!deferred) {
        deferred = true;
        class_defer_build("preset", kPresetNames, 1, jpreset_initclass);
    }
    // Preset files are JSON under the suffix the save dialog proposes.
    fileformat_add(gensym(".kivpresets"), fileformat_fourcc("JSON"), 0, nullptr, nullptr);
}

// ---- What the drawing reads ----------------------------------------------------------------

namespace {

// Gives the preset behind a box, or null for a null or dead object or one of another class, which
// makes the cast sound for the functions below.
t_jpreset *preset_of(t_object *box)
{
    return s_preset_class && box && !object_isnogood(box) && object_class(box) == s_preset_class
               ? reinterpret_cast<t_jpreset *>(box)
               : nullptr;
}

}  // namespace

t_kiv_err jpreset_getdrawstate(t_object *box, t_object *view, t_jpreset_drawstate *state)
{
    t_jpreset *x = preset_of(box);
    if (!x || !state)
        return KIV_ERR_GENERIC;
    // The same calculation slot_at uses, so a slot is drawn where a click finds it.
    const Grid grid = grid_of(x, view);
    state->columns = grid.columns;
    state->rows = grid.rows;
    state->side = static_cast<double>(x->bubblesize);
    state->spacing = static_cast<double>(x->spacing);
    state->margin = grid.margin;
    state->lastrecalled = x->lastrecalled;
    state->pressed = x->pressed;
    state->hovered = x->hovered;
    state->modifiers = x->modifiers;
    state->storepending = x->storepending;
    return KIV_ERR_NONE;
}

long jpreset_slotholds(t_object *box, t_atom_long n)
{
    t_jpreset *x = preset_of(box);
    return x && holds(x, n) ? 1 : 0;
}

t_symbol *jpreset_slotname(t_object *box, t_atom_long n)
{
    t_jpreset *x = preset_of(box);
    // Asking for a name may itself make the link, and so mark slots as stored.
    if (!x || !jpreset_pattrstorage_ensure(x, x->pattrstorage) || object_isnogood(x->storage))
        return nullptr;
    auto *name = static_cast<t_symbol *>(
        object_method(x->storage, gensym("slotname_get"), reinterpret_cast<void *>(static_cast<t_ptr_int>(n))));
    // A blank name counts as no name.
    return name && name->s_name[0] ? name : nullptr;
}

// ---- Shared with the box's files ------------------------------------------------------------

t_object *jpreset_patcher(t_jpreset *x)
{
    t_object *p = x->box.patcher;
    return p && !object_isnogood(p) ? p : nullptr;
}

// Brings loaded slots to object form, once: the flag is reset, so later calls cost nothing. Called
// before a recall and a save and on "loadbang", when ids and indexes have to be matched to the
// patcher's boxes.
void jpreset_resolve(t_jpreset *x)
{
    t_object *patcher = jpreset_patcher(x);
    if (x->legacypending) {
        for (long k = 1; k <= x->slots.count; ++k)
            jpreset_convert_cb(presetslots_get(&x->slots, k), patcher);
        x->legacypending = 0;
    } else if (x->savedpending) {
        for (long k = 1; k <= x->slots.count; ++k) {
            t_preobj *r = presetslots_get(&x->slots, k);
            // Slots without data hold no references to convert.
            if (r->stored)
                jpreset_fromsaveformat(patcher, r->data);
        }
        x->savedpending = 0;
    }
}

// True when a storage object is linked under this name, linking now if need be. Calling it can
// change the slots: a different name detaches the old link, which clears them, and a new link
// marks the storage's slots as stored.
bool jpreset_pattrstorage_ensure(t_jpreset *x, t_symbol *name)
{
    if (!name || name == pbsyms().empty) {
        jpreset_pattrstorage_detach(x);
        return false;
    }
    if (name != x->pattrstorage)
        jpreset_pattrstorage_detach(x);
    if (x->storage)
        return true;
    // Both tests are needed, because attaching succeeds for a box that has no object.
    return jpreset_pattrstorage_attach(x, name) == KIV_ERR_NONE && x->storage;
}

void jpreset_tell_storage(t_jpreset *x, t_symbol *msg, long ac, t_atom *av)
{
    // Without a usable storage object the message is dropped silently, and the method's result is
    // ignored either way.
    if (x->storage && !object_isnogood(x->storage))
        object_method_typed(x->storage, msg, ac, av, nullptr);
}

void jpreset_jsave(t_jpreset *x, t_dictionary *d)
{
    if (!d)
        return;
    // The saved form is made from object atoms, so slots still waiting for conversion must be
    // resolved first.
    jpreset_resolve(x);
    // A linked box saves the storage's name and no slot data, since the presets themselves live in
    // the storage.
    if (x->pattrstorage != pbsyms().empty) {
        dictionary_appendsym(d, pbsyms().pattrstorage, x->pattrstorage);
        return;
    }
    // A writeslot of 0 saves every slot that holds data, another value just that slot. With
    // nothing stored, the key is left out of the dictionary.
    if (t_atomarray *data = jpreset_datafor(jpreset_patcher(x), &x->slots, static_cast<long>(x->writeslot)))
        dictionary_appendobject(d, gensym("preset_data"), reinterpret_cast<t_object *>(data));
}
