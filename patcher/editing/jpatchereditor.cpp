// The patcher's editing-side messages and attributes, added to the patcher
// class by a class-registration hook: transforms to a bpatcher and to an
// embedded subpatcher, toolbar changes, "dirty" and "toolbarid", the
// dependency messages, progress, the context menu, "objectname",
// "selectbox", the legacy "window" message, box groups, selection, hit
// testing and the box span; the partner host's colour links; and a new
// default patcher. Main thread only.
#include <cstring>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/interfaces.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/boxspan.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/sysmem.h"
#include "kiv/hittest.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatchereditor.h"
#include "kiv/outlet.h"
#include "kiv/parameter.h"
#include "kiv/qelem.h"
#include "kiv/jpatcherservices.h"
#include "kiv/strutil.h"
#include "kiv/subclass.h"
#include "kiv/textfield.h"
#include "patcher/attrdecl.h"
#include "patcher/documents/templates.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/editing/jpatchereditor_internal.h"
#include "patcher/editing/undomanager.h"
#include "patcher/jpatcher_internal.h"
#include "plugins/classhooks.h"

namespace {

using Build = classbuild<t_jpatcher>;

t_symbol *sym(const char *text) { return gensym(text); }

bool is_empty(t_symbol *s) { return !s || !s->s_name[0]; }

// Returns null when there is no view list, the list is empty or its first entry is no longer a
// good object. Several messages below branch on this to choose between acting on a view and doing
// without one.
t_object *first_view(t_jpatcher *p)
{
    auto *v = static_cast<t_object *>(p->viewlist ? linklist_getindex(p->viewlist, 0) : nullptr);
    return v && !object_isnogood(v) ? v : nullptr;
}

// ---- Transforms ------------------------------------------------------------------------------

// The text of the containing box, parsed; empty without a box.
void box_atoms(t_jpatcher *p, long *ac, t_atom **av)
{
    *ac = 0;
    *av = nullptr;
    t_object *tf = p->box ? jbox_get_textfield(p->box) : nullptr;
    const char *text = tf ? textfield_getptr(reinterpret_cast<t_textfield *>(tf)) : nullptr;
    if (text && *text)
        atom_setparse(ac, av, text);
}

std::string box_text(t_jpatcher *p)
{
    // Copies the text out of the field, so the result does not depend on the text field's
    // lifetime. A patcher without a box, such as one in its own window, gives an empty string.
    t_object *tf = p->box ? jbox_get_textfield(p->box) : nullptr;
    const char *text = tf ? textfield_getptr(reinterpret_cast<t_textfield *>(tf)) : nullptr;
    return text ? text : "";
}

// Serialises the patcher into a scratch dictionary and moves the nested "patcher" dictionary over
// to d. On failure d is simply left without a "patcher" entry.
void add_own_form(t_jpatcher *p, t_dictionary *d)
{
    t_dictionary *own = dictionary_new();
    if (!own)
        return;
    patcher_appendtodictionary(p, own);
    t_object *inner = nullptr;
    if (dictionary_getdictionary(own, sym("patcher"), &inner) == 0 && inner) {
        // The nested dictionary must leave the scratch one before that is freed below, or d would
        // hold a freed object. From here until the append succeeds nobody owns it, hence the free
        // on failure.
        dictionary_chuckentry(own, sym("patcher"));
        if (dictionary_appenddictionary(d, sym("patcher"), inner) != 0)
            object_free(inner);
    }
    object_free(own);
}

// Builds the description of a bpatcher that replaces this patcher's box. A patcher with a file is
// referred to by name; one without a file has no name to load from, so its content is embedded.
// *out is null when no dictionary could be made.
void jpatcher_transform_tobpatcher(t_jpatcher *p, void *, t_dictionary **out)
{
    if (!out)
        return;
    *out = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    box_atoms(p, &ac, &av);
    t_dictionary *d = nullptr;
    if (p->path) {
        std::string text = "@kivclass bpatcher @name \"" + std::string(is_empty(p->name) ? "" : p->name->s_name) + "\"";
        // The text goes in as an argument and not as the format, so a percent sign in the
        // patcher's name is not taken for a conversion.
        d = dictionary_sprintf("%s", text.c_str());
    } else {
        d = dictionary_sprintf("@kivclass bpatcher @embed 1");
        if (d)
            add_own_form(p, d);
    }
    // The first atom is the object's name and the rest are its arguments: a box reading "myabs 10
    // 20" parses to three atoms, and "args" becomes 10 20. With one atom or none, no "args" entry
    // is written.
    if (d && ac > 1)
        dictionary_appendatoms(d, sym("args"), ac - 1, av + 1);
    sysmem_freeptr(av);
    *out = d;
}

// Describes an object box with the patcher's content embedded. The old box text is kept whole
// behind the word "patcher", so "myabs 10" becomes "patcher myabs 10", with the former object name
// now standing as the subpatcher's name.
void jpatcher_transform_tosubpatcher(t_jpatcher *p, void *, t_dictionary **out)
{
    if (!out)
        return;
    *out = nullptr;
    t_dictionary *d = dictionary_new();
    if (!d)
        return;
    dictionary_appendsym(d, sym("kivclass"), sym("newobj"));
    dictionary_appendstring(d, sym("text"), ("patcher " + box_text(p)).c_str());
    add_own_form(p, d);
    *out = d;
}

// A patcher without a path is already embedded, so the transform is offered just for those loaded
// from a file.
void jpatcher_transform_tosubpatcher_enable(t_jpatcher *p, char *out)
{
    if (out)
        *out = p->path ? 1 : 0;
}

// ---- Toolbar changes and attributes -----------------------------------------------------------

void excludetoolbaritem_message(t_jpatcher *p, t_symbol *item) { jpatcher_excludetoolbaritem(p, item); }
void includetoolbaritem_message(t_jpatcher *p, t_symbol *item) { jpatcher_includetoolbaritem(p, item); }

// Visitor for jpatcher_walk; arg points to a long that the caller has set to 0. Something that is
// not a patcher, or has no valid controller, leaves it alone.
long dirty_walk(t_object *patcher, void *arg)
{
    t_jpatcher *sp = jpatcher_if(patcher);
    auto *c = sp ? jpatcher_controller(sp) : nullptr;
    // The test is for difference, not for a greater number: saved at 12, a top of 15 or of 9 both
    // count as dirty, and a top of 12 again counts as unchanged.
    if (c && controller_is(c) && jpatchercontroller_topserialnumber(c) != sp->savedserialnumber) {
        *static_cast<long *>(arg) = 1;
        return 1;
    }
    return 0;
}

t_kiv_err jpatcher_attrgetdirty(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    // The answer atom may be written only after this call succeeds; on an error the code is passed
    // on and *av is not touched.
    t_kiv_err err = attrdecl_answer(ac, av, 1);
    if (err == KIV_ERR_NONE)
        atom_setlong(*av, jpatcher_attrgetdirty_value(p));
    return err;
}

// The state is derived from serial numbers, so a written value is accepted without error and
// dropped. Setting 0 does not make a changed patcher count as saved.
t_kiv_err jpatcher_attrsetdirty(t_jpatcher *, t_object *, long, t_atom *) { return KIV_ERR_NONE; }

t_kiv_err jpatcher_attrsettoolbarid(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    t_symbol *id = atom_getsym(av);
    // Symbols are unique per text, so comparing pointers is enough. Setting the same id again
    // sends no notification.
    if (id == p->toolbarid)
        return KIV_ERR_NONE;
    p->toolbarid = id;
    // A toolbar definition whose first flag bit is clear shows no status
    // bar of its own choosing.
    bool plain = is_empty(id);
    if (!plain) {
        t_object *def = nullptr;
        // Starts at 1 so that a toolbar id with no definition attached to the patcher leaves the
        // status bar as it is. With a definition, flags of 3 keep it too, while flags of 2 make
        // the toolbar plain.
        t_atom_long flags = 1;
        if (object_obex_lookup(p, sym("##toolbardefinition##"), &def) == 0 && def)
            flags = object_attr_getlong(def, sym("flags"));
        plain = (flags & 1) == 0;
    }
    // Just the value 2 is taken back; a status bar set to 0 or 1 keeps its setting whatever the
    // toolbar.
    if (plain && p->statusbarvisible == 2)
        p->statusbarvisible = 0;
    jpatcher_patchernotify(jpatcher_obj(p), sym("toolbarid"));
    return KIV_ERR_NONE;
}

long buildtohandle_message(t_jpatcher *) { return 0; }

void resolveconflicts_message(t_jpatcher *p)
{
    // The window is found through the object stored on the patcher under the message's own name.
    // If none has been stored, the message does nothing.
    t_object *window = nullptr;
    if (object_obex_lookup(p, sym("resolveconflicts"), &window) == 0 && window)
        object_method(window, sym("vis"));
}

// Sends one message with two untyped pointer arguments to the patcher's views, skipping dead
// entries. Callers with a single argument pass null for the second.
void each_view(t_jpatcher *p, t_symbol *msg, void *a, void *b)
{
    patcher_each<t_object>(p->viewlist, [&](t_object *v) {
        if (v && !object_isnogood(v))
            object_method(v, msg, a, b);
    });
}

void startprogress_message(t_jpatcher *p, void *a, void *b) { each_view(p, sym("startprogress"), a, b); }
void stopprogress_message(t_jpatcher *p, void *a) { each_view(p, sym("stopprogress"), a, nullptr); }
void setundoredopos_message(t_jpatcher *, double) {}

// ---- The context menu -------------------------------------------------------------------------

bool is_instance(t_jpatcher *p) { return p->abstraction && !p->editedabstraction; }

// Both conditions are needed: the box must be of a kind that can show the patcher's view, and its
// "viewvisibility" must be on. The context menu uses this to offer its two copying and viewing
// items.
bool shows_view(t_jpatcher *p)
{
    return p->box && interface_jboxview_can_display_containingview(reinterpret_cast<struct _jbox *>(p->box)) &&
           object_attr_getlong(p->box, sym("viewvisibility")) != 0;
}

std::string bare_name(t_jpatcher *p)
{
    std::string name = is_empty(p->name) ? "" : p->name->s_name;
    // Turns "[foo]" into "foo" and "[]" into an empty string. The size test comes first because
    // front and back must not be called on an empty string.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    return name;
}

}  // namespace

// A new untitled patcher holding a copy of the patcher's content.
void jpatcher_newwithcontents(t_jpatcher *p)
{
    t_object *fresh = jpatcher_newdefault();
    if (!fresh)
        return;
    t_dictionary *d = dictionary_new();
    if (!d)
        return;
    // The content is written under a "patcher" key, so it is the nested dictionary, not d itself,
    // that gets pasted.
    patcher_appendtodictionary(p, d);
    t_object *inner = nullptr;
    if (dictionary_getdictionary(d, sym("patcher"), &inner) == 0 && inner)
        jpatchercontroller_pastefromdictionary(
            reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(fresh)),
            reinterpret_cast<t_dictionary *>(inner), 0);
    // The nested dictionary still belongs to d and goes with it, so this must come after the
    // paste. Compare add_own_form, which takes the nested one out first.
    object_free(d);
}

// A new window onto the patcher (when views can be made).
void jpatcher_newview(t_jpatcher *p)
{
    if (!class_findbyname(sym("nobox"), sym("patcherview")))
        return;
    t_atom a;
    atom_setobj(&a, p);
    if (auto *view = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("patcherview"), 1, &a)))
        object_method(view, sym("vis"));
}

namespace {

// Works in two phases selected by *id. Called with 0 it fills in the item titles and sets *id to
// how many there are, leaving 0 when it has nothing to offer. Called with another number it
// carries out that item. Both phases must make the same case distinction in the same order, or a
// title would trigger the wrong action.
void jpatcher_contextmenu(t_jpatcher *p, long *id, t_symbol **first, t_symbol **second)
{
    if (!id || !p->box)
        return;
    if (*id == 0) {
        if (is_instance(p)) {
            if (first)
                *first = sym(("Open Original \"" + bare_name(p) + "\"").c_str());
            *id = 1;
        } else if (shows_view(p)) {
            // Longer titles are cut to fit these buffers, terminator included, before they become
            // symbols.
            char one[1024], two[1024];
            const char *name = is_empty(p->name) ? "" : p->name->s_name;
            snprintf_zero(one, sizeof one, "New Patcher With Contents of %s", name);
            snprintf_zero(two, sizeof two, "New View of %s", name);
            if (first)
                *first = sym(one);
            if (second)
                *second = sym(two);
            *id = 2;
        }
        return;
    }
    // An instance offers a single item, so whatever nonzero number arrives opens the original.
    if (is_instance(p)) {
        jpatcher_openoriginal(jpatcher_obj(p));
        return;
    }
    if (!shows_view(p))
        return;
    if (*id == 1)
        jpatcher_newwithcontents(p);
    else if (*id == 2)
        jpatcher_newview(p);
}

// ---- Names, selection, the window message -----------------------------------------------------

void objectname_message(t_jpatcher *, t_symbol *, long ac, t_atom *av)
{
    // The target is the program-wide newest box, not one looked up in this patcher. The message
    // therefore has to come directly after the box it names has been made.
    t_object *box = g_kiv_newest_box;
    if (ac < 1 || !box || object_isnogood(box) || atom_gettype(av) != A_SYM)
        return;
    object_attr_setsym(box, sym("varname"), atom_getsym(av));
}

// Keeps a cloned message on the patcher's pending list, which is made on first use. The clone lets
// the caller's atoms go away. Once appended, the invocation is the list's; if appending fails it
// is freed here.
void record_pending(t_jpatcher *p, t_symbol *msg, long ac, const t_atom *av)
{
    if (!p->pendingwindow && (p->pendingwindow = linklist_new()) == nullptr)
        return;
    if (t_invocation *inv = invocation_new_cloned(jpatcher_obj(p), msg, ac, av))
        if (linklist_append(p->pendingwindow, inv) < 0)
            object_free(inv);
}

void selectbox_message(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    t_object *box = ac > 0 ? jpatcher_resolve_boxatom(p, av) : nullptr;
    if (!box)
        return;
    // With a view the box goes into editing at once and the text region is set afterwards, since
    // that second message concerns the box being edited. Without one the request is queued.
    if (t_object *view = first_view(p)) {
        object_method(view, sym("begineditbox"), box);
        object_method(view, sym("seteditboxhighlightedregion"), reinterpret_cast<void *>(0),
                      reinterpret_cast<void *>(-1));
        return;
    }
    // The box's id names it when the view comes, even if the box was
    // replaced meanwhile.
    t_atom name;
    atom_setsym(&name, jbox_of(box)->id ? jbox_of(box)->id : sym(""));
    record_pending(p, sym("selectbox"), 1, &name);
}

// The legacy number of a font name in the old font table, -100 when none.
long legacy_number(t_symbol *name)
{
    // Numbers 0 to 255 are tried in turn and the first match wins. Names compare as symbol
    // pointers, so spelling and case must match exactly.
    for (long n = 0; n < 256; ++n)
        if (patcher_oldfontname(n) == name)
            return n;
    return -100;
}

// Expects "setfont", a font name and optionally a size. It changes an existing legacy font record
// and never creates one, so without that record the message has no effect.
void window_setfont(t_jpatcher *p, long ac, t_atom *av)
{
    if (ac < 2 || atom_gettype(av + 1) != A_SYM || !p->legacyfont)
        return;
    t_symbol *name = atom_getsym(av + 1);
    long number = -100;
    // "Sans Serif" stands for the patcher's own font when it has one, and is otherwise used
    // literally. This name skips the font map.
    if (name == sym("Sans Serif")) {
        name = p->fontname ? p->fontname : name;
        number = legacy_number(name);
    } else {
        bool mapped = false;
        t_symbol *to = patcher_fontmap(name, &mapped);
        // A mapped name is marked -200. An unmapped one is looked up by its original name, which
        // is why this precedes the assignment of the new name. Results lie between -200 and 255,
        // so the later narrowing to 16 bits loses nothing.
        number = mapped ? -200 : legacy_number(name);
        name = to;
    }
    p->legacyfont->name = name;
    p->legacyfont->number = static_cast<int16_t>(number);
    // A missing or non-numeric size leaves the previous size in place.
    if (ac > 2 && (atom_gettype(av + 2) == A_LONG || atom_gettype(av + 2) == A_FLOAT))
        p->legacyfont->size = atom_getfloat(av + 2);
}

void window_getsize(t_jpatcher *p)
{
    void *out = thispatcher_getoutlet1();
    if (!out)
        return;
    t_atom rect[5];
    atom_setsym(rect, sym("size"));
    // Sends corners, not width and height: a default rectangle at 100, 50 of 400 by 300 goes out
    // as "window size 100 50 500 350". The right and bottom edges are summed before truncation, so
    // x 10.5 with width 20.5 gives 31, not 30.
    atom_setlong(rect + 1, static_cast<t_atom_long>(p->defrect.x));
    atom_setlong(rect + 2, static_cast<t_atom_long>(p->defrect.y));
    atom_setlong(rect + 3, static_cast<t_atom_long>(p->defrect.x + p->defrect.width));
    atom_setlong(rect + 4, static_cast<t_atom_long>(p->defrect.y + p->defrect.height));
    outlet_anything(out, sym("window"), 5, rect);
}

// Tries its cases in a fixed order. "linecount" and "setfont" change the patcher itself and are
// never forwarded or queued. The rest goes to the first view if there is one; otherwise "getsize"
// may be answered directly, and what remains is queued.
void window_message(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return;
    t_symbol *what = atom_getsym(av);
    if (what == sym("linecount")) {
        if (ac > 1 && atom_gettype(av + 1) == A_LONG)
            p->linecount = atom_getlong(av + 1);
        return;
    }
    if (what == sym("setfont")) {
        window_setfont(p, ac, av);
        return;
    }
    if (t_object *view = first_view(p)) {
        // Both flags are raised just while the view handles "exec", and just when that view is
        // visible. The second flag's former value is saved first and put back; the first always
        // ends at 0.
        bool exec = what == sym("exec") && object_attr_getlong(view, sym("visible"));
        char second = p->windowmessage[1];
        if (exec)
            p->windowmessage[0] = p->windowmessage[1] = 1;
        // The count is passed as a short, so it is capped at 32767 to keep a very long list from
        // turning into a negative count.
        typedmess(view, sym("window"), static_cast<short>(ac > 32767 ? 32767 : ac), av);
        if (exec) {
            p->windowmessage[0] = 0;
            p->windowmessage[1] = second;
        }
        return;
    }
    // Without a view the default rectangle can answer, but only if there is an outlet to answer
    // through. Otherwise "getsize" is queued like the other messages.
    if (what == sym("getsize") && thispatcher_getoutlet1()) {
        window_getsize(p);
        return;
    }
    record_pending(p, sym("window"), ac, av);
    // In an imported patcher "nogrow" anywhere in the message hides both bars at once, even though
    // the message itself has only been queued.
    if (p->imported)
        for (long i = 0; i < ac; ++i)
            if (atom_gettype(av + i) == A_SYM && atom_getsym(av + i) == sym("nogrow"))
                p->statusbarvisible = p->toolbarvisible = 0;
}

// Without a view the request is dropped, unlike "window" and "selectbox", which are kept for
// later.
void newboxgroup_message(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    if (t_object *view = first_view(p))
        typedmess(view, sym("newboxgroup"), static_cast<short>(ac > 32767 ? 32767 : ac), av);
}

// The frontmost window is the window layer's to tell: a registered window
// class answers "frontview" with the view of the active frontmost window.
// Without one no window is frontmost and nothing is selected.
void doselect(t_jpatcher *p, t_symbol *, long, t_atom *)
{
    // This runs deferred, so the patcher may have begun to be freed between the message and this
    // call.
    if (p->freed)
        return;
    t_kivclass *windows = class_findbyname(sym("nobox"), sym("jwind"));
    method front = windows ? class_method(windows, sym("frontview")) : nullptr;
    // The registered method is called with no arguments and must return the view or null; a
    // "frontview" with another signature would break this call.
    auto *view = front ? reinterpret_cast<t_object *(*)()>(reinterpret_cast<void (*)()>(front))() : nullptr;
    // Selection goes ahead just when the frontmost view shows this very patcher, so a message to a
    // patcher in the background does nothing.
    if (view && !object_isnogood(view) && jpatcher_if(patcherview_get_patcher(view)) == p)
        object_method(view, sym("select"));
}

// Deferred, so the frontmost window is looked up when doselect runs and not when the message
// arrives.
void select_message(t_jpatcher *p) { defer_low(p, patcher_fn(doselect), nullptr, 0, nullptr); }

t_kiv_err hittest_message(t_jpatcher *p, t_object *view, unsigned *code, t_object **box, long *index, double *xy)
{
    // xy points to two doubles, x and then y; a null pointer is taken as the point 0, 0.
    return jpatcher_hittest(jpatcher_obj(p), view, code, box, index, xy ? xy[0] : 0, xy ? xy[1] : 0);
}

t_kiv_err boxspan_message(t_jpatcher *p, t_object *view, long count, t_atom *boxes, t_rect *rect)
{
    return jpatcher_boxspan(jpatcher_obj(p), view, count, boxes, rect);
}

// ---- The hooks -----------------------------------------------------------------------------------

void jpatcher_register_editor(t_kivclass *c)
{
    Build b(c);
    class_addtransform(c, Build::entry<jpatcher_transform_tobpatcher, A_CANT>().fn, "transform_tobpatcher", nullptr,
                       "Patcher to Bpatcher", nullptr);
    // The enabling method is given by name as a string. It must be spelt exactly as in the
    // addmethod call below, or the two no longer belong together.
    class_addtransform(c, Build::entry<jpatcher_transform_tosubpatcher, A_CANT>().fn, "transform_tosubpatcher",
                       "transfprm_subpatcher_enable", "Abstraction to Embedded Subpatcher", nullptr);
    b.addmethod<jpatcher_transform_tosubpatcher_enable, A_CANT>("transfprm_subpatcher_enable");
    b.addmethod<excludetoolbaritem_message, A_CANT>("excludetoolbaritem");
    b.addmethod<includetoolbaritem_message, A_CANT>("includetoolbaritem");
    attrdecl_add(c, attrdecl{"dirty", "char", ATTRDECL_RW, ATTRDECL_COMPUTED, 0, Build::getter<jpatcher_attrgetdirty>(),
                             Build::setter<jpatcher_attrsetdirty>(), "invisible"});
    // Reads come straight from the field at this offset, while writes go through the setter, which
    // also adjusts the status bar and notifies. Code that assigns the field directly skips both.
    attrdecl_add(c, attrdecl{"toolbarid", "symbol", ATTRDECL_RW, static_cast<long>(offsetof(t_jpatcher, toolbarid)), 0,
                             nullptr, Build::setter<jpatcher_attrsettoolbarid>(),
                             "label Toolbar ID|category View|invisible"});
    b.addmethod<buildtohandle_message, A_CANT>("buildtohandle");
    jpatcher_class_adddependencies(c);
    b.addmethod<resolveconflicts_message>("resolveconflicts");
    b.addmethod<startprogress_message, A_CANT>("startprogress");
    b.addmethod<stopprogress_message, A_CANT>("stopprogress");
    b.addmethod<setundoredopos_message>("setundoredopos");
    b.addmethod<jpatcher_contextmenu, A_CANT>("contextmenu");
    b.addmethod<objectname_message>("objectname");
    b.addmethod<selectbox_message>("selectbox");
    b.addmethod<window_message>("window");
    b.addmethod<newboxgroup_message>("newboxgroup");
    b.addmethod<select_message>("select");
    b.addmethod<hittest_message, A_CANT>("hittest");
    b.addmethod<boxspan_message, A_CANT>("boxspan");
}

// The partner host's default colours stand behind the patcher's own. The
// link is made as the partner colour registration makes it, without its
// notice to outside developers: the patcher class is the program's own.
void jpatcher_register_kfv_colorlink(t_kivclass *c)
{
    // Pairs of a patcher colour attribute and the host colour that backs it. Two attributes may
    // share one host colour, as the two iocolor entries do.
    const char *links[][2] = {{"default_plcolor", "control_fg"},
                              {"locked_iocolor", "contrast_frame"},
                              {"unlocked_iocolor", "contrast_frame"}};
    for (auto &link : links) {
        // A colour attribute must already be on the class when this hook runs; one that is not
        // there is passed over silently and gets no link.
        if (!class_attr_get(c, sym(link[0])))
            continue;
        t_atom colour;
        atom_setsym(&colour, sym(link[1]));
        class_attr_attr_setvalueof(c, sym(link[0]), sym("dynamiccolor_default"), 1, &colour);
    }
}

// The comma expression runs both registrations while static objects are initialised and then
// yields true. The constant exists for that side effect alone.
[[maybe_unused]] const bool s_editor_hooks =
    (register_class_registration_hook("jpatcher", KIV_CLASSHOOK_JPATCHER_EDITOR, jpatcher_register_editor),
     register_class_registration_hook("jpatcher", KIV_CLASSHOOK_JPATCHER_COLORLINK, jpatcher_register_kfv_colorlink), true);

}  // namespace

long jpatcher_attrgetdirty_value(t_jpatcher *p)
{
    // A patcher that cannot be saved, or that belongs to a collective, is reported as unchanged
    // without looking at its serial numbers.
    if (!p || !p->cansave || p->collective)
        return 0;
    long dirty = 0;
    jpatcher_walk(p, dirty_walk, &dirty);
    return dirty;
}

extern "C" t_object *jpatcher_newdefault(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // A default template is tried when one is named. If loading it fails, control falls through to
    // the blank patcher below, so a bad template does not prevent a new patcher.
    if (!is_empty(templates_getdefaultname(sym("box"))))
        if (t_object *p = templates_loaddefault(sym("box")))
            return p;
    auto *p = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("jpatcher"), 0, nullptr));
    if (!p)
        return nullptr;
    // The blank patcher gets its name and is unlocked before "vis" shows it, and "loadbang"
    // follows last. A patcher from a template returned above and takes none of these steps here.
    object_attr_setsym(p, sym("name"), patcher_next_untitled());
    object_attr_setlong(p, sym("locked"), 0);
    typedmess(p, sym("vis"), 0, nullptr);
    typedmess(p, sym("loadbang"), 0, nullptr);
    return p;
}
