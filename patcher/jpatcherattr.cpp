// The attributes of the patcher class: the table in its fixed order, and
// the accessors that do more than read or write a field.
//
// "locked", "presentation", "zoomfactor" and "rect" are view state: while
// the patcher has views their accessors go to the views, and the patcher's
// own fields hold the state only while it has none.
#include <cstring>
#include <type_traits>

#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jboxgeom.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "patcher/attrdecl.h"
#include "patcher/cordcolour.h"
#include "patcher/jpatcher_internal.h"

namespace {

using Build = classbuild<t_jpatcher>;

// The placeholder-box colour, one for the whole program (main thread).
struct PatcherAttrState {
    // The starting colour repeats the defaultname text of the "boguscolor" row in add_middle, 0.73
    // 0.62 0.52 0.35, so a change to one needs the same change in the other.
    t_jrgba boguscolor{0.73, 0.62, 0.52, 0.35};
};

// boguscolor_get and boguscolor_set ignore the patcher's own fields and use this one value, so a
// colour set through one patcher is what every patcher answers afterwards.
PatcherAttrState s_patcherattr;

// Callers take a null result to mean that the patcher has no views, and then fall back on the
// patcher's own field.
t_object *first_view(t_jpatcher *p) { return static_cast<t_object *>(linklist_getindex(p->viewlist, 0)); }

// The word sent need not be the name of the attribute that changed: several setters send "redraw",
// gridsize_set sends "snaptogrid" and editing_bgcolor_set sends "bgcolor". Whatever listens has to
// match the word, not the attribute.
void notify(t_jpatcher *p, const char *what) { jpatcher_patchernotify(jpatcher_obj(p), gensym(what)); }

// Room for the answer has to be obtained from attrdecl_answer before the atom is written. If that
// fails, *av is not written here and the error goes straight back as the getter's result.
t_kiv_err answer_long(long *ac, t_atom **av, t_atom_long v)
{
    t_kiv_err err = attrdecl_answer(ac, av, 1);
    if (err == 0)
        atom_setlong(*av, v);
    return err;
}

// A null symbol is answered as the empty symbol, so whoever reads the atom can use its text
// without testing for null first.
t_kiv_err answer_sym(long *ac, t_atom **av, t_symbol *v)
{
    t_kiv_err err = attrdecl_answer(ac, av, 1);
    if (err == 0)
        atom_setsym(*av, v ? v : gensym(""));
    return err;
}

// A null object still makes an answer of one atom. The firstobject of an empty patcher is
// therefore one atom holding null, not an answer of zero atoms as parentclass_get gives for a
// missing parent.
t_kiv_err answer_obj(long *ac, t_atom **av, void *v)
{
    t_kiv_err err = attrdecl_answer(ac, av, 1);
    if (err == 0)
        atom_setobj(*av, v);
    return err;
}

// Asks for n atoms at once and then fills them in order. zoomfactor_get uses it with n = 1 and
// rect_get with n = 4.
t_kiv_err answer_doubles(long *ac, t_atom **av, const double *v, long n)
{
    t_kiv_err err = attrdecl_answer(ac, av, n);
    if (err == 0)
        for (long i = 0; i < n; ++i)
            atom_setfloat(*av + i, v[i]);
    return err;
}

// ---- View state ------------------------------------------------------------------

// Passes the value to every view, or stores it in the field without views.
template <typename V, typename Store>
void set_view_state(t_jpatcher *p, const char *name, V value, Store store)
{
    // The two branches exclude each other. With two views open, a zoom of 1.5 is sent to both
    // views and p->zoomfactor keeps its old number; with none open, only the field changes. Code
    // that reads the field directly while views exist can therefore get an outdated value.
    if (linklist_getsize(p->viewlist) <= 0) {
        store(value);
        return;
    }
    // The type of the value picks the call at compile time: zoomfactor passes a double and takes
    // the float call, while locked and presentation pass a t_atom_long and take the long call. The
    // view is addressed by attribute name, so it has to know the attribute under the same name as
    // the patcher.
    patcher_each<t_object>(p->viewlist, [&](t_object *view) {
        if constexpr (std::is_floating_point_v<V>)
            object_attr_setfloat(view, gensym(name), value);
        else
            object_attr_setlong(view, gensym(name), value);
    });
}

// Shares jpatcher_getlocked with direct callers, so the attribute and the function cannot disagree
// about whether the patcher is locked.
t_kiv_err locked_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    return answer_long(ac, av, jpatcher_getlocked(p));
}

// A refused unlock returns KIV_ERR_NONE and changes nothing, so a caller that must know the
// outcome has to read the attribute back. Only a missing argument is an error.
t_kiv_err locked_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    // Nothing unlocks a patcher whose editing is forbidden, nor any patcher
    // of the no-editing runtime.
    if (patcher_runtime_mode())
        return KIV_ERR_NONE;
    // Any nonzero number becomes 1, so 5 locks just as 1 does, and the views and the one-byte
    // field receive nothing but 0 or 1.
    t_atom_long v = atom_getlong(av) ? 1 : 0;
    // Only the change to unlocked is tested. Locking a patcher whose editing is forbidden still
    // goes through.
    if (!v && jpatcher_editing_forbidden(p))
        return KIV_ERR_NONE;
    set_view_state(p, "locked", v, [p](t_atom_long x) { p->locked = static_cast<char>(x); });
    return KIV_ERR_NONE;
}

// With several views the first one speaks for the patcher and the others are not asked.
t_kiv_err presentation_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    t_object *view = first_view(p);
    return answer_long(ac, av, view ? object_attr_getlong(view, gensym("presentation")) : p->presentation);
}

t_kiv_err presentation_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    // Reduced to 0 or 1 before it is passed on, as in locked_set, but with no test of the editing
    // lock: presentation may change in a patcher that cannot be edited.
    t_atom_long v = atom_getlong(av) ? 1 : 0;
    set_view_state(p, "presentation", v, [p](t_atom_long x) { p->presentation = static_cast<char>(x); });
    return KIV_ERR_NONE;
}

t_kiv_err zoomfactor_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    t_object *view = first_view(p);
    // The local copy gives answer_doubles an address to read from, whether the number came from
    // the first view or from the field.
    double z = view ? object_attr_getfloat(view, gensym("zoomfactor")) : p->zoomfactor;
    return answer_doubles(ac, av, &z, 1);
}

t_kiv_err zoomfactor_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    // atom_getfloat yields a double, which selects the float branch of set_view_state. The number
    // is passed on as given, with no clipping at this point.
    set_view_state(p, "zoomfactor", atom_getfloat(av), [p](double x) { p->zoomfactor = x; });
    return KIV_ERR_NONE;
}

// The window rectangle: the first view that sits in a holder gives it.
t_kiv_err rect_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    // The array starts out holding defrect and is overwritten only when a view with a holder turns
    // up. A patcher without views, or one whose views all lack a holder, therefore answers
    // defrect.
    double r[4] = {p->defrect.x, p->defrect.y, p->defrect.width, p->defrect.height};
    // The lookup with zgetfn comes first so that "getholder" is sent only to views that have such
    // a method. Returning true marks the match, after r has been filled from that view.
    patcher_find<t_object>(p->viewlist, [&r](t_object *view) {
        if (!zgetfn(view, gensym("getholder")) || !object_method(view, gensym("getholder")))
            return false;
        object_attr_getdouble_array(view, gensym("rect"), 4, r);
        return true;
    });
    return answer_doubles(ac, av, r, 4);
}

t_kiv_err rect_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    // All four numbers are required, in the order x, y, width, height. A shorter list is refused
    // as a whole, not filled up from the old rectangle.
    if (ac < 4 || !av)
        return KIV_ERR_GENERIC;
    double r[4];
    for (long i = 0; i < 4; ++i)
        r[i] = atom_getfloat(av + i);
    // Only the first view is given the rectangle, and its error code becomes the result. defrect
    // is left alone in this case.
    if (t_object *view = first_view(p))
        return object_attr_setdouble_array(view, gensym("rect"), 4, r);
    // Without views, 100 80 640 480 gives defrect x 100, y 80, width 640 and height 480, and
    // rect_get then answers the same four numbers.
    p->defrect = t_rect{r[0], r[1], r[2], r[3]};
    return KIV_ERR_NONE;
}

// ---- The editing lock ----------------------------------------------------------------

t_kiv_err noedit_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    // The answer comes from jpatcher_editing_forbidden and not from the noedit field, although the
    // table row also gives that field's offset. It is the same test that locked_set uses to refuse
    // an unlock.
    return answer_long(ac, av, jpatcher_editing_forbidden(p) ? 1 : 0);
}

// Only ever set: lifting the lock takes the unlock word ("allowedit").
t_kiv_err noedit_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    // A zero is refused with an error, not silently dropped, so a caller that tries to lift the
    // lock this way can tell that it did not work.
    if (ac < 1 || !av || !atom_getlong(av))
        return KIV_ERR_GENERIC;
    // The lock is applied by walking from this patcher with jpatcher_noedit_fun instead of writing
    // p->noedit here. Setting the field alone would bypass whatever that function does for each
    // patcher it is handed.
    jpatcher_walk(p, jpatcher_noedit_fun, nullptr);
    return KIV_ERR_NONE;
}

// A byte read and written as a long.
template <char t_jpatcher::*F>
t_kiv_err byte_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    // The field is a template argument, so each use compiles to its own accessor. The
    // "abstraction" and "editedabstraction" rows are declared long while their fields are one byte
    // wide. They carry no offset, and the conversion between the two widths happens here and in
    // byte_set.
    return answer_long(ac, av, p->*F);
}

template <char t_jpatcher::*F>
t_kiv_err byte_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    // Unlike onoff_set this does not reduce the value to 0 or 1. It is only narrowed to a char, so
    // 2 reads back as 2, while 256 reads back as 0.
    p->*F = static_cast<char>(atom_getlong(av));
    return KIV_ERR_NONE;
}

// A byte stored as 0 or 1, then an optional notification of the name.
template <char t_jpatcher::*F, bool Notify>
t_kiv_err onoff_set(t_jpatcher *p, t_object *attr, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    p->*F = atom_getlong(av) ? 1 : 0;
    // The name comes from the attribute object, so one template serves both scrollbar attributes
    // and each sends its own name. "toolbarvisible" is built with Notify false and only stores the
    // value.
    if constexpr (Notify)
        jpatcher_patchernotify(jpatcher_obj(p), attr_getname(attr));
    return KIV_ERR_NONE;
}

// ---- Counts, ends and names ------------------------------------------------------------

long count_layer(t_jpatcher *p, char background)
{
    // Each comparison adds 0 or 1. Boxes with background 0, 0, 1, 0, 1 give a fgcount of 3 and a
    // bgcount of 2. A box whose background is neither 0 nor 1 would be in neither count, and the
    // list is walked afresh on every read.
    long n = 0;
    patcher_each<t_jbox>(p->boxlist, [&](t_jbox *b) { n += b->background == background; });
    return n;
}

t_kiv_err count_get(t_jpatcher *p, t_object *, long *ac, t_atom **av) { return answer_long(ac, av, jpatcher_boxcount(p)); }
t_kiv_err fgcount_get(t_jpatcher *p, t_object *, long *ac, t_atom **av) { return answer_long(ac, av, count_layer(p, 0)); }
t_kiv_err bgcount_get(t_jpatcher *p, t_object *, long *ac, t_atom **av) { return answer_long(ac, av, count_layer(p, 1)); }
t_kiv_err numviews_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    // This is the same size that set_view_state tests: an answer of 0 means that the patcher's own
    // fields currently hold the view state.
    return answer_long(ac, av, linklist_getsize(p->viewlist));
}

t_kiv_err numwindowviews_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    long n = 0;
    // The comparison with 0 is evaluated before the addition, so a view counts once whatever
    // nonzero number it answers.
    patcher_each<t_object>(p->viewlist,
                           [&n](t_object *view) { n += object_attr_getlong(view, gensym("viewownswindow")) != 0; });
    return answer_long(ac, av, n);
}

t_kiv_err firstobject_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    return answer_obj(ac, av, linklist_getindex(p->boxlist, 0));
}

t_kiv_err lastobject_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    // Preset to null so that the answer is a null object if linklist_last finds nothing to write.
    void *last = nullptr;
    linklist_last(p->boxlist, &last);
    return answer_obj(ac, av, last);
}

t_kiv_err firstline_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    return answer_obj(ac, av, linklist_getindex(p->linelist, 0));
}

t_kiv_err firstview_get(t_jpatcher *p, t_object *, long *ac, t_atom **av) { return answer_obj(ac, av, first_view(p)); }

// The title: the atoms as one text, symbols never quoted, at most 511
// characters.
t_kiv_err title_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    // Starting from an empty text makes a call without atoms clear the title, and fulltitle_get
    // then falls back on the patcher's name.
    char text[512] = "";
    char *out = text;
    // The size includes the terminating zero, which is where the limit of 511 characters comes
    // from. Both the size and the pointer go in by address, with the pointer already aimed at the
    // local buffer. The atoms My, Patch and 2 become the single symbol "My Patch 2".
    long size = sizeof text;
    if (ac > 0 && av)
        atom_gettext(ac, av, &size, &out, ATOMTEXT_NOQUOTE);
    p->title = gensym(text);
    notify(p, "title");
    return KIV_ERR_NONE;
}

t_kiv_err fulltitle_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    // Three sources are tried in turn: the text given by the associated object, then the title,
    // then the name. The associated object is asked only if it is set, is still a valid object and
    // has a "titleassoc" method; the order of the tests keeps the later ones from running on a
    // null or dead pointer.
    if (p->assoc && !object_isnogood(p->assoc) && zgetfn(p->assoc, gensym("titleassoc"))) {
        // The text handed back through this pointer becomes ours to free. The symbol is made from
        // it first, since the characters are gone after sysmem_freeptr.
        char *text = nullptr;
        object_method(p->assoc, gensym("titleassoc"), p, &text);
        if (text) {
            t_kiv_err err = answer_sym(ac, av, gensym(text));
            sysmem_freeptr(text);
            return err;
        }
    }
    // Symbols are unique per text, so comparing pointers is enough to tell whether the title is
    // empty.
    return answer_sym(ac, av, p->title != gensym("") ? p->title : p->name);
}

// The file's path and names belong to the patcher-file layer; until it
// exists a patcher answers that it has none.
t_kiv_err nofile_get(t_jpatcher *, t_object *, long *ac, t_atom **av) { return answer_sym(ac, av, gensym("")); }

t_kiv_err parentpatcher_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    return answer_obj(ac, av, jpatcher_get_parentpatcher(jpatcher_obj(p)));
}

t_kiv_err toppatcher_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    return answer_obj(ac, av, jpatcher_get_toppatcher(jpatcher_obj(p)));
}

t_kiv_err kivclass_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    return answer_sym(ac, av, object_classname(p));
}

t_kiv_err parentclass_get(t_jpatcher *p, t_object *, long *ac, t_atom **av)
{
    t_object *parent = jpatcher_get_parentpatcher(jpatcher_obj(p));
    // Without a parent the answer has zero atoms and no error, which a reader can tell apart from
    // a class name. *av is not written, so the count has to be checked before the atoms are used.
    if (!parent) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    return answer_sym(ac, av, object_classname(parent));
}

// ---- Settings that do more than store ---------------------------------------------------

t_kiv_err openinpresentation_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    // Stored as the number given, narrowed to a char and not reduced to 0 or 1. The field is
    // written before the notice so that a repaint finds the new value.
    p->openinpresentation = static_cast<char>(atom_getlong(av));
    notify(p, "redraw");
    return KIV_ERR_NONE;
}

t_kiv_err collective_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    // The type is tested before the atom is read as an object, so a number or a symbol is refused
    // instead of being used as a pointer.
    if (ac < 1 || !av || atom_gettype(av) != A_OBJ)
        return KIV_ERR_GENERIC;
    // The change goes through jpatcher_setcollective, so this attribute and direct callers of that
    // function take the same path.
    jpatcher_setcollective(p, static_cast<t_object *>(atom_getobj(av)));
    return KIV_ERR_NONE;
}

t_kiv_err bglocked_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    p->bglocked = atom_getlong(av) ? 1 : 0;
    notify(p, "bglocked");
    return KIV_ERR_NONE;
}

// A device's width and height follow the fixed window size once they are
// set.
t_kiv_err openrect_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    if (ac < 4 || !av)
        return KIV_ERR_GENERIC;
    p->openrect = t_rect{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    // A zero means that no device size is set, and it stays zero. With devicewidth 375 and
    // deviceheight 0, an openrect of 0 0 320 480 changes devicewidth to 320 and leaves
    // deviceheight at 0. Each side is tested on its own.
    if (p->devicewidth != 0)
        p->devicewidth = p->openrect.width;
    if (p->deviceheight != 0)
        p->deviceheight = p->openrect.height;
    notify(p, "redraw");
    return KIV_ERR_NONE;
}

t_kiv_err devicewidth_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    // Sets the width alone and leaves openrect as it is, so the link between the two runs only
    // from openrect to the device size.
    p->devicewidth = atom_getfloat(av);
    notify(p, "redraw");
    return KIV_ERR_NONE;
}

// A default cord colour: cords drawn in it repaint.
template <t_jrgba t_jpatcher::*F>
t_kiv_err cordcolor_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    // The conversion writes straight into the field chosen by the template argument. A failed
    // conversion returns before the cords are touched.
    if (!attrdecl_atoms_to_jrgba(ac, av, &(p->*F)))
        return KIV_ERR_GENERIC;
    jpatcher_updatelines(jpatcher_obj(p));
    return KIV_ERR_NONE;
}

// Sends a "redraw" notice instead of updating the cords as cordcolor_set does, since these colours
// belong to the inlets and outlets.
template <t_jrgba t_jpatcher::*F>
t_kiv_err iocolor_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    if (!attrdecl_atoms_to_jrgba(ac, av, &(p->*F)))
        return KIV_ERR_GENERIC;
    notify(p, "redraw");
    return KIV_ERR_NONE;
}

t_kiv_err boguscolor_get(t_jpatcher *, t_object *, long *ac, t_atom **av)
{
    // Four atoms are obtained before the colour is written out, because the conversion fills them
    // through *av without checking for room.
    t_kiv_err err = attrdecl_answer(ac, av, 4);
    if (err == 0)
        attrdecl_jrgba_to_atoms(&s_patcherattr.boguscolor, *av);
    return err;
}

t_kiv_err boguscolor_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    if (!attrdecl_atoms_to_jrgba(ac, av, &s_patcherattr.boguscolor))
        return KIV_ERR_GENERIC;
    // The colour is shared by the whole program, but the notice goes to the patcher on which the
    // attribute was set.
    notify(p, "redraw");
    return KIV_ERR_NONE;
}

// Up to four numbers; a missing colour component is 0, a missing alpha 1.
t_kiv_err locked_bgcolor_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    // The preset values supply whatever is missing: 0.2 0.4 gives {0.2, 0.4, 0, 1}, and no numbers
    // at all give opaque black. Unlike the other colour setters, this one does not answer a short
    // list with an error.
    double v[4] = {0, 0, 0, 1};
    for (long i = 0; i < ac && i < 4 && av; ++i)
        v[i] = atom_getfloat(av + i);
    p->locked_bgcolor = t_jrgba{v[0], v[1], v[2], v[3]};
    notify(p, "locked_bgcolor");
    // Listeners on the object also get the address of the colour. It points at the live field, not
    // a copy, so the new value has to be stored before this call.
    object_notify(p, gensym("locked_bgcolor"), &p->locked_bgcolor);
    return KIV_ERR_NONE;
}

t_kiv_err editing_bgcolor_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    if (!attrdecl_atoms_to_jrgba(ac, av, &p->editing_bgcolor))
        return KIV_ERR_GENERIC;
    // Listeners are told "bgcolor", not this attribute's own name, so searching for
    // "editing_bgcolor" does not find the code that reacts.
    notify(p, "bgcolor");
    return KIV_ERR_NONE;
}

// A second number defaults to the first; a component of 1 or less leaves
// its side alone.
t_kiv_err gridsize_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    double x = atom_getfloat(av);
    // Starting from a grid of 15 15, a single 20 gives 20 20, and 20 1 gives 20 15 because the 1
    // leaves its side alone.
    double y = ac > 1 ? atom_getfloat(av + 1) : x;
    // Setting the size already in force sends no notice. The test compares the numbers as given,
    // so 15 0 on a grid of 15 15 passes it and sends the notice although both sides keep their
    // value.
    if (x == p->gridsize[0] && y == p->gridsize[1])
        return KIV_ERR_NONE;
    // The test lets through only numbers above 1, which keeps zero, negative numbers and NaN out
    // of the grid when it is set by this route.
    if (x > 1)
        p->gridsize[0] = x;
    if (y > 1)
        p->gridsize[1] = y;
    notify(p, "snaptogrid");
    return KIV_ERR_NONE;
}

// Object boxes re-apply their size rules for the new height.
t_kiv_err tallnewobj_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    // The flag is stored before the walk because each box is handed the patcher when it recomputes
    // its margins, and has to find the new setting there.
    p->tallnewobj = atom_getlong(av) ? 1 : 0;
    patcher_each<t_jbox>(p->boxlist, [p](t_jbox *b) {
        // Other kinds of box are skipped. Class names are unique symbols, so comparing the
        // pointers is enough.
        if (object_classname(b) != gensym("newobj"))
            return;
        object_method(b, gensym("updatetextmargins"), p);
        // The order matters: margins first, then the rectangle under the new margins, then the
        // cords attached to the box, and the repaint last. Updating the cords sooner would place
        // their ends by the old size. The rectangle is a copy, so jbox_applyrect is not handed a
        // pointer into the box it is changing.
        t_rect r = b->patching_rect;
        jbox_applyrect(b, &r, false);
        jpatcher_lines_of(p, jbox_obj(b), [](t_object *line) { jpatchline_update(line); });
        jbox_redraw(b);
    });
    return KIV_ERR_NONE;
}

// The snippet information mirrors the description and tags.
template <t_symbol *t_jpatcher::*F>
t_kiv_err snippet_set(t_jpatcher *p, t_object *attr, long ac, t_atom *av)
{
    // Called without atoms, this clears the field to the empty symbol. The symbol is never left
    // null on that path, which the use of s->s_name below relies on.
    t_symbol *s = ac > 0 && av ? atom_getsym(av) : gensym("");
    p->*F = s;
    // The attribute's own name is the key, so the same code writes "description" or "tags". A
    // patcher without snippet information still keeps the value in its field.
    if (p->snippetinfo)
        dictionary_appendstring(p->snippetinfo, attr_getname(attr), s->s_name);
    return KIV_ERR_NONE;
}

t_kiv_err globalpatchername_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    t_hashtab *table = jpatcher_globalnames();
    // Without a table there is nowhere to register a name. The call fails here, before the old
    // name is given up.
    if (!table)
        return KIV_ERR_GENERIC;
    t_symbol *empty = gensym("");
    // The old name is released before a new one is sought, so the patcher's own entry is out of
    // the table by the time a unique name is asked for.
    if (p->globalpatchername && p->globalpatchername != empty) {
        void *holder = nullptr;
        // The key is removed only if it still leads to this patcher. Without the check on the
        // holder, a name that had since passed to another patcher would be taken away from it.
        if (hashtab_lookup(table, p->globalpatchername, &holder) == 0 && holder == p)
            hashtab_chuckkey(table, p->globalpatchername);
        p->globalpatchername = empty;
    }
    t_symbol *wanted = ac > 0 && av ? atom_getsym(av) : empty;
    // An empty name, or a call without atoms, ends here: the old name has been given up and no new
    // one is registered.
    if (wanted == empty)
        return KIV_ERR_NONE;
    // The name returned may differ from the one wanted. The table and the field both take the
    // returned name, and they have to match, since the next call looks up its old entry by the
    // field.
    t_symbol *name = jpatcher_uniqueglobalpatchername(jpatcher_obj(p), wanted);
    hashtab_storeflags(table, name, p, HASHTAB_FLAG_KEEP);
    p->globalpatchername = name;
    return KIV_ERR_NONE;
}

// ---- The table ------------------------------------------------------------------------------

constexpr const char *kPinExtras = "style enumindex|enumvals \"last saved\" pin unpin|category View|selfsave";

#define OFF(field) static_cast<long>(offsetof(t_jpatcher, field))
#define GET(fn) Build::getter<fn>()
// A template argument list with a comma in it needs a second pair of parentheses in the rows, as
// in SET((onoff_set<&t_jpatcher::enablehscroll, true>)). Without them the preprocessor would take
// the comma as the start of a second macro argument.
#define SET(fn) Build::setter<fn>()

// The attributes up to "noedit", after which the class adds its "noedit"
// and "allowedit" messages.
void add_first(t_kivclass *c)
{
    // Decided once, when the class is built. In the runtime mode "locked" is declared read-only
    // here, and locked_set ignores the request as well if it is reached.
    const long lockflags = patcher_runtime_mode() ? ATTRDECL_RO : ATTRDECL_RW;
    // A row gives name, type, flags, offset, number of elements (0 for a single value, 4 for a
    // rectangle or colour), getter, setter and display settings separated by bars.
    // ATTRDECL_COMPUTED stands in for the offset where the value is not read straight from a
    // field, and such a row needs a getter.
    const attrdecl rows[] = {
        {"box", "object", ATTRDECL_RO, OFF(box), 0, nullptr, nullptr, "invisible"},
        {"locked", "char", lockflags, OFF(locked), 0, GET(locked_get), SET(locked_set), "invisible"},
        {"presentation", "char", ATTRDECL_RW, OFF(presentation), 0, GET(presentation_get), SET(presentation_set),
         "invisible"},
        {"openinpresentation", "char", ATTRDECL_RW, OFF(openinpresentation), 0, nullptr,
         SET(openinpresentation_set), "category View|style onoff|label Open in Presentation|basic|selfsave"},
        {"count", "long", ATTRDECL_RO, ATTRDECL_COMPUTED, 0, GET(count_get), nullptr, "invisible"},
        {"fgcount", "long", ATTRDECL_RO, ATTRDECL_COMPUTED, 0, GET(fgcount_get), nullptr, "invisible"},
        {"bgcount", "long", ATTRDECL_RO, ATTRDECL_COMPUTED, 0, GET(bgcount_get), nullptr, "invisible"},
        {"numviews", "long", ATTRDECL_RO, ATTRDECL_COMPUTED, 0, GET(numviews_get), nullptr, "invisible"},
        {"numwindowviews", "long", ATTRDECL_RO, ATTRDECL_COMPUTED, 0, GET(numwindowviews_get), nullptr,
         "invisible"},
        {"firstobject", "object", ATTRDECL_RO, ATTRDECL_COMPUTED, 0, GET(firstobject_get), nullptr, "invisible"},
        {"lastobject", "object", ATTRDECL_RO, ATTRDECL_COMPUTED, 0, GET(lastobject_get), nullptr, "invisible"},
        {"firstline", "object", ATTRDECL_RO, ATTRDECL_COMPUTED, 0, GET(firstline_get), nullptr, "invisible"},
        {"firstview", "object", ATTRDECL_RO, ATTRDECL_COMPUTED, 0, GET(firstview_get), nullptr, "invisible"},
        {"title", "symbol", ATTRDECL_RW, OFF(title), 0, nullptr, SET(title_set),
         "label Title|category Description|selfsave"},
        {"fulltitle", "symbol", ATTRDECL_RO, ATTRDECL_COMPUTED, 0, GET(fulltitle_get), nullptr, "invisible"},
        {"name", "symbol", ATTRDECL_RO, OFF(name), 0, nullptr, nullptr, "invisible"},
        {"filename", "symbol", ATTRDECL_RW, OFF(filename), 0, GET(jpatcher_filename_get), nullptr, "invisible"},
        {"abstraction", "long", ATTRDECL_RW, ATTRDECL_COMPUTED, 0, GET(byte_get<&t_jpatcher::abstraction>),
         SET(byte_set<&t_jpatcher::abstraction>), "invisible"},
        {"editedabstraction", "long", ATTRDECL_RW, ATTRDECL_COMPUTED, 0,
         GET(byte_get<&t_jpatcher::editedabstraction>), SET(byte_set<&t_jpatcher::editedabstraction>),
         "invisible"},
        {"filepath", "symbol", ATTRDECL_RO, ATTRDECL_COMPUTED, 0, GET(jpatcher_filepath_get), nullptr,
         "label File Path|category Description|selfsave"},
        {"vol", "long", ATTRDECL_RO, OFF(path), 0, nullptr, nullptr, "invisible"},
        {"savefilepath", "symbol", ATTRDECL_RO, ATTRDECL_COMPUTED, 0, GET(jpatcher_savefilepath_get), nullptr,
         "invisible"},
        {"pathname", "symbol", ATTRDECL_RO_HIDDEN, ATTRDECL_COMPUTED, 0, GET(jpatcher_pathname_get), nullptr,
         "invisible"},
        {"fileversion", "long", ATTRDECL_RW, OFF(fileversion), 0, nullptr, nullptr, "invisible"},
        {"noedit", "char", ATTRDECL_RW, OFF(noedit), 0, GET(noedit_get), SET(noedit_set), "invisible"},
    };
    // Attributes are added in the order of the rows, so moving a row also changes the order in
    // which the class receives them.
    for (const attrdecl &row : rows)
        attrdecl_add(c, row);
}

// From "collective" to "globalpatchername".
void add_middle(t_kivclass *c)
{
    // These rows cover both plain fields and fields with side effects. A row with a null setter
    // has no function here that would send a notice: setting "deviceheight" only stores the
    // number, while "devicewidth" also asks for a redraw.
    const attrdecl rows[] = {
        {"collective", "object", ATTRDECL_RW, OFF(collective), 0, nullptr, SET(collective_set), "invisible"},
        {"cansave", "char", ATTRDECL_RO, OFF(cansave), 0, nullptr, nullptr, "invisible"},
        {"bglocked", "char", ATTRDECL_RW, OFF(bglocked), 0, nullptr, SET(bglocked_set), "invisible"},
        {"rect", "float64", ATTRDECL_RW, ATTRDECL_COMPUTED, 4, GET(rect_get), SET(rect_set), "invisible"},
        {"defrect", "float64", ATTRDECL_RW, OFF(defrect), 4, nullptr, nullptr, "invisible"},
        {"openrect", "float64", ATTRDECL_RW, OFF(openrect), 4, nullptr, SET(openrect_set),
         "category View|style rect|label Fixed Initial Window Location|selfsave"},
        {"devicewidth", "float64", ATTRDECL_RW, OFF(devicewidth), 0, nullptr, SET(devicewidth_set),
         "category View|label Device Width|invisible"},
        {"deviceheight", "float64", ATTRDECL_RW, OFF(deviceheight), 0, nullptr, nullptr, "invisible"},
        {"parentpatcher", "object", ATTRDECL_RO, ATTRDECL_COMPUTED, 0, GET(parentpatcher_get), nullptr,
         "invisible"},
        {"toppatcher", "object", ATTRDECL_RO, ATTRDECL_COMPUTED, 0, GET(toppatcher_get), nullptr, "invisible"},
        {"kivclass", "object", ATTRDECL_RO, ATTRDECL_COMPUTED, 0, GET(kivclass_get), nullptr, "invisible"},
        {"parentclass", "object", ATTRDECL_RO, ATTRDECL_COMPUTED, 0, GET(parentclass_get), nullptr, "invisible"},
        {"controller", "object", ATTRDECL_RO, OFF(controller), 0, nullptr, nullptr, "invisible"},
        {"classnamespace", "symbol", ATTRDECL_HIDDEN, OFF(classnamespace), 0, nullptr, nullptr, "invisible"},
        {"filetype", "object", ATTRDECL_RO, ATTRDECL_COMPUTED, 0, GET(nofile_get), nullptr, "invisible"},
        {"project", "object", ATTRDECL_RW, OFF(project), 0, nullptr, nullptr, "invisible"},
        {"default_plcolor", "float64", ATTRDECL_RW, OFF(default_plcolor), 4, nullptr,
         SET(cordcolor_set<&t_jpatcher::default_plcolor>),
         "category Color|style rgba|label Default Patchline Color|default .8 .8 .8 .9|invisible"},
        {"default_sigplcolor", "float64", ATTRDECL_RW, OFF(default_sigplcolor), 4, nullptr,
         SET(cordcolor_set<&t_jpatcher::default_sigplcolor>),
         "category Color|style rgba|label Default Signal Patchline Color|defaultname 0.854 1. 0.514 1.|invisible"},
        {"default_matrixplcolor", "float64", ATTRDECL_RW, OFF(default_matrixplcolor), 4, nullptr,
         SET(cordcolor_set<&t_jpatcher::default_matrixplcolor>),
         "category Color|style rgba|label Default Matrix Patchline Color|defaultname 0.5 0.9 .5 1.|invisible"},
        {"default_multichannelplcolor", "float64", ATTRDECL_RW, OFF(default_multichannelplcolor), 4, nullptr,
         SET(cordcolor_set<&t_jpatcher::default_multichannelplcolor>),
         "category Color|style rgba|label Default Multichannel Patchline Color|defaultname 0.43 0.85 1. 1."
         "|invisible"},
        {"locked_iocolor", "float64", ATTRDECL_RW, OFF(locked_iocolor), 4, nullptr,
         SET(iocolor_set<&t_jpatcher::locked_iocolor>),
         "category Color|style rgba|label Locked Inlet Outlet Color|defaultname .45 .45 .45 1.|invisible"},
        {"unlocked_iocolor", "float64", ATTRDECL_RW, OFF(unlocked_iocolor), 4, nullptr,
         SET(iocolor_set<&t_jpatcher::unlocked_iocolor>),
         "category Color|style rgba|label Unlocked Inlet Outlet Color|defaultname .33 .33 .33 1.|invisible"},
        {"boguscolor", "float64", ATTRDECL_RW, ATTRDECL_COMPUTED, 4, GET(boguscolor_get), SET(boguscolor_set),
         "category Color|style rgba|label Bogus Object Color|defaultname 0.73 0.62 0.52 0.35|invisible"},
        {"gridsize", "float64", ATTRDECL_RW, OFF(gridsize), 2, nullptr, SET(gridsize_set),
         "category Editing|label Grid Size|selfsave"},
        {"gridonopen", "char", ATTRDECL_RW, OFF(gridonopen), 0, nullptr, nullptr,
         "category View|style onoff|label Show Grid on Open|selfsave"},
        {"gridsnaponopen", "char", ATTRDECL_RW, OFF(gridsnaponopen), 0, nullptr, nullptr,
         "category View|style onoff|label Snap to Grid on Open|selfsave"},
        {"objectsnaponopen", "char", ATTRDECL_RW, OFF(objectsnaponopen), 0, nullptr, nullptr,
         "category View|style onoff|label Snap to Objects on Open|selfsave"},
        {"defaultfocusbox", "symbol", ATTRDECL_RW, OFF(defaultfocusbox), 0, nullptr, nullptr,
         "label Default Focus Box|style text_onesymbol|category View|selfsave"},
        {"enablehscroll", "char", ATTRDECL_RW, OFF(enablehscroll), 0, nullptr,
         SET((onoff_set<&t_jpatcher::enablehscroll, true>)),
         "category View|style onoff|label Show Horizontal Scrollbar|basic|selfsave"},
        {"enablevscroll", "char", ATTRDECL_RW, OFF(enablevscroll), 0, nullptr,
         SET((onoff_set<&t_jpatcher::enablevscroll, true>)),
         "category View|style onoff|label Show Vertical Scrollbar|basic|selfsave"},
        {"boxanimatetime", "int32", ATTRDECL_RW, OFF(boxanimatetime), 0, nullptr, nullptr,
         "category Editing|label Box Animate Time|selfsave"},
        {"fontname", "symbol", ATTRDECL_RW, OFF(fontname), 0, nullptr, nullptr,
         "selfsave|paint|style font|label Default Font Name|category Font|basic"},
        {"fontface", "int32", ATTRDECL_RW, OFF(fontface), 0, nullptr, nullptr,
         "selfsave|paint|style enumindex|enumvals regular bold italic \"bold italic\"|label Default Font Style"
         "|category Font|basic"},
        {"fontsize", "float64", ATTRDECL_RW, OFF(fontsize), 0, nullptr, nullptr,
         "selfsave|paint|style enum|enumvals 8 9 10 11 12 13 14 16 18 20 24 30 36 48 64 72"
         "|label Default Font Size|category Font|basic"},
        {"statusbarvisible", "char", ATTRDECL_RW, OFF(statusbarvisible), 0, nullptr, nullptr, "invisible"},
        {"toolbarvisible", "char", ATTRDECL_RW, OFF(toolbarvisible), 0, nullptr,
         SET((onoff_set<&t_jpatcher::toolbarvisible, false>)),
         "style onoff|label Show Toolbar on Open|category View|selfsave|basic"},
        {"lefttoolbarpinned", "char", ATTRDECL_RW, OFF(lefttoolbarpinned), 0, nullptr, nullptr, kPinExtras},
        {"toptoolbarpinned", "char", ATTRDECL_RW, OFF(toptoolbarpinned), 0, nullptr, nullptr, kPinExtras},
        {"righttoolbarpinned", "char", ATTRDECL_RW, OFF(righttoolbarpinned), 0, nullptr, nullptr, kPinExtras},
        {"bottomtoolbarpinned", "char", ATTRDECL_RW, OFF(bottomtoolbarpinned), 0, nullptr, nullptr, kPinExtras},
        {"toolbars_unpinned_last_save", "char", ATTRDECL_RW, OFF(toolbars_unpinned_last_save), 0, nullptr,
         nullptr, "invisible"},
        {"tallnewobj", "char", ATTRDECL_RW, OFF(tallnewobj), 0, nullptr, SET(tallnewobj_set),
         "selfsave|style onoff|label Tall Object Box|category Editing|default 0|basic"},
        {"subpatcher_template", "symbol", ATTRDECL_RW, OFF(subpatcher_template), 0, nullptr, nullptr,
         "label Subpatcher Template|category Editing|selfsave|style enum"},
        {"importing", "char", ATTRDECL_RW, OFF(importing), 0, nullptr, nullptr, "invisible"},
        {"save_frozen_text", "char", ATTRDECL_RW, OFF(save_frozen_text), 0, nullptr, nullptr, "invisible"},
        {"zoomfactor", "float64", ATTRDECL_RW, OFF(zoomfactor), 0, GET(zoomfactor_get), SET(zoomfactor_set),
         "invisible"},
        {"inlettargetwidth", "float64", ATTRDECL_RW, OFF(inlettargetwidth), 0, nullptr, nullptr,
         "paint|label Inlet/Outlet Width|invisible"},
        {"inletscaleratio", "float64", ATTRDECL_RW, OFF(inletscaleratio), 0, nullptr, nullptr,
         "paint|label Inlet/Outlet Scale Ratio|invisible"},
        {"inletinset", "float64", ATTRDECL_RW, OFF(inletinset), 0, nullptr, nullptr,
         "paint|label Inlet/Outlet Inset|invisible"},
        {"helpsidebarclosed", "char", ATTRDECL_RW, OFF(helpsidebarclosed), 0, nullptr, nullptr,
         "style onoff|label Help File Sidebar Closed|category Editing|selfsave"},
        {"description", "symbol", ATTRDECL_RW, OFF(description), 0, nullptr,
         SET(snippet_set<&t_jpatcher::description>),
         "style text_onesymbol|label Description|category Description|save"},
        {"digest", "symbol", ATTRDECL_RW, OFF(digest), 0, nullptr, nullptr,
         "style text_onesymbol|label Digest|category Description|save"},
        {"tags", "symbol", ATTRDECL_RW, OFF(tags), 0, nullptr, SET(snippet_set<&t_jpatcher::tags>),
         "style text_onesymbol|label Tags|category Description|save"},
        {"saver", "object", ATTRDECL_HIDDEN, OFF(saver), 0, nullptr, nullptr, "invisible"},
        {"showcpuusage", "char", ATTRDECL_RW, OFF(showcpuusage), 0, nullptr, nullptr, "invisible"},
        {"ishelpfile", "char", ATTRDECL_RW, OFF(ishelpfile), 0, nullptr, nullptr, "invisible"},
        {"lockededit", "char", ATTRDECL_RW, OFF(lockededit), 0, nullptr, nullptr, "invisible"},
        {"newviewdisabled", "char", ATTRDECL_RW, OFF(newviewdisabled), 0, nullptr, nullptr, "invisible|default 0"},
        {"workspacedisabled", "char", ATTRDECL_RW, OFF(workspacedisabled), 0, nullptr, nullptr,
         "style onoff|label Disable Workspace|selfsave|category Editing"},
        {"globalpatchername", "symbol", ATTRDECL_RW, OFF(globalpatchername), 0, nullptr,
         SET(globalpatchername_set), "save|label Global Patcher Name|category Description|selfsave"},
    };
    for (const attrdecl &row : rows)
        attrdecl_add(c, row);
    // The attribute can be looked up only after the loop has added it. The filter holds the time
    // between 0 and 10000, both ends in force: 20000 is stored as 10000 and -5 as 0.
    if (t_object *animate = class_attr_get(c, gensym("boxanimatetime")))
        attr_addfilter_clip(animate, 0, 10000, 1, 1);
}

}  // namespace

void jpatcher_make_globalnames()
{
    t_hashtab *table = hashtab_new(0);
    if (!table)
        return;
    hashtab_flags(table, HASHTAB_FLAG_KEEP);
    // The table is made known to the patcher code only once it has been registered. If either step
    // fails, the global table is not set here, and globalpatchername_set refuses names for as long
    // as jpatcher_globalnames answers null.
    if (!object_register(gensym("nobox"), gensym("__pattr_marker_tab"), table))
        return;
    jpatcher_set_globalnames(table);
}

namespace {

// Plain stored attributes for what the style layer will declare, and the
// hidden "imprint" that box and patcher writers read.
void add_style(t_kivclass *c)
{
    // "patchlinecolor" and "default_plcolor" are two names for one field with one setter, so
    // setting either changes what the other answers. read_cordcolor asks for the value by the
    // first of these names.
    const attrdecl rows[] = {
        {"style", "symbol", ATTRDECL_RW, OFF(style), 0, nullptr, nullptr, "invisible"},
        {"locked_bgcolor", "float64", ATTRDECL_RW, OFF(locked_bgcolor), 4, nullptr, SET(locked_bgcolor_set),
         "style rgba|category Color|selfsave"},
        {"editing_bgcolor", "float64", ATTRDECL_RW, OFF(editing_bgcolor), 4, nullptr, SET(editing_bgcolor_set),
         "style rgba|category Color|selfsave"},
        {"patchlinecolor", "float64", ATTRDECL_RW, OFF(default_plcolor), 4, nullptr,
         SET(cordcolor_set<&t_jpatcher::default_plcolor>), "style rgba|category Color"},
        {"textjustification", "char", ATTRDECL_RW, OFF(textjustification), 0, nullptr, nullptr, "invisible"},
        {"enabletransparentbgwithtitlebar", "char", ATTRDECL_RW, OFF(enabletransparentbgwithtitlebar), 0, nullptr,
         nullptr, "category Color|style onoff|label Enable Transparent Patcher With Title Bar|selfsave"},
        {"imprint", "char", ATTRDECL_HIDDEN, OFF(imprint), 0, nullptr, nullptr, "invisible"},
    };
    for (const attrdecl &row : rows)
        attrdecl_add(c, row);
}

void add_last(t_kivclass *c)
{
    // Each of these is a plain field without accessors, so setting one has no effect beyond the
    // stored value as far as this table goes.
    const attrdecl rows[] = {
        {"isolateaudio", "char", ATTRDECL_RW, OFF(isolateaudio), 0, nullptr, nullptr,
         "style onoff|label Isolate Start and Stop of Patcher Audio|category Editing|selfsave"},
        {"assistshowspatchername", "char", ATTRDECL_RW, OFF(assistshowspatchername), 0, nullptr, nullptr,
         "style onoff|label Assistance Shows Patcher Name|category Description|selfsave"},
        {"boxidprefix", "symbol", ATTRDECL_RW, OFF(boxidprefix), 0, nullptr, nullptr,
         "label Box ID Prefix|category Description|invisible"},
    };
    for (const attrdecl &row : rows)
        attrdecl_add(c, row);
}

#undef OFF
#undef GET
#undef SET

}  // namespace

namespace {

// Remembers which patcher the innermost CordColourScope is for and, once it has been asked for,
// that patcher's cord colour. It has no lock, so it must be changed on the main thread only, as
// the scope's constructor asserts.
CordColourMemo s_cordcolour;  // main thread

// Reads the colour through the attribute and not from default_plcolor, so it gets what any other
// reader of the attribute would get. Opaque black is the result if the read fails.
t_jrgba read_cordcolor(t_jpatcher *p)
{
    t_jrgba c{0, 0, 0, 1};
    long ac = 0;
    t_atom *av = nullptr;
    // Three numbers are enough for a colour. A longer list is cut to four, so an answer of six
    // atoms is converted from its first four.
    if (object_attr_getvalueof(jpatcher_obj(p), gensym("patchlinecolor"), &ac, &av) == 0 && ac >= 3)
        attrdecl_atoms_to_jrgba(ac >= 4 ? 4 : ac, av, &c);
    // The atoms were allocated for this call and belong to it. They are released after the
    // conversion, on the path where the colour was rejected as well.
    sysmem_freeptr(av);
    return c;
}

}  // namespace

// The outer memo is copied into saved_ before the body replaces it, which lets scopes nest: the
// inner one works with its own patcher and puts the outer one's memo back when it ends.
CordColourScope::CordColourScope(t_jpatcher *p) : saved_(s_cordcolour)
{
    KIV_ASSERT_MAIN_THREAD();
    // The colour is not read yet; the false marks it as still to be fetched. A scope in which no
    // cord colour is asked for costs no attribute read.
    s_cordcolour = CordColourMemo{p, false, {0, 0, 0, 1}};
}

// If the object is not a patcher and jpatcher_if gives null, the memo is for no patcher. It then
// goes unused, because jpatcher_cordcolor answers a null patcher before it looks at the memo.
CordColourScope::CordColourScope(t_object *patcher) : CordColourScope(jpatcher_if(patcher)) {}

// Scopes have to end in the reverse order of their start, as local variables do. Ending an outer
// one first would bring back a memo that is out of date.
CordColourScope::~CordColourScope() { s_cordcolour = saved_; }

// Within a scope the colour is read once and then repeated, so 200 cords drawn in one scope cost a
// single attribute read. A change of colour after that first read is not noticed until the scope
// ends, so a scope should not enclose code that sets the colour.
t_jrgba jpatcher_cordcolor(t_jpatcher *p)
{
    if (!p)
        return t_jrgba{0, 0, 0, 1};
    // Another patcher, a call outside any scope or a call from another thread gets a direct read
    // each time and leaves the memo unchanged.
    if (s_cordcolour.patcher != p || !systhread_ismainthread())
        return read_cordcolor(p);
    if (!s_cordcolour.kept) {
        s_cordcolour.colour = read_cordcolor(p);
        s_cordcolour.kept = true;
    }
    return s_cordcolour.colour;
}

// The first view decides if there is one; the field counts only for a patcher without views. Code
// that needs the lock state should call this and not read p->locked.
long jpatcher_getlocked(t_jpatcher *p)
{
    t_object *view = first_view(p);
    return view ? object_attr_getlong(view, gensym("locked")) : p->locked;
}

// Has to run before jpatcher_class_addmoreattributes. The two are separate so that the class can
// add its messages between them and keep the fixed order.
void jpatcher_class_addattributes(t_kivclass *c)
{
    add_first(c);
}

void jpatcher_class_addmoreattributes(t_kivclass *c)
{
    // The order of these three calls is part of the fixed order of the table, just as the order of
    // the rows within each of them is.
    add_middle(c);
    add_style(c);
    add_last(c);
}
